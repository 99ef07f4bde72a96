/*
 * Starts a kernel that depends on a remote server. InitializeEnvironment lays out the folders,
 * loads the customer's settings and proxy, and reads the server address and program release from
 * the encrypted ordavine.dat. FirstSignal then reports the installed releases to the server, which
 * may redirect, be stopped or announce updates. FServerURL ties the steps together:
 * LoadOrdavineInfo fills it, a redirect replaces and saves it, and LoadProfile asks that address
 * for the station settings.
 */
#include "QeOrdavine.h"

#include "VERarDirectory.h"
#include "VERarDrive.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMErrorReport.h"
#include "VMExts.h"
#include "VMIniFile.h"
#include "VMKioskServer.h"
#include "VMLogger.h"
#include "VMNetLib.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

const QString cOrdavine = u"Ordavine"_s;

QString ProgramKey()
{
    // ReadOrdavineDat and SaveOrdavineInfo both take the key from here; with two different keys a
    // saved file could not be read back.
    return QString::fromUtf8(VMBuild::ProgramKey);
}

// Everything up to and including the last "/"; the whole text without one.
QString URLRoot(const QString& AURL)
{
    // The slash itself is kept: a/b/c gives a/b/.
    const qsizetype slash = AURL.lastIndexOf(u'/');
    return slash < 0 ? AURL : AURL.left(slash + 1);
}

