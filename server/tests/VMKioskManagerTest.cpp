/*
 * Drives a kiosk station registry against a temporary directory tree, so lookups, INI saving and
 * loading, and per-order property files are checked on real files. Each test gets a new fixture
 * with its own directory and manager, registers stations in memory, calls the manager, then
 * compares the results with literal ids, file names or bytes. Where a test seeds files on disk, it
 * does so before the call that must react to them. Several tests check a state both before and
 * after an FTP station is added, so their statement order matters.
 */
#include "VMKioskManager.h"

#include "VMIniFile.h"
#include "VMKioskOrderList.h"
#include "VMKioskTestGoods.h"
#include "VMLogCapture.h"
#include "VMProperties.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

class KioskManagerTest : public testing::Test
{
protected:
    // Both folders end in a slash because file names are appended to them by plain concatenation,
    // as in FRoot + "old/SettingKiosk07.ini".
    KioskManagerTest() : FRoot(FDir.Path() + u"/settings/"_s), FManager(FRoot, FDir.Path() + u"/props/"_s)
    {
        FManager.SetGoodsList(&FGoods);
    }

    // The number is not checked for uniqueness here, so a test can register the same one twice.
    // Tests keep the returned pointer but never delete it themselves.
    TcmKioskData* AddStation(TcmKioskType AType, qint32 AID)
    {
        TcmKioskData* kd = FManager.Add();
        kd->SetKioskType(AType);
        kd->SetID(AID);
        return kd;
    }

    // Looks at the top level only and sorts by name, so expected lists must be in name order and
    // files in subfolders need their own check.
    QStringList RootFiles() const
    {
        return QDir(FRoot).entryList(QDir::Files, QDir::Name);
    }

    // Declaration order matters: the constructor derives FRoot and the manager's folders from
    // FDir, and the manager is given the address of FGoods. Members are destroyed in reverse, so
    // the manager goes before the goods list and the directory.
    VMTestDir FDir;
    QString FRoot;
    TTestGoodsList FGoods;
    TcmKioskManager FManager;
};

// The offered numbers split by type: 1 to 49 for normal stations, 50 for remote, 99 for FTP. With
// 3 and 7 taken, 47 normal numbers remain.
TEST_F(KioskManagerTest, StationNumbersInUseAreNotOffered)
{
    AddStation(TcmKioskType::ktNormal, 3);
    AddStation(TcmKioskType::ktNormal, 7);
    QList<qint32> expected;
    for (qint32 id = 1; id <= 49; ++id)
        if (id != 3 && id != 7) expected.append(id);
    EXPECT_EQ(FManager.AvailableNormalIDList(), expected);
    EXPECT_EQ(FManager.AvailableRemoteIDList(), QList<qint32>{50});
    EXPECT_EQ(FManager.AvailableFTPIDList(), QList<qint32>{99});
    EXPECT_TRUE(FManager.UsedAndRunFTPIDList().isEmpty());

    AddStation(TcmKioskType::ktRemote, 50);
    AddStation(TcmKioskType::ktFTP, 99);
    EXPECT_TRUE(FManager.AvailableRemoteIDList().isEmpty());
    EXPECT_TRUE(FManager.AvailableFTPIDList().isEmpty());
    EXPECT_EQ(FManager.UsedAndRunFTPIDList(), QList<qint32>{99});
}

TEST_F(KioskManagerTest, StationsAreFoundByNumberAndTypeInRegistryOrder)
{
    TcmKioskData* first = AddStation(TcmKioskType::ktNormal, 3);
    TcmKioskData* ftp = AddStation(TcmKioskType::ktFTP, 99);
    // Repeats number 3 and the normal type at index 2, so both lookups below prove that the
    // earliest registered match wins.
    AddStation(TcmKioskType::ktNormal, 3);
    EXPECT_EQ(FManager.FindItem(3), first);
    EXPECT_EQ(FManager.FindItem(99), ftp);
    EXPECT_EQ(FManager.FindItem(4), nullptr);
    EXPECT_EQ(FManager.FindItem(TcmKioskType::ktNormal), first);
    EXPECT_EQ(FManager.FindItem(TcmKioskType::ktFTP), ftp);
    EXPECT_EQ(FManager.FindItem(TcmKioskType::ktRemote), nullptr);
    EXPECT_EQ(FManager.IndexOf(ftp), 1);
    EXPECT_EQ(FManager.Items(1), ftp);

    FManager.Delete(ftp);
    EXPECT_EQ(FManager.Count(), 2);
    EXPECT_EQ(FManager.FindItem(99), nullptr);
}

