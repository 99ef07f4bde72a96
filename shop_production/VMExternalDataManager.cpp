// External order sources and their settings files.

#include "VMExternalDataManager.h"

#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMClass.h"
#include "VMFiles.h"
#include "VMIniFile.h"
#include "VMLog.h"
#include "VMProperties.h"

#include <algorithm>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Keeps a list of external order sources, each stored in its own settings file, and finds the
// order folders that lie directly under each source's folder. Loading rebuilds the sources from
// the files; refreshing saves them and then scans their folders anew, while the check for changes
// runs the same scan and only compares it with the stored orders. The manager owns the sources,
// each source its order list, and the list its orders, with plain pointers leading back up.
// Pointers handed out therefore end when their item is deleted or its list is rebuilt.
const QString Section = u"External"_s;
const QString IniFilePrefix = u"SettingExternal"_s;
const QString IniFilePattern = u"SettingExternal%d%d.ini"_s;
// The mask only gathers candidates; LoadFromIni then tests each name against the pattern above.
const QString IniFileMask = u"SettingExternal*.ini"_s;
constexpr quint32 WriteTries = 5;
constexpr quint32 WritePauseMs = 500;
// These limits apply only to the IDs offered by AvailableIDList; a loaded source may have an ID
// outside them.
constexpr qint32 FirstFreeID = 1;
constexpr qint32 LastFreeID = 99;

QString errorText(const std::exception& AError)
{
    // The program's own exceptions carry their message as a QString; for others what() is read as
    // UTF-8.
    if (const auto* e = dynamic_cast<const Exception*>(&AError)) return e->Message();
    return QString::fromUtf8(AError.what());
}

// A list of files or folders in name order without case (the file system's order is
// arbitrary; this one stays the same from one run to the next).
void sortByName(TVMFiles& AFiles)
{
    std::stable_sort(AFiles.begin(), AFiles.end(), [](const TVMFile& A, const TVMFile& B) {
        const int order = VMCompareText(VMExtractLastName(A.Path), VMExtractLastName(B.Path));
        // Names that differ only in case are ordered by their full path, which keeps the result
        // independent of the search order.
        return order != 0 ? order < 0 : A.Path < B.Path;
    });
}

struct TFoundOrder
{
    TVMFile Folder;
    TcmShopDataType Type;
};

// The sub-folders directly under a source's folder whose order format is recognised.
QList<TFoundOrder> recognisedFolders(const QString& APath)
{
    QList<TFoundOrder> result;
    // A blank path means no orders, and no search is made.
    if (VMTrim(APath).isEmpty()) return result;
    TVMFiles folders;
    VMSearchFolders(VMIncludePathDelimiter(APath), folders, false);
    sortByName(folders);
    for (const TVMFile& folder : std::as_const(folders)) {
        if (!folder.IsDir) continue;
        const TcmShopDataType type = GetShopDataType(folder.Path);
        // Folders of unknown format are left out here, so RefreshOrderList and OrderChanged both
        // work from the same selection.
        if (type != TcmShopDataType::sdtUnknown) result.append({folder, type});
    }
    return result;
}

QString cutCode(const TcmExternalData* AED, const QString& ACode)
{
    // The indexes are 1-based and both ends are included: 3 to 6 on "AB1234X" gives "1234".
    // Without a source, or when the start is not below the end, as with the 0 and 0 that
    // LoadFromIni uses for missing keys, the whole code is returned.
    if (!AED || !(AED->StartIndex < AED->EndIndex)) return ACode;
    // 64-bit: the range of two 32-bit indexes may not fit in 32 bits.
    const qint64 length = qint64(AED->EndIndex) - qint64(AED->StartIndex) + 1;
    const qint64 start = std::max<qint64>(AED->StartIndex, 1) - 1;
    // A code shorter than the start gives an empty string, and one that ends inside the range
    // gives what is left: 3 to 6 on "AB12" gives "12".
    if (start >= ACode.size()) return QString();
    return ACode.mid(qsizetype(start), qsizetype(std::min<qint64>(length, ACode.size() - start)));
}

}  // namespace

// --- TcmExternalOrder -----------------------------------------------------------------------

