// The texts of replies and pushes: the envelope written with its context in place is the
// text of the whole envelope object, member for member and byte for byte.

#include "QeSocket.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

QString WholeEnvelopeText(const std::optional<std::string>& AID, const std::string& AEvent, const json* AContext)
{
    json envelope = json::object();
    if (AID) envelope["id"] = *AID;
    envelope["event"] = AEvent;
    if (AContext) envelope["context"] = *AContext;
    return QString::fromStdString(envelope.dump(-1, ' ', false, json::error_handler_t::replace));
}

TEST(SocketEnvelope, RepliesAndPushesAreTheTextsOfTheWholeEnvelope)
{
    const json contexts[] = {
        json(),
        json::object(),
        json::array({1, "two", nullptr}),
        json("text"),
        json{{"success", true}, {"list", json::array({json{{"name", "日本語"}, {"size", 4294967296LL}}})},
             {"nested", json{{"a", json::object()}, {"b", json::array()}}}, {"quote\"key", "back\\slash\n"}},
        json{{"bad", std::string("\xff\xfe ok \xc3")}},  // not UTF-8: replaced
        json(2.5),
        // Longer than the writer's pieces, with characters of one to four bytes cut at every offset.
        json{{"long", [] {
                  std::string text;
                  for (int i = 0; i < 40000; ++i) text += "a\xc3\xa9\xe6\x97\xa5\xf0\x9d\x84\x9e";
                  return text;
              }()},
             {"many", json::array({std::string(70001, 'x'), "\xe6\x97\xa5", std::string(65535, 'y'), "\xf0\x9d\x84\x9e"})}},
    };
    TqeSocket socket;
    QStringList sent;
    socket.SetOnTalkToJS([&sent](const QString& AText) { sent << AText; });
    for (const json& context : contexts) {
        SCOPED_TRACE(context.dump(-1, ' ', false, json::error_handler_t::replace));
        sent.clear();
        socket.ReplyToClient(u"id \"1\" ü"_s, &context);
        socket.Send(u"SES_PROGRESS"_s, &context);
        // A context written beforehand, as a worker writes a long answer.
        socket.ReplyTextToClient(u"id \"1\" ü"_s,
                                 QString::fromStdString(context.dump(-1, ' ', false, json::error_handler_t::replace)));
        ASSERT_EQ(sent.size(), 3);
        EXPECT_EQ(sent[0], WholeEnvelopeText(std::string("id \"1\" ü"), "SES_REPLY", &context));
        EXPECT_EQ(sent[1], WholeEnvelopeText(std::nullopt, "SES_PROGRESS", &context));
        EXPECT_EQ(sent[2], sent[0]);
    }
    sent.clear();
    socket.ReplyToClient(u"x"_s, nullptr);
    socket.Send(u"SES_FORCE_EJECTED"_s, nullptr);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0], WholeEnvelopeText(std::string("x"), "SES_REPLY", nullptr));
    EXPECT_EQ(sent[1], WholeEnvelopeText(std::nullopt, "SES_FORCE_EJECTED", nullptr));
}

}  // namespace
