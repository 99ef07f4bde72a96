/*
 * Looks for the next place to import from and puts it into the answer to the page. GetNewLocation
 * picks a worker by the recognizer's mode: one polls drives and portable devices until something
 * turns up, the other asks once for a place. Both fill their own FLocation and add it to the
 * shared recognizer inside Synchronize, where the request flags and the goods' facts are read too.
 * When the goods are a disc copy, the medium must match their disc type; otherwise an exception
 * named after the needed type ends the work.
 */
#include "QeseGetNewLocation.h"

#include "QeAPI.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeRecognizeDrives.h"
#include "QeseSetFileGroups.h"
#include "VERarFile.h"
#include "VMGoods.h"
#include "VMLog.h"
#include "VMOpticalDrive.h"
#include "VMWPD.h"

#include <nlohmann/json.hpp>

#include <QDir>

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

namespace {

const QString kSectionDrives = u"TqeRecognizeDevice.DoCheckDrives"_s;
const QString kSectionFolder = u"TqeRecognizeFolder.DoExecute"_s;

// Atomic because the getter and setter use no other lock. GetNewLocation copies the value into
// each polling worker, so a change reaches later requests but not a running one.
std::atomic<int> GPollInterval{1000};

void LogDrives(const QString& AMessage)
{
    VMLog(kSectionDrives, AMessage, TVMLogType::ltExclamation);
}

}  // namespace

int QeNewLocationPollInterval()
{
    return GPollInterval.load();
}

void QeSetNewLocationPollInterval(int AValue)
{
    GPollInterval = AValue;
}

// --- Common part

TqeNewLocationThread::TqeNewLocationThread(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID), FLocation(std::make_unique<TqeRecognizeLocation>())
{
}

TqeNewLocationThread::~TqeNewLocationThread()
{
    StopAndWait();
}

TqeRecognize& TqeNewLocationThread::Recognize() const
{
    return QeRecognizeOf(Core());
}

void TqeNewLocationThread::OnHandleException(const std::exception& AException, bool& AHandled)
{
    // The flag is set before the base handler runs, so the base receives these three as already
    // handled. Other exceptions reach it with the flag as it came in.
    if (dynamic_cast<const VMENotCD*>(&AException) || dynamic_cast<const VMENotDVD*>(&AException) ||
        dynamic_cast<const VMENotBluray*>(&AException))
        AHandled = true;
    TqeSocketEventThread::OnHandleException(AException, AHandled);
}

TqeNewLocationThread::TDiscCopy TqeNewLocationThread::ReadDiscCopy()
{
    // Without goods, or with goods that are no disc copy, the defaults stay: Required is false and
    // DiscType means nothing.
    TDiscCopy result;
    Synchronize([&] {
        const TcmGoods* goods = Core()->CurrentGoods();
        if (!goods || !goods->IsDiscCopyGoods()) return;
        result.Required = true;
        result.DiscType = goods->DiscSetting.DiscType;
    });
    return result;
}

void TqeNewLocationThread::RaiseDiscTypeError(const TDiscCopy& ADiscCopy)
{
    switch (ADiscCopy.DiscType) {
    case TcmGoodsDiscType::dtCD: throw VMENotCD();
    case TcmGoodsDiscType::dtDVD: throw VMENotDVD();
    // Takes Blu-ray and also a type that is neither CD nor DVD.
    default: throw VMENotBluray();
    }
}

bool TqeNewLocationThread::MediumFits(const TDiscCopy& ADiscCopy) const
{
    // Judges what FLocation holds, so TakeMedium has to run first.
    if (!FLocation->IsSupportedMedia()) return false;
    switch (FLocation->DeviceMediumType()) {
    case TqeRecognizeMediumType::mtCD: return ADiscCopy.DiscType == TcmGoodsDiscType::dtCD;
    case TqeRecognizeMediumType::mtDVD: return ADiscCopy.DiscType == TcmGoodsDiscType::dtDVD;
    case TqeRecognizeMediumType::mtBD: return ADiscCopy.DiscType == TcmGoodsDiscType::dtBluray;
    default: return false;
    }
}

