/*
 * Presents a plain folder tree as portable devices, with object IDs that are nothing but "o:" plus
 * the path below the device folder, so a connection needs no table of handles: an ID from
 * EnumObjects is turned back into a path by GetValues and GetStream. The fake looks a device up by
 * reading the sidecars again on every call, whereas a connection keeps the sidecar it was opened
 * with. Files and folders are read live, so what a test deletes is gone at the next call.
 * Connections and their streams call back into the fake's hooks and must not outlive it.
 */
#include "VMPortableDeviceFake.h"

#include "VERarDateTime.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;
using TJson = nlohmann::json;

namespace {

constexpr auto kRootID = u"DEVICE";

// Yields an object in every case: a missing file, malformed JSON or another JSON type gives an
// empty one. Callers rely on this, since value() throws on anything that is not an object.
TJson ReadSidecar(const QString& AFolder)
{
    QFile file(AFolder + u".device.json"_s);
    if (!file.open(QIODevice::ReadOnly)) return TJson::object();
    // The last argument turns parse exceptions off; a failed parse gives a discarded value, which
    // fails the is_object test below.
    TJson value = TJson::parse(file.readAll().toStdString(), nullptr, false);
    return value.is_object() ? value : TJson::object();
}

// A value of another type, such as a number or null, counts as absent and gives the default
// instead of throwing.
QString Text(const TJson& AObject, const char* AKey, const QString& ADefault = QString())
{
    const auto it = AObject.find(AKey);
    return it != AObject.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : ADefault;
}

struct TFakeDevice
{
    QString Folder;
    TJson Sidecar;
};

// Compares IDs with outer blanks removed, although DeviceIDs lists them untrimmed. Folders are
// tried in name order, so of two devices with the same ID the first wins. ADevice is left alone
// when nothing matches.
bool FindDevice(const QString& ARoot, const QString& AID, TFakeDevice& ADevice)
{
    for (const QFileInfo& info : QDir(ARoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const TJson sidecar = ReadSidecar(info.absoluteFilePath());
        if (Text(sidecar, "id", info.fileName()).trimmed() == AID.trimmed()) {
            ADevice = {info.absoluteFilePath(), sidecar};
            return true;
        }
    }
    return false;
}

class TFakeStream : public TVMPortableDeviceStream
{
public:
    TFakeStream(const QString& APath, std::function<void(qint64)> AOnRead, qint64 ABreakAt, bool ABreakAsEnd)
        : FFile(APath), FOnRead(std::move(AOnRead)), FBreakAt(ABreakAt), FBreakAsEnd(ABreakAsEnd)
    {
        FFile.open(QIODevice::ReadOnly);
    }
    qint64 Read(char* AData, qint64 AMax) override
    {
        if (FOnRead) FOnRead(AMax);
        // Shortens the read that would cross the break, so every byte before it is still
        // delivered. With a break at 100 and reads of 64, the results are 64, then 36, then -1 (or
        // 0 with FBreakAsEnd).
        if (FBreakAt >= 0) {
            const qint64 left = FBreakAt - FFile.pos();
            if (left <= 0) return FBreakAsEnd ? 0 : -1;
            AMax = std::min(AMax, left);
        }
        // QFile's own -1 becomes 0 here, so a negative result comes only from the break above.
        return std::max<qint64>(0, FFile.read(AData, AMax));
    }

private:
    QFile FFile;
    std::function<void(qint64)> FOnRead;
    qint64 FBreakAt;
    bool FBreakAsEnd;
};

// Owns its copy of the device's path and sidecar but only refers to the fake, whose hooks and
// counters it uses on each call.
class TFakeConnection : public TVMPortableDeviceConnection
{
public:
    TFakeConnection(TVMPortableDeviceFake& AOwner, TFakeDevice ADevice) : FOwner(AOwner), FDevice(std::move(ADevice)) {}

    bool EnumObjects(const QString& AParentID, QStringList& AIDs, qint32& ACode) override
    {
        AIDs.clear();
        // An empty parent asks for the top of the tree, which is the device object alone; the
        // storages are that object's children.
        if (AParentID.isEmpty()) {
            AIDs << QString::fromUtf16(kRootID);
            return true;
        }
        const QString rel = AParentID == QString::fromUtf16(kRootID) ? QString() : RelativePath(AParentID);
        // Checked before the folder is looked at, so a readable folder can be made to fail. AIDs
        // has already been cleared, so no stale IDs come back with the error.
        if (const TJson* entry = Entry(rel); entry && entry->contains("enumError")) {
            ACode = (*entry)["enumError"].get<qint32>();
            return false;
        }
        const QString folder = rel.isEmpty() ? FDevice.Folder : FDevice.Folder + u"/"_s + rel;
        // Also the way out for files, for folders removed meanwhile and for the impossible path
        // that RelativePath gives an unknown ID.
        if (!QFileInfo(folder).isDir()) {
            ACode = -1;
            return false;
        }
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                       QDir::Name | QDir::DirsFirst);
        for (const QFileInfo& info : entries) {
            const QString childRel = rel.isEmpty() ? info.fileName() : rel + u"/"_s + info.fileName();
            AIDs << u"o:"_s + childRel;
        }
        // Only the ID is replaced. The order must stay the one RelativePath sorts by, or the
        // special ID would lead to another storage than the one listed here.
        if (rel.isEmpty() && !AIDs.isEmpty()) {
            const QString first = Text(FDevice.Sidecar, "firstChildID");
            if (!first.isEmpty()) AIDs.first() = first;
        }
        return true;
    }

    bool GetValues(const QString& AObjectID, TVMPortableDeviceValues& AValues) override
    {
        // Runs before the file system is touched, so a folder that the hook removes makes this
        // same call return false.
        if (FOwner.OnGetValues) FOwner.OnGetValues(AObjectID);
        AValues = {};
        if (AObjectID == QString::fromUtf16(kRootID)) {
            AValues.ContentType = TWPDContentType::_WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
            AValues.Name = u"Device"_s;
            return true;
        }
        const QString rel = RelativePath(AObjectID);
        const QFileInfo info(FDevice.Folder + u"/"_s + rel);
        const TJson* entry = Entry(rel);
        if ((entry && entry->value("noValues", false)) || !info.exists()) return false;
        // A path without a slash lies directly below the device folder. For "Card/DCIM/a.jpg" the
        // parent is "o:Card/DCIM"; for "Card" it is the device object.
        const bool storage = !rel.contains(u'/');
        AValues.ParentID = rel.contains(u'/') ? u"o:"_s + rel.section(u'/', 0, -2) : QString::fromUtf16(kRootID);
        AValues.Name = entry ? Text(*entry, "name", info.fileName()) : info.fileName();
        AValues.OriginalFileName = info.fileName();
        AValues.PersistentUniqueID = AObjectID;
        AValues.ContentType = info.isDir() ? (storage ? TWPDContentType::_WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT
                                                      : TWPDContentType::_WPD_CONTENT_TYPE_FOLDER)
                                           : TWPDContentType::_WPD_CONTENT_TYPE_GENERIC_FILE;
        AValues.Format = TWPDObjectFormat::_WPD_OBJECT_FORMAT_UNSPECIFIED;
        if (!info.isDir()) AValues.Size = quint64(info.size());
        AValues.DateModified = VMQDateTimeToDateTime(info.lastModified());
        // Some file systems keep no birth time, and QFileInfo then returns an invalid date.
        AValues.DateCreated = info.birthTime().isValid() ? VMQDateTimeToDateTime(info.birthTime())
                                                         : *AValues.DateModified;
        // Applied after the file's own dates so that the sidecar wins, including a null that takes
        // a date away.
        if (entry) {
            SetDate(*entry, "created", AValues.DateCreated);
            SetDate(*entry, "modified", AValues.DateModified);
            SetDate(*entry, "authored", AValues.DateAuthored);
            if (entry->contains("hidden")) AValues.IsHidden = (*entry)["hidden"].get<bool>();
            if (entry->contains("system")) AValues.IsSystem = (*entry)["system"].get<bool>();
        }
        return true;
    }

    // Folders and missing files give null before OnGetStream is asked, so that hook hears only of
    // real files.
    std::unique_ptr<TVMPortableDeviceStream> GetStream(const QString& AObjectID, quint32& AOptimalBufferSize) override
    {
        const QString path = FDevice.Folder + u"/"_s + RelativePath(AObjectID);
        if (!QFileInfo(path).isFile()) return nullptr;
        if (FOwner.OnGetStream && !FOwner.OnGetStream(AObjectID)) return nullptr;
        AOptimalBufferSize = FDevice.Sidecar.value("optimalBufferSize", 262144u);
        std::function<void(qint64)> onRead;
        // The lambda holds this connection, which therefore has to outlive the stream. A stream
        // opened while OnRead is unset never reports its reads, even if the hook is set later.
        if (FOwner.OnRead) onRead = [this, AObjectID](qint64 AMax) { FOwner.OnRead(AObjectID, AMax); };
        // The break is fixed here for the stream's whole life; later changes of BreakAt or
        // BreakAsEnd affect only streams opened afterwards.
        const qint64 breakAt = FOwner.BreakAt ? FOwner.BreakAt(AObjectID) : -1;
        return std::make_unique<TFakeStream>(path, std::move(onRead), breakAt, FOwner.BreakAsEnd.load());
    }

    bool Cancel() override
    {
        // Only counted: reads under way go on, and later calls are not refused.
        ++FOwner.CancelCount;
        return true;
    }

private:
    // The path below the device folder; "firstChildID" stands for the first storage.
    QString RelativePath(const QString& AObjectID) const
    {
        if (AObjectID.startsWith(u"o:"_s)) return AObjectID.mid(2);
        if (AObjectID == Text(FDevice.Sidecar, "firstChildID")) {
            const QStringList storages = QDir(FDevice.Folder).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsFirst);
            if (!storages.isEmpty()) return storages.first();
        }
        return u"\x01"_s;  // no such object
    }

