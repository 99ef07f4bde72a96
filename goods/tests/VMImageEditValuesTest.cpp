// Item edit values: the "<code>.Edit_*" keys over real catalog items and goods built in code.
#include "VMGoods.h"
#include "VMImage.h"

#include "VMCatalog.h"
#include "VMException.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Two enabled print goods share one list and one catalog. Edit values are stored in an item's
// property bag under keys that begin with the goods' code, so the second goods shows whether an
// operation on the first leaks into its neighbour's keys. Dir is declared first and so is
// destroyed last, after the catalog whose items point at its files.
struct VMEditValuesFixture
{
    VMTestDir Dir;
    TcmGoodsList List;
    TVMCatalog Catalog;
    TcmGoods* Print = nullptr;
    TcmGoods* Other = nullptr;

    VMEditValuesFixture()
    {
        Print = AddPrint(u"B01"_s);
        Other = AddPrint(u"B02"_s);
    }

    TcmGoods* AddPrint(const QString& AId)
    {
        TcmGoods* goods = List.Append();
        goods->GoodsType = u"PRA"_s;
        goods->GoodsId = AId;
        goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
        goods->Enabled = true;
        goods->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
        goods->PrintSetting.BaseAspectX = 3;
        goods->PrintSetting.BaseAspectY = 2;
        goods->PrintSetting.BaseWidth = 1500;
        goods->PrintSetting.BaseHeight = 1000;
        return goods;
    }

    // The file holds a single byte whatever its name, so the difference between a .jpg and an .mp3
    // item in these tests can come only from the name. EXPECT is used because ASSERT cannot stand
    // in a function that returns a value; on failure the null pointer is still handed back.
    TcaItem* Item(const QString& AName)
    {
        TcaItem* item = Catalog.Items().Add(Dir.Write(AName, "x"), nullptr);
        EXPECT_NE(item, nullptr) << AName.toStdString();
        return item;
    }

    // The prefix is that of Print, not of Other; keys for another goods have to be built from its
    // own GoodsCode().
    QString Key(const QString& ARest) const { return Print->GoodsCode() + ARest; }
};

TieDrawTextInfo Text(const QString& AValue, int AX = 0, int AY = 0)
{
    TieDrawTextInfo info;
    info.Value = AValue;
    info.Font = u"Arial"_s;
    info.Size = 12;
    info.X = AX;
    info.Y = AY;
    info.FrameSize = 1;
    return info;
}

TEST(VMImageEditValues, EditedAloneReadsTheDefaults)
{
    VMEditValuesFixture f;
    TcaItem* item = f.Item(u"a.jpg"_s);
    // Only the flag is stored, so each value read below is the default for an absent key.
    item->Props().SetBoolean(f.Key(u".Edited"_s), true);
    EXPECT_TRUE(IsItemEditedForGoods(f.Print, item));
    const TvmImageEditValues v = LoadEditValues(f.Print, item, false);
    EXPECT_TRUE(v.Edited);
    EXPECT_EQ(std::make_pair(v.X, v.Y), std::make_pair(0, 0));
    EXPECT_EQ(v.Width, 0.0);
    EXPECT_EQ(v.Height, 0.0);
    EXPECT_EQ(v.Color, 0xFFFFFF);
    EXPECT_EQ(v.Frame.Color, 0xFFFFFF);
    EXPECT_EQ(v.Frame.Top + v.Frame.Bottom + v.Frame.Left + v.Frame.Right, 0);
    // An absent alpha key reads as 255, unlike the 0 of the neutral result that comes back when
    // there is no item to read.
    EXPECT_EQ(v.Frame.Alpha, 255);
    EXPECT_TRUE(v.CustomStrings.empty());
    EXPECT_TRUE(v.CustomImages.empty());
    // The other goods' layout is not this one.
    EXPECT_FALSE(IsItemEditedForGoods(f.Other, item));
}

