/*
 * Runs the kernel's order functions against a temporary folder, a catalog of test items and a
 * goods list that the tests fill by hand. Clock, random text and free disk space come in through
 * the service factory, so codes, keys and space checks have exact expected results. Orders are
 * expressed as properties on items, such as "PRA-001.Selected", and as a status on each goods; the
 * tests set one side and read what the kernel derives from it. SetUp brings the kernel through
 * InitializeEnvironment and InitializeMustClass, but not Initialize, so no goods are read from
 * disk.
 */
#include "QeKernel.h"

#include "QeTestGoods.h"
#include "VMIEBitmap.h"
#include "VMIniFile.h"
#include "VMLogCapture.h"
#include "VMMediaData.h"
#include "VMTestDir.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace QeTestGoods;
using T = TcmGoodsSystemType;

namespace {

// Makes BuildReCalcFiles callable from the tests and places the order, setting and work folders
// under the test's own roots.
class TOrderKernel final : public TqecrKernel
{
public:
    using TqecrKernel::TqecrKernel;
    using TqecrKernel::BuildReCalcFiles;
    void InitializeEnvironment() override
    {
        // The base goes first, so the three paths assigned below are the ones that remain. Both
        // roots must be set by now, since the paths are joined from them.
        TqecrKernel::InitializeEnvironment();
        TqeDirs& dirs = DirsRef();
        dirs.Datas = ApplicationRoot() + u"Datas/"_s;
        dirs.Setting = OperationRoot() + u"Datas/$SYSTEM/"_s;
        dirs.Work = OperationRoot() + u"Datas/$WORK/"_s;
    }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

class QeKernelOrderTest : public ::testing::Test
{
protected:
    // The service functions capture the fixture and read its fields at each call. A test can
    // therefore change Free or Random after the kernel exists and the next call sees the new
    // value.
    void SetUp() override
    {
        TqeServiceFactory services;
        services.CreateGoodsList = [this] {
            auto list = std::make_unique<TcmGoodsList>();
            Goods = list.get();
            return list;
        };
        services.Now = [this] { return Clock; };
        // With Random left empty the real generator is used, which the test of the key's
        // characters relies on; a test that needs known draws sets Random.
        services.RandomText = [this](int ALength) { return Random ? Random(ALength) : QeShareKeyRandomText(ALength); };
        services.DiskFree = [this](const QString& APath) {
            // Each query is recorded, so a test can tell which folder was measured, or that none
            // was.
            FreeAsked.append(APath);
            return Free;
        };
        Kernel = std::make_unique<TOrderKernel>(std::move(services));
        Kernel->SetApplicationRoot(Root.Path() + u"/app/"_s);
        Kernel->SetOperationRoot(Root.Path() + u"/op/"_s);
        Kernel->SetCatalog(&Catalog);
        Kernel->InitializeEnvironment();
        Kernel->InitializeMustClass();
        // The station number appears with two digits in order codes: 7 gives the "07" in
        // 260309-VLT-07-00001.
        Kernel->KD()->SetID(7);
    }

