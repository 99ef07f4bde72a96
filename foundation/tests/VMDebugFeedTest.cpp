/*
 * Tests the debug feed from both ends: frames are encoded and parsed directly, and the sender runs
 * against a small local-socket server on its own thread. That server stores a frame before it
 * writes the ack byte, and the sender waits for the ack, so a test can look at the stored frames
 * right after a send returns. The fixture gives the feed a counter as its clock, so the probe
 * interval passes by adding to it. The feed must be set up before the first send, and the logger
 * test reaches the same feed through the logger's settings.
 */
#include "VMAnsi.h"
#include "VMTestUtil.h"
#include "VMDebugFeed.h"
#include "VMException.h"
#include "VMLogger.h"
#include "VMTestDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A debug-log viewer for tests: listens at APath on its own thread, reads frames and
// answers each with the ack byte (unless told to stay silent).
class TTestViewer
{
public:
    // Blocks until the server thread has tried to listen, so a sender may connect, and Listening()
    // is final, as soon as the constructor returns.
    explicit TTestViewer(const QString& APath, bool AAnswer = true) : FPath(APath), FAnswer(AAnswer)
    {
        QSemaphore ready;
        FThread.reset(QThread::create([this, &ready] { Serve(ready); }));
        FThread->start();
        ready.acquire();
    }
    ~TTestViewer() { Close(); }

    // Stops listening and drops every connection; the socket file goes with the server.
    void Close()
    {
        // A test may call Close itself and the destructor calls it again; the second call finds no
        // thread and returns.
        if (!FThread) return;
        // Serve looks at the flag once per round. A round waits 2 ms for a new connection and 2 ms
        // per open one, so the thread normally ends soon after.
        FStop = true;
        FThread->wait();
        FThread.reset();
    }

    bool Listening() const { return FListening; }

    // Hands out a copy made under the lock, so the caller can walk through it while the server
    // thread goes on appending.
    std::vector<TVMDebugFrame> Frames() const
    {
        std::lock_guard guard(FLock);
        return FFrames;
    }

    // Joins the frames in order of arrival and so hides where one ends and the next begins; tests
    // that check the batches use Frames().
    QString AllText() const
    {
        QString text;
        for (const TVMDebugFrame& f : Frames()) text += f.Text();
        return text;
    }

private:
    struct TConnection
    {
        std::unique_ptr<QLocalSocket> Socket;
        // Bytes received but not yet taken as a frame; a partial frame waits here for the next
        // read.
        QByteArray Buffer;
    };

    // Runs on the worker thread. The server and its sockets are created and used here alone,
    // through the blocking waitFor calls, which need no event loop.
    void Serve(QSemaphore& AReady)
    {
        QLocalServer server;
        // Removes a socket file left at the path, which would make listen fail because the address
        // is in use.
        QLocalServer::removeServer(FPath);
        FListening = server.listen(FPath);
        // Released whether or not listen succeeded; otherwise a failure would leave the
        // constructor waiting for good.
        AReady.release();
        // Declared after the server so that the sockets are destroyed first. Qt makes each pending
        // socket a child of the server, which would otherwise delete it before its unique_ptr
        // does.
        std::vector<TConnection> connections;
        while (!FStop) {
            if (server.waitForNewConnection(2))
                while (QLocalSocket* s = server.nextPendingConnection())
                    connections.push_back({std::unique_ptr<QLocalSocket>(s), {}});
            for (TConnection& c : connections) {
                if (!c.Socket->waitForReadyRead(2)) continue;
                c.Buffer += c.Socket->readAll();
                TVMDebugFrame frame;
                // One read can bring several frames, so parsing goes on until the rest of the
                // buffer is no complete frame.
                while (VMReadDebugFrame(c.Buffer, frame) == TVMDebugFrameRead::Complete) {
                    {
                        // Stored before the ack goes out: once the sender is released, the frame
                        // is already visible to the test.
                        std::lock_guard guard(FLock);
                        FFrames.push_back(frame);
                    }
                    if (FAnswer) {
                        c.Socket->putChar(VMDebugFrameAck);
                        // putChar only fills the socket's buffer; with no event loop on this
                        // thread, this wait is what pushes the byte out.
                        c.Socket->waitForBytesWritten(1000);
                    }
                }
            }
        }
        for (TConnection& c : connections) c.Socket->abort();
        server.close();
    }

    QString FPath;
    bool FAnswer;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FListening{false};
    // Guards FFrames, which the server thread fills while the test reads; mutable so that the
    // const Frames() can lock it.
    mutable std::mutex FLock;
    std::vector<TVMDebugFrame> FFrames;
    std::unique_ptr<QThread> FThread;
};

