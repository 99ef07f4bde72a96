/*
 * Checks how BuildDiscs spreads files over discs by size, number and playing time, and what is
 * built around that: disc counts, labels, export records and disc images. In the split tests
 * Configure writes the limits into the goods Disc, Fill makes the file entries, BuildDiscs splits
 * them and Describe turns the result into lists of names to compare. Configure has to run before
 * BuildDiscs, because the limits are read from the goods and not passed in. One test repeats this
 * with random lists and checks rules instead of fixed results.
 */
#include "VMShop.h"

#include "VERarDateTime.h"
#include "VMLogCapture.h"
#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// One entry of a split case: a file name, its size, its duration (0: none) and, for
// grouped exports, its group code (-1: no export flag).
struct TEntry
{
    QString Name;
    qint64 Size;
    double Duration = 0;
    qint32 Group = -1;
};

// What one disc holds: "name" or "name@start-end" per entry.
using TDisc = QStringList;

// The rows in SplitCases fill these members by position, so adding or moving one shifts the values
// of every row.
struct TSplitCase
{
    const char* Title = "";
    std::vector<TEntry> Entries;
    qint64 MaxSize = 100;
    // Zero sets no limit on the number of files.
    qint32 MaxNum = 0;
    bool Movie = false;
    // When set, movies are kept whole and move to the next disc instead of being cut.
    bool SaveFile = false;
    bool Hybrid = false;
    double MaxDuration = 600;
    // Seconds a disc may run over MaxDuration before a movie is cut or moved on.
    double Allowance = 30;
    double PhotoDuration = 5;
    std::vector<TDisc> Expected;
};

class VMShopDiscTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TcmGoods* Disc = nullptr;

    // The test framework builds a new fixture for each test, so the settings changed on this goods
    // do not carry over into the next one.
    void SetUp() override { Disc = F.Find(DiscA); }

    // Sets every limit each time, so a case in a loop inherits nothing from the one before it.
    void Configure(const TSplitCase& ACase)
    {
        Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtDVD;
        Disc->DiscSetting.MaxSize = ACase.MaxSize;
        Disc->DiscSetting.MaxNum = ACase.MaxNum;
        Disc->DiscSetting.SaveFile = ACase.SaveFile;
        Disc->DiscSetting.MakeVideo = ACase.Movie;
        Disc->MakeVideoSetting.MakeFromMovie = ACase.Movie;
        Disc->MakeVideoSetting.HybridVideo = ACase.Hybrid;
        Disc->MakeVideoSetting.MaxAppendedMovieDuration = ACase.MaxDuration;
        Disc->MakeVideoSetting.AllowanceAppendedMovieDuration = ACase.Allowance;
        Disc->MakeVideoSetting.MovietizedImageDuration = ACase.PhotoDuration;
    }

    // Appends to the list without clearing it. The path need not exist on disk, since size and
    // duration are set by hand.
    void Fill(TVMFilesEx& AFiles, const std::vector<TEntry>& AEntries)
    {
        for (const TEntry& e : AEntries) {
            TVMFileEx* entry = AFiles.Add();
            entry->SetPath(u"/order/$FILE/"_s + e.Name);
            entry->SetSize(e.Size);
            // NaN and negative durations pass this test and are stored, which the cases with bad
            // durations rely on. Only 0 leaves the property out.
            if (e.Duration != 0) entry->Props().SetExtended(u"Duration"_s, e.Duration);
            if (e.Group >= 0) {
                entry->Props().SetBoolean(DiscA + u".ExportImages"_s, true);
                entry->Props().SetInteger(u"GroupCode"_s, e.Group);
            }
        }
    }

    static std::vector<TDisc> Describe(const TcmShopDataDiscs& ADiscs)
    {
        std::vector<TDisc> result;
        for (int d = 0; d < ADiscs.Count(); ++d) {
            TDisc disc;
            for (const auto& entry : ADiscs.Items(d)->Items.List()) {
                QString text = entry->Name();
                // Entries of a video carry MovieStart and MovieEnd even when whole, so ReqStartEnd
                // decides whether the range is shown. A movie cut at 200 s reads m2.mp4@0-200.
                if (entry->Props().ItemExists(u"MovieStart"_s) && entry->Props().GetBoolean(u"ReqStartEnd"_s))
                    text += u'@' + QString::number(entry->Props().GetExtended(u"MovieStart"_s)) + u'-' +
                            QString::number(entry->Props().GetExtended(u"MovieEnd"_s));
                disc.append(text);
            }
            result.push_back(disc);
        }
        return result;
    }
};

