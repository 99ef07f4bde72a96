#include "QesePrepareForOnlyOneDesign.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMCatalog.h"
#include "VMDefine.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMImage.h"
#include "VMMediaLib.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>
#include <QMutex>
#include <QUrl>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

QMutex GAttacherLock;
TqeCustomImageAttacher& attacher()
{
    static TqeCustomImageAttacher value;
    return value;
}

}  // namespace

namespace QeItems {

void SetCustomImageAttacher(TqeCustomImageAttacher AAttacher)
{
    QMutexLocker lock(&GAttacherLock);
    attacher() = std::move(AAttacher);
}

int AttachCustomImageToDesignSlot(TqecrKernel& ACore, TcaItem* AImageItem, int AIndex, TvmImageEditValues& AValues)
{
    const TcmGoods* goods = ACore.CurrentGoods();
    const auto& design = goods->CustomPrintSetting.CustomImages;
    const bool hasDesignSlot = AIndex >= 0 && AIndex < int(design.size());
    int index = AIndex;
    if (AIndex >= 0 && AIndex < int(AValues.CustomImages.size())) {
        if (goods->IsCustomPrintGoods() && hasDesignSlot) {
            AValues.CustomImages[size_t(AIndex)].X = design[size_t(AIndex)].X;
            AValues.CustomImages[size_t(AIndex)].Y = design[size_t(AIndex)].Y;
        }
    } else {
        AValues.CustomImages.emplace_back();
        index = int(AValues.CustomImages.size() - 1);
    }
    TvmImageCustomImage& slot = AValues.CustomImages[size_t(index)];
    slot.ItemID = AImageItem->ID();
    slot.ItemFile = QFileInfo(AImageItem->CopyPath()).fileName();

    TRect print{};
    TRect box{};
    GetGoodsPrintRects(goods, AValues.RotateCanvas, print, box);
    bool fill = false;
    if (goods->CustomPrintSetting.OnlyOneDesign && hasDesignSlot) {
        const TcmGoodsCustomImageInfo& d = design[size_t(AIndex)];
        box = TRect{d.X, d.Y, d.X + d.Width, d.Y + d.Height};
        fill = true;
    }
    const int bw = box.Right - box.Left;
    const int bh = box.Bottom - box.Top;
    int iw = AImageItem->ImageWidth();
    int ih = AImageItem->ImageHeight();
    if (const auto thumb = AImageItem->GetThumbnailCopy(); thumb && !thumb->IsEmpty())
        if (!VMIsSameAspect(thumb->Width(), thumb->Height(), iw, ih, true)) std::swap(iw, ih);
    if (bw > 0 && bh > 0) {
        int w = 0;
        int h = 0;
        if (fill)
            VMFillSize(iw, ih, std::max(bw, bh), bh, w, h);
        else
            VMFitSize(iw, ih, std::max(bw, bh), bh, w, h);
        slot.X += (bw - w) / 2;
        slot.Y += (bh - h) / 2;
        slot.Width = w;
        slot.Height = h;
        slot.Date = AImageItem->Date();
        slot.DateFromMeta = AImageItem->IsDateFromMeta();
    }
    return index;
}

}  // namespace QeItems

TqePrepareForOnlyOneDesign::TqePrepareForOnlyOneDesign(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID), FRandom(std::random_device{}())
{
    QMutexLocker lock(&GAttacherLock);
    Attach = attacher() ? attacher() : TqeCustomImageAttacher(&QeItems::AttachCustomImageToDesignSlot);
}

int TqePrepareForOnlyOneDesign::PickIndex()
{
    if (FItems.isEmpty()) throw EVMException(u"写真がありません"_s, u"TqePrepareOnlyOneDesign.DoExecute"_s);
    std::uniform_int_distribution<int> draw(0, int(FItems.size()) - 1);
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
    if (!goods || !goods->IsCustomPrintGoods() || !goods->CustomPrintSetting.OnlyOneDesign) {
        ReplySuccess();
        return;
    }
    QList<TcaItem*> assists;
    QList<TcaItem*> current;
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
    if (assist->Props().GetBoolean(code + u".Edited"_s, false)) {
        Result()["onlyOneDesignInfo"] = {{"assistItemId", assist->ID().toStdString()}};
        ReplySuccess();
        return;
    }

    TvmImageEditValues values = GetInitialEditValues(goods, assist, true);
    values.Edited = true;
    FItems.clear();
    for (TcaItem* item : current)
        if (!item->IsBroken()) FItems.append(item);
    FIndexs.clear();
    const auto& slots = goods->CustomPrintSetting.CustomImages;
    for (int n = 0; n < int(slots.size()); ++n) {
        CheckContinue();
        const int index = PickIndex();
        FIndexs.append(index);
        Attach(core, FItems[index], n, values);
    }
    if (assist->Props().GetInteger(code + u".Num"_s, 0) == 0) {
        assist->Props().SetInteger(code + u".Num"_s, 1);
        assist->Props().SetBoolean(code + u".Selected"_s, true);
        Synchronize([&core, goods] { core.ReCalcGoods(goods, true); });
    }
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
    if (!positions.empty()) info["positions"] = std::move(positions);
    json reply = {{"videoInfo", std::move(info)}};
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
