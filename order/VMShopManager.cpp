// TcmShopDataManager: the collection of order folders.

#include "VMShop.h"
#include "VMShopUtil.h"

#include "VERarArray.h"
#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMIniFile.h"
#include "VMLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Keeps the list of orders under one root folder and brings their folders in, up to date and out
// again. A refresh picks folders by name and loads them without file lists; LoadFiles fills a list
// on demand, joins each file with its ini section and can copy missing files from a parent order.
// The manager owns its orders, so pointers it has handed out die when the order is deleted or the
// list is refreshed. Other methods number new orders, import shared folders, add exported movie
// frames to a file list and remove old remote orders.
const QString OrderCodePattern = u"%D%D%D%D%D%D-%X%X%X-%D%D-%D%D%D%D%D"_s;
// Names of remote orders have a six-character middle part and no two-digit part.
// DeleteOldDatasLazy removes only folders of this form, so widening the pattern also widens what
// gets deleted.
const QString RemoteCodePattern = u"%D%D%D%D%D%D-%X%X%X%X%X%X-%D%D%D%D%D"_s;

// An empty result means that the type has no tag of its own. GetOrderNo then refuses the folder
// unless it is forced.
QString typeTag(TcmShopDataType AType)
{
    switch (AType) {
    case TcmShopDataType::sdtF01: return u"F01"_s;
    case TcmShopDataType::sdtF02: return u"F02"_s;
    case TcmShopDataType::sdtF03: return u"F03"_s;
    case TcmShopDataType::sdtF04: return u"F04"_s;
    case TcmShopDataType::sdtF05: return u"F05"_s;
    case TcmShopDataType::sdtQ01: return u"Q01"_s;
    case TcmShopDataType::sdtQ02: return u"Q02"_s;
    default: return QString();
    }
}

// The direct sub-folders of AFolder (links to folders included), by name.
QFileInfoList subFolders(const QString& AFolder)
{
    return QDir(AFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                       QDir::Name | QDir::IgnoreCase);
}

// The files directly in AFolder, sorted by name without case.
TVMFiles listFiles(const QString& AFolder)
{
    TVMFiles files;
    VMSearchFiles(AFolder, files, false);
    // The search can return folders as well; they are taken out so that callers deal with files
    // alone.
    files.erase(std::remove_if(files.begin(), files.end(), [](const TVMFile& AFile) { return AFile.IsDir; }),
                files.end());
    // The fixed order makes the file list independent of how the file system enumerates a folder.
    // Names that differ only in case keep the order in which the search found them.
    std::stable_sort(files.begin(), files.end(), [](const TVMFile& A, const TVMFile& B) {
        return QFileInfo(A.Path).fileName().compare(QFileInfo(B.Path).fileName(), Qt::CaseInsensitive) < 0;
    });
    return files;
}

bool extEnabled(const TVMExts* AExts, const QString& APath)
{
    const QString name = QFileInfo(APath).fileName();
    // Only the last dot counts and the dot stays in the text, so "a.b.JPG" is tested as ".JPG". A
    // name without a dot is never enabled.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && AExts->IsEnabled(name.mid(dot));
}

QString groupName(const TVMEasyProperties& AGroups, qint32 ACode)
{
    // Groups are keyed by the decimal text of their code, so code 3 is looked up as "3". An
    // unknown code gives an empty name.
    const int index = VMIndexOfEasyProperty(AGroups, QString::number(ACode));
    return index >= 0 ? AGroups[index].Value : QString();
}

QString errorText(const std::exception& AError)
{
    return QString::fromUtf8(AError.what());
}

}  // namespace

// The root gets its trailing delimiter here once, which lets other methods append a folder name to
// FRootDir directly. An empty root creates no folder.
TcmShopDataManager::TcmShopDataManager(const QString& ARootDir, const QString& ATempRootDir)
    : ExpResampleFilter(TResampleFilter::rfFastLinear), FRootDir(VMIncludePathDelimiter(ARootDir)),
      FTempRootDir(ATempRootDir), FExts(std::make_unique<TVMExts>())
{
    if (!FRootDir.isEmpty()) VMForceDirectories(FRootDir);
    FExts->SetDefaultExtSetting();
}

TcmShopDataManager::~TcmShopDataManager()
{
    CutDiscSplitter();
    Catalog = nullptr;
    // Orders hold a pointer back to this manager, so they are destroyed here, while its other
    // members still exist, and not later during member destruction.
    FItems.clear();
}

