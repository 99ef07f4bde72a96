// The stations' order lists: rebuilt from a normal station's order folders or from the
// server's lists of an FTP or remote station, and the cheap test whether a rebuild would
// change the open lists.

#include "VMKioskManager.h"

#include "VERarDateTime.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMKioskOrderList.h"
#include "VMProperties.h"
#include "VMShopType.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Section of an order folder's own shopdata.ini. The two names below are sections of the station's
// document, where the order code is the key.
const QString SInfo = u":Info"_s;
const QString SPriority = u"Priority"_s;
const QString SAutoStartProcess = u"AutoStartProcess"_s;

// Pads to at least two digits: 7 gives "07" and 12 gives "12". A number above 99 keeps all its
// digits.
QString TwoDigits(qint32 AValue)
{
    return QString::asprintf("%.2d", AValue);
}

// Accepts only codes that carry this station's own number. For AID 7 the middle of the pattern
// becomes "-VLT-07-", so a code with "-VLT-08-" belongs to another station and is refused.
bool IsStationCode(const QString& ACode, qint32 AID)
{
    return VMMatchesFormat(u"%d%d%d%d%d%d-VLT-"_s + TwoDigits(AID) + u"-%d%d%d%d%d"_s, ACode);
}

bool IsAnyStationCode(const QString& ACode)
{
    return VMMatchesFormat(u"%d%d%d%d%d%d-VLT-%d%d-%d%d%d%d%d"_s, ACode);
}

// Remote codes carry six %x places where station codes have "VLT-" and the number. The second test
// keeps out codes of the station form whatever their number.
bool IsRemoteCode(const QString& ACode)
{
    return VMMatchesFormat(u"%d%d%d%d%d%d-%x%x%x%x%x%x-%d%d%d%d%d"_s, ACode) && !IsAnyStationCode(ACode);
}

// "A" to "F", else "C".
QString OpenPriority(const QString& AValue)
{
    // The comparison is exact, so "B" stays "B", while "b", "Z" and an empty value all become "C".
    static const QStringList letters{u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s, u"F"_s};
    return letters.contains(AValue) ? AValue : u"C"_s;
}

// Copies what the server record says about an order. Path, priority, auto-start and the incomplete
// mark are left out, because they depend on the list being filled; FillList sets them.
void FillFromRecord(TcmKioskOrder& AOrder, const TcmKioskFTPOrderData& ARecord, bool ARemote)
{
    AOrder.SetDate(ARecord.Date);
    AOrder.SetOrderCode(ARecord.OrderCode);
    AOrder.SetGeneratorType(ARecord.GeneratorType);
    AOrder.SetGeneratorVersion(ARecord.GeneratorVersion);
    AOrder.SetGeneratorBuild(ARecord.GeneratorBuild);
    AOrder.SetLoadSource(ARecord.LoadSource);
    AOrder.SetShareOrderCode(ARecord.ShareOrderCode);
    AOrder.SetShareGoodsCode(ARecord.ShareGoodsCode);
    AOrder.SetUserName(ARecord.UserName);
    AOrder.SetUserFurigana(ARecord.UserFurigana);
    AOrder.SetUserTelephone(ARecord.UserTelephone);
    AOrder.SetUserMobile(ARecord.UserMobile);
    AOrder.SetUserZip(ARecord.UserZip);
    AOrder.SetUserPrefecture(ARecord.UserPrefecture);
    AOrder.SetUserAddress1(ARecord.UserAddress1);
    AOrder.SetUserAddress2(ARecord.UserAddress2);
    AOrder.SetUserMail(ARecord.UserMail);
    AOrder.SetUserComment(ARecord.UserComment);
    AOrder.SetUserNameS(ARecord.UserNameS);
    AOrder.SetUserFuriganaS(ARecord.UserFuriganaS);
    AOrder.SetUserTelephoneS(ARecord.UserTelephoneS);
    AOrder.SetUserMobileS(ARecord.UserMobileS);
    AOrder.SetUserZipS(ARecord.UserZipS);
    AOrder.SetUserPrefectureS(ARecord.UserPrefectureS);
    AOrder.SetUserAddress1S(ARecord.UserAddress1S);
    AOrder.SetUserAddress2S(ARecord.UserAddress2S);
    AOrder.SetPaymentCode(ARecord.PaymentCode);
    AOrder.SetShipmentCode(ARecord.ShipmentCode);
    AOrder.SetPaymentName(ARecord.PaymentName);
    AOrder.SetShipmentName(ARecord.ShipmentName);
    AOrder.SetPaymentFee(ARecord.PaymentFee);
    AOrder.SetShipmentFee(ARecord.ShipmentFee);
    AOrder.SetTotalDiscNum(ARecord.TotalDiscNum);
    AOrder.SetTotalPrintNum(ARecord.TotalPrintNum);
    AOrder.SetTotalDiscPrice(ARecord.TotalDiscPrice);
    AOrder.SetTotalPrintPrice(ARecord.TotalPrintPrice);
    AOrder.SetTotalPrice(ARecord.TotalPrice);
    AOrder.SetUsePaymentPerson(ARecord.UsePaymentPerson);
    AOrder.SetSendMailError(ARecord.SendMailError);
    // A record may come without properties; the order then keeps the ones it was created with.
    if (ARecord.Props) AOrder.Props().Assign(*ARecord.Props);
    // Shop data is taken over for remote stations only, so orders of an FTP station keep theirs
    // untouched.
    if (ARemote) AOrder.ShopInfoOfRemote() = ARecord.ShopInfoOfRemote;
}

