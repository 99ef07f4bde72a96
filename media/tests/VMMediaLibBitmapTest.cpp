/*
 * Checks the in-memory bitmap functions: creating, copying, comparing, alpha handling, cropping,
 * turning, EXIF adjustment and colour effects. Pictures are built pixel by pixel in code, so
 * expected values can be worked out by hand. Quadrants gives pictures in which a turn or mirror
 * shows, and Colourful gives varied colours for comparisons and effects. Where a function works in
 * place, a test often keeps a copy and compares afterwards through VMSameBitmap, whose own rules
 * have a separate test. The tests share no state and can run in any order.
 */
#include "VMMediaLib.h"

#include "VMLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Four distinct quadrant colours: any turn or mirror moves at least one of them.
TIEBitmap Quadrants(int AWidth, int AHeight)
{
    TIEBitmap bitmap(AWidth, AHeight);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            const bool right = x >= AWidth / 2;
            const bool bottom = y >= AHeight / 2;
            const QRgb c = !right && !bottom ? qRgb(255, 0, 0)
                           : right && !bottom ? qRgb(0, 255, 0)
                           : !right           ? qRgb(0, 0, 255)
                                              : qRgb(255, 255, 255);
            bitmap.Canvas().setPixel(x, y, c);
        }
    return bitmap;
}

// Averages one channel over the bitmap: 0 is red, 1 is green and any other number is blue. The
// bitmap must have pixels, since an empty one would give 0 / 0, which is NaN.
double Mean(const TIEBitmap& ABitmap, int AChannel)
{
    double sum = 0;
    for (int y = 0; y < ABitmap.Height(); ++y)
        for (int x = 0; x < ABitmap.Width(); ++x) {
            const QRgb p = ABitmap.Pixel(x, y);
            sum += AChannel == 0 ? qRed(p) : AChannel == 1 ? qGreen(p) : qBlue(p);
        }
    return sum / (double(ABitmap.Width()) * ABitmap.Height());
}

TIEBitmap Colourful()
{
    TIEBitmap bitmap(64, 48);
    // Red reaches 63 * 4 = 252 and green 47 * 5 = 235, so both fit a byte; only blue needs the
    // modulo, as 63 * 47 = 2961 becomes 145. The brightness checks rely on the 252.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) bitmap.Canvas().setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
    return bitmap;
}

}  // namespace

TEST(VMMediaLibBitmapTest, CreateCopyAndClear)
{
    auto plain = VMCreateBitmap(5, 4, TIEPixelFormat::ienull, 1);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->PixelFormat(), TIEPixelFormat::ie24RGB) << "no format given means 24-bit";
    EXPECT_FALSE(plain->HasAlphaChannel());
    auto grey = VMCreateBitmap(5, 4, TIEPixelFormat::ie8g, 0);
    EXPECT_EQ(grey->BitCount(), 8);

    auto transparent = VMCreateTransparentBitmap(200, 200);
    ASSERT_TRUE(transparent);
    EXPECT_TRUE(VMIsTransparentBitmap(transparent.get()));
    EXPECT_EQ(transparent->Pixel(199, 199), qRgb(0, 0, 0));

    plain->Fill(qRgb(1, 2, 3));
    auto copy = VMCopyBitmap(plain.get(), 0);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(VMSameBitmap(copy.get(), plain.get(), 0));
    EXPECT_FALSE(VMCopyBitmap(nullptr, 0));

    // The bitmap copied had no alpha plane, and a bitmap without one does not count as
    // transparent, so clearing must add a plane of zeros as well as blacken the colours.
    VMClearBitmap(copy.get());
    EXPECT_EQ(copy->Pixel(2, 2), qRgb(0, 0, 0));
    EXPECT_TRUE(VMIsTransparentBitmap(copy.get()));
    VMClearBitmap(nullptr);
}

