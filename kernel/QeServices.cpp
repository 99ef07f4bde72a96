#include "QeServices.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VMExts.h"
#include "VMFiles.h"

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
    TcmShopData* Add() override { return FItems.emplace_back(std::make_unique<TEmptyShopData>()).get(); }

private:
    QString FRootDir;
    TVMExts FExts;
    std::vector<std::unique_ptr<TEmptyShopData>> FItems;
};

class TEmptyKioskData final : public TcmKioskData
{
public:
    TVMProperties& Props() override { return FProps; }
    qint32 SortDir() const override { return 0; }
    bool SortUseDate() const override { return false; }

private:
    TVMProperties FProps;
};

class TEmptyKioskManager final : public TcmKioskManager
{
public:
    explicit TEmptyKioskManager(const QString& ARootDir) { VMForceDirectories(VMIncludePathDelimiter(ARootDir)); }
    void SetGoodsList(TcmGoodsList*) override {}
    TcmKioskData* Add() override { return FItems.emplace_back(std::make_unique<TEmptyKioskData>()).get(); }

private:
    std::vector<std::unique_ptr<TEmptyKioskData>> FItems;
};

class TEmptyCacheManager final : public TcaCacheManager
{
public:
    int Count() const override { return 0; }
    TcaCacheFile* GetItem(int) const override { return nullptr; }
    void Clear() override {}
};

class TEmptyCatalog final : public TVMCatalog
{
public:
    TEmptyCatalog() { FExts.SetDefaultExtSetting(); }
    int ItemCount() const override { return 0; }
    TcaItem* GetItem(int) const override { return nullptr; }
    TVMExts* Exts() override { return &FExts; }
    int ThumbnailWidth() const override { return 640; }
    int ThumbnailHeight() const override { return 640; }
    QString TempRootPath() const override { return FTempRootPath; }
    void SetTempRootPath(const QString& AValue) override { FTempRootPath = AValue; }
    void SetOnGetIsBroken(TcaGetIsBrokenEvent AEvent) override { FOnGetIsBroken = std::move(AEvent); }
    void Clear() override {}
    void ClearCopiedFlag() override {}
    void SortItems() override {}

private:
    TVMExts FExts;
    QString FTempRootPath;
    TcaGetIsBrokenEvent FOnGetIsBroken;
};

}  // namespace

std::unique_ptr<TcmGoodsList> QeCreateEmptyGoodsList()
{
    return std::make_unique<TEmptyGoodsList>();
}

std::unique_ptr<TcmShopDataManager> QeCreateEmptyShopDataManager(const QString& ARootDir, const QString&)
{
    return std::make_unique<TEmptyShopDataManager>(ARootDir);
}

std::unique_ptr<TcmKioskManager> QeCreateEmptyKioskManager(const QString& ARootDir, const QString&)
{
    return std::make_unique<TEmptyKioskManager>(ARootDir);
}

std::unique_ptr<TcaCacheManager> QeCreateEmptyCacheManager()
{
    return std::make_unique<TEmptyCacheManager>();
}

std::unique_ptr<TVMCatalog> QeCreateEmptyCatalog()
{
    return std::make_unique<TEmptyCatalog>();
}