// Only an absolute http(s) address may become the server address.
bool IsHttpURL(const QString& AText)
{
    // Strict parsing rejects malformed text instead of repairing it. A relative path fails for
    // want of a scheme, and a bare scheme for want of a host.
    const QUrl url(AText.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty();
}

// A move from an https address to one that is not https: the server address would lose its
// protection and keep it lost in ordavine.dat.
bool LeavesHttps(const QString& AFrom, const QString& ATo)
{
    // Text that cannot be parsed has an empty scheme and counts as not https, so moving from https
    // to it is refused. A move from http to https passes.
    const auto https = [](const QString& AURL) {
        return QUrl(AURL.trimmed(), QUrl::StrictMode).scheme().toLower() == u"https"_s;
    };
    return https(AFrom) && !https(ATo);
}

qint64 ReadRelease(const QString& AFile)
{
    // A missing file, a missing entry and a read error all give 0, the number FirstSignal then
    // reports to the server.
    if (!VMFileExists(AFile)) return 0;
    try {
        TVMIniFile ini(AFile);
        return ini.ReadInt64(u"Info"_s, u"Release"_s, 0);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

TqeOrdavine::TqeOrdavine(TqeServiceFactory AServices, TqeTimerFactory ATimers)
    : TqecrEditor(std::move(AServices), std::move(ATimers))
{
}

TqeOrdavine::~TqeOrdavine()
{
    try {
        // Inside this destructor the call still reaches this class's SaveSetting, and the
        // inherited data it reads is still alive.
        if (!Files().Ini.isEmpty()) SaveSetting();
    } catch (const std::exception&) {
        // logged by the exception; the kernel still goes
    }
}

void TqeOrdavine::ShowMessage(const QString& AText) const
{
    // A handler that is set replaces the default message box, so a text is not shown twice.
    if (FOnShowMessage)
        FOnShowMessage(AText);
    else
        VMShowMessage(AText);
}

void TqeOrdavine::ProgressInfo(const QString& AText) const
{
    if (FOnProgressInfo) FOnProgressInfo(AText);
}

void TqeOrdavine::InitializeEnvironment()
{
    TqecrEditor::InitializeEnvironment();

    const QString app = ApplicationRoot();
    const QString op = OperationRoot();
    // A function set in FIsRemovableDrive takes the place of the system check.
    const bool removable = FIsRemovableDrive ? FIsRemovableDrive(app) : VMIsRemovableDrive(app);
    TqeDirs& dirs = DirsRef();
    dirs.Datas = app + u"Datas/"_s;
    dirs.Goods = app + u"Goods/"_s;
    dirs.GoodsArchive = dirs.Goods + u"Archive/"_s;
    // Working folders lie below the operation root, while the goods and ordavine.dat stay with the
    // program.
    dirs.SysTemp = op + u"Datas/$TEMP/"_s;
    dirs.SliceTemp = dirs.SysTemp + u"$SLICE/"_s;
    dirs.Work = op + u"Datas/$WORK/"_s;
    dirs.DLWork = op + u"Datas/$DLWORK/"_s;
    dirs.History = op + u"Datas/$HISTORY/"_s;
    // On a removable drive the settings stay beside the program and so travel with it; otherwise
    // they go below the operation root.
    dirs.Setting = (removable ? app : op) + u"Datas/$SYSTEM/"_s;
    dirs.XPDFRoot = dirs.ExtApp + u"xpdf64/bin/"_s;

    VMLogObject(this, u"ファイルパス構築"_s, TVMLogType::ltExclamation);
    TqeFiles& files = FilesRef();
    // The reset must come before any path is assigned and before LayOutEditionFiles, whose results
    // it would otherwise erase.
    files = TqeFiles();
    files.Ini14 = op + u"$SYSTEM/Setting.ini"_s;
    files.OrdavineDat = app + u"Datas/$SYSTEM/ordavine.dat"_s;
    LayOutEditionFiles();

    // Needs the paths laid out above, and must come before the connection check because it
    // installs the stored proxy.
    LoadSetting();

    ProgressInfo(u"サーバーに接続しています..."_s);
    // Each failed step shows its message and returns, so FirstSignal runs only with a connection
    // and a loaded server address.
    if (!IsAllowNetConnection()) {
        ShowMessage(u"インターネットに接続してください。"_s);
        return;
    }
    if (!LoadOrdavineInfo()) {
        ShowMessage(u"サーバー情報を読み込めませんでした。"_s);
        return;
    }
    if (FirstSignal()) ProgressInfo(u"プログラムを起動しています..."_s);
}

void TqeOrdavine::InitializeMustClass()
{
    TqecrEditor::InitializeMustClass();
}

void TqeOrdavine::Initialize(bool ACatalogTakeOver)
{
    TqecrEditor::Initialize(ACatalogTakeOver);
    // Set after the inherited call, so folder mode replaces whatever mode that step left.
    Recognize().Mode = TqeRecognizeMode::rmFolder;
    FUploadLosts.clear();
}

bool TqeOrdavine::IsAllowNetConnection()
{
    return VMTIsServerConnectable(0);
}

bool TqeOrdavine::ReadOrdavineDat(TVMIniFile& AIni) const
{
    const QString path = Files().OrdavineDat;
    if (path.isEmpty() || !VMFileExists(path)) return false;
    try {
        QBuffer plain;
        if (!VMDecryptFile(path, plain, ProgramKey())) return false;
        // The ini must be read from the first byte, wherever decryption left the buffer's
        // position.
        plain.seek(0);
        AIni.LoadFromStream(&plain);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TqeOrdavine::LoadOrdavineInfo()
{
    const QString path = Files().OrdavineDat;
    const bool exists = !path.isEmpty() && VMFileExists(path);
    VMLog(u"TqeOrdavine.LoadOrdavineInfo: Boolean"_s,
          u"File Exists:"_s + (exists ? u"1"_s : u"0"_s) + u" -> "_s + path, TVMLogType::ltExclamation);
    if (!exists) return false;
    TVMIniFile ini;
    if (!ReadOrdavineDat(ini)) return false;
    SetServerURL(ini.ReadString(u"Server"_s, u"URL"_s, QString()));
    // A missing release gives -1, which fails the test below just as 0 does. The address has been
    // set by then, so it stays in place even when the result is false.
    FReleaseBin = ini.ReadInt64(u"Info"_s, u"Release"_s, -1);
    return !FServerURL.trimmed().isEmpty() && FReleaseBin > 0;
}

bool TqeOrdavine::SaveOrdavineInfo()
{
    TVMIniFile ini;
    // The whole file is written anew, so its present content is read first and only the address
    // changes; the release number survives. If the file cannot be read, nothing is written.
    if (!ReadOrdavineDat(ini)) return false;
    try {
        ini.WriteString(u"Server"_s, u"URL"_s, FServerURL);
        QBuffer plain;
        plain.open(QIODevice::ReadWrite);
        ini.SaveToStream(&plain);
        return VMEncryptStreamToFile(plain, Files().OrdavineDat, ProgramKey());
    } catch (const std::exception&) {
        return false;
    }
}

void TqeOrdavine::SetServerURL(const QString& AValue)
{
    FServerURL = AValue;
    // Keeps the full address, its root and the network library's copy in step; assigning
    // FServerURL directly would leave the other two behind.
    FServerURLRoot = URLRoot(AValue);
    VMSetServerURL(AValue);
}

bool TqeOrdavine::FirstSignal()
{
    const QString section = u"TqeOrdavine.FirstSignal"_s;
    // Cleared first, so a request from an earlier call does not linger. It is set again only when
    // updates are announced and the updater exists.
    SetRequestBootUpdater(false);
    VMLog(section, u"Goods Dir:"_s + Dirs().Goods, TVMLogType::ltExclamation);
    VMLog(section, u"External Dir:"_s + Dirs().ExtApp, TVMLogType::ltExclamation);

    FReleaseGoods = ReadRelease(Dirs().Goods + u"release.dat"_s);
    FReleaseExternal = ReadRelease(Dirs().ExtApp + u"release.dat"_s);
    // Without a current goods list the number in release.dat does not count: a stored 120 is
    // reported as 0.
    if (!TcmGoodsList::CurrentVersionExists(Dirs().Goods)) FReleaseGoods = 0;

    // 2 is the redirect status; starting with it lets the loop make its first pass.
    qint32 status = 2;
    QStringList answers;
    // Redirections are followed a bounded number of times, only to http(s) addresses, and
    // never from https to anything else.
    for (int redirects = 0; status == 2; ++redirects) {
        // Answers from the previous address must not be taken for those of the next one.
        answers.clear();
        VMLog(section,
              QString::asprintf("OVFirstSignal 実行:OV(%lld) GD(%lld) EX(%lld)", FReleaseBin, FReleaseGoods,
                                FReleaseExternal),
              TVMLogType::ltExclamation);
        bool refresh = false;
        bool networkError = false;
        qint32 maxUpload = 0;
        const bool signalled = OVFirstSignal(FServerURL, FReleaseBin, FReleaseGoods, FReleaseExternal, status, refresh,
                                             maxUpload, answers, networkError);
        // Each successful signal overwrites the limit, so after redirects the last server's value
        // is the one tested at the end.
        if (signalled) FMaxUploadSize = maxUpload;
        // A redirect without an address is a failure. Finding that out here keeps answers.first()
        // below from being called on an empty list.
        bool failed = !signalled || (status == 2 && answers.isEmpty());
        // The counter holds the moves already made: with a limit of 3, passes 0 to 2 may each move
        // on, and a further redirect fails.
        if (!failed && status == 2 && (redirects >= MaxRedirects || !IsHttpURL(answers.first()))) {
            VMLog(section, u"サーバー移転先エラー:"_s + answers.first(), TVMLogType::ltExclamation);
            failed = true;
        }
        if (!failed && status == 2 && LeavesHttps(FServerURL, answers.first())) {
            VMLog(section, u"サーバー移転先エラー(httpsから外れる移転は行いません):"_s + answers.first(),
                  TVMLogType::ltExclamation);
            failed = true;
        }
        if (failed) {
            ShowMessage(u"サーバーとの接続に失敗しました。"_s);
            return false;
        }
        if (status == 2) {
            // Trimmed because the checks above also judged the trimmed text. The next pass signals
            // the new address, and saving it lets the next start go there directly; a failed save
            // does not stop the loop.
            SetServerURL(answers.first().trimmed());
            SaveOrdavineInfo();
        }
    }

    if (status == 1) {
        ShowMessage(u"現在サーバーが停止中です、しばらく経ってからもう一度おためしください。"_s);
        return false;
    }
    // Outside a redirect the answers name updates, not addresses. The result is false whether or
    // not the updater is found, so the start is not reported as successful while updates are
    // waiting.
    if (!answers.isEmpty()) {
        VMLog(section, QString::asprintf("Find Updaters(%lld):", static_cast<long long>(answers.size())) +
                           answers.join(u" : "_s),
              TVMLogType::ltExclamation);
        ShowMessage(u"サーバーに新しいデータが見つかりました、アップデートプログラムを起動します。"_s);
        if (VMFileExists(Files().Updater))
            SetRequestBootUpdater(true);
        else
            ShowMessage(u"アップデートプログラムが見つかりませんでした、オルダヴィンを再インストールしてください。"_s);
        return false;
    }
    // A limit of zero or less would allow no upload, so the start fails even though the server
    // answered.
    if (FMaxUploadSize > 0) return true;
    ShowMessage(u"サーバーにアップロード可能なサイズが不正です。"_s);
    return false;
}

void TqeOrdavine::SaveSetting()
{
    const QString path = Files().Ini;
    if (path.isEmpty()) return;
    VMForceDirectories(QFileInfo(path).path());
    TVMIniFile ini(path);
    const TUserInformation& user = UserInformation();
    // Binds the section, leaving only key and value to each line. The keys must match those in
    // LoadSetting, or a value is lost at the next start.
    const auto text = [&ini](const QString& AKey, const QString& AValue) { ini.WriteString(cOrdavine, AKey, AValue); };
    text(u"PrevFolder"_s, const_cast<TqeOrdavine*>(this)->Recognize().LatestUserOpenedDir);
    text(u"UserName"_s, user.Name);
    text(u"UserFurigana"_s, user.Furigana);
    text(u"UserZip"_s, user.Zip);
    text(u"UserPrefecture"_s, user.Prefecture);
    text(u"UserAddress1"_s, user.Address1);
    text(u"UserAddress2"_s, user.Address2);
    text(u"UserTelephone"_s, user.Telephone);
    text(u"UserMobile"_s, user.Mobile);
    text(u"UserMail"_s, user.Mail);
    text(u"UserNameS"_s, user.NameS);
    text(u"UserFuriganaS"_s, user.FuriganaS);
    text(u"UserZipS"_s, user.ZipS);
    text(u"UserPrefectureS"_s, user.PrefectureS);
    text(u"UserAddress1S"_s, user.Address1S);
    text(u"UserAddress2S"_s, user.Address2S);
    text(u"UserTelephoneS"_s, user.TelephoneS);
    text(u"UserMobileS"_s, user.MobileS);
    ini.WriteInteger(cOrdavine, u"PaymentIndex"_s, user.Payment);
    ini.WriteInteger(cOrdavine, u"ShipmentIndex"_s, user.Shipment);
    ini.WriteBoolean(cOrdavine, u"UsePaymentPerson"_s, user.UsePaymentPerson);
    // The customer's name, address, telephone and mail, perhaps the proxy password.
    ini.UpdateFileOwnerOnly(5, 500);
}

void TqeOrdavine::LoadSetting()
{
    const TqeFiles& files = Files();
    // Takes over a settings file from the former place. It is deleted only after a successful
    // copy; a failed copy leaves it for another try at the next load.
    if (!files.Ini14.isEmpty() && VMFileExists(files.Ini14)) {
        VMForceDirectories(QFileInfo(files.Ini).path());
        if (VMCopyFile(files.Ini14, files.Ini, true, true, false)) {
            // The copy took the old file's permissions; the file is its owner's alone.
            QFile::setPermissions(files.Ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            VMDeleteFile(files.Ini14);
        }
    }

    TVMIniFile ini(files.Ini);
    TqeRecognize& recognize = Recognize();
    // Fixed here and not read from the ini, unlike the kiosk's list.
    recognize.IncludeFolderNames4PDev = {u"DCIM"_s, u"Pictures"_s};
    recognize.LatestUserOpenedDir = ini.ReadString(cOrdavine, u"PrevFolder"_s, recognize.LatestUserOpenedDir);

    // Starts from the current record, so fields not read below survive. A text field whose key is
    // missing becomes empty and does not keep its current value.
    TUserInformation user = UserInformation();
    const auto text = [&ini](const QString& AKey) { return ini.ReadString(cOrdavine, AKey, QString()); };
    user.Name = text(u"UserName"_s);
    user.Furigana = text(u"UserFurigana"_s);
    user.Zip = text(u"UserZip"_s);
    user.Prefecture = text(u"UserPrefecture"_s);
    user.Address1 = text(u"UserAddress1"_s);
    user.Address2 = text(u"UserAddress2"_s);
    user.Telephone = text(u"UserTelephone"_s);
    user.Mobile = text(u"UserMobile"_s);
    user.Mail = text(u"UserMail"_s);
    user.NameS = text(u"UserNameS"_s);
    user.FuriganaS = text(u"UserFuriganaS"_s);
    user.ZipS = text(u"UserZipS"_s);
    user.PrefectureS = text(u"UserPrefectureS"_s);
    user.Address1S = text(u"UserAddress1S"_s);
    user.Address2S = text(u"UserAddress2S"_s);
    user.TelephoneS = text(u"UserTelephoneS"_s);
    user.MobileS = text(u"UserMobileS"_s);
    user.Payment = ini.ReadInteger(cOrdavine, u"PaymentIndex"_s, 0);
    user.Shipment = ini.ReadInteger(cOrdavine, u"ShipmentIndex"_s, 0);
    user.UsePaymentPerson = ini.ReadBoolean(cOrdavine, u"UsePaymentPerson"_s, true);
    SetUserInformation(user);

    TVMProxySetting proxy = VMProxySetting();
    // A missing key falls back to the current proxy state. With the proxy off, the method ends
    // here and leaves the proxy setting as it was, so a setting unrelated to the proxy has to be
    // read above this line.
    if (!ini.ReadBoolean(cOrdavine, u"ProxyEnabled"_s, proxy.Enabled)) return;
    proxy.Enabled = true;
    proxy.HostName = ini.ReadString(cOrdavine, u"ProxyHostName"_s, proxy.HostName);
    proxy.Port = ini.ReadInteger(cOrdavine, u"ProxyPort"_s, proxy.Port);
    proxy.UserName = ini.ReadString(cOrdavine, u"ProxyUserName"_s, proxy.UserName);
    proxy.Password = ini.ReadString(cOrdavine, u"ProxyPassword"_s, proxy.Password);
    VMSetProxySetting(proxy);
}

bool TqeOrdavine::LoadProfile()
{
    TcmKioskManager* km = KM();
    if (!km || !KD()) return false;
    // The request function is handed over before LoadFromIni, which here gets the server address
    // where the kiosk gives a file path.
    km->SetSettingRequest(OVGetSetting);
    TVMIniFile ini;
    if (!km->LoadFromIni(KD(), FServerURL, true, &ini)) return false;
    TcmKioskData* kd = KD();
    // A load that yields no positive ID ends here, before ApplyStationProfile changes anything.
    if (!kd || kd->ID() <= 0) return false;

    ApplyStationProfile(ini, false);
    return true;
}

// Does nothing and ignores its argument; unlike the kiosk, it deletes no old orders.
void TqeOrdavine::StartOperation(bool) {}

bool TqeOrdavine::CloseQuery()
{
    return TqecrEditor::CloseQuery();
}
