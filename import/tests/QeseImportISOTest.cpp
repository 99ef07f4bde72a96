// SEC_IMPORT_ISO through the dispatcher with the disc fake: the image below the temporary
// folder, the supported-disc rule, the failures with their eject, and a drive never left
// locked.

#include "QeRecognizeTestKernel.h"

#include "QeseImportISO.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMOpticalDriveFake.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;
using S = TVMOpticalMediumStatus;

namespace {

// The plainest disc that the import accepts: closed, with one session and one track, both numbered
// 1. The refusal test starts from it and spoils one property per row.
TVMOpticalMediumInformation SingleTrackDisc(TMediumTypeCode ACode)
{
    TVMOpticalMediumInformation info;
    info.MediumTypeCode = ACode;
    info.MediumStatus = S::msComplete;
    info.FirstSession = info.LastSession = info.FirstTrack = info.LastTrack = 1;
    return info;
}

// The fake drives and the catalog are handed to the kernel as pointers. Both are declared before
// it and so outlive it, and TearDown detaches them after the locations are gone.
class ImportISORequest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Catalog.Exts().SetDefaultExtSetting();
        Kernel.SetCatalog(&Catalog);
        Kernel.StartOrder(Dir.Path());
        Kernel.Recognize().WatcherInterval = 60000;
        Kernel.SetFox(&Fox);
        TVMOpticalDriveFake::TDrive drive;
        drive.MountPoint = Dir.File(u"media/disc"_s);
        drive.Identity = {u"HL-DT-ST"_s, u"DVDRAM GH24NSD1"_s, u"K1"_s};
        drive.Medium = SingleTrackDisc(TMediumTypeCode::mtcDVD_ROM);
        // 10340 bytes, deliberately no multiple of 2048, so an image that loses its short last
        // piece fails the comparison.
        drive.Image = QByteArray(5 * 2048 + 100, 'i');
        // The disc lies in the second drive. An import that simply took the first one would leave
        // the lock and eject counts of Drive() wrong.
        Fox.Drives = {TVMOpticalDriveFake::TDrive(), drive};
        QDir().mkpath(drive.MountPoint);
    }
    void TearDown() override
    {
        Kernel.Recognize().ClearLocations();
        Kernel.SetFox(nullptr);
        Kernel.SetCatalog(nullptr);
    }

    // A reference into the fake, so a test can change the drive before the import and read its
    // counters afterwards.
    TVMOpticalDriveFake::TDrive& Drive() { return Fox.Drives[1]; }

    // Serves to move the disc further down the list: the location's position, counted from 0,
    // becomes part of the image's folder and name.
    void AddFolderLocation()
    {
        TqeRecognizeLocation location;
        location.LocationType = TqeRecognizeLocationType::ltFolder;
        location.Original = location.RootDir = Dir.File(u"folder/"_s);
        QDir().mkpath(location.RootDir);
        Kernel.Recognize().AddLocation(location);
    }
    // Describes the same drive as the fake does, by mount point, vendor and product. ACode is the
    // location's own idea of the medium and is not taken from Drive().Medium, so a test with
    // another disc type sets both.
    void AddDiscLocation(TMediumTypeCode ACode = TMediumTypeCode::mtcDVD_ROM)
    {
        TqeRecognizeLocation location;
        location.LocationType = location.OriginalLocationType = TqeRecognizeLocationType::ltMedia;
        location.Original = location.RootDir = Drive().MountPoint + u"/"_s;
        location.IsISOImport = true;
        location.DeviceIndex = 2;
        location.DeviceMediumTypeCode = ACode;
        location.DeviceVendorID = Drive().Identity.VendorID;
        location.DeviceProductID = Drive().Identity.ProductID;
        Kernel.Recognize().AddLocation(location);
    }

    // Sends SEC_IMPORT_ISO and waits for its reply.
    json Import(const char* AID = "iso")
    {
        // AID must be new for every call within a test: replies are looked up by id, and an old
        // one would end the wait at once.
        Kernel.Request(AID, "SEC_IMPORT_ISO");
        EXPECT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo(AID).empty(); })) << "no reply";
        const auto replies = Kernel.RepliesTo(AID);
        // A failure renews the pigeon after its reply.
        EXPECT_TRUE(QeTestWaitFor([&] { return Kernel.Pigeon()->Status() == TqePigeonStatus::sContinue; }));
        return replies.empty() ? json() : replies.front();
    }
    // Fires no timers, unlike its namesake in the device test. Pushes come in their own time, so a
    // test that needs the last one has to wait for it.
    std::vector<json> Progress() const
    {
        std::vector<json> out;
        for (const json& message : Kernel.Sent())
            if (message.value("event", std::string()) == "SES_PROGRESS") out.push_back(message["context"]);
        return out;
    }
    QString SysTemp() const { return Kernel.Dirs().SysTemp; }

    VMTestDir Dir;
    TVMCatalog Catalog;
    TVMOpticalDriveFake Fox;
    TRecognizeTestKernel Kernel;
};

}  // namespace