TEST(VMImageEditValues, NeutralResultsAndWrongKeyTypes)
{
    VMEditValuesFixture f;
    TcaItem* item = f.Item(u"a.jpg"_s);
    TcaItem* music = f.Item(u"b.mp3"_s);
    TcmGoods* disc = f.List.Append();
    disc->GoodsType = u"DIA"_s;
    disc->GoodsId = u"001"_s;
    disc->GoodsSystemType = TcmGoodsSystemType::gstDisc;
    // Both flags are set under the right codes, so the refusals below come from the kind of goods
    // (a disc) and the kind of item (music), not from an absent key.
    item->Props().SetBoolean(disc->GoodsCode() + u".Edited"_s, true);
    music->Props().SetBoolean(f.Key(u".Edited"_s), true);
    EXPECT_FALSE(IsItemEditedForGoods(nullptr, item));
    EXPECT_FALSE(IsItemEditedForGoods(disc, item));
    EXPECT_FALSE(IsItemEditedForGoods(f.Print, music));
    EXPECT_FALSE(LoadEditValues(disc, item, false).Edited);
    // Alpha 0 marks a result that was never filled; a layout read from an item without a frame key
    // would have 255.
    EXPECT_EQ(LoadEditValues(f.Print, nullptr, false).Frame.Alpha, 0);
    // Two equal empty layouts still do not count as the same without a goods to compare them for.
    EXPECT_FALSE(SameEditValues(nullptr, {}, {}));

    // A value of the wrong type is not converted, even when its text reads like a boolean: the
    // load raises instead of treating the item as unedited.
    item->Props().SetString(f.Key(u".Edited"_s), u"TRUE"_s);
    try {
        LoadEditValues(f.Print, item, false);
        FAIL() << "a text under .Edited must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"class type is not match."_s);
    }
}

TEST(VMImageEditValues, SaveReplacesTheEntriesOfItsGoodsOnly)
{
    VMEditValuesFixture f;
    TcaItem* item = f.Item(u"a.jpg"_s);
    TvmImageEditValues v;
    v.Edited = true;
    // Five texts go to both goods, then Print is saved again with two. The second save has to
    // delete the keys numbered 2 to 4, not only lower the count.
    for (int i = 0; i < 5; ++i) v.CustomStrings.push_back(Text(u"t"_s + QString::number(i)));
    SaveEditValues(f.Print, item, v);
    SaveEditValues(f.Other, item, v);
    v.CustomStrings.resize(2);
    SaveEditValues(f.Print, item, v);

    EXPECT_EQ(LoadEditValues(f.Print, item, false).CustomStrings.size(), 2u);
    EXPECT_TRUE(item->Props().ItemExists(f.Key(u".Edit_CS_1.Value"_s)));
    // The keys are looked up directly because the load stops at the stored count and would not
    // show leftovers.
    for (int i = 2; i < 5; ++i)
        EXPECT_FALSE(item->Props().ItemExists(f.Key(u".Edit_CS_"_s + QString::number(i) + u".FontName"_s))) << i;
    const TvmImageEditValues other = LoadEditValues(f.Other, item, false);
    ASSERT_EQ(other.CustomStrings.size(), 5u);
    EXPECT_EQ(other.CustomStrings[4].Value, u"t4"_s);
}

