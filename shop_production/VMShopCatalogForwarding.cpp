// Orders and the catalog of imported items: an order's files shown as items, a new order
// folder made from the items, item settings written back onto an order; and the forwarded
// copy of an order for another station that produces part of it.

#include "VMShop.h"
#include "VMShopUtil.h"

#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMLog.h"
#include "VMMediaData.h"
#include "VMProperties.h"
#include "VMShopType.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Thrown at each step of ImportFromCatalog that fails or is cancelled; the catch block there turns
// it into a null result after cleaning up.
const QString ImportFromCatalogError = u"TcmShopDataManager: ImportFromCatalog"_s;
const QString InfoImportFromCatalog = u"リストのデータを変換しています。"_s;
// A goods code: three non-digits, "-", a non-digit, any character, two digits.
const QString GoodsCodeShape = u"%s%s%s-%s%x%d%d"_s;

// What follows the last "/" or "\" (captions may carry either).
QString fileNamePart(const QString& APath)
{
    // Each search gives -1 when its separator is absent, so a bare name starts at 0 and comes back
    // whole. For "a/b\c.jpg" the positions are 1 and 3, and the result is "c.jpg".
    const qsizetype at = std::max(APath.lastIndexOf(u'/'), APath.lastIndexOf(u'\\'));
    return APath.mid(at + 1);
}

// The extension of the file name with its dot, case kept; empty when there is none.
QString fileExt(const QString& APath)
{
    // The folder part is cut off first so that a dot in a folder name isn't taken for an
    // extension: "a.b/c" gives an empty string.
    const QString name = fileNamePart(APath);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

// Length in seconds, or 0 when the item has no movie data. The copy is owned here and freed on
// return.
double movieLength(const TcaItem& AItem)
{
    const std::unique_ptr<TieMovieData> movie = AItem.GetMovieDataCopy();
    return movie ? movie->LengthSec : 0;
}

// The item's own settings onto a file entry's bag.
void putItemSettings(TVMProperties& AProps, TcaItem& AItem)
{
    // A caption may carry folders; the stored name keeps just its last part.
    AProps.SetString(u"Name"_s, fileNamePart(AItem.OriginalCaption()));
    AProps.SetInteger(u"GroupCode"_s, AItem.GroupCode());
    AProps.SetBoolean(u"DateFromMeta"_s, AItem.IsDateFromMeta());
    AProps.SetInteger(u"Rotate"_s, AItem.Rotate());
    // For other kinds the key isn't touched, so a value already in the bag stays.
    if (AItem.ExtType() == TVMExtType::extTypeMovie) AProps.SetExtended(u"Duration"_s, movieLength(AItem));
    AProps.SetString(u"ParentMovieName"_s, AItem.ParentMovieName());
}

// Some key's first non-empty dot-separated part has the shape of a goods code.
bool hasGoodsKey(const TVMProperties& AProps)
{
    // A key such as "ABC-DE01.Edited" counts through its first part "ABC-DE01", while a plain key
    // such as "Name" doesn't. One hit is enough. Empty parts are skipped, so a leading dot doesn't
    // hide the code.
    for (const QString& key : AProps.GetKeysArray()) {
        const QStringList parts = key.split(u'.', Qt::SkipEmptyParts);
        if (!parts.isEmpty() && VMMatchesFormat(GoodsCodeShape, parts.first())) return true;
    }
    return false;
}

}  // namespace

// Appends the order's files to the catalog without clearing it first. False means a missing
// argument or an order without files, and then nothing was added.
bool TcmShopDataManager::SetShopDataToCatalog(TcmShopData* AItem, TVMCatalog* ACatalog)
{
    if (!AItem || !ACatalog) return false;
    TVMFilesEx& files = AItem->Files();
    if (files.Count() == 0) return false;
    for (const auto& file : files.List()) {
        TVMProperties& props = file->Props();
        // The display name travels to the catalog in a temporary entry of the file's bag. It has
        // to be set before Add and is deleted right after, so that it isn't left among the order's
        // own settings.
        props.SetString(u"OriginalCaption"_s, VMPropStr(props, u"Name"_s, file->Name()));
        ACatalog->Items().Add(file.get());
        props.Delete(u"OriginalCaption"_s);
    }
    return true;
}

