/*
 * Runs SEC_WORK_TO_SHOPDATA and SEC_ASSIGN_NEW_UPLOAD on a work folder filled for each test, then
 * checks the answer together with what the step left in the order's data, on disk and at the
 * server. The tests of the first step need no server; some put in their own folder move or receipt
 * printing through static setters, which TearDown empties again. The tests of the second share one
 * server peer, whose state and request log are cleared before each test and each failure case.
 * Network and proxy settings are saved in SetUp and put back in TearDown. What was sent is read
 * from the peer's log, and the orders it began from its orders file.
 */
#include "QeseOrderWorkToShopData.h"

#include "QeOrderPipelineTestSupport.h"
#include "VMAnsi.h"
#include "VMLogCapture.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

using namespace QePipelineTest;

namespace {

// --- Step 3 --------------------------------------------------------------------------------

class QeOrderWorkToShopDataTest : public TPipelineFixture
{
protected:
    void SetUp() override
    {
        TPipelineFixture::SetUp();
        WriteFile(SD()->FileDir() + u"00000000.jpg"_s, RandomBytes(1000));
        // The line break is there to show how the ini file keeps a comment on one line: "\r\n" is
        // stored as {%RETURN%}.
        SD()->UserComment = u"l1\r\nl2"_s;
    }
    void TearDown() override
    {
        // The replacements are static and would outlive the test. They capture its local variables
        // by reference, so a later call would reach variables that are gone.
        TqeOrderWorkToShopData::SetMoveFolder({});
        TqeOrderWorkToShopData::SetPrintReceipt({});
        TPipelineFixture::TearDown();
    }
};

TEST_F(QeOrderWorkToShopDataTest, SavesTheOrderFileUnderANewLocalCodeAndDropsDeviceFolders)
{
    // Two names start with $PortableDevice in different case, the third lacks the $. Just the
    // third may remain, so the match ignores case but needs the $.
    for (const QString& folder : {u"$PortableDevice_1"_s, u"$portabledevice_X"_s, u"PortableDevice_1"_s})
        WriteFile(Work() + folder + u"/f.jpg"_s, "x");

    ASSERT_EQ(Run("SEC_WORK_TO_SHOPDATA").dump(), COk);

    EXPECT_EQ(QDir(Work()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{u"$FILE"_s, u"PortableDevice_1"_s}));
    EXPECT_EQ(SD()->OrderCode, u"250101-VLT-07-00001"_s);
    EXPECT_EQ(SD()->OriginalFolderName, SD()->OrderCode);
    const QString text = VMAnsiDecode(ReadFile(SD()->ShopDataIniFile()));
    EXPECT_TRUE(text.contains(u"OrderCode=250101-VLT-07-00001"_s));
    EXPECT_TRUE(text.contains(u"OriginalFolderName=250101-VLT-07-00001"_s));
    EXPECT_TRUE(text.contains(u"UserComment=l1{%RETURN%}l2"_s));
}

TEST_F(QeOrderWorkToShopDataTest, AFailedSaveDeletesTheWorkFolder)
{
    QDir().mkpath(SD()->ShopDataIniFile());  // a folder where the file goes
    const json reply = Run("SEC_WORK_TO_SHOPDATA");
    EXPECT_EQ(reply.value("error", std::string()), "VMESaveShopDataIniFailed");
    EXPECT_EQ(reply.value("errorMessage", std::string()), "保存処理に失敗しました");
    // The whole folder goes, the order's pictures included, so nothing is left on which the step
    // could be run again.
    EXPECT_FALSE(QFileInfo::exists(Work()));
}

TEST_F(QeOrderWorkToShopDataTest, KioskMovesTheFolderUnderTheOrderCodeAndPrintsTheReceipt)
{
    Kernel->Kiosk = true;
    QStringList receipts;
    TqeOrderWorkToShopData::SetPrintReceipt([&](const QString& ADir) { receipts << ADir; });
    const QString datas = Kernel->Dirs().Datas;

    ASSERT_EQ(Run("SEC_WORK_TO_SHOPDATA").dump(), COk);

    const QString code = u"250101-VLT-07-00001"_s;
    EXPECT_FALSE(QFileInfo::exists(datas + u"$WORK"_s));
    // The order's data must follow the rename; otherwise paths built from RootDir would still lead
    // to $WORK, which is gone.
    EXPECT_EQ(SD()->RootDir(), datas + code + u'/');
    EXPECT_EQ(SD()->OrderCode, code);
    EXPECT_TRUE(QFileInfo::exists(datas + code + u"/$FILE/00000000.jpg"_s));
    EXPECT_TRUE(VMAnsiDecode(ReadFile(datas + code + u"/shopdata.ini"_s)).contains(u"OrderCode="_s + code));
    // One receipt, and it is given the folder's new path rather than $WORK.
    EXPECT_EQ(receipts, QStringList{datas + code + u'/'});
}

TEST_F(QeOrderWorkToShopDataTest, KioskRetriesTheRenameWithNewCodesThenCopies)
{
    Kernel->Kiosk = true;
    int moves = 0;
    const QString datas = Kernel->Dirs().Datas;
    // Refusing every move uses up the retries and forces the step to copy.
    TqeOrderWorkToShopData::SetMoveFolder([&](const QString&, const QString&) {
        ++moves;
        return false;
    });
    VMLogCapture log;
    ASSERT_EQ(Run("SEC_WORK_TO_SHOPDATA").dump(), COk);
    // The first try and 20 retries make 21 calls; the log line with Retry(20) belongs to the last
    // of them.
    EXPECT_EQ(moves, 21);
    EXPECT_TRUE(log.Lines().join(u'\n').contains(u"Rename Retry(20) $WORK->"_s));
    EXPECT_TRUE(log.Lines().join(u'\n').contains(u"リネームできなかったのでコピー処理にする"_s));
    // After a copy the source must be removed too, so the result is the same as after a rename.
    EXPECT_FALSE(QFileInfo::exists(datas + u"$WORK"_s));
    // The paths are asked of SD(), because the test does not fix which code the order ends up
    // with.
    EXPECT_TRUE(QFileInfo::exists(SD()->RootDir() + u"$FILE/00000000.jpg"_s));
    EXPECT_TRUE(QFileInfo::exists(SD()->ShopDataIniFile()));
}

TEST_F(QeOrderWorkToShopDataTest, KioskRemoteStationTakesItsRemoteShopInformation)
{
    Kernel->Kiosk = true;
    // The kiosk type is what makes the step take the remote shop's details into the order; the
    // shop name stands for them here.
    Kernel->KD()->SetKioskType(TcmKioskType::ktRemote);
    Kernel->KD()->ShopInfoOfRemote().ShopName = u"Remote Shop"_s;
    ASSERT_EQ(Run("SEC_WORK_TO_SHOPDATA").dump(), COk);
    EXPECT_EQ(SD()->ShopInfoOfRemote.ShopName, u"Remote Shop"_s);
}

// --- Step 4 --------------------------------------------------------------------------------

class QeOrderUploadAssignTest : public TPipelineFixture
{
protected:
    static void SetUpTestSuite()
    {
        Peer = new TVMOrderPeer;
        TVMOrderPeerOptions options;
        options.Https = false;
        // A failed start is not reported here. Its reason is kept in StartError, and the ASSERT in
        // SetUp shows it for each test.
        if (!Peer->Start(options)) StartError = Peer->ErrorText();
    }
    static void TearDownTestSuite()
    {
        delete Peer;
        Peer = nullptr;
    }
    void SetUp() override
    {
        TPipelineFixture::SetUp();
        ASSERT_TRUE(Peer->IsRunning()) << StartError.toStdString();
        ASSERT_TRUE(Peer->Reset());
        // Tests count the logged requests, so the log has to be empty when they begin.
        ASSERT_TRUE(Peer->ClearLog());
        TVMNetSettings settings;
        settings.ReadTimeoutMs = 5000;
        // Waits made through Sleep return at once, so retries do not slow the tests down.
        settings.Sleep = [](int) {};
        // The call hands back the settings in force until now, which TearDown needs to restore
        // them.
        Saved = VMSetNetSettings(settings);
        SavedProxy = VMProxySetting();
        VMSetProxySetting({});
        VMSetNetAccessInterval(0);
        Kernel->KD()->SetHttpURL(Peer->Url(u"/"_s));
        Kernel->KD()->SetScriptPassword(u"station-pw"_s);
        SD()->OrderCode = u"250101-VLT-07-00001"_s;
        // The sizes matter: 40000 and 100 random bytes here and 40 bytes of ini text (9 for the
        // section line, 31 for the code line) make up the expected upsize.
        WriteFile(SD()->FileDir() + u"00000000.jpg"_s, RandomBytes(40000));
        WriteFile(SD()->OverlayDir() + u"o.png"_s, RandomBytes(100));
        WriteFile(SD()->ShopDataIniFile(), "[:Info]\r\nOrderCode=250101-VLT-07-00001\r\n");
    }
    void TearDown() override
    {
        VMSetNetSettings(Saved);
        VMSetProxySetting(SavedProxy);
        TPipelineFixture::TearDown();
    }
    // Picks the begin requests out of the peer's log by their form field, so other requests do not
    // disturb the counts.
    QList<TVMPeerRequest> Mode5() const
    {
        QList<TVMPeerRequest> out;
        for (const TVMPeerRequest& request : Peer->Requests())
            if (request.FormValue(u"mode"_s) == u"5"_s) out << request;
        return out;
    }

