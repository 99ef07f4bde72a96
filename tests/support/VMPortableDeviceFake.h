#pragma once
// A directory-backed portable-device back end for tests. Every sub-folder of the root is one
// device; its top-level folders are its storages. A sidecar "<folder>.device.json" beside the
// device folder may set:
//   "id", "friendlyName", "description", "manufacturer"   (the ID defaults to the folder name)
//   "openError": n             the device cannot be opened (result code n)
//   "firstChildID": "F:\\"     the ID of the first storage (a drive that shows as a device)
//   "optimalBufferSize": n     the stream's optimal buffer size (262144 by default)
//   "objects": { "<path below the device folder, with />": {
//       "created", "modified", "authored": "yyyy-MM-ddTHH:mm:ss" (local time) or null,
//       "name": text, "hidden": bool, "system": bool,
//       "enumError": n (a folder whose children cannot be listed),
//       "noValues": true (the device gives no properties) } }
// Without a sidecar value the modification date is the file's, the creation date its birth
// time (else the modification date) and the authoring date absent.

#include "VMPortableDeviceBackend.h"

#include <QString>

#include <atomic>
#include <functional>

class TVMPortableDeviceFake : public TVMPortableDeviceBackend
{
public:
    explicit TVMPortableDeviceFake(const QString& ARoot) : FRoot(ARoot) {}

    bool DeviceIDs(QStringList& AIDs, qint32& ACode) override;
    TVMPortableDeviceIdentity Identity(const QString& ADeviceID) override;
    std::unique_ptr<TVMPortableDeviceConnection> Open(const QString& ADeviceID, qint32& ACode) override;

    const QString& Root() const { return FRoot; }
    // Non-zero: the manager cannot be asked (that result code).
    std::atomic<qint32> ManagerError{0};
    // Called before each object's values are read (any thread); tests unplug devices here.
    std::function<void(const QString& AObjectID)> OnGetValues;
    std::atomic<int> CancelCount{0};
    // Asked before an object's stream is opened (any thread); false: the stream cannot be had.
    std::function<bool(const QString& AObjectID)> OnGetStream;
    // Told the size asked for by every read of a stream (any thread).
    std::function<void(const QString& AObjectID, qint64 AMax)> OnRead;
    // Asked when an object's stream is opened (any thread): the offset at which its reads
    // break off (negative: never). The break is a read failure, or with BreakAsEnd an early end.
    std::function<qint64(const QString& AObjectID)> BreakAt;
    std::atomic<bool> BreakAsEnd{false};

private:
    QString FRoot;
};
