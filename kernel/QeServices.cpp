#include "QeServices.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VMBuildConstants.h"
#include "VMCatalog.h"
#include "VMEncrypt.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMIniFile.h"
#include "VMLogger.h"

#include <QBuffer>

namespace {

// Holds no goods; loading succeeds when the folder has a goods sub-folder.
class TEmptyGoodsList final : public TcmGoodsList
{
public:
    int Count() const override { return 0; }
    TcmGoods* GetItems(int) const override { return nullptr; }
    void SetNoIniLockWhenRead(bool) override {}
    void SetDesignCacheResampleWidth(int) override {}
    void SetDesignCacheResampleHeight(int) override {}
    bool LoadFromDir(const QString& ADir, const QString&) override
    {
        if (!VMDirectoryExists(ADir)) return false;
        TVMFiles folders;
        VMSearchFolders(ADir, folders, false);
        for (const TVMFile& folder : folders)
            if (VMFileExists(VMIncludePathDelimiter(folder.Path) + QStringLiteral("goods.ini"))) return true;
        return false;
    }
    void InitPriceSetting(const TVMProperties&, bool, const QString&) override {}
    void SetSortIndex(const TVMProperties&, const QString&) override {}
    void SetDefaultExts(const TVMExts*) override {}
    void ClearAllGoodsStatus() override {}
};

class TEmptyShopData final : public TcmShopData
{
public:
    QString RootDir() const override { return FRootDir; }
    void SetRootDir(const QString& AValue) override { FRootDir = AValue; }
    TVMFilesEx& Files() override { return FFiles; }
    void SetShareOrderCode(const QString& AValue) override { FShareOrderCode = AValue; }
    void SetShareGoodsCode(const QString& AValue) override { FShareGoodsCode = AValue; }

private:
    QString FRootDir;
    TVMFilesEx FFiles;
    QString FShareOrderCode;
    QString FShareGoodsCode;
};

class TEmptyShopDataManager final : public TcmShopDataManager
{
public:
    explicit TEmptyShopDataManager(const QString& ARootDir) : FRootDir(VMIncludePathDelimiter(ARootDir))
    {
        VMForceDirectories(FRootDir);
        FExts.SetDefaultExtSetting();
    }
    QString RootDir() const override { return FRootDir; }
    TVMExts* Exts() override { return &FExts; }
    void SetGoodsList(TcmGoodsList*) override {}
    qint32 DeleteDay() const override { return FDeleteDay; }
    void SetDeleteDay(qint32 AValue) override { FDeleteDay = AValue; }
    TcmShopData* Add() override { return FItems.emplace_back(std::make_unique<TEmptyShopData>()).get(); }

private:
    QString FRootDir;
    qint32 FDeleteDay = 10;
    TVMExts FExts;
    std::vector<std::unique_ptr<TEmptyShopData>> FItems;
};

}  // namespace

qint32 TcmGoodsList::GetTotalOrderNum(TcmGoodsSystemType AType) const
{
    qint32 total = 0;
    for (int i = 0; i < Count(); ++i) {
        const TcmGoods* goods = GetItems(i);
        if (!goods) continue;
        const TcmGoodsStatus status = goods->Status();
        if (status.Selected && (AType == TcmGoodsSystemType::gstNone || goods->GoodsSystemType() == AType))
            total += status.OrderNum;
    }
    return total;
}

qint32 TcmGoodsList::GetTotalPrice(TcmGoodsSystemType AType) const
{
    qint32 total = 0;
    for (int i = 0; i < Count(); ++i) {
        const TcmGoods* goods = GetItems(i);
        if (goods && goods->Status().Selected &&
            (AType == TcmGoodsSystemType::gstNone || goods->GoodsSystemType() == AType))
            total += goods->Price();
    }
    return total;
}

bool TcmGoodsList::IsUsableItemForGoods(TcmGoods* AGoods, TcaItem* AItem, bool AExcludeBroken) const
{
    if (!AGoods || !AItem) return false;
    if (AExcludeBroken && AItem->IsBroken()) return false;
    return !AItem->Props().ItemExists(QStringLiteral("AssistFor"));
}

bool TcmGoodsList::IsSelectedItem(TcaItem* AItem) const
{
    if (!AItem) throw EVMException(QStringLiteral("アイテムが不正"), QStringLiteral("VMIsSelectedItem"));
    if (AItem->IsBroken()) return false;
    for (int i = 0; i < Count(); ++i)
        if (const TcmGoods* goods = GetItems(i);
            goods && AItem->Props().GetBoolean(goods->GoodsCode() + QStringLiteral(".Selected"), false))
            return true;
    return false;
}

bool QeGoodsCurrentVersionExists(const QString& ADir)
{
    if (!VMDirectoryExists(ADir)) return false;
    TVMFiles folders;
    VMSearchFolders(ADir, folders, false);
    for (const TVMFile& folder : folders) {
        const QString file = VMIncludePathDelimiter(folder.Path) + QStringLiteral("goods.ini");
        if (!VMFileExists(file)) continue;
        try {
            QBuffer plain;
            if (!VMDecryptFile(file, plain, QString::fromLatin1(VMBuild::ProgramKey))) continue;
            plain.seek(0);
            TVMIniFile ini;
            ini.LoadFromStream(&plain);
            if (ini.ReadInteger(QStringLiteral("Goods"), QStringLiteral("Version"), 0) == 4) return true;
        } catch (const std::exception&) {
            // an unreadable goods file is not of the current format
        }
    }
    return false;
}

std::unique_ptr<TcmGoodsList> QeCreateEmptyGoodsList()
{
    return std::make_unique<TEmptyGoodsList>();
}

std::unique_ptr<TcmShopDataManager> QeCreateEmptyShopDataManager(const QString& ARootDir, const QString&)
{
    return std::make_unique<TEmptyShopDataManager>(ARootDir);
}
