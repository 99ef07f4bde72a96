// The item renderer: thumbnails as the item will print, its caches and checks.

#include "QeImage.h"

#include "QecrImage.h"
#include "QeTestGoods.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMEncrypt.h"
#include "VMClassIcons.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMIEImageList.h"
#include "VMImage.h"
#include "VMImageDesign.h"
#include "VMKioskData.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaLibText.h"
#include "VMTestDir.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <QPixmap>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Stubs for the kernel's settings, profile and operation hooks, leaving the image code to work on
// what each test sets by hand.
class TRenderKernel final : public TqecrImage
{
public:
    using TqecrImage::TqecrImage;
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
    void DoForceEjectLatestLocation(QObject*) override {}
};

// Expected behind icons and in the bands beside a print. It is a flat fill, so tests mostly
// compare it with a tolerance of 2 instead of the wider default.
const QRgb kIconBG = qRgb(0x4A, 0x48, 0x45);
const QRgb kPicture = qRgb(200, 30, 30);

// Compares channel by channel with the limit included and ignores alpha: against a red of 200, 212
// still passes and 213 does not.
bool Near(QRgb A, QRgb B, int ATolerance = 12)
{
    return std::abs(qRed(A) - qRed(B)) <= ATolerance && std::abs(qGreen(A) - qGreen(B)) <= ATolerance &&
           std::abs(qBlue(A) - qBlue(B)) <= ATolerance;
}

class QeImageRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TqeServiceFactory services;
        services.CreateGoodsList = [] {
            auto list = std::make_unique<TcmGoodsList>();
            // PRA-1 and DVD-1 are the goods under test; PRA-2 gives the tests a second print goods
            // to switch to.
            QeTestGoods::AddGoods(*list, u"PRA-1"_s, TcmGoodsSystemType::gstPrint);
            QeTestGoods::AddGoods(*list, u"DVD-1"_s, TcmGoodsSystemType::gstDisc);
            QeTestGoods::AddGoods(*list, u"PRA-2"_s, TcmGoodsSystemType::gstPrint);
            return list;
        };
        Kernel = std::make_unique<TRenderKernel>(std::move(services));
        // The roots, catalog and media are set before the two Initialize calls, and the goods are
        // looked up after them, once the list exists.
        Kernel->SetApplicationRoot(Root.Path() + u"/app/"_s);
        Kernel->SetOperationRoot(Root.Path() + u"/op/"_s);
        Kernel->SetCatalog(&Catalog);
        Kernel->SetMedia(&Media);
        Kernel->InitializeEnvironment();
        Kernel->InitializeMustClass();
        Print = Kernel->GoodsList()->FindGoods(u"PRA-1"_s);
        Disc = Kernel->GoodsList()->FindGoods(u"DVD-1"_s);
        ASSERT_TRUE(Print && Disc);
        // A 127 x 89 plain print, 1500 print pixels wide.
        TcmGoodsPrintSetting& p = Print->PrintSetting;
        p.Mode = TcmGoodsPrintMode::pmNormal;
        p.BaseAspectX = 127;
        p.BaseAspectY = 89;
        p.BaseWidth = 1500;
        p.BaseHeight = 1051;
        p.DPM = 12;
        // Selected last, after the print settings are complete, since Render draws for the current
        // goods.
        Kernel->SetCurrentGoods(Print);
    }

    // The image size is only recorded on the item, with no file behind it, while the thumbnail is
    // a real bitmap of one colour. Callers give both the same shape where geometry matters. The
    // two flags mark the item as examined and loaded, so the renderer does not treat it as still
    // pending.
    TcaItem* AddPhoto(const QString& AName, int AWidth, int AHeight, int AThumbW, int AThumbH,
                      QRgb AColor = kPicture)
    {
        TcaItem* item = Catalog.Add(AName);
        item->SetImageWidth(AWidth);
        item->SetImageHeight(AHeight);
        item->SetIsParamsResearched(true);
        TIEBitmap thumb(AThumbW, AThumbH);
        thumb.Fill(AColor);
        item->SetThumbnail(&thumb);
        item->SetIsLoadThumbnailDone(true);
        return item;
    }

    // By default the display buffer is bypassed, so repeated calls show changed settings. The
    // goods is the current one, so a test for other goods must select it first. The alpha flag is
    // passed on even when no image comes back.
    std::unique_ptr<TIEBitmap> Render(TcaItem* AItem, bool* AAlpha = nullptr, bool ANatural = false,
                                      bool AUseBuffer = false)
    {
        bool alpha = false;
        auto result = Kernel->Image().GetThumbnail(Kernel->CurrentGoods(), AItem, alpha, ANatural, AUseBuffer);
        if (AAlpha) *AAlpha = alpha;
        return result;
    }

    // Declared before the kernel and so destroyed after it, because the kernel keeps using the
    // catalog and media it was given by pointer. The goods pointers below come from the kernel's
    // own list.
    VMTestDir Root;
    QeTestGoods::TCatalog Catalog;
    TVMMedia Media;
    std::unique_ptr<TRenderKernel> Kernel;
    TcmGoods* Print = nullptr;
    TcmGoods* Disc = nullptr;
};

