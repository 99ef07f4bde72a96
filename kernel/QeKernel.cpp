/*
 * Builds, resets and tears down the state one order works on: goods list, work order, settings,
 * item lists, catalog caches and pigeons. InitializeEnvironment fills the folder paths that
 * InitializeMustClass needs to create the managers and find the UIs; Initialize then prepares a
 * fresh run and may be called again. It first settles the last run's order, then remakes the work
 * folder, loads goods and settings, and either keeps or empties the catalog. Each Initialize
 * retires the current pigeon instead of destroying it, and the destructor waits for all of them
 * before it frees what their threads may use.
 */
#include "QeKernel.h"

#include "QeOrderHistory.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VMBuildConstants.h"
#include "VMCatalog.h"
#include "VMCatalogCache.h"
#include "VMLogger.h"
#include "VMMediaData.h"
#include "VMShop.h"

#include <QFile>
#include <QMutexLocker>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A ui.json that parses and whose "menu" is an object. UTF-8 unless a byte-order mark
// names another encoding.
bool IsValidUIJson(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = file.readAll();
    QByteArray text = data;
    // The parser reads UTF-8, so a file with a byte-order mark is decoded and encoded again. A
    // UTF-16 file starting with FF FE, for example, arrives here as two-byte units and leaves as
    // UTF-8; without a mark the bytes go on unchanged.
    if (const auto encoding = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*encoding);
        text = QString(decoder(data)).toUtf8();
    }
    if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
    // The last argument turns exceptions off: broken text, an empty file included, gives a
    // discarded value that the next line refuses. So {"menu": {}} passes, while {"menu": []} and
    // [] do not.
    const auto json = nlohmann::ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return false;
    const auto menu = json.find("menu");
    return menu != json.end() && menu->is_object();
}

void ForceDirectory(const QString& APath)
{
    // A path that was never set is skipped, so callers can pass the fields of FDirs without
    // testing them.
    if (!APath.isEmpty()) VMForceDirectories(APath);
}

void DeleteDirectory(const QString& APath)
{
    if (!APath.isEmpty()) VMDeleteDirectory(APath, false);
}

// An order that the last run left marked in the work folder, or kept aside, goes into the
// history before the work folder is made anew; a history folder that a stop left aside is put
// back. A marked order that cannot go is kept aside under its own name: the next order never
// shares its folder.
void SettleOrderHistory(const TqecrKernel* ACore)
{
    const TqeDirs& dirs = ACore->Dirs();
    for (const QString& kept : QeOrderHistory::KeptDirs(dirs)) {
        QString code;
        QeOrderHistory::ReadEndMark(kept, &code);
        VMLogObject(ACore, u"退避した注文を履歴に保存:"_s + code, TVMLogType::ltExclamation);
    }
    QString code;
    // The mark is read while the order still lies in the work folder, before Settle can move it.
    // It only chooses the log text; the code is needed again in the message after KeepAside.
    const QeOrderHistory::TEndMark mark = QeOrderHistory::ReadEndMark(dirs.Work, &code);
    if (mark == QeOrderHistory::TEndMark::emSent)
        VMLogObject(ACore, u"終了が確認できなかった注文を履歴に保存:"_s + code, TVMLogType::ltExclamation);
    else if (mark != QeOrderHistory::TEndMark::emNone)
        VMLogObject(ACore, u"終了した注文を履歴に保存:"_s + code, TVMLogType::ltExclamation);
    const auto logFailure = [ACore](const QString& AMessage) {
        VMLogObject(ACore, u"TqecrKernel.Initialize-> History作成エラー except:"_s + AMessage);
    };
    QeOrderHistory::Settle(dirs, ACore->Files(), QString::fromUtf8(VMBuild::ProgramKey), logFailure);
    // Runs after Settle, so it meets only an order that Settle could not file. An empty result
    // means that nothing was put aside.
    const QString kept = QeOrderHistory::KeepAside(dirs, logFailure);
    if (!kept.isEmpty())
        VMLogObject(ACore, u"履歴に保存できなかった注文を退避:"_s + code + u" -> "_s + kept, TVMLogType::ltExclamation);
}

}  // namespace

TqecrKernel::TqecrKernel(TqeServiceFactory AServices) : FServices(std::move(AServices))
{
    NewPigeon();
    FCatalogCaches = std::make_unique<TcaCacheManager>();
}

