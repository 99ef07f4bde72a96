#pragma once
// The INI document: every settings file of the system is read and written through it.
// The whole document lives in memory as sections of string keys; sections and keys keep
// the order in which they first appeared, and the document is written back as a whole.
//
// Text form: "[name]", then "key=value" per key, then an empty line, per section with
// keys; lines end with CR LF; encoded in the ANSI code page (CP932) after the save-side
// fix-up of MECSUtils.h. Loading detects a UTF-8 or UTF-16 byte-order mark, else reads
// CP932, and applies the load-side fix-up. Values are not escaped: callers that store
// line breaks or tabs escape them first (VMSPCharToStr, VERarString.h).
//
// Typed values (numbers, Booleans, dates, colours, rectangles, streams, arrays as
// "Key.Count", "Key.0", ..., string lists, properties, printer settings) are stored as
// text; their forms are implemented in VMIniFileValues.cpp.
//
// A document is used by one thread at a time; documents are never shared.

#include "VMException.h"
#include "VMProperties.h"
#include "VMTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class TVMIniFile;

// How values are quoted in the text.
enum class TVMIniFence { fcNone, fcDoubleQuote, fcSingleQuote };

// A line break in a section name.
VM_DECLARE_EXCEPTION(EVMIniInvalidValue, EVMException);

// One section: its cleaned name and its keys (string properties, numbered in the order
// they were first written). Owned by its document.
class TVMIniSection
{
public:
    TVMIniSection(TVMIniFile* AOwner, const QString& AName);
    ~TVMIniSection();
    TVMIniSection(const TVMIniSection&) = delete;
    TVMIniSection& operator=(const TVMIniSection&) = delete;

    const QString& Name() const { return FName; }
    TVMProperties& Keys() const { return *FKeys; }
    void Clear();

    // Appends "key=value" per key in document order, each value quoted by the owner's fence.
    void GetStrings(QStringList* AStrings) const;

private:
    friend class TVMIniFile;
    TVMIniFile* FOwner;
    QString FName;
    std::unique_ptr<TVMProperties> FKeys;
};

// The process-wide printer object as the printer settings of a document see it: the
// installed printers, the selected one and its settings as an opaque blob (our own
// serialised print settings). The print layer installs its implementation; without one
// the printer settings operations answer false.
class TVMPrinterObject
{
public:
    virtual ~TVMPrinterObject() = default;
    // Names of the installed printers, in the system's order.
    virtual QStringList Printers() const = 0;
    // The selected printer's name.
    virtual QString SelectedPrinter() const = 0;
    // Selects APrinter with its driver's default settings; false when that fails.
    virtual bool SelectPrinter(const QString& APrinter) = 0;
    // The selected printer's settings; nothing when there is no selected printer.
    virtual std::optional<QByteArray> Settings() const = 0;
    // Applies stored settings over the selected printer's current ones.
    virtual bool ApplySettings(const QByteArray& ASettings) = 0;
};

// Installs the printer object (nullptr: none) and returns the previous one.
std::shared_ptr<TVMPrinterObject> VMSetPrinterObject(std::shared_ptr<TVMPrinterObject> APrinter);
std::shared_ptr<TVMPrinterObject> VMPrinterObject();

// The pause between the attempts of UpdateFile is VMRetrySleep (VERarSystem.h).

// Lines longer than this many characters are dropped when text is loaded (logged).
inline constexpr qsizetype VMIniMaxLineLength = 1048576;

class TVMIniFile
{
public:
    // An empty document for AIniFile (may be empty: a document in memory only); loads the
    // file when it exists. A failed load leaves the constructor as its exception.
    explicit TVMIniFile(const QString& AIniFile = QString());
    // Discards the document; nothing is written.
    ~TVMIniFile();
    TVMIniFile(const TVMIniFile&) = delete;
    TVMIniFile& operator=(const TVMIniFile&) = delete;

    // --- Properties
    const QString& IniFile() const { return FIniFile; }
    // Clears the document; a path other than the current one (compared exactly) becomes
    // the path and is loaded when the file exists.
    void SetIniFile(const QString& AValue);
    TVMIniFence Fence() const { return FFence; }
    void SetFence(TVMIniFence AValue) { FFence = AValue; }
    // Kept for callers that set it; LoadFromFile reads without write access either way.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool CaseSensitive() const;
    // A change clears the document and reloads the file (raises without one).
    void SetCaseSensitive(bool AValue);

