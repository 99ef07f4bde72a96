#pragma once
// Paths of a print job's pictures as its DPOF jobs and its files.ini name them.

#include "VERarPath.h"

#include <QString>

// APath relative to the job's MISC folder, with "\" separators (the DPOF writer turns
// them into "/"; files.ini keeps them).
inline QString VMPrintJobPath(const QString& AMiscDir, const QString& APath)
{
    return VMExtractRelativePath(AMiscDir, APath).replace(u'/', u'\\');
}
