// The kiosk edition: its settings file, the station settings from the controller, the goods
// archives left by the kiosk starter and its part of the environment report.

#include "QeKiosk.h"

#include "QeTestGlobalState.h"
#include "VERarFile.h"
#include "VMAnsi.h"
#include "VMCatalog.h"
#include "VMErrorReport.h"
#include "VMExts.h"
#include "VMGoodsFolderBuilder.h"
#include "VMIniFile.h"
#include "VMLogger.h"
#include "VMNetLib.h"
#include "VMShop.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"
#include "VMZip.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// ORDAVINE_TEST_DATA_DIR has to be a string literal supplied by the build, because QStringLiteral
// accepts nothing else. AName is a file name below its kiosk folder.
QString Fixture(const QString& AName)
{
    return QStringLiteral(ORDAVINE_TEST_DATA_DIR) + u"/kiosk/"_s + AName;
}

// SetUp lays out the program folder but makes no kernel, so a test can first place its settings,
// UI folders or archives and only then call MakeKernel or StartedKernel.
class QeKioskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // App ends in a slash, and the paths below it are built by plain concatenation.
        App = Root.Path() + u"/app/"_s;
        VMGoodsFolderBuilder(App + u"Goods"_s).WriteGoodsIni(u"PRA-001"_s, VMIniText::PrintGoods(u"PRA-001"_s));
        Catalog = std::make_unique<TVMCatalog>();
    }

    // The roots and the catalog are set before the caller runs InitializeEnvironment, which works
    // out its folders from them. The kernel gets a raw Catalog pointer and a callback holding
    // this, so it must not outlive the fixture; the tests keep it in a local variable.
    std::unique_ptr<TqeKiosk> MakeKernel()
    {
        auto kernel = std::make_unique<TqeKiosk>(TqeServiceFactory{});
        kernel->SetApplicationRoot(App);
        // This root differs from App, so a kiosk folder laid out under it would fail the folder
        // test, whose expectations name App.
        kernel->SetOperationRoot(Root.Path() + u"/op/"_s);
        kernel->SetCatalog(Catalog.get());
        kernel->SetOnProgressInfo([this](const QString& AText) { Progress.append(AText); });
        return kernel;
    }

    // A kernel whose folders are laid out and whose managers exist.
    std::unique_ptr<TqeKiosk> StartedKernel()
    {
        // Tests that expect InitializeMustClass to throw, or that set the starter flag first, make
        // these calls themselves instead of using this helper.
        auto kernel = MakeKernel();
        kernel->InitializeEnvironment();
        kernel->InitializeMustClass();
        return kernel;
    }

    // Spells out the settings folder by hand instead of asking a kernel, so it can be used before
    // a kernel exists and can check the kernel's own paths.
    QString Setting(const QString& AName) const { return App + u"Datas/$SYSTEM/"_s + AName; }

    // Has to run before the kernel call that reads the file. An ASSERT that fails here leaves only
    // this helper, and the calling test goes on.
    void Install(const QString& AFixture, const QString& AName) const
    {
        // The kernel has usually not laid out its folders yet, and QFile::copy does not create
        // missing ones.
        QDir().mkpath(App + u"Datas/$SYSTEM"_s);
        // QFile::copy refuses to overwrite, so a file left at the target would make the copy fail.
        QFile::remove(Setting(AName));
        ASSERT_TRUE(QFile::copy(Fixture(AFixture), Setting(AName)));
        // The copy takes over the permissions of the fixture. With a read-only source tree the
        // kernel could not save into the file without this.
        QFile::setPermissions(Setting(AName), QFile::ReadOwner | QFile::WriteOwner);
    }

    // Root.Write takes a path relative to the test folder, hence the literal app/ in place of App.
    void MakeUI(const QString& AName) const
    {
        Root.Write(u"app/UI/"_s + AName + u"/ui.json"_s, R"({"menu":{}})");
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    TQeGlobalState Saved;
    VMTestDir Root;
    QString App;
    std::unique_ptr<TVMCatalog> Catalog;
    // The texts of SetOnProgressInfo in the order they came.
    QStringList Progress;
};

