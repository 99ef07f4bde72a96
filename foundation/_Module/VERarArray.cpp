/*
 * Edits, searches, sorts and joins lists that the caller owns and passes by reference, keeping no
 * state between calls. The exported functions are mostly thin typed wrappers: adds go through
 * append, deletes by index through deleteAt and sorts through sortBy, so the index, bounds and
 * ordering rules each live in one template. Searches walk from the front and return the first hit.
 * An index a caller holds is good only until the next insert at the front, delete or sort of that
 * list.
 */
#include "VERarArray.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VMExts.h"

#include <algorithm>

namespace {

// The extension of a path: from the last "." of its last name, dot included.
QString fileExt(const QString& APath)
{
    // Both searches give -1 when nothing is found, so a name with neither character compares -1 >
    // -1 and yields an empty string. In "/a.b/c" the dot at 2 lies before the slash at 4, so a dot
    // in a folder name is not taken for an extension. A name such as ".rc" counts as all
    // extension.
    const qsizetype dot = APath.lastIndexOf(u'.');
    return dot > APath.lastIndexOf(u'/') ? APath.mid(dot) : QString();
}

template <typename T>
int append(QList<T>& AArray, const T& AValue)
{
    AArray.append(AValue);
    return int(AArray.size() - 1);
}

// removeAt requires a valid index, so the bounds test must come first. The result is true even
// when nothing was removed; a caller that needs to know must compare sizes.
template <typename T>
bool deleteAt(QList<T>& AArray, int AIndex)
{
    if (AIndex >= 0 && AIndex < AArray.size()) AArray.removeAt(AIndex);
    return true;
}

// ALess must be a strict ordering, false for equal elements, or the sort's behaviour is undefined.
// Equal elements do keep their earlier order here, though the header leaves that open to change.
template <typename T, typename Less>
bool sortBy(QList<T>& AArray, Less ALess)
{
    std::stable_sort(AArray.begin(), AArray.end(), ALess);
    return true;
}

}  // namespace

// --- Adding --------------------------------------------------------------------------------

int VMAddString(QStringList& AStrings, const QString& AValue)
{
    return append(AStrings, AValue);
}

int VMAddInteger(QList<qint32>& AIntegers, qint32 AValue)
{
    return append(AIntegers, AValue);
}

int VMAddInt64(QList<qint64>& AIntegers, qint64 AValue)
{
    return append(AIntegers, AValue);
}

int VMAddBoolean(QList<bool>& ABooleans, bool AValue)
{
    return append(ABooleans, AValue);
}

int VMAddFile(TVMFiles& AFiles, const TVMFile& AFile, bool AAtFront)
{
    if (!AAtFront) return append(AFiles, AFile);
    // Every existing record moves up by one, so indexes taken earlier are then off by one.
    AFiles.prepend(AFile);
    return 0;
}

int VMAddFileEntry(TVMFiles& AFiles, const QString& APath, qint64 ASize, TDateTime ADate, bool AIsDir,
                   qint32 AAttribute)
{
    // The braces fill TVMFile by position, so this order must follow the order of its fields.
    return append(AFiles, TVMFile{APath, ASize, ADate, AIsDir, AAttribute});
}

int VMAddFileEntryForExts(TVMFiles& AFiles, const TVMExts* AExts, const QString& APath, qint64 ASize,
                          TDateTime ADate, bool AIsDir, qint32 AAttribute)
{
    // The extension is looked up with its dot and in its original case: "/a/b.TXT" asks for
    // ".TXT", and a path without one asks for an empty string.
    if (AExts && !AExts->IsEnabled(fileExt(APath))) return -1;
    return VMAddFileEntry(AFiles, APath, ASize, ADate, AIsDir, AAttribute);
}

int VMAddEasyProperty(TVMEasyProperties& AProperties, const QString& AName, const QString& AValue)
{
    return append(AProperties, TVMEasyProperty{AName, AValue});
}

bool VMAddFiles(const TVMFiles& ASource, TVMFiles& ADest)
{
    const TVMFiles source = ASource;  // ASource may be ADest itself
    ADest.append(source);
    return true;
}

// --- Removing ------------------------------------------------------------------------------

bool VMDeleteString(QStringList& AStrings, int AIndex)
{
    return deleteAt(AStrings, AIndex);
}

