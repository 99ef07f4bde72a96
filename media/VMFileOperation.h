#pragma once
// File-operation queue: copies, moves, deletes or renames a list of files and folders on
// one worker thread, in order, with progress, a policy for targets that exist already
// and an optional CRC-32 check of every copy. The events run on the thread that created
// the queue (the main thread); the worker hands them over as queued calls.

#include "VMMeter.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class TVMFileOperation;
class TVMFileOperationThread;

enum class TVMOperationType { otCopy, otMove, otDelete, otRename };
enum class TVMSamePathFunctionType { spftRename, spftOverwrite, spftSkip };

// One entry of the queue.
class TVMFileOperationQueue
{
public:
    TVMOperationType OperationType() const { return FOperationType; }
    void SetOperationType(TVMOperationType AValue) { FOperationType = AValue; }
    const QString& FromPath() const { return FFromPath; }
    void SetFromPath(const QString& AValue) { FFromPath = AValue; }
    const QString& ToPath() const { return FToPath; }
    void SetToPath(const QString& AValue) { FToPath = AValue; }
    // The target actually used after an automatic rename.
    const QString& RenamedPath() const { return FRenamedPath; }
    void SetRenamedPath(const QString& AValue) { FRenamedPath = AValue; }
    bool Success() const { return FSuccess; }
    void SetSuccess(bool AValue) { FSuccess = AValue; }
    bool IsRenamed() const { return FIsRenamed; }
    void SetIsRenamed(bool AValue) { FIsRenamed = AValue; }
    bool IsSkip() const { return FIsSkip; }
    void SetIsSkip(bool AValue) { FIsSkip = AValue; }
    bool AllowOverWrite() const { return FAllowOverWrite; }
    void SetAllowOverWrite(bool AValue) { FAllowOverWrite = AValue; }
    bool AutoRename() const { return FAutoRename; }
    void SetAutoRename(bool AValue) { FAutoRename = AValue; }
    bool CRCCheck() const { return FCRCCheck; }
    void SetCRCCheck(bool AValue) { FCRCCheck = AValue; }
    qint64 Size() const { return FSize; }
    void SetSize(qint64 AValue) { FSize = AValue; }
    void* PointerA() const { return FPointerA; }
    void SetPointerA(void* AValue) { FPointerA = AValue; }
    void* PointerB() const { return FPointerB; }
    void SetPointerB(void* AValue) { FPointerB = AValue; }
    void* PointerC() const { return FPointerC; }
    void SetPointerC(void* AValue) { FPointerC = AValue; }

private:
    TVMOperationType FOperationType = TVMOperationType::otCopy;
    QString FFromPath;
    QString FToPath;
    QString FRenamedPath;
    bool FSuccess = false;
    bool FIsRenamed = false;
    bool FIsSkip = false;
    bool FAllowOverWrite = false;
    bool FAutoRename = false;
    bool FCRCCheck = false;
    qint64 FSize = 0;
    void* FPointerA = nullptr;
    void* FPointerB = nullptr;
    void* FPointerC = nullptr;
};

// The owned, ordered entries.
class TVMFileOperationQueueList
{
public:
    int Count() const { return int(FItems.size()); }
    TVMFileOperationQueue* Items(int AIndex) const { return FItems[size_t(AIndex)].get(); }
    TVMFileOperationQueue* Add();
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TVMFileOperationQueue>> FItems;
};

using TVMFOStartEvent = std::function<void(TVMFileOperation* ASender, int ACount, qint64 ATotalSize, bool& ACancel)>;
using TVMFONotifyEvent = std::function<void(TVMFileOperation* ASender)>;
using TVMFOProgressEvent = std::function<void(TVMFileOperation* ASender, TVMFileOperationQueue* AQueue, int ACurrent,
                                              int ATotal, int APercent, qint64 ABytes, qint64 ATotalTransferred,
                                              qint64 ATotalSize, const TmeInfo& AInfo, bool& ACancel)>;
using TVMFOSamePathEvent = std::function<void(TVMFileOperation* ASender, TVMFileOperationQueue* AQueue,
                                              TVMSamePathFunctionType& AFunction, bool& ASkipEvent, bool& ACancel)>;
using TVMFORenameEvent = std::function<void(TVMFileOperation* ASender, TVMFileOperationQueue* AQueue,
                                            QString& ANewName, bool& ACancel)>;
