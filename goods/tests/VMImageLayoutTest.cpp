// Print rectangles, first layouts, fits and the printed date over goods built in code and
// real catalog items.
#include "VMGoods.h"
#include "VMImage.h"

#include "VERarDateTime.h"
#include "VMCatalog.h"
#include "VMTestDir.h"

#include <QDateTime>

#include <string>
#include <utility>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Rectangles compared and printed by the assertions (found by argument lookup).
static bool operator==(const TRect& A, const TRect& B)
{
    // The fields are compared exactly, in the order the expected values below are written: left,
    // top, right, bottom.
    return A.Left == B.Left && A.Top == B.Top && A.Right == B.Right && A.Bottom == B.Bottom;
}

// GoogleTest calls this when a comparison fails; without it the report would show the rectangle as
// raw bytes.
static void PrintTo(const TRect& R, std::ostream* AOut)
{
    *AOut << "(" << R.Left << ", " << R.Top << ", " << R.Right << ", " << R.Bottom << ")";
}

namespace {

// Builds the two inputs of a first layout: a goods with chosen print sizes and a catalog item with
// a chosen picture size. Tests create their own fixture, so codes and stored properties do not
// carry over from one to another.
struct VMLayoutFixture
{
    VMTestDir Dir;
    TcmGoodsList List;
    TVMCatalog Catalog;

    // Sizes left out stay 0. The id comes from the list's count after appending, so the first
    // goods is B1 and the next B2; different codes keep their property keys apart on a shared
    // photo.
    TcmGoods* Goods(TcmGoodsPrintMode AMode, qint32 AAspectX = 0, qint32 AAspectY = 0, qint32 AWidth = 0,
                    qint32 AHeight = 0)
    {
        TcmGoods* goods = List.Append();
        goods->GoodsType = u"PRA"_s;
        goods->GoodsId = u"B"_s + QString::number(List.Count());
        goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
        goods->Enabled = true;
        goods->PrintSetting.Mode = AMode;
        goods->PrintSetting.BaseAspectX = AAspectX;
        goods->PrintSetting.BaseAspectY = AAspectY;
        goods->PrintSetting.BaseWidth = AWidth;
        goods->PrintSetting.BaseHeight = AHeight;
        return goods;
    }

    // A custom print of a AWidth x AHeight image.
    TcmGoods* Custom(qint32 AWidth, qint32 AHeight)
    {
        // The aspect and base sizes are left at 0, so the print size can come only from the custom
        // image size. The back and frame colours differ, so a test can tell which of them a layout
        // took.
        TcmGoods* goods = Goods(TcmGoodsPrintMode::pmCustom);
        goods->CustomPrintSetting.BaseImageWidth = AWidth;
        goods->CustomPrintSetting.BaseImageHeight = AHeight;
        goods->CustomPrintSetting.BackColor = 0x00112233;
        goods->PrintSetting.FrameColor = 0x00445566;
        return goods;
    }

