/*
 * Drives a TFormMain through its local socket and checks the tabs, lines, answers and buttons that
 * result. The fixture builds a listening form whose save dialog, program end and message box are
 * replaced by recorders. The form reads its connections on the main thread, while a sender blocks
 * until its frame is answered, so the sending runs on worker threads and the main thread pumps
 * events until they are done. The form's state is then read back on the main thread.
 */
#include "Form_Main.h"

#include "VERarSystem.h"
#include "VMAnsi.h"
#include "VMDebugFeed.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabBar>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A sender on its own thread: connects, sends frames and waits for each answer, as the
// loggers' feed does.
class TRawSender
{
public:
    // Build this on the thread that sends: a QLocalSocket belongs to the thread that creates it,
    // and the blocking waits below must run there.
    explicit TRawSender(const QString& APath)
    {
        FSocket.connectToServer(APath);
        FConnected = FSocket.waitForConnected(30000);
    }
    bool Connected() const { return FConnected; }
    // True when the answer byte is VMDebugFrameAck. The timeout applies to each wait, not to the
    // whole call.
    bool Send(const QByteArray& AFrame, int ATimeoutMs = 5000)
    {
        FSocket.write(AFrame);
        // waitForBytesWritten also returns false when nothing is left to write, so a failure
        // counts only while bytes are still queued.
        if (!FSocket.waitForBytesWritten(ATimeoutMs) && FSocket.bytesToWrite() > 0) return false;
        while (FSocket.bytesAvailable() < 1)
            if (!FSocket.waitForReadyRead(ATimeoutMs)) return false;
        char ack = 0;
        return FSocket.read(&ack, 1) == 1 && ack == VMDebugFrameAck;
    }
    QLocalSocket& Socket() { return FSocket; }

private:
    QLocalSocket FSocket;
    bool FConnected = false;
};

// Each test gets its own directory, socket and form, so sender ids can be reused between tests.
class DebugViewerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TDebugViewerSetup setup;
        setup.ServerPath = Dir.File(u"run/feed"_s);
        // Stands in for the file dialog: notes the proposed name and answers with SaveTo, where an
        // empty path means cancelled.
        setup.ChooseSaveFile = [this](QWidget*, const QString& AName) {
            Proposed << AName;
            return SaveTo;
        };
        setup.EndProgram = [this] { ++Ends; };
        Form = std::make_unique<TFormMain>(setup);
        ASSERT_TRUE(Form->Listen());
        VMSetMessageBoxHandler([this](const QString& AText, QObject*, int) {
            Messages << AText;
            return IDOK;
        });
    }
    void TearDown() override
    {
        // The form's callbacks and the message box handler capture this fixture, so both are
        // dropped before its members are destroyed.
        Form.reset();
        VMSetMessageBoxHandler({});
    }
    QString Path() const { return Dir.File(u"run/feed"_s); }

    // Runs ASend on a thread while the viewer's events are pumped.
    void OnThread(const std::function<void()>& ASend)
    {
        std::atomic<bool> done{false};
        std::thread thread([&] {
            ASend();
            done = true;
        });
        // Joining straight away would block the thread that has to acknowledge the frames, and the
        // sender would run into its timeout.
        VMPumpUntil([&] { return done.load(); }, 60000);
        thread.join();
        // The predicate stays false, so this pumps for the full 20 ms.
        VMPumpUntil([] { return false; }, 20);  // the posted voices
    }

    VMTestDir Dir;
    std::unique_ptr<TFormMain> Form;
    QStringList Proposed;
    QString SaveTo;
    QStringList Messages;
    int Ends = 0;
};

TEST_F(DebugViewerTest, FramesAsText)
{
    struct TCase
    {
        const char* Name;
        QByteArray Frame;
        QStringList Lines;
    };
    QByteArray ansi = VMEncodeDebugFrame(0, 101, u"日本語のログ\n"_s);
    QByteArray withNul = VMEncodeDebugFrame(1, 102, u"before"_s);
    // Two bytes per UTF-16 unit: offset 4 lies behind "be". The length field at offset 16 must
    // then grow by 2, or the frame would end inside the text.
    withNul.insert(VMDebugFrameHeaderSize + 4, QByteArray(2, '\0'));  // "be" NUL "fore"
    qToLittleEndian<quint32>(quint32(withNul.size() - VMDebugFrameHeaderSize), withNul.data() + 16);
    // Only a closing newline is dropped: "abc" without one still gives a line, and
    // "one\ntwo\nthree\n" gives three lines with no empty fourth.
    const TCase cases[] = {
        {"utf-16 abc", VMEncodeDebugFrame(1, 100, u"abc"_s), {u"abc"_s}},
        {"ansi", ansi, {u"日本語のログ"_s}},
        {"nul ends", withNul, {u"be"_s}},
        {"three lines", VMEncodeDebugFrame(1, 103, u"one\ntwo\nthree\n"_s), {u"one"_s, u"two"_s, u"three"_s}},
    };
    // Three units and a terminating NUL: 4 x 2 = 8 bytes of data.
    EXPECT_EQ(VMEncodeDebugFrame(1, 100, u"abc"_s).size(), VMDebugFrameHeaderSize + 8);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case has a new sender id, and the first sender stays shown when others arrive.
        // Without clearing, ShownLines would keep giving the lines of the first case.
        Form->btnClearClick();
        bool acked = false;
        OnThread([&] {
            TRawSender sender(Path());
            acked = sender.Connected() && sender.Send(c.Frame);
        });
        EXPECT_TRUE(acked);
        EXPECT_EQ(Form->ShownLines(), c.Lines);
    }
}

