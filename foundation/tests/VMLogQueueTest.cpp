// The queue between the log entry points and the logger thread: order across threads,
// bounded memory and what the logger makes of a full queue.

#include "VMLogger.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The messages (last field) of the lines, in order.
QStringList messagesOf(const QByteArray& ALines)
{
    QStringList result;
    for (const QByteArray& line : ALines.split('\n'))
        if (!line.isEmpty()) result << QString::fromUtf8(line).section(u'\t', 3);
    return result;
}

QByteArray takeAll(TVMLogQueue& AQueue)
{
    QByteArray lines;
    AQueue.TakeLines(lines, std::numeric_limits<qsizetype>::max());
    return lines;
}

}  // namespace

TEST(VMLogQueue, LinesOfSeveralThreadsComeOutInQueueOrder)
{
    TVMLogQueue queue;
    // Each message from a thread of its own, one after the other: the threads land in
    // different shards, and the merge restores the order in which they were queued.
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        const QString message = u"m%1"_s.arg(i);
        std::thread([&] { queue.Push(u"S"_s, message, TVMLogType::ltNormal); }).join();
        expected << message;
        if (i == 17) queue.Collect();  // collected in two parts
    }
    queue.Collect();
    EXPECT_EQ(messagesOf(takeAll(queue)), expected);
    EXPECT_FALSE(queue.HasCollected());
    EXPECT_EQ(queue.QueuedBytes(), 0);
}

TEST(VMLogQueue, TakesInBatchesAndKeepsLinesWhole)
{
    TVMLogQueue queue;
    const QString big(300 * 1024, u'é');  // larger than a block
    const struct
    {
        QString Message;
        TVMLogType Type;
        QString Expected;  // the message field as written
    } cases[] = {
        {u"a\r\nb\rc\td"_s, TVMLogType::ltStart, u"▼a\\nbc\\td"_s},
        {big, TVMLogType::ltNormal, big},
        {u"写真\t注文"_s, TVMLogType::ltExclamation, u"★写真\\t注文"_s},
    };
    for (const auto& c : cases) queue.Push(u"Sec"_s, c.Message, c.Type);
    queue.Collect();

    QByteArray lines;
    queue.TakeLines(lines, 10);  // at least one whole line, even past the batch size
    ASSERT_TRUE(lines.endsWith('\n'));
    EXPECT_EQ(messagesOf(lines), QStringList{cases[0].Expected});
    queue.TakeLines(lines, 10);  // a line is added only while the batch is below the size
    EXPECT_EQ(messagesOf(lines).size(), 1);
    lines += takeAll(queue);
    const QStringList messages = messagesOf(lines);
    ASSERT_EQ(messages.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(messages[i], cases[i].Expected) << i;
    for (const QByteArray& line : lines.split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_EQ(line.count('\t'), 3);
        }
    }
}

TEST(VMLogQueue, FullQueueDropsAndCountsWithoutWaiting)
{
    constexpr qint64 kLimit = 256 * 1024;
    TVMLogQueue queue(kLimit);
    const QString filler(100, u'x');
    constexpr int kPushed = 20000;  // some 2.5 MB of lines
    for (int i = 0; i < kPushed; ++i) queue.Push(u"S"_s, u"%1 "_s.arg(i) + filler, TVMLogType::ltNormal);
    EXPECT_LE(queue.PeakBytes(), kLimit);
    queue.Collect();
    const QStringList kept = messagesOf(takeAll(queue));
    const qint64 dropped = queue.TakeDropped();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(kept.size() + dropped, kPushed);
    // The first lines are kept, in order; the rest were dropped.
    for (int i = 0; i < kept.size(); ++i) ASSERT_TRUE(kept[i].startsWith(u"%1 "_s.arg(i))) << i;
    EXPECT_EQ(queue.TakeDropped(), 0);

    // Written out, the room is there again.
    queue.Push(u"S"_s, u"again"_s, TVMLogType::ltNormal);
    queue.Collect();
    EXPECT_EQ(messagesOf(takeAll(queue)), QStringList{u"again"_s});
    EXPECT_EQ(queue.TakeDropped(), 0);
}

TEST(VMLogQueue, WakesTheWriterOnceItHoldsEnough)
{
    int wakes = 0;
    TVMLogQueue queue(TVMLogQueue::kDefaultLimit, 64 * 1024, [&wakes] { ++wakes; });
    const QString filler(100, u'x');
    queue.Push(u"S"_s, filler, TVMLogType::ltNormal);
    EXPECT_EQ(wakes, 0);  // one line does not cut the pause short
    for (int i = 0; i < 2000; ++i) queue.Push(u"S"_s, filler, TVMLogType::ltNormal);
    EXPECT_EQ(wakes, 1);  // once until the next collection
    queue.Collect();
    for (int i = 0; i < 1000; ++i) queue.Push(u"S"_s, filler, TVMLogType::ltNormal);
    EXPECT_EQ(wakes, 2);
}

