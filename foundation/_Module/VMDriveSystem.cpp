/*
 * Answers questions about mounted file systems by reading the kernel's mount table and sysfs anew
 * on each call, with nothing cached. Mounts() turns the table's text into TVMMount records, and a
 * caller hands one record back to the other queries. DeviceName() and DiskOf() lead from a record
 * to its block device and disk; Kind(), Label() and MediumGone() build on them, and IsReady() and
 * FreeBytes() ask MediumGone() before the file system. A mutex guards the shared instance.
 */
#include "VMDriveSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <sys/statvfs.h>

using namespace Qt::StringLiterals;

namespace {

// Undoes the kernel's escapes in a mountinfo field: "\ooo" (three octal digits) is one
// byte (space, tab, newline and backslash are written so).
QByteArray unescapeMountField(const QByteArray& AField)
{
    QByteArray out;
    out.reserve(AField.size());
    for (qsizetype i = 0; i < AField.size(); ++i) {
        const char c = AField[i];
        if (c == '\\' && i + 3 < AField.size()) {
            const QByteArray digits = AField.mid(i + 1, 3);
            bool octal = true;
            for (char d : digits) octal = octal && d >= '0' && d <= '7';
            if (octal) {
                // \040 gives 32, a space; skipping 3 here and 1 in the loop passes the whole
                // escape.
                out += char(digits.toInt(nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// One line: id parent major:minor root mount-point options [optional...] - type source super-options
QList<TVMMount> parseMountInfo(const QByteArray& AText)
{
    QList<TVMMount> mounts;
    for (const QByteArray& line : AText.split('\n')) {
        // Split before unescaping: a space inside a path is still \040 here and cannot break the
        // field in two.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The number of optional fields varies, so the separator is searched for behind the six
        // fixed ones. With none it is field 6, the type field 7 and the source field 8.
        const qsizetype separator = fields.indexOf("-", 6);
        if (fields.size() < 6 || separator < 0 || separator + 2 >= fields.size()) continue;
        bool idOk = false;
        TVMMount m;
        m.Id = fields[0].toInt(&idOk);
        m.Device = QString::fromLatin1(fields[2]);
        m.MountPoint = QFile::decodeName(unescapeMountField(fields[4]));
        m.FileSystem = QFile::decodeName(unescapeMountField(fields[separator + 1]));
        m.Source = QFile::decodeName(unescapeMountField(fields[separator + 2]));
        if (!idOk || !m.MountPoint.startsWith(u'/')) continue;
        mounts.append(m);
    }
    return mounts;
}

// udev writes unsafe characters of a label as "\xHH" (bytes of the UTF-8 text).
QString decodeLabelLinkName(const QString& AName)
{
    const QByteArray raw = QFile::encodeName(AName);
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
            bool ok = false;
            const int byte = raw.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += char(byte);
                i += 3;
                continue;
            }
        }
        out += raw[i];
    }
    // Decoded only once all bytes are joined, because one character may be spread over several
    // escapes.
    return QString::fromUtf8(out);
}

QByteArray readSmallFile(const QString& APath)
{
    QFile f(APath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(64).trimmed();
}

bool statFileSystem(const QString& APath, struct statvfs& AStat)
{
    return !APath.isEmpty() && ::statvfs(QFile::encodeName(APath).constData(), &AStat) == 0;
}

}  // namespace

QList<TVMMount> TVMLinuxDriveSystem::Mounts() const
{
    QFile f(FSources.MountInfo);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Files under /proc report no size: read until the end.
    return parseMountInfo(f.readAll());
}

// sdb has a folder of its own under block; sdb1 has not, so the loop finds block/sdb/sdb1 and
// returns sdb. An unknown name gives an empty string.
QString TVMLinuxDriveSystem::DiskOf(const QString& ADeviceName) const
{
    if (ADeviceName.isEmpty() || ADeviceName.contains(u'/')) return {};
    const QString blockRoot = FSources.SysRoot + u"/block/"_s;
    if (QFileInfo(blockRoot + ADeviceName).isDir()) return ADeviceName;
    const QStringList disks = QDir(blockRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& disk : disks)
        if (QFileInfo(blockRoot + disk + u'/' + ADeviceName).isDir()) return disk;
    return {};
}

// A name is returned only if DiskOf() finds its disk, so callers may build sysfs paths from a name
// that is not empty.
QString TVMLinuxDriveSystem::DeviceName(const TVMMount& AMount) const
{
    if (AMount.Source.startsWith(u"/dev/"_s)) {
        const QString canonical = QFileInfo(AMount.Source).canonicalFilePath();
        const QString name = QFileInfo(canonical.isEmpty() ? AMount.Source : canonical).fileName();
        if (!DiskOf(name).isEmpty()) return name;
    }
    if (!AMount.Device.isEmpty()) {
        const QString target =
            QFileInfo(FSources.SysRoot + u"/dev/block/"_s + AMount.Device).canonicalFilePath();
        const QString name = QFileInfo(target).fileName();
        if (!target.isEmpty() && !DiskOf(name).isEmpty()) return name;
    }
    return {};
}

TVMDriveKind TVMLinuxDriveSystem::Kind(const TVMMount& AMount) const
{
    const QString disk = DiskOf(DeviceName(AMount));
    if (disk.isEmpty()) return TVMDriveKind::dkFixed;
    const QString diskDir = FSources.SysRoot + u"/block/"_s + disk + u'/';
    const QByteArray type = readSmallFile(diskDir + u"device/type"_s);
    // Tested before the removable flag, which optical drives usually set as well.
    if (disk.startsWith(u"sr"_s) || type == "5") return TVMDriveKind::dkOptical;
    if (readSmallFile(diskDir + u"removable"_s) == "1") return TVMDriveKind::dkRemovable;
    // A built-in card reader reports its card as a fixed disk.
    if (disk.startsWith(u"mmcblk"_s) && type == "SD") return TVMDriveKind::dkRemovable;
    return TVMDriveKind::dkFixed;
}

bool TVMLinuxDriveSystem::MediumGone(const TVMMount& AMount) const
{
    const QString name = DeviceName(AMount);
    if (!name.isEmpty()) {
        // A reader that stays while its medium is out reports a size of 0.
        const QString disk = DiskOf(name);
        const QString device = FSources.SysRoot + u"/block/"_s + disk + (name == disk ? QString() : u'/' + name);
        return readSmallFile(device + u"/size"_s) == "0";
    }
    // Not found: a block device (major number other than 0) that sysfs no longer lists
    // was removed; without sysfs nothing is known.
    const qsizetype colon = AMount.Device.indexOf(u':');
    bool numbered = false;
    const int major = AMount.Device.left(colon).toInt(&numbered);
    // Without a colon, left(-1) returns the whole text and a plain number would pass as the major
    // number; the test of colon rejects it.
    if (colon <= 0 || !numbered || major == 0) return false;
    const QString byNumber = FSources.SysRoot + u"/dev/block"_s;
    return QFileInfo(byNumber).isDir() && !QFileInfo::exists(byNumber + u'/' + AMount.Device);
}

QString TVMLinuxDriveSystem::Label(const TVMMount& AMount) const
{
    const QString name = DeviceName(AMount);
    if (name.isEmpty()) return {};
    const QFileInfoList links =
        QDir(FSources.LabelDir).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        if (!link.isSymLink()) continue;
        // Only the last part of the target counts: a link to ../../sdb1 matches sdb1. The first
        // match in name order wins.
        if (QFileInfo(link.symLinkTarget()).fileName() == name) return decodeLabelLinkName(link.fileName());
    }
    return {};
}

bool TVMLinuxDriveSystem::IsReady(const TVMMount& AMount) const
{
    struct statvfs st{};
    // MediumGone() comes first because statvfs() can still succeed on a mount whose device has
    // gone.
    return !MediumGone(AMount) && statFileSystem(AMount.MountPoint, st);
}

qint64 TVMLinuxDriveSystem::FreeBytes(const TVMMount& AMount) const
{
    struct statvfs st{};
    if (MediumGone(AMount) || !statFileSystem(AMount.MountPoint, st)) return -1;
    // f_bavail counts units of f_frsize: 1000 units of 4096 bytes are 4096000. Widening each
    // factor first keeps the product in 64 bits.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

namespace {

std::mutex& driveSystemMutex()
{
    static std::mutex m;
    return m;
}

// To be read or written only while driveSystemMutex() is held.
std::shared_ptr<const TVMDriveSystem>& driveSystemSlot()
{
    static std::shared_ptr<const TVMDriveSystem> slot;
    return slot;
}

}  // namespace

std::shared_ptr<const TVMDriveSystem> VMDriveSystem()
{
    std::lock_guard lock(driveSystemMutex());
    auto& slot = driveSystemSlot();
    // Null means either not yet created or reset by VMSetDriveSystem(nullptr); in both cases the
    // default is made here.
    if (!slot) slot = std::make_shared<TVMLinuxDriveSystem>();
    return slot;
}

void VMSetDriveSystem(std::shared_ptr<const TVMDriveSystem> ASystem)
{
    std::lock_guard lock(driveSystemMutex());
    // If the slot held the last reference, the old system is destroyed under the lock, so its
    // destructor must not call these two functions.
    driveSystemSlot() = std::move(ASystem);
}