TcmShopData* TcmShopDataManager::Append(std::unique_ptr<TcmShopData> AItem)
{
    // The list takes ownership. The returned pointer stays valid when the vector grows, because
    // only the unique_ptr moves and not the order it points to.
    FItems.push_back(std::move(AItem));
    return FItems.back().get();
}

TcmShopData* TcmShopDataManager::Add()
{
    return Append(std::make_unique<TcmShopData>(this));
}

// Returns the order for a folder, loading it if it is not listed yet, or null if the folder is no
// order or cannot be loaded. A folder already in the list is not added twice; a full load only
// completes its file list.
TcmShopData* TcmShopDataManager::Add(const QString& ARootDir, bool AInstantLoad)
{
    VMLogObject(this, u"Add:"_s + ARootDir, TVMLogType::ltStart);
    const QString folder = VMIncludePathDelimiter(ARootDir);
    TcmShopData* result = FindItem(folder);
    if (result) {
        if (!AInstantLoad) LoadFiles(result, nullptr, false);
    } else if (IsSDTOriginal(folder)) {
        try {
            TcmShopData* item = Add();
            // The order is in the list before it is loaded, so a failed load has to take it out
            // again or an incomplete order would remain.
            if (item->LoadShopDataIni(folder, AInstantLoad)) result = item;
            else Delete(item);
        } catch (const std::exception& e) {
            // Without a goods list no order can be made; the caller sees no order.
            VMLogObject(this, u"Add:Failure -> "_s + errorText(e), TVMLogType::ltExclamation);
        }
    }
    VMLogObject(this, u"Add"_s, TVMLogType::ltEnd);
    return result;
}

void TcmShopDataManager::Delete(int AIndex)
{
    // An index outside the list is ignored. Otherwise the order object is destroyed with its
    // entry, and pointers to it become invalid.
    if (AIndex < 0 || AIndex >= Count()) return;
    FItems.erase(FItems.begin() + AIndex);
}

void TcmShopDataManager::Delete(TcmShopData* AItem)
{
    // Returning right after the erase matters, since the indexes behind it have shifted. A null or
    // unknown pointer matches nothing and changes nothing.
    for (int i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].get() == AItem) return Delete(i);
}

TcmShopData* TcmShopDataManager::FindItem(const QString& ARootDir) const
{
    // Root folders are compared with their closing delimiter, so a path given with or without one
    // finds the same order.
    const QString folder = VMIncludePathDelimiter(ARootDir);
    for (const auto& item : FItems)
        if (VMSameText(item->RootDir(), folder)) return item.get();
    return nullptr;
}

// Compares addresses and does not read through the argument, so it can tell whether a pointer kept
// elsewhere still belongs to a listed order.
TcmShopData* TcmShopDataManager::FindItem(const void* AShopData) const
{
    if (!AShopData) return nullptr;
    for (const auto& item : FItems)
        if (item.get() == AShopData) return item.get();
    return nullptr;
}

TcmShopData* TcmShopDataManager::FindItemOnTheOrderCode(const QString& AOrderCode) const
{
    for (const auto& item : FItems)
        if (VMSameText(item->OrderCode, AOrderCode)) return item.get();
    return nullptr;
}

// Finds the order that was made from a given external one. Orders of the original type are passed
// over because they have no external source to compare.
TcmShopData* TcmShopDataManager::FindItemOnTheExternalInfo(qint32 AID, TcmShopDataType AType,
                                                           const QString& AOriginalFolderName) const
{
    for (const auto& item : FItems) {
        if (item->OriginalShopDataType == TcmShopDataType::sdtOriginal) continue;
        if (!VMSameText(item->OriginalFolderName, AOriginalFolderName)) continue;
        // A mixed order was put together from several sources, so its ID list must hold AID and
        // its type list AType. Another order has one ID and one type, and both must be equal.
        const bool match = item->OriginalShopDataType == TcmShopDataType::sdtMix
                               ? item->MixedIDs.contains(AID) && item->MixedShopDataTypes.contains(AType)
                               : item->OriginalID == AID && item->OriginalShopDataType == AType;
        if (match) return item.get();
    }
    return nullptr;
}