// A data disc of 100 bytes per disc, no other limit.
TSplitCase Plain()
{
    TSplitCase c;
    c.Title = "";
    c.MaxSize = 100;
    return c;
}

std::vector<TEntry> photos(int ACount)
{
    std::vector<TEntry> result;
    for (int i = 0; i < ACount; ++i) result.push_back({u"p%1.jpg"_s.arg(i), 1});
    return result;
}

// ATo is excluded: photoNames(120, 121) holds the single name p120.jpg.
TDisc photoNames(int AFrom, int ATo)
{
    TDisc result;
    for (int i = AFrom; i < ATo; ++i) result.append(u"p%1.jpg"_s.arg(i));
    return result;
}

}  // namespace

// For the size rows: 60 + 50 is over 100, so b opens a second disc, where 50 + 40 fits; 60 + 40 is
// exactly 100 and still fits. Two files of group 4 need 60 bytes with only 50 left, so both move,
// while a lone file of 30 stays. With codes 4 and 5 only the second moves. A first file too large
// for a disc leaves an empty disc in front and gets the next one to itself.
TEST_F(VMShopDiscTest, SplitCases)
{
    // For the movie rows, with 600 s and 30 s allowance: 400 + 220 = 620 stays whole on one disc.
    // 400 + 300 = 700 is too long, so the second movie is cut where the disc reaches 600, giving
    // 0-200 and 200-300; with SaveFile it moves whole. A movie of 700 s that may not be cut gets a
    // disc of its own. Entries without a positive duration are not placed, which is also why a
    // photo needs a hybrid video.
    const TSplitCase cases[] = {
        {"sizes", {{u"a.jpg"_s, 60}, {u"b.jpg"_s, 50}, {u"c.jpg"_s, 40}}, 100, 0, false, false, false, 600, 30, 5,
         {{u"a.jpg"_s}, {u"b.jpg"_s, u"c.jpg"_s}}},
        {"one per disc", {{u"a.jpg"_s, 60}, {u"b.jpg"_s, 50}, {u"c.jpg"_s, 40}}, 100, 1, false, false, false, 600, 30, 5,
         {{u"a.jpg"_s}, {u"b.jpg"_s}, {u"c.jpg"_s}}},
        {"exact fit", {{u"a.jpg"_s, 60}, {u"b.jpg"_s, 40}}, 100, 0, false, false, false, 600, 30, 5,
         {{u"a.jpg"_s, u"b.jpg"_s}}},
        {"group moves whole", {{u"a.jpg"_s, 50}, {u"b.jpg"_s, 30, 0, 4}, {u"c.jpg"_s, 30, 0, 4}}, 100, 0, false, false,
         false, 600, 30, 5, {{u"a.jpg"_s}, {u"b.jpg"_s, u"c.jpg"_s}}},
        {"single stays", {{u"a.jpg"_s, 50}, {u"b.jpg"_s, 30, 0, 4}}, 100, 0, false, false, false, 600, 30, 5,
         {{u"a.jpg"_s, u"b.jpg"_s}}},
        {"another group code ends the group",
         {{u"a.jpg"_s, 50}, {u"b.jpg"_s, 30, 0, 4}, {u"c.jpg"_s, 30, 0, 5}}, 100, 0, false, false, false, 600, 30, 5,
         {{u"a.jpg"_s, u"b.jpg"_s}, {u"c.jpg"_s}}},
        {"oversized first", {{u"a.jpg"_s, 150}, {u"b.jpg"_s, 20}}, 100, 0, false, false, false, 600, 30, 5,
         {{}, {u"a.jpg"_s}, {u"b.jpg"_s}}},
        {"movies within allowance", {{u"m1.mp4"_s, 1, 400}, {u"m2.mp4"_s, 1, 220}}, 1000, 0, true, false, false, 600,
         30, 5, {{u"m1.mp4"_s, u"m2.mp4"_s}}},
        {"movie cut", {{u"m1.mp4"_s, 1, 400}, {u"m2.mp4"_s, 1, 300}}, 1000, 0, true, false, false, 600, 30, 5,
         {{u"m1.mp4"_s, u"m2.mp4@0-200"_s}, {u"m2.mp4@200-300"_s}}},
        {"movie kept whole", {{u"m1.mp4"_s, 1, 400}, {u"m2.mp4"_s, 1, 300}}, 1000, 0, true, true, false, 600, 30, 5,
         {{u"m1.mp4"_s}, {u"m2.mp4"_s}}},
        {"movie count limit", {{u"m1.mp4"_s, 1, 10}, {u"m2.mp4"_s, 1, 10}}, 1000, 1, true, true, false, 600, 30, 5,
         {{u"m1.mp4"_s}, {u"m2.mp4"_s}}},
        {"photos need a hybrid video", {{u"m1.mp4"_s, 1, 10}, {u"p.jpg"_s, 1}}, 1000, 0, true, false, false, 600, 30, 5,
         {{u"m1.mp4"_s}}},
        {"too long to keep whole", {{u"m1.mp4"_s, 1, 100}, {u"long.mp4"_s, 1, 700}, {u"m3.mp4"_s, 1, 50}}, 1000, 0,
         true, true, false, 600, 30, 5, {{u"m1.mp4"_s}, {u"long.mp4"_s}, {u"m3.mp4"_s}}},
        {"too long first", {{u"long.mp4"_s, 1, 700}}, 1000, 0, true, true, false, 600, 30, 5, {{u"long.mp4"_s}}},
        {"no playing time per disc", {{u"m1.mp4"_s, 1, 10}, {u"m2.mp4"_s, 1, 10}}, 1000, 0, true, false, false, 0, 0, 5,
         {{u"m1.mp4"_s}, {u"m2.mp4"_s}}},
        {"bad durations", {{u"zero.mp4"_s, 1, 0}, {u"neg.mp4"_s, 1, -5}, {u"nan.mp4"_s, 1, qQNaN()}, {u"m.mp4"_s, 1, 5}},
         1000, 0, true, false, false, 600, 30, 5, {{u"m.mp4"_s}}},
        {"no size per disc", {{u"a.jpg"_s, 1}, {u"b.jpg"_s, 1}}, 0, -3, false, false, false, 600, 30, 5,
         {{}, {u"a.jpg"_s}, {u"b.jpg"_s}}},
    };
    for (const TSplitCase& c : cases) {
        Configure(c);
        TVMFilesEx files;
        Fill(files, c.Entries);
        TcmShopDataDiscs discs;
        VMLogCapture log;
        ASSERT_TRUE(F.Manager->BuildDiscs(&files, &discs, Disc)) << c.Title;
        EXPECT_EQ(Describe(discs), c.Expected) << c.Title;
        EXPECT_EQ(discs.Goods, Disc);
        // The title works as a switch here: renaming a case that starts with "too long" would
        // silently drop its log check.
        if (QString::fromLatin1(c.Title).startsWith(u"too long"_s)) {
            EXPECT_FALSE(log.Lines().filter(u"long.mp4 (700 s)"_s).isEmpty()) << c.Title;
        }
        // BuildDiscs must write start and end times to entries of its own, as the caller's list
        // may be split again with other settings.
        for (const auto& entry : files.List())
            EXPECT_FALSE(entry->Props().ItemExists(u"MovieStart"_s)) << "the caller's entries never change";
    }
}

