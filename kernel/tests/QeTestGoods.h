#pragma once
// Plain fakes of the goods model, the catalog and its items for the kernel's order
// operations and the editions.

#include "QeServices.h"
#include "VMExts.h"
#include "VMFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

namespace QeTestGoods {

class TItem final : public TcaItem
{
public:
    explicit TItem(QString AID) : FID(std::move(AID)) {}
    QString ID() const override { return FID; }
    TVMProperties& Props() override { return FProps; }
    bool HasMovieData() const override { return HasMovie; }
    double MovieLengthSec() const override { return LengthSec; }
    bool MovieHasVideo() const override { return true; }
    void ClearCacheFile() override {}
    QString FilePath() const override { return Path; }
    qint64 FileSize() const override { return Size; }
    QString CopyPath() const override { return Copy; }
    QString OriginalCaption() const override { return Caption; }
    qint32 GroupCode() const override { return Group; }
    qint32 Rotate() const override { return Rotation; }
    TVMExtType ExtType() const override { return Kind; }
    bool IsBroken() const override { return Broken; }
    bool IsIncludeCatalogInfo() const override { return Included; }
    void LoadAndCheckParams() override { ++Loads; }
    void DeleteDisplayBuffer() override { ++DisplayBufferDrops; }
    void FreeBitmap() override { ++BitmapFrees; }

    QString Path, Copy, Caption;
    qint64 Size = 0;
    qint32 Group = 0, Rotation = 0;
    TVMExtType Kind = TVMExtType::extTypeJpeg;
    bool Broken = false, Included = true, HasMovie = false;
    double LengthSec = 0;
    std::atomic<int> Loads{0};
    int DisplayBufferDrops = 0, BitmapFrees = 0;

private:
    QString FID;
    TVMProperties FProps;
};

class TCatalog final : public TVMCatalog
{
public:
    TCatalog() { FExts.SetDefaultExtSetting(); }
    TItem* Add(const QString& AID)
    {
        TItem* item = Items.emplace_back(std::make_unique<TItem>(AID)).get();
        item->Path = QStringLiteral("/media/") + AID + QStringLiteral(".jpg");
        return item;
    }
    int ItemCount() const override { return int(Items.size()); }
    TcaItem* GetItem(int AIndex) const override { return Items.at(size_t(AIndex)).get(); }
    TVMExts* Exts() override { return &FExts; }
    int ThumbnailWidth() const override { return 640; }
    int ThumbnailHeight() const override { return 640; }
    QString TempRootPath() const override { return FTemp; }
    void SetTempRootPath(const QString& AValue) override { FTemp = AValue; }
    void SetOnGetIsBroken(TcaGetIsBrokenEvent) override {}
    void Clear() override { Items.clear(); }
    void ClearCopiedFlag() override {}
    void SortItems() override {}

    std::vector<std::unique_ptr<TItem>> Items;

private:
    TVMExts FExts;
    QString FTemp;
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
