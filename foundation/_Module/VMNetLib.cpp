#include "VMNetLib.h"

#include "VERarNumber.h"
#include "VMAnsi.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMException.h"
#include "VMLog.h"
#include "VMNetCurl.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

constexpr int kDefaultRetry = 5;
constexpr int kRetryWaitMs = 10000;

// --- Module state ---------------------------------------------------------------------

struct TNetState
{
    std::mutex Lock;
    TVMProxySetting Proxy;
    // What the environment gave at module start; its bypass list applies only to it.
    TVMProxySetting SystemProxy;
    QByteArray SystemNoProxy;
    QString ServerURL;
    int Interval = 0;
    quint32 LastTick = 0;
    QList<TVMHTTP*> Live;
    int LastCode = 0;
    QString LastText;
    TVMNetSettings Settings;
};

QByteArray envValue(const char* ALower, const char* AUpper)
{
    QByteArray value = qgetenv(ALower);
    if (value.isEmpty() && AUpper) value = qgetenv(AUpper);
    return value.trimmed();
}

// Never destroyed: a report thread may still run while the program ends.
TNetState& state()
{
    static TNetState* s = [] {
        auto* init = new TNetState;
        init->SystemProxy = VMGetSystemProxySetting();
        init->SystemNoProxy = envValue("no_proxy", "NO_PROXY");
        init->Proxy = init->SystemProxy;
        init->ServerURL = QString::fromUtf8(VMBuild::ServerURL);
        // Empty in the shipped builds: the system store; a development build names its own CA.
        init->Settings.CAFile = QString::fromUtf8(VMBuild::CAFile);
        return init;
    }();
    return *s;
}

quint32 tickNow()
{
    std::function<quint32()> tick;
    {
        TNetState& s = state();
        std::lock_guard guard(s.Lock);
        tick = s.Settings.TickCount;
    }
    return tick ? tick() : VMTickCount32();
}

void sleepMs(int AMs)
{
    std::function<void(int)> sleeper;
    {
        TNetState& s = state();
        std::lock_guard guard(s.Lock);
        sleeper = s.Settings.Sleep;
    }
    if (sleeper)
        sleeper(AMs);
    else
        QThread::msleep(static_cast<unsigned long>(AMs));
}

TVMNetConfig clientConfig()
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    TVMNetConfig config;
    config.Proxy = s.Proxy;
    // The system's bypass list belongs to the system's proxy; a proxy of the settings file
    // takes every request.
    if (s.Proxy == s.SystemProxy) config.NoProxy = s.SystemNoProxy;
    config.CAFile = s.Settings.CAFile;
    config.ReadTimeoutMs = s.Settings.ReadTimeoutMs;
    config.ConnectTimeoutMs = s.Settings.ConnectTimeoutMs;
    return config;
}

void storeLastResponse(const TVMHTTP& AHTTP)
{
    const int code = AHTTP.ResponseCode();
    const QString text = AHTTP.ResponseText();
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    s.LastCode = code;
    s.LastText = text;
}

int retries(int ARetry)
{
    return ARetry < 0 ? kDefaultRetry : ARetry;
}

bool isHttpURL(const QString& AURL)
{
    return VMStartsWith(AURL, u"http"_s);
}

void logExclamation(const QString& ASection, const QString& AMessage)
{
    VMLog(ASection, AMessage, TVMLogType::ltExclamation);
}

// "host:port" of a proxy variable ("http://user:pass@host:port/").
QString proxyHostPort(const QByteArray& AValue)
{
    QString text = QString::fromUtf8(AValue).trimmed();
    const qsizetype scheme = text.indexOf(u"://"_s);
    if (scheme >= 0) text = text.mid(scheme + 3);
    const qsizetype slash = text.indexOf(u'/');
    if (slash >= 0) text.truncate(slash);
    const qsizetype at = text.lastIndexOf(u'@');
    if (at >= 0) text = text.mid(at + 1);
    return text;
}

// The value as a whole number the way VMIsInteger accepts it.
bool toWholeNumber(const QString& AText, qint64& AValue)
{
    if (!VMIsInteger(AText)) return false;
    QString text = AText.trimmed();
    bool negative = false;
    if (text.startsWith(u'-') || text.startsWith(u'+')) {
        negative = text.startsWith(u'-');
        text.remove(0, 1);
    }
    int base = 10;
    for (const QString& prefix : {u"0x"_s, u"0X"_s, u"$"_s, u"x"_s, u"X"_s})
        if (text.startsWith(prefix)) {
            text.remove(0, prefix.size());
            base = 16;
            break;
        }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, base);
    if (!ok) return false;
    AValue = negative ? -value : value;
    return true;
}

// host and port from "host:port"; false unless exactly two pieces with a whole-number port.
bool readHostPort(const QString& AText, TVMProxySetting& ASetting)
{
    QStringList pieces;
    VMSplitString(AText, u":"_s, pieces);
    qint64 port = 0;
    if (pieces.size() != 2 || !toWholeNumber(pieces[1], port) || port < INT_MIN || port > INT_MAX) return false;
    ASetting.Enabled = true;
    ASetting.HostName = pieces[0];
    ASetting.Port = int(port);
    return true;
}

