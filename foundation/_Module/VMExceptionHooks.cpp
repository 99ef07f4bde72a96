/*
 * Turns exceptions and fatal signals into entries of the error file. Exceptions caught by
 * VMGuardedNotify or reported by threads lead to writeEntry, which has VMCreateErrorEntry build
 * the full report for the registered writer, and to the optional message box. An uncaught
 * exception takes the same way from terminateHandler, without the box. A crash signal cannot, as
 * its handler may neither lock nor allocate: writeCrashEntry writes a raw entry itself, with the
 * paths and time offset that refreshCrashPaths stored earlier. The thread, terminate and signal
 * parts work only after VMInstallExceptionHooks.
 */
#include "VMExceptionHooks.h"

#include "VMException.h"
#include "VMLog.h"
#include "VMLogPaths.h"
#include "VMThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>
#include <QSysInfo>
#include <QThread>
#include <QVariant>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLineWidth = 78;
const QString kCrLf = u"\r\n"_s;

QString equalsLine()
{
    return QString(kLineWidth, u'=');
}

QString minusLine()
{
    return QString(kLineWidth, u'-');
}

// --- The exception box of the assistant and the installer ------------------------------

std::mutex g_boxLock;
TVMExceptionMessageBox g_box;

void showBox(const QString& AClassName, const QString& AMessage)
{
    TVMExceptionMessageBox box;
    {
        // Copied under the lock but called outside it, so a box that stays open for long, or that
        // sets another box, does not block on g_boxLock.
        std::lock_guard guard(g_boxLock);
        box = g_box;
    }
    if (!box) return;
    try {
        box(AClassName, AMessage);
    } catch (...) {
    }
}

// --- What an exception is ----------------------------------------------------------------

struct TDescribed
{
    QString ClassName;
    QString Message;
    bool Known = false;  // the type of the thrown object is known
};

// Rethrows the exception to sort it by type. Known stays false for a null pointer and for an
// exception whose type the runtime cannot tell; callers then choose a name themselves.
TDescribed describe(const std::exception_ptr& AException)
{
    TDescribed result;
    if (!AException) return result;
    try {
        std::rethrow_exception(AException);
    } catch (const Exception& e) {
        result = {e.ClassName(), e.Message(), true};
    } catch (const std::exception& e) {
        result = {VMDemangledClassName(typeid(e)), QString::fromUtf8(e.what()), true};
    } catch (...) {
        // Not an exception class: named by its type, without a message.
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            result = {VMDemangledClassName(*type), QString(), true};
    }
    return result;
}

// The stack an exception of the system took where it was raised.
std::optional<TVMStackTrace> raisedStack(const std::exception_ptr& AException)
{
    if (!AException) return std::nullopt;
    try {
        std::rethrow_exception(AException);
    } catch (const Exception& e) {
        // The constructor stored raw frames only; they are resolved here, for the exceptions that
        // reach a report.
        if (e.RaisedStack()) return VMResolveStack(*e.RaisedStack());
    } catch (...) {
    }
    return std::nullopt;
}

// --- The system lines of the report ------------------------------------------------------

QString systemLine()
{
    utsname names = {};
    ::uname(&names);
    const QString release = QString::fromLocal8Bit(names.release);
    // "6.1.0-18-amd64": version 6.1, build 0.
    const QRegularExpressionMatch match = QRegularExpression(u"^(\\d+)\\.(\\d+)(?:\\.(\\d+))?"_s).match(release);
    // "5.15.120-generic" gives version 5.15 and build 78, because the build is printed in
    // hexadecimal. Parts that are missing become 0.
    return u"System   : %1 %2, Version: %3.%4, Build: %5, \"%6\""_s.arg(
        QSysInfo::prettyProductName(), QString::fromLocal8Bit(names.sysname), match.captured(1).isEmpty() ? u"0"_s : match.captured(1),
        match.captured(2).isEmpty() ? u"0"_s : match.captured(2), QString::number(match.captured(3).toUInt(), 16),
        QString::fromLocal8Bit(names.version));
}

