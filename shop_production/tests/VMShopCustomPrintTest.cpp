// Custom-print pages: designs made with convert, the order's photos placed into their slots,
// the texts and QR codes of a page, the base sheet, and the QR-code bitmaps themselves.

#include "VMOrderTestSupport.h"
#include "VMShopPrintTestSupport.h"

#include "VERarDateTime.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMImageDesign.h"
#include "VMLayers.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMQRCode.h"
#include "VMShop.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTransform>

#include <limits>
#include <memory>
#include <tuple>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A photo whose every pixel tells where it lies: red falls from top to bottom, green
// grows from left to right, so a misplaced or misscaled copy loses its PSNR.
bool MakePhoto(const QString& APath, int AWidth, int AHeight)
{
    return VMConvert({u"-size"_s, u"%1x%2"_s.arg(AWidth).arg(AHeight), u"gradient:red-blue"_s, u"("_s, u"-size"_s,
                      u"%1x%2"_s.arg(AHeight).arg(AWidth), u"gradient:black-lime"_s, u"-rotate"_s, u"-90"_s, u")"_s,
                      u"-compose"_s, u"lighten"_s, u"-composite"_s},
                     APath);
}

// The text zbarimg reads from a picture, after a white quiet zone of AMargin pixels is
// put around it.
QString DecodeQr(const QImage& AImage, const QString& AWork, int AMargin)
{
    QImage padded(AImage.width() + 2 * AMargin, AImage.height() + 2 * AMargin, QImage::Format_RGB32);
    padded.fill(Qt::white);
    QPainter(&padded).drawImage(AMargin, AMargin, AImage);
    const QString file = AWork + u"/qr-read.png"_s;
    if (!padded.save(file)) return QString();
    QByteArray out;
    VMRunTool(u"zbarimg"_s, {u"--raw"_s, u"-q"_s, file}, &out);
    return QString::fromUtf8(out).trimmed();
}

