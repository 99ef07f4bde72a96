// The goods list's order operations over real catalog items.
#include "VMGoodsTestSupport.h"

#include "VMCatalog.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Both goods are loaded from ini files, and an item's order lives in its own properties under keys
// that begin with the goods code, such as PRA-B01.Num. Print and Disc point at entries of List.
struct VMCatalogOrderFixture : VMGoodsFixture
{
    TVMCatalog Catalog;
    TcmGoods* Print;
    TcmGoods* Disc;

    VMCatalogOrderFixture()
    {
        Builder.WriteGoodsIni(u"1"_s, VMIniText::PrintGoods(u"PRA-B01"_s));
        Builder.WriteGoodsIni(u"2"_s, VMIniText::DiscGoods(u"DIA-001"_s));
        EXPECT_TRUE(List.LoadFromDir(Builder.Root(), QString()));
        List.InitPriceSetting(nullptr, false, QString());
        Print = List.FindGoods(u"PRA-B01"_s);
        Disc = List.FindGoods(u"DIA-001"_s);
    }

    // Writes a real file and adds it to the catalog. The count is stored even when the item is not
    // selected, and no DIA-001 key is set, so such a key found later was put there by the call
    // under test.
    TcaItem* Item(const QString& AName, bool APrintSelected, qint32 ANum = 1)
    {
        TcaItem* item = Catalog.Items().Add(Dir.Write(AName, "x"), nullptr);
        EXPECT_NE(item, nullptr);
        item->Props().SetBoolean(u"PRA-B01.Selected"_s, APrintSelected);
        item->Props().SetInteger(u"PRA-B01.Num"_s, ANum);
        return item;
    }
};

TEST(VMGoodsCatalogOrder, StatusAndSelectionFromTheCatalog)
{
    VMCatalogOrderFixture f;
    // With this flag set the expected OrderNum is 2 + 3 = 5; the 5 stored on the unselected b.jpg
    // does not count.
    f.Print->AppointTheNumber = true;
    TcaItem* a = f.Item(u"a.jpg"_s, true, 2);
    f.Item(u"b.jpg"_s, false, 5);
    TcaItem* c = f.Item(u"c.jpg"_s, true, 3);
    EXPECT_EQ(f.List.GetGoodsSelectedItems(&f.Catalog, f.Print), (std::vector<TcaItem*>{a, c}));

    f.List.ReCalcStatusAll(&f.Catalog);
    EXPECT_EQ(f.Print->Status().SelectedNum, 2);
    EXPECT_EQ(f.Print->Status().OrderNum, 5);
    EXPECT_FALSE(f.Disc->Status().Selected);
    EXPECT_TRUE(f.List.IsSelectedPrintGoods(&f.Catalog));
    EXPECT_FALSE(f.List.IsSelectedPrintGoods(nullptr));

    // The print order goes to the disc: parent items stand for their frames, broken ones stay out.
    TcaItem* parent = f.Item(u"movie.mp4"_s, false);
    // c.jpg is ordered as a print while its parent movie.mp4 is not, so a disc order found on the
    // parent can only stem from c.jpg.
    c->Props().SetPointer(u"ParentItem"_s, parent);
    TcaItem* broken = f.Item(u"d.jpg"_s, true);
    broken->SetBroken(true);
    f.List.PrintOrderCopyToDiscOrder(&f.Catalog, f.Disc);
    EXPECT_TRUE(a->Props().GetBoolean(u"DIA-001.Selected"_s));
    // The print count of 2 is not carried over; the disc order starts at 1.
    EXPECT_EQ(a->Props().GetInteger(u"DIA-001.Num"_s), 1);
    EXPECT_TRUE(parent->Props().GetBoolean(u"DIA-001.Selected"_s));
    EXPECT_FALSE(c->Props().ItemExists(u"DIA-001.Selected"_s));
    EXPECT_FALSE(broken->Props().ItemExists(u"DIA-001.Selected"_s));

    // Two items count for the disc, a.jpg and movie.mp4.
    f.List.ReCalcStatus(f.Disc, &f.Catalog);
    EXPECT_EQ(f.Disc->Status().SelectedNum, 2);
    f.List.ClearAllGoodsStatus();
    // Refreshing brings back only the Selected flag. SelectedNum stays at the cleared 0, since the
    // count comes from ReCalcStatus.
    f.List.RefreshSelected(&f.Catalog);
    EXPECT_TRUE(f.Disc->Status().Selected);
    EXPECT_EQ(f.Disc->Status().SelectedNum, 0);
}

TEST(VMGoodsCatalogOrder, CopyOrderOnCatalogItems)
{
    VMCatalogOrderFixture f;
    TcaItem* a = f.Item(u"a.jpg"_s, true, 4);
    a->Props().SetInteger(u"PRA-B01.Edit_X"_s, 3);
    TcaItem* b = f.Item(u"b.jpg"_s, false, 6);
    f.List.CopyOrder(&f.Catalog, f.Print, f.Disc, false);
    EXPECT_EQ(a->Props().GetInteger(u"DIA-001.Num"_s), 4);
    EXPECT_FALSE(a->Props().ItemExists(u"DIA-001.Edit_X"_s));
    EXPECT_FALSE(b->Props().ItemExists(u"DIA-001.Num"_s));
    // Source and target are the same goods here, so nothing may be added: three PRA-B01 keys
    // (Selected, Num, Edit_X) and two DIA-001 keys (Selected, Num) make 5.
    f.List.CopyOrder(&f.Catalog, f.Print, f.Print, true);
    EXPECT_EQ(a->Props().Count(), 5);
}

}  // namespace