// Derives an order number for an existing folder and sets AOrderNo only when it returns true. An
// original folder keeps its name as the number; the other types get a tag that shows their source.
bool TcmShopDataManager::GetOrderNo(const QString& APath, QString& AOrderNo, qint32 AExternalID, bool AForce)
{
    const QString folder = VMIncludePathDelimiter(APath);
    if (folder.isEmpty() || !VMDirectoryExists(folder)) return false;
    const TcmShopDataType type = GetShopDataType(folder);
    const QString name = VMExtractLastName(folder);
    QString tag;
    switch (type) {
    case TcmShopDataType::sdtOriginal:
        AOrderNo = name;
        return true;
    case TcmShopDataType::sdtQuentarKiosk: {
        // The kiosk name must have three parts, and the tag goes in after the first:
        // "240131-05-00012" becomes "240131-QKI-05-00012".
        const QStringList parts = name.split(u'-', Qt::SkipEmptyParts);
        if (parts.size() != 3) return false;
        AOrderNo = parts[0] + u"-QKI-"_s + parts[1] + u'-' + parts[2];
        return true;
    }
    default:
        tag = typeTag(type);
        if (tag.isEmpty()) {
            if (!AForce) return false;
            tag = u"VLT"_s;
        }
    }
    // An F01 folder with external ID 7 on 31 January 2024 gives "240131-F01-07-", to which the
    // loop adds a five-digit number.
    const QString prefix = Now().toString(u"yyMMdd-"_s) + tag + u'-' +
                           QString::number(AExternalID).rightJustified(2, u'0') + u'-';
    for (int n = 1; n <= 99999; ++n) {
        const QString candidate = prefix + QString::number(n).rightJustified(5, u'0');
        // A number is free if nothing with that name exists under the root. It is not reserved, so
        // the folder has to be created before the next number is requested, or the same one is
        // returned again.
        if (!QFileInfo::exists(FRootDir + candidate)) {
            AOrderNo = candidate;
            return true;
        }
    }
    return false;
}

// Numbers an order that has no source folder, so the two-digit part is always "00", as in
// "240131-MIX-00-00001". If all 99999 numbers of the day are taken, the result is empty.
QString TcmShopDataManager::GetNewOrderNo(TcmShopDataType AShopDataType)
{
    QString tag;
    switch (AShopDataType) {
    case TcmShopDataType::sdtOriginal: tag = u"VLT"_s; break;
    case TcmShopDataType::sdtMix: tag = u"MIX"_s; break;
    case TcmShopDataType::sdtQuentarKiosk: tag = u"QKI"_s; break;
    default: tag = typeTag(AShopDataType);
    }
    const QString prefix = Now().toString(u"yyMMdd-"_s) + tag + u"-00-"_s;
    for (int n = 1; n <= 99999; ++n) {
        const QString candidate = prefix + QString::number(n).rightJustified(5, u'0');
        if (!QFileInfo::exists(FRootDir + candidate)) return candidate;
    }
    return QString();
}

// Makes sure that a named file is in the order's own folder, copying it from the parent if
// necessary. True means that the file is there, whether or not a copy was made.
bool TcmShopDataManager::FetchFromParent(TcmShopData* AItem, TcmShopData* AParentItem, const QString& AName) const
{
    // The name comes from an ini and is appended to both folder paths, so it has to be accepted as
    // a plain order file name first.
    if (!VMIsOrderFileName(AName, u"TcmShopDataManager.LoadFiles"_s)) return false;
    const QString source = AParentItem->FileDir() + AName;
    const QString target = AItem->FileDir() + AName;
    const QFileInfo sourceInfo(source);
    const QFileInfo targetInfo(target);
    const bool hasSource = sourceInfo.isFile();
    const bool hasTarget = targetInfo.isFile();
    // A file that neither order has is a failure. One that only this order has is kept as it is,
    // so the parent may have lost it in the meantime.
    if (!hasSource && !hasTarget) return false;
    if (!hasSource) return true;
    // Equal size is taken as equal content and saves the copy. A 2000-byte target beside a
    // 5000-byte source, such as one from an interrupted copy, is copied again.
    if (hasTarget && sourceInfo.size() == targetInfo.size()) return true;
    VMForceDirectories(AItem->FileDir());
    return VMCopyFile(source, target, true, true, false);
}

