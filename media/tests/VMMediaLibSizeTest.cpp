/*
 * Checks the size arithmetic used for scaling pictures, and then the resampling built on it. The
 * first tests run tables of sizes through the fit, fill, minimum, aspect, limit and allocation
 * functions, with integer and floating-point forms side by side where both exist. The later ones
 * resample real bitmaps and judge the pixels: Checkerboard() supplies a pattern in which blending
 * shows, OnlyBlackAndWhite() detects that blending, and MeanRed() measures brightness.
 * VMLogCapture records what the resampling reports, so it must exist before the calls it is to
 * observe. Expected sizes are truncated, not rounded.
 */
#include "VMMediaLib.h"

#include "VMLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One row of a size table: the source, the box and the expected result. The box means something
// different to each function: an outer limit when fitting, an area to cover when filling, a
// minimum when growing.
struct TSizeCase
{
    int W, H, BoxW, BoxH, OutW, OutH;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// TSizeCase. Without it PrintToString would show the raw bytes of the struct.
void PrintTo(const TSizeCase& C, std::ostream* AOut)
{
    *AOut << C.W << "x" << C.H << " / " << C.BoxW << "x" << C.BoxH;
}

}  // namespace

// The smaller of the two side ratios sets the scale. For 4000 x 3000 in 240 x 240 that is 240 /
// 4000 = 0.06, and 3000 * 0.06 = 180.
TEST(VMMediaLibSizeTest, FitSizeKeepsProportionsTruncatesAndNeverGivesZero)
{
    const TSizeCase cases[] = {
        {4000, 3000, 240, 240, 240, 180},
        {3000, 4000, 240, 240, 180, 240},
        {100, 50, 240, 240, 240, 120},    // enlarged
        {1, 10000, 100, 100, 1, 100},     // width truncates to 0 and becomes 1
        {10000, 1, 100, 100, 100, 1},
        {333, 333, 100, 50, 50, 50},
        {1000, 999, 7, 7, 7, 6},          // 999 * 0.007 = 6.993 truncates
    };
    for (const TSizeCase& c : cases) {
        // -1 can never be a result, so an output the function fails to write shows up as a
        // mismatch.
        int w = -1, h = -1;
        VMFitSize(c.W, c.H, c.BoxW, c.BoxH, w, h);
        EXPECT_EQ(w, c.OutW) << testing::PrintToString(c);
        EXPECT_EQ(h, c.OutH) << testing::PrintToString(c);
        int bw = -1, bh = -1;
        // This form takes the box first and the picture second, the reverse of VMFitSize, yet must
        // give the same result.
        VMFitInBox(c.BoxW, c.BoxH, c.W, c.H, bw, bh);
        EXPECT_EQ(bw, w);
        EXPECT_EQ(bh, h);
        double fw = -1, fh = -1;
        // The added 0.9 must vanish. Were the box of 7 taken as 7.9 or rounded to 8, the 1000 x
        // 999 case would no longer give 7 x 6.
        VMFitSizeF(c.W + 0.9, c.H + 0.9, c.BoxW + 0.9, c.BoxH + 0.9, fw, fh);
        EXPECT_EQ(fw, double(c.OutW)) << "the floating-point form truncates its arguments";
        EXPECT_EQ(fh, double(c.OutH));
        VMFitInBoxF(c.BoxW, c.BoxH, c.W, c.H, fw, fh);
        EXPECT_EQ(fw, double(c.OutW));
    }
    // A zero side leaves the outputs as they were.
    int w = 7, h = 8;
    // Each side is tried as zero on its own, because either one would lead to a division by zero
    // in the scale.
    VMFitSize(0, 100, 50, 50, w, h);
    VMFitSize(100, 0, 50, 50, w, h);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 8);
}

