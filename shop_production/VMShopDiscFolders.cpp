// Disc folders of an order: one folder per medium with its content, disc JSON, cloud data,
// DVD-Video or Blu-ray structure, and its image or record.

#include "VMShop.h"
#include "VMShopDiscJson.h"
#include "VMShopPaths.h"
#include "VMShopType.h"
#include "VMShopUtil.h"

#include "VERarDirectory.h"
#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VMCatalog.h"
#include "VMDVDAuthor.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMLog.h"
#include "VMtsMuxeR.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using json = nlohmann::ordered_json;

// Text goes through VMShopJsonText because the JSON library stores strings as UTF-8 and not as
// QString. The ordered JSON type keeps the keys in the order of these assignments, so moving a
// line changes the layout of the written file.
json UserJson(const TcmShopData& O)
{
    json user = json::object();
    user["name"] = VMShopJsonText(O.UserName);
    user["phonetic"] = VMShopJsonText(O.UserFurigana);
    user["tel"] = VMShopJsonText(O.UserTelephone);
    user["mobile"] = VMShopJsonText(O.UserMobile);
    user["zip"] = VMShopJsonText(O.UserZip);
    user["prefecture"] = VMShopJsonText(O.UserPrefecture);
    user["address_1"] = VMShopJsonText(O.UserAddress1);
    user["address_2"] = VMShopJsonText(O.UserAddress2);
    user["mail"] = VMShopJsonText(O.UserMail);
    user["comment"] = VMShopJsonText(O.UserComment);
    return user;
}

// Uses the same keys as UserJson, filled from the fields ending in S, but has no "mail" and no
// "comment". The block is written even if the order has no separate shipping address; its texts
// are then whatever those fields hold.
json ShipmentJson(const TcmShopData& O)
{
    json user = json::object();
    user["name"] = VMShopJsonText(O.UserNameS);
    user["phonetic"] = VMShopJsonText(O.UserFuriganaS);
    user["tel"] = VMShopJsonText(O.UserTelephoneS);
    user["mobile"] = VMShopJsonText(O.UserMobileS);
    user["zip"] = VMShopJsonText(O.UserZipS);
    user["prefecture"] = VMShopJsonText(O.UserPrefectureS);
    user["address_1"] = VMShopJsonText(O.UserAddress1S);
    user["address_2"] = VMShopJsonText(O.UserAddress2S);
    return user;
}

json RemoteJson(const TcmRemoteShopInfo& R)
{
    json remote = json::object();
    remote["shop_name"] = VMShopJsonText(R.ShopName);
    remote["contact_name"] = VMShopJsonText(R.ContactName);
    remote["zip"] = VMShopJsonText(R.ZipCode);
    remote["prefecture"] = VMShopJsonText(R.Prefecture);
    remote["address_1"] = VMShopJsonText(R.Address1);
    remote["address_2"] = VMShopJsonText(R.Address2);
    remote["mail"] = VMShopJsonText(R.EMail);
    remote["url"] = VMShopJsonText(R.URL);
    remote["tel"] = VMShopJsonText(R.TEL);
    remote["fax"] = VMShopJsonText(R.FAX);
    return remote;
}

