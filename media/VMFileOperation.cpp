/*
 * Carries out queued renames, deletes, copies and moves on a worker thread. Start creates the
 * thread, whose Run takes the entries in order through Process; copies and moves go on to
 * Transfer, and to Copy when a rename will not do. Handlers run on the thread that constructed the
 * TVMFileOperation: Send blocks the worker until its handler returns, while PostProgress only
 * queues a report. Code that waits for the worker on that thread must therefore keep processing
 * events. FCancel, set by Stop or by a handler, is tested by the worker between steps.
 */
#include "VMFileOperation.h"

#include "VERarChecksum.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarNumber.h"
#include "VMLogger.h"
#include "VMThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray native(const QString& APath) { return QFile::encodeName(APath); }

// The folder part of APath, with its trailing "/" ("" for a bare name).
QString folderOf(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(u'/');
    return slash < 0 ? QString() : APath.left(slash + 1);
}

// For a bare name lastIndexOf gives -1, so mid starts at 0 and returns all of it.
QString nameOf(const QString& APath) { return APath.mid(APath.lastIndexOf(u'/') + 1); }

// A new file beside ATarget, created exclusively with the usual permissions, that takes the
// target's name on Commit and is removed otherwise.
class TPieceFile
{
public:
    explicit TPieceFile(const QString& ATarget) : FTarget(ATarget) {}
    // After a successful Commit both fields are cleared and nothing is undone; on any other way
    // out the unfinished file is closed and removed.
    ~TPieceFile()
    {
        if (FFd >= 0) ::close(FFd);
        if (!FPath.isEmpty()) ::unlink(FPath.constData());
    }
    TPieceFile(const TPieceFile&) = delete;
    TPieceFile& operator=(const TPieceFile&) = delete;

    // Tries up to 16 names made of the target, ".~" and 16 random hex digits. Lying in the
    // target's folder, the file can later take its name by a plain rename.
    bool Open()
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QByteArray path =
                native(FTarget + u".~%1"_s.arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0')));
            FFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (FFd >= 0) {
                // Set only after the exclusive open succeeded, so the destructor never removes a
                // file that was there before.
                FPath = path;
                return true;
            }
            // Only a name already taken is worth another try; a missing folder or a full disk
            // would fail the same way again.
            if (errno != EEXIST) return false;
        }
        return false;
    }
    // write may take only part of the data, so the loop goes on with the rest. After false the
    // file may hold a part, and the caller gives it up whole.
    bool Write(const char* AData, qint64 ASize)
    {
        while (ASize > 0) {
            const ssize_t written = ::write(FFd, AData, size_t(ASize));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            AData += written;
            ASize -= written;
        }
        return true;
    }
    // Up to ASize bytes from ASource's position, copied by the kernel; the count, 0 at the
    // end, -1 when the kernel cannot copy between these files.
    qint64 CopyFrom(int ASource, qint64 ASize)
    {
        for (;;) {
            // With null offsets the kernel uses and advances the positions of both descriptors, so
            // repeated calls carry on where the last one stopped.
            const ssize_t moved = ::copy_file_range(ASource, nullptr, FFd, nullptr, size_t(ASize), 0);
            if (moved < 0 && errno == EINTR) continue;
            return moved;
        }
    }
    // The new file opened again for reading; -1 when it cannot be.
    int OpenForReading() const { return ::open(FPath.constData(), O_RDONLY | O_CLOEXEC); }
    // The order matters: the data is synced if asked, close gets its chance to report an error,
    // and only then does rename replace the target in one step. A failure before that leaves the
    // old target as it was.
    bool Commit(bool ASync)
    {
        if (ASync && ::fsync(FFd) != 0) return false;
        // FFd is cleared before close, so the destructor does not close the number again when
        // close fails.
        const int fd = std::exchange(FFd, -1);
        if (::close(fd) != 0) return false;
        if (::rename(FPath.constData(), native(FTarget).constData()) != 0) return false;
        FPath.clear();
        return true;
    }

private:
    QString FTarget;
    QByteArray FPath;
    int FFd = -1;
};

bool pathExists(const QString& APath) { return VMFileExists(APath) || VMDirectoryExists(APath); }

