// The kernel base's order operations: provisional order codes, share keys, the order
// summary for the UI, recalculation of the goods' order state, item checks, clearing of
// order properties and the free-space tests.

#include "QeKernel.h"

#include "VERarDrive.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarSystem.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMIniFile.h"
#include "VMLogger.h"
#include "VMItem.h"
#include "VMMediaData.h"
#include "VMShop.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <algorithm>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

// Name of the item property that marks an item as ordered for one goods: code "P1" gives
// "P1.Selected". It starts with the goods code, the head that ClearOrderProperty deletes by.
QString SelectedKey(const TcmGoods* AGoods)
{
    return AGoods->GoodsCode() + u".Selected"_s;
}

}  // namespace

// The random-text table of the foundation, drawn from the system's cryptographic source:
// share keys must not be guessable from the time of the order.
QString QeShareKeyRandomText(int ALength)
{
    // 23 capitals, 23 small letters and 9 digits make 55 characters; I, O, Z and 0 are absent in
    // either case. The array also holds the closing null, hence the minus one.
    static constexpr char16_t table[] = u"ABCDEFGHJKLMNPQRSTUVWXYabcdefghjklmnpqrstuvwxy123456789";
    constexpr int tableSize = int(std::size(table)) - 1;
    static_assert(tableSize == 55);
    QString text;
    // bounded(55) gives 0 to 54, so the closing null is not drawn. A length of zero or less gives
    // an empty text.
    for (int i = 0; i < ALength; ++i) text.append(QChar(table[QRandomGenerator::system()->bounded(tableSize)]));
    return text;
}

QDateTime TqecrKernel::Now() const
{
    return FServices.Now ? FServices.Now() : QDateTime::currentDateTime();
}

qint64 TqecrKernel::DiskFree(const QString& APath) const
{
    return FServices.DiskFree ? FServices.DiskFree(APath) : VMGetDiskFree(APath);
}

// Nothing is reserved here: until a folder of that name is created, a second call on the same day
// returns the same code. For station 3 with serial 00001 already on disk, the result is
// "yymmdd-VLT-03-00002". Without a station the ID is 00.
QString TqecrKernel::GetNewOrderCode() const
{
    const QString date = Now().date().toString(u"yyMMdd"_s);
    const TcmKioskData* kd = KD();
    const bool remote = kd && kd->KioskType() == TcmKioskType::ktRemote;
    const QString id = QString::asprintf("%.2d", kd ? kd->ID() : 0);
    for (int serial = 1;; ++serial) {
        const QString number = QString::asprintf("%.5d", serial);
        const QString code = remote ? date + u"-"_s + FRemoteID + u"-"_s + number
                                    : date + u"-VLT-"_s + id + u"-"_s + number;
        // The code is appended directly, so Dirs.Datas must end with a separator.
        if (!VMDirectoryExists(FDirs.Datas + code)) return code;
    }
}

// Gathers the share keys already in use, then draws new ones until one is free. The key is not
// recorded here, so it counts as used only once an order file holds it.
QString TqecrKernel::GetShareKey() const
{
    if (!FGoodsList || FGoodsList->GetTotalOrderNum(TcmGoodsSystemType::gstShare) == 0) return {};

    QSet<QString> used;
    // Reads one order file. Only keys stored under share goods of the present goods list are
    // found, and they are kept in upper case so that the later comparison ignores case.
    const auto collect = [this, &used](const QString& APath) {
        try {
            TVMIniFile ini(APath);
            for (int i = 0; i < FGoodsList->Count(); ++i) {
                const TcmGoods* goods = FGoodsList->Items(i);
                if (!goods->IsShareGoods()) continue;
                const QString key =
                    ini.ReadString(u":GoodsProperties"_s, goods->GoodsCode() + u".ShareKey"_s, QString());
                if (!key.isEmpty()) used.insert(key.toUpper());
            }
        } catch (const std::exception&) {
            // an unreadable order file holds no key that could clash
        }
    };
    if (FSDM) {
        TVMFiles files;
        VMSearchFiles(FSDM->RootDir(), files, u"shopdata.ini"_s, true);
        for (const TVMFile& file : files)
            if (QFileInfo(file.Path).fileName().compare(u"shopdata.ini"_s, Qt::CaseInsensitive) == 0)
                collect(file.Path);
    }
    // The last finished order lies outside the order root in this edition's layout.
    if (!FDirs.History.isEmpty() && VMFileExists(FDirs.History + u"shopdata.ini"_s))
        collect(FDirs.History + u"shopdata.ini"_s);

    const TcmKioskData* kd = KD();
    // For month 3, day 5 and station 3 the prefix is "030503", and a full key looks like
    // "030503K7QM".
    const QString prefix = Now().date().toString(u"MMdd"_s) + QString::asprintf("%.2d", kd ? kd->ID() : 0);
    QString key;
    // With the built-in table, upper-casing leaves 23 letters and 9 digits, so 32 to the power of
    // 4, or 1,048,576 keys, exist per day and station. A clash simply draws again.
    do {
        // Upper-cased, a letter is twice as likely as a digit.
        key = prefix + (FServices.RandomText ? FServices.RandomText(4) : QeShareKeyRandomText(4)).toUpper();
    } while (used.contains(key.toUpper()));
    return key;
}

