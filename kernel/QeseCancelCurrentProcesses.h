#pragma once
// "SEC_CANCEL_CURRENT_PROCESSES": stop all running work. A canceller thread of its own,
// registered with no pigeon (so nothing stops it and its answer is never dropped), sets
// the current pigeon to sUserCancel, waits until its threads have ended, retires it and
// answers. A cancel that finds one under way only waits.

#include "QeSocketEventThread.h"

#include <QString>

class TqecrKernel;

class TqeCanceler : public TqeSocketEventThread
{
public:
    using TqeSocketEventThread::TqeSocketEventThread;

protected:
    void DoExecute() override;
};

void StartCanceler(TqecrKernel* ACore, const QString& AID);

// Cancellers that have not ended yet. Having no pigeon, they are not waited for by the
// pigeons: at exit, once the current pigeon is killed and its threads have ended, the
// owner calls WaitForCancelers (it serves the main thread's queued calls meanwhile)
// before the API and the kernel go.
int RunningCancelers();
void WaitForCancelers();
