/*
 * Plain functions and a bound method are run on a TVMSimpleThread, to check its result, its cancel
 * flag and its handling of exceptions. The routine gets the pointer given at construction and a
 * reference to the cancel flag, and its return value becomes Result(). A TJob carries what the
 * routine saw back to the test. While waiting for the end, the test thread keeps processing
 * events, so calls queued to it can arrive.
 */
#include "VMClassThread.h"
#include "VMException.h"
#include "VMLogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

struct TJob
{
    // Runs and Started are atomic because the test looks at them while the routine works.
    // SawCancelAtStart can be plain: it is written before Started is set, and read after Started
    // was seen or the thread has ended.
    std::atomic<int> Runs{0};
    std::atomic<bool> Started{false};
    bool SawCancelAtStart = false;
};

bool countOnce(void* APointer, std::atomic<bool>&)
{
    ++static_cast<TJob*>(APointer)->Runs;
    return true;
}

// Works until asked to stop; answers false when it was stopped.
bool workUntilCancelled(void* APointer, std::atomic<bool>& ACancel)
{
    auto* job = static_cast<TJob*>(APointer);
    job->SawCancelAtStart = ACancel;
    job->Started = true;
    ++job->Runs;
    QElapsedTimer timer;
    timer.start();
    while (!ACancel) {
        // A limit of one minute. A cancel that never arrives then gives true, and the test fails
        // instead of hanging.
        if (timer.elapsed() > 60000) return true;
        QThread::msleep(1);
    }
    return false;
}

bool failWithException(void*, std::atomic<bool>&)
{
    throw EVMException(u"routine failed"_s);
}

class TOwner
{
public:
    int Calls = 0;
    bool Run(void* APointer, std::atomic<bool>&)
    {
        ++Calls;
        // True only if the pointer arrived unchanged, so Result() checks the argument as well as
        // the bound object.
        return APointer == this;
    }
};

bool waitForEnd(QThread& AThread)
{
    QElapsedTimer timer;
    timer.start();
    // Waits in steps of 10 ms with events in between. One long wait would block a thread that
    // needs this one to take a queued call.
    while (!AThread.wait(10)) {
        if (timer.elapsed() > 60000) return false;
        QCoreApplication::processEvents();
    }
    return true;
}

TEST(TVMSimpleThread, RunsItsFunctionOnceAndKeepsTheResult)
{
    TJob job;
    TVMSimpleThread thread(countOnce, &job);
    EXPECT_FALSE(thread.Result());
    EXPECT_FALSE(thread.isRunning());  // created not running
    thread.start();
    ASSERT_TRUE(waitForEnd(thread));
    EXPECT_EQ(job.Runs, 1);
    EXPECT_TRUE(thread.Result());
    EXPECT_TRUE(thread.Result());  // stays readable while the object lives
}

TEST(TVMSimpleThread, RunsAMethodOfAnObject)
{
    TOwner owner;
    TVMSimpleThread thread(TVMSimpleThreadMethodOfObject(std::bind_front(&TOwner::Run, &owner)), &owner);
    thread.start();
    ASSERT_TRUE(waitForEnd(thread));
    EXPECT_EQ(owner.Calls, 1);
    EXPECT_TRUE(thread.Result());
}

TEST(TVMSimpleThread, CancelStopsTheRoutine)
{
    TJob job;
    TVMSimpleThread thread(workUntilCancelled, &job);
    thread.start();
    QElapsedTimer timer;
    timer.start();
    while (!job.Started && timer.elapsed() < 60000) QThread::msleep(1);
    // Cancelling before the routine has begun would test the other case, the one below.
    ASSERT_TRUE(job.Started);
    EXPECT_FALSE(job.SawCancelAtStart);
    thread.SetCancel(true);
    ASSERT_TRUE(waitForEnd(thread));
    EXPECT_FALSE(thread.Result());
    EXPECT_TRUE(thread.Cancel());
}

TEST(TVMSimpleThread, CancelAskedBeforeTheRoutineStartsIsKept)
{
    TJob job;
    TVMSimpleThread thread(workUntilCancelled, &job);
    // start() must not reset the flag. The routine finds it set at once, skips its loop and
    // answers false.
    thread.SetCancel(true);
    thread.start();
    ASSERT_TRUE(waitForEnd(thread));
    EXPECT_TRUE(job.SawCancelAtStart);
    EXPECT_FALSE(thread.Result());
}

TEST(TVMSimpleThread, ExceptionLeavesResultFalseAndReachesTheEvent)
{
    VMLogCapture log;
    int events = 0;
    QString message;
    VMSetThreadExceptionEvent([&](const TVMThreadException& AException) {
        ++events;
        message = AException.Message;
    });
    TVMSimpleThread thread(failWithException, nullptr);
    thread.start();
    ASSERT_TRUE(waitForEnd(thread));
    // The handler refers to local variables of this test, so it has to be removed before they go.
    VMSetThreadExceptionEvent({});
    EXPECT_FALSE(thread.Result());
    EXPECT_EQ(events, 1);
    EXPECT_EQ(message, u"routine failed"_s);
}

TEST(TVMSimpleThread, DeletingARunningThreadWaitsForTheRoutine)
{
    TJob job;
    auto thread = std::make_unique<TVMSimpleThread>(workUntilCancelled, &job);
    thread->start();
    QElapsedTimer timer;
    timer.start();
    while (!job.Started && timer.elapsed() < 60000) QThread::msleep(1);
    // Without this the destructor would wait until the routine's own limit of a minute. The
    // routine must have ended when reset() returns, because it uses job on this stack.
    thread->SetCancel(true);
    thread.reset();
    EXPECT_EQ(job.Runs, 1);
}

}  // namespace
