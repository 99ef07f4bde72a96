/*
 * Checks how the files of the latest location are listed, grouped by month or by folder, selected,
 * and reported back as JSON. Tests write files with chosen dates under root/, or set up fake
 * portable devices, add that place as a location and then send requests. SEC_BUILD_FILE_GROUP has
 * to come before the requests that regroup or select, as those work on the groups it made. The
 * kernel keeps the groups, the selection and the import targets from one request to the next, so
 * the order of requests within a test matters.
 */
#include "QeRecognizeTestKernel.h"

#include "QeseBuildFileGroup.h"
#include "QeRecognize.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMLogCapture.h"
#include "VMPortableDeviceFake.h"
#include "VMTestDir.h"
#include "VMWPD.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// A kernel with a catalog of the default extension table and a latest location.
class FileGroupRequests : public ::testing::Test
{
protected:
    // The long watcher interval keeps the watcher from polling in the middle of a test.
    void SetUp() override
    {
        Catalog.Exts().SetDefaultExtSetting();
        Kernel.SetCatalog(&Catalog);
        Kernel.Recognize().WatcherInterval = 60000;
    }
    void TearDown() override { Kernel.SetCatalog(nullptr); }

    // A file with its modification time set to the 15th of AYear-AMonth.
    void File(const QString& ARel, int AYear, int AMonth, const QByteArray& AData = "data")
    {
        const QString path = Dir.Write(u"root/"_s + ARel, AData);
        // Noon in mid-month, so that no time zone shift can move the file into a neighbouring
        // month.
        const QDateTime when(QDate(AYear, AMonth, 15), QTime(12, 0));
        utimbuf times{when.toSecsSinceEpoch(), when.toSecsSinceEpoch()};
        utime(QFile::encodeName(path).constData(), &times);
    }

    void AddFolderLocation(const QString& AName = u"Card"_s)
    {
        TqeRecognizeLocation location;
        location.LocationType = TqeRecognizeLocationType::ltFolder;
        location.Name = AName;
        location.Original = location.RootDir = Dir.File(u"root/"_s);
        Kernel.Recognize().AddLocation(location);
    }

    // The device is found by AID, which for the fake backend is the name of a folder under
    // devices/.
    void AddDeviceLocation(const QString& AID)
    {
        TqeRecognizeLocation location;
        location.LocationType = TqeRecognizeLocationType::ltPortableDevice;
        location.Name = u"Maker; Phone"_s;
        location.Original = location.PortableDeviceID = AID;
        Kernel.Recognize().AddLocation(location);
    }

    // Sends AEvent and returns its one answer.
    json Ask(const char* AEvent, const json& AContext = json::object())
    {
        const std::string id = "r" + std::to_string(++FRequests);
        Kernel.Request(id.c_str(), AEvent, AContext);
        EXPECT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo(id.c_str()).empty(); }));
        const auto replies = Kernel.RepliesTo(id.c_str());
        // After a timeout this gives a null value, so the test fails on its checks instead of
        // calling front() on an empty list.
        return replies.empty() ? json() : replies.front();
    }

    // Keeps the order of the reply and does not pad the month, giving "2023-2" and "2023-12", so a
    // comparison also checks how the groups are sorted.
    std::vector<std::string> Months(const json& AReply)
    {
        std::vector<std::string> out;
        for (const json& g : AReply["locationInfo"]["latest"]["fileGroups"])
            out.push_back(std::to_string(g["year"].get<int>()) + "-" + std::to_string(g["month"].get<int>()));
        return out;
    }

    // Members are destroyed in reverse order, so the kernel goes first, while the catalog and the
    // folder it used still exist.
    VMTestDir Dir;
    TVMCatalog Catalog;
    TRecognizeTestKernel Kernel;

private:
    int FRequests = 0;
};

