#include "QeSocket.h"

#include "VERarSystem.h"
#include "VMException.h"
#include "VMLogger.h"

#include <nlohmann/json.hpp>

#include <QMutexLocker>
#include <QStringDecoder>

#include <memory>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

struct TTooDeep
{
};

// The writer's UTF-8 turned into UTF-16 at the end of AText piece by piece.
class TTextSink final : public nlohmann::detail::output_adapter_protocol<char>
{
public:
    explicit TTextSink(QString& AText) : FText(AText) { FPiece.reserve(kPiece); }

    void write_character(char AChar) override
    {
        FPiece.push_back(AChar);
        if (FPiece.size() >= kPiece) Flush();
    }
    void write_characters(const char* AChars, std::size_t ALength) override
    {
        if (FPiece.size() + ALength > kPiece) Flush();
        if (ALength >= kPiece)
            Decode(AChars, ALength);
        else
            FPiece.append(AChars, ALength);
    }
    void Flush()
    {
        Decode(FPiece.data(), FPiece.size());
        FPiece.clear();
    }

private:
    // Straight into the text's own buffer; the decoder keeps a sequence cut between two
    // pieces until its end comes.
    void Decode(const char* AChars, std::size_t ALength)
    {
        if (ALength == 0) return;
        const qsizetype size = FText.size();
        FText.resize(size + FDecoder.requiredSpace(qsizetype(ALength)));
        const QChar* end = FDecoder.appendToBuffer(FText.data() + size, QByteArrayView(AChars, qsizetype(ALength)));
        FText.truncate(end - FText.constData());
    }

    static constexpr std::size_t kPiece = 64 * 1024;
    QString& FText;
    std::string FPiece;
    QStringDecoder FDecoder{QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom};
};

QString exceptionText(const std::exception& AException)
{
    if (const auto* own = dynamic_cast<const Exception*>(&AException)) return own->Message();
    return QString::fromUtf8(AException.what());
}

json parseMessage(const QString& AText)
{
    const QByteArray utf8 = AText.toUtf8();
    // The parser works without recursion, but copying and writing a value recurse: keep
    // the depth of what we hand on bounded.
    const json::parser_callback_t guard = [](int ADepth, json::parse_event_t AEvent, json&) {
        if ((AEvent == json::parse_event_t::object_start || AEvent == json::parse_event_t::array_start) &&
            ADepth >= TqeSocket::MaxNesting)
            throw TTooDeep{};
        return true;
    };
    json message;
    try {
        message = json::parse(utf8.cbegin(), utf8.cend(), guard);
    } catch (...) {
        throw Exception(u"failure parsing json -> "_s + AText);
    }
    // Blank text parses to nothing; a top-level array or scalar is no message either.
    if (!message.is_object()) throw Exception(u"failure parsing json -> "_s + AText);
    return message;
}

QString stringMember(const json& AMessage, const char* AKey)
{
    const auto it = AMessage.find(AKey);
    if (it == AMessage.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get_ref<const std::string&>());
}

}  // namespace

TqeSocket::TqeSocket() = default;

TqeSocket::~TqeSocket()
{
    FCore = nullptr;
}

void TqeSocket::Initialize()
{
    if (!FCore) throw EVMException(u"Coreが不正"_s, u"TqeSocket.Initialize"_s);
    if (FBooted) return;
    FBooted = true;
    if (FOnBooted) FOnBooted(this);
}

void TqeSocket::OnServerMessage(const QString& AText)
{
    const json message = parseMessage(AText);
    const QString id = stringMember(message, "id");
    const QString event = stringMember(message, "event");

    const json emptyContext = json::object();
    const json* context = &emptyContext;
    if (const auto it = message.find("context"); it != message.end()) {
        if (it->is_null())
            context = nullptr;
        else if (it->is_object())
            context = &*it;
        else
            throw Exception(u"failure reading json context -> "_s + QString::fromUtf8(it->type_name()) + u": "_s +
                            AText);
    }
    if (FOnMessage) FOnMessage(id, event, context);
}

void TqeSocket::PostServerMessage(const QString& AText)
{
    QMetaObject::invokeMethod(&FQueue, [this, AText] { HandleServerMessage(AText); }, Qt::QueuedConnection);
}

void TqeSocket::HandleServerMessage(const QString& AText) noexcept
{
    try {
        OnServerMessage(AText);
    } catch (const std::exception& e) {
        VMLog(u"VCID_UI_MESSAGE"_s, exceptionText(e), TVMLogType::ltExclamation);
    } catch (...) {
        VMLog(u"VCID_UI_MESSAGE"_s, u"unknown exception"_s, TVMLogType::ltExclamation);
    }
}

// Texts from the page were valid UTF-8 when parsed; replace rather than fail on anything
// else a handler may have put in.
QString TqeSocket::EnvelopeText(const json& AHead, const json* AContext)
{
    const std::string head = AHead.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!AContext) return QString::fromStdString(head);
    // The head's text with "context" as its last member, written in place: a large
    // context is neither copied into the envelope nor held as UTF-8 text on the way.
    QString text = QString::fromUtf8(head.data(), qsizetype(head.size()) - 1);
    text += AHead.empty() ? u"\"context\":"_s : u",\"context\":"_s;
    auto sink = std::make_shared<TTextSink>(text);
    nlohmann::detail::serializer<json>(sink, ' ', json::error_handler_t::replace).dump(*AContext, false, false, 0);
    sink->Flush();
    text += u'}';
    return text;
}

void TqeSocket::Talk(const json& AEnvelope)
{
    FOnTalkToJS(EnvelopeText(AEnvelope, nullptr));
}

void TqeSocket::ReplyToClient(const QString& AID, const json* AJson)
{
    if (!FOnTalkToJS) throw Exception(u"wrong talk to js"_s);
    json envelope = json::object();
    envelope["id"] = AID.toStdString();
    envelope["event"] = "SES_REPLY";
    FOnTalkToJS(EnvelopeText(envelope, AJson));
}

void TqeSocket::ReplyTextToClient(const QString& AID, QStringView AContextText)
{
    if (!FOnTalkToJS) throw Exception(u"wrong talk to js"_s);
    json envelope = json::object();
    envelope["id"] = AID.toStdString();
    envelope["event"] = "SES_REPLY";
    const std::string head = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
    // The head's text with "context" as its last member, as EnvelopeText writes it.
    QString text = QString::fromUtf8(head.data(), qsizetype(head.size()) - 1);
    text.reserve(text.size() + 12 + AContextText.size());
    text += u",\"context\":"_s;
    text += AContextText;
    text += u'}';
    FOnTalkToJS(text);
}

void TqeSocket::Send(const QString& AEvent, const json* AJson)
{
    if (!FOnTalkToJS) throw Exception(u"wrong talk to js"_s);
    json envelope = json::object();
    envelope["event"] = AEvent.toStdString();
    FOnTalkToJS(EnvelopeText(envelope, AJson));
}

void TqeSocket::SendAndWait(const QString& AEvent, const json* AJson)
{
    if (!FOnTalkToJS) throw Exception(u"wrong talk to js"_s);
    QMutexLocker locker(&FLock);
    FWaitBrake = false;
    Send(AEvent, AJson);
    while (!FWaitBrake) VMWait(50, 50);
}