// --- Request bodies and targets ---------------------------------------------------------

// A body held in memory.
void setBody(TVMNetRequest& ARequest, const std::shared_ptr<QByteArray>& ABody)
{
    auto offset = std::make_shared<qint64>(0);
    ARequest.BodySize = ABody->size();
    ARequest.RewindBody = [offset] {
        *offset = 0;
        return true;
    };
    ARequest.ReadBody = [ABody, offset](char* AData, qint64 AMax) {
        const qint64 count = std::min<qint64>(AMax, ABody->size() - *offset);
        std::copy_n(ABody->constData() + *offset, count, AData);
        *offset += count;
        return count;
    };
}

// Puts the target back as it was before the first attempt, so a retry never appends to
// what a broken attempt wrote.
void restoreTarget(QIODevice* ATarget, qint64 AStart)
{
    if (ATarget->pos() == AStart && ATarget->size() <= AStart) return;
    if (auto* buffer = qobject_cast<QBuffer*>(ATarget))
        buffer->buffer().truncate(AStart);
    else if (auto* file = qobject_cast<QFileDevice*>(ATarget)) {
        file->flush();
        file->resize(AStart);
    }
    ATarget->seek(AStart);
}

QByteArray formEncode(const QString& AText)
{
    QByteArray encoded = QUrl::toPercentEncoding(AText, " ");
    encoded.replace(' ', '+');
    return encoded;
}

// "name=value" with both sides encoded; an item without "=" is a name alone.
QByteArray encodePair(const QString& AItem, bool AForm)
{
    const qsizetype equals = AItem.indexOf(u'=');
    const auto encode = [AForm](const QString& AText) {
        return AForm ? formEncode(AText) : QUrl::toPercentEncoding(AText);
    };
    if (equals < 0) return encode(AItem);
    return encode(AItem.left(equals)) + '=' + encode(AItem.mid(equals + 1));
}

QString contentDispositionFileName(const QByteArray& AHeader)
{
    static const QRegularExpression pattern(
        u"(?:^|;)\\s*filename\\s*=\\s*(?:\"((?:[^\"\\\\]|\\\\.)*)\"|([^;]*))"_s,
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(AHeader));
    if (!match.hasMatch()) return {};
    if (match.capturedStart(1) >= 0) {
        QString name = match.captured(1);
        static const QRegularExpression escaped(u"\\\\(.)"_s);
        return name.replace(escaped, u"\\1"_s);
    }
    return match.captured(2).trimmed();
}

// Writes the salvaged answer as lines in the ANSI code page, each ended by CR LF.
void writeSalvaged(QIODevice* ATarget, const QString& AText)
{
    QStringList lines = VMReplaceLineBreaks(AText, u"\n"_s).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    QByteArray bytes;
    for (const QString& line : lines) bytes += VMAnsiEncode(line) + "\r\n";
    ATarget->write(bytes);
}

// --- The attempt loop -------------------------------------------------------------------

struct TRoutine
{
    QString Name;            // "VMHttpGet", "VMHttpPost"
    QString TimeoutSection;  // the section of the time-out line
};

// Stores the last response, releases the client and stamps the access, also when an
// exception leaves the routine.
class TRelease
{
public:
    explicit TRelease(std::unique_ptr<TVMHTTP>& AHTTP, bool AStamp = true) : FHTTP(AHTTP), FStamp(AStamp) {}
    ~TRelease()
    {
        if (FHTTP) storeLastResponse(*FHTTP);
        VMFreeIdHTTP(FHTTP);
        if (FStamp) VMStampNetAccess();
    }
    TRelease(const TRelease&) = delete;
    TRelease& operator=(const TRelease&) = delete;

private:
    std::unique_ptr<TVMHTTP>& FHTTP;
    bool FStamp;
};

QString errorLine(const QString& AName, const QString& AURL, int AStatus, const QString& ANote,
                  const QString& AMessage)
{
    try {
        return AName + u':' + AURL + u'|' + QString::number(AStatus) + u'|' + ANote + u'|' + AMessage;
    } catch (...) {
        return AName + u":メッセージ構築失敗"_s;
    }
}

// Which failed attempts of a request that must not reach the server twice are not repeated.
enum class TRepeat {
    rpAll,              // every failure keeps the retries
    rpNotServerError,   // an answer with a 5xx status ends the attempts
    rpNotAfterSending,  // so does every failure once the request went out, except a 4xx status
};

