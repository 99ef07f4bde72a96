// The console runner against small python fake tools started by argument vector.

#include "VMConsoleIO.h"

#include "VMLogCapture.h"
#include "VMTestDir.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Runs real child processes through TVMConsoleIO and checks what its events, streams, exit code
// and log report. Small helpers build argument vectors and a python program that writes given
// chunks, so the output is known to the byte. The usual path is to set options and handlers, call
// RunProcess, then WaitForEnd, and compare what was collected. Event handlers run on the
// application's main thread, where WaitForEnd delivers them, while streams are filled without that
// thread's help. Several tests depend on this difference, and the programs and process checks need
// Linux paths such as /proc.
QStringList L(std::initializer_list<const char*> AItems)
{
    QStringList list;
    for (const char* item : AItems) list << QString::fromUtf8(item);
    return list;
}

// Builds the shape ParseCommandLine returns: an outer list with one argument vector per program of
// a pipeline.
QList<QStringList> Stages(std::initializer_list<std::initializer_list<const char*>> AStages)
{
    QList<QStringList> stages;
    for (const auto& stage : AStages) stages << L(stage);
    return stages;
}

QString Python()
{
    // The system interpreter: a version-manager shim would add seconds to every start.
    static const QString path = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                    ? QStringLiteral("/usr/bin/python3")
                                    : QStandardPaths::findExecutable(QStringLiteral("python3"));
    return path;
}

// A python program that writes each chunk to stdout, flushed, with a pause between.
QStringList ChunkWriter(const QList<QByteArray>& AChunks)
{
    // The chunks travel as text with backslash escapes, and python turns them into raw bytes. This
    // way an argument can describe line ends and other control bytes. The flush and the pause make
    // it likely that chunks arrive in separate reads.
    QStringList args{Python(), QStringLiteral("-c"),
                     QStringLiteral("import sys, time\n"
                                    "for c in sys.argv[1:]:\n"
                                    "    sys.stdout.buffer.write(c.encode().decode('unicode_escape').encode('latin-1'))\n"
                                    "    sys.stdout.flush()\n"
                                    "    time.sleep(0.05)\n")};
    for (const QByteArray& chunk : AChunks) args << QString::fromLatin1(chunk);
    return args;
}

struct TSplitCase
{
    const char* Name;
    TciSplitMode Mode;
    bool SplitReceive;
    QList<QByteArray> Chunks;
    // The texts expected from OnReceiveOutput, in order and without their separators when
    // splitting is on.
    QStringList Events;
};

class VMConsoleIOSplitTest : public ::testing::TestWithParam<TSplitCase>
{
};

TEST_P(VMConsoleIOSplitTest, CutsOutputIntoEvents)
{
    const TSplitCase& c = GetParam();
    TVMConsoleIO io;
    io.SplitMode = c.Mode;
    // Set for every case, though the data of the cases in other modes contains no semicolon.
    io.SplitChar = QLatin1Char(';');
    io.SplitReceive = c.SplitReceive;
    QStringList events;
    io.OnReceiveOutput = [&](TVMConsoleIO* ASender, const QString& AText) {
        EXPECT_EQ(ASender, &io);
        // The handler must run on the application's thread, so it can fill the list without a
        // lock.
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        events << AText;
    };
    ASSERT_TRUE(io.RunProcess(ChunkWriter(c.Chunks), QString()));
    ASSERT_TRUE(io.WaitForEnd(60000));
    if (c.Mode == TciSplitMode::smNone || !c.SplitReceive) {
        // Chunks may arrive joined; the text handed over is the whole output either way.
        EXPECT_EQ(events.join(QString()), c.Events.join(QString()));
    } else {
        // With splitting on, the events do not depend on how the chunks were read, so they can be
        // compared one by one.
        EXPECT_EQ(events, c.Events);
    }
}