    static inline TVMOrderPeer* Peer = nullptr;
    static inline QString StartError;
    TVMNetSettings Saved;
    TVMProxySetting SavedProxy;
};

TEST_F(QeOrderUploadAssignTest, TheServersCodeBecomesTheOrdersCode)
{
    ASSERT_TRUE(Peer->SetScenario(QJsonObject{{u"order_code"_s, u"250101-A1B2C3-00042"_s}}));
    ASSERT_EQ(Run("SEC_ASSIGN_NEW_UPLOAD").dump(), COk);
    const auto posts = Mode5();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].FormValue(u"pw"_s), u"station-pw"_s);
    // All three files count, the ini file included: 40140 bytes.
    EXPECT_EQ(posts[0].FormValue(u"upsize"_s), QString::number(40000 + 100 + 40));
    EXPECT_EQ(SD()->OrderCode, u"250101-A1B2C3-00042"_s);
    EXPECT_EQ(SD()->OriginalFolderName, u"250101-A1B2C3-00042"_s);
    // The file keeps the local code until the next save.
    EXPECT_TRUE(ReadFile(SD()->ShopDataIniFile()).contains("250101-VLT-07-00001"));
}

// The order sent again after a compress step: that step's archive is replaced by the next
// one and is no part of the upload size; only the archive's own names are left out.
TEST_F(QeOrderUploadAssignTest, AnArchiveOfAnEarlierRunIsNotCounted)
{
    ASSERT_TRUE(Peer->SetScenario(QJsonObject{{u"order_code"_s, u"250101-A1B2C3-00042"_s}}));
    for (const char* name : {"file.zip", "file.zip.001", "file.zip.002"})
        WriteFile(SD()->RootDir() + QString::fromLatin1(name), RandomBytes(30000));
    // Starts like the archive's names but is not one of them. Its 7 bytes must be counted, giving
    // 40147; leaving out everything that begins with file.zip would give 40140.
    WriteFile(SD()->RootDir() + u"file.zip.notes"_s, RandomBytes(7));
    ASSERT_EQ(Run("SEC_ASSIGN_NEW_UPLOAD").dump(), COk);
    const auto posts = Mode5();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].FormValue(u"upsize"_s), QString::number(40000 + 100 + 40 + 7));
}

