/*
 * Runs one or two programs with posix_spawnp and gathers their output through pipes. For each run,
 * two reader threads and one waiter thread turn the bytes, the end of each pipe and the exit into
 * items that go through Post. A Direct run is written and finished on those threads; otherwise
 * Post queues the items and Drain handles them on the owner's thread. Finish comes once the exit
 * and both ends of reading are in, and clears FRunning. The threads share the TRun and may outlast
 * the runner, so its destructor clears Owner under the run's mutex.
 */
#include "VMConsoleIO.h"

#include "VMLogger.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr int ReadBufferSize = 16386;
// A reader wakes at least this often to look at ProcessEnded, since a descendant holding the pipe
// open would otherwise keep it waiting.
constexpr int ReaderPollMs = 100;

// Text for the log only; the programs get their argument vectors. The stages {cat, my file} and
// {sort} read cat "my file" | sort.
QString JoinStages(const QList<QStringList>& AStages)
{
    QStringList parts;
    for (const QStringList& stage : AStages) {
        QStringList quoted;
        for (const QString& arg : stage)
            quoted << (arg.isEmpty() || arg.contains(QLatin1Char(' ')) ? QLatin1Char('"') + arg + QLatin1Char('"')
                                                                        : arg);
        parts << quoted.join(QLatin1Char(' '));
    }
    return parts.join(QStringLiteral(" | "));
}

// Leaves -1 behind, so Finish, Post and ClosePipes can all reach the same descriptor and a second
// close does not hit a number reused for another file.
void CloseFd(int& AFd)
{
    if (AFd < 0) return;
    if (::close(AFd) != 0) VMLogMessage(QStringLiteral("CloseAndZeroHandle failed"));
    AFd = -1;
}

}  // namespace

struct TVMConsoleIO::TRun
{
    std::mutex M;
    std::condition_variable Cv;
    TVMConsoleIO* Owner = nullptr;  // cleared when the runner goes
    bool Direct = false;            // readers deliver to the streams themselves
    QIODevice* Out = nullptr;
    QIODevice* Err = nullptr;
    std::vector<pid_t> Pids;
    std::vector<bool> Reaped;  // per program, set under M when the waiter has reaped it
    int OutFd = -1;
    int ErrFd = -1;
    std::atomic<bool> ProcessEnded{false};
    // The exit and the two ends of reading arrive in any order; the run may finish only when all
    // three flags are set.
    bool EndReported = false;
    bool OutputRead = false;
    bool ErrorsRead = false;
    bool Finished = false;
    std::deque<std::pair<TItemKind, QByteArray>> Queue;
};

TVMConsoleIO::TVMConsoleIO(QObject* AParent)
    : QObject(AParent)
{
}

