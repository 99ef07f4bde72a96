#pragma once
// One ordering station of the station registry: its type and numbers, folders, customer-input
// switches, order and upload limits, default order priorities, payment and shipment methods,
// the shop server's script and FTP endpoints with their credentials, the shop's contact
// records, per-goods overrides and the four lists of its orders.
//
// A station is made only by its registry (TcmKioskManager::Add), which owns it. It is a
// QObject so that a holder outside the registry (the kernel's current station) can keep a
// QPointer to it: the pointer turns null when the registry frees the station, for instance
// when a settings load finds no ID. Not thread-safe.

#include "VMKioskPayment.h"
#include "VMShopRemoteInfo.h"
#include "VMTypes.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class TVMProperties;
class TcmGoodsList;
class TcmKioskManager;
class TcmKioskOrderList;

enum class TcmKioskType { ktNormal, ktFTP, ktRemote };
enum class TcmKioskFTPRunMode { rmRun, rmStop, rmRedirect };
enum class TcmKioskTaxMode { tmIncluded, tmExcluded };
// The direction of a transfer in the registry's HTTP progress event.
enum class TcmKioskWorkMode { wmUpload, wmDownload };

// The identifier names are what the settings files store. A name that is not one of the
// type's identifiers (compared without case) gives the first value.
QString KioskTypeToStr(TcmKioskType AValue);
TcmKioskType StrToKioskType(const QString& AValue);
QString KioskFTPRunModeToStr(TcmKioskFTPRunMode AValue);
TcmKioskFTPRunMode StrToKioskFTPRunMode(const QString& AValue);
QString KioskTaxModeToStr(TcmKioskTaxMode AValue);
TcmKioskTaxMode StrToKioskTaxMode(const QString& AValue);

// The shop's contact record.
struct TcmShopContactInfo
{
    QString Company, ShopName, UserName, Furigana, PostName, ZipCode, Prefecture, Address1, Address2, EMail, URL,
        TEL, FAX, LaboName, Holiday, Note;
};


class TcmKioskData final : public QObject
{
    Q_OBJECT

public:
    ~TcmKioskData() override;

    // --- Owner and goods
    TcmKioskManager* Owner() const { return FOwner; }
    const TcmGoodsList* GoodsList() const { return FGoodsList; }

    // --- Station
    TcmKioskType KioskType() const { return FKioskType; }
    void SetKioskType(TcmKioskType AValue) { FKioskType = AValue; }
    // -1: an entry without settings. Normal stations 1 to 49, the remote station 50, the
    // FTP station 99.
    qint32 ID() const { return FID; }
    void SetID(qint32 AValue) { FID = AValue; }
    const QList<qint32>& AllID() const { return FAllID; }
    void SetAllID(const QList<qint32>& AValue) { FAllID = AValue; }
    // For a station that is not the FTP station: the FTP station whose server folder it uses.
    qint32 OrdavineID() const { return FOrdavineID; }
    void SetOrdavineID(qint32 AValue) { FOrdavineID = AValue; }
    // Root folder of the station's data (Datas, Goods, External below it).
    const QString& Path() const { return FPath; }
    void SetPath(const QString& AValue) { FPath = AValue; }
    const QString& Greeting() const { return FGreeting; }
    void SetGreeting(const QString& AValue) { FGreeting = AValue; }
    bool AllowOpenInfoURL() const { return FAllowOpenInfoURL; }
    void SetAllowOpenInfoURL(bool AValue) { FAllowOpenInfoURL = AValue; }
    const QString& InfoURL() const { return FInfoURL; }
    void SetInfoURL(const QString& AValue) { FInfoURL = AValue; }
    qint32 DeleteDay() const { return FDeleteDay; }
    void SetDeleteDay(qint32 AValue) { FDeleteDay = AValue; }
    qint32 SortDir() const { return FSortDir; }
    void SetSortDir(qint32 AValue) { FSortDir = AValue; }
    bool SortUseDate() const { return FSortUseDate; }
    void SetSortUseDate(bool AValue) { FSortUseDate = AValue; }
    bool InputName() const { return FInputName; }
    void SetInputName(bool AValue) { FInputName = AValue; }
    bool InputTelephone() const { return FInputTelephone; }
    void SetInputTelephone(bool AValue) { FInputTelephone = AValue; }
    // The operator pass code sent to the UI.
    const QString& Password() const { return FPassword; }
    void SetPassword(const QString& AValue) { FPassword = AValue; }
    // Per-goods overrides and the switches "SilentCallFFMPEG" and
    // "PrinterSettingSaveWithSpecialMode".
    TVMProperties& Props() const { return *FProps; }

