#pragma once
// The installer and uninstaller wizard. Started as the installer file it installs the payload
// for the user (no administrator rights): default folder "<data home>/velto-mar/Ordavine/
// <code>/", "info.ini" under "<config home>/TOLVEN/velto-mar/Ordavine/<code>/", menu entries in
// "<data home>/applications/TOLVEN/", a desktop entry, the uninstall key in the registry store.
// Started as "!uninstaller /uninstall" it removes the installation, the working data and
// itself (after its end).
//
// Messages go through VMShowMessage/VMMessageBox; the folder chooser, the running file, the
// arguments and the end of the program are hooks so that tests run it headless.

#include "VMForm.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class TKRProgressBar;
class TVMIniFile;
class TVMZip;

struct TInstallerSetup
{
    QString RunningFile;     // empty: /proc/self/exe
    QStringList Arguments;   // empty: the program's arguments
    // The folder picker: the chosen folder, "" when cancelled. Empty: a folder dialog.
    std::function<QString(QWidget* AOwner, const QString& AInitialDir)> ChooseFolder;
    std::function<void()> EndProgram;  // empty: the event loop ends (queued)
    QString LicenceText;     // empty: the licence of the build
};

class TFormMain : public TVMCustomForm
{
    Q_OBJECT
public:
    explicit TFormMain(const TInstallerSetup& ASetup = {}, QWidget* AOwner = nullptr);
    ~TFormMain() override;

    // Runs InitializeWizard.
    void BeforeApplicationRun();
    void InitializeWizard();
    void GoNext();
    void GoBack();
    void btnCancelClick();
    void btnOpenDirClick();
    void btnSetDefaultDirClick();
    void UpdateButtons();

    bool Ended() const { return FEnded; }
    QString CurrentPage() const;
    quint8 RunMode() const { return FRunMode; }
    const QString& DefaultDir() const { return FDefaultDir; }
    const QString& InstallDir() const { return FInstallDir; }
    void SetInstallDir(const QString& ADir);
    QCheckBox* AgreeBox() const { return chkAgree; }
    QCheckBox* DesktopBox() const { return chkCreateShortCutToDesktop; }
    QPushButton* BackButton() const { return btnBack; }
    QPushButton* NextButton() const { return btnNext; }
    QPushButton* CancelButton() const { return btnCancel; }

    // Folders of this installation (with trailing "/").
    QString InfoIniPath() const;
    QString MenuFolder() const;
    QString DesktopFolder() const;
    QString UninstallRegKey() const { return FUninstallRegKey; }

private:
    void EndProgram();
    void ShowPage(QWidget* APage);
    void UpdateSizes();
    void Install();
    void RemoveInstallation(const QString& AFolder, bool AUninstallMode);
    bool IsRemovableInstallation(const QString& AFolder) const;
    void ExtractProgress(TVMZip* ASender, double AProgress, const QString& AFileName, bool& ACancel);
    void MakeDesktopLink();

    TInstallerSetup FSetup;
    quint8 FRunMode = 0;
    QString FDefaultDir;
    QString FInstallDir;
    qint64 FInstallerSize = 0;
    QString FInstallerFile;
    qint64 FZipSize = 0;
    qint64 FExtractedSize = 0;
    qint64 FIniStreamSize = 0;
    qint64 FFreeSize = 0;
    QString FSpecialCode;
    QString FShortcutName;
    QString FShopName;
    bool FLabo = false;
    qint32 FIconNo = 0;
    std::unique_ptr<TVMIniFile> FInfoIni;
    std::unique_ptr<TVMIniFile> FInstallerInfoIni;
    QString FUninstallRegKey;
    QStringList FFixedDrives;
    qint32 FSelectFixedDrive = 0;
    bool FIsInstalled = false;
    QString FInstalledDir;
    bool FEnded = false;

    QStackedWidget* pcMain = nullptr;
    QWidget* tsStart = nullptr;
    QWidget* tsLicence = nullptr;
    QWidget* tsSelectDir = nullptr;
    QWidget* tsConfirm = nullptr;
    QWidget* tsInstall = nullptr;
    QWidget* tsFinished = nullptr;
    QWidget* tsStartUninstall = nullptr;
    QWidget* tsUninstall = nullptr;
    QWidget* tsFinishedUninstall = nullptr;
    QPlainTextEdit* memLicence = nullptr;
    QCheckBox* chkAgree = nullptr;
    QLineEdit* edtPath = nullptr;
    QLabel* lblFreeSize = nullptr;
    QLabel* lblDataSize = nullptr;
    QComboBox* cboDrive = nullptr;
    QLabel* lblInfo = nullptr;
    TKRProgressBar* pbarTotal = nullptr;
    QCheckBox* chkCreateShortCutToDesktop = nullptr;
    TKRProgressBar* pbarTotalUninstall = nullptr;
    QPushButton* btnBack = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnCancel = nullptr;
};
