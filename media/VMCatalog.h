#pragma once
// The catalog of imported items: the items (TcaItem) in their list (TcaItems), their
// thumbnails and display buffers, the two thumbnail loader threads and item research.
//
// The catalog lives on the thread that made it (the main thread). Its loader threads reach
// it by blocking calls onto that thread; every wait of the main thread for them (stopping
// the loaders, Clear, the destructor, an item's busy mark) keeps serving those calls.
// The item list has a lock of its own: adding, deleting, sorting and every walk of the
// list take it, so request workers may change the list while the loaders choose.

#include "VMExts.h"
#include "VMProperties.h"
#include "VMTypes.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QThread;
class TIEBitmap;
class TieExifData;
class TieMovieData;
class TVMCatalog;
class TVMFilesEx;
class TVMFileEx;
class TVMIEImageList;
class TVMIcon;
class TVMIconList;
class TVMIniFile;
class TVMMedia;
class TcaCacheFile;
class TcaItem;
class TcaLoadThumbThread;
struct TVMFile;

enum class TcaCacheMode { cmReadOnly, cmReadWrite };
enum class TcaThumbnailLoadMode { tlmOS, tlmSelf };
enum class TcaThumbnailThreadLoopMode { lmodeAutoTerminate, lmodeEver };
enum class TcaThumbnailThreadRunMode { rmodeJPEG, rmodeOther };

// Totals of a list of items by kind.
struct TcaTotalInfo
{
    qint64 TotalSize = 0;
    int TotalNum = 0;
    int JpegNum = 0;
    int TiffNum = 0;
    int BmpNum = 0;
    int HeicNum = 0;
    int PngNum = 0;
    int RawNum = 0;
    int MovieNum = 0;
    int MusicNum = 0;
    int PDFImageNum = 0;
    int ISONum = 0;
    int VideoFrameNum = 0;
    double TotalMovieLengthSec = 0;
};

using TcaItemList = QList<TcaItem*>;

// One labelled line describing an item: the display label, the value and a fixed key.
struct TcaInfo
{
    QString Name;
    QString Value;
    QString Key;
};
using TcaInfos = QList<TcaInfo>;

// The events. All run on the catalog's thread, except OnGetIsBroken, which a loader's
// research also asks on its own thread.
using TcaGetHighPriorityItemEvent = std::function<void(TVMCatalog* ASender, TcaItemList& AList, bool& AOnlyThisList)>;
using TcaThumbnailLoadedEvent = std::function<void(TVMCatalog* ASender, const TcaItemList& AList, bool AInOtherTime)>;
using TcaGetIsBrokenEvent = std::function<void(TVMCatalog* ASender, TcaItem* AItem, bool& AIsBroken)>;
using TcaGetCopySkipEvent = std::function<void(TVMCatalog* ASender, TcaItem* AItem, bool& ASkip)>;
using TcaGetIncludeInCatalogInfoEvent = std::function<void(TVMCatalog* ASender, TcaItem* AItem, bool& AInclude)>;
using TcaCopiedEvent = std::function<void(TVMCatalog* ASender, TcaItem* AItem)>;
using TcaCopyFailedEvent = std::function<void(TVMCatalog* ASender, TcaItem* AItem, bool& AContinue)>;

class TcaItem
{
public:
    explicit TcaItem(TVMCatalog* AOwner);
    // Drops the item's thumbnail and display buffer from the catalog.
    ~TcaItem();
    TcaItem(const TcaItem&) = delete;
    TcaItem& operator=(const TcaItem&) = delete;

