// The images the goods of an order need, made once per order: still images cut from the
// movies, then every goods image of every source file in one batch save per file.

#include "VMShop.h"

#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaJobs.h"
#include "VMShopPaths.h"
#include "VMShopUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString InfoGoodsImages = u"各商品に必要な画像を作成しています。"_s;
const QString InfoCopyExif = u"EXIFデータをコピーしています。"_s;
const QString UnknownName = u"不明"_s;
const QString FrameInfoKey = u"ParentMovieName"_s;
const QString EditedFolder = u".edited"_s;

QString FileExt(const QString& APath)
{
    // The folder part is cut off first, so a dot in a folder name cannot be taken for the start of
    // an extension. The dot and the case are kept: "clip.MOV" gives ".MOV", and a name without a
    // dot gives an empty string.
    const QString name = VMExtractFileName(APath);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.mid(dot) : QString();
}

// The plain files directly in a folder.
QStringList FilesIn(const QString& AFolder)
{
    QStringList paths;
    const QDir dir(AFolder);
    // Sub-folders are not listed, so the .edited folder inside a goods folder does not count as
    // one of its files. A folder that does not exist gives an empty list.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

// The operator's text of one call: its first line replaces an earlier call's text, further
// lines follow on lines of their own.
class TErrorText
{
public:
    // The item is only referenced and must outlive this object; it must not be null, which is why
    // callers check it first.
    explicit TErrorText(TcmShopData* AItem) : FItem(AItem) {}
    void Add(const QString& ALine)
    {
        // After Add("A") and Add("B") the item holds "A", CR LF, "B", and a message from an
        // earlier call is gone. If nothing is added, that earlier message stays.
        FItem->LastErrorMessage = FStarted ? FItem->LastErrorMessage + u"\r\n"_s + ALine : ALine;
        FStarted = true;
    }
    void Set(const QString& AText)
    {
        // Replaces the lines added so far in this call as well; a later Add continues after this
        // text.
        FItem->LastErrorMessage = AText;
        FStarted = true;
    }

private:
    TcmShopData* FItem;
    bool FStarted = false;
};

// "<file name> (<its Name or 不明>): <message>".
QString NominationErrorLine(const TVMFileEx* AFile, const QString& AMessage)
{
    QString name = VMPropStr(AFile->Props(), u"Name"_s);
    if (name.trimmed().isEmpty()) name = UnknownName;
    return AFile->Name() + u" ("_s + name + u"): "_s + AMessage;
}

}  // namespace

