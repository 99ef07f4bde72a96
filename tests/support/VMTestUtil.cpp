#include "VMTestUtil.h"

#include "VERarString.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <random>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
    return ::lstat(QFile::encodeName(APath).constData(), &st) == 0;
}

void VMSetModified(const QString& APath, time_t ASeconds, long ANanoseconds)
{
    const struct timespec times[2] = {{ASeconds, ANanoseconds}, {ASeconds, ANanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0), 0) << APath.toStdString();
}

QByteArray VMRandomBytes(qsizetype ASize, quint32 ASeed)
{
    std::mt19937 engine(ASeed);
    QByteArray data(ASize, Qt::Uninitialized);
    for (char& c : data) c = static_cast<char>(engine());
    return data;
}

bool VMPumpUntil(const std::function<bool()>& ACondition, int ATimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!ACondition()) {
        if (timer.elapsed() > ATimeoutMs) return ACondition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

TVMLocaleScope::TVMLocaleScope(const QLocale& ALocale)
{
    VMSetDefaultLocale(ALocale);
}

TVMLocaleScope::~TVMLocaleScope()
{
    VMSetDefaultLocale(FSaved);
}

std::optional<QByteArray> VMSaveEnv(const char* AName)
{
    if (!qEnvironmentVariableIsSet(AName)) return std::nullopt;
    return qgetenv(AName);
}

void VMRestoreEnv(const char* AName, const std::optional<QByteArray>& AValue)
{
    if (AValue) qputenv(AName, *AValue);
    else qunsetenv(AName);
}

QByteArray VMReadInChild(const std::function<bool()>& ARead)
{
    int report[2];
    if (::pipe(report) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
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
        const qint64 taken = ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
        const QByteArray line = QByteArray::number(int(picture)) + ' '
                                + QByteArray::number(qint64(after.ru_maxrss) - qint64(before.ru_maxrss)) + ' '
                                + QByteArray::number(taken);
        const ssize_t written = ::write(report[1], line.constData(), size_t(line.size()));
        ::_exit(written == line.size() ? 0 : 1);
    }
    ::close(report[1]);
    QByteArray line;
    char buffer[256];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, got);
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return line;
}
