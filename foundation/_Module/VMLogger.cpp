#include "VMLogger.h"

#include "VERarFile.h"
#include "VERarSystem.h"
#include "VMConst.h"
#include "VMDebugFeed.h"
#include "VMException.h"
#include "VMExceptionHooks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QThread>

#include <cxxabi.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The running receiver. Log calls from any thread read it without a lock: a call counts
// itself in its thread's slot, under the current epoch, for as long as it uses the
// receiver. Replacing the receiver flips the epoch and waits until the calls counted under
// the old one have ended; only then is the old receiver released.
struct alignas(64) TCallSlot
{
    std::atomic<int> Calls[2] = {0, 0};
};
constexpr unsigned kCallSlots = 64;
TCallSlot g_callSlots[kCallSlots];
std::atomic<unsigned> g_nextSlot{0};
std::atomic<unsigned> g_epoch{0};
std::atomic<TVMLogReceiver*> g_receiver{nullptr};
std::mutex g_ownerLock;
std::shared_ptr<TVMLogReceiver> g_owner;

// Keeps the receiver valid while it lives.
class TReceiverUse
{
public:
    TReceiverUse()
    {
        thread_local TCallSlot& slot = g_callSlots[g_nextSlot.fetch_add(1) % kCallSlots];
        FSlot = &slot;
        for (;;) {
            const unsigned epoch = g_epoch.load();
            FParity = epoch & 1;
            FSlot->Calls[FParity].fetch_add(1);
            // Counted under an epoch that is still current: a replacement waits for us.
            if (g_epoch.load() == epoch) break;
            FSlot->Calls[FParity].fetch_sub(1);
        }
        FReceiver = g_receiver.load();
    }
    ~TReceiverUse() { FSlot->Calls[FParity].fetch_sub(1); }
    TReceiverUse(const TReceiverUse&) = delete;
    TReceiverUse& operator=(const TReceiverUse&) = delete;

    TVMLogReceiver* Receiver() const { return FReceiver; }

private:
    TCallSlot* FSlot = nullptr;
    unsigned FParity = 0;
    TVMLogReceiver* FReceiver = nullptr;
};

// The debugger test reads /proc: look once, log calls are hot.
bool underDebugger()
{
    static const bool attached = VMIsDebugMode();
    return attached;
}

}  // namespace

void VMSetLoggerInstance(std::shared_ptr<TVMLogReceiver> AReceiver) noexcept
{
    std::shared_ptr<TVMLogReceiver> previous;
    std::lock_guard guard(g_ownerLock);
    g_receiver.store(AReceiver.get());
    const unsigned oldParity = g_epoch.fetch_add(1) & 1;
    for (TCallSlot& slot : g_callSlots)
        while (slot.Calls[oldParity].load() != 0) std::this_thread::yield();
    previous = std::exchange(g_owner, std::move(AReceiver));
}

std::shared_ptr<TVMLogReceiver> VMLoggerInstance() noexcept
{
    std::lock_guard guard(g_ownerLock);
    return g_owner;
}

void VMLog(const QString& ASection, const QString& AMsg, TVMLogType ALogType) noexcept
{
    try {
        const TReceiverUse use;
        if (TVMLogReceiver* logger = use.Receiver()) logger->Report(ASection, AMsg, ALogType);
    } catch (...) {
    }
}

void VMLogMessage(const QString& AMsg, TVMLogType ALogType) noexcept
{
    VMLog(QString(), AMsg, ALogType);
}

void VMLogObject(const QObject* ASender, const QString& AMsg, TVMLogType ALogType) noexcept
{
    QString section;
    try {
        if (ASender) section = ASender->objectName();
    } catch (...) {
        section = QStringLiteral("名称エラー");
    }
    VMLog(section, AMsg, ALogType);
}

QString VMLogObjectSection(const std::type_info& AType, const void* AAddress)
{
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(AAddress)));
    return VMDemangledClassName(AType) + u'(' + QString::number(low) + u')';
}

void VMDebugOut(const QString& AText) noexcept
{
    try {
        if (!underDebugger()) return;
        const QByteArray bytes = AText.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    } catch (...) {
    }
}

QString VMDemangledClassName(const std::type_info& AType)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : AType.name());
    std::free(demangled);
    // Drop namespaces but keep template arguments whole.
    const qsizetype templ = name.indexOf(u'<');
    const qsizetype sep = name.lastIndexOf(QStringLiteral("::"), templ < 0 ? -1 : templ);
    return sep < 0 ? name : name.mid(sep + 2);
}

// --- Logger ----------------------------------------------------------------------------

struct TVMLogNode
{
    TVMLog Log;
    TVMLogNode* Next = nullptr;
};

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
const QString kFolderFallback = QStringLiteral("ログフォルダーに書き込めないため、ユーザーのフォルダーに記録します -> %1 -> %2");

