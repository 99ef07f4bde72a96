// Layered Photoshop files written from a view: read back by the layer reader and by
// ImageMagick's identify and convert.

#include "VMLayers.h"
#include "VMLayersTestSupport.h"

#include "VMMediaLib.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"

#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include <gtest/gtest.h>

namespace {

// Left, top, width, height: the same order as the expected lists in the test below.
QList<int> PsdLayerGeometry(const TIELayer* ALayer)
{
    return {ALayer->PosX, ALayer->PosY, ALayer->Width, ALayer->Height};
}

// The file's composite picture as ImageMagick reads it.
QImage PsdComposite(const QString& APsd, const QString& APng)
{
    // The prefix names the format outright, and [0] picks the composite, which comes before the
    // layers. A failed conversion gives a null image, which the callers' size checks catch.
    if (!VMConvert({QStringLiteral("psd:") + APsd + QStringLiteral("[0]")}, APng, QStringLiteral("png24"))) return {};
    return QImage(APng);
}

// The number of pixels whose colours differ (the sizes must match).
int DifferentPixels(const QImage& A, const QImage& B)
{
    // -1 cannot be mistaken for a count, so a check for 0 fails on pictures of different sizes
    // too.
    if (A.size() != B.size()) return -1;
    int count = 0;
    // Colours are rebuilt from red, green and blue alone, so a difference in alpha is not counted.
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x)
            if (qRgb(qRed(A.pixel(x, y)), qGreen(A.pixel(x, y)), qBlue(A.pixel(x, y)))
                != qRgb(qRed(B.pixel(x, y)), qGreen(B.pixel(x, y)), qBlue(B.pixel(x, y))))
                ++count;
    return count;
}

