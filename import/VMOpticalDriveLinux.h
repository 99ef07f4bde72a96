#pragma once
// The optical-drive layer on Linux: the drives are the sysfs block devices sr<n>; identity
// from sysfs and an INQUIRY; the medium through SG_IO (GET CONFIGURATION, READ DISC
// INFORMATION, READ TRACK INFORMATION, READ CAPACITY); lock and eject through the CD-ROM
// ioctls; the image read through the sector reader.

#include "VMOpticalDrive.h"

#include <QList>
#include <QString>

// Where the layer looks; tests point it at a folder of their own.
struct TVMOpticalLinuxPaths
{
    QString SysBlock = QStringLiteral("/sys/block");
    QString Dev = QStringLiteral("/dev");
    QString MountInfo = QStringLiteral("/proc/self/mountinfo");
};

class TVMOpticalDrivesLinux : public TVMOpticalDrives
{
public:
    explicit TVMOpticalDrivesLinux(TVMOpticalLinuxPaths APaths = {});

    bool Active() const override { return true; }
    bool GetDevices() override;
    int DeviceCount() const override { return int(FDrives.size()); }
    QString DeviceMountPoint(int AIndex) const override;
    TVMOpticalDriveIdentity DeviceInformation(int AIndex) const override;
    bool GetMediumInformation(int AIndex, TVMOpticalMediumInformation& AInfo) override;
    QString VolumeLabel(int AIndex) override;
    bool Lock(int AIndex) override;
    bool Unlock(int AIndex) override;
    bool Eject(int AIndex) override;
    bool ReadImage(int AIndex, const QString& AImageFile, const TVMOpticalReadProgress& AProgress) override;

    // The device node of a drive ("/dev/sr0").
    QString DeviceNode(int AIndex) const;

private:
    struct TDrive
    {
        QString Name;        // "sr0"
        QString MajorMinor;  // "11:0"
        TVMOpticalDriveIdentity Identity;
    };
    const TDrive* At(int AIndex) const;

    TVMOpticalLinuxPaths FPaths;
    QList<TDrive> FDrives;
};

// The mount point of the device AMajorMinor in a mountinfo text (octal escapes undone);
// empty when it is not mounted.
QString VMMountPointOf(const QByteArray& AMountInfo, const QString& AMajorMinor);