TEST_F(VMShopDiscTest, HybridVideoFillsTheDiscTimeWithPhotos)
{
    // At 5 s per photo a disc of 600 s takes 120, so photo 121 opens a second disc. An allowance
    // of 5 s raises the limit to 605 and all fit on one. SaveFile changes nothing, as it only
    // concerns cutting.
    for (const auto& [allowance, saveFile, expected] :
         {std::tuple{0.0, false, std::vector<TDisc>{photoNames(0, 120), photoNames(120, 121)}},
          std::tuple{0.0, true, std::vector<TDisc>{photoNames(0, 120), photoNames(120, 121)}},
          std::tuple{5.0, false, std::vector<TDisc>{photoNames(0, 121)}}}) {
        // One byte per photo against 100000 keeps size out of the result, so only playing time
        // limits the disc.
        TSplitCase c{"hybrid", photos(121), 100000, 0, true, saveFile, true, 600, allowance, 5, {}};
        Configure(c);
        TVMFilesEx files;
        Fill(files, c.Entries);
        TcmShopDataDiscs discs;
        ASSERT_TRUE(F.Manager->BuildDiscs(&files, &discs, Disc));
        EXPECT_EQ(Describe(discs), expected) << "allowance " << allowance << " save " << saveFile;
        EXPECT_DOUBLE_EQ(discs.Items(0)->Duration, allowance > 0 ? 605 : 600);
    }
}