// The disc JSON of one medium (ANo from 1).
json DiscJson(TcmShopData& O, const TcmShopDataDisc& ADisc, qint32 ANo, qint32 AMax, const TcmGoodsList* AGoodsList)
{
    // Nearly everything here describes the order and is repeated on each of its discs. Only
    // "disc_no" and the "cloud" block are taken from the single medium.
    json j = json::object();
    j["order_code"] = VMShopJsonText(O.OrderCode);
    j["generator"] = VMShopJsonText(ShopDataGeneratorTypeToStr(O.GeneratorType));
    j["generator_version"] = VMShopJsonText(O.GeneratorVersion);
    j["generator_build"] = VMShopJsonText(O.GeneratorBuild);
    j["load_source"] = VMShopJsonText(ShopDataLoadSourceToStr(O.LoadSource));
    j["load_source_name"] = VMShopJsonText(O.LoadSourceName);
    j["share_order_code"] = VMShopJsonText(O.ShareOrderCode);
    j["share_goods_code"] = VMShopJsonText(O.ShareGoodsCode);
    j["original_id"] = O.OriginalID;
    j["original_shop_data_type"] = VMShopJsonText(ShopDataTypeToStr(O.OriginalShopDataType));
    j["original_folder_name"] = VMShopJsonText(O.OriginalFolderName);
    j["date"] = VMShopJsonText(VMDateTimeToJsonText(O.Date));
    j["completed_date"] = VMShopJsonText(VMDateTimeToJsonText(O.CompleteDate));
    j["is_labo_data"] = O.LaboData;
    j["disc_no"] = ANo;
    j["disc_no_max"] = AMax;
    json cloud = json::object();
    // ExportGoodsOfDisc stores these three values during the cloud registration, so that step has
    // to come before SaveDiscs.
    cloud["labo_id"] = VMShopJsonText(ADisc.LaboId);
    cloud["photo_id"] = VMShopJsonText(ADisc.PhotoId);
    cloud["photos_uri"] = VMShopJsonText(ADisc.PhotosUri);
    j["cloud"] = std::move(cloud);
    j["user"] = UserJson(O);
    j["user_shipment"] = ShipmentJson(O);
    j["payment_code"] = VMShopJsonText(O.PaymentCode);
    j["shipment_code"] = VMShopJsonText(O.ShipmentCode);
    j["payment_name"] = VMShopJsonText(O.PaymentName);
    j["shipment_name"] = VMShopJsonText(O.ShipmentName);
    j["payment_fee"] = O.PaymentFee;
    j["shipment_fee"] = O.ShipmentFee;
    j["total_disc_num"] = O.TotalDiscNum;
    j["total_print_num"] = O.TotalPrintNum;
    j["total_disc_price"] = O.TotalDiscPrice;
    j["total_print_price"] = O.TotalPrintPrice;
    j["total_price"] = O.TotalPrice;
    j["use_payment_person"] = O.UsePaymentPerson;
    // This list and the two after it are written only if they have entries, each on its own, so a
    // reader has to take a missing key as "none" and not expect an empty array.
    if (!O.MixedIDs.isEmpty()) {
        json ids = json::array();
        for (const qint32 id : O.MixedIDs) ids.push_back(id);
        j["mixed_ids"] = std::move(ids);
    }
    if (!O.MixedFolderNames.isEmpty()) {
        json names = json::array();
        for (const QString& name : O.MixedFolderNames) names.push_back(VMShopJsonText(name));
        j["mixed_folder_names"] = std::move(names);
    }
    if (!O.MixedShopDataTypes.isEmpty()) {
        json types = json::array();
        for (const TcmShopDataType type : O.MixedShopDataTypes) types.push_back(VMShopJsonText(ShopDataTypeToStr(type)));
        j["mixed_shop_data_types"] = std::move(types);
    }
    j["remote"] = RemoteJson(O.ShopInfoOfRemote);
    // Taken from the order's catalog totals, not counted from the files of this medium.
    const TcaTotalInfo& info = O.CatalogInfo();
    json catalog = json::object();
    catalog["total_size"] = info.TotalSize;
    catalog["total_num"] = info.TotalNum;
    catalog["jpeg_num "] = info.JpegNum;
    catalog["tiff_num"] = info.TiffNum;
    catalog["bmp_num"] = info.BmpNum;
    catalog["raw_num"] = info.RawNum;
    catalog["movie_num"] = info.MovieNum;
    catalog["music_num"] = info.MusicNum;
    catalog["total_movie_length_sec"] = info.TotalMovieLengthSec;
    j["catalog"] = std::move(catalog);
    // Lists the codes of the selected goods. The key is left out both when there is no goods list
    // and when nothing is selected.
    if (AGoodsList) {
        json goods = json::array();
        for (int n = 0; n < AGoodsList->Count(); ++n)
            if (AGoodsList->Items(n)->Status().Selected) goods.push_back(VMShopJsonText(AGoodsList->Items(n)->GoodsCode()));
        if (!goods.empty()) j["goods"] = std::move(goods);
    }
    return j;
}

