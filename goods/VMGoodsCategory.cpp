/*
 * Groups goods by category and by size, without repeats inside a group. The two list classes own
 * their groups, while a group holds plain pointers to goods, which must outlive their use there.
 * Order inside a category lives in the sort index of each goods: Sort arranges by it and then
 * renumbers from 0, and Up and Down swap two neighbouring indexes and sort again.
 */
#include "VMGoods.h"

#include <algorithm>

namespace {

// Null and goods already present are ignored, so adding twice is harmless.
template <typename List>
void addOnce(List& AList, TcmGoods* AGoods)
{
    if (AGoods && std::find(AList.begin(), AList.end(), AGoods) == AList.end()) AList.push_back(AGoods);
}

template <typename List>
int findIn(const List& AList, const TcmGoods* AGoods)
{
    if (!AGoods) return -1;
    const auto it = std::find(AList.begin(), AList.end(), AGoods);
    return it == AList.end() ? -1 : static_cast<int>(it - AList.begin());
}

}  // namespace

void TcmGoodsCategory::Add(TcmGoods* AGoods)
{
    addOnce(List, AGoods);
}

int TcmGoodsCategory::FindGoods(const TcmGoods* AGoods) const
{
    return findIn(List, AGoods);
}

// The sort is stable, so equal indexes keep their present order: indexes 5, 2, 5 become 2, 5, 5
// and are then renumbered 0, 1, 2.
void TcmGoodsCategory::Sort()
{
    std::stable_sort(List.begin(), List.end(),
                     [](const TcmGoods* A, const TcmGoods* B) { return A->SortIndexField() < B->SortIndexField(); });
    ReIndex();
}

void TcmGoodsCategory::ReIndex()
{
    for (int i = 0; i < Count(); ++i) List[static_cast<size_t>(i)]->SetSortIndex(i);
}

// Expects distinct indexes in list order, as Sort leaves them. For the goods at position 2 the
// indexes 1 and 2 change places, and sorting moves it to position 1. The first goods and unknown
// goods stay put.
void TcmGoodsCategory::Up(TcmGoods* AGoods)
{
    const int p = FindGoods(AGoods);
    if (p <= 0) return;
    TcmGoods* before = List[static_cast<size_t>(p - 1)];
    const qint32 index = before->SortIndexField();
    before->SetSortIndex(AGoods->SortIndexField());
    AGoods->SetSortIndex(index);
    Sort();
}

void TcmGoodsCategory::Down(TcmGoods* AGoods)
{
    const int p = FindGoods(AGoods);
    // Covers goods not found (-1) and the last one, which has no successor.
    if (p < 0 || p >= Count() - 1) return;
    TcmGoods* after = List[static_cast<size_t>(p + 1)];
    const qint32 index = after->SortIndexField();
    after->SetSortIndex(AGoods->SortIndexField());
    AGoods->SetSortIndex(index);
    Sort();
}

TcmGoodsCategory* TcmGoodsCategoryList::Add(const QString& ACategoryCode, TcmGoodsSystemType AGoodsSystemType)
{
    // An existing category is returned as it is, and its system type is not replaced by the one
    // passed.
    if (TcmGoodsCategory* found = FindCategory(ACategoryCode)) return found;
    FItems.push_back(std::make_unique<TcmGoodsCategory>(ACategoryCode, AGoodsSystemType));
    return FItems.back().get();
}

TcmGoodsCategory* TcmGoodsCategoryList::FindCategory(const QString& ACategoryCode) const
{
    for (const auto& category : FItems)
        if (category->CategoryCode == ACategoryCode) return category.get();
    return nullptr;
}

void TcmGoodsCategoryList::SortAll()
{
    for (const auto& category : FItems) category->Sort();
}

void TcmGoodsSize::Add(TcmGoods* AGoods)
{
    addOnce(List, AGoods);
}

int TcmGoodsSize::FindGoods(const TcmGoods* AGoods) const
{
    return findIn(List, AGoods);
}

TcmGoodsSize* TcmGoodsSizeList::Add(const QString& ASize)
{
    // Sizes are stored in upper case and compared without case, so "a4" and "A4" share one entry.
    const QString size = ASize.toUpper();
    if (TcmGoodsSize* found = FindSize(size)) return found;
    FItems.push_back(std::make_unique<TcmGoodsSize>(size));
    return FItems.back().get();
}

TcmGoodsSize* TcmGoodsSizeList::FindSize(const QString& ASize) const
{
    for (const auto& size : FItems)
        if (size->Size.compare(ASize, Qt::CaseInsensitive) == 0) return size.get();
    return nullptr;
}
