/*
 * Finds the optical drives through sysfs and talks to them with SCSI commands and CD-ROM ioctls.
 * GetDevices has to run first: it fills the drive list that the 1-based indexes of the other
 * methods refer to, and a new run can renumber the drives. An unknown index yields an empty device
 * node, so opening it fails and the method reports failure. Device handles are opened for each
 * operation and closed with their TDevice; the answers are decoded by the parsing functions of the
 * MMC unit.
 */
#include "VMOpticalDriveLinux.h"

#include "VMLog.h"
#include "VMOpticalImageReader.h"
#include "VMOpticalMMC.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStorageInfo>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

const QString kSection = u"TVMOpticalDrivesLinux"_s;

// An open device node, closed with the object.
class TDevice
{
public:
    // O_NONBLOCK lets the node open with no medium in the drive; without it the open itself would
    // fail on an empty drive.
    TDevice(const QString& APath, int AFlags) : FHandle(::open(QFile::encodeName(APath).constData(), AFlags | O_NONBLOCK | O_CLOEXEC)) {}
    ~TDevice()
    {
        if (FHandle >= 0) ::close(FHandle);
    }
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;
    int Handle() const { return FHandle; }
    bool IsOpen() const { return FHandle >= 0; }

private:
    int FHandle;
};

// Sends one command; the answer (empty when the command failed).
QByteArray Command(int AHandle, std::initializer_list<uchar> ACdb, int AAnswerSize, int ATimeoutMs = 30000)
{
    // The command block is zero-filled and holds at most 16 bytes, so ACdb must not be longer;
    // cmd_len carries the real length.
    std::array<uchar, 16> cdb{};
    std::copy(ACdb.begin(), ACdb.end(), cdb.begin());
    QByteArray answer(AAnswerSize, '\0');
    std::array<uchar, 64> sense{};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmdp = cdb.data();
    io.cmd_len = uchar(ACdb.size());
    io.sbp = sense.data();
    io.mx_sb_len = uchar(sense.size());
    io.dxfer_direction = AAnswerSize > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    io.dxferp = AAnswerSize > 0 ? answer.data() : nullptr;
    io.dxfer_len = unsigned(AAnswerSize);
    io.timeout = unsigned(ATimeoutMs);
    // The ioctl can succeed although the drive rejected the command, so the status bits in info
    // are checked as well.
    if (::ioctl(AHandle, SG_IO, &io) < 0 || (io.info & SG_INFO_OK_MASK) != SG_INFO_OK) return QByteArray();
    // resid is the number of bytes the drive did not deliver: 34 requested with a resid of 2
    // leaves 32.
    answer.truncate(std::max(0, AAnswerSize - io.resid));
    // A command without data answers with one byte so that success is not empty.
    return AAnswerSize > 0 ? answer : QByteArray(1, '\0');
}

uchar Hi(int AValue)
{
    return uchar((AValue >> 8) & 0xFF);
}

uchar Lo(int AValue)
{
    return uchar(AValue & 0xFF);
}

QByteArray Inquiry(int AHandle)
{
    return Command(AHandle, {0x12, 0, 0, 0, 96, 0}, 96);
}

// Byte 1 asks for a vital product data page instead of the standard inquiry data, and 0x80 is the
// unit serial number page.
QByteArray SerialNumberPage(int AHandle)
{
    return Command(AHandle, {0x12, 0x01, 0x80, 0, 252, 0}, 252);
}