TEST_F(QeKioskTest, EveryWorkingFolderLiesInTheProgramFolder)
{
    auto kernel = MakeKernel();
    // InitializeEnvironment alone settles the paths; no manager has to exist for them.
    kernel->InitializeEnvironment();
    const TqeDirs& dirs = kernel->Dirs();
    EXPECT_EQ(dirs.Datas, App + u"Datas/"_s);
    EXPECT_EQ(dirs.GoodsArchive, App + u"Goods/Archive/"_s);
    EXPECT_EQ(dirs.SysTemp, App + u"Datas/$TEMP/"_s);
    EXPECT_EQ(dirs.SliceTemp, App + u"Datas/$TEMP/$SLICE/"_s);
    EXPECT_EQ(dirs.Work, App + u"Datas/$WORK/"_s);
    EXPECT_EQ(dirs.DLWork, App + u"Datas/$DLWORK/"_s);
    EXPECT_EQ(dirs.History, App + u"Datas/$HISTORY/"_s);
    EXPECT_EQ(dirs.Setting, App + u"Datas/$SYSTEM/"_s);
    const TqeFiles& files = kernel->Files();
    EXPECT_EQ(files.IniFromController, Setting(u"SettingFromController.ini"_s));
    EXPECT_EQ(files.RemoteDat, Setting(u"remote.dat"_s));
    EXPECT_EQ(files.CrcList, Setting(u"crclist"_s));
    EXPECT_EQ(files.PriceTemplate, Setting(u"PriceTemplate.ini"_s));
    EXPECT_EQ(files.PriceTemplateDefault, Setting(u"PriceTemplateDefault.ini"_s));
    // These two belong to the Ordavine edition, which fills them in. The kiosk leaves them empty.
    EXPECT_TRUE(files.Ini14.isEmpty());
    EXPECT_TRUE(files.OrdavineDat.isEmpty());
    EXPECT_EQ(kernel->Printer().Ini, Setting(u"SettingForPrinter.ini"_s));
    EXPECT_EQ(VMLogFile(), files.Log);
    const QStringList reports = VMReportFiles();
    const QStringList expected{files.Ini,           files.IniFromController,    files.IniForPrinter, files.PriceTemplate,
                               files.PriceTemplateDefault, files.IniState, files.Environment};
    // The report list is shared by the process and may already hold other files, so only its tail
    // is compared: with 9 entries and 7 expected, mid(2) is checked. The ASSERT keeps that start
    // position from going negative.
    ASSERT_GE(reports.size(), expected.size());
    EXPECT_EQ(reports.mid(reports.size() - expected.size()), expected);
}

TEST_F(QeKioskTest, OlderNamesAndMissingDefaultsAreReadAsTheCurrentOnes)
{
    MakeUI(u"normal"_s);
    MakeUI(u"kiosk"_s);
    Root.Write(u"app/Resource/Receipt/Shop.rtf"_s, "{\\rtf1}");
    // The expectations below mirror the contents of this fixture, so the two have to change
    // together.
    Install(u"settings_older_names.ini"_s, u"Setting.ini"_s);
    auto kernel = StartedKernel();
    kernel->Initialize(false);

    const TqeRecognize& r = kernel->Recognize();
    EXPECT_EQ(r.Mode, TqeRecognizeMode::rmFolder);
    EXPECT_TRUE(r.AllowLoadOrderProfile);
    EXPECT_TRUE(r.UsePortableDevice);
    EXPECT_EQ(r.LatestUserOpenedDir, u"/media/card/DCIM"_s);
    EXPECT_EQ(r.ExcludeFolderNames,
              (QStringList{u"NetworkConfig"_s, u"System Volume Information"_s, u"$RECYCLE.BIN"_s}));
    // DCIM is a default in the empty-file test, yet it is not listed beside dcim: a name that is
    // present in another case counts as there already.
    EXPECT_EQ(r.IncludeFolderNames4PDev, (QStringList{u"写真"_s, u"dcim"_s, u"Pictures"_s, u"Download"_s, u"Movies"_s}));
    EXPECT_EQ(r.MaxDirectoryHierarchy4PDev, 4);
    EXPECT_EQ(r.WPDCopyBufferRatio, 60u);
    // One entry per drive letter, with the index counted from A: 4 is E, 5 is F, 6 is G and 25 is
    // Z. The ASSERT guards the indexing that follows.
    ASSERT_EQ(r.TargetDrives.size(), 26);
    EXPECT_EQ(r.TargetDrives.first().Letter, u"A"_s);
    EXPECT_EQ(r.TargetDrives.last().Letter, u"Z"_s);
    EXPECT_EQ(r.TargetDrives[4].Name, u"カードスロット"_s);
    EXPECT_TRUE(r.TargetDrives[4].Use);
    EXPECT_EQ(r.TargetDrives[4].MountPoint, u"/media/card"_s);
    // A drive can be in use without a mount point, as F is here.
    EXPECT_TRUE(r.TargetDrives[5].MountPoint.isEmpty());
    EXPECT_TRUE(r.TargetDrives[5].Use);
    EXPECT_FALSE(r.TargetDrives[6].Use);
    EXPECT_TRUE(r.TargetDrives[25].Hidden);

    const TqePrinter& printer = kernel->Printer();
    EXPECT_TRUE(printer.Enabled);
    EXPECT_EQ(printer.ReceiptPrefix, u"Shop"_s);
    EXPECT_EQ(printer.ReceiptRTF, App + u"Resource/Receipt/Shop.rtf"_s);
    // The second path is built from the same prefix whether or not the file exists; this test
    // writes only Shop.rtf.
    EXPECT_EQ(printer.ReceiptRTFOfGoods, App + u"Resource/Receipt/ShopOfGoods.rtf"_s);
    EXPECT_TRUE(printer.ReceiptIsFreeLayout());
    EXPECT_EQ(kernel->ListItemSetting().PreloadThumbnailNum, 3u);
    ASSERT_EQ(kernel->UIs().size(), 2);
    // Comparing the folder name behind the index keeps the test independent of the order in which
    // the UI folders are listed.
    EXPECT_EQ(QFileInfo(kernel->UIs()[kernel->UIIndex()].Path).fileName(), u"kiosk"_s);
}

