#pragma once
// HTTP and HTTPS: the one way the programs talk to web servers.
//
// A client (TVMHTTP) serves one request routine: VMCreateIdHTTP makes it with the proxy,
// redirect and time-out settings and registers it as live, the routine runs its attempts
// on the calling thread, VMFreeIdHTTP releases it. A running request is cancelled by
// disconnecting its client and taking it off the live list (VMCancelIdHTTP); the routine
// then answers 3.
//
// The request routines never raise for a network failure or a refusal by the server: they
// answer a result code (TVMHttpResult), log every failed attempt and keep the last status
// in VMLastResponseCode/VMLastResponseText. Each keeps the program-wide minimum interval
// between network accesses and waits at least 10 seconds between a failed attempt and
// the next. Only an exception that a progress event raises and that is not of the system's
// exception base class passes through, after the client has been released.
//
// TLS: the peer's certificate and host name are verified against the system's store (or
// the CA file of TVMNetSettings); TLS 1.2 or newer; a request that starts on https follows
// redirects only to https.
//
// The module state is shared by all threads and guarded by one lock, never held across a
// request or a wait.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>

class QBuffer;
class QFile;
class QIODevice;
class TVMNetCurl;

// --- Proxy, module state and settings ------------------------------------------------

struct TVMProxySetting
{
    bool Enabled = false;
    QString HostName;
    int Port = 8080;
    QString UserName;
    QString Password;

    bool operator==(const TVMProxySetting&) const = default;
};

// The proxy every client uses while Enabled. At module start the system's setting
// (VMGetSystemProxySetting); the edition may overwrite it from its settings file.
TVMProxySetting VMProxySetting();
void VMSetProxySetting(const TVMProxySetting& AValue);

// Base address of the shop server that VMTIsServerConnectable tests; at module start the
// build's built-in address.
QString VMServerURL();
void VMSetServerURL(const QString& AValue);

// Minimum milliseconds from the end of one network access to the start of the next;
// 0 or less: no spacing. 0 at module start.
int VMNetAccessInterval();
void VMSetNetAccessInterval(int AValue);

// Tick count (VMTickCount32) at the end of the last network access; 0: none yet.
quint32 VMLastNetAccessTick();
void VMStampNetAccess();

// Status code and status line ("HTTP/1.1 404 Not Found") of the last response, stored when
// a request routine or a connectivity test releases its client.
int VMLastResponseCode();
QString VMLastResponseText();

// What tests and the platform set up; the defaults serve the programs.
struct TVMNetSettings
{
    QString CAFile;                            // PEM file of trusted CAs; empty: the system's store
    int ReadTimeoutMs = 60000;                 // a connected transfer idle this long fails (checked about once a second)
    int ConnectTimeoutMs = 21000;              // a connection (TLS and proxy included) not made by then fails; 0: none
    std::function<quint32()> TickCount;        // empty: VMTickCount32
    std::function<void(int AMs)> Sleep;        // the pause of VMWaitNetAccessInterval; empty: a plain sleep
};
TVMNetSettings VMNetSettings();
// Returns the previous settings.
TVMNetSettings VMSetNetSettings(const TVMNetSettings& AValue);

// The proxy that the system's settings give. The proxy variables of the environment stand
// in for the Internet settings: "http_proxy" as the http entry, "https_proxy" (or
// "HTTPS_PROXY") as the https entry, each "[scheme://][user:pass@]host:port[/]". User name
// and password are never taken from the system. See VMParseProxyServer.
TVMProxySetting VMGetSystemProxySetting();
// The reading of the system's proxy server text: pieces separated by ";"; either one
// "host:port", or entries per protocol ("http=host:port;https=host:port") of which only
// the http entries count, a later one overriding an earlier one; a malformed entry ends
// the reading. Whatever cannot be read leaves the proxy off (or as far as it was read).
TVMProxySetting VMParseProxyServer(const QString& AProxyServer);

// Sleeps as the spacing asks (at least 10,000 ms after the last access when ARetry) and
// stamps the access; returns at once without stamping when there is nothing to keep.
void VMWaitNetAccessInterval(bool ARetry);

// --- Client ----------------------------------------------------------------------------

enum class TWorkMode { wmRead, wmWrite };

class TVMHTTP;
// The client's progress events, on the thread that runs the request. AWorkCountMax is the
// size announced (0 when unknown); AWorkCount the bytes moved so far in this direction.
using TWorkBeginEvent = std::function<void(TVMHTTP* ASender, TWorkMode AWorkMode, qint64 AWorkCountMax)>;
using TWorkEvent = std::function<void(TVMHTTP* ASender, TWorkMode AWorkMode, qint64 AWorkCount)>;
using TWorkEndEvent = std::function<void(TVMHTTP* ASender, TWorkMode AWorkMode)>;

// One HTTP client over its own connection handle, used by one thread at a time.
class TVMHTTP
{
public:
    TVMHTTP();
    ~TVMHTTP();
    TVMHTTP(const TVMHTTP&) = delete;
    TVMHTTP& operator=(const TVMHTTP&) = delete;

