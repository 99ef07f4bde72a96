#pragma once
// The order folder (TcmShopData): a root folder with shopdata.ini, the $FILE folder of the
// order's photos and videos and further working folders; and the order-folder manager
// (TcmShopDataManager), which owns every order object, adds order folders from disk, loads
// their file lists, forms order numbers, imports shared orders, splits files over discs
// and deletes old finished orders.

#include "VERarArray.h"
#include "VMClass.h"
#include "VMFiles.h"
#include "VMProperties.h"
#include "VMShopDisc.h"
#include "VMShopRemoteInfo.h"
#include "VMShopType.h"
#include "VMTypes.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TIEBitmap;
class TIELayer;
class TImageEnView;
class TVMCatalog;
class TVMConsoleIO;
class TVMExts;
class TVMIniFile;
class TVMMakeISO;
class TVMMedia;
class TVMZip;
class TcmDVDAuthor;
class TcmGoods;
class TcmGoodsList;
class TcaItem;
class TcmKioskData;
class TcmKioskManager;
class TcmShopData;
class TcmShopDataManager;
class TmiJob;
class TvmtsMuxeR;
enum class TResampleFilter : int;
enum class TVMExtType : quint8;
enum class TcmGoodsSystemType;
struct TRect;
struct TcaTotalInfo;
struct TcmDPOFJob;
struct TcmGoodsImageInfo;
struct TcmGoodsTextInfo;
struct TcmShopContactInfo;
struct TieBatchSaveInfo;
struct TieExportImagesFromMovieInfo;
using TcmDPOFJobs = std::vector<TcmDPOFJob>;
using TieBatchSaveInfos = QList<TieBatchSaveInfo>;

// Progress of the shop-side export steps: the manager's TotalPercent and TotalInfo come along.
using TcmExportGoodsProgressEvent =
    std::function<void(TcmShopData* AShopData, TcmGoods* AGoods, qint32 APercent, qint32 ATotalPercent,
                       const QString& AInfo, const QString& ASubInfo, const QString& ATotalInfo, bool& ACancel)>;
// Progress of order intake and archive handling.
using TcmImportShopDataProgressEvent = std::function<void(TcmShopDataType AShopDataType, qint32 APercent,
                                                          const QString& AInfo, const QString& ASubInfo,
                                                          bool& ACancel)>;
// A disc to burn: its data, DVD-Video and audio folders or its image, label and number.
using TcmBurnDiscEvent =
    std::function<void(TcmShopData* AItem, TcmGoods* AGoods, const QString& ADataDir, const QString& AVideoTSDir,
                       const QString& AAudioTSDir, const QString& AImageFile, const QString& ADiscLabel,
                       qint32 ADiscNo, qint32 ADiscNoMax)>;
using TcmShopDataManagerNotifyEvent = std::function<void(TcmShopDataManager* ASender)>;

// The last failure of loading an order (process-wide; shop-side production reads it).
QString ShopDataLastError();
void SetShopDataLastError(const QString& AValue);

// The most copies of one file an order may ask of a goods: as many as a camera's print order
// may ask for one photo.
inline constexpr qint32 ShopDataMaxNum = 999;
// A count ("<code>.Num", the key AKey) kept to at most ShopDataMaxNum; a clamp is logged once,
// under ASection.
qint32 VMClampShopDataNum(qint64 ANum, const QString& AKey, const QString& ASection);

class TcmShopData
{
public:
    // Made by the manager's Add. Raises EVMException "TcmShopData: Create Error" without a
    // manager and "TcmShopData: GoodsList Error" when the manager has no goods list.
    explicit TcmShopData(TcmShopDataManager* AOwner);
    ~TcmShopData();
    TcmShopData(const TcmShopData&) = delete;
    TcmShopData& operator=(const TcmShopData&) = delete;

    TcmShopDataManager* Owner() const { return FOwner; }
    TcmGoodsList* GoodsList() const { return FGoodsList; }

    // --- Paths (all derived from RootDir; nothing is made on disk)
    const QString& RootDir() const { return FRootDir; }
    void SetRootDir(const QString& AValue);
    const QString& FileDir() const { return FFileDir; }
    const QString& OverlayDir() const { return FOverlayDir; }
    const QString& FrameDir() const { return FFrameDir; }
    const QString& DiscDir() const { return FDiscDir; }
    const QString& ImageDir() const { return FImageDir; }
    const QString& CloudDir() const { return FCloudDir; }
    const QString& CloudImageDir() const { return FCloudImageDir; }
    const QString& CacheDir() const { return FCacheDir; }
    const QString& MetaDir() const { return FMetaDir; }
    const QString& ExportDir() const { return FExportDir; }
    const QString& ImageExportDir() const { return FImageExportDir; }
    const QString& MetaExportDir() const { return FMetaExportDir; }
    const QString& DiscExtraDir() const { return FDiscExtraDir; }
    const QString& ShareExportDir() const { return FShareExportDir; }
    const QString& ShopDataIniFile() const { return FShopDataIniFile; }
    const QString& FrameInfoIniFile() const { return FFrameInfoIniFile; }
    const QString& AssistIniFile() const { return FAssistIniFile; }