// The larger ratio sets the scale, so one side meets the box and the other may pass it. For 4000 x
// 3000 in 240 x 240 it is 240 / 3000 = 0.08, giving 320 x 240.
TEST(VMMediaLibSizeTest, FillSizeCoversTheBox)
{
    // Extreme shapes are not capped: a source of 1 x 10000 needs a factor of 100 to cover the
    // width, so its height becomes 1,000,000. Callers have to check such a size before allocating.
    const TSizeCase cases[] = {
        {4000, 3000, 240, 240, 320, 240},
        {3000, 4000, 240, 240, 240, 320},
        {300, 300, 200, 100, 200, 200},   // tie of the gaps: the width decides
        {100, 50, 240, 240, 480, 240},
        {1, 10000, 100, 100, 100, 1000000},
        {10000, 1, 100, 100, 1000000, 100},
    };
    for (const TSizeCase& c : cases) {
        int w = -1, h = -1;
        VMFillSize(c.W, c.H, c.BoxW, c.BoxH, w, h);
        EXPECT_EQ(w, c.OutW) << testing::PrintToString(c);
        EXPECT_EQ(h, c.OutH) << testing::PrintToString(c);
        double fw = -1, fh = -1;
        VMFillSizeF(c.W, c.H, c.BoxW, c.BoxH, fw, fh);
        EXPECT_EQ(fw, double(c.OutW));
        EXPECT_EQ(fh, double(c.OutH));
    }
    // As with fitting, a zero side leaves the caller's values untouched.
    int w = 7, h = 8;
    VMFillSize(0, 10, 5, 5, w, h);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 8);
}

// The width is brought up to its minimum first, and the height is then tested on the enlarged
// size. Both steps scale both sides, so proportions hold and the result may pass the minimum.
TEST(VMMediaLibSizeTest, EnsureMinSizeGrowsWidthThenHeight)
{
    const TSizeCase cases[] = {
        {100, 50, 200, 200, 400, 200},   // width step 200 x 100, height step 400 x 200
        {300, 300, 200, 200, 300, 300},  // already large enough
        {50, 100, 100, 10, 100, 200},
        {0, 100, 200, 200, 0, 100},      // a side of 0 stops at once
        {100, 50, 0, 200, 100, 50},
        {100, 50, 200, -1, 100, 50},
        {3, 7, 10, 10, 10, 23},          // 7 * 3.333 = 23.33 truncates
    };
    // Unlike the fit and fill functions, this one writes its outputs even for a zero or negative
    // side: they receive the source size, not the -1 set here.
    for (const TSizeCase& c : cases) {
        int w = -1, h = -1;
        VMEnsureMinSize(c.W, c.H, c.BoxW, c.BoxH, w, h);
        EXPECT_EQ(w, c.OutW) << testing::PrintToString(c);
        EXPECT_EQ(h, c.OutH) << testing::PrintToString(c);
        double fw = -1, fh = -1;
        VMEnsureMinSizeF(c.W, c.H, c.BoxW, c.BoxH, fw, fh);
        EXPECT_EQ(fw, double(c.OutW));
        EXPECT_EQ(fh, double(c.OutH));
    }
}

