/*
 * Describes the station to the client: its type, its ids and whether multiple loading is allowed.
 * Payment and shipment methods are added for one station type only, both through the same
 * template.
 */
#include "QeseGetKioskInfo.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMKioskData.h"
#include "VMKioskPayment.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"GetKioskInfo"_s;

// Works for both method lists because it needs only Count() and Items(), with Code, Name and
// MessageForDescription on the entries. An empty list gives an empty array.
template <typename TList>
json methodsJson(const TList& AList)
{
    json out = json::array();
    for (int i = 0; i < AList.Count(); ++i) {
        const auto* method = AList.Items(i);
        out.push_back({{"code", method->Code().toStdString()},
                       {"name", method->Name().toStdString()},
                       {"description", method->MessageForDescription().toStdString()}});
    }
    return out;
}

}  // namespace

void GetKioskInfo(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    const TcmKioskData& kd = QeEvents::CheckKD(core, Section);
    json info = json::object();
    info["type"] = KioskTypeToStr(kd.KioskType()).toStdString();
    if (!kd.AllID().isEmpty()) {
        json ids = json::array();
        // Ids are sent as text, and a single digit gets a leading zero: 7 becomes "07", while 12
        // stays "12".
        for (const qint32 id : kd.AllID())
            ids.push_back((id >= 0 && id < 10 ? u"0"_s + QString::number(id) : QString::number(id)).toStdString());
        info["ids"] = std::move(ids);
    }
    info["allowMultipleLoad"] = kd.MultiLoad();
    // For other station types both keys are absent, not empty.
    if (kd.KioskType() == TcmKioskType::ktFTP) {
        info["payments"] = methodsJson(kd.PaymentList());
        info["shipments"] = methodsJson(kd.ShipmentList());
    }
    json reply = {{"kioskInfo", std::move(info)}};
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