TEST_F(DebugViewerTest, TabsPerSender)
{
    const qint64 self = QCoreApplication::applicationPid();
    OnThread([&] {
        TRawSender sender(Path());
        sender.Send(VMEncodeDebugFrame(1, self, u"first 1\n"_s));
        // No Linux process id reaches 999999999, so the name lookup fails and the tab gets the
        // error text as its name.
        sender.Send(VMEncodeDebugFrame(1, 999999999, u"second 1\n"_s));
        sender.Send(VMEncodeDebugFrame(1, self, u"first 2\n"_s));
        sender.Send(VMEncodeDebugFrame(1, 999999999, u"second 2\n"_s));
    });
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_EQ(Form->TabCaptions(),
              (QStringList{u"%1 (%2)"_s.arg(name).arg(self), u"GetWindowText Error (999999999)"_s}));
    EXPECT_EQ(Form->NowSender()->Hwnd(), self);
    EXPECT_EQ(Form->ShownLines(), (QStringList{u"first 1"_s, u"first 2"_s}));
    // The second sender's lines arrived while its tab was hidden; switching must bring them into
    // view, and switching back must restore the first sender's lines.
    Form->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(Form->ShownLines(), (QStringList{u"second 1"_s, u"second 2"_s}));
    Form->Tabs()->setCurrentIndex(0);
    EXPECT_EQ(Form->ShownLines(), (QStringList{u"first 1"_s, u"first 2"_s}));
    // A tab without a sender cannot be selected.
    Form->Tabs()->addTab(u"none"_s);
    // Index 2 has no entry in the sender list, so the bar has to return to 0 and the shown sender
    // has to stay.
    Form->Tabs()->setCurrentIndex(2);
    EXPECT_EQ(Form->Tabs()->currentIndex(), 0);
    EXPECT_EQ(Form->NowSender()->Hwnd(), self);
}

// Uses the loggers' own sending side in place of TRawSender. Two separate batches under one sender
// id must continue the same tab.
TEST_F(DebugViewerTest, TheFoundationFeedReachesTheViewer)
{
    OnThread([&] {
        TVMDebugFeedSettings settings;
        settings.ServerPath = Path();
        settings.SenderId = 4242;
        VMSetupDebugFeed(settings);
        VMSendToDebugWindow(u"12:00:00 line one\n12:00:01 line two\n"_s);
        VMSendToDebugWindow(u"12:00:02 line three\n"_s);
        VMCloseDebugFeed();
    });
    EXPECT_EQ(Form->TabCaptions(), QStringList{u"GetWindowText Error (4242)"_s});
    EXPECT_EQ(Form->ShownLines(),
              (QStringList{u"12:00:00 line one"_s, u"12:00:01 line two"_s, u"12:00:02 line three"_s}));
}

TEST_F(DebugViewerTest, ManyBatchesFromFourThreadsAllAcknowledgedInOrder)
{
    constexpr int kThreads = 4;
    constexpr int kBatches = 2500;  // 10,000 in all
    std::atomic<int> acknowledged{0};
    // Counts the unfinished threads, so that pumping ends when the last one is done and the joins
    // below do not block the viewer.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            TRawSender sender(Path());
            // A failed send is not retried; it shows as a shortfall in the total. Each thread
            // waits for its answer before the next batch, which fixes the order within a sender
            // but not between senders.
            for (int i = 0; i < kBatches; ++i)
                if (sender.Connected() && sender.Send(VMEncodeDebugFrame(1, 7000 + t, u"t%1 b%2\n"_s.arg(t).arg(i))))
                    ++acknowledged;
            --running;
        });
    VMPumpUntil([&] { return running == 0; }, 120000);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(acknowledged, kThreads * kBatches);
    for (int t = 0; t < kThreads; ++t) {
        const QStringList lines = Form->LinesOf(7000 + t);
        ASSERT_EQ(lines.size(), kBatches);
        for (int i = 0; i < kBatches; ++i) ASSERT_EQ(lines[i], u"t%1 b%2"_s.arg(t).arg(i));
    }
}

