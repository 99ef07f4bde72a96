/*
 * Tests the message channel between page and kernel on its own, without a real kernel. Incoming
 * text is parsed into id, event and context and handed to the OnMessage function; outgoing replies
 * and pushes become JSON text for the OnTalkToJS function, and the fixture records both sides.
 * OnServerMessage handles a text at once and raises on bad input, while PostServerMessage queues
 * it for the event loop and logs failures. SendAndWait blocks in a nested wait until
 * BreakSendAndWait is called.
 */
#include "QeSocket.h"

#include "VMException.h"
#include "VMLogCapture.h"
#include "VMTestUtil.h"

#include <nlohmann/json.hpp>

#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// Keeps a missing context apart from an empty one, a difference the handlers can see as a null
// pointer or an empty object.
struct TReceived
{
    QString ID;
    QString Event;
    std::optional<json> Context;  // nullopt: no context object
};

// A channel whose outgoing texts and parsed messages are recorded.
class QeSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Socket.SetOnTalkToJS([this](const QString& AText) { Sent << AText; });
        Socket.SetOnMessage([this](const QString& AID, const QString& AEvent, const json* AContext) {
            TReceived r{AID, AEvent, std::nullopt};
            // Copied because the pointer is only lent for the call, while the test reads the
            // record afterwards.
            if (AContext) r.Context = *AContext;
            Received.push_back(r);
        });
    }

    // Returns the exception's text, or "<accepted>" if nothing was raised, so that one comparison
    // covers both outcomes.
    QString RejectionOf(const QString& AText)
    {
        try {
            Socket.OnServerMessage(AText);
        } catch (const Exception& e) {
            return e.Message();
        }
        return u"<accepted>"_s;
    }

    TqeSocket Socket;
    QStringList Sent;
    std::vector<TReceived> Received;
};

