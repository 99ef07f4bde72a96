/*
 * Checks that SEC_TERMINATE_REQUEST is answered with success before the terminate event fires,
 * whether or not the clean-up fails. Without a terminate handler, a second reply under the same id
 * carries the error, which is also logged.
 */
#include "QeseTerminateRequest.h"

#include "QeTestAPI.h"
#include "VMLogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeTest;

namespace {

class QeseTerminateRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kernel.API()->Socket()->SetOnTalkToJS([this](const QString& AText) { Events << AText; });
    }

    TTestKernel Kernel;
    QStringList Events;
};

TEST_F(QeseTerminateRequestTest, StopsAnswersThenEnds)
{
    Kernel.API()->SetOnRequestTerminate([this](TqeAPI* ASender) {
        // The event is expected with a null sender; any other sender records a different text and
        // fails the comparison.
        Events << (ASender ? u"terminate from?"_s : u"terminate"_s);
    });
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing clean-up" : "clean-up");
        Events.clear();
        Kernel.Services->Calls.clear();
        Kernel.Services->FailStopThumb = failing;
        Kernel.Receive(uR"({"id":"t","event":"SEC_TERMINATE_REQUEST"})"_s);
        EXPECT_EQ(Events, QStringList({uR"({"id":"t","event":"SES_REPLY","context":{"success":true}})"_s,
                                       u"terminate"_s}));
        // The clean-up ends at its first failure: when StopThumbThread fails, StopCopyThread and
        // ClearLocations are not called, yet the events above stay the same.
        EXPECT_EQ(Kernel.Services->Calls,
                  failing ? QStringList({u"StopThumbThread"_s})
                          : QStringList({u"StopThumbThread"_s, u"StopCopyThread"_s, u"ClearLocations"_s}));
    }
}

TEST_F(QeseTerminateRequestTest, AMissingEndEventGivesASecondAnswer)
{
    VMLogCapture log;
    Kernel.Receive(uR"({"id":"t","event":"SEC_TERMINATE_REQUEST"})"_s);
    EXPECT_EQ(Events,
              QStringList({uR"({"id":"t","event":"SES_REPLY","context":{"success":true}})"_s,
                           uR"({"id":"t","event":"SES_REPLY","context":{"error":"EVMException","errorMessage":"イベントハンドラが未設定"}})"_s}));
    EXPECT_TRUE(log.Lines().contains(u"VCID_UI_MESSAGE|イベントハンドラが未設定"_s));
}

}  // namespace
