/*
 * Receives files through a replaceable service library and turns its numbered listener events into
 * a file table, byte totals, a state and progress callbacks. Receive lets Prepare make fresh
 * handles, then creates, wires and starts a task; from there the library drives Listener, which
 * passes events to HandleEvent and on to FileProgress or Finish. Finish makes the last callback
 * and calls Close, which empties the handles so that the client can receive again. Fields shared
 * between threads are copied out under FLock before the library or the handler is called.
 */
#include "VMSendAnywhere.h"

#include "VMBuildConstants.h"
#include "VMLog.h"

#include <QMutexLocker>
#include <QThread>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Guards only the global pointer. Each client keeps its own reference, so replacing the library
// leaves existing clients on the one they were made with.
QMutex gLibraryLock;
std::shared_ptr<TvmSendAnywhereLibrary> gLibrary;

// The client whose listener runs on this thread (a Close from inside it must not wait for
// itself).
thread_local const TvmSendAnywhere* tInsideListener = nullptr;

QString Text(const char16_t* AText)
{
    return AText ? QString::fromUtf16(AText) : QString();
}

// An Exception gives its QString message directly; other exceptions have only the bytes of what(),
// which are read in the local 8-bit encoding.
QString MessageOf(const std::exception& AException)
{
    if (const auto* own = dynamic_cast<const Exception*>(&AException)) return own->Message();
    return QString::fromLocal8Bit(AException.what());
}

}  // namespace

std::shared_ptr<TvmSendAnywhereLibrary> VMSendAnywhereLibrary()
{
    QMutexLocker lock(&gLibraryLock);
    return gLibrary;
}

void VMSetSendAnywhereLibrary(std::shared_ptr<TvmSendAnywhereLibrary> ALibrary)
{
    QMutexLocker lock(&gLibraryLock);
    gLibrary = std::move(ALibrary);
}

TvmSendAnywhere::TvmSendAnywhere(std::shared_ptr<TvmSendAnywhereLibrary> ALibrary) : FLibrary(std::move(ALibrary))
{
    if (FLibrary) FLibrary->paprika_set_apikey(QByteArray(VMBuild::SendAnywhereApiKey));
}

TvmSendAnywhere::~TvmSendAnywhere()
{
    Close();
}

QString TvmSendAnywhere::ListenerError() const
{
    QMutexLocker lock(&FLock);
    return FListenerError;
}

qint64 TvmSendAnywhere::ProgressCurrent() const
{
    QMutexLocker lock(&FLock);
    return FProgressCurrent;
}

qint64 TvmSendAnywhere::ProgressMax() const
{
    QMutexLocker lock(&FLock);
    return FProgressMax;
}

TvmFiles TvmSendAnywhere::Files() const
{
    QMutexLocker lock(&FLock);
    return FFiles;
}

// Refuses to start over handles that are still held, then makes new ones and resets the results of
// the previous transfer. Close sets all three handles to null, so after it these checks pass.
void TvmSendAnywhere::Prepare()
{
    void* task = nullptr;
    {
        QMutexLocker lock(&FLock);
        task = FTask;
    }
    if (task && FLibrary && FLibrary->paprika_is_running(task)) throw Exception(u"running"_s);
    QMutexLocker lock(&FLock);
    if (FAuthToken) throw Exception(u"exists auth token"_s);
    if (FOption) throw Exception(u"exists option"_s);
    lock.unlock();
    void* auth = FLibrary ? FLibrary->paprika_auth_create() : nullptr;
    void* option = FLibrary ? FLibrary->paprika_option_create() : nullptr;
    lock.relock();
    // Stored before the option value is set: if that call raises, Close still finds both handles
    // and can release them.
    FAuthToken = auth;
    FOption = option;
    FTask = nullptr;
    lock.unlock();
    if (FLibrary && option) FLibrary->paprika_option_set_value(option, 3, u"velto-mar"_s);
    lock.relock();
    FCancel = false;
    FFiles.clear();
    FProgressCurrent = 0;
    FProgressMax = 0;
    FListenerError.clear();
    // Success is also the starting value, so State() alone does not tell a transfer in progress
    // from a completed one.
    FState = TvmSendAnywhereState::stSuccess;
}

