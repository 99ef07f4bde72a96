// HEIC files through libheif: each is converted once into a JPEG of the HEIC cache, which
// the decoder and the metadata reader then read like any photo.

#include "VMMedia.h"

#include "VERarFile.h"
#include "VERarFileName.h"
#include "VMLogger.h"
#include "VMMediaLib.h"

#include <libheif/heif.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutexLocker>

#include <memory>

namespace {

// The quality of the cached JPEG.
constexpr int HeicJpegQuality = 92;
// The length is given because the text ends in two zero bytes, at which a plain C string would
// stop.
const QByteArray kExifHeader("Exif\0\0", 6);

// The deleters let unique_ptr free libheif's C objects on each early return of HeicToJpeg.
struct THeifContextDeleter
{
    void operator()(heif_context* A) const { heif_context_free(A); }
};
struct THeifHandleDeleter
{
    void operator()(heif_image_handle* A) const { heif_image_handle_release(A); }
};
struct THeifImageDeleter
{
    void operator()(heif_image* A) const { heif_image_release(A); }
};

// Turns libheif's result into a yes or no. AMessage is written only on failure, so an earlier text
// survives a success.
bool HeifFailed(const heif_error& AError, QString& AMessage)
{
    if (AError.code == heif_error_Ok) return false;
    AMessage = QString::fromUtf8(AError.message ? AError.message : "libheif error");
    return true;
}

// The TIFF-structured EXIF block of the image, or empty. libheif's block starts with the
// offset of the TIFF header behind it (a 4-byte big-endian number).
QByteArray HeifExifBlock(heif_image_handle* AHandle)
{
    heif_item_id id = 0;
    // Asks for one block at most; further EXIF blocks are ignored.
    if (heif_image_handle_get_list_of_metadata_block_IDs(AHandle, "Exif", &id, 1) < 1) return {};
    const size_t size = heif_image_handle_get_metadata_size(AHandle, id);
    // More than the 4 offset bytes must be there, and the upper limit stops a false size before
    // memory is taken for it.
    if (size <= 4 || size > 0x7FFFFFF) return {};
    QByteArray data(qsizetype(size), '\0');
    if (heif_image_handle_get_metadata(AHandle, id, data.data()).code != heif_error_Ok) return {};
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    // With the bytes 00 00 00 06 the offset is 6, so the TIFF data starts at byte 10, behind the
    // offset and a 6-byte "Exif" header.
    const quint32 offset = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | bytes[3];
    // The subtraction cannot go below zero, since size is over 4 here.
    if (offset > quint32(data.size() - 4)) return {};
    QByteArray block = data.mid(4 + qsizetype(offset));
    // An offset of 0 can leave the "Exif" header in front; it comes off because HeicToJpeg adds
    // its own.
    if (block.startsWith(kExifHeader)) block.remove(0, kExifHeader.size());
    return block.startsWith("II*\0") || block.startsWith("MM\0*") ? block : QByteArray();
}

// The HEIC's primary picture, its orientation boxes applied, written as a JPEG carrying the
// HEIC's EXIF data with the orientation set upright. False, AError set, on any failure.
bool HeicToJpeg(const QString& AHeic, const QString& AJpeg, QString& AError)
{
    std::unique_ptr<heif_context, THeifContextDeleter> context(heif_context_alloc());
    if (!context) {
        AError = QStringLiteral("libheif unavailable");
        return false;
    }
    // libheif opens the file itself: only a regular file is handed to it (a FIFO would block it).
    if (!VMIsRegularFile(AHeic, -1, &AError)) return false;
    if (HeifFailed(heif_context_read_from_file(context.get(), QFile::encodeName(AHeic).constData(), nullptr), AError))
        return false;
    heif_image_handle* rawHandle = nullptr;
    if (HeifFailed(heif_context_get_primary_image_handle(context.get(), &rawHandle), AError)) return false;
    std::unique_ptr<heif_image_handle, THeifHandleDeleter> handle(rawHandle);
    // The declared size before anything is decoded.
    const int declaredWidth = heif_image_handle_get_width(handle.get());
    const int declaredHeight = heif_image_handle_get_height(handle.get());
    if (!VMCanAllocateBitmap(declaredWidth, declaredHeight, 24)) {
        AError = QStringLiteral("Image too large: %1 x %2").arg(declaredWidth).arg(declaredHeight);
        return false;
    }
    heif_image* rawImage = nullptr;
    // Interleaved RGB has three bytes a pixel, the layout QImage's Format_RGB888 reads below.
    if (HeifFailed(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr),
                   AError))
        return false;
    std::unique_ptr<heif_image, THeifImageDeleter> image(rawImage);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width < 1 || height < 1) {
        AError = QStringLiteral("no picture");
        return false;
    }
    TIEBitmap bitmap;
    // libheif's rows may be padded, hence the stride. The QImage only borrows the plane, so image
    // has to live until Assign is done.
    bitmap.Assign(QImage(plane, width, height, stride, QImage::Format_RGB888));
    image.reset();

    TImageEnIO io(&bitmap);
    io.Params.JPEG_Quality = HeicJpegQuality;
    QByteArray exif = HeifExifBlock(handle.get());
    if (!exif.isEmpty()) {
        // The pixels are already turned, so an orientation left in the EXIF block would make
        // readers turn them again.
        VMResetExifOrientation(exif);
        // 0xE1 is the JPEG APP1 marker, whose EXIF form is the 6-byte header followed by the TIFF
        // block.
        io.Params.JPEG_MarkerList.append(TIOJpegMarker{0xE1, kExifHeader + exif});
    }
    if (!io.SaveToFileJpeg(AJpeg)) {
        AError = io.LastError();
        return false;
    }
    return true;
}

