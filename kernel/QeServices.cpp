#include "QeServices.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VMExts.h"
#include "VMFiles.h"

namespace {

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

std::unique_ptr<TcmGoodsList> QeCreateEmptyGoodsList()
{
    return std::make_unique<TcmGoodsList>();
}

std::unique_ptr<TcmShopDataManager> QeCreateEmptyShopDataManager(const QString& ARootDir, const QString&)
{
    return std::make_unique<TEmptyShopDataManager>(ARootDir);
}
