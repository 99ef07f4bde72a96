// Disc goods of an order: the split over discs, their cloud registration, the prints that
// come with every disc and with the disc order, the disc save; and disc copies.

#include "VMShop.h"
#include "VMShopDiscJson.h"
#include "VMShopPaths.h"
#include "VMShopType.h"
#include "VMShopUtil.h"

#include "VERarDirectory.h"
#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMLog.h"
#include "VMNetLib.h"
#include "VMProperties.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

using json = nlohmann::ordered_json;

const QString Section = u"TcmShopDataManager.ExportGoodsOfDisc"_s;
// Base text of the three registration failures: logged bare when the request does not succeed,
// with "(json broken)" or "(key broken)" added when the answer cannot be used, so the log tells
// which step failed.
const QString CloudFailed = u"ExportGoodsOfDisc: get cloud labo & photo id is failed"_s;

// Keeps at most one byte more than an answer may have, however long the answer is.
QString FileExt(const QString& AName)
{
    // The result keeps its dot, since MarkFiles passes it to IsEnabled: "a.tar.gz" gives ".gz",
    // and a name without a dot gives an empty string.
    const qsizetype dot = AName.lastIndexOf(u'.');
    return dot >= 0 ? AName.mid(dot) : QString();
}

// A burn folder of the goods' settings ("\" or "/" between parts) as a path below the disc's
// extra folder: a leading separator names the folder right below it (as the empty burn folder
// of an optional goods with per-disc goods does); empty for ".." or "." parts.
QString BurnPath(const QString& ABurnDir)
{
    // With one kind of separator a single split is enough, and skipping empty parts drops leading,
    // doubled and trailing separators: "\Print\\Index" becomes "Print/Index".
    const QString text = QString(ABurnDir).replace(u'\\', u'/');
    // An empty result means refusal to ExportGoodsOfDisc, which calls this only for settings that
    // are not blank. A text made of separators alone ends up empty too and is refused the same
    // way.
    if (text.contains(QChar(0))) return QString();
    const QStringList parts = text.split(u'/', Qt::SkipEmptyParts);
    // One such part refuses the whole path, because it could lead out of the disc's extra folder.
    // Names that only contain dots, such as "a..b", pass.
    for (const QString& part : parts)
        if (part == u"."_s || part == u".."_s) return QString();
    return parts.join(u'/');
}

// Names the subfolder in which an optional goods and its bundled prints are kept apart on the
// disc. Another kind gives an empty name: "Extra/" then still resolves to "Extra", but with an
// empty burn folder only "/" is left, which BurnPath refuses.
QString PrintKindName(TcmGoodsPrintKind AKind)
{
    switch (AKind) {
    case TcmGoodsPrintKind::pkGeneral: return u"General"_s;
    case TcmGoodsPrintKind::pkIndex: return u"Index"_s;
    case TcmGoodsPrintKind::pkJacket: return u"Jacket"_s;
    case TcmGoodsPrintKind::pkQRCard: return u"QRCard"_s;
    }
    return QString();
}

// The tag is a part of the folder names, and an empty tag is how PrepareExportRoot recognises an
// unsupported type. SaveDiscs spells the same three words in its own switch; both must stay equal,
// or the prints copied for a disc land in a folder that SaveDiscs does not use.
QString DiscTypeTag(TcmGoodsDiscType AType)
{
    switch (AType) {
    case TcmGoodsDiscType::dtCD: return u"CD"_s;
    case TcmGoodsDiscType::dtDVD: return u"DVD"_s;
    case TcmGoodsDiscType::dtBluray: return u"BD"_s;
    default: return QString();
    }
}

// Marks every file for AGoods (only files whose extension AExts enables, when given).
void MarkFiles(TVMFilesEx* AFiles, const TcmGoods* AGoods, const TVMExts* AExts)
{
    // The marks are file properties prefixed with the goods code, for example "P01.Selected" and
    // "P01.Num" for the code "P01", so marks for different goods can stand side by side on one
    // file. An earlier number for the same goods is overwritten with 1, while files that the
    // filter skips keep what they had.
    const QString code = AGoods->GoodsCode();
    for (const auto& file : AFiles->List()) {
        if (AExts && !AExts->IsEnabled(FileExt(file->Name()))) continue;
        file->Props().SetBoolean(code + u".Selected"_s, true);
        file->Props().SetInteger(code + u".Num"_s, 1);
    }
}

