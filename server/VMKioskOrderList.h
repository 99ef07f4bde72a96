#pragma once
// A station's list of orders: light copies of the head data of its orders. Each list
// belongs to one station and owns its entries. Not thread-safe.

#include "VMKioskData.h"
#include "VMShopType.h"
#include "VMTypes.h"

#include <QString>

#include <limits>
#include <memory>
#include <vector>

class TVMProperties;
class TcmKioskOrderList;

// A field with its reader and writer of the same name.
#define VM_KIOSK_ORDER_FIELD(AType, AName, ADefault)                                                                  \
public:                                                                                                               \
    const AType& AName() const { return F##AName; }                                                                  \
    void Set##AName(const AType& AValue) { F##AName = AValue; }                                                      \
                                                                                                                      \
private:                                                                                                              \
    AType F##AName = ADefault;

class TcmKioskOrder
{
public:
    // An order outside a list is refused: the message "TcmKioskOrder: Create Error" and
    // EVMException.
    explicit TcmKioskOrder(TcmKioskOrderList* AOwner);
    ~TcmKioskOrder();
    TcmKioskOrder(const TcmKioskOrder&) = delete;
    TcmKioskOrder& operator=(const TcmKioskOrder&) = delete;

    TcmKioskOrderList* Owner() const { return FOwner; }
    // The station of the list.
    TcmKioskData* KioskData() const { return FKioskData; }
    void SetKioskData(TcmKioskData* AValue) { FKioskData = AValue; }

    // Copies every field but the property bag and the remote shop record; nothing for none.
    void Assign(const TcmKioskOrder* ASource);
    // Moves the order into AList before the first order whose code is not greater (the
    // newest first) and frees it here; the new index, or -1 for no list or its own list.
    int MoveTo(TcmKioskOrderList* AList);

    // Telephone and mobile: "<tel> / <mobile>(携帯)"; the simple forms "<tel>/<mobile>(M)".
    QString UserTelephoneAndMobile() const;
    QString UserTelephoneAndMobileSimple() const;
    QString UserTelephoneAndMobileS() const;
    QString UserTelephoneAndMobileSSimple() const;

    // The order's per-goods properties (owned).
    TVMProperties& Props() const { return *FProps; }
    TcmRemoteShopInfo& ShopInfoOfRemote() { return FShopInfoOfRemote; }
    const TcmRemoteShopInfo& ShopInfoOfRemote() const { return FShopInfoOfRemote; }

    // The order folder with a trailing delimiter; empty for orders known only from the server.
    VM_KIOSK_ORDER_FIELD(QString, Path, {})
    VM_KIOSK_ORDER_FIELD(QString, OrderCode, {})
    // One letter: "A" to "F" for open orders, "Z" for completed and uploading ones, "X"
    // for canceled ones.
    VM_KIOSK_ORDER_FIELD(QString, Priority, {})
    VM_KIOSK_ORDER_FIELD(TDateTime, Date, std::numeric_limits<double>::quiet_NaN())
    VM_KIOSK_ORDER_FIELD(QString, UserName, {})
    VM_KIOSK_ORDER_FIELD(QString, UserFurigana, {})
    VM_KIOSK_ORDER_FIELD(QString, UserTelephone, {})
    VM_KIOSK_ORDER_FIELD(QString, UserMobile, {})
    VM_KIOSK_ORDER_FIELD(QString, UserZip, {})
    VM_KIOSK_ORDER_FIELD(QString, UserPrefecture, {})
    VM_KIOSK_ORDER_FIELD(QString, UserAddress1, {})
    VM_KIOSK_ORDER_FIELD(QString, UserAddress2, {})
    VM_KIOSK_ORDER_FIELD(QString, UserMail, {})
    VM_KIOSK_ORDER_FIELD(QString, UserComment, {})
    VM_KIOSK_ORDER_FIELD(QString, UserNameS, {})
    VM_KIOSK_ORDER_FIELD(QString, UserFuriganaS, {})
    VM_KIOSK_ORDER_FIELD(QString, UserTelephoneS, {})
    VM_KIOSK_ORDER_FIELD(QString, UserMobileS, {})
    VM_KIOSK_ORDER_FIELD(QString, UserZipS, {})
    VM_KIOSK_ORDER_FIELD(QString, UserPrefectureS, {})
    VM_KIOSK_ORDER_FIELD(QString, UserAddress1S, {})
    VM_KIOSK_ORDER_FIELD(QString, UserAddress2S, {})
    VM_KIOSK_ORDER_FIELD(QString, PaymentCode, {})
    VM_KIOSK_ORDER_FIELD(QString, ShipmentCode, {})
    VM_KIOSK_ORDER_FIELD(QString, PaymentName, {})
    VM_KIOSK_ORDER_FIELD(QString, ShipmentName, {})
    VM_KIOSK_ORDER_FIELD(qint32, PaymentFee, 0)
    VM_KIOSK_ORDER_FIELD(qint32, ShipmentFee, 0)
    VM_KIOSK_ORDER_FIELD(qint32, TotalDiscNum, 0)
    VM_KIOSK_ORDER_FIELD(qint32, TotalPrintNum, 0)
    VM_KIOSK_ORDER_FIELD(qint32, TotalDiscPrice, 0)
    VM_KIOSK_ORDER_FIELD(qint32, TotalPrintPrice, 0)
    VM_KIOSK_ORDER_FIELD(qint32, TotalPrice, 0)
    // Ship to the payer.
    VM_KIOSK_ORDER_FIELD(bool, UsePaymentPerson, true)
    VM_KIOSK_ORDER_FIELD(bool, SendMailError, false)
    VM_KIOSK_ORDER_FIELD(bool, AutoStartProcess, false)
    VM_KIOSK_ORDER_FIELD(bool, Incomplete, false)
    VM_KIOSK_ORDER_FIELD(TcmShopDataGeneratorType, GeneratorType, TcmShopDataGeneratorType::sdgtKiosk)
    VM_KIOSK_ORDER_FIELD(QString, GeneratorVersion, {})
    VM_KIOSK_ORDER_FIELD(QString, GeneratorBuild, {})
    VM_KIOSK_ORDER_FIELD(TcmShopDataLoadSource, LoadSource, TcmShopDataLoadSource::sdlsUnknown)
    VM_KIOSK_ORDER_FIELD(QString, ShareOrderCode, {})
    VM_KIOSK_ORDER_FIELD(QString, ShareGoodsCode, {})

private:
    TcmKioskOrderList* FOwner;
    TcmKioskData* FKioskData;
    std::unique_ptr<TVMProperties> FProps;
    TcmRemoteShopInfo FShopInfoOfRemote;
};

#undef VM_KIOSK_ORDER_FIELD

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
    // A new order at AIndex (0 to Count); a bad index raises EListError.
    TcmKioskOrder* Insert(int AIndex);
    // Frees the order; nothing for an index outside the list.
    void Delete(int AIndex);
    void Clear() { FItems.clear(); }
    // The first order whose Path equals APath with a trailing delimiter, without case.
    TcmKioskOrder* FindItemFromPath(const QString& APath) const;
    // The first order whose code equals AOrderCode, without case.
    TcmKioskOrder* FindItemFromOrderCode(const QString& AOrderCode) const;

private:
    TcmKioskData* FOwner;
    std::vector<std::unique_ptr<TcmKioskOrder>> FItems;
};
