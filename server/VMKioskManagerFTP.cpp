// The registry's FTP side: clients for the FTP and remote stations, the server's order
// lists with each order's head data, order downloads and the server's marker files.

#include "VMKioskManager.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMFTP.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMKioskServer.h"
#include "VMNetLib.h"
#include "VMProperties.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Section with an order's head data; FillFTPOrderData reads it for both kinds of station.
const QString SInfo = u":Info"_s;

// A server order code that becomes part of a path; logs and refuses an unsafe one.
bool SafeOrderCode(const TcmKioskManager* AManager, const QString& ASection, const QString& ACode)
{
    if (VMIsSafeRemoteName(ACode)) return true;
    QString shown = ACode;
    // Control characters are replaced for the log only, so a code with a line break stays on one
    // line: "12", line feed, "34" is shown as "12?34".
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'?';
    VMLogObject(AManager, ASection + u":refused order code:"_s + shown, TVMLogType::ltExclamation);
    return false;
}

// Turns server codes into bare records at the end of AList. An unsafe code is logged and left out
// without failing the whole list, so AList can grow by fewer entries than ACodes has.
void AppendRecords(const TcmKioskManager* AManager, const QString& ASection, const QStringList& ACodes,
                   TcmKioskFTPOrderDatas& AList, TcmShopDataGeneratorType AGenerator, const QStringList* AMailError)
{
    for (const QString& code : ACodes) {
        if (!SafeOrderCode(AManager, ASection, code)) continue;
        TcmKioskFTPOrderData record;
        record.OrderCode = code;
        record.GeneratorType = AGenerator;
        // AMailError is null for lists that carry no mail state. The comparison ignores case, so a
        // failed "ab12" also flags the order "AB12".
        if (AMailError)
            for (const QString& failed : *AMailError)
                if (failed.compare(code, Qt::CaseInsensitive) == 0) record.SendMailError = true;
        AddFTPOrderData(AList, record);
    }
}

}  // namespace