bool TcmShopDataManager::LoadFiles(TcmShopData* AItem, TcmShopData* AParentItem, bool AForce)
{
    if (!AItem) return false;
    // A loaded list is reused unless AForce is set. The exit comes before the parent step, so
    // nothing is copied for it either.
    if (AItem->FileLoaded() && !AForce) return true;
    try {
        TVMIniFile ini(AItem->ShopDataIniFile());
        // The copying comes before the folder is listed, as fetched files would otherwise be
        // missing from the list. Sections with a leading colon hold settings and name no file.
        if (AParentItem) {
            QStringList sections;
            ini.ReadSectionsInOrder(&sections);
            for (qsizetype i = sections.size() - 1; i >= 0; --i) {
                if (sections[i].startsWith(u':')) continue;
                if (!FetchFromParent(AItem, AParentItem, sections[i])) return false;
            }
        }
        const TVMFiles files = listFiles(AItem->FileDir());
        // An order without files is a failure. The test precedes the clearing below, so the old
        // list is still intact in this case.
        if (files.isEmpty()) return false;
        TVMFilesEx& list = AItem->FilesAsIs();
        list.Clear();
        AItem->OptionalFiles().clear();
        for (const TVMFile& file : files) {
            if (!extEnabled(FExts.get(), file.Path)) continue;
            TVMFileEx* entry = list.Add(file);
            const QString name = entry->Name();
            // A file without a section of its own stays in the list with the values found on disk,
            // so files put into the folder later still show up.
            if (!VMIsFileSectionName(name) || !ini.SectionExists(name)) continue;
            TVMProperties& props = entry->Props();
            props.SetString(u"Name"_s,
                            VMHalfKanaToFullWidth(VMToSafeFileName(ini.ReadString(name, u"Name"_s, name))));
            if (const qint32 rotate = ini.ReadInteger(name, u"Rotate"_s, 0); rotate != 0)
                props.SetInteger(u"Rotate"_s, rotate);
            props.SetDateTime(u"Date"_s, ini.ReadDateTime(name, u"Date"_s, file.Date));
            props.SetBoolean(u"DateFromMeta"_s, ini.ReadBoolean(name, u"DateFromMeta"_s, false));
            const qint32 group = ini.ReadInteger(name, u"GroupCode"_s, 0);
            // Code 0 is the default and is not stored as a property. Its name is still looked up
            // in the next step, so files without a code get the name of group 0.
            if (group != 0) props.SetInteger(u"GroupCode"_s, group);
            if (VMIndexOfEasyProperty(AItem->GroupCodes, QString::number(group)) >= 0)
                props.SetString(u"GroupName"_s, groupName(AItem->GroupCodes, group));
            if (const double duration = ini.ReadExtended(name, u"Duration"_s, 0); duration != 0)
                props.SetExtended(u"Duration"_s, duration);
            if (FGoodsList) {
                // Turns the stored goods code back into a pointer, the reverse of what
                // SaveShopDataIni does. The goods list owns the object; an unknown code leaves the
                // property unset.
                if (TcmGoods* goods = FGoodsList->FindGoods(ini.ReadString(name, u"AssistFor"_s, QString())))
                    props.SetPointer(u"AssistFor"_s, goods);
            }
            AItem->ReadGoodsInfo(&ini, entry);
        }
        if (AParentItem) {
            // This second pass has to wait for the loop above, because OptionalFiles was emptied
            // before it and belongs to the goods information read there. The list is copied so
            // that iterating does not depend on the order's own list.
            const QStringList optional = AItem->OptionalFiles();
            for (qsizetype i = optional.size() - 1; i >= 0; --i)
                if (!FetchFromParent(AItem, AParentItem, QFileInfo(optional[i]).fileName())) return false;
        }
    } catch (const std::exception& e) {
        VMLogObject(this, u"LoadFiles:Failure -> "_s + errorText(e), TVMLogType::ltExclamation);
        return false;
    }
    // Must be set before the next call: FixGroupCodes without force returns at once for an order
    // that is not marked as loaded.
    AItem->SetFileLoaded(true);
    FixGroupCodes(AItem, false);
    return true;
}

void TcmShopDataManager::ClearFiles(TcmShopData* AItem, bool AFileLoaded)
{
    if (!AItem) return;
    AItem->FilesAsIs().Clear();
    // With false the next LoadFiles reads the folder again; with true the emptied list counts as
    // loaded and stays empty until a forced load.
    AItem->SetFileLoaded(AFileLoaded);
}

