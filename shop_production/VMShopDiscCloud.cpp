// Cloud data of a disc: element files, the prepare request and data.json.

#include "VMShop.h"

#include "VERarChecksum.h"
#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMLog.h"
#include "VMMediaData.h"
#include "VMNetLib.h"
#include "VMObjectID.h"
#include "VMShopDiscJson.h"
#include "VMShopDiscNames.h"
#include "VMShopPaths.h"

#include <nlohmann/json.hpp>

#include <QMimeDatabase>
#include <QString>

#include <cmath>
#include <memory>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

using json = nlohmann::ordered_json;

// Raised for more than a cancel: a null argument, a disc number out of range and a data.json that
// cannot be written end with the same text.
const QString CancelError = u"TcmShopDataManager: SaveDiscCloud"_s;
const QString PrepareError = u"TcmShopDataManager: SaveDiscs(VMDisc Prepare Cloud)"_s;
const QString PreparePath = u"/v1/classic/photo/prepare"_s;

// A date-time in the UTC form; null for an unknown one.
json DateValue(TDateTime ADate)
{
    if (std::isnan(ADate)) return nullptr;
    return VMShopJsonText(VMDateTimeToJsonText(ADate));
}

QString MimeOf(const QMimeDatabase& ADatabase, const QString& AName)
{
    // MatchExtension judges by the name alone and opens no file: "a.jpg" gives image/jpeg whatever
    // it holds.
    const QMimeType type = ADatabase.mimeTypeForFile(VMExtractFileName(AName), QMimeDatabase::MatchExtension);
    return type.isValid() && !type.name().isEmpty() ? type.name() : u"application/octet-stream"_s;
}

// The answer of the prepare request is not used: nothing of it is kept, however long.
// A latitude or longitude: APrefix + "_ref", "_deg", "_min", "_sec" in this order.
void PutPosition(json& AExif, const std::string& APrefix, const QString& ARef, double ADegrees, double AMinutes,
                 double ASeconds)
{
    // The json type is ordered, so the keys appear in the output in the order of these lines:
    // "g_la" gives g_la_ref, g_la_deg, g_la_min, g_la_sec.
    AExif[APrefix + "_ref"] = VMShopJsonText(ARef);
    AExif[APrefix + "_deg"] = ADegrees;
    AExif[APrefix + "_min"] = AMinutes;
    AExif[APrefix + "_sec"] = ASeconds;
}

// Mixes two sources: the date and the image size come from the catalog item, the rest from the
// EXIF record. The item's parameters must therefore be loaded before the call, which SaveDiscCloud
// sees to.
json ExifObject(const TcaItem& AItem, const TieExifData& AExif)
{
    json exif = json::object();
    exif["mkr"] = VMShopJsonText(AExif.Make);
    exif["mdl"] = VMShopJsonText(AExif.Model);
    exif["dt"] = DateValue(AItem.Date());
    exif["x_r"] = AItem.ImageWidth();
    exif["y_r"] = AItem.ImageHeight();
    exif["f"] = AExif.FNumber;
    exif["iso_0"] = AExif.ISOSpeedRatings[0];
    exif["iso_1"] = AExif.ISOSpeedRatings[1];
    exif["fl"] = AExif.FocalLength;
    // A blank GPS version ends the object here, so a photo without GPS data has no "g_" key at all
    // rather than a set of zeros that would read as a real position.
    if (AExif.GPSVersionID.trimmed().isEmpty()) return exif;
    exif["g_v_id"] = VMShopJsonText(AExif.GPSVersionID);
    PutPosition(exif, "g_la", AExif.GPSLatitudeRef, AExif.GPSLatitudeDegrees, AExif.GPSLatitudeMinutes,
                AExif.GPSLatitudeSeconds);
    PutPosition(exif, "g_lo", AExif.GPSLongitudeRef, AExif.GPSLongitudeDegrees, AExif.GPSLongitudeMinutes,
                AExif.GPSLongitudeSeconds);
    exif["g_al_ref"] = VMShopJsonText(AExif.GPSAltitudeRef);
    exif["g_al"] = AExif.GPSAltitude;
    exif["g_ts_hour"] = AExif.GPSTimeStampHour;
    exif["g_ts_min"] = AExif.GPSTimeStampMinute;
    exif["g_ts_sec"] = AExif.GPSTimeStampSecond;
    exif["g_sats"] = VMShopJsonText(AExif.GPSSatellites);
    exif["g_status"] = VMShopJsonText(AExif.GPSStatus);
    exif["g_measure"] = VMShopJsonText(AExif.GPSMeasureMode);
    exif["g_dop"] = AExif.GPSDOP;
    exif["g_spd_ref"] = VMShopJsonText(AExif.GPSSpeedRef);
    exif["g_spd"] = AExif.GPSSpeed;
    exif["g_trk_ref"] = VMShopJsonText(AExif.GPSTrackRef);
    exif["g_trk"] = AExif.GPSTrack;
    exif["g_idir_ref"] = VMShopJsonText(AExif.GPSImgDirectionRef);
    exif["g_idir"] = AExif.GPSImgDirection;
    exif["g_map_datum"] = VMShopJsonText(AExif.GPSMapDatum);
    PutPosition(exif, "g_dla", AExif.GPSDestLatitudeRef, AExif.GPSDestLatitudeDegrees,
                AExif.GPSDestLatitudeMinutes, AExif.GPSDestLatitudeSeconds);
    PutPosition(exif, "g_dlo", AExif.GPSDestLongitudeRef, AExif.GPSDestLongitudeDegrees,
                AExif.GPSDestLongitudeMinutes, AExif.GPSDestLongitudeSeconds);
    exif["g_dbe_ref"] = VMShopJsonText(AExif.GPSDestBearingRef);
    exif["g_dbe"] = AExif.GPSDestBearing;
    exif["g_ddis_ref"] = VMShopJsonText(AExif.GPSDestDistanceRef);
    exif["g_ddis"] = AExif.GPSDestDistance;
    exif["g_date"] = VMShopJsonText(AExif.GPSDateStamp);
    return exif;
}