// In the first case "a" ends at its CR LF, while "b" has no separator yet and waits for the next
// chunk, giving "bc". A bare LF is ordinary text in that mode. With ";" the chunks "x;y" and ";z;"
// give x, y and z, as y is completed by the second chunk.
INSTANTIATE_TEST_SUITE_P(
    Modes, VMConsoleIOSplitTest,
    ::testing::Values(TSplitCase{"CrLf", TciSplitMode::sm0D0A, true, {"a\\r\\nb", "c\\r\\n"}, L({"a", "bc"})},
                      TSplitCase{"CrLfBareLfStays", TciSplitMode::sm0D0A, true, {"a\\nb\\r\\n"}, L({"a\nb"})},
                      TSplitCase{"SplitChar", TciSplitMode::smSplitchar, true, {"x;y", ";z;"}, L({"x", "y", "z"})},
                      TSplitCase{"None", TciSplitMode::smNone, true, {"a\\r\\nb"}, L({"a\r\nb"})},
                      TSplitCase{"SplitReceiveOff", TciSplitMode::sm0D0A, false, {"a\\r\\nb"}, L({"a\r\nb"})}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// An unfinished line is neither reported at the end of a run nor dropped. It stays in the object
// and is put before the output of the next run, so a caller that reuses one object will see it
// there.
TEST(VMConsoleIOTest, TextAfterTheLastSeparatorWaitsForTheNextRun)
{
    TVMConsoleIO io;
    QStringList events;
    io.OnReceiveOutput = [&](TVMConsoleIO*, const QString& AText) { events << AText; };
    ASSERT_TRUE(io.RunProcess(ChunkWriter({"x\\r\\ny"}), QString()));
    ASSERT_TRUE(io.WaitForEnd(60000));
    EXPECT_EQ(events, QStringList{QStringLiteral("x")});
    ASSERT_TRUE(io.RunProcess(ChunkWriter({"z\\r\\n"}), QString()));
    ASSERT_TRUE(io.WaitForEnd(60000));
    // The "y" left from the first run and the "z" of the second form one line.
    EXPECT_EQ(events, (QStringList{QStringLiteral("x"), QStringLiteral("yz")}));
}

TEST(VMConsoleIOTest, StreamsGetTheRawBytesAndErrorEventsTheTextOfEachChunk)
{
    TVMConsoleIO io;
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    io.OutputStream = &out;
    io.ErrorStream = &err;
    io.AllowGrabLatest = true;
    // The tool writes its second chunk only once the first has been handled, so the two
    // never reach one read.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The error handler creates this file and the tool polls for it, up to 1000 times 10 ms,
    // before writing its second chunk.
    const QString handled = dir.filePath(QStringLiteral("first-handled"));
    QStringList errors;
    io.OnReceiveError = [&](TVMConsoleIO*, const QString& AText) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        errors << AText;
        // Opening for writing is enough to create the file, and the temporary object closes it at
        // once.
        QFile(handled).open(QIODevice::WriteOnly);
    };
    const QStringList args{Python(), QStringLiteral("-c"),
                           QStringLiteral("import os, sys, time\n"
                                          "sys.stdout.buffer.write(b'\\x00\\xff\\r\\nend'); sys.stdout.flush()\n"
                                          "sys.stderr.write('first\\n'); sys.stderr.flush()\n"
                                          "for _ in range(1000):\n"
                                          "    if os.path.exists(sys.argv[1]): break\n"
                                          "    time.sleep(0.01)\n"
                                          "sys.stderr.write('second\\n'); sys.stderr.flush()\n"
                                          "sys.exit(3)\n"),
                           handled};
    ASSERT_TRUE(io.RunProcess(args, QString()));
    ASSERT_TRUE(io.WaitForEnd(60000));
    // The length is given because the data begins with a zero byte, where a plain C string would
    // end: two bytes, CR LF and "end" make 7.
    EXPECT_EQ(out.data(), QByteArray("\x00\xff\r\nend", 7));
    EXPECT_EQ(err.data(), QByteArray("first\nsecond\n"));
    // Error text is passed on per chunk with its line end kept, unlike output, which is cut at
    // separators.
    EXPECT_EQ(errors, (QStringList{QStringLiteral("first\n"), QStringLiteral("second\n")}));
    EXPECT_EQ(io.LatestError(), QStringLiteral("first\nsecond\n"));
    // Just the tail is compared, as the first two bytes are not ordinary text.
    EXPECT_TRUE(io.LatestOutput().endsWith(QStringLiteral("\r\nend")));
    // The program's own exit code is passed through, and a non-zero one does not count as an
    // abort.
    EXPECT_EQ(io.ExitCode(), 3);
    EXPECT_FALSE(io.Aborting());
}

// The end of the program and the end of the run are two different moments. Code that looks at
// IsRunning can count on the events having been handed over once it turns false.
TEST(VMConsoleIOTest, StaysRunningAfterTheExitUntilEverythingIsDelivered)
{
    TVMConsoleIO io;
    QStringList events;
    io.OnReceiveOutput = [&](TVMConsoleIO*, const QString& AText) { events << AText; };
    ASSERT_TRUE(io.RunProcess(ChunkWriter({"one\\r\\ntwo\\r\\n"}), QString()));
    // The program ends while this thread handles no events: nothing is delivered yet.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Sleeps instead of calling WaitForEnd, because that would deliver the events this test wants
    // to hold back. The loop depends on ExitCode not being 0 while the program still runs.
    while (io.ExitCode() != 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(io.ExitCode(), 0);
    // Leaves time for the run to be marked as ended too early, should that happen without this
    // thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(io.IsRunning());
    EXPECT_TRUE(events.isEmpty());
    // Handles the waiting events, and with them the run can end.
    ASSERT_TRUE(io.WaitForEnd(60000));
    EXPECT_FALSE(io.IsRunning());
    EXPECT_EQ(events, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}

TEST(VMConsoleIOTest, TerminateIntervalHoldsTheEndReport)
{
    // Injected pause: the run stays running, output already delivered, until it returns.
    {
        TVMConsoleIO io;
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        io.OutputStream = &out;
        io.TerminateInterval = 500;
        std::mutex m;
        std::condition_variable cv;
        int slept = 0;
        bool release = false;
        // Called on another thread while this one waits below. It notes the requested pause and
        // then blocks until the test lets it go, which freezes the run between the last output and
        // the end report.
        io.Sleeper = [&](int AMs) {
            std::unique_lock lock(m);
            slept = AMs;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        };
        ASSERT_TRUE(io.RunProcess(ChunkWriter({"done"}), QString()));
        {
            std::unique_lock lock(m);
            // The condition also covers the case where the pause began before this wait did, when
            // the notification has already passed.
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return slept != 0; }));
        }
        EXPECT_EQ(slept, 500);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_TRUE(io.IsRunning());
        // The stream is complete during the pause, although this thread has handled no events.
        EXPECT_EQ(out.data(), QByteArray("done"));
        {
            std::lock_guard lock(m);
            // Changed under the mutex so that the waiting thread cannot miss it between testing
            // the flag and going to sleep.
            release = true;
        }
        cv.notify_all();
        ASSERT_TRUE(io.WaitForEnd(60000));
    }
    // The default pause is a real one.
    TVMConsoleIO io;
    // No Sleeper is set here, so the time really passes. The program ends almost at once, which
    // leaves the interval as the bulk of the measured time, and just the lower limit is checked.
    io.TerminateInterval = 500;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(io.RunProcess(QStringList{QStringLiteral("/bin/true")}, QString()));
    ASSERT_TRUE(io.WaitForEnd(60000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// With a stream and no event handler a run needs nothing from the owner's thread. A worker can
// therefore finish it while that thread is blocked.
TEST(VMConsoleIOTest, RunOnAWorkerCompletesWhileTheOwnerThreadIsBlocked)
{
    TVMConsoleIO io;  // owned by this (the main) thread
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    io.OutputStream = &out;
    std::mutex mediaLock;
    std::unique_lock held(mediaLock, std::defer_lock);
    auto worker = std::async(std::launch::async, [&] {
        std::lock_guard lock(mediaLock);
        if (!io.RunProcess(ChunkWriter({"a\\r\\n", "b\\r\\n"}), QString())) return false;
        return io.WaitForEnd(60000);
    });
    // The owner's thread handles no events until the worker is done (as when it waits for
    // the lock the worker holds).
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(worker.get());
    EXPECT_FALSE(io.IsRunning());
    EXPECT_EQ(out.data(), QByteArray("a\r\nb\r\n"));
}

// A claim asked for on the owner's thread while a worker holds one for a run with events:
// the wait delivers the worker's events, so its run ends and the claim passes over; the
// owner's thread then claims again on top of its own claim.
TEST(VMConsoleIOTest, AClaimOnTheOwnersThreadDeliversTheHoldersRunMeanwhile)
{
    TVMConsoleIO io;  // owned by this (the main) thread
    QStringList lines;
    // Tells the main thread that the worker has its claim, so that the claim below is certain to
    // come second.
    std::promise<void> claimed;
    auto worker = std::async(std::launch::async, [&] {
        // Lives until the lambda returns, so the handler is set, used and removed under one claim.
        const TVMConsoleIO::TClaim claim(io);
        io.OnReceiveOutput = [&](TVMConsoleIO*, const QString& AText) { lines << AText; };
        claimed.set_value();
        const bool ended = io.RunProcess(ChunkWriter({"a\\r\\n", "b\\r\\n"}), QString()) && io.WaitForEnd(60000);
        // Taken off before the claim ends, so the next holder does not inherit a handler that
        // writes to this list.
        io.OnReceiveOutput = nullptr;
        return ended;
    });
    claimed.get_future().wait();
    {
        // Waits for the worker's claim and delivers its events during the wait. The worker's own
        // WaitForEnd depends on that, since the handler runs on this thread.
        const TVMConsoleIO::TClaim mine(io);
        // The same thread may claim again without blocking itself.
        const TVMConsoleIO::TClaim again(io);
        EXPECT_FALSE(io.IsRunning());
    }
    EXPECT_TRUE(worker.get());
    // Read after the worker has finished, so both lines are in the list.
    EXPECT_EQ(lines, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(VMConsoleIOTest, StopProcessEndsTheProgramOnlyWhenKillingIsAllowed)
{
    TVMConsoleIO io;
    const QStringList sleeper{Python(), QStringLiteral("-c"), QStringLiteral("import time; time.sleep(30)")};
    ASSERT_TRUE(io.RunProcess(sleeper, QString()));
    // Without EnableKill the request has no effect: the program keeps running and the run is not
    // marked as aborting.
    io.StopProcess();
    // A wait that runs out returns false and leaves the run as it is, so it can be waited for
    // again.
    EXPECT_FALSE(io.WaitForEnd(300));
    EXPECT_TRUE(io.IsRunning());
    EXPECT_FALSE(io.Aborting());

    io.EnableKill = true;
    io.StopProcess();
    ASSERT_TRUE(io.WaitForEnd(60000));
    EXPECT_TRUE(io.Aborting());
    // A stopped run reports 4, which is not a code the sleeping program chose itself.
    EXPECT_EQ(io.ExitCode(), 4);

    // The next run starts clean.
    ASSERT_TRUE(io.RunProcess(QStringList{QStringLiteral("/bin/true")}, QString()));
    ASSERT_TRUE(io.WaitForEnd(60000));
    // Both the abort mark and the 4 from the stopped run are replaced by the new run's results.
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.ExitCode(), 0);
}

// Whether the process is gone (or only a zombie waiting for a parent that never reaps it).
bool IsGone(qint64 APid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(APid));
    // No entry under /proc means the process no longer exists.
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    // The line reads as number, name in parentheses, state. The name may itself contain a
    // parenthesis, so the last one is searched for.
    const qsizetype close = line.lastIndexOf(')');
    // Skips the parenthesis and the space to reach the state letter, where Z stands for a zombie.
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

TEST(VMConsoleIOTest, StopProcessEndsTheWholeGroupButNeverSignalsAfterTheReap)
{
    // A program that leaves a child of its own running: the child ends with it.
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("child"));
        TVMConsoleIO io;
        io.EnableKill = true;
        // The shell takes the argument after the script as $0, so the file name needs no quoting
        // inside the script text. The script starts a background sleep, writes its process number
        // to that file and waits, which keeps the shell itself alive.
        ASSERT_TRUE(io.RunProcess(QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                              QStringLiteral("sleep 30 & echo $! > \"$0\"; wait"), pidFile},
                                  QString()));
        qint64 child = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (child == 0 && std::chrono::steady_clock::now() < deadline) {
            QFile f(pidFile);
            // A file that is still empty converts to 0, which counts as not yet written and is
            // tried again.
            if (f.open(QIODevice::ReadOnly)) child = f.readAll().trimmed().toLongLong();
            if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Later steps need a real process number, as kill with 0 would signal the test's own
        // process group.
        ASSERT_GT(child, 0);
        io.StopProcess();
        ASSERT_TRUE(io.WaitForEnd(20000));
        EXPECT_TRUE(io.Aborting());
        bool gone = false;
        // Being signalled and being gone are not the same moment, so this polls for up to about 20
        // seconds.
        for (int i = 0; i < 2000 && !(gone = IsGone(child)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(gone) << "child " << child << " still runs";
        // Ends the leftover child when the check failed, so it does not outlive the test.
        if (!gone) ::kill(pid_t(child), SIGKILL);
    }
    // Asked to stop after the program was reaped (during the end report's pause): no signal,
    // the run ends as the program ended.
    TVMConsoleIO io;
    io.EnableKill = true;
    io.TerminateInterval = 1;
    // The pause belongs to the end report, so the program has already been reaped when StopProcess
    // is called from here. Its process number could by then belong to something else.
    io.Sleeper = [&](int) { io.StopProcess(); };
    ASSERT_TRUE(io.RunProcess(QStringList{QStringLiteral("/bin/true")}, QString()));
    ASSERT_TRUE(io.WaitForEnd(10000));
    // The late request changes neither the abort mark nor the exit code of 0.
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.ExitCode(), 0);
}

TEST(VMConsoleIOTest, ParsesTemplatesIntoArgumentsAndProgramStages)
{
    struct TCase
    {
        QString Line;
        QList<QStringList> Stages;
    };
    // Spaces outside quotes separate arguments and repeated ones count once, while an empty pair
    // of quotes gives an empty argument. Quotes in the middle of a word join it, so -o"a b"c
    // becomes "-oa bc". A pipe sign starts a new program when it stands alone and unquoted; in
    // quotes or inside x|y it is ordinary text. A blank line gives no stages.
    const QList<TCase> cases{
        {QStringLiteral("tool  -a \"b c\" d"), Stages({{"tool", "-a", "b c", "d"}})},
        {QStringLiteral("tool \"\" x"), Stages({{"tool", "", "x"}})},
        {QStringLiteral("tool -o\"a b\"c"), Stages({{"tool", "-oa bc"}})},
        {QStringLiteral("a x | b y"), Stages({{"a", "x"}, {"b", "y"}})},
        {QStringLiteral("a \"|\" b"), Stages({{"a", "|", "b"}})},
        {QStringLiteral("a x|y"), Stages({{"a", "x|y"}})},
        {QStringLiteral("   "), {}},
    };
    for (const TCase& c : cases) EXPECT_EQ(TVMConsoleIO::ParseCommandLine(c.Line), c.Stages) << c.Line.toStdString();
}

TEST(VMConsoleIOTest, PlaceholdersNeverSplitOrAddArguments)
{
    VMTestDir dir;
    // Holds the characters that parsing or a shell would act on: spaces, quotes, a pipe, a
    // semicolon and a command substitution.
    const QString name = dir.File(QStringLiteral("a b \"c\" | d;$(x).txt"));
    QList<QStringList> stages = TVMConsoleIO::ParseCommandLine(
        QStringLiteral("tool -i \"%FILE%\" -o out_%FILE%.jpg %file% | next %FILE%"));
    // Replacing comes after parsing, so the name is put into finished arguments and is not split
    // again. It reaches every stage and also the middle of an argument, while the lower-case
    // %file% stays as it is.
    TVMConsoleIO::ReplacePlaceholder(stages, QStringLiteral("%FILE%"), name);
    EXPECT_EQ(stages, (QList<QStringList>{
        {QStringLiteral("tool"), QStringLiteral("-i"), name, QStringLiteral("-o"), QStringLiteral("out_") + name + QStringLiteral(".jpg"), QStringLiteral("%file%")},
        {QStringLiteral("next"), name}}));

    // Through a real run: the program sees exactly one argument.
    TVMConsoleIO io;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    io.OutputStream = &out;
    // The python code is quoted, so its spaces and the '|' in it remain part of one argument.
    QList<QStringList> run = TVMConsoleIO::ParseCommandLine(
        Python() + QStringLiteral(" -c \"import sys; sys.stdout.write(str(len(sys.argv)) + '|' + sys.argv[1])\" %FILE%"));
    TVMConsoleIO::ReplacePlaceholder(run, QStringLiteral("%FILE%"), name);
    ASSERT_TRUE(io.RunProcess(run, QString()));
    ASSERT_TRUE(io.WaitForEnd(60000));
    // With -c python counts "-c" itself as the first entry, so 2 means exactly one further
    // argument.
    EXPECT_EQ(QString::fromUtf8(out.data()), QStringLiteral("2|") + name);
}

TEST(VMConsoleIOTest, BarePipeJoinsTwoProgramsWithoutAShell)
{
    TVMConsoleIO io;
    QStringList events;
    io.OnReceiveOutput = [&](TVMConsoleIO*, const QString& AText) { events << AText; };
    VMLogCapture log;
    // The unexpanded $HOME in the result shows that no shell was involved. The first program ends
    // its text with CR LF, which passes through the second one and completes the event.
    const QString line = Python() + QStringLiteral(" -c \"print('abc $HOME', end='\\r\\n')\" | ") + Python()
                         + QStringLiteral(" -c \"import sys; sys.stdout.write(sys.stdin.read().upper())\"");
    ASSERT_TRUE(io.RunProcess(line, QString()));
    ASSERT_TRUE(io.WaitForEnd(60000));
    EXPECT_EQ(events, QStringList{QStringLiteral("ABC $HOME")});
    EXPECT_TRUE(log.Messages().contains(QStringLiteral("VMConsole: using pipe")));
}

TEST(VMConsoleIOTest, RunsInTheCurrentFolderWithAnEmptyInput)
{
    VMTestDir dir;
    TVMConsoleIO io;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    io.OutputStream = &out;
    const QStringList args{Python(), QStringLiteral("-c"),
                           QStringLiteral("import os, sys; sys.stdout.write(os.getcwd() + '|' + sys.stdin.read())")};
    ASSERT_TRUE(io.RunProcess(args, dir.Path()));
    ASSERT_TRUE(io.WaitForEnd(60000));
    // The folder is compared in canonical form because getcwd returns a path with symbolic links
    // resolved. Nothing follows the bar, as reading the input reached its end at once instead of
    // waiting.
    EXPECT_EQ(QString::fromUtf8(out.data()), QDir(dir.Path()).canonicalPath() + QStringLiteral("|"));
}

TEST(VMConsoleIOTest, AFailedStartIsLoggedAndAnsweredWithFalse)
{
    VMLogCapture log;
    TVMConsoleIO io;
    bool statusChanged = false;
    // Would catch a status event from the failed start, which has to be silent apart from the log.
    io.OnProcessStatusChange = [&](TVMConsoleIO*, bool) { statusChanged = true; };
    EXPECT_FALSE(io.RunProcess(QStringList{QStringLiteral("/nonexistent/tool"), QStringLiteral("x")}, QString()));
    EXPECT_FALSE(io.IsRunning());
    EXPECT_FALSE(statusChanged);
    bool logged = false;
    for (const QString& m : log.Messages())
        logged = logged || m.startsWith(QStringLiteral("VMConsole コマンド実行失敗:/nonexistent/tool x"));
    EXPECT_TRUE(logged) << log.Messages().join(QLatin1Char('\n')).toStdString();
    // With no program running, sending input is reported by an exception, whereas the failed start
    // returned false.
    EXPECT_THROW(io.SendInput(QStringLiteral("q")), std::system_error);
}

}  // namespace