// Tells whether the files an ini refers to are all present in the folder. It stops at the first
// one missing, and an ini without file sections passes.
bool TcmShopDataManager::CheckFiles(TVMIniFile* AIni, const QString& AFileDir) const
{
    if (!AIni || AFileDir.isEmpty() || !VMDirectoryExists(AFileDir)) return false;
    const QString folder = VMIncludePathDelimiter(AFileDir);
    const QString section = u"TcmShopDataManager.CheckFiles"_s;
    QStringList sections;
    AIni->ReadSectionsInOrder(&sections);
    for (qsizetype i = sections.size() - 1; i >= 0; --i) {
        const QString& name = sections[i];
        if (name.startsWith(u':')) continue;
        if (!VMIsOrderFileName(name, section) || !QFileInfo(folder + name).isFile()) return false;
        const TVMIniSection* keys = AIni->FindSection(name);
        if (!keys) continue;
        for (int k = 0; k < keys->Keys().Count(); ++k) {
            const QString key = keys->Keys().GetKeys(k);
            // Goods entries can name a further file, with keys made of a prefix and ".ItemFile" in
            // any case. An empty value means that no such file is used; a name that is given must
            // exist just like the section's own file.
            if (!key.endsWith(u".ItemFile"_s, Qt::CaseInsensitive)) continue;
            const QString value = keys->Keys().GetString(key);
            if (value.isEmpty()) continue;
            if (!VMIsOrderFileName(value, section) || !QFileInfo(folder + value).isFile()) return false;
        }
    }
    return true;
}

// Renumbers the groups without gaps from 0, keeping their order, and rebuilds GroupCodes from the
// files. Codes 5, 9 and 5 become 0, 1 and 0. LoadShopDataIni relies on this numbering when it
// recreates codes from an index.
void TcmShopDataManager::FixGroupCodes(TcmShopData* AItem, bool AForce)
{
    if (!AItem || (!AItem->FileLoaded() && !AForce)) return;
    TVMFilesEx& files = AItem->FilesAsIs();
    QList<qint32> codes;
    for (const auto& entry : files.List()) {
        const qint32 code = VMPropInt(entry->Props(), u"GroupCode"_s);
        if (!codes.contains(code)) codes.append(code);
    }
    std::sort(codes.begin(), codes.end());
    // The new code is the position of the old one in the sorted list. Each file is converted once,
    // so a new number is not mistaken for an old one.
    for (const auto& entry : files.List())
        entry->Props().SetInteger(u"GroupCode"_s, qint32(codes.indexOf(VMPropInt(entry->Props(), u"GroupCode"_s))));
    TVMEasyProperties groups;
    for (const auto& entry : files.List()) {
        const QString name = QString::number(entry->Props().GetInteger(u"GroupCode"_s));
        // The first file of a group supplies its name, and later files with the same code do not
        // change it. A group that no file uses disappears, since the list is built from the files
        // alone.
        if (VMIndexOfEasyProperty(groups, name) < 0)
            groups.append({name, VMPropStr(entry->Props(), u"GroupName"_s)});
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const TVMEasyProperty& A, const TVMEasyProperty& B) { return A.Name < B.Name; });
    AItem->GroupCodes = groups;
}

void TcmShopDataManager::UpdateDateFromMeta(TcmShopData* AItem, TVMCatalog* ACatalog)
{
    if (!AItem || !ACatalog) return;
    for (const auto& entry : AItem->FilesAsIs().List()) {
        // The catalog item attached to the file is preferred and saves the search by path. The
        // pointer is untyped, so only a TcaItem may be stored as the avatar. A file with no
        // catalog item keeps its flag.
        TcaItem* item = static_cast<TcaItem*>(entry->Avatar());
        if (!item) item = ACatalog->FindItemWithFilePath(entry->Path());
        if (!item) continue;
        const bool fromMeta = item->IsDateFromMeta();
        item->Props().SetBoolean(u"DateFromMeta"_s, fromMeta);
        entry->Props().SetBoolean(u"DateFromMeta"_s, fromMeta);
    }
}

