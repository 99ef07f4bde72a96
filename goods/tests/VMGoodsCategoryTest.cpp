/*
 * Checks how goods are grouped by category and size, and how the order inside a category is kept.
 * Adding a known code or size hands back the existing entry, so callers can add without looking
 * first. Sort orders the goods by their sort index, while Up and Down swap neighbours and do
 * nothing at the ends.
 */
#include "VMGoods.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(VMGoodsCategory, CodesKeepTheirCaseSizesDoNot)
{
    TcmGoodsCategoryList categories;
    TcmGoodsCategory* upper = categories.Add(u"PRA-B"_s, TcmGoodsSystemType::gstPrint);
    TcmGoodsCategory* lower = categories.Add(u"pra-b"_s, TcmGoodsSystemType::gstPrint);
    EXPECT_NE(upper, lower);
    // The code alone decides identity: adding PRA-B again as a disc returns the first entry, which
    // keeps its print type.
    EXPECT_EQ(categories.Add(u"PRA-B"_s, TcmGoodsSystemType::gstDisc), upper);
    EXPECT_EQ(upper->GoodsSystemType, TcmGoodsSystemType::gstPrint);
    EXPECT_EQ(categories.FindCategory(u"pra-b"_s), lower);
    EXPECT_EQ(categories.FindCategory(u"Pra-B"_s), nullptr);

    TcmGoodsSizeList sizes;
    TcmGoodsSize* l = sizes.Add(u"l"_s);
    // Sizes are stored in upper case, so "l" and "L" meet in one entry.
    EXPECT_EQ(l->Size, u"L"_s);
    EXPECT_EQ(sizes.Add(u"L"_s), l);
    EXPECT_EQ(sizes.FindSize(u"l"_s), l);
    EXPECT_EQ(sizes.Count(), 1);
}

TEST(VMGoodsCategory, SortReIndexUpAndDown)
{
    TcmGoods a(nullptr), b(nullptr), c(nullptr), outside(nullptr);
    TcmGoodsCategory category(u"PRA-B"_s, TcmGoodsSystemType::gstPrint);
    // The repeated goods and the null are both dropped, which leaves three entries.
    for (TcmGoods* g : {&a, &b, &c, &a, static_cast<TcmGoods*>(nullptr)}) category.Add(g);
    ASSERT_EQ(category.Count(), 3);
    category.Sort();
    EXPECT_EQ((std::vector<qint32>{a.SortIndexField(), b.SortIndexField(), c.SortIndexField()}),
              (std::vector<qint32>{0, 1, 2}));

    // An index of -1 sorts before the 0 and 1 given by the first Sort, so the order becomes c, a,
    // b.
    c.SetSortIndex(-1);
    category.Sort();
    EXPECT_EQ(category.Items(0), &c);
    EXPECT_EQ(category.FindGoods(&a), 1);

    category.Up(&c);    // first: nothing
    category.Down(&b);  // last: nothing
    category.Down(&outside);
    EXPECT_EQ(category.List, (std::vector<TcmGoods*>{&c, &a, &b}));
    category.Down(&c);
    EXPECT_EQ(category.List, (std::vector<TcmGoods*>{&a, &c, &b}));
    category.Up(&b);
    EXPECT_EQ(category.List, (std::vector<TcmGoods*>{&a, &b, &c}));
    EXPECT_EQ(category.FindGoods(nullptr), -1);
}

}  // namespace
