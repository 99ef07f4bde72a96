#pragma once
// Restores what an edition changes in the process-wide HTTP, logger and report state.

#include "VMErrorReport.h"
#include "VMLogger.h"
#include "VMNetLib.h"

#include <QString>
#include <QStringList>

struct TQeGlobalState
{
    QString ServerURL = VMServerURL();
    TVMProxySetting Proxy = VMProxySetting();
    int Interval = VMNetAccessInterval();
    QString Labo = VMLaboAlias();
    QStringList Reports = VMReportFiles();
    QString LogFile = VMLogFile();
    ~TQeGlobalState()
    {
        VMSetServerURL(ServerURL);
        VMSetProxySetting(Proxy);
        VMSetNetAccessInterval(Interval);
        VMSetLaboAlias(Labo);
        VMSetReportFiles(Reports);
        VMSetLogFile(LogFile);
    }
};
