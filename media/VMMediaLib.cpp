/*
 * Loads image files into bitmaps made of a colour plane and an optional alpha plane, saves them,
 * and turns, crops, tones and compares them. Loading goes through TImageEnIO, with
 * VMLoadImageWithIO at the bottom of the simpler loaders, or through Qt's reader in
 * VMLoadImageWithoutIE. VMSaveBitmap leads to VMSaveImage and on to VMSaveImageWithIO. The turning
 * and toning effects run inside RunEffect, so a missing bitmap or an exception becomes false. An
 * IO object borrows its bitmap, so it has to be detached before the bitmap is passed on.
 */
#include "VMMediaLib.h"

#include "VERarFile.h"
#include "VMLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <exception>
#include <cstring>
#include <functional>

namespace {

void LogException(const QString& ASection, const std::exception& AError)
{
    VMLog(ASection, QStringLiteral("Exception:") + QString::fromLocal8Bit(AError.what()), TVMLogType::ltExclamation);
}

// Only the part behind the last dot, so "a.tar.JPG" gives "jpg". The file itself is not opened,
// and the Is...File checks built on this go by the name alone.
QString LowerSuffix(const QString& APath)
{
    return QFileInfo(APath).suffix().toLower();
}

bool IsJpegSuffix(const QString& ASuffix)
{
    return ASuffix == u"jpg" || ASuffix == u"jpeg" || ASuffix == u"jpe" || ASuffix == u"jfif";
}

// Replaces both planes by AOp of themselves (the alpha plane only when there is one).
void TransformPlanes(TIEBitmap& ABitmap, const std::function<QImage(const QImage&)>& AOp)
{
    // Both new planes are made before either is stored, so a failure leaves the bitmap as it was
    // and the planes never differ in size.
    QImage color = AOp(ABitmap.Canvas());
    QImage alpha;
    if (ABitmap.HasAlphaChannel()) alpha = AOp(ABitmap.AlphaChannel());
    // Qt reports a failed allocation as a null image; it is made an exception here so that
    // RunEffect logs it.
    if (color.isNull() || (ABitmap.HasAlphaChannel() && alpha.isNull())) throw std::bad_alloc();
    ABitmap.Canvas() = std::move(color);
    if (ABitmap.HasAlphaChannel()) ABitmap.AlphaChannel() = std::move(alpha);
}

// With y running downwards, QTransform turns clockwise for a positive angle.
QImage Turned(const QImage& AImage, int AClockwiseDegrees)
{
    return AImage.transformed(QTransform().rotate(AClockwiseDegrees));
}

// A grey bitmap becomes 24-bit (for effects that give colour).
void EnsureRgb(TIEBitmap& ABitmap)
{
    // The colour plane is converted and an alpha plane is carried over unchanged, so only the
    // pixel format differs afterwards.
    if (ABitmap.PixelFormat() != TIEPixelFormat::ie8g) return;
    TIEBitmap rgb(ABitmap.Width(), ABitmap.Height());
    rgb.Canvas() = ABitmap.Canvas().convertToFormat(QImage::Format_RGB32);
    if (ABitmap.HasAlphaChannel()) rgb.AlphaChannel() = ABitmap.AlphaChannel();
    ABitmap.TakeOver(rgb);
}

// Runs AOp on every colour pixel of a 24-bit bitmap (grey bitmaps made 24-bit first).
void ForEachPixel(TIEBitmap& ABitmap, const std::function<QRgb(QRgb)>& AOp)
{
    // Must come first: the rows below are read as four-byte pixels, and a grey row has only one
    // byte a pixel.
    EnsureRgb(ABitmap);
    QImage& plane = ABitmap.Canvas();
    for (int y = 0; y < plane.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(plane.scanLine(y));
        // The top byte is forced to 255 because transparency lives in the separate alpha plane.
        for (int x = 0; x < plane.width(); ++x) row[x] = AOp(row[x]) | 0xFF000000u;
    }
}

// An effect's frame: nil or empty gives false; an exception is logged and gives false.
bool RunEffect(const QString& ASection, TIEBitmap* ABitmap, const std::function<bool(TIEBitmap&)>& AOp)
{
    if (!ABitmap || ABitmap->IsEmpty()) return false;
    try {
        return AOp(*ABitmap);
    } catch (const std::exception& e) {
        LogException(ASection, e);
        return false;
    }
}

// One colour channel of the HSL conversion, with AT as a fraction of the colour circle. The value
// climbs from AP to AQ in the first sixth, stays at AQ up to one half, falls back until two thirds
// and then rests at AP. At 1/12 it is halfway between the two. A single wrap is enough, since
// FromHsl shifts by no more than a third.
double HueToRgb(double AP, double AQ, double AT)
{
    if (AT < 0) AT += 1;
    if (AT > 1) AT -= 1;
    if (AT < 1.0 / 6) return AP + (AQ - AP) * 6 * AT;
    if (AT < 0.5) return AQ;
    if (AT < 2.0 / 3) return AP + (AQ - AP) * (2.0 / 3 - AT) * 6;
    return AP;
}

// Hue in degrees from 0 to 360, the other two from 0 to 1. For 40, 0.5 and 0.5, q is 0.75 and p is
// 0.25, which gives red 191, green 149 and blue 64.
QRgb FromHsl(double AHue, double ASaturation, double ALightness)
{
    const double q = ALightness < 0.5 ? ALightness * (1 + ASaturation) : ALightness + ASaturation - ALightness * ASaturation;
    const double p = 2 * ALightness - q;
    const double h = AHue / 360.0;
    auto channel = [](double v) { return std::clamp(int(std::lround(v * 255)), 0, 255); };
    return qRgb(channel(HueToRgb(p, q, h + 1.0 / 3)), channel(HueToRgb(p, q, h)), channel(HueToRgb(p, q, h - 1.0 / 3)));
}

}  // namespace

