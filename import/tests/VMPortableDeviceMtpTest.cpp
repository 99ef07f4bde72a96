#include "VMPortableDeviceMtp.h"

#include "VERarDateTime.h"
#include "VMTestDir.h"
#include "VMWPD.h"

#include <gtest/gtest.h>
#include <libmtp.h>

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// libmtp's answers for one device, as canned records.
struct TCannedDevice
{
    TVMMtpRawDevice Raw;
    QString Serial;
    QString Manufacturer;
    QString Model;
    QString Friendly;
    bool Opens = true;
    // CanReadPartial hands this to the backend. The copy tests run with both values, so that
    // ReadPartial and ReadWhole are each exercised.
    bool Partial = true;
    QList<TVMMtpStorage> Storages;
    // The parent 0xFFFFFFFF is the root of a storage; Phone() files DCIM under it.
    std::map<std::pair<quint32, quint32>, QList<TVMMtpObject>> Children;  // (storage, parent)
    std::map<quint32, QByteArray> Data;
    // Called between the chunks of a whole-object read.
    std::function<void()> BetweenChunks;
    // Reads from this offset on fail (a cable pulled); negative: never.
    qint64 FailFrom = -1;
    // Counts successful opens only, so a second open of a device that is already listed shows up
    // as 2.
    int Opened = 0;
    QList<quint32> PartialSizes;
};

class TCannedSession : public TVMMtpSession
{
public:
    // The session keeps a reference, so the record has to stay where it is for as long as the
    // session lives.
    explicit TCannedSession(TCannedDevice& ADevice) : D(ADevice) {}
    QString SerialNumber() override { return D.Serial; }
    QString Manufacturer() override { return D.Manufacturer; }
    QString ModelName() override { return D.Model; }
    QString FriendlyName() override { return D.Friendly; }
    bool Storages(QList<TVMMtpStorage>& AStorages) override
    {
        AStorages = D.Storages;
        return true;
    }
    bool Children(quint32 AStorageID, quint32 AParentID, QList<TVMMtpObject>& AObjects) override
    {
        // An unknown storage or parent gives an empty list and still true: it looks like an empty
        // folder, not like a failed call.
        const auto it = D.Children.find({AStorageID, AParentID});
        AObjects = it == D.Children.end() ? QList<TVMMtpObject>() : it->second;
        return true;
    }
    bool Object(quint32 AID, TVMMtpObject& AObject) override
    {
        // Searches the folders of all storages and takes the first match, so an object ID has to
        // be unique within the whole device.
        for (const auto& [key, objects] : D.Children)
            for (const TVMMtpObject& object : objects)
                if (object.ID == AID) {
                    AObject = object;
                    return true;
                }
        return false;
    }
    bool CanReadPartial() override { return D.Partial; }
    bool ReadPartial(quint32 AID, quint64 AOffset, quint32 AMax, QByteArray& AData) override
    {
        // Logged before the failure check, so requests that fail are recorded too.
        D.PartialSizes << AMax;
        if (D.FailFrom >= 0 && qint64(AOffset) >= D.FailFrom) return false;
        // Shortens the read that would cross FailFrom. With FailFrom 4, a request for 10 bytes at
        // offset 0 yields 4 bytes, and only the next one, at offset 4, fails. The break thus comes
        // after some data has arrived.
        const qint64 max = D.FailFrom >= 0 ? std::min<qint64>(AMax, D.FailFrom - qint64(AOffset)) : qint64(AMax);
        // At or past the end, mid() gives an empty array and the call still succeeds, which is how
        // the end of the object shows.
        AData = D.Data[AID].mid(qsizetype(AOffset), qsizetype(max));
        return true;
    }
    bool ReadWhole(quint32 AID, const std::function<bool(const char*, qint64)>& APut,
                   const std::function<bool(quint64, quint64)>& AProgress) override
    {
        const QByteArray data = D.Data[AID];
        // Two bytes at a time, so the 10-byte JPEG takes five chunks and a transfer can be
        // interrupted in the middle. With FailFrom 4, the chunks at 0 and 2 are delivered and the
        // one at 4 fails.
        for (qsizetype at = 0; at < data.size(); at += 2) {
            if (D.FailFrom >= 0 && at >= D.FailFrom) return false;
            const QByteArray chunk = data.mid(at, 2);
            if (!APut(chunk.constData(), chunk.size())) return false;
            // Runs after the chunk is delivered and before AProgress, so a cancel made here is
            // noticed by the progress call of the same chunk.
            if (D.BetweenChunks) D.BetweenChunks();
            if (!AProgress(quint64(at + chunk.size()), quint64(data.size()))) return false;
        }
        return true;
    }

private:
    TCannedDevice& D;
};

