/*
 * Builds each id by joining four zero-padded hex fields: seconds, machine number, kernel thread id
 * and a counter. Clock, machine number and counter sit in one process-wide state, made on first
 * use, which the replacement functions also write. Each value is atomic by itself, not as a group,
 * so a swap during generation can mix old and new values in one id.
 */
#include "VMObjectID.h"

#include <QDateTime>
#include <QFile>
#include <QSysInfo>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>

namespace {

constexpr quint32 Mask24 = 0xFFFFFF;
constexpr double UnixEpochDays = 25569.0;  // 1970-01-01 as days since 1899-12-30
constexpr double MsPerDay = 86400000.0;

QString readMachineGuid()
{
    QFile file(QStringLiteral("/etc/machine-id"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(file.read(64)).trimmed();
}

QString computerName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? qEnvironmentVariable("HOSTNAME") : name;
}

// Milliseconds since the system started, as the counter's seed.
quint32 tickCount()
{
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    // The cast wraps about every 49.7 days; only the low 24 bits of this seed reach an id.
    return static_cast<quint32>(static_cast<quint64>(now.tv_sec) * 1000 + static_cast<quint64>(now.tv_nsec) / 1000000);
}

// The module's process-wide state, made on first use: the machine id is computed and
// the counter seeded once.
struct TState
{
    std::atomic<TVMObjectIdClock> Clock{nullptr};
    std::atomic<quint32> MachineId{VMObjectIdMachineId(readMachineGuid(), computerName())};
    std::atomic<quint32> Counter{tickCount()};
};

TState& state()
{
    // Initialisation of a local static is thread-safe, so concurrent first callers share one seed.
    static TState instance;
    return instance;
}

qint64 nowMs()
{
    const TVMObjectIdClock clock = state().Clock.load(std::memory_order_relaxed);
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

QString hexField(quint32 AValue, int AWidth)
{
    // The width is a minimum and cuts nothing, so callers must mask first: 0xAB at width 6 gives
    // "0000ab".
    return QStringLiteral("%1").arg(AValue, AWidth, 16, QLatin1Char('0'));
}

}  // namespace

quint32 VMObjectIdMachineId(const QString& AMachineGuid, const QString& AComputerName)
{
    const auto isHexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    if (AMachineGuid.size() >= 6 && std::all_of(AMachineGuid.begin(), AMachineGuid.begin() + 6, isHexDigit))
        return AMachineGuid.left(6).toUInt(nullptr, 16);
    quint32 hash = 0x010101;
    for (const QChar c : AComputerName) {
        const char16_t u = c.unicode();
        int value = -1;
        if (u >= u'0' && u <= u'9')
            value = u - u'0';
        else if (u >= u'A' && u <= u'Z')
            value = u - u'A' + 10;
        else if (u >= u'a' && u <= u'z')
            value = u - u'a' + 10;
        // Below 2^24, the hash times 36 still fits 32 bits. "A-1" skips the hyphen: 0x010101
        // becomes 0x24242E, then 0x151679.
        if (value >= 0) hash = (hash * 36 + static_cast<quint32>(value)) & Mask24;
    }
    return hash;
}

TVMObjectIdClock VMSetObjectIdClock(TVMObjectIdClock AClock)
{
    return state().Clock.exchange(AClock);
}

quint32 VMSetObjectIdMachineId(quint32 AMachineId)
{
    return state().MachineId.exchange(AMachineId & Mask24);
}

quint32 VMSetObjectIdCounter(quint32 ACounter)
{
    return state().Counter.exchange(ACounter);
}

TDateTime TBSONObjectIdGenerator::GetNow()
{
    // Half a day after the epoch, 43,200,000 ms, gives 25569.5.
    return UnixEpochDays + static_cast<double>(nowMs()) / MsPerDay;
}

QString TBSONObjectIdGenerator::GenId()
{
    TState& s = state();
    const quint32 time = static_cast<quint32>(nowMs() / 1000);
    const quint32 machine = s.MachineId.load(std::memory_order_relaxed);
    // Thread ids equal in their low 16 bits share this field: 70000 gives 1170.
    const quint32 thread = static_cast<quint32>(gettid()) & 0xFFFF;
    // The atomic increment gives concurrent callers different counts; after ffffff comes 000000.
    const quint32 counter = (s.Counter.fetch_add(1, std::memory_order_relaxed) + 1) & Mask24;
    return hexField(time, 8) + hexField(machine, 6) + hexField(thread, 4) + hexField(counter, 6);
}