// Built from the movie's own record, without the catalog item; a creation date that is unknown
// becomes null through DateValue.
json VideoObject(const TieMovieData& AMovie)
{
    json video = json::object();
    video["make"] = VMShopJsonText(AMovie.Video.MetaMake);
    video["mdl"] = VMShopJsonText(AMovie.Video.MetaModel);
    video["dur"] = AMovie.LengthSec;
    video["x_r"] = AMovie.Video.Width;
    video["y_r"] = AMovie.Video.Height;
    video["soft"] = VMShopJsonText(AMovie.Video.MetaSoftware);
    video["gps_cond"] = VMShopJsonText(AMovie.Video.MetaGPSCoordinates);
    video["cr_at"] = DateValue(AMovie.Video.MetaCreatedAt);
    return video;
}

}  // namespace

// Copies each photo's thumbnail and preview into the elements folder under new IDs, describes
// photos and copies in two lists, posts these to the service and writes data.json last. Every
// failure after the start throws and leaves the folder as it is then, so data.json is written just
// for a disc whose prepare request succeeded.
void TcmShopDataManager::SaveDiscCloud(TcmShopData* AItem, TcmGoods* AParentGoods, const QString& ADistPath,
                                       const QString& /*AOptionalPath*/, qint32 ADiscNo, qint32 ADiscNoMax)
{
    if (!AItem || !AParentGoods) throw EVMException(CancelError);
    TcmShopDataDiscs& discs = AItem->Discs();
    if (ADiscNo < 0 || ADiscNo >= discs.Count()) throw EVMException(CancelError);
    TcmShopDataDisc* disc = discs.Items(ADiscNo);
    // The goods named in progress calls. It can differ from AParentGoods, whose code names the
    // folders, and it can be null, as the test for discImageDir allows for.
    TcmGoods* reported = discs.Goods;
    const QString head = VMShopDiscTag(ADiscNo + 1, ADiscNoMax);
    const QString parentCode = AParentGoods->GoodsCode();
    bool cancel = false;

    VMLogObject(this, head + u"cloud保存あり"_s);
    // ADiscNo counts from 0 here and is padded to five digits: the first disc of goods "A1" gets
    // the folder "A1_00000/". In the metadata below, "dn" is the same number counted from 1.
    const QString cloudDir =
        VMIncludePathDelimiter(AItem->CloudDir()) + parentCode + u'_' + QString::asprintf("%.5d", ADiscNo) + u'/';
    // Element files get new IDs on every run, so those of an earlier run would not be overwritten
    // but would pile up beside the new ones.
    VMDeleteDirectory(cloudDir, false);
    const QString imageDir = VMIncludePathDelimiter(AItem->CloudImageDir()) + parentCode + u'/';
    // The goods-image export names the images' folder by the disc goods; for a disc that
    // comes with another goods that folder is the second place to look.
    QString discImageDir;
    if (discs.Goods && discs.Goods != AParentGoods && discs.Goods->GoodsCode() != parentCode)
        discImageDir = VMIncludePathDelimiter(AItem->CloudImageDir()) + discs.Goods->GoodsCode() + u'/';
    const QString elementDir = cloudDir + u"elements/"_s;

    json data = json::object();
    data["typ"] = "classic.photo";
    data["l"] = VMShopJsonText(disc->LaboId);
    data["p"] = VMShopJsonText(disc->PhotoId);
    // Holds the key's place in the ordered object; the real sum replaces it once the copies are
    // made.
    data["siz"] = qint64(0);
    data["st"] = "prepared";
    data["meta"] = json::object({{"id", VMShopJsonText(StationID)},
                                 {"mc", VMShopJsonText(StationMCode)},
                                 {"oc", VMShopJsonText(AItem->OrderCode)},
                                 {"gc", VMShopJsonText(parentCode)},
                                 {"dn", ADiscNo + 1},
                                 {"dnm", ADiscNoMax},
                                 {"un", VMShopJsonText(AItem->UserName)},
                                 {"ut", VMShopJsonText(AItem->UserTelephone)}});
    // The request and data.json are two separate documents. The item and element lists are built
    // inside the request and are handed over to data.json after it has been sent.
    json request = json::object();
    request["id"] = VMShopJsonText(StationID);
    request["mc"] = VMShopJsonText(StationMCode);
    request["l_id"] = VMShopJsonText(disc->LaboId);
    request["p_id"] = VMShopJsonText(disc->PhotoId);
    request["itms"] = json::array();
    request["elms"] = json::array();
    // Both arrays exist before these references are taken. An ordered object keeps its keys in a
    // vector, so adding another key to the request from here on could move the values and leave
    // the references dangling.
    json& items = request["itms"];
    json& elements = request["elms"];
    qint64 total = 0;

    DoExportGoodsProgress(AItem, reported, 0,
                          u"クラウド処理 - コピー先を構成しています。[%1/%2]"_s.arg(ADiscNo + 1).arg(ADiscNoMax),
                          QString(), cancel);
    const int count = disc->Items.Count();
    // The same naming as for the DCIM tree in SaveDiscFiles, with another root, so the folder and
    // file names listed here match those on the medium. No file is written to these paths; they
    // are taken apart for "d" and "n" below.
    const QStringList targets = VMDiscTargetNames(*this, disc->Items, cloudDir);
    disc->Path = ADistPath;

    const QMimeDatabase mimes;
    // Copies one element file and describes it; a failed copy raises AError.
    const auto addElement = [&](const QString& ASource, const char* AType, const QString& AError, json& AIds) {
        const QString id = TBSONObjectIdGenerator::GenId();
        const QString target = elementDir + id;
        if (!VMCopyFile(ASource, target, true, true, false))
            throw EVMException(AError + VMGetLastCopyError() + u" : "_s + ASource + u" -> "_s + target);
        // Size and checksum are taken from the copy, so that they describe the file that lies in
        // the elements folder.
        const qint64 size = VMGetFileSize(target);
        json element = json::object();
        element["id"] = VMShopJsonText(id);
        element["typ"] = AType;
        // The type has to come from the source's name, as the copy is named by its bare ID and has
        // no extension.
        element["mime"] = VMShopJsonText(MimeOf(mimes, ASource));
        element["siz"] = size;
        element["csum"] = VMShopJsonText(VMGetMD5FromFile(target, false));
        elements.push_back(std::move(element));
        AIds.push_back(VMShopJsonText(id));
        // Adds up thumbnails and previews; the size of the photos themselves is not part of it.
        total += size;
    };

    for (int j = 0; j < count; ++j) {
        const TVMFileEx& file = *disc->Items.Items(j);
        DoExportGoodsProgress(AItem, reported, VMPercent(j, count - 1),
                              u"クラウド処理 - コピーしています。[%1/%2]"_s.arg(ADiscNo + 1).arg(ADiscNoMax),
                              u"%1/%2"_s.arg(j + 1).arg(count), cancel);
        // Tested before the photo is handled: a cancel throws, so neither the request nor
        // data.json follows.
        if (cancel) throw EVMException(CancelError);
        TcaItem* item = nullptr;
        if (Catalog) {
            // A photo the catalog does not know yet is added to it, since the item supplies size,
            // EXIF and movie data.
            item = Catalog->FindItemWithFilePath(file.Path());
            if (!item) item = Catalog->Items().Add(file.Path(), nullptr);
        }
        if (!item) {
            VMLogObject(this, head + u"OFC(%1/%2) カタログ登録失敗のためスキップ(Cloud) -> %3"_s.arg(j + 1).arg(count).arg(
                                         file.Path()));
            // A skipped photo is missing from the lists without failing the disc. The targets keep
            // one entry for each photo, skipped or not, so index j still fits the next one.
            continue;
        }
        const QString baseName = VMRemoveFileExt(VMExtractFileName(file.Path()));
        QString images = imageDir;
        // The second folder is taken just when it has the thumbnail and the first has not. The
        // preview is then read from the same folder, so the pair is not mixed from two exports.
        if (!discImageDir.isEmpty() && !VMFileExists(images + baseName + u"_thumb.jpg"_s) &&
            VMFileExists(discImageDir + baseName + u"_thumb.jpg"_s))
            images = discImageDir;
        const QString thumb = images + baseName + u"_thumb.jpg"_s;
        if (!VMFileExists(thumb)) {
            VMLogObject(this, head + u"OFC(%1/%2) (Cloudエレメントファイル書き出し対象外なのでスキップ) -> %3"_s.arg(j + 1)
                                         .arg(count)
                                         .arg(file.Path()));
            continue;
        }
        // FileSize and the image dimensions are read from the item below, so its parameters are
        // loaded first, unless that has been done already.
        if (!item->IsParamsResearched()) item->LoadParams();
        const QString& target = targets.at(j);
        const qsizetype slash = target.lastIndexOf(u'/');
        json entry = json::object();
        entry["n"] = VMShopJsonText(target.mid(slash + 1));
        // For the target cloudDir + "101VELTM/a.jpg" this gives "101VELTM", without the slash, and
        // "n" above gives "a.jpg".
        entry["d"] = VMShopJsonText(target.mid(cloudDir.size(), slash - cloudDir.size()));
        entry["mime"] = VMShopJsonText(MimeOf(mimes, file.Path()));
        entry["siz"] = item->FileSize();
        entry["meta"] = json::object();
        entry["e_ids"] = json::array();
        // The one date known for the file fills both mod_at and cr_at.
        entry["mod_at"] = DateValue(file.Date());
        entry["cr_at"] = DateValue(file.Date());
        addElement(thumb, "thumb", u"TcmShopDataManager: SaveDiscs(VMDisc Thumb Copy) "_s, entry["e_ids"]);
        // The preview is not looked for beforehand: where a missing thumbnail skips the photo, a
        // missing preview makes the copy fail and ends the disc.
        addElement(images + baseName + u"_preview.jpg"_s, "preview",
                   u"TcmShopDataManager: SaveDiscs(VMDisc Preview Copy) "_s, entry["e_ids"]);
        // The pointer is null both for a photo without EXIF and for a copy that could not be had;
        // "meta" then stays an empty object.
        if (std::unique_ptr<TieExifData> exif = item->HasExifData() ? item->GetExifDataCopy() : nullptr)
            entry["meta"]["exif"] = ExifObject(*item, *exif);
        if (item->ExtType() == TVMExtType::extTypeMovie)
            if (std::unique_ptr<TieMovieData> movie = item->GetMovieDataCopy())
                entry["meta"]["video"] = VideoObject(*movie);
        items.push_back(std::move(entry));
    }

    TVMShopAnswerBuffer answer(0);
    answer.open(QIODevice::ReadWrite);
    // Sent also when both lists are empty. The result code alone decides; the answer's content is
    // not looked at.
    if (VMHttpPostJSON(CloudServiceURL + PreparePath, &request, &answer) != hrSuccess)
        throw EVMException(PrepareError);

    data["siz"] = total;
    // The request is sent: its lists move into data.json.
    data["itms"] = std::move(items);
    data["elms"] = std::move(elements);
    // The folder is forced here for a disc whose photos were all skipped, for which no copy has
    // needed it.
    if (!VMForceDirectories(cloudDir) || !VMShopSaveJsonFile(cloudDir + u"data.json"_s, data)) throw EVMException(CancelError);
}
