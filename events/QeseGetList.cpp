/*
 * Serves the item list of the current goods and decides which thumbnails are wanted next. GetList
 * starts a TqeGetList worker, which takes the kernel's items, filters and totals them, turns each
 * into JSON and resets the API's thumbnail lists before it replies. SetVisibleRange takes the rows
 * the client shows, applies the filter from its own context and fills the request list, visible
 * rows first. The two share the thumbnail lists, which both touch under ThumbnailLock; kernel
 * items are read through Synchronize on the worker.
 */
#include "QeseGetList.h"

#include "QeAPI.h"
#include "QeClass.h"
#include "QeDefine.h"
#include "QeEventsCommon.h"
#include "QeImage.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QecrImage.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMItem.h"
#include "VMLog.h"
#include "VMMediaData.h"

#include <nlohmann/json.hpp>

#include <cmath>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"TqeGetList.DoExecute"_s;

std::string Std(const QString& AText)
{
    return AText.toStdString();
}

// "maker - model", one of them, or nothing when both are blank.
QString makeAndModel(const QString& AMake, const QString& AModel)
{
    const QString make = AMake.trimmed();
    const QString model = AModel.trimmed();
    if (!make.isEmpty() && !model.isEmpty()) return make + u" - "_s + model;
    return make.isEmpty() ? model : make;
}

// The client gets a word for the two qualities it is told about; any other value is sent as
// "unknown".
const char* qualityName(TqeImageQuality AQuality)
{
    switch (AQuality) {
    case TqeImageQuality::qLowest:
        return "lowest";
    case TqeImageQuality::qClear:
        return "clear";
    default:
        return "unknown";
    }
}

// Turns one set of totals into JSON in one of two shapes: ASelected gives the count of each
// picture format and the video length, the other shape a shorter summary. RAW files have their own
// count and are not part of photoNum.
json totalsObject(const TcaTotalInfo& AInfo, bool APrint, bool ASelected)
{
    int photo = AInfo.JpegNum + AInfo.TiffNum + AInfo.BmpNum + AInfo.PngNum + AInfo.HeicNum;
    int video = AInfo.MovieNum;
    // For print goods a video frame is a picture file that counts as video. With 10 JPEGs, 3 of
    // them frames, photoNum is 7 and videoNum 3, and movies themselves are not counted in either.
    if (APrint) {
        photo -= AInfo.VideoFrameNum;
        video = AInfo.VideoFrameNum;
    }
    json out = json::object();
    if (ASelected) {
        out["num"] = AInfo.TotalNum;
        out["size"] = AInfo.TotalSize;
        out["photoNum"] = photo;
        out["videoNum"] = video;
        out["jpegNum"] = AInfo.JpegNum;
        out["tiffNum"] = AInfo.TiffNum;
        out["bmpNum"] = AInfo.BmpNum;
        out["PngNum"] = AInfo.PngNum;
        out["PDFImageNum"] = AInfo.PDFImageNum;
        out["heicNum"] = AInfo.HeicNum;
        out["rawNum"] = AInfo.RawNum;
        out["audioNum"] = AInfo.MusicNum;
        out["videoLength"] = AInfo.TotalMovieLengthSec;
    } else {
        // Here the number is added up from the single kinds, whereas the selected shape takes
        // TotalNum as it is.
        out["num"] = AInfo.JpegNum + AInfo.TiffNum + AInfo.BmpNum + AInfo.PngNum + AInfo.HeicNum + AInfo.RawNum +
                     AInfo.MovieNum + AInfo.MusicNum + AInfo.PDFImageNum + AInfo.ISONum;
        out["size"] = AInfo.TotalSize;
        out["rawNum"] = AInfo.RawNum;
        out["photoNum"] = photo;
        out["videoNum"] = video;
        out["audioNum"] = AInfo.MusicNum;
        out["PDFImageNum"] = AInfo.PDFImageNum;
    }
    return out;
}

QString dateText(TDateTime ADate)
{
    return QeDateTimeToJsonText(ADate);
}

}  // namespace

