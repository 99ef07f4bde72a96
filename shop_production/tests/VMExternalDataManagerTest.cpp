// External order sources: free IDs, the settings files that load and where they are
// saved, the cut of the external order code, and the order lists of the sources.

#include "VMExternalDataManager.h"

#include "VERarSystem.h"
#include "VMException.h"
#include "VMIniFile.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Runs the external order sources against a real folder tree: each test gets its own folder, with
// the manager's settings files under Settings and the order folders under Sources. Sources enter
// either from hand-written settings files through LoadFromIni, or through AddSource with order
// folders laid out beneath. The tests then change sources or folders and look at the IDs, the
// files on disk and the order lists. RefreshOrderList saves the settings before it reads folders,
// and OrderChanged compares the folders with the last refresh, so the order of these calls
// matters.
class VMExternalDataManagerTest : public ::testing::Test
{
protected:
    VMTestDir Dir;
    // Built from Dir, so it must stay declared after it: members are made in this order and
    // destroyed in reverse, which lets the manager go before its folder.
    std::unique_ptr<TcmExternalDataManager> Manager =
        std::make_unique<TcmExternalDataManager>(Dir.File(u"Settings"_s));

    // AName may hold a sub-folder. Text with NUL bytes needs a QByteArray with an explicit length,
    // as a plain literal would end at the first NUL.
    QString Setting(const QString& AName, const QByteArray& AText) const
    {
        return Dir.Write(u"Settings/"_s + AName, AText);
    }
    // Keeps list order and repeated IDs, so a comparison also catches wrong order and duplicates.
    QList<qint32> LoadedIDs() const
    {
        QList<qint32> ids;
        for (int i = 0; i < Manager->Count(); ++i) ids.append(Manager->Items(i)->ID);
        return ids;
    }
    // A source over the folder Sources/<AName>.
    TcmExternalData* AddSource(qint32 AID, const QString& AName)
    {
        TcmExternalData* source = Manager->Add();
        source->ID = AID;
        source->Name = AName;
        source->Path = Dir.File(u"Sources/"_s + AName);
        // The folder exists from the start, so a refresh meets an empty source and not a missing
        // one.
        QDir().mkpath(source->Path);
        return source;
    }
    // An order folder of the program's own format.
    QString OwnOrder(const QString& ASource, const QString& AName) const
    {
        // Returned without a trailing delimiter, while an order's Path() carries one; comparisons
        // have to add it.
        const QString folder = Dir.File(u"Sources/"_s + ASource + u'/' + AName);
        QDir().mkpath(folder + u"/$FILE"_s);
        Dir.Write(u"Sources/"_s + ASource + u'/' + AName + u"/shopdata.ini"_s, "[:Info]\r\nLoadSource=sdlsFTP\r\n");
        return folder;
    }
    // A folder that no format recognises (no marker, no sub-folder, no tag file).
    void UnknownFolder(const QString& ASource, const QString& AName) const
    {
        Dir.Write(u"Sources/"_s + ASource + u'/' + AName + u"/readme.txt"_s, "x");
    }
};

}  // namespace

TEST_F(VMExternalDataManagerTest, RootIsMadeWithATrailingDelimiter)
{
    EXPECT_EQ(Manager->RootDir(), Dir.File(u"Settings"_s) + u'/');
    EXPECT_TRUE(QFileInfo(Manager->RootDir()).isDir());
    TcmExternalData* source = Manager->Add();
    EXPECT_EQ(source->Owner(), Manager.get());
    // The same -1 in a settings file keeps that file from loading, so a new source needs a real ID
    // before it can survive a save and load.
    EXPECT_EQ(source->ID, -1);
    EXPECT_EQ(source->OrderList().Owner(), source);
    // The number is padded to two digits but not cut: 7 gives 07 and 123 stays 123. LoadFromIni
    // passes over names with three digits.
    source->ID = 7;
    EXPECT_EQ(source->IniPath(), Manager->RootDir() + u"SettingExternal07.ini"_s);
    source->ID = 123;
    EXPECT_EQ(source->IniPath(), Manager->RootDir() + u"SettingExternal123.ini"_s);
}

