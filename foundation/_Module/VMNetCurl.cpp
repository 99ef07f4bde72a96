/*
 * Carries out HTTP requests over one libcurl easy handle that lives as long as its object.
 * Configure has to run before Perform, because it registers the callbacks and hands curl the
 * object's address; its options stay on the handle for later requests. Perform resets the
 * per-request fields, sets method, URL and headers and blocks in curl_easy_perform, during which
 * curl calls back to fetch the body, deliver the answer and check for a stall. The callbacks must
 * not throw through curl, so they leave the reason for an abort in fields, and Classify turns
 * these fields and curl's result code into the outcome.
 */
#include "VMNetCurl.h"

#include "VMException.h"

#include <QIODevice>

#include <algorithm>
#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// The static flag makes curl's process-wide setup run once, however many objects are constructed
// and on whichever threads.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Turns a refused option into an Exception. curl copies string options, so callers may pass
// constData() of a temporary; a header list or a callback's data pointer is not copied and must
// stay valid while curl can use it.
template <typename T>
void setOpt(CURL* ACurl, CURLoption AOption, T AValue)
{
    const CURLcode code = curl_easy_setopt(ACurl, AOption, AValue);
    if (code != CURLE_OK)
        throw Exception(u"curl option %1: %2"_s.arg(int(AOption)).arg(QString::fromUtf8(curl_easy_strerror(code))));
}

bool startsWithNoCase(const QByteArray& AText, const char* AHead)
{
    return AText.toLower().startsWith(QByteArray(AHead).toLower());
}

// "HTTP/1.1 200 OK" -> 200; -1 when the line is no status line.
int statusCode(const QByteArray& ALine)
{
    // simplified() drops the line end and collapses runs of blanks, so the code is the second word
    // even without a reason text: "HTTP/1.1 200" gives 200, "HTTP/1.1 abc" gives -1.
    const QList<QByteArray> words = ALine.simplified().split(' ');
    if (words.size() < 2 || !startsWithNoCase(words[0], "http/")) return -1;
    bool ok = false;
    const int code = words[1].toInt(&ok);
    return ok ? code : -1;
}

}  // namespace

TVMNetCurl::TVMNetCurl(TVMHTTP* AOwner) : FOwner(AOwner)
{
    globalInit();
    FCurl = curl_easy_init();
    if (!FCurl) throw Exception(u"curl_easy_init failed"_s);
}

TVMNetCurl::~TVMNetCurl()
{
    curl_easy_cleanup(FCurl);
}