TEST_F(KioskManagerTest, OtherStationsBorrowTheFirstFTPStationsEndpoint)
{
    // A normal station's own URL must not serve as the shared endpoint: without an FTP station the
    // id is -1 and the strings are empty.
    AddStation(TcmKioskType::ktNormal, 1)->SetHttpURL(u"https://normal.test/"_s);
    EXPECT_EQ(FManager.GetOrdavineID(), -1);
    EXPECT_EQ(FManager.GetOrdavineHttpURL(), QString());
    EXPECT_EQ(FManager.GetOrdavineScriptPassword(), QString());

    TcmKioskData* ftp = AddStation(TcmKioskType::ktFTP, 99);
    ftp->SetHttpURL(u"https://shop.test/"_s);
    ftp->SetScriptPassword(u"script-pass"_s);
    // The second FTP station has the lower number, which shows that registration order decides,
    // not the id.
    AddStation(TcmKioskType::ktFTP, 98)->SetHttpURL(u"https://second.test/"_s);
    EXPECT_EQ(FManager.GetOrdavineID(), 99);
    EXPECT_EQ(FManager.GetOrdavineHttpURL(), u"https://shop.test/"_s);
    EXPECT_EQ(FManager.GetOrdavineScriptPassword(), u"script-pass"_s);
}

// Each row gives a stored setting and the expected answer without and with an FTP station. With
// nothing stored, ordinary goods default to enabled and share goods to disabled. A stored TRUE
// enables share goods only once an FTP station exists, and a stored FALSE wins in both cases.
TEST_F(KioskManagerTest, ShareGoodsAreEnabledOnlyWithAnFTPStation)
{
    const TcmGoods* print = FGoods.Add(u"PRA-001"_s);
    const TcmGoods* share = FGoods.Add(u"SHA-001"_s, true);
    struct TCase
    {
        const TcmGoods* Goods;
        std::optional<bool> Stored;
        bool WithoutFTP;
        bool WithFTP;
    };
    const TCase cases[] = {
        {print, std::nullopt, true, true}, {print, false, false, false}, {print, true, true, true},
        {share, std::nullopt, false, false}, {share, true, false, true}, {share, false, false, false},
    };
    // The flag only picks the expected column; the caller must already have put the registry in
    // the matching state. That is why check(false) runs before the FTP station is added.
    auto check = [&](bool AWithFTP) {
        for (const TCase& c : cases) {
            TVMProperties bag;
            TVMIniFile ini;
            const QString key = c.Goods->GoodsCode() + u".Enabled"_s;
            // With no stored value both sources stay empty, which exercises the default. Otherwise
            // the same key goes into the flat property bag and into the INI file's Goods section,
            // and both overloads must agree.
            if (c.Stored) {
                bag.SetBoolean(key, *c.Stored);
                ini.WriteString(u"Goods"_s, key, *c.Stored ? u"TRUE"_s : u"FALSE"_s);
            }
            const bool expected = AWithFTP ? c.WithFTP : c.WithoutFTP;
            EXPECT_EQ(FManager.GetGoodsEnabled(c.Goods, &bag), expected) << key.toStdString() << AWithFTP;
            EXPECT_EQ(FManager.GetGoodsEnabled(c.Goods, &ini), expected) << key.toStdString() << AWithFTP;
        }
    };
    check(false);
    AddStation(TcmKioskType::ktFTP, 99);
    check(true);

    TVMProperties bag;
    EXPECT_FALSE(FManager.GetGoodsEnabled(nullptr, &bag));
    // The casts select the overload, since a bare nullptr would fit both pointer types.
    EXPECT_FALSE(FManager.GetGoodsEnabled(print, static_cast<TVMProperties*>(nullptr)));
    EXPECT_FALSE(FManager.GetGoodsEnabled(print, static_cast<TVMIniFile*>(nullptr)));
}

