/*
 * Checks a bitmap that keeps colour and alpha in two separate images, the alpha one optional. The
 * tests go from the byte sizes worked out for a format, through creating, copying and dropping the
 * alpha plane, to conversion from and to QImage and drawing one bitmap into another. Expected
 * values allow a difference of 1 or 2 where blending or premultiplying rounds.
 */
#include "VMIEBitmap.h"

#include <QPainter>

#include <gtest/gtest.h>

TEST(VMIEBitmapTest, RowLenFollowsTheFormatsBitCount)
{
    struct TCase
    {
        int Width;
        TIEPixelFormat Format;
        qint64 RowLen;
    };
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15 and become 16, while 4
    // pixels of 1 byte need no padding.
    const TCase cases[] = {
        {1024, TIEPixelFormat::ie24RGB, 3072},
        {1, TIEPixelFormat::ie24RGB, 4},
        {5, TIEPixelFormat::ie24RGB, 16},
        {5, TIEPixelFormat::ie8g, 8},
        {4, TIEPixelFormat::ie8g, 4},
        {3, TIEPixelFormat::ienull, 12},
    };
    for (const TCase& c : cases) {
        TIEBitmap bitmap(c.Width, 2, c.Format);
        EXPECT_EQ(bitmap.RowLen(), c.RowLen) << c.Width;
        EXPECT_EQ(bitmap.ByteSize(), c.RowLen * 2) << c.Width;
    }
    // ByteSize reckons 3 bytes a pixel for the default format, though its canvas is a Format_RGB32
    // image with 4.
    TIEBitmap big(1024, 1024);
    EXPECT_EQ(big.ByteSize(), 3 * 1024 * 1024);
    EXPECT_EQ(big.BitCount(), 24);
}

TEST(VMIEBitmapTest, AlphaPlaneIsMadeOpaqueOnFirstUseAndKeptApartFromColour)
{
    TIEBitmap bitmap(4, 3);
    EXPECT_FALSE(bitmap.HasAlphaChannel());
    EXPECT_EQ(bitmap.Alpha(1, 1), 255);
    EXPECT_EQ(bitmap.Pixel(0, 0), qRgb(0, 0, 0));
    // Called for its effect: it creates the plane filled with 255, so the picture looks the same
    // as before.
    bitmap.AlphaChannel();
    ASSERT_TRUE(bitmap.HasAlphaChannel());
    EXPECT_EQ(bitmap.Alpha(3, 2), 255);
    bitmap.SetAlpha(2, 1, 7);
    bitmap.Canvas().setPixel(2, 1, qRgb(10, 20, 30));
    EXPECT_EQ(bitmap.Alpha(2, 1), 7);
    EXPECT_EQ(bitmap.Pixel(2, 1), qRgb(10, 20, 30));

    TIEBitmap copy;
    copy.Assign(bitmap);
    copy.SetAlpha(2, 1, 99);
    EXPECT_EQ(bitmap.Alpha(2, 1), 7) << "a copy owns its planes";

    bitmap.Allocate(2, 2);
    EXPECT_FALSE(bitmap.HasAlphaChannel());
}

TEST(VMIEBitmapTest, SystemImageRoundTripsThroughPremultipliedMerge)
{
    QImage argb(3, 1, QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(200, 100, 50, 255));
    argb.setPixel(1, 0, qRgba(200, 100, 50, 128));
    argb.setPixel(2, 0, qRgba(0, 0, 0, 0));
    TIEBitmap bitmap;
    bitmap.Assign(argb);
    ASSERT_TRUE(bitmap.HasAlphaChannel());
    EXPECT_EQ(bitmap.Alpha(1, 0), 128);
    EXPECT_EQ(bitmap.Pixel(1, 0), qRgb(200, 100, 50));

    const QImage merged = bitmap.ToImage();
    EXPECT_EQ(merged.format(), QImage::Format_ARGB32_Premultiplied);
    // Premultiplying stores 200 * 128 / 255 as 100, and undoing it gives 100 * 255 / 128, about
    // 199; hence the tolerance on red.
    const QRgb half = merged.convertToFormat(QImage::Format_ARGB32).pixel(1, 0);
    EXPECT_EQ(qAlpha(half), 128);
    EXPECT_NEAR(qRed(half), 200, 2);

    QImage opaque(2, 2, QImage::Format_RGB888);
    opaque.fill(Qt::red);
    bitmap.Assign(opaque);
    EXPECT_FALSE(bitmap.HasAlphaChannel()) << "an image without alpha gives no alpha plane";
    EXPECT_EQ(bitmap.Canvas().format(), QImage::Format_RGB32);
}

