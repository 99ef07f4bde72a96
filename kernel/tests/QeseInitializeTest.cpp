/*
 * Sends SEC_INITIALIZE messages through a test kernel and records the restart request, the replies
 * and the restart itself in one ordered list. The restart handler only queues the reload, so a
 * test can look at the reply before the event loop runs it. The remaining tests check that a bad
 * context or a failed request gives a single error reply and no restart.
 */
#include "QeseInitialize.h"

#include "QeTestAPI.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeTest;

namespace {

class QeseInitializeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kernel.SetCatalog(&Catalog);
        // As the main form does: the restart runs later, from the event loop.
        Kernel.API()->SetOnRequestRestart([this](TqeAPI*, bool ATakeOver) {
            Events << u"restart requested"_s;
            // Queued even though it is the same thread, so the handler returns before the reload
            // starts. The lambda keeps ATakeOver by value, because it runs after the handler's
            // arguments are gone.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, ATakeOver] {
                    Kernel.LoadSetting();
                    Kernel.Initialize(ATakeOver);
                    Events << u"restarted"_s;
                },
                Qt::QueuedConnection);
        });
        Kernel.API()->Socket()->SetOnTalkToJS([this](const QString& AText) {
            Events << u"sent "_s + AText;
        });
    }

    // Declared before Kernel, so it is destroyed after the kernel that holds its address.
    TFakeCatalog Catalog;
    TTestKernel Kernel;
    QStringList Events;
};

TEST_F(QeseInitializeTest, AnswersBeforeTheRestartRuns)
{
    struct TCase
    {
        const char* Context;
        bool TakeOver;
    };
    // A missing flag and a null flag both count as false.
    const TCase cases[] = {
        {R"({"takeOverTheCatalog":true})", true},
        {R"({"takeOverTheCatalog":false})", false},
        {R"({})", false},
        {R"({"takeOverTheCatalog":null,"other":1})", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Context);
        Events.clear();
        Kernel.Services->Calls.clear();
        // Gives every round something to lose, so the count after the restart tells keeping from
        // clearing.
        Catalog.Add(u"photo"_s);
        const int itemsBefore = Catalog.Items().Count();
        TqePigeon* pigeonBefore = Kernel.Pigeon();
        Kernel.Receive(uR"({"id":"init","event":"SEC_INITIALIZE","context":)"_s + QString::fromUtf8(c.Context) + u"}"_s);
        // Exactly two entries: the reply went out inside Receive, and "restarted" is still waiting
        // in the event loop.
        EXPECT_EQ(Events, QStringList({u"restart requested"_s,
                                       uR"(sent {"id":"init","event":"SES_REPLY","context":{"success":true}})"_s}));
        EXPECT_EQ(Kernel.Services->Calls, QStringList({u"StopThumbThread"_s, u"StopCopyThread"_s}));
        // An assertion, because the checks below mean nothing until the queued restart has run.
        ASSERT_TRUE(VMPumpUntil([&] { return Events.size() == 3; }));
        EXPECT_EQ(Catalog.Items().Count(), c.TakeOver ? itemsBefore : 0) << "a take-over keeps the catalog";
        EXPECT_TRUE(Kernel.IsDeadPigeon(pigeonBefore)) << "the restart retires the running work";
    }
}

TEST_F(QeseInitializeTest, WithoutAContextNothingIsRestartedAndThatIsTheAnswer)
{
    Kernel.Receive(uR"({"id":"n","event":"SEC_INITIALIZE","context":null})"_s);
    // The condition never holds, so the loop is pumped for the whole limit and a wrongly queued
    // restart would show up in Events.
    VMPumpUntil([] { return false; }, 30);
    EXPECT_EQ(Events, QStringList({uR"(sent {"id":"n","event":"SES_REPLY","context":)"_s +
                                   uR"({"error":"EVMException","errorMessage":"takeOverTheCatalogが不正"}})"_s}));
    EXPECT_EQ(Kernel.LoadSettingCalls, 0);
}

// A restart that was not requested is answered as the error it is, not as success.
TEST_F(QeseInitializeTest, AFailedRestartRequestIsAnsweredWithItsError)
{
    struct TCase
    {
        const char* Name;
        std::function<void()> Arrange;
        const char* Context;
        const char* Reply;
    };
    // The first case removes the restart handler for the rest of the loop. The later cases still
    // expect their own errors, so those must arise before the missing handler is noticed.
    const TCase cases[] = {
        {"no restart event", [this] { Kernel.API()->SetOnRequestRestart({}); }, R"({"takeOverTheCatalog":true})",
         R"({"error":"EVMException","errorMessage":"イベントハンドラが未設定"})"},
        {"thumbnail loading does not stop", [this] { Kernel.Services->FailStopThumb = true; }, R"({})",
         R"({"error":"Exception","errorMessage":"StopThumbThread failed"})"},
        {"flag of another type", [] {}, R"({"takeOverTheCatalog":"yes"})",
         R"({"error":"EVMException","errorMessage":"takeOverTheCatalogが不正"})"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Events.clear();
        // Reset before Arrange, so the stop failure of one case does not reach the next.
        Kernel.Services->FailStopThumb = false;
        c.Arrange();
        Kernel.Receive(uR"({"id":"e","event":"SEC_INITIALIZE","context":)"_s + QString::fromUtf8(c.Context) + u"}"_s);
        VMPumpUntil([] { return false; }, 30);
        EXPECT_EQ(Events, QStringList({uR"(sent {"id":"e","event":"SES_REPLY","context":)"_s + QString::fromUtf8(c.Reply) +
                                       u"}"_s}));
    }
}

}  // namespace
