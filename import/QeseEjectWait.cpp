/*
 * Waits in a worker until the customer has taken the latest import location away, then answers the
 * page. The constructor takes a copy of that location, so the wait doesn't depend on the
 * recognizer's own object. DoExecute stops the watcher, answers at once when there is nothing to
 * eject, and otherwise alternates LocationExists and Pause until the location is gone or the
 * worker may not go on.
 */
#include "QeseEjectWait.h"

#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeseSetFileGroups.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VMException.h"
#include "VMLog.h"
#include "VMWPD.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kSection = u"TqeUnRecognizeWaiter.DoExecute"_s;

// Whether the customer can take the location away. A shared order or a Send Anywhere
// transfer becomes a folder of downloads, and the latest order's folder is the history:
// none of them has anything to eject.
bool CanBeEjected(const TqeRecognizeLocation& ALocation, const QString& AHistoryDir)
{
    // The original type is tested first because it overrules the present one: a share that has
    // since become ltFolder would otherwise pass as an ejectable folder.
    switch (ALocation.OriginalLocationType) {
    case TqeRecognizeLocationType::ltShare:
    case TqeRecognizeLocationType::ltSendAnywhere: return false;
    default: break;
    }
    switch (ALocation.LocationType) {
    case TqeRecognizeLocationType::ltFolder:
        // Both sides lose their trailing delimiter first, so "D:/history/" and "D:/history" are
        // the same folder.
        return AHistoryDir.isEmpty() ||
               VMExcludePathDelimiter(ALocation.Original) != VMExcludePathDelimiter(AHistoryDir);
    case TqeRecognizeLocationType::ltISO:
    case TqeRecognizeLocationType::ltMedia:
    case TqeRecognizeLocationType::ltPortableDevice: return true;
    default: return false;
    }
}

}  // namespace

TqeUnRecognizeWaiter::TqeUnRecognizeWaiter(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID), FRecognize(&QeRecognizeOf(ACore))
{
    SetAllowingContinuePigeonStatus({TqePigeonStatus::sContinue, TqePigeonStatus::sUserCancel});
    FInterval = FRecognize->WatcherInterval;
    if (const TqeRecognizeLocation* latest = FRecognize->LatestLocation()) {
        FLocation = std::make_unique<TqeRecognizeLocation>();
        FLocation->Assign(*latest);
    }
}

TqeUnRecognizeWaiter::~TqeUnRecognizeWaiter()
{
    // The thread must end before the members go, since DoExecute works on FLocation until its last
    // check.
    StopAndWait();
}

bool TqeUnRecognizeWaiter::LocationExists()
{
    switch (FLocation->LocationType) {
    case TqeRecognizeLocationType::ltFolder:
    case TqeRecognizeLocationType::ltISO:
    case TqeRecognizeLocationType::ltMedia:
        return !FLocation->Original.trimmed().isEmpty() && VMDirectoryExists(FLocation->Original);
    case TqeRecognizeLocationType::ltPortableDevice: {
        TVMPortableDevices* wpd = FRecognize->WPD();
        // Without a device list the device counts as gone, which ends the wait with a success
        // reply.
        if (!wpd) return false;
        // The watcher and the new-location request refresh the same list on the main thread.
        QeSynchronize(
            [wpd] {
                try {
                    wpd->RefreshDevices();
                } catch (const std::exception& e) {
                    VMLog(kSection, QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
                }
            },
            [this] { return isInterruptionRequested(); });
        const QString id = FLocation->PortableDeviceID.trimmed();
        const QList<TVMPortableDevice> devices = wpd->Devices();
        return std::any_of(devices.begin(), devices.end(), [&](const TVMPortableDevice& ADevice) {
            return ADevice.ID.trimmed().compare(id, Qt::CaseInsensitive) == 0;
        });
    }
    // Not reached from DoExecute, as CanBeEjected lets through only the types handled above.
    default: return true;
    }
}

void TqeUnRecognizeWaiter::Pause()
{
    constexpr qint32 kStep = 10;
    const auto stopped = [this] {
        return Terminated() || (Pigeon() && !AllowingContinuePigeonStatus().Contains(Pigeon()->Status()));
    };
    // The last step is cut to the remainder: an FInterval of 25 sleeps 10, 10 and 5 ms.
    for (qint32 waited = 0; waited < FInterval && !stopped(); waited += kStep)
        msleep(std::min(kStep, FInterval - waited));
}

void TqeUnRecognizeWaiter::DoExecute()
{
    FRecognize->StopLatestLocationWatcher();
    // Nothing to eject: waiting would only end with the pigeon.
    if (!FLocation || !CanBeEjected(*FLocation, Core()->Dirs().History)) {
        ReplySuccess();
        return;
    }
    while (CanContinue()) {
        if (!LocationExists()) {
            ReplySuccess();
            return;
        }
        CheckContinue();
        Pause();
    }
}

void TqeUnRecognizeWaiter::OnHandleException(const std::exception& AException, bool& AHandled)
{
    // Qualified with TqeThread, the call passes over any handling in TqeSocketEventThread.
    // Whatever it sets in AHandled is overwritten with true below.
    TqeThread::OnHandleException(AException, AHandled);
    const auto* error = dynamic_cast<const Exception*>(&AException);
    VMLog(kSection, error ? error->Message() : QString::fromUtf8(AException.what()), TVMLogType::ltExclamation);
    AHandled = true;
}

void EjectWait(TqecrKernel* ACore, const QString& AID)
{
    auto worker = std::make_unique<TqeUnRecognizeWaiter>(ACore, ACore->Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    worker->start();
    // The started thread frees itself, so the pointer must let go. release() doesn't touch the
    // worker, which may already have ended.
    worker.release();
}
