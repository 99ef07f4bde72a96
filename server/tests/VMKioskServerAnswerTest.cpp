// How the script answers are read when they are not plain: an answer salvaged by the HTTP
// layer from an error status, and a refusal where an enciphered answer was expected.

#include "VMKioskServer.h"

#include "VMKioskScriptFixture.h"

#include <QBuffer>

#include <functional>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class KioskServerAnswerTest : public KioskScriptFixture
{
};

TEST_F(KioskServerAnswerTest, SalvagedRefusalKeepsItsJapaneseMessage)
{
    const QString path = u"/entry/salvage.php"_s;
    ASSERT_TRUE(FPeer.SetAnswer(path, 500, "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n0\t7\t現在サーバーが停止中です\r\n"));
    QStringList answer;
    bool netError = true;
    ASSERT_TRUE(OVPostForm(FPeer.Url(path), {u"mode=1"_s}, answer, netError));
    EXPECT_FALSE(netError);
    qint32 code = 0;
    QString message;
    EXPECT_FALSE(OVIsSuccessResult(answer, code, message));
    EXPECT_EQ(code, 7);
    EXPECT_EQ(message, u"現在サーバーが停止中です"_s);
}

TEST_F(KioskServerAnswerTest, RefusalOfAnEncipheredAnswerIsLoggedAsARefusal)
{
    // The entry script has no settings and no server data: it answers "0<TAB>404<TAB>No Data".
    const QString url = FPeer.Url(u"/entry/main.php"_s);
    struct TCase
    {
        const char* Name;
        std::function<bool(QBuffer&, bool&)> Call;
        QString Line;
    };
    const TCase cases[] = {
        {"settings", [&](QBuffer& AAnswer, bool& ANetError) { return OVGetSetting(url, AAnswer, ANetError); },
         u"OVGetSetting:No Data"_s},
        {"server data", [&](QBuffer& AAnswer, bool& ANetError) { return OVGetServerData(url, AAnswer, ANetError); },
         u"OVGetServerData:No Data"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FLog.Clear();
        QBuffer answer;
        answer.open(QIODevice::ReadWrite);
        answer.write("kept");
        bool netError = true;
        EXPECT_FALSE(c.Call(answer, netError));
        EXPECT_FALSE(netError);
        EXPECT_EQ(answer.data(), "kept");
        EXPECT_EQ(FLog.Messages(), (QStringList{u"OVIsSuccessResult:0\t404\tNo Data"_s, c.Line}));
    }

    // The station settings load: the refusal is reported as one, nothing is deciphered.
    FLog.Clear();
    TcmKioskData* kd = FManager.Add();
    EXPECT_FALSE(FManager.LoadFromIni(kd, url, true));
    const QStringList lines = FLog.Lines();
    EXPECT_TRUE(lines.contains(u"|OVGetSetting:No Data"_s)) << lines.join(u"\n"_s).toStdString();
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(u"cipher"_s)) << line.toStdString();
        EXPECT_FALSE(line.contains(u"decrypt"_s)) << line.toStdString();
    }
}

}  // namespace
