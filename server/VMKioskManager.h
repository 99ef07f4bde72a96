#pragma once
// The station registry: the stations of this installation (TcmKioskData), lookups of stations
// and of their orders, station numbers, the rule by which stations borrow the FTP station's
// server endpoint, the goods-enabled rule, the station settings files and the per-order
// property files.
//
// Station settings travel as one INI key set (VMKioskManagerIni.cpp) in three carriers read
// here: the shop server's settings answer (enciphered with the program key), the registry's
// own "SettingKiosk<NN>.ini" files, and "remote.dat". The files hold the FTP and script
// passwords, so they are written readable by their owner only.
//
// The registry owns its stations. A settings load that finds no ID frees the station; a
// holder of the station outside the registry keeps a QPointer to it and sees it turn null.
// No locks: one thread at a time.
//
// The exchanges with the order server (script requests, uploads, downloads) live in
// VMKioskServer.cpp and the Upload and Download units; the settings request is OVGetSetting
// unless SetSettingRequest replaces it.

#include "VERarArray.h"
#include "VMException.h"
#include "VMKioskData.h"
#include "VMKioskFTPOrderData.h"
#include "VMFTP.h"
#include "VMLogger.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class TVMIniFile;
class TVMProperties;
class TcmGoods;
class TcmGoodsList;
class TcmKioskOrder;
class TVMFTP;

// The server refused an uploaded file for its checksum.
VM_DECLARE_EXCEPTION(EKMUploadCRCError, EVMException);

// Progress of an HTTP transfer of the registry; setting ACancel ends the request.
using TcmKioskServerProgressEvent = std::function<void(TcmKioskWorkMode AWorkMode, const QString& AInfo,
                                                       qint64 ANow, qint64 AMax, bool& ACancel)>;
// Events of the order-list refresh: AMax stations; AProgressNow counts from 1.
using TcmRefreshOrderListStartEvent = std::function<void(TcmKioskManager* ASender, int AMax, bool& ACancel)>;
using TcmRefreshOrderListProgressEvent = std::function<void(TcmKioskManager* ASender, TcmKioskData* AKD,
                                                            int AProgressNow, int AProgressMax, bool& ACancel)>;
using TcmNotifyEvent = std::function<void(TcmKioskManager* ASender)>;
// Progress of the registry's FTP transfers (the client's progress event).
using TcmKioskFTPProgressEvent = std::function<void(TVMFTP* ASender, TVMFTPType AType, TVMFTPState AState,
                                                    qint64 ACount, qint64 ACountMax, const QString& AFile)>;
// The current local time of the sync test and the housekeeping; tests replace it.
using TcmKioskClock = std::function<TDateTime()>;
// The pause after a deletion on the FTP server (milliseconds); tests replace it.
using TcmKioskSleeper = std::function<void(int AMs)>;
// The settings request to the order server (mode=2): posts to AURL and leaves the raw,
// still enciphered answer in AAnswer; false when the post failed, with ANetworkError telling
// a network failure from a refusal.
using TcmKioskSettingRequest = std::function<bool(const QString& AURL, QIODevice& AAnswer, bool& ANetworkError)>;

// The message escapes of payment and shipment methods: every line break becomes "%RETURN%"
// and back (exact case). With ADescription every "<%" and "%>" is removed as well.
QString EncodeKioskMessage(const QString& AText, bool ADescription = false);
QString DecodeKioskMessage(const QString& AText, bool ADescription = false);

class TcmKioskManager
{
public:
    // ARootDir (a trailing delimiter is added) holds the settings files and the mail-body
    // templates and is created when missing; AOrderDataPropertyDir is taken as given.
    TcmKioskManager(const QString& ARootDir, const QString& AOrderDataPropertyDir);
    ~TcmKioskManager();
    TcmKioskManager(const TcmKioskManager&) = delete;
    TcmKioskManager& operator=(const TcmKioskManager&) = delete;

