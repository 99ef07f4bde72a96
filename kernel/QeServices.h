#pragma once
// What the kernel needs of its neighbours: the goods list (the goods library's TcmGoodsList)
// and the order folders, a small interface whose empty implementation below stands in until
// the order subsystem provides the real one through a TqeServiceFactory. The station registry
// is the server's TcmKioskManager itself.

#include "VMGoods.h"
#include "VMKioskManager.h"
#include "VMProperties.h"
#include "VMTypes.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TVMExts;
class TVMFilesEx;
class TVMCatalog;
class TcaItem;
enum class TVMExtType : quint8;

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
    // Days after which finished order folders are deleted (10 by default).
    virtual qint32 DeleteDay() const { return 10; }
    virtual void SetDeleteDay(qint32 AValue) { (void)AValue; }
    // Deletes the finished order folders whose completion is at least DeleteDay days old.
    virtual void DeleteOldDatasLazy() {}
    // A new, empty order folder owned by the manager.
    virtual TcmShopData* Add() = 0;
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
    // Free bytes on the drive of a path; empty: VMGetDiskFree.
    std::function<qint64(const QString& APath)> DiskFree;
    // The local date and time; empty: the clock.
    std::function<QDateTime()> Now;
    // Random characters of the share keys; empty: QeShareKeyRandomText.
    std::function<QString(int ALength)> RandomText;
};

// ALength characters of the random-text table (upper- and lower-case letters without I, O
// and Z, digits without 0) drawn from the system's cryptographic source.
QString QeShareKeyRandomText(int ALength);

// A goods list holding no goods yet.
std::unique_ptr<TcmGoodsList> QeCreateEmptyGoodsList();
// The empty implementation.
std::unique_ptr<TcmShopDataManager> QeCreateEmptyShopDataManager(const QString& ARootDir, const QString& ATempRootDir);