TIOJPEGColorSpace VMToIEJpegColorSpace(TieJPEGColorSpace AValue)
{
    switch (AValue) {
    case TieJPEGColorSpace::jcsGRAYLEV: return TIOJPEGColorSpace::ioJPEG_GRAYLEV;
    case TieJPEGColorSpace::jcsYCbCr: return TIOJPEGColorSpace::ioJPEG_YCbCr;
    case TieJPEGColorSpace::jcsCMYK: return TIOJPEGColorSpace::ioJPEG_CMYK;
    case TieJPEGColorSpace::jcsYCbCrK: return TIOJPEGColorSpace::ioJPEG_YCbCrK;
    // Values without a case of their own are treated as RGB.
    default: return TIOJPEGColorSpace::ioJPEG_RGB;
    }
}

// --- Loading ----------------------------------------------------------------------------

std::unique_ptr<TImageEnIO> VMCreateImageIO(int ADisplayWidth, int ADisplayHeight)
{
    auto io = std::make_unique<TImageEnIO>();
    VMSetImageIOLoadParams(ADisplayWidth, ADisplayHeight, io.get());
    return io;
}

void VMSetImageIOLoadParams(int ADisplayWidth, int ADisplayHeight, TImageEnIO* AIO)
{
    if (!AIO) return;
    // One negative side clears both, so the loader never gets half a size.
    if (ADisplayWidth < 0 || ADisplayHeight < 0) ADisplayWidth = ADisplayHeight = 0;
    AIO->DisplayWidth = ADisplayWidth;
    AIO->DisplayHeight = ADisplayHeight;
}

// Either pointer may come in filled and is then used as it is. On failure the objects made here
// are released, while the caller's own are kept, with the IO detached. On success AIO stays
// attached to ABitmap, and the caller must detach it before the bitmap is given away or freed.
bool VMLoadImageWithIO(const QString& APath, std::unique_ptr<TIEBitmap>& ABitmap, std::unique_ptr<TImageEnIO>& AIO,
                       int ADisplayWidth, int ADisplayHeight, bool AAdjustOrientation)
{
    const QString section = QStringLiteral("VMLoadImageWithIO");
    bool createdIO = false;
    bool createdBitmap = false;
    bool ok = false;
    try {
        if (!AIO) {
            AIO = VMCreateImageIO(ADisplayWidth, ADisplayHeight);
            createdIO = true;
        }
        if (!ABitmap) {
            ABitmap = std::make_unique<TIEBitmap>();
            createdBitmap = true;
        }
        AIO->AttachedIEBitmap(ABitmap.get());
        AIO->LoadFromFile(APath);
        // An aborted load does not throw, so it is logged here and turned into a failure below.
        if (AIO->Aborted())
            VMLog(section, QStringLiteral("Exception:") + AIO->LastError() + QStringLiteral(" (") + APath + u')',
                  TVMLogType::ltExclamation);
        TIOParams& params = AIO->Params;
        // Orientation 1 is upright already and 0 says nothing, so only higher values turn the
        // picture. The parameters change only if the turn succeeded.
        if (!ABitmap->IsEmpty() && AAdjustOrientation && !AIO->Aborted() && params.EXIF_Orientation > 1
            && VMAdjustExifOrientation(ABitmap.get(), params.EXIF_Orientation)) {
            // The picture is upright now: the kept EXIF must not turn it again.
            params.EXIF_Orientation = 1;
            // The orientation is kept in several places: the field, the tag list, the raw EXIF
            // data and the JPEG marker. They are all brought into line, or a later save could
            // carry the old value along.
            params.EXIF_Tags.insert(QStringLiteral("Exif.Image.Orientation"), QStringLiteral("1"));
            VMResetExifOrientation(params.EXIF_Data);
            for (TIOJpegMarker& m : params.JPEG_MarkerList) {
                // APP1 also carries other data such as XMP, so the marker number is not enough and
                // the header is compared too.
                if (m.Marker != 0xE1 || !m.Data.startsWith(QByteArrayLiteral("Exif\0\0"))) continue;
                // Skips the 6 header bytes, because the reset works on the bare TIFF block; they
                // are put back afterwards.
                QByteArray block = m.Data.mid(6);
                if (VMResetExifOrientation(block)) m.Data = QByteArrayLiteral("Exif\0\0") + block;
                break;
            }
        }
        ok = !AIO->Aborted() && !ABitmap->IsEmpty();
    } catch (const std::exception& e) {
        LogException(section, e);
        ok = false;
    }
    if (!ok) {
        // Detached before the bitmap is released, so that the IO does not keep a pointer to it.
        if (AIO) AIO->Detach();
        if (createdBitmap) ABitmap.reset();
        if (createdIO) AIO.reset();
    }
    return ok;
}

