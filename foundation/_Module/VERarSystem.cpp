/*
 * Answers questions about the running program and its Linux host from /proc, /sys, os-release and
 * Qt, and handles launching, message boxes, event pumping and retry waits. The small readers in
 * the unnamed namespace turn a missing file or key into an empty value, so callers fall through to
 * their next source. The system and processor names are cached under one lock, and the split
 * version in a function-local static. Openers, message boxes and retry sleeps go through
 * replaceable hooks, with built-in behaviour while a hook is empty. VMWait and VMRetrySleep can
 * pump events, so other handlers may run before they return.
 */
#include "VERarSystem.h"

#include "VERarNumber.h"
#include "VERarString.h"
#include "VMBuildConstants.h"
#include "VMClass.h"
#include "VMException.h"
#include "VMLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Used when VMProcessMessages gets a negative count; 0 makes such a call handle everything
// pending.
std::atomic<int> g_processMessagesCount{0};

// Caches filled on first use; any thread may ask, so they are guarded.
std::mutex g_cacheLock;
QString g_windowsName;
QString g_processorName;

TVMShellOpener g_shellOpener;
TVMMessageBoxHandler g_messageBoxHandler;

struct TAppVersion
{
    QString Version;
    QString Build;
};

// The build's version with four parts: a missing build number is written as 0.
QString buildFileVersion()
{
    QStringList parts = QString::fromLatin1(VMBuild::Version).split(u'.');
    while (parts.size() < 4) parts.append(u"0"_s);
    return parts.join(u'.');
}

const TAppVersion& appVersion()
{
    // Initialised once, even with concurrent first calls, so the references VMAppVersion and
    // VMAppBuild hand out stay valid and unchanged.
    static const TAppVersion value = [] {
        TAppVersion v;
        VMSplitVersionText(VMGetAppFileVersion(), v.Version, v.Build);
        return v;
    }();
    return value;
}

QString ownProgramPath()
{
    return QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
}

// The value of a "key<sep>value" line of a text file ("" when absent); the last line wins.
QString lastValueOf(const QByteArray& AText, const QByteArray& AKey, char ASeparator)
{
    QString value;
    // The loop runs to the end so that a later line replaces an earlier one. Trimming the key
    // matters for /proc/cpuinfo, which pads keys with tabs, and cutting at the first separator
    // leaves later ones in the value.
    for (const QByteArray& line : AText.split('\n')) {
        const qsizetype sep = line.indexOf(ASeparator);
        if (sep < 0 || line.left(sep).trimmed() != AKey) continue;
        value = VMTrim(QString::fromUtf8(line.mid(sep + 1)));
    }
    return value;
}

