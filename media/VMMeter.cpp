/*
 * Measures the speed of a running transfer by asking its owner for the byte count and keeping the
 * differences between answers. A background thread pauses for a second, posts a sample to the main
 * thread and waits for it to finish, so samples do not pile up. The sample runs the owner's
 * callback outside the lock and stores the difference; reading the estimate averages the stored
 * values under that same lock. Thread, posted calls and meter share one reference-counted state,
 * and the destructor marks it dead, waits for a running sample and then joins the thread, in that
 * order.
 */
#include "VMMeter.h"

#include "VMLogger.h"
#include "VMThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>

using namespace Qt::StringLiterals;

// What the meter and its pending sample calls share: a sample posted to the main thread
// may run after the meter is gone and then finds the state dead.
struct TVMMeter::TState
{
    // Guards the state that changes after construction; TickCount is fixed before the thread
    // starts and is called without it. Where both locks are taken, SampleLock comes first.
    mutable std::mutex Lock;
    std::mutex SampleLock;  // held while a sample runs, so the meter outlives it
    std::condition_variable Wake;
    TVMMeter* Owner = nullptr;
    TmaRequestTransferredEvent OnRequestTransferred;
    std::function<quint32()> TickCount;
    quint32 StartTick = 0;
    qint64 CurrentTransferredBytes = 0;
    std::deque<qint64> SpeedHistory;
    qint64 TotalBytes = 0;
    bool Terminating = false;
    quint64 SamplesDone = 0;
};

class TVMMeterThread : public TVMThread
{
public:
    TVMMeterThread(std::shared_ptr<TVMMeter::TState> AState,
                   std::function<bool(int, const std::function<bool()>&)> ASleep)
        : FState(std::move(AState)), FSleep(std::move(ASleep))
    {
    }
    // Stops here and not in the base destructor, since DoExecute uses FState and FSleep, which are
    // gone by then.
    ~TVMMeterThread() override { StopAndWait(); }

protected:
    void DoExecute() override
    {
        // Takes Lock itself, so it must not be called while Lock is held; the wait in Pause
        // therefore reads Terminating directly.
        const auto stopping = [this] {
            std::lock_guard lock(FState->Lock);
            return FState->Terminating || isInterruptionRequested();
        };
        while (!stopping()) {
            if (Pause(1000, stopping) || stopping()) break;
            RunSample();
        }
    }

    void OnHandleException(const std::exception& AException, bool& AHandled) override
    {
        TVMThread::OnHandleException(AException, AHandled);
        AHandled = true;
        VMLog(u"TVMMeterThread.OnHandleException"_s, QString::fromLocal8Bit(AException.what()),
              TVMLogType::ltExclamation);
    }

private:
    bool Pause(int AMSec, const std::function<bool()>& AStop)
    {
        if (FSleep) return FSleep(AMSec, AStop);
        std::unique_lock lock(FState->Lock);
        return FState->Wake.wait_for(lock, std::chrono::milliseconds(AMSec),
                                     [this] { return FState->Terminating; });
    }

    // Runs the owner's sample on the main thread and waits for it, or for the meter's end.
    void RunSample()
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            Sample(FState);
            return;
        }
        quint64 target;
        {
            std::lock_guard lock(FState->Lock);
            // With 4 samples done the wait is for 5. Terminating also ends it, because a meter
            // destroyed on the main thread blocks the very event loop that would run the posted
            // call.
            target = FState->SamplesDone + 1;
        }
        std::weak_ptr<TVMMeter::TState> weak = FState;
        QMetaObject::invokeMethod(app, [weak] {
            if (auto state = weak.lock()) Sample(state);
        }, Qt::QueuedConnection);
        std::unique_lock lock(FState->Lock);
        FState->Wake.wait(lock, [&] { return FState->Terminating || FState->SamplesDone >= target; });
    }