// Overwrites the head fields of a record from its decrypted ini file. OrderCode and SendMailError
// are not touched, so the values set by AppendRecords survive. A missing key gives the default
// named in its line rather than an error.
void FillFTPOrderData(TcmKioskFTPOrderData& ARecord, TVMIniFile& AIni, bool ARemote)
{
    const QString& S = SInfo;
    // NaN marks a missing date, because 0 would itself be a valid TDateTime. Test it with
    // std::isnan; a comparison with == never matches NaN.
    ARecord.Date = AIni.ReadDateTime(S, u"Date"_s, std::numeric_limits<double>::quiet_NaN());
    ARecord.Priority = AIni.ReadString(S, u"Priority"_s, u"C"_s);
    // Replaces the generator type that AppendRecords filled in. The default for a missing key is
    // the same type the list method of that station kind passes there.
    ARecord.GeneratorType = StrToShopDataGeneratorType(
        AIni.ReadString(S, u"GeneratorType"_s, ARemote ? u"sdgtKiosk"_s : u"sdgtOrdavine"_s));
    ARecord.GeneratorVersion = AIni.ReadString(S, u"GeneratorVersion"_s, {});
    ARecord.GeneratorBuild = AIni.ReadString(S, u"GeneratorBuild"_s, {});
    ARecord.LoadSource = StrToShopDataLoadSource(AIni.ReadString(S, u"LoadSource"_s, {}));
    ARecord.ShareOrderCode = AIni.ReadString(S, u"ShareOrderCode"_s, {});
    ARecord.ShareGoodsCode = AIni.ReadString(S, u"ShareGoodsCode"_s, {});
    ARecord.UserName = AIni.ReadString(S, u"UserName"_s, {});
    ARecord.UserFurigana = AIni.ReadString(S, u"UserFurigana"_s, {});
    ARecord.UserTelephone = AIni.ReadString(S, u"UserTelephone"_s, {});
    ARecord.UserMobile = AIni.ReadString(S, u"UserMobile"_s, {});
    ARecord.UserZip = AIni.ReadString(S, u"UserZip"_s, {});
    ARecord.UserPrefecture = AIni.ReadString(S, u"UserPrefecture"_s, {});
    ARecord.UserAddress1 = AIni.ReadString(S, u"UserAddress1"_s, {});
    ARecord.UserAddress2 = AIni.ReadString(S, u"UserAddress2"_s, {});
    ARecord.UserMail = AIni.ReadString(S, u"UserMail"_s, {});
    // The one plain text field that is converted after reading; dropping the call would show the
    // comment in its stored form.
    ARecord.UserComment = VMStrToSPChar(AIni.ReadString(S, u"UserComment"_s, {}));
    ARecord.UserNameS = AIni.ReadString(S, u"UserNameS"_s, {});
    ARecord.UserFuriganaS = AIni.ReadString(S, u"UserFuriganaS"_s, {});
    ARecord.UserTelephoneS = AIni.ReadString(S, u"UserTelephoneS"_s, {});
    ARecord.UserMobileS = AIni.ReadString(S, u"UserMobileS"_s, {});
    ARecord.UserZipS = AIni.ReadString(S, u"UserZipS"_s, {});
    ARecord.UserPrefectureS = AIni.ReadString(S, u"UserPrefectureS"_s, {});
    ARecord.UserAddress1S = AIni.ReadString(S, u"UserAddress1S"_s, {});
    ARecord.UserAddress2S = AIni.ReadString(S, u"UserAddress2S"_s, {});
    ARecord.PaymentCode = AIni.ReadString(S, u"PaymentCode"_s, {});
    ARecord.ShipmentCode = AIni.ReadString(S, u"ShipmentCode"_s, {});
    ARecord.PaymentName = AIni.ReadString(S, u"PaymentName"_s, {});
    ARecord.ShipmentName = AIni.ReadString(S, u"ShipmentName"_s, {});
    ARecord.PaymentFee = AIni.ReadInteger(S, u"PaymentFee"_s, 0);
    ARecord.ShipmentFee = AIni.ReadInteger(S, u"ShipmentFee"_s, 0);
    ARecord.TotalDiscNum = AIni.ReadInteger(S, u"TotalDiscNum"_s, 0);
    ARecord.TotalPrintNum = AIni.ReadInteger(S, u"TotalPrintNum"_s, 0);
    ARecord.TotalDiscPrice = AIni.ReadInteger(S, u"TotalDiscPrice"_s, 0);
    ARecord.TotalPrintPrice = AIni.ReadInteger(S, u"TotalPrintPrice"_s, 0);
    ARecord.TotalPrice = AIni.ReadInteger(S, u"TotalPrice"_s, 0);
    ARecord.UsePaymentPerson = AIni.ReadBoolean(S, u"UsePaymentPerson"_s, false);
    // The loader gets a plain pointer and the record stays the owner. Props is null in a record
    // that was moved from, so such a record must be assigned anew before it is filled.
    LoadGoodsPropertiesFromIni(&AIni, ARecord.Props.get());
    // Shop details are read for remote stations only; otherwise ShopInfoOfRemote keeps what it
    // held before.
    if (ARemote) {
        const QString R = u":Remote"_s;
        TcmRemoteShopInfo& info = ARecord.ShopInfoOfRemote;
        info.ShopName = AIni.ReadString(R, u"ShopName"_s, {});
        info.ContactName = AIni.ReadString(R, u"ContactName"_s, {});
        info.ZipCode = AIni.ReadString(R, u"ZipCode"_s, {});
        info.Prefecture = AIni.ReadString(R, u"Prefecture"_s, {});
        info.Address1 = AIni.ReadString(R, u"Address1"_s, {});
        info.Address2 = AIni.ReadString(R, u"Address2"_s, {});
        info.EMail = AIni.ReadString(R, u"EMail"_s, {});
        info.URL = AIni.ReadString(R, u"URL"_s, {});
        info.TEL = AIni.ReadString(R, u"TEL"_s, {});
        info.FAX = AIni.ReadString(R, u"FAX"_s, {});
    }
}

// --- Records ---------------------------------------------------------------------------

TcmKioskFTPOrderData::TcmKioskFTPOrderData() : Props(std::make_unique<TVMProperties>()) {}
// Defined here, where VMProperties.h supplies the complete type that unique_ptr needs to delete
// Props.
TcmKioskFTPOrderData::~TcmKioskFTPOrderData() = default;
// Moving takes over Props and leaves the source with a null pointer, a state the copy assignment
// below accepts on either side.
TcmKioskFTPOrderData::TcmKioskFTPOrderData(TcmKioskFTPOrderData&&) noexcept = default;
TcmKioskFTPOrderData& TcmKioskFTPOrderData::operator=(TcmKioskFTPOrderData&&) noexcept = default;

