// Layer routines: names, copies, scaling, cropping, flattening, view state files and
// layered Photoshop files made by ImageMagick.

#include "VMLayers.h"
#include "VMLayersTestSupport.h"

#include "VMLogCapture.h"
#include "VMMediaLib.h"
#include "VMMediaTestFiles.h"
#include "VMSanitizer.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QFile>
#include <QImage>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Builds small views from flat coloured layers, runs one layer routine on them and compares names,
// positions, sizes and single pixels with values worked out by hand. Index 0 is the bottom layer
// and each added layer goes on top, so the order of the VMAddTestLayer calls fixes the indexes
// used later. The file tests make a view state or Photoshop file in a test folder, load it, and
// then offer damaged or disguised variants, which must give a null view. Where log lines are
// checked, the VMLogCapture is created before the call that writes them.
TEST(VMLayersTest, FindAndMatchByName)
{
    TImageEnView view;
    TIELayer* plain = VMAddTestLayer(view, QStringLiteral(" LOGO "), 0, 0, 1, 1);
    TIELayer* prefixed = VMAddTestLayer(view, QStringLiteral("A_LOGO"), 0, 0, 1, 1);
    VMAddTestLayer(view, QStringLiteral("logo"), 0, 0, 1, 1);
    // Two layers fit here, the bare name at index 0 and the prefixed one at index 1. The prefixed
    // one is returned, so a given prefix takes precedence over a lower position in the stack.
    EXPECT_EQ(VMLayersFindByName(&view, QStringLiteral("LOGO"), {QStringLiteral("A_")}), prefixed);
    view.LayersRemove(1);
    // With the prefixed layer gone the search falls back to the bare name. The spaces around "
    // LOGO " do not count, and the layer at index 0 is returned, not "logo" above it.
    EXPECT_EQ(VMLayersFindByName(&view, QStringLiteral("LOGO"), {QStringLiteral("A_")}), plain);
    // The search by name wants the whole name: "LOG" starts "LOGO" but finds nothing, unlike the
    // matching by heads below.
    EXPECT_EQ(VMLayersFindByName(&view, QStringLiteral("LOG"), {}), nullptr);
    EXPECT_EQ(VMLayersFindByName(nullptr, QStringLiteral("LOGO"), {}), nullptr);
    EXPECT_EQ(VMLayersIndexOf(&view, plain), 0);
    // This layer was taken out of the view above, so it has no index any more and -1 is the
    // answer.
    EXPECT_EQ(VMLayersIndexOf(&view, prefixed), -1);

    TIELayer photo;
    photo.Name = QStringLiteral("FG_PHOTO1");
    // "FG_PHOTO1" loses the prefix "FG_" and then the head "PHOTO", which leaves "1". The last
    // argument asks for the name to be rewritten, so the checks that follow work on a layer named
    // "1".
    EXPECT_TRUE(VMMatchLayerName(&photo, {QStringLiteral("PHOTO")}, {QStringLiteral("FG_")}, true));
    EXPECT_EQ(photo.Name, QStringLiteral("1"));
    // An empty list of heads matches nothing; it does not stand for any name.
    EXPECT_FALSE(VMMatchLayerName(&photo, {}, {}, false));
    // An empty name with the empty head matches only a layer without a name.
    EXPECT_FALSE(VMMatchLayerName(&photo, {QString()}, {}, false));
    photo.Name.clear();
    EXPECT_TRUE(VMMatchLayerName(&photo, {QString()}, {}, false));
}