using TVMFOErrorEvent = std::function<void(TVMFileOperation* ASender, TVMFileOperationQueue* AQueue, int ARetry,
                                           int AMaxRetry, bool& ACancel)>;

// What a queue uses of the system, replaceable for tests. Empty members take the system's.
struct TVMFileOperationSystem
{
    std::function<quint32()> TickCount;                        // VMTickCount32
    // The pause between two attempts at a failed entry; returns early when AStop holds.
    std::function<void(int AMSec, const std::function<bool()>& AStop)> Sleep;
    // CRC-32 of a file as text; false when it cannot be read.
    std::function<bool(const QString& APath, QString& ACrc)> FileCRC;  // VMGetCRC32FromFile
    TVMMeterClock MeterClock;
    qint64 ChunkSize = 1024 * 1024;
    int RetryPauseMSec = 1000;
};

class TVMFileOperation
{
public:
    explicit TVMFileOperation(TVMFileOperationSystem ASystem = {});
    virtual ~TVMFileOperation();
    TVMFileOperation(const TVMFileOperation&) = delete;
    TVMFileOperation& operator=(const TVMFileOperation&) = delete;

    // Appends an entry; nullptr when AFromPath is neither an existing file nor folder.
    // A negative ASize of a file becomes the file's size.
    TVMFileOperationQueue* Add(TVMOperationType AOperationType, const QString& AFromPath, const QString& AToPath,
                               qint64 ASize, bool AAllowOverWrite, bool AAutoRename, bool ACRCCheck,
                               void* APointerA = nullptr, void* APointerB = nullptr, void* APointerC = nullptr);
    // False while a run is going; else starts a run on the worker.
    bool Start();
    // Start, then waits for the run's end (serving the events when called on the queue's
    // own thread) and stops it; the run's result.
    bool StartWithWaitForFinish();
    // Cancels and ends a run. Always true.
    bool Stop();
    void Clear();
    int Count() const { return FQueues.Count(); }
    TVMFileOperationQueue* Items(int AIndex) const { return FQueues.Items(AIndex); }

    void BeginOperation();
    void EndOperation();
    void OperationInitializing();

    qint64 TotalSize() const { return FTotalSize; }
    qint64 SuccessedSize() const { return FSuccessedSize; }
    bool Running() const { return FThread != nullptr; }
    bool Cancel() const { return FCancel; }
    void SetCancel(bool AValue) { FCancel = AValue; }
    quint32 DelayStartMSec() const { return FDelayStartMSec; }
    void SetDelayStartMSec(quint32 AValue) { FDelayStartMSec = AValue; }

    TVMFOStartEvent OnStart;
    TVMFONotifyEvent OnDelayStart;
    TVMFONotifyEvent OnInitializing;
    TVMFOProgressEvent OnProgress;
    TVMFOSamePathEvent OnSamePath;
    TVMFORenameEvent OnRename;
    TVMFOErrorEvent OnError;
    TVMFONotifyEvent OnEnd;

private:
    friend class TVMFileOperationThread;

    void DelayCheck();
    void Recount();
    void HandleStart();
    void HandleEntryStart();
    void HandleProgress(TVMFileOperationQueue* AQueue);
    void HandleSamePath();
    void HandleRename();
    void HandleDone();
    void HandleError();
    void HandleEnd();
    void PostProgress(TVMFileOperationQueue* AQueue);
    // Runs AHandler on the queue's thread and waits for it.
    void Send(const std::function<void()>& AHandler);

    TVMFileOperationSystem FSystem;
    int FBeginOPCount = 0;
    quint32 FOPStartTick = 0;
    quint32 FDelayStartMSec = 1000;
    bool FDelayStarted = false;
    TVMFileOperationQueueList FQueues;
    qint64 FTotalSize = 0;
    qint64 FSuccessedSize = 0;
    int FSuccessedNum = 0;
    QObject* FProcHandle = nullptr;
    std::atomic<bool> FCancel{false};
    TVMFileOperationQueue* FCurrent = nullptr;
    qint64 FPrevTotalTransferredSize = -1;
    // The entry of the progress report posted and not yet handled: a report reads the totals
    // when it is handled, so one in flight stands for any number asked for meanwhile.
    std::atomic<TVMFileOperationQueue*> FProgressPosted{nullptr};
    std::unique_ptr<TVMFileOperationThread> FThread;
    std::unique_ptr<TVMMeter> FMeter;
};
