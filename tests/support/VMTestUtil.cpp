#include "VMTestUtil.h"

#include "VERarString.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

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
