#pragma once
// SEC_GET_NEW_LOCATION: finds the next import location. Media mode polls the kiosk's drives
// (QeRecognizeDrives.h) and the portable devices until something is there, a key request
// arrives or the work is cancelled; folder mode asks the main form's picker. A disc-copy goods
// takes only a supported disc of its disc type. The found location is added and the answer
// carries "locationInfo".

#include "QeDefine.h"
#include "QeSocketEventThread.h"
#include "VMException.h"

#include <memory>

class TqeRecognize;
class TqeRecognizeLocation;
class TVMOpticalDrives;
struct TVMOpticalMediumInformation;
enum class TcmGoodsDiscType;

// The disc type the current goods needs (not the medium found); empty messages.
VM_DECLARE_EXCEPTION(VMENotCD, EVMException);
VM_DECLARE_EXCEPTION(VMENotDVD, EVMException);
VM_DECLARE_EXCEPTION(VMENotBluray, EVMException);

// Milliseconds between two polls of media mode; 1000 unless set.
int QeNewLocationPollInterval();
void QeSetNewLocationPollInterval(int AValue);

// Base of the two workers: the disc-copy checks and the answer.
class TqeNewLocationThread : public TqeSocketEventThread
{
public:
    TqeNewLocationThread(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);
    ~TqeNewLocationThread() override;

    // The worker's own location (never in the collection).
    TqeRecognizeLocation& Location() const { return *FLocation; }

protected:
    void OnHandleException(const std::exception& AException, bool& AHandled) override;
    TqeRecognize& Recognize() const;
    // A snapshot of what the current goods needs, read on the main thread.
    struct TDiscCopy
    {
        bool Required = false;
        TcmGoodsDiscType DiscType{};
    };
    TDiscCopy ReadDiscCopy();
    [[noreturn]] static void RaiseDiscTypeError(const TDiscCopy& ADiscCopy);
    // Whether the location's medium fits: supported and of the goods' disc type.
    bool MediumFits(const TDiscCopy& ADiscCopy) const;
    // Takes the drive's identity and the medium facts of kit index AIndex.
    void TakeMedium(TVMOpticalDrives& AFox, int AIndex, const TVMOpticalMediumInformation& AInfo);
    // "dcim.vmc" at the root, or (preferred) in its folder "VELTOMAR".
    void FindCacheFile();
    // Adds the location on the main thread and puts "locationInfo" into the result.
    void AddLocationAndDescribe();
    void DescribeLocations();

    std::unique_ptr<TqeRecognizeLocation> FLocation;
};

// Media mode.
class TqeRecognizeDevice : public TqeNewLocationThread
{
public:
    using TqeNewLocationThread::TqeNewLocationThread;
    ~TqeRecognizeDevice() override;

    qint32 Interval = 1000;
    TqeRecognizeTargetDrives Drives;
    bool AllowPortableDevice = false;

protected:
    void DoExecute() override;

private:
    void DoCheckDrives();
    void CheckPortableDevices();
    void Pause();
};

// Folder mode.
class TqeRecognizeFolder : public TqeNewLocationThread
{
public:
    using TqeNewLocationThread::TqeNewLocationThread;
    ~TqeRecognizeFolder() override;

protected:
    void DoExecute() override;

private:
    void CheckFolderDisc();
};

void GetNewLocation(TqecrKernel* ACore, const QString& AID);
