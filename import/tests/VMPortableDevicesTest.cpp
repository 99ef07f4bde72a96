/*
 * Checks how TVMPortableDevices lists devices, walks their folders and copies objects, using a
 * fake backend that serves a temporary directory. Below its root, the first folder level is a
 * device, the second a storage, and the rest its contents. A JSON sidecar per device overrides
 * identity, dates, buffer size and errors. Tests build the tree and sidecars first, then refresh,
 * walk or copy, and compare paths, states and error texts.
 */
#include "VMLogCapture.h"
#include "VMPortableDeviceFake.h"
#include "VMTestDir.h"
#include "VMWPD.h"

#include "VERarDateTime.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

class PortableDevices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Shared with Devices, so a test can still set hooks and error codes on the fake after
        // construction.
        Fake = std::make_shared<TVMPortableDeviceFake>(Root.Path());
        Devices = std::make_unique<TVMPortableDevices>(Fake);
    }

    // ARel reads device/storage/folders/file. The default content is not empty for a reason: a
    // device whose only file has no bytes is dropped from the device list.
    void File(const QString& ARel, const QByteArray& AData = "data") { Root.Write(ARel, AData); }
    // The sidecar lies next to the device's folder: for device p it is p.device.json in the root.
    void Sidecar(const QString& ADevice, const QByteArray& AJson) { Root.Write(ADevice + u".device.json"_s, AJson); }

    QStringList Paths(const TVMWPDObjects& AList) const
    {
        QStringList result;
        for (int i = 0; i < AList.Count(); ++i) result << AList.GetItem(i)->Path;
        return result;
    }

    // Walks one device with DCIM and Pictures as included folders and a depth of 2, the same
    // settings for each test here.
    std::unique_ptr<TVMWPDObjects> Walk(const QString& AID, const QStringList& AExts,
                                        const TVMPortableDeviceEnumObjectsEvent& AOnProgress = {})
    {
        TVMPortableDevice device;
        device.ID = AID;
        // Takes the full record when the device is listed, since its manufacturer decides which
        // date an object gets. A device that is not listed is walked with its ID alone.
        for (const TVMPortableDevice& d : Devices->Devices())
            if (d.ID == AID) device = d;
        return Devices->EnumAllObjects(device, AExts, {u"DCIM"_s, u"Pictures"_s}, {}, 2, AOnProgress);
    }

    VMTestDir Root;
    std::shared_ptr<TVMPortableDeviceFake> Fake;
    std::unique_ptr<TVMPortableDevices> Devices;
};

TEST_F(PortableDevices, WalkTakesFilesOnlyInsideIncludedFoldersAndWithinTheDepth)
{
    File(u"phone/Internal/DCIM/Camera/IMG_0001.JPG"_s);
    File(u"phone/Internal/Android/data/x.jpg"_s);
    // DCIM does not count here, because it lies below Media, a folder that is not included.
    File(u"phone/Internal/Media/DCIM/y.jpg"_s);
    // Inside an included folder the depth of 2 is no limit: this file lies two folders below
    // Pictures and is still taken.
    File(u"phone/Internal/Pictures/deep/er/z.jpg"_s);
    // A file directly in the storage belongs to no included folder and is left out.
    File(u"phone/Internal/top.jpg"_s);
    // Has to exist before the walk, whose messages are checked below.
    VMLogCapture log;
    const auto list = Walk(u"phone"_s, {u".jpg"_s});
    EXPECT_EQ(Paths(*list), (QStringList{u"Internal\\DCIM\\Camera\\IMG_0001.JPG"_s,
                                         u"Internal\\Pictures\\deep\\er\\z.jpg"_s}));
    EXPECT_FALSE(list->Incomplete);
    EXPECT_EQ(list->DeviceID(), u"phone"_s);
    // Android and Media are listed, but their sub-folders are not entered.
    const QStringList lines = log.Messages();
    EXPECT_TRUE(lines.contains(u"Object Path -> Internal\\Android\\data"_s));
    EXPECT_FALSE(lines.contains(u"Process sub-folder at Internal\\Android\\data"_s));
    EXPECT_FALSE(lines.contains(u"Process sub-folder at Internal\\Media\\DCIM"_s));
}