namespace QeItems {

// Fills the totals of the selected and of the usable items. Without a catalog it returns early and
// leaves both arguments as the caller passed them; without a goods the selection counts as empty.
void GetTotalInfos(TqecrKernel& ACore, TcaTotalInfo& ASelected, TcaTotalInfo& AUsable)
{
    TcmGoods* goods = ACore.CurrentGoods();
    TVMCatalog* catalog = ACore.Catalog();
    if (!catalog) return;
    // Only a disc goods with HybridVideo shows its stills as video, so only then is a duration per
    // still handed to the totals; otherwise it is 0.
    const double duration = goods && goods->IsDiscGoods() && goods->MakeVideoSetting.HybridVideo
                                ? goods->MakeVideoSetting.MovietizedImageDuration
                                : 0.0;
    const QList<TcaItem*> selected = goods ? ACore.GetSelectedItems(goods) : QList<TcaItem*>();
    ASelected = catalog->GetCatalogInfo(&selected, duration);
    const QList<TcaItem*> usable = ACore.GetUsableItems(goods).value_or(QList<TcaItem*>());
    AUsable = catalog->GetCatalogInfo(&usable, duration);
}

}  // namespace QeItems

TqeGetList::TqeGetList(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID, TqeLFilter AFilter)
    : TqeSocketEventThread(ACore, APigeon, AID), FFilter(AFilter)
{
}