TEST_F(KioskManagerTest, OrderFoldersAreFoundWithoutCaseInTheirStationType)
{
    TcmKioskData* normal = AddStation(TcmKioskType::ktNormal, 3);
    normal->SetPath(FDir.Path() + u"/kiosk3/"_s);
    TcmKioskData* remote = AddStation(TcmKioskType::ktRemote, 50);
    remote->SetPath(FDir.Path() + u"/remote/"_s);
    QDir().mkpath(normal->KioskDatasDir() + u"241201-VLT-03-00001"_s);
    QDir().mkpath(remote->KioskDatasDir() + u"241201-ABCDEF-00002"_s);

    // A marker value that shows a failed lookup leaves the output path alone.
    QString path = u"untouched"_s;
    EXPECT_FALSE(FManager.FindNormalOrder(u"241201-VLT-03-00009"_s, path));
    EXPECT_EQ(path, u"untouched"_s);
    // This folder does exist, but under the remote station, so a search for normal orders must not
    // find it.
    EXPECT_FALSE(FManager.FindNormalOrder(u"241201-ABCDEF-00002"_s, path));

    // The lower-case query returns the name as spelled on disk plus a trailing slash, so the path
    // also works on a case-sensitive file system.
    ASSERT_TRUE(FManager.FindNormalOrder(u"241201-vlt-03-00001"_s, path));
    EXPECT_EQ(path, normal->KioskDatasDir() + u"241201-VLT-03-00001/"_s);
    ASSERT_TRUE(FManager.FindRemoteOrder(u"241201-abcdef-00002"_s, path));
    EXPECT_EQ(path, remote->KioskDatasDir() + u"241201-ABCDEF-00002/"_s);
}

// One order goes into each of the four lists, spread over two stations. FindOrderByPointer accepts
// only the open list, while FindOrderFromAll adds the incomplete and canceled ones; neither
// returns a completed order.
TEST_F(KioskManagerTest, OrderLookupsSkipTheCompletedList)
{
    TcmKioskData* a = AddStation(TcmKioskType::ktNormal, 1);
    TcmKioskData* b = AddStation(TcmKioskType::ktNormal, 2);
    TcmKioskOrder* open = b->OrderList().Add();
    TcmKioskOrder* uploading = a->OrderListIncomplete().Add();
    TcmKioskOrder* canceled = b->OrderListCanceled().Add();
    TcmKioskOrder* completed = a->OrderListCompleted().Add();

    EXPECT_EQ(FManager.FindOrderByPointer(open), open);
    EXPECT_EQ(FManager.FindOrderByPointer(uploading), nullptr);
    EXPECT_EQ(FManager.FindOrderByPointer(nullptr), nullptr);
    EXPECT_EQ(FManager.FindOrderFromAll(open), open);
    EXPECT_EQ(FManager.FindOrderFromAll(uploading), uploading);
    EXPECT_EQ(FManager.FindOrderFromAll(canceled), canceled);
    EXPECT_EQ(FManager.FindOrderFromAll(completed), nullptr);
    EXPECT_EQ(open->KioskData(), b);
}

TEST_F(KioskManagerTest, SaveAllToIniDeletesOnlyTheFilesOfStationsThatAreGone)
{
    // The seeded files cover separate cases: 05 has no station and is deleted, the unpadded 5 is
    // kept, the copy in a subfolder is out of reach, and 01 belongs to a live station, so its
    // unrelated section must survive the save.
    FDir.Write(u"settings/SettingKiosk05.ini"_s, "[Kiosk]\r\nID=5\r\n");
    FDir.Write(u"settings/SettingKiosk5.ini"_s, "[Kiosk]\r\nID=5\r\n");
    FDir.Write(u"settings/old/SettingKiosk07.ini"_s, "[Kiosk]\r\nID=7\r\n");
    FDir.Write(u"settings/SettingKiosk01.ini"_s, "[Kept]\r\nNote=stays\r\n");
    AddStation(TcmKioskType::ktNormal, 1);
    AddStation(TcmKioskType::ktNormal, 2);

    // Must exist before the save so that its log entries are captured.
    VMLogCapture log;
    FManager.SaveAllToIni(false);

    EXPECT_EQ(RootFiles(), (QStringList{u"SettingKiosk01.ini"_s, u"SettingKiosk02.ini"_s, u"SettingKiosk5.ini"_s}));
    EXPECT_TRUE(QFileInfo::exists(FRoot + u"old/SettingKiosk07.ini"_s));
    TVMIniFile saved(FRoot + u"SettingKiosk01.ini"_s);
    EXPECT_EQ(saved.ReadInteger(u"Kiosk"_s, u"ID"_s, 0), 1);
    EXPECT_EQ(saved.ReadString(u"Kept"_s, u"Note"_s, {}), u"stays"_s);
    // Station 1's file also lists the ids of all registered stations, here 1 and 2.
    EXPECT_EQ(saved.ReadIntegerArray(u"Kiosk"_s, u"AllID"_s, {}), (QList<qint32>{1, 2}));

    // The section name is built from the manager's type and address, which filters out entries
    // logged by other objects. Messages starting with "STI:" are dropped as well.
    const QString section = VMLogObjectSection(typeid(TcmKioskManager), &FManager);
    QStringList steps;
    for (const TVMLogEntry& entry : log.Entries())
        if (entry.Section == section && !entry.Message.startsWith(u"STI:"_s)) steps.append(entry.Message);
    // Fixes the order of work: list the existing INI files, save each station, and only then
    // delete the leftovers.
    const QStringList expected{u"SaveAllToIni"_s,   u"SATI:INIリストアップ"_s, u"SATI:INI保存"_s,
                               u"SaveToIni:1"_s,    u"SaveToIni:TRUE"_s,      u"SaveToIni:2"_s,
                               u"SaveToIni:TRUE"_s, u"SATI:不要なINIを削除"_s, u"SaveAllToIni"_s};
    EXPECT_EQ(steps.join(u'|'), expected.join(u'|'));
}

