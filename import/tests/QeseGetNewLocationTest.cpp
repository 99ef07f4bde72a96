/*
 * Sends SEC_GET_NEW_LOCATION through a test kernel and checks the JSON answer and the recognizer's
 * state, with test folders acting as sticks, discs and phones. A test first prepares mounts, drive
 * letters, goods or a picker callback, then sends the request and pumps events until a reply with
 * that request's id arrives. The mount table is shared with the worker that polls it, so it is
 * locked. The fixture installs its fakes and a short poll interval before each test and withdraws
 * them afterwards. One test outside the fixture checks just the mapping of mounts to letters.
 */
#include "QeRecognizeTestKernel.h"

#include "QeRecognizeDrives.h"
#include "QeseGetNewLocation.h"
#include "VMDriveSystem.h"
#include "VMGoods.h"
#include "VMLogCapture.h"
#include "VMOpticalDriveFake.h"
#include "VMPortableDeviceFake.h"
#include "VMTestDir.h"
#include "VMWPD.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// A mount table of test folders; the kind follows the source's name ("/dev/sr*" optical,
// "/dev/sd*" removable, anything else fixed). Read from the worker, changed by the test.
class TDriveSystemFake : public TVMDriveSystem
{
public:
    // Numbers come from the count so far, so the first mount gets 0 and "8:0", the second 1 and
    // "8:1". Entries are only appended: mounting twice on one folder keeps both, in order.
    void Mount(const QString& ASource, const QString& AMountPoint)
    {
        QMutexLocker lock(&FLock);
        FMounts.append({int(FMounts.size()), u"8:%1"_s.arg(FMounts.size()), AMountPoint, u"vfat"_s, ASource});
    }
    // Returns a copy made under the lock, so the caller can walk it while the test mounts
    // something else.
    QList<TVMMount> Mounts() const override
    {
        QMutexLocker lock(&FLock);
        return FMounts;
    }
    // Looks just at the mount passed in, so it needs no lock. "tmpfs" and "/dev/nvme0n1p1" both
    // end up as fixed.
    TVMDriveKind Kind(const TVMMount& AMount) const override
    {
        if (AMount.Source.startsWith(u"/dev/sr"_s)) return TVMDriveKind::dkOptical;
        if (AMount.Source.startsWith(u"/dev/sd"_s)) return TVMDriveKind::dkRemovable;
        return TVMDriveKind::dkFixed;
    }
    QString Label(const TVMMount&) const override { return QString(); }
    // Every mount is ready, so a test models an empty drive by leaving its mount out of the table.
    bool IsReady(const TVMMount&) const override { return true; }
    qint64 FreeBytes(const TVMMount&) const override { return -1; }

private:
    // Mutable because the const readers have to lock it too.
    mutable QMutex FLock;
    QList<TVMMount> FMounts;
};

// Builds all 26 letters in order. With AUsed "EF", E and F are in use and the other 24 are not; a
// letter without an entry in APinned gets an empty mount point.
TqeRecognizeTargetDrives Drives(const QString& AUsed, const QMap<QString, QString>& APinned = {})
{
    TqeRecognizeTargetDrives drives;
    for (char16_t c = u'A'; c <= u'Z'; ++c) {
        TqeRecognizeTargetDrive drive;
        drive.Letter = QString(QChar{c});
        drive.Use = AUsed.contains(drive.Letter);
        drive.MountPoint = APinned.value(drive.Letter);
        drives.append(drive);
    }
    return drives;
}