// Runs the attempts of one request; the target receives the answer (from its position
// before the first attempt, afresh for every attempt) and stands at 0 afterwards.
TVMHttpResult runAttempts(const TRoutine& ARoutine, const QString& AURL, std::unique_ptr<TVMHTTP>& AHTTP,
                          QIODevice* ATarget, int ARetry, const std::function<TVMNetRequest()>& AMakeRequest,
                          QString* AFileName, TRepeat ARepeat = TRepeat::rpAll)
{
    TRelease release(AHTTP);
    TVMHTTP* http = AHTTP.get();
    const int r = retries(ARetry);
    const qint64 start = ATarget->pos();
    bool success = false;
    for (int j = 0;;) {
        // A disconnect breaks off one attempt; a client cancelled between attempts sends
        // nothing more (a cancel from here on stops the attempt at its first callback).
        http->Curl().ClearDisconnect();
        if (VMIsIdHTTPCancelled(http)) break;
        VMWaitNetAccessInterval(j > 0);
        VMProcessMessages();
        restoreTarget(ATarget, start);
        TVMNetRequest request = AMakeRequest();
        if (!request.BodyFailure.isEmpty()) {
            // Nothing to send, and another attempt would find the same.
            logExclamation(QString(), errorLine(ARoutine.Name, AURL, -1, u"EVMStreamError:"_s, request.BodyFailure));
            break;
        }
        request.Target = ATarget;
        const TVMNetOutcome outcome = http->Curl().Perform(request);
        if (outcome.Foreign) std::rethrow_exception(outcome.Foreign);
        if (!outcome.Failed()) {
            if (AFileName)
                *AFileName = contentDispositionFileName(http->Curl().Header("Content-Disposition"));
            success = true;
            break;
        }
        QString note = outcome.ClassName + u':';
        int status = -1;
        if (outcome.Failure == TVMNetFailure::nfProtocol) {
            const QString body = VMDecodeAnswerText(outcome.ErrorBody);
            note += body;
            status = VMParseStatusLine(body);
            if (status >= 200 && status <= 299) {
                // The body of the refusal is itself an answer: its content is the reply.
                writeSalvaged(ATarget, VMRemoveResponseHeader(body));
                success = true;
                logExclamation(QString(), errorLine(ARoutine.Name, AURL, status, note, outcome.Message));
                break;
            }
            const int answered = http->ResponseCode();
            if (ARepeat != TRepeat::rpAll && answered >= 500 && answered <= 599) {
                // The server may have acted before it failed: the request is not sent again.
                logExclamation(QString(), errorLine(ARoutine.Name, AURL, status, note, outcome.Message));
                break;
            }
        } else if (outcome.Failure == TVMNetFailure::nfClosedGracefully && http->ResponseCode() >= 0) {
            // Closed after a status line: whatever arrived is the answer. Closed before one,
            // nothing was answered; that is retried like a reset.
            success = true;
            logExclamation(QString(), errorLine(ARoutine.Name, AURL, status, note, outcome.Message));
            break;
        } else if (outcome.Failure == TVMNetFailure::nfReadTimeout) {
            // The attempt already waited the whole time-out: never retried.
            logExclamation(ARoutine.TimeoutSection, u"timeout -> "_s + AURL);
            logExclamation(QString(), errorLine(ARoutine.Name, AURL, status, note, outcome.Message));
            break;
        }
        logExclamation(QString(), errorLine(ARoutine.Name, AURL, status, note, outcome.Message));
        if (ARepeat == TRepeat::rpNotAfterSending && outcome.Failure != TVMNetFailure::nfProtocol && outcome.Sent) {
            // Closed, reset or cut off after the request went out: the server may have acted.
            break;
        }
        ++j;
        if (j > r || VMIsIdHTTPCancelled(http)) break;
        VMStampNetAccess();
        logExclamation(QString(), u"%1:リトライ(%2/%3)"_s.arg(ARoutine.Name).arg(j).arg(r));
    }
    ATarget->seek(0);
    TVMHttpResult result = success ? hrSuccess : hrFailure;
    if (VMIsIdHTTPCancelled(http)) result = hrCancelled;
    return result;
}

}  // namespace

// --- Module state -------------------------------------------------------------------------

TVMProxySetting VMProxySetting()
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    return s.Proxy;
}

void VMSetProxySetting(const TVMProxySetting& AValue)
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    s.Proxy = AValue;
}

QString VMServerURL()
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    return s.ServerURL;
}

void VMSetServerURL(const QString& AValue)
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    s.ServerURL = AValue;
}

int VMNetAccessInterval()
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    return s.Interval;
}

void VMSetNetAccessInterval(int AValue)
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    s.Interval = AValue;
}

quint32 VMLastNetAccessTick()
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    return s.LastTick;
}

void VMStampNetAccess()
{
    const quint32 now = tickNow();
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    s.LastTick = now;
}

int VMLastResponseCode()
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    return s.LastCode;
}

QString VMLastResponseText()
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    return s.LastText;
}

TVMNetSettings VMNetSettings()
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    return s.Settings;
}

TVMNetSettings VMSetNetSettings(const TVMNetSettings& AValue)
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    return std::exchange(s.Settings, AValue);
}

