#include "QeseCancelCurrentProcesses.h"

#include "QeTestAPI.h"

#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace QeTest;

namespace {

// A request worker of the current pigeon: polls until stopped, or, when it allows a
// user's cancel, runs until Release and then answers success. A busy one polls only once
// it is no longer Busy.
class TRunningWorker : public TqeSocketEventThread
{
public:
    TRunningWorker(TqecrKernel* ACore, const QString& AID, bool AAllowUserCancel)
        : TqeSocketEventThread(ACore, ACore->Pigeon(), AID)
    {
        if (AAllowUserCancel)
            SetAllowingContinuePigeonStatus({TqePigeonStatus::sContinue, TqePigeonStatus::sUserCancel});
        SetFreeOnTerminate(true);
    }
    ~TRunningWorker() override { StopAndWait(); }
    std::atomic<bool> Release{false};
    std::atomic<bool> Busy{false};

protected:
    void DoExecute() override
    {
        while (Busy) QThread::msleep(2);
        while (!Release) {
            CheckContinue();
            QThread::msleep(2);
        }
        ReplySuccess();
    }
};

class QeseCancelTest : public ::testing::Test
{
protected:
    QPointer<TRunningWorker> StartWorker(const QString& AID, bool AAllowUserCancel, bool ABusy = false)
    {
        auto* worker = new TRunningWorker(&Kernel, AID, AAllowUserCancel);
        worker->Busy = ABusy;
        worker->start();
        return worker;
    }
    void Cancel(const char* AID)
    {
        Kernel.Receive(u"{\"id\":\""_s + QString::fromLatin1(AID) + u"\",\"event\":\"SEC_CANCEL_CURRENT_PROCESSES\"}"_s);
    }
    std::vector<std::string> ReplyIDs() const
    {
        std::vector<std::string> ids;
        for (const json& message : Kernel.Messages()) ids.push_back(message["id"]);
        return ids;
    }
    json ContextOf(const char* AID) const
    {
        const auto replies = Kernel.RepliesTo(QString::fromLatin1(AID));
        return replies.size() == 1 ? replies[0]["context"] : json();
    }

    TTestKernel Kernel;
};

TEST_F(QeseCancelTest, WithNothingRunningAnswersAndStillReplacesThePigeon)
{
    TqePigeon* before = Kernel.Pigeon();
    Cancel("c");
    ASSERT_TRUE(VMPumpUntil([&] { return !Kernel.Sent().empty(); }));
    EXPECT_EQ(ContextOf("c").dump(), R"({"success":true})");
    EXPECT_TRUE(Kernel.IsDeadPigeon(before));
    EXPECT_EQ(Kernel.Pigeon()->Status(), TqePigeonStatus::sContinue);
}

TEST_F(QeseCancelTest, StopsTheRunningWorkAndAnswersAfterIt)
{
    TqePigeon* before = Kernel.Pigeon();
    const auto first = StartWorker(u"w1"_s, false);
    const auto second = StartWorker(u"w2"_s, false);
    Cancel("c");
    ASSERT_TRUE(VMPumpUntil([&] { return !Kernel.RepliesTo(u"c"_s).empty(); }));
    EXPECT_TRUE(first.isNull() || first->isFinished());
    EXPECT_TRUE(second.isNull() || second->isFinished());

    // One stopped worker's answer reaches the page; it retires the pigeon, so the other's is dropped.
    const auto ids = ReplyIDs();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1], "c");
    EXPECT_EQ(ContextOf(ids[0].c_str()).dump(), R"({"error":"VMECancel","errorMessage":"cancel"})");
    EXPECT_EQ(ContextOf("c").dump(), R"({"success":true})");
    EXPECT_TRUE(Kernel.IsDeadPigeon(before));
    EXPECT_EQ(Kernel.Pigeon()->Status(), TqePigeonStatus::sContinue);
}

TEST_F(QeseCancelTest, WorkersThatGoOnUnderACancelAreNotWaitedForAndEndWithItsNewPigeon)
{
    const size_t retiredBefore = Kernel.Pigeons().size();
    TqePigeon* cancelled = Kernel.Pigeon();
    // A watcher or eject waiter: goes on after a user's cancel; the cancel must not wait for it.
    const auto waiter = StartWorker(u"w"_s, true);
    Cancel("c1");
    ASSERT_TRUE(VMPumpUntil([&] { return !Kernel.RepliesTo(u"c1"_s).empty(); }));
    EXPECT_EQ(ContextOf("c1").dump(), R"({"success":true})");
    EXPECT_TRUE(Kernel.IsDeadPigeon(cancelled));
    EXPECT_EQ(cancelled->Status(), TqePigeonStatus::sKill);
    // The kill ends the waiter; its answer belongs to a retired pigeon and is dropped.
    ASSERT_TRUE(VMPumpUntil([&] { return waiter.isNull() || waiter->isFinished(); }));
    EXPECT_EQ(ReplyIDs(), std::vector<std::string>{"c1"});

    // A second cancel on the new pigeon answers as well.
    Cancel("c2");
    ASSERT_TRUE(VMPumpUntil([&] { return !Kernel.RepliesTo(u"c2"_s).empty(); }));
    EXPECT_EQ(Kernel.Pigeons().size(), retiredBefore + 2);
}

TEST_F(QeseCancelTest, AWorkerStartedAfterTheCancelRunsOnTheNewPigeon)
{
    Cancel("c");
    ASSERT_TRUE(VMPumpUntil([&] { return !Kernel.Sent().empty(); }));
    const auto worker = StartWorker(u"after"_s, false);
    worker->Release = true;
    ASSERT_TRUE(VMPumpUntil([&] { return Kernel.Messages().size() == 2; }));
    EXPECT_EQ(ContextOf("after").dump(), R"({"success":true})");
}

// The exit of the main form: the current pigeon is killed and waited for, then the
// cancellers; a cancel still waiting then answers while the API lives and touches
// nothing of the kernel once it is gone.
TEST_F(QeseCancelTest, ACancelUnderWayAtExitEndsBeforeTheKernelGoes)
{
    TqePigeon* cancelled = Kernel.Pigeon();
    const auto worker = StartWorker(u"w"_s, false, true);
    Cancel("c");
    ASSERT_TRUE(VMPumpUntil([&] { return cancelled->Status() == TqePigeonStatus::sUserCancel; }));
    VMPumpUntil([] { return false; }, 20);
    EXPECT_EQ(RunningCancelers(), 1);

    worker->Busy = false;
    cancelled->SetStatus(TqePigeonStatus::sKill);
    cancelled->WaitComplete();
    WaitForCancelers();
    EXPECT_EQ(RunningCancelers(), 0);
    EXPECT_EQ(ContextOf("w").dump(), R"({"error":"VMECancel","errorMessage":"cancel"})");
    EXPECT_EQ(ContextOf("c").dump(), R"({"success":true})");
}

}  // namespace