    // --- Settings of the registry
    const QString& RootDir() const { return FRootDir; }
    // The goods whose keys the settings files carry; not owned. Set before the first Add.
    const TcmGoodsList* GoodsList() const { return FGoodsList; }
    void SetGoodsList(const TcmGoodsList* AValue) { FGoodsList = AValue; }
    // When set, SaveAllToIni, SaveAllOrderStateToIni and SaveToIni write nothing.
    bool IniIsReadOnly() const { return FIniIsReadOnly; }
    void SetIniIsReadOnly(bool AValue) { FIniIsReadOnly = AValue; }
    const QString& OrderDataPropertyDir() const { return FOrderDataPropertyDir; }
    // Written as the "[Ext]" section and the defaults when it is read.
    bool AllowExtJPEG() const { return FAllowExtJPEG; }
    void SetAllowExtJPEG(bool AValue) { FAllowExtJPEG = AValue; }
    bool AllowExtTIFF() const { return FAllowExtTIFF; }
    void SetAllowExtTIFF(bool AValue) { FAllowExtTIFF = AValue; }
    bool AllowExtBMP() const { return FAllowExtBMP; }
    void SetAllowExtBMP(bool AValue) { FAllowExtBMP = AValue; }
    bool AllowExtRAW() const { return FAllowExtRAW; }
    void SetAllowExtRAW(bool AValue) { FAllowExtRAW = AValue; }
    bool AllowExtMOVIE() const { return FAllowExtMOVIE; }
    void SetAllowExtMOVIE(bool AValue) { FAllowExtMOVIE = AValue; }
    bool AllowExtMUSIC() const { return FAllowExtMUSIC; }
    void SetAllowExtMUSIC(bool AValue) { FAllowExtMUSIC = AValue; }
    // A new station's defaults.
    qint64 WPDThreadCopyBorderSize() const { return FWPDThreadCopyBorderSize; }
    void SetWPDThreadCopyBorderSize(qint64 AValue) { FWPDThreadCopyBorderSize = AValue; }
    bool CanChangeBGFRColorPP() const { return FCanChangeBGFRColorPP; }
    void SetCanChangeBGFRColorPP(bool AValue) { FCanChangeBGFRColorPP = AValue; }
    // The order-list refresh scans a remote station's folder like a normal station's.
    bool RemoteIsLocal() const { return FRemoteIsLocal; }
    void SetRemoteIsLocal(bool AValue) { FRemoteIsLocal = AValue; }
    const TcmKioskServerProgressEvent& OnHTTPProgress() const { return FOnHTTPProgress; }
    void SetOnHTTPProgress(const TcmKioskServerProgressEvent& AValue) { FOnHTTPProgress = AValue; }
    // Least minutes between two server order-list fetches of a station; a negative value
    // is ignored.
    qint32 FTPSyncInterval() const { return FFTPSyncInterval; }
    void SetFTPSyncInterval(qint32 AValue);
    const QSize& MaxZoomSize() const { return FMaxZoomSize; }
    void SetMaxZoomSize(const QSize& AValue) { FMaxZoomSize = AValue; }
    quint32 QualityBadgeDPI() const { return FQualityBadgeDPI; }
    void SetQualityBadgeDPI(quint32 AValue) { FQualityBadgeDPI = AValue; }
    const TcmRefreshOrderListStartEvent& OnRefreshOrderListStart() const { return FOnRefreshOrderListStart; }
    void SetOnRefreshOrderListStart(const TcmRefreshOrderListStartEvent& AValue) { FOnRefreshOrderListStart = AValue; }
    const TcmRefreshOrderListProgressEvent& OnRefreshOrderListProgress() const { return FOnRefreshOrderListProgress; }
    void SetOnRefreshOrderListProgress(const TcmRefreshOrderListProgressEvent& AValue)
    {
        FOnRefreshOrderListProgress = AValue;
    }
    const TcmNotifyEvent& OnRefreshOrderListEnd() const { return FOnRefreshOrderListEnd; }
    void SetOnRefreshOrderListEnd(const TcmNotifyEvent& AValue) { FOnRefreshOrderListEnd = AValue; }
    const TcmRefreshOrderListStartEvent& OnOrderChangedStart() const { return FOnOrderChangedStart; }
    void SetOnOrderChangedStart(const TcmRefreshOrderListStartEvent& AValue) { FOnOrderChangedStart = AValue; }
    const TcmRefreshOrderListProgressEvent& OnOrderChangedProgress() const { return FOnOrderChangedProgress; }
    void SetOnOrderChangedProgress(const TcmRefreshOrderListProgressEvent& AValue)
    {
        FOnOrderChangedProgress = AValue;
    }
    const TcmNotifyEvent& OnOrderChangedEnd() const { return FOnOrderChangedEnd; }
    void SetOnOrderChangedEnd(const TcmNotifyEvent& AValue) { FOnOrderChangedEnd = AValue; }
    // The settings request that LoadFromIni uses for a load from the server: OVGetSetting
    // unless replaced; without one such a load fails.
    const TcmKioskSettingRequest& SettingRequest() const { return FSettingRequest; }
    void SetSettingRequest(const TcmKioskSettingRequest& AValue) { FSettingRequest = AValue; }

