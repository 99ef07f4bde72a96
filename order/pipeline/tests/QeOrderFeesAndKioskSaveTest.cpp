// The payment and shipment fees that step 2 takes from the station's price bands, and the
// kiosk edition's failed save after the rename of step 3.

#include "QeseOrderWorkToShopData.h"

#include "QeOrderPipelineTestSupport.h"
#include "QeTestGoods.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMKioskPayment.h"

using namespace QePipelineTest;

namespace {

// Drives the generate step with one selected photo and one goods, so that a case sets only
// OrderNum and reads total and fees back from the shop data. SetUp gives payment and shipment one
// entry each with two price bands, and the order's total picks the band. A second fixture runs the
// save step in kiosk mode with the settings file blocked, and records receipts through a
// process-wide hook that has to be cleared afterwards.
class QeOrderFeesTest : public TPipelineFixture
{
protected:
    void SetUp() override
    {
        TPipelineFixture::SetUp();
        Goods = QeTestGoods::AddGoods(*Kernel->GoodsList(), u"ABC-D001"_s, TcmGoodsSystemType::gstPrint);
        // One copy costs 1000 + 500 = 1500 and three cost 2500. Counts above Limit1 still go by
        // Price1, as the five million copies below show.
        Goods->PriceSetting.BasePrice = 1000;
        Goods->PriceSetting.Price1 = 500;
        Goods->PriceSetting.Limit1 = 99;
        Goods->Status().Selected = true;
        const QString copy = SD()->FileDir() + u"00000000.jpg"_s;
        WriteFile(copy, RandomBytes(1000));
        TcaItem* item = Catalog.Items().Add(copy, nullptr);
        item->SetCopyPath(copy);
        item->SetIsCopied(true);
        // The selection is kept per goods, under a key that begins with the goods code.
        item->Props().SetBoolean(u"ABC-D001.Selected"_s, true);

        // Payment: 100 up to 1,000; 10 % + 50 up to 100,000.
        Payment = Kernel->KD()->PaymentList().Add();
        Payment->SetName(u"代金引換"_s);
        // Taken by reference, so the bands are set in the list's own entry; a copy would leave
        // that entry unchanged.
        TcmKioskPriceSetting& pay = Payment->PriceSetting();
        pay.Limit1 = 1000;
        pay.Price1 = 100;
        pay.Limit2 = 100000;
        pay.Rate2 = 10;
        pay.Price2 = 50;
        // Shipment: 700 up to 2,000, free above.
        Shipment = Kernel->KD()->ShipmentList().Add();
        Shipment->SetName(u"宅配便"_s);
        TcmKioskPriceSetting& ship = Shipment->PriceSetting();
        ship.Limit1 = 2000;
        ship.Price1 = 700;
        ship.Limit2 = 100000;
        ship.Price2 = 0;
    }

    TcmGoods* Goods = nullptr;
    TcmKioskPayment* Payment = nullptr;
    TcmKioskShipment* Shipment = nullptr;
};

TEST_F(QeOrderFeesTest, FeesFollowThePriceBandOfTheOrdersTotal)
{
    struct Case
    {
        qint32 OrderNum;
        qint32 Total;
        qint32 PaymentFee;
        qint32 ShipmentFee;
    };
    // A total of 1500 is past payment's 1000, so the fee is 10 % of 1500 + 50 = 200, and shipment
    // stays at 700. A total of 2500 gives 250 + 50 = 300 and is past shipment's 2000, so that fee
    // is 0.
    const Case cases[] = {
        {1, 1500, 200, 700},  // payment's second band, shipment's first
        {3, 2500, 300, 0},    // shipment free above 2,000
    };
    // Both cases run on the same shop data, so the second also shows that a new run replaces the
    // earlier total and fees.
    for (const Case& c : cases) {
        Goods->Status().OrderNum = c.OrderNum;
        ASSERT_EQ(Run("SEC_GENERATE_WORK", u"n%1"_s.arg(c.OrderNum)).dump(), COk) << c.OrderNum;
        EXPECT_EQ(SD()->TotalPrice, c.Total) << c.OrderNum;
        EXPECT_EQ(SD()->PaymentFee, c.PaymentFee) << c.OrderNum;
        EXPECT_EQ(SD()->ShipmentFee, c.ShipmentFee) << c.OrderNum;
        EXPECT_EQ(SD()->PaymentCode, Payment->Code());
        EXPECT_EQ(SD()->PaymentName, u"代金引換"_s);
        EXPECT_EQ(SD()->ShipmentCode, Shipment->Code());
        EXPECT_EQ(SD()->ShipmentName, u"宅配便"_s);
    }
}

// shopdata.ini and the station's peers carry 32-bit totals: an order past them is refused,
// never written wrapped.
TEST_F(QeOrderFeesTest, TotalsBeyondTheOrderFilesRangeAreRefused)
{
    Goods->Status().OrderNum = 5000000;  // 2,500,001,000 yen
    // The goods price is 64-bit and exact here; the largest signed 32-bit value is 2,147,483,647.
    ASSERT_EQ(Goods->GetPrice(), 2500001000LL);
    const json reply = Run("SEC_GENERATE_WORK", u"big"_s);
    EXPECT_EQ(reply.value("error", std::string()), "EVMException");
    EXPECT_EQ(reply.value("errorMessage", std::string()), "注文の数量または金額が上限を超えています");
    // The refusal comes before the total is stored, so the field keeps its initial 0.
    EXPECT_EQ(SD()->TotalPrice, 0);

    Goods->Status().OrderNum = 4000000;  // 2,000,001,000 yen: still within
    ASSERT_EQ(Run("SEC_GENERATE_WORK", u"within"_s).dump(), COk);
    EXPECT_EQ(SD()->TotalPrice, 2000001000);
}

class QeOrderKioskSaveTest : public TPipelineFixture
{
protected:
    void TearDown() override
    {
        // The test's hook holds a reference to a local list; left in place, it would be called by
        // a later test after that list is gone.
        TqeOrderWorkToShopData::SetPrintReceipt({});
        TPipelineFixture::TearDown();
    }
};

TEST_F(QeOrderKioskSaveTest, AFailedSaveInTheRenamedFolderDeletesItAndPrintsNoReceipt)
{
    Kernel->Kiosk = true;
    QStringList receipts;
    TqeOrderWorkToShopData::SetPrintReceipt([&](const QString& ADir) { receipts << ADir; });
    WriteFile(SD()->FileDir() + u"00000000.jpg"_s, RandomBytes(1000));
    QDir().mkpath(SD()->ShopDataIniFile());  // a folder where the file goes
    // The first code the test kernel hands out, and so the folder's name after the rename.
    const QString renamed = Kernel->Dirs().Datas + u"250101-VLT-07-00001"_s;

    const json reply = Run("SEC_WORK_TO_SHOPDATA");

    EXPECT_EQ(reply.value("error", std::string()), "VMESaveShopDataIniFailed");
    EXPECT_EQ(reply.value("errorMessage", std::string()), "保存処理に失敗しました(ini保存に失敗)");
    EXPECT_FALSE(QFileInfo::exists(renamed));
    // The rename had already taken the work folder away, so after the failure the order exists
    // under neither name.
    EXPECT_FALSE(QFileInfo::exists(Kernel->Dirs().Datas + u"$WORK"_s));
    EXPECT_TRUE(receipts.isEmpty());
}

}  // namespace