    // --- Contents
    // The file list, loaded through the manager on first use.
    TVMFilesEx& Files();
    // The file list as it stands, never loaded.
    TVMFilesEx& FilesAsIs() { return FFiles; }
    bool FileLoaded() const { return FFileLoaded; }
    void SetFileLoaded(bool AValue) { FFileLoaded = AValue; }
    QStringList& OptionalFiles() { return FOptionalFiles; }
    TcmShopDataDiscs& Discs() { return FDiscs; }
    TcmShopDataDiscImages& DiscImages() { return FDiscImages; }
    TcmShopDataExportedInfos& ExportedInfos() { return FExportedInfos; }
    TcaTotalInfo& CatalogInfo() { return *FCatalogInfo; }

    TVMProperties GoodsProperties;
    TVMEasyProperties GroupCodes;
    QList<TcmGoods*> IncludedGoods;  // not owned

    // --- Identity and state
    QString OrderCode;
    TcmShopDataGeneratorType GeneratorType = TcmShopDataGeneratorType::sdgtController;
    QString GeneratorVersion;
    QString GeneratorBuild;
    TcmShopDataLoadSource LoadSource = TcmShopDataLoadSource::sdlsUnknown;
    QString LoadSourceName;
    QString ShareOrderCode;
    QString ShareGoodsCode;
    qint32 OriginalID = 0;
    QString OriginalFolderName;
    TcmShopDataType OriginalShopDataType = TcmShopDataType::sdtUnknown;
    QList<qint32> MixedIDs;
    QStringList MixedFolderNames;
    TcmShopDataTypes MixedShopDataTypes;
    TDateTime Date;
    TcmShopDataStatus Status = TcmShopDataStatus::sdsMaked;
    QString Priority = QStringLiteral("C");
    TDateTime CompleteDate;
    QString LastErrorMessage;
    bool LaboData = false;

    void SetShareOrderCode(const QString& AValue) { ShareOrderCode = AValue; }
    void SetShareGoodsCode(const QString& AValue) { ShareGoodsCode = AValue; }

    // --- Customer, addressee, payment and totals
    QString UserName, UserFurigana, UserTelephone, UserMobile, UserZip, UserPrefecture, UserAddress1, UserAddress2,
        UserMail, UserComment;
    QString UserNameS, UserFuriganaS, UserTelephoneS, UserMobileS, UserZipS, UserPrefectureS, UserAddress1S,
        UserAddress2S;
    QString PaymentCode, ShipmentCode, PaymentName, ShipmentName;
    qint32 PaymentFee = 0, ShipmentFee = 0, TotalDiscNum = 0, TotalPrintNum = 0, TotalDiscPrice = 0,
           TotalPrintPrice = 0, TotalPrice = 0;
    bool UsePaymentPerson = true;

    TcmRemoteShopInfo ShopInfoOfRemote;
    QString ForwardingSourceID, ForwardingSourceMCode, ForwardingSourceOrderCode;

    // --- Derived values
    QString StatusStr() const;
    qint32 GeneratorID() const;
    bool GeneratorIsRemote() const;
    QString UserTelephoneAndMobile() const;
    QString UserTelephoneAndMobileSimple() const;
    QString UserTelephoneAndMobileS() const;
    QString UserTelephoneAndMobileSSimple() const;
    TDateTime DateOfCompleteMailSended() const;

