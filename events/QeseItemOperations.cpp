/*
 * Changes the quantity, orientation or date print of a set of items for the current goods and
 * replies with the new values by item ID. Each handler requires current goods, lets targets choose
 * the items from the request, updates them one by one and collects the results as it goes.
 * Quantities, selection and date print flags are stored under property keys that start with the
 * goods code, so an item holds separate values for goods with different codes. The quantity
 * handler also recalculates the goods after its loop, because the prices and counts in its reply
 * are read from them.
 */
#include "QeseItemOperations.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeseGetList.h"
#include "QeseItems.h"
#include "QecrImage.h"
#include "QeImage.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMImage.h"
#include "VMItem.h"
#include "VMKioskData.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

// Only a JSON true counts; a missing key, the number 1 or the text "true" gives false.
bool flag(const json* AContext, const char* AKey)
{
    if (!AContext || !AContext->is_object()) return false;
    const auto it = AContext->find(AKey);
    return it != AContext->end() && it->is_boolean() && it->get<bool>();
}

// "all": the current items; else the catalog items named by "itemIds" (unknown ones
// skipped); then narrowed by the filter.
QList<TcaItem*> targets(TqecrKernel& ACore, const json* AContext, bool AOnlyShotItems)
{
    QList<TcaItem*> list;
    if (flag(AContext, "all")) {
        list = ACore.CurrentItems();
    } else if (AContext && AContext->is_object()) {
        const auto it = AContext->find("itemIds");
        if (it != AContext->end() && it->is_array() && ACore.Catalog())
            for (const json& id : *it) {
                // An ID sent as a JSON number is looked up by its text, so 12 and "12" name the
                // same item.
                const QString text = id.is_string() ? QString::fromStdString(id.get<std::string>())
                                                    : QString::fromStdString(id.dump());
                if (TcaItem* item = ACore.Catalog()->FindItemWithID(text)) list.append(item);
            }
    }
    // NaN stands for a missing shooting date; such items leave the list when the caller wants only
    // dated ones.
    if (AOnlyShotItems)
        list.removeIf([](TcaItem* AItem) { return std::isnan(AItem->ShootingDate()); });
    QeItems::FilterItems(ACore.CurrentGoods(), list, QeItems::FilterFromContext(AContext));
    return list;
}

TcmGoods& currentGoods(TqecrKernel& ACore, const QString& ASection)
{
    TcmGoods* goods = ACore.CurrentGoods();
    if (!goods) throw EVMException(u"商品が不正"_s, ASection);
    return *goods;
}

std::string idOf(const TcaItem* AItem)
{
    return AItem->ID().toStdString();
}

// Reads the date from the item's properties, so callers run SetEditDate first; 0 is passed on when
// nothing is stored.
std::string dateOf(const TcmGoods& AGoods, const TcaItem* AItem)
{
    return QeDateTimeToJsonText(AItem->Props().GetDateTime(AGoods.GoodsCode() + u".EditDate"_s, 0)).toStdString();
}

// Used by the "toggle all" decision: an item that fails here cannot keep the rest from counting as
// all selected.
bool eligible(const TcmGoods& AGoods, TcaItem* AItem)
{
    return !AItem->IsBroken() && !IsFileTooLargeForGoods(&AGoods, AItem) && !IsMovieTooLongForGoods(&AGoods, AItem);
}

}  // namespace