// Server entries of one list into an order list. AOpen: the priority and auto-start flag of
// the station document; else AFixedPriority and, with AIniAutoStart, the document's flag.
void FillList(TcmKioskOrderList& AList, const TcmKioskFTPOrderDatas& ARecords, TVMIniFile& AIni, bool AOpen,
              const QString& AFixedPriority, bool AIniAutoStart, bool AIncomplete, bool ARemote)
{
    // The owning station supplies the default for the auto-start flag, so AList must have an
    // owner.
    TcmKioskData* kd = AList.Owner();
    for (const TcmKioskFTPOrderData& record : ARecords) {
        TcmKioskOrder* order = AList.Add();
        // Server orders have no local folder, unlike those of the folder scan, which get the
        // folder's path here.
        order->SetPath({});
        // The station document wins over the server's record. With "B" stored and "A" in the
        // record the order gets "B"; with nothing stored it gets "A". A stored value outside the
        // letters gives "C", not the record's priority.
        if (AOpen)
            order->SetPriority(OpenPriority(AIni.ReadString(SPriority, record.OrderCode, record.Priority)));
        else
            order->SetPriority(AFixedPriority);
        // Without either flag the document is not asked and the station's default applies
        // directly. With one of them the default only fills in for an order the document has no
        // entry for.
        if (AOpen || AIniAutoStart)
            order->SetAutoStartProcess(AIni.ReadBoolean(SAutoStartProcess, record.OrderCode, kd->AutoStartProcess()));
        else
            order->SetAutoStartProcess(kd->AutoStartProcess());
        FillFromRecord(*order, record, ARemote);
        // The mark is only ever set here, never cleared; other lists leave the order's initial
        // state alone.
        if (AIncomplete) order->SetIncomplete(true);
    }
}

// Removes the records whose order code AKeep refuses, changing the list in place. Removal goes
// through DeleteFTPOrderData, not through a plain erase.
void DropForeign(TcmKioskFTPOrderDatas& AList, const std::function<bool(const QString&)>& AKeep)
{
    // Runs from the end so that a deletion moves only entries already checked. With three records
    // and the second one foreign, index 2 is tested, 1 is deleted, and 0 is still in its place.
    for (int i = int(AList.size()) - 1; i >= 0; --i)
        if (!AKeep(AList[size_t(i)].OrderCode)) DeleteFTPOrderData(AList, i);
}

