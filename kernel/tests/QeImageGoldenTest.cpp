// Rendered thumbnails against golden PNGs (kernel/tests/data/render/<case>.png), one case per
// goods and layout. A pixel counts as different when a channel is off by more than 24; up to
// 1% of the pixels may differ (text anti-aliasing). ORDAVINE_UPDATE_GOLDEN=1 rewrites them.

#include "QeImage.h"

#include "QecrImage.h"
#include "QeTestGoods.h"
#include "VMCatalog.h"
#include "VMClassIcons.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMImageDesign.h"
#include "VMMedia.h"
#include "VMTestDir.h"

#include <QDir>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The overrides keep settings, profile and operation start out of the test; LoadProfile reports
// success so that initialisation is not held up by a profile that was not read.
class TGoldenKernel final : public TqecrImage
{
public:
    using TqecrImage::TqecrImage;
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
    void DoForceEjectLatestLocation(QObject*) override {}
};

// A picture with parts that show where it was placed: four coloured quarters.
TIEBitmap Quarters(int AWidth, int AHeight)
{
    // The halves split at integer division, so an odd side gives its extra row or column to the
    // lower or right part. At 400 x 280 the split is at x 200 and y 140: red and blue above, green
    // and yellow below. A turn, mirror or shift therefore changes the colours found at a given
    // place.
    TIEBitmap bitmap(AWidth, AHeight);
    QImage& c = bitmap.Canvas();
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            c.setPixel(x, y, x < AWidth / 2 ? (y < AHeight / 2 ? qRgb(220, 40, 40) : qRgb(40, 160, 40))
                                            : (y < AHeight / 2 ? qRgb(40, 40, 220) : qRgb(230, 200, 40)));
    return bitmap;
}

struct TGoldenCase
{
    // Serves as both the PNG's base name and the test's suffix, so it must be unique and use only
    // letters, digits and underscores.
    const char* Name;
    TcmGoodsSystemType Type;
    int PictureW, PictureH;
    std::function<void(TcmGoods&, TcaItem&, const QString& ADir)> Setup;
};

void PlainPrint(TcmGoods& AGoods)
{
    // The pixel size keeps the 127:89 shape: 1500 * 89 / 127 is 1051.2, stored as 1051.
    TcmGoodsPrintSetting& p = AGoods.PrintSetting;
    p.Mode = TcmGoodsPrintMode::pmNormal;
    p.BaseAspectX = 127;
    p.BaseAspectY = 89;
    p.BaseWidth = 1500;
    p.BaseHeight = 1051;
    p.DPM = 12;
}

void WritePng(const QString& APath, int AWidth, int AHeight, QRgb AColor, bool AHole)
{
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    image.fill(AColor);
    // The hole is the middle half in each direction, fully transparent. For 296 x 200 it covers x
    // 74 to 221 and y 50 to 149.
    if (AHole)
        for (int y = AHeight / 4; y < AHeight * 3 / 4; ++y)
            for (int x = AWidth / 4; x < AWidth * 3 / 4; ++x) image.setPixel(x, y, qRgba(0, 0, 0, 0));
    image.save(APath, "PNG");
}

const TGoldenCase kCases[] = {
    {"normal", TcmGoodsSystemType::gstPrint, 4000, 2804, [](TcmGoods& g, TcaItem&, const QString&) { PlainPrint(g); }},
    {"frame", TcmGoodsSystemType::gstPrint, 4000, 3000,
     [](TcmGoods& g, TcaItem&, const QString&) {
         PlainPrint(g);
         g.PrintSetting.AllowFrame = true;
         // Frame sizes are in print pixels: at 12 dots per mm, 60 is 5 mm above and below, and 90
         // is 7.5 mm at the sides.
         g.PrintSetting.FrameSizeU = g.PrintSetting.FrameSizeB = 60;
         g.PrintSetting.FrameSizeL = g.PrintSetting.FrameSizeR = 90;
         g.PrintSetting.FrameColor = 0xFFFFFF;
         g.PrintSetting.FrameAlpha = 255;
     }},
    {"turned", TcmGoodsSystemType::gstPrint, 2804, 4000, [](TcmGoods& g, TcaItem&, const QString&) { PlainPrint(g); }},
    {"date", TcmGoodsSystemType::gstPrint, 4000, 2804,
     [](TcmGoods& g, TcaItem& i, const QString&) {
         PlainPrint(g);
         // Item properties are keyed by goods code, here "G-1.DatePrint", so the date is switched
         // on for this goods alone.
         i.Props().SetBoolean(g.GoodsCode() + u".DatePrint"_s, true);
         i.SetFileDate(45356.5);
     }},
    {"red_frame", TcmGoodsSystemType::gstPrint, 4000, 3000,
     [](TcmGoods& g, TcaItem&, const QString&) {
         // A 4:3 picture does not match the 127:89 print and leaves blank space, which is what
         // turns the reference frame red.
         PlainPrint(g);
         g.ShowReferenceFrame = true;
     }},
    {"green_frame", TcmGoodsSystemType::gstPrint, 4000, 2804,
     [](TcmGoods& g, TcaItem&, const QString&) {
         // At 4000 wide the print's shape asks for a height of 2803.1, so 2804 fits and there is
         // no blank space to warn of.
         PlainPrint(g);
         g.ShowReferenceFrame = true;
     }},
    {"custom_design", TcmGoodsSystemType::gstPrint, 3000, 2000,
     [](TcmGoods& g, TcaItem&, const QString& ADir) {
         TcmGoodsPrintSetting& p = g.PrintSetting;
         p.Mode = TcmGoodsPrintMode::pmCustom;
         p.BaseAspectX = 148;
         p.BaseAspectY = 100;
         p.BaseWidth = 1480;
         p.BaseHeight = 1000;
         p.DPM = 10;
         TcmGoodsCustomPrintSetting& c = g.CustomPrintSetting;
         c.EditWithDesign = true;
         // The slot is half the print in each direction and centred: 370 + 740 + 370 is 1480, and
         // 250 + 500 + 250 is 1000.
         c.BaseImageWidth = 740;
         c.BaseImageHeight = 500;
         c.DefaultImageIndex = 0;
         c.DefaultImageX = 370;
         c.DefaultImageY = 250;
         c.BackColor = 0xE0E0E0;
         c.ForeElement = ADir + u"/fore.png"_s;
         c.BackElement = ADir + u"/back.png"_s;
         // Scaled by 5 to the 1480 x 1000 print, the hole's corner at (74, 50) lands on (370,
         // 250), so the opening in the foreground lies exactly over the picture's slot.
         WritePng(c.ForeElement, 296, 200, qRgba(120, 60, 160, 255), true);
         WritePng(c.BackElement, 296, 200, qRgba(250, 240, 200, 255), false);
     }},
    {"disc", TcmGoodsSystemType::gstDisc, 3000, 2000, [](TcmGoods&, TcaItem&, const QString&) {}},
    {"share", TcmGoodsSystemType::gstShare, 2000, 3000, [](TcmGoods&, TcaItem&, const QString&) {}},
    {"disc_hybrid", TcmGoodsSystemType::gstDisc, 3000, 3000,
     [](TcmGoods& g, TcaItem&, const QString&) {
         g.MakeVideoSetting.MakeFromMovie = true;
         g.MakeVideoSetting.HybridVideo = true;
     }},
};