    TVMCatalog* Owner() const { return FOwner; }
    TVMProperties& Props() { return *FProps; }
    const TVMProperties& Props() const { return *FProps; }
    // 24 lower-case hex digits, made once.
    const QString& ID() const { return FID; }

    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& AValue) { FCaption = AValue; }
    const QString& OriginalCaption() const { return FOriginalCaption; }
    void SetOriginalCaption(const QString& AValue) { FOriginalCaption = AValue; }
    // The copy once it is made and exists, else the path as imported.
    QString FilePath() const;
    const QString& StoredFilePath() const { return FFilePath; }
    // The imported path's extension, lower-cased, with its dot.
    QString FileExt() const;
    // The extension as it stood (case kept); used for captions.
    const QString& OriginalFileExt() const { return FFileExt; }
    TVMExtType ExtType() const;
    qint64 FileSize() const { return FFileSize; }
    void SetFileSize(qint64 AValue) { FFileSize = AValue; }
    TDateTime FileDate() const { return FFileDate; }
    void SetFileDate(TDateTime AValue) { FFileDate = AValue; }
    int FileType() const { return FFileType; }
    void SetFileType(int AValue) { FFileType = AValue; }
    const QString& CopyPath() const { return FCopyPath; }
    void SetCopyPath(const QString& AValue) { FCopyPath = AValue; }
    bool CopyAndDelete() const { return FCopyAndDelete; }
    void SetCopyAndDelete(bool AValue) { FCopyAndDelete = AValue; }
    TDateTime SwapDate() const { return FSwapDate; }
    void SetSwapDate(TDateTime AValue) { FSwapDate = AValue; }
    int Rotate() const { return FRotate; }
    void SetRotate(int AValue) { FRotate = AValue; }
    int InitialRotate() const { return FInitialRotate; }
    int GroupCode() const { return FGroupCode; }
    void SetGroupCode(int AValue) { FGroupCode = AValue; }
    TVMIniFile* Ini() const { return FIni; }
    void SetIni(TVMIniFile* AValue) { FIni = AValue; }
    const QString& ParentMovieName() const { return FParentMovieName; }
    void SetParentMovieName(const QString& AValue) { FParentMovieName = AValue; }
    bool IsCopied() const { return FIsCopied; }
    void SetIsCopied(bool AValue) { FIsCopied = AValue; }
    bool IsVirtual() const { return FIsVirtual; }
    void SetIsVirtual(bool AValue) { FIsVirtual = AValue; }
    bool IsJpegFake() const { return FIsJpegFake; }
    void SetIsJpegFake(bool AValue) { FIsJpegFake = AValue; }
    bool IsBrokenFile() const { return FIsBrokenFile; }
    bool IsSupportedRAW() const { return FIsSupportedRAW; }
    void SetIsSupportedRAW(bool AValue) { FIsSupportedRAW = AValue; }
    // The work bitmap, made 1 x 1 on first use.
    TIEBitmap* Bitmap();
    bool HasBitmap() const { return FBitmap != nullptr; }
    void FreeBitmap();
    int ImageWidth() const { return FImageWidth; }
    void SetImageWidth(int AValue) { FImageWidth = AValue; }
    int ImageHeight() const { return FImageHeight; }
    void SetImageHeight(int AValue) { FImageHeight = AValue; }
    bool MovieIsShorty() const { return FMovieIsShorty; }
    void SetMovieIsShorty(bool AValue) { FMovieIsShorty = AValue; }
    TcaCacheFile* CacheFile() const { return FCacheFile; }
    void SetCacheFile(TcaCacheFile* AValue) { FCacheFile = AValue; }
    void* Pointer() const { return FPointer; }
    void SetPointer(void* AValue) { FPointer = AValue; }
    bool IsParamsResearched() const { return FIsParamsResearched; }
    void SetIsParamsResearched(bool AValue) { FIsParamsResearched = AValue; }
    bool IsLoadThumbnailDone() const { return FIsLoadThumbnailDone; }
    void SetIsLoadThumbnailDone(bool AValue) { FIsLoadThumbnailDone = AValue; }
    // A decode of the picture from the file itself succeeded (its thumbnail, or a cache
    // record holding one); a photo only looked at is not known to decode.
    bool IsDecoded() const { return FIsDecoded; }
    void SetIsDecoded(bool AValue) { FIsDecoded = AValue; }

    // Removes the item from its catalog and frees it (after a loader let go of it).
    void Delete();
    // A change drops the display buffer.
    void SetBroken(bool AValue);

    // Add 90, 270 or 180 degrees (modulo 360) and drop the display buffer; always true.
    bool LeftRotate();
    bool RightRotate();
    bool Rotate180();

    // Kind tests.
    bool IsImage();
    bool IsGeneralImage() const;
    bool IsResearchTarget() const;
    bool IsResearched() const;
    bool IsBroken();
    bool IsCopySkip();
    bool IsIncludeCatalogInfo();
    bool IsBusy() const;

    // Dates: SwapDate first; then the metadata's dates once researched; Date falls back to
    // the file's date, ShootingDate to NaN.
    TDateTime Date() const;
    TDateTime ShootingDate() const;
    bool IsDateFromMeta() const;

    // Labels.
    const QStringList& LabelList() const { return FLabels; }
    int LabelCount() const { return static_cast<int>(FLabels.size()); }
    QString Labels(int AIndex) const;
    void SetLabels(int AIndex, const QString& AValue);
    void SetLabels(const QStringList& AValues);
    int AddLabel(const QString& AName);
    void DeleteLabel(int AIndex);
    void DeleteLabel(const QString& AName);
    void DeleteAllLabel();
    int FindLabel(const QString& AName) const;
    QString ParentFolder() const;
    // The icon of the item's kind: "#MOVIE" or "#MUSIC" (with the desktop's type name of the
    // extension), else the desktop's entry for the extension; nil when there is none.
    TVMIcon* Icon();

    // Metadata copies, under the catalog's data-access lock.
    void SetExifData(const TieExifData* AValue);
    void SetMovieData(const TieMovieData* AValue);
    std::unique_ptr<TieExifData> GetExifDataCopy() const;
    // The EXIF facts (18 lines) and the file facts (6 lines), without the lines whose key
    // is in AExcludeKeys.
    TcaInfos GetExifInfos(const QStringList& AExcludeKeys = {});
    TcaInfos GetItemInfos(const QStringList& AExcludeKeys = {});
    std::unique_ptr<TieMovieData> GetMovieDataCopy() const;
    bool HasExifData() const;
    bool HasMovieData() const;

    // Thumbnails and display buffers, kept by the catalog.
    void SetThumbnail(const TIEBitmap* ABitmap);
    std::unique_ptr<TIEBitmap> GetThumbnailCopy() const;
    bool GetThumbnailCopy(TIEBitmap* ABitmap) const;
    void DeleteThumbnail();
    bool HasThumbnail() const;
    void SetDisplayBuffer(const TIEBitmap* ABitmap);
    std::unique_ptr<TIEBitmap> GetDisplayBufferCopy() const;
    void DeleteDisplayBuffer();
    // A load that fails marks the item broken (audio and ISO images excepted) and tells
    // OnThumbnailLoaded, as the loader threads do.
    bool LoadThumbnail(int AThreadID);
    bool LoadThumbnail(const TIEBitmap* AIEBitmap, int AThreadID);
    // The busy mark: waits while another thread holds the item, then holds it.
    void BeginAccess();
    void EndAccess();

    // Research: reads the file's parameters once; LoadAndCheckParams marks an unusable
    // item broken. Both wait while a loader works on the item.
    bool LoadParams();
    bool LoadAndCheckParams();

