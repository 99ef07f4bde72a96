/*
 * Lets a worker thread run a procedure on the main thread and wait for it, and builds on that the
 * token and the thread base with which kernel work is cancelled. A thread enters itself in its
 * pigeon's list on creation, reads the status through the main thread at each poll, and leaves the
 * list when it ends or is destroyed. Code that stops work raises the status and then waits for the
 * list to empty. That wait pumps events, because the threads it waits for may themselves need the
 * main thread to run their queued calls.
 */
#include "QeClass.h"

#include "QeKernel.h"
#include "VERarSystem.h"
#include "VMLogger.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <memory>
#include <typeinfo>

namespace {

// The state one synchronised call shares between the waiting thread and the main
// thread. The main thread runs the procedure under Lock unless the caller gave up.
struct TSyncState
{
    QMutex Lock;
    bool Abandoned = false;
    bool Done = false;
    std::exception_ptr Error;
    QSemaphore Finished;
};

// Releases the waiter when the queued call is gone, run or dropped unrun.
struct TSyncRelease
{
    std::shared_ptr<TSyncState> State;
    ~TSyncRelease()
    {
        if (State) State->Finished.release();
    }
};

}  // namespace

bool QeIsMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool QeSynchronize(const std::function<void()>& AProc, const std::function<bool()>& AAbandon)
{
    if (QeIsMainThread()) {
        AProc();
        return true;
    }
    auto state = std::make_shared<TSyncState>();
    {
        auto release = std::make_shared<TSyncRelease>();
        // Once this block ends, only the queued call holds the release object, so its destruction,
        // run or not, wakes the waiter. A reference kept outside the block would leave the loop
        // below waiting forever.
        release->State = state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state, release, AProc] {
                // The lock is held while AProc runs, so a waiter that wants to give up must first
                // let a running procedure finish. What AProc captured by reference therefore stays
                // alive for as long as it is used.
                QMutexLocker lock(&state->Lock);
                if (state->Abandoned) return;
                try {
                    AProc();
                } catch (...) {
                    state->Error = std::current_exception();
                }
                state->Done = true;
            },
            Qt::QueuedConnection);
    }
    while (!state->Finished.tryAcquire(1, 5)) {
        if (AAbandon && AAbandon()) {
            QMutexLocker lock(&state->Lock);
            // The procedure finished before the lock was obtained, so its result or exception
            // counts and the call is not given up.
            if (state->Done) break;
            state->Abandoned = true;
            return false;
        }
    }
    QMutexLocker lock(&state->Lock);
    if (state->Error) std::rethrow_exception(state->Error);
    return state->Done;
}

// --- TqePigeon

TqePigeon::TqePigeon() = default;

TqePigeon::~TqePigeon()
{
    WaitComplete();
}

void TqePigeon::SetStatus(TqePigeonStatus AValue)
{
    // A failed exchange reloads current, so the loop ends either with AValue stored or with a
    // status at least as high; sUserCancel sent after sKill changes nothing.
    TqePigeonStatus current = FStatus.load();
    while (current < AValue && !FStatus.compare_exchange_weak(current, AValue)) {
    }
}

void TqePigeon::AddRoutePoint(QObject* APoint)
{
    if (!APoint) return;
    QMutexLocker lock(&FLock);
    if (!FRoutePoints.contains(APoint)) FRoutePoints.append(APoint);
}

void TqePigeon::RemoveRoutePoint(QObject* APoint)
{
    if (!APoint) return;
    QMutexLocker lock(&FLock);
    FRoutePoints.removeOne(APoint);
    FStaysOnUserCancel.removeOne(APoint);
}

void TqePigeon::SetStaysOnUserCancel(QObject* APoint, bool AValue)
{
    if (!APoint) return;
    QMutexLocker lock(&FLock);
    // Removing first keeps a point in the list at most once, and unregistered points are not
    // entered. WaitUserCancelComplete compares only the two sizes and depends on both.
    FStaysOnUserCancel.removeOne(APoint);
    if (AValue && FRoutePoints.contains(APoint)) FStaysOnUserCancel.append(APoint);
}