// The sender state on the test's thread, with a test clock and a private socket path.
class VMDebugFeed : public ::testing::Test
{
protected:
    void SetUp() override { Setup(); }
    // The clock lambda given to the feed captures this fixture, so the feed is closed before the
    // fixture goes away.
    void TearDown() override { VMCloseDebugFeed(); }

    // Can be called again within a test to replace the settings made by SetUp, as the time-out
    // test does with 200 ms.
    void Setup(int AAckTimeoutMs = 5000)
    {
        VMSetupDebugFeed({.ServerPath = Path(),
                          .TickCount = [this] { return FTick.load(); },
                          .AckTimeoutMs = AAckTimeoutMs});
    }

    QString Path() const { return FDir.File(u"viewer"_s); }

    VMTestDir FDir;
    // Stands still unless a test adds to it, so no probe interval runs out by itself.
    std::atomic<quint32> FTick{100000};
};

}  // namespace

TEST(VMDebugFrame, LayoutOfATextFrame)
{
    const QString text = QString(39, u'a') + u'\n';  // 40 code units
    const QByteArray frame = VMEncodeDebugFrame(1, 0x0102030405060708LL, text);
    // 40 UTF-16 units take 80 bytes and the two-byte NUL makes 82, the number also stored at
    // offset 16. The text starts at offset 20, right behind the header.
    ASSERT_EQ(frame.size(), VMDebugFrameHeaderSize + 82);
    EXPECT_EQ(frame.left(4), "VMDF");
    EXPECT_EQ(qFromLittleEndian<quint32>(frame.constData() + 4), 1u);
    EXPECT_EQ(qFromLittleEndian<qint64>(frame.constData() + 8), 0x0102030405060708LL);
    EXPECT_EQ(qFromLittleEndian<quint32>(frame.constData() + 16), 82u);
    EXPECT_EQ(frame.mid(20, 4), QByteArray("a\0a\0", 4));
    EXPECT_EQ(frame.right(4), QByteArray("\n\0\0\0", 4));
}

TEST(VMDebugFrame, RoundTrips)
{
    struct TCase
    {
        quint32 DwData;
        QString Text;
        // What Text() gives back; it differs from the input where a NUL inside the data cuts the
        // text short.
        QString Read;
    };
    const TCase cases[] = {
        {1, u"2024-01-01 00:00:00.000\t42\tS\t★日本語\n"_s, u"2024-01-01 00:00:00.000\t42\tS\t★日本語\n"_s},
        {1, QString(), QString()},
        {0, u"ANSI 日本語\n"_s, u"ANSI 日本語\n"_s},
        // A NUL carried in the data ends the text.
        {1, u"abc"_s + QChar(0) + u"hidden"_s, u"abc"_s},
    };
    for (const TCase& c : cases) {
        QByteArray buffer = VMEncodeDebugFrame(c.DwData, -7, c.Text);
        TVMDebugFrame frame;
        ASSERT_EQ(VMReadDebugFrame(buffer, frame), TVMDebugFrameRead::Complete);
        // The reader removes the bytes of the frame it returns, which is what lets a caller loop
        // over one buffer.
        EXPECT_TRUE(buffer.isEmpty());
        EXPECT_EQ(frame.DwData, c.DwData);
        EXPECT_EQ(frame.SenderId, -7);
        EXPECT_EQ(frame.Text(), c.Read);
    }
    // With DwData 0 the text travels in the ANSI code page and ends in a single zero byte, unlike
    // the UTF-16 text of DwData 1.
    EXPECT_EQ(VMEncodeDebugFrame(0, 1, u"日本"_s).mid(20), VMAnsiEncode(u"日本"_s) + '\0');
}