    VMTestDir Root;
    TCatalog Catalog;
    TcmGoodsList* Goods = nullptr;
    // Fixes the date part of every code: 9 March 2026 gives "260309" in order codes and the
    // leading "0309" in share keys.
    QDateTime Clock{QDate(2026, 3, 9), QTime(23, 59, 58)};
    qint64 Free = 0;
    QStringList FreeAsked;
    std::function<QString(int)> Random;
    // Destroyed before the fields above, which its service functions and its catalog pointer refer
    // to.
    std::unique_ptr<TOrderKernel> Kernel;
};

// The number is the lowest one with no folder of that name under Datas. With only 00002 present
// the answer is 00001; with 00001 and 00002 present it is 00003.
TEST_F(QeKernelOrderTest, OrderCodeSkipsCodesWhoseFoldersExist)
{
    const QString datas = Kernel->Dirs().Datas;
    // Asking reserves nothing: no folder is made, so the next call can return the same code again.
    EXPECT_EQ(Kernel->GetNewOrderCode(), u"260309-VLT-07-00001"_s);
    QDir().mkpath(datas + u"260309-VLT-07-00002"_s);
    EXPECT_EQ(Kernel->GetNewOrderCode(), u"260309-VLT-07-00001"_s) << "a gap is used first";
    QDir().mkpath(datas + u"260309-VLT-07-00001"_s);
    EXPECT_EQ(Kernel->GetNewOrderCode(), u"260309-VLT-07-00003"_s);
    // A file of that name is not an order folder.
    Root.Write(u"app/Datas/260309-VLT-07-00003"_s, "x");
    EXPECT_EQ(Kernel->GetNewOrderCode(), u"260309-VLT-07-00003"_s);
}

// On a remote station the remote ID stands where "VLT-07" would be. An empty ID leaves its two
// hyphens side by side, and the counter still starts at 00001.
TEST_F(QeKernelOrderTest, RemoteStationCodeCarriesTheRemoteIDWhichIsEmptyHere)
{
    Kernel->KD()->SetKioskType(TcmKioskType::ktRemote);
    EXPECT_EQ(Kernel->GetNewOrderCode(), u"260309--00001"_s);
}

TEST_F(QeKernelOrderTest, ShareKeyIsEmptyWithoutOrderedShareGoods)
{
    // The goods exists but its status is left unset, so this covers a share goods that is offered
    // and not ordered.
    AddGoods(*Goods, u"SHR-001"_s, T::gstShare);
    EXPECT_EQ(Kernel->GetShareKey(), QString());
}

TEST_F(QeKernelOrderTest, ShareKeyFormatAndCharacters)
{
    TcmGoods* share = AddGoods(*Goods, u"SHR-001"_s, T::gstShare);
    share->Status() = {true, 1, 1};
    // The fixed part is month 03, day 09 and station 07. The four drawn characters leave out I, O,
    // Z and 0, which leaves 23 letters and 9 digits.
    const QRegularExpression format(u"^030907[A-HJ-NP-Y1-9]{4}$"_s);
    QSet<QString> keys;
    int digits = 0;
    // Random is unset here, so these keys come from the real generator. Nothing writes them to an
    // order, so a repeat would not be filtered out and would show in the set.
    for (int i = 0; i < 400; ++i) {
        const QString key = Kernel->GetShareKey();
        ASSERT_EQ(key.size(), 10);
        ASSERT_TRUE(format.match(key).hasMatch()) << key.toStdString();
        keys.insert(key);
        // The first six characters are date and station digits and would swamp the count, so only
        // the drawn part is looked at.
        for (QChar c : key.mid(6)) digits += c.isDigit();
    }
    // With the weights given below, two keys agree about once in 800,000 pairs. 400 keys form
    // 79,800 pairs, so about 0.1 repeats are expected and the limit of 390 leaves ample room.
    EXPECT_GT(keys.size(), 390) << "keys repeat: not random";
    // 9 digits against 46 letter slots: about 16 % digits among 1 600 characters.
    EXPECT_GT(digits, 150);
    // 1,600 × 9/55 is about 262, with a standard deviation near 15. Both limits lie about seven
    // deviations away, so a correct generator does not fail by chance.
    EXPECT_LT(digits, 370);
}

// The stored keys are compared without regard to case, and the accepted key is returned in
// capitals. The first two draws collide with stored share keys, and the third is free.
TEST_F(QeKernelOrderTest, ShareKeyInUseIsDrawnAgainWhateverItsCase)
{
    TcmGoods* share = AddGoods(*Goods, u"SHR-001"_s, T::gstShare);
    TcmGoods* print = AddGoods(*Goods, u"PRA-001"_s, T::gstPrint);
    share->Status() = {true, 1, 1};
    // Keys of share goods anywhere under the order root are in use; a print goods' key is not.
    Root.Write(u"app/Datas/260301-VLT-07-00001/shopdata.ini"_s,
               "[:GoodsProperties]\r\nSHR-001.ShareKey=030907abcd\r\nPRA-001.ShareKey=030907EFGH\r\n");
    // Lies two levels down in folders not named like orders, so the search must go through the
    // whole tree.
    Root.Write(u"app/Datas/x/y/shopdata.ini"_s, "[:GoodsProperties]\r\nSHR-001.ShareKey=030907JKLM\r\n");
    // "abcd" meets the key in the first order and "JkLm" meets JKLM in the nested one. "efgh"
    // matches only the print goods' key, which does not count, so it is accepted.
    QStringList draws = {u"abcd"_s, u"JkLm"_s, u"efgh"_s};
    Random = [&draws](int ALength) {
        EXPECT_EQ(ALength, 4);
        return draws.takeFirst();
    };
    EXPECT_EQ(Kernel->GetShareKey(), u"030907EFGH"_s);
    // All three draws were used, so both collisions really led to a new draw.
    EXPECT_TRUE(draws.isEmpty());
    (void)print;
}

TEST_F(QeKernelOrderTest, OrderInfoSumsTheGoodsByKind)
{
    TcmGoods* print = AddGoods(*Goods, u"PRA-001"_s, T::gstPrint);
    TcmGoods* movie = AddGoods(*Goods, u"MVP-001"_s, T::gstMoviePrint);
    TcmGoods* copy = AddGoods(*Goods, u"DCP-001"_s, T::gstDiscCopy);
    TcmGoods* disc = AddGoods(*Goods, u"DSC-001"_s, T::gstDisc);
    // Two goods of the same type, one ordered and one not, show that the disc goods code is taken
    // from the ordered one.
    TcmGoods* disc2 = AddGoods(*Goods, u"DSC-002"_s, T::gstDisc);
    // The price of a goods at its order count is its base price here.
    print->Status() = {true, 3, 5};
    print->PriceSetting.BasePrice = 150;
    movie->Status() = {true, 1, 2};
    movie->PriceSetting.BasePrice = 60;
    copy->Status() = {true, 1, 1};
    copy->PriceSetting.BasePrice = 1000;
    // Not selected, so its price of 7 must appear in no sum.
    disc->Status() = {false, 0, 0};
    disc->PriceSetting.BasePrice = 7;
    disc2->Status() = {true, 1, 1};
    disc2->PriceSetting.BasePrice = 500;

    nlohmann::ordered_json json;  // null: made an object
    Kernel->OrderInfoToJson(json);
    const auto& info = json.at("orderInfo");
    // An ordered_json keeps insertion order, so comparing the key list pins the order in which the
    // keys are written as well as their names.
    std::vector<std::string> keys;
    for (const auto& item : info.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"orderCode", "printNum", "discNum", "printPrice", "discPrice",
                                              "discGoodsCode", "num", "price"}));
    EXPECT_EQ(info["orderCode"], "260309-VLT-07-00001");
    // The order counts of print and movie print are added, 5 + 2 = 7; the selected counts 3 and 1
    // play no part.
    EXPECT_EQ(info["printNum"], 7);
    EXPECT_EQ(info["discNum"], 2);
    // 150 + 60. The price is not multiplied again by the count, since it is already the price for
    // that count.
    EXPECT_EQ(info["printPrice"], 210);
    // 1000 for the disc copy plus 500 for DSC-002. With the print side this makes 2 + 7 = 9 pieces
    // and 1500 + 210 = 1710 in all.
    EXPECT_EQ(info["discPrice"], 1500);
    EXPECT_EQ(info["discGoodsCode"], "DSC-002");
    EXPECT_EQ(info["num"], 9);
    EXPECT_EQ(info["price"], 1710);