    // Breaks off the request that runs now (safe from any thread): its transfer stops at
    // the next progress call and the attempt fails.
    void Disconnect();

    // Status code and status line of the last response (-1 and "" when none arrived).
    int ResponseCode() const;
    QString ResponseText() const;

    const TWorkBeginEvent& OnWorkBegin() const { return FOnWorkBegin; }
    void SetOnWorkBegin(TWorkBeginEvent AValue) { FOnWorkBegin = std::move(AValue); }
    const TWorkEvent& OnWork() const { return FOnWork; }
    void SetOnWork(TWorkEvent AValue) { FOnWork = std::move(AValue); }
    const TWorkEndEvent& OnWorkEnd() const { return FOnWorkEnd; }
    void SetOnWorkEnd(TWorkEndEvent AValue) { FOnWorkEnd = std::move(AValue); }

    // The transfer engine (VMNetCurl.h, private to the module).
    TVMNetCurl& Curl() const { return *FCurl; }

private:
    TWorkBeginEvent FOnWorkBegin;
    TWorkEvent FOnWork;
    TWorkEndEvent FOnWorkEnd;
    std::unique_ptr<TVMNetCurl> FCurl;
};

// Makes a client for AURL (which must begin with "http", any case) with the proxy of
// VMProxySetting, redirects followed and the read time-out, installs the events and
// registers it as live. A connection attempt ends after the connect time-out, an idle
// transfer after the read time-out (TVMNetSettings). False, AHTTP empty, otherwise (logged
// when making it failed).
bool VMCreateIdHTTP(std::unique_ptr<TVMHTTP>& AHTTP, const QString& AURL, TWorkBeginEvent AOnWorkBegin = {},
                    TWorkEvent AOnWork = {}, TWorkEndEvent AOnWorkEnd = {});
// Takes the client off the live list (when there) and frees it; AHTTP becomes empty.
void VMFreeIdHTTP(std::unique_ptr<TVMHTTP>& AHTTP);
// Takes the client off the live list without disconnecting or freeing it; its request
// routine then answers 3. The caller disconnects it first.
void VMCancelIdHTTP(TVMHTTP* AHTTP);
// True when the client is not on the live list.
bool VMIsIdHTTPCancelled(TVMHTTP* AHTTP);
// The number of live clients.
int VMLiveHTTPCount();
// Disconnects every live client and takes it off the list: every running request ends
// as cancelled. Any thread.
void VMCancelAllIdHTTP();

// Reachability of AURL by HEAD requests, up to ARetry + 1 (a negative ARetry means 5), one
// right after the other: true when the server answered with a status from 100 to 404 or
// closed the connection without an answer. No spacing, no stamp.
bool VMTIsConnectable(const QString& AURL, int ARetry);
bool VMTIsServerConnectable(int ARetry);
// The same with its own connect time-out in place of the settings' one (0: none).
bool VMTIsConnectable(const QString& AURL, int ARetry, int AConnectTimeoutMs);
bool VMTIsServerConnectable(int ARetry, int AConnectTimeoutMs);

// --- Requests with retries -------------------------------------------------------------

// Result of the request routines: 0 success, 1 every attempt failed (or they ended early:
// a time-out, an unusable answer), 2 nothing sent (argument missing, no "http" URL, no
// client), 3 cancelled (wins over 0 and 1).
using TVMHttpResult = quint8;
inline constexpr TVMHttpResult hrSuccess = 0;
inline constexpr TVMHttpResult hrFailure = 1;
inline constexpr TVMHttpResult hrNotSent = 2;
inline constexpr TVMHttpResult hrCancelled = 3;

// A multipart form ("multipart/form-data") sent by VMHttpPostMultipart. Text fields are
// UTF-8; a file part reads its file when the form is sent.
class TVMMultiPartFormDataStream
{
public:
    TVMMultiPartFormDataStream();
    ~TVMMultiPartFormDataStream();
    TVMMultiPartFormDataStream(const TVMMultiPartFormDataStream&) = delete;
    TVMMultiPartFormDataStream& operator=(const TVMMultiPartFormDataStream&) = delete;

    void AddFormField(const QString& AFieldName, const QString& AFieldValue);
    // The part's file name is the file's name without its folder.
    void AddFile(const QString& AFieldName, const QString& AFileName, const QString& AContentType);

    const QByteArray& Boundary() const { return FBoundary; }
    // "multipart/form-data; boundary=..."
    QByteArray RequestContentType() const;
    // The size of the whole form with the files as they are now; -1 when a file is missing.
    qint64 Size() const;