QByteArray Configuration(int AHandle)
{
    // Requested type 2: the header and the profile list feature only.
    return Command(AHandle, {0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
}

QByteArray DiscInformation(int AHandle)
{
    return Command(AHandle, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34);
}

QByteArray TrackInformation(int AHandle, int ATrack)
{
    // The 0x01 makes the address field a track number, sent high byte first: track 300 goes out as
    // 0x01, 0x2C.
    return Command(AHandle, {0x52, 0x01, 0, 0, Hi(ATrack), Lo(ATrack), 0, 0, 48, 0}, 48);
}

// The 8 bytes hold the address of the last block, not the block count, followed by the block
// length.
QByteArray Capacity(int AHandle)
{
    return Command(AHandle, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
}

QString ReadSysText(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

// "\040" and the like back to their characters.
QString Unescape(const QByteArray& AText)
{
    QByteArray out;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        // Needs three characters after the backslash. In "a\040b" the digits give 32, a space, and
        // i skips past them; anything that is not octal, or is above 255, is kept literally.
        if (AText[i] == '\\' && i + 3 < AText.size()) {
            bool ok = false;
            const int value = AText.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(AText[i]);
    }
    return QFile::decodeName(out);
}

}  // namespace

// In a mountinfo line the third field is major:minor and the fifth the mount point: "36 35 11:0 /
// /media/disc ro" gives /media/disc for 11:0. The first matching line wins; no match gives an
// empty string.
QString VMMountPointOf(const QByteArray& AMountInfo, const QString& AMajorMinor)
{
    const QByteArray key = AMajorMinor.toLatin1();
    for (const QByteArray& line : AMountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[2] == key) return Unescape(fields[4]);
    }
    return QString();
}

TVMOpticalDrivesLinux::TVMOpticalDrivesLinux(TVMOpticalLinuxPaths APaths) : FPaths(std::move(APaths)) {}

// Maps index 1 to the first list entry and gives null outside 1 to the drive count. The pointer is
// valid only until GetDevices rebuilds the list.
const TVMOpticalDrivesLinux::TDrive* TVMOpticalDrivesLinux::At(int AIndex) const
{
    return AIndex >= 1 && AIndex <= FDrives.size() ? &FDrives[AIndex - 1] : nullptr;
}

QString TVMOpticalDrivesLinux::DeviceNode(int AIndex) const
{
    const TDrive* drive = At(AIndex);
    return drive ? FPaths.Dev + u"/"_s + drive->Name : QString();
}

bool TVMOpticalDrivesLinux::GetDevices()
{
    // Emptied before the folder check, so a failed run leaves no drives rather than the old ones.
    FDrives.clear();
    QDir block(FPaths.SysBlock);
    if (!block.exists()) return false;
    static const QRegularExpression kName(u"^sr(\\d+)$"_s);
    QList<std::pair<int, QString>> names;
    for (const QString& name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        if (const QRegularExpressionMatch match = kName.match(name); match.hasMatch())
            names.append({match.captured(1).toInt(), name});
    // Sorts by number, as text order would put sr10 before sr2. The position makes the index: sr0
    // and sr2 alone become drives 1 and 2.
    std::sort(names.begin(), names.end());
    for (const auto& [number, name] : names) {
        TDrive drive;
        drive.Name = name;
        const QString sys = FPaths.SysBlock + u"/"_s + name;
        drive.MajorMinor = ReadSysText(sys + u"/dev"_s);
        drive.Identity.VendorID = ReadSysText(sys + u"/device/vendor"_s);
        drive.Identity.ProductID = ReadSysText(sys + u"/device/model"_s);
        const TDevice device(FPaths.Dev + u"/"_s + name, O_RDONLY);
        // A node that cannot be opened does not drop the drive; it is listed with what sysfs told,
        // without a serial number.
        if (device.IsOpen()) {
            TVMOpticalDriveIdentity inquiry;
            // The inquiry only fills gaps: a vendor or product text found in sysfs is kept.
            if ((drive.Identity.VendorID.isEmpty() || drive.Identity.ProductID.isEmpty()) &&
                VMParseInquiry(Inquiry(device.Handle()), inquiry)) {
                if (drive.Identity.VendorID.isEmpty()) drive.Identity.VendorID = inquiry.VendorID;
                if (drive.Identity.ProductID.isEmpty()) drive.Identity.ProductID = inquiry.ProductID;
            }
            VMParseSerialNumberPage(SerialNumberPage(device.Handle()), drive.Identity.SerialNumber);
        }
        FDrives.append(drive);
    }
    return true;
}

QString TVMOpticalDrivesLinux::DeviceMountPoint(int AIndex) const
{
    const TDrive* drive = At(AIndex);
    if (!drive || drive->MajorMinor.isEmpty()) return QString();
    QFile file(FPaths.MountInfo);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return VMMountPointOf(file.readAll(), drive->MajorMinor);
}

TVMOpticalDriveIdentity TVMOpticalDrivesLinux::DeviceInformation(int AIndex) const
{
    const TDrive* drive = At(AIndex);
    return drive ? drive->Identity : TVMOpticalDriveIdentity{};
}

bool TVMOpticalDrivesLinux::GetMediumInformation(int AIndex, TVMOpticalMediumInformation& AInfo)
{
    const TDevice device(DeviceNode(AIndex), O_RDONLY);
    if (!device.IsOpen()) return false;
    const int handle = device.Handle();
    // Read first because it names the last track of the last session, which the track query below
    // needs. That number is raised to at least 1, the lowest track number.
    const QByteArray disc = DiscInformation(handle);
    TVMDiscInformation parsed;
    if (!VMParseDiscInformation(disc, parsed)) return false;
    return VMMediumInformationOf(Configuration(handle), disc,
                                 TrackInformation(handle, std::max(1, parsed.LastTrackInLastSession)), Capacity(handle),
                                 AInfo);
}

QString TVMOpticalDrivesLinux::VolumeLabel(int AIndex)
{
    // The label that udev read for the mounted file system (ISO 9660, Joliet or UDF).
    if (const QString mount = DeviceMountPoint(AIndex); !mount.isEmpty()) {
        const QStorageInfo storage(mount);
        // For a folder that is no longer a mount point QStorageInfo describes the file system
        // around it; comparing the root path keeps that one's label from being returned.
        if (storage.isValid() && storage.rootPath() == QDir(mount).absolutePath() && !storage.name().isEmpty())
            return storage.name();
    }
    TVMFileSectorSource source(DeviceNode(AIndex));
    QByteArray sector(VMOpticalSectorSize, '\0');
    // ISO 9660 volume descriptors start at sector 16, after the system area. A short read counts
    // as no label.
    if (source.ReadAt(16 * VMOpticalSectorSize, sector.data(), sector.size()) != sector.size()) return QString();
    return VMIso9660VolumeLabel(sector);
}

bool TVMOpticalDrivesLinux::Lock(int AIndex)
{
    const TDevice device(DeviceNode(AIndex), O_RDONLY);
    // The driver keeps the door locked after this handle closes, so the lock lasts until Unlock
    // opens the node again.
    return device.IsOpen() && ::ioctl(device.Handle(), CDROM_LOCKDOOR, 1) == 0;
}

bool TVMOpticalDrivesLinux::Unlock(int AIndex)
{
    const TDevice device(DeviceNode(AIndex), O_RDONLY);
    if (!device.IsOpen()) return false;
    if (::ioctl(device.Handle(), CDROM_LOCKDOOR, 0) == 0) return true;
    // While others hold the drive open (a mount), only root may unlock at once; the driver
    // has dropped our lock all the same and unlocks when the last of them closes it.
    return errno == EBUSY;
}

bool TVMOpticalDrivesLinux::Eject(int AIndex)
{
    {
        // The inner block closes this read-only handle before the node is opened for writing
        // below.
        const TDevice device(DeviceNode(AIndex), O_RDONLY);
        if (!device.IsOpen()) return false;
        if (::ioctl(device.Handle(), CDROMEJECT, 0) == 0) return true;
    }
    // The driver refuses while the medium is mounted: allow removal and eject through the
    // drive itself (PREVENT ALLOW MEDIUM REMOVAL, START STOP UNIT with LoEj).
    const TDevice device(DeviceNode(AIndex), O_RDWR);
    if (!device.IsOpen()) return false;
    // Its result is ignored, since only the eject command decides. Both commands carry no data, so
    // success is a one-byte answer and an empty one means failure.
    Command(device.Handle(), {0x1E, 0, 0, 0, 0, 0}, 0);
    const bool ejected = !Command(device.Handle(), {0x1B, 0, 0, 0, 0x02, 0}, 0).isEmpty();
    if (!ejected) VMLog(kSection, u"eject failure -> "_s + DeviceNode(AIndex), TVMLogType::ltExclamation);
    return ejected;
}

bool TVMOpticalDrivesLinux::ReadImage(int AIndex, const QString& AImageFile, const TVMOpticalReadProgress& AProgress)
{
    if (!At(AIndex)) return false;
    TVMFileSectorSource source(DeviceNode(AIndex));
    if (!source.IsOpen()) return false;
    qint64 sectors = -1;
    {
        const TDevice device(DeviceNode(AIndex), O_RDONLY);
        quint32 last = 0, length = 0;
        // The capacity counts only if the drive's block length equals the sector size used here.
        // The last address is zero-based, hence the plus one: 359999 means 360000 sectors.
        if (device.IsOpen() && VMParseCapacity(Capacity(device.Handle()), last, length) && length == VMOpticalSectorSize)
            sectors = qint64(last) + 1;
    }
    if (sectors < 0) {
        const qint64 size = source.Size();
        if (size <= 0) return false;
        // Integer division drops an incomplete sector at the end.
        sectors = size / VMOpticalSectorSize;
    }
    const TVMImageReadResult result = VMReadImage(source, sectors, AImageFile, AProgress);
    if (result == TVMImageReadResult::irReadFailed)
        VMLog(kSection, u"read failure -> "_s + DeviceNode(AIndex), TVMLogType::ltExclamation);
    // An abort also returns false, but only a read failure is logged.
    return result == TVMImageReadResult::irDone;
}
