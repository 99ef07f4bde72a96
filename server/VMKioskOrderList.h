#pragma once
// A station's list of orders: light copies of the head data of its orders. Each list
// belongs to one station and owns its entries. Not thread-safe.

#include <QString>

#include <memory>
#include <vector>

class TcmKioskData;
class TcmKioskOrderList;

class TcmKioskOrder
{
public:
    explicit TcmKioskOrder(TcmKioskOrderList* AOwner);
    TcmKioskOrder(const TcmKioskOrder&) = delete;
    TcmKioskOrder& operator=(const TcmKioskOrder&) = delete;

    TcmKioskOrderList* Owner() const { return FOwner; }
    // The station of the list.
    TcmKioskData* KioskData() const { return FKioskData; }
    // The order folder with a trailing delimiter; empty for orders known only from the server.
    const QString& Path() const { return FPath; }
    void SetPath(const QString& AValue) { FPath = AValue; }
    const QString& OrderCode() const { return FOrderCode; }
    void SetOrderCode(const QString& AValue) { FOrderCode = AValue; }
    // One letter: "A" to "F" for open orders, "Z" for completed and uploading ones, "X"
    // for canceled ones.
    const QString& Priority() const { return FPriority; }
    void SetPriority(const QString& AValue) { FPriority = AValue; }
    bool AutoStartProcess() const { return FAutoStartProcess; }
    void SetAutoStartProcess(bool AValue) { FAutoStartProcess = AValue; }

private:
    TcmKioskOrderList* FOwner;
    TcmKioskData* FKioskData;
    QString FPath;
    QString FOrderCode;
    QString FPriority;
    bool FAutoStartProcess = false;
};

class TcmKioskOrderList
{
public:
    explicit TcmKioskOrderList(TcmKioskData* AOwner) : FOwner(AOwner) {}
    TcmKioskOrderList(const TcmKioskOrderList&) = delete;
    TcmKioskOrderList& operator=(const TcmKioskOrderList&) = delete;

    // The station whose list it is.
    TcmKioskData* Owner() const { return FOwner; }
    int Count() const { return int(FItems.size()); }
    // A bad index raises EListError.
    TcmKioskOrder* Items(int AIndex) const;
    int IndexOf(const TcmKioskOrder* AOrder) const;
    // Appends a new order bound to the list's station.
    TcmKioskOrder* Add();
    // Frees the order; nothing for an index outside the list.
    void Delete(int AIndex);
    void Clear() { FItems.clear(); }

private:
    TcmKioskData* FOwner;
    std::vector<std::unique_ptr<TcmKioskOrder>> FItems;
};
