/*
 * Runs a Python server script as a child process and lets a test steer and inspect it. Settings go
 * in as command-line arguments and files before the start, and as small HTTP POSTs to the script
 * while it runs; results come back as JSON files in the root folder, which are parsed into plain
 * structs. Start() fixes the root folder and the ports, so URLs, downloads and control calls need
 * it first. The log and the uploads are read from disk on each call, so they stay readable after
 * Stop() as long as the root folder exists.
 */
#include "VMOrderPeer.h"

#include "VMTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

#ifndef ORDAVINE_ORDERPEER_SCRIPT
#error "ORDAVINE_ORDERPEER_SCRIPT must name tests/support/orderpeer/orderpeer.py"
#endif

namespace {

constexpr int kReadyTimeoutMs = 30000;
// Control() applies this limit twice, once to connecting and once to the answer, so one call can
// block for about 40 seconds.
constexpr int kControlTimeoutMs = 20000;

QString PeerScript()
{
    return QString::fromUtf8(ORDAVINE_ORDERPEER_SCRIPT);
}

// A file that cannot be opened gives the same empty result as an empty file. Callers parse the
// result as JSON, where both end up as an empty object.
QByteArray ReadAll(const QString& APath)
{
    QFile f(APath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// QSaveFile writes to a temporary file and renames it in commit(), so a reader in the other
// process finds the old content or the complete new one, and a failed write leaves an existing
// file untouched.
bool WriteAll(const QString& APath, const QByteArray& AData)
{
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QSaveFile f(APath);
    return f.open(QIODevice::WriteOnly) && f.write(AData) == AData.size() && f.commit();
}

// Runs openssl with AArgs in ADir; empty on success, else the reason.
QString RunOpenSsl(const QString& ADir, const QStringList& AArgs)
{
    QProcess p;
    p.setWorkingDirectory(ADir);
    // Merged, so that the error text below includes what openssl prints to its error channel.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(u"openssl"_s, AArgs);
    if (!p.waitForStarted(5000)) return u"openssl cannot be started"_s;
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return u"openssl "_s + AArgs.value(0) + u" failed: "_s + QString::fromLocal8Bit(p.readAll());
    return {};
}

// Test CA and server certificate, made once per test process.
struct TCertificates
{
    QTemporaryDir Dir;
    // Empty when the whole set was made; the three paths below are filled only in that case.
    QString Error;
    QString CaFile;
    QString CertFile;
    QString KeyFile;
};

// Makes the certificates on the first call and hands out the same set afterwards. A failure is
// kept too: the lambda returns normally, so call_once does not run it again and later callers get
// the same Error. The folder is removed when the static object is destroyed at process exit.
const TCertificates& Certificates()
{
    static TCertificates certs;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!certs.Dir.isValid()) {
            certs.Error = u"no temporary folder for the test CA"_s;
            return;
        }
        const QString dir = certs.Dir.path();
        // Shared by the CA and the server key: a P-256 key, with -nodes so that it is stored
        // without a passphrase and openssl does not ask for one.
        const QStringList ec = {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
        // Four steps that build on each other: self-signed CA, server key with signing request,
        // extension file, signature by the CA. Each later step runs only while error is empty, so
        // the text of the first failure is the one reported.
        QString error = RunOpenSsl(dir, QStringList{u"req"_s, u"-x509"_s} + ec +
                                            QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s,
                                                        u"-days"_s, u"7"_s, u"-subj"_s, u"/CN=Ordavine Test CA"_s,
                                                        u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s,
                                                        u"-addext"_s, u"keyUsage=critical,keyCertSign,cRLSign"_s});
        if (error.isEmpty())
            error = RunOpenSsl(dir, QStringList{u"req"_s, u"-new"_s} + ec +
                                        QStringList{u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s,
                                                    u"-subj"_s, u"/CN=localhost"_s});
        if (error.isEmpty() &&
            !WriteAll(dir + u"/server.ext"_s,
                      "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                      "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"))
            error = u"cannot write server.ext"_s;
        if (error.isEmpty())
            error = RunOpenSsl(dir, {u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s,
                                     u"-CAkey"_s, u"ca.key"_s, u"-set_serial"_s, u"4097"_s, u"-days"_s, u"7"_s,
                                     u"-extfile"_s, u"server.ext"_s, u"-out"_s, u"server.pem"_s});
        if (!error.isEmpty()) {
            certs.Error = error;
            return;
        }
        certs.CaFile = dir + u"/ca.pem"_s;
        certs.CertFile = dir + u"/server.pem"_s;
        certs.KeyFile = dir + u"/server.key"_s;
    });
    return certs;
}

// Reads an array of two-element arrays, which, unlike a JSON object, keeps the order and repeated
// names. A missing or non-array value gives an empty list.
TVMPeerPairs Pairs(const QJsonValue& AValue)
{
    TVMPeerPairs result;
    for (const QJsonValue& item : AValue.toArray()) {
        const QJsonArray pair = item.toArray();
        result.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    return result;
}

TVMPeerPart Part(const QJsonObject& AObject, const QString& ARoot)
{
    TVMPeerPart part;
    part.Name = AObject.value(u"name"_s).toString();
    // Decided by the JSON type, not the text: an empty file name still marks a file part, while a
    // missing or null one marks a plain field.
    part.IsFile = AObject.value(u"filename"_s).isString();
    part.FileName = AObject.value(u"filename"_s).toString();
    part.ContentType = AObject.value(u"content_type"_s).toString();
    part.Size = AObject.value(u"size"_s).toInteger();
    part.Crc32 = AObject.value(u"crc32"_s).toString();
    part.Value = AObject.value(u"value"_s).toString();
    const QString stored = AObject.value(u"stored"_s).toString();
    // Stored paths are relative to ARoot, which is the peer's root for logged requests and the
    // upload's own folder for uploads. Without a stored name the path stays empty instead of
    // pointing at the folder.
    if (!stored.isEmpty()) part.StoredFile = QDir(ARoot).filePath(stored);
    return part;
}

// Missing keys are not errors: numbers become 0, texts and lists become empty.
TVMPeerRequest ParseRequest(const QJsonObject& AObject, const QString& ARoot)
{
    TVMPeerRequest r;
    r.Seq = AObject.value(u"seq"_s).toInt();
    r.Server = AObject.value(u"server"_s).toString();
    r.Method = AObject.value(u"method"_s).toString();
    r.Target = AObject.value(u"target"_s).toString();
    r.Path = AObject.value(u"path"_s).toString();
    r.Query = AObject.value(u"query"_s).toString();
    r.Headers = Pairs(AObject.value(u"headers"_s));
    r.BodySize = AObject.value(u"body_size"_s).toInteger();
    r.Body = QByteArray::fromBase64(AObject.value(u"body_b64"_s).toString().toLatin1());
    const QString bodyFile = AObject.value(u"body_file"_s).toString();
    if (!bodyFile.isEmpty()) r.BodyFile = QDir(ARoot).filePath(bodyFile);
    r.Form = Pairs(AObject.value(u"form"_s));
    r.Json = AObject.value(u"json"_s).toObject();
    for (const QJsonValue& part : AObject.value(u"parts"_s).toArray()) r.Parts.append(Part(part.toObject(), ARoot));
    r.Status = AObject.value(u"status"_s).toInt();
    r.Fault = AObject.value(u"fault"_s).toString();
    return r;
}

}  // namespace

QString TVMPeerRequest::Header(const QString& AName) const
{
    for (const auto& [name, value] : Headers)
        if (name.compare(AName, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// Tells a header sent with an empty value from one that is absent; Header() returns an empty
// string for both.
bool TVMPeerRequest::HasHeader(const QString& AName) const
{
    return std::any_of(Headers.begin(), Headers.end(),
                       [&](const auto& h) { return h.first.compare(AName, Qt::CaseInsensitive) == 0; });
}

QString TVMPeerRequest::FormValue(const QString& AName) const
{
    // Names are compared case-sensitively here, unlike header names. Urlencoded fields are
    // searched before multipart ones, and file parts are passed over.
    for (const auto& [name, value] : Form)
        if (name == AName) return value;
    for (const TVMPeerPart& part : Parts)
        if (!part.IsFile && part.Name == AName) return part.Value;
    return {};
}

QByteArray TVMPeerRequest::BodyBytes() const
{
    return BodyFile.isEmpty() ? Body : ReadAll(BodyFile);
}

QString TVMPeerUpload::File(const QString& AFileName) const
{
    for (const TVMPeerPart& part : Files)
        if (part.FileName == AFileName) return part.StoredFile;
    return {};
}

TVMOrderPeer::TVMOrderPeer() = default;

TVMOrderPeer::~TVMOrderPeer()
{
    // The process must be gone before FOwnRoot is destroyed, since that deletes the folder the
    // script works in.
    Stop();
}

bool TVMOrderPeer::Start(const TVMOrderPeerOptions& AOptions)
{
    Stop();
    FError.clear();
    // Zeroed first, so that a failed start does not leave the ports of an earlier run behind.
    FHttpPort = FHttpsPort = FProxyPort = FFtpPort = 0;
    if (AOptions.Root.isEmpty()) {
        // Replacing the pointer deletes the temporary folder of an earlier start, together with
        // its log and uploads. A folder named by the caller is kept.
        FOwnRoot = std::make_unique<QTemporaryDir>();
        if (!FOwnRoot->isValid()) {
            FError = u"no temporary folder for the peer"_s;
            return false;
        }
        FRoot = FOwnRoot->path();
    } else {
        FOwnRoot.reset();
        FRoot = QDir(AOptions.Root).absolutePath();
        QDir().mkpath(FRoot);
    }
    const QString readyFile = FRoot + u"/ready.json"_s;
    // A reused root may still hold the ready file of an earlier run; the wait loop below would
    // accept it at once and take over dead ports.
    QFile::remove(readyFile);

    // State lives in files: what is known before the start is written before it.
    if (!AOptions.ProxyUser.isEmpty()) {
        const QJsonObject auth{{u"user"_s, AOptions.ProxyUser}, {u"password"_s, AOptions.ProxyPassword}};
        if (!WriteAll(FRoot + u"/state/proxy.json"_s, QJsonDocument(auth).toJson(QJsonDocument::Compact))) {
            FError = u"cannot write the proxy settings"_s;
            return false;
        }
    }

    // Debian's interpreter first: it starts fast and sees Debian's python3 packages.
    QString python = QStandardPaths::findExecutable(u"python3"_s, {u"/usr/bin"_s});
    if (python.isEmpty()) python = QStandardPaths::findExecutable(u"python3"_s);
    if (python.isEmpty()) {
        FError = u"python3 not found"_s;
        return false;
    }
    QStringList args{PeerScript(), u"--root"_s, FRoot, u"--parent-pid"_s,
                     QString::number(QCoreApplication::applicationPid())};
    if (AOptions.Https) {
        // The first HTTPS start in the test process pays for making the certificates. With Https
        // off, Start() does not need openssl at all.
        const TCertificates& certs = Certificates();
        if (!certs.Error.isEmpty()) {
            FError = certs.Error;
            return false;
        }
        args << u"--cert"_s << certs.CertFile << u"--key"_s << certs.KeyFile;
    }

    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is discarded, while the error channel stays readable for the failure message
    // below.
    FProcess->setStandardOutputFile(QProcess::nullDevice());
    FProcess->start(python, args);
    if (!FProcess->waitForStarted(5000)) {
        FError = u"the peer cannot be started: "_s + FProcess->errorString();
        FProcess.reset();
        return false;
    }

    QElapsedTimer timer;
    timer.start();
    QJsonObject ready;
    for (;;) {
        if (QFile::exists(readyFile)) {
            // The file can be seen before its content is complete. Unfinished JSON parses to an
            // empty object, so the loop simply tries again.
            ready = QJsonDocument::fromJson(ReadAll(readyFile)).object();
            if (!ready.isEmpty()) break;
        }
        if (FProcess->state() == QProcess::NotRunning || timer.elapsed() > kReadyTimeoutMs) {
            FProcess->kill();
            // Waiting for the end also collects the remaining error output, which goes into the
            // message on the next line.
            FProcess->waitForFinished(3000);
            FError = u"the peer did not get ready: "_s + QString::fromUtf8(FProcess->readAllStandardError());
            FProcess.reset();
            return false;
        }
        QThread::msleep(5);
    }
    // A port missing from the ready file becomes 0; HttpsUrl() relies on this to return an empty
    // URL.
    FHttpPort = ready.value(u"http_port"_s).toInt();
    FHttpsPort = ready.value(u"https_port"_s).toInt();
    FProxyPort = ready.value(u"proxy_port"_s).toInt();
    FFtpPort = ready.value(u"ftp_port"_s).toInt();
    return true;
}

void TVMOrderPeer::Stop()
{
    // Makes a second call, or one before any start, do nothing. FRoot and the ports are left as
    // they are, so logged requests can still be read.
    if (!FProcess) return;
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->kill();
        FProcess->waitForFinished(5000);
    }
    FProcess.reset();
}

bool TVMOrderPeer::IsRunning() const
{
    return FProcess && FProcess->state() == QProcess::Running;
}

QString TVMOrderPeer::ProxyHost() const
{
    return u"127.0.0.1"_s;
}

QString TVMOrderPeer::Url(const QString& APath) const
{
    // The path is appended after arg() has run, so percent escapes in it, such as %20, are not
    // taken for place markers.
    return u"http://127.0.0.1:%1"_s.arg(FHttpPort) + APath;
}

QString TVMOrderPeer::HttpsUrl(const QString& APath) const
{
    if (FHttpsPort == 0) return {};
    return u"https://127.0.0.1:%1"_s.arg(FHttpsPort) + APath;
}

QString TVMOrderPeer::CaFile()
{
    // Makes the certificates if no call has done so yet, even without a started peer; empty when
    // that failed.
    return Certificates().CaFile;
}

QString TVMOrderPeer::DownloadsDir() const
{
    return FRoot + u"/downloads"_s;
}

QString TVMOrderPeer::AddDownload(const QString& AName, const QByteArray& AData) const
{
    if (!WriteAll(DownloadsDir() + u'/' + AName, AData)) return {};
    // Slashes are left unescaped so that subfolders work: "a b/c.zip" becomes
    // "/downloads/a%20b/c.zip". An empty result means that the file could not be written.
    return Url(u"/downloads/"_s + QString::fromLatin1(QUrl::toPercentEncoding(AName, "/")));
}

// Sends one POST and blocks until the answer is complete, without needing an event loop. AAnswer
// receives the body whatever the status, but stays untouched when no connection is made.
bool TVMOrderPeer::Control(const QString& APath, const QJsonObject& ABody, QByteArray* AAnswer)
{
    if (!IsRunning()) return false;
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(FHttpPort));
    if (!socket.waitForConnected(kControlTimeoutMs)) return false;
    const QByteArray body = QJsonDocument(ABody).toJson(QJsonDocument::Compact);
    // "Connection: close" makes the peer's disconnect mark the end of the answer, which is what
    // the read loop waits for.
    QByteArray request = "POST /__peer/" + APath.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket.write(request);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < kControlTimeoutMs) {
        // Waiting in slices of 100 ms lets the loop recheck the connection and the time limit.
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    // Bytes that arrived together with the disconnect are still in the socket's buffer.
    answer += socket.readAll();
    if (AAnswer) *AAnswer = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    return answer.startsWith("HTTP/1.1 200 ") || answer.startsWith("HTTP/1.0 200 ");
}

bool TVMOrderPeer::SetFault(const QString& APath, const TVMPeerFault& AFault)
{
    // Only values that differ from their defaults are sent; a Status of 0, for example, leaves the
    // key out.
    QJsonObject o{{u"path"_s, APath}};
    if (AFault.Status) o.insert(u"status"_s, AFault.Status);
    if (AFault.DelayMs) o.insert(u"delay_ms"_s, AFault.DelayMs);
    if (AFault.Close) o.insert(u"close"_s, true);
    if (AFault.DropMidBody) o.insert(u"drop"_s, true);
    if (AFault.Times) o.insert(u"times"_s, AFault.Times);
    if (AFault.After) o.insert(u"after"_s, true);
    if (!AFault.Mode.isEmpty()) o.insert(u"mode"_s, AFault.Mode);
    // Tests whether a body was set, not whether it has content: an empty body is sent as "", an
    // unset one is left out.
    if (AFault.Body) o.insert(u"body"_s, QString::fromUtf8(*AFault.Body));
    if (AFault.Unframed) o.insert(u"unframed"_s, true);
    return Control(u"fault"_s, o);
}

bool TVMOrderPeer::ClearFault(const QString& APath)
{
    return Control(u"fault"_s, {{u"path"_s, APath}, {u"clear"_s, true}});
}

bool TVMOrderPeer::SetAnswer(const QString& APath, int AStatus, const QByteArray& ABody,
                             const QString& AContentType)
{
    // Base64 carries arbitrary bytes through JSON unchanged; the body of a fault, in contrast, is
    // sent as UTF-8 text.
    return Control(u"answer"_s, {{u"path"_s, APath},
                                 {u"status"_s, AStatus},
                                 {u"body_b64"_s, QString::fromLatin1(ABody.toBase64())},
                                 {u"content_type"_s, AContentType}});
}

bool TVMOrderPeer::SetScenario(const QJsonObject& AScenario)
{
    return Control(u"scenario"_s, AScenario);
}

bool TVMOrderPeer::SetProxyAuth(const QString& AUser, const QString& APassword)
{
    return Control(u"proxy"_s, {{u"user"_s, AUser}, {u"password"_s, APassword}});
}

bool TVMOrderPeer::Reset()
{
    return Control(u"reset"_s, {});
}

bool TVMOrderPeer::ClearLog()
{
    return Control(u"clear-log"_s, {});
}

// Parses the whole log again on each call, so the list is a snapshot that does not grow with later
// requests.
QList<TVMPeerRequest> TVMOrderPeer::Requests() const
{
    QList<TVMPeerRequest> result;
    if (FRoot.isEmpty()) return result;
    const QByteArray data = ReadAll(FRoot + u"/requests.jsonl"_s);
    // A line still being written has no line end yet; it is left for the next read.
    const qsizetype end = data.lastIndexOf('\n');
    if (end < 0) return result;
    // With "A\nB\nC" in the file, end is 3 and only "A" and "B" are parsed.
    for (const QByteArray& line : data.left(end).split('\n')) {
        if (line.isEmpty()) continue;
        result.append(ParseRequest(QJsonDocument::fromJson(line).object(), FRoot));
    }
    return result;
}

QList<TVMPeerRequest> TVMOrderPeer::Requests(const QString& APath) const
{
    QList<TVMPeerRequest> result = Requests();
    // The path must match exactly, in its decoded form without the query. Entries of the proxy are
    // dropped even when their path matches.
    result.removeIf([&](const TVMPeerRequest& r) { return r.Server == u"proxy"_s || r.Path != APath; });
    return result;
}

QList<TVMPeerRequest> TVMOrderPeer::ProxyRequests() const
{
    QList<TVMPeerRequest> result = Requests();
    result.removeIf([](const TVMPeerRequest& r) { return r.Server != u"proxy"_s; });
    return result;
}

bool TVMOrderPeer::WaitForRequests(int ACount, int ATimeoutMs) const
{
    // Counts the total in the log, proxy entries included, not the requests that arrive during the
    // wait. To wait for one more, pass the current size plus one.
    return VMPumpUntil([&] { return Requests().size() >= ACount; }, ATimeoutMs);
}

QList<TVMPeerUpload> TVMOrderPeer::Uploads() const
{
    QList<TVMPeerUpload> result;
    if (FRoot.isEmpty()) return result;
    const QDir uploads(FRoot + u"/uploads"_s);
    QList<int> numbers;
    for (const QString& name : uploads.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int n = name.toInt(&ok);
        // Folders whose names are not numbers are ignored.
        if (ok) numbers.append(n);
    }
    // The folder listing is sorted as text, which puts "10" before "2"; sorting the numbers
    // restores the order of arrival.
    std::sort(numbers.begin(), numbers.end());
    for (int n : numbers) {
        TVMPeerUpload upload;
        upload.Dir = uploads.filePath(QString::number(n));
        // If fields.json is missing or unfinished, the upload is still listed, but with empty
        // fields and files.
        const QJsonObject o = QJsonDocument::fromJson(ReadAll(upload.Dir + u"/fields.json"_s)).object();
        upload.Fields = Pairs(o.value(u"fields"_s));
        for (const QJsonValue& file : o.value(u"files"_s).toArray()) {
            TVMPeerPart part = Part(file.toObject(), upload.Dir);
            // Entries under "files" count as file parts even if they carry no file name, so the
            // guess made in Part() is overruled.
            part.IsFile = true;
            upload.Files.append(part);
        }
        result.append(upload);
    }
    return result;
}