TEST_F(QeOrderUploadAssignTest, FailuresTellARefusalFromANetworkFailure)
{
    struct Case
    {
        const char* Name;
        QJsonObject Scenario;
        bool NoServer;
        // The word expected in the message's connection error field: FALSE for a refusal by the
        // server's script, TRUE when no usable answer came.
        const char* Flag;
        // Left at its default, no fault is armed and the scenario or the missing server alone
        // makes the case.
        TVMPeerFault Fault = {};
        int Orders = 0;  // orders the server began
    };
    // Just the first case is a refusal. Orders is 0 where the server refused, was not reached or
    // closed before acting, and 1 where it had begun an order although the step fails.
    const Case cases[] = {
        {"refused", QJsonObject{{u"refuse"_s, QJsonObject{{u"5"_s, QJsonObject{{u"code"_s, 9}}}}}}, false, "FALSE"},
        // A success answer without a whole code is no answer: the server may have handed one out.
        {"short code", QJsonObject{{u"order_code"_s, u"250101-A1B2C3-0004"_s}}, false, "TRUE", {}, 1},
        {"success cut in its code", {}, false, "TRUE",
         {.Status = 200, .Times = 1, .After = true, .Body = "1\r\n26121", .Unframed = true}, 1},
        {"success cut after its status line", {}, false, "TRUE",
         {.Status = 200, .Times = 1, .After = true, .Body = "1\r\n", .Unframed = true}, 1},
        {"no server", {}, true, "TRUE"},
        {"closed before answering", {}, false, "TRUE", {.Close = true}},
        // The server handed out a code, then its script failed: no second code is asked for.
        {"503 after the server acted", {}, false, "TRUE", {.Status = 503, .After = true}, 1},
        // Nor after its answer was lost: the page may ask again.
        {"closed after the server acted", {}, false, "TRUE", {.Close = true, .Times = 1, .After = true}, 1},
        {"answer cut after the server acted", {}, false, "TRUE", {.DropMidBody = true, .Times = 1}, 1},
        // An answer that is not the script's (an error page, nothing) is no refusal.
        {"error page after the server acted", {}, false, "TRUE",
         {.Status = 200, .Times = 1, .After = true, .Body = "<html><body>Bad Gateway</body></html>\r\n"}, 1},
        {"empty body after the server acted", {}, false, "TRUE",
         {.Status = 200, .Times = 1, .After = true, .Body = QByteArray()}, 1},
    };
    const QString station = u"/velto-mar/ordavine_07/main.php"_s;
    for (const Case& c : cases) {
        ASSERT_TRUE(Peer->Reset());
        ASSERT_TRUE(Peer->ClearLog());
        // The orders file lies in this folder. Left in place, it would add the orders of earlier
        // cases to the count below.
        QDir(Peer->Root() + u"/script"_s).removeRecursively();
        if (c.Fault.Status || c.Fault.Close || c.Fault.DropMidBody) {
            ASSERT_TRUE(Peer->SetFault(station, c.Fault));
        }
        ASSERT_TRUE(Peer->SetScenario(c.Scenario));
        // Set again for each case, because the one without a server points the URL at a dead port
        // and the next needs the peer back.
        Kernel->KD()->SetHttpURL(Peer->Url(u"/"_s));
        QTcpServer closed;  // a port with nobody listening once closed
        if (c.NoServer) {
            // Listening first lets the system choose a free port; once it is closed again, a
            // connection to it finds no listener.
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            Kernel->KD()->SetHttpURL(u"http://127.0.0.1:%1/"_s.arg(port));
        }
        const json reply = Run("SEC_ASSIGN_NEW_UPLOAD", QString::fromLatin1(c.Name));
        // The error class is the same for every case, so the flag in the message is what tells a
        // refusal from a lost answer.
        EXPECT_EQ(reply.value("error", std::string()), "VMEBeginUploadFailed") << c.Name;
        EXPECT_EQ(reply.value("errorMessage", std::string()),
                  std::string("アップロード開始処理に失敗しました(接続エラー:") + c.Flag + ")")
            << c.Name;
        // A failed begin leaves the local code as it was, even where the server had handed one
        // out, and the next case starts from the same state.
        EXPECT_EQ(SD()->OrderCode, u"250101-VLT-07-00001"_s) << c.Name;
        QFile orders(Peer->Root() + u"/script/orders.json"_s);
        // A file that cannot be opened reads as no orders, which is what a case that never reached
        // the script expects.
        const QJsonObject begun =
            orders.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(orders.readAll()).object() : QJsonObject();
        EXPECT_EQ(begun.size(), c.Orders) << c.Name;
        // The begin is never sent twice.
        EXPECT_EQ(Mode5().size(), c.NoServer ? 0 : 1) << c.Name;
    }
}

}  // namespace
