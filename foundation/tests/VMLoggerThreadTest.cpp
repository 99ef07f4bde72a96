#include "VMConst.h"
#include "VMException.h"
#include "VMLogger.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QThread>

#include <cstdlib>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kRotateSize = 10485760;
const QByteArray kBom("\xEF\xBB\xBF");

// Lines of a log file after its BOM, without their LF.
QStringList fileLines(const QString& APath)
{
    QByteArray bytes = VMReadFile(APath);
    if (bytes.startsWith(kBom)) bytes.remove(0, 3);
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

void serveEvents(int AMs)
{
    VMPumpUntil([] { return false; }, AMs);
}

QString handleField()
{
    return QString::number(VMApplicationHandle());
}

// The logger with its files in a temporary folder, a test clock and a captured debugger
// output; no debug-log viewer runs at the path it probes.
class VMLoggerThread : public ::testing::Test
{
protected:
    void SetUp() override { PointPathsInto(FDir.Path() + u"/Log"_s); }

    void TearDown() override
    {
        VMStopLogging();
        VMResetLogFilePaths();
    }

    void PointPathsInto(const QString& AFolder)
    {
        VMSetLogFile(AFolder + u"/Log_prog.txt"_s);
        VMSetLogBackupFile(AFolder + u"/Log_prog.txt.backup"_s);
        VMSetErrorFile(AFolder + u"/Error_prog.txt"_s);
        VMSetErrorBackupFile(AFolder + u"/Error_prog.txt.backup"_s);
    }

    TVMLoggerSettings Settings()
    {
        TVMLoggerSettings s;
        s.TickCount = [this] { return FTick.load(); };
        s.IdleSleepMs = 5;
        s.DebugOut = [this](const QString& AText) {
            std::lock_guard guard(FDebugLock);
            FDebug << AText;
        };
        s.SendReport = [this](TVMLogger& ALogger) {
            ++FReports;
            if (FMarkReported) ALogger.SetReported(true);
        };
        s.DebugWindowServer = FDir.File(u"no-viewer"_s);
        return s;
    }

    void Start() { VMStartLogging(Settings()); }

    bool WaitForLine(const QString& AText)
    {
        return VMPumpUntil([&] { return VMReadFile(VMLogFile()).contains(AText.toUtf8()); });
    }

    VMTestDir FDir;
    std::atomic<quint32> FTick{100000};
    std::atomic<int> FReports{0};
    bool FMarkReported = false;
    std::mutex FDebugLock;
    QStringList FDebug;
};

}  // namespace

TEST(VMLogLine, FieldsMarksAndEscapes)
{
    struct TCase
    {
        QDateTime Date;
        TVMLogType Type;
        QString Section;
        QString Message;
        QString Expected;  // the line with "<h>" for the handle field
    };
    const TCase cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45)), TVMLogType::ltStart, u"Sec"_s, u"a\r\nb\rc\td"_s,
         u"2024-03-05 07:08:09.045\t<h>\tSec\t▼a\\nbc\\td"_s},
        {QDateTime(QDate(2024, 3, 5), QTime(7, 8, 10, 0)), TVMLogType::ltNormal, u"Sec"_s, u"plain"_s,
         u"2024-03-05 07:08:10.000\t<h>\tSec\tplain"_s},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)), TVMLogType::ltEnd, QString(), u"done"_s,
         u"1999-12-31 23:59:59.999\t<h>\t\t▲done"_s},
        // A backslash already in the message stays as it is.
        {QDateTime(QDate(2024, 11, 20), QTime(13, 0, 1, 7)), TVMLogType::ltExclamation, u"S"_s, u"x\\ny"_s,
         u"2024-11-20 13:00:01.007\t<h>\tS\t★x\\ny"_s},
        {QDateTime(QDate(2024, 11, 20), QTime(13, 0, 1, 8)), TVMLogType::ltNormal, u"S"_s, u"\n\r\r\n\t"_s,
         u"2024-11-20 13:00:01.008\t<h>\tS\t\\n\\n\\t"_s},
    };
    for (const TCase& c : cases) {
        const TVMLog log{c.Type, c.Date.toMSecsSinceEpoch(), c.Section, c.Message};
        EXPECT_EQ(VMFormatLogLine(log), QString(c.Expected).replace(u"<h>"_s, handleField()))
            << c.Message.toStdString();
    }
}

