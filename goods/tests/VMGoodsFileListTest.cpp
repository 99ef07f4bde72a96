/*
 * Checks the lists the goods list builds from a set of files: grouped custom prints, video order,
 * sorted file lists, random order and copied orders. Items are picked by the goods code in their
 * property keys, so one input can hold orders for several goods. Grouping and sorting read further
 * properties such as GroupCode, Date and SortIndex. The tests also check what stays on the input
 * entries and which calls return null rather than an empty list.
 */
#include "VMGoodsOrderTestSupport.h"
#include "VMException.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A custom print (the goods file's print made custom here), the ordinary prints X1 and X10,
// and a sorted print PRA-B01.
struct VMFileListFixture : VMGoodsFixture
{
    TcmGoods* Custom;
    TcmGoods* A1;
    TcmGoods* A10;
    TcmGoods* B1;

    // Loads four ordinary prints and then makes PRA-C01 custom in memory, so no customprint.ini is
    // needed. The mode must be set after loading, since the loaded goods ini says otherwise.
    VMFileListFixture()
    {
        Builder.WriteGoodsIni(u"1"_s, VMIniText::PrintGoods(u"PRA-C01"_s));
        Builder.WriteGoodsIni(u"2"_s, VMIniText::PrintGoods(u"PRA-X1"_s));
        Builder.WriteGoodsIni(u"3"_s, VMIniText::PrintGoods(u"PRA-X10"_s));
        Builder.WriteGoodsIni(u"4"_s, VMIniText::PrintGoods(u"PRA-B01"_s));
        EXPECT_TRUE(List.LoadFromDir(Builder.Root(), QString()));
        Custom = List.FindGoods(u"PRA-C01"_s);
        A1 = List.FindGoods(u"PRA-X1"_s);
        A10 = List.FindGoods(u"PRA-X10"_s);
        B1 = List.FindGoods(u"PRA-B01"_s);
        Custom->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
        Custom->CustomPrintSetting.ImageNum = 4;
    }
};

TEST(VMGoodsFileList, CustomPrintGroupsAndHeadings)
{
    VMFileListFixture f;
    const QString c = f.Custom->GoodsCode();
    TVMFilesEx files;
    // The -1 leaves the count unset, and the last number is the group code. Zoo has the lower
    // code, 3 against 7, so name order and code order give different results.
    VMAddItem(files, u"b2"_s, c, true, -1, 7)->Props().SetString(u"GroupName"_s, u"Beach"_s);
    VMAddItem(files, u"a1"_s, c, true, -1, 3)->Props().SetString(u"GroupName"_s, u"Zoo"_s);
    VMAddItem(files, u"b1"_s, c, true, -1, 7)->Props().SetString(u"GroupName"_s, u"Beach"_s);
    // This entry is not selected, and a2 is selected for another goods, so neither may appear in a
    // list.
    VMAddItem(files, u"x"_s, c, false, -1, 3);
    VMAddItem(files, u"a2"_s, u"OTHER"_s, true, -1, 3);

    // PrintGroup 2 with two groups: headings, groups in name order, photos by name.
    f.Custom->CustomPrintSetting.PrintGroup = 2;
    auto list = f.List.GetListForCustomPrint(&files, f.Custom, false, true);
    EXPECT_EQ(VMNames(list.get()), (QStringList{u"#Beach"_s, u"b1"_s, u"b2"_s, u"#Zoo"_s, u"a1"_s}));
    // A heading carries the code of the group it opens, here Beach with 7.
    EXPECT_EQ(list->Items(0)->Props().GetInteger(u"GroupCode"_s), 7);

    // With one group: no heading.
    files.Items(1)->Props().SetInteger(u"GroupCode"_s, 7);
    EXPECT_EQ(VMNames(f.List.GetListForCustomPrint(&files, f.Custom, false, true).get()),
              (QStringList{u"a1"_s, u"b1"_s, u"b2"_s}));

    // Flat whatever the groups; unsorted keeps the input order.
    files.Items(1)->Props().SetInteger(u"GroupCode"_s, 3);
    f.Custom->CustomPrintSetting.PrintGroup = 0;
    EXPECT_EQ(VMNames(f.List.GetListForCustomPrint(&files, f.Custom, false, false).get()),
              (QStringList{u"b2"_s, u"a1"_s, u"b1"_s}));

    // Bundle names: 0 -> 101VELTM, 899 -> 1000VELTM, which sorts first.
    f.Custom->CustomPrintSetting.PrintGroup = 1;
    // The name is the group code plus 101. The names are compared as text, so 1000VELTM comes
    // before 101VELTM: at the third character 0 is less than 1.
    files.Items(0)->Props().SetInteger(u"GroupCode"_s, 0);
    files.Items(2)->Props().SetInteger(u"GroupCode"_s, 0);
    files.Items(1)->Props().SetInteger(u"GroupCode"_s, 899);
    EXPECT_EQ(VMNames(f.List.GetListForCustomPrint(&files, f.Custom, true, true).get()),
              (QStringList{u"#1000VELTM"_s, u"a1"_s, u"#101VELTM"_s, u"b1"_s, u"b2"_s}));

    // Not a custom print, or nothing given: none; nothing selected: empty.
    EXPECT_EQ(f.List.GetListForCustomPrint(&files, f.B1, false, true), nullptr);
    // Callers must tell the two results apart: null means that no list can be built, while an
    // empty list means that nothing was selected.
    EXPECT_EQ(f.List.GetListForCustomPrint(nullptr, f.Custom, false, true), nullptr);
    TVMFilesEx none;
    VMAddItem(none, u"n"_s, c, false);
    EXPECT_EQ(f.List.GetListForCustomPrint(&none, f.Custom, false, true)->Count(), 0);
}

