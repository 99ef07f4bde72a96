/*
 * Checks what the user interface gets from a loaded goods list: the JSON, display names, tag
 * search, lookups and the order of categories and sizes. The fixture writes four goods folders,
 * loads them and sets their prices; the tests then change members or pass in property bags and
 * look at the result. Categories and sizes are derived from the goods and must be rebuilt after a
 * change, which the sort index methods and RefreshInfos do. Rules that need no list are tested on
 * a bare TcmGoods without an owner.
 */
#include "VMGoodsGolden.h"
#include "VMGoodsTestSupport.h"
#include "VMException.h"
#include "VMIniFile.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

// Codes instead of pointers make a failed comparison readable.
QStringList codesOf(const std::vector<TcmGoods*>& AGoods)
{
    QStringList result;
    for (const TcmGoods* g : AGoods) result.append(g->GoodsCode());
    return result;
}

// Walks the categories in order and the goods inside each, so one list of codes shows both orders
// at once.
QStringList categoryOrder(TcmGoodsList& AList)
{
    QStringList result;
    for (int c = 0; c < AList.Categorys().Count(); ++c)
        for (const TcmGoods* g : AList.Categorys().Items(c)->List) result.append(g->GoodsCode());
    return result;
}

// Prints, a disc goods and a goods kept from the UI, loaded from builder-made folders.
struct VMUIListFixture : VMGoodsFixture
{
    VMUIListFixture()
    {
        // The goods with the most members set, for the golden file. The non-ASCII short name and
        // the quotes in the description also have to survive the JSON output. Only two price steps
        // are used: 30 up to 10 pieces, 25 up to 9999.
        Builder.WriteGoodsIni(u"1"_s, VMIniText::PrintGoods(u"PRA-B01"_s)
                                          .Set(u"Goods"_s, u"ShortName"_s, u"L判"_s)
                                          .Set(u"Goods"_s, u"Tags.Count"_s, u"1"_s)
                                          .Set(u"Goods"_s, u"Tags.0"_s, u"photo"_s)
                                          .Set(u"Goods"_s, u"CanOrderIt"_s, u"TRUE"_s)
                                          .Set(u"Goods"_s, u"Tab"_s, u"print"_s)
                                          .Set(u"Goods"_s, u"Description"_s, u"A \"glossy\" print"_s)
                                          .Set(u"DefaultPrice"_s, u"Price1"_s, u"30"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit1"_s, u"10"_s)
                                          .Set(u"DefaultPrice"_s, u"Price2"_s, u"25"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit2"_s, u"9999"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit3"_s, u"9999"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit4"_s, u"9999"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit5"_s, u"9999"_s)
                                          .Set(u"Print"_s, u"IsExtend"_s, u"TRUE"_s));
        Builder.WriteGoodsIni(u"2"_s, VMIniText::PrintGoods(u"PRA-B02"_s)
                                          .Set(u"Goods"_s, u"Permission"_s, u"pmsOrdavine"_s)
                                          .Set(u"Goods"_s, u"CanOrderIt"_s, u"TRUE"_s));
        Builder.WriteGoodsIni(u"3"_s, VMIniText::DiscGoods(u"DIA-001"_s)
                                          .Set(u"Disc"_s, u"Type"_s, u"dtBluray"_s)
                                          .Set(u"Disc"_s, u"MakeVideo"_s, u"TRUE"_s)
                                          .Set(u"Disc"_s, u"vmdisc"_s, u"TRUE"_s)
                                          .Set(u"Goods"_s, u"Permission"_s, u"pmsKiosk"_s)
                                          .Set(u"Goods"_s, u"CanOrderIt"_s, u"TRUE"_s));
        // Needed by MakeVideo above, so it has to be in place before the folders are loaded.
        Builder.WriteFile(u"3"_s, u"makevideo.ini"_s, VMIniText::MakeVideo().Text());
        // The only goods without CanOrderIt, which keeps it out of the tag search. The odd
        // spelling of the reference key is the one the reader looks up, so it must not be
        // corrected here alone.
        Builder.WriteGoodsIni(u"4"_s, VMIniText::PrintGoods(u"PRA-B03"_s)
                                          .Set(u"Print"_s, u"KindOfSize"_s, u"2l"_s)
                                          .Set(u"Goods"_s, u"QSSChannelRefenreceGoods"_s, u"PRA-B01"_s));
        EXPECT_TRUE(List.LoadFromDir(Builder.Root(), QString()));
        List.InitPriceSetting(nullptr, false, QString());
    }
};

TEST(VMGoodsUIList, GoodsListMatchesTheGoldenFile)
{
    VMUIListFixture f;
    // Set by hand, so that the golden file shows a count and a selection other than the defaults.
    f.List.FindGoods(u"PRA-B01"_s)->Status().OrderNum = 12;
    f.List.FindGoods(u"PRA-B01"_s)->Status().Selected = true;
    f.List.FindGoods(u"PRA-B01"_s)->CoverImage = u"file:///ui/light/cover/PRA-B01.png"_s;
    json reply = json::object();
    f.List.toJson(reply);
    // The texts are compared byte by byte, so indent, final newline and the order of the members
    // all matter. The ordered JSON type keeps members in the order in which they were added.
    const std::string actual = reply.dump(2) + "\n";
    EXPECT_EQ(actual, VMGoodsGolden(VMGoodsTestData(u"goods_list/expected.json"_s), actual));
}

TEST(VMGoodsUIList, GoodsJsonMembers)
{
    VMUIListFixture f;
    const json print = f.List.FindGoods(u"PRA-B03"_s)->toJson();
    EXPECT_FALSE(print.contains("discType"));
    EXPECT_FALSE(print.contains("makeVideo"));
    EXPECT_EQ(print.back(), "");  // coverImage closes a print goods

    TcmGoods* disc = f.List.FindGoods(u"DIA-001"_s);
    json blu = disc->toJson();
    // The caution needs both a Blu-ray type and VMDisc; clearing VMDisc alone is enough to drop
    // it.
    EXPECT_TRUE(blu["cautionForBluRay"].get<bool>());
    EXPECT_EQ(blu["discType"], "dtBluray");
    disc->DiscSetting.VMDisc = false;
    EXPECT_FALSE(disc->toJson()["cautionForBluRay"].get<bool>());

    // A goods without tags has no "tags" member.
    TcmGoods bare(nullptr);
    // The reader adds the goods code to the tags, so a loaded goods has at least one. This one was
    // built by hand.
    EXPECT_FALSE(bare.toJson().contains("tags"));

    for (int i = 0; i < f.List.Count(); ++i) {
        const json g = f.List.Items(i)->toJson();
        // The same value goes out under two names, for goods with and without IsExtend.
        EXPECT_EQ(g["allowAutoDatePrintSet"], g["isExtend"]);
    }
}

TEST(VMGoodsUIList, EmptyListAndPermissions)
{
    TcmGoodsList empty;
    json reply = json::object();
    empty.toJson(reply);
    // An empty list still writes its array, so a reader of the JSON need not handle a missing
    // member.
    EXPECT_EQ(reply.dump(), R"({"goodsList":{"list":[]}})");

    TcmGoods g(nullptr);
    // pmsAll is open to whoever asks; the other permissions match only themselves.
    const struct
    {
        TcmGoodsPermission Own, Asked;
        bool Allowed;
    } cases[] = {
        {TcmGoodsPermission::pmsAll, TcmGoodsPermission::pmsKiosk, true},
        {TcmGoodsPermission::pmsAll, TcmGoodsPermission::pmsOrdavine, true},
        {TcmGoodsPermission::pmsKiosk, TcmGoodsPermission::pmsKiosk, true},
        {TcmGoodsPermission::pmsKiosk, TcmGoodsPermission::pmsOrdavine, false},
        {TcmGoodsPermission::pmsOrdavine, TcmGoodsPermission::pmsKiosk, false},
    };
    for (const auto& c : cases) {
        g.Permission = c.Own;
        EXPECT_EQ(g.IsAllow(c.Asked), c.Allowed);
    }
}

TEST(VMGoodsUIList, UniqueNameTrimmedToSixtyBytes)
{
    TcmGoods g(nullptr);
    g.GoodsType = u"PRA"_s;
    g.GoodsId = u"B01"_s;
    g.Name = u"写真"_s;
    // A short name comes out the same with and without trimming.
    EXPECT_EQ(g.GetUniqueName(u"["_s, u"]"_s, false), u"[写真 (PRA-B01)]"_s);
    EXPECT_EQ(g.GetUniqueName(u"["_s, u"]"_s, true), u"[写真 (PRA-B01)]"_s);

    // 1 + 10 bytes of prefix and tail leave 49: 24 double-byte characters, never half of one.
    g.Name = QString(40, QChar(u'あ'));
    const QString trimmed = g.GetUniqueName(u"["_s, u"]"_s, true);
    EXPECT_EQ(trimmed, u'[' + QString(24, QChar(u'あ')) + u" (PRA-B01)]"_s);
    // Without prefix the 10 bytes of the tail leave 50. The x and 24 characters take 49, and the
    // last byte stays unused because another character needs two.
    g.Name = u'x' + QString(40, QChar(u'あ'));
    EXPECT_EQ(g.GetUniqueName(QString(), QString(), true), u'x' + QString(24, QChar(u'あ')) + u" (PRA-B01)"_s);

    // Prefix and tail alone fill the width: the name goes.
    const QString prefix(55, u'p');
    // 55 + 10 is already 65 bytes. Only the name is ever shortened, so the result may be longer
    // than sixty.
    EXPECT_EQ(g.GetUniqueName(prefix, QString(), true), prefix + u" (PRA-B01)"_s);
}

TEST(VMGoodsUIList, TagsAndSortTests)
{
    TcmGoods g(nullptr);
    g.GoodsType = u"PRA"_s;
    g.GoodsId = u"C01"_s;
    g.Tags = QStringList{u"PRA-C01"_s, u"photobook"_s};
    // A given word must be the beginning of a tag, in either case, and one match among several
    // words is enough. "book" stands at the end of "photobook" and does not match; an empty list
    // matches nothing.
    const struct
    {
        QStringList Given;
        bool Match;
    } cases[] = {
        {{u"PHOTO"_s}, true}, {{u"pra-c"_s}, true},  {{u"book"_s}, false},
        {{u"x"_s, u"Photob"_s}, true}, {{}, false}, {{u""_s}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(g.IsMatchTags(c.Given), c.Match) << c.Given.join(u',').toStdString();
    g.Tags.append(QString());
    // An empty word is not a beginning of every tag: it matches only a tag that is empty itself.
    EXPECT_TRUE(g.IsMatchTags({u""_s}));

    EXPECT_FALSE(g.IsSortEnabled());
    g.GoodsId = u"b77"_s;
    g.GoodsType = u"pra"_s;
    // Type PRA with an id that begins with B can be sorted, in either case; C01 could not.
    EXPECT_TRUE(g.IsSortEnabled());
    g.GoodsId = u"C01"_s;
    g.GoodsSystemType = TcmGoodsSystemType::gstPrint;
    g.PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    EXPECT_TRUE(g.IsSortEnabled());
    g.GoodsSystemType = TcmGoodsSystemType::gstDisc;
    // The print mode is still pmCustom here, but it no longer counts once the goods is a disc. A
    // disc goods needs MakeVideo.
    EXPECT_FALSE(g.IsSortEnabled());
    g.DiscSetting.MakeVideo = true;
    EXPECT_TRUE(g.IsSortEnabled());
}

TEST(VMGoodsUIList, LookupsAndSortIndexes)
{
    VMUIListFixture f;
    TcmGoods* p1 = f.List.FindGoods(u"PRA-B01"_s);
    TcmGoods* p3 = f.List.FindGoods(u"PRA-B03"_s);
    // A lookup by code is case-sensitive, unlike the tag search. A lookup by index gives nil
    // outside the list.
    EXPECT_EQ(f.List.FindGoods(u"pra-b01"_s), nullptr);
    EXPECT_EQ(f.List.FindGoods(0), p1);
    EXPECT_EQ(f.List.FindGoods(-1), nullptr);
    EXPECT_EQ(f.List.FindGoods(f.List.Count()), nullptr);
    // The reference is written as a code in the ini and is a pointer after loading.
    EXPECT_EQ(p3->QSSReferenceGoods, p1);

    // Enabled and orderable goods by tag beginnings.
    EXPECT_EQ(codesOf(f.List.FindWithTags({u"PHO"_s})), QStringList{u"PRA-B01"_s});
    // PRA-B03 begins the same way but cannot be ordered. PRA-B02 is found although its permission
    // keeps it from the UI, so the caller has to check permissions.
    EXPECT_EQ(codesOf(f.List.FindWithTags({u"pra-b"_s})), (QStringList{u"PRA-B01"_s, u"PRA-B02"_s}));
    EXPECT_TRUE(f.List.FindWithTags({u"nothing"_s}).empty());

    // Categories in the order of their first goods, goods by sort index.
    EXPECT_EQ(categoryOrder(f.List), (QStringList{u"PRA-B01"_s, u"PRA-B02"_s, u"PRA-B03"_s, u"DIA-001"_s}));
    TVMProperties station;
    station.SetInteger(u"PRA-B01.SortIndex"_s, 9);
    station.SetInteger(u"PRA-B03.SortIndex"_s, 0);
    station.SetInteger(u"PRA-B02.SortIndex"_s, 4);
    f.List.SetSortIndex(&station, QString());
    EXPECT_EQ(categoryOrder(f.List), (QStringList{u"PRA-B03"_s, u"PRA-B02"_s, u"PRA-B01"_s, u"DIA-001"_s}));
    TVMProperties written;
    f.List.GetSortIndex(&written);
    // Positions are written back, not the numbers that were read: 9 was the highest of three and
    // becomes 2.
    EXPECT_EQ(written.GetInteger(u"PRA-B01.SortIndex"_s), 2);

    // The shared order's keys carry the prefix.
    TVMProperties shared;
    shared.SetInteger(u"Share.PRA-B01.SortIndex"_s, 0);
    // A key without the prefix, which must be ignored. If it were read, PRA-B03 would move up from
    // the end.
    shared.SetInteger(u"PRA-B03.SortIndex"_s, 0);
    shared.SetInteger(u"Share.PRA-B02.SortIndex"_s, 1);
    shared.SetInteger(u"Share.PRA-B03.SortIndex"_s, 2);
    f.List.SetSortIndex(&shared, u"Share."_s);
    EXPECT_EQ(categoryOrder(f.List), (QStringList{u"PRA-B01"_s, u"PRA-B02"_s, u"PRA-B03"_s, u"DIA-001"_s}));

    // Without a bag every index is unset, and the rebuilt categories follow the list.
    f.List.SetSortIndex(&station, QString());
    f.List.SetSortIndex(nullptr, QString());
    EXPECT_EQ(categoryOrder(f.List), (QStringList{u"PRA-B01"_s, u"PRA-B02"_s, u"PRA-B03"_s, u"DIA-001"_s}));
    f.List.SetSortIndex(&station, QString());
    f.List.ClearSortIndex();
    EXPECT_EQ(categoryOrder(f.List), (QStringList{u"PRA-B01"_s, u"PRA-B02"_s, u"PRA-B03"_s, u"DIA-001"_s}));

    // Two goods of one code: the last one.
    p3->GoodsId = u"B01"_s;
    // The code is put together from type and id at the time of the search, so the changed id is
    // found at once.
    EXPECT_EQ(f.List.FindGoods(u"PRA-B01"_s), p3);
}

TEST(VMGoodsUIList, PraASizesLeadTheSizeList)
{
    VMUIListFixture f;
    // Three prints but two sizes, as PRA-B01 and PRA-B02 share L.
    ASSERT_EQ(f.List.Sizes().Count(), 2);
    EXPECT_EQ(f.List.Sizes().Items(0)->Size, u"L"_s);
    // The "PRA-A" category's sizes come first although its goods is the last print.
    f.List.FindGoods(u"PRA-B03"_s)->GoodsId = u"A03"_s;
    // Changing the id does not touch categories or sizes; they have to be rebuilt from the new
    // codes. The id is set by hand because the reader refuses a code like PRA-A01.
    f.List.RefreshInfos();
    ASSERT_EQ(f.List.Sizes().Count(), 2);
    EXPECT_EQ(f.List.Sizes().Items(0)->Size, u"2L"_s);
    EXPECT_EQ(f.List.Sizes().Items(1)->Size, u"L"_s);
}

TEST(VMGoodsUIList, OriginalSizeOnlyForNormalPrints)
{
    VMUIListFixture f;
    TcmGoods* p1 = f.List.FindGoods(u"PRA-B01"_s);
    TcmGoods* p3 = f.List.FindGoods(u"PRA-B03"_s);
    TcmGoods* disc = f.List.FindGoods(u"DIA-001"_s);
    p3->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    TVMProperties props;
    // All three goods get the flag, so only their kind can decide who keeps it.
    for (TcmGoods* g : {p1, p3, disc}) props.SetBoolean(g->GoodsCode() + u".UseOriginalSize"_s, true);
    f.List.SetUseOriginalSize(&props);
    EXPECT_TRUE(p1->UseOriginalSize);
    EXPECT_FALSE(p3->UseOriginalSize);
    EXPECT_FALSE(disc->UseOriginalSize);
    p1->GoodsSystemType = TcmGoodsSystemType::gstMoviePrint;
    // The flag was true before, so the call has to clear it for a goods that no longer qualifies,
    // not just skip the goods.
    f.List.SetUseOriginalSize(&props);
    EXPECT_FALSE(p1->UseOriginalSize);
    f.List.SetUseOriginalSize(nullptr);
    EXPECT_FALSE(p1->UseOriginalSize);
}

TEST(VMGoodsUIList, SamePrefixGoodsAndDiscGoodsOfAnOrder)
{
    VMUIListFixture f;
    TVMProperties props;
    props.SetBoolean(u"Share.PRA-B02.Enabled"_s, true);
    // PRA-B01 itself is not enabled in the bag; PRA-B02 with the same prefix is enough.
    EXPECT_TRUE(f.List.IsSamePrefixGoodsEnabled(u"PRA-B01"_s, u"PRA-B"_s, &props, u"Share."_s));
    // Case counts in the code as well as in the prefix. Without "Share." the key is not found, and
    // without a bag nothing is enabled.
    EXPECT_FALSE(f.List.IsSamePrefixGoodsEnabled(u"pra-b02"_s, u"PRA-B"_s, &props, u"Share."_s));
    EXPECT_FALSE(f.List.IsSamePrefixGoodsEnabled(u"PRA-B01"_s, u"pra-b"_s, &props, u"Share."_s));
    EXPECT_FALSE(f.List.IsSamePrefixGoodsEnabled(u"PRA-B01"_s, u"PRA-B"_s, &props, QString()));
    EXPECT_FALSE(f.List.IsSamePrefixGoodsEnabled(u"PRA-B01"_s, u"PRA-B"_s, nullptr, u"Share."_s));

    const struct
    {
        QByteArray Text;
        bool Included;
    } cases[] = {
        {"[:GoodsProperties]\r\nDIA-001.SortDir=1\r\n", true},
        {"[:GoodsProperties]\r\nPRA-B01.SortDir=1\r\n", false},
        {"[:GoodsProperties]\r\ndia-001.SortDir=1\r\n", false},
        {"[Other]\r\nDIA-001.SortDir=1\r\n", false},
    };
    for (const auto& c : cases) {
        TVMIniFile ini(f.Dir.Write(u"order.ini"_s, c.Text));
        EXPECT_EQ(f.List.IsIncludedDiscGoods(&ini), c.Included) << c.Text.toStdString();
    }
    EXPECT_FALSE(f.List.IsIncludedDiscGoods(nullptr));
}

}  // namespace