// The goods image that serves as movie material for AFile: the file's own name, then the
// name as ".jpg", ".png" and ".tiff", in the material folder.
bool FindMaterial(const QString& AMaterialDir, const TVMFileEx& AFile, TVMFile& AMaterial)
{
    const QString name = AFile.Name();
    // "." and ".." would name the material folder itself or its parent instead of a file in it.
    if (AMaterialDir.isEmpty() || name.isEmpty() || name == u"."_s || name == u".."_s) return false;
    const QString dir = VMIncludePathDelimiter(AMaterialDir);
    // The order decides when several exist: for "a.bmp" it tries "a.bmp", "a.jpg", "a.png" and
    // "a.tiff". A candidate that exists but whose file information cannot be read is passed over
    // for the next one.
    for (const QString& candidate : {name, VMChangeFileExt(name, u".jpg"_s), VMChangeFileExt(name, u".png"_s),
                                     VMChangeFileExt(name, u".tiff"_s)})
        if (VMFileExists(dir + candidate) && VMGetFileInfo(dir + candidate, AMaterial)) return true;
    return false;
}

// Without an extension table or without a dot in the name the answer is false, and the hybrid list
// then handles the file as a still image that needs material.
bool IsMovieFile(const TVMExts* AExts, const TVMFileEx& AFile)
{
    const QString name = AFile.Name();
    const qsizetype dot = name.lastIndexOf(u'.');
    return AExts && dot >= 0 && AExts->InquiryType(name.mid(dot), TVMExtType::extTypeMovie);
}

struct TDiscFolders
{
    // SaveDiscs fills these for each medium, with a separator at the end. D is the disc's content
    // folder, C the "VELTOMAR" folder in it and X the disc's extra folder. W is the work folder of
    // the movie, with V and A in it for video and audio. W is set only if a movie is made for a
    // DVD or Blu-ray, V and A only for a DVD; otherwise they stay empty.
    QString D, C, X, W, V, A;
};

