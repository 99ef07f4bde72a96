/*
 * Stores a music choice given as one index over two lists placed end to end: the presets of the
 * current goods, then the kernel's extra tracks. A preset is kept by its index, an extra track by
 * its file name. An index that is missing, negative or past both lists changes nothing, and the
 * client still gets success.
 */
#include "QeseSetBGM.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMCatalog.h"
#include "VMGoods.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>

#include <optional>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"SetBGM"_s;

// The "index" of the context; none when it is missing or not an integer.
std::optional<qint64> IndexOf(const json* AContext)
{
    if (!AContext || !AContext->is_object()) return std::nullopt;
    const auto it = AContext->find("index");
    if (it == AContext->end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

}  // namespace

void SetBGM(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    TcmGoods* goods = core.CurrentGoods();
    if (!goods) throw EVMException(u"商品が不正"_s, Section);

    if (const std::optional<qint64> index = IndexOf(AContext); index && *index >= 0) {
        const qint64 presets = goods->MakeVideoSetting.BGMs.size();
        const QList<TcaItem*>& extras = core.ExtraBGMs();
        if (*index < presets) {
            goods->Props.SetInteger(u"SelectedBGMIndex"_s, qint32(*index));
        } else if (*index < presets + extras.size()) {
            // With 3 presets, index 4 means extras[1].
            TcaItem* item = extras[qsizetype(*index - presets)];
            // The item may have left the catalog since the list was made.
            TVMCatalog* catalog = core.Catalog();
            // Until the snapshot is known to contain it, the pointer is only compared and not
            // followed.
            if (catalog && catalog->Items().Snapshot().contains(item)) {
                // The value -1 tells a stored file from a preset; choosing a preset later leaves
                // the old file name in place, so the index has to be looked at first.
                goods->Props.SetInteger(u"SelectedBGMIndex"_s, -1);
                goods->Props.SetString(u"SelectedBGMFile"_s, QFileInfo(item->CopyPath()).fileName());
            }
        }
    }
    json reply = json::object();
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
