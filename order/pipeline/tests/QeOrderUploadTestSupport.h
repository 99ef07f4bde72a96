/*
 * Surrounds the kernel of TPipelineFixture with what the upload steps need. One peer serves a
 * whole suite between StartPeer and StopPeer, while SetUp clears its state and log before each
 * test. RunToCompressed registers the case and drives the first five steps; a test sends the later
 * ones with RunStep, then reads the peer's requests, the files it stored and the kernel's
 * messages. Network and proxy settings live outside the kernel, so SetUp saves them and TearDown
 * puts them back.
 */
#pragma once
// Test helpers of the upload steps: the pipeline kernel with the loopback order-server peer
// as its station's server, the file-operation queue, one print goods and the customer's
// data, and the case that the whole order runs: a.jpg and b.jpg registered from a folder,
// "ABC-D001" ordered 2 and 1.

#include "QeOrderPipelineTestSupport.h"
#include "QeTestGoods.h"
#include "VMBuildConstants.h"
#include "VMFileOperation.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMKioskPayment.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"
#include "VMOrderUploadChecks.h"

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace QePipelineTest {

inline const QString CProgramKey = QString::fromUtf8(VMBuild::ProgramKey);
// RunToCompressed makes the peer hand out this code, and Stored looks in its folder unless told
// otherwise.
inline const QString CServerCode = u"250101-A1B2C3-00042"_s;
inline const QString CStationPath = u"/velto-mar/ordavine_07/main.php"_s;

class TUploadFixture : public TPipelineFixture
{
protected:
    // A failed start is only recorded here; the assertion in SetUp then fails each test with the
    // recorded text.
    static void StartPeer()
    {
        Peer = new TVMOrderPeer;
        TVMOrderPeerOptions options;
        options.Https = false;
        if (!Peer->Start(options)) StartError = Peer->ErrorText();
    }
    static void StopPeer()
    {
        delete Peer;
        // With a null pointer, a later suite that forgets StartPeer fails in SetUp instead of
        // using a deleted peer.
        Peer = nullptr;
    }

    void SetUp() override
    {
        TPipelineFixture::SetUp();
        ASSERT_TRUE(Peer && Peer->IsRunning()) << StartError.toStdString();
        ASSERT_TRUE(Peer->Reset());
        ASSERT_TRUE(Peer->ClearLog());
        TVMNetSettings settings;
        settings.ReadTimeoutMs = 5000;
        // Pauses that the net code takes through this hook cost the test no time.
        settings.Sleep = [](int) {};
        SavedNet = VMSetNetSettings(settings);
        SavedProxy = VMProxySetting();
        VMSetProxySetting({});
        VMSetNetAccessInterval(0);

        Kernel->KD()->SetHttpURL(Peer->Url(u"/"_s));
        Kernel->KD()->SetScriptPassword(u"station-pw"_s);
        // The photos of SeedCase hold 40000 + 40001 = 80001 random bytes, which hardly compress.
        // The archive therefore passes 65536 and splits into file.zip.001 and file.zip.002.
        Kernel->MaxUpload = 65536;
        FileOp = std::make_unique<TVMFileOperation>();
        Kernel->API()->SetFileOp(FileOp.get());

        Goods = QeTestGoods::AddGoods(*Kernel->GoodsList(), u"ABC-D001"_s, TcmGoodsSystemType::gstPrint);
        Goods->Name = u"写真プリント L判"_s;
        // Three prints come to 1000 + 3 x 500 = 2500, the total that the finalize step posts as
        // "2,500".
        Goods->PriceSetting.BasePrice = 1000;
        Goods->PriceSetting.Price1 = 500;
        Goods->PriceSetting.Limit1 = 99;
        Goods->Status().Selected = true;
        // Set by hand to the sum of the copies in SeedCase, 2 + 1; change both together.
        Goods->Status().OrderNum = 3;

        // The fees, 1200 here and 800 for the shipment, are posted in fields of their own and stay
        // out of the 2500.
        TcmKioskPayment* payment = Kernel->KD()->PaymentList().Add();
        payment->SetName(u"代金引換"_s);
        // The ampersand exercises the escaping of form values: it is posted as {%AMP%}, and the
        // line break in the comment below as {%RETURN%}.
        payment->SetMessageForAutoSend(u"pay & msg"_s);
        payment->PriceSetting().Limit1 = 100000;
        payment->PriceSetting().Price1 = 1200;
        TcmKioskShipment* shipment = Kernel->KD()->ShipmentList().Add();
        shipment->SetName(u"宅配便"_s);
        shipment->SetMessageForAutoSend(u"ship-msg"_s);
        shipment->PriceSetting().Limit1 = 100000;
        shipment->PriceSetting().Price1 = 800;

        TUserInformation user;
        user.Name = u"山田 太郎"_s;
        user.Comment = u"l1\nl2"_s;
        Kernel->SetUserInformation(user);
        Source = Root.Path() + u"/src/"_s;
    }
    void TearDown() override
    {
        // The kernel goes first, because its API was given the bare pointer to FileOp.
        Kernel.reset();
        FileOp.reset();
        VMSetNetSettings(SavedNet);
        VMSetProxySetting(SavedProxy);
    }

    // An item registered from the source folder with the next copy path of $FILE.
    TcaItem* AddItem(const QString& AName, int ANum, int ASize)
    {
        WriteFile(Source + AName, RandomBytes(ASize));
        TcaItem* item = Catalog.Items().Add(Source + AName, nullptr);
        // Count is read after Add, hence the minus one: the first item gets 00000000.jpg, the
        // second 00000001.jpg. Only the path is set; nothing is copied to it here.
        item->SetCopyPath(SD()->FileDir() + u"%1.%2"_s.arg(Catalog.Items().Count() - 1, 8, 10, QChar(u'0'))
                                                .arg(QFileInfo(AName).suffix()));
        item->Props().SetBoolean(u"ABC-D001.Selected"_s, true);
        item->Props().SetInteger(u"ABC-D001.Num"_s, ANum);
        return item;
    }
    void SeedCase()
    {
        AddItem(u"a.jpg"_s, 2, 40000);
        AddItem(u"b.jpg"_s, 1, 40001);
    }

    // Sends one request and waits for its answer; the manual clock moves on meanwhile so
    // that held progress pushes go out.
    json RunStep(const char* AEvent, const QString& AID, const std::function<void()>& AWhileWaiting = {})
    {
        // The request is put together as plain text, so AEvent and AID must not hold quotes or
        // backslashes. The answer is looked up by AID, so each request of a test needs an id of
        // its own.
        Kernel->Receive(u"{\"id\":\""_s + AID + u"\",\"event\":\""_s + QString::fromLatin1(AEvent) + u"\"}"_s);
        json reply;
        VMPumpUntil(
            [&] {
                Kernel->Clock.Advance(250);
                if (AWhileWaiting) AWhileWaiting();
                // Keeps the last lookup in reply, so a timeout after 30 seconds returns null and
                // the caller's comparison fails.
                return !(reply = Kernel->ReplyTo(AID)).is_null();
            },
            30000);
        return reply;
    }
    // Steps 1 to 5 of the case, each answered with success.
    void RunToCompressed()
    {
        // Must come before the steps, since the order takes its code from the server while they
        // run. A failed assertion leaves only this function, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(Peer->SetScenario(QJsonObject{{u"order_code"_s, CServerCode}}));
        SeedCase();
        for (const char* step : {"SEC_PREPARE_ORDER", "SEC_GENERATE_WORK", "SEC_WORK_TO_SHOPDATA",
                                 "SEC_ASSIGN_NEW_UPLOAD", "SEC_COMPRESS_FOR_UPLOAD"})
            ASSERT_EQ(RunStep(step, QString::fromLatin1(step)).dump(), R"({"success":true})") << step;
    }

    // The station script's requests, oldest first.
    QList<TVMPeerRequest> StationPosts() const { return Peer->Requests(CStationPath); }
    static QStringList Modes(const QList<TVMPeerRequest>& APosts) { return VMOrderUpload::Modes(APosts); }
    // The file names posted with mode 6, in order.
    QStringList Uploaded() const { return VMOrderUpload::Uploaded(StationPosts()); }
    // What the peer stored for the order.
    QString Stored(const QString& AName, const QString& ACode = CServerCode) const
    {
        return Peer->Root() + u"/script/orders/"_s + ACode + u'/' + AName;
    }
    // The progress infos pushed to the page, in order.
    QStringList ProgressInfos() const
    {
        QStringList infos;
        for (const json& message : Kernel->Messages())
            if (message.value("event", std::string()) == "SES_PROGRESS" && message["context"].contains("info"))
                infos << QString::fromStdString(message["context"]["info"].get<std::string>());
        return infos;
    }
    QStringList TopLevel(const QString& ADir) const
    {
        // Folders such as $FILE are left out, and a missing folder gives an empty list.
        return QDir(ADir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    QString History() const { return Kernel->Dirs().History; }
    QString SettingDir() const { return Kernel->Dirs().Setting; }

    static int Tool(const QString& AProgram, const QStringList& AArgs, QString* AOutput = nullptr)
    {
        return VMOrderUpload::Tool(AProgram, AArgs, AOutput);
    }
    static int UnzipVolumes(const QStringList& AVolumes, const QString& AKey, const QString& AOut)
    {
        return VMOrderUpload::UnzipVolumes(AVolumes, AKey, AOut);
    }

    static inline TVMOrderPeer* Peer = nullptr;
    static inline QString StartError;
    TVMNetSettings SavedNet;
    TVMProxySetting SavedProxy;
    std::unique_ptr<TVMFileOperation> FileOp;
    // Belongs to the kernel's goods list, so it is not valid once TearDown has reset the kernel.
    TcmGoods* Goods = nullptr;
    QString Source;
};

}  // namespace QePipelineTest