private:
    friend class TcaItems;
    friend class TVMCatalog;
    // A non-blank text becomes the caption; the first one also the original caption.
    void SetCaptionText(const QString& AText);
    void SetStoredPath(const QString& APath);
    void ReplaceRotate(int AValue) { FInitialRotate = FRotate = AValue; }

    TVMCatalog* const FOwner;
    std::unique_ptr<TVMProperties> FProps;
    QString FID;
    QString FCaption;
    QString FOriginalCaption;
    QString FFilePath;
    QString FFileExt;
    qint64 FFileSize = 0;
    TDateTime FFileDate = 0;
    std::atomic<int> FFileType = 0;
    QString FCopyPath;
    bool FCopyAndDelete = false;
    TDateTime FSwapDate;
    int FRotate = 0;
    int FInitialRotate = 0;
    int FGroupCode = 0;
    TVMIniFile* FIni = nullptr;
    QStringList FLabels;
    QString FParentMovieName;
    bool FIsCopied = false;
    bool FIsVirtual = false;
    bool FIsJpegFake = false;
    std::atomic<bool> FIsBrokenFile = false;
    bool FIsSupportedRAW = false;
    std::unique_ptr<TIEBitmap> FBitmap;
    std::atomic<int> FImageWidth = 0;
    std::atomic<int> FImageHeight = 0;
    std::unique_ptr<TieExifData> FExifData;
    std::unique_ptr<TieMovieData> FMovieData;
    bool FMovieIsShorty = false;
    TcaCacheFile* FCacheFile = nullptr;
    void* FPointer = nullptr;
    std::atomic<bool> FIsParamsResearched = false;
    std::atomic<bool> FIsLoadThumbnailDone = false;
    std::atomic<bool> FIsDecoded = false;
};