TEST(VMGoodsFileList, SortDirReversesGroupDateAndNameTogether)
{
    VMFileListFixture f;
    const QString c = f.Custom->GoodsCode();
    TVMFilesEx files;
    // The dates are set so that b and c tie at 100 and fall back to the name, while a is later
    // although its name comes first.
    VMAddItem(files, u"b"_s, c, true, -1, 1)->Props().SetDateTime(u"Date"_s, 100);
    VMAddItem(files, u"a"_s, c, true, -1, 1)->Props().SetDateTime(u"Date"_s, 200);
    VMAddItem(files, u"c"_s, c, true, -1, 1)->Props().SetDateTime(u"Date"_s, 100);
    VMAddItem(files, u"z"_s, c, true, -1, 0)->SetDate(300);
    f.Custom->Props.SetBoolean(u"SortUseDate"_s, true);
    // The group is compared first, so z in group 0 leads despite the latest date. Group 1 follows
    // by date and then by name.
    EXPECT_EQ(VMNames(f.List.GetListForCustomPrint(&files, f.Custom, false, true).get()),
              (QStringList{u"z"_s, u"b"_s, u"c"_s, u"a"_s}));
    // The whole comparison is turned round, so the group order flips as well and z goes last.
    f.Custom->Props.SetInteger(u"SortDir"_s, 1);
    EXPECT_EQ(VMNames(f.List.GetListForCustomPrint(&files, f.Custom, false, true).get()),
              (QStringList{u"a"_s, u"c"_s, u"b"_s, u"z"_s}));
    f.Custom->Props.SetBoolean(u"SortUseDate"_s, false);
    // Without dates only group and name count: group 1 in falling name order, then group 0.
    EXPECT_EQ(VMNames(f.List.GetListForCustomPrint(&files, f.Custom, false, true).get()),
              (QStringList{u"c"_s, u"b"_s, u"a"_s, u"z"_s}));
}

TEST(VMGoodsFileList, VideoListKeepsEachGroupInInputOrder)
{
    VMFileListFixture f;
    const QString c = f.A1->GoodsCode();
    TVMFilesEx files;
    // This entry comes first in the input but has group code 1, so it must end up behind group 0.
    VMAddItem(files, u"late"_s, c, true, -1, 1);
    VMAddItem(files, u"v3"_s, c, true, -1, 0);
    VMAddItem(files, u"skip"_s, c, false, -1, 0);
    VMAddItem(files, u"v1"_s, c, true, -1, 0);
    VMAddItem(files, u"v2"_s, c, true, -1, 0);
    EXPECT_EQ(VMNames(f.List.GetListForVideo(&files, f.A1).get()),
              (QStringList{u"v3"_s, u"v1"_s, u"v2"_s, u"late"_s}));
    // The positions stay on the input entries.
    EXPECT_EQ(files.Items(3)->Props().GetInteger(u"sort_idx"_s, -1), 2);
    EXPECT_FALSE(files.Items(2)->Props().ItemExists(u"sort_idx"_s));
}

