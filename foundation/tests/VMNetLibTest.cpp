#include "VMNetLib.h"

#include "VMNetTestSupport.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <initializer_list>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

// --- Proxy setting ------------------------------------------------------------------------

TEST(VMNetProxy, ReadsTheSystemsProxyServerText)
{
    struct TCase
    {
        QString Text;
        bool Enabled;
        QString Host;
        int Port;
    };
    const TCase cases[] = {
        {u"proxy.example:8888"_s, true, u"proxy.example"_s, 8888},
        {u"https=secure:443;http=plain:3128"_s, true, u"plain"_s, 3128},
        {u"https=secure:443;ftp=files:21"_s, false, QString(), 8080},
        {u"http=hostonly"_s, false, QString(), 8080},
        // A malformed later entry ends the reading; what was read before stays.
        {u"http=first:1;http=second:x"_s, true, u"first"_s, 1},
        {u"http=first:1;http=second:2"_s, true, u"second"_s, 2},
        {u"HTTP=upper:81"_s, true, u"upper"_s, 81},
        {u"host:notaport"_s, false, QString(), 8080},
        {u"a:1:2"_s, false, QString(), 8080},
        {u";;"_s, false, QString(), 8080},
        {QString(), false, QString(), 8080},
    };
    for (const TCase& c : cases) {
        const TVMProxySetting setting = VMParseProxyServer(c.Text);
        EXPECT_EQ(setting.Enabled, c.Enabled) << c.Text.toStdString();
        EXPECT_EQ(setting.HostName, c.Host) << c.Text.toStdString();
        EXPECT_EQ(setting.Port, c.Port) << c.Text.toStdString();
        EXPECT_TRUE(setting.UserName.isEmpty() && setting.Password.isEmpty());
    }
}

TEST(VMNetProxy, EnvironmentStandsInForTheInternetSettings)
{
    struct TCase
    {
        const char* Http;
        const char* Https;
        bool Enabled;
        QString Host;
        int Port;
    };
    const TCase cases[] = {
        {nullptr, nullptr, false, QString(), 8080},
        // Credentials in the variable are never taken.
        {"http://user:secret@10.0.0.1:3128/", nullptr, true, u"10.0.0.1"_s, 3128},
        {"10.0.0.2:8888", "10.0.0.2:8888", true, u"10.0.0.2"_s, 8888},
        {"http://a:1", "http://b:2", true, u"a"_s, 1},
        // Only an https entry: the client's proxy stays off.
        {nullptr, "http://b:2", false, QString(), 8080},
        {"http://nohost/", nullptr, false, QString(), 8080},
    };
    const auto savedHttp = VMSaveEnv("http_proxy");
    const auto savedHttps = VMSaveEnv("https_proxy");
    const auto savedHttpsUpper = VMSaveEnv("HTTPS_PROXY");
    VMRestoreEnv("HTTPS_PROXY", std::nullopt);
    for (const TCase& c : cases) {
        VMRestoreEnv("http_proxy", c.Http ? std::optional<QByteArray>(c.Http) : std::nullopt);
        VMRestoreEnv("https_proxy", c.Https ? std::optional<QByteArray>(c.Https) : std::nullopt);
        const TVMProxySetting setting = VMGetSystemProxySetting();
        EXPECT_EQ(setting.Enabled, c.Enabled) << (c.Http ? c.Http : "-") << ' ' << (c.Https ? c.Https : "-");
        EXPECT_EQ(setting.HostName, c.Host);
        EXPECT_EQ(setting.Port, c.Port);
        EXPECT_TRUE(setting.UserName.isEmpty() && setting.Password.isEmpty());
    }
    VMRestoreEnv("http_proxy", savedHttp);
    VMRestoreEnv("https_proxy", savedHttps);
    VMRestoreEnv("HTTPS_PROXY", savedHttpsUpper);
}

// --- Answers' texts -------------------------------------------------------------------------