bool TcmShopDataManager::ExportImagesFromAllMovie(TcmShopData* AItem, TcmKioskData* AForwardingKiosk,
                                                  bool& ASkipped)
{
    ASkipped = false;
    // Cancel is a member and may still be set from an earlier run, which would stop this one after
    // its first movie.
    Cancel = false;
    // A finished order is refused here, before the comparison below could report it as skipped and
    // therefore successful.
    if (!AItem || !Media() || AItem->Status == TcmShopDataStatus::sdsMaked) return false;
    if (AItem->Status >= TcmShopDataStatus::sdsExportedMovieImages) {
        ASkipped = true;
        return true;
    }

    // Every run starts from an empty state: stills and the frame info of an interrupted run are
    // thrown away together, so the two cannot disagree.
    VMDeleteDirectory(VMExcludePathDelimiter(AItem->FrameDir()), false);
    TVMIniFile frameInfo(AItem->FrameInfoIniFile());
    frameInfo.Clear();

    TieExportImagesFromMovieInfos jobs;
    if (FGoodsList) {
        for (const auto& file : AItem->Files().List()) {
            if (FExts->GetType(FileExt(file->Path())) != TVMExtType::extTypeMovie) continue;
            const TVMProperties& props = file->Props();
            for (int g = 0; g < FGoodsList->Count(); ++g) {
                TcmGoods* goods = FGoodsList->Items(g);
                const QString c = goods->GoodsCode();
                if (!goods->AllowExportImages || !VMPropBool(props, c + u".Selected"_s)) continue;
                // Stills are normally cut only if the customer asked for them on this file. A
                // gstMoviePrint goods needs them in any case, so being selected is enough.
                if (!VMPropBool(props, c + u".ExportImages"_s) &&
                    goods->GoodsSystemType != TcmGoodsSystemType::gstMoviePrint)
                    continue;
                // Goods that are forwarded to the other kiosk need no stills here.
                if (VMShopIsForwardedGoods(AForwardingKiosk, goods)) continue;
                // The folder name joins movie and setting: "trip.day1.mp4" with the setting text
                // "S" gives "trip.day1_S". Goods with equal settings therefore share one set of
                // stills.
                const QString folderName =
                    QFileInfo(file->Name()).completeBaseName() + u'_' + goods->GetExportImagesSettingStr();
                if (!VMIsOrderFileName(folderName, u"TcmShopDataManager.ExportImagesFromAllMovie"_s)) continue;
                const QString folder = AItem->FrameDir() + folderName + u'/';
                // Another goods with the same setting took this movie already: its folder has
                // a job of this run (the stills are cut after all jobs are gathered).
                const bool taken =
                    std::any_of(jobs.cbegin(), jobs.cend(),
                                [&](const TieExportImagesFromMovieInfo& AJob) { return AJob.ExportPath == folder; });
                if (taken || (VMDirectoryExists(folder) && !VMIsEmptyDirectory(folder))) continue;
                VMDeleteDirectory(VMExcludePathDelimiter(folder), false);
                VMForceDirectories(folder);
                TieExportImagesFromMovieInfo job;
                job.FilePath = file->Path();
                job.ExportPath = folder;
                job.StepMSec = goods->ExportImagesSetting.StepMSec;
                job.AutoCalcStep = goods->ExportImagesSetting.AutoCalcStep;
                job.MaxNum = goods->ExportImagesSetting.MaxNum;
                job.RoughExport = goods->ExportImagesSetting.RoughExport;
                VMAddExportImagesFromMovieInfo(jobs, job);
                // Records which movie a still folder came from, under the folder's name as
                // section. A name unfit for a section still gets its stills, only without this
                // record.
                if (VMIsFileSectionName(folderName)) frameInfo.WriteString(folderName, FrameInfoKey, file->Name());
            }
        }
    }

    if (jobs.isEmpty()) {
        // An order without movies to cut is a success and moves on to the next status.
        AItem->Status = TcmShopDataStatus::sdsExportedMovieImages;
        return true;
    }

    const TieExportImagesFromMovieProgressEvent progress =
        [this](TVMMedia* ASender, int ANow, int AMax, bool ANoLength, const TieExportImagesFromMovieInfo& AInfo,
               bool& ACancel) { MovieImagesProgress(ASender, ANow, AMax, ANoLength, AInfo, ACancel); };
    const int total = int(jobs.size());
    for (int i = 0; i < total; ++i) {
        TieExportImagesFromMovieInfo& job = jobs[i];
        // The totals are known only after all jobs are gathered, so they are filled in here.
        // MovieNum counts from 1: with three jobs the progress shows 1, 2 and 3 of 3.
        job.SubInfo.TotalMovieNum = total;
        job.SubInfo.MovieNum = i + 1;
        bool done = Media()->ExportImagesFromMovie(job, progress);
        // The one-by-one export is a second attempt for a movie that the normal way could not
        // handle. It is not started after a cancel, which also makes the first call end without
        // success.
        if (!done && !Cancel) done = Media()->ExportImagesFromMovieOneByOne(job, progress);
        if (!done || Cancel) {
            VMLogObject(this,
                        u"ExportImagesFromAllMovie:"_s + (Cancel ? u"cancelled"_s : u"failed"_s) + u" -> "_s +
                            job.FilePath,
                        TVMLogType::ltExclamation);
            // One failed movie discards the stills of all of them. The status is unchanged, so the
            // next call begins again from the first movie.
            VMDeleteDirectory(VMExcludePathDelimiter(AItem->FrameDir()), false);
            return false;
        }
    }

    if (!VMDirectoryExists(AItem->FrameDir())) return false;
    // Written only after every movie succeeded, and before the status says that the stills are
    // there.
    frameInfo.UpdateFile(5, 500);
    AItem->Status = TcmShopDataStatus::sdsExportedMovieImages;
    return true;
}