TVMConsoleIO::TClaim::TClaim(TVMConsoleIO& AIO)
    : FIO(AIO)
{
    // Other threads can simply block, as no event of the run is handled on them. RunProcess claims
    // again inside its caller's claim, which the recursive mutex allows.
    if (QThread::currentThread() != AIO.thread()) {
        AIO.FClaim.lock();
        return;
    }
    // The owner's thread delivers the events of the other thread's run meanwhile.
    while (!AIO.FClaim.tryLock(5)) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TVMConsoleIO::TClaim::~TClaim()
{
    FIO.FClaim.unlock();
}

TVMConsoleIO::~TVMConsoleIO()
{
    if (StopProcessOnFree) StopProcess();
    if (std::shared_ptr<TRun> run = FRun) {
        // Taking M waits for a Direct write in progress, so no reader is using the streams once
        // the pointers are cleared.
        std::lock_guard lock(run->M);
        run->Owner = nullptr;
        run->Out = nullptr;
        run->Err = nullptr;
    }
}

QList<QStringList> TVMConsoleIO::ParseCommandLine(const QString& ACmdLine)
{
    QList<QStringList> stages;
    QStringList current;
    QString token;
    bool inQuotes = false;
    // Tells an empty quoted argument from no argument: a pair of quotes sets this while token
    // stays empty, and endToken then adds an empty string.
    bool hasToken = false;
    bool quotedToken = false;
    auto endToken = [&] {
        if (!hasToken) return;
        // A pipe sign separates only as a bare token of its own: a|b stays one argument, and so
        // does a quoted "|".
        if (!quotedToken && token == QLatin1String("|")) {
            if (!current.isEmpty()) stages << current;
            current.clear();
        } else {
            current << token;
        }
        token.clear();
        hasToken = false;
        quotedToken = false;
    };
    for (QChar c : ACmdLine) {
        if (c == QLatin1Char('"')) {
            // Quotes toggle in the middle of a token too, so x"y z" becomes the single argument xy
            // z. An unclosed quote runs to the end of the text.
            inQuotes = !inQuotes;
            hasToken = true;
            quotedToken = true;
        } else if (!inQuotes && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            endToken();
        } else {
            token += c;
            hasToken = true;
        }
    }
    endToken();
    if (!current.isEmpty()) stages << current;
    return stages;
}

void TVMConsoleIO::ReplacePlaceholder(QStringList& AArgs, const QString& AName, const QString& AValue)
{
    for (QString& arg : AArgs) arg.replace(AName, AValue, Qt::CaseSensitive);
}

void TVMConsoleIO::ReplacePlaceholder(QList<QStringList>& AStages, const QString& AName, const QString& AValue)
{
    for (QStringList& stage : AStages) ReplacePlaceholder(stage, AName, AValue);
}

bool TVMConsoleIO::RunProcess(const QString& ACmdLine, const QString& ACurrentDir, bool AShowWindow)
{
    return RunProcess(ParseCommandLine(ACmdLine), ACurrentDir, AShowWindow);
}

bool TVMConsoleIO::RunProcess(const QStringList& AArgs, const QString& ACurrentDir, bool AShowWindow)
{
    return RunProcess(QList<QStringList>{AArgs}, ACurrentDir, AShowWindow);
}

// Bad arguments and a failed spawn are logged and give false; a failed pipe2 throws
// std::system_error. In those cases FRun is not replaced and OnProcessStatusChange is not called.
bool TVMConsoleIO::RunProcess(const QList<QStringList>& AStages, const QString& ACurrentDir, bool)
{
    const TClaim claim(*this);
    WaitForEnd();

    // Reset only after the wait, because the previous run may have been filling these until then.
    FLatestOutput.clear();
    FLatestError.clear();
    FAborting = false;
    FExitCode = -1;

    const QString cmdLine = JoinStages(AStages);
    VMLogMessage(QStringLiteral("VMConsole: ") + cmdLine + QStringLiteral(" | CurrentDir: ") + ACurrentDir);
    if (AStages.size() > 1) VMLogMessage(QStringLiteral("VMConsole: using pipe"));

    auto fail = [&](const QString& AError) {
        VMLogMessage(QStringLiteral("VMConsole コマンド実行失敗:") + cmdLine + QStringLiteral(" | CurrentDir:")
                     + ACurrentDir + QStringLiteral(" | ") + AError);
        return false;
    };
    if (AStages.isEmpty() || AStages.size() > 2) return fail(QStringLiteral("one or two programs expected"));
    for (const QStringList& stage : AStages)
        if (stage.isEmpty() || stage.first().isEmpty()) return fail(QStringLiteral("no program"));

    int outPipe[2];
    int errPipe[2];
    int midPipe[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of the programs, while the dup2 actions below give them
    // copies without the flag. A stray inherited write end would hold back the end of file.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        // Saved first because close may change errno.
        const int err = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::system_error(err, std::generic_category(), "pipe");
    }
    if (AStages.size() == 2 && ::pipe2(midPipe, O_CLOEXEC) != 0) {
        const int err = errno;
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
        throw std::system_error(err, std::generic_category(), "pipe");
    }

    const QByteArray dir = ACurrentDir.toLocal8Bit();
    std::vector<pid_t> pids;
    QString spawnError;
    for (int i = 0; i < AStages.size(); ++i) {
        // argv points into these byte arrays, so they must be complete before the pointers are
        // taken and must live until the spawn returns.
        std::vector<QByteArray> args;
        for (const QString& arg : AStages[i]) args.push_back(arg.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (i == 0)
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, midPipe[0], 0);
        // With two stages the first writes to midPipe and only the second to outPipe, while both
        // share errPipe.
        const bool last = i == AStages.size() - 1;
        posix_spawn_file_actions_adddup2(&actions, last ? outPipe[1] : midPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        if (!dir.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own, like a console of its own: no signal of ours reaches it.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 gives the program a group whose id is its own pid, which lets StopProcess signal
        // the group as -pid.
        posix_spawnattr_setpgroup(&attr, 0);
        pid_t pid = 0;
        // The error number is the return value here, not errno.
        const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            spawnError = QString::fromLocal8Bit(std::strerror(rc));
            break;
        }
        pids.push_back(pid);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // With midPipe[1] still open here the second program would never see the end of its input.
    if (midPipe[0] >= 0) {
        ::close(midPipe[0]);
        ::close(midPipe[1]);
    }
    // If the second program fails to start, the first already runs. No waiter thread exists yet,
    // so it is killed and reaped here.
    if (!spawnError.isEmpty()) {
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return fail(spawnError);
    }

    auto run = std::make_shared<TRun>();
    run->Owner = this;
    // Fixed for the whole run. OnProcessStatusChange alone does not prevent a Direct run, since
    // Finish queues that event by itself.
    run->Direct = !OnReceiveOutput && !OnReceiveError && !OnError && !AllowGrabLatest;
    run->Out = OutputStream;
    run->Err = ErrorStream;
    run->Pids = pids;
    run->Reaped.assign(pids.size(), false);
    run->OutFd = outPipe[0];
    run->ErrFd = errPipe[0];
    FRun = run;
    FRunning = true;
    if (OnProcessStatusChange) OnProcessStatusChange(this, true);

    const int interval = TerminateInterval;
    TciSleeper sleeper = Sleeper;
    // The waiter follows these two pointers only under M while Owner is set, and the destructor
    // clears Owner under M.
    std::atomic<bool>* aborting = &FAborting;
    std::atomic<int>* exitCode = &FExitCode;

    // However the loop ends, the done item is posted last; without it the run could not finish.
    auto reader = [run](bool AIsOutput) {
        const int fd = AIsOutput ? run->OutFd : run->ErrFd;
        const TItemKind dataKind = AIsOutput ? TItemKind::ikOutput : TItemKind::ikError;
        QByteArray buffer(ReadBufferSize, Qt::Uninitialized);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, ReaderPollMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                // Nothing waits: a program that has ended while a descendant holds the
                // pipe ends the reading too.
                if (run->ProcessEnded.load()) break;
                continue;
            }
            // A failed poll shares the error branch with a failed read. A closed pipe also wakes
            // poll, and read then returns 0.
            const ssize_t n = ready < 0 ? -1 : ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) break;
            if (n < 0) {
                Post(run, TItemKind::ikReadFailed, QString::fromLocal8Bit(std::strerror(errno)).toUtf8());
                break;
            }
            Post(run, dataKind, buffer.left(int(n)));
        }
        Post(run, AIsOutput ? TItemKind::ikOutputDone : TItemKind::ikErrorsDone, {});
    };
    std::thread(reader, true).detach();
    std::thread(reader, false).detach();
    std::thread([run, interval, sleeper, aborting, exitCode] {
        int code = -1;
        // code is overwritten for each stage, so exit codes 3 and then 0 report 0.
        for (size_t i = 0; i < run->Pids.size(); ++i) {
            const pid_t pid = run->Pids[i];
            // Waited for without reaping, so that StopProcess never signals a pid that
            // another process may have taken over meanwhile.
            siginfo_t info{};
            while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
            int status = 0;
            {
                // Reaping and marking share one hold of M, the lock StopProcess kills under, so it
                // sees either a pid still held or the mark.
                std::lock_guard lock(run->M);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                run->Reaped[i] = true;
            }
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        {
            // Stored before ikEnded is posted, so the code is in place when FRunning turns false.
            std::lock_guard lock(run->M);
            if (run->Owner) *exitCode = aborting->load() ? 4 : code;
        }
        if (interval > 0) {
            if (sleeper)
                sleeper(interval);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        }
        run->ProcessEnded = true;
        Post(run, TItemKind::ikEnded, {});
    }).detach();
    return true;
}

void TVMConsoleIO::Post(const std::shared_ptr<TRun>& ARun, TItemKind AKind, const QByteArray& AData)
{
    std::unique_lock lock(ARun->M);
    TVMConsoleIO* owner = ARun->Owner;
    if (ARun->Direct) {
        // Streams only: written here, in the order the readers get the bytes.
        if (AKind == TItemKind::ikOutput) {
            // M is held during the write, so the two readers never write at once, even if both
            // streams are one device.
            if (ARun->Out) ARun->Out->write(AData);
            return;
        }
        if (AKind == TItemKind::ikError) {
            if (ARun->Err) ARun->Err->write(AData);
            return;
        }
        if (AKind == TItemKind::ikReadFailed) return;
        if (AKind == TItemKind::ikEnded) ARun->EndReported = true;
        if (AKind == TItemKind::ikOutputDone) ARun->OutputRead = true;
        if (AKind == TItemKind::ikErrorsDone) ARun->ErrorsRead = true;
        if (ARun->Finished || !ARun->EndReported || !ARun->OutputRead || !ARun->ErrorsRead) return;
        // Finish takes M itself, and std::mutex is not recursive.
        lock.unlock();
        if (owner)
            owner->Finish(*ARun);
        else {
            std::lock_guard relock(ARun->M);
            ARun->Finished = true;
            CloseFd(ARun->OutFd);
            CloseFd(ARun->ErrFd);
        }
        return;
    }
    // With the owner gone the data is dropped, and each reader closes its descriptor once it has
    // stopped reading.
    if (!owner) {
        if (AKind == TItemKind::ikOutputDone) CloseFd(ARun->OutFd);
        if (AKind == TItemKind::ikErrorsDone) CloseFd(ARun->ErrFd);
        return;
    }
    ARun->Queue.emplace_back(AKind, AData);
    // Still under M, which the destructor must take too, so owner is alive for this call.
    QMetaObject::invokeMethod(owner, &TVMConsoleIO::Drain, Qt::QueuedConnection);
}

void TVMConsoleIO::Drain()
{
    // Keeps this run alive even if a handler starts another one and FRun changes.
    const std::shared_ptr<TRun> run = FRun;
    if (!run) return;
    for (;;) {
        std::pair<TItemKind, QByteArray> item;
        {
            // M is released before the item is handled: the readers need it to post, and a handler
            // may call StopProcess, which takes it.
            std::lock_guard lock(run->M);
            if (run->Queue.empty()) return;
            item = std::move(run->Queue.front());
            run->Queue.pop_front();
        }
        // An exception from one handler must not leave the end items unhandled, or WaitForEnd
        // would go on waiting.
        try {
            Handle(*run, item.first, item.second);
        } catch (const std::exception& e) {
            if (!FAborting)
                VMLog(QStringLiteral("TVMConsoleIO.WndProc"),
                      QStringLiteral("unhandled error -> ") + QString::fromLocal8Bit(e.what()));
        }
    }
}

void TVMConsoleIO::Handle(TRun& ARun, TItemKind AKind, const QByteArray& AData)
{
    switch (AKind) {
    case TItemKind::ikOutput:
        ReceiveOutput(AData);
        return;
    case TItemKind::ikError:
        ReceiveError(AData);
        return;
    case TItemKind::ikReadFailed:
        if (OnError) OnError(this, QString::fromUtf8(AData));
        return;
    case TItemKind::ikEnded:
        ARun.EndReported = true;
        break;
    case TItemKind::ikOutputDone:
        ARun.OutputRead = true;
        break;
    case TItemKind::ikErrorsDone:
        ARun.ErrorsRead = true;
        break;
    }
    // The exit may be queued ahead of the last output, so ikEnded alone does not finish the run.
    if (!ARun.Finished && ARun.EndReported && ARun.OutputRead && ARun.ErrorsRead) Finish(ARun);
}

void TVMConsoleIO::ReceiveOutput(const QByteArray& AData)
{
    if (AData.isEmpty()) return;
    if (OutputStream) OutputStream->write(AData);
    if (!OnReceiveOutput && !AllowGrabLatest) return;
    const QString text = QString::fromLocal8Bit(AData);
    FPending += text;
    if (AllowGrabLatest) FLatestOutput += text;
    if (!OnReceiveOutput) return;
    if (!SplitReceive || SplitMode == TciSplitMode::smNone) {
        const QString all = std::exchange(FPending, QString());
        OnReceiveOutput(this, all);
        return;
    }
    const QString separator = SplitMode == TciSplitMode::sm0D0A ? QStringLiteral("\r\n") : QString(SplitChar);
    // Searching the gathered text finds a separator cut in two by the chunks: "ab" with CR, then
    // LF with "cd", gives one event with "ab" and keeps "cd" pending.
    for (qsizetype at = FPending.indexOf(separator); at >= 0; at = FPending.indexOf(separator)) {
        const QString line = FPending.left(at);
        FPending.remove(0, at + separator.size());
        OnReceiveOutput(this, line);
    }
}

// Error text is not split: each chunk is one event. When the stream takes fewer bytes than given,
// the failure message replaces the chunk's text.
void TVMConsoleIO::ReceiveError(const QByteArray& AData)
{
    if (AData.isEmpty()) return;
    QString text;
    bool failed = false;
    if (ErrorStream) {
        if (ErrorStream->write(AData) != AData.size()) {
            text = QStringLiteral("copy error stream failure in ReceiveError -> ") + ErrorStream->errorString();
            failed = true;
        }
    }
    if (!failed && (OnReceiveError || AllowGrabLatest)) text = QString::fromLocal8Bit(AData);
    if (AllowGrabLatest) FLatestError += text;
    if (OnReceiveError) OnReceiveError(this, text);
}

void TVMConsoleIO::Finish(TRun& ARun)
{
    VMLogMessage(QStringLiteral("VMConsoleIO:Close Process Handling"));
    {
        std::lock_guard lock(ARun.M);
        ARun.Finished = true;
        CloseFd(ARun.OutFd);
        CloseFd(ARun.ErrFd);
    }
    VMLogMessage(QStringLiteral("VMConsoleIO:Closed Process Handling"));
    // Off the owner's thread the runner may be destroyed as soon as it stops running, so
    // everything that touches it happens before FRunning turns false.
    const bool onOwnerThread = QThread::currentThread() == thread();
    if (!onOwnerThread && OnProcessStatusChange)
        QMetaObject::invokeMethod(
            this, [this] { if (OnProcessStatusChange) OnProcessStatusChange(this, false); },
            Qt::QueuedConnection);
    {
        // WaitForEnd tests FRunning under M just before it sleeps; a change outside the lock could
        // slip in between, and the wake-up would be missed.
        std::lock_guard lock(ARun.M);
        FRunning = false;
    }
    ARun.Cv.notify_all();
    if (onOwnerThread && OnProcessStatusChange) OnProcessStatusChange(this, false);
}

// While a run is under way, a time-out of 0 returns false before handling any event. A negative
// one leaves deadline unused.
bool TVMConsoleIO::WaitForEnd(int ATimeoutMs)
{
    const std::shared_ptr<TRun> run = FRun;
    if (!run) return true;
    const bool onOwnerThread = QThread::currentThread() == thread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (FRunning) {
        if (ATimeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
        if (onOwnerThread) QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Locked only after the events are handled, because Drain and Finish take M themselves.
        std::unique_lock lock(run->M);
        if (!FRunning) break;
        // A run with events needs the owner's thread often; a run with streams only wakes
        // this wait itself when it ends.
        auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(onOwnerThread && !run->Direct ? 5 : 50);
        if (ATimeoutMs >= 0) slice = std::min(slice, deadline);
        run->Cv.wait_until(lock, slice);
    }
    return true;
}

// Sends the signals and returns; the end then comes through the waiter thread as usual. If every
// program is already reaped, FAborting stays as it was and the real exit code stands.
void TVMConsoleIO::StopProcess()
{
    const std::shared_ptr<TRun> run = FRun;
    if (!run || !FRunning || !EnableKill) return;
    std::lock_guard lock(run->M);
    for (size_t i = 0; i < run->Pids.size(); ++i) {
        if (run->Reaped[i]) continue;
        // Unreaped, the program still holds its pid and with it its group's id.
        FAborting = true;
        ::kill(-run->Pids[i], SIGKILL);
        ::kill(run->Pids[i], SIGKILL);
    }
}

void TVMConsoleIO::SendInput(const QString& AMsg)
{
    QString text = AMsg;
    if (SplitSend && SplitMode == TciSplitMode::sm0D0A) text += QStringLiteral("\r\n");
    if (SplitSend && SplitMode == TciSplitMode::smSplitchar) text += SplitChar;
    Q_UNUSED(text);
    throw std::system_error(EPIPE, std::generic_category(), "the program has no input pipe");
}

void TVMConsoleIO::ClosePipes()
{
    const std::shared_ptr<TRun> run = FRun;
    // During a run the readers still use the descriptors, so nothing is closed then.
    if (!run || FRunning) return;
    std::lock_guard lock(run->M);
    CloseFd(run->OutFd);
    CloseFd(run->ErrFd);
}

QString TVMConsoleIO::LatestOutput() const
{
    return FLatestOutput;
}

QString TVMConsoleIO::LatestError() const
{
    return FLatestError;
}