TEST(VMDebugFrame, ReaderTakesFramesOffAStream)
{
    const QByteArray stream = VMEncodeDebugFrame(1, 1, u"first\n"_s) + VMEncodeDebugFrame(1, 2, u"second\n"_s);
    QByteArray buffer;
    QStringList texts;
    // Feeding one byte at a time tries each possible cut of the stream: a partial frame must read
    // as incomplete, never as invalid.
    for (char byte : stream) {
        buffer += byte;
        TVMDebugFrame frame;
        const TVMDebugFrameRead read = VMReadDebugFrame(buffer, frame);
        ASSERT_NE(read, TVMDebugFrameRead::Invalid);
        if (read == TVMDebugFrameRead::Complete) texts << frame.Text();
    }
    EXPECT_EQ(texts, QStringList({u"first\n"_s, u"second\n"_s}));
    EXPECT_TRUE(buffer.isEmpty());

    TVMDebugFrame frame;
    // Three bytes that match the magic so far may still become a frame. The wrong fourth byte
    // settles it at once, without waiting for the rest of the header.
    QByteArray wrongMagic = "VMD";
    EXPECT_EQ(VMReadDebugFrame(wrongMagic, frame), TVMDebugFrameRead::Incomplete);
    wrongMagic = "VMDX";
    EXPECT_EQ(VMReadDebugFrame(wrongMagic, frame), TVMDebugFrameRead::Invalid);
    QByteArray tooLarge = VMEncodeDebugFrame(1, 1, u"x"_s);
    // Overwrites the size field with one more than the limit. The reader must refuse on the header
    // alone instead of waiting for that much data.
    qToLittleEndian<quint32>(VMDebugFrameMaxData + 1, tooLarge.data() + 16);
    EXPECT_EQ(VMReadDebugFrame(tooLarge, frame), TVMDebugFrameRead::Invalid);
}

TEST(VMDebugFrame, ServerLivesInTheRuntimeFolder)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    EXPECT_EQ(VMDebugWindowServerPath(), runtime + u"/TOLVEN_VELTOMAR_DEBUG_WINDOW"_s);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    EXPECT_FALSE(QFileInfo(runtime).permissions() & others);
}

TEST_F(VMDebugFeed, WithoutARuntimeFolderNoViewerIsLookedFor)
{
    // No XDG_RUNTIME_DIR, and the fallback folder in the temporary folder cannot be made.
    const std::optional<QByteArray> runtime = VMSaveEnv("XDG_RUNTIME_DIR");
    const std::optional<QByteArray> tmp = VMSaveEnv("TMPDIR");
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    // A plain file stands where the fallback folder would have to be made, so creating that folder
    // fails.
    FDir.Write(u"tmp/runtime-"_s + QString::fromLocal8Bit(user->pw_name), "not a folder");
    VMRestoreEnv("XDG_RUNTIME_DIR", std::nullopt);
    VMRestoreEnv("TMPDIR", FDir.File(u"tmp"_s).toLocal8Bit());
    const QString path = VMDebugWindowServerPath();
    TVMDebugFeedSettings settings;
    settings.TickCount = [this] { return FTick.load(); };
    // Replaces the settings from SetUp with ones that name no server path.
    VMSetupDebugFeed(settings);
    EXPECT_NO_THROW(VMSendToDebugWindow(u"x\n"_s));
    // The results are taken while the environment is changed and checked after it has been put
    // back.
    const bool linked = VMDebugWindowLinked();
    VMRestoreEnv("XDG_RUNTIME_DIR", runtime);
    VMRestoreEnv("TMPDIR", tmp);
    EXPECT_EQ(path, QString());
    EXPECT_FALSE(linked);
}

TEST_F(VMDebugFeed, EachBatchReachesTheViewer)
{
    // The viewer must listen before the first send: a failed probe would put off the next one by
    // more than 1000 ticks.
    TTestViewer viewer(Path());
    ASSERT_TRUE(viewer.Listening());
    VMSendToDebugWindow(u"a\n"_s);
    VMSendToDebugWindow(u"b\nc\n"_s);
    // The send returns once the viewer has handled the frame.
    const auto frames = viewer.Frames();
    ASSERT_EQ(frames.size(), 2u);
    for (const TVMDebugFrame& f : frames) {
        EXPECT_EQ(f.DwData, 1u);
        EXPECT_EQ(f.SenderId, VMApplicationHandle());
    }
    EXPECT_EQ(frames[0].Text(), u"a\n"_s);
    EXPECT_EQ(frames[1].Text(), u"b\nc\n"_s);
}

TEST_F(VMDebugFeed, ProbesAtMostOnceASecond)
{
    VMSendToDebugWindow(u"nobody\n"_s);  // probes now: no viewer, no error
    EXPECT_FALSE(VMDebugWindowLinked());

    TTestViewer viewer(Path());
    // The first probe was at tick 100000. At 101000 exactly 1000 ticks have passed, which is not
    // enough; at 101001 the feed probes again.
    FTick += 1000;
    VMSendToDebugWindow(u"too soon\n"_s);
    EXPECT_FALSE(VMDebugWindowLinked());
    FTick += 1;
    VMSendToDebugWindow(u"found\n"_s);
    EXPECT_TRUE(VMDebugWindowLinked());
    // Text sent while no viewer is linked is dropped, not kept for later, so the two earlier lines
    // never arrive.
    EXPECT_EQ(viewer.AllText(), u"found\n"_s);
}

