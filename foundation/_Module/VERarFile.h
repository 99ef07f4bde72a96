#pragma once
// File routines: existence tests, opening a file as a stream with retries, copying with
// an optional CRC-32 check, moving, deleting, file dates and attributes, and files made
// at a given size. Failures come back as false, -1 or a null stream; only VMMoveFile
// throws. Safe on any thread.
//
// On this system:
// - a stream does not keep other programs out of its file (there are no sharing modes);
// - a file or folder is read-only when its owner lacks write permission; it is hidden
//   when its name starts with "." or it carries the DOS hidden bit (FAT volumes), and
//   only FAT volumes have hidden and archive bits to set or clear;
// - a creation time is read where the file system keeps one, and is never set.

#include "VMTypes.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>

// A file opened from a descriptor. QFile::fileName() is empty for such a file, so the
// path it was opened with is kept in FileName().
class TVMFileStream : public QFile
{
public:
    explicit TVMFileStream(const QString& AFileName) : FFileName(AFileName) {}
    const QString& FileName() const { return FFileName; }

    // Opens AFileName with open(2) flags (O_CLOEXEC added) and AMode for a new file,
    // positioned at 0. Null, with errno set, when the open fails.
    static std::unique_ptr<TVMFileStream> Open(const QString& AFileName, int AFlags, unsigned AMode = 0666);

private:
    QString FFileName;
};

// An existing file (links followed; folders do not count). A path shorter than 4
// characters after trimming is never looked up.
bool VMFileExists(const QString& APath);
// An existing folder (links followed); false for a blank path.
bool VMDirectoryExists(const QString& APath);
// True when the folder exists or every missing level of it could be made.
bool VMForceDirectories(const QString& APath);
// Whether a file can be created in AFolder (a "DA" file is made and removed again).
bool VMIsWritableFolder(const QString& AFolder);

// Opens APath in up to ARetryCount + 1 attempts, AWaitMs apart; each failed attempt is
// logged under "VMOpenFile". Write is dropped when the file's folder is not writable.
// Read and Write give read/write, one of them that one alone; a file made because of
// ACreate is opened for reading and writing. Null for a blank path, for no access, for
// a missing file without ACreate, and when every attempt failed. Never truncates.
std::unique_ptr<TVMFileStream> VMOpenFile(const QString& APath, bool ARead, bool AWrite, bool ACreate,
                                          int ARetryCount, int AWaitMs);

// --- Reading a customer's file ---------------------------------------------------------------
//
// What a customer brings is read only when it is a regular file: a FIFO without a writer
// blocks an open or a read forever, a device (a link to /dev/zero) never ends.

// Opens APath (a link followed) for reading when it names a regular file of at most
// AMaxSize bytes (negative: any size): the open does not wait for a writer or a device, the
// kind and size are those of the opened descriptor, and reads then wait as usual. The
// descriptor (close-on-exec), its size in ASize; -1 with errno set (EINVAL: not a regular
// file, EFBIG: larger than AMaxSize) and AError naming the path and the reason.
int VMOpenRegularFile(const QString& APath, qint64 AMaxSize, qint64* ASize = nullptr, QString* AError = nullptr);
// The same into AFile (AMode: ReadOnly, with Unbuffered where wanted), which closes it.
bool VMOpenRegularFile(QFile& AFile, const QString& APath, QIODevice::OpenMode AMode, qint64 AMaxSize,
                       QString* AError = nullptr);
// The bytes of a regular file (as VMOpenRegularFile), no more than its size at the open.
// Empty with AError set on any failure, also for an empty file.
QByteArray VMReadRegularFile(const QString& APath, qint64 AMaxSize, QString* AError = nullptr);
// Whether APath (a link followed) is a regular file of at most AMaxSize bytes, asked without
// opening it: the check before a path goes to a library or an outside tool that opens it.
bool VMIsRegularFile(const QString& APath, qint64 AMaxSize = -1, QString* AError = nullptr);

// Copies ASource to ADest in up to 10 attempts 100 ms apart, replacing ADest when
// AOverwrite, verifying both files by CRC-32 when ACRCCheck and giving the copy the
// source's date when ACopyDate. The copy loses its read-only bit. Copying a file onto
// itself (the same text, or another path to the same file) copies nothing and succeeds.
// A failure leaves its code (100 to 107) in this thread's last-copy-error store.
bool VMCopyFile(const QString& ASource, const QString& ADest, bool AOverwrite, bool ACopyDate, bool ACRCCheck);
// The text of this thread's last copy error, "エラーはありません。" before the first one.
// A later successful copy does not clear it.
QString VMGetLastCopyError();