// Builds the whole reply for one list request. Whatever throws on the way ends the run before
// ReplySuccess, so the client does not get a partly filled list as a success.
void TqeGetList::DoExecute()
{
    TqecrKernel& core = QeEvents::CheckCore(Core(), u"Coreが不正"_s, Section);
    TcmGoods* goods = core.CurrentGoods();
    if (!goods) throw EVMException(u"商品が不正"_s, Section);
    TVMCatalog& catalog = *core.Catalog();
    // The kernel need not be a TqecrImage. Without that layer the badge resolution falls back to
    // 150 and hasItemOfOverTheEdge is sent as false.
    auto* imageLayer = dynamic_cast<TqecrImage*>(&core);
    const int dpi = imageLayer ? int(imageLayer->ListItemSetting().QualityBadgeDPI) : 150;
    const QString code = goods->GoodsCode();
    const bool print = goods->IsPrintGoods();
    const bool hybridDisc = goods->IsDiscGoods() && goods->MakeVideoSetting.HybridVideo;

    QList<TcaItem*> list;
    // The list is fetched on the main thread, then filtered here. It is the worker's own list, but
    // its entries still point to the shared catalog items.
    Synchronize([&core, &list] { list = core.CurrentItems(); });
    QeItems::FilterItems(goods, list, FFilter);

    TcaTotalInfo selected;
    TcaTotalInfo usable;
    Synchronize([&] { QeItems::GetTotalInfos(core, selected, usable); });

    json out = json::object();
    out["filter"] = Std(QeItems::FilterName(FFilter));
    // The client gets pieces, not order units: an OrderNum of 3 with a NumberFrequency of 2 is
    // sent as 6.
    out["orderNum"] = goods->Status().OrderNum * goods->NumberFrequency;
    out["frequencyNum"] = goods->NumberFrequency;
    out["piecePrice"] = goods->GetPiecePrice();
    out["price"] = goods->GetPrice();
    out["totalPrice"] = core.GoodsList()->GetTotalPrice();
    out["selected"] = totalsObject(selected, print, true);
    json all = totalsObject(usable, print, false);
    all["exportImagesNum"] = catalog.GetItemCountWhichHasProperty(code + u".ExportImages"_s);
    // The summary shape has no video length, so it is added here for the usable items.
    all["videoLength"] = usable.TotalMovieLengthSec;
    out["all"] = std::move(all);

    json items = json::array();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Holds the last point reached and ends up in the exception text. A throw in
        // GetImageQuality reports step 9, for example, and any failure between step 14 and the
        // next change of step is reported as 14.
        QString step = u"0"_s;
        try {
            TcaItem* item = list[i];
            const TVMProperties& props = item->Props();
            step = u"1"_s;
            json o = json::object();
            step = u"2"_s;
            o["index"] = i;
            step = u"3"_s;
            o["id"] = Std(item->ID());
            step = u"4"_s;
            o["caption"] = Std(item->Caption());
            step = u"5"_s;
            o["date"] = Std(dateText(item->Date()));
            step = u"6"_s;
            // An item without a shooting date holds NaN, which has no text form, so the key is
            // left out.
            if (const TDateTime shot = item->ShootingDate(); !std::isnan(shot)) o["shootingDate"] = Std(dateText(shot));
            step = u"7"_s;
            const TVMExtType kind = item->ExtType();
            step = u"8"_s;
            // The medium is read from the end of the caption, case included: "photo_dvd.iso" gives
            // "dvd". A disc image with another ending gets no mediumType.
            if (kind == TVMExtType::extTypeISO) {
                const QString caption = item->Caption();
                if (caption.endsWith(u"cd.iso"_s))
                    o["mediumType"] = "cd";
                else if (caption.endsWith(u"dvd.iso"_s))
                    o["mediumType"] = "dvd";
                else if (caption.endsWith(u"bd.iso"_s))
                    o["mediumType"] = "bd";
            }
            step = u"9"_s;
            // Judged against the reference size of the current goods, so the same picture can have
            // another quality under another goods.
            const TqeImageQuality quality =
                TqeImage::GetImageQuality(item, goods->ReferenceWidth(), goods->ReferenceHeight(), dpi);
            step = u"10"_s;
            o["imageQuality"] = qualityName(quality);
            step = u"11"_s;
            // Properties with the goods code in front belong to this goods alone; one item can
            // hold a different count and date setting for each goods. Missing values read as false
            // or 0.
            o["datePrint"] = props.GetBoolean(code + u".DatePrint"_s, false);
            step = u"12"_s;
            o["num"] = props.GetInteger(code + u".Num"_s, 0);
            step = u"13"_s;
            // The verdict depends on the goods as well as the item, and it also steers the keys
            // sent further down.
            const bool broken = VMIsBrokenItem(goods, item);
            o["isBroken"] = broken;
            step = u"14"_s;
            o["isSupportedRaw"] = item->IsSupportedRAW();
            o["isDurationTooLong"] = IsMovieTooLongForGoods(goods, item);
            o["isOverSize"] = IsFileTooLargeForGoods(goods, item);
            o["isEdited"] = props.GetBoolean(code + u".Edited"_s, false);
            o["isExportImage"] = props.GetBoolean(code + u".ExportImages"_s, false);
            const bool movie = kind == TVMExtType::extTypeMovie;
            // Copied for movies only and owned by this pass of the loop. The copy may be null, so
            // every use below checks it.
            std::unique_ptr<TieMovieData> movieData = movie ? item->GetMovieDataCopy() : nullptr;
            // A broken item counts as having no usable sound. Otherwise only a movie on a disc
            // goods that makes a video from movies is looked at, and missing movie data then
            // counts as no audio.
            bool noBgm = broken;
            if (!broken && movie && goods->IsDiscGoods() && goods->DiscSetting.MakeVideo &&
                goods->MakeVideoSetting.MakeFromMovie)
                noBgm = !movieData || !movieData->HasAudio;
            o["isNoBgmVideo"] = noBgm;
            // A frame taken from a movie is a picture file, yet it stays sliceable like the movie
            // and is labelled as video in extType below.
            const bool frame = props.GetBoolean(u"IsVideoFrame"_s, false);
            o["isSliceable"] = movie || frame;
            TDateTime editDate = 0;
            if (props.TryGetDateTime(code + u".EditDate"_s, editDate)) o["editDate"] = Std(dateText(editDate));
            o["width"] = item->ImageWidth();
            o["height"] = item->ImageHeight();
            o["size"] = item->FileSize();
            // Broken items get neither makeAndModel nor video, so the client has to cope with both
            // keys missing.
            if (!broken) {
                step = u"15-1"_s;
                if (item->HasExifData()) {
                    step = u"15-2"_s;
                    const std::unique_ptr<TieExifData> exif = item->GetExifDataCopy();
                    step = u"15-3"_s;
                    // The copy is checked again although HasExifData() was true, because the two
                    // calls are separate.
                    const QString text = exif ? makeAndModel(exif->Make, exif->Model) : QString();
                    step = u"15-4"_s;
                    if (!text.isEmpty()) o["makeAndModel"] = Std(text);
                }
                step = u"16"_s;
                const bool still = item->IsGeneralImage() || kind == TVMExtType::extTypeHeic ||
                                   kind == TVMExtType::extTypeRaw;
                // On a hybrid disc a still is shown as a clip of the goods' fixed duration. Movies
                // take the other branch and send their own length and resolution, or zeros when
                // their data is missing.
                if (still && hybridDisc) {
                    step = u"17-1"_s;
                    o["video"] = {{"duration", goods->MakeVideoSetting.MovietizedImageDuration}};
                } else if (movie) {
                    step = u"18-1"_s;
                    const double length = movieData ? movieData->LengthSec : 0.0;
                    step = u"18-2"_s;
                    o["video"] = {{"duration", length},
                                  {"xResolution", movieData ? movieData->Video.Width : 0},
                                  {"yResolution", movieData ? movieData->Video.Height : 0}};
                    step = u"18-5"_s;
                    const QString text =
                        movieData ? makeAndModel(movieData->Video.MetaMake, movieData->Video.MetaModel) : QString();
                    if (!text.isEmpty()) o["makeAndModel"] = Std(text);
                }
            }
            step = u"19"_s;
            const int ext = catalog.Exts().FindExtension(item->FileExt());
            step = u"20"_s;
            // An extension the catalog doesn't know gives a negative index and must not reach
            // GetExtensionName.
            QString extName = ext >= 0 ? catalog.Exts().GetExtensionName(ext) : u"不明"_s;
            step = u"21"_s;
            if (frame) extName = u"ビデオ"_s;
            o["extType"] = Std(extName);
            step = u"22"_s;
            o["requestRedraw"] = props.GetBoolean(u"LIRedraw"_s, false);
            step = u"23"_s;
            o["thumbnailReady"] = item->IsLoadThumbnailDone();
            items.push_back(std::move(o));
        } catch (const std::exception& e) {
            // One failing item ends the whole list; the step and the first message are kept in the
            // new exception.
            throw Exception(u"ApplyInfo Error / step -> "_s + step + u" / "_s + QString::fromUtf8(e.what()));
        }
    }
    out["items"] = std::move(items);

    // Index prints allow neither date printing nor editing. A custom print in AltMode loses only
    // date printing.
    bool allowDate = true;
    bool allowEdit = true;
    if (print && goods->PrintSetting.Kind == TcmGoodsPrintKind::pkIndex) {
        allowDate = false;
        allowEdit = false;
    } else if (goods->IsCustomPrintGoods() && goods->CustomPrintSetting.AltMode) {
        allowDate = false;
    }
    out["allow"] = {{"datePrint", allowDate}, {"edit", allowEdit}};

    // The thumbnail state starts afresh for the new list, on the main thread and under the lock.
    // Items that already have their thumbnail are entered as readied, so SetVisibleRange doesn't
    // ask for them again. It happens before the reply, so the client's next range meets lists that
    // are already reset.
    Synchronize([&core, &list] {
        TqeAPI& api = QeAPIOf(&core);
        QMutexLocker lock(&api.ThumbnailLock());
        api.ThumbnailRequestItems().clear();
        api.ThumbnailReadiedItems().clear();
        api.ThumbnailReadySendQueue().clear();
        for (TcaItem* item : list)
            if (item->IsLoadThumbnailDone()) api.ThumbnailReadiedItems().append(item);
    });
    out["hasItemOfOverTheEdge"] = imageLayer ? imageLayer->Image().HasItemOfOverTheEdge() : false;
    Result()["list"] = std::move(out);
    ReplySuccess();
}

