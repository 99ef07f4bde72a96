/*
 * Runs a one-window wizard that installs the program or removes it again. InitializeWizard() must
 * run after construction: it picks the mode from the running file's name, loads the settings and
 * shows the first page. The Next button then drives GoNext(), which checks the current page and
 * starts Install() or RemoveInstallation() inside the click handler. Both share FSpecialCode,
 * which forms folder names and the registry key, so it is validated before any path is built.
 * Ending goes through EndProgram(), which returns to its caller, so callers have to return
 * themselves.
 */
#include "Form_Main.h"

#include "KRProgressBar.h"
#include "VERarDirectory.h"
#include "VERarDrive.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMConst.h"
#include "VMInstaller.h"
#include "VMInstallerShell.h"
#include "VMIniFile.h"
#include "VMLog.h"
#include "VMRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// This file name also selects the mode: InitializeWizard() uninstalls when the running file bears
// it, and Install() looks for it in the old folder before removing that installation.
const QString kUninstaller = u"!uninstaller"_s;
const QString kUninstallData = u"!uninstall.dat"_s;
const QString kMainProgram = u"veltomar_Ordavine"_s;
// Section of the settings that come with the installer or the uninstall data. Install() copies its
// keys into the next section, which is the one used in info.ini.
const QString kInstallerSection = u":Installer"_s;
const QString kInfoSection = u":Info"_s;

// Returns the folder named by an environment variable, or the fallback below the home folder. A
// relative value counts as unset. With XDG_DATA_HOME unset and the home folder /home/user, the
// result is /home/user/.local/share/. The closing delimiter matters because callers append names
// directly.
QString homeOf(const char* AVariable, const QString& AFallback)
{
    const QString value = qEnvironmentVariable(AVariable);
    return VMIncludePathDelimiter(value.isEmpty() || !QDir::isAbsolutePath(value) ? QDir::homePath() + AFallback
                                                                                  : value);
}
QString dataHome() { return homeOf("XDG_DATA_HOME", u"/.local/share"_s); }
QString configHome() { return homeOf("XDG_CONFIG_HOME", u"/.config"_s); }
// The common data folders of the installation records.
QString commonMakerDir() { return configHome() + u"TOLVEN/"_s; }
QString commonProductDir() { return commonMakerDir() + u"velto-mar/"_s; }
QString commonEditionDir() { return commonProductDir() + u"Ordavine/"_s; }

// A special code names folders and the registry key: letters, digits, "-" and "_".
bool isValidSpecialCode(const QString& ACode)
{
    // An empty code has to fail: RemoveInstallation() deletes commonEditionDir() + FSpecialCode,
    // which would then be the folder shared by all codes. Refusing "/" and "." likewise keeps the
    // code a single folder name.
    if (ACode.isEmpty()) return false;
    for (const QChar c : ACode) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_'))
            return false;
    }
    return true;
}

QLabel* textLabel(const QString& AText, QWidget* AParent)
{
    auto* label = new QLabel(AText, AParent);
    label->setWordWrap(true);
    return label;
}

// Adds a page to the stack, which owns it from then on. The object name is what CurrentPage()
// reports.
QWidget* page(QStackedWidget* AStack, const QString& AName, const QString& ACaption)
{
    auto* widget = new QWidget(AStack);
    widget->setObjectName(AName);
    widget->setWindowTitle(ACaption);
    AStack->addWidget(widget);
    return widget;
}

// Deletes AFolder (with its files) when it holds no sub-folder.
void deleteWhenNoSubfolder(const QString& AFolder)
{
    // A folder that doesn't exist is left alone, so callers can pass one without testing for it.
    if (QFileInfo(AFolder).isDir() && VMCountSubfolders(AFolder, QString()) == 0) QDir(AFolder).removeRecursively();
}

}  // namespace

