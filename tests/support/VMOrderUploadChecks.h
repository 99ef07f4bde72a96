#pragma once
// Checks of a finished upload as the loopback order-server peer saw it: the station script's
// modes, the names sent, and the volumes joined and extracted with the system's zip tools.

#include "VMOrderPeer.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace VMOrderUpload {

// The "mode" of each post, in order.
inline QStringList Modes(const QList<TVMPeerRequest>& APosts)
{
    QStringList modes;
    for (const TVMPeerRequest& post : APosts) modes << post.FormValue(QStringLiteral("mode"));
    return modes;
}

// The file names posted with mode 6, in order.
inline QStringList Uploaded(const QList<TVMPeerRequest>& APosts)
{
    QStringList names;
    for (const TVMPeerRequest& post : APosts)
        if (post.FormValue(QStringLiteral("mode")) == QStringLiteral("6"))
            for (const TVMPeerPart& part : post.Parts)
                if (part.IsFile) names << part.FileName;
    return names;
}

// Runs AProgram; its exit code, -1 when it did not end normally.
inline int Tool(const QString& AProgram, const QStringList& AArgs, QString* AOutput = nullptr)
{
    QProcess process;
    process.start(AProgram, AArgs);
    process.waitForFinished(30000);
    if (AOutput) *AOutput = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Joins the volumes (the split layout renamed to .z01 ... .zip, joined by zip) and extracts
// them with the key into AOut; unzip's exit code.
inline int UnzipVolumes(const QStringList& AVolumes, const QString& AKey, const QString& AOut)
{
    QTemporaryDir dir;
    for (int i = 0; i < AVolumes.size(); ++i) {
        const QString name = i + 1 == AVolumes.size() ? QStringLiteral("file.zip")
                                                      : QStringLiteral("file.z%1").arg(i + 1, 2, 10, QChar(u'0'));
        QFile::copy(AVolumes[i], dir.path() + u'/' + name);
    }
    const QString joined = dir.path() + QStringLiteral("/joined.zip");
    if (Tool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("0"),
                                     dir.path() + QStringLiteral("/file.zip"), QStringLiteral("--out"), joined}) != 0)
        return -2;
    return Tool(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-P"), AKey, QStringLiteral("-d"), AOut, joined});
}

}  // namespace VMOrderUpload
