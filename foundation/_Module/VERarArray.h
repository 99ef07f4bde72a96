#pragma once
// Routines over plain arrays owned by the caller: strings, 32- and 64-bit integers,
// Booleans, file records (TVMFiles) and name/value pairs (TVMEasyProperties). Adds
// append one element and return its index; deletes of an index outside the array
// change nothing; "not found" is -1. Sorts compare without case in the order of
// VMCompareText and do not promise an order for equal elements. Stateless.

#include "VMFiles.h"
#include "VMTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>

class TVMExts;

// A name and its value, kept in small ordered lists.
struct TVMEasyProperty
{
    QString Name;
    QString Value;
};
using TVMEasyProperties = QList<TVMEasyProperty>;

// --- Adding --------------------------------------------------------------------------------
int VMAddString(QStringList& AStrings, const QString& AValue);
int VMAddInteger(QList<qint32>& AIntegers, qint32 AValue);
int VMAddInt64(QList<qint64>& AIntegers, qint64 AValue);
int VMAddBoolean(QList<bool>& ABooleans, bool AValue);
// Appends a copy of AFile, or with AAtFront puts it at index 0 (and returns 0).
int VMAddFile(TVMFiles& AFiles, const TVMFile& AFile, bool AAtFront = false);
int VMAddFileEntry(TVMFiles& AFiles, const QString& APath, qint64 ASize, TDateTime ADate, bool AIsDir,
                   qint32 AAttribute);
// With a table, adds the entry only when the path's extension is in it and enabled
// (else -1 and nothing added); without one it is VMAddFileEntry.
int VMAddFileEntryForExts(TVMFiles& AFiles, const TVMExts* AExts, const QString& APath, qint64 ASize,
                          TDateTime ADate, bool AIsDir, qint32 AAttribute);
int VMAddEasyProperty(TVMEasyProperties& AProperties, const QString& AName, const QString& AValue);
// Appends a copy of every record of ASource to ADest, in order. Always true.
bool VMAddFiles(const TVMFiles& ASource, TVMFiles& ADest);

// --- Removing (always true) ------------------------------------------------------------
bool VMDeleteString(QStringList& AStrings, int AIndex);
bool VMDeleteInt64(QList<qint64>& AIntegers, int AIndex);
bool VMDeleteFileEntry(TVMFiles& AFiles, int AIndex);
bool VMDeleteEasyProperty(TVMEasyProperties& AProperties, int AIndex);
// Removes every record that is hidden (faHidden) when AHidden, read-only (faReadOnly)
// when AReadOnly, or a link (faSymLink) when AReparsePoint.
bool VMRemoveFilesByAttribute(TVMFiles& AFiles, bool AHidden, bool AReadOnly, bool AReparsePoint);

// --- Finding ---------------------------------------------------------------------------
// The first element that VMSameText with these options holds for.
int VMIndexOfString(const QStringList& AStrings, const QString& AText, bool ACaseSensitive = false,
                    bool ATrim = false);
int VMIndexOfInteger(const QList<qint32>& AIntegers, qint32 AValue);
// Paths compare without case, trimmed; when APath is an existing folder both sides get a
// trailing "/" first.
int VMIndexOfFile(const TVMFiles& AFiles, const QString& APath);
// Names compare without case, untrimmed.
int VMIndexOfEasyProperty(const TVMEasyProperties& AProperties, const QString& AName);

// --- Sorting (always true) -------------------------------------------------------------
bool VMSortStrings(QStringList& AStrings);
bool VMSortIntegers(QList<qint32>& AIntegers);
// By Path.
bool VMSortFiles(TVMFiles& AFiles);
// By Name, or by Value when AByValue.
bool VMSortEasyProperties(TVMEasyProperties& AProperties, bool AByValue = false);

// --- Building and joining --------------------------------------------------------------
QStringList VMMakeStringArray(std::initializer_list<QString> ATexts);
// The elements with ASeparator between them; empty for an empty array.
QString VMJoinStrings(const QStringList& AStrings, const QString& ASeparator);
// One element per line of AList, each without one trailing line break; empty for null.
QStringList VMStringsToArray(const QStringList* AList);
// Reverses in place; false (and nothing done) for an empty array.
bool VMReverseStrings(QStringList& AStrings);
