/*
 * Keeps the list of kiosk stations in memory and ties it to one settings file per station in the
 * root folder. Loading empties the list and rebuilds it from the files; saving writes the stations
 * back and then removes files no station claims. Lookups, free station numbers, the FTP endpoint
 * and the goods-enabled rule are worked out from the current list at each call, so nothing has to
 * be refreshed after a station is added or freed. Per-order property files are separate: they
 * depend only on their own folder and the order code, not on the stations.
 */
#include "VMKioskManager.h"

#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VMClass.h"
#include "VMException.h"
#include "VMIniFile.h"
#include "VMGoods.h"
#include "VMKioskOrderList.h"
#include "VMKioskServer.h"
#include "VMProperties.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Station numbers by kind: 1 to 49 for normal stations, 50 for the remote one, 99 for the FTP one.
// All fit the two digits of a settings file name.
constexpr qint32 FirstNormalID = 1;
constexpr qint32 LastNormalID = 49;
constexpr qint32 RemoteID = 50;
constexpr qint32 FTPID = 99;
constexpr quint32 WriteTries = 5;
constexpr quint32 WritePauseMs = 500;

const QString IniFilePattern = u"SettingKiosk%d%d.ini"_s;
const QString IniFileMask = u"SettingKiosk*.ini"_s;

}  // namespace

// The root folder is created here, while the order property folder is created only when an order's
// properties are first loaded or saved.
TcmKioskManager::TcmKioskManager(const QString& ARootDir, const QString& AOrderDataPropertyDir)
    : FRootDir(VMIncludePathDelimiter(ARootDir)),
      FOrderDataPropertyDir(AOrderDataPropertyDir),
      FSettingRequest(OVGetSetting)
{
    VMForceDirectories(FRootDir);
}

TcmKioskManager::~TcmKioskManager()
{
    // Stations are freed while every other member, the goods list pointer included, is still
    // intact.
    Clear();
    FGoodsList = nullptr;
}

void TcmKioskManager::Log(const QString& AMessage, TVMLogType ALogType) const
{
    VMLogObject(this, AMessage, ALogType);
}

void TcmKioskManager::SetFTPSyncInterval(qint32 AValue)
{
    // Zero is accepted; a negative value leaves the current interval in place.
    if (AValue < 0 || AValue == FFTPSyncInterval) return;
    FFTPSyncInterval = AValue;
}

// --- The collection ----------------------------------------------------------------------

TcmKioskData* TcmKioskManager::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
    return FItems[size_t(AIndex)].get();
}

int TcmKioskManager::IndexOf(const TcmKioskData* AKD) const
{
    if (!AKD) return -1;
    for (int i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].get() == AKD) return i;
    return -1;
}

TcmKioskData* TcmKioskManager::Add()
{
    // The list holds pointers, so the returned station keeps its address when the vector grows or
    // other stations are erased. The registry remains its owner.
    FItems.push_back(std::unique_ptr<TcmKioskData>(new TcmKioskData(this)));
    return FItems.back().get();
}

void TcmKioskManager::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return;
    // Out of the collection first, so that whoever learns of the destruction sees the
    // registry without it.
    std::unique_ptr<TcmKioskData> doomed = std::move(FItems[size_t(AIndex)]);
    // Later stations move down by one, so an index taken before this call may name a different
    // station afterwards.
    FItems.erase(FItems.begin() + AIndex);
    doomed.reset();
}

void TcmKioskManager::Delete(TcmKioskData* AKD)
{
    // For a null or foreign station IndexOf gives -1, which the index overload ignores.
    Delete(IndexOf(AKD));
}

void TcmKioskManager::Clear()
{
    std::vector<std::unique_ptr<TcmKioskData>> doomed;
    // Swapping first leaves the registry already empty while the stations are being destroyed, so
    // a destructor that looks back into it finds Count() at 0 and not a half-freed list.
    doomed.swap(FItems);
    doomed.clear();
}

