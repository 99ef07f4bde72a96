/*
 * Runs the prepare step in a worker thread, in four passes over the catalog's items. Apply marks
 * items that the goods need indirectly, CheckReadable stops the order at photos that cannot be
 * decoded, Build queues the files to copy and Copy runs the queue. The passes hand results on
 * through the items themselves: the ForceCopy mark, the decoded flag and the copied flag. The file
 * queue belongs to the program and not to the worker, so the calls on it go through Synchronize,
 * and it is released on success and on failure alike.
 */
#include "QeseOrderPrepare.h"

#include "QeAPI.h"
#include "QeKernel.h"
#include "QeOrderHistory.h"
#include "QeOrderPipeline.h"
#include "QecrImage.h"
#include "VERarNumber.h"
#include "VMCatalog.h"
#include "VMFileOperation.h"
#include "VMGoods.h"
#include "VMImage.h"
#include "VMItem.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMProgressTree.h"
#include "VMShop.h"

#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// Mark in an item's bag, set by Apply for a file that has to be copied even if no goods selects
// it; CheckReadable and Build read it.
const QString CForceCopy = u"ForceCopy"_s;

// Whether some goods of the list has the item selected, broken or not.
bool SelectedByAnyGoods(const TcmGoodsList* AGoodsList, TcaItem* AItem)
{
    // Without a goods list nothing is selected. The selection is kept in the item's own bag, one
    // flag per goods under the goods code plus ".Selected", and a missing flag counts as not
    // selected.
    if (!AGoodsList) return false;
    for (int i = 0; i < AGoodsList->Count(); ++i)
        if (AItem->Props().GetBoolean(AGoodsList->Items(i)->GoodsCode() + u".Selected"_s, false)) return true;
    return false;
}

TVMMedia* MediaOf(TqecrKernel* ACore)
{
    // The image kernel's own media comes first, the catalog's is the fallback. The result may be
    // null, which the caller has to test.
    if (auto* image = dynamic_cast<TqecrImage*>(ACore); image && image->Media()) return image->Media();
    return ACore->Catalog() ? ACore->Catalog()->Media : nullptr;
}

