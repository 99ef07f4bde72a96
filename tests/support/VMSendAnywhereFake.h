#pragma once
// Test helper: a scripted Send Anywhere library. Each task made plays the script that was set
// when it was made on a thread of its own, calling the listener as the service library does:
// file lists, file progress, error and finish events, files written into the destination
// folder, and a pause until the task is cancelled. A cancelled task ends with the finish
// event of detail 2; a script that ends without a finish event leaves a task that simply
// stops running.

#include "VMSendAnywhere.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

struct TVMFakeSendAnywhereFile
{
    QString Name;
    QString FullPath;
    qint64 Size = 0;
    qint64 Sent = 0;
};

struct TVMFakeSendAnywhereStep
{
    enum class TKind { Event, FileList, Progress, WriteFile, WaitCancel };
    TKind Kind = TKind::Event;
    quint8 State = 0;   // Event
    quint8 Detail = 0;  // Event
    QList<TVMFakeSendAnywhereFile> Files;  // FileList; Progress uses the first
    QString RelativePath;                  // WriteFile, below the destination folder
    QByteArray Data;                       // WriteFile

    static TVMFakeSendAnywhereStep Event(quint8 AState, quint8 ADetail);
    static TVMFakeSendAnywhereStep FileList(const QList<TVMFakeSendAnywhereFile>& AFiles);
    static TVMFakeSendAnywhereStep Progress(const TVMFakeSendAnywhereFile& AFile);
    static TVMFakeSendAnywhereStep WriteFile(const QString& ARelativePath, const QByteArray& AData);
    static TVMFakeSendAnywhereStep WaitCancel();
};

class TVMSendAnywhereFake : public TvmSendAnywhereLibrary
{
public:
    TVMSendAnywhereFake();
    // Cancels and joins every task still playing.
    ~TVMSendAnywhereFake() override;

    // The script of the tasks made from now on.
    void SetScript(const QList<TVMFakeSendAnywhereStep>& AScript);
    // paprika_auth_create answers null.
    std::atomic<bool> AuthFails{false};
    // paprika_create_download raises Exception with this message (empty: it does not).
    void SetCreateDownloadError(const QString& AMessage);

    // What the client did.
    QByteArray ApiKey() const;
    QStringList DestDirs() const;  // of every download made, in order
    QStringList Keys() const;
    QStringList OptionValues() const;  // "<number>=<value>"
    int OpenAuths() const { return FOpenAuths.load(); }
    int OpenOptions() const { return FOpenOptions.load(); }
    int Cancels() const { return FCancels.load(); }
    // Waits until every task made has stopped running and has made its last listener call.
    bool WaitIdle(int AMs = 30000) const;

    void paprika_set_apikey(const QByteArray& AKey) override;
    void* paprika_auth_create() override;
    void paprika_auth_close(void* AAuth) override;
    void* paprika_option_create() override;
    void paprika_option_set_value(void* AOption, qint32 ANumber, const QString& AValue) override;
    void paprika_option_close(void* AOption) override;
    void* paprika_create_download(const QString& AKey, const QString& ADestDir) override;
    void paprika_set_auth(void* ATask, void* AAuth) override;
    void paprika_set_option(void* ATask, void* AOption) override;
    void paprika_set_listner(void* ATask, TvmPaprikaListener AListener, void* AUserData) override;
    void paprika_start(void* ATask) override;
    bool paprika_is_running(void* ATask) override;
    void paprika_cancel(void* ATask) override;

private:
    struct TTask;
    void Play(TTask* ATask);

    mutable QMutex FLock;
    QList<TVMFakeSendAnywhereStep> FScript;
    QString FCreateDownloadError;
    QByteArray FApiKey;
    QStringList FDestDirs;
    QStringList FKeys;
    QStringList FOptionValues;
    std::atomic<int> FOpenAuths{0};
    std::atomic<int> FOpenOptions{0};
    std::atomic<int> FCancels{0};
    int FAuthTag = 0;
    int FOptionTag = 0;
    std::vector<std::unique_ptr<TTask>> FTasks;
};
