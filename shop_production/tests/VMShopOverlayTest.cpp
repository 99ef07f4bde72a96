// Print overlays: saved overlays, overlays built from an item's edit values (custom images,
// design foreground, frame, custom strings), the design foreground and background cut from a
// layered PSD once per goods, layer effects and rectangles between print resolutions.

#include "VMShop.h"

#include "VMCatalog.h"
#include "VMDefine.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMIEImageList.h"
#include "VMImage.h"
#include "VMImageDesign.h"
#include "VMLayers.h"
#include "VMLayersTestSupport.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMMediaTestFiles.h"
#include "VMShopPrintTestSupport.h"
#include "VMTestDir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The 26 bytes of a Photoshop file's header declaring an RGB canvas of AWidth x AHeight,
// then a few bytes that are no layers.
QByteArray PsdHeader(quint32 AWidth, quint32 AHeight)
{
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end. The 14 bytes are the signature, version 1, six reserved bytes and a channel count of 3.
    QByteArray head("8BPS\0\1\0\0\0\0\0\0\0\3", 14);
    // The format stores the height before the width, each as four bytes with the highest first:
    // 300 is written as 00 00 01 2C.
    for (const quint32 v : {AHeight, AWidth})
        for (const int shift : {24, 16, 8, 0}) head += char(v >> shift);
    // A depth of 8 bits and colour mode 3, RGB, complete the header: 14 + 8 + 4 = 26 bytes. The
    // text after it makes the file unreadable as a design, though its declared size can still be
    // read.
    return head + QByteArray("\0\x08\0\x03", 4) + "not really a design";
}

// A print goods of 1800 x 1200 pixels, a catalog with the media object and a manager.
struct VMOverlayFixture
{
    // Members are destroyed in reverse order, so the manager goes before the catalog and the media
    // object it points to, and the directory goes last.
    VMTestDir Dir;
    TcmGoodsList List;
    TVMMedia Media;
    TVMCatalog Catalog;
    std::unique_ptr<TcmShopDataManager> Manager;
    // Borrowed from List, which owns the goods.
    TcmGoods* Goods = nullptr;

    VMOverlayFixture()
    {
        Catalog.Media = &Media;
        Manager = std::make_unique<TcmShopDataManager>(Dir.File(u"Datas"_s) + u'/', QString());
        Manager->SetMedia(&Media);
        Goods = AddGoods(u"B01"_s, 1800, 1200);
        // Both directories must exist beforehand, since QImage::save and QFile::open do not create
        // missing folders.
        QDir().mkpath(ImageDir());
        QDir().mkpath(OverlayDir());
    }
    // The convert command is set for the whole program. Without this reset a later test would call
    // the script of a directory that is already gone.
    ~VMOverlayFixture() { VMSetLayersImageMagickExe(u"convert"_s); }

    TcmGoods* AddGoods(const QString& AId, int AWidth, int AHeight)
    {
        TcmGoods* goods = List.Append();
        // Type and id together form the goods' code: PRA and B01 give PRA-B01, which returns in
        // folder names, file names and cache keys below.
        goods->GoodsType = u"PRA"_s;
        goods->GoodsId = AId;
        goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
        goods->Enabled = true;
        goods->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
        goods->PrintSetting.BaseAspectX = 3;
        goods->PrintSetting.BaseAspectY = 2;
        goods->PrintSetting.BaseWidth = AWidth;
        goods->PrintSetting.BaseHeight = AHeight;
        goods->PrintSetting.DPM = 12;
        return goods;
    }

    QString ImageDir() const { return Dir.File(u"order/$IMAGE"_s) + u'/'; }
    QString OverlayDir() const { return Dir.File(u"order/$OVERLAY"_s) + u'/'; }

    // A picture file of one colour.
    QString Picture(const QString& AName, int AWidth, int AHeight, QRgb AColour) const
    {
        const QString path = Dir.File(AName);
        // AName may contain folders, as in "order/$IMAGE/PRA-B01/main_ci_0.jpg".
        QDir().mkpath(QFileInfo(path).path());
        QImage image(AWidth, AHeight, QImage::Format_RGB32);
        image.fill(AColour);
        // EXPECT is used because ASSERT works only in functions that return nothing. The format
        // follows from the extension, and quality 100 keeps JPEG colours close to AColour.
        EXPECT_TRUE(image.save(path, nullptr, 100)) << path.toStdString();
        return path;
    }

    TcaItem* Item(const QString& AName, QRgb AColour = qRgb(128, 128, 128))
    {
        TcaItem* item = Catalog.Items().Add(Picture(AName, 60, 40, AColour), nullptr);
        EXPECT_NE(item, nullptr) << AName.toStdString();
        return item;
    }

    // Stores the layout as edited; custom images keep their full paths as a read-back order does.
    void Edit(TcmGoods* AGoods, TcaItem* AItem, const TvmImageEditValues& AValues)
    {
        // A copy is marked as edited, so the caller's values stay as they are.
        TvmImageEditValues values = AValues;
        values.Edited = true;
        SaveEditValues(AGoods, AItem, values);
        // This must follow SaveEditValues, so that the full paths are what finally stands in the
        // item's ItemFile keys.
        for (size_t k = 0; k < AValues.CustomImages.size(); ++k)
            AItem->Props().SetString(AGoods->GoodsCode() + u".Edit_CI_%1.ItemFile"_s.arg(k),
                                     AValues.CustomImages[k].ItemFile);
    }

    TvmImageCustomImage CustomImage(TcaItem* ASource, int AX, int AY, double AWidth, double AHeight) const
    {
        TvmImageCustomImage image;
        // A null source gives a custom image without id and file.
        image.ItemID = ASource ? ASource->ID() : QString();
        image.ItemFile = ASource ? ASource->FilePath() : QString();
        image.X = AX;
        image.Y = AY;
        image.Width = AWidth;
        image.Height = AHeight;
        return image;
    }

