/*
 * Holds the discs, disc images and export records of an order in three lists that own their items
 * through unique pointers, so a pointer returned by Add stays good while the list grows and dies
 * when its item is deleted or the list is cleared. Items point back to their list and find their
 * own index by searching it. Image and export lists look for a matching record before adding, so a
 * repeated Add updates the record. Export records can also fill a file list from the files.ini in
 * their directory, and discs take file properties from an outside list by path.
 */
#include "VMShopDisc.h"

#include "VERarDateTime.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMLog.h"

#include <QFileInfo>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// Compares addresses, not contents, and takes linear time. The result is -1 for an item without an
// owner or one no longer in the list, and an index goes stale once an earlier item is deleted.
template <typename L, typename I>
int indexIn(const L& AList, const I* AItem)
{
    if (!AList) return -1;
    for (int i = 0; i < AList->Count(); ++i)
        if (AList->Items(i) == AItem) return i;
    return -1;
}

// Frees the items from the last to the first.
template <typename V>
void clearBackwards(V& AItems)
{
    while (!AItems.empty()) AItems.pop_back();
}

}  // namespace

// --- Discs ---------------------------------------------------------------------------

int TcmShopDataDisc::ItemIndex() const
{
    return indexIn(FOwner, this);
}

// Renumbers the group codes to a gapless run from 0 while keeping their order and which files
// share a group: codes 5, 2, 5, 9 become 1, 0, 1, 2. An entry without a code counts as 0.
void TcmShopDataDisc::FixGroupCode()
{
    QList<qint32> codes;
    for (const auto& entry : Items.List()) {
        const qint32 code = entry->Props().GetInteger(u"GroupCode"_s, 0);
        if (!codes.contains(code)) codes.append(code);
    }
    // The distinct codes must be sorted and complete before any entry is rewritten, because the
    // position in this list is the new code.
    std::sort(codes.begin(), codes.end());
    for (const auto& entry : Items.List())
        entry->Props().SetInteger(u"GroupCode"_s, qint32(codes.indexOf(entry->Props().GetInteger(u"GroupCode"_s, 0))));
}

// Entries with no counterpart of the same path in the given list keep the properties they have.
void TcmShopDataDisc::CopyPropsFromFiles(const TVMFilesEx& AFilesEx)
{
    for (const auto& entry : Items.List()) {
        const TVMFileEx* source = AFilesEx.FindItem(entry->Path(), false);
        if (source) entry->Props().Assign(source->Props());
    }
}

TcmShopDataDiscs::TcmShopDataDiscs() : DiscType(TcmGoodsDiscType::dtNone) {}

TcmShopDataDiscs::~TcmShopDataDiscs()
{
    Goods = nullptr;
    // Clearing here, in the destructor body, destroys the discs from last to first while the
    // members of their owner still exist.
    Clear();
}

TcmShopDataDisc* TcmShopDataDiscs::Add(qint64 AFreeSize, qint64 AOriginFreeSize)
{
    auto disc = std::make_unique<TcmShopDataDisc>(this);
    disc->FreeSize = AFreeSize;
    disc->OriginFreeSize = AOriginFreeSize;
    FItems.push_back(std::move(disc));
    return FItems.back().get();
}

// An index out of range is ignored. Otherwise the disc is destroyed and the discs behind it move
// down by one.
void TcmShopDataDiscs::DeleteItem(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return;
    FItems.erase(FItems.begin() + AIndex);
}

void TcmShopDataDiscs::Clear()
{
    clearBackwards(FItems);
}

void TcmShopDataDiscs::AllFixGroupCode()
{
    for (const auto& disc : FItems) disc->FixGroupCode();
}

void TcmShopDataDiscs::CopyPropsFromFiles(const TVMFilesEx& AFilesEx)
{
    for (const auto& disc : FItems) disc->CopyPropsFromFiles(AFilesEx);
}

// --- Disc images ---------------------------------------------------------------------

int TcmShopDataDiscImage::ItemIndex() const
{
    return indexIn(FOwner, this);
}