// Unlike VMLoadImageWithIO this drops the bitmap on failure even when the caller passed it in, so
// a null pointer is the sign of failure.
bool VMLoadImageToBitmap(const QString& APath, std::unique_ptr<TIEBitmap>& ABitmap, int ADisplayWidth,
                         int ADisplayHeight, bool AAdjustOrientation)
{
    std::unique_ptr<TImageEnIO> io;
    if (VMLoadImageWithIO(APath, ABitmap, io, ADisplayWidth, ADisplayHeight, AAdjustOrientation)) {
        // io ends here while the bitmap lives on with the caller.
        io->Detach();
        return true;
    }
    ABitmap.reset();
    return false;
}

// The result is null on failure: VMLoadImageToBitmap resets the bitmap made here, which is why its
// return value need not be looked at.
std::unique_ptr<TIEBitmap> VMLoadImage(const QString& APath, int ADisplayWidth, int ADisplayHeight,
                                       bool AAdjustOrientation)
{
    auto bitmap = std::make_unique<TIEBitmap>();
    VMLoadImageToBitmap(APath, bitmap, ADisplayWidth, ADisplayHeight, AAdjustOrientation);
    return bitmap;
}

// Picks the decoder by the file's extension; ATreatAsJpeg overrides that for any name. Extensions
// outside the list give null. The picture is checked for size, decoded, turned upright and only
// then fitted, so the fit box applies to the upright picture.
std::unique_ptr<TIEBitmap> VMLoadImageWithoutIE(const QString& APath, bool ATreatAsJpeg, int AFitWidth,
                                                int AFitHeight)
{
    if (!VMFileExists(APath)) return nullptr;
    const QString suffix = LowerSuffix(APath);
    QByteArray format;
    QString kind;
    if (IsJpegSuffix(suffix) || ATreatAsJpeg) {
        format = "jpeg";
        kind = QStringLiteral("JPEG");
    } else if (suffix == u"png") {
        format = "png";
        kind = QStringLiteral("PNG");
    } else if (suffix == u"bmp") {
        format = "bmp";
        kind = QStringLiteral("BMP");
    } else if (suffix == u"gif") {
        format = "gif";
        kind = QStringLiteral("GIF");
    } else {
        return nullptr;
    }
    const QString failure = QStringLiteral("VMLoadImageWithoutIE except(") + kind + QStringLiteral("):");
    std::unique_ptr<TIEBitmap> bitmap;
    try {
        QFile file(APath);
        if (!file.open(QIODevice::ReadOnly)) {
            VMLog(QString(), failure + QStringLiteral("Cannot open file: ") + APath, TVMLogType::ltExclamation);
            return nullptr;
        }
        // Whatever the name says, the reader takes GIF content as GIF: its picture is its
        // screen, which the reader's size answer (the first frame's) does not tell.
        QSize declared;
        QString error;
        // The check reads from the same open file, so the position has to go back to the start
        // before the decoder begins.
        if (!VMSystemReaderMayRead(file, file.size(), declared, error) || !file.seek(0)) {
            VMLog(QString(), failure + error, TVMLogType::ltExclamation);
            return nullptr;
        }
        QImageReader reader(&file, format);
        // The decoder chosen above is to be used, without a guess from the file's content.
        reader.setDecideFormatFromContent(false);
        // The turn is made below from the EXIF orientation; with Qt doing it as well, the picture
        // would be turned twice.
        reader.setAutoTransform(false);
        // The reader's answer is only a fallback for when the check has found no size.
        if (!declared.isValid()) declared = reader.size();
        // The picture ends in the bitmap's plane: grey in 8 bits a pixel, anything else in 32.
        const QImage::Format format = reader.imageFormat();
        const bool grey = format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
        // A grey picture needs a quarter of the memory of a coloured one, so the limit is tested
        // with the format the plane will really have.
        const int planeBits = VMPixelFormatPlaneBitCount(grey ? TIEPixelFormat::ie8g : TIEPixelFormat::ie24RGB);
        // If the size is still unknown the test is skipped and the decoder goes ahead.
        if (declared.isValid() && !VMCanAllocateBitmap(declared.width(), declared.height(), planeBits)) {
            VMLog(QString(), failure + QStringLiteral("Image too large: %1 x %2").arg(declared.width()).arg(declared.height()),
                  TVMLogType::ltExclamation);
            return nullptr;
        }
        QImage image;
        if (!reader.read(&image) || image.isNull()) {
            VMLog(QString(), failure + reader.errorString(), TVMLogType::ltExclamation);
            return nullptr;
        }
        bitmap = std::make_unique<TIEBitmap>();
        bitmap->Assign(image);

        TImageEnIO io;
        if (io.ParamsFromFile(APath) && io.Params.EXIF_HasEXIFData
            && !VMAdjustExifOrientation(bitmap.get(), io.Params.EXIF_Orientation))
            return nullptr;

        // Both sides must be positive for a fit; otherwise the full size is kept.
        if (AFitWidth > 0 && AFitHeight > 0
            && !VMResampleImageToFit(bitmap.get(), AFitWidth, AFitHeight, TResampleFilter::rfBicubic,
                                     TResampleFilter::rfFastLinear))
            return nullptr;
    } catch (const std::exception& e) {
        VMLog(QString(), failure + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
        return nullptr;
    }
    if (bitmap && bitmap->IsEmpty()) return nullptr;
    return bitmap;
}

// --- Saving -----------------------------------------------------------------------------

bool VMSaveImageWithIO(TImageEnIO* AIO, const QString& APath, int AJpegQuality, bool ASetColorSpace,
                       TieJPEGColorSpace AColorSpace)
{
    if (!AIO) return false;
    // The target folder is made before the writer needs it.
    if (!VMForceDirectories(QFileInfo(APath).absolutePath())) return false;
    const QString suffix = LowerSuffix(APath);
    // Quality and colour space are JPEG settings, so for other extensions the parameters stay as
    // the caller left them.
    if (suffix == u"jpg" || suffix == u"jpeg") {
        AIO->Params.JPEG_Quality = AJpegQuality;
        if (ASetColorSpace) AIO->Params.JPEG_ColorSpace = VMToIEJpegColorSpace(AColorSpace);
    }
    try {
        // The extension in APath decides the format. An exception becomes false without a log
        // entry.
        return AIO->SaveToFile(APath);
    } catch (const std::exception&) {
        return false;
    }
}

bool VMSaveImage(const TIEBitmap* ABitmap, const QString& APath, int AJpegQuality, bool ASetColorSpace,
                 TieJPEGColorSpace AColorSpace)
{
    if (!ABitmap || ABitmap->IsEmpty()) return false;
    if (!VMForceDirectories(QFileInfo(APath).absolutePath())) return false;
    // The writer only reads the bitmap.
    TImageEnIO io(const_cast<TIEBitmap*>(ABitmap));
    const bool ok = VMSaveImageWithIO(&io, APath, AJpegQuality, ASetColorSpace, AColorSpace);
    // The bitmap is the caller's, so io lets go of it before it ends.
    io.Detach();
    return ok;
}

bool VMSaveBitmap(const QImage* ABitmap, const QString& APath, int AJpegQuality, bool ASetColorSpace,
                  TieJPEGColorSpace AColorSpace)
{
    if (!ABitmap || ABitmap->width() == 0 || ABitmap->height() == 0) return false;
    try {
        // The writer works on a TIEBitmap, so the QImage is assigned to a temporary one. That can
        // run out of memory, hence the try around it.
        TIEBitmap bitmap;
        bitmap.Assign(*ABitmap);
        return VMSaveImage(&bitmap, APath, AJpegQuality, ASetColorSpace, AColorSpace);
    } catch (const std::exception& e) {
        LogException(QStringLiteral("VMSaveBitmap"), e);
        return false;
    }
}

// Decodes the JPEG and encodes it again with the given settings, so the picture goes through one
// more lossy step. Both checks on the source come before the target is deleted; a missing source
// or one without a JPEG extension leaves the target alone.
bool VMResaveJpeg(const QString& ASource, const QString& ATarget, int AQuality, int ASmooth, bool AOptimalHuffman,
                  bool AProgressive, int ADctMethod)
{
    if (!VMFileExists(ASource) || !VMIsJpegFile(ASource)) return false;
    if (QFileInfo::exists(ATarget) && !VMDeleteFile(ATarget)) return false;
    // Loaded at full size and without turning, so the pixels are saved in the order they are
    // stored.
    std::unique_ptr<TIEBitmap> bitmap = VMLoadImage(ASource, 0, 0, false);
    if (!bitmap || bitmap->IsEmpty()) return false;
    // A new IO object: the source's own parameters are not taken over, only the settings below.
    TImageEnIO io(bitmap.get());
    io.Params.JPEG_Quality = AQuality;
    io.Params.JPEG_Smooth = ASmooth;
    io.Params.JPEG_OptimalHuffman = AOptimalHuffman;
    io.Params.JPEG_Progressive = AProgressive;
    io.Params.JPEG_DCTMethod = ADctMethod;
    return io.SaveToFileJpeg(ATarget);
}

bool VMIsJpegFile(const QString& APath)
{
    return IsJpegSuffix(LowerSuffix(APath));
}

bool VMIsPngFile(const QString& APath)
{
    return LowerSuffix(APath) == u"png";
}

bool VMIsBmpFile(const QString& APath)
{
    const QString suffix = LowerSuffix(APath);
    return suffix == u"bmp" || suffix == u"dib";
}

bool VMIsGifFile(const QString& APath)
{
    return LowerSuffix(APath) == u"gif";
}

// --- Bitmaps ----------------------------------------------------------------------------

std::unique_ptr<TIEBitmap> VMCreateBitmap(int AWidth, int AHeight, TIEPixelFormat APixelFormat, quint8 /*AStorage*/)
{
    // Failures such as too little memory are logged and come back as null, so callers test the
    // pointer and need no try. VMCopyBitmap does the same.
    try {
        return std::make_unique<TIEBitmap>(AWidth, AHeight, APixelFormat);
    } catch (const std::exception& e) {
        LogException(QStringLiteral("VMCreateBitmap"), e);
        return nullptr;
    }
}

std::unique_ptr<TIEBitmap> VMCopyBitmap(const TIEBitmap* ASource, quint8 /*AStorage*/)
{
    if (!ASource) return nullptr;
    try {
        return std::make_unique<TIEBitmap>(*ASource);
    } catch (const std::exception& e) {
        LogException(QStringLiteral("VMCopyBitmap"), e);
        return nullptr;
    }
}

// A 24-bit bitmap, black and fully transparent. VMCropImage starts from one so that parts with no
// source pixels stay see-through.
std::unique_ptr<TIEBitmap> VMCreateTransparentBitmap(int AWidth, int AHeight)
{
    std::unique_ptr<TIEBitmap> bitmap = VMCreateBitmap(AWidth, AHeight, TIEPixelFormat::ie24RGB, 0);
    if (!bitmap) return nullptr;
    try {
        VMClearBitmap(bitmap.get());
    } catch (const std::exception& e) {
        LogException(QStringLiteral("VMCreateTransparentBitmap"), e);
        return nullptr;
    }
    return bitmap;
}

void VMClearBitmap(TIEBitmap* ABitmap)
{
    if (!ABitmap || ABitmap->IsEmpty()) return;
    // Called for the plane and not for its value: without an alpha plane the zero alpha of the
    // Fill below would have no place to go.
    ABitmap->AlphaChannel();
    ABitmap->Fill(qRgb(0, 0, 0), 0);
}

// Size, row length and format must agree before pixels are compared. The alpha planes are not
// looked at. ARowCount limits the test to the top rows: 10 on a bitmap 600 high compares 10 rows,
// while 0 or less compares them all.
bool VMSameBitmap(const TIEBitmap* A, const TIEBitmap* B, int ARowCount)
{
    if (!A || !B) return false;
    if (A->Width() != B->Width() || A->Height() != B->Height() || A->RowLen() != B->RowLen()
        || A->PixelFormat() != B->PixelFormat())
        return false;
    if (A->IsEmpty()) return true;
    const int rows = ARowCount <= 0 ? A->Height() : std::min(ARowCount, A->Height());
    const QImage& a = A->Canvas();
    const QImage& b = B->Canvas();
    for (int y = 0; y < rows; ++y) {
        if (a.format() == QImage::Format_Grayscale8) {
            // Compares only the width in bytes, since the padding at the end of a row may hold
            // anything.
            if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width())) != 0) return false;
            continue;
        }
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        // The mask leaves the unused top byte out, so two pixels differ only by red, green or
        // blue.
        for (int x = 0; x < a.width(); ++x)
            if ((ra[x] ^ rb[x]) & 0x00FFFFFFu) return false;
    }
    return true;
}

