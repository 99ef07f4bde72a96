/*
 * Talks to an FTP server through libcurl: folder listings, uploads, downloads, whole-tree copies,
 * deletes and permission changes. The client methods make a path absolute and hand one request to
 * the engine's Perform, whose callbacks move the data, collect the reply lines and report
 * progress; the parsing helpers then read the listing or the replies. File transfers run as
 * attempts that are verified and repeated up to FMaxRetry times. FCancel, FCurrentDir, the
 * progress counters and the work stack are shared by these layers, so overlapping operations on
 * one client would mix their state. Connect has to log in first, because the operations give up
 * while IsActive is false. Failures travel inside as exceptions, which many client methods turn
 * into a false, null or NaN result.
 */
#include "VMFTP.h"

#include "VERarChecksum.h"
#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarSystem.h"
#include "VMException.h"
#include "VMLog.h"
#include "VMNetLib.h"

#include <curl/curl.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Used for three separate limits in Perform: connecting, waiting for a server reply, and a
// transfer that has stalled.
constexpr long kTimeoutSeconds = 60;
// Folder levels below the starting folder that the tree operations follow; a listing
// deeper than that is taken as hostile (an endless chain of folders) and fails.
constexpr int kMaxTreeDepth = 64;
// Stands for "date unknown". NaN compares unequal even to itself, so callers have to test it with
// an isnan check rather than with ==.
constexpr TDateTime kNaN = std::numeric_limits<double>::quiet_NaN();

void Log(const QString& AMessage)
{
    VMLogMessage(AMessage, TVMLogType::ltExclamation);
}

// Being noreturn lets functions such as GetFileSize end in a Raise without a return statement
// after it.
[[noreturn]] void Raise(const QString& AMessage)
{
    throw std::runtime_error(AMessage.toStdString());
}

QString ErrorText(const std::exception& AError)
{
    // Raise stores the text as UTF-8 through toStdString, so decoding it as UTF-8 here brings
    // non-ASCII paths back unchanged.
    return QString::fromUtf8(AError.what());
}

// Finds characters below 0x20 and 0x7F. FTP commands end at CR LF, so a path holding one of these
// would cut a command short and turn the rest into another command; Absolute and Quote refuse such
// text for that reason.
bool HasControl(const QString& AText)
{
    for (QChar c : AText)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

QString WithoutTrailingSlash(const QString& APath)
{
    // Removes one slash and keeps the root: "/pub/" becomes "/pub", while "/" stays "/" because of
    // the size check.
    if (APath.size() > 1 && APath.endsWith(u'/')) return APath.left(APath.size() - 1);
    return APath;
}

QString LastPart(const QString& APath)
{
    const QString path = WithoutTrailingSlash(APath);
    const qsizetype slash = path.lastIndexOf(u'/');
    // "/a/b/" gives "b", a bare "b" gives "b", and "/" gives an empty string.
    return slash < 0 ? path : path.mid(slash + 1);
}

// Turns the UTC time of an MLSD modify fact into a local date. Text that is too short, has a
// non-digit in the first 14 characters or names an impossible date gives NaN, so a bad date does
// not reject the whole listing.
TDateTime ParseModify(const QString& AValue)
{
    // YYYYMMDDHHMMSS, optionally ".fff".
    const QString main = AValue.left(14);
    if (main.size() != 14) return kNaN;
    for (QChar c : main)
        if (!c.isDigit()) return kNaN;
    QDateTime utc = QDateTime::fromString(main, u"yyyyMMddHHmmss"_s);
    if (!utc.isValid()) return kNaN;
    utc.setTimeSpec(Qt::UTC);
    // The fraction is padded on the right to three digits, because ".5" means half a second:
    // "20240131120000.5" reads "5", pads it to "500" and adds 500 ms. Digits after the third are
    // ignored, and an unreadable fraction leaves whole seconds.
    if (AValue.size() > 15 && AValue.at(14) == u'.') {
        bool ok = false;
        const int ms = AValue.mid(15, 3).leftJustified(3, u'0').toInt(&ok);
        if (ok) utc = utc.addMSecs(ms);
    }
    return VMQDateTimeToDateTime(utc.toLocalTime());
}

}  // namespace

// Reads lines of the form "type=file;size=12; name". One malformed line makes the whole listing
// fail with false, and AItems then still holds the entries read before it, so callers must drop it
// in that case.
bool VMParseMLSD(const QByteArray& AListing, TVMFTPListItems& AItems)
{
    AItems.clear();
    const QList<QByteArray> lines = AListing.split('\n');
    for (QByteArray line : lines) {
        // FTP lines end in CR LF; after the split on LF the CR would otherwise become the last
        // character of the file name.
        if (line.endsWith('\r')) line.chop(1);
        if (line.trimmed().isEmpty()) continue;
        const qsizetype space = line.indexOf(' ');
        // The facts end with ";" right before the first space, and what follows that space is the
        // name. Splitting at the first space keeps further spaces inside the name: "type=file; a
        // b.txt" gives "a b.txt".
        if (space <= 0 || line.at(space - 1) != ';') return false;
        const QString facts = QString::fromUtf8(line.left(space));
        const QString name = QString::fromUtf8(line.mid(space + 1));
        if (name.isEmpty()) return false;
        TVMFTPListItem item;
        item.FileName = name;
        // Stays NaN when the server sends no modify fact.
        item.ModifiedDate = kNaN;
        // Set for the cdir and pdir entries, the listed folder itself and its parent. Keeping them
        // would make the tree operations walk back into folders they are already in.
        bool skip = false;
        for (const QString& fact : facts.split(u';', Qt::SkipEmptyParts)) {
            const qsizetype eq = fact.indexOf(u'=');
            if (eq <= 0) return false;
            const QString key = fact.left(eq).toLower();
            const QString value = fact.mid(eq + 1);
            if (key == u"type"_s) {
                const QString type = value.toLower();
                if (type == u"file"_s)
                    item.ItemType = TVMFTPItemType::itFile;
                else if (type == u"dir"_s)
                    item.ItemType = TVMFTPItemType::itDirectory;
                else if (type == u"cdir"_s || type == u"pdir"_s)
                    skip = true;
                else
                    item.ItemType = TVMFTPItemType::itOther;
            } else if (key == u"size"_s || key == u"sizd"_s) {
                bool ok = false;
                const qint64 size = value.toLongLong(&ok);
                // "size" wins over "sizd" in either order: it overwrites an earlier value, while
                // "sizd" is taken only as long as Size is negative. Negative or unreadable numbers
                // are ignored.
                if (ok && size >= 0 && (key == u"size"_s || item.Size < 0)) item.Size = size;
            } else if (key == u"modify"_s) {
                item.ModifiedDate = ParseModify(value);
            }
        }
        if (!skip) AItems.push_back(std::move(item));
    }
    return true;
}

// Accepts a name that is one plain path component. The tree operations append server-supplied
// names to local and remote paths, so a separator, "." or ".." would lead out of the folder being
// processed.
bool VMIsSafeRemoteName(const QString& AName)
{
    if (AName.isEmpty() || AName == u"."_s || AName == u".."_s) return false;
    if (AName.contains(u'/') || AName.contains(u'\\')) return false;
    return !HasControl(AName);
}

// Strips the line ending so that replies can be compared, logged and joined without stray breaks.
QString VMFTPReplyLine(const QByteArray& ARaw)
{
    QString line = QString::fromUtf8(ARaw);
    while (line.endsWith(u'\n') || line.endsWith(u'\r')) line.chop(1);
    return line;
}

// Takes the folder from the quoted part of a 257 reply: 257 "/home/x" is current gives /home/x.
// With several such replies the last one counts; with none, or with empty quotes, ADefault is
// returned.
QString VMFTPFolderOfReplies(const QStringList& AReplies, const QString& ADefault)
{
    QString folder = ADefault;
    for (const QString& reply : AReplies) {
        if (!reply.startsWith(u"257"_s)) continue;
        const qsizetype a = reply.indexOf(u'"');
        const qsizetype b = reply.indexOf(u'"', a + 1);
        if (a >= 0 && b > a + 1) folder = reply.mid(a + 1, b - a - 1);
    }
    return folder;
}