TEST_F(VMExternalDataManagerTest, AvailableIDsAreTheNumbersNoSourceUses)
{
    Manager->Add()->ID = 1;
    Manager->Add()->ID = 3;
    Manager->Add()->ID = 150;  // outside the offered range: takes nothing from it
    const QList<qint32> free = Manager->AvailableIDList();
    // The offered range is 1 to 99; with 1 and 3 taken, 97 remain, in ascending order.
    ASSERT_EQ(free.size(), 97);
    EXPECT_EQ(free.first(), 2);
    EXPECT_EQ(free.at(1), 4);
    EXPECT_EQ(free.at(2), 5);
    EXPECT_EQ(free.last(), 99);
    EXPECT_EQ(Manager->FindItem(3), Manager->Items(1));
    EXPECT_EQ(Manager->FindItem(2), nullptr);
}

TEST_F(VMExternalDataManagerTest, OnlyTwoDigitFilesWithANameAndAnIDLoad)
{
    Setting(u"SettingExternal01.ini"_s,
            "[External]\r\nID=1\r\nName=Lab\r\nPath=/orders/lab\r\nStartIndex=3\r\nEndIndex=6\r\n");
    // From here most files break a single rule each, so an ID too many in the result points to the
    // rule that failed.
    Setting(u"SettingExternal5.ini"_s, "[External]\r\nID=5\r\nName=One digit\r\n");
    Setting(u"SettingExternal123.ini"_s, "[External]\r\nID=12\r\nName=Three digits\r\n");
    Setting(u"SettingExternal02.ini"_s, "[External]\r\nID=2\r\nPath=/no/name\r\n");
    Setting(u"SettingExternal03.ini"_s, "[External]\r\nName=No ID\r\n");
    Setting(u"SettingExternal04.ini"_s, "[External]\r\nID=-1\r\nName=Not set up\r\n");
    Setting(u"SettingExternal06.ini"_s, "[External]\r\nID=six\r\nName=ID not a number\r\n");
    // Loads, and as source 9: the ID inside the file counts, not the number in its name.
    Setting(u"SettingExternal07.ini"_s, "[External]\r\nID=9\r\nName=Nine\r\n");
    Setting(u"Old/SettingExternal10.ini"_s, "[External]\r\nID=10\r\nName=Below the root\r\n");
    QDir().mkpath(Manager->RootDir() + u"SettingExternal11.ini"_s);  // a folder of that name

    Manager->Add()->ID = 50;  // emptied by the load
    Manager->LoadFromIni();
    EXPECT_EQ(LoadedIDs(), (QList<qint32>{1, 9}));
    const TcmExternalData* lab = Manager->FindItem(1);
    ASSERT_NE(lab, nullptr);
    EXPECT_EQ(lab->Name, u"Lab"_s);
    EXPECT_EQ(lab->Path, u"/orders/lab"_s);
    EXPECT_EQ(lab->StartIndex, 3);
    EXPECT_EQ(lab->EndIndex, 6);
    const TcmExternalData* nine = Manager->FindItem(9);
    ASSERT_NE(nine, nullptr);
    // Missing keys give an empty path and a 0..0 cut, which leaves order codes whole.
    EXPECT_EQ(nine->Path, QString());
    EXPECT_EQ(nine->StartIndex, 0);
    EXPECT_EQ(nine->EndIndex, 0);
}