QString processorLine()
{
    QFile file(u"/proc/cpuinfo"_s);
    QHash<QString, QString> fields;
    if (file.open(QIODevice::ReadOnly)) {
        // The first processor's block.
        for (const QString& line : QString::fromLocal8Bit(file.readAll()).split(u'\n')) {
            if (line.trimmed().isEmpty()) {
                // Blank lines before the first field are skipped; the first one after it ends the
                // block.
                if (!fields.isEmpty()) break;
                continue;
            }
            const qsizetype colon = line.indexOf(u':');
            if (colon > 0) fields.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
    }
    // A field that /proc/cpuinfo does not have gives empty text, and a missing clock rate gives 0.
    QString text = u"Processor: %1, %2, %3 MHz"_s.arg(fields.value(u"vendor_id"_s), fields.value(u"model name"_s))
                       .arg(std::lround(fields.value(u"cpu MHz"_s).toDouble()));
    // Split into whole words, so that the test for "sse" does not match "sse2".
    const QStringList flags = fields.value(u"flags"_s).split(u' ', Qt::SkipEmptyParts);
    if (fields.value(u"fdiv_bug"_s) == u"yes"_s) text += u" [FDIV Bug]"_s;
    static const std::pair<const char16_t*, const char16_t*> marks[] = {
        {u"mmxext", u" MMXex"},  {u"mmx", u" MMX"},       {u"sse", u" SSE"},         {u"sse2", u" SSE2"},
        {u"pni", u" SSE3"},      {u"ssse3", u" SSSE3"},   {u"sse4_1", u" SSE41"},    {u"sse4_2", u" SSE42"},
        {u"sse4a", u" SSE4A"},   {u"3dnowext", u" 3DNow!ex"}, {u"3dnow", u" 3DNow!"}, {u"lm", u" 64 bits"},
        {u"nx", u" DEP"},
    };
    for (const auto& [flag, mark] : marks)
        if (flags.contains(QString::fromUtf16(flag))) text += QString::fromUtf16(mark);
    return text;
}

QString memoryLine()
{
    QFile file(u"/proc/meminfo"_s);
    qint64 totalKiB = 0;
    qint64 freeKiB = 0;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            // "MemTotal: 16384000 kB" splits into three parts, the second being the number;
            // divided by 1024 below, it prints as 16000. An unreadable file leaves both values 0.
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2) continue;
            if (parts[0] == "MemTotal:") totalKiB = parts[1].toLongLong();
            if (parts[0] == "MemAvailable:") freeKiB = parts[1].toLongLong();
        }
    }
    return u"Memory: %1; free %2"_s.arg(totalKiB / 1024).arg(freeKiB / 1024);
}

// The primary screen, read through the meta-object system so that this unit needs Qt
// Core only. Only on the main thread of a GUI application.
std::optional<QString> displayLine()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return std::nullopt;
    const QVariant value = app->property("primaryScreen");
    QObject* screen = value.isValid() ? value.value<QObject*>() : nullptr;
    if (!screen) return std::nullopt;
    const QSize size = screen->property("size").toSize();
    return u"Display  : %1x%2 pixels, %3 bpp"_s.arg(size.width()).arg(size.height()).arg(screen->property("depth").toInt());
}

// --- The control with the keyboard focus ---------------------------------------------------

std::mutex g_focusLock;
TVMFocusedControlFunc g_focusedControl;

// "Class "name"" for the focused control and each parent up to its window. Only on the
// main thread, where the controls live.
QStringList activeControlLines()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return {};
    TVMFocusedControlFunc focused;
    {
        std::lock_guard guard(g_focusLock);
        focused = g_focusedControl;
    }
    QStringList lines;
    try {
        for (const QObject* control = focused ? focused() : nullptr; control; control = control->parent())
            lines << u"%1 \"%2\""_s.arg(QString::fromLatin1(control->metaObject()->className()), control->objectName());
    } catch (...) {
        // A half-built list is dropped, and the report then leaves the section out.
        lines.clear();
    }
    return lines;
}

// --- Crash paths, kept ready for the signal handler ----------------------------------------

// The handler may not allocate or lock: it appends to a path prepared in advance, the
// error file or, when the logger had to move to the user's folder, the file there.
constexpr size_t kPathSize = 4096;
// One pair of paths, tried in order: first the error file, then the file of the same name in the
// user's log folder.
struct TCrashPaths
{
    char Paths[2][kPathSize];
};
TCrashPaths g_pathSlots[2];
std::atomic<int> g_pathSlot{0};
// Seconds by which local time is ahead of UTC, taken in advance because localtime_r may not be
// called in a signal handler.
std::atomic<long> g_utcOffset{0};
std::mutex g_pathLock;