TEST_F(QeImageRenderTest, PlainPrintFillsThePrintAreaBetweenBackgroundBands)
{
    TcaItem* item = AddPhoto(u"land"_s, 4000, 2804, 400, 280);
    // Starts as true so that the false expected below must have been written by the call.
    bool alpha = true;
    const auto image = Render(item, &alpha);
    ASSERT_TRUE(image);
    EXPECT_FALSE(alpha);
    ASSERT_EQ(image->Size(), QSize(400, 320));
    // Print area (0, 20, 400, 300).
    for (const QPoint p : {QPoint(200, 0), QPoint(200, 19), QPoint(5, 300), QPoint(399, 319)})
        EXPECT_TRUE(Near(image->Pixel(p.x(), p.y()), kIconBG, 2)) << p.x() << "," << p.y();
    // The print is 400 wide and 400 * 89 / 127 = 280 high, centred on 320 rows, which leaves bands
    // of 20. Rows 19 and 300 are therefore the nearest band rows, and 20 and 299 the first and
    // last rows of the picture.
    for (const QPoint p : {QPoint(200, 20), QPoint(0, 160), QPoint(399, 299)})
        EXPECT_TRUE(Near(image->Pixel(p.x(), p.y()), kPicture)) << p.x() << "," << p.y();
}

TEST_F(QeImageRenderTest, FrameCropsToThePrintAreaAndPortraitTurnsTheCanvas)
{
    Print->PrintSetting.AllowFrame = true;
    TcaItem* land = AddPhoto(u"land"_s, 4000, 3000, 400, 300);
    const auto framed = Render(land);
    ASSERT_TRUE(framed);
    // With a frame allowed the bands are cut off, so the 4:3 picture fills 400 x 280 and row 0
    // already shows it.
    EXPECT_EQ(framed->Size(), QSize(400, 280));
    EXPECT_TRUE(Near(framed->Pixel(200, 0), kPicture));

    Print->PrintSetting.AllowFrame = false;
    TcaItem* portrait = AddPhoto(u"port"_s, 2804, 4000, 280, 400);
    const auto turned = Render(portrait);
    ASSERT_TRUE(turned);
    // The canvas turns from 400 x 320 to 320 x 400. The 280-wide print then has its bands of 20 at
    // the left and right, where x 5 falls.
    EXPECT_EQ(turned->Size(), QSize(320, 400));
    EXPECT_TRUE(Near(turned->Pixel(160, 200), kPicture));
    EXPECT_TRUE(Near(turned->Pixel(5, 200), kIconBG, 2));
}

TEST_F(QeImageRenderTest, NaturalDisplayBufferBrokenAndMissingPictures)
{
    TcaItem* item = AddPhoto(u"a"_s, 4000, 2804, 400, 280);
    // The natural view keeps the thumbnail's own 400 x 280 without bands, and leaves no display
    // buffer behind.
    const auto nude = Render(item, nullptr, true, false);
    ASSERT_TRUE(nude);
    EXPECT_EQ(nude->Size(), QSize(400, 280));
    EXPECT_FALSE(item->GetDisplayBufferCopy());

    // The first composed answer is kept; a repeat is that copy even when the picture changed.
    const auto first = Render(item, nullptr, false, true);
    ASSERT_TRUE(first);
    ASSERT_TRUE(item->GetDisplayBufferCopy());
    // The blue replacement would show at once if the picture were composed again, so an unchanged
    // pixel proves that the buffer answered.
    TIEBitmap other(400, 280);
    other.Fill(qRgb(0, 0, 255));
    item->SetThumbnail(&other);
    const auto again = Render(item, nullptr, false, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Pixel(200, 160), first->Pixel(200, 160));

    // A broken item whose loading finished: its icon on a 64 x 64 square, sent with alpha.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::yellow);
    ASSERT_TRUE(Catalog.Icons().Add(u".jpg"_s, u"JPEG"_s, QIcon(pixmap), QIcon(pixmap), QIcon()));
    TcaItem* broken = AddPhoto(u"broken"_s, 0, 0, 10, 10);
    // The item's own 10 x 10 thumbnail is passed over. A 32-pixel icon centred on 64 covers 16 to
    // 47, so (32, 32) is icon and (2, 2) is background.
    broken->SetBroken(true);
    bool alpha = false;
    const auto icon = Render(broken, &alpha);
    ASSERT_TRUE(icon);
    EXPECT_TRUE(alpha);
    EXPECT_EQ(icon->Size(), QSize(64, 64));
    EXPECT_TRUE(Near(icon->Pixel(32, 32), qRgb(255, 255, 0)));
    EXPECT_TRUE(Near(icon->Pixel(2, 2), kIconBG, 2));
    // Until loading has finished even a broken item gives no image, so a caller must be ready for
    // null.
    broken->SetIsLoadThumbnailDone(false);
    EXPECT_FALSE(Render(broken));

    // An item without a picture has nothing to compose.
    TcaItem* empty = Catalog.Add(u"empty"_s);
    empty->SetIsLoadThumbnailDone(true);
    EXPECT_FALSE(Render(empty));
    EXPECT_FALSE(Render(nullptr));
}

