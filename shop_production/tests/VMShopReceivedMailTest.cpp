// The received-order mail through the peer's station script, and the order and shop texts of
// the label and note forms.

#include "VMOrderTestSupport.h"

#include "VERarDateTime.h"
#include "VMAnsi.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMKioskPayment.h"
#include "VMLogCapture.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Sends received-order mails to a local peer that plays the station's web script and checks the
// posted form fields; a second fixture checks the shop and order texts looked up by name. The mail
// fixture starts the peer before it sets up the station, whose address comes from the peer, then
// writes the templates and loads an order from disk. A mail that goes out shows up as a POST in
// the peer's request list, while the failure tests expect false, and an error text or log line
// where one is due.
const QString MailOrderCode = u"241201-VLT-99-00001"_s;
// The peer is asked for its requests by this path. The station is given only the "/dlscript/" part
// as its address; the rest is added by the sending code, and the 99 at the end of the folder is
// the station's ID from SetUp.
const QString MailScriptPath = u"/dlscript/velto-mar/ordavine_99/main.php"_s;

class VMShopReceivedMailTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    // Both folders lie in F's test directory, so F has to be declared, and so built, before
    // Registry.
    TcmKioskManager Registry{F.Dir.File(u"settings"_s), F.Dir.File(u"props"_s)};
    TVMNetSettings SavedSettings;
    TVMOrderPeer Peer;
    TcmKioskData* Station = nullptr;
    TcmShopData* Order = nullptr;
    VMLogCapture Log;

    // Replaces the network code's Sleep with one that returns at once, so pauses made through it
    // cost the tests no time. VMSetNetSettings gives back the settings it replaced; they are kept
    // for the destructor, which puts them back even when an ASSERT in SetUp fails.
    VMShopReceivedMailTest()
    {
        Registry.SetGoodsList(&F.Goods);
        TVMNetSettings settings = VMNetSettings();
        settings.Sleep = [](int) {};
        SavedSettings = VMSetNetSettings(settings);
    }
    ~VMShopReceivedMailTest() override { VMSetNetSettings(SavedSettings); }

    void SetUp() override
    {
        TVMOrderPeerOptions options;
        options.Https = false;
        ASSERT_TRUE(Peer.Start(options)) << Peer.ErrorText().toStdString();
        // An empty "dlscript" object sets no answers of its own, and with it the script accepts
        // the mail. The send failure test puts an "answers" entry here instead.
        ASSERT_TRUE(Peer.SetScenario(QJsonObject{{u"dlscript"_s, QJsonObject()}}));
        Station = Registry.Add();
        // Needed for any mail to go out: with ktNormal the send is refused.
        Station->SetKioskType(TcmKioskType::ktFTP);
        Station->SetID(99);
        Station->SetHttpURL(Peer.Url(u"/dlscript/"_s));
        Station->SetScriptPassword(u"script-pw"_s);
        for (const QString& code : {PrintA, PrintB, DiscA}) Station->Props().SetBoolean(code + u".Enabled"_s, true);
        // Differs from the goods' own base price of 30, so the mail shows whose price was used.
        // Two prints cost 1234 + 2 * 500 = 2234, the 2,234円 of the expected body.
        Station->Props().SetInteger(PrintA + u".BasePrice"_s, 1234);
        Station->Props().SetInteger(PrintA + u".Price1"_s, 500);
        Station->ShopInfo().ShopName = u"駅前店"_s;
        TcmKioskPayment* payment = Station->PaymentList().Add();
        payment->SetCode(u"P1"_s);
        // The message holds a tag itself, so tags have to be replaced in inserted text too, not
        // just in the template. The order picks this payment through PaymentCode=P1.
        payment->SetMessageForReceived(u"お支払い: <%ORDER_CODE%>"_s);

        // Each tag here has a counterpart in the expected body. No shipment message is set up, so
        // its tag must vanish without leaving a gap in the line.
        WriteBody(u"Subject:ご注文ありがとうございます\n"
                  "<%USER_NAME%>様 (<%USER_NAME_S%>) <%SHOP_NAME%>\n"
                  "<%PAYMENT_MESSAGE%><%SHIPMENT_MESSAGE%>\n"
                  "合計 <%TOTAL_PRICE_AND_TOTAL_FEE%> / <%TOTAL_PRICE_AND_TOTAL_FEE_NOCOMMA%> (<%PAYMENT_FEE%>)\n"
                  "<%DETAILS_OF_FILE%>\n"
                  "<%GOODS_LIST%>以上\n"_s);
        // The goods block with a byte-order mark (UTF-8), the body in the system code page.
        const QString block = u"<%GOODS_LOOP_NUMBER%>. <%GOODS_NAME%> x<%GOODS_NUMBER%> "
                              "<%GOODS_BASEPRICE%>円 <%GOODS_TOTALPRICE%>円 <%GOODS_SHARE_KEY%>\n"_s;
        VMOrderFixture::WriteBytes(Registry.RootDir() + u"MailBodyOfGoodsForReceived.txt"_s,
                                   "\xEF\xBB\xBF" + block.toUtf8());

        // The values are chosen to be traceable in the mail. 12345 + 330 + 1000 gives the total of
        // 13,675, and 1572864 bytes are 1.5 * 1024 * 1024, shown as 1.50MB. The share key
        // 1201123456 turns into 12月01日 12-3456. PRA-B001 is ordered once in each of two pictures
        // and so listed as x2, and DatePrint on only one of them is enough for the (日付あり) mark.
        const QString folder = F.WriteOrder(
            MailOrderCode,
            u"[:Info]\nOrderCode=%1\nLoadSource=sdlsMedia\nUserName=山田 太郎\nUserNameS=佐藤 花子\n"
            "UserMail=taro@example.com\nUsePaymentPerson=TRUE\nPaymentCode=P1\nPaymentFee=330\nShipmentFee=1000\n"
            "TotalPrice=12345\n"
            "[:CatalogInfo]\nTotalSize=1572864\nTotalNum=4\nJpegNum=3\nMovieNum=1\n"
            "[:GoodsProperties]\nDIA-D001.ShareKey=1201123456\n"
            "[a.jpg]\nPRA-B001.Num=1\nPRA-B001.DatePrint=TRUE\n[b.jpg]\nPRA-B001.Num=1\n[c.jpg]\nDIA-D001.Num=1\n"_s
                .arg(MailOrderCode),
            {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s});
        Order = F.Manager->Add(folder, false);
        // The tests use Order without checking it again, so a failed load has to end here.
        ASSERT_NE(Order, nullptr);
    }

    // Replaces the whole body template. SetUp has already written one, and a test calls this again
    // to send a different text.
    void WriteBody(const QString& AText) const
    {
        VMOrderFixture::WriteAnsi(Registry.RootDir() + u"MailBodyForReceived.txt"_s, AText);
    }

    // The peer keeps the requests of the whole test, so a second mail is found at index 1.
    // Requests to the script by other methods are skipped.
    QList<TVMPeerRequest> Posts() const
    {
        QList<TVMPeerRequest> posts;
        for (const TVMPeerRequest& request : Peer.Requests(MailScriptPath))
            if (request.Method == u"POST"_s) posts.append(request);
        return posts;
    }

    // The first field of that name wins. A missing field and an empty one both give an empty
    // string, so a comparison with an empty text could not tell them apart.
    static QString Field(const TVMPeerRequest& ARequest, const QString& AName)
    {
        for (const auto& [name, value] : ARequest.Form)
            if (name == AName) return value;
        return QString();
    }
};

