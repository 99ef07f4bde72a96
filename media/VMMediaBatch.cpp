// The media object's batch export of one source file to several goods images, its effect
// pipeline and the routines over the job list.

#include "VMMedia.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VMFiles.h"
#include "VMLogger.h"

#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Counts the first pass too, so a failing export runs three times at most and then gives up.
constexpr int kAttempts = 3;
constexpr int kRetryPauseMs = 1000;
constexpr int kIconSize = 32;
// Stands in for any record whose quality is below 1.
constexpr int kDefaultQuality = 80;

// --- effects: our own filters over the colour plane (the alpha plane is left alone).

// Runs AFilter over the colour plane as RGB32; a grey plane is converted there and back.
template <typename F>
void OnColour(TIEBitmap& ABitmap, F AFilter)
{
    // A reference, so both the direct filter call and the write-back below change the caller's
    // bitmap itself.
    QImage& plane = ABitmap.Canvas();
    if (plane.format() == QImage::Format_RGB32) {
        AFilter(plane);
        return;
    }
    QImage rgb = plane.convertToFormat(QImage::Format_RGB32);
    AFilter(rgb);
    // The right side is evaluated first, so plane.format() still names the old format here and the
    // bitmap keeps its pixel layout.
    plane = rgb.convertToFormat(plane.format());
}

// Rounds to the nearest integer before clamping, so -3.2 gives 0, 99.6 gives 100 and 300 gives
// 255.
int Clamp255(double AValue)
{
    return std::clamp(int(std::lround(AValue)), 0, 255);
}

// A box blur of one channel array, ARadius pixels each way, horizontal then vertical.
std::vector<float> BoxBlur(const std::vector<float>& AIn, int AWidth, int AHeight, int ARadius)
{
    // Two one-dimensional passes give the same mean as a square window, while the work per pixel
    // grows with the radius and not with its square.
    std::vector<float> tmp(AIn.size()), out(AIn.size());
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            float sum = 0;
            int n = 0;
            // The window is cut at the borders and n counts the samples really taken. With radius
            // 1 and x = 0 it covers columns 0 and 1 and divides by 2, so borders do not darken,
            // and n is at least 1.
            for (int k = std::max(0, x - ARadius); k <= std::min(AWidth - 1, x + ARadius); ++k, ++n)
                sum += AIn[size_t(y) * AWidth + k];
            tmp[size_t(y) * AWidth + x] = sum / n;
        }
    // Reads the row means in tmp, never AIn, so the horizontal pass must be complete before this
    // one starts.
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            float sum = 0;
            int n = 0;
            for (int k = std::max(0, y - ARadius); k <= std::min(AHeight - 1, y + ARadius); ++k, ++n)
                sum += tmp[size_t(k) * AWidth + x];
            out[size_t(y) * AWidth + x] = sum / n;
        }
    return out;
}

// Lifts one 8-bit channel out of the RGB32 pixels: shift 16 is red, 8 green and 0 blue. The result
// is packed as y * width + x without the row padding a QImage may have, which is the indexing
// BoxBlur and UnsharpMask rely on.
std::vector<float> Channel(const QImage& AImage, int AShift)
{
    std::vector<float> c(size_t(AImage.width()) * AImage.height());
    for (int y = 0; y < AImage.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(AImage.constScanLine(y));
        for (int x = 0; x < AImage.width(); ++x) c[size_t(y) * AImage.width() + x] = float((line[x] >> AShift) & 0xFF);
    }
    return c;
}

// Unsharp mask: each channel moves away from its blur by AAmount where they differ by
// more than AThreshold.
void UnsharpMask(TIEBitmap& ABitmap, double ARadius, double AAmount, double AThreshold)
{
    // Whole pixels, rounded up and at least 1: a radius of 0.3 becomes 1 and 1.2 becomes 2.
    const int radius = std::max(1, int(std::ceil(ARadius)));
    OnColour(ABitmap, [&](QImage& AImage) {
        const int w = AImage.width(), h = AImage.height();
        for (int shift : {16, 8, 0}) {
            // Both arrays are taken before any pixel of this channel is written, so no difference
            // is measured against an already sharpened value.
            const std::vector<float> c = Channel(AImage, shift);
            const std::vector<float> blur = BoxBlur(c, w, h, radius);
            for (int y = 0; y < h; ++y) {
                auto* line = reinterpret_cast<QRgb*>(AImage.scanLine(y));
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const float diff = c[i] - blur[i];
                    // Small differences are left as they are, which keeps flat areas and fine
                    // noise from being amplified.
                    if (std::abs(diff) <= AThreshold) continue;
                    // With a value of 120, a blur of 100 and an amount of 0.5, the difference is
                    // 20 and the result 130.
                    const int v = Clamp255(c[i] + AAmount * diff);
                    // Only this channel's byte is replaced; the other two and the top byte stay,
                    // so the three rounds do not disturb each other.
                    line[x] = (line[x] & ~(0xFFu << shift)) | (QRgb(v) << shift);
                }
            }
        }
    });
}

