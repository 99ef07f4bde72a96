#pragma once
// The latest-location watcher: a worker that checks about once an interval whether the
// latest location is still there (its folder, or its portable device in the device list)
// and, when it is gone, reports it once on the main thread and ends. A user cancel does not
// stop it; a kill of its pigeon does.

#include "QeClass.h"

#include <QMutex>

#include <functional>
#include <memory>

class QObject;
class TqeRecognize;
class TqeRecognizeLocation;

class TqeLatestLocationWatcher : public TqeThread
{
public:
    using TNotExistsEvent = std::function<void(QObject* ASender)>;

    TqeLatestLocationWatcher(TqecrKernel* ACore, TqePigeon* APigeon);
    ~TqeLatestLocationWatcher() override;

    qint32 Interval = 1000;
    TqeRecognize* Recognize = nullptr;  // not owned
    // The watched copy.
    TqeRecognizeLocation& Location() { return *FLocation; }
    // Any thread; a cleared event is never called afterwards.
    void SetOnNotExists(TNotExistsEvent AEvent);
    // On the main thread: the event (when set), then Terminate.
    void DoNotExists();

protected:
    void DoExecute() override;

private:
    bool LocationExists();
    // Sleeps AInterval in small steps, leaving early when the thread may not go on.
    void Pause();

    std::unique_ptr<TqeRecognizeLocation> FLocation;
    QMutex FEventLock;
    TNotExistsEvent FOnNotExists;
};
