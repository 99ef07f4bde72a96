/*
 * Workers derived from TVMThread are run with work that returns, throws or blocks, to pin down
 * where an exception ends up. It goes first to the worker's OnHandleException; if that does not
 * handle it, the worker hands it to the main thread and waits there until the thread-exception
 * event has taken it. The main thread therefore has to serve its event loop while a worker ends.
 * Objects not derived from std::exception skip this path and are kept in FatalException().
 */
#include "VMException.h"
#include "VMTestUtil.h"
#include "VMLogCapture.h"
#include "VMSanitizer.h"
#include "VMThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

VM_DECLARE_EXCEPTION(VMEThreadTestFailure, EVMException);

// The test sets the public fields before start() and mostly reads the counters after the end.
// WorkerID is atomic since it is also read while the worker runs.
class TTestWorker : public TVMThread
{
public:
    std::function<void()> Work;
    bool HandleIt = false;
    bool ThrowInHandler = false;
    int HandlerCalls = 0;
    QString HandledMessage;
    std::atomic<pid_t> WorkerID{0};

    // Stops in this class and not just in the base: once this destructor has finished, Work and
    // the overrides are gone, and a thread still running would use them.
    ~TTestWorker() override { StopAndWait(); }

protected:
    void DoExecute() override
    {
        // Stored before Work begins, so a test that gets a signal from inside Work can rely on the
        // ID.
        WorkerID = VMCurrentThreadID();
        if (Work) Work();
    }

    void OnHandleException(const std::exception& AException, bool& AHandled) override
    {
        TVMThread::OnHandleException(AException, AHandled);
        ++HandlerCalls;
        HandledMessage = QString::fromUtf8(AException.what());
        // Leaves before AHandled is set, so HandleIt has no effect in this case.
        if (ThrowInHandler) throw std::runtime_error("handler failed");
        AHandled = HandleIt;
    }
};

// Records what reaches the thread-exception event, and on which thread.
class VMThreadBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The handler holds a pointer to the fixture, so TearDown must take it away. Events needs
        // no lock as long as the call comes on the main thread, which EventOnMainThread records.
        VMSetThreadExceptionEvent([this](const TVMThreadException& AException) {
            Events.push_back(AException);
            EventOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    }
    void TearDown() override { VMSetThreadExceptionEvent({}); }

    // Starts the worker and serves the main thread until it has ended.
    void RunToEnd(TVMThread& AWorker)
    {
        AWorker.start();
        // A plain wait() would block the main thread while the worker waits for it. A failed
        // ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(VMPumpUntil([&] { return AWorker.isFinished(); }));
    }

    std::vector<TVMThreadException> Events;
    bool EventOnMainThread = false;
    VMLogCapture Log;  // keeps the ★ lines of the test exceptions out of the way
};