void ItemAddingNum(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    const QString section = u"ItemAddingNum"_s;
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, section);
    TcmGoods& goods = currentGoods(core, section);
    const QString code = goods.GoodsCode();
    const QString numKey = code + u".Num"_s;
    const QString selectedKey = code + u".Selected"_s;
    const QList<TcaItem*> list = targets(core, AContext, false);

    // The step stays 1 unless the context gives an integer; 2.5 or "2" is ignored.
    qint64 adding = 1;
    if (AContext && AContext->is_object()) {
        const auto it = AContext->find("addingValue");
        if (it != AContext->end() && it->is_number_integer()) adding = it->get<qint64>();
    }
    // One eligible item that is not selected makes the request add 1; only when all eligible ones
    // are selected does it subtract 1. With flags on, off, on the step is 1; with on, on, on it is
    // -1. The client's addingValue is overridden in both cases.
    if (flag(AContext, "toggle") && flag(AContext, "all")) {
        bool allSelected = true;
        for (TcaItem* item : list)
            if (eligible(goods, item) && !item->Props().GetBoolean(selectedKey, false)) {
                allSelected = false;
                break;
            }
        adding = allSelected ? -1 : 1;
    }

    // 0, also used when there is no kiosk data, means no size limit.
    const qint64 maxOrderSize = core.KD() ? core.KD()->MaxOrderSize() : 0;
    qint64 size = core.GetSelectedItemTotalFileSize();
    bool tooFat = false;
    json nums = json::object();
    for (TcaItem* item : list) {
        // Share goods skip these checks and take any item. For other goods a skipped item keeps
        // its number and is absent from "nums".
        if (!goods.IsShareGoods()) {
            if (VMIsBrokenItem(&goods, item) || IsFileTooLargeForGoods(&goods, item) ||
                IsMovieTooLongForGoods(&goods, item))
                continue;
            if (goods.IsPrintGoods() && !VMIsPrintableItem(item)) continue;
        }
        // The limits are applied in turn and the later ones win: 0 to 999, then at most 1 unless
        // AppointTheNumber is set, then MinNumber and MaxNumber where they are above 0. For
        // example 3 plus 5 gives 8, which MaxNumber 6 cuts to 6; without AppointTheNumber and with
        // no minimum or maximum it becomes 1.
        const qint64 old = item->Props().GetInteger(numKey, 0);
        qint64 v = old + adding;
        if (v < 0) v = 0;
        if (v > 999) v = 999;
        if (!goods.AppointTheNumber && v > 1) v = 1;
        if (goods.MinNumber > 0 && v < goods.MinNumber) v = goods.MinNumber;
        if (goods.MaxNumber > 0 && v > goods.MaxNumber) v = goods.MaxNumber;
        item->Props().SetInteger(numKey, qint32(v));
        item->Props().SetBoolean(selectedKey, v > 0);
        // Size grows only when an item goes from none to some, since further copies add no file.
        // With a limit of 100 and 90 already selected, a new item of 20 makes 110, so it is set
        // back to 0 and reported as such.
        if (old <= 0 && v > 0) size += item->FileSize();
        if (maxOrderSize > 0 && size > maxOrderSize) {
            item->Props().SetInteger(numKey, 0);
            item->Props().SetBoolean(selectedKey, false);
            tooFat = true;
            v = 0;
        }
        nums[idOf(item)] = v;
    }
    // Must follow the loop, which writes the numbers, and precede the reading of the status and
    // prices below.
    core.ReCalcGoods(&goods, true);

    TcaTotalInfo selected;
    TcaTotalInfo usable;
    QeItems::GetTotalInfos(core, selected, usable);
    // The count sent is multiplied by the frequency: 3 ordered with a NumberFrequency of 2 gives
    // 6.
    const qint64 orderNum = goods.Status().OrderNum * goods.NumberFrequency;
    json info = json::object();
    info["nums"] = std::move(nums);
    info["sizeTooFat"] = tooFat;
    info["orderNum"] = orderNum;
    info["frequencyNum"] = goods.NumberFrequency;
    info["piecePrice"] = goods.GetPiecePrice();
    info["price"] = goods.GetPrice();
    info["totalPrice"] = core.GoodsList()->GetTotalPrice();
    auto* image = dynamic_cast<TqecrImage*>(&core);
    // A kernel without the image layer reports false here.
    info["hasItemOfOverTheEdge"] = image ? image->Image().HasItemOfOverTheEdge() : false;
    // True only for a disc with video but no saved files, and only when more than one is ordered.
    info["mightDivideVideoDisc"] =
        goods.IsDiscGoods() && goods.DiscSetting.MakeVideo && !goods.DiscSetting.SaveFile && orderNum > 1;
    // photoNum adds up JPEG, TIFF, BMP, PNG and HEIC; RAW files are counted in rawNum alone. With
    // 4 JPEG, 1 HEIC and 2 RAW, photoNum is 5.
    info["selected"] = {{"num", selected.TotalNum},
                        {"size", selected.TotalSize},
                        {"photoNum", selected.JpegNum + selected.TiffNum + selected.BmpNum + selected.PngNum +
                                         selected.HeicNum},
                        {"videoNum", selected.MovieNum},
                        {"jpegNum", selected.JpegNum},
                        {"tiffNum", selected.TiffNum},
                        {"bmpNum", selected.BmpNum},
                        {"rawNum", selected.RawNum},
                        {"pngNum", selected.PngNum},
                        {"heicNum", selected.HeicNum},
                        {"videoLength", selected.TotalMovieLengthSec}};
    json reply = {{"addingNumInfo", std::move(info)}};
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}