    // Only a disc copy selected: no disc goods code, and the other keys of the object stay.
    disc2->Status() = {};
    // Starts with a code from an earlier call, so the test fails if the key is merely not written
    // instead of being removed.
    nlohmann::ordered_json kept = {{"keep", 1}, {"orderInfo", {{"discGoodsCode", "old"}}}};
    Kernel->OrderInfoToJson(kept);
    EXPECT_EQ(kept["keep"], 1);
    EXPECT_FALSE(kept["orderInfo"].contains("discGoodsCode"));
}

// First looks at the file list handed to the recalculation, then at the goods status that results
// from it, then at how the check flag and a broken item change the count.
TEST_F(QeKernelOrderTest, ReCalcHandsTheTakenItemsWithTheirDetails)
{
    TcmGoods* print = AddGoods(*Goods, u"PRA-001"_s, T::gstPrint);
    TcaItem* photo = Catalog.Add(u"a"_s);
    photo->Props().SetBoolean(u"PRA-001.Selected"_s, true);
    // The caption is a full path on the source medium; only its last part, IMG_1.JPG, is passed on
    // as Name.
    photo->SetOriginalCaption(u"/card/DCIM/IMG_1.JPG"_s);
    photo->SetGroupCode(4);
    photo->SetRotate(90);
    TcaItem* movie = Catalog.Add(u"b"_s, u".mp4"_s);
    movie->Props().SetBoolean(u"PRA-001.Selected"_s, true);
    // This movie has no movie data, so the property is the only source of its length. The next one
    // has movie data, and its LengthSec of 3.25 is passed on.
    movie->Props().SetExtended(u"Duration"_s, 12.5);
    TcaItem* played = Catalog.Add(u"c"_s, u".mp4"_s);
    TieMovieData movieData;
    movieData.LengthSec = 3.25;
    movieData.HasVideo = true;
    played->SetMovieData(&movieData);
    played->Props().SetBoolean(u"PRA-001.Selected"_s, true);
    TcaItem* other = Catalog.Add(u"d"_s);
    Catalog.Excluded << other;
    // One piece for each of the three ordered items, which makes the OrderNum of 3 expected below.
    for (TcaItem* item : {photo, movie, played}) item->Props().SetInteger(u"PRA-001.Num"_s, 1);

    TVMFilesEx files;
    // The function decides which catalog items go in. The unselected item d is left out, and the
    // others keep their catalog order, which the index checks below rely on.
    Kernel->BuildReCalcFiles(files, [](TcaItem* AItem) { return AItem->Props().GetBoolean(u"PRA-001.Selected"_s); });
    ASSERT_EQ(files.Count(), 3);
    EXPECT_EQ(files.GetItems(0)->Path(), photo->FilePath());
    const TVMProperties& first = files.GetItems(0)->Props();
    EXPECT_EQ(first.GetString(u"Name"_s), u"IMG_1.JPG"_s);
    EXPECT_EQ(first.GetInteger(u"GroupCode"_s), 4);
    EXPECT_EQ(first.GetInteger(u"Rotate"_s), 90);
    EXPECT_TRUE(first.GetBoolean(u"PRA-001.Selected"_s));
    EXPECT_DOUBLE_EQ(files.GetItems(1)->Props().GetExtended(u"Duration"_s), 12.5) << "no movie data: the item's own value";
    EXPECT_DOUBLE_EQ(files.GetItems(2)->Props().GetExtended(u"Duration"_s), 3.25);

    // The goods' status comes from the ordered items.
    print->Cache.SetInteger(u"stale"_s, 1);
    Kernel->ReCalcGoods(print, false);
    EXPECT_EQ(print->Status().SelectedNum, 3);
    EXPECT_EQ(print->Status().OrderNum, 3);
    EXPECT_EQ(print->Cache.Count(), 0);

    // With the check the catalog's own count decides.
    Kernel->ReCalcAllGoods(true);
    EXPECT_EQ(print->Status().SelectedNum, 3);
    // Without it only ordered, unbroken items go in.
    played->SetBroken(true);
    Kernel->ReCalcAllGoods(false);
    EXPECT_EQ(print->Status().SelectedNum, 2);
    EXPECT_TRUE(print->Status().Selected);
}

