#include "VERarDirectory.h"

#include "VERarArray.h"
#include "VERarChecksum.h"
#include "VERarDrive.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMClassThread.h"
#include "VMException.h"
#include "VMLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int MoveExAttempts = 10;
constexpr int ThreadWaitMs = 80;
constexpr qint64 JoinBlockSize = 1024 * 1024;

QByteArray native(const QString& APath)
{
    return QFile::encodeName(APath);
}

bool isDots(const QString& AName)
{
    return AName == u"."_s || AName == u".."_s;
}

QString boolText(bool AValue)
{
    return AValue ? u"TRUE"_s : u"FALSE"_s;
}

QString systemMessage(int AError)
{
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(AError, buffer, sizeof buffer));
}

QString exceptionMessage(const std::exception& AException)
{
    if (const auto* own = dynamic_cast<const Exception*>(&AException)) return own->Message();
    return QString::fromLocal8Bit(AException.what());
}

// The folder part of a path with its "/"; "" for a bare name.
QString folderPart(const QString& APath)
{
    return APath.left(APath.lastIndexOf(u'/') + 1);
}

QString namePart(const QString& APath)
{
    return APath.mid(APath.lastIndexOf(u'/') + 1);
}

// The extension of the file name, dot included; "" when the name has no dot.
QString extensionPart(const QString& APath)
{
    const QString name = namePart(APath);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

// A path for the system calls: no trailing "/" (the root stays "/"), so that a link is
// the link itself and not the folder it points to.
QString bare(const QString& APath)
{
    qsizetype size = APath.size();
    while (size > 1 && APath[size - 1] == u'/') --size;
    return APath.left(size);
}

// The entry itself, links not followed.
bool lstatOf(const QString& APath, struct stat& AStat)
{
    return !APath.isEmpty() && ::lstat(native(bare(APath)).constData(), &AStat) == 0;
}

bool entryExists(const QString& APath)
{
    struct stat st;
    return lstatOf(APath, st);
}

bool isLink(const QString& APath)
{
    struct stat st;
    return lstatOf(APath, st) && S_ISLNK(st.st_mode);
}

bool sameFile(const QString& A, const QString& B)
{
    struct stat a;
    struct stat b;
    return ::stat(native(A).constData(), &a) == 0 && ::stat(native(B).constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The entry's absolute path with its folder resolved (links and "..") but its own name
// kept, so that a link and its target stay apart.
QString resolvedEntry(const QString& APath)
{
    const QFileInfo info(APath);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty()) return QDir::cleanPath(info.absoluteFilePath());
    return folder == u"/"_s ? folder + info.fileName() : folder + u'/' + info.fileName();
}

bool isInside(const QString& AInner, const QString& AOuter)
{
    const QString outer = resolvedEntry(AOuter);
    return resolvedEntry(AInner).startsWith(outer == u"/"_s ? outer : outer + u'/');
}

// The names in a folder, "." and ".." left out; empty when it cannot be listed.
QStringList folderNames(const QString& AFolder)
{
    QStringList names;
    DIR* dir = ::opendir(native(AFolder).constData());
    if (!dir) return names;
    while (const struct dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isDots(name)) names.append(name);
    }
    ::closedir(dir);
    return names;
}

// Removes an entry whatever it holds (the stand-in for the shell's delete): folders are
// made writable and emptied first, links are removed as links. True when it is gone.
bool forceRemove(const QString& APath)
{
    const QString path = bare(APath);
    struct stat st;
    if (!lstatOf(path, st)) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(native(path).constData(), (st.st_mode & 07777) | S_IRWXU);
        for (const QString& name : folderNames(path)) forceRemove(path + u'/' + name);
        return ::rmdir(native(path).constData()) == 0;
    }
    return ::unlink(native(path).constData()) == 0 || errno == ENOENT;
}

