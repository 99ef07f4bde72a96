/*
 * Loads the editor's pictures in the background, one current loader at a time, and keeps the queue
 * that feeds it. AddDelayLoader queues a request and starts it when no loader is current; the
 * worker sleeps, loads and goes back to the editor for each check and for the hand-over. When a
 * loader ends, DelayLoaderEnded starts the next usable request. The queue, the current loader and
 * the list of running loaders are shared state, used here under FDelayLoaderLock. The editor must
 * outlive its loaders, since they hold a plain pointer to it.
 */
#include "QeDelayLoadImageThread.h"

#include "QeEditorView.h"
#include "QecrEditor.h"
#include "VMCatalog.h"
#include "VMIEBitmap.h"
#include "VMMedia.h"
#include "VMMediaLib.h"

#include <QThread>

#include <algorithm>

// --- The loader -------------------------------------------------------------------------

TqeDelayLoadImageThread::TqeDelayLoadImageThread(TqecrEditor* ACore, TqePigeon* APigeon, TqeEditor* AEditor,
                                                 const TqeDelayLoadRequest& ARequest)
    : TqeThread(ACore, APigeon), FEditor(AEditor), FMedia(ACore ? ACore->Media() : nullptr), FRequest(ARequest),
      FCheckStep(std::max(1, AEditor->Timing.LoaderCheckStep))
{
}

// The worker has to end here and not in the base destructor, because DoExecute uses FRequest and
// FIEBitmap, which are destroyed before the base part.
TqeDelayLoadImageThread::~TqeDelayLoadImageThread()
{
    StopAndWait();
}

// Gives false when the synchronized call did not run, the item changed or the thread was told to
// stop. The worker calls it before each sleep, before the load and after it, so a stale request
// ends early.
bool TqeDelayLoadImageThread::CheckItem()
{
    const bool synchronized = QeSynchronize(
        [this] { FContinue = !IsKilled() && Core() && FEditor->Item() == FRequest.EditingItem; },
        [this] { return isInterruptionRequested(); });
    return synchronized && FContinue && CanContinue();
}

void TqeDelayLoadImageThread::DoExecute()
{
    // The delay is cut into steps so that an item change is noticed during the wait. It is rounded
    // up to whole steps: a Delay of 100 with a step of 30 sleeps four times, 120 ms. The
    // constructor keeps the step at 1 or more, without which this loop would not end.
    for (int waited = 0; waited < FRequest.Delay; waited += FCheckStep) {
        if (!CheckItem()) return;
        QThread::msleep(unsigned(FCheckStep));
    }
    if (!CheckItem()) return;
    TcaItem* item = FRequest.CustomImageItem ? FRequest.CustomImageItem : FRequest.EditingItem;
    if (!item) return;
    // No positive MaxSize means no size limit, which is passed as -1 to the media object and as 0
    // to VMLoadImage below.
    const int size = FRequest.MaxSize > 0 ? FRequest.MaxSize : -1;
    if (FMedia) {
        FIEBitmap = FMedia->LoadImage(item->FilePath(), item->ExtType(), item->IsJpegFake(), size, size, true);
    } else {
        FIEBitmap = VMLoadImage(item->FilePath(), std::max(0, size), std::max(0, size), true);
        if (FIEBitmap && size > 0)
            VMResampleImageToFit(FIEBitmap.get(), size, size, TResampleFilter::rfBicubic, TResampleFilter::rfBicubic);
    }
    if (!CheckItem()) return;
    // A load that gave no picture is no success: nothing would be handed over.
    if (!FIEBitmap || FIEBitmap->IsEmpty()) return;
    // Matches the turn DelayLoad gives the thumbnail, so the photo does not change its orientation
    // when it replaces it. Custom images are never turned here.
    if (!FRequest.CustomImageItem && FRequest.ForceLandscape && FIEBitmap->Width() < FIEBitmap->Height())
        VMRotateImage(FIEBitmap.get(), 90);
    // Must be set before the hand-over, because Complete returns at once without it.
    FSuccess = true;
    QeSynchronize([this] { Complete(); }, [this] { return isInterruptionRequested(); });
}