TEST_F(VMShopDiscTest, NothingToSplit)
{
    TVMFilesEx files;
    TcmShopDataDiscs discs;
    Configure(Plain());
    EXPECT_FALSE(F.Manager->BuildDiscs(&files, &discs, Disc)) << "empty list";
    // The list is filled before the remaining checks, so their failures come from the disc type or
    // the null arguments and not from an empty list.
    Fill(files, {{u"a.jpg"_s, 1}});
    for (TcmGoodsDiscType type : {TcmGoodsDiscType::dtNone, TcmGoodsDiscType::dtInteractive}) {
        Disc->DiscSetting.DiscType = type;
        EXPECT_FALSE(F.Manager->BuildDiscs(&files, &discs, Disc));
        EXPECT_EQ(discs.Count(), 0);
    }
    EXPECT_FALSE(F.Manager->BuildDiscs(nullptr, &discs, Disc));
    EXPECT_FALSE(F.Manager->BuildDiscs(&files, nullptr, Disc));
    // A count that cannot be made is -1, which keeps it apart from a real number of discs.
    EXPECT_EQ(F.Manager->CalcDiscCount(nullptr, Disc), -1);
}

TEST_F(VMShopDiscTest, EveryDiscNumbersItsGroupsFromZero)
{
    Configure(Plain());
    TVMFilesEx files;
    // The pair with code 9 needs 70 bytes and a has used 60 of 100, so b and c move together and d
    // joins them at 80. The second disc's codes 9, 9, 12 become 0, 0, 1.
    Fill(files, {{u"a.jpg"_s, 60, 0, 7}, {u"b.jpg"_s, 60, 0, 9}, {u"c.jpg"_s, 10, 0, 9}, {u"d.jpg"_s, 10, 0, 12}});
    TcmShopDataDiscs discs;
    ASSERT_TRUE(F.Manager->BuildDiscs(&files, &discs, Disc));
    ASSERT_EQ(discs.Count(), 2);
    QList<qint32> codes;
    for (int d = 0; d < discs.Count(); ++d)
        for (const auto& entry : discs.Items(d)->Items.List()) codes.append(entry->Props().GetInteger(u"GroupCode"_s));
    EXPECT_EQ(codes, (QList<qint32>{0, 0, 0, 1}));
}