// Builds the order in steps: number, folder, copied files with their settings, then the ini. The
// new entry belongs to this manager; the caller gets a plain pointer, or null when a step failed
// and the entry and folder were taken back.
TcmShopData* TcmShopDataManager::ImportFromCatalog(TVMCatalog* ACatalog, TcmShopDataType AShopDataType)
{
    if (!ACatalog) return nullptr;
    const QString orderNo = GetNewOrderNo(AShopDataType);
    const int count = ACatalog->Items().Count();
    // Checked before the entry or its folder exists, so this exit has nothing to undo.
    if (orderNo.isEmpty() || count == 0) return nullptr;
    const QString folder = RootDir() + orderNo + u'/';

    // Declared outside the try block so that the handler can tell whether Add got as far as making
    // an entry.
    TcmShopData* item = nullptr;
    try {
        item = Add();
        item->SetRootDir(folder);
        item->OrderCode = orderNo;
        item->OriginalFolderName.clear();
        item->OriginalShopDataType = TcmShopDataType::sdtOriginal;
        item->Date = VMQDateTimeToDateTime(Now());
        item->SetFileLoaded(true);
        if (!VMForceDirectories(folder) || !VMForceDirectories(item->FileDir()))
            throw EVMException(ImportFromCatalogError);

        TVMFilesEx& files = item->FilesAsIs();
        for (int i = 0; i < count; ++i) {
            TcaItem* source = ACatalog->Items().Items(i);
            // Skipped entries still use up their index. With entry 1 skipped, the copies are
            // numbered 00000000 and 00000002.
            if (!source || VMPropBool(source->Props(), u"PrintOrder"_s)) continue;
            bool cancel = false;
            DoImportShopDataProgress(TcmShopDataType::sdtUnknown, VMPercent(i, count), InfoImportFromCatalog,
                                     source->Caption(), cancel);
            // A cancel takes the same way out as a failure, so the files copied so far go with the
            // folder.
            if (cancel) throw EVMException(ImportFromCatalogError);
            // The index, padded to eight digits, makes each name unique, so two sources with the
            // same name can't overwrite each other. Index 12 of "photo.JPG" becomes
            // "00000012.JPG"; the readable name is kept in the bag as "Name".
            const QString target =
                item->FileDir() + u"%1"_s.arg(i, 8, 10, QChar(u'0')) + fileExt(source->FilePath());
            if (!VMCopyFile(source->FilePath(), target, true, true, false)) throw EVMException(ImportFromCatalogError);
            TVMFileEx* entry = files.Add();
            entry->SetPath(target);
            entry->SetSize(source->FileSize());
            entry->SetDate(source->FileDate());
            entry->SetIsDir(false);
            putItemSettings(entry->Props(), *source);
        }
        // By now the files are all copied, so a cancel from this last report has no effect.
        bool ignored = false;
        DoImportShopDataProgress(TcmShopDataType::sdtUnknown, 100, InfoImportFromCatalog, QString(), ignored);
        if (!item->SaveShopDataIni(QString())) throw EVMException(ImportFromCatalogError);
    } catch (const std::exception&) {
        // The entry goes before its folder, so the manager's list doesn't keep an order whose
        // files are gone.
        if (item) Delete(item);
        VMDeleteDirectory(folder, false);
        return nullptr;
    }
    return item;
}

// Pairs files with catalog items by exact path, case included; the first match wins. A file
// without a match keeps its settings, and the result is true even if nothing matched. The changes
// stay in memory: nothing is saved here.
bool TcmShopDataManager::SaveAsFromCatalog(TcmShopData* AItem, TVMCatalog* ACatalog)
{
    if (!AItem || !ACatalog) return false;
    const TcaItems& items = ACatalog->Items();
    for (const auto& file : AItem->Files().List()) {
        TcaItem* match = nullptr;
        for (int i = 0; i < items.Count() && !match; ++i) {
            TcaItem* candidate = items.Items(i);
            if (candidate && candidate->FilePath() == file->Path()) match = candidate;
        }
        if (!match) continue;
        // The whole bag is taken over first, so that the values read from the item itself, written
        // next, have the last word.
        file->Props().Assign(match->Props());
        putItemSettings(file->Props(), *match);
    }
    return true;
}