// Makes an order from a folder that holds sharedata.ini and lists it under a new number. The
// folder itself becomes the order's root and nothing is copied or saved here. Null means that the
// folder was unsuitable or reading failed.
TcmShopData* TcmShopDataManager::ShareToShopData(const QString& APath)
{
    const QString folder = VMIncludePathDelimiter(APath);
    const QString shareIni = folder + u"sharedata.ini"_s;
    if (folder.isEmpty() || !QFileInfo(shareIni).isFile()) return nullptr;
    QString orderNo;
    // Forced, so a folder type without a tag of its own still gets a number, tagged VLT.
    if (!GetOrderNo(folder, orderNo, 0, true)) return nullptr;
    TVMFiles files = listFiles(folder);
    // Filtering comes before an order is added, so a folder without usable files leaves nothing to
    // take back.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [this](const TVMFile& AFile) { return !extEnabled(FExts.get(), AFile.Path); }),
                files.end());
    if (files.isEmpty()) return nullptr;
    TcmShopData* item = nullptr;
    try {
        item = Add();
        item->SetRootDir(folder);
        item->OrderCode = orderNo;
        item->OriginalFolderName = VMExtractLastName(folder);
        item->OriginalShopDataType = TcmShopDataType::sdtOriginal;
        item->Date = VMQDateTimeToDateTime(Now());
        TVMIniFile ini(shareIni);
        item->ShareOrderCode = ini.ReadString(u":Info"_s, u"ShareOrderCode"_s, QString());
        item->ShareGoodsCode = ini.ReadString(u":Info"_s, u"ShareGoodsCode"_s, QString());
        LoadGoodsPropertiesFromIni(&ini, &item->GoodsProperties);
        item->GroupCodes.clear();
        const TVMIniSection* groupSection = ini.FindSection(u":GroupCodes"_s);
        // The stored count is limited by the number of keys, as in boundedCount for shopdata.ini,
        // so a wrong Num cannot cause an endless list of empty groups. The groups must be read
        // before the files, which look up their names here.
        const int groups =
            groupSection ? qMin(ini.ReadInteger(u":GroupCodes"_s, u"Num"_s, 0), groupSection->Keys().Count()) : 0;
        for (int i = 0; i < groups; ++i)
            item->GroupCodes.append(
                {QString::number(i), ini.ReadString(u":GroupCodes"_s, u"Name_"_s + QString::number(i), QString())});
        TVMFilesEx entries;
        for (const TVMFile& file : files) {
            TVMFileEx* entry = entries.Add(file);
            const QString name = entry->Name();
            // A file name that cannot be a section name is not looked up at all. Such a file is
            // still imported, with its own name, date and size and with group 0.
            const bool usable = VMIsFileSectionName(name);
            auto str = [&](const QString& AKey, const QString& ADefault) {
                return usable ? ini.ReadString(name, AKey, ADefault) : ADefault;
            };
            const QString caption = VMOneLine(str(u"Name"_s, name));
            entry->Props().SetString(u"Name"_s, caption);
            entry->Props().SetString(u"OriginalCaption"_s, caption);
            const TDateTime date = usable ? ini.ReadDateTime(name, u"Date"_s, file.Date) : file.Date;
            entry->SetDate(date);
            entry->Props().SetDateTime(u"Date"_s, date);
            entry->Props().SetBoolean(u"DateFromMeta"_s, usable && ini.ReadBoolean(name, u"DateFromMeta"_s, false));
            entry->SetSize(usable ? ini.ReadInt64(name, u"Size"_s, file.Size) : file.Size);
            const qint32 group = usable ? ini.ReadInteger(name, u"GroupCode"_s, 0) : 0;
            if (group != 0) entry->Props().SetInteger(u"GroupCode"_s, group);
            if (VMIndexOfEasyProperty(item->GroupCodes, QString::number(group)) >= 0)
                entry->Props().SetString(u"GroupName"_s, groupName(item->GroupCodes, group));
        }
        item->FilesAsIs().Assign(entries);
        item->Status = TcmShopDataStatus::sdsImported;
        return item;
    } catch (const std::exception& e) {
        VMLogObject(this, u"ShareToShopData:Failure -> "_s + errorText(e), TVMLogType::ltExclamation);
        // The order was listed before the ini was read, so an exception has to remove it again.
        if (item) Delete(item);
        return nullptr;
    }
}

bool TcmShopDataManager::AllocationGoods(TcmShopData* AItem, TcmGoods* AGoods, qint32 ANum)
{
    if (!AItem || !AGoods || ANum <= 0) return false;
    const QString c = AGoods->GoodsCode();
    // Selects the goods for each file and sets its number of copies under keys that start with the
    // goods code. The number replaces an earlier one and is not added to it, so calling twice with
    // 2 leaves 2.
    for (const auto& entry : AItem->Files().List()) {
        entry->Props().SetBoolean(c + u".Selected"_s, true);
        entry->Props().SetInteger(c + u".Num"_s, ANum);
    }
    return true;
}

