/*
 * Keeps one lock-guarded set of four log paths, derived from the program's file on first access
 * and individually replaceable afterwards. Getters and setters share one fill step, and a reset
 * makes the next access derive the defaults again.
 */
#include "VMLogPaths.h"

#include "VMConst.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

namespace {

struct TLogPaths
{
    bool Ready = false;
    QString Log;
    QString LogBackup;
    QString Error;
    QString ErrorBackup;
};

std::mutex g_pathLock;

// Never destroyed: the logger's end at the program's end still reads and clears it.
TLogPaths& state()
{
    static auto* const value = new TLogPaths();
    return *value;
}

// Caller holds g_pathLock.
TLogPaths& paths()
{
    TLogPaths& p = state();
    if (!p.Ready) {
        const QFileInfo program(VMLogProgramFile());
        const QString folder = program.absolutePath() + QStringLiteral("/Log/");
        const QString name = program.completeBaseName();
        // completeBaseName cuts only at the last dot: "/opt/x/tool.v2.bin" gives
        // "/opt/x/Log/Log_tool.v2.txt".
        p.Log = folder + QStringLiteral("Log_") + name + QStringLiteral(".txt");
        // Derived just once, so a later VMSetLogFile leaves the backup path where it was.
        p.LogBackup = p.Log + QStringLiteral(".backup");
        p.Error = folder + QStringLiteral("Error_") + name + QStringLiteral(".txt");
        p.ErrorBackup = p.Error + QStringLiteral(".backup");
        p.Ready = true;
    }
    return p;
}

QString getPath(QString TLogPaths::*AField)
{
    std::lock_guard guard(g_pathLock);
    // The copy is made before the guard releases the lock, so callers never hold a reference into
    // the shared state.
    return paths().*AField;
}

void setPath(QString TLogPaths::*AField, const QString& APath)
{
    std::lock_guard guard(g_pathLock);
    // Going through paths() fills the defaults first; otherwise the next getter would overwrite
    // APath with them.
    paths().*AField = APath;
}

}  // namespace

QString VMLogProgramFile()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    // Before the application object exists, the link to the running executable is resolved
    // instead.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString VMLogFile() { return getPath(&TLogPaths::Log); }
QString VMLogBackupFile() { return getPath(&TLogPaths::LogBackup); }
QString VMErrorFile() { return getPath(&TLogPaths::Error); }
QString VMErrorBackupFile() { return getPath(&TLogPaths::ErrorBackup); }
void VMSetLogFile(const QString& APath) { setPath(&TLogPaths::Log, APath); }
void VMSetLogBackupFile(const QString& APath) { setPath(&TLogPaths::LogBackup, APath); }
void VMSetErrorFile(const QString& APath) { setPath(&TLogPaths::Error, APath); }
void VMSetErrorBackupFile(const QString& APath) { setPath(&TLogPaths::ErrorBackup, APath); }

void VMResetLogFilePaths()
{
    std::lock_guard guard(g_pathLock);
    state() = TLogPaths();
}

QString VMUserLogFolder()
{
    return VMLocalProductDir() + QStringLiteral("Log/");
}
