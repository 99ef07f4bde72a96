#pragma once
// SEC_WAIT_FOR_LATEST_LOCATION_EJECTED: a worker stops the latest-location watcher and
// answers once the latest location has gone (its folder, or its portable device from the
// device list). A user cancel does not stop it; a kill of its pigeon ends it without a reply.
// A location with nothing to eject (share, Send Anywhere, unknown, or none) is answered at once.

#include "QeSocketEventThread.h"

#include <memory>

class TqeRecognize;
class TqeRecognizeLocation;

class TqeUnRecognizeWaiter : public TqeSocketEventThread
{
public:
    TqeUnRecognizeWaiter(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);
    ~TqeUnRecognizeWaiter() override;

protected:
    void DoExecute() override;
    // Logs the failure; no reply.
    void OnHandleException(const std::exception& AException, bool& AHandled) override;

private:
    // True while the watched location is still there; null locations never are.
    bool LocationExists();
    // Sleeps FInterval in short steps, leaving early when the worker may not go on.
    void Pause();

    TqeRecognize* FRecognize;                         // not owned
    qint32 FInterval = 1000;                          // between two checks, milliseconds
    std::unique_ptr<TqeRecognizeLocation> FLocation;  // copy of the latest location; none without one
};

void EjectWait(TqecrKernel* ACore, const QString& AID);