TqecrKernel::~TqecrKernel()
{
    // Threads of any pigeon may still use the managers: stop them all first.
    FreePigeon();
    FreePigeonsWithWaitComplete();

    // FSD and FKD point into objects owned by their managers, so they are dropped and never
    // deleted. The goods list goes last because both managers were given a plain pointer to it.
    FSD = nullptr;
    FKD = nullptr;
    FSDM.reset();
    FKM.reset();
    FCurrentGoods = nullptr;
    FGoodsList.reset();

    FCurrentItems.clear();
    FAssistItems.clear();
    FDividedMovieItems.clear();
    ClearCheckedItems();
    FExtraBGMs.clear();

    // Must come before the catalog is detached: it reaches the items through Catalog() to take
    // their cache pointers away.
    TqecrKernel::ClearCatalogCaches();
    FCatalogCaches.reset();
    // The catalog outlives the kernel: it must not call back into it.
    if (TVMCatalog* catalog = FCatalog.exchange(nullptr)) catalog->OnGetIsBroken = nullptr;

    DeleteDirectory(FDirs.SysTemp);
    // An order whose end request went out stays for the next start.
    if (QeOrderHistory::MayDeleteWork(FDirs)) DeleteDirectory(FDirs.Work);
    DeleteDirectory(FDirs.DLWork);
}

void TqecrKernel::InitializeEnvironment()
{
    VMLogObject(this, u"基本ディレクトリパス構築"_s, TVMLogType::ltExclamation);
    // The parts are simply joined, so FApplicationRoot has to end with a separator: "C:/App/"
    // gives "C:/App/UI/", but "C:/App" would give "C:/AppUI/".
    FDirs.UI = FApplicationRoot + u"UI/"_s;
    FDirs.ExtApp = FApplicationRoot + u"External/"_s;
    FDirs.Resource = FApplicationRoot + u"Resource/"_s;
    FCurrentItems.clear();
    FAssistItems.clear();
    FDividedMovieItems.clear();
    ClearCheckedItems();
}

void TqecrKernel::InitializeMustClass()
{
    // Each factory in FServices is optional, and an empty one falls back to the built-in creator.
    // The same holds for the two managers below.
    FGoodsList = FServices.CreateGoodsList ? FServices.CreateGoodsList() : QeCreateEmptyGoodsList();
    FGoodsList->NoIniLockWhenRead = false;
    // The sizes are read once, here. They reach the goods list only if SetCatalog was called
    // earlier; otherwise the list keeps its own values.
    if (TVMCatalog* catalog = Catalog()) {
        FGoodsList->DesignCacheResampleWidth = catalog->ThumbnailWidth.load();
        FGoodsList->DesignCacheResampleHeight = catalog->ThumbnailHeight.load();
    }

    // The assignment below destroys any earlier manager together with its orders, so the pointer
    // into it is cleared first.
    FSD = nullptr;
    FSDM = FServices.CreateShopDataManager ? FServices.CreateShopDataManager(FDirs.Datas, QString())
                                           : QeCreateShopDataManager(FDirs.Datas, QString());
    FSDM->SetGoodsList(FGoodsList.get());
    FSD = FSDM->Add();
    // The work order lives directly in the work folder, which is why Initialize deletes and
    // recreates FSD->RootDir() to empty it.
    FSD->SetRootDir(FDirs.Work);

    FKD = nullptr;
    FKM = FServices.CreateKioskManager ? FServices.CreateKioskManager(FDirs.Setting, QString())
                                       : std::make_unique<TcmKioskManager>(FDirs.Setting, QString());
    FKM->SetGoodsList(FGoodsList.get());
    FKD = FKM->Add();

    FUIs = FindUIs(FDirs.UI);
}

TVMFiles TqecrKernel::FindUIs(const QString& ARoot)
{
    TVMFiles result;
    if (ARoot.isEmpty()) return result;
    VMSearchFolders(ARoot, result, false);
    // Both passes run from the end, so removing an entry does not shift those still to be visited.
    // The first drops folders without a ui.json, and the second parses only the files that exist.
    for (qsizetype i = result.size() - 1; i >= 0; --i)
        if (!VMFileExists(VMIncludePathDelimiter(result[i].Path) + u"ui.json"_s)) result.removeAt(i);
    for (qsizetype i = result.size() - 1; i >= 0; --i)
        if (!IsValidUIJson(VMIncludePathDelimiter(result[i].Path) + u"ui.json"_s)) result.removeAt(i);
    return result;
}

