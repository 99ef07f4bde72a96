/*
 * Keeps an ordered table of file extensions with a type, two switches and a display name per row,
 * and answers questions about a given extension. Rows built through Add are lower-cased and
 * unique; AddItem, InsertItem, Insert and SetItem store what they are given, so the table can also
 * hold null or repeated rows. Lookups by extension go through FindExtension, which skips null rows
 * and stops at the first match. Access by position is range-checked before the row is touched.
 */
#include "VMExts.h"

#include "VMClass.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace {

// Folds only the letters A-Z (or a-z), as extensions are compared and shown.
QChar asciiLower(QChar AChar)
{
    // 'J' (0x4A) plus 0x20 gives 'j'. Accented and full-width letters pass unchanged, so the
    // result does not depend on the locale.
    return AChar >= u'A' && AChar <= u'Z' ? QChar(AChar.unicode() + (u'a' - u'A')) : AChar;
}

QString asciiLower(QString AText)
{
    for (QChar& c : AText) c = asciiLower(c);
    return AText;
}

bool asciiSameText(const QString& A, const QString& B)
{
    // Folding never changes the length, so unequal sizes settle it, and the loop can index both
    // strings with one counter.
    if (A.size() != B.size()) return false;
    for (qsizetype i = 0; i < A.size(); ++i)
        if (asciiLower(A[i]) != asciiLower(B[i])) return false;
    return true;
}

QString asciiUpper(QString AText)
{
    for (QChar& c : AText)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
    return AText;
}

struct TDefaultRow
{
    const char16_t* Extension;
    TVMExtType Type;
    bool Research;
    const char16_t* Name;  // nullptr: made from the extension
};

constexpr char16_t Photo[] = u"写真";
constexpr char16_t Music[] = u"音楽";
constexpr char16_t Video[] = u"ビデオ";
constexpr char16_t Raw[] = u"RAWデータ";

using enum TVMExtType;

// Row order here becomes table order, and so the order of the masks from toStringArray. A repeated
// extension would be dropped by Add.
constexpr TDefaultRow DefaultRows[] = {
    {u".jpg", extTypeJpeg, true, Photo},   {u".jpeg", extTypeJpeg, true, Photo},
    {u".tif", extTypeTiff, true, Photo},   {u".tiff", extTypeTiff, true, Photo},
    {u".bmp", extTypeBmp, true, Photo},    {u".png", extTypePng, true, Photo},
    {u".heic", extTypeHeic, true, Photo},  {u".wav", extTypeAudio, false, Music},
    {u".mp3", extTypeAudio, false, Music}, {u".m4a", extTypeAudio, true, Music},
    {u".m4b", extTypeAudio, true, Music},  {u".avi", extTypeMovie, true, Video},
    {u".mov", extTypeMovie, true, Video},  {u".mpg", extTypeMovie, true, Video},
    {u".mqv", extTypeMovie, true, Video},  {u".asf", extTypeMovie, true, Video},
    {u".3gp", extTypeMovie, true, Video},  {u".3g2", extTypeMovie, true, Video},
    {u".amc", extTypeMovie, true, Video},  {u".mp4", extTypeMovie, true, Video},
    {u".mod", extTypeMovie, true, Video},  {u".wmv", extTypeMovie, true, Video},
    {u".mts", extTypeMovie, true, Video},  {u".m2ts", extTypeMovie, true, Video},
    {u".vob", extTypeMovie, true, Video},  {u".vro", extTypeMovie, true, Video},
    {u".tod", extTypeMovie, true, Video},  {u".m2t", extTypeMovie, true, Video},
    {u".m4v", extTypeMovie, true, Video},  {u".crw", extTypeRaw, true, Raw},
    {u".cr2", extTypeRaw, true, Raw},      {u".nef", extTypeRaw, true, Raw},
    {u".raf", extTypeRaw, true, Raw},      {u".mrw", extTypeRaw, true, Raw},
    {u".arw", extTypeRaw, true, Raw},      {u".pef", extTypeRaw, true, Raw},
    {u".x3f", extTypeRaw, true, Raw},      {u".orf", extTypeRaw, true, Raw},
    {u".dcr", extTypeRaw, true, Raw},      {u".kdc", extTypeRaw, true, Raw},
    {u".raw", extTypeRaw, true, Raw},      {u".dng", extTypeRaw, true, Raw},
    {u".sr2", extTypeRaw, true, Raw},      {u".rw2", extTypeRaw, true, Raw},
    {u".rwl", extTypeRaw, true, Raw},      {u".pdf", extTypePDF, true, nullptr},
    {u".iso", extTypeISO, true, nullptr},
};
// Adding or removing a row stops the build until this number is changed too.
static_assert(std::size(DefaultRows) == 47);

}  // namespace