TEST_F(QeKioskTest, SavedSettingsMatchTheGoldenFileAndKeepOtherSections)
{
    MakeUI(u"kiosk"_s);
    Root.Write(u"app/Resource/Receipt/Shop.rtf"_s, "{\\rtf1}");
    Install(u"settings_older_names.ini"_s, u"Setting.ini"_s);
    {
        // The kernel lives in a block of its own because the file is complete only after its
        // destructor has run.
        auto kernel = StartedKernel();
        kernel->Initialize(false);
    }  // the edition saves its settings when it goes
    // The whole contents are compared, so key order, line ends and sections the kernel does not
    // use all count. A newly saved key needs a matching change in the golden file.
    EXPECT_EQ(VMReadFile(Setting(u"Setting.ini"_s)), VMReadFile(Fixture(u"settings_saved.ini"_s)));
}

TEST_F(QeKioskTest, AnEmptySettingsFileGivesTheDefaults)
{
    MakeUI(u"first"_s);
    MakeUI(u"second"_s);
    auto kernel = StartedKernel();
    // Set before Initialize, to show that Initialize keeps it when the settings name no UI folder.
    // Index 1 is valid because two UI folders were made.
    kernel->SetUIIndex(1);
    kernel->Initialize(false);
    const TqeRecognize& r = kernel->Recognize();
    EXPECT_EQ(r.Mode, TqeRecognizeMode::rmMedia);
    // The older-names test expects true with the same empty service factory, so a value from the
    // settings file wins over this default.
    EXPECT_FALSE(r.UsePortableDevice) << "no portable-device back end is attached";
    EXPECT_EQ(r.ExcludeFolderNames, QStringList{u"NetworkConfig"_s});
    EXPECT_EQ(r.IncludeFolderNames4PDev, (QStringList{u"DCIM"_s, u"Pictures"_s, u"Download"_s, u"Movies"_s}));
    EXPECT_EQ(r.MaxDirectoryHierarchy4PDev, 2);
    EXPECT_EQ(r.WPDCopyBufferRatio, 80u);
    EXPECT_EQ(r.TargetDrives.size(), 26);
    const TqePrinter& printer = kernel->Printer();
    EXPECT_FALSE(printer.Enabled);
    EXPECT_EQ(printer.ReceiptPrefix, u"Receipt"_s);
    EXPECT_EQ(printer.ReceiptRTF, App + u"Resource/Receipt/Receipt.rtf"_s);
    EXPECT_EQ(printer.ReceiptRTFOfGoods, App + u"Resource/Receipt/ReceiptOfGoods.rtf"_s);
    // No receipt file was written in this test, while the older-names test writes Shop.rtf and
    // expects true.
    EXPECT_FALSE(printer.ReceiptIsFreeLayout());
    EXPECT_EQ(kernel->UIIndex(), 1) << "no DirName leaves the index";
}

