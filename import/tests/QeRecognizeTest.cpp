/*
 * Checks the recognition state and the answer built from it: locations are added to a kernel's
 * recognizer, their file groups filled and sorted, and the resulting JSON compared by key, value
 * and text. Groups are built twice from each file, by month and by folder, and the same groups
 * later decide which files count as selected. Most locations here are shares, which are not
 * watched, so no eject disturbs a test. Where a test changes a location after adding it, it does
 * so through the recognizer's own entry.
 */
#include "QeRecognizeTestKernel.h"

#include "QeRecognize.h"
#include "VERarDateTime.h"
#include "VMExts.h"
#include "VMGoodsFolderBuilder.h"
#include "VMLogCapture.h"
#include "VMFiles.h"
#include "VMTestDir.h"
#include "VMWPD.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// Stands for a file without a date; grouping then uses the fallback time passed beside it.
constexpr TDateTime kNaN = std::numeric_limits<double>::quiet_NaN();

// Noon on the 15th by default, far from both ends of the month, so the month of a group stays
// clear of any shift by a few hours.
TDateTime Date(int AYear, int AMonth, int ADay = 15)
{
    return VMQDateTimeToDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(12, 0)));
}

// The ordered JSON type keeps the order of insertion, so comparing these lists checks the order of
// the keys as well as their presence.
std::vector<std::string> Keys(const json& AObject)
{
    std::vector<std::string> keys;
    for (auto it = AObject.begin(); it != AObject.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(Recognize, NewStateAnswersAnEmptyList)
{
    TRecognizeTestKernel kernel;
    const json info = kernel.Recognize().toJson();
    EXPECT_EQ(Keys(info), (std::vector<std::string>{"recognizeMode", "importTargets", "isPortableDeviceUsable",
                                                    "loadSource", "hasLocation", "dpofExists", "list"}));
    EXPECT_EQ(info["list"], json::array());
    EXPECT_EQ(info["importTargets"], json::array({"itPhoto"}));
    EXPECT_EQ(info["hasLocation"], false);
    EXPECT_EQ(info["recognizeMode"], "rmMedia");

    // This overload adds to an object that already has content: "success" must survive and stay in
    // front of "locationInfo".
    json reply = json::object();
    reply["success"] = true;
    kernel.Recognize().toJson(reply);
    EXPECT_EQ(Keys(reply), (std::vector<std::string>{"success", "locationInfo"}));
}

TEST(Recognize, FirstLocationNamesTheOrderSecondDoesNot)
{
    VMTestDir dir;
    TRecognizeTestKernel kernel;
    kernel.StartOrder(dir.Path());
    TqeRecognizeLocation location;
    location.LocationType = TqeRecognizeLocationType::ltShare;  // not watched
    location.Name = u"first"_s;
    kernel.Recognize().AddLocation(location);
    // The same local object is changed and added again. The order must keep "first" while "latest"
    // follows the newest entry.
    location.Name = u"second"_s;
    kernel.Recognize().AddLocation(location);
    EXPECT_EQ(kernel.OrderLoadSourceName(), u"first"_s);
    EXPECT_EQ(kernel.LocationCount(), 2);
    const json info = kernel.Recognize().toJson();
    EXPECT_EQ(info["latest"]["name"], "second");
    EXPECT_EQ(info["list"].size(), 2u);
    kernel.ClearLocations();
    EXPECT_EQ(kernel.LocationCount(), 0);
}

TEST(Recognize, InitializeClearsTheStateAndSetsTheLoadSourceByMode)
{
    VMTestDir dir;
    // StartOrder makes "Goods/" under the same root the goods folder, so the goods have to be
    // written there before the order is made.
    VMGoodsFolderBuilder goods(dir.File(u"Goods"_s));
    QDir().mkpath(goods.Root());
    goods.WriteGoodsIni(u"PRA-B01"_s, VMIniText::PrintGoods(u"PRA-B01"_s));
    TRecognizeTestKernel kernel;
    kernel.StartOrder(dir.Path());
    TqeRecognize& recognize = kernel.Recognize();
    TqeRecognizeLocation location;
    location.LocationType = TqeRecognizeLocationType::ltShare;
    recognize.AddLocation(location);
    recognize.ImportTargets = {TqeRecognizeImportTarget::itVideo};
    kernel.Initialize(true);  // a take-over keeps everything
    EXPECT_EQ(recognize.Count(), 1);
    // The mode is set before the reset because it has to outlive it: the load source of the order
    // is derived from it, here rmFolder to sdlsFolder.
    recognize.Mode = TqeRecognizeMode::rmFolder;
    kernel.Initialize(false);
    EXPECT_EQ(recognize.Count(), 0);
    EXPECT_EQ(recognize.ImportTargets, TqeRecognizeImportTargets{TqeRecognizeImportTarget::itPhoto});
    EXPECT_EQ(kernel.OrderLoadSource(), TcmShopDataLoadSource::sdlsFolder);
    EXPECT_EQ(recognize.toJson()["loadSource"], "sdlsFolder");
}

TEST(Recognize, EmptyImportTargetsLeaveTheKeyOut)
{
    TRecognizeTestKernel kernel;
    kernel.Recognize().ImportTargets = {};
    EXPECT_FALSE(kernel.Recognize().toJson().contains("importTargets"));
}

TEST(Recognize, SupportedMedia)
{
    using C = TMediumTypeCode;
    // The limit applies to the used size and is inclusive: a DVD with 4706074624 bytes used passes
    // and one byte more fails, although the nominal 4.7e9 is already smaller than both. A size of
    // 0 or a negative used size is refused whatever the medium. Among the Blu-ray codes listed, R
    // and ROM pass while RE does not.
    const struct
    {
        C Code;
        double Size;
        double Used;
        bool Supported;
    } cases[] = {
        {C::mtcDVD_R, 4.7e9, 4706074624.0, true},      {C::mtcDVD_R, 4.7e9, 4706074625.0, false},
        {C::mtcDVD_R, 0, 100, false},                  {C::mtcDVD_R, 4.7e9, -1, false},
        {C::mtcBluray_RE, 25e9, 100, false},           {C::mtcBluray_ROM, 25e9, 100, true},
        {C::mtcBluray_R, 25e9, 25025314816.0, true},   {C::mtcBluray_R, 25e9, 25025314817.0, false},
        {C::mtcCD_R, 7e8, 7e8, true},                  {C::mtcDD_CD_R, 7e8, 1, false},
        {C::mtcHDDVD_ROM, 15e9, 1, false},             {C::mtcUnknown, 1, 1, false},
    };
    for (const auto& c : cases) {
        TqeRecognizeLocation location;
        location.DeviceMediumTypeCode = c.Code;
        location.DeviceMediumSize = c.Size;
        location.DeviceMediumUsedSize = c.Used;
        EXPECT_EQ(location.IsSupportedMedia(), c.Supported)
            << MediumTypeCodeToStr(c.Code).toStdString() << " used " << c.Used;
    }
}

// A name that is unknown or empty falls back to a default instead of failing: "itMovie" gives
// itPhoto, an empty text gives fgtDate, "x" gives rmMedia.
TEST(Recognize, EnumNamesReadWithoutCase)
{
    EXPECT_EQ(StrToImportTarget(u"ITVIDEO"_s), TqeRecognizeImportTarget::itVideo);
    EXPECT_EQ(StrToImportTarget(u"itMovie"_s), TqeRecognizeImportTarget::itPhoto);
    EXPECT_EQ(StrToFileGroupType(QString()), TqeFileGroupType::fgtDate);
    EXPECT_EQ(StrToFileGroupType(u"FGTFOLDER"_s), TqeFileGroupType::fgtFolder);
    EXPECT_EQ(StrToRecognizeMode(u"x"_s), TqeRecognizeMode::rmMedia);
    // The targets are given as audio, photo, PDF and come out as photo, PDF, audio: the order of
    // the names does not depend on the order of insertion.
    EXPECT_EQ(ImportTargetsToStrings({TqeRecognizeImportTarget::itAudio, TqeRecognizeImportTarget::itPhoto,
                                      TqeRecognizeImportTarget::itPDF}),
              (QStringList{u"itPhoto"_s, u"itPDF"_s, u"itAudio"_s}));
}

TEST(FileGroups, OrderAndMerging)
{
    TqeRecognizeFileGroups dates, folders;
    TqeRecognizeImportTargets found;
    // The fallback month for the undated file below, which therefore lands in 2025-05, a month
    // that no dated file here has.
    const TDateTime now = Date(2025, 5);
    QeAddToFileGroups(dates, folders, Date(2023, 12), now, 10, u"/m/b/x.jpg"_s, TVMExtType::extTypeJpeg, found);
    QeAddToFileGroups(dates, folders, Date(2024, 1), now, 20, u"/m/A/y.mp4"_s, TVMExtType::extTypeMovie, found);
    // An ISO counts in its folder's Num and Size but adds no import target, so found ends with
    // photo and video only.
    QeAddToFileGroups(dates, folders, Date(2023, 2), now, 30, u"/m/a/z.iso"_s, TVMExtType::extTypeISO, found);
    QeAddToFileGroups(dates, folders, kNaN, now, 40, u"/m/B/w.jpg"_s, TVMExtType::extTypeJpeg, found);
    QeSortFileGroups(dates);
    QeSortFileGroups(folders);
    QStringList months;
    for (const auto& g : dates) months << QString::asprintf("%d-%02d", g.Year, g.Month);
    EXPECT_EQ(months, (QStringList{u"2023-02"_s, u"2023-12"_s, u"2024-01"_s, u"2025-05"_s}));
    ASSERT_EQ(folders.size(), 2);  // b and B, A and a fall together
    // The merged group keeps the spelling that came first: y.mp4 brought "/m/A/" before z.iso
    // brought "/m/a/". Its size is 20 + 30 = 50, and of its two files only the movie counts as
    // video.
    EXPECT_EQ(folders[0].FolderFullPath, u"/m/A/"_s);
    EXPECT_EQ(folders[0].FolderName, u"A"_s);
    EXPECT_EQ(folders[0].Num, 2u);
    EXPECT_EQ(folders[0].NumOfVideo, 1u);
    EXPECT_EQ(folders[0].Size, 50);
    EXPECT_EQ(folders[1].NumOfPhoto, 2u);
    EXPECT_EQ(folders[0].FolderID.size(), 36);
    EXPECT_NE(folders[0].FolderID, folders[1].FolderID);
    EXPECT_EQ(found, (TqeRecognizeImportTargets{TqeRecognizeImportTarget::itPhoto, TqeRecognizeImportTarget::itVideo}));
}

TEST(FileGroups, OnlySlashSeparatesTheFoldersOfAFile)
{
    // A "\" is part of a Linux file name; a portable device's object paths are joined by "\".
    EXPECT_EQ(QeFolderPart(u"/m/a\\b.jpg"_s), u"/m/"_s);
    // Without a separator in the path there is no folder part, so the result is empty rather than
    // the whole name.
    EXPECT_EQ(QeFolderPart(u"a\\b.jpg"_s), QString());
    EXPECT_EQ(QeFolderPart(u"Card\\DCIM\\a.jpg"_s, u'\\'), u"Card\\DCIM\\"_s);

    TqeRecognizeFileGroups dates, folders;
    TqeRecognizeImportTargets found;
    QeAddToFileGroups(dates, folders, Date(2024, 1), kNaN, 1, u"/m/a\\b.jpg"_s, TVMExtType::extTypeJpeg, found);
    QeAddToFileGroups(dates, folders, Date(2024, 1), kNaN, 1, u"/m/c.jpg"_s, TVMExtType::extTypeJpeg, found);
    ASSERT_EQ(folders.size(), 1) << "no phantom folder \"a\\\"";
    EXPECT_EQ(folders[0].FolderFullPath, u"/m/"_s);
    EXPECT_EQ(folders[0].FolderName, u"m"_s);
    EXPECT_EQ(folders[0].Num, 2u);

    TqeRecognizeFileGroups deviceDates, deviceFolders;
    // The builder carries the separator for all files added through it. With "/" this device path
    // would have no folder part at all, and no "DCIM" to name the group by.
    TqeFileGroupsBuilder device(deviceDates, deviceFolders, u'\\');
    device.Add(Date(2024, 1), kNaN, 1, u"Card\\DCIM\\a.jpg"_s, TVMExtType::extTypeJpeg, found);
    ASSERT_EQ(deviceFolders.size(), 1);
    EXPECT_EQ(deviceFolders[0].FolderFullPath, u"Card\\DCIM\\"_s);
    EXPECT_EQ(deviceFolders[0].FolderName, u"DCIM"_s);
}

TEST(FileGroups, SumsAboveTwoGiBAndAvailableNum)
{
    TRecognizeTestKernel kernel;
    TqeRecognizeLocation location;
    location.LocationType = TqeRecognizeLocationType::ltShare;
    // 3 GiB is 3221225472, above the largest signed 32-bit value of 2147483647, so even a single
    // file would overflow a 32-bit sum. The three videos and the photo add up to 9663676421.
    const qint64 big = 3LL * 1024 * 1024 * 1024;
    TqeRecognizeImportTargets found;
    for (int i = 0; i < 3; ++i)
        QeAddToFileGroups(location.FileGroupsOfDate, location.FileGroupsOfFolder, Date(2024, 1 + i), kNaN, big,
                          u"/m/a.mp4"_s, TVMExtType::extTypeMovie, found);
    // Dated in January like the first video, so both share one group: its size is big + 5, and the
    // four files make three months.
    QeAddToFileGroups(location.FileGroupsOfDate, location.FileGroupsOfFolder, Date(2024, 1), kNaN, 5,
                      u"/m/a.jpg"_s, TVMExtType::extTypeJpeg, found);
    // Selects January and February, which hold two videos and the photo. That makes sizOfVideo 2 *
    // big, while availableNum stays 2 because it counts only files of the import targets.
    location.FileGroupsOfDate[0].Selected = true;
    location.FileGroupsOfDate[1].Selected = true;
    kernel.Recognize().AddLocation(location);
    kernel.Recognize().ImportTargets = {TqeRecognizeImportTarget::itVideo, TqeRecognizeImportTarget::itRaw};
    const json info = kernel.Recognize().toJson();
    const json& groupInfo = info["latest"]["fileGroupInfo"];
    EXPECT_EQ(Keys(groupInfo), (std::vector<std::string>{"selected", "all"}));
    EXPECT_EQ(Keys(groupInfo["all"]),
              (std::vector<std::string>{"num", "siz", "numOfPhoto", "sizOfPhoto", "numOfVideo", "sizOfVideo",
                                        "numOfRaw", "sizOfRaw", "numOfAudio", "sizOfAudio", "numOfPDF", "sizOfPDF"}));
    EXPECT_EQ(groupInfo["all"]["siz"].get<qint64>(), 3 * big + 5);
    EXPECT_EQ(groupInfo["selected"]["sizOfVideo"].get<qint64>(), 2 * big);
    EXPECT_EQ(groupInfo["selected"]["availableNum"].get<qint64>(), 2);  // videos only, the photo is no target
    // The entries of "list" go without availableNum; only "latest" carries it.
    EXPECT_FALSE(info["list"][0]["fileGroupInfo"]["selected"].contains("availableNum"));
    EXPECT_EQ(info["latest"]["fileGroups"].size(), 3u);
    EXPECT_EQ(info["latest"]["fileGroups"][0]["size"].get<qint64>(), big + 5);
}

// The answer written in one pass is the text of the whole value, byte for byte: names that
// need escaping or are not ASCII, dates with and without the quick form, long lists on the
// latest location and on an older one, with and without import targets.
TEST(Recognize, WrittenAnswerIsTheTextOfTheValue)
{
    // Compact output on one line. The replace handler puts a substitute for invalid UTF-8 where
    // dump would otherwise throw.
    const auto dumped = [](const json& AValue) { return AValue.dump(-1, ' ', false, json::error_handler_t::replace); };
    const auto written = [](const TqeRecognize& ARecognize) {
        // Text already in the string must stay in front: WriteJson appends and does not overwrite.
        QString text = u"head"_s;
        ARecognize.WriteJson(text);
        return text.toStdString();
    };
    TRecognizeTestKernel kernel;
    TqeRecognize& recognize = kernel.Recognize();
    EXPECT_EQ(written(recognize), "head" + dumped(recognize.toJson()));

    const QString names[] = {u"plain.jpg"_s,           u"quote\"back\\slash.jpg"_s, u"tab\tnew\nline\x01.jpg"_s,
                             u"日本語の写真.JPG"_s,    u"emoji 😀.png"_s,         QChar(0xD800) + u"lone.jpg"_s,
                             u"del\x7f.jpg"_s,         u"sub/"_s};
    // Five dates against eight names: the index wraps, so the sixth name takes the first date
    // again. NaN covers the entry without a date.
    const TDateTime dates[] = {Date(2024, 3), kNaN, Date(1850, 1), Date(2023, 3, 26), Date(2099, 12, 31)};
    TqeRecognizeImportTargets found;
    // Fills a location that the recognizer already holds, with files and both kinds of groups.
    // Sizes grow by 1000000007 and pass the signed 32-bit range from i = 3 on; i = 7 is the name
    // "sub/", the one entry flagged differently.
    const auto fill = [&](TqeRecognizeLocation& ALocation, const QString& AFolder) {
        for (int i = 0; i < int(std::size(names)); ++i) {
            const TDateTime date = dates[size_t(i) % std::size(dates)];
            const TVMFile file{AFolder + names[i], qint64(i) * 1000000007LL, date, i == 7, 0};
            TVMFileEx* entry = ALocation.Files().Add(file);
            if (i == 3) entry->SetSortTag(u"tag \"3\" 日"_s);
            QeAddToFileGroups(ALocation.FileGroupsOfDate, ALocation.FileGroupsOfFolder, date, Date(2020, 1),
                              file.Size, file.Path, TVMExtType::extTypeJpeg, found);
        }
        ALocation.FileGroupsOfFolder[0].Selected = true;
        ALocation.FileGroupsOfDate[1].Selected = true;
    };

    TqeRecognizeLocation first;
    first.LocationType = TqeRecognizeLocationType::ltShare;  // not watched
    first.Name = u"first \"card\""_s;
    first.RootDir = u"/m/"_s;
    recognize.AddLocation(first);
    fill(*recognize.Locations(0), u"/m/DCIM/"_s);
    // Makes this older location list its folder groups, while the latest one keeps its default
    // kind.
    recognize.Locations(0)->FileGroupType = TqeFileGroupType::fgtFolder;

    TqeRecognizeLocation device;
    device.LocationType = TqeRecognizeLocationType::ltShare;
    device.Name = u"Apple iPhone"_s;
    device.DeviceSerialNumber = u"シリアル\\1"_s;
    recognize.AddLocation(device);
    TqeRecognizeLocation& latest = *recognize.LatestLocation();
    // Gives the latest location a device list next to its file list, so that "files" and
    // "portableDeviceFiles" are both written. The sizes reach 35000000000 bytes.
    auto objects = std::make_unique<TVMWPDObjects>(u"device"_s);
    for (int i = 0; i < int(std::size(names)); ++i) {
        TVMWPDObject object;
        object.Filename = names[i];
        object.Path = u"Card\\DCIM\\"_s + names[i];
        object.Date = dates[size_t(i) % std::size(dates)];
        object.SizeBytes = 5000000000ULL * quint64(i);
        objects->Add(object);
    }
    latest.SetWPDObjects(std::move(objects));
    fill(latest, u"/d/"_s);

    // Each set changes what the answer holds: an empty one leaves the key out, and the others
    // shift which files count as available.
    for (const TqeRecognizeImportTargets& targets :
         {TqeRecognizeImportTargets{}, TqeRecognizeImportTargets{TqeRecognizeImportTarget::itPhoto},
          TqeRecognizeImportTargets{TqeRecognizeImportTarget::itVideo, TqeRecognizeImportTarget::itRaw}}) {
        recognize.ImportTargets = targets;
        const json value = recognize.toJson();
        SCOPED_TRACE(dumped(value["importTargets"]));
        ASSERT_EQ(value["latest"]["files"].size(), std::size(names));
        ASSERT_EQ(value["latest"]["portableDeviceFiles"].size(), std::size(names));
        // The folder groups of the first location are "/m/DCIM/" and "/m/DCIM/sub/", hence 2. Its
        // files fall into five months, so a list by date would show 5.
        ASSERT_EQ(value["list"][0]["fileGroups"].size(), 2u);
        const std::string text = written(recognize), expected = "head" + dumped(value);
        // Finds the first differing character, so that a failure shows up to 60 characters before
        // it, 120 in all, instead of leaving the reader to search two long texts.
        const size_t at = size_t(std::mismatch(text.begin(), text.end(), expected.begin(), expected.end()).first - text.begin());
        EXPECT_EQ(text, expected) << "first difference at " << at << ": " << text.substr(at > 60 ? at - 60 : 0, 120)
                                  << "\n  expected: " << expected.substr(at > 60 ? at - 60 : 0, 120);
    }

    // A long file list written beforehand, in parts on several threads, stands in the text
    // as the list written in place (each part joined at its boundary).
    for (int i = 0; i < 9001; ++i) {
        // Forty files share a folder, so the numbers run from 0 to 225. Names and dates wrap at
        // different lengths, which keeps escaped, undated and plain entries mixed along the whole
        // list.
        const TVMFile file{u"/d/%1/"_s.arg(i / 40) + names[size_t(i) % std::size(names)], i,
                           dates[size_t(i) % std::size(dates)], false, 0};
        latest.Files().Add(file);
    }
    const QString files = QeFilesJsonText(std::as_const(latest).Files());
    QString before = u"head"_s;
    // The list passed in replaces only the writing of the latest location's files; the rest of the
    // answer is still produced here and must join it without a seam.
    recognize.WriteJson(before, &files);
    EXPECT_EQ(before.toStdString(), written(recognize));
    EXPECT_EQ(before.toStdString(), "head" + dumped(recognize.toJson()));
    EXPECT_TRUE(QeFilesJsonText(TVMFilesEx()).isEmpty());
    // Written from the records: the list that Assign makes of them.
    const TVMFiles records = latest.Files().GetVMFiles();
    // Assign builds a full list from the plain records, the reference for writing the text
    // straight from them. A record carries no more than the list made of it, so both texts must
    // agree.
    TVMFilesEx assigned;
    assigned.Assign(records);
    EXPECT_EQ(QeFilesJsonText(records), QeFilesJsonText(assigned));
    EXPECT_TRUE(QeFilesJsonText(TVMFiles()).isEmpty());
}

TEST(FileGroups, SelectionTests)
{
    TqeRecognizeLocation location;
    location.RootDir = u"/media/card/"_s;
    EXPECT_TRUE(location.IsSelectedGroupItemForDate(Date(2020, 1)));  // no groups: everything
    EXPECT_TRUE(location.IsSelectedGroupItemForFolder(u"/elsewhere/"_s));
    // Has to be the same time that the groups are built with: an undated file is looked up under
    // this month, just as grouping filed it there.
    location.GroupBuildTime = Date(2024, 3);
    TqeRecognizeImportTargets found;
    QeAddToFileGroups(location.FileGroupsOfDate, location.FileGroupsOfFolder, Date(2024, 3),
                      location.GroupBuildTime, 1, u"/media/card/DCIM/a.jpg"_s, TVMExtType::extTypeJpeg, found);
    QeAddToFileGroups(location.FileGroupsOfDate, location.FileGroupsOfFolder, Date(2024, 4),
                      location.GroupBuildTime, 1, u"/media/card/Other/b.jpg"_s, TVMExtType::extTypeJpeg, found);
    // Index 0 is March and the DCIM folder, as groups keep the order in which files were added
    // until they are sorted.
    location.FileGroupsOfDate[0].Selected = true;
    location.FileGroupsOfFolder[0].Selected = true;
    // The 1st matches a group built from the 15th: year and month decide, not the day.
    EXPECT_TRUE(location.IsSelectedGroupItemForDate(Date(2024, 3, 1)));
    EXPECT_FALSE(location.IsSelectedGroupItemForDate(Date(2024, 4)));
    EXPECT_FALSE(location.IsSelectedGroupItemForDate(Date(2019, 4)));  // a month without a group
    // No date: the build's month, as the build filed it.
    EXPECT_TRUE(location.IsSelectedGroupItemForDate(kNaN));
    // Folders are compared without regard to case, as they are when groups are merged.
    EXPECT_TRUE(location.IsSelectedGroupItemForFolder(u"/media/card/dcim/"_s));
    EXPECT_FALSE(location.IsSelectedGroupItemForFolder(u"/media/card/Other/"_s));
    // The parent of a selected folder is not selected itself; having no group of its own, it
    // counts as not chosen once groups exist.
    EXPECT_FALSE(location.IsSelectedGroupItemForFolder(u"/media/card/"_s));
}

TEST(Recognize, DroppingAnUnloadedDeviceCopyDeletesItsFolderOnly)
{
    VMTestDir dir;
    TRecognizeTestKernel kernel;
    TqeRecognize& recognize = kernel.Recognize();
    TqeRecognizeLocation folder;
    folder.LocationType = TqeRecognizeLocationType::ltShare;
    // Write returns the path of the new file; cutting the last part and adding "/" turns
    // ".../folder/a.jpg" into ".../folder/", the form a root folder has here.
    folder.RootDir = dir.Write(u"folder/a.jpg"_s, "x").section(u'/', 0, -2) + u"/"_s;
    recognize.AddLocation(folder);
    // The entry leaves the list, yet the folder stays on disk: it is the user's source and not a
    // copy made from a device.
    recognize.RemoveLatestLocationIfNotLoaded();
    EXPECT_TRUE(QFileInfo::exists(folder.RootDir));
    EXPECT_EQ(recognize.Count(), 0);

    TqeRecognizeLocation device;
    device.LocationType = TqeRecognizeLocationType::ltPortableDevice;
    device.Copied = true;
    device.RootDir = dir.Write(u"$PortableDevice_0/a.jpg"_s, "x").section(u'/', 0, -2) + u"/"_s;
    recognize.AddLocation(device);
    // Set on the entry the recognizer holds, since that is the one the removal looks at. A loaded
    // location must keep its folder, as its files are in use.
    recognize.Locations(0)->Loaded = true;
    recognize.RemoveLatestLocationIfNotLoaded();  // loaded: stays
    EXPECT_EQ(recognize.Count(), 1);
    recognize.Locations(0)->Loaded = false;
    recognize.RemoveLatestLocationIfNotLoaded();
    // Now unloaded, the location is dropped together with its folder: a portable device marked as
    // Copied has its files in a working copy.
    EXPECT_FALSE(QFileInfo::exists(device.RootDir));
    EXPECT_EQ(recognize.Count(), 0);
}

}  // namespace