TVMProxySetting VMParseProxyServer(const QString& AProxyServer)
{
    TVMProxySetting setting;
    try {
        QStringList pieces;
        if (!VMSplitString(AProxyServer, u";"_s, pieces)) return setting;
        if (pieces.first().contains(u'=')) {
            for (const QString& piece : pieces) {
                if (!VMStartsWith(piece, u"http="_s)) continue;
                TVMProxySetting next = setting;
                if (!readHostPort(piece.mid(5), next)) break;
                setting = next;
            }
        } else {
            TVMProxySetting next;
            if (readHostPort(pieces.first(), next)) setting = next;
        }
    } catch (...) {
    }
    setting.UserName.clear();
    setting.Password.clear();
    return setting;
}

TVMProxySetting VMGetSystemProxySetting()
{
    // Only the lower-case http_proxy: the upper-case name can be set by a web server's request.
    const QByteArray http = envValue("http_proxy", nullptr);
    const QByteArray https = envValue("https_proxy", "HTTPS_PROXY");
    if (http.isEmpty() && https.isEmpty()) return {};
    const QString httpEntry = http.isEmpty() ? QString() : proxyHostPort(http);
    const QString httpsEntry = https.isEmpty() ? QString() : proxyHostPort(https);
    if (httpEntry == httpsEntry) return VMParseProxyServer(httpEntry);
    QStringList entries;
    if (!httpEntry.isEmpty()) entries << u"http="_s + httpEntry;
    if (!httpsEntry.isEmpty()) entries << u"https="_s + httpsEntry;
    return VMParseProxyServer(entries.join(u';'));
}

void VMWaitNetAccessInterval(bool ARetry)
{
    int wait = 0;
    quint32 last = 0;
    {
        TNetState& s = state();
        std::lock_guard guard(s.Lock);
        wait = s.Interval;
        last = s.LastTick;
    }
    if (ARetry && wait < kRetryWaitMs) wait = kRetryWaitMs;
    if (wait <= 0 || last == 0) return;
    const quint32 elapsed = tickNow() - last;
    if (elapsed > quint32(wait)) {
        VMStampNetAccess();
        return;
    }
    const int remaining = wait - int(elapsed);
    VMLogMessage(u"Net Access Interval:"_s + QString::number(remaining), TVMLogType::ltExclamation);
    sleepMs(remaining);
    VMStampNetAccess();
}

// --- Client -------------------------------------------------------------------------------

TVMHTTP::TVMHTTP() : FCurl(std::make_unique<TVMNetCurl>(this)) {}

TVMHTTP::~TVMHTTP() = default;

void TVMHTTP::Disconnect()
{
    FCurl->Disconnect();
}

int TVMHTTP::ResponseCode() const
{
    return FCurl->ResponseCode();
}

QString TVMHTTP::ResponseText() const
{
    return FCurl->ResponseText();
}

bool VMCreateIdHTTP(std::unique_ptr<TVMHTTP>& AHTTP, const QString& AURL, TWorkBeginEvent AOnWorkBegin,
                    TWorkEvent AOnWork, TWorkEndEvent AOnWorkEnd)
{
    AHTTP.reset();
    if (!isHttpURL(AURL)) return false;
    const TVMNetConfig config = clientConfig();
    try {
        auto http = std::make_unique<TVMHTTP>();
        http->Curl().Configure(config);
        http->SetOnWorkBegin(std::move(AOnWorkBegin));
        http->SetOnWork(std::move(AOnWork));
        http->SetOnWorkEnd(std::move(AOnWorkEnd));
        TNetState& s = state();
        std::lock_guard guard(s.Lock);
        if (!s.Live.contains(http.get())) s.Live.append(http.get());
        AHTTP = std::move(http);
        return true;
    } catch (const std::exception&) {
        VMLogMessage(u"VMCreateIdHTTP[URL:%1][PROXY:%2]:Create Failed"_s.arg(AURL,
                                                                              config.Proxy.Enabled ? u"TRUE"_s : u"FALSE"_s),
                     TVMLogType::ltExclamation);
        AHTTP.reset();
        return false;
    }
}

void VMFreeIdHTTP(std::unique_ptr<TVMHTTP>& AHTTP)
{
    if (!AHTTP) return;
    {
        TNetState& s = state();
        std::lock_guard guard(s.Lock);
        s.Live.removeAll(AHTTP.get());
    }
    AHTTP.reset();
}

void VMCancelIdHTTP(TVMHTTP* AHTTP)
{
    if (!AHTTP) return;
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    s.Live.removeAll(AHTTP);
}

bool VMIsIdHTTPCancelled(TVMHTTP* AHTTP)
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    return !s.Live.contains(AHTTP);
}

int VMLiveHTTPCount()
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    return int(s.Live.size());
}

void VMCancelAllIdHTTP()
{
    TNetState& s = state();
    std::lock_guard guard(s.Lock);
    // A listed client is alive: its owner frees it only after taking it off the list.
    for (TVMHTTP* http : std::as_const(s.Live)) http->Disconnect();
    s.Live.clear();
}