// The two files of 2020 must drop out, one hidden and one empty, which leaves three files and no
// 2020 group. February before December shows that months are ordered as numbers, not as text.
TEST_F(FileGroupRequests, BuildGroupsAFolderByMonthAndByFolder)
{
    File(u"b/x.jpg"_s, 2023, 12);
    File(u"A/y.jpg"_s, 2024, 1);
    File(u"a/z.mp4"_s, 2023, 2);
    File(u".hidden.jpg"_s, 2020, 1);
    File(u"empty.jpg"_s, 2020, 1, QByteArray());
    AddFolderLocation();
    const json reply = Ask("SEC_BUILD_FILE_GROUP");
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(Months(reply), (std::vector<std::string>{"2023-2", "2023-12", "2024-1"}));
    EXPECT_EQ(reply["locationInfo"]["importTargets"], json::array({"itPhoto", "itVideo"}));
    EXPECT_EQ(reply["locationInfo"]["latest"]["files"].size(), 3u);

    // The type name is accepted in any case; other tests send "fgtFolder".
    const json folders = Ask("SEC_SET_FILE_GROUP_TYPE", {{"fileGroupType", "FGTFOLDER"}});
    const json& groups = folders["locationInfo"]["latest"]["fileGroups"];
    ASSERT_EQ(groups.size(), 2u);  // A and a fall into one group
    EXPECT_EQ(groups[0]["num"], 2);
    EXPECT_EQ(groups[1]["folderName"], "b");
}

// Neither t1.jpg nor t2.jpg has a hidden name of its own; they are left out because a folder above
// them starts with a dot, even two levels up.
TEST_F(FileGroupRequests, AHiddenFolderGoesWithEverythingUnderIt)
{
    File(u"DCIM/100ABCDE/a.jpg"_s, 2024, 1);
    File(u"DCIM/.thumbnails/t1.jpg"_s, 2024, 1);
    File(u"DCIM/.thumbnails/deeper/t2.jpg"_s, 2024, 1);
    AddFolderLocation();
    const json reply = Ask("SEC_BUILD_FILE_GROUP");
    ASSERT_EQ(reply["success"], true) << reply.dump();
    const json& files = reply["locationInfo"]["latest"]["files"];
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["name"], "a.jpg");
    const json folders = Ask("SEC_SET_FILE_GROUP_TYPE", {{"fileGroupType", "fgtFolder"}});
    ASSERT_EQ(folders["locationInfo"]["latest"]["fileGroups"].size(), 1u);
    // The group is named after the last folder, not the path "DCIM/100ABCDE".
    EXPECT_EQ(folders["locationInfo"]["latest"]["fileGroups"][0]["folderName"], "100ABCDE");
}

TEST_F(FileGroupRequests, LinkedFoldersOutsideTheLocationAreNotFollowed)
{
    File(u"a.jpg"_s, 2024, 1);
    File(u"sub/b.jpg"_s, 2024, 1);
    Dir.Write(u"elsewhere/secret.jpg"_s, "not on the card");
    const QByteArray root = QFile::encodeName(Dir.File(u"root"_s));
    // Relative to root/, this leads to the folder beside it, outside the location.
    ASSERT_EQ(::symlink("../elsewhere", (root + "/out").constData()), 0);
    // This one stays inside the location. Following it would list b.jpg a second time as
    // twice/b.jpg.
    ASSERT_EQ(::symlink("sub", (root + "/twice").constData()), 0);
    AddFolderLocation();
    const json reply = Ask("SEC_BUILD_FILE_GROUP");
    ASSERT_EQ(reply["success"], true) << reply.dump();
    std::vector<std::string> paths;
    for (const json& f : reply["locationInfo"]["latest"]["files"])
        paths.push_back(QDir(Dir.File(u"root"_s)).relativeFilePath(QString::fromStdString(f["path"])).toStdString());
    EXPECT_EQ(paths, (std::vector<std::string>{"a.jpg", "sub/b.jpg"}));
}