// Other entries already in "orderInfo" are left as they are; only the ones named here are
// replaced.
void TqecrKernel::OrderInfoToJson(nlohmann::ordered_json& AJson) const
{
    if (!AJson.is_object()) AJson = nlohmann::ordered_json::object();
    nlohmann::ordered_json& info = AJson["orderInfo"];
    if (!info.is_object()) info = nlohmann::ordered_json::object();
    using T = TcmGoodsSystemType;
    // One consistent set of totals while a worker may be recomputing the statuses.
    std::optional<QMutexLocker<QRecursiveMutex>> statusLock;
    // Held until the method returns, so the counts, the prices and the disc goods code all belong
    // to the same state. Without a goods list there is nothing to lock and the totals are 0.
    if (FGoodsList) statusLock.emplace(&FGoodsList->StatusLock());
    const auto num = [this](T AType) { return FGoodsList ? FGoodsList->GetTotalOrderNum(AType) : 0; };
    const auto price = [this](T AType) { return FGoodsList ? FGoodsList->GetTotalPrice(AType) : 0; };
    info["orderCode"] = GetNewOrderCode().toStdString();
    info["printNum"] = num(T::gstPrint) + num(T::gstMoviePrint);
    info["discNum"] = num(T::gstDisc) + num(T::gstDiscCopy);
    info["printPrice"] = price(T::gstPrint) + price(T::gstMoviePrint);
    info["discPrice"] = price(T::gstDisc) + price(T::gstDiscCopy);
    // Erased first because AJson may carry the code from an earlier call; it would otherwise
    // survive after the disc was deselected. The first selected gstDisc goods in list order
    // supplies the new one; gstDiscCopy adds to discNum but gives no code.
    info.erase("discGoodsCode");
    if (FGoodsList)
        for (int i = 0; i < FGoodsList->Count(); ++i) {
            const TcmGoods* goods = FGoodsList->Items(i);
            if (goods->Status().Selected && goods->GoodsSystemType == T::gstDisc) {
                info["discGoodsCode"] = goods->GoodsCode().toStdString();
                break;
            }
        }
    info["num"] = num(T::gstNone);
    info["price"] = price(T::gstNone);
}

// Adds one entry for each catalog item that ATake accepts. AFiles is not emptied first, and
// without a catalog it stays as it was.
void TqecrKernel::BuildReCalcFiles(TVMFilesEx& AFiles, const std::function<bool(TcaItem*)>& ATake) const
{
    TVMCatalog* catalog = Catalog();
    if (!catalog) return;
    for (TcaItem* item : catalog->Items().Snapshot()) {
        if (!ATake(item)) continue;
        TVMFileEx* entry = AFiles.Add();
        entry->SetPath(item->FilePath());
        entry->SetSize(item->FileSize());
        entry->SetDate(item->FileDate());
        entry->SetIsDir(false);
        entry->SetSortTag(item->CopyPath());
        // The item's properties are copied before the single values are set, so the values set
        // below win over copied ones of the same name.
        entry->Props().Assign(item->Props());
        entry->Props().SetString(u"Name"_s, VMExtractFileName(item->OriginalCaption()));
        entry->Props().SetInteger(u"GroupCode"_s, item->GroupCode());
        entry->Props().SetInteger(u"Rotate"_s, item->Rotate());
        // Loaded movie data gives the duration. A movie without it falls back to its own
        // "Duration" property, or to 0 when that is absent.
        if (const std::unique_ptr<TieMovieData> movie = item->GetMovieDataCopy())
            entry->Props().SetExtended(u"Duration"_s, movie->LengthSec);
        else if (item->ExtType() == TVMExtType::extTypeMovie)
            entry->Props().SetExtended(u"Duration"_s, item->Props().GetExtended(u"Duration"_s, 0));
    }
}

