#pragma once
// Checks shared by the production exports for names and folders that come from goods
// settings and orders, and the text of a caught exception.

#include <QString>

#include <exception>

// The message of AException: the own exceptions' message, else what() as UTF-8.
QString VMShopExceptionText(const std::exception& AException);
// A goods code that names one folder part: not empty, not "." or "..", no "/", "\" or NUL.
bool VMShopIsPlainCode(const QString& ACode);
// A folder that may be deleted and made anew: strictly inside AOrderDir, without "." or ".."
// parts and not reached through a link that leads out of it (the existing part of the path
// is resolved, the rest taken as it stands).
bool VMShopIsFolderOfOrder(const QString& AFolder, const QString& AOrderDir);
