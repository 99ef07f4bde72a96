/*
 * Checks what reaches the error file when an exception escapes a worker thread or an event-loop
 * call, and when a process dies from a signal or std::terminate. The fixture points the log paths
 * into a temporary folder before it starts logging, and undoes both afterwards. Tests raise
 * exceptions through TThrowingWorker or VMGuardedNotify and compare the text that readText returns
 * with the expected layout, while TBusyWorker supplies a second live thread for the stack listing.
 * The crash test works without the fixture: child processes log and die, and the parent reads
 * their files from a folder passed on in the environment.
 */
#include "VMException.h"
#include "VMTestUtil.h"
#include "VMExceptionHooks.h"
#include "VMLogger.h"
#include "VMSanitizer.h"
#include "VMTestDir.h"
#include "VMThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

// The guarded application class must compile for the plain core application.
template class TVMGuardedApplication<QCoreApplication>;

namespace {

VM_DECLARE_EXCEPTION(VMEHookTest, EVMException);

const QString kEquals(78, u'=');
const QString kMinus(78, u'-');

// Drops the byte order mark so that startsWith and character offsets count from the first entry. A
// file that can't be opened gives an empty string, so callers can't tell it from an empty file.
QString readText(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

// Both callers run this before VMStartLogging. AName keeps the files of several runs apart within
// one folder, as the crash cases need.
void pointLogPaths(const QString& AFolder, const QString& AName)
{
    VMSetLogFile(AFolder + u"/Log/Log_"_s + AName + u".txt"_s);
    VMSetLogBackupFile(AFolder + u"/Log/Log_"_s + AName + u".txt.backup"_s);
    VMSetErrorFile(AFolder + u"/Log/Error_"_s + AName + u".txt"_s);
    VMSetErrorBackupFile(AFolder + u"/Log/Error_"_s + AName + u".txt.backup"_s);
}

// Runs Work on its own thread and lets what it throws escape from DoExecute, so that it arrives in
// OnHandleException. Work and HandleIt are plain members and must be set before start(); an empty
// Work would itself throw std::bad_function_call. The destructor waits for the thread while these
// members still exist.
class TThrowingWorker : public TVMThread
{
public:
    std::function<void()> Work;
    bool HandleIt = false;
    std::atomic<pid_t> WorkerID{0};
    ~TThrowingWorker() override { StopAndWait(); }

protected:
    void DoExecute() override
    {
        // Stored before Work runs, because Work may throw and the tests need the ID afterwards.
        WorkerID = VMCurrentThreadID();
        Work();
    }
    void OnHandleException(const std::exception& AException, bool& AHandled) override
    {
        // The base class sees the exception first; its answer in AHandled is then overwritten, so
        // HandleIt alone decides whether the exception counts as handled.
        TVMThread::OnHandleException(AException, AHandled);
        AHandled = HandleIt;
    }
};

// Runs until it is asked to stop; its stack shows up in other threads' reports.
class TBusyWorker : public TVMThread
{
public:
    std::atomic<bool> Running{false};
    std::atomic<pid_t> WorkerID{0};
    ~TBusyWorker() override { StopAndWait(); }

protected:
    void DoExecute() override
    {
        WorkerID = VMCurrentThreadID();
        // Set after WorkerID, so a test that has seen Running true can rely on the ID being there.
        Running = true;
        while (!isInterruptionRequested()) QThread::msleep(1);
    }
};

// Logging started with its files in a temporary folder.
class VMExceptionHooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pointLogPaths(FDir.Path(), u"prog"_s);
        VMStartLogging();
        ErrorFile = VMErrorFile();
    }
    void TearDown() override
    {
        // The callback may hold references to locals of the test body, which are gone by now, so
        // it is removed before logging stops.
        VMSetExceptionMessageBox({});
        VMStopLogging();
        VMResetLogFilePaths();
    }

    void RunWorker(TThrowingWorker& AWorker)
    {
        AWorker.start();
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(VMPumpUntil([&] { return AWorker.isFinished(); }));
    }

    VMTestDir FDir;
    QString ErrorFile;
};