QString SizeText(const QString& APath)
{
    return QStringLiteral("(") + QString::number(VMGetFileSize(APath)) + QStringLiteral(")");
}

// An empty file does not count: the temporary file exists with no bytes before the converter has
// written it.
bool IsUsableFile(const QString& APath)
{
    return !APath.isEmpty() && QFileInfo(APath).isFile() && VMGetFileSize(APath) > 0;
}

void LogHeic(const QString& ASection, const QString& AText)
{
    VMLogMessage(QStringLiteral("VMMedia:") + ASection + QLatin1Char(':') + AText, TVMLogType::ltExclamation);
}

}  // namespace

// Finds or makes the JPEG for a HEIC. AFresh tells that the file was made now and is not in
// FHeicCache yet, so the caller must finish with SettleHeicCacheFile, keeping FLock over both
// calls. The lock is taken again here by callers that hold it, so it has to be recursive.
bool TVMMedia::HeicCacheFile(const QString& APath, const QString& ASection, QString& ACacheFile, bool& AFresh)
{
    ACacheFile.clear();
    AFresh = false;
    QMutexLocker lock(&FLock);
    const int index = VMIndexOfEasyProperty(FHeicCache, APath);
    if (index >= 0) {
        if (IsUsableFile(FHeicCache[index].Value)) {
            ACacheFile = FHeicCache[index].Value;
            return true;
        }
        // The entry exists but its file is gone or empty: both are dropped and the HEIC is
        // converted again.
        VMDeleteFile(FHeicCache[index].Value);
        FHeicCache.removeAt(index);
    }

    // Made here, owner-only and never through a planted link, before the decoder writes it.
    std::unique_ptr<TVMFileStream> created = VMCreateTempFileStream(QStringLiteral("VM_IMGMGK_"), QStringLiteral(".JPG"));
    if (!created) {
        LogHeic(ASection, QStringLiteral("no temporary file"));
        return false;
    }
    const QString jpeg = created->FileName();
    // The handle is closed before the converter opens the same path; the name stays reserved by
    // the file.
    created.reset();
    LogHeic(ASection, QStringLiteral("libheif \"") + APath + QStringLiteral("\" \"") + jpeg + QLatin1Char('"'));
    QString error;
    const bool converted = HeicToJpeg(APath, jpeg, error);
    LogHeic(ASection, QStringLiteral("呼び出し:") + (converted ? QStringLiteral("True") : QStringLiteral("False")));
    if (!converted) {
        LogHeic(ASection, error);
    } else if (IsUsableFile(jpeg)) {
        LogHeic(ASection, QStringLiteral("出力ファイル:") + jpeg + SizeText(jpeg));
        ACacheFile = jpeg;
        // Not entered in the cache here, since the JPEG has yet to prove readable.
        AFresh = true;
        return true;
    } else {
        LogHeic(ASection, QStringLiteral("出力先にデータなし:") + jpeg);
    }
    // Reached on each failure after the file was made, so no half-written JPEG stays behind.
    VMDeleteFile(jpeg);
    return false;
}