    // --- The collection
    int Count() const { return int(FItems.size()); }
    // A bad index raises EListError.
    TcmKioskData* Items(int AIndex) const;
    int IndexOf(const TcmKioskData* AKD) const;
    // A new station with its defaults, appended. Shows a message and raises EVMException
    // when the registry has no goods list.
    TcmKioskData* Add();
    // Frees the station; nothing for an index or a station not in the registry.
    void Delete(int AIndex);
    void Delete(TcmKioskData* AKD);
    // Frees every station.
    void Clear();

    // --- Lookups (absence: nullptr, false or -1; nothing raises)
    TcmKioskData* FindItem(qint32 AID) const;
    TcmKioskData* FindItem(TcmKioskType AType) const;
    // The first order folder of a normal (remote) station, in registry order, whose name
    // equals AOrderCode without case; APath receives it with a trailing delimiter.
    bool FindNormalOrder(const QString& AOrderCode, QString& APath) const;
    bool FindRemoteOrder(const QString& AOrderCode, QString& APath) const;
    // AKioskOrder when it is in a station's open-order list.
    TcmKioskOrder* FindOrderByPointer(const TcmKioskOrder* AKioskOrder) const;
    // AKioskOrder when it is in a station's open, uploading or canceled list.
    TcmKioskOrder* FindOrderFromAll(const TcmKioskOrder* AKioskOrder) const;

    // --- Station numbers (ascending)
    QList<qint32> AvailableNormalIDList() const;
    QList<qint32> AvailableRemoteIDList() const;
    QList<qint32> AvailableFTPIDList() const;
    QList<qint32> UsedAndRunFTPIDList() const;

    // --- The FTP station's endpoint, which the other stations borrow
    // Of the first FTP station: its HttpURL, ScriptPassword and ID; else empty, empty, -1.
    QString GetOrdavineHttpURL() const;
    QString GetOrdavineScriptPassword() const;
    qint32 GetOrdavineID() const;

    // Goods code + ".Enabled" from "[Goods]" of the document or from the bag: default false
    // and true only with an FTP station in the registry for share goods, default true for
    // the rest; false for a missing goods, document or bag.
    bool GetGoodsEnabled(const TcmGoods* AGoods, TVMIniFile* AIni) const;
    bool GetGoodsEnabled(const TcmGoods* AGoods, const TVMProperties* AProperties) const;