// The full successful path. Two folders take positions 0 and 1, so the disc is number 2 and its
// image lands in $ISO_2.
TEST_F(ImportISORequest, ALabelledDVDAsThirdLocationBecomesAnISOLocation)
{
    AddFolderLocation();
    AddFolderLocation();
    AddDiscLocation();
    Drive().Label = u"TRIP2019"_s;
    const QString folder = SysTemp() + u"$ISO_2/"_s;
    // Dir.Write takes a path relative to the test folder. The leftover file must be gone
    // afterwards, which shows that the image folder is cleared before use.
    Dir.Write(QDir(Dir.Path()).relativeFilePath(folder) + u"/stale.iso"_s, "old");
    // Starts as true, so the check below also fails if the reading callback never ran.
    std::atomic<bool> watchedWhileReading{true};
    Drive().OnReading = [&] { watchedWhileReading = Kernel.Recognize().IsRunningLatestLocationWatcher(); };

    const json reply = Import();
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    // Label, position and kind of disc, joined by dots.
    const QString image = folder + u"TRIP2019.2.dvd.iso"_s;
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), Drive().Image);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{u"TRIP2019.2.dvd.iso"_s});

    const json& latest = reply["locationInfo"]["latest"];
    EXPECT_EQ(latest["type"], "ltISO");
    EXPECT_EQ(latest["copied"], true);
    EXPECT_EQ(latest["rootDir"], folder.toStdString());
    const TqeRecognizeLocation* location = Kernel.Recognize().LatestLocation();
    ASSERT_EQ(location->Files().Count(), 1);
    EXPECT_EQ(location->Files().Items(0)->Path(), image);

    EXPECT_FALSE(watchedWhileReading);
    // The watcher rests while the disc is read and may come back only after the reply, hence the
    // wait.
    EXPECT_TRUE(QeTestWaitFor([&] { return Kernel.Recognize().IsRunningLatestLocationWatcher(); }));
    // One lock, matched by one unlock. The disc stays in after a success; the failing imports
    // below eject it.
    EXPECT_EQ(Drive().Locks, 1);
    EXPECT_EQ(Drive().Unlocks, 1);
    EXPECT_FALSE(Drive().Locked);
    EXPECT_EQ(Drive().Ejects, 0);

    EXPECT_EQ(Kernel.PushCount("SES_PROGRESS_INIT"), 2);
    // The last push (sent at most every 250 ms) is 100 of 100 without detail.
    EXPECT_TRUE(QeTestWaitFor([&] {
        const std::vector<json> progress = Progress();
        // Compares the whole object, so a push that still carries an info text does not count as
        // the last one.
        return !progress.empty() && progress.back() == json{{"current", 100}, {"max", 100}};
    }));
    for (const json& push : Progress()) {
        // Pushes with a maximum of 100 carry no byte counts. In the others the info must repeat
        // the current value in front of the image size, as in "10340/10340".
        if (push["max"] == 100) continue;
        EXPECT_EQ(push.value("info", std::string()),
                  std::to_string(push["current"].get<qint64>()) + "/" + std::to_string(Drive().Image.size()));
    }
}

// Without a label the name begins with the position, with no dot in front of it.
TEST_F(ImportISORequest, ACDWithoutLabelAsFirstLocation)
{
    Drive().Medium = SingleTrackDisc(TMediumTypeCode::mtcCD_R);
    AddDiscLocation(TMediumTypeCode::mtcCD_R);
    const json reply = Import();
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_TRUE(QFileInfo::exists(SysTemp() + u"$ISO_0/0.cd.iso"_s));
}

