// Thumbnail loading, the busy list and the two loader threads.
#include "VMCatalog.h"
#include "VMCatalogCache.h"
#include "VMException.h"

#include "VMIEBitmap.h"
#include "VMIEImageList.h"
#include "VMLogger.h"
#include "VMMedia.h"
#include "VMMediaData.h"
#include "VMMediaLib.h"
#include "VMThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

using namespace Qt::StringLiterals;

// A loader: asks the catalog for its next item, loads its thumbnail (up to five tries) and
// reports the outcome, until asked to end (or, when auto-terminating, nothing is left).
class TcaLoadThumbThread : public TVMThread
{
public:
    explicit TcaLoadThumbThread(TVMCatalog* AOwner) : Owner(AOwner) {}
    ~TcaLoadThumbThread() override { StopAndWait(); }

    TVMCatalog* const Owner;
    // Needs no lock: the loader is blocked inside Send while the catalog's thread writes this, and
    // reads it only after Send returns.
    TcaItem* CandidateItem = nullptr;  // written on the catalog's thread
    // StartLoader sets both modes before the thread starts, and the running loop only reads them.
    TcaThumbnailThreadLoopMode LoopMode = TcaThumbnailThreadLoopMode::lmodeAutoTerminate;
    TcaThumbnailThreadRunMode RunMode = TcaThumbnailThreadRunMode::rmodeJPEG;

protected:
    void DoExecute() override
    {
        while (!isInterruptionRequested()) {
            // On return CandidateItem is either null or an item already entered in the busy list
            // under this thread, so each chosen item must be answered by one of the three messages
            // below.
            Owner->Send(this, TVMCatalog::TMessage::ChooseItem);
            if (!CandidateItem) {
                if (LoopMode == TcaThumbnailThreadLoopMode::lmodeAutoTerminate) break;
                Owner->Sleep(TVMCatalog::PollMs);
                continue;
            }
            bool loaded = false;
            bool stopped = false;
            for (int attempt = 0; attempt < TVMCatalog::LoadAttempts; ++attempt) {
                // A stop seen at attempt 0 sends Release. Seen at attempt 1 or later, at least one
                // try has already failed, so the item goes out as Failed.
                if (isInterruptionRequested()) {
                    stopped = attempt == 0;
                    break;
                }
                // The busy list already names this thread as holder, so WithAccess runs the load
                // directly instead of waiting for the item.
                try {
                    // Marked broken below, after the last try, not by the item's own load.
                    loaded = Owner->WithAccess(CandidateItem, [this] { return Owner->DoLoadThumbnail(CandidateItem); });
                } catch (...) {
                    // An exception counts as one failed try; the loop goes on, and the message
                    // after it still takes the item off the busy list.
                    loaded = false;
                }
                if (loaded) break;
            }
            // A stop before the first try is no verdict on the item: it is let go unmarked.
            Owner->Send(this, loaded    ? TVMCatalog::TMessage::Loaded
                              : stopped ? TVMCatalog::TMessage::Release
                                        : TVMCatalog::TMessage::Failed);
        }
        VMLogMessage(RunMode == TcaThumbnailThreadRunMode::rmodeJPEG ? u"exit thumbnail thread for JPEG"_s
                                                                      : u"exit thumbnail thread for Other"_s,
                     TVMLogType::ltExclamation);
    }
};

// --- waiting ------------------------------------------------------------------------------

bool TVMCatalog::OnOwnThread() const
{
    // FWindow is also the context object of the queued calls below, so its thread is the one that
    // runs Handle.
    return QThread::currentThread() == FWindow->thread();
}

void TVMCatalog::Sleep(int AMilliseconds) const
{
    if (Sleeper)
        Sleeper(AMilliseconds);
    else
        QThread::msleep(static_cast<unsigned long>(AMilliseconds));
}

void TVMCatalog::WaitStep()
{
    // A loader may be blocked in Send until this thread handles its message, so waiting here
    // without running events could deadlock. Handlers can therefore run in the middle of a wait:
    // hold no lock they need when calling this.
    if (OnOwnThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, PollMs);
    Sleep(PollMs);
}

// --- busy list --------------------------------------------------------------------------------

bool TVMCatalog::TryBeginAccess(TcaItem* AItem, QThread* AHolder)
{
    // Test and insert share one lock, so two threads cannot both get the item. An item is refused
    // even to the thread that already holds it.
    QMutexLocker lock(&FBusyLock);
    if (FBusys.contains(AItem)) return false;
    FBusys.insert(AItem, AHolder);
    return true;
}

