// The media object's loading: pictures at a wanted size, the catalog's thumbnail loaders and
// the metadata readers.
#include "VMMedia.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VMAnsi.h"
#include "VMEncrypt.h"
#include "VMLogger.h"

#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// An aim of this value is treated as no size at all, see IsValidAim.
constexpr int kLargestAim = 2147483647;

// A folder does not count, nor does an empty path.
bool FileExists(const QString& APath)
{
    return !APath.isEmpty() && QFileInfo(APath).isFile();
}

// The kinds read through the general image layer; HEIC, RAW and movies have their own decoders and
// metadata readers.
bool IsPhotoKind(TVMExtType AType)
{
    return AType == TVMExtType::extTypeJpeg || AType == TVMExtType::extTypeTiff || AType == TVMExtType::extTypeBmp
           || AType == TVMExtType::extTypePng;
}

// Fits a valid aim box; false (the bitmap left) when the fit fails.
bool FitToAim(TIEBitmap* ABitmap, int AAimWidth, int AAimHeight, TResampleFilter AFilter)
{
    // A picture smaller than the box stays as it is and counts as success: 100x80 for 200x200
    // would become 200x160, and enlarging is switched off in VMResampleImageToFit.
    return VMResampleImageToFit(ABitmap, AAimWidth, AAimHeight, AFilter, TResampleFilter::rfFastLinear);
}

// "YYYY:MM:DD HH:MM:SS" as local time; NaN for an empty or unreadable text.
TDateTime ExifDate(const QString& AText)
{
    const QString text = AText.trimmed();
    if (text.isEmpty()) return std::numeric_limits<double>::quiet_NaN();
    // Anything after the 19 characters of date and time is ignored. A blank date such as
    // 0000:00:00 00:00:00 is not valid and ends as NaN.
    QDateTime dt = QDateTime::fromString(text.left(19), u"yyyy:MM:dd HH:mm:ss"_s);
    if (!dt.isValid()) return std::numeric_limits<double>::quiet_NaN();
    // The text names no time zone, so it is taken as the clock time of this system's zone.
    dt.setTimeSpec(Qt::LocalTime);
    return VMQDateTimeToDateTime(dt);
}

// Reads typed values out of a decoded EXIF block.
class TExifReader
{
public:
    // The block is decoded once here and the getters read from the result. With an empty or
    // unreadable block they return their defaults: empty text or 0.
    explicit TExifReader(const QByteArray& ABlock)
    {
        if (ABlock.isEmpty()) return;
        try {
            Exiv2::ExifParser::decode(FData, reinterpret_cast<const Exiv2::byte*>(ABlock.constData()),
                                      static_cast<uint32_t>(ABlock.size()));
        } catch (const std::exception&) {
            // Drops what was decoded before the failure, so no half-read block is used.
            FData.clear();
        }
    }

    bool IsEmpty() const { return FData.empty(); }