void storePath(char* ADest, const QString& APath)
{
    QByteArray bytes = QFile::encodeName(APath);
    // A path of 4096 bytes or more leaves no room for the closing zero. It is stored as empty,
    // which writeCrashEntry skips, since a cut path could name another file.
    if (bytes.size() >= qsizetype(kPathSize)) bytes.clear();
    std::memcpy(ADest, bytes.constData(), size_t(bytes.size()));
    ADest[bytes.size()] = '\0';
}

void refreshCrashPaths() noexcept
{
    try {
        std::lock_guard guard(g_pathLock);
        const QString error = VMErrorFile();
        // The slot not in use is filled and its index published last, so a crash in the middle of
        // the copying still finds the former complete pair. With slot 0 in use, next is 1.
        const int next = 1 - g_pathSlot.load();
        storePath(g_pathSlots[next].Paths[0], error);
        storePath(g_pathSlots[next].Paths[1], VMUserLogFolder() + QFileInfo(error).fileName());
        g_pathSlot.store(next);
        const std::time_t now = std::time(nullptr);
        std::tm local = {};
        ::localtime_r(&now, &local);
        g_utcOffset.store(local.tm_gmtoff);
    } catch (...) {
    }
}

// --- Writing an entry ----------------------------------------------------------------------

std::mutex g_writerLock;

// Never destroyed: the logger's end at the program's end still clears it.
std::shared_ptr<TVMErrorFileWriter>& writerSlot()
{
    static auto* const value = new std::shared_ptr<TVMErrorFileWriter>();
    return *value;
}

// The returned copy keeps the writer alive while an entry is written, even if another writer is
// set meanwhile.
std::shared_ptr<TVMErrorFileWriter> errorFileWriter()
{
    std::lock_guard guard(g_writerLock);
    return writerSlot();
}

void writeEntry(const QString& AClassName, const QString& AMessage, pid_t AThreadID,
                const std::optional<TVMStackTrace>& AStack) noexcept
{
    // Done first, and even without a writer, so that the crash paths follow the current error
    // file.
    refreshCrashPaths();
    const std::shared_ptr<TVMErrorFileWriter> logger = errorFileWriter();
    if (!logger) return;
    try {
        logger->ErrorReport(VMCreateErrorEntry(AClassName, AMessage, AThreadID, AStack));
    } catch (const std::exception& e) {
        VMDebugOut(QString::fromUtf8(e.what()));
    } catch (...) {
    }
}

// --- Terminate and crash signals -----------------------------------------------------------

std::mutex g_installLock;
bool g_crashArmed = false;
std::terminate_handler g_previousTerminate = nullptr;
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = int(std::size(kCrashSignals));
struct sigaction g_previousActions[kSignalCount];
std::atomic<bool> g_fatalWritten{false};
// Lets the first fatal signal write its entry; a fault during that writing, or one on another
// thread, adds none.
std::atomic<bool> g_crashEntered{false};
bool g_altStackSet = false;
// Static, because the handler needs a stack that exists before the crash. sigaltstack registers it
// just for the calling thread.
alignas(16) char g_altStack[64 * 1024];

[[noreturn]] void terminateHandler()
{
    static std::atomic<bool> entered{false};
    // A second arrival, from another thread or from within the writing, skips the entry and goes
    // straight on to the previous handler.
    if (!entered.exchange(true)) {
        try {
            // An exception that no handler takes ends here before any unwinding: the
            // stack still holds the frames that threw it.
            const TVMStackTrace stack = VMCaptureStackTrace(0);
            const std::exception_ptr current = std::current_exception();
            TDescribed what = describe(current);
            // A null pointer means that terminate was called without an exception, for instance by
            // destroying a joinable std::thread.
            if (!current) what = {u"std::terminate"_s, u"terminate called without an active exception"_s, true};
            else if (!what.Known) what = {u"unknown"_s, QString(), true};
            // Set before the write, so that a signal raised from here on adds no second entry.
            g_fatalWritten = true;
            writeEntry(what.ClassName, what.Message, VMCurrentThreadID(), stack);
        } catch (...) {
        }
    }
    // A terminate handler must not return: abort follows when there is no previous handler or when
    // it comes back.
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}

// Async-signal-safe output: a buffer flushed with write().
class TSafeWriter
{
public:
    explicit TSafeWriter(int AFd) : FFd(AFd) {}
    ~TSafeWriter() { Flush(); }

