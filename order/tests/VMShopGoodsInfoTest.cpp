/*
 * Checks how the goods settings of one file entry travel between its property bag and the ini
 * section named after the file. Most tests fill the bag, write it with WriteGoodsInfo, read it
 * into a fresh entry with ReadGoodsInfo and look at both ends; others write ini keys by hand and
 * read them. A key is the goods code, a point and the setting, as in PRA-B001.Num. The last two
 * tests leave the entry aside: one collects the order's included goods from the count keys, the
 * other repairs duplicate names in a shopdata.ini on disk.
 */
#include "VMShop.h"

#include "VMIniFile.h"
#include "VMLogCapture.h"
#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Holds one order, one entry and one ini object for each test. The ini has no path, so the tests
// of the entry work on its keys in memory.
class VMShopGoodsInfoTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TcmShopData* Order = nullptr;
    TVMIniFile Ini;
    TVMFileEx Entry;

    void SetUp() override
    {
        Order = F.Manager->Add();
        // The order was added without a folder, so its root is set here; FileDir() in the next
        // line builds on it.
        Order->SetRootDir(F.Root() + u"order"_s);
        // No a.jpg is put on disk. The path gives the section name a.jpg, which the tests use as a
        // key.
        Entry.SetPath(Order->FileDir() + u"a.jpg"_s);
        TcmGoods* print = F.Find(PrintA);
        // These frame values are the defaults that the round trip test expects back as
        // Edit_FrameColor and Edit_FrameU, which it does not set in the bag.
        print->PrintSetting.AllowFrame = true;
        print->PrintSetting.FrameColor = 0x112233;
        print->PrintSetting.FrameSizeU = 4;
    }

    TVMProperties& Bag() { return Entry.Props(); }
    QString Key(const QString& ASuffix) const { return PrintA + ASuffix; }

    // The entry written and read back into a fresh entry.
    std::unique_ptr<TVMFileEx> RoundTrip()
    {
        // EXPECT and not ASSERT, because ASSERT returns without a value and so needs a void
        // function.
        EXPECT_TRUE(Order->WriteGoodsInfo(&Ini, &Entry));
        // The new entry has the same path, hence the same section, but an empty bag: what is found
        // in it afterwards came through the ini.
        auto read = std::make_unique<TVMFileEx>();
        read->SetPath(Entry.Path());
        EXPECT_TRUE(Order->ReadGoodsInfo(&Ini, read.get()));
        return read;
    }
};

}  // namespace

// A missing ini or entry is answered with false.
TEST_F(VMShopGoodsInfoTest, MissingArgumentsChangeNothing)
{
    EXPECT_FALSE(Order->WriteGoodsInfo(nullptr, &Entry));
    EXPECT_FALSE(Order->ReadGoodsInfo(&Ini, nullptr));
    EXPECT_FALSE(Order->ResearchIncludedGoods(nullptr));
}

// Writing goes by Selected, reading by the count: a count of 0 is written for the selected goods,
// but reading it back does not select the goods again.
TEST_F(VMShopGoodsInfoTest, SelectedWithoutCountIsWrittenButDroppedOnReading)
{
    Bag().SetBoolean(Key(u".Selected"_s), true);
    Bag().SetInteger(Key(u".Num"_s), 0);
    Bag().SetBoolean(PrintB + u".Selected"_s, false);
    // A count of 5 would reach the file if writing went by the count and not by Selected.
    Bag().SetInteger(PrintB + u".Num"_s, 5);
    auto read = RoundTrip();
    EXPECT_TRUE(Ini.KeyExists(u"a.jpg"_s, Key(u".Num"_s)));
    EXPECT_FALSE(Ini.KeyExists(u"a.jpg"_s, PrintB + u".Num"_s)) << "an unselected goods writes nothing";
    EXPECT_FALSE(read->Props().ItemExists(Key(u".Selected"_s)));
}

