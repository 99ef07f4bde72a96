/*
 * Polls one location on a thread of its own and reports its disappearance. DoExecute alternates
 * LocationExists with Pause until CanContinue fails; a missing location goes through DoNotExists,
 * which fires the event and terminates the thread. FEventLock guards the event, which may be
 * replaced while the thread runs.
 */
#include "QeLatestLocationWatcher.h"

#include "QeRecognize.h"
#include "VERarFile.h"
#include "VMWPD.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;

TqeLatestLocationWatcher::TqeLatestLocationWatcher(TqecrKernel* ACore, TqePigeon* APigeon)
    : TqeThread(ACore, APigeon), FLocation(std::make_unique<TqeRecognizeLocation>())
{
    SetAllowingContinuePigeonStatus({TqePigeonStatus::sContinue, TqePigeonStatus::sUserCancel});
}

TqeLatestLocationWatcher::~TqeLatestLocationWatcher()
{
    // This belongs here, not in a base destructor: by then FLocation and the event, which
    // DoExecute uses, are already destroyed.
    StopAndWait();
}

void TqeLatestLocationWatcher::SetOnNotExists(TNotExistsEvent AEvent)
{
    QMutexLocker lock(&FEventLock);
    FOnNotExists = std::move(AEvent);
}

void TqeLatestLocationWatcher::DoNotExists()
{
    TNotExistsEvent event;
    {
        // Copied under the lock and called outside it, so a handler can call SetOnNotExists
        // without blocking on this QMutex.
        QMutexLocker lock(&FEventLock);
        event = FOnNotExists;
    }
    if (event) event(this);
    Terminate();
}

bool TqeLatestLocationWatcher::LocationExists()
{
    switch (FLocation->LocationType) {
    case TqeRecognizeLocationType::ltMedia:
    case TqeRecognizeLocationType::ltFolder: return VMDirectoryExists(FLocation->Original);
    case TqeRecognizeLocationType::ltPortableDevice: {
        TVMPortableDevices* wpd = Recognize ? Recognize->WPD() : nullptr;
        // Without a device list nothing can be disproved, so the location counts as present.
        if (!wpd) return true;
        QeSynchronize([wpd] { wpd->RefreshDevices(); }, [this] { return Terminated(); });
        const QString id = FLocation->PortableDeviceID.trimmed();
        for (const TVMPortableDevice& device : wpd->Devices())
            if (device.ID.trimmed().compare(id, Qt::CaseInsensitive) == 0) return true;
        return false;
    }
    default: return true;
    }
}

void TqeLatestLocationWatcher::Pause()
{
    // Short steps keep a stop from waiting a whole interval.
    constexpr qint32 kStep = 10;
    const auto stopped = [this] {
        return Terminated() || (Pigeon() && !AllowingContinuePigeonStatus().Contains(Pigeon()->Status()));
    };
    for (qint32 waited = 0; waited < Interval && !stopped(); waited += kStep) msleep(std::min(kStep, Interval - waited));
}

void TqeLatestLocationWatcher::DoExecute()
{
    while (CanContinue()) {
        // Copied locations are not checked, so losing their source reports nothing.
        if (!FLocation->Copied && !LocationExists()) {
            if (!CanContinue()) return;
            QeSynchronize([this] { DoNotExists(); }, [this] { return Terminated(); });
            return;
        }
        if (!CanContinue()) return;
        Pause();
    }
}
