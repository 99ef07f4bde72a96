#include "VMLogger.h"

#include "VERarFile.h"
#include "VMDebugFeed.h"
#include "VMException.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <mutex>
#include <utility>

namespace {

constexpr quint32 kReportDelay = 60000;   // a report waits this long after the last error
constexpr qint64 kReportMinSize = 8;      // an error file of at most this many bytes holds no error
constexpr char kBom[] = "\xEF\xBB\xBF";

const QString kLoggerSection = QStringLiteral("velto-mar logger");
const QString kLogOpenFailed = QStringLiteral("ログファイルが書き込み不可能です、Windowsを再起動してください -> %1");
const QString kErrorOpenFailed =
    QStringLiteral("エラーログファイルが書き込み不可能です、Windowsを再起動してください -> %1");
const QString kLogCloseFailed = QStringLiteral("ログファイルのクローズに失敗しました、Windowsを再起動してください -> %1");
const QString kErrorCloseFailed =
    QStringLiteral("エラーログファイルのクローズに失敗しました、Windowsを再起動してください -> %1");
const QString kLogRotateFailed =
    QStringLiteral("ログファイルのローテーションに失敗しました、Windowsを再起動してください -> %1 -> %2");
const QString kErrorRotateFailed =
    QStringLiteral("エラーログファイルのローテーションに失敗しました、Windowsを再起動してください -> %1 -> %2");
const QString kQueueFull = QStringLiteral("##### Log queue full -> %1 lines dropped");
constexpr qsizetype kBatchBytes = 4 * 1024 * 1024;  // the most taken from the queue for one write
const QString kFolderFallback = QStringLiteral("ログフォルダーに書き込めないため、ユーザーのフォルダーに記録します -> %1 -> %2");

// --- Files (minimal stand-ins for the file routines of the foundation)

void writeAll(QFile& AFile, QByteArrayView ABytes)
{
    if (AFile.write(ABytes.data(), ABytes.size()) != ABytes.size())
        throw Exception(QStringLiteral("write failed -> %1 -> %2").arg(AFile.fileName(), AFile.errorString()));
}

// Opens for appending, making the folder when missing; an empty file gets the BOM.
std::unique_ptr<QFile> openForAppend(const QString& APath, const QString& AFailure)
{
    VMForceDirectories(QFileInfo(APath).absolutePath());
    auto file = std::make_unique<QFile>(APath);
    if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) &&
        (file->size() > 0 || file->write(kBom, 3) == 3))
        return file;
    const Exception inner(file->errorString());
    throw EVMException(AFailure.arg(APath), QString(), &inner);
}

void closeFile(std::unique_ptr<QFile>& AFile, const QString& AFailure)
{
    if (!AFile) return;
    const std::unique_ptr<QFile> file = std::move(AFile);
    const bool flushed = file->flush();
    file->close();
    if (flushed) return;
    const Exception inner(file->errorString());
    throw EVMException(AFailure.arg(file->fileName()), QString(), &inner);
}

bool copyOver(const QString& ASource, const QString& ATarget)
{
    return VMCopyFile(ASource, ATarget, /*overwrite*/ true, /*copy date*/ true, /*CRC check*/ false);
}

void makeEmpty(const QString& APath)
{
    if (!VMCreatePreallocatedFile(APath, 0)) throw Exception(QStringLiteral("cannot empty -> %1").arg(APath));
}

QString exceptionMessage(const std::exception& AError)
{
    if (const auto* e = dynamic_cast<const Exception*>(&AError)) return e->Message();
    return QString::fromUtf8(AError.what());
}

// --- Running logger

std::mutex g_startLock;  // serialises start and stop
std::mutex g_loggerLock;
std::shared_ptr<TVMLogger> g_logger;

// A collection handed to the main thread. The logger thread may give up waiting (when it
// is stopping); the call then finds Abandoned set and leaves the logger alone.
}  // namespace

struct TVMLogger::TCollectRequest
{
    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false;
    bool Abandoned = false;
};

void VMStartLogging(const TVMLoggerSettings& ASettings)
{
    std::lock_guard start(g_startLock);
    VMInstallExceptionHooks();
    if (TVMLogger::Running()) return;
    auto logger = std::make_shared<TVMLogger>(ASettings);
    {
        std::lock_guard guard(g_loggerLock);
        g_logger = logger;
        VMSetErrorFileWriter(logger);
    }
    VMSetLoggerInstance(logger);
    logger->Start();
}

void VMStopLogging() noexcept
{
    try {
        std::lock_guard start(g_startLock);
        std::shared_ptr<TVMLogger> logger;
        {
            std::lock_guard guard(g_loggerLock);
            logger.swap(g_logger);
            if (logger) VMSetErrorFileWriter(nullptr);
        }
        if (logger) {
            if (VMLoggerInstance() == logger) VMSetLoggerInstance(nullptr);
            logger->Stop();
        }
    } catch (...) {
    }
    try {
        VMRemoveExceptionHooks();
    } catch (...) {
    }
}

