#pragma once
// Folder search: files by ";"-separated masks or by the enabled extensions of a TVMExts,
// with excluded folder names, recursively or not, with a progress event and a cancel
// flag; folders only, or folders and files; counting files; the record of one path; the
// mask test; and the directory listing underneath (VMFindFirst/VMFindNext). Entries are
// appended to the caller's array in the order the file system lists them, never sorted.
// Nothing here throws; a folder that cannot be listed contributes nothing.
//
// Attributes (see VMFiles.h): faDirectory for folders; faReadOnly when the owner lacks
// write permission; faHidden when the name starts with "." ("." and ".." excepted);
// faSymLink for a symbolic link, which otherwise takes the kind, size and date of its
// target; faSysFile for a FIFO, socket or device (or a link to one), a system entry that a
// listing gives only when asked for and that VMSearchFiles never gives (reading one blocks
// or never ends); on FAT volumes also the volume's own read-only, hidden, system and
// archive bits.
// Dates are the local last-write time in the DOS date's 2-second steps, NaN outside its
// range.
//
// A search walks each folder once: a folder reached through a link is entered only when it
// lies inside the searched folder, after the searched tree itself (so its files keep their own
// paths), and folders on the kernel's virtual file systems (/proc, /sys and the like) are never
// entered. An entry whose name is not UTF-8 (a CP932 name from a Japanese camera or PC) is
// listed under an access path of its own: a link, named with the name decoded (CP932 where the
// whole name decodes), in a folder that this process keeps under the temp folder; its bytes on
// disk stay as they are. A name that cannot be given one is logged and counted, never dropped
// silently.
//
// The searches pump the calling thread's messages once per entry; the progress event
// and the cancel flag belong to that thread.

#include "VMFiles.h"
#include "VMTypes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TVMExts;

// APath: the searched folder (with its "/") followed by the name of the entry just met;
// ACount: the number of entries in the array at that moment. The event may set the
// search's cancel flag.
using TVMSearchProgressEvent = std::function<void(const QString& APath, qint32 ACount)>;

// The full search: files of APath matching AMask (empty or "*": all, hidden included; no
// FIFOs, sockets or devices)
// whose extension AExts enables (no table: any), entering sub-folders when ARecursive
// unless their name is in AExcludeFolders (without case). Each entry's Path is APath with
// a trailing "/" plus its name. The progress event sees every entry of the top folder,
// "." and ".." included. False when ACancel is set at the end, else true (also for a
// folder that does not exist).
bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const QString& AMask, const TVMExts* AExts,
                   const QStringList& AExcludeFolders, bool ARecursive, bool& ACancel,
                   const TVMSearchProgressEvent& AProgressEvent);

// What a caller may add to the full search.
struct TVMSearchControl
{
    // Asked at every entry of every folder (on the searching thread): true cancels the search.
    std::function<bool()> Stop;
    // Folders whose name starts with "." (hidden) are not entered.
    bool SkipHiddenFolders = false;
    // The records of plain files are read on helper threads while the walk goes on (for
    // large trees); the entries, their order and the calls of Stop stay as without. Not
    // with a progress event, which sees the array's count as it grows.
    bool ReadFilesAhead = false;
    // Out: entries left out because no access path could be made for their names (each logged).
    qint32 UnhandledNames = 0;
};
bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const QString& AMask, const TVMExts* AExts,
                   const QStringList& AExcludeFolders, bool ARecursive, bool& ACancel,
                   const TVMSearchProgressEvent& AProgressEvent, TVMSearchControl& AControl);
bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, bool ARecursive);
bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const QString& AMask, bool ARecursive);
bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, bool ARecursive, bool& ACancel,
                   const TVMSearchProgressEvent& AProgressEvent);
bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const TVMExts* AExts, bool ARecursive);
bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const TVMExts* AExts, bool ARecursive, bool& ACancel,
                   const TVMSearchProgressEvent& AProgressEvent);
bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const QStringList& AExcludeFolders, bool ARecursive);

// Appends a folder entry for every sub-folder that is neither hidden nor system (and,
// with ARecursive, for those inside each, depth first); hidden and system folders are
// not entered. Always true.
bool VMSearchFolders(const QString& APath, TVMFiles& AFiles, bool ARecursive);
// The same, plus a file entry for every file that is neither hidden nor system and
// matches AMask (empty or "*": every such file). Always true.
bool VMSearchFilesAndFolders(const QString& APath, TVMFiles& AFiles, const QString& AMask, bool ARecursive);
// Files (not folders) directly in APath, hidden and system ones included, that match
// AMask (empty: all). 0 when the folder cannot be listed.
qint32 VMCountFiles(const QString& APath, const QString& AMask);
// The record of the first entry matching APath (any attribute): Path as passed, IsDir
// from VMDirectoryExists. False, AInfo untouched, when nothing matches; a path ending
// in "/" matches nothing.
bool VMGetFileInfo(const QString& APath, TVMFile& AInfo);
// True when one of the ";"-separated masks matches AName, without case: "*" any run of
// characters, "?" one character, "[a-c]" one of a set or range, "[!a-c]" one outside it;
// everything else, the dot included, stands for itself. False for no masks; an invalid
// mask (an unclosed or empty bracket) counts as no match.
bool VMMatchesMasks(const QString& AMasks, const QString& AName);

// --- The directory listing ---------------------------------------------------------------

struct TVMFindHandle;

// One entry of a listing, and the open listing itself (released with the last copy of
// the record, or when the listing is exhausted).
struct TVMSearchRec
{
    QString Name;
    qint64 Size = 0;  // 0 for a folder
    qint32 Attr = 0;
    TDateTime Time = 0;  // as the search entries' Date
    std::shared_ptr<TVMFindHandle> FindHandle;
};

// Lists the entries of APattern's folder whose name matches its last part: "*" and "?"
// without case ("*" and "*.*" match every name); a last part without wildcards names the
// entry itself. Like the platform's directory search, hidden (faHidden), system
// (faSysFile) and folder (faDirectory) entries are listed only when AAttributes holds
// their bit (faAnyFile: everything; faDirectory: folders and files, no hidden or system
// ones). "." and ".." are listed as folders. 0 when an entry was found, else a system
// error number (ENOENT when nothing matches); -1 instead of an exception (out of memory).
int VMFindFirst(const QString& APattern, qint32 AAttributes, TVMSearchRec& ARecord);
int VMFindNext(TVMSearchRec& ARecord);