// Partition numbers compare as numbers, so sdb2 comes before sdb10 and takes D. E is pinned and
// therefore skipped, which gives F to sdb10, G to the stick folder and H to the disc. The fixed
// mounts, "/" and the tmpfs one, get no letter.
TEST(DriveLetters, RemovableAndOpticalMountsTakeLettersFromDInDeviceOrderAroundPinnedOnes)
{
    auto system = std::make_shared<TDriveSystemFake>();
    system->Mount(u"/dev/nvme0n1p1"_s, u"/"_s);
    system->Mount(u"/dev/sr0"_s, u"/media/disc"_s);
    system->Mount(u"/dev/sdc1"_s, u"/media/stick"_s);
    system->Mount(u"/dev/sdb10"_s, u"/media/b10"_s);
    system->Mount(u"/dev/sdb2"_s, u"/media/b2"_s);
    system->Mount(u"tmpfs"_s, u"/run/media/tmp"_s);
    system->Mount(u"/dev/sdd1"_s, u"/srv/pinned"_s);
    system->Mount(u"/dev/sde1"_s, u"/media/stick"_s);  // over /dev/sdc1: the latest mount counts
    VMSetDriveSystem(system);
    // No letter is marked as used, yet letters are handed out, so the mapping does not depend on
    // Use. The pin for E has a trailing slash and must still match "/srv/pinned"; Y names a folder
    // that is not mounted and yields no entry.
    const QList<TqeDriveMount> mounts =
        QeDriveLetterMounts(Drives(QString(), {{u"E"_s, u"/srv/pinned/"_s}, {u"Y"_s, u"/srv/absent"_s}}));
    // The drive system is set through a free function and would outlive this test, so it is put
    // back before the results are examined.
    VMSetDriveSystem(nullptr);

    QStringList got;
    for (const TqeDriveMount& mount : mounts)
        got << mount.Letter + u'=' + mount.MountPoint + (mount.IsRemovable ? QString() : u" fixed"_s);
    // Each text starts with its letter, so sorting makes the check independent of the order in
    // which the mapping returns its entries. A mount not reported as removable would show up with
    // " fixed" behind it.
    got.sort();
    EXPECT_EQ(got.join(u", "_s).toStdString(), "D=/media/b2, E=/srv/pinned, F=/media/b10, G=/media/stick, H=/media/disc");
}

// A kernel whose requests go through the dispatcher, with drives, an optical kit and a
// portable-device back end of test folders.
class NewLocation : public ::testing::Test
{
protected:
    // An interval of 20 fits about six polls into the 120 that ExpectStillPolling waits. The
    // watcher gets a long interval instead, to keep its repeated checks out of the tests. Fox
    // starts without drives, so a device index depends only on what the test adds.
    void SetUp() override
    {
        QeSetNewLocationPollInterval(20);
        Kernel.Recognize().WatcherInterval = 60000;
        VMSetDriveSystem(System);
        Kernel.SetFox(&Fox);
        Fox.Drives.clear();
    }
    // Takes back the address of Fox and the two settings made through free functions; otherwise
    // the next test would begin with this one's mounts and poll interval.
    void TearDown() override
    {
        Kernel.SetFox(nullptr);
        VMSetDriveSystem(nullptr);
        QeSetNewLocationPollInterval(1000);
    }

    // A mounted medium: its folder under the test folder.
    QString Medium(const QString& ASource, const QString& AName)
    {
        const QString point = Dir.File(u"mnt/"_s + AName);
        QDir().mkpath(point);
        // The folder exists before the mount is announced, because a request may already be
        // polling and can pick up the mount at once.
        System->Mount(ASource, point);
        return point;
    }

    // The kernel is handed the address of the fixture's own Goods, so a second call changes the
    // object it already knows.
    void DiscCopyGoods(TcmGoodsDiscType AType)
    {
        Goods.GoodsSystemType = TcmGoodsSystemType::gstDiscCopy;
        Goods.DiscSetting.DiscType = AType;
        Kernel.SetCurrentGoods(&Goods);
    }

    // Without a code the drive carries no medium information at all, which models an entry that
    // reads no medium. The default for AUsed lies far below the limit that the disc copy test
    // probes.
    void OpticalDrive(const QString& AMountPoint, std::optional<TMediumTypeCode> ACode, double AUsed = 1e6)
    {
        TVMOpticalDriveFake::TDrive drive;
        drive.MountPoint = AMountPoint;
        drive.Identity = {u"VEND"_s, u"DVD-RW X"_s, u"SN1"_s};
        if (ACode) drive.Medium = TVMOpticalMediumInformation{*ACode, 4.7e9, AUsed};
        Fox.Drives.append(drive);
    }