TEST_F(QeSocketTest, EnvelopeFieldsAreTakenOnlyWithTheirTypes)
{
    struct TCase
    {
        const char* Text;
        const char* ID;
        const char* Event;
        const char* Context;  // dump of the context, nullptr for none
    };
    // Wrong types for id and event become empty strings rather than errors. A missing context
    // arrives as an empty object, and only an explicit null arrives as no context. Unknown keys
    // are ignored, and white space around the object does no harm.
    const TCase cases[] = {
        {R"({"id":"a1","event":"SEC_GET_CART","context":{"x":1,"a":[true]}})", "a1", "SEC_GET_CART",
         R"({"x":1,"a":[true]})"},
        {R"({"id":17,"event":"SEC_GET_CART"})", "", "SEC_GET_CART", "{}"},
        {R"({"id":"n","event":"SEC_GET_CART","context":null})", "n", "SEC_GET_CART", nullptr},
        {R"({"id":"n"})", "n", "", "{}"},
        {R"({"id":null,"event":5,"context":{}})", "", "", "{}"},
        {R"({"id":["x"],"event":{"e":1},"other":"kept out"})", "", "", "{}"},
        {R"({"event":"SEC_SET_BGM","id":"日本語","context":{"名前":"値"}})", "日本語", "SEC_SET_BGM",
         R"({"名前":"値"})"},
        {" \n{\"id\":\"w\",\"event\":\"E\"}\t", "w", "E", "{}"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        Received.clear();
        Socket.OnServerMessage(QString::fromUtf8(c.Text));
        ASSERT_EQ(Received.size(), 1u);
        EXPECT_EQ(Received[0].ID, QString::fromUtf8(c.ID));
        EXPECT_EQ(Received[0].Event, QString::fromUtf8(c.Event));
        if (c.Context) {
            ASSERT_TRUE(Received[0].Context.has_value());
            EXPECT_EQ(Received[0].Context->dump(), c.Context);
        } else {
            EXPECT_FALSE(Received[0].Context.has_value());
        }
    }
}

TEST_F(QeSocketTest, TextsThatAreNoObjectAreRejectedWithTheWholeText)
{
    // One level over the limit by itself; wrapped puts the same brackets inside an otherwise valid
    // envelope, so the limit has to count levels below the context too.
    const QString deep = QString(TqeSocket::MaxNesting + 1, u'[') + QString(TqeSocket::MaxNesting + 1, u']');
    const QString wrapped = u"{\"id\":\"1\",\"context\":{\"a\":"_s + deep + u"}}"_s;
    const QString texts[] = {
        u"not json"_s, u""_s,   u"   "_s, u"[1,2]"_s, u"17"_s, u"\"text\""_s, u"{\"id\":\"1\""_s,
        u"{\"id\":\"1\"} trailing"_s, deep, wrapped,
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        // The message carries the full text, not a shortened one, even for the long nested cases.
        EXPECT_EQ(RejectionOf(text), u"failure parsing json -> "_s + text);
    }
    EXPECT_TRUE(Received.empty());
}

TEST_F(QeSocketTest, NestingUpToTheLimitIsAccepted)
{
    const int inner = TqeSocket::MaxNesting - 1;  // the envelope itself is one level
    // Counts to exactly MaxNesting: the envelope, the context object and MaxNesting - 2 arrays.
    // One more bracket pair would be refused.
    const QString text =
        u"{\"context\":{\"a\":"_s + QString(inner - 1, u'[') + QString(inner - 1, u']') + u"}}"_s;
    Socket.OnServerMessage(text);
    ASSERT_EQ(Received.size(), 1u);
}

TEST_F(QeSocketTest, ContextOfAnotherTypeIsNotDispatched)
{
    // An array, a string and the number 0 all raise. The 0 matters because it must not be treated
    // like null, which is accepted.
    for (const char* text : {R"({"id":"1","event":"E","context":[1]})", R"({"id":"1","event":"E","context":"s"})",
                             R"({"id":"1","event":"E","context":0})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Socket.OnServerMessage(QString::fromUtf8(text)), Exception);
    }
    EXPECT_TRUE(Received.empty());
    EXPECT_TRUE(Sent.isEmpty());
}

TEST_F(QeSocketTest, RepliesAndPushesKeepTheirKeyOrder)
{
    json context = json::object();
    // The keys are deliberately not in alphabetical order: a sorting JSON type would put alpha
    // first and change the text.
    context["success"] = true;
    context["zeta"] = 1;
    context["alpha"] = "ä";
    Socket.ReplyToClient(u"r1"_s, &context);
    // An empty id is still written out, while a null context drops its key. Send, unlike a reply,
    // writes no id.
    Socket.ReplyToClient(u""_s, nullptr);
    Socket.Send(u"SES_PROGRESS_INIT"_s, &context);
    Socket.Send(u"SES_FORCE_EJECTED"_s, nullptr);
    EXPECT_EQ(Sent, QStringList({
                        uR"({"id":"r1","event":"SES_REPLY","context":{"success":true,"zeta":1,"alpha":"ä"}})"_s,
                        uR"({"id":"","event":"SES_REPLY"})"_s,
                        uR"({"event":"SES_PROGRESS_INIT","context":{"success":true,"zeta":1,"alpha":"ä"}})"_s,
                        uR"({"event":"SES_FORCE_EJECTED"})"_s,
                    }));
    EXPECT_EQ(context.size(), 3u) << "the caller's object is copied, not taken";
}

TEST_F(QeSocketTest, NoOutgoingTransportSendsNothing)
{
    // A fresh channel, since the fixture's own one already has its OnTalkToJS function.
    TqeSocket socket;
    const json context = json::object();
    for (const auto& send : std::initializer_list<std::function<void()>>{
             [&] { socket.ReplyToClient(u"1"_s, &context); }, [&] { socket.Send(u"E"_s, nullptr); },
             [&] { socket.SendAndWait(u"E"_s, nullptr); }}) {
        try {
            send();
            ADD_FAILURE() << "sent without transport";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"wrong talk to js"_s);
        }
    }
}

TEST_F(QeSocketTest, InitializeNeedsACoreAndBootsOnce)
{
    int booted = 0;
    TqeSocket* sender = nullptr;
    Socket.SetOnBooted([&](TqeSocket* ASender) {
        ++booted;
        sender = ASender;
    });
    // The failed call must not use up the single boot: booted stays 0 here, and the later call
    // with a core still raises the event.
    try {
        Socket.Initialize();
        ADD_FAILURE() << "initialised without a kernel";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"Coreが不正"_s);
        EXPECT_EQ(e.Section(), u"TqeSocket.Initialize"_s);
    }
    EXPECT_EQ(booted, 0);

    int kernelStandIn = 0;  // the channel only keeps the pointer
    Socket.SetCore(reinterpret_cast<TqecrKernel*>(&kernelStandIn));
    Socket.Initialize();
    // The second call does nothing visible: booted stays at 1.
    Socket.Initialize();
    EXPECT_EQ(booted, 1);
    EXPECT_EQ(sender, &Socket);
    // Being initialised doesn't make the channel active.
    EXPECT_FALSE(Socket.Active());
}