// Makes the export folder of a disc or disc-copy goods anew once it passes the checks: a disc
// type with a folder layout, goods codes that each name one folder part, a folder inside the
// order's export folder. Refusals are logged under AName.
bool PrepareExportRoot(TcmShopDataManager* AManager, const QString& AName, TcmShopData* AItem, TcmGoods* AGoods,
                       TcmGoods* AParentGoods, const QString& AExportRoot)
{
    const QString code = AGoods->GoodsCode();
    QString refusal;
    // The first check that fails supplies the reason. All of them stand before the delete below,
    // because the folder path is taken from the caller and its old content is lost.
    if (DiscTypeTag(AGoods->DiscSetting.DiscType).isEmpty())
        refusal = u"unsupported disc type - "_s + code;
    else if (!VMIsPlainFileName(code) || !VMIsPlainFileName(AParentGoods->GoodsCode()))
        refusal = u"goods code is no folder name - "_s + code;
    else if (!VMShopIsFolderOfOrder(AExportRoot, AItem->ExportDir()))
        refusal = u"export folder outside the order folder -> "_s + AExportRoot;
    if (!refusal.isEmpty()) {
        VMLogObject(AManager, AName + u": "_s + refusal, TVMLogType::ltExclamation);
        return false;
    }
    VMDeleteDirectory(AExportRoot, false);
    VMForceDirectories(AExportRoot);
    return true;
}

// One print goods to export for each disc. A blank BurnDir means that the print is exported but
// not copied into the disc's extra folder. The goods pointer is only borrowed from the goods
// lists.
struct TPerDiscGoods
{
    TcmGoods* Goods;
    QString BurnDir;
};

// Drops the frames of the ordered movies from the list however the export ends.
struct TFrameFilesGuard
{
    TcmShopDataManager& Manager;
    TVMFilesEx* Files;
    // Runs on every way out of ExportGoodsOfDisc, also after its own earlier ClearFrameFiles call,
    // so clearing the same list twice has to stay harmless.
    ~TFrameFilesGuard() { Manager.ClearFrameFiles(Files); }
};

}  // namespace

// Marks the files only if AGoods is one of the parent's bundled goods, compared by pointer and not
// by code. False means that no mark was set, which lets ExportGoodsOfDisc go on to another
// possible parent. True says nothing about how many files passed the extension filter.
bool TcmShopDataManager::ApplyNumToFPDGoods(TcmGoods* AParentGoods, TcmGoods* AGoods, TVMFilesEx* AFiles)
{
    if (!AParentGoods || !AGoods || !AFiles) return false;
    const auto& list = AParentGoods->BundleFPDGoodsList;
    if (std::find(list.begin(), list.end(), AGoods) == list.end()) return false;
    MarkFiles(AFiles, AGoods,
              AParentGoods->BundleSetting.UseExtensionSettingOfBundle ? &AParentGoods->Exts : nullptr);
    return true;
}