namespace {

// AConnectTimeoutMs below 0: the settings' time-out.
bool isConnectable(const QString& AURL, int ARetry, int AConnectTimeoutMs)
{
    if (!isHttpURL(AURL)) return false;
    const int r = retries(ARetry);
    std::unique_ptr<TVMHTTP> http;
    if (!VMCreateIdHTTP(http, AURL)) return false;
    if (AConnectTimeoutMs >= 0) {
        TVMNetConfig config = clientConfig();
        config.ConnectTimeoutMs = AConnectTimeoutMs;
        http->Curl().Configure(config);
    }
    TRelease release(http, /*stamp*/ false);
    const auto answered = [&] { return http->ResponseCode() >= 100 && http->ResponseCode() <= 404; };
    bool reachable = false;
    for (int c = 0;;) {
        VMProcessMessages();
        TVMNetRequest request;
        request.Method = "HEAD";
        request.URL = AURL.toUtf8();
        const TVMNetOutcome outcome = http->Curl().Perform(request);
        if (outcome.Foreign) std::rethrow_exception(outcome.Foreign);
        if (!outcome.Failed()) {
            reachable = true;
            break;
        }
        if (answered()) {
            reachable = true;
            break;
        }
        VMLogMessage(u"VMTIsConnectable:"_s + outcome.Message, TVMLogType::ltExclamation);
        if (outcome.Failure == TVMNetFailure::nfClosedGracefully) {
            reachable = true;
            break;
        }
        if (outcome.Failure == TVMNetFailure::nfReadTimeout) {
            logExclamation(u"VMTIsConnectable"_s, u"timeout -> "_s + AURL);
            break;
        }
        if (++c > r) break;
    }
    return reachable;
}

}  // namespace

bool VMTIsConnectable(const QString& AURL, int ARetry)
{
    return isConnectable(AURL, ARetry, -1);
}

bool VMTIsConnectable(const QString& AURL, int ARetry, int AConnectTimeoutMs)
{
    return isConnectable(AURL, ARetry, std::max(0, AConnectTimeoutMs));
}

bool VMTIsServerConnectable(int ARetry)
{
    return VMTIsConnectable(VMServerURL(), ARetry);
}

bool VMTIsServerConnectable(int ARetry, int AConnectTimeoutMs)
{
    return VMTIsConnectable(VMServerURL(), ARetry, AConnectTimeoutMs);
}

// --- Multipart form -----------------------------------------------------------------------

struct TVMMultiPartFormDataStream::TPart
{
    QByteArray Head;
    QByteArray Data;   // a field's value, or a file part's given content
    QString FilePath;  // a file part read when sent
    qint64 FileSize = 0;
};

namespace {

// A name inside a quoted header parameter.
QByteArray quotedName(const QString& AName)
{
    QByteArray bytes = AName.toUtf8();
    bytes.replace("\r", "%0D").replace("\n", "%0A").replace("\"", "%22");
    return bytes;
}

}  // namespace

TVMMultiPartFormDataStream::TVMMultiPartFormDataStream()
{
    FBoundary = "--------" + QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0') +
                QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
}

TVMMultiPartFormDataStream::~TVMMultiPartFormDataStream() = default;

void TVMMultiPartFormDataStream::AddFormField(const QString& AFieldName, const QString& AFieldValue)
{
    auto part = std::make_shared<TPart>();
    part->Head = "--" + FBoundary + "\r\nContent-Disposition: form-data; name=\"" + quotedName(AFieldName) +
                 "\"\r\n\r\n";
    part->Data = AFieldValue.toUtf8();
    FParts.append(part);
}

void TVMMultiPartFormDataStream::AddFile(const QString& AFieldName, const QString& AFileName,
                                         const QString& AContentType)
{
    auto part = std::make_shared<TPart>();
    part->Head = "--" + FBoundary + "\r\nContent-Disposition: form-data; name=\"" + quotedName(AFieldName) +
                 "\"; filename=\"" + quotedName(QFileInfo(AFileName).fileName()) + "\"\r\nContent-Type: " +
                 AContentType.toUtf8() + "\r\n\r\n";
    part->FilePath = AFileName;
    FParts.append(part);
}

QByteArray TVMMultiPartFormDataStream::RequestContentType() const
{
    return "multipart/form-data; boundary=" + FBoundary;
}

qint64 TVMMultiPartFormDataStream::Size() const
{
    qint64 size = 0;
    for (const auto& part : FParts) {
        size += part->Head.size() + 2;
        if (part->FilePath.isEmpty()) {
            size += part->Data.size();
        } else {
            const QFileInfo file(part->FilePath);
            if (!file.isFile()) return -1;
            size += file.size();
        }
    }
    return size + FBoundary.size() + 6;
}

// The form is read as a sequence of pieces: per part its head, its data (or file) and
// CR LF, then the closing boundary. FIndex counts pieces, FOffset the bytes read of one.
bool TVMMultiPartFormDataStream::Reset()
{
    FIndex = 0;
    FOffset = 0;
    FFile.reset();
    for (const auto& part : FParts) {
        if (part->FilePath.isEmpty()) continue;
        const QFileInfo file(part->FilePath);
        if (!file.isFile()) return false;
        part->FileSize = file.size();
    }
    return true;
}

