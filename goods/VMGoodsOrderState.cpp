/*
 * Takes the price and sort settings of the goods from a property bag, counts the selected files
 * into each goods' status and sums up the order. Setting keys are made of prefix, goods code, dot
 * and field name, while the keys on the files have no prefix. The totals only read what is stored
 * in Status and PriceSetting, so the prices must be set and the status recalculated before they
 * are asked for. ReCalcStatusAll also clears the goods' caches, which ReCalcStatus for a single
 * goods leaves to its caller.
 */
#include "VMGoods.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// gstNone works as a wildcard, so the totals called with it cover goods of every type.
bool ofType(const TcmGoods& AGoods, TcmGoodsSystemType AType)
{
    return AType == TcmGoodsSystemType::gstNone || AGoods.GoodsSystemType == AType;
}

}  // namespace

bool TcmGoodsList::InitPriceSetting(const TVMProperties* AProps, bool AMerge, const QString& APrefix)
{
    for (int i = 0; i < Count(); ++i) {
        TcmGoods* goods = Items(i);
        if (!AProps) {
            goods->Enabled = true;
            goods->PriceSetting = goods->DefaultPrice;
            continue;
        }
        const QString head = APrefix + goods->GoodsCode() + u'.';
        // When merging, the Enabled key decides whether the bag says anything about this goods.
        // Without it the goods keeps its prices and its Enabled flag, even if price keys are
        // present.
        if (AMerge && !AProps->ItemExists(head + u"Enabled"_s)) continue;
        goods->Enabled = AProps->GetBoolean(head + u"Enabled"_s, false);
        TcmGoodsPriceSetting& p = goods->PriceSetting;
        // This is the fallback for missing keys: the current prices when merging, otherwise the
        // goods' defaults, so that nothing from an earlier bag survives.
        const TcmGoodsPriceSetting from = AMerge ? goods->PriceSetting : goods->DefaultPrice;
        p.BasePrice = AProps->GetInteger(head + u"BasePrice"_s, from.BasePrice);
        qint32 TcmGoodsPriceSetting::* const prices[] = {&TcmGoodsPriceSetting::Price1, &TcmGoodsPriceSetting::Price2,
                                                       &TcmGoodsPriceSetting::Price3, &TcmGoodsPriceSetting::Price4,
                                                       &TcmGoodsPriceSetting::Price5};
        qint32 TcmGoodsPriceSetting::* const limits[] = {&TcmGoodsPriceSetting::Limit1, &TcmGoodsPriceSetting::Limit2,
                                                       &TcmGoodsPriceSetting::Limit3, &TcmGoodsPriceSetting::Limit4,
                                                       &TcmGoodsPriceSetting::Limit5};
        // The two member tables run in step: n = 0 reads Price1 and Limit1, n = 4 reads Price5 and
        // Limit5.
        for (int n = 0; n < 5; ++n) {
            const QString number = QString::number(n + 1);
            p.*prices[n] = AProps->GetInteger(head + u"Price"_s + number, from.*prices[n]);
            p.*limits[n] = AProps->GetInteger(head + u"Limit"_s + number, from.*limits[n]);
        }
    }
    return true;
}

void TcmGoodsList::SetSortIndex(const TVMProperties* AProps, const QString& APrefix)
{
    for (int i = 0; i < Count(); ++i) {
        TcmGoods* goods = Items(i);
        goods->SetSortIndex(AProps ? AProps->GetInteger(APrefix + goods->GoodsCode() + u".SortIndex"_s, -1) : -1);
    }
    RefreshInfos();
}

// The status is rebuilt from scratch, so repeated calls do not add up. With null AFiles it stays
// in its reset state.
void TcmGoodsList::ReCalcStatus(TcmGoods* AGoods, const TVMFilesEx* AFiles)
{
    if (!AGoods) return;
    TcmGoodsStatus& status = AGoods->Status();
    status = {};
    if (!AFiles) return;
    const QString code = AGoods->GoodsCode();
    for (int i = 0; i < AFiles->Count(); ++i) {
        const TVMProperties& props = AFiles->GetItems(i)->Props();
        if (!props.GetBoolean(code + u".Selected"_s, false)) continue;
        ++status.SelectedNum;
        // A selected print counts at least once. Three selected files with Num 2, Num 0 and no Num
        // give 2 + 1 + 1 = 4.
        if (AGoods->IsPrintGoods()) status.OrderNum += std::max(1, props.GetInteger(code + u".Num"_s, 1));
    }
    status.Selected = status.SelectedNum > 0;
    // Goods that are not prints are ordered once, however many files are selected for them.
    if (status.Selected && !AGoods->IsPrintGoods()) status.OrderNum = 1;
}

void TcmGoodsList::ReCalcStatusAll(const TVMFilesEx* AFiles)
{
    for (int i = 0; i < Count(); ++i) ReCalcStatus(Items(i), AFiles);
    // The caches are cleared after the last status is written, so they cannot be left from before
    // the recount.
    ClearCacheAll();
}

qint32 TcmGoodsList::GetTotalOrderNum(TcmGoodsSystemType AType) const
{
    qint32 total = 0;
    for (int i = 0; i < Count(); ++i)
        if (const TcmGoods* goods = Items(i); goods->Status().Selected && ofType(*goods, AType))
            total += goods->Status().OrderNum;
    return total;
}

qint32 TcmGoodsList::GetTotalPrice(TcmGoodsSystemType AType) const
{
    qint32 total = 0;
    for (int i = 0; i < Count(); ++i)
        if (const TcmGoods* goods = Items(i); goods->Status().Selected && ofType(*goods, AType))
            total += goods->PriceSetting.BasePrice + goods->PriceSetting.Price1 * goods->Status().OrderNum;
    return total;
}

void TcmGoodsList::ClearAllGoodsStatus()
{
    for (int i = 0; i < Count(); ++i) Items(i)->ClearStatus(false);
}

void TcmGoodsList::ClearCacheAll()
{
    for (int i = 0; i < Count(); ++i) Items(i)->ClearCache();
}