TEST(VMLogPaths, DefaultsAreBesideTheProgram)
{
    VMResetLogFilePaths();
    const QString folder = QCoreApplication::applicationDirPath() + u"/Log/"_s;
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    EXPECT_EQ(VMLogFile(), folder + u"Log_"_s + name + u".txt"_s);
    EXPECT_EQ(VMLogBackupFile(), folder + u"Log_"_s + name + u".txt.backup"_s);
    EXPECT_EQ(VMErrorFile(), folder + u"Error_"_s + name + u".txt"_s);
    EXPECT_EQ(VMErrorBackupFile(), folder + u"Error_"_s + name + u".txt.backup"_s);
}

TEST_F(VMLoggerThread, FilesHoldBomAndLinesInOrder)
{
    Start();
    VMLog(u"Sec"_s, u"one"_s, TVMLogType::ltStart);
    VMLogMessage(u"two\tcols"_s);
    VMLog(u"Sec"_s, u"three"_s, TVMLogType::ltEnd);
    ASSERT_TRUE(WaitForLine(u"three"_s));
    VMStopLogging();

    const QByteArray bytes = VMReadFile(VMLogFile());
    ASSERT_TRUE(bytes.startsWith(kBom));
    EXPECT_EQ(bytes.count(kBom), 1);
    EXPECT_TRUE(bytes.endsWith('\n'));
    EXPECT_FALSE(bytes.contains('\r'));

    const QStringList lines = fileLines(VMLogFile());
    ASSERT_EQ(lines.size(), 4);
    const QRegularExpression date(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"_s);
    for (const QString& line : lines) {
        const QStringList fields = line.split(u'\t');
        ASSERT_GE(fields.size(), 4) << line.toStdString();
        EXPECT_TRUE(date.match(fields[0]).hasMatch()) << line.toStdString();
        EXPECT_EQ(fields[1], handleField());
    }
    EXPECT_TRUE(lines[0].endsWith(u"\tvelto-mar logger\t##### Logging Start -> "_s +
                                  QCoreApplication::applicationFilePath()));
    EXPECT_TRUE(lines[1].endsWith(u"\tSec\t▼one"_s));
    EXPECT_TRUE(lines[2].endsWith(u"\t\ttwo\\tcols"_s));
    EXPECT_TRUE(lines[3].endsWith(u"\tSec\t▲three"_s));

    EXPECT_EQ(VMReadFile(VMErrorFile()), kBom);
}

TEST_F(VMLoggerThread, LinesQueuedJustBeforeStopAreWritten)
{
    Start();
    ASSERT_TRUE(WaitForLine(u"Logging Start"_s));
    // The main thread serves no collection from here on; the stop must neither hang
    // nor lose what is queued.
    for (int i = 0; i < 1000; ++i) VMLogMessage(u"late %1"_s.arg(i));
    VMStopLogging();

    const QStringList lines = fileLines(VMLogFile());
    ASSERT_EQ(lines.size(), 1001);
    EXPECT_TRUE(lines.last().endsWith(u"\tlate 999"_s));
}

TEST_F(VMLoggerThread, PausesOnlyWhenIdleAndStopWakesThePause)
{
    TVMLoggerSettings settings = Settings();
    settings.IdleSleepMs = 600000;  // a pause that no test outlives
    // The first turn finds the errors of an earlier run due; its report step logs a line.
    FDir.Write(u"Log/Error_prog.txt"_s, kBom + "old error\n");
    std::atomic<int> ticks{0};
    settings.TickCount = [&ticks] { return ticks++ == 0 ? 100000u : 200000u; };
    settings.SendReport = [](TVMLogger& ALogger) { ALogger.Report(u"R"_s, u"after work"_s, TVMLogType::ltNormal); };
    // The thread collects the lines through calls on the main thread. The first one served
    // once "after work" is written finds nothing: the thread pauses after it.
    struct TCollectWatch : QObject
    {
        bool AfterWork = false;
        bool eventFilter(QObject* AWatched, QEvent* AEvent) override
        {
            if (AWatched == qApp && AEvent->type() == QEvent::MetaCall && VMReadFile(VMLogFile()).contains("after work"))
                AfterWork = true;
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    VMStartLogging(settings);

    // Written by the turn right after the work, with no pause in between.
    ASSERT_TRUE(WaitForLine(u"after work"_s));
    ASSERT_TRUE(VMPumpUntil([&] { return watch.AfterWork; }));
    qApp->removeEventFilter(&watch);
    VMLogMessage(u"while idle"_s);
    serveEvents(300);
    EXPECT_FALSE(VMReadFile(VMLogFile()).contains("\twhile idle\n"));

    // Far below the pause of ten minutes: the stop woke it.
    const auto stopStart = std::chrono::steady_clock::now();
    VMStopLogging();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(60));
    EXPECT_TRUE(VMReadFile(VMLogFile()).contains("\twhile idle\n"));
}

TEST_F(VMLoggerThread, EntriesOutsideTheRunAreLost)
{
    VMLogMessage(u"before"_s);
    Start();
    VMLogMessage(u"during"_s);
    VMStopLogging();
    VMLogMessage(u"after"_s);

    const QByteArray bytes = VMReadFile(VMLogFile());
    EXPECT_TRUE(bytes.contains("\tduring\n"));
    EXPECT_FALSE(bytes.contains("\tbefore\n"));
    EXPECT_FALSE(bytes.contains("\tafter\n"));
}

TEST_F(VMLoggerThread, CollectsThroughTheMainThread)
{
    Start();
    ASSERT_TRUE(WaitForLine(u"Logging Start"_s));
    VMLogMessage(u"held"_s);
    QThread::msleep(300);  // the main thread is busy: nothing is collected
    EXPECT_FALSE(VMReadFile(VMLogFile()).contains("\theld\n"));
    EXPECT_TRUE(WaitForLine(u"held"_s));
}

TEST_F(VMLoggerThread, ManyProducersLoseNothing)
{
    Start();
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) VMLog(u"T%1"_s.arg(t), QString::number(i));
        });
    // Collection goes on while they run.
    VMPumpUntil([&] { return fileLines(VMLogFile()).size() > 1; });
    for (auto& p : producers) p.join();
    VMStopLogging();

    std::vector<int> next(kThreads, 0);
    for (const QString& line : fileLines(VMLogFile()).mid(1)) {
        const QStringList f = line.split(u'\t');
        const int t = f[2].mid(1).toInt();
        ASSERT_EQ(f[3].toInt(), next[t]) << "thread " << t;
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
}

