/*
 * Runs one editor request from the page and answers with the state the page needs to redraw its
 * controls. EditorOperation checks the core and the editor, locks the editor through TOperation,
 * picks a branch by the operation code, and then collects the item and goods facts while the lock
 * is still held. The reply goes out after the lock is released. Errors leave as exceptions, so no
 * success reply is sent for them. The editor must have been opened with an item before operations
 * other than open and set-visible are accepted.
 */
#include "QeseEditor.h"

#include "QeAPI.h"
#include "QeEditor.h"
#include "QeEditorView.h"
#include "QeEventsCommon.h"
#include "QeRecognize.h"
#include "QecrEditor.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMImage.h"
#include "VMKioskData.h"
#include "VMMediaData.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"EditorOperation"_s;

// The editor area {"left", "top", "width", "height"} as a rectangle; missing: all zeros.
QRect readArea(const json* AContext)
{
    const json* area = QeEvents::ReadObject(AContext, "editorArea", Section);
    const qint32 left = QeEvents::ReadInteger(area, "left", Section);
    const qint32 top = QeEvents::ReadInteger(area, "top", Section);
    const qint32 width = QeEvents::ReadInteger(area, "width", Section);
    const qint32 height = QeEvents::ReadInteger(area, "height", Section);
    // An empty or negative area is an empty one.
    return QRect(left, top, std::max(0, width), std::max(0, height));
}

// Accepts whole and fractional JSON numbers alike, so 1 and 1.0 read the same. A missing or null
// key and a non-finite value read as 0, while text or another type raises EVMException naming the
// key.
double readNumber(const json* AContext, const char* AKey)
{
    if (!AContext || !AContext->is_object()) return 0;
    const auto it = AContext->find(AKey);
    if (it == AContext->end() || it->is_null()) return 0;
    if (!it->is_number()) throw EVMException(QString::fromLatin1(AKey) + u" の型が不正"_s, Section);
    const double value = it->get<double>();
    return std::isfinite(value) ? value : 0;
}

// Never returns null: an unknown id and a core without a catalog both raise, so callers use the
// result directly.
TcaItem* findItem(TqecrEditor& ACore, const QString& AID)
{
    TcaItem* item = ACore.Catalog() ? ACore.Catalog()->FindItemWithID(AID) : nullptr;
    if (!item) throw Exception(u"no item -> "_s + AID);
    return item;
}

void stopThumbnails(TqecrEditor& ACore)
{
    QeAPIOf(&ACore).Services().StopThumbThread();
}

// The operation lock and the update bracket for the whole request.
class TOperation
{
public:
    // The constructor takes the lock before it opens the update bracket, and the destructor undoes
    // them in reverse. As the destructor also runs when a branch throws, a bad parameter cannot
    // leave the editor locked or its updates held back.
    explicit TOperation(TqeEditor& AEditor) : FEditor(AEditor)
    {
        FEditor.StartOperationLock();
        FEditor.BeginUpdate();
    }
    ~TOperation()
    {
        FEditor.EndUpdate();
        FEditor.EndOperationLock();
    }
    // A copy would end the same update and lock a second time.
    TOperation(const TOperation&) = delete;
    TOperation& operator=(const TOperation&) = delete;

private:
    TqeEditor& FEditor;
};

}  // namespace

