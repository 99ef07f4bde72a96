/*
 * Builds one text section of the hardware report at a time. BuildWMISection takes a section
 * number, looks up its class, title and labels in a fixed table, and asks the installed provider
 * for the objects, or the Linux readers when there is none. The readers turn /proc, /sys and Qt's
 * volume list into property and value pairs, leaving a value empty where the machine gives none.
 * The printed order comes from the table and not from the readers, so the two meet only through
 * the property names. The provider is the one piece of changeable shared state and has its own
 * lock.
 */
#include "VMWMI.h"

#include "VMAnsi.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTimeZone>

#include <sys/utsname.h>
#include <unistd.h>

#include <exception>
#include <map>

using namespace Qt::StringLiterals;

namespace {

const QString cRule = QString(72, u'=');
const QString cLine = QString(72, u'-');

// One section of the report: Class is what the source is asked for, Title is printed once above
// the first object.
struct TSection
{
    QString Class;
    QString Title;
    // The list order is the print order; a property the source does not deliver still prints its
    // label, with nothing behind it.
    QList<QPair<QString, QString>> Labels;  // property, label
};

// The position in this table is the section number callers pass, so reordering entries changes
// which section a number means. Position 0 also decides the "System" heading in BuildWMISection.
const QList<TSection>& Sections()
{
    // Built on the first call and kept; C++ makes this initialisation of a local static
    // thread-safe.
    static const QList<TSection> sections = {
        {u"Win32_OperatingSystem"_s, u"　オペレーションシステム"_s,
         {{u"Name"_s, u"名称"_s}, {u"Caption"_s, u"キャプション"_s}, {u"CSDVersion"_s, u"サービスパック"_s},
          {u"BuildNumber"_s, u"ビルド"_s}, {u"OSLanguage"_s, u"言語"_s}, {u"CSName"_s, u"コンピュータ名"_s},
          {u"RegisteredUser"_s, u"ユーザー名"_s}, {u"CurrentTimeZone"_s, u"タイムゾーン"_s},
          {u"BootDevice"_s, u"ブートデバイス"_s}, {u"SystemDevice"_s, u"システムデバイス"_s},
          {u"WindowsDirectory"_s, u"ＯＳディレクトリ"_s}, {u"SystemDirectory"_s, u"システムディレクトリ"_s},
          {u"LocalDateTime"_s, u"現在日付"_s}, {u"LastBootUpTime"_s, u"最終起動日付"_s},
          {u"InstallDate"_s, u"インストール日付"_s}, {u"Description"_s, u"備考"_s}}},
        {u"Win32_Processor"_s, u"　CPU"_s,
         {{u"Name"_s, u"名称"_s}, {u"Caption"_s, u"キャプション"_s}, {u"CurrentClockSpeed"_s, u"クロック"_s},
          {u"MaxClockSpeed"_s, u"最大クロック"_s}, {u"CurrentVoltage"_s, u"電圧"_s},
          {u"L2CacheSize"_s, u"L2キャッシュ"_s}, {u"L2CacheSpeed"_s, u"L2キャッシュスピード"_s},
          {u"ProcessorId"_s, u"プロセッサID"_s}, {u"ProcessorType"_s, u"プロセッサタイプ"_s},
          {u"Revision"_s, u"リビジョン"_s}, {u"Version"_s, u"バージョン"_s}, {u"SocketDesignation"_s, u"ソケット"_s},
          {u"OtherFamilyDescription"_s, u"その他の説明"_s}, {u"Description"_s, u"備考"_s}}},
        {u"Win32_PhysicalMemory"_s, u"　メモリ"_s,
         {{u"Name"_s, u"名称"_s}, {u"Caption"_s, u"キャプション"_s}, {u"BankLabel"_s, u"バンク"_s},
          {u"DeviceLocator"_s, u"デバイス"_s}, {u"Capacity"_s, u"容量"_s}, {u"HotSwappable"_s, u"ホットスワパブル"_s},
          {u"MemoryType"_s, u"タイプ"_s}, {u"Removable"_s, u"リムーバブル"_s}, {u"SerialNumber"_s, u"シリアル"_s},
          {u"Speed"_s, u"スピード"_s}, {u"Version"_s, u"バージョン"_s}, {u"Description"_s, u"備考"_s}}},
        {u"Win32_DiskDrive"_s, u"　ディスク"_s,
         {{u"Name"_s, u"名称"_s}, {u"Caption"_s, u"キャプション"_s}, {u"Model"_s, u"モデル"_s}, {u"Size"_s, u"サイズ"_s},
          {u"TotalTracks"_s, u"トラック"_s}, {u"TotalCylinders"_s, u"シリンダ"_s}, {u"TotalHeads"_s, u"ヘッド"_s},
          {u"TotalSectors"_s, u"セクタ"_s}, {u"BytesPerSector"_s, u"セクタサイズ"_s},
          {u"TracksPerCylinder"_s, u"トラック/シリンダ"_s}, {u"SectorsPerTrack"_s, u"セクタ/トラック"_s},
          {u"InterfaceType"_s, u"インターフェイス"_s}, {u"deviceID"_s, u"デバイスID"_s},
          {u"MediaType"_s, u"メディアタイプ"_s}, {u"SCSIBus"_s, u"SCSIBus"_s},
          {u"SCSILogicalUnit"_s, u"SCSILogicalUnit"_s}, {u"SCSIPort"_s, u"SCSIPort"_s},
          {u"SCSITargetId"_s, u"SCSITargetId"_s}, {u"Signature"_s, u"署名"_s}, {u"Description"_s, u"備考"_s}}},
        {u"Win32_USBController"_s, u"　USBコントローラー"_s,
         {{u"Name"_s, u"名称"_s}, {u"Caption"_s, u"キャプション"_s}, {u"Manufacturer"_s, u"メーカー"_s},
          {u"deviceID"_s, u"デバイスID"_s}, {u"ProtocolSupported"_s, u"サポートプロトコル"_s},
          {u"Description"_s, u"備考"_s}}},
        {u"Win32_LogicalDisk"_s, u"　ドライブ"_s,
         {{u"Name"_s, u"名称"_s}, {u"Caption"_s, u"キャプション"_s}, {u"VolumeName"_s, u"ボリューム"_s},
          {u"VolumeSerialNumber"_s, u"ボリュームシリアル"_s}, {u"Size"_s, u"サイズ"_s}, {u"FreeSpace"_s, u"空き容量"_s},
          {u"MediaType"_s, u"メディアタイプ"_s}, {u"ProviderName"_s, u"プロバイダ名"_s},
          {u"SupportsDiskQuotas"_s, u"SupportsDiskQuotas"_s}, {u"QuotasDisabled"_s, u"QuotasDisabled"_s},
          {u"QuotasIncomplete"_s, u"QuotasIncomplete"_s}, {u"QuotasRebuilding"_s, u"QuotasRebuilding"_s},
          {u"VolumeDirty"_s, u"VolumeDirty"_s}, {u"deviceID"_s, u"デバイスID"_s}, {u"Description"_s, u"備考"_s}}},
        {u"Win32_CDROMDrive"_s, u"　CDROM"_s,
         {{u"Name"_s, u"名称"_s}, {u"Caption"_s, u"キャプション"_s}, {u"drive"_s, u"ドライブ"_s},
          {u"VolumeName"_s, u"ボリューム"_s}, {u"VolumeSerialNumber"_s, u"ボリュームシリアル"_s},
          {u"Size"_s, u"サイズ"_s}, {u"deviceID"_s, u"デバイスID"_s}, {u"MediaType"_s, u"メディアタイプ"_s},
          {u"MediaLoaded"_s, u"メディア"_s}, {u"SCSIBus"_s, u"SCSIBus"_s}, {u"SCSILogicalUnit"_s, u"SCSILogicalUnit"_s},
          {u"SCSIPort"_s, u"SCSIPort"_s}, {u"SCSITargetId"_s, u"SCSITargetId"_s}, {u"Status"_s, u"ステータス"_s},
          {u"StatusInfo"_s, u"ステータス情報"_s}, {u"Description"_s, u"備考"_s}}},
        {u"Win32_PnPEntity"_s, u"　PNP"_s,
         {{u"ClassGUID"_s, u"GUID"_s}, {u"Name"_s, u"名称"_s}, {u"deviceID"_s, u"Device　ID"_s},
          {u"PNPDeviceID"_s, u"PNP Device ID"_s}, {u"Manufacturer"_s, u"メーカー"_s}, {u"Description"_s, u"備考"_s}}},
        {u"Win32_USBHub"_s, u"　USBHub"_s,
         {{u"deviceID"_s, u"デバイスID"_s}, {u"PNPDeviceID"_s, u"PNP Device ID"_s}, {u"Description"_s, u"備考"_s}}},
    };
    return sections;
}

// Guards gProvider only; it is not held while a provider runs.
QMutex gProviderLock;
TVMWMIProvider gProvider;

// A file that cannot be opened reads as empty text, the same as an empty file. The readers below
// rely on this, since many /sys entries exist only for some devices.
QString ReadText(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// "key<sep>value" lines; the first value of a key wins.
std::map<QString, QString> ReadPairs(const QString& APath, QChar ASeparator)
{
    std::map<QString, QString> pairs;
    for (const QString& line : ReadText(APath).split(u'\n')) {
        const qsizetype at = line.indexOf(ASeparator);
        // Drops lines without a separator and lines whose key would be empty.
        if (at <= 0) continue;
        QString value = line.mid(at + 1).trimmed();
        // Takes off one pair of enclosing quotes: "Linux" with its quotes is 7 characters and
        // becomes the 5 between them. The size check keeps a value that is a single quote
        // character from counting as a pair.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) value = value.mid(1, value.size() - 2);
        // emplace leaves an existing key alone, which is what makes the first value win.
        pairs.emplace(line.left(at).trimmed(), value);
    }
    return pairs;
}

// A missing key gives an empty string, so callers need no check of their own.
QString Value(const std::map<QString, QString>& APairs, const QString& AKey)
{
    const auto it = APairs.find(AKey);
    return it == APairs.end() ? QString() : it->second;
}

// Gives exactly one object, combining os-release, uname, the environment variables and the volume
// mounted at the root. Properties with no Linux source here are set to empty strings.
QList<TVMWMIObject> OperatingSystem()
{
    const auto os = ReadPairs(u"/etc/os-release"_s, u'=');
    utsname names{};
    uname(&names);
    // Taken once, so that the current date and the boot date derived from it refer to the same
    // moment.
    const QDateTime now = QDateTime::currentDateTime();
    // The first field of /proc/uptime is the seconds since boot: "3600.50 7000.00" gives 3600.5,
    // and the boot date below is the current time minus 3600500 milliseconds.
    const double uptime = ReadText(u"/proc/uptime"_s).section(u' ', 0, 0).toDouble();
    QStorageInfo root(u"/"_s);
    // The time zone is given in minutes from UTC: an offset of 32400 seconds becomes 540.
    return {{{u"Name"_s, Value(os, u"PRETTY_NAME"_s)},
             {u"Caption"_s, Value(os, u"NAME"_s)},
             {u"CSDVersion"_s, QString()},
             {u"BuildNumber"_s, QString::fromLocal8Bit(names.release)},
             {u"OSLanguage"_s, qEnvironmentVariable("LANG")},
             {u"CSName"_s, QSysInfo::machineHostName()},
             {u"RegisteredUser"_s, qEnvironmentVariable("USER")},
             {u"CurrentTimeZone"_s, QString::number(now.offsetFromUtc() / 60)},
             {u"BootDevice"_s, QString::fromLocal8Bit(root.device())},
             {u"SystemDevice"_s, QString::fromLocal8Bit(root.device())},
             {u"WindowsDirectory"_s, u"/"_s},
             {u"SystemDirectory"_s, u"/usr/bin"_s},
             {u"LocalDateTime"_s, now.toString(u"yyyy/MM/dd hh:mm:ss"_s)},
             {u"LastBootUpTime"_s, now.addMSecs(-qint64(uptime * 1000)).toString(u"yyyy/MM/dd hh:mm:ss"_s)},
             {u"InstallDate"_s, QString()},
             {u"Description"_s, Value(os, u"VERSION"_s) + u" "_s + QString::fromLocal8Bit(names.version)}}};
}

QList<TVMWMIObject> Processors()
{
    // One object per physical package, as the processor class counts sockets.
    QList<TVMWMIObject> objects;
    // Sockets already reported. Where cpuinfo has no "physical id" the socket is an empty string
    // for all blocks, so they fold into one object.
    QStringList seen;
    // /proc/cpuinfo has a block for each logical processor, with an empty line between blocks. Two
    // sockets with 8 logical processors each give 16 blocks but 2 objects, made from the first
    // block of each socket.
    for (const QString& block : ReadText(u"/proc/cpuinfo"_s).split(u"\n\n"_s)) {
        std::map<QString, QString> pairs;
        for (const QString& line : block.split(u'\n')) {
            const qsizetype at = line.indexOf(u':');
            if (at > 0) pairs.emplace(line.left(at).trimmed(), line.mid(at + 1).trimmed());
        }
        // Splitting empty text still yields one empty block; this skips it, so an unreadable
        // cpuinfo gives no objects.
        if (pairs.empty()) continue;
        const QString socket = Value(pairs, u"physical id"_s);
        if (seen.contains(socket)) continue;
        seen.append(socket);
        // The /sys folder is that of the first logical processor seen on the socket; its clock and
        // cache stand for the whole package.
        const QString cpuDir = u"/sys/devices/system/cpu/cpu"_s + Value(pairs, u"processor"_s);
        // This value is in kHz: 3600000 is reported as 3600 MHz. When the file is missing the
        // property stays empty instead of showing 0.
        const QString maxKHz = ReadText(cpuDir + u"/cpufreq/cpuinfo_max_freq"_s);
        objects.append({{u"Name"_s, Value(pairs, u"model name"_s)},
                        {u"Caption"_s, u"Family %1 Model %2 Stepping %3"_s.arg(Value(pairs, u"cpu family"_s),
                                                                             Value(pairs, u"model"_s),
                                                                             Value(pairs, u"stepping"_s))},
                        {u"CurrentClockSpeed"_s, QString::number(qRound(Value(pairs, u"cpu MHz"_s).toDouble()))},
                        {u"MaxClockSpeed"_s, maxKHz.isEmpty() ? QString() : QString::number(maxKHz.toLongLong() / 1000)},
                        {u"CurrentVoltage"_s, QString()},
                        {u"L2CacheSize"_s, ReadText(cpuDir + u"/cache/index2/size"_s)},
                        {u"L2CacheSpeed"_s, QString()},
                        {u"ProcessorId"_s, QString()},
                        {u"ProcessorType"_s, QString()},
                        {u"Revision"_s, Value(pairs, u"stepping"_s)},
                        {u"Version"_s, Value(pairs, u"microcode"_s)},
                        {u"SocketDesignation"_s, socket},
                        {u"OtherFamilyDescription"_s, QString()},
                        {u"Description"_s, Value(pairs, u"vendor_id"_s)}});
    }
    return objects;
}

// Reports the memory as a single object holding the system total, not one object per module, so
// bank, speed and serial number print empty.
QList<TVMWMIObject> PhysicalMemory()
{
    const auto mem = ReadPairs(u"/proc/meminfo"_s, u':');
    // The value looks like "16384000 kB"; the part before the space is taken and multiplied by
    // 1024 below, giving 16777216000 bytes.
    const qint64 kib = Value(mem, u"MemTotal"_s).section(u' ', 0, 0).toLongLong();
    // Without a usable total there is no object, and the section then prints no title.
    if (kib <= 0) return {};
    return {{{u"Name"_s, u"Physical Memory"_s}, {u"Caption"_s, u"Physical Memory"_s}, {u"Capacity"_s,
             QString::number(kib * 1024)}, {u"Removable"_s, u"False"_s}, {u"Description"_s, u"MemTotal"_s}}};
}

// Filters by name prefix: loop, RAM and compressed RAM devices, optical drives, device mapper
// volumes and software RAID sets do not count as disks.
bool IsDiskName(const QString& AName)
{
    return !AName.startsWith(u"loop"_s) && !AName.startsWith(u"ram"_s) && !AName.startsWith(u"zram"_s) &&
           !AName.startsWith(u"sr"_s) && !AName.startsWith(u"dm-"_s) && !AName.startsWith(u"md"_s);
}

// Serves both the disk and the CD-ROM section; AOptical chooses which half of /sys/block is
// reported. Names are sorted, so the device numbers in the report follow the name order.
QList<TVMWMIObject> BlockDevices(bool AOptical)
{
    QList<TVMWMIObject> objects;
    const QStringList names = QDir(u"/sys/block"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        // For AOptical true only "sr" names pass. For false an "sr" name fails the first test and
        // the others must also pass IsDiskName.
        if (AOptical != name.startsWith(u"sr"_s) || (!AOptical && !IsDiskName(name))) continue;
        const QString dir = u"/sys/block/"_s + name;
        // The kernel gives this size in units of 512 bytes whatever the logical block size is,
        // hence the fixed factor below: 1000215216 units are 512110190592 bytes.
        const qint64 sectors = ReadText(dir + u"/size"_s).toLongLong();
        // The trim removes the joining space when the vendor or the model is missing.
        const QString model = (ReadText(dir + u"/device/vendor"_s) + u" "_s + ReadText(dir + u"/device/model"_s)).trimmed();
        const bool removable = ReadText(dir + u"/removable"_s) == u"1"_s;
        // The entries in /sys/block are links; the resolved path shows the bus the device hangs
        // on. A path with "/usb" in it is reported as USB, others as SCSI.
        const QString transport = QFileInfo(dir).canonicalFilePath().contains(u"/usb"_s) ? u"USB"_s : u"SCSI"_s;
        TVMWMIObject object = {{u"Name"_s, u"/dev/"_s + name}, {u"Caption"_s, model}, {u"Model"_s, model},
                               {u"Size"_s, QString::number(sectors * 512)}, {u"TotalSectors"_s, QString::number(sectors)},
                               {u"BytesPerSector"_s, ReadText(dir + u"/queue/logical_block_size"_s)},
                               {u"InterfaceType"_s, transport}, {u"deviceID"_s, u"/dev/"_s + name},
                               {u"MediaType"_s, removable ? u"Removable Media"_s : u"Fixed hard disk media"_s},
                               {u"Description"_s, ReadText(dir + u"/device/rev"_s)}};
        // Only the CD-ROM section has a label for this property.
        if (AOptical) object.append({u"drive"_s, u"/dev/"_s + name});
        objects.append(object);
    }
    return objects;
}

// Finds the controllers among the PCI devices by their class code rather than by a driver, so a
// controller without a loaded driver is listed too.
QList<TVMWMIObject> USBControllers()
{
    // Keyed by the full class code, whose last byte tells the programming interface: 0x0c0330
    // gives xHCI. A code not in the table leaves the protocol empty.
    static const std::map<QString, QString> protocols = {
        {u"0x0c0300"_s, u"UHCI"_s}, {u"0x0c0310"_s, u"OHCI"_s}, {u"0x0c0320"_s, u"EHCI"_s}, {u"0x0c0330"_s, u"xHCI"_s}};
    QList<TVMWMIObject> objects;
    const QString root = u"/sys/bus/pci/devices/"_s;
    for (const QString& slot : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString pciClass = ReadText(root + slot + u"/class"_s);
        // 0x0c03 is the PCI class prefix for USB controllers.
        if (!pciClass.startsWith(u"0x0c03"_s)) continue;
        const QString id = ReadText(root + slot + u"/vendor"_s) + u":"_s + ReadText(root + slot + u"/device"_s);
        objects.append({{u"Name"_s, u"USB Controller "_s + id}, {u"Caption"_s, u"USB Controller "_s + id},
                        {u"Manufacturer"_s, ReadText(root + slot + u"/vendor"_s)}, {u"deviceID"_s, slot},
                        {u"ProtocolSupported"_s, Value(protocols, pciClass)}, {u"Description"_s, pciClass}});
    }
    return objects;
}

// One object per mounted volume, not per partition: a device mounted at two places appears twice,
// with different names and the same deviceID.
QList<TVMWMIObject> LogicalDisks()
{
    QList<TVMWMIObject> objects;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        const QString type = QString::fromLocal8Bit(volume.fileSystemType());
        // These file systems live in memory, are layered over others or are packed images, so they
        // would only repeat or clutter the list of drives.
        if (type == u"tmpfs"_s || type == u"devtmpfs"_s || type == u"overlay"_s || type == u"squashfs"_s) continue;
        objects.append({{u"Name"_s, volume.rootPath()}, {u"Caption"_s, volume.rootPath()},
                        {u"VolumeName"_s, volume.name()}, {u"Size"_s, QString::number(volume.bytesTotal())},
                        {u"FreeSpace"_s, QString::number(volume.bytesAvailable())},
                        {u"MediaType"_s, volume.isReadOnly() ? u"ReadOnly"_s : u"ReadWrite"_s},
                        {u"ProviderName"_s, QString::fromLocal8Bit(volume.device())},
                        {u"deviceID"_s, QString::fromLocal8Bit(volume.device())}, {u"Description"_s, type}});
    }
    return objects;
}

// Walks the USB device folder, which also holds entries for interfaces. Those have no bDeviceClass
// file, read as empty and drop out with the devices that are not hubs.
QList<TVMWMIObject> USBHubs()
{
    QList<TVMWMIObject> objects;
    const QString root = u"/sys/bus/usb/devices/"_s;
    for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // 09 is the USB device class for hubs.
        if (ReadText(root + name + u"/bDeviceClass"_s) != u"09"_s) continue;
        objects.append({{u"deviceID"_s, name},
                        {u"PNPDeviceID"_s, ReadText(root + name + u"/idVendor"_s) + u":"_s +
                                               ReadText(root + name + u"/idProduct"_s)},
                        {u"Description"_s, ReadText(root + name + u"/product"_s)}});
    }
    return objects;
}