    // Returns without waiting, so a test can act while the request is pending. The counter is
    // shared with Cancel, and the prefixes differ ("n1", "c2"), so an id does not repeat within a
    // test.
    std::string Send(const json& AContext = json::object())
    {
        const std::string id = "n" + std::to_string(++FRequests);
        Kernel.Request(id.c_str(), "SEC_GET_NEW_LOCATION", AContext);
        return id;
    }
    // On a timeout the test is marked as failed and a null JSON comes back, so front() is not
    // called on an empty list. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    json Answer(const std::string& AID, int AMs = 30000)
    {
        EXPECT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo(AID.c_str()).empty(); }, AMs)) << AID;
        const auto replies = Kernel.RepliesTo(AID.c_str());
        return replies.empty() ? json() : replies.front();
    }
    json Ask() { return Answer(Send()); }
    // The request is still waiting after a few polls.
    void ExpectStillPolling(const std::string& AID)
    {
        QeTestPump(120);
        // The streamed text is evaluated only if the expectation fails, which means there is a
        // reply and front() is valid.
        EXPECT_TRUE(Kernel.RepliesTo(AID.c_str()).empty()) << Kernel.RepliesTo(AID.c_str()).front().dump();
    }
    // The cancel is a request of its own, and this waits for its reply only. The cancelled request
    // still gets a separate answer, which the test fetches with Answer.
    void Cancel()
    {
        const std::string id = "c" + std::to_string(++FRequests);
        Kernel.Request(id.c_str(), "SEC_CANCEL_CURRENT_PROCESSES");
        ASSERT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo(id.c_str()).empty(); }));
    }

    VMTestDir Dir;
    std::shared_ptr<TDriveSystemFake> System = std::make_shared<TDriveSystemFake>();
    TVMOpticalDriveFake Fox;
    TcmGoods Goods{nullptr};
    // Declared after the folders, Fox and Goods, so it is destroyed before them and does not
    // outlive what it points to.
    TRecognizeTestKernel Kernel;

private:
    int FRequests = 0;
};

TEST_F(NewLocation, MediaModeTakesTheFirstUsedDriveWithAMountedMedium)
{
    // Nothing is pinned, so letters follow device order: sdb1 is D, sdc1 is E and sdd1 is F. The
    // search has to pass over D although it has a medium, and stops at E without going on to F.
    Kernel.Recognize().TargetDrives = Drives(u"EF"_s);
    const QString d = Medium(u"/dev/sdb1"_s, u"d"_s);  // D: not used
    const QString e = Medium(u"/dev/sdc1"_s, u"e"_s);
    Medium(u"/dev/sdd1"_s, u"f"_s);
    Dir.Write(u"mnt/e/DCIM/a.jpg"_s, "x");

    const json reply = Ask();
    ASSERT_EQ(reply["success"], true) << reply.dump();
    const json& latest = reply["locationInfo"]["latest"];
    EXPECT_EQ(latest["type"], "ltMedia");
    EXPECT_EQ(latest["name"], "E");
    // The root ends with a slash although the mount point was given without one.
    EXPECT_EQ(latest["rootDir"], (e + u"/"_s).toStdString());
    EXPECT_EQ(latest["original"], latest["rootDir"]);
    EXPECT_EQ(latest["isRemovable"], true);
    EXPECT_EQ(latest["isISOImport"], false);
    EXPECT_EQ(reply["locationInfo"]["list"].size(), 1u);
    // The test never starts the watcher itself, so a successful request must have done it.
    EXPECT_TRUE(Kernel.Recognize().IsRunningLatestLocationWatcher());
}

// Four rounds on one card: no cache file gives an empty cacheFile, a single file is found in
// either place, and with both present the one in the VELTOMAR folder is reported.
TEST_F(NewLocation, CacheFileUnderVeltomarWinsOverTheRootOne)
{
    Kernel.Recognize().TargetDrives = Drives(u"D"_s);
    const QString root = Medium(u"/dev/sdb1"_s, u"card"_s) + u"/"_s;
    const struct
    {
        QByteArrayList Files;
        QString Expected;
    } cases[] = {
        {{}, QString()},
        {{"dcim.vmc"}, root + u"dcim.vmc"_s},
        {{"VELTOMAR/dcim.vmc"}, root + u"VELTOMAR/dcim.vmc"_s},
        {{"dcim.vmc", "VELTOMAR/dcim.vmc"}, root + u"VELTOMAR/dcim.vmc"_s},
    };
    for (const auto& c : cases) {
        // Both names are removed so that a round sees only its own files. In the first round
        // neither exists, and QFile::remove then just returns false.
        QFile::remove(root + u"dcim.vmc"_s);
        QFile::remove(root + u"VELTOMAR/dcim.vmc"_s);
        for (const QByteArray& file : c.Files) Dir.Write(u"mnt/card/"_s + QString::fromLatin1(file), "cache");
        const json reply = Ask();
        ASSERT_EQ(reply["success"], true) << reply.dump();
        EXPECT_EQ(reply["locationInfo"]["latest"]["cacheFile"], c.Expected.toStdString());
        // The unloaded location goes with the next request.
        EXPECT_EQ(reply["locationInfo"]["list"].size(), 1u);
    }
}