// Moves a file in up to 10 attempts 100 ms apart, never replacing an existing ADest;
// works across file systems. False when ASource is missing or ADest's folder cannot be
// made; throws Exception "VERar: File Move - Error" when every attempt failed.
bool VMMoveFile(const QString& ASource, const QString& ADest);
// What makes the data of an open file, or the entries of an open folder, durable:
// fsync(2); 0 or the system error. A move between file systems syncs the copy and its
// folder through it before the source is deleted. Tests replace it; an empty function
// restores fsync. Returns the previous one.
using TVMFileSync = std::function<int(int AFd, const QString& APath)>;
TVMFileSync VMSetFileSync(TVMFileSync ASync);
// Deletes a file; true when it is gone or never was. A read-only file is not deleted.
bool VMDeleteFile(const QString& APath);

// Last-write time of the first entry matching APath (wildcards * and ? allowed in the
// name, folders included) in local time, cut to 2 seconds; NaN when it does not fit the
// DOS date range. False when nothing matches.
bool VMGetFileDate(const QString& APath, TDateTime& ADate);
// Gives ADest the date of ASource (VMGetFileDate); ADate receives that date. True at
// once, with nothing done and ADate untouched, when both name the same file.
bool VMCopyFileDate(const QString& ASource, const QString& ADest);
bool VMCopyFileDate(const QString& ASource, const QString& ADest, TDateTime& ADate);

// Creation and last-write times of an existing file or folder in local time (a creation
// time the file system does not keep reads as 0). Setting writes the last-write time
// only; NaN leaves it as it is. False for a missing item, for "/" and when the system
// refuses.
bool VMGetFileTimes(const QString& APath, TDateTime& ACreated, TDateTime& AModified);
bool VMSetFileTimes(const QString& APath, TDateTime ACreated, TDateTime AModified);

// Size of the first entry matching APath (wildcards allowed; a folder counts 0), -1
// when none matches.
qint64 VMGetFileSize(const QString& APath);
// True when both last-write times can be read and A's is later than B's.
bool VMIsNewerFile(const QString& APathA, const QString& APathB);

// Removes the read-only (and, on FAT, archive) bit of an existing file or folder;
// true only when one was set and has been cleared.
bool VMClearReadOnly(const QString& APath);
// Sets the hidden bit of an existing file or folder in up to 5 tries; true when it was
// set now. False for an item that is hidden already or whose file system has no bit.
bool VMSetHidden(const QString& APath);

// Makes the file's folder, then the file: size 0 makes it empty (emptying an existing
// file); a positive size makes a new file with that many bytes allocated, false when
// the file exists already or the space cannot be allocated (nothing is left behind).
bool VMCreatePreallocatedFile(const QString& APath, qint64 ASize);

// The pauses between attempts go through VMRetrySleep (VERarSystem.h), which tests replace.

// --- Special folders and deletion after the program's end ---------------------------------
//
// A special folder is one that must never be removed as a whole: the home folder, the XDG
// user folders (desktop, documents, downloads, music, pictures, videos, templates, public),
// the XDG data, config and cache homes with "applications", "autostart" and "fonts", "/",
// /usr, /etc, /opt, /var, /tmp, /home and every mount root.

// The folder that stands for the shell folder AName (one of "AppData", "Cache", "Cookies",
// "Desktop", "Favorites", "Fonts", "History", "Local AppData", "NetHood", "Personal",
// "PrintHood", "Programs", "Recent", "SendTo", "Start Menu", "Startup", "Templates"; names
// compared without case), the user's or with ACommon the system-wide one, with a trailing
// "/"; "" when there is no counterpart.
QString VMGetShellFolderPath(const QString& AName, bool ACommon);
// True when APath (with or without a trailing "/"; compared without case and trimmed, also
// as its resolved path) is one of the special folders.
bool VMIsSpecialFolder(const QString& APath);

// Records APath (an existing file or folder) for deletion by VMRunDeferredDeletions; with
// AWithParent its parent folder too, unless that is a special folder. Nothing for a path
// that does not exist or is itself a special folder, nor in development mode.
void VMDeleteAfterExit(const QString& APath, bool AWithParent);
// The recorded paths, in order (targets, then parents).
QStringList VMDeferredDeletions();
// The program's last step: deletes every recorded path (a link is removed, never followed;
// a folder with everything in it) and clears the record. Failures are passed over.
void VMRunDeferredDeletions();