TEST(VMLayersTest, ClearRemoveAndTransparent)
{
    TImageEnView view;
    VMAddTestLayer(view, QStringLiteral("BG"), 0, 0, 4, 4);
    VMAddTestLayer(view, QStringLiteral("X_TEXT1"), 0, 0, 4, 4);
    VMAddTestLayer(view, QStringLiteral("TEXT2"), 0, 0, 4, 4);
    // The names are compared by their heads: "TEXT" fits "TEXT2" directly and "X_TEXT1" once the
    // prefix "X_" is cut. Clearing keeps both layers in the view and just empties their pictures,
    // so the indexes 1 and 2 stay valid for the next checks.
    EXPECT_TRUE(VMLayersClearByName(&view, {QStringLiteral("TEXT")}, {QStringLiteral("X_")}));
    EXPECT_TRUE(VMIsTransparentBitmap(&view.Layer(1)->Bitmap));
    EXPECT_TRUE(VMIsTransparentBitmap(&view.Layer(2)->Bitmap));
    EXPECT_FALSE(VMIsTransparentBitmap(&view.Layer(0)->Bitmap));
    // The two layers cleared above are now fully transparent, so this call drops them and leaves
    // the filled "BG" alone.
    EXPECT_TRUE(VMLayersRemoveTransparent(&view));
    EXPECT_EQ(VMLayerNames(view), QStringList{QStringLiteral("BG")});
    // The result tells whether something was removed: no "TEXT" layer is left, so it is false. "B"
    // is a head of "BG", so the next call succeeds and empties the view.
    EXPECT_FALSE(VMLayersRemoveByName(&view, {QStringLiteral("TEXT")}, {}));
    EXPECT_TRUE(VMLayersRemoveByName(&view, {QStringLiteral("B")}, {}));
    EXPECT_EQ(view.LayersCount(), 0);
    EXPECT_FALSE(VMLayersClearByName(&view, {}, {}));
}

TEST(VMLayersTest, CopyAndMoveAtAClampedIndex)
{
    TImageEnView source;
    VMAddTestLayer(source, QStringLiteral("s1"), 1, 2, 3, 3);
    VMAddTestLayer(source, QStringLiteral("s2"), 4, 5, 3, 3);
    TImageEnView target;
    VMAddTestLayer(target, QStringLiteral("t1"), 0, 0, 3, 3);
    VMAddTestLayer(target, QStringLiteral("t2"), 0, 0, 3, 3);
    VMLogCapture log;
    // The index -5 is clamped to 0, so the copies go below the target's own layers while s1 stays
    // below s2. The last two arguments are added to each copy's position.
    ASSERT_TRUE(VMLayersCopyAll(&source, &target, -5, 10, 20));
    EXPECT_EQ(VMLayerNames(target), (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("t1"),
                                         QStringLiteral("t2")}));
    // Layer 1 is the copy of s2, which was at (4, 5): 4 + 10 = 14 and 5 + 20 = 25.
    EXPECT_EQ(target.Layer(1)->PosX, 14);
    EXPECT_EQ(target.Layer(1)->PosY, 25);
    EXPECT_EQ(source.LayersCount(), 2);
    // The numbers in the log are the layer's index and the last index, so two layers count as 0/1
    // and 1/1.
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("VMLayersCopyAll|Insert Layer(0/1)")));
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("VMLayersCopyAll|Position Adjust(1/1)")));

    // Index 99 lies past the four layers now in the target and is clamped to the end. That case is
    // logged as "Add" where the copy above logged "Insert", and moving empties the source, which
    // copying left at two layers.
    ASSERT_TRUE(VMLayersMoveAll(&source, &target, 99, 0, 0));
    EXPECT_EQ(VMLayerNames(target).mid(4), (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));
    EXPECT_EQ(source.LayersCount(), 0);
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("VMLayersMoveAll|Add Layer(0/1)")));
    EXPECT_FALSE(VMLayersCopyAll(nullptr, &target, 0, 0, 0));
}

