/*
 * Saves pictures as JPEG or by file path, fits a JPEG under a size limit, draws scaled pictures
 * and file icons, and lays one picture over another. The JPEG saves form a chain: a QImage is
 * wrapped in a TIEBitmap, that in a TImageEnIO, and the TImageEnIO overload does the encoding with
 * the quality and colour space set here. Two locks guard separate state: FIconLock is held while
 * an icon is looked up and painted, FLock while the cache of converted files is emptied. Most
 * failures come back as false, but SaveToFileAndAdjust throws when the finished data cannot be
 * written.
 */
#include "VMMedia.h"

#include "VERarFile.h"
#include "VERarSystemGui.h"
#include "VMClassIcons.h"
#include "VMException.h"
#include "VMFiles.h"
#include "VMLogger.h"

#include <QBuffer>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMutexLocker>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kNormalIconSize = 32;
constexpr int kSmallIconSize = 16;

// Ties an icon list key to its two resource names. DrawIcon looks the icons up by the same literal
// keys, so a key changed here must be changed there too. The leading "#" keeps them apart from the
// "." plus suffix keys that DrawIcon adds for ordinary files.
struct TKindIcon
{
    const char16_t* Name;
    const char16_t* SmallType;
    const char16_t* NormalType;
};
constexpr TKindIcon kKindIcons[] = {
    {u"#MOVIE", u"MOVIE_16", u"MOVIE_32"},
    {u"#MUSIC", u"MUSIC_16", u"MUSIC_32"},
    {u"#FOLDER", u"FOLDER_16", u"FOLDER_48"},
};

// Zero or a negative quality stands for "not given" and becomes the default.
int EffectiveQuality(int AQuality)
{
    return AQuality > 0 ? AQuality : TVMMedia::DefaultJpegQuality;
}

// A bare file name resolves against the working directory, so there is a folder to create even for
// a path without one.
QString FolderOf(const QString& APath)
{
    return QFileInfo(APath).absolutePath();
}

}  // namespace

// The icon list has to exist before LoadKindIcons adds to it.
TVMMedia::TVMMedia(TVMShellFileInfoFunc AShellFileInfo)
    : FIconList(std::make_unique<TVMIconList>(std::move(AShellFileInfo)))
{
    LoadKindIcons();
}

TVMMedia::~TVMMedia()
{
    FIconList.reset();
    ClearCache();
}

void TVMMedia::LoadKindIcons()
{
    // The try block sits inside the loop, so one icon that fails to load is logged and the
    // remaining kinds are still added.
    for (const TKindIcon& kind : kKindIcons) {
        const QString name = QString::fromUtf16(kind.Name);
        try {
            const QIcon small =
                VMLoadIconFromResource(u"KR_ICON"_s, QString::fromUtf16(kind.SmallType), kSmallIconSize, kSmallIconSize);
            const QIcon normal = VMLoadIconFromResource(u"KR_ICON"_s, QString::fromUtf16(kind.NormalType),
                                                        kNormalIconSize, kNormalIconSize);
            FIconList->Add(name, QString(), small, normal, QIcon());
        } catch (const std::exception& e) {
            VMLogObject(this, u"Icon %1: %2"_s.arg(name, QString::fromLocal8Bit(e.what())), TVMLogType::ltExclamation);
        }
    }
}

void TVMMedia::SetFFMPEGThreadsCount(int AValue)
{
    if (AValue == FFFMPEGThreadsCount) return;
    // Values outside the range are pulled to its nearest end: 500 is stored as 99 and -5 as -1.
    FFFMPEGThreadsCount = std::clamp(AValue, -1, 99);
}

// --- saving -------------------------------------------------------------------------------

bool TVMMedia::SaveToFileAuto(TImageEnIO* AIO, const QString& APath, int AJPEGQuality)
{
    return VMSaveImageWithIO(AIO, APath, EffectiveQuality(AJPEGQuality), OutputJPEGColorSpaceEnabled,
                             OutputJPEGColorSpace);
}

