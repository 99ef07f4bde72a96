#pragma once
// The log entry points. VMLog, VMLogObject and VMLogMessage only hand an entry to the
// running logger (VMLogger.h); with no logger running they do nothing. Safe on any thread;
// they never throw. This unit builds on no other unit of the foundation, so every unit may
// log through it.

#include <QString>
#include <QtGlobal>

#include <atomic>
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

// The queue of log lines not yet written, filled from any thread.
//
// A producer formats its entry's line itself (UTF-8, ended by LF) and appends it to one of a
// few shards, each a chain of blocks under its own lock; threads are spread over the shards,
// so producers rarely meet. Every line carries a number from one counter, and the
// collector merges the shards back into the order in which the lines were queued.
//
// Memory is bounded: the blocks together hold at most about ALimit bytes. A producer never
// waits for the writer: a line that finds the queue full is dropped and counted, and the
// writer reports the count with its next lines. Once the queue holds AWakeBytes, the first
// producer to notice calls AWake so that the writer drains it at once in large batches, and
// each producer that needs a new block yields the processor once, so that the writer keeps
// up with many busy producers.
class TVMLogQueue
{
public:
    static constexpr qint64 kDefaultLimit = 128 * 1024 * 1024;
    static constexpr qint64 kDefaultWakeBytes = 1024 * 1024;

    explicit TVMLogQueue(qint64 ALimit = kDefaultLimit, qint64 AWakeBytes = kDefaultWakeBytes,
                         std::function<void()> AWake = {});
    ~TVMLogQueue();
    TVMLogQueue(const TVMLogQueue&) = delete;
    TVMLogQueue& operator=(const TVMLogQueue&) = delete;

    // Formats the entry's line, stamped with the current time, and queues it. May throw
    // (out of memory); the line is then not queued.
    void Push(const QString& ASection, const QString& AMsg, TVMLogType ALogType);

    // The collector's side; one thread at a time.
    // Takes what is queued into the collection.
    void Collect() noexcept;
    // Whether the collection holds lines that may be written now.
    bool HasCollected() const noexcept;
    // Moves collected lines, oldest first, onto the end of AOut until AOut holds at least
    // AMax bytes or no collected line may be written yet (a line numbered after one that
    // the last collection could not see yet waits for the next); the blocks they came
    // from are freed.
    void TakeLines(QByteArray& AOut, qsizetype AMax);
    // Lines dropped because the queue was full, counted up to the last collection; reset.
    qint64 TakeDropped() noexcept;
    // Drops everything queued or collected.
    void Clear() noexcept;

    // Bytes held by the blocks now, and at most so far.
    qint64 QueuedBytes() const noexcept { return FQueuedBytes.load(std::memory_order_relaxed); }
    qint64 PeakBytes() const noexcept { return FPeakBytes.load(std::memory_order_relaxed); }

private:
    struct TBlock;
    struct TShard;
    struct TChain
    {
        TBlock* Head = nullptr;
        TBlock* Tail = nullptr;
    };

    // A block of at least ACapacity bytes within the limit, or nullptr; AWake is set when
    // the writer is to be woken, AYield when the queue holds AWakeBytes or more.
    TBlock* NewBlock(qsizetype ACapacity, bool& AWake, bool& AYield);
    void FreeBlock(TBlock* ABlock) noexcept;
    void FreeChain(TChain& AChain) noexcept;
    // The number of the next collected line of a shard that has one.
    quint64 SeqAt(unsigned AShard) const noexcept;

    const qint64 FLimit;
    const qint64 FWakeBytes;
    const std::function<void()> FWake;
    std::unique_ptr<TShard[]> FShards;
    std::atomic<quint64> FNextSeq{0};
    std::atomic<qint64> FQueuedBytes{0};
    std::atomic<qint64> FPeakBytes{0};
    std::atomic<bool> FWakeSent{false};
    // The collection, per shard, with the read position in its first block.
    std::unique_ptr<TChain[]> FCollected;
    std::unique_ptr<qsizetype[]> FReadPos;
    quint64 FWritableBelow = 0;  // collected lines numbered below this are complete in order
    qint64 FDropped = 0;
};
