// Feeds arbitrary bytes to the station registry's readers of the order server's answers, as
// whole HTTP responses (status line, headers, body) from a server on 127.0.0.1 that is also
// the proxy of every request, so that redirects lead nowhere else. The HTTP layer's header
// callback reads the status and headers; the first byte picks the request (its value modulo
// 6): the share-file list (and the local names of its addresses), the share-file size, the
// order lists of the station and of the remote script, the upload answers (begin and check)
// or a goods download (size query and fetch into a file). Every attempt gets the same bytes.
// Seeds lie in corpus/KioskHttpFuzz/, each beginning with the digit that picks its request.

#include "VERarArray.h"
#include "VERarFile.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMKioskServer.h"
#include "VMNetLib.h"
#include "VMTypes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Answers every connection with the current response after reading the request.
class TServer
{
public:
    TServer()
    {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(FListen, 16) != 0
            || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        FPort = ntohs(address.sin_port);
        std::thread([this] { Serve(); }).detach();
    }

    int Port() const { return FPort; }

    void SetResponse(const QByteArray& AResponse)
    {
        std::lock_guard guard(FLock);
        FResponse = AResponse;
    }

private:
    void Serve()
    {
        for (;;) {
            const int client = ::accept(FListen, nullptr, nullptr);
            if (client < 0) continue;
            ReadRequest(client);
            QByteArray response;
            {
                std::lock_guard guard(FLock);
                response = FResponse;
            }
            for (qsizetype sent = 0; sent < response.size();) {
                const ssize_t n = ::send(client, response.constData() + sent, size_t(response.size() - sent), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += n;
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    // The head and as much of the body as Content-Length announces, waiting at most a second
    // for each piece.
    static void ReadRequest(int AClient)
    {
        QByteArray request;
        qsizetype wanted = -1;
        char buffer[4096];
        for (;;) {
            if (wanted < 0) {
                const qsizetype end = request.indexOf("\r\n\r\n");
                if (end >= 0) {
                    qsizetype length = 0;
                    for (const QByteArray& line : request.left(end).split('\n'))
                        if (line.trimmed().toLower().startsWith("content-length:"))
                            length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                    wanted = end + 4 + length;
                }
            }
            if (wanted >= 0 && request.size() >= wanted) return;
            pollfd poll{AClient, POLLIN, 0};
            if (::poll(&poll, 1, 1000) <= 0) return;
            const ssize_t n = ::recv(AClient, buffer, sizeof(buffer), 0);
            if (n <= 0) return;
            request.append(buffer, qsizetype(n));
        }
    }

    int FListen = -1;
    int FPort = 0;
    std::mutex FLock;
    QByteArray FResponse;
};

// The set-up lives to the end; its folder is removed at exit.
QTemporaryDir& TempRoot()
{
    static QTemporaryDir root;
    return root;
}

struct TSetup
{
    QTemporaryDir& Root = TempRoot();
    TServer Server;
    TcmGoodsList Goods;
    TcmKioskManager Manager;
    TcmKioskData* Station = nullptr;
    QString Base;

    TSetup()
        : Manager(Root.path() + QStringLiteral("/settings/"), Root.path() + QStringLiteral("/props/")),
          Base(QStringLiteral("http://127.0.0.1:%1/").arg(Server.Port()))
    {
        // A size query goes first by the system's route, through the environment's proxy:
        // that is this server too, with no host let past it, so a redirect stays here.
        const QByteArray proxyURL = QByteArray("http://127.0.0.1:") + QByteArray::number(Server.Port());
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qputenv(name, proxyURL);
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        TVMNetSettings settings = VMNetSettings();
        settings.Sleep = [](int) {};
        settings.ReadTimeoutMs = 10000;
        settings.ConnectTimeoutMs = 5000;
        VMSetNetSettings(settings);
        VMSetNetAccessInterval(0);
        TVMProxySetting proxy;
        proxy.Enabled = true;
        proxy.HostName = QStringLiteral("127.0.0.1");
        proxy.Port = Server.Port();
        VMSetProxySetting(proxy);

        Manager.SetGoodsList(&Goods);
        Station = Manager.Add();
        Station->SetKioskType(TcmKioskType::ktFTP);
        Station->SetID(99);
        Station->SetHttpURL(Base + QStringLiteral("dlscript/"));
        Station->SetScriptPassword(QStringLiteral("script-pw"));
        Station->SetHttpURL4R(Base + QStringLiteral("remote/"));
        Station->SetScriptPassword4R(QStringLiteral("remote-pw"));
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    static TSetup* setup = new TSetup();
    setup->Server.SetResponse(QByteArray(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1)));
    TcmKioskData* station = setup->Station;
    bool netError = false;
    switch (AData[0] % 6) {
    case 0:
        station->SetShareFileURLs({});
        if (setup->Manager.GetShareFileList(station, QStringLiteral("share-key"), netError)) {
            for (const QString& url : station->ShareFileURLs()) {
                if (url.isEmpty()) std::abort();
                const QString name = OVSafeFileName(url);
                if (name.contains(u'/') || name.contains(u'\\') || name == u".." || name == u".") std::abort();
            }
        }
        break;
    case 1:
        if (setup->Manager.GetShareFileSize(station, netError) < 0) std::abort();
        break;
    case 2: {
        QStringList open, completed, incomplete, canceled, mailError;
        OVGetOrderList(station, open, completed, incomplete, canceled, mailError, netError);
        break;
    }
    case 3: {
        QStringList open, completed, incomplete;
        RGetOrderList(station, open, completed, incomplete, netError);
        break;
    }
    case 4: {
        QString code;
        if (OVBeginUpload(station, 1234, code, netError) && code.size() != 19) std::abort();
        QStringList missing;
        OVCheckUpload(station, QStringLiteral("241231-A1B-07-00012"), missing, netError);
        break;
    }
    default: {
        const QString local = setup->Root.path() + QStringLiteral("/goods/a.zip");
        TVMEasyProperties urls;
        VMAddEasyProperty(urls, setup->Base + QStringLiteral("goods/a.zip"), local);
        setup->Manager.DownloadGoodsData(station, urls);
        VMDeleteFile(local);
        break;
    }
    }
    return 0;
}
