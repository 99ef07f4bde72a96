#pragma once
// The Ordavine edition of the kernel: the per-user working folders, the customer's data and
// proxy in Setting.ini, the order server's address from the enciphered ordavine.dat, the
// connection test, the first signal with the installed release numbers (following the
// server's redirections), the update hand-over request, and the station settings loaded
// from the server.
//
// Start-up (main thread): set ApplicationRoot and OperationRoot, then InitializeEnvironment;
// when RequestBootUpdater() is then true hand over to the assistant and end, else
// InitializeMustClass and Initialize(false). Every failure of the server steps is shown
// through the message function and start-up goes on without the server.

#include "QecrEditor.h"

#include <QString>
#include <QStringList>

#include <functional>

class TqeOrdavine : public TqecrEditor
{
public:
    using TqeTextEvent = std::function<void(const QString& AText)>;
    using TqePathTest = std::function<bool(const QString& APath)>;

    explicit TqeOrdavine(TqeServiceFactory AServices = {}, TqeTimerFactory ATimers = {});
    // Saves the settings, then frees the layers below; the log file goes back to the
    // path it had before InitializeEnvironment.
    ~TqeOrdavine() override;

    void InitializeEnvironment() override;
    void InitializeMustClass() override;
    void Initialize(bool ACatalogTakeOver) override;
    void SaveSetting() override;
    void LoadSetting() override;
    bool LoadProfile() override;
    void StartOperation(bool ACatalogTakeOver) override;
    bool CloseQuery() override;

    // The HTTP layer's connection test of its server address, without retry.
    bool IsAllowNetConnection();
    // True when the program may run with the server; sets RequestBootUpdater when the server
    // lists updates and the assistant is present.
    bool FirstSignal();
    // Reads ordavine.dat: ServerURL and ReleaseBin; true when both are usable.
    bool LoadOrdavineInfo();
    // Writes ServerURL back into ordavine.dat; false leaves the file as it was.
    bool SaveOrdavineInfo();

    const QString& ServerURL() const { return FServerURL; }
    QString ServerURLRoot() const override { return FServerURLRoot; }
    qint64 ReleaseBin() const { return FReleaseBin; }
    qint64 ReleaseGoods() const { return FReleaseGoods; }
    qint64 ReleaseExternal() const { return FReleaseExternal; }
    qint64 MaxUploadSize() const override { return FMaxUploadSize; }
    void ClearUploadLosts() override { FUploadLosts.clear(); }
    QStringList UploadLosts() const override { return FUploadLosts; }
    void SetUploadLosts(const QStringList& AValue) override { FUploadLosts = AValue; }

    // How messages are shown (OK button); empty: the foundation's message box.
    void SetOnShowMessage(TqeTextEvent AValue) { FOnShowMessage = std::move(AValue); }
    // The information line of the start-up progress dialog; empty: nothing is shown.
    void SetOnProgressInfo(TqeTextEvent AValue) { FOnProgressInfo = std::move(AValue); }
    // Whether a path lies on a removable drive; empty: VMIsRemovableDrive.
    void SetIsRemovableDrive(TqePathTest AValue) { FIsRemovableDrive = std::move(AValue); }

    // The largest number of redirections that one FirstSignal follows.
    static constexpr int MaxRedirects = 5;

private:
    void SetServerURL(const QString& AValue);
    void ShowMessage(const QString& AText) const;
    void ProgressInfo(const QString& AText) const;
    // INI of ordavine.dat deciphered into AIni; false when missing or not decipherable.
    bool ReadOrdavineDat(class TVMIniFile& AIni) const;

    QString FServerURL;
    QString FServerURLRoot;
    qint64 FReleaseBin = -1;
    qint64 FReleaseGoods = 0;
    qint64 FReleaseExternal = 0;
    qint64 FMaxUploadSize = 0;
    QStringList FUploadLosts;

    TqeTextEvent FOnShowMessage;
    TqeTextEvent FOnProgressInfo;
    TqePathTest FIsRemovableDrive;
};
