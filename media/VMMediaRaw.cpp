// Camera RAW files through LibRaw: their metadata and their pictures.

#include "VMMedia.h"

#include "VERarFile.h"
#include "VMLogger.h"

#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutexLocker>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace {

// dcraw's flip code (0..7) as an EXIF orientation.
int FlipToOrientation(int AFlip)
{
    // The codes 4 to 7 map to the orientations 5 to 8, which swap width and height;
    // GenerateImageFromRaw tests the same property with flip & 4. A code outside the table counts
    // as upright.
    constexpr int orientations[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return AFlip >= 0 && AFlip < 8 ? orientations[AFlip] : 1;
}

// Carries LibRaw's own error text as a standard exception, so the handlers below catch it together
// with Exiv2's errors.
class TRawError : public std::runtime_error
{
public:
    explicit TRawError(int ACode) : std::runtime_error(LibRaw::strerror(ACode)) {}
};

void Check(int ACode)
{
    if (ACode != LIBRAW_SUCCESS) throw TRawError(ACode);
}

// LibRaw opens the file itself: only a regular file is handed to it (a FIFO would block it).
int OpenRaw(LibRaw& ARaw, const QString& APath)
{
    // A path that is no regular file throws here, while LibRaw's own open errors come back as a
    // code. Callers therefore wrap the call in Check and keep it inside their try block.
    QString error;
    if (!VMIsRegularFile(APath, -1, &error)) throw std::runtime_error(error.toStdString());
    return ARaw.open_file(QFile::encodeName(APath).constData());
}

// The picture was allocated by LibRaw and has to be released by LibRaw, not with delete.
struct TProcessedImageDeleter
{
    void operator()(libraw_processed_image_t* A) const { LibRaw::dcraw_clear_mem(A); }
};

std::string ExifDateText(const std::tm& ATime)
{
    char text[32];
    std::strftime(text, sizeof(text), "%Y:%m:%d %H:%M:%S", &ATime);
    return text;
}

Exiv2::URational ToRational(float AValue)
{
    // Written as a negated test so that NaN ends up here too. The cast gives a signed fraction, so
    // a zero or negative part is turned into 0/1 before it becomes unsigned.
    if (!(AValue > 0)) return {0, 1};
    const Exiv2::Rational r = Exiv2::floatToRationalCast(AValue);
    return r.first > 0 && r.second > 0 ? Exiv2::URational(uint32_t(r.first), uint32_t(r.second))
                                       : Exiv2::URational(0, 1);
}

QByteArray EncodeExif(const Exiv2::ExifData& AData)
{
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, AData);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

// An empty block gives empty data, which LoadExifFromRaw needs after a failed read.
Exiv2::ExifData DecodeExif(const QByteArray& ABlock)
{
    Exiv2::ExifData data;
    if (!ABlock.isEmpty())
        Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(ABlock.constData()),
                                  uint32_t(ABlock.size()));
    return data;
}

QString ExifText(const Exiv2::ExifData& AData, const char* AKey)
{
    // findKey leaves the data alone, while the [] operator would add a missing key. A missing tag
    // reads as an empty text.
    const auto it = AData.findKey(Exiv2::ExifKey(AKey));
    return it == AData.end() ? QString() : QString::fromStdString(it->toString()).trimmed();
}

// The system time zone's standard offset east of UTC in seconds (daylight saving left out).
long StandardOffsetSeconds()
{
    // tzset has to run first, as it sets timezone. That value counts seconds west of UTC, hence
    // the minus: Japan's -32400 becomes 32400.
    tzset();
    return -timezone;
}

// "yyyy:MM:dd hh:mm:ss" moved by ASeconds; empty when the text is no such date.
std::string MovedExifDate(const QString& AText, long ASeconds)
{
    std::tm time{};
    const QByteArray text = AText.toLatin1();
    // All six numbers must be read, otherwise the text counts as no date.
    if (std::sscanf(text.constData(), "%d:%d:%d %d:%d:%d", &time.tm_year, &time.tm_mon, &time.tm_mday, &time.tm_hour,
                    &time.tm_min, &time.tm_sec)
        != 6)
        return {};
    // A tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so no
    // daylight saving change can slip into the sum. It reports failure as -1, which is why the
    // last second of 1969 is refused as well.
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    time_t seconds = timegm(&time);
    if (seconds == time_t(-1)) return {};
    seconds += ASeconds;
    std::tm moved{};
    if (!gmtime_r(&seconds, &moved)) return {};
    return ExifDateText(moved);
}

}  // namespace

