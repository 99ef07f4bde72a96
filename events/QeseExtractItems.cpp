/*
 * Prepares the catalog for the current goods on a worker thread and answers with success once the
 * usable items are listed. ExtractItems starts the worker, and DoExecute converts, checks and
 * sorts the catalog when no assist items are registered yet, adds movie frames for print goods,
 * then builds the core's current list. Files are checked one by one or by several TqeCheckItem
 * threads that report back to their owner. FChildsLock guards the list of running checks, and
 * changes to the core's shared lists go through Synchronize.
 */
#include "QeseExtractItems.h"

#include "QeAPI.h"
#include "QeClass.h"
#include "QeEventsCommon.h"
#include "QeImage.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QecrImage.h"
#include "QeseItems.h"
#include "VERarFile.h"
#include "VERarSearch.h"
#include "VMCatalog.h"
#include "VMDPOF.h"
#include "VMException.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMItem.h"
#include "VMKioskData.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaData.h"
#include "VMProperties.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"TqeExtractItems.DoExecute"_s;

void note(const QString& ASection, const QString& AText)
{
    VMLog(ASection, AText, TVMLogType::ltExclamation);
}

// How many checks may run side by side. The setting exists on an image core alone; other cores get
// 7.
quint32 preloadNum(TqecrKernel& ACore)
{
    if (auto* image = dynamic_cast<TqecrImage*>(&ACore)) return image->ListItemSetting().PreloadThumbnailNum;
    return 7;
}

}  // namespace

// --- TqeCheckItem

TqeCheckItem::TqeCheckItem(TqeExtractItems* AOwner, TcaItem* ATarget) : Owner(AOwner), Target(ATarget) {}

// Waits here, while Owner and Target still exist, because the running DoExecute uses both.
TqeCheckItem::~TqeCheckItem()
{
    StopAndWait();
}

// Nothing thrown by the check may escape: CompleteCheckItem has to be reached, or the owner would
// wait for this thread forever. A broken item skips the check but still reports progress and
// completion.
void TqeCheckItem::DoExecute()
{
    try {
        if (!Target->IsBroken()) Owner->CheckOneItem(Target, true);
    } catch (...) {
    }
    QeSynchronize([this] { OnProgress(); });
    Owner->CompleteCheckItem(this);
}