TEST(VMNetText, ParseStatusLine)
{
    const std::pair<QString, int> cases[] = {
        {u"HTTP/1.1 200 OK\r\nX: y\r\n\r\nbody"_s, 200},
        {u"\r\n\nHTTP/1.0 302 Found"_s, 302},
        {u"http/1.1 404"_s, 404},
        {u"HTTP/1.1"_s, -1},
        {u"HTTP/1.1 OK 200"_s, -1},
        {u"<html><body>404</body></html>"_s, -1},
        {u"body\r\nHTTP/1.1 200 OK"_s, -1},
        {QString(), -1},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(VMParseStatusLine(text), code) << text.toStdString();
}

TEST(VMNetText, RemoveResponseHeader)
{
    const std::pair<QString, QString> cases[] = {
        {u"HTTP/1.1 200 OK\r\nX: y\r\n\r\nABC"_s, u"ABC"_s},
        {u"HTTP/1.1 200 OK\n\nA\n\nB"_s, u"A\r\n\r\nB"_s},
        // Pieces of blanks and line breaks only are dropped.
        {u"H\r\n\r\n  \r\n\r\nbody"_s, u"body"_s},
        {u"only a header\r\n"_s, QString()},
        {QString(), QString()},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(VMRemoveResponseHeader(text), expected) << text.toStdString();
}

// --- Pacing ---------------------------------------------------------------------------------

TEST_F(VMNetFixture, WaitsTheIntervalFromTheLastAccess)
{
    struct TCase
    {
        const char* Name;
        int Interval;
        quint32 Stamp;    // tick of the last access
        quint32 Now;
        bool Retry;
        int Wait;         // -1: none
        bool Stamped;     // the access tick is the current one afterwards
    };
    const TCase cases[] = {
        {"no interval", 0, 5000, 5000, false, -1, false},
        {"retry waits 10 s after the failure", 0, 5000, 5000, true, 10000, true},
        {"retry keeps a longer interval", 15000, 5000, 6000, true, 14000, true},
        {"interval partly over", 3000, 5000, 6000, false, 2000, true},
        {"interval over", 3000, 5000, 9000, false, -1, true},
        {"no access yet", 3000, 0, 1000, true, -1, false},
        {"tick count wrapped", 3000, 0xFFFFFF00u, 0x100u, false, 2488, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMSetNetAccessInterval(c.Interval);
        FTick = c.Stamp;
        VMStampNetAccess();
        FTick = c.Now;
        FWaits.clear();
        FLog.Clear();
        VMWaitNetAccessInterval(c.Retry);
        if (c.Wait < 0) {
            EXPECT_TRUE(FWaits.empty());
            EXPECT_TRUE(MessagesStartingWith(u"Net Access Interval:"_s).isEmpty());
        } else {
            EXPECT_EQ(FWaits, std::vector<int>{c.Wait});
            EXPECT_EQ(MessagesStartingWith(u"Net Access Interval:"_s),
                      QStringList{u"Net Access Interval:"_s + QString::number(c.Wait)});
        }
        EXPECT_EQ(VMLastNetAccessTick(), c.Stamped ? FTick.load() : c.Stamp);
    }
}

// --- Clients --------------------------------------------------------------------------------

TEST_F(VMNetFixture, LiveClientsAreListedCancelledAndFreed)
{
    std::unique_ptr<TVMHTTP> http;
    EXPECT_FALSE(VMCreateIdHTTP(http, u"ftp://127.0.0.1/"_s));
    EXPECT_FALSE(http);
    EXPECT_TRUE(FLog.Entries().isEmpty());

    const int before = VMLiveHTTPCount();
    ASSERT_TRUE(VMCreateIdHTTP(http, u"HTTP://127.0.0.1/"_s));
    std::unique_ptr<TVMHTTP> other;
    ASSERT_TRUE(VMCreateIdHTTP(other, u"https://127.0.0.1/"_s));
    EXPECT_EQ(VMLiveHTTPCount(), before + 2);
    EXPECT_FALSE(VMIsIdHTTPCancelled(http.get()));

    VMCancelIdHTTP(http.get());
    EXPECT_TRUE(VMIsIdHTTPCancelled(http.get()));
    EXPECT_FALSE(VMIsIdHTTPCancelled(other.get()));
    VMFreeIdHTTP(http);
    EXPECT_FALSE(http);

    VMCancelAllIdHTTP();
    EXPECT_TRUE(VMIsIdHTTPCancelled(other.get()));
    EXPECT_EQ(VMLiveHTTPCount(), 0);
    VMFreeIdHTTP(other);
    EXPECT_FALSE(other);
}

TEST_F(VMNetFixture, RefusedConnectionIsRetriedTenSecondsApart)
{
    const QString url = u"http://127.0.0.1:%1/file"_s.arg(closedPort());
    struct TCase
    {
        int Retry;
        int Attempts;
    };
    for (const TCase c : {TCase{-1, 6}, TCase{0, 1}, TCase{2, 3}}) {
        SCOPED_TRACE(c.Retry);
        FWaits.clear();
        FLog.Clear();
        QBuffer target;
        target.open(QIODevice::ReadWrite);
        EXPECT_EQ(VMHttpGetWithoutFileName(url, nullptr, &target, c.Retry), hrFailure);

        const QStringList errors = MessagesStartingWith(u"VMHttpGet:"_s + url + u'|');
        ASSERT_EQ(errors.size(), c.Attempts);
        // A network failure: no status, the transfer error named.
        EXPECT_TRUE(errors.first().startsWith(u"VMHttpGet:"_s + url + u"|-1|EVMSocketError:|"_s)) << errors.first().toStdString();
        QStringList expectedRetries;
        const int r = c.Retry < 0 ? 5 : c.Retry;
        for (int j = 1; j < c.Attempts; ++j) expectedRetries << u"VMHttpGet:リトライ(%1/%2)"_s.arg(j).arg(r);
        EXPECT_EQ(MessagesStartingWith(u"VMHttpGet:リトライ"_s), expectedRetries);
        EXPECT_EQ(FWaits, std::vector<int>(size_t(c.Attempts - 1), 10000));
        EXPECT_EQ(VMLastResponseCode(), -1);
        for (const TVMLogEntry& entry : FLog.Entries()) EXPECT_EQ(entry.Type, TVMLogType::ltExclamation);
    }
}

// --- Requests against the peer ----------------------------------------------------------------

TEST_F(VMNetPeerTest, GetEncodesTheQueryAndKeepsTheLastStatus)
{
    QBuffer target;
    target.open(QIODevice::ReadWrite);
    const QStringList params{u"a=1"_s, u"b=2"_s, u"q=x y&z=東京"_s, u"flag"_s};
    QString fileName = u"stale"_s;
    ASSERT_EQ(VMHttpGet(FPeer->Url(u"/echo"_s), &params, &target, fileName, 0), hrSuccess);
    EXPECT_TRUE(fileName.isEmpty());
    EXPECT_EQ(target.pos(), 0);
    const auto requests = FPeer->Requests(u"/echo"_s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].Method, u"GET"_s);
    EXPECT_EQ(requests[0].Query, u"a=1&b=2&q=x%20y%26z%3D%E6%9D%B1%E4%BA%AC&flag"_s);
    EXPECT_TRUE(target.data().contains("\"/echo\""));
    EXPECT_EQ(VMLastResponseCode(), 200);
    EXPECT_EQ(VMLastResponseText(), u"HTTP/1.1 200 OK"_s);
    EXPECT_NE(VMLastNetAccessTick(), 0u);
}

TEST_F(VMNetPeerTest, NothingIsSentWithoutItsArguments)
{
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    const QStringList form{u"mode=3"_s};
    const nlohmann::ordered_json json = {{"a", 1}};
    TVMMultiPartFormDataStream data;
    const QString url = FPeer->Url(u"/echo"_s);
    const QString ftp = u"ftp://127.0.0.1:%1/echo"_s.arg(FPeer->HttpPort());
    const std::pair<const char*, std::function<TVMHttpResult()>> cases[] = {
        {"get without stream", [&] { return VMHttpGetWithoutFileName(url, nullptr, nullptr); }},
        {"get over ftp", [&] { return VMHttpGetWithoutFileName(ftp, nullptr, &response); }},
        {"post without form", [&] { return VMHttpPost(url, nullptr, &response); }},
        {"post without response", [&] { return VMHttpPost(url, &form, nullptr); }},
        {"post over ftp", [&] { return VMHttpPost(ftp, &form, &response); }},
        {"json without object", [&] { return VMHttpPostJSON(url, nullptr, &response); }},
        {"json without response", [&] { return VMHttpPostJSON(url, &json, nullptr); }},
        {"multipart without form", [&] { return VMHttpPostMultipart(url, nullptr, &response); }},
        {"multipart without response", [&] { return VMHttpPostMultipart(url, &data, nullptr); }},
    };
    const int live = VMLiveHTTPCount();
    for (const auto& [name, call] : cases) EXPECT_EQ(call(), hrNotSent) << name;
    EXPECT_TRUE(FPeer->Requests().isEmpty());
    EXPECT_EQ(VMLiveHTTPCount(), live);
}

TEST_F(VMNetPeerTest, RefusalWithoutStatusLineIsRetriedAndToldApart)
{
    QBuffer target;
    target.open(QIODevice::ReadWrite);
    const QString url = FPeer->Url(u"/status/404"_s);
    EXPECT_EQ(VMHttpGetWithoutFileName(url, nullptr, &target, 1), hrFailure);
    EXPECT_EQ(FPeer->Requests(u"/status/404"_s).size(), 2);
    // The refusal's page never reaches the caller's data.
    EXPECT_TRUE(target.data().isEmpty());
    const QStringList errors = MessagesStartingWith(u"VMHttpGet:"_s + url);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0], u"VMHttpGet:"_s + url + u"|-1|EVMHTTPProtocolException:status 404\n|HTTP/1.1 404 Not Found"_s);
    EXPECT_EQ(VMLastResponseCode(), 404);
    EXPECT_EQ(VMLastResponseText(), u"HTTP/1.1 404 Not Found"_s);
    EXPECT_EQ(FWaits, std::vector<int>{10000});
}