TEST(VMImageEditValues, RoundTripOfALayout)
{
    VMEditValuesFixture f;
    TcaItem* item = f.Item(u"a.jpg"_s);
    TcaItem* linked = f.Item(u"b.jpg"_s);
    // The copy has another name than the original b.jpg, which shows below that the stored file
    // name is taken from the copy path.
    linked->SetCopyPath(u"/order/work/IMG_0002.JPG"_s);
    TvmImageEditValues v;
    v.Edited = true;
    v.X = -12;
    v.Y = 40;
    // The sizes have fractions on purpose: an integer key alone could not bring 1600.5 back.
    v.Width = 1600.5;
    v.Height = 1067.25;
    v.Rotate = 90;
    v.RotateCanvas = true;
    v.Color = 0x102030;
    // An alpha of 0 is a real value here and differs from the 255 an absent key gives, so it has
    // to be stored as such.
    v.Frame = TvmImageFrameInfo{1, 2, 3, 4, 0x405060, 0};
    v.Brightness = -20;
    v.Sepia = true;
    TieDrawTextInfo date = Text(u"2024/03/05"_s, 10, 20);
    date.TextType = TieDrawTextType::ttDate;
    date.Bold = true;
    date.Vertical = true;
    v.CustomStrings = {Text(u"Hello"_s), date};
    TvmImageCustomImage image;
    image.ItemID = linked->ID();
    image.X = 5;
    image.Width = 100.75;
    image.Height = 50;
    image.GrayScale = true;
    image.Date = 45000.5;
    // The second slot is left at its defaults. An empty slot keeps its place in the list and must
    // not be dropped on saving.
    v.CustomImages = {image, TvmImageCustomImage{}};
    SaveEditValues(f.Print, item, v);

    const TvmImageEditValues r = LoadEditValues(f.Print, item, false);
    // The test gives v no ItemFile, while the loaded slot has one, and the two must still count as
    // the same. The fields that matter are therefore also checked one by one below.
    EXPECT_TRUE(SameEditValues(f.Print, v, r));
    EXPECT_TRUE(r.RotateCanvas);
    ASSERT_EQ(r.CustomStrings.size(), 2u);
    EXPECT_EQ(r.CustomStrings[1].TextType, TieDrawTextType::ttDate);
    EXPECT_TRUE(r.CustomStrings[1].AntiAlias);
    ASSERT_EQ(r.CustomImages.size(), 2u);
    EXPECT_EQ(r.CustomImages[0].ItemID, linked->ID());
    EXPECT_EQ(r.CustomImages[0].ItemFile, u"IMG_0002.JPG"_s);
    EXPECT_EQ(item->Props().GetString(f.Key(u".Edit_CI_0.File"_s)), u"IMG_0002.JPG"_s);
    EXPECT_EQ(r.CustomImages[0].Width, 100.75);
    EXPECT_EQ(r.CustomImages[0].Date, 45000.5);
    EXPECT_TRUE(r.CustomImages[1].ItemID.isEmpty());
    EXPECT_TRUE(r.CustomImages[1].ItemFile.isEmpty());
    // A slot holds only an id; the item is looked up in the catalog at the time of asking. An
    // empty id gives null.
    EXPECT_EQ(VMCustomImageItem(&f.Catalog, r.CustomImages[0]), linked);
    EXPECT_EQ(VMCustomImageItem(&f.Catalog, r.CustomImages[1]), nullptr);
    // The bag holds the id as text, never an address.
    EXPECT_TRUE(item->Props().ItemExists(f.Key(u".Edit_CI_0.Item"_s), TVMPropertyClass::String));

    // A deleted item leaves an empty slot.
    linked->Delete();
    // The stored keys have not been rewritten since the item was deleted. The load itself drops
    // the id of an item that no longer exists, but keeps the slot and its file name so that the
    // numbering of the others does not shift.
    const TvmImageEditValues gone = LoadEditValues(f.Print, item, false);
    ASSERT_EQ(gone.CustomImages.size(), 2u);
    EXPECT_TRUE(gone.CustomImages[0].ItemID.isEmpty());
    EXPECT_EQ(gone.CustomImages[0].ItemFile, u"IMG_0002.JPG"_s);
}