// Sharpen over the four direct neighbours; AIntensity 10 adds the full Laplacian.
void Sharpen4(TIEBitmap& ABitmap, int AIntensity)
{
    const double k = AIntensity / 10.0;
    OnColour(ABitmap, [&](QImage& AImage) {
        // The neighbours must come from untouched pixels. Reading AImage instead would mix in the
        // row above and the pixel to the left, which are already sharpened.
        const QImage src = AImage.copy();
        const int w = src.width(), h = src.height();
        auto at = [&](int AX, int AY, int AShift) {
            // Outside the picture the border pixel is repeated, so a missing neighbour adds no
            // difference and edges get no artificial outline.
            AX = std::clamp(AX, 0, w - 1);
            AY = std::clamp(AY, 0, h - 1);
            return int((reinterpret_cast<const QRgb*>(src.constScanLine(AY))[AX] >> AShift) & 0xFF);
        };
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(AImage.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // The unused top byte of an RGB32 pixel has to be 0xFF, so the pixel is built up
                // from there.
                QRgb pixel = 0xFF000000u;
                for (int shift : {16, 8, 0}) {
                    const int c = at(x, y, shift);
                    // Positive where the pixel is brighter than its neighbours. A value of 100
                    // among four of 90 gives 40, so intensity 5 raises it to 120 and intensity 10
                    // to 140.
                    const int lap = 4 * c - at(x - 1, y, shift) - at(x + 1, y, shift) - at(x, y - 1, shift)
                                    - at(x, y + 1, shift);
                    pixel |= QRgb(Clamp255(c + k * lap)) << shift;
                }
                line[x] = pixel;
            }
        }
    });
}

// Grey-world white balance: every channel scaled so that the three means meet.
void AutoWhite(TIEBitmap& ABitmap)
{
    OnColour(ABitmap, [&](QImage& AImage) {
        double sum[3] = {0, 0, 0};
        const int shifts[3] = {16, 8, 0};
        for (int y = 0; y < AImage.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(AImage.constScanLine(y));
            for (int x = 0; x < AImage.width(); ++x)
                for (int c = 0; c < 3; ++c) sum[c] += (line[x] >> shifts[c]) & 0xFF;
        }
        // Sums serve as well as means, since every channel has the same number of pixels. Means of
        // 100, 120 and 140 give a grey of 120 and factors of 1.2, 1 and about 0.86.
        const double grey = (sum[0] + sum[1] + sum[2]) / 3;
        double factor[3];
        // A channel that is zero throughout keeps factor 1, which avoids the division by zero; an
        // empty picture ends up here as well.
        for (int c = 0; c < 3; ++c) factor[c] = sum[c] > 0 ? grey / sum[c] : 1;
        for (int y = 0; y < AImage.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(AImage.scanLine(y));
            for (int x = 0; x < AImage.width(); ++x) {
                QRgb pixel = 0xFF000000u;
                for (int c = 0; c < 3; ++c)
                    pixel |= QRgb(Clamp255(((line[x] >> shifts[c]) & 0xFF) * factor[c])) << shifts[c];
                line[x] = pixel;
            }
        }
    });
}

