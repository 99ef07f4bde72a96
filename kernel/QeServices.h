#pragma once
// What the kernel needs of its neighbours: the catalog and its cache files, the goods
// list, the order folders and the station registry. Each is a small interface; the
// empty implementations below stand in until the subsystems that own them provide
// the real ones through a TqeServiceFactory.

#include "VMProperties.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TVMExts;
class TVMFilesEx;
class TVMCatalog;

// One item of the catalog.
class TcaItem
{
public:
    virtual ~TcaItem() = default;
    virtual QString ID() const = 0;
    virtual TVMProperties& Props() = 0;
    // A movie record is held; its length in seconds and whether it has a video stream.
    virtual bool HasMovieData() const = 0;
    virtual double MovieLengthSec() const = 0;
    virtual bool MovieHasVideo() const = 0;
    // Drops the item's reference to its cache file.
    virtual void ClearCacheFile() = 0;
};

// The catalog's broken-item event: may turn AIsBroken true for AItem.
using TcaGetIsBrokenEvent = std::function<void(TVMCatalog* ASender, TcaItem* AItem, bool& AIsBroken)>;

// The catalog of imported items; owned by the main form.
class TVMCatalog
{
public:
    virtual ~TVMCatalog() = default;
    virtual int ItemCount() const = 0;
    virtual TcaItem* GetItem(int AIndex) const = 0;
    virtual TVMExts* Exts() = 0;
    virtual int ThumbnailWidth() const = 0;
    virtual int ThumbnailHeight() const = 0;
    virtual QString TempRootPath() const = 0;
    virtual void SetTempRootPath(const QString& AValue) = 0;
    virtual void SetOnGetIsBroken(TcaGetIsBrokenEvent AEvent) = 0;
    // Frees all items (stopping the thumbnail loaders first).
    virtual void Clear() = 0;
    virtual void ClearCopiedFlag() = 0;
    virtual void SortItems() = 0;
};

// One open catalog cache file.
class TcaCacheFile
{
public:
    virtual ~TcaCacheFile() = default;
    // Releases the file and deletes it; true when it is gone.
    virtual bool DeleteCacheFile() = 0;
};

// The open catalog cache files.
class TcaCacheManager
{
public:
    virtual ~TcaCacheManager() = default;
    virtual int Count() const = 0;
    virtual TcaCacheFile* GetItem(int AIndex) const = 0;
    // Closes and drops every cache-file object.
    virtual void Clear() = 0;
};

// One goods.
class TcmGoods
{
public:
    virtual ~TcmGoods() = default;
    virtual QString GoodsCode() const = 0;
    virtual TVMProperties& Props() = 0;
};

// The goods model.
class TcmGoodsList
{
public:
    virtual ~TcmGoodsList() = default;
    virtual int Count() const = 0;
    virtual TcmGoods* GetItems(int AIndex) const = 0;
    virtual void SetNoIniLockWhenRead(bool AValue) = 0;
    virtual void SetDesignCacheResampleWidth(int AValue) = 0;
    virtual void SetDesignCacheResampleHeight(int AValue) = 0;
    // Replaces the goods by those found under ADir; false when that fails.
    virtual bool LoadFromDir(const QString& ADir, const QString& ACustomDir) = 0;
    virtual void InitPriceSetting(const TVMProperties& AProps, bool AMerge, const QString& APrefix) = 0;
    virtual void SetSortIndex(const TVMProperties& AProps, const QString& APrefix) = 0;
    virtual void SetDefaultExts(const TVMExts* AExts) = 0;
    virtual void ClearAllGoodsStatus() = 0;
};

// One order folder.
class TcmShopData
{
public:
    virtual ~TcmShopData() = default;
    virtual QString RootDir() const = 0;
    virtual void SetRootDir(const QString& AValue) = 0;
    virtual TVMFilesEx& Files() = 0;
    virtual void SetShareOrderCode(const QString& AValue) = 0;
    virtual void SetShareGoodsCode(const QString& AValue) = 0;
};

// The order folders. Created with its root (made when missing).
class TcmShopDataManager
{
public:
    virtual ~TcmShopDataManager() = default;
    virtual QString RootDir() const = 0;
    virtual TVMExts* Exts() = 0;
    virtual void SetGoodsList(TcmGoodsList* AValue) = 0;
    // A new, empty order folder owned by the manager.
    virtual TcmShopData* Add() = 0;
};

// One station record.
class TcmKioskData
{
public:
    virtual ~TcmKioskData() = default;
    virtual TVMProperties& Props() = 0;
    virtual qint32 SortDir() const = 0;
    virtual bool SortUseDate() const = 0;
};

// The station registry. Created with its root (made when missing).
class TcmKioskManager
{
public:
    virtual ~TcmKioskManager() = default;
    virtual void SetGoodsList(TcmGoodsList* AValue) = 0;
    // A new station record with its defaults, owned by the manager.
    virtual TcmKioskData* Add() = 0;
};

// The main form's music player control; the kernel only holds it.
class TWindowsMediaPlayer
{
public:
    virtual ~TWindowsMediaPlayer() = default;
};

// How the kernel creates the managers it owns. An empty member stands for the empty
// implementation.
struct TqeServiceFactory
{
    std::function<std::unique_ptr<TcmGoodsList>()> CreateGoodsList;
    std::function<std::unique_ptr<TcmShopDataManager>(const QString& ARootDir, const QString& ATempRootDir)>
        CreateShopDataManager;
    std::function<std::unique_ptr<TcmKioskManager>(const QString& ARootDir, const QString& AOrderDataPropertyDir)>
        CreateKioskManager;
    std::function<std::unique_ptr<TcaCacheManager>()> CreateCacheManager;
};

// The empty implementations.
std::unique_ptr<TcmGoodsList> QeCreateEmptyGoodsList();
std::unique_ptr<TcmShopDataManager> QeCreateEmptyShopDataManager(const QString& ARootDir, const QString& ATempRootDir);
std::unique_ptr<TcmKioskManager> QeCreateEmptyKioskManager(const QString& ARootDir,
                                                          const QString& AOrderDataPropertyDir);
std::unique_ptr<TcaCacheManager> QeCreateEmptyCacheManager();
// A catalog without items until the media subsystem provides the real one.
std::unique_ptr<TVMCatalog> QeCreateEmptyCatalog();