bool TVMMedia::SaveToFileAuto(TIEBitmap* AIEBitmap, const QString& APath, int AJPEGQuality)
{
    return VMSaveImage(AIEBitmap, APath, EffectiveQuality(AJPEGQuality), OutputJPEGColorSpaceEnabled,
                       OutputJPEGColorSpace);
}

bool TVMMedia::SaveToFileAuto(const QImage* ABitmap, const QString& APath, int AJPEGQuality)
{
    return VMSaveBitmap(ABitmap, APath, EffectiveQuality(AJPEGQuality), OutputJPEGColorSpaceEnabled,
                        OutputJPEGColorSpace);
}

// Borrows the caller's AIO for one save: quality and colour space are overridden, then put back
// whether the save succeeds, returns false or throws a std::exception. A quality of zero or less
// keeps the one already in AIO->Params, unlike SaveToFileAuto, which turns it into the default.
bool TVMMedia::SaveToFileJpeg(TImageEnIO* AIO, const QString& APath, int AJPEGQuality)
{
    if (AIO == nullptr) return false;
    const int savedQuality = AIO->Params.JPEG_Quality;
    const TIOJPEGColorSpace savedColorSpace = AIO->Params.JPEG_ColorSpace;
    if (AJPEGQuality > 0) AIO->Params.JPEG_Quality = AJPEGQuality;
    if (OutputJPEGColorSpaceEnabled) AIO->Params.JPEG_ColorSpace = VMToIEJpegColorSpace(OutputJPEGColorSpace);
    bool result = false;
    try {
        result = AIO->SaveToFileJpeg(APath);
    } catch (const std::exception&) {
        result = false;
    }
    AIO->Params.JPEG_Quality = savedQuality;
    AIO->Params.JPEG_ColorSpace = savedColorSpace;
    return result;
}

bool TVMMedia::SaveToFileJpeg(TImageEnIO* AIO, QIODevice* AStream, int AJPEGQuality)
{
    if (AIO == nullptr || AStream == nullptr) return false;
    const int savedQuality = AIO->Params.JPEG_Quality;
    if (AJPEGQuality > 0) AIO->Params.JPEG_Quality = AJPEGQuality;
    // The colour space stays as set here.
    if (OutputJPEGColorSpaceEnabled) AIO->Params.JPEG_ColorSpace = VMToIEJpegColorSpace(OutputJPEGColorSpace);
    bool result = false;
    try {
        result = AIO->SaveToStreamJpeg(AStream);
    } catch (const std::exception&) {
        result = false;
    }
    AIO->Params.JPEG_Quality = savedQuality;
    return result;
}

bool TVMMedia::SaveToFileJpeg(TIEBitmap* AIEBitmap, const QString& APath, int AJPEGQuality)
{
    if (AIEBitmap == nullptr || AIEBitmap->IsEmpty()) return false;
    if (!VMForceDirectories(FolderOf(APath))) return false;
    TImageEnIO io(AIEBitmap);
    // Set before the call because the overload below ignores a quality of zero or less. With
    // AJPEGQuality 0 the save therefore uses DefaultJpegQuality and not whatever a new TImageEnIO
    // starts with.
    io.Params.JPEG_Quality = EffectiveQuality(AJPEGQuality);
    const bool result = SaveToFileJpeg(&io, APath, AJPEGQuality);
    io.Detach();
    return result;
}

bool TVMMedia::SaveToFileJpeg(const QImage* ABitmap, const QString& APath, int AJPEGQuality)
{
    if (ABitmap == nullptr || ABitmap->width() == 0 || ABitmap->height() == 0) return false;
    if (!VMForceDirectories(FolderOf(APath))) return false;
    try {
        TIEBitmap bitmap;
        bitmap.Assign(*ABitmap);
        return SaveToFileJpeg(&bitmap, APath, AJPEGQuality);
    } catch (const std::exception&) {
        return false;
    }
}

bool TVMMedia::SaveToFileAndAdjust(TImageEnIO* AIO, const QString& APath)
{
    bool adjusted = false;
    return SaveToFileAndAdjust(AIO, APath, adjusted);
}

