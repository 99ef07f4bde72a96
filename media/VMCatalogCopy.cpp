// The catalog's copy thread: copies (or moves) the items to their CopyPath one by one,
// while the catalog's thread chooses the items and marks them copied.
#include "VMCatalog.h"

#include "VERarFile.h"
#include "VMThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

// Copies files on a worker thread while the choice of item and the marking happen on the catalog's
// thread. The loop asks through SendCopy for an item, copies or moves it, then reports the outcome
// the same way. SendCopy blocks until its handler has run, so the handlers can fill CandidateItem
// and the paths without a lock. Starting and stopping guard the thread pointer with FLockForCopy.
class TcaCopyThread : public TVMThread
{
public:
    explicit TcaCopyThread(TVMCatalog* AOwner) : Owner(AOwner) {}
    ~TcaCopyThread() override { StopAndWait(); }

    TVMCatalog* Owner;
    TcaItem* CandidateItem = nullptr;
    bool KeepOn = true;
    QString FromPath;
    QString ToPath;

protected:
    void DoExecute() override
    {
        while (!isInterruptionRequested()) {
            if (KeepOn) Owner->SendCopy(this, TVMCatalog::TMessage::ChooseItem);
            // Paused, or nothing to copy at present: wait before the next round so that the loop
            // does not spin.
            if (!KeepOn || !CandidateItem) {
                Owner->Sleep(100);
                continue;
            }
            bool done = false;
            try {
                done = CandidateItem->CopyAndDelete() ? VMMoveFile(FromPath, ToPath)
                                                      : VMCopyFile(FromPath, ToPath, true, true,
                                                                   Owner->CopyWithCRCCheck);
            } catch (const std::exception&) {
                // An exception counts as a failed copy, so the loop lives on and the failure is
                // still reported.
                done = false;
            }
            // Cleared before the report: DoCopyFailed passes this value to OnCopyFailed as the
            // default answer.
            if (!done) KeepOn = false;
            Owner->SendCopy(this, done ? TVMCatalog::TMessage::Loaded : TVMCatalog::TMessage::Failed);
        }
    }
};

void TVMCatalog::StartCopyThread()
{
    QMutexLocker lock(&FLockForCopy);
    if (FCopyThread) return;
    FCopyThread = new TcaCopyThread(this);
    FCopyThread->start();
}

void TVMCatalog::StopCopyThread()
{
    TcaCopyThread* thread;
    {
        QMutexLocker lock(&FLockForCopy);
        thread = FCopyThread;
        // Cleared under the lock, so a second stop returns early; the wait itself runs without the
        // lock.
        FCopyThread = nullptr;
    }
    if (!thread) return;
    thread->requestInterruption();
    // The thread may be waiting for one of its calls: keep serving them.
    if (OnOwnThread()) {
        while (!thread->wait(QDeadlineTimer(5))) QCoreApplication::processEvents();
    } else {
        // From another thread a plain wait will do, as long as the catalog's thread goes on
        // processing events.
        thread->wait();
    }
    delete thread;
}

void TVMCatalog::WaitCopyAll()
{
    while (!IsAllCopied()) {
        QCoreApplication::processEvents();
        Sleep(80);
    }
}

bool TVMCatalog::IsCopyThreadRunning()
{
    QMutexLocker lock(&FLockForCopy);
    return FCopyThread != nullptr;
}

void TVMCatalog::SendCopy(TcaCopyThread* AThread, TMessage AMessage)
{
    const auto handle = [this, AThread, AMessage] {
        if (AMessage == TMessage::ChooseItem)
            ChooseCopyItem(AThread);
        else if (AMessage == TMessage::Loaded)
            CopyDone(AThread);
        else
            DoCopyFailed(AThread);
    };
    // A blocking queued call to one's own thread would deadlock, hence the direct call.
    if (OnOwnThread())
        handle();
    else
        QMetaObject::invokeMethod(FWindow.get(), handle, Qt::BlockingQueuedConnection);
}

void TVMCatalog::ChooseCopyItem(TcaCopyThread* AThread)
{
    // Cleared first, so that each return without a match leaves the worker with nothing to copy.
    AThread->CandidateItem = nullptr;
    if (CopyCandidateIsAllReserched && !IsAllLoadThumbnailDone()) return;
    for (TcaItem* item : FItems->Snapshot()) {
        if (IsBusy(item) || item->IsCopySkip() || item->IsCopied() || item->CopyPath().isEmpty()) continue;
        if (CopyCandidateIsReserchedOnly && !item->IsLoadThumbnailDone()) continue;
        // A limit of 0 or less means that any size is allowed.
        if (CopyCandidateAllowSize > 0 && item->FileSize() > CopyCandidateAllowSize) continue;
        AThread->CandidateItem = item;
        AThread->FromPath = item->FilePath();
        AThread->ToPath = item->CopyPath();
        return;
    }
}

void TVMCatalog::CopyDone(TcaCopyThread* AThread)
{
    TcaItem* item = AThread->CandidateItem;
    if (!item) return;
    item->LoadParams();
    item->SetIsCopied(true);
    if (OnCopied) OnCopied(this, item);
}

void TVMCatalog::DoCopyFailed(TcaCopyThread* AThread)
{
    if (!AThread->CandidateItem) return;
    if (OnCopyFailed) {
        bool keepOn = AThread->KeepOn;
        OnCopyFailed(this, AThread->CandidateItem, keepOn);
        AThread->KeepOn = keepOn;
    } else {
        AThread->KeepOn = true;
    }
}
