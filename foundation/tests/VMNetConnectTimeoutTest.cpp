// A server whose packets are dropped: the connection attempt ends after the connect
// time-out, apart from the read time-out, and counts as a failed attempt.

#include "VMNetLib.h"

#include "VMNetTestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// A listening socket on 127.0.0.1 whose accept queue is full: nothing accepts, so further
// connection requests are dropped without an answer, as by a silent firewall.
class TSilentListener
{
public:
    TSilentListener()
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(FSocket, 0);
        socklen_t size = sizeof(address);
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        for (int& filler : FFillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        }
        ::usleep(100000);
    }
    ~TSilentListener()
    {
        for (const int filler : FFillers) ::close(filler);
        ::close(FSocket);
    }
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;

    QString Url() const { return u"http://127.0.0.1:%1/entry/main.php"_s.arg(FPort); }

private:
    int FSocket = -1;
    int FPort = 0;
    int FFillers[4] = {-1, -1, -1, -1};
};

class VMNetConnectTimeoutTest : public VMNetFixture
{
protected:
    void SetUp() override
    {
        VMNetFixture::SetUp();
        TVMNetSettings settings = VMNetSettings();
        settings.ConnectTimeoutMs = 300;
        VMSetNetSettings(settings);
    }
};

using TClock = std::chrono::steady_clock;

TEST_F(VMNetConnectTimeoutTest, RequestsAndTheConnectionTestGiveUpAfterTheConnectTimeout)
{
    TSilentListener silent;
    const QString url = silent.Url();
    struct TCase
    {
        const char* Name;
        std::function<bool()> Call;  // true: the call reported a failure
        int Attempts;
        std::vector<int> Waits;
    };
    const QStringList form{u"mode=1"_s};
    const TCase cases[] = {
        {"post with one retry",
         [&] {
             QBuffer response;
             response.open(QIODevice::ReadWrite);
             return VMHttpPost(url, &form, &response, 1) == hrFailure;
         },
         2, {10000}},
        {"connection test without retry", [&] { return !VMTIsConnectable(url, 0); }, 1, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FLog.Clear();
        FWaits.clear();
        const auto start = TClock::now();
        EXPECT_TRUE(c.Call());
        // Each attempt ends by the connect time-out, not by the read time-out of 60 s.
        EXPECT_LT(TClock::now() - start, std::chrono::seconds(50));
        EXPECT_EQ(FWaits, c.Waits);
        int timeouts = 0;
        for (const TVMLogEntry& entry : FLog.Entries())
            if (entry.Message.contains(u"EVMConnectTimeout:"_s) || entry.Message.startsWith(u"VMTIsConnectable:"_s))
                ++timeouts;
        EXPECT_EQ(timeouts, c.Attempts);
    }
}

}  // namespace