// --- Lookups -----------------------------------------------------------------------------

TcmKioskData* TcmKioskManager::FindItem(qint32 AID) const
{
    for (const auto& kd : FItems)
        if (kd->ID() == AID) return kd.get();
    return nullptr;
}

TcmKioskData* TcmKioskManager::FindItem(TcmKioskType AType) const
{
    for (const auto& kd : FItems)
        if (kd->KioskType() == AType) return kd.get();
    return nullptr;
}

bool TcmKioskManager::FindOrderFolder(TcmKioskType AType, const QString& AOrderCode, QString& APath) const
{
    // Searches the folders on disk and not the loaded order lists, so an order can be found before
    // any list has been refreshed. APath is written only on a match and otherwise keeps the
    // caller's value.
    for (const auto& kd : FItems) {
        if (kd->KioskType() != AType) continue;
        TVMFiles folders;
        VMSearchFolders(kd->KioskDatasDir(), folders, false);
        for (const TVMFile& folder : folders) {
            if (!VMSameText(VMExtractLastName(folder.Path), AOrderCode)) continue;
            APath = VMIncludePathDelimiter(folder.Path);
            return true;
        }
    }
    return false;
}

bool TcmKioskManager::FindNormalOrder(const QString& AOrderCode, QString& APath) const
{
    return FindOrderFolder(TcmKioskType::ktNormal, AOrderCode, APath);
}

bool TcmKioskManager::FindRemoteOrder(const QString& AOrderCode, QString& APath) const
{
    return FindOrderFolder(TcmKioskType::ktRemote, AOrderCode, APath);
}

TcmKioskOrder* TcmKioskManager::FindOrderByPointer(const TcmKioskOrder* AKioskOrder) const
{
    if (!AKioskOrder) return nullptr;
    for (const auto& kd : FItems) {
        // The argument serves only as a search key; the modifiable pointer returned comes from the
        // station's own list.
        const int index = kd->OrderList().IndexOf(AKioskOrder);
        if (index >= 0) return kd->OrderList().Items(index);
    }
    return nullptr;
}

TcmKioskOrder* TcmKioskManager::FindOrderFromAll(const TcmKioskOrder* AKioskOrder) const
{
    if (!AKioskOrder) return nullptr;
    for (const auto& kd : FItems) {
        for (TcmKioskOrderList* list : {&kd->OrderList(), &kd->OrderListIncomplete(), &kd->OrderListCanceled()}) {
            const int index = list->IndexOf(AKioskOrder);
            if (index >= 0) return list->Items(index);
        }
    }
    return nullptr;
}

// --- Station numbers ---------------------------------------------------------------------

QList<qint32> TcmKioskManager::AvailableNormalIDList() const
{
    QList<qint32> result;
    for (qint32 id = FirstNormalID; id <= LastNormalID; ++id)
        if (!FindItem(id)) result.append(id);
    return result;
}

QList<qint32> TcmKioskManager::AvailableRemoteIDList() const
{
    return FindItem(RemoteID) ? QList<qint32>() : QList<qint32>{RemoteID};
}

QList<qint32> TcmKioskManager::AvailableFTPIDList() const
{
    return FindItem(FTPID) ? QList<qint32>() : QList<qint32>{FTPID};
}

QList<qint32> TcmKioskManager::UsedAndRunFTPIDList() const
{
    // The exact opposite of AvailableFTPIDList: for any registry one of the two lists holds 99 and
    // the other is empty.
    return FindItem(FTPID) ? QList<qint32>{FTPID} : QList<qint32>();
}

// --- The FTP station's endpoint ----------------------------------------------------------

QString TcmKioskManager::GetOrdavineHttpURL() const
{
    const TcmKioskData* kd = FindItem(TcmKioskType::ktFTP);
    return kd ? kd->HttpURL() : QString();
}