    void Text(const char* AText)
    {
        while (*AText) Char(*AText++);
    }
    void Repeat(char AChar, int ACount)
    {
        for (int i = 0; i < ACount; ++i) Char(AChar);
    }
    // Collects the digits from the last to the first, then writes them in reading order with zeros
    // up to AWidth: Number(7, 2) gives "07". A 64-bit value has at most 20 digits, so 24 places
    // are enough.
    void Number(long long AValue, int AWidth = 0)
    {
        char digits[24];
        int count = 0;
        // Negating in unsigned arithmetic also works for the smallest long long, whose positive
        // counterpart does not fit the signed type.
        unsigned long long value = AValue < 0 ? 0ULL - static_cast<unsigned long long>(AValue) : AValue;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value && count < 24);
        if (AValue < 0) Char('-');
        for (int i = count; i < AWidth; ++i) Char('0');
        while (count) Char(digits[--count]);
    }
    // Takes four bits at a time from the top: AWidth 16 starts at shift 60 and prints a 64-bit
    // address with its leading zeros.
    void Hex(unsigned long long AValue, int AWidth)
    {
        for (int shift = (AWidth - 1) * 4; shift >= 0; shift -= 4) Char("0123456789abcdef"[(AValue >> shift) & 0xF]);
    }
    void Char(char AChar)
    {
        if (FUsed == sizeof(FBuffer)) Flush();
        FBuffer[FUsed++] = AChar;
    }
    void Flush()
    {
        // write may take fewer bytes than asked or be interrupted by a signal; the loop then goes
        // on from done. After any other error the remaining bytes are dropped.
        size_t done = 0;
        while (done < FUsed) {
            const ssize_t n = ::write(FFd, FBuffer + done, FUsed - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        FUsed = 0;
    }

private:
    int FFd;
    char FBuffer[1024];
    size_t FUsed = 0;
};

// "yyyy/mm/dd hh:nn:ss" of the local time, by arithmetic only.
void writeLocalTime(TSafeWriter& AOut)
{
    const long long seconds = static_cast<long long>(std::time(nullptr)) + g_utcOffset.load();
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need this step: -1 second gives day 0 and
    // rest -1, corrected to day -1 and rest 86399, which is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // From here years begin on 1 March, which puts the leap day at the end of a year. Day 11017
    // becomes 730485, exactly 5 * 146097: era 5 and dayOfEra 0, hence 2000/03/01.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // The month counted from March. For 1970/01/01 dayOfYear is 306, so shifted is 1532 / 153 =
    // 10, the month 10 - 9 = 1 and the day 306 - 306 + 1 = 1. The March count still says 1969; the
    // year goes up by one for January and February.
    const long long shifted = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const long long month = shifted < 10 ? shifted + 3 : shifted - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2);
    AOut.Number(year, 4);
    AOut.Char('/');
    AOut.Number(month, 2);
    AOut.Char('/');
    AOut.Number(day, 2);
    AOut.Char(' ');
    AOut.Number(rest / 3600, 2);
    AOut.Char(':');
    AOut.Number(rest / 60 % 60, 2);
    AOut.Char(':');
    AOut.Number(rest % 60, 2);
}

// The executable mappings of /proc/self/maps, one line each.
void writeExecutableMappings(TSafeWriter& AOut)
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[1024];
    // A line can be spread over two reads, so line and length outlive the chunk. Characters beyond
    // the first 511 of a line are dropped.
    char line[512];
    size_t length = 0;
    const auto endLine = [&] {
        line[length] = '\0';
        // In "start-end r-xp ..." perms points to the space before the flags, so perms[3] is the
        // execute flag. The length test keeps that index inside the line.
        const char* perms = std::strchr(line, ' ');
        if (perms && std::strlen(perms) > 4 && perms[3] == 'x') {
            AOut.Text(line);
            AOut.Text("\r\n");
        }
        length = 0;
    };
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n')
                endLine();
            else if (length < sizeof(line) - 1)
                line[length++] = chunk[i];
        }
    }
    // The last line, when the data does not end with a line feed.
    if (length) endLine();
    ::close(fd);
}

const char* signalName(int ASignal, const char** ADescription)
{
    switch (ASignal) {
    case SIGSEGV: *ADescription = "Segmentation fault"; return "SIGSEGV";
    case SIGBUS: *ADescription = "Bus error"; return "SIGBUS";
    case SIGFPE: *ADescription = "Floating point exception"; return "SIGFPE";
    case SIGILL: *ADescription = "Illegal instruction"; return "SIGILL";
    case SIGABRT: *ADescription = "Aborted"; return "SIGABRT";
    default: *ADescription = "Signal"; return "SIGNAL";
    }
}

