#pragma once
// The program's one main window: runs the start-up (protected-folder copy, special code,
// kernel, environment), hosts the browser that shows the web UI, carries UI messages to
// the channel and replies back, serialises its own work by shouts posted to itself, and
// ends with the final clean-up that may start the assistant or the starter program.

#include "QeCEFSettings.h"
#include "VMForm.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class QTimer;
class TVMIniFile;
class TqeAPI;
class TqeBrowserHost;
class TqeEditorViewWidget;
class TqeRecognizeLocation;
class TqecrKernel;
class TVMCatalog;
class TVMConsoleIO;
class TVMFileOperation;
class TVMMedia;
class TVMOpticalDrives;
class TWindowsMediaPlayer;

// Voices the main form posts to itself.
inline constexpr qint32 VCID_FIRST_SHOW = 1000;
inline constexpr qint32 VCID_RESTART = 1001;
inline constexpr qint32 VCID_TERMINATE = 1002;
inline constexpr qint32 VCID_SETTING = 1004;
inline constexpr qint32 VCID_UI_MESSAGE = 1100;

// What the start-up takes from outside; the program fills the defaults, tests their fakes.
struct TFormMainSetup
{
    QString ProgramFolder;  // with its trailing "/"; empty: the executable's folder
    QString EditionFolder;  // empty: <local application data>/TOLVEN/velto-mar/Ordavine/
    // The edition's kernel; it must carry the UI API (TqeAPIHost).
    std::function<std::unique_ptr<TqecrKernel>()> CreateKernel;
    // Deciphers the installer data into the document; false when missing or broken.
    std::function<bool(const QString& APath, TVMIniFile& AIni)> LoadUninstallData;
    // The edition's update command line (empty: no updater run).
    std::function<QStringList(TqecrKernel* ACore)> UpdaterArguments;
    // Writes the environment report.
    std::function<void(TqecrKernel* ACore, const QString& APath)> SaveSystemInfo;
    // More folders that vmthumb may answer files from, beside the program folder, the
    // operation folder and the folders of the catalog's items.
    std::function<QStringList(TqecrKernel* ACore)> ImportedItemFolders;
    std::function<bool(const QString& APath)> IsProtectedFolder;  // empty: VMIsInSystemFolder
    std::function<bool()> IsDebugMode;                              // empty: VMIsDebugMode
    // Starts a program with an argument list, detached; empty: QProcess::startDetached.
    std::function<bool(const QString& AProgram, const QStringList& AArguments)> StartProgram;
    std::function<void()> Quit;                                     // empty: the application quits
    std::function<bool()> RuntimeAvailable;                         // empty: QeBrowserRuntimeAvailable
    // Milliseconds without a resize event after which a window resize counts as ended.
    int ResizeEndDelay = 300;
};

class TFormMain : public TVMCustomForm
{
    Q_OBJECT
public:
    explicit TFormMain(TFormMainSetup ASetup);
    ~TFormMain() override;

    // --- State, readable for the program and tests
    bool Initialized() const { return FInitialized; }
    bool FirstStart() const { return FFirstStart; }
    bool Ended() const { return FEnded; }
    const QString& ProductName() const { return FProductName; }
    const QString& StarterExe() const { return FStarterExe; }
    const QString& ExecuteWhenFinalize() const { return FExecuteWhenFinalize; }
    const QStringList& ExecuteOptionWhenFinalize() const { return FExecuteOptionWhenFinalize; }
    const QString& URL() const { return FURL; }
    TqecrKernel* Core() const { return FCore.get(); }
    TqeBrowserHost* Browser() const { return FBrowser; }
    // The photo editor's control over the browser (nil for a kernel without an editor).
    TqeEditorViewWidget* EditorView() const { return FEditorView; }
    const QString& ProgramFolder() const { return FSetup.ProgramFolder; }

