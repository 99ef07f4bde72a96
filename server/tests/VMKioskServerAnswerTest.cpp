// How the script answers are read when they are not plain: an answer salvaged by the HTTP
// layer from an error status, and a refusal where an enciphered answer was expected.

#include "VMKioskServer.h"

#include "VMKioskScriptFixture.h"

#include <QBuffer>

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

}  // namespace
