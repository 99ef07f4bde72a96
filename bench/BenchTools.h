#pragma once
// Running the outside programs the benches compare with.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The process's environment with AName set to AValue, e.g. a tool's thread limit.
inline QProcessEnvironment VMBenchEnvironmentWith(const QString& AName, const QString& AValue)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(AName, AValue);
    return environment;
}

// Runs AProgram with AArguments in AEnvironment (and AFolder when given) to its end: true when it
// exited normally with status 0 within ATimeoutMs (-1: no limit).
inline bool VMBenchRunTool(const QString& AProgram, const QStringList& AArguments,
                           const QProcessEnvironment& AEnvironment = QProcessEnvironment::systemEnvironment(),
                           const QString& AFolder = {}, int ATimeoutMs = -1)
{
    QProcess process;
    process.setProcessEnvironment(AEnvironment);
    if (!AFolder.isEmpty()) process.setWorkingDirectory(AFolder);
    process.start(AProgram, AArguments);
    return process.waitForFinished(ATimeoutMs) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}