TEST_F(NewLocation, MediaModePollsUntilAMediumIsMountedOrTheWorkIsCancelled)
{
    Kernel.Recognize().TargetDrives = Drives(u"D"_s);
    // Sent while D has no mount, so the first polls find nothing. The medium mounted afterwards
    // must be noticed by a later poll of the same request.
    std::string id = Send();
    ExpectStillPolling(id);
    Medium(u"/dev/sdb1"_s, u"late"_s);
    json reply = Answer(id);
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["locationInfo"]["latest"]["name"], "D");

    // The only mount holds D, so with Z as the one used letter this search cannot succeed and has
    // to be cancelled.
    Kernel.Recognize().TargetDrives = Drives(u"Z"_s);
    id = Send();
    // Read straight after Send without pumping events: the old location goes when the request is
    // taken in, not when a new one is found.
    EXPECT_EQ(Kernel.Recognize().Count(), 0) << "the unloaded location is dropped";
    ExpectStillPolling(id);
    Cancel();
    reply = Answer(id);
    EXPECT_EQ(reply["error"], "VMECancel");
    EXPECT_EQ(reply["errorMessage"], "cancel");
}

// Share and SendAnywhere are choices without a folder: setting the flag during the poll ends it
// with success, a key in the answer and an empty location list.
TEST_F(NewLocation, KeyRequestsEndThePollWithoutALocation)
{
    const struct
    {
        void (TqeAPI::*Set)(bool);
        const char* Key;
    } cases[] = {{&TqeAPI::SetRequestImportFromShare, "sharedByEveryone"},
                 {&TqeAPI::SetRequestImportFromSendAnywhere, "sendAnywhere"}};
    // The mount table stays empty in this test, so no drive can answer and the poll ends through
    // the flag.
    for (const auto& c : cases) {
        TqeAPI& api = *Kernel.API();
        // A flag left from before is cleared by the request.
        (api.*c.Set)(true);
        const std::string id = Send();
        ExpectStillPolling(id);
        (api.*c.Set)(true);
        const json reply = Answer(id);
        ASSERT_EQ(reply["success"], true) << reply.dump();
        EXPECT_EQ(reply[c.Key], true);
        EXPECT_EQ(reply["locationInfo"]["list"], json::array());
        (api.*c.Set)(false);
    }
}

TEST_F(NewLocation, APortableDeviceIsFoundWhenDevicesAreUsable)
{
    // The fake gets its device from two entries: the folder "phone" with the content, and
    // "phone.device.json" with the id and the names.
    VMTestDir devices;
    devices.Write(u"phone/Internal/DCIM/a.jpg"_s, "jpeg");
    devices.Write(u"phone.device.json"_s, R"({"id": "usb:1:2", "manufacturer": "Maker", "description": "Phone"})");
    Kernel.Recognize().WPD()->SetBackend(std::make_shared<TVMPortableDeviceFake>(devices.Path()));
    // D is in use but has no mount, so only the device can provide a location.
    Kernel.Recognize().TargetDrives = Drives(u"D"_s);

    // Switched off: the device is not looked at.
    Kernel.Recognize().UsePortableDevice = false;
    const std::string id = Send();
    ExpectStillPolling(id);
    Cancel();
    EXPECT_EQ(Answer(id)["error"], "VMECancel");

    Kernel.Recognize().UsePortableDevice = true;
    const json reply = Ask();
    ASSERT_EQ(reply["success"], true) << reply.dump();
    const json& latest = reply["locationInfo"]["latest"];
    EXPECT_EQ(latest["type"], "ltPortableDevice");
    // Manufacturer and description are joined with "; ", while the original is the bare device id.
    EXPECT_EQ(latest["name"], "Maker; Phone");
    EXPECT_EQ(latest["original"], "usb:1:2");
    EXPECT_EQ(Kernel.Recognize().LatestLocation()->PortableDeviceID, u"usb:1:2"_s);
    EXPECT_EQ(latest["isRemovable"], true);
    // The location goes first, while its device is still there. The back end is then removed
    // because its folder is local to this test and is deleted before the kernel.
    Kernel.Recognize().ClearLocations();
    Kernel.Recognize().WPD()->SetBackend(nullptr);
}

