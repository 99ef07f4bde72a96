/*
 * Brings the archives of the current goods up to date and unpacks them into the goods folder. The
 * hash list decides which archives belong to the goods and whether a local copy is good; missing
 * or differing ones are fetched through the kiosk manager and checked again, then all of them are
 * unpacked, fetched or not. Download and unpacking each fill half of the progress bar. At the end
 * the catalog item of a custom print design is refreshed, as its file may have come with the
 * archives.
 */
#include "QeseDownloadGoods.h"

#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeseSetFileGroups.h"
#include "VERarArray.h"
#include "VERarChecksum.h"
#include "VERarFile.h"
#include "VERarSearch.h"
#include "VMCatalog.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMKioskManager.h"
#include "VMLog.h"
#include "VMZip.h"

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kSection = u"TqeDownloadGoods.DoExecute"_s;
const QString kDownloadFailed = u"Kioskクラスによるダウンロード処理に失敗しました"_s;
const QString kUnpackFailed = u"ファイルの解凍に失敗しました"_s;
// Bytes read between two forwarded download progress reports.
constexpr qint64 kProgressStep = 65536;

// ANow of AMax in whole percent: 0 for no maximum, 100 once ANow reaches it.
qint64 Percent(qint64 ANow, qint64 AMax)
{
    if (AMax <= 0) return 0;
    // Tested before the division, so more bytes than announced still give 100. Below that the
    // product comes first to keep the fraction: 1 of 3 is 100 / 3 = 33.
    if (ANow >= AMax) return 100;
    return ANow * 100 / AMax;
}

// An archive name of the hash list is a plain file name of the archive folder.
bool IsPlainArchiveName(const QString& AName)
{
    // The name is appended to both the archive folder and the server URL; a separator or ".."
    // would lead out of them.
    return !AName.isEmpty() && !AName.contains(u'/') && !AName.contains(u'\\') && !AName.contains(u".."_s);
}

}  // namespace

TqeDownloadGoods::TqeDownloadGoods(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID),
      FGoodsRequestData(TcmGoodsRequestData::grdNone),
      FTargetGoods(ACore ? ACore->CurrentGoods() : nullptr)
{
    // Code, folder and kind of data are copied on the caller's thread, so the worker serves the
    // goods that were current at the request. Without goods the kind stays grdNone and DoExecute
    // raises the error.
    if (FTargetGoods) {
        FGoodsRequestData = FTargetGoods->GetRequestDataInStart();
        FGoodsCode = FTargetGoods->GoodsCode();
        FGoodsDir = FTargetGoods->GoodsDir;
    }
    if (ACore) FServerURLRoot = ACore->ServerURLRoot();
}

TqeDownloadGoods::~TqeDownloadGoods()
{
    StopAndWait();
}

void TqeDownloadGoods::DoHTTPProgress(qint64 ANow, qint64 AMax)
{
    // Every report is a trip to the main thread, while the page is sent the latest one only every
    // 250 ms: the start, each further 64 KiB and the end are forwarded, not every block read.
    const bool edge = ANow <= 0 || ANow >= AMax || ANow < FLastProgress;
    // A count below the last one means that another transfer has begun, so it is forwarded at
    // once. With an unknown size (AMax of 0) each report passes.
    if (!edge && ANow - FLastProgress <= kProgressStep) return;
    FLastProgress = ANow;
    // Halved, as the download is the first half of the bar: 3,000,000 of 4,000,000 bytes is 75
    // percent and shows as 37.
    ReportProgress(Percent(ANow, AMax) / 2, 100, u"%1 / %2 byte"_s.arg(ANow).arg(AMax));
}

