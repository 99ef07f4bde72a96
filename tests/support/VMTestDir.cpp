/*
 * Builds paths inside a temporary folder and writes test files there, throwing std::runtime_error
 * when the folder or a file cannot be made.
 */
#include "VMTestDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

VMTestDir::VMTestDir()
{
    if (!FDir.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

QString VMTestDir::File(const QString& AName) const
{
    return FDir.filePath(AName);
}

QString VMTestDir::Write(const QString& AName, const QByteArray& AData) const
{
    const QString path = File(AName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Writing fewer bytes than given counts as a failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(AData) != AData.size())
        throw std::runtime_error("cannot write test file");
    return path;
}