void TqeNewLocationThread::TakeMedium(TVMOpticalDrives& AFox, int AIndex, const TVMOpticalMediumInformation& AInfo)
{
    const TVMOpticalDriveIdentity identity = AFox.DeviceInformation(AIndex);
    TqeRecognizeLocation& location = *FLocation;
    location.IsISOImport = true;
    location.DeviceIndex = quint32(AIndex);
    location.DeviceVendorID = identity.VendorID;
    location.DeviceProductID = identity.ProductID;
    location.DeviceSerialNumber = identity.SerialNumber;
    location.DeviceMediumTypeCode = AInfo.MediumTypeCode;
    location.DeviceMediumSize = AInfo.MediumSize;
    location.DeviceMediumUsedSize = AInfo.MediumUsedSize;
}

void TqeNewLocationThread::FindCacheFile()
{
    // RootDir must be set before this. The second test overwrites the first, which is how the file
    // in "VELTOMAR" wins when both exist; with neither, CacheFile stays as it was.
    const QString root = QeDriveRoot(FLocation->RootDir);
    if (const QString file = root + u"dcim.vmc"_s; VMFileExists(file)) FLocation->CacheFile = file;
    if (const QString file = root + u"VELTOMAR/dcim.vmc"_s; VMFileExists(file)) FLocation->CacheFile = file;
}

void TqeNewLocationThread::AddLocationAndDescribe()
{
    // Added first, so that the answer already includes the new location. Both steps share one
    // Synchronize call, which keeps other main-thread work from coming between them.
    Synchronize([this] {
        Recognize().AddLocation(*FLocation);
        Recognize().toJson(Result());
    });
}

void TqeNewLocationThread::DescribeLocations()
{
    Synchronize([this] { Recognize().toJson(Result()); });
}

// --- Media mode

TqeRecognizeDevice::~TqeRecognizeDevice()
{
    // Repeated although the base destructor does it too: DoExecute uses Drives and Interval, which
    // are destroyed before the base destructor runs.
    StopAndWait();
}

void TqeRecognizeDevice::DoExecute()
{
    FLocation = std::make_unique<TqeRecognizeLocation>();
    while (CanContinue()) {
        bool share = false, sendAnywhere = false;
        // Asked again on each pass and ahead of the drives, so a request made during the wait ends
        // it, and wins over a drive that is ready in the same pass. With both flags set, the share
        // is reported.
        Synchronize([&] {
            const TqeAPI& api = QeAPIOf(Core());
            share = api.RequestImportFromShare();
            sendAnywhere = api.RequestImportFromSendAnywhere();
        });
        if (share || sendAnywhere) {
            DescribeLocations();
            Result()[share ? "sharedByEveryone" : "sendAnywhere"] = true;
            ReplySuccess();
            return;
        }
        DoCheckDrives();
        // ltUnknown stands for "nothing found yet", so the checks must not touch the type before
        // they have a find.
        if (FLocation->LocationType != TqeRecognizeLocationType::ltUnknown) break;
        if (AllowPortableDevice) {
            CheckPortableDevices();
            if (FLocation->LocationType != TqeRecognizeLocationType::ltUnknown) break;
        }
        CheckContinue();
        Pause();
    }
    // The loop also ends when CanContinue turns false, with the location still unknown; this check
    // stands between that case and AddLocation.
    CheckContinue();
    AddLocationAndDescribe();
    ReplySuccess();
}

