#include "QeKernel.h"
#include "QeTestGoods.h"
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
        // The load stays open until every racing thread has asked for the item, or a bound
        // has passed.
        QeTestGoods::TCatalog catalog;
        QeTestGoods::TResearchRecord record;
        record.FailLoads = c.FailLoads;
        record.Hold = [&record](int) {
            QElapsedTimer held;
            held.start();
            while (record.Loads.load() < Racers && held.elapsed() < 100) QThread::msleep(1);
        };
        TcaItem& item = *catalog.Add(u"raced"_s);
        item.SetCacheFile(&record);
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
        EXPECT_EQ(record.Loads.load(), c.Loads) << "failed loads " << c.FailLoads;
        EXPECT_EQ(failures.load(), c.FailLoads);
        EXPECT_EQ(checkedOnReturn.load(), Racers - c.FailLoads);
        EXPECT_EQ(kernel.CheckedItemCount(), 1);
    }
}

}  // namespace
