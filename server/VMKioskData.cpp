/*
 * Builds a station with its order, payment and shipment lists, and derives file paths, server
 * addresses and size limits from its stored fields. Setters store raw values and the derived
 * getters compute on each call, so a changed ID, type or root shows up at the next read. The
 * station type decides which number goes into a script address and which set of credentials
 * CreateFTP uses. The registry and its goods list are borrowed pointers, while the lists belong to
 * the station.
 */
#include "VMKioskData.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMException.h"
#include "VMKioskManager.h"
#include "VMKioskOrderList.h"
#include "VMProperties.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr int ScriptPasswordLength = 16;

// The number with at least two digits, zero-padded ("-01" for -1).
QString twoDigits(qint32 AValue)
{
    // The precision form counts digits without the sign, where "%02d" would give "-1" for -1. It
    // is a minimum only: 7 gives "07" and 123 stays "123".
    return QString::asprintf("%.2d", AValue);
}

// An empty text becomes "/", so callers that must keep empty as empty have to test for it first.
QString withSlash(const QString& AText)
{
    return AText.endsWith(u'/') ? AText : AText + u'/';
}

template <typename E, size_t N>
QString enumToStr(E AValue, const char16_t* const (&ANames)[N])
{
    // A negative value wraps to a huge index, so the single upper-bound test rejects it too and
    // the result is an empty string.
    const auto index = size_t(AValue);
    return index < N ? QString::fromUtf16(ANames[index]) : QString();
}

template <typename E, size_t N>
E strToEnum(const QString& AValue, const char16_t* const (&ANames)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (VMSameText(AValue, QString::fromUtf16(ANames[i]))) return E(i);
    return E(0);
}

// In these three arrays a name's position is its enumerator's numeric value. Reordering an enum
// without its array would change the meaning of settings already stored.
constexpr const char16_t* KioskTypeNames[] = {u"ktNormal", u"ktFTP", u"ktRemote"};
constexpr const char16_t* RunModeNames[] = {u"rmRun", u"rmStop", u"rmRedirect"};
constexpr const char16_t* TaxModeNames[] = {u"tmIncluded", u"tmExcluded"};

}  // namespace

QString KioskTypeToStr(TcmKioskType AValue)
{
    return enumToStr(AValue, KioskTypeNames);
}

TcmKioskType StrToKioskType(const QString& AValue)
{
    return strToEnum<TcmKioskType>(AValue, KioskTypeNames);
}

QString KioskFTPRunModeToStr(TcmKioskFTPRunMode AValue)
{
    return enumToStr(AValue, RunModeNames);
}

TcmKioskFTPRunMode StrToKioskFTPRunMode(const QString& AValue)
{
    return strToEnum<TcmKioskFTPRunMode>(AValue, RunModeNames);
}

QString KioskTaxModeToStr(TcmKioskTaxMode AValue)
{
    return enumToStr(AValue, TaxModeNames);
}

TcmKioskTaxMode StrToKioskTaxMode(const QString& AValue)
{
    return strToEnum<TcmKioskTaxMode>(AValue, TaxModeNames);
}

// --- TcmKioskData ------------------------------------------------------------------------

