// Catalog items and the item list.
#include "VMCatalog.h"

#include "VERarFileName.h"
#include "VERarSearch.h"
#include "VMClassIcons.h"
#include "VMFiles.h"
#include "VMIEBitmap.h"
#include "VMMediaData.h"
#include "VMObjectID.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Keeps a catalog's items in an owning list and answers for each item's path, dates, labels,
// caption and metadata. An add checks the path, appends the item, stores path and caption, then
// applies properties and makes the caption unique. Thumbnails, display buffers and access control
// are handed to the owning catalog, so an item without an owner mostly answers with nothing. The
// catalog's FLockForDataAccess guards the EXIF and movie records, FLock the list. List methods
// call each other with FLock held, so it has to be recursive.
constexpr int kCaptionLimit = 58;

// Blank for captions: spaces, tabs, CR, LF and NUL.
QString TrimCaption(const QString& AText)
{
    qsizetype b = 0, e = AText.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == QChar(0); };
    while (b < e && blank(AText[b])) ++b;
    while (e > b && blank(AText[e - 1])) --e;
    // When nothing but blanks was found, b equals e and the result is empty.
    return AText.mid(b, e - b);
}

// ExtractFileExt: from the last "." of the file name on, case kept; empty when none.
QString ExtractFileExt(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(u'/');
    const qsizetype dot = APath.lastIndexOf(u'.');
    // A dot in a folder name does not count: in "a.b/c" the dot is at 1 and the slash at 3, so the
    // result is empty. With neither character both are -1, which is empty as well.
    return dot > slash ? APath.mid(dot) : QString();
}

QString ExtractFileName(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(u'/');
    // A path without a slash is already a file name; one ending in a slash gives an empty name.
    return slash >= 0 ? APath.mid(slash + 1) : APath;
}

bool IsNan(TDateTime A)
{
    return std::isnan(A);
}

}  // namespace

// --- TcaItem ----------------------------------------------------------------------------

TcaItem::TcaItem(TVMCatalog* AOwner)
    : FOwner(AOwner),
      FProps(std::make_unique<TVMProperties>()),
      FID(TBSONObjectIdGenerator::GenId()),
      FSwapDate(std::numeric_limits<double>::quiet_NaN())
{
}

TcaItem::~TcaItem()
{
    // The catalog keeps the thumbnail and display buffer for this item, so they are dropped while
    // the pointer still identifies it. The catalog must therefore outlive its items.
    if (FOwner) {
        FOwner->DeleteThumbnail(this);
        FOwner->DeleteDisplayBuffer(this);
    }
    FIni = nullptr;
}

QString TcaItem::FilePath() const
{
    // The copy is used only while it exists as a file, checked on disk at each call; otherwise the
    // path falls back to the stored one.
    if (FIsCopied && !FCopyPath.isEmpty() && QFileInfo(FCopyPath).isFile()) return FCopyPath;
    return FFilePath;
}

QString TcaItem::FileExt() const
{
    // Taken from the stored path even after a copy, and in lower case, unlike FFileExt, which
    // keeps the case.
    return ExtractFileExt(FFilePath).toLower();
}

TVMExtType TcaItem::ExtType() const
{
    return FOwner ? FOwner->Exts().GetType(FileExt()) : TVMExtType::extTypeUnknown;
}

TIEBitmap* TcaItem::Bitmap()
{
    // A 1 x 1 bitmap is created on first use, so the result is not null. The item keeps ownership,
    // and FreeBitmap makes the pointer invalid.
    if (!FBitmap) FBitmap = std::make_unique<TIEBitmap>(1, 1);
    return FBitmap.get();
}

void TcaItem::FreeBitmap()
{
    FBitmap.reset();
}

void TcaItem::Delete()
{
    if (FOwner) {
        // A loader or a research may hold the item: let it finish first.
        FOwner->BeginAccess(this);
        // Taking the item out of the list moves ownership here, which keeps it alive until
        // EndAccess has used the pointer.
        std::unique_ptr<TcaItem> self = FOwner->FItems->Extract(this);
        FOwner->EndAccess(this);
        // This destroys the object the method runs on: no member may be touched after it, and the
        // caller's pointer is dead.
        self.reset();
    }
}

