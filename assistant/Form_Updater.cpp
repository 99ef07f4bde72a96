/*
 * Carries out an update from the server query to the restart of the main program. Prepare either
 * launches a temporary copy of this program and ends, or, in that copy, checks the conditions and
 * makes the work folder. The start button then leads to RunUpdate, which does the steps in order:
 * query, download or manual choice, unpacking, copying, restart. The transfer and zip handlers run
 * inside those steps on the same thread, and share FCancel and the progress bars with them.
 * EndProgram does not leave the calling method, so the failing branches return right after it.
 */
#include "Form_Updater.h"

#include "Form_ManualUpdate.h"
#include "KRProgressBar.h"
#include "QeBoot.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMConst.h"
#include "VMEncrypt.h"
#include "VMIniFile.h"
#include "VMKioskServer.h"
#include "VMLog.h"
#include "VMNetLib.h"
#include "VMProperties.h"
#include "VMZip.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Shared by the work folder and the program copy; runsAsClone recognises a copy by it.
const QString kTempPrefix = u"VMOVA_UPDATER_"_s;
const QString kMainProgram = u"veltomar_Ordavine"_s;
const QString kRetryLater = u"\r\n時間をおいて再度お試しください。"_s;
const QString kCancelled = u"キャンセルしました。"_s;

// A folder name in AFolder that no folder or file has yet (not created).
QString uniqueFolderName(const QString& AFolder, const QString& APrefix)
{
    // exists() follows links and reports a dangling one as missing, so isSymLink is asked too. The
    // result ends with a delimiter, so callers append names directly.
    for (;;) {
        const QString path = VMIncludePathDelimiter(AFolder) + APrefix + VMRandomString(16);
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return VMIncludePathDelimiter(path);
    }
}

QString chooseFile(QWidget* AOwner, const QString& ATitle, const QString& AFileName)
{
    // A hook in the boot setup takes the place of the dialog. An empty result from either one is
    // taken by RunUpdate as a cancel.
    if (QeBootSetup().ChooseFile) return QeBootSetup().ChooseFile(AOwner, ATitle, AFileName);
    return QFileDialog::getOpenFileName(AOwner, ATitle, AFileName, u"Updater (*.zip)"_s);
}

// The running program when it is a temporary copy made by the first instance.
bool runsAsClone()
{
    // Name and folder must both match, because callers delete the program file when this is true;
    // an updater started from the program folder has to survive.
    const QFileInfo self(QeProgramFile());
    return self.fileName().startsWith(kTempPrefix)
           && VMSameText(VMIncludePathDelimiter(self.path()), VMLocalTempDir());
}

// AName, or when an earlier archive of the run took it, the name with "_2", "_3", ...
// before its extension; the name taken is added to AUsed.
QString UniqueArchiveName(const QString& AName, QStringList& AUsed)
{
    // An empty name stays empty and is not recorded; Download treats it as a failure.
    if (AName.isEmpty()) return AName;
    QString name = AName;
    const int dot = AName.lastIndexOf(u'.');
    // A leading dot does not count as the start of an extension: ".zip" would become ".zip_2", not
    // "_2.zip".
    const QString stem = dot > 0 ? AName.left(dot) : AName;
    const QString suffix = dot > 0 ? AName.mid(dot) : QString();
    // The comparison ignores case. With "a.zip" and "A_2.zip" already used, another "a.zip" first
    // tries "a_2.zip" and ends as "a_3.zip".
    for (int n = 2; AUsed.contains(name, Qt::CaseInsensitive); ++n) name = stem + u'_' + QString::number(n) + suffix;
    AUsed << name;
    return name;
}

}  // namespace

bool VMGetArchiveType(const QString& APath)
{
    // A folder or a missing path ends here without a log entry; only a file that exists but can't
    // be opened is logged.
    if (!QFileInfo(APath).isFile()) return false;
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) {
        VMLogMessage(u"VMGetArchiveType except(%1):%2"_s.arg(APath, file.errorString()), TVMLogType::ltExclamation);
        return false;
    }
    if (file.size() < 6) return false;
    const QByteArray head = file.read(6);
    return head.size() == 6 && head.startsWith(QByteArrayLiteral("PK\x03\x04"));
}