// Random lists: the split ends, and every entry, or every part of a cut movie, appears
// exactly once and in order, the parts of a movie covering it without gaps.
TEST_F(VMShopDiscTest, RandomSplitsPlaceEverythingOnceInOrder)
{
    // The fixed seed, with a generator whose sequence the C++ standard defines, gives the same
    // lists on every run, so a failing round number can be reproduced.
    std::mt19937 random(20241231);
    for (int round = 0; round < 300; ++round) {
        TSplitCase c;
        c.Movie = random() % 2 == 0;
        c.SaveFile = random() % 2 == 0;
        c.Hybrid = random() % 2 == 0;
        // Ranges from -20 to 279, and MaxNum below from -1 to 3, so limits of zero and less are
        // tried as well.
        c.MaxSize = qint64(random() % 300) - 20;
        c.MaxNum = int(random() % 5) - 1;
        c.MaxDuration = double(random() % 400);
        c.Allowance = double(random() % 40);
        c.PhotoDuration = double(random() % 20);
        const int n = int(random() % 30);
        for (int i = 0; i < n; ++i) {
            const bool movie = random() % 2 == 0;
            const int kind = int(random() % 10);
            // About one entry in ten gets NaN and one in ten gets -1; the rest run from 0 to 899
            // s, often longer than a whole disc.
            const double duration = kind == 0 ? qQNaN() : kind == 1 ? -1.0 : double(random() % 900);
            // Values in braces are evaluated from left to right, which keeps the order of the
            // random draws fixed.
            c.Entries.push_back({u"f%1.%2"_s.arg(i).arg(movie ? u"mp4"_s : u"jpg"_s), qint64(random() % 150),
                                 duration, random() % 3 == 0 ? int(random() % 3) : -1});
        }
        Configure(c);
        Disc->MakeVideoSetting.MaxAppendedMovieDuration = c.MaxDuration;
        TVMFilesEx files;
        Fill(files, c.Entries);
        TcmShopDataDiscs discs;
        // True means only that the list was not empty. In a video every entry may still have been
        // left out for its duration.
        ASSERT_EQ(F.Manager->BuildDiscs(&files, &discs, Disc), n > 0) << round;

        QList<std::tuple<QString, double, double>> placed;
        for (int d = 0; d < discs.Count(); ++d)
            for (const auto& entry : discs.Items(d)->Items.List())
                placed.append({entry->Name(), entry->Props().GetExtended(u"MovieStart"_s, 0),
                               entry->Props().GetExtended(u"MovieEnd"_s, 0)});
        // Runs through the placed parts across all discs, while the loop below walks the input in
        // its original order.
        qsizetype at = 0;
        for (const TEntry& e : c.Entries) {
            const bool isMovie = e.Name.endsWith(u".mp4"_s);
            // The time an entry should take up: none on a data disc, the fixed photo time for a
            // photo in a hybrid video, and otherwise its own Duration, even for a jpg.
            const double duration = !c.Movie ? 0 : (c.Hybrid && !isMovie) ? c.PhotoDuration : e.Duration;
            // Written as a negation so that NaN is skipped too; duration <= 0 would be false for
            // it.
            if (c.Movie && !(duration > 0)) continue;  // not placed
            double covered = 0;
            // Takes the parts of one entry in turn. Each must start where the previous one ended,
            // and the entry is done once the end reaches its duration: a movie of 300 s cut at 200
            // uses two parts, 0-200 and 200-300.
            do {
                ASSERT_LT(at, placed.size()) << round << " " << e.Name.toStdString();
                const auto& [name, from, to] = placed[at++];
                ASSERT_EQ(name, e.Name) << round;
                // Entries on a data disc have no times, so one match completes them.
                if (!c.Movie) break;
                ASSERT_DOUBLE_EQ(from, covered) << round << " " << e.Name.toStdString();
                covered = to;
            } while (covered < duration);
        }
        // Nothing may be left over, which would be an entry placed twice or one that should have
        // been skipped.
        EXPECT_EQ(at, placed.size()) << round;
    }
}