// Builds the widgets and connections but loads nothing; that is left to InitializeWizard(). The
// window hints ask for a title bar without a close button, so the wizard is left through its own
// buttons.
TFormMain::TFormMain(const TInstallerSetup& ASetup, QWidget* AOwner)
    : TVMCustomForm(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), FSetup(ASetup)
{
    setObjectName(u"FormMain"_s);
    setWindowTitle(u" "_s);
    setFixedSize(574, 388);
    FInfoIni = std::make_unique<TVMIniFile>();
    FInstallerInfoIni = std::make_unique<TVMIniFile>();

    auto* layout = new QVBoxLayout(this);
    pcMain = new QStackedWidget(this);
    layout->addWidget(pcMain, 1);

    tsStart = page(pcMain, u"tsStart"_s, u"スタート"_s);
    (new QVBoxLayout(tsStart))
        ->addWidget(textLabel(u"ヴェルトマーオルダヴィン インストールプログラムへようこそ\n\n"
                              u"このプログラムはコンピュータにヴェルトマーオルダヴィンをインストールします。\n"
                              u"インストールを開始する前に、現在起動中のプログラムを必ず終了してください。\n\n"
                              u"「次へ」を押すとインストール作業に進みます。\n"
                              u"インストールを中止する場合は「キャンセル」ボタンを押してください。"_s,
                              tsStart));

    tsLicence = page(pcMain, u"tsLicence"_s, u"ライセンス"_s);
    auto* licence = new QVBoxLayout(tsLicence);
    licence->addWidget(textLabel(u"下記のライセンス契約をお読みください。"_s, tsLicence));
    memLicence = new QPlainTextEdit(tsLicence);
    memLicence->setReadOnly(true);
    licence->addWidget(memLicence, 1);
    chkAgree = new QCheckBox(u"以上の契約に同意します"_s, tsLicence);
    licence->addWidget(chkAgree);
    // The clicked signal comes from the user's clicks and not from setChecked(), so code that sets
    // the box has to call UpdateButtons() itself.
    connect(chkAgree, &QCheckBox::clicked, this, [this] { UpdateButtons(); });

    tsSelectDir = page(pcMain, u"tsSelectDir"_s, u"ディレクトリ選択"_s);
    auto* select = new QVBoxLayout(tsSelectDir);
    select->addWidget(textLabel(u"インストール先ドライブを選択し、「次へ」をクリックしてください。"_s, tsSelectDir));
    auto* pathRow = new QHBoxLayout();
    edtPath = new QLineEdit(tsSelectDir);
    // Read-only, so the shown path changes through SetInstallDir(), which keeps FInstallDir, the
    // text and the size labels in step.
    edtPath->setReadOnly(true);
    auto* btnOpenDir = new QPushButton(u"参照"_s, tsSelectDir);
    auto* btnSetDefaultDir = new QPushButton(u"標準に戻す"_s, tsSelectDir);
    pathRow->addWidget(edtPath, 1);
    pathRow->addWidget(btnOpenDir);
    pathRow->addWidget(btnSetDefaultDir);
    select->addLayout(pathRow);
    auto* freeRow = new QHBoxLayout();
    freeRow->addWidget(new QLabel(u"選択されたドライブの空き容量："_s, tsSelectDir));
    lblFreeSize = new QLabel(tsSelectDir);
    freeRow->addWidget(lblFreeSize);
    select->addLayout(freeRow);
    auto* dataRow = new QHBoxLayout();
    dataRow->addWidget(new QLabel(u"インストールに必要な空き容量："_s, tsSelectDir));
    lblDataSize = new QLabel(tsSelectDir);
    dataRow->addWidget(lblDataSize);
    select->addLayout(dataRow);
    cboDrive = new QComboBox(tsSelectDir);
    cboDrive->setVisible(false);
    select->addWidget(cboDrive);
    select->addStretch();
    connect(btnOpenDir, &QPushButton::clicked, this, [this] { btnOpenDirClick(); });
    connect(btnSetDefaultDir, &QPushButton::clicked, this, [this] { btnSetDefaultDirClick(); });

    tsConfirm = page(pcMain, u"tsConfirm"_s, u"確認"_s);
    auto* confirm = new QVBoxLayout(tsConfirm);
    confirm->addWidget(textLabel(u"インストールを開始します、よろしければ「次へ」をクリックしてください。"_s, tsConfirm));
    lblInfo = textLabel(QString(), tsConfirm);
    confirm->addWidget(lblInfo);
    confirm->addStretch();

    tsInstall = page(pcMain, u"tsInstall"_s, u"インストール処理"_s);
    auto* install = new QVBoxLayout(tsInstall);
    install->addWidget(textLabel(u"インストールを実行しています。"_s, tsInstall));
    pbarTotal = new TKRProgressBar(tsInstall);
    pbarTotal->SetText(u"%d%%"_s);
    install->addWidget(pbarTotal);

    tsFinished = page(pcMain, u"tsFinished"_s, u"完了"_s);
    auto* finished = new QVBoxLayout(tsFinished);
    finished->addWidget(textLabel(u"インストールを完了しました。"_s, tsFinished));
    chkCreateShortCutToDesktop = new QCheckBox(u"デスクトップにショートカットを作成"_s, tsFinished);
    chkCreateShortCutToDesktop->setChecked(true);
    finished->addWidget(chkCreateShortCutToDesktop);

    tsStartUninstall = page(pcMain, u"tsStartUninstall"_s, u"アンインストール"_s);
    (new QVBoxLayout(tsStartUninstall))
        ->addWidget(textLabel(u"ヴェルトマーオルダヴィン アンインストールプログラムへようこそ\n\n"
                              u"このプログラムはコンピュータにインストールされているヴェルトマーオルダヴィンをアンインストールします。\n"
                              u"インストールを開始する前に、現在起動中のプログラムを必ず終了してください。\n\n"
                              u"「次へ」を押すとアンインストール作業に進みます。\n"
                              u"アンインストールを中止する場合は「キャンセル」ボタンを押してください。"_s,
                              tsStartUninstall));

    tsUninstall = page(pcMain, u"tsUninstall"_s, u"アンインストール処理"_s);
    auto* uninstall = new QVBoxLayout(tsUninstall);
    uninstall->addWidget(textLabel(u"アンインストールを実行しています。"_s, tsUninstall));
    pbarTotalUninstall = new TKRProgressBar(tsUninstall);
    pbarTotalUninstall->SetText(u"%d%%"_s);
    uninstall->addWidget(pbarTotalUninstall);

    tsFinishedUninstall = page(pcMain, u"tsFinishedUninstall"_s, u"アンインストール完了"_s);
    (new QVBoxLayout(tsFinishedUninstall))->addWidget(textLabel(u"アンインストールを完了しました。"_s, tsFinishedUninstall));

    auto* buttons = new QHBoxLayout();
    btnBack = new QPushButton(u"戻る"_s, this);
    btnNext = new QPushButton(u"次へ"_s, this);
    btnCancel = new QPushButton(u"キャンセル"_s, this);
    buttons->addStretch();
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnBack, &QPushButton::clicked, this, [this] { GoBack(); });
    connect(btnNext, &QPushButton::clicked, this, [this] { GoNext(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

TFormMain::~TFormMain() = default;

// Marks the wizard as ended and asks the application to quit. The call returns at once; GoNext()
// reads FEnded after Install() to tell an aborted run from a finished one.
void TFormMain::EndProgram()
{
    FEnded = true;
    // A callback in the setup replaces the normal quit entirely.
    if (FSetup.EndProgram) {
        FSetup.EndProgram();
        return;
    }
    // Queued because exit() does nothing while no event loop runs, and InitializeWizard() may end
    // the program before the loop has started. The queued call waits until events are processed.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

QString TFormMain::CurrentPage() const
{
    return pcMain->currentWidget() ? pcMain->currentWidget()->objectName() : QString();
}

void TFormMain::ShowPage(QWidget* APage)
{
    pcMain->setCurrentWidget(APage);
    UpdateButtons();
}

// Sets the buttons for the current page. Text and enabled state are reset first, since the licence
// page may disable Next and the finished pages rename it; without the reset those changes would
// carry over to the next page.
void TFormMain::UpdateButtons()
{
    QWidget* current = pcMain->currentWidget();
    btnNext->setText(u"次へ"_s);
    btnNext->setEnabled(true);
    if (current == tsStart || current == tsStartUninstall) {
        btnBack->setVisible(false);
        btnNext->setVisible(true);
        btnCancel->setVisible(true);
    } else if (current == tsLicence) {
        btnBack->setVisible(true);
        btnNext->setVisible(true);
        btnNext->setEnabled(chkAgree->isChecked());
        btnCancel->setVisible(true);
    } else if (current == tsSelectDir || current == tsConfirm) {
        btnBack->setVisible(true);
        btnNext->setVisible(true);
        btnCancel->setVisible(true);
    } else if (current == tsInstall || current == tsUninstall) {
        // All three buttons disappear while work is running. The work calls VMProcessMessages()
        // from inside the Next handler, so a visible button could be clicked and start a second
        // step in the middle of the first.
        btnBack->setVisible(false);
        btnNext->setVisible(false);
        btnCancel->setVisible(false);
    } else if (current == tsFinished || current == tsFinishedUninstall) {
        btnBack->setVisible(false);
        btnNext->setVisible(true);
        btnNext->setText(u"完了"_s);
        btnCancel->setVisible(false);
    }
}

QString TFormMain::InfoIniPath() const
{
    // Valid only once FSpecialCode is set. Each code has its own folder here, so installations
    // with different codes keep separate records.
    return commonEditionDir() + FSpecialCode + u"/info.ini"_s;
}

QString TFormMain::MenuFolder() const
{
    // Shared by the installations of all codes, which is why RemoveInstallation() removes it only
    // when it is empty.
    return dataHome() + u"applications/TOLVEN/"_s;
}

QString TFormMain::DesktopFolder() const
{
    return VMGetShellFolderPath(u"Desktop"_s, false);
}

void TFormMain::SetInstallDir(const QString& ADir)
{
    // The closing delimiter is part of the value: Install() and MakeDesktopLink() append file
    // names to FInstallDir without adding one.
    FInstallDir = VMIncludePathDelimiter(ADir);
    edtPath->setText(FInstallDir);
    UpdateSizes();
}

void TFormMain::BeforeApplicationRun()
{
    InitializeWizard();
}

// Prepares either mode and shows its first page. Each failure shows a message or quits quietly,
// then calls EndProgram() and returns, leaving the wizard without a prepared page.
void TFormMain::InitializeWizard()
{
    VMInitConst();
    VMGetFixedDrives(FFixedDrives);
    if (FFixedDrives.isEmpty()) {
        VMShowMessage(u"ハードディスクドライブを検出できませんでした。"_s, this);
        EndProgram();
        return;
    }
    const QString systemDrive = VMGetSystemDrive();
    // indexOf() gives -1 when the system drive isn't in the list, and max() turns that into 0, the
    // first drive. The empty list was ruled out above, so index 0 exists.
    FSelectFixedDrive = std::max<qint32>(0, qint32(FFixedDrives.indexOf(systemDrive)));
    for (const QString& drive : std::as_const(FFixedDrives))
        cboDrive->addItem(drive + u" - "_s + QStorageInfo(drive).name());
    cboDrive->setCurrentIndex(FSelectFixedDrive);

    const QString running =
        FSetup.RunningFile.isEmpty() ? QFileInfo(u"/proc/self/exe"_s).canonicalFilePath() : FSetup.RunningFile;
    QStringList arguments = FSetup.Arguments;
    // The application's own list starts with the program name, which is dropped so that first()
    // below is the first real argument. Arguments given in the setup are used as they are and must
    // not contain the program name.
    if (FSetup.Arguments.isEmpty()) {
        arguments = QCoreApplication::arguments();
        if (!arguments.isEmpty()) arguments.removeFirst();
    }
    FRunMode = VMSameText(QFileInfo(running).fileName(), kUninstaller) ? 1 : 0;

    if (FRunMode == 0) {
        // In debug mode the payload is read from a neighbouring file: for a running file "setup"
        // that is "setup_Packed".
        FInstallerFile = VMIsDebugMode() ? running + u"_Packed"_s : running;
        // Has to come before SetInstallDir(), because UpdateSizes() shows FExtractedSize and
        // GoNext() compares it with the free space.
        if (!VMReadInstallerTrailer(FInstallerFile, FInstallerSize, FZipSize, FExtractedSize, FIniStreamSize,
                                    FInstallerInfoIni.get())) {
            VMShowMessage(u"インストーラが破損しています。"_s, this);
            EndProgram();
            return;
        }
        FSpecialCode = FInstallerInfoIni->ReadString(kInstallerSection, u"SpecialCode"_s, QString()).trimmed();
        // The code names folders and the registry key.
        if (!isValidSpecialCode(FSpecialCode)) {
            VMShowMessage(u"インストーラが破損しています。"_s, this);
            EndProgram();
            return;
        }
        FShopName = FInstallerInfoIni->ReadString(kInstallerSection, u"ShopName"_s, FSpecialCode);
        FLabo = FInstallerInfoIni->ReadBoolean(kInstallerSection, u"Labo"_s, false);
        FShortcutName = u"velto-mar オルダヴィン "_s + FShopName;
        FIconNo = FLabo ? 1 : 0;
        // InfoIniPath() contains FSpecialCode, so the file can be chosen only after the code has
        // been read and checked.
        FInfoIni->SetIniFile(InfoIniPath());
        FUninstallRegKey = u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TOLVEN velto-mar Ordavine("_s
                           + FSpecialCode + u')';
        const QString installed = FInfoIni->ReadString(kInfoSection, u"InstallDir"_s, QString());
        FInstalledDir = installed.isEmpty() ? QString() : VMIncludePathDelimiter(installed);
        // Needs both a recorded folder and a folder that still exists. If the user deleted the
        // folder by hand, the run counts as a first installation and nothing is removed
        // beforehand.
        FIsInstalled = !FInstalledDir.isEmpty() && QFileInfo(FInstalledDir).isDir();
        // Ends in the special code, and btnOpenDirClick() builds on that last name when another
        // folder is chosen.
        FDefaultDir = dataHome() + u"velto-mar/Ordavine/"_s + FSpecialCode + u'/';
        SetInstallDir(FDefaultDir);
        memLicence->setPlainText(FSetup.LicenceText.isEmpty()
                                     ? u"ヴェルトマーオルダヴィン 使用許諾契約書\n\nこのソフトウェアは写真店の注文受付にのみ使用できます。"_s
                                     : FSetup.LicenceText);
        ShowPage(tsStart);
        return;
    }

    // Outside debug mode the uninstaller quits without a message unless its first argument is
    // "/uninstall". The registry entry and the menu shortcut written by Install() both pass it.
    if (!VMIsDebugMode() && (arguments.isEmpty() || !VMSameText(arguments.first(), u"/uninstall"_s))) {
        EndProgram();
        return;
    }
    // The folder to remove is the one the uninstaller runs from, not the one recorded in info.ini.
    const QString folder = VMIncludePathDelimiter(QFileInfo(running).path());
    if (!VMLoadUninstallData(folder + kUninstallData, FInstallerInfoIni.get())) {
        VMShowMessage(u"アンインストーラが破損しています。"_s, this);
        EndProgram();
        return;
    }
    FSpecialCode = FInstallerInfoIni->ReadString(kInstallerSection, u"SpecialCode"_s, QString()).trimmed();
    if (!isValidSpecialCode(FSpecialCode)) {
        VMShowMessage(u"アンインストーラが破損しています。"_s, this);
        EndProgram();
        return;
    }
    FShopName = FInstallerInfoIni->ReadString(kInstallerSection, u"ShopName"_s, FSpecialCode);
    FShortcutName = u"velto-mar オルダヴィン "_s + FShopName;
    FUninstallRegKey = u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TOLVEN velto-mar Ordavine("_s
                       + FSpecialCode + u')';
    FInfoIni->SetIniFile(InfoIniPath());
    FInstalledDir = folder;
    ShowPage(tsStartUninstall);
}

void TFormMain::UpdateSizes()
{
    // The target may not exist yet, and QStorageInfo needs an existing path, so the loop climbs to
    // the nearest existing parent. If /opt exists but /opt/a/shop1 does not, the space is measured
    // at /opt. cleanPath() drops the closing delimiter, without which the first step up would only
    // strip the slash.
    QString path = QDir::cleanPath(FInstallDir);
    while (!QFileInfo::exists(path) && path != u"/"_s && !path.isEmpty()) path = QFileInfo(path).path();
    FFreeSize = QStorageInfo(path).bytesAvailable();
    lblFreeSize->setText(QString::number(FFreeSize) + u" byte"_s);
    lblDataSize->setText(QString::number(FExtractedSize) + u" byte"_s);
}

void TFormMain::btnOpenDirClick()
{
    QString chosen;
    if (FSetup.ChooseFolder)
        chosen = FSetup.ChooseFolder(this, FDefaultDir);
    else
        chosen = QFileDialog::getExistingDirectory(this, QString(), FDefaultDir, QFileDialog::ShowDirsOnly);
    // An empty result means the dialog was cancelled; the current folder stays.
    if (chosen.isEmpty()) return;
    const QString last = VMExtractLastName(FDefaultDir);
    const QString folder = VMExcludePathDelimiter(chosen);
    // Appends the default folder's last name unless the choice already ends in it, so files don't
    // land directly in a general folder. With "shop1" as last name, choosing /opt gives
    // /opt/shop1/, and choosing /opt/shop1 gives the same.
    SetInstallDir(VMSameText(VMExtractLastName(folder), last) ? folder : folder + u'/' + last);
}

void TFormMain::btnSetDefaultDirClick()
{
    SetInstallDir(FDefaultDir);
}

// Acts on the current page, moving on only when that page's checks pass; a plain return leaves the
// wizard where it is.
void TFormMain::GoNext()
{
    QWidget* current = pcMain->currentWidget();
    if (current == tsStart) {
        ShowPage(tsLicence);
    } else if (current == tsLicence) {
        if (chkAgree->isChecked()) ShowPage(tsSelectDir);
    } else if (current == tsSelectDir) {
        // Measured again because the free space may have changed since the folder was chosen.
        // Exactly enough space passes the test below.
        UpdateSizes();
        if (FFreeSize < FExtractedSize) {
            VMShowMessage(u"空き容量が足りません。"_s, this);
            return;
        }
        // IsRemovableInstallation() refuses special folders too, so an installation placed there
        // could not be emptied later.
        if (VMIsSpecialFolder(FInstallDir)) {
            VMShowMessage(u"特殊フォルダに直接インストールできません。"_s, this);
            return;
        }
        if (QFileInfo(FInstallDir).isDir()) {
            if (VMMessageBox(u"選択されたフォルダはすでに存在します、このフォルダにインストールしてもよろしいですか？"_s, this,
                             MB_YESNO)
                == IDNO)
                return;
        } else {
            if (VMMessageBox(u"選択されたフォルダが見つかりませんでした、新しく作成してもよろしいですか？"_s, this, MB_YESNO)
                == IDNO)
                return;
            // Creating the folder tests whether the location is writable before the confirm page
            // appears. The folder is removed again right after, so going back or cancelling
            // doesn't leave it behind; parent folders created on the way stay.
            if (!VMForceDirectories(FInstallDir)) {
                VMShowMessage(u"ディレクトリの作成に失敗しました。"_s, this);
                return;
            }
            QDir(FInstallDir).removeRecursively();
        }
        lblInfo->setText(u"インストール先フォルダ："_s + FInstallDir);
        ShowPage(tsConfirm);
    } else if (current == tsConfirm) {
        ShowPage(FIsInstalled ? tsUninstall : tsInstall);
        Install();
        // Install() runs to its end within this click. After a failed extraction it has already
        // called EndProgram(), and the finished page must not appear.
        if (!FEnded) ShowPage(tsFinished);
    } else if (current == tsFinished) {
        if (chkCreateShortCutToDesktop->isChecked()) MakeDesktopLink();
        EndProgram();
    } else if (current == tsStartUninstall) {
        if (VMMessageBox(u"アンインストールを開始します。よろしいですか？"_s, this, MB_YESNO) == IDNO) return;
        ShowPage(tsUninstall);
        RemoveInstallation(FInstalledDir, true);
        ShowPage(tsFinishedUninstall);
    } else if (current == tsFinishedUninstall) {
        EndProgram();
    }
}

void TFormMain::GoBack()
{
    QWidget* current = pcMain->currentWidget();
    if (current == tsLicence)
        ShowPage(tsStart);
    else if (current == tsSelectDir)
        ShowPage(tsLicence);
    else if (current == tsConfirm)
        ShowPage(tsSelectDir);
}

void TFormMain::btnCancelClick()
{
    if (VMMessageBox(u"インストール処理は完了していません。\r\n"
                     u"中止した場合、インストールを完了するにはもう一度セットアップを実行する必要があります。\r\n"
                     u"中止する場合は「はい」をクリックしてください、継続するには「いいえ」をクリックしてください。"_s,
                     this, MB_YESNO)
        == IDNO)
        return;
    EndProgram();
}

void TFormMain::ExtractProgress(TVMZip*, double AProgress, const QString&, bool&)
{
    // The cast cuts off fractions, so 99.9 shows as 99; Install() sets the bar to its maximum once
    // extraction has succeeded. The bool parameter is left untouched, so extraction can't be
    // cancelled from here.
    pbarTotal->SetPosition(qint64(AProgress));
    // Extraction runs in the window's own thread, and the bar could not repaint without this.
    VMProcessMessages();
}

void TFormMain::Install()
{
    // The old installation goes first because the new one may use the same folder, and because
    // removal also deletes the registry key and the info.ini folder, both written further down.
    // Passing false keeps the local data of this code.
    if (FIsInstalled && QFileInfo::exists(FInstalledDir + kUninstaller)) {
        pbarTotalUninstall->SetPosition(0);
        RemoveInstallation(FInstalledDir, false);
        ShowPage(tsInstall);
    }
    pbarTotal->SetMax(100);
    pbarTotal->SetPosition(0);
    // On failure nothing below runs, so a partial extraction gets no registry entry, info.ini
    // record or shortcuts.
    if (!VMExtractInstallerPayload(FInstallerFile, FInstallDir, true,
                                   [this](TVMZip* S, double P, const QString& F, bool& C) { ExtractProgress(S, P, F, C); })) {
        VMShowMessage(u"インストールに失敗しました。\r\n"
                      u"インストール先のサイズが少ないか、書き込みできない可能性があります。\r\n"
                      u"インストールを完了するには、もう一度インストール作業を行ってください。"_s,
                      this);
        EndProgram();
        return;
    }
    pbarTotal->SetPosition(pbarTotal->Max());
    // Needed even on a reinstall, since RemoveInstallation() deletes this folder.
    VMForceDirectories(QFileInfo(InfoIniPath()).path());
    TVMRegistry registry;
    registry.WriteReg(FUninstallRegKey, u"DisplayName"_s, u"TOLVEN velto-mar オルダヴィン("_s + FShopName + u')');
    // The quotes keep a path with spaces together as one argument.
    registry.WriteReg(FUninstallRegKey, u"UninstallString"_s,
                      u"\""_s + FInstallDir + kUninstaller + u"\" /uninstall"_s);

    // info.ini: the installer's keys under ":Info", merged into what the file held.
    try {
        FInfoIni->SetIniFile(InfoIniPath());
        QStringList keys;
        FInstallerInfoIni->ReadKeys(kInstallerSection, &keys);
        for (const QString& key : std::as_const(keys))
            FInfoIni->WriteString(kInfoSection, key, FInstallerInfoIni->ReadString(kInstallerSection, key, QString()));
        // Written after the copied keys so that it wins over a key of the same name.
        // InitializeWizard() reads it on the next run to find this installation.
        FInfoIni->WriteString(kInfoSection, u"InstallDir"_s, FInstallDir);
        FInfoIni->UpdateFile(5, 500);
    } catch (const std::exception& e) {
        // A failed write is logged and the installation carries on with the shortcuts.
        VMLogObject(this, u"info.ini:"_s + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
    }

    VMForceDirectories(MenuFolder());
    const QString main = FInstallDir + kMainProgram;
    const QString uninstaller = FInstallDir + kUninstaller;
    VMDeleteShortcut(main, MenuFolder());
    VMCreateShortcut(main, QString(), u"velto-mar オルダヴィン("_s + FShopName + u')', MenuFolder(), FIconNo);
    VMDeleteShortcut(uninstaller, MenuFolder());
    VMCreateShortcut(uninstaller, u"/uninstall"_s, u"velto-mar オルダヴィン("_s + FShopName + u")のアンインストール"_s,
                     MenuFolder(), FIconNo);
}

void TFormMain::MakeDesktopLink()
{
    const QString desktop = DesktopFolder();
    // An empty path means there is no desktop folder to put the link in.
    if (desktop.isEmpty()) return;
    const QString main = FInstallDir + kMainProgram;
    VMDeleteShortcut(main, desktop);
    VMCreateShortcut(main, QString(), FShopName, desktop, FIconNo);
}

// Tells whether a folder may be emptied: it must be neither a special folder nor a mount point,
// and must hold readable uninstall data with the same special code. With FSpecialCode "shop1", a
// folder holding the data of "shop2" is refused.
bool TFormMain::IsRemovableInstallation(const QString& AFolder) const
{
    // Cleaned first so that a path such as /opt/x/../ is tested as /opt/.
    const QString folder = VMIncludePathDelimiter(QDir::cleanPath(AFolder));
    if (VMIsSpecialFolder(folder) || VMSameText(VMGetMountPoint(folder), folder)) return false;
    TVMIniFile data;
    if (!VMLoadUninstallData(folder + kUninstallData, &data)) return false;
    return data.ReadString(kInstallerSection, u"SpecialCode"_s, QString()).trimmed() == FSpecialCode;
}

// Removes shortcuts, files, records and the registry key. With AUninstallMode true the running
// file sits in the folder and is left for deletion after exit, and the local data goes too; with
// false, used before a reinstall, the whole folder goes and the local data stays.
void TFormMain::RemoveInstallation(const QString& AFolder, bool AUninstallMode)
{
    const QString folder = VMIncludePathDelimiter(AFolder);
    const QString runningName =
        QFileInfo(FSetup.RunningFile.isEmpty() ? QFileInfo(u"/proc/self/exe"_s).canonicalFilePath() : FSetup.RunningFile)
            .fileName();
    const QString menu = MenuFolder();
    VMDeleteShortcut(folder + kMainProgram, menu);
    VMDeleteShortcut(folder + kUninstaller, menu);
    VMDeleteShortcut(folder + runningName, menu);
    if (QFileInfo(menu).isDir() && QDir(menu).isEmpty() && !VMIsSpecialFolder(menu)) QDir().rmdir(menu);
    if (!DesktopFolder().isEmpty()) VMDeleteShortcut(folder + kMainProgram, DesktopFolder());

    // Only a folder that holds this installation's uninstall data is emptied.
    const bool removable = IsRemovableInstallation(folder);
    // The answer is taken before the loop, which deletes the uninstall data it rests on, and is
    // used again at the end. A refusal keeps the folder's files, while the records and the
    // registry key below are still removed.
    if (!removable) {
        VMLogObject(this, u"RemoveInstallation refused:"_s + folder, TVMLogType::ltExclamation);
    } else {
        // Hidden catches dot files and System catches broken links, which would otherwise remain.
        // The list is complete before deletion starts, so its size is a steady total for the
        // progress bar.
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        int index = 0;
        for (const QFileInfo& entry : entries) {
            // Counted before the skip, so the position stays right when the running file is passed
            // over: the third of four entries is still 3 of 4.
            ++index;
            if (entry.fileName() == runningName && AUninstallMode) continue;
            // A link to a folder is removed as a link; recursing into it would delete the files it
            // points to.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.absoluteFilePath()).removeRecursively();
            else
                QFile::remove(entry.absoluteFilePath());
            pbarTotalUninstall->SetPosition(VMPercent(index, entries.size()));
            VMProcessMessages();
        }
    }

    // From the inside out, so that each parent can be judged after its child is gone. With another
    // code's folder still present, the edition folder has a sub-folder and stays, and so do the
    // folders above it.
    QDir(commonEditionDir() + FSpecialCode).removeRecursively();
    deleteWhenNoSubfolder(commonEditionDir());
    deleteWhenNoSubfolder(commonProductDir());
    deleteWhenNoSubfolder(commonMakerDir());
    if (AUninstallMode) QDir(VMLocalEditionDir() + FSpecialCode).removeRecursively();
    deleteWhenNoSubfolder(VMLocalEditionDir());
    deleteWhenNoSubfolder(VMLocalProductDir());
    deleteWhenNoSubfolder(VMLocalMakerDir());
    TVMRegistry registry;
    registry.DeleteKey(FUninstallRegKey);

    if (!removable) return;
    // The uninstaller is still running here, so its file is handed over for deletion after exit.
    // Before a reinstall nothing runs from the folder, and it can go at once.
    if (AUninstallMode)
        VMDeleteAfterExit(folder + runningName, true);
    else
        QDir(folder).removeRecursively();
}
