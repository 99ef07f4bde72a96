// The order status of every goods, derived from the items' "<code>.Selected" and "<code>.Num",
// and the totals of the goods list.
#include "VMGoods.h"

#include <QMutexLocker>
#include <QtNumeric>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Disc room kept for each frame image exported from a video.
constexpr qint64 ExportImageReserveBytes = 102400;

bool isDiscType(TcmGoodsSystemType AType)
{
    return AType == TcmGoodsSystemType::gstDisc || AType == TcmGoodsSystemType::gstDiscCopy;
}

}  // namespace

// The swap takes the lock that GetShopDataDiscs holds while it splits, so the splitter cannot be
// replaced in the middle of a split. With a null splitter GetShopDataDiscs returns null.
void TcmGoodsList::SetDiscSplitter(std::shared_ptr<TcmGoodsDiscSplitter> ASplitter)
{
    QMutexLocker lock(&FStatusLock);
    FDiscSplitter = std::move(ASplitter);
}

// Goods are matched by address, and the first holder in list order wins. With ACheckSelected an
// unselected holder is passed over and the search goes on. The result still belongs to the list.
TcmGoods* TcmGoodsList::FindOptionalHolder(const TcmGoods* AOptional, bool ACheckSelected) const
{
    if (!AOptional) return nullptr;
    QMutexLocker lock(&FStatusLock);
    for (const auto& goods : FItems) {
        const auto& list = goods->OptionalGoodsList;
        if (std::find(list.begin(), list.end(), AOptional) == list.end()) continue;
        if (ACheckSelected && !goods->Status().Selected) continue;
        return goods.get();
    }
    return nullptr;
}

// Null means that no split is available: wrong goods or disc type, nothing to split, no splitter,
// or a failed build. Callers then keep their own count.
std::unique_ptr<TcmGoodsDiscs> TcmGoodsList::GetShopDataDiscs(const TcmGoods* AGoods, const TVMFilesEx* AFiles)
{
    if (!AGoods || !AFiles || AFiles->Count() == 0 || !AGoods->IsDiscGoods()) return nullptr;
    // Only these disc types can be split.
    const TcmGoodsDiscType type = AGoods->DiscSetting.DiscType;
    if (type != TcmGoodsDiscType::dtCD && type != TcmGoodsDiscType::dtDVD && type != TcmGoodsDiscType::dtBluray)
        return nullptr;
    QMutexLocker lock(&FStatusLock);
    std::unique_ptr<TVMFilesEx> list = GetList(AFiles, AGoods);
    if (!list || list->Count() == 0 || !FDiscSplitter) return nullptr;
    const QString code = AGoods->GoodsCode();
    // The count is fixed before placeholders are appended, so the loop visits only the files that
    // came from GetList.
    const int count = list->Count();
    for (int i = 0; i < count; ++i) {
        const TVMFileEx* file = list->Items(i);
        if (!file->Props().GetBoolean(code + u".ExportImages"_s, false)) continue;
        const QString path = file->Path();
        const TDateTime date = file->Date();
        // Each possible exported image gets a placeholder so that the splitter leaves room for it.
        // A MaxNum of 3 adds three entries, 307200 bytes together, with paths ending in 0, 1 and
        // 2.
        for (qint32 j = 0; j < AGoods->ExportImagesSetting.MaxNum; ++j) {
            TVMFileEx* dummy = list->Add();
            dummy->SetPath(path + u"_ExportImageDUMMY_"_s + QString::number(j));
            dummy->SetSize(ExportImageReserveBytes);
            dummy->SetDate(date);
            dummy->SetIsDir(false);
            // The placeholders carry the same selection keys as real files, marking them as
            // ordered once for these goods.
            dummy->Props().SetBoolean(code + u".Selected"_s, true);
            dummy->Props().SetInteger(code + u".Num"_s, 1);
        }
    }
    auto discs = std::make_unique<TcmGoodsDiscs>();
    if (!FDiscSplitter->BuildDiscs(*AGoods, *list, *discs)) return nullptr;
    return discs;
}

