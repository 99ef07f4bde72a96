#pragma once
// Checks shared by the production exports for names and folders that come from goods
// settings and orders, the goods a forwarding station produces, and the small texts of their
// log lines.

#include <QString>
#include <QtGlobal>

#include <exception>

class TcmGoods;
class TcmKioskData;

// The message of AException: the own exceptions' message, else what() as UTF-8.
QString VMShopExceptionText(const std::exception& AException);
// "True" or "False".
QString VMShopTrueFalse(bool AValue);
// "SD DISC(<ANo>/<AMax>):", ANo counting from 1.
QString VMShopDiscTag(qint32 ANo, qint32 AMax);
// A folder that may be deleted and made anew: strictly inside AOrderDir, without "." or ".."
// parts and not reached through a link that leads out of it (the existing part of the path
// is resolved, the rest taken as it stands).
bool VMShopIsFolderOfOrder(const QString& AFolder, const QString& AOrderDir);
// Whether AForwardingKiosk (may be null) produces AGoods: an enabled goods of the same code in
// its goods list.
bool VMShopIsForwardedGoods(const TcmKioskData* AForwardingKiosk, const TcmGoods* AGoods);
// AFolder made absolute (against the working folder), with its trailing delimiter.
QString VMShopAbsoluteFolder(const QString& AFolder);
