#pragma once
// Helpers of the DVD and Blu-ray author tests: the disc-video stand-ins and the JSON lines
// they log, and the authors' progress reports.

#include "VMTestUtil.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// The folder of the stand-ins (ffmpeg, ffprobe, dvdauthor, tsmuxer), with a trailing "/".
inline QString VMDiscVideoSupportDir() { return QStringLiteral(ORDAVINE_TEST_SUPPORT_DIR "/discvideo/"); }

// One JSON document per non-empty line of a stand-in's log; none when it is missing.
inline QList<QJsonDocument> VMJsonLines(const QString& AFile)
{
    QList<QJsonDocument> lines;
    for (const QByteArray& line : VMReadFile(AFile).split('\n'))
        if (!line.isEmpty()) lines << QJsonDocument::fromJson(line);
    return lines;
}

inline QList<QJsonObject> VMJsonObjectLines(const QString& AFile)
{
    QList<QJsonObject> objects;
    for (const QJsonDocument& line : VMJsonLines(AFile)) objects << line.object();
    return objects;
}

// The strings of a JSON array.
inline QStringList VMJsonStrings(const QJsonValue& AArray)
{
    QStringList list;
    for (const QJsonValue& v : AArray.toArray()) list << v.toString();
    return list;
}

// One progress report of an author.
struct TVMDiscProgress
{
    qint32 Now;
    qint32 Max;
    QString Info;
};

// Turns the work folder's script into a link to the same text under a name so long that no
// file can be saved beside it: the next save fails and leaves the old script behind.
inline void VMMakeScriptUnsavable(const QString& AWork)
{
    const QString stale = AWork + QString(248, u'a') + QStringLiteral(".avs");
    ASSERT_TRUE(QFile::rename(AWork + QStringLiteral("video.avs"), stale));
    ASSERT_TRUE(QFile::link(stale, AWork + QStringLiteral("video.avs")));
}