TEST_F(VMExternalDataManagerTest, ASourceIsSavedUnderItsOwnIDAndKeepsTheFilesOtherKeys)
{
    Setting(u"SettingExternal07.ini"_s, "[External]\r\nID=9\r\nName=Nine\r\nPath=/orders/nine\r\n");
    // Gives no source by itself, yet it is the file that source 9 from file 07 will be saved to.
    Setting(u"SettingExternal09.ini"_s,
            "[Shop]\r\nNote=kept\r\n[External]\r\nID=-1\r\nName=\r\nExtra=kept too\r\n");
    Manager->LoadFromIni();
    ASSERT_EQ(LoadedIDs(), (QList<qint32>{9}));
    Manager->Items(0)->Name = u"九番"_s;
    Manager->SaveToIni();

    TVMIniFile saved(Manager->RootDir() + u"SettingExternal09.ini"_s);
    EXPECT_EQ(saved.ReadInteger(u"External"_s, u"ID"_s, 0), 9);
    EXPECT_EQ(saved.ReadString(u"External"_s, u"Name"_s, {}), u"九番"_s);
    EXPECT_EQ(saved.ReadString(u"External"_s, u"Path"_s, {}), u"/orders/nine"_s);
    // The default of -5 differs from the expected 0, so this proves the key was written.
    EXPECT_EQ(saved.ReadInteger(u"External"_s, u"StartIndex"_s, -5), 0);
    EXPECT_EQ(saved.ReadInteger(u"External"_s, u"EndIndex"_s, -5), 0);
    EXPECT_EQ(saved.ReadString(u"External"_s, u"Extra"_s, {}), u"kept too"_s);
    EXPECT_EQ(saved.ReadString(u"Shop"_s, u"Note"_s, {}), u"kept"_s);
    // The file it came from stays as it was, so a second load finds the source twice.
    EXPECT_TRUE(QFileInfo::exists(Manager->RootDir() + u"SettingExternal07.ini"_s));
    Manager->LoadFromIni();
    EXPECT_EQ(LoadedIDs(), (QList<qint32>{9, 9}));
}

TEST_F(VMExternalDataManagerTest, SettingsFilesWithInvalidBytesGiveNoSourceOrTheirReadableKeys)
{
    // Bytes that are no CP932 text, NUL bytes and a line without an end.
    Setting(u"SettingExternal01.ini"_s, QByteArray("\xFF\xFE\x00\x81\x00[External\x00\r\nID=\x80\x81", 18));
    Setting(u"SettingExternal02.ini"_s, QByteArray(4096, '\xFF'));
    Setting(u"SettingExternal03.ini"_s, "[External]\r\nID=\x82\xA0\xFF\r\nName=Bad ID\r\n");
    Setting(u"SettingExternal04.ini"_s, "[External]\r\nID=4\r\nName=\x82\xA0\x81\r\nPath=\xFF\xFF\r\n");
    Setting(u"SettingExternal05.ini"_s, QByteArray(1, '\0'));
    // Too large for a 32-bit ID: the file is dropped, the number neither wrapped nor clamped.
    Setting(u"SettingExternal06.ini"_s, "[External]\r\nID=99999999999999999999\r\nName=Too big\r\n");
    Setting(u"SettingExternal08.ini"_s, "[External]\r\nID=8\r\nName=Fine\r\n");
    ASSERT_NO_THROW(Manager->LoadFromIni());

    // Only the files whose ID and name read as such give sources.
    EXPECT_EQ(LoadedIDs(), (QList<qint32>{4, 8}));
    const TcmExternalData* four = Manager->FindItem(4);
    ASSERT_NE(four, nullptr);
    EXPECT_FALSE(four->Name.isEmpty());
    // The source saves and refreshes without harm: its folder does not exist.
    ASSERT_NO_THROW(Manager->RefreshOrderList());
    EXPECT_EQ(four->OrderList().Count(), 0);
    // A missing folder counts as no orders, which matches the empty list.
    EXPECT_FALSE(Manager->OrderChanged());
}