// --- File paths

struct TLogPaths
{
    bool Ready = false;
    QString Log;
    QString LogBackup;
    QString Error;
    QString ErrorBackup;
};

std::mutex g_pathLock;
TLogPaths g_paths;

QString programFilePath()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Caller holds g_pathLock.
TLogPaths& paths()
{
    if (!g_paths.Ready) {
        const QFileInfo program(programFilePath());
        const QString folder = program.absolutePath() + QStringLiteral("/Log/");
        const QString name = program.completeBaseName();
        g_paths.Log = folder + QStringLiteral("Log_") + name + QStringLiteral(".txt");
        g_paths.LogBackup = g_paths.Log + QStringLiteral(".backup");
        g_paths.Error = folder + QStringLiteral("Error_") + name + QStringLiteral(".txt");
        g_paths.ErrorBackup = g_paths.Error + QStringLiteral(".backup");
        g_paths.Ready = true;
    }
    return g_paths;
}

QString getPath(QString TLogPaths::*AField)
{
    std::lock_guard guard(g_pathLock);
    return paths().*AField;
}

void setPath(QString TLogPaths::*AField, const QString& APath)
{
    std::lock_guard guard(g_pathLock);
    paths().*AField = APath;
}

// --- Line format

void appendDate(QString& AOut, qint64 AMSecs)
{
    // Local-time conversion is costly; the text changes once a second.
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local QString cachedText;
    qint64 second = AMSecs / 1000;
    int milli = int(AMSecs % 1000);
    if (milli < 0) {
        milli += 1000;
        --second;
    }
    if (second != cachedSecond) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime);
        const QDate d = local.date();
        const QTime t = local.time();
        cachedText = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                                       t.minute(), t.second());
        cachedSecond = second;
    }
    AOut += cachedText;
    AOut += u'.';
    AOut += QChar(u'0' + milli / 100);
    AOut += QChar(u'0' + milli / 10 % 10);
    AOut += QChar(u'0' + milli % 10);
}

const QString& handleText()
{
    static const QString text = QString::number(qint32(quint32(quint64(VMApplicationHandle()))));
    return text;
}

void appendEscaped(QString& AOut, const QString& AMsg)
{
    const qsizetype size = AMsg.size();
    const QChar* p = AMsg.constData();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = p[i].unicode();
        if (c == u'\r') {
            if (i + 1 < size && p[i + 1] == u'\n') {
                AOut += QLatin1StringView("\\n");
                ++i;
            }
        } else if (c == u'\n') {
            AOut += QLatin1StringView("\\n");
        } else if (c == u'\t') {
            AOut += QLatin1StringView("\\t");
        } else {
            AOut += p[i];
        }
    }
}

bool needsEscape(const QString& AMsg)
{
    for (const QChar c : AMsg)
        if (c == u'\r' || c == u'\n' || c == u'\t') return true;
    return false;
}

// One log line, without its LF, appended to AOut.
void appendLogLine(QString& AOut, const TVMLog& ALog)
{
    appendDate(AOut, ALog.Date);
    AOut += u'\t';
    AOut += handleText();
    AOut += u'\t';
    AOut += ALog.Section;
    AOut += u'\t';
    switch (ALog.LogType) {
    case TVMLogType::ltStart: AOut += QChar(0x25BC); break;        // ▼
    case TVMLogType::ltEnd: AOut += QChar(0x25B2); break;          // ▲
    case TVMLogType::ltExclamation: AOut += QChar(0x2605); break;  // ★
    case TVMLogType::ltNormal: break;
    }
    if (needsEscape(ALog.Message))
        appendEscaped(AOut, ALog.Message);
    else
        AOut += ALog.Message;
}

// --- Files (minimal stand-ins for the file routines of the foundation)

void writeAll(QFile& AFile, const QByteArray& ABytes)
{
    if (AFile.write(ABytes) != ABytes.size())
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

// Frees a list of queued entries.
void freeNodes(TVMLogNode* AHead) noexcept
{
    while (AHead) delete std::exchange(AHead, AHead->Next);
}

// A collection handed to the main thread. The logger thread may give up waiting (when it
// is stopping); the call then finds Abandoned set and leaves the logger alone.
struct TCollectRequest
{
    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false;
    bool Abandoned = false;
};

}  // namespace

qint64 VMApplicationHandle() noexcept
{
    return qint64(::getpid());
}