// Waits until the item is free. A thread that already holds the item would wait on itself forever;
// nested work goes through WithAccess instead.
void TVMCatalog::BeginAccess(TcaItem* AItem)
{
    if (!AItem) return;
    while (!TryBeginAccess(AItem, QThread::currentThread())) WaitStep();
}

void TVMCatalog::EndAccess(TcaItem* AItem)
{
    // The holder is not checked, which lets the catalog's thread release an item that was entered
    // under a loader's name.
    QMutexLocker lock(&FBusyLock);
    FBusys.remove(AItem);
}

bool TVMCatalog::IsBusy(const TcaItem* AItem) const
{
    QMutexLocker lock(&FBusyLock);
    return FBusys.contains(AItem);
}

bool TVMCatalog::IsHeldByCurrentThread(const TcaItem* AItem) const
{
    QMutexLocker lock(&FBusyLock);
    return FBusys.value(AItem, nullptr) == QThread::currentThread();
}

bool TVMCatalog::WithAccess(TcaItem* AItem, const std::function<bool()>& AWork)
{
    // Nested use by the holding thread runs at once and leaves the release to the outermost call.
    if (IsHeldByCurrentThread(AItem)) return AWork();
    BeginAccess(AItem);
    // Releasing from a destructor frees the item even when AWork throws.
    struct TRelease
    {
        TVMCatalog* Catalog;
        TcaItem* Item;
        ~TRelease() { Catalog->EndAccess(Item); }
    } release{this, AItem};
    return AWork();
}

// --- thumbnails ---------------------------------------------------------------------------

void TVMCatalog::WriteCacheRecord(TcaItem* AItem)
{
    // Writing a record is optional: outside read-write mode nothing happens, and a failed write is
    // only logged, so the thumbnail already set still counts as loaded.
    if (FCacheMode != TcaCacheMode::cmReadWrite || !AItem->CacheFile()) return;
    QMutexLocker lock(&FLockForDataAccess);
    try {
        AItem->CacheFile()->WriteCache(AItem, false);
    } catch (const Exception& e) {
        VMLog(u"TVMCatalog.WriteCache"_s, AItem->FilePath() + u" -> "_s + e.Message(), TVMLogType::ltExclamation);
    }
}

// Tries the sources in order: the cache record, then either the operating system or the Media
// readers, depending on the mode. True means that the item now has a thumbnail.
bool TVMCatalog::DoLoadThumbnail(TcaItem* AItem)
{
    // A record that held a thumbnail finishes the item; one without lets the file be read.
    if (LoadCacheRecord(AItem)) {
        AItem->DeleteDisplayBuffer();
        if (HasThumbnail(AItem)) {
            AItem->SetIsLoadThumbnailDone(true);
            return true;
        }
    }
    if (ThumbnailLoadMode == TcaThumbnailLoadMode::tlmOS) {
        // The result is ignored here: even when the parameters cannot be read, the system may
        // still deliver a picture.
        if (!AItem->IsResearched()) DoLoadParamsWithOS(AItem);
        std::unique_ptr<TIEBitmap> bitmap =
            Media ? Media->ExtractImage(AItem->StoredFilePath(), ThumbnailWidth, ThumbnailHeight, 72) : nullptr;
        // Set before the result is checked, so an item without a picture also counts as done and
        // Qualifies does not offer it again.
        AItem->SetIsLoadThumbnailDone(true);
        if (!bitmap) return false;
        SetThumbnail(AItem, bitmap.get());
        AItem->DeleteDisplayBuffer();
        return true;
    }
    if (!AItem->IsResearched() && !DoLoadAndCheckParams(AItem)) return false;
    if (AItem->IsVirtual() || AItem->IsBroken()) {
        AItem->SetIsParamsResearched(true);
        AItem->SetIsLoadThumbnailDone(true);
        return false;
    }
    // A thumbnail given earlier (or a cache record's).
    if (HasThumbnail(AItem)) {
        AItem->SetIsLoadThumbnailDone(true);
        WriteCacheRecord(AItem);
        return true;
    }
    std::unique_ptr<TieImageData> data;
    const int width = ThumbnailWidth, height = ThumbnailHeight;
    const QString path = AItem->FilePath();
    if (Media) {
        const TResampleFilter filter = Media->ResampleFilter;
        // Every general image, whatever its own type, is sent to the extTypeJpeg branch and so to
        // LoadThumbnailFromImage. Types without a branch, such as audio, leave data null and end
        // in the false return below.
        switch (AItem->IsGeneralImage() ? TVMExtType::extTypeJpeg : AItem->ExtType()) {
        case TVMExtType::extTypeJpeg:
            data = Media->LoadThumbnailFromImage(path, AItem->IsJpegFake(), width, height, filter);
            break;
        case TVMExtType::extTypeHeic: data = Media->LoadThumbnailFromHeic(path, width, height, filter); break;
        case TVMExtType::extTypeRaw: data = Media->LoadThumbnailFromRaw(path, width, height, filter, false); break;
        case TVMExtType::extTypeMovie: data = Media->LoadThumbnailFromMovie(path, width, height, filter); break;
        default: break;
        }
    }
    AItem->SetIsLoadThumbnailDone(true);
    if (!data) return false;
    // The size and metadata from this read are kept even if the picture turns out to be empty.
    TakeImageData(AItem, *data);
    if (!data->Image || data->Image->IsEmpty()) return false;
    SetThumbnail(AItem, data->Image.get());
    // Spares a later DoCheckJpegDecodes its look at the file, since a full read has now succeeded.
    AItem->SetIsDecoded(true);
    AItem->DeleteDisplayBuffer();
    WriteCacheRecord(AItem);
    return true;
}