TEST_F(KioskManagerTest, ReadOnlyRegistryWritesNothing)
{
    TcmKioskData* kd = AddStation(TcmKioskType::ktNormal, 1);
    kd->OrderList().Add()->SetOrderCode(u"241201-VLT-01-00001"_s);
    // No station 9 is registered, so a writable save would remove this file. Its survival, with no
    // file for station 1 beside it, shows that read-only mode blocks deletion as well as writing.
    FDir.Write(u"settings/SettingKiosk09.ini"_s, "[Kiosk]\r\nID=9\r\n");
    FManager.SetIniIsReadOnly(true);
    FManager.SaveAllToIni(true);
    FManager.SaveAllOrderStateToIni();
    EXPECT_FALSE(FManager.SaveToIni(kd, kd->IniPath(), true));
    EXPECT_EQ(RootFiles(), QStringList{u"SettingKiosk09.ini"_s});
}

TEST_F(KioskManagerTest, LoadAllFromIniRebuildsTheStationsInNameOrder)
{
    TcmKioskData* ftp = AddStation(TcmKioskType::ktFTP, 99);
    ftp->SetHttpURL(u"https://shop.test/"_s);
    ftp->SetScriptPassword(u"script-pass"_s);
    AddStation(TcmKioskType::ktNormal, 2)->SetGreeting(u"二番"_s);
    AddStation(TcmKioskType::ktNormal, 1)->SetGreeting(u"一番"_s);
    FManager.SaveAllToIni(true);
    // Has a type but no ID, so loading must skip it. It is written after the save, out of reach of
    // that call's clean-up.
    FDir.Write(u"settings/SettingKiosk03.ini"_s, "[Kiosk]\r\nType=ktNormal\r\n");

    TcmKioskManager loaded(FRoot, QString());
    loaded.SetGoodsList(&FGoods);
    // This station must be gone after loading; if loading appended instead of replacing, the count
    // would be 4.
    loaded.Add();
    loaded.LoadAllFromIni();
    ASSERT_EQ(loaded.Count(), 3);
    EXPECT_EQ(loaded.Items(0)->ID(), 1);
    EXPECT_EQ(loaded.Items(0)->Greeting(), u"一番"_s);
    EXPECT_EQ(loaded.Items(1)->ID(), 2);
    EXPECT_EQ(loaded.Items(2)->ID(), 99);
    EXPECT_EQ(loaded.Items(2)->KioskType(), TcmKioskType::ktFTP);
    // The normal stations were saved with the FTP station's endpoint.
    EXPECT_EQ(loaded.Items(0)->OrdavineID(), 99);
    EXPECT_EQ(loaded.Items(0)->ScriptPassword(), u"script-pass"_s);
    EXPECT_EQ(loaded.Items(0)->PHPURL(), u"https://shop.test/velto-mar/ordavine_99/main.php"_s);

    // Also removes SettingKiosk03.ini, although that file produced no station.
    loaded.DeleteAllIni();
    EXPECT_TRUE(RootFiles().isEmpty());
}

TEST_F(KioskManagerTest, SaveAllOrderStateToIniWritesTheOpenOrders)
{
    TcmKioskData* kd = AddStation(TcmKioskType::ktNormal, 4);
    // The seeded priority belongs to an order that is not in the list. Saving replaces the whole
    // section, so this entry disappears while the Kiosk section stays.
    FDir.Write(u"settings/SettingKiosk04.ini"_s, "[Kiosk]\r\nID=4\r\n[Priority]\r\n240101-VLT-04-00001=A\r\n");
    TcmKioskOrder* first = kd->OrderList().Add();
    first->SetOrderCode(u"241201-VLT-04-00001"_s);
    first->SetPriority(u"B"_s);
    first->SetAutoStartProcess(true);
    TcmKioskOrder* second = kd->OrderList().Add();
    second->SetOrderCode(u"241201-VLT-04-00002"_s);
    second->SetPriority(u"E"_s);

    FManager.SaveAllOrderStateToIni();
    const QByteArray text = VMKioskReadFile(kd->IniPath());
    // Compares raw bytes, so CRLF line ends and the blank line after each section, the last
    // included, are part of the format. The second order never set its auto-start flag, yet FALSE
    // is written out for it.
    EXPECT_EQ(text, QByteArray("[Kiosk]\r\nID=4\r\n\r\n"
                               "[Priority]\r\n241201-VLT-04-00001=B\r\n241201-VLT-04-00002=E\r\n\r\n"
                               "[AutoStartProcess]\r\n241201-VLT-04-00001=TRUE\r\n241201-VLT-04-00002=FALSE\r\n\r\n"));
    // Octal mode: read and write for the owner, nothing for group or others.
    EXPECT_EQ(VMKioskFileMode(kd->IniPath()), 0600);
}

