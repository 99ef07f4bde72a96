#include "VMLog.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QStringEncoder>

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The running receiver. Log calls from any thread read it without a lock: a call counts
// itself in its thread's slot, under the current epoch, for as long as it uses the
// receiver. Replacing the receiver flips the epoch and waits until the calls counted under
// the old one have ended; only then is the old receiver released.
struct alignas(64) TCallSlot
{
    std::atomic<int> Calls[2] = {0, 0};
};
constexpr unsigned kCallSlots = 64;
TCallSlot g_callSlots[kCallSlots];
std::atomic<unsigned> g_nextSlot{0};
std::atomic<unsigned> g_epoch{0};
std::atomic<TVMLogReceiver*> g_receiver{nullptr};
std::mutex g_ownerLock;

// The owning reference, never destroyed: loggers stop at the program's end, in whatever
// order the units' state goes.
std::shared_ptr<TVMLogReceiver>& owner()
{
    static auto* const value = new std::shared_ptr<TVMLogReceiver>();
    return *value;
}

// Keeps the receiver valid while it lives.
class TReceiverUse
{
public:
    TReceiverUse()
    {
        thread_local TCallSlot& slot = g_callSlots[g_nextSlot.fetch_add(1) % kCallSlots];
        FSlot = &slot;
        for (;;) {
            const unsigned epoch = g_epoch.load();
            FParity = epoch & 1;
            FSlot->Calls[FParity].fetch_add(1);
            // Counted under an epoch that is still current: a replacement waits for us.
            if (g_epoch.load() == epoch) break;
            FSlot->Calls[FParity].fetch_sub(1);
        }
        FReceiver = g_receiver.load();
    }
    ~TReceiverUse() { FSlot->Calls[FParity].fetch_sub(1); }
    TReceiverUse(const TReceiverUse&) = delete;
    TReceiverUse& operator=(const TReceiverUse&) = delete;

    TVMLogReceiver* Receiver() const { return FReceiver; }

private:
    TCallSlot* FSlot = nullptr;
    unsigned FParity = 0;
    TVMLogReceiver* FReceiver = nullptr;
};

// A tracer (debugger) attached to this process: the TracerPid line of /proc/self/status.
bool tracerAttached()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("TracerPid:")) return line.mid(10).trimmed().toLongLong() != 0;
    return false;
}

}  // namespace

void VMSetLoggerInstance(std::shared_ptr<TVMLogReceiver> AReceiver) noexcept
{
    std::shared_ptr<TVMLogReceiver> previous;
    std::lock_guard guard(g_ownerLock);
    g_receiver.store(AReceiver.get());
    const unsigned oldParity = g_epoch.fetch_add(1) & 1;
    for (TCallSlot& slot : g_callSlots)
        while (slot.Calls[oldParity].load() != 0) std::this_thread::yield();
    previous = std::exchange(owner(), std::move(AReceiver));
}

std::shared_ptr<TVMLogReceiver> VMLoggerInstance() noexcept
{
    std::lock_guard guard(g_ownerLock);
    return owner();
}

void VMLog(const QString& ASection, const QString& AMsg, TVMLogType ALogType) noexcept
{
    try {
        const TReceiverUse use;
        if (TVMLogReceiver* logger = use.Receiver()) logger->Report(ASection, AMsg, ALogType);
    } catch (...) {
    }
}

void VMLogMessage(const QString& AMsg, TVMLogType ALogType) noexcept
{
    VMLog(QString(), AMsg, ALogType);
}

void VMLogObject(const QObject* ASender, const QString& AMsg, TVMLogType ALogType) noexcept
{
    QString section;
    try {
        if (ASender) section = ASender->objectName();
    } catch (...) {
        section = QStringLiteral("名称エラー");
    }
    VMLog(section, AMsg, ALogType);
}

QString VMLogObjectSection(const std::type_info& AType, const void* AAddress)
{
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(AAddress)));
    return VMDemangledClassName(AType) + u'(' + QString::number(low) + u')';
}

bool VMLogUnderDebugger() noexcept
{
    // Looked up once: log calls are hot.
    static const bool attached = [] {
        try {
            return tracerAttached();
        } catch (...) {
            return false;
        }
    }();
    return attached;
}

