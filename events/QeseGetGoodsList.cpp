/*
 * Replies with the goods list as JSON after pointing its image addresses at the chosen UI's path
 * and the socket's URL root.
 */
#include "QeseGetGoodsList.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMGoods.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"GetGoodsList"_s;

}  // namespace

void GetGoodsList(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    TqeAPI& api = QeAPIOf(&core);
    const qint32 ui = core.UIIndex();
    // The index is checked against both ends because it is used directly on UIs() below.
    if (ui < 0 || ui >= core.UIs().size()) throw EVMException(u"UIが不正"_s, Section);
    core.GoodsList()->ApplyUIImageURIs(core.UIs()[ui].Path, api.Socket()->URLRoot());
    json reply = json::object();
    core.GoodsList()->toJson(reply);
    api.ReplySuccessToClient(core.Pigeon(), AID, reply);
}