TEST(VMLayersTest, ResampleRoundsHalvesToEven)
{
    TImageEnView view;
    VMAddTestLayer(view, QStringLiteral("a"), 101, 3, 3, 3);
    ASSERT_TRUE(VMLayersResample(&view, 1000, 1000, 500, 500, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear));
    const TIELayer* a = view.Layer(0);
    // The factor is 500 / 1000 = 0.5. Position 101 gives 50.5 and goes to the even 50, while 3
    // gives 1.5 and goes to the even 2; rounding halves up would give 51 for the first. Position
    // and size follow the same rule.
    EXPECT_EQ(QList<int>({a->PosX, a->PosY, a->Width, a->Height}), QList<int>({50, 2, 2, 2}));
    // The bitmap itself must be resampled to the rounded size, so that it agrees with the layer's
    // Width and Height.
    EXPECT_EQ(a->Bitmap.Size(), QSize(2, 2));
    // An old width of 0 gives no factor to scale by, so the call reports false. A view without
    // layers is refused as well, by this routine and by VMLayersLimitSize.
    EXPECT_FALSE(VMLayersResample(&view, 0, 1000, 500, 500, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear));
    TImageEnView empty;
    EXPECT_FALSE(VMLayersResample(&empty, 10, 10, 5, 5, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear));
    EXPECT_FALSE(VMLayersLimitSize(&empty, 10, 10, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear));

    // A canvas below 32 pixels is scaled up to it.
    VMAddTestLayer(empty, QStringLiteral("b"), 2, 2, 10, 10);
    ASSERT_TRUE(VMLayersLimitSize(&empty, 16, 20, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear));
    // The canvas is 16 wide, so the horizontal factor is 32 / 16 = 2: position 2 becomes 4 and
    // width 10 becomes 20.
    EXPECT_EQ(QList<int>({empty.Layer(0)->PosX, empty.Layer(0)->Width}), QList<int>({4, 20}));
}

TEST(VMLayersTest, CropToTheCanvas)
{
    TImageEnView view;
    // This layer covers x from -50 to 149 and y from 10 to 109, so it sticks out of the 100 x 100
    // canvas on the left, on the right and at the bottom.
    TIELayer* left = VMAddTestLayer(view, QStringLiteral("l"), -50, 10, 200, 100);
    left->Bitmap.Canvas().setPixel(50, 0, qRgb(0, 0, 255));  // the canvas corner's pixel
    TIELayer* inside = VMAddTestLayer(view, QStringLiteral("i"), 10, 10, 20, 20);
    TIELayer* outside = VMAddTestLayer(view, QStringLiteral("o"), 200, 200, 20, 20);
    VMLogCapture log;
    ASSERT_TRUE(VMCropLayers(&view, 100, 100, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear));
    // What remains is the overlap with the canvas: x from 0 to 99 and y from 10 to 99, which is
    // 100 x 90 at (0, 10).
    EXPECT_EQ(QList<int>({left->PosX, left->PosY, left->Width, left->Height}), QList<int>({0, 10, 100, 90}));
    EXPECT_EQ(left->Bitmap.Size(), QSize(100, 90));
    // Fifty columns were cut off on the left, so the pixel marked at (50, 0) is now the first one.
    // A crop that merely shortened the bitmap from the right would fail here.
    EXPECT_EQ(left->Bitmap.Pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(QList<int>({inside->PosX, inside->Width}), QList<int>({10, 20}));
    // A layer wholly beyond the canvas is neither removed nor shrunk to nothing; it keeps its
    // place and size.
    EXPECT_EQ(QList<int>({outside->PosX, outside->Width}), QList<int>({200, 20}));
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("VMCropLayers|W:100 H:100")));
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("VMCropLayers|Complete")));

    // Without a size and with nothing loaded: false.
    EXPECT_FALSE(VMCropLayers(&view, 0, 0, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear));

    TIELayer layer;
    layer.PosX = 5;
    layer.PosY = -5;
    layer.Width = layer.Height = 10;
    layer.Bitmap = TIEBitmap(10, 10);
    ASSERT_TRUE(VMCropLayerToRect(&layer, QRect(0, 0, 8, 8)));
    // The layer covers x from 5 to 14 and y from -5 to 4. The rectangle ends at x = 7 and starts
    // at y = 0, which leaves 3 columns and 5 rows at (5, 0).
    EXPECT_EQ(QList<int>({layer.PosX, layer.PosY, layer.Width, layer.Height}), QList<int>({5, 0, 3, 5}));
    // Without an overlap there is nothing to keep, and the result is false.
    EXPECT_FALSE(VMCropLayerToRect(&layer, QRect(100, 100, 5, 5)));
}

