/*
 * Checks how a request code sent by the page finds its handler, and what goes back when it finds
 * none. One group of tests looks at the route table itself: its order, the argument form of its
 * rows and the all-or-nothing registration. The other feeds JSON envelopes to a TTestKernel, whose
 * Receive handles them at once, then compares the recorded replies with the lines logged under
 * VCID_UI_MESSAGE. The table is shared by the whole process, so the one test that really adds a
 * wiring does it in a child process and the counts in the others stay true.
 */
#include "QeSocketEventHandler.h"

#include "QeTestAPI.h"
#include "VMLogCapture.h"
#include "VMLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

using namespace Qt::StringLiterals;
using namespace QeTest;

namespace {

// A null AContext leaves the key out altogether, which is not the same as sending "context":null.
// AContext must be valid JSON, since json::parse throws otherwise.
QString message(const char* AID, const char* AEvent, const char* AContext = nullptr)
{
    json envelope = json::object();
    envelope["id"] = AID;
    envelope["event"] = AEvent;
    if (AContext) envelope["context"] = json::parse(AContext);
    return QString::fromStdString(envelope.dump());
}

QStringList linesOf(const VMLogCapture& ALog, const QString& ASection)
{
    QStringList out;
    for (const TVMLogEntry& entry : ALog.Entries())
        if (entry.Section == ASection) out << entry.Message;
    return out;
}

TEST(QeRouteTable, NamesEveryCodeOnceInItsOrder)
{
    const auto& table = QeRouteTable();
    // The set drops repeated codes, so its size reaches QeRouteCount only if no code occurs twice.
    std::set<std::string> codes;
    for (const TqeRoute& route : table) codes.insert(route.Code);
    EXPECT_EQ(codes.size(), size_t(QeRouteCount));

    // Samples pinned to fixed positions: inserting or moving a row in the table shifts the indexes
    // after it and fails here, even if the codes stay unique.
    struct TRow
    {
        int Index;
        const char* Code;
        TqeRouteArgs Args;
        bool Worker;
    };
    const TRow rows[] = {
        {0, "SEC_INITIALIZE", TqeRouteArgs::IDAndContext, false},
        {1, "SEC_CANCEL_CURRENT_PROCESSES", TqeRouteArgs::IDOnly, true},
        {12, "SLICE_VIDEO", TqeRouteArgs::IDAndContext, true},
        {43, "SEC_SET_VISIBLE_RANGE", TqeRouteArgs::ContextOnly, false},
        {58, "SEC_UPLOAD_FINALIZE", TqeRouteArgs::IDOnly, true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Code);
        EXPECT_STREQ(table[size_t(row.Index)].Code, row.Code);
        EXPECT_EQ(table[size_t(row.Index)].Args, row.Args);
        EXPECT_EQ(table[size_t(row.Index)].Worker, row.Worker);
    }
    const int contextOnly = int(std::count_if(table.begin(), table.end(), [](const TqeRoute& ARoute) {
        return ARoute.Args == TqeRouteArgs::ContextOnly;
    }));
    EXPECT_EQ(contextOnly, 1);
}

// The codes whose handlers exist. Grows as the subsystems behind the others land.
TEST(QeRouteTable, WiredCodes)
{
    // Filled in table order, so the expected list below has to follow the order of the table, not
    // the order in which the handlers were registered.
    QStringList wired;
    for (const TqeRoute& route : QeRouteTable()) {
        if (!route.Wired()) continue;
        wired << QString::fromLatin1(route.Code);
        // The variant must hold the function type that Args promises; a row with IDOnly and a
        // handler taking a context would fail all three branches.
        const bool formMatches =
            (route.Args == TqeRouteArgs::IDOnly && std::holds_alternative<TqeHandlerID>(route.Handler)) ||
            (route.Args == TqeRouteArgs::IDAndContext && std::holds_alternative<TqeHandlerIDContext>(route.Handler)) ||
            (route.Args == TqeRouteArgs::ContextOnly && std::holds_alternative<TqeHandlerContext>(route.Handler));
        EXPECT_TRUE(formMatches) << route.Code;
    }
    EXPECT_EQ(wired, QStringList({u"SEC_INITIALIZE"_s, u"SEC_CANCEL_CURRENT_PROCESSES"_s, u"SEC_SETTING_REQUEST"_s,
                                  u"SEC_TERMINATE_REQUEST"_s}));
}

// Has the ID-and-context form and leaves its trace in the log instead of replying, so a test can
// tell that it ran while nothing was sent.
void recordPlayAudio(TqecrKernel*, const QString& AID, const json*)
{
    VMLog(u"test"_s, u"PlayAudio "_s + AID);
}

// Has the ID-only form, which fits SEC_GET_CART but not SEC_PLAY_AUDIO; the wrong-form case below
// depends on that difference.
void recordCart(TqecrKernel*, const QString&) {}

// Returns true for any EVMException; the text is compared separately, so a wrong message is
// reported as its own failure. Other exception types pass through to the caller.
bool raisesOnRegister(std::initializer_list<TqeRouteBinding> ABindings, const QString& AMessage)
{
    try {
        QeRegisterRoutes("test", ABindings);
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), AMessage);
        return true;
    }
    return false;
}