bool VMIsZipFile(const QString& APath)
{
    if (!VMGetArchiveType(APath)) return false;
    QString name = QFileInfo(APath).fileName();
    static const QRegularExpression volume(u"\\.\\d{3}$"_s);
    // Only the local name is changed. "data.zip.001" becomes "data.zip" and passes, while
    // "data.001" becomes "data" and fails.
    name.remove(volume);
    return name.endsWith(u".zip"_s, Qt::CaseInsensitive);
}

TFormUpdater::TFormUpdater(QWidget* AOwner)
    : TVMCustomForm(AOwner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(u"FormUpdater"_s);
    setWindowTitle(u"OrdavineAssist"_s);
    setFixedSize(494, 226);
    setStyleSheet(u"background-color: white;"_s);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(u"自動アップデート"_s, this));

    auto* status = new QWidget(this);
    auto* stack = new QStackedLayout(status);
    // StackAll keeps the layout from hiding the panel that is not current, so setVisible in
    // Prepare and btnStartClick alone decides which panel shows.
    stack->setStackingMode(QStackedLayout::StackAll);
    pnlInfo = new QWidget(status);
    auto* infoLayout = new QVBoxLayout(pnlInfo);
    auto* info = new QLabel(u"開始ボタンでアップデートを開始します。"_s, pnlInfo);
    info->setAlignment(Qt::AlignCenter);
    infoLayout->addWidget(info);
    pnlProgress = new QWidget(status);
    auto* progressLayout = new QVBoxLayout(pnlProgress);
    lblTotal = new QLabel(u"Total:"_s, pnlProgress);
    pbarTotal = new TKRProgressBar(pnlProgress);
    pbarTotal->SetText(u"%d%%"_s);
    lblStep = new QLabel(u"Step:"_s, pnlProgress);
    pbarStep = new TKRProgressBar(pnlProgress);
    pbarStep->SetText(u"%d%%"_s);
    progressLayout->addWidget(lblTotal);
    progressLayout->addWidget(pbarTotal);
    progressLayout->addWidget(lblStep);
    progressLayout->addWidget(pbarStep);
    stack->addWidget(pnlInfo);
    stack->addWidget(pnlProgress);
    layout->addWidget(status, 1);

    auto* bottom = new QHBoxLayout();
    chkForceManualMode = new QCheckBox(u"手動モードで実行する"_s, this);
    btnStart = new QPushButton(u"開始"_s, this);
    btnCancel = new QPushButton(u"キャンセル"_s, this);
    bottom->addWidget(chkForceManualMode);
    bottom->addStretch();
    bottom->addWidget(btnStart);
    bottom->addWidget(btnCancel);
    layout->addLayout(bottom);
    connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

TFormUpdater::~TFormUpdater() = default;

void TFormUpdater::EndProgram()
{
    // Set before the end is requested, so Ended() already answers true while an end hook runs. The
    // default way only queues the exit, so code after a call to this method still runs unless the
    // caller returns.
    FEnded = true;
    QeEndProgram();
}

