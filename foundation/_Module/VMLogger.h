#pragma once
// Logging. The entry points (VMLog, VMLogObject, VMLogMessage) only hand an entry to the
// running logger; with no logger running they do nothing. Safe on any thread; they never
// throw. The logger (TVMLogger, started by VMStartLogging) collects the entries on its own
// thread, writes them as lines to the program's log file, feeds them to the debug-log
// viewer (VMDebugFeed.h), rotates its files and keeps the error file.

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <type_traits>

class QFile;
class QObject;
class QThread;

enum class TVMLogType { ltNormal, ltStart, ltEnd, ltExclamation };

// What the entry points need of a running logger: queue one entry, never throw.
class TVMLogReceiver
{
public:
    virtual ~TVMLogReceiver() = default;
    virtual void Report(const QString& ASection, const QString& AMsg, TVMLogType ALogType) noexcept = 0;
};

// The running logger (VMLoggerInstance). Set when a logger starts, cleared (nullptr)
// when it stops; a call in flight keeps its receiver alive until it returns.
void VMSetLoggerInstance(std::shared_ptr<TVMLogReceiver> AReceiver) noexcept;
std::shared_ptr<TVMLogReceiver> VMLoggerInstance() noexcept;

void VMLog(const QString& ASection, const QString& AMsg, TVMLogType ALogType = TVMLogType::ltNormal) noexcept;
void VMLogMessage(const QString& AMsg, TVMLogType ALogType = TVMLogType::ltNormal) noexcept;

// Section for a sender: a QObject (the component) gives its objectName; nullptr gives "".
void VMLogObject(const QObject* ASender, const QString& AMsg, TVMLogType ALogType = TVMLogType::ltNormal) noexcept;

// Any other object gives "<ClassName>(<low 32 bits of its address as signed decimal>)".
QString VMLogObjectSection(const std::type_info& AType, const void* AAddress);

template <typename T>
    requires(!std::is_base_of_v<QObject, T>)
void VMLogObject(const T* ASender, const QString& AMsg, TVMLogType ALogType = TVMLogType::ltNormal) noexcept
{
    QString section;
    try {
        if (ASender) section = VMLogObjectSection(typeid(*ASender), ASender);
    } catch (...) {
        section = QStringLiteral("名称エラー");
    }
    VMLog(section, AMsg, ALogType);
}

// Text to the debugger's output channel (stderr), only while a debugger is attached.
void VMDebugOut(const QString& AText) noexcept;

// Demangled C++ class name without namespaces, e.g. "VMENotCD".
QString VMDemangledClassName(const std::type_info& AType);

// --- Logger ----------------------------------------------------------------------------

// The number that identifies this program in log lines and to the debug-log viewer: the
// process id (stable for a process, distinct between running programs).
qint64 VMApplicationHandle() noexcept;

// Milliseconds of the monotonic clock as a 32-bit count that wraps (about every 49 days).
quint32 VMTickCount32() noexcept;

// One log entry.
struct TVMLog
{
    TVMLogType LogType = TVMLogType::ltNormal;
    qint64 Date = 0;  // when it was queued: milliseconds since the epoch, shown in local time
    QString Section;
    QString Message;
};

// One log line without its line end: "yyyy-mm-dd hh:nn:ss.zzz", TAB, the application
// handle (low 32 bits, signed), TAB, the section, TAB, the mark (none, "▼", "▲", "★") and
// the message with CR LF -> LF, other CR dropped, LF -> "\n" and TAB -> "\t".
QString VMFormatLogLine(const TVMLog& ALog);

// The four file paths. By default the folder "Log" beside the program and the names
// "Log_<program>.txt", "Log_<program>.txt.backup", "Error_<program>.txt" and
// "Error_<program>.txt.backup" (<program>: the program file's name without extension).
// The logger reads them each time it opens or copies its files.
QString VMLogFile();
QString VMLogBackupFile();
QString VMErrorFile();
QString VMErrorBackupFile();
void VMSetLogFile(const QString& APath);
void VMSetLogBackupFile(const QString& APath);
void VMSetErrorFile(const QString& APath);
void VMSetErrorBackupFile(const QString& APath);
// Back to the defaults derived from the program file.
void VMResetLogFilePaths();

// The per-user log folder used when the folder beside the program cannot be written:
// "<$XDG_DATA_HOME or ~/.local/share>/TOLVEN/velto-mar/Log/".
QString VMUserLogFolder();

class TVMLogger;
struct TVMLogNode;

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
};

// Starts the logger: installs the exception hooks, then creates the logger and starts its
// thread. Nothing more when logging already runs. Throws EVMException when a log file
// cannot be opened, also not in the per-user folder.
void VMStartLogging(const TVMLoggerSettings& ASettings = {});

// Stops the logger and waits for its thread; what was queued until then is written.
// Errors are swallowed. Then removes the exception hooks.
void VMStopLogging() noexcept;

class TVMLogger final : public TVMLogReceiver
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
    void ErrorReport(const QString& AText) noexcept;

    // State shared with the report step and its thread.
    quint32 LatestErrorTick() const noexcept { return FLatestErrorTick; }
    void SetReported(bool AValue) noexcept { FReported = AValue; }
    void SetReporting(bool AValue) noexcept { FReporting = AValue; }
    bool Reporting() const noexcept { return FReporting; }

private:
    void Execute();
    bool Turn(bool AReportDue);
    bool ReportDue() const;
    void Collect();
    void CollectLogs();
    void MakeQueue();
    void WriteQueue();
    void FollowLogFile();
    void IdleWait();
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
    // The queue: a lock-free list, newest entry first; a producer only links one node.
    std::atomic<TVMLogNode*> FLogs{nullptr};
    TVMLogNode* FCollected = nullptr;  // taken by the last collection, newest first
    QString FQueue;  // formatted lines not yet written, each ended by LF (logger thread)
    std::unique_ptr<QFile> FLogFileStream;
    std::unique_ptr<QFile> FErrorFileStream;
    QString FRefusedLogFile;  // a changed log path that could not be opened
    std::atomic<quint32> FLatestErrorTick{0};
    std::atomic<bool> FReported{false};
    std::atomic<bool> FReporting{false};

    std::atomic<bool> FStop{false};
    std::mutex FWakeLock;
    std::condition_variable FWake;
    std::unique_ptr<QThread> FThread;  // last: stopped before the rest goes
};