// Compares names without case, so a provider may spell deviceID as DeviceID. The first match wins,
// and a property that is absent gives an empty value rather than an error.
QString PropertyValue(const TVMWMIObject& AObject, const QString& AName)
{
    for (const auto& [name, value] : AObject)
        if (name.compare(AName, Qt::CaseInsensitive) == 0) return value.trimmed();
    return {};
}

}  // namespace

TVMWMIProvider VMSetWMIProvider(TVMWMIProvider AProvider)
{
    QMutexLocker lock(&gProviderLock);
    // After the swap the parameter holds the previous provider, which is returned. A caller can
    // pass it back later to restore it.
    std::swap(gProvider, AProvider);
    return AProvider;
}

// Class names are matched exactly, including case. A class with no reader here, such as
// Win32_PnPEntity, gives an empty list, and its section shrinks to one blank line.
QList<TVMWMIObject> VMLinuxWMIObjects(const QString& AClass)
{
    if (AClass == u"Win32_OperatingSystem"_s) return OperatingSystem();
    if (AClass == u"Win32_Processor"_s) return Processors();
    if (AClass == u"Win32_PhysicalMemory"_s) return PhysicalMemory();
    if (AClass == u"Win32_DiskDrive"_s) return BlockDevices(false);
    if (AClass == u"Win32_USBController"_s) return USBControllers();
    if (AClass == u"Win32_LogicalDisk"_s) return LogicalDisks();
    if (AClass == u"Win32_CDROMDrive"_s) return BlockDevices(true);
    if (AClass == u"Win32_USBHub"_s) return USBHubs();
    return {};
}

