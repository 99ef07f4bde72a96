/*
 * Plays a prepared script to the client's listener from one thread per task, while recording what
 * the client asked for. A task is created, given its listener, started, and then ends by itself or
 * through a cancel. FLock guards the script, the records and the task list; a running task shares
 * only its atomic flags with other threads. Tasks are kept until the fake is destroyed, so a task
 * handle stays usable after its task has ended.
 */
#include "VMSendAnywhereFake.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <deque>
#include <string>
#include <thread>

struct TVMSendAnywhereFake::TTask
{
    QList<TVMFakeSendAnywhereStep> Script;
    QString DestDir;
    TvmPaprikaListener Listener = nullptr;
    void* UserData = nullptr;
    // Turns false before the finish event is delivered, whereas Done turns true only after the
    // last listener call. Waiting on Running alone could return while the listener is still at
    // work.
    std::atomic<bool> Running{false};
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Done{true};  // no listener call is running or to come
    std::thread Thread;
    // A deque leaves its elements in place as it grows. Short strings keep their characters inside
    // the object, so a vector that reallocated would leave the records' pointers dangling.
    std::deque<std::u16string> Texts;  // the texts the records point at; never moved
};

TVMFakeSendAnywhereStep TVMFakeSendAnywhereStep::Event(quint8 AState, quint8 ADetail)
{
    TVMFakeSendAnywhereStep step;
    step.Kind = TKind::Event;
    step.State = AState;
    step.Detail = ADetail;
    return step;
}

TVMFakeSendAnywhereStep TVMFakeSendAnywhereStep::FileList(const QList<TVMFakeSendAnywhereFile>& AFiles)
{
    TVMFakeSendAnywhereStep step;
    step.Kind = TKind::FileList;
    step.Files = AFiles;
    return step;
}

TVMFakeSendAnywhereStep TVMFakeSendAnywhereStep::Progress(const TVMFakeSendAnywhereFile& AFile)
{
    TVMFakeSendAnywhereStep step;
    step.Kind = TKind::Progress;
    step.Files = {AFile};
    return step;
}

TVMFakeSendAnywhereStep TVMFakeSendAnywhereStep::WriteFile(const QString& ARelativePath, const QByteArray& AData)
{
    TVMFakeSendAnywhereStep step;
    step.Kind = TKind::WriteFile;
    step.RelativePath = ARelativePath;
    step.Data = AData;
    return step;
}

TVMFakeSendAnywhereStep TVMFakeSendAnywhereStep::WaitCancel()
{
    TVMFakeSendAnywhereStep step;
    step.Kind = TKind::WaitCancel;
    return step;
}

TVMSendAnywhereFake::TVMSendAnywhereFake() = default;

// Each join waits for that task's last listener call, so listeners and their user data must still
// be alive here. A task paused in WaitCancel wakes within about a millisecond.
TVMSendAnywhereFake::~TVMSendAnywhereFake()
{
    for (auto& task : FTasks) {
        task->Cancel = true;
        if (task->Thread.joinable()) task->Thread.join();
    }
}

void TVMSendAnywhereFake::SetScript(const QList<TVMFakeSendAnywhereStep>& AScript)
{
    QMutexLocker lock(&FLock);
    FScript = AScript;
}

void TVMSendAnywhereFake::SetCreateDownloadError(const QString& AMessage)
{
    QMutexLocker lock(&FLock);
    FCreateDownloadError = AMessage;
}

QByteArray TVMSendAnywhereFake::ApiKey() const
{
    QMutexLocker lock(&FLock);
    return FApiKey;
}

QStringList TVMSendAnywhereFake::DestDirs() const
{
    QMutexLocker lock(&FLock);
    return FDestDirs;
}

QStringList TVMSendAnywhereFake::Keys() const
{
    QMutexLocker lock(&FLock);
    return FKeys;
}

QStringList TVMSendAnywhereFake::OptionValues() const
{
    QMutexLocker lock(&FLock);
    return FOptionValues;
}

// A task that was created but never started counts as idle. The lock is released between polls, so
// tasks can be added during the wait.
bool TVMSendAnywhereFake::WaitIdle(int AMs) const
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool running = false;
        {
            QMutexLocker lock(&FLock);
            for (const auto& task : FTasks) running = running || task->Running || !task->Done;
        }
        if (!running) return true;
        if (timer.elapsed() > AMs) return false;
        QThread::msleep(1);
    }
}

void TVMSendAnywhereFake::paprika_set_apikey(const QByteArray& AKey)
{
    QMutexLocker lock(&FLock);
    FApiKey = AKey;
}

void* TVMSendAnywhereFake::paprika_auth_create()
{
    // A refused call returns before the count, so OpenAuths needs no matching close for it.
    if (AuthFails) return nullptr;
    ++FOpenAuths;
    QMutexLocker lock(&FLock);
    // A made-up handle, never dereferenced: the first is 0x1001, the next 0x1002. Options count
    // from 0x2001, which keeps the two kinds apart when a test looks at them.
    return reinterpret_cast<void*>(quintptr(0x1000 + ++FAuthTag));
}

void TVMSendAnywhereFake::paprika_auth_close(void*)
{
    --FOpenAuths;
}

void* TVMSendAnywhereFake::paprika_option_create()
{
    ++FOpenOptions;
    QMutexLocker lock(&FLock);
    return reinterpret_cast<void*>(quintptr(0x2000 + ++FOptionTag));
}

void TVMSendAnywhereFake::paprika_option_set_value(void*, qint32 ANumber, const QString& AValue)
{
    QMutexLocker lock(&FLock);
    FOptionValues.append(QString::number(ANumber) + u'=' + AValue);
}