void TqeDelayLoadImageThread::Complete()
{
    if (IsKilled() || !FSuccess || !FIEBitmap) return;
    // An item change between the last check and now: the picture belongs to no shown item.
    if (FEditor->Item() != FRequest.EditingItem || !FEditor->PhotoLayer()) return;
    FEditor->StartOperationLock();
    // Unlocks on every way out. The update bracket in the inner block closes first, so the view is
    // redrawn state before the operation lock goes.
    struct TRelease
    {
        TqeEditor* Editor;
        ~TRelease() { Editor->EndOperationLock(); }
    } release{FEditor};
    // Assigns until VMSameBitmap finds both pictures equal, three times at most; the third copy is
    // kept without a further try.
    const auto copyInto = [](TIEBitmap* ATarget, const TIEBitmap& ASource) {
        for (int i = 0; i < 3; ++i) {
            ATarget->Assign(ASource);
            if (VMSameBitmap(ATarget, &ASource, 0)) break;
        }
    };
    if (FRequest.CustomImageItem) {
        copyInto(FRequest.CustomImageItem->Bitmap(), *FIEBitmap);
        FEditor->RedrawCustomImage(FRequest.CustomImageIndex);
    } else {
        FEditor->BeginUpdate();
        struct TEnd
        {
            TqeEditor* Editor;
            ~TEnd() { Editor->EndUpdate(); }
        } end{FEditor};
        // The rotation comes from the editor's present values and not from the request, so a turn
        // made while the photo was loading is respected.
        if (FEditor->EditingValues().Rotate != 0) VMRotateImage(FIEBitmap.get(), FEditor->EditingValues().Rotate);
        copyInto(FRequest.EditingItem->Bitmap(), *FIEBitmap);
        FEditor->EffectApply();
    }
    FCompleted = true;
}

// --- The editor's queue -----------------------------------------------------------------

void TqeEditor::AddDelayLoader(TcaItem* ACustomImageItem, qint32 ACustomImageIndex, qint32 AMaxSize, qint32 ARotate,
                               qint32 ADelay, bool AForceLandscape)
{
    if (!FItem || !FCore) return;
    TqeDelayLoadRequest request;
    request.Goods = Goods();
    request.EditingItem = FItem;
    request.CustomImageItem = ACustomImageItem;
    request.CustomImageIndex = ACustomImageIndex;
    request.MaxSize = AMaxSize;
    request.Rotate = ARotate;
    request.Delay = std::max(0, ADelay);
    request.ForceLandscape = AForceLandscape;
    request.Pigeon = FCore->Pigeon();
    QMutexLocker lock(&FDelayLoaderLock);
    if (FCurrentDelayLoader && FCurrentDelayLoader->Request().SameLoad(request)) return;
    // A request equal to the current or a queued one adds nothing, so repeated calls do not load
    // the same picture twice.
    for (const TqeDelayLoadRequest& queued : FDelayLoaders)
        if (queued.SameLoad(request)) return;
    // A newer request for the same custom image, for example at another size, replaces the queued
    // one.
    CleanDelayLoaderLocked(ACustomImageItem);
    FDelayLoaders.push_back(request);
    if (!FCurrentDelayLoader) RunNextDelayLoaderDirect();
}

void TqeEditor::CleanDelayLoader(TcaItem* ACustomImageItem)
{
    QMutexLocker lock(&FDelayLoaderLock);
    CleanDelayLoaderLocked(ACustomImageItem);
}

