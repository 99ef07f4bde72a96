#pragma once
// The remote shop's contact record: kept in an order's settings and in the station record.

#include <QString>

struct TcmRemoteShopInfo
{
    QString ShopName, ContactName, ZipCode, Prefecture, Address1, Address2, EMail, URL, TEL, FAX;
};