TEST(VMIEBitmapTest, DrawToScalesBlendsAndClipsIntoTheTargetRectangle)
{
    TIEBitmap target(10, 10);
    target.Fill(qRgb(0, 0, 0), 0);
    // Otherwise the plane would start at 255 and the coverage checks could not tell drawn pixels
    // from untouched ones.
    target.AlphaChannel().fill(0u);

    TIEBitmap source(2, 2);
    source.Fill(qRgb(255, 255, 255));

    // Scaled to 4 x 4 at (8, 8): only the 2 x 2 inside the target is drawn.
    source.DrawTo(target, QRect(8, 8, 4, 4), TResampleFilter::rfNone, 255);
    EXPECT_EQ(target.Pixel(8, 8), qRgb(255, 255, 255));
    EXPECT_EQ(target.Pixel(9, 9), qRgb(255, 255, 255));
    EXPECT_EQ(target.Alpha(9, 9), 255);
    EXPECT_EQ(target.Pixel(7, 7), qRgb(0, 0, 0));
    EXPECT_EQ(target.Alpha(7, 7), 0);

    // Half opacity over black: half grey, coverage half.
    source.DrawTo(target, QRect(0, 0, 2, 2), TResampleFilter::rfFastLinear, 128);
    EXPECT_NEAR(qRed(target.Pixel(0, 0)), 128, 1);
    EXPECT_NEAR(target.Alpha(0, 0), 128, 1);

    // Opacity is clamped: 300 is opaque, -5 draws nothing.
    TIEBitmap red(1, 1);
    // Cut to a byte instead of clamped, 300 would become 44 and -5 would become 251, and both
    // checks would fail.
    red.Fill(qRgb(255, 0, 0));
    red.DrawTo(target, QRect(5, 5, 1, 1), TResampleFilter::rfNone, 300);
    EXPECT_EQ(target.Pixel(5, 5), qRgb(255, 0, 0));
    red.Fill(qRgb(0, 255, 0));
    red.DrawTo(target, QRect(5, 5, 1, 1), TResampleFilter::rfNone, -5);
    EXPECT_EQ(target.Pixel(5, 5), qRgb(255, 0, 0));
}

TEST(VMIEBitmapTest, BothPlanesTakeQPainterDrawing)
{
    // Text and shapes are drawn on the colour plane and, in white, on the alpha plane.
    TIEBitmap bitmap(20, 10);
    bitmap.AlphaChannel().fill(0u);
    {
        // The block ends both painters before the planes are read.
        QPainter colour(&bitmap.Canvas());
        colour.fillRect(QRect(2, 2, 5, 5), QColor(10, 20, 30));
        QPainter alpha(&bitmap.AlphaChannel());
        alpha.fillRect(QRect(2, 2, 5, 5), Qt::white);
    }
    EXPECT_EQ(bitmap.Pixel(3, 3), qRgb(10, 20, 30));
    EXPECT_EQ(bitmap.Alpha(3, 3), 255);
    EXPECT_EQ(bitmap.Alpha(10, 3), 0);
    EXPECT_EQ(bitmap.Canvas().format(), QImage::Format_RGB32);
    EXPECT_EQ(bitmap.AlphaChannel().format(), QImage::Format_Grayscale8);
}