    // Exiv2 throws for a key it doesn't know; that counts as a missing value. The pointer leads
    // into FData and must not outlive the reader.
    const Exiv2::Exifdatum* Find(const char* AKey) const
    {
        try {
            auto it = FData.findKey(Exiv2::ExifKey(AKey));
            return it == FData.end() ? nullptr : &*it;
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    // The stored type decides how the value becomes text: raw bytes, decoded characters or the
    // form Exiv2 prints. A missing or failing value gives an empty text.
    QString Text(const char* AKey) const
    {
        const Exiv2::Exifdatum* d = Find(AKey);
        if (!d) return {};
        try {
            // Undefined-type texts (versions) carry their bytes; byte-typed values (the
            // altitude reference, the GPS version) are numbers and read as such.
            if (d->typeId() == Exiv2::undefined) {
                std::string bytes(d->size(), '\0');
                d->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
                // c_str ends the text at the first zero byte, so padding is dropped. A version
                // stored as the bytes 0231 is returned as that text.
                return QString::fromLatin1(bytes.c_str());
            }
            if (d->typeId() == Exiv2::asciiString) {
                QByteArray bytes(qsizetype(d->size()), '\0');
                d->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
                // The stored size includes the terminating zero and possibly padding after it.
                if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) bytes.truncate(nul);
                return DecodeAscii(bytes).trimmed();
            }
            return QString::fromStdString(d->toString()).trimmed();
        } catch (const std::exception&) {
            return {};
        }
    }

    // Cameras write ASCII-typed texts in UTF-8 or, Japanese ones, in the system code page.
    static QString DecodeAscii(const QByteArray& ABytes)
    {
        // Stateless makes a character cut off at the end count as an error instead of being held
        // for a next call, so hasError below judges the whole text.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(ABytes);
        // Plain ASCII is valid UTF-8 and takes the first way; bytes that are not valid UTF-8 go to
        // the code page decoder.
        return utf8.hasError() ? VMAnsiDecode(ABytes) : text;
    }

    // UTF-16 little-endian byte texts (XPTitle and its kin).
    QString Utf16(const char* AKey) const
    {
        const Exiv2::Exifdatum* d = Find(AKey);
        if (!d) return {};
        try {
            // These tags are byte-typed, so Text would return them as a row of numbers. The raw
            // bytes are copied and read as 16-bit units instead; an odd last byte is left out.
            QByteArray bytes(static_cast<int>(d->size()), '\0');
            d->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
            QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
            const qsizetype nul = s.indexOf(QChar(0));
            return nul >= 0 ? s.left(nul) : s;
        } catch (const std::exception&) {
            return {};
        }
    }

    // AIndex selects one component, such as the minutes (1) of a GPS position. A missing value and
    // a stored 0 look the same to the caller.
    double Float(const char* AKey, long AIndex = 0) const
    {
        const Exiv2::Exifdatum* d = Find(AKey);
        if (!d || AIndex >= static_cast<long>(d->count())) return 0;
        try {
            const float v = d->toFloat(AIndex);
            // Infinity and NaN become 0, so the record's number fields hold finite values.
            return std::isfinite(v) ? v : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }

    // Same rules as Float: 0 for a missing tag, an index past the end or a failed conversion.
    int Int(const char* AKey, long AIndex = 0) const
    {
        const Exiv2::Exifdatum* d = Find(AKey);
        if (!d || AIndex >= static_cast<long>(d->count())) return 0;
        try {
            return static_cast<int>(d->toLong(AIndex));
        } catch (const std::exception&) {
            return 0;
        }
    }

    // The array's length sets how many components are read; those the tag lacks become 0.
    template <size_t N>
    void Floats(const char* AKey, std::array<double, N>& AValues) const
    {
        for (size_t i = 0; i < N; ++i) AValues[i] = Float(AKey, static_cast<long>(i));
    }

private:
    // Filled by the constructor and read-only afterwards, since the getters are const.
    Exiv2::ExifData FData;
};

// "charset=Ascii text" is how exiv2 shows a comment: the code and the text apart.
void SplitUserComment(const TExifReader& AReader, QString& AComment, QString& ACode)
{
    // Without the tag both outputs keep what they held.
    const Exiv2::Exifdatum* d = AReader.Find("Exif.Photo.UserComment");
    if (!d) return;
    try {
        // A value of another type has no charset; its printed form then becomes the comment and
        // the code is left alone.
        const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&d->value());
        if (comment) {
            AComment = QString::fromStdString(comment->comment()).trimmed();
            const Exiv2::CommentValue::CharsetId id = comment->charsetId();
            ACode = QString::fromLatin1(Exiv2::CommentValue::CharsetInfo::code(id)).trimmed();
            return;
        }
        AComment = QString::fromStdString(d->toString());
    } catch (const std::exception&) {
    }
}

}  // namespace

// Both sides must be usable. 800x0 is invalid as a whole, and the loaders then work without a size
// limit or, for thumbnails, with the size from the metadata.
bool TVMMedia::IsValidAim(int AAimWidth, int AAimHeight)
{
    return AAimWidth > 0 && AAimHeight > 0 && AAimWidth != kLargestAim && AAimHeight != kLargestAim;
}

// --- pictures -------------------------------------------------------------------------

std::unique_ptr<TIEBitmap> TVMMedia::LoadImage(const QString& APath, TVMExtType AExtType, bool AIsJpegFake,
                                               int AAimWidth, int AAimHeight, bool AHighQ)
{
    // Fills in the object's own resampling filter; this and the other short forms end in the
    // overload that takes AFullLoadRaw.
    return LoadImage(APath, AExtType, AIsJpegFake, AAimWidth, AAimHeight, ResampleFilter, AHighQ);
}

std::unique_ptr<TIEBitmap> TVMMedia::LoadImage(const QString& APath, TVMExtType AExtType, bool AIsJpegFake,
                                               int AAimWidth, int AAimHeight, TResampleFilter AResampleFilter,
                                               bool AHighQ)
{
    // The existence check belongs to this form; the longer one goes straight to the decoders. RAW
    // files are loaded here without the full-load option.
    if (!FileExists(APath)) return nullptr;
    return LoadImage(APath, AExtType, AIsJpegFake, AAimWidth, AAimHeight, false, AResampleFilter, AHighQ);
}

