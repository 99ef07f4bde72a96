/*
 * Checks the 24-digit hex object ids: eight digits of Unix seconds, six of machine id, four of
 * thread id and six of a counter. Fixed-value tests replace the process-wide clock, machine id and
 * counter through setters that hand back the previous value, which the fixture keeps and restores.
 * The remaining tests run on the values already in place, so they depend on that restoring. The
 * last test has several threads draw from the one shared counter.
 */
#include "VMObjectID.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

#include <sys/types.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

// 2021-01-01 00:00:00.900 UTC: within the second 0x5fee6600.
qint64 newYear2021()
{
    return 1609459200900;
}

// Reads the last six of the 24 digits; text that does not parse as hex gives 0, which is also a
// valid counter.
quint32 counterOf(const QString& AId)
{
    return AId.mid(18, 6).toUInt(nullptr, 16);
}

// Puts the machine id, the clock and the counter back after a test.
class VMObjectIDSeams : public ::testing::Test
{
protected:
    // The setters return the old value, so storing a dummy is how each one is read. The body then
    // puts back the machine id and counter, while the clock stays at nullptr until a test sets
    // one.
    VMObjectIDSeams()
        : FMachineId(VMSetObjectIdMachineId(0)), FClock(VMSetObjectIdClock(nullptr)),
          FCounter(VMSetObjectIdCounter(0))
    {
        VMSetObjectIdMachineId(FMachineId);
        VMSetObjectIdCounter(FCounter);
    }
    // Runs after a failed ASSERT too, so a test that stops early does not leak its values into the
    // next.
    ~VMObjectIDSeams() override
    {
        VMSetObjectIdMachineId(FMachineId);
        VMSetObjectIdClock(FClock);
        VMSetObjectIdCounter(FCounter);
    }

private:
    quint32 FMachineId;
    TVMObjectIdClock FClock;
    quint32 FCounter;
};

}  // namespace

