/*
 * Keeps an ordered list of file entries that it owns, and builds searches, a size total, a digest
 * and a text export from it. Plain records enter through Add or Assign and are rebuilt by
 * GetVMFiles; entries leave through the Delete, Remove, Clear and RemoveAll methods. Each method
 * that adds or takes out an entry empties the cached digest before it touches the list, and
 * GetHash computes it again on the next request. The searches run from front to back, so with
 * several matches the order of the list decides the result.
 */
#include "VMFiles.h"

#include "VERarChecksum.h"
#include "VERarDateTime.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VMAnsi.h"
#include "VMClass.h"
#include "VMException.h"

#include <QDateTime>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

// --- TVMFileEx -----------------------------------------------------------------------------

TVMFileEx::TVMFileEx() : FDate(VMQDateTimeToDateTime(QDateTime::currentDateTime())) {}

TVMFileEx::TVMFileEx(TDateTime ADate) : FDate(ADate) {}

QString TVMFileEx::Name() const
{
    // Without a "/" lastIndexOf gives -1, so mid starts at 0 and the whole path is the name.
    // "/a/b.txt" has its last "/" at 2 and yields "b.txt"; a path that ends with "/" yields an
    // empty name.
    return FPath.mid(FPath.lastIndexOf(u'/') + 1);
}

TVMFile TVMFileEx::GetVMFile() const
{
    return TVMFile{FPath, FSize, FDate, FIsDir, FAttribute};
}

// --- TVMFilesEx: membership ----------------------------------------------------------------

TVMFileEx* TVMFilesEx::GetItems(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
    return FList[size_t(AIndex)].get();
}

TVMFileEx* TVMFilesEx::Add()
{
    ClearHash();
    FList.push_back(std::make_unique<TVMFileEx>());
    return FList.back().get();
}

TVMFileEx* TVMFilesEx::Add(const TVMFile& AFile)
{
    // The record's date: the clock (a time-zone lookup) is not read for every entry.
    ClearHash();
    FList.push_back(std::make_unique<TVMFileEx>(AFile.Date));
    TVMFileEx* entry = FList.back().get();
    entry->SetPath(AFile.Path);
    entry->SetSize(AFile.Size);
    entry->SetIsDir(AFile.IsDir);
    entry->SetAttribute(AFile.Attribute);
    return entry;
}

TVMFileEx* TVMFilesEx::Add(const TVMFileEx& AFile)
{
    // The copy goes through the plain record, which has no avatar, so the new entry's avatar stays
    // null. AFile may belong to this very list: growing the vector moves the pointers, not the
    // entries they point to.
    TVMFileEx* entry = Add(AFile.GetVMFile());
    entry->Props().Assign(AFile.Props());
    entry->SetSortTag(AFile.SortTag());
    return entry;
}

void TVMFilesEx::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return;
    ClearHash();
    FList.erase(FList.begin() + AIndex);
}

void TVMFilesEx::Delete(const TVMFileEx* AFile)
{
    // Entries are told apart by address, so another entry with the same path is not a match.
    const auto it = std::find_if(FList.begin(), FList.end(), [AFile](const auto& AEntry) { return AEntry.get() == AFile; });
    if (!AFile || it == FList.end()) return;
    ClearHash();
    FList.erase(it);
}

std::unique_ptr<TVMFileEx> TVMFilesEx::Remove(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return nullptr;
    ClearHash();
    // The pointer is moved out first, so erase destroys an emptied slot and the entry itself lives
    // on with the caller.
    std::unique_ptr<TVMFileEx> entry = std::move(FList[size_t(AIndex)]);
    FList.erase(FList.begin() + AIndex);
    return entry;
}

void TVMFilesEx::Clear()
{
    ClearHash();
    while (!FList.empty()) FList.pop_back();
}

std::vector<std::unique_ptr<TVMFileEx>> TVMFilesEx::RemoveAll()
{
    ClearHash();
    std::vector<std::unique_ptr<TVMFileEx>> entries;
    entries.swap(FList);
    return entries;
}

void TVMFilesEx::Assign(const TVMFiles& AFiles)
{
    Clear();
    for (const TVMFile& file : AFiles) Add(file);
}

void TVMFilesEx::Assign(const TVMFilesEx& AFilesEx)
{
    // Assigning the list to itself would free the entries it is about to copy.
    if (&AFilesEx == this) return;
    Clear();
    for (const auto& entry : AFilesEx.FList) Add(*entry);
}

// --- TVMFilesEx: lookup --------------------------------------------------------------------

