/*
 * Runs the program's main window and owns the objects the kernel works with. The constructor fills
 * in the set-up and starts the kernel; the first show then queues a step that places the window
 * and starts the API, and the page is loaded once the socket reports that it has booted. Page
 * messages, restarts and the end travel as queued shouts, which RunAlone runs one after another on
 * the form. Finalize takes everything down in a fixed order, workers before the kernel and the
 * kernel before the objects it points to, and last starts a follow-up program if one was chosen.
 */
#include "Form_Main.h"

#include "QeAPI.h"
#include "QeBrowserHost.h"
#include "QeEditor.h"
#include "QeEditorView.h"
#include "QeEditorViewWidget.h"
#include "QecrEditor.h"
#include "QeClass.h"
#include "QeKernel.h"
#include "QeLocationPicker.h"
#include "QeMediaPlayer.h"
#include "QecrRecognize.h"
#include "QeseGetSettings.h"
#include "QeSpecialCode.h"
#include "QeWindowRules.h"
#include "QeseCancelCurrentProcesses.h"
#include "VERarDrive.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarSystem.h"
#include "QecrImage.h"
#include "VMBuildConstants.h"
#include "VMCatalog.h"
#include "VMConsoleIO.h"
#include "VMException.h"
#include "VMFileOperation.h"
#include "VMFiles.h"
#include "VMIniFile.h"
#include "VMLogger.h"
#include "VMMedia.h"
#include "VMNetLib.h"
#include "VMOneShotTimer.h"
#include "VMOpticalDriveLinux.h"
#include "VMProgressDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

// Appended directly to a folder path, which must therefore end in a delimiter.
const QString AssistName = u"OrdavineAssist"_s;
const QString MainProgramName = u"veltomar_Ordavine"_s;

// Picks the richest text an exception offers: the joined message list of EVMException, the single
// message of Exception, otherwise what() read as UTF-8.
QString ExceptionText(const std::exception& AError)
{
    if (const auto* own = dynamic_cast<const EVMException*>(&AError)) return own->AllMessages().join(u"\r\n"_s);
    if (const auto* base = dynamic_cast<const Exception*>(&AError)) return base->Message();
    return QString::fromUtf8(AError.what());
}

bool IsHttpURL(const QString& AURL)
{
    const QUrl url(AURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty();
}

}  // namespace

// Replaces each hook that was left empty by a default before any of them is called. CreateKernel
// has no default; InitializeKernel raises when it is missing.
TFormMain::TFormMain(TFormMainSetup ASetup) : TVMCustomForm(nullptr), FSetup(std::move(ASetup))
{
    setObjectName(u"FormMain"_s);
    if (FSetup.ProgramFolder.isEmpty()) FSetup.ProgramFolder = QCoreApplication::applicationDirPath();
    // The rest of the class builds paths by plain appending and needs this trailing delimiter.
    FSetup.ProgramFolder = VMIncludePathDelimiter(FSetup.ProgramFolder);
    if (FSetup.EditionFolder.isEmpty())
        FSetup.EditionFolder = VMCombinePath({VMGetLocalAppDataFolder(), u"TOLVEN"_s, u"velto-mar"_s, u"Ordavine"_s});
    if (!FSetup.IsProtectedFolder) FSetup.IsProtectedFolder = VMIsInSystemFolder;
    if (!FSetup.IsDebugMode) FSetup.IsDebugMode = VMIsDebugMode;
    if (!FSetup.StartProgram)
        FSetup.StartProgram = [](const QString& AProgram, const QStringList& AArguments) {
            return QProcess::startDetached(AProgram, AArguments);
        };
    FCEFSettings = QeCEFSettingsFor(FSetup.ProgramFolder);
    if (!FSetup.RuntimeAvailable) {
        const QString subprocess = FSetup.ProgramFolder + QString::fromLatin1(QeCEFSubprocessName);
        const TqeCEFSettings settings = FCEFSettings;
        // Captures copies, so the check does not depend on the form's members.
        FSetup.RuntimeAvailable = [settings, subprocess] { return QeBrowserRuntimeAvailable(settings, subprocess); };
    }
    setMinimumSize(1024, 768);
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x39, 0x39, 0x39));
    setPalette(dark);
    // Start-up runs as a step of its own: shouts that are delivered meanwhile are held until it
    // has finished, so none meets a half-built kernel.
    RunAlone([this] { Initialize(); });
}