// Makes the thumbnail from a picture the caller supplies; with a null one it reads the file as
// usual. The item is not marked as decoded here, because the picture proves nothing about the
// file.
bool TVMCatalog::DoLoadThumbnail(TcaItem* AItem, const TIEBitmap* ABitmap)
{
    if (!ABitmap) return DoLoadThumbnail(AItem);
    if (!AItem->IsResearched() && !DoLoadAndCheckParams(AItem)) return false;
    if (AItem->IsVirtual()) {
        AItem->SetIsParamsResearched(true);
        AItem->SetIsLoadThumbnailDone(true);
        return false;
    }
    AItem->SetIsLoadThumbnailDone(true);
    // Resampling works in place, so it is done on a copy and the caller's bitmap stays as it was.
    TIEBitmap copy(*ABitmap);
    const TResampleFilter filter = Media ? Media->ResampleFilter : TResampleFilter::rfBicubic;
    if (!VMResampleImageToFit(&copy, ThumbnailWidth, ThumbnailHeight, filter, TResampleFilter::rfFastLinear))
        return false;
    SetThumbnail(AItem, &copy);
    AItem->DeleteDisplayBuffer();
    WriteCacheRecord(AItem);
    return true;
}

namespace {

// A read of the item's picture failed: broken, unless it is an audio file or an ISO image,
// which have no picture to read. Whether it was marked.
bool MarkUnreadable(TcaItem* AItem)
{
    const TVMExtType kind = AItem->ExtType();
    if (kind == TVMExtType::extTypeAudio || kind == TVMExtType::extTypeISO) return false;
    AItem->SetBroken(true);
    return true;
}

}  // namespace

void TVMCatalog::ReportUnreadable(TcaItem* AItem)
{
    if (!AItem || !MarkUnreadable(AItem)) return;
    // Told later on the catalog's thread, so that no caller's lock is held meanwhile; an item
    // deleted since is not told of.
    QMetaObject::invokeMethod(
        FWindow.get(),
        [this, AItem] {
            {
                // The pointer is only looked up, not followed, until the list confirms it. The
                // inner scope drops the list lock before the handler is called.
                QMutexLocker lock(&FItems->Lock());
                if (FItems->IndexOf(AItem) < 0) return;
            }
            if (OnThumbnailLoaded) OnThumbnailLoaded(this, TcaItemList{AItem}, false);
        },
        Qt::QueuedConnection);
}

// --- loader threads ---------------------------------------------------------------------------

void TVMCatalog::Send(TcaLoadThumbThread* AThread, TMessage AMessage)
{
    // A blocking queued call to one's own thread would deadlock, so the message is handled
    // directly here. From a loader, the call below returns only when Handle has finished.
    if (OnOwnThread()) {
        Handle(AThread, AMessage);
        return;
    }
    QMetaObject::invokeMethod(
        FWindow.get(), [this, AThread, AMessage] { Handle(AThread, AMessage); }, Qt::BlockingQueuedConnection);
}

void TVMCatalog::Handle(TcaLoadThumbThread* AThread, TMessage AMessage)
{
    if (AMessage == TMessage::ChooseItem) {
        ChooseItem(AThread);
        return;
    }
    TcaItem* item = AThread->CandidateItem;
    if (!item) return;
    // Release skips this step and the notification, and goes straight to giving the item back.
    if (AMessage == TMessage::Failed) MarkUnreadable(item);
    if (AMessage == TMessage::Loaded || AMessage == TMessage::Failed) {
        item->DeleteDisplayBuffer();
        // The item is still held under the loader's name here, so a handler must not call
        // BeginAccess or WithAccess on it: that wait could not end before this method returns.
        if (OnThumbnailLoaded) OnThumbnailLoaded(this, TcaItemList{item}, false);
    }
    EndAccess(item);
    AThread->CandidateItem = nullptr;
}