class QeImageGoldenTest : public ::testing::TestWithParam<TGoldenCase>
{
};

TEST_P(QeImageGoldenTest, MatchesTheGoldenPicture)
{
    const TGoldenCase& c = GetParam();
    VMTestDir root;
    QeTestGoods::TCatalog catalog;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::yellow);
    catalog.Icons().Add(u".jpg"_s, u"JPEG"_s, QIcon(pixmap), QIcon(pixmap), QIcon());
    TVMMedia media;
    TqeServiceFactory services;
    // Copied into the factory lambda by value. The factory has to be filled in before services is
    // moved into the kernel.
    const TcmGoodsSystemType type = c.Type;
    services.CreateGoodsList = [type] {
        auto list = std::make_unique<TcmGoodsList>();
        QeTestGoods::AddGoods(*list, u"G-1"_s, type);
        return list;
    };
    TGoldenKernel kernel(std::move(services));
    // The kernel gets plain pointers to the catalog and media, so both are declared before it and
    // outlive it.
    kernel.SetCatalog(&catalog);
    kernel.SetMedia(&media);
    kernel.InitializeEnvironment();
    kernel.InitializeMustClass();
    TcmGoods* goods = kernel.GoodsList()->FindGoods(u"G-1"_s);
    ASSERT_TRUE(goods);
    TcaItem* item = catalog.Add(u"golden"_s);
    item->SetImageWidth(c.PictureW);
    item->SetImageHeight(c.PictureH);
    // The longer side becomes 400 and the other is cut to a whole number: 4000 x 2804 gives 400 x
    // 280, 2804 x 4000 gives 280 x 400, and 3000 x 2000 gives 400 x 266. A square takes the first
    // branch and stays 400 x 400.
    int tw = 400, th = 400;
    if (c.PictureW >= c.PictureH) th = 400 * c.PictureH / c.PictureW;
    else tw = 400 * c.PictureW / c.PictureH;
    const TIEBitmap thumb = Quarters(tw, th);
    item->SetThumbnail(&thumb);
    item->SetIsLoadThumbnailDone(true);
    // The case's changes come after the common set-up, so they can override it, and before the
    // goods becomes current, so that selection sees the finished settings.
    c.Setup(*goods, *item, root.Path());
    kernel.SetCurrentGoods(goods);

    bool alpha = false;
    const auto bitmap = kernel.Image().GetThumbnail(goods, item, alpha, false, false);
    ASSERT_TRUE(bitmap);
    // Both pictures are compared as RGB32, so colours count and transparency does not.
    const QImage actual = bitmap->ToRGB32();
    const QString golden = QStringLiteral(ORDAVINE_TEST_DATA_DIR) + u"/render/"_s + QString::fromLatin1(c.Name) + u".png"_s;
    // The new picture is saved first and then read back through the normal comparison, which also
    // shows that the written file loads. The folder is created for a first run.
    if (qEnvironmentVariableIntValue("ORDAVINE_UPDATE_GOLDEN") == 1) {
        QDir().mkpath(QFileInfo(golden).path());
        ASSERT_TRUE(actual.save(golden, "PNG"));
    }
    const QImage expected = QImage(golden).convertToFormat(QImage::Format_RGB32);
    // A missing or unreadable PNG gives a null image, and the test stops with its path.
    ASSERT_FALSE(expected.isNull()) << golden.toStdString();
    // Must hold before the loop, which reads both images at the same coordinates.
    ASSERT_EQ(actual.size(), expected.size());
    int different = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y), e = expected.pixel(x, y);
            if (std::abs(qRed(a) - qRed(e)) > 24 || std::abs(qGreen(a) - qGreen(e)) > 24 ||
                std::abs(qBlue(a) - qBlue(e)) > 24)
                ++different;
        }
    // Integer division sets the budget: a 400 x 320 picture has 128000 pixels, so 1280 may differ.
    EXPECT_LE(different, actual.width() * actual.height() / 100) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Cases, QeImageGoldenTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TGoldenCase>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });

}  // namespace
