#pragma once
// Process-wide exception hooks installed when logging starts and removed when it stops.
// Every unhandled exception goes to the error file with a full report:
//  - a worker's (TVMThread): handed to the main thread, written there with its ID;
//  - one that reaches the event loop: caught by TVMGuardedApplication::notify (or by a
//    program's own notify through VMGuardedNotify) and written with the main thread's ID;
//  - one that escapes everything: the terminate handler writes it before the process ends;
//  - a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): the signal handler
//    appends what it can safely write (raw frames) and lets the process end.
// The main program never shows a box. The assistant and the installer set a message box
// (VMSetExceptionMessageBox): the event-loop handler shows it before writing the entry,
// the worker handler after.

#include "VMStackTrace.h"

#include <QString>

#include <sys/types.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QEvent;
class QObject;
struct TVMThreadException;

// What the hooks need of the running logger: append one entry to its error file.
class TVMErrorFileWriter
{
public:
    virtual ~TVMErrorFileWriter() = default;
    virtual void ErrorReport(const QString& AText) noexcept = 0;
};

// The running logger's error file, set by VMStartLogging and cleared (nullptr) by
// VMStopLogging; with none the hooks write no entry.
void VMSetErrorFileWriter(std::shared_ptr<TVMErrorFileWriter> AWriter);

// Called by VMStartLogging before the logger is created (also when logging already runs).
// Sets the thread-exception event and arms the terminate and signal handlers when they
// are not armed.
void VMInstallExceptionHooks();

// Called by VMStopLogging after the logger has stopped: restores the terminate and signal
// handlers. The events stay; with no logger they write nothing.
void VMRemoveExceptionHooks();

// The exception box of the assistant and the installer; empty (the default) shows none.
using TVMExceptionMessageBox = std::function<void(const QString& AClassName, const QString& AMessage)>;
void VMSetExceptionMessageBox(TVMExceptionMessageBox ABox);

// The control that has the keyboard focus (a program with forms sets it, e.g. to its
// application's focus widget); the report lists it and its parents. Empty: none.
using TVMFocusedControlFunc = std::function<const QObject*()>;
void VMSetFocusedControl(TVMFocusedControlFunc AFunc);

// The report text: lines ended by CR LF and one more LF. AThreadID is the thread the
// exception occurred in, AExceptionStack the stack taken for it where it was caught.
QString VMCreateExceptionReport(pid_t AThreadID, const std::optional<TVMStackTrace>& AExceptionStack = std::nullopt);

// One error-file entry: a line of 78 "=", "<class> -> <message>" and the report.
QString VMCreateErrorEntry(const QString& AClassName, const QString& AMessage, pid_t AThreadID,
                           const std::optional<TVMStackTrace>& AExceptionStack);

// The application exception event: AException reached the event loop on the main thread.
// Shows the box first (when one is set), then writes the entry while a logger runs.
void VMApplicationExceptionHandler(const std::exception_ptr& AException, const TVMStackTrace& AStack);

// The thread-exception event, run on the main thread: writes the entry of a worker's
// exception under the worker's ID while a logger runs, then shows the box.
void VMThreadExceptionHandler(const TVMThreadException& AException);

// Runs ACall (a notify of the application's base class) and sends an exception that
// escapes it to VMApplicationExceptionHandler; the event then counts as not handled.
bool VMGuardedNotify(const std::function<bool()>& ACall);

// An application class whose event delivery is guarded: use TVMGuardedApplication<
// QApplication> (or QGuiApplication, QCoreApplication) in place of the plain class.
template <class TBase>
class TVMGuardedApplication : public TBase
{
public:
    using TBase::TBase;

    bool notify(QObject* AReceiver, QEvent* AEvent) override
    {
        return VMGuardedNotify([&] { return TBase::notify(AReceiver, AEvent); });
    }
};
