// Feeds arbitrary bytes to the UI message channel as a text from the page. A text is
// either refused with the channel's own exception or handed on as id, event and context;
// whatever is handed on must go back out as a reply that parses to the same context.

#include "QeSocket.h"
#include "VMException.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using json = nlohmann::ordered_json;

struct TChannel
{
    TqeSocket Socket;
    std::optional<json> Context;
    bool Received = false;
    QString Sent;

    TChannel()
    {
        Socket.SetOnTalkToJS([this](const QString& AText) { Sent = AText; });
        Socket.SetOnMessage([this](const QString&, const QString&, const json* AContext) {
            Received = true;
            Context.reset();
            if (AContext) {
                if (!AContext->is_object()) std::abort();
                Context = *AContext;
            }
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TChannel channel;
    channel.Received = false;
    channel.Sent.clear();

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    try {
        channel.Socket.OnServerMessage(text);
    } catch (const Exception&) {
        if (channel.Received) std::abort();  // refused, yet handed on
        return 0;
    }
    if (!channel.Received) std::abort();

    channel.Socket.ReplyToClient(u"id"_s, channel.Context ? &*channel.Context : nullptr);
    const QByteArray sent = channel.Sent.toUtf8();
    const json reply = json::parse(sent.cbegin(), sent.cend(), nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) std::abort();
    if (channel.Context.has_value() != reply.contains("context")) std::abort();
    // Texts in the page's message are valid UTF-8, so nothing was replaced on the way out.
    if (channel.Context && reply["context"] != *channel.Context) std::abort();
    return 0;
}