void TqePigeon::WaitUserCancelComplete() const
{
    const auto done = [this] {
        QMutexLocker lock(&FLock);
        return FRoutePoints.size() == FStaysOnUserCancel.size();
    };
    while (!done()) {
        VMProcessMessages();
        QThread::msleep(1);
    }
}

QStringList TqePigeon::GetRoutePointNames() const
{
    QMutexLocker lock(&FLock);
    QStringList result;
    result.reserve(FRoutePoints.size());
    for (const QObject* point : FRoutePoints) result.append(VMDemangledClassName(typeid(*point)));
    return result;
}

bool TqePigeon::RoutePointIsEmpty() const
{
    QMutexLocker lock(&FLock);
    return FRoutePoints.isEmpty();
}

void TqePigeon::WaitComplete() const
{
    while (!RoutePointIsEmpty()) {
        VMProcessMessages();
        QThread::msleep(1);
    }
}

void TqeThread::SetAllowingContinuePigeonStatus(TqePigeonStatusSet AValue)
{
    FAllowingContinuePigeonStatus = AValue;
    if (FPigeon) FPigeon->SetStaysOnUserCancel(this, AValue.Contains(TqePigeonStatus::sUserCancel));
}

// --- TqeThread

TqeThread::TqeThread(TqecrKernel* ACore, TqePigeon* APigeon) : FCore(ACore), FPigeon(APigeon)
{
    // The end step runs on the worker, right after the work.
    connect(this, &QThread::finished, this, [this] { DoTerminate(); }, Qt::DirectConnection);
    if (FPigeon) {
        FRegistered = true;
        QeSynchronize([this] { FPigeon->AddRoutePoint(this); });
    }
}

TqeThread::~TqeThread()
{
    // The thread must have stopped before it unregisters, since running work may still poll the
    // pigeon.
    StopAndWait();
    Unregister();
}

void TqeThread::Unregister()
{
    // Once unregistered the pigeon may be freed at any time: never touch it again.
    if (FRegistered.exchange(false)) FPigeon->RemoveRoutePoint(this);
}

void TqeThread::DoTerminate()
{
    if (!FOnTerminate) {
        Unregister();
        return;
    }
    // Given up when the owner is already waiting for the thread's end; the destructor
    // unregisters then.
    QeSynchronize(
        [this] {
            if (FPigeon) FPigeonStatus = FPigeon->Status();
            try {
                FOnTerminate(this);
            } catch (...) {
                // An event that throws must not leave the thread registered, or waits on the
                // pigeon would go on until the destructor ran; the exception itself goes back to
                // the worker.
                Unregister();
                throw;
            }
            Unregister();
        },
        [this] { return isInterruptionRequested(); });
}

bool TqeThread::CanContinue()
{
    if (Terminated() || FForceKill) return false;
    if (!FPigeon) return true;
    const bool refreshed =
        QeSynchronize([this] { FPigeonStatus = FPigeon->Status(); }, [this] { return isInterruptionRequested(); });
    // Given up or dropped unrun, the call brought no fresh status, and the thread is told to stop.
    if (!refreshed) return false;
    return AllowingContinuePigeonStatus().Contains(FPigeonStatus.load());
}

bool TqeThread::IsKilled() const
{
    return FForceKill || FPigeonStatus.load() == TqePigeonStatus::sKill;
}

void TqeThread::NewPigeonIfStillAlive()
{
    QeSynchronize([this] {
        if (!FPigeon || !FCore) return;
        if (FPigeon->Status() == TqePigeonStatus::sKill && FCore->IsDeadPigeon(FPigeon)) return;
        FCore->NewPigeon();
    });
}

void TqeThread::CancelFromThread()
{
    QeSynchronize([this] {
        if (FPigeon && FPigeon->Status() == TqePigeonStatus::sContinue) FPigeon->SetStatus(TqePigeonStatus::sUserCancel);
    });
}
