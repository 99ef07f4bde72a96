// What a request hands its caller when the answer is unusual or the body is gone: an answer
// salvaged from an error status, and a multipart form whose file vanished.

#include "VMNetLib.h"

#include "VMAnsi.h"
#include "VMNetTestSupport.h"
#include "VMTestDir.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class VMNetAnswerTest : public VMNetPeerTest
{
};

TEST_F(VMNetAnswerTest, SalvagedAnswerIsWrittenInTheAnsiCodePage)
{
    const QString text = u"0\t5\t現在サーバーが停止中です"_s;
    struct TCase
    {
        const char* Name;
        QByteArray Body;
        QString ContentType;
    };
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    const TCase cases[] = {
        {"answer in UTF-8", head + (text + u"\r\n1"_s).toUtf8(), u"text/plain; charset=utf-8"_s},
        {"answer in Shift_JIS", head + VMAnsiEncode(text + u"\r\n1"_s), u"text/plain; charset=Shift_JIS"_s},
    };
    const QStringList form{u"mode=1"_s};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(FPeer->SetAnswer(u"/salvage"_s, 500, c.Body, c.ContentType));
        QBuffer target;
        target.open(QIODevice::ReadWrite);
        ASSERT_EQ(VMHttpPost(FPeer->Url(u"/salvage"_s), &form, &target, 0), hrSuccess);
        EXPECT_EQ(target.data(), VMAnsiEncode(text) + "\r\n1\r\n");
        // Readers of answers take it back whole.
        EXPECT_EQ(VMDecodeAnswerText(target.data()), text + u"\r\n1\r\n"_s);
    }
}

TEST(VMNetAnswerText, DecodesUtf8OrElseTheAnsiCodePage)
{
    const QString text = u"1\t東京\tｶﾅ"_s;
    EXPECT_EQ(VMDecodeAnswerText(text.toUtf8()), text);
    EXPECT_EQ(VMDecodeAnswerText(VMAnsiEncode(text)), text);
    EXPECT_EQ(VMDecodeAnswerText("plain ascii\r\n"), u"plain ascii\r\n"_s);
    EXPECT_EQ(VMDecodeAnswerText(QByteArray()), QString());
}

TEST_F(VMNetAnswerTest, MultipartWhoseFileVanishedFailsWithoutSending)
{
    VMTestDir dir;
    const QString path = dir.Write(u"order.zip"_s, QByteArray(5000, 'o'));
    TVMMultiPartFormDataStream data;
    data.AddFormField(u"mode"_s, u"6"_s);
    data.AddFile(u"uploadfile"_s, path, u"application/octet-stream"_s);
    ASSERT_TRUE(QFile::remove(path));

    QBuffer response;
    response.open(QIODevice::ReadWrite);
    const QString url = FPeer->Url(u"/upload"_s);
    EXPECT_EQ(VMHttpPostMultipart(url, &data, &response, 3), hrFailure);
    EXPECT_TRUE(FPeer->Requests().isEmpty());
    EXPECT_TRUE(FPeer->Uploads().isEmpty());
    EXPECT_EQ(MessagesStartingWith(u"VMHttpPost:"_s + url),
              QStringList{u"VMHttpPost:"_s + url + u"|-1|EVMStreamError:|file not found -> "_s + path});
    // Another attempt would find the same: no retry, no wait.
    EXPECT_TRUE(MessagesStartingWith(u"VMHttpPost:リトライ"_s).isEmpty());
    EXPECT_TRUE(FWaits.empty());
    EXPECT_EQ(data.MissingFile(), path);
}

}  // namespace