// Automatic enhancement: the luminance range between the lowest and highest ALowClip /
// AHighClip per mille stretched over 0..255 (at most by AMaxGain), then a mild
// saturation boost of ASaturation percent.
void AutoEnhance(TIEBitmap& ABitmap, int ALowClip, int AHighClip, int ASaturation, int AMaxGain)
{
    OnColour(ABitmap, [&](QImage& AImage) {
        const qint64 total = qint64(AImage.width()) * AImage.height();
        // Without pixels there is no level to find.
        if (total == 0) return;
        qint64 histogram[256] = {};
        for (int y = 0; y < AImage.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(AImage.constScanLine(y));
            // Binned by Qt's weighted grey value, so lo and hi describe brightness and one stretch
            // serves all three channels without shifting the colour balance by itself.
            for (int x = 0; x < AImage.width(); ++x) ++histogram[qGray(line[x])];
        }
        // Walks the histogram from one end and returns the first level at which more than ACount
        // pixels have been seen. With 1000 pixels and a clip of 60 per mille, lo is the level that
        // holds the 61st darkest pixel.
        auto level = [&](qint64 ACount, bool AFromTop) {
            qint64 seen = 0;
            for (int i = 0; i < 256; ++i) {
                const int v = AFromTop ? 255 - i : i;
                seen += histogram[v];
                if (seen > ACount) return v;
            }
            // Reached only when ACount covers the whole picture. The far end is returned, which
            // makes hi <= lo and leaves the picture unchanged.
            return AFromTop ? 0 : 255;
        };
        const int lo = level(total * ALowClip / 1000, false);
        const int hi = level(total * AHighClip / 1000, true);
        // A picture of a single brightness has no range to stretch, and the gain below would
        // divide by zero.
        if (hi <= lo) return;
        // A range of 50 to 200 gives a gain of 1.7. A range of 100 to 150 would give 5.1 and is
        // held at AMaxGain, so a flat picture is not blown up into noise.
        const double gain = std::min(255.0 / (hi - lo), double(AMaxGain));
        const double saturation = 1 + ASaturation / 100.0;
        for (int y = 0; y < AImage.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(AImage.scanLine(y));
            for (int x = 0; x < AImage.width(); ++x) {
                double c[3] = {double(qRed(line[x])), double(qGreen(line[x])), double(qBlue(line[x]))};
                const double grey = (c[0] + c[1] + c[2]) / 3;
                // Saturation spreads the channels about their plain mean first, then the stretch
                // applies. With a boost of 25 percent, a channel of 120 over a mean of 100 becomes
                // 125; with lo 50 and gain 1.7 that ends at 127.5 before rounding.
                for (double& v : c) v = ((grey + (v - grey) * saturation) - lo) * gain;
                line[x] = qRgb(Clamp255(c[0]), Clamp255(c[1]), Clamp255(c[2]));
            }
        }
    });
}

// Maps an unset quality, 0 or negative, to the default; there is no upper limit here.
int QualityOf(int AQuality)
{
    return AQuality < 1 ? kDefaultQuality : AQuality;
}

// The path that is really written. The skip test, the deletion and the existence check must use it
// too and not SavePath, because a TIFF export changes the extension.
QString OutputPath(const TieBatchSaveInfo& AInfo)
{
    return AInfo.ExportToTIFF ? VMChangeFileExt(AInfo.SavePath, u".tif"_s) : AInfo.SavePath;
}

// Judges by the folder being there afterwards, so one that existed already counts as success.
bool MakeFolderOf(const QString& APath)
{
    const QString folder = QFileInfo(APath).absolutePath();
    VMForceDirectories(folder);
    return QFileInfo(folder).isDir();
}

// An empty file does not count as finished output, so a target that does not overwrite is still
// written again over a zero-byte leftover.
bool FileHasData(const QString& APath)
{
    const QFileInfo info(APath);
    return info.isFile() && info.size() > 0;
}

// Picks the message by the decoding route of the file kind, so the record tells which tool or
// decoder to look at.
QString LoadFailureMessage(TVMExtType AExtType)
{
    switch (AExtType) {
    case TVMExtType::extTypeJpeg:
    case TVMExtType::extTypeTiff:
    case TVMExtType::extTypeBmp:
    case TVMExtType::extTypePng:
        return u"画像抽出に失敗(Internal)"_s;
    case TVMExtType::extTypeHeic:
        return u"画像抽出に失敗(imagemagick)"_s;
    case TVMExtType::extTypeMovie:
        return u"画像抽出に失敗(ffmpeg)"_s;
    case TVMExtType::extTypeRaw:
        return u"現像に失敗(raw)"_s;
    default:
        return u"画像抽出に失敗"_s;
    }
}

// The load's aim box (the first record's) turned to the upright orientation of a photo,
// as the save pass turns every record's box: a portrait photo is not first shrunk into a
// landscape box. A HEIC's size is its cached JPEG's (upright, converted once for the load
// too), a RAW file's LibRaw's. Unchanged when the size cannot be told before decoding.
void TurnAimToPhoto(TVMMedia& AMedia, const QString& APath, TVMExtType AExtType, int& AWidth, int& AHeight)
{
    // Orientation 1 means upright and holds for HEIC, whose size needs no turn. Each early return
    // below leaves the box as the caller passed it.
    int width = 0, height = 0, orientation = 1;
    if (AExtType == TVMExtType::extTypeHeic) {
        TieImageData data(APath);
        if (!AMedia.LoadExifFromHeic(&data)) return;
        width = data.ImageWidth;
        height = data.ImageHeight;
    } else if (AExtType == TVMExtType::extTypeRaw) {
        TIOParams params;
        if (!AMedia.LoadRawMeta(APath, params)) return;
        width = params.OriginalWidth;
        height = params.OriginalHeight;
        orientation = params.EXIF_Orientation;
    } else if (AExtType == TVMExtType::extTypeJpeg || AExtType == TVMExtType::extTypeTiff
               || AExtType == TVMExtType::extTypeBmp || AExtType == TVMExtType::extTypePng) {
        // Reads only the parameters for the size and orientation; the picture itself is decoded
        // later by LoadImage.
        TImageEnIO probe;
        if (!probe.ParamsFromFile(APath)) return;
        width = probe.Params.OriginalWidth;
        height = probe.Params.OriginalHeight;
        orientation = probe.Params.EXIF_Orientation;
    } else {
        return;
    }
    // The stored size is that of the unturned sensor image. For an orientation with a quarter
    // turn, 4000 x 3000 is seen as 3000 x 4000.
    if (VMIsSwappedOrientation(orientation)) std::swap(width, height);
    if (width < 1 || height < 1) return;
    // For an upright photo of 3000 x 4000, a box of 800 x 600 becomes 600 x 800. Without this the
    // load would shrink the photo to a height of 600, too small for the targets that follow.
    if (!VMIsSameAspect(width, height, AWidth, AHeight, true)) std::swap(AWidth, AHeight);
}