TEST(VMLayersTest, FlattenSizesAndOrder)
{
    TImageEnView view;
    view.Width = 30;
    view.Height = 20;
    view.BackgroundColor = qRgb(0, 255, 0);
    // With no layers the picture still has the view's own size, 30 x 20, filled with the
    // background colour.
    std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(&view, true);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->Size(), QSize(30, 20));
    EXPECT_EQ(flat->Pixel(5, 5), qRgb(0, 255, 0));

    VMAddTestLayer(view, QStringLiteral("base"), 0, 0, 8, 6, qRgb(255, 0, 0));
    TIELayer* top = VMAddTestLayer(view, QStringLiteral("top"), 2, 2, 2, 2, qRgb(0, 0, 255));
    TIELayer* mask = VMAddTestLayer(view, QStringLiteral("mask"), 0, 0, 8, 6, qRgb(255, 255, 255));
    // The white mask lies on top and covers the whole 8 x 6 area. If it were painted like a normal
    // layer, the two pixels checked below would be white instead of red and blue.
    mask->IsMask = true;
    flat = VMLayersFlatten(&view, false);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->Size(), QSize(8, 6));  // the first layer's size
    EXPECT_EQ(flat->Pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(flat->Pixel(3, 3), qRgb(0, 0, 255));
    top->Visible = false;
    // Once a loaded size is set, it decides the size of the picture in place of the first layer's
    // 8 x 6.
    view.LoadedWidth = 10;
    view.LoadedHeight = 10;
    flat = VMLayersFlatten(&view, false);
    EXPECT_EQ(flat->Size(), QSize(10, 10));
    // The blue layer is hidden now, so the red base shows through at (3, 3).
    EXPECT_EQ(flat->Pixel(3, 3), qRgb(255, 0, 0));
    // The pixel (9, 9) lies outside the 8 x 6 base layer. It stays transparent and does not take
    // the view's green background, unlike the picture of the empty view above.
    EXPECT_EQ(flat->Alpha(9, 9), 0);
    EXPECT_EQ(VMLayersFlatten(nullptr, true), nullptr);
}

TEST(VMLayersTest, ViewStateRoundTripAndForeignFiles)
{
    VMTestDir dir;
    TImageEnView view;
    // The view size, the loaded size and the layer's numbers differ from each other, so that two
    // fields swapped in saving or loading would show up.
    view.Width = 64;
    view.Height = 48;
    view.LoadedWidth = 60;
    view.LoadedHeight = 40;
    view.BackgroundColor = qRgb(1, 2, 3);
    VMAddTestLayer(view, QStringLiteral("背景"), 0, 0, 60, 40, qRgb(10, 20, 30));
    TIELayer* logo = VMAddTestLayer(view, QStringLiteral("LOGO"), -3, 7, 10, 5, qRgb(200, 100, 0));
    // One pixel at half alpha and a hidden layer at a negative position show that the alpha
    // channel, the Visible flag and the sign survive the file.
    logo->Bitmap.SetAlpha(1, 1, 128);
    logo->Visible = false;
    const QString path = dir.File(QStringLiteral("state/view.vst"));
    ASSERT_TRUE(VMSaveViewState(&view, path));
    // The capture starts after saving, so the lines it holds come from loading.
    VMLogCapture log;
    std::unique_ptr<TImageEnView> loaded = VMLoadViewState(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(QList<int>({loaded->Width, loaded->Height, loaded->LoadedWidth, loaded->LoadedHeight}),
              QList<int>({64, 48, 60, 40}));
    EXPECT_EQ(loaded->BackgroundColor, qRgb(1, 2, 3));
    EXPECT_EQ(VMLayerNames(*loaded), (QStringList{QStringLiteral("背景"), QStringLiteral("LOGO")}));
    const TIELayer* l = loaded->Layer(1);
    EXPECT_EQ(QList<int>({l->PosX, l->PosY, l->Width, l->Height}), QList<int>({-3, 7, 10, 5}));
    EXPECT_FALSE(l->Visible);
    EXPECT_EQ(l->Bitmap.Pixel(0, 0), qRgb(200, 100, 0));
    EXPECT_EQ(l->Bitmap.Alpha(1, 1), 128);
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("VMLoadViewState|Load:") + path));
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("VMLoadViewState|LayersCount = 2")));

    EXPECT_EQ(VMLoadViewState(dir.File(QStringLiteral("missing.vst"))), nullptr);
    EXPECT_EQ(VMLoadViewState(dir.Write(QStringLiteral("junk.vst"), "not a zip")), nullptr);
    QFile whole(path);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // A zip archive keeps its directory at the end, so the first half of the file has none and
    // cannot be opened as an archive.
    EXPECT_EQ(VMLoadViewState(dir.Write(QStringLiteral("cut.vst"), whole.read(whole.size() / 2))), nullptr);

    // Flattened and saved under the name production calls.
    const QString jpg = dir.File(QStringLiteral("flat/out.jpg"));
    ASSERT_TRUE(VMLayersMargeAllAndSaveToFile(loaded.get(), jpg, 90, true));
    // The picture takes the loaded size, 60 x 40, and not the view's 64 x 48.
    EXPECT_EQ(QImage(jpg).size(), QSize(60, 40));
}