void TFormUpdater::Prepare(const QString& ARootDir, const QString& AServerURL, qint64 AReleaseBin,
                           qint64 AReleaseGoods, qint64 AReleaseExternal, bool ARun)
{
    // The delimiter is settled once here; the later paths are made by simply appending to
    // FRootDir.
    FRootDir = VMIncludePathDelimiter(ARootDir);
    FServerURL = AServerURL;
    FReleaseBin = AReleaseBin;
    FReleaseGoods = AReleaseGoods;
    FReleaseExternal = AReleaseExternal;
    // Only a name is picked here. The folder is made after the checks below, so a failed check
    // leaves no empty folder behind.
    FTempDir = uniqueFolderName(VMLocalTempDir(), kTempPrefix);
    FIniFIle = FRootDir + u"Datas/$SYSTEM/setting.ini"_s;
    FDatFile = FRootDir + u"Datas/$SYSTEM/ordavine.dat"_s;

    // The update can replace files in the program folder, this program among them, so a copy
    // outside that folder does the work. ARun marks the copy and keeps it from copying itself
    // again; debug mode works without a copy.
    if (!ARun && !VMIsDebugMode()) {
        VMLogObject(this, u"Make Clone of self"_s, TVMLogType::ltExclamation);
        VMForceDirectories(VMLocalTempDir());
        const QString clone = VMGetUniqueFileName(VMLocalTempDir(), kTempPrefix, QString(), 16);
        if (VMCopyFile(QeProgramFile(), clone, true, true, false)) {
            // The copy needs the owner's read and execute bits to be started, whatever bits the
            // copying left on it.
            QFile::setPermissions(clone, QFile::permissions(clone) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
            VMLogObject(this, u"Launch Clone:"_s + clone, TVMLogType::ltExclamation);
            // QeBootDispatch in the copy demands the five keys with values and creates no window
            // if one is missing. "/run" has no value; its presence is what counts, and it arrives
            // there as ARun.
            const QStringList arguments{u"/function:update"_s,
                                        u"/run"_s,
                                        u"/rootdir:"_s + FRootDir,
                                        u"/serverurl:"_s + FServerURL,
                                        u"/releasebin:"_s + QString::number(FReleaseBin),
                                        u"/releasegoods:"_s + QString::number(FReleaseGoods),
                                        u"/releaseexternal:"_s + QString::number(FReleaseExternal)};
            if (!QeLaunch(clone, arguments)) {
                VMLogObject(this, u"Launch Clone Failed:"_s + clone, TVMLogType::ltExclamation);
                // A copy that never started can't remove itself, so it is deleted at once.
                VMDeleteFile(clone);
            }
        } else {
            VMShowMessage(u"アップデートプログラムのコピーに失敗しました。"_s, this);
        }
        // Reached whether the copy started or not: this instance never goes on to the update
        // itself.
        EndProgram();
        return;
    }

    // Guards against a wrong root folder, since RunUpdate deletes and overwrites folders below it.
    if (!QFileInfo(FRootDir + kMainProgram).isFile()) {
        VMShowMessage(u"オルダヴィンプログラムが見つかりません。"_s, this);
        EndProgram();
        return;
    }
    // The server this update talks to, not the build's built-in address.
    if (!VMTIsConnectable(FServerURL, 0)) {
        VMShowMessage(u"インターネットに接続できないか、サーバーが見つかりませんでした。"_s, this);
        EndProgram();
        return;
    }
    if (QFileInfo::exists(FTempDir)) VMDeleteDirectory(FTempDir, false);
    if (!VMForceDirectories(FTempDir)) {
        VMShowMessage(u"作業フォルダの作成に失敗しました。"_s, this);
        EndProgram();
        return;
    }
    pbarTotal->SetPosition(0);
    pbarStep->SetPosition(0);
    lblTotal->clear();
    lblStep->clear();
    // While this is false, the cancel button ends the program without asking.
    FRunning = false;
    pnlInfo->setVisible(true);
    pnlProgress->setVisible(false);
}

void TFormUpdater::btnStartClick()
{
    // Hidden before events are pumped: RunUpdate pumps them too, and a second click would
    // otherwise start a second run inside the first.
    btnStart->setVisible(false);
    pnlInfo->setVisible(false);
    pnlProgress->setVisible(true);
    // Lets the changed panels be painted before RunUpdate occupies the thread.
    VMProcessMessages();
    RunUpdate();
}

void TFormUpdater::btnCancelClick()
{
    if (!FRunning) {
        // The work folder is still empty; the copy of the program goes once it has ended.
        if (!FTempDir.isEmpty() && QFileInfo(FTempDir).isDir()) VMDeleteDirectory(FTempDir, false);
        if (runsAsClone()) VMDeleteAfterExit(QeProgramFile(), false);
        EndProgram();
        return;
    }
    // During a run the button only sets the flag. The transfer handlers, Download and RunUpdate
    // look at it at their next check, so the update ends some steps later and not inside this
    // click.
    if (VMMessageBox(u"処理をキャンセルしますか？"_s, this, MB_YESNO) == IDYES) FCancel = true;
}

// Called by the zip object while RunUpdate unpacks. The fraction is cut off, so 42.9 sets the bar
// to 42. The cancel parameter is left alone, because the cancel button is already disabled when
// unpacking starts.
void TFormUpdater::VMZipDecompressFile(TVMZip*, double AProgress, const QString&, bool&)
{
    pbarStep->SetPosition(qint64(AProgress));
    VMProcessMessages();
}

void TFormUpdater::WorkBegin(TVMHTTP* ASender, qint64 AWorkCountMax)
{
    // Kept for Work, which is given only the amount done so far.
    FWorkCountMax = AWorkCountMax;
    pbarStep->SetPosition(0);
    VMProcessMessages();
    // Checked after the pump, since the click that sets the flag may have been handled in it.
    if (FCancel) VMCancelIdHTTP(ASender);
}

void TFormUpdater::Work(TVMHTTP* ASender, qint64 AWorkCount)
{
    // Without a known length the maximum is not above 0; the bar then stays at 0 and no share is
    // computed.
    pbarStep->SetPosition(FWorkCountMax > 0 ? VMPercent(AWorkCount, FWorkCountMax) : 0);
    // Pumped here as well, so that the cancel button answers during a long transfer.
    VMProcessMessages();
    if (FCancel) VMCancelIdHTTP(ASender);
}

void TFormUpdater::WorkEnd(TVMHTTP* ASender)
{
    pbarStep->SetPosition(100);
    // A cancel from the last pump is still passed on here; this handler pumps no events of its
    // own.
    if (FCancel) VMCancelIdHTTP(ASender);
}

// Fetches the addresses one after another and stops at the first failure. AFiles must already have
// as many entries as AURLs, since it is written by index. On false, RunUpdate turns to the manual
// window unless the user cancelled.
bool TFormUpdater::Download(const QStringList& AURLs, QStringList& AFiles)
{
    // An update asked for over https is fetched over https only.
    if (QUrl(FServerURL).scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0) {
        // The whole list is checked before the first transfer, so a single address with another
        // scheme means that nothing is fetched.
        for (const QString& url : AURLs) {
            if (QUrl(url).scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0) continue;
            VMLogObject(this, u"アップデートファイルダウンロード NG - not https :"_s + url, TVMLogType::ltExclamation);
            return false;
        }
    }
    const QString archives = FTempDir + u"Archives/"_s;
    QStringList used;
    for (int i = 0; i < AURLs.size(); ++i) {
        const QString& url = AURLs[i];
        VMLogObject(this, u"ダウンロードループ開始:"_s + url, TVMLogType::ltExclamation);
        lblStep->setText(u"アップデート ファイル - "_s + QString::number(i + 1));
        pbarStep->SetPosition(0);
        // A name from the server is only ever a plain file name inside Archives, and one
        // name per archive of the run.
        const QString name = UniqueArchiveName(OVSafeFileName(url), used);
        const QString path = name.isEmpty() ? QString() : archives + name;
        // Stored before the transfer has succeeded. The list counts only when this method returns
        // true; after a failure the manual choice overwrites each entry.
        AFiles[i] = path;
        VMLogObject(this, u"ローカルファイル削除:"_s + path, TVMLogType::ltExclamation);
        if (!path.isEmpty()) VMDeleteFile(path);
        VMLogObject(this, u"ローカルファイル作成:"_s + path, TVMLogType::ltExclamation);
        QFile file(path);
        // An address that yields no usable file name fails here, just like a file that can't be
        // created.
        if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            VMLogObject(this, u"ローカルファイル作成 NG"_s, TVMLogType::ltExclamation);
            return false;
        }
        VMLogObject(this, u"ローカルファイル作成 OK"_s, TVMLogType::ltExclamation);
        VMLogObject(this, u"アップデートファイルダウンロード:"_s + url, TVMLogType::ltExclamation);
        const TVMHttpResult result = VMHttpGetWithoutFileName(
            url, nullptr, &file, -1, [this](TVMHTTP* S, TWorkMode, qint64 AMax) { WorkBegin(S, AMax); },
            [this](TVMHTTP* S, TWorkMode, qint64 ACount) { Work(S, ACount); },
            [this](TVMHTTP* S, TWorkMode) { WorkEnd(S); });
        if (result != hrSuccess) {
            const QString detail = QString::number(VMLastResponseCode()) + u" - "_s + VMLastResponseText();
            VMLogObject(this,
                        (result == hrNotSent ? u"アップデートファイルダウンロード NG - ParamError :"_s
                                             : u"アップデートファイルダウンロード NG :"_s)
                            + detail,
                        TVMLogType::ltExclamation);
            file.close();
            return false;
        }
        VMLogObject(this, u"アップデートファイルダウンロード OK"_s, TVMLogType::ltExclamation);
        file.close();
        // A cancel can arrive with the last bytes, when the transfer still reports success; the
        // user's wish goes first.
        if (FCancel) return false;
        // RunUpdate sets the maximum to the number of addresses, so one step stands for one
        // archive.
        pbarTotal->SetPosition(pbarTotal->Position() + 1);
        pbarStep->SetPosition(0);
    }
    return true;
}

