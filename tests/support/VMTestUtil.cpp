/*
 * Gives tests helpers for files, locale, environment and the event loop, and runs apart the calls
 * that may hang or need measuring. A call that may hang runs on a detached thread watched through
 * a future; a measured one runs in a forked child that reports one line over a pipe.
 */
#include "VMTestUtil.h"

#include "VERarString.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

QByteArray VMReadFile(const QString& APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray VMReadFileOrMark(const QString& APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool VMEntryExists(const QString& APath)
{
    struct stat st;
    // lstat looks at the link itself, so its target need not exist.
    return ::lstat(QFile::encodeName(APath).constData(), &st) == 0;
}

void VMSetModified(const QString& APath, time_t ASeconds, long ANanoseconds)
{
    const struct timespec times[2] = {{ASeconds, ANanoseconds}, {ASeconds, ANanoseconds}};
    // A failed ASSERT_EQ leaves only this function; the caller runs on with the failure recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0), 0) << APath.toStdString();
}

QByteArray VMRandomBytes(qsizetype ASize, quint32 ASeed)
{
    std::mt19937 engine(ASeed);
    QByteArray data(ASize, Qt::Uninitialized);
    // Each byte is the low 8 bits of one engine output.
    for (char& c : data) c = static_cast<char>(engine());
    return data;
}

bool VMPumpUntil(const std::function<bool()>& ACondition, int ATimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!ACondition()) {
        // Asked once more after the deadline, so a condition met during the last round of events
        // still counts.
        if (timer.elapsed() > ATimeoutMs) return ACondition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

TVMLocaleScope::TVMLocaleScope(const QLocale& ALocale)
{
    // FSaved is default-constructed before this body runs, so it holds the default locale from
    // before the change.
    VMSetDefaultLocale(ALocale);
}

TVMLocaleScope::~TVMLocaleScope()
{
    VMSetDefaultLocale(FSaved);
}

std::optional<QByteArray> VMSaveEnv(const char* AName)
{
    // A variable set to an empty value gives an empty array, not nullopt, so restoring sets it
    // again.
    if (!qEnvironmentVariableIsSet(AName)) return std::nullopt;
    return qgetenv(AName);
}

void VMRestoreEnv(const char* AName, const std::optional<QByteArray>& AValue)
{
    if (AValue) qputenv(AName, *AValue);
    else qunsetenv(AName);
}

bool VMEndsWithin(int ASeconds, std::function<void()> ACall, const std::function<void()>& AUnblock)
{
    std::packaged_task<void()> task(std::move(ACall));
    std::future<void> ended = task.get_future();
    std::thread(std::move(task)).detach();
    if (ended.wait_for(std::chrono::seconds(ASeconds)) == std::future_status::ready) {
        // Rethrows in the caller's thread whatever ACall threw.
        ended.get();
        return true;
    }
    // After a timeout, false is returned only once the call has ended, so it cannot outlive what
    // it refers to in the caller. An exception it throws this late is dropped.
    if (AUnblock) AUnblock();
    if (ended.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "A call did not end within %d s and cannot be let go.\n", ASeconds);
        std::fflush(stderr);
        std::abort();
    }
    return false;
}

void VMReleaseFifo(const QString& APath)
{
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting for one.
    const int fd = ::open(QFile::encodeName(APath).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

bool VMMakeSpecialEntries(const QString& AFifo, const QString& ASocket, const QString& AZeroLink)
{
    // Entries made before a failing step stay on disk.
    if (::mkfifo(QFile::encodeName(AFifo).constData(), 0644) != 0) return false;
    if (::symlink("/dev/zero", QFile::encodeName(AZeroLink).constData()) != 0) return false;
    if (ASocket.isEmpty()) return true;
    const QByteArray path = QFile::encodeName(ASocket);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Leaves room for the terminating zero, which the cleared address already holds.
    if (size_t(path.size()) >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The entry stays when the socket is closed.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

QByteArray VMReadInChild(const std::function<bool()>& ARead)
{
    int report[2];
    if (::pipe(report) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    // The child leaves through _exit, so no exit handlers or destructors inherited from the test
    // program run twice. The alarm kills a read that hangs, which the parent sees as a failure.
    if (child == 0) {
        ::close(report[0]);
        ::alarm(120);
        const auto usage = [] {
            rusage result{};
            ::getrusage(RUSAGE_SELF, &result);
            return result;
        };
        const auto ms = [](const timeval& ATime) { return qint64(ATime.tv_sec) * 1000 + ATime.tv_usec / 1000; };
        const rusage before = usage();
        const bool picture = ARead();
        const rusage after = usage();
        // User plus system time, each reading cut to whole milliseconds: 1 s and 250400 us count
        // as 1250.
        const qint64 taken = ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
        // The growth is 0 when the read stays below the peak reached before it.
        const QByteArray line = QByteArray::number(int(picture)) + ' '
                                + QByteArray::number(qint64(after.ru_maxrss) - qint64(before.ru_maxrss)) + ' '
                                + QByteArray::number(taken);
        const ssize_t written = ::write(report[1], line.constData(), size_t(line.size()));
        ::_exit(written == line.size() ? 0 : 1);
    }
    ::close(report[1]);
    QByteArray line;
    char buffer[256];
    // Ends when no writing end is open, which is why the parent closes its own first.
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, got);
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return line;
}
