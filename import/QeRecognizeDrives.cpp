#include "QeRecognizeDrives.h"

#include "VMDriveSystem.h"

#include <QCollator>
#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString CleanMountPoint(const QString& APath)
{
    if (APath.isEmpty()) return QString();
    return QDir::cleanPath(APath);
}

}  // namespace

QList<TqeDriveMount> QeDriveLetterMounts(const TqeRecognizeTargetDrives& ADrives)
{
    const auto system = VMDriveSystem();
    QHash<QString, TVMMount> top;
    QStringList order;
    for (const TVMMount& mount : system->Mounts()) {
        const QString point = CleanMountPoint(mount.MountPoint);
        if (!top.contains(point)) order.append(point);
        top.insert(point, mount);
    }

    QList<TqeDriveMount> result;
    QSet<QString> pinnedPoints, pinnedLetters;
    for (const TqeRecognizeTargetDrive& drive : ADrives) {
        const QString point = CleanMountPoint(drive.MountPoint);
        if (point.isEmpty()) continue;
        pinnedPoints.insert(point);
        pinnedLetters.insert(drive.Letter.toUpper());
        if (top.contains(point))
            result.append({drive.Letter, point, system->Kind(top.value(point)) != TVMDriveKind::dkFixed});
    }

    struct TMedium
    {
        QString Source;
        QString MountPoint;
    };
    QList<TMedium> media;
    for (const QString& point : order) {
        if (pinnedPoints.contains(point)) continue;
        const TVMMount& mount = top[point];
        if (system->Kind(mount) == TVMDriveKind::dkFixed) continue;
        media.append({mount.Source, point});
    }
    QCollator collator;
    collator.setNumericMode(true);
    std::stable_sort(media.begin(), media.end(), [&](const TMedium& A, const TMedium& B) {
        const int bySource = collator.compare(A.Source, B.Source);
        return bySource != 0 ? bySource < 0 : collator.compare(A.MountPoint, B.MountPoint) < 0;
    });

    qsizetype next = 0;
    for (char16_t letter = u'D'; letter <= u'Z' && next < media.size(); ++letter) {
        const QString name(QChar{letter});
        if (pinnedLetters.contains(name)) continue;
        result.append({name, media.at(next++).MountPoint, true});
    }
    return result;
}

QString QeDriveRoot(const QString& AMountPoint)
{
    return AMountPoint.endsWith(u'/') ? AMountPoint : AMountPoint + u'/';
}

bool QeIsOnMount(const QString& APath, const QString& AMountPoint)
{
    if (APath.isEmpty() || AMountPoint.isEmpty()) return false;
    const QString path = QDir::cleanPath(APath);
    const QString mount = QDir::cleanPath(AMountPoint);
    return path == mount || path.startsWith(QeDriveRoot(mount));
}
