/*
 * Runs small pieces of work on real TqeSocketEventThread workers and checks what reaches the page
 * and what happens to the pigeon they belong to. Each test passes a lambda to a TTestWorker, waits
 * until the worker has been deleted and then reads the messages recorded by the kernel. A success
 * is dropped once the worker's pigeon is retired; an error answers, retires the pigeon and puts a
 * new one in its place. Atomic flags hold workers back where the order of events between the
 * threads matters.
 */
#include "QeSocketEventThread.h"

#include "QeTestAPI.h"
#include "VMException.h"
#include "VMThread.h"

#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace QeTest;

namespace {

// The class name itself is checked: it appears as "error" in the reply and as ClassName in the
// thread's exception event.
VM_DECLARE_EXCEPTION(EQETestFailure, EVMException);

// A worker whose body is a function given by the test. It makes CheckContinue public so that
// lambdas and the polling helper can call it.
class TTestWorker : public TqeSocketEventThread
{
public:
    using TWork = std::function<void(TTestWorker&)>;
    TTestWorker(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID, TWork AWork)
        : TqeSocketEventThread(ACore, APigeon, AID), FWork(std::move(AWork))
    {
    }
    // The thread has to end here, while FWork and this class's DoExecute still exist; by the time
    // the base destructor runs, both are gone.
    ~TTestWorker() override { StopAndWait(); }

    using TqeSocketEventThread::CheckContinue;

protected:
    void DoExecute() override { FWork(*this); }

private:
    TWork FWork;
};

class QeSocketEventThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The event captures this fixture, so TearDown has to clear it before the fixture is
        // destroyed.
        VMSetThreadExceptionEvent([this](const TVMThreadException& AException) { Unhandled << AException.ClassName; });
    }
    void TearDown() override { VMSetThreadExceptionEvent({}); }

    // Started as a handler starts it: current pigeon, freed when it ends.
    QPointer<TTestWorker> Start(const QString& AID, TTestWorker::TWork AWork, TqePigeon* APigeon = nullptr)
    {
        // A null APigeon means the kernel's current pigeon, so a worker that really has none can't
        // be made through this helper.
        auto* worker = new TTestWorker(&Kernel, APigeon ? APigeon : Kernel.Pigeon(), AID, std::move(AWork));
        // Set before start, because a short piece of work may be over before the next line runs.
        worker->SetFreeOnTerminate(true);
        worker->start();
        return worker;
    }

    static bool WaitGone(const QPointer<TTestWorker>& AWorker)
    {
        // The QPointer turns null when the worker is deleted, which comes after its reply. Pumping
        // the event loop meanwhile lets work queued for this thread run.
        return VMPumpUntil([&] { return AWorker.isNull(); });
    }

    // Loops until cancelled; CheckContinue raises then.
    static void PollUntilCancelled(TTestWorker& AWorker)
    {
        // The loop has no exit of its own. It ends by the exception from CheckContinue, so a
        // worker that is never stopped makes WaitGone fail.
        for (;;) {
            AWorker.CheckContinue();
            QThread::msleep(2);
        }
    }

    TTestKernel Kernel;
    QStringList Unhandled;
};

TEST_F(QeSocketEventThreadTest, SuccessCarriesTheResultKeys)
{
    const auto worker = Start(u"w1"_s, [](TTestWorker& AWorker) {
        AWorker.Result()["count"] = 3;
        AWorker.ReplySuccess();
    });
    ASSERT_TRUE(WaitGone(worker));
    const auto replies = Kernel.RepliesTo(u"w1"_s);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["context"].dump(), R"({"count":3,"success":true})");
    // A finished worker must have signed off from its pigeon, or waiting for that pigeon to
    // complete would go on.
    EXPECT_TRUE(Kernel.Pigeon()->RoutePointIsEmpty());
}

TEST_F(QeSocketEventThreadTest, ProgressDetailShapes)
{
    // Estimate, elapsed time, average bytes and the poor flag, in that order; the reply writes the
    // elapsed 1200 before the estimated 5000.
    const TmeInfo estimate{5000, 1200, 4096, true};
    struct TCase
    {
        const char* Name;
        TTestWorker::TWork Report;
        const char* Context;
    };
    // Detail keys come first, with current and max appended after them. An empty info string adds
    // no "info" key at all.
    const TCase cases[] = {
        {"empty info", [](TTestWorker& W) { W.ReportProgress(1, 2, QString()); }, R"({"current":1,"max":2})"},
        {"info", [](TTestWorker& W) { W.ReportProgress(1, 2, u"写真"_s); }, R"({"info":"写真","current":1,"max":2})"},
        {"json detail", [](TTestWorker& W) {
             const json detail = json::object({{"file", "a"}});
             W.ReportProgressJson(3, 4, &detail);
         }, R"({"file":"a","current":3,"max":4})"},
        {"estimate", [&](TTestWorker& W) { W.ReportProgressWithEstimate(5, 6, estimate, u"i"_s); },
         R"({"info":"i","elapsedMSec":1200,"estimateMSec":5000,"averageBytes":4096,"poor":true,"current":5,"max":6})"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Kernel.ClearSent();
        ASSERT_TRUE(WaitGone(Start(u"p"_s, c.Report)));
        // Progress is batched by a timer on the manual clock, so nothing would leave without this
        // step. InitProgress, tested next, goes out without it.
        Kernel.Clock.Advance(250);
        const auto messages = Kernel.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0]["event"], "SES_PROGRESS");
        EXPECT_EQ(messages[0]["context"].dump(), c.Context);
    }
}

