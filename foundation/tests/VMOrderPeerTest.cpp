/*
 * Starts a local peer process that speaks HTTP, HTTPS and proxy, sends it requests and compares
 * what the client got with what the peer logged. Tests prepare the peer with downloads, canned
 * answers or faults, send through TClient or RawGet, then read the log back with calls such as
 * Requests(), Uploads() and ProxyRequests(). TClient gives Qt's view of an answer, while RawGet
 * keeps the bare bytes and the closing of the connection, which broken answers need. Log checks
 * rely on order and count, so a request added to a test shifts the indices and sizes expected
 * further down.
 */
#include "VMOrderPeer.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Values copied out of a QNetworkReply before it is deleted. Status stays 0 when no HTTP status
// arrived, for instance after a failed TLS handshake, so Error has to be looked at in that case.
struct TReply
{
    QNetworkReply::NetworkError Error = QNetworkReply::NoError;
    int Status = 0;
    QByteArray Body;
    QByteArray ContentLength;
    QByteArray Location;
};

// A QNetworkAccessManager client that waits for each answer: an outside client for the peer.
class TClient
{
public:
    QNetworkAccessManager Manager;
    QString CaFile;       // trusted by setting; empty: the system store only
    int TimeoutMs = 30000;

    // Sends one request and blocks, pumping events, until the reply has finished. AMultiPart takes
    // precedence: with it the request is a POST and AMethod and ABody are ignored. The caller
    // keeps ownership of AMultiPart.
    TReply Send(const QByteArray& AMethod, const QString& AUrl, const QByteArray& ABody = {},
                const QByteArray& AContentType = {}, QHttpMultiPart* AMultiPart = nullptr)
    {
        QNetworkRequest request{QUrl(AUrl)};
        // Qt 6 follows redirects by default. The manual policy leaves 301 and 302 answers and
        // their Location header visible to the tests.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // When this limit passes, Qt aborts the transfer and the reply ends with
        // OperationCanceledError, which the short time-out check in FaultsPerPath expects.
        request.setTransferTimeout(TimeoutMs);
        if (!AContentType.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, AContentType);
        if (!CaFile.isEmpty()) {
            // Starting from the default configuration changes nothing but the CA list. That list
            // is replaced, not extended, so with CaFile set only the certificates from that file
            // are accepted as authorities.
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(QSslCertificate::fromPath(CaFile));
            request.setSslConfiguration(tls);
        }
        // HEAD goes through head() so that Qt expects no body after the Content-Length it
        // receives. Other methods, GET included, are sent as custom requests with ABody.
        QNetworkReply* reply = AMultiPart          ? Manager.post(request, AMultiPart)
                               : AMethod == "HEAD" ? Manager.head(request)
                                                   : Manager.sendCustomRequest(request, AMethod, ABody);
        // The wait is 5 seconds longer than the transfer time-out, 35000 ms by default, so the
        // request's own time-out ends the reply first and leaves a proper error code to read.
        VMPumpUntil([&] { return reply->isFinished(); }, TimeoutMs + 5000);
        TReply r;
        r.Error = reply->error();
        r.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An aborted reply is already closed, and reading from a closed device only gives a
        // warning. Body then stays empty.
        if (reply->isOpen()) r.Body = reply->readAll();
        r.ContentLength = reply->rawHeader("Content-Length");
        r.Location = reply->rawHeader("Location");
        delete reply;
        return r;
    }
};

// What a plain socket receives for one GET within ATimeoutMs, and whether the peer closed it.
struct TRawAnswer
{
    QByteArray Data;
    bool Closed = false;
    // Milliseconds from sending the request to the first data seen, or -1 if none was seen in the
    // loop. The loop polls in steps of up to 20 ms, so the value is not exact.
    qint64 FirstByteMs = -1;
};