// Receives the answer into memory, tests it there and only then writes it. Each failure before the
// commit leaves the installed file as it was.
bool TFormUpdater::RefreshServerData()
{
    QBuffer answer;
    answer.open(QIODevice::ReadWrite);
    bool networkError = false;
    if (!OVGetServerData(FServerURL, answer, networkError)) return false;
    // Only a server-data file that the main program can read replaces the installed one.
    QBuffer plain;
    answer.seek(0);
    try {
        if (!VMDecryptStream(answer, plain, QString::fromUtf8(VMBuild::ProgramKey))) return false;
        plain.seek(0);
        TVMIniFile ini;
        ini.LoadFromStream(&plain);
        // An answer can decrypt and load without holding anything useful, so a server address that
        // is not blank is required as well.
        if (ini.ReadString(u"Server"_s, u"URL"_s, QString()).trimmed().isEmpty()) return false;
    } catch (const std::exception&) {
        return false;
    }
    if (!VMForceDirectories(QFileInfo(FDatFile).path())) return false;
    // QSaveFile writes to a temporary file and puts it in place of the target in commit(), so an
    // interrupted write can't leave half a file.
    QSaveFile out(FDatFile);
    if (!out.open(QIODevice::WriteOnly)) return false;
    // The bytes are stored as received, still encrypted; plain served only for the test. QSaveFile
    // remembers a write error and commit() then returns false.
    out.write(answer.data());
    return out.commit();
}