TEST_F(QeImageRenderTest, DiscGoodsFitTheThumbnailAndHybridVideoFramesIt)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::yellow);
    Catalog.Icons().Add(u".jpg"_s, u"JPEG"_s, QIcon(pixmap), QIcon(pixmap), QIcon());
    TcaItem* item = AddPhoto(u"d"_s, 3000, 3000, 300, 300);
    Kernel->SetCurrentGoods(Disc);
    const auto plain = Render(item);
    ASSERT_TRUE(plain);
    // Disc goods have no print area to show, so the thumbnail's size is kept and no bands are
    // added.
    EXPECT_EQ(plain->Size(), QSize(300, 300));

    Disc->MakeVideoSetting.MakeFromMovie = true;
    Disc->MakeVideoSetting.HybridVideo = true;
    const auto hybrid = Render(item);
    ASSERT_TRUE(hybrid);
    // Hybrid video uses a 16:9 frame, 400 x 225. The square picture shrinks to 225 x 225 in its
    // middle, starting near x 87, so x 5 is in the black bar and x 200 in the picture.
    ASSERT_EQ(hybrid->Size(), QSize(400, 225));
    EXPECT_EQ(hybrid->Pixel(5, 112), qRgb(0, 0, 0));
    EXPECT_TRUE(Near(hybrid->Pixel(200, 112), kPicture));
}

TEST_F(QeImageRenderTest, ReferenceFrameRedOnBlankSpaceGreenWhenEdited)
{
    Print->ShowReferenceFrame = true;
    // 4:3 on a 127:89 print leaves blank space.
    TcaItem* item = AddPhoto(u"r"_s, 4000, 3000, 400, 300);
    const auto red = Render(item);
    ASSERT_TRUE(red);
    // The picture (0, 10) - (400, 310) holds the print's 400 x 280, less 4 pixels in height
    // as it does not fit exactly: the frame starts at y 22.
    EXPECT_EQ(red->Pixel(200, 22), qRgb(255, 0, 0));
    // The frame's height is 280 - 4 = 276, and (320 - 276) / 2 gives the start at 22. The line is
    // two red pixels with two white ones inside it, hence the colour change between rows 23 and
    // 24.
    EXPECT_EQ(red->Pixel(200, 23), qRgb(255, 0, 0));
    EXPECT_EQ(red->Pixel(200, 24), qRgb(255, 255, 255));
    EXPECT_EQ(red->Pixel(200, 25), qRgb(255, 255, 255));
    // The print is as wide as the canvas, so the frame's sides lie on the first and last columns.
    EXPECT_EQ(red->Pixel(0, 160), qRgb(255, 0, 0));
    EXPECT_EQ(red->Pixel(399, 160), qRgb(255, 0, 0));

    // Once the layout counts as edited, the same blank space no longer turns the frame red.
    item->Props().SetBoolean(Print->GoodsCode() + u".Edited"_s, true);
    item->DeleteDisplayBuffer();
    const auto green = Render(item);
    ASSERT_TRUE(green);
    // An edited layout is clipped and cropped to the print area; the frame lies on its edge.
    ASSERT_EQ(green->Size(), QSize(400, 280));
    EXPECT_EQ(green->Pixel(200, 0), qRgb(0, 128, 0));
    EXPECT_EQ(green->Pixel(200, 279), qRgb(0, 128, 0));
}

// A plain print lies the photo's way whichever way its size was written, and so does its
// reference frame: on an edited landscape layout it lies on the print's edges.
TEST_F(QeImageRenderTest, ReferenceFrameOfAPlainPrintWrittenPortraitLiesOnThePrint)
{
    Print->ShowReferenceFrame = true;
    for (const auto& [ax, ay] : {std::pair{127, 89}, std::pair{89, 127}}) {
        SCOPED_TRACE(std::to_string(ax) + "x" + std::to_string(ay));
        Print->PrintSetting.BaseAspectX = ax;
        Print->PrintSetting.BaseAspectY = ay;
        for (const bool portrait : {false, true}) {
            SCOPED_TRACE(portrait ? "portrait photo" : "landscape photo");
            // The name carries the aspect and the orientation, which keeps the four items apart:
            // p127, l127, p89 and l89.
            TcaItem* item = portrait ? AddPhoto(u"p%1"_s.arg(ax), 3000, 4000, 300, 400)
                                     : AddPhoto(u"l%1"_s.arg(ax), 4000, 3000, 400, 300);
            TvmImageEditValues layout = GetInitialEditValues(Print, item, false);
            // The canvas turns with the photo alone; swapping the print's aspect numbers must not
            // change it.
            EXPECT_EQ(layout.RotateCanvas, portrait);
            // Marking the layout as edited crops the render to the print area, so the reference
            // frame should meet the image's outer edges.
            layout.Edited = true;
            SaveEditValues(Print, item, layout);
            const auto image = Render(item);
            ASSERT_TRUE(image);
            ASSERT_EQ(image->Size(), portrait ? QSize(280, 400) : QSize(400, 280));
            const int w = image->Width(), h = image->Height();
            // The middle of each of the four edges is tested, so a frame laid the wrong way round
            // would miss at least one pair.
            for (const QPoint pt : {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2), QPoint(w - 1, h / 2)})
                EXPECT_EQ(image->Pixel(pt.x(), pt.y()), qRgb(0, 128, 0)) << pt.x() << "," << pt.y();
        }
    }
}

TEST_F(QeImageRenderTest, DatePrintDrawsAnOrangeDateBottomRight)
{
    // A dark grey picture contains neither orange nor white, so the pixels counted below can only
    // come from the date.
    TcaItem* item = AddPhoto(u"dated"_s, 4000, 2804, 400, 280, qRgb(40, 40, 40));
    item->SetFileDate(45356.5);  // 2024-03-06
    const auto without = Render(item);
    item->Props().SetBoolean(Print->GoodsCode() + u".DatePrint"_s, true);
    const auto with = Render(item);
    ASSERT_TRUE(without && with);
    int orange = 0, white = 0, outside = 0;
    // Only the print area's rows are scanned, leaving out the bands.
    for (int y = 20; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const QRgb p = with->Pixel(x, y);
            const bool o = Near(p, qRgb(255, 102, 0), 40);
            const bool w = Near(p, qRgb(255, 255, 255), 20);
            // A coloured pixel outside the lower right part, x from 200 and y from 200, counts as
            // misplaced.
            if ((o || w) && (x < 200 || y < 200)) ++outside;
            orange += o;
            white += w;
        }
    EXPECT_GT(orange, 20);
    EXPECT_GT(white, 20);
    EXPECT_EQ(outside, 0);
}