// Looks for MLST among the feature lines between "211-" and the closing "211 " of a FEAT reply.
// Feature lines are indented, hence the trim, and lines before "211-" do not count.
bool VMFTPRepliesListMLST(const QStringList& AReplies)
{
    bool inFeat = false;
    for (const QString& reply : AReplies) {
        if (reply.startsWith(u"211-"_s)) {
            inFeat = true;
            continue;
        }
        if (reply.startsWith(u"211 "_s)) break;
        if (inFeat && reply.trimmed().startsWith(u"MLST"_s, Qt::CaseInsensitive)) return true;
    }
    return false;
}

bool VMFTPSizeOfReplies(const QStringList& AReplies, qint64& ASize)
{
    for (qsizetype i = AReplies.size() - 1; i >= 0; --i) {
        const QString& reply = AReplies.at(i);
        if (!reply.startsWith(u"213 "_s)) continue;
        bool ok = false;
        const qint64 size = reply.mid(4).trimmed().toLongLong(&ok);
        if (!ok || size < 0) return false;
        ASize = size;
        return true;
    }
    return false;
}

// --- Engine --------------------------------------------------------------------------------

class TVMFTPEngine
{
public:
    // Holds one easy handle for the requests and one multi handle that drives them and keeps the
    // connection between them. The owner is a plain back pointer and must outlive the engine,
    // since the callbacks call into it.
    explicit TVMFTPEngine(TVMFTP* AOwner) : FOwner(AOwner)
    {
        FCurl = curl_easy_init();
        FMulti = curl_multi_init();
        // The destructor does not run when a constructor throws, so whichever handle was created
        // has to be freed here.
        if (!FCurl || !FMulti) {
            if (FCurl) curl_easy_cleanup(FCurl);
            if (FMulti) curl_multi_cleanup(FMulti);
            throw std::runtime_error("curl init failed");
        }
    }
    ~TVMFTPEngine()
    {
        // The connection lives in the multi handle's cache; its cleanup sends QUIT.
        curl_easy_cleanup(FCurl);
        curl_multi_cleanup(FMulti);
    }

    // Perform reads the connection settings again for each request, so a changed value takes
    // effect with the next one.
    QString Host;
    int Port = 21;
    QString User;
    QString Password;
    bool Passive = true;
    // Set by a request that succeeds and cleared by Perform after errors that speak for a lost or
    // missing connection. TVMFTP::IsActive rests on it.
    bool Connected = false;
    // Cleared at the start of each Perform and filled by HeaderCallback. It covers the whole
    // request, login replies included when that request had to log in.
    QStringList Replies;      // reply lines of the last command
    QString LastReply;        // last reply line
    QString Error;            // error text of the last failed command

    // The URL of an absolute server path; AFolder adds a trailing "/".
    QString Url(const QString& APath, bool AFolder) const
    {
        QString url = u"ftp://"_s + Host + u':' + QString::number(Port) + u"/%2F"_s;
        const QStringList parts = APath.split(u'/', Qt::SkipEmptyParts);
        QStringList encoded;
        // Encoding each part on its own keeps the separators as slashes while characters such as
        // "#", "?" or "%" in a name cannot change the meaning of the URL.
        for (const QString& part : parts) encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(part)));
        url += encoded.join(u'/');
        // The trailing slash tells libcurl that the target is a folder. The root has no parts and
        // ends at %2F.
        if (AFolder && !encoded.isEmpty()) url += u'/';
        return url;
    }

    // Chooses the libcurl options in Perform, and tells ProgressCallback whether the download or
    // the upload count matters.
    enum class TKind { Command, List, Upload, Download };

    // One request; true on success. AQuote runs after login; AUrlPath the target.
    bool Perform(TKind AKind, const QString& AUrlPath, const QStringList& AQuote, QIODevice* AData,
                 qint64 AUploadSize)
    {
        Replies.clear();
        Error.clear();
        FData = AData;
        FKind = AKind;
        // Drops the options of the previous request but keeps live connections, so the login is
        // reused while each option needed has to be set again below.
        curl_easy_reset(FCurl);
        char errbuf[CURL_ERROR_SIZE] = {0};
        const QByteArray url =
            Url(AUrlPath, AKind == TKind::Command || AKind == TKind::List).toUtf8();
        const QByteArray user = User.toUtf8();
        const QByteArray password = Password.toUtf8();
        curl_easy_setopt(FCurl, CURLOPT_URL, url.constData());
        curl_easy_setopt(FCurl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(FCurl, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
        // Makes libcurl pass the full path with the transfer command instead of changing folder
        // first, so a transfer does not depend on the server's working folder.
        curl_easy_setopt(FCurl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
        curl_easy_setopt(FCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kTimeoutSeconds);
        // Together with the next option this ends a transfer that stays below one byte per second
        // for the timeout period. There is no limit on total time, so large files may take as long
        // as they need.
        curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
        curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "ftp");
        // Data connections go to the control connection's host, whatever address PASV names.
        curl_easy_setopt(FCurl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
        // Active mode: the server connects back to this machine, and "-" lets libcurl use the
        // local address of the control connection.
        if (!Passive) curl_easy_setopt(FCurl, CURLOPT_FTPPORT, "-");
        QByteArray proxy;
        const TVMProxySetting proxySetting = VMProxySetting();
        if (proxySetting.Enabled && !proxySetting.HostName.isEmpty()) {
            proxy = (proxySetting.HostName + u':' + QString::number(proxySetting.Port)).toUtf8();
            curl_easy_setopt(FCurl, CURLOPT_PROXY, proxy.constData());
            // Tunnels the FTP connections through the HTTP proxy with CONNECT; without it the
            // proxy itself would be asked to fetch the ftp URL.
            curl_easy_setopt(FCurl, CURLOPT_HTTPPROXYTUNNEL, 1L);
        } else {
            curl_easy_setopt(FCurl, CURLOPT_PROXY, "");
        }
        curl_easy_setopt(FCurl, CURLOPT_HEADERFUNCTION, &TVMFTPEngine::HeaderCallback);
        curl_easy_setopt(FCurl, CURLOPT_HEADERDATA, this);
        // libcurl does not call the progress function while NOPROGRESS is on, and cancelling
        // relies on that function.
        curl_easy_setopt(FCurl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(FCurl, CURLOPT_XFERINFOFUNCTION, &TVMFTPEngine::ProgressCallback);
        curl_easy_setopt(FCurl, CURLOPT_XFERINFODATA, this);

        curl_slist* quote = nullptr;
        for (const QString& command : AQuote) quote = curl_slist_append(quote, command.toUtf8().constData());
        // The quoted commands run in order after login and before the transfer. A refused one
        // fails the request, which is how Quote learns of it. libcurl does not copy the list, so
        // it has to live until Run returns.
        if (quote) curl_easy_setopt(FCurl, CURLOPT_QUOTE, quote);
        switch (AKind) {
        case TKind::Command:
            // Without a body there is no data connection; the request then consists of the login,
            // if needed, and the quoted commands.
            curl_easy_setopt(FCurl, CURLOPT_NOBODY, 1L);
            break;
        case TKind::List:
            // Replaces the default LIST command, whose output has no fixed format, by MLSD, whose
            // output VMParseMLSD can read.
            curl_easy_setopt(FCurl, CURLOPT_CUSTOMREQUEST, "MLSD");
            curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, &TVMFTPEngine::WriteCallback);
            curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, this);
            break;
        case TKind::Download:
            curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, &TVMFTPEngine::WriteCallback);
            curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, this);
            break;
        case TKind::Upload:
            curl_easy_setopt(FCurl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(FCurl, CURLOPT_READFUNCTION, &TVMFTPEngine::ReadCallback);
            curl_easy_setopt(FCurl, CURLOPT_READDATA, this);
            // The size has to be given up front because ReadCallback only delivers the bytes.
            curl_easy_setopt(FCurl, CURLOPT_INFILESIZE_LARGE, curl_off_t(AUploadSize));
            break;
        }
        FWriteFailed = false;
        const CURLcode code = Run();
        if (quote) {
            // Unhooks the list before freeing it, so the reused handle does not keep a pointer to
            // freed memory.
            curl_easy_setopt(FCurl, CURLOPT_QUOTE, nullptr);
            curl_slist_free_all(quote);
        }
        FData = nullptr;
        if (code == CURLE_OK) {
            Connected = true;
            return true;
        }
        // errbuf holds the more detailed text but can be empty, in which case the general text for
        // the code is used.
        Error = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(code));
        if (!LastReply.isEmpty() && code != CURLE_ABORTED_BY_CALLBACK) Error += u" ("_s + LastReply + u')';
        // These codes drop Connected, so later calls return early until Connect is called again.
        // Others, such as a refused command or a cancel, leave the session marked as connected.
        if (code == CURLE_COULDNT_CONNECT || code == CURLE_LOGIN_DENIED || code == CURLE_COULDNT_RESOLVE_HOST ||
            code == CURLE_OPERATION_TIMEDOUT || code == CURLE_FTP_WEIRD_SERVER_REPLY || code == CURLE_RECV_ERROR ||
            code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING)
            Connected = false;
        return false;
    }