TEST_F(QeKioskTest, ModeNamesReadWithoutCaseAndUnknownOnesAsMedia)
{
    const struct
    {
        QString Text;
        TqeRecognizeMode Mode;
    } cases[] = {
        {u"rmFolder"_s, TqeRecognizeMode::rmFolder}, {u"lmFolder"_s, TqeRecognizeMode::rmFolder},
        {u"RMFOLDER"_s, TqeRecognizeMode::rmFolder}, {u"lmMedia"_s, TqeRecognizeMode::rmMedia},
        {u"Folder"_s, TqeRecognizeMode::rmMedia},    {QString(), TqeRecognizeMode::rmMedia},
    };
    for (const auto& c : cases) {
        // replace changes the string in place, so it needs a copy of the constant case.
        QString text = c.Text;
        // The replacement is case-sensitive: lmFolder becomes rmFolder, while RMFOLDER passes
        // unchanged and is matched by StrToRecognizeMode itself. Folder without its prefix is
        // unknown and falls back to media, as does an empty text.
        EXPECT_EQ(StrToRecognizeMode(text.replace(u"lm"_s, u"rm"_s)), c.Mode) << c.Text.toStdString();
    }
    EXPECT_EQ(RecognizeModeToStr(TqeRecognizeMode::rmFolder), u"rmFolder"_s);
    EXPECT_EQ(RecognizeModeToStr(TqeRecognizeMode::rmMedia), u"rmMedia"_s);
}

TEST_F(QeKioskTest, AReceiptPrefixNamesOnlyAFileOfTheReceiptFolder)
{
    // This file lies exactly where ../evil leads from Resource/Receipt. The fallback to the
    // default prefix therefore cannot be put down to a missing file.
    Root.Write(u"app/Resource/evil.rtf"_s, "{\\rtf1}");
    Root.Write(u"app/Datas/$SYSTEM/Setting.ini"_s, "[Receipt]\r\nPrefix=../evil\r\n");
    auto kernel = StartedKernel();
    kernel->Initialize(false);
    EXPECT_EQ(kernel->Printer().ReceiptRTF, App + u"Resource/Receipt/Receipt.rtf"_s);
}

TEST_F(QeKioskTest, StationSettingsComeFromTheControllersFile)
{
    Install(u"controller_station3.ini"_s, u"SettingFromController.ini"_s);
    auto kernel = StartedKernel();
    // LoadProfile needs the managers that StartedKernel creates. It is asserted because KD() and
    // SDM() are dereferenced next.
    ASSERT_TRUE(kernel->LoadProfile());
    EXPECT_EQ(kernel->KD()->ID(), 3);
    EXPECT_EQ(VMNetAccessInterval(), 250);
    EXPECT_EQ(kernel->SDM()->DeleteDay(), 12);
    // Station ID 3 written with two digits.
    EXPECT_EQ(VMLaboAlias(), u"03"_s);
    EXPECT_EQ(kernel->Printer().TaxStr, u"(税抜)"_s);
    EXPECT_TRUE(kernel->Printer().SaveWithSpecialMode);
    EXPECT_EQ(kernel->ListItemSetting().QualityBadgeDPI, 200u);
    // The kernel switches file types in the catalog it was handed, so the result is visible
    // through the fixture's own pointer.
    TVMExts* exts = &Catalog->Exts();
    EXPECT_FALSE(exts->IsEnabled(u".bmp"_s));
    EXPECT_FALSE(exts->IsEnabled(u".png"_s)) << "the kiosk switches PNG with BMP";
    EXPECT_TRUE(exts->IsEnabled(u".jpg"_s));
    // The controller's file is read, never written.
    EXPECT_EQ(VMReadFile(Setting(u"SettingFromController.ini"_s)), VMReadFile(Fixture(u"controller_station3.ini"_s)));
}

TEST_F(QeKioskTest, NoUsableControllerFileLeavesTheProfileUnloaded)
{
    auto kernel = StartedKernel();
    EXPECT_FALSE(kernel->LoadProfile()) << "missing file";
    // The same kernel is asked again, so a failed LoadProfile must leave it able to try once more.
    Install(u"controller_no_station.ini"_s, u"SettingFromController.ini"_s);
    EXPECT_FALSE(kernel->LoadProfile()) << "station 0";
    // Neither failed call may have set the tax text.
    EXPECT_EQ(kernel->Printer().TaxStr, QString());
}

