#pragma once
// What the event handlers share: the core guard and the readers of a request's context.
// A key that is missing or null reads as its default; a key of another type raises
// EVMException naming the key, so that the dispatcher answers with a clear error.

#include "QeDefine.h"
#include "VMException.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

class TcmGoods;
class TcmKioskData;
class TqecrKernel;

namespace QeEvents {

// ACore, or EVMException AMessage in ASection when it is null.
TqecrKernel& CheckCore(TqecrKernel* ACore, const QString& AMessage, const QString& ASection);
// The station settings, or EVMException "KioskDataが不正" in ASection.
TcmKioskData& CheckKD(TqecrKernel& ACore, const QString& ASection);

QString ReadString(const nlohmann::ordered_json* AContext, const char* AKey, const QString& ASection);
qint32 ReadInteger(const nlohmann::ordered_json* AContext, const char* AKey, const QString& ASection);
bool ReadBoolean(const nlohmann::ordered_json* AContext, const char* AKey, const QString& ASection);
// The object under AKey, or null when missing or null.
const nlohmann::ordered_json* ReadObject(const nlohmann::ordered_json* AContext, const char* AKey,
                                         const QString& ASection);

// Permission pmsAll or pmsKiosk and enabled: a goods the station may offer.
bool IsOfferable(const TcmGoods* AGoods);
// AGoods lists AOptional among its optional goods.
bool HasOptional(const TcmGoods* AGoods, const TcmGoods* AOptional);

// The core is the Ordavine edition.
bool IsOrdavineEdition(const TqecrKernel* ACore);

}  // namespace QeEvents
