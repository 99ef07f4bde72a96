#include "VMLogCapture.h"
#include "VMOneShotTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Runs the calling thread's event loop for AMs milliseconds.
void runEventLoop(int AMs)
{
    QEventLoop loop;
    QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(VMOneShotTimer, RunsOnceNoEarlierThanAsked)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> runs;
    StartOneShotTimer([&] { runs.push_back(clock.elapsed()); }, 50);
    // Nothing runs before the event loop does.
    QThread::msleep(80);
    EXPECT_TRUE(runs.empty());
    runEventLoop(150);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GE(runs.front(), 50);
}

TEST(VMOneShotTimer, TwoProceduresBothRunOnceOnTheCallingThread)
{
    int first = 0;
    int second = 0;
    QThread* ranOn = nullptr;
    StartOneShotTimer([&] { ++first; }, 10);
    StartOneShotTimer(
        [&] {
            ++second;
            ranOn = QThread::currentThread();
        },
        10);
    runEventLoop(120);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST(VMOneShotTimer, ProcedureMayStartTheNextTimer)
{
    // The id freed by the first timer is often handed to the second one at once.
    std::vector<int> order;
    StartOneShotTimer(
        [&] {
            order.push_back(1);
            StartOneShotTimer([&] { order.push_back(2); }, 0);
        },
        0);
    runEventLoop(120);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(VMOneShotTimer, RaisingProcedureIsStillRemoved)
{
    int runs = 0;
    StartOneShotTimer(
        [&] {
            ++runs;
            throw std::runtime_error("boom");
        },
        0);
    // The event loop's own guard stands in for the program's exception handling.
    try {
        runEventLoop(60);
    } catch (const std::runtime_error&) {
    }
    // A new timer (which gets the freed id again) runs its own procedure, not the old one.
    int later = 0;
    StartOneShotTimer([&] { ++later; }, 0);
    runEventLoop(60);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(later, 1);
}

TEST(VMOneShotTimer, RunsOnTheWorkerThreadThatAsked)
{
    QThread worker;
    QThread* ranOn = nullptr;
    bool done = false;
    QObject::connect(&worker, &QThread::started, [&] {
        StartOneShotTimer(
            [&] {
                ranOn = QThread::currentThread();
                done = true;
                QThread::currentThread()->quit();
            },
            10);
    });
    worker.start();
    ASSERT_TRUE(worker.wait(30000));
    EXPECT_TRUE(done);
    EXPECT_EQ(ranOn, &worker);
}

TEST(VMOneShotTimer, ThreadWithoutEventLoopDropsTheProcedureWithALogLine)
{
    VMLogCapture log;
    bool ran = false;
    std::thread plain([&] { StartOneShotTimer([&] { ran = true; }, 0); });
    plain.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.Lines(), QStringList{u"StartOneShotTimer|no event loop on this thread"_s});
}

}  // namespace