// --- Building ------------------------------------------------------------------------------

void TVMExts::SetDefaultExtSetting()
{
    // Without clearing first, Add would find the existing rows and leave their changed switches as
    // they are.
    Clear();
    for (const TDefaultRow& row : DefaultRows)
        Add(QString::fromUtf16(row.Extension), true, row.Type, row.Research,
            row.Name ? QString::fromUtf16(row.Name) : QString());
}

int TVMExts::Add(const QString& AExtension, bool AEnabled, TVMExtType AType, bool AIsDoResearch,
                 const QString& AExtName)
{
    const QString extension = asciiLower(AExtension);
    // A known extension keeps its row untouched: adding ".JPG" after ".jpg" returns the old index
    // and ignores the other arguments.
    if (const int index = FindExtension(extension); index >= 0) return index;
    auto row = std::make_unique<TVMExt>();
    row->Extension = extension;
    row->Enabled = AEnabled;
    row->ExtType = AType;
    row->IsDoResearch = AIsDoResearch;
    row->ExtName = AExtName;
    // Only the first dot is cut: ".pdf" gives "PDF". This names the default rows whose Name is
    // nullptr.
    if (row->ExtName.isEmpty()) row->ExtName = asciiUpper(extension.startsWith(u'.') ? extension.mid(1) : extension);
    return AddItem(std::move(row));
}

// Takes ownership without checking for null or a duplicate.
int TVMExts::AddItem(std::unique_ptr<TVMExt> AItem)
{
    FItems.push_back(std::move(AItem));
    return Count() - 1;
}

void TVMExts::InsertItem(int AIndex, std::unique_ptr<TVMExt> AItem)
{
    // An index equal to Count() is accepted and appends.
    CheckInsertIndex(AIndex);
    FItems.insert(FItems.begin() + AIndex, std::move(AItem));
}

// Unlike Add, keeps the letter case and allows a duplicate; the other fields stay as TVMExt
// initialises them.
void TVMExts::Insert(int AIndex, const QString& AExtension)
{
    auto row = std::make_unique<TVMExt>();
    row->Extension = AExtension;
    InsertItem(AIndex, std::move(row));
}

std::unique_ptr<TVMExt> TVMExts::SetItem(int AIndex, std::unique_ptr<TVMExt> AValue)
{
    CheckIndex(AIndex);
    // After the swap AValue holds the former row, which passes to the caller; ignoring the result
    // destroys it.
    std::swap(FItems[size_t(AIndex)], AValue);
    return AValue;
}

void TVMExts::Delete(int AIndex)
{
    CheckIndex(AIndex);
    // Destroys the row and moves later ones down, so pointers to it and indexes above it go stale.
    FItems.erase(FItems.begin() + AIndex);
}

void TVMExts::Clear()
{
    FItems.clear();
}

void TVMExts::AssignEx(const TVMExts* AExts)
{
    // Assigning the table to itself would clear the rows it is about to copy.
    if (!AExts || AExts == this) return;
    // A null source has already returned, leaving the table as it was. Copying through Add skips
    // null and repeated rows, so indexes can differ from the source.
    Clear();
    for (const auto& row : AExts->FItems)
        if (row) Add(row->Extension, row->Enabled, row->ExtType, row->IsDoResearch, row->ExtName);
}