QString TVMMultiPartFormDataStream::MissingFile() const
{
    for (const auto& part : FParts)
        if (!part->FilePath.isEmpty() && !QFileInfo(part->FilePath).isFile()) return part->FilePath;
    return {};
}

qint64 TVMMultiPartFormDataStream::Read(char* AData, qint64 AMax)
{
    const QByteArray closing = "--" + FBoundary + "--\r\n";
    qint64 done = 0;
    while (done < AMax) {
        const qsizetype partIndex = FIndex / 3;
        const int piece = int(FIndex % 3);
        if (partIndex > FParts.size()) break;
        if (partIndex == FParts.size()) {
            if (piece != 0 || FOffset >= closing.size()) break;
            const qint64 count = std::min<qint64>(AMax - done, closing.size() - FOffset);
            std::copy_n(closing.constData() + FOffset, count, AData + done);
            FOffset += count;
            done += count;
            continue;
        }
        const TPart& part = *FParts[partIndex];
        if (piece == 1 && !part.FilePath.isEmpty()) {
            if (FOffset < part.FileSize) {
                if (!FFile) {
                    FFile = std::make_unique<QFile>(part.FilePath);
                    if (!FFile->open(QIODevice::ReadOnly)) {
                        FFile.reset();
                        return -1;
                    }
                }
                const qint64 read = FFile->read(AData + done, std::min<qint64>(AMax - done, part.FileSize - FOffset));
                if (read <= 0) return -1;
                FOffset += read;
                done += read;
                continue;
            }
        } else {
            const QByteArray& bytes = piece == 0 ? part.Head : piece == 1 ? part.Data : QByteArray("\r\n");
            if (FOffset < bytes.size()) {
                const qint64 count = std::min<qint64>(AMax - done, bytes.size() - FOffset);
                std::copy_n(bytes.constData() + FOffset, count, AData + done);
                FOffset += count;
                done += count;
                continue;
            }
        }
        ++FIndex;
        FOffset = 0;
        FFile.reset();
    }
    return done;
}

// --- Requests with retries -----------------------------------------------------------------

TVMHttpResult VMHttpGet(const QString& AURL, const QStringList* AParams, QIODevice* AStream, QString& AFileName,
                        int ARetry, TWorkBeginEvent AOnWorkBegin, TWorkEvent AOnWork, TWorkEndEvent AOnWorkEnd)
{
    AFileName.clear();
    std::unique_ptr<TVMHTTP> http;
    if (!AStream || !VMCreateIdHTTP(http, AURL, std::move(AOnWorkBegin), std::move(AOnWork), std::move(AOnWorkEnd)))
        return hrNotSent;
    QByteArray url = AURL.toUtf8();
    if (AParams && !AParams->isEmpty()) {
        QList<QByteArray> items;
        for (const QString& item : *AParams) items << encodePair(item, /*form*/ false);
        url += '?' + items.join('&');
    }
    return runAttempts({u"VMHttpGet"_s, u"VMHttpGet"_s}, AURL, http, AStream, ARetry,
                       [&] {
                           TVMNetRequest request;
                           request.URL = url;
                           return request;
                       },
                       &AFileName);
}

TVMHttpResult VMHttpGetWithoutFileName(const QString& AURL, const QStringList* AParams, QIODevice* AStream,
                                       int ARetry, TWorkBeginEvent AOnWorkBegin, TWorkEvent AOnWork,
                                       TWorkEndEvent AOnWorkEnd)
{
    QString fileName;
    return VMHttpGet(AURL, AParams, AStream, fileName, ARetry, std::move(AOnWorkBegin), std::move(AOnWork),
                     std::move(AOnWorkEnd));
}

namespace {

TVMHttpResult httpPost(const QString& AURL, const QStringList* AForm, QBuffer* AResponse, int ARetry,
                       TWorkBeginEvent AOnWorkBegin, TWorkEvent AOnWork, TWorkEndEvent AOnWorkEnd, TRepeat ARepeat)
{
    std::unique_ptr<TVMHTTP> http;
    if (!AForm || !AResponse ||
        !VMCreateIdHTTP(http, AURL, std::move(AOnWorkBegin), std::move(AOnWork), std::move(AOnWorkEnd)))
        return hrNotSent;
    QList<QByteArray> items;
    for (const QString& item : *AForm) items << encodePair(item, /*form*/ true);
    const auto body = std::make_shared<QByteArray>(items.join('&'));
    return runAttempts({u"VMHttpPost"_s, u"VMHttpPost"_s}, AURL, http, AResponse, ARetry,
                       [&] {
                           TVMNetRequest request;
                           request.Method = "POST";
                           request.URL = AURL.toUtf8();
                           request.Headers << "Content-Type: application/x-www-form-urlencoded";
                           setBody(request, body);
                           return request;
                       },
                       nullptr, ARepeat);
}

}  // namespace