    // The special code: "debug" in development mode, else [:Installer] SpecialCode of
    // "<program folder>!uninstall.dat"; raises EVMException when missing, empty or not a
    // folder name.
    QString QEGetSpecialCode();
    // Copies the installation (less "_Updater") to the operation folder once.
    bool CopyToSafeDirectory(QString& ACopiedDir);

    // UI API handlers.
    void OnRequestRestart(bool ATakeOver);
    void OnRequestTerminate();
    void ShowSettingWindow();
    // The folder picker of folder mode: fills ALocation from the customer's choice.
    void OnRequestRecognizeLocation(TqeAPI* ASender, std::unique_ptr<TqeRecognizeLocation>& ALocation);
    // The final clean-up; run by the destructor.
    void Finalize();

    // The launch-as-normal-user and update command lines; the server URL must be http(s).
    static QStringList LaunchAsNormalUserArguments(const QString& AExe, qint64 AProcessID);
    static QStringList UpdateArguments(const QString& ARootDir, const QString& AServerURL, qint64 AReleaseBin,
                                       qint64 AReleaseGoods, qint64 AReleaseExternal);

protected:
    void DoFirstShow() override;
    void DoAfterShow() override;
    void DoShout(TmfShoutInfo* AInfo) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    // X11 and Wayland report no begin or end of a window resize: the first resize event
    // begins one, ResizeEndDelay ms without another ends it.
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void Initialize();
    void InitializeKernel();
    void EndApplication();
    void PlaceWindow();
    void OnBooted();
    void CreateBrowser();
    void PostUIMessage(const QString& AJson);
    void HandleUIMessage(const QString& AJson);
    // Writes the environment report if it is still due.
    void SaveSystemInfoOnce();
    void RunShout(qint32 AVoiceID, TVMProperties& AProperties, bool& ASuccess);
    // Runs AStep, then the shouts held meanwhile; AStep's exception comes out afterwards.
    void RunAlone(const std::function<void()>& AStep);

    // The start-up and each shout run alone: a shout that arrives meanwhile (their steps
    // pump events: the server's retries, waits for threads) is held and run after them, in
    // arrival order.
    struct THeldShout
    {
        qint32 VoiceID;
        std::unique_ptr<TVMProperties> Properties;
    };
    bool FRunningShout = false;
    std::deque<THeldShout> FHeldShouts;

    TFormMainSetup FSetup;
    TqeCEFSettings FCEFSettings;
    bool FCanClose = false;
    bool FClosing = false;
    bool FPrintScreenLocked = false;
    QString FStarterExe;
    QString FExecuteWhenFinalize;
    QStringList FExecuteOptionWhenFinalize;
    QString FProductName;
    bool FInitialized = false;
    bool FFirstStart = true;
    bool FEnded = false;
    bool FFinalized = false;
    // The environment report is written after the page's first request, or at the end.
    bool FSystemInfoPending = false;
    QString FURL;
    QTimer* FTimer4Chromium = nullptr;  // child
    TqeBrowserHost* FBrowser = nullptr; // child widget
    TqeEditorViewWidget* FEditorView = nullptr;  // child widget over the browser
    QTimer* FResizeEnd = nullptr;                // child; runs while a resize lasts
    // The runner, the media object, the catalog and the file-operation queue, lent to the
    // kernel and its API; freed in Finalize after it: the catalog (copy thread stopped,
    // cleared), the media object, the runner, then the queue.
    std::unique_ptr<TVMFileOperation> FFileOp;
    std::unique_ptr<TVMConsoleIO> FConsoleIO;
    std::unique_ptr<TVMMedia> FMedia;
    std::unique_ptr<TVMCatalog> FCatalog;
    // The hidden music player and the optical drives, lent to the kernel; freed in Finalize
    // after it.
    std::unique_ptr<TWindowsMediaPlayer> FMediaPlayer;
    std::unique_ptr<TVMOpticalDrives> FOpticalDrives;
    // The kernel goes in Finalize, before the browser and the form.
    std::unique_ptr<TqecrKernel> FCore;
};
