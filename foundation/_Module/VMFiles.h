#pragma once
// File records and file lists: the plain record TVMFile with its array TVMFiles (what
// the file search fills), and the object list TVMFilesEx whose entries carry a property
// bag, a non-owned avatar and a sort tag, with a SHA-1 digest of its paths and sizes and
// a TAB-separated list file. Neither class is thread-safe.
//
// Attribute bits as this system reads them (see VERarSearch.h): 0x1 read-only, 0x2 hidden,
// 0x4 system, 0x10 folder, 0x20 archive, 0x400 symbolic link.

#include "VMProperties.h"
#include "VMTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

inline constexpr qint32 faReadOnly = 0x1;
inline constexpr qint32 faHidden = 0x2;
inline constexpr qint32 faSysFile = 0x4;
inline constexpr qint32 faDirectory = 0x10;
inline constexpr qint32 faArchive = 0x20;
inline constexpr qint32 faSymLink = 0x400;  // the reparse-point bit
inline constexpr qint32 faAnyFile = 0x1FF;

// One file or folder.
struct TVMFile
{
    QString Path;  // full path
    qint64 Size = 0;
    TDateTime Date = 0;  // local time
    bool IsDir = false;
    qint32 Attribute = 0;
};
using TVMFiles = QList<TVMFile>;

// One entry of a TVMFilesEx.
class TVMFileEx
{
public:
    // Empty path, size 0, the current local time, not a folder, no attributes, no avatar,
    // an empty bag and no sort tag.
    TVMFileEx();
    // The same with ADate, without reading the clock.
    explicit TVMFileEx(TDateTime ADate);
    TVMFileEx(const TVMFileEx&) = delete;
    TVMFileEx& operator=(const TVMFileEx&) = delete;

    const QString& Path() const { return FPath; }
    void SetPath(const QString& AValue) { FPath = AValue; }
    qint64 Size() const { return FSize; }
    void SetSize(qint64 AValue) { FSize = AValue; }
    TDateTime Date() const { return FDate; }
    void SetDate(TDateTime AValue) { FDate = AValue; }
    bool IsDir() const { return FIsDir; }
    void SetIsDir(bool AValue) { FIsDir = AValue; }
    qint32 Attribute() const { return FAttribute; }
    void SetAttribute(qint32 AValue) { FAttribute = AValue; }
    // The object the entry stands for; not owned, never copied.
    void* Avatar() const { return FAvatar; }
    void SetAvatar(void* AValue) { FAvatar = AValue; }
    // Per-file values (keys without case); owned by the entry.
    TVMProperties& Props() { return FProps; }
    const TVMProperties& Props() const { return FProps; }
    // The key of the default sort (the path when empty).
    const QString& SortTag() const { return FSortTag; }
    void SetSortTag(const QString& AValue) { FSortTag = AValue; }

    // The file-name part of Path: what follows the last "/".
    QString Name() const;
    TVMFile GetVMFile() const;

private:
    QString FPath;
    qint64 FSize = 0;
    TDateTime FDate;
    bool FIsDir = false;
    qint32 FAttribute = 0;
    void* FAvatar = nullptr;
    TVMProperties FProps;
    QString FSortTag;
};

// A list of entries that owns them. Every change of the membership drops the cached
// digest; sorting and changing an entry's fields keep it (call ClearHash then).
class TVMFilesEx
{
public:
    using TCompare = std::function<int(const TVMFileEx* A, const TVMFileEx* B)>;

    TVMFilesEx() = default;
    TVMFilesEx(const TVMFilesEx&) = delete;
    TVMFilesEx& operator=(const TVMFilesEx&) = delete;

    const std::vector<std::unique_ptr<TVMFileEx>>& List() const { return FList; }
    int Count() const { return static_cast<int>(FList.size()); }
    // A bad index raises EListError.
    TVMFileEx* GetItems(int AIndex) const;
    TVMFileEx* Items(int AIndex) const { return GetItems(AIndex); }

    // Append a new empty entry, an entry made from a record, or a copy of an entry (its
    // fields, its bag's values and its sort tag; not its avatar). The list owns it.
    TVMFileEx* Add();
    TVMFileEx* Add(const TVMFile& AFile);
    TVMFileEx* Add(const TVMFileEx& AFile);
    // Frees and removes the entry; nothing for an index out of range or an entry that is
    // not in the list.
    void Delete(int AIndex);
    void Delete(const TVMFileEx* AFile);
    // Removes the entry and hands it to the caller; null for an index out of range.
    [[nodiscard]] std::unique_ptr<TVMFileEx> Remove(int AIndex);
    void Clear();
    // Removes every entry and hands them to the caller, in list order.
    [[nodiscard]] std::vector<std::unique_ptr<TVMFileEx>> RemoveAll();
    // Clear, then Add of every record or of a copy of every entry. Nothing for this list.
    void Assign(const TVMFiles& AFiles);
    void Assign(const TVMFilesEx& AFilesEx);

    // The first entry whose path equals APath without case, both trimmed; with AIsDir
    // both get a trailing "/" first. Null when none does.
    TVMFileEx* FindItem(const QString& APath, bool AIsDir) const;
    bool PathExists(const QString& APath, bool AIsDir) const { return FindItem(APath, AIsDir) != nullptr; }
    // Index of the first entry whose bag holds AKey of that kind with that value (texts
    // without case, untrimmed); -1 when none. A key of another kind raises the bag's
    // "class type is not match.".
    int FindItemProperty(const QString& AKey, const QString& AValue) const;
    int FindItemProperty(const QString& AKey, qint32 AValue) const;
    int FindItemProperty(const QString& AKey, qint64 AValue) const;
    int FindItemProperty(const QString& AKey, bool AValue) const;
    // A character pointer would silently pick the Boolean form.
    template <typename T>
    int FindItemProperty(const QString& AKey, const T* AValue) const = delete;

    // By sort tag (the path when the tag is empty), without case; or by ACompare.
    void Sort();
    void Sort(const TCompare& ACompare);

    qint64 GetTotalSize() const;
    // The paths joined by CR LF, nothing after the last.
    QString GetPathList() const;
    TVMFiles GetVMFiles() const;
    // SHA-1 (lower-case hex) of the UTF-8 text made of "/" + path + "," + size for every
    // entry in list order; cached until the membership changes or ClearHash.
    QString GetHash() const;
    void ClearHash() { FHash.clear(); }
    // One line per entry: folder part (with its "/"), TAB, name, TAB, size, TAB, date
    // ("yyyy/mm/dd hh:nn:ss", empty when none), TAB, "TRUE" or "FALSE" for the folder
    // flag, CR LF. Written whole in the ANSI code page, replacing the file. Throws
    // Exception when the file cannot be written.
    void SaveListToFile(const QString& AFile) const;

private:
    template <typename V, typename Get, typename Same>
    int FindProperty(const QString& AKey, const V& AValue, Get AGet, Same ASame) const;

    std::vector<std::unique_ptr<TVMFileEx>> FList;
    mutable QString FHash;
};
