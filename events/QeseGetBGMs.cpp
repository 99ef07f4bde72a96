/*
 * Builds the music choice for the current goods and replies with it: the preset pieces first, then
 * the catalog's audio items, numbered in one run. While the reply grows, the kernel's BGMPaths and
 * ExtraBGMs are emptied and refilled in step with it, so the index sent for a piece is also its
 * position in BGMPaths. A missing goods throws before either list is touched.
 */
#include "QeseGetBGMs.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMID3.h"
#include "VMLog.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"GetBGMs"_s;
const QString UnknownLength = u"不明"_s;

std::string Std(const QString& AText)
{
    return AText.toStdString();
}

}  // namespace

void GetBGMs(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    TcmGoods* goods = core.CurrentGoods();
    if (!goods) throw EVMException(u"商品が不正"_s, Section);

    json items = json::array();
    QStringList& paths = core.BGMPaths();
    paths.clear();
    const QStringList& presets = goods->MakeVideoSetting.BGMs;
    const QStringList& captions = goods->MakeVideoSetting.BGMCaptions;
    // Captions are matched to presets by position; a preset beyond the end of the captions gets an
    // empty one.
    for (int i = 0; i < presets.size(); ++i) {
        items.push_back({{"id", "velto-mar_original_bgm_" + std::to_string(i)},
                         {"index", i},
                         {"caption", Std(i < captions.size() ? captions[i] : QString())},
                         {"path", Std(presets[i])},
                         {"length", Std(UnknownLength)},
                         {"preset", true}});
        paths << presets[i];
    }

    QList<TcaItem*>& extras = core.ExtraBGMs();
    extras.clear();
    if (TVMCatalog* catalog = core.Catalog()) {
        for (TcaItem* item : catalog->Items().Snapshot()) {
            if (item->IsBroken() || item->ExtType() != TVMExtType::extTypeAudio) continue;
            const QString path = item->FilePath();
            QString caption, length;
            // A file whose tag can't be read is logged and left out before anything is appended,
            // so the numbering has no gap for it.
            try {
                const TVMID3Tag tag(path);
                caption = VMID3Trim(tag.Title()) + u"/"_s + VMID3Trim(tag.Author());
                length = VMID3Trim(tag.Length());
            } catch (const std::exception&) {
                VMLog(Section, u"ID3 Read Error(%1)"_s.arg(path), TVMLogType::ltExclamation);
                continue;
            }
            // The index is worked out before the item joins extras: with 3 presets the first audio
            // item gets 3 + 0 = 3 and the next 3 + 1 = 4.
            items.push_back({{"id", Std(item->ID())},
                             {"index", presets.size() + extras.size()},
                             {"caption", Std(caption)},
                             {"path", Std(path)},
                             {"length", Std(length.isEmpty() ? UnknownLength : length)}});
            extras << item;
            paths << path;
        }
    }

    json reply = {{"bgm",
                   {{"items", std::move(items)}, {"selectedIndex", goods->Props.GetInteger(u"SelectedBGMIndex"_s, 0)}}}};
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
