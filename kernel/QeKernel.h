#pragma once
// Root of the kernel class chain: the state of the running order (roots, working
// folders and files, customer data, UI variants, pigeons, managers, goods, item lists,
// catalog) and the start-up, re-initialisation and shut-down that both editions share.

#include "QeClass.h"
#include "QeDefine.h"
#include "QeServices.h"
#include "VMFiles.h"

#include <nlohmann/json_fwd.hpp>

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TcaCacheManager;

class TqecrKernel
{
public:
    // Starts with one current pigeon. Managers not made by AServices are the empty ones.
    explicit TqecrKernel(TqeServiceFactory AServices = {});
    // Kills and waits for every pigeon, frees the managers, lists and cache files, and
    // deletes the temporary, work and download-work folders.
    virtual ~TqecrKernel();
    TqecrKernel(const TqecrKernel&) = delete;
    TqecrKernel& operator=(const TqecrKernel&) = delete;

    // --- Life cycle, in this order at start; Initialize again at every UI restart.
    virtual void InitializeEnvironment();
    // Needs the catalog set and the folders laid out.
    virtual void InitializeMustClass();
    virtual void Initialize(bool ACatalogTakeOver);
    virtual void SaveSetting() = 0;
    virtual void LoadSetting() = 0;
    virtual bool LoadProfile() = 0;
    virtual void StartOperation(bool ACatalogTakeOver) = 0;
    // Whether the main form may close.
    virtual bool CloseQuery();
    // The import locations, which the recognition layer holds.
    virtual void ClearLocations() {}
    virtual int LocationCount() const { return 0; }

    // --- Order codes, share keys, order information, recalculation (QeKernelOrder.cpp)
    // "yymmdd-VLT-NN-nnnnn" (remote station: "yymmdd-<RemoteID>-nnnnn") with the first
    // serial from 1 whose folder does not exist directly under Dirs.Datas.
    QString GetNewOrderCode() const;
    // "MMDD" + station ID "%.2d" + four characters, not used by any shopdata.ini under
    // the order root nor by the history folder's; empty when no share goods is ordered.
    QString GetShareKey() const;
    // The local date and time of order codes, share keys and the order's date.
    QDateTime Now() const;
    // Sets "orderInfo" of AJson (made an object when null).
    void OrderInfoToJson(nlohmann::ordered_json& AJson) const;
    void ReCalcGoods(TcmGoods* AGoods, bool AIncludeCheck);
    virtual void ReCalcAllGoods(bool AIncludeCheck);
    // The catalog's items ordered for AGoods (any goods when null), in catalog order.
    QList<TcaItem*> GetSelectedItems(TcmGoods* AGoods) const;
    // The catalog's items AGoods can use, broken ones excluded; nothing without AGoods.
    std::optional<QList<TcaItem*>> GetUsableItems(TcmGoods* AGoods) const;
    qint64 GetSelectedItemTotalFileSize() const;
    bool IsSelectedItem(TcaItem* AItem) const;
    bool DateEnabledItemExists() const;
    // Loads and checks AItem once (any thread).
    // Loads and checks AItem once: the first caller checks it, a caller that comes while
    // it runs waits for its end; a check that raises leaves the item unchecked.
    void CheckItem(TcaItem* AItem);
    bool IsCheckedItem(TcaItem* AItem) const;
    bool IsCheckedItems(const QList<TcaItem*>* AItems) const;
    // Removes the checked items from AItems.
    void FilteringCheckedItem(QList<TcaItem*>* AItems) const;
    void ClearItemBitmapCaches(TcaItem* AWithoutThis);
    // Raise EVMException "商品が不正" for no goods.
    virtual void ClearOrderProperty(TcmGoods* AGoods);
    void ClearOptionalOrderProperty(TcmGoods* AGoods);
    virtual bool MovieItemExists(TVMCatalog* ACatalog) const;
    // Free space on the drive of Dirs.Datas is at least three times the ordered size plus
    // AItem's (or the unordered current items') size.
    bool HDDSizeCheck(TcaItem* AItem) const;
    // Free space on the drive of Dirs.Work is below the station's MinHDDFreeSize.
    bool IsPoorDiskSpace() const;
    // An index outside UIs becomes 0.
    void SetUIIndex(qint32 AValue);