    // The cached picture of a custom string as the item renderer leaves it.
    QString WriteStringCache(TcmGoods* AGoods, TcaItem* AItem, int AIndex, int AWidth, int AHeight)
    {
        // The file name is worked out from the stored text values, so Edit must have run first.
        // Changing the string's values afterwards may lead to another name. An index outside the
        // stored strings throws.
        const TieDrawTextInfo text = LoadEditValues(AGoods, AItem, false).CustomStrings.at(size_t(AIndex));
        QImage image(AWidth, AHeight, QImage::Format_ARGB32);
        image.fill(qRgba(0, 0, 255, 255));
        const QString path = OverlayDir() + CustomStringCacheFileName(text);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    std::unique_ptr<TImageEnView> Overlay(TcaItem* AItem, TImageEnView* AParent = nullptr, TcmGoods* AGoods = nullptr)
    {
        // The last argument switches cropping off, so layers keep their full boxes even where they
        // reach past the overlay.
        return Manager->GetOverlay(AParent, ImageDir(), OverlayDir(), AGoods ? AGoods : Goods, AItem, false);
    }

    // A stand-in for convert: writes the layer index and one small layer as the PSD reader
    // expects, with ACanvas as the file's size, and counts its runs in "convert-runs".
    void FakeConvert(const QString& ACanvas, bool AFail = false)
    {
        const QString layer = Picture(u"fake-layer.png"_s, 4, 4, qRgb(255, 0, 0));
        const QString script = Dir.File(u"fake-convert.sh"_s);
        QFile file(script);
        // In a helper, ASSERT leaves just the helper; the calling test goes on with the convert
        // command unchanged.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The run is counted before the script can fail, so failed attempts show up in ConvertRuns
        // too.
        QString text = u"#!/bin/sh\necho run >> '"_s + Dir.File(u"convert-runs"_s) + u"'\n"_s;
        if (AFail) text += u"exit 1\n"_s;
        // The reader passes the index file as an argument starting with "info:". The script finds
        // it there and puts the layer pictures into the same folder.
        text += u"for a in \"$@\"; do case \"$a\" in info:*) index=\"${a#info:}\";; esac; done\n"_s;
        text += u"dir=$(dirname \"$index\")\n"_s;
        // The first index line gives the canvas, ACanvas in both directions, and the second a 4 x
        // 4 layer named Image_0. A huge canvas can so be claimed while the pictures stay tiny.
        text += u"printf '0|0|0|"_s + ACanvas + u'|' + ACanvas + u"|Over|\\n1|0|0|4|4|Over|Image_0\\n' > \"$index\"\n"_s;
        text += u"cp '"_s + layer + u"' \"$dir/layer-0.png\"\ncp '"_s + layer + u"' \"$dir/layer-1.png\"\n"_s;
        file.write(text.toUtf8());
        // Closed before its first use, so that the whole text is on disk when the shell reads it.
        file.close();
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        VMSetLayersImageMagickExe(script);
    }
    int ConvertRuns() const
    {
        // The script adds one line per run, and before the first run there is no file, which
        // counts as 0.
        QFile file(Dir.File(u"convert-runs"_s));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
};

TIELayer* OverlayLayer(const TImageEnView* AView, const QString& AName)
{
    // Takes the lowest layer of that name, or null if there is none. The layer belongs to the view
    // and must not be used after it.
    for (int i = 0; i < AView->LayersCount(); ++i)
        if (AView->Layer(i)->Name == AName) return AView->Layer(i);
    return nullptr;
}

QRect LayerBox(const TIELayer* ALayer)
{
    // This is the box the layer takes up on the sheet. Its bitmap may be smaller, as with a
    // picture fitted into a box of another shape.
    return QRect(ALayer->PosX, ALayer->PosY, ALayer->Width, ALayer->Height);
}

// --- rectangles between print resolutions

TEST(VMShopOverlay, DPMtoDPMScalesTheRectangleOrLeavesIt)
{
    struct TCase
    {
        // The rectangle is multiplied by To / From, so 12 to 24 doubles it. If a resolution or a
        // side is 0 or less, all four values stay as they were.
        int From, To;
        QRect In, Out;
    } const cases[] = {
        {12, 24, {10, 20, 300, 200}, {20, 40, 600, 400}},
        {24, 12, {10, 20, 300, 200}, {5, 10, 150, 100}},
        // Each value truncated on its own: 7.5, 7.5, 225.75, 150.75.
        {16, 12, {10, 10, 301, 201}, {7, 7, 225, 150}},
        {24, 24, {10, 20, 300, 200}, {10, 20, 300, 200}},
        {0, 24, {10, 20, 300, 200}, {10, 20, 300, 200}},
        {12, -1, {10, 20, 300, 200}, {10, 20, 300, 200}},
        {12, 24, {10, 20, 0, 200}, {10, 20, 0, 200}},
        {12, 24, {10, 20, 300, -5}, {10, 20, 300, -5}},
    };
    for (const TCase& c : cases) {
        int x = c.In.x(), y = c.In.y(), w = c.In.width(), h = c.In.height();
        TcmShopDataManager::DPMtoDPM(c.From, c.To, x, y, w, h);
        EXPECT_EQ(QRect(x, y, w, h), c.Out) << c.From << " -> " << c.To;
    }
}

// --- building from edit values

TEST(VMShopOverlay, NothingToDrawGivesNoOverlay)
{
    VMOverlayFixture f;
    TcaItem* item = f.Item(u"a.jpg"_s);
    // Being marked as edited is not enough for an overlay; with no frame, image, string or design
    // there is nothing to draw.
    f.Edit(f.Goods, item, {});
    EXPECT_EQ(f.Overlay(item), nullptr);
    EXPECT_EQ(f.Overlay(nullptr), nullptr);

    TcmGoods* disc = f.List.Append();
    disc->GoodsType = u"DIA"_s;
    disc->GoodsId = u"001"_s;
    disc->GoodsSystemType = TcmGoodsSystemType::gstDisc;
    // With frames allowed, the disc goods would pass that condition, so it is its kind that gives
    // no overlay.
    disc->PrintSetting.AllowFrame = true;
    EXPECT_EQ(f.Overlay(item, nullptr, disc), nullptr);

    // It starts as true to show that the refused build sets it to false.
    bool success = true;
    TImageEnView view;
    EXPECT_FALSE(f.Manager->BuildOverlay(nullptr, &view, f.ImageDir(), f.OverlayDir(), f.Goods, item, false, success));
    EXPECT_FALSE(success);
    EXPECT_EQ(view.LayersCount(), 0);
}

TEST(VMShopOverlay, FrameSidesBecomeLayersInTheFrameColour)
{
    struct TCase
    {
        const char* Name;
        // The values are top, bottom, left, right, colour and alpha. The colour has red in its low
        // byte, so 0x0000FF is red and 0xFF0000 blue.
        TvmImageFrameInfo Frame;
        bool RotateCanvas;
        QStringList Layers;
        // Top and bottom span the full width, left and right the full height, so they overlap in
        // the corners. On 1800 x 1200 a bottom of 20 starts at 1200 - 20 = 1180, and a right side
        // of 40 at 1800 - 40 = 1760.
        QList<QRect> Boxes;
    } const cases[] = {
        {"top only", {30, 0, 0, 0, 0x0000FF, 200}, false, {u"FRAME_U"_s}, {{0, 0, 1800, 30}}},
        {"all sides",
         {10, 20, 30, 40, 0x00FF00, 255},
         false,
         {u"FRAME_U"_s, u"FRAME_B"_s, u"FRAME_L"_s, u"FRAME_R"_s},
         {{0, 0, 1800, 10}, {0, 1180, 1800, 20}, {0, 0, 30, 1200}, {1760, 0, 40, 1200}}},
        // A turned canvas swaps the overlay's sides.
        {"turned canvas", {0, 20, 0, 40, 0xFF0000, 128}, true, {u"FRAME_B"_s, u"FRAME_R"_s},
         {{0, 1780, 1200, 20}, {1160, 0, 40, 1800}}},
        {"negative sides are left out", {-5, 0, 0, 7, 0x0000FF, 255}, false, {u"FRAME_R"_s}, {{1793, 0, 7, 1200}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMOverlayFixture f;
        f.Goods->PrintSetting.AllowFrame = true;
        TcaItem* item = f.Item(u"a.jpg"_s);
        TvmImageEditValues values;
        values.Frame = c.Frame;
        // For the turned case the sides are laid out on 1200 x 1800: the bottom starts at 1800 -
        // 20 = 1780 and the right side at 1200 - 40 = 1160.
        values.RotateCanvas = c.RotateCanvas;
        f.Edit(f.Goods, item, values);

        const std::unique_ptr<TImageEnView> view = f.Overlay(item);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(VMLayerNames(*view), QStringList{u"BASE"_s} + c.Layers);
        // The base is the print size, clear black and transparent.
        const TIELayer* base = view->Layer(0);
        // The base layer keeps the print size in each of these cases, also when the canvas is
        // turned.
        EXPECT_EQ(LayerBox(base), QRect(0, 0, 1800, 1200));
        EXPECT_EQ(base->Bitmap.Size(), QSize(1800, 1200));
        EXPECT_EQ(base->Bitmap.Alpha(900, 600), 0);
        const QRgb colour = qRgb(c.Frame.Color & 0xFF, (c.Frame.Color >> 8) & 0xFF, (c.Frame.Color >> 16) & 0xFF);
        for (int i = 0; i < c.Layers.size(); ++i) {
            // Layer 0 is the base, so the frame sides start at 1, in the order top, bottom, left,
            // right with absent sides skipped.
            const TIELayer* side = view->Layer(i + 1);
            EXPECT_EQ(LayerBox(side), c.Boxes[i]) << c.Layers[i].toStdString();
            EXPECT_EQ(side->Bitmap.Size(), c.Boxes[i].size());
            // The alpha byte is masked out here and checked by itself on the next line, at the
            // opposite corner, so the fill is sampled at both ends.
            EXPECT_EQ(side->Bitmap.Pixel(0, 0) & 0xFFFFFF, colour & 0xFFFFFF);
            EXPECT_EQ(side->Bitmap.Alpha(side->Bitmap.Width() - 1, side->Bitmap.Height() - 1), c.Frame.Alpha);
        }
    }
}

TEST(VMShopOverlay, OverlaySizeFollowsTheGoodsKind)
{
    struct TCase
    {
        const char* Name;
        TcmGoodsPrintMode Mode;
        // A custom print takes its base image size, 1000 x 700, unless it is edited with a design;
        // then it uses the print size like a plain print.
        bool Design;
        QSize Size;
    } const cases[] = {
        {"plain print", TcmGoodsPrintMode::pmNormal, false, {1800, 1200}},
        {"custom print without design", TcmGoodsPrintMode::pmCustom, false, {1000, 700}},
        {"custom print with design", TcmGoodsPrintMode::pmCustom, true, {1800, 1200}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMOverlayFixture f;
        f.Goods->PrintSetting.Mode = c.Mode;
        f.Goods->PrintSetting.AllowFrame = true;
        f.Goods->CustomPrintSetting.EditWithDesign = c.Design;
        // Set for the plain print as well, to show that it is ignored there.
        f.Goods->CustomPrintSetting.BaseImageWidth = 1000;
        f.Goods->CustomPrintSetting.BaseImageHeight = 700;
        TcaItem* item = f.Item(u"a.jpg"_s);
        TvmImageEditValues values;
        values.Frame = {0, 25, 0, 0, 0xFF, 255};
        f.Edit(f.Goods, item, values);
        const std::unique_ptr<TImageEnView> view = f.Overlay(item);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->Layer(0)->Bitmap.Size(), c.Size);
        const TIELayer* bottom = OverlayLayer(view.get(), u"FRAME_B"_s);
        ASSERT_NE(bottom, nullptr);
        // The bottom frame follows the overlay's own height: 700 - 25 = 675 for the small one,
        // 1200 - 25 = 1175 for the others.
        EXPECT_EQ(LayerBox(bottom), QRect(0, c.Size.height() - 25, c.Size.width(), 25));
    }
}

TEST(VMShopOverlay, FrameNotAllowedByTheGoodsIsNotDrawn)
{
    VMOverlayFixture f;
    TcaItem* item = f.Item(u"a.jpg"_s);
    TcaItem* source = f.Item(u"ci.png"_s, qRgb(0, 0, 255));
    TvmImageEditValues values;
    values.Frame = {30, 30, 30, 30, 0xFF, 255};
    // The custom image gives the overlay something to draw. With the frame alone the result could
    // be null, and the missing frame layers would prove less.
    values.CustomImages.push_back(f.CustomImage(source, 0, 0, 60, 40));
    f.Edit(f.Goods, item, values);
    const std::unique_ptr<TImageEnView> view = f.Overlay(item);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(VMLayerNames(*view), (QStringList{u"BASE"_s, u"PHOTO"_s}));
}

TEST(VMShopOverlay, CustomImagesAreLoadedTreatedAndPlaced)
{
    VMOverlayFixture f;
    // The offsets are added to the position of each custom image: 10, 20 becomes 15, 27 and 300,
    // 40 becomes 305, 47.
    f.Goods->CustomPrintSetting.OffsetForBaseSheetCustomImageX = 5;
    f.Goods->CustomPrintSetting.OffsetForBaseSheetCustomImageY = 7;
    TcaItem* item = f.Item(u"main.jpg"_s);
    TcaItem* first = f.Item(u"first.png"_s, qRgb(0, 0, 255));
    TcaItem* second = f.Item(u"second.png"_s, qRgb(200, 40, 40));
    TcaItem* gone = f.Item(u"gone.png"_s, qRgb(0, 0, 255));
    // The picture exported for this item wins over the custom image's own file.
    f.Picture(u"order/$IMAGE/PRA-B01/main_ci_0.jpg"_s, 100, 100, qRgb(0, 255, 0));
    TvmImageEditValues values;
    values.CustomImages.push_back(f.CustomImage(first, 10, 20, 200, 200));
    // Fractions of a size are cut off, not rounded: 120.9 x 30.9 gives a box of 120 x 30.
    values.CustomImages.push_back(f.CustomImage(second, 300, 40, 120.9, 30.9));
    values.CustomImages.back().GrayScale = true;
    values.CustomImages.push_back(f.CustomImage(gone, 0, 0, 50, 50));
    f.Edit(f.Goods, item, values);
    // Removed after Edit, so the stored values still name a file that is no longer there.
    ASSERT_TRUE(QFile::remove(gone->FilePath()));

    const std::unique_ptr<TImageEnView> view = f.Overlay(item);
    ASSERT_NE(view, nullptr);
    // The custom image whose files are all gone is left out.
    ASSERT_EQ(VMLayerNames(*view), (QStringList{u"BASE"_s, u"PHOTO"_s, u"PHOTO"_s}));

    const TIELayer* exported = view->Layer(1);
    EXPECT_EQ(LayerBox(exported), QRect(15, 27, 200, 200));
    // The exported picture is 100 x 100 and is scaled up to the size asked for.
    EXPECT_EQ(exported->Bitmap.Size(), QSize(200, 200));
    // Green tells the exported picture from the blue file of the custom image itself. The
    // tolerance allows for JPEG loss.
    EXPECT_TRUE(VMNearColour(exported->Bitmap.Pixel(100, 100), qRgb(0, 255, 0), 8));

    // Fitted into 120 x 30, aspect kept; grey.
    const TIELayer* own = view->Layer(2);
    EXPECT_EQ(LayerBox(own), QRect(305, 47, 120, 30));
    // The 60 x 40 source is scaled by the smaller of 120 / 60 = 2 and 30 / 40 = 0.75, which gives
    // 45 x 30. The layer's box still keeps the full 120 x 30.
    EXPECT_EQ(own->Bitmap.Size(), QSize(45, 30));
    const QRgb grey = own->Bitmap.Pixel(20, 15);
    EXPECT_EQ(qRed(grey), qGreen(grey));
    EXPECT_EQ(qGreen(grey), qBlue(grey));
    EXPECT_GT(qRed(grey), 40);
}

TEST(VMShopOverlay, CustomImagesAreRegisteredInTheManagersCatalog)
{
    VMOverlayFixture f;
    // The items are created in the fixture's catalog, so finding the source in this empty one
    // shows that the build put it there.
    TVMCatalog scratch;
    f.Manager->Catalog = &scratch;
    TcaItem* item = f.Item(u"main.jpg"_s);
    TcaItem* source = f.Item(u"ci.png"_s, qRgb(0, 0, 255));
    TvmImageEditValues values;
    values.CustomImages.push_back(f.CustomImage(source, 0, 0, 60, 40));
    f.Edit(f.Goods, item, values);
    const std::unique_ptr<TImageEnView> view = f.Overlay(item);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(scratch.FindItemWithFilePath(source->FilePath()), nullptr);
    EXPECT_EQ(VMLayerNames(*view), (QStringList{u"BASE"_s, u"PHOTO"_s}));
    // A second build finds the item registered before.
    const int count = scratch.Items().Count();
    EXPECT_NE(f.Overlay(item), nullptr);
    // Registration looks the file path up first. Without that, each overlay built would add the
    // same picture once more.
    EXPECT_EQ(scratch.Items().Count(), count);
}

TEST(VMShopOverlay, MasksCutTheCustomImage)
{
    VMOverlayFixture f;
    TcaItem* item = f.Item(u"main.jpg"_s);
    TcaItem* source = f.Item(u"ci.png"_s, qRgb(0, 0, 255));
    TvmImageEditValues values;
    values.CustomImages.push_back(f.CustomImage(source, 100, 100, 60, 40));
    f.Edit(f.Goods, item, values);

    // The parent sheet's "Mask_0": the picture shows only where the mask layer lies.
    TImageEnView parent;
    TIELayer* mask = parent.LayersAdd();
    // The mask is recognised despite the "@" in front of its name; its number ties it to custom
    // image 0.
    mask->Name = u"@Mask_0"_s;
    mask->PosX = 130;
    mask->PosY = 100;
    mask->Width = 30;
    mask->Height = 40;
    mask->Bitmap = TIEBitmap(30, 40);
    std::unique_ptr<TImageEnView> view = f.Overlay(item, &parent);
    ASSERT_NE(view, nullptr);
    const TIELayer* photo = OverlayLayer(view.get(), u"PHOTO"_s);
    ASSERT_NE(photo, nullptr);
    // Pixels are counted from the photo's corner at 100, 100. Column 10 lies at 110 on the sheet,
    // left of the mask's edge at 130, while column 45 lies at 145 and inside it.
    EXPECT_EQ(photo->Bitmap.Alpha(10, 20), 0);
    EXPECT_EQ(photo->Bitmap.Alpha(45, 20), 255);

    // The goods' mask element of a design goods: a hidden grey "MASK" layer over the photo,
    // and the photo hidden where the mask is black.
    f.Goods->CustomPrintSetting.EditWithDesign = true;
    // The element has the size of the whole overlay, with white in columns 0 to 119, so its
    // coordinates are those of the sheet and not of the photo.
    QImage element(1800, 1200, QImage::Format_RGB32);
    element.fill(Qt::black);
    // The painter is a temporary that ends with this statement, so the drawing is finished before
    // the picture is saved.
    QPainter(&element).fillRect(0, 0, 120, 1200, Qt::white);
    const QString elementFile = f.Dir.File(u"mask0.png"_s);
    ASSERT_TRUE(element.save(elementFile));
    // The mask element belongs to the goods' slot with the same index as the custom image, so the
    // slot has to exist.
    f.Goods->CustomPrintSetting.CustomImages.resize(1);
    f.Goods->CustomPrintSetting.CustomImages[0].MaskElement = elementFile;
    // Assigning the new overlay destroys the first one together with its layers; "photo" must not
    // be used from here on.
    view = f.Overlay(item);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(VMLayerNames(*view), (QStringList{u"BASE"_s, u"PHOTO"_s, u"MASK"_s}));
    const TIELayer* masked = view->Layer(1);
    // Column 10 is 110 on the sheet and white in the element, so it shows. Column 40 is 140 and
    // black, so it is hidden.
    EXPECT_EQ(masked->Bitmap.Alpha(10, 20), 255);
    EXPECT_EQ(masked->Bitmap.Alpha(40, 20), 0);
    const TIELayer* layer = view->Layer(2);
    EXPECT_EQ(LayerBox(layer), QRect(0, 0, 1800, 1200));
    EXPECT_EQ(layer->Bitmap.PixelFormat(), TIEPixelFormat::ie8g);
    EXPECT_TRUE(layer->IsMask);
    // The mask layer stays in the view as data but is not drawn; the photo's own alpha already
    // carries the cut.
    EXPECT_FALSE(layer->Visible);
    // Flattened, the photo shows only left of the mask's edge.
    const std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(view.get(), false);
    ASSERT_NE(flat, nullptr);
    // These are sheet coordinates. Both points lie within the photo's 100 to 159, on either side
    // of the mask's edge at 120.
    EXPECT_EQ(flat->Alpha(110, 120), 255);
    EXPECT_EQ(flat->Alpha(130, 120), 0);
}

TEST(VMShopOverlay, CustomStringsComeFromTheirCachedPictures)
{
    VMOverlayFixture f;
    f.Goods->PrintSetting.AllowFrame = true;
    TcaItem* item = f.Item(u"main.jpg"_s);
    TcaItem* source = f.Item(u"ci.png"_s, qRgb(0, 0, 255));
    TvmImageEditValues values;
    values.Frame = {30, 0, 0, 0, 0xFF, 255};
    values.CustomImages.push_back(f.CustomImage(source, 0, 0, 60, 40));
    // The middle string is blank and must take no layer, while the strings after it keep their
    // numbers.
    for (const auto& [text, x, y] : {std::tuple{u"Hello"_s, 40, 50}, {u"  "_s, 0, 0}, {u"World"_s, 400, 500}}) {
        TieDrawTextInfo info;
        info.Value = text;
        info.X = x;
        info.Y = y;
        info.Size = 20;
        values.CustomStrings.push_back(info);
    }
    f.Edit(f.Goods, item, values);
    // The build reads these pictures and does not draw the text itself, so they must be there
    // first. The blank string needs none.
    f.WriteStringCache(f.Goods, item, 0, 80, 20);
    const QString world = f.WriteStringCache(f.Goods, item, 2, 90, 25);

    bool success = false;
    {
        TImageEnView view;
        // BuildOverlay fills the caller's view and adds no base layer; the one named BASE appears
        // when GetOverlay is used. The indexes here are therefore one lower than in the overlays
        // above.
        EXPECT_TRUE(f.Manager->BuildOverlay(nullptr, &view, f.ImageDir(), f.OverlayDir(), f.Goods, item, false,
                                            success));
        EXPECT_TRUE(success);
        // The blank string is left out.
        ASSERT_EQ(VMLayerNames(view),
                  (QStringList{u"PHOTO"_s, u"FRAME_U"_s, u"CUSTOM_STRING_0"_s, u"CUSTOM_STRING_2"_s}));
        // The position comes from the string's values, the size from the cached picture of 80 x
        // 20.
        EXPECT_EQ(LayerBox(view.Layer(2)), QRect(40, 50, 80, 20));
        EXPECT_EQ(LayerBox(view.Layer(3)), QRect(400, 500, 90, 25));
        EXPECT_TRUE(VMNearColour(view.Layer(3)->Bitmap.Pixel(5, 5), qRgb(0, 0, 255), 2));
    }

    // A missing or unreadable cached picture ends the build; what was added stays.
    struct TCase
    {
        const char* Name;
        QByteArray Data;  // empty: the file is missing
        // The "3/3" counts from 1 and includes the blank string, so it stands for CUSTOM_STRING_2.
        QString Message;
    } const cases[] = {
        {"missing", {}, u"カスタム文字列描画(3/3):オーバーレイ画像が見つかりません"_s},
        {"unreadable", "not a picture", u"カスタム文字列描画(3/3):オーバーレイ画像の読込に失敗"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts without the picture; the unreadable one then writes its own bytes in
        // its place.
        QFile::remove(world);
        if (!c.Data.isEmpty()) {
            // The file object lives just for this block and is closed at its end, so the bytes are
            // on disk before the build reads them.
            QFile file(world);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.Data);
        }
        VMLogCapture log;
        TImageEnView view;
        success = true;
        EXPECT_FALSE(f.Manager->BuildOverlay(nullptr, &view, f.ImageDir(), f.OverlayDir(), f.Goods, item, false,
                                             success));
        EXPECT_FALSE(success);
        EXPECT_EQ(VMLayerNames(view), (QStringList{u"PHOTO"_s, u"FRAME_U"_s, u"CUSTOM_STRING_0"_s}));
        EXPECT_TRUE(log.Messages().contains(u"GetOverlay except:"_s + c.Message))
            << log.Messages().join(u'\n').toStdString();
        // GetOverlay hands back the part built.
        const std::unique_ptr<TImageEnView> partial = f.Overlay(item);
        // GetOverlay gives no sign of the failed build, as its result is not null. A caller that
        // must know has to use BuildOverlay and look at the success value.
        ASSERT_NE(partial, nullptr);
        EXPECT_EQ(VMLayerNames(*partial),
                  (QStringList{u"BASE"_s, u"PHOTO"_s, u"FRAME_U"_s, u"CUSTOM_STRING_0"_s}));
    }
}

TEST(VMShopOverlay, CropCutsEveryLayerToTheOverlay)
{
    VMOverlayFixture f;
    TcaItem* item = f.Item(u"main.jpg"_s);
    TcaItem* source = f.Item(u"ci.png"_s, qRgb(0, 0, 255));
    TvmImageEditValues values;
    // The image reaches 200 pixels past the right edge (1700 + 300 - 1800) and 20 above the top,
    // so it has to be cut on two sides.
    values.CustomImages.push_back(f.CustomImage(source, 1700, -20, 300, 200));
    f.Edit(f.Goods, item, values);
    // This calls the manager directly, because the fixture's helper never asks for cropping.
    const std::unique_ptr<TImageEnView> view =
        f.Manager->GetOverlay(nullptr, f.ImageDir(), f.OverlayDir(), f.Goods, item, true);
    ASSERT_NE(view, nullptr);
    const TIELayer* photo = OverlayLayer(view.get(), u"PHOTO"_s);
    ASSERT_NE(photo, nullptr);
    EXPECT_TRUE(QRect(0, 0, 1800, 1200).contains(LayerBox(photo))) << photo->PosX << "," << photo->PosY;
    // From column 1700 to the edge at 1800 there are 100 pixels left, which limits the bitmap too,
    // not just the layer's box.
    EXPECT_LE(photo->Bitmap.Width(), 100);
}

TEST(VMShopOverlay, BadSizesAllocateNothing)
{
    VMOverlayFixture f;
    // An overlay of 30000 x 30000 is refused before anything is allocated.
    TcmGoods* huge = f.AddGoods(u"B09"_s, 30000, 30000);
    // Frames are allowed and one is set below, so the null result comes from the size and not from
    // having nothing to draw.
    huge->PrintSetting.AllowFrame = true;
    TcaItem* item = f.Item(u"main.jpg"_s);
    TvmImageEditValues frame;
    frame.Frame = {30, 0, 0, 0, 0xFF, 255};
    f.Edit(huge, item, frame);
    EXPECT_EQ(f.Overlay(item, nullptr, huge), nullptr);

    // Edit sizes of 0 or less, or beyond what a bitmap can hold, fail the build.
    TcaItem* source = f.Item(u"ci.png"_s, qRgb(0, 0, 255));
    struct TCase
    {
        const char* Name;
        double Width, Height;
        // 0 means no frame. The row that uses it has a valid custom image of 60 x 40, so its
        // failure can come from the frame alone.
        int FrameTop;
    } const cases[] = {
        {"zero width", 0, 50, 0},
        {"negative height", 50, -3, 0},
        {"30000 x 30000 custom image", 30000, 30000, 0},
        {"frame beyond a bitmap", 60, 40, 2000000000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TvmImageEditValues values;
        values.CustomImages.push_back(f.CustomImage(source, 0, 0, c.Width, c.Height));
        values.Frame.Top = c.FrameTop;
        // The goods is shared by the cases, so the switch is turned off again wherever no frame is
        // wanted.
        f.Goods->PrintSetting.AllowFrame = c.FrameTop > 0;
        f.Edit(f.Goods, item, values);
        VMLogCapture log;
        TImageEnView view;
        bool success = true;
        EXPECT_FALSE(f.Manager->BuildOverlay(nullptr, &view, f.ImageDir(), f.OverlayDir(), f.Goods, item, false,
                                             success));
        EXPECT_FALSE(success);
        // The failure is caught inside the build and logged with this prefix; the caller sees
        // false and no exception.
        EXPECT_FALSE(log.Messages().filter(u"GetOverlay except:"_s).isEmpty());
    }

    // A mask element of a design goods whose header declares more than a bitmap can hold
    // fails the build rather than leaving the photo unmasked; one that fits is used.
    f.Goods->PrintSetting.AllowFrame = false;
    f.Goods->CustomPrintSetting.EditWithDesign = true;
    f.Goods->CustomPrintSetting.CustomImages.resize(1);
    TvmImageEditValues masked;
    masked.CustomImages.push_back(f.CustomImage(source, 0, 0, 60, 40));
    f.Edit(f.Goods, item, masked);
    for (const auto& [side, fits] : {std::pair{24000u, false}, std::pair{30000u, false}, std::pair{1u, true}}) {
        SCOPED_TRACE(side);
        const QString element = f.Dir.File(u"mask-%1.png"_s.arg(side));
        QFile file(element);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (fits) {
            // A single white pixel is enough as a mask element: it need not have the size of the
            // overlay.
            QImage white(side, side, QImage::Format_Grayscale8);
            white.fill(255);
            ASSERT_TRUE(white.save(&file, "PNG"));
        } else {
            // Just the header is written, so the sides of 24000 and 30000 are declared without the
            // pixels that would belong to them.
            file.write(VMPngHeaderOnly(side, side, 0));
        }
        // Closed here so that the element is complete on disk before the build opens it.
        file.close();
        f.Goods->CustomPrintSetting.CustomImages[0].MaskElement = element;
        VMLogCapture log;
        TImageEnView view;
        // Starts as the opposite of what is expected, so the check below fails if the build does
        // not write it.
        bool success = !fits;
        EXPECT_EQ(f.Manager->BuildOverlay(nullptr, &view, f.ImageDir(), f.OverlayDir(), f.Goods, item, false, success),
                  fits);
        EXPECT_EQ(success, fits);
        EXPECT_EQ(log.Messages().filter(u"GetOverlay except:"_s).isEmpty(), fits);
        if (fits) {
            EXPECT_EQ(VMLayerNames(view), (QStringList{u"PHOTO"_s, u"MASK"_s}));
        }
    }
}

// --- design foreground and background

// No grey colours in test designs: convert writes a PSD whose first picture is grey as a
// greyscale file (every layer loses its colour), and one with a grey layer among colour
// ones broken.
const QString kDesignCanvas = u"rgb(255,255,254)"_s;

// A design of 300 x 200, from the bottom up: a blue back, the photo slot "Image_0" with its
// date area and mask, a green layer between the slots, the slot "Image_1", a string slot, a red
// band in front, a design-time guide, a skipped layer and a note.
bool MakeDesign(const QString& APath)
{
    // The first entry is the bottom layer and the boxes are x, y, width, height. The order
    // matters: what counts as foreground or background depends on where a layer lies relative to
    // the image slots.
    return VMMakePsd(APath, QSize(300, 200), kDesignCanvas,
                     {{u"back"_s, {0, 0, 300, 200}, u"blue"_s},
                      {u"Image_0"_s, {50, 60, 100, 80}, kDesignCanvas},
                      {u"Date_0"_s, {60, 150, 40, 10}, u"rgb(190,190,191)"_s},
                      {u"Mask_0"_s, {50, 60, 100, 80}, u"rgb(128,128,129)"_s},
                      {u"between"_s, {160, 60, 30, 30}, u"rgb(0,128,0)"_s},
                      {u"Image_1"_s, {200, 100, 60, 60}, kDesignCanvas},
                      {u"String_0"_s, {200, 20, 30, 20}, u"rgb(0,0,1)"_s},
                      {u"front"_s, {0, 0, 300, 30}, u"red"_s},
                      {u"@guide"_s, {280, 180, 10, 10}, u"lime"_s},
                      {u"!skip"_s, {0, 100, 20, 20}, u"yellow"_s},
                      {u"#note"_s, {100, 170, 20, 20}, u"cyan"_s}});
}

// The expected picture: transparent black with the given coloured boxes.
QImage Expected(const QList<std::pair<QRect, QRgb>>& ABoxes)
{
    // Transparent pixels are expected as black in the RGB picture. Whether they really are
    // transparent is checked apart, through the alpha values.
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (const auto& [box, colour] : ABoxes) painter.fillRect(box, QColor(colour));
    return image;
}

// Adds a custom-print goods with a design to the overlay fixture. The design file is not created
// here; each test writes the good or bad one it needs.
struct VMDesignFixture : VMOverlayFixture
{
    TcmGoods* Design = nullptr;
    QString Psd;

    VMDesignFixture()
    {
        // The design cache is shared by the whole program and keyed by the goods' code, the same
        // PRA-C01 in these tests. A picture left by an earlier test would pass for a result of
        // this one, so it is cleared before and after.
        ClearDesignCache();
        Design = AddGoods(u"C01"_s, 300, 200);
        Design->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
        Design->CustomPrintSetting.EditWithDesign = true;
        // Two image slots and one string slot, matching Image_0, Image_1 and String_0 of the test
        // design, whose geometry is written into them.
        Design->CustomPrintSetting.CustomImages.resize(2);
        Design->CustomPrintSetting.CustomStrings.resize(1);
        Psd = Dir.File(u"design.psd"_s);
        Design->CustomPrintSetting.PSDFile = Psd;
    }
    ~VMDesignFixture() { ClearDesignCache(); }

    std::unique_ptr<TIEBitmap> Cached(const QString& ASuffix) const
    {
        // The caller gets a copy of its own, or null when the key is not cached. The suffix is
        // ".fg" for the foreground and ".bg" for the background.
        return DesignImageCache()->GetImageCopy(Design->GoodsCode() + ASuffix);
    }
};

TEST(VMShopOverlay, DesignForegroundAndBackgroundAreCachedOnce)
{
    VMDesignFixture f;
    ASSERT_TRUE(MakeDesign(f.Psd));
    f.Manager->CacheCustomPrintDesign(f.Design, true);

    const std::unique_ptr<TIEBitmap> fore = f.Cached(u".fg"_s);
    const std::unique_ptr<TIEBitmap> back = f.Cached(u".bg"_s);
    ASSERT_NE(fore, nullptr);
    ASSERT_NE(back, nullptr);
    // Above the topmost slot: the red band ("@", "!", "#", string and mask layers dropped).
    EXPECT_GT(VMPsnr(fore->ToRGB32(), Expected({{{0, 0, 300, 30}, qRgb(255, 0, 0)}})), 40);
    // The probes are a point in the red band, one inside slot Image_0, one on the "@" guide and
    // one on the green layer between the slots. Only the first may be opaque.
    EXPECT_EQ(fore->Alpha(150, 10), 255);
    EXPECT_EQ(fore->Alpha(150, 100), 0);
    EXPECT_EQ(fore->Alpha(285, 185), 0);
    EXPECT_EQ(fore->Alpha(170, 70), 0);
    // Below the lowest slot: the blue back; what lies between the slots is in neither.
    EXPECT_GT(VMPsnr(back->ToRGB32(), Expected({{{0, 0, 300, 200}, qRgb(0, 0, 255)}})), 40);
    EXPECT_EQ(back->Alpha(100, 100), 255);

    // The slots' geometry now comes from the design.
    const TcmGoodsCustomImageInfo& slot = f.Design->CustomPrintSetting.CustomImages[0];
    // The slots had no position before. Caching the design also writes it into the goods, so code
    // that needs the geometry must let the cache run first.
    EXPECT_EQ(QRect(slot.X, slot.Y, slot.Width, slot.Height), QRect(50, 60, 100, 80));
    const TcmGoodsCustomImageInfo& noted = f.Design->CustomPrintSetting.CustomImages[1];
    EXPECT_EQ(QRect(noted.X, noted.Y, noted.Width, noted.Height), QRect(200, 100, 60, 60));
    // The date area is kept as edges, not as a size: 60 + 40 gives a right edge of 100 and 150 +
    // 10 a bottom edge of 160.
    EXPECT_EQ((std::tuple{slot.DateArea.Left, slot.DateArea.Top, slot.DateArea.Right, slot.DateArea.Bottom}),
              (std::tuple{60, 150, 100, 160}));
    const TcmGoodsCustomStringInfo& text = f.Design->CustomPrintSetting.CustomStrings[0];
    EXPECT_EQ(QPoint(text.X, text.Y), QPoint(200, 20));

    // Both keys cached: the PSD is not read again.
    f.FakeConvert(u"300"_s, true);
    f.Manager->CacheCustomPrintDesign(f.Design, true);
    EXPECT_EQ(f.ConvertRuns(), 0);

    // The overlay of an item takes the cached foreground.
    TcaItem* item = f.Item(u"main.jpg"_s);
    // No edit content is needed: the foreground of the design alone is reason enough for an
    // overlay.
    f.Edit(f.Design, item, {});
    std::unique_ptr<TImageEnView> view = f.Overlay(item, nullptr, f.Design);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(VMLayerNames(*view), (QStringList{u"BASE"_s, u"DESIGN_FRONT"_s}));
    EXPECT_EQ(LayerBox(view->Layer(1)), QRect(0, 0, 300, 200));
    // The limit is stricter than the 40 used above, because here a cached picture is compared with
    // its own use and not with a drawn one.
    EXPECT_GT(VMPsnr(view->Layer(1)->Bitmap.ToRGB32(), fore->ToRGB32()), 60);

    // A custom print that drops its design-time layer at export has no foreground layer.
    f.Design->CustomPrintSetting.RemoveDesignTimeLayerWhenExportOverlay = true;
    view = f.Overlay(item, nullptr, f.Design);
    ASSERT_NE(view, nullptr);
    // The result is an overlay holding nothing but its base, not null as for a plain print with
    // nothing to draw. The switch also takes effect while the foreground is still cached.
    EXPECT_EQ(VMLayerNames(*view), QStringList{u"BASE"_s});
}

TEST(VMShopOverlay, DesignKeepsItsAtLayersWhenAsked)
{
    VMDesignFixture f;
    ASSERT_TRUE(MakeDesign(f.Psd));
    // A 1 x 1 bitmap serves as the target; a successful extraction gives it the size of the
    // design.
    auto fore = VMCreateTransparentBitmap(1, 1);
    // The background target may be null when it is not wanted. The false at the end keeps the "@"
    // layers, so the guide shows up beside the red band.
    EXPECT_TRUE(f.Manager->ExtractDesignForeBack(f.Design, f.Psd, fore.get(), nullptr, false));
    EXPECT_GT(VMPsnr(fore->ToRGB32(),
                     Expected({{{0, 0, 300, 30}, qRgb(255, 0, 0)}, {{280, 180, 10, 10}, qRgb(0, 255, 0)}})),
              40);
    // Without targets only the geometry is read.
    f.Design->CustomPrintSetting.CustomImages[0] = {};
    EXPECT_TRUE(f.Manager->ExtractDesignForeBack(f.Design, f.Psd, nullptr, nullptr, true));
    // The slot was emptied just before, so the width of 100 can only have been read from the
    // design again.
    EXPECT_EQ(f.Design->CustomPrintSetting.CustomImages[0].Width, 100);
}

TEST(VMShopOverlay, BadDesignsLeaveTheCacheEmpty)
{
    struct TCase
    {
        const char* Name;
        QString Canvas;  // a stand-in for convert with this size; empty: a corrupt file
        // 0 means not checked: the corrupt file goes to the real convert, which counts nothing.
        int Runs;
    } const cases[] = {
        {"corrupt PSD", {}, 0},
        {"30000 x 30000 design", u"30000"_s, 3},
        {"convert fails", u"fail"_s, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMDesignFixture f;
        QFile file(f.Psd);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The header declares a size that fits in each of the cases, so the trouble starts later:
        // in the unreadable content, in the size convert reports, or in convert failing.
        file.write(PsdHeader(300, 200));
        file.close();
        // The canvas given here has no effect, since the script exits before it writes the index.
        if (c.Canvas == u"fail"_s) f.FakeConvert(u"300"_s, true);
        else if (!c.Canvas.isEmpty()) f.FakeConvert(c.Canvas);

        auto fore = VMCreateTransparentBitmap(1, 1);
        EXPECT_FALSE(f.Manager->ExtractDesignForeBack(f.Design, f.Psd, fore.get(), nullptr, true));
        // A failed extraction leaves its target as it was, so the caller's bitmap still has its
        // first size.
        EXPECT_EQ(fore->Size(), QSize(1, 1));
        QFile::remove(f.Dir.File(u"convert-runs"_s));

        // Tried three times, then left uncached for the next overlay to try again.
        f.Manager->CacheCustomPrintDesign(f.Design, true);
        // Neither key may be stored after a failure, as an entry would keep the design from being
        // read again.
        EXPECT_FALSE(DesignImageCache()->Find(f.Design->GoodsCode() + u".fg"_s));
        EXPECT_FALSE(DesignImageCache()->Find(f.Design->GoodsCode() + u".bg"_s));
        if (c.Runs) {
            EXPECT_EQ(f.ConvertRuns(), c.Runs);
        }
    }
}

// --- saved overlays

TEST(VMShopOverlay, SavedOverlayIsFoundByItsTwins)
{
    struct TCase
    {
        const char* Name;
        QStringList Twins;  // extensions written beside the asked path
        QStringList Layers; // nullopt-like: empty means no overlay
    } const cases[] = {
        {"psd twin of a jpg path", {u".psd"_s}, {u"Image_0"_s, u"front"_s}},
        {"ievs before psd", {u".psd"_s, u".ievs"_s}, {u"STATE"_s}},
        {"png alone", {u".png"_s}, {QString()}},
        {"nothing", {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMOverlayFixture f;
        const QString base = f.OverlayDir() + u"PRA-B01.main"_s;
        for (const QString& ext : c.Twins) {
            if (ext == u".psd"_s) {
                ASSERT_TRUE(VMMakePsd(base + ext, QSize(120, 80), kDesignCanvas,
                                      {{u"Image_0"_s, {10, 10, 50, 40}, u"blue"_s},
                                       {u"front"_s, {0, 0, 120, 10}, u"red"_s}}));
            } else if (ext == u".ievs"_s) {
                TImageEnView state;
                // The loaded size is set along with the view's own, because it is saved with the
                // state and checked after loading.
                state.Width = state.LoadedWidth = 120;
                state.Height = state.LoadedHeight = 80;
                TIELayer* layer = state.LayersAdd();
                layer->Name = u"STATE"_s;
                layer->Bitmap = TIEBitmap(120, 80);
                layer->Width = 120;
                layer->Height = 80;
                ASSERT_TRUE(VMSaveViewState(&state, base + ext));
            } else {
                f.Picture(u"order/$OVERLAY/PRA-B01.main.png"_s, 120, 80, qRgb(0, 200, 0));
            }
        }
        // No .jpg is ever written here; the overlay is found by putting the other extensions in
        // place of the one asked for.
        const std::unique_ptr<TImageEnView> view = f.Manager->LoadOverlay(base + u".jpg"_s);
        if (c.Layers.isEmpty()) {
            EXPECT_EQ(view, nullptr);
            continue;
        }
        ASSERT_NE(view, nullptr);
        // A PNG has no layers of its own, so it comes back as a single layer without a name.
        EXPECT_EQ(VMLayerNames(*view), c.Layers);
        EXPECT_EQ(QSize(view->LoadedWidth, view->LoadedHeight), QSize(120, 80));
    }
}

TEST(VMShopOverlay, BadSavedOverlaysGiveNothing)
{
    struct TCase
    {
        const char* Name;
        QString Ext;
        QString FakeCanvas;  // a stand-in for convert with this size
    } const cases[] = {
        {"corrupt psd", u".psd"_s, {}},
        {"corrupt png", u".png"_s, {}},
        {"corrupt view state", u".ievs"_s, {}},
        {"30000 x 30000 psd", u".psd"_s, u"30000"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMOverlayFixture f;
        const QString path = f.OverlayDir() + u"PRA-B01.main"_s + c.Ext;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The stand-in for convert is reached only through a header that fits.
        file.write(c.FakeCanvas.isEmpty() ? QByteArray("\x89PNG\r\n\x1a\n garbage 8BPS garbage") : PsdHeader(120, 80));
        file.close();
        if (!c.FakeCanvas.isEmpty()) f.FakeConvert(c.FakeCanvas);
        EXPECT_EQ(f.Manager->LoadOverlay(path), nullptr);
    }
}

// A design or saved overlay whose header declares a canvas too large to allocate is refused
// from its header: the PSD reader never runs (a stand-in for convert that would load it
// counts its runs), and the refusal is logged.
TEST(VMShopOverlay, OversizedPsdsAreRefusedFromTheirHeader)
{
    // The second pair has a small height, to show that one side too large is enough for a refusal.
    for (const auto& [width, height] : {std::pair{30000u, 30000u}, std::pair{0x7FFFFFFFu, 1u}}) {
        SCOPED_TRACE(width);
        VMDesignFixture f;
        f.FakeConvert(u"300"_s);
        QFile design(f.Psd);
        ASSERT_TRUE(design.open(QIODevice::WriteOnly));
        design.write(PsdHeader(width, height));
        design.close();
        const QString overlay = f.OverlayDir() + u"PRA-B01.main.psd"_s;
        QFile saved(overlay);
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write(PsdHeader(width, height));
        saved.close();
        VMLogCapture log;

        auto fore = VMCreateTransparentBitmap(1, 1);
        EXPECT_FALSE(f.Manager->ExtractDesignForeBack(f.Design, f.Psd, fore.get(), nullptr, true));
        f.Manager->CacheCustomPrintDesign(f.Design, true);
        EXPECT_FALSE(DesignImageCache()->Find(f.Design->GoodsCode() + u".fg"_s));
        EXPECT_EQ(f.Manager->LoadOverlay(overlay), nullptr);
        EXPECT_EQ(f.ConvertRuns(), 0);
        EXPECT_TRUE(log.Messages().filter(u"Load:"_s).isEmpty()) << log.Lines().join(u'\n').toStdString();
        // One message comes from the direct extraction and three from the attempts of the caching
        // call, so 1 + 3 = 4.
        EXPECT_EQ(log.Messages().filter(u"ExtractDesignForeBack:design too large -> "_s + f.Psd).size(), 4);
        EXPECT_EQ(log.Messages().filter(u"LoadOverlay:overlay too large -> "_s + overlay).size(), 1);

        // The same header with a size that fits reaches the reader.
        QFile::remove(overlay);
        // The same file object can be opened again because it was closed before; the larger file
        // was removed first.
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write(PsdHeader(300, 200));
        saved.close();
        EXPECT_NE(f.Manager->LoadOverlay(overlay), nullptr);
        EXPECT_EQ(f.ConvertRuns(), 1);
    }
}

// --- effects on the photo layers

TEST(VMShopOverlay, EffectsTouchOnlyThePhotoLayers)
{
    VMOverlayFixture f;
    // The full position is used because it does not depend on the picture being edited.
    f.Manager->ExpAutoWhite = TVMThreeWaySwitch::swFull;
    TImageEnView sheet;
    // The first three count as photo layers, with or without "@" or "#" in front. "xImage_3"
    // contains the word but does not start with it, so it is left alone like "front".
    const QStringList names{u"Image_0"_s, u"@Image_1"_s, u"#Image_2"_s, u"front"_s, u"xImage_3"_s};
    for (const QString& name : names) {
        TIELayer* layer = sheet.LayersAdd();
        layer->Name = name;
        QImage image(40, 40, QImage::Format_RGB32);
        // Red runs from 60 to 99 and green from 70 to 109, a narrow range that leaves the
        // automatic white something to change.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) image.setPixel(x, y, qRgb(60 + x, 70 + y, 80));
        layer->Bitmap.Assign(image);
    }
    // The layers are filled alike, so this one copy serves as the reference for each of them.
    const QImage before = sheet.Layer(0)->Bitmap.ToRGB32();
    EXPECT_TRUE(f.Manager->PSDLayersApplyEffect(&sheet, TVMExtType::extTypeJpeg));
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(sheet.Layer(i)->Bitmap.ToRGB32() == before, i >= 3) << names[i].toStdString();

    // A saved overlay gets the same effects when it is loaded.
    const QString saved = f.OverlayDir() + u"PRA-B01.main.ievs"_s;
    // The first call has changed the photo layers. They are put back before saving, so a change
    // seen after loading comes from the loading itself.
    for (int i = 0; i < names.size(); ++i) sheet.Layer(i)->Bitmap.Assign(before);
    ASSERT_TRUE(VMSaveViewState(&sheet, saved));
    const std::unique_ptr<TImageEnView> loaded = f.Manager->LoadOverlay(f.OverlayDir() + u"PRA-B01.main.jpg"_s);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->LayersCount(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(loaded->Layer(i)->Bitmap.ToRGB32() == before, i >= 3) << names[i].toStdString();

    EXPECT_FALSE(f.Manager->PSDLayersApplyEffect(nullptr, TVMExtType::extTypeJpeg));
    // Done last, since the manager stays without its media object from here on; the effects need
    // it and are refused without it.
    f.Manager->SetMedia(nullptr);
    EXPECT_FALSE(f.Manager->PSDLayersApplyEffect(&sheet, TVMExtType::extTypeJpeg));
}

}  // namespace
