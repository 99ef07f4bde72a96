/*
 * Answers a cart request from the goods list and the order information, both written into one
 * reply object. The refresh of the optional goods must come first, because the JSON is taken from
 * the state it leaves behind.
 */
#include "QeseGetCart.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMGoods.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

// An ordered optional goods takes its holder's current items again.
void refreshOptionalGoods(TqecrKernel& ACore)
{
    TcmGoodsList& list = *ACore.GoodsList();
    for (int i = 0; i < list.Count(); ++i) {
        TcmGoods* goods = list.Items(i);
        if (!goods->Status().Selected) continue;
        TcmGoods* holder = list.FindOptionalHolder(goods, true);
        if (!holder) continue;
        // The holder's old optional settings are cleared before the copy, and the recalculation
        // comes last so that it works on the copied order.
        ACore.ClearOptionalOrderProperty(holder);
        list.CopyOrder(ACore.Catalog(), holder, goods, true);
        ACore.ReCalcGoods(goods, true);
    }
}

}  // namespace

void GetCart(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, u"GetCart"_s);
    refreshOptionalGoods(core);
    json reply = json::object();
    core.GoodsList()->toJson(reply);
    core.OrderInfoToJson(reply);
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
