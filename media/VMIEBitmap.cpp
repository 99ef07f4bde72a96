/*
 * Keeps a picture as two separate QImage planes, one for colour (8-bit grey or RGB32) and an
 * optional 8-bit one for alpha. A missing alpha plane stands for fully opaque, so the plane is
 * created only when it is asked for or when an assigned image brings alpha. Assign splits a QImage
 * into the planes, and ToARGB32 and ToImage join them again. Resample and DrawTo work on the
 * planes directly, which must keep the same size because they are read with the same coordinates.
 */
#include "VMIEBitmap.h"

#include "VMIEResample.h"

#include <algorithm>
#include <new>

// The nominal depth of the format, not that of the stored plane: a 24-bit picture is held at 32
// bits per pixel, which VMPixelFormatPlaneBitCount reports.
int VMPixelFormatBitCount(TIEPixelFormat AFormat)
{
    return AFormat == TIEPixelFormat::ie8g ? 8 : 24;
}

namespace {

QImage::Format ColorFormatOf(TIEPixelFormat AFormat)
{
    return AFormat == TIEPixelFormat::ie8g ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
}

// QImage signals a failed allocation with a null image, turned into an exception here. The pixels
// start uninitialised, so a caller has to fill the plane or write each pixel.
QImage MakePlane(int AWidth, int AHeight, QImage::Format AFormat)
{
    QImage image(AWidth, AHeight, AFormat);
    if (image.isNull()) throw std::bad_alloc();
    return image;
}

}  // namespace

int VMPixelFormatPlaneBitCount(TIEPixelFormat AFormat)
{
    return QImage::toPixelFormat(ColorFormatOf(AFormat)).bitsPerPixel();
}

TIEBitmap::TIEBitmap(int AWidth, int AHeight, TIEPixelFormat AFormat)
{
    Allocate(AWidth, AHeight, AFormat);
}

// Rounds the row up to whole 32-bit words. Width 5 at 24 bits is 120 bits, which gives 4 words or
// 16 bytes, while the RGB32 plane itself uses 20 bytes for that row.
qint64 TIEBitmap::RowLen() const
{
    return ((qint64(Width()) * BitCount() + 31) / 32) * 4;
}

// Drops old contents and alpha. A size below 1 leaves the bitmap empty but still records the
// format.
void TIEBitmap::Allocate(int AWidth, int AHeight, TIEPixelFormat AFormat)
{
    if (AFormat == TIEPixelFormat::ienull) AFormat = TIEPixelFormat::ie24RGB;
    FAlpha = QImage();
    FFormat = AFormat;
    if (AWidth < 1 || AHeight < 1) {
        FColor = QImage();
        return;
    }
    FColor = QImage();  // release the old plane first
    FColor = MakePlane(AWidth, AHeight, ColorFormatOf(AFormat));
    // RGB32 expects its unused top byte to be 0xFF, so black is 0xFF000000 rather than 0.
    FColor.fill(AFormat == TIEPixelFormat::ie8g ? 0u : 0xFF000000u);
}

void TIEBitmap::Clear()
{
    FColor = QImage();
    FAlpha = QImage();
}

// AAlpha takes effect only if an alpha plane already exists; none is created for it.
void TIEBitmap::Fill(QRgb AColor, uchar AAlpha)
{
    if (IsEmpty()) return;
    if (FFormat == TIEPixelFormat::ie8g)
        FColor.fill(uint(qGray(AColor)));
    else
        FColor.fill(AColor | 0xFF000000u);
    if (!FAlpha.isNull()) FAlpha.fill(uint(AAlpha));
}

// Creates the plane on first use, filled with 255 so that the picture looks the same as before. On
// an empty bitmap the returned plane stays null.
QImage& TIEBitmap::AlphaChannel()
{
    if (FAlpha.isNull() && !IsEmpty()) {
        FAlpha = MakePlane(Width(), Height(), QImage::Format_Grayscale8);
        FAlpha.fill(255u);
    }
    return FAlpha;
}

uchar TIEBitmap::Alpha(int AX, int AY) const
{
    if (FAlpha.isNull()) return 255;
    return FAlpha.constScanLine(AY)[AX];
}

// Needs a non-empty bitmap and coordinates inside it, and adds an alpha plane if there was none.
void TIEBitmap::SetAlpha(int AX, int AY, uchar AValue)
{
    AlphaChannel().scanLine(AY)[AX] = AValue;
}

void TIEBitmap::Assign(const QImage& AImage)
{
    if (AImage.isNull() || AImage.width() < 1 || AImage.height() < 1) {
        Clear();
        return;
    }
    FAlpha = QImage();
    const bool grey = AImage.format() == QImage::Format_Grayscale8 || AImage.format() == QImage::Format_Grayscale16;
    if (grey) {
        FFormat = TIEPixelFormat::ie8g;
        FColor = AImage.convertToFormat(QImage::Format_Grayscale8);
        if (FColor.isNull()) throw std::bad_alloc();
        return;
    }
    FFormat = TIEPixelFormat::ie24RGB;
    if (!AImage.hasAlphaChannel()) {
        FColor = AImage.convertToFormat(QImage::Format_RGB32);
        if (FColor.isNull()) throw std::bad_alloc();
        return;
    }
    // ARGB32 is not premultiplied, so the colour plane receives the full colour values even where
    // alpha is low.
    const QImage argb = AImage.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull()) throw std::bad_alloc();
    FColor = MakePlane(argb.width(), argb.height(), QImage::Format_RGB32);
    FAlpha = MakePlane(argb.width(), argb.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(FColor.scanLine(y));
        uchar* alpha = FAlpha.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            // Pixel 0x80FF0000 is split into colour 0xFFFF0000 and alpha 0x80.
            dst[x] = src[x] | 0xFF000000u;
            alpha[x] = uchar(qAlpha(src[x]));
        }
    }
}

