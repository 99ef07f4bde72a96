// A log file path changed while the logger runs: the next write goes to the new file, the
// rotation watches the file being written, and an export copies that file.

#include "VMLogger.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

class VMLogFileSwitch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VMSetLogFile(FDir.File(u"Log/Log_prog.txt"_s));
        VMSetLogBackupFile(FDir.File(u"Log/Log_prog.txt.backup"_s));
        VMSetErrorFile(FDir.File(u"Log/Error_prog.txt"_s));
        VMSetErrorBackupFile(FDir.File(u"Log/Error_prog.txt.backup"_s));
        FOldLog = VMLogFile();
        FNewLog = FDir.File(u"Setting/Log.txt"_s);  // its folder does not exist yet
    }

    void TearDown() override
    {
        VMStopLogging();
        VMResetLogFilePaths();
    }

    void Start(qint64 ARotateSize = 10485760)
    {
        TVMLoggerSettings s;
        s.IdleSleepMs = 5;
        s.RotateSize = ARotateSize;
        s.DebugOut = [](const QString&) {};
        s.DebugWindowServer = FDir.File(u"no-viewer"_s);
        VMStartLogging(s);
        ASSERT_TRUE(VMPumpUntil([&] { return VMReadFile(FOldLog).contains("Logging Start"); }));
    }

    // Logs ALine and waits until the logger has written it (to either file or, rotated, to
    // the backup).
    bool LogAndWait(const QString& ALine)
    {
        VMLogMessage(ALine);
        const QByteArray text = (u"\t"_s + ALine + u'\n').toUtf8();
        return VMPumpUntil([&] {
            return VMReadFile(FOldLog).contains(text) || VMReadFile(FNewLog).contains(text) ||
                   VMReadFile(VMLogBackupFile()).contains(text);
        });
    }

    VMTestDir FDir;
    QString FOldLog;
    QString FNewLog;
};

}  // namespace

TEST_F(VMLogFileSwitch, NextLinesGoToTheNewFile)
{
    Start();
    ASSERT_TRUE(LogAndWait(u"before one"_s));
    ASSERT_TRUE(LogAndWait(u"before two"_s));
    const QString oldBackup = VMLogBackupFile();

    VMSetLogFile(FNewLog);
    ASSERT_TRUE(LogAndWait(u"after one"_s));
    ASSERT_TRUE(LogAndWait(u"after two"_s));
    VMStopLogging();

    const QByteArray oldText = VMReadFile(FOldLog);
    EXPECT_TRUE(oldText.startsWith(kBom));
    EXPECT_TRUE(oldText.contains("\tbefore one\n"));
    EXPECT_TRUE(oldText.endsWith("\tbefore two\n"));
    EXPECT_FALSE(oldText.contains("\tafter "));

    const QByteArray newText = VMReadFile(FNewLog);
    ASSERT_TRUE(newText.startsWith(kBom)) << newText.toStdString();
    EXPECT_EQ(newText.count(kBom), 1);
    const QList<QByteArray> lines = newText.mid(3).split('\n');
    ASSERT_EQ(lines.size(), 3);  // two lines, each ended by LF
    EXPECT_TRUE(lines[0].endsWith("\tafter one"));
    EXPECT_TRUE(lines[1].endsWith("\tafter two"));
    EXPECT_EQ(VMLogBackupFile(), oldBackup);  // the backup path stays
}

TEST_F(VMLogFileSwitch, RotationWatchesTheNewFile)
{
    constexpr qint64 kRotateSize = 4096;
    Start(kRotateSize);
    VMSetLogFile(FNewLog);
    const QString filler(200, u'x');
    int written = 0;
    // Enough lines to pass the rotation size a few times over.
    while (written < 80) ASSERT_TRUE(LogAndWait(u"line %1 "_s.arg(written++) + filler));
    ASSERT_TRUE(VMPumpUntil([&] { return QFileInfo(FNewLog).size() <= kRotateSize; }));
    VMStopLogging();

    EXPECT_LE(QFileInfo(FOldLog).size(), kRotateSize) << "the old file kept growing";
    const QByteArray backup = VMReadFile(VMLogBackupFile());
    EXPECT_GT(backup.size(), kRotateSize);
    EXPECT_TRUE(backup.startsWith(kBom));
    EXPECT_TRUE(VMReadFile(FNewLog).startsWith(kBom));
    EXPECT_TRUE((VMReadFile(FNewLog) + backup).contains("\tline 79 "));
}

TEST_F(VMLogFileSwitch, ExportCopiesTheFileBeingWritten)
{
    Start();
    ASSERT_TRUE(LogAndWait(u"old line"_s));
    auto logger = TVMLogger::Running();
    ASSERT_TRUE(logger);

    // Switched, nothing written since: the lines so far are in the old file.
    VMSetLogFile(FNewLog);
    const QString copyBefore = FDir.File(u"export/before.txt"_s);
    logger->ExportToFiles(copyBefore, QString(), QString(), QString());
    EXPECT_TRUE(VMReadFile(copyBefore).endsWith("\told line\n"));

    // The next line goes to the new file, and an export right after carries it.
    ASSERT_TRUE(LogAndWait(u"new line"_s));
    const QString copyAfter = FDir.File(u"export/after.txt"_s);
    logger->ExportToFiles(copyAfter, QString(), QString(), QString());
    const QByteArray copied = VMReadFile(copyAfter);
    EXPECT_TRUE(copied.startsWith(kBom));
    EXPECT_TRUE(copied.endsWith("\tnew line\n")) << copied.toStdString();
    EXPECT_FALSE(copied.contains("old line"));
    EXPECT_EQ(copied, VMReadFile(FNewLog));
}
