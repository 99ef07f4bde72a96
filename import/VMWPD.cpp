/*
 * Finds portable devices that hold files, walks a device's object tree for wanted files and copies
 * single objects to local files, all through a replaceable back end. RefreshDevices builds the
 * device list, and DeviceCount and GetDevices start it when the list is empty. EnumAllObjects
 * opens one connection and lets EnumerateFolder recurse over it, turning each child into a record
 * with ReadWPDObject and keeping those that pass the filters. CopyFileFromDevice reads an object's
 * stream in chunks and reports after each. FLock guards the list, the active IDs and the error
 * text, and is released before the back end is called.
 */
#include "VMWPD.h"

#include "VMLog.h"

#include <QFile>
#include <QMutexLocker>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Marks a missing date. It has to be tested with std::isnan, because NaN compares unequal even to
// itself.
constexpr TDateTime kNoDate = std::numeric_limits<double>::quiet_NaN();

void Log(const QString& ASection, const QString& AMsg)
{
    VMLog(ASection, AMsg, TVMLogType::ltExclamation);
}

QString BoolText(bool AValue)
{
    return AValue ? u"TRUE"_s : u"FALSE"_s;
}

// Functional objects, such as a device's storages, count as folders so that searches and walks
// descend through them.
bool IsFolderType(TWPDContentType AType)
{
    return AType == TWPDContentType::_WPD_CONTENT_TYPE_FOLDER ||
           AType == TWPDContentType::_WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
}

// A letter, a colon and a backslash.
bool IsDriveRoot(const QString& AID)
{
    return AID.size() == 3 && AID[0].isLetter() && AID[1] == u':' && AID[2] == u'\\';
}

