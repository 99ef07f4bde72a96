/*
 * Checks that Unix permission bits survive a zip archive, both when TVMZip writes and reads it and
 * when the zip or unzip program stands at the other end. Files are made in a VMTestDir, given a
 * mode, packed, unpacked into another folder and measured again with modeOf. The archive has to be
 * saved and closed before the reader, TVMZip or unzip opens it from disk. The steps that need an
 * outside program are left out when it is not installed.
 */
#include "VMZip.h"
#include "VMZipFormat.h"

#include "VMTestDir.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

mode_t modeOf(const QString& APath)
{
    // The struct starts zeroed, so a file that was not unpacked reads as mode 0, which equals none
    // of the expected modes.
    struct stat status {};
    ::stat(QFile::encodeName(APath).constData(), &status);
    // The mask keeps the set-id and sticky bits beside the nine permission bits. With 0777 a
    // surviving 04755 would read as 0755 and the setuid case could not fail.
    return status.st_mode & 07777;
}

void chmodTo(const QString& APath, mode_t AMode)
{
    ::chmod(QFile::encodeName(APath).constData(), AMode);
}

// Programs packed here stay executable when unpacked; set-id bits never come back.
TEST(VMZipUnixModeTest, PermissionBitsTravelThroughTheArchive)
{
    VMTestDir dir;
    struct TCase
    {
        const char* Name;
        mode_t Mode;
        mode_t Expected;
    };
    const TCase cases[] = {
        {"program", 0755, 0755},
        {"private", 0600, 0600},
        {"script", 0700, 0700},
        {"setuid", 04755, 0755},
    };
    for (const TCase& c : cases) {
        const QString path = dir.Write(u"in/"_s + QString::fromLatin1(c.Name), "data");
        // Set explicitly, because the mode a new file gets depends on the umask of the process.
        chmodTo(path, c.Mode);
    }
    const QString archive = dir.File(u"modes.zip"_s);
    TVMZip zip;
    ASSERT_TRUE(zip.NewZip(archive, QString(), 0, TzpCompressionLevel::clNormal));
    ASSERT_TRUE(zip.AddFiles(dir.File(u"in"_s), QString(), u"*"_s, 0x1FF, QString()));
    ASSERT_TRUE(zip.SaveZip());
    zip.CloseZip();

    VMZipFormat::TZipReader reader;
    QString error;
    ASSERT_TRUE(reader.OpenFile(archive, error)) << error.toStdString();
    // The high byte of MadeBy names the host system, and 3 is Unix; it tells other zip programs to
    // look for a Unix mode in the entry's attributes.
    for (const VMZipFormat::TZipEntry& entry : reader.Entries()) EXPECT_EQ(entry.MadeBy >> 8, 3);

    ASSERT_TRUE(zip.OpenZip(archive, QString(), 0));
    ASSERT_TRUE(zip.ExtractFiles(dir.File(u"out"_s), u"*"_s));
    zip.CloseZip();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(modeOf(dir.File(u"out/"_s + QString::fromLatin1(c.Name))), c.Expected);
    }

    // Info-ZIP reads the modes as well.
    if (QStandardPaths::findExecutable(u"unzip"_s).isEmpty()) return;
    QProcess unzip;
    unzip.start(u"unzip"_s, {u"-q"_s, archive, u"-d"_s, dir.File(u"info"_s)});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(modeOf(dir.File(u"info/program"_s)) & 0777, mode_t(0755));
}

// Archives made by Info-ZIP keep their modes.
TEST(VMZipUnixModeTest, InfoZipArchivesKeepTheirModes)
{
    if (QStandardPaths::findExecutable(u"zip"_s).isEmpty()) GTEST_SKIP() << "zip is not installed";
    VMTestDir dir;
    const QString tool = dir.Write(u"src/tool"_s, "#!/bin/sh\n");
    // 0750 is neither of the usual defaults 0644 and 0755, so a mode made up while unpacking would
    // not match.
    chmodTo(tool, 0750);
    QProcess zipTool;
    // Running inside src stores the entry as plain "tool", which is why it is expected at
    // out/tool.
    zipTool.setWorkingDirectory(dir.File(u"src"_s));
    zipTool.start(u"zip"_s, {u"-q"_s, dir.File(u"info.zip"_s), u"tool"_s});
    ASSERT_TRUE(zipTool.waitForFinished(60000));
    ASSERT_EQ(zipTool.exitCode(), 0);
    TVMZip zip;
    ASSERT_TRUE(zip.OpenZip(dir.File(u"info.zip"_s), QString(), 0));
    ASSERT_TRUE(zip.ExtractFiles(dir.File(u"out"_s), u"*"_s));
    zip.CloseZip();
    EXPECT_EQ(modeOf(dir.File(u"out/tool"_s)), mode_t(0750));
}

}  // namespace
