#pragma once
// The Send Anywhere client: receives everything sent under a key into a folder, with per-file
// progress and cancel. The service library is reached through TvmSendAnywhereLibrary, one
// process-wide back end; without one a Receive fails.
//
// The library calls the listener on its own threads. Whatever the listener raises is caught
// there and kept (ListenerError) for the thread that waits on the client; nothing unwinds into
// the library. The handles and the file table are guarded by a lock that is never held while
// the library or the progress handler is called.

#include "VMException.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

// The library's record of one file: texts are the library's UTF-16 strings.
struct PaprikaTransferFileState
{
    const char16_t* name = nullptr;
    const char16_t* fullPath = nullptr;
    qint64 size = 0;  // bytes of the file
    qint64 sent = 0;  // bytes received so far
};

// Parameter of the file-list event: ACount records one after another.
struct PaprikaTransferFileList
{
    qint32 count = 0;
    const PaprikaTransferFileState* files = nullptr;
};

// Called by the library on its threads: state and detail bytes, the event's parameter (or
// null) and the user data given with the listener.
using TvmPaprikaListener = void (*)(quint8 AState, quint8 ADetail, const void* AParameter, void* AUserData);

// The service library's calls. Handles are opaque; a call may raise Exception.
class TvmSendAnywhereLibrary
{
public:
    virtual ~TvmSendAnywhereLibrary() = default;

    virtual void paprika_set_apikey(const QByteArray& AKey) = 0;
    virtual void* paprika_auth_create() = 0;
    virtual void paprika_auth_close(void* AAuth) = 0;
    virtual void* paprika_option_create() = 0;
    virtual void paprika_option_set_value(void* AOption, qint32 ANumber, const QString& AValue) = 0;
    virtual void paprika_option_close(void* AOption) = 0;
    virtual void* paprika_create_download(const QString& AKey, const QString& ADestDir) = 0;
    virtual void paprika_set_auth(void* ATask, void* AAuth) = 0;
    virtual void paprika_set_option(void* ATask, void* AOption) = 0;
    virtual void paprika_set_listner(void* ATask, TvmPaprikaListener AListener, void* AUserData) = 0;
    virtual void paprika_start(void* ATask) = 0;
    virtual bool paprika_is_running(void* ATask) = 0;
    // After it returns the listener is not called again for ATask, unless it was called from
    // inside the listener.
    virtual void paprika_cancel(void* ATask) = 0;
};

// The back end of the clients made from now on (null: none).
std::shared_ptr<TvmSendAnywhereLibrary> VMSendAnywhereLibrary();
void VMSetSendAnywhereLibrary(std::shared_ptr<TvmSendAnywhereLibrary> ALibrary);

using TvmFiles = QList<PaprikaTransferFileState>;

enum class TvmSendAnywhereState { stCancel, stSuccess, stNoDownloadPath, stNoDiskSpace, stWrongKey, stNetworkError };

class TvmSendAnywhere;
using TvmSendAnywhereProgressEvent = std::function<void(TvmSendAnywhere* ASender, qint64 ACurrent, qint64 AMax,
                                                        const QString& AFileName, bool& ACancel)>;

class TvmSendAnywhere
{
public:
    // Gives the build's API key to ALibrary (when there is one).
    explicit TvmSendAnywhere(std::shared_ptr<TvmSendAnywhereLibrary> ALibrary = VMSendAnywhereLibrary());
    // Closes the client.
    ~TvmSendAnywhere();
    TvmSendAnywhere(const TvmSendAnywhere&) = delete;
    TvmSendAnywhere& operator=(const TvmSendAnywhere&) = delete;

    // Starts receiving AKey into ADestDir. Raises Exception "running", "exists auth token" or
    // "exists option" while handles of an earlier Receive are held, and "TvmSendAnyWhere.Receive
    // failure -> <cause>" (client closed) when the task cannot be made, set up or started.
    void Receive(const QString& AKey, const QString& ADestDir, TvmSendAnywhereProgressEvent AOnProgress);
    // A task is held and the library reports it running.
    bool IsRunning() const;
    // Cancels a running task, releases the handles and drops the handler; waits for listener
    // calls of other threads to end.
    void Close() noexcept;

    bool Canceled() const { return FCancel.load(); }
    TvmSendAnywhereState State() const { return FState.load(); }
    // The message of the first error raised inside the listener; empty when none.
    QString ListenerError() const;
    qint64 ProgressCurrent() const;
    qint64 ProgressMax() const;
    TvmFiles Files() const;

private:
    static void Listener(quint8 AState, quint8 ADetail, const void* AParameter, void* AUserData);
    void HandleEvent(quint8 AState, quint8 ADetail, const void* AParameter);
    void Prepare();
    void FileProgress(const PaprikaTransferFileState& AFile);
    void Finish();

    std::shared_ptr<TvmSendAnywhereLibrary> FLibrary;
    mutable QMutex FLock;
    void* FAuthToken = nullptr;
    void* FTask = nullptr;
    void* FOption = nullptr;
    std::atomic<bool> FCancel{false};
    TvmFiles FFiles;
    std::atomic<TvmSendAnywhereState> FState{TvmSendAnywhereState::stSuccess};
    qint64 FProgressCurrent = 0;
    qint64 FProgressMax = 0;
    TvmSendAnywhereProgressEvent FOnProgress;
    QString FListenerError;
    std::atomic<int> FListenerCalls{0};  // listener calls running now
};