// Written by hand because unique_ptr cannot be copied. Props is created first, then the assignment
// copies every field, so the field list exists only once.
TcmKioskFTPOrderData::TcmKioskFTPOrderData(const TcmKioskFTPOrderData& AOther)
    : Props(std::make_unique<TVMProperties>())
{
    *this = AOther;
}

// Makes a deep copy: the two records never share a property object. A field added to the record
// must be added here too, or copies lose it silently, including those AddFTPOrderData stores in a
// list.
TcmKioskFTPOrderData& TcmKioskFTPOrderData::operator=(const TcmKioskFTPOrderData& AOther)
{
    // Needed for correctness, not just speed: in a self-assignment the next line would empty
    // AOther.Props as well, and the properties would then be cleared instead of kept.
    if (this == &AOther) return *this;
    // The existing property object is taken out, refilled and put back, so its address normally
    // stays the same. A new one is made only if this record had been moved from.
    std::unique_ptr<TVMProperties> props = std::move(Props);
    if (!props) props = std::make_unique<TVMProperties>();
    OrderCode = AOther.OrderCode;
    Date = AOther.Date;
    Priority = AOther.Priority;
    GeneratorType = AOther.GeneratorType;
    GeneratorVersion = AOther.GeneratorVersion;
    GeneratorBuild = AOther.GeneratorBuild;
    LoadSource = AOther.LoadSource;
    ShareOrderCode = AOther.ShareOrderCode;
    ShareGoodsCode = AOther.ShareGoodsCode;
    UserName = AOther.UserName;
    UserFurigana = AOther.UserFurigana;
    UserTelephone = AOther.UserTelephone;
    UserMobile = AOther.UserMobile;
    UserZip = AOther.UserZip;
    UserPrefecture = AOther.UserPrefecture;
    UserAddress1 = AOther.UserAddress1;
    UserAddress2 = AOther.UserAddress2;
    UserMail = AOther.UserMail;
    UserComment = AOther.UserComment;
    UserNameS = AOther.UserNameS;
    UserFuriganaS = AOther.UserFuriganaS;
    UserTelephoneS = AOther.UserTelephoneS;
    UserMobileS = AOther.UserMobileS;
    UserZipS = AOther.UserZipS;
    UserPrefectureS = AOther.UserPrefectureS;
    UserAddress1S = AOther.UserAddress1S;
    UserAddress2S = AOther.UserAddress2S;
    PaymentCode = AOther.PaymentCode;
    ShipmentCode = AOther.ShipmentCode;
    PaymentName = AOther.PaymentName;
    ShipmentName = AOther.ShipmentName;
    PaymentFee = AOther.PaymentFee;
    ShipmentFee = AOther.ShipmentFee;
    TotalDiscNum = AOther.TotalDiscNum;
    TotalPrintNum = AOther.TotalPrintNum;
    TotalDiscPrice = AOther.TotalDiscPrice;
    TotalPrintPrice = AOther.TotalPrintPrice;
    TotalPrice = AOther.TotalPrice;
    UsePaymentPerson = AOther.UsePaymentPerson;
    SendMailError = AOther.SendMailError;
    ShopInfoOfRemote = AOther.ShopInfoOfRemote;
    // A source without properties counts as empty, so the old entries of this record must not
    // survive.
    if (AOther.Props)
        props->Assign(*AOther.Props);
    else
        props->Clear();
    Props = std::move(props);
    return *this;
}

// Stores a copy and returns its index. Adding may move the list's storage, so references to
// earlier entries should not be kept across this call.
int AddFTPOrderData(TcmKioskFTPOrderDatas& AList, const TcmKioskFTPOrderData& ARecord)
{
    AList.push_back(ARecord);
    return int(AList.size()) - 1;
}

// An index out of range is ignored and still gives true. Entries behind the deleted one move down
// by one, which is why the list methods below walk from the end.
bool DeleteFTPOrderData(TcmKioskFTPOrderDatas& AList, int AIndex)
{
    if (AIndex >= 0 && size_t(AIndex) < AList.size()) AList.erase(AList.begin() + AIndex);
    return true;
}