// Twenty folders with one file each, so the number of files found shows how far the listing got.
TEST_F(FileGroupRequests, TheListingStopsWhenAsked)
{
    for (int i = 0; i < 20; ++i) File(u"f%1/x.jpg"_s.arg(i), 2024, 1);
    TVMFilesEx all, stopped;
    QeListLocationFiles(Dir.File(u"root"_s), &Catalog.Exts(), {}, all);
    EXPECT_EQ(all.Count(), 20);
    int asked = 0;
    // The callback first says stop on its 11th call. A count of exactly 11 shows that it is not
    // asked again after that, so no folder is entered once the stop is known.
    QeListLocationFiles(Dir.File(u"root"_s), &Catalog.Exts(), {}, stopped, [&] { return ++asked > 10; });
    EXPECT_EQ(asked, 11) << "asked inside every folder, not only at the top";
    EXPECT_LT(stopped.Count(), 10);
}

// Names on disk are plain bytes. The reply must show them in readable form and still give a path
// that opens the very same file.
TEST_F(FileGroupRequests, NamesThatAreNotUtf8AreListedShownDecodedAndRead)
{
    const QByteArray root = QFile::encodeName(Dir.File(u"root"_s));
    // Needed first, since ::mkdir creates only the last level of a path.
    QDir().mkpath(Dir.File(u"root"_s));
    const QByteArray photos = "\x8e\xca\x90\x5e";  // "写真" in CP932
    ASSERT_EQ(::mkdir((root + '/' + photos).constData(), 0755), 0);
    // Uses the system calls directly so that the raw bytes reach the disk unchanged, with no
    // conversion through QString.
    const auto write = [&](const QByteArray& ARel, const QByteArray& AData) {
        const int fd = ::open((root + '/' + ARel).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, AData.constData(), size_t(AData.size())), AData.size());
        ::close(fd);
    };
    write(photos + "/a.jpg", "photo in a CP932 folder");
    write("IMG\xFF.jpg", "photo with an invalid byte");
    File(u"ok.jpg"_s, 2024, 1, "plain photo");
    AddFolderLocation();

    const json reply = Ask("SEC_BUILD_FILE_GROUP");
    ASSERT_EQ(reply["success"], true) << reply.dump();
    std::map<std::string, QByteArray> byName;
    for (const json& f : reply["locationInfo"]["latest"]["files"]) {
        QFile file(QString::fromStdString(f["path"]));
        // The marker makes a path that cannot be opened show up as wrong content under its name.
        byName[f["name"]] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    // Has to come before the lookups below, because operator[] adds an entry for a missing name
    // and would change the size.
    EXPECT_EQ(byName.size(), 3u) << reply["locationInfo"]["latest"]["files"].dump();
    EXPECT_EQ(byName["ok.jpg"], "plain photo");
    EXPECT_EQ(byName["a.jpg"], "photo in a CP932 folder");
    // The byte FF is no valid UTF-8 and is shown as the replacement character U+FFFD, whose UTF-8
    // form is EF BF BD.
    EXPECT_EQ(byName["IMG\xEF\xBF\xBD.jpg"], "photo with an invalid byte");
    const json folders = Ask("SEC_SET_FILE_GROUP_TYPE", {{"fileGroupType", "fgtFolder"}});
    // Each file shows under the name of its own folder.
    std::set<std::string> shown;
    for (const json& g : folders["locationInfo"]["latest"]["fileGroups"]) shown.insert(g["folderName"]);
    // Files lying directly in the location go under the name of its root folder, and the CP932
    // folder name is shown decoded.
    EXPECT_EQ(shown, (std::set<std::string>{"root", "写真"})) << folders["locationInfo"]["latest"]["fileGroups"].dump();

    ::unlink((root + '/' + photos + "/a.jpg").constData());
    ::rmdir((root + '/' + photos).constData());
    ::unlink((root + "/IMG\xFF.jpg").constData());
}