QByteArray readSmallFile(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// PRETTY_NAME of os-release: a shell-style value, usually in double quotes.
QString osReleaseName()
{
    // The second path is tried not only when the first file is unreadable but also when it yields
    // no name.
    for (const QString& path : {u"/etc/os-release"_s, u"/usr/lib/os-release"_s}) {
        QString value = lastValueOf(readSmallFile(path), "PRETTY_NAME", '=');
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value = VMTrim(value);
        if (!value.isEmpty()) return value;
    }
    return {};
}

// Highest clock in MHz: the frequency driver's maximum, else the clock /proc/cpuinfo reports.
QString processorClockMHz(const QByteArray& ACpuInfo)
{
    const QByteArray maxKHz = readSmallFile(u"/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"_s).trimmed();
    bool ok = false;
    const qint64 khz = maxKHz.toLongLong(&ok);
    // The driver reports kHz, so 3600000 becomes "3600". An unreadable file leaves ok false and
    // leads to the /proc/cpuinfo value, where 2903.998 is cut to "2903".
    if (ok && khz > 0) return QString::number(khz / 1000);
    const double mhz = lastValueOf(ACpuInfo, "cpu MHz", ':').toDouble(&ok);
    if (ok && mhz > 0) return QString::number(qint64(mhz));
    return {};
}

bool defaultShellOpener(const QString& ATarget)
{
    return QProcess::startDetached(u"xdg-open"_s, {ATarget});
}

// What a "file" of VMShellExec names: an executable to run, or something to open.
struct TShellTarget
{
    // At most one of the two fields is filled; both empty means that nothing could be resolved.
    QString Program;  // executable file to run directly
    QString Document; // path or URL for the opener
};

TShellTarget resolveShellTarget(const QString& AFile, const QString& ADirectory)
{
    TShellTarget target;
    if (AFile.isEmpty()) return target;

    const bool bareName = !AFile.contains(u'/');
    QString path = AFile;
    if (QDir::isRelativePath(AFile) && !ADirectory.isEmpty()) path = QDir(ADirectory).filePath(AFile);
    QFileInfo info(path);
    // The PATH search is only for names without a slash, and only after the file was not found in
    // ADirectory or the current directory; "./tool" is never searched for.
    if (!info.exists() && bareName) {
        const QString found = QStandardPaths::findExecutable(AFile);
        if (!found.isEmpty()) info.setFile(found);
    }

    // Directories usually carry the execute permission too, so isFile is what sends them to the
    // opener instead of being run.
    if (info.isFile() && info.isExecutable()) {
        target.Program = info.absoluteFilePath();
    } else if (info.exists()) {
        target.Document = info.absoluteFilePath();
    } else {
        const QUrl url(AFile, QUrl::StrictMode);
        // A scheme of one letter is refused because "C:/x" would otherwise parse as a URL with
        // scheme "c".
        if (url.isValid() && url.scheme().size() > 1) target.Document = AFile;
    }
    return target;
}

// One pending event of the calling thread; false when none was handled.
bool processOneEvent()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    return VMProcessOneMessage(app);
}

}  // namespace

// --- Version and system information ------------------------------------------------

QString VMGetFileVersion(const QString& AFileName)
{
    if (AFileName.isEmpty()) return {};
    const QString path = QFileInfo(AFileName).canonicalFilePath();
    // Only the running executable has a version here; other files give an empty text. The
    // emptiness test keeps two unresolvable paths from counting as a match.
    if (path.isEmpty() || path != ownProgramPath()) return {};
    return buildFileVersion();
}

QString VMGetAppFileVersion()
{
    return VMGetFileVersion(ownProgramPath());
}

void VMSplitVersionText(const QString& AVersion, QString& AHead, QString& ATail)
{
    // Without a dot lastIndexOf gives -1, so mid(0) puts the whole text into ATail and AHead
    // becomes empty.
    const qsizetype dot = AVersion.lastIndexOf(u'.');
    AHead = dot < 0 ? QString() : AVersion.left(dot);
    ATail = AVersion.mid(dot + 1);
}

void VMSplitVersion(QString& AHead, QString& ATail, const QString& AFileName)
{
    // A file that does not exist falls back to the program's own version, while an existing file
    // other than the program leaves both parts empty.
    const QString version = QFileInfo::exists(AFileName) ? VMGetFileVersion(AFileName) : VMGetAppFileVersion();
    VMSplitVersionText(version, AHead, ATail);
}

const QString& VMAppVersion()
{
    return appVersion().Version;
}

const QString& VMAppBuild()
{
    return appVersion().Build;
}

QString VMGetWindowsFamily()
{
    return u"Unknown"_s;
}

bool VMIsVistaOrLater()
{
    return VMGetWindowsFamily() == u"WinXPHigher"_s;
}

QString VMGetWindowsName()
{
    // Held during the lookup as well, so concurrent first callers do not repeat it.
    std::lock_guard guard(g_cacheLock);
    if (!g_windowsName.isEmpty()) return g_windowsName;
    QString name = osReleaseName();
    if (name.isEmpty()) name = VMTrim(QSysInfo::prettyProductName());
    // The failure text is returned without being cached, so the next call looks again.
    if (name.isEmpty() || name == u"Unknown"_s) return u"Unknown"_s;
    g_windowsName = name;
    return g_windowsName;
}

bool VMIs64BitWindows()
{
    return QSysInfo::WordSize == 64;
}