TEST_F(VMExternalDataManagerTest, AFileThatCannotBeWrittenEndsTheSaveAndTheRefreshBeforeAnyList)
{
    // Three sources put the failure in the middle, so the effect on those before and after it can
    // be told apart.
    TcmExternalData* first = AddSource(1, u"first"_s);
    TcmExternalData* second = AddSource(2, u"second"_s);
    TcmExternalData* third = AddSource(3, u"third"_s);
    OwnOrder(u"first"_s, u"A1"_s);
    // Writes all three settings files and lists A1, the state that the failed refresh is measured
    // against.
    Manager->RefreshOrderList();
    ASSERT_EQ(first->OrderList().Count(), 1);

    // A folder where the second source's file should go.
    QDir().mkpath(Manager->RootDir() + u"SettingExternal05.ini"_s);
    // The new ID moves the source's IniPath onto the blocked name.
    second->ID = 5;
    first->Name = u"renamed"_s;
    third->Name = u"renamed"_s;
    OwnOrder(u"first"_s, u"A2"_s);
    QList<int> pauses;
    // Records the waits between retries instead of sitting through them: five of 500 ms, or 2.5
    // seconds. The lambda refers to the local list, so the former sleeper must be put back before
    // the test ends.
    const TVMSleeper sleeper = VMSetRetrySleeper([&pauses](int AMs) { pauses.append(AMs); });
    EXPECT_THROW(Manager->RefreshOrderList(), EVMException);
    VMSetRetrySleeper(sleeper);
    EXPECT_EQ(pauses, QList<int>(5, 500));
    EXPECT_EQ(first->OrderList().Count(), 1) << "no list changes once the save failed";
    TVMIniFile written(first->IniPath());
    EXPECT_EQ(written.ReadString(u"External"_s, u"Name"_s, {}), u"renamed"_s) << "sources before it are written";
    TVMIniFile untouched(third->IniPath());
    EXPECT_EQ(untouched.ReadString(u"External"_s, u"Name"_s, {}), u"third"_s) << "sources after it are not";
}

TEST_F(VMExternalDataManagerTest, ExternalOrderCodeIsTheSourcesCutOfTheName)
{
    constexpr qint32 Min = std::numeric_limits<qint32>::min();
    constexpr qint32 Max = std::numeric_limits<qint32>::max();
    const QString name = u"AB123456"_s;
    struct TCase
    {
        qint32 Start, End;
        QString Code;
    };
    // Positions count from 1 and both ends are included: 3..6 of AB123456 is 1234. A start below 1
    // reads from the first character but keeps its length of End - Start + 1, so 0..3 gives four
    // characters and -4..1 gives six. An end not above the start means no cut, and a start past
    // the text gives an empty code. Min..Max has a length that does not fit 32 bits.
    const TCase cases[] = {
        {3, 6, u"1234"_s},       {0, 3, u"AB12"_s},  {5, 5, name},         {6, 3, name},
        {0, 0, name},            {3, 20, u"123456"_s}, {-4, 1, u"AB1234"_s}, {9, 12, QString()},
        {Min, Max, name},        {1, Max, name},     {Max - 1, Max, QString()},
    };
    TcmExternalData* source = Manager->Add();
    for (const TCase& c : cases) {
        source->StartIndex = c.Start;
        source->EndIndex = c.End;
        EXPECT_EQ(Manager->GetExternalOrderCode(source, name), c.Code) << c.Start << ".." << c.End;
    }
    EXPECT_EQ(Manager->GetExternalOrderCode(nullptr, name), name);

    source->StartIndex = 3;
    source->EndIndex = 6;
    TcmExternalOrder* order = source->OrderList().Add();
    EXPECT_EQ(order->ExternalData(), source);
    // The order is handed the full name and applies the cut of the source that owns its list.
    order->SetExternalOrderCode(name);
    EXPECT_EQ(order->ExternalOrderCode(), u"1234"_s);
}

