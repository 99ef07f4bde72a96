#pragma once
// The media object: the process's one place that turns media files into bitmaps and back.
// Here: its settings, its kind icons, loading pictures at a wanted size with their
// metadata, and saving, resampling and drawing with its settings and the JPEG defaults (quality 80 for 0 or less; size-limited files of at most 102400
// bytes, the quality stepping down by 5 to 10).

#include "VERarArray.h"
#include "VMClassIcons.h"
#include "VMExts.h"
#include "VMMediaData.h"
#include "VMMediaJobs.h"
#include "VMMediaLib.h"

#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;
class QImage;
class QPainter;
class TIEBitmap;
class TImageEnIO;
class TVMConsoleIO;
class TVMFileEx;
struct TIOParams;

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
    // A tool query or metadata copy still running after this many milliseconds (PDF pages:
    // per page) is ended and counts as failed; 0 or less waits without limit. The image
    // layer sets DefaultToolTimeoutMs.
    static constexpr int DefaultToolTimeoutMs = 60000;
    int ToolTimeoutMs = 0;

    // The tool paths as the program lays them out under External/ (files, and the folder of
    // pdfinfo and pdftoppm). A tool missing there is the system's one on PATH; each such
    // fall-back is logged once per media object.
    void SetToolPaths(const QString& ALibRawIdentifyExe, const QString& AFFMPEGExe, const QString& AExifToolExe,
                      const QString& AImageMagickExe, const QString& AXPDFBinRoot);

    // The kind icons "#MOVIE", "#MUSIC", "#FOLDER" and the files' own icons.
    TVMIconList& IconList() { return *FIconList; }

    // --- loading. An aim is valid when both sides are above 0 and neither is 2147483647;
    // any other aim means the full size. Every bitmap and record returned is the caller's.
    static bool IsValidAim(int AAimWidth, int AAimHeight);
    // Nil for a missing file; else decoded by kind (a disguised JPEG always as JPEG; audio,
    // PDF, ISO and unknown kinds: nil) and, for a valid aim, fitted into it (never enlarged).
    std::unique_ptr<TIEBitmap> LoadImage(const QString& APath, TVMExtType AExtType, bool AIsJpegFake, int AAimWidth,
                                         int AAimHeight, bool AHighQ);
    std::unique_ptr<TIEBitmap> LoadImage(const QString& APath, TVMExtType AExtType, bool AIsJpegFake, int AAimWidth,
                                         int AAimHeight, TResampleFilter AResampleFilter, bool AHighQ);
    // No existence test; RAW decoded with AFullLoadRaw; nil for a nil or empty bitmap.
    std::unique_ptr<TIEBitmap> LoadImage(const QString& APath, TVMExtType AExtType, bool AIsJpegFake, int AAimWidth,
                                         int AAimHeight, bool AFullLoadRaw, TResampleFilter AResampleFilter,
                                         bool AHighQ);
    // The previous one with the record's AimWidth, AimHeight and ResampleFilter.
    std::unique_ptr<TIEBitmap> LoadImage(const QString& APath, TVMExtType AExtType, bool AIsJpegFake,
                                         const TieBatchSaveInfo& AInfo, bool AFullLoadRaw, bool AHighQ);
    // Records with metadata and a bitmap fitted into the aim (the metadata's size for an
    // invalid aim); nil when nothing could be decoded.
    std::unique_ptr<TieImageData> LoadThumbnailFromImage(const QString& APath, bool AIsJpegFake, int AAimWidth,
                                                         int AAimHeight, TResampleFilter AResampleFilter);
    std::unique_ptr<TieImageData> LoadThumbnailFromHeic(const QString& APath, int AAimWidth, int AAimHeight,
                                                        TResampleFilter AResampleFilter);
    std::unique_ptr<TieImageData> LoadThumbnailFromRaw(const QString& APath, int AAimWidth, int AAimHeight,
                                                       TResampleFilter AResampleFilter, bool AFullLoad);
    std::unique_ptr<TieImageData> LoadThumbnailFromMovie(const QString& APath, int AAimWidth, int AAimHeight,
                                                         TResampleFilter AResampleFilter);
    // The photo decoder: a disguised JPEG deciphered in memory (read as a plain JPEG when
    // that fails), fitted into a valid aim, turned upright. A decoder error is logged and,
    // unless the file is a JPEG by content, name or disguise, answered by VMLoadImageWithoutIE.
    std::unique_ptr<TIEBitmap> GenerateImageFromImage(const QString& APath, bool AIsJpegFake, int AAimWidth,
                                                      int AAimHeight);
    // HEIC: decoded through libheif (its own orientation boxes applied) into a JPEG with the
    // HEIC's EXIF (orientation upright) in the temporary folder, kept in the HEIC cache for
    // the object's life and loaded from there. ACacheFile is that JPEG when a bitmap comes
    // back, else empty; it stays the cache's.
    std::unique_ptr<TIEBitmap> GenerateImageFromHeic(const QString& APath, QString& ACacheFile, int AAimWidth,
                                                     int AAimHeight, bool AAutoRotate);
    std::unique_ptr<TIEBitmap> GenerateImageFromHeic(const QString& APath, int AAimWidth, int AAimHeight,
                                                     bool AAutoRotate);
    // RAW through LibRaw: camera white balance, no auto white balance, never the embedded
    // preview; half size when the aim needs no more, unless AFullLoad. AAutoRotate turns it
    // upright by the file's orientation.
    std::unique_ptr<TIEBitmap> GenerateImageFromRaw(const QString& APath, int AAimWidth, int AAimHeight,
                                                    bool AFullLoad, bool AAutoRotate);
    // A movie frame at AOffSet ms (at 0 ms when none comes there); the movie's data read
    // first through LoadInfoFromMovie, or the given AMovieData.
    std::unique_ptr<TIEBitmap> GenerateImageFromMovie(const QString& APath, int AAimWidth, int AAimHeight, int AOffSet,
                                                      bool AHighQ);
    std::unique_ptr<TIEBitmap> GenerateImageFromMovie(const QString& APath, int AAimWidth, int AAimHeight, int AOffSet,
                                                      TieMovieData* AMovieData, bool AHighQ);
    // One frame through ffmpeg, scaled to the aim by ffmpeg; nil without AMovieData. The
    // movie data's LastSliceFramePosition takes AOffSet whenever ffmpeg wrote a frame.
    std::unique_ptr<TIEBitmap> GenerateImageFromMovieWithFFMPEG(const QString& APath, int AAimWidth, int AAimHeight,
                                                                int AOffSet, TieMovieData* AMovieData, bool AHighQ);
    // ffmpeg's arguments (after the program) for that frame: AMovie is handed over as it
    // stands, AFrameName is the frame file's name in the temporary folder.
    static QStringList MovieFrameArguments(const QString& AMovie, int AAimWidth, int AAimHeight, int AOffSet,
                                           const TieMovieData& AMovieData, bool AHighQ, const QString& AFrameName);
    // The desktop shell's picture of a file; there is no shell extractor here: nil.
    std::unique_ptr<TIEBitmap> ExtractImage(const QString& AFileName, int AMaxWidth, int AMaxHeight, quint32 AFlags);
    // Queries: the file's parameters, its size, its shooting date (the file date when none).
    bool GetParams(const QString& APath, TIOParams& AParams);
    bool GetImageSize(const QString& APath, int& AWidth, int& AHeight);
    TDateTime GetShootingDateTime(const QString& APath, TVMExtType AExtType, bool AIsJpegFake);

    // --- metadata. True when the file's metadata could be read into the record; a failed
    // read leaves the record as it was. Parameters only, never the pixels.
    bool LoadExifFromImage(TieImageData* AImageData, bool AIsJpegFake);
    // The HEIC's metadata from its cached JPEG (converted first when needed).
    bool LoadExifFromHeic(TieImageData* AImageData);
    // False unless the RAW identify tool accepts the file; then LibRaw's metadata, the model
    // of an "Apple" camera from ExifTool, and the shooting date moved by the system time
    // zone's standard offset.
    bool LoadExifFromRaw(TieImageData* AImageData);
    bool LoadInfoFromMovie(TieImageData* AImageData);
    // The reader's EXIF block (decoded by exiv2) copied into the record's EXIF fields;
    // the record's size grows to the picture's upright size.
    static void SetExif(TieImageData* AImageData, const TIOParams& AParams);

    // --- tool queries. Each holds the media lock, never hands a file of 5 bytes or less
    // to a tool, and answers a missing tool, a failed run or unreadable output with false.
    // Paths given to the tools are absolute; nothing goes through a shell.
    // The RAW identify tool accepts the file.
    bool IsAvailableRawFile(const QString& AFile);
    // A RAW file's parameters through LibRaw, without decoding: size, orientation, and an
    // EXIF block with make, model, shooting date and exposure; false when LibRaw refuses it.
    bool LoadRawMeta(const QString& APath, TIOParams& AParams);
    // ExifTool's camera model of a RAW file (AModel unchanged when it gives none).
    bool LoadRawMetaWithExifTool(const QString& APath, QString& AModel);
    // The creation time, make and model from ExifTool.
    bool LoadMovieMetaWithExifTool(const QString& APath, TieMovieData* AMovieData);
    // The movie record from ffprobe's description of the container and its streams.
    bool LoadMovieMetaWithFFProbe(const QString& APath, TieMovieData* AMovieData);
    bool MovieHasAudio(const QString& APath);
    // The hardware encoder's own check.
    bool IsAllowQSV();
    // Both below 100 stay; else the smaller becomes 100 and the other keeps the ratio.
    static void SmallingSampleAspectRatio(int& A, int& B);
    // The parsers behind the queries, on the tools' output.
    static bool ParseRawIdentify(const QString& AOutput);
    static void ResetMovieData(TieMovieData& AData);
    // False when AJson is not an object; a description without streams or format leaves
    // the record as it is and is true.
    static bool ParseFFProbe(const QByteArray& AJson, const QByteArray& AErrors, TieMovieData& AData);
    static bool ParseExifToolMovieMeta(const QByteArray& AJson, TieMovieData& AData);
    static bool ParseExifToolModel(const QByteArray& AJson, QString& AModel);
    // ExifTool's "yyyy:mm:dd hh:nn:ss[.zzz][+-hh:mm]" in Japan time: the offset applied
    // (none means universal time) unless AIgnoreOffset; NaN, logged, when it does not convert.
    static TDateTime ParseExifToolDateTime(const QString& AValue, bool AIgnoreOffset);
    static bool TryParseExifToolDateTime(const QString& AValue, bool AIgnoreOffset, TDateTime& ADateTime);
    // ffprobe beside FFMPEGExe (the one on PATH when no ffmpeg is set).
    QString FFProbeExe() const;

    // --- PDF pages through poppler's pdfinfo and pdftoppm in XPDFBinRoot.
    // ANow pages done of AMax; setting ACancel stops the export.
    using TieExportPDFProgressEvent =
        std::function<void(TVMMedia* ASender, int ANow, int AMax, const QString& AInfo, bool& ACancel)>;
    // True with the page count when pdfinfo gave one above 0.
    bool GetPDFInfo(const QString& APDFFile, int& APages);
    // Every page as a 300 dpi PNG "<base>-NNNNNN.png" in AExportDir (made when missing),
    // dated like the PDF; the base is the PDF's name, numbered on when taken. A cancel or a
    // failed run stops the tool and removes its pages.
    bool ExtractPDFToPNG(const QString& APDFFile, const QString& AExportDir, TVMFiles& APNGFiles,
                         const TieExportPDFProgressEvent& AProgressEvent = {});

    // --- metadata copies through ExifTool (without the media lock). False when a file,
    // folder, ExifTool or the lent console runner is missing; ExifTool's exit code and first
    // error line are logged. A path with "%" that ExifTool would read as a file-name format
    // (after -tagsfromfile or -w) reaches it through a link without "%".
    // All tags of AToFile replaced by AFromFile's (less the orientation when asked); false
    // too when ExifTool fails.
    bool CopyMeta(const QString& AFromFile, const QString& AToFile, bool AExcludeOrientation);
    // Templates: blank-separated arguments, double quotes group; %INPUT_FOLDER%,
    // %TARGET_FOLDER%, %META_EXT% and %EXCLUDE_TAG% are filled inside the arguments (%f is
    // ExifTool's own). An empty template means the built-in one. True once ExifTool ran.
    // Sidecars "<AToPath><base name><AMetaExt>" of the files directly in AFromPath.
    bool ExportMeta(const QString& AFromPath, const QString& AToPath, const QString& AMetaExt,
                    const QString& AExportCommandLine);
    // The sidecars' tags copied, each into its own group, into the JPEG files below AToPath,
    // matched by base name. A template whose last argument is %TARGET_FOLDER% works on the
    // files that have a sidecar only (none: nothing runs, true); the others keep their tags.
    bool ApplyMeta(const QString& AFromPath, const QString& AToPath, const QString& AMetaExt,
                   bool AExcludeOrientation, const QString& AApplyCommandLine);
    // The EXIF image width and height of the JPEG files below ATargetPath set to their size.
    bool ApplyImageSizeToMeta(const QString& ATargetPath, const QString& AApplyCommandLine);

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

    // --- production tool runs. Templates are cut into arguments (blanks separate, double
    // quotes group, a bare "|" joins two programs) and run without a shell; placeholders are
    // filled inside the arguments, and one that stands alone as an argument and names a list
    // of options becomes those options. Files reach ffmpeg as absolute "file:" paths and
    // ImageMagick with an explicit coder. Each run holds the media lock, deletes the old
    // output first and is true when the output exists and is not empty. With a receive
    // event the tool runs on the lent console runner, whose two receive events are the
    // caller's for the run; without one it is started on its own and polled every 50 ms.
    using TciReceiveEvent = std::function<void(TVMConsoleIO* ASender, const QString& AText)>;
    bool FFmpeg(const QString& ACurrentFile, const QString& ANewFile, const QString& AOption,
                const TciReceiveEvent& AReceiveMessageEvent);
    bool ImageMagick(const QString& AInputFile, const QString& AOutputFile, const QString& AOption,
                     const TciReceiveEvent& AReceiveMessageEvent);
    // Empty options copy the streams.
    bool RegenerateMovie(const QString& ACurrentFile, const QString& ANewFile, const QString& AVideoCodecOption,
                         const QString& AAudioCodecOption, const TciReceiveEvent& AReceiveMessageEvent);
    bool RegenerateMovie(const QString& ACurrentFile, const QString& ANewFile, const QString& ACodecOption,
                         const TciReceiveEvent& AReceiveMessageEvent);

    // --- disc video encodings (an empty AFFmpegCommandLine means the built-in template).
    bool ExportDVDVideoFromImages(const QString& AImagesPath, const QString& AExportPath,
                                  const QString& AFFmpegCommandLine);
    bool ExportDVDVideoFromImages(const QString& AImagesPath, const QString& AExportPath, const QString& AAVSFile,
                                  const QString& AFFmpegCommandLine, const TciReceiveEvent& AReceiveMessageEvent);
    bool ExportDVDVideoHybrid(const QString& AExportPath, const QString& AAVSFile, const QString& AFFmpegCommandLine,
                              const TciReceiveEvent& AReceiveMessageEvent);
    bool ExportBDVideoHybrid(const QString& AExportPath, const QString& AAVSFile, const QString& AFFmpegCommandLine,
                             const TciReceiveEvent& AReceiveMessageEvent);
    bool ExportBDVideoFromImages(const QString& AImagesPath, const QString& AExportPath, int AWidth, int AHeight,
                                 const QString& AAVSFile, const QString& AFFmpegCommandLine,
                                 const TciReceiveEvent& AReceiveMessageEvent);
    bool ExportDVDVideoFromMovie(const QString& AFile, const QString& AExportFile, double AStart, double AEnd,
                                 bool ANoSound, bool AReqStartEnd, int ARotate, const QString& AFFmpegCommandLine,
                                 const TciReceiveEvent& AReceiveMessageEvent);
    bool ExportBDVideoFromMovie(const QString& AFile, const QString& AExportFile, int AWidth, int AHeight,
                                double AStart, double AEnd, bool ANoSound, bool AReqStartEnd, int ARotate,
                                const QString& AFFmpegCommandLine, const TciReceiveEvent& AReceiveMessageEvent);
    bool ExportHybridVideo(const QString& AFile, const QString& AExportFile, int AWidth, int AHeight, double AStart,
                           double AEnd, bool ANoSound, bool AReqStartEnd, int ARotate,
                           const QString& AFFmpegCommandLine, int& AResampleWidth, int& AResampleHeight,
                           int& AMarginX, int& AMarginY, const TciReceiveEvent& AReceiveMessageEvent);
    // The picture of a AMovieWidth x AMovieHeight movie with sample aspect ASarX:ASarY,
    // turned by ARotate, scaled into AWidth x AHeight keeping its display aspect and
    // centred; false when the movie gives no size.
    static bool DiscVideoGeometry(int AMovieWidth, int AMovieHeight, int ASarX, int ASarY, int ARotate, int AWidth,
                                  int AHeight, int& AResampleWidth, int& AResampleHeight, int& AMarginX,
                                  int& AMarginY);

    // --- still frames of a movie as "%.8d.jpg" in the job's folder.
    bool ExportImagesFromMovie(const TieExportImagesFromMovieInfo& AInfo,
                               const TieExportImagesFromMovieProgressEvent& AProgressEvent = {});
    bool ExportImagesFromMovieOneByOne(const TieExportImagesFromMovieInfo& AInfo,
                                       const TieExportImagesFromMovieProgressEvent& AProgressEvent = {});
    bool ExportImagesFromMovieCheck(const TieExportImagesFromMovieInfo& AInfo);
    // The frame at MovieThumbOffSet saved as AExportPath; on true AIEBitmap holds it.
    bool ExportImageFromMovie(const QString& APath, const QString& AExportPath, const TieMovieData* AMovieData,
                              std::unique_ptr<TIEBitmap>& AIEBitmap);
    // The frame rate, the frames expected and whether the export thins its frames, for a
    // movie of ALengthSec seconds (0: unknown).
    static void MovieFramePlan(const TieExportImagesFromMovieInfo& AInfo, double ALengthSec, double& ARate,
                               int& AExpected, bool& ARoughMode);
    // "hh:mm:ss.zzz" of a position in seconds.
    static QString MovieTimeStamp(double ASeconds);

    // --- batch export of one source to several targets (sorted largest first in place).
    bool BatchSaveToFile(const TVMFileEx* AFileEx, TVMExtType AExtType, TieBatchSaveInfos& AInfos,
                         bool AInitialLoadIsFull);
    bool _BatchSaveToFile(const TVMFileEx* AFileEx, TVMExtType AExtType, TieBatchSaveInfos& AInfos,
                          bool AInitialLoadIsFull);
    bool EditedPhotoExport(const TIOParams& AParams, const TieBatchSaveInfo& AInfo, const TIEBitmap* AIEBitmap);
    void ApplyEffect(const TieBatchSaveInfo& AInfo, TIEBitmap* AIEBitmap);
    std::unique_ptr<TIEBitmap> ApplyEffectAndCopyIEBitmap(const TieBatchSaveInfo& AInfo, const TIEBitmap* AIEBitmap);
    // The source's EXIF block, turned upright (orientation 1), into AParams; nothing when
    // the file carries none.
    void SetExif(const TVMFileEx* AFileEx, TVMExtType AExtType, bool AIsJpegFake, TIOParams& AParams);
    // The pause between two attempts of BatchSaveToFile; a plain sleep when empty.
    std::function<void(int AMs)> BatchRetrySleeper;

    // Converted HEIC files: source path -> converted file.
    TVMEasyProperties& HeicCache() { return FHeicCache; }
    // Deletes every converted file and empties the cache.
    void ClearCache();

    // The media lock: re-entrant, held across tool runs.
    QRecursiveMutex& Lock() { return FLock; }

