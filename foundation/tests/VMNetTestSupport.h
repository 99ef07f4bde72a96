#pragma once
// Shared by the HTTP layer's test files: a closed port, a raw answering server, and fixtures
// with a fake clock and sleeper (VMNetFixture) and with the loopback order-server peer
// (VMNetPeerTest, one peer per suite).

#include "VMNetLib.h"

#include "VMLogCapture.h"
#include "VMOrderPeer.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

// A port on which nothing listens.
inline int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Answers every connection with the same raw bytes, then closes it: for answers the peer
// does not make (no Content-Length, extra headers).
class TRawServer
{
public:
    explicit TRawServer(const QByteArray& AAnswer) : FAnswer(AAnswer)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(FSocket, 8);
        socklen_t size = sizeof(address);
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TRawServer()
    {
        FStop = true;
        FThread.join();
        ::close(FSocket);
    }

    QString Url(const QString& APath = u"/file"_s) const { return u"http://127.0.0.1:%1"_s.arg(FPort) + APath; }
    int Connections() const { return FConnections; }

private:
    void Serve()
    {
        while (!FStop) {
            pollfd wait{FSocket, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            const int client = ::accept(FSocket, nullptr, nullptr);
            if (client < 0) continue;
            ++FConnections;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t read = ::recv(client, buffer, sizeof(buffer), 0);
                if (read <= 0) break;
                request.append(buffer, read);
            }
            if (!request.startsWith("HEAD")) {
                ::send(client, FAnswer.constData(), size_t(FAnswer.size()), MSG_NOSIGNAL);
            } else {
                const qsizetype head = FAnswer.indexOf("\r\n\r\n");
                ::send(client, FAnswer.constData(), size_t(head + 4), MSG_NOSIGNAL);
            }
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    QByteArray FAnswer;
    int FSocket = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::thread FThread;
};

inline QByteArray readAll(const QString& APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Settings with a fake clock and a sleeper that records its waits and moves the clock on;
// the proxy and the interval as at module start, without a system proxy.
class VMNetFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TVMNetSettings settings;
        settings.CAFile = TVMOrderPeer::CaFile();
        settings.ReadTimeoutMs = 60000;
        settings.TickCount = [this] { return FTick.load(); };
        settings.Sleep = [this](int AMs) {
            FWaits.push_back(AMs);
            FTick += quint32(AMs);
        };
        FSavedSettings = VMSetNetSettings(settings);
        FSavedProxy = VMProxySetting();
        VMSetProxySetting({});
        VMSetNetAccessInterval(0);
    }

    void TearDown() override
    {
        VMSetNetSettings(FSavedSettings);
        VMSetProxySetting(FSavedProxy);
        VMSetNetAccessInterval(0);
    }

    void SetReadTimeout(int AMs)
    {
        TVMNetSettings settings = VMNetSettings();
        settings.ReadTimeoutMs = AMs;
        VMSetNetSettings(settings);
    }

    QStringList MessagesStartingWith(const QString& AHead) const
    {
        QStringList result;
        for (const TVMLogEntry& entry : FLog.Entries())
            if (entry.Message.startsWith(AHead)) result << entry.Message;
        return result;
    }

    std::atomic<quint32> FTick{1000000};
    std::vector<int> FWaits;
    VMLogCapture FLog;
    TVMNetSettings FSavedSettings;
    TVMProxySetting FSavedProxy;
};

// One peer for the whole suite; each test starts with no faults and an empty log.
class VMNetPeerTest : public VMNetFixture
{
protected:
    static void SetUpTestSuite()
    {
        FPeer = new TVMOrderPeer;
        if (!FPeer->Start()) FStartError = FPeer->ErrorText();
    }
    static void TearDownTestSuite()
    {
        delete FPeer;
        FPeer = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(FPeer->IsRunning()) << FStartError.toStdString();
        ASSERT_TRUE(FPeer->Reset());
        ASSERT_TRUE(FPeer->ClearLog());
        VMNetFixture::SetUp();
        FLog.Clear();
    }

    static inline TVMOrderPeer* FPeer = nullptr;
    static inline QString FStartError;
};


}  // namespace
