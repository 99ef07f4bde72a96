#pragma once
// The table of importable file extensions: each row holds the extension (with its dot,
// lower case), whether it is enabled, its kind, a display name and the research flag.
// Extensions compare folding only the letters A-Z. Not thread-safe: filled on one
// thread, read by others only while it does not change.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <vector>

// The kind of an extension; the ordinal values are stored, keep the order.
enum class TVMExtType : quint8 {
    extTypeJpeg,
    extTypeTiff,
    extTypeBmp,
    extTypePng,
    extTypeHeic,
    extTypeRaw,
    extTypeMovie,
    extTypeAudio,
    extTypePDF,
    extTypeISO,
    extTypeUnknown
};

// One row of the table.
struct TVMExt
{
    QString Extension;  // with its leading dot
    bool Enabled = false;
    TVMExtType ExtType = TVMExtType::extTypeUnknown;
    QString ExtName;  // display name of the extension's group
    bool IsDoResearch = false;
};
using PVMExt = TVMExt*;

class TVMExts
{
public:
    TVMExts() = default;
    TVMExts(const TVMExts&) = delete;
    TVMExts& operator=(const TVMExts&) = delete;

    // --- Building
    // Clears the table and adds the 47 default rows, all enabled.
    void SetDefaultExtSetting();
    // Adds a row for AExtension (lower-cased, A-Z only) and returns its index; when the
    // extension is present already nothing changes and that row's index is returned. An
    // empty AExtName becomes the extension without its dot in upper case (a-z only).
    int Add(const QString& AExtension, bool AEnabled, TVMExtType AType, bool AIsDoResearch,
            const QString& AExtName = QString());
    // Append or insert a row made by the caller, taken as it is (no checks).
    int AddItem(std::unique_ptr<TVMExt> AItem);
    void InsertItem(int AIndex, std::unique_ptr<TVMExt> AItem);
    // Inserts a row holding AExtension exactly as given (no lower-casing, no duplicate
    // check), disabled, of kind extTypeUnknown, no display name, no research flag.
    void Insert(int AIndex, const QString& AExtension);
    // Puts AValue at AIndex and hands the row that was there back to the caller.
    [[nodiscard]] std::unique_ptr<TVMExt> SetItem(int AIndex, std::unique_ptr<TVMExt> AValue);
    void Delete(int AIndex);
    void Clear();
    // Clear, then Add of every row of AExts in order. Nothing for null or this table.
    void AssignEx(const TVMExts* AExts);

    // --- Queries (a bad index raises EListError)
    int Count() const { return static_cast<int>(FItems.size()); }
    // The row itself; callers may change its fields in place.
    PVMExt GetItem(int AIndex) const;
    PVMExt Items(int AIndex) const { return GetItem(AIndex); }
    QString GetExtension(int AIndex) const;
    QString Extensions(int AIndex) const { return GetExtension(AIndex); }
    QString GetExtensionName(int AIndex) const;
    QString ExtensionNames(int AIndex) const { return GetExtensionName(AIndex); }

    // Index of the first row whose extension equals AExt (dot included, A-Z folded, not
    // trimmed); -1 when none does.
    int FindExtension(const QString& AExt) const;
    // Whether AExt is in the table with the kind AType (or one of ATypes); the enabled
    // flag is not looked at.
    bool InquiryType(const QString& AExt, TVMExtType AType) const;
    bool InquiryType(const QString& AExt, const QList<TVMExtType>& ATypes) const;
    // The row's flags; false when AExt is not in the table.
    bool IsEnabled(const QString& AExt) const;
    bool IsResearchTarget(const QString& AExt) const;
    // The row's kind; extTypeUnknown when AExt is not in the table.
    TVMExtType GetType(const QString& AExt) const;
    // "*" + extension for every enabled row, in table order.
    QStringList toStringArray() const;

    // --- Switches
    // Nothing when AExt is not in the table.
    void SetEnabled(const QString& AExt, bool AEnabled);
    // Every row of the kind.
    void SetEnabled(TVMExtType AExtType, bool AEnabled);
    void SetDoResearch(TVMExtType AExtType, bool ADoResearch);

private:
    const TVMExt* Find(const QString& AExt) const;
    void CheckIndex(int AIndex) const;
    void CheckInsertIndex(int AIndex) const;

    std::vector<std::unique_ptr<TVMExt>> FItems;
};
