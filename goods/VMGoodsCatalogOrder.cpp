// The goods list's order operations over the items of the catalog.
#include "VMGoods.h"

#include "VMCatalog.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;

// Tests the boolean property "<GoodsCode>.Selected" of each item, so goods with code "L" pick the
// items where "L.Selected" is true. The result keeps catalog order and is empty for a null
// argument.
std::vector<TcaItem*> TcmGoodsList::GetGoodsSelectedItems(TVMCatalog* ACatalog, const TcmGoods* AGoods) const
{
    std::vector<TcaItem*> result;
    if (!ACatalog || !AGoods) return result;
    const QString key = AGoods->GoodsCode() + u".Selected"_s;
    try {
        for (int i = 0; i < ACatalog->Items().Count(); ++i) {
            TcaItem* item = ACatalog->Items().Items(i);
            if (item->Props().GetBoolean(key, false)) result.push_back(item);
        }
    } catch (...) {
        // A throw halfway drops the items found so far, so the caller never gets a partial
        // selection.
        result.clear();
    }
    return result;
}

void TcmGoodsList::PrintOrderCopyToDiscOrder(TVMCatalog* ACatalog, const TcmGoods* ADiscGoods)
{
    if (!ACatalog || !ADiscGoods) return;
    QMutexLocker lock(&FStatusLock);
    const QString disc = ADiscGoods->GoodsCode();
    for (const auto& goods : FItems) {
        if (!goods->Enabled || !goods->Status().Selected || !goods->IsPrintGoods()) continue;
        for (TcaItem* item : GetGoodsSelectedItems(ACatalog, goods.get())) {
            // An item that points to a parent is replaced by it, so two selected children of one
            // parent lead to a single disc entry: the second finds the parent already marked.
            if (auto* parent = static_cast<TcaItem*>(item->Props().GetPointer(u"ParentItem"_s, nullptr))) item = parent;
            if (item->IsBroken()) continue;
            // An item already chosen for the disc keeps its own Num instead of being reset to 1.
            if (item->Props().GetBoolean(disc + u".Selected"_s, false)) continue;
            item->Props().SetBoolean(disc + u".Selected"_s, true);
            item->Props().SetInteger(disc + u".Num"_s, 1);
        }
    }
}

void TcmGoodsList::ReCalcStatus(TcmGoods* AGoods, const TVMCatalog* ACatalog)
{
    if (!ACatalog) return;
    // The file set is owned here and freed on return, after the overload has used it.
    const std::unique_ptr<TVMFilesEx> files = ACatalog->GetFilesEx();
    ReCalcStatus(AGoods, files.get());
}

void TcmGoodsList::ReCalcStatusAll(const TVMCatalog* ACatalog)
{
    if (!ACatalog) return;
    const std::unique_ptr<TVMFilesEx> files = ACatalog->GetFilesEx();
    ReCalcStatusAll(files.get());
}

void TcmGoodsList::RefreshSelected(const TVMCatalog* ACatalog)
{
    if (!ACatalog) return;
    const std::unique_ptr<TVMFilesEx> files = ACatalog->GetFilesEx();
    RefreshSelected(files.get());
}

bool TcmGoodsList::IsSelectedPrintGoods(const TVMCatalog* ACatalog) const
{
    if (!ACatalog) return false;
    // Status is read under the lock, and the first match ends the search.
    QMutexLocker lock(&FStatusLock);
    for (const auto& goods : FItems)
        if (goods->Enabled && goods->Status().Selected && goods->IsPrintGoods()) return true;
    return false;
}