// Type, goods, parent goods and disc number together identify an image. Adding disc 2 of the same
// goods again with another image file changes the existing record and returns it, so the list
// doesn't grow.
TcmShopDataDiscImage* TcmShopDataDiscImages::Add(TcmGoodsDiscType ADiscType, TcmGoods* AGoods,
                                                 TcmGoods* AParentGoods, const QString& ADiscLabel,
                                                 const QString& AImageFile, const QString& AImageFileRel,
                                                 const QString& AOriginalDir, qint32 ADiscNo, qint32 AMaxDiscNo)
{
    TcmShopDataDiscImage* image = FindItem(ADiscType, AGoods, AParentGoods, ADiscNo);
    if (!image) {
        FItems.push_back(std::make_unique<TcmShopDataDiscImage>(this));
        image = FItems.back().get();
    }
    image->FOwner = this;
    image->DiscType = ADiscType;
    image->Goods = AGoods;
    image->ParentGoods = AParentGoods;
    image->DiscLabel = ADiscLabel;
    image->ImageFile = AImageFile;
    image->ImageFileRel = AImageFileRel;
    image->OriginalDir = AOriginalDir;
    image->DiscNo = ADiscNo;
    image->MaxDiscNo = AMaxDiscNo;
    return image;
}

TcmShopDataDiscImage* TcmShopDataDiscImages::FindItem(TcmGoodsDiscType ADiscType, const TcmGoods* AGoods,
                                                      const TcmGoods* AParentGoods, qint32 ADiscNo) const
{
    for (const auto& image : FItems)
        if (image->DiscType == ADiscType && image->Goods == AGoods && image->ParentGoods == AParentGoods &&
            image->DiscNo == ADiscNo)
            return image.get();
    return nullptr;
}

void TcmShopDataDiscImages::DeleteItem(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return;
    FItems.erase(FItems.begin() + AIndex);
}

void TcmShopDataDiscImages::Clear()
{
    clearBackwards(FItems);
}

// --- Export records ------------------------------------------------------------------

int TcmShopDataExportedInfo::ItemIndex() const
{
    return indexIn(FOwner, this);
}

// Returns false only when files.ini is absent. True means that the file was there, even if entries
// were skipped or reading stopped on an exception.
bool TcmShopDataExportedInfo::LoadFiles()
{
    // Cleared before the check, so a missing files.ini leaves an empty list and not the entries of
    // an earlier load.
    Files.Clear();
    // The name is appended directly, so OriginalDir has to end with a separator.
    const QString iniFile = OriginalDir + u"files.ini"_s;
    if (!QFileInfo(iniFile).isFile()) return false;
    try {
        TVMIniFile ini(iniFile);
        const qint32 fileNum = ini.ReadInteger(u":Info"_s, u"FileNum"_s, 0);
        // Only the sections present can be read, whatever the count says.
        std::map<qint32, QString> numbered;
        QStringList sections;
        ini.ReadSectionsInOrder(&sections);
        for (const QString& section : sections) {
            if (!section.startsWith(u"File"_s)) continue;
            bool ok = false;
            const qint32 k = section.mid(4).toInt(&ok);
            // Rebuilding the name admits only the exact spelling: "File01" also parses as 1 but
            // differs from "File1" and is dropped. With FileNum 3, "File4" is dropped too. The map
            // then orders by number, so File10 comes after File2 wherever they stand in the file.
            if (ok && k >= 1 && k <= fileNum && section == u"File"_s + QString::number(k)) numbered[k] = section;
        }
        const QString base = OriginalDir + u"MISC/"_s;
        for (const auto& [k, section] : numbered) {
            const QString relative = ini.ReadString(section, u"RelativePath"_s, QString());
            if (relative.isEmpty()) continue;
            // The separators are changed in a copy, since replace works in place and the
            // RelativePath property below keeps the text as it was read.
            const QString path = VMExpandRelativePath(base, QString(relative).replace(u'\\', u'/'));
            TVMFile info;
            if (path.isEmpty() || !QFileInfo(path).isFile() || !VMGetFileInfo(path, info)) continue;
            info.Path = path;
            TVMFileEx* entry = Files.Add(info);
            entry->Props().SetString(u"RelativePath"_s, relative);
            entry->Props().SetString(u"OriginalName"_s,
                                     ini.ReadString(section, u"Name"_s, QFileInfo(path).fileName()));
            entry->Props().SetInteger(u"Quantity"_s, ini.ReadInteger(section, u"Quantity"_s, 1));
            // NaN serves as the mark for a missing date, so DatePrint is set only for entries that
            // have one.
            const TDateTime date = ini.ReadDateTime(section, u"Date"_s, qQNaN());
            if (!qIsNaN(date)) {
                entry->SetDate(date);
                entry->Props().SetBoolean(u"DatePrint"_s, true);
            }
        }
    } catch (const std::exception& e) {
        // Entries added before the exception stay in Files.
        VMLog(u"TcmShopDataExportedInfo.LoadFiles"_s, iniFile + u" -> "_s + QString::fromUtf8(e.what()),
              TVMLogType::ltExclamation);
    }
    return true;
}