TEST_F(VMExceptionHooks, WorkerExceptionGoesToTheErrorFileWithTheFullReport)
{
    TBusyWorker busy;
    busy.start();
    ASSERT_TRUE(VMPumpUntil([&] { return busy.Running.load(); }));

    TThrowingWorker worker;
    worker.Work = [] { throw VMEHookTest(u"壊れた\nline 2"_s); };
    RunWorker(worker);

    const QString text = readText(ErrorFile);
    // The message keeps its bare line feeds, while the report's own lines end in CR LF. The arg()
    // calls bind to the one joined literal before them, so a percent sign in the message could not
    // be taken for a placeholder.
    const QString head = kEquals + u"\nVMEHookTest -> 壊れた\nline 2\n"_s + kEquals + u"\r\nMain thread ID = %1\r\n"
                         u"Exception thread ID = %2\r\n"_s.arg(::getpid()).arg(worker.WorkerID.load()) +
                         kMinus + u"\r\nException stack\r\nStack list, generated "_s;
    ASSERT_TRUE(text.startsWith(head)) << text.left(600).toStdString();
    EXPECT_TRUE(text.endsWith(kEquals + u"\r\n\n"_s));
    EXPECT_EQ(text.count(u"VMEHookTest -> "_s), 1);

    // Splitting at CR LF leaves the heading with its two-line message in one element, since only
    // bare line feeds separate those parts.
    const QStringList lines = text.split(u"\r\n"_s);
    // The stack where the exception was raised in the worker's work.
    const qsizetype generated = lines.indexOf(QRegularExpression(u"^Stack list, generated \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"_s));
    ASSERT_GT(generated, 0);
    // The first line after the "generated" line starts the stack; the frames of the capture itself
    // come first and are skipped, which leads to the exception's constructor.
    const QString first = lines[generated + 1 + kVMExtraCaptureFrames];
    EXPECT_TRUE(first.startsWith(u"Exception::Exception("_s)) << text.toStdString();
    const qsizetype raisedIn = lines.indexOf(QRegularExpression(u".*TestBody\\(\\)::\\{lambda\\(\\)#\\d+\\}.*"_s), generated);
    const qsizetype run = lines.indexOf(QRegularExpression(u"TVMThread::run\\(\\).*"_s), generated);
    // Frames run from the innermost outwards: constructor, then the throwing lambda, then
    // TVMThread::run.
    EXPECT_GT(raisedIn, generated) << text.toStdString();
    EXPECT_GT(run, raisedIn) << text.toStdString();

    // The main thread's current stack and the other worker's, not the failing one's.
    EXPECT_TRUE(lines.contains(u"Call stack for main thread"_s));
    const qsizetype busyHeader = lines.indexOf(u"Call stack for thread %1 TBusyWorker \"\""_s.arg(busy.WorkerID.load()));
    ASSERT_GT(busyHeader, 0) << text.toStdString();
    // Thirty lines from the header on are enough to find DoExecute without searching the whole
    // report.
    const QString busyStack = lines.mid(busyHeader, 30).join(u'\n');
    EXPECT_TRUE(busyStack.contains(u"TBusyWorker::DoExecute()"_s)) << busyStack.toStdString();
    EXPECT_FALSE(text.contains(u"Call stack for thread %1 "_s.arg(worker.WorkerID.load())));

    // System, processor, memory, display, then the modules.
    const QRegularExpression systemLines(
        u"\r\nSystem   : .+, Version: \\d+\\.\\d+, Build: [0-9a-f]+, \".*\"\r\nProcessor: .*, \\d+ MHz.*\r\n"
        u"Memory: \\d+; free \\d+\r\nDisplay  : \\d+x\\d+ pixels, \\d+ bpp\r\n"_s + kMinus +
        u"\r\nList of loaded modules:\r\n\\[[0-9a-f]{16}\\] \\S+\r\n {11}\\(no module version info\\)\r\n"_s);
    EXPECT_TRUE(systemLines.match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(text.contains(QCoreApplication::applicationFilePath()));

    // The loop in DoExecute ends on this request.
    busy.requestInterruption();
}

TEST_F(VMExceptionHooks, ExceptionsThatReachTheEventLoopAreWrittenAsTheMainThreads)
{
    struct TCase
    {
        const char* Name;
        std::function<bool()> Call;
        QString Head;
        QString FirstFrame;  // the system's exceptions carry the stack where they were made
    };
    // The lambdas spell out "-> bool" because a body that only throws would deduce void, which
    // std::function<bool()> doesn't accept.
    const TCase cases[] = {
        {"own exception", []() -> bool { throw VMEHookTest(u"from a slot"_s); }, u"VMEHookTest -> from a slot\n"_s,
         u"Exception::Exception("_s},
        {"library exception", []() -> bool { throw std::out_of_range("at 3"); }, u"out_of_range -> at 3\n"_s,
         u"VMGuardedNotify("_s},
        {"not an exception", []() -> bool { throw 42; }, u"int -> \n"_s, u"VMGuardedNotify("_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one error file that grows, so each looks just at the text added after
        // this offset.
        const qsizetype before = readText(ErrorFile).size();
        EXPECT_FALSE(VMGuardedNotify(c.Call));
        const QString entry = readText(ErrorFile).mid(before);
        ASSERT_TRUE(entry.startsWith(kEquals + u'\n' + c.Head + kEquals)) << entry.left(300).toStdString();
        // One arg() call fills both %1 places. The two IDs agree because on Linux the main
        // thread's ID equals the process ID.
        EXPECT_TRUE(entry.contains(u"\r\nMain thread ID = %1\r\nException thread ID = %1\r\n"_s.arg(::getpid())));
        const QStringList lines = entry.split(u"\r\n"_s);
        const qsizetype stack = lines.indexOf(u"Exception stack"_s);
        ASSERT_GT(stack, 0);
        // From the "Exception stack" line, +1 is the "generated" line and +2 the first frame; the
        // capture's own frames are skipped on top of that.
        EXPECT_TRUE(lines[stack + 2 + kVMExtraCaptureFrames].startsWith(c.FirstFrame)) << entry.toStdString();
    }
    // A call that returns passes its answer on.
    EXPECT_TRUE(VMGuardedNotify([] { return true; }));
}

TEST_F(VMExceptionHooks, HandledExceptionsAndQuietWorkLeaveNoEntry)
{
    TThrowingWorker handled;
    handled.Work = [] { throw VMECancel(); };
    handled.HandleIt = true;
    RunWorker(handled);
    TThrowingWorker quiet;
    quiet.Work = [] {};
    RunWorker(quiet);
    EXPECT_EQ(readText(ErrorFile), QString());
}

TEST_F(VMExceptionHooks, AssistantBoxComesBeforeTheEntryForTheEventLoopAndAfterItForWorkers)
{
    struct TShown
    {
        QString ClassName;
        QString Message;
        bool EntryWritten;
    };
    std::vector<TShown> shown;
    VMSetExceptionMessageBox([&](const QString& AClassName, const QString& AMessage) {
        // The file is read while the box is being called, so EntryWritten records whether the
        // entry was there at that moment, not at the end of the test.
        shown.push_back({AClassName, AMessage, readText(ErrorFile).contains(AMessage)});
    });

    VMGuardedNotify([]() -> bool { throw VMEHookTest(u"in the loop"_s); });
    TThrowingWorker worker;
    worker.Work = [] { throw VMEHookTest(u"in a worker"_s); };
    RunWorker(worker);

    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].ClassName, u"VMEHookTest"_s);
    EXPECT_EQ(shown[0].Message, u"in the loop"_s);
    EXPECT_FALSE(shown[0].EntryWritten);
    EXPECT_EQ(shown[1].Message, u"in a worker"_s);
    EXPECT_TRUE(shown[1].EntryWritten);
}