void TqeCheckItem::OnProgress()
{
    try {
        TqecrKernel* core = Owner->Core();
        const int checked = core->CheckedItemCount();
        const int total = core->Catalog() ? core->Catalog()->Items().Count() : 0;
        const json detail = {{"info", QString::asprintf("ファイルを調査中 - %d/%d", checked, total).toStdString()}};
        // Positions count from zero while the text counts from one: with 5 of 20 items checked, 4
        // of 19 is sent beside "5/20".
        QeAPIOf(core).SendProgress(checked - 1, total - 1, &detail);
    } catch (const std::exception& e) {
        VMLog(u"TqeCheckItem.OnProgress"_s, QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
    }
}

// --- TqeExtractItems

TqeExtractItems::TqeExtractItems(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID, bool AUseDPOF)
    : TqeSocketEventThread(ACore, APigeon, AID), FUseDPOF(AUseDPOF)
{
}

TqeExtractItems::~TqeExtractItems()
{
    // The extraction's own thread is stopped first so that it cannot start further checks while
    // FThreads is cleared. The checks must end here as well, since they call back into this object
    // and use its lock.
    StopAndWait();
    FThreads.clear();  // each waits for its thread
}

// FThreads owns the threads until the destructor, while FChilds lists the ones still running. The
// lock is held until after start, so a very quick check cannot try to remove itself before it is
// listed. The caller must not hold FChildsLock.
void TqeExtractItems::AddCheckItem(TcaItem* ATarget)
{
    QMutexLocker lock(&FChildsLock);
    FThreads.push_back(std::make_unique<TqeCheckItem>(this, ATarget));
    TqeCheckItem* thread = FThreads.back().get();
    FChilds.append(thread);
    thread->start();
}

void TqeExtractItems::CompleteCheckItem(TqeCheckItem* AThread)
{
    try {
        QMutexLocker lock(&FChildsLock);
        FChilds.removeOne(AThread);
        // Wakes the loop waiting for a free slot as well as the final wait in
        // LoadAndCheckFilesMulti.
        FChildEnded.wakeAll();
    } catch (const std::exception& e) {
        VMLog(Section, u"CompleteCheckItem Error -> "_s + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
    }
}

int TqeExtractItems::RunningCheckCount() const
{
    QMutexLocker lock(&FChildsLock);
    return int(FChilds.size());
}

// Shared by both ways of checking; AInPool affects the log alone. A standard exception from the
// check marks the item broken and goes no further, so one bad file does not end the extraction.
void TqeExtractItems::CheckOneItem(TcaItem* AItem, bool AInPool)
{
    const QString section =
        AInPool ? u"TqeExtractItems.LoadAndCheckFilesMulti"_s : u"TqeExtractItems.LoadAndCheckFilesSingle"_s;
    note(section, u"Item -> "_s + AItem->FilePath());
    try {
        Core()->CheckItem(AItem);
        note(section, u"checked -> "_s + AItem->FilePath());
        if (AItem->ExtType() == TVMExtType::extTypeMovie && !AItem->IsBroken()) {
            const std::unique_ptr<TieMovieData> movie = AItem->GetMovieDataCopy();
            // A broken stream makes the whole movie broken, and the length is then not looked at.
            // Otherwise a movie of 1.0 second or less, or one without data, is marked as shorty;
            // one of 1.5 seconds is not.
            if (movie && movie->StreamIsBroken) AItem->SetBroken(true);
            if (!AItem->IsBroken()) AItem->SetMovieIsShorty(!movie || movie->LengthSec <= 1.0);
        }
    } catch (const std::exception& e) {
        note(section, AInPool ? u"check failure"_s : u"check failure: "_s + QString::fromLocal8Bit(e.what()));
        AItem->SetBroken(true);
    }
}

void TqeExtractItems::LoadAndCheckFiles()
{
    const quint32 preload = preloadNum(*Core());
    note(u"TqeExtractItems.LoadAndCheckFiles"_s, u"preload num -> "_s + QString::number(preload));
    // With 0 or 1 there is nothing to run in parallel. The test also keeps 0 away from the
    // threaded loop, where a limit of 0 would never let a check start.
    if (preload < 2)
        LoadAndCheckFilesSingle();
    else
        LoadAndCheckFilesMulti();
}

void TqeExtractItems::LoadAndCheckFilesSingle()
{
    const QString section = u"TqeExtractItems.LoadAndCheckFilesSingle"_s;
    const QList<TcaItem*> items = Core()->Catalog()->Items().Snapshot();
    const int n = int(items.size());
    note(section, QString::asprintf("File Count %d", n));
    ReportProgress(0, n - 1, QString::asprintf("ファイルを調査中 - %d/%d", 1, n));
    for (int i = 0; i < n; ++i) {
        CheckOneItem(items[i], false);
        ReportProgress(i, n - 1, QString::asprintf("ファイルを調査中 - %d/%d", i + 1, n));
        // Tested after each item, so a cancel takes effect once the file in hand is finished.
        CheckContinue();
    }
}

// Keeps at most limit checks running and starts the next as one ends. Items finish in no fixed
// order, which does no harm because the catalog is sorted afterwards.
void TqeExtractItems::LoadAndCheckFilesMulti()
{
    const QString section = u"TqeExtractItems.LoadAndCheckFilesMulti"_s;
    const QList<TcaItem*> items = Core()->Catalog()->Items().Snapshot();
    const int n = int(items.size());
    const int limit = int(preloadNum(*Core()));
    note(section, QString::asprintf("File Count %d", n));
    ReportProgress(0, n - 1, QString::asprintf("ファイルを調査中 - %d/%d", 1, n));
    // The running checks always finish their items before this leaves, also on a cancel.
    const auto waitAll = [this, &section] {
        for (;;) {
            QMutexLocker lock(&FChildsLock);
            if (FChilds.isEmpty()) return;
            note(section, u"wait complete "_s + QString::number(FChilds.size()));
            // The wait gives up the lock while it sleeps, so finishing checks can remove
            // themselves. The 100 ms limit makes the loop look again even without a wake-up.
            FChildEnded.wait(&FChildsLock, 100);
        }
    };
    try {
        int i = 0;
        while (i < n) {
            // Runs on every pass, also while all slots are taken, so a cancel is noticed within
            // about 100 ms.
            CheckContinue();
            {
                QMutexLocker lock(&FChildsLock);
                if (FChilds.size() < limit) {
                    // AddCheckItem takes the same mutex, which is not recursive, so keeping it
                    // would deadlock. The limit still holds in the gap: this thread alone adds
                    // checks, and the others can only shrink the list.
                    lock.unlock();
                    AddCheckItem(items[i]);
                    ++i;
                } else {
                    FChildEnded.wait(&FChildsLock, 100);
                }
            }
        }
        note(section, u"added all items"_s);
    } catch (...) {
        // The checks work on the catalog's items and on this object, so the exception may travel
        // on only when none is left running.
        waitAll();
        throw;
    }
    waitAll();
    note(section, u"complete"_s);
    // Catches a cancel that came during the final wait, before the caller goes on to the assist
    // items.
    CheckContinue();
}

// Registers the assist file of each one-design goods as a catalog item. An item already tied to
// that goods is updated instead of added again, so a goods does not gain a second one. A goods
// whose assist file is absent or a folder is passed over.
void TqeExtractItems::AddAssistItems()
{
    TqecrKernel& core = *Core();
    TqeRecognize& recognize = QeItems::RecognizeOf(core);
    TVMCatalog& catalog = *core.Catalog();
    recognize.FileGroupStrs.append(u"$Assist"_s);
    // The group code is the index of the entry just appended: with four groups present before,
    // "$Assist" becomes 4. Appending anything between these two lines would break that link.
    const int groupCode = int(recognize.FileGroupStrs.size() - 1);

    QList<TcaItem*> assists;
    for (TcaItem* item : catalog.Items().Snapshot())
        if (item->Props().GetPointer(u"AssistFor"_s)) assists.append(item);
    ReportProgress(-1, -1, u"アシストファイルを登録中"_s);
    note(Section, u"enum assist complete"_s);

    TcmGoodsList& list = *core.GoodsList();
    for (int g = 0; g < list.Count(); ++g) {
        TcmGoods* goods = list.Items(g);
        if (!goods->CustomPrintSetting.OnlyOneDesign) continue;
        TVMFile file;
        if (!VMGetFileInfo(goods->CustomPrintSetting.AssistFile, file) || file.IsDir) continue;
        const QFileInfo info(file.Path);
        TVMProperties props;
        props.SetString(u"Name"_s, info.fileName());
        props.SetString(u"Caption"_s, info.fileName());
        props.SetString(u"OriginalCaption"_s, info.fileName());
        props.SetInteger(u"GroupCode"_s, groupCode);
        props.SetString(u"GroupName"_s, info.dir().dirName());
        props.SetInteger(u"MediaNo"_s, core.LocationCount());
        props.SetPointer(u"AssistFor"_s, goods);

        TcaItem* item = nullptr;
        for (TcaItem* assist : assists)
            if (assist->Props().GetPointer(u"AssistFor"_s) == goods) {
                item = assist;
                break;
            }
        const bool isNew = item == nullptr;
        if (item) {
            for (const char16_t* key : {u"Name", u"GroupName"})
                item->Props().SetString(QString::fromUtf16(key), props.GetString(QString::fromUtf16(key)));
            item->SetCaption(info.fileName());
            item->SetOriginalCaption(info.fileName());
            item->Props().SetString(u"Caption"_s, info.fileName());
            item->Props().SetString(u"OriginalCaption"_s, info.fileName());
            item->SetGroupCode(groupCode);
            item->Props().SetInteger(u"GroupCode"_s, groupCode);
            item->Props().SetInteger(u"MediaNo"_s, core.LocationCount());
            item->Props().SetPointer(u"AssistFor"_s, goods);
        } else {
            item = catalog.Items().Add(file, &props);
            if (!item) continue;
        }
        QeItems::AssignCopyPath(core, item);
        if (isNew) assists.append(item);
    }
    // The core's list is replaced in one step and through Synchronize, so readers there never see
    // it half filled. DoExecute also takes a non-empty list as the sign that the catalog has been
    // prepared.
    Synchronize([&core, &assists] { core.AssistItems() = assists; });
    note(Section, u"add assist complete"_s);
}

// The order counts. Conversion comes first so the new JPEGs, not their deleted originals, are
// checked. Assist items are added before the sort so that they are placed too, and prices are
// recalculated on the finished catalog. Without station settings nothing is converted.
void TqeExtractItems::PrepareCatalog()
{
    TqecrKernel& core = *Core();
    TcmKioskData* kd = core.KD();
    note(Section, u"First Extract"_s);
    if (kd && kd->ConvertRaw()) ConvertRawItems();
    if (kd && kd->ConvertHEIC()) ConvertHeicItems();
    LoadAndCheckFiles();
    note(Section, u"LoadAndCheckFiles complete"_s);
    AddAssistItems();
    ReportProgress(-1, -1, u"ソート中"_s);
    core.Catalog()->SortItems();
    note(Section, u"goods sorted"_s);
    ReportProgress(-1, -1, u"料金計算中"_s);
    Synchronize([&core] { core.ReCalcAllGoods(false); });
    note(Section, u"goods recalced"_s);
}

// A cheap look ahead that spares MakeVideoFrameItems its progress messages when there is nothing
// to make. Broken movies do not count, so one whose frame failed is not tried again on this
// account.
bool TqeExtractItems::NeedsFrameItems()
{
    const QList<TcaItem*> items = Core()->Catalog()->Items().Snapshot();
    for (TcaItem* movie : items) {
        if (movie->ExtType() != TVMExtType::extTypeMovie || movie->IsBroken()) continue;
        bool held = false;
        for (TcaItem* item : items)
            if (item->ExtType() != TVMExtType::extTypeMovie && item->Props().GetPointer(u"ParentItem"_s) == movie) {
                held = true;
                break;
            }
        if (!held) return true;
    }
    return false;
}

void TqeExtractItems::DoExecute()
{
    TqecrKernel& core = QeEvents::CheckCore(Core(), u"Coreが不正"_s, Section);
    if (!core.Catalog()) throw EVMException(u"カタログが不正"_s, Section);
    note(Section, u"Start"_s);
    InitProgress();

    bool first = false;
    Synchronize([&core, &first] { first = core.AssistItems().isEmpty(); });
    // The sign of a first run is the empty assist list, so a catalog that ended up without assist
    // items is prepared again by the next extraction.
    if (first) PrepareCatalog();

    TcmGoods* goods = core.CurrentGoods();
    // Evaluated from left to right, so frames are made for print goods alone and only when some
    // movie lacks one. Sorting and recalculating follow only if items were really added.
    if (goods && goods->IsPrintGoods() && NeedsFrameItems() && MakeVideoFrameItems()) {
        core.Catalog()->SortItems();
        note(Section, u"goods sorted 4"_s);
        Synchronize([&core] { core.ReCalcAllGoods(false); });
        note(Section, u"goods recalced 4"_s);
    }

    QList<TcaItem*> current;
    // Emptied before the loop, so a cancel or an error leaves an empty list rather than the items
    // of an earlier extraction.
    Synchronize([&core] { core.CurrentItems().clear(); });
    CheckContinue();
    const QList<TcaItem*> items = core.Catalog()->Items().Snapshot();
    const int n = int(items.size());
    QElapsedTimer sincePush;
    for (int i = 0; i < n; ++i) {
        TcaItem* item = items[i];
        CheckContinue();
        // Reports the first item and then at most once a second, because most items pass quickly:
        // 100 items done in half a second send a single message.
        if (!sincePush.isValid() || sincePush.elapsed() >= 1000) {
            ReportProgress(i + 1, n, item->Caption() + QString::asprintf("(%d/%d)", i + 1, n));
            sincePush.start();
        }
        if (goods && IsUsableItemForGoods(goods, item, false)) {
            note(Section, u"check item -> "_s + item->FilePath());
            core.CheckItem(item);
            note(Section, u"checked -> "_s + item->FilePath());
            // An item that CheckItem finds broken is still listed; the count below is what leaves
            // it out.
            current.append(item);
        }
    }
    note(Section, u"all checked"_s);
    // Sorted while still local, then published whole, so the core never shows a partly ordered
    // list.
    QeItems::SortCurrentItemsAsSet(&core, &current);
    note(Section, u"all sorted"_s);
    Synchronize([&core, &current] { core.CurrentItems() = current; });

    int usable = 0;
    for (TcaItem* item : current)
        if (!item->IsBroken()) ++usable;
    note(Section, QString::asprintf("allow item num -> %d", usable));

    if (FUseDPOF && goods) {
        const QString code = goods->GoodsCode();
        for (TcaItem* item : current) {
            if (item->IsBroken()) continue;
            const qint32 qty = item->Props().GetInteger(u"DPOFQty"_s, 0);
            // Zero means the medium ordered no prints of this item, so its selection stays as it
            // was. Other values are forced into range: -3 becomes 1, and anything above
            // DPOFMaxQuantity becomes that maximum.
            if (qty == 0) continue;
            // The count an item can take, whatever the medium's file said.
            const qint32 num = std::clamp(qty, 1, DPOFMaxQuantity);
            item->Props().SetBoolean(code + u".Selected"_s, true);
            item->Props().SetInteger(code + u".Num"_s, num);
        }
        // Runs once after all counts are set, so the goods is priced on the complete selection.
        Synchronize([&core, goods] { core.ReCalcGoods(goods, true); });
    }
    note(Section, u"apply DPOF complete"_s);
    // Broken items stay in the current list but do not count, so a list of nothing but broken
    // items is treated like an empty one. The same happens without a current goods.
    if (usable == 0) RaiseEmpty();
    note(Section, u"success"_s);
    ReplySuccess();
}

// A failed extraction clears the current goods' order properties before the error is answered; a
// cancel by the user keeps them. The inner catch only logs, so trouble while clearing cannot stop
// the error reply.
void TqeExtractItems::ReplyError(const std::exception& AException)
{
    if (PigeonStatus() != TqePigeonStatus::sUserCancel) {
        TqecrKernel* core = Core();
        Synchronize([core] {
            try {
                if (core->CurrentGoods()) core->ClearOrderProperty(core->CurrentGoods());
            } catch (const std::exception& e) {
                VMLog(Section, QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
            }
        });
    }
    TqeSocketEventThread::ReplyError(AException);
}

// Parameters are checked on the calling thread, so a bad request raises here and no worker is
// made. Afterwards the call returns at once, and the worker sends the reply.
void ExtractItems(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, u"ExtractItems"_s);
    const bool useDPOF = QeEvents::ReadBoolean(AContext, "useDPOF", u"ExtractItems"_s);
    auto* worker = new TqeExtractItems(&core, core.Pigeon(), AID, useDPOF);
    worker->SetFreeOnTerminate(true);
    try {
        worker->start();
    } catch (...) {
        // The worker frees itself when it ends, so it must not be touched after a successful
        // start. If start throws, it never ran and has to be deleted here.
        delete worker;
        throw;
    }
}