bool TcmShopDataExportedInfo::IsPrintExport() const
{
    // A record without goods counts as a print export, and never as a disc export.
    return !Goods || Goods->GoodsSystemType == TcmGoodsSystemType::gstPrint ||
           Goods->GoodsSystemType == TcmGoodsSystemType::gstMoviePrint;
}

bool TcmShopDataExportedInfo::IsDiscExport() const
{
    return Goods && Goods->IsDiscGoods();
}

// A record is matched by goods and directory alone, so adding the pair again with another parent
// replaces the parent in the existing record.
TcmShopDataExportedInfo* TcmShopDataExportedInfos::Add(TcmGoods* AGoods, TcmGoods* AParentGoods,
                                                       const QString& AOriginalDir, bool AIsFree, const QString& AKey,
                                                       const QString& ASuffix)
{
    TcmShopDataExportedInfo* info = FindItem(AGoods, AOriginalDir);
    if (!info) {
        FItems.push_back(std::make_unique<TcmShopDataExportedInfo>(this));
        info = FItems.back().get();
    }
    // An empty key gives even an existing record a fresh one. Its old key is still in the list at
    // this point, so the new key differs from it too.
    info->Key = AKey.isEmpty() ? GetNewKey() : AKey;
    info->FOwner = this;
    info->Goods = AGoods;
    info->ParentGoods = AParentGoods;
    info->OriginalDir = AOriginalDir;
    info->Suffix = ASuffix;
    info->IsFree = AIsFree;
    return info;
}

// Several records can share goods and parent when their directories differ; the first one added is
// returned.
TcmShopDataExportedInfo* TcmShopDataExportedInfos::FindItem(const TcmGoods* AGoods, const TcmGoods* AParentGoods) const
{
    for (const auto& info : FItems)
        if (info->Goods == AGoods && info->ParentGoods == AParentGoods) return info.get();
    return nullptr;
}

TcmShopDataExportedInfo* TcmShopDataExportedInfos::FindItem(const TcmGoods* AGoods, const QString& AOriginalDir) const
{
    for (const auto& info : FItems)
        if (info->Goods == AGoods && VMSameText(info->OriginalDir, AOriginalDir)) return info.get();
    return nullptr;
}

TcmShopDataExportedInfo* TcmShopDataExportedInfos::FindItem(const QString& AKey) const
{
    for (const auto& info : FItems)
        if (VMSameText(info->Key, AKey)) return info.get();
    return nullptr;
}

// Draws random keys until no record holds the result. The key isn't reserved until it is stored in
// a record.
QString TcmShopDataExportedInfos::GetNewKey() const
{
    for (;;) {
        const QString key = VMRandomString(32);
        if (!FindItem(key)) return key;
    }
}

bool TcmShopDataExportedInfos::HasPrintExport() const
{
    return std::any_of(FItems.begin(), FItems.end(), [](const auto& AInfo) { return AInfo->IsPrintExport(); });
}

bool TcmShopDataExportedInfos::HasDiscExport() const
{
    return std::any_of(FItems.begin(), FItems.end(), [](const auto& AInfo) { return AInfo->IsDiscExport(); });
}

void TcmShopDataExportedInfos::LoadAllFiles()
{
    // The results are ignored, so a record without files.ini ends up with no files and the rest
    // still load.
    for (const auto& info : FItems) info->LoadFiles();
}

void TcmShopDataExportedInfos::DeleteItem(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return;
    FItems.erase(FItems.begin() + AIndex);
}

void TcmShopDataExportedInfos::Clear()
{
    clearBackwards(FItems);
}
