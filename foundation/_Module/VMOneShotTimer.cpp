#include "VMOneShotTimer.h"

#include "VMLog.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The timer table of one thread: timer id -> the procedure still to run.
class TTimerHost : public QObject
{
public:
    void Start(TOnTimerProc AProc, int AElapse)
    {
        const int id = startTimer(std::max(AElapse, 0), Qt::PreciseTimer);
        if (id == 0) {
            VMLog(u"StartOneShotTimer"_s, u"the timer could not be created"_s, TVMLogType::ltExclamation);
            return;
        }
        FTable.insert(id, std::move(AProc));
    }

protected:
    void timerEvent(QTimerEvent* AEvent) override
    {
        const int id = AEvent->timerId();
        const auto found = FTable.find(id);
        if (found == FTable.end()) return;
        killTimer(id);
        // Out of the table before it runs: it may start a timer that gets this id again.
        const TOnTimerProc proc = std::move(found.value());
        FTable.erase(found);
        proc();
    }

private:
    QHash<int, TOnTimerProc> FTable;
};

TTimerHost& threadHost()
{
    thread_local std::unique_ptr<TTimerHost> host;
    if (!host) host = std::make_unique<TTimerHost>();
    return *host;
}

}  // namespace

void StartOneShotTimer(TOnTimerProc AProc, int AElapse)
{
    if (!QAbstractEventDispatcher::instance(QThread::currentThread())) {
        VMLog(u"StartOneShotTimer"_s, u"no event loop on this thread"_s, TVMLogType::ltExclamation);
        return;
    }
    threadHost().Start(std::move(AProc), AElapse);
}