std::unique_ptr<TIEBitmap> TVMMedia::LoadImage(const QString& APath, TVMExtType AExtType, bool AIsJpegFake,
                                               int AAimWidth, int AAimHeight, bool AFullLoadRaw,
                                               TResampleFilter AResampleFilter, bool AHighQ)
{
    // AIsJpegFake is tested first and so overrides the file type. A type without a branch leaves
    // the bitmap null, and the result is null.
    std::unique_ptr<TIEBitmap> bitmap;
    if (AIsJpegFake)
        bitmap = GenerateImageFromImage(APath, true, AAimWidth, AAimHeight);
    else if (AExtType == TVMExtType::extTypeHeic)
        bitmap = GenerateImageFromHeic(APath, AAimWidth, AAimHeight, true);
    else if (AExtType == TVMExtType::extTypeRaw)
        bitmap = GenerateImageFromRaw(APath, AAimWidth, AAimHeight, AFullLoadRaw, true);
    else if (AExtType == TVMExtType::extTypeMovie)
        bitmap = GenerateImageFromMovie(APath, AAimWidth, AAimHeight, MovieThumbOffSet, AHighQ);
    else if (IsPhotoKind(AExtType))
        bitmap = GenerateImageFromImage(APath, false, AAimWidth, AAimHeight);
    if (!bitmap || bitmap->IsEmpty()) return nullptr;
    // The decoders receive the aim too, but the size is settled here, with the caller's filter.
    // With an invalid aim the picture stays as the decoder gave it.
    if (IsValidAim(AAimWidth, AAimHeight) && !FitToAim(bitmap.get(), AAimWidth, AAimHeight, AResampleFilter))
        return nullptr;
    return bitmap;
}

std::unique_ptr<TIEBitmap> TVMMedia::LoadImage(const QString& APath, TVMExtType AExtType, bool AIsJpegFake,
                                               const TieBatchSaveInfo& AInfo, bool AFullLoadRaw, bool AHighQ)
{
    // Size and filter come from the batch settings. This form doesn't check that the file exists
    // either.
    return LoadImage(APath, AExtType, AIsJpegFake, AInfo.AimWidth, AInfo.AimHeight, AFullLoadRaw, AInfo.ResampleFilter,
                     AHighQ);
}

// The common reader for pictures and for parameters alone. An enciphered file is opened in memory,
// so its plain content is not written to disk here.
bool TVMMedia::ReadInto(TImageEnIO& AIO, const QString& APath, bool AIsJpegFake, bool AParamsOnly, QString& AError)
{
    bool ok = false;
    if (AIsJpegFake) {
        QBuffer plain;
        bool deciphered = false;
        try {
            deciphered = VMDecryptFile(APath, plain, JpegFakeEncryptKey);
        } catch (const std::exception&) {
            // A failed decryption is no error yet; the file is tried as a plain JPEG next.
            deciphered = false;
        }
        if (deciphered)
            ok = AParamsOnly ? AIO.ParamsFromBuffer(plain.data()) : AIO.LoadFromBufferJpeg(plain.data());
        // Not enciphered after all (or with another key): a plain JPEG.
        else if (AParamsOnly) {
            ok = AIO.ParamsFromFile(APath);
            // AIsJpegFake promises a JPEG, so parameters of another format are refused. The
            // picture branch keeps to that by calling the JPEG loader.
            if (ok && AIO.Params.FileType != TIOFileType::ioJPEG) ok = false;
        } else
            ok = AIO.LoadFromFileJpeg(APath);
    } else {
        ok = AParamsOnly ? AIO.ParamsFromFile(APath) : AIO.LoadFromFile(APath);
    }
    // An aborted read counts as failed even when the loader reported success. AError is written in
    // this case alone.
    if (!ok || AIO.Aborted()) {
        AError = AIO.LastError();
        return false;
    }
    return true;
}

// Reads, fits and then turns the picture upright. The order matters: the fit works on the stored
// picture, so its box has to be turned as well when the orientation swaps the sides.
std::unique_ptr<TIEBitmap> TVMMedia::GenerateImageFromImage(const QString& APath, bool AIsJpegFake, int AAimWidth,
                                                            int AAimHeight)
{
    const bool validAim = IsValidAim(AAimWidth, AAimHeight);
    // The image layer gets the aim so that it can scale while decoding; 0 stands for no aim.
    std::unique_ptr<TImageEnIO> io = VMCreateImageIO(validAim ? AAimWidth : 0, validAim ? AAimHeight : 0);
    std::unique_ptr<TIEBitmap> bitmap = VMCreateBitmap(1, 1);
    if (!io || !bitmap) return nullptr;
    // The reader works on a bitmap that this method owns, which is why it is detached before the
    // bitmap is released or returned.
    io->AttachedIEBitmap(bitmap.get());
    QString error;
    try {
        // Turns a plain failure into an exception, so both kinds of error share the handler below.
        if (!ReadInto(*io, APath, AIsJpegFake, false, error)) throw std::runtime_error(error.toStdString());
        const TIOParams& params = io->Params;
        // A bitmap still at its original size was not scaled by the decoder, so that is done here.
        if (validAim && bitmap->Width() == params.OriginalWidth && bitmap->Height() == params.OriginalHeight) {
            // The aim is the upright picture's box, as the decoder's scaling takes it: turned
            // to the stored picture when the orientation below swaps its sides.
            const bool swapped = params.EXIF_HasEXIFData && VMIsSwappedOrientation(params.EXIF_Orientation);
            // An aim of 600x800 for the upright picture means 800x600 for one stored lying on its
            // side.
            const int aimWidth = swapped ? AAimHeight : AAimWidth, aimHeight = swapped ? AAimWidth : AAimHeight;
            if (bitmap->Width() != aimWidth || bitmap->Height() != aimHeight)
                FitToAim(bitmap.get(), aimWidth, aimHeight, ResampleFilter);
        }
        // Turned last, when the picture is already small and there are fewer pixels to move.
        if (params.EXIF_HasEXIFData && !bitmap->IsEmpty())
            VMAdjustExifOrientation(bitmap.get(), params.EXIF_Orientation);
    } catch (const std::exception& e) {
        // Detached first, or the reader would be left pointing to a destroyed bitmap.
        io->Detach();
        bitmap.reset();
        VMLogObject(this, u"GenerateImageFromImage except("_s + APath + u"):"_s + QString::fromLocal8Bit(e.what()),
                    TVMLogType::ltExclamation);
        // A JPEG the image layer refused (a cut scan above all) stays refused: the system's
        // reader would decode it again at full size and pad the rest with grey.
        if (AIsJpegFake || io->Params.FileType == TIOFileType::ioJPEG || VMIsJpegFile(APath)) return nullptr;
        // Other formats get a second try through a different loader, with the same aim.
        return VMLoadImageWithoutIE(APath, AIsJpegFake, validAim ? AAimWidth : 0, validAim ? AAimHeight : 0);
    }
    io->Detach();
    if (io->Aborted() || bitmap->IsEmpty()) return nullptr;
    return bitmap;
}