// Without OrientationOnly the shapes are compared too: against 3000 x 2000, a width of 1500 calls
// for a height of 1000, and being off by 2 passes while 3 fails.
TEST(VMMediaLibSizeTest, SameAspectByOrientationAndThreePixelTolerance)
{
    struct TCase
    {
        int W1, H1, W2, H2;
        bool OrientationOnly;
        bool Expected;
    };
    // The square is tried on either side of the comparison, since the rule must not depend on
    // which size comes first.
    const TCase cases[] = {
        {3000, 2000, 1500, 1000, false, true},
        {3000, 2000, 1500, 1002, false, true},   // d = 2
        {3000, 2000, 1500, 1003, false, false},  // d = 3
        {3000, 2000, 1000, 1500, true, false},   // orientations differ
        {3000, 2000, 1000, 1500, false, false},
        {500, 500, 100, 300, true, true},        // a square matches any size
        {100, 300, 500, 500, true, true},
        {3000, 2000, 1500, 100, true, true},     // orientation only ignores the shape
        {3000, 2000, 1500, 100, false, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(VMIsSameAspect(c.W1, c.H1, c.W2, c.H2, c.OrientationOnly), c.Expected)
            << c.W1 << "x" << c.H1 << " " << c.W2 << "x" << c.H2 << " " << c.OrientationOnly;
}

// The rules run in a fixed order: raise sides below 32, shrink if both sides pass 5120, then
// shrink if one still passes 12500. For 6000 x 5200 the factor is 5120 / 6000, and 5200 * 0.8533 =
// 4437.3 truncates to 4437.
TEST(VMMediaLibSizeTest, LimitSizeAppliesMinimumBothSidesAndLongestSideRules)
{
    struct TCase
    {
        int W, H;
        bool Changed;
        int OutW, OutH;
    };
    // The minimum is not applied again after shrinking, which is why the last row may end with a
    // height of 10, below 32.
    const TCase cases[] = {
        // The 5120 rule needs both sides above 5120: 6000 x 4000 stays as it is.
        {6000, 4000, false, 6000, 4000},
        {6000, 5200, true, 5120, 4437},
        {20000, 1000, true, 12500, 625},
        {10, 10, true, 32, 32},
        {5121, 5000, false, 5121, 5000},   // only one side above 5120
        {32, 32, false, 32, 32},
        {10, 5000, true, 32, 5000},
        {20000, 20000, true, 5120, 5120},
        {13000, 5200, true, 5120, 2048},   // 5120 rule first, then nothing above 12500
        {40000, 10, true, 12500, 10},      // height raised to 32 first, then fitted: 32 * 0.3125 = 10
    };
    for (const TCase& c : cases) {
        // VMLimitSize changes its arguments in place, so it gets copies and the case keeps the
        // original size for the messages.
        int w = c.W, h = c.H;
        EXPECT_EQ(VMLimitSize(w, h), c.Changed) << c.W << "x" << c.H;
        EXPECT_EQ(w, c.OutW) << c.W << "x" << c.H;
        EXPECT_EQ(h, c.OutH) << c.W << "x" << c.H;
    }
}

TEST(VMMediaLibSizeTest, CanAllocateBitmapBelowTheSigned32BitLimit)
{
    struct TCase
    {
        int W, H, Bits;
        bool Expected;
    };
    // The byte count must stay strictly below 2,147,483,647, as the last two rows show. Two sides
    // of 2147483647 at 4 bytes a pixel come to nearly 2^64, beyond a signed 64-bit integer, so the
    // check cannot simply multiply everything in one.
    const TCase cases[] = {
        {46341, 46341, 8, false},  // 2,147,488,281 bytes
        {46340, 46340, 8, true},
        {26755, 26755, 24, false}, // 3 bytes a pixel
        {26754, 26754, 24, true},
        {46340, 46340, 1, true},   // 1 bit counts one byte
        {23171, 23171, 32, false},
        {23170, 23170, 32, true},
        {100000, 100000, 24, false},
        {0, 10, 24, false},
        {10, 0, 24, false},
        {10, 10, 0, false},
        {-5, 10, 24, false},
        {2147483647, 2147483647, 32, false},  // the sides a file header can declare
        {2147483647, 1, 8, false},
        {2147483646, 1, 8, true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(VMCanAllocateBitmap(c.W, c.H, c.Bits), c.Expected) << c.W << "x" << c.H << "x" << c.Bits;
}

namespace {

// Pixels whose x + y is even are black, the others white. No two direct neighbours are alike, so
// averaging neighbours gives grey at once.
TIEBitmap Checkerboard(int AWidth, int AHeight)
{
    TIEBitmap bitmap(AWidth, AHeight);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            bitmap.Canvas().setPixel(x, y, ((x + y) % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return bitmap;
}

// A single blended pixel is enough for false. A bitmap without pixels gives true, so check the
// size as well.
bool OnlyBlackAndWhite(const TIEBitmap& ABitmap)
{
    for (int y = 0; y < ABitmap.Height(); ++y)
        for (int x = 0; x < ABitmap.Width(); ++x) {
            const QRgb p = ABitmap.Pixel(x, y);
            if (p != qRgb(0, 0, 0) && p != qRgb(255, 255, 255)) return false;
        }
    return true;
}

// Divides by the number of pixels, so the bitmap must not be empty. Red is enough because the ramp
// it measures is grey.
double MeanRed(const TIEBitmap& ABitmap)
{
    double sum = 0;
    for (int y = 0; y < ABitmap.Height(); ++y)
        for (int x = 0; x < ABitmap.Width(); ++x) sum += qRed(ABitmap.Pixel(x, y));
    // Converting the width first makes the product a double, so it cannot overflow an int.
    return sum / (double(ABitmap.Width()) * ABitmap.Height());
}

}  // namespace

TEST(VMMediaLibSizeTest, ResampleSkipsWhatItMustNotDoAndLogsWhatItDoes)
{
    VMLogCapture log;
    TIEBitmap bitmap = Checkerboard(100, 100);

    // Both sides would grow: nothing happens, true.
    EXPECT_TRUE(VMResampleImageToFit(&bitmap, 200, 300, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear));
    EXPECT_EQ(bitmap.Size(), QSize(100, 100));
    // The own size: nothing happens, nothing logged.
    EXPECT_TRUE(VMResampleImage(&bitmap, 100, 100, true, false, TResampleFilter::rfBicubic, TResampleFilter::rfNone));
    // A target the bitmap could not hold: skipped, true.
    EXPECT_TRUE(VMResampleImage(&bitmap, 40000, 40000, true, false, TResampleFilter::rfBicubic, TResampleFilter::rfNone));
    // A skipped resample returns true, so only the unchanged size tells it apart from one that was
    // carried out.
    EXPECT_EQ(bitmap.Size(), QSize(100, 100));
    EXPECT_TRUE(log.Entries().isEmpty()) << log.Lines().join(u'\n').toStdString();

    // Nil, empty bitmap and a zero target are false.
    TIEBitmap empty;
    // These calls return false, unlike the skips above: there is no picture to work on, or no
    // valid size to reach.
    EXPECT_FALSE(VMResampleImage(nullptr, 10, 10, true, true, TResampleFilter::rfNone, TResampleFilter::rfNone));
    EXPECT_FALSE(VMResampleImage(&empty, 10, 10, true, true, TResampleFilter::rfNone, TResampleFilter::rfNone));
    EXPECT_FALSE(VMResampleImage(&bitmap, 0, 10, true, false, TResampleFilter::rfNone, TResampleFilter::rfNone));

    // One growing side is enough for the enlarge filter: nearest keeps only black and white,
    // where the bicubic shrink filter would blend them.
    EXPECT_TRUE(VMResampleImage(&bitmap, 200, 50, false, false, TResampleFilter::rfBicubic, TResampleFilter::rfNone));
    EXPECT_EQ(bitmap.Size(), QSize(200, 50));
    EXPECT_TRUE(OnlyBlackAndWhite(bitmap));
    // Exactly one entry means that the skipped and the refused calls above logged nothing. It is
    // an ASSERT because the next lines index the list.
    ASSERT_EQ(log.Entries().size(), 1);
    EXPECT_EQ(log.Entries()[0].Section, QStringLiteral("VMResampleImage(IEBitmap)"));
    EXPECT_EQ(log.Entries()[0].Message, QStringLiteral("w(100 -> 200) h(100 -> 50)"));
    EXPECT_EQ(log.Entries()[0].Type, TVMLogType::ltExclamation);

    // Shrinking both sides uses the shrink filter.
    TIEBitmap board = Checkerboard(100, 100);
    // Each target pixel covers 100 / 30, about 3.3, source pixels a side, so a blending filter
    // must produce grey.
    EXPECT_TRUE(VMResampleImage(&board, 30, 30, false, false, TResampleFilter::rfBicubic, TResampleFilter::rfNone));
    EXPECT_FALSE(OnlyBlackAndWhite(board));
}

TEST(VMMediaLibSizeTest, LimitImageSizeResamplesOnlyWhenTheLimitsChangeTheSize)
{
    TIEBitmap small(10, 10);
    // 10 x 10 limits to 32 x 32, but the fit never enlarges both sides: unchanged, true.
    EXPECT_TRUE(VMLimitImageSize(&small, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear));
    EXPECT_EQ(small.Size(), QSize(10, 10));
    // Only the 12500 rule applies: 12500 / 20000 = 0.625 and 40 * 0.625 = 25. The result is below
    // the minimum of 32, which is tested before the shrink.
    TIEBitmap wide(20000, 40);
    EXPECT_TRUE(VMLimitImageSize(&wide, TResampleFilter::rfFastLinear, TResampleFilter::rfFastLinear));
    EXPECT_EQ(wide.Size(), QSize(12500, 25));
    EXPECT_FALSE(VMLimitImageSize(nullptr, TResampleFilter::rfBicubic, TResampleFilter::rfBicubic));
}

TEST(VMMediaLibSizeTest, FiltersKeepFlatAreasMeansAndMonotony)
{
    // The last filter is passed by its number, so the enum must keep accepting the value 4.
    const TResampleFilter filters[] = {TResampleFilter::rfNone, TResampleFilter::rfFastLinear,
                                       TResampleFilter::rfBicubic, static_cast<TResampleFilter>(4)};
    // One target shrinks both sides, one enlarges both, and one shrinks the width while the height
    // grows.
    const QSize targets[] = {{37, 23}, {400, 300}, {7, 150}};
    for (TResampleFilter filter : filters) {
        for (const QSize& target : targets) {
            // A flat colour stays exactly that colour.
            TIEBitmap flat(120, 90);
            flat.Fill(qRgb(10, 200, 77));
            // Alpha gets a value of its own, so a channel that was skipped or mixed up with a
            // colour would show.
            flat.AlphaChannel().fill(33u);
            flat.Resample(target.width(), target.height(), filter);
            ASSERT_EQ(flat.Size(), target);
            for (int y = 0; y < flat.Height(); y += 5)
                for (int x = 0; x < flat.Width(); x += 5) {
                    // Exact equality holds only if the filter's weights add up to one after
                    // rounding, at the edges too.
                    ASSERT_EQ(flat.Pixel(x, y), qRgb(10, 200, 77)) << int(filter);
                    ASSERT_EQ(flat.Alpha(x, y), 33) << int(filter);
                }

            // A horizontal ramp stays a ramp (never falls), grey stays grey, the mean holds.
            TIEBitmap ramp(120, 90);
            for (int y = 0; y < 90; ++y)
                for (int x = 0; x < 120; ++x) ramp.Canvas().setPixel(x, y, qRgb(x * 2, x * 2, x * 2));
            const double before = MeanRed(ramp);
            ramp.Resample(target.width(), target.height(), filter);
            for (int y = 0; y < ramp.Height(); ++y) {
                // Starts below 0 for each row, so a first pixel of pure black passes.
                int last = -1;
                for (int x = 0; x < ramp.Width(); ++x) {
                    const QRgb p = ramp.Pixel(x, y);
                    ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << int(filter);
                    // Bicubic weights can be negative and overshoot beside a step; on an even ramp
                    // they must not make a value fall.
                    ASSERT_GE(qRed(p), last) << "filter " << int(filter) << " at " << x << "," << y;
                    last = qRed(p);
                }
            }
            // The ramp's mean is 119. Nearest reads single columns and gets a wider margin, but
            // must take them from the middle of their span: at width 7 the middles average about
            // 119, while the left edges would give 102.
            EXPECT_NEAR(MeanRed(ramp), before, filter == TResampleFilter::rfNone ? 4.0 : 2.0) << int(filter);
        }
    }
}

TEST(VMMediaLibSizeTest, BicubicShrinkAveragesEverySourcePixel)
{
    // A fine checkerboard shrunk 10 times becomes an even grey with the bicubic filter;
    // the two-tap fast linear filter samples and may alias, nearest keeps black or white.
    TIEBitmap board = Checkerboard(400, 400);
    // A 10 x 10 block holds 50 black and 50 white pixels, so its average is 127.5.
    board.Resample(40, 40, TResampleFilter::rfBicubic);
    // Two pixels at the border are left out, because there the filter's window reaches past the
    // picture.
    for (int y = 2; y < 38; ++y)
        for (int x = 2; x < 38; ++x) ASSERT_NEAR(qRed(board.Pixel(x, y)), 128, 6) << x << "," << y;
}