public:
    static void Sample(const std::shared_ptr<TVMMeter::TState>& AState)
    {
        {
            std::lock_guard sampling(AState->SampleLock);
            TVMMeter* owner = nullptr;
            {
                std::lock_guard lock(AState->Lock);
                if (!AState->Terminating) owner = AState->Owner;
            }
            // Lock is free here because DoTimer takes it again and the owner's callback may call
            // Info, which does so too.
            if (owner) owner->DoTimer();
        }
        std::lock_guard lock(AState->Lock);
        // Counted even when the owner is gone, so that a waiting thread is released.
        ++AState->SamplesDone;
        AState->Wake.notify_all();
    }

private:
    std::shared_ptr<TVMMeter::TState> FState;
    std::function<bool(int, const std::function<bool()>&)> FSleep;
};

TVMMeter::TVMMeter(qint64 AStartBytes, qint64 ATotalBytes, TmaRequestTransferredEvent AOnRequestTransferred,
                   TVMMeterClock AClock)
    : FState(std::make_shared<TState>())
{
    FState->Owner = this;
    FState->OnRequestTransferred = std::move(AOnRequestTransferred);
    FState->TickCount = AClock.TickCount ? std::move(AClock.TickCount) : std::function<quint32()>(VMTickCount32);
    FState->StartTick = FState->TickCount();
    FState->CurrentTransferredBytes = AStartBytes;
    FState->TotalBytes = ATotalBytes;
    if (AClock.StartThread) {
        FTimerThread = std::make_unique<TVMMeterThread>(FState, std::move(AClock.Sleep));
        FTimerThread->start();
    }
}

TVMMeter::~TVMMeter()
{
    {
        std::lock_guard lock(FState->Lock);
        FState->Terminating = true;
        FState->Owner = nullptr;
        FState->Wake.notify_all();
    }
    { std::lock_guard sampling(FState->SampleLock); }
    FTimerThread.reset();
}

void TVMMeter::DoTimer()
{
    TmaRequestTransferredEvent request;
    {
        std::lock_guard lock(FState->Lock);
        request = FState->OnRequestTransferred;
    }
    if (!request) return;
    qint64 transferred = 0;
    try {
        request(this, transferred);
    } catch (const std::exception& e) {
        VMLog(u"TVMMeter.DoTimer"_s, QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
        return;
    }
    std::lock_guard lock(FState->Lock);
    // A count below the last one means a restart: after 5000, an answer of 1200 clears the history
    // and becomes the new base, so no negative speed is averaged.
    if (transferred < FState->CurrentTransferredBytes)
        FState->SpeedHistory.clear();
    else
        FState->SpeedHistory.push_back(transferred - FState->CurrentTransferredBytes);
    while (FState->SpeedHistory.size() > size_t(MaxSamples)) FState->SpeedHistory.pop_front();
    FState->CurrentTransferredBytes = transferred;
}

TmeInfo TVMMeter::Info() const
{
    const quint32 now = FState->TickCount();
    std::lock_guard lock(FState->Lock);
    TmeInfo info;
    // Unsigned subtraction survives the wrap of the counter: start 0xFFFFFF00 and now 0x00000100
    // give 512 ms.
    info.ElapsedMSec = qint64(quint32(now - FState->StartTick));
    const auto& history = FState->SpeedHistory;
    info.Poor = history.size() < size_t(MinSamples);
    if (info.Poor) return info;
    // Samples are about a second apart, so the mean difference stands for bytes per second.
    info.AverageBytes = std::accumulate(history.begin(), history.end(), qint64(0)) / qint64(history.size());
    // Nothing moved over the whole kept window: no estimate can be given.
    if (info.AverageBytes <= 0) {
        info.AverageBytes = 0;
        info.Poor = true;
        return info;
    }
    // With 10,000,000 bytes in total, 4,000,000 moved and 500,000 a second, 12,000 ms are left.
    info.EstimateMSec = qint64(double(FState->TotalBytes - FState->CurrentTransferredBytes)
                               / double(info.AverageBytes) * 1000.0);
    return info;
}
