#include "VMTestDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The build's payload list, one name a line.
QStringList PayloadNames()
{
    QFile list(QString::fromUtf8(ORDAVINE_PAYLOAD_LIST));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QStringList names;
    for (const QByteArray& line : list.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) names << QString::fromUtf8(line.trimmed());
    return names;
}

// Runs the packer as the build does; its exit code, or -1 when it did not end.
int Pack(const QStringList& AArguments, QString* AError = nullptr)
{
    QProcess pack;
    pack.start(QString::fromUtf8(ORDAVINE_INSTALLER_PACK), AArguments);
    if (!pack.waitForFinished(60000)) return -1;
    if (AError) *AError = QString::fromLocal8Bit(pack.readAllStandardError());
    return pack.exitStatus() == QProcess::NormalExit ? pack.exitCode() : -1;
}

QStringList FilesUnder(const QString& AFolder)
{
    QStringList files;
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(AFolder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The installer holds the installation's programs only: what a test run left in the staging
// folder (a program's log, an empty folder) stays out, and a missing program is an error.
TEST(InstallerPackTest, ThePayloadIsTheListNotWhatTheStagingFolderHolds)
{
    const QStringList names = PayloadNames();
    ASSERT_TRUE(names.contains(u"veltomar_Ordavine"_s)) << names.join(u' ').toStdString();
    ASSERT_TRUE(names.contains(u"OrdavineAssist"_s)) << names.join(u' ').toStdString();

    VMTestDir dir;
    for (const QString& name : names) dir.Write(u"staging/"_s + name, name.toUtf8());
    dir.Write(u"staging/Log/Log_OrdavineAssist.txt"_s, "a line of a test run\r\n");
    ASSERT_TRUE(QDir().mkpath(dir.File(u"staging/locales"_s)));
    dir.Write(u"installer.ini"_s, "[:Installer]\r\nSpecialCode=dev\r\n");
    const QStringList pack = {u"--image"_s, QString::fromUtf8(ORDAVINE_INSTALLER_IMAGE), u"--payload-dir"_s,
                              dir.File(u"staging"_s), u"--payload-list"_s, QString::fromUtf8(ORDAVINE_PAYLOAD_LIST),
                              u"--ini"_s, dir.File(u"installer.ini"_s), u"--out"_s, dir.File(u"installer"_s)};
    QString error;
    ASSERT_EQ(Pack(pack, &error), 0) << error.toStdString();
    ASSERT_EQ(Pack({u"--stage"_s, dir.File(u"installer"_s), dir.File(u"installed"_s)}, &error), 0)
        << error.toStdString();

    QStringList expected = names;
    expected << u"!uninstaller"_s << u"!uninstall.dat"_s << u"Datas/$SYSTEM/ordavine.dat"_s;
    expected.sort();
    EXPECT_EQ(FilesUnder(dir.File(u"installed"_s)).join(u' ').toStdString(), expected.join(u' ').toStdString());
    EXPECT_FALSE(QFileInfo::exists(dir.File(u"installed/locales"_s)));

    // A program of the list that the staging folder lacks makes no installer.
    ASSERT_TRUE(QFile::remove(dir.File(u"staging/"_s + names.first())));
    ASSERT_TRUE(QFile::remove(dir.File(u"installer"_s)));
    EXPECT_EQ(Pack(pack, &error), 1);
    EXPECT_TRUE(error.contains(names.first())) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.File(u"installer"_s)));
}

}  // namespace