TEST_F(QeImageRenderTest, ChangingTheGoodsEmptiesTheCaches)
{
    Print->PrintSetting.AllowFrame = true;
    // A frame gives the renderer something to put in an overlay, so one entry is cached and there
    // is something to empty.
    Print->PrintSetting.FrameSizeU = 30;
    TcaItem* item = AddPhoto(u"c"_s, 4000, 3000, 400, 300);
    ASSERT_TRUE(Render(item));
    EXPECT_EQ(Kernel->Image().OverlayCount(), 1);
    TIEBitmap text(4, 4);
    // These two caches are filled by hand, because this render has no texts or design images that
    // would fill them.
    Kernel->Image().CustomStringCache().SetImage(u"x.png"_s, &text);
    DesignImageCache()->SetImage(u"PRA-1.fg"_s, &text);

    Kernel->SetCurrentGoods(Kernel->GoodsList()->FindGoods(u"PRA-2"_s));
    EXPECT_EQ(Kernel->Image().OverlayCount(), 0);
    EXPECT_FALSE(Kernel->Image().CustomStringCache().Find(u"x.png"_s));
    EXPECT_FALSE(DesignImageCache()->Find(u"PRA-1.fg"_s));
}

TEST_F(QeImageRenderTest, InitializeGivesExtendedGoodsTheDefaultFramePatterns)
{
    Print->PrintSetting.IsExtend = true;
    // Both indexes start at values that the reset has to change: the extended goods goes from 3 to
    // its first pattern, 0, and the plain goods from 2 to -1, meaning no pattern.
    Print->FramePatternIndex = 3;
    TcmGoods* plain = Kernel->GoodsList()->FindGoods(u"PRA-2"_s);
    plain->FramePatternIndex = 2;
    Kernel->Initialize(false);
    ASSERT_EQ(Print->FramePatterns.size(), 4u);
    EXPECT_EQ(Print->FramePatternIndex, 0);
    EXPECT_EQ(plain->FramePatternIndex, -1);
    const QString names[] = {u"フチ無し 背景(白)"_s, u"フチ無し 背景(黒)"_s, u"フチ有り 背景(白)"_s,
                             u"フチ有り 背景(黒)"_s};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Print->FramePatterns[static_cast<size_t>(i)].Name, names[i]);
    EXPECT_EQ(Print->FramePatterns[2].Left, 60);  // 5 mm at 12 dots per mm
    // The patterns pair up: 0 and 1 have no border, 2 and 3 have one, and within each pair white
    // comes before black.
    EXPECT_EQ(Print->FramePatterns[3].BGColor, 0);
    EXPECT_EQ(Print->FramePatterns[2].BGColor, 0xFFFFFF);
    EXPECT_EQ(Print->FramePatterns[1].Bottom, 0);

    Print->FramePatternIndex = 2;
    // Passing true keeps the pattern already chosen, where false has just reset it.
    Kernel->Initialize(true);
    EXPECT_EQ(Print->FramePatternIndex, 2);
    EXPECT_EQ(Kernel->Catalog()->ThumbnailWidth.load(), 400);
}