TEST_F(NewLocation, DiscCopyGoodsTakeOnlyASupportedDiscOfTheirType)
{
    // The disc is the only mount, so it gets D, and every refusal below comes from the medium
    // check and not from the search for a drive.
    Kernel.Recognize().TargetDrives = Drives(u"D"_s);
    const QString disc = Medium(u"/dev/sr0"_s, u"disc"_s);
    DiscCopyGoods(TcmGoodsDiscType::dtDVD);

    // A CD: refused and ejected.
    OpticalDrive(disc, TMediumTypeCode::mtcCD_R);
    json reply = Ask();
    EXPECT_EQ(reply["error"], "VMENotDVD") << reply.dump();
    EXPECT_EQ(reply["errorMessage"], "");
    EXPECT_EQ(Fox.Drives[0].Ejects, 1);
    EXPECT_EQ(Kernel.Recognize().Count(), 0);

    // A DVD too full to copy: refused and ejected.
    Fox.Drives.clear();
    // One more than the 4706074624 accepted further down. Together the two values fix the limit:
    // exactly at it a disc passes, one above it is refused.
    OpticalDrive(disc, TMediumTypeCode::mtcDVD_R, 4706074625.0);
    reply = Ask();
    EXPECT_EQ(reply["error"], "VMENotDVD") << reply.dump();
    EXPECT_EQ(Fox.Drives[0].Ejects, 1);

    // The first entry of the drive reads no medium; the next one holds the DVD.
    Fox.Drives.clear();
    // This entry belongs to another mount point, so its CD must neither be taken for the disc in D
    // nor be ejected.
    OpticalDrive(u"/elsewhere"_s, TMediumTypeCode::mtcCD_R);
    OpticalDrive(disc, std::nullopt);
    OpticalDrive(disc, TMediumTypeCode::mtcDVD_R, 4706074624.0);
    reply = Ask();
    ASSERT_EQ(reply["success"], true) << reply.dump();
    const json& latest = reply["locationInfo"]["latest"];
    EXPECT_EQ(latest["isISOImport"], true);
    // Counted from 1 over all entries of the kit, including the one for the other mount point: the
    // DVD is the third.
    EXPECT_EQ(latest["deviceIndex"], 3);
    EXPECT_EQ(latest["deviceMediumTypeCode"], "mtcDVD_R");
    EXPECT_EQ(latest["deviceVendorID"], "VEND");
    EXPECT_EQ(latest["deviceProductID"], "DVD-RW X");
    EXPECT_EQ(latest["deviceSerialNumber"], "SN1");
    for (const auto& drive : Fox.Drives) EXPECT_EQ(drive.Ejects, 0);

    // No entry of the drive reads a medium: refused, nothing ejected.
    Fox.Drives.clear();
    OpticalDrive(disc, std::nullopt);
    reply = Ask();
    EXPECT_EQ(reply["error"], "VMENotDVD") << reply.dump();
    // A refusal ejects only a medium that was read; with none there is nothing to eject.
    EXPECT_EQ(Fox.Drives[0].Ejects, 0);

    // The error names the goods' disc type.
    const std::pair<TcmGoodsDiscType, const char*> types[] = {{TcmGoodsDiscType::dtCD, "VMENotCD"},
                                                              {TcmGoodsDiscType::dtBluray, "VMENotBluray"}};
    // The drive without a medium from the step above is still in place, so both requests are
    // refused and only the goods' type changes the error.
    for (const auto& [type, error] : types) {
        DiscCopyGoods(type);
        EXPECT_EQ(Ask()["error"], error);
    }
}

