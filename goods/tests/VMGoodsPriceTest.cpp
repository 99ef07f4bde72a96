/*
 * Checks the prices of goods: the five-band table of a single goods, the rate text made from it,
 * and the list's handling of station prices, shared orders and named templates. The band tests set
 * PriceSetting directly on a goods without a list. The list tests load three goods from ini files
 * and pass prices in property bags, whose keys are an optional prefix, the goods code, a dot and a
 * field name. A template travels from a bag into the list, out to an ini file, into a second list
 * and from there into another bag.
 */
#include "VMGoodsTestSupport.h"
#include "VMIniFile.h"

#include <QFile>

#include <array>
#include <limits>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a price table from two parallel arrays: APrices[i] is the piece price for counts up to
// and including ALimits[i]. ABase is charged once per order, not per piece.
TcmGoodsPriceSetting price(qint32 ABase, std::array<qint32, 5> APrices, std::array<qint32, 5> ALimits)
{
    TcmGoodsPriceSetting p;
    p.BasePrice = ABase;
    p.Price1 = APrices[0], p.Price2 = APrices[1], p.Price3 = APrices[2], p.Price4 = APrices[3], p.Price5 = APrices[4];
    p.Limit1 = ALimits[0], p.Limit2 = ALimits[1], p.Limit3 = ALimits[2], p.Limit4 = ALimits[3], p.Limit5 = ALimits[4];
    return p;
}

// 1 to 10 pieces cost 30 each, 11 to 50 cost 25, and from 51 on 20, plus 100 for the order. Limit3
// is 9999 and closes the table, so the zero prices of bands 4 and 5 are not reached.
const TcmGoodsPriceSetting Tiered = price(100, {30, 25, 20, 0, 0}, {10, 50, 9999, 9999, 9999});

TEST(VMGoodsPrice, PiecePriceAndTotalByCount)
{
    struct TCase
    {
        TcmGoodsPriceSetting Price;
        // Wider than 32 bits because the total has to be tested at its ends: 5 * 2147483647 pieces
        // at 2147483647 each is about 2.3e19, past the 64-bit maximum of about 9.2e18, so the
        // total stops at that maximum.
        qint64 Count;
        qint32 Piece;
        qint64 Total;
    };
    // The count picks one band and its price applies to the whole order, not just to the pieces
    // above the previous limit. The total can therefore fall as the count grows: 50 pieces cost
    // 100 + 50 * 25 = 1350, but 51 cost 100 + 51 * 20 = 1120. When the count is past the limits
    // and no band closes the table, Price1 is used: 6 pieces with a single limit of 5 cost 100
    // each.
    const TCase cases[] = {
        {Tiered, 1, 30, 130},
        {Tiered, 10, 30, 400},
        {Tiered, 11, 25, 375},
        {Tiered, 50, 25, 1350},
        {Tiered, 51, 20, 1120},
        {Tiered, 9999, 20, 200080},
        // Past the band that closes the table: that band's price, as the rate text says.
        {Tiered, 10000, 20, 200100},
        {price(0, {30, 25, 20, 0, 0}, {10, 50, 9999, 0, 0}), 20000, 20, 400000},
        {price(0, {30, 25, 0, 0, 0}, {10, 20000, 0, 0, 0}), 30000, 25, 750000},
        // A band after the closing one is unused, whatever its limit.
        {price(0, {30, 25, 20, 0, 0}, {10, 9999, 20000, 0, 0}), 15000, 25, 375000},
        {price(0, {30, 25, 20, 0, 0}, {10, 9999, 20000, 0, 0}), 9999, 25, 249975},
        // Counts and money beyond 32 bits do not wrap.
        {Tiered, 2147483647, 20, 100 + 20 * 2147483647LL},
        // Past the 64-bit range the money stays at its end.
        {price(0, {2147483647, 0, 0, 0, 0}, {9999, 0, 0, 0, 0}), 5 * 2147483647LL, 2147483647,
         std::numeric_limits<qint64>::max()},
        {price(0, {-2147483647, 0, 0, 0, 0}, {9999, 0, 0, 0, 0}), 5 * 2147483647LL, -2147483647,
         std::numeric_limits<qint64>::min()},
        // No order: the base price alone.
        {Tiered, 0, 30, 100},
        // All limits 0: no band reaches the count.
        {price(0, {40, 35, 30, 25, 20}, {0, 0, 0, 0, 0}), 1, 40, 40},
        {price(0, {100, 90, 0, 0, 0}, {5, 0, 0, 0, 0}), 6, 100, 600},
        // A deciding band priced -1 gives Price1.
        {price(0, {30, -1, 20, 0, 0}, {10, 50, 9999, 9999, 9999}), 20, 30, 600},
    };
    for (const TCase& c : cases) {
        TcmGoods goods(nullptr);
        goods.PriceSetting = c.Price;
        // Both price calls take no count; they read it from the status, so it must be set first.
        goods.Status().OrderNum = c.Count;
        EXPECT_EQ(goods.GetPiecePrice(), c.Piece) << c.Count;
        EXPECT_EQ(goods.GetPrice(), c.Total) << c.Count;
    }
}