private:
    void LoadKindIcons();
    // One tool run through the console runner (a runner of its own when none is lent), in
    // ACurrentDir (the user's temporary folder when empty); true when it started and ended.
    // APoll is called about every 50 ms while the tool runs; its false ends the tool, and
    // so does the time-out (ATimeoutMs, ToolTimeoutMs when negative): both give false.
    bool RunTool(const QStringList& AArgs, QByteArray& AOutput, QByteArray& AErrors,
                 const QString& ACurrentDir = QString(), const std::function<bool()>& APoll = {},
                 qint64 ATimeoutMs = -1);
    // A tool found at APath, else the system's ASystemName on PATH (logged once per name).
    QString ToolOrSystem(const QString& APath, const QString& ASystemName);
    // The HEIC cache's JPEG for APath under the media lock: a valid entry, or a fresh
    // conversion (AFresh). ASection names the caller in the log lines. False, ACacheFile
    // empty, when nothing could be made.
    bool HeicCacheFile(const QString& APath, const QString& ASection, QString& ACacheFile, bool& AFresh);
    // After using the cache file: a fresh one that served enters the cache; one that did
    // not serve is deleted (and its entry dropped).
    void SettleHeicCacheFile(const QString& APath, const QString& ACacheFile, bool AFresh, bool AServed);
    // An ExifTool run of the metadata copies on the lent runner, claimed for the run; false
    // when it could not start or was ended at the time-out; AExitCode is ExifTool's.
    bool RunMetaCopy(const QString& ASection, const QStringList& AArgs, int& AExitCode);
    // Reads the file (deciphered in memory when disguised) into AIO; false when the reader
    // failed, AError then holds its message.
    bool ReadInto(TImageEnIO& AIO, const QString& APath, bool AIsJpegFake, bool AParamsOnly, QString& AError);

    QRecursiveMutex FLock;
    int FFFMPEGThreadsCount = -1;
    QSet<QString> FToolFallbacksLogged;
    TVMEasyProperties FHeicCache;
    std::unique_ptr<TVMIconList> FIconList;
    QRecursiveMutex FIconLock;  // the icon list is drawn from any thread
};