bool TVMCatalog::Qualifies(TcaItem* AItem, TcaThumbnailThreadRunMode AMode)
{
    if (!AItem || AItem->IsLoadThumbnailDone() || IsBusy(AItem) || AItem->IsBroken()) return false;
    const QString ext = AItem->FileExt();
    const bool jpeg = ext == u".jpg"_s || ext == u".jpeg"_s;
    // Splits the items between the two loaders with no overlap: ".png" gives false, which matches
    // only rmodeOther, while ".jpg" gives true and matches only rmodeJPEG.
    return jpeg == (AMode == TcaThumbnailThreadRunMode::rmodeJPEG);
}

void TVMCatalog::ChooseItem(TcaLoadThumbThread* AThread)
{
    AThread->CandidateItem = nullptr;
    if (AThread->isInterruptionRequested()) return;
    // Held for the whole choice, including the handler call, so that no item leaves the list
    // between being found and being entered as busy.
    QMutexLocker lock(&FItems->Lock());
    TcaItem* chosen = nullptr;
    bool onlyThisList = false;
    if (OnGetHighPriorityItemForLoadThumb) {
        TcaItemList list;
        OnGetHighPriorityItemForLoadThumb(this, list, onlyThisList);
        for (TcaItem* item : list) {
            // Only items of this catalog: the list may hold ones that were deleted since.
            if (FItems->IndexOf(item) < 0 || !Qualifies(item, AThread->RunMode)) continue;
            // Can still fail after Qualifies, because another thread may take the item in between;
            // the search then moves on to the next one.
            if (TryBeginAccess(item, AThread)) {
                chosen = item;
                break;
            }
        }
    }
    // When the handler sets onlyThisList, the rest of the catalog is not searched, and an
    // auto-terminating loader ends once that list has nothing suitable.
    if (!chosen && !onlyThisList) {
        for (const auto& item : FItems->FList) {
            if (!Qualifies(item.get(), AThread->RunMode)) continue;
            if (TryBeginAccess(item.get(), AThread)) {
                chosen = item.get();
                break;
            }
        }
    }
    AThread->CandidateItem = chosen;
}

void TVMCatalog::StartLoader(TcaLoadThumbThread*& ASlot, QMutex& ALock, TcaThumbnailThreadRunMode AMode)
{
    QMutexLocker lock(&ALock);
    // A loader that is still ending also fills the slot, so no second one starts beside it.
    if (ASlot) return;
    auto* thread = new TcaLoadThumbThread(this);
    thread->SetFreeOnTerminate(true);
    thread->LoopMode = ThumbnailThreadLoopMode;
    thread->RunMode = AMode;
    // Runs on the catalog's thread once the loader has finished. The thread pointer is only
    // compared, not followed, as the object may already have freed itself.
    QObject::connect(thread, &QThread::finished, FWindow.get(), [thread, &ASlot, &ALock] {
        QMutexLocker endLock(&ALock);
        if (ASlot == thread) ASlot = nullptr;
    });
    ASlot = thread;
    thread->start(QThread::NormalPriority);
}

void TVMCatalog::StopLoader(TcaLoadThumbThread*& ASlot, QMutex& ALock)
{
    {
        // The lock is dropped before the waiting starts, because the finished handler needs it to
        // clear the slot.
        QMutexLocker lock(&ALock);
        if (!ASlot) return;
        if (!ASlot->isInterruptionRequested()) ASlot->requestInterruption();
    }
    for (;;) {
        {
            QMutexLocker lock(&ALock);
            if (!ASlot) return;
        }
        // On the catalog's thread this step also delivers the loader's last messages and the
        // finished handler that empties the slot; without it the loop would not end.
        WaitStep();
    }
}

void TVMCatalog::StartThumbThread()
{
    StartLoader(FThumbLoaderForJPEG, FLockForJpegLoader, TcaThumbnailThreadRunMode::rmodeJPEG);
    StartLoader(FThumbLoaderForOther, FLockForOtherLoader, TcaThumbnailThreadRunMode::rmodeOther);
}

void TVMCatalog::StopThumbThread()
{
    StopLoader(FThumbLoaderForJPEG, FLockForJpegLoader);
    StopLoader(FThumbLoaderForOther, FLockForOtherLoader);
}

bool TVMCatalog::IsThumbThreadRunning() const
{
    // Both locks are held together for one consistent answer. Other code that needs both should
    // take them in this same order.
    QMutexLocker jpegLock(&FLockForJpegLoader);
    QMutexLocker otherLock(&FLockForOtherLoader);
    return FThumbLoaderForJPEG || FThumbLoaderForOther;
}