TEST(VMGoodsPrice, MinAndMaxCountOnlyTheBandsInUse)
{
    struct TCase
    {
        TcmGoodsPriceSetting Price;
        qint32 Min;
        qint32 Max;
    };
    // Band 1 counts in each case; a later band counts when the limit just before it is not 9999.
    // In the third case Limit1 is 9999, which leaves out the 99 of band 2, but the limits 50, 60
    // and 70 let in 20, 10 and 5, so the range is 5 to 30.
    const TCase cases[] = {
        {Tiered, 20, 30},
        // Limit4 0 opens band 5 (price 0).
        {price(0, {30, 25, 20, 0, 0}, {10, 50, 9999, 0, 9999}), 0, 30},
        // A closed band does not stop the later ones.
        {price(0, {30, 99, 20, 10, 5}, {9999, 50, 60, 70, 9999}), 5, 30},
        {price(0, {30, 25, 20, 15, 10}, {9999, 9999, 9999, 9999, 9999}), 30, 30},
    };
    for (const TCase& c : cases) {
        TcmGoods goods(nullptr);
        goods.PriceSetting = c.Price;
        EXPECT_EQ(goods.GetMinPrice(), c.Min);
        EXPECT_EQ(goods.GetMaxPrice(), c.Max);
    }
}

TEST(VMGoodsPrice, RatesString)
{
    struct TCase
    {
        TcmGoodsSystemType Type;
        TcmGoodsDiscType Disc;
        // Pieces per sheet: above 1 the text counts in sheets instead of pieces.
        qint32 Frequency;
        TcmGoodsPriceSetting Price;
        QString Text;
    };
    // Each line starts one past the limit before it, and a limit of 0 or 9999 makes the last, open
    // line. The base price is not part of the text: Tiered has 100 and none of its lines show it.
    // CD and DVD goods put their type in front of each line, Blu-ray goods do not. The closing
    // note on pieces per sheet comes only after an open line, so the case with five limits and
    // three pieces per sheet ends without it.
    const TCase cases[] = {
        {TcmGoodsSystemType::gstPrint, TcmGoodsDiscType::dtNone, 1, Tiered,
         u"1 ～ 10枚：30円\n11 ～ 50枚：25円\n51枚 ～ ：20円\n"_s},
        {TcmGoodsSystemType::gstDisc, TcmGoodsDiscType::dtCD, 1, Tiered,
         u"CD1 ～ 10枚：30円\nCD11 ～ 50枚：25円\nCD51枚 ～ ：20円\n"_s},
        {TcmGoodsSystemType::gstDisc, TcmGoodsDiscType::dtDVD, 1, price(0, {900, 800, 0, 0, 0}, {1, 0, 0, 0, 0}),
         u"DVD1 ～ 1枚：900円\nDVD2枚 ～ ：800円\n"_s},
        {TcmGoodsSystemType::gstDisc, TcmGoodsDiscType::dtBluray, 1, price(0, {900, 0, 0, 0, 0}, {0, 0, 0, 0, 0}),
         u"1枚 ～ ：900円\n"_s},
        // Per sheet: the open band, then the pieces per sheet; bands 3 to 5 are not written.
        {TcmGoodsSystemType::gstPrint, TcmGoodsDiscType::dtNone, 2, price(0, {50, 40, 7, 7, 7}, {10, 9999, 0, 0, 0}),
         u"1 ～ 10シート：50円\n11シート ～ ：40円\n(2枚/1シート)\n"_s},
        // No open band: five lines.
        {TcmGoodsSystemType::gstPrint, TcmGoodsDiscType::dtNone, 1,
         price(0, {50, 40, 30, 20, 10}, {1, 2, 3, 4, 5}),
         u"1 ～ 1枚：50円\n2 ～ 2枚：40円\n3 ～ 3枚：30円\n4 ～ 4枚：20円\n5 ～ 5枚：10円\n"_s},
        {TcmGoodsSystemType::gstPrint, TcmGoodsDiscType::dtNone, 3,
         price(0, {50, 40, 30, 20, 10}, {1, 2, 3, 4, 5}),
         u"1 ～ 1シート：50円\n2 ～ 2シート：40円\n3 ～ 3シート：30円\n4 ～ 4シート：20円\n5 ～ 5シート：10円\n"_s},
    };
    for (const TCase& c : cases) {
        TcmGoods goods(nullptr);
        goods.GoodsSystemType = c.Type;
        goods.DiscSetting.DiscType = c.Disc;
        goods.NumberFrequency = c.Frequency;
        goods.PriceSetting = c.Price;
        EXPECT_EQ(goods.RatesString(), c.Text);
    }
}

