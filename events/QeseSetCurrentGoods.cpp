/*
 * Makes the requested goods current in the kernel and collects the flags that tell the client
 * which steps it can offer for it. The change comes first, then the flags are computed from the
 * goods itself and from a walk over the whole goods list.
 */
#include "QeseSetCurrentGoods.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMCatalog.h"
#include "VMGoods.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"SetCurrentGoods"_s;

// The first selected disc goods of the list is another goods than ACode.
bool otherDiscInCart(const TcmGoodsList& AList, const QString& ACode)
{
    for (int i = 0; i < AList.Count(); ++i) {
        const TcmGoods* goods = AList.Items(i);
        // The first selected disc decides alone: with discs A and B selected in that order, the
        // result is false for A and true for B.
        if (goods->Status().Selected && goods->IsDiscGoods())
            return goods->GoodsCode().compare(ACode, Qt::CaseInsensitive) != 0;
    }
    return false;
}

}  // namespace

void SetCurrentGoods(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    const QString code = QeEvents::ReadString(AContext, "goodsCode", Section);
    TcmGoodsList& list = *core.GoodsList();
    TcmGoods* goods = list.FindGoods(code);
    // Thrown before anything is changed, so an unknown code leaves the previous goods current.
    if (!goods) throw Exception(u"goods is not found -> "_s + code);

    core.SetCurrentGoods(goods);
    if (TVMCatalog* catalog = core.Catalog()) catalog->ClearDisplayBuffers();
    // This is a copy of the selection at this moment, so it does not follow later changes of
    // Status() by itself.
    goods->Props.SetBoolean(u"incart"_s, goods->Status().Selected);

    bool hasOptional = false;
    // One offerable match is enough, so the walk ends there.
    for (int i = 0; i < list.Count() && !hasOptional; ++i) {
        const TcmGoods* other = list.Items(i);
        hasOptional = QeEvents::IsOfferable(other) && QeEvents::HasOptional(goods, other);
    }
    const bool disc = goods->IsDiscGoods();
    const bool makeVideo = goods->DiscSetting.MakeVideo;

    json info = json::object();
    info["goodsCode"] = goods->GoodsCode().toStdString();
    info["hasOptional"] = hasOptional;
    info["canNotOrderMoreDisc"] = disc && otherDiscInCart(list, code);
    info["canUploadToTheCloud"] = disc && goods->DiscSetting.VMDisc;
    info["isVideoDisc"] = disc && makeVideo;
    info["supportedBgm"] = makeVideo && !goods->MakeVideoSetting.BGMs.isEmpty();
    info["downloadRequest"] =
        QeEvents::IsOrdavineEdition(&core) && goods->GetRequestDataInStart() != TcmGoodsRequestData::grdNone;
    json reply = {{"goodsInfo", std::move(info)}};
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