TEST_F(QeSocketEventThreadTest, InitProgressPushes)
{
    ASSERT_TRUE(WaitGone(Start(u"i"_s, [](TTestWorker& W) { W.InitProgress(); })));
    ASSERT_EQ(Kernel.Messages().size(), 1u);
    EXPECT_EQ(Kernel.Messages()[0].dump(), R"({"event":"SES_PROGRESS_INIT","context":{}})");
}

TEST_F(QeSocketEventThreadTest, SuccessOfRetiredWorkIsDropped)
{
    // Holds the worker until its pigeon has been replaced; otherwise the success could be sent
    // before the cancel. The lambda refers to this local, so the worker must be gone before the
    // test returns.
    std::atomic<bool> go{false};
    const auto worker = Start(u"late"_s, [&](TTestWorker& W) {
        while (!go) QThread::msleep(1);
        W.ReplySuccess();
    });
    Kernel.NewPigeon();  // the user cancelled meanwhile
    TqePigeon* current = Kernel.Pigeon();
    go = true;
    ASSERT_TRUE(WaitGone(worker));
    EXPECT_TRUE(Kernel.Sent().empty());
    // Dropping a late success must leave the new pigeon in place: only errors renew it.
    EXPECT_EQ(Kernel.Pigeon(), current);
}

TEST_F(QeSocketEventThreadTest, AFailureAnswersAndRenewsThePigeon)
{
    TqePigeon* before = Kernel.Pigeon();
    const auto worker = Start(u"f"_s, [](TTestWorker& W) {
        // Keys set before the failure stay in the error reply, ahead of "error" and
        // "errorMessage".
        W.Result()["done"] = 1;
        throw EQETestFailure(u"x"_s);
    });
    ASSERT_TRUE(WaitGone(worker));
    const auto replies = Kernel.RepliesTo(u"f"_s);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["context"].dump(), R"({"done":1,"error":"EQETestFailure","errorMessage":"x"})");
    EXPECT_NE(Kernel.Pigeon(), before);
    EXPECT_TRUE(Kernel.IsDeadPigeon(before));
    // The retired pigeon is still read through the old pointer, so the kernel has to keep dead
    // pigeons instead of deleting them at once.
    EXPECT_EQ(before->Status(), TqePigeonStatus::sKill);
    EXPECT_EQ(Unhandled, QStringList({u"EQETestFailure"_s})) << "a real failure goes on to the thread handling";
}

TEST_F(QeSocketEventThreadTest, CancelAndEmptyAreAnsweredButNotPassedOn)
{
    struct TCase
    {
        const char* Error;
        const char* Message;
        TTestWorker::TWork Work;
    };
    const TCase cases[] = {
        {"VMECancel", "cancel", [](TTestWorker&) { throw VMECancel(); }},
        {"VMEEmpty", "empty", [](TTestWorker&) { TqeSocketEventThread::RaiseEmpty(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Error);
        Kernel.ClearSent();
        // Fetched anew in each round, since the error of the previous case has already replaced
        // the pigeon.
        TqePigeon* before = Kernel.Pigeon();
        ASSERT_TRUE(WaitGone(Start(u"c"_s, c.Work)));
        const auto replies = Kernel.RepliesTo(u"c"_s);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["context"]["error"], c.Error);
        EXPECT_EQ(replies[0]["context"]["errorMessage"], c.Message);
        EXPECT_TRUE(Kernel.IsDeadPigeon(before)) << "every error renews the pigeon";
    }
    EXPECT_TRUE(Unhandled.isEmpty());
}

TEST_F(QeSocketEventThreadTest, OneFailureStopsTheOtherWorkersOfItsPigeon)
{
    TqePigeon* shared = Kernel.Pigeon();
    std::atomic<bool> fail{false};
    // This worker has no failure of its own; it stops only because the other one retires the
    // pigeon they share.
    const auto polling = Start(u"second"_s, PollUntilCancelled);
    const auto failing = Start(u"first"_s, [&](TTestWorker&) {
        while (!fail) QThread::msleep(1);
        throw EQETestFailure(u"x"_s);
    });
    // Counted while the failing worker is still held back. The failure adds one pigeon; the
    // polling worker then ends with an error too, but on a pigeon already retired, so it adds
    // none.
    const size_t retiredBefore = Kernel.Pigeons().size();
    fail = true;
    ASSERT_TRUE(WaitGone(failing));
    ASSERT_TRUE(WaitGone(polling));

    const auto messages = Kernel.Messages();
    ASSERT_EQ(messages.size(), 1u) << "the stopped worker's answer is dropped";
    EXPECT_EQ(messages[0]["id"], "first");
    EXPECT_EQ(Kernel.Pigeons().size(), retiredBefore + 1) << "a retired pigeon is not renewed again";
    EXPECT_TRUE(Kernel.IsDeadPigeon(shared));
    EXPECT_TRUE(shared->RoutePointIsEmpty());
}

TEST_F(QeSocketEventThreadTest, AWorkerWithoutPigeonIsNeverStoppedOrDropped)
{
    std::atomic<bool> go{false};
    // Built directly because Start would replace the null pigeon with the current one.
    auto* worker = new TTestWorker(&Kernel, nullptr, u"free"_s, [&](TTestWorker& W) {
        while (!go) QThread::msleep(1);
        W.CheckContinue();
        W.ReplySuccess();
    });
    worker->SetFreeOnTerminate(true);
    const QPointer<TTestWorker> guard(worker);
    worker->start();
    TqePigeon* before = Kernel.Pigeon();
    // Everything that stops an ordinary worker happens before go is set, so CheckContinue and
    // ReplySuccess both run after the kill and the renewal.
    before->SetStatus(TqePigeonStatus::sKill);
    Kernel.NewPigeon();
    go = true;
    ASSERT_TRUE(WaitGone(guard));
    EXPECT_EQ(Kernel.RepliesTo(u"free"_s).size(), 1u);
}

}  // namespace