TVMHttpResult VMHttpPost(const QString& AURL, const QStringList* AForm, QBuffer* AResponse, int ARetry,
                         TWorkBeginEvent AOnWorkBegin, TWorkEvent AOnWork, TWorkEndEvent AOnWorkEnd)
{
    return httpPost(AURL, AForm, AResponse, ARetry, std::move(AOnWorkBegin), std::move(AOnWork),
                    std::move(AOnWorkEnd), TRepeat::rpAll);
}

TVMHttpResult VMHttpPostOnServerErrorOnce(const QString& AURL, const QStringList* AForm, QBuffer* AResponse,
                                          int ARetry)
{
    return httpPost(AURL, AForm, AResponse, ARetry, {}, {}, {}, TRepeat::rpNotServerError);
}

TVMHttpResult VMHttpPostOnce(const QString& AURL, const QStringList* AForm, QBuffer* AResponse, int ARetry)
{
    return httpPost(AURL, AForm, AResponse, ARetry, {}, {}, {}, TRepeat::rpNotAfterSending);
}

TVMHttpResult VMHttpPostJSON(const QString& AURL, const nlohmann::ordered_json* AJson, QBuffer* AResponse,
                             int ARetry, TWorkBeginEvent AOnWorkBegin, TWorkEvent AOnWork, TWorkEndEvent AOnWorkEnd)
{
    std::unique_ptr<TVMHTTP> http;
    if (!AJson || !AResponse ||
        !VMCreateIdHTTP(http, AURL, std::move(AOnWorkBegin), std::move(AOnWork), std::move(AOnWorkEnd)))
        return hrNotSent;
    return runAttempts({u"VMHttpPost"_s, u"<THttpPostJSON"_s}, AURL, http, AResponse, ARetry,
                       [&] {
                           TVMNetRequest request;
                           request.Method = "POST";
                           request.URL = AURL.toUtf8();
                           request.Headers << "Content-Type: application/json; charset=utf-8";
                           // Written anew for every attempt.
                           const std::string text = AJson->dump(-1, ' ', false,
                                                                nlohmann::ordered_json::error_handler_t::replace);
                           setBody(request, std::make_shared<QByteArray>(text.data(), qsizetype(text.size())));
                           return request;
                       },
                       nullptr);
}

TVMHttpResult VMHttpPostMultipart(const QString& AURL, TVMMultiPartFormDataStream* AData, QBuffer* AResponse,
                                  int ARetry, TWorkBeginEvent AOnWorkBegin, TWorkEvent AOnWork,
                                  TWorkEndEvent AOnWorkEnd)
{
    std::unique_ptr<TVMHTTP> http;
    if (!AData || !AResponse ||
        !VMCreateIdHTTP(http, AURL, std::move(AOnWorkBegin), std::move(AOnWork), std::move(AOnWorkEnd)))
        return hrNotSent;
    return runAttempts({u"VMHttpPost"_s, u"VMHttpPost(MP)"_s}, AURL, http, AResponse, ARetry,
                       [&] {
                           TVMNetRequest request;
                           request.Method = "POST";
                           request.URL = AURL.toUtf8();
                           request.Headers << "Content-Type: " + AData->RequestContentType();
                           // A file that vanished fails the request before anything is sent; one
                           // that goes while it is read breaks the transfer.
                           if (!AData->Reset()) {
                               request.BodyFailure = u"file not found -> "_s + AData->MissingFile();
                               return request;
                           }
                           request.BodySize = AData->Size();
                           request.RewindBody = [AData] { return AData->Reset(); };
                           request.ReadBody = [AData](char* ABytes, qint64 AMax) { return AData->Read(ABytes, AMax); };
                           return request;
                       },
                       nullptr);
}

TVMHttpResult VMHttpSize(const QString& AURL, qint64& ASize, int ARetry)
{
    const int r = retries(ARetry);
    if (VMHttpSizeWithWinInet(AURL, ASize, r) == hrSuccess) return hrSuccess;
    std::unique_ptr<TVMHTTP> http;
    if (!VMCreateIdHTTP(http, AURL)) return hrNotSent;
    TRelease release(http);
    bool success = false;
    for (int i = 0;;) {
        VMWaitNetAccessInterval(i > 0);
        VMProcessMessages();
        TVMNetRequest request;
        request.Method = "HEAD";
        request.URL = AURL.toUtf8();
        const TVMNetOutcome outcome = http->Curl().Perform(request);
        if (outcome.Foreign) std::rethrow_exception(outcome.Foreign);
        if (!outcome.Failed()) {
            ASize = http->Curl().ContentLength();
            success = true;
            break;
        }
        QString note = outcome.ClassName + u':';
        int status = -1;
        bool end = false;
        if (outcome.Failure == TVMNetFailure::nfProtocol) {
            const QString body = VMDecodeAnswerText(outcome.ErrorBody);
            note += body;
            status = VMParseStatusLine(body);
            if (status == -1) {
                end = true;
            } else if (status >= 200 && status <= 299) {
                ASize = http->Curl().ContentLength();
                success = end = true;
            }
        } else if (outcome.Failure == TVMNetFailure::nfReadTimeout) {
            status = VMParseStatusLine(http->ResponseText());
            if (status >= 200 && status <= 299) {
                ASize = http->Curl().ContentLength();
                success = end = true;
            }
        } else if (outcome.Failure == TVMNetFailure::nfClosedGracefully) {
            success = end = true;
        }
        logExclamation(QString(), errorLine(u"VMHttpSize"_s, AURL, status, note, outcome.Message));
        if (end) break;
        if (++i > r) break;
        VMStampNetAccess();
    }
    return success ? hrSuccess : hrFailure;
}