// The second half of HeicCacheFile. When the JPEG served its reader, a fresh one is entered in the
// cache and a known one stays. When it did not, the file is deleted and a known entry goes with
// it, so the next call converts again.
void TVMMedia::SettleHeicCacheFile(const QString& APath, const QString& ACacheFile, bool AFresh, bool AServed)
{
    QMutexLocker lock(&FLock);
    if (AServed) {
        if (AFresh) VMAddEasyProperty(FHeicCache, APath, ACacheFile);
        return;
    }
    VMDeleteFile(ACacheFile);
    if (!AFresh) {
        const int index = VMIndexOfEasyProperty(FHeicCache, APath);
        if (index >= 0) FHeicCache.removeAt(index);
    }
}

std::unique_ptr<TIEBitmap> TVMMedia::GenerateImageFromHeic(const QString& APath, int AAimWidth, int AAimHeight,
                                                           bool AAutoRotate)
{
    // The cache path is dropped here, but the JPEG stays cached for the next call.
    QString cacheFile;
    return GenerateImageFromHeic(APath, cacheFile, AAimWidth, AAimHeight, AAutoRotate);
}

std::unique_ptr<TIEBitmap> TVMMedia::GenerateImageFromHeic(const QString& APath, QString& ACacheFile, int AAimWidth,
                                                           int AAimHeight, bool AAutoRotate)
{
    ACacheFile.clear();
    if (APath.isEmpty() || !QFileInfo(APath).isFile()) return nullptr;
    const QString section = QStringLiteral("GenerateImageFromHeic");
    // Held from the lookup to the settling, so another thread cannot delete the JPEG while it is
    // being read.
    QMutexLocker lock(&FLock);
    QString jpeg;
    bool fresh = false;
    if (!HeicCacheFile(APath, section, jpeg, fresh)) return nullptr;

    const bool validAim = IsValidAim(AAimWidth, AAimHeight);
    // An aim that is not valid is replaced as a pair, never one side alone.
    std::unique_ptr<TImageEnIO> io = VMCreateImageIO(validAim ? AAimWidth : 0, validAim ? AAimHeight : 0);
    auto bitmap = std::make_unique<TIEBitmap>();
    io->AttachedIEBitmap(bitmap.get());
    if (!io->LoadFromFileJpeg(jpeg)) {
        LogHeic(section, QStringLiteral("ImageEnでの読み込み失敗:") + jpeg + SizeText(jpeg));
        bitmap.reset();
    } else if (bitmap->IsEmpty()) {
        LogHeic(section, QStringLiteral("ImageEnでの読み込み失敗(空):") + jpeg + SizeText(jpeg));
        bitmap.reset();
    } else if (AAutoRotate && io->Params.EXIF_HasEXIFData) {
        VMAdjustExifOrientation(bitmap.get(), io->Params.EXIF_Orientation);
    }
    // The bitmap goes to the caller, so io must let go of it before its own end.
    io->Detach();
    SettleHeicCacheFile(APath, jpeg, fresh, bitmap != nullptr);
    // Set only on success, as a failed read has just deleted the file.
    if (bitmap) ACacheFile = jpeg;
    return bitmap;
}

bool TVMMedia::LoadExifFromHeic(TieImageData* AImageData)
{
    if (!AImageData || AImageData->Path.isEmpty() || !QFileInfo(AImageData->Path).isFile()) return false;
    QMutexLocker lock(&FLock);
    QString jpeg;
    bool fresh = false;
    if (!HeicCacheFile(AImageData->Path, QStringLiteral("LoadExifFromHeic"), jpeg, fresh)) return false;
    const QString heic = AImageData->Path;
    // LoadExifFromImage reads the file named in Path, so Path points to the JPEG for this one call
    // and then back. The copy in heic also serves as the cache key.
    AImageData->Path = jpeg;
    const bool read = LoadExifFromImage(AImageData, false);
    AImageData->Path = heic;
    SettleHeicCacheFile(heic, jpeg, fresh, read);
    return read;
}