QString VMWMILabel(const QString& ALabel)
{
    // Already fills the column: 8 letters, 2 ASCII spaces and 5 ideographic spaces of width 2 make
    // 20. The general path would end with 6 ideographic spaces and no ASCII ones.
    if (ALabel == u"SCSIPort"_s) return ALabel + u"  "_s + QString(5, QChar(0x3000));
    qsizetype width = VMAnsiByteLength(ALabel);
    QString text = ALabel;
    // An ideographic space is 2 columns wide, so an odd width must be made even first. "SCSIBus"
    // is 7 wide, becomes 8 with one space, and 6 ideographic spaces bring it to 20. A label of 20
    // or more is left as it is.
    if (width % 2 != 0 && width < 20) {
        text += u' ';
        ++width;
    }
    for (; width < 20; width += 2) text += QChar(0x3000);
    return text;
}

// Fetches the objects first and then prints them, so a source that fails leaves only its message
// in the list.
void BuildWMISection(int ASection, QStringList* AStrings)
{
    if (ASection < 0 || ASection >= Sections().size()) return;
    QStringList own;
    // With a null list the section is still built, into a local list that is thrown away.
    QStringList& lines = AStrings ? *AStrings : own;
    const TSection& section = Sections().at(ASection);
    TVMWMIProvider provider;
    {
        QMutexLocker lock(&gProviderLock);
        // The provider is copied under the lock and called outside it. A provider that itself
        // calls VMSetWMIProvider would otherwise block on this non-recursive mutex, and a slow one
        // would hold up other threads.
        provider = gProvider;
    }
    QList<TVMWMIObject> objects;
    try {
        objects = provider ? provider(section.Class) : VMLinuxWMIObjects(section.Class);
    } catch (const std::exception& e) {
        lines.append(QString::fromUtf8(e.what()));
        // Returns without a title or a closing blank line.
        return;
    }
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The title waits for the first object, so an empty class shows no heading.
        if (i == 0) lines << cRule << section.Title;
        try {
            // Objects are numbered from 1: the first disk is "Device 1", while section 0 says
            // "System 1".
            lines << cLine << (ASection == 0 ? u"　System "_s : u"　Device "_s) + QString::number(i + 1) << cLine;
            for (const auto& [property, label] : section.Labels)
                lines.append(u"　"_s + VMWMILabel(label) + u"："_s + PropertyValue(objects[i], property));
        } catch (const std::exception& e) {
            // Lines already added for this object stay, and the loop goes on with the next object.
            lines << cLine << u"　（！）エラー　　　："_s + QString::fromUtf8(e.what());
        }
    }
    lines.append(QString());
}
