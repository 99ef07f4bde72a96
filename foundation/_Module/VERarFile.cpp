/*
 * Wraps Linux system calls for opening, copying, moving, deleting, dating and hiding files, and
 * keeps a list of paths to delete later. Public routines check their paths first, then lean on
 * small helpers that mostly return 0 or a system error number, which the callers turn into
 * retries, a false result or a text. Three pieces of state are shared: the replaceable sync
 * routine and the deletion list, each behind its own mutex, and the last copy error, held per
 * thread. The copy error text must therefore be asked for on the thread that ran the copy.
 * Deferred paths are removed only when VMRunDeferredDeletions is called.
 */
#include "VERarFile.h"

#include "VERarChecksum.h"
#include "VERarDateTime.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMException.h"
#include "VMLog.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <linux/msdos_fs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Linux shows no "insert a disk" boxes, so nothing is switched off around the system
// calls here.

namespace {

// Total tries, not extra ones: ten attempts have nine pauses of 100 ms between them, so a copy
// that keeps failing asks for 900 ms of waiting.
constexpr int CopyAttempts = 10;
constexpr int MoveAttempts = 10;
constexpr int AttemptPauseMs = 100;
constexpr int HiddenTries = 5;
// Buffer size of the read and write loop that copyOpenFile falls back to.
constexpr size_t CopyPieceSize = 1024 * 1024;
// Upper limit for one kernel copy call, not for the file: 200 MiB takes at least four calls (64 +
// 64 + 64 + 8) and one more that returns 0 for the end.
constexpr size_t CopyRangeSize = 64 * 1024 * 1024;

// FILETIME counts 100 ns from 1601-01-01; the Unix epoch is this many seconds later.
constexpr qint64 FileTimeEpochOffset = 11644473600LL;
constexpr qint64 FileTimeUnitsPerSecond = 10000000LL;

// --- Pauses ----------------------------------------------------------------------------

void pause(int AMs, bool APumpMessages = false)
{
    VMRetrySleep(AMs, APumpMessages);
}

// --- Durable writes ----------------------------------------------------------------------

std::mutex g_syncMutex;
// Empty means plain fsync. Read and replaced only under g_syncMutex.
TVMFileSync g_sync;

// Syncs an open descriptor through the installed routine, or fsync when there is none; 0 or the
// system error. APath only tells the routine which item it is.
int syncOpen(int AFd, const QString& APath)
{
    // The routine is copied under the lock but called outside it, so a slow sync holds up no other
    // thread and a routine that calls VMSetFileSync does not deadlock.
    TVMFileSync sync;
    {
        std::lock_guard lock(g_syncMutex);
        sync = g_sync;
    }
    if (sync) return sync(AFd, APath);
    return ::fsync(AFd) == 0 ? 0 : errno;
}

// --- Last copy error ---------------------------------------------------------------------

// Per thread: a copy on another thread must not overwrite the error this thread reads.
thread_local int t_copyErrorCode = -1;
// The errno that goes with t_copyErrorCode; -1 until a failure is stored, 0 for failures that have
// no system cause, such as a CRC mismatch.
thread_local int t_copySystemCode = -1;

// Sets both codes together so that they describe the same failure. A copy that succeeds does not
// reset them, so the text is meaningful only after a false result.
void storeCopyError(int ACode, int ASystemCode)
{
    t_copyErrorCode = ACode;
    t_copySystemCode = ASystemCode;
}

// The codes are those VMCopyFile and copyCrc store; a new code there needs its case here, or it
// shows as the unknown error.
QString copyErrorText(int ACode)
{
    switch (ACode) {
    case 100: return QStringLiteral("コピー元が存在しません。");
    case 101: return QStringLiteral("コピー先がすでに存在します。");
    case 102: return QStringLiteral("コピー先のディレクトリが見つかりません。");
    case 103: return QStringLiteral("API CopyFileに失敗しました。");
    case 104: return QStringLiteral("コピー元のCRCを取得できませんでした。");
    case 105: return QStringLiteral("コピー先のCRCを取得できませんでした。");
    case 106: return QStringLiteral("CRCが一致しませんでした。");
    case 107: return QStringLiteral("ファイル日付のコピーに失敗しました。");
    default: return QStringLiteral("不明なエラー。");
    }
}

QString systemMessage(int AError)
{
    char buffer[256];
    // This strerror_r returns the text's address, which need not be the buffer, so the return
    // value is what must be used.
    return QString::fromLocal8Bit(strerror_r(AError, buffer, sizeof buffer));
}

// --- Paths and status ----------------------------------------------------------------------

QByteArray native(const QString& APath)
{
    return QFile::encodeName(APath);
}

// The folder part of a path; "." for a bare name.
QString folderOf(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(u'/');
    if (slash < 0) return QStringLiteral(".");
    // For "/b.txt" the slash is at 0 and left(0) would give an empty path instead of the root.
    // "/a/b.txt" takes the last line and gives "/a".
    if (slash == 0) return QStringLiteral("/");
    return APath.left(slash);
}

// Follows links, so a dangling link counts as missing. On false AStat holds nothing usable, and
// for an empty path errno is not set.
bool statOf(const QString& APath, struct stat& AStat)
{
    return !APath.isEmpty() && ::stat(native(APath).constData(), &AStat) == 0;
}

bool exists(const QString& APath)
{
    struct stat st;
    return statOf(APath, st);
}

// Entry present, links not followed (a moved link counts even when it dangles).
bool entryExists(const QString& APath)
{
    struct stat st;
    return !APath.isEmpty() && ::lstat(native(APath).constData(), &st) == 0;
}

// Looks only at the owner's write bit, whoever runs the program: mode 0464 counts as read-only
// even for a member of the group.
bool isReadOnly(const struct stat& AStat)
{
    return (AStat.st_mode & S_IWUSR) == 0;
}

// Both paths name the same file: the same text, or the same device and inode.
bool isSameFile(const QString& A, const QString& B)
{
    // Equal texts match without a look at the disk, so this holds for a missing file too.
    // Otherwise both must exist; links are followed, and hard links to one file match.
    if (A == B) return true;
    struct stat a;
    struct stat b;
    return statOf(A, a) && statOf(B, b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why APath is not a file, as a system error number.
int missingFileError(const QString& APath)
{
    struct stat st;
    if (APath.isEmpty()) return ENOENT;
    if (::stat(native(APath).constData(), &st) != 0) return errno;
    // Meant for paths VMFileExists has turned down. EINVAL covers devices and the like, and also a
    // regular file whose path is too short for VMFileExists.
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

// Makes every missing level of APath; 0 or the system error of the level that failed.
int makePath(const QString& APath)
{
    struct stat st;
    if (statOf(APath, st)) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const QStringList parts = APath.split(u'/', Qt::SkipEmptyParts);
    // An absolute path is built up from "/", a relative one from nothing. "/a//b" tries "/a" and
    // then "/a/b", since empty parts are skipped.
    QString level = APath.startsWith(u'/') ? QStringLiteral("/") : QString();
    for (const QString& part : parts) {
        level += part;
        // Each level is simply tried instead of tested first, so a folder that another process
        // makes at the same moment ends in EEXIST and is accepted below.
        if (::mkdir(native(level).constData(), 0777) != 0) {
            const int error = errno;
            // EEXIST is fine when the level is a folder, or a link to one; anything else in the
            // way is reported as ENOTDIR.
            if (error != EEXIST || !statOf(level, st) || !S_ISDIR(st.st_mode)) return error == EEXIST ? ENOTDIR : error;
        }
        level += u'/';
    }
    return 0;
}

// --- Times -------------------------------------------------------------------------------

qint64 toFileTime(const struct timespec& ATime)
{
    // Second 0 of the Unix epoch gives 11644473600 * 10000000 = 116444736000000000. Nanoseconds
    // are cut, not rounded, to 100 ns steps.
    return (qint64(ATime.tv_sec) + FileTimeEpochOffset) * FileTimeUnitsPerSecond + ATime.tv_nsec / 100;
}

// The reverse of toFileTime for values from 0 up. Times before 1970 get a negative tv_sec with
// tv_nsec still 0 or more, as timespec requires.
struct timespec fromFileTime(qint64 AFileTime)
{
    struct timespec time{};
    time.tv_sec = time_t(AFileTime / FileTimeUnitsPerSecond - FileTimeEpochOffset);
    time.tv_nsec = long(AFileTime % FileTimeUnitsPerSecond) * 100;
    return time;
}

// A local date-time cut to the DOS date's 2-second steps; NaN outside its years.
TDateTime toDosDateTime(TDateTime AValue)
{
    // NaN must leave here: converting it to an integer day below would be undefined.
    if (std::isnan(AValue)) return AValue;
    const double day = std::floor(AValue);
    // Day 0 of a TDateTime is 1899-12-30, so 25569 is 1970-01-01.
    const QDate date = QDate(1899, 12, 30).addDays(qint64(day));
    // The value carries milliseconds: round to them before cutting to seconds.
    const qint64 ms = std::min<qint64>(std::llround((AValue - day) * 86400000.0), 86399999);
    // The cap above keeps a fraction that rounds up to a whole day at 23:59:59; without it the
    // hour field would become 24.
    const qint64 seconds = ms / 1000;
    // The year field has seven bits counted from 1980, which ends at 1980 + 127 = 2107.
    if (!date.isValid() || date.year() < 1980 || date.year() > 2107) return std::nan("");
    // Year, month and day take 7, 4 and 5 bits: 2024-03-05 is (44 << 9) | (3 << 5) | 5 = 22629.
    const quint32 dosDate = quint32(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    // Seconds are stored halved: 13:45:31 is (13 << 11) | (45 << 5) | 15 = 28079, which stands for
    // 13:45:30.
    const quint32 dosTime = quint32(((seconds / 3600) << 11) | (((seconds / 60) % 60) << 5) | ((seconds % 60) / 2));
    return VMFileDateToDateTime((dosDate << 16) | dosTime);
}

// The first entry matching APath, whose name may hold * and ?; empty when none does.
QString findFirstEntry(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(u'/');
    const QString name = APath.mid(slash + 1);
    // Only the name may hold wildcards; in the folder part * and ? are ordinary characters.
    if (!name.contains(u'*') && !name.contains(u'?')) return exists(APath) ? APath : QString();
    const QDir folder(slash < 0 ? QStringLiteral(".") : APath.left(slash + 1));
    // Sorting by name makes the choice of the first entry repeatable. Without QDir::CaseSensitive
    // the pattern ignores case, so "*.TXT" also finds "a.txt".
    const QStringList entries =
        folder.entryList({name}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return entries.isEmpty() ? QString() : folder.filePath(entries.first());
}

// The path the time routines work on: an existing item, no trailing delimiter, and
// not the root.
bool timePath(const QString& APath, QString& AResult)
{
    if (!VMFileExists(APath) && !VMDirectoryExists(APath)) return false;
    AResult = VMExcludePathDelimiter(APath);
    // The length test rules out the root and also other very short paths: the folder "/a" has two
    // characters and is refused.
    return AResult.size() >= 3;
}

// --- DOS attributes (FAT volumes only) ------------------------------------------------------

// 0 with the bits read, or the system error (ENOTTY where the file system has none).
int readDosAttributes(const QString& APath, quint32& AAttributes)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. Read access is
    // enough for the attribute calls, and folders can be opened this way too.
    const int fd = ::open(native(APath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    __u32 attributes = 0;
    // errno is taken before close, which may change it.
    const int error = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0 ? 0 : errno;
    ::close(fd);
    AAttributes = attributes;
    return error;
}

// Replaces the whole set of bits, so callers read the attributes first and pass them back with
// only the wanted bits changed.
int writeDosAttributes(const QString& APath, quint32 AAttributes)
{
    const int fd = ::open(native(APath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    __u32 attributes = AAttributes;
    const int error = ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Errors saying that the file system or kernel has no such attributes. Trying again cannot help,
// so VMSetHidden gives up on them at once.
bool noDosAttributes(int AError)
{
    return AError == ENOTTY || AError == ENOTSUP || AError == EINVAL || AError == ENOSYS;
}

// Syncs a folder's entries (a file just made in it, or removed from it).
int syncFolder(const QString& AFolder)
{
    // Syncing a file does not promise that its name in the folder has reached the disk; that takes
    // a sync of the folder itself.
    const int fd = ::open(native(AFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = syncOpen(fd, AFolder);
    ::close(fd);
    return error;
}

// --- Copy and move ---------------------------------------------------------------------------

bool writeAll(int AFd, const char* AData, size_t ASize)
{
    // write may take only part of the data, so the loop goes on from where it stopped. On false,
    // errno still tells the caller why.
    while (ASize > 0) {
        const ssize_t written = ::write(AFd, AData, ASize);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        AData += written;
        ASize -= size_t(written);
    }
    return true;
}

// Copies the bytes, permission bits and last-write time of the open file ASource to
// ADest, which stays writable for its owner when AKeepWritable; 0 or the system error.
int copyOpenFile(int ASource, const struct stat& ASourceStat, int ADest, bool AKeepWritable)
{
    // The kernel copies without a trip through this process where the file systems allow
    // it; the piece loop takes over where they do not, and after an early end (files
    // whose size the system does not know).
    bool copied = false;
    // Files of reported size 0 go straight to the piece loop, because those under /proc report 0
    // and still have content.
    if (S_ISREG(ASourceStat.st_mode) && ASourceStat.st_size > 0) {
        for (;;) {
            // With null offsets the call moves both file positions, so the piece loop can carry on
            // exactly where the kernel stopped.
            const ssize_t done = ::copy_file_range(ASource, nullptr, ADest, nullptr, CopyRangeSize, 0);
            if (done > 0 || (done < 0 && errno == EINTR)) continue;
            // The listed errors mean that this way of copying is not available here and lead to
            // the piece loop. Others, such as ENOSPC or EIO, are real failures.
            if (done < 0 && errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL &&
                errno != EBADF && errno != EPERM)
                return errno;
            // An end counts only once the source position has reached the size seen at opening. If
            // the kernel stops at 4 MiB of 10 MiB, the piece loop reads the other 6 MiB.
            copied = done == 0 && ::lseek(ASource, 0, SEEK_CUR) >= ASourceStat.st_size;
            break;
        }
    }
    std::vector<char> piece(copied ? 0 : CopyPieceSize);
    while (!copied) {
        const ssize_t got = ::read(ASource, piece.data(), piece.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) break;
        if (!writeAll(ADest, piece.data(), size_t(got))) return errno;
    }
    struct stat destStat;
    // Only a regular target gets mode and time; a device node keeps its own. The results of both
    // calls are ignored, so a file system that refuses them does not fail the copy.
    if (::fstat(ADest, &destStat) == 0 && S_ISREG(destStat.st_mode)) {
        ::fchmod(ADest, (ASourceStat.st_mode & 07777) | (AKeepWritable ? S_IWUSR : 0));
        // Set after the last write, since each write would move the time again. UTIME_OMIT leaves
        // the access time alone.
        const struct timespec times[2] = {{0, UTIME_OMIT}, ASourceStat.st_mtim};
        ::futimens(ADest, times);
    }
    return 0;
}

// Copies ASource over ADest as the system copy does: a read-only ADest is not replaced;
// a new ADest is removed again when the copy fails. AExclusive: for a move, never
// replaces, keeps the permissions as they are and is durable (data and folder entry
// synced) before it counts as done; otherwise the copy stays writable so that a retry
// can replace it. 0 or the system error.
int copyFileData(const QString& ASource, const QString& ADest, bool AExclusive)
{
    const int source = ::open(native(ASource).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return errno;
    struct stat sourceStat;
    if (::fstat(source, &sourceStat) != 0) {
        const int error = errno;
        ::close(source);
        return error;
    }
    struct stat destStat;
    // Stays false for a move: O_EXCL then guarantees that the target was created here, which is
    // what allows the unlink at the end.
    const bool existed = !AExclusive && statOf(ADest, destStat);
    // Checked by hand because opening would succeed for a privileged user whatever the permission
    // bits say.
    if (existed && isReadOnly(destStat)) {
        ::close(source);
        return EACCES;
    }
    const int flags = AExclusive ? O_WRONLY | O_CREAT | O_EXCL : O_WRONLY | O_CREAT | O_TRUNC;
    // 0666 less the umask is only the starting mode; copyOpenFile then sets the source's bits.
    const int dest = ::open(native(ADest).constData(), flags | O_CLOEXEC, 0666);
    if (dest < 0) {
        const int error = errno;
        ::close(source);
        return error;
    }
    int error = copyOpenFile(source, sourceStat, dest, !AExclusive);
    // The order matters for a move: first the data, then close, then the folder entry. The caller
    // deletes the source on a 0 from here, so by then the copy must survive a power cut.
    if (AExclusive && error == 0) error = syncOpen(dest, ADest);
    // close may report a write error that surfaced late. It counts only when no earlier error is
    // known, so the first cause is the one returned.
    if (::close(dest) != 0 && error == 0) error = errno;
    if (AExclusive && error == 0) error = syncFolder(folderOf(ADest));
    ::close(source);
    // Only a target made by this call is removed. One that existed before stays, with whatever the
    // failed copy left in it.
    if (error != 0 && !existed) ::unlink(native(ADest).constData());
    return error;
}

// One move without replacing ADest; across file systems a copy then a delete.
// 0 or the system error.
int moveOnce(const QString& ASource, const QString& ADest)
{
    const QByteArray source = native(ASource);
    const QByteArray dest = native(ADest);
    // RENAME_NOREPLACE makes the existence check and the rename one step; an existing ADest gives
    // EEXIST.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, dest.constData(), RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // The file system cannot refuse to replace by itself.
        if (entryExists(ADest)) return EEXIST;
        return ::rename(source.constData(), dest.constData()) == 0 ? 0 : errno;
    }
    // EXDEV means that the two paths are on different mounts, the one case where copy and delete
    // take over. Other errors go back for VMMoveFile to retry.
    if (error != EXDEV) return error;
    error = copyFileData(ASource, ADest, true);
    if (error != 0) return error;
    if (::unlink(source.constData()) != 0) {
        error = errno;
        ::unlink(dest.constData());  // leave the source where it was, alone
        return error;
    }
    return 0;
}

// CRC of one side of a copy; a failure (also an open error, which ends the attempts)
// stores ACode.
bool copyCrc(const QString& APath, QString& ACrc, int ACode)
{
    // Cleared first so that a failure which sets no errno stores 0 and not a leftover from an
    // earlier call.
    errno = 0;
    try {
        if (VMGetCRC32FromFile(APath, ACrc)) return true;
    } catch (...) {
        storeCopyError(ACode, errno);
        // The exception leaves VMCopyFile's attempt loop, whereas a false result lets it try
        // again. In both cases the code is already stored.
        throw;
    }
    storeCopyError(ACode, errno);
    return false;
}

}  // namespace

// --- Durable writes ----------------------------------------------------------------------

TVMFileSync VMSetFileSync(TVMFileSync ASync)
{
    // Returns the routine that was set before, so a caller can put it back; an empty one brings
    // back fsync. A sync already running on another thread keeps the routine it copied.
    std::lock_guard lock(g_syncMutex);
    return std::exchange(g_sync, std::move(ASync));
}

// --- Stream --------------------------------------------------------------------------------------

std::unique_ptr<TVMFileStream> TVMFileStream::Open(const QString& AFileName, int AFlags, unsigned AMode)
{
    // On a null result errno holds the reason, which VMOpenFile logs. O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = ::open(native(AFileName).constData(), AFlags | O_CLOEXEC, mode_t(AMode));
    if (fd < 0) return nullptr;
    QIODevice::OpenMode mode;
    switch (AFlags & O_ACCMODE) {
    case O_RDONLY: mode = QIODevice::ReadOnly; break;
    case O_WRONLY: mode = QIODevice::WriteOnly; break;
    default: mode = QIODevice::ReadWrite; break;
    }
    auto stream = std::make_unique<TVMFileStream>(AFileName);
    if (!stream->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        // The stream owns the descriptor only after a successful open, so here it is closed by
        // hand, with errno kept across the close.
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    stream->seek(0);
    return stream;
}

// --- Reading a customer's file ---------------------------------------------------------------

namespace {

// The reason a regular-file check failed, errno set to AError.
void regularFileError(QString* AText, const QString& APath, int AError, qint64 ASize = 0, qint64 AMaxSize = -1)
{
    if (AText) {
        QString reason;
        if (AError == EINVAL)
            reason = QStringLiteral("Not a regular file (a FIFO, socket or device)");
        else if (AError == EFBIG)
            reason = QStringLiteral("Larger than the %1 bytes allowed (%2 bytes)").arg(AMaxSize).arg(ASize);
        else
            reason = QString::fromLocal8Bit(std::strerror(AError));
        *AText = QStringLiteral("Cannot open file \"%1\". %2").arg(APath, reason);
    }
    // Set last, because building the text above may change errno.
    errno = AError;
}

// 0 when AStat is a regular file within AMaxSize, else the error.
int regularFileCheck(const struct stat& AStat, qint64 AMaxSize)
{
    if (!S_ISREG(AStat.st_mode)) return EINVAL;
    // A negative AMaxSize means no limit; a file of exactly AMaxSize bytes is still accepted.
    if (AMaxSize >= 0 && qint64(AStat.st_size) > AMaxSize) return EFBIG;
    return 0;
}

}  // namespace

// Returns a read-only descriptor that the caller must close, or -1 with errno set and the reason
// in AError when one is given.
int VMOpenRegularFile(const QString& APath, qint64 AMaxSize, qint64* ASize, QString* AError)
{
    // Asked first without opening (opening a device may act on it), then again on the opened
    // descriptor, which an entry replaced in between cannot change.
    if (!VMIsRegularFile(APath, AMaxSize, AError)) return -1;
    // Should the path have become a FIFO or terminal since the first check, O_NONBLOCK keeps the
    // open from hanging and O_NOCTTY keeps the terminal from becoming the controlling one.
    const int fd = ::open(native(APath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        regularFileError(AError, APath, errno);
        return -1;
    }
    struct stat st = {};
    int error = ::fstat(fd, &st) == 0 ? regularFileCheck(st, AMaxSize) : errno;
    // Non-blocking mode was wanted for the open only; callers get an ordinary blocking descriptor.
    if (error == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
    if (error != 0) {
        ::close(fd);
        regularFileError(AError, APath, error, qint64(st.st_size), AMaxSize);
        return -1;
    }
    if (ASize) *ASize = qint64(st.st_size);
    return fd;
}

// On success AFile owns the descriptor and closes it. The descriptor is read-only, so AMode must
// not ask for writing.
bool VMOpenRegularFile(QFile& AFile, const QString& APath, QIODevice::OpenMode AMode, qint64 AMaxSize, QString* AError)
{
    const int fd = VMOpenRegularFile(APath, AMaxSize, nullptr, AError);
    if (fd < 0) return false;
    AFile.setFileName(APath);
    if (!AFile.open(fd, AMode, QFileDevice::AutoCloseHandle)) {
        const int error = errno;
        ::close(fd);
        // EIO stands in when the open failed without setting errno, so the error is never reported
        // as 0.
        regularFileError(AError, APath, error != 0 ? error : EIO);
        return false;
    }
    return true;
}

QByteArray VMReadRegularFile(const QString& APath, qint64 AMaxSize, QString* AError)
{
    qint64 size = 0;
    const int fd = VMOpenRegularFile(APath, AMaxSize, &size, AError);
    if (fd < 0) return {};
    QByteArray data;
    try {
        // The buffer takes the size measured on the opened descriptor. Bytes appended after that
        // are not read.
        data.resize(qsizetype(size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        regularFileError(AError, APath, ENOMEM);
        return {};
    }
    qint64 done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data.data() + done, size_t(size - done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        // 0 means that the file now ends before its measured size; it is not an error, and the
        // bytes read so far are returned.
        if (got <= 0) break;
        done += got;
    }
    ::close(fd);
    if (error != 0) {
        regularFileError(AError, APath, error);
        return {};
    }
    // A file cut while it was read gives what it still had.
    data.truncate(qsizetype(done));
    // Failures also return empty data, so callers must treat an empty result as "nothing usable"
    // and take the reason from AError.
    if (data.isEmpty() && AError) *AError = QStringLiteral("Empty file: ") + APath;
    return data;
}

bool VMIsRegularFile(const QString& APath, qint64 AMaxSize, QString* AError)
{
    struct stat st = {};
    if (APath.isEmpty() || ::stat(native(APath).constData(), &st) != 0) {
        regularFileError(AError, APath, APath.isEmpty() ? ENOENT : errno);
        return false;
    }
    const int error = regularFileCheck(st, AMaxSize);
    if (error != 0) regularFileError(AError, APath, error, qint64(st.st_size), AMaxSize);
    return error == 0;
}

// --- Existence and folders ---------------------------------------------------------------------

bool VMFileExists(const QString& APath)
{
    // Paths under four characters never count as files: "a.c" is refused, "/a.c" is looked up.
    // Copy, move and delete test with this routine and so share the limit. Trimming affects only
    // the length test, not the lookup.
    if (VMTrim(APath).size() < 4) return false;
    struct stat st;
    return statOf(APath, st) && S_ISREG(st.st_mode);
}

bool VMDirectoryExists(const QString& APath)
{
    if (VMTrim(APath).isEmpty()) return false;
    struct stat st;
    return statOf(APath, st) && S_ISDIR(st.st_mode);
}

bool VMForceDirectories(const QString& APath)
{
    if (VMDirectoryExists(APath)) return true;
    if (VMTrim(APath).isEmpty()) return false;
    return makePath(APath) == 0;
}

bool VMIsWritableFolder(const QString& AFolder)
{
    // Creating a real file also catches what permission bits do not show, such as a read-only
    // mount. The X's are replaced by a unique name, and the 4 passed below is the length of
    // ".tmp".
    QByteArray name = native(VMIncludePathDelimiter(AFolder) + QStringLiteral("DAXXXXXX.tmp"));
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return ::unlink(name.constData()) == 0;
}

// --- Open ----------------------------------------------------------------------------------------

std::unique_ptr<TVMFileStream> VMOpenFile(const QString& APath, bool ARead, bool AWrite, bool ACreate,
                                          int ARetryCount, int AWaitMs)
{
    if (VMTrim(APath).isEmpty()) return nullptr;
    // ARetryCount counts the tries after the first: 3 gives four attempts, and 0 or a negative
    // number gives one.
    const int retries = std::max(ARetryCount, 0);
    // Write access is dropped, not refused: a read and write request goes on as read-only, while a
    // write-only request ends in null below.
    if (AWrite && !VMIsWritableFolder(folderOf(APath))) AWrite = false;

    int flags;
    if (ARead && AWrite)
        flags = O_RDWR;
    else if (ARead)
        flags = O_RDONLY;
    else if (AWrite)
        flags = O_WRONLY;
    else
        return nullptr;

    if (!VMFileExists(APath)) {
        if (!ACreate) return nullptr;
        VMForceDirectories(folderOf(APath));
        // A new file is opened for reading and writing, whatever access was asked for.
        flags = O_RDWR | O_CREAT;
    }

    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (auto stream = TVMFileStream::Open(APath, flags)) return stream;
        VMLog(QStringLiteral("VMOpenFile"),
              QStringLiteral("Cannot open file \"%1\". %2").arg(APath, systemMessage(errno)),
              TVMLogType::ltExclamation);
        if (attempt < retries) pause(AWaitMs);
    }
    return nullptr;
}

// --- Copy, move, delete --------------------------------------------------------------------------

bool VMCopyFile(const QString& ASource, const QString& ADest, bool AOverwrite, bool ACopyDate, bool ACRCCheck)
{
    if (!VMFileExists(ASource)) {
        storeCopyError(100, missingFileError(ASource));
        return false;
    }
    if (const int error = makePath(folderOf(ADest)); error != 0) {
        storeCopyError(102, error);
        return false;
    }
    if (!AOverwrite && VMFileExists(ADest)) {
        storeCopyError(101, 0);
        return false;
    }
    // Without this, opening the target with O_TRUNC would empty the source. It comes after the
    // overwrite test, so copying a file onto itself with AOverwrite false gives code 101.
    if (isSameFile(ASource, ADest)) return true;

    bool copied = false;
    try {
        for (int attempt = 1; attempt <= CopyAttempts && !copied; ++attempt) {
            if (attempt > 1) pause(AttemptPauseMs);
            QString sourceCrc;
            // The source CRC is taken again on every attempt, so a source that changed after a
            // failed try is not compared with its old value.
            if (ACRCCheck && !copyCrc(ASource, sourceCrc, 104)) continue;
            if (const int error = copyFileData(ASource, ADest, false); error != 0) {
                storeCopyError(103, error);
                continue;
            }
            if (!VMFileExists(ADest)) continue;
            if (ACRCCheck) {
                QString destCrc;
                if (!copyCrc(ADest, destCrc, 105)) continue;
                if (sourceCrc != destCrc) {
                    storeCopyError(106, 0);
                    continue;
                }
            }
            copied = true;
        }
    } catch (...) {
        // Only ends the attempts; when copyCrc threw, the code it stored beforehand is what
        // VMGetLastCopyError reports.
        return false;
    }
    if (!copied) return false;

    // The owner's write bit is already set by the copy; this also clears the DOS read-only and
    // archive bits on FAT volumes. Its false is ignored, as it may just mean that there was
    // nothing to clear.
    VMClearReadOnly(ADest);
    // The copy already carries the source's exact time; this step replaces it with the time cut to
    // 2-second steps. If it fails the result is false with code 107, although the data is
    // complete.
    if (ACopyDate) {
        errno = 0;
        if (!VMCopyFileDate(ASource, ADest)) {
            storeCopyError(107, errno);
            return false;
        }
    }
    return true;
}

QString VMGetLastCopyError()
{
    if (t_copyErrorCode < 0) return QStringLiteral("エラーはありません。");
    // A missing source reads "ECode:100 ESCode2 - " followed by the text for 100 and the system's
    // message for error 2 in brackets.
    QString text = QStringLiteral("ECode:%1 ESCode%2 - %3")
                       .arg(t_copyErrorCode)
                       .arg(t_copySystemCode)
                       .arg(copyErrorText(t_copyErrorCode));
    if (t_copySystemCode >= 0) text += u'(' + systemMessage(t_copySystemCode) + u')';
    return text;
}

// Has three outcomes: false when the source is missing or the target folder cannot be made, true
// when moved, and an Exception when all attempts fail. An existing ADest is not replaced, so it
// leads to the exception.
bool VMMoveFile(const QString& ASource, const QString& ADest)
{
    if (!VMFileExists(ASource)) return false;
    // Two hard links to one file also count as the same; nothing is moved and both names stay.
    if (isSameFile(ASource, ADest)) return true;
    const QString folder = folderOf(ADest);
    // The result is not needed, since the next line checks whether the folder is there.
    VMForceDirectories(folder);
    if (!VMDirectoryExists(folder)) return false;

    bool moved = false;
    try {
        for (int attempt = 1; attempt <= MoveAttempts && !moved; ++attempt) {
            if (attempt > 1) pause(AttemptPauseMs);
            moved = moveOnce(ASource, ADest) == 0 && entryExists(ADest);
        }
    } catch (...) {
        moved = false;
    }
    if (!moved) throw Exception(QStringLiteral("VERar: File Move - Error"));
    return true;
}

bool VMDeleteFile(const QString& APath)
{
    // True means that there is no regular file to delete, so a path naming a folder also gives
    // true and the folder stays.
    if (!VMFileExists(APath)) return true;
    struct stat st;
    // Linux lets a read-only file be unlinked when its folder is writable, so the refusal has to
    // be made here.
    if (!statOf(APath, st) || isReadOnly(st)) return false;
    return ::unlink(native(APath).constData()) == 0;
}

// --- Dates and times -----------------------------------------------------------------------------

bool VMGetFileDate(const QString& APath, TDateTime& ADate)
{
    const QString entry = findFirstEntry(APath);
    struct stat st;
    if (entry.isEmpty() || !statOf(entry, st)) return false;
    // The date is cut to DOS precision on purpose of comparison with VMCopyFileDate's results,
    // which use the same value; VMGetFileTimes returns the uncut time.
    ADate = toDosDateTime(VMFileTimeToDateTime(toFileTime(st.st_mtim)));
    return true;
}

bool VMCopyFileDate(const QString& ASource, const QString& ADest)
{
    TDateTime date;
    return VMCopyFileDate(ASource, ADest, date);
}

bool VMCopyFileDate(const QString& ASource, const QString& ADest, TDateTime& ADate)
{
    // For the same file ADate is left as the caller passed it.
    if (isSameFile(ASource, ADest)) return true;
    if (!VMGetFileDate(ASource, ADate)) return false;
    // The current time goes in as the creation time, which VMSetFileTimes ignores; only ADate
    // takes effect.
    return VMSetFileTimes(ADest, VMQDateTimeToDateTime(QDateTime::currentDateTime()), ADate);
}

bool VMGetFileTimes(const QString& APath, TDateTime& ACreated, TDateTime& AModified)
{
    QString path;
    if (!timePath(APath, path)) return false;
    struct statx st;
    if (::statx(AT_FDCWD, native(path).constData(), 0, STATX_MTIME | STATX_BTIME, &st) != 0) return false;
    // Not every file system records a creation time; the mask tells whether the field was filled,
    // and ACreated is 0 when it was not.
    if (st.stx_mask & STATX_BTIME) {
        const struct timespec born{time_t(st.stx_btime.tv_sec), long(st.stx_btime.tv_nsec)};
        ACreated = VMFileTimeToDateTime(toFileTime(born));
    } else {
        ACreated = 0;
    }
    const struct timespec modified{time_t(st.stx_mtime.tv_sec), long(st.stx_mtime.tv_nsec)};
    AModified = VMFileTimeToDateTime(toFileTime(modified));
    return true;
}

bool VMSetFileTimes(const QString& APath, TDateTime ACreated, TDateTime AModified)
{
    Q_UNUSED(ACreated);  // a creation time cannot be set here
    QString path;
    if (!timePath(APath, path)) return false;
    // Both times start as "leave alone". When AModified converts to 0 nothing is changed, and the
    // call can still return true.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (const qint64 modified = VMDateTimeToFileTime(AModified); modified != 0) times[1] = fromFileTime(modified);
    return ::utimensat(AT_FDCWD, native(path).constData(), times, 0) == 0;
}

qint64 VMGetFileSize(const QString& APath)
{
    const QString entry = findFirstEntry(APath);
    struct stat st;
    // -1 means that nothing was found, which sets it apart from the 0 of an empty file or a
    // folder.
    if (entry.isEmpty() || !statOf(entry, st)) return -1;
    return S_ISDIR(st.st_mode) ? 0 : qint64(st.st_size);
}

bool VMIsNewerFile(const QString& APathA, const QString& APathB)
{
    struct stat a;
    struct stat b;
    // False when either file is missing and also when the times are equal, so a false result does
    // not mean that B is newer.
    if (!statOf(APathA, a) || !statOf(APathB, b)) return false;
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// --- Attributes ------------------------------------------------------------------------------------

bool VMClearReadOnly(const QString& APath)
{
    struct stat st;
    if (!statOf(APath, st)) return false;
    bool changed = false;
    bool ok = true;
    quint32 attributes = 0;
    if (readDosAttributes(APath, attributes) == 0 && (attributes & (ATTR_RO | ATTR_ARCH)) != 0) {
        changed = true;
        ok = writeDosAttributes(APath, attributes & ~quint32(ATTR_RO | ATTR_ARCH)) == 0;
        // On FAT the mode bits follow the read-only attribute, so they are read again before the
        // test below.
        statOf(APath, st);
    }
    if (isReadOnly(st)) {
        changed = true;
        ok = ::chmod(native(APath).constData(), (st.st_mode & 07777) | S_IWUSR) == 0 && ok;
    }
    // True only when something had to be changed and every change worked; a file that was already
    // writable gives false.
    return changed && ok;
}

bool VMSetHidden(const QString& APath)
{
    if (!VMFileExists(APath) && !VMDirectoryExists(APath)) return false;
    const QString path = VMExcludePathDelimiter(APath);
    // A name starting with a dot is hidden already. As with the DOS bit below, false here means
    // that nothing was changed, not that the item is visible.
    if (path.mid(path.lastIndexOf(u'/') + 1).startsWith(u'.')) return false;
    for (int attempt = 1; attempt <= HiddenTries; ++attempt) {
        quint32 attributes = 0;
        int error = readDosAttributes(path, attributes);
        if (error == 0) {
            if (attributes & ATTR_HIDDEN) return false;
            error = writeDosAttributes(path, attributes | ATTR_HIDDEN);
            if (error == 0) return true;
        }
        if (noDosAttributes(error)) return false;
        // The pause may handle waiting messages, so other program code can run between two
        // attempts.
        if (attempt < HiddenTries) pause(AttemptPauseMs, true);
    }
    return false;
}

// --- Creation --------------------------------------------------------------------------------------

bool VMCreatePreallocatedFile(const QString& APath, qint64 ASize)
{
    if (ASize < 0 || !VMForceDirectories(folderOf(APath))) return false;
    const QByteArray path = native(APath);
    // Size 0 needs its own way, as posix_fallocate refuses a length of 0. It also empties an
    // existing file, whereas a positive size fails when the file exists.
    if (ASize == 0) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        return ::close(fd) == 0;
    }
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Reserves real disk blocks, so a lack of space shows up here and not in the middle of later
    // writes. The call returns its error directly instead of through errno.
    bool ok = ::posix_fallocate(fd, 0, off_t(ASize)) == 0;
    ok = ::close(fd) == 0 && ok;
    // O_EXCL ensured that the file was made by this call, so no one else's file is removed.
    if (!ok) ::unlink(path.constData());
    return ok;
}

// --- Special folders and deletion after the program's end ---------------------------------

using namespace Qt::StringLiterals;

namespace {

QString xdgHome(const char* AVariable, const QString& AFallback)
{
    // A relative value counts as unset, as the XDG rules demand. With HOME at /home/u,
    // XDG_CACHE_HOME=tmp still gives "/home/u/.cache/".
    const QString value = qEnvironmentVariable(AVariable);
    return VMIncludePathDelimiter(value.isEmpty() || !QDir::isAbsolutePath(value) ? QDir::homePath() + AFallback
                                                                                  : value);
}

QString dataHome() { return xdgHome("XDG_DATA_HOME", u"/.local/share"_s); }
QString configHome() { return xdgHome("XDG_CONFIG_HOME", u"/.config"_s); }
QString cacheHome() { return xdgHome("XDG_CACHE_HOME", u"/.cache"_s); }

// The XDG user folder KEY ("DESKTOP", "DOCUMENTS", ...) from user-dirs.dirs; "" when unset.
QString xdgUserDir(const QString& AKey)
{
    QFile file(configHome() + u"user-dirs.dirs"_s);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString prefix = u"XDG_"_s + AKey + u"_DIR="_s;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // The key must start the line, so lines commented out with # are passed over. The first
        // match decides, even if its value turns out unusable.
        if (!line.startsWith(prefix)) continue;
        QString value = line.mid(prefix.size());
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) value = value.mid(1, value.size() - 2);
        // XDG_MUSIC_DIR="$HOME/Music" becomes "/home/u/Music/" once the quotes are off and the
        // home folder is put in.
        value.replace(u"$HOME"_s, QDir::homePath());
        if (!QDir::isAbsolutePath(value)) return {};
        return VMIncludePathDelimiter(QDir::cleanPath(value));
    }
    return {};
}

QString desktopDir()
{
    const QString dir = xdgUserDir(u"DESKTOP"_s);
    return dir.isEmpty() ? VMIncludePathDelimiter(QDir::homePath() + u"/Desktop"_s) : dir;
}

QStringList mountRoots()
{
    QStringList roots;
    QFile file(u"/proc/self/mountinfo"_s);
    if (!file.open(QIODevice::ReadOnly)) return roots;
    // Read in one go because files under /proc report size 0, which makes atEnd() unreliable for
    // them.
    const QByteArray all = file.readAll();
    for (const QByteArray& line : all.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The mount point is the fifth field; shorter lines, such as the empty one after the last
        // line break, are skipped.
        if (fields.size() < 5) continue;
        // Octal escapes of blanks and the like in the mount point.
        QByteArray point = fields[4];
        QByteArray decoded;
        for (qsizetype i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                // "\040" is octal for 32, a blank, so "/mnt/My\040Disk" becomes "/mnt/My Disk".
                decoded.append(char(point.mid(i + 1, 3).toInt(nullptr, 8)));
                i += 3;
            } else {
                decoded.append(point[i]);
            }
        }
        roots << VMIncludePathDelimiter(QFile::decodeName(decoded));
    }
    return roots;
}

// Built anew on each call, so folders mounted or settings changed since the last call are taken
// into account.
QStringList specialFolders()
{
    static const char* const names[] = {"AppData",  "Cache",     "Cookies",  "Desktop",    "Favorites", "Fonts",
                                        "History",  "Local AppData", "NetHood", "Personal", "PrintHood", "Programs",
                                        "Recent",   "SendTo",    "Start Menu", "Startup",  "Templates"};
    QStringList folders;
    for (bool common : {false, true})
        for (const char* name : names) folders << VMGetShellFolderPath(QString::fromLatin1(name), common);
    folders << VMIncludePathDelimiter(QDir::homePath()) << dataHome() << configHome() << cacheHome();
    for (const char* key : {"DESKTOP", "DOCUMENTS", "DOWNLOAD", "MUSIC", "PICTURES", "VIDEOS", "TEMPLATES",
                            "PUBLICSHARE"})
        folders << xdgUserDir(QString::fromLatin1(key));
    for (const char* root : {"/", "/usr/", "/etc/", "/opt/", "/var/", "/tmp/", "/home/"})
        folders << QString::fromLatin1(root);
    // Every mount point counts as special, so the root of a mounted stick or disk is not deleted
    // as a whole.
    folders << mountRoots();
    // Names without a folder here, such as "Cookies", and unset user folders come out empty and
    // are dropped.
    folders.removeAll(QString());
    return folders;
}

std::mutex g_deferredLock;
QStringList g_deferred;

void deferredAppend(const QString& APath)
{
    std::lock_guard lock(g_deferredLock);
    // Each path is kept once and in order of arrival, so an item comes before the parent added
    // after it.
    if (!g_deferred.contains(APath)) g_deferred << APath;
}

}  // namespace

QString VMGetShellFolderPath(const QString& AName, bool ACommon)
{
    // Case and outer blanks do not matter. Names with no branch below, and user folders that are
    // not set, give "".
    const QString name = AName.trimmed().toLower();
    QString path;
    if (!ACommon) {
        if (name == u"appdata"_s) path = configHome();
        else if (name == u"cache"_s) path = cacheHome();
        else if (name == u"desktop"_s) path = desktopDir();
        else if (name == u"fonts"_s) path = dataHome() + u"fonts"_s;
        else if (name == u"local appdata"_s) path = dataHome();
        else if (name == u"personal"_s) path = xdgUserDir(u"DOCUMENTS"_s);
        else if (name == u"programs"_s || name == u"start menu"_s) path = dataHome() + u"applications"_s;
        else if (name == u"startup"_s) path = configHome() + u"autostart"_s;
        else if (name == u"templates"_s) path = xdgUserDir(u"TEMPLATES"_s);
    } else {
        if (name == u"appdata"_s) path = u"/var/lib"_s;
        else if (name == u"fonts"_s) path = u"/usr/share/fonts"_s;
        else if (name == u"programs"_s || name == u"start menu"_s) path = u"/usr/share/applications"_s;
        else if (name == u"startup"_s) path = u"/etc/xdg/autostart"_s;
    }
    return path.isEmpty() ? QString() : VMIncludePathDelimiter(path);
}

bool VMIsSpecialFolder(const QString& APath)
{
    const QString trimmed = APath.trimmed();
    if (trimmed.isEmpty()) return false;
    // The path is compared as written, tidied and, if it exists, with links resolved:
    // "/usr/../home" matches "/home/" only once tidied. Whole paths are compared, so an item
    // inside a special folder is not special itself.
    QStringList candidates{VMIncludePathDelimiter(trimmed), VMIncludePathDelimiter(QDir::cleanPath(trimmed))};
    const QString resolved = QFileInfo(trimmed).canonicalFilePath();
    if (!resolved.isEmpty()) candidates << VMIncludePathDelimiter(resolved);
    const QStringList folders = specialFolders();
    for (const QString& folder : folders)
        for (const QString& candidate : std::as_const(candidates))
            if (VMSameText(candidate, folder, false, true)) return true;
    return false;
}

void VMDeleteAfterExit(const QString& APath, bool AWithParent)
{
    const QFileInfo info(APath);
    // A dangling link does not "exist" but can still be deleted, hence the second test.
    if (!info.exists() && !info.isSymLink()) return;
    if (VMIsDebugMode()) return;
    // Made absolute now, because the working folder may be a different one when the deletions run.
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    if (VMIsSpecialFolder(path)) {
        VMLog(u"VMDeleteAfterExit"_s, u"refused, a special folder:"_s + path, TVMLogType::ltExclamation);
        return;
    }
    deferredAppend(path);
    if (!AWithParent) return;
    const QString parent = QFileInfo(path).path();
    // For a file directly on the desktop only the file is recorded, since its parent is special.
    if (parent.isEmpty() || VMIsSpecialFolder(parent)) return;
    // The parent is removed later with everything in it, not just when it is empty.
    deferredAppend(parent);
}

QStringList VMDeferredDeletions()
{
    std::lock_guard lock(g_deferredLock);
    return g_deferred;
}

void VMRunDeferredDeletions()
{
    QStringList paths;
    {
        std::lock_guard lock(g_deferredLock);
        // Taking the whole list under the lock lets the slow deletions run without it. Paths added
        // meanwhile wait for the next call, and a second call does not repeat these.
        paths.swap(g_deferred);
    }
    for (const QString& path : std::as_const(paths)) {
        // The type is looked up at deletion time, not when the path was recorded. Failures are
        // neither reported nor put back on the list.
        const QFileInfo info(path);
        // A link goes as a link; QDir::removeRecursively does not follow links inside.
        if (info.isSymLink() || !info.isDir())
            QFile::remove(path);
        else
            QDir(path).removeRecursively();
    }
}