    TcaItem* Photo(int AWidth, int AHeight, const QString& AName = u"p.jpg"_s)
    {
        TcaItem* item = Catalog.Items().Add(Dir.Write(AName, "x"), nullptr);
        EXPECT_NE(item, nullptr);
        if (!item) return nullptr;
        // The file is one byte and has no picture size to read, so the size is set by hand.
        // Layouts work from these two numbers.
        item->SetImageWidth(AWidth);
        item->SetImageHeight(AHeight);
        return item;
    }
};

TRect PrintRect(const TcmGoods* AGoods, bool ARotate, TRect* ADesign = nullptr)
{
    // Starts from -1 so that an expected rectangle of zeros proves the function wrote it.
    TRect print{-1, -1, -1, -1};
    TRect design{-1, -1, -1, -1};
    GetGoodsPrintRects(AGoods, ARotate, print, design);
    if (ADesign) *ADesign = design;
    return print;
}

TEST(VMImageLayout, PrintRects)
{
    VMLayoutFixture f;
    TRect design{};
    EXPECT_EQ(PrintRect(f.Goods(TcmGoodsPrintMode::pmNone, 89, 127, 1051, 1500), false, &design), (TRect{0, 0, 0, 0}));
    EXPECT_EQ(design, (TRect{0, 0, 0, 0}));

    TcmGoods* normal = f.Goods(TcmGoodsPrintMode::pmNormal, 89, 127, 1051, 1500);
    // The width is the scale base and the height follows from the aspect: 127 x 1051 / 89 =
    // 1499.7, cut to 1499. The stored base height of 1500 is not what comes out.
    EXPECT_EQ(PrintRect(normal, false, &design), (TRect{0, 0, 1051, 1499}));
    EXPECT_EQ(design, (TRect{0, 0, 1051, 1499}));
    // Rotated: aspect swapped, the print height is the scale base (89 x 1500 / 127 = 1051.2).
    EXPECT_EQ(PrintRect(normal, true), (TRect{0, 0, 1500, 1051}));

    // A custom print without a design: its image size, unscaled.
    TcmGoods* custom = f.Custom(1000, 700);
    EXPECT_EQ(PrintRect(custom, false), (TRect{0, 0, 1000, 700}));
    EXPECT_EQ(PrintRect(custom, true), (TRect{0, 0, 700, 1000}));

    // With a design: the slot of the customer's picture at the design offset.
    custom->CustomPrintSetting.EditWithDesign = true;
    custom->CustomPrintSetting.DefaultImageIndex = 0;
    custom->CustomPrintSetting.DefaultImageX = 30;
    custom->CustomPrintSetting.DefaultImageY = 40;
    EXPECT_EQ(PrintRect(custom, false, &design), (TRect{0, 0, 1000, 700}));
    // The goods has no image slots yet, so the area takes the whole image size from the offset: 30
    // + 1000 and 40 + 700.
    EXPECT_EQ(design, (TRect{30, 40, 1030, 740}));
    custom->CustomPrintSetting.AltMode = true;
    custom->PrintSetting.BaseAspectX = 10;
    custom->PrintSetting.BaseAspectY = 7;
    custom->PrintSetting.BaseWidth = 2000;
    custom->CustomPrintSetting.CustomImages.push_back(TcmGoodsCustomImageInfo{0, 0, 400, 300, 0, {}, {0, 0, 0, 0}});
    // AltMode goes back to the scaled size: 2000 wide at 10:7 gives 1400. The design area now has
    // the slot's 400 x 300, but still starts at the default offset 30, 40 and not at the slot's
    // own 0, 0.
    EXPECT_EQ(PrintRect(custom, false, &design), (TRect{0, 0, 2000, 1400}));
    EXPECT_EQ(design, (TRect{30, 40, 430, 340}));

    // Odd starting values, to show that a refused call leaves both outputs untouched.
    qint32 x = -7;
    qint32 y = -7;
    custom->CustomPrintSetting.DefaultImageIndex = -1;
    EXPECT_FALSE(GetDesignOffset(custom, x, y));
    EXPECT_FALSE(GetDesignOffset(normal, x, y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(-7, -7));
    EXPECT_EQ(PrintRect(custom, false, &design), (TRect{0, 0, 2000, 1400}));
    // An index of -1 takes away the offset only: the area falls back to 0, 0 and keeps the size of
    // the goods' one slot.
    EXPECT_EQ(design, (TRect{0, 0, 400, 300}));
}

// A plain print is held landscape in pixels whichever way its aspect was written, so the
// print follows the photo's orientation alone; the reference size stays as written.
TEST(VMImageLayout, PlainPrintWrittenPortraitFollowsThePhoto)
{
    // Both spellings of the same paper, with the same pixel size: 127 x 12 = 1524 and 89 x 12 =
    // 1068. The print rectangles must not depend on the spelling.
    for (const auto& [ax, ay] : {std::pair{127, 89}, std::pair{89, 127}}) {
        SCOPED_TRACE(std::to_string(ax) + "x" + std::to_string(ay));
        VMLayoutFixture f;
        // As the goods reader sets them at 12 dots per millimetre.
        TcmGoods* goods = f.Goods(TcmGoodsPrintMode::pmNormal, ax, ay, 1524, 1068);
        EXPECT_EQ(PrintRect(goods, false), (TRect{0, 0, 1524, 1068}));
        EXPECT_EQ(PrintRect(goods, true), (TRect{0, 0, 1068, 1524}));
        EXPECT_EQ(goods->ReferenceWidth(), ax);
        EXPECT_EQ(goods->ReferenceHeight(), ay);

        const TvmImageEditValues land = GetInitialEditValues(goods, f.Photo(4000, 3000, u"land.jpg"_s), false);
        EXPECT_FALSE(land.RotateCanvas);
        EXPECT_DOUBLE_EQ(land.Width, 1524);
        // The 4:3 photo fills the width, 1524 x 3 / 4 = 1143, and hangs over the height of 1068.
        // Half the difference, -37.5, is cut towards zero to -37.
        EXPECT_DOUBLE_EQ(land.Height, 1143);
        EXPECT_EQ(std::make_pair(land.X, land.Y), std::make_pair(0, -37));

        const TvmImageEditValues portrait = GetInitialEditValues(goods, f.Photo(3000, 4000, u"portrait.jpg"_s), false);
        // The canvas turns with the photo to 1068 x 1524, so the overhang of 75 moves from the
        // height to the width.
        EXPECT_TRUE(portrait.RotateCanvas);
        EXPECT_DOUBLE_EQ(portrait.Width, 1143);
        EXPECT_DOUBLE_EQ(portrait.Height, 1524);
        EXPECT_EQ(std::make_pair(portrait.X, portrait.Y), std::make_pair(-37, 0));
    }
}

TEST(VMImageLayout, FillAndFitOnTheDesignArea)
{
    VMLayoutFixture f;
    TcmGoods* goods = f.Custom(1500, 1000);
    TcaItem* photo = f.Photo(4000, 3000);
    // For a 4000 x 3000 photo on 1500 x 1000. Filling gives a height of 1125 and an offset of
    // (1000 - 1125) / 2 = -62.5, cut to -62. Fitting inside gives a width of 1333.3, cut to 1333,
    // and (1500 - 1333) / 2 = 83.5, cut to 83.
    const struct
    {
        bool Inside;
        double Width, Height;
        qint32 X, Y;
    } cases[] = {{false, 1500, 1125, 0, -62}, {true, 1333, 1000, 83, 0}};
    for (const auto& c : cases) {
        goods->CustomPrintSetting.PutAImageInTheFrame = c.Inside;
        const TvmImageEditValues v = GetInitialEditValues(goods, photo, false);
        EXPECT_DOUBLE_EQ(v.Width, c.Width) << c.Inside;
        EXPECT_DOUBLE_EQ(v.Height, c.Height) << c.Inside;
        EXPECT_EQ(std::make_pair(v.X, v.Y), std::make_pair(c.X, c.Y)) << c.Inside;
        // The first layout of a custom print is fitted but sets neither fit flag; only the
        // explicit fits below set them.
        EXPECT_FALSE(v.Edited || v.InnerFit || v.OuterFit);
        EXPECT_EQ(v.Color, 0x00112233);
        EXPECT_EQ(v.Frame.Color, 0x00445566);
        EXPECT_FALSE(v.RotateCanvas);

        // The editor's fits give the same from any size.
        TvmImageEditValues fit = v;
        // The fits get no item, so they take the proportions from the width and height already in
        // the values. 40 x 30 is the same 4:3 as the photo.
        fit.Width = 40;
        fit.Height = 30;
        if (c.Inside) ApplyInnerFit(goods, fit);
        else ApplyOuterFit(goods, fit);
        EXPECT_DOUBLE_EQ(fit.Width, c.Width);
        EXPECT_EQ(std::make_pair(fit.X, fit.Y), std::make_pair(c.X, c.Y));
        EXPECT_EQ(fit.InnerFit, c.Inside);
        EXPECT_EQ(fit.OuterFit, !c.Inside);
    }

    // A frame the goods allows keeps the fitted picture (sizes truncated) inside it.
    goods->PrintSetting.AllowFrame = true;
    TvmImageEditValues framed;
    framed.Width = 4000;
    framed.Height = 3000;
    // The order is top, bottom, left, right. That leaves 1400 x 800 inside the frame: the height
    // becomes 800 and the width 1066.7, cut to 1066, centred from the left edge of 50.
    framed.Frame = TvmImageFrameInfo{100, 100, 50, 50, 0, 255};
    ApplyInnerFit(goods, framed);
    EXPECT_DOUBLE_EQ(framed.Height, 800);
    EXPECT_EQ(std::make_pair(framed.X, framed.Y), std::make_pair(50 + (1400 - 1066) / 2, 100));
}

TEST(VMImageLayout, RotateCanvasAndForcedLandscape)
{
    VMLayoutFixture f;
    TcmGoods* normal = f.Goods(TcmGoodsPrintMode::pmNormal, 3, 2, 1500, 1000);
    TcaItem* portrait = f.Photo(3000, 4000);
    TvmImageEditValues v = GetInitialEditValues(normal, portrait, false);
    EXPECT_TRUE(v.RotateCanvas);
    // Rotated canvas 1000 x 1500, filled by 3000 x 4000.
    EXPECT_DOUBLE_EQ(v.Height, 1500);
    EXPECT_EQ(v.Color, 0xFFFFFF);
    // A value stored on the item for this goods wins over the orientation of the photo.
    portrait->Props().SetBoolean(normal->GoodsCode() + u".RotateCanvas"_s, false);
    EXPECT_FALSE(GetInitialEditValues(normal, portrait, false).RotateCanvas);

    // AltMode with ForceLandscape takes the portrait picture as landscape.
    TcmGoods* alt = f.Custom(1000, 700);
    alt->PrintSetting.BaseAspectX = 10;
    alt->PrintSetting.BaseAspectY = 7;
    alt->PrintSetting.BaseWidth = 1000;
    auto& cp = alt->CustomPrintSetting;
    cp.EditWithDesign = cp.AltMode = true;
    cp.DefaultImageIndex = 0;
    cp.DefaultImageX = 10;
    cp.DefaultImageY = 20;
    cp.CustomImages.push_back(TcmGoodsCustomImageInfo{10, 20, 400, 300, 0, {}, {0, 0, 0, 0}});
    v = GetInitialEditValues(alt, portrait, false);
    EXPECT_FALSE(v.RotateCanvas);
    // Without ForceLandscape the portrait picture fills the 400 wide slot with a height of 400 x 4
    // / 3 = 533.3, cut to 533.
    EXPECT_DOUBLE_EQ(v.Height, 533);
    // The picture is now taken as 4000 x 3000, which matches the 400 x 300 slot exactly. Nothing
    // hangs over, so the position is the plain slot offset 10, 20.
    cp.ForceLandscape = true;
    v = GetInitialEditValues(alt, portrait, false);
    EXPECT_DOUBLE_EQ(v.Width, 400);
    EXPECT_DOUBLE_EQ(v.Height, 300);
    EXPECT_EQ(std::make_pair(v.X, v.Y), std::make_pair(10, 20));
    // Without OnlyOneDesign nor IsExtend the design's slots stay out.
    EXPECT_TRUE(v.CustomImages.empty());
}

TEST(VMImageLayout, DesignSlotsOfOnlyOneDesign)
{
    VMLayoutFixture f;
    TcmGoods* goods = f.Custom(1000, 700);
    auto& cp = goods->CustomPrintSetting;
    cp.EditWithDesign = cp.OnlyOneDesign = true;
    // The first text has a sample value and no font, the second a font and no value. This shows
    // which parts of a slot are carried over and which are replaced.
    cp.CustomStrings.push_back(TcmGoodsCustomStringInfo{u"x"_s, 5, 6, 48, QString(), 0x0000FF, true, false, true,
                                                        0x00FF00, false});
    cp.CustomStrings.push_back(TcmGoodsCustomStringInfo{QString(), 7, 8, 20, u"Serif"_s, 0, false, true, false, 0,
                                                        true});
    cp.CustomImages.push_back(TcmGoodsCustomImageInfo{1, 2, 300, 200, 90, {}, {0, 0, 0, 0}});
    const TvmImageEditValues v = GetInitialEditValues(goods, f.Photo(100, 100), false);
    ASSERT_EQ(v.CustomStrings.size(), 2u);
    EXPECT_EQ(v.CustomStrings[0].Font, u"ＭＳ ゴシック"_s);
    // The slot's sample text "x" is not taken over: the layout gets the place and the style, and
    // the value starts empty.
    EXPECT_TRUE(v.CustomStrings[0].Value.isEmpty());
    EXPECT_EQ(v.CustomStrings[0].FrameSize, 3u);
    // A slot without an outline gets 0, not the 1 that a stored text of size 20 reads when its
    // outline key is absent.
    EXPECT_EQ(v.CustomStrings[1].FrameSize, 0u);
    EXPECT_EQ(v.CustomStrings[1].Font, u"Serif"_s);
    EXPECT_TRUE(v.CustomStrings[1].Vertical);
    ASSERT_EQ(v.CustomImages.size(), 1u);
    // The image slot arrives with its size and rotation but without an item. The 300 x 200 is not
    // swapped for the rotation of 90.
    EXPECT_TRUE(v.CustomImages[0].ItemID.isEmpty());
    EXPECT_DOUBLE_EQ(v.CustomImages[0].Width, 300);
    EXPECT_EQ(v.CustomImages[0].Rotate, 90);
}

TEST(VMImageLayout, ExtendGoodsTakeTheirFramePatternAndTheOuterFit)
{
    VMLayoutFixture f;
    TcmGoods* goods = f.Goods(TcmGoodsPrintMode::pmNormal, 3, 2, 1500, 1000);
    goods->PrintSetting.IsExtend = goods->PrintSetting.AllowFrame = true;
    // The pattern lists left and right (10) before top and bottom (20), while TvmImageFrameInfo
    // starts with top and bottom. Copying the four numbers across by position would turn the
    // frame.
    goods->FramePatterns.push_back(TcmGoodsFramePattern{u"a"_s, 10, 10, 20, 20, 0x00123456, 0x00654321, 128});
    goods->FramePatternIndex = 0;
    const TvmImageEditValues v = GetInitialEditValues(goods, f.Photo(4000, 3000), false);
    EXPECT_EQ(v.Color, 0x00123456);
    EXPECT_EQ(v.Frame.Color, 0x00654321);
    EXPECT_EQ(v.Frame.Alpha, 128);
    EXPECT_EQ(v.Frame.Left + v.Frame.Top, 30);
    // Unlike a custom print, an IsExtend goods has its first layout marked as an outer fit.
    EXPECT_TRUE(v.OuterFit);
    // The area inside the frame, 1480 x 960, filled.
    EXPECT_DOUBLE_EQ(v.Width, 1480);
    EXPECT_DOUBLE_EQ(v.Height, 1110);
    // The photo fills 1480 wide, so 1110 high. Centring in the 960 high area gives (960 - 1110) /
    // 2 = -75, counted from the top edge of the frame at 20.
    EXPECT_EQ(std::make_pair(v.X, v.Y), std::make_pair(10, 20 - 75));
}

TEST(VMImageLayout, DatePrint)
{
    VMLayoutFixture f;
    TcmGoods* goods = f.Goods(TcmGoodsPrintMode::pmNormal, 3, 2, 1500, 1000);
    goods->PrintSetting.DPM = 10;
    goods->PrintSetting.FrameSizeR = 5;
    // A reference to the list's own template: later changes to it reach the next AddDatePrintText
    // call through the goods, without being passed along.
    TieDrawTextInfo& tmpl = f.List.SelfDatePrintInfo;
    tmpl.Font = u"Arial"_s;
    tmpl.Size = 24;
    tmpl.X = 2;
    tmpl.Y = 3;
    const TDateTime date = VMQDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));