TEST_F(VMExceptionHooks, WithoutLoggerNothingIsWrittenAndTheCrashHandlersAreBack)
{
    const auto handler = [](int ASignal) {
        // With a null new action, sigaction only queries and leaves the installed handler in
        // place.
        struct sigaction action = {};
        ::sigaction(ASignal, nullptr, &action);
        return action.sa_handler;
    };
    const auto armed = handler(SIGSEGV);
    EXPECT_NE(armed, SIG_DFL);  // armed while logging runs

    VMStopLogging();
    // Back to the process's own: none, or AddressSanitizer's.
    EXPECT_NE(handler(SIGSEGV), armed);
    EXPECT_TRUE(kVMAddressSanitizer || handler(SIGSEGV) == SIG_DFL);
    // Even without a logger the exception is caught here and turned into false.
    EXPECT_FALSE(VMGuardedNotify([]() -> bool { throw VMEHookTest(u"late"_s); }));
    TThrowingWorker worker;
    worker.Work = [] { throw VMEHookTest(u"late worker"_s); };
    RunWorker(worker);
    EXPECT_EQ(readText(ErrorFile), QString());

    // Starting again arms them again.
    VMStartLogging();
    EXPECT_EQ(handler(SIGSEGV), armed);
}

TEST_F(VMExceptionHooks, ReportWithoutExceptionStackSkipsThatSection)
{
    // No exception is in flight here, and 4711 is simply echoed as the thread ID, so no such
    // thread has to exist.
    const QString report = VMCreateExceptionReport(4711);
    EXPECT_TRUE(report.startsWith(kEquals + u"\r\nMain thread ID = %1\r\nException thread ID = 4711\r\n"_s.arg(::getpid()) +
                                  kMinus + u"\r\nCall stack for main thread\r\n"_s))
        << report.left(400).toStdString();
    EXPECT_FALSE(report.contains(u"Exception stack"_s));
}