std::unique_ptr<TIEBitmap> TVMMedia::ExtractImage(const QString&, int, int, quint32)
{
    return nullptr;
}

// --- thumbnails ---------------------------------------------------------------------

namespace {

// The common tail of the thumbnail loaders: the record with its bitmap fitted, or nil.
std::unique_ptr<TieImageData> FinishThumbnail(std::unique_ptr<TieImageData> AData, std::unique_ptr<TIEBitmap> ABitmap,
                                              int AFitWidth, int AFitHeight, TResampleFilter AFilter)
{
    // Takes over both the record and the bitmap. Without a usable picture the record is dropped
    // too, so a thumbnail result is either null or complete with its Image.
    if (!ABitmap || ABitmap->IsEmpty()) return nullptr;
    if (!FitToAim(ABitmap.get(), AFitWidth, AFitHeight, AFilter)) return nullptr;
    AData->Image = std::move(ABitmap);
    return AData;
}

// The aim, or the metadata's size for an invalid one.
void EffectiveAim(const TieImageData& AData, int& AAimWidth, int& AAimHeight)
{
    // Needs the metadata loaded first. An aim of 0x0 with metadata of 4000x3000 becomes 4000x3000,
    // which keeps the picture at full size.
    if (TVMMedia::IsValidAim(AAimWidth, AAimHeight)) return;
    AAimWidth = AData.ImageWidth;
    AAimHeight = AData.ImageHeight;
}

// HEIC and RAW: the decoder's size hint is a square of the aim's longer side, so that what
// it gives can still fill the box turned below.
int TurnableHint(int AAimWidth, int AAimHeight)
{
    // For an aim of 160x120 the hint is 160x160. A portrait picture can then come out 120x160 and
    // fill the turned box; a hint of 160x120 would hold it to 90x120.
    return std::max(AAimWidth, AAimHeight);
}

// HEIC and RAW: a portrait picture goes into the box turned by 90 degrees.
void TurnedBox(const TIEBitmap& ABitmap, int& AWidth, int& AHeight)
{
    // Compares orientation alone. A 3000x4000 picture turns a box of 160x120 into 120x160; a
    // square picture leaves the box as it is.
    if (!VMIsSameAspect(AWidth, AHeight, ABitmap.Width(), ABitmap.Height(), true)) std::swap(AWidth, AHeight);
}

}  // namespace

std::unique_ptr<TieImageData> TVMMedia::LoadThumbnailFromImage(const QString& APath, bool AIsJpegFake, int AAimWidth,
                                                               int AAimHeight, TResampleFilter AResampleFilter)
{
    auto data = std::make_unique<TieImageData>(APath);
    // The result is ignored on purpose of the order here: metadata comes first because
    // EffectiveAim may need its size, but a picture without readable metadata can still become a
    // thumbnail.
    LoadExifFromImage(data.get(), AIsJpegFake);
    EffectiveAim(*data, AAimWidth, AAimHeight);
    // The box isn't turned for portrait pictures here, unlike for HEIC and RAW: a 3000x4000 photo
    // in 160x120 becomes 90x120.
    return FinishThumbnail(std::move(data), GenerateImageFromImage(APath, AIsJpegFake, AAimWidth, AAimHeight),
                           AAimWidth, AAimHeight, AResampleFilter);
}