void VMDebugOut(const QString& AText) noexcept
{
    try {
        if (!VMLogUnderDebugger()) return;
        const QByteArray bytes = AText.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    } catch (...) {
    }
}

QString VMDemangledClassName(const std::type_info& AType)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : AType.name());
    std::free(demangled);
    // Drop namespaces but keep template arguments whole.
    const qsizetype templ = name.indexOf(u'<');
    const qsizetype sep = name.lastIndexOf(QStringLiteral("::"), templ < 0 ? -1 : templ);
    return sep < 0 ? name : name.mid(sep + 2);
}

qint64 VMApplicationHandle() noexcept
{
    return qint64(::getpid());
}

quint32 VMTickCount32() noexcept
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return quint32(quint64(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

// --- Line format

namespace {

void appendDate(QString& AOut, qint64 AMSecs)
{
    // Local-time conversion is costly; the text changes once a second.
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local QString cachedText;
    qint64 second = AMSecs / 1000;
    int milli = int(AMSecs % 1000);
    if (milli < 0) {
        milli += 1000;
        --second;
    }
    if (second != cachedSecond) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime);
        const QDate d = local.date();
        const QTime t = local.time();
        cachedText = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                                       t.minute(), t.second());
        cachedSecond = second;
    }
    AOut += cachedText;
    AOut += u'.';
    AOut += QChar(u'0' + milli / 100);
    AOut += QChar(u'0' + milli / 10 % 10);
    AOut += QChar(u'0' + milli % 10);
}

const QString& handleText()
{
    static const QString text = QString::number(qint32(quint32(quint64(VMApplicationHandle()))));
    return text;
}

void appendEscaped(QString& AOut, const QString& AMsg)
{
    const qsizetype size = AMsg.size();
    const QChar* p = AMsg.constData();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = p[i].unicode();
        if (c == u'\r') {
            if (i + 1 < size && p[i + 1] == u'\n') {
                AOut += QLatin1StringView("\\n");
                ++i;
            }
        } else if (c == u'\n') {
            AOut += QLatin1StringView("\\n");
        } else if (c == u'\t') {
            AOut += QLatin1StringView("\\t");
        } else {
            AOut += p[i];
        }
    }
}

bool needsEscape(const QString& AMsg)
{
    for (const QChar c : AMsg)
        if (c == u'\r' || c == u'\n' || c == u'\t') return true;
    return false;
}

}  // namespace

namespace {

void appendLine(QString& AOut, qint64 ADate, TVMLogType ALogType, const QString& ASection, const QString& AMsg)
{
    appendDate(AOut, ADate);
    AOut += u'\t';
    AOut += handleText();
    AOut += u'\t';
    AOut += ASection;
    AOut += u'\t';
    switch (ALogType) {
    case TVMLogType::ltStart: AOut += QChar(0x25BC); break;        // ▼
    case TVMLogType::ltEnd: AOut += QChar(0x25B2); break;          // ▲
    case TVMLogType::ltExclamation: AOut += QChar(0x2605); break;  // ★
    case TVMLogType::ltNormal: break;
    }
    if (needsEscape(AMsg))
        appendEscaped(AOut, AMsg);
    else
        AOut += AMsg;
}

}  // namespace

void VMAppendLogLine(QString& AOut, const TVMLog& ALog)
{
    appendLine(AOut, ALog.Date, ALog.LogType, ALog.Section, ALog.Message);
}

QString VMFormatLogLine(const TVMLog& ALog)
{
    QString line;
    line.reserve(40 + ALog.Section.size() + ALog.Message.size() + 8);
    VMAppendLogLine(line, ALog);
    return line;
}

// --- Queue

namespace {

constexpr unsigned kShards = 16;
constexpr qsizetype kFirstBlock = 4 * 1024;  // a shard that was just emptied starts small
constexpr qsizetype kBlock = 64 * 1024;
constexpr qsizetype kRecordHead = qsizetype(sizeof(quint64) + sizeof(quint32));  // number, size
constexpr qsizetype kKeepScratch = 64 * 1024;  // a thread keeps its scratch up to this size

// Threads are dealt out to the shards in turn.
unsigned shardOfThisThread()
{
    static std::atomic<unsigned> next{0};
    thread_local const unsigned shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
}

}  // namespace

