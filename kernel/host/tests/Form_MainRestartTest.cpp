/*
 * Checks that a restart of the kernel is not re-entered by a message from the page. The form first
 * starts against a healthy server; then the server is made to fail and a restart is requested. The
 * network layer's sleep is replaced by a hook that records each pause and sends a second message
 * during the first one. The replies, stamped with the number of pauses so far, show in which order
 * the two messages were handled.
 */
#include "Form_Main.h"
#include "QeBrowserHost.h"
#include "QeHostTestUtil.h"
#include "QeOrdavine.h"
#include "QeSpecialCode.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMLogger.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"

#include <QBuffer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

namespace {

// Gives the compact JSON that the page would send, with an empty context object.
QString Message(const QString& AID, const QString& AEvent)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{u"id"_s, AID}, {u"event"_s, AEvent}, {u"context"_s, QJsonObject{}}})
            .toJson(QJsonDocument::Compact));
}

// A restart whose settings request meets a server answering 503: the retries keep their
// pauses, and a UI message that comes in meanwhile waits for the restart's end.
TEST(Form_MainRestartTest, MessageArrivingDuringTheRestartIsHandledAfterIt)
{
    // These settings belong to the whole process; they are saved here and put back at the end of
    // the test.
    const QString serverURL = VMServerURL();
    const TVMProxySetting proxy = VMProxySetting();
    const TVMNetSettings net = VMNetSettings();
    const QString logFile = VMLogFile();
    TVMOrderPeer peer;
    TVMOrderPeerOptions options;
    options.Https = false;
    ASSERT_TRUE(peer.Start(options)) << peer.ErrorText().toStdString();
    VMSetServerURL(peer.Url(u"/"_s));
    VMSetProxySetting({});
    ASSERT_TRUE(peer.SetScenario(QJsonObject{{u"entry"_s, QJsonObject{{u"status"_s, 0}}}}));

    VMTestDir dir;
    WriteEditionInstallation(dir, peer.Url(u"/entry/main.php"_s));
    WriteEnciphered(dir.File(u"prog/Goods/PRA-001/goods.ini"_s), "[Goods]\r\nCode=PRA-001\r\nVersion=3\r\n");
    // The station's settings, which the restart asks for again.
    WriteEnciphered(peer.Root() + u"/script/setting.dat"_s, "[Kiosk]\r\nType=ktNormal\r\nID=3\r\n");
    TRecord record;
    TBoxScope boxes(record);
    TFormMainSetup setup = MakeSetup(dir, record);
    setup.CreateKernel = [] {
        auto core = std::make_unique<TqeOrdavine>();
        core->SetOnShowMessage([](const QString&) {});
        core->SetIsRemovableDrive([](const QString&) { return false; });
        return std::unique_ptr<TqecrKernel>(std::move(core));
    };
    setup.LoadUninstallData = [](const QString& APath, TVMIniFile& AIni) { return VMLoadUninstallData(APath, &AIni); };
    {
        TFormMain form(std::move(setup));
        ASSERT_TRUE(form.Initialized());
        ASSERT_NE(form.Core()->KD(), nullptr);
        form.show();
        // The first start has to be over before the server is made to fail, or its own requests
        // would meet the 503.
        ASSERT_TRUE(VMPumpUntil([&] { return !form.FirstStart(); }));

        // What the page is told: "<id>@<pauses the restart had made by then>".
        QStringList replies;
        QList<int> pauses;
        // Takes the replies at the kernel's socket, so the test needs no script in the page to
        // collect them.
        QeAPIOf(form.Core()).Socket()->SetOnTalkToJS([&](const QString& AJson) {
            const QJsonObject reply = QJsonDocument::fromJson(AJson.toUtf8()).object();
            replies.append(reply.value(u"id"_s).toString() + u'@' + QString::number(pauses.size()));
        });
        TVMNetSettings paced = net;
        // Returns at once instead of sleeping, so the retries take no real waiting time, while the
        // requested lengths are kept for the checks below.
        paced.Sleep = [&](int AMs) {
            pauses.append(AMs);
            // Sent from inside the first pause, when the restart has failed once and still has
            // retries ahead. The size check keeps later pauses from sending it again.
            if (pauses.size() == 1) Q_EMIT form.Browser()->Talk(Message(u"2"_s, u"SEC_GET_SETTINGS"_s));
        };
        VMSetNetSettings(paced);
        TVMPeerFault unavailable;
        unavailable.Status = 503;
        ASSERT_TRUE(peer.SetFault(u"/entry/main.php"_s, unavailable));
        // Drops the requests of the first start, so that the count below covers the restart alone.
        peer.ClearLog();

        Q_EMIT form.Browser()->Talk(Message(u"1"_s, u"SEC_INITIALIZE"_s));
        const bool answered = VMPumpUntil([&] { return replies.size() == 2; }, 20000);
        // Put back before the assertion, which leaves the test on failure: the hook refers to
        // locals of this block.
        VMSetNetSettings(net);
        ASSERT_TRUE(answered) << replies.join(u", "_s).toStdString();

        // The settings request with all its retries, each after the 10 s pause.
        int settingRequests = 0;
        // Only requests with mode 2 count; others to the same address are passed over.
        for (const TVMPeerRequest& request : peer.Requests(u"/entry/main.php"_s))
            if (request.FormValue(u"mode"_s) == u"2"_s) ++settingRequests;
        EXPECT_EQ(settingRequests, 6);
        // Six requests have five gaps between them: the first try and five retries.
        ASSERT_EQ(pauses.size(), 5);
        for (int pause : pauses) EXPECT_GE(pause, 9000);
        // Message 1 is answered before any pause, message 2 after all five. Handled within the
        // first pause, the second would read 2@1.
        EXPECT_EQ(replies, (QStringList{u"1@0"_s, u"2@5"_s})) << "2@1: the second message ran inside the restart";
    }
    VMSetServerURL(serverURL);
    VMSetProxySetting(proxy);
    VMSetLogFile(logFile);
}

}  // namespace