void TqeDownloadGoods::DoExecute()
{
    TqecrKernel* core = Core();
    InitProgress();
    if (!FTargetGoods) throw EVMException(u"対象商品が不正です"_s, kSection);
    if (FGoodsRequestData == TcmGoodsRequestData::grdNone) throw EVMException(u"対象種別が不正です"_s, kSection);
    const QString hashFile = core->Dirs().Goods + u"goodshash.ini"_s;
    if (!VMFileExists(hashFile)) throw EVMException(u"ハッシュリストが見つかりません"_s, kSection);
    if (FServerURLRoot.isEmpty()) throw EVMException(u"サーバーのURLが不正です"_s, kSection);

    TVMIniFile hashes(hashFile);
    QStringList keys;
    hashes.ReadKeys(u"Hash"_s, &keys);
    TVMEasyProperties downloads;  // (URL, local archive)
    TVMEasyProperties archives;   // (local archive, expected SHA-1)
    QStringList damaged;
    for (const QString& key : keys) {
        CheckContinue();
        // Common data is the single archive named after the goods code; for the other kinds each
        // key that begins with the code is taken.
        if (FGoodsRequestData == TcmGoodsRequestData::grdCommon &&
            key.compare(FGoodsCode + u".zip"_s, Qt::CaseInsensitive) != 0)
            continue;
        if (!key.startsWith(FGoodsCode, Qt::CaseSensitive)) continue;
        if (!IsPlainArchiveName(key)) {
            VMLog(kSection, u"refused archive name -> "_s + key, TVMLogType::ltExclamation);
            continue;
        }
        const QString local = core->Dirs().GoodsArchive + key;
        const QString url = FServerURLRoot + u"updater/"_s + key;
        const QString expected = hashes.ReadString(u"Hash"_s, key, QString());
        if (VMFileExists(local)) {
            // A copy with the wrong hash is both fetched again and named as damaged to the
            // manager; a missing one is only fetched. A matching copy needs no transfer.
            if (VMGetSHA1FromFile(local).compare(expected, Qt::CaseInsensitive) != 0) {
                downloads.append({url, local});
                damaged.append(local);
            }
        } else {
            downloads.append({url, local});
        }
        // Added in either case, since unpacking below covers the good local copies too.
        archives.append({local, expected});
    }
    // No archive listed for these goods is a success, not an error.
    if (archives.isEmpty()) {
        ReplySuccess();
        return;
    }

    if (!downloads.isEmpty()) {
        TcmKioskManager* km = core->KM();
        if (!km) throw EVMException(kDownloadFailed, kSection);
        TcmKioskServerProgressEvent previous;
        Synchronize([&] {
            previous = km->OnHTTPProgress();
            // The handler captures this worker and must not outlive it, so the previous one is
            // restored after the call as well as on an exception.
            km->SetOnHTTPProgress([this](TcmKioskWorkMode, const QString&, qint64 ANow, qint64 AMax, bool&) {
                DoHTTPProgress(ANow, AMax);
            });
        });
        bool downloaded = false;
        try {
            downloaded = km->DownloadGoodsData(core->KD(), downloads, damaged);
        } catch (...) {
            Synchronize([&] { km->SetOnHTTPProgress(previous); });
            throw;
        }
        Synchronize([&] { km->SetOnHTTPProgress(previous); });
        if (!downloaded) throw EVMException(kDownloadFailed, kSection);
        // Every fetched archive must be the one the hash list names.
        for (const TVMEasyProperty& download : downloads) {
            // Looked up by local path. An entry that is not found leaves the expected hash empty,
            // which counts as a mismatch.
            const int index = VMIndexOfEasyProperty(archives, download.Value);
            const QString expected = index >= 0 ? archives[index].Value : QString();
            if (!VMFileExists(download.Value) ||
                VMGetSHA1FromFile(download.Value).compare(expected, Qt::CaseInsensitive) != 0) {
                VMLog(kSection, u"SHA-1 mismatch -> "_s + download.Value, TVMLogType::ltExclamation);
                // Removed so that the next run finds the archive missing and fetches it again.
                VMDeleteFile(download.Value);
                throw EVMException(kDownloadFailed, kSection);
            }
        }
        CheckContinue();
    }

    {
        TVMZip zip;
        const qint64 n = archives.size();
        for (qint64 i = 1; i <= n; ++i) {
            // The second half of the bar: with 4 archives the first shows 25 / 2 + 50 = 62 and the
            // last 100. The report comes before the archive is opened.
            ReportProgress(Percent(i, n) / 2 + 50, 100, u"%1 / %2 file"_s.arg(i).arg(n));
            CheckContinue();
            const bool unpacked = zip.OpenZip(archives[i - 1].Name, QString(), 0) && zip.ExtractFiles(FGoodsDir, u"*"_s);
            // Closed after failure as well as success, because the same object opens the next
            // archive.
            zip.CloseZip();
            if (!unpacked) throw EVMException(kUnpackFailed, kSection);
        }
    }

    // Changes to catalog items are made on the main thread. Nothing is done unless files are
    // loaded and the goods are custom print goods with an assist file.
    Synchronize([&] {
        if (QeRecognizeOf(core).LoadedCount() <= 0) return;
        if (!FTargetGoods->IsCustomPrintGoods()) return;
        const TcmGoodsCustomPrintSetting& design = FTargetGoods->CustomPrintSetting;
        if (design.AssistFile.isEmpty()) return;
        // The numbers in the message tell the failed step: (1) more than one design, (2) no file
        // information for the assist file, (3) no catalog item for it.
        if (!design.OnlyOneDesign) throw EVMException(kUnpackFailed + u"(1)"_s, kSection);
        TVMFile info;
        if (!VMGetFileInfo(design.AssistFile, info)) throw EVMException(kUnpackFailed + u"(2)"_s, kSection);
        TcaItem* item = core->Catalog() ? core->Catalog()->FindItemWithFilePath(design.AssistFile) : nullptr;
        if (!item) throw EVMException(kUnpackFailed + u"(3)"_s, kSection);
        // The item may have been registered before its file was unpacked, so its size is set from
        // the file now on disk and the broken mark is cleared.
        item->SetFileSize(info.Size);
        item->SetBroken(false);
    });
    ReplySuccess();
}

void DownloadGoods(TqecrKernel* ACore, const QString& AID)
{
    // The constructor reads the current goods, so it has to run here and not on the worker's
    // thread.
    auto worker = std::make_unique<TqeDownloadGoods>(ACore, ACore->Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    worker->start();
    worker.release();
}