std::unique_ptr<TieImageData> TVMMedia::LoadThumbnailFromHeic(const QString& APath, int AAimWidth, int AAimHeight,
                                                              TResampleFilter AResampleFilter)
{
    auto data = std::make_unique<TieImageData>(APath);
    // As with photos, a failed metadata read doesn't end the loading.
    LoadExifFromHeic(data.get());
    EffectiveAim(*data, AAimWidth, AAimHeight);
    const int hint = TurnableHint(AAimWidth, AAimHeight);
    std::unique_ptr<TIEBitmap> bitmap = GenerateImageFromHeic(APath, hint, hint, true);
    // The box is turned after decoding, since the picture's real orientation is known just then.
    if (bitmap && !bitmap->IsEmpty()) TurnedBox(*bitmap, AAimWidth, AAimHeight);
    return FinishThumbnail(std::move(data), std::move(bitmap), AAimWidth, AAimHeight, AResampleFilter);
}

std::unique_ptr<TieImageData> TVMMedia::LoadThumbnailFromRaw(const QString& APath, int AAimWidth, int AAimHeight,
                                                             TResampleFilter AResampleFilter, bool AFullLoad)
{
    // Same steps as for HEIC; AFullLoad is handed on to the RAW decoder.
    auto data = std::make_unique<TieImageData>(APath);
    LoadExifFromRaw(data.get());
    EffectiveAim(*data, AAimWidth, AAimHeight);
    const int hint = TurnableHint(AAimWidth, AAimHeight);
    std::unique_ptr<TIEBitmap> bitmap = GenerateImageFromRaw(APath, hint, hint, AFullLoad, true);
    if (bitmap && !bitmap->IsEmpty()) TurnedBox(*bitmap, AAimWidth, AAimHeight);
    return FinishThumbnail(std::move(data), std::move(bitmap), AAimWidth, AAimHeight, AResampleFilter);
}

std::unique_ptr<TieImageData> TVMMedia::LoadThumbnailFromMovie(const QString& APath, int AAimWidth, int AAimHeight,
                                                               TResampleFilter AResampleFilter)
{
    auto data = std::make_unique<TieImageData>(APath);
    // Creates MovieData even when the probe fails, so the pointer passed to the frame grabber
    // below is not null.
    LoadInfoFromMovie(data.get());
    EffectiveAim(*data, AAimWidth, AAimHeight);
    // The record still owns MovieData during this call; it is moved into FinishThumbnail
    // afterwards.
    std::unique_ptr<TIEBitmap> bitmap =
        GenerateImageFromMovie(APath, AAimWidth, AAimHeight, MovieThumbOffSet, data->MovieData.get(), false);
    return FinishThumbnail(std::move(data), std::move(bitmap), AAimWidth, AAimHeight, AResampleFilter);
}

// --- queries ----------------------------------------------------------------------------

bool TVMMedia::GetParams(const QString& APath, TIOParams& AParams)
{
    if (!FileExists(APath)) return false;
    TImageEnIO io;
    // The outcome of the read is not part of the answer: true says that the file exists and
    // AParams was assigned.
    io.ParamsFromFile(APath);
    AParams = io.Params;
    return true;
}

// Prefers the size noted in the EXIF block and takes the decoder's when either side is missing
// there. The sides are as stored, not exchanged for the orientation as SetExif does.
bool TVMMedia::GetImageSize(const QString& APath, int& AWidth, int& AHeight)
{
    if (!FileExists(APath)) return false;
    std::unique_ptr<TImageEnIO> io = VMCreateImageIO(0, 0);
    io->ParamsFromFile(APath);
    const TIOParams& p = io->Params;
    if (p.EXIF_HasEXIFData) {
        TExifReader exif(p.EXIF_Data);
        AWidth = exif.Int("Exif.Photo.PixelXDimension");
        AHeight = exif.Int("Exif.Photo.PixelYDimension");
        if (AWidth == 0 || AHeight == 0) {
            AWidth = p.OriginalWidth;
            AHeight = p.OriginalHeight;
        }
    } else {
        AWidth = p.OriginalWidth;
        AHeight = p.OriginalHeight;
    }
    // The outputs have been written even when this is false.
    return AWidth != 0 && AHeight != 0;
}

// Loads the metadata into a temporary record by the reader for the file's kind and takes the first
// date it finds. NaN is returned for a missing file.
TDateTime TVMMedia::GetShootingDateTime(const QString& APath, TVMExtType AExtType, bool AIsJpegFake)
{
    if (!FileExists(APath)) return std::numeric_limits<double>::quiet_NaN();
    TieImageData data(APath);
    bool ok = false;
    if (AIsJpegFake || IsPhotoKind(AExtType))
        ok = LoadExifFromImage(&data, AIsJpegFake);
    else if (AExtType == TVMExtType::extTypeHeic)
        ok = LoadExifFromHeic(&data);
    else if (AExtType == TVMExtType::extTypeRaw)
        ok = LoadExifFromRaw(&data);
    else if (AExtType == TVMExtType::extTypeMovie)
        ok = LoadInfoFromMovie(&data);
    // The first EXIF date that is set; a movie's creation time; else the file's date.
    if (ok && data.ExifData) {
        // The order is the ranking: the moment of exposure, then of digitizing, then the general
        // date, which editing programs often change. Unset dates are NaN and are skipped.
        for (TDateTime d : {data.ExifData->DateTimeOriginal, data.ExifData->DateTimeDigitized, data.ExifData->DateTime})
            if (!std::isnan(d)) return d;
    }
    // Both NaN and 0 stand for a creation time that was not set.
    if (ok && data.MovieData && !std::isnan(data.MovieData->Video.MetaCreatedAt)
        && data.MovieData->Video.MetaCreatedAt != 0)
        return data.MovieData->Video.MetaCreatedAt;
    TDateTime fileDate = 0;
    VMGetFileDate(APath, fileDate);
    return fileDate;
}

