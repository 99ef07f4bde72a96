/*
 * Copies or moves the catalog's items to their places on the PC through the shared file-operation
 * queue. RunQueue fills and runs the queue on the main thread while the worker waits in
 * Synchronize. DoExecute marks the finished items before it looks at the outcome, so a later
 * attempt queues only the rest. After a full success the latest location is marked as copied and
 * watched, the queue is emptied and the page gets its reply.
 */
#include "QeseImportFromPath.h"

#include "QeAPI.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeseSetFileGroups.h"
#include "VMCatalog.h"
#include "VMFileOperation.h"
#include "VMLog.h"

using namespace Qt::StringLiterals;
using QeseImportFromPath::EQECopyFailure;

TqeImportFromPath::~TqeImportFromPath()
{
    StopAndWait();
}

void TqeImportFromPath::OnHandleException(const std::exception& AException, bool& AHandled)
{
    // Set before the base handler runs, so that it receives a copy failure as already handled.
    if (dynamic_cast<const EQECopyFailure*>(&AException)) AHandled = true;
    TqeSocketEventThread::OnHandleException(AException, AHandled);
}

bool TqeImportFromPath::RunQueue()
{
    TqecrKernel* core = Core();
    TVMFileOperation* fileOp = QeAPIOf(core).FileOp();
    if (!fileOp) throw EVMException(u"ファイル操作がありません"_s, u"TqeImportFromPath.DoExecute"_s);
    TqePigeon* pigeon = Pigeon();
    bool success = false;
    bool sourceGone = false;
    // The queue and its events belong to the main thread; the run is served there too.
    Synchronize([&] {
        fileOp->Clear();
        TcaItems& items = core->Catalog()->Items();
        for (int i = 0; i < items.Count(); ++i) {
            TcaItem* item = items.Items(i);
            // Skipping copied items is what lets a repeated import carry on where the last one
            // stopped.
            if (item->IsBroken() || item->IsCopied()) continue;
            // The item travels with its queue entry; DoExecute casts PointerA back to TcaItem, so
            // nothing else may be passed here.
            if (!fileOp->Add(item->CopyAndDelete() ? TVMOperationType::otMove : TVMOperationType::otCopy,
                             item->FilePath(), item->CopyPath(), -1, true, false, false, item)) {
                // The source has gone (a medium pulled): nothing is copied.
                VMLog(u"TqeImportFromPath.DoExecute"_s, u"no source -> "_s + item->FilePath(),
                      TVMLogType::ltExclamation);
                sourceGone = true;
                // Leaves only the lambda, before the queue is started. Entries already added stay
                // unprocessed, and sourceGone makes RunQueue return false.
                return;
            }
        }
        fileOp->OnStart = [this, pigeon](TVMFileOperation*, int, qint64, bool& ACancel) {
            InitProgress();
            if (pigeon && pigeon->Status() != TqePigeonStatus::sContinue) ACancel = true;
        };
        fileOp->OnProgress = [this, pigeon](TVMFileOperation*, TVMFileOperationQueue* AQueue, int, int, int, qint64,
                                            qint64 ATotalTransferred, qint64 ATotalSize, const TmeInfo& AInfo,
                                            bool& ACancel) {
            ReportProgressWithEstimate(ATotalTransferred, ATotalSize, AInfo, AQueue ? AQueue->FromPath() : QString());
            if (pigeon && pigeon->Status() != TqePigeonStatus::sContinue) ACancel = true;
        };
        fileOp->OnError = [pigeon](TVMFileOperation*, TVMFileOperationQueue* AQueue, int, int, bool& ACancel) {
            ACancel = true;
            VMLog(u"TqeImportFromPath.OnError"_s, AQueue ? AQueue->FromPath() + u" / "_s + AQueue->ToPath() : QString(),
                  TVMLogType::ltExclamation);
            // The status tells DoExecute that this was no user cancel, so the run ends as
            // EQECopyFailure.
            if (pigeon) pigeon->SetStatus(TqePigeonStatus::sKill);
        };
        fileOp->OnEnd = [this](TVMFileOperation*) { ReportProgress(100, 100, QString()); };
        try {
            success = fileOp->StartWithWaitForFinish();
        } catch (...) {
            // The handlers capture this worker and its pigeon, while the queue lives on. They must
            // come off on both ways out, or a later run would call into a deleted worker.
            fileOp->OnStart = nullptr;
            fileOp->OnProgress = nullptr;
            fileOp->OnError = nullptr;
            fileOp->OnEnd = nullptr;
            throw;
        }
        fileOp->OnStart = nullptr;
        fileOp->OnProgress = nullptr;
        fileOp->OnError = nullptr;
        fileOp->OnEnd = nullptr;
    });
    return success && !sourceGone;
}

void TqeImportFromPath::DoExecute()
{
    InitProgress();
    const bool success = RunQueue();
    // Whatever ended the run, a finished operation has put its item in place; a moved item's
    // source is gone, so it must not be queued again.
    Synchronize([this] {
        TVMFileOperation* fileOp = QeAPIOf(Core()).FileOp();
        for (int i = 0; fileOp && i < fileOp->Count(); ++i) {
            TVMFileOperationQueue* queued = fileOp->Items(i);
            if (queued->Success()) static_cast<TcaItem*>(queued->PointerA())->SetIsCopied(true);
        }
    });
    if (!success) {
        // Without a pigeon this value stays and the failure is reported as a failed copy. Only
        // sUserCancel becomes VMECancel.
        TqePigeonStatus status = TqePigeonStatus::sContinue;
        Synchronize([this, &status] {
            if (TqePigeon* pigeon = Pigeon()) status = pigeon->Status();
        });
        if (status == TqePigeonStatus::sUserCancel) throw VMECancel(QString());
        throw EQECopyFailure(u"copy failed"_s);
    }
    Synchronize([this] {
        TVMFileOperation* fileOp = QeAPIOf(Core()).FileOp();
        TqeRecognize& recognize = QeRecognizeOf(Core());
        if (TqeRecognizeLocation* latest = recognize.LatestLocation()) {
            latest->Copied = true;
            recognize.StartLatestLocationWatcher(latest);
        }
        // Emptied only now, since the marking loop above reads its results. After a failure the
        // entries stay, and RunQueue clears them at its next start.
        fileOp->Clear();
    });
    ReplySuccess();
}