// Counts the sheets needed for the selected images, not the images themselves.
qint32 TcmGoodsList::GetCustomPrintOrderNum(const TcmGoods* AGoods, const TVMFilesEx* AFiles)
{
    if (!AGoods || !AFiles || AFiles->Count() == 0 || !AGoods->IsCustomPrintGoods()) return 0;
    QMutexLocker lock(&FStatusLock);
    const std::unique_ptr<TVMFilesEx> sheets = GetListForCustomPrint(AFiles, AGoods, false, true);
    if (!sheets || sheets->Count() == 0) return 0;
    // At least 1, since the value is used as a divisor below.
    const qint32 perSheet = std::max(1, AGoods->CustomPrintSetting.ImageNum);
    // Rounds up: 10 images at 4 per sheet give (10 + 3) / 4 = 3 sheets.
    if (!AGoods->CustomPrintSetting.DivideAtGroup) return (sheets->Count() + perSheet - 1) / perSheet;
    qint32 count = 0;
    qint32 onSheet = 0;
    qint32 group = 0;
    for (const auto& entry : sheets->List()) {
        const qint32 code = entry->Props().GetInteger(u"GroupCode"_s, 0);
        // A sheet starts at the first image, when the current one is full, or when the group
        // changes. At 4 per sheet, groups 1,1,1,1,1,2,2 need 3 sheets, where undivided images need
        // 2. Only neighbours are compared, so a group that reappears later starts a new sheet.
        if (onSheet == 0 || onSheet == perSheet || code != group) {
            ++count;
            onSheet = 0;
        }
        ++onSheet;
        group = code;
    }
    return count;
}

// Rebuilds the status from zero: first a plain count over the files, then a replacement of
// OrderNum for the types that are ordered by sheet or by disc. Null arguments leave the old status
// in place.
void TcmGoodsList::ReCalcStatus(TcmGoods* AGoods, const TVMFilesEx* AFiles)
{
    if (!AGoods || !AFiles) return;
    QMutexLocker lock(&FStatusLock);
    TcmGoodsStatus& status = AGoods->Status();
    status = TcmGoodsStatus();
    const QString code = AGoods->GoodsCode();
    const QString selectedKey = code + u".Selected"_s;
    const QString numKey = code + u".Num"_s;
    for (const auto& file : AFiles->List()) {
        if (!file->Props().GetBoolean(selectedKey, false)) continue;
        status.Selected = true;
        ++status.SelectedNum;
        // With AppointTheNumber, selected files with Num 2, 0 and 5 give OrderNum 7; without it
        // they give 3. SelectedNum is 3 in both cases.
        status.OrderNum += AGoods->AppointTheNumber ? qint64(file->Props().GetInteger(numKey, 0)) : 1;
    }

    if (AGoods->GoodsSystemType == TcmGoodsSystemType::gstPrint && AGoods->IsCustomPrintGoods()
        && AGoods->CustomPrintSetting.ImageNum > 1) {
        // The holder's Selected flag is read as it stands at this moment. ReCalcStatusAll works in
        // list order, so a holder further down has not been recalculated yet; RefreshSelected sets
        // the flags of all goods in one pass.
        const TcmGoods* holder = FindOptionalHolder(AGoods, true);
        std::unique_ptr<TcmGoodsDiscs> discs;
        if (holder && holder->IsDiscGoods() && holder->OptionalGoodsPerDisc(AGoods))
            discs = GetShopDataDiscs(holder, AFiles);
        if (discs) {
            qint64 sheets = 0;
            // Sheets are counted disc by disc, because images of different discs do not share a
            // sheet. Discs with 5 and 3 images at 4 per sheet need 2 + 1 = 3 sheets, though 8
            // images together would fit on 2.
            for (const auto& disc : *discs) sheets += GetCustomPrintOrderNum(AGoods, disc.get());
            status.OrderNum = sheets;
        } else {
            status.OrderNum = GetCustomPrintOrderNum(AGoods, AFiles);
        }
    } else if (AGoods->GoodsSystemType == TcmGoodsSystemType::gstMoviePrint) {
        status.OrderNum = status.SelectedNum;
    }

    // Disc goods are ordered by disc. If no split is available, the count made over the files
    // stays.
    if (AGoods->GoodsSystemType == TcmGoodsSystemType::gstDisc)
        if (const std::unique_ptr<TcmGoodsDiscs> discs = GetShopDataDiscs(AGoods, AFiles))
            status.OrderNum = static_cast<qint64>(discs->size());
}