TEST_F(KioskManagerTest, OrderPropertyFilesKeepTheGoodsPropertiesTyped)
{
    const QString code = u"241201-VLT-01-00001"_s;
    TVMProperties props;
    props.SetBoolean(u"PRA-001.Enabled"_s, true);
    props.SetInteger(u"PRA-001.Price1"_s, 120);
    props.SetInteger(u"PRA-001.SortDir"_s, 2);
    props.SetString(u"SHA-001.ShareKey"_s, u"ABCD1234"_s);
    ASSERT_TRUE(FManager.SaveOrderDataPropery(code, &props));
    EXPECT_TRUE(QFileInfo::exists(FDir.Path() + u"/props/"_s + code + u".ini"_s));

    const std::unique_ptr<TVMProperties> loaded = FManager.LoadOrderDataPropery(code);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Count(), 4);
    EXPECT_TRUE(loaded->GetBoolean(u"PRA-001.Enabled"_s));
    EXPECT_EQ(loaded->GetInteger(u"PRA-001.Price1"_s), 120);
    EXPECT_EQ(loaded->GetInteger(u"PRA-001.SortDir"_s), 2);
    EXPECT_EQ(loaded->GetString(u"SHA-001.ShareKey"_s), u"ABCD1234"_s);

    // A missing file yields an empty bag, not null; null is what the next test expects when the
    // folder or the code is unusable.
    const std::unique_ptr<TVMProperties> none = FManager.LoadOrderDataPropery(u"241201-VLT-01-00009"_s);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Count(), 0);

    EXPECT_TRUE(FManager.DeleteOrderDataPropery(code));
    EXPECT_FALSE(QFileInfo::exists(FDir.Path() + u"/props/"_s + code + u".ini"_s));
    // Deleting a file that does not exist counts as success.
    EXPECT_TRUE(FManager.DeleteOrderDataPropery(u"never-there"_s));
    EXPECT_FALSE(FManager.SaveOrderDataPropery(code, nullptr));
}

TEST_F(KioskManagerTest, OrderPropertyFilesNeedAFolderAndAPlainCode)
{
    TcmKioskManager noFolder(FRoot, QString());
    TVMProperties props;
    props.SetInteger(u"PRA-001.Price1"_s, 1);
    EXPECT_FALSE(noFolder.SaveOrderDataPropery(u"241201-VLT-01-00001"_s, &props));
    EXPECT_EQ(noFolder.LoadOrderDataPropery(u"241201-VLT-01-00001"_s), nullptr);
    // With an empty folder, the bare file name would resolve against the working directory, so
    // that is where a stray file would appear.
    EXPECT_FALSE(QFileInfo::exists(u"241201-VLT-01-00001.ini"_s));

    // From the props folder this code would resolve to escaped.ini one level up, the path checked
    // at the end. Codes with a forward slash or a backslash are refused too.
    EXPECT_FALSE(FManager.SaveOrderDataPropery(u"../escaped"_s, &props));
    EXPECT_EQ(FManager.LoadOrderDataPropery(u"a/b"_s), nullptr);
    EXPECT_FALSE(FManager.DeleteOrderDataPropery(u"..\\x"_s));
    EXPECT_FALSE(QFileInfo::exists(FDir.Path() + u"/escaped.ini"_s));
}

// A negative value leaves the previous interval, here the default of 5, in place, while zero is
// accepted as a real setting.
TEST_F(KioskManagerTest, NegativeSyncIntervalIsIgnored)
{
    EXPECT_EQ(FManager.FTPSyncInterval(), 5);
    FManager.SetFTPSyncInterval(-1);
    EXPECT_EQ(FManager.FTPSyncInterval(), 5);
    FManager.SetFTPSyncInterval(0);
    EXPECT_EQ(FManager.FTPSyncInterval(), 0);
}

}  // namespace