TEST_F(QeKioskTest, EveryOrderStartsWithoutNameAndTelephone)
{
    auto kernel = StartedKernel();
    TUserInformation user;
    user.Name = u"山田"_s;
    user.Telephone = u"0120"_s;
    user.Mail = u"a@example.com"_s;
    // Has to come before Initialize, which clears the name and telephone but leaves the mail
    // address.
    kernel->SetUserInformation(user);
    kernel->Initialize(false);
    EXPECT_TRUE(kernel->UserInformation().Name.isEmpty());
    EXPECT_TRUE(kernel->UserInformation().Telephone.isEmpty());
    EXPECT_EQ(kernel->UserInformation().Mail, u"a@example.com"_s);
}

// With the default DeleteDay of 10 a folder finished 13 days ago goes, one finished 2 days ago stays.
TEST_F(QeKioskTest, StartOperationDeletesTheOldOrderFolders)
{
    auto kernel = StartedKernel();
    const QString oldFolder = kernel->Dirs().Datas + u"202401-ABCDEF-00001"_s;
    const QString newFolder = kernel->Dirs().Datas + u"202401-ABCDEF-00002"_s;
    // Both folder names start with 202401, so the name cannot decide which one goes. What differs
    // is the modification time of completed.ini.
    for (const auto& [folder, days] : {std::pair{oldFolder, 13}, std::pair{newFolder, 2}}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile completed(folder + u"/completed.ini"_s);
        ASSERT_TRUE(completed.open(QIODevice::WriteOnly));
        // setFileTime works only on an open file. Nothing is written afterwards, so closing the
        // file does not bring the time back to now.
        ASSERT_TRUE(completed.setFileTime(QDateTime::currentDateTime().addDays(-days),
                                          QFileDevice::FileModificationTime));
    }
    // No profile was loaded, so the default of 10 days applies: 13 days is past it, 2 days is not.
    kernel->StartOperation(false);
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    EXPECT_TRUE(QFileInfo::exists(newFolder));
}

// The archives are made before the kernel starts, since unpacking happens inside
// InitializeMustClass.
class QeKioskArchiveTest : public QeKioskTest
{
protected:
    // A goods archive holding AEntry with AData, in the archive folder.
    void MakeArchive(const QString& AName, const QString& AEntry, const QByteArray& AData)
    {
        // The source file lies in src, outside the program folder, so an entry found under Goods
        // can only have come from the archive.
        const QString source = Root.Write(u"src/"_s + AEntry, AData);
        QDir().mkpath(App + u"Goods/Archive"_s);
        TVMZip zip;
        ASSERT_TRUE(zip.NewZip(App + u"Goods/Archive/"_s + AName, QString(), 0, TzpCompressionLevel::clNormal));
        ASSERT_TRUE(zip.AddFiles(source, QString(), u"*"_s, 0, QString()));
        ASSERT_TRUE(zip.SaveZip());
        zip.CloseZip();
    }
};

TEST_F(QeKioskArchiveTest, ArchivesAreUnpackedOnlyIntoExistingGoodsFolders)
{
    // The part of the archive name before the underscore selects the goods folder:
    // PRA-0001_20261201.zip goes to Goods/PRA-0001. DSC-0002 gets no folder, so its archive is
    // removed without being unpacked.
    QDir().mkpath(App + u"Goods/PRA-0001"_s);
    MakeArchive(u"PRA-0001_20261201.zip"_s, u"design.ini"_s, "new design");
    MakeArchive(u"DSC-0002_20261201.zip"_s, u"disc.ini"_s, "no folder");
    auto kernel = MakeKernel();
    // Has to be set before InitializeMustClass, which unpacks only when the flag is on.
    kernel->SetRunWithStarter(true);
    kernel->InitializeEnvironment();
    kernel->InitializeMustClass();
    EXPECT_EQ(VMReadFile(App + u"Goods/PRA-0001/design.ini"_s), "new design");
    EXPECT_FALSE(VMDirectoryExists(App + u"Goods/DSC-0002"_s));
    EXPECT_FALSE(VMDirectoryExists(App + u"Goods/Archive"_s)) << "archives and their folder are gone";
    EXPECT_EQ(Progress, (QStringList{u"商品情報を展開しています…"_s, u"プログラムを起動しています…"_s}));
}

