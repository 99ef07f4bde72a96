#pragma once
// File-system steps of the copy benchmarks.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

// Writes back everything pending on the file system that holds AFolder (syncfs), so that a
// timed copy neither pays for earlier writes nor leaves its own unpaid.
inline void VMBenchFlushFileSystem(const QString& AFolder)
{
    const int fd = ::open(QFile::encodeName(AFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

// Writes AData to APath, making its folder first; true when all of it was written.
inline bool VMBenchWriteFile(const QString& APath, const QByteArray& AData)
{
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    return file.open(QIODevice::WriteOnly) && file.write(AData) == AData.size();
}
