#pragma once
// External order sources: numbered, named folders whose sub-folders are order folders of
// any recognised format. The manager keeps the sources, stores each one in
// "SettingExternal<NN>.ini" under its root folder, lists the order folders found under
// each source, tells whether they changed since that listing, and cuts a source's
// external order code out of a folder name. Not thread-safe.

#include "VMShopType.h"
#include "VMTypes.h"

#include <QList>
#include <QString>

#include <limits>
#include <memory>
#include <vector>

class TVMProperties;
class TcmExternalData;
class TcmExternalDataManager;
class TcmExternalOrderList;

// One order folder found under a source.
class TcmExternalOrder
{
public:
    // Without a list the message "TcmExternalOrder: Create Error" is shown; the order is
    // made all the same.
    explicit TcmExternalOrder(TcmExternalOrderList* ACollection);
    ~TcmExternalOrder();
    TcmExternalOrder(const TcmExternalOrder&) = delete;
    TcmExternalOrder& operator=(const TcmExternalOrder&) = delete;

    TcmExternalOrderList* Owner() const { return FOwner; }
    // The source of the list the order was added to.
    TcmExternalData* ExternalData() const { return FExternalData; }
    TcmShopDataType DataType() const { return FDataType; }
    const QString& Path() const { return FPath; }
    void SetPath(const QString& AValue) { FPath = AValue; }
    // The source's cut of the stored folder name (the name itself without a source).
    QString ExternalOrderCode() const;
    void SetExternalOrderCode(const QString& AValue) { FExternalOrderCode = AValue; }
    TDateTime Date() const { return FDate; }
    void SetDate(TDateTime AValue) { FDate = AValue; }

private:
    friend class TcmExternalOrderList;
    friend class TcmExternalDataManager;

    TcmExternalOrderList* FOwner;
    TcmExternalData* FExternalData = nullptr;
    TcmShopDataType FDataType = TcmShopDataType::sdtUnknown;
    QString FPath;
    QString FExternalOrderCode;
    TDateTime FDate = std::numeric_limits<double>::quiet_NaN();
};

// The orders of one source at its last refresh; owns them.
class TcmExternalOrderList
{
public:
    explicit TcmExternalOrderList(TcmExternalData* AOwner);
    ~TcmExternalOrderList();
    TcmExternalOrderList(const TcmExternalOrderList&) = delete;
    TcmExternalOrderList& operator=(const TcmExternalOrderList&) = delete;

    TcmExternalData* Owner() const { return FOwner; }
    int Count() const { return int(FItems.size()); }
    // A bad index raises EListError.
    TcmExternalOrder* Items(int AIndex) const;
    // A new order of the list's source.
    TcmExternalOrder* Add();
    void Clear() { FItems.clear(); }
    // The first order whose Path equals APath with a trailing delimiter, without case.
    TcmExternalOrder* FindItem(const QString& APath) const;

private:
    TcmExternalData* FOwner;
    std::vector<std::unique_ptr<TcmExternalOrder>> FItems;
};

// One source and its settings.
class TcmExternalData
{
public:
    // Without a manager the message "TcmExternalData: Create Error" is shown; the source is
    // made all the same (its IniPath then has no folder).
    explicit TcmExternalData(TcmExternalDataManager* ACollection);
    ~TcmExternalData();
    TcmExternalData(const TcmExternalData&) = delete;
    TcmExternalData& operator=(const TcmExternalData&) = delete;

    TcmExternalDataManager* Owner() const { return FOwner; }
    // RootDir + "SettingExternal" + ID in at least two digits + ".ini".
    QString IniPath() const;
    // Free properties, not stored.
    TVMProperties& Props() const { return *FProps; }
    TcmExternalOrderList& OrderList() const { return *FOrderList; }

    // -1: not set up.
    qint32 ID = -1;
    QString Name;
    // The folder whose sub-folders are the source's orders.
    QString Path;
    // First and last character (from 1) of the external order code in a folder name;
    // 0 and 0: the whole name.
    qint32 StartIndex = 0;
    qint32 EndIndex = 0;

private:
    TcmExternalDataManager* FOwner;
    std::unique_ptr<TVMProperties> FProps;
    std::unique_ptr<TcmExternalOrderList> FOrderList;
};

class TcmExternalDataManager
{
public:
    // ARootDir gets a trailing delimiter and is made when it is missing.
    explicit TcmExternalDataManager(const QString& ARootDir);
    virtual ~TcmExternalDataManager();
    TcmExternalDataManager(const TcmExternalDataManager&) = delete;
    TcmExternalDataManager& operator=(const TcmExternalDataManager&) = delete;

    const QString& RootDir() const { return FRootDir; }
    int Count() const { return int(FItems.size()); }
    // A bad index raises EListError.
    TcmExternalData* Items(int AIndex) const;
    // A new source with the defaults.
    TcmExternalData* Add();
    // Frees the source; nothing for an index outside the collection.
    void Delete(int AIndex);
    void Clear() { FItems.clear(); }
    // The first source with that ID, or null.
    TcmExternalData* FindItem(qint32 AID) const;
    // The numbers 1 to 99 that no source uses, ascending.
    QList<qint32> AvailableIDList() const;

    // Writes every source into its settings file, keeping the file's other keys. A file
    // that cannot be written raises EVMException; the sources after it are not written.
    void SaveToIni();
    // Replaces the sources by those of the settings files directly in RootDir (in name
    // order). A file without a name, with the ID -1 or that cannot be read gives none.
    void LoadFromIni();
    // Saves the settings, then rebuilds every source's order list from the recognised
    // order folders under its Path (in name order).
    void RefreshOrderList();
    // Whether the recognised order folders of some source differ from its order list.
    bool OrderChanged() const;
    // The part of ACode from AED's StartIndex to its EndIndex; ACode unchanged without a
    // source or without a forward range.
    QString GetExternalOrderCode(const TcmExternalData* AED, const QString& ACode) const;

private:
    QString FRootDir;
    std::vector<std::unique_ptr<TcmExternalData>> FItems;
};
