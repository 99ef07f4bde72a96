/*
 * Checks that worker threads stop in step with the main thread. A pigeon holds a status, which
 * moves from continue towards kill, and a list of registered threads. A worker polls it through
 * CanContinue, leaves its loop once the status is outside its allowed set, and unregisters at its
 * end. WaitComplete serves main-thread events until the list is empty, so the tests set a stopping
 * status first and then wait. QeSynchronize is tested apart: it runs a call on the main thread
 * while a worker waits for the answer or gives up.
 */
#include "QeClass.h"

#include "VMTestUtil.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Without Q_OBJECT the meta-object would name both classes "QObject", so the names expected below
// have to come from the C++ dynamic type.
class TFirstPoint : public QObject
{
};
class TSecondPoint : public QObject
{
};

TEST(QePigeonTest, RoutePointsAreUniqueOrderedAndNamedByClass)
{
    TqePigeon pigeon;
    TFirstPoint first;
    TSecondPoint second;

    pigeon.AddRoutePoint(nullptr);
    EXPECT_TRUE(pigeon.RoutePointIsEmpty());

    // The second point goes in first, so the expected list shows insertion order rather than
    // sorted names. Adding it again neither duplicates it nor moves it to the end.
    pigeon.AddRoutePoint(&second);
    pigeon.AddRoutePoint(&first);
    pigeon.AddRoutePoint(&second);
    EXPECT_EQ(pigeon.GetRoutePointNames(), (QStringList{u"TSecondPoint"_s, u"TFirstPoint"_s}));

    pigeon.RemoveRoutePoint(nullptr);
    // Removing a point that has already left is harmless, as is removing null; the other point
    // stays registered.
    pigeon.RemoveRoutePoint(&second);
    pigeon.RemoveRoutePoint(&second);
    EXPECT_EQ(pigeon.GetRoutePointNames(), QStringList{u"TFirstPoint"_s});
    pigeon.RemoveRoutePoint(&first);
    EXPECT_TRUE(pigeon.RoutePointIsEmpty());
}

TEST(QePigeonTest, StatusOnlyMovesForward)
{
    using S = TqePigeonStatus;
    struct TCase
    {
        S From;
        S To;
        S Expected;
    };
    const TCase cases[] = {
        {S::sContinue, S::sUserCancel, S::sUserCancel}, {S::sContinue, S::sKill, S::sKill},
        {S::sUserCancel, S::sKill, S::sKill},           {S::sUserCancel, S::sContinue, S::sUserCancel},
        {S::sKill, S::sUserCancel, S::sKill},           {S::sKill, S::sContinue, S::sKill},
    };
    for (const TCase& c : cases) {
        // A fresh pigeon per row is needed because a status cannot be taken back. For sKill to
        // sUserCancel, the first call moves sContinue to sKill and the second is ignored, so sKill
        // remains.
        TqePigeon pigeon;
        EXPECT_EQ(pigeon.Status(), S::sContinue);
        pigeon.SetStatus(c.From);
        pigeon.SetStatus(c.To);
        EXPECT_EQ(pigeon.Status(), c.Expected) << int(c.From) << " -> " << int(c.To);
    }
}

TEST(QePigeonTest, WaitCompleteWithoutRoutePointsReturnsAtOnce)
{
    TqePigeon pigeon;
    // Returning at once: not even one round of events is served.
    bool served = false;
    QMetaObject::invokeMethod(qApp, [&] { served = true; }, Qt::QueuedConnection);
    pigeon.WaitComplete();
    EXPECT_FALSE(served);
    // Serving the queue here proves the call was really pending, and runs it while the local it
    // captures by reference still exists.
    QCoreApplication::processEvents();
    EXPECT_TRUE(served);
}

TEST(QePigeonTest, WaitCompleteServesQueuedCallsWhileWaiting)
{
    TqePigeon pigeon;
    TFirstPoint point;
    pigeon.AddRoutePoint(&point);
    // The point leaves through a queued call: only pumping lets the wait end.
    QMetaObject::invokeMethod(qApp, [&] { pigeon.RemoveRoutePoint(&point); }, Qt::QueuedConnection);
    pigeon.WaitComplete();
    EXPECT_TRUE(pigeon.RoutePointIsEmpty());
}