// Encodes into memory at falling quality until the JPEG fits AdjustedJpegLimit, then writes that
// result. If even the lowest quality is too big, the markers are dropped and the whole descent
// runs again from the default quality. The limit is a goal, not a guarantee: when the second
// descent also ends above it, its last and lowest-quality encoding is still written.
bool TVMMedia::SaveToFileAndAdjust(TImageEnIO* AIO, const QString& APath, bool& AIsAdjusted)
{
    Q_UNUSED(AIsAdjusted);
    if (AIO == nullptr) return false;
    if (!VMForceDirectories(FolderOf(APath))) return false;

    QByteArray encoded;
    // From the default quality down in steps; true at the first encoding within the limit.
    auto encodeDown = [&]() {
        for (int quality = DefaultJpegQuality; quality >= AdjustLowestQuality; quality -= AdjustQualityStep) {
            encoded.clear();
            QBuffer stream(&encoded);
            stream.open(QIODevice::WriteOnly);
            AIO->Params.JPEG_Quality = quality;
            // Passing -1 makes the stream overload keep the quality just put into Params.
            if (!SaveToFileJpeg(AIO, &stream, -1)) {
                // Emptying the buffer tells a failed encoding from one that is merely too large.
                // The code after the lambda relies on this to skip the second descent and to
                // return false without touching the file.
                encoded.clear();
                return false;
            }
            if (encoded.size() <= AdjustedJpegLimit) return true;
        }
        return false;
    };
    if (!encodeDown() && !encoded.isEmpty()) {
        Diet(AIO);
        encodeDown();
    }
    // Nothing encoded: no file rather than an empty one.
    if (encoded.isEmpty()) return false;

    // Written whole: a reader sees the old file or the new one, never a part.
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(encoded) != encoded.size() || !file.commit())
        throw Exception(u"Cannot write \"%1\". %2"_s.arg(APath, file.errorString()));
    return true;
}

// Clears the marker list for good: the markers are not restored, so later saves through the same
// AIO go without them.
void TVMMedia::Diet(TImageEnIO* AIO)
{
    if (AIO == nullptr) return;
    AIO->Params.JPEG_MarkerList.clear();
}

// --- resampling and drawing ---------------------------------------------------------------

bool TVMMedia::ResampleImage(TIEBitmap* AIEBitmap, int AAimWidth, int AAimHeight, bool AZoom)
{
    return VMResampleImage(AIEBitmap, AAimWidth, AAimHeight, AZoom, true, ResampleFilter,
                           TResampleFilter::rfFastLinear);
}

