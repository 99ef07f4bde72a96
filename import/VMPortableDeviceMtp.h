#pragma once
// The portable-device back end over libmtp. Devices come from libmtp's raw device list with
// the ID "mtp:<vendor>:<product>:<serial>" (vendor and product as four hex digits); the
// device object's children are the storages, theirs the folders and files. A device stays
// open while it is listed, and every call on it is serialised.
//
// libmtp itself sits behind TVMMtpLibrary and TVMMtpSession, so that the mapping can be
// tried on canned records.

#include "VMPortableDeviceBackend.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <map>
#include <memory>

// One entry of libmtp's raw device list.
struct TVMMtpRawDevice
{
    quint32 BusLocation = 0;
    quint8 DevNum = 0;
    quint16 VendorID = 0;
    quint16 ProductID = 0;
    QString Vendor;
    QString Product;
};

struct TVMMtpStorage
{
    quint32 ID = 0;
    QString Description;
    QString VolumeIdentifier;
};

// A folder or file as libmtp lists it.
struct TVMMtpObject
{
    quint32 ID = 0;
    quint32 ParentID = 0;  // 0 or 0xFFFFFFFF: the storage's root
    quint32 StorageID = 0;
    QString FileName;
    quint64 Size = 0;
    qint64 ModificationTime = 0;  // seconds since the epoch; 0: the device gives none
    int FileType = 0;             // a LIBMTP_filetype_t value
};

// One opened device. Calls come one at a time.
class TVMMtpSession
{
public:
    virtual ~TVMMtpSession() = default;
    virtual QString SerialNumber() = 0;
    virtual QString Manufacturer() = 0;
    virtual QString ModelName() = 0;
    virtual QString FriendlyName() = 0;
    virtual bool Storages(QList<TVMMtpStorage>& AStorages) = 0;
    // The objects directly in AParentID (0xFFFFFFFF: the storage's root).
    virtual bool Children(quint32 AStorageID, quint32 AParentID, QList<TVMMtpObject>& AObjects) = 0;
    virtual bool Object(quint32 AID, TVMMtpObject& AObject) = 0;
    // The device reads parts of an object.
    virtual bool CanReadPartial() = 0;
    // Up to AMax bytes from AOffset.
    virtual bool ReadPartial(quint32 AID, quint64 AOffset, quint32 AMax, QByteArray& AData) = 0;
    // The whole object through APut; AProgress answers false to cancel the transfer.
    virtual bool ReadWhole(quint32 AID, const std::function<bool(const char* AData, qint64 ASize)>& APut,
                           const std::function<bool(quint64 ASent, quint64 ATotal)>& AProgress) = 0;
};

class TVMMtpLibrary
{
public:
    virtual ~TVMMtpLibrary() = default;
    // False, with libmtp's error number, when the list cannot be had; none attached is an
    // empty list.
    virtual bool DetectRawDevices(QList<TVMMtpRawDevice>& ADevices, qint32& ACode) = 0;
    // Null when the device cannot be opened (another program may hold it).
    virtual std::unique_ptr<TVMMtpSession> Open(const TVMMtpRawDevice& ADevice) = 0;
};

// The library itself.
std::shared_ptr<TVMMtpLibrary> VMMtpLibrary();

class TVMPortableDeviceMtp : public TVMPortableDeviceBackend
{
public:
    explicit TVMPortableDeviceMtp(std::shared_ptr<TVMMtpLibrary> ALibrary = VMMtpLibrary());
    ~TVMPortableDeviceMtp() override;

    bool DeviceIDs(QStringList& AIDs, qint32& ACode) override;
    TVMPortableDeviceIdentity Identity(const QString& ADeviceID) override;
    std::unique_ptr<TVMPortableDeviceConnection> Open(const QString& ADeviceID, qint32& ACode) override;

    // The read size that the copy scales by its buffer ratio.
    static constexpr quint32 OptimalBufferSize = 1024 * 1024;

    struct TDevice;

private:
    std::shared_ptr<TDevice> Find(const QString& ADeviceID) const;

    std::shared_ptr<TVMMtpLibrary> FLibrary;
    mutable QMutex FLock;  // guards the map
    std::map<QString, std::shared_ptr<TDevice>> FDevices;  // by "<bus>:<devnum>"
};