// A million lines from four senders in batches of 1000, none of them timing out.
TEST_F(DebugViewerTest, AMillionLinesWithoutTimeouts)
{
    constexpr int kThreads = 4;
    constexpr int kBatches = 250;
    QString batch;
    for (int i = 0; i < 1000; ++i) batch += u"2026/12/16 12:00:00.000 ★ some log line of moderate length %1\n"_s.arg(i);
    std::atomic<int> acknowledged{0};
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            TRawSender sender(Path());
            // Id and text are the same for each batch of a thread, so the frame is encoded once
            // and sent 250 times.
            const QByteArray frame = VMEncodeDebugFrame(1, 8000 + t, batch);
            for (int i = 0; i < kBatches; ++i)
                if (sender.Connected() && sender.Send(frame, 5000)) ++acknowledged;
            --running;
        });
    VMPumpUntil([&] { return running == 0; }, 300000);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(acknowledged, kThreads * kBatches);
    // 4 senders x 250 batches x 1000 lines = 1,000,000, counted over shown and hidden senders
    // alike.
    qsizetype total = 0;
    for (int t = 0; t < kThreads; ++t) total += Form->LinesOf(8000 + t).size();
    EXPECT_EQ(total, 1000000);
}

TEST_F(DebugViewerTest, BadInputClosesOnlyItsConnection)
{
    QByteArray huge = VMEncodeDebugFrame(1, 1, u"x"_s);
    // The header now claims one byte more than the limit while the real data stays tiny, so the
    // frame has to be refused on its length field.
    qToLittleEndian<quint32>(VMDebugFrameMaxData + 1, huge.data() + 16);
    QByteArray surrogate = VMEncodeDebugFrame(1, 2, u"ok"_s);
    // The bytes 00 D8 are the little-endian unit U+D800 and replace the "o" of "ok". The length
    // stays right, so the frame is acknowledged and the bad unit arrives as U+FFFD.
    surrogate[VMDebugFrameHeaderSize] = char(0x00);
    surrogate[VMDebugFrameHeaderSize + 1] = char(0xD8);  // a lone high surrogate
    const QString longLine(100000, u'L');
    bool goodAcked = false;
    std::vector<bool> closed;
    OnThread([&] {
        // Connected before the bad senders and used after them, which shows that their closing
        // leaves it alone.
        TRawSender good(Path());
        for (const QByteArray& bad : {QByteArray("random bytes that are no frame at all"), huge}) {
            TRawSender sender(Path());
            sender.Socket().write(bad);
            sender.Socket().waitForBytesWritten(2000);
            // False only if something came back and the socket is still connected.
            closed.push_back(!sender.Socket().waitForReadyRead(2000)
                             || sender.Socket().state() != QLocalSocket::ConnectedState);
        }
        {
            // Leaving the scope closes the socket in mid-frame: the length field ends at byte 20
            // and the data takes 8 bytes, so a whole frame has at least 28 bytes, not 25.
            TRawSender partial(Path());
            partial.Socket().write(VMEncodeDebugFrame(1, 3, u"cut"_s).left(25));
            partial.Socket().waitForBytesWritten(2000);
        }
        // Holds 100 connections open at once. They share sender id 5, so their lines must gather
        // under one sender: tabs go by id, not by connection.
        std::vector<std::unique_ptr<TRawSender>> many;
        for (int i = 0; i < 100; ++i) many.push_back(std::make_unique<TRawSender>(Path()));
        goodAcked = good.Send(surrogate) && good.Send(VMEncodeDebugFrame(1, 2, longLine + u'\n'));
        for (auto& sender : many) goodAcked = goodAcked && sender->Send(VMEncodeDebugFrame(1, 5, u"m\n"_s));
    });
    EXPECT_EQ(closed, (std::vector<bool>{true, true}));
    EXPECT_TRUE(goodAcked);
    const QStringList lines = Form->LinesOf(2);
    // "ok" came without a newline, yet the next batch must start a line of its own; the 100,000
    // characters stay in one piece.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].at(0), QChar(0xFFFD));
    EXPECT_EQ(lines[1], longLine);
    EXPECT_EQ(Form->LinesOf(5).size(), 100);
}

TEST_F(DebugViewerTest, SaveClearAndEnd)
{
    SaveTo = Dir.Write(u"saved.log"_s, "old content");
    // With no sender yet, the proposed name falls back to debug.log; afterwards it is the tab's
    // caption with ".log".
    Form->btnSaveClick();
    EXPECT_EQ(Proposed, QStringList{u"debug.log"_s});
    OnThread([&] {
        TRawSender sender(Path());
        sender.Send(VMEncodeDebugFrame(1, 999999998, u"日本語\nsecond\n"_s));
    });
    Form->btnSaveClick();
    EXPECT_EQ(Proposed.last(), u"GetWindowText Error (999999998).log"_s);
    QFile file(SaveTo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The old content is replaced, the text is in the ANSI encoding, and each line, the last
    // included, ends in CR LF.
    EXPECT_EQ(file.readAll(), VMAnsiEncode(u"日本語"_s) + "\r\nsecond\r\n");
    EXPECT_EQ(Messages, (QStringList{u"保存しました。"_s, u"保存しました。"_s}));
    Form->btnClearClick();
    EXPECT_TRUE(Form->TabCaptions().isEmpty());
    EXPECT_TRUE(Form->ShownLines().isEmpty());
    EXPECT_EQ(Form->NowSender(), nullptr);
    Form->btnEndClick();
    EXPECT_EQ(Ends, 1);
}

}  // namespace