void TqeRecognizeDevice::DoCheckDrives()
{
    // Read anew on each pass, so that a medium inserted since the last poll is seen.
    const QList<TqeDriveMount> mounts = QeDriveLetterMounts(Drives);
    const TDiscCopy discCopy = ReadDiscCopy();
    TVMOpticalDrives* fox = Recognize().Fox();
    for (const TqeRecognizeTargetDrive& drive : Drives) {
        if (!CanContinue()) return;
        if (!drive.Use) continue;
        const auto mount = std::find_if(mounts.begin(), mounts.end(), [&](const TqeDriveMount& AMount) {
            return AMount.Letter.compare(drive.Letter, Qt::CaseInsensitive) == 0;
        });
        if (mount == mounts.end() || !VMDirectoryExists(mount->MountPoint)) continue;

        // A failure of the disc engine returns while the location is still ltUnknown. It is logged
        // and the polling goes on, instead of ending the request.
        if (discCopy.Required) {
            if (!fox || !fox->Active()) {
                LogDrives(u"disc engine is not active"_s);
                return;
            }
            if (!fox->GetDevices()) {
                LogDrives(u"get device failure"_s);
                return;
            }
            if (fox->DeviceCount() <= 0) {
                LogDrives(u"recognized device for disc copy is none"_s);
                return;
            }
        }

        TqeRecognizeLocation& location = *FLocation;
        location.LocationType = TqeRecognizeLocationType::ltMedia;
        location.Name = drive.Letter;
        location.Original = location.RootDir = QeDriveRoot(mount->MountPoint);
        location.IsRemovable = mount->IsRemovable;
        FindCacheFile();
        // For ordinary goods the first usable drive with an existing mount directory wins, so the
        // order of Drives is their priority.
        if (!discCopy.Required) return;

        // Index of the kit drive whose medium was read. Kit indexes start at 1, so 0 means none
        // and the handler below ejects nothing.
        int noted = 0;
        try {
            for (int index = 1; index <= fox->DeviceCount(); ++index) {
                const QString driveMount = fox->DeviceMountPoint(index);
                // The kit names its drives by the mount point of their medium.
                if (driveMount.isEmpty() || QDir::cleanPath(driveMount) != QDir::cleanPath(mount->MountPoint))
                    continue;
                TVMOpticalMediumInformation info;
                if (!fox->GetMediumInformation(index, info)) continue;
                noted = index;
                TakeMedium(*fox, index, info);
                if (MediumFits(discCopy)) return;
                RaiseDiscTypeError(discCopy);
            }
            // Reached when no kit drive has a readable medium at this mount, as with a memory
            // stick. That counts as the wrong disc too, but noted is still 0, so nothing is
            // ejected.
            RaiseDiscTypeError(discCopy);
        } catch (...) {
            // A disc that was read but doesn't fit is pushed out before the error goes on to the
            // page.
            if (noted > 0) fox->Eject(noted);
            throw;
        }
    }
}

void TqeRecognizeDevice::CheckPortableDevices()
{
    QList<TVMPortableDevice> devices;
    // Refresh and copy happen in one main-thread call, so the worker goes on with its own list.
    // The permission is asked again here because the worker's AllowPortableDevice dates from its
    // creation.
    Synchronize([&] {
        TqeRecognize& recognize = Recognize();
        if (!recognize.AllowPortableDevice()) return;
        recognize.WPD()->RefreshDevices();
        devices = recognize.WPD()->Devices();
    });
    if (devices.isEmpty()) return;
    // With several devices connected, only the first in the list is taken.
    const TVMPortableDevice& device = devices.first();
    TqeRecognizeLocation& location = *FLocation;
    location.LocationType = TqeRecognizeLocationType::ltPortableDevice;
    location.Name = u"%1; %2"_s.arg(device.Manufacturer, device.Description);
    location.Original = location.PortableDeviceID = device.ID;
    location.IsRemovable = true;
}

void TqeRecognizeDevice::Pause()
{
    // Short steps: a cancel or a kill does not wait for the whole interval.
    constexpr qint32 kStep = 10;
    // Stricter than the wait for an ejected location: here a user cancel ends the pause as well.
    const auto stopped = [this] {
        return Terminated() || (Pigeon() && Pigeon()->Status() != TqePigeonStatus::sContinue);
    };
    for (qint32 waited = 0; waited < Interval && !stopped(); waited += kStep) msleep(std::min(kStep, Interval - waited));
}

// --- Folder mode

TqeRecognizeFolder::~TqeRecognizeFolder()
{
    StopAndWait();
}