// --- metadata ---------------------------------------------------------------------------

bool TVMMedia::LoadExifFromImage(TieImageData* AImageData, bool AIsJpegFake)
{
    // True means that the file's parameters were read, with or without EXIF. ExifData can still be
    // null then, which is why GetShootingDateTime tests it as well.
    if (!AImageData) return false;
    std::unique_ptr<TImageEnIO> io = VMCreateImageIO(0, 0);
    QString error;
    try {
        // Reads the parameters alone, without decoding the picture.
        if (!ReadInto(*io, AImageData->Path, AIsJpegFake, true, error)) return false;
    } catch (const std::exception&) {
        return false;
    }
    const TIOParams& p = io->Params;
    if (p.EXIF_HasEXIFData && !p.EXIF_Data.isEmpty()) {
        SetExif(AImageData, p);
    } else {
        AImageData->FileType = static_cast<int>(p.FileType);
        // An unknown size does not overwrite one the record already holds.
        if (p.OriginalWidth != 0 && p.OriginalHeight != 0) {
            AImageData->ImageWidth = p.OriginalWidth;
            AImageData->ImageHeight = p.OriginalHeight;
        }
    }
    return true;
}

bool TVMMedia::LoadInfoFromMovie(TieImageData* AImageData)
{
    if (!AImageData) return false;
    // An existing movie record is filled further, not replaced.
    if (!AImageData->MovieData) AImageData->MovieData = std::make_unique<TieMovieData>();
    TieMovieData* movie = AImageData->MovieData.get();
    if (!LoadMovieMetaWithFFProbe(AImageData->Path, movie)) return false;
    // The second tool runs just when the first one found no creation time. Its result is not
    // checked, as the size and the other data are already there.
    if (std::isnan(movie->Video.MetaCreatedAt) || movie->Video.MetaCreatedAt == 0)
        LoadMovieMetaWithExifTool(AImageData->Path, movie);
    AImageData->ImageWidth = movie->Video.Width;
    AImageData->ImageHeight = movie->Video.Height;
    return true;
}