// A layer held in a view state is a PNG: other content in its entry (a GIF of 43 bytes whose
// screen claims 16129 x 16385, which Qt's readers would take whatever format they are told)
// refuses the view state at once.
TEST(VMLayersTest, ViewStateLayersOtherThanPngAreRefused)
{
    VMTestDir dir;
    TImageEnView view;
    view.Width = view.LoadedWidth = 8;
    view.Height = view.LoadedHeight = 8;
    VMAddTestLayer(view, QStringLiteral("one"), 0, 0, 8, 8, qRgb(10, 20, 30));
    const QString path = dir.File(QStringLiteral("view.vst"));
    ASSERT_TRUE(VMSaveViewState(&view, path));
    const QString gif = dir.File(QStringLiteral("view-gif.vst"));
    // The script copies the archive entry by entry and keeps each entry's name and settings; just
    // the content of the .png entries is replaced. The refusal therefore has to come from the
    // layer's data and not from a broken archive.
    const QString rewrite = QStringLiteral(
        "import sys, zipfile\n"
        "gif = bytes.fromhex('474946383961013f0140800000000000ffffff21f90400000000002c00000000010001000002024401"
        "003b')\n"
        "with zipfile.ZipFile(sys.argv[1]) as a, zipfile.ZipFile(sys.argv[2], 'w') as b:\n"
        "    for i in a.infolist():\n"
        "        b.writestr(i, gif if i.filename.endswith('.png') else a.read(i))\n");
    ASSERT_TRUE(VMRunTool(QStringLiteral("python3"), {QStringLiteral("-c"), rewrite, path, gif}));
    // As in a running program, an earlier read has raised the system readers' allocation limit.
    const QString small = dir.File(QStringLiteral("small.png"));
    ASSERT_TRUE(VMConvert({QStringLiteral("-size"), QStringLiteral("8x8"), QStringLiteral("xc:red")}, small));
    ASSERT_TRUE(VMLoadImage(small, 0, 0, true));
    // The answer has three fields parted by spaces. The first is the lambda's result, where 0
    // means that no view came back.
    const QList<QByteArray> fields = VMReadInChild([&] { return VMLoadViewState(gif) != nullptr; }).split(' ');
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0], "0");
    // The bound is 64 * 1024 = 65536. With the address sanitizer it is an eighth higher, 65536 * 9
    // / 8 = 73728; multiplying before dividing keeps the integer arithmetic exact.
    EXPECT_LT(fields[1].toLongLong(), 64 * 1024 * (kVMAddressSanitizer ? 9 : 8) / 8) << fields[1].toStdString();
}

// A 100 x 80 yellow Photoshop file with a red 40 x 30 layer AFirst at (10, 20) and a blue
// 20 x 20 layer ASecond at (50, 5), written by ImageMagick.
bool MakeTwoLayerPsd(const QString& APath, const QString& AFirst, const QString& ASecond)
{
    // The first picture becomes the file's merged image and not a layer, so two layers result from
    // three pictures. Each pair of parentheses limits the size, label and offset to its own
    // picture; the label becomes the layer's name and the offset its position.
    return VMConvert({QStringLiteral("-size"), QStringLiteral("100x80"), QStringLiteral("xc:yellow"),
                      QStringLiteral("("), QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("xc:red"),
                      QStringLiteral("-set"), QStringLiteral("label"), AFirst, QStringLiteral("-repage"),
                      QStringLiteral("+10+20"), QStringLiteral(")"), QStringLiteral("("), QStringLiteral("-size"),
                      QStringLiteral("20x20"), QStringLiteral("xc:blue"), QStringLiteral("-set"),
                      QStringLiteral("label"), ASecond, QStringLiteral("-repage"), QStringLiteral("+50+5"),
                      QStringLiteral(")")},
                     APath);
}