TEST_F(VMNetPeerTest, RefusalCarryingASuccessStatusLineIsSalvaged)
{
    ASSERT_TRUE(FPeer->SetAnswer(u"/salvage"_s, 500, "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\nABC\nDEF"));
    struct TCase
    {
        const char* Name;
        std::function<TVMHttpResult(QBuffer&)> Call;
    };
    const QStringList form{u"mode=1"_s};
    const TCase cases[] = {
        {"get", [&](QBuffer& ATarget) { return VMHttpGetWithoutFileName(FPeer->Url(u"/salvage"_s), nullptr, &ATarget, 3); }},
        {"post", [&](QBuffer& ATarget) { return VMHttpPost(FPeer->Url(u"/salvage"_s), &form, &ATarget, 3); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(FPeer->ClearLog());
        QBuffer target;
        target.open(QIODevice::ReadWrite);
        EXPECT_EQ(c.Call(target), hrSuccess);
        EXPECT_EQ(target.data(), "ABC\r\nDEF\r\n");
        EXPECT_EQ(target.pos(), 0);
        EXPECT_EQ(FPeer->Requests(u"/salvage"_s).size(), 1);
    }
    EXPECT_TRUE(FWaits.empty());
}

TEST_F(VMNetPeerTest, TimeoutEndsTheAttemptsAtOnce)
{
    SetReadTimeout(1000);
    ASSERT_TRUE(FPeer->SetFault(u"/echo"_s, {.DelayMs = 4000}));
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    const QStringList form{u"mode=1"_s};
    const QString url = FPeer->Url(u"/echo"_s);
    EXPECT_EQ(VMHttpPost(url, &form, &response, 5), hrFailure);
    EXPECT_EQ(FPeer->Requests(u"/echo"_s).size(), 1);
    EXPECT_TRUE(FLog.Lines().contains(u"VMHttpPost|timeout -> "_s + url));
    EXPECT_EQ(MessagesStartingWith(u"VMHttpPost:"_s + url).size(), 1);
    EXPECT_TRUE(MessagesStartingWith(u"VMHttpPost:リトライ"_s).isEmpty());
    EXPECT_TRUE(FWaits.empty());
}

TEST_F(VMNetPeerTest, CloseBeforeAStatusLineIsRetriedLikeAReset)
{
    const QString url = FPeer->Url(u"/echo"_s);
    struct TCase
    {
        const char* Name;
        int Times;  // closed attempts; 0: all
        TVMHttpResult Result;
        int Requests;
    };
    const TCase cases[] = {
        {"every attempt closed", 0, hrFailure, 3},
        {"the first attempt closed", 1, hrSuccess, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(FPeer->ClearLog());
        FLog.Clear();
        FWaits.clear();
        ASSERT_TRUE(FPeer->SetFault(u"/echo"_s, {.Close = true, .Times = c.Times}));
        QBuffer target;
        target.open(QIODevice::ReadWrite);
        EXPECT_EQ(VMHttpGetWithoutFileName(url, nullptr, &target, 2), c.Result);
        EXPECT_EQ(FPeer->Requests(u"/echo"_s).size(), c.Requests);
        EXPECT_EQ(MessagesStartingWith(u"VMHttpGet:"_s + url + u"|-1|EVMConnClosedGracefully:|"_s).size(),
                  c.Requests - (c.Result == hrSuccess ? 1 : 0));
        EXPECT_EQ(FWaits, std::vector<int>(size_t(c.Requests - 1), 10000));
        // Only a real answer reaches the caller: the echo of the second attempt.
        EXPECT_EQ(target.data().isEmpty(), c.Result != hrSuccess);
        ASSERT_TRUE(FPeer->ClearFault(u"/echo"_s));
    }
}

namespace {

struct TPostCase
{
    const char* Name;
    QString Path;
    TVMPeerFault Fault;
    TVMHttpResult Result;
    int Requests;
};

using TPost = TVMHttpResult (*)(const QString&, const QStringList*, QBuffer*, int);

// Each case against a fresh peer with three retries: the result, the requests that reached
// the peer, and one pause between each two of them.
void ExpectPosts(TVMOrderPeer& APeer, std::vector<int>& AWaits, TPost APost, std::initializer_list<TPostCase> ACases)
{
    const QStringList form{u"mode=5"_s};
    for (const TPostCase& c : ACases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(APeer.ClearLog());
        AWaits.clear();
        ASSERT_TRUE(APeer.Reset());
        if (c.Fault.Status || c.Fault.Close || c.Fault.DropMidBody) {
            ASSERT_TRUE(APeer.SetFault(c.Path, c.Fault));
        }
        QBuffer response;
        response.open(QIODevice::ReadWrite);
        EXPECT_EQ(APost(APeer.Url(c.Path), &form, &response, 3), c.Result);
        EXPECT_EQ(APeer.Requests(c.Path).size(), c.Requests);
        EXPECT_EQ(AWaits.size(), size_t(c.Requests - 1));
    }
}

}  // namespace

TEST_F(VMNetPeerTest, ServerErrorEndsARequestThatMustNotBeSentTwice)
{
    ExpectPosts(*FPeer, FWaits, VMHttpPostOnServerErrorOnce,
                {
                    {"503", u"/status/503"_s, {}, hrFailure, 1},
                    {"500 after the server acted", u"/echo"_s, {.Status = 500, .After = true}, hrFailure, 1},
                    // Everything else keeps its retries.
                    {"404", u"/status/404"_s, {}, hrFailure, 4},
                    {"closed before answering", u"/echo"_s, {.Close = true, .Times = 1}, hrSuccess, 2},
                });
    const QStringList form{u"mode=5"_s};
    // The plain post repeats a 5xx answer.
    ASSERT_TRUE(FPeer->ClearLog());
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    EXPECT_EQ(VMHttpPost(FPeer->Url(u"/status/503"_s), &form, &response, 1), hrFailure);
    EXPECT_EQ(FPeer->Requests(u"/status/503"_s).size(), 2);
}

TEST_F(VMNetPeerTest, ARequestSentOnceIsNotRepeatedOnceItWentOut)
{
    // Whatever breaks off after the request went out may come after the server acted.
    ExpectPosts(*FPeer, FWaits, VMHttpPostOnce,
                {
                    {"500 after the server acted", u"/echo"_s, {.Status = 500, .After = true}, hrFailure, 1},
                    {"closed after the server acted", u"/echo"_s, {.Close = true, .Times = 1, .After = true}, hrFailure,
                     1},
                    {"closed before answering", u"/echo"_s, {.Close = true, .Times = 1}, hrFailure, 1},
                    {"answer cut", u"/echo"_s, {.DropMidBody = true, .Times = 1}, hrFailure, 1},
                    // A refusal of the web server keeps its retries.
                    {"404", u"/status/404"_s, {}, hrFailure, 4},
                    {"whole answer", u"/echo"_s, {}, hrSuccess, 1},
                });
    const QStringList form{u"mode=5"_s};
    // Nothing reached a server that was not there: tried again.
    FWaits.clear();
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    EXPECT_EQ(VMHttpPostOnce(u"http://127.0.0.1:%1/echo"_s.arg(closedPort()), &form, &response, 2), hrFailure);
    EXPECT_EQ(FWaits, (std::vector<int>{10000, 10000}));
}

TEST_F(VMNetPeerTest, RetryStartsTheTargetAfresh)
{
    QByteArray data(200000, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    const QString url = FPeer->AddDownload(u"broken.bin"_s, data);
    VMTestDir dir;
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "file" : "buffer");
        // The first answer breaks off midway, the second is whole.
        ASSERT_TRUE(FPeer->SetFault(u"/downloads/broken.bin"_s, {.DropMidBody = true, .Times = 1}));
        QFile file(dir.File(u"target.bin"_s));
        QBuffer buffer;
        QIODevice* target = toFile ? static_cast<QIODevice*>(&file) : &buffer;
        ASSERT_TRUE(target->open(QIODevice::ReadWrite | QIODevice::Truncate));
        target->write("PRE");
        EXPECT_EQ(VMHttpGetWithoutFileName(url, nullptr, target, 1), hrSuccess);
        EXPECT_EQ(target->pos(), 0);
        target->close();
        EXPECT_EQ(toFile ? readAll(file.fileName()) : buffer.data(), "PRE" + data);
    }
    EXPECT_EQ(MessagesStartingWith(u"VMHttpGet:リトライ(1/1)"_s).size(), 2);
}

TEST_F(VMNetPeerTest, CancelFromTheProgressEventAnswersCancelled)
{
    const QString url = FPeer->AddDownload(u"large.bin"_s, QByteArray(4 << 20, 'x'));
    QBuffer target;
    target.open(QIODevice::ReadWrite);
    int works = 0;
    const int live = VMLiveHTTPCount();
    const auto onWork = [&](TVMHTTP* ASender, TWorkMode AMode, qint64) {
        EXPECT_EQ(AMode, TWorkMode::wmRead);
        if (++works == 1) {
            ASender->Disconnect();
            VMCancelIdHTTP(ASender);
        }
    };
    EXPECT_EQ(VMHttpGetWithoutFileName(url, nullptr, &target, -1, {}, onWork), hrCancelled);
    EXPECT_EQ(works, 1);
    // A cancelled request is not sent again.
    EXPECT_EQ(FPeer->Requests(u"/downloads/large.bin"_s).size(), 1);
    EXPECT_TRUE(FWaits.empty());
    EXPECT_EQ(VMLiveHTTPCount(), live);
}

// Requests on several threads share the module state: each keeps its own client, all end
// off the live list, and cancelling all of them reaches every thread's running request.
TEST_F(VMNetPeerTest, RequestsOnSeveralThreadsAndCancelAll)
{
    const QByteArray data(100000, 'p');
    const QString url = FPeer->AddDownload(u"shared.bin"_s, data);
    const int live = VMLiveHTTPCount();
    constexpr int Threads = 4;
    constexpr int Requests = 5;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < Requests; ++i) {
                QBuffer target;
                target.open(QIODevice::ReadWrite);
                if (VMHttpGetWithoutFileName(url, nullptr, &target, 0) == hrSuccess && target.data() == data) ++good;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    EXPECT_EQ(good, Threads * Requests);
    EXPECT_EQ(VMLiveHTTPCount(), live);
    EXPECT_EQ(VMLastResponseCode(), 200);

    // Answers held back for seconds: the cancel ends them long before.
    ASSERT_TRUE(FPeer->SetFault(u"/echo"_s, {.DelayMs = 8000}));
    std::atomic<int> cancelled{0};
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            QBuffer target;
            target.open(QIODevice::ReadWrite);
            if (VMHttpGetWithoutFileName(FPeer->Url(u"/echo"_s), nullptr, &target) == hrCancelled) ++cancelled;
        });
    }
    const bool allLive = VMPumpUntil([&] { return VMLiveHTTPCount() == live + Threads; });
    VMCancelAllIdHTTP();
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(allLive);
    EXPECT_EQ(cancelled, Threads);
    EXPECT_EQ(VMLiveHTTPCount(), live);
    EXPECT_TRUE(FWaits.empty());
    ASSERT_TRUE(FPeer->ClearFault(u"/echo"_s));
}