// The slide-show movie of one medium into V and A (DVD) or D (Blu-ray).
void MakeDiscMovie(TcmShopDataManager& M, TcmShopData* AItem, TcmGoods* AGoods, TcmShopDataDisc* ADisc,
                   const TDiscFolders& F, qint32 ANo, qint32 AMax)
{
    const QString tag = VMShopDiscTag(ANo, AMax);
    const TcmGoodsMakeVideoSetting& video = AGoods->MakeVideoSetting;
    const TcmGoodsDiscType type = AGoods->DiscSetting.DiscType;
    const bool dvd = type == TcmGoodsDiscType::dtDVD;

    // Background music: the resource folder's default, the goods' selection, or a file that
    // the customer brought in the order's $FILE folder (a plain name only).
    QString music = M.DVDAuthor() ? M.DVDAuthor()->ResourceDir() + u"bgm.mp2"_s : QString();
    const qint32 index = VMPropInt(AGoods->Props, u"SelectedBGMIndex"_s, 0);
    // A missing property counts as 0 and so selects the first entry. With three entries, 0 to 2
    // select from the list, -1 asks for the customer's file, and 3 or -2 keeps the default, as
    // does an entry whose file does not exist.
    if (index >= 0 && index < video.BGMs.size() && VMFileExists(video.BGMs.at(index))) {
        music = video.BGMs.at(index);
    } else if (index == -1) {
        const QString own = VMPropStr(AGoods->Props, u"SelectedBGMFile"_s);
        // The name comes from a goods property and is joined to a path, so it is checked before
        // the file is looked up.
        if (!own.isEmpty() && VMIsOrderFileName(own, u"TcmShopDataManager.SaveDiscs"_s) &&
            VMFileExists(AItem->FileDir() + own))
            music = AItem->FileDir() + own;
    }
    VMLogObject(&M, tag + u"ムービーBGM選定 -> "_s + music);

    std::unique_ptr<TVMFilesEx> list = M.GoodsList() ? M.GoodsList()->GetListForVideo(&ADisc->Items, AGoods) : nullptr;
    // The function has no return value; each failure is thrown, and SaveDiscs catches it and
    // removes what was written.
    if (!list) throw EVMException(u"DVDExport Failed(load file failed)"_s, u"TcmShopDataManager.SaveDiscs"_s);

    // Set by ExportGoodsOfDisc before the discs are built. If it is empty, FindMaterial finds
    // nothing and the still images drop out of the movie.
    const QString materialDir = AItem->Discs().DVDVideoMaterialDir;
    const bool noSubtitle = M.NoSubtitleAtMovie;
    // The three scripts are switched together, so one movie never mixes parts with and without
    // subtitles. Only the hybrid exports use them.
    const QString loopImage = noSubtitle ? video.LoopPartScript4ImageNS : video.LoopPartScript4Image;
    const QString loopMovie = noSubtitle ? video.LoopPartScript4MovieNS : video.LoopPartScript4Movie;
    const QString loopMovieAn = noSubtitle ? video.LoopPartScript4MovieAnNS : video.LoopPartScript4MovieAn;
    // Hardware conversion needs both the manager's switch and a filled option text; if the text is
    // blank, the switch alone has no effect.
    const bool hardware = M.UseQSV && !video.FFmpegOption_UnifyTheFormatOfMovieWithQSV.trimmed().isEmpty();
    QStringList errors;

    // The hybrid list: movies as they are, every other file as its material with the
    // file's settings; the slide-show list: the materials of all files.
    auto hybridList = [&] {
        auto hybrid = std::make_unique<TVMFilesEx>();
        for (const auto& file : list->List()) {
            if (IsMovieFile(M.Exts(), *file)) {
                hybrid->Add(*file);
                continue;
            }
            TVMFile material;
            // A still image without material is left out without a message, so the movie can have
            // fewer entries than the disc has files. The order of the others is kept.
            if (!FindMaterial(materialDir, *file, material)) continue;
            // The material was just read from the disk and does not know the settings made for the
            // ordered file, so they are carried over.
            hybrid->Add(material)->Props().Assign(file->Props());
        }
        return hybrid;
    };
    auto materials = [&] {
        TVMFiles files;
        // The type of the file is not checked here: a movie also counts if an image of its name is
        // in the material folder, as "clip.jpg" is for "clip.mov".
        for (const auto& file : list->List()) {
            TVMFile material;
            if (FindMaterial(materialDir, *file, material)) files.append(material);
        }
        return files;
    };
    qint32 divide = video.DivideNum4Hybrid;
    // Only the hybrid exports take this number, so only they correct it: 0 or a negative value
    // becomes 1 and is logged, while 4 stays 4.
    if (video.MakeFromMovie && video.HybridVideo && divide < 1) {
        VMLogObject(&M, tag + u"DivideNum4Hybrid %1 -> 1"_s.arg(divide), TVMLogType::ltExclamation);
        divide = 1;
    }

    bool ok = false;
    QString step;
    if (dvd) {
        TcmDVDAuthor* author = M.DVDAuthor();
        // The hybrid flag counts only together with MakeFromMovie. If MakeFromMovie is off, the
        // movie is made from still images whatever the hybrid flag says. The Blu-ray branch
        // chooses in the same way.
        if (video.MakeFromMovie && video.HybridVideo) {
            step = u"ムービー書き出し(Hybrid) -> "_s;
            const std::unique_ptr<TVMFilesEx> hybrid = hybridList();
            // A missing author object gives false here, which is logged and thrown below like a
            // failed export.
            ok = author && author->DVDExportHybrid(
                               *hybrid, materialDir, F.V, F.A, F.V, AGoods->GoodsDir, video.MainScript, loopImage,
                               loopMovie, loopMovieAn, music, video.FFmpegOption_UnifyTheFormatOfMovie,
                               video.FFmpegOption_UnifyTheFormatOfMovieWithQSV, video.FFmpegOption_ConvertAVS,
                               video.FFmpegOption_ConvertAVSWithQSV, video.FFmpegOption_Normalize, hardware,
                               video.Width, video.Height, divide, errors);
            // The exception below carries only a general text, so the details collected by the
            // hybrid export are kept as the last error.
            if (!ok) SetShopDataLastError(errors.join(u"; "_s));
        } else if (video.MakeFromMovie) {
            step = u"ムービー書き出し(Mov) -> "_s;
            // This mode gets the video list as it is, without replacing still images by their
            // material, and it takes no background music.
            ok = author && author->DVDExportFromMovie(*list, materialDir, F.V, F.A, F.V, AGoods->GoodsDir,
                                                      video.MainScript, video.LoopPartScript,
                                                      video.FFmpegCommandLine, video.Width, video.Height);
        } else {
            step = u"ムービー書き出し -> "_s;
            ok = author && author->DVDExportFromImage(materials(), F.V, F.A, F.V, AGoods->GoodsDir, video.MainScript,
                                                      video.LoopPartScript, music, video.FFmpegCommandLine,
                                                      video.Width, video.Height);
        }
    } else if (type == TcmGoodsDiscType::dtBluray) {
        // The Blu-ray exports write straight into the disc folder, so SaveDiscs has nothing to
        // move afterwards, unlike for a DVD.
        TvmtsMuxeR* muxer = M.tsMuxeR();
        if (video.MakeFromMovie && video.HybridVideo) {
            step = u"ムービー書き出し(Hybrid) -> "_s;
            const std::unique_ptr<TVMFilesEx> hybrid = hybridList();
            ok = muxer && muxer->BDExportHybrid(
                              *hybrid, F.D, F.W, AGoods->GoodsDir, video.MainScript, loopImage, loopMovie, loopMovieAn,
                              video.tsMuxeRMeta, music, video.FFmpegOption_UnifyTheFormatOfMovie,
                              video.FFmpegOption_UnifyTheFormatOfMovieWithQSV, video.FFmpegOption_ConvertAVS,
                              video.FFmpegOption_ConvertAVSWithQSV, video.FFmpegOption_Normalize, hardware,
                              video.MovietizedImageDuration, video.Width, video.Height, divide, errors);
            if (!ok) SetShopDataLastError(errors.join(u"; "_s));
        } else if (video.MakeFromMovie) {
            step = u"ムービー書き出し(Mov) -> "_s;
            ok = muxer && muxer->BDExportFromMovie(*list, F.D, F.W, AGoods->GoodsDir, video.MainScript,
                                                   video.LoopPartScript, video.tsMuxeRMeta, video.FFmpegCommandLine,
                                                   video.Width, video.Height);
        } else {
            step = u"ムービー書き出し -> "_s;
            ok = muxer && muxer->BDExportFromImage(materials(), F.D, F.W, AGoods->GoodsDir, video.MainScript,
                                                   video.LoopPartScript, video.tsMuxeRMeta, music,
                                                   video.FFmpegCommandLine, video.Width, video.Height);
        }
    } else {
        // Leaves before the result is judged: a CD with the movie setting on is saved without a
        // movie and does not count as failed.
        return;  // no movie for other disc types
    }
    VMLogObject(&M, tag + step + VMShopTrueFalse(ok));
    if (!ok)
        throw EVMException(dvd ? u"DVDExport Failed"_s : u"BDExport Failed"_s, u"TcmShopDataManager.SaveDiscs"_s);
}

}  // namespace