    // --- Orders
    TcmKioskOrderList& OrderList() const { return *FOrderList; }
    TcmKioskOrderList& OrderListCompleted() const { return *FOrderListCompleted; }
    TcmKioskOrderList& OrderListIncomplete() const { return *FOrderListIncomplete; }
    TcmKioskOrderList& OrderListCanceled() const { return *FOrderListCanceled; }

    // --- Limits
    qint64 MaxOrderSize() const { return FMaxOrderSize; }
    void SetMaxOrderSize(qint64 AValue) { FMaxOrderSize = AValue; }
    // Below 1: no check.
    qint64 MinHDDFreeSize() const { return FMinHDDFreeSize; }
    void SetMinHDDFreeSize(qint64 AValue) { FMinHDDFreeSize = AValue; }
    // Size of one volume of an order's split archive.
    qint64 OrderDivideSize() const { return FOrderDivideSize; }
    void SetOrderDivideSize(qint64 AValue) { FOrderDivideSize = AValue; }
    qint64 WPDThreadCopyBorderSize() const { return FWPDThreadCopyBorderSize; }
    void SetWPDThreadCopyBorderSize(qint64 AValue) { FWPDThreadCopyBorderSize = AValue; }
    bool CanChangeBGFRColorPP() const { return FCanChangeBGFRColorPP; }
    void SetCanChangeBGFRColorPP(bool AValue) { FCanChangeBGFRColorPP = AValue; }
    // Least milliseconds between two network accesses; 0: none.
    qint32 NetInterval() const { return FNetInterval; }
    void SetNetInterval(qint32 AValue) { FNetInterval = AValue; }

    // --- Payment and shipment
    TcmKioskPaymentList& PaymentList() const { return *FPaymentList; }
    TcmKioskShipmentList& ShipmentList() const { return *FShipmentList; }