// AIncludeCheck chooses the test: either the item's own IsIncludeCatalogInfo, whatever goods is
// meant, or the selection mark of this goods alone.
void TqecrKernel::ReCalcGoods(TcmGoods* AGoods, bool AIncludeCheck)
{
    if (!AGoods || !FGoodsList) return;
    TVMFilesEx files;
    const QString key = SelectedKey(AGoods);
    BuildReCalcFiles(files, [&](TcaItem* AItem) {
        return AIncludeCheck ? AItem->IsIncludeCatalogInfo() : AItem->Props().GetBoolean(key, false);
    });
    FGoodsList->ReCalcStatus(AGoods, &files);
    FGoodsList->ClearCacheAll();
}

// One file list serves all goods, so without AIncludeCheck an item is taken as soon as it counts
// as selected in the goods list, not for a particular goods.
void TqecrKernel::ReCalcAllGoods(bool AIncludeCheck)
{
    if (!FGoodsList) return;
    TVMFilesEx files;
    BuildReCalcFiles(files, [&](TcaItem* AItem) {
        return AIncludeCheck ? AItem->IsIncludeCatalogInfo() : IsSelectedItem(AItem);
    });
    FGoodsList->ReCalcStatusAll(&files);
}

QList<TcaItem*> TqecrKernel::GetSelectedItems(TcmGoods* AGoods) const
{
    QList<TcaItem*> list;
    TVMCatalog* catalog = Catalog();
    if (!catalog) return list;
    const QString key = AGoods ? SelectedKey(AGoods) : QString();
    for (TcaItem* item : catalog->Items().Snapshot()) {
        const bool selected = AGoods ? item->Props().GetBoolean(key, false) : IsSelectedItem(item);
        if (selected) list.append(item);
    }
    return list;
}

// No value means that no goods was given. An empty list means that the catalog or the goods list
// is absent or that no item fits, so callers must tell the two apart.
std::optional<QList<TcaItem*>> TqecrKernel::GetUsableItems(TcmGoods* AGoods) const
{
    if (!AGoods) return std::nullopt;
    QList<TcaItem*> list;
    TVMCatalog* catalog = Catalog();
    if (!catalog || !FGoodsList) return list;
    for (TcaItem* item : catalog->Items().Snapshot())
        if (IsUsableItemForGoods(AGoods, item, true)) list.append(item);
    return list;
}

// The sum runs over items, not goods, so an item ordered for several goods counts once.
qint64 TqecrKernel::GetSelectedItemTotalFileSize() const
{
    qint64 total = 0;
    for (TcaItem* item : GetSelectedItems(nullptr)) total += item->FileSize();
    return total;
}

bool TqecrKernel::IsSelectedItem(TcaItem* AItem) const
{
    return VMIsSelectedItem(FGoodsList.get(), AItem);
}

// Looks only at the current items and at the "DatePrint" mark of the current goods; marks set for
// other goods do not count.
bool TqecrKernel::DateEnabledItemExists() const
{
    if (!FCurrentGoods) return false;
    const QString key = FCurrentGoods->GoodsCode() + u".DatePrint"_s;
    return std::any_of(FCurrentItems.begin(), FCurrentItems.end(),
                       [&key](TcaItem* AItem) { return AItem && AItem->Props().GetBoolean(key, false); });
}