// Once past the opening checks, a request either ends in one success reply or throws. Codes are
// compared without regard to case, and a code that matches no branch is still answered with the
// current facts.
void EditorOperation(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& kernel = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    TqecrEditor* core = QeEditorCore(&kernel);
    // Checked before TOperation is built, since the lock itself needs a live editor.
    if (!core || !core->Editor()) throw EVMException(u"Editorが不正"_s, Section);
    TqeEditor& editor = *core->Editor();
    json reply = json::object();
    // Cleared for set-visible alone, which may come before an item is open. That request gets an
    // empty object as its reply and leaves the edit date untouched.
    bool facts = true;
    {
        // This scope ends before ReplySuccessToClient, so the update bracket is closed and the
        // lock released by the time the page hears of success and can send its next operation.
        TOperation operation(editor);
        const QString code = QeEvents::ReadString(AContext, "operation", Section);
        const auto is = [&code](const char16_t* AName) {
            return code.compare(QString::fromUtf16(AName), Qt::CaseInsensitive) == 0;
        };
        const bool open = is(u"EDIT_OP_OPEN");
        const bool setVisible = is(u"EDIT_OP_SET_VISIBLE");
        // Nothing to work on or to report before the first open.
        if (!open && !setVisible && !editor.Item())
            throw EVMException(u"アイテムが見つかりません"_s, Section);

        if (open) {
            stopThumbnails(*core);
            // The item and the area are both read before the editor is touched. An unknown id or a
            // badly typed area therefore raises with the previous item still being edited.
            TcaItem* item = findItem(*core, QeEvents::ReadString(AContext, "itemId", Section));
            const QRect area = readArea(AContext);
            editor.SetItem(item);
            editor.SetEditorViewAreaRect(area);
            editor.Prepare();
            editor.StartEdit();
            editor.SetViewVisible(true);
        } else if (setVisible) {
            facts = false;
            // A missing "visible" reads as false and hides the view. A missing area sets an
            // all-zero rectangle, so the page has to send the area with each of these requests.
            const bool visible = QeEvents::ReadBoolean(AContext, "visible", Section);
            if (visible) stopThumbnails(*core);
            editor.SetEditorViewAreaRect(readArea(AContext));
            editor.SetViewVisible(visible);
        } else if (is(u"EDIT_OP_SET_EDITOR_AREA")) {
            editor.SetEditorViewAreaRect(readArea(AContext));
        } else if (is(u"EDIT_OP_MOVE")) {
            editor.Move(QeEvents::ReadInteger(AContext, "distanceX", Section),
                        QeEvents::ReadInteger(AContext, "distanceY", Section));
        } else if (is(u"EDIT_OP_ROTATE")) {
            editor.Rotate(QeEvents::ReadInteger(AContext, "rotate", Section));
        } else if (is(u"EDIT_OP_ZOOM")) {
            // The ratio is a share of the default width, cut toward zero. With a default width of
            // 1000, a ratio of 0.0155 gives a step of 15 and -0.0155 gives -15.
            const double step = std::trunc(editor.DefaultValues().Width * readNumber(AContext, "ratio"));
            // Converting a double outside the qint32 range is undefined in C++, and the product
            // can overflow even though the ratio is finite. Such a step is skipped, and the reply
            // still carries the unchanged state.
            if (std::isfinite(step) && std::abs(step) < double(std::numeric_limits<qint32>::max()))
                editor.Zoom(qint32(step));
        } else if (is(u"EDIT_OP_DATE_PRINT")) {
            editor.DateToggle(editor.Item());
            editor.RedrawDate();
        } else if (is(u"EDIT_OP_APPLY_STAMP")) {
            TcaItem* stamp = findItem(*core, QeEvents::ReadString(AContext, "stampId", Section));
            stopThumbnails(*core);
            // A missing targetStampIndex reads as 0, not as "no index". The image operations below
            // take no index from the page: new passes -1 and change passes the editor's current
            // custom image layer.
            editor.ApplyCustomImage(stamp, QeEvents::ReadInteger(AContext, "targetStampIndex", Section), true);
            editor.ClearSelectLayer();
        } else if (is(u"EDIT_OP_REMOVE_STAMP")) {
            editor.RemoveCustomImage(QeEvents::ReadInteger(AContext, "targetStampIndex", Section));
        } else if (is(u"EDIT_OP_ROTATE_CANVAS")) {
            editor.RotateCanvas();
        } else if (is(u"EDIT_OP_UNDO")) {
            editor.Undo(false);
        } else if (is(u"EDIT_OP_NEXT_ITEM")) {
            bool unnecessary = false;
            editor.ChangeItem(TqeEditorChangeItemMethod::cmNext, true, unnecessary);
        } else if (is(u"EDIT_OP_PREV_ITEM")) {
            bool unnecessary = false;
            editor.ChangeItem(TqeEditorChangeItemMethod::cmBack, true, unnecessary);
        } else if (is(u"EDIT_OP_BACK")) {
            editor.FinishEdit();
            editor.SetViewVisible(false);
        } else if (is(u"EDIT_OP_INNERFIT")) {
            editor.InnerFit();
        } else if (is(u"EDIT_OP_IMAGE_NEW")) {
            TcaItem* image = findItem(*core, QeEvents::ReadString(AContext, "itemId", Section));
            editor.ApplyCustomImage(image, -1, true);
            editor.ClearSelectLayer();
        } else if (is(u"EDIT_OP_IMAGE_CHANGE")) {
            TcaItem* image = findItem(*core, QeEvents::ReadString(AContext, "itemId", Section));
            editor.ApplyCustomImage(image, editor.CurrentCustomImageLayerIndex(), true);
            editor.ClearSelectLayer();
        } else if (is(u"EDIT_OP_IMAGE_REMOVE")) {
            editor.RemoveCustomImage(editor.CurrentCustomImageLayerIndex());
        }

        if (facts) {
            // Stamped before the facts are gathered, so the "editDate" in the reply is read after
            // this operation's stamp.
            SetEditDate(core->CurrentGoods(), editor.Item());
            EditorItemToJson(*core, reply);
            EditorGoodsToJson(*core, reply);
        }
    }
    QeAPIOf(core).ReplySuccessToClient(core->Pigeon(), AID, reply);
}

