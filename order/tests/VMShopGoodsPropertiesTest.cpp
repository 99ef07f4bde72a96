/*
 * Checks the goods properties that an order carries with it. SetGoodsProperties copies settings
 * and prices of the selected goods into the order's bag under keys such as PRA-B001.BasePrice, and
 * GetGoodsProperties spreads the bag over the goods list again. Two functions move the same bag to
 * and from the :GoodsProperties section of an ini, and the forwarding queries read it together
 * with IncludedGoods.
 */
#include "VMShop.h"

#include "VMIniFile.h"
#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The order is added without a folder; these tests need its bag and its list of included goods, no
// files.
class VMShopGoodsPropertiesTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TcmShopData* Order = nullptr;

    void SetUp() override { Order = F.Manager->Add(); }
    TVMProperties& Props() { return Order->GoodsProperties; }
};

}  // namespace

// A setting is copied if its name is a known one and its value has the expected type: SortDir
// given as a string and the unknown name Unrelated both stay out.
TEST_F(VMShopGoodsPropertiesTest, OnlySelectedGoodsContributeTypedSettingsAndAlwaysTheirPrices)
{
    TcmGoods* a = F.Find(PrintA);
    TcmGoods* b = F.Find(PrintB);
    a->Status().Selected = true;
    a->Props.SetInteger(u"SelectedBGMIndex"_s, 2);
    a->Props.SetString(u"SortDir"_s, u"1"_s);  // not an integer: copies nothing
    a->Props.SetBoolean(u"UploadToCloud"_s, true);
    a->Props.SetString(u"ForwardingID"_s, u"F7"_s);
    a->Props.SetInteger(u"Unrelated"_s, 5);
    a->PriceSetting.BasePrice = 120;
    a->PriceSetting.Limit5 = 9;
    a->UseOriginalSize = true;
    b->Props.SetInteger(u"SortDir"_s, 1);
    b->PriceSetting.BasePrice = 80;

    ASSERT_TRUE(Order->SetGoodsProperties(&F.Goods));
    EXPECT_EQ(Props().GetInteger(PrintA + u".SelectedBGMIndex"_s), 2);
    EXPECT_FALSE(Props().ItemExists(PrintA + u".SortDir"_s));
    EXPECT_TRUE(Props().GetBoolean(PrintA + u".UploadToCloud"_s));
    EXPECT_EQ(Props().GetString(PrintA + u".ForwardingID"_s), u"F7"_s);
    EXPECT_FALSE(Props().ItemExists(PrintA + u".Unrelated"_s));
    EXPECT_EQ(Props().GetInteger(PrintA + u".BasePrice"_s), 120);
    EXPECT_EQ(Props().GetInteger(PrintA + u".Limit5"_s), 9);
    EXPECT_TRUE(Props().GetBoolean(PrintA + u".UseOriginalSize"_s));
    for (int i = 0; i < Props().Count(); ++i)
        EXPECT_FALSE(Props().GetKeys(i).startsWith(PrintB)) << "an unselected goods adds not even its prices";
    EXPECT_FALSE(Order->SetGoodsProperties(nullptr));
}

// The goods' own bags are emptied first, then filled from the order. Prices go to PriceSetting and
// not into the bag, so Count() is 1 with ShareKey alone. BasePrice becomes 55 from the order,
// while Price1, which the order lacks, stays at 11.
TEST_F(VMShopGoodsPropertiesTest, GetGoodsPropertiesEmptiesEveryGoodsAndFallsBackToCurrentPrices)
{
    TcmGoods* a = F.Find(PrintA);
    TcmGoods* disc = F.Find(DiscA);
    a->Props.SetString(u"Old"_s, u"x"_s);
    disc->Props.SetString(u"Old"_s, u"y"_s);
    a->PriceSetting.Price1 = 11;
    a->UseOriginalSize = true;
    Props().SetString(PrintA + u".ShareKey"_s, u"K"_s);
    Props().SetInteger(PrintA + u".ForwardingID"_s, 3);  // another kind: not taken
    Props().SetInteger(PrintA + u".BasePrice"_s, 55);
    ASSERT_TRUE(Order->GetGoodsProperties(&F.Goods));
    EXPECT_EQ(a->Props.Count(), 1);
    EXPECT_EQ(a->Props.GetString(u"ShareKey"_s), u"K"_s);
    EXPECT_EQ(disc->Props.Count(), 0) << "goods the order does not hold are emptied too";
    EXPECT_EQ(a->PriceSetting.BasePrice, 55);
    EXPECT_EQ(a->PriceSetting.Price1, 11);
    EXPECT_TRUE(a->UseOriginalSize);
}

// The type comes from the loader, since an ini holds plain text: X.Enabled with 1 turns boolean,
// Y.enabled with 7 integer. A key without a point names no goods and is skipped.
TEST_F(VMShopGoodsPropertiesTest, SectionIsReadTypedByTheSettingName)
{
    TVMIniFile ini;
    const QString s = u":GoodsProperties"_s;
    ini.WriteString(s, u"pra-b001.sortdir"_s, u"2"_s);
    ini.WriteString(s, u"X.Enabled"_s, u"1"_s);
    ini.WriteString(s, u"Y.enabled"_s, u"7"_s);
    ini.WriteString(s, u"NoPoint"_s, u"1"_s);
    ini.WriteString(s, u"Z.Stale"_s, u"4"_s);
    ASSERT_TRUE(LoadGoodsPropertiesFromIni(&ini, &Props()));
    EXPECT_EQ(Props().GetInteger(u"pra-b001.SortDir"_s), 2);
    EXPECT_TRUE(Props().ItemExists(u"X.Enabled"_s, TVMPropertyClass::Boolean));
    EXPECT_TRUE(Props().ItemExists(u"Y.enabled"_s, TVMPropertyClass::Integer));
    EXPECT_FALSE(Props().ItemExists(u"NoPoint"_s));

    // Written in the bag's order; keys the bag no longer holds stay in the file.
    Props().Delete(u"Z.Stale"_s);
    Props().SetString(u"A.ShareKey"_s, u"k"_s);
    // Saving writes the bag's keys over the section without clearing it, which is why Z.Stale
    // keeps its 4.
    ASSERT_TRUE(SaveGoodsPropertiesToIni(&ini, &Props()));
    EXPECT_EQ(ini.ReadString(s, u"Z.Stale"_s, QString()), u"4"_s);
    EXPECT_EQ(ini.ReadString(s, u"A.ShareKey"_s, QString()), u"k"_s);
}

// An empty ForwardingID means no forwarding, and then a name alone gives no target. Once PrintB
// has an ID the order forwards, and the name returned is still that of PrintA, which comes first
// in IncludedGoods.
TEST_F(VMShopGoodsPropertiesTest, ForwardingFollowsTheIncludedGoods)
{
    Order->IncludedGoods = {F.Find(PrintA)};
    Props().SetString(PrintA + u".ForwardingID"_s, QString());
    Props().SetString(PrintA + u".ForwardingName"_s, u"Shop A"_s);
    EXPECT_FALSE(Order->HasForwardingGoods());
    EXPECT_EQ(Order->GetForwardingTo(), QString());

    Order->IncludedGoods = {F.Find(PrintA), F.Find(PrintB)};
    Props().SetString(PrintB + u".ForwardingID"_s, u"F2"_s);
    Props().SetString(PrintB + u".ForwardingName"_s, u"Shop B"_s);
    EXPECT_TRUE(Order->HasForwardingGoods());
    EXPECT_EQ(Order->GetForwardingTo(), u"Shop A"_s) << "the first non-empty name of the included goods";
}