// A worker that polls its pigeon until told to stop and records what it saw.
class TPollingThread : public TqeThread
{
public:
    using TqeThread::TqeThread;
    // The thread has to end here, not in the base destructor: by then the counters below and the
    // DoExecute override would already be gone while the worker still used them.
    ~TPollingThread() override { StopAndWait(); }

    std::atomic<int> Polls{0};
    std::atomic<bool> Stopped{false};

protected:
    void DoExecute() override
    {
        while (CanContinue()) {
            ++Polls;
            QThread::msleep(1);
        }
        // Set only after the loop is left, so a test can tell an ended worker from one still
        // polling.
        Stopped = true;
    }
};

// A worker with no work of its own.
class TIdleThread : public TqeThread
{
public:
    using TqeThread::TqeThread;
};

TEST(QeThreadTest, RegistersAtCreationAndUnregistersAtItsEnd)
{
    TqePigeon pigeon;
    auto thread = std::make_unique<TIdleThread>(nullptr, &pigeon);
    // TIdleThread adds no constructor code, so the base constructor registers it while the object
    // is still only a TqeThread. The derived name shows that names are read when asked for, not
    // stored at registration.
    EXPECT_EQ(pigeon.GetRoutePointNames(), QStringList{u"TIdleThread"_s});
    thread->start();
    ASSERT_TRUE(thread->wait(30000));
    EXPECT_TRUE(pigeon.RoutePointIsEmpty());
}

TEST(QeThreadTest, ThreadThatNeverRanUnregistersWhenFreed)
{
    TqePigeon pigeon;
    auto thread = std::make_unique<TIdleThread>(nullptr, &pigeon);
    EXPECT_FALSE(pigeon.RoutePointIsEmpty());
    thread.reset();
    EXPECT_TRUE(pigeon.RoutePointIsEmpty());
}

TEST(QeThreadTest, OwnEndEventRunsOnMainThreadBeforeUnregistering)
{
    TqePigeon pigeon;
    TPollingThread thread(nullptr, &pigeon);
    bool onMainThread = false;
    bool stillRegistered = false;
    TqePigeonStatus seen = TqePigeonStatus::sContinue;
    TqeThread* sender = nullptr;
    // Installed before start so that the worker cannot end without it. The plain locals need no
    // atomics because the handler runs on the main thread, inside WaitComplete.
    thread.SetOnTerminate([&](TqeThread* AThread) {
        onMainThread = QThread::currentThread() == qApp->thread();
        stillRegistered = !pigeon.RoutePointIsEmpty();
        seen = AThread->PigeonStatus();
        sender = AThread;
    });
    thread.start();
    // Waits until the worker is inside its loop, so the cancel ends a thread that is really
    // polling.
    ASSERT_TRUE(VMPumpUntil([&] { return thread.Polls > 0; }));
    pigeon.SetStatus(TqePigeonStatus::sUserCancel);
    pigeon.WaitComplete();

    EXPECT_TRUE(thread.Stopped);
    EXPECT_EQ(sender, &thread);
    EXPECT_TRUE(onMainThread);
    EXPECT_TRUE(stillRegistered);
    EXPECT_EQ(seen, TqePigeonStatus::sUserCancel);
    EXPECT_TRUE(pigeon.RoutePointIsEmpty());
}

TEST(QeThreadTest, CanContinueFollowsStatusAllowedSetAndOwnFlags)
{
    using S = TqePigeonStatus;
    struct TCase
    {
        TqePigeonStatusSet Allowed;
        S Status;
        bool Expected;
    };
    const TqePigeonStatusSet normal{S::sContinue};
    const TqePigeonStatusSet watcher{S::sContinue, S::sUserCancel};
    const TCase cases[] = {
        {normal, S::sContinue, true},   {normal, S::sUserCancel, false},  {normal, S::sKill, false},
        {watcher, S::sContinue, true},  {watcher, S::sUserCancel, true},  {watcher, S::sKill, false},
    };
    for (const TCase& c : cases) {
        TqePigeon pigeon;
        TIdleThread thread(nullptr, &pigeon);
        EXPECT_EQ(thread.AllowingContinuePigeonStatus(), normal);
        thread.SetAllowingContinuePigeonStatus(c.Allowed);
        pigeon.SetStatus(c.Status);
        EXPECT_EQ(thread.CanContinue(), c.Expected) << int(c.Status);
        EXPECT_EQ(thread.PigeonStatus(), c.Status);
        // Stopping and being killed are separate answers: under the normal set a user's cancel
        // makes CanContinue false while IsKilled stays false.
        EXPECT_EQ(thread.IsKilled(), c.Status == S::sKill);

        // The thread's own flag overrides both the allowed set and a pigeon still at sContinue.
        thread.SetForceKill(true);
        EXPECT_FALSE(thread.CanContinue());
        EXPECT_TRUE(thread.IsKilled());
    }
}