// The entry of a crash: the report's frame with the raw frame addresses and the
// executable mappings to resolve them with, as nothing else can be done safely here.
void writeCrashEntry(int ASignal)
{
    const TCrashPaths& paths = g_pathSlots[g_pathSlot.load()];
    // The files are opened without O_CREAT: a path whose file does not exist fails, and the next
    // one is tried.
    int fd = -1;
    for (const char* path : paths.Paths)
        if (path[0] && (fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC)) >= 0) break;
    if (fd < 0) return;
    {
        // Lives in a block of its own, so that its destructor writes the rest before the
        // descriptor is closed.
        TSafeWriter out(fd);
        const char* description = nullptr;
        const char* name = signalName(ASignal, &description);
        out.Repeat('=', kLineWidth);
        out.Text("\n");
        out.Text(name);
        out.Text(" -> ");
        out.Text(description);
        out.Text("\n");
        out.Repeat('=', kLineWidth);
        out.Text("\r\nMain thread ID = ");
        out.Number(::getpid());
        out.Text("\r\nException thread ID = ");
        out.Number(static_cast<long long>(::syscall(SYS_gettid)));
        out.Text("\r\n");
        out.Repeat('-', kLineWidth);
        out.Text("\r\nException stack\r\nStack list, generated ");
        writeLocalTime(out);
        out.Text("\r\n");
        // What is known so far reaches the file before the stack walk, which may itself fault on a
        // damaged stack.
        out.Flush();
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        for (int i = 0; i < count; ++i) {
            out.Char('[');
            out.Hex(reinterpret_cast<quintptr>(frames[i]), 16);
            out.Text("]\r\n");
        }
        out.Repeat('-', kLineWidth);
        out.Text("\r\nList of loaded modules:\r\n");
        writeExecutableMappings(out);
        out.Repeat('=', kLineWidth);
        out.Text("\r\n\n");
    }
    ::close(fd);
}

void crashHandler(int ASignal, siginfo_t*, void*)
{
    const int savedErrno = errno;
    // After the terminate handler has written its entry, the abort that follows adds none.
    if (!g_crashEntered.exchange(true) && !g_fatalWritten.load()) writeCrashEntry(ASignal);
    errno = savedErrno;
    // The handler was reset on entry: the signal, pending until we return, ends the process.
    ::raise(ASignal);
}

void armCrashHandlers()
{
    // Paths and flags are made ready before the handlers are set, as a signal may arrive right
    // afterwards.
    refreshCrashPaths();
    VMPrepareStackTrace();
    g_fatalWritten = false;
    g_crashEntered = false;
    g_previousTerminate = std::set_terminate(terminateHandler);
    if (!g_altStackSet) {
        // A stack overflow of the thread that installs the hooks (the main thread) still
        // gets its entry.
        stack_t stack = {};
        stack.ss_sp = g_altStack;
        stack.ss_size = sizeof(g_altStack);
        g_altStackSet = ::sigaltstack(&stack, nullptr) == 0;
    }
    struct sigaction action = {};
    action.sa_sigaction = crashHandler;
    // SA_RESETHAND restores the default action on entry, so the raise in crashHandler ends the
    // process instead of calling the handler again. SA_ONSTACK selects g_altStack on the thread
    // that registered it.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kCrashSignals[i], &action, &g_previousActions[i]);
}

// Puts back what armCrashHandlers saved, so it may run only after arming. The alternate stack
// stays registered, and g_altStackSet keeps a later arming from registering it again.
void disarmCrashHandlers()
{
    std::set_terminate(g_previousTerminate);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kCrashSignals[i], &g_previousActions[i], nullptr);
}

}  // namespace

void VMSetErrorFileWriter(std::shared_ptr<TVMErrorFileWriter> AWriter)
{
    // Declared before the guard and so destroyed after it: if this is the last reference, the old
    // writer's destructor runs with the lock already free.
    std::shared_ptr<TVMErrorFileWriter> previous;
    std::lock_guard guard(g_writerLock);
    previous = std::exchange(writerSlot(), std::move(AWriter));
}

void VMInstallExceptionHooks()
{
    std::lock_guard guard(g_installLock);
    VMSetThreadExceptionEvent(VMThreadExceptionHandler);
    // Arming twice would save terminateHandler as its own previous handler, so that it called
    // itself without end, and the original signal actions would be lost.
    if (g_crashArmed) return;
    armCrashHandlers();
    g_crashArmed = true;
}

void VMRemoveExceptionHooks()
{
    std::lock_guard guard(g_installLock);
    if (!g_crashArmed) return;
    disarmCrashHandlers();
    g_crashArmed = false;
}