TEST_F(QeSocketTest, PostedMessagesAreHandledInOrderAndFailuresLogged)
{
    VMLogCapture log;
    // Replaces the fixture's recorder with one that can fail on demand, to tell a handler's error
    // from a parse error.
    Socket.SetOnMessage([this](const QString& AID, const QString& AEvent, const json*) {
        if (AEvent == u"THROW"_s) throw Exception(u"handler failed"_s);
        Received.push_back({AID, AEvent, std::nullopt});
    });
    // Good and bad texts alternate, so "3" arriving proves that neither a parse failure nor a
    // raising handler stops the queue.
    Socket.PostServerMessage(uR"({"id":"1","event":"A"})"_s);
    Socket.PostServerMessage(u"garbage"_s);
    Socket.PostServerMessage(uR"({"id":"2","event":"THROW"})"_s);
    Socket.PostServerMessage(uR"({"id":"3","event":"B"})"_s);
    EXPECT_TRUE(Received.empty()) << "posting only queues";
    // Only the two good messages are recorded; once "3" is in, both failures before it have been
    // logged.
    ASSERT_TRUE(VMPumpUntil([&] { return Received.size() == 2; }));
    EXPECT_EQ(Received[0].ID, u"1"_s);
    EXPECT_EQ(Received[1].ID, u"3"_s);
    EXPECT_EQ(log.Lines(), QStringList({u"VCID_UI_MESSAGE|failure parsing json -> garbage"_s,
                                        u"VCID_UI_MESSAGE|handler failed"_s}));
    for (const TVMLogEntry& entry : log.Entries()) EXPECT_EQ(entry.Type, TVMLogType::ltExclamation);
    EXPECT_TRUE(Sent.isEmpty()) << "no id is known for a text that does not parse";
}

TEST_F(QeSocketTest, MessagesPostedToAGoneChannelAreDropped)
{
    int handled = 0;
    {
        TqeSocket socket;
        socket.SetOnMessage([&](const QString&, const QString&, const json*) { ++handled; });
        // The channel is destroyed at the end of this block, before the event loop has run, so the
        // message is still queued at that point. The counter lives outside and stays valid if the
        // handler were called.
        socket.PostServerMessage(uR"({"event":"A"})"_s);
    }
    VMPumpUntil([] { return false; }, 50);
    EXPECT_EQ(handled, 0);
}

TEST_F(QeSocketTest, OneBreakEndsNestedWaits)
{
    QStringList order;
    // Runs inside the outer wait's event loop after 30 ms and starts a second wait there. At about
    // 60 ms a single break ends both, the inner one first because it lies on top of the outer on
    // the stack.
    QTimer::singleShot(30, [&] {
        order << u"inner start"_s;
        // Scheduled before the inner SendAndWait, which doesn't return until this break comes.
        QTimer::singleShot(30, [&] { Socket.BreakSendAndWait(); });
        Socket.SendAndWait(u"INNER"_s, nullptr);
        order << u"inner end"_s;
    });
    Socket.SendAndWait(u"OUTER"_s, nullptr);
    order << u"outer end"_s;
    EXPECT_EQ(order, QStringList({u"inner start"_s, u"inner end"_s, u"outer end"_s}));
    EXPECT_EQ(Sent, QStringList({uR"({"event":"OUTER"})"_s, uR"({"event":"INNER"})"_s}));
}

}  // namespace