// Uses a bare socket because the fault tests must see cut answers and closed connections as they
// arrive. If the connection cannot be made, the result is empty with Closed false, which differs
// from a peer that accepts and then closes.
TRawAnswer RawGet(int APort, const QByteArray& APath, int ATimeoutMs = 30000)
{
    TRawAnswer r;
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(APort));
    if (!socket.waitForConnected(10000)) return r;
    // Connection: close asks the server to hang up after its answer. The loop below depends on it:
    // without a close it would run for the full ATimeoutMs even though the answer was complete.
    socket.write("GET " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ATimeoutMs) {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            r.Closed = true;
            break;
        }
        socket.waitForReadyRead(20);
        const QByteArray data = socket.readAll();
        if (!data.isEmpty() && r.FirstByteMs < 0) r.FirstByteMs = timer.elapsed();
        r.Data += data;
    }
    // Picks up bytes still buffered when the loop ended, since the state is tested before reading
    // and the last data may arrive together with the close.
    r.Data += socket.readAll();
    return r;
}

// Gives the checksum in the form the peer logs: eight upper-case hexadecimal digits with leading
// zeros, so a value of 0x1A2B becomes 00001A2B. Without the padding, a small checksum would fail a
// comparison although the data is right.
QString Crc32(const QByteArray& AData)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(AData.constData()), uInt(AData.size()));
    return QString::number(quint32(crc), 16).rightJustified(8, u'0').toUpper();
}

// Builds a part without a file name. The peer is expected to log it as a plain field, with IsFile
// false.
QHttpPart FieldPart(const QString& AName, const QByteArray& AValue)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, u"form-data; name=\"%1\""_s.arg(AName));
    part.setBody(AValue);
    return part;
}

// Builds a part with a file name in its disposition header. The peer is expected to log it as a
// file, with its size, checksum and stored copy.
QHttpPart FilePart(const QString& AName, const QString& AFileName, const QByteArray& AData)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, u"application/octet-stream"_s);
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   u"form-data; name=\"%1\"; filename=\"%2\""_s.arg(AName, AFileName));
    part.setBody(AData);
    return part;
}

// Binary content with CR, LF, NUL and the bytes of a boundary line, so parsing slips show.
QByteArray AwkwardBytes(int ASize)
{
    QByteArray data;
    // 131 is odd, so the sequence passes through all 256 byte values before it repeats. It begins
    // 7, 138, 13.
    for (int i = 0; i < ASize; ++i) data.append(char((i * 131 + 7) % 256));
    // The inserted text adds 8 bytes, so the result is longer than ASize: 5000 gives 5008.
    // Expected lengths must therefore come from size() and not from the argument.
    data.insert(ASize / 2, "\r\n--\r\n\r\n");
    return data;
}

// Gives each test a peer and a client of its own, so logs, faults and connections do not carry
// over between tests.
class VMOrderPeerTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a peer
    // that did not start.
    void SetUp() override { ASSERT_TRUE(FPeer.Start()) << FPeer.ErrorText().toStdString(); }

    // Declared before the client, so it is destroyed after it and the client's connections are
    // gone before the peer goes.
    TVMOrderPeer FPeer;
    TClient FClient;
};

}  // namespace

TEST(VMOrderPeer, StartsWritesPortsAndStopsForGood)
{
    TVMOrderPeer peer;
    ASSERT_TRUE(peer.Start()) << peer.ErrorText().toStdString();
    EXPECT_TRUE(peer.IsRunning());
    EXPECT_GT(peer.HttpPort(), 0);
    EXPECT_GT(peer.HttpsPort(), 0);
    EXPECT_GT(peer.ProxyPort(), 0);
    EXPECT_TRUE(peer.Url(u"/echo"_s).startsWith(u"http://127.0.0.1:"_s));
    EXPECT_TRUE(QFile::exists(TVMOrderPeer::CaFile()));
    // If ready.json cannot be opened, the lambda gives an empty array, the pid becomes 0 and the
    // assertion below ends the test before a meaningless path under /proc is looked up.
    const QJsonObject ready =
        QJsonDocument::fromJson([&] {
            QFile f(peer.Root() + u"/ready.json"_s);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }()).object();
    const int pid = ready.value(u"pid"_s).toInt();
    ASSERT_GT(pid, 0);

    // The port is kept now because it is used after Stop to show that nothing listens there any
    // more.
    const int port = peer.HttpPort();
    peer.Stop();
    EXPECT_FALSE(peer.IsRunning());
    // A process that has ended but was not waited for still has its entry under /proc, so this
    // also checks that Stop collected the child.
    EXPECT_FALSE(QFile::exists(u"/proc/%1"_s.arg(pid)));
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(port));
    EXPECT_FALSE(socket.waitForConnected(1000));
    peer.Stop();  // twice is harmless
}