// Saves a view of five unlike layers, then checks the file three ways: read back by the layer
// reader, listed by identify, and as a composite compared with the flattened view. The order in
// which layers are added matters, as later checks go by index.
TEST(VMLayersPSDWriterTest, LayersComeBackWithNamesOffsetsVisibilityAndAlpha)
{
    VMTestDir dir;
    TImageEnView view;
    view.LoadedWidth = 60;
    view.LoadedHeight = 40;
    view.BackgroundColor = qRgb(255, 255, 255);
    VMAddTestLayer(view, QStringLiteral("背景"), 0, 0, 60, 40, qRgb(10, 20, 30));
    // The negative left edge puts part of the layer off the canvas, and the name has characters
    // that a format string or a list might treat specially.
    TIELayer* logo = VMAddTestLayer(view, QStringLiteral("LOGO 50% | off"), -3, 7, 10, 5, qRgb(200, 100, 0));
    logo->Bitmap.AlphaChannel();
    // One half-transparent and one clear pixel beside untouched ones: read back as 128, 0 and 255
    // further down.
    logo->Bitmap.SetAlpha(1, 1, 128);
    logo->Bitmap.SetAlpha(2, 1, 0);
    TIELayer* guide = VMAddTestLayer(view, QStringLiteral("!GUIDE"), 30, 20, 20, 10, qRgb(0, 255, 0));
    guide->Visible = false;
    // A cleared layer keeps its shown size; one without pixels keeps its name.
    TIELayer* slot = VMAddTestLayer(view, QStringLiteral("Image_0"), 5, 25, 12, 8, qRgb(1, 2, 3));
    VMClearBitmap(&slot->Bitmap);
    TIELayer* empty = view.LayersAdd();
    empty->Name = QStringLiteral("String_0");
    empty->PosX = 40;
    empty->PosY = 2;
    empty->Width = 15;
    empty->Height = 6;

    const QString psd = dir.File(QStringLiteral("out/layers.psd"));
    ASSERT_TRUE(VMLayersSaveToPSD(&view, psd));

    std::unique_ptr<TImageEnView> loaded = VMCreateViewFromPSD(psd);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(QList<int>({loaded->LoadedWidth, loaded->LoadedHeight}), QList<int>({60, 40}));
    // Stops the test unless the counts agree as well, which keeps the loop below within the five
    // entries of geometries.
    ASSERT_EQ(VMLayerNames(*loaded), VMLayerNames(view));
    const QList<QList<int>> geometries{
        {0, 0, 60, 40}, {-3, 7, 10, 5}, {30, 20, 20, 10}, {5, 25, 12, 8}, {40, 2, 15, 6}};
    for (int i = 0; i < loaded->LayersCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PsdLayerGeometry(loaded->Layer(i)), geometries[i]);
        // Index 2 is the guide layer, the one hidden above.
        EXPECT_EQ(loaded->Layer(i)->Visible, i != 2);
    }
    const TIEBitmap& back = loaded->Layer(0)->Bitmap;
    EXPECT_EQ(back.Pixel(59, 39), qRgb(10, 20, 30));
    // An opaque layer may come back without an alpha channel or with a full one; both are right.
    EXPECT_TRUE(!back.HasAlphaChannel() || back.Alpha(0, 0) == 255);
    const TIEBitmap& l = loaded->Layer(1)->Bitmap;
    ASSERT_TRUE(l.HasAlphaChannel());
    EXPECT_EQ(QList<int>({l.Alpha(0, 0), l.Alpha(1, 1), l.Alpha(2, 1)}), QList<int>({255, 128, 0}));
    EXPECT_EQ(l.Pixel(0, 0), qRgb(200, 100, 0));
    EXPECT_EQ(loaded->Layer(2)->Bitmap.Pixel(0, 0), qRgb(0, 255, 0));
    // The cleared layer and the one that never had pixels both come back fully transparent,
    // checked at two opposite corners.
    for (const int i : {3, 4}) {
        const TIEBitmap& clear = loaded->Layer(i)->Bitmap;
        ASSERT_TRUE(clear.HasAlphaChannel());
        EXPECT_EQ(clear.Alpha(0, 0), 0);
        EXPECT_EQ(clear.Alpha(clear.Width() - 1, clear.Height() - 1), 0);
    }

    // identify lists the composite and the layers by name.
    QByteArray listed;
    // The format prints index, label, size and signed offset, one line for each picture. The
    // doubled backslash leaves the line break for identify to expand.
    ASSERT_TRUE(VMRunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%s:%l:%wx%h%X%Y\\n"),
                                                       QStringLiteral("psd:") + psd},
                          &listed));
    // Entry 0 is the composite, without a label, so layer i of the view is entry i + 1. The hidden
    // layer is listed too.
    EXPECT_EQ(QString::fromUtf8(listed).trimmed().split(u'\n'),
              (QStringList{QStringLiteral("0::60x40+0+0"), QStringLiteral("1:背景:60x40+0+0"),
                           QStringLiteral("2:LOGO 50% | off:10x5-3+7"), QStringLiteral("3:!GUIDE:20x10+30+20"),
                           QStringLiteral("4:Image_0:12x8+5+25"), QStringLiteral("5:String_0:15x6+40+2")}));

    // The composite is the flattened view over its background: the hidden layer is left out.
    const std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(&view, true);
    ASSERT_TRUE(flat);
    const QImage composite = PsdComposite(psd, dir.File(QStringLiteral("composite.png")));
    ASSERT_EQ(composite.size(), QSize(60, 40));
    EXPECT_EQ(DifferentPixels(composite, flat->ToRGB32()), 0);
    // This point lies inside the hidden guide (x 30..49, y 20..29), so the bottom layer's colour
    // must show.
    EXPECT_EQ(composite.pixel(35, 25), qRgb(10, 20, 30));
    // With the layer at (-3, 7), canvas point (0, 8) is its pixel (3, 1), one of those left
    // opaque.
    EXPECT_EQ(composite.pixel(0, 8), qRgb(200, 100, 0));

    // Written again over the old file, it is replaced whole.
    view.LayersRemove(2);
    ASSERT_TRUE(VMLayersSaveToPSD(&view, psd));
    loaded = VMCreateViewFromPSD(psd);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->LayersCount(), 4);
}

