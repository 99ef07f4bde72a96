#pragma once
// Plain fakes of the goods model and a real catalog for the kernel's order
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

class TGoods final : public TcmGoods
{
public:
    TGoods(QString ACode, TcmGoodsSystemType AType) : Code(std::move(ACode)), Type(AType) {}
    QString GoodsCode() const override { return Code; }
    TVMProperties& Props() override { return FProps; }
    QString Name() const override { return GoodsName.isEmpty() ? Code : GoodsName; }
    TcmGoodsSystemType GoodsSystemType() const override { return Type; }
    TcmGoodsStatus Status() const override { return State; }
    qint32 Price() const override { return OrderPrice; }
    bool Enabled() const override { return IsEnabled; }
    QList<TcmGoods*> OptionalGoods() const override { return Optional; }
    void ClearStatus(bool AFull) override
    {
        State = {};
        ++StatusClears;
        if (AFull) FProps.Clear();
    }

    QString Code, GoodsName;
    TcmGoodsSystemType Type;
    TcmGoodsStatus State;
    qint32 OrderPrice = 0;
    bool IsEnabled = true;
    QList<TcmGoods*> Optional;
    int StatusClears = 0;

private:
    TVMProperties FProps;
};

// The entries a recalculation handed over, copied.
struct TReCalc
{
    QString Goods;  // empty: all goods
    QStringList Paths;
    QList<TVMProperties*> Props;
};

class TGoodsList final : public TcmGoodsList
{
public:
    TGoods* Add(const QString& ACode, TcmGoodsSystemType AType)
    {
        return Goods.emplace_back(std::make_unique<TGoods>(ACode, AType)).get();
    }
    int Count() const override { return int(Goods.size()); }
    TcmGoods* GetItems(int AIndex) const override { return Goods.at(size_t(AIndex)).get(); }
    void SetNoIniLockWhenRead(bool) override {}
    void SetDesignCacheResampleWidth(int) override {}
    void SetDesignCacheResampleHeight(int) override {}
    bool LoadFromDir(const QString&, const QString&) override { return true; }
    void InitPriceSetting(const TVMProperties&, bool, const QString&) override {}
    void SetSortIndex(const TVMProperties&, const QString&) override {}
    void SetDefaultExts(const TVMExts*) override {}
    void ClearAllGoodsStatus() override {}
    void ReCalcStatus(TcmGoods* AGoods, TVMFilesEx* AFiles) override { Record(AGoods, AFiles); }
    void ReCalcStatusAll(TVMFilesEx* AFiles) override { Record(nullptr, AFiles); }
    void ClearCacheAll() override { ++CacheClears; }

    void Record(TcmGoods* AGoods, TVMFilesEx* AFiles)
    {
        std::vector<std::unique_ptr<TVMProperties>> keep;
        TReCalc calc;
        calc.Goods = AGoods ? AGoods->GoodsCode() : QString();
        for (int i = 0; i < AFiles->Count(); ++i) {
            calc.Paths.append(AFiles->GetItems(i)->Path());
            auto props = std::make_unique<TVMProperties>();
            props->Assign(AFiles->GetItems(i)->Props());
            calc.Props.append(props.get());
            Kept.push_back(std::move(props));
        }
        ReCalcs.append(calc);
    }

    std::vector<std::unique_ptr<TGoods>> Goods;
    QList<TReCalc> ReCalcs;
    std::vector<std::unique_ptr<TVMProperties>> Kept;
    int CacheClears = 0;
};

}  // namespace QeTestGoods