TEST_F(VMThreadBase, OutcomesOfTheWork)
{
    struct TCase
    {
        const char* Name;
        std::function<void()> Work;
        bool HandleIt;
        int HandlerCalls;
        int Events;
    };
    // Every exception in the table reaches the handler once, and the event follows only where the
    // handler did not take it.
    const TCase cases[] = {
        {"returns normally", [] {}, false, 0, 0},
        {"handled by the worker", [] { throw VMECancel(); }, true, 1, 0},
        {"not handled", [] { throw VMEThreadTestFailure(u"bad"_s); }, false, 1, 1},
        {"library exception not handled", [] { throw std::runtime_error("lib"); }, false, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fixture is shared by the cases, so the events of the previous one must go. The
        // counters start afresh with a new worker.
        Events.clear();
        TTestWorker worker;
        worker.Work = c.Work;
        worker.HandleIt = c.HandleIt;
        RunToEnd(worker);
        EXPECT_EQ(worker.HandlerCalls, c.HandlerCalls);
        EXPECT_EQ(static_cast<int>(Events.size()), c.Events);
        EXPECT_FALSE(worker.FatalException());
    }
}

TEST_F(VMThreadBase, UnhandledExceptionReachesMainThreadWithWorkersIdAndStack)
{
    TTestWorker worker;
    worker.Work = [] { throw VMEThreadTestFailure(u"壊れた\nline 2"_s); };
    RunToEnd(worker);

    ASSERT_EQ(Events.size(), 1u);
    const TVMThreadException& e = Events.front();
    EXPECT_TRUE(EventOnMainThread);
    EXPECT_EQ(e.ThreadID, worker.WorkerID.load());
    EXPECT_NE(e.ThreadID, VMMainThreadID());
    EXPECT_EQ(e.ClassName, u"VMEThreadTestFailure"_s);
    EXPECT_EQ(e.Message, u"壊れた\nline 2"_s);
    EXPECT_TRUE(e.Exception);
    // The stack where the exception was made, inside the worker's work.
    ASSERT_FALSE(e.Stack.Lines.isEmpty());
    const QString stack = e.Stack.Lines.join(u'\n');
    ASSERT_GT(e.Stack.Lines.size(), kVMExtraCaptureFrames);
    // The first kVMExtraCaptureFrames lines are skipped; the frame after them is where the
    // exception object was made.
    EXPECT_TRUE(e.Stack.Lines[kVMExtraCaptureFrames].startsWith(u"Exception::Exception("_s)) << stack.toStdString();
    const qsizetype raisedIn = e.Stack.Lines.indexOf(QRegularExpression(u".*TestBody\\(\\)::\\{lambda\\(\\)#\\d+\\}.*"_s));
    const qsizetype run = e.Stack.Lines.indexOf(QRegularExpression(u"TVMThread::run\\(\\).*"_s));
    // indexOf gives -1 for a frame that is not there, so this also catches a missing one. Inner
    // frames come first, so run() must have the higher index.
    EXPECT_GT(raisedIn, 0) << stack.toStdString();
    EXPECT_GT(run, raisedIn) << stack.toStdString();
    EXPECT_TRUE(e.Stack.Generated.isValid());

    // A library exception is named by its demangled type and its what().
    Events.clear();
    TTestWorker other;
    other.Work = [] { throw std::out_of_range("index 7"); };
    RunToEnd(other);
    ASSERT_EQ(Events.size(), 1u);
    // The class name comes without its namespace: std::out_of_range is reported as out_of_range.
    EXPECT_EQ(Events.front().ClassName, u"out_of_range"_s);
    EXPECT_EQ(Events.front().Message, u"index 7"_s);
    // It carries no stack of its own: the worker's, down to where the base caught it.
    ASSERT_GT(Events.front().Stack.Lines.size(), kVMExtraCaptureFrames);
    EXPECT_TRUE(Events.front().Stack.Lines[kVMExtraCaptureFrames].startsWith(u"TVMThread::run()"_s));
}

TEST_F(VMThreadBase, FailingHandlerLeavesTheExceptionUnhandled)
{
    TTestWorker worker;
    worker.Work = [] { throw VMEThreadTestFailure(u"first"_s); };
    worker.HandleIt = true;
    worker.ThrowInHandler = true;
    RunToEnd(worker);
    ASSERT_EQ(Events.size(), 1u);
    // The event gets the exception from the work, not the "handler failed" one thrown later.
    EXPECT_EQ(Events.front().Message, u"first"_s);
}

TEST_F(VMThreadBase, WithoutEventTheWorkerEndsWithoutTrace)
{
    VMSetThreadExceptionEvent({});
    TTestWorker worker;
    worker.Work = [] { throw VMEThreadTestFailure(u"lost"_s); };
    RunToEnd(worker);
    // The handler is still asked; only the report to the event falls away.
    EXPECT_EQ(worker.HandlerCalls, 1);
    EXPECT_TRUE(Events.empty());
}

TEST_F(VMThreadBase, NonExceptionObjectEndsTheThreadAsFatal)
{
    TTestWorker worker;
    // An int has no what() and cannot be passed to OnHandleException, so neither handler nor event
    // sees it.
    worker.Work = [] { throw 42; };
    RunToEnd(worker);
    EXPECT_EQ(worker.HandlerCalls, 0);
    EXPECT_TRUE(Events.empty());
    ASSERT_TRUE(worker.FatalException());
    EXPECT_THROW(std::rethrow_exception(worker.FatalException()), int);
}

TEST_F(VMThreadBase, WorkerWaitsForTheMainThreadToTakeTheException)
{
    TTestWorker worker;
    worker.Work = [] { throw VMEThreadTestFailure(u"wait"_s); };
    worker.start();
    // The main thread does not serve yet: the worker stays at the hand-over.
    EXPECT_FALSE(worker.wait(200));
    // The worker has not ended after 200 ms, yet nothing was delivered: the event runs only when
    // the main thread processes its queue.
    EXPECT_TRUE(Events.empty());
    ASSERT_TRUE(VMPumpUntil([&] { return worker.isFinished(); }));
    EXPECT_EQ(Events.size(), 1u);
}

TEST_F(VMThreadBase, DeletingAWorkerStuckAtTheHandOverDoesNotHang)
{
    auto worker = std::make_unique<TTestWorker>();
    worker->Work = [] { throw VMEThreadTestFailure(u"late"_s); };
    worker->start();
    // Gives the worker time to throw and reach the hand-over before it is deleted. The queued call
    // runs after the object is gone, so it must not depend on it.
    EXPECT_FALSE(worker->wait(100));
    worker.reset();  // must return although the main thread served nothing
    // The call stays queued and still reaches the event afterwards.
    EXPECT_TRUE(VMPumpUntil([&] { return Events.size() == 1; }));
}

TEST_F(VMThreadBase, RegistryListsRunningWorkers)
{
    // Both flags are declared before the worker, so they still exist while its destructor waits
    // for the lambda that uses them.
    std::atomic<bool> release{false};
    std::atomic<bool> running{false};
    TTestWorker worker;
    worker.Work = [&] {
        running = true;
        while (!release) QThread::msleep(1);
    };
    worker.start();
    // Once running is set, the worker's ID is stored too, and the search below can compare against
    // it.
    ASSERT_TRUE(VMPumpUntil([&] { return running.load(); }));

    const auto threads = VMRegisteredThreads();
    const auto found = std::find_if(threads.begin(), threads.end(),
                                    [&](const TVMThreadInfo& AInfo) { return AInfo.ThreadID == worker.WorkerID; });
    ASSERT_NE(found, threads.end());
    EXPECT_EQ(found->Info, u"TTestWorker"_s);
    EXPECT_EQ(found->Name, QString());

    release = true;
    ASSERT_TRUE(VMPumpUntil([&] { return worker.isFinished(); }));
    // The entry must be gone when the thread has finished, or the list would name threads that no
    // longer exist.
    for (const TVMThreadInfo& info : VMRegisteredThreads()) EXPECT_NE(info.ThreadID, worker.WorkerID.load());
}

TEST_F(VMThreadBase, FreeOnTerminateDeletesTheObject)
{
    auto* worker = new TTestWorker;
    // After start() the object may vanish at any time, so the raw pointer is not used again.
    // QPointer turns null when the object is destroyed.
    QPointer<TTestWorker> guard(worker);
    worker->SetFreeOnTerminate(true);
    worker->start();
    EXPECT_TRUE(VMPumpUntil([&] { return guard.isNull(); }));
}

}  // namespace