TEST(VMImageEditValues, ExtendedSizesAndOutlineDefaults)
{
    VMEditValuesFixture f;
    TcaItem* item = f.Item(u"a.jpg"_s);
    // The keys are written by hand, without SaveEditValues, to imitate bags that carry only a part
    // of them.
    TVMProperties& p = item->Props();
    p.SetBoolean(f.Key(u".Edited"_s), true);
    // An order file that carries only the integer size.
    p.SetInteger(f.Key(u".Edit_Width"_s), 800);
    p.SetInteger(f.Key(u".Edit_CustomImageNum"_s), 1);
    p.SetInteger(f.Key(u".Edit_CI_0.Width"_s), 100);
    // Outline is the FrameSize expected after loading. A size of 48 gives 3 and 20 gives 1; a
    // negative size gives 1 however large it is, so 48 and -48 differ. The entry without a size
    // checks the defaults.
    const struct
    {
        qint32 Size;
        bool HasSize;
        quint32 Outline;
    } cases[] = {{48, true, 3}, {-48, true, 1}, {20, true, 1}, {0, false, 1}, {160, true, 10}};
    p.SetInteger(f.Key(u".Edit_CustomStringNum"_s), int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].HasSize) p.SetInteger(f.Key(u".Edit_CS_"_s + QString::number(i) + u".FontSize"_s), cases[i].Size);
    // The last entry stores its outline, and the stored 10 has to come back.
    p.SetInteger(f.Key(u".Edit_CS_4.FrameSize"_s), 10);

    const TvmImageEditValues v = LoadEditValues(f.Print, item, false);
    // With no fractional width in the bag, the integer one is used.
    EXPECT_EQ(v.Width, 800.0);
    ASSERT_EQ(v.CustomImages.size(), 1u);
    EXPECT_EQ(v.CustomImages[0].Width, 100.0);
    // A slot without a date reads as NaN, not 0. It has to be tested with isnan, since NaN is not
    // equal even to itself.
    EXPECT_TRUE(std::isnan(v.CustomImages[0].Date));
    ASSERT_EQ(v.CustomStrings.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(v.CustomStrings[i].FrameSize, cases[i].Outline) << i;
    EXPECT_EQ(v.CustomStrings[3].Font, u"ＭＳ ゴシック"_s);
    // The default size is -48, which is why this entry gets the thin outline of 1, like the stored
    // -48 above.
    EXPECT_EQ(v.CustomStrings[3].Size, -48);
    EXPECT_EQ(v.CustomStrings[3].FrameColor, 0xFFFFFF);
    EXPECT_EQ(v.CustomStrings[3].TextType, TieDrawTextType::ttString);
}

TEST(VMImageEditValues, HostileCountsAreCapped)
{
    VMEditValuesFixture f;
    TcaItem* item = f.Item(u"a.jpg"_s);
    TVMProperties& p = item->Props();
    p.SetBoolean(f.Key(u".Edited"_s), true);
    // Nothing but the count is stored. The load must limit it before building entries, or it would
    // try to make a thousand million of them; the negative image count must give an empty list.
    p.SetInteger(f.Key(u".Edit_CustomStringNum"_s), 1000000000);
    p.SetInteger(f.Key(u".Edit_CustomImageNum"_s), -5);
    // The capture has to exist before the load, because the cap is reported during it.
    VMLogCapture log;
    const TvmImageEditValues v = LoadEditValues(f.Print, item, false);
    EXPECT_EQ(v.CustomStrings.size(), size_t(VMEditValuesMaxEntries));
    EXPECT_TRUE(v.CustomImages.empty());
    EXPECT_TRUE(log.Messages().join(u'\n').contains(u"capped"_s)) << log.Messages().join(u'\n').toStdString();
}

TEST(VMImageEditValues, CacheFileNames)
{
    TieDrawTextInfo a = Text(u"Hello"_s, 10, 20);
    a.Color = -1;
    a.Bold = true;
    a.AntiAlias = true;
    a.FrameSize = 2;
    a.FrameColor = 0xFFFFFF;
    a.Rotate = 90;
    // The parts follow each other without separators: Hello, Arial, 12, colour -1, bold -1, two
    // unset flags 0 and 0, antialias -1, outline 2, outline colour 16777215 (0xFFFFFF), rotation
    // 90. True is written as -1 and false as 0. Changing the order or the spelling of a part
    // changes the file names, so pictures already cached would no longer be found.
    const QByteArray key = QStringLiteral("HelloArial12-1-100-1216777215" "90").toUtf8();
    const QString expected =
        u"CS_"_s + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex()) + u".png"_s;
    EXPECT_EQ(CustomStringCacheFileName(a), expected);

    // Position and text type are not part of the key: the same text placed elsewhere, or marked as
    // a date, shares one cached picture.
    TieDrawTextInfo moved = a;
    moved.X = 500;
    moved.Y = 7;
    moved.TextType = TieDrawTextType::ttDate;
    EXPECT_EQ(CustomStringCacheFileName(moved), expected);

    TieDrawTextInfo upper = a;
    upper.Value = u"HELLO"_s;
    EXPECT_NE(CustomStringCacheFileName(upper), expected);
    TcmGoodsList list;
    TvmImageEditValues va;
    TvmImageEditValues vb;
    va.CustomStrings = {a};
    vb.CustomStrings = {upper};
    // The file name depends on upper and lower case, but the comparison of layouts does not: Hello
    // and HELLO get different pictures and still count as the same layout. A different size does
    // make them differ.
    EXPECT_TRUE(SameEditValues(list.Append(), va, vb));
    vb.CustomStrings[0].Size = 13;
    EXPECT_FALSE(SameEditValues(list.Items(0), va, vb));
}