// Copies an entry to a new place: a folder with all it holds, a file with its date and
// permissions, a link as a link. False at the first failure or for other kinds.
bool copyEntry(const QString& ASource, const QString& ADest)
{
    struct stat st;
    if (!lstatOf(ASource, st)) return false;
    const QByteArray dest = native(ADest);
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t size = ::readlink(native(ASource).constData(), target.data(), size_t(target.size()));
        if (size < 0 || size >= target.size()) return false;
        target.truncate(size);
        return ::symlink(target.constData(), dest.constData()) == 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(dest.constData(), S_IRWXU) != 0) return false;
        for (const QString& name : folderNames(ASource))
            if (!copyEntry(ASource + u'/' + name, ADest + u'/' + name)) return false;
        ::chmod(dest.constData(), st.st_mode & 07777);
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        ::utimensat(AT_FDCWD, dest.constData(), times, 0);
        return true;
    }
    if (S_ISREG(st.st_mode)) return VMCopyFile(ASource, ADest, false, true, false);
    return false;
}

// Flushes the file system that holds APath.
void flushToDisk(const QString& APath)
{
    const int fd = ::open(native(APath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

// A move from one file system to another (the stand-in for the shell's move): the copy
// is complete and on disk before the source goes. A failed copy is removed again.
bool moveAcross(const QString& ASource, const QString& ADest)
{
    const QString source = bare(ASource);
    const QString dest = bare(ADest);
    if (entryExists(dest) || isInside(dest, source)) return false;
    if (!copyEntry(source, dest)) {
        forceRemove(dest);
        return false;
    }
    flushToDisk(dest);
    forceRemove(source);
    return true;
}

// One rename that never replaces ADest; 0 or the system error.
int renameNoReplace(const QString& ASource, const QString& ADest)
{
    const QByteArray source = native(bare(ASource));
    const QByteArray dest = native(bare(ADest));
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, dest.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // The file system cannot refuse to replace by itself.
    if (entryExists(ADest)) return EEXIST;
    return ::rename(source.constData(), dest.constData()) == 0 ? 0 : errno;
}

// A move that may replace an empty folder at ADest and may cross file systems.
bool moveReplacing(const QString& ASource, const QString& ADest)
{
    if (::rename(native(bare(ASource)).constData(), native(bare(ADest)).constData()) == 0) return true;
    return errno == EXDEV && moveAcross(ASource, ADest);
}

// A move that never replaces ADest and may cross file systems.
bool moveNoReplace(const QString& ASource, const QString& ADest)
{
    const int error = renameNoReplace(ASource, ADest);
    return error == 0 || (error == EXDEV && moveAcross(ASource, ADest));
}

// Every file under AFrom (which ends in "/"), excluded folder names left out.
TVMFiles collectFiles(const QString& AFrom, const QStringList& AExcludeFolders, bool& ACancel)
{
    TVMFiles files;
    VMSearchFiles(AFrom, files, u"*"_s, nullptr, AExcludeFolders, true, ACancel, nullptr);
    return files;
}

// The destination folder of a listed file: its folder below AFrom placed below ATo.
QString targetFolder(const QString& APath, const QString& AFrom, const QString& ATo)
{
    return ATo + folderPart(APath).mid(AFrom.size());
}

// The folder of a file to copy, made when missing.
QString forceTargetFolder(const QString& APath, const QString& AFrom, const QString& ATo, bool ALog)
{
    const QString folder = targetFolder(APath, AFrom, ATo);
    if (!VMForceDirectories(folder)) {
        if (ALog) VMLogMessage(u"VMCopyDirectory ディレクトリ生成エラー"_s, TVMLogType::ltExclamation);
        throw Exception(u"VERar: Directory Copy - Error"_s);
    }
    return folder;
}

bool copyThreadProc(void* APointer, std::atomic<bool>& ACancel)
{
    return VMCopyDirectoryThreadProc(*static_cast<TVMCopyDirectoryInfo*>(APointer), ACancel);
}

[[noreturn]] void raiseOpenError(const QString& APath, int AError)
{
    throw Exception(u"Cannot open file \"%1\". %2"_s.arg(APath, systemMessage(AError)));
}

}  // namespace

// --- Copying ----------------------------------------------------------------------------

bool VMCopyDirectory(const QString& AFromPath, const QString& AToPath, const QStringList& AExcludeFolders,
                     const QStringList& AExcludeExts, bool ACRCCheck,
                     const TVMCopyDirectoryProgressEvent& AProgressEvent)
{
    const auto log = [](const QString& AText) { VMLogMessage(AText, TVMLogType::ltExclamation); };
    const QString from = VMIncludePathDelimiter(AFromPath);
    const QString to = VMIncludePathDelimiter(AToPath);
    VMLogMessage(u"VMCopyDirectory Start: CRCCheck="_s + (ACRCCheck ? u"True"_s : u"False"_s), TVMLogType::ltStart);
    log(u"VMCopyDirectory ファイルリスト取得"_s);

    bool searchCancel = false;
    TVMFiles files = collectFiles(from, AExcludeFolders, searchCancel);
    for (qsizetype i = files.size() - 1; i >= 0; --i)
        if (VMIndexOfString(AExcludeExts, extensionPart(files[i].Path)) >= 0) files.removeAt(i);
    const qint32 count = qint32(files.size());
    const QString total = QString::number(count);
    log(u"VMCopyDirectory ファイルリスト取得完了 対象数:%1"_s.arg(count));
    log(u"VMCopyDirectory コピー開始"_s);

    // The CRCs of each destination and its source, worked out ahead of the loop.
    std::unique_ptr<TVMCrcAhead> ahead;
    if (ACRCCheck) {
        QStringList pairs;
        pairs.reserve(2 * count);
        for (const TVMFile& file : files)
            pairs << targetFolder(file.Path, from, to) + namePart(file.Path) << file.Path;
        ahead = std::make_unique<TVMCrcAhead>(pairs, true);
    }
    bool cancel = false;
    qint32 index = 0;
    const auto resultLine = [&](bool AResult) {
        VMLogMessage(u"VMCopyDirectory[Result:%1, Cancel:%2]"_s.arg(boolText(AResult), boolText(cancel)),
                     TVMLogType::ltEnd);
    };
    const auto failed = [&](const QString& AMessage) {
        log(u"VMCopyDirectory %1/%2: %3"_s.arg(QString::number(index), total, AMessage));
        resultLine(false);
    };
    try {
        for (; index < count; ++index) {
            const QString& source = files[index].Path;
            const QString dest = forceTargetFolder(source, from, to, true) + namePart(source);
            const QString step = u"VMCopyDirectory %1/%2: "_s.arg(QString::number(index), total);
            log(step + source + u" -> "_s + dest);
            if (AProgressEvent) AProgressEvent(source, dest, index, 0, count, cancel);
            VMProcessMessages();
            if (cancel) break;
            if (ACRCCheck && VMFileExists(dest) && ahead->IsMatch(2 * index + 1, 2 * index, source, dest)) {
                log(step + u"CRCが一致したためスキップ"_s);
                continue;
            }
            log(step + u"コピー処理中..."_s);
            VMCopyFile(source, dest, true, true, false);
            if (ahead) ahead->Invalidate();
            log(step + u"コピー完了"_s);
        }
    } catch (const std::exception& e) {
        failed(exceptionMessage(e));
        throw;
    } catch (...) {
        failed(u"unknown exception"_s);
        throw;
    }
    const bool result = !cancel;
    resultLine(result);
    return result;
}

bool VMCopyDirectory(const QString& AFromPath, const QString& AToPath, bool ACRCCheck,
                     const TVMCopyDirectoryProgressEvent& AProgressEvent)
{
    return VMCopyDirectory(AFromPath, AToPath, {}, {}, ACRCCheck, AProgressEvent);
}

bool VMCopyDirectoryThreadProc(TVMCopyDirectoryInfo& AInfo, std::atomic<bool>& ACancel)
{
    AInfo.FromPath = VMIncludePathDelimiter(AInfo.FromPath);
    AInfo.ToPath = VMIncludePathDelimiter(AInfo.ToPath);
    bool searchCancel = ACancel.load();
    const TVMFiles files = collectFiles(AInfo.FromPath, AInfo.Exclude, searchCancel);
    if (searchCancel || ACancel.load()) return false;

    const qint32 count = qint32(files.size());
    bool cancel = false;
    for (qint32 index = 0; index < count; ++index) {
        const QString& source = files[index].Path;
        const QString dest = forceTargetFolder(source, AInfo.FromPath, AInfo.ToPath, false) + namePart(source);
        if (AInfo.ProgressEvent) AInfo.ProgressEvent(source, dest, index, 0, count, cancel);
        VMProcessMessages();
        if (cancel) return false;
        VMCopyFile(source, dest, true, true, false);
    }
    return true;
}

bool VMCopyDirectoryThreaded(const QString& AFromPath, const QString& AToPath, const QStringList& AExcludeFolders,
                             const TVMCopyDirectoryProgressEvent& AProgressEvent)
{
    TVMCopyDirectoryInfo info{AFromPath, AToPath, AExcludeFolders, AProgressEvent};
    // Declared after the record it points to, so it is stopped and gone before it.
    TVMSimpleThread thread(&copyThreadProc, &info);
    thread.start();
    while (!thread.wait(QDeadlineTimer(ThreadWaitMs))) VMProcessMessages();
    return thread.Result();
}

bool VMCopyDirectoryThreaded(const QString& AFromPath, const QString& AToPath,
                             const TVMCopyDirectoryProgressEvent& AProgressEvent)
{
    return VMCopyDirectoryThreaded(AFromPath, AToPath, {}, AProgressEvent);
}

// --- Moving -----------------------------------------------------------------------------

bool VMMoveDirectory(const QString& AFromPath, const QString& AToPath)
{
    return renameNoReplace(VMIncludePathDelimiter(AFromPath), VMIncludePathDelimiter(AToPath)) == 0;
}

bool VMMoveDirectoryEx(const QString& AFromPath, const QString& AToPath, int AWaitMs)
{
    if (!VMDirectoryExists(AFromPath)) return false;
    const int waitMs = std::max(AWaitMs, 0);
    const QString from = VMIncludePathDelimiter(AFromPath);
    const QString to = VMIncludePathDelimiter(AToPath);
    if (from == to) return true;

    // While the target is missing this is the target itself: it is made empty.
    const QString parent = VMGetParentFolder(to);
    if (!VMIsDriveRoot(parent)) VMForceDirectories(parent);
    if (!VMDirectoryExists(VMGetParentFolder(to))) return false;

    for (int attempt = 1; attempt <= MoveExAttempts; ++attempt) {
        bool moved = false;
        try {
            if (VMDirectoryExists(to) && VMIsEmptyDirectory(to)) VMDeleteDirectory(to, true);
            moved = moveReplacing(from, to) && VMDirectoryExists(to);
        } catch (...) {
            moved = false;
        }
        if (moved) return true;
        VMRetrySleep(waitMs);
    }
    throw Exception(u"VERar: Directory Move Ex - Error"_s);
}

bool VMMovePath(const QString& ASource, const QString& ADest)
{
    const QString source = VMExcludePathDelimiter(ASource);
    const QString dest = VMExcludePathDelimiter(ADest);
    if (!VMFileExists(source) && !VMDirectoryExists(source)) return false;
    // Replacing an item by itself, or by what it holds or is held in, would delete the
    // source before it could move.
    if (resolvedEntry(source) == resolvedEntry(dest)) return true;
    if (isInside(dest, source) || isInside(source, dest)) return false;

    if (entryExists(dest)) {
        bool deleted = false;
        try {
            if (isLink(dest))
                deleted = ::unlink(native(dest).constData()) == 0;
            else if (VMDirectoryExists(dest))
                deleted = VMDeleteDirectory(dest, false);
            else
                deleted = VMDeleteFile(dest) && !entryExists(dest);
        } catch (...) {
            deleted = false;
        }
        if (!deleted) forceRemove(dest);
        if (entryExists(dest)) return false;
    }

    try {
        moveNoReplace(source, dest);
    } catch (...) {
    }
    return VMFileExists(dest) || VMDirectoryExists(dest);
}

// --- Deleting and measuring -------------------------------------------------------------

bool VMDeleteDirectory(const QString& APath, bool AOnlyIfEmpty)
{
    if (AOnlyIfEmpty && !VMIsEmptyDirectory(APath)) return false;
    if (VMTrim(APath).size() < 3) return false;
    const QString folder = VMIncludePathDelimiter(APath);
    if (!VMDirectoryExists(folder)) return false;
    // A link to a folder goes as a link: what it points to is not entered.
    if (isLink(folder)) return ::unlink(native(bare(folder)).constData()) == 0;

    // A folder without write permission keeps its entries; the read-only mark of a
    // folder does not protect what it holds.
    struct stat st;
    if (::stat(native(folder).constData(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) VMClearReadOnly(folder);

    struct TEntry
    {
        QString Name;
        qint32 Attr;
    };
    std::vector<TEntry> entries;
    TVMSearchRec record;
    if (VMFindFirst(folder + u"*"_s, faAnyFile, record) == 0) {
        do {
            if (!isDots(record.Name)) entries.push_back({record.Name, record.Attr});
        } while (VMFindNext(record) == 0);
    }

    bool ok = true;
    for (const TEntry& entry : entries) {
        const QString path = folder + entry.Name;
        if (entry.Attr & faSymLink) {
            ok = ::unlink(native(path).constData()) == 0 && ok;
        } else if (entry.Attr & faDirectory) {
            ok = VMDeleteDirectory(path, false) && ok;
        } else {
            if (entry.Attr & faReadOnly) VMClearReadOnly(path);
            ok = VMDeleteFile(path) && ok;
        }
    }
    if (!ok) return false;
    return ::rmdir(native(bare(folder)).constData()) == 0;
}

bool VMIsEmptyDirectory(const QString& APath)
{
    if (VMTrim(APath).size() < 3) return false;
    TVMSearchRec record;
    if (VMFindFirst(VMIncludePathDelimiter(APath) + u"*"_s, faAnyFile, record) != 0) return true;
    do {
        if (!isDots(record.Name)) return false;
    } while (VMFindNext(record) == 0);
    return true;
}

qint64 VMGetDirectorySize(const QString& APath)
{
    if (VMTrim(APath).size() < 3) return 0;
    TVMFiles files;
    VMSearchFiles(APath, files, true);
    qint64 size = 0;
    for (const TVMFile& file : files) size += file.Size;
    return size;
}

bool VMDeleteFiles(const QString& AFolder, const QString& AMask, bool ARecursive)
{
    TVMFiles files;
    bool cancel = false;
    VMSearchFiles(AFolder, files, AMask, nullptr, {}, ARecursive, cancel, nullptr);
    bool ok = true;
    for (const TVMFile& file : files) ok = VMDeleteFile(file.Path) && ok;
    return ok;
}

// --- Joining ----------------------------------------------------------------------------

bool VMJoinFiles(const TVMFiles& AFiles, const QString& ADest, bool AOverwrite,
                 const TVMCopyDirectoryProgressEvent& AProgressEvent)
{
    if (AFiles.isEmpty()) return false;
    if (!VMForceDirectories(folderPart(ADest))) return false;
    if (!AOverwrite && VMFileExists(ADest)) return false;
    // Deleting the destination would lose one of the parts.
    if (std::any_of(AFiles.begin(), AFiles.end(), [&](const TVMFile& AFile) { return sameFile(AFile.Path, ADest); }))
        return false;
    VMDeleteFile(ADest);
    if (VMFileExists(ADest)) return false;
    VMCreatePreallocatedFile(ADest, 0);
    const auto dest = TVMFileStream::Open(ADest, O_WRONLY);
    if (!dest) raiseOpenError(ADest, errno);

    const qint32 count = qint32(AFiles.size());
    std::vector<char> block(static_cast<size_t>(JoinBlockSize));
    for (qint32 index = 0; index < count; ++index) {
        const QString& path = AFiles[index].Path;
        const auto source = TVMFileStream::Open(path, O_RDONLY);
        if (!source) raiseOpenError(path, errno);
        if (AProgressEvent) {
            bool cancel = false;
            AProgressEvent(path, ADest, index + 1, 1, count, cancel);
            if (cancel) return false;
        }
        for (;;) {
            const qint64 got = source->read(block.data(), JoinBlockSize);
            if (got < 0) throw Exception(u"Cannot read file \"%1\". %2"_s.arg(path, source->errorString()));
            if (got == 0) break;
            if (dest->write(block.data(), got) != got)
                throw Exception(u"Cannot write file \"%1\". %2"_s.arg(ADest, dest->errorString()));
        }
    }
    if (!dest->flush()) throw Exception(u"Cannot write file \"%1\". %2"_s.arg(ADest, dest->errorString()));
    dest->close();
    VMCopyFileDate(AFiles.first().Path, ADest);
    return true;
}