void TcaItem::SetBroken(bool AValue)
{
    // The exchange sets the flag and gets the old value in one step, so the buffer is dropped only
    // on a real change.
    if (FIsBrokenFile.exchange(AValue) != AValue) DeleteDisplayBuffer();
}

bool TcaItem::LeftRotate()
{
    // Left turns add 90 degrees: from 270 the sum 360 wraps to 0.
    FRotate = (FRotate + 90) % 360;
    DeleteDisplayBuffer();
    return true;
}

bool TcaItem::RightRotate()
{
    // Adding 270 equals subtracting 90 without going negative: 0 becomes 270, and 90 becomes 360
    // and so 0.
    FRotate = (FRotate + 270) % 360;
    DeleteDisplayBuffer();
    return true;
}

bool TcaItem::Rotate180()
{
    FRotate = (FRotate + 180) % 360;
    DeleteDisplayBuffer();
    return true;
}

bool TcaItem::IsImage()
{
    // The file type is looked at only after the parameters were loaded, so this call can read the
    // file.
    if (!LoadParams()) return false;
    const int t = FFileType;
    return (t >= 1 && t <= 14) || t == 16 || t == 17 || t == 19 || t == 21 || t == 24;
}

bool TcaItem::IsGeneralImage() const
{
    switch (ExtType()) {
    case TVMExtType::extTypeJpeg:
    case TVMExtType::extTypeTiff:
    case TVMExtType::extTypeBmp:
    case TVMExtType::extTypePng:
        return true;
    default:
        // Other extensions count only when the item is flagged as a fake JPEG.
        return FIsJpegFake;
    }
}

bool TcaItem::IsResearchTarget() const
{
    return FOwner && FOwner->Exts().IsResearchTarget(FileExt());
}

bool TcaItem::IsResearched() const
{
    if (FIsParamsResearched) return true;
    if (!FOwner) return false;
    const QString ext = FileExt();
    // A known extension that needs no research counts as researched from the start; an unknown one
    // does not.
    return FOwner->Exts().FindExtension(ext) >= 0 && !FOwner->Exts().IsResearchTarget(ext);
}

bool TcaItem::IsBroken()
{
    // The handler works on a local value, so its verdict overrides the answer without changing the
    // stored flag.
    bool broken = FIsBrokenFile;
    if (FOwner && FOwner->OnGetIsBroken) FOwner->OnGetIsBroken(FOwner, this, broken);
    return broken;
}

bool TcaItem::IsCopySkip()
{
    // Broken files are skipped unless the handler decides otherwise; ChooseCopyItem asks this for
    // its candidates.
    bool skip = FIsBrokenFile;
    if (FOwner && FOwner->OnGetCopySkip) FOwner->OnGetCopySkip(FOwner, this, skip);
    return skip;
}

bool TcaItem::IsIncludeCatalogInfo()
{
    bool include = !FIsBrokenFile;
    if (FOwner && FOwner->OnGetIncludeInCatalogInfo) FOwner->OnGetIncludeInCatalogInfo(FOwner, this, include);
    return include;
}

bool TcaItem::IsBusy() const
{
    return FOwner && FOwner->IsBusy(this);
}

TDateTime TcaItem::Date() const
{
    // NaN marks a date that is not set, so a swap date that is a number overrides all the others.
    if (!IsNan(FSwapDate)) return FSwapDate;
    if (!FIsParamsResearched) return FFileDate;
    std::unique_ptr<TieExifData> exif = GetExifDataCopy();
    // The first date set wins, in the order original, digitized, plain. The EXIF dates of a fake
    // JPEG are passed over.
    if (exif && !FIsJpegFake) {
        for (TDateTime d : {exif->DateTimeOriginal, exif->DateTimeDigitized, exif->DateTime})
            if (!IsNan(d)) return d;
        // An EXIF record without dates ends the search with the file date.
        return FFileDate;
    }
    if (ExtType() == TVMExtType::extTypeMovie) {
        std::unique_ptr<TieMovieData> movie = GetMovieDataCopy();
        if (movie) return IsNan(movie->Video.MetaCreatedAt) ? FFileDate : movie->Video.MetaCreatedAt;
    }
    return FFileDate;
}