    // --- All settings files ("SettingKiosk" + two digits + ".ini" in the root folder)
    // Saves every station to its IniPath and deletes the settings files of stations that
    // no longer exist. A write that keeps failing raises.
    void SaveAllToIni(bool AFullSave);
    // Rewrites the per-order sections of every station's settings file.
    void SaveAllOrderStateToIni();
    // Frees every station, then adds and loads one station per settings file (in name order).
    void LoadAllFromIni();
    void DeleteAllIni();

    // --- One station's settings (VMKioskManagerIni.cpp)
    // Loads AKD from the file AIniOrURL, or with AFromURL from the server's settings answer
    // (AIniOrURL is the server address), into AIni when given (the caller keeps it) or into
    // a document of its own. False for a missing station or file, a failed request or
    // decipher. A load without ID frees the station and gives false.
    bool LoadFromIni(TcmKioskData* AKD, const QString& AIniOrURL, bool AFromURL, TVMIniFile* AIni = nullptr);
    // Writes AKD to the file AIni (an existing file is loaded first, so other keys stay);
    // AFullSave adds "[Goods]". False when IniIsReadOnly or without a station; a write that
    // keeps failing raises.
    bool SaveToIni(TcmKioskData* AKD, const QString& AIni, bool AFullSave);
    // "[Priority]" and "[AutoStartProcess]" of AKD's open orders into the document; nothing
    // when it has none.
    void SaveOrderStateToIni(TcmKioskData* AKD, TVMIniFile* AIni);
    // Reads "remote.dat" into the remote station AKDR and copies part of it into AKD.
    bool LoadFromRemoteDat(TcmKioskData* AKD, TcmKioskData* AKDR, const QString& ARemoteDatPath);
    // "[Payment]" and "[Shipment]" of the document into the lists (the station's own where
    // a list is not given).
    bool LoadPaymentAndShipmentFromIni(TcmKioskData* AKD, TVMIniFile* AIni, TcmKioskPaymentList* APaymentList = nullptr,
                                       TcmKioskShipmentList* AShipmentList = nullptr);

    // --- Per-order property files: OrderDataPropertyDir + order code + ".ini"
    // A new bag from the file's "[:GoodsProperties]" (empty when there is no file); nullptr
    // when the folder cannot be made or the code is not a plain name.
    std::unique_ptr<TVMProperties> LoadOrderDataPropery(const QString& AOrderCode) const;
    bool SaveOrderDataPropery(const QString& AOrderCode, const TVMProperties* AProps) const;
    // True when the file is gone or never existed.
    bool DeleteOrderDataPropery(const QString& AOrderCode) const;

    // --- Order upload (VMKioskManagerUpload.cpp)
    // Posts the files directly in APath to the station script (mode=6, each with its CRC-32),
    // "shopdata.ini" first; a file the server already holds (mode=4) is skipped. ATargets
    // (names, without case) limits the files; empty: all. Only for a ktFTP station; false
    // on any failure or cancel. Raises EKMUploadCRCError when the server refuses a checksum.
    // A refusal line is logged as "UTC アップロードエラー:<file> | <message>"; a failed post or
    // an answer that is neither success nor refusal (OVIsRefusal) as "UTC NetError:<file>".
    bool UploadToServer(TcmKioskData* AKD, const QString& AOrderCode, const QString& APath);
    bool UploadToServer(TcmKioskData* AKD, const QString& AOrderCode, const QString& APath,
                        const QStringList& ATargets);

