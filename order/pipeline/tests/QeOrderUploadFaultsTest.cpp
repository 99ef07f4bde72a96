// Steps 6 to 8 against a faulty or refusing order server: each case runs steps 1 to 5 of the
// whole order, arms its fault and sends the steps after them up to the one it tests.

#include "QeseOrderUploadFinalize.h"
#include "QeseOrderUploadToShopServer.h"

#include "QeOrderHistory.h"
#include "QeOrderUploadTestSupport.h"
#include "VMLogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace QePipelineTest;

namespace {

class QeOrderUploadFaultsTest;

struct TFaultCase
{
    const char* Name;
    int Step;  // the step that meets the fault: 6, 7 or 8
    // Arms the fault once the steps before Step have succeeded.
    std::function<void(QeOrderUploadFaultsTest&)> Arm;
    // Expected answer: error class and message; an empty class means success. "*" as the
    // class accepts either cancel form (VMECancel or the upload error).
    const char* Error;
    QString Message;
    // Runs while the step is waited for.
    std::function<void(QeOrderUploadFaultsTest&)> WhileWaiting = {};
};

// Failure messages name the case.
void PrintTo(const TFaultCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

QJsonObject Refuse(const char* AMode)
{
    return QJsonObject{{u"order_code"_s, CServerCode},
                       {u"refuse"_s, QJsonObject{{QString::fromLatin1(AMode), QJsonObject{{u"code"_s, 9}}}}}};
}

class QeOrderUploadFaultsTest : public TUploadFixture, public ::testing::WithParamInterface<TFaultCase>
{
public:
    static void SetUpTestSuite() { StartPeer(); }
    static void TearDownTestSuite() { StopPeer(); }

    using TUploadFixture::Kernel;
    using TUploadFixture::Peer;
    using TUploadFixture::SD;
    using TUploadFixture::Work;

    std::unique_ptr<VMLogCapture> Log;
    bool Cancelled = false;

    // The server's orders by code.
    QJsonObject ServerOrders() const
    {
        QFile file(Peer->Root() + u"/script/orders.json"_s);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
};

// Sets the scenario with the server's code.
void Scenario(const QJsonObject& AScenario)
{
    QJsonObject scenario = AScenario;
    scenario[u"order_code"_s] = CServerCode;
    ASSERT_TRUE(QeOrderUploadFaultsTest::Peer->SetScenario(scenario));
}

void StationFault(const TVMPeerFault& AFault)
{
    ASSERT_TRUE(QeOrderUploadFaultsTest::Peer->SetFault(CStationPath, AFault));
}

const QString CUploadFailed = u"アップロードに失敗しました"_s;
const QString CCheckFailed = u"アップロード済みファイルのチェック処理が失敗しました"_s;

const TFaultCase CCases[] = {
    // Step 6: the server refuses or breaks off; the order's files stay.
    {"UploadRefused", 6, [](QeOrderUploadFaultsTest&) { Scenario(Refuse("6")); }, "EVMException", u"<upload>"_s},
    {"UploadCrcError", 6, [](QeOrderUploadFaultsTest&) { Scenario({{u"crc_errors"_s, 1}}); }, "EKMUploadCRCError",
     u"CRC Error"_s},
    {"UploadStatus500", 6, [](QeOrderUploadFaultsTest&) { StationFault({.Status = 500}); }, "EVMException",
     u"<upload>"_s},
    {"UploadClosed", 6, [](QeOrderUploadFaultsTest&) { StationFault({.Close = true}); }, "EVMException",
     u"<upload>"_s},
    {"UploadDroppedMidBody", 6, [](QeOrderUploadFaultsTest&) { StationFault({.DropMidBody = true}); }, "EVMException",
     u"<upload>"_s},
    // The server stored the file, then answered "200 OK" with an error page: no refusal.
    {"UploadAnsweredWithAnErrorPage", 6,
     [](QeOrderUploadFaultsTest& self) {
         StationFault({.Status = 200, .After = true, .Mode = u"6"_s,
                       .Body = "<!DOCTYPE html>\r\n<html><body><h1>Bad Gateway</h1></body></html>\r\n"});
         self.Log = std::make_unique<VMLogCapture>();
     },
     "EVMException", u"<upload>"_s},
    {"UploadTimedOut", 6,
     [](QeOrderUploadFaultsTest&) {
         TVMNetSettings settings = VMNetSettings();
         settings.ReadTimeoutMs = 500;
         VMSetNetSettings(settings);
         StationFault({.DelayMs = 2500});
     },
     "EVMException", u"<upload>"_s},
    {"UploadCancelled", 6, [](QeOrderUploadFaultsTest&) { StationFault({.DelayMs = 700}); }, "*", QString(),
     [](QeOrderUploadFaultsTest& self) {
         if (self.Cancelled || self.Peer->Requests(CStationPath).size() < 2) return;
         self.Kernel->Pigeon()->SetStatus(TqePigeonStatus::sUserCancel);
         self.Cancelled = true;
     }},
    // A refused question is not told from "not held": every file is sent.
    {"AskRefused", 6, [](QeOrderUploadFaultsTest&) { Scenario(Refuse("4")); }, "", QString()},
    // Step 7.
    {"CheckRefused", 7, [](QeOrderUploadFaultsTest&) { Scenario(Refuse("7")); }, "EVMException", CCheckFailed},
    {"CheckStatus500", 7, [](QeOrderUploadFaultsTest&) { StationFault({.Status = 500}); }, "EVMException",
     CCheckFailed},
    {"CheckFindsALostFileAndSendsItAgain", 7,
     [](QeOrderUploadFaultsTest&) { Scenario({{u"missing_once"_s, QJsonArray{u"file.zip.002"_s}}}); }, "", QString()},
    {"CheckStillMissesAFile", 7,
     [](QeOrderUploadFaultsTest&) { Scenario({{u"expected_files"_s, QJsonArray{u"file.zip.003"_s}}}); }, "EVMException",
     CCheckFailed},
    {"CheckCannotSendTheLostFileAgain", 7,
     [](QeOrderUploadFaultsTest&) {
         Scenario({{u"missing_once"_s, QJsonArray{u"file.zip.002"_s}}, {u"crc_errors"_s, 1}});
     },
     "EVMException", CCheckFailed},
    // Step 8.
    {"EndRefused", 8, [](QeOrderUploadFaultsTest&) { Scenario(Refuse("8")); }, "EVMException", CUploadFailed},
    // The end's answer lost after the server ended the order: asked again under the same code.
    {"EndAnswerStalled", 8,
     [](QeOrderUploadFaultsTest&) {
         TVMNetSettings settings = VMNetSettings();
         // The repeat must be answered within the time-out as well: a generous one.
         settings.ReadTimeoutMs = 3000;
         VMSetNetSettings(settings);
         StationFault({.DelayMs = 9000, .Times = 1, .Mode = u"8"_s});
     },
     "", QString()},
    {"EndAnswerCut", 8,
     [](QeOrderUploadFaultsTest&) { StationFault({.DropMidBody = true, .Times = 1, .Mode = u"8"_s}); }, "",
     QString()},
    // The server ended the order and answered "200 OK" with no script answer: no refusal.
    {"EndAnswerEmptyAfterTheServerActed", 8,
     [](QeOrderUploadFaultsTest&) {
         StationFault({.Status = 200, .Times = 1, .After = true, .Mode = u"8"_s, .Body = QByteArray()});
     },
     "", QString()},
    {"EndAnswerAnErrorPageAfterTheServerActed", 8,
     [](QeOrderUploadFaultsTest&) {
         StationFault({.Status = 200, .Times = 1, .After = true, .Mode = u"8"_s,
                       .Body = "<!DOCTYPE html>\r\n<html><body><h1>Service Unavailable</h1></body></html>\r\n"});
     },
     "", QString()},
    {"EndAnswerCutBeforeItsStatusLineAfterTheServerActed", 8,
     [](QeOrderUploadFaultsTest&) {
         StationFault({.Status = 200, .Times = 1, .After = true, .Mode = u"8"_s, .Body = "\r\n", .Unframed = true});
     },
     "", QString()},
    // Never a readable answer: unknown, not failed.
    {"EndAnswerNeverReadable", 8,
     [](QeOrderUploadFaultsTest&) {
         StationFault({.Status = 200, .After = true, .Mode = u"8"_s, .Body = QByteArray()});
     },
     "VMEEndUploadUnknown", u"アップロードの結果を確認できませんでした(オーダーコード:"_s + CServerCode + u')'},
    {"EndClosedAfterTheServerActed", 8,
     [](QeOrderUploadFaultsTest&) { StationFault({.Close = true, .Times = 1, .After = true, .Mode = u"8"_s}); }, "",
     QString()},
    {"EndStatus503AfterTheServerActed", 8,
     [](QeOrderUploadFaultsTest&) { StationFault({.Status = 503, .Times = 1, .After = true, .Mode = u"8"_s}); }, "",
     QString()},
    {"EndClosedBeforeAnswering", 8,
     [](QeOrderUploadFaultsTest&) { StationFault({.Close = true, .Times = 1, .Mode = u"8"_s}); }, "", QString()},
    // No answer at all: the result is unknown and the order stays marked in the work folder.
    {"EndNeverAnswered", 8, [](QeOrderUploadFaultsTest&) { StationFault({.Close = true}); }, "VMEEndUploadUnknown",
     u"アップロードの結果を確認できませんでした(オーダーコード:"_s + CServerCode + u')'},
    // Without its mark the order could not outlive the program: no end request goes out.
    {"EndMarkCannotBeWritten", 8,
     [](QeOrderUploadFaultsTest& self) { ASSERT_TRUE(QDir().mkpath(self.Work() + QeOrderHistory::CEndMarkFile)); },
     "EVMException", u"アップロードに失敗しました"_s},
    {"SharedOrderKeepsItsWorkFolder", 8,
     [](QeOrderUploadFaultsTest& self) { self.SD()->LoadSource = TcmShopDataLoadSource::sdlsShare; }, "",
     QString()},
    {"HistoryFailureIsLoggedOnly", 8,
     [](QeOrderUploadFaultsTest& self) {
         QFile file(self.SD()->ShopDataIniFile());
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         // Neither cipher text nor plain order settings.
         file.write("not an order settings file\r\n");
         file.close();
         self.Log = std::make_unique<VMLogCapture>();
     },
     "", QString()},
};

TEST_P(QeOrderUploadFaultsTest, AnswersAndKeepsTheOrder)
{
    const TFaultCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(RunToCompressed());
    const QStringList compressed = TopLevel(Work());
    ASSERT_EQ(compressed, (QStringList{u"file.zip.001"_s, u"file.zip.002"_s, u"shopdata.ini"_s}));
    static const char* const steps[] = {"SEC_UPLOAD_ORDER", "SEC_UPLOAD_CHECK", "SEC_UPLOAD_FINALIZE"};
    for (int step = 6; step < c.Step; ++step)
        ASSERT_EQ(RunStep(steps[step - 6], QString::number(step)).dump(), R"({"success":true})");
    ASSERT_NO_FATAL_FAILURE(c.Arm(*this));
    const int postsBefore = StationPosts().size();

    const json reply = RunStep(steps[c.Step - 6], u"tested"_s, [&] {
        if (c.WhileWaiting) c.WhileWaiting(*this);
    });

    const std::string error = reply.value("error", std::string());
    const QString message = QString::fromStdString(reply.value("errorMessage", std::string()));
    const QString uploadMessage = CServerCode + u':' + Work();
    if (QByteArray(c.Error) == "*") {
        EXPECT_TRUE(error == "VMECancel" || error == "EVMException") << reply.dump();
        EXPECT_TRUE(message == u"cancel"_s || message == uploadMessage) << reply.dump();
    } else {
        EXPECT_EQ(error, c.Error) << reply.dump();
        EXPECT_EQ(message, c.Message == u"<upload>"_s ? uploadMessage : c.Message) << reply.dump();
    }

    const QString name = QString::fromLatin1(c.Name);
    const bool finalized = c.Step == 8 && error.empty() && SD()->LoadSource != TcmShopDataLoadSource::sdlsShare;
    if (!finalized) {
        // A failed or unfinished order keeps its files and writes no history; one whose end
        // is unknown keeps its mark for the next start as well.
        QStringList left = TopLevel(Work());
        const bool unknown = error == "VMEEndUploadUnknown";
        EXPECT_EQ(left.removeAll(QeOrderHistory::CEndMarkFile), unknown ? 1 : 0);
        EXPECT_EQ(QeOrderHistory::ReadEndMark(Work()),
                  unknown ? QeOrderHistory::TEndMark::emSent : QeOrderHistory::TEndMark::emNone);
        EXPECT_FALSE(QeOrderHistory::MayDeleteWork(Kernel->Dirs()) && unknown);
        EXPECT_EQ(left, compressed);
        EXPECT_TRUE(QFileInfo::exists(SD()->FileDir() + u"00000000.jpg"_s));
        EXPECT_FALSE(QFileInfo::exists(History()));
        EXPECT_FALSE(QFileInfo::exists(SettingDir() + u"Log_SD_01.txt"_s));
    }

    const QList<TVMPeerRequest> posts = StationPosts().mid(postsBefore);
    if (c.Step == 8 && SD()->LoadSource != TcmShopDataLoadSource::sdlsShare) {
        // However the answers went, the server holds one order, ended once the step succeeded;
        // the step never reports a failure for an order the server ended.
        const QJsonObject orders = ServerOrders();
        EXPECT_EQ(orders.keys(), QStringList{CServerCode});
        const bool ended = !orders[CServerCode].toObject()[u"end"_s].isNull();
        if (error != "VMEEndUploadUnknown") {
            EXPECT_EQ(ended, finalized);
        }
    }
    if (finalized) {
        EXPECT_FALSE(QFileInfo::exists(Work()));
        EXPECT_TRUE(QFileInfo::exists(History() + u"shopdata.ini"_s));
        EXPECT_FALSE(QFileInfo::exists(History() + QeOrderHistory::CEndMarkFile));
    }
    if (name == u"AskRefused"_s) {
        QStringList uploaded = Uploaded();
        uploaded.sort();
        EXPECT_EQ(uploaded, (QStringList{u"file.zip.001"_s, u"file.zip.002"_s, u"shopdata.ini"_s}));
    } else if (name == u"CheckFindsALostFileAndSendsItAgain"_s) {
        // Check, the lost file asked for and sent once more, check again.
        EXPECT_EQ(Modes(posts), (QStringList{u"7"_s, u"4"_s, u"6"_s, u"7"_s}));
        EXPECT_EQ(Uploaded().mid(3), QStringList{u"file.zip.002"_s});
        EXPECT_TRUE(Kernel->UploadLosts().isEmpty());
        const QStringList infos = ProgressInfos().filter(u"欠落したファイルを再アップロードしています…  "_s);
        ASSERT_FALSE(infos.isEmpty());
        EXPECT_TRUE(infos.last().endsWith(u" byte"_s)) << infos.last().toStdString();
    } else if (name == u"CheckStillMissesAFile"_s) {
        EXPECT_EQ(Modes(posts), (QStringList{u"7"_s, u"7"_s}));
        EXPECT_EQ(Kernel->UploadLosts(), QStringList{u"file.zip.003"_s});
    } else if (name == u"SharedOrderKeepsItsWorkFolder"_s) {
        EXPECT_EQ(Modes(posts), QStringList{u"8"_s});
    } else if (name == u"HistoryFailureIsLoggedOnly"_s) {
        EXPECT_TRUE(Log->Messages().contains(
            u"TqeOrderUploadFinalize.SaveHistory-> History作成エラー except:shopdata.ini decrypt failed"_s))
            << Log->Messages().join(u'\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(Work()));
        // The history is finished all the same: no volumes are left.
        EXPECT_EQ(TopLevel(History()), QStringList{u"shopdata.ini"_s});
    } else if (name == u"UploadAnsweredWithAnErrorPage"_s) {
        const QStringList messages = Log->Messages();
        EXPECT_TRUE(messages.contains(u"UTC NetError:shopdata.ini"_s)) << messages.join(u'\n').toStdString();
        EXPECT_TRUE(messages.filter(u"アップロードエラー"_s).isEmpty()) << messages.join(u'\n').toStdString();
    } else if (name == u"EndAnswerNeverReadable"_s) {
        // Three end requests; a "200 OK" is not repeated by the HTTP layer.
        EXPECT_EQ(Modes(posts), QStringList(3, u"8"_s));
    } else if (name.startsWith(u"EndAnswer"_s) || name.startsWith(u"EndClosed"_s) || name.startsWith(u"EndStatus"_s)) {
        EXPECT_EQ(Modes(posts), (QStringList{u"8"_s, u"8"_s}));
    } else if (name == u"EndNeverAnswered"_s) {
        // Three end requests, each with the HTTP layer's five retries.
        EXPECT_EQ(Modes(posts), QStringList(18, u"8"_s));
    } else if (name == u"EndMarkCannotBeWritten"_s) {
        EXPECT_TRUE(Modes(posts).isEmpty());
    } else if (name == u"UploadCancelled"_s) {
        EXPECT_TRUE(Cancelled);
    }
    Log.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, QeOrderUploadFaultsTest, ::testing::ValuesIn(CCases),
                         [](const ::testing::TestParamInfo<TFaultCase>& AInfo) { return AInfo.param.Name; });

}  // namespace
