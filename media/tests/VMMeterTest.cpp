// The transfer meter: averages, estimates and the sampling thread, on an injected clock.
#include "VMMeter.h"

#include "VMLogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

struct ManualMeter
{
    // Now and Answer are declared ahead of Meter so that both hold values before its constructor
    // receives callbacks that read them. Those callbacks capture this, so a ManualMeter must stay
    // at the address where it was built.
    quint32 Now = 5000;
    qint64 Answer = 0;
    TVMMeter Meter;

    ManualMeter(qint64 AStart, qint64 ATotal)
        : Meter(AStart, ATotal, [this](TVMMeter*, qint64& ATransferred) { ATransferred = Answer; },
                TVMMeterClock{[this] { return Now; }, {}, false})
    {
    }
    void Sample(qint64 AAnswer)
    {
        Answer = AAnswer;
        // The clock moves before DoTimer runs, so n samples leave exactly n * 1000 ms elapsed. The
        // meter is built with its last clock field false, and the test itself takes each sample by
        // this direct call.
        Now += 1000;
        Meter.DoTimer();
    }
};

TEST(VMMeter, PoorUntilFiveSamplesThenAverageAndEstimate)
{
    ManualMeter m(0, 3000);
    // Answers are running totals, while the meter averages their differences: 100, 200, 300 and
    // 400 here, one short of the five it needs.
    const qint64 answers[] = {100, 300, 600, 1000};
    for (qint64 a : answers) m.Sample(a);
    TmeInfo info = m.Meter.Info();
    EXPECT_TRUE(info.Poor);
    EXPECT_EQ(info.EstimateMSec, 0);
    EXPECT_EQ(info.AverageBytes, 0);
    EXPECT_EQ(info.ElapsedMSec, 4000);

    m.Sample(1500);
    info = m.Meter.Info();
    EXPECT_FALSE(info.Poor);
    // The fifth difference is 500, so the average is (100 + 200 + 300 + 400 + 500) / 5 = 300. The
    // 3000 - 1500 = 1500 bytes left then take 5 samples of 1000 ms.
    EXPECT_EQ(info.AverageBytes, 300);
    EXPECT_EQ(info.EstimateMSec, 5000);
    EXPECT_EQ(info.ElapsedMSec, 5000);
}

TEST(VMMeter, ElapsedTimeAcrossTheTickWrap)
{
    quint32 now = 0xFFFFFC18u;  // 1000 ms before the wrap
    TVMMeter meter(0, 0, {}, TVMMeterClock{[&] { return now; }, {}, false});
    now = 3000;
    // Unsigned 32-bit subtraction wraps as well: 3000 - 0xFFFFFC18 is 4000, the 1000 ms before the
    // wrap plus the 3000 after it.
    EXPECT_EQ(meter.Info().ElapsedMSec, 4000);
}

TEST(VMMeter, SmallerAnswerEmptiesTheHistory)
{
    ManualMeter m(0, 10000);
    for (qint64 a : {100, 200, 300, 400, 500, 600}) m.Sample(a);
    ASSERT_FALSE(m.Meter.Info().Poor);
    m.Sample(50);  // the owner restarted its count
    for (qint64 a : {150, 250, 350}) m.Sample(a);
    EXPECT_TRUE(m.Meter.Info().Poor);
    // The answer 50 serves only as the new base. This is the fourth difference after it, so the
    // estimate returns with 550, the fifth.
    m.Sample(450);
    EXPECT_TRUE(m.Meter.Info().Poor);
    m.Sample(550);
    const TmeInfo info = m.Meter.Info();
    EXPECT_FALSE(info.Poor);
    EXPECT_EQ(info.AverageBytes, 100);
    EXPECT_EQ(info.EstimateMSec, 94500);  // 9450 / 100 * 1000 in floating point
}

TEST(VMMeter, OnlyTheLastThirtySamplesCount)
{
    ManualMeter m(0, 1000000);
    qint64 total = 0;
    for (int i = 1; i <= 40; ++i) m.Sample(total += (i <= 10 ? 1000 : 10));
    const TmeInfo info = m.Meter.Info();
    // The ten steps of 1000 have left the window, which holds thirty steps of 10. Had all forty
    // counted, the average would be 10300 / 40, about 257.
    EXPECT_EQ(info.AverageBytes, 10);
    EXPECT_EQ(info.EstimateMSec, (1000000 - total) / 10 * 1000);
}

