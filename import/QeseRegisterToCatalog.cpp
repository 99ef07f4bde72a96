/*
 * Turns the files of the latest location into catalog items. DoExecute notes the state that a run
 * changes, calls Register and, when that throws, lets Undo put the state back before the exception
 * goes on. Register may first load an order profile, a disc's cache file, print quantities and
 * rendered PDF pages; it then filters the file list, sets the properties of each remaining file
 * and adds an item with its copy path. FRegistered and FProfile link the two: they hold what Undo
 * has to delete. RegisterToCatalog starts a worker that frees itself.
 */
#include "QeseRegisterToCatalog.h"

#include "QeKernel.h"
#include "QeRecognize.h"
#include "QecrRecognize.h"
#include "QeseSetFileGroups.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VMCatalog.h"
#include "VMCatalogCache.h"
#include "VMDPOF.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMImage.h"
#include "VMKioskData.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMOpticalDrive.h"
#include "VMShop.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString kSection = u"TqeRegisterToCatalog.DoExecute"_s;
constexpr qint64 kCacheCopyBlock = 1024 * 1024;

// The text after the last dot decides, and a name without a suffix is extTypeUnknown, which
// PassesTypeFilter refuses.
TVMExtType TypeOf(const TVMExts& AExts, const QString& APath)
{
    const QString suffix = QFileInfo(APath).suffix();
    return suffix.isEmpty() ? TVMExtType::extTypeUnknown : AExts.GetType(u"."_s + suffix);
}

bool SamePath(const QString& A, const QString& B)
{
    return A.trimmed().compare(B.trimmed(), Qt::CaseInsensitive) == 0;
}

// Whether the import targets take a file of that kind.
bool PassesTypeFilter(TVMExtType AType, TqeRecognizeImportTargets ATargets, bool AIsPageImage)
{
    using T = TqeRecognizeImportTarget;
    switch (AType) {
    case TVMExtType::extTypeJpeg:
    case TVMExtType::extTypeTiff:
    case TVMExtType::extTypeBmp:
    case TVMExtType::extTypeHeic: return ATargets.Contains(T::itPhoto);
    case TVMExtType::extTypePng:
        // With itPDF set both rendered pages and ordinary PNG files pass; with itPhoto alone the
        // ordinary ones pass and rendered pages do not.
        return (ATargets.Contains(T::itPhoto) || ATargets.Contains(T::itPDF))
               && (ATargets.Contains(T::itPDF) || !AIsPageImage);
    case TVMExtType::extTypeRaw: return ATargets.Contains(T::itRaw);
    case TVMExtType::extTypeMovie: return ATargets.Contains(T::itVideo);
    case TVMExtType::extTypeAudio: return ATargets.Contains(T::itAudio);
    case TVMExtType::extTypePDF: return ATargets.Contains(T::itPDF);
    case TVMExtType::extTypeISO: return true;
    default: return false;
    }
}

// The mount point of the optical drive that holds APath; empty when none does.
QString OpticalMountPointOf(TVMOpticalDrives* AFox, const QString& APath)
{
    if (!AFox || !AFox->Active() || !AFox->GetDevices()) return QString();
    for (int i = 1; i <= AFox->DeviceCount(); ++i) {
        const QString mount = AFox->DeviceMountPoint(i);
        if (mount.isEmpty()) continue;
        const QString root = VMIncludePathDelimiter(mount);
        // The delimiter keeps "/media/cd2/" from matching "/media/cd"; the second test takes a
        // path that is the mount point itself without its trailing slash.
        if (APath.startsWith(root) || VMIncludePathDelimiter(APath) == root) return root;
    }
    return QString();
}

// A temporary copy of the disc's cache file; empty when it cannot be made.
QString CopyCacheToTemp(const QString& ASource, const QString& ATempFolder)
{
    QFile source;
    if (!VMOpenRegularFile(source, ASource, QIODevice::ReadOnly, -1)) return QString();
    const QByteArray data = source.readAll();
    QDir().mkpath(ATempFolder);
    QTemporaryFile target(VMIncludePathDelimiter(ATempFolder) + u"VM_CACHE_XXXXXX.vmc"_s);
    // The copy must outlive this function, so it is not deleted with the QTemporaryFile object.
    target.setAutoRemove(false);
    if (!target.open()) return QString();
    for (qint64 at = 0; at < data.size(); at += kCacheCopyBlock) {
        const qint64 n = std::min(kCacheCopyBlock, qint64(data.size()) - at);
        if (target.write(data.constData() + at, n) != n) {
            // Automatic removal is off, so a partial file has to be removed by hand.
            target.remove();
            return QString();
        }
    }
    target.close();
    return target.fileName();
}

}  // namespace