    // --- Operations
    bool Reload();
    bool LoadShopDataIni(const QString& ARootDir, bool AInstantLoad);
    bool SaveShopDataIni(const QString& APath);
    bool ReadGoodsInfo(TVMIniFile* AIni, TVMFileEx* AFileEx);
    bool WriteGoodsInfo(TVMIniFile* AIni, TVMFileEx* AFileEx);
    bool ResearchIncludedGoods(TVMIniFile* AIni);
    void RepairShopDataIni();
    // Whether another file section names AOriginal in group AGroup; AIni and ASections may be
    // null (shopdata.ini is then read here). With AGetNewOriginal a free name is made.
    bool FindFileItemFromShopDataIni(const QString& AName, const QString& AOriginal, qint32 AGroup, TVMIniFile* AIni,
                                     const QStringList* ASections);
    bool FindFileItemFromShopDataIni(const QString& AName, const QString& AOriginal, qint32 AGroup,
                                     bool AGetNewOriginal, QString& ANewOriginal, TVMIniFile* AIni,
                                     const QStringList* ASections);
    bool SetGoodsProperties(TcmGoodsList* AGoodsList);
    bool GetGoodsProperties(TcmGoodsList* AGoodsList);
    bool HasForwardingGoods() const;
    QString GetForwardingTo() const;
    qint32 GetMaxGroupCode() const;
    QString GetUserInfoFromName(const QString& AName, bool AUsePaymentPersonWhenAuto) const;
    bool GoodsExists(TcmGoodsSystemType ASystemType, QList<TcmGoods*>* AResult = nullptr) const;
    bool IsForwardingData() const;
    QString GetForwardingFrom() const;

private:
    void ReadInfo(TVMIniFile& AIni);
    void WriteInfo(TVMIniFile& AIni);
    void ReadDiscImages(TVMIniFile& AIni);
    void WriteDiscImages(TVMIniFile& AIni);
    void ReadExportedInfos(TVMIniFile& AIni);
    void WriteExportedInfos(TVMIniFile& AIni);

    TcmShopDataManager* FOwner = nullptr;
    TcmGoodsList* FGoodsList = nullptr;
    QString FRootDir, FFileDir, FOverlayDir, FFrameDir, FDiscDir, FImageDir, FCloudDir, FCloudImageDir, FCacheDir,
        FMetaDir, FExportDir, FImageExportDir, FMetaExportDir, FDiscExtraDir, FShareExportDir, FShopDataIniFile,
        FFrameInfoIniFile, FAssistIniFile;
    TVMFilesEx FFiles;
    bool FFileLoaded = false;
    QStringList FOptionalFiles;
    TcmShopDataDiscs FDiscs;
    TcmShopDataDiscImages FDiscImages;
    TcmShopDataExportedInfos FExportedInfos;
    std::unique_ptr<TcaTotalInfo> FCatalogInfo;
};

class TcmShopDataManager
{
public:
    // ARootDir gets a trailing delimiter and is made with its parents (an empty root stays
    // empty); ATempRootDir is kept as given.
    TcmShopDataManager(const QString& ARootDir, const QString& ATempRootDir);
    virtual ~TcmShopDataManager();
    TcmShopDataManager(const TcmShopDataManager&) = delete;
    TcmShopDataManager& operator=(const TcmShopDataManager&) = delete;