void TVMSendAnywhereFake::paprika_option_close(void*)
{
    --FOpenOptions;
}

void* TVMSendAnywhereFake::paprika_create_download(const QString& AKey, const QString& ADestDir)
{
    QMutexLocker lock(&FLock);
    // Raised before anything is recorded, so Keys and DestDirs list only downloads that were
    // really made.
    if (!FCreateDownloadError.isEmpty()) throw Exception(FCreateDownloadError);
    auto task = std::make_unique<TTask>();
    // The task gets its own copy; a later SetScript cannot disturb a script being played.
    task->Script = FScript;
    task->DestDir = ADestDir;
    FKeys.append(AKey);
    FDestDirs.append(ADestDir);
    FTasks.push_back(std::move(task));
    // The handle is the heap object's address, which holds when the vector of owners grows.
    return FTasks.back().get();
}

void TVMSendAnywhereFake::paprika_set_auth(void*, void*) {}

void TVMSendAnywhereFake::paprika_set_option(void*, void*) {}

// Must come before paprika_start, because the playing thread reads both fields without a lock.
void TVMSendAnywhereFake::paprika_set_listner(void* ATask, TvmPaprikaListener AListener, void* AUserData)
{
    auto* task = static_cast<TTask*>(ATask);
    task->Listener = AListener;
    task->UserData = AUserData;
}

void TVMSendAnywhereFake::paprika_start(void* ATask)
{
    auto* task = static_cast<TTask*>(ATask);
    // Both flags are set before the thread exists. Set inside Play, they would let a client that
    // asks right after the start see a task already over.
    task->Running = true;
    task->Done = false;
    task->Thread = std::thread([this, task] { Play(task); });
}

bool TVMSendAnywhereFake::paprika_is_running(void* ATask)
{
    return static_cast<TTask*>(ATask)->Running.load();
}

// From another thread this returns only when the last listener call is over, so the caller must
// not hold a lock the listener needs. From inside the listener it returns at once, since a thread
// cannot join itself, and the script stops before its next step.
void TVMSendAnywhereFake::paprika_cancel(void* ATask)
{
    auto* task = static_cast<TTask*>(ATask);
    ++FCancels;
    task->Cancel = true;
    if (task->Thread.joinable() && task->Thread.get_id() != std::this_thread::get_id()) task->Thread.join();
}

// Runs on the task's thread. All parameters handed to the listener point to storage of this thread
// or task.
void TVMSendAnywhereFake::Play(TTask* ATask)
{
    const auto call = [ATask](quint8 AState, quint8 ADetail, const void* AParameter) {
        if (ATask->Listener) ATask->Listener(AState, ADetail, AParameter, ATask->UserData);
    };
    const auto text = [ATask](const QString& AText) {
        // Copies the text, as the QString may go away before the listener reads it. The copies
        // pile up in the task and live as long as it does.
        ATask->Texts.emplace_back(reinterpret_cast<const char16_t*>(AText.utf16()), size_t(AText.size()));
        return ATask->Texts.back().c_str();
    };
    const auto record = [&text](const TVMFakeSendAnywhereFile& AFile) {
        PaprikaTransferFileState state;
        state.name = text(AFile.Name);
        state.fullPath = text(AFile.FullPath);
        state.size = AFile.Size;
        state.sent = AFile.Sent;
        return state;
    };
    bool finished = false;
    for (const TVMFakeSendAnywhereStep& step : ATask->Script) {
        if (ATask->Cancel) break;
        switch (step.Kind) {
            case TVMFakeSendAnywhereStep::TKind::Event:
                // State 1 is the finish event. Running is cleared first so that a listener asking
                // paprika_is_running during it gets false; steps after it are not played.
                if (step.State == 1) {
                    ATask->Running = false;
                    finished = true;
                }
                call(step.State, step.Detail, nullptr);
                break;
            case TVMFakeSendAnywhereStep::TKind::FileList: {
                // The array and the list header last only for the call below; a listener that
                // wants the records later has to copy them.
                std::vector<PaprikaTransferFileState> states;
                for (const TVMFakeSendAnywhereFile& file : step.Files) states.push_back(record(file));
                PaprikaTransferFileList list;
                list.count = qint32(states.size());
                list.files = states.data();
                call(3, 15, &list);
                break;
            }
            case TVMFakeSendAnywhereStep::TKind::Progress: {
                // value(0) gives an empty record when the step has no file, where at(0) would
                // assert.
                const PaprikaTransferFileState state = record(step.Files.value(0));
                call(4, 0, &state);
                break;
            }
            case TVMFakeSendAnywhereStep::TKind::WriteFile: {
                const QString path = QDir(ATask->DestDir).filePath(step.RelativePath);
                // Makes the folders of a nested path first: "a/b.txt" needs "a" below the
                // destination.
                QDir().mkpath(QFileInfo(path).absolutePath());
                QFile file(path);
                if (file.open(QIODevice::WriteOnly)) file.write(step.Data);
                break;
            }
            case TVMFakeSendAnywhereStep::TKind::WaitCancel: {
                // Bounded at ten seconds so a test that never cancels does not hang; the script
                // then goes on with its next step. After a cancel the check at the top of the loop
                // ends it.
                QElapsedTimer timer;
                timer.start();
                while (!ATask->Cancel && timer.elapsed() < 10000) QThread::msleep(1);
                break;
            }
        }
        if (finished) break;
    }
    // A script that played its own finish event skips this, so a cancel arriving during that event
    // brings no second one. Running is again cleared before the call.
    if (!finished) {
        ATask->Running = false;
        if (ATask->Cancel) call(1, 2, nullptr);
    }
    // Must stay last: WaitIdle takes it as the promise that the listener will not be called again.
    ATask->Done = true;
}