TEST_F(PortableDevices, NameAndExtensionRules)
{
    // The file name is ordinary, but its folder starts with a dot, which keeps the walk out.
    File(u"cam/Card/DCIM/.thumbs/a.jpg"_s);
    File(u"cam/Card/DCIM/.b.jpg"_s);
    File(u"cam/Card/DCIM/README"_s);
    File(u"cam/Card/DCIM/c.JPG"_s);
    File(u"cam/Card/DCIM/d.mp4"_s);
    File(u"cam/Card/DCIM/e."_s);
    EXPECT_EQ(Paths(*Walk(u"cam"_s, {u".jpg"_s, u".mp4"_s})),
              (QStringList{u"Card\\DCIM\\c.JPG"_s, u"Card\\DCIM\\d.mp4"_s}));
    // The wildcard lets in README and "e.", which have no extension to match. Names starting with
    // a dot stay out even so.
    EXPECT_EQ(Paths(*Walk(u"cam"_s, {u"*.*"_s})),
              (QStringList{u"Card\\DCIM\\README"_s, u"Card\\DCIM\\c.JPG"_s, u"Card\\DCIM\\d.mp4"_s,
                           u"Card\\DCIM\\e."_s}));
}

TEST_F(PortableDevices, ExtensionRule)
{
    // The whole extension is compared, ignoring case on both sides, so .jpeg and .jp do not match
    // .jpg. A lone dot is no extension, even when the list contains one. An empty entry after the
    // last semicolon does no harm to the wildcard.
    const struct
    {
        const char16_t* Name;
        const char16_t* List;
        bool Match;
    } cases[] = {
        {u"a.JPG", u".jpg;.png", true},  {u"a.jpeg", u".jpg", false}, {u"a.jp", u".jpg", false},
        {u"a", u".jpg", false},          {u"a.", u".", false},         {u"a", u"*.*", true},
        {u"a.x", u"*.*;", true},         {u"a.png", u".jpg;.PNG", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TVMPortableDevices::MatchesExtension(QString::fromUtf16(c.Name), QString::fromUtf16(c.List)), c.Match)
            << QString::fromUtf16(c.Name).toStdString() << " in " << QString::fromUtf16(c.List).toStdString();
}

TEST_F(PortableDevices, CancelMarksTheListIncompleteAndKeepsWhatWasTaken)
{
    File(u"phone/S/DCIM/a.jpg"_s);
    File(u"phone/S/DCIM/b.jpg"_s);
    File(u"phone/S/DCIM/c.jpg"_s);
    File(u"phone/S/Pictures/d.jpg"_s);
    int seen = 0;
    const auto list = Walk(u"phone"_s, {u".jpg"_s}, [&](TVMWPDObjects*, const TVMWPDObject& AObject, bool& ACancel) {
        // The event comes before the object is added to the list, so c.jpg itself is missing from
        // the result while a.jpg and b.jpg stay.
        if (AObject.Filename == u"c.jpg"_s) ACancel = true;
        ++seen;
    });
    EXPECT_TRUE(list->Incomplete);
    EXPECT_EQ(Paths(*list), (QStringList{u"S\\DCIM\\a.jpg"_s, u"S\\DCIM\\b.jpg"_s}));
    // Enclosing levels stop at their next child: Pictures is seen, not entered.
    EXPECT_EQ(seen, 6);
}

TEST_F(PortableDevices, AppleDevicesDateByCreationOthersByModification)
{
    for (const QString& dev : {u"iphone"_s, u"android"_s}) {
        File(dev + u"/S/DCIM/a.jpg"_s);
        // Both devices get the same two dates, so only the manufacturer can explain a different
        // result. The leading blank and lower case of " apple Inc." must not prevent the match.
        Sidecar(dev, R"j({"manufacturer": ")j" + QByteArray(dev == u"iphone"_s ? " apple Inc." : "Samsung") +
                         R"j(", "objects": {"S/DCIM/a.jpg": {"created": "2020-01-02T03:04:05",
                             "modified": "2021-06-07T08:09:10"}}})j");
    }
    ASSERT_EQ(Devices->DeviceCount(), 2);
    const TDateTime created = VMQDateTimeToDateTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    const TDateTime modified = VMQDateTimeToDateTime(QDateTime(QDate(2021, 6, 7), QTime(8, 9, 10)));
    EXPECT_DOUBLE_EQ(Walk(u"iphone"_s, {u".jpg"_s})->GetItem(0)->Date, created);
    EXPECT_DOUBLE_EQ(Walk(u"android"_s, {u".jpg"_s})->GetItem(0)->Date, modified);
}