void VMSetFocusedControl(TVMFocusedControlFunc AFunc)
{
    std::lock_guard guard(g_focusLock);
    g_focusedControl = std::move(AFunc);
}

void VMSetExceptionMessageBox(TVMExceptionMessageBox ABox)
{
    std::lock_guard guard(g_boxLock);
    g_box = std::move(ABox);
}

QString VMCreateExceptionReport(pid_t AThreadID, const std::optional<TVMStackTrace>& AExceptionStack)
{
    QStringList lines;
    lines << equalsLine() << u"Main thread ID = %1"_s.arg(VMMainThreadID())
          << u"Exception thread ID = %1"_s.arg(AThreadID) << minusLine();
    if (AExceptionStack) lines << u"Exception stack"_s << VMFormatStackTrace(*AExceptionStack) << minusLine();
    if (const auto main = VMCaptureThreadStackTrace(VMMainThreadID()))
        lines << u"Call stack for main thread"_s << VMFormatStackTrace(*main) << minusLine();
    for (const TVMThreadInfo& thread : VMRegisteredThreads()) {
        // The thread of the exception is not listed again here, and a thread whose stack cannot be
        // captured is left out.
        if (thread.ThreadID == AThreadID) continue;
        const auto stack = VMCaptureThreadStackTrace(thread.ThreadID);
        if (!stack) continue;
        lines << u"Call stack for thread %1 %2 \"%3\""_s.arg(thread.ThreadID).arg(thread.Info, thread.Name)
              << VMFormatStackTrace(*stack) << minusLine();
    }
    lines << systemLine() << processorLine() << memoryLine();
    if (const auto display = displayLine()) lines << *display;
    lines << minusLine();
    const QList<TVMLoadedModule> modules = VMLoadedModules();
    if (!modules.isEmpty()) {
        lines << u"List of loaded modules:"_s;
        for (const TVMLoadedModule& module : modules)
            lines << u"[%1] %2"_s.arg(qulonglong(module.Base), 16, 16, QChar(u'0')).arg(module.Path)
                  << QString(11, u' ') + u"(no module version info)"_s;
    }
    if (const QStringList controls = activeControlLines(); !controls.isEmpty())
        lines << minusLine() << u"Active Controls hierarchy:"_s << controls;
    lines << equalsLine();
    return lines.join(kCrLf) + kCrLf + u'\n';
}

QString VMCreateErrorEntry(const QString& AClassName, const QString& AMessage, pid_t AThreadID,
                           const std::optional<TVMStackTrace>& AExceptionStack)
{
    // The heading lines end with a line feed, those of the report with CR LF; writeCrashEntry
    // keeps to the same frame.
    return equalsLine() + u'\n' + AClassName + u" -> "_s + AMessage + u'\n' +
           VMCreateExceptionReport(AThreadID, AExceptionStack);
}

void VMApplicationExceptionHandler(const std::exception_ptr& AException, const TVMStackTrace& AStack)
{
    const TDescribed what = describe(AException);
    if (!what.Known) {
        // Nothing to name it by: not written (the assistant still shows its box).
        showBox(u"unknown"_s, QString());
        return;
    }
    // The entry is written once the box has returned, under the main thread's ID whatever thread
    // calls. VMThreadExceptionHandler works the other way round: entry first, then box.
    showBox(what.ClassName, what.Message);
    writeEntry(what.ClassName, what.Message, VMMainThreadID(), AStack);
}

void VMThreadExceptionHandler(const TVMThreadException& AException)
{
    writeEntry(AException.ClassName, AException.Message, AException.ThreadID, AException.Stack);
    showBox(AException.ClassName, AException.Message);
}

// Gives the result of ACall, or false after an exception, which is reported and goes no further,
// so the caller can carry on.
bool VMGuardedNotify(const std::function<bool()>& ACall)
{
    try {
        return ACall();
    } catch (abi::__forced_unwind&) {
        // glibc unwinds a cancelled or exiting thread with this exception. Swallowing it in the
        // catch (...) below would abort the process, so it has to pass.
        throw;
    } catch (...) {
        // The stack where the exception was raised when it carries one, else where it
        // was caught here.
        const std::exception_ptr current = std::current_exception();
        const std::optional<TVMStackTrace> raised = raisedStack(current);
        VMApplicationExceptionHandler(current, raised ? *raised : VMCaptureStackTrace(0));
        return false;
    }
}