quint32 VMTickCount32() noexcept
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return quint32(quint64(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

QString VMFormatLogLine(const TVMLog& ALog)
{
    QString line;
    line.reserve(40 + ALog.Section.size() + ALog.Message.size() + 8);
    appendLogLine(line, ALog);
    return line;
}

QString VMLogFile() { return getPath(&TLogPaths::Log); }
QString VMLogBackupFile() { return getPath(&TLogPaths::LogBackup); }
QString VMErrorFile() { return getPath(&TLogPaths::Error); }
QString VMErrorBackupFile() { return getPath(&TLogPaths::ErrorBackup); }
void VMSetLogFile(const QString& APath) { setPath(&TLogPaths::Log, APath); }
void VMSetLogBackupFile(const QString& APath) { setPath(&TLogPaths::LogBackup, APath); }
void VMSetErrorFile(const QString& APath) { setPath(&TLogPaths::Error, APath); }
void VMSetErrorBackupFile(const QString& APath) { setPath(&TLogPaths::ErrorBackup, APath); }

void VMResetLogFilePaths()
{
    std::lock_guard guard(g_pathLock);
    g_paths = TLogPaths();
}

QString VMUserLogFolder()
{
    return VMLocalProductDir() + QStringLiteral("Log/");
}

void VMStartLogging(const TVMLoggerSettings& ASettings)
{
    std::lock_guard start(g_startLock);
    VMInstallExceptionHooks();
    if (TVMLogger::Running()) return;
    auto logger = std::make_shared<TVMLogger>(ASettings);
    {
        std::lock_guard guard(g_loggerLock);
        g_logger = logger;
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

TVMLogger::TVMLogger(const TVMLoggerSettings& ASettings) : FSettings(ASettings)
{
    if (!FSettings.TickCount) FSettings.TickCount = VMTickCount32;
    if (!FSettings.DebugOut) FSettings.DebugOut = VMDebugOut;
    FSettings.IdleSleepMs = qMax(1, FSettings.IdleSleepMs);

    Report(kLoggerSection, QStringLiteral("##### Logging Start -> ") + programFilePath(), TVMLogType::ltNormal);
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
        TVMLog log{ALogType, QDateTime::currentMSecsSinceEpoch(), ASection, AMsg};
        if (underDebugger()) VMDebugOut(VMFormatLogLine(log));
        auto* node = new TVMLogNode{std::move(log)};
        node->Next = FLogs.load(std::memory_order_relaxed);
        while (!FLogs.compare_exchange_weak(node->Next, node, std::memory_order_release, std::memory_order_relaxed)) {
        }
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
        if (FQueue.isEmpty()) Collect();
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
    MakeQueue();
    if (!FQueue.isEmpty()) Turn(false);
    VMCloseDebugFeed();
}

bool TVMLogger::Turn(bool AReportDue)
{
    try {
        if (!FQueue.isEmpty()) {
            WriteQueue();
            // Written once only, whatever the debug feed does.
            const QString batch = std::exchange(FQueue, QString());
            VMSendToDebugWindow(batch);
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
    if (!app || FStop || app->thread() == QThread::currentThread()) {
        CollectLogs();
        MakeQueue();
        return;
    }
    auto request = std::make_shared<TCollectRequest>();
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
            request->Finished.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    MakeQueue();
}

void TVMLogger::CollectLogs()
{
    TVMLogNode* taken = FLogs.exchange(nullptr, std::memory_order_acquire);
    if (!taken) return;
    // Entries collected before and not yet formatted are older: they go behind.
    TVMLogNode* tail = taken;
    while (tail->Next) tail = tail->Next;
    tail->Next = FCollected;
    FCollected = taken;
}

void TVMLogger::MakeQueue()
{
    // Oldest first.
    TVMLogNode* list = nullptr;
    for (TVMLogNode* node = std::exchange(FCollected, nullptr); node;) {
        TVMLogNode* next = node->Next;
        node->Next = list;
        list = node;
        node = next;
    }
    if (!list) return;
    qsizetype size = FQueue.size();
    for (const TVMLogNode* node = list; node; node = node->Next)
        size += 48 + node->Log.Section.size() + node->Log.Message.size();
    FQueue.reserve(size);
    for (const TVMLogNode* node = list; node; node = node->Next) {
        try {
            appendLogLine(FQueue, node->Log);
            FQueue += u'\n';
        } catch (const std::exception& e) {
            DebugOut(exceptionMessage(e));
        }
    }
    freeNodes(list);
}

void TVMLogger::WriteQueue()
{
    // Converted and written in slices of whole lines, so no second copy of a large batch
    // is made; after a failure only what was not written stays queued.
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
                const qsizetype lf = FQueue.indexOf(u'\n', done + kSlice);
                end = lf < 0 ? FQueue.size() : lf + 1;
            }
            writeAll(*FLogFileStream, QStringView(FQueue).sliced(done, end - done).toUtf8());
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
    FWake.wait_for(lock, std::chrono::milliseconds(FSettings.IdleSleepMs), [this] { return FStop.load(); });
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
    freeNodes(FLogs.exchange(nullptr));
    freeNodes(std::exchange(FCollected, nullptr));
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