TEST(QeThreadTest, ThreadWithoutPigeonRunsUntilTerminated)
{
    TIdleThread thread(nullptr, nullptr);
    EXPECT_TRUE(thread.CanContinue());
    EXPECT_FALSE(thread.IsKilled());
    thread.Terminate();
    EXPECT_FALSE(thread.CanContinue());
}

TEST(QeThreadTest, CancelFromThreadOnlyCancelsARunningPigeon)
{
    TqePigeon running;
    // Declared after its pigeon so that it is destroyed first and can still unregister from it.
    TIdleThread first(nullptr, &running);
    first.CancelFromThread();
    EXPECT_EQ(running.Status(), TqePigeonStatus::sUserCancel);

    TqePigeon killed;
    killed.SetStatus(TqePigeonStatus::sKill);
    TIdleThread second(nullptr, &killed);
    second.CancelFromThread();
    EXPECT_EQ(killed.Status(), TqePigeonStatus::sKill);
}

TEST(QeThreadTest, WorkerPollsThroughTheMainThreadAndStopsOnKill)
{
    TqePigeon pigeon;
    TPollingThread thread(nullptr, &pigeon);
    thread.SetAllowingContinuePigeonStatus({TqePigeonStatus::sContinue, TqePigeonStatus::sUserCancel});
    thread.start();
    ASSERT_TRUE(VMPumpUntil([&] { return thread.Polls > 0; }));

    // A user's cancel does not stop a thread that allows it.
    pigeon.SetStatus(TqePigeonStatus::sUserCancel);
    // Asking for more than five further polls rules out one already under way at the cancel: from
    // 12, the count must reach 18.
    const int polls = thread.Polls;
    ASSERT_TRUE(VMPumpUntil([&] { return thread.Polls > polls + 5; }));
    EXPECT_FALSE(thread.Stopped);

    pigeon.SetStatus(TqePigeonStatus::sKill);
    pigeon.WaitComplete();
    EXPECT_TRUE(thread.Stopped);
    EXPECT_TRUE(thread.IsKilled());
}

TEST(QeThreadTest, FreeingARunningWorkerDoesNotDeadlockOnItsPoll)
{
    // The main thread waits in the destructor without serving events; the worker's
    // pending poll must give up rather than wait for it.
    TqePigeon pigeon;
    auto thread = std::make_unique<TPollingThread>(nullptr, &pigeon);
    thread->start();
    ASSERT_TRUE(VMPumpUntil([&] { return thread->Polls > 0; }));
    thread.reset();  // a deadlock hangs here
    EXPECT_TRUE(pigeon.RoutePointIsEmpty());
    // A poll given up must not run later against the freed thread.
    QCoreApplication::processEvents();
}

TEST(QeSynchronizeTest, RunsOnMainThreadAndCarriesExceptionsBack)
{
    std::atomic<bool> onMain{false};
    std::atomic<bool> rethrown{false};
    std::atomic<bool> finished{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QeSynchronize([&] { onMain = QeIsMainThread(); });
        try {
            QeSynchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            rethrown = true;
        }
        finished = true;
    }));
    worker->start();
    ASSERT_TRUE(VMPumpUntil([&] { return finished.load(); }));
    // The flag is set shortly before the thread function returns, and destroying a QThread that
    // still runs is fatal, so the thread is joined first.
    worker->wait();
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(rethrown);
}

TEST(QeSynchronizeTest, AbandonedCallNeverRuns)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> answered{true};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // The second callable tells the waiting worker to give up, which makes the call return
        // false. Both flags start at the opposite of the expected result or at a value that a late
        // run would change.
        answered = QeSynchronize([&] { ran = true; }, [] { return true; });
    }));
    worker->start();
    worker->wait();  // the main thread serves nothing meanwhile
    // Gives a call left in the queue its chance to run; it must have been withdrawn, not just
    // delayed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(ran);
}

}  // namespace