    // --- The collection
    int Count() const { return int(FItems.size()); }
    TcmShopData* Items(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    // A new empty order owned by the manager.
    TcmShopData* Add();
    // The order of that folder (one already held, or one read from its shopdata.ini), or null.
    TcmShopData* Add(const QString& ARootDir, bool AInstantLoad);
    // Frees the order and removes it from the collection.
    void Delete(int AIndex);
    void Delete(TcmShopData* AItem);
    TcmShopData* FindItem(const QString& ARootDir) const;
    TcmShopData* FindItem(const void* AShopData) const;
    TcmShopData* FindItemOnTheOrderCode(const QString& AOrderCode) const;
    TcmShopData* FindItemOnTheExternalInfo(qint32 AID, TcmShopDataType AType,
                                           const QString& AOriginalFolderName) const;

    // --- Order numbers. AExternalID is the foreign order's ID (0 without one).
    bool GetOrderNo(const QString& APath, QString& AOrderNo, qint32 AExternalID, bool AForce);
    QString GetNewOrderNo(TcmShopDataType AShopDataType);

    // --- Files of an order
    bool LoadFiles(TcmShopData* AItem, TcmShopData* AParentItem, bool AForce);
    static void ClearFiles(TcmShopData* AItem, bool AFileLoaded);
    bool CheckFiles(TVMIniFile* AIni, const QString& AFileDir) const;
    void FixGroupCodes(TcmShopData* AItem, bool AForce);
    void UpdateDateFromMeta(TcmShopData* AItem, TVMCatalog* ACatalog);
    TcmShopData* ShareToShopData(const QString& APath);
    bool AllocationGoods(TcmShopData* AItem, TcmGoods* AGoods, qint32 ANum);
    bool LoadFrameFiles(TcmShopData* AItem, TVMFilesEx* AFiles, TcmGoods* AGoods);
    bool ClearFrameFiles(TVMFilesEx* AFiles);
    // Goods named by positive counts of the file sections; nothing when the file is missing.
    std::optional<QList<TcmGoods*>> ResearchGoodsFromIni(const QString& AIniPath) const;

    // --- The order folders under RootDir
    void RefreshShopData(bool ABeforeSaveShopDataInis);
    bool DataChanged() const;
    void SaveShopDataIniAll();
    // Deletes the finished order folders whose completed.ini is DeleteDay days old or more.
    void DeleteOldDatasLazy();

    // --- Discs
    bool BuildDiscs(TcmShopData* AItem, TcmGoods* AGoods);
    bool BuildDiscs(const TVMFilesEx* AFiles, TcmShopDataDiscs* ADiscs, TcmGoods* AGoods);
    TcmShopDataDisc* AddMovieToDiscs(TcmGoods* AGoods, TcmShopDataDiscs* ADiscs, TcmShopDataDisc* ADisc,
                                     TVMFileEx* AFile, qint32 AMaxNum, double AStart, double ADuration,
                                     double AMaxDuration, double AAllowanceDuration);
    qint32 CalcDiscCount(TcmShopData* AItem, TcmGoods* AGoods);
    void RegenerateDiscLabels(TcmGoodsDiscType ADiscType, TcmShopData* AItem);
    static bool FileNumJudge(qint32 AMax, qint32 AValue);

    // --- Tools of shop-side production
    void EnabledDiscBundleWhenSaveDiscs(const QString& ADiscBundleDir);
    void EnableExportOrdavineAdressLabel(const QString& AOrdavineAddressDir);
    void EnableExportRemoteKioskOrderNote(const QString& ARemoteOrderNoteDir);
    // 16 characters of the random table, made on first read.
    QString PublisherCode();
    // The disc tools, made on first enabling (again with new folders) and owned here; each
    // gets this manager's media object, debug flag and progress relay. Tool names without
    // ".exe": "<dir>/mkisofs", "<dir>/dvdauthor", "<dir>/tsmuxer".
    void EnableMkisofs(const QString& AMkisofsDir);
    void EnableDVDAuthor(const QString& ADVDAuthorDir, const QString& AResourceDir);
    void EnabletsMuxeR(const QString& AtsMuxeRDir);
    TVMMakeISO* MakeISO() const { return FMakeISO.get(); }
    TcmDVDAuthor* DVDAuthor() const { return FDVDAuthor.get(); }
    TvmtsMuxeR* tsMuxeR() const { return FtsMuxeR.get(); }

    // --- Shop-side production: progress events and the relays installed on its tools
    // Raise the event (when assigned) and pump the caller's window messages.
    void DoExportGoodsProgress(TcmShopData* AShopData, TcmGoods* AGoods, qint32 APercent, const QString& AInfo,
                               const QString& ASubInfo, bool& ACancel);
    void DoImportShopDataProgress(TcmShopDataType AShopDataType, qint32 APercent, const QString& AInfo,
                                  const QString& ASubInfo, bool& ACancel);
    void DoRequestOptimizeMemory();
    // Folder copy of an order of the program's own format (ANow counts from 0).
    void CopyOriginalProgress(const QString& AFromPath, const QString& AToPath, qint32 ANow, qint32 AMin,
                              qint32 AMax, bool& ACancel);
    // Still images from the movies of a run; spreads the movies over the bar.
    void MovieImagesProgress(TVMMedia* ASender, int ANow, int AMax, bool ANoLength,
                             const TieExportImagesFromMovieInfo& AInfo, bool& ACancel);
    void DVDExportProgress(TcmDVDAuthor* ASender, qint32 ANow, qint32 AMax, const QString& AInfo);
    void BDExportProgress(TvmtsMuxeR* ASender, qint32 ANow, qint32 AMax, const QString& AInfo);
    void MakeISOProgress(TVMMakeISO* ASender, qint32 ANow, qint32 AMax, TmiJob* AJob, bool& AIsCancel);
    // Joining of split archive pieces (ANow counts from 1).
    void JoinOrderFilesProgress(const QString& AFromPath, const QString& AToPath, qint32 ANow, qint32 AMin,
                                qint32 AMax, bool& ACancel);
    void UnzipOrderFilesProgress(TVMZip* ASender, double AProgress, const QString& AFileName, bool& ACancel);

    TcmExportGoodsProgressEvent OnExportGoodsProgress;
    TcmImportShopDataProgressEvent OnImportShopDataProgress;
    TcmShopDataManagerNotifyEvent OnRequestOptimizeMemory;
    TcmBurnDiscEvent OnBurnDisc;
    // The station registry (not owned); marks orders completed on the server.
    TcmKioskManager* KM = nullptr;
    // Goods codes that a forwarding station produces.
    TVMBoolStore ForwardingGoods;

    // --- Shop-side production: external order sources

    // --- Shop-side production: import of server orders
    // An order folder of the program's own format copied under RootDir by its order number,
    // or an FTP station's downloaded order folder (remote station: ...4R) unpacked in place;
    // then registered as imported with AGoodsProps (may be null) merged into its goods
    // properties. Null when the import did not happen; registration and save failures throw.
    TcmShopData* ImportFromOriginal(const QString& APath, const TVMProperties* AGoodsProps);
    TcmShopData* ImportFromOriginalFTPData(const QString& APath, const TVMProperties* AGoodsProps);
    TcmShopData* ImportFromOriginalFTPData4R(const QString& APath, const TVMProperties* AGoodsProps);

    // --- Shop-side production: foreign order folders
    // A foreign order folder read into one entry per taken file (with its display Name) and
    // the order's properties; both are added to, never cleared. False for a missing argument,
    // a folder of another kind, no files or a failure while reading. GetFilesAuto picks the
    // reader by the folder's kind.
    bool GetFilesAuto(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties);
    bool GetFilesFromQuentarKiosk(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties);
    bool GetFilesFromF01(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties);
    bool GetFilesFromF02(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties);
    bool GetFilesFromF03(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties);
    bool GetFilesFromF04(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties);
    bool GetFilesFromF05(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties);
    bool GetFilesFromQ01(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties);
    bool GetFilesFromQ02(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties);

    // --- Shop-side production: catalog import, save-as and forwarding
    // This station's identifier and machine identifier, carried by the orders it forwards.
    QString StationID;
    QString StationMCode;
    // Adds the order's files to the catalog as items (false without order, catalog or files).
    bool SetShopDataToCatalog(TcmShopData* AItem, TVMCatalog* ACatalog);
    // A new order folder of this station from the catalog's items, numbered for
    // AShopDataType; null (and nothing left on disk) on any failure or cancel.
    TcmShopData* ImportFromCatalog(TVMCatalog* ACatalog, TcmShopDataType AShopDataType);
    // Puts the item settings of the catalog back onto the order's files of the same path.
    bool SaveAsFromCatalog(TcmShopData* AItem, TVMCatalog* ACatalog);
    // Writes the part of the order that AForwardingKiosk produces into that station's
    // forwarding folder (its KioskDatasDir + "$FORWARDING/<order code>/"), working over the
    // station's own goods list; sets the forwarding target on the goods of this manager's
    // list. AItem is not changed. Nothing for an order code that is not a plain name.
    void ForwardingOrder(TcmShopData* AItem, TcmKioskData* AForwardingKiosk);

    // --- Shop-side production: received-order mail and order texts
    // This station's shop record, for orders whose station the registry does not hold (not owned).
    const TcmShopContactInfo* OwnShopInfo = nullptr;
    // Mails the customer of an FTP station's order that it was received, from the station's
    // templates, through the station's script; false when nothing was sent.
    bool SendReceivedMail(TcmShopData* AShopData, TcmKioskData* AKiosk);
    // Texts for the address-label and order-note forms by placeholder name; empty for a
    // missing order or an unknown name.
    QString GetShopInfoFromName(TcmShopData* AItem, const QString& AName) const;
    QString GetShopInfoFromNameR(TcmShopData* AItem, const QString& AName) const;
    QString GetOrderInfoFromName(TcmShopData* AItem, const QString& AName) const;

    // --- Shop-side production: housekeeping of the order folders
    // Deletes the locally numbered order folders under RootDir that have no shopdata.ini.
    void DeleteBrokenFolder();
    // Deletes the loaded, completed server orders older than DeleteDay days whose cloud
    // uploads are done; orders with share goods stay.
    void DeleteOldDatas();
    // Whether every cloud disc of the order folder APath reports its upload completed
    // (true for an order without cloud discs; false when the state cannot be read).
    bool BridgeIsCompleted(const QString& APath);

    // --- Shop-side production: DPOF
    // Writes the jobs of ADPOFFile in parts of DPOFDivideNum jobs (raised to at least 50) to
    // AExportPath/"MISC(first-last)"/AUTPRINT.MRK; a file that fits in one part keeps no copy.
    // Saving errors raise.
    void DivideSaveForDPOF(const QString& ADPOFFile, const QString& AExportPath);

    // --- Shop-side production: image-save nominations
    // One save job per goods and source file, added to AList (a file's own list); false when
    // nothing was added (a job of that name is there already, or the goods does not take it).
    bool SetNominationsOfPrint(TieBatchSaveInfos& AList, TcmShopData* AItem, TcmGoods* AGoods, TVMFileEx* AFileEx);
    bool SetNominationsOfPrint(TieBatchSaveInfos& AList, TcmShopData* AItem, TcmGoods* AGoods,
                               const QString& AFilePath, const TVMProperties* AProps, const QString& ASaveName);
    bool SetNominationsOfCustomPrint(TieBatchSaveInfos& AList, TcmShopData* AItem, TcmGoods* AGoods,
                                     TVMFileEx* AFileEx, const TVMFilesEx* AFilesEx);
    bool SetNominationsOfDisc(TieBatchSaveInfos& AList, TcmShopData* AItem, TcmGoods* AGoods, TVMFileEx* AFileEx);
    bool SetNominationsOfShare(TieBatchSaveInfos& AList, TcmShopData* AItem, TcmGoods* AGoods, TVMFileEx* AFileEx);
    // The automatic effects of the Exp* switches and the sharpen values, by the job's Edited.
    void SetNominationEffect(TieBatchSaveInfo& AValue, TVMExtType AExtType) const;

    // --- Shop-side production: goods images and still images from movies
    // Each moves the order's status one step; ASkipped: the step was done before.
    bool ExportImagesFromAllMovie(TcmShopData* AItem, TcmKioskData* AForwardingKiosk, bool& ASkipped);
    bool ExportImagesOfAllGoods(TcmShopData* AItem, TcmKioskData* AForwardingKiosk, bool& ASkipped);

    // --- Shop-side production: print overlays and design images
    // The saved overlay of an item (".ievs", ".psd" or ".png" beside AOverlay's name), or null.
    std::unique_ptr<TImageEnView> LoadOverlay(const QString& AOverlay);
    std::unique_ptr<TImageEnView> GetOverlay(TImageEnView* AParentIEView, const QString& AImageDir,
                                             const QString& AOverlayDir, TcmGoods* AGoods, TcaItem* AItem,
                                             bool ACrop);
    bool BuildOverlay(TImageEnView* AParentIEView, TImageEnView* AIEView, const QString& AImageDir,
                      const QString& AOverlayDir, TcmGoods* AGoods, TcaItem* AItem, bool ACrop, bool& ASuccess);
    bool PSDLayersApplyEffect(TImageEnView* ASheet, TVMExtType AExtType);
    static void DPMtoDPM(int AFromDPM, int AToDPM, int& AX, int& AY, int& AWidth, int& AHeight);
    void CacheCustomPrintDesign(TcmGoods* AGoods, bool ARemoveAtLayers);
    bool ExtractDesignForeBack(TcmGoods* AGoods, const QString& APSDFile, TIEBitmap* AForeground,
                               TIEBitmap* ABackground, bool ARemoveAtLayers);

    // --- Shop-side production: custom-print pages
    // Composes the page of AFiles (file i into slot i) and saves it as JPEG at AExportPath.
    bool ExportGoodsOfCustomPrint(TcmShopData* AItem, const QString& AExportPath, TVMFilesEx* AFiles,
                                  TcmGoods* AGoods, const TVMProperties* AProperties);
    void DrawStringsForCustomPrint(TImageEnView* ASheet, int AIndex, TVMFileEx* AFile, const TcmGoodsImageInfo& AInfo);
    // The base sheet with the page drawn into it, or null when no base sheet applies.
    std::unique_ptr<TImageEnView> DrawCustomPrintToBaseSheet(TcmShopData* AItem, TcmGoods* AGoods,
                                                             const QString& ABaseSheetFile, TImageEnView* ASheet);
    // The text routines of the design code, under the manager's name.
    void SetCustomPrintInfo(const TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, quint32& AFlags, TRect& ARect);
    bool DrawCustomPrintInfo(TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, const QString& AText, int AAlpha);
    QString GetFitedFileName(const TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, const QString& AName,
                             const QString& AExt);

    // --- Shop-side production: tile sheets
    bool ExportTile(TcmShopData* AItem, TcmGoods* AGoods, const QString& AMiscDir, const QList<TVMFileEx*>& ASources,
                    const QString& AImageExportRoot, TcmDPOFJobs& ADPOFs, TVMIniFile* AFileIni, int& APhotoIndex);
    bool ExportTileCP(TcmShopData* AItem, TcmGoods* AGoods, const QString& AMiscDir,
                      const QList<TVMFileEx*>& ASources, const QString& AImageExportRoot, TcmDPOFJobs& ADPOFs,
                      TVMIniFile* AFileIni, int& APhotoIndex, int& APageIndex);

    // --- Shop-side production: print export of a goods and movie prints
    bool ExportGoodsOfPrint(TcmShopData* AItem, TcmGoods* AGoods, TVMFilesEx* AFiles, const QString& ADPOFExportRoot,
                            const QString& AImageExportRoot, bool ABundle, bool AOptional,
                            const TVMProperties* AProperties, const QString& ACustomSuffixForExportInfo);
    bool ExportGoodsOfMoviePrint(TcmShopData* AItem, TcmGoods* AGoods, TVMFilesEx* AFiles);

    // --- Shop-side production: disc goods
    // AParentGoods: the goods that ordered the disc (the disc goods itself when ordered directly).
    bool ExportGoodsOfDisc(TcmShopData* AItem, TcmGoods* AGoods, TcmGoods* AParentGoods, TVMFilesEx* AFiles,
                           const QString& AExportRoot);
    bool ExportGoodsOfDiscCopy(TcmShopData* AItem, TcmGoods* AGoods, TcmGoods* AParentGoods, TVMFilesEx* AFiles,
                               const QString& AExportRoot);
    // Marks AFiles for AGoods, a per-disc bundle goods of AParentGoods; false when it is none.
    bool ApplyNumToFPDGoods(TcmGoods* AParentGoods, TcmGoods* AGoods, TVMFilesEx* AFiles);
    // The address of the cloud photo service ("https://host[:port]"); the requests go to its
    // "/v1/classic/photo/..." paths with StationID and StationMCode.
    QString CloudServiceURL;

    // --- Shop-side production: disc folders of an order
    // One folder per medium of AItem->Discs(); CD images go to AExportPath + "<NNNNN>.iso".
    bool SaveDiscs(TcmShopData* AItem, TcmGoods* AGoods, TcmGoods* AParentGoods, const QString& AExportPath);

    // --- Shop-side production: content folder of a disc
    // Failures raise EVMException.
    void SaveDiscFiles(TcmShopData* AItem, TcmGoods* AGoods, TcmGoods* AParentGoods, const QString& ADistPath,
                       const QString& AExtraPath, const QString& AOptionalPath, qint32 ADiscNo, qint32 ADiscNoMax);
    void SaveDiscFilesExtraOnly(const QString& AExtraPath, const QString& AOptionalPath, qint32 ADiscNo,
                                qint32 ADiscNoMax);
    // A name of at most ALength bytes of the system code page in ADir, unique among the names
    // that this pair of dictionaries has handed out (one pair per medium).
    QString GetLimitedFileName(QHash<QString, qint32>& ADic, QSet<QString>& ADicNames, const QString& ADir,
                               const QString& AFile, qint32 ALength);

    // --- Shop-side production: cloud data of a disc
    // Failures raise EVMException.
    void SaveDiscCloud(TcmShopData* AItem, TcmGoods* AParentGoods, const QString& ADistPath,
                       const QString& AOptionalPath, qint32 ADiscNo, qint32 ADiscNoMax);

    // --- Shop-side production: address label and order note
    bool ExportOrdavineAddress(TcmShopData* AItem);
    bool ExportRemoteOrderNote(TcmShopData* AItem);

    // --- Shop-side production: share goods
    // The goods images of AFiles re-encoded and enciphered into the order's $SHARE folder,
    // zipped with "sharedata.ini" into AExportRoot (volumes of 5 MiB, program key) with its
    // marker files, and uploaded to the share area of the registry's FTP station. True when
    // the package was uploaded and recorded.
    bool ExportGoodsOfShare(TcmShopData* AItem, TcmGoods* AGoods, TVMFilesEx* AFiles, const QString& AExportRoot);

    // --- Shop-side production: production run of an order
    // Still images, goods images, every goods of the order, address label and order note,
    // then completion recorded by AKiosk's type and the received-order mail. AKiosk: the
    // station whose order this is; AForwardingKiosk (may be null): a station that produces
    // the goods it has enabled.
    TcmExportGoodsResult ExportGoodsOfAll(TcmShopData* AItem, TcmKioskData* AKiosk, TcmKioskData* AForwardingKiosk);

    // --- Settings and references
    const QString& RootDir() const { return FRootDir; }
    const QString& TempRootDir() const { return FTempRootDir; }
    TVMExts* Exts() { return FExts.get(); }
    const TVMExts* Exts() const { return FExts.get(); }
    TcmGoodsList* GoodsList() const { return FGoodsList; }
    // Also plugs this manager's disc split into AValue (its disc counts then follow BuildDiscs).
    void SetGoodsList(TcmGoodsList* AValue);
    qint32 DeleteDay() const { return FDeleteDay; }
    void SetDeleteDay(qint32 AValue) { FDeleteDay = AValue; }
    const QString& DiscBundleDir() const { return FDiscBundleDir; }
    const QString& OrdavineAddressDir() const { return FOrdavineAddressDir; }
    const QString& RemoteOrderNoteDir() const { return FRemoteOrderNoteDir; }
    // The local clock; tests set their own.
    void SetClock(std::function<QDateTime()> ANow) { FNow = std::move(ANow); }
    QDateTime Now() const { return FNow ? FNow() : QDateTime::currentDateTime(); }

    TVMCatalog* Catalog = nullptr;
    // The media object of the exports (not owned); also handed to the disc tools.
    TVMMedia* Media() const { return FMedia; }
    void SetMedia(TVMMedia* AValue);
    // Keeps the work data of the exports; also handed to the disc tools.
    bool ExpDebug() const { return FExpDebug; }
    void SetExpDebug(bool AValue);
    // ffmpeg's output during the DVD export (raised by no step).
    std::function<void(TVMConsoleIO* ASender, const QString& AText)> OnFFMPegOutputReceiveInDVDExport;
    bool IniIsReadOnly = false;
    QString OptionIni;
    TVMFilesEx DiscOptionalBundleFiles;
    TVMFilesEx BDDiscOptionalBundleFiles;
    qint32 TotalPercent = 0;
    QString TotalInfo;
    bool Cancel = false;
    qint32 IMEXStepMSec = 1000;
    bool IMEXAutoCalcStep = false;
    qint32 IMEXMaxNum = 0;
    bool IMEXRoughExport = false;
    bool ExpAutoImageCorrection = false;
    QString ExpAutoImageCorrectionCommandLine;
    QString ExpExportMetaCommandLine;
    QString ExpMetaExt = QStringLiteral(".xml");
    QString ExpApplyMetaCommandLine, ExpApplyMetaCommandLineXStep1, ExpApplyMetaCommandLineXStep2;
    qint32 ExpJPEGQuality = 100, ExpShareJpegQuality = 30, ExpShareJpegSmooth = 60, ExpSharpen = 0;
    double ExpUnSharpenRadius = 1.0, ExpUnSharpenAmount = 1.0, ExpUnSharpenThreshold = 0.0;
    bool ExpForceWriteDPOFDate = false;
    bool ExpOriginalNameUseAsPossible = true;
    qint64 ExpMinDiskFree = 10737418240LL;
    bool ExpExportThePSD = true, ExpAttachBundlesToDisc = false;
    qint32 CloPhotosThumbSize = 0, CloPhotosThumbQuality = 0, CloPhotosPreviewSize = 0, CloPhotosPreviewQuality = 0;
    // Shrinking filter of the image-save jobs (fast linear; set by the constructor).
    TResampleFilter ExpResampleFilter;
    TVMThreeWaySwitch ExpInitialLoadIsFull = TVMThreeWaySwitch::swOff;
    TVMThreeWaySwitch ExpAutoWhite = TVMThreeWaySwitch::swOff, ExpAutoSharpen = TVMThreeWaySwitch::swOff,
                      ExpAutoUnSharpen = TVMThreeWaySwitch::swOff, ExpAutoImageEnhance1 = TVMThreeWaySwitch::swOff,
                      ExpRAWExportToTIFF = TVMThreeWaySwitch::swOff;
    qint32 DPM16to = 12, DPM24to = 24, DPOFDivideNum = 100;
    bool TrimDPOFParentFolderName = false, OutputTheFreeIndex = false, OutputTheJacket = true, OutputTheQRCard = true;
    QString OrdavineAddressQSSChannel;
    QString OrdavineAddressSizeNameOfFrontier = QStringLiteral("L");
    bool NoSubtitleAtMovie = false, UseQSV = false;
    QString ForwardingKioskRoot;

private:
    bool FetchFromParent(TcmShopData* AItem, TcmShopData* AParentItem, const QString& AName) const;
    TcmShopData* Append(std::unique_ptr<TcmShopData> AItem);

    QString FRootDir;
    QString FTempRootDir;
    QString FDiscBundleDir;
    QString FOrdavineAddressDir;
    QString FRemoteOrderNoteDir;
    QString FPublisherCode;
    std::unique_ptr<TVMExts> FExts;
    class TDiscSplitter;
    void CutDiscSplitter();
    // Shared with the goods list; cut off from this manager when it goes.
    std::shared_ptr<TDiscSplitter> FDiscSplitter;
    TcmGoodsList* FGoodsList = nullptr;
    qint32 FDeleteDay = 10;
    std::function<QDateTime()> FNow;
    TVMMedia* FMedia = nullptr;
    bool FExpDebug = false;
    // Shared pointers: this header never needs the tools' definitions.
    std::shared_ptr<TVMMakeISO> FMakeISO;
    std::shared_ptr<TcmDVDAuthor> FDVDAuthor;
    std::shared_ptr<TvmtsMuxeR> FtsMuxeR;
    // Declared last, freed first: the orders refer to the manager's settings.
    std::vector<std::unique_ptr<TcmShopData>> FItems;
};