    // The result points into FDevice.Sidecar and stays valid because the connection never changes
    // it. Null means that the sidecar says nothing about the path.
    const TJson* Entry(const QString& ARel) const
    {
        const auto objects = FDevice.Sidecar.find("objects");
        if (objects == FDevice.Sidecar.end() || !objects->is_object()) return nullptr;
        const auto it = objects->find(ARel.toStdString());
        return it != objects->end() ? &*it : nullptr;
    }

    // A missing key keeps AValue, null clears it, and text replaces it. Text without an offset is
    // read as local time.
    static void SetDate(const TJson& AEntry, const char* AKey, std::optional<TDateTime>& AValue)
    {
        const auto it = AEntry.find(AKey);
        if (it == AEntry.end()) return;
        if (it->is_null()) {
            AValue.reset();
            return;
        }
        AValue = VMQDateTimeToDateTime(
            QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODate));
    }

    TVMPortableDeviceFake& FOwner;
    TFakeDevice FDevice;
};

}  // namespace

bool TVMPortableDeviceFake::DeviceIDs(QStringList& AIDs, qint32& ACode)
{
    AIDs.clear();
    // Tells a manager failure apart from an empty root, which succeeds with no IDs.
    if (ManagerError != 0) {
        ACode = ManagerError;
        return false;
    }
    for (const QFileInfo& info : QDir(FRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        AIDs << Text(ReadSidecar(info.absoluteFilePath()), "id", info.fileName());
    return true;
}

TVMPortableDeviceIdentity TVMPortableDeviceFake::Identity(const QString& ADeviceID)
{
    TFakeDevice device;
    if (!FindDevice(FRoot, ADeviceID, device)) return {};
    return {Text(device.Sidecar, "friendlyName"), Text(device.Sidecar, "description"),
            Text(device.Sidecar, "manufacturer")};
}

std::unique_ptr<TVMPortableDeviceConnection> TVMPortableDeviceFake::Open(const QString& ADeviceID, qint32& ACode)
{
    TFakeDevice device;
    if (!FindDevice(FRoot, ADeviceID, device)) {
        ACode = -2147024891;  // access denied, as a device that has gone answers
        return nullptr;
    }
    // Reached only for a device that exists, so a test can tell its own code from that of a
    // missing device. An explicit 0 opens normally.
    if (const qint32 error = device.Sidecar.value("openError", 0); error != 0) {
        ACode = error;
        return nullptr;
    }
    return std::make_unique<TFakeConnection>(*this, std::move(device));
}
