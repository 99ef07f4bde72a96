#pragma once
// The media object: the process's one place that turns media files into bitmaps and back.
// Here: its settings, its kind icons, and saving, resampling and drawing with its settings
// and the JPEG defaults (quality 80 for 0 or less; size-limited files of at most 102400
// bytes, the quality stepping down by 5 to 10).

#include "VERarArray.h"
#include "VMClassIcons.h"
#include "VMExts.h"
#include "VMMediaLib.h"

#include <QRecursiveMutex>
#include <QString>

#include <memory>

class QIODevice;
class QImage;
class QPainter;
class TIEBitmap;
class TImageEnIO;
class TVMConsoleIO;
class TVMFileEx;

class TVMMedia
{
public:
    // Fixed values of the media object.
    static constexpr int DefaultJpegQuality = 80;
    static constexpr qint64 AdjustedJpegLimit = 102400;
    static constexpr int AdjustQualityStep = 5;
    static constexpr int AdjustLowestQuality = 10;
    static constexpr int DefaultMovieThumbOffSet = 3000;

    // AShellFileInfo: where the files' own icons come from (the desktop's by default).
    explicit TVMMedia(TVMShellFileInfoFunc AShellFileInfo = VMShellFileInfo);
    ~TVMMedia();
    TVMMedia(const TVMMedia&) = delete;
    TVMMedia& operator=(const TVMMedia&) = delete;

    // --- settings
    QString LibRawIdentifyExe;
    QString FFMPEGExe;  // ffprobe lies beside it
    QString QSVEncExe;
    QString ExifToolExe;
    QString ImageMagickExe;
    QString XPDFBinRoot;
    int FFMPEGThreadsCount() const { return FFFMPEGThreadsCount; }
    // 100 or more gives 99, below -1 gives -1.
    void SetFFMPEGThreadsCount(int AValue);
    int MovieThumbOffSet = DefaultMovieThumbOffSet;  // milliseconds
    TResampleFilter ResampleFilter = TResampleFilter::rfBicubic;
    bool OutputJPEGColorSpaceEnabled = false;
    TieJPEGColorSpace OutputJPEGColorSpace = TieJPEGColorSpace::jcssRGB;
    QString JpegFakeEncryptKey;
    TVMConsoleIO* ConsoleIO = nullptr;  // lent, not owned

    // The kind icons "#MOVIE", "#MUSIC", "#FOLDER" and the files' own icons.
    TVMIconList& IconList() { return *FIconList; }

    // --- saving. A quality of 0 or less means DefaultJpegQuality.
    bool SaveToFileAuto(TImageEnIO* AIO, const QString& APath, int AJPEGQuality);
    bool SaveToFileAuto(TIEBitmap* AIEBitmap, const QString& APath, int AJPEGQuality);
    bool SaveToFileAuto(const QImage* ABitmap, const QString& APath, int AJPEGQuality);
    // A JPEG with AJPEGQuality when positive, else the IO's own quality.
    bool SaveToFileJpeg(TImageEnIO* AIO, const QString& APath, int AJPEGQuality);
    bool SaveToFileJpeg(TImageEnIO* AIO, QIODevice* AStream, int AJPEGQuality);
    bool SaveToFileJpeg(TIEBitmap* AIEBitmap, const QString& APath, int AJPEGQuality);
    bool SaveToFileJpeg(const QImage* ABitmap, const QString& APath, int AJPEGQuality);
    // A JPEG of at most AdjustedJpegLimit bytes when any quality from 80 down to 10 (and at
    // last without the kept markers) gets there, else the last try; the file is replaced
    // whole. Raises when the file cannot be written. AIsAdjusted is not written.
    bool SaveToFileAndAdjust(TImageEnIO* AIO, const QString& APath);
    bool SaveToFileAndAdjust(TImageEnIO* AIO, const QString& APath, bool& AIsAdjusted);
    // Drops the JPEG markers kept from the source.
    void Diet(TImageEnIO* AIO);

    // --- resampling and drawing
    // Keeps the aspect; enlarges only with AZoom (the enlarging filter is fast linear).
    bool ResampleImage(TIEBitmap* AIEBitmap, int AAimWidth, int AAimHeight, bool AZoom);
    // ASrc turned by ARotate and drawn into ADest's box (AX, AY, AWidth, AHeight): filling it
    // with AFit, else fitted and centred; AAlpha is the opacity (0 .. 255, clamped).
    bool DrawImage(TIEBitmap* ADest, TIEBitmap* ASrc, int AX, int AY, int AWidth, int AHeight, int ARotate,
                   int AAlpha, bool AFit);
    // The icon of the file's kind at its normal size at (AX, AY). Always true.
    bool DrawIcon(const TVMFileEx* AFileEx, TVMExtType AExtType, QPainter* ACanvas, int AX, int AY);
    // The overlay file laid over the base file, saved as AExportFile.
    bool Marge(const QString& ABaseFile, const QString& AOverlayFile, const QString& AExportFile, bool AAutoAspect,
               bool AStretch);
    // AOverlay drawn over ABase at (0, 0): turned to ABase's orientation with AAutoAspect, at
    // ABase's size with AStretch, else at its own.
    bool Marge(TIEBitmap* ABase, TIEBitmap* AOverlay, bool AAutoAspect, bool AStretch);

    // Converted HEIC files: source path -> converted file.
    TVMEasyProperties& HeicCache() { return FHeicCache; }
    // Deletes every converted file and empties the cache.
    void ClearCache();

    // The media lock: re-entrant, held across tool runs.
    QRecursiveMutex& Lock() { return FLock; }

private:
    void LoadKindIcons();

    QRecursiveMutex FLock;
    int FFFMPEGThreadsCount = -1;
    TVMEasyProperties FHeicCache;
    std::unique_ptr<TVMIconList> FIconList;
    QRecursiveMutex FIconLock;  // the icon list is drawn from any thread
};