// Two print goods and a share goods with default prices Price1 = 30 (limit 9999).
struct VMPriceListFixture : VMGoodsFixture
{
    // These point to goods found in List, so they are for use only while the fixture is alive.
    TcmGoods* P1;
    TcmGoods* P2;
    TcmGoods* Share;

    VMPriceListFixture()
    {
        const auto prices = [](VMIniText AIni) {
            // The ini text comes in by value, so each call changes its own copy.
            return AIni.Set(u"DefaultPrice"_s, u"Price1"_s, u"30"_s).Set(u"DefaultPrice"_s, u"Limit1"_s, u"9999"_s);
        };
        Builder.WriteGoodsIni(u"a"_s, prices(VMIniText::PrintGoods(u"PRA-B01"_s)));
        Builder.WriteGoodsIni(u"b"_s, prices(VMIniText::PrintGoods(u"PRA-B02"_s)));
        Builder.WriteGoodsIni(u"c"_s, prices(VMIniText::PrintGoods(u"SHA-001"_s)
                                                 .RemoveSection(u"Print"_s)
                                                 .Set(u"Goods"_s, u"Name"_s, u"Share"_s)));
        // Runs after all three folders are written, since one call loads the whole tree. EXPECT is
        // used because the fatal ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(List.LoadFromDir(Builder.Root(), QString()));
        P1 = List.FindGoods(u"PRA-B01"_s);
        P2 = List.FindGoods(u"PRA-B02"_s);
        Share = List.FindGoods(u"SHA-001"_s);
    }
};

TEST(VMGoodsPrice, InitPriceSettingFromTheStationAndASharedOrder)
{
    VMPriceListFixture f;
    ASSERT_TRUE(f.P1 && f.P2 && f.Share);

    // Without a bag every goods is offered at its defaults.
    EXPECT_TRUE(f.List.InitPriceSetting(nullptr, false, QString()));
    for (TcmGoods* g : {f.P1, f.P2, f.Share}) {
        EXPECT_TRUE(g->Enabled);
        EXPECT_EQ(g->PriceSetting.Price1, 30);
        EXPECT_EQ(g->PriceSetting.BasePrice, 30);
    }

    // The station names P1 only: P2 is not offered and keeps its defaults.
    TVMProperties station;
    station.SetBoolean(u"PRA-B01.Enabled"_s, true);
    // The code is in lower case here and in upper case in the other keys; lookups ignore case, so
    // it still reaches P1.
    station.SetInteger(u"pra-b01.Price1"_s, 45);
    station.SetInteger(u"PRA-B01.Limit2"_s, 77);
    station.SetBoolean(u"PRA-B01.UseOriginalSize"_s, true);
    // With false the prices are built anew from the goods' defaults and the bag, so a field the
    // bag does not name, such as BasePrice, is back at 30.
    EXPECT_TRUE(f.List.InitPriceSetting(&station, false, QString()));
    EXPECT_TRUE(f.P1->Enabled);
    EXPECT_EQ(f.P1->PriceSetting.Price1, 45);
    EXPECT_EQ(f.P1->PriceSetting.Limit2, 77);
    EXPECT_EQ(f.P1->PriceSetting.BasePrice, 30);
    EXPECT_TRUE(f.P1->UseOriginalSize);
    EXPECT_FALSE(f.P2->Enabled);
    EXPECT_EQ(f.P2->PriceSetting.Price1, 30);
    EXPECT_FALSE(f.P2->UseOriginalSize);

    // A shared order merges: a goods without "Share.<code>.Enabled" keeps flag and prices;
    // a named one starts from its current prices.
    TVMProperties shared;
    shared.SetBoolean(u"Share.PRA-B02.Enabled"_s, true);
    shared.SetInteger(u"Share.PRA-B02.BasePrice"_s, 5);
    // Has no effect, because the bag holds no "Share.PRA-B01.Enabled": P1 stays at the station's
    // 45.
    shared.SetInteger(u"Share.PRA-B01.Price1"_s, 1);
    EXPECT_TRUE(f.List.InitPriceSetting(&shared, true, u"Share."_s));
    EXPECT_TRUE(f.P1->Enabled);
    EXPECT_EQ(f.P1->PriceSetting.Price1, 45);
    EXPECT_EQ(f.P1->PriceSetting.Limit2, 77);
    // The station call had switched P2 off; the shared order switches it on again and changes only
    // BasePrice.
    EXPECT_TRUE(f.P2->Enabled);
    EXPECT_EQ(f.P2->PriceSetting.BasePrice, 5);
    EXPECT_EQ(f.P2->PriceSetting.Price1, 30);
    // The original-size flag is read without the prefix: the shared bag has none.
    EXPECT_FALSE(f.P1->UseOriginalSize);
}

