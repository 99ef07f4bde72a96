/*
 * Checks what a TcmGoods works out from its own fields: category code, print and reference sizes,
 * optional goods lookups, the data it requests at start, and its status. Most tests build a goods
 * without a list and set its fields directly, which leaves out the ini reader. The two that need
 * ini defaults or a position in a list use the fixture instead.
 */
#include "VMGoodsTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(VMGoodsModel, CategoryCode)
{
    struct TCase
    {
        const char16_t* Type;
        const char16_t* Id;
        const char16_t* Category;
    };
    // The type is raised to upper case and the first letter of the id follows the dash. For PRA an
    // i in either case becomes B, so i01 gives PRA-B, while DIA keeps its i. An empty id gives no
    // category.
    const TCase cases[] = {
        {u"pra", u"i01", u"PRA-B"}, {u"PRA", u"I01", u"PRA-B"}, {u"PRA", u"B01", u"PRA-B"},
        {u"PRA", u"", u""},         {u"DIA", u"i01", u"DIA-i"}, {u"PRA", u"a01", u"PRA-a"},
    };
    for (const TCase& c : cases) {
        TcmGoods g(nullptr);
        g.GoodsType = QString::fromUtf16(c.Type);
        g.GoodsId = QString::fromUtf16(c.Id);
        EXPECT_EQ(g.GoodsCategoryCode(), QString::fromUtf16(c.Category)) << g.GoodsCode().toStdString();
    }
}

TEST(VMGoodsModel, ReferenceSizeOfAnOrdinaryPortraitPrint)
{
    VMGoodsFixture f;
    TcmGoods* g = f.AddGoods(u"a"_s, VMIniText::PrintGoods(u"PRA-B01"_s)
                                         .Set(u"Print"_s, u"AspectX"_s, u"89"_s)
                                         .Set(u"Print"_s, u"AspectY"_s, u"127"_s));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->ReferenceWidth(), 89);
    EXPECT_EQ(g->ReferenceHeight(), 127);
    // The print size lies on its long side: 127 at 12 pixels each is 1524 and 89 is 1068. The
    // reference size above keeps the ini's portrait order.
    EXPECT_EQ(g->PrintWidth(), 1524);
    EXPECT_EQ(g->PrintHeight(), 1068);
    // The density passed in replaces the goods' own: 127 * 10.
    EXPECT_EQ(g->PrintWidthSpecifyDPM(10), 1270);
    EXPECT_EQ(g->MMtoPixel(3), 36);
    EXPECT_FALSE(g->IsReqOverlay());
}

TEST(VMGoodsModel, VerticalCustomSheetSwapsOnlyWithDesign)
{
    for (const bool withDesign : {true, false}) {
        TcmGoods g(nullptr);
        g.GoodsSystemType = TcmGoodsSystemType::gstPrint;
        g.PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
        g.PrintSetting.DPM = 12;
        g.PrintSetting.BaseAspectX = 127;
        g.PrintSetting.BaseAspectY = 89;
        g.PrintSetting.BaseWidth = 1524;
        g.PrintSetting.BaseHeight = 1068;
        g.CustomPrintSetting.BaseImageWidth = 1200;
        g.CustomPrintSetting.BaseImageHeight = 600;
        g.CustomPrintSetting.SheetDir = TcmGoodsSheetDir::tdVertical;
        // The sheet is vertical in both rounds, so this flag alone decides the swap.
        g.CustomPrintSetting.EditWithDesign = withDesign;
        SCOPED_TRACE(withDesign);
        EXPECT_EQ(g.PrintWidth(), withDesign ? 1068 : 1524);
        EXPECT_EQ(g.PrintHeight(), withDesign ? 1524 : 1068);
        EXPECT_EQ(g.PrintAspectX(), withDesign ? 89 : 127);
        EXPECT_EQ(g.CustomPrintImageWidth(), withDesign ? 600 : 1200);
        // The custom image width divided by DPM: 600 / 12 = 50 when swapped, 1200 / 12 = 100 when
        // not.
        EXPECT_EQ(g.ReferenceWidth(), withDesign ? 50 : 100);
        EXPECT_TRUE(g.IsReqOverlay());
        // A DPM of 0 cannot divide, so both reference sizes must come back as 0.
        g.PrintSetting.DPM = 0;
        EXPECT_EQ(g.ReferenceWidth(), 0);
        EXPECT_EQ(g.ReferenceHeight(), 0);
    }
}