class TCannedLibrary : public TVMMtpLibrary
{
public:
    bool DetectRawDevices(QList<TVMMtpRawDevice>& ADevices, qint32&) override
    {
        ADevices.clear();
        // Devices with Opens false are listed as well; they fail only when opened.
        for (const TCannedDevice& device : Devices) ADevices << device.Raw;
        return true;
    }
    std::unique_ptr<TVMMtpSession> Open(const TVMMtpRawDevice& ADevice) override
    {
        // DevNum alone selects the record, so two devices in one library need different numbers.
        for (TCannedDevice& device : Devices)
            if (device.Raw.DevNum == ADevice.DevNum && device.Opens) {
                ++device.Opened;
                return std::make_unique<TCannedSession>(device);
            }
        return nullptr;
    }
    // A deque because push_back leaves references to the existing elements valid, which a vector
    // would not once it grows.
    std::deque<TCannedDevice> Devices;  // sessions keep references into it
};

// The storage is fixed to 0x10001, the one Phone() declares. An ATime of 0 means that the device
// gave no date.
TVMMtpObject Obj(quint32 AID, quint32 AParent, const QString& AName, LIBMTP_filetype_t AType, quint64 ASize = 0,
                 qint64 ATime = 0)
{
    return {AID, AParent, 0x10001, AName, ASize, ATime, int(AType)};
}

// A phone with one storage: DCIM/Camera/IMG_0001.JPG (dated), DCIM/Camera/clip.mp4 (no date).
TCannedDevice Phone()
{
    TCannedDevice phone;
    // The raw names differ from the session's Manufacturer and Model below, so a test can tell
    // which source the backend used.
    phone.Raw = {1, 5, 0x04e8, 0x6860, u"Samsung"_s, u"Galaxy models (MTP)"_s};
    // The trailing blank is deliberate: the expected device ID ends in R58M123 without it.
    phone.Serial = u"R58M123 "_s;
    phone.Manufacturer = u"SAMSUNG"_s;
    phone.Model = u"SM-G991B"_s;
    phone.Storages = {{0x10001, u"Internal storage"_s, u"vol"_s}};
    phone.Children[{0x10001, 0xFFFFFFFF}] = {Obj(10, 0xFFFFFFFF, u"DCIM"_s, LIBMTP_FILETYPE_FOLDER)};
    phone.Children[{0x10001, 10}] = {Obj(11, 10, u"Camera"_s, LIBMTP_FILETYPE_FOLDER)};
    phone.Children[{0x10001, 11}] = {Obj(12, 11, u"IMG_0001.JPG"_s, LIBMTP_FILETYPE_JPEG, 10, 1709633030),
                                     Obj(13, 11, u"clip.mp4"_s, LIBMTP_FILETYPE_MP4, 3)};
    // The lengths must agree with the sizes given to Obj above, 10 and 3 bytes.
    phone.Data[12] = "0123456789";
    phone.Data[13] = "mov";
    return phone;
}

// A library of the phone alone, read in parts (APartial) or whole, failing its reads from byte
// AFailFrom on (never when negative).
std::shared_ptr<TCannedLibrary> PhoneLibrary(bool APartial = true, qint64 AFailFrom = -1)
{
    auto library = std::make_shared<TCannedLibrary>();
    library->Devices.push_back(Phone());
    library->Devices[0].Partial = APartial;
    library->Devices[0].FailFrom = AFailFrom;
    return library;
}

// The JPEGs under DCIM of the first device.
std::unique_ptr<TVMWPDObjects> DcimJpegs(TVMPortableDevices& ADevices)
{
    // The filter leaves out clip.mp4 and takes IMG_0001.JPG in spite of its upper case, so the
    // phone yields exactly one object.
    return ADevices.EnumAllObjects(ADevices.GetDevices(0), {u".jpg"_s}, {u"DCIM"_s}, {}, 2);
}

