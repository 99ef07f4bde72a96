/*
 * Keeps the in-memory state of one order and derives values from it. SetRootDir forms every path
 * from the root folder, so it has to run before anything that reads or writes the order's files.
 * The file list is fetched through the owning manager on first use, and Reload throws it away
 * before reading the settings again. The remaining methods are mostly const lookups over the
 * order's own fields, which give a fallback value for missing data. The last load error is kept
 * outside the objects, shared by the whole process behind a mutex.
 */
#include "VMShop.h"

#include "VERarDateTime.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMLog.h"

#include <QFileInfo>

#include <iterator>
#include <QMutex>
#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace {

QMutex LastErrorLock;
QString LastError;

// The separator appears only when both numbers exist, and the mark belongs to the mobile number
// alone. With " / " and "(M)", "A" and "B" give "A / B(M)", an empty telephone gives "B(M)", and
// an empty mobile gives just "A".
QString telephoneAndMobile(const QString& ATelephone, const QString& AMobile, const QString& ASeparator,
                           const QString& AMark)
{
    QString text = ATelephone;
    if (!AMobile.isEmpty()) {
        if (!text.isEmpty()) text += ASeparator;
        text += AMobile + AMark;
    }
    return text;
}

}  // namespace

QString ShopDataLastError()
{
    QMutexLocker lock(&LastErrorLock);
    // The returned copy is made before the lock is released, so a concurrent SetShopDataLastError
    // cannot change it.
    return LastError;
}

void SetShopDataLastError(const QString& AValue)
{
    QMutexLocker lock(&LastErrorLock);
    LastError = AValue;
}

// Both members that receive this are built before the body runs, while FOwner is still null, so
// their constructors must not rely on the owner. When the body throws, the destructor does not
// run, but the members already built are released.
TcmShopData::TcmShopData(TcmShopDataManager* AOwner)
    : FDiscImages(this), FExportedInfos(this), FCatalogInfo(std::make_unique<TcaTotalInfo>())
{
    if (!AOwner) throw EVMException(u"TcmShopData: Create Error"_s, u"TcmShopData.Create"_s);
    if (!AOwner->GoodsList()) throw EVMException(u"TcmShopData: GoodsList Error"_s, u"TcmShopData.Create"_s);
    FOwner = AOwner;
    FGoodsList = AOwner->GoodsList();
    // The time comes from the manager's clock, so a clock set there also governs new orders.
    // CompleteDate starts equal to Date and therefore does not by itself show completion.
    Date = VMQDateTimeToDateTime(AOwner->Now());
    CompleteDate = Date;
}

TcmShopData::~TcmShopData()
{
    FFiles.Clear();
    FOptionalFiles.clear();
    // Only the pointers are dropped; the goods objects are not owned by the order.
    IncludedGoods.clear();
    FOwner = nullptr;
    FGoodsList = nullptr;
}

// The delimiter is added first because the names are simply appended: a root "x" gives "x/$FILE/"
// where the delimiter is a slash. ExportDir is the root itself. Changing the root leaves a file
// list that is already loaded untouched.
void TcmShopData::SetRootDir(const QString& AValue)
{
    FRootDir = VMIncludePathDelimiter(AValue);
    auto sub = [this](const char16_t* AName) { return VMIncludePathDelimiter(FRootDir + QString::fromUtf16(AName)); };
    FFileDir = sub(u"$FILE");
    FOverlayDir = sub(u"$OVERLAY");
    FFrameDir = sub(u"$FRAME");
    FDiscDir = sub(u"$DISC");
    FImageDir = sub(u"$IMAGE");
    FMetaDir = sub(u"$META");
    FCloudDir = sub(u"$CLOUD");
    FCloudImageDir = sub(u"$CLOUDIMG");
    FCacheDir = sub(u"$CACHE");
    FImageExportDir = sub(u"$IMAGEX");
    FDiscExtraDir = sub(u"$DISCX");
    FShareExportDir = sub(u"$SHARE");
    FMetaExportDir = sub(u"$METAX");
    FExportDir = FRootDir;
    FShopDataIniFile = FRootDir + u"shopdata.ini"_s;
    FFrameInfoIniFile = FFrameDir + u"frameinfo.ini"_s;
    FAssistIniFile = FRootDir + u"assist.ini"_s;
}