// --- Clients -----------------------------------------------------------------------------

TDateTime TcmKioskManager::Now() const
{
    // A clock set from outside takes the place of the system time, which also steers the interval
    // test in FTPIsAllowSync.
    if (FClock) return FClock();
    return VMQDateTimeToDateTime(QDateTime::currentDateTime());
}

void TcmKioskManager::Pause(int AMs) const
{
    // FSleeper replaces the real wait when set. AMs must not be negative, since the conversion to
    // unsigned would turn it into a huge wait.
    if (FSleeper)
        FSleeper(AMs);
    else
        VMWait(unsigned(AMs), 50);
}

// Hooks progress and verification to a client that already exists. It does not call SetData, so
// the client must already carry its station, or VerifyUploaded will reject each file. The
// callbacks hold this manager's address, so the manager must outlive the client.
void TcmKioskManager::FTPAttachEvent(TcmKioskData* AKD, TVMFTP* AFTP)
{
    if (!AKD || !AFTP) return;
    AFTP->SetOnProgress(FOnFTPProgress);
    if (AKD->KioskType() == TcmKioskType::ktFTP)
        AFTP->SetOnVerifyFile([this](TVMFTP* ASender, const QString& AFile, const QString& ASum, qint64 ASize,
                                     bool& AResult) { OnFTPVerify4(ASender, AFile, ASum, ASize, AResult); });
    else
        AFTP->SetOnVerifyFile([this](TVMFTP* ASender, const QString& AFile, const QString& ASum, qint64 ASize,
                                     bool& AResult) { OnFTPVerify4R(ASender, AFile, ASum, ASize, AResult); });
}

bool TcmKioskManager::FTPCreate(TcmKioskData* AKD, std::unique_ptr<TVMFTP>& AFTP)
{
    // Cleared first, so that after a failure the caller never holds a client from an earlier call.
    AFTP.reset();
    if (!AKD) return false;
    TVMFTPOnVerifyEvent verify;
    if (AKD->KioskType() == TcmKioskType::ktFTP)
        verify = [this](TVMFTP* ASender, const QString& AFile, const QString& ASum, qint64 ASize, bool& AResult) {
            OnFTPVerify4(ASender, AFile, ASum, ASize, AResult);
        };
    else
        verify = [this](TVMFTP* ASender, const QString& AFile, const QString& ASum, qint64 ASize, bool& AResult) {
            OnFTPVerify4R(ASender, AFile, ASum, ASize, AResult);
        };
    AFTP = AKD->CreateFTP(FOnFTPProgress, verify);
    // VerifyUploaded gets the station back through this pointer. The client does not own it, so
    // the station must stay alive as long as the client.
    if (AFTP) AFTP->SetData(AKD);
    return bool(AFTP);
}

// On true the client is connected; on false AFTP is empty, whether creating or connecting failed.
// The callers below keep it in a local unique_ptr, so each return path destroys it.
bool TcmKioskManager::FTPConnect(TcmKioskData* AKD, std::unique_ptr<TVMFTP>& AFTP)
{
    if (!FTPCreate(AKD, AFTP)) return false;
    if (AFTP->Connect()) return true;
    AFTP.reset();
    return false;
}

// The verdict rests on the checksum alone; the size the client reports is not used.
void TcmKioskManager::OnFTPVerify4(TVMFTP* ASender, const QString& ARemoteFile, const QString& ALocalCheckSum,
                                   qint64 ARemoteSize, bool& AVerifyResult)
{
    Q_UNUSED(ARemoteSize);
    VerifyUploaded(ASender, ARemoteFile, ALocalCheckSum, false, AVerifyResult);
}

// Same as OnFTPVerify4, but the question goes to the remote station's script.
void TcmKioskManager::OnFTPVerify4R(TVMFTP* ASender, const QString& ARemoteFile, const QString& ALocalCheckSum,
                                    qint64 ARemoteSize, bool& AVerifyResult)
{
    Q_UNUSED(ARemoteSize);
    VerifyUploaded(ASender, ARemoteFile, ALocalCheckSum, true, AVerifyResult);
}