// Holds the lock while ReCalcStatus takes it again, so FStatusLock has to be recursive; a plain
// mutex would deadlock here.
void TcmGoodsList::ReCalcStatusAll(const TVMFilesEx* AFiles)
{
    if (!AFiles) return;
    QMutexLocker lock(&FStatusLock);
    for (const auto& goods : FItems) ReCalcStatus(goods.get(), AFiles);
    ClearCacheAll();
}

// gstNone totals all types. For a disc type, selected movie print goods add their OrderNum once
// per bundled disc goods, so 3 orders with two bundled discs add 6. Their own type does not matter
// in that case, and gstDisc and gstDiscCopy both count.
qint64 TcmGoodsList::GetTotalOrderNum(TcmGoodsSystemType AType) const
{
    QMutexLocker lock(&FStatusLock);
    qint64 total = 0;
    for (const auto& goods : FItems) {
        if (!goods->Status().Selected) continue;
        if (goods->GoodsSystemType == TcmGoodsSystemType::gstMoviePrint && isDiscType(AType)) {
            for (const TcmGoods* bundled : goods->BundleGoodsList)
                if (isDiscType(bundled->GoodsSystemType)) total += goods->Status().OrderNum;
        } else if (AType == TcmGoodsSystemType::gstNone || AType == goods->GoodsSystemType) {
            total += goods->Status().OrderNum;
        }
    }
    return total;
}

qint64 TcmGoodsList::GetTotalPrice(TcmGoodsSystemType AType) const
{
    QMutexLocker lock(&FStatusLock);
    qint64 total = 0;
    for (const auto& goods : FItems)
        if (goods->Status().Selected && (AType == TcmGoodsSystemType::gstNone || AType == goods->GoodsSystemType)) {
            const qint64 price = goods->GetPrice();
            // Held at the end of the range like each goods' price.
            if (qAddOverflow(total, price, &total))
                total = price < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        }
    return total;
}

// Updates the Selected flag alone; SelectedNum and OrderNum keep their values until ReCalcStatus
// runs. An empty file list clears the flag.
void TcmGoodsList::RefreshSelected(const TVMFilesEx* AFiles)
{
    if (!AFiles) return;
    QMutexLocker lock(&FStatusLock);
    for (const auto& goods : FItems) {
        const QString key = goods->GoodsCode() + u".Selected"_s;
        goods->Status().Selected = std::any_of(AFiles->List().begin(), AFiles->List().end(),
                                               [&key](const auto& AFile) { return AFile->Props().GetBoolean(key, false); });
    }
}

qint32 TcmGoodsList::GetSelectedGoodsNum() const
{
    QMutexLocker lock(&FStatusLock);
    return static_cast<qint32>(
        std::count_if(FItems.begin(), FItems.end(), [](const auto& AGoods) { return AGoods->Status().Selected; }));
}

void TcmGoodsList::ClearAllGoodsStatus()
{
    QMutexLocker lock(&FStatusLock);
    for (const auto& goods : FItems) goods->ClearStatus(true);
}

void TcmGoodsList::ClearCacheAll()
{
    QMutexLocker lock(&FStatusLock);
    for (const auto& goods : FItems) goods->ClearCache();
}