TEST_F(VMLoggerThread, RotatesOnlyAboveTenMebibytes)
{
    // Fill the log file so that the start line brings it to exactly 10485760 bytes.
    const TVMLog start{TVMLogType::ltNormal, 0, u"velto-mar logger"_s,
                       u"##### Logging Start -> "_s + QCoreApplication::applicationFilePath()};
    const qint64 startLine = (VMFormatLogLine(start) + u'\n').toUtf8().size();
    QByteArray fill = kBom + QByteArray(kRotateSize - startLine - 4, 'x') + '\n';
    FDir.Write(u"Log/Log_prog.txt"_s, fill);
    FDir.Write(u"Log/Log_prog.txt.backup"_s, "old backup");

    Start();
    ASSERT_TRUE(VMPumpUntil([&] { return QFileInfo(VMLogFile()).size() == kRotateSize; }));
    serveEvents(100);
    EXPECT_EQ(QFileInfo(VMLogFile()).size(), kRotateSize);
    EXPECT_EQ(VMReadFile(VMLogBackupFile()), "old backup");

    VMLogMessage(u"over"_s);
    ASSERT_TRUE(VMPumpUntil([&] { return QFileInfo(VMLogFile()).size() == 3; }));
    const QByteArray backup = VMReadFile(VMLogBackupFile());
    EXPECT_GT(backup.size(), kRotateSize);
    EXPECT_TRUE(backup.startsWith(kBom + "xxx"));
    EXPECT_TRUE(backup.endsWith("\tover\n"));

    VMLogMessage(u"after"_s);
    ASSERT_TRUE(WaitForLine(u"after"_s));
    const QStringList lines = fileLines(VMLogFile());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(u"\tafter"_s));
    EXPECT_TRUE(VMReadFile(VMLogFile()).startsWith(kBom));
}