// Asks the order server (ARemote: the remote station's script) whether the uploaded file
// under the station's FTP root has the local checksum.
void TcmKioskManager::VerifyUploaded(TVMFTP* ASender, const QString& ARemoteFile, const QString& ALocalCheckSum,
                                     bool ARemote, bool& AVerifyResult)
{
    // The upload counts as bad until the server has confirmed it, so the early return and the
    // exception path both reject the file.
    AVerifyResult = false;
    // The cast is only valid because FTPCreate stores a TcmKioskData pointer there; nothing else
    // may be put into the client's data.
    auto* kd = ASender ? static_cast<TcmKioskData*>(ASender->Data()) : nullptr;
    if (!kd) return;
    try {
        QString root = ARemote ? kd->FtpRemoteRoot() : kd->FtpOrdavineRoot();
        // The slash keeps the prefix test on whole folder names: with root "/orders",
        // "/orders/A1/x.jpg" becomes "A1/x.jpg", while "/orders2/x.jpg" does not match and is
        // passed on unchanged.
        if (!root.endsWith(u'/')) root += u'/';
        const QString path = ARemoteFile.startsWith(root) ? ARemoteFile.mid(root.size()) : ARemoteFile;
        bool networkError = false;
        const bool same = ARemote ? RVerifyFile(kd, path, ALocalCheckSum, networkError)
                                  : OVVerifyFile(kd, path, ALocalCheckSum, networkError);
        // An answer that came with a network error does not count, even if it says the sums are
        // equal.
        AVerifyResult = same && !networkError;
    } catch (const std::exception& e) {
        Log(u"TcmKioskManager.OnFTPVerify4"_s + (ARemote ? u"R"_s : QString()) + u":verify except - "_s +
                ARemoteFile + u" - "_s + QString::fromUtf8(e.what()),
            TVMLogType::ltExclamation);
        AVerifyResult = false;
    }
    VMProcessMessages();
}

// --- Order lists ---------------------------------------------------------------------------

bool TcmKioskManager::FTPGetOrderList(TcmKioskData* AKD, TcmKioskFTPOrderDatas& AOrderList,
                                      TcmKioskFTPOrderDatas& AOrderListCompleted,
                                      TcmKioskFTPOrderDatas& AOrderListIncomplete,
                                      TcmKioskFTPOrderDatas& AOrderListCanceled, bool AGetDetail)
{
    if (!AKD || AKD->KioskType() != TcmKioskType::ktFTP) return false;
    if (!VMTIsConnectable(AKD->PHPURL(), 0)) return false;
    QStringList open, completed, incomplete, canceled, mailError;
    bool networkError = false;
    if (!OVGetOrderList(AKD, open, completed, incomplete, canceled, mailError, networkError)) return false;

    const QString section = u"FTPGetOrderList"_s;
    const auto generator = TcmShopDataGeneratorType::sdgtOrdavine;
    // Records are appended and the lists are not cleared first, so the caller should pass empty
    // ones. Mail errors are matched against open orders only.
    AppendRecords(this, section, open, AOrderList, generator, &mailError);
    AppendRecords(this, section, completed, AOrderListCompleted, generator, nullptr);
    AppendRecords(this, section, incomplete, AOrderListIncomplete, generator, nullptr);
    AppendRecords(this, section, canceled, AOrderListCanceled, generator, nullptr);
    // The bare codes need only the web script; the FTP connection is opened just for the details.
    if (!AGetDetail) return true;

    std::unique_ptr<TVMFTP> ftp;
    // On this failure the lists already hold the bare records, so false does not mean that they
    // are empty.
    if (!FTPConnect(AKD, ftp)) return false;
    for (TcmKioskFTPOrderDatas* list : {&AOrderList, &AOrderListCompleted, &AOrderListIncomplete, &AOrderListCanceled}) {
        // Runs backwards because entries may be deleted on the way. If entry 1 of 3 goes, the old
        // entry 2 moves to 1, and that one has already been handled; a forward loop would skip it.
        for (int i = int(list->size()) - 1; i >= 0; --i) {
            TcmKioskFTPOrderData& record = (*list)[size_t(i)];
            QBuffer stream;
            stream.open(QIODevice::ReadWrite);
            // An order whose file cannot be fetched stays in the list with its code and generator
            // type only. The same holds when decrypting or parsing fails, and the hide settings
            // are not applied to it.
            if (!ftp->GetStream(AKD->FtpDatasRoot() + u'/' + record.OrderCode + u"/shopdata.ini"_s, &stream))
                continue;
            TVMIniFile ini;
            bool loaded = VMDecryptStreamInPlace(stream, QString::fromUtf8(VMBuild::ProgramKey));
            if (loaded) {
                try {
                    // The ini reader must start at the beginning, wherever fetching and decrypting
                    // left the position.
                    stream.seek(0);
                    ini.LoadFromStream(&stream);
                } catch (const std::exception&) {
                    loaded = false;
                }
            }
            if (!loaded) continue;
            // Without a goods list each order counts as print-only, so only the
            // PrintOnlyOrderIsHide setting can then remove it.
            const bool disc = FGoodsList && FGoodsList->IsIncludedDiscGoods(&ini);
            if ((disc && AKD->IncludedDiscOrderIsHide()) || (!disc && AKD->PrintOnlyOrderIsHide())) {
                // This ends the life of the reference in record, so the loop must go on at once
                // without using it.
                DeleteFTPOrderData(*list, i);
                continue;
            }
            FillFTPOrderData(record, ini, false);
        }
    }
    return true;
}

