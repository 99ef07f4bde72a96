#pragma once
// Stack traces of the running process: the calling thread's stack, another thread's
// current stack (taken by a signal sent to that thread), frames turned into text with
// demangled names, and the list of loaded modules.
//
// Frames are named from the module's full symbol table when the file still has one, else
// from its dynamic symbol table; a frame without a symbol is given as its module's file
// name and the offset inside it.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <vector>

struct TVMStackTrace
{
    QDateTime Generated;
    QStringList Lines;  // one per frame, innermost first
};

// Kernel thread ID of the calling thread (the ID the reports show).
pid_t VMCurrentThreadID() noexcept;
// The process's main thread (its ID equals the process ID).
pid_t VMMainThreadID() noexcept;

// The calling thread's stack, without the frames of this routine and the ASkip frames
// above it.
TVMStackTrace VMCaptureStackTrace(int ASkip = 0);

// The calling thread's frames kept as addresses: cheap to take, named only when a report
// needs them (VMResolveStack). Without the frames of this routine and the ASkip above it.
struct TVMRawStack
{
    qint64 GeneratedMSecs = 0;  // since the epoch
    std::vector<void*> Frames;
};
std::shared_ptr<const TVMRawStack> VMCaptureRawStack(int ASkip = 0) noexcept;
TVMStackTrace VMResolveStack(const TVMRawStack& AStack);

// The current stack of thread AThreadID of this process: the calling thread's own stack
// directly, another thread's through a signal that it answers within ATimeoutMs. Empty
// when the thread does not answer (it has ended or blocks the signal).
std::optional<TVMStackTrace> VMCaptureThreadStackTrace(pid_t AThreadID, int ATimeoutMs = 500);

// One text line per frame address: "Function + 0x1c", or "module.so + 0x1234" when
// no symbol covers the address.
QStringList VMStackTraceLines(void* const* AFrames, int ACount);

// The stack in the reports' form: "Stack list, generated <time>", then the lines.
QStringList VMFormatStackTrace(const TVMStackTrace& ATrace);

struct TVMLoadedModule
{
    quintptr Base = 0;
    QString Path;
};

// The process's loaded modules, ascending by base address.
QList<TVMLoadedModule> VMLoadedModules();

// Loads what backtrace() needs on first use, so that a later call from a signal handler
// does not have to allocate. Called when the crash handlers are installed.
void VMPrepareStackTrace() noexcept;
