/*
 * Serves MTP devices through the portable-device interface. DeviceIDs detects and opens the
 * devices and keeps each as a shared TDevice; Open wraps one in a TMtpConnection, which lists
 * objects, gives their values and makes TMtpStream readers. Connections and streams share the
 * entry, so it outlives its removal from the list while one of them holds it. Listing fills caches
 * that later calls on the object IDs use. FLock guards the device list, a device's own Lock its
 * session and caches, and a cancel goes through an atomic flag outside both.
 */
#include "VMPortableDeviceMtp.h"

#include "VERarDateTime.h"
#include "VMLog.h"

#include <libmtp.h>

#include <QDateTime>
#include <QMutexLocker>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The fixed ID of the device object: its parent is the empty ID, its children are the storages.
constexpr auto kRootID = u"DEVICE";
// The parent number by which libmtp means the top level of a storage.
constexpr quint32 kStorageRoot = LIBMTP_FILES_AND_FOLDERS_ROOT;

QString Hex(quint32 AValue)
{
    return QString::number(AValue, 16);
}

// "s:<storage>" or "o:<storage>:<object>", numbers in hex.
bool ParseID(const QString& AID, bool& AIsStorage, quint32& AStorage, quint32& AObject)
{
    const QStringList parts = AID.split(u':');
    bool ok1 = false;
    bool ok2 = true;
    // "s:10001" gives storage 0x10001 with the root marker as its object, so EnumObjects can pass
    // the result to Children as it is.
    if (parts.size() == 2 && parts[0] == u"s"_s) {
        AIsStorage = true;
        AStorage = parts[1].toUInt(&ok1, 16);
        AObject = kStorageRoot;
    } else if (parts.size() == 3 && parts[0] == u"o"_s) {
        // "o:10001:2a" gives object 42 in storage 0x10001.
        AIsStorage = false;
        AStorage = parts[1].toUInt(&ok1, 16);
        AObject = parts[2].toUInt(&ok2, 16);
    } else {
        return false;
    }
    return ok1 && ok2;
}

// The counterpart of ParseID; the two must keep the same form and number base.
QString ObjectID(quint32 AStorage, quint32 AObject)
{
    return u"o:"_s + Hex(AStorage) + u':' + Hex(AObject);
}

// The content type follows from libmtp's class of the file type, the format from the exact type. A
// type that the switch does not name keeps the unspecified format but still has its content type.
void MapFileType(int AType, TWPDContentType& AContent, TWPDObjectFormat& AFormat)
{
    using C = TWPDContentType;
    using F = TWPDObjectFormat;
    const auto type = LIBMTP_filetype_t(AType);
    AFormat = F::_WPD_OBJECT_FORMAT_UNSPECIFIED;
    if (type == LIBMTP_FILETYPE_FOLDER) {
        AContent = C::_WPD_CONTENT_TYPE_FOLDER;
        AFormat = F::_WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
        return;
    }
    // Container types that can hold sound or pictures, such as MP4, count as video.
    if (LIBMTP_FILETYPE_IS_IMAGE(type))
        AContent = C::_WPD_CONTENT_TYPE_IMAGE;
    else if (LIBMTP_FILETYPE_IS_VIDEO(type) || LIBMTP_FILETYPE_IS_AUDIOVIDEO(type))
        AContent = C::_WPD_CONTENT_TYPE_VIDEO;
    else if (LIBMTP_FILETYPE_IS_AUDIO(type))
        AContent = C::_WPD_CONTENT_TYPE_AUDIO;
    else
        AContent = C::_WPD_CONTENT_TYPE_GENERIC_FILE;
    switch (type) {
    // JFIF has a file type of its own, so the general JPEG type goes to the EXIF format.
    case LIBMTP_FILETYPE_JPEG: AFormat = F::_WPD_OBJECT_FORMAT_EXIF; break;
    case LIBMTP_FILETYPE_JFIF: AFormat = F::_WPD_OBJECT_FORMAT_JFIF; break;
    case LIBMTP_FILETYPE_TIFF: AFormat = F::_WPD_OBJECT_FORMAT_TIFF; break;
    case LIBMTP_FILETYPE_BMP: AFormat = F::_WPD_OBJECT_FORMAT_BMP; break;
    case LIBMTP_FILETYPE_GIF: AFormat = F::_WPD_OBJECT_FORMAT_GIF; break;
    case LIBMTP_FILETYPE_PNG: AFormat = F::_WPD_OBJECT_FORMAT_PNG; break;
    case LIBMTP_FILETYPE_MP4: AFormat = F::_WPD_OBJECT_FORMAT_MP4; break;
    case LIBMTP_FILETYPE_AVI: AFormat = F::_WPD_OBJECT_FORMAT_AVI; break;
    case LIBMTP_FILETYPE_MPEG: AFormat = F::_WPD_OBJECT_FORMAT_MPEG; break;
    case LIBMTP_FILETYPE_WMV: AFormat = F::_WPD_OBJECT_FORMAT_WMV; break;
    case LIBMTP_FILETYPE_MP3: AFormat = F::_WPD_OBJECT_FORMAT_MP3; break;
    case LIBMTP_FILETYPE_WAV: AFormat = F::_WPD_OBJECT_FORMAT_WAVE; break;
    default: break;
    }
}

}  // namespace