TEST(VMLayersPSDWriterTest, LongAndWideNamesAndAViewWithoutLayers)
{
    VMTestDir dir;
    TImageEnView view;
    view.LoadedWidth = 8;
    view.LoadedHeight = 8;
    // Longer than a Pascal name holds: the Unicode name carries it whole.
    const QString longName = QString(130, QChar(0x5199));
    VMAddTestLayer(view, longName, 0, 0, 8, 8, qRgb(0, 0, 255));
    const QString psd = dir.File(QStringLiteral("long.psd"));
    ASSERT_TRUE(VMLayersSaveToPSD(&view, psd));
    std::unique_ptr<TImageEnView> loaded = VMCreateViewFromPSD(psd);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->LayersCount(), 1);
    // ImageMagick may read either name; the Pascal one is cut at a character.
    EXPECT_TRUE(longName.startsWith(loaded->Layer(0)->Name)) << loaded->Layer(0)->Name.toStdString();
    // 255 bytes hold 85 of these three-byte characters, so even the shortened name has at least
    // that many.
    EXPECT_GE(loaded->Layer(0)->Name.size(), 85);

    // No layers: the file holds the background alone.
    TImageEnView plain;
    plain.LoadedWidth = 7;
    plain.LoadedHeight = 5;
    plain.BackgroundColor = qRgb(255, 0, 0);
    const QString single = dir.File(QStringLiteral("plain.psd"));
    ASSERT_TRUE(VMLayersSaveToPSD(&plain, single));
    const QImage picture = PsdComposite(single, dir.File(QStringLiteral("plain.png")));
    ASSERT_EQ(picture.size(), QSize(7, 5));
    // The last pixel of the 7 x 5 picture, so the background must reach the far corner.
    EXPECT_EQ(picture.pixel(6, 4), qRgb(255, 0, 0));
}

// Each refusal must show as a false result, and the save must not leave a file behind under the
// paths checked at the end.
TEST(VMLayersPSDWriterTest, RefusesWhatCannotBeWritten)
{
    VMTestDir dir;
    TImageEnView view;
    VMAddTestLayer(view, QStringLiteral("A"), 0, 0, 4, 4, qRgb(1, 1, 1));
    // An ordinary file, used below as if it were a folder, so that no file can be created under
    // it.
    const QString blocker = dir.Write(QStringLiteral("file"), "x");

    TImageEnView nothing;  // no size at all
    TImageEnView wide;     // beyond the format's 30000 pixels
    wide.LoadedWidth = 30001;
    wide.LoadedHeight = 1;
    // The canvas itself is within the limit here; it is the layer that is one pixel too wide.
    TImageEnView wideLayer;
    wideLayer.LoadedWidth = 10;
    wideLayer.LoadedHeight = 10;
    VMAddTestLayer(wideLayer, QStringLiteral("W"), 0, 0, 30001, 1, qRgb(1, 1, 1));
    // More layers than the file's signed 16-bit count holds.
    TImageEnView crowded;
    crowded.LoadedWidth = 4;
    crowded.LoadedHeight = 4;
    // 40000 is past 32767, the largest signed 16-bit value. The position i % 4 keeps each
    // one-pixel layer within the canvas, so it is their number that is out of range.
    for (int i = 0; i < 40000; ++i) VMAddTestLayer(crowded, QString::number(i), i % 4, 0, 1, 1, qRgb(1, 1, 1));

    // The views are borrowed by pointer and must outlive the table. Case names the failing row in
    // the test's output.
    const struct
    {
        const char* Case;
        TImageEnView* View;
        QString Path;
    } cases[] = {
        {"no view", nullptr, dir.File(QStringLiteral("a.psd"))},
        {"no path", &view, QString()},
        {"no size", &nothing, dir.File(QStringLiteral("b.psd"))},
        {"canvas too wide", &wide, dir.File(QStringLiteral("c.psd"))},
        {"layer too wide", &wideLayer, dir.File(QStringLiteral("d.psd"))},
        {"too many layers", &crowded, dir.File(QStringLiteral("f.psd"))},
        {"folder is a file", &view, blocker + QStringLiteral("/e.psd")},
        {"path is a folder", &view, dir.Path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        EXPECT_FALSE(VMLayersSaveToPSD(c.View, c.Path));
    }
    // The paths left out have nothing to look for: one is empty, one lies under an ordinary file,
    // and one is the test folder itself, which does exist.
    for (const char* name : {"a.psd", "b.psd", "c.psd", "d.psd", "f.psd"})
        EXPECT_FALSE(QFileInfo::exists(dir.File(QString::fromLatin1(name)))) << name;
}

}  // namespace