TEST(MtpBackend, DevicesAreListedByVendorProductAndSerialAndKeptOpen)
{
    auto library = std::make_shared<TCannedLibrary>();
    library->Devices.push_back(Phone());
    // Manufacturer, model and friendly name stay empty here, which forces the fallback to the
    // names of the raw list.
    TCannedDevice camera;
    camera.Raw = {1, 7, 0x04a9, 0x3218, u"Canon"_s, u"EOS"_s};
    camera.Serial = u"00ab"_s;
    library->Devices.push_back(camera);
    // A copy of the phone, so its DevNum has to change, or Open would find the first phone
    // instead.
    TCannedDevice busy = Phone();
    busy.Raw.DevNum = 9;
    busy.Opens = false;  // held by another program
    library->Devices.push_back(busy);

    TVMPortableDeviceMtp backend(library);
    QStringList ids;
    qint32 code = 0;
    ASSERT_TRUE(backend.DeviceIDs(ids, code));
    // The vendor and product IDs appear as four hex digits with their leading zero: 0x04a9 becomes
    // 04a9. The busy device is missing because its open fails.
    EXPECT_EQ(ids, (QStringList{u"mtp:04e8:6860:R58M123"_s, u"mtp:04a9:3218:00ab"_s}));

    const TVMPortableDeviceIdentity phone = backend.Identity(u"mtp:04e8:6860:R58M123"_s);
    EXPECT_EQ(phone.Manufacturer, u"SAMSUNG"_s);
    EXPECT_EQ(phone.Description, u"SM-G991B"_s);
    EXPECT_EQ(phone.FriendlyName, u"SM-G991B"_s) << "no friendly name: the model";
    const TVMPortableDeviceIdentity canon = backend.Identity(u"mtp:04a9:3218:00ab"_s);
    EXPECT_EQ(canon.Manufacturer, u"Canon"_s) << "the raw list's names fill in";
    EXPECT_EQ(canon.Description, u"EOS"_s);

    ASSERT_TRUE(backend.DeviceIDs(ids, code));
    EXPECT_EQ(library->Devices[0].Opened, 1) << "a listed device is not opened again";
    // Erasing the front of a deque leaves references to the other elements valid, so the camera's
    // session can go on using its record.
    library->Devices.erase(library->Devices.begin());
    ASSERT_TRUE(backend.DeviceIDs(ids, code));
    EXPECT_EQ(ids, QStringList{u"mtp:04a9:3218:00ab"_s});
    EXPECT_EQ(backend.Open(u"mtp:04e8:6860:R58M123"_s, code), nullptr) << "an unplugged device cannot be opened";
}

TEST(MtpBackend, StoragesFoldersAndFilesMapToDeviceObjects)
{
    auto library = PhoneLibrary();
    TVMPortableDevices devices(std::make_shared<TVMPortableDeviceMtp>(library));
    ASSERT_EQ(devices.DeviceCount(), 1);
    const TVMPortableDevice device = devices.GetDevices(0);
    EXPECT_EQ(device.ID, u"mtp:04e8:6860:R58M123"_s);

    const auto objects = devices.EnumAllObjects(device, {u".jpg"_s, u".mp4"_s}, {u"DCIM"_s}, {}, 2);
    ASSERT_EQ(objects->Count(), 2);
    const TVMWPDObject& jpeg = *objects->GetItem(0);
    // The path starts with the storage's description and is joined with backslashes.
    EXPECT_EQ(jpeg.Path, u"Internal storage\\DCIM\\Camera\\IMG_0001.JPG"_s);
    EXPECT_EQ(jpeg.Filename, u"IMG_0001.JPG"_s);
    EXPECT_EQ(jpeg.SizeBytes, 10u);
    EXPECT_EQ(jpeg.ContentType, TWPDContentType::_WPD_CONTENT_TYPE_IMAGE);
    EXPECT_EQ(jpeg.ObjectFormat, TWPDObjectFormat::_WPD_OBJECT_FORMAT_EXIF);
    // 1709633030 is 2024-03-05 10:03:50 UTC. fromSecsSinceEpoch turns it into local time, so the
    // expected value follows the time zone of the machine running the test.
    EXPECT_DOUBLE_EQ(jpeg.Date, VMQDateTimeToDateTime(QDateTime::fromSecsSinceEpoch(1709633030)));
    EXPECT_TRUE(std::isnan(jpeg.DateCreated)) << "MTP lists no creation date";
    const TVMWPDObject& clip = *objects->GetItem(1);
    EXPECT_EQ(clip.ContentType, TWPDContentType::_WPD_CONTENT_TYPE_VIDEO);
    EXPECT_TRUE(std::isnan(clip.Date)) << "a date the device lacks stays NaN";
}

