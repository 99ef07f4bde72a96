#include "VMTestUtil.h"

#include "VERarString.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <random>

#include <fcntl.h>
#include <sys/stat.h>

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