// Works in three steps: claim the item under the lock, load it with the lock free so that other
// items can be checked in parallel, then give up the claim and wake the waiters.
void TqecrKernel::CheckItem(TcaItem* AItem)
{
    if (!AItem) return;
    // Test and claim in one step under the lock.
    {
        const QCoreApplication* app = QCoreApplication::instance();
        const bool mainThread = app && QThread::currentThread() == app->thread();
        QMutexLocker lock(&FCheckedItemsLock);
        for (;;) {
            if (FCheckedItems.contains(AItem)) return;
            if (!FCheckingItems.contains(AItem)) break;
            if (!mainThread) {
                // The wait frees the mutex and takes it again. Any finished check wakes all
                // waiters, whichever item it was for, so both lists are tested again from the top.
                FCheckingItemsEnded.wait(&FCheckedItemsLock);
                continue;
            }
            // The check running on a worker may need the main thread meanwhile.
            lock.unlock();
            // The lock must be free here: the messages may run code that takes it, and QMutex is
            // not recursive. The worker also needs it to end its claim.
            VMProcessMessages();
            QThread::msleep(1);
            lock.relock();
        }
        // Reached when the item is neither checked nor claimed. That includes a waiter whose
        // predecessor failed; it claims the item and tries again itself.
        FCheckingItems.append(AItem);
    }
    bool checked = false;
    // Runs on a normal return and on an exception alike. Without it a failed load would leave the
    // claim in place, and later callers for this item would wait without end.
    const auto release = qScopeGuard([this, AItem, &checked] {
        QMutexLocker lock(&FCheckedItemsLock);
        FCheckingItems.removeOne(AItem);
        // Tested again because AddCheckedItem may have added the item while the lock was free.
        if (checked && !FCheckedItems.contains(AItem)) FCheckedItems.append(AItem);
        FCheckingItemsEnded.wakeAll();
    });

    const QString section = u"TqecrKernel.CheckItem"_s;
    VMLog(section, u"check -> "_s + AItem->FilePath(), TVMLogType::ltExclamation);
    const TVMExtType kind = AItem->ExtType();
    // ISO, audio and unknown files are not loaded, yet they still count as checked afterwards.
    if (kind != TVMExtType::extTypeISO && kind != TVMExtType::extTypeAudio && kind != TVMExtType::extTypeUnknown) {
        VMLog(section, u"LoadAndCheckParams -> "_s + AItem->FilePath(), TVMLogType::ltExclamation);
        AItem->LoadAndCheckParams();
    }
    // Must stay after the load: an exception skips it, and the guard then leaves the item
    // unchecked.
    checked = true;
}

// A null item counts as checked, so IsCheckedItems passes over it and FilteringCheckedItem removes
// it.
bool TqecrKernel::IsCheckedItem(TcaItem* AItem) const
{
    return !AItem || CheckedItemsContains(AItem);
}

// A null or empty list gives true. The lock is taken per item, so the answer is no single snapshot
// of the whole list.
bool TqecrKernel::IsCheckedItems(const QList<TcaItem*>* AItems) const
{
    if (!AItems) return true;
    return std::all_of(AItems->begin(), AItems->end(), [this](TcaItem* AItem) { return IsCheckedItem(AItem); });
}

void TqecrKernel::FilteringCheckedItem(QList<TcaItem*>* AItems) const
{
    if (!AItems) return;
    // Goes from the end, so a removal does not shift the entries still to be visited.
    for (qsizetype i = AItems->size() - 1; i >= 0; --i)
        if (IsCheckedItem(AItems->at(i))) AItems->removeAt(i);
}

// With a null AWithoutThis no item is spared.
void TqecrKernel::ClearItemBitmapCaches(TcaItem* AWithoutThis)
{
    TVMCatalog* catalog = Catalog();
    if (!catalog) return;
    for (TcaItem* item : catalog->Items().Snapshot())
        if (item != AWithoutThis) item->FreeBitmap();
}

void TqecrKernel::ClearOrderProperty(TcmGoods* AGoods)
{
    QList<TcmGoods*> visited;
    ClearOrderProperty(AGoods, visited);
}

// Clears the marks of AGoods on the catalog's items, then its status, then does the same for its
// optional goods. AVisited is shared through the whole recursion. If A and B list each other,
// clearing A clears B, and the way back to A returns at once.
void TqecrKernel::ClearOrderProperty(TcmGoods* AGoods, QList<TcmGoods*>& AVisited)
{
    if (!AGoods) throw EVMException(u"商品が不正"_s, u"TqecrKernel.ClearOrderProperty"_s);
    if (AVisited.contains(AGoods)) return;
    // Entered before the recursion below; otherwise the links could lead back here without end.
    AVisited.append(AGoods);
    if (TVMCatalog* catalog = Catalog())
        for (TcaItem* item : catalog->Items().Snapshot()) {
            item->Props().DeleteIfHeadMatch(AGoods->GoodsCode());
            item->DeleteDisplayBuffer();
        }
    AGoods->ClearStatus(true);
    ClearOptionalOrderProperty(AGoods, AVisited);
}