// Draws a rotated, resized copy of ASrc into the given box. AFit fills the box exactly and may
// distort the picture; without it the aspect ratio is kept and the picture is centred.
bool TVMMedia::DrawImage(TIEBitmap* ADest, TIEBitmap* ASrc, int AX, int AY, int AWidth, int AHeight, int ARotate,
                         int AAlpha, bool AFit)
{
    if (ADest == nullptr || ASrc == nullptr) return false;
    try {
        TIEBitmap copy(*ASrc);
        VMRotateImage(&copy, ARotate);

        QRect target(AX, AY, AWidth, AHeight);
        // Measured after the rotation, so a quarter turn is fitted by its new sides. A 400 x 200
        // picture in a 100 x 100 box at 0,0 gets scale min(0.25, 0.5) = 0.25, hence 100 x 50 drawn
        // at y = 25. The lower bound of 1 keeps very thin pictures from shrinking to a zero side.
        if (!AFit && copy.Width() > 0 && copy.Height() > 0) {
            const double scale =
                std::min(double(AWidth) / double(copy.Width()), double(AHeight) / double(copy.Height()));
            const int width = std::max(1, int(copy.Width() * scale));
            const int height = std::max(1, int(copy.Height() * scale));
            target = QRect(AX + (AWidth - width) / 2, AY + (AHeight - height) / 2, width, height);
        }
        if (!ResampleImage(&copy, target.width(), target.height(), false)) return false;
        copy.DrawTo(*ADest, target, ResampleFilter, std::clamp(AAlpha, 0, 255));
        return true;
    } catch (const std::exception& e) {
        VMLogObject(this, u"DrawImage: "_s + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
        return false;
    }
}

// The media type is tested before the folder flag, so an entry typed as movie or audio gets that
// icon even if it is a directory. The result is true even when nothing was painted.
bool TVMMedia::DrawIcon(const TVMFileEx* AFileEx, TVMExtType AExtType, QPainter* ACanvas, int AX, int AY)
{
    if (ACanvas == nullptr) return true;
    // Held until the painting is done, because icon points into an entry of the shared list.
    QMutexLocker lock(&FIconLock);
    const QIcon* icon = nullptr;
    if (AExtType == TVMExtType::extTypeMovie)
        icon = FIconList->GetNormalIcon(u"#MOVIE"_s, true);
    else if (AExtType == TVMExtType::extTypeAudio)
        icon = FIconList->GetNormalIcon(u"#MUSIC"_s, true);
    else if (AFileEx != nullptr && AFileEx->IsDir())
        icon = FIconList->GetNormalIcon(u"#FOLDER"_s, true);
    else if (AFileEx != nullptr) {
        // The desktop's icon of the file's kind, looked up once per extension.
        const QString suffix = QFileInfo(AFileEx->Path()).suffix();
        const TVMIcon* shell = FIconList->Add(u"."_s + suffix, AFileEx->Path());
        if (shell != nullptr) icon = &shell->NormalIcon;
    }
    if (icon != nullptr && !icon->isNull()) icon->paint(ACanvas, QRect(AX, AY, kNormalIconSize, kNormalIconSize));
    return true;
}

bool TVMMedia::Marge(const QString& ABaseFile, const QString& AOverlayFile, const QString& AExportFile,
                     bool AAutoAspect, bool AStretch)
{
    if (!VMFileExists(ABaseFile) || !VMFileExists(AOverlayFile) || AExportFile.isEmpty()) return false;
    // An earlier export is removed before any loading, so that a later failure does not leave an
    // old result looking like the new one.
    VMDeleteFile(AExportFile);
    try {
        std::unique_ptr<TIEBitmap> base = VMLoadImage(ABaseFile, 0, 0, true);
        std::unique_ptr<TIEBitmap> overlay = VMLoadImage(AOverlayFile, 0, 0, true);
        if (!base || !overlay) return false;
        if (!Marge(base.get(), overlay.get(), AAutoAspect, AStretch)) return false;
        return SaveToFileAuto(base.get(), AExportFile, DefaultJpegQuality);
    } catch (const std::exception& e) {
        VMLogObject(this, u"Marge: "_s + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
        return false;
    }
}

// Draws the overlay onto ABase itself, from its top left corner. With AAutoAspect an overlay of a
// different aspect is turned by 90 degrees first, in a local bitmap and not in AOverlay.
bool TVMMedia::Marge(TIEBitmap* ABase, TIEBitmap* AOverlay, bool AAutoAspect, bool AStretch)
{
    if (ABase == nullptr || AOverlay == nullptr) return false;
    try {
        const TIEBitmap* overlay = AOverlay;
        TIEBitmap turned;
        if (AAutoAspect &&
            !VMIsSameAspect(ABase->Width(), ABase->Height(), AOverlay->Width(), AOverlay->Height(), true)) {
            turned = *AOverlay;
            if (!VMRotateImage(&turned, 90)) return false;
            overlay = &turned;
        }
        // Without AStretch the size is taken from the overlay after a possible turn, so a turned
        // 300 x 200 overlay is drawn 200 x 300.
        const QSize size = AStretch ? ABase->Size() : overlay->Size();
        overlay->DrawTo(*ABase, QRect(QPoint(0, 0), size), TResampleFilter::rfFastLinear, 255);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Each cache entry's value is the path of a file on disk, which is deleted before the list forgets
// it. The destructor calls this too, so those files do not outlive the object.
void TVMMedia::ClearCache()
{
    QMutexLocker lock(&FLock);
    for (const TVMEasyProperty& entry : std::as_const(FHeicCache)) VMDeleteFile(entry.Value);
    FHeicCache.clear();
}