TEST(VMMediaLibBitmapTest, SameBitmapComparesTheFirstRowsOrAll)
{
    TIEBitmap a = Colourful();
    TIEBitmap b = a;
    b.Canvas().setPixel(3, 10, qRgb(9, 9, 9));  // row 10 is the eleventh row
    b.Canvas().setPixel(7, 47, qRgb(9, 9, 9));
    // A count of 10 covers rows 0 to 9 and misses the change in row 10; 11 takes it in, and 0
    // means every row, not none.
    EXPECT_TRUE(VMSameBitmap(&a, &b, 10));
    EXPECT_FALSE(VMSameBitmap(&a, &b, 11));
    EXPECT_FALSE(VMSameBitmap(&a, &b, 0));
    EXPECT_TRUE(VMSameBitmap(&a, &a, 0));

    TIEBitmap other(64, 47);
    TIEBitmap greyA(64, 48, TIEPixelFormat::ie8g);
    TIEBitmap blackA(64, 48);
    EXPECT_FALSE(VMSameBitmap(&a, &other, 1));
    EXPECT_FALSE(VMSameBitmap(&blackA, &greyA, 1)) << "pixel formats differ";
    EXPECT_FALSE(VMSameBitmap(&a, nullptr, 0));
}

TEST(VMMediaLibBitmapTest, AlphaQueries)
{
    TIEBitmap none(4, 4);
    TIEBitmap zero(4, 4);
    // Asking for the alpha channel gives the bitmap a plane if it had none, which is the one
    // difference between zero and none.
    zero.AlphaChannel().fill(0u);
    TIEBitmap some = zero;
    some.SetAlpha(3, 3, 1);

    struct TCase
    {
        const TIEBitmap* Bitmap;
        bool HasAlphaNoBlack, HasAlphaBlack, Transparent;
    };
    // The flag decides how an all-zero plane counts: with false it is no alpha, with true the mere
    // presence of a plane is enough. Transparent needs a plane with nothing but zeros in it.
    const TCase cases[] = {
        {nullptr, false, false, false},
        {&none, false, false, false},
        {&zero, false, true, true},
        {&some, true, true, false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(VMHasAlpha(c.Bitmap, false), c.HasAlphaNoBlack);
        EXPECT_EQ(VMHasAlpha(c.Bitmap, true), c.HasAlphaBlack);
        EXPECT_EQ(VMIsTransparentBitmap(c.Bitmap), c.Transparent);
    }
}

TEST(VMMediaLibBitmapTest, AlphaFromGrayToGrayAndCopyAlpha)
{
    TIEBitmap source(3, 2);
    // The plain average is (30 + 60 + 90) / 3 = 60, while qGray's weights would give 54, so the
    // value tells the two formulas apart.
    source.Canvas().setPixel(0, 0, qRgb(30, 60, 90));   // grey 60
    source.Canvas().setPixel(2, 1, qRgb(255, 255, 255));
    TIEBitmap target(4, 3);

    ASSERT_TRUE(VMAlphaFromGray(&source, &target, true));
    EXPECT_EQ(target.Alpha(0, 0), 60);
    EXPECT_EQ(target.Alpha(2, 1), 255);
    EXPECT_EQ(target.Alpha(3, 2), 255) << "outside the source: untouched";
    // With false the grey is inverted: 255 - 60 = 195 and 255 - 255 = 0. Black source pixels now
    // give 255, which the checks further down build on.
    ASSERT_TRUE(VMAlphaFromGray(&source, &target, false));
    EXPECT_EQ(target.Alpha(0, 0), 195);
    EXPECT_EQ(target.Alpha(2, 1), 0);
    TIEBitmap narrow(2, 2);
    EXPECT_FALSE(VMAlphaFromGray(&source, &narrow, true));
    EXPECT_FALSE(VMAlphaFromGray(nullptr, &target, true));

    // Alpha to grey at (1, 1): the alpha values become grey pixels; the result is false.
    TIEBitmap canvas(5, 5);
    canvas.Fill(qRgb(200, 0, 0));
    EXPECT_FALSE(VMAlphaToGray(&target, &canvas, 1, 1));
    EXPECT_EQ(canvas.Pixel(1, 1), qRgb(195, 195, 195));
    // The target's (2, 1), whose alpha is 0, lands here: 2 + 1 = 3 and 1 + 1 = 2. The canvas's (0,
    // 0) lies before the offset and keeps its red.
    EXPECT_EQ(canvas.Pixel(3, 2), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.Pixel(0, 0), qRgb(200, 0, 0));

    // Copy alpha to (3, 3): clipped at the target's edge; the result is false.
    TIEBitmap into(5, 5);
    EXPECT_FALSE(VMCopyAlpha(&target, &into, 3, 3));
    ASSERT_TRUE(into.HasAlphaChannel());
    EXPECT_EQ(into.Alpha(3, 3), 195);
    // Comes from the target's (1, 1), the last pixel that fits, as 1 + 3 = 4. Nothing is copied to
    // (0, 0), so its 255 shows that a newly added plane starts opaque.
    EXPECT_EQ(into.Alpha(4, 4), 255);
    EXPECT_EQ(into.Alpha(0, 0), 255);
    TIEBitmap noAlpha(2, 2);
    TIEBitmap untouched(5, 5);
    EXPECT_FALSE(VMCopyAlpha(&noAlpha, &untouched, 0, 0));
    EXPECT_FALSE(untouched.HasAlphaChannel());
}

TEST(VMMediaLibBitmapTest, CropKeepsTheRectanglesPixelsAndAlpha)
{
    VMLogCapture log;
    TIEBitmap full = Quadrants(40, 20);
    const TIEBitmap before = full;
    EXPECT_TRUE(VMCropImage(&full, QRect(0, 0, 40, 20)));
    EXPECT_TRUE(VMSameBitmap(&full, &before, 0));
    EXPECT_TRUE(log.Entries().isEmpty()) << "the full rectangle does nothing";

    TIEBitmap withAlpha = Quadrants(40, 20);
    // The value encodes the column and stays within a byte (39 * 5 = 195), so an alpha value after
    // the crop tells its source column: 75 is column 15 and 120 is column 24.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) withAlpha.SetAlpha(x, y, uchar(x * 5));
    ASSERT_TRUE(VMCropImage(&withAlpha, QRect(15, 5, 10, 10)));
    EXPECT_EQ(withAlpha.Size(), QSize(10, 10));
    ASSERT_TRUE(withAlpha.HasAlphaChannel());
    EXPECT_EQ(withAlpha.Alpha(0, 0), 75);
    EXPECT_EQ(withAlpha.Alpha(9, 9), 120);
    EXPECT_EQ(withAlpha.Pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(withAlpha.Pixel(9, 0), qRgb(0, 255, 0));
    EXPECT_EQ(withAlpha.Pixel(9, 9), qRgb(255, 255, 255));
    // The list is compared whole, so the wording, number and order of the steps are all fixed
    // here.
    EXPECT_EQ(log.Messages(), (QStringList{QStringLiteral("画像生成"), QStringLiteral("CopyRect"),
                                           QStringLiteral("CopyRect(Alpha)"), QStringLiteral("アサイン"),
                                           QStringLiteral("完了")}));
    EXPECT_EQ(log.Entries()[0].Section, QStringLiteral("VMCropImage(IEBitmap)"));

    TIEBitmap plain = Quadrants(40, 20);
    // Asks for columns 30 to 49 and rows 15 to 34, of which the source has only 10 x 5 pixels. The
    // result keeps the asked size instead of shrinking to the overlap.
    ASSERT_TRUE(VMCropImage(&plain, QRect(30, 15, 20, 10)));  // reaches past the edge
    EXPECT_EQ(plain.Size(), QSize(20, 10));
    EXPECT_FALSE(plain.HasAlphaChannel());
    EXPECT_EQ(plain.Pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(plain.Pixel(19, 9), qRgb(0, 0, 0)) << "outside the source stays black";

    TIEBitmap grey(10, 10, TIEPixelFormat::ie8g);
    grey.Canvas().fill(90u);
    grey.AlphaChannel().fill(60u);
    ASSERT_TRUE(VMCropImage(&grey, QRect(2, 2, 4, 3)));
    EXPECT_EQ(grey.Size(), QSize(4, 3));
    EXPECT_EQ(grey.Pixel(3, 2), qRgb(90, 90, 90));
    EXPECT_EQ(grey.Alpha(3, 2), 60);

    TIEBitmap empty;
    EXPECT_FALSE(VMCropImage(&empty, QRect(0, 0, 1, 1)));
    EXPECT_FALSE(VMCropImage(nullptr, QRect(0, 0, 1, 1)));
}

TEST(VMMediaLibBitmapTest, RotationTurnsCounterClockwise)
{
    TIEBitmap bitmap = Quadrants(40, 20);
    const TIEBitmap before = bitmap;
    EXPECT_TRUE(VMRotateImage(&bitmap, 0));
    EXPECT_TRUE(VMSameBitmap(&bitmap, &before, 0));
    EXPECT_TRUE(VMRotateImage(&bitmap, 360));
    EXPECT_TRUE(VMSameBitmap(&bitmap, &before, 0));

    bitmap.AlphaChannel().fill(200u);
    bitmap.SetAlpha(39, 0, 7);  // top right
    // The turn sends (x, y) to (y, 39 - x), so the marked (39, 0) ends at (0, 0), and (2, 37)
    // below comes from (2, 2).
    ASSERT_TRUE(VMRotateImage(&bitmap, 90));
    EXPECT_EQ(bitmap.Size(), QSize(20, 40));
    // A quarter turn to the left brings the top-right quadrant to the top left.
    EXPECT_EQ(bitmap.Pixel(2, 2), qRgb(0, 255, 0));
    EXPECT_EQ(bitmap.Pixel(2, 37), qRgb(255, 0, 0));
    EXPECT_EQ(bitmap.Alpha(0, 0), 7) << "the alpha plane turns with the colour";

    TIEBitmap back = Quadrants(40, 20);
    ASSERT_TRUE(VMRotateImage(&back, -90));
    EXPECT_EQ(back.Pixel(2, 2), qRgb(0, 0, 255));

    // Any other angle: the canvas grows to hold the picture; new corners are black.
    TIEBitmap odd = Quadrants(40, 20);
    ASSERT_TRUE(VMRotateImage(&odd, 45));
    EXPECT_GT(odd.Width(), 40);
    EXPECT_GT(odd.Height(), 20);
    EXPECT_EQ(odd.Pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_FALSE(odd.HasAlphaChannel());

    EXPECT_FALSE(VMRotateImage(nullptr, 90));
    TIEBitmap empty;
    EXPECT_FALSE(VMRotateImage(&empty, 90));
}

TEST(VMMediaLibBitmapTest, ExifOrientationsTurnAndMirrorUpright)
{
    // Stored pixels for each orientation, made from the upright picture by the inverse
    // operation; adjusting must give the upright picture back.
    const TIEBitmap upright = Quadrants(40, 20);
    // Orientations 6 and 8 undo each other, so 6 is stored with a quarter turn left and 8 with one
    // right; the others are their own inverse. The three steps of 5 together swap x and y, and 7
    // mirrors across the other diagonal. Positive angles turn a QImage clockwise.
    auto stored = [&](int AOrientation) {
        QImage p = upright.Canvas();
        switch (AOrientation) {
        case 2: return p.mirrored(true, false);
        case 3: return p.transformed(QTransform().rotate(180));
        case 4: return p.mirrored(false, true);
        case 5: return p.transformed(QTransform().rotate(90)).mirrored(false, true).transformed(QTransform().rotate(180));
        case 6: return p.transformed(QTransform().rotate(-90));
        case 7: return p.transformed(QTransform().rotate(90)).mirrored(false, true);
        case 8: return p.transformed(QTransform().rotate(90));
        default: return p;
        }
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        TIEBitmap bitmap;
        bitmap.Assign(stored(orientation));
        ASSERT_TRUE(VMAdjustExifOrientation(&bitmap, orientation)) << orientation;
        EXPECT_TRUE(VMSameBitmap(&bitmap, &upright, 0)) << "orientation " << orientation;
        EXPECT_EQ(VMIsSwappedOrientation(orientation), orientation >= 5) << orientation;
    }
    TIEBitmap bitmap = upright;
    for (int bad : {0, 9, -1}) {
        EXPECT_FALSE(VMAdjustExifOrientation(&bitmap, bad)) << bad;
        EXPECT_FALSE(VMIsSwappedOrientation(bad));
    }
    EXPECT_TRUE(VMSameBitmap(&bitmap, &upright, 0));
}

TEST(VMMediaLibBitmapTest, SepiaGreyAndBrightnessByTheirProperties)
{
    // Grey: every pixel grey, brightness order kept.
    TIEBitmap grey = Colourful();
    ASSERT_TRUE(VMGrayScale(&grey));
    for (int y = 0; y < grey.Height(); ++y)
        for (int x = 0; x < grey.Width(); ++x) {
            const QRgb p = grey.Pixel(x, y);
            ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
        }

    // Sepia: a warm tone (red over green over blue) of hue near 40 degrees, lighter overall,
    // brighter source pixels stay brighter.
    TIEBitmap sepia = Colourful();
    const double before = (Mean(sepia, 0) + Mean(sepia, 1) + Mean(sepia, 2)) / 3;
    ASSERT_TRUE(VMSepia(&sepia));
    // The source pixel is (128, 120, 0), a middle tone. Close to black or white, hue and
    // saturation worked out from bytes are too coarse for these tolerances.
    const QColor mid = QColor::fromRgb(sepia.Pixel(32, 24));
    EXPECT_NEAR(mid.hslHue(), 40, 3);
    EXPECT_NEAR(mid.hslSaturationF(), 0.5, 0.05);
    for (int y = 0; y < sepia.Height(); y += 3)
        for (int x = 0; x < sepia.Width(); x += 3) {
            const QRgb p = sepia.Pixel(x, y);
            ASSERT_GE(qRed(p), qGreen(p));
            ASSERT_GE(qGreen(p), qBlue(p));
        }
    const double after = (Mean(sepia, 0) + Mean(sepia, 1) + Mean(sepia, 2)) / 3;
    EXPECT_GT(after, before);
    TIEBitmap ramp(256, 1);
    for (int x = 0; x < 256; ++x) ramp.Canvas().setPixel(x, 0, qRgb(x, x, x));
    ASSERT_TRUE(VMSepia(&ramp));
    for (int x = 1; x < 256; ++x) ASSERT_GE(QColor::fromRgb(ramp.Pixel(x, 0)).lightness(), QColor::fromRgb(ramp.Pixel(x - 1, 0)).lightness());

    // Brightness: 0 changes nothing, a positive value raises every channel (clamped).
    TIEBitmap base = Colourful();
    TIEBitmap same = base;
    ASSERT_TRUE(VMBrightness(&same, 0));
    EXPECT_TRUE(VMSameBitmap(&same, &base, 0));
    TIEBitmap lighter = base;
    ASSERT_TRUE(VMBrightness(&lighter, 40));
    TIEBitmap darker = base;
    ASSERT_TRUE(VMBrightness(&darker, -40));
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(Mean(lighter, c), Mean(base, c));
        EXPECT_LT(Mean(darker, c), Mean(base, c));
    }
    // The source red is 252 here, so raising it must stop at 255 instead of wrapping round. The
    // green checked next starts at 0 and must stay there.
    EXPECT_EQ(qRed(lighter.Pixel(63, 0)), 255);
    EXPECT_EQ(qGreen(darker.Pixel(0, 0)), 0);

    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the braced list no common element type.
    for (auto effect : {+[](TIEBitmap* b) { return VMSepia(b); }, +[](TIEBitmap* b) { return VMGrayScale(b); },
                        +[](TIEBitmap* b) { return VMBrightness(b, 10); }}) {
        TIEBitmap empty;
        EXPECT_FALSE(effect(nullptr));
        EXPECT_FALSE(effect(&empty));
    }
}
