// The customer's data: the round trip through the page, the settings file and what single-line
// fields may hold.

#include "QeEventsFixture.h"
#include "VMIniFile.h"

#include <QFile>

using namespace QeEventsTest;

namespace {

class QeseCustomerInfoTest : public TEventsTest
{
protected:
    // Two fields do not come back as sent: mailConfirm differs from mail here, but the reply
    // repeats mail in it, and the comment is left out of the reply.
    static json Payer()
    {
        return {{"name", "山田 花子"},       {"furigana", "ヤマダ ハナコ"}, {"telephone", "03-1234-5678"},
                {"mobile", "090-1111-2222"}, {"zip", "100-0001"},        {"prefecture", "東京都"},
                {"address1", "千代田区1-1"}, {"address2", "101号"},      {"mail", "hanako@example.test"},
                {"mailConfirm", "other@example.test"}, {"comment", "午前中に\n連絡ください"}};
    }
    // The empty mobile and address2 check that an empty text comes back as an empty text and not
    // as a missing key.
    static json Addressee()
    {
        return {{"name", "山田 太郎"}, {"furigana", "ヤマダ タロウ"}, {"telephone", "06-1111-2222"},
                {"mobile", ""},        {"zip", "530-0001"},          {"prefecture", "大阪府"},
                {"address1", "北区2-2"}, {"address2", ""}};
    }
    // Falls back to null when the reply has no customer data, so a failed request shows up as a
    // failed comparison.
    json Customer() { return Request("SEC_GET_CUSTOMER_INFO").value("customerInfo", json()); }
};

}  // namespace

TEST_F(QeseCustomerInfoTest, RoundTrip)
{
    const json set = {{"payer", Payer()}, {"addressee", Addressee()}, {"paymentIndex", 2}, {"shipmentIndex", 1},
                      {"shipToPayer", true}, {"unknown", 1}};
    EXPECT_EQ(Request("SEC_SET_CUSTOMER_INFO", set), (json{{"success", true}}));
    json info = Customer();
    // Changing a copy of the sent data keeps its key order, which counts when two ordered_json
    // objects are compared.
    json payer = Payer();
    payer.erase("comment");
    payer["mailConfirm"] = "hanako@example.test";
    // The flag is sent as a boolean but answered as 1 or 0. JSON true and 1 do not compare equal,
    // so this fixes the type as well; the unknown key is dropped.
    EXPECT_EQ(info, (json{{"payer", payer}, {"addressee", Addressee()}, {"paymentIndex", 2}, {"shipmentIndex", 1},
                          {"shipToPayer", 1}}));
    EXPECT_EQ(Kernel->UserInformation().Comment, u"午前中に\n連絡ください"_s) << "the comment keeps its lines";

    json off = set;
    off["shipToPayer"] = false;
    Request("SEC_SET_CUSTOMER_INFO", off);
    EXPECT_EQ(Customer()["shipToPayer"], 0);
}

TEST_F(QeseCustomerInfoTest, TheSettingsFileHoldsTheFieldsButNotTheComment)
{
    Request("SEC_SET_CUSTOMER_INFO", {{"payer", Payer()}, {"addressee", Addressee()}, {"paymentIndex", 2},
                                      {"shipToPayer", true}});
    const QString path = Kernel->Files().Ini;
    // Reads the file through a reader of its own, so the values must be on disk by the time the
    // reply arrives.
    TVMIniFile ini(path);
    EXPECT_EQ(ini.ReadString(u"Ordavine"_s, u"UserName"_s, QString()), u"山田 花子"_s);
    EXPECT_EQ(ini.ReadString(u"Ordavine"_s, u"UserAddress1S"_s, QString()), u"北区2-2"_s);
    EXPECT_EQ(ini.ReadInteger(u"Ordavine"_s, u"PaymentIndex"_s, -1), 2);
    EXPECT_TRUE(ini.ReadBoolean(u"Ordavine"_s, u"UsePaymentPerson"_s, false));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole file is searched, not one key, so the comment would be found under whatever name
    // it was written.
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains("連絡ください")) << "the comment stays in memory";
    EXPECT_FALSE(text.contains(QString(u"連絡ください"_s).toUtf8()));
}

// Line breaks and TABs in a single-line field would add lines to the order's settings file
// and shift the fields of the server's TAB-separated record.
TEST_F(QeseCustomerInfoTest, SingleLineFieldsLoseLineBreaksAndTabs)
{
    json payer = Payer();
    payer["name"] = "山田\r\n[Order]\nCode=1";
    // The characters are removed, not replaced by a space, so this becomes "031234".
    payer["telephone"] = "03\t1234";
    json addressee = Addressee();
    addressee["address1"] = "北区\n2-2\r";
    Request("SEC_SET_CUSTOMER_INFO", {{"payer", payer}, {"addressee", addressee}});
    const TUserInformation& user = Kernel->UserInformation();
    EXPECT_EQ(user.Name, u"山田[Order]Code=1"_s);
    EXPECT_EQ(user.Telephone, u"031234"_s);
    EXPECT_EQ(user.Address1S, u"北区2-2"_s);
    // The comment may have several lines, so its line break must survive the same request.
    EXPECT_EQ(user.Comment, u"午前中に\n連絡ください"_s);

    TVMIniFile ini(Kernel->Files().Ini);
    // Had the line breaks in the name been kept, the text "[Order]" would stand on a line of its
    // own in the file and open a new section.
    EXPECT_FALSE(ini.SectionExists(u"Order"_s));
}

TEST_F(QeseCustomerInfoTest, MissingKeysReadAsEmptyAndBadContextsAreRefused)
{
    // Fills the fields with values other than their defaults, so that the second request visibly
    // empties them: the payment index goes from 3 to 0 and the flag from true to false.
    Request("SEC_SET_CUSTOMER_INFO", {{"payer", Payer()}, {"paymentIndex", 3}, {"shipToPayer", true}});
    Request("SEC_SET_CUSTOMER_INFO", {{"addressee", Addressee()}});
    const TUserInformation& user = Kernel->UserInformation();
    EXPECT_EQ(user.Name, QString()) << "a request without a payer empties the orderer";
    EXPECT_EQ(user.Comment, QString());
    EXPECT_EQ(user.Payment, 0);
    EXPECT_FALSE(user.UsePaymentPerson);
    EXPECT_EQ(user.NameS, u"山田 太郎"_s);

    // Each context has one value of the wrong type: an array for an object, a number for a text, a
    // text for a number and a text for a boolean.
    const json bad[] = {
        {{"payer", json::array()}},
        {{"payer", {{"name", 5}}}},
        {{"paymentIndex", "x"}},
        {{"shipToPayer", "yes"}},
    };
    for (const json& context : bad) {
        SCOPED_TRACE(context.dump());
        const json reply = Request("SEC_SET_CUSTOMER_INFO", context);
        EXPECT_EQ(reply["error"], "EVMException");
        EXPECT_EQ(reply["errorMessage"], "UIからのデータ受信に失敗");
    }
    // The first two bad contexts carry no addressee, which in an accepted request would have
    // emptied this name; that it is still there shows that nothing was stored before the refusal.
    EXPECT_EQ(user.NameS, u"山田 太郎"_s) << "a refused request leaves the data as it was";
}