// Sub-folders of the station's data folder whose name passes AKeep and that hold the
// program's own order-folder format, in name order.
QFileInfoList OrderFolders(const TcmKioskData& AKD, const std::function<bool(const QString&)>& AKeep,
                           int* ACount = nullptr)
{
    const QFileInfoList all =
        QDir(AKD.KioskDatasDir()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Counts every sub-folder before filtering, so the log can show how many were looked at beside
    // how many were kept.
    if (ACount) *ACount = int(all.size());
    QFileInfoList kept;
    // The name is tested first, so the format check runs only for folders with a fitting name.
    for (const QFileInfo& info : all)
        if (AKeep(info.fileName()) && IsSDTOriginal(VMIncludePathDelimiter(info.absoluteFilePath())))
            kept.append(info);
    return kept;
}

// Runs a closing action when the scope is left, whether by a return, the end of the loop or an
// exception. The order methods use it to pair each start event with an end event.
class TEndGuard
{
public:
    explicit TEndGuard(std::function<void()> AEnd) : FEnd(std::move(AEnd)) {}
    // A destructor may not let an exception escape, so an action that throws here would terminate
    // the program. The action must also not be an empty function; the users therefore test their
    // handler inside the lambda.
    ~TEndGuard() { FEnd(); }
    // A copy would run the closing action a second time.
    TEndGuard(const TEndGuard&) = delete;
    TEndGuard& operator=(const TEndGuard&) = delete;

private:
    std::function<void()> FEnd;
};

}  // namespace

