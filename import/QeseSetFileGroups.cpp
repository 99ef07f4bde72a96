/*
 * Handles the group page's requests against the recognition state reached through the kernel. A
 * handler that needs a location takes the latest one by way of LatestOf, applies the values read
 * from the request's JSON and ends with QeReplyLocationInfo, so the client gets the whole state
 * back even when nothing matched. Without a recognition layer or a location an EVMException ends
 * the handler before anything is changed or answered.
 */
#include "QeseSetFileGroups.h"

#include "QeAPI.h"
#include "QeRecognize.h"
#include "QecrRecognize.h"
#include "VMException.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// Missing keys and values of other types read as 0, empty text or false.
QString TextOf(const json* AContext, const char* AKey)
{
    if (!AContext || !AContext->is_object()) return {};
    const auto it = AContext->find(AKey);
    return it != AContext->end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

qint64 IntOf(const json* AContext, const char* AKey)
{
    if (!AContext || !AContext->is_object()) return 0;
    const auto it = AContext->find(AKey);
    // A number with a fraction part, such as 5.0, is not an integer to the JSON library and reads
    // as 0, as does the text "5".
    return it != AContext->end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

bool BoolOf(const json* AContext, const char* AKey)
{
    if (!AContext || !AContext->is_object()) return false;
    const auto it = AContext->find(AKey);
    return it != AContext->end() && it->is_boolean() && it->get<bool>();
}

TqeRecognizeLocation& LatestOf(TqecrKernel* ACore, const QString& ASection)
{
    TqeRecognizeLocation* latest = QeRecognizeOf(ACore).LatestLocation();
    if (!latest) throw EVMException(u"ロケーションが不正です"_s, ASection);
    return *latest;
}

}  // namespace

TqeRecognize& QeRecognizeOf(TqecrKernel* ACore)
{
    auto* core = dynamic_cast<TqecrRecognize*>(ACore);
    if (!core) throw EVMException(u"Coreが不正"_s, u"QeRecognizeOf"_s);
    return core->Recognize();
}

void QeReplyLocationInfo(TqecrKernel* ACore, const QString& AID)
{
    json reply = json::object();
    QeRecognizeOf(ACore).toJson(reply);
    QeAPIOf(ACore).ReplySuccessToClient(ACore->Pigeon(), AID, reply);
}

void SetFileGroupType(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    LatestOf(ACore, u"SetFileGroupType"_s).FileGroupType = StrToFileGroupType(TextOf(AContext, "fileGroupType"));
    QeReplyLocationInfo(ACore, AID);
}

void SetFileGroup(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqeRecognizeLocation& latest = LatestOf(ACore, u"SetFileGroup"_s);
    const bool select = BoolOf(AContext, "select");
    TqeRecognizeFileGroups& groups = latest.CurrentFileGroups();
    if (latest.FileGroupType == TqeFileGroupType::fgtFolder) {
        // Ids compare without regard to case and only the first match is set; an unknown id
        // changes no group.
        const QString id = TextOf(AContext, "folderId");
        for (TqeRecognizeFileGroup& group : groups)
            if (group.FolderID.compare(id, Qt::CaseInsensitive) == 0) {
                group.Selected = select;
                break;
            }
    } else {
        // A missing year or month is 0 here, so it can match only a group that itself carries 0.
        const qint64 year = IntOf(AContext, "year");
        const qint64 month = IntOf(AContext, "month");
        for (TqeRecognizeFileGroup& group : groups)
            if (group.Year == year && group.Month == month) {
                group.Selected = select;
                break;
            }
    }
    QeReplyLocationInfo(ACore, AID);
}

void ToggleFileGroups(TqecrKernel* ACore, const QString& AID, const json*)
{
    TqeRecognizeFileGroups& groups = LatestOf(ACore, u"ToggleFileGroups"_s).CurrentFileGroups();
    // With two of three groups selected this is false and all three become selected; the next call
    // clears all three. An empty list counts as all selected, but then the loop has nothing to
    // change.
    const bool allSelected =
        std::all_of(groups.begin(), groups.end(), [](const TqeRecognizeFileGroup& AGroup) { return AGroup.Selected; });
    for (TqeRecognizeFileGroup& group : groups) group.Selected = !allSelected;
    QeReplyLocationInfo(ACore, AID);
}

void SetImportTarget(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqeRecognize& recognize = QeRecognizeOf(ACore);
    const TqeRecognizeImportTarget target = StrToImportTarget(TextOf(AContext, "value"));
    // The toggle works on a copy so that the result can be checked before it is stored.
    TqeRecognizeImportTargets targets = recognize.ImportTargets;
    if (targets.Contains(target))
        targets.Exclude(target);
    else
        targets.Include(target);
    // At least one target has to remain: switching off the last one is dropped, and the reply
    // shows it still set.
    if (!targets.IsEmpty()) recognize.ImportTargets = targets;
    QeReplyLocationInfo(ACore, AID);
}

void GetLocationInfo(TqecrKernel* ACore, const QString& AID)
{
    QeReplyLocationInfo(ACore, AID);
}