// The remote counterpart of FTPGetOrderList: it has no cancelled list and no mail errors, reads
// remotedata.ini and logs its steps. Here too the lists are only appended to, and a failed FTP
// connection returns false with the bare records in place.
bool TcmKioskManager::FTPGetOrderList4R(TcmKioskData* AKD, TcmKioskFTPOrderDatas& AOrderList,
                                        TcmKioskFTPOrderDatas& AOrderListCompleted,
                                        TcmKioskFTPOrderDatas& AOrderListIncomplete, bool AGetDetail)
{
    if (!AKD || AKD->KioskType() != TcmKioskType::ktRemote) return false;
    const QString section = u"FTPGetOrderList4R"_s;
    auto log = [&](const QString& AText) { VMLog(section, AText, TVMLogType::ltExclamation); };
    log(u"check the internet:"_s + AKD->HttpURL4R());
    if (!VMTIsConnectable(AKD->PHPURL4R(), 0)) return false;
    log(u"get orders"_s);
    QStringList open, completed, incomplete;
    bool networkError = false;
    if (!RGetOrderList(AKD, open, completed, incomplete, networkError)) return false;

    const auto generator = TcmShopDataGeneratorType::sdgtKiosk;
    AppendRecords(this, section, open, AOrderList, generator, nullptr);
    AppendRecords(this, section, completed, AOrderListCompleted, generator, nullptr);
    AppendRecords(this, section, incomplete, AOrderListIncomplete, generator, nullptr);
    if (!AGetDetail) return true;

    log(u"get details"_s);
    std::unique_ptr<TVMFTP> ftp;
    if (!FTPConnect(AKD, ftp)) return false;
    // The prefix tells in the log which list an order belongs to: none for open, "C" for
    // completed, "U" for incomplete.
    const std::pair<TcmKioskFTPOrderDatas*, QString> lists[] = {
        {&AOrderList, QString()}, {&AOrderListCompleted, u"C "_s}, {&AOrderListIncomplete, u"U "_s}};
    for (const auto& [list, prefix] : lists) {
        for (int i = int(list->size()) - 1; i >= 0; --i) {
            TcmKioskFTPOrderData& record = (*list)[size_t(i)];
            const QString code = record.OrderCode;
            log(prefix + u"GetStream:"_s + code);
            QBuffer stream;
            stream.open(QIODevice::ReadWrite);
            if (!ftp->GetStream(AKD->FtpDatasRoot4R() + u'/' + code + u"/remotedata.ini"_s, &stream)) continue;
            log(prefix + u"Decrypt:"_s + code);
            TVMIniFile ini;
            bool loaded = VMDecryptStreamInPlace(stream, QString::fromUtf8(VMBuild::ProgramKey));
            if (loaded) {
                try {
                    stream.seek(0);
                    ini.LoadFromStream(&stream);
                } catch (const std::exception&) {
                    loaded = false;
                }
            }
            if (!loaded) {
                log(prefix + u"Decrypt Error:"_s + code);
                continue;
            }
            const bool disc = FGoodsList && FGoodsList->IsIncludedDiscGoods(&ini);
            // The same hiding rule as in FTPGetOrderList, split in two so that the log shows which
            // setting removed the order.
            if (disc && AKD->IncludedDiscOrderIsHide()) {
                log(prefix + u"FilteredA:"_s + code);
                DeleteFTPOrderData(*list, i);
                continue;
            }
            if (!disc && AKD->PrintOnlyOrderIsHide()) {
                log(prefix + u"FilteredB:"_s + code);
                DeleteFTPOrderData(*list, i);
                continue;
            }
            // The flag makes the record take its shop details from the ini file as well.
            FillFTPOrderData(record, ini, true);
        }
    }
    return true;
}