// Works on a second copy of the order, read from disk by a temporary manager. The copy loses the
// goods the station doesn't make and the files that no remaining goods need, then goes into the
// station's forwarding folder. AItem stays as it is, but the shop's own goods list is marked with
// where each forwarded goods went.
void TcmShopDataManager::ForwardingOrder(TcmShopData* AItem, TcmKioskData* AForwardingKiosk)
{
    if (!AItem || !AForwardingKiosk) return;
    // The station's registry holds a goods list of its own, which this run prepares; the
    // shop's own list must never stand in for it.
    auto* forwardingGoods = const_cast<TcmGoodsList*>(AForwardingKiosk->GoodsList());
    if (!forwardingGoods || forwardingGoods == FGoodsList || AForwardingKiosk->Path().isEmpty()) {
        VMLogObject(this, u"ForwardingOrder:no goods list or folder of its own at the forwarding station"_s,
                    TVMLogType::ltExclamation);
        return;
    }
    // The order code becomes a folder name below, so it has to pass as a file name before any path
    // is built from it.
    if (!VMIsOrderFileName(AItem->OrderCode, u"TcmShopDataManager.ForwardingOrder"_s)) return;
    const QString forwardingDir =
        VMCombinePath({AForwardingKiosk->KioskDatasDir(), u"$FORWARDING"_s, AItem->OrderCode});

    // It owns the copy, which therefore lives until this method returns. The settings are carried
    // over so that loading and saving work as they do in this manager.
    TcmShopDataManager temporary(RootDir(), TempRootDir());
    temporary.OptionIni = OptionIni;
    temporary.EnabledDiscBundleWhenSaveDiscs(FDiscBundleDir);
    temporary.EnableExportOrdavineAdressLabel(FOrdavineAddressDir);
    temporary.EnableExportRemoteKioskOrderNote(FRemoteOrderNoteDir);
    temporary.Catalog = Catalog;
    temporary.OnRequestOptimizeMemory = OnRequestOptimizeMemory;
    temporary.SetClock(FNow);
    // Not SetGoodsList: that would leave the station's list a disc splitter that dies with
    // this temporary manager; nothing here splits discs.
    temporary.FGoodsList = forwardingGoods;

    TcmShopData* copy = temporary.Add();
    // Reads the order's saved state, so changes in AItem that haven't been saved aren't forwarded.
    if (!copy->LoadShopDataIni(AItem->RootDir(), false)) {
        VMLogObject(this, u"ForwardingOrder:the order cannot be read -> "_s + AItem->OrderCode,
                    TVMLogType::ltExclamation);
        return;
    }
    copy->GetGoodsProperties(forwardingGoods);
    copy->LastErrorMessage.clear();
    TVMFilesEx& files = copy->Files();
    // The selection is recounted from the copy's files. When the station makes none of the ordered
    // goods, the method ends before anything is written.
    forwardingGoods->RefreshSelected(&files);
    if (forwardingGoods->GetSelectedGoodsNum() == 0) return;

    copy->ForwardingSourceID = StationID;
    copy->ForwardingSourceMCode = StationMCode;
    copy->ForwardingSourceOrderCode = AItem->OrderCode;
    copy->ShopInfoOfRemote = AForwardingKiosk->ShopInfoOfRemote();
    VMDeleteFile(VMIncludePathDelimiter(AForwardingKiosk->Path()) + u"_forwarding"_s);

    const TcmShopContactInfo& shop = AForwardingKiosk->ShopInfo();
    for (const TcmGoods* goods : copy->IncludedGoods) {
        const QString code = goods->GoodsCode();
        const TcmGoods* there = forwardingGoods->FindGoods(code);
        // Goods enabled at the station keep their entries in the copy, and the shop's own goods
        // record who makes them. Any other goods lose their entries in each file and in the order,
        // which the file selection below relies on.
        if (there && there->Enabled) {
            if (TcmGoods* own = FGoodsList ? FGoodsList->FindGoods(code) : nullptr) {
                own->Props.SetString(u"ForwardingName"_s, shop.Company + u' ' + shop.ShopName);
                own->Props.SetString(u"ForwardingID"_s, QString::number(AForwardingKiosk->ID()));
                // The forwarding folder is written from here: the station shares this machine.
                own->Props.SetString(u"ForwardingMCode"_s, StationMCode);
            }
        } else {
            for (const auto& file : files.List()) file->Props().RemoveKeyPrefix(code);
            copy->GoodsProperties.RemoveKeyPrefix(code);
        }
    }

    // Files that a remaining goods design uses as its pictures. Collected after the stripping, so
    // that designs of removed goods don't hold on to files. The key is matched by its ending,
    // since a prefix may come before it.
    QSet<QString> customImages;
    for (const auto& file : files.List()) {
        const TVMProperties& props = file->Props();
        for (int k = 0; k < props.Count(); ++k) {
            if (!props.GetKeys(k).endsWith(u"ItemFile"_s, Qt::CaseInsensitive)) continue;
            const QString path = VMPropStr(props, props.GetKeys(k));
            if (!path.isEmpty()) customImages.insert(path);
        }
    }
    // Runs backwards because a deletion shifts the entries after it. A file stays if a design uses
    // it or if it still has a key of some goods.
    for (int i = files.Count() - 1; i >= 0; --i) {
        const TVMFileEx* file = files.Items(i);
        if (!customImages.contains(file->Path()) && !hasGoodsKey(file->Props())) files.Delete(i);
    }

    VMForceDirectories(forwardingDir);
    const QString fileDir = forwardingDir + u"$FILE/"_s;
    for (const auto& file : files.List()) {
        // One failed copy is logged and the others still go ahead.
        if (!VMCopyFile(file->Path(), fileDir + file->Name(), true, true, false))
            VMLogObject(this, u"ForwardingOrder:copy failed -> "_s + file->Name(), TVMLogType::ltExclamation);
    }
    if (VMDirectoryExists(copy->OverlayDir()))
        VMCopyDirectory(copy->OverlayDir(), forwardingDir + u"$OVERLAY/"_s, false, {});
    // Export records and disc images belong to the source order, so the forwarded copy starts
    // without them.
    copy->ExportedInfos().Clear();
    copy->DiscImages().Clear();
    // Comes last, so the ini is written once the pictures and overlays have been copied.
    copy->SaveShopDataIni(forwardingDir);
}
