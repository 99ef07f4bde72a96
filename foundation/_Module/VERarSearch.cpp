#include "VERarSearch.h"

#include "VERarArray.h"
#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"

#include "VMAnsi.h"
#include "VMExts.h"
#include "VMLog.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <linux/magic.h>
#include <linux/msdos_fs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <set>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

// The open listing behind a TVMSearchRec.
struct TVMFindHandle
{
    TVMFindHandle() = default;
    TVMFindHandle(const TVMFindHandle&) = delete;
    TVMFindHandle& operator=(const TVMFindHandle&) = delete;
    ~TVMFindHandle()
    {
        if (Dir) ::closedir(Dir);
    }

    DIR* Dir = nullptr;
    QString NamePattern;
    qint32 Attributes = 0;
    bool DosAttributes = false;  // the folder lies on a FAT volume
};

namespace {

// FILETIME counts 100 ns from 1601-01-01; the Unix epoch is this many seconds later.
constexpr qint64 FileTimeEpochOffset = 11644473600LL;
constexpr qint64 FileTimeUnitsPerSecond = 10000000LL;

constexpr qint32 DosAttributeBits = faReadOnly | faHidden | faSysFile | faArchive;
// Helper threads of a search that reads files ahead.
constexpr int kReadAheadThreads = 3;
constexpr qint32 faVolumeID = 0x8;

QByteArray native(const QString& APath)
{
    return QFile::encodeName(APath);
}

bool isDots(const QString& AName)
{
    return AName == u"."_s || AName == u".."_s;
}

// --- Dates ---------------------------------------------------------------------------------

// A last-write time as a local date cut to the DOS date's 2-second steps; NaN outside
// the DOS date's years. The local offset is the current one, as for the other file dates.
TDateTime dosDateOf(const struct timespec& ATime)
{
    const qint64 fileTime = (qint64(ATime.tv_sec) + FileTimeEpochOffset) * FileTimeUnitsPerSecond + ATime.tv_nsec / 100;
    const TDateTime value = VMFileTimeToDateTime(fileTime);
    if (std::isnan(value)) return value;
    const double day = std::floor(value);
    const QDate date = QDate(1899, 12, 30).addDays(qint64(day));
    if (!date.isValid() || date.year() < 1980 || date.year() > 2107) return std::nan("");
    const qint64 ms = std::min<qint64>(std::llround((value - day) * 86400000.0), 86399999);
    const qint64 seconds = ms / 1000;
    const quint32 dosDate = quint32(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    const quint32 dosTime = quint32(((seconds / 3600) << 11) | (((seconds / 60) % 60) << 5) | ((seconds % 60) / 2));
    return VMFileDateToDateTime((dosDate << 16) | dosTime);
}

// --- Masks ---------------------------------------------------------------------------------

struct TMaskToken
{
    enum TKind { Literal, AnyRun, OneChar, Set } Kind = Literal;
    QChar Char;                           // Literal
    QList<std::pair<QChar, QChar>> Ranges;  // Set
    bool Negate = false;                  // Set
};

QChar fold(QChar AChar)
{
    return AChar.toCaseFolded();
}

// Splits a mask into tokens; brackets only when ASets. False for an unclosed or empty set.
bool parseMask(const QString& AMask, bool ASets, QList<TMaskToken>& ATokens)
{
    for (qsizetype i = 0; i < AMask.size(); ++i) {
        TMaskToken token;
        const QChar c = AMask[i];
        if (c == u'*') {
            if (!ATokens.isEmpty() && ATokens.last().Kind == TMaskToken::AnyRun) continue;
            token.Kind = TMaskToken::AnyRun;
        } else if (c == u'?') {
            token.Kind = TMaskToken::OneChar;
        } else if (c == u'[' && ASets) {
            token.Kind = TMaskToken::Set;
            ++i;
            if (i < AMask.size() && AMask[i] == u'!') {
                token.Negate = true;
                ++i;
            }
            while (i < AMask.size() && AMask[i] != u']') {
                const QChar low = fold(AMask[i]);
                QChar high = low;
                if (i + 2 < AMask.size() && AMask[i + 1] == u'-' && AMask[i + 2] != u']') {
                    high = fold(AMask[i + 2]);
                    i += 2;
                }
                token.Ranges.append({low, high});
                ++i;
            }
            if (i >= AMask.size() || token.Ranges.isEmpty()) return false;
        } else {
            token.Char = fold(c);
        }
        ATokens.append(token);
    }
    return true;
}

bool tokenMatches(const TMaskToken& AToken, QChar AChar)
{
    switch (AToken.Kind) {
    case TMaskToken::Literal: return AToken.Char == AChar;
    case TMaskToken::OneChar: return true;
    case TMaskToken::Set: {
        const bool inSet = std::any_of(AToken.Ranges.begin(), AToken.Ranges.end(),
                                       [AChar](const auto& ARange) { return AChar >= ARange.first && AChar <= ARange.second; });
        return inSet != AToken.Negate;
    }
    case TMaskToken::AnyRun: break;
    }
    return false;
}

// Whether the tokens match the whole name: one pass over the name keeping the set of
// token positions reached so far.
bool tokensMatch(const QList<TMaskToken>& ATokens, const QString& AName)
{
    const qsizetype count = ATokens.size();
    // reached[k]: the first k tokens match the name read so far.
    std::vector<char> reached(size_t(count + 1), 0);
    reached[0] = 1;
    auto closeOverRuns = [&]() {
        for (qsizetype k = 0; k < count; ++k)
            if (reached[size_t(k)] && ATokens[k].Kind == TMaskToken::AnyRun) reached[size_t(k + 1)] = 1;
    };
    closeOverRuns();
    for (const QChar raw : AName) {
        const QChar c = fold(raw);
        std::vector<char> next(reached.size(), 0);
        for (qsizetype k = 0; k < count; ++k) {
            if (!reached[size_t(k)]) continue;
            if (ATokens[k].Kind == TMaskToken::AnyRun)
                next[size_t(k)] = 1;
            else if (tokenMatches(ATokens[k], c))
                next[size_t(k + 1)] = 1;
        }
        reached.swap(next);
        closeOverRuns();
    }
    return reached[size_t(count)] != 0;
}

bool matchesMask(const QString& AMask, const QString& AName)
{
    QList<TMaskToken> tokens;
    return parseMask(AMask, true, tokens) && tokensMatch(tokens, AName);
}

// The name part of a listing pattern: "*" and "?" only; "*.*" is every name.
bool matchesFindPattern(const QString& APattern, const QString& AName)
{
    if (APattern == u"*"_s || APattern == u"*.*"_s) return true;
    QList<TMaskToken> tokens;
    return parseMask(APattern, false, tokens) && tokensMatch(tokens, AName);
}

// --- Listing -------------------------------------------------------------------------------

bool onFatVolume(const QString& AFolder)
{
    struct statfs fs;
    return ::statfs(native(AFolder.isEmpty() ? u"."_s : AFolder).constData(), &fs) == 0 &&
           fs.f_type == MSDOS_SUPER_MAGIC;
}

quint32 dosAttributesOf(int ADirFd, const char* AName)
{
    const int fd = ::openat(ADirFd, AName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    __u32 attributes = 0;
    if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0) attributes = 0;
    ::close(fd);
    return attributes;
}

// A FIFO, socket or device: no file to read, a system entry.
bool isSpecial(mode_t AMode)
{
    return S_ISFIFO(AMode) || S_ISSOCK(AMode) || S_ISCHR(AMode) || S_ISBLK(AMode);
}

// Fills ARecord from the entry AName of the folder ADirFd; false when it cannot be read
// (it vanished meanwhile) or AAttributes leaves it out. ASpecial: the entry, or what its link
// names, is a FIFO, socket or device.
bool readEntry(int ADirFd, const char* ARawName, const QString& AName, qint32 AAttributes, bool ADosAttributes,
               TVMSearchRec& ARecord, bool* ASpecial = nullptr)
{
    const char* name = ARawName;
    struct stat link;
    if (::fstatat(ADirFd, name, &link, AT_SYMLINK_NOFOLLOW) != 0) return false;
    struct stat st = link;
    qint32 attributes = 0;
    if (S_ISLNK(link.st_mode)) {
        attributes |= faSymLink;
        if (::fstatat(ADirFd, name, &st, 0) != 0) st = link;  // a dangling link counts as a file
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) attributes |= faDirectory;
    const bool special = isSpecial(st.st_mode);
    if (special) attributes |= faSysFile;
    if (ASpecial) *ASpecial = special;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= faReadOnly;
    if (AName.startsWith(u'.') && !isDots(AName)) attributes |= faHidden;
    if (ADosAttributes && !S_ISLNK(link.st_mode)) attributes |= qint32(dosAttributesOf(ADirFd, name)) & DosAttributeBits;

    const qint32 excluded = ~AAttributes & (faHidden | faSysFile | faVolumeID | faDirectory);
    if (attributes & excluded) return false;

    ARecord.Name = AName;
    ARecord.Size = folder ? 0 : qint64(st.st_size);
    ARecord.Attr = attributes;
    ARecord.Time = dosDateOf(st.st_mtim);
    return true;
}

// The next entry of the open listing that matches; ENOENT (and the listing released)
// when none is left.
int nextEntry(TVMSearchRec& ARecord)
{
    TVMFindHandle* handle = ARecord.FindHandle.get();
    if (!handle) return ENOENT;
    const int dirFd = ::dirfd(handle->Dir);
    while (true) {
        errno = 0;
        const struct dirent* entry = ::readdir(handle->Dir);
        if (!entry) {
            const int error = errno;
            ARecord.FindHandle.reset();
            return error != 0 ? error : ENOENT;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (QFile::encodeName(name) != entry->d_name) {
            // No text names the entry (not UTF-8): the searches give it an access path.
            VMLog(u"VMFindNext"_s, u"name not handled -> "_s + name, TVMLogType::ltExclamation);
            continue;
        }
        if (!matchesFindPattern(handle->NamePattern, name)) continue;
        if (readEntry(dirFd, entry->d_name, name, handle->Attributes, handle->DosAttributes, ARecord)) return 0;
    }
}

int findFirst(const QString& APattern, qint32 AAttributes, TVMSearchRec& ARecord)
{
    ARecord.FindHandle.reset();
    const qsizetype slash = APattern.lastIndexOf(u'/');
    const QString folder = APattern.left(slash + 1);
    const QString name = APattern.mid(slash + 1);
    if (name.isEmpty()) return ENOENT;
    const bool dosAttributes = onFatVolume(folder);

    if (!name.contains(u'*') && !name.contains(u'?')) {
        const int dirFd = ::open(native(folder.isEmpty() ? u"."_s : folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return errno;
        const bool found = readEntry(dirFd, native(name).constData(), name, AAttributes, dosAttributes, ARecord);
        ::close(dirFd);
        return found ? 0 : ENOENT;
    }

    DIR* dir = ::opendir(native(folder.isEmpty() ? u"."_s : folder).constData());
    if (!dir) return errno;
    auto handle = std::make_shared<TVMFindHandle>();
    handle->Dir = dir;
    handle->NamePattern = name;
    handle->Attributes = AAttributes;
    handle->DosAttributes = dosAttributes;
    ARecord.FindHandle = std::move(handle);
    return nextEntry(ARecord);
}

// --- Searching -----------------------------------------------------------------------------

// The folders being walked, from the top down, by identity: a folder met again inside
// itself (through a link) is not entered.
class TFolderChain
{
public:
    // False when APath cannot be read or is already on the chain.
    bool Enter(const QString& APath)
    {
        struct stat st;
        if (::stat(native(APath.isEmpty() ? u"."_s : APath).constData(), &st) != 0) return false;
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (std::find(FIds.begin(), FIds.end(), id) != FIds.end()) return false;
        FIds.push_back(id);
        return true;
    }
    void Leave() { FIds.pop_back(); }

private:
    std::vector<std::pair<dev_t, ino_t>> FIds;
};

// File systems of the kernel's own making (process, device and control tables): never
// walked, a search of "/" would otherwise list them without end.
bool isVirtualFileSystem(const char* ANativeFolder)
{
    struct statfs fs;
    if (::statfs(ANativeFolder, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case 0x62656570UL:  // configfs
    case 0x65735543UL:  // fusectl
    case 0x19800202UL:  // mqueue
        return true;
    default: return false;
    }
}

// The name as text; false when it is not UTF-8.
bool decodeUtf8(QByteArrayView AName, QString& AText)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    AText = decoder.decode(AName);
    return !decoder.hasError();
}

// How a name that is not UTF-8 is shown: CP932 where the whole name decodes (cards and discs
// written by Japanese cameras and PCs), else UTF-8 with the bad bytes replaced.
QString displayName(const QByteArray& AName)
{
    const QString ansi = VMAnsiDecode(AName);
    if (!ansi.contains(QChar::ReplacementCharacter) && VMAnsiEncode(ansi) == AName) return ansi;
    return QString::fromUtf8(AName);
}

// Access paths for entries whose names are not UTF-8. Qt and the outside tools take paths as
// UTF-8 text, which cannot name such an entry; each gets a link named with its shown name in a
// folder of this process's own, one folder per parent folder, named as the parent is shown (the
// entry's folder name stays that of its parent). The links live as long as the process and are
// reused by later searches.
class TNameAliases
{
public:
    // The access path of ANative (an absolute native path) shown as AName in the folder shown as
    // AFolderName; empty when no link can be made.
    QString Alias(const QByteArray& ANative, const QString& AName, const QString& AFolderName)
    {
        QMutexLocker lock(&FLock);
        if (const auto found = FAliases.constFind(ANative); found != FAliases.cend()) return *found;
        if (!FRoot) {
            FRoot = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/VM_NAMES-XXXXXX"_s);
            if (!FRoot->isValid()) {
                FRoot.reset();
                return QString();
            }
        }
        const QByteArray parent = ANative.left(ANative.lastIndexOf('/'));
        auto folder = FFolders.constFind(parent);
        if (folder == FFolders.cend()) folder = FFolders.insert(parent, qint32(FFolders.size()));
        QString dir = FRoot->path() + u'/' + QString::number(*folder);
        if (!AFolderName.isEmpty()) dir += u'/' + AFolderName;
        if (!QDir().mkpath(dir)) return QString();
        // Two names shown alike in one folder (bad bytes replaced) get numbered links.
        const qsizetype dot = AName.lastIndexOf(u'.');
        const QString base = dot > 0 ? AName.left(dot) : AName;
        const QString suffix = dot > 0 ? AName.mid(dot) : QString();
        for (int n = 1; n < 1000; ++n) {
            const QString path = dir + u'/' + (n == 1 ? AName : base + u'~' + QString::number(n) + suffix);
            if (::symlink(ANative.constData(), native(path).constData()) == 0) {
                FAliases.insert(ANative, path);
                return path;
            }
            if (errno != EEXIST) break;
        }
        return QString();
    }

private:
    QMutex FLock;
    std::unique_ptr<QTemporaryDir> FRoot;
    QHash<QByteArray, qint32> FFolders;   // native parent folder -> its alias folder
    QHash<QByteArray, QString> FAliases;  // native path -> access path
};

TNameAliases& nameAliases()
{
    static TNameAliases aliases;
    return aliases;
}

// A folder's open listing, kept open while records of its files are still to be read.
struct TOpenFolder
{
    explicit TOpenFolder(DIR* ADir) : Dir(ADir) {}
    TOpenFolder(const TOpenFolder&) = delete;
    TOpenFolder& operator=(const TOpenFolder&) = delete;
    ~TOpenFolder() { ::closedir(Dir); }
    DIR* Dir;
};

// A run of plain files of one folder, in listing order. Files met otherwise (their record
// read by the walk itself) stand in the run with Read already set.
struct TPendingFiles
{
    struct TFile
    {
        QByteArray Raw;  // the name on disk; empty once the walk read the record
        QString Name;
        QString Path;
        TVMSearchRec Record;
        bool Read = false;        // the record is there and is a file's
        bool ExtsChecked = false;  // the extension was checked before the read
    };
    std::shared_ptr<TOpenFolder> Folder;
    bool DosAttributes = false;
    std::vector<TFile> Files;
};

// Helper threads that read the records of queued runs while the walk goes on; the
// searching thread reads runs itself when the queue is full and while it waits at the end.
class TFileReader
{
public:
    static constexpr size_t kRun = 64;         // files per run
    static constexpr size_t kMaxQueued = 64;  // runs queued: bounds the folders kept open

    explicit TFileReader(int AThreads)
    {
        // A thread that cannot be started leaves its share to the others, or to the
        // searching thread when none could be.
        FThreads.reserve(size_t(AThreads));
        try {
            for (int i = 0; i < AThreads; ++i) FThreads.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
        }
    }
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;
    ~TFileReader()
    {
        {
            std::lock_guard lock(FLock);
            FEnd = true;
        }
        FWake.notify_all();
        for (std::thread& thread : FThreads) thread.join();
    }

    void Push(TPendingFiles* ARun)
    {
        {
            std::lock_guard lock(FLock);
            if (FQueue.size() < kMaxQueued) {
                FQueue.push_back(ARun);
                FWake.notify_one();
                return;
            }
        }
        Read(*ARun);
    }

    // Returns once every pushed run is read.
    void Finish()
    {
        std::unique_lock lock(FLock);
        while (!FQueue.empty()) {
            TPendingFiles* run = FQueue.front();
            FQueue.pop_front();
            lock.unlock();
            Read(*run);
            lock.lock();
        }
        FIdle.wait(lock, [this] { return FBusy == 0; });
    }

private:
    static void Read(TPendingFiles& ARun)
    {
        const int dirFd = ::dirfd(ARun.Folder->Dir);
        for (TPendingFiles::TFile& file : ARun.Files) {
            if (file.Read) continue;
            // A file that turned into a folder, a FIFO or a device meanwhile is left out.
            bool special = false;
            file.Read = readEntry(dirFd, file.Raw.constData(), file.Name, faAnyFile, ARun.DosAttributes, file.Record,
                                  &special) &&
                        !(file.Record.Attr & faDirectory) && !special;
        }
        ARun.Folder.reset();
    }

    void Serve()
    {
        std::unique_lock lock(FLock);
        while (true) {
            FWake.wait(lock, [this] { return FEnd || !FQueue.empty(); });
            if (FQueue.empty()) return;
            TPendingFiles* run = FQueue.front();
            FQueue.pop_front();
            ++FBusy;
            lock.unlock();
            Read(*run);
            lock.lock();
            if (--FBusy == 0) FIdle.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    std::deque<TPendingFiles*> FQueue;
    int FBusy = 0;
    bool FEnd = false;
    std::vector<std::thread> FThreads;
};

// The extension part of a name as the extension table takes it: from the last ".", or none.
QString extOfName(const QString& AName)
{
    const qsizetype dot = AName.lastIndexOf(u'.');
    return dot >= 0 ? AName.mid(dot) : QString();
}

struct TFileSearch
{
    const QString& Mask;
    const TVMExts* Exts;
    const QStringList& ExcludeFolders;
    bool& Cancel;
    TVMSearchControl* Control = nullptr;
    QByteArray RootReal;  // the searched folder, links resolved, with its "/"
    std::set<std::pair<dev_t, ino_t>> Entered;
    std::set<dev_t> RealDevices;  // devices known to hold no virtual file system
    // Folders reached through a link, entered after the tree itself: native path, access path.
    std::vector<std::pair<QByteArray, QString>> Linked;
    // With a reader the files are kept in runs, in walk order, and added by AddPending. The
    // reader goes first (it reads what is queued before its threads end), then the runs.
    std::vector<std::unique_ptr<TPendingFiles>> Pending;
    std::unique_ptr<TFileReader> Reader;
    TPendingFiles* Open = nullptr;  // the run being filled

    // The run for a file of AFolder: the open one when it is that folder's and has room.
    TPendingFiles& RunFor(const std::shared_ptr<TOpenFolder>& AFolder, bool ADosAttributes)
    {
        if (Open && (Open->Folder != AFolder || Open->Files.size() >= TFileReader::kRun)) CloseRun();
        if (!Open) {
            Pending.push_back(std::make_unique<TPendingFiles>());
            Open = Pending.back().get();
            Open->Folder = AFolder;
            Open->DosAttributes = ADosAttributes;
            Open->Files.reserve(TFileReader::kRun);
        }
        return *Open;
    }

    void CloseRun()
    {
        if (!Open) return;
        TPendingFiles* run = Open;
        Open = nullptr;
        Reader->Push(run);
    }

    // Waits for the reads and adds the files read, in walk order.
    void AddPending(TVMFiles& AFiles)
    {
        if (!Reader) return;
        CloseRun();
        Reader->Finish();
        for (const auto& run : Pending)
            for (const TPendingFiles::TFile& file : run->Files) {
                if (!file.Read) continue;
                const TVMSearchRec& record = file.Record;
                if (file.ExtsChecked)
                    VMAddFileEntry(AFiles, file.Path, record.Size, record.Time, false, record.Attr);
                else
                    VMAddFileEntryForExts(AFiles, Exts, file.Path, record.Size, record.Time, false, record.Attr);
            }
        Pending.clear();
    }

    bool Stopped()
    {
        if (!Cancel && Control && Control->Stop && Control->Stop()) Cancel = true;
        return Cancel;
    }

    // Whether the folder may be walked now: it exists, lies on no virtual file system and was
    // not walked before (a loop, or a second way to it).
    bool Enter(const QByteArray& ANative)
    {
        struct stat st;
        if (::stat(ANative.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (Entered.count({st.st_dev, st.st_ino}) != 0) return false;
        Entered.insert({st.st_dev, st.st_ino});
        if (RealDevices.count(st.st_dev) != 0) return true;
        if (isVirtualFileSystem(ANative.constData())) return false;
        RealDevices.insert(st.st_dev);
        return true;
    }

    // A folder reached through a link may be walked only inside the searched folder.
    bool InsideRoot(const QByteArray& ANative) const
    {
        char* real = ::realpath(ANative.constData(), nullptr);
        if (!real) return false;
        const QByteArray path = QByteArray(real) + '/';
        std::free(real);
        return path.startsWith(RootReal);
    }

    // The whole search from ANative (the root, with its "/", entered already).
    bool Run(const QByteArray& ANative, const QString& AAccess, TVMFiles& AFiles, bool ARecursive,
             const TVMSearchProgressEvent* AProgressEvent)
    {
        if (!Walk(ANative, AAccess, AFiles, ARecursive, AProgressEvent)) return false;
        for (size_t i = 0; i < Linked.size(); ++i) {
            const auto [nativePath, access] = Linked[i];
            if (!InsideRoot(nativePath) || !Enter(nativePath)) continue;
            if (!Walk(nativePath + '/', VMIncludePathDelimiter(access), AFiles, true, nullptr)) return false;
        }
        return !Cancel;
    }

    // ANative and AAccess (the same folder as the file system and as paths name it) end in "/".
    bool Walk(const QByteArray& ANative, const QString& AAccess, TVMFiles& AFiles, bool ARecursive,
              const TVMSearchProgressEvent* AProgressEvent)
    {
        DIR* dir = ::opendir(ANative.constData());
        if (!dir) return !Cancel;
        const auto folderHandle = std::make_shared<TOpenFolder>(dir);
        const int dirFd = ::dirfd(dir);
        const bool dosAttributes = onFatVolume(AAccess);
        while (const struct dirent* entry = ::readdir(dir)) {
            VMProcessMessages();
            const char* raw = entry->d_name;
            QString name;
            const bool utf8 = decodeUtf8(QByteArrayView(raw), name);
            if (!utf8) name = displayName(QByteArray(raw));
            QString path = AAccess + name;
            if (AProgressEvent && *AProgressEvent) (*AProgressEvent)(path, qint32(AFiles.size()));
            if (Stopped()) break;
            if (isDots(name)) continue;
            if (Reader && utf8 && entry->d_type == DT_REG) {
                // A plain file: mask and extension need only the name, the record is read later.
                if (Mask != u"*"_s && !VMMatchesMasks(Mask, name)) continue;
                if (Exts && !Exts->IsEnabled(extOfName(name))) continue;
                TPendingFiles::TFile& file = RunFor(folderHandle, dosAttributes).Files.emplace_back();
                file.Raw = QByteArray(raw);
                file.Name = std::move(name);
                file.Path = std::move(path);
                file.ExtsChecked = true;
                continue;
            }
            TVMSearchRec record;
            bool special = false;
            // FIFOs, sockets and devices are no files to find: reading one blocks or never ends.
            if (!readEntry(dirFd, raw, name, faAnyFile, dosAttributes, record, &special) || special) continue;
            const bool folder = record.Attr & faDirectory;
            if (folder && (!ARecursive || VMIndexOfString(ExcludeFolders, name) >= 0 ||
                           (Control && Control->SkipHiddenFolders && (record.Attr & faHidden))))
                continue;
            if (!folder && Mask != u"*"_s && !VMMatchesMasks(Mask, name)) continue;
            // The native path only where it is used: most entries are files with UTF-8 names.
            QByteArray nativePath;
            if (!utf8 || folder) nativePath = ANative + raw;
            if (!utf8) {
                path = nameAliases().Alias(nativePath, name, QFileInfo(VMExcludePathDelimiter(AAccess)).fileName());
                if (path.isEmpty()) {
                    VMLog(u"VMSearchFiles"_s, u"name not handled -> "_s + AAccess + name, TVMLogType::ltExclamation);
                    if (Control) ++Control->UnhandledNames;
                    continue;
                }
            }
            if (!folder) {
                if (Reader) {
                    TPendingFiles::TFile& file = RunFor(folderHandle, dosAttributes).Files.emplace_back();
                    file.Path = std::move(path);
                    file.Record = std::move(record);
                    file.Read = true;
                } else {
                    VMAddFileEntryForExts(AFiles, Exts, path, record.Size, record.Time, false, record.Attr);
                }
            } else if (record.Attr & faSymLink) {
                Linked.emplace_back(nativePath, path);
            } else if (Enter(nativePath)) {
                // The files met so far come before the sub-folder's.
                if (Reader) CloseRun();
                if (!Walk(nativePath + '/', path + u'/', AFiles, true, nullptr)) break;
            }
        }
        if (Reader) CloseRun();
        return !Cancel;
    }
};

// The walk of VMSearchFolders and VMSearchFilesAndFolders: no hidden or system entries;
// files only when AMask is given.
void walkFolders(const QString& APath, TVMFiles& AFiles, const QString* AMask, bool ARecursive, TFolderChain& AChain)
{
    TVMSearchRec record;
    if (findFirst(APath + u"*"_s, faDirectory, record) != 0) return;
    do {
        VMProcessMessages();
        const QString path = APath + record.Name;
        if (record.Attr & faDirectory) {
            if (isDots(record.Name)) continue;
            VMAddFileEntry(AFiles, path, record.Size, record.Time, true, record.Attr);
            if (ARecursive && AChain.Enter(path)) {
                walkFolders(VMIncludePathDelimiter(path), AFiles, AMask, true, AChain);
                AChain.Leave();
            }
        } else if (AMask && (AMask->isEmpty() || *AMask == u"*"_s || VMMatchesMasks(*AMask, record.Name))) {
            VMAddFileEntry(AFiles, path, record.Size, record.Time, false, record.Attr);
        }
    } while (nextEntry(record) == 0);
}

void searchFolders(const QString& APath, TVMFiles& AFiles, const QString* AMask, bool ARecursive)
{
    const QString path = VMIncludePathDelimiter(APath);
    TFolderChain chain;
    if (!chain.Enter(path)) return;
    walkFolders(path, AFiles, AMask, ARecursive, chain);
}

}  // namespace

// --- Searches ------------------------------------------------------------------------------

bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const QString& AMask, const TVMExts* AExts,
                   const QStringList& AExcludeFolders, bool ARecursive, bool& ACancel,
                   const TVMSearchProgressEvent& AProgressEvent, TVMSearchControl& AControl)
{
    const QString mask = VMSameText(AMask, QString()) ? u"*"_s : AMask;
    const QString path = VMIncludePathDelimiter(APath);
    // Absolute, as the access links point at it.
    QByteArray nativePath = native(path);
    if (!nativePath.startsWith('/')) nativePath = native(QDir::currentPath()) + '/' + nativePath;
    TFileSearch search{mask, AExts, AExcludeFolders, ACancel, &AControl, {}, {}, {}, {}, {}, {}};
    if (ACancel || !search.Enter(nativePath)) return !ACancel;
    char* real = ::realpath(nativePath.constData(), nullptr);
    if (!real) return !ACancel;
    search.RootReal = real;
    std::free(real);
    if (!search.RootReal.endsWith('/')) search.RootReal += '/';
    if (AControl.ReadFilesAhead && !AProgressEvent)
        search.Reader = std::make_unique<TFileReader>(
            std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, kReadAheadThreads));
    const bool result = search.Run(nativePath, path, AFiles, ARecursive, &AProgressEvent);
    search.AddPending(AFiles);
    return result;
}

bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const QString& AMask, const TVMExts* AExts,
                   const QStringList& AExcludeFolders, bool ARecursive, bool& ACancel,
                   const TVMSearchProgressEvent& AProgressEvent)
{
    TVMSearchControl control;
    return VMSearchFiles(APath, AFiles, AMask, AExts, AExcludeFolders, ARecursive, ACancel, AProgressEvent, control);
}

bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, bool ARecursive)
{
    bool cancel = false;
    return VMSearchFiles(APath, AFiles, u"*"_s, nullptr, {}, ARecursive, cancel, nullptr);
}

bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const QString& AMask, bool ARecursive)
{
    bool cancel = false;
    return VMSearchFiles(APath, AFiles, AMask, nullptr, {}, ARecursive, cancel, nullptr);
}

bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, bool ARecursive, bool& ACancel,
                   const TVMSearchProgressEvent& AProgressEvent)
{
    return VMSearchFiles(APath, AFiles, u"*"_s, nullptr, {}, ARecursive, ACancel, AProgressEvent);
}

bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const TVMExts* AExts, bool ARecursive)
{
    bool cancel = false;
    return VMSearchFiles(APath, AFiles, u"*"_s, AExts, {}, ARecursive, cancel, nullptr);
}

bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const TVMExts* AExts, bool ARecursive, bool& ACancel,
                   const TVMSearchProgressEvent& AProgressEvent)
{
    return VMSearchFiles(APath, AFiles, u"*"_s, AExts, {}, ARecursive, ACancel, AProgressEvent);
}

