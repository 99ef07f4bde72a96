#pragma once
// Portable-device access: the list of usable devices, the walk of one device's object tree
// with name, depth and extension filters, and the copy of one object into a local file with
// progress and cancellation. Works through a TVMPortableDeviceBackend; without one there are
// no devices. Device failures are results and LastError, not exceptions.

#include "VMPortableDeviceBackend.h"
#include "VMTypes.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

struct TVMPortableDevice
{
    QString ID;
    QString FriendlyName;
    QString Description;
    QString Manufacturer;
};

// One object of a device.
struct TVMWPDObject
{
    QString ID;
    QString ParentID;
    QString FriendlyName;
    QString Filename;  // the original file name; the object ID when that is blank
    QString Path;      // names below the root object joined by "\"
    QString PersistentUniqueID;
    TWPDObjectFormat ObjectFormat = TWPDObjectFormat::_WPD_OBJECT_FORMAT_UNSPECIFIED;
    TWPDContentType ContentType = TWPDContentType::_WPD_CONTENT_TYPE_UNSPECIFIED;
    bool IsFolder = false;  // folders and functional objects (storages)
    bool IsHidden = false;
    bool IsSystem = false;
    TDateTime Date;  // the date the system uses (see TVMPortableDevices::EnumAllObjects)
    TDateTime DateCreated;
    TDateTime DateModified;
    TDateTime DateAuthored;
    quint64 SizeBytes = 0;
};
using PVMWPDObject = TVMWPDObject*;

// The objects found by one walk; owns its records.
class TVMWPDObjects
{
public:
    explicit TVMWPDObjects(const QString& ADeviceID) : FDeviceID(ADeviceID) {}
    TVMWPDObjects(const TVMWPDObjects&) = delete;
    TVMWPDObjects& operator=(const TVMWPDObjects&) = delete;

    void Clear() { FItems.clear(); }
    // Appends a copy; its index.
    int Add(const TVMWPDObject& AObject);
    PVMWPDObject GetItem(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    int Count() const { return int(FItems.size()); }
    const QString& DeviceID() const { return FDeviceID; }
    // The walk was cancelled: the list holds only part of the device.
    bool Incomplete = false;

private:
    QString FDeviceID;
    std::vector<std::unique_ptr<TVMWPDObject>> FItems;
};

class TVMPortableDevices;

enum class TVMPortableDeviceCopyState { csStart, csCopy, csComplete };
using TVMPortableDeviceCopyProgressEvent = std::function<void(
    TVMPortableDevices* ASender, TVMPortableDeviceCopyState AState, PVMWPDObject AObject, qint64 ABytes, bool& ACancel)>;
using TVMPortableDeviceEnumObjectsEvent =
    std::function<void(TVMWPDObjects* ASender, const TVMWPDObject& AObject, bool& ACancel)>;

class TVMPortableDevices
{
public:
    explicit TVMPortableDevices(std::shared_ptr<TVMPortableDeviceBackend> ABackend = {});
    ~TVMPortableDevices();
    TVMPortableDevices(const TVMPortableDevices&) = delete;
    TVMPortableDevices& operator=(const TVMPortableDevices&) = delete;

    bool HasBackend() const { return FBackend != nullptr; }
    void SetBackend(std::shared_ptr<TVMPortableDeviceBackend> AValue);

    // Re-reads the list: devices with a file of non-zero size that are no drive, with a
    // non-empty ID and no ":\" in the friendly name. True when the manager could be asked.
    bool RefreshDevices();
    // Refreshes when no refresh ran yet or the list is empty.
    void CheckDevicesInitialized();
    int DeviceCount();
    // A copy of the record; empty texts outside the list.
    TVMPortableDevice GetDevices(int AIndex);
    // A copy of the list as the last refresh left it (no refresh here).
    QList<TVMPortableDevice> Devices() const;

    // Walks ADevice. Files are taken at any depth inside a folder named in AIncludeDirNames;
    // elsewhere no folder deeper than AMaxDirLevel below the root is entered (0 or less: no
    // limit). The caller owns the list.
    std::unique_ptr<TVMWPDObjects> EnumAllObjects(const TVMPortableDevice& ADevice, const QStringList& ATargetExts,
                                                  const QStringList& AIncludeDirNames,
                                                  const QStringList& AExcludeDirNames, qint32 AMaxDirLevel,
                                                  const TVMPortableDeviceEnumObjectsEvent& AOnProgress = {});
    // True when the object was read to its end into ADestFilename; a read that fails or that
    // ends before the object's SizeBytes (when the device gives one) is false.
    bool CopyFileFromDevice(const QString& ADeviceID, PVMWPDObject AWPDObject, const QString& ADestFilename,
                            double ABufferRatio, const TVMPortableDeviceCopyProgressEvent& AOnProgress = {});
    // Cancels on ActiveDeviceID; false without one.
    bool Cancel();

    QString ActiveDeviceID() const;
    void SetActiveDeviceID(const QString& AValue);
    QString ActiveFolderID() const;
    void SetActiveFolderID(const QString& AValue);
    bool Canceled() const;
    QString LastError() const;

    // The copy buffer: 1024 for a ratio of 0, the optimal size times the ratio (at most 1)
    // cut to a whole number, never below 1024.
    static qint64 CopyBufferSize(quint32 AOptimalSize, double ARatio);
    // The extension rule of the walk: AExtList is the target extensions joined by ";".
    static bool MatchesExtension(const QString& AFilename, const QString& AExtList);

private:
    struct TWalk;
    bool HasFile(TVMPortableDeviceConnection& AConnection, const QString& AParentID, QSet<QString>& AVisited);
    TVMWPDObject ReadWPDObject(TVMPortableDeviceConnection& AConnection, const QString& AObjectID,
                               const QString& AParentPath, bool APreferCreated);
    void EnumerateFolder(TWalk& AWalk, const QString& AParentID, const QString& AParentPath, bool ATakeFiles,
                         qint32 ALevel);
    std::shared_ptr<TVMPortableDeviceBackend> Backend() const;
    void SetLastError(const QString& AValue);

    // Guards every field below: the list is refreshed on the main thread and read by workers.
    mutable QMutex FLock;
    std::shared_ptr<TVMPortableDeviceBackend> FBackend;
    QList<TVMPortableDevice> FDevices;
    bool FDevicesInitialized = false;
    QString FLastError;
    QString FActiveDeviceID;
    QString FActiveFolderID;
    bool FCanceled = false;
};