TEST_F(VMShopDiscTest, DiscCountAndLabelsFollowTheOrder)
{
    TcmShopData* order = F.Manager->Add();
    order->SetRootDir(F.Root() + u"241231-A1B-07-00012"_s);
    // Set before the list is filled by hand, because the files do not exist and the order must not
    // read its folder.
    order->SetFileLoaded(true);
    order->OrderCode = u"241231-A1B-07-00012"_s;
    order->OriginalID = 7;
    order->Date = VMQDateTimeToDateTime(QDateTime(QDate(2024, 12, 31), QTime(10, 0)));
    Configure(Plain());
    Fill(order->FilesAsIs(), {{u"a.jpg"_s, 60}, {u"b.jpg"_s, 60}});
    // Two files of 60 bytes do not share a disc of 100.
    EXPECT_EQ(F.Manager->CalcDiscCount(order, Disc), 2);
    EXPECT_EQ(order->Discs().Count(), 0) << "the count uses a list of its own";
    ASSERT_TRUE(F.Manager->BuildDiscs(order, Disc));
    EXPECT_EQ(order->Discs().DVDVideoMaterialDir, order->ImageDir() + DiscA + u'/');
    F.Manager->RegenerateDiscLabels(TcmGoodsDiscType::dtDVD, order);
    // The label joins the disc type, the order's Date, the ID padded to two digits, the last part
    // of the order code and the disc number with the total: 0102 is disc 1 of 2.
    EXPECT_EQ(order->Discs().Items(0)->DiscLabel, u"DVD-241231-07-00012-0102"_s);
    EXPECT_EQ(order->Discs().Items(1)->DiscLabel, u"DVD-241231-07-00012-0202"_s);
    // A code without hyphens is used whole. The date part still comes from Date and the ID from
    // OriginalID, as X12 holds neither.
    order->OrderCode = u"X12"_s;
    order->OriginalID = 123;
    F.Manager->RegenerateDiscLabels(TcmGoodsDiscType::dtBluray, order);
    EXPECT_EQ(order->Discs().Items(0)->DiscLabel, u"BD-241231-123-X12-0102"_s);
}

TEST_F(VMShopDiscTest, ExportRecordsAndDiscImages)
{
    TcmShopData* order = F.Manager->Add();
    TcmShopDataExportedInfos& infos = order->ExportedInfos();
    TcmShopDataExportedInfo* first = infos.Add(Disc, nullptr, u"/x/exp/"_s, false, QString(), u"s"_s);
    // Copied, because the second Add below replaces the key inside the same record.
    const QString key = first->Key;
    EXPECT_EQ(key.size(), 32);
    // The permitted characters leave out I, O and Z in both cases as well as the digit 0.
    for (const QChar c : key)
        EXPECT_TRUE(u"ABCDEFGHJKLMNPQRSTUVWXYabcdefghjklmnpqrstuvwxy123456789"_s.contains(c));
    // The folder is compared without regard to case, so this updates the existing record, which
    // gets a new key and IsFree, instead of adding a second one.
    EXPECT_EQ(infos.Add(Disc, nullptr, u"/X/EXP/"_s, true, QString(), u"t"_s), first);
    EXPECT_EQ(infos.Count(), 1);
    EXPECT_NE(first->Key, key);
    EXPECT_TRUE(first->IsFree);
    EXPECT_EQ(infos.FindItem(first->Key.toLower()), first);
    EXPECT_TRUE(infos.HasDiscExport());
    EXPECT_FALSE(infos.HasPrintExport());
    // A record without a goods counts as a print export.
    infos.Add(nullptr, nullptr, u"/x/other/"_s, false, u"k2"_s, QString());
    EXPECT_TRUE(infos.HasPrintExport());

    TcmShopDataDiscImages& images = order->DiscImages();
    TcmShopDataDiscImage* image =
        images.Add(TcmGoodsDiscType::dtDVD, Disc, nullptr, u"L1"_s, u"/a.iso"_s, u"a.iso"_s, u"/a/"_s, 1, 2);
    // Same type, goods and disc number 1: the image is replaced in place even though label and
    // paths differ. Disc number 2 further down gives a new entry.
    EXPECT_EQ(images.Add(TcmGoodsDiscType::dtDVD, Disc, nullptr, u"L2"_s, u"/b.iso"_s, u"b.iso"_s, u"/b/"_s, 1, 3),
              image);
    EXPECT_EQ(image->DiscLabel, u"L2"_s);
    EXPECT_EQ(image->MaxDiscNo, 3);
    images.Add(TcmGoodsDiscType::dtDVD, Disc, nullptr, u"L3"_s, u"/c.iso"_s, u"c.iso"_s, u"/c/"_s, 2, 3);
    EXPECT_EQ(images.Count(), 2);
    EXPECT_EQ(images.Items(1)->ItemIndex(), 1);
}