// The catalog's items, in insertion order until sorted; owns them. Every operation takes
// the list's lock; Lock() holds it across several steps. The loaders' choice takes it on
// the catalog's thread, so a worker holding it must not wait for that thread meanwhile.
class TcaItems
{
public:
    explicit TcaItems(TVMCatalog* AOwner);
    ~TcaItems();
    TcaItems(const TcaItems&) = delete;
    TcaItems& operator=(const TcaItems&) = delete;

    TVMCatalog* Owner() const { return FOwner; }
    QRecursiveMutex& Lock() const { return FLock; }
    int Count() const;
    // The item at AIndex; nil outside the list.
    TcaItem* Items(int AIndex) const;
    TcaItem* GetItem(int AIndex) const { return Items(AIndex); }
    int IndexOf(const TcaItem* AItem) const;
    // A copy of the list as it is now.
    TcaItemList Snapshot() const;

    // Nil when the extension is not enabled or an item has this path already.
    TcaItem* Add(const QString& AFilePath, const TVMProperties* AProps);
    TcaItem* Add(const TVMFileEx* AFile);
    TcaItem* Add(const TVMFile& AFile, const TVMProperties* AProps);
    // Appends without checks; the list takes the item.
    void Add(std::unique_ptr<TcaItem> AItem);
    void LoadProps(TcaItem* AItem, const TVMProperties* AProps);
    void FixCaption(int AIndex);
    // Caption without case, over every item but the last.
    TcaItem* FindItem(const QString& ACaption) const;
    // Deletes every item, front first.
    void FreeItems();

private:
    friend class TcaItem;
    friend class TVMCatalog;
    bool Refused(const QString& APath) const;
    TcaItem* AddRecord(const TVMFile& AFile, const TVMProperties* AProps);
    void FinishAdd(TcaItem* AItem, const TVMProperties* AProps);
    // Takes the item out of the list (not freed); nil when absent.
    std::unique_ptr<TcaItem> Extract(TcaItem* AItem);
    void Sort(const std::function<bool(const TcaItem*, const TcaItem*)>& ALess);

    TVMCatalog* const FOwner;
    mutable QRecursiveMutex FLock;
    std::vector<std::unique_ptr<TcaItem>> FList;
};

class TVMCatalog
{
public:
    static constexpr qint64 ImageListMaxSize = 52428800;
    static constexpr int LoadAttempts = 5;
    static constexpr int PollMs = 50;

    // Lives on the calling thread, which serves the loaders' calls.
    TVMCatalog();
    // Clear, stop the loaders, free everything.
    ~TVMCatalog();
    TVMCatalog(const TVMCatalog&) = delete;
    TVMCatalog& operator=(const TVMCatalog&) = delete;

    // --- settings
    TVMMedia* Media = nullptr;  // not owned
    TcaThumbnailThreadLoopMode ThumbnailThreadLoopMode = TcaThumbnailThreadLoopMode::lmodeAutoTerminate;
    TcaThumbnailLoadMode ThumbnailLoadMode = TcaThumbnailLoadMode::tlmSelf;
    std::atomic<int> ThumbnailWidth = 240;
    std::atomic<int> ThumbnailHeight = 240;
    bool CopyCandidateIsReserchedOnly = false;
    bool CopyCandidateIsAllReserched = false;
    qint64 CopyCandidateAllowSize = 0;
    bool CopyWithCRCCheck = false;
    bool DeleteTemp = true;
    bool AllowCacheSwap() const { return FAllowCacheSwap; }
    void SetAllowCacheSwap(bool AValue);
    TcaCacheMode CacheMode() const { return FCacheMode; }
    void SetCacheMode(TcaCacheMode AValue) { FCacheMode = AValue; }

    // The folder below which TempRootPath may delete trees (the program's temporary root);
    // empty: nothing is ever deleted.
    QString ProgramTempRoot;
    QString TempRootPath() const { return FTempRootPath; }
    // Stores the folder with a trailing "/" and makes it; with DeleteTemp the old and the
    // new folder's trees are deleted first, but only inside ProgramTempRoot (others are
    // logged and left).
    void SetTempRootPath(const QString& AValue);

