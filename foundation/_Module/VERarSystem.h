#pragma once
// System routines: the program's version, system information, starting programs,
// message boxes, message pumping, object release, GUID and random texts, hardware
// addresses, the UTF-8 encoding object and the debugger test.
//
// Window lookup by property and the copy-data send of the debug-log feed have no
// counterpart here: the debug feed (VMDebugFeed.h) talks to the viewer over a local
// socket instead.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;

// The pause of the retry loops (file opening and copying, INI updates). Tests replace
// it; an empty function restores the real thread sleep. Returns the previous one.
using TVMSleeper = std::function<void(int AMs)>;
TVMSleeper VMSetRetrySleeper(TVMSleeper ASleeper);
// Pauses AMs through the replaceable sleeper; without one a thread sleep, or with
// APumpMessages a wait that keeps pumping messages (VMWait).
void VMRetrySleep(int AMs, bool APumpMessages = false);

// Logs "Exception:" + AMessage as an exclamation, then throws the plain Exception
// (not EVMException) carrying AMessage alone.
[[noreturn]] void VMRaiseException(const QString& AMessage);

// --- Version and system information ------------------------------------------------

// Version of a file: the running program's own file carries the build's version
// with four parts ("1.2.3.4", a missing build number written as 0); any other file,
// or a missing one, has no version information and gives "".
QString VMGetFileVersion(const QString& AFileName);
QString VMGetAppFileVersion();
// The version of AFileName, or of the running program when no such file exists, split
// at its last "." (no "." at all: AHead empty, ATail the whole text).
void VMSplitVersion(QString& AHead, QString& ATail, const QString& AFileName);
void VMSplitVersionText(const QString& AVersion, QString& AHead, QString& ATail);
// The running program's version without its last part ("1.2.3") and that last part ("4").
const QString& VMAppVersion();
const QString& VMAppBuild();

// Windows family names; this system is not Windows, so it is always "Unknown" and
// VMIsVistaOrLater is false (nothing is ever started elevated).
QString VMGetWindowsFamily();
bool VMIsVistaOrLater();
// The operating system's name ("Debian GNU/Linux 12 (bookworm)"), computed once;
// "Unknown", not cached, when the system does not tell.
QString VMGetWindowsName();
bool VMIs64BitWindows();
// Total physical memory in bytes.
qint64 VMGetTotalMemory();
// Processor model followed by "(max:" + its highest clock in MHz + "Hz)"; computed
// once; "unknown" when the model cannot be read.
QString VMGetProcessorName();
// "<system> 64bit [cpu] <processor> [mem] <size without spaces>".
QString VMGetSystemSummary();

// --- Processes, boxes and messages ---------------------------------------------------

// Show modes accepted by VMShellExec (a started program chooses its own window state).
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;

// Starts AFile without waiting: an executable file runs directly (never through a
// shell) with AParameters split into arguments as a command line is (double quotes
// group); a relative name is looked for in ADirectory, then in PATH. A document, folder
// or URL goes to the shell opener. ADirectory (when not empty) is the working folder.
// AOwner and AShowMode are accepted for the callers' sake; AElevate has no effect.
// True when the program or the opener started.
bool VMShellExec(QObject* AOwner, const QString& AFile, const QString& AParameters, const QString& ADirectory,
                 int AShowMode = SW_SHOWNORMAL, bool AElevate = false);

// Opens a document, folder or URL with the desktop's handler; true when started.
// The default runs xdg-open; tests and programs may install their own (an empty
// function restores the default).
using TVMShellOpener = std::function<bool(const QString& ATarget)>;
void VMSetShellOpener(TVMShellOpener AOpener);

// Message-box flags and answers, as the callers pass and compare them.
inline constexpr int MB_OK = 0x00;
inline constexpr int MB_OKCANCEL = 0x01;
inline constexpr int MB_YESNOCANCEL = 0x03;
inline constexpr int MB_YESNO = 0x04;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONQUESTION = 0x20;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows a box and answers the pressed button (IDOK, IDYES, ...). The box itself is a
// widget, so the programs that have forms install the handler; without one the text is
// logged (section "VMMessageBox") and the answer is IDOK.
using TVMMessageBoxHandler = std::function<int(const QString& AText, QObject* AOwner, int ABoxType)>;
void VMSetMessageBoxHandler(TVMMessageBoxHandler AHandler);
int VMMessageBox(const QString& AText, QObject* AOwner = nullptr, int ABoxType = MB_OK);
void VMShowMessage(const QString& AText, QObject* AOwner = nullptr);

// Pumps the calling thread's pending events: ACount 0 processes everything pending,
// ACount n > 0 handles up to n events one by one (stopping when none is left or the
// application is quitting), a negative ACount means the default count. Never throws.
void VMProcessMessages(int ACount = -1);
// The default count (0 until the program sets one); a negative count is ignored.
void VMSetProcessMessagesCount(int ACount);
int VMGetProcessMessagesCount();
// Sleeps AStep ms and pumps with the default count, until more than AMilliseconds have
// passed (at least once).
void VMWait(unsigned AMilliseconds, unsigned AStep);

// --- Objects -------------------------------------------------------------------------

template <typename T>
bool VMAssigned(const T* AObject) noexcept
{
    return AObject != nullptr;
}

// A component is alive until its destruction begins; a guarded pointer is how a holder
// can tell, so callers keep one (QPointer) to the component they ask about.
template <typename T>
bool VMIsComponentAlive(const QPointer<T>& AComponent) noexcept
{
    return !AComponent.isNull();
}

// Clears the reference first, then destroys the object; whatever the destructor
// throws is swallowed. A null reference stays null.
template <typename T>
void VMFreeAndNil(T*& AObject) noexcept
{
    T* object = AObject;
    AObject = nullptr;
    if (!object) return;
    try {
        delete object;
    } catch (...) {
    }
}

template <typename T, typename D>
void VMFreeAndNil(std::unique_ptr<T, D>& AObject) noexcept
{
    if (!AObject) return;
    D deleter = AObject.get_deleter();
    const auto object = AObject.release();
    try {
        deleter(object);
    } catch (...) {
    }
}

// --- Other routines ------------------------------------------------------------------

// A new GUID as 36 upper-case characters in 8-4-4-4-12 groups, no braces; "" on failure.
QString VMNewGUIDString();

// ALength characters drawn uniformly from "ABCDEFGHJKLMNPQRSTUVWXYabcdefghjklmnpqrstuvwxy123456789"
// (no 0, I, O, Z, i, o, z). Not meant for secrets.
QString VMRandomString(int ALength);

// Hardware addresses of the network interfaces (loopback and interfaces without a
// six-byte address left out) as "XX-XX-XX-XX-XX-XX", in the system's order.
// True when at least one was found.
bool VMGetMacAddresses(QStringList& AAddresses);

// UTF-8 text encoding: code page 65001 with the three-byte byte-order mark as preamble.
class TVMEncoding
{
public:
    int CodePage() const { return 65001; }
    QByteArray Preamble() const { return QByteArrayLiteral("\xEF\xBB\xBF"); }
    QByteArray GetBytes(const QString& AText) const { return AText.toUtf8(); }
    // Invalid sequences become U+FFFD; a leading byte-order mark is kept as U+FEFF.
    QString GetString(const QByteArray& ABytes) const;
};
std::unique_ptr<TVMEncoding> VMUTF8Encoding();

// True while a debugger (any tracer) is attached to the process.
bool VMIsDebugMode();