TEST_F(NewLocation, AnUnusableDiscKitKeepsThePollGoing)
{
    Kernel.Recognize().TargetDrives = Drives(u"D"_s);
    const QString disc = Medium(u"/dev/sr0"_s, u"disc"_s);
    DiscCopyGoods(TcmGoodsDiscType::dtCD);
    // Each row breaks one condition: the kit is inactive, its device list cannot be read, or it
    // has no drive. Unlike a wrong disc, none of these ends the request; it logs the reason and
    // keeps polling.
    const struct
    {
        bool Active;
        bool Readable;
        bool WithDrive;
        QString Logged;
    } cases[] = {{false, true, true, u"disc engine is not active"_s},
                 {true, false, true, u"get device failure"_s},
                 {true, true, false, u"recognized device for disc copy is none"_s}};
    for (const auto& c : cases) {
        Fox.IsActive = c.Active;
        Fox.DevicesReadable = c.Readable;
        Fox.Drives.clear();
        if (c.WithDrive) OpticalDrive(disc, TMediumTypeCode::mtcCD_R);
        // Created before Send so that the first poll's message is caught, and anew in each round
        // so that an earlier message cannot match.
        VMLogCapture log;
        const std::string id = Send();
        // Logged by the first poll, however late the worker gets to it; the polls go on.
        ASSERT_TRUE(QeTestWaitFor([&] { return log.Messages().contains(c.Logged); })) << c.Logged.toStdString();
        ExpectStillPolling(id);
        // The request is ended within its round, so the next round changes Fox with no request
        // left waiting.
        Cancel();
        EXPECT_EQ(Answer(id)["error"], "VMECancel");
    }
    Fox.IsActive = true;
    Fox.DevicesReadable = true;
}

TEST_F(NewLocation, FolderModeAsksThePicker)
{
    Kernel.Recognize().Mode = TqeRecognizeMode::rmFolder;
    const QString folder = Dir.File(u"photos"_s);
    Dir.Write(u"photos/VELTOMAR/dcim.vmc"_s, "cache");
    // The device the picker names stays connected, so that its watcher does not eject it.
    VMTestDir devices;
    devices.Write(u"phone/Internal/DCIM/a.jpg"_s, "jpeg");
    devices.Write(u"phone.device.json"_s, R"({"id": "usb:1:2"})");
    Kernel.Recognize().WPD()->SetBackend(std::make_shared<TVMPortableDeviceFake>(devices.Path()));

    // No picker: nothing is chosen.
    json reply = Ask();
    EXPECT_EQ(reply["error"], "VMECancel");
    EXPECT_EQ(reply["errorMessage"], "canceled request folder");

    // The callback captures this variable by reference, so assigning it steers what the next
    // picker call returns.
    TqeRecognizeLocationType answer = TqeRecognizeLocationType::ltUnknown;
    int shown = 0;
    Kernel.API()->SetOnRequestRecognizeLocation(
        [&](TqeAPI* ASender, std::unique_ptr<TqeRecognizeLocation>& ALocation) {
            EXPECT_EQ(ASender, Kernel.API());
            // The search runs on a worker, but the picker has to be called on the main thread.
            EXPECT_TRUE(QeIsMainThread());
            ++shown;
            // The location may arrive empty and is then created here. With the type left at
            // ltUnknown, an existing object still counts as no choice.
            if (!ALocation) ALocation = std::make_unique<TqeRecognizeLocation>();
            ALocation->LocationType = answer;
            if (answer == TqeRecognizeLocationType::ltFolder) {
                ALocation->Name = u"photos"_s;
                ALocation->Original = ALocation->RootDir = folder;
            } else if (answer == TqeRecognizeLocationType::ltPortableDevice) {
                ALocation->Original = ALocation->PortableDeviceID = u"usb:1:2"_s;
                ALocation->IsRemovable = true;
            } else if (answer == TqeRecognizeLocationType::ltShare ||
                       answer == TqeRecognizeLocationType::ltSendAnywhere) {
                ALocation->OriginalLocationType = answer;
            }
        });

    // Closed without a choice.
    reply = Ask();
    EXPECT_EQ(reply["errorMessage"], "canceled request folder");
    EXPECT_EQ(shown, 1);

    answer = TqeRecognizeLocationType::ltFolder;
    reply = Ask();
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["locationInfo"]["latest"]["type"], "ltFolder");
    EXPECT_EQ(reply["locationInfo"]["latest"]["cacheFile"], (folder + u"/VELTOMAR/dcim.vmc"_s).toStdString());
    // Unloaded locations are dropped by the next request, so without this mark the folder would
    // vanish. It explains the list sizes below: 1 after each key, 2 once the device is added.
    Kernel.Recognize().LatestLocation()->Loaded = true;

    // Keys: answered, nothing added.
    const std::pair<TqeRecognizeLocationType, const char*> keys[] = {
        {TqeRecognizeLocationType::ltShare, "sharedByEveryone"}, {TqeRecognizeLocationType::ltSendAnywhere, "sendAnywhere"}};
    for (const auto& [type, key] : keys) {
        answer = type;
        reply = Ask();
        ASSERT_EQ(reply["success"], true) << reply.dump();
        EXPECT_EQ(reply[key], true);
        EXPECT_EQ(reply["locationInfo"]["list"].size(), 1u);
    }

    answer = TqeRecognizeLocationType::ltPortableDevice;
    reply = Ask();
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["locationInfo"]["list"].size(), 2u);
    EXPECT_EQ(reply["locationInfo"]["latest"]["type"], "ltPortableDevice");
    EXPECT_EQ(Kernel.Recognize().LatestLocation()->PortableDeviceID, u"usb:1:2"_s);

    // The unloaded device goes first; a cancelled picker leaves the loaded folder.
    answer = TqeRecognizeLocationType::ltUnknown;
    reply = Ask();
    EXPECT_EQ(reply["error"], "VMECancel");
    EXPECT_EQ(Kernel.Recognize().Count(), 1);
    EXPECT_EQ(Kernel.Ejects, 0);
    // The callback refers to local variables of this test, so it is removed before they go out of
    // scope.
    Kernel.API()->SetOnRequestRecognizeLocation({});
    Kernel.Recognize().ClearLocations();
    Kernel.Recognize().WPD()->SetBackend(nullptr);
}