TEST_F(VMNetPeerTest, PostSendsAUtf8Form)
{
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    const QStringList form{u"mode=3"_s, u"name=山田 太郎"_s, u"text=a&b=c+d"_s, u"empty="_s};
    ASSERT_EQ(VMHttpPost(FPeer->Url(u"/echo"_s), &form, &response), hrSuccess);
    const auto requests = FPeer->Requests(u"/echo"_s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].Method, u"POST"_s);
    EXPECT_TRUE(requests[0].Header(u"Content-Type"_s).startsWith(u"application/x-www-form-urlencoded"_s));
    const TVMPeerPairs expected{{u"mode"_s, u"3"_s}, {u"name"_s, u"山田 太郎"_s}, {u"text"_s, u"a&b=c+d"_s}, {u"empty"_s, QString()}};
    EXPECT_EQ(requests[0].Form, expected);
    EXPECT_EQ(response.pos(), 0);
    EXPECT_TRUE(response.data().contains("\"method\": \"POST\"") || response.data().contains("\"method\":\"POST\""));
}

TEST_F(VMNetPeerTest, PostJSONSendsCompactUtf8)
{
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    const nlohmann::ordered_json json = {{"z", "東京"}, {"a", {1, 2}}};
    ASSERT_EQ(VMHttpPostJSON(FPeer->Url(u"/echo"_s), &json, &response), hrSuccess);
    const auto requests = FPeer->Requests(u"/echo"_s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].Header(u"Content-Type"_s), u"application/json; charset=utf-8"_s);
    EXPECT_EQ(requests[0].BodyBytes(), QByteArray(R"({"z":"東京","a":[1,2]})"));
}