// Fills the parameters from LibRaw's header data without unpacking the picture. EXIF_HasEXIFData
// is set last, so it is not set here when an earlier step threw.
bool TVMMedia::LoadRawMeta(const QString& APath, TIOParams& AParams)
{
    QMutexLocker lock(&FLock);
    AParams.ResetInfo();
    AParams.FileName = APath;
    try {
        auto raw = std::make_unique<LibRaw>();
        Check(OpenRaw(*raw, APath));
        const libraw_data_t& d = raw->imgdata;
        AParams.OriginalWidth = d.sizes.width;
        AParams.OriginalHeight = d.sizes.height;
        AParams.Width = d.sizes.width;
        AParams.Height = d.sizes.height;
        AParams.EXIF_Orientation = FlipToOrientation(d.sizes.flip);

        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = std::string(d.idata.make);
        exif["Exif.Image.Model"] = std::string(d.idata.model);
        // Exiv2 derives the tag's type from the C++ type assigned, so the casts are part of the
        // format: uint16_t gives a short, uint32_t a long.
        exif["Exif.Image.Orientation"] = uint16_t(AParams.EXIF_Orientation);
        // LibRaw's time stamp took the camera's clock as local time; the parameters hold
        // it as universal time.
        if (d.other.timestamp > 0) {
            std::tm utc{};
            if (gmtime_r(&d.other.timestamp, &utc)) exif["Exif.Photo.DateTimeOriginal"] = ExifDateText(utc);
        }
        // The tag is a 16-bit number, so a speed of 102400 is stored as 65535. This and the values
        // below are written only when positive; a missing tag means unknown.
        if (d.other.iso_speed > 0) exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(std::min(d.other.iso_speed, 65535.0f));
        if (d.other.shutter > 0) exif["Exif.Photo.ExposureTime"] = ToRational(d.other.shutter);
        if (d.other.aperture > 0) exif["Exif.Photo.FNumber"] = ToRational(d.other.aperture);
        if (d.other.focal_len > 0) exif["Exif.Photo.FocalLength"] = ToRational(d.other.focal_len);
        exif["Exif.Photo.PixelXDimension"] = uint32_t(d.sizes.width);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(d.sizes.height);
        AParams.EXIF_Data = EncodeExif(exif);
        AParams.EXIF_HasEXIFData = true;
        return true;
    } catch (const std::exception& e) {
        VMLog(QStringLiteral("VMMedia:LoadRawMeta"), APath + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()),
              TVMLogType::ltExclamation);
        return false;
    }
}

// Returns true once the path is accepted as a RAW file, even if reading it failed; the image data
// then gets whatever could be found. LoadRawMeta takes FLock again on the same thread, so FLock
// has to remain a recursive mutex.
bool TVMMedia::LoadExifFromRaw(TieImageData* AImageData)
{
    if (!AImageData) return false;
    const QString path = AImageData->Path;
    if (!IsAvailableRawFile(path)) return false;
    QMutexLocker lock(&FLock);
    TIOParams params;
    const bool read = LoadRawMeta(path, params);
    try {
        Exiv2::ExifData exif = DecodeExif(params.EXIF_Data);
        // After a failed read the file is tried once more, and the orientation is set to 1 in the
        // parameters and in the Exif data alike, so that the two agree.
        if (!read) {
            LoadRawMeta(path, params);
            exif = DecodeExif(params.EXIF_Data);
            params.EXIF_Orientation = 1;
            exif["Exif.Image.Orientation"] = uint16_t(1);
            if (params.OriginalWidth != 0 && params.OriginalHeight != 0) {
                AImageData->ImageWidth = params.OriginalWidth;
                AImageData->ImageHeight = params.OriginalHeight;
            }
        }
        // For this maker the model is asked of ExifTool; LibRaw's text stays when that call fails.
        if (ExifText(exif, "Exif.Image.Make").compare(QStringLiteral("Apple"), Qt::CaseInsensitive) == 0) {
            QString model = ExifText(exif, "Exif.Image.Model");
            if (LoadRawMetaWithExifTool(path, model)) exif["Exif.Image.Model"] = model.toStdString();
        }
        // Turns the universal time from LoadRawMeta back into the camera's clock. At UTC+9 a
        // picture taken at 20:30 was stored as 11:30, and adding 32400 seconds gives 20:30 again.
        // A missing or unreadable date is left as it is.
        const std::string moved =
            MovedExifDate(ExifText(exif, "Exif.Photo.DateTimeOriginal"), StandardOffsetSeconds());
        if (!moved.empty()) exif["Exif.Photo.DateTimeOriginal"] = moved;
        // The changes were made on a decoded copy, so they reach the parameters only through
        // encoding it again. If something throws before this, SetExif gets the earlier block.
        params.EXIF_Data = EncodeExif(exif);
    } catch (const std::exception& e) {
        VMLog(QStringLiteral("VMMedia:LoadExifFromRaw"), path + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()),
              TVMLogType::ltExclamation);
    }
    SetExif(AImageData, params);
    return true;
}

