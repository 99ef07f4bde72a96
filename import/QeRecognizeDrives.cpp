/*
 * Maps mount points to drive letters and tests whether a path lies on a mount. Configured drives
 * keep their own letter; the remaining mounts whose kind is not fixed are sorted by source and
 * take the free letters from D on. The result is computed anew from the current mounts at each
 * call, so an unpinned medium's letter can shift when another one comes or goes.
 */
#include "QeRecognizeDrives.h"

#include "VMDriveSystem.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Text order with runs of digits compared by value ("sdb2" before "sdb10").
int NaturalCompare(const QString& A, const QString& B)
{
    qsizetype i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        if (A.at(i).isDigit() && B.at(j).isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < A.size() && A.at(ei).isDigit()) ++ei;
            while (ej < B.size() && B.at(ej).isDigit()) ++ej;
            // Skips leading zeros but keeps the last digit, so "0" still has one. The longer run
            // is then the larger number, which avoids a conversion that could overflow: "007"
            // against "10" becomes length 1 against 2.
            qsizetype si = i, sj = j;
            while (si + 1 < ei && A.at(si) == u'0') ++si;
            while (sj + 1 < ej && B.at(sj) == u'0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            if (const int order = QStringView(A).mid(si, ei - si).compare(QStringView(B).mid(sj, ej - sj)); order != 0)
                return order < 0 ? -1 : 1;
            i = ei, j = ej;
            continue;
        }
        if (A.at(i) != B.at(j)) return A.at(i) < B.at(j) ? -1 : 1;
        ++i, ++j;
    }
    return i < A.size() ? 1 : (j < B.size() ? -1 : 0);
}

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
        // A later mount on the same point replaces the earlier one, while the point keeps its
        // first place in the order.
        top.insert(point, mount);
    }

    QList<TqeDriveMount> result;
    QSet<QString> pinnedPoints, pinnedLetters;
    for (const TqeRecognizeTargetDrive& drive : ADrives) {
        const QString point = CleanMountPoint(drive.MountPoint);
        if (point.isEmpty()) continue;
        // Reserved even when nothing is mounted there, so an absent drive's letter is not handed
        // to another medium.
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
    std::stable_sort(media.begin(), media.end(), [](const TMedium& A, const TMedium& B) {
        const int bySource = NaturalCompare(A.Source, B.Source);
        return bySource != 0 ? bySource < 0 : NaturalCompare(A.MountPoint, B.MountPoint) < 0;
    });

    qsizetype next = 0;
    // With D pinned, the first two media get E and F. Media left over after Z are dropped.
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
    // The trailing "/" keeps "/media/ab" from counting as on "/media/a".
    return path == mount || path.startsWith(QeDriveRoot(mount));
}