TEST_F(PortableDevices, MissingDatesFallBackAndNoValuesLeaveDefaults)
{
    File(u"p/S/DCIM/a.jpg"_s);
    File(u"p/S/DCIM/b.jpg"_s);
    // The null removes the modification date of a.jpg, so its creation date has to step in. For
    // b.jpg the backend delivers no values at all.
    Sidecar(u"p"_s, R"j({"objects": {"S/DCIM/a.jpg": {"modified": null, "created": "2020-01-02T00:00:00"},
                                     "S/DCIM/b.jpg": {"noValues": true}}})j");
    // An empty extension list takes every file, which is needed here because b.jpg comes without a
    // name to match.
    const auto list = Walk(u"p"_s, {});
    ASSERT_EQ(list->Count(), 2);
    EXPECT_DOUBLE_EQ(list->GetItem(0)->Date, VMQDateTimeToDateTime(QDateTime(QDate(2020, 1, 2), QTime(0, 0))));
    // No values: no names, no date, size 0.
    const TVMWPDObject& b = *list->GetItem(1);
    EXPECT_TRUE(b.Filename.isEmpty());
    // The ID survives although the values are missing, so the object can still be addressed.
    EXPECT_EQ(b.ID, u"o:S/DCIM/b.jpg"_s);
    EXPECT_TRUE(std::isnan(b.Date));
    EXPECT_EQ(b.SizeBytes, 0u);
}

TEST_F(PortableDevices, DeviceListKeepsOnlyDevicesWithAFileThatAreNoDrive)
{
    File(u"good/S/DCIM/a.jpg"_s);
    // Its only file has 0 bytes, which does not count as a file worth listing.
    File(u"empty/S/DCIM/zero.jpg"_s, QByteArray());
    File(u"drive/S/a.jpg"_s);
    // After JSON unescaping this is F:\, a drive root, so the device is taken for a drive and left
    // out.
    Sidecar(u"drive"_s, R"j({"firstChildID": "F:\\"})j");
    File(u"colon/S/a.jpg"_s);
    // Here the drive shows only in the friendly name, by the (E:\) inside it.
    Sidecar(u"colon"_s, R"j({"friendlyName": "Removable (E:\\)"})j");
    File(u"named/S/a.jpg"_s);
    // The blanks around id and friendlyName must be trimmed, giving usb:1,2 and Pixel.
    Sidecar(u"named"_s, R"j({"id": "  usb:1,2  ", "friendlyName": " Pixel ", "description": "Phone",
                             "manufacturer": "Google"})j");
    File(u"closed/S/a.jpg"_s);
    // A device that cannot be opened is dropped, yet the refresh as a whole still succeeds.
    Sidecar(u"closed"_s, R"j({"openError": -5})j");
    EXPECT_TRUE(Devices->RefreshDevices());
    QStringList ids;
    for (const TVMPortableDevice& d : Devices->Devices()) ids << d.ID + u"="_s + d.FriendlyName;
    // The device good has no sidecar, so its folder name serves as both ID and friendly name.
    EXPECT_EQ(ids, (QStringList{u"good=good"_s, u"usb:1,2=Pixel"_s}));
    EXPECT_EQ(Devices->GetDevices(1).Manufacturer, u"Google"_s);
    // An index beyond the two entries gives an empty record.
    EXPECT_EQ(Devices->GetDevices(7).ID, QString());
}

// Waiters read the list on their own threads while a refresh runs: they see the list before
// or after it, never an empty one in between.
TEST_F(PortableDevices, ARefreshKeepsTheListUntilTheNewOneIsComplete)
{
    File(u"phone/S/DCIM/a.jpg"_s);
    // Fills the list before the hook is set, so the second refresh has an old list to preserve.
    ASSERT_TRUE(Devices->RefreshDevices());
    QList<int> seen;
    Fake->OnGetValues = [&](const QString&) { seen << int(Devices->Devices().size()); };
    ASSERT_TRUE(Devices->RefreshDevices());
    // With no readings, the comparison below would pass without having tested anything.
    ASSERT_FALSE(seen.isEmpty());
    // Each reading must be 1. A refresh that cleared the list first would let a 0 through.
    EXPECT_EQ(seen, QList<int>(seen.size(), 1));
    EXPECT_EQ(Devices->Devices().size(), 1);
}

TEST_F(PortableDevices, LastErrorTexts)
{
    Fake->ManagerError = -17;
    EXPECT_FALSE(Devices->RefreshDevices());
    EXPECT_EQ(Devices->LastError(), u"Failed to get device (-17)"_s);
    Fake->ManagerError = 0;

    File(u"p/S/DCIM/a.jpg"_s);
    File(u"p/T/DCIM/b.jpg"_s);
    // Only the listing of S/DCIM fails. The walk goes on with storage T, and the error stays
    // readable afterwards.
    Sidecar(u"p"_s, R"j({"objects": {"S/DCIM": {"enumError": -9}}})j");
    const auto list = Walk(u"p"_s, {});
    EXPECT_EQ(Devices->LastError(), u"Unable to enumerate objects (-9)"_s);
    EXPECT_EQ(Paths(*list), QStringList{u"T\\DCIM\\b.jpg"_s});  // the rest of the device is kept

    // Replaces the sidecar between two walks, so the next one meets a device that does not open
    // and returns an empty list, not null.
    Sidecar(u"p"_s, R"j({"openError": -3})j");
    EXPECT_EQ(Walk(u"p"_s, {})->Count(), 0);
    EXPECT_EQ(Devices->LastError(), u"Unable to open device (-3)"_s);
}