// One listed device: its session (null once it failed) and the objects seen so far.
struct TVMPortableDeviceMtp::TDevice
{
    // Compared with the next detection to tell whether the same device still sits at this place.
    TVMMtpRawDevice Raw;
    QString ID;
    QMutex Lock;  // one call on the device at a time
    std::unique_ptr<TVMMtpSession> Session;
    // Keyed by the object number alone, without the storage. A new listing overwrites entries;
    // nothing removes them while the device entry lives.
    std::map<quint32, TVMMtpObject> Objects;
    // Filled only when the children of the device object are listed; GetValues knows no storage
    // before that.
    std::map<quint32, TVMMtpStorage> Storages;
    // Atomic because Cancel sets it without Lock, which a running read holds. It belongs to the
    // device, so its streams share it.
    std::atomic<bool> Cancelled{false};
};

namespace {

using TDevice = TVMPortableDeviceMtp::TDevice;

// Reads an object in parts when the device can, else whole into a temporary file; a cancel
// of the device stops either at its next part. A failure or a cancel is final for the stream.
class TMtpStream : public TVMPortableDeviceStream
{
public:
    TMtpStream(std::shared_ptr<TDevice> ADevice, quint32 AObject, quint64 ASize)
        : FDevice(std::move(ADevice)), FObject(AObject), FSize(ASize)
    {
    }

