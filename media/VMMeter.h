#pragma once
// Transfer meter: samples once a second how many bytes a transfer has moved, keeps the
// amounts of the last 30 samples and estimates the time left.

#include <QtGlobal>

#include <functional>
#include <memory>

// The meter's estimate.
struct TmeInfo
{
    qint64 EstimateMSec = 0;   // milliseconds left
    qint64 ElapsedMSec = 0;    // milliseconds since the meter started
    qint64 AverageBytes = 0;   // bytes per second over the kept samples
    bool Poor = false;         // too few samples for an estimate
};

class TVMMeter;
class TVMMeterThread;

// The owner's answer to "how far are you": ATransferred starts at 0.
using TmaRequestTransferredEvent = std::function<void(TVMMeter* ASender, qint64& ATransferred)>;

// What a meter uses of the system: the tick counter (milliseconds, wrapping at 2^32) and
// the sampling thread's pause, which returns early (true) when the meter is going away.
struct TVMMeterClock
{
    std::function<quint32()> TickCount;                               // empty: VMTickCount32
    std::function<bool(int AMSec, const std::function<bool()>& AStop)> Sleep;  // empty: a real wait
    bool StartThread = true;                                          // false: DoTimer only by hand
};

class TVMMeter
{
public:
    TVMMeter(qint64 AStartBytes, qint64 ATotalBytes, TmaRequestTransferredEvent AOnRequestTransferred,
             TVMMeterClock AClock = {});
    // Stops the sampling thread and waits for it.
    virtual ~TVMMeter();
    TVMMeter(const TVMMeter&) = delete;
    TVMMeter& operator=(const TVMMeter&) = delete;

    // Computed on each read; safe on any thread.
    TmeInfo Info() const;
    // One sample; the sampling thread runs it on the main thread once a second.
    void DoTimer();

    static constexpr int MaxSamples = 30;
    static constexpr int MinSamples = 5;

private:
    friend class TVMMeterThread;
    struct TState;
    std::shared_ptr<TState> FState;
    std::unique_ptr<TVMMeterThread> FTimerThread;
};