bool TcmShopDataManager::ExportImagesOfAllGoods(TcmShopData* AItem, TcmKioskData* AForwardingKiosk, bool& ASkipped)
{
    ASkipped = false;
    if (!AItem || AItem->Status == TcmShopDataStatus::sdsMaked) return false;
    // The comparison relies on the order of the enum values: any status from
    // sdsExportedGoodsImages on means that the images exist already.
    if (AItem->Status >= TcmShopDataStatus::sdsExportedGoodsImages) {
        ASkipped = true;
        return true;
    }
    // Every goods image goes through the media object.
    if (!Media()) {
        VMLogObject(this, u"ExportImagesOfAllGoods:no media object"_s, TVMLogType::ltExclamation);
        return false;
    }

    TErrorText errors(AItem);
    // Has to come before the goods images are made final, because the ApplyMeta calls in the
    // second pass take their data from MetaDir.
    Media()->ExportMeta(AItem->FileDir(), AItem->MetaDir(), ExpMetaExt, ExpExportMetaCommandLine);

    // Without a goods list the count is 0: both goods loops do nothing and the order still reaches
    // the new status.
    const int goodsCount = FGoodsList ? FGoodsList->Count() : 0;
    TVMFilesEx& files = AItem->Files();
    const int fileCount = files.Count();
    for (int i = 0; i < fileCount; ++i) {
        TVMFileEx* file = files.Items(i);
        const TVMExtType extType = FExts->GetType(FileExt(file->Path()));
        // A fresh list per source file collects what all goods want from it, so that one
        // BatchSaveToFile call can serve them together.
        TieBatchSaveInfos list;
        for (int g = 0; g < goodsCount; ++g) {
            TcmGoods* goods = FGoodsList->Items(g);
            bool cancel = false;
            DoExportGoodsProgress(AItem, goods, VMPercent(i, fileCount), InfoGoodsImages, file->Name(), cancel);
            // Leaves the status as it was. Images saved so far stay on disk, and the next call
            // goes through all files again.
            if (cancel) return false;
            if (VMShopIsForwardedGoods(AForwardingKiosk, goods)) continue;
            if (VMPropBool(file->Props(), goods->GoodsCode() + u".Selected"_s)) {
                for (TcmGoods* bundle : goods->BundleFPDGoodsList) {
                    if (!bundle) continue;
                    const TcmGoodsPrintKind kind = bundle->PrintSetting.Kind;
                    // These three output switches apply to the bundles in BundleFPDGoodsList only;
                    // the ones in BundleGoodsList below are nominated without them.
                    if (kind == TcmGoodsPrintKind::pkIndex && !OutputTheFreeIndex) continue;
                    if (kind == TcmGoodsPrintKind::pkJacket && !OutputTheJacket) continue;
                    if (kind == TcmGoodsPrintKind::pkQRCard && !OutputTheQRCard) continue;
                    SetNominationsOfPrint(list, AItem, bundle, file);
                }
                for (TcmGoods* bundle : goods->BundleGoodsList)
                    if (bundle) SetNominationsOfPrint(list, AItem, bundle, file);
                switch (goods->GoodsSystemType) {
                case TcmGoodsSystemType::gstDisc: SetNominationsOfDisc(list, AItem, goods, file); break;
                case TcmGoodsSystemType::gstPrint: SetNominationsOfPrint(list, AItem, goods, file); break;
                case TcmGoodsSystemType::gstShare: SetNominationsOfShare(list, AItem, goods, file); break;
                // This continue belongs to the loop over the goods, not to the switch: a selected
                // goods of another system type also skips the custom print step below.
                default: continue;
                }
            }
            // Stands outside the test for Selected, so it is also called for goods not selected on
            // this file. It gets the whole file list besides the current file.
            SetNominationsOfCustomPrint(list, AItem, goods, file, &files);
        }
        if (list.isEmpty()) continue;

        const bool anyEdited =
            std::any_of(list.cbegin(), list.cend(), [](const TieBatchSaveInfo& AInfo) { return AInfo.Edited; });
        const bool anyResize = std::any_of(list.cbegin(), list.cend(),
                                           [](const TieBatchSaveInfo& AInfo) { return AInfo.Edit_ResizeToOriginal; });
        // A resize to the original size forces a full load whatever the setting says. Otherwise
        // swFull always loads fully and swHalf does so only if an entry in the list was edited;
        // one such entry decides for the whole file.
        const bool fullLoad = ExpInitialLoadIsFull == TVMThreeWaySwitch::swFull ||
                              (ExpInitialLoadIsFull == TVMThreeWaySwitch::swHalf && anyEdited) || anyResize;
        if (!Media()->BatchSaveToFile(file, extType, list, fullLoad)) {
            // Each failed entry that has a message gets its own line, then the run ends. Files
            // after this one are not processed and the status does not advance.
            for (const TieBatchSaveInfo& info : list)
                if (!info.Success && !info.ErrorMessage.isEmpty())
                    errors.Add(NominationErrorLine(file, info.ErrorMessage));
            return false;
        }

        if (ExpAutoImageCorrection) {
            // The correction cannot write onto its own source, so each image is renamed first:
            // "a.jpg" becomes "a_imt.jpg" in the same folder, and the corrected result is saved
            // under the old name.
            for (const TieBatchSaveInfo& info : list) {
                const QFileInfo save(info.SavePath);
                const QString suffix = FileExt(info.SavePath);
                const QString work = VMIncludePathDelimiter(save.path()) + VMRemoveFileExt(save.fileName()) +
                                     u"_imt"_s + suffix;
                // Removes a leftover of an interrupted run that would be in the way of the rename.
                VMDeleteFile(work);
                if (!VMMovePath(info.SavePath, work)) {
                    // A failed correction is reported but does not stop the order.
                    errors.Set(QString(u"自動補正に失敗A:%1"_s).arg(info.SavePath));
                } else if (!Media()->ImageMagick(work, info.SavePath, ExpAutoImageCorrectionCommandLine, {})) {
                    errors.Set(QString(u"自動補正に失敗B:%1"_s).arg(info.SavePath));
                    // The uncorrected image stays the goods image.
                    VMMovePath(work, info.SavePath);
                }
                VMDeleteFile(work);
                if (!info.ErrorMessage.isEmpty()) errors.Add(NominationErrorLine(file, info.ErrorMessage));
            }
        }
    }

    for (int j = 0; j < goodsCount; ++j) {
        TcmGoods* goods = FGoodsList->Items(j);
        const TcmGoodsSystemType type = goods->GoodsSystemType;
        // Second pass, over goods instead of files. Only print and share goods get their metadata
        // here.
        if (type != TcmGoodsSystemType::gstPrint && type != TcmGoodsSystemType::gstShare) continue;
        const bool index = goods->PrintSetting.Kind == TcmGoodsPrintKind::pkIndex;
        // Custom print goods are left out, except for those whose print kind is an index.
        if (goods->IsCustomPrintGoods() && !index) continue;
        const QString c = goods->GoodsCode();
        const QString goodsDir = VMCombinePath({AItem->ImageDir(), c});
        const QString editedDir = VMCombinePath({goodsDir, EditedFolder});
        // Print images were saved upright: the source's orientation would turn them again.
        // Share copies keep the source's pixels as stored, and so its orientation.
        const bool excludeOrientation = type == TcmGoodsSystemType::gstPrint;
        // A goods that no file was nominated for has no folder, which is not an error.
        if (!VMDirectoryExists(goodsDir)) continue;
        bool cancel = false;
        DoExportGoodsProgress(AItem, goods, VMPercent(j, goodsCount), InfoCopyExif,
                              goods->Name + u'(' + c + u')', cancel);
        if (cancel) return false;
        // Applied to the whole folder with one orientation flag. The edited images are still in
        // their own folder at this moment and are not touched.
        if (!FilesIn(goodsDir).isEmpty())
            Media()->ApplyMeta(AItem->MetaDir(), goodsDir, ExpMetaExt, excludeOrientation, ExpApplyMetaCommandLine);
        if (!VMDirectoryExists(editedDir)) continue;
        const QStringList edited = FilesIn(editedDir);
        if (!edited.isEmpty()) {
            // Orientation is excluded for edited images even when the goods is a share. They move
            // up only afterwards, so each of them gets its metadata once and with the right flag.
            Media()->ApplyMeta(AItem->MetaDir(), editedDir, ExpMetaExt, true, ExpApplyMetaCommandLine);
            for (const QString& path : edited) {
                // A move counts as done only if it reports success and the source is gone.
                // Anything else ends the run, so that .edited is not deleted while it still holds
                // an image.
                if (VMMovePath(path, goodsDir + VMExtractFileName(path)) && !QFileInfo::exists(path)) continue;
                errors.Add(u"ファイルの移動に失敗しました："_s + path);
                return false;
            }
        }
        VMDeleteDirectory(VMExcludePathDelimiter(editedDir), false);
    }

    // Reached only after both passes are complete; every earlier return false leaves the old
    // status, so the step is repeated.
    AItem->Status = TcmShopDataStatus::sdsExportedGoodsImages;
    return true;
}