// Follows one selection through month groups, folder groups and a rebuild. The "num" of the
// selection counts files, not groups.
TEST_F(FileGroupRequests, SelectionToggleAndRebuild)
{
    File(u"x/1.jpg"_s, 2024, 1);
    File(u"y/2.jpg"_s, 2024, 2);
    File(u"y/3.jpg"_s, 2024, 3);
    AddFolderLocation();
    Ask("SEC_BUILD_FILE_GROUP");
    json reply = Ask("SEC_SET_FILE_GROUP", {{"year", 2024}, {"month", 2}, {"select", true}});
    EXPECT_EQ(reply["locationInfo"]["latest"]["fileGroupInfo"]["selected"]["num"], 1);
    // With one of three groups selected, the toggle selects the rest too; only when all are
    // selected does it clear them.
    reply = Ask("SEC_TOGGLE_FILE_GROUPS");
    EXPECT_EQ(reply["locationInfo"]["latest"]["fileGroupInfo"]["selected"]["num"], 3);
    reply = Ask("SEC_TOGGLE_FILE_GROUPS");
    EXPECT_EQ(reply["locationInfo"]["latest"]["fileGroupInfo"]["selected"]["num"], 0);

    reply = Ask("SEC_SET_FILE_GROUP_TYPE", {{"fileGroupType", "fgtFolder"}});
    const std::string id = reply["locationInfo"]["latest"]["fileGroups"][1]["folderId"];
    // Sent in upper case to show that folder ids are matched without regard to case.
    QString upper = QString::fromStdString(id).toUpper();
    reply = Ask("SEC_SET_FILE_GROUP", {{"folderId", upper.toStdString()}, {"select", true}});
    EXPECT_EQ(reply["locationInfo"]["latest"]["fileGroups"][1]["selected"], true);
    // An unknown id is no error and changes nothing: the selection stays at the two files of
    // folder y.
    reply = Ask("SEC_SET_FILE_GROUP", {{"folderId", "no-such-id"}, {"select", true}});
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["locationInfo"]["latest"]["fileGroupInfo"]["selected"]["num"], 2);

    // A rebuild drops the selection and hands out new folder ids, so a page must take its ids from
    // the newest reply.
    reply = Ask("SEC_BUILD_FILE_GROUP");
    const json& groups = reply["locationInfo"]["latest"]["fileGroups"];
    EXPECT_EQ(reply["locationInfo"]["latest"]["fileGroupInfo"]["selected"]["num"], 0);
    EXPECT_NE(groups[1]["folderId"], id);
}

// The request switches a target on or off instead of setting it. A value that is no known name, or
// no string at all, acts as itPhoto: "unknown" switches the photos off and 5 switches them on
// again.
TEST_F(FileGroupRequests, ImportTargets)
{
    EXPECT_EQ(Ask("SEC_SET_IMPORT_TARGET", {{"value", "itPhoto"}})["locationInfo"]["importTargets"],
              json::array({"itPhoto"}));
    EXPECT_EQ(Ask("SEC_SET_IMPORT_TARGET", {{"value", "itVideo"}})["locationInfo"]["importTargets"],
              json::array({"itPhoto", "itVideo"}));
    EXPECT_EQ(Ask("SEC_SET_IMPORT_TARGET", {{"value", "unknown"}})["locationInfo"]["importTargets"],
              json::array({"itVideo"}));
    EXPECT_EQ(Ask("SEC_SET_IMPORT_TARGET", {{"value", 5}})["locationInfo"]["importTargets"],
              json::array({"itPhoto", "itVideo"}));
    EXPECT_TRUE(Kernel.Recognize().AllowImportMovie());
}

TEST_F(FileGroupRequests, GroupRequestsWithoutALocationAreRefused)
{
    for (const char* event : {"SEC_SET_FILE_GROUP_TYPE", "SEC_SET_FILE_GROUP", "SEC_TOGGLE_FILE_GROUPS"}) {
        // The year is unusable as well, yet the answer names the location, so the location is
        // checked before the context is read.
        const json reply = Ask(event, {{"year", "not a number"}});
        EXPECT_EQ(reply["error"], "EVMException") << event;
        EXPECT_EQ(reply["errorMessage"], "ロケーションが不正です") << event;
    }
    const json info = Ask("SEC_GET_LOCATION_INFO");
    EXPECT_EQ(info["success"], true);
    // An empty array, not null, so a page can loop over the list without a special case.
    EXPECT_EQ(info["locationInfo"]["list"], json::array());
}

