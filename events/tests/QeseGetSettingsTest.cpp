// The settings reply and the order server's reachability probe, against the loopback peer.

#include "QeEventsFixture.h"
#include "QeOrderHistory.h"
#include "QeseGetSettings.h"
#include "VMKioskData.h"
#include "VMLogCapture.h"
#include "VMOrderPeer.h"
#include "VMSendAnywhereFake.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>

using namespace QeEventsTest;

namespace {

class QeseGetSettingsTest : public TEventsTest
{
protected:
    void SetUp() override
    {
        // The base setup has to run first, since the lines after it work on Kernel. InputName and
        // InputTelephone get opposite values so that swapping them in the reply would show.
        TEventsTest::SetUp();
        TcmKioskData* kd = Kernel->KD();
        // Both switches are on for the tests below, so a false in the reply comes from the probe
        // or the missing library, not from the station's own setting.
        kd->SetAllowInputShareKey(true);
        kd->SetAllowSendAnywhere(true);
        kd->SetPassword(u"4321"_s);
        kd->SetGreeting(u"いらっしゃいませ"_s);
        // Both sizes are above 4,294,967,295, so a value cut to 32 bits anywhere on the way to the
        // reply would fail the comparison.
        kd->SetMinHDDFreeSize(5'000'000'000LL);
        kd->SetMaxOrderSize(8'000'000'000LL);
        kd->SetInputName(true);
        kd->SetInputTelephone(false);
        kd->ShopInfo().Company = u"Ordavine Labs"_s;
        kd->ShopInfo().Note = u"年中無休"_s;
        Kernel->ListItemSetting().PreloadThumbnailNum = 11;
        Kernel->Recognize().Mode = TqeRecognizeMode::rmFolder;
        VMSetSendAnywhereLibrary(std::make_shared<TVMSendAnywhereFake>());
    }
    void TearDown() override
    {
        // The library is installed through a free function and not held by the fixture, so the
        // fake must be taken out here or it could reach the next test.
        VMSetSendAnywhereLibrary(nullptr);
        TEventsTest::TearDown();
    }
};

}  // namespace

TEST_F(QeseGetSettingsTest, KeysInOrderWhileTheServerAnswers)
{
    TVMOrderPeer peer;
    ASSERT_TRUE(peer.Start()) << peer.ErrorText().toStdString();
    VMSetServerURL(peer.Url(u"/"_s));

    // The capture has to exist before the request, because it must see the lines logged while the
    // reply is built and sent. The text searched for is the passcode from SetUp.
    VMLogCapture log;
    const json settings = Request("SEC_GET_SETTINGS").value("settings", json());
    for (const QString& line : log.Lines()) EXPECT_FALSE(line.contains(u"4321"_s)) << "the reply is never logged";
    std::vector<std::string> keys;
    // Keys are collected in iteration order, so the comparison fails on a moved key as well as on
    // a missing or extra one.
    for (const auto& [key, value] : settings.items()) keys.push_back(key);
    const std::vector<std::string> expected = {
        "recognizeMode",        "preloadThreadNum",          "taxSuffix",          "passcode",
        "greeting",             "allowOpenUrlForShopinfo",   "minFreeSize",        "maxOrderSize",
        "maxNumOfSelectMovie",  "existsOldOrder",            "usePrinter",         "requiredCustomerName",
        "requiredCustomerTelephone", "allowInputShareKey",   "allowSendAnywhere",  "hasLatestOrder",
        "shopInfo"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(settings["recognizeMode"], "rmFolder");
    // The value set as PreloadThumbnailNum in SetUp travels under the key preloadThreadNum.
    EXPECT_EQ(settings["preloadThreadNum"], 11);
    // SetUp does not touch the tax mode, so this is the suffix of the mode the station starts
    // with. TaxSuffixAndHistory covers tmExcluded.
    EXPECT_EQ(settings["taxSuffix"], "(税込)");
    EXPECT_EQ(settings["passcode"], "4321");
    EXPECT_EQ(settings["greeting"], "いらっしゃいませ");
    EXPECT_EQ(settings["minFreeSize"], 5'000'000'000LL);
    EXPECT_EQ(settings["maxOrderSize"], 8'000'000'000LL);
    EXPECT_EQ(settings["maxNumOfSelectMovie"], 3);
    EXPECT_EQ(settings["usePrinter"], false);
    EXPECT_EQ(settings["requiredCustomerName"], true);
    EXPECT_EQ(settings["requiredCustomerTelephone"], false);
    EXPECT_EQ(settings["allowInputShareKey"], true);
    EXPECT_EQ(settings["allowSendAnywhere"], true);
    EXPECT_FALSE(settings.contains("fonts"));

    const json& shop = settings["shopInfo"];
    std::vector<std::string> shopKeys;
    for (const auto& [key, value] : shop.items()) shopKeys.push_back(key);
    const std::vector<std::string> expectedShop = {"company", "shopName", "userName", "furigana", "postName",
                                                   "zipCode", "prefecture", "address1", "address2", "email",
                                                   "url",     "tel",        "fax",      "laboName", "holiday",
                                                   "note"};
    EXPECT_EQ(shopKeys, expectedShop);
    EXPECT_EQ(shop["company"], "Ordavine Labs");
    EXPECT_EQ(shop["note"], "年中無休");
    peer.Stop();
}

TEST_F(QeseGetSettingsTest, ShareKeyAndSendAnywhereAreOffWhileTheServerDoesNotAnswer)
{
    TVMOrderPeer peer;
    ASSERT_TRUE(peer.Start()) << peer.ErrorText().toStdString();
    VMSetServerURL(peer.Url(u"/"_s));
    // Stopping the peer after its URL was taken leaves an address where nobody answers. The
    // station's own switches are still on, so the two false values below come from the failed
    // probe.
    peer.Stop();

    const json settings = Request("SEC_GET_SETTINGS").value("settings", json());
    EXPECT_EQ(settings["allowInputShareKey"], false);
    EXPECT_EQ(settings["allowSendAnywhere"], false);
}

TEST_F(QeseGetSettingsTest, SendAnywhereIsOffWithoutALibrary)
{
    TVMOrderPeer peer;
    ASSERT_TRUE(peer.Start()) << peer.ErrorText().toStdString();
    VMSetServerURL(peer.Url(u"/"_s));
    // The peer keeps answering, so allowInputShareKey stays true and the missing library is the
    // one reason left for allowSendAnywhere to be off.
    VMSetSendAnywhereLibrary(nullptr);
    const json settings = Request("SEC_GET_SETTINGS").value("settings", json());
    EXPECT_EQ(settings["allowInputShareKey"], true);
    EXPECT_EQ(settings["allowSendAnywhere"], false) << "every download would fail";
    peer.Stop();
}

TEST_F(QeseGetSettingsTest, TaxSuffixAndHistory)
{
    Kernel->KD()->SetTaxMode(TcmKioskTaxMode::tmExcluded);
    const QString history = Kernel->Dirs().History;
    // The history states build on each other: no folder, an empty folder, a folder with
    // shopdata.ini, then the same folder with the unconfirmed marker added. Reordering the steps
    // would change what each request sees.
    QDir(history).removeRecursively();
    json settings = Request("SEC_GET_SETTINGS").value("settings", json());
    EXPECT_EQ(settings["taxSuffix"], "(税抜)");
    EXPECT_EQ(settings["existsOldOrder"], false) << "no history folder";
    EXPECT_EQ(settings["hasLatestOrder"], false);

    QDir().mkpath(history);
    settings = Request("SEC_GET_SETTINGS").value("settings", json());
    EXPECT_EQ(settings["existsOldOrder"], false) << "an empty history folder";
    EXPECT_EQ(settings["hasLatestOrder"], false);

    // Root.Write is given a path relative to the test root, hence the conversion. The content is a
    // bare "x", so the presence of the file is enough to turn both flags on.
    Root.Write(QDir(Root.Path()).relativeFilePath(history + u"shopdata.ini"_s), "x");
    settings = Request("SEC_GET_SETTINGS").value("settings", json());
    EXPECT_EQ(settings["existsOldOrder"], true);
    EXPECT_EQ(settings["hasLatestOrder"], true);

    // An order whose end the server never confirmed is kept but not offered.
    Root.Write(QDir(Root.Path()).relativeFilePath(history + QeOrderHistory::CUnconfirmedFile), "OrderCode=c\r\n");
    // shopdata.ini is still there, so existsOldOrder stays true while the marker alone turns
    // hasLatestOrder off.
    settings = Request("SEC_GET_SETTINGS").value("settings", json());
    EXPECT_EQ(settings["existsOldOrder"], true);
    EXPECT_EQ(settings["hasLatestOrder"], false);
}

// A slow server must not hold the window: the probe runs on a worker and the reply follows
// when it returns, while the main thread keeps serving its events.
TEST_F(QeseGetSettingsTest, TheProbeRunsOffTheMainThread)
{
    TVMOrderPeer peer;
    ASSERT_TRUE(peer.Start()) << peer.ErrorText().toStdString();
    // The delayed answer keeps the probe busy long enough for the 20 ms timer to fire before the
    // reply.
    VMSetServerURL(peer.Url(u"/delay/1500"_s));

    bool ticked = false;
    QTimer::singleShot(20, [&] { ticked = true; });
    // Finds the reply by the request's id and gives a null json while it has not been sent yet.
    const auto replyToP = [&] {
        for (const json& sent : Sent())
            if (sent.value("id", std::string()) == "p") return sent["context"];
        return json();
    };
    // The message goes straight to the handler because Request hands back the finished reply,
    // which would hide the moment when the handler returns.
    Kernel->API()->Socket()->HandleServerMessage(uR"({"id":"p","event":"SEC_GET_SETTINGS"})"_s);
    // Read before any event is processed, so a reply found here would mean that the handler had
    // waited for the probe.
    const bool repliedInHandler = !replyToP().is_null();
    bool tickedBeforeReply = false;
    json reply;
    // The deadline ends the loop if no reply comes. The reply is then still null, and the ASSERT
    // below stops the test before its fields are read.
    const QDeadlineTimer deadline(30000);
    while (reply.is_null() && !deadline.hasExpired()) {
        reply = replyToP();
        // The timer's state is copied while the reply is missing and frozen once it is found. If
        // the timer and the reply both arrived within one processEvents call, the flag would stay
        // false, so a true value proves that the timer fired in an earlier pass.
        if (reply.is_null()) tickedBeforeReply = ticked;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // Stopped ahead of the checks, so the early return of a failing ASSERT cannot skip it.
    peer.Stop();

    EXPECT_FALSE(repliedInHandler) << "the handler returned before the probe ended";
    EXPECT_TRUE(tickedBeforeReply) << "the main thread served its events while the probe ran";
    ASSERT_FALSE(reply.is_null());
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["settings"]["allowInputShareKey"], true) << "the slow server answered";
}
