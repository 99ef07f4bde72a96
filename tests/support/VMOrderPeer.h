#pragma once
// Test helper: the loopback order-server peer. Runs tests/support/orderpeer/orderpeer.py
// (python3, standard library only) on 127.0.0.1 with ephemeral ports: plain HTTP, HTTPS with a
// test CA that a client trusts only when told to, and a small forward proxy. Every request is
// recorded in the root folder; faults and canned answers are set per path.
//
// Paths the peer answers on both HTTP and HTTPS:
//   /downloads/<name>     GET/HEAD of a file under the root's "downloads" folder (Content-Length)
//   /upload               error-report endpoint: multipart; stores the files and the fields
//   /echo                 any method: 200 with the request's log record as JSON
//   /redirect?to=<url>    302 to the path or absolute URL in "to" (status=<code> for another 3xx)
//   /status/<code>        answers that status
//   /delay/<ms>           answers 200 "ok" after the delay
//   anything else         404, unless a canned answer or a plug-in handles the path
// Control (never recorded): POST /__peer/fault, /__peer/answer, /__peer/scenario, /__peer/proxy,
// /__peer/reset, /__peer/clear-log; GET /__peer/state.
//
// Root folder layout: ready.json, requests.jsonl, bodies/ (bodies above 64 KiB), parts/ (file
// parts of multipart requests), downloads/, uploads/<n>/ (fields.json and the files of one
// upload), state/ (faults.json, answers.json, scenario.json, proxy.json).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

using TVMPeerPairs = QList<QPair<QString, QString>>;

// One part of a multipart request.
struct TVMPeerPart
{
    QString Name;
    bool IsFile = false;  // a file part (it had a file name)
    QString FileName;
    QString ContentType;
    qint64 Size = 0;
    QString Crc32;        // eight upper-case hexadecimal digits
    QString Value;        // text of a plain field (UTF-8)
    QString StoredFile;   // absolute path of the stored content of a file part
};

// One recorded request.
struct TVMPeerRequest
{
    int Seq = 0;
    QString Server;       // "http", "https" or "proxy"
    QString Method;
    QString Target;       // request target as sent (absolute URI or host:port at the proxy)
    QString Path;         // decoded path without query
    QString Query;        // raw query, without "?"
    TVMPeerPairs Headers; // in the order received, names as sent
    qint64 BodySize = 0;
    QByteArray Body;      // empty when the body went to BodyFile
    QString BodyFile;     // absolute path, for bodies above 64 KiB
    TVMPeerPairs Form;    // urlencoded fields in order (UTF-8)
    QJsonObject Json;     // a JSON object body
    QList<TVMPeerPart> Parts;
    int Status = 0;       // status answered (0: no answer)
    QString Fault;        // "", "status", "close", "drop" or "delay"

    // First header of that name (case-insensitive); empty when absent.
    QString Header(const QString& AName) const;
    bool HasHeader(const QString& AName) const;
    // First form field (urlencoded or plain multipart field) of that name.
    QString FormValue(const QString& AName) const;
    // The whole body, read from BodyFile when it was stored apart.
    QByteArray BodyBytes() const;
};

// A fault for one path ("*": every path). Several effects may combine: a delay comes first.
struct TVMPeerFault
{
    int Status = 0;            // answer this status instead of the path's own answer
    int DelayMs = 0;           // wait before answering
    bool Close = false;        // close the connection without an answer
    bool DropMidBody = false;  // send the head and half the body, then close
    int Times = 0;             // 0: every request; N: the first N requests, then normal service
    bool After = false;        // Status and Close come after the path's handler acted
    QString Mode = {};         // non-empty: only requests whose form field "mode" has this value
    // The body of the Status answer (UTF-8); unset: "fault <status>".
    std::optional<QByteArray> Body = {};
    bool Unframed = false;     // the Status answer without Content-Length, closed after its body
};

