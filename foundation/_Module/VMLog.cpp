#include "VMLog.h"

#include <QDateTime>
#include <QFile>
#include <QObject>

#include <cxxabi.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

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

void VMAppendLogLine(QString& AOut, const TVMLog& ALog)
{
    appendDate(AOut, ALog.Date);
    AOut += u'\t';
    AOut += handleText();
    AOut += u'\t';
    AOut += ALog.Section;
    AOut += u'\t';
    switch (ALog.LogType) {
    case TVMLogType::ltStart: AOut += QChar(0x25BC); break;        // ▼
    case TVMLogType::ltEnd: AOut += QChar(0x25B2); break;          // ▲
    case TVMLogType::ltExclamation: AOut += QChar(0x2605); break;  // ★
    case TVMLogType::ltNormal: break;
    }
    if (needsEscape(ALog.Message))
        appendEscaped(AOut, ALog.Message);
    else
        AOut += ALog.Message;
}

QString VMFormatLogLine(const TVMLog& ALog)
{
    QString line;
    line.reserve(40 + ALog.Section.size() + ALog.Message.size() + 8);
    VMAppendLogLine(line, ALog);
    return line;
}

// --- Queue

struct TVMLogNode
{
    TVMLog Log;
    TVMLogNode* Next = nullptr;
};

namespace {

void freeNodes(TVMLogNode* AHead) noexcept
{
    while (AHead) delete std::exchange(AHead, AHead->Next);
}

}  // namespace

TVMLogQueue::~TVMLogQueue()
{
    Clear();
}

void TVMLogQueue::Push(const QString& ASection, const QString& AMsg, TVMLogType ALogType)
{
    auto* node = new TVMLogNode{TVMLog{ALogType, QDateTime::currentMSecsSinceEpoch(), ASection, AMsg}};
    node->Next = FHead.load(std::memory_order_relaxed);
    while (!FHead.compare_exchange_weak(node->Next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void TVMLogQueue::Collect() noexcept
{
    TVMLogNode* taken = FHead.exchange(nullptr, std::memory_order_acquire);
    if (!taken) return;
    // Entries collected before and not yet taken are older: they go behind.
    TVMLogNode* tail = taken;
    while (tail->Next) tail = tail->Next;
    tail->Next = FCollected;
    FCollected = taken;
}

void TVMLogQueue::TakeLines(QString& AOut, const std::function<void(const std::exception&)>& AFailed)
{
    // Oldest first.
    TVMLogNode* list = nullptr;
    for (TVMLogNode* node = std::exchange(FCollected, nullptr); node;) {
        TVMLogNode* next = node->Next;
        node->Next = list;
        list = node;
        node = next;
    }
    if (!list) return;
    qsizetype size = AOut.size();
    for (const TVMLogNode* node = list; node; node = node->Next)
        size += 48 + node->Log.Section.size() + node->Log.Message.size();
    AOut.reserve(size);
    for (const TVMLogNode* node = list; node; node = node->Next) {
        try {
            VMAppendLogLine(AOut, node->Log);
            AOut += u'\n';
        } catch (const std::exception& e) {
            AFailed(e);
        }
    }
    freeNodes(list);
}

void TVMLogQueue::Clear() noexcept
{
    freeNodes(FHead.exchange(nullptr));
    freeNodes(std::exchange(FCollected, nullptr));
}