TEST_F(QeKernelOrderTest, SelectedAndUsableItems)
{
    TcmGoods* print = AddGoods(*Goods, u"PRA-001"_s, T::gstPrint);
    TcmGoods* disc = AddGoods(*Goods, u"DSC-001"_s, T::gstDisc);
    disc->ExtJpg = true;
    disc->AllowLoadMediaFile = true;
    Goods->SetDefaultExts(&Catalog.Exts());
    TcaItem* a = Catalog.Add(u"a"_s);
    TcaItem* b = Catalog.Add(u"b"_s);
    TcaItem* c = Catalog.Add(u"c"_s);
    a->Props().SetBoolean(u"PRA-001.Selected"_s, true);
    a->SetFileSize(100);
    b->Props().SetBoolean(u"DSC-001.Selected"_s, true);
    b->SetFileSize(20);
    // Marks c as an assistant of a. It has no order flag of its own and must not turn up as an
    // ordered or usable item.
    c->Props().SetPointer(u"AssistFor"_s, a);
    c->SetFileSize(3);
    EXPECT_EQ(Kernel->GetSelectedItems(print), (QList<TcaItem*>{a}));
    EXPECT_EQ(Kernel->GetSelectedItems(nullptr), (QList<TcaItem*>{a, b}));
    // 100 + 20; the 3 bytes of c are not counted.
    EXPECT_EQ(Kernel->GetSelectedItemTotalFileSize(), 120);
    // No goods gives an absent result, not an empty list, so callers must test it before
    // dereferencing.
    EXPECT_FALSE(Kernel->GetUsableItems(nullptr).has_value());
    b->SetBroken(true);
    // An order flag is not needed to be usable: a is ordered for the print goods only, yet the
    // disc can take it. b drops out as broken and c as an assistant.
    EXPECT_EQ(*Kernel->GetUsableItems(disc), (QList<TcaItem*>{a}));
    EXPECT_EQ(Kernel->GetSelectedItems(nullptr), (QList<TcaItem*>{a})) << "a broken item is not ordered";
    EXPECT_THROW(Kernel->IsSelectedItem(nullptr), EVMException);
}