// Whether the image layer decodes the JPEG file of AItem, at the smallest scale.
bool Decodes(TVMMedia* AMedia, TcaItem* AItem)
{
    // A null image and an exception both mean "not decodable". The exception must end here,
    // because this also runs in pool threads, where one that escapes would end the program.
    try {
        return AMedia->GenerateImageFromImage(AItem->FilePath(), AItem->IsJpegFake(), 1, 1) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

TqePrepareOrder::TqePrepareOrder(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID), FMainProgress(std::make_unique<TVMProgress>())
{
    FApplyProgress = FMainProgress->AddChild(u"Apply"_s, QString(), QString(), QString(), 0, 100);
    FApplyProgress->SetPercentOccupancy(10);
    FBuildProgress = FMainProgress->AddChild(u"Build"_s, QString(), QString(), QString(), 0, 100);
    FBuildProgress->SetPercentOccupancy(10);
    FCopyProgress = FMainProgress->AddChild(u"Copy"_s, QString(), QString(), QString(), 0, 100);
    FCopyProgress->SetPercentOccupancy(80);
    // Each child counts with its share of the whole: with Apply and Build done and Copy at 50 %,
    // the step reports 10 + 10 + 80 * 50 / 100 = 60.
    FMainProgress->SetOnProgress([this](TVMProgress*, TVMProgress* AChanged) {
        qint64 percent = 0;
        for (TVMProgress* child : {FApplyProgress, FBuildProgress, FCopyProgress})
            percent += qint64(child->PercentOccupancy()) * VMPercent(child->Position(), child->Max()) / 100;
        ReportProgress(percent, 100, AChanged ? AChanged->Detail() : QString());
    });
}

// The thread has to end here: by the time the base destructor runs, the progress tree that the
// thread reports to is already destroyed.
TqePrepareOrder::~TqePrepareOrder()
{
    StopAndWait();
}

void TqePrepareOrder::ReleaseFileOp()
{
    // The queue is the program's: it is emptied and its handlers are taken back on the main
    // thread as the step ends, so a worker freed later never reaches the kernel.
    Synchronize([this] {
        if (TVMFileOperation* fileOp = FileOp()) {
            fileOp->Clear();
            fileOp->OnStart = nullptr;
            fileOp->OnProgress = nullptr;
            fileOp->OnError = nullptr;
        }
    });
}

TVMFileOperation* TqePrepareOrder::FileOp() const
{
    return QeAPIOf(Core()).FileOp();
}

// The flag is set before the base call so that the base sees an expected error as handled, and
// again afterwards so that the result holds whatever the base leaves in it.
void TqePrepareOrder::OnHandleException(const std::exception& AException, bool& AHandled)
{
    const bool expected = dynamic_cast<const EQECopyFailure*>(&AException)
                       || dynamic_cast<const EQEUnreadablePhoto*>(&AException);
    if (expected) AHandled = true;
    TqeSocketEventThread::OnHandleException(AException, AHandled);
    if (expected) AHandled = true;
}

void TqePrepareOrder::DoExecute()
{
    CheckContinue();
    TqecrKernel* core = Core();
    // A marked order that the start could neither file nor keep aside holds the work folder:
    // a new order is never prepared beside it.
    QString keptCode;
    if (QeOrderHistory::ReadEndMark(core->Dirs().Work, &keptCode) != QeOrderHistory::TEndMark::emNone)
        throw EVMException(
            u"前回の注文を保存できていないため、新しい注文を始められません(オーダーコード:%1)"_s.arg(keptCode),
            u"TqePrepareOrder.DoExecute"_s);
    QString code;
    // Taken only after the check above has passed, so a refused request uses up no order code.
    Synchronize([core, &code] { code = core->GetNewOrderCode(); });
    core->SD()->OrderCode = code;

    TcaItems& items = core->Catalog()->Items();
    // Marks of an earlier run are dropped first; otherwise a picture or sound that the order no
    // longer uses would still be checked and copied.
    for (int i = 0; i < items.Count(); ++i) items.Items(i)->Props().Delete(CForceCopy);

    // The order matters: CheckReadable and Build both rely on Apply's marks, and the check comes
    // before Build so that an unreadable photo stops the order before a file is queued.
    try {
        Apply();
        CheckReadable();
        Build();
        Copy();
    } catch (...) {
        // The queue's handlers hold pointers to this worker and its pigeon, so they are taken back
        // before the exception leaves.
        ReleaseFileOp();
        throw;
    }
    ReleaseFileOp();
    ReplySuccess();
}

// Walks every selected goods against every item and marks two kinds of files: the sound file a
// goods names as its BGM, and the pictures placed in an edited design.
void TqePrepareOrder::Apply()
{
    TqecrKernel* core = Core();
    TcmGoodsList* goodsList = core->GoodsList();
    TcaItems& items = core->Catalog()->Items();
    FApplyProgress->SetDetail(u"準備しています..."_s);
    const qint64 n = goodsList ? goodsList->Count() : 0;
    const qint64 m = items.Count();
    for (qint64 i = 0; i < n; ++i) {
        FApplyProgress->SetPosition(quint32(VMPercent(i * m, n * m)));
        CheckContinue();
        TcmGoods* goods = goodsList->Items(int(i));
        if (!goods->Status().Selected) continue;
        const QString edited = goods->GoodsCode() + u".Edited"_s;
        for (qint64 j = 0; j < m; ++j) {
            // Position over all goods and items: with 2 goods and 50 items, item 25 of goods 1
            // (both from 0) is 1 * 50 + 25 = 75 of 100.
            FApplyProgress->SetPosition(quint32(VMPercent(i * m + j, n * m)));
            CheckContinue();
            TcaItem* item = items.Items(int(j));
            if (item->IsBroken()) continue;
            if (item->ExtType() == TVMExtType::extTypeAudio) {
                // Index -1 is the case in which the goods names its BGM by file. The default of 0
                // keeps a goods without this setting from matching; the match is on the copy's
                // file name, without its folder.
                if (goods->Props.GetInteger(u"SelectedBGMIndex"_s, 0) == -1 &&
                    goods->Props.GetString(u"SelectedBGMFile"_s)
                            .compare(QFileInfo(item->CopyPath()).fileName(), Qt::CaseInsensitive) == 0)
                    item->Props().SetBoolean(CForceCopy, true);
            } else if (item->Props().GetBoolean(edited)) {
                // A picture used in a design need not be selected itself, so without this mark
                // Build would pass it over. One that is not found in the catalog or is broken is
                // skipped.
                const TvmImageEditValues values = LoadEditValues(goods, item, false);
                for (const TvmImageCustomImage& image : values.CustomImages) {
                    TcaItem* imageItem = VMCustomImageItem(core->Catalog(), image);
                    if (imageItem && !imageItem->IsBroken()) imageItem->Props().SetBoolean(CForceCopy, true);
                }
            }
        }
    }
    FApplyProgress->SetPosition(100);
}

void TqePrepareOrder::CheckReadable()
{
    TqecrKernel* core = Core();
    TVMCatalog* catalog = core->Catalog();
    TcaItems& items = catalog->Items();
    QSet<const TcaItem*> assist;
    // Copied on the main thread, so the loop below can look items up without touching the kernel's
    // own list.
    Synchronize([core, &assist] {
        for (TcaItem* item : core->AssistItems()) assist.insert(item);
    });
    // The order's photos: selected by a goods (a broken one too: the cart took it before a
    // read failed, and the goods still count it), or copied with a design that uses them.
    QList<TcaItem*> unreadable;
    QList<TcaItem*> toDecode;
    for (int k = 0; k < items.Count(); ++k) {
        TcaItem* item = items.Items(k);
        const bool selected = SelectedByAnyGoods(core->GoodsList(), item);
        if (item->IsBroken()) {
            if (selected) unreadable.append(item);
            continue;
        }
        // An item no goods selects is still checked when Apply marked it or when it is an assist
        // item.
        if (!selected && !item->Props().GetBoolean(CForceCopy) && !assist.contains(item)) continue;
        // Pictures that the image layer reads (JPEG, PNG, BMP, TIFF), disguised ones included.
        if ((item->IsGeneralImage() || item->IsJpegFake()) && !item->IsDecoded()) toDecode.append(item);
    }
    CheckContinue();
    // Mostly none: the thumbnail loaders have decoded every photo shown.
    TVMMedia* media = MediaOf(core);
    // Without media nothing can be decoded, and only the items already found broken stop the
    // order.
    if (!toDecode.isEmpty() && media) {
        // Each task writes its own slot. The vector gets its full size here and must not grow,
        // since the tasks keep a reference to it.
        std::vector<std::atomic<bool>> decoded(toDecode.size());
        if (toDecode.size() == 1) {
            decoded[0] = Decodes(media, toDecode[0]);
        } else {
            QThreadPool pool;
            // No more threads than pictures or processor cores: 3 pictures on 8 cores take 3
            // threads, 20 pictures take 8.
            pool.setMaxThreadCount(std::min<int>(int(toDecode.size()), std::max(1, QThread::idealThreadCount())));
            for (qsizetype i = 0; i < toDecode.size(); ++i)
                pool.start([&decoded, media, item = toDecode[i], i] { decoded[size_t(i)] = Decodes(media, item); });
            // All tasks must be done before the results are read below.
            pool.waitForDone();
        }
        // Items and catalog are changed only here, in this one thread and in list order, not by
        // the pool tasks. The decoded flag spares a picture the same test in a later run.
        for (qsizetype i = 0; i < toDecode.size(); ++i) {
            TcaItem* item = toDecode[i];
            if (decoded[size_t(i)]) {
                item->SetIsDecoded(true);
                continue;
            }
            VMLog(u"TqePrepareOrder.CheckReadable"_s, u"not decoded -> "_s + item->FilePath(), TVMLogType::ltExclamation);
            catalog->ReportUnreadable(item);
            unreadable.append(item);
        }
    }
    if (unreadable.isEmpty()) return;
    // Thrown only after all pictures were tested, so one message names every unreadable photo.
    QStringList names;
    for (TcaItem* item : std::as_const(unreadable)) names.append(item->Caption());
    throw EQEUnreadablePhoto(u"読み込めない写真が注文に含まれています: "_s + names.join(u", "_s),
                             u"TqePrepareOrder.DoExecute"_s);
}

void TqePrepareOrder::Build()
{
    TqecrKernel* core = Core();
    TVMFileOperation* fileOp = FileOp();
    TcaItems& items = core->Catalog()->Items();
    FBuildProgress->SetDetail(u"リスト構築しています..."_s);
    // The queue is shared with the rest of the program, so entries left in it must not be copied
    // along with this order.
    Synchronize([fileOp] { fileOp->Clear(); });
    QSet<const TcaItem*> assist;
    Synchronize([core, &assist] {
        for (TcaItem* item : core->AssistItems()) assist.insert(item);
    });
    const bool share = core->SD()->LoadSource == TcmShopDataLoadSource::sdlsShare;
    const qint64 m = items.Count();
    for (qint64 k = 0; k < m; ++k) {
        FBuildProgress->SetPosition(quint32(VMPercent(k + 1, m)));
        CheckContinue();
        TcaItem* item = items.Items(int(k));
        // Skipping copied items lets a repeated run take up only what is left.
        if (item->IsBroken() || item->IsCopied()) continue;
        const QString from = item->FilePath();
        // The file already lies at its copy path, so there is nothing to copy.
        if (item->CopyPath().compare(from, Qt::CaseInsensitive) == 0) continue;
        const bool force = item->Props().GetBoolean(CForceCopy);
        if (!force && !VMIsSelectedItem(core->GoodsList(), item)) continue;
        // In an order loaded from a share, being selected is not enough: only marked items and
        // assist items are copied.
        if (share && !force && !assist.contains(item)) continue;
        TVMFileOperationQueue* queued = nullptr;
        Synchronize([&] {
            // The item travels with its queue entry; Copy gets it back through PointerA to flag it
            // as copied.
            queued = fileOp->Add(item->CopyAndDelete() ? TVMOperationType::otMove : TVMOperationType::otCopy, from,
                                 item->CopyPath(), -1, true, false, false, item);
        });
        // The source is gone (a medium was taken out): nothing further is copied.
        if (!queued) {
            Synchronize([fileOp] { fileOp->Clear(); });
            throw EQECopyFailure(u"copy failed"_s, u"TqePrepareOrder.DoExecute"_s);
        }
    }
    FBuildProgress->SetPosition(100);
}

void TqePrepareOrder::Copy()
{
    TVMFileOperation* fileOp = FileOp();
    TqePigeon* pigeon = Pigeon();
    bool started = false;
    // The worker waits in this call until the whole run is over and cannot reach CheckContinue
    // meanwhile. The handlers therefore look at the pigeon's status themselves and cancel the run
    // once it is no longer sContinue.
    Synchronize([&] {
        fileOp->OnStart = [this, pigeon](TVMFileOperation*, int, qint64, bool& ACancel) {
            FCopyProgress->SetPosition(0);
            if (pigeon && pigeon->Status() != TqePigeonStatus::sContinue) ACancel = true;
        };
        fileOp->OnProgress = [this, pigeon](TVMFileOperation*, TVMFileOperationQueue* AQueue, int, int, int, qint64,
                                            qint64 ATotalTransferred, qint64 ATotalSize, const TmeInfo&,
                                            bool& ACancel) {
            if (AQueue) FCopyProgress->SetDetail(AQueue->FromPath());
            FCopyProgress->SetPosition(quint32(VMPercent(ATotalTransferred, ATotalSize)));
            if (pigeon && pigeon->Status() != TqePigeonStatus::sContinue) ACancel = true;
        };
        // The first error ends the run: it cancels the remaining entries and sets the pigeon to
        // sKill.
        fileOp->OnError = [pigeon](TVMFileOperation*, TVMFileOperationQueue* AQueue, int, int, bool& ACancel) {
            ACancel = true;
            VMLog(u"TqePrepareOrder.OnFOError"_s,
                  (AQueue ? AQueue->FromPath() + u" / "_s + AQueue->ToPath() : QString()), TVMLogType::ltExclamation);
            if (pigeon) pigeon->SetStatus(TqePigeonStatus::sKill);
        };
        started = fileOp->StartWithWaitForFinish();
    });
    // What a failed or cancelled run did copy stays copied: the next run skips it.
    bool complete = false;
    // Successes are flagged before the queue is cleared, as the entries hold the item pointers.
    // The run is complete only if the sizes agree: 480 of 500 bytes copied is a failure, though
    // the entries that succeeded keep their flag.
    Synchronize([&] {
        for (int i = 0; i < fileOp->Count(); ++i) {
            TVMFileOperationQueue* queued = fileOp->Items(i);
            if (queued->Success()) static_cast<TcaItem*>(queued->PointerA())->SetIsCopied(true);
        }
        complete = started && fileOp->TotalSize() == fileOp->SuccessedSize();
        if (!complete) fileOp->Clear();
    });
    if (!started) throw EQECopyFailure(u"copy failed"_s, u"TqePrepareOrder.DoExecute"_s);
    ReportProgress(100, 100, QString());
    if (!complete) throw EQECopyFailure(u"copy failed"_s, u"TqePrepareOrder.DoExecute"_s);
    Synchronize([fileOp] { fileOp->Clear(); });
}

void OrderPrepare(TqecrKernel* ACore, const QString& AID)
{
    QeStartOrderStep<TqePrepareOrder>(ACore, AID);
}