// --- Queries -------------------------------------------------------------------------------

PVMExt TVMExts::GetItem(int AIndex) const
{
    CheckIndex(AIndex);
    // The table keeps ownership. The pointer survives growth of the list, but not removal of its
    // row, and is null for an empty slot.
    return FItems[size_t(AIndex)].get();
}

QString TVMExts::GetExtension(int AIndex) const
{
    const TVMExt* row = GetItem(AIndex);
    return row ? row->Extension : QString();
}

QString TVMExts::GetExtensionName(int AIndex) const
{
    const TVMExt* row = GetItem(AIndex);
    return row ? row->ExtName : QString();
}

int TVMExts::FindExtension(const QString& AExt) const
{
    // The dot counts: "JPG" does not match ".jpg", while ".JPG" does.
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] && asciiSameText(FItems[i]->Extension, AExt)) return int(i);
    return -1;
}

const TVMExt* TVMExts::Find(const QString& AExt) const
{
    const int index = FindExtension(AExt);
    return index >= 0 ? FItems[size_t(index)].get() : nullptr;
}

// An extension not in the table gives false even when AType is extTypeUnknown, although GetType
// reports that type for it.
bool TVMExts::InquiryType(const QString& AExt, TVMExtType AType) const
{
    const TVMExt* row = Find(AExt);
    return row && row->ExtType == AType;
}

bool TVMExts::InquiryType(const QString& AExt, const QList<TVMExtType>& ATypes) const
{
    const TVMExt* row = Find(AExt);
    return row && ATypes.contains(row->ExtType);
}

bool TVMExts::IsEnabled(const QString& AExt) const
{
    const TVMExt* row = Find(AExt);
    return row && row->Enabled;
}

bool TVMExts::IsResearchTarget(const QString& AExt) const
{
    const TVMExt* row = Find(AExt);
    return row && row->IsDoResearch;
}

TVMExtType TVMExts::GetType(const QString& AExt) const
{
    const TVMExt* row = Find(AExt);
    return row ? row->ExtType : TVMExtType::extTypeUnknown;
}

QStringList TVMExts::toStringArray() const
{
    QStringList masks;
    // Disabled rows give no mask; an enabled ".jpg" gives "*.jpg".
    for (const auto& row : FItems)
        if (row && row->Enabled) masks.append(u"*"_s + row->Extension);
    return masks;
}

// --- Switches ------------------------------------------------------------------------------

void TVMExts::SetEnabled(const QString& AExt, bool AEnabled)
{
    const int index = FindExtension(AExt);
    // An extension not in the table is ignored, not added.
    if (index >= 0) FItems[size_t(index)]->Enabled = AEnabled;
}

void TVMExts::SetEnabled(TVMExtType AExtType, bool AEnabled)
{
    // Switches whole groups: extTypeJpeg reaches both ".jpg" and ".jpeg".
    for (const auto& row : FItems)
        if (row && row->ExtType == AExtType) row->Enabled = AEnabled;
}

void TVMExts::SetDoResearch(TVMExtType AExtType, bool ADoResearch)
{
    // Independent of Enabled. With the default rows, turning extTypeAudio on also includes ".wav"
    // and ".mp3", which start off.
    for (const auto& row : FItems)
        if (row && row->ExtType == AExtType) row->IsDoResearch = ADoResearch;
}

void TVMExts::CheckIndex(int AIndex) const
{
    // The sign is tested here because callers then cast to size_t, where -1 would become a huge
    // index.
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
}

void TVMExts::CheckInsertIndex(int AIndex) const
{
    // Allows one position more than CheckIndex: with 3 rows, 3 passes and 4 raises.
    if (AIndex < 0 || AIndex > Count()) VMClassDetail::RaiseIndexError(AIndex);
}
