// The catalog: contents, counts, groups, labels, image lists and the temporary folder.
#include "VMCatalog.h"

#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarNumber.h"
#include "VERarSystemGui.h"
#include "VMClassIcons.h"
#include "VMFiles.h"
#include "VMIEBitmap.h"
#include "VMIEImageList.h"
#include "VMLogger.h"
#include "VMMediaData.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace {

QString WithDelimiter(const QString& APath)
{
    return APath.endsWith(u'/') ? APath : APath + u'/';
}

// The folder as it really is (links resolved, "." and ".." gone), with a trailing "/";
// for a folder that does not exist yet, its nearest existing parent resolved plus the rest.
QString ResolvedFolder(const QString& APath)
{
    QString path = QDir::cleanPath(QDir(APath).absolutePath());
    QString rest;
    // Moves missing trailing parts from path to rest. With only "/tmp" existing, "/tmp/a/b" gives
    // rest "/b", then "/a/b", and path ends as "/tmp". A slash at index 0 ends the walk, since
    // cutting there would leave an empty path.
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash <= 0) break;
        rest = path.mid(slash) + rest;
        path = path.left(slash);
    }
    // canonicalFilePath is empty for a path that does not exist, which happens when the loop
    // stopped at a missing top-level folder; the cleaned path is used then.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return WithDelimiter((canonical.isEmpty() ? path : canonical) + rest);
}

}  // namespace

TVMCatalog::TVMCatalog()
    : FIcons(std::make_unique<TVMIconList>()),
      FItems(std::make_unique<TcaItems>(this)),
      FExts(std::make_unique<TVMExts>()),
      FWindow(std::make_unique<QObject>())
{
    // The address of a live object is unique within the process, so two catalogs get image lists
    // with different names.
    const QString handle = QString::number(reinterpret_cast<quintptr>(FWindow.get()));
    FThumbnails = std::make_unique<TVMIEImageList>(u"VMCatalog_Thumbnails_"_s + handle, TVMIEImageListMode::modeHolder);
    FDisplayBuffers = std::make_unique<TVMIEImageList>(u"VMCatalog_Buffers_"_s + handle, TVMIEImageListMode::modeHolder);
    FThumbnails->SetMaxSize(ImageListMaxSize);
    FDisplayBuffers->SetMaxSize(ImageListMaxSize);
    FExts->SetDefaultExtSetting();
    // Passes the setting on to both image lists, so it has to come after they are made.
    SetAllowCacheSwap(true);
    // A missing icon is logged and skipped, so the catalog can be built without it.
    for (const auto& [name, kind] : {std::pair{u"#MOVIE"_s, u"MOVIE"_s}, std::pair{u"#MUSIC"_s, u"MUSIC"_s}}) {
        try {
            FIcons->Add(name, QString(), VMLoadIconFromResource(u"KR_ICON"_s, kind + u"_16"_s, 16, 16),
                        VMLoadIconFromResource(u"KR_ICON"_s, kind + u"_32"_s, 32, 32), QIcon());
        } catch (const std::exception& e) {
            VMLog(u"TVMCatalog"_s, u"Icon "_s + name + u": "_s + QString::fromLocal8Bit(e.what()),
                  TVMLogType::ltExclamation);
        }
    }
}

// The threads are stopped before the items they work on are freed. FItems is reset by hand because
// the image lists are declared after it and would otherwise be destroyed first, while an item
// drops its images from them when it is freed.
TVMCatalog::~TVMCatalog()
{
    StopCopyThread();
    Clear();
    StopThumbThread();
    FItems.reset();
}

void TVMCatalog::SetAllowCacheSwap(bool AValue)
{
    FThumbnails->SetAllowSwap(AValue);
    FDisplayBuffers->SetAllowSwap(AValue);
    FAllowCacheSwap = AValue;
}