TVMLogger::TVMLogger(const TVMLoggerSettings& ASettings)
    : FSettings(ASettings), FLogs(ASettings.QueueLimit, ASettings.QueueWakeBytes, [this] { WakeUp(); })
{
    if (!FSettings.TickCount) FSettings.TickCount = VMTickCount32;
    if (!FSettings.DebugOut) FSettings.DebugOut = VMDebugOut;
    FSettings.IdleSleepMs = qMax(1, FSettings.IdleSleepMs);

    Report(kLoggerSection, QStringLiteral("##### Logging Start -> ") + VMLogProgramFile(), TVMLogType::ltNormal);
    try {
        try {
            OpenFiles();
        } catch (const std::exception&) {
            // A folder beside a read-only program: keep the logs in the user's own folder.
            const QString from = QFileInfo(VMLogFile()).absolutePath();
            const QString to = VMUserLogFolder();
            if (QDir(from) == QDir(to)) throw;
            VMSetLogFile(to + QFileInfo(VMLogFile()).fileName());
            VMSetLogBackupFile(to + QFileInfo(VMLogBackupFile()).fileName());
            VMSetErrorFile(to + QFileInfo(VMErrorFile()).fileName());
            VMSetErrorBackupFile(to + QFileInfo(VMErrorBackupFile()).fileName());
            OpenFiles();
            Report(kLoggerSection, kFolderFallback.arg(from, to), TVMLogType::ltExclamation);
        }
    } catch (...) {
        ClearLogs();
        throw;
    }
    // Errors left by an earlier run are reported about a minute after the start.
    const QFileInfo error(VMErrorFile());
    if (error.exists() && error.size() > 0) FLatestErrorTick = FSettings.TickCount();
}

TVMLogger::~TVMLogger()
{
    try {
        Stop();
    } catch (...) {
    }
    ClearLogs();
    try {
        std::lock_guard guard(FLockObj);
        CloseFiles();
    } catch (...) {
    }
}

std::shared_ptr<TVMLogger> TVMLogger::Running()
{
    std::lock_guard guard(g_loggerLock);
    return g_logger;
}

void TVMLogger::Start()
{
    if (FThread) return;
    FThread.reset(QThread::create([this] { Execute(); }));
    FThread->setObjectName(QStringLiteral("TVMLogger"));
    FThread->start();
}