void TvmSendAnywhere::Receive(const QString& AKey, const QString& ADestDir, TvmSendAnywhereProgressEvent AOnProgress)
{
    // Stays outside the try block: a refusal such as "running" reaches the caller unprefixed and
    // does not close the transfer that is already under way.
    Prepare();
    try {
        if (!FLibrary) throw Exception(u"no Send Anywhere library"_s);
        void* task = FLibrary->paprika_create_download(AKey, ADestDir);
        if (!task) throw Exception(u"the download task was not made"_s);
        void* auth = nullptr;
        void* option = nullptr;
        {
            QMutexLocker lock(&FLock);
            // Task and handler are in place before paprika_start, because listener events can
            // arrive on another thread as soon as the task runs.
            FTask = task;
            auth = FAuthToken;
            option = FOption;
            FOnProgress = std::move(AOnProgress);
        }
        FLibrary->paprika_set_auth(task, auth);
        FLibrary->paprika_set_option(task, option);
        FLibrary->paprika_set_listner(task, &TvmSendAnywhere::Listener, this);
        FLibrary->paprika_start(task);
    } catch (const std::exception& e) {
        const QString message = MessageOf(e);
        VMLog(u"TvmSendAnyWhere.Receive"_s, message, TVMLogType::ltExclamation);
        // Releases whatever Prepare and the steps above made, so a later Receive is not refused
        // because of this failure.
        Close();
        throw Exception(u"TvmSendAnyWhere.Receive failure -> "_s + message);
    }
}

bool TvmSendAnywhere::IsRunning() const
{
    void* task = nullptr;
    {
        QMutexLocker lock(&FLock);
        task = FTask;
    }
    return task && FLibrary && FLibrary->paprika_is_running(task);
}

// Safe to repeat: a second call finds null handles and has nothing to release. The closing wait
// polls FListenerCalls every millisecond; inside this client's own listener that count is at least
// 1, so waiting there would never end.
void TvmSendAnywhere::Close() noexcept
{
    void* task = nullptr;
    void* option = nullptr;
    void* auth = nullptr;
    {
        QMutexLocker lock(&FLock);
        // Taking each handle out under the lock gives it to one caller only, so Finish on a
        // library thread and a Close elsewhere cannot release it twice.
        task = std::exchange(FTask, nullptr);
        option = std::exchange(FOption, nullptr);
        auth = std::exchange(FAuthToken, nullptr);
        FOnProgress = nullptr;
    }
    // Close runs in destructors and while an exception unwinds: nothing leaves it.
    if (FLibrary) {
        try {
            // The task is cancelled first, since it was given the option and auth handles that are
            // closed next.
            if (task && FLibrary->paprika_is_running(task)) FLibrary->paprika_cancel(task);
            if (option) FLibrary->paprika_option_close(option);
            if (auth) FLibrary->paprika_auth_close(auth);
        } catch (const std::exception& e) {
            VMLog(u"TvmSendAnyWhere.Close"_s, MessageOf(e), TVMLogType::ltExclamation);
        }
    }
    // A listener call of another thread may still use the handler's owner.
    if (tInsideListener != this)
        while (FListenerCalls.load() > 0) QThread::msleep(1);
}

void TvmSendAnywhere::Listener(quint8 AState, quint8 ADetail, const void* AParameter, void* AUserData)
{
    auto* client = static_cast<TvmSendAnywhere*>(AUserData);
    if (!client) return;
    // Counted before any other use of the client, so that a Close on another thread waits for this
    // call.
    ++client->FListenerCalls;
    const TvmSendAnywhere* outer = std::exchange(tInsideListener, client);
    try {
        client->HandleEvent(AState, ADetail, AParameter);
    } catch (const std::exception& e) {
        const QString message = MessageOf(e);
        VMLog(u"TvmSendAnyWhere.Listener"_s, message, TVMLogType::ltExclamation);
        QMutexLocker lock(&client->FLock);
        if (client->FListenerError.isEmpty()) client->FListenerError = message;
    } catch (...) {
        QMutexLocker lock(&client->FLock);
        if (client->FListenerError.isEmpty()) client->FListenerError = u"unknown error"_s;
    }
    // Puts back the previous value rather than null, which keeps the marker right when listener
    // calls nest on one thread.
    tInsideListener = outer;
    // Must remain the last access to the client: once the count is 0, a waiting Close may return
    // and the client be destroyed.
    --client->FListenerCalls;
}