struct TVMLogQueue::TBlock
{
    TBlock* Next = nullptr;
    qsizetype Capacity = 0;
    qsizetype Used = 0;
    char* Data() { return reinterpret_cast<char*>(this + 1); }
};

// A shard's producers hold its lock only to append one line; a collector takes the lock
// to move the whole chain out.
struct alignas(64) TVMLogQueue::TShard
{
    std::mutex Lock;
    TChain Chain;  // under Lock
    std::atomic<qint64> Dropped{0};
};

namespace {

// Appends AMore to AChain.
template <typename TChain>
void append(TChain& AChain, TChain AMore) noexcept
{
    if (!AMore.Head) return;
    (AChain.Tail ? AChain.Tail->Next : AChain.Head) = AMore.Head;
    AChain.Tail = AMore.Tail;
}

}  // namespace

TVMLogQueue::TVMLogQueue(qint64 ALimit, qint64 AWakeBytes, std::function<void()> AWake)
    : FLimit(ALimit),
      FWakeBytes(AWakeBytes),
      FWake(std::move(AWake)),
      FShards(new TShard[kShards]),
      FCollected(new TChain[kShards]),
      FReadPos(new qsizetype[kShards]())
{
}

TVMLogQueue::~TVMLogQueue()
{
    Clear();
}

TVMLogQueue::TBlock* TVMLogQueue::NewBlock(qsizetype ACapacity, bool& AWake, bool& AYield)
{
    const qint64 bytes = qint64(sizeof(TBlock)) + ACapacity;
    const qint64 queued = FQueuedBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (queued > FLimit) {
        FQueuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
        return nullptr;
    }
    void* memory = nullptr;
    try {
        memory = ::operator new(size_t(bytes));
    } catch (...) {
        FQueuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
        throw;
    }
    auto* block = new (memory) TBlock;
    block->Capacity = ACapacity;
    qint64 peak = FPeakBytes.load(std::memory_order_relaxed);
    while (queued > peak && !FPeakBytes.compare_exchange_weak(peak, queued, std::memory_order_relaxed)) {
    }
    if (queued >= FWakeBytes) {
        if (FWake && !FWakeSent.exchange(true, std::memory_order_relaxed)) AWake = true;
        AYield = true;
    }
    return block;
}

void TVMLogQueue::FreeBlock(TBlock* ABlock) noexcept
{
    FQueuedBytes.fetch_sub(qint64(sizeof(TBlock)) + ABlock->Capacity, std::memory_order_relaxed);
    ABlock->~TBlock();
    ::operator delete(ABlock);
}

void TVMLogQueue::FreeChain(TChain& AChain) noexcept
{
    for (TBlock* block = std::exchange(AChain.Head, nullptr); block;) FreeBlock(std::exchange(block, block->Next));
    AChain.Tail = nullptr;
}

void TVMLogQueue::Push(const QString& ASection, const QString& AMsg, TVMLogType ALogType)
{
    // Formatted outside any lock, in scratch space the thread keeps.
    thread_local QString line;
    thread_local std::vector<char> bytes;
    thread_local QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    line.truncate(0);
    appendLine(line, QDateTime::currentMSecsSinceEpoch(), ALogType, ASection, AMsg);
    line += u'\n';
    const qsizetype room = encoder.requiredSpace(line.size());
    if (qsizetype(bytes.size()) < room) bytes.resize(size_t(room));
    const auto size = quint32(encoder.appendToBuffer(bytes.data(), line) - bytes.data());
    const qsizetype need = kRecordHead + qsizetype(size);

    TShard& shard = FShards[shardOfThisThread()];
    bool wake = false;
    bool yield = false;
    {
        std::lock_guard guard(shard.Lock);
        TBlock* tail = shard.Chain.Tail;
        if (!tail || tail->Capacity - tail->Used < need) {
            tail = NewBlock(std::max(need, tail ? kBlock : kFirstBlock), wake, yield);
            if (!tail) {
                shard.Dropped.fetch_add(1, std::memory_order_relaxed);
            } else {
                (shard.Chain.Tail ? shard.Chain.Tail->Next : shard.Chain.Head) = tail;
                shard.Chain.Tail = tail;
            }
        }
        if (tail) {
            const quint64 seq = FNextSeq.fetch_add(1, std::memory_order_relaxed);
            char* out = tail->Data() + tail->Used;
            std::memcpy(out, &seq, sizeof seq);
            std::memcpy(out + sizeof seq, &size, sizeof size);
            std::memcpy(out + kRecordHead, bytes.data(), size);
            tail->Used += need;
        }
    }
    if (line.capacity() > kKeepScratch) line = QString();
    if (bytes.size() > size_t(kKeepScratch)) std::vector<char>().swap(bytes);
    if (wake) FWake();
    // A queue that fills faster than it is written lets the writer have the processor.
    if (yield) std::this_thread::yield();
}

