/*
 * Checks that the kernel's UI index lies inside its UI list before using it to pick the path for
 * the menu, then builds the menu and sends it as the reply.
 */
#include "QeseGetMenu.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMKioskMenu.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"GetMenu"_s;

}  // namespace

void GetMenu(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    TqeAPI& api = QeAPIOf(&core);
    const qint32 ui = core.UIIndex();
    // A negative index or one equal to the list size throws here, before any reply is sent.
    if (ui < 0 || ui >= core.UIs().size()) throw EVMException(u"UIが不正"_s, Section);
    json reply = json::object();
    reply["menu"] = BuildKioskMenu(core.GoodsList(), core.UIs()[ui].Path, api.Socket()->URLRoot());
    api.ReplySuccessToClient(core.Pigeon(), AID, reply);
}