// Whether a file at ASource and the folder of ATarget lie on one device.
bool sameDevice(const QString& ASource, const QString& ATarget)
{
    struct stat a, b;
    const QString folder = folderOf(ATarget).isEmpty() ? u"."_s : folderOf(ATarget);
    return ::stat(native(ASource).constData(), &a) == 0 && ::stat(native(folder).constData(), &b) == 0
           && a.st_dev == b.st_dev;
}

[[noreturn]] void fail(const char* AMessage) { throw std::runtime_error(AMessage); }

// Its address marks the default: SourcesAhead compares the stored function with it before it works
// out CRCs ahead.
bool systemFileCRC(const QString& APath, QString& ACrc) { return VMGetCRC32FromFile(APath, ACrc); }

}  // namespace

TVMFileOperationQueue* TVMFileOperationQueueList::Add()
{
    FItems.push_back(std::make_unique<TVMFileOperationQueue>());
    // The list owns the entry. The pointer stays good when more are added, since growth moves the
    // unique_ptr and not the object.
    return FItems.back().get();
}

// The worker of one run. The owner's handlers touch its non-atomic fields only while it is blocked
// in Send, so these need no lock.
class TVMFileOperationThread : public TVMThread
{
public:
    explicit TVMFileOperationThread(TVMFileOperation* AOwner) : FOwner(AOwner) {}
    ~TVMFileOperationThread() override { StopAndWait(); }

