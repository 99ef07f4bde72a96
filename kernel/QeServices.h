#pragma once
// What the kernel creates of its neighbours: the goods list (the goods library's TcmGoodsList),
// the order-folder manager (the order library's TcmShopDataManager) and the station registry
// (the server's TcmKioskManager). Tests replace them through a TqeServiceFactory.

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
class TcmShopData;
class TcmShopDataManager;
class TVMCatalog;
class TcaItem;
enum class TVMExtType : quint8;

// The main form's hidden music player; the kernel only holds it. Main thread only.
class TWindowsMediaPlayer
{
public:
    virtual ~TWindowsMediaPlayer() = default;
    // The file to play; empty: none.
    virtual QString URL() const = 0;
    virtual void SetURL(const QString& AValue) = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    // Stops and lets go of the file.
    virtual void Close() = 0;
};

// How the kernel creates the managers it owns. An empty member stands for the real one.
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
// The order-folder manager of ARootDir (made when missing) with the order library's disc split
// plugged into AGoodsList.
std::unique_ptr<TcmShopDataManager> QeCreateShopDataManager(const QString& ARootDir, const QString& ATempRootDir);