TEST(VMMeter, NoProgressOverTheWindowIsPoorWithoutEstimate)
{
    ManualMeter m(500, 1000);
    // Six samples satisfy the count, but every difference is 0. An estimate would divide by that
    // zero average, so the meter must stay Poor.
    for (int i = 0; i < 6; ++i) m.Sample(500);
    const TmeInfo info = m.Meter.Info();
    EXPECT_TRUE(info.Poor);
    EXPECT_EQ(info.EstimateMSec, 0);
    EXPECT_EQ(info.AverageBytes, 0);
}

TEST(VMMeter, FailingOwnerDropsTheSampleWithALogLine)
{
    VMLogCapture log;
    quint32 now = 0;
    int calls = 0;
    TVMMeter meter(0, 1000, [&](TVMMeter*, qint64& ATransferred) {
        // The counter rises before the throw, so the next answer is 400 and its difference from
        // the last good answer, 200, is 200. The bytes of the failed round are thus carried over,
        // not lost.
        if (++calls == 3) throw std::runtime_error("device gone");
        ATransferred = calls * 100;
    }, TVMMeterClock{[&] { return now; }, {}, false});
    // The clock stands still here, which shows that the average goes by the number of samples and
    // not by elapsed time.
    for (int i = 0; i < 6; ++i) meter.DoTimer();
    // Samples 1, 2, 4, 5, 6 give 100, 100, 200, 100, 100: the dropped one left the count.
    EXPECT_EQ(meter.Info().AverageBytes, 120);
    EXPECT_TRUE(log.Lines().contains(u"TVMMeter.DoTimer|device gone"_s));
}

TEST(VMMeter, WithoutAnOwnerNothingIsSampled)
{
    TVMMeter meter(0, 1000, {}, TVMMeterClock{[] { return 0u; }, {}, false});
    for (int i = 0; i < 6; ++i) meter.DoTimer();
    EXPECT_TRUE(meter.Info().Poor);
}

// The sampling thread pauses through the sleeper and asks the owner on the main thread.
TEST(VMMeter, ThreadSamplesOnTheMainThread)
{
    // These are atomic because the sleeper runs on the sampling thread while the main thread reads
    // them. They are declared outside the meter's scope so that they outlive the callbacks that
    // refer to them.
    std::atomic<int> pauses{0};
    std::atomic<int> samples{0};
    std::atomic<bool> wrongThread{false};
    QThread* mainThread = QCoreApplication::instance()->thread();
    {
        TVMMeter meter(0, 100000, [&](TVMMeter*, qint64& ATransferred) {
            if (QThread::currentThread() != mainThread) wrongThread = true;
            // Successive answers lie 1000 apart, so the average is 1000 however many samples the
            // loop below lets through.
            ATransferred = ++samples * 1000;
        }, TVMMeterClock{[] { return 0u; }, [&](int AMSec, const std::function<bool()>& AStop) {
            EXPECT_EQ(AMSec, 1000);
            ++pauses;
            return AStop();
        }, true});
        // The loop must pump events, since the sampling thread's requests are served on this
        // thread. The 30 second bound turns a stalled meter into a failed check instead of an
        // endless wait.
        QElapsedTimer bound;
        bound.start();
        while (samples < 6 && bound.elapsed() < 30000) QCoreApplication::processEvents();
        EXPECT_GE(samples.load(), 6);
        EXPECT_FALSE(meter.Info().Poor);
        EXPECT_EQ(meter.Info().AverageBytes, 1000);
    }
    EXPECT_FALSE(wrongThread);
    EXPECT_GE(pauses.load(), 6);
}

// Destroying the meter on the main thread while its thread waits for a sample to be
// served must not hang: the pending sample is dropped.
TEST(VMMeter, DestroyWhileASampleIsPending)
{
    std::atomic<int> pauses{0};
    auto meter = std::make_unique<TVMMeter>(0, 100, [](TVMMeter*, qint64& ATransferred) { ATransferred = 1; },
        TVMMeterClock{[] { return 0u; }, [&](int, const std::function<bool()>& AStop) {
            ++pauses;
            return AStop();
        }, true});
    // The wait sleeps without pumping events, so no sample can be served before the reset. The
    // processEvents call after it runs whatever is still queued, which must not reach the
    // destroyed meter.
    QElapsedTimer bound;
    bound.start();
    while (pauses < 1 && bound.elapsed() < 30000) QThread::msleep(1);
    meter.reset();
    QCoreApplication::processEvents();
    SUCCEED();
}

}  // namespace