TEST_F(NewLocation, FolderModeOnADiscChecksTheMedium)
{
    Kernel.Recognize().Mode = TqeRecognizeMode::rmFolder;
    const QString disc = Medium(u"/dev/sr0"_s, u"disc"_s);
    // The picker will name a folder inside the disc, not its mount point, so the check has to find
    // the drive that holds the folder.
    QDir().mkpath(disc + u"/DCIM"_s);
    Kernel.API()->SetOnRequestRecognizeLocation([&](TqeAPI*, std::unique_ptr<TqeRecognizeLocation>& ALocation) {
        ALocation = std::make_unique<TqeRecognizeLocation>();
        ALocation->LocationType = TqeRecognizeLocationType::ltFolder;
        ALocation->Original = ALocation->RootDir = disc + u"/DCIM"_s;
    });
    DiscCopyGoods(TcmGoodsDiscType::dtDVD);

    // A kit that cannot list its drives: refused.
    Fox.DevicesReadable = false;
    // The opposite of the media mode, where an unreadable device list keeps the poll going: here
    // the folder has been chosen, so the request ends with the refusal.
    EXPECT_EQ(Ask()["error"], "VMENotDVD");
    Fox.DevicesReadable = true;

    OpticalDrive(disc, TMediumTypeCode::mtcCD_ROM);
    json reply = Ask();
    EXPECT_EQ(reply["error"], "VMENotDVD");
    EXPECT_EQ(Fox.Drives[0].Ejects, 1);
    EXPECT_EQ(Kernel.Recognize().Count(), 0);

    Fox.Drives.clear();
    // A DVD-ROM passes for DVD goods just as the DVD-R does in the media mode test.
    OpticalDrive(disc, TMediumTypeCode::mtcDVD_ROM);
    reply = Ask();
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["locationInfo"]["latest"]["isISOImport"], true);
    EXPECT_EQ(reply["locationInfo"]["latest"]["deviceIndex"], 1);
    Kernel.API()->SetOnRequestRecognizeLocation({});
}

TEST_F(NewLocation, WaitingAutoLoadEntriesAnswerTheStateWithoutASearch)
{
    Kernel.Recognize().TargetDrives = Drives(u"D"_s);
    // D has no mount, so a search would go on polling. That Ask returns with success shows that
    // none was started; the waiting entry itself does not appear in the list.
    Kernel.Recognize().AutoLoadLocations.push_back(std::make_unique<TqeRecognizeLocation>());
    const json reply = Ask();
    EXPECT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["locationInfo"]["list"], json::array());
    Kernel.Recognize().AutoLoadLocations.clear();
}

}  // namespace