void TqecrKernel::Initialize(bool ACatalogTakeOver)
{
    // A pigeon from the previous run is told to stop but not waited for, so a restart does not
    // block on its threads.
    NewPigeon();
    FIsRunning = true;

    ForceDirectory(FDirs.SysTemp);
    ForceDirectory(FDirs.SliceTemp);
    ForceDirectory(FDirs.Work);
    ForceDirectory(FDirs.DLWork);
    ForceDirectory(FDirs.Setting);

    SettleOrderHistory(this);

    TVMCatalog* catalog = Catalog();
    if (FSD) {
        // An order whose end request went out and that could be neither filed nor kept aside
        // stays for the next start, as at the kernel's end; no new order is prepared beside it.
        if (QeOrderHistory::MayDeleteWork(FDirs)) DeleteDirectory(FSD->RootDir());
        ForceDirectory(FSD->RootDir());
    }
    if (catalog) catalog->SetTempRootPath(FDirs.SysTemp);
    // The work order's list is emptied as it stands, without reading its folder first.
    if (FSD) FSD->FilesAsIs().Clear();
    FCurrentItems.clear();

    // With a takeover the assist items, divided movies, checked items and cache files survive
    // along with the catalog. Without one, the caches are cleared here while the catalog still
    // holds its items, since it is emptied only further down.
    if (!ACatalogTakeOver) {
        FAssistItems.clear();
        FDividedMovieItems.clear();
        ClearCheckedItems();
        ClearCatalogCaches();
    }

    // The goods are read from disk only while the list is empty, so a later Initialize reuses the
    // loaded ones. A failed load ends the start with an exception, before settings and profile are
    // read.
    if (FGoodsList && FGoodsList->Count() == 0 && !FGoodsList->LoadFromDir(FDirs.Goods, QString()))
        throw EVMException(u"グッズ情報の読み込みに失敗しました"_s, u"TqecrKernel.Initialize"_s);

    LoadSetting();
    LoadProfile();

    if (FGoodsList && FKD) {
        FGoodsList->InitPriceSetting(&FKD->Props(), false, QString());
        FGoodsList->SetSortIndex(&FKD->Props(), QString());
        FGoodsList->SetDefaultExts(catalog ? &catalog->Exts() : nullptr);
        FGoodsList->ClearAllGoodsStatus();
        // Each goods gets its own copy of the sort settings in its Props.
        for (int i = 0; i < FGoodsList->Count(); ++i) {
            TcmGoods* goods = FGoodsList->Items(i);
            goods->Props.SetInteger(u"SortDir"_s, FKD->SortDir());
            goods->Props.SetBoolean(u"SortUseDate"_s, FKD->SortUseDate());
        }
    }

    // Set directly because SetCurrentGoods refuses null. Until a goods is chosen again there is no
    // current one.
    FCurrentGoods = nullptr;

    if (ACatalogTakeOver) {
        // The catalog is kept, so its items are sorted and all goods recalculated before the order
        // properties of each goods are cleared.
        if (catalog) catalog->SortItems();
        ReCalcAllGoods(false);
        if (FGoodsList)
            for (int i = 0; i < FGoodsList->Count(); ++i) ClearOrderProperty(FGoodsList->Items(i));
        if (catalog) catalog->ClearCopiedFlag();
    } else {
        if (catalog) catalog->Clear();
        if (FSD) {
            FSD->SetShareOrderCode(QString());
            FSD->SetShareGoodsCode(QString());
        }
    }
}

bool TqecrKernel::CloseQuery()
{
    return true;
}

// --- Pigeons

void TqecrKernel::NewPigeon()
{
    // The old pigeon moves to FPigeons with the kill status and stays alive there, as its threads
    // may still hold its address.
    if (FPigeon) {
        FPigeon->SetStatus(TqePigeonStatus::sKill);
        FPigeons.push_back(std::move(FPigeon));
    }
    FPigeon = std::make_unique<TqePigeon>();
}

bool TqecrKernel::IsDeadPigeon(const TqePigeon* APigeon) const
{
    if (!APigeon) return false;
    // Compares addresses only and never touches APigeon, so a stale pointer may be passed. True
    // means retired but not yet freed; null, the current pigeon and one already freed all give
    // false.
    return std::any_of(FPigeons.begin(), FPigeons.end(),
                       [APigeon](const std::unique_ptr<TqePigeon>& AItem) { return AItem.get() == APigeon; });
}

void TqecrKernel::FreePigeon()
{
    if (!FPigeon) return;
    FPigeon->SetStatus(TqePigeonStatus::sKill);
    FPigeon->WaitComplete();
    FPigeon.reset();
}

