#pragma once
// The installation's special code: the installer leaves it, enciphered with the program key,
// in "!uninstall.dat" beside the programs; it names the per-user operation folder.

#include "VMInstaller.h"  // VMLoadUninstallData

#include <QString>

// A special code names a folder: letters, digits, "-" and "_" only, not empty.
bool QEIsValidSpecialCode(const QString& ACode);

// The special code of the installation in AProgramDir (with a trailing delimiter):
// "debug" in development mode, else "[:Installer] SpecialCode" of "!uninstall.dat".
// Raises EVMException "オルダヴィン情報が破損しています。" when the file cannot be read and
// "オルダヴィンコードが取得できませんでした。" when the code is empty or not a valid name.
QString QEGetSpecialCode(const QString& AProgramDir, bool ADebugMode);