// Calls the naming functions directly, without an import.
TEST_F(ImportISORequest, ImageNames)
{
    using T = TqeRecognizeMediumType;
    struct TCase
    {
        QString Label;
        int Index;
        T Type;
        QString Name;
    };
    // Slashes, backslashes and colons become their full-width forms, and so do dots at the start
    // of the label. Later dots may stay, since no separator is left to give them a meaning:
    // "../../etc/passwd" keeps its second pair. Control characters are dropped. A label of which
    // only a blank remains counts as no label, giving "5.dvd.iso". An unknown medium is named like
    // a CD.
    const TCase cases[] = {
        {u"TRIP2019"_s, 2, T::mtDVD, u"TRIP2019.2.dvd.iso"_s},
        {QString(), 0, T::mtCD, u"0.cd.iso"_s},
        {u"MOVIE"_s, 1, T::mtBD, u"MOVIE.1.bd.iso"_s},
        {u"X"_s, 3, T::mtUnknown, u"X.3.cd.iso"_s},
        {u"../../etc/passwd"_s, 1, T::mtCD, u"．．／..／etc／passwd.1.cd.iso"_s},
        {u".hidden"_s, 1, T::mtCD, u"．hidden.1.cd.iso"_s},
        {u"a\\b:c"_s, 1, T::mtCD, u"a￥b：c.1.cd.iso"_s},
        {u"TAB\there\r\nNUL"_s + QChar(0) + u"x"_s, 1, T::mtCD, u"TABhereNULx.1.cd.iso"_s},
        {u".."_s, 4, T::mtDVD, u"．．.4.dvd.iso"_s},
        {u"\x01\x02 "_s, 5, T::mtDVD, u"5.dvd.iso"_s},
    };
    for (const TCase& c : cases) {
        const QString name = QeISOImageName(c.Label, c.Index, c.Type);
        EXPECT_EQ(name, c.Name) << c.Label.toStdString();
        EXPECT_FALSE(name.contains(u'/'));
        // The directory part must remain the image folder itself, so the name has added no level.
        EXPECT_EQ(QFileInfo(u"/t/$ISO_1/"_s + name).absolutePath(), u"/t/$ISO_1"_s);
    }
    // The base comes without a closing slash here; the result has one, and the callers append the
    // file name directly.
    EXPECT_EQ(QeISOImageFolder(u"/tmp/op/$TEMP"_s, 2), u"/tmp/op/$TEMP/$ISO_2/"_s);
}

// The same renaming seen through a whole import: the label's separators end up inside one file
// name in $ISO_0.
TEST_F(ImportISORequest, AHostileLabelStaysInTheImageFolder)
{
    AddDiscLocation();
    Drive().Label = u"../../escaped"_s;
    const json reply = Import();
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_EQ(QDir(SysTemp() + u"$ISO_0"_s).entryList(QDir::Files), QStringList{u"．．／..／escaped.0.dvd.iso"_s});
    EXPECT_FALSE(QFileInfo::exists(SysTemp() + u"escaped.0.dvd.iso"_s));
}

TEST_F(ImportISORequest, UnsupportedDiscsAreRefusedAndEjected)
{
    struct TCase
    {
        const char* Name;
        // An empty optional stands for a drive that gives no information about its medium.
        std::optional<TVMOpticalMediumInformation> Medium;
    };
    // Returns a changed copy of the plain disc, so the rows do not influence each other.
    const auto with = [](auto AChange) {
        TVMOpticalMediumInformation info = SingleTrackDisc(TMediumTypeCode::mtcCD_R);
        AChange(info);
        return std::optional(info);
    };
    const TCase cases[] = {
        {"two sessions", with([](auto& AInfo) { AInfo.LastSession = 2; AInfo.LastTrack = 2; })},
        {"audio CD of twelve tracks", with([](auto& AInfo) { AInfo.LastTrack = 12; })},
        {"open disc", with([](auto& AInfo) { AInfo.MediumStatus = S::msIncomplete; })},
        {"empty disc", with([](auto& AInfo) { AInfo.MediumStatus = S::msEmpty; })},
        {"random-access disc", with([](auto& AInfo) { AInfo.MediumStatus = S::msOther; })},
        {"first track 2", with([](auto& AInfo) { AInfo.FirstTrack = 2; AInfo.LastTrack = 2; })},
        {"no medium answer", std::nullopt},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The refused location stays in the list; without clearing it the next row would import
        // from a second one.
        Kernel.Recognize().ClearLocations();
        Drive().Medium = c.Medium;
        Drive().Ejects = 0;
        AddDiscLocation();
        const std::string id = "iso" + std::to_string(++n);
        const json reply = Import(id.c_str());
        EXPECT_EQ(reply.value("error", std::string()), "VMEUnSupportDisc") << reply.dump();
        EXPECT_EQ(reply.value("errorMessage", std::string()), "un support disc(empty?) -> HL-DT-ST / DVDRAM GH24NSD1");
        EXPECT_EQ(Drive().Ejects, 1);
        // Locks is not reset between the rows and still has to be 0: the disc is judged before the
        // drive is locked.
        EXPECT_EQ(Drive().Locks, 0);
        // A refusal leaves the location a disc; it does not become an ISO location.
        EXPECT_EQ(Kernel.Recognize().LatestLocation()->LocationType, TqeRecognizeLocationType::ltMedia);
    }
}