void TVMLogQueue::Collect() noexcept
{
    // A line is numbered and stored under its shard's lock, so once every shard's lock has
    // been taken, every line numbered below the mark read first is collected. Lines from
    // the mark on may still miss an earlier line of another shard: they wait for the next
    // collection, which keeps the file in queue order.
    const quint64 mark = FNextSeq.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < kShards; ++i) {
        TShard& shard = FShards[i];
        FDropped += shard.Dropped.exchange(0, std::memory_order_relaxed);
        TChain taken;
        {
            std::lock_guard guard(shard.Lock);
            taken = std::exchange(shard.Chain, TChain());
        }
        append(FCollected[i], taken);
    }
    FWritableBelow = mark;
    FWakeSent.store(false, std::memory_order_relaxed);
}

quint64 TVMLogQueue::SeqAt(unsigned AShard) const noexcept
{
    quint64 seq;
    std::memcpy(&seq, FCollected[AShard].Head->Data() + FReadPos[AShard], sizeof seq);
    return seq;
}

bool TVMLogQueue::HasCollected() const noexcept
{
    for (unsigned i = 0; i < kShards; ++i)
        if (FCollected[i].Head && SeqAt(i) < FWritableBelow) return true;
    return false;
}

void TVMLogQueue::TakeLines(QByteArray& AOut, qsizetype AMax)
{
    // The shards with collected lines; each is in queue order, so the next line overall is
    // the one with the lowest number among their first lines.
    unsigned active[kShards];
    unsigned count = 0;
    for (unsigned i = 0; i < kShards; ++i)
        if (FCollected[i].Head) active[count++] = i;
    while (count > 0 && AOut.size() < AMax) {
        unsigned pick = 0;
        quint64 lowest = SeqAt(active[0]);
        for (unsigned k = 1; k < count; ++k) {
            const quint64 seq = SeqAt(active[k]);
            if (seq < lowest) {
                lowest = seq;
                pick = k;
            }
        }
        if (lowest >= FWritableBelow) break;
        const unsigned shard = active[pick];
        TChain& chain = FCollected[shard];
        qsizetype& pos = FReadPos[shard];
        const char* record = chain.Head->Data() + pos;
        quint32 size;
        std::memcpy(&size, record + sizeof(quint64), sizeof size);
        AOut.append(record + kRecordHead, qsizetype(size));
        pos += kRecordHead + qsizetype(size);
        if (pos < chain.Head->Used) continue;
        pos = 0;
        TBlock* done = chain.Head;
        chain.Head = done->Next;
        if (!chain.Head) {
            chain.Tail = nullptr;
            active[pick] = active[--count];
        }
        FreeBlock(done);
    }
}

qint64 TVMLogQueue::TakeDropped() noexcept
{
    return std::exchange(FDropped, 0);
}

void TVMLogQueue::Clear() noexcept
{
    for (unsigned i = 0; i < kShards; ++i) {
        {
            std::lock_guard guard(FShards[i].Lock);
            FreeChain(FShards[i].Chain);
            FShards[i].Dropped.store(0, std::memory_order_relaxed);
        }
        FDropped = 0;
        FreeChain(FCollected[i]);
        FReadPos[i] = 0;
    }
}