TcmKioskData::TcmKioskData(TcmKioskManager* ACollection)
    : FInfoURL(QString::fromUtf8(VMBuild::InfoURL)),
      FPassword(QString::fromUtf8(VMBuild::OperatorPassCode)),
      FProps(std::make_unique<TVMProperties>()),
      FOrderList(std::make_unique<TcmKioskOrderList>(this)),
      FOrderListCompleted(std::make_unique<TcmKioskOrderList>(this)),
      FOrderListIncomplete(std::make_unique<TcmKioskOrderList>(this)),
      FOrderListCanceled(std::make_unique<TcmKioskOrderList>(this)),
      FPaymentList(std::make_unique<TcmKioskPaymentList>()),
      FShipmentList(std::make_unique<TcmKioskShipmentList>()),
      FDefaultPriorityOfIncludedDisc(u"C"_s),
      FDefaultPriorityOfPrintOnly(u"C"_s),
      FDefaultPriorityOfIncludedShare(u"F"_s),
      FLatestSyncDate(std::numeric_limits<double>::quiet_NaN()),
      FScriptPassword(VMRandomString(ScriptPasswordLength)),
      FScriptPassword4R(VMRandomString(ScriptPasswordLength))
{
    const QString section = u"TcmKioskData.Create"_s;
    // The members, including the order lists that were handed this station, already exist here,
    // while FOwner is still null. Throwing from the body releases those members but does not run
    // the destructor.
    if (!ACollection) {
        const QString message = u"TcmKioskData: Create Error"_s;
        VMShowMessage(message);
        throw EVMException(message, section);
    }
    if (!ACollection->GoodsList()) {
        const QString message = u"TcmKioskData: GoodsList Error"_s;
        VMShowMessage(message);
        throw EVMException(message, section);
    }
    FOwner = ACollection;
    FGoodsList = ACollection->GoodsList();
    // These two settings are copied once; a later change in the registry does not reach a station
    // that already exists.
    FWPDThreadCopyBorderSize = ACollection->WPDThreadCopyBorderSize();
    FCanChangeBGFRColorPP = ACollection->CanChangeBGFRColorPP();
}

// The body runs before the members are destroyed, so while the order lists are being released
// Owner() and GoodsList() already give null and RootDir() an empty string.
TcmKioskData::~TcmKioskData()
{
    FOwner = nullptr;
    FGoodsList = nullptr;
}

void TcmKioskData::SetHttpURL(const QString& AValue)
{
    // Empty stays empty, because withSlash would turn it into "/" and an unset address could no
    // longer be recognised.
    FHttpURL = AValue.isEmpty() ? AValue : withSlash(AValue);
}

void TcmKioskData::SetHttpURL4R(const QString& AValue)
{
    FHttpURL4R = AValue.isEmpty() ? AValue : withSlash(AValue);
}

QString TcmKioskData::RootDir() const
{
    return FOwner ? FOwner->RootDir() : QString();
}

QString TcmKioskData::IniPath() const
{
    // The folder and file name are joined without a separator, so RootDir() has to end in one. ID
    // 7 gives "SettingKiosk07.ini".
    return RootDir() + u"SettingKiosk"_s + twoDigits(FID) + u".ini"_s;
}

QString TcmKioskData::MailBodyFile(const QString& AKind, bool ARemoteRule) const
{
    const QString root = RootDir();
    // The remote name is returned without checking that the file exists. ARemoteRule is true just
    // for the two "Complete" kinds; with the others a remote station goes through the normal
    // search.
    if (ARemoteRule && FKioskType == TcmKioskType::ktRemote) return root + AKind + u"R.txt"_s;
    const QString own = root + AKind + twoDigits(FID) + u".txt"_s;
    if (VMFileExists(own)) return own;
    const QString common = root + AKind + u".txt"_s;
    if (VMFileExists(common)) return common;
    // The last fallback is not checked either, so a caller may get the path of an absent file.
    return root + AKind + u"Default.txt"_s;
}

QString TcmKioskData::MailBodyForAutoSendFile() const
{
    return MailBodyFile(u"MailBodyForAutoSend"_s, false);
}

QString TcmKioskData::MailBodyForReceivedFile() const
{
    return MailBodyFile(u"MailBodyForReceived"_s, false);
}

QString TcmKioskData::MailBodyForCompleteFile() const
{
    return MailBodyFile(u"MailBodyForComplete"_s, true);
}

QString TcmKioskData::MailBodyOfGoodsForAutoSendFile() const
{
    return MailBodyFile(u"MailBodyOfGoodsForAutoSend"_s, false);
}

QString TcmKioskData::MailBodyOfGoodsForReceivedFile() const
{
    return MailBodyFile(u"MailBodyOfGoodsForReceived"_s, false);
}

QString TcmKioskData::MailBodyOfGoodsForCompleteFile() const
{
    return MailBodyFile(u"MailBodyOfGoodsForComplete"_s, true);
}

QString TcmKioskData::KioskSettingPath() const
{
    // Plain concatenation: FPath must already end in a separator for the file to land below the
    // station's folder.
    return FPath + u"Datas/$SYSTEM/SettingFromController.ini"_s;
}