    // Waits of the catalog and its loaders (idle polls, busy marks); tests make them short.
    std::function<void(int AMilliseconds)> Sleeper;

    // --- events
    TcaGetHighPriorityItemEvent OnGetHighPriorityItemForLoadThumb;
    TcaThumbnailLoadedEvent OnThumbnailLoaded;
    TcaGetIsBrokenEvent OnGetIsBroken;
    TcaGetCopySkipEvent OnGetCopySkip;
    TcaGetIncludeInCatalogInfoEvent OnGetIncludeInCatalogInfo;
    TcaCopiedEvent OnCopied;
    TcaCopyFailedEvent OnCopyFailed;

    // --- contents
    TcaItems& Items() { return *FItems; }
    const TcaItems& Items() const { return *FItems; }
    TVMExts& Exts() { return *FExts; }
    // "#MOVIE", "#MUSIC" and the desktop's icons by extension; used on the catalog's thread.
    TVMIconList& Icons() { return *FIcons; }
    const QStringList& AllLabels() const { return FAllLabels; }
    void Clear();
    void ClearCopiedFlag();
    void SortItems();
    TcaItem* FindItem(const QString& ACaption) const;
    TcaItem* FindItemWithID(const QString& AID) const;
    TcaItem* FindItemWithFilePath(const QString& APath) const;
    TcaItem* FindItemWithCopyFileName(const QString& AFile) const;
    // Nil for an empty catalog.
    std::unique_ptr<TVMFilesEx> GetFilesEx() const;

    // --- counts
    int GoodCount();
    bool IsAllExists() const;
    bool IsAllLoadThumbnailDone() const;
    bool IsAllCopied();
    qint64 GetTotalSize() const;
    qint64 GetCopyTargetSize();
    int CopyProgress();
    TcaTotalInfo GetCatalogInfo(const TcaItemList* AList, double AMovietizedImageDuration) const;
    int GetItemCountWhichHasProperty(const QString& AName);
    bool ExtTypeExists(TVMExtType AKind);
    static bool IsGeneralImage(const TcaItem* AItem);

    // --- groups and labels
    void FixGroupCode();
    int GetNewGroupCode();
    void RebuildAllLabels(bool AAllowCopySkipItem);
    void RebuildAllLabels(QStringList& ALabels, bool AAllowCopySkipItem);
    bool RenameLabel(const QString& AFrom, const QString& ATo);
    bool DeleteLabel(const QString& AName);

    // --- item data
    void BeginDataAccess() { FLockForDataAccess.lock(); }
    void EndDataAccess() { FLockForDataAccess.unlock(); }

    // --- thumbnails and display buffers (nil items do nothing)
    void SetThumbnail(const TcaItem* AItem, const TIEBitmap* ABitmap);
    std::unique_ptr<TIEBitmap> GetThumbnailCopy(const TcaItem* AItem) const;
    bool GetThumbnailCopy(const TcaItem* AItem, TIEBitmap* ABitmap) const;
    void DeleteThumbnail(const TcaItem* AItem);
    bool HasThumbnail(const TcaItem* AItem) const;
    void SetDisplayBuffer(const TcaItem* AItem, const TIEBitmap* ABitmap);
    std::unique_ptr<TIEBitmap> GetDisplayBufferCopy(const TcaItem* AItem) const;
    void DeleteDisplayBuffer(const TcaItem* AItem);
    bool HasDisplayBuffer(const TcaItem* AItem) const;
    void ClearThumbnails();
    void ClearDisplayBuffers();
    TVMIEImageList& Thumbnails() { return *FThumbnails; }
    TVMIEImageList& DisplayBuffers() { return *FDisplayBuffers; }

    // --- item information (nil items give the labels with empty values)
    static TcaInfos GetExifInfos(TcaItem* AItem, const QStringList& AExcludeKeys = {});
    static TcaInfos GetItemInfos(TcaItem* AItem, const QStringList& AExcludeKeys = {});