TEST(VMOrderPeer, HttpsCanBeLeftOutAndStateIsKeptInTheGivenRoot)
{
    // Declared before the peer, so the folder is removed only after the peer object has been
    // destroyed.
    const QTemporaryDir dir;
    TVMOrderPeer peer;
    TVMOrderPeerOptions options;
    options.Root = dir.path() + u"/peer"_s;
    options.Https = false;
    ASSERT_TRUE(peer.Start(options)) << peer.ErrorText().toStdString();
    EXPECT_EQ(peer.HttpsPort(), 0);
    EXPECT_TRUE(peer.HttpsUrl(u"/echo"_s).isEmpty());
    EXPECT_EQ(peer.Root(), options.Root);
    ASSERT_TRUE(peer.SetScenario({{u"mode1"_s, u"moved"_s}}));
    // Reading the file directly shows that SetScenario writes to disk below the given root, not
    // just to memory.
    QFile scenario(options.Root + u"/state/scenario.json"_s);
    ASSERT_TRUE(scenario.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(scenario.readAll()).object().value(u"mode1"_s).toString(), u"moved"_s);
}

TEST_F(VMOrderPeerTest, ServesDownloadsWithContentLength)
{
    const QByteArray data = AwkwardBytes(5000);
    // The name has a subfolder and a space. The returned URL is requested unchanged, so
    // AddDownload must do any escaping itself.
    const QString url = FPeer.AddDownload(u"Goods/goods 1.zip"_s, data);
    ASSERT_FALSE(url.isEmpty());

    const TReply get = FClient.Send("GET", url);
    EXPECT_EQ(get.Status, 200);
    EXPECT_EQ(get.Body, data);
    const TReply head = FClient.Send("HEAD", url);
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.ContentLength, QByteArray::number(data.size()));
    EXPECT_TRUE(head.Body.isEmpty());

    // Missing files and names that climb out of the downloads folder are not found.
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/downloads/none.zip"_s)).Status, 404);
    // ready.json does exist in the peer's root, so the 404 here means the climb was refused, not
    // that the file is absent.
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/downloads/%2E%2E/ready.json"_s)).Status, 404);
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/no/such/path"_s)).Status, 404);
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/status/500"_s)).Status, 500);
}