    // --- Edition facts read by the order pipeline
    virtual bool IsKioskEdition() const { return false; }
    // The order server's largest upload in bytes; 0: none given.
    virtual qint64 MaxUploadSize() const { return 0; }
    // Forgets the files that an upload still has to send again.
    virtual void ClearUploadLosts() {}
    // The files (names in the order folder) that the next upload sends again; empty: all.
    virtual QStringList UploadLosts() const { return {}; }
    virtual void SetUploadLosts(const QStringList&) {}
    // The order server's root address (ends with "/"); empty when the edition has none.
    virtual QString ServerURLRoot() const { return {}; }

    // --- Environment report (QeKernelInfo.cpp)
    // Writes the report to APath (CP932, CR LF); never raises.
    void SaveSystemInfo(const QString& APath);
    bool GetSystemInfo(QStringList* AStrings);
    // The head block: station, version, connection, settings, goods.
    virtual bool GetVMInfo(QStringList* AStrings);

    // --- Pigeons (main thread)
    TqePigeon* Pigeon() const { return FPigeon.get(); }
    // The current pigeon (if any) goes to sKill and is retired; a new one becomes current.
    void NewPigeon();
    // APigeon is a retired one.
    bool IsDeadPigeon(const TqePigeon* APigeon) const;
    // Kills the current pigeon, waits until no thread is registered, frees it.
    void FreePigeon();
    // Kills every retired pigeon (last first) and frees those without threads.
    void FreePigeons();
    // Kills every retired pigeon (last first), waits for its threads and frees it.
    void FreePigeonsWithWaitComplete();
    const std::vector<std::unique_ptr<TqePigeon>>& Pigeons() const { return FPigeons; }

    // --- Catalog (owned by the main form; never null once set)
    TVMCatalog* Catalog() const { return FCatalog.load(); }
    virtual void SetCatalog(TVMCatalog* AValue);
    // The catalog's broken-item event: a movie of no length or without video is broken.
    void OnGetIsBroken(TVMCatalog* ASender, TcaItem* AItem, bool& AIsBroken);
    // Releases and deletes the catalog cache files and empties the cache manager.
    virtual void ClearCatalogCaches();

    // --- Goods
    TcmGoodsList* GoodsList() const { return FGoodsList.get(); }
    TcmGoods* CurrentGoods() const { return FCurrentGoods; }
    // Raises EVMException for no goods.
    virtual void SetCurrentGoods(TcmGoods* AGoods);

    // --- State
    bool IsRunning() const { return FIsRunning; }
    void SetIsRunning(bool AValue) { FIsRunning = AValue; }
    bool RequestBootUpdater() const { return FRequestBootUpdater; }
    bool Quitting() const { return FQuitting.load(); }
    void SetQuitting(bool AValue) { FQuitting = AValue; }
    const QString& RemoteID() const { return FRemoteID; }
    const QString& ApplicationRoot() const { return FApplicationRoot; }
    void SetApplicationRoot(const QString& AValue) { FApplicationRoot = AValue; }
    const QString& OperationRoot() const { return FOperationRoot; }
    void SetOperationRoot(const QString& AValue) { FOperationRoot = AValue; }
    const TqeDirs& Dirs() const { return FDirs; }
    const TqeFiles& Files() const { return FFiles; }
    const TUserInformation& UserInformation() const { return FUserInformation; }
    void SetUserInformation(const TUserInformation& AValue) { FUserInformation = AValue; }
    const TVMFiles& UIs() const { return FUIs; }
    qint32 UIIndex() const { return FUIIndex; }
    TcmShopDataManager* SDM() const { return FSDM.get(); }
    TcmShopData* SD() const { return FSD; }
    TcmKioskManager* KM() const { return FKM.get(); }
    // Null once the registry has freed the station.
    TcmKioskData* KD() const { return FKD.data(); }
    TcaCacheManager* CatalogCaches() const { return FCatalogCaches.get(); }
    TWindowsMediaPlayer* WindowsMediaPlayer() const { return FWindowsMediaPlayer; }
    void SetWindowsMediaPlayer(TWindowsMediaPlayer* AValue) { FWindowsMediaPlayer = AValue; }
    const QString& WindowsMediaPlayerURL() const { return FWindowsMediaPlayerURL; }
    void SetWindowsMediaPlayerURL(const QString& AValue) { FWindowsMediaPlayerURL = AValue; }

