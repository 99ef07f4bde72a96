/*
 * Checks that SEC_SETTING_REQUEST is answered first and then handed over with the kernel already
 * quitting, and that messages received afterwards are ignored.
 */
#include "QeseSettingRequest.h"

#include "QeTestAPI.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeTest;

namespace {

TEST(QeseSettingRequest, AnswersHandsOverAndIgnoresEverythingAfter)
{
    TTestKernel kernel;
    QStringList events;
    kernel.API()->Socket()->SetOnTalkToJS([&](const QString& AText) { events << AText; });
    kernel.API()->SetOnRequestSetting([&](TqeAPI*) {
        events << (kernel.Quitting() ? u"hand-over while quitting"_s : u"hand-over"_s);
    });
    kernel.Receive(uR"({"id":"s","event":"SEC_SETTING_REQUEST"})"_s);
    EXPECT_EQ(events, QStringList({uR"({"id":"s","event":"SES_REPLY","context":{"success":true}})"_s,
                                   u"hand-over while quitting"_s}));

    events.clear();
    TqePigeon* pigeon = kernel.Pigeon();
    // None of these may leave a trace: no reply or second hand-over in events, and the same pigeon
    // as before, which shows that the cancel was dropped too.
    for (const char* code : {"SEC_CANCEL_CURRENT_PROCESSES", "SEC_SETTING_REQUEST", "SEC_INITIALIZE"})
        kernel.Receive(u"{\"id\":\"x\",\"event\":\""_s + QString::fromLatin1(code) + u"\",\"context\":{}}"_s);
    VMPumpUntil([] { return false; }, 50);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(kernel.Pigeon(), pigeon) << "the cancel did not run";
}

}  // namespace