// Builds the discs into AItem->Discs(), registers them, exports the prints of each disc, saves the
// discs and then exports the prints of the whole order. The order of steps matters: labels and
// cloud ids must exist before the prints that show them, and the prints must be copied into the
// extra folders before SaveDiscs works with those folders. Any failure returns false at once.
bool TcmShopDataManager::ExportGoodsOfDisc(TcmShopData* AItem, TcmGoods* AGoods, TcmGoods* AParentGoods,
                                           TVMFilesEx* AFiles, const QString& AExportRoot)
{
    if (!AItem || !AGoods || !AParentGoods || !AFiles || !AGoods->IsDiscGoods()) return false;
    const QString code = AGoods->GoodsCode();
    const QString exportRoot = VMIncludePathDelimiter(AExportRoot);
    const TcmGoodsDiscType discType = AGoods->DiscSetting.DiscType;
    if (!PrepareExportRoot(this, u"ExportGoodsOfDisc"_s, AItem, AGoods, AParentGoods, exportRoot)) return false;

    // Set up before the frames are loaded, so that a failed BuildDiscs or an exception also takes
    // them out of the caller's list.
    TFrameFilesGuard frames{*this, AFiles};
    LoadFrameFiles(AItem, AFiles, AGoods);
    TcmShopDataDiscs& discs = AItem->Discs();
    // MakeDiscMovie reads this folder later, through the same Discs() object, to find the still
    // images for the movie.
    discs.DVDVideoMaterialDir = VMIncludePathDelimiter(AItem->ImageDir() + code);
    if (!BuildDiscs(AFiles, &discs, AGoods)) {
        VMLogObject(this, u"ExportGoodsOfDisc: no discs - "_s + code, TVMLogType::ltExclamation);
        return false;
    }
    // The labels go into the print properties as "DiscNo" and into the image records of SaveDiscs,
    // so they must be settled before either step.
    RegenerateDiscLabels(discType, AItem);
    const qint32 discCount = discs.Count();

    // Cloud registration: every disc or none.
    const bool uploadToCloud = VMPropBool(AGoods->Props, u"UploadToCloud"_s);
    if (uploadToCloud && AGoods->DiscSetting.VMDisc) {
        const QString url = CloudServiceURL + u"/v1/classic/photo/initialize"_s;
        for (qint32 i = 0; i < discCount; ++i) {
            json body = json::object();
            body["id"] = VMShopJsonText(StationID);
            body["mc"] = VMShopJsonText(StationMCode);
            body["oc"] = VMShopJsonText(AItem->OrderCode);
            body["gc"] = VMShopJsonText(code);
            // Counts from 1 while the index counts from 0: three discs are sent as 1, 2 and 3,
            // each with "dnm" 3.
            body["dn"] = i + 1;
            body["dnm"] = discCount;
            body["un"] = VMShopJsonText(AItem->UserName);
            body["ut"] = VMShopJsonText(AItem->UserTelephone);
            body["cr_at"] = VMShopJsonText(VMDateTimeToJsonText(AItem->Date));
            // One byte above the limit, so that an answer that is too long can be told from one
            // that just fits.
            TVMShopAnswerBuffer answer(VMShopCloudAnswerMaxBytes + 1);
            answer.open(QIODevice::ReadWrite);
            // A failure at the second of three discs returns before any print is exported or disc
            // saved, so no output is made with ids for only some of the discs.
            if (VMHttpPostJSON(url, &body, &answer, 5) != hrSuccess) {
                VMLogObject(this, CloudFailed, TVMLogType::ltExclamation);
                return false;
            }
            QString photoId, laboId, photosUri;
            const TVMShopCloudIds read = VMShopReadCloudIds(answer.data(), photoId, laboId, photosUri);
            if (read == TVMShopCloudIds::ciJsonBroken) {
                VMLogObject(this, CloudFailed + u"(json broken)"_s, TVMLogType::ltExclamation);
                return false;
            }
            if (read == TVMShopCloudIds::ciKeyBroken) {
                VMLogObject(this, CloudFailed + u"(key broken)"_s, TVMLogType::ltExclamation);
                return false;
            }
            try {
                TcmShopDataDisc* disc = discs.Items(i);
                disc->PhotoId = photoId;
                disc->LaboId = laboId;
                disc->PhotosUri = photosUri;
            } catch (const std::exception& e) {
                const QString message = u"ディスク構成が正常に構築できませんでした -> "_s + VMShopExceptionText(e);
                VMLog(Section, message, TVMLogType::ltExclamation);
                SetShopDataLastError(message);
                return false;
            }
        }
    }

    // The prints that come with every disc, each with the disc folder it is burned into.
    QList<TPerDiscGoods> perDisc;
    const auto& fpd = AGoods->BundleFPDGoodsList;
    // The index pairs each goods with its entry in BundleFPDGoodsBurnDirs, so null goods are
    // skipped without shifting the pairs. If that list is shorter, value() gives an empty string
    // and the print is not copied to the disc.
    for (size_t k = 0; k < fpd.size(); ++k) {
        TcmGoods* goods = fpd[k];
        if (!goods) continue;
        const TcmGoodsPrintKind kind = goods->PrintSetting.Kind;
        if (kind == TcmGoodsPrintKind::pkIndex && !OutputTheFreeIndex) continue;
        if (kind == TcmGoodsPrintKind::pkJacket && !OutputTheJacket) continue;
        // A card also needs the cloud upload, because the ids and the address handed to the print
        // come from the registration. These three switches apply to the bundled goods only, not to
        // the optional ones below.
        if (kind == TcmGoodsPrintKind::pkQRCard && !(OutputTheQRCard && uploadToCloud)) continue;
        perDisc.append({goods, AGoods->BundleFPDGoodsBurnDirs.value(qsizetype(k))});
    }
    if (FGoodsList) {
        for (int n = 0; n < FGoodsList->Count(); ++n) {
            TcmGoods* goods = FGoodsList->Items(n);
            if (!goods->Status().Selected) continue;
            // Takes a selected optional goods only if this disc goods is its holder and it is set
            // to come with each disc.
            if (FGoodsList->FindOptionalHolder(goods, true) != AGoods || !AGoods->OptionalGoodsPerDisc(goods)) continue;
            const QString burnDir = AGoods->OptionalGoodsBurnDir(goods);
            // If the optional goods brings prints of its own, they share its burn folder and each
            // goes into a subfolder named by its kind: with "Extra", an index goes to
            // "Extra/Index". Without such prints the burn folder itself is used.
            const bool hasFPD = !goods->BundleFPDGoodsList.empty();
            perDisc.append(
                {goods, hasFPD ? burnDir + u'/' + PrintKindName(goods->PrintSetting.Kind) : burnDir});
            for (TcmGoods* bundle : goods->BundleFPDGoodsList)
                if (bundle) perDisc.append({bundle, burnDir + u'/' + PrintKindName(bundle->PrintSetting.Kind)});
        }
    }

    const QString discHead = u"o [Disc "_s + code + u"] "_s;
    // Must match the folder name that SaveDiscs builds below DiscExtraDir: parent code, goods
    // code, tag and the five-digit index from 0, such as "P1_D1_CD_00000". The type comes from the
    // built discs, as it does there.
    const QString extraHead =
        AItem->DiscExtraDir() + AParentGoods->GoodsCode() + u'_' + code + u'_' + DiscTypeTag(discs.DiscType) + u'_';
    for (const TPerDiscGoods& item : perDisc) {
        TcmGoods* print = item.Goods;
        if (print->GoodsSystemType != TcmGoodsSystemType::gstPrint) continue;
        const QString printCode = print->GoodsCode();
        const bool bundled = std::find(fpd.begin(), fpd.end(), print) != fpd.end();
        const bool optional = FGoodsList && FGoodsList->FindOptionalHolder(print, true);
        QString burnPath;
        // A blank setting means no copy. A setting that is filled but refused ends the export
        // before this print is made for any disc.
        if (!item.BurnDir.trimmed().isEmpty()) {
            burnPath = BurnPath(item.BurnDir);
            if (burnPath.isEmpty()) {
                VMLog(Section, u"burn folder refused -> "_s + item.BurnDir, TVMLogType::ltExclamation);
                return false;
            }
        }
        for (qint32 n = 0; n < discCount; ++n) {
            TcmShopDataDisc* disc = discs.Items(n);
            TVMFilesEx list;
            list.Assign(disc->Items);
            // The marks normally come from the disc goods as parent. A print that is not optional
            // may instead be bundled with another goods of this list, so the first one that
            // contains it is used. An optional print gets no marks here.
            if (!ApplyNumToFPDGoods(AGoods, print, &list) && !print->IsOptional) {
                for (const TPerDiscGoods& other : perDisc)
                    if (other.Goods != print && ApplyNumToFPDGoods(other.Goods, print, &list)) break;
            }
            TVMProperties props;
            props.SetString(u"DiscNo"_s, disc->DiscLabel);
            props.SetString(u"PhotoID"_s, disc->PhotoId);
            props.SetString(u"PhotosURI"_s, disc->PhotosUri);
            props.SetBoolean(u"UploadToCloud"_s, uploadToCloud);
            const QString dpofRoot = VMCombinePath(
                {AItem->ExportDir(),
                 print->GetUniqueName(discHead, QString::asprintf(" (%.2d)", n), TrimDPOFParentFolderName)});
            // Both codes and the disc index are in the name, so each print of each disc has its
            // own folder, and the copy below takes only the images of this disc.
            const QString imageRoot = VMCombinePath(
                {AItem->ImageExportDir(), code + u'_' + printCode + u'_' + QString::asprintf("%.5d", n)});
            try {
                if (!ExportGoodsOfPrint(AItem, print, &list, dpofRoot, imageRoot, bundled, optional, &props,
                                        QString::asprintf("%.2d", n)))
                    return false;
            } catch (const std::exception& e) {
                VMLogObject(this, u"ExportGoodsOfDisc: "_s + VMShopExceptionText(e), TVMLogType::ltExclamation);
                return false;
            }
            DoRequestOptimizeMemory();

            if (burnPath.isEmpty()) continue;
            const QString target = VMCombinePath({extraHead + QString::asprintf("%.5d", n), burnPath});
            try {
                VMForceDirectories(target);
                VMCopyDirectory(imageRoot, target, false, {});
            } catch (const std::exception& e) {
                const QString message = u"ディレクトリのコピーに失敗しました -> "_s + imageRoot + u" -> "_s + target +
                                        u" -> "_s + VMShopExceptionText(e);
                SetShopDataLastError(message);
                VMLog(Section, message, TVMLogType::ltExclamation);
                return false;
            }
        }
    }

    if (!SaveDiscs(AItem, AGoods, AParentGoods, exportRoot)) return false;
    // Takes the frames out of the list before the prints of the whole order see it. Otherwise they
    // stay in for those prints and the guard removes them on return.
    if (AGoods->BundleSetting.CutOutExportImages) ClearFrameFiles(AFiles);

    // The prints that come with the disc order as a whole.
    for (TcmGoods* bundle : AGoods->BundleGoodsList) {
        if (!bundle || bundle->GoodsSystemType != TcmGoodsSystemType::gstPrint) continue;
        MarkFiles(AFiles, bundle, AGoods->BundleSetting.UseExtensionSettingOfBundle ? &bundle->Exts : nullptr);
        const QString dpofRoot = VMCombinePath(
            {AItem->ExportDir(), bundle->GetUniqueName(discHead, QString(), TrimDPOFParentFolderName)});
        const QString imageRoot = VMCombinePath({AItem->ImageExportDir(), code + u'_' + bundle->GoodsCode()});
        // These prints belong to no single disc, so they get no disc properties and no disc
        // number, and their folder names have no index.
        if (!ExportGoodsOfPrint(AItem, bundle, AFiles, dpofRoot, imageRoot, true, false, nullptr, QString()))
            return false;
        DoRequestOptimizeMemory();
    }

    // Reached only when all steps have succeeded, so a failed export leaves no entry.
    AItem->ExportedInfos().Add(AGoods, AParentGoods, exportRoot, false, QString(), QString());
    return true;
}