qint64 VMGetTotalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Both factors are widened before multiplying, since the product can exceed a 32-bit long.
    return qint64(pages) * qint64(pageSize);
}

QString VMGetProcessorName()
{
    std::lock_guard guard(g_cacheLock);
    if (!g_processorName.isEmpty()) return g_processorName;
    const QByteArray cpuInfo = readSmallFile(u"/proc/cpuinfo"_s);
    const QString model = lastValueOf(cpuInfo, "model name", ':');
    QString name = u"unknown"_s;
    if (!model.isEmpty()) {
        name = model;
        const QString clock = processorClockMHz(cpuInfo);
        if (!clock.isEmpty()) name += u"(max:"_s + clock + u"Hz)"_s;
    }
    // Unlike the system name, a failed lookup is cached too: "unknown" then stays for the life of
    // the process.
    g_processorName = name;
    return g_processorName;
}

QString VMGetSystemSummary()
{
    // The last two texts share one arg call, so a "%4" inside the processor name would not be
    // taken for a place marker.
    return u"%1 %2bit [cpu] %3 [mem] %4"_s.arg(VMGetWindowsName())
        .arg(VMIs64BitWindows() ? 64 : 32)
        .arg(VMGetProcessorName(), VMFormatSize(VMGetTotalMemory(), false));
}

// --- Processes, boxes and messages ---------------------------------------------------

bool VMShellExec(QObject* AOwner, const QString& AFile, const QString& AParameters, const QString& ADirectory,
                 int AShowMode, bool AElevate)
{
    Q_UNUSED(AOwner);
    Q_UNUSED(AShowMode);
    Q_UNUSED(AElevate);  // no elevation on this platform (VMIsVistaOrLater is false)

    // A resolved program is started with its parameters and ADirectory as working directory; a
    // document goes to the opener without them. For a program, true means that it started, not
    // that it succeeded.
    const TShellTarget target = resolveShellTarget(AFile, ADirectory);
    if (!target.Program.isEmpty())
        return QProcess::startDetached(target.Program, QProcess::splitCommand(AParameters), ADirectory);
    if (target.Document.isEmpty()) return false;
    const TVMShellOpener opener = g_shellOpener ? g_shellOpener : TVMShellOpener(defaultShellOpener);
    try {
        return opener(target.Document);
    } catch (...) {
        return false;
    }
}

void VMSetShellOpener(TVMShellOpener AOpener)
{
    g_shellOpener = std::move(AOpener);
}

void VMSetMessageBoxHandler(TVMMessageBoxHandler AHandler)
{
    g_messageBoxHandler = std::move(AHandler);
}

int VMMessageBox(const QString& AText, QObject* AOwner, int ABoxType)
{
    // Without a handler the text is only logged and the call returns IDOK at once, whatever
    // ABoxType asks.
    if (g_messageBoxHandler) return g_messageBoxHandler(AText, AOwner, ABoxType);
    VMLog(u"VMMessageBox"_s, AText);
    return IDOK;
}

void VMShowMessage(const QString& AText, QObject* AOwner)
{
    VMMessageBox(AText, AOwner, MB_OK);
}

void VMProcessMessages(int ACount)
{
    if (ACount < 0) ACount = g_processMessagesCount.load(std::memory_order_relaxed);
    // Exceptions that reach this point are swallowed, ending the round early. A positive count is
    // an upper limit: the loop stops as soon as no event was handled.
    try {
        if (ACount == 0) {
            if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
            return;
        }
        for (int i = 0; i < ACount; ++i) {
            if (!processOneEvent()) break;
        }
    } catch (...) {
    }
}

void VMSetProcessMessagesCount(int ACount)
{
    // Negative values are ignored because VMProcessMessages reserves them for "use the stored
    // count".
    if (ACount >= 0) g_processMessagesCount.store(ACount, std::memory_order_relaxed);
}

int VMGetProcessMessagesCount()
{
    return g_processMessagesCount.load(std::memory_order_relaxed);
}