    TvmImageEditValues v;
    v.CustomStrings.push_back(TieDrawTextInfo{});
    v.CustomStrings[0].Value = u"keep"_s;
    AddDatePrintText(goods, v, date);
    // The second call has to replace the first date, not add another. The ordinary text before it
    // stays where it is.
    AddDatePrintText(goods, v, date);
    ASSERT_EQ(v.CustomStrings.size(), 2u);
    // A copy, because the following calls replace the date entry in the vector and a reference
    // would not keep the first position.
    const TieDrawTextInfo d = v.CustomStrings.back();
    EXPECT_EQ(v.CustomStrings[0].Value, u"keep"_s);
    EXPECT_EQ(d.TextType, TieDrawTextType::ttDate);
    EXPECT_EQ(d.Value, u"2024/03/05 14:07:09"_s);
    EXPECT_FALSE(d.Vertical);
    EXPECT_GT(d.X, 0);
    // 25 is the margin of 2 x 10 dots plus the FrameSizeR of 5; 30 in the line for Y is 3 x 10.
    // These are upper limits only, as the exact place depends on the measured text.
    EXPECT_LT(d.X, 1500 - 25);
    EXPECT_LT(d.Y, 1000 - 30);

    // Margins in millimetres move the text by the goods' dots per millimetre.
    tmpl.X = 3;
    tmpl.Y = 5;
    tmpl.Format = u"yyyy-mm-dd"_s;
    AddDatePrintText(goods, v, date);
    EXPECT_EQ(v.CustomStrings.back().Value, u"2024-03-05"_s);
    // Back to the default format, so the text is as wide as the first one and only the margins
    // move it: one more millimetre is 10 dots to the left, two more are 20 dots up.
    tmpl.Format.clear();
    AddDatePrintText(goods, v, date);
    EXPECT_EQ(v.CustomStrings.back().X, d.X - 10);
    EXPECT_EQ(v.CustomStrings.back().Y, d.Y - 20);