TEST(VMLayersTest, PhotoshopLayersThroughImageMagick)
{
    VMTestDir dir;
    const QString psd = dir.File(QStringLiteral("layers.psd"));
    ASSERT_TRUE(MakeTwoLayerPsd(psd, QStringLiteral("LOGO"), QStringLiteral("A_LOGO")));
    VMLogCapture log;
    std::unique_ptr<TImageEnView> view = VMCreateViewFromPSD(psd);
    ASSERT_TRUE(view);
    EXPECT_EQ(VMLayerNames(*view), (QStringList{QStringLiteral("LOGO"), QStringLiteral("A_LOGO")}));
    // The loaded size is that of the whole 100 x 80 canvas, not that of a layer.
    EXPECT_EQ(QList<int>({view->LoadedWidth, view->LoadedHeight}), QList<int>({100, 80}));
    const TIELayer* logo = view->Layer(0);
    EXPECT_EQ(QList<int>({logo->PosX, logo->PosY, logo->Width, logo->Height}), QList<int>({10, 20, 40, 30}));
    // Pixels are addressed from the layer's own corner, so (5, 5) here is (15, 25) on the canvas.
    EXPECT_EQ(logo->Bitmap.Pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("VMLoadPSDWithLayers|LayersCount = 2")));
    std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(view.get(), true);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->Size(), QSize(100, 80));
    // The blue layer covers x from 50 to 69 and y from 5 to 24, so (55, 10) shows that its offset
    // was applied in flattening.
    EXPECT_EQ(flat->Pixel(55, 10), qRgb(0, 0, 255));

    // A cut-off file, another format under the name and a missing file: nil.
    QFile whole(psd);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_EQ(VMCreateViewFromPSD(dir.Write(QStringLiteral("cut.psd"), whole.read(3000))), nullptr);
    const QString png = dir.File(QStringLiteral("disguised.psd"));
    // The third argument sets the format to PNG whatever the name says, so just the content gives
    // the file away.
    ASSERT_TRUE(VMConvert({QStringLiteral("-size"), QStringLiteral("8x8"), QStringLiteral("xc:red")}, png,
                          QStringLiteral("png")));
    EXPECT_EQ(VMCreateViewFromPSD(png), nullptr);
    EXPECT_EQ(VMCreateViewFromPSD(dir.File(QStringLiteral("none.psd"))), nullptr);
    EXPECT_FALSE(VMLoadPSDWithLayers(psd, nullptr));
}

// Sets the "hidden" bit of the flags of the Photoshop file's layer record AIndex (the
// layer records follow the header, the colour mode data, the image resources and the layer
// info's lengths and count).
bool HideLayerRecord(const QString& APath, int AIndex)
{
    // Opening for reading and writing keeps the content. The bytes are read as a whole, one is
    // changed, and the same number is written back over the old ones.
    QFile file(APath);
    if (!file.open(QIODevice::ReadWrite)) return false;
    QByteArray d = file.readAll();
    // Reads a big-endian 32-bit number. Past the end of the data it gives 0, so a short file is
    // not read out of bounds and the position checks below end the walk.
    auto u32 = [&](qsizetype p) {
        return p + 4 <= d.size() ? (quint32(uchar(d[p])) << 24) | (quint32(uchar(d[p + 1])) << 16)
                                       | (quint32(uchar(d[p + 2])) << 8) | uchar(d[p + 3])
                                 : 0u;
    };
    // The file header is 26 bytes long. Each of the next two sections starts with a 4-byte length
    // that does not count itself, hence 4 plus the length read.
    qsizetype p = 26;
    p += 4 + u32(p);  // colour mode data
    p += 4 + u32(p);  // image resources
    p += 8;           // layer and mask info, layer info lengths
    if (p + 2 > d.size()) return false;
    // The count is signed, and a negative value is valid: it marks the first alpha channel as the
    // merged picture's transparency. The number of layers is its absolute value, so 0xFFFE is -2
    // and means 2 layers.
    const int count = std::abs(qint16((uchar(d[p]) << 8) | uchar(d[p + 1])));
    p += 2;
    for (int i = 0; i < count && p + 18 <= d.size(); ++i) {
        // A record starts with the layer's rectangle, four numbers of 4 bytes each, followed by
        // the 2-byte channel count. The loop condition checks these 18 bytes beforehand.
        p += 16;
        const int channels = (uchar(d[p]) << 8) | uchar(d[p + 1]);
        // Each channel entry takes 6 bytes. With 4 channels the step is 2 + 24 + 8 + 2 = 36, after
        // which p stands on the flags byte.
        p += 2 + 6 * channels + 8 + 2;  // channel info, blend signature and key, opacity, clipping
        if (p >= d.size()) return false;
        if (i == AIndex) {
            // The bit is added with OR so that the other flags keep their values; 0x08 would
            // become 0x0A.
            d[p] = char(uchar(d[p]) | 0x02);
            // readAll left the position at the end of the file, so without this seek the data
            // would be appended instead of replacing the old bytes.
            file.seek(0);
            return file.write(d) == d.size();
        }
        // Skips the flags and the filler byte after them. The extra data that follows has its own
        // length, and skipping it leads to the next record.
        p += 2;
        p += 4 + u32(p);  // extra data
    }
    return false;
}