TEST_F(QeKioskArchiveTest, WithoutTheStarterNothingIsUnpacked)
{
    QDir().mkpath(App + u"Goods/PRA-0001"_s);
    MakeArchive(u"PRA-0001_20261201.zip"_s, u"design.ini"_s, "new design");
    // StartedKernel leaves the starter flag alone, so the archive stays where it is and even the
    // start-up progress line is missing.
    auto kernel = StartedKernel();
    EXPECT_FALSE(VMFileExists(App + u"Goods/PRA-0001/design.ini"_s));
    EXPECT_TRUE(VMFileExists(App + u"Goods/Archive/PRA-0001_20261201.zip"_s));
    EXPECT_TRUE(Progress.isEmpty());
}

TEST_F(QeKioskArchiveTest, ABrokenArchiveEndsTheStartWithItsMessage)
{
    QDir().mkpath(App + u"Goods/PRA-0001"_s);
    Root.Write(u"app/Goods/Archive/PRA-0001_broken.zip"_s, "this is not a zip archive");
    auto kernel = MakeKernel();
    kernel->SetRunWithStarter(true);
    // Kept outside the try block: the error has to come from InitializeMustClass, not from laying
    // out the folders.
    kernel->InitializeEnvironment();
    try {
        kernel->InitializeMustClass();
        FAIL() << "no exception";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"商品データのオープンに失敗しました。"_s);
        EXPECT_EQ(e.Section(), u"TqeKiosk.UnZipGoodsArchives"_s);
    }
}

TEST_F(QeKioskArchiveTest, AnEntryLeavingTheGoodsFolderIsRefused)
{
    QDir().mkpath(App + u"Goods/PRA-0001"_s);
    const QString source = Root.Write(u"src/escape.ini"_s, "outside");
    QDir().mkpath(App + u"Goods/Archive"_s);
    {
        TVMZip zip;
        ASSERT_TRUE(zip.NewZip(App + u"Goods/Archive/PRA-0001_escape.zip"_s, QString(), 0, TzpCompressionLevel::clNormal));
        // The entry is stored under the folder ..\.. so that, seen from Goods/PRA-0001, it points
        // two levels up to App.
        ASSERT_TRUE(zip.AddFiles(source, u"..\\.."_s, u"*"_s, 0, QString()));
        ASSERT_TRUE(zip.SaveZip());
        zip.CloseZip();
    }
    auto kernel = MakeKernel();
    kernel->SetRunWithStarter(true);
    kernel->InitializeEnvironment();
    try {
        kernel->InitializeMustClass();
        FAIL() << "no exception";
    } catch (const EVMException& e) {
        // This is the unpacking message, not the opening one of the broken archive: the zip itself
        // is valid and only its entry is refused.
        EXPECT_EQ(e.Message(), u"商品データの展開に失敗しました。"_s);
    }
    // App is two levels above the goods folder and Goods is one. Checking both also catches a path
    // in which only one of the steps took effect.
    EXPECT_FALSE(VMFileExists(App + u"escape.ini"_s));
    EXPECT_FALSE(VMFileExists(App + u"Goods/escape.ini"_s));
}

TEST_F(QeKioskTest, TheEnvironmentReportListsTheWatchedDrives)
{
    Install(u"settings_older_names.ini"_s, u"Setting.ini"_s);
    auto kernel = StartedKernel();
    kernel->Initialize(false);
    QStringList lines;
    ASSERT_TRUE(kernel->GetVMInfo(&lines));
    // The heading stands between two rulers, so the drive rows start at at + 2.
    const qsizetype at = lines.indexOf(u"　ドライブ設定"_s);
    ASSERT_GT(at, 0);
    EXPECT_EQ(lines[at - 1], QString(72, u'-'));
    EXPECT_EQ(lines[at + 1], QString(72, u'-'));
    // The drives close the report: heading, ruler and 26 rows, with nothing after them.
    ASSERT_EQ(lines.size(), at + 2 + 26);
    // Row 4 counted from A is drive E.
    const QString drive = lines[at + 2 + 4];
    EXPECT_TRUE(drive.startsWith(u"　E カードスロット"_s)) << drive.toStdString();
    EXPECT_TRUE(drive.endsWith(u"：True"_s)) << drive.toStdString();
    // The name column is padded to 50 bytes of the ANSI code page.
    const QString column = drive.mid(1, drive.indexOf(u'：') - 1);
    // Counted in bytes, not characters. In a Japanese code page the letter, the space and seven
    // two-byte kana make 16 bytes, which leaves 34 bytes of padding.
    EXPECT_EQ(VMAnsiByteLength(column), 50) << column.toStdString();
    EXPECT_TRUE(lines[at + 2].endsWith(u"：False"_s));
}

}  // namespace