// Treats each file of the list as a disc image and adds one image record for each copy ordered.
// The image is not copied: the record points to the file where it is, and only an empty folder is
// made for it. Folders count from 0 and copies from 1, across all files: two copies of one image
// and one of another use folders 00000 to 00002 and the numbers 1 to 3.
bool TcmShopDataManager::ExportGoodsOfDiscCopy(TcmShopData* AItem, TcmGoods* AGoods, TcmGoods* AParentGoods,
                                               TVMFilesEx* AFiles, const QString& AExportRoot)
{
    if (!AItem || !AGoods || !AParentGoods || !AFiles || !AGoods->IsDiscCopyGoods()) return false;
    const QString code = AGoods->GoodsCode();
    const QString exportRoot = VMIncludePathDelimiter(AExportRoot);
    if (!PrepareExportRoot(this, u"ExportGoodsOfDiscCopy"_s, AItem, AGoods, AParentGoods, exportRoot)) return false;
    const QString tag = DiscTypeTag(AGoods->DiscSetting.DiscType);

    const QString numKey = code + u".Num"_s;
    // Summed in a pass of its own because every record carries the total, the first one included.
    qint32 total = 0;
    for (const auto& file : AFiles->List()) total += VMPropInt(file->Props(), numKey, 0);

    const QString head = AItem->DiscDir() + AParentGoods->GoodsCode() + u'_' + code + u'_' + tag + u'_';
    qint32 copy = 0;
    for (const auto& file : AFiles->List()) {
        // "photos.disc.1.iso" is the image "photos".
        QString label = VMPropStr(file->Props(), u"Name"_s);
        QStringList parts = label.split(u'.');
        // Cuts the last three parts only if something is left in front: "my.trip.disc.2.iso" gives
        // "my.trip", while "photos.iso" stays as it is.
        if (parts.size() >= 4) label = parts.mid(0, parts.size() - 3).join(u'.');
        const qint32 times = VMPropInt(file->Props(), numKey, 1);
        for (qint32 t = 0; t < times; ++t) {
            const QString folder = head + QString::asprintf("%.5d", copy) + u'/';
            VMForceDirectories(folder);
            AItem->DiscImages().Add(AGoods->DiscSetting.DiscType, AGoods, AParentGoods, label, file->Path(),
                                    file->Path(), folder, copy + 1, total);
            ++copy;
        }
    }
    return true;
}