    // --- Order defaults and switches
    bool AutoStartProcess() const { return FAutoStartProcess; }
    void SetAutoStartProcess(bool AValue) { FAutoStartProcess = AValue; }
    const QString& DefaultPriorityOfIncludedDisc() const { return FDefaultPriorityOfIncludedDisc; }
    void SetDefaultPriorityOfIncludedDisc(const QString& AValue) { FDefaultPriorityOfIncludedDisc = AValue; }
    const QString& DefaultPriorityOfPrintOnly() const { return FDefaultPriorityOfPrintOnly; }
    void SetDefaultPriorityOfPrintOnly(const QString& AValue) { FDefaultPriorityOfPrintOnly = AValue; }
    const QString& DefaultPriorityOfIncludedShare() const { return FDefaultPriorityOfIncludedShare; }
    void SetDefaultPriorityOfIncludedShare(const QString& AValue) { FDefaultPriorityOfIncludedShare = AValue; }
    bool IncludedDiscOrderIsHide() const { return FIncludedDiscOrderIsHide; }
    void SetIncludedDiscOrderIsHide(bool AValue) { FIncludedDiscOrderIsHide = AValue; }
    bool PrintOnlyOrderIsHide() const { return FPrintOnlyOrderIsHide; }
    void SetPrintOnlyOrderIsHide(bool AValue) { FPrintOnlyOrderIsHide = AValue; }
    bool MultiLoad() const { return FMultiLoad; }
    void SetMultiLoad(bool AValue) { FMultiLoad = AValue; }
    bool BlankSpaceAlert() const { return FBlankSpaceAlert; }
    void SetBlankSpaceAlert(bool AValue) { FBlankSpaceAlert = AValue; }
    bool AllowInputShareKey() const { return FAllowInputShareKey; }
    void SetAllowInputShareKey(bool AValue) { FAllowInputShareKey = AValue; }
    bool AllowSendAnywhere() const { return FAllowSendAnywhere; }
    void SetAllowSendAnywhere(bool AValue) { FAllowSendAnywhere = AValue; }
    qint32 ShareDataDeleteDay() const { return FShareDataDeleteDay; }
    void SetShareDataDeleteDay(qint32 AValue) { FShareDataDeleteDay = AValue; }
    // Blank-space tolerance in percent of width and height.
    double BlankSpaceAmbiguity() const { return FBlankSpaceAmbiguity; }
    void SetBlankSpaceAmbiguity(double AValue) { FBlankSpaceAmbiguity = AValue; }
    bool IsLaboMode() const { return FIsLaboMode; }
    void SetIsLaboMode(bool AValue) { FIsLaboMode = AValue; }
    TcmKioskTaxMode TaxMode() const { return FTaxMode; }
    void SetTaxMode(TcmKioskTaxMode AValue) { FTaxMode = AValue; }
    bool ConvertRaw() const { return FConvertRaw; }
    void SetConvertRaw(bool AValue) { FConvertRaw = AValue; }
    bool ConvertHEIC() const { return FConvertHEIC; }
    void SetConvertHEIC(bool AValue) { FConvertHEIC = AValue; }
    // The editor's largest zoom.
    const QSize& MaxZoomSize() const { return FMaxZoomSize; }
    void SetMaxZoomSize(const QSize& AValue) { FMaxZoomSize = AValue; }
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
    // The last successful server order-list fetch; NaN: never.
    TDateTime LatestSyncDate() const { return FLatestSyncDate; }
    void SetLatestSyncDate(TDateTime AValue) { FLatestSyncDate = AValue; }

    // --- The FTP station's server
    TcmKioskFTPRunMode RunMode() const { return FRunMode; }
    void SetRunMode(TcmKioskFTPRunMode AValue) { FRunMode = AValue; }
    qint32 RedirectID() const { return FRedirectID; }
    void SetRedirectID(qint32 AValue) { FRedirectID = AValue; }
    // Host name or address, optionally followed by ":" and a port.
    const QString& HostAddress() const { return FHostAddress; }
    void SetHostAddress(const QString& AValue) { FHostAddress = AValue; }
    const QString& UserID() const { return FUserID; }
    void SetUserID(const QString& AValue) { FUserID = AValue; }
    const QString& UserPassword() const { return FUserPassword; }
    void SetUserPassword(const QString& AValue) { FUserPassword = AValue; }
    const QString& FtpRoot() const { return FFtpRoot; }
    void SetFtpRoot(const QString& AValue) { FFtpRoot = AValue; }
    // The shop server's script base address; a value that is not empty gets a trailing "/".
    const QString& HttpURL() const { return FHttpURL; }
    void SetHttpURL(const QString& AValue);
    const QStringList& ShareFileURLs() const { return FShareFileURLs; }
    void SetShareFileURLs(const QStringList& AValue) { FShareFileURLs = AValue; }
    bool UsePassiveMode() const { return FUsePassiveMode; }
    void SetUsePassiveMode(bool AValue) { FUsePassiveMode = AValue; }
    // Server space in MiB and the percentage of it for normal orders (0 to 100).
    qint64 MaxSize() const { return FMaxSize; }
    void SetMaxSize(qint64 AValue) { FMaxSize = AValue; }
    qint32 SizeRate() const { return FSizeRate; }
    void SetSizeRate(qint32 AValue) { FSizeRate = AValue; }
    // Password of the script requests.
    const QString& ScriptPassword() const { return FScriptPassword; }
    void SetScriptPassword(const QString& AValue) { FScriptPassword = AValue; }
    TcmShopContactInfo& ShopInfo() { return FShopInfo; }
    const TcmShopContactInfo& ShopInfo() const { return FShopInfo; }
    TcmRemoteShopInfo& ShopInfoOfRemote() { return FShopInfoOfRemote; }
    const TcmRemoteShopInfo& ShopInfoOfRemote() const { return FShopInfoOfRemote; }
    bool AllowAutoSendMail() const { return FAllowAutoSendMail; }
    void SetAllowAutoSendMail(bool AValue) { FAllowAutoSendMail = AValue; }
    bool AllowReceivedMail() const { return FAllowReceivedMail; }
    void SetAllowReceivedMail(bool AValue) { FAllowReceivedMail = AValue; }