// The found route is used without a check, so ACode has to be a code of the table.
bool wired(const char* ACode)
{
    return QeFindRoute(QString::fromLatin1(ACode))->Wired();
}

// A refused registration wires none of its codes, also those listed before the bad one.
TEST(QeRegisterRoutes, RefusesUnknownCodesWrongFormsAndSecondWirings)
{
    // Each list begins with a valid, still unwired SEC_GET_CART and goes wrong at its second
    // entry. The check at the end therefore shows that entries are not wired one by one. The last
    // list repeats a code within itself, which counts as a second wiring too.
    EXPECT_TRUE(raisesOnRegister({{"SEC_GET_CART", &recordCart}, {"SEC_NO_SUCH_CODE", &recordCart}},
                                 u"unknown request code -> SEC_NO_SUCH_CODE"_s));
    EXPECT_TRUE(raisesOnRegister({{"SEC_GET_CART", &recordCart}, {"SEC_PLAY_AUDIO", &recordCart}},
                                 u"handler form does not match -> SEC_PLAY_AUDIO"_s));
    EXPECT_TRUE(raisesOnRegister({{"SEC_GET_CART", &recordCart}, {"SEC_INITIALIZE", &recordPlayAudio}},
                                 u"request code is wired already -> SEC_INITIALIZE"_s));
    EXPECT_TRUE(raisesOnRegister({{"SEC_GET_CART", &recordCart}, {"SEC_GET_CART", &recordCart}},
                                 u"request code is wired already -> SEC_GET_CART"_s));
    EXPECT_FALSE(wired("SEC_GET_CART"));
}