TEST(MtpBackend, CopiesInPartsOrWholeAndACancelStopsTheTransfer)
{
    VMTestDir dir;
    for (const bool partial : {true, false}) {
        SCOPED_TRACE(partial ? "partial reads" : "whole object");
        auto library = PhoneLibrary(partial);
        TVMPortableDevices devices(std::make_shared<TVMPortableDeviceMtp>(library));
        const auto objects = DcimJpegs(devices);
        ASSERT_EQ(objects->Count(), 1);
        const QString dest = dir.File(u"copy.jpg"_s);
        ASSERT_TRUE(devices.CopyFileFromDevice(objects->DeviceID(), objects->GetItem(0), dest, 0));
        QFile file(dest);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "0123456789");
        if (partial) {
            // The first request must be for 10 bytes, the size of the JPEG, and not for the size
            // of the copy's buffer.
            EXPECT_EQ(library->Devices[0].PartialSizes.first(), 10u) << "never more than the object holds";
        }

        // A cancel while the transfer runs stops it at its next chunk.
        TVMPortableDeviceMtp backend(library);
        QStringList ids;
        qint32 code = 0;
        ASSERT_TRUE(backend.DeviceIDs(ids, code));
        std::unique_ptr<TVMPortableDeviceConnection> connection = backend.Open(ids.first(), code);
        ASSERT_NE(connection, nullptr);
        quint32 optimal = 0;
        std::unique_ptr<TVMPortableDeviceStream> stream = connection->GetStream(objects->GetItem(0)->ID, optimal);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(optimal, TVMPortableDeviceMtp::OptimalBufferSize);
        char buffer[4];
        TVMPortableDeviceConnection* raw = connection.get();
        if (partial) {
            // Takes 4 of 10 bytes, so data is still left and the -1 below can only come from the
            // cancel.
            EXPECT_EQ(stream->Read(buffer, 4), 4);
            connection->Cancel();
            EXPECT_EQ(stream->Read(buffer, 4), -1) << "a cancelled read is no end of the object";
        } else {
            // Cancels after the first 2-byte chunk. AProgress then returns false and ReadWhole
            // ends before the 4 bytes asked for have arrived.
            library->Devices[0].BetweenChunks = [raw] { raw->Cancel(); };
            EXPECT_EQ(stream->Read(buffer, 4), -1) << "the whole read's progress callback carries the cancel";
            // Without this reset, the hook would cancel the next stream as well.
            library->Devices[0].BetweenChunks = nullptr;
        }
        // The new stream is created before the assignment destroys the old one. It must not
        // inherit the cancel made on the same connection.
        stream = connection->GetStream(objects->GetItem(0)->ID, optimal);
        EXPECT_EQ(stream->Read(buffer, 4), 4) << "a new stream starts uncancelled";
    }
}

TEST(MtpBackend, ATransferThatBreaksOffFailsTheCopy)
{
    VMTestDir dir;
    for (const bool partial : {true, false}) {
        SCOPED_TRACE(partial ? "partial reads" : "whole object");
        // Reads break at byte 4 of 10. Both ways of reading deliver the first 4 bytes and then
        // fail, so a copy that took the failure for the end of the object would wrongly report
        // success with a short file.
        auto library = PhoneLibrary(partial, 4);
        TVMPortableDevices devices(std::make_shared<TVMPortableDeviceMtp>(library));
        const auto objects = DcimJpegs(devices);
        ASSERT_EQ(objects->Count(), 1);
        EXPECT_FALSE(devices.CopyFileFromDevice(objects->DeviceID(), objects->GetItem(0), dir.File(u"cut.jpg"_s), 0));
        EXPECT_FALSE(devices.LastError().isEmpty());
    }
}

}  // namespace
