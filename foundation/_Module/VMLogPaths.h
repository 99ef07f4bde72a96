#pragma once
// The four files of the logger (VMLogger.h). By default the folder "Log" beside the
// program and the names "Log_<program>.txt", "Log_<program>.txt.backup",
// "Error_<program>.txt" and "Error_<program>.txt.backup" (<program>: the program file's
// name without extension). The logger reads them each time it opens or copies its files.

#include <QString>

QString VMLogFile();
QString VMLogBackupFile();
QString VMErrorFile();
QString VMErrorBackupFile();
void VMSetLogFile(const QString& APath);
void VMSetLogBackupFile(const QString& APath);
void VMSetErrorFile(const QString& APath);
void VMSetErrorBackupFile(const QString& APath);
// Back to the defaults derived from the program file.
void VMResetLogFilePaths();

// The per-user log folder used when the folder beside the program cannot be written:
// "<$XDG_DATA_HOME or ~/.local/share>/TOLVEN/velto-mar/Log/".
QString VMUserLogFolder();

// The running program's file (for the defaults and the logger's first line).
QString VMLogProgramFile();