// AGoods itself is not cleared, unless the links lead back to it: it is not entered in the visited
// list. If A lists B and B lists A, a call for A clears B and then A as well.
void TqecrKernel::ClearOptionalOrderProperty(TcmGoods* AGoods)
{
    QList<TcmGoods*> visited;
    ClearOptionalOrderProperty(AGoods, visited);
}

void TqecrKernel::ClearOptionalOrderProperty(TcmGoods* AGoods, QList<TcmGoods*>& AVisited)
{
    if (!AGoods) throw EVMException(u"商品が不正"_s, u"TqecrKernel.ClearOptionalOrderProperty"_s);
    if (!FGoodsList) return;
    // A goods reached again through the optional links is not cleared twice: a goods that
    // lists itself, or one that lists it back, would otherwise recurse without end.
    const std::vector<TcmGoods*>& optional = AGoods->OptionalGoodsList;
    // Walks the goods list and only compares pointers with the optional list, so an optional goods
    // that is not in the goods list is neither touched nor dereferenced.
    for (int i = 0; i < FGoodsList->Count(); ++i)
        if (TcmGoods* goods = FGoodsList->Items(i); std::find(optional.begin(), optional.end(), goods) != optional.end())
            ClearOrderProperty(goods, AVisited);
}

// Stops at the first movie that is not broken. A null catalog raises instead of counting as empty.
bool TqecrKernel::MovieItemExists(TVMCatalog* ACatalog) const
{
    if (!ACatalog) throw EVMException(u"Catalogが不正"_s, u"QeLiv:IsMovieItemExists"_s);
    for (TcaItem* item : ACatalog->Items().Snapshot())
        if (!item->IsBroken() && item->ExtType() == TVMExtType::extTypeMovie) return true;
    return false;
}

bool TqecrKernel::HDDSizeCheck(TcaItem* AItem) const
{
    struct TEndLog
    {
        const TqecrKernel* Kernel;
        ~TEndLog() { VMLogObject(Kernel, u"HDDSizeCheck"_s, TVMLogType::ltEnd); }
    };
    VMLogObject(this, u"HDDSizeCheck"_s, TVMLogType::ltStart);
    // Writes the end entry from its destructor, so the log pair is closed even when a size
    // calculation raises.
    const TEndLog endLog{this};

    VMLogObject(this, u"HDDSC 注文済みファイルサイズ計算"_s, TVMLogType::ltExclamation);
    const qint64 ordered = GetSelectedItemTotalFileSize();
    VMLogObject(this, u"HDDSC 対象ファイルサイズ計算"_s, TVMLogType::ltExclamation);
    qint64 target = 0;
    // Something already ordered adds nothing here, because its size is part of the ordered total.
    // AItem, when given, replaces the current items rather than joining them.
    if (AItem)
        target = IsSelectedItem(AItem) ? 0 : AItem->FileSize();
    else
        for (TcaItem* item : FCurrentItems)
            if (item && !IsSelectedItem(item)) target += item->FileSize();
    VMLogObject(this, u"HDDSC チェック"_s, TVMLogType::ltExclamation);
    // With 400 MB ordered and a new item of 100 MB, 1500 MB must be free; if that item is already
    // among the 400 MB, 1200 MB suffice. Exactly the needed amount passes.
    return DiskFree(FDirs.Datas) >= 3 * (ordered + target);
}

bool TqecrKernel::IsPoorDiskSpace() const
{
    const TcmKioskData* kd = KD();
    if (!kd) throw EVMException(u"Kioskクラスが不正"_s, u"TqeCode.IsPoorDiskSpace"_s);
    // A minimum below 1 switches the test off, and the drive is not asked.
    if (kd->MinHDDFreeSize() < 1) return false;
    // Free space equal to the minimum is still enough: with a minimum of 1000, 1000 gives false
    // and 999 gives true.
    return DiskFree(FDirs.Work) < kd->MinHDDFreeSize();
}

// With three variants, 0 to 2 are kept, while -1 and 3 become 0. The index is also 0 when there
// are no variants, so it does not prove that UIs has an entry.
void TqecrKernel::SetUIIndex(qint32 AValue)
{
    FUIIndex = (AValue < 0 || AValue >= FUIs.size()) ? 0 : AValue;
}