TqeRegisterToCatalog::TqeRegisterToCatalog(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID), FFiles(std::make_unique<TVMFilesEx>())
{
}

TqeRegisterToCatalog::~TqeRegisterToCatalog()
{
    StopAndWait();
}

void TqeRegisterToCatalog::OnExportPDF(TVMMedia*, int ANow, int AMax, const QString& AInfo, bool& ACancel)
{
    // The bar counts whole PDFs while the text shows the progress within the current one: during
    // the second of 4 files it stands at 1 of 4.
    ReportProgress(FPDFCurrent, FPDFCount, QePDFProgressText(AInfo, ANow, AMax));
    if (!Pigeon() || Pigeon()->Status() != TqePigeonStatus::sContinue) ACancel = true;
}

void TqeRegisterToCatalog::DoExecute()
{
    TqeRecognize& recognize = QeRecognizeOf(Core());
    const TqeRecognizeLocation* latest = recognize.LatestLocation();
    // These values are read before Register changes them; Undo cuts the lists back to these
    // lengths.
    const qsizetype groupStrCount = recognize.FileGroupStrs.size();
    const quint32 fileNo = recognize.CurrentFileNo;
    const qsizetype fileCount = latest ? latest->Files().Count() : 0;
    // A location registered before keeps its items, and so stays loaded.
    const bool loaded = latest && latest->Loaded;
    FRegistered.clear();
    try {
        Register();
    } catch (...) {
        Undo(groupStrCount, fileNo, fileCount, loaded);
        throw;
    }
}

void TqeRegisterToCatalog::Undo(qsizetype AGroupStrCount, quint32 AFileNo, qsizetype AFileCount, bool ALoaded)
{
    TqecrKernel* core = Core();
    TqeRecognize& recognize = QeRecognizeOf(core);
    if (TqeRecognizeLocation* latest = recognize.LatestLocation()) {
        latest->Loaded = ALoaded;
        // The page files that this run appended go with its items.
        TVMFilesEx& files = latest->Files();
        while (files.Count() > AFileCount) files.Delete(files.Count() - 1);
    }
    // New keys are appended at the end, so cutting the list to its old length removes exactly
    // those of this run.
    if (recognize.FileGroupStrs.size() > AGroupStrCount) recognize.FileGroupStrs.resize(AGroupStrCount);
    recognize.CurrentFileNo = AFileNo;
    const QList<TcaItem*> registered = std::exchange(FRegistered, {});
    TcmShopData* profile = std::exchange(FProfile, nullptr);
    VMLog(kSection, u"registration undone -> %1 items"_s.arg(registered.size()), TVMLogType::ltExclamation);
    Synchronize([core, &registered, profile] {
        for (TcaItem* item : registered) item->Delete();
        if (profile && core->SDM()) core->SDM()->Delete(profile);
    });
}