TEST(VMGoodsModel, OptionalGoodsLookupsAndRequestData)
{
    TcmGoods disc(nullptr), print(nullptr), other(nullptr);
    disc.GoodsSystemType = TcmGoodsSystemType::gstDisc;
    // The three lists run in parallel: the burn folder and the per-disc flag at an index belong to
    // the goods at that index.
    disc.OptionalGoodsList = {&print};
    disc.OptionalGoodsBurnDirs = {u"photos"_s};
    disc.OptionalGoodsPerDiscs = {true};
    EXPECT_EQ(disc.OptionalGoodsBurnDir(&print), u"photos"_s);
    EXPECT_TRUE(disc.OptionalGoodsPerDisc(&print));
    EXPECT_EQ(disc.OptionalGoodsBurnDir(&other), QString());
    EXPECT_FALSE(disc.OptionalGoodsPerDisc(&other));
    EXPECT_EQ(disc.GetRequestDataInStart(), TcmGoodsRequestData::grdNone);

    VMTestDir dir;
    disc.MakeVideoSetting.BGMs = {dir.Write(u"a.mp3"_s, "x")};
    EXPECT_EQ(disc.GetRequestDataInStart(), TcmGoodsRequestData::grdAll);
    // One track missing on disk is enough to turn the request from grdAll to grdNone.
    disc.MakeVideoSetting.BGMs.append(dir.File(u"missing.mp3"_s));
    EXPECT_EQ(disc.GetRequestDataInStart(), TcmGoodsRequestData::grdNone);

    print.GoodsSystemType = TcmGoodsSystemType::gstPrint;
    EXPECT_EQ(print.GetRequestDataInStart(), TcmGoodsRequestData::grdNone);
    // A print goods asks for data when it is edited with a design, unless OnlyOneDesign is set as
    // well.
    print.CustomPrintSetting.EditWithDesign = true;
    EXPECT_EQ(print.GetRequestDataInStart(), TcmGoodsRequestData::grdAll);
    print.CustomPrintSetting.OnlyOneDesign = true;
    EXPECT_EQ(print.GetRequestDataInStart(), TcmGoodsRequestData::grdNone);
}

TEST(VMGoodsModel, StatusSortIndexAndExportText)
{
    VMGoodsFixture f;
    f.AddGoods(u"a"_s, VMIniText::PrintGoods(u"PRA-B01"_s));
    TcmGoods* g = f.AddGoods(u"b"_s, VMIniText::PrintGoods(u"PRA-B02"_s));
    ASSERT_NE(g, nullptr);
    // The index counts from 0 in the order of adding, so the second goods has 1.
    EXPECT_EQ(g->SortIndex(), 1);
    g->SetSortIndex(7);
    EXPECT_EQ(g->SortIndex(), 7);
    g->Status().Selected = true;
    g->Status().OrderNum = 3;
    g->Props.SetBoolean(u"incart"_s, true);
    // False resets the status but keeps Props; true empties Props too.
    g->ClearStatus(false);
    EXPECT_FALSE(g->Status().Selected);
    EXPECT_EQ(g->Props.Count(), 1);
    g->ClearStatus(true);
    EXPECT_EQ(g->Props.Count(), 0);
    // The fields are joined in order with dashes, flags as 1 or 0.
    g->ExportImagesSetting = {1000, 28, true, false};
    EXPECT_EQ(g->GetExportImagesSettingStr(), u"1000-28-1-0"_s);
}

}  // namespace