void TqeRecognizeFolder::DoExecute()
{
    std::unique_ptr<TqeRecognizeLocation> picked;
    Synchronize([&] {
        TqeAPI& api = QeAPIOf(Core());
        // Without a picker nothing can be chosen.
        if (!api.HasOnRequestRecognizeLocation()) {
            VMLog(kSectionFolder, u"イベントハンドラが未設定"_s, TVMLogType::ltExclamation);
            // Leaves picked null, so a missing handler ends in the same VMECancel as a customer
            // who chooses nothing.
            return;
        }
        api.DoRequestRecognizeLocation(&api, picked);
    });
    if (!picked || picked->LocationType == TqeRecognizeLocationType::ltUnknown)
        throw VMECancel(u"canceled request folder"_s);
    FLocation = std::move(picked);

    // Only a folder or a portable device joins the collection. For the two transfer kinds the page
    // gets the present locations plus a flag, and files are expected to come later by another
    // request.
    switch (FLocation->LocationType) {
    case TqeRecognizeLocationType::ltFolder:
        FindCacheFile();
        CheckFolderDisc();
        AddLocationAndDescribe();
        break;
    case TqeRecognizeLocationType::ltPortableDevice: AddLocationAndDescribe(); break;
    case TqeRecognizeLocationType::ltShare:
        DescribeLocations();
        Result()["sharedByEveryone"] = true;
        break;
    case TqeRecognizeLocationType::ltSendAnywhere:
        DescribeLocations();
        Result()["sendAnywhere"] = true;
        break;
    default: break;
    }
    ReplySuccess();
}

void TqeRecognizeFolder::CheckFolderDisc()
{
    const TDiscCopy discCopy = ReadDiscCopy();
    if (!discCopy.Required) return;
    TVMOpticalDrives* fox = Recognize().Fox();
    // Unlike the polling worker, this one has no later pass, so an unusable disc engine is an
    // error at once. The call doesn't return, hence fox is valid below.
    if (!fox || !fox->Active() || !fox->GetDevices()) RaiseDiscTypeError(discCopy);
    for (int index = 1; index <= fox->DeviceCount(); ++index) {
        if (!QeIsOnMount(FLocation->RootDir, fox->DeviceMountPoint(index))) continue;
        TVMOpticalMediumInformation info;
        if (!fox->GetMediumInformation(index, info)) continue;
        TakeMedium(*fox, index, info);
        // TakeMedium has just filled the facts that MediumFits compares. A wrong disc is ejected
        // before the exception leaves, since nothing further up knows its index.
        if (!MediumFits(discCopy)) {
            fox->Eject(index);
            RaiseDiscTypeError(discCopy);
        }
        return;
    }
    // No kit drive holds the picked folder, for example one on the hard disk; there is nothing to
    // eject.
    RaiseDiscTypeError(discCopy);
}

// --- Handler

void GetNewLocation(TqecrKernel* ACore, const QString& AID)
{
    TqeAPI& api = QeAPIOf(ACore);
    // A flag left from an earlier request would otherwise end the polling on its first pass.
    api.SetRequestImportFromShare(false);
    api.SetRequestImportFromSendAnywhere(false);
    TqeRecognize& recognize = QeRecognizeOf(ACore);
    recognize.RemoveLatestLocationIfNotLoaded();
    // Waiting auto-load entries: nothing to look for, the page gets the present state.
    if (!recognize.AutoLoadLocations.empty()) {
        QeReplyLocationInfo(ACore, AID);
        return;
    }
    std::unique_ptr<TqeNewLocationThread> worker;
    if (recognize.Mode == TqeRecognizeMode::rmFolder) {
        worker = std::make_unique<TqeRecognizeFolder>(ACore, ACore->Pigeon(), AID);
    } else {
        auto device = std::make_unique<TqeRecognizeDevice>(ACore, ACore->Pigeon(), AID);
        // Set before start(), so that the worker reads its own copies and never sees them change.
        device->Drives = recognize.TargetDrives;
        device->AllowPortableDevice = recognize.AllowPortableDevice();
        device->Interval = QeNewLocationPollInterval();
        worker = std::move(device);
    }
    worker->SetFreeOnTerminate(true);
    worker->start();
    worker.release();
}