    // Texts are removed by their type, so the ordinary one survives.
    RemoveDatePrintTexts(v);
    ASSERT_EQ(v.CustomStrings.size(), 1u);
    EXPECT_EQ(v.CustomStrings[0].Value, u"keep"_s);

    // An IsExtend goods prints the item's date when asked to.
    goods->PrintSetting.IsExtend = true;
    TcaItem* photo = f.Photo(3000, 2000);
    photo->SetSwapDate(date);
    // Both are needed here: the goods is IsExtend and the item carries the .DatePrint key for this
    // goods' code. The date then comes from the item, not from a parameter.
    photo->Props().SetBoolean(goods->GoodsCode() + u".DatePrint"_s, true);
    const TvmImageEditValues initial = GetInitialEditValues(goods, photo, false);
    ASSERT_EQ(initial.CustomStrings.size(), 1u);
    EXPECT_EQ(initial.CustomStrings[0].Value, u"2024/03/05 14:07:09"_s);
}

TEST(VMImageLayout, NoLayoutForWhatCannotBePrinted)
{
    VMLayoutFixture f;
    TcmGoods* goods = f.Goods(TcmGoodsPrintMode::pmNormal, 3, 2, 1500, 1000);
    TcaItem* music = f.Catalog.Items().Add(f.Dir.Write(u"m.mp3"_s, "x"), nullptr);
    // A colour of 0 stands for a result that was not laid out; a first layout for a plain print
    // like this one has a white background instead.
    EXPECT_EQ(GetInitialEditValues(goods, music, false).Color, 0);
    EXPECT_EQ(GetInitialEditValues(nullptr, f.Photo(10, 10), false).Color, 0);
    // A stored layout is read; without ".Edited" the first one comes back.
    TcaItem* photo = f.Photo(4000, 3000, u"q.jpg"_s);
    // Nothing is stored for this photo, so the load answers with the computed layout, filled to
    // the full print width of 1500, and not with an empty one.
    EXPECT_DOUBLE_EQ(LoadEditValues(goods, photo, false).Width, 1500);
}

}  // namespace
