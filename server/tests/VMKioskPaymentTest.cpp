/*
 * Checks the fees that price bands give and the lists that hold payments and shipments. Each fee
 * case runs against a payment and a shipment with the same setting, so both classes have to apply
 * the bands alike. The list tests work with the pointers that Add returns while the list keeps the
 * entries; after adding, deleting and moving, an entry's SortNum must equal its position.
 */
#include "VMKioskPayment.h"

#include "VMClass.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// One row of the fee table. Name becomes part of the test's name, so it may hold only letters,
// digits and underscores and must be unique.
struct TFeeCase
{
    const char* Name;
    TcmKioskPriceSetting Setting;
    qint32 Price;
    qint32 Fee;
};

// Two fixed fees, 300 up to 1000 and 500 up to 5000; the other bands keep their defaults.
TcmKioskPriceSetting twoBands()
{
    TcmKioskPriceSetting setting;
    setting.Limit1 = 1000;
    setting.Price1 = 300;
    setting.Limit2 = 5000;
    setting.Price2 = 500;
    return setting;
}

// A single band with a fee in percent: a rate of 3.5 on 1000 gives 35.
TcmKioskPriceSetting rateBand(double ARate, qint32 ALimit)
{
    TcmKioskPriceSetting setting;
    setting.Rate1 = ARate;
    setting.Limit1 = ALimit;
    return setting;
}

TcmKioskPriceSetting negativeLimit()
{
    TcmKioskPriceSetting setting;
    setting.Limit1 = -1;
    setting.Price1 = 700;
    return setting;
}

class FeeRule : public testing::TestWithParam<TFeeCase>
{
};

// A limit belongs to its own band: 1000 still costs 300, while 3000 passes the first limit and
// costs 500. At 6000 no band reaches the amount and the fee is 0. An amount of 0 falls into the
// first band and costs 300.
TEST_P(FeeRule, LowestBandThatReachesTheAmountDecides)
{
    const TFeeCase& c = GetParam();
    TcmKioskPayment payment;
    payment.PriceSetting() = c.Setting;
    TcmKioskShipment shipment;
    shipment.PriceSetting() = c.Setting;
    EXPECT_EQ(payment.GetPaymentFee(c.Price), c.Fee);
    EXPECT_EQ(shipment.GetShipmentFee(c.Price), c.Fee);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, FeeRule,
    testing::Values(TFeeCase{"first_band", twoBands(), 800, 300}, TFeeCase{"second_band", twoBands(), 3000, 500},
                    TFeeCase{"on_the_limit", twoBands(), 1000, 300},
                    TFeeCase{"above_every_band", twoBands(), 6000, 0}, TFeeCase{"zero_amount", twoBands(), 0, 300},
                    TFeeCase{"all_bands_zero", TcmKioskPriceSetting{}, 1, 0},
                    // 1999 * 0.035 = 69.965, truncated.
                    TFeeCase{"rate_truncated", rateBand(3.5, 100000), 1999, 69},
                    // 100 * 0.29 lies just below 29 in double arithmetic.
                    TFeeCase{"rate_just_below", rateBand(29, 1000), 100, 28},
                    TFeeCase{"negative_limit", negativeLimit(), 1, 0}),
    [](const testing::TestParamInfo<TFeeCase>& AInfo) { return std::string(AInfo.param.Name); });

// Bands are numbered from 1 to 5, and the accessors return references, so an assignment through
// them lands in the named field. Numbers outside the range raise EListError.
TEST(KioskPriceSetting, BandsByNumberAreTheNamedFields)
{
    TcmKioskPriceSetting setting;
    setting.Rate(3) = 2.5;
    setting.Price(5) = 40;
    setting.Limit(1) = 99;
    EXPECT_EQ(setting.Rate3, 2.5);
    EXPECT_EQ(setting.Price5, 40);
    EXPECT_EQ(setting.Limit1, 99);
    EXPECT_THROW(setting.Rate(0), EListError);
    EXPECT_THROW(setting.Limit(6), EListError);
}

TEST(KioskPaymentList, AddNumbersAndGivesDistinctCodes)
{
    TcmKioskPaymentList list;
    QSet<QString> codes;
    for (int i = 0; i < 50; ++i) {
        TcmKioskPayment* payment = list.Add();
        EXPECT_EQ(payment->SortNum(), i);
        EXPECT_EQ(payment->Code().size(), 16);
        codes.insert(payment->Code());
    }
    EXPECT_EQ(codes.size(), 50);
    TcmKioskPayment* second = list.Items(1);
    // The search ignores case, and an unknown code gives nullptr instead of an exception.
    EXPECT_EQ(list.FindCode(second->Code().toLower()), second);
    EXPECT_EQ(list.FindCode(u"no such code"_s), nullptr);
}

TEST(KioskPaymentList, DeleteFreesAndRenumbers)
{
    TcmKioskShipmentList list;
    TcmKioskShipment* first = list.Add();
    TcmKioskShipment* second = list.Add();
    TcmKioskShipment* third = list.Add();
    // The third entry moves from index 2 to 1, and its SortNum has to follow.
    list.Delete(second);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0), first);
    EXPECT_EQ(list.Items(1), third);
    EXPECT_EQ(third->SortNum(), 1);

    // This entry lives on the stack and was never added, so Delete must leave it alone. Null and
    // the indexes -1 and 2 are ignored too, whereas Items raises for a bad index.
    TcmKioskShipment stranger;
    list.Delete(&stranger);
    list.Delete(nullptr);
    list.Delete(-1);
    list.Delete(2);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_THROW(list.Items(2), EListError);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(KioskPaymentList, SortUpAndDownMoveOnePlaceAndStopAtTheEnds)
{
    TcmKioskPaymentList list;
    TcmKioskPayment* a = list.Add();
    TcmKioskPayment* b = list.Add();
    TcmKioskPayment* c = list.Add();

    EXPECT_FALSE(list.SortUp(a));
    EXPECT_FALSE(list.SortDown(c));
    EXPECT_FALSE(list.SortUp(nullptr));
    TcmKioskPayment stranger;
    EXPECT_FALSE(list.SortDown(&stranger));
    EXPECT_EQ(list.Items(0), a);
    EXPECT_EQ(list.Items(2), c);

    // From a, b, c the first move gives a, c, b, and moving a down then gives c, a, b.
    EXPECT_TRUE(list.SortUp(c));
    EXPECT_EQ(list.Items(0), a);
    EXPECT_EQ(list.Items(1), c);
    EXPECT_EQ(list.Items(2), b);
    EXPECT_TRUE(list.SortDown(a));
    EXPECT_EQ(list.Items(0), c);
    EXPECT_EQ(list.Items(1), a);
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Items(i)->SortNum(), i);

    // A single entry is at both ends at once, so neither direction can move it.
    TcmKioskPaymentList single;
    TcmKioskPayment* only = single.Add();
    EXPECT_FALSE(single.SortUp(only));
    EXPECT_FALSE(single.SortDown(only));
}

}  // namespace