TEST_F(VMExceptionHooks, ReportEndsWithTheFocusedControlAndItsParents)
{
    EXPECT_FALSE(VMCreateExceptionReport(4711).contains(u"Active Controls hierarchy:"_s));

    // Parents are declared before their children: locals are destroyed in reverse order, so each
    // child detaches itself before its parent would try to delete it.
    QObject form;
    form.setObjectName(u"FormMain"_s);
    QObject panel(&form);
    panel.setObjectName(u"Panel1"_s);
    QTimer edit(&panel);  // any class: its own name is written
    edit.setObjectName(u"Edit1"_s);
    VMSetFocusedControl([&edit]() -> const QObject* { return &edit; });
    const QString report = VMCreateExceptionReport(4711);
    // The lambda refers to the local edit, so it must be removed before the test returns.
    VMSetFocusedControl({});
    EXPECT_TRUE(report.endsWith(kMinus + u"\r\nActive Controls hierarchy:\r\nQTimer \"Edit1\"\r\nQObject \"Panel1\"\r\n"
                                          u"QObject \"FormMain\"\r\n"_s + kEquals + u"\r\n\n"_s))
        << report.right(400).toStdString();
}

// The crashes run in child processes; their error files are read here afterwards.
TEST(VMExceptionHooksCrash, FatalEndsLeaveOneEntryEach)
{
    // In this style the child starts the test program anew instead of carrying on from a fork, so
    // locals of the parent, such as the folder's path, don't reach it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the top: it must find the parent's folder.
    const char* const kDirVariable = "ORDAVINE_HOOKS_CRASH_DIR";
    std::optional<QTemporaryDir> own;
    QString dir = qEnvironmentVariable(kDirVariable);
    if (dir.isEmpty()) {
        // Filled only in the process that found no folder in the environment, so the parent owns
        // the folder and removes it, while children merely use it.
        own.emplace();
        dir = own->path();
        qputenv(kDirVariable, QFile::encodeName(dir));
    }

    struct TCase
    {
        QString Name;
        std::function<void()> Crash;
        int Signal;
        QString Head;
    };
    // An exception leaving a std::thread calls std::terminate, which ends in abort: the third case
    // therefore dies by SIGABRT, yet its entry names the runtime_error.
    const TCase cases[] = {
        {u"segv"_s,
         [] {
             // UndefinedBehaviorSanitizer ends the program at a store to null itself: under the
             // sanitizers the store goes to another address of the first page, never mapped.
             volatile int* volatile nowhere = kVMSanitizer ? reinterpret_cast<int*>(16) : nullptr;
             *nowhere = 1;
         },
         SIGSEGV, u"SIGSEGV -> Segmentation fault\n"_s},
        {u"abort"_s, [] { std::abort(); }, SIGABRT, u"SIGABRT -> Aborted\n"_s},
        {u"terminate"_s, [] { std::thread([] { throw std::runtime_error("escaped"); }).join(); }, SIGABRT,
         u"runtime_error -> escaped\n"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        // The block runs in the child alone. KilledBySignal demands that the signal itself ends
        // the process, so a handler that wrote the entry and then exited normally would fail here.
        // The empty pattern accepts any error output.
        EXPECT_EXIT(
            {
                pointLogPaths(dir, c.Name);
                VMStartLogging();
                c.Crash();
            },
            ::testing::KilledBySignal(c.Signal), "");
        const QString text = readText(dir + u"/Log/Error_"_s + c.Name + u".txt"_s);
        EXPECT_TRUE(text.startsWith(kEquals + u'\n' + c.Head + kEquals + u"\r\nMain thread ID = "_s))
            << text.left(300).toStdString();
        EXPECT_EQ(text.count(u" -> "_s), 1) << text.toStdString();  // the abort after terminate adds none
        EXPECT_TRUE(text.contains(u"\r\nException stack\r\nStack list, generated "_s));
        EXPECT_TRUE(text.endsWith(kEquals + u"\r\n\n"_s));
    }
    // Left set, the variable would send a repeated run in this process to a folder that has
    // already been removed.
    if (own) qunsetenv(kDirVariable);
}

}  // namespace