void TVMCatalog::SetTempRootPath(const QString& AValue)
{
    if (AValue == FTempRootPath) return;
    auto deleteTree = [this](const QString& APath) {
        if (APath.trimmed().isEmpty()) return;
        // Both sides are resolved before they are compared, so a link or ".." in APath cannot make
        // a folder elsewhere look as if it lay under the root. A blank root refuses every
        // deletion.
        const QString root = ProgramTempRoot.trimmed().isEmpty() ? QString() : ResolvedFolder(ProgramTempRoot);
        const QString target = ResolvedFolder(APath);
        // Both paths end in "/", so the root "/tmp/kr/" matches "/tmp/kr/a/" but not "/tmp/krx/".
        if (root.isEmpty() || !target.startsWith(root)) {
            VMLog(u"TVMCatalog.TempRootPath"_s, u"not below the temporary root, left -> "_s + APath,
                  TVMLogType::ltExclamation);
            return;
        }
        VMDeleteDirectory(target, false);
    };
    // The old tree has to go before FTempRootPath is overwritten, as its path is kept nowhere else
    // here. The new folder's tree is then deleted as well, to drop leftovers, and the folder is
    // made again below.
    if (DeleteTemp) deleteTree(FTempRootPath);
    FTempRootPath = AValue.isEmpty() ? QString() : WithDelimiter(AValue);
    if (DeleteTemp) deleteTree(FTempRootPath);
    if (!FTempRootPath.isEmpty()) VMForceDirectories(FTempRootPath);
}

// --- contents ----------------------------------------------------------------------------

void TVMCatalog::Clear()
{
    // The loaders must have ended before the items are freed, because they may be working on one
    // of them.
    StopThumbThread();
    FItems->FreeItems();
    ClearDisplayBuffers();
    ClearThumbnails();
}

void TVMCatalog::ClearCopiedFlag()
{
    for (TcaItem* item : FItems->Snapshot()) item->SetIsCopied(false);
}

void TVMCatalog::SortItems()
{
    // Captions are compared by locale rules and without case. Numeric mode is off by default, so
    // "img10" sorts before "img2".
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    FItems->Sort([&](const TcaItem* A, const TcaItem* B) { return collator.compare(A->Caption(), B->Caption()) < 0; });
}

TcaItem* TVMCatalog::FindItem(const QString& ACaption) const
{
    return FItems->FindItem(ACaption);
}

TcaItem* TVMCatalog::FindItemWithID(const QString& AID) const
{
    // The lock covers only the walk. The returned item still belongs to the list, so the pointer
    // is good only until that item is deleted.
    QMutexLocker lock(&FItems->Lock());
    for (const auto& item : FItems->FList)
        if (item->ID().compare(AID, Qt::CaseInsensitive) == 0) return item.get();
    return nullptr;
}

TcaItem* TVMCatalog::FindItemWithFilePath(const QString& APath) const
{
    QMutexLocker lock(&FItems->Lock());
    // Compares with the path in use now, case-sensitively: once an item's copy is made and exists,
    // its copy path matches and the imported path no longer does.
    for (const auto& item : FItems->FList)
        if (item->FilePath() == APath) return item.get();
    return nullptr;
}

TcaItem* TVMCatalog::FindItemWithCopyFileName(const QString& AFile) const
{
    QMutexLocker lock(&FItems->Lock());
    // Only the last path component counts, so of two copies with the same name in different
    // folders the one earlier in the list is returned.
    for (const auto& item : FItems->FList)
        if (QFileInfo(item->CopyPath()).fileName().compare(AFile, Qt::CaseInsensitive) == 0) return item.get();
    return nullptr;
}

