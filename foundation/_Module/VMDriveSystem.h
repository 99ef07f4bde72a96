#pragma once
// Platform layer of the drive routines (VERarDrive.h): the mount table and the facts about
// the block device behind a mount. The Linux implementation reads the kernel's mount table
// (/proc/self/mountinfo), sysfs (/sys/block/<disk>/removable, /sys/block/<disk>/device/type)
// and udev's label links (/dev/disk/by-label); tests point it at files of their own.
//
// A block device is found by the kernel name of the mount's source (/dev/sdb1 -> sdb1,
// symbolic links such as /dev/mapper/x resolved first) and, failing that, by the mount's
// device number through <sysfs>/dev/block/<major:minor>. Its disk is /sys/block/<name>
// itself or the disk whose folder holds the partition <name>.
//
// Kinds: a disk named sr* or whose SCSI device type is 5 is optical; otherwise a disk whose
// removable flag is 1 is removable (card readers, USB sticks), and so is an SD card in a
// built-in reader (mmcblk* whose device type is "SD"; the soldered eMMC, type "MMC", is
// not); everything else, including mounts without a block device (tmpfs, network file
// systems), is fixed.
//
// A medium is gone, and its mount neither ready nor telling its free space, while the
// mount is still in the table but its device has a size of 0 (a reader without its card)
// or sysfs no longer lists the block device behind it (a stick pulled out, a card taken
// out of a built-in reader).

#include <QList>
#include <QString>

#include <memory>
#include <utility>

enum class TVMDriveKind { dkFixed, dkRemovable, dkOptical };

struct TVMMount
{
    int Id = -1;
    QString Device;      // "major:minor"
    QString MountPoint;  // absolute, no trailing "/" except for "/" itself
    QString FileSystem;  // "ext4", "vfat", "iso9660", ...
    QString Source;      // "/dev/sdb1", "tmpfs", "//server/share", ...
};

class TVMDriveSystem
{
public:
    virtual ~TVMDriveSystem() = default;

    // The mount table in the kernel's order: at one mount point a later entry lies over an
    // earlier one. Empty when the table cannot be read.
    virtual QList<TVMMount> Mounts() const = 0;
    virtual TVMDriveKind Kind(const TVMMount& AMount) const = 0;
    // The file-system label of the mount's device; "" when it has none or it is unknown.
    virtual QString Label(const TVMMount& AMount) const = 0;
    // Whether the file system at the mount point answers a status query.
    virtual bool IsReady(const TVMMount& AMount) const = 0;
    // Bytes free for an unprivileged user at the mount point; -1 when it cannot be told.
    virtual qint64 FreeBytes(const TVMMount& AMount) const = 0;
};

class TVMLinuxDriveSystem : public TVMDriveSystem
{
public:
    struct TVMSources
    {
        QString MountInfo = QStringLiteral("/proc/self/mountinfo");
        QString SysRoot = QStringLiteral("/sys");
        QString LabelDir = QStringLiteral("/dev/disk/by-label");
    };

    TVMLinuxDriveSystem() = default;
    explicit TVMLinuxDriveSystem(TVMSources ASources) : FSources(std::move(ASources)) {}

    QList<TVMMount> Mounts() const override;
    TVMDriveKind Kind(const TVMMount& AMount) const override;
    QString Label(const TVMMount& AMount) const override;
    bool IsReady(const TVMMount& AMount) const override;
    qint64 FreeBytes(const TVMMount& AMount) const override;

private:
    QString DeviceName(const TVMMount& AMount) const;
    QString DiskOf(const QString& ADeviceName) const;
    bool MediumGone(const TVMMount& AMount) const;

    TVMSources FSources;
};

// The drive system that the drive routines ask: the Linux one unless replaced. Safe on any
// thread; the result stays valid while it is held, also when it is replaced meanwhile.
std::shared_ptr<const TVMDriveSystem> VMDriveSystem();
// Replaces the drive system (tests); null restores the Linux default.
void VMSetDriveSystem(std::shared_ptr<const TVMDriveSystem> ASystem);
