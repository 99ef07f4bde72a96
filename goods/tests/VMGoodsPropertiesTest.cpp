/*
 * Checks the helpers that turn stored text into typed values and back: goods properties moved
 * between an ini section and a property bag, the display form of share keys, and the names of the
 * goods enums. An ini holds only text, so the loader chooses a type for each key, and the tests
 * ask for the value through the getter of the expected type. None of this needs a goods or a list.
 */
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMProperties.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(VMGoodsProperties, KeysAreTypedByTheirName)
{
    TVMIniFile ini;
    ini.SetStrings({u"[:GoodsProperties]"_s, u"DIA-001.SelectedBGMIndex=2"_s, u"DIA-001.Enabled=TRUE"_s,
                    u"DIA-001.SortIndex=3"_s, u"PRA-B01.enabled=1"_s, u"Bare=5"_s, u"DIA-001.sharekey.x=1231ABCDEF"_s,
                    u"PRA-B01.UseOriginalSize=TRUE"_s, u"DIA-001.SelectedBGMFile=a.mp3"_s, u"DIA-001.SortUseDate=TRUE"_s});
    TVMProperties props;
    // Put in beforehand to show that loading empties the bag first.
    props.SetString(u"stale"_s, u"x"_s);
    ASSERT_TRUE(LoadGoodsPropertiesFromIni(&ini, &props));
    EXPECT_FALSE(props.ItemExists(u"stale"_s));
    // A key without a dot has no goods code in front and is skipped.
    EXPECT_FALSE(props.ItemExists(u"Bare"_s));
    qint32 number = 0;
    bool flag = false;
    QString text;
    EXPECT_TRUE(props.TryGetInteger(u"DIA-001.SelectedBGMIndex"_s, number));
    EXPECT_EQ(number, 2);
    EXPECT_TRUE(props.TryGetBoolean(u"DIA-001.Enabled"_s, flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(props.TryGetInteger(u"DIA-001.SortIndex"_s, number));
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(props.TryGetInteger(u"PRA-B01.enabled"_s, number));
    EXPECT_EQ(number, 1);
    // The ini spells this key DIA-001.sharekey.x: the part after the second dot is dropped, and
    // the lookup ignores case.
    EXPECT_TRUE(props.TryGetString(u"DIA-001.ShareKey"_s, text));
    EXPECT_EQ(text, u"1231ABCDEF"_s);
    EXPECT_TRUE(props.TryGetBoolean(u"PRA-B01.UseOriginalSize"_s, flag));
    EXPECT_TRUE(props.TryGetString(u"DIA-001.SelectedBGMFile"_s, text));
    EXPECT_TRUE(props.TryGetBoolean(u"DIA-001.SortUseDate"_s, flag));

    EXPECT_FALSE(LoadGoodsPropertiesFromIni(nullptr, &props));
    EXPECT_FALSE(LoadGoodsPropertiesFromIni(&ini, nullptr));
    TVMIniFile empty;
    // An ini without the section is no failure; it just leaves the bag empty.
    EXPECT_TRUE(LoadGoodsPropertiesFromIni(&empty, &props));
    EXPECT_EQ(props.Count(), 0);
}

TEST(VMGoodsProperties, WrittenValuesReadBackWithTheirTypes)
{
    TVMProperties props;
    props.SetInteger(u"DIA-001.SelectedBGMIndex"_s, 4);
    props.SetBoolean(u"DIA-001.Enabled"_s, true);
    props.SetString(u"SHA-001.ShareKey"_s, u"0102XYZ123"_s);
    TVMIniFile ini;
    // This key is not in the bag that is saved, so finding it afterwards shows that saving adds to
    // the section rather than replacing it.
    ini.WriteString(u":GoodsProperties"_s, u"Kept.SortIndex"_s, u"9"_s);
    ASSERT_TRUE(SaveGoodsPropertiesToIni(&ini, &props));
    TVMProperties back;
    ASSERT_TRUE(LoadGoodsPropertiesFromIni(&ini, &back));
    EXPECT_EQ(back.GetInteger(u"DIA-001.SelectedBGMIndex"_s), 4);
    EXPECT_TRUE(back.GetBoolean(u"DIA-001.Enabled"_s));
    EXPECT_EQ(back.GetString(u"SHA-001.ShareKey"_s), u"0102XYZ123"_s);
    EXPECT_EQ(back.GetInteger(u"Kept.SortIndex"_s), 9);

    // Section and key prefix can be chosen; the prefix goes in front of the whole key.
    ASSERT_TRUE(SaveGoodsPropertiesToIni(&ini, &props, u"Other"_s, u"p."_s));
    EXPECT_EQ(ini.ReadInteger(u"Other"_s, u"p.DIA-001.SelectedBGMIndex"_s, 0), 4);
    EXPECT_FALSE(SaveGoodsPropertiesToIni(nullptr, &props));
}

TEST(VMGoodsProperties, ShareKeyDisplay)
{
    // The first four characters are month and day, the next six are split two and four. Anything
    // after the tenth is cut off, and a key shorter than ten is returned unchanged.
    EXPECT_EQ(FormatShareKeyForDisplay(u"1231ABCDEF"_s), u"12月31日 AB-CDEF"_s);
    EXPECT_EQ(FormatShareKeyForDisplay(u"1231ABCDEFGH"_s), u"12月31日 AB-CDEF"_s);
    EXPECT_EQ(FormatShareKeyForDisplay(u"1231ABCDE"_s), u"1231ABCDE"_s);
}

TEST(VMGoodsProperties, EnumNames)
{
    // Parsing ignores case but needs the full enumerator name: "IMISO" is found, "iso" is not.
    // Unknown or empty text gives no error but a fallback that differs by enum, such as
    // dtInteractive for disc types and pmNone for print modes.
    EXPECT_EQ(StrToGoodsDiscType(u"dtdvd"_s), TcmGoodsDiscType::dtDVD);
    EXPECT_EQ(StrToGoodsDiscType(u"DTBLURAY"_s), TcmGoodsDiscType::dtBluray);
    EXPECT_EQ(StrToGoodsDiscType(u"floppy"_s), TcmGoodsDiscType::dtInteractive);
    EXPECT_EQ(StrToGoodsPermission(QString()), TcmGoodsPermission::pmsAll);
    EXPECT_EQ(StrToGoodsPermission(u"PMSORDAVINE"_s), TcmGoodsPermission::pmsOrdavine);
    EXPECT_EQ(StrToGoodsPrintMode(u"x"_s), TcmGoodsPrintMode::pmNone);
    EXPECT_EQ(StrToGoodsPrintKind(u"pkqrcard"_s), TcmGoodsPrintKind::pkQRCard);
    EXPECT_EQ(StrToGoodsPrintKind(QString()), TcmGoodsPrintKind::pkGeneral);
    EXPECT_EQ(StrToGoodsSheetDir(u"tdvertical"_s), TcmGoodsSheetDir::tdVertical);
    EXPECT_EQ(StrToGoodsImportMode(u"iso"_s), TcmGoodsImportMode::imStandard);
    EXPECT_EQ(StrToGoodsImportMode(u"IMISO"_s), TcmGoodsImportMode::imISO);
    EXPECT_EQ(GoodsDiscTypeToStr(TcmGoodsDiscType::dtCD), u"dtCD"_s);
    EXPECT_EQ(GoodsSystemTypeToStr(TcmGoodsSystemType::gstMoviePrint), u"gstMoviePrint"_s);
    EXPECT_EQ(GoodsPrintKindToStr(TcmGoodsPrintKind::pkJacket), u"pkJacket"_s);
    EXPECT_EQ(GoodsSheetDirToStr(TcmGoodsSheetDir::tdHorizontal), u"tdHorizontal"_s);
}

}  // namespace