// Anything but the text "left", compared without case, turns right, including a missing rotateDir.
void ItemRotate(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    const QString section = u"ItemRotate"_s;
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, section);
    TcmGoods& goods = currentGoods(core, section);
    bool left = false;
    if (AContext && AContext->is_object()) {
        const auto it = AContext->find("rotateDir");
        left = it != AContext->end() && it->is_string() &&
               QString::fromStdString(it->get<std::string>()).compare(u"left"_s, Qt::CaseInsensitive) == 0;
    }
    // For goods that make video from movies and are not hybrid, each request turns the item by 180
    // degrees and the direction is ignored.
    const bool halfTurn = goods.MakeVideoSetting.MakeFromMovie && !goods.MakeVideoSetting.HybridVideo;
    json dates = json::object();
    for (TcaItem* item : targets(core, AContext, false)) {
        item->Props().SetBoolean(u"LIRedraw"_s, true);
        if (halfTurn)
            item->Rotate180();
        else if (left)
            item->LeftRotate();
        else
            item->RightRotate();
        // The edit date is set after the turn and before dateOf reads it, so the reply carries the
        // stored value.
        SetEditDate(&goods, item);
        dates[idOf(item)] = dateOf(goods, item);
    }
    json reply = {{"editDates", std::move(dates)}};
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}

void ItemDatePrint(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    const QString section = u"ItemDatePrint"_s;
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, section);
    TcmGoods& goods = currentGoods(core, section);
    const QString key = goods.GoodsCode() + u".DatePrint"_s;
    const QList<TcaItem*> list = targets(core, AContext, true);
    const bool all = flag(AContext, "all");
    // With "all", one unbroken item without date print switches the whole list on; otherwise the
    // whole list goes off. Flags on, off, on become on, on, on, and a second request turns them
    // all off. Broken items do not influence the choice but receive the value. Without "all", each
    // item flips its own flag.
    bool allValue = false;
    if (all)
        for (TcaItem* item : list)
            if (!item->IsBroken() && !item->Props().GetBoolean(key, false)) {
                allValue = true;
                break;
            }

    json dates = json::object();
    json prints = json::object();
    for (TcaItem* item : list) {
        const bool value = all ? allValue : !item->Props().GetBoolean(key, false);
        item->Props().SetBoolean(key, value);
        // Items already edited for extended print goods hold the date as text among their edit
        // values, so that text has to be added or removed along with the flag. For other items the
        // flag alone is changed.
        if (goods.PrintSetting.IsExtend && IsItemEditedForGoods(&goods, item)) {
            TvmImageEditValues values = LoadEditValues(&goods, item, false);
            if (value)
                AddDatePrintText(&goods, values, item->Date());
            else
                RemoveDatePrintTexts(values);
            SaveEditValues(&goods, item, values);
        }
        item->DeleteDisplayBuffer();
        item->Props().SetBoolean(u"LIRedraw"_s, true);
        SetEditDate(&goods, item);
        dates[idOf(item)] = dateOf(goods, item);
        prints[idOf(item)] = value;
    }
    json reply = {{"editDates", std::move(dates)}, {"datePrints", std::move(prints)}};
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