TDateTime TcaItem::ShootingDate() const
{
    // Unlike Date(), this does not fall back to the file date: NaN tells the caller that no
    // shooting date is known.
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    if (!IsNan(FSwapDate)) return FSwapDate;
    if (!FIsParamsResearched) return none;
    std::unique_ptr<TieExifData> exif = GetExifDataCopy();
    if (exif) {
        for (TDateTime d : {exif->DateTimeOriginal, exif->DateTimeDigitized, exif->DateTime})
            if (!IsNan(d)) return d;
        return none;
    }
    if (ExtType() == TVMExtType::extTypeMovie) {
        std::unique_ptr<TieMovieData> movie = GetMovieDataCopy();
        // This can be NaN too, with the same meaning.
        if (movie) return movie->Video.MetaCreatedAt;
    }
    return none;
}

bool TcaItem::IsDateFromMeta() const
{
    // Looks at the metadata alone; a swap date has no influence on the answer.
    std::unique_ptr<TieExifData> exif = GetExifDataCopy();
    if (exif) return !IsNan(exif->DateTimeOriginal) || !IsNan(exif->DateTimeDigitized) || !IsNan(exif->DateTime);
    if (ExtType() != TVMExtType::extTypeMovie) return false;
    std::unique_ptr<TieMovieData> movie = GetMovieDataCopy();
    return movie && !IsNan(movie->Video.MetaCreatedAt);
}

QString TcaItem::Labels(int AIndex) const
{
    return AIndex >= 0 && AIndex < FLabels.size() ? FLabels[AIndex] : QString();
}

void TcaItem::SetLabels(int AIndex, const QString& AValue)
{
    if (AIndex < 0 || AIndex >= FLabels.size()) return;
    FLabels[AIndex] = AValue;
    DeleteDisplayBuffer();
}

void TcaItem::SetLabels(const QStringList& AValues)
{
    // An equal list changes nothing, so the display buffer is kept.
    if (AValues == FLabels) return;
    FLabels = AValues;
    DeleteDisplayBuffer();
}

int TcaItem::AddLabel(const QString& AName)
{
    const int found = FindLabel(AName);
    // Names are unique without regard to case: with "Sea" present, adding "sea" returns the
    // existing index and keeps the old spelling.
    if (found >= 0) return found;
    FLabels.append(AName);
    DeleteDisplayBuffer();
    return static_cast<int>(FLabels.size() - 1);
}

void TcaItem::DeleteLabel(int AIndex)
{
    if (AIndex < 0 || AIndex >= FLabels.size()) return;
    FLabels.removeAt(AIndex);
    DeleteDisplayBuffer();
}

void TcaItem::DeleteLabel(const QString& AName)
{
    // An unknown name gives index -1, which the overload above ignores.
    DeleteLabel(FindLabel(AName));
}

void TcaItem::DeleteAllLabel()
{
    FLabels.clear();
    DeleteDisplayBuffer();
}