    // --- The remote station's server
    const QString& HostAddress4R() const { return FHostAddress4R; }
    void SetHostAddress4R(const QString& AValue) { FHostAddress4R = AValue; }
    const QString& UserID4R() const { return FUserID4R; }
    void SetUserID4R(const QString& AValue) { FUserID4R = AValue; }
    const QString& UserPassword4R() const { return FUserPassword4R; }
    void SetUserPassword4R(const QString& AValue) { FUserPassword4R = AValue; }
    // A value that is not empty gets a trailing "/".
    const QString& HttpURL4R() const { return FHttpURL4R; }
    void SetHttpURL4R(const QString& AValue);
    const QString& ScriptPassword4R() const { return FScriptPassword4R; }
    void SetScriptPassword4R(const QString& AValue) { FScriptPassword4R = AValue; }
    const QString& FtpRoot4R() const { return FFtpRoot4R; }
    void SetFtpRoot4R(const QString& AValue) { FFtpRoot4R = AValue; }
    bool UsePassiveMode4R() const { return FUsePassiveMode4R; }
    void SetUsePassiveMode4R(bool AValue) { FUsePassiveMode4R = AValue; }
    qint64 MaxSize4R() const { return FMaxSize4R; }
    void SetMaxSize4R(qint64 AValue) { FMaxSize4R = AValue; }

    // --- Derived (computed on every read; RootDir is the registry's folder)
    // RootDir + "SettingKiosk" + ID in two digits + ".ini".
    QString IniPath() const;
    // Mail-body templates: RootDir + kind + ID in two digits + ".txt", else RootDir + kind +
    // ".txt", else RootDir + kind + "Default.txt"; a remote station's "Complete" kinds are
    // always RootDir + kind + "R.txt".
    QString MailBodyForAutoSendFile() const;
    QString MailBodyForReceivedFile() const;
    QString MailBodyForCompleteFile() const;
    QString MailBodyOfGoodsForAutoSendFile() const;
    QString MailBodyOfGoodsForReceivedFile() const;
    QString MailBodyOfGoodsForCompleteFile() const;
    // Path followed directly by "Datas/$SYSTEM/SettingFromController.ini".
    QString KioskSettingPath() const;
    QString KioskDatasDir() const;
    QString KioskGoodsDir() const;
    QString KioskExternalAppDir() const;
    // FtpRoot (with "/") + "velto-mar/ordavine_" + ID in two digits, and its sub-folders.
    QString FtpOrdavineRoot() const;
    QString FtpDatasRoot() const;
    QString FtpShareRoot() const;
    // HttpURL (with "/") + "velto-mar/ordavine_NN/", NN the ID of an FTP station, else OrdavineID.
    QString PHPRootURL() const;
    QString PHPURL() const;
    // HttpURL4R (with "/") + "velto-mar/remote_NN/", NN the ID of a remote station, else OrdavineID.
    QString PHPRootURL4R() const;
    QString PHPURL4R() const;
    QString FtpRemoteRoot() const;
    QString FtpDatasRoot4R() const;
    // MaxSize * (SizeRate / 100) in double precision, truncated; and the rest of MaxSize.
    qint64 MaxSizeForNormal() const;
    qint64 MaxSizeForShare() const;

private:
    friend class TcmKioskManager;
    // Made by the registry's Add; shows a message and raises EVMException when there is no
    // registry or the registry has no goods list.
    explicit TcmKioskData(TcmKioskManager* ACollection);

