/*
 * Carries a signal from its handler to the event loop through a pipe. The handler has no object to
 * work on, so the write end sits in a global atomic; the notifier on the read end then calls
 * Received, which closes the window. The constructor publishes the pipe before it installs
 * handlers, and the destructor replaces the handlers before it closes the pipe.
 */
#include "QeCloseSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> g_writeEnd{-1};

void OnSignal(int ASignal)
{
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const char number = char(ASignal);
        // A full pipe makes the write fail instead of block; nothing is lost, since unread bytes
        // already wake the main thread.
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

// The close is under way: the signal changes nothing. A handler, not SIG_IGN, so that a
// program started from here on gets the default action.
void DropSignal(int)
{
}

}  // namespace

TqeCloseSignals::TqeCloseSignals(QWidget* AWindow)
    : FWindow(AWindow)
{
    if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        FPipe[0] = FPipe[1] = -1;
        return;
    }
    g_writeEnd.store(FPipe[1]);
    FNotifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TqeCloseSignals::Received);
    for (TPrevious& previous : FPrevious) {
        if (::sigaction(previous.Signal, nullptr, &previous.Action) != 0 || previous.Action.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        previous.Installed = ::sigaction(previous.Signal, &action, nullptr) == 0;
    }
}

TqeCloseSignals::~TqeCloseSignals()
{
    struct sigaction drop = {};
    drop.sa_handler = DropSignal;
    sigemptyset(&drop.sa_mask);
    drop.sa_flags = SA_RESTART;
    for (TPrevious& previous : FPrevious)
        if (previous.Installed) ::sigaction(previous.Signal, FDetached ? &drop : &previous.Action, nullptr);
    // Withdrawn before the close, so that the handler does not pick up a closed descriptor's
    // number.
    g_writeEnd.store(-1);
    delete FNotifier;
    for (int fd : FPipe)
        if (fd >= 0) ::close(fd);
}

bool TqeCloseSignals::Handles(int ASignal) const
{
    for (const TPrevious& previous : FPrevious)
        if (previous.Signal == ASignal) return previous.Installed;
    return false;
}

void TqeCloseSignals::Received()
{
    char numbers[64];
    // Empties the pipe, since leftover bytes would fire the notifier again; at the end the
    // non-blocking read fails instead of waiting. Three queued signals give one close.
    while (::read(FPipe[0], numbers, sizeof numbers) > 0) {
    }
    // The window's own close: a second signal while it closes changes nothing.
    if (FWindow) FWindow->close();
}