// A checked item is remembered, and a second CheckItem returns before it logs. Disc images, audio
// and unknown kinds are remembered too, but without loading parameters.
TEST_F(QeKernelOrderTest, CheckItemLoadsOnceAndSkipsKindsWithoutParameters)
{
    VMLogCapture log;
    TcaItem* photo = Catalog.Add(u"a"_s);
    TcaItem* iso = Catalog.Add(u"b"_s, u".iso"_s);
    TcaItem* audio = Catalog.Add(u"c"_s, u".mp3"_s);
    TcaItem* unknown = Catalog.AddWithoutFile();
    ASSERT_EQ(iso->ExtType(), TVMExtType::extTypeISO);
    ASSERT_EQ(audio->ExtType(), TVMExtType::extTypeAudio);
    ASSERT_EQ(unknown->ExtType(), TVMExtType::extTypeUnknown);
    // A null item counts as checked, so callers do not try to check it.
    EXPECT_TRUE(Kernel->IsCheckedItem(nullptr));
    // The photo is passed twice in a row; the log below must hold its two lines only once.
    for (TcaItem* item : {photo, photo, iso, audio, unknown}) Kernel->CheckItem(item);
    QList<TcaItem*> all{photo, iso, audio, unknown};
    EXPECT_TRUE(Kernel->IsCheckedItems(&all));
    TcaItem* fresh = Catalog.Add(u"e"_s);
    // Put between checked items, so a test that looked only at the first or last one would miss
    // it.
    all.insert(1, fresh);
    EXPECT_FALSE(Kernel->IsCheckedItems(&all));
    // Works on the caller's list in place: checked items are removed and those still to be checked
    // stay.
    Kernel->FilteringCheckedItem(&all);
    EXPECT_EQ(all, (QList<TcaItem*>{fresh}));
    QStringList lines;
    // Other parts of the kernel may log during the calls, so only this section's messages are
    // compared.
    for (const auto& entry : log.Entries())
        if (entry.Section == u"TqecrKernel.CheckItem"_s) lines.append(entry.Message);
    EXPECT_EQ(lines, (QStringList{u"check -> "_s + photo->FilePath(), u"LoadAndCheckParams -> "_s + photo->FilePath(),
                                  u"check -> "_s + iso->FilePath(), u"check -> "_s + audio->FilePath(),
                                  u"check -> "_s + unknown->FilePath()}));
}