// --- Transfers and markers -------------------------------------------------------------------

bool TcmKioskManager::UploadToShare(TcmKioskData* AKD, const QString& ARemotePath, const QString& APath)
{
    if (!AKD || AKD->KioskType() != TcmKioskType::ktFTP) return false;
    // An empty or multi-part name would make the remote folder the share area itself.
    if (!VMIsSafeRemoteName(ARemotePath)) {
        Log(u"UploadToShare:refused remote name"_s, TVMLogType::ltExclamation);
        return false;
    }
    // Opened only after the name check, so a refused name causes no traffic.
    std::unique_ptr<TVMFTP> ftp;
    if (!FTPConnect(AKD, ftp)) return false;
    const QString remote = AKD->FtpShareRoot() + u'/' + ARemotePath + u'/';
    try {
        const bool result = ftp->PutTree(APath, remote);
        // A tree that arrived only in part is removed, so no half-filled folder stays in the share
        // area. This deletes the whole target folder, including anything it held before the
        // upload.
        if (!result) ftp->Delete(remote);
        return result;
    } catch (...) {
        // The same cleanup for exceptions; it has to come before the rethrow, which leaves the
        // function and closes the client.
        ftp->Delete(remote);
        throw;
    }
}

// Shared body of the two download methods. ARemote selects the required station type, the remote
// root and the set of marker files; a station of the other type is refused before anything is
// logged.
bool TcmKioskManager::DownloadOrder(TcmKioskData* AKD, const QString& AOrderCode, const QString& APath, bool ARemote)
{
    const QString name = ARemote ? u"DownloadFromFTP4R:"_s : u"DownloadFromFTP:"_s;
    if (!AKD || AKD->KioskType() != (ARemote ? TcmKioskType::ktRemote : TcmKioskType::ktFTP)) return false;
    Log(name + u"Code:%1 Path:%2"_s.arg(AOrderCode, APath), TVMLogType::ltNormal);
    bool result = false;
    // The code is checked first, so a refused one does not even create the local folder.
    if (SafeOrderCode(this, name, AOrderCode) && VMForceDirectories(APath)) {
        const QString local = VMIncludePathDelimiter(APath);
        std::unique_ptr<TVMFTP> ftp;
        if (FTPConnect(AKD, ftp)) {
            const QString remote = (ARemote ? AKD->FtpDatasRoot4R() : AKD->FtpDatasRoot()) + u'/' + AOrderCode;
            if (ftp->GetTree(remote, local)) {
                // The tree brings the server's state files along, and these are deleted from the
                // local copy only. A file that is absent is no error, as the result of the removal
                // is not looked at. For remote stations remotedata.ini goes too.
                const QStringList markers =
                    ARemote ? QStringList{u"_allocsize"_s, u"_downloaded"_s, u"_compressed"_s, u"_uploaded"_s,
                                          u"_checksum"_s, u"remotedata.ini"_s}
                            : QStringList{u"_allocsize"_s, u"_downloaded"_s, u"_sendmailerror"_s, u"_crc32"_s};
                for (const QString& marker : markers) QFile::remove(local + marker);
                result = true;
            }
        }
    }
    // Failures of the code check, folder, connection or transfer all end here, so each logged
    // start has its matching result line.
    Log(name + (result ? u"TRUE"_s : u"FALSE"_s), TVMLogType::ltNormal);
    return result;
}

bool TcmKioskManager::DownloadFromFTP(TcmKioskData* AKD, const QString& AOrderCode, const QString& APath)
{
    return DownloadOrder(AKD, AOrderCode, APath, false);
}

bool TcmKioskManager::DownloadFromFTP4R(TcmKioskData* AKD, const QString& AOrderCode, const QString& APath)
{
    return DownloadOrder(AKD, AOrderCode, APath, true);
}

