/*
 * Decides which items a filter lets through, puts items in display order, and prepares the names,
 * group codes, copy paths and thumbnails of items. Filtering and sorting change the caller's list
 * in place and leave the items it points to alive; sorting also stores each item's position in its
 * properties when there are current goods. Group codes and copy paths draw on the recognition
 * layer, whose group list and running file number are shared state that these functions advance. A
 * kernel without that layer makes them throw.
 */
#include "QeseItems.h"

#include "QeKernel.h"
#include "QeRecognize.h"
#include "QecrImage.h"
#include "QecrRecognize.h"
#include "VERarDateTime.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VMAnsi.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMKioskData.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMShop.h"

#include <nlohmann/json.hpp>

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace QeItems {

namespace {

// The order must match TqeLFilter, because a position in this table is cast to the enum and back:
// "lfvideo" matches at index 3, which is lfVideo.
const QString FilterNames[] = {u"lfAll"_s, u"lfPhoto"_s, u"lfRaw"_s, u"lfVideo"_s,
                               u"lfAudio"_s, u"lfPDFImage"_s, u"lfSelect"_s};

// For print goods a still taken from a video is listed under video and not under photo; for other
// goods it counts as a photo if its type is one. A PDF page image is kept out of the photos and
// has its own filter.
bool keeps(const TcmGoods* AGoods, TcaItem* AItem, TqeLFilter AFilter)
{
    const TVMProperties& props = AItem->Props();
    const bool print = AGoods && AGoods->IsPrintGoods();
    const TVMExtType kind = AItem->ExtType();
    switch (AFilter) {
    case TqeLFilter::lfAll:
        return true;
    case TqeLFilter::lfPhoto:
        if (props.GetBoolean(u"IsPDFImage"_s, false)) return false;
        if (!AItem->IsGeneralImage() && kind != TVMExtType::extTypeHeic) return false;
        return !print || !props.GetBoolean(u"IsVideoFrame"_s, false);
    case TqeLFilter::lfRaw:
        return kind == TVMExtType::extTypeRaw;
    case TqeLFilter::lfVideo:
        return kind == TVMExtType::extTypeMovie || (print && props.GetBoolean(u"IsVideoFrame"_s, false));
    case TqeLFilter::lfAudio:
        return kind == TVMExtType::extTypeAudio;
    case TqeLFilter::lfPDFImage:
        return kind == TVMExtType::extTypePng && props.GetBoolean(u"IsPDFImage"_s, false);
    case TqeLFilter::lfSelect:
        // Selection is stored per goods, so without goods this filter rejects every item.
        return AGoods && props.GetBoolean(AGoods->GoodsCode() + u".Selected"_s, false);
    }
    return true;
}

// The date as a whole number of milliseconds, so that equal instants compare equal.
qint64 dateKey(TDateTime ADate)
{
    // A day has 86400000 ms, so 0.5 becomes 43200000. NaN becomes 0, which also keeps the sort
    // valid, since NaN has no order against other values.
    return std::isnan(ADate) ? 0 : qint64(std::llround(ADate * 86400000.0));
}

// The check for a missing list stands before the try block, so its message is not replaced by the
// sort failure message.
void sortAndNumber(TqecrKernel* ACore, QList<TcaItem*>* AList, bool AUseDate, const QString& ASection)
{
    if (!AList) throw EVMException(u"リストが不正"_s, ASection);
    try {
        const bool descending = ACore && ACore->KD() && ACore->KD()->SortDir() != 0;
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        struct TKey
        {
            TcaItem* Item;
            int Group;
            qint64 Date;
        };
        // Group and date are read once per item rather than at each comparison. The caller's list
        // is written only after the sort, so a failure during sorting leaves its order as it was.
        std::vector<TKey> keys;
        keys.reserve(AList->size());
        for (TcaItem* item : *AList) keys.push_back({item, item->GroupCode(), AUseDate ? dateKey(item->Date()) : 0});
        const auto less = [&](const TKey& A, const TKey& B) {
            // A later key counts only when the earlier ones tie: group 1 comes before group 2
            // whatever the captions are. Descending order flips the final result, and a full tie
            // gives false both ways, as std::sort requires. The order of fully tied items is not
            // fixed.
            int c = A.Group < B.Group ? -1 : (A.Group > B.Group ? 1 : 0);
            if (c == 0 && AUseDate) c = A.Date < B.Date ? -1 : (A.Date > B.Date ? 1 : 0);
            if (c == 0) c = collator.compare(A.Item->Caption(), B.Item->Caption());
            return descending ? c > 0 : c < 0;
        };
        std::sort(keys.begin(), keys.end(), less);
        for (qsizetype i = 0; i < AList->size(); ++i) (*AList)[i] = keys[size_t(i)].Item;
        const TcmGoods* goods = ACore ? ACore->CurrentGoods() : nullptr;
        if (goods) {
            const QString key = goods->GoodsCode() + u".SortIndex"_s;
            for (qsizetype i = 0; i < AList->size(); ++i) (*AList)[i]->Props().SetInteger(key, qint32(i));
        }
    } catch (const std::exception&) {
        // The original exception is passed along as the cause.
        throw EVMException(u"ソートに失敗"_s, ASection, std::current_exception());
    }
}

}  // namespace

TqeLFilter FilterFromName(const QString& AName)
{
    for (int i = 0; i < int(std::size(FilterNames)); ++i)
        if (FilterNames[i].compare(AName, Qt::CaseInsensitive) == 0) return TqeLFilter(i);
    return TqeLFilter::lfAll;
}

QString FilterName(TqeLFilter AFilter)
{
    return FilterNames[int(AFilter)];
}

TqeLFilter FilterFromContext(const json* AContext)
{
    if (!AContext || !AContext->is_object()) return TqeLFilter::lfAll;
    const auto it = AContext->find("filter");
    if (it == AContext->end() || !it->is_string()) return TqeLFilter::lfAll;
    return FilterFromName(QString::fromStdString(it->get<std::string>()));
}

void FilterItems(const TcmGoods* AGoods, QList<TcaItem*>& AList, TqeLFilter AFilter)
{
    // Going backwards keeps the indexes still to be visited valid after a removal.
    for (qsizetype i = AList.size() - 1; i >= 0; --i)
        if (!keeps(AGoods, AList[i], AFilter)) AList.removeAt(i);
}

void SortCurrentItems(TqecrKernel* ACore, QList<TcaItem*>* AList)
{
    sortAndNumber(ACore, AList, false, u"TqeExtractItems.SortCurrentItems"_s);
}

void SortCurrentItemsUseDate(TqecrKernel* ACore, QList<TcaItem*>* AList)
{
    sortAndNumber(ACore, AList, true, u"TqeExtractItems.SortCurrentItemsUseDate"_s);
}

void SortCurrentItemsAsSet(TqecrKernel* ACore, QList<TcaItem*>* AList)
{
    // Without a kernel or kiosk data the caption order is used.
    if (ACore && ACore->KD() && ACore->KD()->SortUseDate())
        SortCurrentItemsUseDate(ACore, AList);
    else
        SortCurrentItems(ACore, AList);
}

QString MakeFrameFileName(const QString& AFolder, const QString& AFileName, int APosition)
{
    // Milliseconds become seconds padded to eight characters: 12340 gives "00012.34", then
    // "00012_34", so clip.jpg becomes clip[フレーム_00012_34].jpg. The dot is replaced so that it
    // cannot be taken for the start of the extension.
    QString seconds = QString::asprintf("%08.2f", APosition / 1000.0);
    seconds.replace(u'.', u'_');
    const QFileInfo info(AFileName);
    const QString ext = info.suffix().isEmpty() ? QString() : u"."_s + info.suffix();
    const QString base = info.completeBaseName();
    const QString folder = VMIncludePathDelimiter(AFolder);
    const QString name = base + u"[フレーム_"_s + seconds + u"]"_s + ext;
    if (!QFileInfo::exists(folder + name)) return folder + name;
    const QString stem = base + u"[フレーム_"_s + seconds + u"]"_s;
    // The name is only tested, not reserved, so the file has to be created before the next call
    // for the same position or that call returns the same path.
    for (int n = 1;; ++n) {
        const QString path = folder + stem + u"_"_s + QString::number(n) + ext;
        if (!QFileInfo::exists(path)) return path;
    }
}

TqeRecognize& RecognizeOf(TqecrKernel& ACore)
{
    auto* layer = dynamic_cast<TqecrRecognize*>(&ACore);
    if (!layer) throw EVMException(u"Recognizeが不正"_s);
    return layer->Recognize();
}

TVMMedia* MediaOf(TqecrKernel& ACore)
{
    // An image layer whose media is null falls through to the catalog.
    if (auto* image = dynamic_cast<TqecrImage*>(&ACore); image && image->Media()) return image->Media();
    return ACore.Catalog() ? ACore.Catalog()->Media : nullptr;
}

int FrameGroupCode(TqecrKernel& ACore, const QString& AMoviePath)
{
    TqeRecognize& recognize = RecognizeOf(ACore);
    // The location count is part of the key, so the same folder gets a new code once that count
    // changes. Movies in one folder share a code while it stays the same.
    const QString key = QString::number(ACore.LocationCount()) + u"_"_s +
                        VMIncludePathDelimiter(QFileInfo(AMoviePath).absolutePath());
    for (qsizetype i = 0; i < recognize.FileGroupStrs.size(); ++i)
        if (recognize.FileGroupStrs[i].compare(key, Qt::CaseInsensitive) == 0) return int(i);
    // The position is the code already given to items, so entries are added at the end and not
    // reordered: with two entries, a new key gets 2.
    recognize.FileGroupStrs.append(key);
    return int(recognize.FileGroupStrs.size() - 1);
}

void AssignCopyPath(TqecrKernel& ACore, TcaItem* AItem)
{
    TqeRecognize& recognize = RecognizeOf(ACore);
    const QString folder = ACore.SD() ? VMIncludePathDelimiter(ACore.SD()->FileDir()) : QString();
    // File number 42 and the extension .JPG give 00000042.jpg. The number is advanced only after
    // the path is built, so this item uses the current one.
    AItem->SetCopyPath(folder + QString::asprintf("%08u", recognize.CurrentFileNo) + AItem->FileExt().toLower());
    recognize.IncludeFileNo();
}

void GiveThumbnail(TqecrKernel& ACore, TcaItem* AItem, const TIEBitmap& ABitmap)
{
    TVMCatalog* catalog = ACore.Catalog();
    if (!catalog || !AItem) return;
    // Resampling works on a copy, so the caller's bitmap keeps its size.
    TIEBitmap thumb(ABitmap);
    TVMMedia* media = MediaOf(ACore);
    const TResampleFilter filter = media ? media->ResampleFilter : TResampleFilter::rfBicubic;
    VMResampleImageToFit(&thumb, catalog->ThumbnailWidth, catalog->ThumbnailHeight, filter, filter);
    AItem->LoadThumbnail(&thumb, 0);
}

}  // namespace QeItems