// --- Alpha plane ------------------------------------------------------------------------

namespace {

// Uses the plane without testing it, so the caller must have asked HasAlphaChannel first, as both
// callers do.
bool AllAlphaZero(const TIEBitmap& ABitmap)
{
    const QImage* alpha = ABitmap.AlphaPlane();
    for (int y = 0; y < alpha->height(); ++y) {
        const uchar* row = alpha->constScanLine(y);
        for (int x = 0; x < alpha->width(); ++x)
            if (row[x] != 0) return false;
    }
    return true;
}

}  // namespace

// A plane that is zero everywhere often means that no transparency was meant. ACountBlack decides
// whether such a plane still counts as alpha.
bool VMHasAlpha(const TIEBitmap* ABitmap, bool ACountBlack)
{
    if (!ABitmap || !ABitmap->HasAlphaChannel()) return false;
    if (!ACountBlack && AllAlphaZero(*ABitmap)) return false;
    return true;
}

bool VMIsTransparentBitmap(const TIEBitmap* ABitmap)
{
    return ABitmap && ABitmap->HasAlphaChannel() && AllAlphaZero(*ABitmap);
}

// Uses a picture's brightness as the target's transparency, placed at the top left. The target
// must be at least as large; what lies beyond the source is not written. An empty source passes
// the size test and changes nothing.
bool VMAlphaFromGray(const TIEBitmap* ASource, TIEBitmap* ATarget, bool AAsIs)
{
    if (!ASource || !ATarget) return false;
    if (ATarget->Width() < ASource->Width() || ATarget->Height() < ASource->Height()) return false;
    if (ASource->IsEmpty()) return true;
    QImage& alpha = ATarget->AlphaChannel();
    // Converted to 32 bits first, so that grey and coloured sources are read the same way.
    const QImage source = ASource->ToRGB32();
    for (int x = 0; x < source.width(); ++x) {
        for (int y = 0; y < source.height(); ++y) {
            const QRgb p = reinterpret_cast<const QRgb*>(source.constScanLine(y))[x];
            // A plain mean, not a weighted one: red 10, green 20 and blue 60 give 30. That is
            // stored as 30 with AAsIs and as 225 without, where white turns fully transparent.
            const int gray = (qBlue(p) + qGreen(p) + qRed(p)) / 3;
            alpha.scanLine(y)[x] = uchar(AAsIs ? gray : 255 - gray);
        }
    }
    return true;
}

