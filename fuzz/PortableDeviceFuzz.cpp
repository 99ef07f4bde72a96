// Feeds arbitrary bytes to the portable-device layer as what libmtp reports: the raw device
// list, each device's serial number and names, its storages and its folder and file records
// (IDs, parents, names, sizes, times, types) and the bytes of its files. The device list is
// refreshed, every device listed is walked for JPEG files (files taken inside "DCIM"), the
// first file found is copied, and IDs from the input are asked for directly. Checks what the
// import relies on: a listed device has an ID and a friendly name without ":\", and every
// object found has an ID. The input is text (see libraryOf); seeds lie in
// corpus/PortableDeviceFuzz/.

#include "VMPortableDeviceMtp.h"
#include "VMWPD.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

struct TDeviceModel
{
    bool Opens = true;
    QString Serial, Manufacturer, Model, Friendly;
    QList<TVMMtpStorage> Storages;
    QList<TVMMtpObject> Objects;
    bool Partial = false;
    QByteArray Content;
};

// Answers from the model; object IDs and parents are small numbers so that they meet.
class TSession final : public TVMMtpSession
{
public:
    explicit TSession(const TDeviceModel& AModel) : FModel(AModel) {}
    QString SerialNumber() override { return FModel.Serial; }
    QString Manufacturer() override { return FModel.Manufacturer; }
    QString ModelName() override { return FModel.Model; }
    QString FriendlyName() override { return FModel.Friendly; }
    bool Storages(QList<TVMMtpStorage>& AStorages) override
    {
        AStorages = FModel.Storages;
        return true;
    }
    bool Children(quint32 AStorageID, quint32 AParentID, QList<TVMMtpObject>& AObjects) override
    {
        AObjects.clear();
        for (const TVMMtpObject& object : FModel.Objects) {
            const bool atRoot = object.ParentID == 0 || object.ParentID == 0xFFFFFFFF;
            if (object.StorageID == AStorageID && (object.ParentID == AParentID || (atRoot && AParentID == 0xFFFFFFFF)))
                AObjects.append(object);
        }
        return true;
    }
    bool Object(quint32 AID, TVMMtpObject& AObject) override
    {
        for (const TVMMtpObject& object : FModel.Objects)
            if (object.ID == AID) {
                AObject = object;
                return true;
            }
        return false;
    }
    bool CanReadPartial() override { return FModel.Partial; }
    bool ReadPartial(quint32, quint64 AOffset, quint32 AMax, QByteArray& AData) override
    {
        if (AOffset > quint64(FModel.Content.size())) return false;
        AData = FModel.Content.mid(qsizetype(AOffset), qsizetype(AMax));
        return true;
    }
    bool ReadWhole(quint32, const std::function<bool(const char*, qint64)>& APut,
                   const std::function<bool(quint64, quint64)>& AProgress) override
    {
        if (AProgress && !AProgress(0, quint64(FModel.Content.size()))) return false;
        return APut(FModel.Content.constData(), FModel.Content.size());
    }

private:
    TDeviceModel FModel;
};

class TLibrary final : public TVMMtpLibrary
{
public:
    QList<TVMMtpRawDevice> Raw;
    QList<TDeviceModel> Models;
    bool Detects = true;

    bool DetectRawDevices(QList<TVMMtpRawDevice>& ADevices, qint32& ACode) override
    {
        ADevices = Raw;
        ACode = Detects ? 0 : 7;
        return Detects;
    }
    std::unique_ptr<TVMMtpSession> Open(const TVMMtpRawDevice& ADevice) override
    {
        for (qsizetype i = 0; i < Raw.size(); ++i)
            if (Raw[i].BusLocation == ADevice.BusLocation && Raw[i].DevNum == ADevice.DevNum && Models[i].Opens)
                return std::make_unique<TSession>(Models[i]);
        return nullptr;
    }
};