// A count read from an order is kept to what a camera's print order may ask (999), with one
// line in the log; counts within it, and counts past the integer range (not read), stay.
TEST_F(VMShopGoodsInfoTest, CountsAreKeptToWhatAnOrderMayAsk)
{
    // 2147483647 is the largest qint32 and is still read, then cut to 999. There is no lower
    // clamp: 0 and -5 are not raised to 1 but leave the goods unselected, without a log line.
    const struct
    {
        const char* Value;
        std::optional<qint32> Num;  // none: the goods is not selected
        bool Logged;
    } cases[] = {
        {"1", 1, false},          {"999", 999, false},          {"1000", 999, true},
        {"20000", 999, true},     {"2000000000", 999, true},    {"2147483647", 999, true},
        {"0", std::nullopt, false}, {"-5", std::nullopt, false}, {"99999999999", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        Ini.WriteString(u"a.jpg"_s, Key(u".Num"_s), QString::fromLatin1(c.Value));
        // A new entry in each pass, so that a selection from the case before cannot show up in
        // this one.
        TVMFileEx read;
        read.SetPath(Entry.Path());
        // Captured per case, so the size checked below counts the lines of this value alone.
        VMLogCapture log;
        ASSERT_TRUE(Order->ReadGoodsInfo(&Ini, &read));
        EXPECT_EQ(read.Props().ItemExists(Key(u".Selected"_s)), c.Num.has_value());
        if (c.Num) {
            EXPECT_EQ(read.Props().GetInteger(Key(u".Num"_s)), *c.Num);
        }
        const QStringList clamped = log.Messages().filter(u"clamped to 999"_s);
        ASSERT_EQ(clamped.size(), c.Logged ? 1 : 0);
        if (c.Logged) {
            EXPECT_EQ(clamped[0], Key(u".Num "_s) + QString::fromLatin1(c.Value) + u" clamped to 999"_s);
        }
    }
}

// A width of 10 with a height of 0 drops the whole edit block, its Edited flag included, on
// writing as well as on reading.
TEST_F(VMShopGoodsInfoTest, EditBlockNeedsEditedAndAPositiveSize)
{
    Bag().SetBoolean(Key(u".Selected"_s), true);
    Bag().SetInteger(Key(u".Num"_s), 1);
    Bag().SetBoolean(Key(u".Edited"_s), true);
    Bag().SetInteger(Key(u".Edit_Width"_s), 10);
    Bag().SetInteger(Key(u".Edit_Height"_s), 0);
    RoundTrip();
    EXPECT_FALSE(Ini.KeyExists(u"a.jpg"_s, Key(u".Edited"_s)));

    // A block written by hand with a zero height is not read either.
    Ini.WriteBoolean(u"a.jpg"_s, Key(u".Edited"_s), true);
    // The count of 1 written by RoundTrip is still in the section, so the goods itself is selected
    // and it is the zero height that keeps the block out.
    Ini.WriteInteger(u"a.jpg"_s, Key(u".Edit_Width"_s), 10);
    Ini.WriteInteger(u"a.jpg"_s, Key(u".Edit_Height"_s), 0);
    TVMFileEx read;
    read.SetPath(Entry.Path());
    Order->ReadGoodsInfo(&Ini, &read);
    EXPECT_FALSE(read.Props().ItemExists(Key(u".Edited"_s)));
    EXPECT_FALSE(read.Props().ItemExists(Key(u".Edit_Width"_s)));
}

TEST_F(VMShopGoodsInfoTest, EditValuesCustomStringsAndImagesRoundTrip)
{
    Bag().SetBoolean(Key(u".Selected"_s), true);
    Bag().SetInteger(Key(u".Num"_s), 1);
    Bag().SetBoolean(Key(u".DatePrint"_s), true);
    Bag().SetBoolean(Key(u".Edited"_s), true);
    Bag().SetInteger(Key(u".Edit_Width"_s), 100);
    Bag().SetInteger(Key(u".Edit_Height"_s), 50);
    Bag().SetByte(Key(u".Edit_FrameAlpha"_s), 0);
    // The middle one of the three strings is empty. Writing closes the gap: the count becomes 2
    // and the string with index 2 moves to index 1.
    Bag().SetInteger(Key(u".Edit_CustomStringNum"_s), 3);
    Bag().SetString(Key(u".Edit_CS_0.Value"_s), u"A"_s);
    Bag().SetString(Key(u".Edit_CS_1.Value"_s), QString());
    // An ini value has to stay on one line, so the line break is written as {%RETURN%} and turned
    // back on reading.
    Bag().SetString(Key(u".Edit_CS_2.Value"_s), u"B\r\nC"_s);
    Bag().SetInteger(Key(u".Edit_CustomImageNum"_s), 1);
    // Only the file name is written. Reading puts it under the order's FileDir() and lists that
    // path in OptionalFiles().
    Bag().SetString(Key(u".Edit_CI_0.ItemFile"_s), u"/somewhere/else/photo.jpg"_s);
    // NaN stands for "no date": the key is left out of the ini, and reading gives NaN again.
    Bag().SetDateTime(Key(u".Edit_CI_0.Date"_s), qQNaN());

    auto read = RoundTrip();
    EXPECT_EQ(Ini.ReadInteger(u"a.jpg"_s, Key(u".Edit_CustomStringNum"_s), -1), 2);
    EXPECT_EQ(Ini.ReadString(u"a.jpg"_s, Key(u".Edit_CS_1.Value"_s), QString()), u"B{%RETURN%}C"_s);
    EXPECT_EQ(Ini.ReadString(u"a.jpg"_s, Key(u".Edit_CI_0.ItemFile"_s), QString()), u"photo.jpg"_s);
    EXPECT_FALSE(Ini.KeyExists(u"a.jpg"_s, Key(u".Edit_CI_0.Date"_s)));
    EXPECT_FALSE(Ini.KeyExists(u"a.jpg"_s, Key(u".RotateCanvas"_s)));

    const TVMProperties& bag = read->Props();
    EXPECT_TRUE(bag.GetBoolean(Key(u".DatePrint"_s)));
    EXPECT_EQ(bag.GetString(Key(u".Edit_CS_0.Value"_s)), u"A"_s);
    EXPECT_EQ(bag.GetString(Key(u".Edit_CS_1.Value"_s)), u"B\r\nC"_s);
    EXPECT_EQ(bag.GetString(Key(u".Edit_CS_1.FontName"_s)), QString()) << "written empty, read as written";
    EXPECT_EQ(bag.GetString(Key(u".Edit_CS_0.TextType"_s)), QString());
    EXPECT_EQ(bag.GetString(Key(u".Edit_CI_0.ItemFile"_s)), Order->FileDir() + u"photo.jpg"_s);
    EXPECT_TRUE(std::isnan(bag.GetDateTime(Key(u".Edit_CI_0.Date"_s))));
    EXPECT_EQ(Order->OptionalFiles(), QStringList{Order->FileDir() + u"photo.jpg"_s});
    EXPECT_EQ(bag.GetColor(Key(u".Edit_FrameColor"_s)), 0x112233) << "the goods' frame colour by default";
    EXPECT_EQ(bag.GetInteger(Key(u".Edit_FrameU"_s)), 4);
    // A transparent frame stays transparent.
    EXPECT_EQ(bag.GetByte(Key(u".Edit_FrameAlpha"_s), 99), 0);
}

// Keys missing from a block written by hand get defaults. Unlike writing, reading does not close
// gaps: the blank string 0 is skipped, the count stays 2 and "x" keeps index 1.
TEST_F(VMShopGoodsInfoTest, DefaultsOfStringsReadByHand)
{
    const QString s = u"a.jpg"_s;
    Ini.WriteInteger(s, Key(u".Num"_s), 1);
    Ini.WriteBoolean(s, Key(u".Edited"_s), true);
    Ini.WriteInteger(s, Key(u".Edit_Width"_s), 1);
    Ini.WriteInteger(s, Key(u".Edit_Height"_s), 1);
    Ini.WriteInteger(s, Key(u".Edit_CustomStringNum"_s), 2);
    Ini.WriteString(s, Key(u".Edit_CS_0.Value"_s), u"   "_s);
    Ini.WriteString(s, Key(u".Edit_CS_1.Value"_s), u"x"_s);
    Order->ReadGoodsInfo(&Ini, &Entry);
    EXPECT_EQ(Bag().GetInteger(Key(u".Edit_CustomStringNum"_s)), 2);
    EXPECT_FALSE(Bag().ItemExists(Key(u".Edit_CS_0.Value"_s))) << "a blank string leaves a gap";
    EXPECT_EQ(Bag().GetString(Key(u".Edit_CS_1.TextType"_s)), u"ttString"_s);
    EXPECT_EQ(Bag().GetString(Key(u".Edit_CS_1.FontName"_s)), u"ＭＳ ゴシック"_s);
    EXPECT_EQ(Bag().GetInteger(Key(u".Edit_CS_1.FontSize"_s)), 32);
    EXPECT_EQ(Bag().GetColor(Key(u".Edit_CS_1.FrameColor"_s)), 0x00FFFFFF);
}

// PRA-B001 has counts in two sections but is listed once. PRA-B002 stays out, because its count is
// 0 in a.jpg and the positive one stands in :Info, which is no file. PRAB-001 stays out in spite
// of its count of 2.
TEST_F(VMShopGoodsInfoTest, IncludedGoodsFollowTheCountKeys)
{
    Ini.WriteInteger(u"a.jpg"_s, u"PRA-B001.Num"_s, 3);
    Ini.WriteInteger(u"a.jpg"_s, u"PRA-B002.Num"_s, 0);
    Ini.WriteInteger(u"b.jpg"_s, u"PRAB-001.Num"_s, 2);
    Ini.WriteInteger(u"b.jpg"_s, u"DIA-D001.Num"_s, 1);
    Ini.WriteInteger(u"b.jpg"_s, u"PRA-B001.Num"_s, 1);
    Ini.WriteInteger(u":Info"_s, u"PRA-B002.Num"_s, 1);
    ASSERT_TRUE(Order->ResearchIncludedGoods(&Ini));
    EXPECT_EQ(Order->IncludedGoods, (QList<TcmGoods*>{F.Find(PrintA), F.Find(DiscA)}));
}

// Names are compared without case, so PHOTO.jpg counts as a duplicate of photo.jpg but keeps its
// own spelling. The first section keeps its name; b.jpg gets (2) and c.jpg gets (1), so the
// numbers run from the last duplicate back.
TEST_F(VMShopGoodsInfoTest, RepairRenamesLaterDuplicatesWithinAGroup)
{
    const QString folder = F.WriteOrder(u"repair"_s,
                                        u"[a.jpg]\nName=photo.jpg\n[b.jpg]\nName=photo.jpg\n[c.jpg]\nName=PHOTO.jpg\n"
                                        "[d.jpg]\nName=photo.jpg\nGroupCode=1\n"_s,
                                        {});
    Order->SetRootDir(folder);
    Order->RepairShopDataIni();
    // Opened anew after the repair, so the names checked are the ones that reached the disk.
    TVMIniFile ini(Order->ShopDataIniFile());
    EXPECT_EQ(ini.ReadString(u"a.jpg"_s, u"Name"_s, QString()), u"photo.jpg"_s);
    EXPECT_EQ(ini.ReadString(u"b.jpg"_s, u"Name"_s, QString()), u"photo(2).jpg"_s);
    EXPECT_EQ(ini.ReadString(u"c.jpg"_s, u"Name"_s, QString()), u"PHOTO(1).jpg"_s);
    EXPECT_EQ(ini.ReadString(u"d.jpg"_s, u"Name"_s, QString()), u"photo.jpg"_s) << "another group";
}
