#pragma once
// SEC_GET_SETTINGS: the UI's start-up settings and the shop's contact record. The order
// server's reachability is probed on a worker with a short connect time-out; the reply is
// built on the main thread once the probe has returned.

#include "QeSocketEventThread.h"

#include <QString>

#include <functional>

class TqecrKernel;

// The connect time-out of the reachability probe; 3000 ms unless set.
int QeSettingsProbeConnectTimeoutMs();
void QeSetSettingsProbeConnectTimeoutMs(int AValue);

class TqeGetSettings : public TqeSocketEventThread
{
public:
    using TqeSocketEventThread::TqeSocketEventThread;

protected:
    void DoExecute() override;
};

void GetSettings(TqecrKernel* ACore, const QString& AID);