// Develops the picture in LibRaw's fixed order: settings, open, unpack, process, copy to memory. A
// failing step throws, is logged and ends in a null result.
std::unique_ptr<TIEBitmap> TVMMedia::GenerateImageFromRaw(const QString& APath, int AAimWidth, int AAimHeight,
                                                          bool AFullLoad, bool AAutoRotate)
{
    if (APath.isEmpty() || !QFileInfo(APath).isFile()) return nullptr;
    QMutexLocker lock(&FLock);
    try {
        auto raw = std::make_unique<LibRaw>();
        libraw_output_params_t& params = raw->imgdata.params;
        params.use_camera_wb = 1;
        params.use_auto_wb = 0;
        params.output_bps = 8;
        // -1 keeps the rotation recorded by the camera, 0 turns rotation off.
        params.user_flip = AAutoRotate ? -1 : 0;
        Check(OpenRaw(*raw, APath));

        // Half size when the picture fitted into the aim needs no more than half of it.
        if (!AFullLoad && IsValidAim(AAimWidth, AAimHeight)) {
            const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
            // LibRaw's sizes are those before rotation, so they are exchanged when the picture
            // will be turned by a quarter. A 6000x4000 picture turned upright counts as 4000x6000;
            // with an aim of 1600x1600 the ratio is min(0.4, 0.27) = 0.27, so half size is enough.
            // An aim of 4000x4000 gives 0.67 and the full size.
            const bool swapped = AAutoRotate && (sizes.flip & 4);
            const double width = swapped ? sizes.height : sizes.width;
            const double height = swapped ? sizes.width : sizes.height;
            if (width > 0 && height > 0 && std::min(AAimWidth / width, AAimHeight / height) <= 0.5)
                params.half_size = 1;
        }
        Check(raw->unpack());
        Check(raw->dcraw_process());
        int code = LIBRAW_SUCCESS;
        std::unique_ptr<libraw_processed_image_t, TProcessedImageDeleter> image(raw->dcraw_make_mem_image(&code));
        Check(code);
        // The two QImage formats below hold 8 bits per channel with three channels or one; other
        // data would be misread.
        if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8
            || (image->colors != 3 && image->colors != 1))
            throw std::runtime_error("unexpected picture format");
        // LibRaw packs its rows without padding, while QImage by default expects rows in multiples
        // of four bytes. At 1001 pixels in colour that is 3003 against 3004, and the picture would
        // be skewed without the explicit length.
        const int bytesPerLine = image->width * image->colors;
        const QImage picture(image->data, image->width, image->height, bytesPerLine,
                             image->colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
        auto bitmap = std::make_unique<TIEBitmap>();
        // A grey picture would be kept as it stands: copied out of LibRaw's buffer first.
        bitmap->Assign(image->colors == 1 ? picture.copy() : picture);
        if (bitmap->IsEmpty()) return nullptr;
        return bitmap;
    } catch (const std::exception& e) {
        VMLog(QStringLiteral("GenerateImageFromRaw"), QStringLiteral("読込処理中にエラー - ") + QString::fromLocal8Bit(e.what()),
              TVMLogType::ltExclamation);
        return nullptr;
    }
}