bool VMDeleteInt64(QList<qint64>& AIntegers, int AIndex)
{
    return deleteAt(AIntegers, AIndex);
}

bool VMDeleteFileEntry(TVMFiles& AFiles, int AIndex)
{
    return deleteAt(AFiles, AIndex);
}

bool VMDeleteEasyProperty(TVMEasyProperties& AProperties, int AIndex)
{
    return deleteAt(AProperties, AIndex);
}

bool VMRemoveFilesByAttribute(TVMFiles& AFiles, bool AHidden, bool AReadOnly, bool AReparsePoint)
{
    const qint32 mask = (AHidden ? faHidden : 0) | (AReadOnly ? faReadOnly : 0) | (AReparsePoint ? faSymLink : 0);
    // One matching bit is enough: with hidden and read-only asked for, a record that is only
    // read-only goes too. An empty mask could match nothing, so the walk is skipped.
    if (mask != 0) AFiles.removeIf([mask](const TVMFile& AFile) { return (AFile.Attribute & mask) != 0; });
    return true;
}

// --- Finding -------------------------------------------------------------------------------

int VMIndexOfString(const QStringList& AStrings, const QString& AText, bool ACaseSensitive, bool ATrim)
{
    for (qsizetype i = 0; i < AStrings.size(); ++i)
        if (VMSameText(AStrings[i], AText, ACaseSensitive, ATrim)) return int(i);
    return -1;
}

int VMIndexOfInteger(const QList<qint32>& AIntegers, qint32 AValue)
{
    return int(AIntegers.indexOf(AValue));
}

int VMIndexOfFile(const TVMFiles& AFiles, const QString& APath)
{
    // The disk is asked once, about APath only. With an existing folder "/a/b", an entry stored as
    // "/a/b/" is found; once that folder is gone, the two are compared as written and differ.
    const bool folder = VMDirectoryExists(APath);
    const QString path = folder ? VMIncludePathDelimiter(APath) : APath;
    for (qsizetype i = 0; i < AFiles.size(); ++i) {
        const QString entry = folder ? VMIncludePathDelimiter(AFiles[i].Path) : AFiles[i].Path;
        if (VMSameText(entry, path, false, true)) return int(i);
    }
    return -1;
}

int VMIndexOfEasyProperty(const TVMEasyProperties& AProperties, const QString& AName)
{
    for (qsizetype i = 0; i < AProperties.size(); ++i)
        if (VMSameText(AProperties[i].Name, AName)) return int(i);
    return -1;
}

// --- Sorting -------------------------------------------------------------------------------

bool VMSortStrings(QStringList& AStrings)
{
    return sortBy(AStrings, [](const QString& A, const QString& B) { return VMCompareText(A, B) < 0; });
}

bool VMSortIntegers(QList<qint32>& AIntegers)
{
    return sortBy(AIntegers, std::less<qint32>());
}

bool VMSortFiles(TVMFiles& AFiles)
{
    return sortBy(AFiles, [](const TVMFile& A, const TVMFile& B) { return VMCompareText(A.Path, B.Path) < 0; });
}

bool VMSortEasyProperties(TVMEasyProperties& AProperties, bool AByValue)
{
    // Each lambda has a type of its own, so each order makes its own call of sortBy.
    if (AByValue)
        return sortBy(AProperties,
                      [](const TVMEasyProperty& A, const TVMEasyProperty& B) { return VMCompareText(A.Value, B.Value) < 0; });
    return sortBy(AProperties,
                  [](const TVMEasyProperty& A, const TVMEasyProperty& B) { return VMCompareText(A.Name, B.Name) < 0; });
}

// --- Building and joining ------------------------------------------------------------------

QStringList VMMakeStringArray(std::initializer_list<QString> ATexts)
{
    return QStringList(ATexts);
}

QString VMJoinStrings(const QStringList& AStrings, const QString& ASeparator)
{
    return AStrings.join(ASeparator);
}

QStringList VMStringsToArray(const QStringList* AList)
{
    QStringList result;
    if (!AList) return result;
    result.reserve(AList->size());
    // A blank line still adds an empty element, so indexes in the result match those of AList.
    for (const QString& line : *AList) result.append(VMRemoveTrailingLineBreak(line));
    return result;
}

bool VMReverseStrings(QStringList& AStrings)
{
    if (AStrings.isEmpty()) return false;
    std::reverse(AStrings.begin(), AStrings.end());
    return true;
}