// Every file below AFolder, relative to it.
QStringList FilesBelow(const QString& AFolder)
{
    QStringList files;
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(AFolder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The composite of the test designs: convert writes a grey composite (xc:white) as a
// greyscale file, which would turn the coloured layers grey.
const QString kComposite = u"#FFFFFE"_s;

class VMShopCustomPrintTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TVMMedia Media;
    TcmGoods* Goods = nullptr;
    TcmShopData* Order = nullptr;
    TVMFilesEx Files;
    TVMProperties Page;
    QString Code;

    void SetUp() override
    {
        F.Manager->SetMedia(&Media);
        F.Manager->ExpExportThePSD = false;
        Goods = F.Find(PrintA);
        ASSERT_TRUE(Goods);
        Code = Goods->GoodsCode();
        Goods->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
        Goods->PrintSetting.BaseWidth = 300;
        Goods->PrintSetting.BaseHeight = 200;
        Goods->CustomPrintSetting.ImageNum = 1;
        Goods->CustomPrintSetting.ImageInfos.resize(4);
        Order = F.Manager->Add();
        ASSERT_TRUE(Order);
        Order->SetRootDir(F.Root() + u"260101-VLT-01-00001"_s);
        QDir().mkpath(Order->FileDir());
        QDir().mkpath(Order->OverlayDir());
    }

    // The usual design: 800 x 600, white, one photo slot at (100, 100) of 600 x 400, and
    // what else the test needs on top.
    QString Design(const QString& AName, const QList<VMPsdLayer>& AMore = {}, const QSize& ACanvas = {800, 600})
    {
        QList<VMPsdLayer> layers{{u"Back"_s, QRect(QPoint(0, 0), ACanvas), u"white"_s},
                                 {u"Image_0"_s, QRect(100, 100, 600, 400), u"none"_s}};
        layers << AMore;
        const QString path = F.Dir.File(u"designs/"_s + AName + u".psd"_s);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(VMMakePsd(path, ACanvas, kComposite, layers)) << AName.toStdString();
        return path;
    }

    // A photo in the order's $FILE folder, entered in the file list.
    TVMFileEx* AddPhoto(const QString& AName, int AWidth, int AHeight)
    {
        const QString path = Order->FileDir() + AName;
        EXPECT_TRUE(MakePhoto(path, AWidth, AHeight));
        return AddFile(path);
    }
    TVMFileEx* AddFile(const QString& APath)
    {
        TVMFileEx* file = Files.Add();
        file->SetPath(APath);
        file->SetSize(QFileInfo(APath).size());
        file->Props().SetString(u"Name"_s, QFileInfo(APath).fileName());
        return file;
    }

    QString ExportPath(const QString& AExt = u".png"_s) const { return Order->RootDir() + u"page"_s + AExt; }

    // Composes the page into a PNG (lossless, so that colours can be checked exactly).
    QImage Export(bool AExpect = true)
    {
        const bool ok = F.Manager->ExportGoodsOfCustomPrint(Order, ExportPath(), &Files, Goods, &Page);
        EXPECT_EQ(ok, AExpect);
        return QImage(ExportPath());
    }

    static QImage Scaled(const QString& APath, int AWidth, int AHeight)
    {
        return QImage(APath).scaled(AWidth, AHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
};

// --- QR codes -------------------------------------------------------------------------------

TEST_F(VMShopCustomPrintTest, QrCodeBitmapsReadBackAndRefuseTextBeyondCapacity)
{
    const QString uri = u"https://photos.example.com/s/0a1B2c3D4e?k=%E3%82%A2"_s;
    std::unique_ptr<TIEBitmap> qr = VMTextToQRCodeBitmap(uri, qRgb(10, 20, 30), qRgb(250, 240, 230));
    ASSERT_TRUE(qr);
    // One pixel per module, no quiet zone: a square of 21 + 4k modules with the finder's
    // dark corner at (0, 0), in exactly the two colours given.
    EXPECT_EQ(qr->Width(), qr->Height());
    EXPECT_EQ((qr->Width() - 21) % 4, 0);
    EXPECT_EQ(qr->Pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(qr->Pixel(7, 7), qRgb(250, 240, 230));
    QImage big = qr->ToRGB32().scaled(qr->Width() * 6, qr->Height() * 6);
    EXPECT_EQ(DecodeQr(big, F.Dir.Path(), 24), uri);

    EXPECT_EQ(VMTextToQRCodeBitmap(QString(3000, u'x'), qRgb(0, 0, 0), qRgb(255, 255, 255)), nullptr);
    EXPECT_EQ(VMTextToQRCodeBitmap(QString(), qRgb(0, 0, 0), qRgb(255, 255, 255)), nullptr);
}

// A page's QR layer: the code of "PhotosURI", hidden without one, its own content when the
// goods counts no QR layers; a text beyond capacity raises.
TEST_F(VMShopCustomPrintTest, QrLayerOfThePage)
{
    const QRect qrRect(20, 20, 150, 150);
    Goods->CustomPrintSetting.PSDFile = Design(u"qr"_s, {{u"QRCode_0"_s, qrRect, u"orange"_s}});
    AddPhoto(u"a.jpg"_s, 300, 200);
    const QString uri = u"https://photos.example.com/album/20260101-0001"_s;
    struct Case
    {
        int Num;
        QString Uri;
        QString Read;
        QRgb Inside;  // at (40, 40), for a page without a code: the design there
    } cases[] = {
        {1, uri, uri, 0},
        {1, QString(), QString(), qRgb(255, 255, 255)},
        {0, uri, QString(), qRgb(255, 165, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Num);
        SCOPED_TRACE(c.Uri.toStdString());
        Goods->CustomPrintSetting.QRCodeNum = c.Num;
        Page.SetString(u"PhotosURI"_s, c.Uri);
        const QImage page = Export();
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(DecodeQr(page.copy(qrRect), F.Dir.Path(), 40), c.Read);
        if (c.Inside) {
            EXPECT_EQ(page.pixel(40, 40), c.Inside);
        }
    }

    Goods->CustomPrintSetting.QRCodeNum = 1;
    Page.SetString(u"PhotosURI"_s, QString(3000, u'x'));
    QFile::remove(ExportPath());
    try {
        F.Manager->ExportGoodsOfCustomPrint(Order, ExportPath(), &Files, Goods, &Page);
        ADD_FAILURE() << "no exception";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"ExportGoodsOfCustomPrint: SaveDiscs(QRCode Error)"_s);
    }
    EXPECT_FALSE(QFileInfo::exists(ExportPath()));
}

// --- Photo slots ----------------------------------------------------------------------------

// A 1000 x 1500 photo in the 600 x 400 slot: reduced to a height of 400 and centred, or
// with Fit filled to 600 x 900 and cut to its rows 250 to 650.
TEST_F(VMShopCustomPrintTest, UneditedPhotoIsFittedOrFilled)
{
    Goods->CustomPrintSetting.PSDFile = Design(u"one"_s);
    const QString photo = AddPhoto(u"portrait.jpg"_s, 1000, 1500)->Path();
    const QImage filled = Scaled(photo, 600, 900).copy(0, 250, 600, 400);
    const QImage turned = QImage(photo).transformed(QTransform().rotate(-90));
    struct Case
    {
        bool Fit;
        bool Landscape;  // AltMode with ForceLandscape: portraits are turned first
        QRect Placed;
        QImage Expected;
    } cases[] = {
        {false, false, QRect(100 + 167, 100, 266, 400), Scaled(photo, 266, 400)},
        {true, false, QRect(100, 100, 600, 400), filled},
        {false, true, QRect(100, 100, 600, 400),
         turned.scaled(600, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fit);
        SCOPED_TRACE(c.Landscape);
        Goods->CustomPrintSetting.ImageInfos[0].Fit = c.Fit;
        Goods->CustomPrintSetting.AltMode = Goods->CustomPrintSetting.ForceLandscape = c.Landscape;
        const QImage page = Export();
        ASSERT_EQ(page.size(), QSize(800, 600));
        EXPECT_GT(VMPsnr(page.copy(c.Placed), c.Expected), 30);
        // Beside the placed picture the design shows.
        if (c.Placed.width() < 600) {
            EXPECT_TRUE(VMNearColour(page.pixel(c.Placed.left() - 1, 300), qRgb(255, 255, 255), 0));
            EXPECT_TRUE(VMNearColour(page.pixel(c.Placed.right() + 1, 300), qRgb(255, 255, 255), 0));
        }
        EXPECT_TRUE(VMNearColour(page.pixel(400, 99), qRgb(255, 255, 255), 0));
    }
}

// Small pictures grow to the slot (the short side of a portrait against the slot's long
// side), and "Rotate" turns them before the fit.
TEST_F(VMShopCustomPrintTest, SmallAndTurnedPhotos)
{
    Goods->CustomPrintSetting.PSDFile = Design(u"one"_s);
    TVMFileEx* file = AddPhoto(u"small.jpg"_s, 150, 100);
    const QString photo = file->Path();
    QImage turned = QImage(photo).transformed(QTransform().rotate(-90));
    struct Case
    {
        int Rotate;
        QRect Placed;
        QImage Expected;
    } cases[] = {
        {0, QRect(100, 100, 600, 400), Scaled(photo, 600, 400)},
        // Grown to 600 x 400 first, then turned to 400 x 600 and reduced to 266 x 400.
        {90, QRect(100 + 167, 100, 266, 400), turned.scaled(266, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Rotate);
        file->Props().SetInteger(u"Rotate"_s, c.Rotate);
        const QImage page = Export();
        EXPECT_GT(VMPsnr(page.copy(c.Placed), c.Expected), 28);
    }
}

// An edited photo moves by its offsets, takes the edited size and is cut to the slot; an
// edited size of 0 or less ends the page before anything is written.
TEST_F(VMShopCustomPrintTest, EditedPhotoIsCutToTheSlot)
{
    Goods->CustomPrintSetting.PSDFile = Design(u"one"_s);
    TVMFileEx* file = AddPhoto(u"edited.jpg"_s, 1400, 1000);
    file->Props().SetBoolean(Code + u".Edited"_s, true);
    file->Props().SetInteger(Code + u".Edit_X"_s, -50);
    file->Props().SetInteger(Code + u".Edit_Y"_s, -50);
    file->Props().SetInteger(Code + u".Edit_Width"_s, 700);
    file->Props().SetInteger(Code + u".Edit_Height"_s, 500);
    const QImage page = Export();
    ASSERT_EQ(page.size(), QSize(800, 600));
    EXPECT_GT(VMPsnr(page.copy(100, 100, 600, 400), Scaled(file->Path(), 700, 500).copy(50, 50, 600, 400)), 30);
    EXPECT_TRUE(VMNearColour(page.pixel(99, 300), qRgb(255, 255, 255), 0));
    EXPECT_TRUE(VMNearColour(page.pixel(400, 501), qRgb(255, 255, 255), 0));

    // Moved wholly above the slot: nothing of it is printed.
    file->Props().SetInteger(Code + u".Edit_X"_s, 0);
    file->Props().SetInteger(Code + u".Edit_Y"_s, -100);
    file->Props().SetInteger(Code + u".Edit_Height"_s, 90);
    QImage white(800, 600, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_EQ(VMPsnr(Export(), white), std::numeric_limits<double>::infinity());

    for (const auto& [width, height] : {std::pair{0, 500}, {700, -1}, {-700, -500}}) {
        SCOPED_TRACE(width);
        QFile::remove(ExportPath());
        file->Props().SetInteger(Code + u".Edit_Width"_s, width);
        file->Props().SetInteger(Code + u".Edit_Height"_s, height);
        VMLogCapture log;
        Export(false);
        EXPECT_FALSE(QFileInfo::exists(ExportPath()));
        EXPECT_TRUE(log.Lines().contains(u"ExportGoodsOfCustomPrint|画像サイズが大きすぎます。"_s));
    }
}

// With a design for editing the edit position is the layer's own place on the page, not an
// offset from the slot.
TEST_F(VMShopCustomPrintTest, EditWithDesignPlacesTheEditAtItsPosition)
{
    Goods->CustomPrintSetting.EditWithDesign = true;
    Goods->CustomPrintSetting.PSDFile = Design(u"one"_s);
    TVMFileEx* file = AddPhoto(u"edited.jpg"_s, 600, 400);
    file->Props().SetBoolean(Code + u".Edited"_s, true);
    file->Props().SetInteger(Code + u".Edit_X"_s, 50);
    file->Props().SetInteger(Code + u".Edit_Y"_s, 50);
    file->Props().SetInteger(Code + u".Edit_Width"_s, 600);
    file->Props().SetInteger(Code + u".Edit_Height"_s, 400);
    const QImage page = Export();
    ASSERT_EQ(page.size(), QSize(800, 600));
    // Placed at (50, 50) and cut to the slot at (100, 100).
    EXPECT_GT(VMPsnr(page.copy(100, 100, 550, 350), QImage(file->Path()).copy(50, 50, 550, 350)), 30);
    EXPECT_TRUE(VMNearColour(page.pixel(99, 99), qRgb(255, 255, 255), 0));
    EXPECT_TRUE(VMNearColour(page.pixel(680, 480), qRgb(255, 255, 255), 0));
}

// A mask layer lets the photo show only where it is opaque, and is itself left out; a mask
// that lies elsewhere in the slot keeps that part of the photo.
TEST_F(VMShopCustomPrintTest, MaskKeepsWhatItCovers)
{
    const QString photo = AddPhoto(u"wide.jpg"_s, 600, 400)->Path();
    QImage white(300, 400, QImage::Format_RGB32);
    white.fill(Qt::white);
    struct Case
    {
        int MaskLeft;  // on the page; the slot's left is 100
        int Other;     // left of the half that stays white
    } cases[] = {{100, 400}, {400, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.MaskLeft);
        Goods->CustomPrintSetting.PSDFile =
            Design(u"mask"_s + QString::number(c.MaskLeft), {{u"Mask_0"_s, QRect(c.MaskLeft, 100, 300, 400), u"black"_s}});
        const QImage page = Export();
        ASSERT_EQ(page.size(), QSize(800, 600));
        EXPECT_GT(VMPsnr(page.copy(c.MaskLeft, 100, 300, 400), QImage(photo).copy(c.MaskLeft - 100, 0, 300, 400)), 30);
        EXPECT_EQ(VMPsnr(page.copy(c.Other, 100, 300, 400), white), std::numeric_limits<double>::infinity());
    }
}

// The picture of a slot comes from the goods' export folder ($IMAGE/<code>/) when one was
// made there, a TIFF before a PNG before a JPEG, else from the file itself.
TEST_F(VMShopCustomPrintTest, ExportedPictureIsPreferred)
{
    Goods->CustomPrintSetting.PSDFile = Design(u"one"_s);
    AddPhoto(u"IMG_1.JPG"_s, 600, 400);
    const QString exported = Order->ImageDir() + Code + u"/IMG_1"_s;
    QDir().mkpath(Order->ImageDir() + Code);
    const auto plain = [](const QString& AColour, const QString& APath) {
        return VMConvert({u"-size"_s, u"600x400"_s, u"xc:"_s + AColour}, APath);
    };
    ASSERT_TRUE(plain(u"yellow"_s, exported + u".jpg"_s));
    EXPECT_TRUE(VMNearColour(Export().pixel(400, 300), qRgb(255, 255, 0), 2));
    ASSERT_TRUE(plain(u"cyan"_s, exported + u".png"_s));
    EXPECT_TRUE(VMNearColour(Export().pixel(400, 300), qRgb(0, 255, 255), 0));
    ASSERT_TRUE(plain(u"magenta"_s, exported + u".tif"_s));
    EXPECT_TRUE(VMNearColour(Export().pixel(400, 300), qRgb(255, 0, 255), 0));

    // The picture exported for a RAW file is read as what it is, not as a RAW file.
    Files.Clear();
    F.WriteBytes(Order->FileDir() + u"IMG_2.CR2"_s, "not a raw file");
    AddFile(Order->FileDir() + u"IMG_2.CR2"_s);
    ASSERT_TRUE(plain(u"lime"_s, Order->ImageDir() + Code + u"/IMG_2.png"_s));
    EXPECT_TRUE(VMNearColour(Export().pixel(400, 300), qRgb(0, 255, 0), 0));
}

// Without a design the page is the background colour with the photo in a full-page slot.
TEST_F(VMShopCustomPrintTest, PageWithoutDesign)
{
    Goods->CustomPrintSetting.PSDFile = F.Dir.File(u"designs/missing.psd"_s);
    Goods->CustomPrintSetting.BackColor = 0x00336699;  // blue 0x33, green 0x66, red 0x99
    const QString photo = AddPhoto(u"tall.jpg"_s, 100, 200)->Path();
    const QImage page = Export();
    ASSERT_EQ(page.size(), QSize(300, 200));
    // 100 x 200 grows to 150 x 300 (short side to the slot's long side), then is reduced
    // to 100 x 200 and centred.
    EXPECT_GT(VMPsnr(page.copy(100, 0, 100, 200), QImage(photo)), 30);
    for (const QPoint p : {QPoint(5, 5), QPoint(99, 100), QPoint(200, 199), QPoint(295, 10)})
        EXPECT_EQ(page.pixel(p), qRgb(0x99, 0x66, 0x33)) << p.x() << "," << p.y();

    // Saved as JPEG at the export quality.
    F.Manager->ExpJPEGQuality = 90;
    ASSERT_TRUE(F.Manager->ExportGoodsOfCustomPrint(Order, ExportPath(u".jpg"_s), &Files, Goods, &Page));
    EXPECT_EQ(VMIdentifyQuality(ExportPath(u".jpg"_s)), 90);

    // A design alone: the slots take no pictures.
    Goods->CustomPrintSetting.OnlyOneDesign = true;
    EXPECT_EQ(Export().pixel(150, 100), qRgb(0x99, 0x66, 0x33));
}

// A page beyond the size limits is scaled down, and saved at the limited size.
TEST_F(VMShopCustomPrintTest, PageBeyondTheSizeLimitsIsScaledDown)
{
    Goods->CustomPrintSetting.PSDFile = F.Dir.File(u"designs/missing.psd"_s);
    Goods->CustomPrintSetting.BackColor = 0x000000FF;
    Goods->PrintSetting.BaseWidth = 13000;
    Goods->PrintSetting.BaseHeight = 100;
    Goods->CustomPrintSetting.OnlyOneDesign = true;
    AddPhoto(u"a.jpg"_s, 60, 40);
    const QImage page = Export();
    ASSERT_EQ(page.size(), QSize(12500, 96));
    EXPECT_EQ(page.pixel(12499, 95), qRgb(255, 0, 0));
}

// With a base sheet the page is drawn into its slot and the base sheet is what is saved.
TEST_F(VMShopCustomPrintTest, PageSavedInsideItsBaseSheet)
{
    Goods->CustomPrintSetting.EditWithDesign = true;
    Goods->CustomPrintSetting.DrawToBaseSheetWhenTimeOfExport = true;
    Goods->CustomPrintSetting.ImageNumInBaseSheet = 1;
    Goods->CustomPrintSetting.BaseSheetImageInfos.assign(1, {});
    Goods->CustomPrintSetting.BaseSheetPSDFile = F.Dir.File(u"base.psd"_s);
    ASSERT_TRUE(VMMakePsd(Goods->CustomPrintSetting.BaseSheetPSDFile, {1000, 700}, kComposite,
                          {{u"Back"_s, QRect(0, 0, 1000, 700), u"steelblue"_s},
                           {u"Image_0"_s, QRect(100, 50, 800, 600), u"none"_s}}));
    Goods->CustomPrintSetting.PSDFile = Design(u"one"_s);
    const QString photo = AddPhoto(u"a.jpg"_s, 600, 400)->Path();
    const QImage page = Export();
    ASSERT_EQ(page.size(), QSize(1000, 700));
    EXPECT_TRUE(VMNearColour(page.pixel(50, 50), qRgb(70, 130, 180), 0));
    EXPECT_TRUE(VMNearColour(page.pixel(150, 100), qRgb(255, 255, 255), 0));
    EXPECT_GT(VMPsnr(page.copy(200, 150, 600, 400), QImage(photo)), 30);
}

// What no layer covers is printed white.
TEST_F(VMShopCustomPrintTest, UncoveredPartsOfThePagePrintWhite)
{
    Goods->CustomPrintSetting.PSDFile = F.Dir.File(u"bare.psd"_s);
    ASSERT_TRUE(VMMakePsd(Goods->CustomPrintSetting.PSDFile, {800, 600}, kComposite,
                          {{u"Image_0"_s, QRect(100, 100, 600, 400), u"none"_s},
                           {u"Band"_s, QRect(0, 550, 800, 50), u"blue"_s}}));
    AddPhoto(u"a.jpg"_s, 600, 400);
    ASSERT_TRUE(F.Manager->ExportGoodsOfCustomPrint(Order, ExportPath(u".jpg"_s), &Files, Goods, &Page));
    const QImage page(ExportPath(u".jpg"_s));
    ASSERT_EQ(page.size(), QSize(800, 600));
    EXPECT_TRUE(VMNearColour(page.pixel(20, 20), qRgb(255, 255, 255), 2));
    EXPECT_TRUE(VMNearColour(page.pixel(20, 580), qRgb(0, 0, 255), 4));
}

// Three slots and two files: the third slot's layers go, the page texts stay and are drawn.
TEST_F(VMShopCustomPrintTest, SlotsWithoutAFileAreEmptyAndPageTextsDrawn)
{
    Goods->CustomPrintSetting.ImageNum = 3;
    Goods->CustomPrintSetting.DiscNoNum = 1;
    Goods->CustomPrintSetting.PageNoNum = 1;
    TcmGoodsTextInfo style;
    style.Size = 40;
    style.Color = 0x000000FF;
    style.Antialias = false;
    Goods->CustomPrintSetting.DiscNoInfos = {style};
    Goods->CustomPrintSetting.PageNoInfos = {style};
    Goods->CustomPrintSetting.PSDFile = Design(
        u"three"_s, {{u"Image_1"_s, QRect(0, 0, 100, 100), u"none"_s},
                     {u"Image_2"_s, QRect(700, 0, 100, 100), u"lime"_s},
                     {u"Name_2"_s, QRect(700, 500, 100, 100), u"lime"_s},
                     {u"DiscNo_0"_s, QRect(0, 520, 300, 80), u"none"_s},
                     {u"PageNo_0"_s, QRect(400, 520, 300, 80), u"none"_s}});
    AddPhoto(u"a.jpg"_s, 600, 400);
    AddPhoto(u"b.jpg"_s, 100, 100);
    Page.SetString(u"DiscNo"_s, u"DISC 1"_s);
    Page.SetString(u"PageNo"_s, u"1 / 3"_s);
    const QImage page = Export();
    ASSERT_EQ(page.size(), QSize(800, 600));
    // The empty slot's green design is cleared, not printed.
    EXPECT_EQ(page.pixel(750, 50), qRgb(255, 255, 255));
    EXPECT_EQ(page.pixel(750, 550), qRgb(255, 255, 255));
    // Red text somewhere in each page-text layer.
    for (const QRect area : {QRect(0, 520, 300, 80), QRect(400, 520, 300, 80)}) {
        int red = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (VMNearColour(page.pixel(x, y), qRgb(255, 0, 0), 40)) ++red;
        EXPECT_GT(red, 20) << area.x();
    }
}

// The layers saved beside the page: the slots without a file lose their layers, page texts
// and a QR layer (not counted by the goods, so not cleared) stay, a kind frame lies right
// above its slot, and "!", "@" and mask layers are gone.
TEST_F(VMShopCustomPrintTest, LayersSavedBesideThePage)
{
    F.Manager->ExpExportThePSD = true;
    Goods->CustomPrintSetting.ImageNum = 3;
    Goods->CustomPrintSetting.DrawExtTypeFrame = true;
    QList<VMPsdLayer> more{{u"Image_1"_s, QRect(0, 0, 100, 80), u"none"_s}};
    for (const QString& name : {u"Image_"_s, u"Name_"_s, u"Date_"_s, u"Time_"_s, u"Make_"_s, u"Model_"_s, u"Size_"_s})
        more << VMPsdLayer{name + u"2"_s, QRect(700, 0, 100, 40), u"lime"_s};
    more << VMPsdLayer{u"DiscNo_0"_s, QRect(0, 520, 300, 80), u"none"_s}
         << VMPsdLayer{u"PageNo_0"_s, QRect(400, 520, 300, 80), u"none"_s}
         << VMPsdLayer{u"QRCode_0"_s, QRect(20, 20, 60, 60), u"orange"_s}
         << VMPsdLayer{u"Mask_0"_s, QRect(100, 100, 300, 400), u"black"_s}
         << VMPsdLayer{u"\\@Note"_s, QRect(0, 0, 50, 50), u"red"_s}
         << VMPsdLayer{u"!Hidden"_s, QRect(0, 0, 50, 50), u"red"_s};
    Goods->CustomPrintSetting.PSDFile = Design(u"layers"_s, more);
    AddPhoto(u"a.jpg"_s, 600, 400);
    F.WriteBytes(Order->FileDir() + u"IMG_2.CR2"_s, "not a raw file");
    AddFile(Order->FileDir() + u"IMG_2.CR2"_s);
    Page.SetString(u"PhotosURI"_s, u"https://photos.example.com/a"_s);
    ASSERT_FALSE(Export().isNull());

    const std::unique_ptr<TImageEnView> saved = VMCreateViewFromPSD(Order->RootDir() + u"page.psd"_s);
    ASSERT_TRUE(saved);
    QStringList names;
    for (int i = 0; i < saved->LayersCount(); ++i) names << saved->Layer(i)->Name;
    EXPECT_EQ(names, (QStringList{u"Back"_s, u"Image_0"_s, u"Image_1"_s, u"Frame_1"_s, u"DiscNo_0"_s, u"PageNo_0"_s,
                                  u"QRCode_0"_s}));
    const TIELayer* qr = VMLayersFindByName(saved.get(), u"QRCode_0"_s, {});
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->Bitmap.Pixel(30, 30), qRgb(255, 165, 0));
    EXPECT_EQ(QSize(saved->LoadedWidth, saved->LoadedHeight), QSize(800, 600));
}

// RAW files and movies get a double frame: 2 pixels of the kind colour (a colour reference,
// red in the lowest byte), then 2 pixels of white; the slot shows the kind's icon.
TEST_F(VMShopCustomPrintTest, KindFramesOfRawFilesAndMovies)
{
    Goods->CustomPrintSetting.ImageNum = 3;
    Goods->CustomPrintSetting.DrawExtTypeFrame = true;
    Goods->CustomPrintSetting.PSDFile =
        Design(u"kinds"_s,
               {{u"Back2"_s, QRect(0, 0, 800, 600), u"black"_s},
                {u"Image_1"_s, QRect(0, 0, 100, 80), u"none"_s},
                {u"Image_2"_s, QRect(200, 0, 100, 80), u"none"_s}});
    // Image_0 lies under the black sheet; slots 1 and 2 are on top.
    AddPhoto(u"a.jpg"_s, 60, 40);
    F.WriteBytes(Order->FileDir() + u"IMG_2.CR2"_s, "not a raw file");
    F.WriteBytes(Order->FileDir() + u"MOV_3.MP4"_s, "not a movie");
    AddFile(Order->FileDir() + u"IMG_2.CR2"_s);
    AddFile(Order->FileDir() + u"MOV_3.MP4"_s);
    const QImage page = Export();
    ASSERT_EQ(page.size(), QSize(800, 600));
    struct Case
    {
        int Left;
        QRgb Kind;
    } cases[] = {{0, qRgb(0xFE, 0xF0, 0xBA)}, {200, qRgb(0x66, 0x99, 0xCC)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Left);
        for (const int x : {0, 1}) EXPECT_EQ(page.pixel(c.Left + x, 40), c.Kind);
        for (const int x : {2, 3}) EXPECT_EQ(page.pixel(c.Left + x, 40), qRgb(255, 255, 255));
        EXPECT_EQ(page.pixel(c.Left + 4, 40), qRgb(0, 0, 0));
        EXPECT_EQ(page.pixel(c.Left + 50, 1), c.Kind);
        EXPECT_EQ(page.pixel(c.Left + 99, 79), c.Kind);
    }
}

// A saved overlay "<code>.Overlay" is a name inside the order's $OVERLAY folder: it is laid
// over the slot; a name that leads out of the folder is not followed.
TEST_F(VMShopCustomPrintTest, SavedOverlayNameStaysInsideTheOverlayFolder)
{
    Goods->CustomPrintSetting.PSDFile = Design(u"one"_s);
    TVMFileEx* file = AddPhoto(u"a.jpg"_s, 600, 400);
    const auto overlay = [](const QString& APath, const QString& AColour) {
        QDir().mkpath(QFileInfo(APath).path());
        return VMConvert({u"-size"_s, u"600x400"_s, u"xc:none"_s, u"-fill"_s, AColour, u"-draw"_s,
                          u"rectangle 0,0 99,99"_s},
                         APath, u"png32"_s);
    };
    ASSERT_TRUE(overlay(Order->OverlayDir() + u"mine.png"_s, u"yellow"_s));
    ASSERT_TRUE(overlay(Order->RootDir() + u"evil.png"_s, u"magenta"_s));
    struct Case
    {
        QString Value;
        QRgb Corner;
    } cases[] = {
        {u"mine.png"_s, qRgb(255, 255, 0)},
        {u"../evil.png"_s, 0},
        {Order->RootDir() + u"evil.png"_s, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value.toStdString());
        file->Props().SetString(Code + u".Overlay"_s, c.Value);
        const QImage page = Export();
        const QRgb corner = page.pixel(150, 150);
        if (c.Corner) {
            EXPECT_EQ(corner, c.Corner);
        } else {
            EXPECT_FALSE(VMNearColour(corner, qRgb(255, 0, 255), 60));
        }
    }
}

// With a design for editing the overlay lies on top, or under the page with
// CopyLayersToBottom.
TEST_F(VMShopCustomPrintTest, EditWithDesignOverlayOnTopOrAtTheBottom)
{
    Goods->CustomPrintSetting.EditWithDesign = true;
    Goods->CustomPrintSetting.PSDFile = Design(u"one"_s);
    TVMFileEx* file = AddPhoto(u"a.jpg"_s, 600, 400);
    ASSERT_TRUE(VMConvert({u"-size"_s, u"800x600"_s, u"xc:none"_s, u"-fill"_s, u"orange"_s, u"-draw"_s,
                           u"rectangle 0,0 49,49"_s},
                          Order->OverlayDir() + u"a.png"_s, u"png32"_s));
    file->Props().SetString(Code + u".Overlay"_s, u"a.png"_s);
    for (const bool bottom : {false, true}) {
        SCOPED_TRACE(bottom);
        Goods->CustomPrintSetting.CopyLayersToBottom = bottom;
        const QImage page = Export();
        EXPECT_EQ(page.pixel(10, 10), bottom ? qRgb(255, 255, 255) : qRgb(255, 165, 0));
    }
}

// Without a saved overlay the manager's catalog reads the file: its camera make lands in the
// file's values (and on the page's make layer), and the overlay is built from the item (here
// a 30-pixel red frame at the top, laid over the slot); a saved overlay is used as it is.
TEST_F(VMShopCustomPrintTest, OverlayAndCameraMakeFromTheCatalogWithoutASavedOverlay)
{
    TVMCatalog catalog;
    catalog.Media = &Media;
    F.Manager->Catalog = &catalog;
    Goods->PrintSetting.AllowFrame = true;
    Goods->PrintSetting.FrameSizeU = 30;
    Goods->PrintSetting.FrameColor = 0x000000FF;
    Goods->PrintSetting.FrameAlpha = 255;
    Goods->CustomPrintSetting.BaseImageWidth = 600;
    Goods->CustomPrintSetting.BaseImageHeight = 400;
    Goods->CustomPrintSetting.PSDFile = Design(u"make"_s, {{u"Make_0"_s, QRect(100, 520, 600, 60), u"none"_s}});
    TVMFileEx* file = AddPhoto(u"cam.jpg"_s, 600, 400);
    ASSERT_TRUE(VMSetExifOrientation(file->Path(), 1, u"TestCam"_s));
    ASSERT_TRUE(VMConvert({u"-size"_s, u"10x10"_s, u"xc:none"_s}, Order->OverlayDir() + u"saved.png"_s, u"png32"_s));
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved);
        file->Props().Delete(u"Exif_Make"_s);
        file->Props().SetString(Code + u".Overlay"_s, saved ? u"saved.png"_s : QString());
        const QImage page = Export();
        EXPECT_EQ(file->Props().GetString(u"Exif_Make"_s), saved ? QString() : u"TestCam"_s);
        // Something dark on the make layer only when the make is known.
        int dark = 0;
        for (int y = 520; y < 580; ++y)
            for (int x = 100; x < 700; ++x)
                if (qGray(page.pixel(x, y)) < 128) ++dark;
        EXPECT_EQ(dark > 0, !saved) << dark;
        EXPECT_EQ(VMNearColour(page.pixel(400, 100), qRgb(255, 0, 0), 0), !saved);
        EXPECT_EQ(VMNearColour(page.pixel(400, 129), qRgb(255, 0, 0), 0), !saved);
        EXPECT_FALSE(VMNearColour(page.pixel(400, 131), qRgb(255, 0, 0), 30));
    }
    F.Manager->Catalog = nullptr;
}

// With a design for editing, the texts of the custom images of the first file's layout are
// drawn with each image's own date; the files' values are put back afterwards.
TEST_F(VMShopCustomPrintTest, EditWithDesignDatesOfCustomImages)
{
    TVMCatalog catalog;
    catalog.Media = &Media;
    F.Manager->Catalog = &catalog;
    F.Manager->ExpExportThePSD = true;
    Goods->CustomPrintSetting.EditWithDesign = true;
    Goods->CustomPrintSetting.ImageNum = 2;
    Goods->CustomPrintSetting.PSDFile = Design(u"dates"_s, {{u"Image_1"_s, QRect(0, 0, 100, 80), u"none"_s},
                                                             {u"Date_1"_s, QRect(100, 520, 400, 40), u"none"_s}});
    TcmGoodsImageInfo& info = Goods->CustomPrintSetting.ImageInfos[1];
    info.Date.Size = 24;
    info.Date.Color = 0x000000FF;
    info.Date.Format = u"yyyy/mm/dd"_s;
    TVMFileEx* first = AddPhoto(u"a.jpg"_s, 600, 400);
    TVMFileEx* second = AddPhoto(u"b.jpg"_s, 100, 80);
    const TDateTime own = VMQDateTimeToDateTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    second->Props().SetDateTime(u"Date"_s, own);
    second->Props().SetBoolean(u"DateFromMeta"_s, false);
    TVMProperties& props = first->Props();
    props.SetBoolean(Code + u".Edited"_s, true);
    props.SetInteger(Code + u".Edit_X"_s, 100);
    props.SetInteger(Code + u".Edit_Y"_s, 100);
    props.SetInteger(Code + u".Edit_Width"_s, 600);
    props.SetInteger(Code + u".Edit_Height"_s, 400);
    props.SetInteger(Code + u".Edit_CustomImageNum"_s, 2);
    props.SetString(Code + u".Edit_CI_1.ItemFile"_s, second->Path());
    props.SetDateTime(Code + u".Edit_CI_1.Date"_s, VMQDateTimeToDateTime(QDateTime(QDate(2024, 5, 6), QTime(7, 8))));
    props.SetBoolean(Code + u".Edit_CI_1.DateFromMeta"_s, true);
    ASSERT_FALSE(Export().isNull());

    const std::unique_ptr<TImageEnView> saved = VMCreateViewFromPSD(Order->RootDir() + u"page.psd"_s);
    ASSERT_TRUE(saved);
    const TIELayer* date = VMLayersFindByName(saved.get(), u"Date_1"_s, {});
    ASSERT_TRUE(date);
    const auto expected = [&](const QString& AText) {
        TIELayer layer;
        layer.Width = 400;
        layer.Height = 40;
        layer.Bitmap = *VMCreateTransparentBitmap(400, 40);
        DrawCustomPrintInfo(&layer, info.Date, AText);
        return layer.Bitmap.ToImage();
    };
    const QImage drawn = date->Bitmap.ToImage();
    EXPECT_GT(VMPsnr(drawn, expected(u"2024/05/06"_s)), VMPsnr(drawn, expected(u"2020/01/02"_s)) + 10);
    EXPECT_EQ(second->Props().GetDateTime(u"Date"_s), own);
    EXPECT_FALSE(second->Props().GetBoolean(u"DateFromMeta"_s, true));
    F.Manager->Catalog = nullptr;
}

// --- Bad input ------------------------------------------------------------------------------

// Designs that do not load, and pictures that do not decode: false (or the icon for the
// picture), and nothing written outside the order folder.
TEST_F(VMShopCustomPrintTest, BadDesignsAndPictures)
{
    const QString good = Design(u"one"_s);
    QFile whole(good);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QString cut = F.Dir.Write(u"designs/cut.psd"_s, whole.read(200));
    // A header claiming 30000 x 30000 pixels, 8 bits, RGB, and nothing after it.
    QByteArray header("8BPS\0\1\0\0\0\0\0\0\0\3", 14);
    for (const quint32 v : {30000u, 30000u})
        for (const int shift : {24, 16, 8, 0}) header += char(v >> shift);
    header += QByteArray("\0\x08\0\x03", 4);
    const QString huge = F.Dir.Write(u"designs/huge.psd"_s, header);
    AddPhoto(u"a.jpg"_s, 60, 40);
    const QStringList before = FilesBelow(F.Dir.Path());
    for (const QString& design : {cut, huge}) {
        SCOPED_TRACE(design.toStdString());
        Goods->CustomPrintSetting.PSDFile = design;
        EXPECT_FALSE(F.Manager->ExportGoodsOfCustomPrint(Order, ExportPath(), &Files, Goods, &Page));
        EXPECT_EQ(FilesBelow(F.Dir.Path()), before);
    }

    // A photo that does not decode gets the icon of its kind; the page is still made.
    Goods->CustomPrintSetting.PSDFile = good;
    F.WriteBytes(Files.Items(0)->Path(), "not a picture");
    EXPECT_TRUE(F.Manager->ExportGoodsOfCustomPrint(Order, ExportPath(), &Files, Goods, &Page));
    QStringList after = before;
    after << QDir(F.Dir.Path()).relativeFilePath(ExportPath());
    after.sort();
    EXPECT_EQ(FilesBelow(F.Dir.Path()), after);

    // Missing arguments and goods that are no custom print.
    EXPECT_FALSE(F.Manager->ExportGoodsOfCustomPrint(nullptr, ExportPath(), &Files, Goods, &Page));
    EXPECT_FALSE(F.Manager->ExportGoodsOfCustomPrint(Order, ExportPath(), nullptr, Goods, &Page));
    EXPECT_FALSE(F.Manager->ExportGoodsOfCustomPrint(Order, ExportPath(), &Files, nullptr, &Page));
    Goods->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    EXPECT_FALSE(F.Manager->ExportGoodsOfCustomPrint(Order, ExportPath(), &Files, Goods, &Page));
}

// A page design or base sheet whose header declares a canvas too large to allocate is refused
// from its header: the PSD reader never runs on it, and the refusal is logged.
TEST_F(VMShopCustomPrintTest, OversizedDesignsAreRefusedFromTheirHeader)
{
    // A header claiming 30000 x 30000 pixels, 8 bits, RGB, and a few bytes that are no layers.
    QByteArray header("8BPS\0\1\0\0\0\0\0\0\0\3", 14);
    for (const quint32 v : {30000u, 30000u})
        for (const int shift : {24, 16, 8, 0}) header += char(v >> shift);
    header += QByteArray("\0\x08\0\x03", 4) + "no layers";
    const QString huge = F.Dir.Write(u"designs/huge.psd"_s, header);
    AddPhoto(u"a.jpg"_s, 60, 40);
    VMLogCapture log;

    Goods->CustomPrintSetting.PSDFile = huge;
    EXPECT_FALSE(F.Manager->ExportGoodsOfCustomPrint(Order, ExportPath(), &Files, Goods, &Page));
    Goods->CustomPrintSetting.EditWithDesign = true;
    Goods->CustomPrintSetting.DrawToBaseSheetWhenTimeOfExport = true;
    TImageEnView page;
    EXPECT_EQ(F.Manager->DrawCustomPrintToBaseSheet(Order, Goods, huge, &page), nullptr);

    EXPECT_TRUE(log.Messages().filter(u"Load:"_s).isEmpty()) << log.Lines().join(u'\n').toStdString();
    EXPECT_EQ(log.Messages().filter(u"画像サイズが大きすぎます。 -> "_s + huge).size(), 2);
    EXPECT_FALSE(QFileInfo::exists(ExportPath()));
}

// --- Slot texts -----------------------------------------------------------------------------

class VMShopCustomPrintTextTest : public VMShopCustomPrintTest
{
protected:
    TImageEnView Sheet;

    // The text layers of slot 0, 400 x 40 each, transparent.
    void AddTextLayers()
    {
        int y = 0;
        for (const QString& name : {u"Name_0"_s, u"Date_0"_s, u"Time_0"_s, u"Make_0"_s, u"Model_0"_s, u"Size_0"_s}) {
            TIELayer* layer = Sheet.LayersAdd();
            layer->Name = name;
            layer->PosY = y;
            y += 40;
            layer->Width = 400;
            layer->Height = 40;
            layer->Bitmap = *VMCreateTransparentBitmap(400, 40);
        }
        Sheet.LoadedWidth = 400;
        Sheet.LoadedHeight = y;
    }

    // The layer as DrawCustomPrintInfo draws AText onto a blank one (blank for no text).
    static QImage Expected(const TcmGoodsTextInfo& AStyle, const QString& AText)
    {
        TIELayer layer;
        layer.Width = 400;
        layer.Height = 40;
        layer.Bitmap = *VMCreateTransparentBitmap(400, 40);
        if (!AText.isEmpty()) DrawCustomPrintInfo(&layer, AStyle, AText);
        return layer.Bitmap.ToImage();
    }
    QImage Drawn(const QString& AName) { return VMLayersFindByName(&Sheet, AName, {})->Bitmap.ToImage(); }
};

TEST_F(VMShopCustomPrintTextTest, TextsOfASlot)
{
    TcmGoodsImageInfo info;
    for (TcmGoodsTextInfo* style : {&info.Name, &info.Date, &info.Time, &info.Size}) {
        style->Size = 24;
        style->Color = 0x000000FF;
    }
    info.Date.Format = u"yyyy/mm/dd"_s;
    info.Time.Format = u"hh:nn"_s;
    const TDateTime taken = VMQDateTimeToDateTime(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    struct Case
    {
        QString Label;
        bool FromMeta;
        bool DrawExt;
        bool IsDir;
        int SizeUnit;
        qint64 Size;
        QString Make;
        QString Name, Date, Time, SizeText;
    } cases[] = {
        {u"no date from the metadata"_s, false, false, false, 1, 2048, QString(), u"旅行の写真"_s,
         u"----/--/-- --:--:--"_s, u"--:--:--"_s, u"2048 B"_s},
        {u"date from the metadata"_s, true, true, false, 2, 2048, u"Canon"_s, u"旅行の写真.JPG"_s, u"2024/05/06"_s,
         u"07:08"_s, u"2.00 KB"_s},
        {u"largest unit"_s, true, false, false, 0, 3145728, QString(), u"旅行の写真"_s, u"2024/05/06"_s, u"07:08"_s,
         u"3.00 MB"_s},
        {u"mebibytes"_s, false, false, false, 3, 2048, QString(), u"旅行の写真"_s, u"----/--/-- --:--:--"_s,
         u"--:--:--"_s, u"0.00 MB"_s},
        {u"folder"_s, true, false, true, 1, 2048, u"Canon"_s, u"旅行の写真"_s, QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label.toStdString());
        while (Sheet.LayersCount() > 0) Sheet.LayersRemove(0);
        AddTextLayers();
        TVMFileEx file;
        file.SetPath(Order->FileDir() + u"IMG_0001.JPG"_s);
        file.SetIsDir(c.IsDir);
        file.SetSize(c.Size);
        file.Props().SetString(u"Name"_s, u"旅行の写真.JPG"_s);
        file.Props().SetDateTime(u"Date"_s, taken);
        file.Props().SetBoolean(u"DateFromMeta"_s, c.FromMeta);
        if (!c.Make.isEmpty()) {
            file.Props().SetString(u"Exif_Make"_s, c.Make);
            file.Props().SetString(u"Exif_Model"_s, u"EOS R5"_s);
        }
        info.Name.DrawExt = c.DrawExt;
        info.Size.SizeUnit = c.SizeUnit;
        F.Manager->DrawStringsForCustomPrint(&Sheet, 0, &file, info);
        EXPECT_EQ(Drawn(u"Name_0"_s), Expected(info.Name, c.Name));
        EXPECT_EQ(Drawn(u"Date_0"_s), Expected(info.Date, c.Date));
        EXPECT_EQ(Drawn(u"Time_0"_s), Expected(info.Time, c.Time));
        EXPECT_EQ(Drawn(u"Size_0"_s), Expected(info.Size, c.SizeText));
        // Camera make and model in the time's style.
        EXPECT_EQ(Drawn(u"Make_0"_s), Expected(info.Time, c.Make));
        EXPECT_EQ(Drawn(u"Model_0"_s), Expected(info.Time, c.Make.isEmpty() ? QString() : u"EOS R5"_s));
    }
    // The expectations tell texts apart.
    EXPECT_NE(Expected(info.Size, u"2048 B"_s), Expected(info.Size, u"2048 KB"_s));
}

// --- Base sheet -----------------------------------------------------------------------------

// The page drawn into the base sheet's slots: turned by the slot's Rotate less 90 on a
// vertical sheet; the thumbnail keeps "@" layers, the plain picture does not.
TEST_F(VMShopCustomPrintTest, BaseSheetSlots)
{
    Goods->CustomPrintSetting.EditWithDesign = true;
    Goods->CustomPrintSetting.DrawToBaseSheetWhenTimeOfExport = true;
    Goods->CustomPrintSetting.ImageNumInBaseSheet = 2;
    const QString baseSheet = F.Dir.File(u"base.psd"_s);
    ASSERT_TRUE(VMMakePsd(baseSheet, {600, 300}, kComposite,
                          {{u"Back"_s, QRect(0, 0, 600, 300), u"steelblue"_s},
                           {u"Image_0"_s, QRect(0, 0, 200, 100), u"none"_s},
                           {u"Image_1"_s, QRect(300, 0, 200, 100), u"none"_s},
                           // convert reads a label beginning with "@" from a file unless escaped.
                           {u"\\@Guide"_s, QRect(0, 200, 100, 100), u"lime"_s}}));
    ASSERT_TRUE(VMLayersFindByName(VMCreateViewFromPSD(baseSheet).get(), u"@Guide"_s, {}));
    // The page: red left half, blue right half, and a green "@" mark at its top left.
    const auto makePage = [] {
        auto page = std::make_unique<TImageEnView>();
        page->LoadedWidth = page->Width = 200;
        page->LoadedHeight = page->Height = 100;
        for (const auto& [name, rect, colour] :
             {std::tuple{u"left"_s, QRect(0, 0, 100, 100), qRgb(255, 0, 0)},
              std::tuple{u"right"_s, QRect(100, 0, 100, 100), qRgb(0, 0, 255)},
              std::tuple{u"@mark"_s, QRect(0, 0, 20, 20), qRgb(0, 255, 0)}}) {
            TIELayer* layer = page->LayersAdd();
            layer->Name = name;
            layer->PosX = rect.x();
            layer->PosY = rect.y();
            layer->Width = rect.width();
            layer->Height = rect.height();
            layer->Bitmap = TIEBitmap(rect.width(), rect.height());
            layer->Bitmap.Fill(colour);
        }
        return page;
    };
    struct Case
    {
        TcmGoodsSheetDir Dir;
        int Rotate;
        bool Turned;
    } cases[] = {
        {TcmGoodsSheetDir::tdVertical, 90, false},
        {TcmGoodsSheetDir::tdHorizontal, 0, false},
        {TcmGoodsSheetDir::tdHorizontal, 90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Rotate);
        SCOPED_TRACE(int(c.Dir));
        Goods->CustomPrintSetting.SheetDir = c.Dir;
        Goods->CustomPrintSetting.BaseSheetImageInfos.assign(2, {});
        for (TcmGoodsBaseSheetImageInfo& info : Goods->CustomPrintSetting.BaseSheetImageInfos) info.Rotate = c.Rotate;
        Goods->CustomPrintSetting.BaseSheetImageInfos[0].Thumbnail = true;
        std::unique_ptr<TImageEnView> page = makePage();
        std::unique_ptr<TImageEnView> sheet =
            F.Manager->DrawCustomPrintToBaseSheet(Order, Goods, baseSheet, page.get());
        ASSERT_TRUE(sheet);
        // The "@" layers are gone from the base sheet and from the page.
        EXPECT_EQ(VMLayersFindByName(sheet.get(), u"@Guide"_s, {}), nullptr);
        EXPECT_EQ(VMLayersFindByName(page.get(), u"@mark"_s, {}), nullptr);
        const std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(sheet.get(), true);
        ASSERT_TRUE(flat);
        if (c.Turned) {
            // Turned a quarter counter-clockwise: blue above red, 50 x 100 in the middle.
            EXPECT_TRUE(VMNearColour(flat->Pixel(100, 10), qRgb(0, 0, 255), 8));
            EXPECT_TRUE(VMNearColour(flat->Pixel(100, 90), qRgb(255, 0, 0), 8));
            EXPECT_TRUE(VMNearColour(flat->Pixel(10, 50), qRgb(70, 130, 180), 8));
        } else {
            EXPECT_TRUE(VMNearColour(flat->Pixel(50, 50), qRgb(255, 0, 0), 8));
            EXPECT_TRUE(VMNearColour(flat->Pixel(150, 50), qRgb(0, 0, 255), 8));
            // The thumbnail slot shows the mark, the plain one does not.
            EXPECT_TRUE(VMNearColour(flat->Pixel(5, 5), qRgb(0, 255, 0), 8));
            EXPECT_TRUE(VMNearColour(flat->Pixel(305, 5), qRgb(255, 0, 0), 8));
        }
    }

    // A cut: the page's right half alone, fitted and centred in the slot.
    Goods->CustomPrintSetting.SheetDir = TcmGoodsSheetDir::tdHorizontal;
    TcmGoodsBaseSheetImageInfo& cut = Goods->CustomPrintSetting.BaseSheetImageInfos[1];
    cut = {};
    cut.Crop = true;
    cut.CropX = 100;
    cut.CropWidth = 100;
    cut.CropHeight = 100;
    std::unique_ptr<TImageEnView> page = makePage();
    std::unique_ptr<TImageEnView> sheet = F.Manager->DrawCustomPrintToBaseSheet(Order, Goods, baseSheet, page.get());
    ASSERT_TRUE(sheet);
    const std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(sheet.get(), true);
    ASSERT_TRUE(flat);
    EXPECT_TRUE(VMNearColour(flat->Pixel(355, 50), qRgb(0, 0, 255), 8));
    EXPECT_TRUE(VMNearColour(flat->Pixel(445, 50), qRgb(0, 0, 255), 8));
    EXPECT_TRUE(VMNearColour(flat->Pixel(340, 50), qRgb(70, 130, 180), 8));

    // No base sheet without its flags or its file.
    page = makePage();
    EXPECT_EQ(F.Manager->DrawCustomPrintToBaseSheet(Order, Goods, F.Dir.File(u"none.psd"_s), page.get()), nullptr);
    Goods->CustomPrintSetting.DrawToBaseSheetWhenTimeOfExport = false;
    EXPECT_EQ(F.Manager->DrawCustomPrintToBaseSheet(Order, Goods, baseSheet, page.get()), nullptr);
}

}  // namespace