    // --- Loading and saving
    // Clears and loads IniFile, opened for reading only (a file that may be read but not
    // written loads). Raises "File Not Found." or "File Open is Failed.".
    void LoadFromFile();
    // Reads from the stream's position to its end (byte-order mark, else CP932) and
    // merges the text into the document.
    void LoadFromStream(QIODevice* AStream);
    // The same for UTF-8 text (an optional byte-order mark is skipped), without fix-up.
    void LoadFromUTFStream(QIODevice* AStream);
    // Drops the sections without keys, writes the text form at the stream's position and
    // sets the position to 0.
    void SaveToStream(QIODevice* AStream);
    // Merges the lines into the document.
    void SetStrings(const QStringList& AStrings);
    // Appends the text form, sections without keys included.
    void GetStrings(QStringList* AStrings) const;
    // Writes the whole document to IniFile, replacing the file only once the new text is
    // complete; up to ATryNum + 1 attempts ARetrySleep ms apart.
    void UpdateFile(quint32 ATryNum, quint32 ARetrySleep);
    // UpdateFile for a file that holds passwords or personal data: a new file is made
    // readable and writable by its owner only (0600), an existing one loses its group and
    // other permissions before it is written. A new file is removed again when the write
    // fails.
    void UpdateFileOwnerOnly(quint32 ATryNum, quint32 ARetrySleep);

    // --- Sections and keys
    void Clear();
    TVMIniSection* AddSection(const QString& ASection, int ACapacity = 0);
    TVMIniSection* AddOrFindSection(const QString& ASection);
    TVMIniSection* FindSection(const QString& ASection);
    void EraseSection(const QString& ASection);
    // One section when it has no key; nullptr: every section without keys.
    void EraseEmptySection(TVMIniSection* ASection = nullptr);
    // False (logged) when ANewName is another existing section: the rename is refused.
    bool SectionRename(const QString& ASection, const QString& ANewName);
    bool SectionExists(const QString& ASection);
    bool KeyExists(const QString& ASection, const QString& AKey);
    // Whether AKey + ".Count" exists.
    bool KeyOfArrayExists(const QString& ASection, const QString& AKey);
    int SectionCount() const;
    // Names sorted without case (unless CaseSensitive), not in document order.
    void ReadSections(QStringList* ASections) const;
    // Names in document order (the order in which the sections were first added).
    void ReadSectionsInOrder(QStringList* ASections) const;
    void ReadKeys(const QString& ASection, QStringList* AKeys);
    // The values in the order of their sorted keys.
    void ReadValues(const QString& ASection, QStringList* AValues);
    void DeleteKey(const QString& ASection, const QString& AKey);
    void IncludeSectionCapacity(const QString& ASection, int AValue);

    // --- Strings
    // The value when the key exists, even when it is empty; else ADefault.
    QString ReadString(const QString& ASection, const QString& AKey, const QString& ADefault);
    void WriteString(const QString& ASection, const QString& AKey, const QString& AValue);

