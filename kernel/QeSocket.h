#pragma once
// The native end of the JSON protocol with the web UI. Turns one incoming UI message into
// a request id, an event code and a context object; builds replies and pushed events and
// hands their text to the outgoing transport. It owns no transport of its own: the
// browser host passes page texts in (PostServerMessage) and carries OnTalkToJS out.

#include <nlohmann/json_fwd.hpp>

#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <functional>

class TqecrKernel;
class TqeSocket;

using TqeSocketOnTalkToJSEvent = std::function<void(const QString& AJson)>;
// AContext: the request's context object, or nullptr when the message carried "context": null.
// It belongs to the parsed message; a receiver that keeps data copies it.
using TqeSocketOnCallFromJSEvent =
    std::function<void(const QString& AID, const QString& AEvent, const nlohmann::ordered_json* AContext)>;
using TqeSocketOnBootedEvent = std::function<void(TqeSocket* ASender)>;

class TqeSocket
{
public:
    // Incoming messages nested deeper than this are rejected like texts that do not parse.
    static constexpr int MaxNesting = 256;

    TqeSocket();
    ~TqeSocket();
    TqeSocket(const TqeSocket&) = delete;
    TqeSocket& operator=(const TqeSocket&) = delete;

    TqecrKernel* Core() const { return FCore; }
    void SetCore(TqecrKernel* AValue) { FCore = AValue; }

    // "file:///<UI folder with forward slashes>/".
    const QString& URLRoot() const { return FURLRoot; }
    void SetURLRoot(const QString& AValue) { FURLRoot = AValue; }

    void SetOnBooted(TqeSocketOnBootedEvent AEvent) { FOnBooted = std::move(AEvent); }
    void SetOnTalkToJS(TqeSocketOnTalkToJSEvent AEvent) { FOnTalkToJS = std::move(AEvent); }
    void SetOnMessage(TqeSocketOnCallFromJSEvent AEvent) { FOnMessage = std::move(AEvent); }
    const TqeSocketOnCallFromJSEvent& OnMessage() const { return FOnMessage; }

    // Raises EVMException "Coreが不正" without a kernel. The first call fires OnBooted;
    // later calls do nothing.
    void Initialize();
    bool Booted() const { return FBooted; }
    // Never true: nothing in the system keeps the channel busy.
    bool Active() const { return false; }

    // Parses one UI message and fires OnMessage. A text that is not a JSON object raises
    // Exception "failure parsing json -> <text>"; a "context" that is neither an object
    // nor null raises the JSON library's complaint. OnMessage's exceptions pass unchanged.
    void OnServerMessage(const QString& AText);

    // The transport's way in, from any thread: queues the text to the channel's thread,
    // where messages are handled one at a time in arrival order. An exception of
    // OnServerMessage is logged under "VCID_UI_MESSAGE" (exclamation) and goes no further.
    void PostServerMessage(const QString& AText);
    // The same on the calling (main) thread, at once.
    void HandleServerMessage(const QString& AText) noexcept;

    // {"id","event":"SES_REPLY","context"}; no "context" without AJson (copied).
    // Raises Exception "wrong talk to js" without OnTalkToJS.
    void ReplyToClient(const QString& AID, const nlohmann::ordered_json* AJson);
    // The same with the context given as its JSON text (written as the JSON library writes it).
    void ReplyTextToClient(const QString& AID, QStringView AContextText);
    // {"event","context"}; no "context" without AJson.
    void Send(const QString& AEvent, const nlohmann::ordered_json* AJson);
    // Sends, then pumps the thread's events until BreakSendAndWait.
    void SendAndWait(const QString& AEvent, const nlohmann::ordered_json* AJson);
    void BreakSendAndWait() { FWaitBrake = true; }

private:
    void Talk(const nlohmann::ordered_json& AEnvelope);
    // The text of AHead (an object) with AContext, when given, as its member "context".
    static QString EnvelopeText(const nlohmann::ordered_json& AHead, const nlohmann::ordered_json* AContext);

    QRecursiveMutex FLock;  // serialises SendAndWait
    std::atomic<bool> FWaitBrake{false};
    bool FBooted = false;
    TqecrKernel* FCore = nullptr;
    QString FURLRoot;
    TqeSocketOnBootedEvent FOnBooted;
    TqeSocketOnTalkToJSEvent FOnTalkToJS;
    TqeSocketOnCallFromJSEvent FOnMessage;
    // Receiver of the queued incoming texts; lives on the creating thread. Declared last:
    // queued texts still pending are dropped before the events go.
    QObject FQueue;
};
