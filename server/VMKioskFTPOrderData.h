#pragma once
// The head data of one server order as the order server's lists and the order's settings
// file on the FTP server report it. Each record owns its property bag; copying a record
// copies the bag.

#include "VMKioskData.h"
#include "VMShopType.h"
#include "VMTypes.h"

#include <QString>

#include <limits>
#include <memory>
#include <vector>

class TVMIniFile;
class TVMProperties;

struct TcmKioskFTPOrderData
{
    TcmKioskFTPOrderData();
    ~TcmKioskFTPOrderData();
    TcmKioskFTPOrderData(const TcmKioskFTPOrderData& AOther);
    TcmKioskFTPOrderData& operator=(const TcmKioskFTPOrderData& AOther);
    TcmKioskFTPOrderData(TcmKioskFTPOrderData&&) noexcept;
    TcmKioskFTPOrderData& operator=(TcmKioskFTPOrderData&&) noexcept;

    QString OrderCode;
    TDateTime Date = std::numeric_limits<double>::quiet_NaN();
    QString Priority = QStringLiteral("C");
    TcmShopDataGeneratorType GeneratorType = TcmShopDataGeneratorType::sdgtOrdavine;
    QString GeneratorVersion, GeneratorBuild;
    TcmShopDataLoadSource LoadSource = TcmShopDataLoadSource::sdlsUnknown;
    QString ShareOrderCode, ShareGoodsCode;
    QString UserName, UserFurigana, UserTelephone, UserMobile, UserZip, UserPrefecture, UserAddress1, UserAddress2,
        UserMail, UserComment;
    QString UserNameS, UserFuriganaS, UserTelephoneS, UserMobileS, UserZipS, UserPrefectureS, UserAddress1S,
        UserAddress2S;
    QString PaymentCode, ShipmentCode, PaymentName, ShipmentName;
    qint32 PaymentFee = 0, ShipmentFee = 0, TotalDiscNum = 0, TotalPrintNum = 0, TotalDiscPrice = 0,
           TotalPrintPrice = 0, TotalPrice = 0;
    bool UsePaymentPerson = false;
    bool SendMailError = false;
    std::unique_ptr<TVMProperties> Props;  // never null
    TcmRemoteShopInfo ShopInfoOfRemote;
};

using TcmKioskFTPOrderDatas = std::vector<TcmKioskFTPOrderData>;

// Appends a copy of ARecord; its index.
int AddFTPOrderData(TcmKioskFTPOrderDatas& AList, const TcmKioskFTPOrderData& ARecord);
// Removes the record at AIndex keeping the others' order; nothing for an index past the end.
// Always true.
bool DeleteFTPOrderData(TcmKioskFTPOrderDatas& AList, int AIndex);
// Fills ARecord with the head data of an order's settings file on the FTP server (section
// ":Info" and the goods; ARemote: a remote station's file, with its shop record ":Remote").
void FillFTPOrderData(TcmKioskFTPOrderData& ARecord, TVMIniFile& AIni, bool ARemote);
