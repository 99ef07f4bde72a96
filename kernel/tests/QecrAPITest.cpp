/*
 * Follows an item check from CheckItems to its outcome. Items already checked let the call return
 * true and the caller carry on; otherwise it returns false and a worker on the current pigeon
 * loads them. Success dispatches the named event, seen here as a restart request, while a failure
 * replaces the pigeon and a forced eject kills it. The tests pump the event loop through WaitFor
 * until the outcome shows, and TSlowItem holds a worker inside a load.
 */
#include "QecrAPI.h"

#include "QeTestGoods.h"
#include "VMLogCapture.h"
#include "VMTestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

class TAPIKernel final : public TqecrAPI
{
public:
    TAPIKernel()
    {
        // The callbacks go in before Initialize, so nothing sent or requested during it is lost.
        API()->Socket()->SetOnTalkToJS([this](const QString& AText) {
            QMutexLocker lock(&FLock);
            FSent.push_back(json::parse(AText.toStdString()));
        });
        API()->SetOnRequestRestart([this](TqeAPI*, bool ATakeOver) { Restarts.append(ATakeOver); });
        API()->Initialize();
    }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}

    std::vector<json> Sent() const
    {
        // Copies under the same lock that guards appending, so a message sent from another thread
        // cannot change the vector midway.
        QMutexLocker lock(&FLock);
        return FSent;
    }

    QList<bool> Restarts;

private:
    mutable QMutex FLock;
    std::vector<json> FSent;
};

// An item whose check waits until the test lets it go on (or fails when told so).
struct TSlowItem
{
    TSlowItem()
    {
        // The lambda captures this, so the object must outlive the worker. Release has to be set
        // before a test ends, or the worker keeps looping here.
        Record.Hold = [this](int) {
            Entered = true;
            while (!Release) QThread::msleep(1);
            // Read only after Release, so Fail must be set first.
            if (Fail) throw std::runtime_error("unreadable");
        };
        Item = Catalog.Add(u"slow"_s);
        Item->SetCacheFile(&Record);
    }

    QeTestGoods::TCatalog Catalog;
    QeTestGoods::TResearchRecord Record;
    TcaItem* Item = nullptr;
    std::atomic<bool> Entered{false};
    std::atomic<bool> Release{false};
    std::atomic<bool> Fail{false};
};

bool WaitFor(const std::function<bool()>& ACondition)
{
    QElapsedTimer timer;
    timer.start();
    while (!ACondition()) {
        if (timer.elapsed() > 30000) return false;
        // Delivers calls queued to this thread; sleeping alone would let a condition that depends
        // on them run into the 30 second limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

TEST(QecrAPITest, CheckedItemsStartNoWorker)
{
    TAPIKernel kernel;
    QeTestGoods::TCatalog catalog;
    TcaItem* a = catalog.Add(u"a"_s);
    kernel.CheckItem(a);
    const QList<TcaItem*> items{a, nullptr};
    // True means nothing was left to check; the null entry is passed over.
    EXPECT_TRUE(kernel.CheckItems(items, u"SEC_INITIALIZE"_s, nullptr));
    EXPECT_TRUE(kernel.Pigeon()->RoutePointIsEmpty());
    EXPECT_TRUE(kernel.Restarts.isEmpty()) << "the caller goes on itself";
}

TEST(QecrAPITest, CheckedItemsDispatchTheEventAsIfThePageSentIt)
{
    TAPIKernel kernel;
    QeTestGoods::TCatalog catalog;
    QeTestGoods::TResearchRecord recordA, recordB;
    TcaItem* a = catalog.Add(u"a"_s);
    TcaItem* b = catalog.Add(u"b"_s);
    a->SetCacheFile(&recordA);
    b->SetCacheFile(&recordB);
    const json context = {{"takeOverTheCatalog", true}};
    EXPECT_FALSE(kernel.CheckItems({a, b}, u"SEC_INITIALIZE"_s, &context));
    ASSERT_TRUE(WaitFor([&] { return !kernel.Restarts.isEmpty(); }));
    EXPECT_EQ(kernel.Restarts, QList<bool>{true});
    EXPECT_EQ(recordA.Loads, 1);
    EXPECT_EQ(recordB.Loads, 1);
    EXPECT_TRUE(kernel.IsCheckedItem(a));
    // Waited for separately, as the worker may leave the pigeon only after the event was
    // dispatched.
    EXPECT_TRUE(WaitFor([&] { return kernel.Pigeon()->RoutePointIsEmpty(); }));
}

TEST(QecrAPITest, AFailedCheckRenewsThePigeonAndDispatchesNothing)
{
    VMLogCapture log;
    TAPIKernel kernel;
    TSlowItem item;
    item.Fail = true;
    item.Release = true;
    TqePigeon* before = kernel.Pigeon();
    EXPECT_FALSE(kernel.CheckItems(item.Item, u"SEC_INITIALIZE"_s, nullptr));
    ASSERT_TRUE(WaitFor([&] { return kernel.Pigeon() != before; }));
    EXPECT_TRUE(kernel.IsDeadPigeon(before));
    EXPECT_TRUE(kernel.Restarts.isEmpty());
    EXPECT_TRUE(WaitFor([&] { return log.Messages().contains(u"デバイスの認識に失敗しました"_s); }));
}

TEST(QecrAPITest, ForcedEjectKillsTheRunningWorkAndTellsThePage)
{
    TAPIKernel kernel;
    TSlowItem slow;
    QeTestGoods::TResearchRecord afterRecord;
    TcaItem* after = slow.Catalog.Add(u"after"_s);
    after->SetCacheFile(&afterRecord);
    TqePigeon* pigeon = kernel.Pigeon();
    EXPECT_FALSE(kernel.CheckItems({slow.Item, after}, u"SEC_INITIALIZE"_s, nullptr));
    // Makes sure the eject hits a worker already inside the first load, not one yet to start.
    ASSERT_TRUE(WaitFor([&] { return slow.Entered.load(); }));
    kernel.DoForceEjectLatestLocation(nullptr);
    EXPECT_EQ(pigeon->Status(), TqePigeonStatus::sKill);
    EXPECT_EQ(kernel.Pigeon(), pigeon) << "the pigeon is not retired here";
    // Read without pumping events, so the message must have been sent before the eject call
    // returned.
    const auto sent = kernel.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().value("event", ""), "SES_FORCE_EJECTED");
    slow.Release = true;
    // The worker uses the records and the catalog, so it must be gone before these locals are
    // destroyed.
    ASSERT_TRUE(WaitFor([&] { return pigeon->RoutePointIsEmpty(); }));
    EXPECT_EQ(afterRecord.Loads, 0) << "the worker stopped at its next check";
    EXPECT_TRUE(kernel.Restarts.isEmpty()) << "a killed worker dispatches nothing";
}

}  // namespace