// A movie's still for the load, its aim box turned to the still as a photo's is: ffprobe's
// record gives the display size, upright by the stream's turn as ffmpeg turns the frame, and
// the same record sizes the frame. A failed probe leaves the box and a frame of its own size,
// fitted into the box.
std::unique_ptr<TIEBitmap> LoadMovieStill(TVMMedia& AMedia, const QString& APath, int AAimWidth, int AAimHeight,
                                          TResampleFilter AFilter, bool AHighQ)
{
    TieMovieData movie;
    AMedia.LoadMovieMetaWithFFProbe(APath, &movie);
    const int width = movie.Video.ScaledWidth, height = movie.Video.ScaledHeight;
    // The sizes stay 0 when the probe finds nothing, so they are tested before the comparison.
    if (movie.HasVideo && width > 0 && height > 0 && !VMIsSameAspect(width, height, AAimWidth, AAimHeight, true))
        std::swap(AAimWidth, AAimHeight);
    std::unique_ptr<TIEBitmap> still =
        AMedia.GenerateImageFromMovie(APath, AAimWidth, AAimHeight, AMedia.MovieThumbOffSet, &movie, AHighQ);
    if (!still || still->IsEmpty()) return nullptr;
    // With a valid aim the still has to fit the box, and a failed resize counts as a failed load.
    // Without one the still keeps its size.
    if (TVMMedia::IsValidAim(AAimWidth, AAimHeight)
        && !VMResampleImageToFit(still.get(), AAimWidth, AAimHeight, AFilter, TResampleFilter::rfFastLinear))
        return nullptr;
    return still;
}

// Separates the kinds that are decoded into a picture from those that are exported as an icon. A
// new kind in TVMExtType takes the icon route until it is listed here.
bool IsPictureKind(TVMExtType AExtType)
{
    switch (AExtType) {
    case TVMExtType::extTypeJpeg:
    case TVMExtType::extTypeTiff:
    case TVMExtType::extTypeBmp:
    case TVMExtType::extTypePng:
    case TVMExtType::extTypeHeic:
    case TVMExtType::extTypeRaw:
    case TVMExtType::extTypeMovie:
        return true;
    default:
        return false;
    }
}

}  // namespace

// --- the job list -------------------------------------------------------------------------

int VMAddBatchSaveInfo(TieBatchSaveInfos& AInfos, const TieBatchSaveInfo& AInfo)
{
    // The returned index holds only until the list is sorted, which the batch itself does.
    AInfos.append(AInfo);
    return int(AInfos.size()) - 1;
}

bool VMSortBatchSaveInfos(TieBatchSaveInfos& AInfos)
{
    // Widest first, because the plain targets are shrunk one from another and a later one must not
    // need more pixels than are left. Records of equal width keep their order.
    std::stable_sort(AInfos.begin(), AInfos.end(),
                     [](const TieBatchSaveInfo& A, const TieBatchSaveInfo& B) { return A.AimWidth > B.AimWidth; });
    return true;
}