TEST_F(VMDebugFeed, ViewerThatGoesAwayFailsOnce)
{
    auto viewer = std::make_unique<TTestViewer>(Path());
    VMSendToDebugWindow(u"seen\n"_s);
    viewer->Close();
    try {
        VMSendToDebugWindow(u"lost\n"_s);
        // FAIL() returns from the test instead of throwing, so the handler below cannot swallow
        // it.
        FAIL() << "a send to a closed viewer succeeded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"send to debug failure"_s);
    }
    EXPECT_FALSE(VMDebugWindowLinked());
    for (int i = 0; i < 3; ++i) {
        // 2000 ticks are more than the probe interval, so each of these sends looks for a viewer
        // again, finds none and stays silent.
        FTick += 2000;
        EXPECT_NO_THROW(VMSendToDebugWindow(u"later\n"_s));
    }
}

TEST_F(VMDebugFeed, StaleSocketFileStaysUnlinked)
{
    // An ordinary file at the socket path cannot be connected to, and the feed treats that like
    // having no viewer.
    FDir.Write(u"viewer"_s, "left by a viewer that died");
    EXPECT_NO_THROW(VMSendToDebugWindow(u"x\n"_s));
    EXPECT_FALSE(VMDebugWindowLinked());
}

TEST_F(VMDebugFeed, SilentViewerTimesOut)
{
    // Shortens the ack time-out from 5000 to 200 ms. The test clock does not move here, so the
    // time-out does not depend on it.
    Setup(200);
    TTestViewer viewer(Path(), false);
    // The viewer stays and never answers: only the time-out ends the send.
    EXPECT_THROW(VMSendToDebugWindow(u"x\n"_s), Exception);
    // The frame did arrive, so the exception comes from the missing ack and not from a failed
    // connection.
    EXPECT_EQ(viewer.Frames().size(), 1u);
}

TEST(VMDebugFeedLogger, LoggerFeedsItsBatchesAndReportsALostViewerOnce)
{
    VMTestDir dir;
    VMSetLogFile(dir.File(u"Log/Log_prog.txt"_s));
    VMSetLogBackupFile(dir.File(u"Log/Log_prog.txt.backup"_s));
    VMSetErrorFile(dir.File(u"Log/Error_prog.txt"_s));
    VMSetErrorBackupFile(dir.File(u"Log/Error_prog.txt.backup"_s));
    const QString path = dir.File(u"viewer"_s);
    auto viewer = std::make_unique<TTestViewer>(path);

    std::atomic<quint32> tick{100000};
    std::mutex lock;
    QStringList debug;
    TVMLoggerSettings settings;
    settings.TickCount = [&] { return tick.load(); };
    settings.IdleSleepMs = 5;
    settings.DebugOut = [&](const QString& AText) {
        std::lock_guard guard(lock);
        debug << AText;
    };
    settings.DebugWindowServer = path;
    VMStartLogging(settings);

    const auto fileText = [] {
        QFile f(VMLogFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().mid(3)) : QString();  // after the BOM
    };
    VMLog(u"Feed"_s, u"one"_s);
    ASSERT_TRUE(VMPumpUntil([&] { return viewer->AllText().contains(u"\tFeed\tone\n"_s); }));
    VMLog(u"Feed"_s, u"two"_s, TVMLogType::ltExclamation);
    // The star before the text marks an entry of type ltExclamation.
    ASSERT_TRUE(VMPumpUntil([&] { return viewer->AllText().contains(u"\tFeed\t★two\n"_s); }));
    // Frames carry exactly what the file holds, batch by batch.
    EXPECT_EQ(viewer->AllText().toStdString(), fileText().toStdString());
    for (const TVMDebugFrame& f : viewer->Frames()) {
        EXPECT_EQ(f.DwData, 1u);
        EXPECT_EQ(f.SenderId, VMApplicationHandle());
    }

    viewer->Close();
    for (int i = 0; i < 4; ++i) {
        const QString msg = u"batch %1"_s.arg(i);
        VMLogMessage(msg);
        // Waiting until the message is in the file keeps the four messages in separate batches,
        // each with its own attempt to send.
        ASSERT_TRUE(VMPumpUntil([&] { return fileText().contains(msg); }));
        tick += 2000;
    }
    VMStopLogging();
    VMResetLogFilePaths();
    // The first batch after the close fails and is reported. The later ones probe, find nobody and
    // add no line. Logging has stopped by now, so the list is read without its lock.
    EXPECT_EQ(debug, QStringList{u"debug message error -> send to debug failure"_s});
}
