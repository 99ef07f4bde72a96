#pragma once
// Running the outside programs the benches compare with.

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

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

// vipsthumbnail as the thumbnail benches run it: one thread a process (VIPS_CONCURRENCY=1), its
// pictures written into the folder "vips" below the photos' folder.
struct TVMBenchVips
{
    QString Program;  // empty when libvips-tools is missing (the benchmark is then skipped)
    QString Out;
    QProcessEnvironment Environment;
};

inline TVMBenchVips VMBenchVipsThumbnail(benchmark::State& AState, const QString& APhotoFolder)
{
    TVMBenchVips vips;
    vips.Program = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (vips.Program.isEmpty()) {
        AState.SkipWithError("vipsthumbnail not found (libvips-tools)");
        return vips;
    }
    vips.Out = QDir(APhotoFolder).filePath(QStringLiteral("vips"));
    QDir().mkpath(vips.Out);
    vips.Environment = VMBenchEnvironmentWith(QStringLiteral("VIPS_CONCURRENCY"), QStringLiteral("1"));
    return vips;
}