QString TcmKioskManager::GetOrdavineScriptPassword() const
{
    const TcmKioskData* kd = FindItem(TcmKioskType::ktFTP);
    return kd ? kd->ScriptPassword() : QString();
}

qint32 TcmKioskManager::GetOrdavineID() const
{
    // Looks by type, unlike the number lists above, so it reports whatever ID the first FTP
    // station really carries.
    const TcmKioskData* kd = FindItem(TcmKioskType::ktFTP);
    return kd ? kd->ID() : -1;
}

// --- Goods -------------------------------------------------------------------------------

bool TcmKioskManager::GetGoodsEnabled(const TcmGoods* AGoods, TVMIniFile* AIni) const
{
    if (!AGoods || !AIni) return false;
    const QString key = AGoods->GoodsCode() + u".Enabled"_s;
    // A share goods needs both its own switch and an FTP station, so removing that station
    // disables it without touching the stored value. For "PRA-001" the key is "PRA-001.Enabled".
    if (AGoods->IsShareGoods())
        return AIni->ReadBoolean(u"Goods"_s, key, false) && FindItem(TcmKioskType::ktFTP);
    return AIni->ReadBoolean(u"Goods"_s, key, true);
}

bool TcmKioskManager::GetGoodsEnabled(const TcmGoods* AGoods, const TVMProperties* AProperties) const
{
    // Must follow the same defaults and FTP condition as the INI overload; change both together,
    // or a goods could be enabled in one carrier and disabled in the other.
    if (!AGoods || !AProperties) return false;
    const QString key = AGoods->GoodsCode() + u".Enabled"_s;
    if (AGoods->IsShareGoods()) return AProperties->GetBoolean(key, false) && FindItem(TcmKioskType::ktFTP);
    return AProperties->GetBoolean(key, true);
}

// --- All settings files ------------------------------------------------------------------

QStringList TcmKioskManager::ListIniFiles() const
{
    TVMFiles files;
    // The mask only narrows the search. A name such as "SettingKioskOld.ini" passes it and is
    // dropped by the pattern test below, which matters because SaveAllToIni and DeleteAllIni
    // delete what this list returns.
    VMSearchFiles(FRootDir, files, IniFileMask, false);
    QStringList result;
    for (const TVMFile& file : files)
        if (!file.IsDir && VMMatchesFormat(IniFilePattern, VMExtractLastName(file.Path))) result.append(file.Path);
    // The listing order of the file system is arbitrary; name order keeps the stations' order
    // stable from one start to the next.
    std::sort(result.begin(), result.end(), [](const QString& A, const QString& B) {
        // Paths that VMCompareText treats as equal are still ordered by the plain comparison, so
        // the sort never depends on the listing order.
        const int order = VMCompareText(A, B);
        return order != 0 ? order < 0 : A < B;
    });
    return result;
}

void TcmKioskManager::SaveAllToIni(bool AFullSave)
{
    // Leaving here also skips the deletion of unclaimed files, so a read-only registry neither
    // writes nor removes anything.
    if (FIniIsReadOnly) return;
    Log(u"SaveAllToIni"_s, TVMLogType::ltStart);
    try {
        Log(u"SATI:INIリストアップ"_s, TVMLogType::ltExclamation);
        // Taken before any file is written. Each station strikes its own path off, and what
        // remains belongs to no station: with files 01, 02 and 03 and stations 1 and 3, only 02 is
        // deleted.
        QStringList stale = ListIniFiles();

        Log(u"SATI:INI保存"_s, TVMLogType::ltExclamation);
        // Indexes: a station may not outlive the loop's own calls.
        for (int i = 0; i < Count(); ++i) {
            TcmKioskData* kd = Items(i);
            const QString path = kd->IniPath();
            stale.removeIf([&path](const QString& AFile) { return VMSameText(AFile, path); });
            SaveToIni(kd, path, AFullSave);
        }

        Log(u"SATI:不要なINIを削除"_s, TVMLogType::ltExclamation);
        // Reached only when every save has returned without raising; an exception from one save
        // leaves all the old files where they are.
        for (const QString& file : std::as_const(stale)) VMDeleteFile(file);
    } catch (...) {
        // Logs the end mark on the failure path too, so that each start mark has its partner, and
        // then passes the exception on to the caller.
        Log(u"SaveAllToIni"_s, TVMLogType::ltEnd);
        throw;
    }
    Log(u"SaveAllToIni"_s, TVMLogType::ltEnd);
}

