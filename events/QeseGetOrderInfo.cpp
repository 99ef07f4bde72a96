/*
 * Has the kernel write its order figures into an empty JSON object and sends that object to the
 * client in the same call.
 */
#include "QeseGetOrderInfo.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

void GetOrderInfo(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, u"GetOrderInfo"_s);
    json reply = json::object();
    core.OrderInfoToJson(reply);
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