void TIEBitmap::TakeOver(TIEBitmap& ASource)
{
    // Without this test, taking over from itself would end in Clear and lose the picture.
    if (&ASource == this) return;
    *this = std::move(ASource);
    ASource.Clear();
}

QImage TIEBitmap::ToRGB32() const
{
    if (IsEmpty()) return QImage();
    return FColor.convertToFormat(QImage::Format_RGB32);
}

QImage TIEBitmap::ToARGB32() const
{
    if (IsEmpty()) return QImage();
    QImage rgb = ToRGB32();
    if (FAlpha.isNull()) return rgb.convertToFormat(QImage::Format_ARGB32);
    QImage out = MakePlane(Width(), Height(), QImage::Format_ARGB32);
    for (int y = 0; y < Height(); ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        const uchar* alpha = FAlpha.constScanLine(y);
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < Width(); ++x) dst[x] = (src[x] & 0x00FFFFFFu) | (QRgb(alpha[x]) << 24);
    }
    return out;
}

QImage TIEBitmap::ToImage() const
{
    if (IsEmpty()) return QImage();
    QImage rgb = ToRGB32();
    if (FAlpha.isNull()) return rgb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Premultiplied output scales colour by alpha: red 200 at alpha 128 is stored as 100.
    QImage out = MakePlane(Width(), Height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < Height(); ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        const uchar* alpha = FAlpha.constScanLine(y);
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < Width(); ++x)
            dst[x] = qPremultiply(qRgba(qRed(src[x]), qGreen(src[x]), qBlue(src[x]), alpha[x]));
    }
    return out;
}

void TIEBitmap::Resample(int AWidth, int AHeight, TResampleFilter AFilter)
{
    AWidth = std::max(AWidth, 1);
    AHeight = std::max(AHeight, 1);
    if (IsEmpty() || (AWidth == Width() && AHeight == Height())) return;
    QImage color = VMResamplePlane(FColor, AWidth, AHeight, AFilter);
    QImage alpha = FAlpha.isNull() ? QImage() : VMResamplePlane(FAlpha, AWidth, AHeight, AFilter);
    // Both planes are replaced only after both have been resampled, so an exception on the way
    // leaves the old pair with matching sizes.
    FColor = std::move(color);
    FAlpha = std::move(alpha);
}

void TIEBitmap::DrawTo(TIEBitmap& ATarget, const QRect& ADestRect, TResampleFilter AFilter, int AOpacity) const
{
    if (IsEmpty() || ATarget.IsEmpty() || ADestRect.width() < 1 || ADestRect.height() < 1) return;
    const int opacity = std::clamp(AOpacity, 0, 255);
    if (opacity == 0) return;
    // Clipping limits only the loops; scaling still uses the whole ADestRect. With a left edge of
    // -10, drawing starts at x = 0 and reads source column 10.
    const QRect clip = ADestRect.intersected(QRect(0, 0, ATarget.Width(), ATarget.Height()));
    if (clip.isEmpty()) return;

    TIEBitmap scaled;
    const TIEBitmap* source = this;
    if (ADestRect.size() != Size()) {
        scaled = *this;
        scaled.Resample(ADestRect.width(), ADestRect.height(), AFilter);
        source = &scaled;
    }
    const QImage srcColor = source->ToRGB32();
    const QImage* srcAlpha = source->AlphaPlane();
    const bool targetGrey = ATarget.PixelFormat() == TIEPixelFormat::ie8g;
    QImage& dstColor = ATarget.Canvas();
    // HasAlphaChannel is asked first because AlphaChannel would otherwise add a plane to an opaque
    // target.
    QImage* dstAlpha = ATarget.HasAlphaChannel() ? &ATarget.AlphaChannel() : nullptr;

    for (int y = clip.top(); y <= clip.bottom(); ++y) {
        const int sy = y - ADestRect.top();
        const QRgb* src = reinterpret_cast<const QRgb*>(srcColor.constScanLine(sy));
        const uchar* sa = srcAlpha ? srcAlpha->constScanLine(sy) : nullptr;
        uchar* da = dstAlpha ? dstAlpha->scanLine(y) : nullptr;
        for (int x = clip.left(); x <= clip.right(); ++x) {
            const int sx = x - ADestRect.left();
            // Combines pixel alpha and overall opacity, rounding down: 128 and 128 give 64.
            const int a = (sa ? sa[sx] : 255) * opacity / 255;
            if (a == 0) continue;
            const QRgb s = src[sx];
            if (targetGrey) {
                uchar* d = dstColor.scanLine(y) + x;
                *d = uchar((qGray(s) * a + *d * (255 - a) + 127) / 255);
            } else {
                QRgb* d = reinterpret_cast<QRgb*>(dstColor.scanLine(y)) + x;
                // Weighted mean, with 127 added to round to nearest. Source 200 over target 100 at
                // a = 64 gives 32027 / 255 = 125.
                const int r = (qRed(s) * a + qRed(*d) * (255 - a) + 127) / 255;
                const int g = (qGreen(s) * a + qGreen(*d) * (255 - a) + 127) / 255;
                const int b = (qBlue(s) * a + qBlue(*d) * (255 - a) + 127) / 255;
                *d = qRgb(r, g, b);
            }
            // Coverage adds up without passing 255: a = 64 over a target alpha of 128 gives 64 +
            // 96 = 160.
            if (da) da[x] = uchar(a + (da[x] * (255 - a) + 127) / 255);
        }
    }
}
