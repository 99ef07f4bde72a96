/*
 * Fills the photo slots of an only-one-design goods on a worker thread and, separately, describes
 * a movie and its frames to the client. The worker finds the assist item tied to the current
 * goods, draws an unbroken photo for each slot, attaches it in the editor and saves the edit
 * values. Editor calls and reads of the kernel's lists go through Synchronize. GetVideoInfo runs
 * directly in the caller and reads the catalog's item properties.
 */
#include "QesePrepareForOnlyOneDesign.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeEditor.h"
#include "QeKernel.h"
#include "QecrEditor.h"
#include "VMCatalog.h"
#include "VMDefine.h"
#include "VMGoods.h"
#include "VMImage.h"

#include <nlohmann/json.hpp>

#include <QUrl>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

TqePrepareForOnlyOneDesign::TqePrepareForOnlyOneDesign(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID), FRandom(std::random_device{}())
{
}

int TqePrepareForOnlyOneDesign::PickIndex()
{
    // An empty list would give the distribution an upper bound of -1, below its lower bound, which
    // is not allowed.
    if (FItems.isEmpty()) throw EVMException(u"写真がありません"_s, u"TqePrepareOnlyOneDesign.DoExecute"_s);
    std::uniform_int_distribution<int> draw(0, int(FItems.size()) - 1);
    // With 3 photos and indexes 0 and 2 used, it redraws until 1 comes up. Once FIndexs has as
    // many entries as there are photos, the first draw is taken, so 5 slots get three different
    // photos and then two free draws.
    for (;;) {
        const int r = draw(FRandom);
        if (!FIndexs.contains(r) || FIndexs.size() >= FItems.size()) return r;
    }
}

void TqePrepareForOnlyOneDesign::DoExecute()
{
    const QString section = u"TqePrepareOnlyOneDesign.DoExecute"_s;
    TqecrKernel& core = QeEvents::CheckCore(Core(), u"Coreが不正"_s, section);
    TcmGoods* goods = core.CurrentGoods();
    TqecrEditor* editorCore = QeEditorCore(&core);
    // Other goods need no preparation: the client gets success without an onlyOneDesignInfo block.
    if (!goods || !goods->IsCustomPrintGoods() || !goods->CustomPrintSetting.OnlyOneDesign) {
        ReplySuccess();
        return;
    }
    QList<TcaItem*> assists;
    QList<TcaItem*> current;
    // The lists are copied here so that the loops below do not walk the kernel's own lists; the
    // items behind the pointers are still shared.
    Synchronize([&] {
        assists = core.AssistItems();
        current = core.CurrentItems();
    });
    TcaItem* assist = nullptr;
    for (TcaItem* item : assists) {
        CheckContinue();
        if (item->Props().GetPointer(u"AssistFor"_s) == goods) {
            assist = item;
            break;
        }
    }
    if (!assist) throw EVMException(u"assist item not found("_s + goods->GoodsCode() + u")"_s, section);
    const QString code = goods->GoodsCode();
    // A layout already marked as edited is kept: only the assist item's ID goes back and no photo
    // is drawn.
    if (assist->Props().GetBoolean(code + u".Edited"_s, false)) {
        Result()["onlyOneDesignInfo"] = {{"assistItemId", assist->ID().toStdString()}};
        ReplySuccess();
        return;
    }

    if (!editorCore || !editorCore->Editor()) throw EVMException(u"Editorが不正"_s, section);
    TqeEditor& editor = *editorCore->Editor();
    TvmImageEditValues values = GetInitialEditValues(goods, assist, true);
    values.Edited = true;
    // FIndexs counts positions in this filtered list, not in the current items, so both lists are
    // reset together before the first draw.
    FItems.clear();
    for (TcaItem* item : current)
        if (!item->IsBroken()) FItems.append(item);
    FIndexs.clear();
    const auto& slots = goods->CustomPrintSetting.CustomImages;
    for (int n = 0; n < int(slots.size()); ++n) {
        CheckContinue();
        const int index = PickIndex();
        // Recorded at once, because the next PickIndex call relies on it to avoid this photo.
        FIndexs.append(index);
        // The editor lives on the main thread.
        Synchronize([&] { editor.AttachCustomImage(FItems[index], n, values); });
    }
    // Only a quantity of 0 is raised to 1 and selected; a quantity that is already set stays as it
    // is and needs no recalculation.
    if (assist->Props().GetInteger(code + u".Num"_s, 0) == 0) {
        assist->Props().SetInteger(code + u".Num"_s, 1);
        assist->Props().SetBoolean(code + u".Selected"_s, true);
        Synchronize([&core, goods] { core.ReCalcGoods(goods, true); });
    }
    // One set of values serves all slots and is saved after the last one, so an exception in the
    // loop leaves nothing saved.
    SaveEditValues(goods, assist, values);
    CheckContinue();
    Result()["onlyOneDesignInfo"] = {{"assistItemId", assist->ID().toStdString()}};
    ReplySuccess();
}

void PrepareForOnlyOneDesign(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, u"PrepareForOnlyOneDesign"_s);
    auto* worker = new TqePrepareForOnlyOneDesign(&core, core.Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    try {
        // Once started, the worker frees itself; if start() throws, it never ran and has to be
        // deleted here.
        worker->start();
    } catch (...) {
        delete worker;
        throw;
    }
}

void GetVideoInfo(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    const QString section = u"GetVideoInfo"_s;
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, section);
    const QString id = QeEvents::ReadString(AContext, "itemId", section);
    TVMCatalog* catalog = core.Catalog();
    TcaItem* item = catalog ? catalog->FindItemWithID(id) : nullptr;
    if (!item) throw EVMException(u"アイテムが見つかりませんでした"_s, section);
    // A frame item is traced back to its movie, so id and url describe the movie while position
    // below comes from the item that was asked for.
    TcaItem* video = item->Props().GetBoolean(u"IsVideoFrame"_s, false)
                         ? static_cast<TcaItem*>(item->Props().GetPointer(u"ParentItem"_s))
                         : item;
    if (!video) throw EVMException(u"ビデオアイテムが見つかりませんでした"_s, section);

    json info = json::object();
    info["id"] = video->ID().toStdString();
    info["url"] = QUrl::fromLocalFile(video->FilePath()).toString(QUrl::FullyEncoded).toStdString();
    info["position"] = item->Props().GetInteger(u"VideoFramePosition"_s, 0);
    json positions = json::array();
    for (TcaItem* other : catalog->Items().Snapshot())
        if (other->Props().GetBoolean(u"IsVideoFrame"_s, false) && other->Props().GetPointer(u"ParentItem"_s) == video)
            positions.push_back(other->Props().GetInteger(u"VideoFramePosition"_s, 0));
    // The key is left out when the movie has no frame items.
    if (!positions.empty()) info["positions"] = std::move(positions);
    json reply = {{"videoInfo", std::move(info)}};
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