    // --- Share and goods downloads, server mail (VMKioskManagerDownload.cpp)
    // mode=13: the download addresses of a share key into AKD's ShareFileURLs.
    bool GetShareFileList(TcmKioskData* AKD, const QString& AKey, bool& AIsNetError);
    // Fetches the shared order's archive volumes into AWorkDir and unpacks them (program key)
    // into AExportDir; both folders are emptied first. ANotFound: the key gave no addresses.
    bool DownloadShareData(TcmKioskData* AKD, const QString& AKey, const QString& AWorkDir,
                           const QString& AExportDir, bool& ANotFound);
    // Fetches every pair (Name: address, Value: local path). A file already at its path with
    // the server's size is kept, unless its path is in ADamaged (the archives the caller found
    // with a wrong checksum), which are always fetched again.
    bool DownloadGoodsData(TcmKioskData* AKD, const TVMEasyProperties& AURLs, const QStringList& ADamaged = {});
    // mode=14: bytes held in the station's share area; 0 on any failure.
    qint64 GetShareFileSize(TcmKioskData* AKD, bool& AIsNetError);
    // mode=11: the server mails ABody (line breaks and TABs escaped) to AMail.
    bool SendMail(TcmKioskData* AKD, const QString& AMail, const QString& ASubject, const QString& ABody,
                  bool& AIsNetError);

    // --- FTP clients and the server's order lists (VMKioskManagerFTP.cpp)
    const TcmKioskFTPProgressEvent& OnFTPProgress() const { return FOnFTPProgress; }
    void SetOnFTPProgress(const TcmKioskFTPProgressEvent& AValue) { FOnFTPProgress = AValue; }
    // Empty: the system clock (local time) and a wait that pumps messages.
    void SetClock(const TcmKioskClock& AValue) { FClock = AValue; }
    void SetSleeper(const TcmKioskSleeper& AValue) { FSleeper = AValue; }
    TDateTime Now() const;
    // A new client for a ktFTP or ktRemote station (owned by the caller) with the progress
    // event, the verify handler of the station's type and the station as Data.
    bool FTPCreate(TcmKioskData* AKD, std::unique_ptr<TVMFTP>& AFTP);
    void FTPAttachEvent(TcmKioskData* AKD, TVMFTP* AFTP);
    // The FTP station's order lists (mode=10), with AGetDetail also each order's head data
    // from its "shopdata.ini" on the FTP server. Appends to the arrays.
    bool FTPGetOrderList(TcmKioskData* AKD, TcmKioskFTPOrderDatas& AOrderList,
                         TcmKioskFTPOrderDatas& AOrderListCompleted, TcmKioskFTPOrderDatas& AOrderListIncomplete,
                         TcmKioskFTPOrderDatas& AOrderListCanceled, bool AGetDetail);
    // The remote station's lists (remote mode=3) and "remotedata.ini".
    bool FTPGetOrderList4R(TcmKioskData* AKD, TcmKioskFTPOrderDatas& AOrderList,
                           TcmKioskFTPOrderDatas& AOrderListCompleted, TcmKioskFTPOrderDatas& AOrderListIncomplete,
                           bool AGetDetail);
    // Verify handlers: the server's checksum of the file (mode=15, remote mode=2).
    void OnFTPVerify4(TVMFTP* ASender, const QString& ARemoteFile, const QString& ALocalCheckSum, qint64 ARemoteSize,
                      bool& AVerifyResult);
    void OnFTPVerify4R(TVMFTP* ASender, const QString& ARemoteFile, const QString& ALocalCheckSum,
                       qint64 ARemoteSize, bool& AVerifyResult);

    // --- Order transfers and markers (VMKioskManagerFTP.cpp)
    bool UploadToShare(TcmKioskData* AKD, const QString& ARemotePath, const QString& APath);
    bool DownloadFromFTP(TcmKioskData* AKD, const QString& AOrderCode, const QString& APath);
    bool DownloadFromFTP4R(TcmKioskData* AKD, const QString& AOrderCode, const QString& APath);
    bool SetDownloaded(TcmKioskData* AKD, const QString& AOrderCode);
    bool SetDownloaded4R(TcmKioskData* AKD, const QString& AOrderCode);
    bool SetCompleted(TcmKioskData* AKD, const QString& AOrderCode);
    bool SetCompleted4R(TcmKioskData* AKD, const QString& AOrderCode);
    // Whether FTPSyncInterval minutes have passed since the station's last list fetch.
    bool FTPIsAllowSync(const TcmKioskData* AKD) const;