std::unique_ptr<TVMFilesEx> TVMCatalog::GetFilesEx() const
{
    // Held for the whole export so that the list cannot change halfway. GetMovieDataCopy takes the
    // data-access lock inside it, so no code may take the two locks in the opposite order.
    QMutexLocker lock(&FItems->Lock());
    if (FItems->FList.empty()) return nullptr;
    auto files = std::make_unique<TVMFilesEx>();
    for (const auto& item : FItems->FList) {
        TVMFileEx* entry = files->Add(TVMFile{item->StoredFilePath(), item->FileSize(), item->FileDate(), false, 0});
        entry->SetSortTag(item->CopyPath());
        // The item's own properties are copied first, so the values set below replace any that
        // have the same names.
        entry->Props().Assign(item->Props());
        entry->Props().SetString(u"Name"_s, QFileInfo(item->OriginalCaption()).fileName());
        entry->Props().SetInteger(u"GroupCode"_s, item->GroupCode());
        entry->Props().SetInteger(u"Rotate"_s, item->Rotate());
        if (item->ExtType() == TVMExtType::extTypeMovie) {
            // Null when the item has no movie data; the entry then gets no "Duration" from here.
            std::unique_ptr<TieMovieData> movie = item->GetMovieDataCopy();
            if (movie) entry->Props().SetExtended(u"Duration"_s, movie->LengthSec);
        }
    }
    return files;
}

// --- counts ------------------------------------------------------------------------------

int TVMCatalog::GoodCount()
{
    int count = 0;
    // Walks a copy of the list, so the list lock is not held across the IsBroken calls. The other
    // counts do the same.
    for (TcaItem* item : FItems->Snapshot())
        if (!item->IsBroken()) ++count;
    return count;
}

bool TVMCatalog::IsAllExists() const
{
    // A folder at the path counts as missing. An empty catalog gives true, as it does in the two
    // checks that follow.
    for (TcaItem* item : FItems->Snapshot())
        if (!QFileInfo(item->FilePath()).isFile()) return false;
    return true;
}

bool TVMCatalog::IsAllLoadThumbnailDone() const
{
    for (TcaItem* item : FItems->Snapshot())
        if (!item->IsLoadThumbnailDone()) return false;
    return true;
}

bool TVMCatalog::IsAllCopied()
{
    // Only an item that has a CopyPath and is not skipped can hold the answer at false.
    for (TcaItem* item : FItems->Snapshot())
        if (!item->IsCopySkip() && !item->IsCopied() && !item->CopyPath().isEmpty()) return false;
    return true;
}

qint64 TVMCatalog::GetTotalSize() const
{
    qint64 total = 0;
    for (TcaItem* item : FItems->Snapshot()) total += item->FileSize();
    return total;
}

qint64 TVMCatalog::GetCopyTargetSize()
{
    qint64 total = 0;
    for (TcaItem* item : FItems->Snapshot())
        if (!item->IsCopySkip()) total += item->FileSize();
    return total;
}

int TVMCatalog::CopyProgress()
{
    // Progress is counted in items, not bytes: with four items to copy, one of them done,
    // VMPercent gets 1 and 4. Items without a CopyPath count on neither side, so it gets 0 and 0
    // when there is nothing to copy.
    qint64 copied = 0, countable = 0;
    for (TcaItem* item : FItems->Snapshot()) {
        if (item->CopyPath().isEmpty()) continue;
        if (item->IsCopied()) ++copied;
        if (!item->IsCopySkip()) ++countable;
    }
    return VMPercent(copied, countable);
}

