// Lookups of the goods list and the per-goods settings taken from property bags.
#include "VMGoods.h"

#include "VERarString.h"
#include "VMIniFile.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;

// An index outside 0 to Count() - 1 gives nullptr, so a caller can test the result instead of
// checking the range first.
TcmGoods* TcmGoodsList::FindGoods(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) return nullptr;
    return Items(AIndex);
}

// The pointers are borrowed: FItems keeps ownership, so the caller must not delete them.
std::vector<TcmGoods*> TcmGoodsList::FindWithTags(const QStringList& ATags) const
{
    std::vector<TcmGoods*> result;
    for (const auto& goods : FItems)
        if (goods->Enabled && goods->CanOrderIt && goods->IsMatchTags(ATags)) result.push_back(goods.get());
    return result;
}

void TcmGoodsList::SetSortIndex(const TVMProperties* AProps, const QString& APrefix)
{
    // The lock is held over the loop and RefreshInfos, so code that takes the same lock cannot
    // meet a half renumbered list.
    QMutexLocker lock(&FStatusLock);
    // A null bag or a missing key sets -1, so an index from an earlier bag does not linger.
    for (const auto& goods : FItems)
        goods->SetSortIndex(AProps ? AProps->GetInteger(APrefix + goods->GoodsCode() + u".SortIndex"_s, -1) : -1);
    RefreshInfos();
}

void TcmGoodsList::GetSortIndex(TVMProperties* AProps) const
{
    if (!AProps) return;
    // The keys carry no prefix, so SetSortIndex reads them back with an empty APrefix.
    for (const auto& goods : FItems) AProps->SetInteger(goods->GoodsCode() + u".SortIndex"_s, goods->SortIndexField());
}

void TcmGoodsList::ClearSortIndex()
{
    QMutexLocker lock(&FStatusLock);
    for (const auto& goods : FItems) goods->SetSortIndex(-1);
    RefreshInfos();
}

void TcmGoodsList::SetUseOriginalSize(const TVMProperties* AProps)
{
    for (const auto& goods : FItems) {
        // Resetting first leaves false for a null bag and for goods that are not print goods in
        // normal mode.
        goods->UseOriginalSize = false;
        if (AProps && goods->GoodsSystemType == TcmGoodsSystemType::gstPrint
            && goods->PrintSetting.Mode == TcmGoodsPrintMode::pmNormal)
            goods->UseOriginalSize = AProps->GetBoolean(goods->GoodsCode() + u".UseOriginalSize"_s, false);
    }
}

bool TcmGoodsList::IsSamePrefixGoodsEnabled(const QString& AOwnCode, const QString& ACodePrefix,
                                             const TVMProperties* AProps, const QString& AKeyPrefix) const
{
    if (!AProps) return false;
    for (const auto& goods : FItems) {
        const QString code = goods->GoodsCode();
        // The prefix must match in case, while the goods' own code is skipped in whatever case it
        // was passed.
        if (!goods->CanOrderIt || !code.startsWith(ACodePrefix) || code.compare(AOwnCode, Qt::CaseInsensitive) == 0)
            continue;
        if (AProps->GetBoolean(AKeyPrefix + code + u".Enabled"_s, false)) return true;
    }
    return false;
}

bool TcmGoodsList::IsIncludedDiscGoods(TVMIniFile* AIni) const
{
    if (!AIni) return false;
    TVMProperties props;
    LoadGoodsPropertiesFromIni(AIni, &props);
    const QStringList keys = props.GetKeysArray();
    for (const auto& goods : FItems) {
        if (goods->GoodsSystemType != TcmGoodsSystemType::gstDisc) continue;
        // The dot closes the code, so a key like A10.Num does not count for goods A1.
        const QString head = goods->GoodsCode() + u'.';
        for (const QString& key : keys)
            if (key.startsWith(head)) return true;
    }
    return false;
}
