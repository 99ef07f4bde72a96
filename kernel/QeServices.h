#pragma once
// What the kernel needs of its neighbours: the goods list and the order folders. Each is a
// small interface; the empty implementations below stand in until the subsystems that own
// them provide the real ones through a TqeServiceFactory. The station registry is the server's TcmKioskManager itself.

#include "VMKioskGoods.h"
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

enum class TcmGoodsSystemType { gstNone, gstDisc, gstDiscCopy, gstPrint, gstMoviePrint, gstShare };

// A goods' order state.
struct TcmGoodsStatus
{
    bool Selected = false;
    qint32 SelectedNum = 0;
    qint32 OrderNum = 0;
};

// The self date-print text settings of the goods list.
struct TcmSelfDatePrintInfo
{
    QString Font;
    qint32 Size = 0;
    TColor Color = 0;
    bool Bold = false;
    bool Italic = false;
    qint32 FrameSize = 0;
    TColor FrameColor = 0;
    QString Format;
    qint32 X = 0;
    qint32 Y = 0;
};

// One goods; also the station registry's view of it. The defaults stand for an enabled
// goods of no system type, not ordered.
class TcmGoods : public TcmKioskGoods
{
public:
    ~TcmGoods() override = default;
    QString GoodsCode() const override = 0;
    virtual TVMProperties& Props() = 0;
    virtual QString Name() const { return GoodsCode(); }
    virtual TcmGoodsSystemType GoodsSystemType() const { return TcmGoodsSystemType::gstNone; }
    virtual TcmGoodsStatus Status() const { return {}; }
    // The price of the goods' current order.
    virtual qint32 Price() const { return 0; }
    virtual bool Enabled() const { return true; }
    // The goods ordered together with this one as its options.
    virtual QList<TcmGoods*> OptionalGoods() const { return {}; }
    // Selected false, counts 0; with AFull also empties the property bag.
    virtual void ClearStatus(bool AFull) { (void)AFull; }
    bool IsShareGoods() const override { return GoodsSystemType() == TcmGoodsSystemType::gstShare; }
    TcmKioskGoodsPrice DefaultPrice() const override { return {}; }
};

// The goods model; also the station registry's view of the goods.
class TcmGoodsList : public TcmKioskGoodsList
{
public:
    ~TcmGoodsList() override = default;
    int Count() const override = 0;
    virtual TcmGoods* GetItems(int AIndex) const = 0;
    const TcmKioskGoods* Items(int AIndex) const final { return GetItems(AIndex); }
    virtual void SetNoIniLockWhenRead(bool AValue) = 0;
    virtual void SetDesignCacheResampleWidth(int AValue) = 0;
    virtual void SetDesignCacheResampleHeight(int AValue) = 0;
    // Replaces the goods by those found under ADir; false when that fails.
    virtual bool LoadFromDir(const QString& ADir, const QString& ACustomDir) = 0;
    virtual void InitPriceSetting(const TVMProperties& AProps, bool AMerge, const QString& APrefix) = 0;
    virtual void SetSortIndex(const TVMProperties& AProps, const QString& APrefix) = 0;
    virtual void SetDefaultExts(const TVMExts* AExts) = 0;
    virtual void ClearAllGoodsStatus() = 0;

    // --- Order state. The defaults work on the goods' own answers.
    // Resets AGoods' status (properties kept) and counts the entries of AFiles whose
    // "<GoodsCode>.Selected" is true; nothing without both.
    virtual void ReCalcStatus(TcmGoods* AGoods, TVMFilesEx* AFiles) { (void)AGoods, (void)AFiles; }
    // ReCalcStatus for every goods, then ClearCacheAll; nothing without a list.
    virtual void ReCalcStatusAll(TVMFilesEx* AFiles) { (void)AFiles; }
    virtual void ClearCacheAll() {}
    // OrderNum (price) summed over the selected goods of AType (gstNone: every type).
    virtual qint32 GetTotalOrderNum(TcmGoodsSystemType AType = TcmGoodsSystemType::gstNone) const;
    virtual qint32 GetTotalPrice(TcmGoodsSystemType AType = TcmGoodsSystemType::gstNone) const;
    // Whether AGoods can use AItem; without broken items when AExcludeBroken.
    virtual bool IsUsableItemForGoods(TcmGoods* AGoods, TcaItem* AItem, bool AExcludeBroken) const;
    // The item is ordered for any goods: "<GoodsCode>.Selected" true and not broken.
    // Raises EVMException for a missing item.
    virtual bool IsSelectedItem(TcaItem* AItem) const;
    virtual TcmSelfDatePrintInfo SelfDatePrintInfo() const { return FSelfDatePrintInfo; }
    virtual void SetSelfDatePrintInfo(const TcmSelfDatePrintInfo& AValue) { FSelfDatePrintInfo = AValue; }

private:
    TcmSelfDatePrintInfo FSelfDatePrintInfo;
};

// Some sub-folder of ADir holds a goods.ini that deciphers with the program key and whose
// "[Goods] Version" is the current goods format (4).
bool QeGoodsCurrentVersionExists(const QString& ADir);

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

// The empty implementations.
std::unique_ptr<TcmGoodsList> QeCreateEmptyGoodsList();
std::unique_ptr<TcmShopDataManager> QeCreateEmptyShopDataManager(const QString& ARootDir, const QString& ATempRootDir);