    QString RootDir() const;
    QString MailBodyFile(const QString& AKind, bool ARemoteRule) const;

    TcmKioskManager* FOwner = nullptr;
    const TcmGoodsList* FGoodsList = nullptr;
    TcmKioskType FKioskType = TcmKioskType::ktNormal;
    qint32 FID = -1;
    QList<qint32> FAllID;
    qint32 FOrdavineID = 0;
    QString FPath;
    QString FGreeting;
    bool FAllowOpenInfoURL = false;
    QString FInfoURL;
    qint32 FDeleteDay = 7;
    qint32 FSortDir = 0;
    bool FSortUseDate = false;
    bool FInputName = true;
    bool FInputTelephone = true;
    QString FPassword;
    std::unique_ptr<TVMProperties> FProps;
    std::unique_ptr<TcmKioskOrderList> FOrderList;
    std::unique_ptr<TcmKioskOrderList> FOrderListCompleted;
    std::unique_ptr<TcmKioskOrderList> FOrderListIncomplete;
    std::unique_ptr<TcmKioskOrderList> FOrderListCanceled;
    qint64 FMaxOrderSize = 10737418240;
    qint64 FMinHDDFreeSize = 0;
    qint64 FOrderDivideSize = 5242880;
    qint64 FWPDThreadCopyBorderSize = 10485760;
    bool FCanChangeBGFRColorPP = false;
    qint32 FNetInterval = 0;
    std::unique_ptr<TcmKioskPaymentList> FPaymentList;
    std::unique_ptr<TcmKioskShipmentList> FShipmentList;
    bool FAutoStartProcess = true;
    QString FDefaultPriorityOfIncludedDisc;
    QString FDefaultPriorityOfPrintOnly;
    QString FDefaultPriorityOfIncludedShare;
    bool FIncludedDiscOrderIsHide = false;
    bool FPrintOnlyOrderIsHide = false;
    bool FMultiLoad = true;
    bool FBlankSpaceAlert = false;
    bool FAllowInputShareKey = true;
    bool FAllowSendAnywhere = true;
    qint32 FShareDataDeleteDay = 30;
    double FBlankSpaceAmbiguity = 1.0;
    bool FIsLaboMode = false;
    TcmKioskTaxMode FTaxMode = TcmKioskTaxMode::tmIncluded;
    bool FConvertRaw = false;
    bool FConvertHEIC = false;
    QSize FMaxZoomSize{-1, -1};
    bool FAllowExtJPEG = true;
    bool FAllowExtTIFF = true;
    bool FAllowExtBMP = true;
    bool FAllowExtRAW = true;
    bool FAllowExtMOVIE = true;
    bool FAllowExtMUSIC = true;
    TDateTime FLatestSyncDate;
    TcmKioskFTPRunMode FRunMode = TcmKioskFTPRunMode::rmRun;
    qint32 FRedirectID = 0;
    QString FHostAddress;
    QString FUserID;
    QString FUserPassword;
    QString FFtpRoot;
    QString FHttpURL;
    QStringList FShareFileURLs;
    bool FUsePassiveMode = true;
    qint64 FMaxSize = 92160;
    qint32 FSizeRate = 80;
    QString FScriptPassword;
    TcmShopContactInfo FShopInfo;
    TcmRemoteShopInfo FShopInfoOfRemote;
    bool FAllowAutoSendMail = true;
    bool FAllowReceivedMail = true;
    QString FHostAddress4R;
    QString FUserID4R;
    QString FUserPassword4R;
    QString FHttpURL4R;
    QString FScriptPassword4R;
    QString FFtpRoot4R;
    bool FUsePassiveMode4R = true;
    qint64 FMaxSize4R = 92160;
};
