#pragma once
// The logger. The entry points (VMLog.h) hand their entries to the running logger
// (TVMLogger, started by VMStartLogging); it collects them on its own thread, writes them
// as lines to the program's log file (VMLogPaths.h), feeds them to the debug-log viewer
// (VMDebugFeed.h), rotates its files and keeps the error file.

#include "VMExceptionHooks.h"
#include "VMLog.h"
#include "VMLogPaths.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QFile;
class QThread;

class TVMLogger;

struct TVMLoggerSettings
{
    std::function<quint32()> TickCount;             // empty: VMTickCount32
    int IdleSleepMs = 100;                          // pause of a turn with nothing to do
    qint64 RotateSize = 10485760;                   // a file larger than this is rotated
    std::function<void(const QString&)> DebugOut;   // empty: VMDebugOut
    // The report step, called on the logger thread when errors have come to rest; the
    // logger has already cleared the error tick. Empty: nothing is reported.
    std::function<void(TVMLogger&)> SendReport;
    QString DebugWindowServer;                      // empty: VMDebugWindowServerPath()
    int DebugAckTimeoutMs = 5000;
    // The queue's bound: lines that find it full are dropped, counted and reported in a
    // line of the logger's own (TVMLogQueue). The thread collects through the main thread;
    // a queue holding QueueWakeBytes ends the pause of an idle turn at once and is collected
    // without waiting for the main thread, so that a busy main thread does not let it
    // overflow.
    qint64 QueueLimit = TVMLogQueue::kDefaultLimit;
    qint64 QueueWakeBytes = TVMLogQueue::kDefaultWakeBytes;
};

// Starts the logger: installs the exception hooks, then creates the logger and starts its
// thread. Nothing more when logging already runs. Throws EVMException when a log file
// cannot be opened, also not in the per-user folder.
void VMStartLogging(const TVMLoggerSettings& ASettings = {});

// Stops the logger and waits for its thread; what was queued until then is written.
// Errors are swallowed. Then removes the exception hooks.
void VMStopLogging() noexcept;

class TVMLogger final : public TVMLogReceiver, public TVMErrorFileWriter
{
public:
    // Queues the start line and opens both files; throws when they cannot be opened.
    explicit TVMLogger(const TVMLoggerSettings& ASettings);
    ~TVMLogger() override;
    TVMLogger(const TVMLogger&) = delete;
    TVMLogger& operator=(const TVMLogger&) = delete;

    // The logger that VMStartLogging started, or nullptr.
    static std::shared_ptr<TVMLogger> Running();

    void Start();
    // Asks the thread to stop and waits for it; it writes what is queued before it ends.
    void Stop();

    void Report(const QString& ASection, const QString& AMsg, TVMLogType ALogType) noexcept override;

    // Copies the log file, its backup, the error file and its backup to the given paths;
    // an empty path or a missing source skips that file. Any thread.
    void ExportToFiles(const QString& ALogFile, const QString& ALogBackupFile, const QString& AErrorFile,
                       const QString& AErrorBackupFile);

    // Appends AText to the error file (when it is open) and marks the time of the error;
    // a report becomes due a minute after the last error. Never throws.
    void ErrorReport(const QString& AText) noexcept override;

    // State shared with the report step and its thread.
    quint32 LatestErrorTick() const noexcept { return FLatestErrorTick; }
    void SetReported(bool AValue) noexcept { FReported = AValue; }
    void SetReporting(bool AValue) noexcept { FReporting = AValue; }
    bool Reporting() const noexcept { return FReporting; }

    // The most the queue has held so far, in bytes.
    qint64 QueuePeakBytes() const noexcept { return FLogs.PeakBytes(); }

private:
    struct TCollectRequest;

    void Execute();
    bool Turn(bool AReportDue);
    bool ReportDue() const;
    void Collect();
    bool QueueOverloaded() const noexcept;
    void CollectLogs();
    void MakeQueue();
    void WriteQueue();
    void FollowLogFile();
    void IdleWait();
    void WakeUp();
    void OpenFiles();
    void CloseFiles();
    void RotateLogFile();
    void RotateErrorFile();
    void RotateFile(bool AErrorFile);
    void ResetErrorFile();
    void ClearLogs() noexcept;
    void SendReport();
    qint64 OpenSize(bool AErrorFile) const;
    void DebugOut(const QString& AText) const noexcept;

    TVMLoggerSettings FSettings;
    // Guards both files and every open, close, copy and rotation (recursive: the file
    // operations nest). Producers never take it, so they never wait on file I/O.
    mutable std::recursive_mutex FLockObj;
    TVMLogQueue FLogs;  // lines queued by the producers, not yet taken by this thread
    QByteArray FQueue;  // the batch not yet written: UTF-8 lines, each ended by LF
    std::unique_ptr<QFile> FLogFileStream;
    std::unique_ptr<QFile> FErrorFileStream;
    QString FRefusedLogFile;  // a changed log path that could not be opened
    std::atomic<quint32> FLatestErrorTick{0};
    std::atomic<bool> FReported{false};
    std::atomic<bool> FReporting{false};

    std::atomic<bool> FStop{false};
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FWoken = false;  // a full queue ended the pause (under FWakeLock)
    std::shared_ptr<TCollectRequest> FWaiting;  // the collection being waited for (under FWakeLock)
    std::unique_ptr<QThread> FThread;  // last: stopped before the rest goes
};