QString TcmKioskData::KioskDatasDir() const
{
    return VMCombinePath({FPath, u"Datas"_s});
}

QString TcmKioskData::KioskGoodsDir() const
{
    return VMCombinePath({FPath, u"Goods"_s});
}

QString TcmKioskData::KioskExternalAppDir() const
{
    return VMCombinePath({FPath, u"External"_s});
}

QString TcmKioskData::FtpOrdavineRoot() const
{
    // The result has no trailing slash, so the sub-folder getters add their own. The station's own
    // ID is used whatever its type, unlike in PHPRootURL.
    return withSlash(FFtpRoot) + u"velto-mar/ordavine_"_s + twoDigits(FID);
}

QString TcmKioskData::FtpDatasRoot() const
{
    return FtpOrdavineRoot() + u"/datas"_s;
}

QString TcmKioskData::FtpShareRoot() const
{
    return FtpOrdavineRoot() + u"/share"_s;
}

QString TcmKioskData::PHPRootURL() const
{
    // A normal station 3 with OrdavineID 99 therefore addresses "ordavine_99/", the same folder as
    // FTP station 99.
    const qint32 number = FKioskType == TcmKioskType::ktFTP ? FID : FOrdavineID;
    return withSlash(FHttpURL) + u"velto-mar/ordavine_"_s + twoDigits(number) + u'/';
}

QString TcmKioskData::PHPURL() const
{
    return PHPRootURL() + u"main.php"_s;
}

QString TcmKioskData::PHPRootURL4R() const
{
    // Here the remote station is the one that uses its own ID; an FTP station goes by OrdavineID.
    const qint32 number = FKioskType == TcmKioskType::ktRemote ? FID : FOrdavineID;
    return withSlash(FHttpURL4R) + u"velto-mar/remote_"_s + twoDigits(number) + u'/';
}

QString TcmKioskData::PHPURL4R() const
{
    return PHPRootURL4R() + u"main.php"_s;
}

QString TcmKioskData::FtpRemoteRoot() const
{
    return withSlash(FFtpRoot4R) + u"velto-mar/remote_"_s + twoDigits(FID);
}

QString TcmKioskData::FtpDatasRoot4R() const
{
    return FtpRemoteRoot() + u"/datas"_s;
}

qint64 TcmKioskData::MaxSizeForNormal() const
{
    // With the defaults, 92160 at 80 percent gives 73728. The product is cut, not rounded: 100 at
    // 29 percent computes as 28.999... and gives 28.
    const double share = std::trunc(double(FMaxSize) * (double(FSizeRate) / 100));
    if (std::isnan(share)) return 0;
    // The bound is 2^63, one above the largest qint64, and converting it would be undefined. The
    // largest MaxSize at 100 percent reaches it, since its double rounds up to 2^63.
    if (share >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
    if (share <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
    return qint64(share);
}

qint64 TcmKioskData::MaxSizeForShare() const
{
    // Taking the remainder makes both parts add up to FMaxSize despite the truncation: 92160 -
    // 73728 = 18432. A rate above 100 makes this negative.
    return FMaxSize - MaxSizeForNormal();
}

std::unique_ptr<TVMFTP> TcmKioskData::CreateFTP(const TVMFTPOnProgressEvent& AProgressEvent,
                                                const TVMFTPOnVerifyEvent& AVerifyEvent) const
{
    // A normal station has no server, so callers must be ready for null.
    if (FKioskType != TcmKioskType::ktFTP && FKioskType != TcmKioskType::ktRemote) return nullptr;
    auto ftp = std::make_unique<TVMFTP>();
    const bool remote = FKioskType == TcmKioskType::ktRemote;
    // The host text is passed on as stored, including an optional ":" and port.
    ftp->SetHostAddress(remote ? FHostAddress4R : FHostAddress);
    ftp->SetUserID(remote ? FUserID4R : FUserID);
    ftp->SetUserPassword(remote ? FUserPassword4R : FUserPassword);
    ftp->SetPassiveMode(remote ? FUsePassiveMode4R : FUsePassiveMode);
    ftp->SetOnProgress(AProgressEvent);
    ftp->SetOnVerifyFile(AVerifyEvent);
    return ftp;
}
