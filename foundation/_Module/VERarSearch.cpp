#include "VERarSearch.h"

#include "VERarArray.h"
#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"

#include <QDate>
#include <QFile>

#include <linux/magic.h>
#include <linux/msdos_fs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// Fills ARecord from the entry AName of the folder ADirFd; false when it cannot be read
// (it vanished meanwhile) or AAttributes leaves it out.
bool readEntry(int ADirFd, const QString& AName, qint32 AAttributes, bool ADosAttributes, TVMSearchRec& ARecord)
{
    const QByteArray name = native(AName);
    struct stat link;
    if (::fstatat(ADirFd, name.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0) return false;
    struct stat st = link;
    qint32 attributes = 0;
    if (S_ISLNK(link.st_mode)) {
        attributes |= faSymLink;
        if (::fstatat(ADirFd, name.constData(), &st, 0) != 0) st = link;  // a dangling link counts as a file
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) attributes |= faDirectory;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= faReadOnly;
    if (AName.startsWith(u'.') && !isDots(AName)) attributes |= faHidden;
    if (ADosAttributes && !S_ISLNK(link.st_mode)) attributes |= qint32(dosAttributesOf(ADirFd, name.constData())) & DosAttributeBits;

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
        if (!matchesFindPattern(handle->NamePattern, name)) continue;
        if (readEntry(dirFd, name, handle->Attributes, handle->DosAttributes, ARecord)) return 0;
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
        const bool found = readEntry(dirFd, name, AAttributes, dosAttributes, ARecord);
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

struct TFileSearch
{
    const QString& Mask;
    const TVMExts* Exts;
    const QStringList& ExcludeFolders;
    bool& Cancel;
    TFolderChain Chain;

    // APath ends in "/" and is on the chain already.
    bool Walk(const QString& APath, TVMFiles& AFiles, bool ARecursive, const TVMSearchProgressEvent* AProgressEvent)
    {
        TVMSearchRec record;
        if (findFirst(APath + u"*"_s, faAnyFile, record) == 0) {
            do {
                VMProcessMessages();
                const QString path = APath + record.Name;
                if (AProgressEvent && *AProgressEvent) (*AProgressEvent)(path, qint32(AFiles.size()));
                if (Cancel) break;
                if (record.Attr & faDirectory) {
                    if (isDots(record.Name) || !ARecursive || VMIndexOfString(ExcludeFolders, record.Name) >= 0) continue;
                    if (!Chain.Enter(path)) continue;
                    const bool goOn = Walk(VMIncludePathDelimiter(path), AFiles, true, nullptr);
                    Chain.Leave();
                    if (!goOn) break;
                } else if (Mask == u"*"_s || VMMatchesMasks(Mask, record.Name)) {
                    VMAddFileEntryForExts(AFiles, Exts, path, record.Size, record.Time, false, record.Attr);
                }
            } while (nextEntry(record) == 0);
        }
        record.FindHandle.reset();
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
                   const TVMSearchProgressEvent& AProgressEvent)
{
    const QString mask = VMSameText(AMask, QString()) ? u"*"_s : AMask;
    const QString path = VMIncludePathDelimiter(APath);
    TFileSearch search{mask, AExts, AExcludeFolders, ACancel, {}};
    if (!search.Chain.Enter(path)) return !ACancel;
    return search.Walk(path, AFiles, ARecursive, &AProgressEvent);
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