void TqeRegisterToCatalog::Register()
{
    TqecrKernel* core = Core();
    // A kernel of another class gives null here and is treated as sdlsUnknown.
    auto* recognizeCore = dynamic_cast<TqecrRecognize*>(core);
    TqeRecognize& recognize = QeRecognizeOf(core);
    TVMCatalog* catalog = core->Catalog();

    // 1. The latest location, its root with a trailing delimiter.
    CheckContinue();
    InitProgress();
    TqeRecognizeLocation* latest = recognize.LatestLocation();
    if (!latest || !catalog || !core->SD()) throw EVMException(u"ロケーションが不正です"_s, kSection);
    const int locationIndex = recognize.GetLocationIndex(latest);
    // Later steps append names directly to the root: "/card" must be "/card/" to give
    // "/card/MISC/AUTPRINT.MRK".
    latest->RootDir = VMIncludePathDelimiter(latest->RootDir);
    const QString root = latest->RootDir;

    // 2.
    FProfile = nullptr;
    FDPOFExists = false;
    FFiles->Clear();
    FTotalFileSize = FLoadedFileSize = 0;

    // 3. The profile: a shared order or an order folder of our own format.
    const TcmShopDataLoadSource loadSource =
        recognizeCore ? recognizeCore->OrderLoadSource() : TcmShopDataLoadSource::sdlsUnknown;
    TcmShopDataManager* sdm = core->SDM();
    if (loadSource == TcmShopDataLoadSource::sdlsShare) {
        // A shared source without sharedata.ini goes on without a profile; one that cannot be
        // loaded ends the run.
        if (VMFileExists(root + u"sharedata.ini"_s)) {
            FProfile = sdm->ShareToShopData(root);
            if (!FProfile) throw EVMException(u"共有データの読み込みに失敗"_s, kSection);
        }
    } else if (IsSDTOriginal(root)) {
        const bool labo = core->KD() && core->KD()->IsLaboMode() && IsShopDataComplete(root);
        // The order folder becomes a profile when the setting allows it, the source is the
        // history, or IsLaboMode holds for a complete order; otherwise its files are imported as
        // ordinary ones.
        if (recognize.AllowLoadOrderProfile || loadSource == TcmShopDataLoadSource::sdlsHistory || labo)
            FProfile = sdm->Add(root, false);
    }
    if (FProfile)
        sdm->FixGroupCodes(FProfile, false);
    else
        VMLog(kSection, u"プロファイルなし"_s, TVMLogType::ltExclamation);

    // 4. No copies while items are added; the old caches go.
    CheckContinue();
    Synchronize([catalog, core] {
        catalog->StopCopyThread();
        catalog->CopyCandidateIsAllReserched = false;
        core->ClearCatalogCaches();
    });

    // 5. A disc's cache file, used through a read-only temporary copy.
    TcaCacheFile* cache = nullptr;
    const QString discRoot = OpticalMountPointOf(recognize.Fox(), root);
    if (!discRoot.isEmpty() && !latest->CacheFile.isEmpty() && VMFileExists(latest->CacheFile)) {
        const QString temp = core->Dirs().SysTemp.isEmpty() ? QDir::tempPath() : core->Dirs().SysTemp;
        const QString copy = CopyCacheToTemp(latest->CacheFile, temp);
        if (copy.isEmpty()) VMLog(kSection, u"cache copy failure -> "_s + latest->CacheFile, TVMLogType::ltExclamation);
        Synchronize([&] {
            if (TcaCacheManager* caches = core->CatalogCaches()) cache = caches->NewCacheFile(copy, discRoot, true, 0);
        });
        // A failed copy is logged and not loaded; the import goes on without its contents.
        if (cache && !copy.isEmpty()) cache->LoadCacheFile(false);
    }

    // 6. DPOF print quantities of a camera card.
    TcmDPOFJobs jobs;
    // A profile brings its own properties for its files, so the card's print file is read only
    // without one.
    if (!FProfile) {
        const QString mrk = root + u"MISC/AUTPRINT.MRK"_s;
        if (VMFileExists(mrk)) {
            VMLogObject(this, u"_LF DPOFあり"_s, TVMLogType::ltExclamation);
            jobs = LoadDPOFJobs(mrk, root + u"MISC/"_s);
            FDPOFExists = !jobs.empty();
        }
    }

    // 7. PDF pages as PNG images.
    CheckContinue();
    const TVMExts& exts = catalog->Exts();
    TVMFiles pageFiles;
    // The PDFs are counted before the first is rendered, because OnExportPDF reports against that
    // number.
    FPDFCount = FPDFCurrent = 0;
    for (const auto& file : latest->Files().List())
        if (TypeOf(exts, file->Path()) == TVMExtType::extTypePDF) ++FPDFCount;
    if (FPDFCount > 0 && recognize.ImportTargets.Contains(TqeRecognizeImportTarget::itPDF)) {
        ReportProgress(0, FPDFCount, u"PDF抽出中"_s);
        const QString exportDir = core->Dirs().Work + u"$PDFPNGs/%1/"_s.arg(locationIndex);
        TVMMedia* media = catalog->Media;
        for (const auto& file : latest->Files().List()) {
            if (TypeOf(exts, file->Path()) != TVMExtType::extTypePDF || !latest->IsSelectedGroupItem(*file)) continue;
            TVMFiles pages;
            const bool rendered =
                media && media->ExtractPDFToPNG(file->Path(), exportDir, pages,
                                                [this](TVMMedia* ASender, int ANow, int AMax, const QString& AInfo,
                                                       bool& ACancel) { OnExportPDF(ASender, ANow, AMax, AInfo, ACancel); });
            // Counted whether or not the rendering worked, so the bar moves on past a skipped PDF.
            ++FPDFCurrent;
            if (!rendered) {
                VMLog(kSection, u"PDF skipped -> "_s + file->Path(), TVMLogType::ltExclamation);
                continue;
            }
            CheckContinue();
            // Pages are gathered apart and added after the loop, because adding them here would
            // change the list that is being walked.
            pageFiles.append(pages);
        }
        for (const TVMFile& page : pageFiles) latest->Files().Add(page);
    }

    // 8.
    FFiles->Assign(latest->Files());
    // Files that the filters refuse later are counted too, so the loaded size can end below the
    // total; step 14 reports the full value.
    for (const auto& file : FFiles->List()) FTotalFileSize += file->Size();
    ReportProgressJson(0, FTotalFileSize, nullptr);

    // 9. The files that pass become items.
    const bool sendAnywhere = latest->OriginalLocationType == TqeRecognizeLocationType::ltSendAnywhere;
    const bool isISO = latest->LocationType == TqeRecognizeLocationType::ltISO;
    // Files from an ISO or a portable device are marked to be moved, not copied, to their copy
    // path.
    const bool moveOnCopy = isISO || latest->LocationType == TqeRecognizeLocationType::ltPortableDevice;
    const QString fileDir = core->SD()->FileDir();
    // An alias of the member, so Undo knows an item as soon as it is appended.
    QList<TcaItem*>& registered = FRegistered;
    for (const auto& entry : FFiles->List()) {
        FCurrentFile = entry.get();
        const QString path = FCurrentFile->Path();
        const TVMExtType type = TypeOf(exts, path);
        if (!recognize.AllowImportMovie() && type == TVMExtType::extTypeMovie) continue;
        const bool isPageImage = std::any_of(pageFiles.begin(), pageFiles.end(),
                                             [&](const TVMFile& APage) { return SamePath(APage.Path, path); });
        // Page images skip the group test because their PDF passed it before it was rendered;
        // files of an ISO skip it too.
        if (!isISO && !isPageImage && !latest->IsSelectedGroupItem(*FCurrentFile)) continue;
        if (!sendAnywhere && !PassesTypeFilter(type, recognize.ImportTargets, isPageImage)) continue;

        const QString name = VMExtractFileName(path);
        ReportProgress(FLoadedFileSize, FTotalFileSize, name);
        CheckContinue();
        // A file that has gone since the listing ends the whole run and so undoes the items added
        // so far.
        if (!VMFileExists(path)) throw EFileNotExists(u"ファイルがありません(%1)"_s.arg(path), kSection);

        TVMFileEx* profileEntry = nullptr;
        if (FProfile) {
            for (const auto& candidate : FProfile->Files().List())
                if (SamePath(candidate->Path(), path)) {
                    profileEntry = candidate.get();
                    break;
                }
            // With a profile, a file that it does not list is left out.
            if (!profileEntry) continue;
        }

        TVMProperties& props = FCurrentFile->Props();
        qint32 mediaNo = recognize.Count();
        if (profileEntry) {
            // With 2 locations and a profile GroupCode of 3 the medium number is 5; without a
            // profile it is 2.
            mediaNo += profileEntry->Props().GetInteger(u"GroupCode"_s, 0);
            props.Assign(profileEntry->Props());
            const QString caption = profileEntry->Props().GetString(u"Name"_s, name);
            props.SetString(u"Caption"_s, caption);
            props.SetString(u"OriginalCaption"_s, caption);
            if (loadSource == TcmShopDataLoadSource::sdlsShare) {
                TDateTime date = FCurrentFile->Date();
                profileEntry->Props().TryGetDateTime(u"Date"_s, date);
                FCurrentFile->SetDate(date);
                FCurrentFile->SetSize(profileEntry->Size());
            }
        } else {
            props.SetString(u"Name"_s, name);
            props.SetString(u"Caption"_s, name);
            props.SetString(u"OriginalCaption"_s, name);
            props.SetString(u"GroupName"_s, QFileInfo(path).dir().dirName());
        }
        // The medium number is part of the key, so the same folder on two media gives two groups.
        const QString groupKey = QString::number(mediaNo) + u'_' + QeFolderPart(path);
        qsizetype groupCode = recognize.FileGroupStrs.indexOf(groupKey);
        if (groupCode < 0) {
            recognize.FileGroupStrs.append(groupKey);
            // The code is the key's position: with 4 keys stored a new folder gets 4, and its next
            // file finds that 4 again.
            groupCode = recognize.FileGroupStrs.size() - 1;
        }
        props.SetInteger(u"GroupCode"_s, qint32(groupCode));
        props.SetInteger(u"MediaNo"_s, mediaNo);
        props.SetBoolean(u"IsPDFImage"_s, isPageImage);
        CheckContinue();
        // A file that no print job names has a negative job index and gets no DPOFQty.
        if (!jobs.empty())
            if (const int job = FindDPOFJobByPath(jobs, path); job >= 0)
                props.SetInteger(u"DPOFQty"_s, jobs[size_t(job)].QTY);
        CheckContinue();

        TcaItem* item = catalog->Items().Add(FCurrentFile);
        // A refused file uses up no file number and is not registered for Undo.
        if (!item) continue;
        if (cache) item->SetCacheFile(cache);
        switch (loadSource) {
        case TcmShopDataLoadSource::sdlsShare:
            // A shared file's copy path is its stored path, so there is nothing to copy for it.
            item->SetCopyPath(item->StoredFilePath());
            item->SetIsJpegFake(true);
            break;
        case TcmShopDataLoadSource::sdlsHistory:
            item->SetCopyPath(fileDir + VMExtractFileName(item->StoredFilePath()));
            break;
        default:
            // File number 42 and ".jpg" give "00000042.jpg".
            item->SetCopyPath(fileDir + QString::asprintf("%.8u", recognize.CurrentFileNo) + item->FileExt());
        }
        item->SetCopyAndDelete(moveOnCopy);
        // Recorded before the next CheckContinue, so that a run stopped there can delete the item.
        registered.append(item);
        recognize.IncludeFileNo();
        CheckContinue();
        FLoadedFileSize += FCurrentFile->Size();
        ReportProgress(FLoadedFileSize, FTotalFileSize, name);
        CheckContinue();
    }
    FCurrentFile = nullptr;

    // 10. An order's custom images and order state follow its items.
    if (FProfile)
        Synchronize([core, &registered] {
            VMFixCustomImagesAssociation(core->GoodsList(), registered);
            core->ReCalcAllGoods(true);
        });

    // 11.
    latest->Loaded = true;

    // 12. The profile's share codes and prices; the profile was only read.
    if (FProfile) {
        TcmShopData* profile = FProfile;
        Synchronize([core, sdm, profile, &recognize] {
            core->SD()->SetShareOrderCode(profile->ShareOrderCode);
            core->SD()->SetShareGoodsCode(profile->ShareGoodsCode);
            if (TcmGoodsList* goods = core->GoodsList()) {
                goods->InitPriceSetting(&profile->GoodsProperties, true, u"Share."_s);
                goods->SetSortIndex(&profile->GoodsProperties, u"Share."_s);
            }
            // The order code is read here because the profile is deleted on the next line.
            recognize.ProfileOrderCodes.append(profile->OrderCode);
            sdm->Delete(profile);
        });
        // Cleared so that Undo, after a later failure, does not delete the profile again.
        FProfile = nullptr;
    }

    // 13.
    catalog->SortItems();
    // Set but not cleared here, so a print order found at an earlier location stays known.
    if (FDPOFExists) recognize.DPOFExists = true;

    // 14.
    ReportProgressJson(FTotalFileSize, FTotalFileSize, nullptr);
    recognize.toJson(Result());
    ReplySuccess();
}

QString QePDFProgressText(const QString& AInfo, int ANow, int AMax)
{
    // AMax is tested first, which avoids a division by zero, and the product is formed in 64 bits
    // because ANow times 100 can exceed an int. 1 of 3 gives 33, and values past the end give 100.
    const int percent = AMax <= 0 ? 0 : ANow >= AMax ? 100 : int(qint64(ANow) * 100 / AMax);
    return u"PDF抽出中 / %1 - %2%"_s.arg(VMExtractFileName(AInfo)).arg(percent);
}

void RegisterToCatalog(TqecrKernel* ACore, const QString& AID)
{
    auto worker = std::make_unique<TqeRegisterToCatalog>(ACore, ACore->Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    // start comes before release, so a throwing start still frees the worker; afterwards the
    // thread owns itself.
    worker->start();
    worker.release();
}