TcmExternalOrder::TcmExternalOrder(TcmExternalOrderList* ACollection) : FOwner(ACollection)
{
    if (!ACollection) VMShowMessage(u"TcmExternalOrder: Create Error"_s);
}

TcmExternalOrder::~TcmExternalOrder() = default;

QString TcmExternalOrder::ExternalOrderCode() const
{
    // The full folder name is stored and cut on each call, so changed indexes take effect without
    // a new scan.
    if (FExternalData && FExternalData->Owner())
        return FExternalData->Owner()->GetExternalOrderCode(FExternalData, FExternalOrderCode);
    return cutCode(FExternalData, FExternalOrderCode);
}

// --- TcmExternalOrderList -------------------------------------------------------------------

TcmExternalOrderList::TcmExternalOrderList(TcmExternalData* AOwner) : FOwner(AOwner) {}

TcmExternalOrderList::~TcmExternalOrderList() = default;

TcmExternalOrder* TcmExternalOrderList::Items(int AIndex) const
{
    // A bad index raises here, unlike the manager's Delete, which ignores it.
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
    return FItems[size_t(AIndex)].get();
}

TcmExternalOrder* TcmExternalOrderList::Add()
{
    auto order = std::make_unique<TcmExternalOrder>(this);
    // The order needs its source to find the index range for ExternalOrderCode.
    order->FExternalData = FOwner;
    FItems.push_back(std::move(order));
    return FItems.back().get();
}

TcmExternalOrder* TcmExternalOrderList::FindItem(const QString& APath) const
{
    // RefreshOrderList stores paths with a trailing delimiter, so the searched path gets one too
    // before the comparison, which ignores case.
    const QString path = VMIncludePathDelimiter(APath);
    for (const auto& order : FItems)
        if (VMSameText(order->Path(), path)) return order.get();
    return nullptr;
}

// --- TcmExternalData ------------------------------------------------------------------------

TcmExternalData::TcmExternalData(TcmExternalDataManager* ACollection)
    : FOwner(ACollection),
      FProps(std::make_unique<TVMProperties>()),
      FOrderList(std::make_unique<TcmExternalOrderList>(this))
{
    if (!ACollection) VMShowMessage(u"TcmExternalData: Create Error"_s);
}

TcmExternalData::~TcmExternalData() = default;

// ID 5 gives "SettingExternal05.ini", 123 gives "SettingExternal123.ini" and -3 gives
// "SettingExternal-03.ini". The name depends on the ID alone, so two sources with the same ID
// share one file. Widening to 64 bits keeps the absolute value of the smallest 32-bit ID in range.
QString TcmExternalData::IniPath() const
{
    // "%.2d": at least two digits, the sign in front of them.
    QString number = QString::number(qAbs(qint64(ID))).rightJustified(2, u'0');
    if (ID < 0) number.prepend(u'-');
    return (FOwner ? FOwner->RootDir() : QString()) + IniFilePrefix + number + u".ini"_s;
}

// --- TcmExternalDataManager -----------------------------------------------------------------

TcmExternalDataManager::TcmExternalDataManager(const QString& ARootDir)
    : FRootDir(VMIncludePathDelimiter(ARootDir))
{
    // An empty root is kept empty; no folder is made for it and LoadFromIni then finds no sources.
    if (!FRootDir.isEmpty() && !VMDirectoryExists(FRootDir)) VMForceDirectories(FRootDir);
}

TcmExternalDataManager::~TcmExternalDataManager()
{
    // The sources go before the manager they point back to.
    FItems.clear();
}

TcmExternalData* TcmExternalDataManager::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
    return FItems[size_t(AIndex)].get();
}

TcmExternalData* TcmExternalDataManager::Add()
{
    // Each source is held by its own pointer, so those already handed out stay valid when the
    // vector grows.
    FItems.push_back(std::make_unique<TcmExternalData>(this));
    return FItems.back().get();
}

void TcmExternalDataManager::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return;
    FItems.erase(FItems.begin() + AIndex);
}

TcmExternalData* TcmExternalDataManager::FindItem(qint32 AID) const
{
    // With duplicate IDs the first source in list order is returned.
    for (const auto& source : FItems)
        if (source->ID == AID) return source.get();
    return nullptr;
}