void TVMNetCurl::Configure(const TVMNetConfig& AConfig)
{
    setOpt(FCurl, CURLOPT_NOSIGNAL, 1L);
    setOpt(FCurl, CURLOPT_ERRORBUFFER, FErrorBuffer);
    setOpt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    // HTTP/1.1 answers carry the status text that callers log and show.
    setOpt(FCurl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    setOpt(FCurl, CURLOPT_FOLLOWLOCATION, 1L);
    setOpt(FCurl, CURLOPT_MAXREDIRS, 15L);
    // TLS: verified peer and host name, 1.2 or newer.
    setOpt(FCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    setOpt(FCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    setOpt(FCurl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // With an empty CAFile the option stays untouched and curl uses its default certificate store.
    if (!AConfig.CAFile.isEmpty()) setOpt(FCurl, CURLOPT_CAINFO, AConfig.CAFile.toLocal8Bit().constData());
    // Not a curl option: ProgressCallback does the timing with this value.
    FReadTimeoutMs = AConfig.ReadTimeoutMs;
    // A peer that drops the packets fails after this instead of the system's minutes of retries.
    setOpt(FCurl, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(0, AConfig.ConnectTimeoutMs)));

    // The system setting wins over an explicit proxy, and without either the connection is direct.
    if (AConfig.SystemProxy) {
        // Left unset, curl reads http_proxy, https_proxy and no_proxy itself.
    } else if (AConfig.Proxy.Enabled) {
        setOpt(FCurl, CURLOPT_PROXY, AConfig.Proxy.HostName.toUtf8().constData());
        setOpt(FCurl, CURLOPT_PROXYPORT, long(AConfig.Proxy.Port));
        setOpt(FCurl, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        // Setting the list explicitly also keeps curl from taking no_proxy from the environment.
        setOpt(FCurl, CURLOPT_NOPROXY, AConfig.NoProxy.constData());
        if (!AConfig.Proxy.UserName.isEmpty()) {
            setOpt(FCurl, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
            setOpt(FCurl, CURLOPT_PROXYUSERNAME, AConfig.Proxy.UserName.toUtf8().constData());
            setOpt(FCurl, CURLOPT_PROXYPASSWORD, AConfig.Proxy.Password.toUtf8().constData());
        }
    } else {
        setOpt(FCurl, CURLOPT_PROXY, "");  // direct, whatever the environment says
    }

    setOpt(FCurl, CURLOPT_WRITEFUNCTION, &TVMNetCurl::WriteCallback);
    setOpt(FCurl, CURLOPT_WRITEDATA, this);
    setOpt(FCurl, CURLOPT_HEADERFUNCTION, &TVMNetCurl::HeaderCallback);
    setOpt(FCurl, CURLOPT_HEADERDATA, this);
    setOpt(FCurl, CURLOPT_READFUNCTION, &TVMNetCurl::ReadCallback);
    setOpt(FCurl, CURLOPT_READDATA, this);
    setOpt(FCurl, CURLOPT_SEEKFUNCTION, &TVMNetCurl::SeekCallback);
    setOpt(FCurl, CURLOPT_SEEKDATA, this);
    setOpt(FCurl, CURLOPT_XFERINFOFUNCTION, &TVMNetCurl::ProgressCallback);
    setOpt(FCurl, CURLOPT_XFERINFODATA, this);
    // curl leaves the progress callback off by default. Without this line neither the read
    // time-out nor a disconnect during a silent phase would be noticed.
    setOpt(FCurl, CURLOPT_NOPROGRESS, 0L);
}

// Finds the first header of that name, ignoring case, and returns its trimmed value, or an empty
// array when there is none. HeaderCallback keeps only the latest response's lines, so after a
// redirect the final answer is searched.
QByteArray TVMNetCurl::Header(const QByteArray& AName) const
{
    const QByteArray name = AName.toLower();
    for (const QByteArray& line : FHeaders) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name) return line.mid(colon + 1).trimmed();
    }
    return {};
}

TVMNetOutcome TVMNetCurl::Perform(const TVMNetRequest& ARequest)
{
    // Borrowed for the duration of the call: the callbacks and Classify read the request through
    // this pointer, so it is cleared only at the end.
    FRequest = &ARequest;
    FErrorBody.clear();
    FEventClass.clear();
    FEventMessage.clear();
    FForeign = nullptr;
    FWriteFailed = false;
    FReadBegun = FWriteBegun = FWriteEnded = false;
    FReadCount = FWriteCount = 0;
    FResponseCode = -1;
    FResponseText.clear();
    FContentLength = -1;
    FHeaders.clear();
    // Classify prefers this buffer to curl's general text, so an old message must not survive into
    // the next request.
    FErrorBuffer[0] = 0;
    FTimedOut = false;
    FLastActivity = std::chrono::steady_clock::now();
    // curl's counters start at 0, so -1 makes the first progress call count as activity.
    FProgressDown = FProgressUp = -1;

    curl_slist* headers = nullptr;
    TVMNetOutcome outcome;
    try {
        const bool https = startsWithNoCase(ARequest.URL, "https:");
        setOpt(FCurl, CURLOPT_URL, ARequest.URL.constData());
        // A request that starts on https never goes on over plain http.
        setOpt(FCurl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
        // The handle is reused, so a HEAD before this request would otherwise still suppress the
        // body. The method is chosen after this reset.
        setOpt(FCurl, CURLOPT_NOBODY, 0L);
        if (ARequest.Method == "HEAD") {
            setOpt(FCurl, CURLOPT_NOBODY, 1L);
        } else if (ARequest.Method == "POST") {
            setOpt(FCurl, CURLOPT_POST, 1L);
            // Without a data pointer curl fetches the body through ReadCallback; the size below
            // tells it how much to announce.
            setOpt(FCurl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
            setOpt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(ARequest.BodySize));
        } else {
            // Any method other than HEAD and POST is sent as a GET.
            setOpt(FCurl, CURLOPT_HTTPGET, 1L);
        }
        // No "Expect: 100-continue" round trip before a body.
        headers = curl_slist_append(headers, "Expect:");
        for (const QByteArray& header : ARequest.Headers) headers = curl_slist_append(headers, header.constData());
        setOpt(FCurl, CURLOPT_HTTPHEADER, headers);

        const CURLcode code = curl_easy_perform(FCurl);
        // Must come before Classify: an end handler may throw too, and Event then records a
        // failure that Classify has to see.
        EndWork();
        outcome = Classify(code);
    } catch (const Exception& e) {
        // Reached when setting an option failed; exceptions of the event handlers are caught in
        // Event and arrive through Classify instead.
        outcome.Failure = TVMNetFailure::nfOther;
        outcome.ClassName = e.ClassName();
        outcome.Message = e.Message();
    }
    // The handle must let go of the list before it is freed. The plain curl call is used here
    // since setOpt could throw and skip the cleanup.
    curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(headers);
    FRequest = nullptr;
    return outcome;
}

// Checks the reasons recorded by the callbacks before curl's code, because after an abort curl
// reports only that a callback stopped the transfer. The order is foreign exception, handler
// exception, read time-out, disconnect, then the code itself. Must run while FRequest is still
// set.
TVMNetOutcome TVMNetCurl::Classify(CURLcode ACode)
{
    TVMNetOutcome outcome;
    long status = 0;
    curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0) {
        // Only a proxy's CONNECT answered, if anything: no response of the server.
        FResponseCode = -1;
        FResponseText.clear();
    } else {
        FResponseCode = int(status);
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(FCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) FContentLength = length;
    long requestSize = 0;
    // Stays false when the connection failed before any request bytes went out.
    if (curl_easy_getinfo(FCurl, CURLINFO_REQUEST_SIZE, &requestSize) == CURLE_OK) outcome.Sent = requestSize > 0;

    if (FForeign) {
        outcome.Failure = TVMNetFailure::nfOther;
        outcome.Foreign = FForeign;
        return outcome;
    }
    if (!FEventClass.isEmpty()) {
        outcome.Failure = TVMNetFailure::nfOther;
        outcome.ClassName = FEventClass;
        outcome.Message = FEventMessage;
        return outcome;
    }
    if (FTimedOut) {
        outcome.Failure = TVMNetFailure::nfReadTimeout;
        outcome.ClassName = u"EVMReadTimeout"_s;
        outcome.Message = u"Read timed out."_s;
        return outcome;
    }
    if (FDisconnected) {
        outcome.Failure = TVMNetFailure::nfOther;
        outcome.ClassName = u"EVMNotConnected"_s;
        outcome.Message = u"Not Connected"_s;
        return outcome;
    }
    const QString detail = QString::fromUtf8(FErrorBuffer[0] ? FErrorBuffer : curl_easy_strerror(ACode));
    switch (ACode) {
    case CURLE_OK:
        // curl counts a refusal as a successful transfer here, so the status decides: a 404
        // arrives with CURLE_OK and becomes nfProtocol, with the status line as message and the
        // collected body as ErrorBody.
        if (FResponseCode >= 400) {
            outcome.Failure = TVMNetFailure::nfProtocol;
            outcome.ClassName = u"EVMHTTPProtocolException"_s;
            outcome.Message = FResponseText;
            outcome.ErrorBody = FErrorBody;
        }
        return outcome;
    case CURLE_GOT_NOTHING:
        outcome.Failure = TVMNetFailure::nfClosedGracefully;
        outcome.ClassName = u"EVMConnClosedGracefully"_s;
        outcome.Message = u"Connection Closed Gracefully."_s;
        return outcome;
    // The only time limit Configure gives to curl is the one for connecting; a stalled transfer
    // has already returned above through FTimedOut.
    case CURLE_OPERATION_TIMEDOUT:
        outcome.Failure = TVMNetFailure::nfOther;
        outcome.ClassName = u"EVMConnectTimeout"_s;
        outcome.Message = detail;
        return outcome;
    case CURLE_WRITE_ERROR:
        outcome.Failure = TVMNetFailure::nfOther;
        outcome.ClassName = u"EVMStreamError"_s;
        // The device's own error text is used only when its write came up short; otherwise curl's
        // text stands.
        outcome.Message = FWriteFailed && FRequest && FRequest->Target
                              ? u"write failed -> "_s + FRequest->Target->errorString()
                              : detail;
        return outcome;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        outcome.Failure = TVMNetFailure::nfOther;
        outcome.ClassName = u"EVMSSLError"_s;
        outcome.Message = detail;
        return outcome;
    default:
        outcome.Failure = TVMNetFailure::nfOther;
        outcome.ClassName = u"EVMSocketError"_s;
        outcome.Message = detail + u" (curl "_s + QString::number(int(ACode)) + u')';
        return outcome;
    }
}

// Runs a handler and keeps its exception, since unwinding through curl's C code is not allowed.
// False tells the calling callback to abort.
bool TVMNetCurl::Event(const std::function<void()>& ACall)
{
    try {
        ACall();
    } catch (const Exception& e) {
        FEventClass = e.ClassName();
        FEventMessage = e.Message();
        return false;
    } catch (...) {
        FForeign = std::current_exception();
        return false;
    }
    // The handler itself may have disconnected, which ends the transfer just as an exception does.
    return !FDisconnected;
}

void TVMNetCurl::EndWork()
{
    if (!FOwner) return;
    // Like a finally block: the end events come also after a failure, but not after a
    // foreign exception, which is passed on as it is.
    if (FForeign) return;
    // Covers uploads whose end ReadCallback did not see, such as one broken off halfway;
    // FWriteEnded prevents a second end event.
    if (FWriteBegun && !FWriteEnded && FOwner->OnWorkEnd()) {
        FWriteEnded = true;
        Event([this] { FOwner->OnWorkEnd()(FOwner, TWorkMode::wmWrite); });
    }
    if (FReadBegun && FOwner->OnWorkEnd()) Event([this] { FOwner->OnWorkEnd()(FOwner, TWorkMode::wmRead); });
}

// Returning a count other than the one received makes curl stop with CURLE_WRITE_ERROR, so each
// return of 0 for a non-empty block is an abort.
size_t TVMNetCurl::WriteCallback(char* AData, size_t ASize, size_t ACount, void* AThis)
{
    auto* self = static_cast<TVMNetCurl*>(AThis);
    const size_t bytes = ASize * ACount;
    if (self->FDisconnected) return 0;
    long status = 0;
    curl_easy_getinfo(self->FCurl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
        // The body of a refusal is the failure's note, never the caller's data.
        self->FErrorBody.append(AData, qsizetype(bytes));
    } else if (QIODevice* target = self->FRequest ? self->FRequest->Target : nullptr) {
        if (target->write(AData, qint64(bytes)) != qint64(bytes)) {
            self->FWriteFailed = true;
            return 0;
        }
    }
    if (TVMHTTP* owner = self->FOwner) {
        if (!self->FReadBegun) {
            self->FReadBegun = true;
            curl_off_t length = -1;
            curl_easy_getinfo(self->FCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // curl gives -1 for an unknown length, which the handler receives as 0.
            if (owner->OnWorkBegin() &&
                !self->Event([&] { owner->OnWorkBegin()(owner, TWorkMode::wmRead, std::max<qint64>(0, length)); }))
                return 0;
        }
        // Handlers get the running total, not the block size: blocks of 16384 and 1000 bytes are
        // reported as 16384 and 17384.
        self->FReadCount += qint64(bytes);
        if (owner->OnWork() && !self->Event([&] { owner->OnWork()(owner, TWorkMode::wmRead, self->FReadCount); }))
            return 0;
    }
    return bytes;
}

size_t TVMNetCurl::ReadCallback(char* AData, size_t ASize, size_t ACount, void* AThis)
{
    auto* self = static_cast<TVMNetCurl*>(AThis);
    if (self->FDisconnected || !self->FRequest || !self->FRequest->ReadBody) return CURL_READFUNC_ABORT;
    TVMHTTP* owner = self->FOwner;
    if (owner && !self->FWriteBegun) {
        self->FWriteBegun = true;
        if (owner->OnWorkBegin() &&
            !self->Event([&] { owner->OnWorkBegin()(owner, TWorkMode::wmWrite, self->FRequest->BodySize); }))
            return CURL_READFUNC_ABORT;
    }
    // A negative result aborts the upload, and 0 means the end of the body.
    const qint64 read = self->FRequest->ReadBody(AData, qint64(ASize * ACount));
    if (read < 0) return CURL_READFUNC_ABORT;
    if (owner) {
        if (read > 0) {
            self->FWriteCount += read;
            if (owner->OnWork() && !self->Event([&] { owner->OnWork()(owner, TWorkMode::wmWrite, self->FWriteCount); }))
                return CURL_READFUNC_ABORT;
        } else if (!self->FWriteEnded) {
            // Set before the handler runs, so that neither a further read of 0 nor EndWork raises
            // the end again.
            self->FWriteEnded = true;
            if (owner->OnWorkEnd() && !self->Event([&] { owner->OnWorkEnd()(owner, TWorkMode::wmWrite); }))
                return CURL_READFUNC_ABORT;
        }
    }
    return size_t(read);
}

size_t TVMNetCurl::HeaderCallback(char* AData, size_t ASize, size_t ACount, void* AThis)
{
    auto* self = static_cast<TVMNetCurl*>(AThis);
    const size_t bytes = ASize * ACount;
    const QByteArray line = QByteArray(AData, qsizetype(bytes)).trimmed();
    // After a 302 that leads to a 200, only the status line and headers of the 200 remain.
    if (statusCode(line) >= 0) {
        // Each response of a redirect chain (or a proxy's CONNECT) starts afresh.
        self->FHeaders.clear();
        self->FResponseText = QString::fromLatin1(line);
        self->FResponseCode = statusCode(line);
    } else if (!line.isEmpty()) {
        self->FHeaders.append(line);
    }
    return bytes;
}

int TVMNetCurl::SeekCallback(void* AThis, curl_off_t AOffset, int AOrigin)
{
    auto* self = static_cast<TVMNetCurl*>(AThis);
    // A body is sent again from its start after a redirect or an authentication round.
    if (AOffset != 0 || AOrigin != SEEK_SET || !self->FRequest || !self->FRequest->RewindBody)
        return CURL_SEEKFUNC_CANTSEEK;
    // A failed rewind ends the transfer, whereas CANTSEEK above leaves curl free to look for
    // another way.
    if (!self->FRequest->RewindBody()) return CURL_SEEKFUNC_FAIL;
    // The body is counted from zero again, but FWriteBegun stays set, so no second begin event
    // follows.
    self->FWriteCount = 0;
    return CURL_SEEKFUNC_OK;
}

// curl calls this regularly even when no data flows, which is what lets it detect silence; a
// nonzero return aborts the transfer.
int TVMNetCurl::ProgressCallback(void* AThis, curl_off_t, curl_off_t ADownNow, curl_off_t, curl_off_t AUpNow)
{
    auto* self = static_cast<TVMNetCurl*>(AThis);
    if (self->FDisconnected) return 1;
    // The read time-out: once connected, a transfer that moves no byte for that long fails.
    const auto now = std::chrono::steady_clock::now();
    curl_off_t connected = 0;
    curl_easy_getinfo(self->FCurl, CURLINFO_CONNECT_TIME_T, &connected);
    // While the connection is still being made the clock keeps restarting, so that phase is
    // limited by the connect time-out alone.
    if (connected <= 0 || ADownNow != self->FProgressDown || AUpNow != self->FProgressUp) {
        self->FProgressDown = ADownNow;
        self->FProgressUp = AUpNow;
        self->FLastActivity = now;
        return 0;
    }
    // Zero or less switches the limit off. With 15000 ms and the last byte seen at second 2, a
    // call at second 17 still passes, and the next one after it aborts.
    if (self->FReadTimeoutMs > 0 &&
        now - self->FLastActivity > std::chrono::milliseconds(self->FReadTimeoutMs)) {
        self->FTimedOut = true;
        return 1;
    }
    return 0;
}