void GetList(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, u"GetList"_s);
    // The filter is read from the context here, so the worker carries a plain value and doesn't
    // depend on AContext living on.
    auto* worker = new TqeGetList(&core, core.Pigeon(), AID, QeItems::FilterFromContext(AContext));
    worker->SetFreeOnTerminate(true);
    try {
        worker->start();
    } catch (...) {
        delete worker;
        throw;
    }
}

// Replaces the thumbnail request list with at most 50 items, the visible rows first and then their
// neighbours. The lock is held for the whole run, so other holders of it don't see a half-filled
// list. No reply is sent.
void SetVisibleRange(TqecrKernel* ACore, const json* AContext)
{
    const QString section = u"SetVisibleRange"_s;
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, section);
    TqeAPI& api = QeAPIOf(&core);
    QMutexLocker lock(&api.ThumbnailLock());
    QList<TcaItem*>& request = api.ThumbnailRequestItems();
    const QList<TcaItem*>& readied = api.ThumbnailReadiedItems();
    request.clear();

    // A missing context, a missing key or a value that isn't a number reads as 0.
    const auto number = [AContext](const char* AKey) -> qint64 {
        if (!AContext || !AContext->is_object()) return 0;
        const auto it = AContext->find(AKey);
        return it != AContext->end() && it->is_number() ? it->get<qint64>() : 0;
    };
    // The client's indexes count rows of the filtered list, so the same filter has to be applied
    // before they are used.
    QList<TcaItem*> list = core.CurrentItems();
    QeItems::FilterItems(core.CurrentGoods(), list, QeItems::FilterFromContext(AContext));
    // Both ends are clamped to the list: with 10 items, -3 to 40 becomes 0 to 9. For an empty list
    // the end is -1 and the loop doesn't run.
    const qint64 start = std::max<qint64>(number("startIndex"), 0);
    const qint64 end = std::min<qint64>(number("endIndex"), list.size() - 1);
    constexpr qsizetype Limit = 50;

    for (qint64 i = start; i <= end && request.size() < Limit; ++i) {
        TcaItem* item = list[i];
        if (!item->IsLoadThumbnailDone() && !item->IsBroken() && !readied.contains(item)) request.append(item);
    }
    // With the limit used up by visible rows, the neighbours are not collected at all.
    if (request.size() >= Limit) return;

    QList<TcaItem*> before;
    QList<TcaItem*> after;
    try {
        // Collected outwards from the range: for rows 20 to 29 of 100, before holds 19 down to 0
        // and after 30 up to 99. The min keeps a start beyond the list from reading past its end.
        for (qint64 i = std::min<qint64>(start, list.size()) - 1; i >= 0; --i) before.append(list[i]);
        for (qint64 i = std::max<qint64>(end + 1, 0); i < list.size(); ++i) after.append(list[i]);
    } catch (const std::exception& e) {
        VMLog(section, u"add to list for request generate thumbnail failure -> "_s + QString::fromUtf8(e.what()),
              TVMLogType::ltExclamation);
        return;
    }
    // Taking turns, nearest first: after, then before.
    while (!before.isEmpty() || !after.isEmpty()) {
        if (!after.isEmpty()) {
            TcaItem* item = after.takeFirst();
            // An item that needs no request is dropped and the loop begins again with after, so
            // before gets its turn only once an after item was requested or after is empty. Each
            // pass removes at least one item, which ends the loop.
            if (item->IsLoadThumbnailDone() || readied.contains(item)) continue;
            request.append(item);
        }
        // Checked after each append, not once per pass, so the list stops at exactly 50.
        if (request.size() >= Limit) return;
        if (!before.isEmpty()) {
            TcaItem* item = before.takeFirst();
            if (item->IsLoadThumbnailDone() || readied.contains(item)) continue;
            request.append(item);
        }
        if (request.size() >= Limit) return;
    }
}