TcaTotalInfo TVMCatalog::GetCatalogInfo(const TcaItemList* AList, double AMovietizedImageDuration) const
{
    TcaTotalInfo info;
    if (!AList) return info;
    for (TcaItem* item : *AList) {
        if (!item) continue;
        const TVMExtType kind = item->ExtType();
        info.TotalSize += item->FileSize();
        ++info.TotalNum;
        switch (kind) {
        case TVMExtType::extTypeRaw: ++info.RawNum; break;
        case TVMExtType::extTypeMovie: {
            ++info.MovieNum;
            std::unique_ptr<TieMovieData> movie = item->GetMovieDataCopy();
            // A movie without a video track is counted in MovieNum but adds no playing time.
            if (movie && movie->HasVideo) info.TotalMovieLengthSec += movie->LengthSec;
            break;
        }
        case TVMExtType::extTypeAudio: ++info.MusicNum; break;
        case TVMExtType::extTypeISO: ++info.ISONum; break;
        case TVMExtType::extTypeJpeg: ++info.JpegNum; break;
        case TVMExtType::extTypeHeic: ++info.HeicNum; break;
        case TVMExtType::extTypeBmp: ++info.BmpNum; break;
        case TVMExtType::extTypeTiff: ++info.TiffNum; break;
        case TVMExtType::extTypePng:
            // A PNG marked as a PDF image is left out here and counted in PDFImageNum below, so it
            // does not appear under both.
            if (!item->Props().GetBoolean(u"IsPDFImage"_s)) ++info.PngNum;
            break;
        default: break;
        }
        // Everything except movies and audio is given the still-image time, RAW and ISO items
        // included. Three JPEGs at 5 seconds and one 10-second movie make 3 * 5 + 10 = 25; a
        // duration of zero or less adds nothing.
        if (kind != TVMExtType::extTypeMovie && kind != TVMExtType::extTypeAudio && AMovietizedImageDuration > 0)
            info.TotalMovieLengthSec += AMovietizedImageDuration;
        if (item->Props().GetBoolean(u"IsVideoFrame"_s)) ++info.VideoFrameNum;
        if (item->Props().GetBoolean(u"IsPDFImage"_s)) ++info.PDFImageNum;
    }
    return info;
}

int TVMCatalog::GetItemCountWhichHasProperty(const QString& AName)
{
    const QString name = AName.trimmed();
    if (name.isEmpty()) return 0;
    int count = 0;
    for (TcaItem* item : FItems->Snapshot())
        if (item->IsIncludeCatalogInfo() && item->Props().ItemExists(name)) ++count;
    return count;
}

bool TVMCatalog::ExtTypeExists(TVMExtType AKind)
{
    for (TcaItem* item : FItems->Snapshot())
        if (!item->IsBroken() && item->ExtType() == AKind) return true;
    return false;
}

bool TVMCatalog::IsGeneralImage(const TcaItem* AItem)
{
    return AItem && AItem->IsGeneralImage();
}

// --- groups and labels ---------------------------------------------------------------------

void TVMCatalog::FixGroupCode()
{
    QMutexLocker lock(&FItems->Lock());
    // Closes the gaps between group codes and keeps their order, since the map iterates by
    // ascending code. Codes 7, 3, 7, 10 map as 3 to 0, 7 to 1 and 10 to 2, so the items end up
    // with 1, 0, 1, 2.
    std::map<int, int> positions;
    for (const auto& item : FItems->FList) positions[item->GroupCode()] = 0;
    int next = 0;
    for (auto& [code, position] : positions) position = next++;
    for (const auto& item : FItems->FList) item->SetGroupCode(positions[item->GroupCode()]);
}

int TVMCatalog::GetNewGroupCode()
{
    // FixGroupCode takes the same lock again, which works only because the mutex is recursive.
    // Holding it here keeps the codes from changing between the renumbering and the count.
    QMutexLocker lock(&FItems->Lock());
    // After this the codes in use are 0 to n - 1, so the number of different codes is the first
    // free one: 3 for the codes 0, 1 and 2, and 0 for an empty catalog. Group codes read before
    // the call may be out of date.
    FixGroupCode();
    std::map<int, int> codes;
    for (const auto& item : FItems->FList) codes[item->GroupCode()] = 0;
    return static_cast<int>(codes.size());
}

void TVMCatalog::RebuildAllLabels(bool AAllowCopySkipItem)
{
    // Refreshes the stored list behind AllLabels(). RenameLabel and DeleteLabel work on lists of
    // their own, so this has to be called after them for AllLabels() to show the change.
    RebuildAllLabels(FAllLabels, AAllowCopySkipItem);
}