TEST_F(VMOrderPeerTest, RecordsFormJsonAndMultipartRequests)
{
    // Form fields keep their order, repeated names and UTF-8 text.
    const QByteArray form = "mode=1&relnp=12&name=%E5%86%99%E7%9C%9F&mode=2&empty=&amp=a%26b";
    // An unknown path answers 404 but must still be recorded with its body, because the checks
    // below read this request as log[0].
    ASSERT_EQ(FClient.Send("POST", FPeer.Url(u"/index.php?x=1"_s), form,
                           "application/x-www-form-urlencoded").Status, 404);
    // JSON body.
    ASSERT_EQ(FClient.Send("POST", FPeer.Url(u"/echo"_s), R"({"code":"SEC_X","n":3})", "application/json").Status,
              200);
    // Multipart with a plain field and a binary file.
    const QByteArray file = AwkwardBytes(3000);
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multi->append(FieldPart(u"mode"_s, "6"));
    multi->append(FilePart(u"uploadfile"_s, u"order.001"_s, file));
    const TReply multiReply = FClient.Send("POST", FPeer.Url(u"/echo"_s), {}, {}, multi);
    // Send has deleted the reply by now. The multi-part has to outlive the reply that reads from
    // it, so it must not be freed earlier.
    delete multi;
    ASSERT_EQ(multiReply.Status, 200);
    // /echo answers with the record itself.
    EXPECT_EQ(QJsonDocument::fromJson(multiReply.Body).object().value(u"path"_s).toString(), u"/echo"_s);

    const QList<TVMPeerRequest> log = FPeer.Requests();
    ASSERT_EQ(log.size(), 3);
    const TVMPeerRequest& post = log[0];
    EXPECT_EQ(post.Server, u"http"_s);
    EXPECT_EQ(post.Method, u"POST"_s);
    EXPECT_EQ(post.Path, u"/index.php"_s);
    EXPECT_EQ(post.Query, u"x=1"_s);
    EXPECT_EQ(post.Status, 404);
    EXPECT_EQ(post.Body, form);
    EXPECT_EQ(post.Header(u"content-type"_s), u"application/x-www-form-urlencoded"_s);
    // Pairs are split before they are decoded: a%26b becomes the single value a&b and does not
    // start a new pair. A name without a value is kept with an empty string.
    const TVMPeerPairs expected{{u"mode"_s, u"1"_s}, {u"relnp"_s, u"12"_s}, {u"name"_s, u"写真"_s},
                                {u"mode"_s, u"2"_s}, {u"empty"_s, QString()}, {u"amp"_s, u"a&b"_s}};
    EXPECT_EQ(post.Form, expected);
    // mode occurs twice, with 1 and 2, and FormValue answers with the first.
    EXPECT_EQ(post.FormValue(u"mode"_s), u"1"_s);

    EXPECT_EQ(log[1].Json.value(u"code"_s).toString(), u"SEC_X"_s);
    EXPECT_EQ(log[1].Json.value(u"n"_s).toInt(), 3);

    const TVMPeerRequest& mp = log[2];
    ASSERT_EQ(mp.Parts.size(), 2);
    EXPECT_FALSE(mp.Parts[0].IsFile);
    EXPECT_EQ(mp.FormValue(u"mode"_s), u"6"_s);
    const TVMPeerPart& part = mp.Parts[1];
    EXPECT_TRUE(part.IsFile);
    EXPECT_EQ(part.Name, u"uploadfile"_s);
    EXPECT_EQ(part.FileName, u"order.001"_s);
    EXPECT_EQ(part.Size, file.size());
    // The checksum covers the content the peer parsed, and the stored copy is compared byte by
    // byte below. A slip at the embedded boundary-like bytes would show in both.
    EXPECT_EQ(part.Crc32, Crc32(file));
    QFile stored(part.StoredFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), file);
}

TEST_F(VMOrderPeerTest, LargeBodiesAreKeptInAFile)
{
    // The body is 307208 bytes: 300 * 1024 plus the 8 inserted ones. At this size the log leaves
    // Body empty and names a file instead, so code that handles large requests should read
    // BodyBytes().
    const QByteArray big = AwkwardBytes(300 * 1024);
    ASSERT_EQ(FClient.Send("PUT", FPeer.Url(u"/echo"_s), big, "application/octet-stream").Status, 200);
    const auto log = FPeer.Requests(u"/echo"_s);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].BodySize, big.size());
    EXPECT_TRUE(log[0].Body.isEmpty());
    EXPECT_FALSE(log[0].BodyFile.isEmpty());
    EXPECT_EQ(log[0].BodyBytes(), big);
}