TEST_F(QeKernelOrderTest, ClearOrderPropertyFollowsOptionalGoodsAndStopsOnCycles)
{
    TcmGoods* print = AddGoods(*Goods, u"PRA-001"_s, T::gstPrint);
    TcmGoods* index = AddGoods(*Goods, u"IDX-001"_s, T::gstPrint);
    TcmGoods* other = AddGoods(*Goods, u"PRB-001"_s, T::gstPrint);
    // print names itself as well as index, and index names print again. The clearing must remember
    // where it has been, or it would never end.
    print->OptionalGoodsList = {index, print};
    index->OptionalGoodsList = {print};
    for (TcmGoods* goods : {print, index, other}) goods->Status() = {true, 1, 1};
    TcaItem* a = Catalog.Add(u"a"_s);
    // Clearing an order also has to drop the display buffer, which the check on the catalog
    // confirms further down.
    TIEBitmap buffer(8, 8);
    a->SetDisplayBuffer(&buffer);
    a->Props().SetBoolean(u"PRA-001.Selected"_s, true);
    a->Props().SetBoolean(u"IDX-001.Selected"_s, true);
    a->Props().SetBoolean(u"PRB-001.Selected"_s, true);
    Kernel->ClearOrderProperty(print);
    EXPECT_FALSE(a->Props().ItemExists(u"PRA-001.Selected"_s));
    EXPECT_FALSE(a->Props().ItemExists(u"IDX-001.Selected"_s));
    // PRB-001 is in nobody's optional list, so the walk does not reach it and both its item flag
    // and its status stay.
    EXPECT_TRUE(a->Props().ItemExists(u"PRB-001.Selected"_s));
    EXPECT_FALSE(print->Status().Selected);
    EXPECT_FALSE(index->Status().Selected);
    EXPECT_TRUE(other->Status().Selected);
    EXPECT_FALSE(Catalog.HasDisplayBuffer(a));
    EXPECT_THROW(Kernel->ClearOrderProperty(nullptr), EVMException);
    EXPECT_THROW(Kernel->ClearOptionalOrderProperty(nullptr), EVMException);
}

// Three times the size of the ordered items plus the asked item must fit into the free space. With
// 200 ordered and 1000 free, 133 more gives 999 and passes, while 134 gives 1002 and fails.
TEST_F(QeKernelOrderTest, HDDSizeCheckNeedsThreeTimesTheSize)
{
    AddGoods(*Goods, u"PRA-001"_s, T::gstPrint);
    TcaItem* ordered = Catalog.Add(u"a"_s);
    ordered->SetFileSize(200);
    ordered->Props().SetBoolean(u"PRA-001.Selected"_s, true);
    TcaItem* target = Catalog.Add(u"b"_s);
    Free = 1000;
    target->SetFileSize(133);
    EXPECT_TRUE(Kernel->HDDSizeCheck(target));
    target->SetFileSize(134);
    EXPECT_FALSE(Kernel->HDDSizeCheck(target));
    EXPECT_TRUE(Kernel->HDDSizeCheck(ordered)) << "an ordered item adds nothing";
    // Without an item the current items are added to the order. The ordered one is in both sets
    // but counts once: 3 × (200 + 100) = 900 fits, whereas counting it twice would give 1500.
    Kernel->CurrentItems() = {ordered, target};
    EXPECT_FALSE(Kernel->HDDSizeCheck(nullptr));
    target->SetFileSize(100);
    EXPECT_TRUE(Kernel->HDDSizeCheck(nullptr));
    EXPECT_EQ(FreeAsked.last(), Kernel->Dirs().Datas);
}

