#pragma once
// A goods list of goods built in code and a real catalog for the kernel's order
// operations and the editions.

#include "QeServices.h"
#include "VMCatalog.h"
#include "VMCatalogCache.h"
#include "VMExts.h"
#include "VMFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <memory>
#include <vector>

namespace QeTestGoods {

// A real catalog whose items are made from names: "<name>" stands for "/media/<name><ext>".
// Items listed in Excluded do not count in the catalog totals.
class TCatalog final : public TVMCatalog
{
public:
    TCatalog()
    {
        OnGetIncludeInCatalogInfo = [this](TVMCatalog*, TcaItem* AItem, bool& AInclude) {
            if (Excluded.contains(AItem)) AInclude = false;
        };
    }
    TcaItem* Add(const QString& AName, const QString& AExt = QStringLiteral(".jpg"))
    {
        return Items().Add(QStringLiteral("/media/") + AName + AExt, nullptr);
    }
    // An item without a file, of no known kind.
    TcaItem* AddWithoutFile()
    {
        auto item = std::make_unique<TcaItem>(this);
        TcaItem* added = item.get();
        Items().Add(std::move(item));
        return added;
    }

    QList<const TcaItem*> Excluded;
};

// An item's cache record that stands in for its research: each read is counted, runs Hold,
// throws for the first FailLoads reads and otherwise gives a 400 x 300 photo.
class TResearchRecord final : public TcaCacheFile
{
public:
    TResearchRecord() : TcaCacheFile(QString(), QString(), true, 0) {}
    bool LoadCache(TcaItem* AItem, bool) override
    {
        const int load = ++Loads;
        if (Hold) Hold(load);
        if (load <= FailLoads) throw std::runtime_error("unreadable");
        AItem->SetImageWidth(400);
        AItem->SetImageHeight(300);
        return true;
    }
    TcaCache* WriteCache(TcaItem*, bool) override { return nullptr; }

    std::atomic<int> Loads{0};
    int FailLoads = 0;
    std::function<void(int ALoad)> Hold;
};

// A goods built in code at the end of AList: enabled, named after its code, a print goods as
// an ordinary print.
inline TcmGoods* AddGoods(TcmGoodsList& AList, const QString& ACode, TcmGoodsSystemType AType)
{
    TcmGoods* goods = AList.Append();
    goods->GoodsType = ACode.section(u'-', 0, 0);
    goods->GoodsId = ACode.section(u'-', 1);
    goods->GoodsSystemType = AType;
    goods->Name = ACode;
    goods->Enabled = true;
    if (goods->IsPrintGoods()) goods->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    return goods;
}

}  // namespace QeTestGoods