// Appends to AFiles the still images exported from the movies selected for these goods. False
// means that a precondition is not met; true is also returned when no movie had frames.
bool TcmShopDataManager::LoadFrameFiles(TcmShopData* AItem, TVMFilesEx* AFiles, TcmGoods* AGoods)
{
    if (!AItem || !AFiles || !AGoods || !AGoods->AllowExportImages || !VMDirectoryExists(AItem->FrameDir()))
        return false;
    const QString c = AGoods->GoodsCode();
    const QString setting = AGoods->GetExportImagesSettingStr();
    // Frames of one movie form a group of their own, numbered after the order's highest. With a
    // maximum of 3 and two movies with frames the groups are 4 and 5; a movie without frames uses
    // up no number.
    qint32 nextGroup = AItem->GetMaxGroupCode() + 1;
    std::unique_ptr<TVMIniFile> frameInfo;
    try {
        frameInfo = std::make_unique<TVMIniFile>(AItem->FrameInfoIniFile());
    } catch (const std::exception& e) {
        VMLogObject(this, u"LoadFrameFiles:frameinfo.ini -> "_s + errorText(e), TVMLogType::ltExclamation);
        // The frame information only supplies the parent movie's name, so an unreadable file is
        // replaced by an empty ini and the frames are added without that name.
        frameInfo = std::make_unique<TVMIniFile>();
    }
    // The count is taken before the loop because frames are appended to the same list, and the
    // loop must not treat them as movies.
    const int count = AFiles->Count();
    for (int i = 0; i < count; ++i) {
        TVMFileEx* movie = AFiles->Items(i);
        if (!VMPropBool(movie->Props(), c + u".Selected"_s)) continue;
        // The frame folder combines the movie's name without its last extension and the export
        // setting. For "clip.mp4" and a setting "X" it is "clip_X", so frames exported with a
        // different setting are not picked up.
        const QString frameName = QFileInfo(movie->Name()).completeBaseName() + u'_' + setting;
        if (!VMIsOrderFileName(frameName, u"TcmShopDataManager.LoadFrameFiles"_s)) continue;
        const QString frameDir = AItem->FrameDir() + frameName + u'/';
        if (!VMDirectoryExists(frameDir)) continue;
        const TVMFiles frames = listFiles(frameDir);
        if (frames.isEmpty()) continue;
        const QString parentName =
            VMIsFileSectionName(frameName) ? frameInfo->ReadString(frameName, u"ParentMovieName"_s, QString()) : QString();
        for (const TVMFile& frame : frames) {
            // Frames already in the list are left alone, so a repeated call adds no duplicates.
            if (AFiles->PathExists(frame.Path, false)) continue;
            TVMFileEx* entry = AFiles->Add(frame);
            entry->Props().SetString(u"Name"_s, entry->Name());
            entry->Props().SetInteger(u"GroupCode"_s, nextGroup);
            entry->Props().SetBoolean(u"ExportFromMovie"_s, true);
            entry->Props().SetBoolean(u"DateFromMeta"_s, VMPropBool(movie->Props(), u"DateFromMeta"_s));
            entry->Props().SetBoolean(c + u".Selected"_s, true);
            entry->Props().SetInteger(c + u".Num"_s, 1);
            if (!parentName.isEmpty()) entry->Props().SetString(u"ParentMovieName"_s, parentName);
        }
        ++nextGroup;
    }
    return true;
}

bool TcmShopDataManager::ClearFrameFiles(TVMFilesEx* AFiles)
{
    if (!AFiles) return false;
    // Runs from the end because a deletion shifts the entries behind it, and a forward loop would
    // skip the one that moves up. The flag tested here is set by LoadFrameFiles.
    for (int i = AFiles->Count() - 1; i >= 0; --i)
        if (VMPropBool(AFiles->Items(i)->Props(), u"ExportFromMovie"_s)) AFiles->Delete(i);
    return true;
}

// An absent optional means that there is no such file, an empty list that no ordered goods were
// found. If reading throws, the goods collected so far are returned.
std::optional<QList<TcmGoods*>> TcmShopDataManager::ResearchGoodsFromIni(const QString& AIniPath) const
{
    if (!QFileInfo(AIniPath).isFile()) return std::nullopt;
    QList<TcmGoods*> result;
    try {
        TVMIniFile ini(AIniPath);
        QStringList sections;
        ini.ReadSectionsInOrder(&sections);
        for (const QString& name : sections) {
            if (name.startsWith(u':')) continue;
            const TVMIniSection* section = ini.FindSection(name);
            for (const TVMProperty* key : section->Keys().GetListAsOrderedByNo()) {
                if (!VMMatchesFormat(u"%s%s%s-%s%x%d%d.Num"_s, key->Key())) continue;
                if (ini.ReadInteger(name, key->Key(), 0) <= 0 || !FGoodsList) continue;
                // The part before the first dot is the goods code. Goods ordered for several files
                // are listed once, at their first appearance.
                TcmGoods* goods = FGoodsList->FindGoods(key->Key().section(u'.', 0, 0));
                if (goods && !result.contains(goods)) result.append(goods);
            }
        }
    } catch (const std::exception& e) {
        VMLogObject(this, u"ResearchGoodsFromIni -> "_s + errorText(e), TVMLogType::ltExclamation);
    }
    return result;
}