    // --- Station order lists (VMKioskManagerOrders.cpp)
    void RefreshOrderList(bool AForce);
    bool OrderChanged();

    // --- FTP server housekeeping (VMKioskManagerFTPClean.cpp)
    bool FTPTest(TcmKioskData* AKD);
    bool FTPDeleteOrder(TcmKioskData* AKD, const QString& AOrderCode);
    bool FTPDeleteOldOrder(TcmKioskData* AKD);
    bool FTPDeleteOldOrder4R(TcmKioskData* AKD);
    bool FTPDeleteShareData(TcmKioskData* AKD, const QString& AOrderCode);
    bool FTPDeleteOldShareData(TcmKioskData* AKD);
    // Deletes one order: a normal station's folder (only one inside its KioskDatasDir), an
    // FTP or remote station's server folder.
    bool DeleteOrder(TcmKioskOrder* AOrder);

private:
    void VerifyUploaded(TVMFTP* ASender, const QString& ARemoteFile, const QString& ALocalCheckSum, bool ARemote,
                        bool& AVerifyResult);
    // The settings files of the root folder, sorted by name.
    QStringList ListIniFiles() const;
    QString OrderDataProperyFile(const QString& AOrderCode) const;
    bool FindOrderFolder(TcmKioskType AType, const QString& AOrderCode, QString& APath) const;
    void Log(const QString& AMessage, TVMLogType ALogType) const;
    // A client made and connected for the station; false (client freed) otherwise.
    bool FTPConnect(TcmKioskData* AKD, std::unique_ptr<TVMFTP>& AFTP);
    bool DownloadOrder(TcmKioskData* AKD, const QString& AOrderCode, const QString& APath, bool ARemote);
    bool MarkDownloaded(TcmKioskData* AKD, const QString& AOrderCode, bool ARemote);
    bool MarkCompleted(TcmKioskData* AKD, const QString& AOrderCode, bool ARemote);
    bool DeleteOldOrders(TcmKioskData* AKD, bool ARemote);
    void Pause(int AMs) const;

    // VMKioskManagerIni.cpp
    void ReadKiosk(TcmKioskData& AKD, TVMIniFile& AIni);
    void ReadSettings(TcmKioskData& AKD, TVMIniFile& AIni);
    void WriteSettings(TcmKioskData& AKD, TVMIniFile& AIni, bool AFullSave);

    QString FRootDir;
    const TcmGoodsList* FGoodsList = nullptr;
    bool FIniIsReadOnly = false;
    QString FOrderDataPropertyDir;
    bool FAllowExtJPEG = true;
    bool FAllowExtTIFF = true;
    bool FAllowExtBMP = true;
    bool FAllowExtRAW = true;
    bool FAllowExtMOVIE = true;
    bool FAllowExtMUSIC = true;
    qint64 FWPDThreadCopyBorderSize = 10485760;
    bool FCanChangeBGFRColorPP = false;
    bool FRemoteIsLocal = false;
    TcmKioskServerProgressEvent FOnHTTPProgress;
    qint32 FFTPSyncInterval = 5;
    QSize FMaxZoomSize{0, 0};
    quint32 FQualityBadgeDPI = 150;
    TcmRefreshOrderListStartEvent FOnRefreshOrderListStart;
    TcmRefreshOrderListProgressEvent FOnRefreshOrderListProgress;
    TcmNotifyEvent FOnRefreshOrderListEnd;
    TcmRefreshOrderListStartEvent FOnOrderChangedStart;
    TcmRefreshOrderListProgressEvent FOnOrderChangedProgress;
    TcmNotifyEvent FOnOrderChangedEnd;
    TcmKioskSettingRequest FSettingRequest;
    TcmKioskFTPProgressEvent FOnFTPProgress;
    TcmKioskClock FClock;
    TcmKioskSleeper FSleeper;
    std::vector<std::unique_ptr<TcmKioskData>> FItems;  // last: the stations go before the rest
};
