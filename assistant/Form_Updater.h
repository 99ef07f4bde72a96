#pragma once
// The automatic-update window. The instance that the main program starts copies itself into
// the temporary folder and starts that copy; the copy asks the shop server which archives to
// fetch, downloads them (or lets the user pick them by hand), unpacks them and the archives
// inside them, replaces Goods and External when the update carries them, copies the rest over
// the program folder, refreshes the server-data file when the server asks, restarts the main
// program and leaves its work folder and its own file to the deferred deletion.
//
// Everything runs on the main thread; the progress handlers pump the events. Messages go
// through VMShowMessage and VMMessageBox; the file chooser, the start of programs and the end
// of the program are the hooks of QeBoot.h.

#include "VMForm.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;
class TKRProgressBar;
class TVMHTTP;
class TVMZip;

// True when the file starts with the zip local-header signature and its extension, after a
// volume extension of a dot and three digits, is ".zip" (without case).
bool VMIsZipFile(const QString& APath);
// True when the file exists, holds at least 6 bytes and starts with 50 4B 03 04.
bool VMGetArchiveType(const QString& APath);

class TFormUpdater : public TVMCustomForm
{
    Q_OBJECT
public:
    explicit TFormUpdater(QWidget* AOwner = nullptr);
    ~TFormUpdater() override;

    void Prepare(const QString& ARootDir, const QString& AServerURL, qint64 AReleaseBin, qint64 AReleaseGoods,
                 qint64 AReleaseExternal, bool ARun);
    void VMZipDecompressFile(TVMZip* ASender, double AProgress, const QString& AFileName, bool& ACancel);
    void btnStartClick();
    void btnCancelClick();
    void RunUpdate();

    // The program was told to end (after a message, a finished update or a cancel).
    bool Ended() const { return FEnded; }
    bool Running() const { return FRunning; }
    const QString& TempDir() const { return FTempDir; }
    const QString& DatFile() const { return FDatFile; }
    QPushButton* StartButton() const { return btnStart; }
    QPushButton* CancelButton() const { return btnCancel; }
    QCheckBox* ForceManualModeBox() const { return chkForceManualMode; }

private:
    void EndProgram();
    bool Download(const QStringList& AURLs, QStringList& AFiles);
    void WorkBegin(TVMHTTP* ASender, qint64 AWorkCountMax);
    void Work(TVMHTTP* ASender, qint64 AWorkCount);
    void WorkEnd(TVMHTTP* ASender);
    bool RefreshServerData();

    bool FCancel = false;
    bool FRunning = false;
    QString FServerURL;
    QString FRootDir;
    QString FTempRootDir;
    QString FTempDir;
    QString FDatFile;
    QString FIniFIle;
    qint64 FReleaseBin = 0;
    qint64 FReleaseGoods = 0;
    qint64 FReleaseExternal = 0;
    qint64 FWorkCountMax = 0;
    bool FForceManualMode = false;
    bool FEnded = false;

    QWidget* pnlInfo = nullptr;
    QWidget* pnlProgress = nullptr;
    QLabel* lblTotal = nullptr;
    TKRProgressBar* pbarTotal = nullptr;
    QLabel* lblStep = nullptr;
    TKRProgressBar* pbarStep = nullptr;
    QCheckBox* chkForceManualMode = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnCancel = nullptr;
};