TEST_F(QeImageRenderTest, BlankSpaceAgainstTheTolerance)
{
    // The print is set to exactly 3:2 so that small deviations can be worked out by hand.
    Print->PrintSetting.BaseWidth = 1500;
    Print->PrintSetting.BaseHeight = 1000;
    const struct
    {
        int W, H;
        double Ambiguity;
        bool Edited, Blank;
    } cases[] = {
        {4000, 3000, 1.0, false, true},  {3000, 2000, 1.0, false, false}, {3000, 2001, 1.0, false, false},
        {3000, 2001, 0.0, false, false}, {3000, 2010, 0.0, false, true},  {4000, 3000, 1.0, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        Kernel->KD()->SetBlankSpaceAmbiguity(c.Ambiguity);
        TcaItem* item = AddPhoto(u"b"_s + QString::number(n++), c.W, c.H, 40, 30);
        item->Props().SetBoolean(Print->GoodsCode() + u".Edited"_s, c.Edited);
        EXPECT_EQ(Kernel->Image().HasBlankSpace(Print, item), c.Blank) << c.W << "x" << c.H << " " << c.Ambiguity;
    }
    // The first item is the 4:3 one that did count as blank on the print, so the answer here is
    // due to the disc goods.
    EXPECT_FALSE(Kernel->Image().HasBlankSpace(Disc, Catalog.Items().Items(0)));
    EXPECT_FALSE(Kernel->Image().HasBlankSpace(Print, nullptr));
}

TEST_F(QeImageRenderTest, OverTheEdgeNeedsTheStationsAlert)
{
    Print->ShowReferenceFrame = true;
    TcaItem* item = AddPhoto(u"o"_s, 4000, 3000, 40, 30);
    // The 4:3 picture leaves blank space and is selected for this goods, so the alert setting is
    // the one condition still lacking.
    item->Props().SetBoolean(Print->GoodsCode() + u".Selected"_s, true);
    Kernel->CurrentItems().append(item);
    EXPECT_FALSE(Kernel->Image().HasItemOfOverTheEdge());
    Kernel->KD()->SetBlankSpaceAlert(true);
    EXPECT_TRUE(Kernel->Image().HasItemOfOverTheEdge());
    // Taking the item out of the selection ends the warning although its blank space and the alert
    // remain.
    item->Props().SetBoolean(Print->GoodsCode() + u".Selected"_s, false);
    EXPECT_FALSE(Kernel->Image().HasItemOfOverTheEdge());
}

TEST_F(QeImageRenderTest, QualityAtTheBadgeResolution)
{
    EXPECT_EQ(Kernel->Image().Setting.QualityBadgeDPI, 150u);
    const struct
    {
        int W, H;
        bool Researched;
        // At 150 DPI, 127 mm needs 750 pixels and 89 mm about 526. A 750 x 500 picture is clear
        // although its height falls short, so reaching one side's need is enough, and the limit
        // itself counts as reached. At 700 x 500 neither side gets there.
        TqeImageQuality Quality;
    } cases[] = {{800, 600, true, TqeImageQuality::qClear},
                 {750, 500, true, TqeImageQuality::qClear},
                 {700, 500, true, TqeImageQuality::qLowest},
                 {800, 600, false, TqeImageQuality::qUnknown},
                 {0, 600, true, TqeImageQuality::qUnknown}};
    int n = 0;
    for (const auto& c : cases) {
        TcaItem* item = AddPhoto(u"q"_s + QString::number(n++), c.W, c.H, 40, 30);
        // An item whose size has not been examined stays unknown even when its numbers would be
        // good enough.
        item->SetIsParamsResearched(c.Researched);
        EXPECT_EQ(TqeImage::GetImageQuality(item, 127, 89, 150), c.Quality) << c.W << "x" << c.H;
    }
    EXPECT_EQ(TqeImage::GetImageQuality(nullptr, 127, 89, 150), TqeImageQuality::qUnknown);
    // The item is the clear 800 x 600 one, so the unknown result comes from the print width of
    // zero.
    EXPECT_EQ(TqeImage::GetImageQuality(Catalog.Items().Items(0), 0, 89, 150), TqeImageQuality::qUnknown);
}

TEST_F(QeImageRenderTest, OverlaysAreSharedAndFramesHalfTransparent)
{
    TcaItem* a = AddPhoto(u"oa"_s, 4000, 3000, 40, 30);
    TcaItem* b = AddPhoto(u"ob"_s, 3000, 2000, 40, 30);
    {
        VMLogCapture log;
        // With no frame, text or custom image there is nothing to lay over the picture. That is a
        // normal answer and leaves no log line.
        EXPECT_FALSE(Kernel->Image().GetOverlay(Print, a, 3.75));
        EXPECT_TRUE(log.Lines().filter(u"TqeImage.GetOverlay"_s).isEmpty());
    }
    Print->PrintSetting.AllowFrame = true;
    Print->PrintSetting.FrameSizeU = 75;
    Print->PrintSetting.FrameColor = 0x0000FF;
    Print->PrintSetting.FrameAlpha = 128;
    const auto first = Kernel->Image().GetOverlay(Print, a, 3.75);
    const auto second = Kernel->Image().GetOverlay(Print, b, 3.75);
    ASSERT_TRUE(first);
    // The items differ in size but their layouts give the same overlay, so one cached bitmap
    // serves both and callers must not draw into it.
    EXPECT_EQ(first.get(), second.get());
    // 1500 print pixels at 3.75 per canvas pixel give 400, and 1051 give 280.
    ASSERT_EQ(first->Size(), QSize(400, 280));
    EXPECT_EQ(first->Alpha(200, 10), 128);
    // A plain print's first layout has a white frame.
    EXPECT_EQ(first->Pixel(200, 10), qRgb(255, 255, 255));
    // The band is 75 / 3.75 = 20 rows high, rows 0 to 19, so row 20 is the first clear one.
    EXPECT_EQ(first->Alpha(200, 20), 0);

    // Freed by the cache, the overlay a caller still draws stays valid.
    Kernel->Image().FreeCache();
    EXPECT_EQ(first->Alpha(200, 10), 128);
    // The first overlay is still held here, so its address cannot be reused and a different
    // pointer proves a new bitmap.
    EXPECT_NE(Kernel->Image().GetOverlay(Print, a, 3.75).get(), first.get());

    // Hostile ratios give no overlay and a log line, never a huge bitmap.
    Kernel->Image().FreeCache();
    VMLogCapture log;
    // At this ratio the overlay would be 1500 / 0.0001 = 15 million pixels wide; it is refused
    // before such a bitmap is made.
    EXPECT_FALSE(Kernel->Image().GetOverlay(Print, a, 0.0001));
    EXPECT_FALSE(Kernel->Image().GetOverlay(Print, a, -1));
    EXPECT_EQ(log.Messages().filter(u"GetOverlay except:"_s).size(), 2);
}

// The overlay's size follows the canvas: a portrait item after a landscape one gets its own
// overlay, not the landscape one stretched.
TEST_F(QeImageRenderTest, OverlaysAreKeptApartByCanvasOrientation)
{
    TcmGoodsPrintSetting& p = Print->PrintSetting;
    p.AllowFrame = true;
    p.FrameSizeU = p.FrameSizeB = p.FrameSizeL = p.FrameSizeR = 75;
    p.FrameAlpha = 255;
    TcaItem* land = AddPhoto(u"fland"_s, 4000, 3000, 400, 300);
    TcaItem* portrait = AddPhoto(u"fportrait"_s, 3000, 4000, 300, 400);
    ASSERT_TRUE(Render(land));
    // Rendered while the landscape overlay is still cached, which is when a lookup that ignored
    // orientation would go wrong.
    const auto afterLandscape = Render(portrait);
    ASSERT_TRUE(afterLandscape);
    EXPECT_EQ(Kernel->Image().OverlayCount(), 2);

    Kernel->Image().FreeCache();
    // Drawn again with empty caches as the reference: the earlier render must match it pixel by
    // pixel.
    const auto fresh = Render(portrait);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(afterLandscape->Size(), fresh->Size());
    // Frame bands of 75 print pixels at 3.75 print pixels per canvas pixel: about 20 on every side.
    const int w = fresh->Width(), h = fresh->Height();
    // Rows and columns 18 and 21 stand on either side of the band's edge at 20 and leave the
    // pixels right at it alone, since smoothing may blend them. On the far side h - 19 mirrors 18
    // and h - 22 mirrors 21.
    for (const QPoint pt : {QPoint(w / 2, 18), QPoint(w / 2, h - 19), QPoint(18, h / 2), QPoint(w - 19, h / 2)})
        EXPECT_TRUE(Near(fresh->Pixel(pt.x(), pt.y()), qRgb(255, 255, 255))) << pt.x() << "," << pt.y();
    for (const QPoint pt : {QPoint(w / 2, 21), QPoint(21, h / 2), QPoint(w - 22, h / 2), QPoint(w / 2, h - 22)})
        EXPECT_TRUE(Near(fresh->Pixel(pt.x(), pt.y()), kPicture)) << pt.x() << "," << pt.y();
    int different = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!Near(afterLandscape->Pixel(x, y), fresh->Pixel(x, y), 2)) ++different;
    EXPECT_EQ(different, 0);
}