// Reads the keys of one section from the raw text, in file order, so that the test sees what was
// really written and in which sequence. The section name must match in case. A file that does not
// open fails the expectation and gives an empty list.
QStringList keysOfSection(const QString& AFile, const QString& ASection)
{
    QFile file(AFile);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList keys;
    bool inside = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // Trimming also removes the carriage return left over from splitting at the line feed.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inside = line == u'[' + ASection + u']';
            continue;
        }
        // Takes the text before the first equals sign, so one inside the value does no harm.
        if (inside && line.contains(u'=')) keys.append(line.section(u'=', 0, 0));
    }
    return keys;
}

TEST(VMGoodsPrice, TemplatesRoundTripInKeyOrder)
{
    VMPriceListFixture f;
    // The 14 fields of each goods in the order the file must have them; the length of this list
    // also serves as the count per goods further down.
    const QStringList order{u"Enabled"_s, u"BasePrice"_s, u"Price1"_s, u"Limit1"_s, u"Price2"_s, u"Limit2"_s,
                            u"Price3"_s,  u"Limit3"_s,    u"Price4"_s, u"Limit4"_s, u"Price5"_s, u"Limit5"_s,
                            u"UseOriginalSize"_s, u"SortIndex"_s};

    // No file yet: remembered for the next save.
    const QString file = f.Dir.File(u"PriceTemplate.ini"_s);
    EXPECT_FALSE(f.List.LoadPriceTemplatesFromIni(file));
    EXPECT_EQ(f.List.PriceTemplateIni, file);

    TVMProperties station;
    station.SetInteger(u"PRA-B01.Price1"_s, 12);
    EXPECT_TRUE(f.List.MakePriceTemplate(u"Summer"_s, &station, QString()));
    EXPECT_TRUE(f.List.MakePriceTemplate(u"autumn"_s, &station, QString()));
    // Same name in another case: the template is replaced, and the list keeps the first spelling
    // and position.
    EXPECT_TRUE(f.List.MakePriceTemplate(u"SUMMER"_s, &station, QString()));
    EXPECT_FALSE(f.List.MakePriceTemplate(u"x"_s, nullptr, QString()));
    EXPECT_EQ(f.List.PriceTemplateNames(), (QStringList{u"Summer"_s, u"autumn"_s}));
    EXPECT_EQ(f.List.PriceTemplates().GetInteger(u"Summer.PRA-B01.Price1"_s), 12);
    // Defaults: the goods' default prices, enabled except share goods, index -1.
    EXPECT_EQ(f.List.PriceTemplates().GetInteger(u"Summer.PRA-B02.Price1"_s), 30);
    EXPECT_TRUE(f.List.PriceTemplates().GetBoolean(u"Summer.PRA-B02.Enabled"_s));
    // The fallback is true, so a false result proves that the key is there and holds false.
    EXPECT_FALSE(f.List.PriceTemplates().GetBoolean(u"Summer.SHA-001.Enabled"_s, true));
    EXPECT_EQ(f.List.PriceTemplates().GetInteger(u"Summer.PRA-B02.SortIndex"_s), -1);

    // With no path given, the file goes to the name remembered by the failed load above.
    ASSERT_TRUE(f.List.SavePriceTemplatesToIni(QString()));
    ASSERT_TRUE(QFile::exists(file));
    QStringList expected;
    // Goods by goods, each with its full set of fields: 3 * 14 = 42 keys per section.
    for (const QString& code : {u"PRA-B01"_s, u"PRA-B02"_s, u"SHA-001"_s})
        for (const QString& key : order) expected.append(code + u'.' + key);
    EXPECT_EQ(keysOfSection(file, u"Summer"_s), expected);
    EXPECT_EQ(keysOfSection(file, u"autumn"_s), expected);

    TcmGoodsList other;
    other.SetMessageFunc([](const QString&) {});
    ASSERT_TRUE(other.LoadFromDir(f.Builder.Root(), QString()));
    ASSERT_TRUE(other.LoadPriceTemplatesFromIni(file));
    EXPECT_EQ(other.PriceTemplateNames(), (QStringList{u"Summer"_s, u"autumn"_s}));
    // Template names in keys ignore case too, also after the trip through the file.
    EXPECT_EQ(other.PriceTemplates().GetInteger(u"summer.PRA-B01.Price1"_s), 12);

    // Applying writes every template key under the prefix.
    TVMProperties shared;
    EXPECT_FALSE(other.ApplyPriceTemplate(u"winter"_s, &shared, QString()));
    EXPECT_TRUE(other.ApplyPriceTemplate(u"SUMMER"_s, &shared, u"Share."_s));
    EXPECT_EQ(shared.GetInteger(u"Share.PRA-B01.Price1"_s), 12);
    EXPECT_EQ(shared.Count(), 3 * order.size());

    // Deleting drops the name and its keys only.
    EXPECT_FALSE(other.DeletePriceTemplate(u"winter"_s));
    EXPECT_TRUE(other.DeletePriceTemplate(u"summer"_s));
    EXPECT_EQ(other.PriceTemplateNames(), QStringList{u"autumn"_s});
    EXPECT_FALSE(other.PriceTemplates().ItemExists(u"Summer.PRA-B01.Price1"_s));
    EXPECT_TRUE(other.PriceTemplates().ItemExists(u"autumn.PRA-B01.Price1"_s));
}