// Compares without regard to case. With ATrim, spaces around both sides are ignored: " DCIM" then
// matches "dcim", and without it does not.
bool ContainsName(const QStringList& ANames, const QString& AName, bool ATrim)
{
    const QString name = ATrim ? AName.trimmed() : AName;
    for (const QString& entry : ANames)
        if ((ATrim ? entry.trimmed() : entry).compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The first child of the device object, or "DEVICE".
QString RootObjectID(TVMPortableDeviceConnection& AConnection)
{
    QStringList ids;
    qint32 code = 0;
    if (AConnection.EnumObjects(QString(), ids, code) && !ids.isEmpty()) return ids.first();
    return u"DEVICE"_s;
}

}  // namespace

// Each object gets its own allocation, so a pointer to it stays valid while the list grows. The
// result is the new object's index.
int TVMWPDObjects::Add(const TVMWPDObject& AObject)
{
    FItems.push_back(std::make_unique<TVMWPDObject>(AObject));
    return int(FItems.size()) - 1;
}

// The state of one walk.
struct TVMPortableDevices::TWalk
{
    // The references are to objects owned by EnumAllObjects or its caller, so a walk must not
    // outlive that call.
    TVMPortableDeviceConnection& Connection;
    TVMWPDObjects& Result;
    // Extensions joined with ";"; when empty, files are not filtered by extension.
    QString ExtList;
    QStringList IncludeDirNames;
    QStringList ExcludeDirNames;
    // 0 or less means no limit.
    qint32 MaxDirLevel = 0;
    bool PreferCreated = false;
    const TVMPortableDeviceEnumObjectsEvent& OnProgress;
    QSet<QString> Visited;  // folders entered: a device's loop is walked once
};

TVMPortableDevices::TVMPortableDevices(std::shared_ptr<TVMPortableDeviceBackend> ABackend)
    : FBackend(std::move(ABackend))
{
}

TVMPortableDevices::~TVMPortableDevices() = default;

// The known devices belong to the old back end, so they are dropped and the next DeviceCount or
// GetDevices scans again.
void TVMPortableDevices::SetBackend(std::shared_ptr<TVMPortableDeviceBackend> AValue)
{
    QMutexLocker lock(&FLock);
    FBackend = std::move(AValue);
    FDevices.clear();
    FDevicesInitialized = false;
}

// The returned reference keeps a back end alive for a caller in the middle of a scan or copy, even
// if SetBackend replaces it meanwhile.
std::shared_ptr<TVMPortableDeviceBackend> TVMPortableDevices::Backend() const
{
    QMutexLocker lock(&FLock);
    return FBackend;
}

// Takes FLock itself. QMutex is not recursive here, so a caller that already holds the lock would
// block forever.
void TVMPortableDevices::SetLastError(const QString& AValue)
{
    QMutexLocker lock(&FLock);
    FLastError = AValue;
}

// Opens each device in turn and keeps those that hold at least one non-empty file and are not
// drives. False means that there is no back end or that the scan raised an exception, whose text
// goes to LastError.
bool TVMPortableDevices::RefreshDevices()
{
    {
        QMutexLocker lock(&FLock);
        FLastError.clear();
        FDevicesInitialized = true;
    }
    // The list is replaced once the new one is complete: waiters read it on their own
    // threads while a refresh runs and must not take an empty list for unplugged devices.
    const std::shared_ptr<TVMPortableDeviceBackend> backend = Backend();
    if (!backend) {
        QMutexLocker lock(&FLock);
        FDevices.clear();
        return false;
    }
    QList<TVMPortableDevice> found;
    bool result = true;
    try {
        QStringList ids;
        qint32 code = 0;
        // Thrown so that a failed list takes the same path as an exception from the back end:
        // logged, stored in LastError and answered with false.
        if (!backend->DeviceIDs(ids, code))
            throw std::runtime_error(QString::asprintf("Failed to get device (%d)", code).toStdString());
        for (const QString& rawID : ids) {
            const QString id = rawID.trimmed();
            bool hasFiles = false;
            bool isDrive = false;
            qint32 openCode = 0;
            // The connection lives only for this if statement, so it is closed before the identity
            // is asked for. A device that cannot be opened is logged and skipped, as hasFiles
            // stays false.
            if (std::unique_ptr<TVMPortableDeviceConnection> connection = backend->Open(id, openCode)) {
                const QString root = RootObjectID(*connection);
                QStringList children;
                qint32 childCode = 0;
                // A first child with an ID such as "E:\" marks the device as a mounted drive.
                if (connection->EnumObjects(root, children, childCode) && !children.isEmpty())
                    isDrive = IsDriveRoot(children.first());
                QSet<QString> visited;
                hasFiles = HasFile(*connection, root, visited);
            } else {
                Log(u"RefreshDevices"_s, u"PortableDev.Open Failure: "_s + QString::number(openCode));
            }
            if (!hasFiles || isDrive || id.isEmpty()) continue;
            const TVMPortableDeviceIdentity identity = backend->Identity(id);
            TVMPortableDevice device;
            device.ID = id;
            device.FriendlyName = identity.FriendlyName.trimmed();
            device.Description = identity.Description.trimmed();
            device.Manufacturer = identity.Manufacturer.trimmed();
            // The fallback comes before the next test, so an ID that contains ":\" drops the
            // device just as such a friendly name does.
            if (device.FriendlyName.isEmpty()) device.FriendlyName = id;
            if (device.FriendlyName.contains(u":\\"_s)) continue;
            found.append(device);
        }
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        Log(u"RefreshDevices"_s, u"Exception: ("_s + message + u")"_s);
        SetLastError(message);
        result = false;
    }
    QMutexLocker lock(&FLock);
    FDevices = found;
    return result;
}

void TVMPortableDevices::CheckDevicesInitialized()
{
    bool refresh = false;
    {
        QMutexLocker lock(&FLock);
        // An empty list counts as not read yet. With nothing attached each call scans again, so a
        // device plugged in later appears without an explicit refresh.
        refresh = !FDevicesInitialized || FDevices.isEmpty();
    }
    if (refresh) RefreshDevices();
}

int TVMPortableDevices::DeviceCount()
{
    CheckDevicesInitialized();
    QMutexLocker lock(&FLock);
    return int(FDevices.size());
}

// An index out of range gives a default device. A refresh on another thread can replace the list
// between DeviceCount and this call; Devices returns one consistent copy instead.
TVMPortableDevice TVMPortableDevices::GetDevices(int AIndex)
{
    CheckDevicesInitialized();
    QMutexLocker lock(&FLock);
    if (AIndex < 0 || AIndex >= FDevices.size()) return {};
    return FDevices.at(AIndex);
}

// Does not start a scan, so the list is empty until a refresh has run.
QList<TVMPortableDevice> TVMPortableDevices::Devices() const
{
    QMutexLocker lock(&FLock);
    return FDevices;
}

// Searches depth first and stops at the first file with a size above 0, so a device with files is
// usually settled without reading its whole tree.
bool TVMPortableDevices::HasFile(TVMPortableDeviceConnection& AConnection, const QString& AParentID,
                                 QSet<QString>& AVisited)
{
    // A device whose objects lead back to an ancestor is searched once per object.
    if (AVisited.contains(AParentID)) return false;
    AVisited.insert(AParentID);
    QStringList children;
    qint32 code = 0;
    // A folder that cannot be listed counts as holding no files; the caller goes on with its
    // siblings.
    if (!AConnection.EnumObjects(AParentID, children, code)) {
        Log(u"_HasFile"_s, u"EnumObjects Failure: "_s + QString::number(code));
        return false;
    }
    for (const QString& child : children) {
        TVMPortableDeviceValues values;
        AConnection.GetValues(child, values);
        // Children of a folder type are searched; for others a missing size counts as 0, so an
        // empty file does not make a device worth listing.
        if (IsFolderType(values.ContentType)) {
            if (HasFile(AConnection, child, AVisited)) return true;
        } else if (values.Size.value_or(0) != 0) {
            return true;
        }
    }
    return false;
}

// Builds the record for one object. If its values cannot be read, the record still carries the ID,
// but its dates stay NaN and its names empty.
TVMWPDObject TVMPortableDevices::ReadWPDObject(TVMPortableDeviceConnection& AConnection, const QString& AObjectID,
                                               const QString& AParentPath, bool APreferCreated)
{
    TVMWPDObject object;
    object.Date = object.DateCreated = object.DateModified = object.DateAuthored = kNoDate;
    QString name;
    TVMPortableDeviceValues values;
    if (AConnection.GetValues(AObjectID, values)) {
        object.ParentID = values.ParentID.value_or(QString());
        name = values.Name.value_or(QString());
        object.Filename = values.OriginalFileName.value_or(QString());
        // Gives a nameless object a usable file name, its ID.
        if (object.Filename.trimmed().isEmpty()) object.Filename = AObjectID;
        object.PersistentUniqueID = values.PersistentUniqueID.value_or(QString());
        object.ObjectFormat = values.Format;
        object.ContentType = values.ContentType;
        object.IsHidden = values.IsHidden.value_or(false);
        object.IsSystem = values.IsSystem.value_or(false);
        object.DateCreated = values.DateCreated.value_or(kNoDate);
        object.DateModified = values.DateModified.value_or(kNoDate);
        object.DateAuthored = values.DateAuthored.value_or(kNoDate);
        object.SizeBytes = values.Size.value_or(0);
    }
    object.IsFolder = IsFolderType(object.ContentType);
    // The other date steps in when the preferred one is missing: with APreferCreated and only a
    // modification date, Date is the modification date. If both are missing, it stays NaN.
    if (APreferCreated)
        object.Date = std::isnan(object.DateCreated) ? object.DateModified : object.DateCreated;
    else
        object.Date = std::isnan(object.DateModified) ? object.DateCreated : object.DateModified;
    object.ID = AObjectID;
    object.FriendlyName = name;
    // The friendly name wins over the file name. Under the parent path "DCIM\100", an object named
    // "IMG_1" gets the path "DCIM\100\IMG_1".
    object.Path = name.isEmpty() ? object.Filename : name;
    if (!AParentPath.isEmpty()) object.Path = AParentPath + u"\\"_s + object.Path;
    return object;
}

// Looks for the extension plus ";" in the list, so ".jp" does not match ".jpg". For "A.JPG" and
// "*.jpg;*.png" it finds ".jpg;" in "*.jpg;*.png;"; entries without the asterisk work too.
bool TVMPortableDevices::MatchesExtension(const QString& AFilename, const QString& AExtList)
{
    const QString list = AExtList.toLower();
    if (list == u"*.*"_s || list == u"*.*;"_s) return true;
    const qsizetype dot = AFilename.lastIndexOf(u'.');
    if (dot < 0) return false;
    QString ext = AFilename.mid(dot).toLower();
    // A name that ends in a dot has no extension to compare.
    if (ext.size() < 2) return false;
    return (list + u";"_s).contains(ext + u";"_s);
}

// The result is never null: when the device cannot be opened it is an empty list. A folder that
// fails during the walk leaves its error in LastError while the rest is still collected.
std::unique_ptr<TVMWPDObjects> TVMPortableDevices::EnumAllObjects(const TVMPortableDevice& ADevice,
                                                                  const QStringList& ATargetExts,
                                                                  const QStringList& AIncludeDirNames,
                                                                  const QStringList& AExcludeDirNames,
                                                                  qint32 AMaxDirLevel,
                                                                  const TVMPortableDeviceEnumObjectsEvent& AOnProgress)
{
    const QString section = u"EnumAllObjects"_s;
    Log(section, u"Enumeration -> "_s + ADevice.ID);
    Log(section, u"Include Dirs -> %1"_s.arg(AIncludeDirNames.join(u"; "_s)));
    Log(section, u"Target Exts -> %1"_s.arg(ATargetExts.join(u"; "_s)));
    Log(section, u"Max Dir Level -> %1"_s.arg(AMaxDirLevel));
    const bool isApple = ADevice.Manufacturer.trimmed().startsWith(u"Apple"_s, Qt::CaseInsensitive);
    Log(section, u"iOS -> "_s + BoolText(isApple));

    auto result = std::make_unique<TVMWPDObjects>(ADevice.ID);
    SetLastError(QString());
    // An empty ID leaves the active device as it is, and that one is opened below.
    if (!ADevice.ID.isEmpty()) SetActiveDeviceID(ADevice.ID);
    // Cleared explicitly, because setting the same device ID again would keep the old folder.
    SetActiveFolderID(QString());

    const std::shared_ptr<TVMPortableDeviceBackend> backend = Backend();
    const QString deviceID = ActiveDeviceID();
    qint32 code = 0;
    std::unique_ptr<TVMPortableDeviceConnection> connection = backend ? backend->Open(deviceID, code) : nullptr;
    if (!connection) {
        if (backend) {
            Log(section, u"PortableDev.Open Failure: "_s + QString::number(code));
            SetLastError(QString::asprintf("Unable to open device (%d)", code));
        }
        Log(section, u"Connect Failure -> %1"_s.arg(deviceID));
        return result;
    }
    // Filled by position, so the order must follow the fields of TWalk.
    TWalk walk{*connection, *result, ATargetExts.join(u";"_s), AIncludeDirNames, AExcludeDirNames, AMaxDirLevel,
               isApple, AOnProgress, {}};
    // Starts with file taking off. It turns on only below a folder named in AIncludeDirNames, so
    // an empty include list adds no files, although the progress handler still sees the objects
    // visited.
    EnumerateFolder(walk, RootObjectID(*connection), QString(), false, 0);
    return result;
}

// ATakeFiles tells whether this folder lies in or below an included one; ALevel is 0 for the root.
// Both are handed down through the recursion.
void TVMPortableDevices::EnumerateFolder(TWalk& AWalk, const QString& AParentID, const QString& AParentPath,
                                         bool ATakeFiles, qint32 ALevel)
{
    const QString section = u"_EnumerateFolder"_s;
    if (AWalk.Visited.contains(AParentID)) return;
    AWalk.Visited.insert(AParentID);
    QStringList children;
    qint32 code = 0;
    if (!AWalk.Connection.EnumObjects(AParentID, children, code)) {
        Log(section, u"EnumObjects Failure: "_s + QString::number(code));
        // Only this folder is given up; the walk goes on with its siblings and the result is not
        // marked incomplete.
        SetLastError(QString::asprintf("Unable to enumerate objects (%d)", code));
        return;
    }
    // The level limit applies only to the search for included folders. With MaxDirLevel 1 the
    // root's folders are entered (0 + 1 <= 1), but theirs are not (1 + 1 > 1), unless files are
    // already being taken; below an included folder the depth is unlimited.
    const bool enterSubFolders = AWalk.MaxDirLevel <= 0 || ATakeFiles || ALevel + 1 <= AWalk.MaxDirLevel;
    Log(section, u"Enumerate Folder: %1 -> %2"_s.arg(AParentID, AParentPath));
    Log(section, u"Enumerate Files: "_s + BoolText(ATakeFiles));
    Log(section, u"Enumerate Sub Folder: "_s + BoolText(enterSubFolders));
    if (children.isEmpty()) Log(section, u"Folder Is Empty"_s);

    for (const QString& childID : children) {
        const TVMWPDObject object = ReadWPDObject(AWalk.Connection, childID, AParentPath, AWalk.PreferCreated);
        Log(section, u"File: ID -> %1, PID -> %2, FrName -> %3, Name -> %4, Path -> %5, Size -> %6, System -> %7, "
                     u"Hidden -> %8"_s
                         .arg(object.ID, object.ParentID, object.FriendlyName, object.Filename, object.Path)
                         .arg(object.SizeBytes)
                         .arg(BoolText(object.IsSystem), BoolText(object.IsHidden)));
        const QString name = object.FriendlyName.isEmpty() ? object.Filename : object.FriendlyName;

        bool cancel = false;
        // Called before any filter, so the handler also sees folders and files that will not be
        // added. It can stop the walk through cancel or by setting Incomplete on the result.
        if (AWalk.OnProgress) AWalk.OnProgress(&AWalk.Result, object, cancel);
        if (AWalk.Result.Incomplete || cancel) {
            if (cancel) Log(section, u"Enumerate Canceled"_s);
            if (AWalk.Result.Incomplete) Log(section, u"Enumerate File Incomplete"_s);
            // The flag also ends the callers up the recursion: each one checks it at its next
            // child and returns.
            AWalk.Result.Incomplete = true;
            return;
        }
        // Skips the folder with everything below it, even inside an included folder.
        if (object.IsFolder && ContainsName(AWalk.ExcludeDirNames, name, true)) {
            Log(section, u"Folder Skipped -> "_s + name);
            continue;
        }
        Log(section, AParentPath.isEmpty() ? u"No Parent Path"_s : u"Has Parent Path"_s);
        const QString path = AParentPath.isEmpty() ? name : AParentPath + u"\\"_s + name;
        Log(section, u"Object Path -> %1"_s.arg(path));

        // The dot test uses the shown name, but the extension comes from the file name: a friendly
        // name "IMG_1" still passes for ".jpg" when the file name is "IMG_1.JPG".
        const bool take = ATakeFiles && !object.IsFolder && !name.startsWith(u'.') &&
                          (AWalk.ExtList.isEmpty() || MatchesExtension(object.Filename, AWalk.ExtList));
        Log(section, u"Try Add -> "_s + BoolText(take));
        if (take) {
            Log(section, u"add object -> %1, name -> %2"_s.arg(object.Path, object.Filename));
            AWalk.Result.Add(object);
        }
        if (enterSubFolders && object.IsFolder && !name.startsWith(u'.')) {
            Log(section, u"Process sub-folder at %1"_s.arg(path));
            // Once on, file taking stays on for the whole subtree: with "DCIM" included, files in
            // DCIM\100 are taken as well. The include name must match without trimming, unlike the
            // exclude names.
            EnumerateFolder(AWalk, object.ID, path, ATakeFiles || ContainsName(AWalk.IncludeDirNames, name, false),
                            ALevel + 1);
        }
    }
}

// Scales the device's read size and never goes below 1024, so a read always has room for data.
// From 1048576, a ratio of 0.5 gives 524288, while 0.0001 gives 104, which is raised to 1024;
// ratios above 1 count as 1.
qint64 TVMPortableDevices::CopyBufferSize(quint32 AOptimalSize, double ARatio)
{
    const double ratio = ARatio > 1 ? 1.0 : ARatio;
    qint64 size = 0;
    if (ratio == 0)
        size = 1024;
    else if (ratio < 1)
        size = qint64(std::trunc(double(AOptimalSize) * ratio));
    else
        size = AOptimalSize;
    return size < 1024 ? 1024 : size;
}

// Answers true only when the stream was read to its end and the handler did not cancel. False can
// come with an empty LastError: after a cancel, for a null object, or when the stream or the local
// file fails.
bool TVMPortableDevices::CopyFileFromDevice(const QString& ADeviceID, PVMWPDObject AWPDObject,
                                            const QString& ADestFilename, double ABufferRatio,
                                            const TVMPortableDeviceCopyProgressEvent& AOnProgress)
{
    const QString section = u"CopyFileFromDevice"_s;
    {
        QMutexLocker lock(&FLock);
        FCanceled = false;
        FLastError.clear();
    }
    Log(section, u"Connect"_s);
    const std::shared_ptr<TVMPortableDeviceBackend> backend = Backend();
    qint32 code = 0;
    std::unique_ptr<TVMPortableDeviceConnection> connection = backend ? backend->Open(ADeviceID, code) : nullptr;
    if (!connection) {
        Log(section, u"PortableDev.Open Failure: "_s + QString::number(code));
        SetLastError(QString::asprintf("Unable to open device (%d)", code));
        return false;
    }
    if (!AWPDObject) return false;
    Log(section, u"Content: Get"_s);
    Log(section, u"Content: Valid"_s);
    Log(section, u"Resource: Valid"_s);
    Log(section, u"GetStream from Device Object"_s);
    quint32 optimal = 0;
    std::unique_ptr<TVMPortableDeviceStream> stream = connection->GetStream(AWPDObject->ID, optimal);
    if (!stream) return false;
    Log(section, u"Buff: Init [optimal buff size: %1]"_s.arg(optimal));
    // Limited here as well so that the log shows the ratio really used.
    const double ratio = ABufferRatio > 1 ? 1.0 : ABufferRatio;
    Log(section, u"Buff: Buffer Ratio %1%"_s.arg(ratio * 100, 0, 'f', 6));
    const qint64 bufferSize = CopyBufferSize(optimal, ratio);
    Log(section, u"Buff: Size -> %1"_s.arg(bufferSize));
    Log(section, u"Stream: Valid"_s);

    QFile file(ADestFilename);
    // Existing content of the destination is gone from here on, even if the copy fails later.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;

    bool cancel = false;
    // The handler sets cancel through the reference. Without a handler it stays false and the copy
    // runs to its end.
    auto report = [&](TVMPortableDeviceCopyState AState, qint64 ABytes) {
        if (AOnProgress) AOnProgress(this, AState, AWPDObject, ABytes, cancel);
        return cancel;
    };
    auto cancelled = [&] {
        Cancel();
        return false;  // the file keeps what was written; the stream and device close here
    };
    if (report(TVMPortableDeviceCopyState::csStart, 0)) return cancelled();
    Log(section, u"Read Stream: Start"_s);
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    qint64 total = 0;
    // No successful read returns -1, so the first one is always logged; after that only changes of
    // size are.
    qint64 previous = -1;
    for (;;) {
        // Negative means failure, 0 the end of the object, otherwise the number of bytes placed in
        // the buffer.
        const qint64 read = stream->Read(buffer.data(), bufferSize);
        if (read < 0) {
            // A device that breaks off (a cable pulled, a phone locked) gives no good copy.
            Log(section, u"Read Stream: Failure after %1 bytes"_s.arg(total));
            SetLastError(u"Unable to read the object"_s);
            return false;
        }
        if (read != previous) Log(section, u"Change ReadBytes -> %1"_s.arg(read));
        previous = read;
        if (read > 0 && file.write(buffer.constData(), read) != read) return false;
        total += read;
        if (report(TVMPortableDeviceCopyState::csCopy, total)) return cancelled();
        // Tested after the report, so the handler gets the final total once more. Chunks of 1024,
        // 1024, 500 and 0 bytes report 1024, 2048, 2548 and 2548.
        if (read == 0) break;
    }
    // A stream can end early without an error: 2548 of 4096 bytes is a failure here. A size of 0
    // is taken as unknown and not checked, and extra bytes are accepted.
    if (AWPDObject->SizeBytes > 0 && quint64(total) < AWPDObject->SizeBytes) {
        Log(section, u"Read Stream: Short (%1 of %2 bytes)"_s.arg(total).arg(AWPDObject->SizeBytes));
        SetLastError(u"Object read short"_s);
        return false;
    }
    Log(section, u"Read Stream: End"_s);
    // A cancel at this last report still makes the result false, although the data is complete.
    if (report(TVMPortableDeviceCopyState::csComplete, total)) return cancelled();
    return true;
}

// Acts on the active device, set by EnumAllObjects or SetActiveDeviceID; without one it changes
// nothing and answers false. Otherwise Canceled becomes true even if the device cannot be opened,
// and the result tells whether the device took the cancel.
bool TVMPortableDevices::Cancel()
{
    const QString deviceID = ActiveDeviceID();
    if (deviceID.isEmpty()) return false;
    bool result = false;
    if (const std::shared_ptr<TVMPortableDeviceBackend> backend = Backend()) {
        qint32 code = 0;
        if (std::unique_ptr<TVMPortableDeviceConnection> connection = backend->Open(deviceID, code))
            result = connection->Cancel();
    }
    QMutexLocker lock(&FLock);
    FCanceled = true;
    return result;
}

QString TVMPortableDevices::ActiveDeviceID() const
{
    QMutexLocker lock(&FLock);
    return FActiveDeviceID;
}

void TVMPortableDevices::SetActiveDeviceID(const QString& AValue)
{
    QMutexLocker lock(&FLock);
    // A folder ID means something only on its own device, so a different device clears it.
    if (AValue != FActiveDeviceID) FActiveFolderID.clear();
    FActiveDeviceID = AValue;
}

QString TVMPortableDevices::ActiveFolderID() const
{
    QMutexLocker lock(&FLock);
    return FActiveFolderID;
}

void TVMPortableDevices::SetActiveFolderID(const QString& AValue)
{
    QMutexLocker lock(&FLock);
    FActiveFolderID = AValue;
}

// Stays true after a cancel until the next CopyFileFromDevice begins.
bool TVMPortableDevices::Canceled() const
{
    QMutexLocker lock(&FLock);
    return FCanceled;
}

// RefreshDevices, EnumAllObjects and CopyFileFromDevice clear the text when they start, so it
// should be read before the next of them runs.
QString TVMPortableDevices::LastError() const
{
    QMutexLocker lock(&FLock);
    return FLastError;
}
