/*
 * Checks how TcmGoodsList turns the selections on a file list into order counts, prices and
 * totals. Selections are properties of each file under keys that begin with the goods code;
 * ReCalcStatus adds them up into the Status of one goods, and prices and totals are computed from
 * there. Goods depend on each other: a print put on every disc is counted by the split of its
 * holder, so the holder has to be recalculated first. The last tests run a second thread against
 * the list to check its locking.
 */
#include "VMGoodsOrderTestSupport.h"

#include <QMutexLocker>
#include <QThread>

#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A print P, a movie print M bundled with the DVD D, a custom print C that D puts on every disc.
struct VMStatusFixture : VMGoodsFixture
{
    TcmGoods* P;
    TcmGoods* M;
    TcmGoods* D;
    TcmGoods* C;
    // Puts five files on a disc. The fixture keeps its own reference, so a test can hook into the
    // splitter or take it away from the list.
    std::shared_ptr<VMChunkDiscSplitter> Splitter = std::make_shared<VMChunkDiscSplitter>(5);

    VMStatusFixture()
    {
        Builder.WriteGoodsIni(u"1"_s, VMIniText::PrintGoods(u"PRA-P01"_s)
                                          .Set(u"DefaultPrice"_s, u"Price1"_s, u"30"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit1"_s, u"9999"_s));
        Builder.WriteGoodsIni(u"2"_s, VMIniText::PrintGoods(u"PRA-C01"_s));
        Builder.WriteGoodsIni(u"3"_s, VMIniText::DiscGoods(u"DIA-001"_s)
                                          .Set(u"Optional"_s, u"Goods0"_s, u"PRA-C01"_s)
                                          .Set(u"Optional"_s, u"BurnDir0"_s, u"prints"_s));
        Builder.WriteGoodsIni(u"4"_s, VMIniText::PrintGoods(u"PRB-001"_s).Set(u"Bundle"_s, u"Goods0"_s, u"DIA-001"_s));
        EXPECT_TRUE(List.LoadFromDir(Builder.Root(), QString()));
        // Fills PriceSetting from the DefaultPrice sections. Without this call the price checks
        // would have no prices to work with.
        List.InitPriceSetting(nullptr, false, QString());
        P = List.FindGoods(u"PRA-P01"_s);
        M = List.FindGoods(u"PRB-001"_s);
        D = List.FindGoods(u"DIA-001"_s);
        C = List.FindGoods(u"PRA-C01"_s);
        // Turned into a custom print by hand, which spares the folder a customprint.ini. Four
        // photos fill one sheet in all sheet counts below.
        C->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
        C->CustomPrintSetting.ImageNum = 4;
        List.SetDiscSplitter(Splitter);
    }
};

TEST(VMGoodsStatus, CountsByNumberOrByItem)
{
    VMStatusFixture f;
    const QString p = f.P->GoodsCode();
    TVMFilesEx files;
    VMAddItem(files, u"a"_s, p, true, 2);
    VMAddItem(files, u"b"_s, p, true, 0);
    VMAddItem(files, u"c"_s, p, true, 5);
    VMAddItem(files, u"d"_s, p, false, 7);
    f.P->AppointTheNumber = true;
    f.List.ReCalcStatus(f.P, &files);
    EXPECT_TRUE(f.P->Status().Selected);
    EXPECT_EQ(f.P->Status().SelectedNum, 3);
    // 2 + 0 + 5. The file with number 0 is selected and so counts in SelectedNum, but adds nothing
    // to the order; the 7 belongs to a file that is not selected.
    EXPECT_EQ(f.P->Status().OrderNum, 7);
    EXPECT_EQ(f.P->GetPrice(), 30 + 7 * 30);
    f.P->AppointTheNumber = false;
    f.List.ReCalcStatus(f.P, &files);
    // Without appointed numbers each selected file counts once, whatever number it carries.
    EXPECT_EQ(f.P->Status().OrderNum, 3);

    // A movie print counts every selected video once.
    const QString m = f.M->GoodsCode();
    TVMFilesEx videos;
    VMAddItem(videos, u"v1"_s, m, true, 3);
    VMAddItem(videos, u"v2"_s, m, true, 3);
    f.M->AppointTheNumber = true;
    f.List.ReCalcStatus(f.M, &videos);
    EXPECT_EQ(f.M->Status().OrderNum, 2);

    // No selection at all leaves every status at zero.
    TVMFilesEx nothing;
    VMAddItem(nothing, u"x"_s, QString());
    f.List.ReCalcStatusAll(&nothing);
    for (int i = 0; i < f.List.Count(); ++i) {
        EXPECT_FALSE(f.List.Items(i)->Status().Selected);
        EXPECT_EQ(f.List.Items(i)->Status().OrderNum, 0);
    }
    EXPECT_EQ(f.List.GetSelectedGoodsNum(), 0);
}

TEST(VMGoodsStatus, CountsAndMoneyNeverWrap)
{
    // Counts taken from an order file or a camera card as they stand.
    VMStatusFixture f;
    const QString p = f.P->GoodsCode();
    TVMFilesEx files;
    VMAddItem(files, u"a"_s, p, true, 2147483647);
    VMAddItem(files, u"b"_s, p, true, 1000);
    f.P->AppointTheNumber = true;
    f.List.ReCalcStatus(f.P, &files);
    // 2147484647, more than a 32-bit counter holds; the LL suffix keeps the sum itself from
    // overflowing here.
    const qint64 count = 2147483647LL + 1000;
    EXPECT_EQ(f.P->Status().OrderNum, count);
    EXPECT_EQ(f.P->GetPiecePrice(), 30);
    const qint64 price = qint64(f.P->PriceSetting.BasePrice) + 30 * count;
    EXPECT_EQ(f.P->GetPrice(), price);
    // A total that had wrapped could turn negative.
    EXPECT_GT(f.List.GetTotalPrice(), 0);
    EXPECT_EQ(f.List.GetTotalPrice(), price);
    EXPECT_EQ(f.List.GetTotalPrice(TcmGoodsSystemType::gstPrint), price);
    EXPECT_EQ(f.List.GetTotalOrderNum(), count);

    // Past the 64-bit range the money of a goods and the total stay at its end.
    for (TcmGoods* goods : {f.P, f.M}) {
        goods->PriceSetting.Price1 = 2147483647;
        goods->PriceSetting.Limit1 = 9999;
        goods->Status().Selected = true;
        // Times the price of 2147483647 this is about 2.3e19, well above the 64-bit maximum of
        // about 9.2e18.
        goods->Status().OrderNum = 5 * 2147483647LL;
    }
    EXPECT_EQ(f.P->GetPrice(), std::numeric_limits<qint64>::max());
    // P and M both got these numbers, so adding two prices has to stop at the maximum just as the
    // multiplication does.
    EXPECT_EQ(f.List.GetTotalPrice(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(f.List.GetTotalPrice(TcmGoodsSystemType::gstPrint), std::numeric_limits<qint64>::max());
}

TEST(VMGoodsStatus, CustomPrintSheets)
{
    VMStatusFixture f;
    const QString c = f.C->GoodsCode();
    // Builds one file list from the group sizes, gives every file a name of its own and the number
    // of its group, and returns the sheets counted for it.
    const auto sheets = [&](QList<int> AGroups, bool ADivide) {
        TVMFilesEx files;
        int n = 0;
        for (int group = 0; group < AGroups.size(); ++group)
            for (int i = 0; i < AGroups[group]; ++i) VMAddItem(files, u"p%1"_s.arg(n++), c, true, -1, group);
        f.C->CustomPrintSetting.DivideAtGroup = ADivide;
        f.List.ReCalcStatus(f.C, &files);
        return f.C->Status().OrderNum;
    };
    // Sheets are rounded up at four photos each. With DivideAtGroup every group starts a new
    // sheet: groups of 1, 2 and 5 need 1 + 1 + 2 = 4, where undivided they would fit on 2.
    const struct
    {
        QList<int> Groups;
        bool Divide;
        qint32 Sheets;
    } cases[] = {
        {{8}, false, 2},    {{9}, false, 3},      {{4, 4}, true, 2}, {{4, 1}, true, 2},
        {{1, 1}, true, 2},  {{1, 1}, false, 1},   {{1, 2, 5}, true, 4}, {{9}, true, 3},
    };
    for (const auto& t : cases)
        EXPECT_EQ(sheets(t.Groups, t.Divide), t.Sheets) << t.Groups.size() << " groups, divide " << t.Divide;
}

TEST(VMGoodsStatus, PerDiscCustomPrintIsCountedDiscByDisc)
{
    VMStatusFixture f;
    const QString c = f.C->GoodsCode();
    const QString d = f.D->GoodsCode();
    TVMFilesEx files;
    for (int i = 0; i < 7; ++i) {
        TVMFileEx* file = VMAddItem(files, u"p%1"_s.arg(i), c, true);
        file->Props().SetBoolean(d + u".Selected"_s, true);
    }
    // The holder counts once it is selected: discs of 5 and 2 photos give 2 + 1 sheets.
    f.List.ReCalcStatus(f.C, &files);
    // D has not been recalculated and does not count as selected yet, so the seven photos are one
    // list: 7 / 4 rounds up to 2.
    EXPECT_EQ(f.C->Status().OrderNum, 2);
    f.List.ReCalcStatus(f.D, &files);
    f.List.ReCalcStatus(f.C, &files);
    EXPECT_EQ(f.D->Status().OrderNum, 2);
    EXPECT_EQ(f.C->Status().OrderNum, 3);
    // Without a split, one list of 7 photos.
    f.List.SetDiscSplitter(nullptr);
    f.List.ReCalcStatus(f.D, &files);
    f.List.ReCalcStatus(f.C, &files);
    // With no splitter the disc goods falls back to counting files.
    EXPECT_EQ(f.D->Status().OrderNum, 7);
    EXPECT_EQ(f.C->Status().OrderNum, 2);
}

TEST(VMGoodsStatus, DiscGoodsCountDiscs)
{
    VMStatusFixture f;
    const QString d = f.D->GoodsCode();
    TVMFilesEx files;
    for (int i = 0; i < 7; ++i) VMAddItem(files, u"f%1"_s.arg(i), d, true);
    files.Items(0)->Props().SetBoolean(d + u".ExportImages"_s, true);
    f.D->ExportImagesSetting.MaxNum = 3;
    QStringList split;
    // Keeps the names of the files handed to the splitter, as the count alone does not show them.
    f.Splitter->OnSplit = [&split](const TcmGoods&, const TVMFilesEx& AFiles) { split = VMNames(&AFiles); };
    f.List.ReCalcStatus(f.D, &files);
    // 7 files and 3 frame images reserved for the first: two discs of five.
    EXPECT_EQ(f.D->Status().OrderNum, 2);
    // Seven files alone would also fill two discs, so only the length of this list proves that the
    // three images were reserved.
    ASSERT_EQ(split.size(), 10);
    EXPECT_EQ(f.Splitter->PerDisc, 5);

    for (const TcmGoodsDiscType type : {TcmGoodsDiscType::dtNone, TcmGoodsDiscType::dtInteractive}) {
        // These types are not split over discs, so every file counts. The reader refuses dtNone,
        // hence the direct assignment.
        f.D->DiscSetting.DiscType = type;
        f.List.ReCalcStatus(f.D, &files);
        EXPECT_EQ(f.D->Status().OrderNum, 7);
    }
}

TEST(VMGoodsStatus, TotalsCountAMoviePrintForItsBundledDisc)
{
    VMStatusFixture f;
    // The values are Selected, SelectedNum and OrderNum. C has an order count of 4 but is not
    // selected, so that 4 must not show up in any total.
    f.M->Status() = {true, 2, 2};
    f.D->Status() = {true, 5, 1};
    f.P->Status() = {true, 3, 3};
    f.C->Status() = {false, 0, 4};
    // M's two copies need two discs of the bundled D, on top of the one ordered directly. The
    // overall total below leaves the bundled discs out.
    EXPECT_EQ(f.List.GetTotalOrderNum(TcmGoodsSystemType::gstDisc), 1 + 2);
    EXPECT_EQ(f.List.GetTotalOrderNum(TcmGoodsSystemType::gstDiscCopy), 2);
    EXPECT_EQ(f.List.GetTotalOrderNum(TcmGoodsSystemType::gstMoviePrint), 2);
    EXPECT_EQ(f.List.GetTotalOrderNum(TcmGoodsSystemType::gstPrint), 3);
    EXPECT_EQ(f.List.GetTotalOrderNum(), 2 + 1 + 3);
    EXPECT_EQ(f.List.GetTotalPrice(TcmGoodsSystemType::gstPrint), f.P->GetPrice());
    EXPECT_EQ(f.List.GetTotalPrice(), f.P->GetPrice() + f.M->GetPrice() + f.D->GetPrice());
    EXPECT_EQ(f.List.GetSelectedGoodsNum(), 3);
    // With true only a selected holder is found, with false any holder.
    EXPECT_EQ(f.List.FindOptionalHolder(f.C, true), f.D);
    f.D->Status().Selected = false;
    EXPECT_EQ(f.List.FindOptionalHolder(f.C, true), nullptr);
    EXPECT_EQ(f.List.FindOptionalHolder(f.C, false), f.D);

    f.P->Props.SetInteger(u"SortDir"_s, 1);
    f.List.ClearAllGoodsStatus();
    EXPECT_EQ(f.List.GetTotalOrderNum(), 0);
    // Clearing the statuses also empties the goods' property bag, such as the sort direction set
    // above.
    EXPECT_EQ(f.P->Props.Count(), 0);
}

TEST(VMGoodsStatus, RecalculationWaitsForTheStatusLock)
{
    VMStatusFixture f;
    TVMFilesEx files;
    VMAddItem(files, u"a"_s, f.P->GoodsCode(), true);
    std::unique_ptr<QThread> worker(QThread::create([&] { f.List.ReCalcStatusAll(&files); }));
    {
        QMutexLocker lock(&f.List.StatusLock());
        worker->start();
        // The worker cannot touch the statuses while the lock is held.
        EXPECT_FALSE(worker->wait(100));
        EXPECT_FALSE(f.P->Status().Selected);
    }
    // The lock was released at the end of the block. The thread must have ended before its QThread
    // is destroyed.
    EXPECT_TRUE(worker->wait(30000));
    EXPECT_TRUE(f.P->Status().Selected);
}

// A shared order's import rebuilds the categories (price and sort settings) while a worker
// walks them and recomputes statuses: every rebuild and walk takes the list's lock.
TEST(VMGoodsStatus, CategoryRebuildsAndWalksDoNotRace)
{
    VMStatusFixture f;
    TVMProperties share;
    for (const TcmGoods* goods : {f.P, f.M, f.D, f.C}) {
        share.SetBoolean(u"Share."_s + goods->GoodsCode() + u".Enabled"_s, true);
        share.SetInteger(u"Share."_s + goods->GoodsCode() + u".SortIndex"_s, goods == f.P ? 3 : 1);
    }
    TVMFilesEx files;
    VMAddItem(files, u"a"_s, f.P->GoodsCode(), true, 2);
    // Written by the importer and read by the loop at the same time, hence atomic.
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> importer(QThread::create([&] {
        for (int i = 0; i < 2000; ++i) {
            f.List.InitPriceSetting(&share, true, u"Share."_s);
            // Alternates between indexes and none, so the order in the category really changes
            // with each round.
            f.List.SetSortIndex(i % 2 ? &share : nullptr, u"Share."_s);
        }
        done = true;
    }));
    importer->start();
    int walks = 0;
    // Walks at least once even if the importer is done before the loop starts.
    while (!done || walks == 0) {
        // Returns a vector of its own, so the loop does not step through categories that are being
        // rebuilt. A half-built state would show as fewer than four goods.
        const std::vector<TcmGoods*> goods = f.List.GoodsByCategory();
        ASSERT_EQ(goods.size(), 4u);
        for (TcmGoods* each : goods) {
            ASSERT_GE(f.List.IndexOf(each), 0);
            f.List.ReCalcStatus(each, &files);
        }
        const nlohmann::ordered_json json = f.List.toJson();
        ASSERT_TRUE(json.contains("list"));
        ++walks;
    }
    EXPECT_TRUE(importer->wait(60000));
    // One file is selected; its number 2 does not count because P has no appointed numbers.
    EXPECT_EQ(f.P->Status().OrderNum, 1);
}

}  // namespace
