#pragma once
// The log entry points. VMLog, VMLogObject and VMLogMessage only hand an entry to the
// running logger (VMLogger.h); with no logger running they do nothing. Safe on any thread;
// they never throw. This unit builds on no other unit of the foundation, so every unit may
// log through it.

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <typeinfo>
#include <type_traits>

class QObject;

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

// Whether a debugger is attached (looked up once).
bool VMLogUnderDebugger() noexcept;

// Demangled C++ class name without namespaces, e.g. "VMENotCD".
QString VMDemangledClassName(const std::type_info& AType);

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
// The same appended to AOut.
void VMAppendLogLine(QString& AOut, const TVMLog& ALog);

struct TVMLogNode;

// The queue of entries not yet collected, filled from any thread. A producer only links
// one node; the collector takes them all at once.
class TVMLogQueue
{
public:
    TVMLogQueue() = default;
    ~TVMLogQueue();
    TVMLogQueue(const TVMLogQueue&) = delete;
    TVMLogQueue& operator=(const TVMLogQueue&) = delete;

    // Queues one entry stamped with the current time. May throw (out of memory).
    void Push(const QString& ASection, const QString& AMsg, TVMLogType ALogType);
    // Adds everything queued since the last call to the collection.
    void Collect() noexcept;
    // Appends the line of every collected entry, oldest first, each ended by LF, and
    // empties the collection. AFailed receives the failure of an entry whose line could
    // not be made (that entry is passed over).
    void TakeLines(QString& AOut, const std::function<void(const std::exception&)>& AFailed);
    // Drops everything queued or collected.
    void Clear() noexcept;

private:
    std::atomic<TVMLogNode*> FHead{nullptr};  // newest first
    TVMLogNode* FCollected = nullptr;          // newest first
};