    TVMFileOperation* FOwner;
    std::atomic<bool> Success{false};
    // True from construction, so a wait begun right after Start does not take a thread that has
    // yet to run for one that has ended.
    std::atomic<bool> IsRunning{true};
    TVMFileOperationQueue* Current = nullptr;
    // Bytes of the current entry; TotalTransferred adds the sizes of the entries that have already
    // succeeded.
    std::atomic<qint64> Transferred{0};
    std::atomic<qint64> TotalTransferred{0};
    // Once set, it holds for the rest of the run: existing targets raise no event, and the last
    // OverWrite and AutoRename answers stay in force.
    bool SkipSamePathEvent = false;
    bool OverWrite = false;
    bool AutoRename = false;
    bool OverWriteI = false;
    bool AutoRenameI = false;
    int Retry = 0;
    int MaxRetry = 10;

private:
    TVMCrcAhead* FAhead = nullptr;          // during a run
    QStringList FAheadPaths;                // the sources worked out ahead
    std::vector<qsizetype> FAheadIndex;     // each entry's place among them, or -1
    int FCurrentIndex = 0;
    bool FCopyCrcKnown = false;             // the last copy's CRC, read back as it was written
    QString FCopyCrc;

protected:
    void DoExecute() override
    {
        try {
            Run();
        } catch (const std::exception& e) {
            VMLog(u"TVMFileOperationThread"_s, QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
        }
        // Must turn false before HandleEnd is sent: StartWithWaitForFinish sleeps until an event
        // arrives and then tests it, and this may be the last event to wake it.
        IsRunning = false;
        FOwner->Send([this] { FOwner->HandleEnd(); });
    }

private:
    bool Stopping() const { return isInterruptionRequested() || FOwner->FCancel; }

    void Run()
    {
        FOwner->Send([this] { FOwner->HandleStart(); });
        if (Stopping()) return;
        const int count = FOwner->Count();
        const std::unique_ptr<TVMCrcAhead> ahead = SourcesAhead();
        FAhead = ahead.get();
        // Declared after ahead and so run before it is destroyed, which keeps FAhead from pointing
        // at a dead object.
        const auto forget = qScopeGuard([this] { FAhead = nullptr; });
        for (int i = 0; i < count; ++i) {
            TVMFileOperationQueue* entry = FOwner->Items(i);
            Current = entry;
            FCurrentIndex = i;
            Transferred = 0;
            if (Stopping()) return;
            FOwner->Send([this] { FOwner->HandleEntryStart(); });
            // An entry that succeeded in an earlier run is passed over, so a new Start after a
            // failure goes on with what is left.
            if (entry->Success()) continue;
            switch (Process(entry)) {
            case TOutcome::Done:
                // Its file is in place: a cancel that came meanwhile ends the run after it.
                entry->SetSuccess(true);
                if (Stopping()) return;
                break;
            // Success stays false for a skipped entry, so a later run tries it again.
            case TOutcome::Skipped: break;
            case TOutcome::Cancelled:
            case TOutcome::Failed: return;
            }
        }
        // Reached only when the loop has gone through all entries, done or skipped; a cancel or a
        // failed entry returns earlier.
        Success = true;
    }

    // The sources' CRCs worked out ahead of the copies, with the system's CRC only.
    std::unique_ptr<TVMCrcAhead> SourcesAhead()
    {
        // target gives null when another kind of callable is stored. A replaced FileCRC thus turns
        // the work ahead off, and its own results are used throughout.
        const auto* fileCRC = FOwner->FSystem.FileCRC.target<bool (*)(const QString&, QString&)>();
        if (!fileCRC || *fileCRC != &systemFileCRC) return nullptr;
        FAheadPaths.clear();
        // One slot for each entry: a delete, a checked copy and a checked move give -1, 0 and 1.
        FAheadIndex.assign(size_t(FOwner->Count()), -1);
        for (int i = 0; i < FOwner->Count(); ++i) {
            const TVMFileOperationQueue* entry = FOwner->Items(i);
            if (entry->Success() || !entry->CRCCheck()
                || (entry->OperationType() != TVMOperationType::otCopy
                    && entry->OperationType() != TVMOperationType::otMove))
                continue;
            FAheadIndex[size_t(i)] = FAheadPaths.size();
            FAheadPaths.append(entry->FromPath());
        }
        if (FAheadPaths.isEmpty()) return nullptr;
        return std::make_unique<TVMCrcAhead>(FAheadPaths);
    }

    // The source's CRC worked out ahead, on the entry's first attempt.
    bool SourceCrcAhead(const TVMFileOperationQueue* AEntry, QString& ACrc)
    {
        // A retry hashes the source again instead of using a value from before the failure.
        if (!FAhead || Retry > 0) return false;
        const qsizetype index = FAheadIndex[size_t(FCurrentIndex)];
        // The path is compared in case the entry's FromPath has changed since the list was made.
        return index >= 0 && FAheadPaths[index] == AEntry->FromPath() && FAhead->Take(index, ACrc);
    }

    void Skip(TVMFileOperationQueue* AEntry)
    {
        AEntry->SetIsSkip(true);
        // HandleDone reports the entry as fully transferred. Its size leaves the total again at
        // the next HandleEntryStart, because Recount adds up only successful entries.
        FOwner->Send([this] { FOwner->HandleDone(); });
    }

    enum class TOutcome {
        Done,       // carried out, whatever cancel came meanwhile
        Skipped,    // passed over; the run goes on
        Cancelled,  // cancelled before the transfer
        Failed      // given up
    };

    // A rename or delete gets one attempt and is skipped on failure. A copy or move first settles
    // the target's name, then repeats Transfer until it succeeds, is cancelled or runs out of
    // attempts.
    TOutcome Process(TVMFileOperationQueue* AEntry)
    {
        Retry = 0;
        switch (AEntry->OperationType()) {
        case TVMOperationType::otRename:
            // rename would replace an existing file without asking, so a target already there is
            // ruled out first.
            if (pathExists(AEntry->ToPath())
                || ::rename(native(AEntry->FromPath()).constData(), native(AEntry->ToPath()).constData()) != 0) {
                Skip(AEntry);
                return TOutcome::Skipped;
            }
            FOwner->Send([this] { FOwner->HandleDone(); });
            return TOutcome::Done;
        case TVMOperationType::otDelete: {
            bool done = false;
            if (VMFileExists(AEntry->FromPath()))
                done = VMDeleteFile(AEntry->FromPath());
            else if (VMDirectoryExists(AEntry->FromPath()))
                done = VMDeleteDirectory(AEntry->FromPath(), false);
            if (!done) {
                Skip(AEntry);
                return TOutcome::Skipped;
            }
            FOwner->Send([this] { FOwner->HandleDone(); });
            return TOutcome::Done;
        }
        case TVMOperationType::otCopy:
        case TVMOperationType::otMove:
            break;
        }
        if (VMFileExists(AEntry->ToPath())) {
            OverWriteI = AEntry->AllowOverWrite();
            AutoRenameI = AEntry->AutoRename();
            if (!SkipSamePathEvent) {
                // The entry's own settings are the answer proposed to OnSamePath, and they stand
                // when there is no handler.
                OverWrite = OverWriteI;
                AutoRename = AutoRenameI;
                FOwner->Send([this] { FOwner->HandleSamePath(); });
            }
            if (AutoRename && !OverWrite) {
                AEntry->SetIsRenamed(true);
                // Add sets RenamedPath to ToPath, so a new entry asks for a name at least once,
                // and again as long as the name it gets is taken.
                while (VMFileExists(AEntry->RenamedPath())) {
                    if (!VMForceDirectories(folderOf(AEntry->ToPath())))
                        fail("TVMFileOperationThread: VMForceDirectories Failed(1)");
                    FOwner->Send([this] { FOwner->HandleRename(); });
                    if (Stopping()) return TOutcome::Cancelled;
                }
            } else if (!OverWrite) {
                Skip(AEntry);
                return TOutcome::Skipped;
            }
        }
        const QString target = AEntry->IsRenamed() ? AEntry->RenamedPath() : AEntry->ToPath();
        if (!VMForceDirectories(folderOf(AEntry->ToPath())))
            fail("TVMFileOperationThread: VMForceDirectories Failed(2)");
        Retry = 0;
        for (;;) {
            if (Stopping()) return TOutcome::Cancelled;
            try {
                Transfer(AEntry, target);
                // Clears a mark left by an earlier run that skipped this entry.
                AEntry->SetIsSkip(false);
                FOwner->PostProgress(AEntry);
                return TOutcome::Done;
            } catch (const std::exception& e) {
                VMLog(u"TVMFileOperationThread"_s,
                      QString::fromLocal8Bit(e.what()) + u" "_s + AEntry->FromPath() + u" -> "_s + target,
                      TVMLogType::ltExclamation);
                ++Retry;
                FOwner->Send([this] {
                    // HandleProgress drops totals that do not rise. The next attempt starts from a
                    // lower one, and -1 lets its first report through.
                    FOwner->FPrevTotalTransferredSize = -1;
                    FOwner->HandleError();
                });
                // With MaxRetry at 10 the tenth failure gives up, after nine pauses.
                if (Retry >= MaxRetry || Stopping()) return TOutcome::Failed;
                FOwner->FSystem.Sleep(FOwner->FSystem.RetryPauseMSec, [this] { return Stopping(); });
            }
        }
    }

    void Transfer(TVMFileOperationQueue* AEntry, const QString& ATarget)
    {
        const bool move = AEntry->OperationType() == TVMOperationType::otMove;
        QString sourceCrc;
        FCopyCrcKnown = false;
        // Hashed before anything moves, because a rename leaves no source to read. The value
        // worked out ahead is preferred, and FileCRC reads the file when there is none.
        if (AEntry->CRCCheck() && !SourceCrcAhead(AEntry, sourceCrc)
            && !FOwner->FSystem.FileCRC(AEntry->FromPath(), sourceCrc))
            fail("TVMFileOperationThread: CRC Error");
        bool copied = true;
        // On one device a move is only a rename. EXDEV is still possible there, for example
        // between two mounts of one file system, and then the file is copied.
        if (move && sameDevice(AEntry->FromPath(), ATarget)) {
            if (::rename(native(AEntry->FromPath()).constData(), native(ATarget).constData()) == 0)
                copied = false;
            else if (errno != EXDEV)
                fail("TVMFileOperationThread: MoveFileWithProgress Failed");
        }
        if (copied) Copy(AEntry->FromPath(), ATarget, move);
        Transferred = AEntry->Size();
        // Set here as well because a rename does not go through Copy, which counts the bytes as
        // they move.
        TotalTransferred = FOwner->FSuccessedSize + AEntry->Size();
        VMClearReadOnly(ATarget);
        if (AEntry->CRCCheck()) {
            QString targetCrc;
            bool read = true;
            // Copy may already have read the new file back; otherwise the target is read once more
            // here.
            if (copied && FCopyCrcKnown)
                targetCrc = FCopyCrc;
            else
                read = FAhead ? FAhead->Hash(ATarget, targetCrc) : FOwner->FSystem.FileCRC(ATarget, targetCrc);
            if (!read || targetCrc != sourceCrc) {
                // A copy that does not match its source is not left behind.
                if (copied) VMDeleteFile(ATarget);
                fail("TVMFileOperationThread: CRC Error");
            }
        }
        // Deleted last, after the copy has been committed and any CRC compared. A cancel that came
        // meanwhile keeps the source beside its copy.
        if (move && copied && !FOwner->FCancel) VMDeleteFile(AEntry->FromPath());
    }

    // Copies in pieces into a temporary file beside the target, which replaces the
    // target only once it is whole. A move (ASync) puts the copy on the disk before its
    // source is deleted; a copy keeps its source and leaves the writing to the system.
    void Copy(const QString& AFrom, const QString& ATo, bool ASync)
    {
        // Only a regular file is copied: a FIFO would block the copy, a device never end it.
        const int source = VMOpenRegularFile(AFrom, -1);
        if (source < 0) fail("TVMFileOperationThread: CopyEx Failed");
        const auto closeSource = qScopeGuard([source] { ::close(source); });
        TPieceFile target(ATo);
        if (!target.Open()) fail("TVMFileOperationThread: CopyEx Failed");
        // With the CRC check, the new file's pieces are read back and hashed on the CRC
        // threads while the next ones are written.
        const int readBack = FAhead && Current->CRCCheck() ? target.OpenForReading() : -1;
        qint64 done = 0;
        // Without a second descriptor the copy still goes on, and Transfer hashes the target
        // afterwards.
        bool streaming = readBack >= 0;
        if (streaming) FAhead->StreamStart(readBack);
        // On an exception this ends the stream before readBack is closed, and runs before target's
        // destructor removes the file being read.
        const auto endReadBack = qScopeGuard([&] {
            QString crc;
            if (streaming) FAhead->StreamEnd(done, crc);  // waits for the pieces in hand
            if (readBack >= 0) ::close(readBack);
        });
        const qint64 base = FOwner->FSuccessedSize;
        // At least 1, since a request for 0 bytes returns 0, which the loop takes for the end of
        // the file.
        const qint64 chunk = qMax<qint64>(FOwner->FSystem.ChunkSize, 1);
        QByteArray buffer;
        // The kernel copies between the files without a trip through this process while it
        // can; a file system that cannot makes the rest go through the buffer.
        bool inKernel = true;
        for (;;) {
            qint64 moved = -1;
            if (inKernel) {
                moved = target.CopyFrom(source, chunk);
                // Falling back is possible only while nothing has been copied, so the buffer
                // starts at the first byte. A later failure throws, and the next attempt begins
                // with a new file.
                if (moved < 0 && done == 0) inKernel = false;
                else if (moved < 0) fail("TVMFileOperationThread: CopyEx Failed");
                // Some file systems report no data where there is some: the buffer decides.
                else if (moved == 0 && done == 0) inKernel = false;
            }
            if (!inKernel) {
                if (buffer.isEmpty()) buffer.resize(qsizetype(chunk));
                moved = ::read(source, buffer.data(), size_t(buffer.size()));
                if (moved < 0 && errno == EINTR) continue;
                if (moved < 0) fail("TVMFileOperationThread: CopyEx Failed");
                if (moved > 0 && !target.Write(buffer.constData(), moved)) fail("TVMFileOperationThread: CopyEx Failed");
            }
            // An empty source comes here by both ways: the kernel gives 0, read then gives 0 too,
            // and an empty target is committed.
            if (moved == 0) break;
            done += moved;
            if (streaming) FAhead->StreamUpTo(done);
            Transferred = done;
            // With 300 bytes in finished entries and 50 of this one copied, the total is 350.
            TotalTransferred = base + done;
            FOwner->PostProgress(Current);
            // The exception leaves the old target untouched, as target's destructor removes the
            // partial file. Process then finds the run stopping and does not retry.
            if (FOwner->FCancel) fail("TVMFileOperationThread: CopyEx Failed");
        }
        if (!target.Commit(ASync)) fail("TVMFileOperationThread: CopyEx Failed");
        VMCopyFileDate(AFrom, ATo);
        if (streaming) {
            // Cleared first, so the guard above does not end the stream a second time.
            streaming = false;
            // Good only when the target is the file that was read back.
            struct stat readStat, named;
            FCopyCrcKnown = FAhead->StreamEnd(done, FCopyCrc) && ::fstat(readBack, &readStat) == 0
                            && ::stat(native(ATo).constData(), &named) == 0 && readStat.st_dev == named.st_dev
                            && readStat.st_ino == named.st_ino;
        }
    }
};

// An empty TickCount, FileCRC or Sleep gets a default, so the later calls need no test.
TVMFileOperation::TVMFileOperation(TVMFileOperationSystem ASystem) : FSystem(std::move(ASystem))
{
    if (!FSystem.TickCount) FSystem.TickCount = VMTickCount32;
    if (!FSystem.FileCRC) FSystem.FileCRC = &systemFileCRC;
    if (!FSystem.Sleep) FSystem.Sleep = [](int AMSec, const std::function<bool()>& AStop) {
        // Sleeps in pieces so that a stop is noticed soon: 120 becomes 50, 50 and 20, with AStop
        // asked before each.
        for (int left = AMSec; left > 0 && !AStop(); left -= 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(qMin(left, 50)));
    };
    // It belongs to the constructing thread, and Send and PostProgress deliver the handlers there.
    FProcHandle = new QObject;
}

TVMFileOperation::~TVMFileOperation()
{
    // Must come before the delete: Stop uses FProcHandle to find the handlers' thread and to serve
    // it.
    Stop();
    delete FProcHandle;
}

// Gives null and queues nothing when the source does not exist at this moment. The returned entry
// belongs to the list.
TVMFileOperationQueue* TVMFileOperation::Add(TVMOperationType AOperationType, const QString& AFromPath,
                                             const QString& AToPath, qint64 ASize, bool AAllowOverWrite,
                                             bool AAutoRename, bool ACRCCheck, void* APointerA, void* APointerB,
                                             void* APointerC)
{
    const bool isFolder = VMDirectoryExists(AFromPath);
    if (!isFolder && !VMFileExists(AFromPath)) return nullptr;
    TVMFileOperationQueue* entry = FQueues.Add();
    entry->SetOperationType(AOperationType);
    entry->SetFromPath(AFromPath);
    entry->SetToPath(AToPath);
    entry->SetRenamedPath(AToPath);
    // A negative size is replaced by the file's real one; a folder keeps the size it was given.
    entry->SetSize(!isFolder && ASize < 0 ? VMGetFileSize(AFromPath) : ASize);
    entry->SetAllowOverWrite(AAllowOverWrite);
    entry->SetAutoRename(AAutoRename);
    entry->SetCRCCheck(ACRCCheck);
    entry->SetPointerA(APointerA);
    entry->SetPointerB(APointerB);
    entry->SetPointerC(APointerC);
    return entry;
}

bool TVMFileOperation::Start()
{
    if (FThread && FThread->IsRunning) return false;
    // Clears away the ended thread and its meter. It also sets FCancel, which is why that is reset
    // only further down.
    Stop();
    qint64 total = 0;
    for (int i = 0; i < Count(); ++i) total += Items(i)->Size();
    FMeter = std::make_unique<TVMMeter>(0, total, [this](TVMMeter*, qint64& ATransferred) {
        ATransferred = FThread && !FThread->isInterruptionRequested() ? FThread->TotalTransferred.load() : 0;
    }, FSystem.MeterClock);
    // Paired with the EndOperation in Stop, which is reached only when there is a thread to free.
    BeginOperation();
    FCancel = false;
    FThread = std::make_unique<TVMFileOperationThread>(this);
    FThread->start();
    return true;
}

bool TVMFileOperation::StartWithWaitForFinish()
{
    if (!Start()) return false;
    // On the handlers' thread a plain wait would never end, since the worker's first Send needs
    // this thread to run HandleStart.
    if (QThread::currentThread() == FProcHandle->thread()) {
        while (FThread->IsRunning) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        FThread->wait();
    }
    // Read before Stop, which frees the thread.
    const bool result = FThread->Success;
    Stop();
    return result;
}

bool TVMFileOperation::Stop()
{
    // A running copy looks at FCancel between pieces. The interruption request below also ends the
    // run through Stopping, and makes the meter read 0.
    FCancel = true;
    if (!FThread) return true;
    FThread->requestInterruption();
    // The thread may be waiting for a handler on the queue's thread: keep serving them.
    if (QThread::currentThread() == FProcHandle->thread()) {
        while (!FThread->wait(QDeadlineTimer(5))) QCoreApplication::processEvents();
    } else {
        FThread->wait();
    }
    // Freed where the handlers run, so that no handler sees them go.
    Send([this] {
        FMeter.reset();
        FThread.reset();
        EndOperation();
    });
    return true;
}

void TVMFileOperation::Clear() { FQueues.Clear(); }

// Only the outermost call restarts the delay clock, so a caller that wraps several runs in one
// pair gets a single delay for them all.
void TVMFileOperation::BeginOperation()
{
    if (FBeginOPCount <= 0) {
        FBeginOPCount = 0;
        FDelayStarted = false;
        FOPStartTick = FSystem.TickCount();
    }
    ++FBeginOPCount;
}

void TVMFileOperation::EndOperation() { FBeginOPCount = qMax(FBeginOPCount - 1, 0); }

void TVMFileOperation::OperationInitializing()
{
    DelayCheck();
    if (OnInitializing) OnInitializing(this);
}

void TVMFileOperation::DelayCheck()
{
    // The unsigned 32-bit difference stays right when the tick counter wraps: a start of
    // 4294967290 and a present tick of 10 give 16.
    if (!FDelayStarted && quint32(FSystem.TickCount() - FOPStartTick) > FDelayStartMSec) {
        FDelayStarted = true;
        if (OnDelayStart) OnDelayStart(this);
    }
}

// Sums are built afresh from the entries. Skipped ones count in FTotalSize but not in
// FSuccessedSize.
void TVMFileOperation::Recount()
{
    FTotalSize = 0;
    FSuccessedSize = 0;
    FSuccessedNum = 0;
    for (int i = 0; i < Count(); ++i) {
        const TVMFileOperationQueue* entry = Items(i);
        FTotalSize += entry->Size();
        if (entry->Success()) {
            FSuccessedSize += entry->Size();
            ++FSuccessedNum;
        }
    }
}

void TVMFileOperation::Send(const std::function<void()>& AHandler)
{
    // A blocking queued call to the current thread would deadlock, so there the handler is called
    // directly.
    if (QThread::currentThread() == FProcHandle->thread())
        AHandler();
    else
        QMetaObject::invokeMethod(FProcHandle, AHandler, Qt::BlockingQueuedConnection);
}

void TVMFileOperation::PostProgress(TVMFileOperationQueue* AQueue)
{
    // The totals are set before this: a report of the same entry still to be handled reads
    // them after it clears its mark, so it shows them.
    if (FProgressPosted.exchange(AQueue) == AQueue) return;
    QMetaObject::invokeMethod(FProcHandle, [this, AQueue] {
        TVMFileOperationQueue* posted = AQueue;
        // Clears the mark only if it still names this entry; the mark of a newer one stays.
        FProgressPosted.compare_exchange_strong(posted, nullptr);
        HandleProgress(AQueue);
    }, Qt::QueuedConnection);
}

void TVMFileOperation::HandleStart()
{
    Recount();
    DelayCheck();
    if (OnStart) {
        bool cancel = FCancel;
        OnStart(this, Count(), FTotalSize, cancel);
        // The worker tests FCancel as soon as this Send returns, so a cancel in OnStart stops the
        // run before the first entry.
        FCancel = cancel;
    }
}

void TVMFileOperation::HandleEntryStart()
{
    DelayCheck();
    FPrevTotalTransferredSize = -1;
    Recount();
    FThread->Transferred = 0;
    FThread->TotalTransferred = FSuccessedSize;
    // From here on, reports still queued for the previous entry no longer match and HandleProgress
    // drops them.
    FCurrent = FThread->Current;
    HandleProgress(FCurrent);
}

void TVMFileOperation::HandleProgress(TVMFileOperationQueue* AQueue)
{
    // A thread that has just ended still has its last pieces to report: they come before
    // its end on this thread.
    if (!FThread || AQueue != FCurrent) return;
    DelayCheck();
    const qint64 total = FThread->TotalTransferred;
    // A report passes only when the total has risen since the last one, or when -1 marks a fresh
    // start.
    if (FPrevTotalTransferredSize >= 0 && FPrevTotalTransferredSize >= total) return;
    FPrevTotalTransferredSize = total;
    if (!OnProgress) return;
    const TmeInfo info = FMeter ? FMeter->Info() : TmeInfo{};
    bool cancel = FCancel;
    // FSuccessedNum counts the entries done at the last Recount, so with two done the current one
    // is shown as 3.
    OnProgress(this, AQueue, FSuccessedNum + 1, Count(), VMPercent(total, FTotalSize), FThread->Transferred, total,
               FTotalSize, info, cancel);
    FCancel = cancel;
}

// Turns the two flags into one choice for the handler and back again. Overwriting wins if both are
// set; after an answer at most one is.
void TVMFileOperation::HandleSamePath()
{
    DelayCheck();
    if (!OnSamePath) return;
    TVMFileOperationThread& thread = *FThread;
    TVMSamePathFunctionType function = thread.OverWrite    ? TVMSamePathFunctionType::spftOverwrite
                                       : thread.AutoRename ? TVMSamePathFunctionType::spftRename
                                                           : TVMSamePathFunctionType::spftSkip;
    bool skipEvent = false;
    bool cancel = FCancel;
    OnSamePath(this, thread.Current, function, skipEvent, cancel);
    FCancel = cancel;
    thread.OverWrite = function == TVMSamePathFunctionType::spftOverwrite;
    thread.AutoRename = function == TVMSamePathFunctionType::spftRename;
    if (skipEvent) thread.SkipSamePathEvent = true;
}

void TVMFileOperation::HandleRename()
{
    DelayCheck();
    TVMFileOperationQueue* entry = FThread->Current;
    const QString folder = folderOf(entry->ToPath());
    const QString name = nameOf(entry->ToPath());
    QString newName;
    if (OnRename) {
        bool cancel = FCancel;
        OnRename(this, entry, newName, cancel);
        FCancel = cancel;
    }
    // An empty name or the old one in other case is refused, and a numbered name is used. For the
    // folder /a/ both c.txt and /a/c.txt give /a/c.txt.
    if (!newName.isEmpty() && newName.compare(name, Qt::CaseInsensitive) != 0)
        entry->SetRenamedPath(newName.startsWith(folder) ? newName : folder + newName);
    else
        entry->SetRenamedPath(VMGetNumberedFileName(folder, name, 1, u"%s_%d"_s));
}

void TVMFileOperation::HandleDone()
{
    DelayCheck();
    TVMFileOperationQueue* entry = FThread->Current;
    FThread->Transferred = entry->Size();
    FThread->TotalTransferred = FSuccessedSize + entry->Size();
    // Already on the handlers' thread, this only queues the report, which comes after HandleDone
    // has returned.
    PostProgress(entry);
}

void TVMFileOperation::HandleError()
{
    // Without a handler the worker still logs and retries; with one, setting cancel ends the
    // attempts.
    if (!OnError) return;
    bool cancel = FCancel;
    OnError(this, FThread->Current, FThread->Retry, FThread->MaxRetry, cancel);
    FCancel = cancel;
}

void TVMFileOperation::HandleEnd()
{
    // The last entry's success was set after its last report, so the sums are renewed before
    // OnEnd. The worker waits in Send until OnEnd returns.
    Recount();
    if (OnEnd) OnEnd(this);
}