void TqecrKernel::FreePigeons()
{
    // Does not wait: a pigeon whose route points are not yet empty stays in the list for a later
    // call. Going backwards keeps the remaining indexes valid after an erase.
    for (auto i = static_cast<qsizetype>(FPigeons.size()) - 1; i >= 0; --i) {
        TqePigeon* pigeon = FPigeons[static_cast<size_t>(i)].get();
        pigeon->SetStatus(TqePigeonStatus::sKill);
        if (pigeon->RoutePointIsEmpty()) FPigeons.erase(FPigeons.begin() + i);
    }
}

void TqecrKernel::FreePigeonsWithWaitComplete()
{
    // The wait serves queued calls, which may retire a pigeon meanwhile: take the
    // last one each time until none is left.
    while (!FPigeons.empty()) {
        TqePigeon* pigeon = FPigeons.back().get();
        pigeon->SetStatus(TqePigeonStatus::sKill);
        pigeon->WaitComplete();
        // The position is looked up again because calls served during the wait may have changed
        // the vector. The pigeon's own address stays the same when the vector grows, and if it is
        // gone already there is nothing to erase.
        const auto it = std::find_if(FPigeons.begin(), FPigeons.end(),
                                     [pigeon](const std::unique_ptr<TqePigeon>& AItem) { return AItem.get() == pigeon; });
        if (it != FPigeons.end()) FPigeons.erase(it);
    }
}

// --- Catalog

void TqecrKernel::SetCatalog(TVMCatalog* AValue)
{
    // The old catalog is released before the new one gets the callback, which captures this
    // kernel. Passing the same catalog again just reconnects it, and null only detaches.
    if (TVMCatalog* old = FCatalog.load()) old->OnGetIsBroken = nullptr;
    FCatalog = AValue;
    if (AValue)
        AValue->OnGetIsBroken = [this](TVMCatalog* ASender, TcaItem* AItem, bool& AIsBroken) {
            OnGetIsBroken(ASender, AItem, AIsBroken);
        };
}

void TqecrKernel::OnGetIsBroken(TVMCatalog*, TcaItem* AItem, bool& AIsBroken)
{
    // The flag is only ever raised, so an item already found broken stays so. Without movie data
    // it is left alone; a movie counts as broken at length 0 or less, or without a video track.
    if (AIsBroken || !AItem) return;
    const std::unique_ptr<TieMovieData> movie = AItem->GetMovieDataCopy();
    if (movie && (movie->LengthSec <= 0 || !movie->HasVideo)) AIsBroken = true;
}

void TqecrKernel::ClearCatalogCaches()
{
    // The items let go of their cache files first, because the Clear at the end would otherwise
    // leave them pointing at dropped entries. The files on disk are deleted before the manager
    // forgets them.
    if (TVMCatalog* catalog = Catalog())
        for (TcaItem* item : catalog->Items().Snapshot()) item->SetCacheFile(nullptr);
    if (!FCatalogCaches) return;
    for (int i = 0; i < FCatalogCaches->Count(); ++i)
        if (TcaCacheFile* cache = FCatalogCaches->Items(i)) cache->DeleteCacheFile();
    FCatalogCaches->Clear();
}

// --- Goods

void TqecrKernel::SetCurrentGoods(TcmGoods* AGoods)
{
    if (!AGoods) throw EVMException(u"商品クラスが無効"_s, u"TqecrKernel.SetCurrentGoods"_s);
    FCurrentGoods = AGoods;
}

// --- Checked items

bool TqecrKernel::AddCheckedItem(TcaItem* AItem)
{
    // The test and the append share one lock, so two threads adding the same item cannot both
    // succeed: the second gets false and the list holds no duplicates.
    QMutexLocker lock(&FCheckedItemsLock);
    if (FCheckedItems.contains(AItem)) return false;
    FCheckedItems.append(AItem);
    return true;
}

bool TqecrKernel::CheckedItemsContains(TcaItem* AItem) const
{
    QMutexLocker lock(&FCheckedItemsLock);
    return FCheckedItems.contains(AItem);
}

int TqecrKernel::CheckedItemCount() const
{
    // The count holds only for the moment of the call, as another thread may add or clear items
    // once the lock is released.
    QMutexLocker lock(&FCheckedItemsLock);
    return static_cast<int>(FCheckedItems.size());
}

void TqecrKernel::ClearCheckedItems()
{
    QMutexLocker lock(&FCheckedItemsLock);
    FCheckedItems.clear();
}