TEST_F(VMLoggerThread, ErrorFileRotatesToo)
{
    Start();
    auto logger = TVMLogger::Running();
    ASSERT_TRUE(logger);
    logger->ErrorReport(QString(kRotateSize, u'e'));
    ASSERT_TRUE(VMPumpUntil([&] {
        return QFileInfo(VMErrorBackupFile()).size() == kRotateSize + 3 && VMReadFile(VMErrorFile()) == kBom;
    }));
}

TEST_F(VMLoggerThread, ExportCopiesTheFilesAndReopens)
{
    Start();
    ASSERT_TRUE(WaitForLine(u"Logging Start"_s));
    const QString copyLog = FDir.File(u"export/log.txt"_s);
    const QString copyBackup = FDir.File(u"export/log.backup"_s);
    const QString copyError = FDir.File(u"export/error.txt"_s);
    FDir.Write(u"export/error.backup"_s, "untouched");
    TVMLogger::Running()->ExportToFiles(copyLog, copyBackup, copyError, QString());
    EXPECT_EQ(VMReadFile(copyLog), VMReadFile(VMLogFile()));
    // Kept date, at the 2-second precision of file dates.
    EXPECT_LE(std::abs(QFileInfo(copyLog).lastModified().msecsTo(QFileInfo(VMLogFile()).lastModified())), 2000);
    EXPECT_FALSE(QFile::exists(copyBackup));  // no backup yet: nothing to copy
    EXPECT_EQ(VMReadFile(copyError), kBom);
    EXPECT_EQ(VMReadFile(FDir.File(u"export/error.backup"_s)), "untouched");

    // Reopened: appended after what was there, no second BOM.
    VMLogMessage(u"after export"_s);
    ASSERT_TRUE(WaitForLine(u"after export"_s));
    EXPECT_EQ(VMReadFile(VMLogFile()).count(kBom), 1);
    EXPECT_EQ(fileLines(VMLogFile()).size(), 2);
}

