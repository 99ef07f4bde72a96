#pragma once
// Drives, volumes and special folders.
//
// A "drive" is a mount: the drive of an absolute path is the mount whose mount point is
// the longest one at or above the path (symbolic links of the existing part resolved
// first; at one mount point the latest mount counts). Its "root" is the mount point with
// a trailing "/" ("/" itself for the root file system). Relative paths, empty paths and
// network-style paths ("//host/share", "\\host\share") have no drive. The mount table and
// the device facts come from the drive system (VMDriveSystem.h).
//
// The volume label is the file-system label of the mount's device as udev publishes it
// (/dev/disk/by-label); a volume without a label, and a mount without a block device, has
// the empty label.
//
// Special folders follow XDG: local application data is $XDG_DATA_HOME (when absolute),
// else $HOME/.local/share; the all-users application data folder is /var/lib; programs
// are installed under /opt ("Program Files"; there is no separate folder for 32-bit
// programs) and the system's own files live under /usr (the "Windows folder").
//
// Nothing here raises, logs or keeps state; every routine may run on any thread.

#include <QString>

// --- Drives -------------------------------------------------------------------------

// Whether the file system of APath's drive answers; false for a path without a drive.
bool VMIsDriveReady(const QString& APath);
// The volume label of the drive whose root APath is (see VMIsDriveRoot), at most 256
// characters; "" for any other path and for a drive that is not ready.
QString VMGetVolumeLabel(const QString& APath);
// Whether APath's drive is an optical drive (CD, DVD, BD), or a removable one (memory
// cards, USB sticks; optical drives are not counted), respectively.
bool VMIsCDROMDrive(const QString& APath);
bool VMIsRemovableDrive(const QString& APath);
// Whether both paths lie on one drive (the same mount); false when either has no drive.
bool VMIsSameDrive(const QString& A, const QString& B);
// True only for a drive root written exactly: a mount point followed by "/", or "/".
bool VMIsDriveRoot(const QString& APath);
// The root of APath's drive (mount point + "/"); "" for a path without a drive.
QString VMGetDriveRoot(const QString& APath);
// Free bytes on APath's drive available to the current user: 0 for a path without a
// drive (empty, relative or network-style), -1 when the system cannot tell.
qint64 VMGetDiskFree(const QString& APath);

// --- Special folders ------------------------------------------------------------------

// Special-folder numbers that VMGetSpecialFolder resolves.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_MYMUSIC = 0x000d;
inline constexpr int CSIDL_MYVIDEO = 0x000e;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x002a;

// The folder of a special-folder number, ending in "/": desktop, documents, music,
// videos and pictures from the XDG user folders; CSIDL_APPDATA is the user's settings
// folder ($XDG_CONFIG_HOME, else ~/.config); CSIDL_PROFILE the home folder. "" for a
// number not listed above or a folder that cannot be resolved.
QString VMGetSpecialFolder(int AFolderId);
QString VMGetCommonAppDataFolder();   // "/var/lib/"
QString VMGetLocalAppDataFolder();    // "" when neither $XDG_DATA_HOME nor $HOME is known
QString VMGetProgramFilesFolder();    // "/opt/"
QString VMGetProgramFilesX86Folder(); // "/opt/"

// Whether APath lies in a protected folder: it starts (compared without case) with the
// Program Files folder, the Program Files (x86) folder or the Windows folder, each with
// its trailing "/", or it names an existing folder (for a file: the folder that holds it)
// that the current user cannot write.
bool VMIsInSystemFolder(const QString& APath);