TEST_F(VMOrderPeerTest, UploadEndpointStoresTheReportAndItsFields)
{
    const QByteArray zip = AwkwardBytes(20000);
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multi->append(FieldPart(u"laboalias"_s, "shop-07"));
    multi->append(FieldPart(u"app"_s, "veltomar_Ordavine"));
    multi->append(FieldPart(u"appver"_s, "1.0.0.15"));
    multi->append(FilePart(u"el_upload_file_0"_s, u"report.zip"_s, zip));
    const TReply reply = FClient.Send("POST", FPeer.HttpsUrl(u"/upload"_s), {}, {}, multi);
    delete multi;
    ASSERT_EQ(reply.Error, QNetworkReply::SslHandshakeFailedError);  // the test CA is not trusted by default
    EXPECT_TRUE(FPeer.Uploads().isEmpty());

    TClient trusting;  // a fresh client: the first one keeps its failed connection state
    trusting.CaFile = TVMOrderPeer::CaFile();
    // The first multi-part has been deleted with its parts, so an equal one is built for the
    // second attempt.
    multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multi->append(FieldPart(u"laboalias"_s, "shop-07"));
    multi->append(FieldPart(u"app"_s, "veltomar_Ordavine"));
    multi->append(FieldPart(u"appver"_s, "1.0.0.15"));
    multi->append(FilePart(u"el_upload_file_0"_s, u"report.zip"_s, zip));
    const TReply trusted = trusting.Send("POST", FPeer.HttpsUrl(u"/upload"_s), {}, {}, multi);
    delete multi;
    ASSERT_EQ(trusted.Error, QNetworkReply::NoError);
    EXPECT_EQ(trusted.Status, 200);

    const auto uploads = FPeer.Uploads();
    ASSERT_EQ(uploads.size(), 1);
    // Only the text parts appear in Fields, in the order they were sent. The file part is listed
    // under Files.
    const TVMPeerPairs fields{{u"laboalias"_s, u"shop-07"_s}, {u"app"_s, u"veltomar_Ordavine"_s},
                              {u"appver"_s, u"1.0.0.15"_s}};
    EXPECT_EQ(uploads[0].Fields, fields);
    ASSERT_EQ(uploads[0].Files.size(), 1);
    EXPECT_EQ(uploads[0].Files[0].Name, u"el_upload_file_0"_s);
    EXPECT_EQ(uploads[0].Files[0].Crc32, Crc32(zip));
    QFile stored(uploads[0].File(u"report.zip"_s));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), zip);
    const auto log = FPeer.Requests(u"/upload"_s);
    // One entry, although two uploads were tried: the first failed in the TLS handshake, before
    // any HTTP request was sent.
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].Server, u"https"_s);
}

