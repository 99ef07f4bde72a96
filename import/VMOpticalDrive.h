#pragma once
// The optical-drive layer: the drives, each drive's identity and mount point, the facts of
// the medium in it, lock, unlock and eject, and the reading of a disc into an image with
// progress and abort. The Linux back end and the test fake implement it; without a back end
// the kit is not active.

#include <QString>
#include <QtGlobal>

#include <functional>

// Medium type codes; the HD DVD codes come last.
enum class TMediumTypeCode : quint8 {
    mtcUnknown, mtcCD_ROM, mtcCD_R, mtcCD_RW, mtcDVD_ROM, mtcDVD_R, mtcDVD_RAM, mtcDVD_RW_RO, mtcDVD_RW,
    mtcDVD_RW_SR, mtcDVD_PLUS_RW, mtcDVD_PLUS_R, mtcDD_CD_ROM, mtcDD_CD_R, mtcDD_CD_RW, mtcDVD_RDL_Plus,
    mtcDVD_RWDL_Plus, mtcDVD_MRDL, mtcBluray_R, mtcBluray_RE, mtcBluray_ROM, mtcBluray_R_RRM, mtcHDDVD_ROM,
    mtcHDDVD_R, mtcHDDVD_RAM, mtcHDDVD_RW, mtcHDDVD_R_DL, mtcHDDVD_RW_DL
};

// The enum name ("mtcDVD_R").
QString MediumTypeCodeToStr(TMediumTypeCode ACode);

struct TVMOpticalDriveIdentity
{
    QString VendorID;
    QString ProductID;
    QString SerialNumber;
};

// The recording state of a medium: empty, open for more sessions, closed, or another state
// (a random-access medium such as DVD-RAM or BD-RE).
enum class TVMOpticalMediumStatus : quint8 { msUnknown, msEmpty, msIncomplete, msComplete, msOther };

struct TVMOpticalMediumInformation
{
    TMediumTypeCode MediumTypeCode = TMediumTypeCode::mtcUnknown;
    double MediumSize = -1;      // bytes
    double MediumUsedSize = -1;  // bytes
    TVMOpticalMediumStatus MediumStatus = TVMOpticalMediumStatus::msUnknown;
    // Sessions are numbered from 1; the tracks are the disc's first and the last session's last.
    int FirstSession = 0;
    int LastSession = 0;
    int FirstTrack = 0;
    int LastTrack = 0;
};

// Progress of an image read: bytes done of the total; set AAbort to stop.
using TVMOpticalReadProgress = std::function<void(qint64 ADone, qint64 ATotal, bool& AAbort)>;

class TVMOpticalDrives
{
public:
    virtual ~TVMOpticalDrives() = default;
    virtual bool Active() const = 0;
    // Re-reads the drive list; false when it cannot be read.
    virtual bool GetDevices() = 0;
    virtual int DeviceCount() const = 0;
    // Drives are numbered from 1. The folder the drive's medium is mounted on (empty when none).
    virtual QString DeviceMountPoint(int AIndex) const = 0;
    virtual TVMOpticalDriveIdentity DeviceInformation(int AIndex) const = 0;
    // False when no medium can be read in the drive.
    virtual bool GetMediumInformation(int AIndex, TVMOpticalMediumInformation& AInfo) = 0;
    // The volume label of the medium's file system; empty when it has none.
    virtual QString VolumeLabel(int AIndex) = 0;
    virtual bool Lock(int AIndex) = 0;
    virtual bool Unlock(int AIndex) = 0;
    virtual bool Eject(int AIndex) = 0;
    // Reads the closed single-session, single-track disc into AImageFile; false on a failure
    // or an abort.
    virtual bool ReadImage(int AIndex, const QString& AImageFile, const TVMOpticalReadProgress& AProgress) = 0;
};