bool VMAlphaToGray(const TIEBitmap* ABitmap, TIEBitmap* ATarget, int AX, int AY)
{
    if (!ABitmap || !ATarget || !ABitmap->HasAlphaChannel() || ABitmap->IsEmpty() || ATarget->IsEmpty()) return false;
    try {
        // Has the source's pixel format, so the loop below must tell one-byte rows from four-byte
        // rows.
        TIEBitmap grey(ABitmap->Width(), ABitmap->Height(), ABitmap->PixelFormat());
        QImage& plane = grey.Canvas();
        for (int x = 0; x < grey.Width(); ++x) {
            for (int y = 0; y < grey.Height(); ++y) {
                const int a = ABitmap->Alpha(x, y);
                if (plane.format() == QImage::Format_Grayscale8)
                    plane.scanLine(y)[x] = uchar(a);
                else
                    reinterpret_cast<QRgb*>(plane.scanLine(y))[x] = qRgb(a, a, a);
            }
        }
        // Drawn at its own size and fully opaque, with its top left corner at AX, AY.
        grey.DrawTo(*ATarget, QRect(AX, AY, grey.Width(), grey.Height()), TResampleFilter::rfNone, 255);
    } catch (const std::exception& e) {
        LogException(QStringLiteral("VMAlphaToGray"), e);
    }
    return false;
}