TEST_F(VMNetPeerTest, MultipartUploadsFieldsAndFileWithProgress)
{
    VMTestDir dir;
    const QByteArray content(300000, 'z');
    const QString path = dir.Write(u"report.zip"_s, content);
    TVMMultiPartFormDataStream data;
    data.AddFormField(u"laboalias"_s, u"店舗1"_s);
    data.AddFile(u"el_upload_file_0"_s, path, u"application/octet-stream"_s);
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    QList<std::pair<QString, qint64>> events;
    const auto onBegin = [&](TVMHTTP*, TWorkMode AMode, qint64 AMax) {
        if (AMode == TWorkMode::wmWrite) events.append({u"begin"_s, AMax});
    };
    qint64 lastWork = 0;
    const auto onWork = [&](TVMHTTP*, TWorkMode AMode, qint64 ACount) {
        if (AMode == TWorkMode::wmWrite) lastWork = ACount;
    };
    const auto onEnd = [&](TVMHTTP*, TWorkMode AMode) {
        if (AMode == TWorkMode::wmWrite) events.append({u"end"_s, lastWork});
    };
    ASSERT_EQ(VMHttpPostMultipart(FPeer->Url(u"/upload"_s), &data, &response, -1, onBegin, onWork, onEnd), hrSuccess);
    EXPECT_EQ(response.data(), "OK\n");
    const QList<std::pair<QString, qint64>> expected{{u"begin"_s, data.Size()}, {u"end"_s, data.Size()}};
    EXPECT_EQ(events, expected);

    const auto uploads = FPeer->Uploads();
    ASSERT_EQ(uploads.size(), 1);
    const TVMPeerPairs fields{{u"laboalias"_s, u"店舗1"_s}};
    EXPECT_EQ(uploads[0].Fields, fields);
    ASSERT_EQ(uploads[0].Files.size(), 1);
    EXPECT_EQ(uploads[0].Files[0].Name, u"el_upload_file_0"_s);
    EXPECT_EQ(uploads[0].Files[0].ContentType, u"application/octet-stream"_s);
    EXPECT_EQ(readAll(uploads[0].File(u"report.zip"_s)), content);
    EXPECT_EQ(FPeer->Requests(u"/upload"_s).value(0).BodySize, data.Size());
}