// Rebuilds the lists station by station. Normal stations, and remote ones when FRemoteIsLocal is
// set, are read from their order folders; the others are asked from the server. A failed server
// request skips the station and keeps its old lists. AForce only overrides FTPIsAllowSync, so it
// makes no difference to a folder scan.
void TcmKioskManager::RefreshOrderList(bool AForce)
{
    bool cancel = false;
    if (FOnRefreshOrderListStart) FOnRefreshOrderListStart(this, Count(), cancel);
    // Created after the start event and before the cancel test, so the end event also follows when
    // the start handler cancels.
    TEndGuard end([this] {
        if (FOnRefreshOrderListEnd) FOnRefreshOrderListEnd(this);
    });
    if (cancel) return;
    // Comes before any list is cleared. The order objects are replaced below, and their priority
    // and auto-start flag are then read from the station's document again.
    SaveAllToIni(false);

    for (int index = 0; index < Count(); ++index) {
        TcmKioskData* kd = Items(index);
        // The position is reported from 1, so the last of three stations shows as 3 of 3.
        // Cancelling here leaves this station and the later ones as they were, while those already
        // rebuilt keep their new lists.
        if (FOnRefreshOrderListProgress) FOnRefreshOrderListProgress(this, kd, index + 1, Count(), cancel);
        if (cancel) break;
        const TcmKioskType type = kd->KioskType();
        const bool localScan =
            type == TcmKioskType::ktNormal || (type == TcmKioskType::ktRemote && FRemoteIsLocal);
        if (localScan) {
            const bool remote = type == TcmKioskType::ktRemote;
            auto log = [](const QString& AText) { VMLog(QString(), AText, TVMLogType::ltExclamation); };
            log(remote ? u"KM.ROL:check the remote type(logic for normal type)"_s : u"KM.ROL:check the normal type"_s);
            // The scan clears before it reads, so a station without fitting folders ends with
            // empty lists. Only the open list is filled again; the other three stay empty for a
            // folder scan.
            kd->OrderList().Clear();
            kd->OrderListCompleted().Clear();
            kd->OrderListIncomplete().Clear();
            kd->OrderListCanceled().Clear();
            const qint32 id = kd->ID();
            int total = 0;
            const QFileInfoList folders = OrderFolders(
                *kd, [&](const QString& AName) { return remote ? IsRemoteCode(AName) : IsStationCode(AName, id); },
                &total);
            log(u"KM.ROL:datas dir -> "_s + kd->KioskDatasDir());
            log(u"KM.ROL:target dirs -> "_s + QString::number(total));
            if (folders.isEmpty()) continue;
            log(u"KM.ROL:find orders -> "_s + QString::number(folders.size()));
            // Two documents are in play from here: this one belongs to the station and holds
            // priorities and auto-start flags by order code, while each folder's shopdata.ini
            // describes the order itself.
            TVMIniFile station(kd->IniPath());
            for (const QFileInfo& folder : folders) {
                const QString path = VMIncludePathDelimiter(folder.absoluteFilePath());
                std::unique_ptr<TVMIniFile> ini;
                // A settings file that fails to load costs only its own order; the scan goes on
                // with the next folder.
                try {
                    ini = std::make_unique<TVMIniFile>(path + u"shopdata.ini"_s);
                } catch (const std::exception& e) {
                    VMLog(u"VMKioskManager.RefreshOrderList"_s,
                          u"load ini failure:"_s + path + u"shopdata.ini -> "_s + QString::fromUtf8(e.what()),
                          TVMLogType::ltExclamation);
                    continue;
                }
                // Hiding applies to normal stations only and is decided before Add, so a hidden
                // order never enters the list. Without a goods list disc is false, and the order
                // then falls under the setting for print-only orders.
                if (!remote) {
                    const bool disc = FGoodsList && FGoodsList->IsIncludedDiscGoods(ini.get());
                    if ((disc && kd->IncludedDiscOrderIsHide()) || (!disc && kd->PrintOnlyOrderIsHide())) continue;
                }
                // The folder name is the order code; it is not read from the settings file. The
                // same code is the key in the station's document.
                const QString code = folder.fileName();
                TcmKioskOrder* order = kd->OrderList().Add();
                order->SetPath(path);
                order->SetOrderCode(code);
                // Empty when the station's document has no priority for the order. The folder's
                // own Priority entry then counts, or "C" if that is missing too.
                const QString stored = station.ReadString(SPriority, code, {});
                order->SetAutoStartProcess(station.ReadBoolean(SAutoStartProcess, code, kd->AutoStartProcess()));
                TVMIniFile& I = *ini;
                order->SetGeneratorType(StrToShopDataGeneratorType(I.ReadString(SInfo, u"GeneratorType"_s, {})));
                order->SetLoadSource(StrToShopDataLoadSource(I.ReadString(SInfo, u"LoadSource"_s, {})));
                order->SetGeneratorVersion(I.ReadString(SInfo, u"GeneratorVersion"_s, {}));
                order->SetGeneratorBuild(I.ReadString(SInfo, u"GeneratorBuild"_s, {}));
                order->SetShareOrderCode(I.ReadString(SInfo, u"ShareOrderCode"_s, {}));
                order->SetShareGoodsCode(I.ReadString(SInfo, u"ShareGoodsCode"_s, {}));
                // An order without a Date entry gets the time its folder was last modified.
                order->SetDate(I.ReadDateTime(SInfo, u"Date"_s, VMQDateTimeToDateTime(folder.lastModified())));
                // These two fix the defaults for the fields below: a missing text entry reads as
                // empty and a missing number as 0.
                auto rs = [&](const char* AKey) { return I.ReadString(SInfo, QString::fromLatin1(AKey), {}); };
                auto ri = [&](const char* AKey) { return I.ReadInteger(SInfo, QString::fromLatin1(AKey), 0); };
                order->SetUserName(rs("UserName"));
                order->SetUserFurigana(rs("UserFurigana"));
                order->SetUserTelephone(rs("UserTelephone"));
                order->SetUserMobile(rs("UserMobile"));
                order->SetUserZip(rs("UserZip"));
                order->SetUserPrefecture(rs("UserPrefecture"));
                order->SetUserAddress1(rs("UserAddress1"));
                order->SetUserAddress2(rs("UserAddress2"));
                order->SetUserMail(rs("UserMail"));
                order->SetUserComment(VMStrToSPChar(rs("UserComment")));
                order->SetUserNameS(rs("UserNameS"));
                order->SetUserFuriganaS(rs("UserFuriganaS"));
                order->SetUserTelephoneS(rs("UserTelephoneS"));
                order->SetUserMobileS(rs("UserMobileS"));
                order->SetUserZipS(rs("UserZipS"));
                order->SetUserPrefectureS(rs("UserPrefectureS"));
                order->SetUserAddress1S(rs("UserAddress1S"));
                order->SetUserAddress2S(rs("UserAddress2S"));
                order->SetPaymentCode(rs("PaymentCode"));
                order->SetShipmentCode(rs("ShipmentCode"));
                order->SetPaymentName(rs("PaymentName"));
                order->SetShipmentName(rs("ShipmentName"));
                order->SetPaymentFee(ri("PaymentFee"));
                order->SetShipmentFee(ri("ShipmentFee"));
                order->SetTotalDiscNum(ri("TotalDiscNum"));
                order->SetTotalPrintNum(ri("TotalPrintNum"));
                order->SetTotalDiscPrice(ri("TotalDiscPrice"));
                order->SetTotalPrintPrice(ri("TotalPrintPrice"));
                order->SetTotalPrice(ri("TotalPrice"));
                // A missing entry counts as true here, unlike the numbers above, which fall back
                // to 0.
                order->SetUsePaymentPerson(I.ReadBoolean(SInfo, u"UsePaymentPerson"_s, true));
                // A stored priority outside "A" to "F" is taken as "C", as for server orders.
                order->SetPriority(stored.isEmpty() ? I.ReadString(SInfo, u"Priority"_s, u"C"_s)
                                                    : OpenPriority(stored));
                // Reads from the same open settings file straight into the order's own properties,
                // so ini must still be alive here.
                LoadGoodsPropertiesFromIni(ini.get(), &order->Props());
                order->SetSendMailError(false);
            }
        } else if (type == TcmKioskType::ktFTP) {
            // FTPIsAllowSync may hold a station back; its lists then stay as they are until a
            // later call or one with AForce.
            if (!FTPIsAllowSync(kd) && !AForce) continue;
            TcmKioskFTPOrderDatas open, completed, incomplete, canceled;
            // The fetch comes before the clearing. If it fails, the old lists and the old sync
            // date both remain.
            if (!FTPGetOrderList(kd, open, completed, incomplete, canceled, true)) continue;
            kd->SetLatestSyncDate(Now());
            kd->OrderList().Clear();
            kd->OrderListCompleted().Clear();
            kd->OrderListIncomplete().Clear();
            kd->OrderListCanceled().Clear();
            const qint32 id = kd->ID();
            auto keep = [id](const QString& ACode) { return IsStationCode(ACode, id); };
            // Pointers are looped over so that the four local lists themselves are filtered. This
            // must happen before FillList, which takes over every record it is given.
            for (TcmKioskFTPOrderDatas* list : {&open, &completed, &incomplete, &canceled}) DropForeign(*list, keep);
            TVMIniFile station(kd->IniPath());
            // Only open orders take their priority from the station's document, which is why the
            // fixed priority is empty here. Completed and incomplete orders get "Z" and canceled
            // ones "X"; the last two lists are also marked incomplete.
            FillList(kd->OrderList(), open, station, true, {}, false, false, false);
            FillList(kd->OrderListCompleted(), completed, station, false, u"Z"_s, false, false, false);
            FillList(kd->OrderListIncomplete(), incomplete, station, false, u"Z"_s, false, true, false);
            FillList(kd->OrderListCanceled(), canceled, station, false, u"X"_s, false, true, false);
        } else if (type == TcmKioskType::ktRemote) {
            if (!FTPIsAllowSync(kd) && !AForce) continue;
            const QString section = u"RefreshOrderList"_s;
            VMLog(section, u"Remote:check orders"_s, TVMLogType::ltExclamation);
            TcmKioskFTPOrderDatas open, completed, incomplete;
            // The remote request returns three lists and none for canceled orders, so the canceled
            // list is cleared below and stays empty.
            if (!FTPGetOrderList4R(kd, open, completed, incomplete, true)) continue;
            VMLog(section, u"Remote:get orders success"_s, TVMLogType::ltExclamation);
            kd->SetLatestSyncDate(Now());
            kd->OrderList().Clear();
            kd->OrderListCompleted().Clear();
            kd->OrderListIncomplete().Clear();
            kd->OrderListCanceled().Clear();
            for (TcmKioskFTPOrderDatas* list : {&open, &completed, &incomplete}) DropForeign(*list, IsRemoteCode);
            // Logged after filtering, so only the codes that go into the lists appear.
            for (const auto& r : open) VMLog(section, u"order finded:"_s + r.OrderCode, TVMLogType::ltExclamation);
            for (const auto& r : completed)
                VMLog(section, u"order(completed) finded:"_s + r.OrderCode, TVMLogType::ltExclamation);
            for (const auto& r : incomplete)
                VMLog(section, u"order(uploading) finded:"_s + r.OrderCode, TVMLogType::ltExclamation);
            TVMIniFile station(kd->IniPath());
            FillList(kd->OrderList(), open, station, true, {}, false, false, true);
            // Unlike an FTP station, a remote one has its stored auto-start flags read for
            // completed and incomplete orders as well. The last argument brings the shop data
            // along.
            FillList(kd->OrderListCompleted(), completed, station, false, u"Z"_s, true, false, true);
            FillList(kd->OrderListIncomplete(), incomplete, station, false, u"Z"_s, true, true, true);
        }
    }
}