// The caller holds FDelayLoaderLock. The walk goes from the back: erase returns the element after
// the removed one, and the next decrement then reaches the one before it. With a null argument
// only requests for other items go.
void TqeEditor::CleanDelayLoaderLocked(TcaItem* ACustomImageItem)
{
    for (auto it = FDelayLoaders.end(); it != FDelayLoaders.begin();) {
        --it;
        if (it->EditingItem != FItem || (ACustomImageItem && it->CustomImageItem == ACustomImageItem))
            it = FDelayLoaders.erase(it);
    }
}

// Does not stop a loader that is already running. It stays in FRunningLoaders until it ends, and a
// new request can start beside it because no loader counts as current any more.
void TqeEditor::FreeDelayLoaders()
{
    QMutexLocker lock(&FDelayLoaderLock);
    FDelayLoaders.clear();
    FCurrentDelayLoader = nullptr;
}

void TqeEditor::RunNextDelayLoader()
{
    QMutexLocker lock(&FDelayLoaderLock);
    CleanDelayLoaderLocked(nullptr);
    RunNextDelayLoaderDirect();
}

// The caller holds FDelayLoaderLock. Requests that cannot run are dropped until one starts or the
// queue is empty.
void TqeEditor::RunNextDelayLoaderDirect()
{
    FCurrentDelayLoader = nullptr;
    while (!FDelayLoaders.empty()) {
        const TqeDelayLoadRequest request = FDelayLoaders.front();
        FDelayLoaders.pop_front();
        // A request queued under a pigeon that has since been retired or stopped is dropped
        // unrun.
        TqePigeon* pigeon = FCore->Pigeon();
        if (!pigeon || request.Pigeon != pigeon || pigeon->Status() != TqePigeonStatus::sContinue) continue;
        auto* loader = new TqeDelayLoadImageThread(FCore, pigeon, this, request);
        // The callback and both records of the loader are in place before start(), so even a
        // loader that ends at once is found by DelayLoaderEnded.
        loader->SetOnTerminate([this](TqeThread* ASender) {
            DelayLoaderEnded(static_cast<TqeDelayLoadImageThread*>(ASender));
        });
        loader->SetFreeOnTerminate(true);
        FRunningLoaders.push_back(loader);
        FCurrentDelayLoader = loader;
        loader->start();
        return;
    }
}

void TqeEditor::DelayLoaderEnded(TqeDelayLoadImageThread* ALoader)
{
    QMutexLocker lock(&FDelayLoaderLock);
    FRunningLoaders.erase(std::remove(FRunningLoaders.begin(), FRunningLoaders.end(), ALoader), FRunningLoaders.end());
    // A loader that is no longer current leaves the newer one alone, and the queue then waits for
    // that one to end.
    if (FCurrentDelayLoader == ALoader) FCurrentDelayLoader = nullptr;
    if (!FCurrentDelayLoader) {
        CleanDelayLoaderLocked(nullptr);
        RunNextDelayLoaderDirect();
    }
}

void TqeEditor::StopRunningLoaders()
{
    // The list is taken over under the lock, but the waiting happens outside it, because
    // DelayLoaderEnded takes the same lock. The emptied queue keeps an ending loader from starting
    // another.
    std::vector<TqeDelayLoadImageThread*> running;
    {
        QMutexLocker lock(&FDelayLoaderLock);
        FDelayLoaders.clear();
        FCurrentDelayLoader = nullptr;
        running.swap(FRunningLoaders);
    }
    for (TqeDelayLoadImageThread* loader : running) {
        loader->Terminate();
        loader->wait();
        loader->SetFreeOnTerminate(false);
        delete loader;
    }
}

// Counts waiting requests only; a started one has already left the queue.
int TqeEditor::DelayLoaderCount() const
{
    QMutexLocker lock(&FDelayLoaderLock);
    return int(FDelayLoaders.size());
}

bool TqeEditor::HasCurrentDelayLoader() const
{
    QMutexLocker lock(&FDelayLoaderLock);
    return FCurrentDelayLoader != nullptr;
}