private:
    // Drives the transfer through the multi handle, waking at least every millisecond: the engine's
    // own wait would sleep up to a second while a data connection is being set up.
    CURLcode Run()
    {
        if (curl_multi_add_handle(FMulti, FCurl) != CURLM_OK) return CURLE_FAILED_INIT;
        // Starts at 1 to enter the loop; curl_multi_perform then sets it to the number of
        // unfinished transfers, which is 0 once this one ends.
        int running = 1;
        CURLcode result = CURLE_OK;
        while (running) {
            if (curl_multi_perform(FMulti, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running && curl_multi_poll(FMulti, nullptr, 0, 1, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
        int left = 0;
        // curl_multi_perform reports trouble with the multi handle itself; the outcome of the
        // transfer comes through the message queue and has to be fetched before the handle is
        // removed.
        while (CURLMsg* message = curl_multi_info_read(FMulti, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == FCurl) result = message->data.result;
        // Runs on the error paths too: the next request can add the handle again only after it has
        // been removed here.
        curl_multi_remove_handle(FMulti, FCurl);
        return result;
    }

    // libcurl passes each server reply line here while Perform is running. The line goes into
    // Replies for the parsing helpers, into LastReply for error texts, and to the owner's display
    // handler. Returning fewer bytes than received would abort the request.
    static size_t HeaderCallback(char* ABuffer, size_t ASize, size_t ACount, void* AUser)
    {
        auto* self = static_cast<TVMFTPEngine*>(AUser);
        const size_t bytes = ASize * ACount;
        const QString line = VMFTPReplyLine(QByteArray(ABuffer, qsizetype(bytes)));
        self->Replies.append(line);
        self->LastReply = line;
        self->FOwner->Display(line);
        return bytes;
    }

    static size_t WriteCallback(char* ABuffer, size_t ASize, size_t ACount, void* AUser)
    {
        auto* self = static_cast<TVMFTPEngine*>(AUser);
        const size_t bytes = ASize * ACount;
        // With no target device the bytes are reported as consumed, so the transfer goes on and
        // the data is dropped.
        if (!self->FData) return bytes;
        if (self->FData->write(ABuffer, qint64(bytes)) != qint64(bytes)) {
            self->FWriteFailed = true;
            // A return value other than the byte count makes libcurl stop with a write error, so a
            // full disk fails the download instead of leaving a gap.
            return 0;
        }
        return bytes;
    }

    static size_t ReadCallback(char* ABuffer, size_t ASize, size_t ACount, void* AUser)
    {
        auto* self = static_cast<TVMFTPEngine*>(AUser);
        if (!self->FData) return 0;
        const qint64 read = self->FData->read(ABuffer, qint64(ASize * ACount));
        // 0 means end of data, so a read error must not be passed on as 0: the server would take
        // the shortened file as complete.
        return read < 0 ? CURL_READFUNC_ABORT : size_t(read);
    }

    // A non-zero return aborts the request; this is how FCancel stops a running transfer. Commands
    // and listings return 0 and run to their end. libcurl's totals are ignored because the owner
    // sets the maximum in BeforeTransfer.
    static int ProgressCallback(void* AUser, curl_off_t ADlTotal, curl_off_t ADlNow, curl_off_t AUlTotal,
                                curl_off_t AUlNow)
    {
        Q_UNUSED(ADlTotal);
        Q_UNUSED(AUlTotal);
        auto* self = static_cast<TVMFTPEngine*>(AUser);
        if (self->FKind == TKind::Download) return self->FOwner->EngineProgress(qint64(ADlNow)) ? 0 : 1;
        if (self->FKind == TKind::Upload) return self->FOwner->EngineProgress(qint64(AUlNow)) ? 0 : 1;
        return 0;
    }

    TVMFTP* FOwner;
    CURL* FCurl = nullptr;
    CURLM* FMulti = nullptr;
    // Borrowed from the caller of Perform and set for the length of one request.
    QIODevice* FData = nullptr;
    TKind FKind = TKind::Command;
    bool FWriteFailed = false;
};

// --- Work stack --------------------------------------------------------------------------

struct TVMFTP::TTarget
{
    // Borrowed, not owned; null when the target is a file or a plain command.
    QIODevice* LocalStream = nullptr;
    QString LocalPath;
    QString RemotePath;
};

// Entries nest: a tree file's entry stays on the stack while the listings that verify it push and
// pop their own. DoProgress reports the remote path of the top entry.
void TVMFTP::Push(const QString& ARemote, const QString& ALocal, QIODevice* AStream)
{
    auto target = std::make_unique<TTarget>();
    target->RemotePath = ARemote;
    target->LocalPath = ALocal;
    target->LocalStream = AStream;
    FWorks.push_back(std::move(target));
}

void TVMFTP::Pop()
{
    if (!FWorks.empty()) FWorks.pop_back();
}

const TVMFTP::TTarget* TVMFTP::Top() const
{
    return FWorks.empty() ? nullptr : FWorks.back().get();
}

namespace {
// Pops the work-stack entry of a command on every path out of it.
class TPopGuard
{
public:
    // Takes a callback rather than the client itself, so the verify methods can use it as well to
    // reset FVerifying on each return.
    explicit TPopGuard(std::function<void()> APop) : FPop(std::move(APop)) {}
    ~TPopGuard() { FPop(); }
    // A copy would run the callback a second time and pop somebody else's entry.
    TPopGuard(const TPopGuard&) = delete;
    TPopGuard& operator=(const TPopGuard&) = delete;

private:
    std::function<void()> FPop;
};
}  // namespace

// --- Client ----------------------------------------------------------------------------

TVMFTP::TVMFTP()
{
    // NewEngine handles its own failure and then leaves FEngine null, so the object can exist
    // without an engine; the accessors check for that.
    NewEngine();
}

TVMFTP::~TVMFTP()
{
    // An exception leaving a destructor would end the program, so it is swallowed here.
    try {
        if (IsActive()) Disconnect();
    } catch (...) {
    }
}

// Replaces the engine by an unconnected one with the same host, login and mode. The settings are
// copied before the old engine is freed, and freeing it closes its connection. Pointers into the
// old engine are invalid afterwards.
void TVMFTP::NewEngine()
{
    QString host, user, password;
    int port = 21;
    bool passive = true;
    if (FEngine) {
        host = FEngine->Host;
        port = FEngine->Port;
        user = FEngine->User;
        password = FEngine->Password;
        passive = FEngine->Passive;
    }
    FEngine.reset();
    FIsNotSupportServer = false;
    try {
        FEngine = std::make_unique<TVMFTPEngine>(this);
        FEngine->Host = host;
        FEngine->Port = port;
        FEngine->User = user;
        FEngine->Password = password;
        FEngine->Passive = passive;
    } catch (const std::exception&) {
        Log(u"TVMFTP.NewEngine failed"_s);
    }
}

// The default port is left out: port 21 gives "myhost", port 2121 gives "myhost:2121".
QString TVMFTP::HostAddress() const
{
    if (!FEngine) return {};
    return FEngine->Port == 21 ? FEngine->Host : FEngine->Host + u':' + QString::number(FEngine->Port);
}

void TVMFTP::SetHostAddress(const QString& AValue)
{
    if (!FEngine) return;
    QString host = AValue.trimmed();
    int port = 21;
    const qsizetype colon = host.lastIndexOf(u':');
    // "myhost:2121" splits into host and port. If the part after the colon is not a number from 1
    // to 65535, the text stays whole and port 21 is used; text starting with "[" is not split
    // either.
    if (colon > 0 && !host.startsWith(u'[')) {
        bool ok = false;
        const int value = host.mid(colon + 1).toInt(&ok);
        if (ok && value > 0 && value < 65536) {
            port = value;
            host = host.left(colon);
        }
    }
    FEngine->Host = host;
    FEngine->Port = port;
}

QString TVMFTP::UserID() const { return FEngine ? FEngine->User : QString(); }
void TVMFTP::SetUserID(const QString& AValue)
{
    if (FEngine) FEngine->User = AValue;
}
QString TVMFTP::UserPassword() const { return FEngine ? FEngine->Password : QString(); }
void TVMFTP::SetUserPassword(const QString& AValue)
{
    if (FEngine) FEngine->Password = AValue;
}
bool TVMFTP::PassiveMode() const { return FEngine ? FEngine->Passive : true; }
void TVMFTP::SetPassiveMode(bool AValue)
{
    if (FEngine) FEngine->Passive = AValue;
}

QString TVMFTP::CurrentDir() const
{
    // FCurrentDir can outlast a dropped connection, so it is reported only while the session is
    // active.
    return IsActive() ? FCurrentDir : QString();
}

QString TVMFTP::LastCmdResult() const
{
    return FEngine ? FEngine->LastReply : QString();
}

bool TVMFTP::IsActive() const
{
    return FEngine && FEngine->Connected;
}

void TVMFTP::Display(const QString& AMessage)
{
    if (FOnDisplay) FOnDisplay(this, AMessage);
}

// Makes a path absolute from the client's own FCurrentDir: with "/pub" current, "a" becomes
// "/pub/a", and with "/" current it becomes "/a". Commands and transfers go through here, so they
// do not depend on the server's working folder. Raises on control characters, so callers need a
// try around it.
QString TVMFTP::Absolute(const QString& APath) const
{
    if (HasControl(APath)) Raise(u"bad path"_s);
    if (APath.startsWith(u'/')) return APath;
    QString dir = FCurrentDir.isEmpty() ? u"/"_s : FCurrentDir;
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir + APath;
}

// Sends one command and raises if it is refused. On success the replies stay in FEngine->Replies
// until the next request, which is where GetFileSize reads them.
void TVMFTP::Quote(const QString& ACommand)
{
    if (!FEngine) Raise(u"no engine"_s);
    if (HasControl(ACommand)) Raise(u"bad command"_s);
    // SIZE needs binary mode, which a listing leaves.
    const QStringList commands =
        ACommand.startsWith(u"SIZE "_s) ? QStringList{u"TYPE I"_s, ACommand} : QStringList{ACommand};
    if (!FEngine->Perform(TVMFTPEngine::TKind::Command, u"/"_s, commands, nullptr, 0)) Raise(FEngine->Error);
}

// Logs in, then checks that the server lists MLST and accepts binary mode. If the login works but
// a later check fails, the result is false with FIsNotSupportServer set, and the session is not
// closed here.
bool TVMFTP::Connect()
{
    Disconnect();
    Log(u"TVMFTP.Connect:conection..."_s);
    if (!FEngine) return false;
    try {
        // A request without commands is enough to log in. libcurl asks for the working folder with
        // PWD during login, and its 257 reply supplies FCurrentDir below.
        if (!FEngine->Perform(TVMFTPEngine::TKind::Command, u"/"_s, {}, nullptr, 0)) FEngine->Connected = false;
        if (!FEngine->Connected) {
            Log(u"TVMFTP.Connect:error"_s);
            Log(FEngine->Replies.join(u"\r\n"_s));
            Log(FEngine->LastReply);
            return false;
        }
        FCurrentDir = VMFTPFolderOfReplies(FEngine->Replies, u"/"_s);
        Log(u"TVMFTP.Connect:success"_s);
        Log(u"TVMFTP.Connect:feat"_s);
        auto unsupported = [this](const QString& AWhy) {
            FIsNotSupportServer = true;
            Log(u"TVMFTP.Connect:Failed[EMSG:%1]"_s.arg(AWhy));
            return false;
        };
        if (!FEngine->Perform(TVMFTPEngine::TKind::Command, u"/"_s, {u"FEAT"_s}, nullptr, 0))
            return unsupported(u"get feat failed"_s);
        // MLST in the feature list stands for MLSD as well, and List depends on MLSD.
        if (!VMFTPRepliesListMLST(FEngine->Replies)) return unsupported(u"MLST not support"_s);
        if (!FEngine->Perform(TVMFTPEngine::TKind::Command, u"/"_s, {u"TYPE I"_s}, nullptr, 0))
            return unsupported(u"bin mode failed"_s);
        return true;
    } catch (const std::exception& e) {
        Log(u"TVMFTP.Connect:Failed[EMSG:%1]"_s.arg(ErrorText(e)));
        return false;
    }
}

void TVMFTP::Disconnect()
{
    FIsNotSupportServer = false;
    // With no live connection there is nothing to end, and the present engine is kept.
    if (!FEngine || !FEngine->Connected) return;
    try {
        // Freeing the easy handle ends the control connection with QUIT.
        NewEngine();
    } catch (const std::exception& e) {
        Log(u"TVMFTP.Disconnect:Failed[EMSG:%1]"_s.arg(ErrorText(e)));
        NewEngine();
    }
    // Connect calls Disconnect first, so a reconnecting caller has to keep its own copy of the
    // folder; PutFile does so with startDir.
    FCurrentDir.clear();
}

bool TVMFTP::ChangeDir(const QString& ARemotePath)
{
    if (!IsActive()) return false;
    try {
        const QString path = WithoutTrailingSlash(Absolute(ARemotePath));
        Quote(u"CWD "_s + path);
        // Updated after the server has accepted CWD, so a refused change leaves later relative
        // paths pointing where they did before.
        FCurrentDir = path;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Null means the listing failed, while an empty folder gives an empty list; callers have to keep
// these apart. The caller owns the result. The whole listing is gathered in memory before it is
// parsed.
std::unique_ptr<TVMFTPListItems> TVMFTP::List(const QString& ARemotePath)
{
    if (!IsActive()) return nullptr;
    Push(ARemotePath, {}, nullptr);
    TPopGuard pop([this] { Pop(); });
    try {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        if (!FEngine->Perform(TVMFTPEngine::TKind::List, Absolute(ARemotePath), {}, &buffer, 0))
            Raise(u"MLSD Failed:"_s + FEngine->Error);
        auto items = std::make_unique<TVMFTPListItems>();
        if (!VMParseMLSD(buffer.data(), *items)) Raise(u"MLSD Parse Failed"_s);
        return items;
    } catch (const std::exception& e) {
        Log(u"TVMFTP.List[PATH:%1]:Failed[EMSG:%2]"_s.arg(ARemotePath, ErrorText(e)));
        return nullptr;
    }
}

// "/a/b/" gives "/a", "/a" gives "/", "a/b" gives "a/", "a/b/c" gives "a/b", and a single name "a"
// gives an empty string, which callers take as the current folder. "/" has no parts and is
// returned as it is.
QString TVMFTP::GetParentPath(const QString& ARemotePath)
{
    QString path = ARemotePath;
    if (path.endsWith(u'/')) path.chop(1);
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return ARemotePath;
    parts.removeLast();
    const bool absolute = ARemotePath.startsWith(u'/');
    if (absolute) return u"/"_s + parts.join(u'/');
    if (parts.size() == 1) return parts.first() + u'/';
    return parts.join(u'/');
}

// Lists the parent folder and looks for the name, so each call costs one listing. False can also
// mean that the parent could not be listed. The comparison ignores case, unlike the one in Delete.
bool TVMFTP::Exists(const QString& ARemotePath)
{
    if (!IsActive()) return false;
    // The root has no parent in which it could be found by name.
    if (ARemotePath == u"/"_s) return true;
    const QString path = WithoutTrailingSlash(ARemotePath);
    const QString parent = GetParentPath(path);
    const QString name = LastPart(path);
    auto items = List(parent.isEmpty() ? FCurrentDir : parent);
    if (!items) {
        Log(u"TVMFTP.Exists[PATH:%1]:Get List Failed"_s.arg(ARemotePath));
        return false;
    }
    for (const TVMFTPListItem& item : *items)
        if (item.FileName.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool TVMFTP::MakeDir(const QString& ARemotePath)
{
    if (!IsActive() || ARemotePath.isEmpty()) return false;
    if (Exists(ARemotePath)) return true;
    const QString parent = GetParentPath(ARemotePath);
    // Creates missing parents first, from the top down: for "/a/b/c" it recurses to "/a/b" and
    // then "/a", where the parent "/" ends it. For a relative path just the last level is created.
    if (ARemotePath.startsWith(u'/') && parent != u"/"_s && parent != ARemotePath) {
        if (!MakeDir(parent)) return false;
    }
    Push(ARemotePath, {}, nullptr);
    TPopGuard pop([this] { Pop(); });
    try {
        Quote(u"MKD "_s + WithoutTrailingSlash(Absolute(ARemotePath)));
        return true;
    } catch (const std::exception& e) {
        Log(u"TVMFTP.MakeDir[PATH:%1]:Failed[EMSG:%2]"_s.arg(ARemotePath, ErrorText(e)));
        // The server also refuses MKD when the folder is already there, for instance made by
        // another client since the first check; that counts as success.
        return Exists(ARemotePath);
    }
}

bool TVMFTP::MakeBlankFile(const QString& ARemotePath)
{
    if (!IsActive() || ARemotePath.isEmpty()) return false;
    Push(ARemotePath, {}, nullptr);
    TPopGuard pop([this] { Pop(); });
    try {
        // An empty source makes the upload store zero bytes under the given name.
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        if (!FEngine->Perform(TVMFTPEngine::TKind::Upload, Absolute(ARemotePath), {}, &empty, 0))
            Raise(u"put failed:"_s + ARemotePath);
        return true;
    } catch (const std::exception& e) {
        Log(u"TVMFTP.MakeDummyFile[PATH:%1]:Failed[EMSG:%2]"_s.arg(ARemotePath, ErrorText(e)));
        return false;
    }
}

// Empties a folder depth first and then removes it, since servers refuse RMD on a folder with
// contents. The first failure ends the work with false; entries deleted up to then stay deleted.
bool TVMFTP::DeleteDirectory(const QString& APath, int ADepth)
{
    if (ADepth > kMaxTreeDepth) {
        Log(u"TVMFTP.Delete._DeleteDirectory[PATH:%1]:Failed[EMSG:too deep]"_s.arg(APath));
        return false;
    }
    auto items = List(APath);
    // Without a listing the contents are unknown, so RMD is not tried.
    if (!items) return false;
    for (const TVMFTPListItem& item : *items) {
        if (item.FileName == u"."_s || item.FileName == u".."_s) continue;
        const QString child = WithoutTrailingSlash(APath) + u'/' + item.FileName;
        if (item.ItemType == TVMFTPItemType::itDirectory) {
            if (!VMIsSafeRemoteName(item.FileName)) return false;
            if (!DeleteDirectory(child, ADepth + 1)) return false;
            continue;
        }
        try {
            Quote(u"DELE "_s + Absolute(child));
            Log(u"TVMFTP.Delete._DeleteDirectory[PATH:%1]:File Delete Success"_s.arg(item.FileName));
        } catch (const std::exception& e) {
            Log(u"TVMFTP.Delete._DeleteDirectory[PATH:%1]:File Delete Failed[EMSG:%2]"_s.arg(child, ErrorText(e)));
            return false;
        }
    }
    try {
        Quote(u"RMD "_s + WithoutTrailingSlash(Absolute(APath)));
        Log(u"TVMFTP.Delete._DeleteDirectory[PATH:%1]:Success"_s.arg(APath));
        return true;
    } catch (const std::exception& e) {
        Log(u"TVMFTP.Delete._DeleteDirectory[PATH:%1]:Delete Directory Failed[EMSG:%2]"_s.arg(APath, ErrorText(e)));
        return false;
    }
}

bool TVMFTP::Delete(const QString& ARemotePath)
{
    if (!IsActive()) return false;
    try {
        const QString path = WithoutTrailingSlash(ARemotePath);
        const QString parent = GetParentPath(path);
        const QString name = LastPart(path);
        auto items = List(parent.isEmpty() ? FCurrentDir : parent);
        if (!items) return false;
        const TVMFTPListItem* found = nullptr;
        for (const TVMFTPListItem& item : *items)
            if (item.FileName == name) found = &item;
        // A name that is not in the listing is already gone, so the goal is met. A listing that
        // failed was handled above as false, because it proves nothing about the entry.
        if (!found) return true;
        bool ok = false;
        if (found->ItemType == TVMFTPItemType::itDirectory) {
            ok = DeleteDirectory(path, 0);
        } else {
            try {
                Quote(u"DELE "_s + Absolute(path));
                ok = true;
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (!ok)
            Log(u"TVMFTP.Delete[PATH:%1]:Failed -> %2"_s.arg(ARemotePath, FEngine ? FEngine->Error : QString()));
        else
            Log(u"TVMFTP.Delete[PATH:%1]:Success"_s.arg(ARemotePath));
        return ok;
    } catch (const std::exception& e) {
        Log(u"TVMFTP.Delete[PATH:%1]:Failed[EMSG:%2]"_s.arg(ARemotePath, ErrorText(e)));
        return false;
    }
}

// NaN is returned for a missing entry, for a failed listing and for a server that sends no usable
// date. The name is matched without regard to case, as in Exists.
TDateTime TVMFTP::GetModifiedDate(const QString& ARemotePath)
{
    if (!IsActive()) return kNaN;
    const QString path = WithoutTrailingSlash(ARemotePath);
    const QString parent = GetParentPath(path);
    const QString name = LastPart(path);
    auto items = List(parent.isEmpty() ? FCurrentDir : parent);
    if (!items) return kNaN;
    for (const TVMFTPListItem& item : *items)
        if (item.FileName.compare(name, Qt::CaseInsensitive) == 0) return item.ModifiedDate;
    return kNaN;
}

bool TVMFTP::SetPermission(const QString& ARemotePath, const QString& APermission)
{
    if (!IsActive() || APermission.size() != 3) return false;
    if (!Exists(ARemotePath)) return false;
    try {
        try {
            // The two-argument form of arg fills both places in one pass, so a "%1" or "%2" inside
            // the path is not taken for a placeholder.
            Quote(u"site chmod %1 %2"_s.arg(APermission, Absolute(ARemotePath)));
        } catch (const std::exception&) {
            // Adds the path and the server's answer to the message before leaving for the outer
            // handler.
            Raise(u"quote failed:"_s + ARemotePath + u" -> "_s + FEngine->Error);
        }
        Log(u"TVMFTP.SetPermission[REMOTE:%1][PMS:%2]:Success"_s.arg(ARemotePath, APermission));
        return true;
    } catch (const std::exception&) {
        Log(u"TVMFTP.SetPermission[REMOTE:%1][PMS:%2]:Failed"_s.arg(ARemotePath, APermission));
        return false;
    }
}

qint64 TVMFTP::GetTreeSize(const QString& ARemotePath)
{
    return TreeSize(ARemotePath, 0);
}

// A folder that cannot be listed or lies too deep counts as 0, so the result can be too low.
// GetTree uses it as the progress maximum, where that does no harm to the copy itself.
qint64 TVMFTP::TreeSize(const QString& ARemotePath, int ADepth)
{
    if (ADepth > kMaxTreeDepth) {
        Log(u"TVMFTP.GetTreeSize[REMOTE:%1]:Failed[EMSG:too deep]"_s.arg(ARemotePath));
        return 0;
    }
    auto items = List(ARemotePath);
    if (!items) return 0;
    // Sizes come from the server: the sum stops at the largest value rather than wrapping.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 size = 0;
    for (const TVMFTPListItem& item : *items) {
        qint64 add = 0;
        // Entries that are neither file nor folder add nothing, and an unknown, negative size
        // counts as 0. That keeps add from being negative, which the overflow test below relies
        // on.
        if (item.ItemType == TVMFTPItemType::itFile)
            add = qMax<qint64>(item.Size, 0);
        else if (item.ItemType == TVMFTPItemType::itDirectory && VMIsSafeRemoteName(item.FileName))
            add = TreeSize(WithoutTrailingSlash(ARemotePath) + u'/' + item.FileName, ADepth + 1);
        // Compares against the room left instead of adding first, since the sum itself could
        // overflow. With add equal to kMax the room is 0, so a size of 5 gives kMax.
        size = size > kMax - add ? kMax : size + add;
    }
    Log(u"TVMFTP.GetTreeSize[REMOTE:%1]:Success"_s.arg(ARemotePath));
    return size;
}

// Unlike its neighbours this raises when the server refuses SIZE or sends no readable size, so
// callers need a try. Without a connection it returns 0, which looks like an empty file.
qint64 TVMFTP::GetFileSize(const QString& ARemoteFile)
{
    if (!IsActive()) return 0;
    try {
        Quote(u"SIZE "_s + Absolute(ARemoteFile));
    } catch (const std::exception&) {
        Raise(u"TVMFTP.GetFileSize:failed -> "_s + ARemoteFile);
    }
    qint64 size = 0;
    if (VMFTPSizeOfReplies(FEngine->Replies, size)) return size;
    Raise(u"TVMFTP.GetFileSize:failed -> "_s + ARemoteFile);
}

// Callers check that FOnVerifyFile is set before coming here. The answer starts as false, so a
// handler that leaves it alone or throws rejects the file.
bool TVMFTP::AskVerify(const QString& ARemote, const QString& AMD5, qint64 ASize)
{
    bool result = false;
    try {
        FOnVerifyFile(this, ARemote, AMD5, ASize, result);
    } catch (...) {
        result = false;
    }
    return result;
}

// Equal sizes are enough when no handler is set. Otherwise the handler gets the local file's MD5
// and decides, since this method has no checksum from the server to compare with.
bool TVMFTP::VerifyFile(const QString& ALocalFile, const QString& ARemoteFile)
{
    if (!IsActive() || !VMFileExists(ALocalFile) || !Exists(ARemoteFile)) return false;
    try {
        const qint64 size = GetFileSize(ARemoteFile);
        if (size != VMGetFileSize(ALocalFile)) return false;
        if (!FOnVerifyFile) return true;
        return AskVerify(ARemoteFile, VMGetMD5FromFile(ALocalFile, false), size);
    } catch (const std::exception&) {
        return false;
    }
}

// Needs FProgressLocalFileMD5 to hold the checksum of ALocalFile, which PutFile and PutTreeFile
// set beforehand. Can raise through GetFileSize, which an attempt treats like any other failure.
bool TVMFTP::VerifyUploaded(const QString& ALocalFile, const QString& ARemote)
{
    if (ARemote.isEmpty()) return true;
    FVerifying = true;
    TPopGuard done([this] { FVerifying = false; });
    if (!VMFileExists(ALocalFile) || !Exists(ARemote)) return FVerify = false;
    const qint64 size = GetFileSize(ARemote);
    if (size != VMGetFileSize(ALocalFile)) return FVerify = false;
    // Two empty files are equal, so the handler is not asked.
    if (size == 0) return FVerify = true;
    if (FOnVerifyFile) return FVerify = AskVerify(ARemote, FProgressLocalFileMD5, size);
    return FVerify = true;
}

// Checks the stream if one is given, otherwise the local file, by size and then, when a handler is
// set, by MD5. The stream must be readable for the checksum.
bool TVMFTP::VerifyDownloaded(const QString& ARemote, const QString& ALocalFile, QIODevice* AStream)
{
    if (ARemote.isEmpty()) return true;
    FVerifying = true;
    TPopGuard done([this] { FVerifying = false; });
    std::unique_ptr<QFile> file;
    QIODevice* data = AStream;
    if (!data) {
        file = std::make_unique<QFile>(ALocalFile);
        // The freshly written file can be held open for a moment by another program, so opening is
        // tried up to five times with a VMRetrySleep after each failure.
        for (int i = 0; i < 5 && !file->open(QIODevice::ReadOnly); ++i) VMRetrySleep(1000);
        if (!file->isOpen()) return FVerify = false;
        data = file.get();
    }
    if (!Exists(ARemote)) return FVerify = false;
    const qint64 size = GetFileSize(ARemote);
    if (size != data->size()) return FVerify = false;
    if (size == 0) return FVerify = true;
    if (!FOnVerifyFile) return FVerify = true;
    const qint64 position = data->pos();
    // The checksum has to cover the data from the start, while the stream stands behind the last
    // byte written. The old position is put back afterwards, so the caller finds the stream where
    // the download left it.
    data->seek(0);
    const QString md5 = VMGetMD5FromStream(*data);
    data->seek(position);
    return FVerify = AskVerify(ARemote, md5, size);
}

// --- Progress ----------------------------------------------------------------------------

void TVMFTP::DoProgress(TVMFTPType AType, TVMFTPState AState, qint64 ACount, qint64 ACountMax)
{
    // Events are passed on between BeforeTransfer and the moment FProgressing is cleared; the
    // attempts clear it before verifying.
    if (!FProgressing || !FOnProgress) return;
    const TTarget* top = Top();
    FOnProgress(this, AType, AState, ACount, ACountMax, top ? top->RemotePath : QString());
}

// Opens the progress of one file and sends vmBegin. Raising on FCancel here makes an attempt
// started after a cancel fail before data moves.
void TVMFTP::BeforeTransfer(TVMFTPType AType, qint64 ASize)
{
    if (!IsActive()) Raise(u"not connected"_s);
    if (FCancel) Raise(u"canceled"_s);
    FProgressType = AType;
    FProgressing = true;
    FLastReported = -1;
    if (AType == TVMFTPType::ptDownload) FProgressLocalFileMD5.clear();
    if (FTargetIsTree) {
        // In a tree the maximum covers all files, so the size of this one is kept aside;
        // AfterTransfer adds it to FProgressTree once the file is verified.
        FProgressTreeFile = ASize;
        DoProgress(AType, TVMFTPState::vmBegin, FProgressTree, FProgressFileCountMax);
    } else {
        FProgressFileCountMax = ASize;
        DoProgress(AType, TVMFTPState::vmBegin, 0, FProgressFileCountMax);
    }
}

bool TVMFTP::EngineProgress(qint64 ANow)
{
    if (FCancel) return false;
    // libcurl calls this often, also when no byte has moved, so repeats and zero are not reported.
    // They still return true, because false would abort the transfer.
    if (ANow == FLastReported || ANow <= 0) return true;
    FLastReported = ANow;
    // ANow counts bytes of the current file. In a tree the finished files are added: with 300
    // bytes done and 50 of this file, 350 is reported.
    DoProgress(FProgressType, TVMFTPState::vmRunning, ANow + (FTargetIsTree ? FProgressTree : 0),
               FProgressFileCountMax);
    // The progress handler may have cancelled during the call above, so the flag is read again.
    return !FCancel;
}

void TVMFTP::AfterTransfer(bool AVerified, const QString& ARemote)
{
    if (AVerified && !ARemote.isEmpty()) {
        // The attempts switched progress off for verification; without switching it on again
        // DoProgress would drop the vmEnd event.
        FProgressing = true;
        if (FTargetIsTree) {
            FProgressTree += FProgressTreeFile;
            DoProgress(FProgressType, TVMFTPState::vmEnd, FProgressTree, FProgressFileCountMax);
        } else {
            DoProgress(FProgressType, TVMFTPState::vmEnd, FProgressFileCountMax, FProgressFileCountMax);
        }
    }
    FProgressing = false;
}

void TVMFTP::RetryNotice()
{
    if (FCancel) return;
    DoProgress(TVMFTPType::ptRetry, TVMFTPState::vmRetry, 0, FProgressFileCountMax);
    FProgressTree = 0;
}

// --- Attempts ----------------------------------------------------------------------------

void TVMFTP::UploadAttempt(const QString& ALocalFile, const QString& ARemote)
{
    QFile file(ALocalFile);
    BeforeTransfer(TVMFTPType::ptUpload, VMGetFileSize(ALocalFile));
    if (!file.open(QIODevice::ReadOnly) ||
        !FEngine->Perform(TVMFTPEngine::TKind::Upload, Absolute(ARemote), {}, &file, file.size())) {
        FProgressing = false;
        Raise(u"put failed:"_s + ALocalFile + u" -> "_s + ARemote);
    }
    // The local file is closed before verification looks at it again by name.
    file.close();
    // A cancel can arrive after the last progress call, when the transfer itself has already
    // succeeded.
    if (FCancel) {
        FProgressing = false;
        Raise(u"canceled"_s);
    }
    FProgressing = false;
    const bool verified = VerifyUploaded(ALocalFile, ARemote);
    if (!verified) Raise(u"verify failed"_s);
    AfterTransfer(true, ARemote);
}

// Asks for the remote size first, as this is the progress maximum; a server that refuses SIZE
// therefore fails the attempt before anything is written.
void TVMFTP::DownloadAttempt(const QString& ARemote, const QString& ALocalFile, QIODevice* AStream)
{
    BeforeTransfer(TVMFTPType::ptDownload, GetFileSize(ARemote));
    bool ok = false;
    if (AStream) {
        AStream->seek(0);
        // A retry starts over, so bytes of an earlier partial attempt have to go; otherwise a
        // QBuffer could stay longer than the file and fail the size check.
        if (auto* buffer = qobject_cast<QBuffer*>(AStream)) buffer->buffer().clear();
        ok = FEngine->Perform(TVMFTPEngine::TKind::Download, Absolute(ARemote), {}, AStream, 0);
    } else {
        QFile file(ALocalFile);
        ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
             FEngine->Perform(TVMFTPEngine::TKind::Download, Absolute(ARemote), {}, &file, 0);
        // Flushes buffered bytes to disk; VerifyDownloaded opens the file anew and compares its
        // size, which would come out short without this.
        file.close();
    }
    if (!ok) {
        FProgressing = false;
        Raise(AStream ? u"get failed:"_s + ARemote : u"get failed:"_s + ARemote + u" -> "_s + ALocalFile);
    }
    if (FCancel) {
        FProgressing = false;
        Raise(u"canceled"_s);
    }
    FProgressing = false;
    if (!VerifyDownloaded(ARemote, ALocalFile, AStream)) Raise(u"verify failed"_s);
    AfterTransfer(true, ARemote);
}

// Calls AAttempt once and then up to FMaxRetry times more: with FMaxRetry at 3, four calls at
// most. The last failure is rethrown unchanged to the caller.
void TVMFTP::RunAttempts(const std::function<void()>& AAttempt, bool AReconnect, const QString& AStartDir)
{
    for (int attempt = 0;; ++attempt) {
        try {
            AAttempt();
            return;
        } catch (const std::exception& e) {
            FProgressing = false;
            if (attempt >= FMaxRetry) throw;
            const QString text = ErrorText(e);
            // PutFile asks for a reconnect; the other transfers repeat on the existing session.
            // AStartDir is used in this branch alone, because Connect resets the current folder to
            // the login folder.
            if (AReconnect) {
                // Connect clears the work stack's engine view only; the entries stay.
                if (!FCancel) {
                    // The result is not checked: if the reconnect fails, the next attempt raises
                    // "not connected" in BeforeTransfer and uses up one try.
                    Connect();
                    ChangeDir(AStartDir);
                }
                RetryNotice();
                Log(u"TVMFTP.PutFile: Retry(%1/%2) -> %3"_s.arg(attempt + 1).arg(FMaxRetry).arg(text));
            } else {
                Log(text);
                RetryNotice();
            }
        }
    }
}

// An empty remote name falls back to the local file's name. Trailing slashes are cut before
// joining, so "/pub/" and "a" give "/pub/a", and the root gives "/a" rather than "//a".
QString TVMFTP::StoreName(const QString& ALocalFile, const QString& ARemoteName) const
{
    const QString name = ARemoteName.isEmpty() ? QFileInfo(ALocalFile).fileName() : ARemoteName;
    QString dir = FCurrentDir;
    while (dir.endsWith(u'/')) dir.chop(1);
    return dir + u'/' + name;
}

// A name that already begins with the current folder is kept. Others are put below it: with "/pub"
// current, "a.txt" becomes "/pub/a.txt".
QString TVMFTP::FetchName(const QString& ARemoteName) const
{
    if (ARemoteName.startsWith(FCurrentDir)) return ARemoteName;
    QString dir = FCurrentDir;
    while (dir.endsWith(u'/')) dir.chop(1);
    return dir + u'/' + ARemoteName;
}

bool TVMFTP::PutFile(const QString& ALocalFile, const QString& ARemoteName, const QString& APermission)
{
    // Each top-level transfer clears an earlier cancel; the tree helpers leave it alone so that
    // one cancel stops the whole tree.
    FCancel = false;
    if (!IsActive() || !VMFileExists(ALocalFile)) return false;
    FTargetIsTree = false;
    const QString remote = StoreName(ALocalFile, ARemoteName);
    Push(remote, ALocalFile, nullptr);
    TPopGuard pop([this] { Pop(); });
    try {
        // Has to come before VerifyUploaded, here and inside the attempts, because that method
        // passes this checksum to the handler.
        FProgressLocalFileMD5 = VMGetMD5FromFile(ALocalFile, false);
        const qint64 size = VMGetFileSize(ALocalFile);
        // If the server already holds the same file the upload is skipped, but begin, running and
        // end are still reported so that a progress display completes. This needs a handler, as
        // equal size alone does not show equal content.
        if (FOnVerifyFile && VerifyUploaded(ALocalFile, remote)) {
            BeforeTransfer(TVMFTPType::ptUpload, size);
            DoProgress(TVMFTPType::ptUpload, TVMFTPState::vmRunning, size, size);
            DoProgress(TVMFTPType::ptUpload, TVMFTPState::vmEnd, size, size);
            FProgressing = false;
            return true;
        }
        // A real copy is needed, since the reconnect clears FCurrentDir before the folder is
        // restored from it.
        const QString startDir = FCurrentDir;
        RunAttempts([&] { UploadAttempt(ALocalFile, remote); }, true, startDir);
        Log(u"TVMFTP.PutFile: uploaded -> %1"_s.arg(remote));
        // The upload itself has succeeded at this point, yet a refused permission makes the whole
        // call return false with the file left on the server.
        if (!APermission.isEmpty() && !SetPermission(remote, APermission))
            Raise(u"TVMFTP.PutFile: set permission failed"_s);
        Log(u"TVMFTP.PutFile[LOCAL:%1][REMOTE:%2][PMS:%3]:Success"_s.arg(ALocalFile, remote, APermission));
        return true;
    } catch (const std::exception& e) {
        FProgressing = false;
        Log(u"TVMFTP.PutFile[LOCAL:%1][REMOTE:%2][PMS:%3]:Failed[EMSG:%4]"_s.arg(ALocalFile, remote, APermission,
                                                                                 ErrorText(e)));
        return false;
    }
}

// Uploads one file of a tree. It differs from PutFile in having no reconnect, no skipping of files
// already present and no permission step, and it leaves FCancel and FTargetIsTree as PutTree set
// them.
bool TVMFTP::PutTreeFile(const QString& ALocalFile, const QString& ARemote)
{
    Push(ARemote, ALocalFile, nullptr);
    TPopGuard pop([this] { Pop(); });
    try {
        FProgressLocalFileMD5 = VMGetMD5FromFile(ALocalFile, false);
        RunAttempts([&] { UploadAttempt(ALocalFile, ARemote); }, false, FCurrentDir);
        Log(u"TVMFTP.PutTreeFile[LOCAL:%1][REMOTE:%2]:Success"_s.arg(ALocalFile, ARemote));
        return true;
    } catch (const std::exception& e) {
        Log(u"TVMFTP.PutTreeFile[LOCAL:%1][REMOTE:%2]:Failed[EMSG:%3]"_s.arg(ALocalFile, ARemote, ErrorText(e)));
        return false;
    }
}

bool TVMFTP::PutTreeLoop(const QString& ALocalPath, const QString& ARemotePath)
{
    // An existing target is deleted first, so the tree replaces the remote folder instead of
    // merging into it; files found only on the server are lost.
    if (Exists(ARemotePath) && !Delete(ARemotePath)) return false;
    if (!MakeDir(ARemotePath) || !ChangeDir(ARemotePath)) return false;
    const QDir local(ALocalPath);
    for (const QFileInfo& sub : local.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (!PutTreeLoop(sub.absoluteFilePath(), WithoutTrailingSlash(ARemotePath) + u'/' + sub.fileName())) {
            Log(u"TVMFTP.PutTreeLoop:Upload Dir Failed[REMOTE:%1][LOCAL:%2]"_s.arg(ARemotePath,
                                                                                   sub.absoluteFilePath()));
            return false;
        }
    }
    // The recursion above has left the current folder in a subfolder, and StoreName builds the
    // target from the current folder. Without this step the files would land in the last
    // subfolder.
    if (!ChangeDir(ARemotePath)) return false;
    for (const QFileInfo& file : local.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!PutTreeFile(file.absoluteFilePath(), StoreName(file.absoluteFilePath(), {}))) {
            Log(u"TVMFTP.PutTreeLoop:Upload File Failed[REMOTE:%1][LOCAL:%2]"_s.arg(ARemotePath,
                                                                                    file.absoluteFilePath()));
            return false;
        }
    }
    return true;
}

// Sums the local sizes for the progress maximum, then uploads folder by folder. The first failure
// ends the work, and what was uploaded up to then stays. After success the current folder is the
// remote target, not the one from before the call.
bool TVMFTP::PutTree(const QString& ALocalPath, const QString& ARemotePath)
{
    FCancel = false;
    if (!IsActive() || !QFileInfo(ALocalPath).isDir()) return false;
    FTargetIsTree = true;
    {
        // Total size of every file below the folder.
        std::function<qint64(const QString&)> total = [&](const QString& APath) {
            qint64 sum = 0;
            const QDir dir(APath);
            for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden)) sum += f.size();
            for (const QFileInfo& d : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
                sum += total(d.absoluteFilePath());
            return sum;
        };
        FProgressFileCountMax = total(ALocalPath);
    }
    FProgressTree = 0;
    bool result = false;
    try {
        // The path is made absolute once, before the loop starts changing the current folder that
        // relative paths depend on.
        result = PutTreeLoop(ALocalPath, Absolute(ARemotePath));
    } catch (const std::exception& e) {
        Log(u"TVMFTP.PutTree[LOCAL:%1][REMOTE:%2]:Failed[EMSG:%3]"_s.arg(ALocalPath, ARemotePath, ErrorText(e)));
        result = false;
    }
    FTargetIsTree = false;
    FProgressFileCountMax = 0;
    FProgressTree = 0;
    return result;
}

// Creates the local folder if needed and downloads into it. An existing local file is truncated by
// the first attempt that gets as far as opening it, so a failed download does not leave the old
// content in place.
bool TVMFTP::GetFile(const QString& ARemoteName, const QString& ALocalFile)
{
    FCancel = false;
    if (!IsActive()) return false;
    const QString remote = FetchName(ARemoteName);
    if (!VMForceDirectories(QFileInfo(ALocalFile).absolutePath())) return false;
    Push(remote, ALocalFile, nullptr);
    TPopGuard pop([this] { Pop(); });
    FTargetIsTree = false;
    try {
        RunAttempts([&] { DownloadAttempt(remote, ALocalFile, nullptr); }, false, FCurrentDir);
        Log(u"TVMFTP.GetFile[REMOTE:%1][LOCAL:%2]:Success"_s.arg(remote, ALocalFile));
        return true;
    } catch (const std::exception& e) {
        Log(u"TVMFTP.GetFile[REMOTE:%1][LOCAL:%2]:Failed[EMSG:%3]"_s.arg(remote, ALocalFile, ErrorText(e)));
        return false;
    }
}

// The stream stays the caller's and must be open and outlive the call. It is rewound at the start
// of each attempt, and after a failure it may hold part of the file.
bool TVMFTP::GetStream(const QString& ARemoteName, QIODevice* AStream)
{
    FCancel = false;
    if (!IsActive() || !AStream) return false;
    const QString remote = FetchName(ARemoteName);
    Push(remote, {}, AStream);
    TPopGuard pop([this] { Pop(); });
    FTargetIsTree = false;
    try {
        RunAttempts([&] { DownloadAttempt(remote, {}, AStream); }, false, FCurrentDir);
        Log(u"TVMFTP.GetStream[REMOTE:%1]:Success"_s.arg(remote));
        return true;
    } catch (const std::exception& e) {
        Log(u"TVMFTP.GetStream[REMOTE:%1]:Failed[EMSG:%2]"_s.arg(remote, ErrorText(e)));
        return false;
    }
}

bool TVMFTP::GetTreeFile(const QString& ARemote, const QString& ALocalFile)
{
    Push(ARemote, ALocalFile, nullptr);
    TPopGuard pop([this] { Pop(); });
    try {
        // Creates the folder for each file; GetTreeLoop itself creates none and relies on this.
        if (!VMForceDirectories(QFileInfo(ALocalFile).absolutePath())) Raise(u"cannot create folder"_s);
        RunAttempts([&] { DownloadAttempt(ARemote, ALocalFile, nullptr); }, false, FCurrentDir);
        Log(u"TVMFTP.GetTreeFile[REMOTE:%1][LOCAL:%2]:Success"_s.arg(ARemote, ALocalFile));
        return true;
    } catch (const std::exception& e) {
        Log(u"TVMFTP.GetTreeFile[REMOTE:%1][LOCAL:%2]:Failed[EMSG:%3]"_s.arg(ARemote, ALocalFile, ErrorText(e)));
        return false;
    }
}

// ALocalPath must end in "/", since names are appended to it directly, and ALocalRoot stays the
// same through the recursion as the boundary for local targets. Returns false on a cancel or the
// first failed download.
bool TVMFTP::GetTreeLoop(const QString& ARemotePath, const QString& ALocalPath, const QString& ALocalRoot,
                         int ADepth)
{
    if (FCancel) {
        Log(u"TVMFTP.GetTreeLoop:Canceled"_s);
        return false;
    }
    if (ADepth > kMaxTreeDepth) {
        Log(u"TVMFTP.GetTreeLoop[REMOTE:%1][LOCAL:%2]:Failed[EMSG:too deep]"_s.arg(ARemotePath, ALocalPath));
        return false;
    }
    auto items = List(ARemotePath);
    if (!items) return false;
    // Nothing is created locally for an empty remote folder, as folders come into being with their
    // first file.
    if (items->empty()) return true;
    const QString remoteBase = WithoutTrailingSlash(ARemotePath);
    for (const TVMFTPListItem& item : *items) {
        if (FCancel) {
            Log(u"TVMFTP.GetTreeLoop:Canceled"_s);
            return false;
        }
        if (item.FileName == u"."_s || item.FileName == u".."_s) continue;
        if (item.ItemType != TVMFTPItemType::itDirectory && item.ItemType != TVMFTPItemType::itFile) continue;
        // Refused names are logged and skipped, so the copy can return true without them.
        if (!VMIsSafeRemoteName(item.FileName)) {
            Log(u"TVMFTP.GetTreeLoop[REMOTE:%1]:Refused name[%2]"_s.arg(ARemotePath, item.FileName));
            continue;
        }
        const QString target = QDir::cleanPath(ALocalPath + item.FileName);
        // The cleaned target has to stay below the root. The root's trailing slash matters:
        // "/data/in/" rejects "/data/inbox/f", which a plain "/data/in" prefix would accept.
        if (!target.startsWith(ALocalRoot)) {
            Log(u"TVMFTP.GetTreeLoop[REMOTE:%1]:Refused name[%2]"_s.arg(ARemotePath, item.FileName));
            continue;
        }
        const QString remote = remoteBase + u'/' + item.FileName;
        if (item.ItemType == TVMFTPItemType::itDirectory) {
            if (!GetTreeLoop(remote, ALocalPath + item.FileName + u'/', ALocalRoot, ADepth + 1)) return false;
            continue;
        }
        try {
            if (!GetTreeFile(remote, ALocalPath + item.FileName)) {
                Log(u"TVMFTP.GetTreeLoop:Download File Failed[REMOTE:%1][LOCAL:%2]"_s.arg(remote,
                                                                                        ALocalPath + item.FileName));
                return false;
            }
        } catch (const std::exception& e) {
            Log(u"TVMFTP.GetTreeLoop[REMOTE:%1][LOCAL:%2]:Failed[EMSG:%3]"_s.arg(ARemotePath, ALocalPath,
                                                                                 ErrorText(e)));
            return false;
        }
        Log(u"TVMFTP.GetTreeLoop[REMOTE:%1][LOCAL:%2]:Success"_s.arg(ARemotePath, ALocalPath));
    }
    return true;
}

// Walks the remote tree twice, first for the total size and then for the copy, so each folder is
// listed again. Files finished before a failure stay on disk.
bool TVMFTP::GetTree(const QString& ARemotePath, const QString& ALocalPath)
{
    if (!IsActive()) return false;
    FCancel = false;
    FTargetIsTree = true;
    FProgressTree = 0;
    bool result = false;
    try {
        FProgressFileCountMax = GetTreeSize(ARemotePath);
        // cleanPath drops a trailing slash and resolves "..", so the root gets one slash and
        // matches the cleaned targets that GetTreeLoop compares with it.
        QString local = QDir::cleanPath(QFileInfo(ALocalPath).absoluteFilePath());
        const QString root = local + u'/';
        result = GetTreeLoop(Absolute(ARemotePath), root, root, 0);
    } catch (const std::exception& e) {
        Log(u"TVMFTP.GetTree[REMOTE:%1][LOCAL:%2]:Failed[EMSG:%3]"_s.arg(ARemotePath, ALocalPath, ErrorText(e)));
        result = false;
    }
    // Reset on failure too, because a later single transfer would otherwise be at risk of counting
    // in tree mode.
    FTargetIsTree = false;
    FProgressing = false;
    return result;
}
