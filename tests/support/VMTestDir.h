#pragma once
// Test helper: a fresh temporary folder, removed with the object.

#include <QString>
#include <QTemporaryDir>

class VMTestDir
{
public:
    VMTestDir();
    QString Path() const { return FDir.path(); }
    // Path of a name inside the folder.
    QString File(const QString& AName) const;
    // Writes AData to the named file (folders made as needed) and returns its path.
    QString Write(const QString& AName, const QByteArray& AData) const;

private:
    QTemporaryDir FDir;
};
