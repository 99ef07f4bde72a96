#pragma once
// Folder trees: copying file by file (excluded folder names and extensions, a CRC-32
// skip of files already equal at the target, a progress event that can cancel, a log
// line per step), the same copy on a worker thread, moving and renaming folders and
// paths, deleting a tree or the masked files of a folder, joining files into one, and
// the emptiness and size of a folder.
//
// Moves use a rename where source and target share a file system; across file systems
// the tree is copied (folders, files with their dates, links as links), flushed to disk
// and only then removed at the source. Linux shows no critical-error boxes, so nothing
// is switched off around the system calls.

#include "VMFiles.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <functional>

// Called once per file before it is handled: source, destination, the file's index,
// the minimum and the maximum of the range; setting ACancel stops before that file.
using TVMCopyDirectoryProgressEvent = std::function<void(const QString& AFromPath, const QString& AToPath,
                                                         qint32 ANow, qint32 AMin, qint32 AMax, bool& ACancel)>;

// The arguments of the threaded copy, handed to its worker.
struct TVMCopyDirectoryInfo
{
    QString FromPath;
    QString ToPath;
    QStringList Exclude;  // folder names left out, at any depth, without case
    TVMCopyDirectoryProgressEvent ProgressEvent;
};

// Copies every file under AFromPath to the same place under AToPath (empty folders are
// not made), leaving out sub-folders named in AExcludeFolders and files whose extension
// (with its dot) is in AExcludeExts, both without case. With ACRCCheck a destination
// whose CRC-32 equals the source's is left as it is. The event sees the index 0 to n-1,
// 0 and n. Pumps the calling thread's messages once per file. True when every file was
// handled (a file that fails to copy does not count against it: its reason stays in
// VMGetLastCopyError), false when cancelled. Throws Exception "VERar: Directory Copy -
// Error" when a destination folder cannot be made, and passes on what a step throws.
bool VMCopyDirectory(const QString& AFromPath, const QString& AToPath, const QStringList& AExcludeFolders,
                     const QStringList& AExcludeExts, bool ACRCCheck,
                     const TVMCopyDirectoryProgressEvent& AProgressEvent);
bool VMCopyDirectory(const QString& AFromPath, const QString& AToPath, bool ACRCCheck,
                     const TVMCopyDirectoryProgressEvent& AProgressEvent);

// Runs VMCopyDirectoryThreadProc on a worker and waits for it, pumping the caller's
// messages every 80 ms; the caller must not start the same work again meanwhile. The
// event runs on the worker. The routine's result (false when it threw).
bool VMCopyDirectoryThreaded(const QString& AFromPath, const QString& AToPath, const QStringList& AExcludeFolders,
                             const TVMCopyDirectoryProgressEvent& AProgressEvent);
bool VMCopyDirectoryThreaded(const QString& AFromPath, const QString& AToPath,
                             const TVMCopyDirectoryProgressEvent& AProgressEvent);
// The worker's copy: as VMCopyDirectory without log lines, CRC skip or excluded
// extensions. Gives AInfo's paths their trailing "/". False when ACancel is set after
// the file list was made or the event cancels; throws as VMCopyDirectory.
bool VMCopyDirectoryThreadProc(TVMCopyDirectoryInfo& AInfo, std::atomic<bool>& ACancel);

// One rename of a folder: the target must not exist and must lie on the same file
// system. True when it was moved.
bool VMMoveDirectory(const QString& AFromPath, const QString& AToPath);
// Moves a folder onto a place where at most an empty folder stands, making the missing
// folders above it; in up to 10 attempts, AWaitMs apart (negative: 0), across file
// systems too. False when AFromPath is no folder or the target's parent cannot be made;
// true at once for the same path. Throws Exception "VERar: Directory Move Ex - Error"
// when every attempt failed.
bool VMMoveDirectoryEx(const QString& AFromPath, const QString& AToPath, int AWaitMs);
// Moves or renames a file or folder, replacing whatever is at ADest. True when ADest
// exists afterwards. Nothing is deleted when ASource is missing, when both name the
// same item, or when one lies inside the other (false for the last).
bool VMMovePath(const QString& ASource, const QString& ADest);

// Deletes a folder with everything in it (read-only files and folders included); with
// AOnlyIfEmpty only an empty one. Links inside are removed as links, never entered. True
// when the folder is gone; false for a blank path or one shorter than 3 characters. What
// could not be deleted stays.
bool VMDeleteDirectory(const QString& APath, bool AOnlyIfEmpty);
// True when the folder holds no entry; also when it cannot be listed (a missing folder
// counts as empty). False for a blank path or one shorter than 3 characters.
bool VMIsEmptyDirectory(const QString& APath);
// The sizes of all files under the folder, hidden ones and sub-folders included; 0 for a
// blank path or one shorter than 3 characters.
qint64 VMGetDirectorySize(const QString& APath);
// Deletes every file under AFolder matching AMask (";"-separated, empty: all), in
// sub-folders when ARecursive. Every file is tried; true when all went (also for none).
bool VMDeleteFiles(const QString& AFolder, const QString& AMask, bool ARecursive);

// Writes the files one after the other into ADest, replacing it only when AOverwrite,
// and gives it the first file's date. The event sees each file before it is appended
// with (file, ADest, index from 1, 1, count); a cancel leaves what was written and gives
// false. False for no files, a folder that cannot be made, a destination that is kept
// or cannot be deleted, and a destination that is one of the files. A file that cannot
// be opened, read or written throws Exception.
bool VMJoinFiles(const TVMFiles& AFiles, const QString& ADest, bool AOverwrite,
                 const TVMCopyDirectoryProgressEvent& AProgressEvent);