void VMWait(unsigned AMilliseconds, unsigned AStep)
{
    QElapsedTimer clock;
    clock.start();
    // The time is tested before each sleep, so even 0 milliseconds waits one step, and the total
    // can overrun by a step plus the time spent in handlers.
    while (quint64(clock.elapsed()) <= AMilliseconds) {
        QThread::msleep(AStep);
        VMProcessMessages(-1);
    }
}

// --- Other routines ------------------------------------------------------------------

QString VMNewGUIDString()
{
    const QUuid uuid = QUuid::createUuid();
    if (uuid.isNull()) return {};
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString VMRandomString(int ALength)
{
    static constexpr char16_t table[] = u"ABCDEFGHJKLMNPQRSTUVWXYabcdefghjklmnpqrstuvwxy123456789";
    // The terminating zero is left out, and bounded excludes its limit, so indexes run from 0 to
    // 54. The table omits I, O and Z in both cases and the digit 0; changing it means changing the
    // assertion.
    constexpr int tableSize = int(std::size(table)) - 1;
    static_assert(tableSize == 55);

    QString text;
    if (ALength <= 0) return text;
    text.reserve(ALength);
    QRandomGenerator* random = QRandomGenerator::global();
    for (int i = 0; i < ALength; ++i) text.append(QChar(table[random->bounded(tableSize)]));
    return text;
}

bool VMGetMacAddresses(QStringList& AAddresses)
{
    AAddresses.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    // Frees the list on every way out, including an exception while addresses are appended.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
    try {
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            // Entries may have no address at all, and only AF_PACKET ones carry the hardware
            // address; the IP entries of the same interface are skipped.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
            if (entry->ifa_flags & IFF_LOOPBACK) continue;
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // Shorter addresses are dropped and longer ones cut to six bytes, giving texts such as
            // "02-1A-2B-3C-4D-5E".
            if (link->sll_halen < 6) continue;
            const QByteArray address(reinterpret_cast<const char*>(link->sll_addr), 6);
            AAddresses.append(QString::fromLatin1(address.toHex('-').toUpper()));
        }
    } catch (...) {
        AAddresses.clear();
    }
    return !AAddresses.isEmpty();
}

QString TVMEncoding::GetString(const QByteArray& ABytes) const
{
    // The flag keeps a leading byte order mark as the character U+FEFF instead of dropping it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(ABytes);
}

std::unique_ptr<TVMEncoding> VMUTF8Encoding()
{
    return std::make_unique<TVMEncoding>();
}

bool VMIsDebugMode()
{
    const QByteArray status = readSmallFile(u"/proc/self/status"_s);
    // The kernel writes the tracing process's id here, 0 when there is none; an unreadable file
    // also counts as 0.
    return lastValueOf(status, "TracerPid", ':').toLongLong() != 0;
}

namespace {
std::mutex g_sleeperLock;
TVMSleeper g_sleeper;
}  // namespace

TVMSleeper VMSetRetrySleeper(TVMSleeper ASleeper)
{
    std::lock_guard guard(g_sleeperLock);
    // After the swap the parameter holds the former sleeper, which the caller can pass back later
    // to restore it.
    std::swap(g_sleeper, ASleeper);
    return ASleeper;
}

void VMRetrySleep(int AMs, bool APumpMessages)
{
    TVMSleeper sleeper;
    {
        // Only the copy is made under the lock; the call happens outside it, so a sleeper may
        // itself call VMSetRetrySleeper, and a long sleep blocks nobody.
        std::lock_guard guard(g_sleeperLock);
        sleeper = g_sleeper;
    }
    // An installed sleeper replaces both real waits and gets AMs unchanged, even when negative.
    // The pumping wait clamps it first, since a negative value turned unsigned would wait for
    // weeks.
    if (sleeper)
        sleeper(AMs);
    else if (APumpMessages)
        VMWait(unsigned(std::max(AMs, 0)), 50);
    else if (AMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

void VMRaiseException(const QString& AMessage)
{
    // Logged before the throw, so the message is recorded even if a caller swallows the exception.
    VMLogMessage(QStringLiteral("Exception:") + AMessage, TVMLogType::ltExclamation);
    throw Exception(AMessage);
}