// The logger with a small queue whose collections the main thread does not serve for a
// while: the lines that found the queue full are counted in a line of the logger's own.
TEST(VMLoggerQueue, DroppedLinesAreCountedInTheFile)
{
    VMTestDir dir;
    VMSetLogFile(dir.File(u"Log/Log_prog.txt"_s));
    VMSetLogBackupFile(dir.File(u"Log/Log_prog.txt.backup"_s));
    VMSetErrorFile(dir.File(u"Log/Error_prog.txt"_s));
    VMSetErrorBackupFile(dir.File(u"Log/Error_prog.txt.backup"_s));
    TVMLoggerSettings s;
    s.IdleSleepMs = 5;
    s.QueueLimit = 128 * 1024;
    s.DebugOut = [](const QString&) {};
    s.DebugWindowServer = dir.File(u"no-viewer"_s);
    VMStartLogging(s);
    ASSERT_TRUE(VMPumpUntil([] { return VMReadFile(VMLogFile()).contains("Logging Start"); }));

    constexpr int kLines = 5000;
    const QString filler(100, u'y');
    for (int i = 0; i < kLines; ++i) VMLogMessage(u"n%1 "_s.arg(i) + filler);  // no collection meanwhile
    ASSERT_TRUE(VMPumpUntil([] { return VMReadFile(VMLogFile()).contains("Log queue full"); }, 20000));
    // Only once the full queue was written is there room for the closing line.
    VMLogMessage(u"last"_s);
    ASSERT_TRUE(VMPumpUntil([] { return VMReadFile(VMLogFile()).contains("\tlast\n"); }, 20000));
    VMStopLogging();
    VMResetLogFilePaths();

    const QStringList messages = messagesOf(VMReadFile(dir.File(u"Log/Log_prog.txt"_s)).mid(3));
    const QStringList notices = messages.filter(u"##### Log queue full -> "_s);
    ASSERT_FALSE(notices.isEmpty()) << messages.size();
    qint64 dropped = 0;
    for (const QString& notice : notices) {
        EXPECT_TRUE(notice.startsWith(u"★"_s)) << notice.toStdString();
        dropped += notice.section(u"-> "_s, 1).section(u' ', 0, 0).toLongLong();
    }
    const qsizetype written = messages.filter(QRegularExpression(u"^n\\d+ y"_s)).size();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(written + dropped, kLines);
}

// A queue that fills up while the main thread serves no collection is written all the same,
// and a single line still waits for the idle pause to end.
TEST(VMLoggerQueue, FillingQueueIsWrittenWithoutTheMainThread)
{
    VMTestDir dir;
    VMSetLogFile(dir.File(u"Log/Log_prog.txt"_s));
    VMSetLogBackupFile(dir.File(u"Log/Log_prog.txt.backup"_s));
    VMSetErrorFile(dir.File(u"Log/Error_prog.txt"_s));
    VMSetErrorBackupFile(dir.File(u"Log/Error_prog.txt.backup"_s));
    TVMLoggerSettings s;
    s.IdleSleepMs = 600000;  // only a filling queue ends the pause
    s.QueueWakeBytes = 64 * 1024;
    s.DebugOut = [](const QString&) {};
    s.DebugWindowServer = dir.File(u"no-viewer"_s);
    VMStartLogging(s);
    ASSERT_TRUE(VMPumpUntil([] { return VMReadFile(VMLogFile()).contains("Logging Start"); }));
    QThread::msleep(50);  // the thread is in its pause now

    VMLogMessage(u"alone"_s);
    QThread::msleep(200);
    EXPECT_FALSE(VMReadFile(VMLogFile()).contains("alone"));

    const QString filler(100, u'z');
    for (int i = 0; i < 3000; ++i) VMLogMessage(u"n%1 "_s.arg(i) + filler);
    // No events are served from here on.
    bool written = false;
    for (const QDeadlineTimer deadline(60000); !written && !deadline.hasExpired();) {
        written = VMReadFile(VMLogFile()).contains("\tn2000 ");
        if (!written) QThread::msleep(10);
    }
    EXPECT_TRUE(written);
    VMStopLogging();
    VMResetLogFilePaths();
    const QStringList messages = messagesOf(VMReadFile(dir.File(u"Log/Log_prog.txt"_s)).mid(3));
    EXPECT_EQ(messages.filter(QRegularExpression(u"^n\\d+ z"_s)).size(), 3000);
    EXPECT_TRUE(messages.filter(u"Log queue full"_s).isEmpty());
}