TVMHttpResult VMHttpSizeWithWinInet(const QString& AURL, qint64& ASize, int ARetry)
{
    const int r = retries(ARetry);
    bool success = false;
    TVMNetConfig config;
    config.SystemProxy = true;
    {
        const TVMNetSettings settings = VMNetSettings();
        config.CAFile = settings.CAFile;
        config.ReadTimeoutMs = settings.ReadTimeoutMs;
        config.ConnectTimeoutMs = settings.ConnectTimeoutMs;
    }
    for (int i = 0;;) {
        VMWaitNetAccessInterval(i > 0);
        VMProcessMessages();
        bool refused = false;
        try {
            std::unique_ptr<TVMNetCurl> handle;
            try {
                handle = std::make_unique<TVMNetCurl>(nullptr);
                handle->Configure(config);
            } catch (const Exception&) {
                throw Exception(u"VMHttpSizeWithWinInet[URL:%1]:InternetOpen Failed"_s.arg(AURL));
            }
            TVMNetCurl& curl = *handle;
            TVMNetRequest request;
            request.Method = "HEAD";
            request.URL = AURL.toUtf8();
            const TVMNetOutcome outcome = curl.Perform(request);
            if (outcome.Failure == TVMNetFailure::nfProtocol) {
                // The server answered with an error status: a size it does not have.
                refused = true;
                throw Exception(u"VMHttpSizeWithWinInet[URL:%1]:InternetOpenUrl Failed -> %2"_s.arg(AURL, outcome.Message));
            }
            if (outcome.Failed())
                throw Exception(u"VMHttpSizeWithWinInet[URL:%1]:InternetOpenUrl Failed"_s.arg(AURL));
            if (curl.ContentLength() < 0)
                throw Exception(u"VMHttpSizeWithWinInet[URL:%1]:HttpQueryInfo Failed -> %2"_s.arg(
                    AURL, u"The requested header was not found"_s));
            ASize = curl.ContentLength();
            success = true;
            break;
        } catch (const Exception& e) {
            VMLogMessage(u"VMHttpSizeWithWinInet:"_s + AURL + u'|' + e.Message(), TVMLogType::ltExclamation);
            if (refused || ++i > r) break;
            VMStampNetAccess();
        }
    }
    VMStampNetAccess();
    return success ? hrSuccess : hrFailure;
}

TVMHttpResult VMHttpTotalSize(const QStringList& AURLs, qint64& ATotal, QList<qint64>& ASizes, int ARetry)
{
    ATotal = 0;
    ASizes.clear();
    for (const QString& url : AURLs) {
        qint64 size = 0;
        const TVMHttpResult result = VMHttpSize(url, size, ARetry);
        if (result != hrSuccess) return result;
        ATotal += size;
        ASizes.append(size);
    }
    return hrSuccess;
}

QString VMDecodeAnswerText(const QByteArray& ABytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(ABytes);
    return utf8.hasError() ? VMAnsiDecode(ABytes) : text;
}

int VMParseStatusLine(const QString& AText)
{
    try {
        QStringList lines;
        if (!VMSplitString(VMReplaceLineBreaks(AText, u"\r"_s), u"\r"_s, lines)) return -1;
        if (!VMStartsWith(lines.first(), u"http/"_s)) return -1;
        QStringList words;
        VMSplitString(lines.first(), u" "_s, words);
        qint64 code = 0;
        if (words.size() < 2 || !toWholeNumber(words[1], code) || code < INT_MIN || code > INT_MAX) return -1;
        return int(code);
    } catch (...) {
        return -1;
    }
}

QString VMRemoveResponseHeader(const QString& AText)
{
    QString result;
    try {
        const QString text = VMReplaceLineBreaks(AText, u"\r\n"_s);
        QStringList pieces;
        for (const QString& piece : text.split(u"\r\n\r\n"_s))
            if (!VMTrim(VMReplaceLineBreaks(piece, QString())).isEmpty()) pieces << piece;
        if (pieces.size() >= 2) {
            pieces.removeFirst();
            result = pieces.join(u"\r\n\r\n"_s);
        }
    } catch (...) {
    }
    return result;
}

QString VMWinInetErrorMessage(quint32 ACode)
{
    QString text = QString::fromUtf8(curl_easy_strerror(CURLcode(ACode)));
    while (!text.isEmpty() && (text.back() <= u' ' || text.back() == u'.')) text.chop(1);
    return text;
}