// Writes all discs of AItem->Discs() or keeps none. Each medium passes through the same steps:
// folder names, files, disc JSON, cloud data, movie, and then a CD image or a folder record. The
// discs must be built and their ids stored beforehand. The first medium that fails ends the loop,
// and unless the debug flag is set, the output of the media already finished is removed with it.
bool TcmShopDataManager::SaveDiscs(TcmShopData* AItem, TcmGoods* AGoods, TcmGoods* AParentGoods,
                                   const QString& AExportPath)
{
    if (!AItem || !AGoods || !AParentGoods || !Catalog || !FMedia) return false;
    const QString section = u"TcmShopDataManager.SaveDiscs"_s;
    const QString P = AParentGoods->GoodsCode(), G = AGoods->GoodsCode();
    VMLogObject(this, u"SaveDiscs:"_s + G, TVMLogType::ltStart);

    TcmShopDataDiscs& discs = AItem->Discs();
    const TcmGoodsDiscSetting& setting = AGoods->DiscSetting;
    const qint32 count = discs.Count();
    const QString discDir = AItem->DiscDir();
    const QString exportPath = VMIncludePathDelimiter(AExportPath);
    QStringList images;  // the CD images this call writes, once each is being written

    for (qint32 i = 0; i < count; ++i) {
        const qint32 no = i + 1;
        const QString tag = VMShopDiscTag(no, count);
        TcmShopDataDisc* disc = discs.Items(i);
        QString error;
        try {
            VMLogObject(this, tag + u"処理開始"_s);
            const QString N = QString::asprintf("%.5d", i);
            TDiscFolders F;
            QString kind;
            // Only the three types with a folder layout get through. The word chosen here becomes
            // a part of the folder name.
            switch (discs.DiscType) {
            case TcmGoodsDiscType::dtCD:
                VMLogObject(this, tag + u"CDタイプ"_s);
                kind = u"CD"_s;
                break;
            case TcmGoodsDiscType::dtDVD:
                VMLogObject(this, tag + u"DVDタイプ"_s);
                kind = u"DVD"_s;
                break;
            case TcmGoodsDiscType::dtBluray:
                VMLogObject(this, tag + u"Blu-rayタイプ"_s);
                kind = u"BD"_s;
                break;
            default:
                // No layout is defined for these media: nothing is written.
                throw EVMException(u"unsupported disc type"_s, section);
            }
            // Both codes are joined into paths below, so a code with a separator could lead out of
            // the disc folder. The check stands before the first path is built.
            if (!VMIsPlainFileName(P) || !VMIsPlainFileName(G))
                throw EVMException(u"goods code is no folder name -> "_s + P + u" / "_s + G, section);
            // For the codes "P1" and "D1", the first DVD gives "P1_D1_DVD_00000/".
            // ExportGoodsOfDisc has already copied prints into the folder of this name below
            // DiscExtraDir, so a change here must be made there too.
            const QString name = P + u'_' + G + u'_' + kind + u'_' + N + u'/';
            F.D = discDir + name;
            F.C = F.D + u"VELTOMAR/"_s;
            F.X = AItem->DiscExtraDir() + name;
            if (setting.MakeVideo && discs.DiscType == TcmGoodsDiscType::dtDVD) {
                VMLogObject(this, tag + u"ムービー作成あり"_s);
                F.W = discDir + P + u'_' + G + u"_DVDVIDEO_"_s + N + u'/';
                F.V = F.W + u"$VIDEO/"_s;
                F.A = F.W + u"$AUDIO/"_s;
                // Folders left from an earlier run are removed first, so that their files cannot
                // end up in the new movie.
                VMDeleteDirectory(F.V, false);
                VMDeleteDirectory(F.A, false);
            } else if (setting.MakeVideo && discs.DiscType == TcmGoodsDiscType::dtBluray) {
                VMLogObject(this, tag + u"ムービー作成あり"_s);
                F.W = discDir + P + u'_' + G + u"_BDVIDEO_"_s + N + u'/';
            }

            // The catalog is one object shared by all media, so it is emptied before each of them;
            // otherwise the entries of the previous disc would still be in it.
            Catalog->Clear();
            // SaveFile takes precedence. With VMDisc alone only the extra content is saved, and
            // with neither setting the medium gets no files and no disc JSON.
            if (setting.SaveFile) SaveDiscFiles(AItem, AGoods, AParentGoods, F.D, F.X, F.C, i, count);
            else if (setting.VMDisc) SaveDiscFilesExtraOnly(F.X, F.C, i, count);
            if (setting.SaveFile || setting.VMDisc) {
                VMForceDirectories(F.C);
                if (!VMShopSaveJsonFile(F.C + u"veltomar.json"_s, DiscJson(*AItem, *disc, no, count, FGoodsList)))
                    throw EVMException(u"veltomar.json could not be written -> "_s + F.C, section);
            }
            // The same two conditions decide about the registration in ExportGoodsOfDisc, so when
            // called from there the disc already has its ids.
            if (setting.VMDisc && VMPropBool(AGoods->Props, u"UploadToCloud"_s))
                SaveDiscCloud(AItem, AParentGoods, F.D, F.C, i, count);
            if (setting.MakeVideo) MakeDiscMovie(*this, AItem, AGoods, disc, F, no, count);

            const QString label = disc->DiscLabel;
            // DVD and Blu-ray media stay folders and are recorded without an image file. For the
            // others an image has to be written now.
            if (setting.DiscType != TcmGoodsDiscType::dtDVD && setting.DiscType != TcmGoodsDiscType::dtBluray) {
                const QString image = exportPath + N + u".iso"_s;
                // Only what the handler writes now counts.
                VMDeleteFile(image);
                // Noted before the handler runs, so that a half-written image is also found by the
                // cleanup after a failure.
                images << image;
                if (OnBurnDisc) OnBurnDisc(AItem, AGoods, F.D, F.V, F.A, image, label, no, count);
                // The handler's success is judged only by the file: it must exist and must not be
                // empty. Without a handler no image appears and the medium fails here.
                if (!(VMFileExists(image) && VMGetFileSize(image) > 0))
                    throw EVMException(u"ISOファイルの作成に失敗しました。"_s, section);
                VMLogObject(this, tag + u"ディスク情報追加"_s);
                AItem->DiscImages().Add(discs.DiscType, AGoods, AParentGoods, label, image, image, F.D, no, count);
            } else {
                // A goods that only makes a movie has saved no files so far, so the disc folder
                // may not exist yet.
                VMForceDirectories(F.D);
                if (setting.DiscType == TcmGoodsDiscType::dtDVD && setting.MakeVideo) {
                    // The finished DVD structure lies in the work folder, which is deleted further
                    // down, so both parts have to be moved into the disc folder before that.
                    if (!VMMoveDirectory(F.V + u"VIDEO_TS"_s, F.D + u"VIDEO_TS"_s))
                        throw EVMException(u"Move VIDEO_TS Failed - "_s + F.D + u"VIDEO_TS"_s, section);
                    if (!VMMoveDirectory(F.A + u"AUDIO_TS"_s, F.D + u"AUDIO_TS"_s))
                        throw EVMException(u"Move AUDIO_TS Failed - "_s + F.D + u"AUDIO_TS"_s, section);
                }
                VMLogObject(this, tag + u"ディスク情報追加"_s);
                // The empty image paths show that this medium exists only as a folder, which is
                // passed along with its number and the count.
                AItem->DiscImages().Add(discs.DiscType, AGoods, AParentGoods, label, QString(), QString(), F.D, no,
                                        count);
            }

            bool cleared = true;
            // The result is only logged and does not fail the disc. A medium without a movie has
            // an empty work path, so nothing is deleted and the value is false. In debug mode the
            // work folder is kept.
            if (!FExpDebug) cleared = !F.W.isEmpty() && VMDirectoryExists(F.W) && VMDeleteDirectory(F.W, false);
            VMLogObject(this, tag + u"作業データ削除 -> "_s + VMShopTrueFalse(cleared));
            // A finished medium leaves the try block here, so the code below the handlers runs
            // only after an exception.
            continue;
        } catch (const std::exception& e) {
            error = VMShopExceptionText(e);
        } catch (...) {
            // Catches what is not derived from std::exception, for instance from the burn handler,
            // so that the cleanup below runs in that case too.
            error = u"unknown exception"_s;
        }

        VMLogObject(this, u"SD エラー:"_s + error, TVMLogType::ltExclamation);
        // Debug mode keeps the partial output for inspection. The test for an empty path also
        // protects the records: startsWith is true for an empty prefix, so every record would be
        // dropped.
        if (!FExpDebug && !discDir.isEmpty()) {
            // Removes the folder for the whole order, not only the discs of this goods. A failed
            // delete is logged only if the folder is still there, and the cleanup goes on.
            if (!VMDeleteDirectory(discDir, false) && VMDirectoryExists(discDir))
                VMLogObject(this, u"delete directory failure -> "_s + discDir, TVMLogType::ltExclamation);
            // The CD images this call wrote, the failed one's too. Every record whose folder went
            // with DiscDir is dropped; other image files are not this call's to delete (a disc
            // copy's image is the customer's own file).
            for (const QString& image : images)
                if (VMFileExists(image) && !VMDeleteFile(image))
                    VMLogObject(this, u"delete image failure -> "_s + image, TVMLogType::ltExclamation);
            TcmShopDataDiscImages& records = AItem->DiscImages();
            // Runs backwards because deleting moves the later records down by one: if record 1 of
            // 0 to 2 goes, record 2 takes its place and has already been checked.
            for (int n = records.Count() - 1; n >= 0; --n)
                if (records.Items(n)->OriginalDir.startsWith(discDir)) records.DeleteItem(n);
        }
        VMLogObject(this, u"SaveDiscs:False"_s, TVMLogType::ltEnd);
        return false;
    }
    VMLogObject(this, u"SaveDiscs:True"_s, TVMLogType::ltEnd);
    return true;
}