void TFormUpdater::RunUpdate()
{
    FCancel = false;
    // Not set back at the end, because each return of this method comes after EndProgram.
    FRunning = true;
    // Read once, so changing the box during the run has no effect on it.
    FForceManualMode = chkForceManualMode->isChecked();

    if (QFileInfo(FIniFIle).isFile()) {
        try {
            TVMIniFile ini(FIniFIle);
            // The settings in force serve as defaults for the reads below. The changes go to this
            // copy first, so an exception while reading leaves the proxy as it was and the update
            // goes on with it.
            TVMProxySetting proxy = VMProxySetting();
            proxy.Enabled = ini.ReadBoolean(u"Ordavine"_s, u"ProxyEnabled"_s, proxy.Enabled);
            proxy.HostName = ini.ReadString(u"Ordavine"_s, u"ProxyHostName"_s, proxy.HostName);
            proxy.Port = ini.ReadInteger(u"Ordavine"_s, u"ProxyPort"_s, proxy.Port);
            proxy.UserName = ini.ReadString(u"Ordavine"_s, u"ProxyUserName"_s, proxy.UserName);
            proxy.Password = ini.ReadString(u"Ordavine"_s, u"ProxyPassword"_s, proxy.Password);
            VMSetProxySetting(proxy);
        } catch (const std::exception& e) {
            VMLogObject(this, u"Proxy:"_s + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
        }
    }

    lblTotal->setText(u"情報を調べています。"_s);
    // The amount of work is unknown while the server is asked. The mode is switched off again
    // before a step sets a maximum and counts.
    pbarTotal->SetGoesAndComes(true);
    pbarStep->SetGoesAndComes(true);

    const QString archivesDir = FTempDir + u"Archives/"_s;
    const QString extractDir = FTempDir + u"Extract/"_s;
    const QString goodsDir = FRootDir + u"Goods/"_s;
    const QString externalDir = FRootDir + u"External/"_s;
    const QString goodsExportDir = extractDir + u"Goods/"_s;
    const QString externalExportDir = extractDir + u"External/"_s;
    VMLogObject(this, u"Archives Dir:"_s + archivesDir, TVMLogType::ltExclamation);
    VMLogObject(this, u"Extract Dir:"_s + extractDir, TVMLogType::ltExclamation);
    VMLogObject(this, u"Goods Dir:"_s + goodsDir, TVMLogType::ltExclamation);
    VMLogObject(this, u"External Dir:"_s + externalDir, TVMLogType::ltExclamation);
    VMLogObject(this, u"Goods Export Dir:"_s + goodsExportDir, TVMLogType::ltExclamation);
    VMLogObject(this, u"External Export Dir:"_s + externalExportDir, TVMLogType::ltExclamation);

    VMLogObject(this, u"OVFirstSignal 実行"_s, TVMLogType::ltExclamation);
    VMLogObject(this, u"Server URL:"_s + FServerURL, TVMLogType::ltExclamation);
    VMLogObject(this, u"Bin:"_s + QString::number(FReleaseBin), TVMLogType::ltExclamation);
    VMLogObject(this, u"Goods:"_s + QString::number(FReleaseGoods), TVMLogType::ltExclamation);
    VMLogObject(this, u"External:"_s + QString::number(FReleaseExternal), TVMLogType::ltExclamation);
    qint32 status = 0;
    bool refresh = false;
    qint32 maxUpload = 0;
    QStringList urls;
    bool networkError = false;
    if (!OVFirstSignal(FServerURL, FReleaseBin, FReleaseGoods, FReleaseExternal, status, refresh, maxUpload, urls,
                       networkError)) {
        VMShowMessage(u"アップデートの必要がありませんでした。(0)"_s, this);
        EndProgram();
        return;
    }
    VMLogObject(this, u"OVFirstSignal 成功"_s, TVMLogType::ltExclamation);
    // The bracketed text tells the two "no update" exits apart: (0) is a query that returned
    // false, (1:...) an answer without addresses or with a status other than 0. Status 3 without
    // addresses shows "(1:3:)".
    if (urls.isEmpty() || status != 0) {
        VMShowMessage(u"アップデートの必要がありませんでした。(1:%1:%2)"_s.arg(status).arg(urls.join(u':')), this);
        EndProgram();
        return;
    }
    VMLogObject(this, u"OVFirstSignal URL取得OK:"_s + urls.join(u':'), TVMLogType::ltExclamation);
    // Both folders start empty. A leftover in Extract would otherwise be copied into the program
    // folder with the update.
    VMDeleteDirectory(archivesDir, false);
    VMDeleteDirectory(extractDir, false);
    VMForceDirectories(archivesDir);
    VMForceDirectories(extractDir);
    // Holds one empty entry per address, since Download and the manual choice both assign by
    // index.
    QStringList files(urls.size());

    bool downloaded = false;
    if (!FForceManualMode) {
        lblTotal->setText(u"アップデートファイルをダウンロードしています。"_s);
        pbarTotal->SetGoesAndComes(false);
        pbarStep->SetGoesAndComes(false);
        pbarTotal->SetMax(urls.size());
        pbarTotal->SetPosition(0);
        downloaded = Download(urls, files);
    }
    // Has to come before the test of downloaded: a cancelled transfer also makes Download return
    // false, and the user would then be sent to the manual window after having cancelled.
    if (FCancel) {
        VMShowMessage(kCancelled, this);
        EndProgram();
        return;
    }

    // Entered by choice or after a failed download. In the second case all files are asked for,
    // including those already fetched.
    if (FForceManualMode || !downloaded) {
        TFormManualUpdate manual(this);
        manual.ArgumentProps().SetStringArray(u"URLS"_s, urls);
        if (!manual.Execute()) {
            FCancel = true;
            VMShowMessage(kCancelled, this);
            EndProgram();
            return;
        }
        VMShowMessage(u"各アップデートファイルの場所を選択してください。"_s, this);
        for (int i = 0; i < urls.size(); ++i) {
            const QString name = VMExtractURLFileName(urls[i]);
            const QString chosen = chooseFile(this, name + u" を選択してください。"_s, name);
            // One file left out gives up the whole update. Nothing in the program folder has been
            // changed up to this point.
            if (chosen.isEmpty()) {
                FCancel = true;
                VMShowMessage(kCancelled, this);
                EndProgram();
                return;
            }
            // The chosen file is opened where it lies; it is not copied into Archives.
            files[i] = chosen;
        }
    }

    // No cancel from here on: the coming steps delete and overwrite installed folders, and
    // stopping between them would leave a mixture of old and new files.
    btnCancel->setEnabled(false);
    lblTotal->setText(u"アップデートファイルを展開しています。"_s);
    pbarTotal->SetGoesAndComes(false);
    pbarStep->SetGoesAndComes(false);
    pbarTotal->SetMax(files.size());
    pbarTotal->SetPosition(0);
    pbarStep->SetMax(100);
    pbarStep->SetPosition(0);
    for (int i = 0; i < files.size(); ++i) {
        VMLogObject(this, u"アップデートファイルの展開ループ開始:"_s + QString::number(i), TVMLogType::ltExclamation);
        lblStep->setText(u"アップデート ファイル - "_s + QString::number(i + 1));
        TVMZip zip;
        zip.SetOnUnZipProgress([this](TVMZip* S, double P, const QString& F, bool& C) { VMZipDecompressFile(S, P, F, C); });
        // An archive that can't be opened ends the run while the installed files are still
        // untouched.
        if (!zip.OpenZip(files[i], QString(), 0)) {
            VMLogObject(this, u"アップデートファイルの破損:"_s + files[i], TVMLogType::ltExclamation);
            VMShowMessage(u"ダウンロードされたデータが壊れています。"_s + kRetryLater, this);
            EndProgram();
            return;
        }
        if (!zip.ExtractFiles(extractDir, u"*"_s))
            VMLogObject(this, u"アップデートファイルの展開に失敗:"_s + files[i], TVMLogType::ltExclamation);
        zip.CloseZip();
        pbarTotal->SetPosition(i + 1);
    }

    // Archives inside the archives, one level.
    TVMFiles extracted;
    // The list is complete before the loop starts, so files that come out of an inner archive are
    // not examined themselves. This is what limits the unpacking to one level.
    VMSearchFiles(extractDir, extracted, true);
    int index = 0;
    for (const TVMFile& item : std::as_const(extracted)) {
        if (item.IsDir) continue;
        VMLogObject(this, u"アップデートファイルの展開後アーカイブループ開始:"_s + QString::number(index),
                    TVMLogType::ltExclamation);
        lblStep->setText(u"アップデート ファイル(解凍後ファイル) - "_s + QString::number(index + 1));
        // Counts each file found, zip or not, so the number shown can be higher than the number of
        // inner archives.
        ++index;
        if (!VMIsZipFile(item.Path)) continue;
        TVMZip zip;
        zip.SetOnUnZipProgress([this](TVMZip* S, double P, const QString& F, bool& C) { VMZipDecompressFile(S, P, F, C); });
        if (!zip.OpenZip(item.Path, QString(), 0)) {
            VMLogObject(this, u"アップデートファイル(解凍後ファイル)の破損:"_s + item.Path, TVMLogType::ltExclamation);
            VMDeleteFile(item.Path);
            VMShowMessage(u"ダウンロードされたデータが壊れています(解凍後ファイル)。"_s + kRetryLater, this);
            EndProgram();
            return;
        }
        // Unpacks into the folder where the archive lies: Extract/Goods/a.zip puts its files into
        // Extract/Goods, from where they reach the installed Goods.
        if (!zip.ExtractFiles(QFileInfo(item.Path).path(), u"*"_s))
            VMLogObject(this, u"アップデートファイル(解凍後ファイル)の展開に失敗:"_s + item.Path,
                        TVMLogType::ltExclamation);
        zip.CloseZip();
        // Removed after closing, so that the inner archive itself is not copied into the program
        // folder.
        VMDeleteFile(item.Path);
    }

    lblTotal->setText(u"アップデートファイルを適用しています"_s);
    lblStep->clear();
    pbarTotal->SetMax(100);
    pbarTotal->SetPosition(0);
    pbarStep->SetPosition(0);
    // An unpacked file at the top level with the running program's name is dropped, so the copy
    // below can't write over a program in use.
    const QString ownCopy = extractDir + QFileInfo(QeProgramFile()).fileName();
    if (QFileInfo(ownCopy).isFile()) VMDeleteFile(ownCopy);
    // An installed folder is removed only if the update brings a new one, so goods no longer
    // delivered disappear; without Extract/Goods the installed Goods stays. This must happen after
    // all unpacking, which decides whether the folder exists, and before the copy.
    if (QFileInfo(goodsExportDir).isDir()) VMDeleteDirectory(goodsDir, false);
    if (QFileInfo(externalExportDir).isDir()) VMDeleteDirectory(externalDir, false);
    // Stays false when the copy throws, so an exception and a false result end in the same
    // message.
    bool copied = false;
    try {
        copied = VMCopyDirectory(extractDir, FRootDir, true,
                                 [this](const QString&, const QString&, qint32 ANow, qint32 AMin, qint32 AMax, bool&) {
                                     // An empty range, with AMax equal to AMin, counts as finished
                                     // and shows 100.
                                     pbarTotal->SetPosition(AMax > AMin ? VMPercent(ANow - AMin, AMax - AMin) : 100);
                                 });
    } catch (const std::exception& e) {
        VMLogObject(this, u"Copy:"_s + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
    }
    if (!copied) {
        VMShowMessage(u"コピーに失敗しました。\r\nアプリケーションが破損している場合があります。"_s, this);
        EndProgram();
        return;
    }

    pbarTotal->SetPosition(pbarTotal->Max());
    pbarStep->SetPosition(pbarStep->Max());
    // The data file is fetched only if the server's first answer asked for it. It comes after the
    // copy, so a data file among the unpacked ones can't replace the fresh one.
    if (refresh && !RefreshServerData()) {
        VMShowMessage(u"サーバー情報の取得に失敗しました。"_s, this);
        EndProgram();
        return;
    }

    VMShowMessage(u"アップデートを完了しました。"_s, this);
    // The update is already in place, so a failed restart is only logged and the clean-up still
    // follows.
    if (!QeLaunch(FRootDir + kMainProgram, {}))
        VMLogObject(this, u"VMShellExec Failed:"_s + FRootDir + kMainProgram, TVMLogType::ltExclamation);
    VMDeleteAfterExit(FTempDir, false);
    // The work folder goes in either case, but the program file only if it is a temporary copy.
    if (runsAsClone()) VMDeleteAfterExit(QeProgramFile(), false);
    EndProgram();
}