// One upload received at "/upload".
struct TVMPeerUpload
{
    QString Dir;                 // uploads/<n>
    TVMPeerPairs Fields;         // plain fields in order
    QList<TVMPeerPart> Files;    // file parts in order; StoredFile is inside Dir
    // Path of the stored file of that part file name (e.g. "report.zip"); empty when absent.
    QString File(const QString& AFileName) const;
};

struct TVMOrderPeerOptions
{
    QString Root;          // empty: a temporary folder owned by the peer object
    bool Https = true;     // start the HTTPS port (test CA made once per test process)
    QString ProxyUser;     // non-empty: the proxy requires basic authentication
    QString ProxyPassword;
};

class TVMOrderPeer
{
public:
    TVMOrderPeer();
    ~TVMOrderPeer();  // stops the peer
    TVMOrderPeer(const TVMOrderPeer&) = delete;
    TVMOrderPeer& operator=(const TVMOrderPeer&) = delete;

    // Starts the script and waits for its ready file; false with ErrorText() on failure.
    bool Start(const TVMOrderPeerOptions& AOptions = {});
    // Kills the script and waits for it; safe to call twice.
    void Stop();
    bool IsRunning() const;
    QString ErrorText() const { return FError; }

    QString Root() const { return FRoot; }
    int HttpPort() const { return FHttpPort; }
    int HttpsPort() const { return FHttpsPort; }
    int ProxyPort() const { return FProxyPort; }
    // The FTP side's port; 0 when it did not start (python3-pyftpdlib missing).
    int FtpPort() const { return FFtpPort; }
    QString ProxyHost() const;  // "127.0.0.1"
    // "http://127.0.0.1:<port>" + APath and the same over HTTPS (APath starts with "/").
    QString Url(const QString& APath = {}) const;
    QString HttpsUrl(const QString& APath = {}) const;
    // PEM file of the test CA; the server certificate names 127.0.0.1 and localhost.
    static QString CaFile();

    // Downloads: writes AData as downloads/<AName> (folders made) and returns its HTTP URL.
    QString AddDownload(const QString& AName, const QByteArray& AData) const;
    QString DownloadsDir() const;

    // Control interface; each returns whether the peer accepted the call.
    bool SetFault(const QString& APath, const TVMPeerFault& AFault);
    bool ClearFault(const QString& APath);
    // A fixed answer for a path (after its handler ran: "/upload" still stores).
    bool SetAnswer(const QString& APath, int AStatus, const QByteArray& ABody,
                   const QString& AContentType = QStringLiteral("text/plain; charset=utf-8"));
    // Scenario values for plug-in handlers, kept in state/scenario.json.
    bool SetScenario(const QJsonObject& AScenario);
    // Proxy basic authentication; an empty user turns it off.
    bool SetProxyAuth(const QString& AUser, const QString& APassword);
    // Clears faults, answers, scenario and proxy authentication (the log stays).
    bool Reset();
    bool ClearLog();

    // The request log, oldest first; with APath only the requests to that path at the HTTP and
    // HTTPS ports.
    QList<TVMPeerRequest> Requests() const;
    QList<TVMPeerRequest> Requests(const QString& APath) const;
    // Requests that went through the proxy port.
    QList<TVMPeerRequest> ProxyRequests() const;
    // Waits (pumping events) until the log holds at least ACount requests.
    bool WaitForRequests(int ACount, int ATimeoutMs = 30000) const;

    // Uploads stored by "/upload", oldest first.
    QList<TVMPeerUpload> Uploads() const;

private:
    bool Control(const QString& APath, const QJsonObject& ABody, QByteArray* AAnswer = nullptr);

    std::unique_ptr<QTemporaryDir> FOwnRoot;
    std::unique_ptr<QProcess> FProcess;
    QString FRoot;
    QString FError;
    int FHttpPort = 0;
    int FHttpsPort = 0;
    int FProxyPort = 0;
    int FFtpPort = 0;
};