    // --- loaders
    // A read of AItem's picture failed: marks it broken (not audio or ISO images) and tells
    // OnThumbnailLoaded on the catalog's thread. Any thread.
    void ReportUnreadable(TcaItem* AItem);
    void StartThumbThread();
    // On the catalog's thread: asks both loaders to end and waits, serving their calls.
    void StopThumbThread();
    bool IsThumbThreadRunning() const;

    // --- background copy of the items to their CopyPath
    void StartCopyThread();
    // On the catalog's thread: ends the copy thread and waits, serving its calls.
    void StopCopyThread();
    bool IsCopyThreadRunning();
    // Returns once every item is copied, serving queued calls meanwhile.
    void WaitCopyAll();

private:
    friend class TcaItem;
    friend class TcaCopyThread;
    friend class TcaItems;
    friend class TcaLoadThumbThread;

    enum class TMessage { ChooseItem, Loaded, Failed, Release };

    // Research and thumbnail loading proper (the caller holds the item's busy mark).
    bool DoLoadParams(TcaItem* AItem);
    bool DoLoadAndCheckParams(TcaItem* AItem);
    // A JPEG whose head the decode refuses is unusable; the others are taken, those not
    // known to decode until their first decode tells.
    bool DoCheckJpegDecodes(TcaItem* AItem);
    bool DoLoadParamsWithOS(TcaItem* AItem);
    bool DoLoadThumbnail(TcaItem* AItem);
    bool DoLoadThumbnail(TcaItem* AItem, const TIEBitmap* ABitmap);
    bool LoadCacheRecord(TcaItem* AItem);
    void WriteCacheRecord(TcaItem* AItem);
    void TakeImageData(TcaItem* AItem, class TieImageData& AData);

    // The busy list: the item and the thread that holds it.
    bool TryBeginAccess(TcaItem* AItem, QThread* AHolder);
    void BeginAccess(TcaItem* AItem);
    void EndAccess(TcaItem* AItem);
    bool IsBusy(const TcaItem* AItem) const;
    bool IsHeldByCurrentThread(const TcaItem* AItem) const;
    // Research wrapped in the busy mark unless this thread holds it already.
    bool WithAccess(TcaItem* AItem, const std::function<bool()>& AWork);

    // Runs AMessage on the catalog's thread and waits for it.
    void Send(TcaLoadThumbThread* AThread, TMessage AMessage);
    void Handle(TcaLoadThumbThread* AThread, TMessage AMessage);
    void ChooseItem(TcaLoadThumbThread* AThread);
    bool Qualifies(TcaItem* AItem, TcaThumbnailThreadRunMode AMode);
    void StartLoader(TcaLoadThumbThread*& ASlot, QMutex& ALock, TcaThumbnailThreadRunMode AMode);
    void StopLoader(TcaLoadThumbThread*& ASlot, QMutex& ALock);
    // One wait step: serves queued calls on the catalog's thread, then sleeps.
    void WaitStep();
    bool OnOwnThread() const;
    void Sleep(int AMilliseconds) const;

    // The copy thread's calls, on the catalog's thread.
    void SendCopy(class TcaCopyThread* AThread, TMessage AMessage);
    void ChooseCopyItem(TcaCopyThread* AThread);
    void CopyDone(TcaCopyThread* AThread);
    void DoCopyFailed(TcaCopyThread* AThread);

    mutable QMutex FLockForJpegLoader;
    mutable QMutex FLockForOtherLoader;
    QMutex FLockForCopy;
    TcaCopyThread* FCopyThread = nullptr;
    QRecursiveMutex FLockForDataAccess;
    QString FTempRootPath;
    std::unique_ptr<TVMIconList> FIcons;
    std::unique_ptr<TcaItems> FItems;
    std::unique_ptr<TVMExts> FExts;
    QStringList FAllLabels;
    TcaLoadThumbThread* FThumbLoaderForJPEG = nullptr;
    TcaLoadThumbThread* FThumbLoaderForOther = nullptr;
    std::unique_ptr<QObject> FWindow;  // receives the loaders' calls on the catalog's thread
    bool FAllowCacheSwap = true;
    TcaCacheMode FCacheMode = TcaCacheMode::cmReadOnly;
    mutable QMutex FBusyLock;
    QHash<const TcaItem*, QThread*> FBusys;
    std::unique_ptr<TVMIEImageList> FThumbnails;
    std::unique_ptr<TVMIEImageList> FDisplayBuffers;
};