TFormMain::~TFormMain()
{
    try {
        Finalize();
    } catch (const std::exception& e) {
        // An exception must not leave a destructor, as that would end the process at once.
        VMLogObject(this, ExceptionText(e), TVMLogType::ltExclamation);
    }
}

void TFormMain::EndApplication()
{
    // The quit is queued because this can run from the constructor, before the event loop exists.
    // A direct quit would have no effect then, while the queued one is handled as soon as the loop
    // runs.
    FEnded = true;
    if (FSetup.Quit) FSetup.Quit();
    else QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// Builds the browser and then the kernel. Wherever this gives up, it either ends the application
// itself or leaves FInitialized false for DoFirstShow to act on, unless the failure comes from the
// kernel's last steps.
void TFormMain::Initialize()
{
    FInitialized = FCanClose = FClosing = false;
    FFirstStart = true;
    // Remembered for ShowSettingWindow, which makes it the follow-up program.
    FStarterExe = FSetup.ProgramFolder + u"veltomar_KioskStarter"_s;
    FExecuteWhenFinalize.clear();
    FExecuteOptionWhenFinalize.clear();

    // The browser and its vmthumb handler; without the runtime the program cannot run.
    if (!FSetup.RuntimeAvailable()) {
        VMMessageBox(u"add scheme error"_s, this, MB_OK);
        EndApplication();
        return;
    }
    FBrowser = new TqeBrowserHost(FCEFSettings, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FBrowser);
    // Asks for the kernel on each request, because the browser exists before the kernel is created
    // and may outlast it. Without a kernel the provider has no answer.
    FBrowser->Scheme().SetResourceProvider([this](const QUrl& AURL) -> std::optional<TqeResourceAnswer> {
        if (!FCore) return std::nullopt;
        return QeAPIOf(FCore.get()).OnLoadResource(AURL);
    });
    // The folders are worked out at each call, so items imported later are covered without
    // registering them. Before the kernel exists only the program folder is allowed.
    FBrowser->Scheme().SetAllowedRoots([this] {
        QStringList roots{FSetup.ProgramFolder};
        if (FCore && !FCore->OperationRoot().isEmpty()) roots << FCore->OperationRoot();
        if (!FCore) return roots;
        // The folders the imported items come from and were copied to.
        if (TVMCatalog* catalog = FCore->Catalog())
            for (TcaItem* item : catalog->Items().Snapshot())
                for (const QString& file : {item->FilePath(), item->CopyPath()})
                    if (!file.isEmpty()) roots << QFileInfo(file).absolutePath();
        if (FSetup.ImportedItemFolders) roots << FSetup.ImportedItemFolders(FCore.get());
        return roots;
    });
    connect(FBrowser, &TqeBrowserHost::Talk, this, &TFormMain::PostUIMessage);

    FProductName = u"Ordavine"_s;
    const QString title = u"velto-mar "_s + FProductName;
    QGuiApplication::setApplicationDisplayName(title);
    setWindowTitle(title);
    VMSetProcessMessagesCount(30);
    SetAutoSaveState(true);
    // PlaceWindow loads the saved state itself, once the kernel has supplied the path of the state
    // file.
    SetAutoLoadState(false);

    // From a protected folder the program does not run in place. It copies itself to the edition's
    // folder, and the assist program started at the end of Finalize is told to launch the copy.
    if (FSetup.IsProtectedFolder(FSetup.ProgramFolder)) {
        QString copied;
        bool ok = false;
        try {
            ok = CopyToSafeDirectory(copied);
        } catch (const std::exception& e) {
            VMLogObject(this, ExceptionText(e), TVMLogType::ltExclamation);
            EndApplication();
            return;
        }
        if (ok) {
            FExecuteWhenFinalize = copied + AssistName;
            // The process number lets the assist program wait for this process before it starts
            // the copy.
            FExecuteOptionWhenFinalize =
                LaunchAsNormalUserArguments(copied + MainProgramName, QCoreApplication::applicationPid());
        } else {
            VMMessageBox(u"保護されたフォルダにインストールされています。\r\n再インストールしてください。"_s, this, MB_OK);
        }
        // Both outcomes end here: the kernel is not created in a protected folder.
        EndApplication();
        return;
    }

    try {
        InitializeKernel();
    } catch (const std::exception& e) {
        // What the application's exception handling does with an escaped exception.
        VMLogObject(this, ExceptionText(e), TVMLogType::ltExclamation);
    }
}

// The order matters: helper objects first, then the kernel that receives pointers to them, then
// the API callbacks, and only then the environment and data steps that may use all of these.
void TFormMain::InitializeKernel()
{
    ShowProgressDialog(new TPFormStandard(nullptr, this, TVMFormPosition::poOwnerFormCenter),
                       FProductName + u"を起動しています"_s, QString(), u"起動中..."_s, 0, 0, this, false,
                       TVMFormPosition::poOwnerFormCenter);
    EnableProgressDialogCancel(false);
    // Closes the dialog on each way out, including exceptions and the early return for the
    // updater.
    struct TCloseDialog
    {
        ~TCloseDialog() { CloseProgressDialog(); }
    } closeDialog;

    FConsoleIO = std::make_unique<TVMConsoleIO>();
    FMedia = std::make_unique<TVMMedia>();
    FMedia->ConsoleIO = FConsoleIO.get();
    FMedia->JpegFakeEncryptKey = QString::fromLatin1(VMBuild::ProgramKey);
    FCatalog = std::make_unique<TVMCatalog>();
    // A plain pointer: FMedia has to outlive the catalog, and Finalize releases them in that
    // order.
    FCatalog->Media = FMedia.get();
    FCatalog->ThumbnailThreadLoopMode = TcaThumbnailThreadLoopMode::lmodeEver;
    FCatalog->ThumbnailWidth = 640;
    FCatalog->ThumbnailHeight = 640;
    FFileOp = std::make_unique<TVMFileOperation>();

    if (!FSetup.CreateKernel) throw EVMException(u"カーネルがありません"_s, u"TFormMain.Initialize"_s);
    FCore = FSetup.CreateKernel();
    // Not each kernel need have an image layer; one without it simply gets no media object.
    if (auto* image = dynamic_cast<TqecrImage*>(FCore.get())) image->SetMedia(FMedia.get());
    // A kernel made with a catalog of its own keeps it.
    if (!FCore->Catalog()) FCore->SetCatalog(FCatalog.get());
    if (!FMediaPlayer) FMediaPlayer = std::make_unique<TqeMediaPlayer>();
    FCore->SetWindowsMediaPlayer(FMediaPlayer.get());
    // Optical drives are supplied only when the kernel has a recognition layer and brought no
    // drives of its own.
    if (auto* recognize = dynamic_cast<TqecrRecognize*>(FCore.get()); recognize && !recognize->Fox()) {
        if (!FOpticalDrives) FOpticalDrives = std::make_unique<TVMOpticalDrivesLinux>();
        FOpticalDrives->GetDevices();
        recognize->SetFox(FOpticalDrives.get());
    }
    FCore->SetApplicationRoot(FSetup.ProgramFolder);
    // Raises when the special code cannot be read, which stops the start before the environment is
    // touched.
    FCore->SetOperationRoot(VMCombinePath({FSetup.EditionFolder, QEGetSpecialCode()}));

    TqeAPI& api = QeAPIOf(FCore.get());
    api.SetFileOp(FFileOp.get());
    // These callbacks capture the form. The kernel is released in Finalize while the form still
    // exists.
    api.SetOnRequestRestart([this](TqeAPI*, bool ATakeOver) { OnRequestRestart(ATakeOver); });
    api.SetOnRequestTerminate([this](TqeAPI*) { OnRequestTerminate(); });
    api.SetOnRequestSetting([this](TqeAPI*) { ShowSettingWindow(); });
    api.SetOnRequestRecognizeLocation([this](TqeAPI* ASender, std::unique_ptr<TqeRecognizeLocation>& ALocation) {
        OnRequestRecognizeLocation(ASender, ALocation);
    });
    api.Socket()->SetOnBooted([this](TqeSocket*) { OnBooted(); });
    api.Socket()->SetOnTalkToJS([this](const QString& AJson) {
        // The browser is dropped at the first close, while the kernel may still be talking; the
        // messages are then discarded.
        if (FBrowser) FBrowser->RunTalkToJS(AJson);
    });

    // The editor's control lies over the browser, hidden until the page opens the editor.
    if (TqecrEditor* editor = QeEditorCore(FCore.get())) {
        FEditorView = new TqeEditorViewWidget(editor->View(), this);
        FResizeEnd = new QTimer(this);
        FResizeEnd->setSingleShot(true);
        // Looks the editor up again when the timer fires instead of keeping the pointer from
        // start-up.
        connect(FResizeEnd, &QTimer::timeout, this, [this] {
            if (TqecrEditor* core = QeEditorCore(FCore.get())) core->Editor()->OnWindowResizeEvent(TqeWindowResizeEvent::wreEndResize);
        });
    }

    // Dirs and Files are read from here on, after this step.
    FCore->InitializeEnvironment();
    // The catalog deletes temporary trees only below the program's temporary folder.
    FCatalog->ProgramTempRoot = FCore->Dirs().SysTemp;
    // An update takes precedence over the normal start: the updater becomes the follow-up program,
    // and FInitialized stays false.
    if (FCore->RequestBootUpdater()) {
        FExecuteWhenFinalize = FCore->Files().Updater;
        FExecuteOptionWhenFinalize = FSetup.UpdaterArguments ? FSetup.UpdaterArguments(FCore.get()) : QStringList();
        EndApplication();
        return;
    }
    FCore->InitializeMustClass();
    SetStateIniPath(FCore->Files().IniState);
    FPrintScreenLocked = false;
    // Set before the next step, so a failure in that step is logged by the caller but does not
    // make DoFirstShow end the program.
    FInitialized = true;
    FCore->Initialize(false);
    LockPrintScreen(FPrintScreenLocked);
    // The environment report waits behind the first page.
    FSystemInfoPending = bool(FSetup.SaveSystemInfo);
}

void TFormMain::SaveSystemInfoOnce()
{
    if (!FSystemInfoPending || !FCore) return;
    // Cleared before the call, so a report that fails is logged once and not tried again with each
    // page message.
    FSystemInfoPending = false;
    try {
        FSetup.SaveSystemInfo(FCore.get(), FCore->Files().Environment);
    } catch (const std::exception& e) {
        VMLogObject(this, ExceptionText(e), TVMLogType::ltExclamation);
    }
}

// Gives the name of the folder below the edition folder that holds the working data. Debug mode
// returns a fixed name without reading anything; otherwise a missing loader, a failed load or an
// invalid code raises.
QString TFormMain::QEGetSpecialCode()
{
    if (FSetup.IsDebugMode()) return u"debug"_s;
    const QString section = u"QEGetSpecialCode"_s;
    TVMIniFile ini;
    const QString path = FSetup.ProgramFolder + u"!uninstall.dat"_s;
    bool loaded = false;
    try {
        loaded = FSetup.LoadUninstallData && FSetup.LoadUninstallData(path, ini);
    } catch (...) {
        loaded = false;
    }
    if (!loaded) throw EVMException(u"オルダヴィン情報が破損しています。"_s, section);
    const QString code = ini.ReadString(u":Installer"_s, u"SpecialCode"_s, QString()).trimmed();
    // The code names a folder: one that could leave the edition's folder is not a code.
    if (!QEIsValidSpecialCode(code)) throw EVMException(u"オルダヴィンコードが取得できませんでした。"_s, section);
    return code;
}

// Copies the program below the edition folder, keeping the subfolders. The marker file is written
// last, so an interrupted copy is taken up again on the next start, and the date check then passes
// over files that are already current.
bool TFormMain::CopyToSafeDirectory(QString& ACopiedDir)
{
    ACopiedDir = VMCombinePath({FSetup.EditionFolder, QEGetSpecialCode()});
    const QString marker = ACopiedDir + u"_swapped"_s;
    // The marker means that an earlier run finished the copy; nothing is compared any more.
    if (QFileInfo::exists(marker)) return true;

    ShowProgressDialog(new TPFormStandard(nullptr, this, TVMFormPosition::poOwnerFormCenter),
                       FProductName + u"の準備をしています..."_s, QString(), u"処理中..."_s, 0, 0, this, false,
                       TVMFormPosition::poOwnerFormCenter);
    EnableProgressDialogCancel(false);
    struct TCloseDialog
    {
        ~TCloseDialog() { CloseProgressDialog(); }
    } closeDialog;

    TVMFiles files;
    VMSearchFiles(FSetup.ProgramFolder, files, QStringList{u"_Updater"_s}, true);
    // Ten files give the range 0 to 9, matching the index used as the position below.
    SetProgressDialogRange(0, int(files.size()) - 1);
    const QDir root(FSetup.ProgramFolder);
    for (int i = 0; i < int(files.size()); ++i) {
        const QString source = files[i].Path;
        // The path relative to the program folder is kept: "bin/a.dat" there becomes "bin/a.dat"
        // below the copy.
        const QString target = ACopiedDir + root.relativeFilePath(source);
        const QFileInfo from(source), to(target);
        if (!to.exists() || from.lastModified() > to.lastModified()) {
            QDir().mkpath(to.absolutePath());
            if (!VMCopyFile(source, target, true, true, false))
                throw EVMException(FProductName + u"の準備に失敗しました:コピー処理 -> "_s + target,
                                   u"TFormMain.CopyToSafeDirectory(ACopiedDir: String): Boolean"_s);
        }
        SetProgressDialogPosition(i);
    }
    // If the marker cannot be created the result is false, and the caller shows the reinstall
    // message although the files were copied.
    return VMCreatePreallocatedFile(marker, 0);
}

QStringList TFormMain::LaunchAsNormalUserArguments(const QString& AExe, qint64 AProcessID)
{
    return {u"/function:launchasnormaluser"_s, u"/exe:"_s + AExe, u"/waitprocess:"_s + QString::number(AProcessID)};
}

QStringList TFormMain::UpdateArguments(const QString& ARootDir, const QString& AServerURL, qint64 AReleaseBin,
                                       qint64 AReleaseGoods, qint64 AReleaseExternal)
{
    // A refused address gives an empty argument list after logging it, not an exception.
    if (!IsHttpURL(AServerURL)) {
        VMLog(u"TFormMain.UpdateArguments"_s, u"サーバーURLが不正です:"_s + AServerURL, TVMLogType::ltExclamation);
        return {};
    }
    return {u"/function:update"_s,
            u"/rootdir:"_s + VMIncludePathDelimiter(ARootDir),
            u"/serverurl:"_s + AServerURL,
            u"/releasebin:"_s + QString::number(AReleaseBin),
            u"/releasegoods:"_s + QString::number(AReleaseGoods),
            u"/releaseexternal:"_s + QString::number(AReleaseExternal)};
}

// --- First show, placement, transport boot ----------------------------------------------

void TFormMain::DoFirstShow()
{
    TVMCustomForm::DoFirstShow();
    // This is where a start that failed with only a log entry ends the program.
    if (!FInitialized) EndApplication();
}

void TFormMain::DoAfterShow()
{
    TVMCustomForm::DoAfterShow();
    // Queued rather than run directly, so the show itself is complete before the kernel and API
    // start.
    if (FInitialized && IsFirstShow() && FCore) PostShout(this, VCID_FIRST_SHOW, 0, TmfPostShoutType::pstWinMessage);
}

// Uses the saved state when its file exists. Otherwise the window is centred and maximised.
void TFormMain::PlaceWindow()
{
    if (QFileInfo::exists(StateIniPath())) {
        LoadStateIni(true);
    } else {
        QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1600, 900);
        const QSize size = VMFitSize(QSize(1600, 900), area.size());
        // Sets the normal geometry before maximising, so that restoring the window returns to it.
        // A 1600 by 900 window in a 1920 by 1040 area gets the offsets 160 and 70.
        setGeometry(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                    size.width(), size.height());
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    update();
}

// The page is loaded only now, when the socket it will talk to is up.
void TFormMain::OnBooted()
{
    FURL = QUrl::fromLocalFile(FCore->Dirs().UI + u"index.html"_s).toString();
    CreateBrowser();
}

void TFormMain::CreateBrowser()
{
    if (!FBrowser) return;
    QString root = FURL;
    // sizeof counts the closing zero byte too, so 11 - 1 = 10 characters go, leaving the folder
    // with its final slash.
    if (root.endsWith(u"index.html"_s)) root.chop(int(sizeof("index.html") - 1));
    // Set before loading, so the socket knows the root when the page starts.
    if (FCore) QeAPIOf(FCore.get()).Socket()->SetURLRoot(root);
    FBrowser->Load(QUrl(FURL));
    if (FSetup.IsDebugMode()) {
        // Development mode: the developer tools in a window of their own, at the client origin.
        auto* tools = new QWebEngineView(this);
        tools->setWindowFlag(Qt::Window);
        tools->setGeometry(QRect(mapToGlobal(QPoint(0, 0)), QSize(800, 600)));
        FBrowser->Page()->setDevToolsPage(tools->page());
        tools->show();
    }
}

// --- Shouts ------------------------------------------------------------------------------

void TFormMain::PostUIMessage(const QString& AJson)
{
    TVMProperties bag;
    bag.SetString(u"json"_s, AJson);
    // Every UI message is queued, also while an earlier one is pending.
    SetDoNotShoutTheSameVoice(false);
    // The JSON travels in the property bag under the key RunShout reads back.
    PostShoutEx(this, VCID_UI_MESSAGE, &bag, TmfPostShoutType::pstWinMessage);
    SetDoNotShoutTheSameVoice(true);
}

void TFormMain::HandleUIMessage(const QString& AJson)
{
    if (!FCore) return;
    try {
        QeAPIOf(FCore.get()).Socket()->OnServerMessage(AJson);
    } catch (const std::exception& e) {
        VMLog(u"VCID_UI_MESSAGE"_s, ExceptionText(e), TVMLogType::ltExclamation);
    }
    // Reached after a failed message too; the first message from the page is the sign that it is
    // up.
    SaveSystemInfoOnce();
}

// Keeps steps from nesting. A step that pumps the event loop can have another shout delivered in
// its middle; that one is stored for RunAlone to run later.
void TFormMain::DoShout(TmfShoutInfo* AInfo)
{
    TVMCustomForm::DoShout(AInfo);
    if (FRunningShout) {
        THeldShout held{AInfo->VoiceID(), std::make_unique<TVMProperties>()};
        // The properties are copied, because the held shout runs after this call has returned its
        // AInfo.
        held.Properties->Assign(AInfo->Properties());
        FHeldShouts.push_back(std::move(held));
        // Reported as a success at once; how the held shout really ends is not passed back.
        AInfo->SetSuccess(true);
        return;
    }
    RunAlone([this, AInfo] {
        bool success = false;
        RunShout(AInfo->VoiceID(), AInfo->Properties(), success);
        AInfo->SetSuccess(success);
    });
}

// Runs one step and then the shouts held meanwhile, oldest first. An exception from the step waits
// until the queue is empty and is then passed on; those from held shouts stay here, so one failure
// does not lose the shouts behind it.
void TFormMain::RunAlone(const std::function<void()>& AStep)
{
    std::exception_ptr error;
    FRunningShout = true;
    try {
        AStep();
    } catch (...) {
        error = std::current_exception();
    }
    // The flag stays set while draining, so new arrivals join the end: if B and C come during A,
    // and D during B, they run as A, B, C, D.
    while (!FHeldShouts.empty()) {
        THeldShout held = std::move(FHeldShouts.front());
        FHeldShouts.pop_front();
        try {
            bool success = false;
            RunShout(held.VoiceID, *held.Properties, success);
        } catch (const std::exception& e) {
            VMLogObject(this, ExceptionText(e), TVMLogType::ltExclamation);
        } catch (...) {
        }
    }
    FRunningShout = false;
    if (error) std::rethrow_exception(error);
}

void TFormMain::RunShout(qint32 AVoiceID, TVMProperties& AProperties, bool& ASuccess)
{
    switch (AVoiceID) {
    case VCID_FIRST_SHOW:
        // At the first start InitializeKernel has already initialised the kernel, so only the
        // window is placed. Any later first-show shout initialises it again.
        if (FFirstStart) PlaceWindow();
        else FCore->Initialize(false);
        QeAPIOf(FCore.get()).Initialize();
        QeAPIOf(FCore.get()).Start();
        show();
        FFirstStart = false;
        ASuccess = true;
        break;
    case VCID_RESTART:
        FCore->LoadSetting();
        // The key must be the one OnRequestRestart writes; without it the catalog is not taken
        // over.
        FCore->Initialize(AProperties.GetBoolean(u"TakeOverTheFiles"_s, false));
        QeAPIOf(FCore.get()).Initialize();
        QeAPIOf(FCore.get()).Start();
        ASuccess = true;
        break;
    case VCID_TERMINATE:
        // Leaves ASuccess false, as do the cases below.
        EndApplication();
        break;
    case VCID_SETTING:
        ShowSettingWindow();
        break;
    case VCID_UI_MESSAGE:
        HandleUIMessage(AProperties.GetString(u"json"_s));
        break;
    default:
        break;
    }
}

// Only queues the restart. The request handler that triggers it can thus finish and answer before
// the kernel is initialised anew.
void TFormMain::OnRequestRestart(bool ATakeOver)
{
    TVMProperties bag;
    bag.SetBoolean(u"TakeOverTheFiles"_s, ATakeOver);
    PostShoutEx(this, VCID_RESTART, &bag, TmfPostShoutType::pstWinMessage);
}

void TFormMain::OnRequestTerminate()
{
    PostShout(this, VCID_TERMINATE, 0, TmfPostShoutType::pstWinMessage);
}

void TFormMain::OnRequestRecognizeLocation(TqeAPI* ASender, std::unique_ptr<TqeRecognizeLocation>& ALocation)
{
    // The key buttons ask the order server once, with the short connect time-out of the settings.
    QeRequestLocationByPicker(FCore.get(), this, ASender, ALocation,
                              [] { return VMTIsServerConnectable(0, QeSettingsProbeConnectTimeoutMs()); });
}

// Opens no window itself: it makes the starter the follow-up program and ends this one.
void TFormMain::ShowSettingWindow()
{
    FExecuteWhenFinalize = FStarterExe;
    FExecuteOptionWhenFinalize.clear();
    // The form may be gone when the timer fires; the guarded pointer is then null and nothing is
    // posted.
    QPointer<TFormMain> self(this);
    StartOneShotTimer(
        [self] {
            if (self) self->PostShout(self.data(), VCID_TERMINATE, 0, TmfPostShoutType::pstWinMessage);
        },
        100);
}

// --- Window -----------------------------------------------------------------------------

void TFormMain::changeEvent(QEvent* AEvent)
{
    TVMCustomForm::changeEvent(AEvent);
}

// Closing takes more than one pass. The first hides the window, drops the browser and queues
// another close; a later pass is accepted once the kernel agrees and the socket is no longer
// active.
void TFormMain::closeEvent(QCloseEvent* AEvent)
{
    if (!FCore) {
        AEvent->accept();
        return;
    }
    if (FCore->CloseQuery() && FCanClose && !QeAPIOf(FCore.get()).Socket()->Active()) {
        AEvent->accept();
        // The main window's close ends the program. Hidden by the first close query, the
        // window no longer counts as the application's last window closing.
        EndApplication();
        return;
    }
    AEvent->ignore();
    // The teardown below runs once; later refused closes stop here.
    if (FClosing) return;
    FClosing = true;
    hide();
    // The browser closes first; then the window may.
    if (FBrowser) {
        FBrowser->hide();
        // Deletion waits for the event loop, so the host can still be a child of the form when
        // Finalize looks for unanswered requests.
        FBrowser->deleteLater();
        FBrowser = nullptr;
    }
    FCanClose = true;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// Turns a stream of resize events into one begin, a resizing call per event and one end. Three
// quick events give begin, three times resizing, and the end when the timer runs out.
void TFormMain::resizeEvent(QResizeEvent* AEvent)
{
    TVMCustomForm::resizeEvent(AEvent);
    TqecrEditor* core = QeEditorCore(FCore.get());
    if (!core || !FResizeEnd) return;
    TqeEditor& editor = *core->Editor();
    // An idle timer means that no resize is under way, so this event opens a new one.
    if (!FResizeEnd->isActive()) editor.OnWindowResizeEvent(TqeWindowResizeEvent::wreBeginResize);
    editor.OnWindowResizeEvent(TqeWindowResizeEvent::wreResizing);
    // Restarting pushes the end back with each event; a negative delay counts as 0.
    FResizeEnd->start(std::max(0, FSetup.ResizeEndDelay));
}

// --- End ---------------------------------------------------------------------------------

void TFormMain::Finalize()
{
    if (FFinalized) return;
    // Set first, so a second call does nothing even if this one fails part way.
    FFinalized = true;
    VMLogObject(this, u"TFormMain.Finalize:UnlockPrintScreen"_s, TVMLogType::ltExclamation);
    UnlockPrintScreen(FPrintScreenLocked);
    if (FCore) {
        VMLogObject(this, u"TFormMain.Finalize:FCore.Pigeon.Status\t:= sKill"_s, TVMLogType::ltExclamation);
        if (TqePigeon* pigeon = FCore->Pigeon()) {
            // Tells the worker threads to stop and waits for them, so none of them still uses the
            // kernel when it is released.
            pigeon->SetStatus(TqePigeonStatus::sKill);
            pigeon->WaitComplete();
        }
        // A cancel still waiting answers now, while the API lives.
        WaitForCancelers();
        // Last chance for the environment report when no page message ever came; it needs the
        // kernel.
        SaveSystemInfoOnce();
    }
    if (TqecrEditor* editor = QeEditorCore(FCore.get())) editor->Editor()->FreeDelayLoaders();
    // Keeps a pending resize end from firing during the teardown.
    if (FResizeEnd) FResizeEnd->stop();
    if (FEditorView) {
        // Detached now because the view it shows belongs to the kernel, while the widget itself is
        // deleted later.
        FEditorView->Detach();
        FEditorView->deleteLater();
        FEditorView = nullptr;
    }
    VMLogObject(this, u"TFormMain.Finalize:Core Free"_s, TVMLogType::ltExclamation);
    // Pictures still being made for the browser use the kernel, also for a browser closed
    // but not yet deleted; a request after this finds no kernel.
    for (TqeBrowserHost* browser : findChildren<TqeBrowserHost*>()) browser->Scheme().WaitForAnswers();
    // Goes before the player, drives, catalog and media object, to which it was given plain
    // pointers.
    FCore.reset();
    FMediaPlayer.reset();
    FOpticalDrives.reset();
    if (FCatalog) {
        // The copy thread works on the catalog's items and has to stop before they are cleared.
        FCatalog->StopCopyThread();
        FCatalog->Clear();
    }
    FCatalog.reset();
    FMedia.reset();
    FConsoleIO.reset();
    FFileOp.reset();
    // Done last, when the kernel and its files are released, so the updater, starter or assist
    // program does not meet them in use. A failed start is only logged.
    if (!FExecuteWhenFinalize.isEmpty()) {
        VMLogMessage(u"ExecuteWhenFinalize(Exists:%1):%2"_s.arg(
                         QFileInfo::exists(FExecuteWhenFinalize) ? u"TRUE"_s : u"FALSE"_s, FExecuteWhenFinalize),
                     TVMLogType::ltExclamation);
        VMLogMessage(u"FExecuteOptionWhenFinalize:"_s + FExecuteOptionWhenFinalize.join(u' '),
                     TVMLogType::ltExclamation);
        if (!FSetup.StartProgram(FExecuteWhenFinalize, FExecuteOptionWhenFinalize))
            VMLogMessage(u"VMShellExec Failed:"_s + FExecuteWhenFinalize, TVMLogType::ltExclamation);
    }
    VMLogObject(this, u"TFormMain.Finalize:Complete"_s, TVMLogType::ltExclamation);
}