void TcmKioskManager::LoadAllFromIni()
{
    Clear();
    for (const QString& file : ListIniFiles()) {
        TcmKioskData* kd = Add();
        // A file without an ID removes the station again.
        LoadFromIni(kd, file, false, nullptr);
    }
}

void TcmKioskManager::DeleteAllIni()
{
    for (const QString& file : ListIniFiles()) VMDeleteFile(file);
}

// --- Per-order property files ------------------------------------------------------------

QString TcmKioskManager::OrderDataProperyFile(const QString& AOrderCode) const
{
    // The code names a file directly in the folder; one that would name another place is
    // refused.
    if (AOrderCode.contains(u'/') || AOrderCode.contains(u'\\') || AOrderCode.contains(QChar(0))) {
        Log(u"order code refused as a file name: "_s + AOrderCode, TVMLogType::ltExclamation);
        return QString();
    }
    // No separator is inserted, so the folder has to be supplied with its trailing delimiter:
    // "props/" and "A12" give "props/A12.ini".
    return FOrderDataPropertyDir + AOrderCode + u".ini"_s;
}

std::unique_ptr<TVMProperties> TcmKioskManager::LoadOrderDataPropery(const QString& AOrderCode) const
{
    // Even a load creates the folder when it is missing. An empty folder setting turns loading and
    // saving off.
    if (FOrderDataPropertyDir.isEmpty() || !VMForceDirectories(FOrderDataPropertyDir)) return nullptr;
    const QString path = OrderDataProperyFile(AOrderCode);
    if (path.isEmpty()) return nullptr;
    try {
        TVMIniFile ini(path);
        auto props = std::make_unique<TVMProperties>();
        LoadGoodsPropertiesFromIni(&ini, props.get());
        return props;
    } catch (const std::exception& e) {
        // The partly filled bag is released as the exception leaves the try block, so the caller
        // gets either a complete bag or nullptr.
        Log(u"LoadOrderDataPropery failed: "_s + path + u" -> "_s + QString::fromUtf8(e.what()),
            TVMLogType::ltExclamation);
        return nullptr;
    }
}

bool TcmKioskManager::SaveOrderDataPropery(const QString& AOrderCode, const TVMProperties* AProps) const
{
    if (FOrderDataPropertyDir.isEmpty() || !VMForceDirectories(FOrderDataPropertyDir) || !AProps) return false;
    const QString path = OrderDataProperyFile(AOrderCode);
    if (path.isEmpty()) return false;
    try {
        // Opened on the order's existing path before the properties are written; the changes are
        // committed by UpdateFile, and true is returned only if that call does not raise.
        TVMIniFile ini(path);
        SaveGoodsPropertiesToIni(&ini, AProps);
        ini.UpdateFile(WriteTries, WritePauseMs);
        return true;
    } catch (const std::exception& e) {
        Log(u"SaveOrderDataPropery failed: "_s + path + u" -> "_s + QString::fromUtf8(e.what()),
            TVMLogType::ltExclamation);
        return false;
    }
}

bool TcmKioskManager::DeleteOrderDataPropery(const QString& AOrderCode) const
{
    const QString path = OrderDataProperyFile(AOrderCode);
    // A refused code gives false here, before any file is touched.
    if (path.isEmpty()) return false;
    return VMDeleteFile(path);
}