void TVMLogger::Stop()
{
    if (!FThread) return;
    {
        std::lock_guard guard(FWakeLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread->wait();
}

void TVMLogger::Report(const QString& ASection, const QString& AMsg, TVMLogType ALogType) noexcept
{
    try {
        if (VMLogUnderDebugger())
            VMDebugOut(VMFormatLogLine({ALogType, QDateTime::currentMSecsSinceEpoch(), ASection, AMsg}));
        FLogs.Push(ASection, AMsg, ALogType);
    } catch (const std::exception& e) {
        VMDebugOut(exceptionMessage(e));
    } catch (...) {
    }
}

void TVMLogger::Execute()
{
    VMSetupDebugFeed({.ServerPath = FSettings.DebugWindowServer,
                      .TickCount = FSettings.TickCount,
                      .AckTimeoutMs = FSettings.DebugAckTimeoutMs});
    while (!FStop) {
        // A large collection is written in several batches before the next collection.
        if (FQueue.isEmpty()) FLogs.HasCollected() ? MakeQueue() : Collect();
        const bool due = ReportDue();
        if (FQueue.isEmpty() && !due) {
            if (FStop) break;
            IdleWait();
            continue;
        }
        // A turn that failed pauses, so a lasting failure does not spin.
        if (!Turn(due)) IdleWait();
    }
    // What was queued since the last collection is still written.
    CollectLogs();
    for (;;) {
        if (FQueue.isEmpty()) MakeQueue();
        if (FQueue.isEmpty() || !Turn(false)) break;
    }
    VMCloseDebugFeed();
}

bool TVMLogger::Turn(bool AReportDue)
{
    try {
        if (!FQueue.isEmpty()) {
            WriteQueue();
            // Written once only, whatever the debug feed does.
            QByteArray batch;
            batch.swap(FQueue);
            // Decoded only for a viewer that is there.
            if (!VMDebugWindowLinked()) VMProbeDebugWindow();
            if (VMDebugWindowLinked()) VMSendToDebugWindow(QString::fromUtf8(batch));
            // The buffer serves the next batch, unless one long line made it large.
            if (batch.capacity() <= 2 * kBatchBytes) {
                batch.truncate(0);
                FQueue.swap(batch);
            }
        }
        if (OpenSize(false) > FSettings.RotateSize) RotateLogFile();
        if (OpenSize(true) > FSettings.RotateSize) RotateErrorFile();
        if (AReportDue) SendReport();
        if (FReported) ResetErrorFile();
        return true;
    } catch (const std::exception& e) {
        DebugOut(QStringLiteral("debug message error -> ") + exceptionMessage(e));
    } catch (...) {
        DebugOut(QStringLiteral("debug message error -> unknown"));
    }
    return false;
}

bool TVMLogger::ReportDue() const
{
    const quint32 last = FLatestErrorTick;
    if (last == 0 || FReporting) return false;
    if (quint32(FSettings.TickCount() - last) <= kReportDelay) return false;
    const QFileInfo error(VMErrorFile());
    return error.exists() && error.size() > kReportMinSize;
}

void TVMLogger::Collect()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || FStop || app->thread() == QThread::currentThread() || QueueOverloaded()) {
        CollectLogs();
        MakeQueue();
        return;
    }
    auto request = std::make_shared<TCollectRequest>();
    // A filling queue wakes this wait (WakeUp).
    {
        std::lock_guard guard(FWakeLock);
        FWaiting = request;
    }
    const struct TForget
    {
        TVMLogger& Logger;
        ~TForget()
        {
            std::lock_guard guard(Logger.FWakeLock);
            Logger.FWaiting.reset();
        }
    } forget{*this};
    QMetaObject::invokeMethod(
        app,
        [this, request] {
            std::lock_guard guard(request->Lock);
            if (request->Abandoned) return;
            CollectLogs();
            request->Done = true;
            request->Finished.notify_all();
        },
        Qt::QueuedConnection);
    {
        std::unique_lock lock(request->Lock);
        while (!request->Done) {
            // Never wait on a main thread that is gone or on a stop that waits for us.
            if (FStop || !QCoreApplication::instance()) {
                request->Abandoned = true;
                return;
            }
            // Nor on a busy main thread while the queue fills up.
            if (QueueOverloaded()) {
                request->Abandoned = true;
                CollectLogs();
                break;
            }
            request->Finished.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    MakeQueue();
}

bool TVMLogger::QueueOverloaded() const noexcept
{
    return FLogs.QueuedBytes() >= FSettings.QueueWakeBytes;
}

void TVMLogger::CollectLogs()
{
    FLogs.Collect();
}

void TVMLogger::MakeQueue()
{
    if (const qint64 dropped = FLogs.TakeDropped(); dropped > 0) {
        FQueue += VMFormatLogLine({TVMLogType::ltExclamation, QDateTime::currentMSecsSinceEpoch(), kLoggerSection,
                                   kQueueFull.arg(dropped)})
                      .toUtf8();
        FQueue += '\n';
    }
    FLogs.TakeLines(FQueue, kBatchBytes);
}

void TVMLogger::WriteQueue()
{
    // Written in slices of whole lines: after a failure only what was not written stays
    // queued.
    constexpr qsizetype kSlice = 256 * 1024;
    std::lock_guard guard(FLockObj);
    // A rotation that failed may have left the file closed.
    if (!FLogFileStream) OpenFiles();
    FollowLogFile();
    qsizetype done = 0;
    try {
        while (done < FQueue.size()) {
            qsizetype end = FQueue.size();
            if (end - done > kSlice) {
                const qsizetype lf = FQueue.indexOf('\n', done + kSlice);
                end = lf < 0 ? FQueue.size() : lf + 1;
            }
            writeAll(*FLogFileStream, QByteArrayView(FQueue).sliced(done, end - done));
            done = end;
        }
    } catch (...) {
        FQueue.remove(0, done);
        throw;
    }
}

void TVMLogger::FollowLogFile()
{
    std::lock_guard guard(FLockObj);
    const QString path = VMLogFile();
    if (path == FLogFileStream->fileName() || path == FRefusedLogFile) return;
    std::unique_ptr<QFile> next;
    try {
        next = openForAppend(path, kLogOpenFailed);
    } catch (const std::exception& e) {
        // Keep writing where the lines went so far; try again once the path changes.
        FRefusedLogFile = path;
        DebugOut(exceptionMessage(e));
        return;
    }
    FRefusedLogFile.clear();
    closeFile(FLogFileStream, kLogCloseFailed);
    FLogFileStream = std::move(next);
}

void TVMLogger::IdleWait()
{
    std::unique_lock lock(FWakeLock);
    FWake.wait_for(lock, std::chrono::milliseconds(FSettings.IdleSleepMs), [this] { return FStop || FWoken; });
    FWoken = false;
}

void TVMLogger::WakeUp()
{
    std::shared_ptr<TCollectRequest> waiting;
    {
        std::lock_guard guard(FWakeLock);
        FWoken = true;
        waiting = FWaiting;
    }
    FWake.notify_all();
    if (waiting) waiting->Finished.notify_all();
}

qint64 TVMLogger::OpenSize(bool AErrorFile) const
{
    std::lock_guard guard(FLockObj);
    const QFile* file = AErrorFile ? FErrorFileStream.get() : FLogFileStream.get();
    return file ? file->size() : -1;
}

void TVMLogger::OpenFiles()
{
    std::lock_guard guard(FLockObj);
    CloseFiles();
    FLogFileStream = openForAppend(VMLogFile(), kLogOpenFailed);
    FErrorFileStream = openForAppend(VMErrorFile(), kErrorOpenFailed);
}

void TVMLogger::CloseFiles()
{
    std::lock_guard guard(FLockObj);
    closeFile(FLogFileStream, kLogCloseFailed);
    closeFile(FErrorFileStream, kErrorCloseFailed);
}

void TVMLogger::RotateLogFile()
{
    RotateFile(false);
}

void TVMLogger::RotateErrorFile()
{
    RotateFile(true);
}

void TVMLogger::RotateFile(bool AErrorFile)
{
    std::lock_guard guard(FLockObj);
    // The file being written, which a changed path replaces only at the next write.
    const QFile* open = AErrorFile ? FErrorFileStream.get() : FLogFileStream.get();
    const QString path = open ? open->fileName() : AErrorFile ? VMErrorFile() : VMLogFile();
    const QString backup = AErrorFile ? VMErrorBackupFile() : VMLogBackupFile();
    // The size the folder lists may lag behind the open file's; then a later turn rotates.
    if (QFileInfo(path).size() <= FSettings.RotateSize) return;
    try {
        closeFile(AErrorFile ? FErrorFileStream : FLogFileStream, AErrorFile ? kErrorCloseFailed : kLogCloseFailed);
        copyOver(path, backup);
        makeEmpty(path);
        OpenFiles();
    } catch (...) {
        throw EVMException((AErrorFile ? kErrorRotateFailed : kLogRotateFailed).arg(path, backup), QString(),
                           std::current_exception());
    }
}

void TVMLogger::ResetErrorFile()
{
    std::lock_guard guard(FLockObj);
    const auto settle = [this] {
        FLatestErrorTick = 0;
        FReported = false;
    };
    try {
        closeFile(FErrorFileStream, kErrorCloseFailed);
        VMDeleteFile(VMErrorFile());
        VMDeleteFile(VMErrorBackupFile());
        FErrorFileStream = openForAppend(VMErrorFile(), kErrorOpenFailed);
    } catch (...) {
        settle();
        throw;
    }
    settle();
}

void TVMLogger::ClearLogs() noexcept
{
    FLogs.Clear();
    FQueue.clear();
}

void TVMLogger::SendReport()
{
    FLatestErrorTick = 0;
    if (FSettings.SendReport) FSettings.SendReport(*this);
}

void TVMLogger::ExportToFiles(const QString& ALogFile, const QString& ALogBackupFile, const QString& AErrorFile,
                              const QString& AErrorBackupFile)
{
    std::lock_guard guard(FLockObj);
    std::exception_ptr failure;
    // The files being written: a changed path takes over only at the next write.
    const QString logFile = FLogFileStream ? FLogFileStream->fileName() : VMLogFile();
    const QString errorFile = FErrorFileStream ? FErrorFileStream->fileName() : VMErrorFile();
    try {
        CloseFiles();
        const std::pair<QString, QString> copies[] = {{logFile, ALogFile},
                                                      {VMLogBackupFile(), ALogBackupFile},
                                                      {errorFile, AErrorFile},
                                                      {VMErrorBackupFile(), AErrorBackupFile}};
        for (const auto& [source, target] : copies)
            if (!target.isEmpty() && QFile::exists(source)) copyOver(source, target);
    } catch (...) {
        failure = std::current_exception();
    }
    OpenFiles();
    if (failure) std::rethrow_exception(failure);
}

void TVMLogger::ErrorReport(const QString& AText) noexcept
{
    try {
        std::lock_guard guard(FLockObj);
        if (!FErrorFileStream) return;
        writeAll(*FErrorFileStream, AText.toUtf8());
        FLatestErrorTick = FSettings.TickCount();
    } catch (const std::exception& e) {
        DebugOut(exceptionMessage(e));
    } catch (...) {
    }
}

void TVMLogger::DebugOut(const QString& AText) const noexcept
{
    try {
        FSettings.DebugOut(AText);
    } catch (...) {
    }
}

namespace {

// At the end of the program: stop a logger still running and forget the paths.
struct TModuleEnd
{
    ~TModuleEnd()
    {
        VMStopLogging();
        VMResetLogFilePaths();
    }
} g_moduleEnd;

}  // namespace