// Compares order codes only, and only those of the open list, so a changed name or price is not
// noticed. It stops at the first station that differs and does not touch the lists themselves.
bool TcmKioskManager::OrderChanged()
{
    bool cancel = false;
    bool result = false;
    if (FOnOrderChangedStart) FOnOrderChangedStart(this, Count(), cancel);
    TEndGuard end([this] {
        if (FOnOrderChangedEnd) FOnOrderChangedEnd(this);
    });
    for (int index = 0; index < Count(); ++index) {
        TcmKioskData* kd = Items(index);
        if (FOnOrderChangedProgress) FOnOrderChangedProgress(this, kd, index + 1, Count(), cancel);
        // Nothing found is lost by returning false: a difference leaves the loop at once, so
        // result is still false whenever this line is reached.
        if (cancel) return false;
        QStringList codes;
        const qint32 id = kd->ID();
        switch (kd->KioskType()) {
        case TcmKioskType::ktNormal:
            for (const QFileInfo& folder :
                 OrderFolders(*kd, [id](const QString& AName) { return IsStationCode(AName, id); }))
                codes.append(folder.fileName());
            break;
        case TcmKioskType::ktFTP: {
            // This continue belongs to the station loop, not to the switch. A station that may not
            // sync yet, or whose request fails, skips the comparison and counts as unchanged.
            if (!FTPIsAllowSync(kd)) continue;
            TcmKioskFTPOrderDatas open, completed, incomplete, canceled;
            if (!FTPGetOrderList(kd, open, completed, incomplete, canceled, false)) continue;
            // Filters by the same code test the rebuild uses; foreign codes would otherwise make
            // the counts differ.
            for (const auto& record : open)
                if (IsStationCode(record.OrderCode, id)) codes.append(record.OrderCode);
            break;
        }
        case TcmKioskType::ktRemote: {
            if (!FTPIsAllowSync(kd)) continue;
            TcmKioskFTPOrderDatas open, completed, incomplete;
            if (!FTPGetOrderList4R(kd, open, completed, incomplete, false)) continue;
            for (const auto& record : open)
                if (IsRemoteCode(record.OrderCode)) codes.append(record.OrderCode);
            break;
        }
        }
        // Comparing the counts first settles added or removed orders cheaply: three codes against
        // four list entries is a change without any search.
        if (codes.size() != kd->OrderList().Count()) {
            result = true;
            break;
        }
        // Reached only when the counts agree; a differing count leaves the loop before the date is
        // set. Normal stations read local folders and get no sync date.
        if (kd->KioskType() != TcmKioskType::ktNormal) kd->SetLatestSyncDate(Now());
        bool missing = false;
        // With equal counts and no repeated codes, searching one way is enough. For codes 1 and 2
        // against a list holding 1 and 3, code 2 is not found, which also shows that 3 has gone.
        for (const QString& code : codes)
            if (!kd->OrderList().FindItemFromOrderCode(code)) {
                missing = true;
                break;
            }
        if (missing) {
            result = true;
            break;
        }
    }
    return result;
}