TEST_F(VMExternalDataManagerTest, RefreshListsTheRecognisedFoldersAndOrderChangedComparesThem)
{
    TcmExternalData* lab = AddSource(1, u"lab"_s);
    TcmExternalData* empty = AddSource(2, u"empty"_s);
    // Without a path the source is still saved, but lists no orders.
    TcmExternalData* pathless = Manager->Add();
    pathless->ID = 3;
    pathless->Name = u"no folder"_s;
    const QString own = OwnOrder(u"lab"_s, u"20250101-0001"_s);
    Dir.Write(u"Sources/lab/20250101-0002/print.tag"_s, "x");  // a foreign format
    UnknownFolder(u"lab"_s, u"notes"_s);
    Dir.Write(u"Sources/lab/loose.txt"_s, "x");

    Manager->RefreshOrderList();
    EXPECT_TRUE(QFileInfo::exists(lab->IniPath())) << "the refresh saves the settings first";
    EXPECT_TRUE(QFileInfo::exists(pathless->IniPath()));
    // A reference, so later checks see the list as each refresh leaves it.
    const TcmExternalOrderList& list = lab->OrderList();
    ASSERT_EQ(list.Count(), 2);
    const TcmExternalOrder* first = list.Items(0);
    EXPECT_EQ(first->Path(), own + u'/');
    EXPECT_EQ(first->DataType(), TcmShopDataType::sdtOriginal);
    EXPECT_EQ(first->ExternalOrderCode(), u"20250101-0001"_s);
    EXPECT_EQ(first->ExternalData(), lab);
    EXPECT_EQ(first->Owner(), &list);
    EXPECT_FALSE(std::isnan(first->Date()));
    EXPECT_EQ(list.Items(1)->DataType(), TcmShopDataType::sdtF01);
    // The lookup also accepts the path without its trailing delimiter.
    EXPECT_EQ(list.FindItem(own.toUpper()), first) << "paths compare without case";
    EXPECT_EQ(list.FindItem(own), first);
    EXPECT_EQ(empty->OrderList().Count(), 0);
    EXPECT_EQ(pathless->OrderList().Count(), 0);
    EXPECT_FALSE(Manager->OrderChanged());

    // Folders that no format recognises do not count.
    UnknownFolder(u"lab"_s, u"more notes"_s);
    EXPECT_FALSE(Manager->OrderChanged());

    // A rename keeps the count but not the paths.
    ASSERT_TRUE(QDir().rename(own, Dir.File(u"Sources/lab/20250101-0009"_s)));
    // Still two orders, so comparing counts alone would miss this.
    EXPECT_TRUE(Manager->OrderChanged());
    Manager->RefreshOrderList();
    EXPECT_FALSE(Manager->OrderChanged());
    // The renamed folder now sorts after 0002, which moves up to the first place.
    EXPECT_EQ(list.Items(0)->ExternalOrderCode(), u"20250101-0002"_s);

    // A new order under another source.
    OwnOrder(u"empty"_s, u"X"_s);
    EXPECT_TRUE(Manager->OrderChanged());
    Manager->RefreshOrderList();
    EXPECT_EQ(empty->OrderList().Count(), 1);

    // A removed order.
    ASSERT_TRUE(QDir(Dir.File(u"Sources/empty/X"_s)).removeRecursively());
    EXPECT_TRUE(Manager->OrderChanged());
}

TEST_F(VMExternalDataManagerTest, ItemsMadeOutsideACollectionAreAnnouncedAndMadeAllTheSame)
{
    QStringList shown;
    // Stands in for the message box and answers at once, so the constructors can carry on.
    VMSetMessageBoxHandler([&shown](const QString& AText, QObject*, int) {
        shown.append(AText);
        return IDOK;
    });
    {
        TcmExternalData source(nullptr);
        TcmExternalOrder order(nullptr);
        source.ID = 4;
        // With no manager there is no root folder, leaving the bare file name.
        EXPECT_EQ(source.IniPath(), u"SettingExternal04.ini"_s);
        EXPECT_EQ(order.ExternalData(), nullptr);
        order.SetExternalOrderCode(u"ABC"_s);
        EXPECT_EQ(order.ExternalOrderCode(), u"ABC"_s);
    }
    // The handler refers to the local list and must not outlive it.
    VMSetMessageBoxHandler(nullptr);
    EXPECT_EQ(shown, (QStringList{u"TcmExternalData: Create Error"_s, u"TcmExternalOrder: Create Error"_s}));
}
