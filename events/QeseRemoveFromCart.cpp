/*
 * Takes one goods out of the order and answers with the goods list and the order information. The
 * reply is written after the clearing, so it carries the new state, and an unknown code gets the
 * same full reply.
 */
#include "QeseRemoveFromCart.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMGoods.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"RemoveFromCart"_s;

}  // namespace

void RemoveFromCart(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    const QString code = QeEvents::ReadString(AContext, "goodsCode", Section);
    if (TcmGoods* goods = core.GoodsList()->FindGoods(code)) core.ClearOrderProperty(goods);
    json reply = json::object();
    core.GoodsList()->toJson(reply);
    core.OrderInfoToJson(reply);
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