// Wiring changes the process-wide table, so it runs in a child process.
TEST(QeRegisterRoutesDeathTest, WiredCodesAreDispatchedAndCannotBeWiredAgain)
{
    // The child reports through its exit code: 0 only if the handler ran with ID "7", the second
    // registration was refused and no reply was sent. The empty pattern accepts whatever the child
    // prints.
    EXPECT_EXIT(
        {
            QeRegisterRoutes("test", std::initializer_list<TqeRouteBinding>{{"SEC_PLAY_AUDIO", &recordPlayAudio}});
            TTestKernel kernel;
            VMLogCapture log;
            kernel.Receive(message("7", "SEC_PLAY_AUDIO", "{}"));
            const bool called = linesOf(log, u"test"_s) == QStringList{u"PlayAudio 7"_s};
            const bool again = raisesOnRegister({{"SEC_PLAY_AUDIO", &recordPlayAudio}},
                                                u"request code is wired already -> SEC_PLAY_AUDIO"_s);
            std::exit(called && again && kernel.Sent().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Log is declared after Kernel, so it is built once the kernel is set up and destroyed before the
// kernel stops its workers.
class QeDispatchTest : public ::testing::Test
{
protected:
    TTestKernel Kernel;
    VMLogCapture Log;
};

TEST_F(QeDispatchTest, CodesNotInTheTableAreIgnoredWithALogLine)
{
    // Codes match exactly: other letter case, a trailing space and the empty string are all
    // unknown. LoadSettingCalls staying 0 shows that no near match reached the initialise handler.
    for (const char* code : {"sec_initialize", "SEC_INITIALIZE ", "", "SEC_UNKNOWN", "Sec_Cancel_Current_Processes"})
        Kernel.Receive(message("1", code));
    EXPECT_TRUE(Kernel.Sent().empty());
    EXPECT_EQ(Kernel.LoadSettingCalls, 0);
    EXPECT_EQ(linesOf(Log, u"VCID_UI_MESSAGE"_s),
              QStringList({u"ignored request \"sec_initialize\""_s, u"ignored request \"SEC_INITIALIZE \""_s,
                           u"ignored request \"\""_s, u"ignored request \"SEC_UNKNOWN\""_s,
                           u"ignored request \"Sec_Cancel_Current_Processes\""_s}));
}

TEST_F(QeDispatchTest, AHugeUnknownCodeIsLoggedShort)
{
    const QString code(100000, u'X');
    Kernel.Receive(u"{\"id\":\"1\",\"event\":\""_s + code + u"\"}"_s);
    const QStringList lines = linesOf(Log, u"VCID_UI_MESSAGE"_s);
    ASSERT_EQ(lines.size(), 1);
    // The code has 100000 characters, yet the line with its fixed wording must stay under 100, so
    // a page can't flood the log with one message.
    EXPECT_LT(lines[0].size(), 100);
    EXPECT_TRUE(Kernel.Sent().empty());
}

TEST_F(QeDispatchTest, CodesNotYetWiredAreAnsweredWithTheirName)
{
    int answered = 0;
    for (const TqeRoute& route : QeRouteTable()) {
        // Wired rows would run real handlers, and the ContextOnly row gets no reply, so both are
        // left out.
        if (route.Wired() || route.Args == TqeRouteArgs::ContextOnly) continue;
        SCOPED_TRACE(route.Code);
        Kernel.ClearSent();
        Kernel.Receive(message("r", route.Code, "{}"));
        const auto replies = Kernel.RepliesTo(u"r"_s);
        ASSERT_EQ(replies.size(), 1u);
        const json& context = replies[0]["context"];
        EXPECT_EQ(context["error"], "EQENotImplemented");
        EXPECT_EQ(context["errorMessage"], std::string(route.Code) + " is not implemented");
        EXPECT_FALSE(context.contains("success"));
        ++answered;
    }
    // Five rows are skipped: the four codes listed in WiredCodes and SEC_SET_VISIBLE_RANGE. Wiring
    // another code that takes an ID raises this number by one, here and in the log count.
    EXPECT_EQ(answered, QeRouteCount - 5);
    EXPECT_EQ(linesOf(Log, u"VCID_UI_MESSAGE"_s).size(), QeRouteCount - 5);
}

TEST_F(QeDispatchTest, NumericIDIsAnsweredWithTheEmptyID)
{
    // The number 17 is not taken over as "17"; a non-string id counts as empty. The reply still
    // goes out and carries "id":"".
    Kernel.Receive(uR"({"id":17,"event":"SEC_GET_CART"})"_s);
    ASSERT_EQ(Kernel.Messages().size(), 1u);
    EXPECT_EQ(Kernel.Messages()[0]["id"], "");
    EXPECT_EQ(Kernel.Messages()[0]["event"], "SES_REPLY");
}

TEST_F(QeDispatchTest, VisibleRangeIsNeverAnswered)
{
    // The message has an id, but the route's ContextOnly form passes none on, so the missing
    // handler shows up in the log alone.
    Kernel.Receive(message("v", "SEC_SET_VISIBLE_RANGE", R"({"items":[]})"));
    EXPECT_TRUE(Kernel.Sent().empty());
    EXPECT_EQ(linesOf(Log, u"VCID_UI_MESSAGE"_s), QStringList({u"SEC_SET_VISIBLE_RANGE is not implemented"_s}));
}

TEST_F(QeDispatchTest, AHandlerThatRaisesIsAnsweredAndLogged)
{
    // No restart event: the initialise handler raises.
    Kernel.Receive(message("i", "SEC_INITIALIZE", R"({"takeOverTheCatalog":true})"));
    const auto replies = Kernel.RepliesTo(u"i"_s);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].dump(),
              R"({"id":"i","event":"SES_REPLY","context":{"error":"EVMException","errorMessage":"イベントハンドラが未設定"}})");
    // Searches all entries rather than comparing the whole log, because the handler may log other
    // lines before it raises.
    bool logged = false;
    for (const TVMLogEntry& entry : Log.Entries())
        logged |= entry.Section == u"VCID_UI_MESSAGE"_s && entry.Message == u"イベントハンドラが未設定"_s &&
                  entry.Type == TVMLogType::ltExclamation;
    EXPECT_TRUE(logged) << Log.Lines().join(u'\n').toStdString();
}

TEST_F(QeDispatchTest, AFailedErrorAnswerReplacesTheHandlersException)
{
    // Without an outgoing function the "not implemented" answer raises in its turn. That second
    // exception is the one logged, and the text about SEC_GET_CART does not appear.
    Kernel.API()->Socket()->SetOnTalkToJS({});
    Kernel.Receive(message("1", "SEC_GET_CART"));
    EXPECT_EQ(linesOf(Log, u"VCID_UI_MESSAGE"_s), QStringList({u"wrong talk to js"_s}));
}

TEST_F(QeDispatchTest, AHugeContextReachesItsHandler)
{
    bool takeOver = false;
    Kernel.API()->SetOnRequestRestart([&](TqeAPI*, bool ATakeOver) { takeOver = ATakeOver; });
    // The items take 20000 x 27 = 540000 characters and the note another 262144. The flag stands
    // last, so takeOver turns true only if the context arrived whole; the "x" closes the list
    // after the last comma.
    const QString text = uR"({"id":"h","event":"SEC_INITIALIZE","context":{"items":[)"_s +
                         uR"("0123456789abcdef01234567",)"_s.repeated(20000) + uR"("x"],"note":")"_s +
                         QString(1 << 18, u'あ') + uR"(","takeOverTheCatalog":true}})"_s;
    Kernel.Receive(text);
    const auto replies = Kernel.RepliesTo(u"h"_s);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["context"].dump(), R"({"success":true})");
    EXPECT_TRUE(takeOver);
}

TEST_F(QeDispatchTest, NothingIsHandledWhileQuitting)
{
    Kernel.SetQuitting(true);
    Kernel.API()->SetOnRequestRestart([](TqeAPI*, bool) { ADD_FAILURE() << "restart while quitting"; });
    for (const char* code : {"SEC_INITIALIZE", "SEC_CANCEL_CURRENT_PROCESSES", "SEC_GET_CART", "UNKNOWN"})
        Kernel.Receive(message("q", code, "{}"));
    // The predicate is never true, so this just runs the event loop for 50 ms and gives anything
    // queued or started by mistake the time to show up.
    VMPumpUntil([] { return false; }, 50);
    EXPECT_TRUE(Kernel.Sent().empty());
    EXPECT_TRUE(Kernel.Services->Calls.isEmpty());
    EXPECT_TRUE(Log.Lines().isEmpty());
}

}  // namespace