TEST_F(VMNetPeerTest, TlsIsVerifiedAndNeverFallsBackToPlainHttp)
{
    const QString plainEcho = QString::fromLatin1(QUrl::toPercentEncoding(FPeer->Url(u"/echo"_s)));
    const QString secureEcho = QString::fromLatin1(QUrl::toPercentEncoding(FPeer->HttpsUrl(u"/echo"_s)));
    struct TCase
    {
        const char* Name;
        QString URL;
        bool TrustTestCA;
        TVMHttpResult Result;
        QString ReachedServer;  // the server /echo was reached on, "" for none
    };
    const TCase cases[] = {
        {"https with the test CA", FPeer->HttpsUrl(u"/echo"_s), true, hrSuccess, u"https"_s},
        {"https against the system store", FPeer->HttpsUrl(u"/echo"_s), false, hrFailure, QString()},
        {"redirect from https to http", FPeer->HttpsUrl(u"/redirect?to="_s + plainEcho), true, hrFailure, QString()},
        {"redirect from http to https", FPeer->Url(u"/redirect?to="_s + secureEcho), true, hrSuccess, u"https"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(FPeer->ClearLog());
        TVMNetSettings settings = VMNetSettings();
        settings.CAFile = c.TrustTestCA ? TVMOrderPeer::CaFile() : QString();
        VMSetNetSettings(settings);
        QBuffer target;
        target.open(QIODevice::ReadWrite);
        EXPECT_EQ(VMHttpGetWithoutFileName(c.URL, nullptr, &target, 0), c.Result);
        const auto echoes = FPeer->Requests(u"/echo"_s);
        EXPECT_EQ(echoes.size(), c.ReachedServer.isEmpty() ? 0 : 1);
        if (!echoes.isEmpty()) {
            EXPECT_EQ(echoes[0].Server, c.ReachedServer);
        }
    }
    EXPECT_FALSE(MessagesStartingWith(u"VMHttpGet:"_s + FPeer->HttpsUrl(u"/echo"_s) + u"|-1|EVMSSLError:|"_s).isEmpty());
}

TEST_F(VMNetPeerTest, ProxySettingCarriesEveryRequest)
{
    struct TCase
    {
        const char* Name;
        QString User;
        QString Password;
        bool Https;
        TVMHttpResult Result;
    };
    const TCase cases[] = {
        {"plain http", u"agent"_s, u"pw"_s, false, hrSuccess},
        {"https through CONNECT", u"agent"_s, u"pw"_s, true, hrSuccess},
        {"wrong password", u"agent"_s, u"bad"_s, false, hrFailure},
    };
    ASSERT_TRUE(FPeer->SetProxyAuth(u"agent"_s, u"pw"_s));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(FPeer->ClearLog());
        VMSetProxySetting({true, FPeer->ProxyHost(), FPeer->ProxyPort(), c.User, c.Password});
        QBuffer target;
        target.open(QIODevice::ReadWrite);
        EXPECT_EQ(VMHttpGetWithoutFileName(c.Https ? FPeer->HttpsUrl(u"/echo"_s) : FPeer->Url(u"/echo"_s), nullptr,
                                           &target, 0),
                  c.Result);
        EXPECT_EQ(FPeer->ProxyRequests().size(), 1);
        EXPECT_EQ(FPeer->Requests(u"/echo"_s).size(), c.Result == hrSuccess ? 1 : 0);
    }
    EXPECT_EQ(VMLastResponseCode(), 407);
}