TEST_F(VMLoggerThread, ReportIsDueAMinuteAfterTheLastError)
{
    struct TCase
    {
        const char* Name;
        quint32 StartTick;
        QByteArray Leftover;  // error file content from an earlier run
        QString Error;        // written during the run (empty: none)
        quint32 Wait;         // ticks after the last error (or the start)
        int Reports;
    };
    const TCase cases[] = {
        {"8 bytes never report", 100000, {}, u"abcde"_s, 600000, 0},
        {"9 bytes report", 100000, {}, u"abcdef"_s, 60001, 1},
        {"exactly a minute is not more", 100000, {}, u"abcdef"_s, 60000, 0},
        {"the tick count wraps", 0xFFFFFF00u, {}, u"abcdef"_s, 60001, 1},
        {"errors of an earlier run", 100000, kBom + "old error\n", QString(), 60001, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMTestDir dir;
        PointPathsInto(dir.Path());
        if (!c.Leftover.isNull()) dir.Write(u"Error_prog.txt"_s, c.Leftover);
        FTick = c.StartTick;
        FReports = 0;
        Start();
        if (!c.Error.isEmpty()) TVMLogger::Running()->ErrorReport(c.Error);
        FTick = c.StartTick + c.Wait;
        if (c.Reports) {
            ASSERT_TRUE(VMPumpUntil([&] { return FReports > 0; }));
        }
        serveEvents(60);
        EXPECT_EQ(FReports, c.Reports);
        VMStopLogging();
    }
}

TEST_F(VMLoggerThread, EachErrorPostponesTheReport)
{
    Start();
    auto logger = TVMLogger::Running();
    logger->ErrorReport(u"first\n"_s);
    FTick += 50000;
    logger->ErrorReport(u"second\n"_s);
    FTick += 20000;
    serveEvents(60);
    EXPECT_EQ(FReports, 0);
    FTick += 40001;
    ASSERT_TRUE(VMPumpUntil([&] { return FReports == 1; }));
    EXPECT_EQ(logger->LatestErrorTick(), 0u);
    // Not again without a further error.
    FTick += 120000;
    serveEvents(60);
    EXPECT_EQ(FReports, 1);
    EXPECT_EQ(VMReadFile(VMErrorFile()), kBom + "first\nsecond\n");
}

TEST_F(VMLoggerThread, SentReportStartsAFreshErrorFile)
{
    FMarkReported = true;
    FDir.Write(u"Log/Error_prog.txt.backup"_s, "old cut");
    Start();
    auto logger = TVMLogger::Running();
    logger->ErrorReport(u"boom boom\n"_s);
    FTick += 60001;
    ASSERT_TRUE(VMPumpUntil([&] { return VMReadFile(VMErrorFile()) == kBom; }));
    EXPECT_FALSE(QFile::exists(VMErrorBackupFile()));
    EXPECT_EQ(FReports, 1);
    // The fresh file takes the next error.
    logger->ErrorReport(u"again\n"_s);
    EXPECT_EQ(VMReadFile(VMErrorFile()), kBom + "again\n");
}

TEST_F(VMLoggerThread, UnwritableLogFolderFallsBackToTheUserFolder)
{
    const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    struct TRestore
    {
        QByteArray Value;
        bool Had;
        ~TRestore()
        {
            Had ? qputenv("XDG_DATA_HOME", Value) : qunsetenv("XDG_DATA_HOME");
            VMInitConst();
        }
    } restore{savedXdg, hadXdg};

    // A plain file where the log folder should be: the folder cannot be made, even by root.
    FDir.Write(u"program/Log"_s, "not a folder");
    PointPathsInto(FDir.File(u"program/Log"_s));
    qputenv("XDG_DATA_HOME", FDir.File(u"data"_s).toUtf8());
    VMInitConst();
    const QString userFolder = FDir.File(u"data/TOLVEN/velto-mar/Log/"_s);
    ASSERT_EQ(VMUserLogFolder(), userFolder);

    Start();
    EXPECT_EQ(VMLogFile(), userFolder + u"Log_prog.txt"_s);
    EXPECT_EQ(VMErrorBackupFile(), userFolder + u"Error_prog.txt.backup"_s);
    ASSERT_TRUE(WaitForLine(u"★"_s));
    const QStringList lines = fileLines(VMLogFile());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(u"##### Logging Start -> "_s));
    EXPECT_TRUE(lines[1].contains(FDir.File(u"program/Log"_s)));
    EXPECT_TRUE(lines[1].contains(userFolder));
    VMStopLogging();

    // Neither folder writable: the start fails with the log file's message.
    PointPathsInto(FDir.File(u"program/Log"_s));
    qputenv("XDG_DATA_HOME", FDir.File(u"program/Log/data"_s).toUtf8());
    VMInitConst();
    try {
        Start();
        FAIL() << "started without a writable log folder";
    } catch (const EVMException& e) {
        EXPECT_TRUE(e.Message().startsWith(u"ログファイルが書き込み不可能です、Windowsを再起動してください -> "_s))
            << e.Message().toStdString();
    }
    EXPECT_EQ(TVMLogger::Running(), nullptr);
    EXPECT_EQ(VMLoggerInstance(), nullptr);
}