TEST_F(ImportISORequest, FailuresUnlockAndEject)
{
    struct TCase
    {
        const char* Name;
        std::function<void(TVMOpticalDriveFake::TDrive&)> Setup;
        std::string Error, Message;
        // Expected number of locks and also of unlocks.
        int Locks;
    };
    // Without a lock there is nothing to undo, so the first row expects 0 for both counts. The
    // pulled drive stops at 4096 of 6144 bytes. An empty image is read without an error and fails
    // only because no file is found in the result.
    const TCase cases[] = {
        {"lock fails", [](auto& ADrive) { ADrive.LockFails = true; }, "Exception",
         "lock device failure -> HL-DT-ST / DVDRAM GH24NSD1", 0},
        {"the read does not start", [](auto& ADrive) { ADrive.ReadStarts = false; }, "Exception", "make iso failure", 1},
        {"the drive is pulled mid-read", [](auto& ADrive) { ADrive.ReadFailsAt = 4096; }, "Exception",
         "make iso failure", 1},
        {"an empty image", [](auto& ADrive) { ADrive.Image.clear(); }, "EFolderIsEmpty", "ファイルが見つかりません", 1},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Kernel.Recognize().ClearLocations();
        TVMOpticalDriveFake::TDrive& drive = Drive();
        // All rows share one drive, so everything a row may have changed is put back before its
        // own Setup runs.
        drive.LockFails = false;
        drive.ReadStarts = true;
        drive.ReadFailsAt = -1;
        drive.Image = QByteArray(3 * 2048, 'd');
        drive.Medium = SingleTrackDisc(TMediumTypeCode::mtcDVD_ROM);
        drive.Locks = drive.Unlocks = drive.Ejects = 0;
        c.Setup(drive);
        AddDiscLocation();
        const std::string id = "fail" + std::to_string(++n);
        const json reply = Import(id.c_str());
        EXPECT_EQ(reply.value("error", std::string()), c.Error) << reply.dump();
        EXPECT_EQ(reply.value("errorMessage", std::string()), c.Message);
        EXPECT_EQ(drive.Locks, c.Locks);
        // Each lock taken is released on the way out, whichever step failed.
        EXPECT_EQ(drive.Unlocks, c.Locks);
        EXPECT_FALSE(drive.Locked);
        EXPECT_EQ(drive.Ejects, 1);
    }
}

// Sends the requests itself, since Import would wait for a reply that comes only after the cancel.
TEST_F(ImportISORequest, ACancelAbortsUnlocksAndEjects)
{
    AddDiscLocation();
    std::atomic<bool> reading{false};
    // The fake keeps reading until it is aborted, so the import cannot finish ahead of the cancel.
    Drive().HoldUntilAbort = true;
    Drive().OnReading = [&] { reading = true; };
    Kernel.Request("iso", "SEC_IMPORT_ISO");
    // Waiting for the read to begin ensures that the drive is already locked; a cancel sent
    // earlier could end the import before the lock and change the counts.
    ASSERT_TRUE(QeTestWaitFor([&] { return reading.load(); }));
    Kernel.Request("cancel", "SEC_CANCEL_CURRENT_PROCESSES");
    // Both requests must be answered before the drive is checked. The callback also refers to a
    // local variable, so the read has to be over before the test returns.
    ASSERT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo("iso").empty() && !Kernel.RepliesTo("cancel").empty(); }));
    const json reply = Kernel.RepliesTo("iso").front();
    EXPECT_EQ(reply.value("error", std::string()), "VMECancel") << reply.dump();
    EXPECT_EQ(reply.value("errorMessage", std::string()), "cancel");
    EXPECT_EQ(Drive().Locks, 1);
    EXPECT_EQ(Drive().Unlocks, 1);
    EXPECT_FALSE(Drive().Locked);
    EXPECT_EQ(Drive().Ejects, 1);
    EXPECT_EQ(Kernel.Recognize().LatestLocation()->LocationType, TqeRecognizeLocationType::ltMedia);
}

// Two missing preconditions, each with its own message: first no location at all, then a disc
// location but no drive layer.
TEST_F(ImportISORequest, WithoutALocationOrADriveLayer)
{
    json reply = Import("none");
    EXPECT_EQ(reply.value("errorMessage", std::string()), "ロケーションが不正です") << reply.dump();
    AddDiscLocation();
    Kernel.SetFox(nullptr);
    reply = Import("nofox");
    EXPECT_EQ(reply.value("errorMessage", std::string()), "光学ドライブが使えません") << reply.dump();
}