TEST(VMObjectID, MachineIdFromGuidOrComputerName)
{
    struct TCase
    {
        QString Guid;
        QString Name;
        quint32 Id;
    };
    const TCase cases[] = {
        {u"3f2a9c0b1d2e4f5a6b7c8d9e0f1a2b3c"_s, u"PC-01"_s, 0x3f2a9c},
        {u"3F2A9C0B-1D2E"_s, QString(), 0x3f2a9c},
        {QString(), u"PC-01"_s, 0xccaa01},  // the hyphen is skipped
        {QString(), u"pc-01"_s, 0xccaa01},
        {QString(), u"P C.0_1"_s, 0xccaa01},
        {QString(), QString(), 0x010101},
        // Not six hex digits at the start: the computer name decides.
        {u"+3f2a9c0b"_s, u"PC-01"_s, 0xccaa01},
        {u"0x3f2a9c"_s, u"PC-01"_s, 0xccaa01},
        {u"3f2a"_s, u"PC-01"_s, 0xccaa01},
        {u"zz2a9c0b"_s, u"PC-01"_s, 0xccaa01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.Guid + u'/' + c.Name).toStdString());
        EXPECT_EQ(VMObjectIdMachineId(c.Guid, c.Name), c.Id);
    }
    // A long name wraps at 24 bits.
    EXPECT_LE(VMObjectIdMachineId(QString(), u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"_s), 0xFFFFFFu);
}

TEST_F(VMObjectIDSeams, LayoutOfTimeMachineThreadAndCounter)
{
    VMSetObjectIdClock(&newYear2021);
    VMSetObjectIdMachineId(VMObjectIdMachineId(u"3f2a9c0b1d2e4f5a"_s, QString()));
    // Wider than 24 bits on purpose: the top digit is dropped, leaving 0x2344ff, and the step
    // taken before use gives 234500.
    VMSetObjectIdCounter(0x12344ff);
    const QString id = TBSONObjectIdGenerator::GenId();
    // Only the low 16 bits of the thread id fit: 70000 is 0x11170 and appears as 1170.
    const QString thread = u"%1"_s.arg(static_cast<quint32>(gettid()) & 0xFFFF, 4, 16, QLatin1Char('0'));
    EXPECT_EQ(id, u"5fee6600"_s + u"3f2a9c"_s + thread + u"234500"_s);
    // Days count from 1899-12-30, so 1970-01-01 is 25569 and 18628 days later is 44197. The 0.9 s
    // survives here, though the id holds whole seconds.
    EXPECT_DOUBLE_EQ(TBSONObjectIdGenerator::GetNow(), 44197.0 + 0.9 / 86400.0);
}

TEST_F(VMObjectIDSeams, CounterWrapsWithoutTouchingOtherFields)
{
    VMSetObjectIdClock(&newYear2021);
    VMSetObjectIdCounter(0xFFFFFE);
    const QString last = TBSONObjectIdGenerator::GenId();
    const QString wrapped = TBSONObjectIdGenerator::GenId();
    EXPECT_TRUE(last.endsWith(u"ffffff"_s)) << last.toStdString();
    EXPECT_TRUE(wrapped.endsWith(u"000000"_s)) << wrapped.toStdString();
    // The fixed clock makes the time digits comparable; a carry out of the counter would show up
    // in the thread digits.
    EXPECT_EQ(last.left(18), wrapped.left(18));
}

TEST(VMObjectID, IdsAreLowerHexAndTrackTheClockAndMachine)
{
    const QString id = TBSONObjectIdGenerator::GenId();
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{24}$"_s).match(id).hasMatch()) << id.toStdString();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The clock is read after the id is made, so a second may tick over in between.
    EXPECT_LE(std::abs(static_cast<qint64>(id.left(8).toUInt(nullptr, 16)) - now), 2);
    const double days = TBSONObjectIdGenerator::GetNow() - 25569.0;
    EXPECT_NEAR(days * 86400.0, static_cast<double>(now), 2.0);

    QFile machineId(u"/etc/machine-id"_s);
    if (machineId.open(QIODevice::ReadOnly)) {
        const QString guid = QString::fromLatin1(machineId.readAll()).trimmed();
        if (guid.size() >= 6) {
            EXPECT_EQ(id.mid(8, 6), guid.left(6).toLower());
        }
    }
}

// Ids made at once on many threads are all different, carry their thread's id and
// take consecutive counter values: none is skipped or given twice.
TEST_F(VMObjectIDSeams, ThreadsMakeDistinctIdsWithConsecutiveCounters)
{
    constexpr int ThreadCount = 8;
    constexpr int IdsPerThread = 5000;
    VMSetObjectIdCounter(0xFFFFFF - 1000);  // the run crosses the wrap
    // Sized before the threads start, so each writes only its own element and needs no lock.
    std::vector<QStringList> made(ThreadCount);
    std::vector<QString> threadFields(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([&, t] {
            threadFields[t] = u"%1"_s.arg(static_cast<quint32>(gettid()) & 0xFFFF, 4, 16, QLatin1Char('0'));
            for (int i = 0; i < IdsPerThread; ++i) made[t].append(TBSONObjectIdGenerator::GenId());
        });
    }
    for (auto& thread : threads) thread.join();

    QSet<QString> ids;
    QSet<quint32> counters;
    for (int t = 0; t < ThreadCount; ++t) {
        for (const QString& id : made[t]) {
            EXPECT_EQ(id.mid(14, 4), threadFields[t]);
            ids.insert(id);
            counters.insert(counterOf(id));
        }
    }
    EXPECT_EQ(ids.size(), ThreadCount * IdsPerThread);
    // 40000 ids are far fewer than the 2^24 counter values, so a repeat cannot come from wrapping
    // round.
    EXPECT_EQ(counters.size(), ThreadCount * IdsPerThread);
    // The first 1000 ids end at 0xFFFFFF, the others take 0 to 38999, and the id drawn afterwards
    // must get 39000.
    for (quint32 i = 0; i < ThreadCount * IdsPerThread; ++i)
        ASSERT_TRUE(counters.contains((0xFFFFFF - 1000 + 1 + i) & 0xFFFFFF)) << i;

    // The next id follows the last one given.
    EXPECT_EQ(counterOf(TBSONObjectIdGenerator::GenId()), (0xFFFFFF - 1000 + 1 + ThreadCount * IdsPerThread) & 0xFFFFFF);
}