    qint64 Read(char* AData, qint64 AMax) override
    {
        if (FFailed || FDevice->Cancelled) return -1;
        if (AMax <= 0) return 0;
        // Held for the whole transfer, so other calls that need this device's session wait until
        // the part, or the whole copy, is through.
        QMutexLocker lock(&FDevice->Lock);
        if (!FDevice->Session) return -1;
        if (!FWhole && FDevice->Session->CanReadPartial()) {
            if (FOffset >= FSize) return 0;
            QByteArray data;
            // Asks for no more than is left: at offset 900 of a 1000-byte object a request for 512
            // becomes 100.
            const quint32 max = quint32(std::min<quint64>(quint64(AMax), FSize - FOffset));
            // A part that brings nothing before the object's end is a broken transfer too.
            if (!FDevice->Session->ReadPartial(FObject, FOffset, std::min<quint32>(max, 0x7FFFFFFF), data) ||
                data.isEmpty() || data.size() > qsizetype(max)) {
                FFailed = true;
                return -1;
            }
            // The check above keeps the part within max, and so within the caller's AMax bytes.
            std::memcpy(AData, data.constData(), size_t(data.size()));
            // A part may be shorter than asked; the next one starts after the bytes that really
            // came.
            FOffset += quint64(data.size());
            return data.size();
        }
        // The first Read copies the entire object, later ones only read the file. Once FWhole is
        // set, the branch for partial reads is no longer taken.
        if (!FWhole) {
            FWhole = std::make_unique<QTemporaryFile>();
            // A short write, as on a full disk, is reported as false.
            const auto put = [this](const char* AChunk, qint64 ASize) { return FWhole->write(AChunk, ASize) == ASize; };
            const auto progress = [this](quint64, quint64) { return !FDevice->Cancelled.load(); };
            // Writing leaves the position at the end, so the file is rewound before the first
            // bytes are handed out.
            if (!FWhole->open() || !FDevice->Session->ReadWhole(FObject, put, progress) || !FWhole->seek(0)) {
                FFailed = true;
                return -1;
            }
        }
        const qint64 read = FWhole->read(AData, AMax);
        if (read < 0) FFailed = true;
        return read < 0 ? -1 : read;
    }

private:
    // Keeps the session alive even when the connection is gone or the device has left the list.
    std::shared_ptr<TDevice> FDevice;
    quint32 FObject;
    // The size known when the stream was made; it marks the end for partial reads, while a whole
    // copy ends with its file.
    quint64 FSize;
    // Used by partial reads only; the temporary file keeps its own position.
    quint64 FOffset = 0;
    bool FFailed = false;
    std::unique_ptr<QTemporaryFile> FWhole;
};

// Has no state but the shared entry, so two connections to one device use the same session, lock
// and caches.
class TMtpConnection : public TVMPortableDeviceConnection
{
public:
    explicit TMtpConnection(std::shared_ptr<TDevice> ADevice) : FDevice(std::move(ADevice)) {}

    bool EnumObjects(const QString& AParentID, QStringList& AIDs, qint32& ACode) override
    {
        AIDs.clear();
        // The tree is walked from the empty ID to the device object, on to the storages and then
        // to their objects. This first step needs no session.
        if (AParentID.isEmpty()) {
            AIDs << QString::fromUtf16(kRootID);
            return true;
        }
        QMutexLocker lock(&FDevice->Lock);
        TVMMtpSession* session = FDevice->Session.get();
        if (!session) {
            ACode = -1;
            return false;
        }
        if (AParentID == QString::fromUtf16(kRootID)) {
            QList<TVMMtpStorage> storages;
            if (!session->Storages(storages)) {
                ACode = -1;
                return false;
            }
            for (const TVMMtpStorage& storage : storages) {
                // Kept for GetValues, which does not ask the device for a storage.
                FDevice->Storages[storage.ID] = storage;
                AIDs << u"s:"_s + Hex(storage.ID);
            }
            return true;
        }
        bool isStorage = false;
        quint32 storage = 0;
        quint32 parent = 0;
        // Storages and folders take the same path from here: parent is the root marker for the
        // one, the folder's number for the other.
        if (!ParseID(AParentID, isStorage, storage, parent)) {
            ACode = -1;
            return false;
        }
        QList<TVMMtpObject> children;
        if (!session->Children(storage, parent, children)) {
            ACode = -1;
            return false;
        }
        for (const TVMMtpObject& child : children) {
            // Saves GetValues and GetStream a query per child, and renews what an earlier listing
            // stored.
            FDevice->Objects[child.ID] = child;
            AIDs << ObjectID(storage, child.ID);
        }
        return true;
    }