TEST_F(VMShopDiscTest, ExportFileListSkipsMissingSections)
{
    VMTestDir dir;
    const QString folder = dir.File(u"exp"_s) + u'/';
    // Relative paths start from MISC, so one.jpg is found here and ..\three.jpg, with its
    // backslash, leads to the folder above.
    F.WriteBytes(folder + u"MISC/one.jpg"_s, "1");
    F.WriteBytes(folder + u"three.jpg"_s, "333");
    // FileNum covers File1 to File3. The absent File2 is passed over and File9 lies beyond the
    // count, which leaves two files.
    VMOrderFixture::WriteAnsi(folder + u"files.ini"_s,
                              u"[:Info]\nFileNum=3\n[File1]\nRelativePath=one.jpg\nQuantity=2\n"
                              "[File3]\nRelativePath=..\\three.jpg\nName=写真.jpg\nDate=2024/12/31 10:00:00\n"
                              "[File9]\nRelativePath=one.jpg\n"_s);
    TcmShopData* order = F.Manager->Add();
    TcmShopDataExportedInfo* info = order->ExportedInfos().Add(Disc, nullptr, folder, false, u"k"_s, QString());
    ASSERT_TRUE(info->LoadFiles());
    ASSERT_EQ(info->Files.Count(), 2);
    EXPECT_EQ(info->Files.Items(0)->Props().GetInteger(u"Quantity"_s), 2);
    // Without a Name key the file's own name is used, and without a Quantity key the quantity is
    // 1. DatePrint is set only when a Date is given.
    EXPECT_EQ(info->Files.Items(0)->Props().GetString(u"OriginalName"_s), u"one.jpg"_s);
    EXPECT_FALSE(info->Files.Items(0)->Props().ItemExists(u"DatePrint"_s));
    EXPECT_EQ(info->Files.Items(1)->Props().GetInteger(u"Quantity"_s), 1);
    EXPECT_EQ(info->Files.Items(1)->Props().GetString(u"OriginalName"_s), u"写真.jpg"_s);
    EXPECT_TRUE(info->Files.Items(1)->Props().GetBoolean(u"DatePrint"_s));

    // The count is the largest 32-bit value, so loading must not step through every number up to
    // it. The result of one file also shows that LoadFiles replaces the earlier list instead of
    // adding to it.
    F.WriteBytes(folder + u"files.ini"_s, "[:Info]\r\nFileNum=2147483647\r\n[File1]\r\nRelativePath=one.jpg\r\n");
    ASSERT_TRUE(info->LoadFiles());
    EXPECT_EQ(info->Files.Count(), 1);
    QFile::remove(folder + u"files.ini"_s);
    EXPECT_FALSE(info->LoadFiles());
}

// The goods list counts a disc goods' discs through the manager that was given the list, and
// falls back to the selected count once that manager is gone.
TEST_F(VMShopDiscTest, GoodsListCountsDiscsThroughTheManager)
{
    TSplitCase c = Plain();
    Configure(c);
    TVMFilesEx files;
    Fill(files, {{u"a.jpg"_s, 40}, {u"b.jpg"_s, 40}, {u"c.jpg"_s, 40}, {u"d.jpg"_s, 40}});
    for (const auto& entry : files.List()) {
        entry->Props().SetBoolean(DiscA + u".Selected"_s, true);
        // One of each file, so the selected count is 4 and differs from the disc count of 2. The
        // two ways of counting cannot be confused.
        entry->Props().SetInteger(DiscA + u".Num"_s, 1);
    }
    F.Goods.ReCalcStatus(Disc, &files);
    EXPECT_EQ(Disc->Status().OrderNum, 2);  // two files of 40 bytes per disc of 100

    // The goods list outlives the manager here, so it must not reach for it any more when the
    // status is calculated again.
    F.Manager.reset();
    F.Goods.ReCalcStatus(Disc, &files);
    EXPECT_EQ(Disc->Status().OrderNum, 4);
}