// The text form of what libmtp reports, a record per line (fields split at blanks, the
// texts at "|"; numbers in C notation):
//   fail                                   (the device list cannot be had)
//   device <bus> <devnum> <vendor-id> <product-id> <vendor>|<product>|<serial>|<manufacturer>|<model>|<friendly>
//   closed                                 (the last device cannot be opened)
//   storage <id> <description>|<volume>
//   object <id> <parent> <storage> <size> <mtime> <filetype> <name>
//   partial                                (the last device reads parts)
//   content <bytes>                        (every file's content on the last device)
//   ask <id>                               (an object ID asked for directly)
std::shared_ptr<TLibrary> libraryOf(const QByteArray& AInput, QStringList& AAsk)
{
    auto library = std::make_shared<TLibrary>();
    auto number = [](const QByteArray& AText) { return AText.toULongLong(nullptr, 0); };
    for (const QByteArray& raw : AInput.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        const qsizetype blank = line.indexOf(' ');
        const QByteArray kind = blank < 0 ? line : line.left(blank);
        const QByteArray rest = blank < 0 ? QByteArray() : line.mid(blank + 1);
        const QList<QByteArray> fields = rest.split(' ');
        auto field = [&](qsizetype AIndex) { return fields.value(AIndex); };
        // The fields from AIndex on, joined again.
        auto tail = [&](qsizetype AIndex) { return fields.mid(AIndex).join(' '); };
        if (kind == "fail") {
            library->Detects = false;
        } else if (kind == "device" && library->Raw.size() < 4) {
            TVMMtpRawDevice device;
            device.BusLocation = quint32(number(field(0)));
            device.DevNum = quint8(number(field(1)));
            device.VendorID = quint16(number(field(2)));
            device.ProductID = quint16(number(field(3)));
            const QList<QByteArray> texts = tail(4).split('|');
            device.Vendor = QString::fromUtf8(texts.value(0));
            device.Product = QString::fromUtf8(texts.value(1));
            TDeviceModel model;
            model.Serial = QString::fromUtf8(texts.value(2));
            model.Manufacturer = QString::fromUtf8(texts.value(3));
            model.Model = QString::fromUtf8(texts.value(4));
            model.Friendly = QString::fromUtf8(texts.value(5));
            library->Raw.append(device);
            library->Models.append(model);
        } else if (library->Models.isEmpty()) {
            if (kind == "ask") AAsk.append(QString::fromUtf8(rest));
        } else if (kind == "closed") {
            library->Models.last().Opens = false;
        } else if (kind == "storage") {
            const QList<QByteArray> texts = tail(1).split('|');
            library->Models.last().Storages.append(
                {quint32(number(field(0))), QString::fromUtf8(texts.value(0)), QString::fromUtf8(texts.value(1))});
        } else if (kind == "object" && library->Models.last().Objects.size() < 64) {
            TVMMtpObject object;
            object.ID = quint32(number(field(0)));
            object.ParentID = quint32(number(field(1)));
            object.StorageID = quint32(number(field(2)));
            object.Size = number(field(3));
            object.ModificationTime = field(4).toLongLong(nullptr, 0);
            object.FileType = field(5).toInt(nullptr, 0);
            object.FileName = QString::fromUtf8(tail(6));
            library->Models.last().Objects.append(object);
        } else if (kind == "partial") {
            library->Models.last().Partial = true;
        } else if (kind == "content") {
            library->Models.last().Content = rest;
        } else if (kind == "ask") {
            AAsk.append(QString::fromUtf8(rest));
        }
    }
    return library;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AInput, size_t ASize)
{
    static QTemporaryDir root;
    QStringList ask;
    const std::shared_ptr<TLibrary> library =
        libraryOf(QByteArray(reinterpret_cast<const char*>(AInput), qsizetype(ASize)), ask);
    const auto backend = std::make_shared<TVMPortableDeviceMtp>(library);
    TVMPortableDevices devices(backend);
    devices.RefreshDevices();

    for (const TVMPortableDevice& device : devices.Devices()) {
        if (device.ID.isEmpty() || device.FriendlyName.isEmpty() || device.FriendlyName.contains(QStringLiteral(":\\"))) std::abort();
        const std::unique_ptr<TVMWPDObjects> objects =
            devices.EnumAllObjects(device, {QStringLiteral(".jpg"), QStringLiteral(".jpeg")}, {QStringLiteral("DCIM")},
                                   {QStringLiteral("Trash")}, 2);
        for (int i = 0; i < objects->Count(); ++i)
            if (objects->GetItem(i)->ID.isEmpty()) std::abort();
        if (objects->Count() > 0)
            devices.CopyFileFromDevice(device.ID, objects->GetItem(0), root.path() + QStringLiteral("/copy.jpg"), 0.5);
    }

    // IDs as a caller might hand them back.
    QStringList ids;
    qint32 code = 0;
    backend->DeviceIDs(ids, code);
    for (const QString& id : ids) {
        backend->Identity(id);
        const std::unique_ptr<TVMPortableDeviceConnection> connection = backend->Open(id, code);
        if (!connection) continue;
        for (const QString& objectID : ask) {
            QStringList children;
            connection->EnumObjects(objectID, children, code);
            TVMPortableDeviceValues values;
            connection->GetValues(objectID, values);
            quint32 optimal = 0;
            if (std::unique_ptr<TVMPortableDeviceStream> stream = connection->GetStream(objectID, optimal)) {
                char buffer[16];
                for (int n = 0; n < 8 && stream->Read(buffer, sizeof(buffer)) > 0; ++n) {
                }
            }
        }
    }
    for (const QString& id : ask) backend->Identity(id);
    return 0;
}