// Follows one order through both templates into the form. UsePaymentPerson is TRUE in the order
// file, so both name tags show 山田 太郎 although UserNameS is someone else.
TEST_F(VMShopReceivedMailTest, TheMailIsBuiltFromTheTemplatesAndSentThroughTheScript)
{
    ASSERT_TRUE(F.Manager->SendReceivedMail(Order, Station));

    const QList<TVMPeerRequest> posts = Posts();
    ASSERT_EQ(posts.size(), 1);
    // The same "11" is the key under which the send failure test gives the peer its answer.
    EXPECT_EQ(Field(posts[0], u"mode"_s), u"11"_s);
    EXPECT_EQ(Field(posts[0], u"mail"_s), u"taro@example.com"_s);
    // "Subject:" is not the subject head: the line stays and the default subject is taken.
    EXPECT_EQ(Field(posts[0], u"subject"_s), u"velto-mar 受注完了メール"_s);
    const QString body = u"Subject:ご注文ありがとうございます\r\n"
                         "山田 太郎様 (山田 太郎) 駅前店\r\n"
                         "お支払い: 241201-VLT-99-00001\r\n"
                         "合計 13,675 / 13675 (330)\r\n"
                         "JPEGx3/TIFFx0/BMPx0/RAWx0/MOVIEx1/Total:4/1.50MB\r\n"
                         "1. Print PRA-B001(日付あり) x2 1234円 2,234円 \r\n"
                         "2. Disc DIA-D001 x1 1000円 1,000円 パスワード:12月01日 12-3456\r\n"
                         "以上\r\n"_s;
    // The templates are written with plain \n. Every line end reaches the script as {%RETURN%},
    // the last one included. The copy is needed because replace changes the string in place and
    // body is const.
    EXPECT_EQ(Field(posts[0], u"body"_s), QString(body).replace(u"\r\n"_s, u"{%RETURN%}"_s));

    // The station's prices were only lent to the goods.
    EXPECT_EQ(F.Find(PrintA)->PriceSetting.BasePrice, 30);
    EXPECT_TRUE(F.Find(PrintA)->Enabled);
}