// Custom images come through the media object: HEIC and disguised JPEG files show in their
// slot like plain JPEG files.
TEST_F(QeImageRenderTest, CustomImagesOfEveryPhotoKindShowInTheirSlot)
{
    const QString key = u"development key for tests"_s;
    // Has to be the key the file is encrypted with further down, or the media object could not
    // read the disguised picture back.
    Media.JpegFakeEncryptKey = key;
    const QString jpeg = Root.File(u"slot.jpg"_s);
    QImage blue(160, 120, QImage::Format_RGB32);
    blue.fill(qRgb(30, 40, 220));
    ASSERT_TRUE(blue.save(jpeg, "JPEG", 95));
    const QString heic = Root.File(u"slot.heic"_s);
    QProcess encoder;
    // Needs the heif-enc program on the search path. The wait fails if it cannot be started or
    // takes over a minute, and the file check after it catches a run that wrote nothing.
    encoder.start(u"heif-enc"_s, {u"-q"_s, u"90"_s, jpeg, u"-o"_s, heic});
    ASSERT_TRUE(encoder.waitForFinished(60000));
    ASSERT_TRUE(QFile::exists(heic)) << encoder.readAllStandardError().toStdString();
    const QString disguised = Root.File(u"slot_disguised.jpg"_s);
    ASSERT_TRUE(VMEncryptFile(jpeg, disguised, key));

    struct TCase
    {
        const char* Name;
        QString Path;
        bool Fake;
    };
    const TCase cases[] = {{"jpeg", jpeg, false}, {"heic", heic, false}, {"disguised", disguised, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TcaItem* source = Catalog.Items().Add(c.Path, nullptr);
        ASSERT_TRUE(source);
        // Tells the media object to decrypt the file before decoding it; its .jpg name alone does
        // not show that it is disguised.
        source->SetIsJpegFake(c.Fake);
        TcaItem* owner = AddPhoto(u"owner_"_s + QString::fromLatin1(c.Name), 4000, 2804, 400, 280);
        TvmImageEditValues layout = LoadEditValues(Print, owner, false);
        layout.Edited = true;
        TvmImageCustomImage slot;
        // The slot refers to the picture by its item's ID, so the source has to be in the catalog
        // before the layout is drawn.
        slot.ItemID = source->ID();
        // In print pixels: 750 / 3.75 and 525 / 3.75 give the 200 x 140 slot on the canvas.
        slot.Width = 750;
        slot.Height = 525;
        layout.CustomImages = {slot};
        SaveEditValues(Print, owner, layout);
        // Without this an overlay cached for an earlier kind could answer for this one.
        Kernel->Image().FreeCache();
        const auto overlay = Kernel->Image().GetOverlay(Print, owner, 3.75);
        if (!overlay) {
            // Records the failure and moves on, so the remaining picture kinds are still tried.
            ADD_FAILURE() << "no overlay";
            continue;
        }
        // The slot (0, 0, 200, 140) on the canvas holds the picture, opaque; the rest is clear.
        EXPECT_EQ(overlay->Alpha(100, 70), 255);
        // The wider tolerance allows for the colour loss of the JPEG and HEIC encoders.
        EXPECT_TRUE(Near(overlay->Pixel(100, 70), qRgb(30, 40, 220), 24));
        EXPECT_EQ(overlay->Alpha(300, 200), 0);
    }
}

// A crop moves the overlay with it: the frame bands sit on the cropped picture's edges.
TEST_F(QeImageRenderTest, OverlayFollowsTheCropOfDesignGoods)
{
    TcmGoodsPrintSetting& p = Print->PrintSetting;
    p.Mode = TcmGoodsPrintMode::pmCustom;
    // A square print makes the numbers equal in both directions: 1000 pixels on the canvas's 320
    // rows give 3.125 print pixels per canvas pixel, with (400 - 320) / 2 = 40 columns free on
    // each side.
    p.BaseAspectX = p.BaseAspectY = 100;
    p.BaseWidth = p.BaseHeight = 1000;
    p.DPM = 10;
    p.AllowFrame = true;
    p.FrameColor = 0x00FF00;
    p.FrameAlpha = 255;
    TcmGoodsCustomPrintSetting& c = Print->CustomPrintSetting;
    c.EditWithDesign = true;
    c.DefaultImageIndex = 0;
    c.BackColor = 0xFFFFFF;
    const QRgb green = qRgb(0, 255, 0);

    {
        SCOPED_TRACE("alternative mode, cropped to the print area");
        c.AltMode = true;
        c.BaseImageWidth = c.BaseImageHeight = 1000;
        c.DefaultImageX = c.DefaultImageY = 0;
        // In this mode the picture's place comes from the custom image list, so one entry covers
        // the whole print.
        TcmGoodsCustomImageInfo whole;
        whole.Width = whole.Height = 1000;
        c.CustomImages = {whole};
        // 50 / 3.125 = 16, so the bands cover columns 0 to 15 and 304 to 319 once the 40 columns
        // at the left are cropped away.
        p.FrameSizeU = p.FrameSizeB = p.FrameSizeL = p.FrameSizeR = 50;
        Kernel->Image().FreeCache();
        const auto image = Render(AddPhoto(u"alt"_s, 3000, 3000, 300, 300));
        ASSERT_TRUE(image);
        // Print area (40, 0, 320, 320) at 3.125 print pixels per canvas pixel: bands of 16.
        ASSERT_EQ(image->Size(), QSize(320, 320));
        for (const int x : {0, 15, 304, 319}) EXPECT_TRUE(Near(image->Pixel(x, 160), green)) << x;
        for (const int x : {17, 160, 302}) EXPECT_TRUE(Near(image->Pixel(x, 160), kPicture)) << x;
    }
    {
        SCOPED_TRACE("frame on a design, cropped to the slot");
        c.AltMode = false;
        // The whole-print entry of the first part must go, or it would still be part of this
        // layout.
        c.CustomImages.clear();
        c.BaseImageWidth = c.BaseImageHeight = 800;
        // The slot starts 100 / 3.125 = 32 pixels inside the print, at x 40 + 32 = 72, and is 800
        // / 3.125 = 256 wide.
        c.DefaultImageX = c.DefaultImageY = 100;
        p.FrameSizeU = p.FrameSizeB = p.FrameSizeL = p.FrameSizeR = 150;
        Kernel->Image().FreeCache();
        const auto image = Render(AddPhoto(u"slot"_s, 3000, 3000, 300, 300));
        ASSERT_TRUE(image);
        // Slot (72, 32, 256, 256); the 48-pixel bands reach 16 pixels into it.
        ASSERT_EQ(image->Size(), QSize(256, 256));
        // The bands are 150 / 3.125 = 48 wide from the print's edge, and the slot starts at 32, so
        // 16 columns remain visible on each side: 0 to 15 and 240 to 255.
        for (const int x : {0, 14, 241, 255}) EXPECT_TRUE(Near(image->Pixel(x, 128), green)) << x;
        for (const int x : {18, 60, 128, 237}) EXPECT_TRUE(Near(image->Pixel(x, 128), kPicture)) << x;
    }
}

TEST_F(QeImageRenderTest, CustomStringImagesAreTransparentAroundTheText)
{
    TieDrawTextInfo info;
    // With no text set there is nothing to draw and the result is null.
    EXPECT_FALSE(Kernel->Image().GenerateCustomStringImages(info));
    info.Value = u"Hello"_s;
    info.Size = 20;
    info.Color = 0x0000FF;
    info.X = 100;
    info.Y = 50;
    const auto image = Kernel->Image().GenerateCustomStringImages(info);
    ASSERT_TRUE(image);
    EXPECT_GT(image->Width(), 20);
    EXPECT_GT(image->Height(), 10);
    ASSERT_TRUE(image->HasAlphaChannel());
    int opaque = 0, clear = 0;
    // Anything not clearly opaque counts as clear, including the soft edges of the letters.
    // Strokes fill less than half of their box, so a solid background would fail the comparison
    // below.
    for (int y = 0; y < image->Height(); ++y)
        for (int x = 0; x < image->Width(); ++x) (image->Alpha(x, y) > 200 ? opaque : clear) += 1;
    EXPECT_GT(opaque, 10);
    EXPECT_GT(clear, opaque);

    // A line this long would need an enormous bitmap, so it is refused with null instead of being
    // drawn.
    info.Value = QString(10000, u'あ');
    EXPECT_FALSE(Kernel->Image().GenerateCustomStringImages(info));
}

// Texts: rendered once per style whatever their place, blanks skipped, exported by name.
TEST_F(QeImageRenderTest, CustomStringsRenderOnceAndExportByName)
{
    TcaItem* a = AddPhoto(u"ta"_s, 4000, 2804, 400, 280);
    TcaItem* b = AddPhoto(u"tb"_s, 4000, 2804, 400, 280);
    // Gives an item the same two texts, one of them blank, at a chosen place. Only the place
    // differs between the items, which separates what depends on the style from what depends on
    // the position.
    auto layoutWith = [&](TcaItem* AItem, int AX, int AY) {
        TvmImageEditValues values = LoadEditValues(Print, AItem, false);
        values.Edited = true;
        TieDrawTextInfo text;
        text.Value = u"Hello"_s;
        text.Size = 40;
        text.Color = 0x0000FF;
        text.X = AX;
        text.Y = AY;
        TieDrawTextInfo blank = text;
        blank.Value = u"   "_s;
        values.CustomStrings = {text, blank};
        SaveEditValues(Print, AItem, values);
    };
    layoutWith(a, 100, 50);
    layoutWith(b, 300, 400);
    VMLogCapture log;
    const auto first = Kernel->Image().GetOverlay(Print, a, 3.75);
    const auto second = Kernel->Image().GetOverlay(Print, b, 3.75);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());  // the texts' places differ
    // Two overlays were drawn but the text was turned into an image once, so the second took it
    // from the cache.
    EXPECT_EQ(log.Messages().filter(u"カスタム文字列画像化:Hello"_s).size(), 1);
    // The second of the two texts is the blank one, and it must not reach the drawing step.
    EXPECT_EQ(log.Messages().filter(u"カスタム文字列描画(2/2)"_s).size(), 0);
    // The text lies at (100, 50) / 3.75 on the first overlay and nowhere near it on the second.
    int near = 0;
    // 100 / 3.75 is 26.7 and 50 / 3.75 is 13.3, so the scan starts at column 26 and row 13.
    for (int y = 13; y < 40; ++y)
        for (int x = 26; x < 80; ++x) near += first->Alpha(x, y) > 128;
    EXPECT_GT(near, 10);
    // The second item's text starts at (300, 400) / 3.75, about (80, 107), far from this pixel.
    EXPECT_EQ(second->Alpha(30, 20), 0);

    const QString folder = Root.Path() + u"/order/overlay"_s;
    Kernel->Image().SaveCustomStringImages(Print, a, folder);
    const QStringList files = QDir(folder).entryList(QDir::Files);
    // The folder did not exist before, so it was created by the export, and the blank text left no
    // file in it.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(u".png"_s));
    log.Clear();
    // The same text in the same style gets the same file name, so the second item's export finds
    // it there and skips it, leaving one file.
    Kernel->Image().SaveCustomStringImages(Print, b, folder);
    EXPECT_EQ(log.Messages().filter(u"カスタム文字列画像化(1/2):スキップ"_s).size(), 1);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);

    Root.Write(u"plainfile"_s, "x");
    try {
        // A plain file stands where the folder should be. The exception is caught by hand because
        // its message is checked as well as its type.
        Kernel->Image().SaveCustomStringImages(Print, a, Root.File(u"plainfile"_s));
        ADD_FAILURE() << "no exception";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"出力先が不正です"_s);
    }
}