TEST_F(QeKernelOrderTest, PoorDiskSpaceAgainstTheStationMinimum)
{
    Free = 500;
    Kernel->KD()->SetMinHDDFreeSize(0);
    // A minimum of 0 switches the check off before the disk is even asked.
    EXPECT_FALSE(Kernel->IsPoorDiskSpace());
    EXPECT_TRUE(FreeAsked.isEmpty());
    Kernel->KD()->SetMinHDDFreeSize(501);
    EXPECT_TRUE(Kernel->IsPoorDiskSpace());
    EXPECT_EQ(FreeAsked.last(), Kernel->Dirs().Work);
    // Free space equal to the minimum is still enough; only less than the minimum counts as poor.
    Kernel->KD()->SetMinHDDFreeSize(500);
    EXPECT_FALSE(Kernel->IsPoorDiskSpace());
}

TEST_F(QeKernelOrderTest, MovieItemsDatePrintAndBitmaps)
{
    EXPECT_THROW(Kernel->MovieItemExists(nullptr), EVMException);
    TcmGoods* print = AddGoods(*Goods, u"PRA-001"_s, T::gstPrint);
    TcaItem* photo = Catalog.Add(u"a"_s);
    TcaItem* movie = Catalog.Add(u"b"_s, u".mp4"_s);
    // A broken movie does not count as a movie, so the catalog seems to have none until the flag
    // is taken back.
    movie->SetBroken(true);
    EXPECT_FALSE(Kernel->MovieItemExists(&Catalog));
    movie->SetBroken(false);
    EXPECT_TRUE(Kernel->MovieItemExists(&Catalog));

    Kernel->CurrentItems() = {photo};
    // The date flag is stored under the current goods' code, so without a current goods there is
    // no key to look up and the answer is false.
    EXPECT_FALSE(Kernel->DateEnabledItemExists()) << "no current goods";
    Kernel->SetCurrentGoods(print);
    EXPECT_FALSE(Kernel->DateEnabledItemExists());
    photo->Props().SetBoolean(u"PRA-001.DatePrint"_s, true);
    EXPECT_TRUE(Kernel->DateEnabledItemExists());

    // Both bitmaps are requested first so that there is something to drop. The item passed to
    // ClearItemBitmapCaches keeps its bitmap and the others lose theirs.
    photo->Bitmap();
    movie->Bitmap();
    Kernel->ClearItemBitmapCaches(photo);
    EXPECT_TRUE(photo->HasBitmap());
    EXPECT_FALSE(movie->HasBitmap());
}

TEST_F(QeKernelOrderTest, UIIndexOutsideTheVariantsBecomesZero)
{
    for (const char* name : {"a", "b"}) Root.Write(u"app/UI/%1/ui.json"_s.arg(QLatin1String(name)), R"({"menu": {}})");
    // Run again because SetUp ran it before these folders existed, and the variants are collected
    // in this step.
    Kernel->InitializeMustClass();
    ASSERT_EQ(Kernel->UIs().size(), 2);
    Kernel->SetUIIndex(1);
    EXPECT_EQ(Kernel->UIIndex(), 1);
    Kernel->SetUIIndex(2);
    EXPECT_EQ(Kernel->UIIndex(), 0);
    // Moved back to 1 first, so that the 0 below comes from the rejected -1 and not from the
    // earlier reset.
    Kernel->SetUIIndex(1);
    Kernel->SetUIIndex(-1);
    EXPECT_EQ(Kernel->UIIndex(), 0);
}

}  // namespace