TEST_F(VMOrderPeerTest, FaultsPerPath)
{
    const QByteArray data = AwkwardBytes(4000);
    FPeer.AddDownload(u"a.bin"_s, data);
    const QByteArray length = "Content-Length: " + QByteArray::number(data.size()) + "\r\n";
    // One fault with the check for the raw answer and the log entry it must leave. Check is a
    // std::function because some of the lambdas capture local variables, which a plain function
    // pointer could not hold.
    struct TCase
    {
        const char* Name;
        TVMPeerFault Fault;
        std::function<void(const TRawAnswer&)> Check;
        const char* Logged;  // fault in the log
        // The expected value is 0 for close and drop, where no complete answer goes out, even
        // though a dropped answer has already sent a 200 status line.
        int LoggedStatus;
    };
    const TCase cases[] = {
        {"status", {.Status = 500}, [](const TRawAnswer& r) { EXPECT_TRUE(r.Data.startsWith("HTTP/1.1 500 ")); },
         "status", 500},
        {"close", {.Close = true},
         [](const TRawAnswer& r) {
             EXPECT_TRUE(r.Closed);
             EXPECT_TRUE(r.Data.isEmpty());
         },
         "close", 0},
        {"drop",
         {.DropMidBody = true},
         [&](const TRawAnswer& r) {
             EXPECT_TRUE(r.Closed);
             EXPECT_TRUE(r.Data.startsWith("HTTP/1.1 200 "));
             EXPECT_TRUE(r.Data.contains(length));
             // The first blank line ends the headers, and 4 skips its two line ends. A remainder
             // between 1 and 4007 of the 4008 bytes proves that the connection broke inside the
             // body.
             const qsizetype body = r.Data.size() - (r.Data.indexOf("\r\n\r\n") + 4);
             EXPECT_GT(body, 0);
             EXPECT_LT(body, data.size());
         },
         "drop", 0},
        {"delay",
         {.DelayMs = 600},
         [&](const TRawAnswer& r) {
             // The bound leaves 150 ms of slack below the 600 ms delay.
             EXPECT_GE(r.FirstByteMs, 450);
             EXPECT_TRUE(r.Data.startsWith("HTTP/1.1 200 "));
             EXPECT_TRUE(r.Data.endsWith(data));
         },
         "delay", 200},
        {"delay then status",
         {.Status = 404, .DelayMs = 300},
         [](const TRawAnswer& r) {
             EXPECT_GE(r.FirstByteMs, 200);
             EXPECT_TRUE(r.Data.startsWith("HTTP/1.1 404 "));
         },
         "status", 404},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Also drops the entry left by the previous round's last request, so the log holds exactly
        // one entry when it is checked below.
        ASSERT_TRUE(FPeer.ClearLog());
        ASSERT_TRUE(FPeer.SetFault(u"/downloads/a.bin"_s, c.Fault));
        c.Check(RawGet(FPeer.HttpPort(), "/downloads/a.bin"));
        const auto log = FPeer.Requests();
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log[0].Fault, QString::fromLatin1(c.Logged));
        EXPECT_EQ(log[0].Status, c.LoggedStatus);
        ASSERT_TRUE(FPeer.ClearFault(u"/downloads/a.bin"_s));
        // The same path serves the whole file again, which shows that the fault ended with
        // ClearFault and left the download itself intact.
        EXPECT_TRUE(RawGet(FPeer.HttpPort(), "/downloads/a.bin").Data.endsWith(data));
    }

    // A client with a short time-out gives up on a delayed answer.
    ASSERT_TRUE(FPeer.SetFault(u"/echo"_s, {.DelayMs = 1500}));
    // The client gives up after 300 ms, well before the peer's 1500 ms delay is over.
    FClient.TimeoutMs = 300;
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/echo"_s)).Error, QNetworkReply::OperationCanceledError);
}

TEST_F(VMOrderPeerTest, RefusesNTimesThenServes)
{
    // Times limits how often the fault applies: two requests get 503 and the third is served
    // normally.
    ASSERT_TRUE(FPeer.SetFault(u"/echo"_s, {.Status = 503, .Times = 2}));
    ASSERT_TRUE(FPeer.SetFault(u"/status/200"_s, {.Close = true, .Times = 1}));
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/echo"_s)).Status, 503);
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/echo"_s)).Status, 503);
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/echo"_s)).Status, 200);
    // The plain socket sends its request exactly once. QNetworkAccessManager can repeat a request
    // by itself when the connection closes without an answer, and that would use up the single
    // fault unseen.
    EXPECT_TRUE(RawGet(FPeer.HttpPort(), "/status/200").Data.isEmpty());
    EXPECT_TRUE(RawGet(FPeer.HttpPort(), "/status/200").Data.startsWith("HTTP/1.1 200 "));

    // "*" covers every path; the control paths are never faulted or recorded.
    ASSERT_TRUE(FPeer.SetFault(u"*"_s, {.Status = 500}));
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/anything"_s)).Status, 500);
    ASSERT_TRUE(FPeer.Reset());
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/anything"_s)).Status, 404);
    // Three requests to /echo, two to /status/200 and two to /anything. Reset lifts the faults but
    // keeps the log, and the calls that set the faults are not counted.
    EXPECT_EQ(FPeer.Requests().size(), 7);
}