TEST_F(FileGroupRequests, NothingUsableAnswersFileNotFoundWithLocationInfo)
{
    File(u".hidden.jpg"_s, 2020, 1);
    File(u"empty.jpg"_s, 2020, 1, QByteArray());
    // A visible name that links to a hidden file does not bring that file in.
    QFile::link(Dir.File(u"root/.hidden.jpg"_s), Dir.File(u"root/link.jpg"_s));
    QDir().mkpath(Dir.File(u"root/loop"_s));
    // A folder that contains a link to itself; a listing that followed it would go round in
    // circles.
    QFile::link(Dir.File(u"root/loop"_s), Dir.File(u"root/loop/again"_s));
    AddFolderLocation(u"Card"_s);
    const json reply = Ask("SEC_BUILD_FILE_GROUP");
    EXPECT_EQ(reply["error"], "VMEFileNotFound");
    EXPECT_EQ(reply["errorMessage"], "ファイルが見つかりませんでした\r\nCard");
    // The error still carries the location info, so a page can refresh its state from a failed
    // build.
    EXPECT_TRUE(reply.contains("locationInfo"));
}

// An ISO image counts as a file in the sums but belongs to no import target, and the key is then
// left out rather than sent empty.
TEST_F(FileGroupRequests, ISOImagesAloneGiveSumsButNoTargets)
{
    File(u"disc.iso"_s, 2024, 5);
    AddFolderLocation();
    const json reply = Ask("SEC_BUILD_FILE_GROUP");
    ASSERT_EQ(reply["success"], true);
    EXPECT_FALSE(reply["locationInfo"].contains("importTargets"));
    EXPECT_EQ(reply["locationInfo"]["latest"]["fileGroupInfo"]["all"]["num"], 1);
}

// The devices are told apart by their folder names, and their files all lie under DCIM, the folder
// name allowed below.
TEST_F(FileGroupRequests, PortableDeviceTargetsAndAGoneDevice)
{
    Dir.Write(u"devices/p1/S/DCIM/a.jpg"_s, "x");
    Dir.Write(u"devices/p1/S/DCIM/b.mp4"_s, "x");
    Dir.Write(u"devices/p2/S/DCIM/c.mp4"_s, "x");
    Dir.Write(u"devices/p2/S/DCIM/d.pdf"_s, "x");
    Kernel.Recognize().WPD()->SetBackend(std::make_shared<TVMPortableDeviceFake>(Dir.File(u"devices"_s)));
    Kernel.Recognize().IncludeFolderNames4PDev = {u"DCIM"_s};

    AddDeviceLocation(u"p1"_s);
    json reply = Ask("SEC_BUILD_FILE_GROUP");
    ASSERT_EQ(reply["success"], true) << reply.dump();
    // Both files are listed, but only photos are offered as a target. A folder holding photos and
    // videos gets both targets, as the first test shows.
    EXPECT_EQ(reply["locationInfo"]["importTargets"], json::array({"itPhoto"}));
    EXPECT_EQ(reply["locationInfo"]["latest"]["portableDeviceFiles"].size(), 2u);

    AddDeviceLocation(u"p2"_s);
    reply = Ask("SEC_BUILD_FILE_GROUP");
    EXPECT_EQ(reply["locationInfo"]["importTargets"], json::array({"itVideo", "itPDF"}));

    // No such folder exists under devices/, so the backend does not know the device, and the error
    // names its id.
    AddDeviceLocation(u"gone"_s);
    reply = Ask("SEC_BUILD_FILE_GROUP");
    EXPECT_EQ(reply["error"], "VMECopyTargetNotAvailble");
    EXPECT_EQ(reply["errorMessage"], "コピー対象が不明(gone)");
}

}  // namespace