    // --- Typed values (VMIniFileValues.cpp). Reads give the default for a missing
    // section or key, an empty value and a text that does not convert.
    quint8 ReadByte(const QString& ASection, const QString& AKey, quint8 ADefault);
    void WriteByte(const QString& ASection, const QString& AKey, quint8 AValue);
    qint32 ReadInteger(const QString& ASection, const QString& AKey, qint32 ADefault);
    void WriteInteger(const QString& ASection, const QString& AKey, qint32 AValue);
    quint32 ReadCardinal(const QString& ASection, const QString& AKey, quint32 ADefault);
    void WriteCardinal(const QString& ASection, const QString& AKey, quint32 AValue);
    qint64 ReadInt64(const QString& ASection, const QString& AKey, qint64 ADefault);
    void WriteInt64(const QString& ASection, const QString& AKey, qint64 AValue);
    double ReadExtended(const QString& ASection, const QString& AKey, double ADefault);
    void WriteExtended(const QString& ASection, const QString& AKey, double AValue);
    bool ReadBoolean(const QString& ASection, const QString& AKey, bool ADefault);
    void WriteBoolean(const QString& ASection, const QString& AKey, bool AValue);
    TDateTime ReadDateTime(const QString& ASection, const QString& AKey, TDateTime ADefault);
    // NaN writes nothing (the section is not even made).
    void WriteDateTime(const QString& ASection, const QString& AKey, TDateTime AValue);
    // "0x" and 8 upper-case hex digits; a bad value reads as the default (logged).
    TColor ReadColor(const QString& ASection, const QString& AKey, TColor ADefault);
    void WriteColor(const QString& ASection, const QString& AKey, TColor AValue);
    // "Left,Top,Right,Bottom"; a bad value reads as the default (logged when a piece
    // does not fit 32 bits).
    TRect ReadRect(const QString& ASection, const QString& AKey, const TRect& ADefault);
    void WriteRect(const QString& ASection, const QString& AKey, const TRect& AValue);
    // Hex digits decoded into AValue at its position (a QBuffer keeps its position, any
    // other stream moves past the bytes); returns the number of bytes decoded.
    int ReadStream(const QString& ASection, const QString& AKey, QIODevice* AValue);
    // The bytes from AValue's position to its end as upper-case hex (a QBuffer keeps its
    // position, any other stream ends at its end).
    void WriteStream(const QString& ASection, const QString& AKey, QIODevice* AValue);

    QStringList ReadStringArray(const QString& ASection, const QString& AKey, const QStringList& ADefault);
    void WriteStringArray(const QString& ASection, const QString& AKey, const QStringList& AValue);
    QByteArray ReadByteArray(const QString& ASection, const QString& AKey, const QByteArray& ADefault);
    void WriteByteArray(const QString& ASection, const QString& AKey, const QByteArray& AValue);
    QList<qint32> ReadIntegerArray(const QString& ASection, const QString& AKey, const QList<qint32>& ADefault);
    void WriteIntegerArray(const QString& ASection, const QString& AKey, const QList<qint32>& AValue);
    QList<quint32> ReadCardinalArray(const QString& ASection, const QString& AKey,
                                     const QList<quint32>& ADefault);
    void WriteCardinalArray(const QString& ASection, const QString& AKey, const QList<quint32>& AValue);
    QList<qint64> ReadInt64Array(const QString& ASection, const QString& AKey, const QList<qint64>& ADefault);
    void WriteInt64Array(const QString& ASection, const QString& AKey, const QList<qint64>& AValue);

    // AList's items are the defaults and are replaced by the items read.
    void ReadStringList(const QString& ASection, const QString& AKey, QStringList* AList);
    void WriteStringList(const QString& ASection, const QString& AKey, const QStringList* AList);

    // Writes a bag's property by its kind (object and pointer kinds raise).
    void WriteProperty(const QString& ASection, const QString& AKey, const TVMProperty* AProperty);

    // The selected printer's name ("Device") and settings ("DeviceMode", hex).
    bool WritePrinterSetting(const QString& ASection);
    // Selects the stored printer and applies its stored settings.
    bool ReadPrinterSetting(const QString& ASection);

    // The section-name rule applied to every section argument: trimmed, not empty,
    // without CR, LF and "=" (raises otherwise).
    static QString CheckAndCleanSectionName(const QString& AName);

private:
    void LoadText(const QString& AText);
    void FreeSection(TVMIniSection* ASection) noexcept;
    TVMIniSection* SectionAt(int AIndex) const;
    QString FenceValue(const QString& AValue) const;
    QString UnfenceValue(const QString& AValue) const;
    // The stored value, or nothing for a missing section or key.
    std::optional<QString> FindValue(const QString& ASection, const QString& AKey);
    // The value for a typed read: nothing also for an empty one.
    std::optional<QString> TypedValue(const QString& ASection, const QString& AKey);
    // The element count of an array read, or nothing (logged) for a count that is
    // negative or larger than the section can hold.
    std::optional<int> ArrayCount(const QString& ASection, const QString& AKey, qsizetype ADefaultCount);
    friend class TVMIniSection;

    QString FIniFile;
    std::unique_ptr<TVMProperties> FSections;  // name -> TVMIniSection* (owned by the document)
    TVMIniSection* FCacheSection = nullptr;     // the section found last, not owned
    TVMIniFence FFence = TVMIniFence::fcNone;
    bool FReadOnly = false;
};
