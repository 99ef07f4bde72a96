#pragma once
// The pigeon (the cancellation token of the kernel's running work), the base of the
// kernel's worker threads, and the synchronised call of a worker on the main thread.

#include "VMThread.h"

#include <QMutex>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <initializer_list>

class QObject;
class TqecrKernel;

// Runs AProc on the main thread and waits until it has run: directly when called on
// the main thread (or with no application object), else as a queued call. An exception
// of AProc is raised again in the caller. While waiting, AAbandon is asked every few
// milliseconds; when it answers true the call is given up (it will not run later) and
// false is returned. False also when the call was dropped unrun (application gone).
bool QeSynchronize(const std::function<void()>& AProc, const std::function<bool()>& AAbandon = {});

// True on the application's main thread (or when there is no application object).
bool QeIsMainThread();

enum class TqePigeonStatus : quint8 { sContinue = 0, sUserCancel = 1, sKill = 2 };

// A set of pigeon statuses.
class TqePigeonStatusSet
{
public:
    constexpr TqePigeonStatusSet() = default;
    constexpr TqePigeonStatusSet(std::initializer_list<TqePigeonStatus> AValues)
    {
        for (const TqePigeonStatus value : AValues) FBits |= Bit(value);
    }
    constexpr bool Contains(TqePigeonStatus AValue) const { return (FBits & Bit(AValue)) != 0; }
    constexpr void Include(TqePigeonStatus AValue) { FBits |= Bit(AValue); }
    constexpr void Exclude(TqePigeonStatus AValue) { FBits &= static_cast<quint8>(~Bit(AValue)); }
    constexpr bool operator==(const TqePigeonStatusSet&) const = default;

private:
    static constexpr quint8 Bit(TqePigeonStatus AValue) { return static_cast<quint8>(1u << static_cast<quint8>(AValue)); }
    quint8 FBits = 0;
};

// The cancellation token. Threads register with it (route points, not owned) and poll
// its status; whoever stops the work raises the status and waits until no thread is
// registered. The status never moves back: sContinue -> sUserCancel -> sKill.
class TqePigeon
{
public:
    TqePigeon();
    // Waits until no thread is registered (WaitComplete) first.
    ~TqePigeon();
    TqePigeon(const TqePigeon&) = delete;
    TqePigeon& operator=(const TqePigeon&) = delete;

    // Read and written without the lock, from any thread.
    TqePigeonStatus Status() const { return FStatus.load(); }
    // Raises the status; a lower value than the current one is ignored.
    void SetStatus(TqePigeonStatus AValue);

    // Null is ignored; a point is registered at most once, in registration order.
    void AddRoutePoint(QObject* APoint);
    void RemoveRoutePoint(QObject* APoint);
    // Class names of the registered objects, in order.
    QStringList GetRoutePointNames() const;
    bool RoutePointIsEmpty() const;
    // Loops until no thread is registered: each pass pumps the calling thread's pending
    // events (default count) and then sleeps 1 ms.
    void WaitComplete() const;
    // A registered point that goes on under a user cancel (a watcher): a user cancel does
    // not wait for it.
    void SetStaysOnUserCancel(QObject* APoint, bool AValue);
    // As WaitComplete, but only for the points that stop on a user cancel.
    void WaitUserCancelComplete() const;

private:
    mutable QMutex FLock;
    std::atomic<TqePigeonStatus> FStatus{TqePigeonStatus::sContinue};
    QList<QObject*> FRoutePoints;
    QList<QObject*> FStaysOnUserCancel;
};

// Base of the kernel's worker threads: registers with the pigeon current at its
// creation, polls it (CanContinue) and unregisters when it ends. Created not running;
// the creator starts it. Descendants put their work in DoExecute; a descendant that
// overrides DoTerminate, or whose members its work uses, calls StopAndWait() in its
// own destructor.
class TqeThread : public TVMThread
{
public:
    using TqeThreadEvent = std::function<void(TqeThread*)>;

    // Registers with APigeon (when given) on the main thread before returning.
    TqeThread(TqecrKernel* ACore, TqePigeon* APigeon);
    // Stops and waits for a running thread, then unregisters from the pigeon unless its
    // end step did already.
    ~TqeThread() override;

    TqecrKernel* Core() const { return FCore; }
    TqePigeon* Pigeon() const { return FPigeon; }
    // The pigeon's status as last seen by the thread.
    TqePigeonStatus PigeonStatus() const { return FPigeonStatus.load(); }

    // Statuses under which the thread goes on; [sContinue] at creation.
    TqePigeonStatusSet AllowingContinuePigeonStatus() const { return FAllowingContinuePigeonStatus.load(); }
    // Tells the pigeon whether the thread goes on under a user cancel.
    void SetAllowingContinuePigeonStatus(TqePigeonStatusSet AValue);

    // Stops the thread at its next poll.
    bool ForceKill() const { return FForceKill.load(); }
    void SetForceKill(bool AValue) { FForceKill = AValue; }

    // The thread's own end event: runs on the main thread after the work, before the
    // thread unregisters. Set it before the thread starts.
    void SetOnTerminate(TqeThreadEvent AEvent) { FOnTerminate = std::move(AEvent); }

    // Asks the thread to end (its next poll answers false).
    void Terminate()
    {
        FTerminated = true;
        requestInterruption();
    }
    bool Terminated() const { return FTerminated || isInterruptionRequested(); }

    // False when terminated or ForceKill; true without a pigeon; otherwise refreshes
    // PigeonStatus on the main thread and answers whether it is an allowed status.
    bool CanContinue();
    // ForceKill, or the status last seen is sKill.
    bool IsKilled() const;
    // On the main thread: unless the thread's pigeon is already retired, asks the
    // kernel for a new pigeon (the current one is retired). Nothing without a pigeon.
    void NewPigeonIfStillAlive();
    // On the main thread: a pigeon still at sContinue goes to sUserCancel.
    void CancelFromThread();

protected:
    void DoExecute() override {}
    // Runs on the worker when DoExecute has ended: with an own end event, that event
    // runs on the main thread and the thread then unregisters there; otherwise the
    // thread unregisters at once.
    virtual void DoTerminate();

private:
    void Unregister();

    TqecrKernel* FCore;
    TqePigeon* FPigeon;
    std::atomic<TqePigeonStatus> FPigeonStatus{TqePigeonStatus::sContinue};
    std::atomic<TqePigeonStatusSet> FAllowingContinuePigeonStatus{TqePigeonStatusSet{TqePigeonStatus::sContinue}};
    std::atomic<bool> FForceKill{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FRegistered{false};
    TqeThreadEvent FOnTerminate;
};