    // --- Item lists (the items belong to the catalog; main thread)
    QList<TcaItem*>& CurrentItems() { return FCurrentItems; }
    QList<TcaItem*>& AssistItems() { return FAssistItems; }
    QList<TcaItem*>& DividedMovieItems() { return FDividedMovieItems; }
    QList<TcaItem*>& ExtraBGMs() { return FExtraBGMs; }
    // The paths the last music list offered (presets, then ExtraBGMs); the only ones played.
    QStringList& BGMPaths() { return FBGMPaths; }

    // The checked items, shared with the item-check threads: every access is guarded.
    // Appends AItem unless present; true when it was appended.
    bool AddCheckedItem(TcaItem* AItem);
    bool CheckedItemsContains(TcaItem* AItem) const;
    int CheckedItemCount() const;
    void ClearCheckedItems();

    // Scratch of the file-group operations.
    TqeRecognizeFileGroups FileGroupsOfFolder;
    TqeRecognizeFileGroups FileGroupsOfDate;

protected:
    // For the editions' InitializeEnvironment.
    TqeDirs& DirsRef() { return FDirs; }
    TqeFiles& FilesRef() { return FFiles; }
    void SetRequestBootUpdater(bool AValue) { FRequestBootUpdater = AValue; }

    // Free bytes on the drive of APath.
    qint64 DiskFree(const QString& APath) const;
    // The file list that the recalculation hands to the goods list.
    void BuildReCalcFiles(TVMFilesEx& AFiles, const std::function<bool(TcaItem*)>& ATake) const;
    void ClearOptionalOrderProperty(TcmGoods* AGoods, QList<TcmGoods*>& AVisited);
    void ClearOrderProperty(TcmGoods* AGoods, QList<TcmGoods*>& AVisited);

    // UI variants: the sub-folders of ARoot with a ui.json whose "menu" is an object.
    static TVMFiles FindUIs(const QString& ARoot);

private:
    TqeServiceFactory FServices;

    bool FIsRunning = false;
    bool FRequestBootUpdater = false;
    QString FRemoteID;
    std::atomic<bool> FQuitting{false};
    QString FApplicationRoot;
    QString FOperationRoot;
    TqeDirs FDirs;
    TqeFiles FFiles;
    TUserInformation FUserInformation;
    TVMFiles FUIs;
    qint32 FUIIndex = 0;

    // Torn down explicitly in the destructor: pigeons first (their threads may still use
    // the rest), then the managers, the lists and the cache files.
    std::unique_ptr<TqePigeon> FPigeon;
    std::vector<std::unique_ptr<TqePigeon>> FPigeons;  // retired, oldest first
    std::unique_ptr<TcmShopDataManager> FSDM;
    TcmShopData* FSD = nullptr;
    std::unique_ptr<TcmKioskManager> FKM;
    QPointer<TcmKioskData> FKD;
    std::unique_ptr<TcmGoodsList> FGoodsList;
    TcmGoods* FCurrentGoods = nullptr;
    QList<TcaItem*> FCurrentItems;
    QList<TcaItem*> FAssistItems;
    QList<TcaItem*> FDividedMovieItems;
    mutable QMutex FCheckedItemsLock;
    QList<TcaItem*> FCheckedItems;
    QList<TcaItem*> FCheckingItems;      // claimed by a CheckItem that has not ended yet
    QWaitCondition FCheckingItemsEnded;  // with FCheckedItemsLock
    QList<TcaItem*> FExtraBGMs;
    QStringList FBGMPaths;
    std::atomic<TVMCatalog*> FCatalog{nullptr};
    std::unique_ptr<TcaCacheManager> FCatalogCaches;
    TWindowsMediaPlayer* FWindowsMediaPlayer = nullptr;
    QString FWindowsMediaPlayerURL;
};