// Only the lower-case "subject:" is a head: its text becomes the subject and the line is dropped
// from the body. The order is changed in memory after loading, and with UsePaymentPerson off the
// second name tag shows UserNameS.
TEST_F(VMShopReceivedMailTest, ALowerCaseSubjectLineIsTakenAndTheAddresseeShown)
{
    WriteBody(u"subject:ご注文の確認\n<%USER_NAME_S%>\n"_s);
    Order->UsePaymentPerson = false;
    ASSERT_TRUE(F.Manager->SendReceivedMail(Order, Station));
    const QList<TVMPeerRequest> posts = Posts();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(Field(posts[0], u"subject"_s), u"ご注文の確認"_s);
    EXPECT_EQ(Field(posts[0], u"body"_s), u"佐藤 花子{%RETURN%}"_s);
}

// Each case breaks one condition, expects a refusal without any POST, then mends it. All cases
// share one station, order and pair of templates, so a Mend that is missing or incomplete would
// let later cases fail for the wrong reason and pass.
TEST_F(VMShopReceivedMailTest, NothingIsSentWhenAConditionFails)
{
    struct TCase
    {
        const char* Name;
        std::function<void()> Break;
        std::function<void()> Mend;
    };
    const QString body = Registry.RootDir() + u"MailBodyForReceived.txt"_s;
    const QString goods = Registry.RootDir() + u"MailBodyOfGoodsForReceived.txt"_s;
    // Makes a Break or Mend step that sets the given address. AMail is captured by value because
    // the step runs long after this call has returned.
    const auto address = [this](const QString& AMail) {
        return [this, AMail] { Order->UserMail = AMail; };
    };
    const auto mendAddress = address(u"taro@example.com"_s);
    const TCase cases[] = {
        {"received mails not allowed", [&] { Station->SetAllowReceivedMail(false); },
         [&] { Station->SetAllowReceivedMail(true); }},
        {"not the FTP station", [&] { Station->SetKioskType(TcmKioskType::ktNormal); },
         [&] { Station->SetKioskType(TcmKioskType::ktFTP); }},
        {"no body template", [&] { QFile::rename(body, body + u".away"_s); },
         [&] { QFile::rename(body + u".away"_s, body); }},
        {"no goods template", [&] { QFile::rename(goods, goods + u".away"_s); },
         [&] { QFile::rename(goods + u".away"_s, goods); }},
        {"blank address", address(u" \t"_s), mendAddress},
        {"address with a line break", address(u"taro@example.com\r\nBcc: all@example.com"_s), mendAddress},
        {"address with a control character", address(u"taro@example.com\x01"_s), mendAddress},
        {"address without @", address(u"taro.example.com"_s), mendAddress},
        // One address only: nothing that would add recipients or end the header field.
        {"two addresses with a comma", address(u"a@x.jp, b@y.jp"_s), mendAddress},
        {"two addresses with a semicolon", address(u"a@x.jp;b@y.jp"_s), mendAddress},
        {"name and address", address(u"Name <a@x.jp>"_s), mendAddress},
        {"address in angle brackets", address(u"<a@x.jp>"_s), mendAddress},
        {"line separator", address(u"a@x.jp\u2028Bcc: b@y.jp"_s), mendAddress},
        {"paragraph separator", address(u"a@x.jp\u2029"_s), mendAddress},
        {"space inside", address(u"a@x.jp b@y.jp"_s), mendAddress},
        {"space at the end", address(u"a@x.jp "_s), mendAddress},
        {"ideographic space", address(u"a@x.jp\u3000b@y.jp"_s), mendAddress},
        {"tab", address(u"a@x.jp\tb@y.jp"_s), mendAddress},
        {"delete character", address(u"a@x.jp\u007f"_s), mendAddress},
        {"script unreachable", [&] { Station->SetHttpURL(u"http://127.0.0.1:1/"_s); },
         [&] { Station->SetHttpURL(Peer.Url(u"/dlscript/"_s)); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Break();
        EXPECT_FALSE(F.Manager->SendReceivedMail(Order, Station));
        // The request list is never emptied, so this also covers all cases before the current one.
        EXPECT_TRUE(Posts().isEmpty());
        // A refused send must leave the goods with their own price as well, not with the station's
        // 1234.
        EXPECT_EQ(F.Find(PrintA)->PriceSetting.BasePrice, 30);
        c.Mend();
    }
    EXPECT_FALSE(F.Manager->SendReceivedMail(nullptr, Station));
    EXPECT_FALSE(F.Manager->SendReceivedMail(Order, nullptr));
    // Mended, the same order goes out.
    EXPECT_TRUE(F.Manager->SendReceivedMail(Order, Station));
    // Exactly one: neither the broken cases nor the two null calls have sent anything.
    EXPECT_EQ(Posts().size(), 1);
    // So does one address of another usual form, as it stands.
    Order->UserMail = u"hanako.sato+shop@mail.example.co.jp"_s;
    EXPECT_TRUE(F.Manager->SendReceivedMail(Order, Station));
    const QList<TVMPeerRequest> posts = Posts();
    ASSERT_EQ(posts.size(), 2);
    // The dot, the plus sign and the longer domain must arrive unchanged, so the address check may
    // not be narrowed to letters and digits.
    EXPECT_EQ(Field(posts[1], u"mail"_s), u"hanako.sato+shop@mail.example.co.jp"_s);
}

// The same missing template is a case above; here the point is that it leaves a trace in the log.
TEST_F(VMShopReceivedMailTest, AMissingGoodsTemplateIsLogged)
{
    QFile::remove(Registry.RootDir() + u"MailBodyOfGoodsForReceived.txt"_s);
    EXPECT_FALSE(F.Manager->SendReceivedMail(Order, Station));
    bool logged = false;
    // Only the start of the line is compared, so the text after the arrow may differ from run to
    // run.
    for (const QString& line : Log.Messages())
        logged = logged || line.startsWith(u"SendReceivedMail:template cannot be read -> "_s);
    EXPECT_TRUE(logged);
}

// Two ways to fail with two messages. First the script answers in full but reports that the mail
// failed, then the connection breaks off in the middle of the answer.
TEST_F(VMShopReceivedMailTest, ASendFailureIsToldApartFromANetworkFailure)
{
    ASSERT_TRUE(Peer.SetScenario(
        QJsonObject{{u"dlscript"_s, QJsonObject{{u"answers"_s, QJsonObject{{u"11"_s, u"0\t3\tmail failed\n"_s}}}}}}));
    EXPECT_FALSE(F.Manager->SendReceivedMail(Order, Station));
    EXPECT_EQ(Order->LastErrorMessage, u"メールの送信に失敗しました。"_s);
    EXPECT_TRUE(Log.Messages().contains(u"メールの送信に失敗しました。"_s));

    // Takes the failing answer away again, so that the second failure can only come from the
    // dropped connection.
    ASSERT_TRUE(Peer.SetScenario(QJsonObject{{u"dlscript"_s, QJsonObject()}}));
    TVMPeerFault fault;
    fault.DropMidBody = true;
    ASSERT_TRUE(Peer.SetFault(MailScriptPath, fault));
    EXPECT_FALSE(F.Manager->SendReceivedMail(Order, Station));
    // The text of the first failure must be replaced, since the order still carries it when the
    // second send starts.
    EXPECT_EQ(Order->LastErrorMessage, u"サーバーとのやり取りに失敗しました。"_s);
}

// --- Order and shop texts ------------------------------------------------------------------

class VMShopOrderTextsTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TcmKioskManager Registry{F.Dir.File(u"settings"_s), F.Dir.File(u"props"_s)};
    // Not handed to the manager in SetUp: the test sets OwnShopInfo itself halfway, to see the
    // lookup without and with it.
    TcmShopContactInfo OwnShop;
    TcmShopData* Order = nullptr;

    void SetUp() override
    {
        Registry.SetGoodsList(&F.Goods);
        TcmKioskData* station = Registry.Add();
        station->SetID(5);
        station->ShopInfo().ShopName = u"Station five"_s;
        station->ShopInfo().Holiday = u"Wednesday"_s;
        OwnShop.ShopName = u"Own shop"_s;
        // Through KM the manager reaches the stations. The order's OriginalID of 5 is the ID of
        // the station added above.
        F.Manager->KM = &Registry;
        Order = F.Manager->Add();
        // This order has no folder behind it; it is marked as loaded and then filled by hand.
        Order->SetFileLoaded(true);
        Order->OrderCode = MailOrderCode;
        Order->OriginalID = 5;
        // Discs and prints are added up for "TotalNum": 2 + 10 gives 12 枚.
        Order->TotalDiscNum = 2;
        Order->TotalPrintNum = 10;
        // Hour, minute and second have one digit each, so the expected 09:05:07 also checks the
        // leading zeros.
        Order->Date = VMQDateTimeToDateTime(QDateTime(QDate(2024, 12, 1), QTime(9, 5, 7)));
        Order->ShopInfoOfRemote.ShopName = u"Remote"_s;
        Order->ShopInfoOfRemote.ContactName = u"Contact"_s;
        Order->ShopInfoOfRemote.FAX = u"03-0000-0001"_s;
    }

    // Adds goods of a given system type to the fixture's list. The id is the same for all of them,
    // so each call in a test needs a type code of its own.
    TcmGoods* Goods(const QString& AType, TcmGoodsSystemType ASystemType)
    {
        TcmGoods* goods = F.Goods.Append();
        goods->GoodsType = AType;
        goods->GoodsId = u"X001"_s;
        goods->GoodsSystemType = ASystemType;
        goods->Name = AType;
        return goods;
    }
};

// Names are matched without regard to case, and an unknown one gives an empty text. The R variant
// reads the shop details stored in the order itself and takes "ShopUserName" from ContactName.
TEST_F(VMShopOrderTextsTest, ShopTextsComeFromTheOrdersStationElseFromThisStation)
{
    EXPECT_EQ(F.Manager->GetShopInfoFromName(Order, u"ShopName"_s), u"Station five"_s);
    EXPECT_EQ(F.Manager->GetShopInfoFromName(Order, u"shopholiday"_s), u"Wednesday"_s);
    EXPECT_EQ(F.Manager->GetShopInfoFromName(Order, u"ShopUnknown"_s), QString());
    // No station has the ID 6. The text is empty until OwnShopInfo is set, and from then on the
    // own shop stands in.
    Order->OriginalID = 6;
    EXPECT_EQ(F.Manager->GetShopInfoFromName(Order, u"ShopName"_s), QString());
    F.Manager->OwnShopInfo = &OwnShop;
    EXPECT_EQ(F.Manager->GetShopInfoFromName(Order, u"SHOPNAME"_s), u"Own shop"_s);
    EXPECT_EQ(F.Manager->GetShopInfoFromName(nullptr, u"ShopName"_s), QString());

    EXPECT_EQ(F.Manager->GetShopInfoFromNameR(Order, u"ShopName"_s), u"Remote"_s);
    EXPECT_EQ(F.Manager->GetShopInfoFromNameR(Order, u"shopusername"_s), u"Contact"_s);
    EXPECT_EQ(F.Manager->GetShopInfoFromNameR(Order, u"ShopFAX"_s), u"03-0000-0001"_s);
    EXPECT_EQ(F.Manager->GetShopInfoFromNameR(Order, u"ShopCompany"_s), QString());
    EXPECT_EQ(F.Manager->GetShopInfoFromNameR(nullptr, u"ShopName"_s), QString());
}

// "OrderName" and "OrderNum" take an index from 0 into IncludedGoods. With three goods 2 is the
// last valid one; 3, 5, -1, a letter or no index at all give an empty text. Case does not matter
// for "OrderCode" but does for the indexed names, as "ordername0" finds nothing.
TEST_F(VMShopOrderTextsTest, OrderTextsByName)
{
    TcmGoods* print = F.Find(PrintA);
    TcmGoods* disc = F.Find(DiscA);
    Order->IncludedGoods = {print, disc, F.Find(PrintB)};
    // This count, not the order's totals, is what "OrderNum0" shows.
    print->Status().OrderNum = 4;

    struct TCase
    {
        QString Name;
        QString Text;
    };
    const TCase cases[] = {
        {u"OrderCode"_s, MailOrderCode},
        {u"ordercode"_s, MailOrderCode},
        {u"TotalNum"_s, u"12 枚"_s},
        {u"OrderDate"_s, u"2024/12/01 09:05:07"_s},
        {u"OrderKind"_s, u"プリント+ディスク"_s},
        {u"OrderName0"_s, u"Print PRA-B001"_s},
        {u"OrderName2"_s, u"Print PRA-B002"_s},
        {u"OrderNum0"_s, u"4 枚"_s},
        {u"OrderName5"_s, QString()},
        {u"OrderName3"_s, QString()},
        {u"OrderName-1"_s, QString()},
        {u"OrderNameX"_s, QString()},
        {u"OrderName"_s, QString()},
        {u"ordername0"_s, QString()},
        {u"OrderNum3"_s, QString()},
        {u"Unknown"_s, QString()},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(F.Manager->GetOrderInfoFromName(Order, c.Name), c.Text) << c.Name.toStdString();
    EXPECT_EQ(F.Manager->GetOrderInfoFromName(nullptr, u"OrderCode"_s), QString());
    // NaN stands for a missing date and must give an empty text, not a formatted one.
    Order->Date = qQNaN();
    EXPECT_EQ(F.Manager->GetOrderInfoFromName(Order, u"OrderDate"_s), QString());
}

// The first case lists disc, share and print, yet the text begins with the print. Movie prints
// count as prints. Disc copies add no kind, so an order of them alone reads 不明, as does one
// without goods.
TEST_F(VMShopOrderTextsTest, OrderKindJoinsTheKindsInAFixedOrder)
{
    TcmGoods* share = Goods(u"SHA"_s, TcmGoodsSystemType::gstShare);
    TcmGoods* moviePrint = Goods(u"MOV"_s, TcmGoodsSystemType::gstMoviePrint);
    TcmGoods* discCopy = Goods(u"DCP"_s, TcmGoodsSystemType::gstDiscCopy);
    struct TCase
    {
        QList<TcmGoods*> Goods;
        QString Kind;
    };
    const TCase cases[] = {
        {{F.Find(DiscA), share, F.Find(PrintA)}, u"プリント+みんなで+ディスク"_s},
        {{moviePrint}, u"プリント"_s},
        {{share}, u"みんなで"_s},
        {{discCopy}, u"不明"_s},
        {{}, u"不明"_s},
    };
    for (const TCase& c : cases) {
        Order->IncludedGoods = c.Goods;
        EXPECT_EQ(F.Manager->GetOrderInfoFromName(Order, u"OrderKind"_s), c.Kind) << c.Kind.toStdString();
    }
}

}  // namespace
