#pragma once
// Shell routines of the installer: fixed drives, sub-folder counts and shortcuts.
//
// A shortcut is a desktop entry "<name>.desktop": Exec is the quoted target followed by the
// arguments, Path the target's folder, Icon "<target's folder>Resource/Icon<index>.png" when
// that file exists. Files are written whole.

#include <QString>
#include <QStringList>

// Mount points of local, non-removable file systems, as "<mount point>/" (network and
// pseudo file systems never); true.
bool VMGetFixedDrives(QStringList& ADrives);
// True when APath lies on one of those file systems (false for "" and "//host" paths).
bool VMIsFixedDrive(const QString& APath);
// The mount point of the file system holding APath, with a trailing "/".
QString VMGetMountPoint(const QString& APath);
// The drive that stands for the system drive: the data home's mount point.
QString VMGetSystemDrive();
// The direct sub-folders of AFolder whose names match AMask ("" means "*").
int VMCountSubfolders(const QString& AFolder, const QString& AMask);

// Makes "<folder><name>.desktop" (no name: "<target's file name>へのショートカット.desktop").
bool VMCreateShortcut(const QString& ATarget, const QString& AArguments, const QString& AName,
                      const QString& AFolder, int AIconIndex);
// The program that a desktop entry starts (the first word of Exec, unquoted); "" on failure.
QString VMGetShortcutTarget(const QString& ALink);
// The last desktop entry in AFolder whose target equals ATarget without case; "" when none.
QString VMFindShortcut(const QString& ATarget, const QString& AFolder);
// Deletes the entry VMFindShortcut finds.
void VMDeleteShortcut(const QString& ATarget, const QString& AFolder);