// Copies the EXIF block field by field into the record, creating ExifData when needed. Missing
// tags give an empty text, 0 or NaN for dates, so values from an earlier call are replaced; the
// user comment is the exception, as SplitUserComment leaves it when the tag is absent.
void TVMMedia::SetExif(TieImageData* AImageData, const TIOParams& AParams)
{
    if (!AImageData) return;
    if (!AImageData->ExifData) AImageData->ExifData = std::make_unique<TieExifData>();
    AImageData->FileType = static_cast<int>(AParams.FileType);
    TieExifData& e = *AImageData->ExifData;
    const TExifReader r(AParams.EXIF_Data);

    e.ImageDescription = r.Text("Exif.Image.ImageDescription");
    e.Make = r.Text("Exif.Image.Make");
    e.Model = r.Text("Exif.Image.Model");
    // 0 when the tag is missing. The size step at the end uses this value to decide whether the
    // sides change places.
    e.Orientation = r.Int("Exif.Image.Orientation");
    e.XResolution = r.Float("Exif.Image.XResolution");
    e.YResolution = r.Float("Exif.Image.YResolution");
    e.ResolutionUnit = r.Int("Exif.Image.ResolutionUnit");
    e.Software = r.Text("Exif.Image.Software");
    e.Artist = r.Text("Exif.Image.Artist");
    // NaN when unset, which lets GetShootingDateTime tell a missing date from a real one.
    e.DateTime = ExifDate(r.Text("Exif.Image.DateTime"));
    r.Floats("Exif.Image.WhitePoint", e.WhitePoint);
    r.Floats("Exif.Image.PrimaryChromaticities", e.PrimaryChromaticities);
    r.Floats("Exif.Image.YCbCrCoefficients", e.YCbCrCoefficients);
    e.YCbCrPositioning = r.Int("Exif.Image.YCbCrPositioning");
    r.Floats("Exif.Image.ReferenceBlackWhite", e.ReferenceBlackWhite);
    e.Copyright = r.Text("Exif.Image.Copyright");
    e.ExposureTime = r.Float("Exif.Photo.ExposureTime");
    e.FNumber = r.Float("Exif.Photo.FNumber");
    e.ExposureProgram = r.Int("Exif.Photo.ExposureProgram");
    // The tag may hold two values; the second becomes 0 when there is just one.
    e.ISOSpeedRatings[0] = r.Int("Exif.Photo.ISOSpeedRatings", 0);
    e.ISOSpeedRatings[1] = r.Int("Exif.Photo.ISOSpeedRatings", 1);
    e.ExifVersion = r.Text("Exif.Photo.ExifVersion");
    e.DateTimeOriginal = ExifDate(r.Text("Exif.Photo.DateTimeOriginal"));
    e.DateTimeDigitized = ExifDate(r.Text("Exif.Photo.DateTimeDigitized"));
    e.CompressedBitsPerPixel = r.Float("Exif.Photo.CompressedBitsPerPixel");
    e.ShutterSpeedValue = r.Float("Exif.Photo.ShutterSpeedValue");
    e.ApertureValue = r.Float("Exif.Photo.ApertureValue");
    e.BrightnessValue = r.Float("Exif.Photo.BrightnessValue");
    e.ExposureBiasValue = r.Float("Exif.Photo.ExposureBiasValue");
    e.MaxApertureValue = r.Float("Exif.Photo.MaxApertureValue");
    e.SubjectDistance = r.Float("Exif.Photo.SubjectDistance");
    e.MeteringMode = r.Int("Exif.Photo.MeteringMode");
    e.LightSource = r.Int("Exif.Photo.LightSource");
    e.Flash = r.Int("Exif.Photo.Flash");
    e.FocalLength = r.Float("Exif.Photo.FocalLength");
    e.SubsecTime = r.Text("Exif.Photo.SubSecTime");
    e.SubsecTimeOriginal = r.Text("Exif.Photo.SubSecTimeOriginal");
    e.SubsecTimeDigitized = r.Text("Exif.Photo.SubSecTimeDigitized");
    e.FlashPixVersion = r.Text("Exif.Photo.FlashpixVersion");
    e.ColorSpace = r.Int("Exif.Photo.ColorSpace");
    // The size noted by the camera or an editor; below it serves as the fallback for the decoder's
    // size.
    e.ExifImageWidth = r.Int("Exif.Photo.PixelXDimension");
    e.ExifImageHeight = r.Int("Exif.Photo.PixelYDimension");
    e.RelatedSoundFile = r.Text("Exif.Photo.RelatedSoundFile");
    e.FocalPlaneXResolution = r.Float("Exif.Photo.FocalPlaneXResolution");
    e.FocalPlaneYResolution = r.Float("Exif.Photo.FocalPlaneYResolution");
    e.FocalPlaneResolutionUnit = r.Int("Exif.Photo.FocalPlaneResolutionUnit");
    e.ExposureIndex = r.Float("Exif.Photo.ExposureIndex");
    e.SensingMethod = r.Int("Exif.Photo.SensingMethod");
    // Stored as a single byte of undefined type: Text would return a control character, while Int
    // gives its number, such as 3 for a digital camera.
    e.FileSource = r.Int("Exif.Photo.FileSource");
    e.SceneType = r.Int("Exif.Photo.SceneType");
    SplitUserComment(r, e.UserComment, e.UserCommentCode);
    // These five are UTF-16 texts in byte-typed tags and need Utf16 instead of Text.
    e.XPTitle = r.Utf16("Exif.Image.XPTitle");
    e.XPComment = r.Utf16("Exif.Image.XPComment");
    e.XPAuthor = r.Utf16("Exif.Image.XPAuthor");
    e.XPKeywords = r.Utf16("Exif.Image.XPKeywords");
    e.XPSubject = r.Utf16("Exif.Image.XPSubject");
    e.ExposureMode = r.Int("Exif.Photo.ExposureMode");
    e.WhiteBalance = r.Int("Exif.Photo.WhiteBalance");
    e.DigitalZoomRatio = r.Float("Exif.Photo.DigitalZoomRatio");
    e.FocalLengthIn35mmFilm = r.Int("Exif.Photo.FocalLengthIn35mmFilm");
    e.SceneCaptureType = r.Int("Exif.Photo.SceneCaptureType");
    e.GainControl = r.Int("Exif.Photo.GainControl");
    e.Contrast = r.Int("Exif.Photo.Contrast");
    e.Saturation = r.Int("Exif.Photo.Saturation");
    e.Sharpness = r.Int("Exif.Photo.Sharpness");
    e.SubjectDistanceRange = r.Int("Exif.Photo.SubjectDistanceRange");
    e.ImageUniqueID = r.Text("Exif.Photo.ImageUniqueID");
    // Byte-typed, so Text returns the numbers as printed, for example 2 3 0 0.
    e.GPSVersionID = r.Text("Exif.GPSInfo.GPSVersionID");
    e.GPSLatitudeRef = r.Text("Exif.GPSInfo.GPSLatitudeRef");
    // The position is kept in its three stored parts and without a sign; the hemisphere is in the
    // Ref text. 35.5 degrees north is N with 35, 30 and 0.
    e.GPSLatitudeDegrees = r.Float("Exif.GPSInfo.GPSLatitude", 0);
    e.GPSLatitudeMinutes = r.Float("Exif.GPSInfo.GPSLatitude", 1);
    e.GPSLatitudeSeconds = r.Float("Exif.GPSInfo.GPSLatitude", 2);
    e.GPSLongitudeRef = r.Text("Exif.GPSInfo.GPSLongitudeRef");
    e.GPSLongitudeDegrees = r.Float("Exif.GPSInfo.GPSLongitude", 0);
    e.GPSLongitudeMinutes = r.Float("Exif.GPSInfo.GPSLongitude", 1);
    e.GPSLongitudeSeconds = r.Float("Exif.GPSInfo.GPSLongitude", 2);
    // A number printed as text: by the EXIF standard 0 is above sea level and 1 below. GPSAltitude
    // itself carries no sign.
    e.GPSAltitudeRef = r.Text("Exif.GPSInfo.GPSAltitudeRef");
    e.GPSAltitude = r.Float("Exif.GPSInfo.GPSAltitude");
    // The GPS clock runs in UTC, unlike the camera dates above, which are read as local time.
    e.GPSTimeStampHour = r.Float("Exif.GPSInfo.GPSTimeStamp", 0);
    e.GPSTimeStampMinute = r.Float("Exif.GPSInfo.GPSTimeStamp", 1);
    e.GPSTimeStampSecond = r.Float("Exif.GPSInfo.GPSTimeStamp", 2);
    e.GPSSatellites = r.Text("Exif.GPSInfo.GPSSatellites");
    e.GPSStatus = r.Text("Exif.GPSInfo.GPSStatus");
    e.GPSMeasureMode = r.Text("Exif.GPSInfo.GPSMeasureMode");
    e.GPSDOP = r.Float("Exif.GPSInfo.GPSDOP");
    e.GPSSpeedRef = r.Text("Exif.GPSInfo.GPSSpeedRef");
    e.GPSSpeed = r.Float("Exif.GPSInfo.GPSSpeed");
    e.GPSTrackRef = r.Text("Exif.GPSInfo.GPSTrackRef");
    e.GPSTrack = r.Float("Exif.GPSInfo.GPSTrack");
    e.GPSImgDirectionRef = r.Text("Exif.GPSInfo.GPSImgDirectionRef");
    e.GPSImgDirection = r.Float("Exif.GPSInfo.GPSImgDirection");
    e.GPSMapDatum = r.Text("Exif.GPSInfo.GPSMapDatum");
    e.GPSDestLatitudeRef = r.Text("Exif.GPSInfo.GPSDestLatitudeRef");
    // The destination follows the same pattern as the position: three parts, with the direction in
    // its Ref text.
    e.GPSDestLatitudeDegrees = r.Float("Exif.GPSInfo.GPSDestLatitude", 0);
    e.GPSDestLatitudeMinutes = r.Float("Exif.GPSInfo.GPSDestLatitude", 1);
    e.GPSDestLatitudeSeconds = r.Float("Exif.GPSInfo.GPSDestLatitude", 2);
    e.GPSDestLongitudeRef = r.Text("Exif.GPSInfo.GPSDestLongitudeRef");
    e.GPSDestLongitudeDegrees = r.Float("Exif.GPSInfo.GPSDestLongitude", 0);
    e.GPSDestLongitudeMinutes = r.Float("Exif.GPSInfo.GPSDestLongitude", 1);
    e.GPSDestLongitudeSeconds = r.Float("Exif.GPSInfo.GPSDestLongitude", 2);
    e.GPSDestBearingRef = r.Text("Exif.GPSInfo.GPSDestBearingRef");
    e.GPSDestBearing = r.Float("Exif.GPSInfo.GPSDestBearing");
    e.GPSDestDistanceRef = r.Text("Exif.GPSInfo.GPSDestDistanceRef");
    e.GPSDestDistance = r.Float("Exif.GPSInfo.GPSDestDistance");
    // Kept as the stored text, not converted to a date like the camera's dates.
    e.GPSDateStamp = r.Text("Exif.GPSInfo.GPSDateStamp");

    // The upright size; a larger one already held stays.
    int width = 0, height = 0;
    if (e.ExifImageWidth > 0 && e.ExifImageHeight > 0) {
        width = e.ExifImageWidth;
        height = e.ExifImageHeight;
    }
    // The decoder's size wins over the noted one, which can be out of date after the picture was
    // cropped or scaled.
    if (AParams.OriginalWidth > 0 && AParams.OriginalHeight > 0) {
        width = AParams.OriginalWidth;
        height = AParams.OriginalHeight;
    }
    // Swapped after the choice, so it applies to both sources: a picture stored as 4000x3000 and
    // shown turned by a quarter is recorded as 3000x4000.
    if (VMIsSwappedOrientation(e.Orientation)) std::swap(width, height);
    // One smaller side is enough to replace both, so width and height come from the same source. A
    // held 6000x4000 survives a 1600x1200 preview, and a size of 0x0 replaces nothing.
    if (AImageData->ImageWidth < width || AImageData->ImageHeight < height) {
        AImageData->ImageWidth = width;
        AImageData->ImageHeight = height;
    }
}