TEST_F(PortableDevices, BufferSize)
{
    // The result is the optimal size times the factor, cut to a whole number: 262144 * 0.8 =
    // 209715.2 gives 209715. Factors above 1 count as 1, and results below 1024 are raised to it,
    // as with 1000 * 0.8 = 800.
    EXPECT_EQ(TVMPortableDevices::CopyBufferSize(262144, 0), 1024);
    EXPECT_EQ(TVMPortableDevices::CopyBufferSize(262144, 0.8), 209715);
    EXPECT_EQ(TVMPortableDevices::CopyBufferSize(1000, 0.8), 1024);
    EXPECT_EQ(TVMPortableDevices::CopyBufferSize(262144, 1), 262144);
    EXPECT_EQ(TVMPortableDevices::CopyBufferSize(262144, 3), 262144);
    EXPECT_EQ(TVMPortableDevices::CopyBufferSize(500, 1), 1024);
}

TEST_F(PortableDevices, CopyReadsTheWholeObjectAndCancelKeepsThePart)
{
    const QByteArray data(5000, 'x');
    File(u"p/S/DCIM/a.jpg"_s, data);
    // With the factor 1.0 used below, the buffer is exactly 1500 bytes, which is above the minimum
    // of 1024. The 5000 bytes then arrive as 1500, 1500, 1500 and 500.
    Sidecar(u"p"_s, R"j({"optimalBufferSize": 1500})j");
    auto list = Walk(u"p"_s, {});
    ASSERT_EQ(list->Count(), 1);
    QList<TVMPortableDeviceCopyState> states;
    const QString dest = Root.File(u"out.jpg"_s);
    EXPECT_TRUE(Devices->CopyFileFromDevice(u"p"_s, list->GetItem(0), dest, 1.0,
                                            [&](TVMPortableDevices*, TVMPortableDeviceCopyState AState, PVMWPDObject,
                                                qint64, bool&) { states << AState; }));
    QFile out(dest);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), data);
    // Closed because the next copy writes to the same destination.
    out.close();
    EXPECT_EQ(states.first(), TVMPortableDeviceCopyState::csStart);
    EXPECT_EQ(states.count(TVMPortableDeviceCopyState::csCopy), 5);  // 4 reads of 1500 bytes or less, then 0
    EXPECT_EQ(states.last(), TVMPortableDeviceCopyState::csComplete);
    EXPECT_FALSE(Devices->Canceled());

    // ABytes is the running total: it reaches 3000 after the second read, and the copy stops
    // there. The 3000 bytes already written stay on disk.
    EXPECT_FALSE(Devices->CopyFileFromDevice(u"p"_s, list->GetItem(0), dest, 1.0,
                                             [&](TVMPortableDevices*, TVMPortableDeviceCopyState, PVMWPDObject,
                                                 qint64 ABytes, bool& ACancel) { ACancel = ABytes >= 3000; }));
    EXPECT_TRUE(Devices->Canceled());
    EXPECT_EQ(Fake->CancelCount, 1);
    EXPECT_EQ(QFileInfo(dest).size(), 3000);
}

TEST_F(PortableDevices, OddNamesAndAVanishingDeviceGiveDefinedResults)
{
    File(u"p/S/DCIM/line\nbreak.jpg"_s);
    File(u"p/S/DCIM/cr\rname.jpg"_s);
    int calls = 0;
    Fake->OnGetValues = [&](const QString&) {
        // Deletes the device's folder at the fourth query for values, in the middle of the work.
        // How much was found by then is left open, hence the upper bound below.
        if (++calls == 4) QDir(Root.File(u"p"_s)).removeRecursively();
    };
    const auto list = Walk(u"p"_s, {u".jpg"_s});
    EXPECT_LE(list->Count(), 2);
    // Either the refresh fails or it succeeds with an empty list; both are accepted for a device
    // that is gone.
    EXPECT_FALSE(Devices->RefreshDevices() && Devices->DeviceCount() > 0);
}

}  // namespace