    // Reading the form: Reset starts at its beginning (false when a file cannot be opened),
    // Read gives up to AMax bytes (0 at the end, -1 on a read error).
    bool Reset();
    qint64 Read(char* AData, qint64 AMax);
    // The first file of the form that is not there now; "" when all are.
    QString MissingFile() const;

private:
    struct TPart;
    QByteArray FBoundary;
    QList<std::shared_ptr<TPart>> FParts;
    qsizetype FIndex = 0;
    qint64 FOffset = 0;
    std::unique_ptr<QFile> FFile;  // the file part being read
};

// A connection that the server closes before a status line arrived is a network failure,
// retried like a reset; one closed after it ends the request with what arrived.
//
// An answer with an error status whose body begins with a success status line is salvaged:
// the body after its header block goes to the target as lines in the ANSI code page, each
// ended by CR LF, and the request succeeds.
//
// GET of AURL with the items of AParams ("name=value", percent-encoded here) as the query;
// the body goes to AStream from its position (each attempt starts there afresh), which is
// then set to 0. AFileName: the "filename" of the answer's Content-Disposition, or "".
TVMHttpResult VMHttpGet(const QString& AURL, const QStringList* AParams, QIODevice* AStream, QString& AFileName,
                        int ARetry = -1, TWorkBeginEvent AOnWorkBegin = {}, TWorkEvent AOnWork = {},
                        TWorkEndEvent AOnWorkEnd = {});
TVMHttpResult VMHttpGetWithoutFileName(const QString& AURL, const QStringList* AParams, QIODevice* AStream,
                                       int ARetry = -1, TWorkBeginEvent AOnWorkBegin = {}, TWorkEvent AOnWork = {},
                                       TWorkEndEvent AOnWorkEnd = {});
// POST of AForm as a URL-encoded form (UTF-8), each item one "name=value" pair.
TVMHttpResult VMHttpPost(const QString& AURL, const QStringList* AForm, QBuffer* AResponse, int ARetry = -1,
                         TWorkBeginEvent AOnWorkBegin = {}, TWorkEvent AOnWork = {}, TWorkEndEvent AOnWorkEnd = {});
// The same for a request that must not reach the server twice (an order code handed out, an
// order ended): an answer with a 5xx status may come after the server acted, so it ends the
// attempts at once (1); every other failure is retried as above.
TVMHttpResult VMHttpPostOnServerErrorOnce(const QString& AURL, const QStringList* AForm, QBuffer* AResponse,
                                          int ARetry = -1);
// The same for a request whose repeat the server cannot tell from a new one (an order code
// handed out): besides a 5xx answer, a connection closed, reset or cut off after the request
// went out ends the attempts (1). Retried: failures before anything was sent (no connection)
// and answers with another error status.
TVMHttpResult VMHttpPostOnce(const QString& AURL, const QStringList* AForm, QBuffer* AResponse, int ARetry = -1);
// POST of AJson written compact as UTF-8, "application/json; charset=utf-8".
TVMHttpResult VMHttpPostJSON(const QString& AURL, const nlohmann::ordered_json* AJson, QBuffer* AResponse,
                             int ARetry = -1, TWorkBeginEvent AOnWorkBegin = {}, TWorkEvent AOnWork = {},
                             TWorkEndEvent AOnWorkEnd = {});
// POST of the multipart form. A file of the form that is gone fails the request (1) before
// anything is sent.
TVMHttpResult VMHttpPostMultipart(const QString& AURL, TVMMultiPartFormDataStream* AData, QBuffer* AResponse,
                                  int ARetry = -1, TWorkBeginEvent AOnWorkBegin = {}, TWorkEvent AOnWork = {},
                                  TWorkEndEvent AOnWorkEnd = {});

// Size of a remote file: first through the system route (VMHttpSizeWithWinInet), then by
// HEAD through a client. 0, 1 or 2 as above. A missing length reads as -1.
TVMHttpResult VMHttpSize(const QString& AURL, qint64& ASize, int ARetry = -1);
// The system route: a HEAD request with the environment's proxy, not VMProxySetting.
// 0 or 1; an answer with an error status ends it at once.
TVMHttpResult VMHttpSizeWithWinInet(const QString& AURL, qint64& ASize, int ARetry = -1);
// Sizes of all URLs in order; the first code that is not 0 is returned at once, ATotal and
// ASizes then holding the URLs before it.
TVMHttpResult VMHttpTotalSize(const QStringList& AURLs, qint64& ATotal, QList<qint64>& ASizes, int ARetry = -1);

// The text of an answer's bytes: UTF-8, or the ANSI code page when they are not valid UTF-8
// (servers that answer in Shift_JIS, and answers salvaged from an error status, which are
// written in the ANSI code page).
QString VMDecodeAnswerText(const QByteArray& ABytes);
// The status code of a text whose first non-blank line is an HTTP status line; -1 otherwise.
int VMParseStatusLine(const QString& AText);
// The text after the header block (split at blank lines, the first piece dropped, the rest
// joined by a blank line); "" when there is no second piece.
QString VMRemoveResponseHeader(const QString& AText);
// The text of a transfer error code, without trailing blanks and points.
QString VMWinInetErrorMessage(quint32 ACode);
