/*
 * Finds the goods named in the request, gives them the order of the current goods and recalculates
 * them before sending an empty success reply.
 */
#include "QeseOrderIndexPrints.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMGoods.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"SetOptionalGoods"_s;

}  // namespace

void SetOptionalGoods(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    const QString code = QeEvents::ReadString(AContext, "goodsCode", Section);
    TcmGoods* goods = core.GoodsList()->FindGoods(code);
    if (!goods) throw VMENotFound(u"データが見つかりませんでした -> "_s + code, Section);
    TcmGoods* current = core.CurrentGoods();
    // At most one index print is ordered.
    core.ClearOptionalOrderProperty(current);
    // The optional order is cleared first and the copy made afterwards, as clearing later could
    // remove what was just copied. The recalculation comes last so that it sees the copied order.
    core.GoodsList()->CopyOrder(core.Catalog(), current, goods, true);
    core.ReCalcGoods(goods, true);
    json reply = json::object();
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
