#pragma once
// The transfer engine behind TVMHTTP: one libcurl easy handle, one request at a time on
// the calling thread. Private to VMNetLib; no other unit includes it.
//
// A request ends in one of the failures the request routines tell apart: an answer with
// an error status (its body kept aside, never written to the target), the server closing
// the connection without an answer, an answer that stalled beyond the read time-out, and
// every other failure (no connection, name not resolved, TLS refused, broken transfer,
// the client disconnected).

#include "VMNetLib.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>

class QIODevice;

enum class TVMNetFailure { nfNone, nfProtocol, nfClosedGracefully, nfReadTimeout, nfOther };

struct TVMNetOutcome
{
    TVMNetFailure Failure = TVMNetFailure::nfNone;
    QString ClassName;           // of the failure, as the logs name it
    QString Message;
    QByteArray ErrorBody;        // the body of an answer with an error status
    std::exception_ptr Foreign;  // raised by an event and not of the system's base class
    bool Sent = false;           // the request went out: the server may have acted on it

    bool Failed() const { return Failure != TVMNetFailure::nfNone; }
};

struct TVMNetRequest
{
    QByteArray Method = "GET";  // GET, POST or HEAD
    QByteArray URL;
    QList<QByteArray> Headers;
    // A POST's body: its size, a rewind to its start and a reader (0 at the end, -1 on error).
    qint64 BodySize = 0;
    std::function<bool()> RewindBody;
    std::function<qint64(char*, qint64)> ReadBody;
    // Set when the body cannot be made (a file of a form is gone): nothing is sent.
    QString BodyFailure;
    // Where the body of an answer without error status goes; nullptr drops it.
    QIODevice* Target = nullptr;
};

struct TVMNetConfig
{
    TVMProxySetting Proxy;
    QByteArray NoProxy;          // hosts that bypass an enabled proxy
    bool SystemProxy = false;    // use the environment's proxy variables instead of Proxy
    QString CAFile;
    int ReadTimeoutMs = 60000;
    int ConnectTimeoutMs = 21000;  // 0: none
};

class TVMNetCurl
{
public:
    // AOwner: the client whose events run (nullptr: no events).
    explicit TVMNetCurl(TVMHTTP* AOwner);
    ~TVMNetCurl();
    TVMNetCurl(const TVMNetCurl&) = delete;
    TVMNetCurl& operator=(const TVMNetCurl&) = delete;

    void Configure(const TVMNetConfig& AConfig);
    TVMNetOutcome Perform(const TVMNetRequest& ARequest);

    // Any thread: the running transfer stops at its next callback. Cleared by ClearDisconnect.
    void Disconnect() { FDisconnected = true; }
    void ClearDisconnect() { FDisconnected = false; }
    bool Disconnected() const { return FDisconnected; }

    // Of the last response: -1 and "" when none arrived.
    int ResponseCode() const { return FResponseCode; }
    const QString& ResponseText() const { return FResponseText; }
    // The announced length of the last response's body; -1 when it has none.
    qint64 ContentLength() const { return FContentLength; }
    // The value of a header of the last response ("" when absent); the name without case.
    QByteArray Header(const QByteArray& AName) const;

private:
    static size_t WriteCallback(char* AData, size_t ASize, size_t ACount, void* AThis);
    static size_t ReadCallback(char* AData, size_t ASize, size_t ACount, void* AThis);
    static size_t HeaderCallback(char* AData, size_t ASize, size_t ACount, void* AThis);
    static int SeekCallback(void* AThis, curl_off_t AOffset, int AOrigin);
    static int ProgressCallback(void* AThis, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    // Runs an event; false (the transfer aborts) when it raised or disconnected the client.
    bool Event(const std::function<void()>& ACall);
    void EndWork();
    TVMNetOutcome Classify(CURLcode ACode);

    TVMHTTP* FOwner;
    CURL* FCurl = nullptr;
    char FErrorBuffer[CURL_ERROR_SIZE] = {};
    std::atomic<bool> FDisconnected{false};

    // The request running now.
    const TVMNetRequest* FRequest = nullptr;
    QByteArray FErrorBody;
    QString FEventClass;
    QString FEventMessage;
    std::exception_ptr FForeign;
    bool FWriteFailed = false;
    bool FReadBegun = false;
    bool FWriteBegun = false;
    bool FWriteEnded = false;
    qint64 FReadCount = 0;
    qint64 FWriteCount = 0;

    // The read time-out.
    int FReadTimeoutMs = 60000;
    bool FTimedOut = false;
    std::chrono::steady_clock::time_point FLastActivity;
    curl_off_t FProgressDown = -1;
    curl_off_t FProgressUp = -1;

    // The last response.
    int FResponseCode = -1;
    QString FResponseText;
    qint64 FContentLength = -1;
    QList<QByteArray> FHeaders;
};