    bool GetValues(const QString& AObjectID, TVMPortableDeviceValues& AValues) override
    {
        AValues = {};
        QMutexLocker lock(&FDevice->Lock);
        TVMMtpSession* session = FDevice->Session.get();
        // The device object has values even without a session; only its name then stays unset.
        if (AObjectID == QString::fromUtf16(kRootID)) {
            AValues.ContentType = TWPDContentType::_WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
            if (session) AValues.Name = session->FriendlyName().isEmpty() ? session->ModelName() : session->FriendlyName();
            return true;
        }
        bool isStorage = false;
        quint32 storage = 0;
        quint32 id = 0;
        if (!ParseID(AObjectID, isStorage, storage, id)) return false;
        if (isStorage) {
            const auto it = FDevice->Storages.find(storage);
            if (it == FDevice->Storages.end()) return false;
            QString name = it->second.Description.trimmed();
            if (name.isEmpty()) name = it->second.VolumeIdentifier.trimmed();
            // The last resort when the storage has neither text: storage 0x10001 becomes "Storage
            // 10001".
            if (name.isEmpty()) name = u"Storage "_s + Hex(storage);
            AValues.ParentID = QString::fromUtf16(kRootID);
            AValues.Name = name;
            AValues.OriginalFileName = name;
            AValues.PersistentUniqueID = AObjectID;
            AValues.ContentType = TWPDContentType::_WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
            AValues.Format = TWPDObjectFormat::_WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
            return true;
        }
        // An object not listed before is asked from the device once and then kept, so an ID works
        // without its parent having been listed.
        auto it = FDevice->Objects.find(id);
        if (it == FDevice->Objects.end()) {
            TVMMtpObject object;
            if (!session || !session->Object(id, object)) return false;
            it = FDevice->Objects.emplace(id, object).first;
        }
        const TVMMtpObject& object = it->second;
        // An object at the top level carries 0 or the root marker as its parent. Both must lead to
        // the storage's ID, or a walk up the parents would not reach the device object.
        const bool atRoot = object.ParentID == 0 || object.ParentID == kStorageRoot;
        AValues.ParentID = atRoot ? u"s:"_s + Hex(object.StorageID) : ObjectID(object.StorageID, object.ParentID);
        AValues.Name = object.FileName;
        AValues.OriginalFileName = object.FileName;
        AValues.PersistentUniqueID = AObjectID;
        MapFileType(object.FileType, AValues.ContentType, AValues.Format);
        // A folder's size stays unset, which callers can tell from a file of 0 bytes.
        if (object.FileType != LIBMTP_FILETYPE_FOLDER) AValues.Size = object.Size;
        // A time of 0 or less counts as not given; otherwise such objects would be dated 1970 or
        // earlier.
        if (object.ModificationTime > 0)
            AValues.DateModified = VMQDateTimeToDateTime(QDateTime::fromSecsSinceEpoch(object.ModificationTime));
        return true;
    }

    std::unique_ptr<TVMPortableDeviceStream> GetStream(const QString& AObjectID, quint32& AOptimalBufferSize) override
    {
        bool isStorage = false;
        quint32 storage = 0;
        quint32 id = 0;
        if (!ParseID(AObjectID, isStorage, storage, id) || isStorage) return nullptr;
        QMutexLocker lock(&FDevice->Lock);
        if (!FDevice->Session) return nullptr;
        // The entry is needed for its type, as a folder has no content, and for the size that
        // bounds the stream.
        auto it = FDevice->Objects.find(id);
        if (it == FDevice->Objects.end()) {
            TVMMtpObject object;
            if (!FDevice->Session->Object(id, object)) return nullptr;
            it = FDevice->Objects.emplace(id, object).first;
        }
        if (it->second.FileType == LIBMTP_FILETYPE_FOLDER) return nullptr;
        // Clears an earlier cancel, which would make the new stream's first Read return -1.
        FDevice->Cancelled = false;
        AOptimalBufferSize = TVMPortableDeviceMtp::OptimalBufferSize;
        return std::make_unique<TMtpStream>(FDevice, id, it->second.Size);
    }

    bool Cancel() override
    {
        // Must not wait for Lock: a running Read holds it until its transfer ends, and the cancel
        // would come too late.
        FDevice->Cancelled = true;
        return true;
    }

private:
    std::shared_ptr<TDevice> FDevice;
};

}  // namespace

TVMPortableDeviceMtp::TVMPortableDeviceMtp(std::shared_ptr<TVMMtpLibrary> ALibrary) : FLibrary(std::move(ALibrary)) {}

TVMPortableDeviceMtp::~TVMPortableDeviceMtp() = default;