void TVMCatalog::RebuildAllLabels(QStringList& ALabels, bool AAllowCopySkipItem)
{
    ALabels.clear();
    for (TcaItem* item : FItems->Snapshot()) {
        if (item->LabelCount() == 0 || (!AAllowCopySkipItem && item->IsCopySkip())) continue;
        // Labels that differ only in case are listed once, in the spelling met first.
        for (const QString& label : item->LabelList())
            if (!ALabels.contains(label, Qt::CaseInsensitive)) ALabels.append(label);
    }
}

bool TVMCatalog::RenameLabel(const QString& AFrom, const QString& ATo)
{
    QStringList labels;
    // Labels found only on copy-skipped items are not in this list, so they can neither be renamed
    // nor block a new name. Once the check passes, the loop changes skipped items too.
    RebuildAllLabels(labels, false);
    // The comparison ignores case, so a change of case alone, such as "Sea" to "sea", is refused
    // because the new name is already found.
    if (!labels.contains(AFrom, Qt::CaseInsensitive) || labels.contains(ATo, Qt::CaseInsensitive)) return false;
    for (TcaItem* item : FItems->Snapshot()) {
        if (item->FindLabel(AFrom) < 0) continue;
        item->DeleteLabel(AFrom);
        item->AddLabel(ATo);
    }
    return true;
}

bool TVMCatalog::DeleteLabel(const QString& AName)
{
    QStringList labels;
    RebuildAllLabels(labels, false);
    // As in RenameLabel, a label carried only by copy-skipped items counts as absent and gives
    // false.
    if (!labels.contains(AName, Qt::CaseInsensitive)) return false;
    for (TcaItem* item : FItems->Snapshot()) item->DeleteLabel(AName);
    return true;
}

// --- image lists ------------------------------------------------------------------------------

void TVMCatalog::SetThumbnail(const TcaItem* AItem, const TIEBitmap* ABitmap)
{
    if (AItem) FThumbnails->SetImage(AItem, ABitmap);
}

std::unique_ptr<TIEBitmap> TVMCatalog::GetThumbnailCopy(const TcaItem* AItem) const
{
    return AItem ? FThumbnails->GetImageCopy(AItem) : nullptr;
}

bool TVMCatalog::GetThumbnailCopy(const TcaItem* AItem, TIEBitmap* ABitmap) const
{
    return AItem && ABitmap && FThumbnails->GetImageCopy(AItem, ABitmap);
}

void TVMCatalog::DeleteThumbnail(const TcaItem* AItem)
{
    // The list is checked too: it is made in the constructor's body, later than FItems, and items
    // call this when they are freed.
    if (AItem && FThumbnails) FThumbnails->DeleteImage(AItem);
}

bool TVMCatalog::HasThumbnail(const TcaItem* AItem) const
{
    return AItem && FThumbnails->Find(AItem);
}

void TVMCatalog::SetDisplayBuffer(const TcaItem* AItem, const TIEBitmap* ABitmap)
{
    if (AItem) FDisplayBuffers->SetImage(AItem, ABitmap);
}

std::unique_ptr<TIEBitmap> TVMCatalog::GetDisplayBufferCopy(const TcaItem* AItem) const
{
    return AItem ? FDisplayBuffers->GetImageCopy(AItem) : nullptr;
}

void TVMCatalog::DeleteDisplayBuffer(const TcaItem* AItem)
{
    if (AItem && FDisplayBuffers) FDisplayBuffers->DeleteImage(AItem);
}

bool TVMCatalog::HasDisplayBuffer(const TcaItem* AItem) const
{
    return AItem && FDisplayBuffers->Find(AItem);
}

void TVMCatalog::ClearThumbnails()
{
    // Does not reset the items' IsLoadThumbnailDone marks, so an item may count as done and have
    // no thumbnail.
    FThumbnails->ClearImages();
}

void TVMCatalog::ClearDisplayBuffers()
{
    FDisplayBuffers->ClearImages();
}