TEST_F(VMOrderPeerTest, CannedAnswersAndRedirects)
{
    const QByteArray answer = "1\n0\n1\n2000000\n写真\tb\n";
    ASSERT_TRUE(FPeer.SetAnswer(u"/entry.php"_s, 200, answer));
    const TReply canned = FClient.Send("POST", FPeer.Url(u"/entry.php"_s), "mode=1",
                                       "application/x-www-form-urlencoded");
    EXPECT_EQ(canned.Status, 200);
    EXPECT_EQ(canned.Body, answer);

    const TReply local = FClient.Send("GET", FPeer.Url(u"/redirect?to=/echo"_s));
    EXPECT_EQ(local.Status, 302);
    EXPECT_EQ(local.Location, "/echo");

    FClient.CaFile = TVMOrderPeer::CaFile();
    // This file is never added to the peer. Only the Location header is compared, and the target
    // is not fetched.
    const QString plain = FPeer.Url(u"/downloads/x.zip"_s);
    const TReply down = FClient.Send(
        "GET", FPeer.HttpsUrl(u"/redirect?status=301&to="_s + QString::fromLatin1(QUrl::toPercentEncoding(plain))));
    // The target is percent-encoded to stay one query value, and the peer must decode it again for
    // Location. It leads from HTTPS to plain HTTP, which the manual policy lets the test see.
    EXPECT_EQ(down.Status, 301);
    EXPECT_EQ(QString::fromLatin1(down.Location), plain);
}

TEST_F(VMOrderPeerTest, ProxyCarriesHttpAndHttpsAndChecksAuthentication)
{
    FClient.CaFile = TVMOrderPeer::CaFile();
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, FPeer.ProxyHost(), quint16(FPeer.ProxyPort()));
    FClient.Manager.setProxy(proxy);

    EXPECT_EQ(FClient.Send("POST", FPeer.Url(u"/echo"_s), "a=1", "application/x-www-form-urlencoded").Status, 200);
    EXPECT_EQ(FClient.Send("GET", FPeer.HttpsUrl(u"/echo"_s)).Status, 200);
    // Only loopback targets: nothing leaves the machine.
    EXPECT_NE(FClient.Send("GET", u"http://example.invalid/"_s).Error, QNetworkReply::NoError);

    const auto through = FPeer.ProxyRequests();
    // Plain HTTP reaches the proxy with the full URL as its target. HTTPS shows only a CONNECT
    // with host and port, because the request itself travels encrypted through the tunnel. The
    // third entry is the refused outside host.
    ASSERT_EQ(through.size(), 3);
    EXPECT_EQ(through[0].Method, u"POST"_s);
    EXPECT_EQ(through[0].Target, FPeer.Url(u"/echo"_s));
    EXPECT_EQ(through[0].FormValue(u"a"_s), u"1"_s);
    EXPECT_EQ(through[1].Method, u"CONNECT"_s);
    EXPECT_EQ(through[1].Target, u"127.0.0.1:%1"_s.arg(FPeer.HttpsPort()));
    EXPECT_EQ(through[2].Status, 403);
    // Both proxied requests also reached the servers behind the proxy.
    const auto echo = FPeer.Requests(u"/echo"_s);
    ASSERT_EQ(echo.size(), 2);
    EXPECT_EQ(echo[0].Server, u"http"_s);
    EXPECT_EQ(echo[1].Server, u"https"_s);

    ASSERT_TRUE(FPeer.SetProxyAuth(u"user"_s, u"pass"_s));
    ASSERT_TRUE(FPeer.ClearLog());
    EXPECT_EQ(FClient.Send("GET", FPeer.Url(u"/echo"_s)).Error, QNetworkReply::ProxyAuthenticationRequiredError);
    proxy.setUser(u"user"_s);
    proxy.setPassword(u"pass"_s);
    // A new client whose proxy settings hold the user and password, with no connection or state
    // left from the refused attempt.
    TClient authorised;
    authorised.Manager.setProxy(proxy);
    EXPECT_EQ(authorised.Send("GET", FPeer.Url(u"/echo"_s)).Status, 200);
    const auto log = FPeer.ProxyRequests();
    // The count is a lower bound because Qt may first ask without credentials and collect another
    // 407 before it repeats the request with them. Only the first and last entries are fixed.
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.front().Status, 407);
    EXPECT_EQ(log.back().Status, 200);
    EXPECT_EQ(log.back().Header(u"Proxy-Authorization"_s), u"Basic dXNlcjpwYXNz"_s);
}