bool VMCopyAlpha(const TIEBitmap* ASource, TIEBitmap* ATarget, int AX, int AY)
{
    if (!ASource || !ATarget || !ASource->HasAlphaChannel() || ASource->IsEmpty() || ATarget->IsEmpty()) return false;
    try {
        // The target may have no alpha plane yet; asking for it here supplies one to write to.
        QImage& target = ATarget->AlphaChannel();
        for (int i = 0; i < ASource->Width(); ++i) {
            const int tx = AX + i;
            // Columns and rows that fall outside the target are skipped, so a negative offset is
            // allowed: with AX at -3 the first column copied is source column 3.
            if (tx < 0 || tx >= target.width()) continue;
            for (int j = 0; j < ASource->Height(); ++j) {
                const int ty = AY + j;
                if (ty < 0 || ty >= target.height()) continue;
                target.scanLine(ty)[tx] = ASource->Alpha(i, j);
            }
        }
    } catch (const std::exception& e) {
        VMLog(QString(), QStringLiteral("VMCopyAlpha:") + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
    }
    return false;
}

// --- Effects ----------------------------------------------------------------------------

bool VMRotateImage(TIEBitmap* ABitmap, int AAngle)
{
    // Turns counter-clockwise for a positive angle, the opposite of Qt, hence the minus signs
    // below.
    return RunEffect(QStringLiteral("VMRotateImage"), ABitmap, [AAngle](TIEBitmap& bitmap) {
        // Brings the angle into 0 to 359. The second step is for negative input, where % gives a
        // negative rest: -90 becomes 270, and 450 becomes 90.
        const int angle = ((AAngle % 360) + 360) % 360;
        if (angle == 0) return true;
        // Multiples of 90 move pixels without mixing them, so colour and alpha can be turned
        // separately and nothing is lost.
        if (angle % 90 == 0) {
            // Exact quarter turns; Qt turns clockwise for positive angles.
            TransformPlanes(bitmap, [angle](const QImage& plane) { return Turned(plane, -angle); });
            return true;
        }
        // Noted before the turn, because the turned image has transparent corners whether or not
        // the bitmap had alpha.
        const bool hadAlpha = bitmap.HasAlphaChannel();
        // The image grows to hold the slanted picture, and smoothing blends its edges with the
        // empty corners.
        QImage turned = bitmap.ToImage().transformed(QTransform().rotate(-AAngle), Qt::SmoothTransformation);
        if (turned.isNull()) throw std::bad_alloc();
        if (hadAlpha) {
            bitmap.Assign(turned.convertToFormat(QImage::Format_ARGB32));
        } else {
            // Premultiplied colour is the colour over black.
            turned = turned.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // The alpha is discarded here, so the corners come out black and the bitmap still has
            // no alpha plane. A grey bitmap becomes 24-bit on this way.
            TIEBitmap result(turned.width(), turned.height());
            for (int y = 0; y < turned.height(); ++y) {
                const auto* s = reinterpret_cast<const QRgb*>(turned.constScanLine(y));
                auto* d = reinterpret_cast<QRgb*>(result.Canvas().scanLine(y));
                for (int x = 0; x < turned.width(); ++x) d[x] = s[x] | 0xFF000000u;
            }
            bitmap.TakeOver(result);
        }
        return true;
    });
}

// Undoes the turn or mirroring that an EXIF orientation describes. Values outside 1 to 8 are
// refused; 1 succeeds without changing anything.
bool VMAdjustExifOrientation(TIEBitmap* ABitmap, int AOrientation)
{
    if (AOrientation < 1 || AOrientation > 8) return false;
    return RunEffect(QStringLiteral("VMAdjustExifOrientation"), ABitmap, [AOrientation](TIEBitmap& bitmap) {
        switch (AOrientation) {
        case 2: TransformPlanes(bitmap, [](const QImage& p) { return p.mirrored(true, false); }); break;
        case 3: TransformPlanes(bitmap, [](const QImage& p) { return Turned(p, 180); }); break;
        case 4: TransformPlanes(bitmap, [](const QImage& p) { return p.mirrored(false, true); }); break;
        // 5 and 7 are the two diagonal flips, made from a clockwise quarter turn and a mirroring
        // of the result. Mirroring left to right gives the flip in which x and y change places;
        // mirroring top to bottom in case 7 gives the flip along the other diagonal.
        case 5: TransformPlanes(bitmap, [](const QImage& p) { return Turned(p, 90).mirrored(true, false); }); break;
        case 6: TransformPlanes(bitmap, [](const QImage& p) { return Turned(p, 90); }); break;
        case 7: TransformPlanes(bitmap, [](const QImage& p) { return Turned(p, 90).mirrored(false, true); }); break;
        case 8: TransformPlanes(bitmap, [](const QImage& p) { return Turned(p, 270); }); break;
        default: break;
        }
        return true;
    });
}

bool VMSepia(TIEBitmap* ABitmap)
{
    return RunEffect(QStringLiteral("VMSepia"), ABitmap, [](TIEBitmap& bitmap) {
        // Colourise: hue 40, saturation 50 %, the pixel's luminosity times 1.1.
        QRgb table[256];
        // One colour for each of the 256 luminosities, so the HSL conversion is not repeated per
        // pixel. The cap at 1.0 makes 232 and above pure white.
        for (int l = 0; l < 256; ++l) table[l] = FromHsl(40.0, 0.5, std::min(1.0, l / 255.0 * 1.1));
        ForEachPixel(bitmap, [&table](QRgb p) { return table[qGray(p)]; });
        return true;
    });
}

bool VMGrayScale(TIEBitmap* ABitmap)
{
    return RunEffect(QStringLiteral("VMGrayScale"), ABitmap, [](TIEBitmap& bitmap) {
        // Already grey, and ForEachPixel would needlessly widen it to 24 bits.
        if (bitmap.PixelFormat() == TIEPixelFormat::ie8g) return true;
        ForEachPixel(bitmap, [](QRgb p) {
            // qGray weights the channels, with green the strongest, so pure red becomes 87. The
            // bitmap stays 24-bit with three equal channels.
            const int g = qGray(p);
            return qRgb(g, g, g);
        });
        return true;
    });
}

bool VMBrightness(TIEBitmap* ABitmap, int ABrightness)
{
    return RunEffect(QStringLiteral("VMBrightness"), ABitmap, [ABrightness](TIEBitmap& bitmap) {
        // 255 either way already gives pure white or black, and the limit keeps the sum below from
        // overflowing.
        const int delta = std::clamp(ABrightness, -255, 255);
        uchar table[256];
        // Values stop at the ends instead of wrapping: 200 with 100 added gives 255.
        for (int v = 0; v < 256; ++v) table[v] = uchar(std::clamp(v + delta, 0, 255));
        // Handled here and not by ForEachPixel, so that a grey bitmap keeps its 8-bit format.
        if (bitmap.PixelFormat() == TIEPixelFormat::ie8g) {
            QImage& plane = bitmap.Canvas();
            for (int y = 0; y < plane.height(); ++y) {
                uchar* row = plane.scanLine(y);
                for (int x = 0; x < plane.width(); ++x) row[x] = table[row[x]];
            }
            return true;
        }
        ForEachPixel(bitmap, [&table](QRgb p) { return qRgb(table[qRed(p)], table[qGreen(p)], table[qBlue(p)]); });
        return true;
    });
}

bool VMIsSwappedOrientation(int AOrientation)
{
    // Orientations 5 to 8 contain a quarter turn, so width and height change places once the
    // picture is upright.
    return AOrientation >= 5 && AOrientation <= 8;
}

// Replaces the bitmap by the part inside ARect. The rectangle may reach past the picture; only the
// overlap is copied, and the rest stays as the new bitmap was created, transparent when there is
// an alpha plane.
bool VMCropImage(TIEBitmap* ABitmap, const QRect& ARect)
{
    if (!ABitmap || ABitmap->IsEmpty()) return false;
    // The whole picture was asked for, so no copy is made.
    if (ARect == QRect(0, 0, ABitmap->Width(), ABitmap->Height())) return true;
    const QString section = QStringLiteral("VMCropImage(IEBitmap)");
    try {
        VMLog(section, QStringLiteral("画像生成"), TVMLogType::ltExclamation);
        const bool alpha = ABitmap->HasAlphaChannel();
        std::unique_ptr<TIEBitmap> result = alpha ? VMCreateTransparentBitmap(ARect.width(), ARect.height())
                                                  : VMCreateBitmap(ARect.width(), ARect.height(), ABitmap->PixelFormat(), 0);
        if (!result) throw std::bad_alloc();

        VMLog(section, QStringLiteral("CopyRect"), TVMLogType::ltExclamation);
        // Limits the copy to pixels that exist in the source, which keeps the memcpy below inside
        // both planes.
        const QRect inside = ARect.intersected(QRect(0, 0, ABitmap->Width(), ABitmap->Height()));
        // A grey bitmap with alpha is cropped into a 24-bit transparent one.
        const QImage source = ABitmap->Canvas().format() == result->Canvas().format() || result->IsEmpty()
                                  ? ABitmap->Canvas()
                                  : ABitmap->Canvas().convertToFormat(result->Canvas().format());
        // The byte count has to fit the converted source, not the original bitmap, as it scales
        // the offsets and the row length.
        const int bpp = source.format() == QImage::Format_Grayscale8 ? 1 : 4;
        auto copyPlane = [&](const QImage& from, QImage& to, int bytes) {
            // Source rows and columns are shifted by the corner of ARect: with a left edge of -10,
            // source column 0 lands in column 10 of the result.
            for (int y = inside.top(); y <= inside.bottom() && !inside.isEmpty(); ++y)
                std::memcpy(to.scanLine(y - ARect.top()) + size_t(inside.left() - ARect.left()) * bytes,
                            from.constScanLine(y) + size_t(inside.left()) * bytes, size_t(inside.width()) * bytes);
        };
        if (!result->IsEmpty()) {
            copyPlane(source, result->Canvas(), bpp);
            if (alpha) {
                VMLog(section, QStringLiteral("CopyRect(Alpha)"), TVMLogType::ltExclamation);
                // The alpha plane has one byte a pixel whatever the colour format is.
                copyPlane(*ABitmap->AlphaPlane(), result->AlphaChannel(), 1);
            }
        }
        VMLog(section, QStringLiteral("アサイン"), TVMLogType::ltExclamation);
        // The original is replaced only after all copying is done, so an exception before this
        // leaves it unchanged.
        ABitmap->TakeOver(*result);
        VMLog(section, QStringLiteral("完了"), TVMLogType::ltExclamation);
        return true;
    } catch (const std::exception& e) {
        LogException(section, e);
        return false;
    }
}