// The result of LoadFiles is not passed on, so after a failed load the caller gets the list as it
// stands. As long as FFileLoaded remains false, each call asks the manager again. The reference
// points to the member, whose contents Reload clears.
TVMFilesEx& TcmShopData::Files()
{
    if (!FFileLoaded && FOwner) FOwner->LoadFiles(this, nullptr, false);
    return FFiles;
}

bool TcmShopData::Reload()
{
    FFiles.Clear();
    // The flag is saved before it is reset because it selects the kind of load: an order whose
    // files were loaded passes AInstantLoad = false, one whose list was never loaded passes true.
    const bool loaded = FFileLoaded;
    FFileLoaded = false;
    return LoadShopDataIni(FRootDir, !loaded);
}

QString TcmShopData::StatusStr() const
{
    switch (Status) {
    case TcmShopDataStatus::sdsMaked: return u"未処理"_s;
    case TcmShopDataStatus::sdsImported: return u"ローカルへコピー済み"_s;
    case TcmShopDataStatus::sdsExportedMovieImages: return u"動画から画像描き出し済み"_s;
    case TcmShopDataStatus::sdsExportedGoodsImages: return u"商品データの作成済み"_s;
    case TcmShopDataStatus::sdsComplete: return u"すべて完了"_s;
    }
    // Reached when Status holds a number outside the cases above, which an enum can carry after a
    // cast.
    return u"UNKNOWN"_s;
}

// Takes the third of four hyphen-separated parts: "260101-ABC-07-00012" gives 7. Any other number
// of parts gives 50, and a third part that is no number gives -1. Empty parts are skipped, so a
// doubled hyphen does not add to the count.
qint32 TcmShopData::GeneratorID() const
{
    const QStringList parts = OrderCode.split(u'-', Qt::SkipEmptyParts);
    if (parts.size() != 4) return 50;
    bool ok = false;
    const qint32 id = parts[2].toInt(&ok);
    return ok ? id : -1;
}

bool TcmShopData::GeneratorIsRemote() const
{
    // The second pattern is the four-part form that GeneratorID reads. A code that fits it is not
    // remote, even if it passes the first pattern too.
    return VMMatchesFormat(u"%D%D%D%D%D%D-%X%X%X%X%X%X-%D%D%D%D%D"_s, OrderCode) &&
           !VMMatchesFormat(u"%D%D%D%D%D%D-%X%X%X-%D%D-%D%D%D%D%D"_s, OrderCode);
}

QString TcmShopData::UserTelephoneAndMobile() const
{
    return telephoneAndMobile(UserTelephone, UserMobile, u" / "_s, u"(携帯)"_s);
}

QString TcmShopData::UserTelephoneAndMobileSimple() const
{
    return telephoneAndMobile(UserTelephone, UserMobile, u"/"_s, u"(M)"_s);
}

QString TcmShopData::UserTelephoneAndMobileS() const
{
    return telephoneAndMobile(UserTelephoneS, UserMobileS, u" / "_s, u"(携帯)"_s);
}

QString TcmShopData::UserTelephoneAndMobileSSimple() const
{
    return telephoneAndMobile(UserTelephoneS, UserMobileS, u"/"_s, u"(M)"_s);
}