// The renderer's lock covers its caches: renders on workers while the main thread changes
// the goods (which frees overlays) neither crash nor leave a half-freed overlay in use.
TEST_F(QeImageRenderTest, RendersOnWorkersWhileTheGoodsChanges)
{
    Print->PrintSetting.AllowFrame = true;
    Print->PrintSetting.FrameSizeU = 30;
    TcmGoods* other = Kernel->GoodsList()->FindGoods(u"PRA-2"_s);
    // Both goods share one print setting, so each render should be 400 x 280 whichever is current
    // at that moment.
    other->PrintSetting = Print->PrintSetting;
    std::vector<TcaItem*> items;
    // The items are added before the threads start, so the catalog does not change while they read
    // it.
    for (int i = 0; i < 8; ++i) items.push_back(AddPhoto(u"w"_s + QString::number(i), 4000, 3000, 400, 300));
    constexpr int kRenders = 300;
    constexpr int kWorkers = 6;
    std::atomic<int> running{kWorkers};
    std::atomic<int> rendered{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t)
        workers.emplace_back([&, t] {
            for (int n = 0; n < kRenders; ++n) {
                // Each worker starts one item further on and wraps round at 8, so at the same step
                // the workers draw different items.
                TcaItem* item = items[static_cast<size_t>((n + t) % items.size())];
                // Taken before the current goods is read and held until the image is done, so the
                // goods and its caches belong together for the whole render.
                QMutexLocker lock(&Kernel->Image().RenderLock());
                bool alpha = false;
                const auto image = Kernel->Image().GetThumbnail(Kernel->CurrentGoods(), item, alpha, false, false);
                // Workers only count good results, and the main thread checks the total once they
                // have ended.
                if (image && image->Size() == QSize(400, 280)) ++rendered;
            }
            --running;
        });
    // The goods changes (and the caches go) for as long as the workers draw.
    for (int n = 0; running > 0; ++n) Kernel->SetCurrentGoods(n % 2 ? Print : other);
    // Nothing between the start of the threads and this join may leave the test early, since
    // destroying a thread that is still joinable ends the program.
    for (std::thread& w : workers) w.join();
    // 6 workers with 300 renders each make 1800; a single null or wrongly sized image shows up as
    // a lower count.
    EXPECT_EQ(rendered.load(), kWorkers * kRenders);
}

}  // namespace