void TcmShopDataManager::RefreshShopData(bool ABeforeSaveShopDataInis)
{
    // Must come before the list is cleared, since the orders are then read from disk and unsaved
    // changes would be gone. Clearing also invalidates every order pointer held elsewhere.
    if (ABeforeSaveShopDataInis) SaveShopDataIniAll();
    FItems.clear();
    for (const QFileInfo& folder : subFolders(FRootDir)) {
        const QString name = folder.fileName();
        if (!VMMatchesFormat(OrderCodePattern, name) && !VMMatchesFormat(RemoteCodePattern, name)) continue;
        if (!IsSDTOriginal(folder.filePath())) continue;
        // Loads without file lists to keep a refresh short; they are filled by a later LoadFiles.
        Add(folder.filePath(), true);
    }
}

bool TcmShopDataManager::DataChanged() const
{
    QStringList found;
    for (const QFileInfo& folder : subFolders(FRootDir))
        if (VMMatchesFormat(OrderCodePattern, folder.fileName()) && IsSDTOriginal(folder.filePath()))
            found.append(folder.filePath());
    if (found.size() != Count()) return true;
    if (found.isEmpty()) return false;
    // Equal counts are not enough: one folder removed and another added leave the number
    // unchanged, so each path is looked up as well.
    for (const QString& folder : found)
        if (!FindItem(folder)) return true;
    return false;
}

void TcmShopDataManager::SaveShopDataIniAll()
{
    VMLogObject(this, u"SaveShopDataIniAll"_s, TVMLogType::ltStart);
    if (!IniIsReadOnly)
        for (const auto& item : FItems) item->SaveShopDataIni(QString());
    VMLogObject(this, u"SaveShopDataIniAll"_s, TVMLogType::ltEnd);
}

void TcmShopDataManager::DeleteOldDatasLazy()
{
    // QDir takes an empty path as the current directory, so without this exit the clean-up would
    // search there.
    if (FRootDir.isEmpty()) return;
    const QDateTime now = Now();
    for (const QFileInfo& folder : subFolders(FRootDir)) {
        if (!VMMatchesFormat(RemoteCodePattern, folder.fileName())) continue;
        const QFileInfo completed(folder.filePath() + u"/completed.ini"_s);
        if (!completed.isFile()) continue;
        // The age is counted from the last change of completed.ini, in fractions of a day. With a
        // limit of 7, a marker 6.5 days old, or 561600000 ms, is kept, and one of exactly 7 days
        // is removed. A remote order without the marker is not finished and stays.
        const double days = double(completed.lastModified().msecsTo(now)) / 86400000.0;
        if (days < double(FDeleteDay)) continue;
        const QString path = folder.filePath();
        // A link is removed as a link; what it points to stays.
        const bool deleted = folder.isSymLink() ? QFile::remove(path) : VMDeleteDirectory(path, false);
        if (deleted)
            VMLogObject(this, u"DeleteOldDatasLazy:Delete -> "_s + path, TVMLogType::ltExclamation);
        else
            VMLogObject(this, u"DeleteOldDatasLazy:Delete Failed -> "_s + path, TVMLogType::ltExclamation);
    }
}

void TcmShopDataManager::EnabledDiscBundleWhenSaveDiscs(const QString& ADiscBundleDir)
{
    // Gets its closing delimiter here, while the address and note folders below are kept exactly
    // as passed in.
    FDiscBundleDir = VMIncludePathDelimiter(ADiscBundleDir);
}

void TcmShopDataManager::EnableExportOrdavineAdressLabel(const QString& AOrdavineAddressDir)
{
    FOrdavineAddressDir = AOrdavineAddressDir;
}

void TcmShopDataManager::EnableExportRemoteKioskOrderNote(const QString& ARemoteOrderNoteDir)
{
    FRemoteOrderNoteDir = ARemoteOrderNoteDir;
}

QString TcmShopDataManager::PublisherCode()
{
    // Created on first use and then kept, so repeated calls return the same code. A value of any
    // length other than 16, the initial empty one included, is replaced.
    if (FPublisherCode.size() != 16) FPublisherCode = VMRandomString(16);
    return FPublisherCode;
}
