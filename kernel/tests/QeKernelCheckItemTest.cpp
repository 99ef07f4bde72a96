#include "QeKernel.h"
#include "VMExts.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

class TCheckKernel final : public TqecrKernel
{
public:
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

// A photo whose load stays open until every racing thread has asked for it, or a bound has
// passed; it can fail its first load.
class TRacedItem final : public TcaItem
{
public:
    explicit TRacedItem(int ARacers) : FRacers(ARacers) {}
    QString ID() const override { return u"raced"_s; }
    TVMProperties& Props() override { return FProps; }
    bool HasMovieData() const override { return false; }
    double MovieLengthSec() const override { return 0; }
    bool MovieHasVideo() const override { return false; }
    void ClearCacheFile() override {}
    TVMExtType ExtType() const override { return TVMExtType::extTypeJpeg; }
    void LoadAndCheckParams() override
    {
        const int load = ++Loads;
        QElapsedTimer held;
        held.start();
        while (Loads.load() < FRacers && held.elapsed() < 100) QThread::msleep(1);
        if (load <= FailLoads) throw std::runtime_error("unreadable");
    }

    std::atomic<int> Loads{0};
    int FailLoads = 0;

private:
    int FRacers;
    TVMProperties FProps;
};

// Threads that reach CheckItem together for one item: one of them loads it, and each call
// returns only once the item is checked. A failed load leaves it unchecked for the next.
TEST(QeKernelCheckItemTest, RacingThreadsCheckOneItemOnce)
{
    struct TCase
    {
        int FailLoads;
        int Loads;  // loads when every racer has returned
    } cases[] = {{0, 1}, {1, 2}};
    for (const TCase& c : cases) {
        constexpr int Racers = 8;
        TCheckKernel kernel;
        TRacedItem item(Racers);
        item.FailLoads = c.FailLoads;
        std::atomic<int> ready{0}, failures{0}, checkedOnReturn{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < Racers; ++i)
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < Racers) std::this_thread::yield();
                try {
                    kernel.CheckItem(&item);
                    if (kernel.IsCheckedItem(&item)) ++checkedOnReturn;
                } catch (const std::exception&) {
                    ++failures;
                }
            });
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(item.Loads.load(), c.Loads) << "failed loads " << c.FailLoads;
        EXPECT_EQ(failures.load(), c.FailLoads);
        EXPECT_EQ(checkedOnReturn.load(), Racers - c.FailLoads);
        EXPECT_EQ(kernel.CheckedItemCount(), 1);
    }
}

}  // namespace