// Takes an order out of the server's open work after a download, either by marking its folder or
// by deleting it, depending on the station's DeleteDay.
bool TcmKioskManager::MarkDownloaded(TcmKioskData* AKD, const QString& AOrderCode, bool ARemote)
{
    if (!AKD || AKD->KioskType() != (ARemote ? TcmKioskType::ktRemote : TcmKioskType::ktFTP)) return false;
    if (!SafeOrderCode(this, u"SetDownloaded"_s, AOrderCode)) return false;
    std::unique_ptr<TVMFTP> ftp;
    if (!FTPConnect(AKD, ftp)) return false;
    const QString folder = (ARemote ? AKD->FtpDatasRoot4R() : AKD->FtpDatasRoot()) + u'/' + AOrderCode;
    const QString marker = folder + u"/_downloaded"_s;
    // An old marker is removed before the blank one is made. Neither result is tested here,
    // because the check at the end looks at what is really on the server.
    auto writeMarker = [&] {
        ftp->Delete(marker);
        ftp->MakeBlankFile(marker);
    };
    // With DeleteDay 7 the folder stays and gets the marker. With 0 the folder is deleted at once,
    // and the marker is written only if that deletion fails.
    if (AKD->DeleteDay() > 0)
        writeMarker();
    else if (!ftp->Delete(folder))
        writeMarker();
    // Success is judged by the final state: either the folder is gone or the marker is in it.
    return !ftp->Exists(folder) || ftp->Exists(marker);
}

bool TcmKioskManager::SetDownloaded(TcmKioskData* AKD, const QString& AOrderCode)
{
    return MarkDownloaded(AKD, AOrderCode, false);
}

bool TcmKioskManager::SetDownloaded4R(TcmKioskData* AKD, const QString& AOrderCode)
{
    return MarkDownloaded(AKD, AOrderCode, true);
}

// Unlike MarkDownloaded this never deletes the order folder; it only leaves a blank marker in it.
bool TcmKioskManager::MarkCompleted(TcmKioskData* AKD, const QString& AOrderCode, bool ARemote)
{
    if (!AKD || AKD->KioskType() != (ARemote ? TcmKioskType::ktRemote : TcmKioskType::ktFTP)) return false;
    if (!SafeOrderCode(this, u"SetCompleted"_s, AOrderCode)) return false;
    std::unique_ptr<TVMFTP> ftp;
    if (!FTPConnect(AKD, ftp)) return false;
    const QString folder = (ARemote ? AKD->FtpDatasRoot4R() : AKD->FtpDatasRoot()) + u'/' + AOrderCode;
    // An order that no longer exists on the server has nothing to mark and counts as done.
    // Returning here also avoids writing a marker below a missing folder.
    if (!ftp->Exists(folder)) return true;
    const QString marker = folder + u"/_completed"_s;
    ftp->Delete(marker);
    ftp->MakeBlankFile(marker);
    // The folder is looked up again because it may have disappeared since the first test; that is
    // still a success.
    return !ftp->Exists(folder) || ftp->Exists(marker);
}

bool TcmKioskManager::SetCompleted(TcmKioskData* AKD, const QString& AOrderCode)
{
    return MarkCompleted(AKD, AOrderCode, false);
}

bool TcmKioskManager::SetCompleted4R(TcmKioskData* AKD, const QString& AOrderCode)
{
    return MarkCompleted(AKD, AOrderCode, true);
}

bool TcmKioskManager::FTPIsAllowSync(const TcmKioskData* AKD) const
{
    // An interval of zero or less switches the waiting time off, so a sync may start at any
    // moment.
    if (FFTPSyncInterval <= 0) return true;
    // A station that has never synced holds NaN as its date. It must be caught here, because any >
    // comparison with NaN is false and the first sync would never be allowed.
    if (!AKD || std::isnan(AKD->LatestSyncDate())) return true;
    // The interval in days; 1440 minutes and more are taken as they are.
    const double interval = double(FFTPSyncInterval) / 1440.0;
    // Dates are counted in days, so 30 minutes are 30 / 1440, about 0.021. With the last sync at
    // 45000.50, a time of 45000.53 gives about 45000.509 and is allowed, while 45000.51 gives
    // about 45000.489 and must wait.
    return Now() - interval > AKD->LatestSyncDate();
}