TEST_F(VMNetPeerTest, ConnectivityTestByHead)
{
    SetReadTimeout(1000);
    ASSERT_TRUE(FPeer->SetFault(u"/slow"_s, {.DelayMs = 4000}));
    struct TCase
    {
        const char* Name;
        QString URL;
        int Retry;
        bool Reachable;
        int Requests;
    };
    const TCase cases[] = {
        {"found", FPeer->Url(u"/echo"_s), 3, true, 1},
        {"404 counts as reachable", FPeer->Url(u"/missing"_s), 3, true, 1},
        {"500 is tried R + 1 times", FPeer->Url(u"/status/500"_s), 2, false, 3},
        {"a time-out ends it", FPeer->Url(u"/slow"_s), 3, false, 1},
        {"ftp is never tried", u"ftp://127.0.0.1:%1/echo"_s.arg(FPeer->HttpPort()), 3, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(FPeer->ClearLog());
        EXPECT_EQ(VMTIsConnectable(c.URL, c.Retry), c.Reachable);
        const auto requests = FPeer->Requests();
        EXPECT_EQ(requests.size(), c.Requests);
        for (const TVMPeerRequest& request : requests) EXPECT_EQ(request.Method, u"HEAD"_s);
    }
    EXPECT_TRUE(FLog.Lines().contains(u"VMTIsConnectable|timeout -> "_s + FPeer->Url(u"/slow"_s)));
    EXPECT_TRUE(FWaits.empty());

    const QString saved = VMServerURL();
    VMSetServerURL(FPeer->Url(u"/missing"_s));
    EXPECT_TRUE(VMTIsServerConnectable(0));
    VMSetServerURL(saved);
}

TEST_F(VMNetPeerTest, RemoteSizesByHead)
{
    const QString one = FPeer->AddDownload(u"one.bin"_s, QByteArray(1234, '1'));
    const QString three = FPeer->AddDownload(u"three.bin"_s, QByteArray(5, '3'));
    qint64 size = 0;
    EXPECT_EQ(VMHttpSize(one, size), hrSuccess);
    EXPECT_EQ(size, 1234);
    ASSERT_EQ(FPeer->Requests().size(), 1);
    EXPECT_EQ(FPeer->Requests()[0].Method, u"HEAD"_s);

    // A missing file fails at once on both routes, without waits.
    ASSERT_TRUE(FPeer->ClearLog());
    const QString missing = FPeer->Url(u"/downloads/missing.bin"_s);
    EXPECT_EQ(VMHttpSize(missing, size, 3), hrFailure);
    EXPECT_EQ(FPeer->Requests().size(), 2);
    EXPECT_TRUE(FWaits.empty());

    qint64 total = -1;
    QList<qint64> sizes{99};
    EXPECT_EQ(VMHttpTotalSize({one, missing, three}, total, sizes, 0), hrFailure);
    EXPECT_EQ(total, 1234);
    EXPECT_EQ(sizes, QList<qint64>{1234});
    EXPECT_EQ(VMHttpTotalSize({one, three}, total, sizes, 0), hrSuccess);
    EXPECT_EQ(total, 1239);
    EXPECT_EQ(sizes, (QList<qint64>{1234, 5}));
    EXPECT_EQ(VMHttpTotalSize({one, u"ftp://x/"_s}, total, sizes, 0), hrNotSent);
}

TEST_F(VMNetFixture, SizeWithoutContentLengthFallsBackToHead)
{
    TRawServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody");
    qint64 size = 0;
    EXPECT_EQ(VMHttpSize(server.Url(), size, 2), hrSuccess);
    EXPECT_EQ(size, -1);
    // The system route: three attempts, 10 s apart; then one HEAD of the client.
    EXPECT_EQ(MessagesStartingWith(u"VMHttpSizeWithWinInet:"_s + server.Url() + u"|VMHttpSizeWithWinInet[URL:"_s).size(), 3);
    EXPECT_TRUE(MessagesStartingWith(u"VMHttpSizeWithWinInet:"_s).first().endsWith(
        u"HttpQueryInfo Failed -> The requested header was not found"_s));
    EXPECT_EQ(FWaits, (std::vector<int>{10000, 10000}));
    EXPECT_EQ(server.Connections(), 4);
}

TEST_F(VMNetFixture, GetReadsTheFileNameOfTheAnswer)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"attachment; filename=\"order 1.zip\"", u"order 1.zip"_s},
        {"attachment; filename=plain.txt", u"plain.txt"_s},
        {"attachment; FileName=\"q\\\"x.txt\"; size=3", u"q\"x.txt"_s},
        {"inline", QString()},
    };
    for (const auto& [header, expected] : cases) {
        TRawServer server("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Disposition: " + header +
                          "\r\nConnection: close\r\n\r\nabc");
        QBuffer target;
        target.open(QIODevice::ReadWrite);
        QString fileName;
        EXPECT_EQ(VMHttpGet(server.Url(), nullptr, &target, fileName, 0), hrSuccess);
        EXPECT_EQ(fileName, expected) << header.constData();
        EXPECT_EQ(target.data(), "abc");
    }
}