int TcaItem::FindLabel(const QString& AName) const
{
    for (int i = 0; i < FLabels.size(); ++i)
        if (FLabels[i].compare(AName, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QString TcaItem::ParentFolder() const
{
    return VMExtractParentName(FilePath());
}

TVMIcon* TcaItem::Icon()
{
    if (!FOwner) return nullptr;
    TVMIconList& icons = FOwner->Icons();
    const QString ext = FileExt();
    const QString path = FilePath();
    // With the file on disk its icon can be added to the list; without it, only an entry already
    // there for the extension is looked up.
    TVMIcon* shell = QFileInfo(path).isFile() ? icons.Add(ext, path) : icons.FindItemEx(ext, false);
    const TVMExtType kind = ExtType();
    if (kind != TVMExtType::extTypeMovie && kind != TVMExtType::extTypeAudio) return shell;
    TVMIcon* own = icons.FindItemEx(kind == TVMExtType::extTypeMovie ? u"#MOVIE"_s : u"#MUSIC"_s, false);
    // Movies and audio files show the general icon of their kind, but with the description
    // belonging to this item's extension.
    if (own && shell) own->Info = shell->Info;
    return own;
}

// Stores a deep copy, so the caller keeps its own object; null removes the record. Without an
// owner there is no lock to take and nothing is stored.
void TcaItem::SetExifData(const TieExifData* AValue)
{
    if (!FOwner) return;
    QMutexLocker lock(&FOwner->FLockForDataAccess);
    if (!AValue) {
        FExifData.reset();
        return;
    }
    // The copy is completed before it replaces the old record, so an exception in Assign leaves
    // the old one in place.
    auto copy = std::make_unique<TieExifData>();
    copy->Assign(AValue);
    FExifData = std::move(copy);
}

// Follows the same rules as SetExifData: a deep copy under the data lock, with null removing the
// record.
void TcaItem::SetMovieData(const TieMovieData* AValue)
{
    if (!FOwner) return;
    QMutexLocker lock(&FOwner->FLockForDataAccess);
    if (!AValue) {
        FMovieData.reset();
        return;
    }
    auto copy = std::make_unique<TieMovieData>();
    copy->Assign(AValue);
    FMovieData = std::move(copy);
}

// Returns a copy owned by the caller, which can be read after the lock is released while another
// thread replaces the record. Null when there is no record or no owner.
std::unique_ptr<TieExifData> TcaItem::GetExifDataCopy() const
{
    if (!FOwner) return nullptr;
    QMutexLocker lock(&FOwner->FLockForDataAccess);
    if (!FExifData) return nullptr;
    auto copy = std::make_unique<TieExifData>();
    copy->Assign(FExifData.get());
    return copy;
}

std::unique_ptr<TieMovieData> TcaItem::GetMovieDataCopy() const
{
    if (!FOwner) return nullptr;
    QMutexLocker lock(&FOwner->FLockForDataAccess);
    if (!FMovieData) return nullptr;
    auto copy = std::make_unique<TieMovieData>();
    copy->Assign(FMovieData.get());
    return copy;
}

// The answer can be out of date once the lock is released, so a later GetExifDataCopy still has to
// be checked for null.
bool TcaItem::HasExifData() const
{
    if (!FOwner) return false;
    QMutexLocker lock(&FOwner->FLockForDataAccess);
    return FExifData != nullptr;
}

bool TcaItem::HasMovieData() const
{
    if (!FOwner) return false;
    QMutexLocker lock(&FOwner->FLockForDataAccess);
    return FMovieData != nullptr;
}

void TcaItem::SetThumbnail(const TIEBitmap* ABitmap)
{
    if (FOwner) FOwner->SetThumbnail(this, ABitmap);
}

std::unique_ptr<TIEBitmap> TcaItem::GetThumbnailCopy() const
{
    return FOwner ? FOwner->GetThumbnailCopy(this) : nullptr;
}

bool TcaItem::GetThumbnailCopy(TIEBitmap* ABitmap) const
{
    return FOwner && FOwner->GetThumbnailCopy(this, ABitmap);
}

void TcaItem::DeleteThumbnail()
{
    if (FOwner) FOwner->DeleteThumbnail(this);
}

bool TcaItem::HasThumbnail() const
{
    return FOwner && FOwner->HasThumbnail(this);
}

void TcaItem::SetDisplayBuffer(const TIEBitmap* ABitmap)
{
    if (FOwner) FOwner->SetDisplayBuffer(this, ABitmap);
}

std::unique_ptr<TIEBitmap> TcaItem::GetDisplayBufferCopy() const
{
    return FOwner ? FOwner->GetDisplayBufferCopy(this) : nullptr;
}

void TcaItem::DeleteDisplayBuffer()
{
    if (FOwner) FOwner->DeleteDisplayBuffer(this);
}

bool TcaItem::LoadThumbnail(int)
{
    if (!FOwner) return false;
    // Remembered before loading, so that an item already known as broken is not reported again.
    const bool wasBroken = FIsBrokenFile;
    const bool loaded = FOwner->WithAccess(this, [this] { return FOwner->DoLoadThumbnail(this); });
    // The thumbnail is done now, so no loader takes the item up: the verdict is given here.
    if (!loaded && !wasBroken) FOwner->ReportUnreadable(this);
    return loaded;
}

bool TcaItem::LoadThumbnail(const TIEBitmap* AIEBitmap, int AThreadID)
{
    // Without a bitmap this is an ordinary load from the item itself.
    if (!AIEBitmap) return LoadThumbnail(AThreadID);
    return FOwner && FOwner->WithAccess(this, [this, AIEBitmap] { return FOwner->DoLoadThumbnail(this, AIEBitmap); });
}

// Each call needs a matching EndAccess; the loading methods use WithAccess instead.
void TcaItem::BeginAccess()
{
    if (FOwner) FOwner->BeginAccess(this);
}

void TcaItem::EndAccess()
{
    if (FOwner) FOwner->EndAccess(this);
}

bool TcaItem::LoadParams()
{
    return FOwner && FOwner->WithAccess(this, [this] { return FOwner->DoLoadParams(this); });
}

bool TcaItem::LoadAndCheckParams()
{
    return FOwner && FOwner->WithAccess(this, [this] { return FOwner->DoLoadAndCheckParams(this); });
}

void TcaItem::SetCaptionText(const QString& AText)
{
    // Blank text is ignored, so a caption once set cannot be emptied here.
    if (TrimCaption(AText).isEmpty()) return;
    FCaption = AText;
    // The first caption also becomes the original one, from which FixCaption builds its names;
    // later calls leave it alone.
    if (TrimCaption(FOriginalCaption).isEmpty()) {
        FOriginalCaption = FCaption;
        DeleteDisplayBuffer();
    }
}

void TcaItem::SetStoredPath(const QString& APath)
{
    FFilePath = APath;
    // Keeps the case of the extension, because FixCaption appends it to the caption.
    FFileExt = ExtractFileExt(APath);
}

// --- TcaItems ---------------------------------------------------------------------------

TcaItems::TcaItems(TVMCatalog* AOwner) : FOwner(AOwner) {}

TcaItems::~TcaItems()
{
    FreeItems();
}

int TcaItems::Count() const
{
    QMutexLocker lock(&FLock);
    return static_cast<int>(FList.size());
}

TcaItem* TcaItems::Items(int AIndex) const
{
    QMutexLocker lock(&FLock);
    if (AIndex < 0 || AIndex >= static_cast<int>(FList.size())) return nullptr;
    // The list keeps ownership; the pointer is good only until the item is removed.
    return FList[static_cast<size_t>(AIndex)].get();
}

int TcaItems::IndexOf(const TcaItem* AItem) const
{
    QMutexLocker lock(&FLock);
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == AItem) return static_cast<int>(i);
    return -1;
}

TcaItemList TcaItems::Snapshot() const
{
    // Copies the pointers so that callers can loop without holding the lock. The items are not
    // kept alive by it.
    QMutexLocker lock(&FLock);
    TcaItemList list;
    list.reserve(static_cast<qsizetype>(FList.size()));
    for (const auto& item : FList) list.append(item.get());
    return list;
}

// Refuses extensions that are not enabled and paths already listed. Paths are compared with case,
// against FilePath(), which for a copied item can be the copy's path. The Add methods hold FLock
// from this check to the append, so no other thread can slip in the same path.
bool TcaItems::Refused(const QString& APath) const
{
    if (!FOwner->Exts().IsEnabled(ExtractFileExt(APath))) return true;
    for (const auto& item : FList)
        if (item->FilePath() == APath) return true;
    return false;
}

TcaItem* TcaItems::Add(const QString& AFilePath, const TVMProperties* AProps)
{
    QMutexLocker lock(&FLock);
    if (Refused(AFilePath)) return nullptr;
    TVMFile record;
    if (VMGetFileInfo(AFilePath, record)) return AddRecord(record, AProps);
    // A path whose file facts cannot be read is still added, just without size and date from the
    // disk.
    FList.push_back(std::make_unique<TcaItem>(FOwner));
    TcaItem* item = FList.back().get();
    item->SetStoredPath(AFilePath);
    item->SetCaptionText(ExtractFileName(AFilePath));
    FinishAdd(item, AProps);
    return item;
}

TcaItem* TcaItems::Add(const TVMFileEx* AFile)
{
    if (!AFile) return nullptr;
    QMutexLocker lock(&FLock);
    if (Refused(AFile->Path())) return nullptr;
    TVMFile record;
    record.Path = AFile->Path();
    record.Size = AFile->Size();
    record.Date = AFile->Date();
    record.IsDir = AFile->IsDir();
    // The item gets its caption from the file name first; LoadProps then applies the file's own
    // properties over it.
    TcaItem* item = AddRecord(record, nullptr);
    LoadProps(item, &AFile->Props());
    return item;
}

TcaItem* TcaItems::Add(const TVMFile& AFile, const TVMProperties* AProps)
{
    QMutexLocker lock(&FLock);
    if (Refused(AFile.Path)) return nullptr;
    return AddRecord(AFile, AProps);
}

// Takes over a finished item as it is: neither the refusal check nor the caption fix is applied.
void TcaItems::Add(std::unique_ptr<TcaItem> AItem)
{
    if (!AItem) return;
    QMutexLocker lock(&FLock);
    FList.push_back(std::move(AItem));
}

// Called with FLock held and after Refused. The item is appended before its caption is fixed,
// because FindItem leaves out the last entry.
TcaItem* TcaItems::AddRecord(const TVMFile& AFile, const TVMProperties* AProps)
{
    FList.push_back(std::make_unique<TcaItem>(FOwner));
    TcaItem* item = FList.back().get();
    item->SetStoredPath(AFile.Path);
    item->FFileSize = AFile.Size;
    item->FFileDate = AFile.Date;
    item->SetCaptionText(ExtractFileName(AFile.Path));
    FinishAdd(item, AProps);
    return item;
}

void TcaItems::FinishAdd(TcaItem* AItem, const TVMProperties* AProps)
{
    // Without a bag the caption is still made unique.
    if (AProps)
        LoadProps(AItem, AProps);
    else
        FixCaption(IndexOf(AItem));
}

void TcaItems::LoadProps(TcaItem* AItem, const TVMProperties* AProps)
{
    if (!AItem || !AProps) return;
    QMutexLocker lock(&FLock);
    QString text;
    if (AProps->TryGetString(u"Caption"_s, text) && !text.isEmpty()) AItem->SetCaptionText(text);
    // Has to come before FixCaption, which builds the caption from this text.
    if (AProps->TryGetString(u"OriginalCaption"_s, text) && !text.isEmpty()) AItem->FOriginalCaption = text;
    FixCaption(IndexOf(AItem));
    qint32 number = 0;
    if (AProps->TryGetInteger(u"GroupCode"_s, number)) AItem->FGroupCode = number;
    if (AProps->TryGetInteger(u"Rotate"_s, number)) AItem->ReplaceRotate(number);
    bool flag = false;
    if (AProps->TryGetBoolean(u"IsVirtual"_s, flag)) AItem->FIsVirtual = flag;
    if (AProps->TryGetString(u"ParentMovieName"_s, text)) AItem->FParentMovieName = text;
    QStringList labels;
    if (AProps->TryGetStringArray(u"Labels"_s, labels)) AItem->FLabels = labels;
    TDateTime date = 0;
    if (AProps->TryGetDateTime(u"SwapDate"_s, date)) AItem->FSwapDate = date;
    if (AProps->TryGetInteger(u"ImageWidth"_s, number)) AItem->FImageWidth = number;
    if (AProps->TryGetInteger(u"ImageHeight"_s, number)) AItem->FImageHeight = number;
    void* pointer = nullptr;
    if (AProps->TryGetPointer(u"Pointer"_s, pointer)) AItem->FPointer = pointer;
    // A caller may pass the item's own bag, which must not be assigned to itself.
    if (AProps != AItem->FProps.get()) AItem->FProps->Assign(*AProps);
    // These values now live in fields, so they are removed from the bag, which would otherwise
    // hold outdated duplicates.
    for (const char16_t* key : {u"Caption", u"OriginalCaption", u"GroupCode", u"Rotate", u"IsVirtual", u"Labels",
                                u"SwapDate", u"ImageWidth", u"ImageHeight", u"Pointer"})
        AItem->FProps->Delete(QString::fromUtf16(key));
}

void TcaItems::FixCaption(int AIndex)
{
    QMutexLocker lock(&FLock);
    if (AIndex < 0 || AIndex >= static_cast<int>(FList.size())) return;
    TcaItem* item = FList[static_cast<size_t>(AIndex)].get();
    // Starting from the original caption keeps counters from piling up: a second run does not turn
    // "a(1).jpg" into "a(1)(1).jpg".
    const QString name = !item->FOriginalCaption.isEmpty() ? item->FOriginalCaption : ExtractFileName(item->FilePath());
    const QString nameExt = ExtractFileExt(name);
    QString base = name.left(name.size() - nameExt.size());
    // The limit covers base and extension: ".jpg" leaves 58 - 4 = 54 characters for the base. An
    // extension longer than the limit leaves 0, not a negative number. A counter added below comes
    // on top of this.
    const qsizetype room = std::max<qsizetype>(0, kCaptionLimit - nameExt.size());
    if (base.size() > room) {
        base.truncate(room);
        // The cut may fall inside a surrogate pair; the lone first half is removed so that the
        // text stays valid UTF-16.
        if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
    }
    QString candidate = base + item->FFileExt;
    // Counts up until the name is free: with "a.jpg" and "a(1).jpg" taken, the result is
    // "a(2).jpg".
    for (int n = 1; FindItem(candidate); ++n) candidate = base + u'(' + QString::number(n) + u')' + item->FFileExt;
    item->FCaption = candidate;
}

TcaItem* TcaItems::FindItem(const QString& ACaption) const
{
    QMutexLocker lock(&FLock);
    // The last entry is left out, because a newly appended item sits there and would find its own
    // caption. Case is ignored.
    for (size_t i = 0; i + 1 < FList.size(); ++i)
        if (FList[i]->FCaption.compare(ACaption, Qt::CaseInsensitive) == 0) return FList[i].get();
    return nullptr;
}

void TcaItems::FreeItems()
{
    QMutexLocker lock(&FLock);
    while (!FList.empty()) {
        // Each item leaves the list before it is destroyed, so code reached from its destructor
        // does not find a half-destroyed entry there.
        std::unique_ptr<TcaItem> item = std::move(FList.front());
        FList.erase(FList.begin());
        item.reset();
    }
}

std::unique_ptr<TcaItem> TcaItems::Extract(TcaItem* AItem)
{
    QMutexLocker lock(&FLock);
    for (auto it = FList.begin(); it != FList.end(); ++it) {
        if (it->get() != AItem) continue;
        // Ownership passes to the caller, and the item is not destroyed here; an item not in the
        // list gives null.
        std::unique_ptr<TcaItem> item = std::move(*it);
        FList.erase(it);
        return item;
    }
    return nullptr;
}

void TcaItems::Sort(const std::function<bool(const TcaItem*, const TcaItem*)>& ALess)
{
    QMutexLocker lock(&FLock);
    // Items that compare equal keep their order. ALess must be a strict ordering, false for equal
    // items, and it runs with FLock held, so it must not wait for a thread that needs the list.
    std::stable_sort(FList.begin(), FList.end(),
                     [&](const std::unique_ptr<TcaItem>& A, const std::unique_ptr<TcaItem>& B) {
                         return ALess(A.get(), B.get());
                     });
}
