#pragma once
// The drive letters of media mode. The kiosk's settings name its drives by letter; here a
// letter stands for a mount point:
// - a drive whose setting pins a mount point has that one, while something is mounted there;
// - the other letters, from "D" to "Z" and skipping pinned ones, go to the removable and optical
//   mounts in the order of their device names (then their mount points), pinned mount points
//   left out.
// A letter without a mount has no root. At one mount point the latest mount counts.

#include "QeDefine.h"

#include <QList>
#include <QString>

struct TqeDriveMount
{
    QString Letter;
    QString MountPoint;  // no trailing delimiter except for "/" itself
    bool IsRemovable = false;  // a removable or optical drive
};

// The letters that stand for a mount now, from the drive system (VMDriveSystem).
QList<TqeDriveMount> QeDriveLetterMounts(const TqeRecognizeTargetDrives& ADrives);
// The root folder of a mount point: the mount point with its trailing "/".
QString QeDriveRoot(const QString& AMountPoint);
// Whether APath is AMountPoint or lies below it (paths compared with case).
bool QeIsOnMount(const QString& APath, const QString& AMountPoint);