TEST(VMGoodsPrice, DefaultTemplate)
{
    VMPriceListFixture f;
    TVMProperties props;
    // A failed load leaves no default template, so applying it fails as well, even with a valid
    // bag.
    EXPECT_FALSE(f.List.LoadPriceTemplateDefaultFromIni(f.Dir.File(u"missing.ini"_s)));
    EXPECT_FALSE(f.List.ApplyPriceTemplateDefault(&props));

    const QString file =
        f.Dir.Write(u"PriceTemplateDefault.ini"_s, "[Default]\r\nPRA-B01.Price1=77\r\nPRA-B02.Enabled=FALSE\r\n");
    ASSERT_TRUE(f.List.LoadPriceTemplateDefaultFromIni(file));
    // The file names two keys, yet the template has 42: loading fills in the other fields for each
    // goods in the list.
    EXPECT_EQ(f.List.PriceTemplateDefault().Count(), 3 * 14);
    EXPECT_FALSE(f.List.ApplyPriceTemplateDefault(nullptr));
    ASSERT_TRUE(f.List.ApplyPriceTemplateDefault(&props));
    EXPECT_EQ(props.GetInteger(u"PRA-B01.Price1"_s), 77);
    // Not in the file; this is the limit from the goods' own ini.
    EXPECT_EQ(props.GetInteger(u"PRA-B01.Limit1"_s), 9999);
    // Again a fallback of true, so the false must come from the file.
    EXPECT_FALSE(props.GetBoolean(u"PRA-B02.Enabled"_s, true));
    EXPECT_TRUE(props.GetBoolean(u"PRA-B01.Enabled"_s));
}

}  // namespace