bool TVMPortableDeviceMtp::DeviceIDs(QStringList& AIDs, qint32& ACode)
{
    AIDs.clear();
    QList<TVMMtpRawDevice> raw;
    // On a failed detection the list of the last successful call stays in use.
    if (!FLibrary || !FLibrary->DetectRawDevices(raw, ACode)) return false;
    // Built aside and swapped in at the end, so FDevices still offers the known entries during the
    // loop.
    std::map<QString, std::shared_ptr<TDevice>> listed;
    QMutexLocker lock(&FLock);
    for (const TVMMtpRawDevice& device : raw) {
        // The place on the bus: bus 1, device 7 gives "1:7".
        const QString key = QString::number(device.BusLocation) + u':' + QString::number(device.DevNum);
        auto known = FDevices.find(key);
        std::shared_ptr<TDevice> entry;
        // Another device may have taken the same place, so vendor and product must match too.
        // Reusing the entry keeps its open session and caches rather than opening the device a
        // second time.
        if (known != FDevices.end() && known->second->Raw.VendorID == device.VendorID &&
            known->second->Raw.ProductID == device.ProductID) {
            entry = known->second;
        } else {
            std::unique_ptr<TVMMtpSession> session = FLibrary->Open(device);
            if (!session) {
                VMLog(u"TVMPortableDeviceMtp.DeviceIDs"_s,
                      u"open failure -> %1 %2 (%3)"_s.arg(device.Vendor, device.Product, key), TVMLogType::ltExclamation);
                // One device that does not open is left out; the call still succeeds with the
                // others.
                continue;
            }
            entry = std::make_shared<TDevice>();
            entry->Raw = device;
            // Unlike the key, this does not depend on the place on the bus: vendor 0x12 and
            // product 0xab give "mtp:0012:00ab:" and the serial number. Without a serial number
            // the ID ends with the colon.
            entry->ID = QString::asprintf("mtp:%04x:%04x:", device.VendorID, device.ProductID) +
                        session->SerialNumber().trimmed();
            entry->Session = std::move(session);
        }
        listed[key] = entry;
        AIDs << entry->ID;
    }
    // Entries not detected again drop out here, and their sessions end once no connection or
    // stream holds them.
    FDevices = std::move(listed);
    return true;
}

// Hands out a shared pointer, so the entry stays valid after FLock is released, even if DeviceIDs
// replaces the list meanwhile. Of two devices with the same ID the first in key order is found.
std::shared_ptr<TVMPortableDeviceMtp::TDevice> TVMPortableDeviceMtp::Find(const QString& ADeviceID) const
{
    QMutexLocker lock(&FLock);
    for (const auto& [key, device] : FDevices)
        if (device->ID == ADeviceID.trimmed()) return device;
    return nullptr;
}

TVMPortableDeviceIdentity TVMPortableDeviceMtp::Identity(const QString& ADeviceID)
{
    const std::shared_ptr<TDevice> device = Find(ADeviceID);
    if (!device) return {};
    // Find has already released FLock, so waiting here for a long transfer does not block the
    // device list.
    QMutexLocker lock(&device->Lock);
    TVMPortableDeviceIdentity identity;
    if (TVMMtpSession* session = device->Session.get()) {
        identity.FriendlyName = session->FriendlyName();
        identity.Description = session->ModelName();
        identity.Manufacturer = session->Manufacturer();
    }
    // The order matters: the friendly name falls back on the description, which must have its own
    // fallback first.
    if (identity.Description.trimmed().isEmpty()) identity.Description = device->Raw.Product;
    if (identity.Manufacturer.trimmed().isEmpty()) identity.Manufacturer = device->Raw.Vendor;
    if (identity.FriendlyName.trimmed().isEmpty()) identity.FriendlyName = identity.Description;
    return identity;
}

// Does not contact the device, since DeviceIDs opened the session. An ID that the last successful
// listing did not contain gives null and -1.
std::unique_ptr<TVMPortableDeviceConnection> TVMPortableDeviceMtp::Open(const QString& ADeviceID, qint32& ACode)
{
    std::shared_ptr<TDevice> device = Find(ADeviceID);
    if (!device) {
        ACode = -1;
        return nullptr;
    }
    return std::make_unique<TMtpConnection>(std::move(device));
}