TVMFileEx* TVMFilesEx::FindItem(const QString& APath, bool AIsDir) const
{
    // With AIsDir "/a/b" and "/a/b/" count as the same folder. The entry's own IsDir flag is not
    // consulted.
    const QString path = AIsDir ? VMIncludePathDelimiter(APath) : APath;
    for (const auto& entry : FList) {
        const QString entryPath = AIsDir ? VMIncludePathDelimiter(entry->Path()) : entry->Path();
        if (VMSameText(entryPath, path, false, true)) return entry.get();
    }
    return nullptr;
}

template <typename V, typename Get, typename Same>
int TVMFilesEx::FindProperty(const QString& AKey, const V& AValue, Get AGet, Same ASame) const
{
    for (size_t i = 0; i < FList.size(); ++i) {
        // AGet is one of the bag's TryGet methods. When it returns false the comparison is
        // skipped, so the default in value can't pass for a stored one.
        V value{};
        if ((FList[i]->Props().*AGet)(AKey, value) && ASame(value, AValue)) return int(i);
    }
    return -1;
}

int TVMFilesEx::FindItemProperty(const QString& AKey, const QString& AValue) const
{
    return FindProperty(AKey, AValue, &TVMProperties::TryGetString,
                        [](const QString& A, const QString& B) { return VMSameText(A, B); });
}

int TVMFilesEx::FindItemProperty(const QString& AKey, qint32 AValue) const
{
    return FindProperty(AKey, AValue, &TVMProperties::TryGetInteger, std::equal_to<qint32>());
}

int TVMFilesEx::FindItemProperty(const QString& AKey, qint64 AValue) const
{
    return FindProperty(AKey, AValue, &TVMProperties::TryGetInt64, std::equal_to<qint64>());
}

int TVMFilesEx::FindItemProperty(const QString& AKey, bool AValue) const
{
    return FindProperty(AKey, AValue, &TVMProperties::TryGetBoolean, std::equal_to<bool>());
}

// --- TVMFilesEx: order and digests ---------------------------------------------------------

void TVMFilesEx::Sort()
{
    Sort([](const TVMFileEx* A, const TVMFileEx* B) {
        // Each side picks its own key, so a tagged entry is placed among untagged ones by
        // comparing its tag with their paths.
        const QString& a = A->SortTag().isEmpty() ? A->Path() : A->SortTag();
        const QString& b = B->SortTag().isEmpty() ? B->Path() : B->SortTag();
        return VMCompareText(a, b);
    });
}

void TVMFilesEx::Sort(const TCompare& ACompare)
{
    // The sort is stable: entries that ACompare calls equal (0) keep their present order. ACompare
    // must give a consistent order, since its negative result serves as "less than".
    std::stable_sort(FList.begin(), FList.end(),
                     [&ACompare](const auto& A, const auto& B) { return ACompare(A.get(), B.get()) < 0; });
}

qint64 TVMFilesEx::GetTotalSize() const
{
    qint64 total = 0;
    for (const auto& entry : FList) total += entry->Size();
    return total;
}

QString TVMFilesEx::GetPathList() const
{
    QStringList paths;
    paths.reserve(Count());
    for (const auto& entry : FList) paths.append(entry->Path());
    return paths.join(u"\r\n"_s);
}

TVMFiles TVMFilesEx::GetVMFiles() const
{
    TVMFiles files;
    files.reserve(Count());
    for (const auto& entry : FList) files.append(entry->GetVMFile());
    return files;
}

QString TVMFilesEx::GetHash() const
{
    if (!FHash.isEmpty()) return FHash;
    QString text;
    // Entries "/a/x" of size 5 and "/b" of size 0 give the text "//a/x,5//b,0". The order counts,
    // so the same files in another order have another digest.
    for (const auto& entry : FList) text += u'/' + entry->Path() + u',' + QString::number(entry->Size());
    FHash = VMGetSHA1FromString(text);
    return FHash;
}

void TVMFilesEx::SaveListToFile(const QString& AFile) const
{
    QString text;
    for (const auto& entry : FList) {
        const QString& path = entry->Path();
        // For "/a/b.txt" nameStart is 3, which splits the path into "/a/" and "b.txt"; a path
        // without "/" leaves the folder column empty.
        const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
        text += path.left(nameStart) + u'\t' + path.mid(nameStart) + u'\t' + QString::number(entry->Size()) + u'\t' +
                VMDateTimeToStr(entry->Date()) + u'\t' + (entry->IsDir() ? u"TRUE"_s : u"FALSE"_s) + u"\r\n"_s;
    }
    QSaveFile file(AFile);
    const QByteArray bytes = VMAnsiEncode(text);
    // QSaveFile puts the new content in place only at commit, so a failed open or a short write
    // leaves an earlier file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(u"Cannot create file \"%1\". %2"_s.arg(AFile, file.errorString()));
}