// NaN stands for "no date" and is returned alike for a missing file, a missing entry and a read
// error. Callers must test with qIsNaN, because NaN compares unequal even to itself.
TDateTime TcmShopData::DateOfCompleteMailSended() const
{
    if (!QFileInfo(FAssistIniFile).isFile()) return qQNaN();
    try {
        TVMIniFile ini(FAssistIniFile);
        return ini.ReadDateTime(u"CompleteMail"_s, u"SendedDate"_s, qQNaN());
    } catch (...) {
        return qQNaN();
    }
}

// Works on the list as it stands and does not load it, so an order whose files are not loaded yet
// gives 0. Files without a code count as 0: codes 2, 5 and none give 5.
qint32 TcmShopData::GetMaxGroupCode() const
{
    qint32 result = 0;
    for (const auto& entry : FFiles.List()) result = qMax(result, entry->Props().GetInteger(u"GroupCode"_s, 0));
    return result;
}

QString TcmShopData::GetUserInfoFromName(const QString& AName, bool AUsePaymentPersonWhenAuto) const
{
    const std::pair<const char16_t*, const QString*> orderer[] = {
        {u"UserName", &UserName},         {u"UserFurigana", &UserFurigana}, {u"UserTelephone", &UserTelephone},
        {u"UserMobile", &UserMobile},     {u"UserZip", &UserZip},           {u"UserPrefecture", &UserPrefecture},
        {u"UserAddress1", &UserAddress1}, {u"UserAddress2", &UserAddress2}};
    // Entry i must match entry i of the orderer table, since the loops below pair the two by index
    // alone.
    const QString* addressee[] = {&UserNameS,       &UserFuriganaS,   &UserTelephoneS, &UserMobileS,
                                  &UserZipS,        &UserPrefectureS, &UserAddress1S,  &UserAddress2S};
    auto same = [&AName](const QString& ANameOf) { return AName.compare(ANameOf, Qt::CaseInsensitive) == 0; };
    for (size_t i = 0; i < std::size(orderer); ++i)
        if (same(QString::fromUtf16(orderer[i].first))) return *orderer[i].second;
    // The mail address has no addressee counterpart, so it stands outside the tables; "UserMailS"
    // and "UserMailAuto" give an empty string.
    if (same(u"UserMail"_s)) return UserMail;
    for (size_t i = 0; i < std::size(orderer); ++i)
        if (same(QString::fromUtf16(orderer[i].first) + u'S')) return *addressee[i];
    // "UserZipAuto" gives UserZip when the flag is set and UserZipS otherwise, whereas "UserZipS"
    // ignores the flag.
    for (size_t i = 0; i < std::size(orderer); ++i)
        if (same(QString::fromUtf16(orderer[i].first) + u"Auto"_s))
            return AUsePaymentPersonWhenAuto ? *orderer[i].second : *addressee[i];
    return QString();
}

// Matches are added to AResult without clearing it, and goods listed twice are added twice.
// Without AResult the search stops at the first match. After an exception the answer is false,
// though AResult keeps what was added before it.
bool TcmShopData::GoodsExists(TcmGoodsSystemType ASystemType, QList<TcmGoods*>* AResult) const
{
    if (!FGoodsList || ASystemType == TcmGoodsSystemType::gstNone) return false;
    bool result = false;
    try {
        for (TcmGoods* goods : IncludedGoods) {
            if (!goods || goods->GoodsSystemType != ASystemType) continue;
            result = true;
            if (!AResult) break;
            AResult->append(goods);
        }
    } catch (const std::exception& e) {
        VMLog(u"TcmShopData.GoodsExists"_s, QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
        return false;
    }
    return result;
}

// All three source fields are required; with any of them empty the order counts as not forwarded,
// and GetForwardingFrom then returns an empty name.
bool TcmShopData::IsForwardingData() const
{
    return !ForwardingSourceID.isEmpty() && !ForwardingSourceMCode.isEmpty() && !ForwardingSourceOrderCode.isEmpty();
}

QString TcmShopData::GetForwardingFrom() const
{
    return IsForwardingData() ? ShopInfoOfRemote.ShopName : QString();
}