void TvmSendAnywhere::HandleEvent(quint8 AState, quint8 ADetail, const void* AParameter)
{
    switch (AState) {
        case 3:
            if (ADetail == 15 && AParameter) {
                const auto* list = static_cast<const PaprikaTransferFileList*>(AParameter);
                QMutexLocker lock(&FLock);
                // Lists add up over several events. The records are copied, but name and fullPath
                // still point to the library's strings.
                for (qint32 i = 0; list->files && i < list->count; ++i) FFiles.append(list->files[i]);
            }
            break;
        case 4:
            if (AParameter) FileProgress(*static_cast<const PaprikaTransferFileState*>(AParameter));
            break;
        case 1:
            // Other details leave FState alone, so stWrongKey from an earlier state 2 event
            // survives the finish.
            if (ADetail == 1)
                FState = TvmSendAnywhereState::stSuccess;
            else if (ADetail == 2)
                FState = TvmSendAnywhereState::stCancel;
            Finish();
            break;
        case 2:
            // Only records the reason; the handles stay held until Finish or Close runs.
            switch (ADetail) {
                case 28: FState = TvmSendAnywhereState::stNoDownloadPath; break;
                case 29: FState = TvmSendAnywhereState::stNoDiskSpace; break;
                case 30: FState = TvmSendAnywhereState::stWrongKey; break;
                default: FState = TvmSendAnywhereState::stNetworkError; break;
            }
            break;
        default: break;
    }
}

void TvmSendAnywhere::FileProgress(const PaprikaTransferFileState& AFile)
{
    // Events that still arrive after a cancel are dropped, so the handler is not asked again.
    if (FCancel) return;
    TvmSendAnywhereProgressEvent handler;
    qint64 current = 0;
    qint64 max = 0;
    const QString name = Text(AFile.name);
    {
        QMutexLocker lock(&FLock);
        if (!FOnProgress) throw Exception(u"event handler not assigned"_s);
        const QString fullPath = Text(AFile.fullPath);
        qsizetype found = -1;
        for (qsizetype i = 0; i < FFiles.size(); ++i)
            if (Text(FFiles[i].fullPath).compare(fullPath, Qt::CaseInsensitive) == 0) {
                found = i;
                break;
            }
        if (found < 0) throw Exception(u"file state not found -> "_s + name);
        FFiles[found] = AFile;
        // Sums are rebuilt from the table, so a repeated event is not counted twice. With files of
        // 100 and 300 bytes, of which 100 and 50 have arrived, current is 150 and max 400.
        FProgressCurrent = 0;
        FProgressMax = 0;
        for (const PaprikaTransferFileState& file : FFiles) {
            FProgressCurrent += file.sent;
            FProgressMax += file.size;
        }
        // The copy stays callable if Close clears FOnProgress meanwhile, and calling it after the
        // unlock lets the handler use ProgressCurrent or Files, which take the same lock.
        handler = FOnProgress;
        current = FProgressCurrent;
        max = FProgressMax;
    }
    bool cancel = FCancel;
    handler(this, current, max, name, cancel);
    FCancel = cancel;
    if (cancel) {
        void* task = nullptr;
        {
            QMutexLocker lock(&FLock);
            // Read again after the handler ran, because a Close inside it has already set FTask to
            // null.
            task = FTask;
        }
        if (task && FLibrary) FLibrary->paprika_cancel(task);
    }
}

void TvmSendAnywhere::Finish()
{
    TvmSendAnywhereProgressEvent handler;
    qint64 current = 0;
    qint64 max = 0;
    {
        QMutexLocker lock(&FLock);
        handler = FOnProgress;
        current = FProgressCurrent;
        max = FProgressMax;
    }
    if (handler) {
        bool cancel = FCancel;
        // The empty file name sets this last call apart from per-file progress.
        handler(this, current, max, QString(), cancel);
        FCancel = cancel;
    }
    Close();
}