TEST(VMGoodsFileList, FileListCountsAndSortIndexes)
{
    VMFileListFixture f;
    const QString c = f.B1->GoodsCode();
    TVMFilesEx files;
    // The sort indexes 5, 1 and 3 differ from the input order, so sorting is visible in the
    // result.
    VMAddItem(files, u"three"_s, c, true, 3)->Props().SetInteger(c + u".SortIndex"_s, 5);
    VMAddItem(files, u"none"_s, c, true)->Props().SetInteger(c + u".SortIndex"_s, 1);
    VMAddItem(files, u"zero"_s, c, true, 0)->Props().SetInteger(c + u".SortIndex"_s, 3);
    VMAddItem(files, u"off"_s, c, false, 9);
    const auto list = f.List.GetFileList(f.B1, &files);
    ASSERT_NE(list, nullptr);
    // PRA-B goods are sorted by their sort index.
    EXPECT_EQ(VMNames(list.get()), (QStringList{u"none"_s, u"zero"_s, u"three"_s}));
    // A missing count and a count of 0 both become 1 in the list; the given 3 stays.
    EXPECT_EQ(list->Items(0)->Props().GetInteger(c + u".Num"_s), 1);
    EXPECT_EQ(list->Items(1)->Props().GetInteger(c + u".Num"_s), 1);
    EXPECT_EQ(list->Items(2)->Props().GetInteger(c + u".Num"_s), 3);
    // The input keeps its counts.
    EXPECT_FALSE(files.Items(1)->Props().ItemExists(c + u".Num"_s));
    // An unsorted goods keeps the input order.
    const QString a = f.A1->GoodsCode();
    TVMFilesEx plain;
    VMAddItem(plain, u"2"_s, a)->Props().SetInteger(a + u".SortIndex"_s, 2);
    VMAddItem(plain, u"1"_s, a)->Props().SetInteger(a + u".SortIndex"_s, 1);
    EXPECT_EQ(VMNames(f.List.GetFileList(f.A1, &plain).get()), (QStringList{u"2"_s, u"1"_s}));
    // GetList gives the same selected entries in the same order as GetFileList.
    EXPECT_EQ(VMNames(f.List.GetList(&files, f.B1).get()), (QStringList{u"none"_s, u"zero"_s, u"three"_s}));

    TVMFilesEx unselected;
    VMAddItem(unselected, u"off"_s, c, false);
    // With nothing selected this call returns null, unlike GetListForCustomPrint, which returns an
    // empty list.
    EXPECT_EQ(f.List.GetFileList(f.B1, &unselected), nullptr);

    try {
        // The null list must throw. The catch is written out because the message and the section
        // text are both compared.
        f.List.SortFileList(f.B1, nullptr);
        ADD_FAILURE();
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"Argument \"Files\" is wrong"_s);
        EXPECT_EQ(e.Section(), u"TcmGoodsList.SortFileList(AGoods: TcmGoods; AFiles: TVMFilesEx"_s);
    }
}

TEST(VMGoodsFileList, RandomListsComeFromOneSeededGenerator)
{
    VMFileListFixture f;
    TVMFilesEx files;
    // Only odd entries carry the goods code, which shows that the shuffle ignores orders.
    for (int i = 0; i < 20; ++i) VMAddItem(files, QString::number(i), i % 2 ? f.A1->GoodsCode() : QString());
    f.List.SetRandomSeed(42);
    const QStringList first = VMNames(f.List.GetRandomFileList(&files).get());
    // Drawn without seeding again, so the generator carries on and gives another order.
    const QStringList second = VMNames(f.List.GetRandomFileList(&files).get());
    // The same seed starts the sequence over and repeats the first list.
    f.List.SetRandomSeed(42);
    EXPECT_EQ(VMNames(f.List.GetRandomFileList(&files).get()), first);
    EXPECT_NE(second, first);
    // A permutation of the whole list, selected or not.
    QStringList sorted = first;
    // Sorted as numbers, since as text "10" would come before "2" and the result would not match
    // the input 0 to 19.
    std::sort(sorted.begin(), sorted.end(), [](const QString& A, const QString& B) { return A.toInt() < B.toInt(); });
    EXPECT_EQ(sorted, VMNames(&files));
    EXPECT_EQ(f.List.GetRandomFileList(nullptr), nullptr);
}

TEST(VMGoodsFileList, CopyOrderTakesOnlyTheGoodsOwnKeys)
{
    VMFileListFixture f;
    const QString from = f.A1->GoodsCode();   // PRA-X1
    const QString other = f.A10->GoodsCode();  // PRA-X10
    const QString to = f.B1->GoodsCode();
    TVMFilesEx files;
    TVMFileEx* item = VMAddItem(files, u"p"_s, from, true, 2);
    item->Props().SetBoolean(from + u".DatePrint"_s, true);
    item->Props().SetBoolean(from + u".Edited"_s, true);
    item->Props().SetInteger(from + u".Edit_X"_s, 12);
    // PRA-X1 is also the beginning of PRA-X10, so a key has to match the code up to the dot.
    item->Props().SetInteger(other + u".Num"_s, 9);
    TVMFileEx* unselected = VMAddItem(files, u"q"_s, from, false, 4);

    // With false the plain order values are copied, DatePrint among them, while Edited and the
    // Edit_ keys stay behind.
    f.List.CopyOrder(&files, f.A1, f.B1, false);
    EXPECT_TRUE(item->Props().GetBoolean(to + u".Selected"_s));
    EXPECT_EQ(item->Props().GetInteger(to + u".Num"_s), 2);
    EXPECT_TRUE(item->Props().GetBoolean(to + u".DatePrint"_s));
    EXPECT_FALSE(item->Props().ItemExists(to + u".Edited"_s));
    EXPECT_FALSE(item->Props().ItemExists(to + u".Edit_X"_s));
    // Matching by the bare code would turn PRA-X10.Num into PRA-B010.Num, which is the key looked
    // for here.
    EXPECT_FALSE(item->Props().ItemExists(to + u"0.Num"_s));
    EXPECT_FALSE(unselected->Props().ItemExists(to + u".Num"_s));

    // With true the edit values come along too.
    f.List.CopyOrder(&files, f.A1, f.B1, true);
    EXPECT_EQ(item->Props().GetInteger(to + u".Edit_X"_s), 12);
    EXPECT_TRUE(item->Props().GetBoolean(to + u".Edited"_s));
}

}  // namespace
