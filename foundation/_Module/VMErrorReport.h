#pragma once
// The main program's error report. Once errors have come to rest (the logger decides, see
// TVMLoggerSettings::SendReport), the report step copies the four log files into a fresh
// folder "vm_report" in the temporary folder and starts TVMSendReport, which zips them with
// the files of VMReportFiles into report.zip and posts it to the report service. After a
// successful post the logger starts a fresh error file.
//
// The copies of settings files (".ini") in the archive carry no proxy credentials: the
// values of "ProxyUserName" and "ProxyPassword" in the section "Ordavine" are blanked.

#include "VMThread.h"

#include <QString>
#include <QStringList>

#include <memory>

class TVMLogger;

// The identifier of the installation's station sent with each report; while it is empty no
// report is sent.
QString VMLaboAlias();
void VMSetLaboAlias(const QString& AValue);

// Paths of further files that every report includes when they exist.
QStringList VMReportFiles();
void VMSetReportFiles(const QStringList& AValue);
void VMAddReportFile(const QString& APath);

// The report service's address (path "/upload"); empty: the build's address.
QString VMErrorReportURL();
void VMSetErrorReportURL(const QString& AValue);

// The report step of the main program: pass it as TVMLoggerSettings::SendReport. Runs on the
// logger thread; failures are logged, nothing is raised.
void VMSendErrorReport(TVMLogger& ALogger);

// The upload thread: frees itself when it ends; the logger's Reporting flag is cleared then,
// whatever happened.
class TVMSendReport : public TVMThread
{
public:
    // ALogger is kept alive until the thread ends. ADir: the report folder, ending with "/".
    TVMSendReport(std::shared_ptr<TVMLogger> ALogger, const QString& ADir);
    ~TVMSendReport() override;

    const QString& Dir() const { return FDir; }

protected:
    void DoExecute() override;

private:
    std::shared_ptr<TVMLogger> FLogger;
    QString FDir;
};
