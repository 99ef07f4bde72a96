/*
 * Requests the station's description and compares it with what was set on the shared kiosk data
 * just before. The station type is set first because it decides whether the payment and shipment
 * lists appear in the reply at all.
 */
#include "QeEventsFixture.h"
#include "VMKioskData.h"
#include "VMKioskPayment.h"

using namespace QeEventsTest;

namespace {

class QeseGetKioskInfoTest : public TEventsTest
{
protected:
    json Info() { return Request("SEC_GET_KIOSK_INFO").value("kioskInfo", json()); }
};

}  // namespace

TEST_F(QeseGetKioskInfoTest, IdsAreTwoDigitsAndAbsentWhenEmpty)
{
    TcmKioskData* kd = Kernel->KD();
    kd->SetKioskType(TcmKioskType::ktNormal);
    kd->SetMultiLoad(true);
    kd->SetAllID({3, 12});
    json info = Info();
    // Comparing the whole object also catches unexpected extra keys. The id 3 is padded to "03",
    // while 12 already has two digits.
    EXPECT_EQ(info, (json{{"type", "ktNormal"}, {"ids", {"03", "12"}}, {"allowMultipleLoad", true}}));

    kd->SetAllID({});
    info = Info();
    EXPECT_FALSE(info.contains("ids"));
    EXPECT_FALSE(info.contains("payments")) << "only an FTP station lists its methods";
    EXPECT_FALSE(info.contains("shipments"));
}

TEST_F(QeseGetKioskInfoTest, AnFtpStationListsItsMethodsEvenWhenThereAreNone)
{
    TcmKioskData* kd = Kernel->KD();
    kd->SetKioskType(TcmKioskType::ktFTP);
    json info = Info();
    EXPECT_EQ(info["type"], "ktFTP");
    EXPECT_EQ(info["payments"], json::array());
    EXPECT_EQ(info["shipments"], json::array());

    // Adding a payment alone shows that the two lists are filled independently: the shipments must
    // stay an empty array.
    TcmKioskPayment* payment = kd->PaymentList().Add();
    payment->SetCode(u"P1"_s);
    payment->SetName(u"現金"_s);
    payment->SetMessageForDescription(u"店頭でお支払い"_s);
    info = Info();
    EXPECT_EQ(info["payments"], (json{{{"code", "P1"}, {"name", "現金"}, {"description", "店頭でお支払い"}}}));
    EXPECT_EQ(info["shipments"], json::array());
}
