/*
 * Gives the event handlers shared precondition checks, typed reads from a request's JSON context
 * and a few questions about goods and edition. The Read functions fetch their value through one
 * lookup, which treats a missing key and a JSON null alike; each then returns its default. A value
 * of the wrong type raises EVMException with the key in its message and the caller's section.
 */
#include "QeEventsCommon.h"

#include "QeKernel.h"
#include "QeOrdavine.h"
#include "VMGoods.h"
#include "VMKioskData.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace QeEvents {

namespace {

// The result points into AContext, so it is valid only while that JSON lives unchanged.
const json* member(const json* AContext, const char* AKey, const QString& ASection)
{
    if (!AContext || AContext->is_null()) return nullptr;
    if (!AContext->is_object()) throw EVMException(u"context is not an object"_s, ASection);
    const auto it = AContext->find(AKey);
    if (it == AContext->end() || it->is_null()) return nullptr;
    return &*it;
}

// Being noreturn, it lets ReadInteger end on this call without a return value.
[[noreturn]] void wrongType(const char* AKey, const QString& ASection)
{
    throw EVMException(u"invalid value -> "_s + QString::fromLatin1(AKey), ASection);
}

}  // namespace

TqecrKernel& CheckCore(TqecrKernel* ACore, const QString& AMessage, const QString& ASection)
{
    if (!ACore) throw EVMException(AMessage, ASection);
    return *ACore;
}

// Takes a reference, so a possibly null kernel goes through CheckCore first.
TcmKioskData& CheckKD(TqecrKernel& ACore, const QString& ASection)
{
    TcmKioskData* kd = ACore.KD();
    if (!kd) throw EVMException(u"KioskDataが不正"_s, ASection);
    return *kd;
}

// A missing key gives an empty string; numbers are not converted but raise.
QString ReadString(const json* AContext, const char* AKey, const QString& ASection)
{
    const json* value = member(AContext, AKey, ASection);
    if (!value) return QString();
    if (!value->is_string()) wrongType(AKey, ASection);
    return QString::fromStdString(value->get_ref<const std::string&>());
}

qint32 ReadInteger(const json* AContext, const char* AKey, const QString& ASection)
{
    const json* value = member(AContext, AKey, ASection);
    if (!value) return 0;
    if (value->is_number_integer()) {
        // Read in 64 bits so the range can be tested before narrowing: 2147483647 passes,
        // 2147483648 raises instead of wrapping.
        const qint64 v = value->get<qint64>();
        if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()) wrongType(AKey, ASection);
        return static_cast<qint32>(v);
    }
    if (value->is_number_unsigned()) {
        const quint64 v = value->get<quint64>();
        if (v > quint64(std::numeric_limits<qint32>::max())) wrongType(AKey, ASection);
        return static_cast<qint32>(v);
    }
    // Strings, booleans and fractions end here, and so does 1.0, which JSON holds as a
    // floating-point number.
    wrongType(AKey, ASection);
}

bool ReadBoolean(const json* AContext, const char* AKey, const QString& ASection)
{
    const json* value = member(AContext, AKey, ASection);
    if (!value) return false;
    // Strict: 1 or "true" raises and does not count as true.
    if (!value->is_boolean()) wrongType(AKey, ASection);
    return value->get<bool>();
}

// Null when missing. The Read functions accept that null as their context, so nested reads need no
// check and yield their defaults.
const json* ReadObject(const json* AContext, const char* AKey, const QString& ASection)
{
    const json* value = member(AContext, AKey, ASection);
    if (value && !value->is_object()) wrongType(AKey, ASection);
    return value;
}

bool IsOfferable(const TcmGoods* AGoods)
{
    return AGoods && AGoods->Enabled && AGoods->IsAllow(TcmGoodsPermission::pmsKiosk);
}

bool HasOptional(const TcmGoods* AGoods, const TcmGoods* AOptional)
{
    // Compares addresses: another object with equal contents is not found.
    return AGoods && std::find(AGoods->OptionalGoodsList.begin(), AGoods->OptionalGoodsList.end(), AOptional) !=
                         AGoods->OptionalGoodsList.end();
}

bool IsOrdavineEdition(const TqecrKernel* ACore)
{
    // A null kernel gives false, since dynamic_cast of null is null; classes derived from
    // TqeOrdavine count too.
    return dynamic_cast<const TqeOrdavine*>(ACore) != nullptr;
}

}  // namespace QeEvents