int VMFindBatchSaveInfo(const TieBatchSaveInfos& AInfos, const QString& AName)
{
    // The first match wins when names repeat, and case is ignored. No match gives -1, which
    // callers must test before indexing.
    for (qsizetype i = 0; i < AInfos.size(); ++i)
        if (AInfos[i].Name.compare(AName, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

// --- effects ------------------------------------------------------------------------------

void TVMMedia::ApplyEffect(const TieBatchSaveInfo& AInfo, TIEBitmap* AIEBitmap)
{
    if (!AIEBitmap || AIEBitmap->IsEmpty()) return;
    if (!AInfo.Effect_AutoSharpen && !AInfo.Effect_AutoUnSharpen && !AInfo.Effect_AutoWhite
        && !AInfo.Effect_AutoImageEnhance1)
        return;
    // Each filter runs in its own try block, so one that throws is logged and the next ones still
    // get their turn on the bitmap as it then stands.
    auto step = [&](const char* AName, auto AFilter) {
        try {
            AFilter();
        } catch (const std::exception& e) {
            VMLog(u"TVMMedia.ApplyEffect"_s, QString::fromLatin1(AName) + u':' + QString::fromLocal8Bit(e.what()),
                  TVMLogType::ltExclamation);
        }
    };
    // The filters build on each other's result: sharpening, then white balance, then the stretch.
    // Another order would give other pixels, as rounding and clamping happen after each.
    if (AInfo.Effect_AutoUnSharpen)
        step("UnsharpMask", [&] {
            UnsharpMask(*AIEBitmap, AInfo.Effect_UnSharpen_Radius, AInfo.Effect_UnSharpen_Amount,
                        AInfo.Effect_UnSharpen_Threshold);
        });
    if (AInfo.Effect_AutoSharpen && AInfo.Effect_Sharpen != 0)
        step("Sharpen", [&] { Sharpen4(*AIEBitmap, AInfo.Effect_Sharpen); });
    if (AInfo.Effect_AutoWhite) step("AutoWhite", [&] { AutoWhite(*AIEBitmap); });
    // Clips 6 percent of the pixels at the dark end and 2 percent at the bright end, boosts
    // saturation by 25 percent and at most doubles the contrast.
    if (AInfo.Effect_AutoImageEnhance1) step("AutoImageEnhance1", [&] { AutoEnhance(*AIEBitmap, 60, 20, 25, 2); });
}

std::unique_ptr<TIEBitmap> TVMMedia::ApplyEffectAndCopyIEBitmap(const TieBatchSaveInfo& AInfo,
                                                                const TIEBitmap* AIEBitmap)
{
    if (!AIEBitmap) return nullptr;
    // Effects go into a copy because the batch derives its smaller targets from the same picture,
    // and effects applied in place would pile up from one size to the next.
    std::unique_ptr<TIEBitmap> copy = VMCopyBitmap(AIEBitmap, 0);
    if (!copy) return nullptr;
    try {
        ApplyEffect(AInfo, copy.get());
    } catch (const std::exception&) {
        return nullptr;
    }
    return copy;
}

// --- metadata of edited targets -----------------------------------------------------------

void TVMMedia::SetExif(const TVMFileEx* AFileEx, TVMExtType AExtType, bool AIsJpegFake, TIOParams& AParams)
{
    if (!AFileEx) return;
    if (AExtType != TVMExtType::extTypeJpeg && AExtType != TVMExtType::extTypeTiff
        && AExtType != TVMExtType::extTypePng && AExtType != TVMExtType::extTypeBmp)
        return;
    TImageEnIO io;
    QString error;
    // A file that cannot be read or has no EXIF leaves AParams untouched, so the caller can export
    // without metadata.
    if (!ReadInto(io, AFileEx->Path(), AIsJpegFake, true, error) || !io.Params.EXIF_HasEXIFData) return;
    QByteArray block = io.Params.EXIF_Data;
    // The exported pixels are already upright. Keeping the old orientation in the block would make
    // viewers turn the picture a second time.
    VMResetExifOrientation(block);
    AParams.EXIF_HasEXIFData = true;
    AParams.EXIF_Orientation = 1;
    AParams.EXIF_Tags = io.Params.EXIF_Tags;
    AParams.EXIF_Data = block;
    // The length is given because the header ends in two zero bytes, which a plain C string would
    // lose.
    static const QByteArray kExifHeader("Exif\0\0", 6);
    // Drops an older EXIF segment so that the file does not carry two. Marker 0xE1 is shared with
    // XMP, hence the test of the header as well; other segments stay.
    AParams.JPEG_MarkerList.removeIf([](const TIOJpegMarker& AMarker) {
        return AMarker.Marker == 0xE1 && AMarker.Data.startsWith(kExifHeader);
    });
    AParams.JPEG_MarkerList.prepend(TIOJpegMarker{0xE1, kExifHeader + block});
}

// --- edited targets -----------------------------------------------------------------------

bool TVMMedia::EditedPhotoExport(const TIOParams& AParams, const TieBatchSaveInfo& AInfo, const TIEBitmap* AIEBitmap)
{
    if (!AInfo.Edited || !AIEBitmap) return false;
    // Taken before the copy is resized, as Edit_ResizeToOriginal needs the size of the incoming
    // picture at the end.
    const int sourceWidth = AIEBitmap->Width();
    const int sourceHeight = AIEBitmap->Height();
    std::unique_ptr<TIEBitmap> copy = VMCopyBitmap(AIEBitmap, 0);
    if (!copy) return false;

    // A picture smaller than the edit box, measured by width plus height, takes the fast filter:
    // 400 x 300 against 800 x 600 is 700 against 1400.
    const TResampleFilter shrink = copy->Width() + copy->Height() < AInfo.Edit_Width + AInfo.Edit_Height
                                       ? TResampleFilter::rfFastLinear
                                       : AInfo.ResampleFilter;
    const bool boxWide = AInfo.Edit_Width > AInfo.Edit_Height;
    const bool boxHigh = AInfo.Edit_Height > AInfo.Edit_Width;
    const bool copyWide = copy->Width() > copy->Height();
    const bool copyHigh = copy->Height() > copy->Width();
    // True when copy and box lean the same way. Otherwise the box is turned for the fit, so a 3000
    // x 4000 photo and a 600 x 400 box are fitted as 400 x 600. With a square on either side, the
    // turn makes no difference to the fit.
    const bool asBox = (boxWide && copyWide) || (boxHigh && copyHigh);
    VMResampleImageToFit(copy.get(), asBox ? AInfo.Edit_Width : AInfo.Edit_Height,
                         asBox ? AInfo.Edit_Height : AInfo.Edit_Width, shrink, TResampleFilter::rfFastLinear);

    const int r = AInfo.Edit_Rotate % 360;
    // A half turn is always made, and so is any turn of a square. A quarter turn is made only
    // while the fitted copy does not yet match the box's shape, so a picture that already lies as
    // wanted is not turned away from it.
    if (r != 0
        && (AInfo.Edit_Rotate == 180 || copy->Width() == copy->Height()
            || !VMIsSameAspect(copy->Width(), copy->Height(), AInfo.Edit_Width, AInfo.Edit_Height, true)))
        VMRotateImage(copy.get(), r);

    // Brightness and toning come before the effects, which therefore measure their levels and
    // means on the toned picture.
    if (AInfo.Edit_Brightness != 0) VMBrightness(copy.get(), AInfo.Edit_Brightness);
    if (AInfo.Edit_GrayScale) VMGrayScale(copy.get());
    if (AInfo.Edit_Sepia) VMSepia(copy.get());
    ApplyEffect(AInfo, copy.get());

    if (!MakeFolderOf(AInfo.SavePath)) return false;
    TImageEnIO io(copy.get());
    // The whole parameter set is replaced here, so orientation and quality have to be set after
    // it.
    io.Params = AParams;
    io.Params.EXIF_Orientation = AParams.EXIF_HasEXIFData ? 1 : 0;
    io.Params.JPEG_Quality = QualityOf(AInfo.Quality);

    // Enlarges or reduces the edited copy to the incoming size only after all edits, so these ran
    // on the box-sized picture.
    if (AInfo.Edit_ResizeToOriginal) {
        const bool smaller = copy->Width() < sourceWidth || copy->Height() < sourceHeight;
        VMResampleImage(copy.get(), sourceWidth, sourceHeight, true, true,
                        smaller ? TResampleFilter::rfFastLinear : AInfo.ResampleFilter, TResampleFilter::rfFastLinear);
    }
    // Comes last, since the resize above could otherwise bring the picture back over the limit.
    if (AInfo.ResampleImageForQSS) VMLimitImageSize(copy.get(), AInfo.ResampleFilter, TResampleFilter::rfFastLinear);
    const QString path = OutputPath(AInfo);
    SaveToFileAuto(&io, path, io.Params.JPEG_Quality);
    io.Detach();
    return QFileInfo::exists(path);
}

// --- the batch ------------------------------------------------------------------------------

bool TVMMedia::BatchSaveToFile(const TVMFileEx* AFileEx, TVMExtType AExtType, TieBatchSaveInfos& AInfos,
                               bool AInitialLoadIsFull)
{
    if (AInfos.isEmpty()) return false;
    bool result = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            // A pass starts over from loading the source. The records are shared between passes,
            // so marks set by an earlier pass are still in them.
            result = _BatchSaveToFile(AFileEx, AExtType, AInfos, AInitialLoadIsFull);
        } catch (const std::exception& e) {
            VMLog(u"TVMMedia.BatchSaveToFile"_s, QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
            result = false;
            continue;
        }
        if (result) break;
        if (attempt < kAttempts) {
            // A set BatchRetrySleeper takes over the waiting; without it the calling thread is
            // blocked for the pause.
            if (BatchRetrySleeper)
                BatchRetrySleeper(kRetryPauseMs);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
        }
    }
    return result;
}

bool TVMMedia::_BatchSaveToFile(const TVMFileEx* AFileEx, TVMExtType AExtType, TieBatchSaveInfos& AInfos,
                                bool AInitialLoadIsFull)
{
    if (AInfos.isEmpty() || !AFileEx) return false;
    // Reorders the caller's own list, so indices taken before this call no longer hold.
    VMSortBatchSaveInfos(AInfos);
    // The source is decoded once for all targets, so a single record asking for a full RAW load
    // decides for the whole list.
    const bool fullRaw = std::any_of(AInfos.cbegin(), AInfos.cend(), [](const auto& AI) { return AI.FullLoadRaw; });
    const QString source = AFileEx->Path();

    if (!IsPictureKind(AExtType)) {
        QImage picture(kIconSize, kIconSize, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        {
            // The icon pointer leads into the shared icon list, so the lock is held until painting
            // is done and not just for the lookup.
            QMutexLocker lock(&FIconLock);
            const QIcon* icon = nullptr;
            if (AExtType == TVMExtType::extTypeAudio) {
                icon = FIconList->GetNormalIcon(u"#MUSIC"_s, true);
            } else {
                const TVMIcon* entry = FIconList->Add(u"."_s + QFileInfo(source).suffix(), source);
                if (!entry) return false;
                icon = &entry->NormalIcon;
            }
            if (!icon || icon->isNull()) return false;
            QPainter painter(&picture);
            icon->paint(&painter, QRect(0, 0, kIconSize, kIconSize));
        }
        TIEBitmap bitmap;
        bitmap.Assign(picture);
        if (bitmap.IsEmpty()) return false;
        for (const TieBatchSaveInfo& info : AInfos) {
            // Icons are saved as PNG whatever the record asks for, which keeps their transparent
            // ground: goods.jpg becomes goods.png.
            const QString path = VMChangeFileExt(info.SavePath, u".png"_s);
            MakeFolderOf(path);
            VMSaveImage(&bitmap, path, 0, false, TieJPEGColorSpace::jcssRGB);
        }
        return true;
    }

    // After the sort this is the widest record, so a picture loaded for its box serves the
    // narrower ones too.
    const TieBatchSaveInfo& first = AInfos.first();
    int aimWidth = first.AimWidth, aimHeight = first.AimHeight;
    std::unique_ptr<TIEBitmap> picture;
    if (AInitialLoadIsFull) {
        // Aims of -1 ask for no size limit, and the box is then not turned either.
        picture = LoadImage(source, AExtType, false, -1, -1, fullRaw, first.ResampleFilter, fullRaw);
    } else if (AExtType == TVMExtType::extTypeMovie) {
        picture = LoadMovieStill(*this, source, aimWidth, aimHeight, first.ResampleFilter, fullRaw);
    } else {
        TurnAimToPhoto(*this, source, AExtType, aimWidth, aimHeight);
        picture = LoadImage(source, AExtType, false, aimWidth, aimHeight, fullRaw, first.ResampleFilter, fullRaw);
    }
    if (!picture || picture->IsEmpty()) {
        // No target was reached yet, so the first record carries the message for the whole list.
        AInfos.first().ErrorMessage = LoadFailureMessage(AExtType);
        return false;
    }

    // Copies, from the last record up.
    for (qsizetype i = AInfos.size() - 1; i >= 0; --i) {
        TieBatchSaveInfo& info = AInfos[i];
        if (!info.Copy) continue;
        std::unique_ptr<TIEBitmap> original;
        std::unique_ptr<TImageEnIO> io;
        // Copies come from the record's own OriginalPath and not from the loaded picture, which
        // may already be reduced to the aim box.
        if (!VMLoadImageWithIO(info.OriginalPath, original, io, 0, 0, false)) {
            info.ErrorMessage = u"画像オブジェクトの取得に失敗"_s;
            return false;
        }
        bool saved = false;
        try {
            MakeFolderOf(info.SavePath);
            // Saved with the quality read from the original, not the record's.
            saved = SaveToFileAuto(io.get(), info.SavePath, io->Params.JPEG_Quality) && QFileInfo::exists(info.SavePath);
        } catch (const std::exception&) {
            saved = false;
        }
        if (!saved) {
            info.ErrorMessage = u"画像コピーに失敗"_s;
            return false;
        }
    }

    // Edited targets, from the last record up, with the source's metadata turned upright.
    bool paramsReady = false;
    TIOParams editParams;
    // Has to run before the plain targets, which shrink the picture in place. EditedPhotoExport
    // works on its own copy and leaves it whole.
    for (qsizetype i = AInfos.size() - 1; i >= 0; --i) {
        TieBatchSaveInfo& info = AInfos[i];
        if (!info.Edited || info.Copy) continue;
        // The metadata is read at the first edited target and shared by the rest; a list without
        // one never opens the file for it.
        if (!paramsReady) {
            SetExif(AFileEx, AExtType, false, editParams);
            paramsReady = true;
        }
        if (!EditedPhotoExport(editParams, info, picture.get())) {
            info.ErrorMessage = u"画像編集に失敗"_s;
            return false;
        }
    }

    // Plain targets, largest first, each shrunk from the one before.
    for (TieBatchSaveInfo& info : AInfos) {
        if (info.Copy || info.Edited) continue;
        const QString path = OutputPath(info);
        if (picture->IsEmpty()) {
            info.ErrorMessage = u"画像データの内部破損"_s;
            return false;
        }
        // An aim of 0 or less is no aim, as for the loader: the picture keeps its size.
        if (picture->Width() != info.AimWidth && info.AimWidth > 0 && info.AimHeight > 0) {
            // When picture and box differ in orientation, the box is turned: an upright picture
            // with an aim of 800 x 600 is fitted into 600 x 800.
            const bool same = VMIsSameAspect(picture->Width(), picture->Height(), info.AimWidth, info.AimHeight, true);
            VMResampleImageToFit(picture.get(), same ? info.AimWidth : info.AimHeight,
                                 same ? info.AimHeight : info.AimWidth, info.ResampleFilter,
                                 TResampleFilter::rfFastLinear);
        }
        // Tested only after the resize, so a skipped target still leaves the picture at its size
        // for the next one. An existing file counts as success.
        if (!info.OverWrite && FileHasData(path)) {
            info.Success = true;
            continue;
        }
        // The old file goes first, so that the existence checks below speak of this save and not
        // of an earlier export.
        VMDeleteFile(path);
        MakeFolderOf(path);
        try {
            TImageEnIO io(picture.get());
            io.Params.JPEG_Quality = QualityOf(info.Quality);
            std::unique_ptr<TIEBitmap> canvas;
            std::unique_ptr<TIEBitmap> effected;
            if (info.FixedCanvas) {
                canvas = VMCreateBitmap(info.CanvasWidth, info.CanvasHeight);
                if (!canvas) throw std::bad_alloc();
                canvas->Fill(info.CanvasColor);
                std::unique_ptr<TIEBitmap> copy = ApplyEffectAndCopyIEBitmap(info, picture.get());
                // If the effects could not be applied, the target is still made from a plain copy.
                // It must be a copy, as the turn and fit below would otherwise spoil the picture
                // for later targets.
                if (!copy) copy = VMCopyBitmap(picture.get(), 0);
                if (!copy) throw std::bad_alloc();
                if (info.Rotate != 0) VMRotateImage(copy.get(), info.Rotate);
                // The turned copy goes into the aim box as it stands.
                if (copy->Width() != info.AimWidth || copy->Height() != info.AimHeight)
                    VMResampleImageToFit(copy.get(), info.AimWidth, info.AimHeight, info.ResampleFilter,
                                         TResampleFilter::rfFastLinear);
                // Centres the copy: a width of 400 on a canvas of 500 leaves 50 on each side. A
                // copy wider than the canvas gives a negative offset, so 400 on 300 starts at -50.
                const int left = (info.CanvasWidth - copy->Width()) / 2;
                const int top = (info.CanvasHeight - copy->Height()) / 2;
                TIEBitmap opaque = *copy;
                // The alpha plane is dropped before drawing, so the canvas colour appears around
                // the picture and not through it.
                opaque.RemoveAlphaChannel();
                opaque.DrawTo(*canvas, QRect(left, top, copy->Width(), copy->Height()), info.ResampleFilter, 255);
                io.AttachedIEBitmap(canvas.get());
            } else {
                effected = ApplyEffectAndCopyIEBitmap(info, picture.get());
                // Without an effect copy, io keeps the picture it was built on.
                if (effected) io.AttachedIEBitmap(effected.get());
            }
            // Works on the bitmap attached by now, so a canvas is limited as a whole, margins
            // included.
            if (info.ResampleImageForQSS)
                VMLimitImageSize(io.AttachedIEBitmap(), info.ResampleFilter, TResampleFilter::rfFastLinear);
            if (info.AdjustFileSize) {
                SaveToFileAndAdjust(&io, path);
            } else {
                SaveToFileAuto(&io, path, io.Params.JPEG_Quality);
                // If the automatic save left no file, the same bitmap is written once more as JPEG
                // under the same path.
                if (!QFileInfo::exists(path)) SaveToFileJpeg(&io, path, io.Params.JPEG_Quality);
            }
            // Locals die in reverse order, so canvas and effected go before io. It has to let go
            // of the bitmap while that still exists.
            io.Detach();
        } catch (const std::exception&) {
            // One failing target ends the pass. Those before it keep their Success mark and their
            // files.
            info.ErrorMessage = u"画像出力中にエラー"_s;
            return false;
        }
        if (!QFileInfo::exists(path)) {
            info.ErrorMessage = u"画像出力に失敗"_s;
            return false;
        }
        info.Success = true;
        // Gives the export the source file's dates, and must follow the save, which would set new
        // ones.
        VMCopyFileDate(source, path);
    }
    return true;
}