// With no editing item "item" is an empty object, so the key is present either way. Optional facts
// such as dates and movie details are left out when unknown rather than sent as null.
void EditorItemToJson(TqecrEditor& ACore, json& AReply)
{
    TcaItem* item = ACore.Editor()->Item();
    const TcmGoods* goods = ACore.CurrentGoods();
    json info = json::object();
    if (!item) {
        AReply["item"] = info;
        return;
    }
    // Per-goods values sit on the item under the goods code plus a suffix, such as "X.Num" for
    // code "X". The same item can thus hold different counts and edit dates for different goods.
    const QString code = goods ? goods->GoodsCode() : QString();
    info["id"] = item->ID().toStdString();
    // This is -1 when the item is not in the current list.
    info["index"] = int(ACore.CurrentItems().indexOf(item));
    // Widened to 64 bits before multiplying so a large count cannot overflow. A stored 3 with a
    // NumberFrequency of 2 is reported as 6, and without a goods the result is 0.
    const qint64 num = qint64(item->Props().GetInteger(code + u".Num"_s, 0)) * (goods ? goods->NumberFrequency : 0);
    info["num"] = num;
    info["caption"] = item->Caption().toStdString();
    const TDateTime date = item->Date();
    // NaN marks an absent date, and it is never equal to itself, hence isnan instead of a
    // comparison.
    if (!std::isnan(date)) info["date"] = QeDateTimeToJsonText(date).toStdString();
    const TDateTime editDate = item->Props().GetDateTime(code + u".EditDate"_s, std::nan(""));
    if (!std::isnan(editDate)) info["editDate"] = QeDateTimeToJsonText(editDate).toStdString();
    info["width"] = item->ImageWidth();
    info["height"] = item->ImageHeight();
    info["rotatedCanvas"] = item->Props().GetBoolean(code + u".RotateCanvas"_s, false);
    if (item->HasExifData()) {
        json exif = json::object();
        if (const std::unique_ptr<TieExifData> data = item->GetExifDataCopy()) {
            exif["make"] = data->Make.toStdString();
            exif["model"] = data->Model.toStdString();
        }
        const TcaInfos infos = item->GetExifInfos();
        // Returns the first line whose key matches in any case, or an empty text. The five keys
        // below are therefore always present in "exif", while make and model depend on the data
        // copy.
        const auto value = [&infos](const char16_t* AKey) {
            for (const TcaInfo& line : infos)
                if (line.Key.compare(QString::fromUtf16(AKey), Qt::CaseInsensitive) == 0) return line.Value.toStdString();
            return std::string();
        };
        exif["flash"] = value(u"FLASH");
        exif["focalLength"] = value(u"FOCALLENGTH");
        exif["fNumber"] = value(u"FNUMBER");
        exif["exposureTime"] = value(u"EXPOSURETIME");
        exif["isoSpeedRating"] = value(u"ISOSPEEDRATING");
        info["exif"] = std::move(exif);
    } else if (item->HasMovieData()) {
        if (const std::unique_ptr<TieMovieData> movie = item->GetMovieDataCopy()) {
            if (movie->LengthSec > 0) info["videoLength"] = movie->LengthSec;
            if (movie->HasVideo) {
                info["videoFps"] = movie->Video.FPS;
                info["videoCodec"] = movie->Video.Codec.toStdString();
            }
            if (movie->HasAudio && !movie->Audio.Codec.isEmpty()) info["audioCodec"] = movie->Audio.Codec.toStdString();
        }
    }
    AReply["item"] = std::move(info);
}

// Turns the goods' print settings into yes/no facts for the page. Without a current goods "goods"
// is an empty object.
void EditorGoodsToJson(TqecrEditor& ACore, json& AReply)
{
    const TcmGoods* goods = ACore.CurrentGoods();
    json info = json::object();
    if (!goods) {
        AReply["goods"] = info;
        return;
    }
    const TcmGoodsPrintSetting& print = goods->PrintSetting;
    const TcmKioskData* station = ACore.KD();
    // Matters for extended print settings alone. With IsExtend and AllowBGColor set but no station
    // settings, supportBgColor is false; without IsExtend, AllowBGColor decides by itself. Frame
    // colour follows the same rule.
    const bool stationColours = station && station->CanChangeBGFRColorPP();
    info["name"] = goods->Name.toStdString();
    info["supportTamplate"] = goods->EditWithDesign() || (print.IsExtend && !goods->FramePatterns.empty());
    info["inCart"] = goods->Props.GetBoolean(u"incart"_s, false);
    info["supportBgColor"] = print.AllowBGColor && (!print.IsExtend || stationColours);
    info["supportFrameColor"] = print.AllowFrame && (!print.IsExtend || stationColours);
    info["supportBrightness"] = print.AllowBrightness;
    info["supportSepia"] = print.AllowSepia;
    info["supportGrayScale"] = print.AllowGrayScale;
    info["supportCustomString"] = print.AllowCustomString;
    info["supportCustomImage"] = print.AllowCustomImage;
    info["onlyOneDesign"] = goods->IsCustomPrintGoods() && goods->CustomPrintSetting.OnlyOneDesign;
    info["supportFit"] = print.AllowWhiteSpaceWhenZoom;
    info["rotatableCanvas"] = print.Mode == TcmGoodsPrintMode::pmNormal;
    const TcaItem* item = ACore.Editor()->Item();
    // Uses the shooting date, not the Date() reported for the item, so an item can show a date and
    // still not be offered date printing.
    info["printableDate"] = print.Mode == TcmGoodsPrintMode::pmNormal && item && !std::isnan(item->ShootingDate());
    AReply["goods"] = std::move(info);
}