TEST(VMLayersTest, HiddenPhotoshopLayersLoadHiddenAndStayOutOfTheFlatPicture)
{
    VMTestDir dir;
    const QString psd = dir.File(QStringLiteral("hidden.psd"));
    ASSERT_TRUE(MakeTwoLayerPsd(psd, QStringLiteral("GUIDE"), QStringLiteral("LOGO")));
    // Record 0 is the bottom layer, the red one named "GUIDE".
    ASSERT_TRUE(HideLayerRecord(psd, 0));
    std::unique_ptr<TImageEnView> view = VMCreateViewFromPSD(psd);
    ASSERT_TRUE(view);
    ASSERT_EQ(VMLayerNames(*view), (QStringList{QStringLiteral("GUIDE"), QStringLiteral("LOGO")}));
    EXPECT_FALSE(view->Layer(0)->Visible);
    EXPECT_TRUE(view->Layer(1)->Visible);
    std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(view.get(), true);
    ASSERT_TRUE(flat);
    // The point (15, 25) lies inside the hidden red layer, which covers x from 10 to 49 and y from
    // 20 to 49. The test asks that it is not red and leaves open what shows there instead.
    EXPECT_NE(flat->Pixel(15, 25), qRgb(255, 0, 0));
    EXPECT_EQ(flat->Pixel(55, 10), qRgb(0, 0, 255));
}

// The coder policy holds even when the file reaches ImageMagick without its "psd:" coder
// (a wrapper drops it): a PNG under a Photoshop name is refused.
TEST(VMLayersTest, TheCoderPolicyRefusesOtherFormats)
{
    VMTestDir dir;
    // The script strips "psd:" from its first argument and passes the rest on unchanged.
    // ImageMagick then goes by the file's content and would recognise the PNG, so the refusal must
    // come from the policy.
    const QString wrapper = dir.Write(QStringLiteral("tools/convert"),
                                      "#!/bin/sh\nfirst=$1; shift\nexec convert \"${first#psd:}\" \"$@\"\n");
    // The script has to be executable before it can be run as the tool.
    QFile::setPermissions(wrapper, QFile::permissions(wrapper) | QFile::ExeOwner);
    const QString png = dir.File(QStringLiteral("disguised.psd"));
    ASSERT_TRUE(VMConvert({QStringLiteral("-size"), QStringLiteral("8x8"), QStringLiteral("xc:red")}, png,
                          QStringLiteral("png")));
    // The tool's path is shared by the tests in this program. It is put back before the result is
    // checked, and no ASSERT stands between the two settings, so a failure here cannot leave the
    // wrapper in place for later tests.
    const QString saved = VMLayersImageMagickExe();
    VMSetLayersImageMagickExe(wrapper);
    const std::unique_ptr<TImageEnView> view = VMCreateViewFromPSD(png);
    VMSetLayersImageMagickExe(saved);
    EXPECT_EQ(view, nullptr);
}

}  // namespace
