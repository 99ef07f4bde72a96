/*
 * Keeps a yes/no choice on the current goods and confirms it to the client. The choice is read
 * before the goods is looked up; without a current goods the call throws, so nothing is stored and
 * no success is sent.
 */
#include "QeseSetUploadToCloud.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMGoods.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"SetUploadToCloud"_s;

}  // namespace

void SetUploadToCloud(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Core is not assigned"_s, Section);
    const bool upload = QeEvents::ReadBoolean(AContext, "uploadToCloud", Section);
    TcmGoods* goods = core.CurrentGoods();
    if (!goods) throw EVMException(u"商品が不正"_s, Section);
    goods->Props.SetBoolean(u"UploadToCloud"_s, upload);
    json reply = json::object();
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