bool VMSearchFiles(const QString& APath, TVMFiles& AFiles, const QStringList& AExcludeFolders, bool ARecursive)
{
    bool cancel = false;
    return VMSearchFiles(APath, AFiles, u"*"_s, nullptr, AExcludeFolders, ARecursive, cancel, nullptr);
}

bool VMSearchFolders(const QString& APath, TVMFiles& AFiles, bool ARecursive)
{
    searchFolders(APath, AFiles, nullptr, ARecursive);
    return true;
}

bool VMSearchFilesAndFolders(const QString& APath, TVMFiles& AFiles, const QString& AMask, bool ARecursive)
{
    searchFolders(APath, AFiles, &AMask, ARecursive);
    return true;
}

qint32 VMCountFiles(const QString& APath, const QString& AMask)
{
    qint32 count = 0;
    TVMSearchRec record;
    if (findFirst(VMIncludePathDelimiter(APath) + u"*"_s, faAnyFile, record) != 0) return 0;
    do {
        VMProcessMessages();
        if (!(record.Attr & faDirectory) && (AMask.isEmpty() || VMMatchesMasks(AMask, record.Name))) ++count;
    } while (nextEntry(record) == 0);
    return count;
}

bool VMGetFileInfo(const QString& APath, TVMFile& AInfo)
{
    TVMSearchRec record;
    if (VMFindFirst(APath, faAnyFile, record) != 0) return false;
    AInfo = TVMFile{APath, record.Size, record.Time, VMDirectoryExists(APath), record.Attr};
    return true;
}

bool VMMatchesMasks(const QString& AMasks, const QString& AName)
{
    const QStringList masks = AMasks.split(u';', Qt::SkipEmptyParts);
    return std::any_of(masks.begin(), masks.end(), [&AName](const QString& AMask) { return matchesMask(AMask, AName); });
}

// --- Listing -------------------------------------------------------------------------------

int VMFindFirst(const QString& APattern, qint32 AAttributes, TVMSearchRec& ARecord)
{
    try {
        return findFirst(APattern, AAttributes, ARecord);
    } catch (...) {
        return -1;
    }
}

int VMFindNext(TVMSearchRec& ARecord)
{
    try {
        return nextEntry(ARecord);
    } catch (...) {
        return -1;
    }
}