TEST(VMImageEditValues, FixCustomImagesAssociation)
{
    VMEditValuesFixture f;
    TcaItem* owner = f.Item(u"owner.jpg"_s);
    TcaItem* first = f.Item(u"first.jpg"_s);
    TcaItem* second = f.Item(u"second.jpg"_s);
    first->SetCopyPath(u"/order/work/first_copy.jpg"_s);
    // Writes slots that know only a file path, with X at 10 for the first and 20 for the second so
    // a slot can be recognised after relinking. It also turns .Selected on at each call and does
    // not remove other keys left from an earlier step.
    const auto layout = [&](const QStringList& AFiles) {
        TVMProperties& p = owner->Props();
        p.SetBoolean(f.Key(u".Selected"_s), true);
        p.SetBoolean(f.Key(u".Edited"_s), true);
        p.SetInteger(f.Key(u".Edit_CustomImageNum"_s), int(AFiles.size()));
        for (int i = 0; i < AFiles.size(); ++i) {
            p.SetString(f.Key(u".Edit_CI_"_s + QString::number(i) + u".ItemFile"_s), AFiles[i]);
            p.SetInteger(f.Key(u".Edit_CI_"_s + QString::number(i) + u".X"_s), 10 * (i + 1));
        }
    };

    // Found, compared without case: relinked to the item and its copy's name.
    layout({first->FilePath().toUpper()});
    VMFixCustomImagesAssociation(&f.List, {owner, first, second});
    TvmImageEditValues v = LoadEditValues(f.Print, owner, false);
    ASSERT_EQ(v.CustomImages.size(), 1u);
    EXPECT_EQ(VMCustomImageItem(&f.Catalog, v.CustomImages[0]), first);
    EXPECT_EQ(v.CustomImages[0].ItemFile, u"first_copy.jpg"_s);
    // Relinking replaces the item and the file name only; the slot's position stays.
    EXPECT_EQ(v.CustomImages[0].X, 10);

    // A slot showing the item itself keeps that item after the import, under its copy's name.
    owner->SetCopyPath(u"/order/work/owner_copy.jpg"_s);
    layout({owner->FilePath(), first->FilePath()});
    VMFixCustomImagesAssociation(&f.List, {owner, first, second});
    v = LoadEditValues(f.Print, owner, false);
    ASSERT_EQ(v.CustomImages.size(), 2u);
    EXPECT_EQ(VMCustomImageItem(&f.Catalog, v.CustomImages[0]), owner);
    EXPECT_EQ(v.CustomImages[0].ItemFile, u"owner_copy.jpg"_s);
    EXPECT_EQ(owner->Props().GetString(f.Key(u".Edit_CI_0.File"_s)), u"owner_copy.jpg"_s);
    EXPECT_EQ(VMCustomImageItem(&f.Catalog, v.CustomImages[1]), first);

    // One file missing: the layout loses every custom image, the found ones too.
    layout({first->FilePath(), f.Dir.File(u"missing.jpg"_s)});
    VMFixCustomImagesAssociation(&f.List, {owner, first, second});
    // The first file could be found, yet its slot goes as well: the association is all or nothing
    // for a layout. The count key stays in the bag with the value 0.
    EXPECT_TRUE(LoadEditValues(f.Print, owner, false).CustomImages.empty());
    EXPECT_EQ(owner->Props().GetInteger(f.Key(u".Edit_CustomImageNum"_s)), 0);

    // A goods the item is not selected for is left alone.
    owner->Props().SetBoolean(f.Key(u".Selected"_s), false);
    layout({f.Dir.File(u"missing.jpg"_s)});
    // layout() has just switched .Selected on again, so it has to be cleared after that call and
    // before the fix runs. The count then stays 1 although the file does not exist.
    owner->Props().SetBoolean(f.Key(u".Selected"_s), false);
    VMFixCustomImagesAssociation(&f.List, {owner});
    EXPECT_EQ(owner->Props().GetInteger(f.Key(u".Edit_CustomImageNum"_s)), 1);
}

}  // namespace