QList<qint32> TcmExternalDataManager::AvailableIDList() const
{
    QList<qint32> result;
    for (qint32 id = FirstFreeID; id <= LastFreeID; ++id)
        if (!FindItem(id)) result.append(id);
    return result;
}

// The section and key names are the ones LoadFromIni reads; a change to either has to be made in
// both.
void TcmExternalDataManager::SaveToIni()
{
    for (const auto& source : FItems) {
        // An existing file is loaded first: its other sections and keys stay.
        TVMIniFile ini(source->IniPath());
        ini.WriteInteger(Section, u"ID"_s, source->ID);
        ini.WriteString(Section, u"Name"_s, source->Name);
        ini.WriteString(Section, u"Path"_s, source->Path);
        ini.WriteInteger(Section, u"StartIndex"_s, source->StartIndex);
        ini.WriteInteger(Section, u"EndIndex"_s, source->EndIndex);
        ini.UpdateFile(WriteTries, WritePauseMs);
    }
}

void TcmExternalDataManager::LoadFromIni()
{
    // Clearing comes before the test of the root, so an empty root leaves an empty list rather
    // than the old one.
    Clear();
    if (FRootDir.isEmpty()) return;
    TVMFiles files;
    VMSearchFiles(FRootDir, files, IniFileMask, false);
    sortByName(files);
    for (const TVMFile& file : std::as_const(files)) {
        if (file.IsDir || !VMMatchesFormat(IniFilePattern, VMExtractLastName(file.Path))) continue;
        // The source joins the list before its file is read, so each way of rejecting the file has
        // to delete the last item, which is this one.
        TcmExternalData* source = Add();
        try {
            TVMIniFile ini(file.Path);
            source->Name = ini.ReadString(Section, u"Name"_s, QString());
            if (source->Name.isEmpty()) {
                Delete(Count() - 1);
                continue;
            }
            // The ID comes from the file's content, not from its name. -1 stands for a missing
            // key, so a source saved with that ID is dropped on loading.
            source->ID = ini.ReadInteger(Section, u"ID"_s, -1);
            if (source->ID == -1) {
                Delete(Count() - 1);
                continue;
            }
            source->Path = ini.ReadString(Section, u"Path"_s, QString());
            source->StartIndex = ini.ReadInteger(Section, u"StartIndex"_s, 0);
            source->EndIndex = ini.ReadInteger(Section, u"EndIndex"_s, 0);
        } catch (const std::exception& e) {
            // The try block is per file: one that fails is removed and logged, and the loading
            // goes on with the next.
            Delete(Count() - 1);
            VMLogObject(this, u"LoadFromIni:"_s + file.Path + u" -> "_s + errorText(e), TVMLogType::ltExclamation);
        }
    }
}

void TcmExternalDataManager::RefreshOrderList()
{
    SaveToIni();
    for (const auto& source : FItems) {
        TcmExternalOrderList& list = source->OrderList();
        // This destroys the orders of the last scan, so pointers to them must not be kept across a
        // refresh.
        list.Clear();
        for (const TFoundOrder& found : recognisedFolders(source->Path)) {
            TcmExternalOrder* order = list.Add();
            order->FDataType = found.Type;
            order->SetPath(VMIncludePathDelimiter(found.Folder.Path));
            order->SetDate(found.Folder.Date);
            // The folder's bare name serves as the order code.
            order->SetExternalOrderCode(VMExtractLastName(found.Folder.Path));
        }
    }
}

bool TcmExternalDataManager::OrderChanged() const
{
    for (const auto& source : FItems) {
        const QList<TFoundOrder> found = recognisedFolders(source->Path);
        const TcmExternalOrderList& list = source->OrderList();
        // The count catches a folder that was added or removed, and the search below one that was
        // exchanged: with A and B stored and A and C found, the counts agree but C is missing.
        // Dates and types are not compared. Before the first refresh the list is empty, so one
        // recognised folder is enough to report a change.
        if (found.size() != list.Count()) return true;
        for (const TFoundOrder& folder : found)
            if (!list.FindItem(folder.Folder.Path)) return true;
    }
    return false;
}

QString TcmExternalDataManager::GetExternalOrderCode(const TcmExternalData* AED, const QString& ACode) const
{
    return cutCode(AED, ACode);
}
