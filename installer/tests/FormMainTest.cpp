/*
 * Drives the wizard without a user, from made-up installer files to the files, records and links
 * it leaves behind. The fixture points the home and XDG folders and the registry store into a test
 * folder, then builds an installer for the code "shop1". Start creates a form whose hooks count
 * program ends and return a preset folder, and InstallAll clicks through to the finished page.
 * Message boxes are replaced by a handler that records the text in Messages and takes its reply
 * from Answers, so tests can check both the questions asked and the effect of each reply.
 */
#include "Form_Main.h"

#include "VERarFile.h"
#include "VERarSystem.h"
#include "VMConst.h"
#include "VMInstaller.h"
#include "VMInstallerShell.h"
#include "VMIniFile.h"
#include "VMRegistry.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"
#include "VMZip.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened reads as empty, so comparing with non-empty content also fails when
// the file is missing.
QByteArray readAllOf(const QString& APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FormMainTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The old values are saved first, as optionals, so that TearDown can tell a variable that
        // was unset from one that was empty.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            FSaved.push_back({name, VMSaveEnv(name)});
        Home = Dir.File(u"home"_s);
        QDir().mkpath(Home + u"/Desktop"_s);
        qputenv("HOME", Home.toUtf8());
        qputenv("XDG_DATA_HOME", (Home + u"/.local/share"_s).toUtf8());
        qputenv("XDG_CONFIG_HOME", (Home + u"/.config"_s).toUtf8());
        qputenv("XDG_CACHE_HOME", (Home + u"/.cache"_s).toUtf8());
        // Must follow the changes to the environment, so that it runs with the test's folders in
        // place. TearDown calls it once more after restoring the variables.
        VMInitConst();
        FSavedStore = VMSetRegistryStore(std::make_shared<TVMRegistryFileStore>(Dir.File(u"registry"_s)));
        VMSetMessageBoxHandler([this](const QString& AText, QObject*, int) {
            Messages << AText;
            // With no reply queued, each question is answered with yes. Queued replies are used up
            // from the front, so {IDNO} declines the first question and accepts those after it.
            return Answers.isEmpty() ? IDYES : Answers.takeFirst();
        });
        Installer = MakeInstaller(u"installer"_s, u"shop1"_s, {{u"veltomar_Ordavine"_s, "main"}, {u"UI/index.html"_s, "<html/>"}});
    }

    void TearDown() override
    {
        // The form goes first, while the message handler and the registry store it may use are
        // still the test's. Pending deletions run next, before the real environment returns, so
        // they do not carry over into the next test.
        Form.reset();
        VMRunDeferredDeletions();
        VMSetMessageBoxHandler({});
        VMSetRegistryStore(FSavedStore);
        for (const auto& [name, value] : FSaved) VMRestoreEnv(name, value);
        VMInitConst();
    }

    // Builds an installer file from a tree of AFiles, an image and an INI text. The image is just
    // "installer image " plus AName, which lets a test recognise it later in the installed
    // "!uninstaller". An AExtractedSize of 0 or more replaces the unpacked size recorded in the
    // trailer; the default of -1 leaves the real one.
    QString MakeInstaller(const QString& AName, const QString& ACode, const QList<QPair<QString, QByteArray>>& AFiles,
                          qint64 AExtractedSize = -1)
    {
        const QString tree = Dir.File(AName + u"-tree"_s);
        for (const auto& [name, data] : AFiles) {
            Dir.Write(AName + u"-tree/"_s + name, data);
            QFile::setPermissions(tree + u'/' + name, QFile::Permissions(0x7755));
        }
        const QString zipFile = Dir.File(AName + u".zip"_s);
        TVMZip zip;
        EXPECT_TRUE(zip.NewZip(zipFile, QString(), 0, TzpCompressionLevel::clNormal));
        // A folder is added under its own name and a file under none, so "UI/index.html" keeps its
        // folder while "veltomar_Ordavine" lands at the top of the archive.
        for (const QFileInfo& entry : QDir(tree).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
            EXPECT_TRUE(zip.AddFiles(entry.absoluteFilePath(), entry.isDir() ? entry.fileName() : QString(), u"*"_s, 0x1FF,
                                     QString()));
        EXPECT_TRUE(zip.SaveZip());
        zip.CloseZip();
        const QString image = Dir.Write(AName + u"-image"_s, "installer image " + AName.toUtf8());
        const QByteArray ini = "[:Installer]\r\nSpecialCode=" + ACode.toUtf8() + "\r\nShopName=Shop\r\nMajorVersion=2\r\nBuild=7\r\n";
        const QString file = Dir.File(AName);
        EXPECT_TRUE(VMWriteInstallerFile(image, zipFile, ini, file));
        if (AExtractedSize >= 0) {
            // The trailer is the last 256 bytes. It is parsed, changed and put back at the same
            // length, so the image, payload and INI text before it stay where they are.
            QByteArray bytes = readAllOf(file);
            TVMInstallerTrailer trailer;
            EXPECT_TRUE(VMParseInstallerTrailer(bytes.right(256), trailer));
            trailer.ExtractedSize = AExtractedSize;
            bytes.replace(bytes.size() - 256, 256, VMMakeInstallerTrailer(trailer));
            Dir.Write(AName, bytes);
        }
        return file;
    }

    // The default argument "-" is a filler: an empty list would make the form read the arguments
    // of the test program itself. The EndProgram hook only counts, so the form stays available for
    // checks after it has ended.
    void Start(const QString& ARunning, const QStringList& AArguments = {u"-"_s})
    {
        TInstallerSetup setup;
        setup.RunningFile = ARunning;
        setup.Arguments = AArguments;
        setup.EndProgram = [this] { ++Ends; };
        setup.ChooseFolder = [this](QWidget*, const QString&) { return Chosen; };
        Form = std::make_unique<TFormMain>(setup);
        Form->BeforeApplicationRun();
    }

    // Through the wizard to the finished page.
    void InstallAll(const QString& AInstaller)
    {
        Start(AInstaller);
        // The recorded messages are printed on failure, since a refused step usually shows its
        // reason there.
        ASSERT_EQ(Form->CurrentPage(), u"tsStart"_s) << Messages.join(u'|').toStdString();
        Form->GoNext();
        Form->AgreeBox()->setChecked(true);
        Form->GoNext();
        ASSERT_EQ(Form->CurrentPage(), u"tsSelectDir"_s);
        Form->GoNext();
        ASSERT_EQ(Form->CurrentPage(), u"tsConfirm"_s) << Messages.join(u'|').toStdString();
        Form->GoNext();
        ASSERT_EQ(Form->CurrentPage(), u"tsFinished"_s) << Messages.join(u'|').toStdString();
    }

    // The folder and the registry key both contain "shop1", so tests using them need an installer
    // made with that code.
    QString Default() const { return Home + u"/.local/share/velto-mar/Ordavine/shop1/"_s; }
    QString Menu() const { return Home + u"/.local/share/applications/TOLVEN/"_s; }
    QString Key() const { return u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TOLVEN velto-mar Ordavine(shop1)"_s; }

    VMTestDir Dir;
    QString Home;
    QString Installer;
    std::unique_ptr<TFormMain> Form;
    QStringList Messages;
    QList<int> Answers;
    QString Chosen;
    int Ends = 0;

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> FSaved;
    std::shared_ptr<TVMRegistryStore> FSavedStore;
};

TEST_F(FormMainTest, PagesAndButtons)
{
    Start(Installer);
    struct TState
    {
        QString Page;
        bool Back, Next, NextEnabled, Cancel;
    };
    // Uses isHidden() and not isVisible(): Start does not show the form, and a child of a window
    // that is not shown is never visible, whatever the wizard has set for the button.
    auto check = [&](const TState& AState) {
        SCOPED_TRACE(AState.Page.toStdString());
        EXPECT_EQ(Form->CurrentPage(), AState.Page);
        EXPECT_EQ(!Form->BackButton()->isHidden(), AState.Back);
        EXPECT_EQ(!Form->NextButton()->isHidden(), AState.Next);
        EXPECT_EQ(Form->NextButton()->isEnabled(), AState.NextEnabled);
        EXPECT_EQ(!Form->CancelButton()->isHidden(), AState.Cancel);
    };
    check({u"tsStart"_s, false, true, true, true});
    Form->GoNext();
    check({u"tsLicence"_s, true, true, false, true});
    Form->GoNext();  // not agreed: stays
    check({u"tsLicence"_s, true, true, false, true});
    Form->AgreeBox()->click();
    check({u"tsLicence"_s, true, true, true, true});
    Form->GoNext();
    check({u"tsSelectDir"_s, true, true, true, true});
    EXPECT_EQ(Form->InstallDir(), Default());
    Form->GoBack();
    // The agreement stays ticked after going back, so Next is enabled at once.
    check({u"tsLicence"_s, true, true, true, true});
    Form->GoNext();
    // The first step returns to the folder page; the second leaves it and asks whether to create
    // the missing folder, which the handler accepts.
    Form->GoNext();
    EXPECT_EQ(Messages, QStringList{u"選択されたフォルダが見つかりませんでした、新しく作成してもよろしいですか？"_s});
    EXPECT_FALSE(QFileInfo::exists(Default()));  // made as a test and removed again
    check({u"tsConfirm"_s, true, true, true, true});
    Form->GoNext();
    check({u"tsFinished"_s, false, true, true, false});
    EXPECT_EQ(Form->NextButton()->text(), u"完了"_s);
}

TEST_F(FormMainTest, InstallWritesFilesRecordsAndLinks)
{
    // An older desktop link to the same program is replaced.
    VMCreateShortcut(Default() + u"veltomar_Ordavine"_s, QString(), u"old name"_s, Home + u"/Desktop"_s, 0);
    // VMCreateShortcut does not need the target to exist, so the old link could be made before the
    // program was installed.
    InstallAll(Installer);
    EXPECT_EQ(readAllOf(Default() + u"veltomar_Ordavine"_s), "main");
    EXPECT_TRUE(QFileInfo(Default() + u"veltomar_Ordavine"_s).isExecutable());
    // The installed uninstaller is the bare image, without the payload, INI text and trailer of
    // the installer file.
    EXPECT_EQ(readAllOf(Default() + u"!uninstaller"_s), "installer image installer");

    TVMIniFile info(Home + u"/.config/TOLVEN/velto-mar/Ordavine/shop1/info.ini"_s);
    EXPECT_EQ(info.ReadString(u":Info"_s, u"SpecialCode"_s, QString()), u"shop1"_s);
    EXPECT_EQ(info.ReadString(u":Info"_s, u"Build"_s, QString()), u"7"_s);
    EXPECT_EQ(info.ReadString(u":Info"_s, u"InstallDir"_s, QString()), Default());

    TVMRegistry registry;
    QString value;
    ASSERT_TRUE(registry.ReadReg(Key(), u"DisplayName"_s, value));
    EXPECT_EQ(value, u"TOLVEN velto-mar オルダヴィン(Shop)"_s);
    ASSERT_TRUE(registry.ReadReg(Key(), u"UninstallString"_s, value));
    EXPECT_EQ(value, u"\""_s + Default() + u"!uninstaller\" /uninstall"_s);

    EXPECT_EQ(VMGetShortcutTarget(Menu() + u"velto-mar オルダヴィン(Shop).desktop"_s), Default() + u"veltomar_Ordavine"_s);
    EXPECT_EQ(VMGetShortcutTarget(Menu() + u"velto-mar オルダヴィン(Shop)のアンインストール.desktop"_s),
              Default() + u"!uninstaller"_s);

    // Leaving the finished page is the step that makes the desktop link, so the links are checked
    // only after it. The new one is named after ShopName in the INI text, hence "Shop.desktop".
    Form->GoNext();  // finished, desktop link ticked
    EXPECT_EQ(Ends, 1);
    EXPECT_FALSE(QFileInfo::exists(Home + u"/Desktop/old name.desktop"_s));
    EXPECT_EQ(VMGetShortcutTarget(Home + u"/Desktop/Shop.desktop"_s), Default() + u"veltomar_Ordavine"_s);
}

TEST_F(FormMainTest, FolderChoice)
{
    Start(Installer);
    // The folder exists beforehand, which later brings up the question about an existing folder
    // and not the one about creating it.
    QDir().mkpath(Dir.File(u"data/Apps/shop1"_s));
    Chosen = Dir.File(u"data/Apps"_s);
    // The code is appended to a chosen folder unless it is already the last part: "data/Apps" and
    // "data/Apps/shop1" both give "data/Apps/shop1/".
    Form->btnOpenDirClick();
    EXPECT_EQ(Form->InstallDir(), Dir.File(u"data/Apps/shop1/"_s));
    Chosen = Dir.File(u"data/Apps/shop1"_s);
    Form->btnOpenDirClick();
    EXPECT_EQ(Form->InstallDir(), Dir.File(u"data/Apps/shop1/"_s));
    Form->btnSetDefaultDirClick();
    EXPECT_EQ(Form->InstallDir(), Default());

    Form->GoNext();
    Form->AgreeBox()->setChecked(true);
    Form->GoNext();
    // The home folder and the desktop themselves are refused with a message and no question, and
    // the wizard stays on the page.
    for (const QString& special : {Home, Home + u"/Desktop"_s}) {
        Messages.clear();
        Form->SetInstallDir(special);
        Form->GoNext();
        EXPECT_EQ(Messages, QStringList{u"特殊フォルダに直接インストールできません。"_s});
        EXPECT_EQ(Form->CurrentPage(), u"tsSelectDir"_s);
    }
    Messages.clear();
    // Declining has to keep the user on the folder page, where another folder can be chosen.
    Answers = {IDNO};
    Form->SetInstallDir(Dir.File(u"data/Apps/shop1"_s));
    Form->GoNext();
    EXPECT_EQ(Messages, QStringList{u"選択されたフォルダはすでに存在します、このフォルダにインストールしてもよろしいですか？"_s});
    EXPECT_EQ(Form->CurrentPage(), u"tsSelectDir"_s);
}

TEST_F(FormMainTest, TooLittleFreeSpaceIsRefused)
{
    // Records an unpacked size of 4611686018427387903 bytes, about 4 EiB, which no test machine
    // has free. Half the maximum leaves room to add other sizes without overflowing qint64.
    const QString big = MakeInstaller(u"big"_s, u"shop1"_s, {{u"veltomar_Ordavine"_s, "main"}},
                                      std::numeric_limits<qint64>::max() / 2);
    Start(big);
    Form->GoNext();
    Form->AgreeBox()->setChecked(true);
    Form->GoNext();
    Form->GoNext();
    // Exactly one message is expected, so the lack of space is reported without the question about
    // creating the folder.
    EXPECT_EQ(Messages, QStringList{u"空き容量が足りません。"_s});
    EXPECT_EQ(Form->CurrentPage(), u"tsSelectDir"_s);
}

TEST_F(FormMainTest, BrokenInstallersAndUninstallData)
{
    struct TCase
    {
        const char* Name;
        QString Running;
        QStringList Arguments;
        QString Message;
    };
    const QString uninstallDir = Dir.File(u"broken-install/"_s);
    Dir.Write(u"broken-install/!uninstall.dat"_s, "not enciphered");
    Dir.Write(u"broken-install/!uninstaller"_s, "x");
    // An empty Message means that no box may appear. The last two cases share the folder with the
    // unreadable "!uninstall.dat": with "/uninstall" it is reported, with another argument the
    // program ends silently.
    const TCase cases[] = {
        {"no trailer", Dir.Write(u"plain"_s, "just a program"), {}, u"インストーラが破損しています。"_s},
        {"code that is no folder name",
         MakeInstaller(u"badcode"_s, u"../x"_s, {{u"a"_s, "a"}}),
         {},
         u"インストーラが破損しています。"_s},
        {"corrupt uninstall data", uninstallDir + u"!uninstaller"_s, {u"/uninstall"_s}, u"アンインストーラが破損しています。"_s},
        {"uninstaller without /uninstall", uninstallDir + u"!uninstaller"_s, {u"/other"_s}, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        Ends = 0;
        // Each case must end within BeforeApplicationRun, and call the hook once; main() relies on
        // Ended() to decide whether to show the form at all.
        Start(c.Running, c.Arguments.isEmpty() ? QStringList{u"-"_s} : c.Arguments);
        EXPECT_TRUE(Form->Ended());
        EXPECT_EQ(Ends, 1);
        EXPECT_EQ(Messages, c.Message.isEmpty() ? QStringList{} : QStringList{c.Message});
    }
}

TEST_F(FormMainTest, ReinstallKeepsWorkingDataUninstallRemovesEverything)
{
    // The working data lies under ".local/share/TOLVEN/", apart from the program under
    // ".local/share/velto-mar/". That is why a reinstallation can empty the program folder and
    // still keep "orders.dat".
    const QString work = VMLocalEditionDir() + u"shop1/"_s;
    const QString temp = VMLocalTempDir();
    QDir().mkpath(temp);
    Dir.Write(u"home/.local/share/TOLVEN/velto-mar/Ordavine/shop1/orders.dat"_s, "work");
    InstallAll(Installer);
    // Finishes the first wizard and so makes the desktop link, which the uninstaller is later
    // expected to remove.
    Form->GoNext();
    Dir.Write(u"home/.local/share/velto-mar/Ordavine/shop1/only-old.txt"_s, "old");

    // This payload has no "UI/index.html". That file and "only-old.txt" must both be gone
    // afterwards, which shows that the old folder is emptied and not merely written over.
    const QString second = MakeInstaller(u"second"_s, u"shop1"_s, {{u"veltomar_Ordavine"_s, "main 2"}});
    InstallAll(second);
    EXPECT_EQ(readAllOf(Default() + u"veltomar_Ordavine"_s), "main 2");
    EXPECT_FALSE(QFileInfo::exists(Default() + u"only-old.txt"_s));
    EXPECT_FALSE(QFileInfo::exists(Default() + u"UI/index.html"_s));
    EXPECT_EQ(readAllOf(work + u"orders.dat"_s), "work");

    // The uninstaller of the installation.
    Start(Default() + u"!uninstaller"_s, {u"/uninstall"_s});
    ASSERT_EQ(Form->CurrentPage(), u"tsStartUninstall"_s) << Messages.join(u'|').toStdString();
    Form->GoNext();
    EXPECT_EQ(Form->CurrentPage(), u"tsFinishedUninstall"_s);
    EXPECT_FALSE(QFileInfo::exists(Default() + u"veltomar_Ordavine"_s));
    EXPECT_TRUE(QFileInfo::exists(Default() + u"!uninstaller"_s));  // goes after the end
    EXPECT_FALSE(QFileInfo::exists(work));
    EXPECT_FALSE(QFileInfo::exists(Home + u"/.config/TOLVEN"_s));
    EXPECT_TRUE(QFileInfo(temp).isDir());  // the TOLVEN folders stay while others remain
    EXPECT_FALSE(QFileInfo::exists(Menu() + u"velto-mar オルダヴィン(Shop).desktop"_s));
    EXPECT_FALSE(QFileInfo::exists(Home + u"/Desktop/Shop.desktop"_s));
    TVMRegistry registry;
    QString value;
    EXPECT_FALSE(registry.ReadReg(Key(), u"DisplayName"_s, value));
    // Stands for the end of main(), where the running uninstaller's own file and its folder are
    // finally removed.
    VMRunDeferredDeletions();
    EXPECT_FALSE(QFileInfo::exists(Default()));
}

// A recorded folder that holds no uninstall data of this code is never emptied.
TEST_F(FormMainTest, ForeignFoldersAreNeverEmptied)
{
    // The folder has a "!uninstaller" but no "!uninstall.dat", and info.ini names it as the
    // earlier installation. The wizard must leave it alone and still install into the default
    // folder.
    const QString foreign = Dir.File(u"foreign/"_s);
    Dir.Write(u"foreign/!uninstaller"_s, "x");
    Dir.Write(u"foreign/precious.txt"_s, "keep");
    TVMIniFile info(Home + u"/.config/TOLVEN/velto-mar/Ordavine/shop1/info.ini"_s);
    info.WriteString(u":Info"_s, u"InstallDir"_s, foreign);
    QDir().mkpath(Home + u"/.config/TOLVEN/velto-mar/Ordavine/shop1"_s);
    info.UpdateFile(1, 0);
    InstallAll(Installer);
    EXPECT_EQ(readAllOf(foreign + u"precious.txt"_s), "keep");
    EXPECT_TRUE(QFileInfo::exists(Default() + u"veltomar_Ordavine"_s));
}

TEST_F(FormMainTest, CancelAsksAndEnds)
{
    Start(Installer);
    // Only the first click is declined. The second finds the queue empty, gets yes and ends the
    // program, so two messages are recorded but one end.
    Answers = {IDNO};
    Form->btnCancelClick();
    EXPECT_EQ(Ends, 0);
    Form->btnCancelClick();
    EXPECT_EQ(Ends, 1);
    ASSERT_EQ(Messages.size(), 2);
    EXPECT_TRUE(Messages[0].startsWith(u"インストール処理は完了していません。\r\n"_s));
}

}  // namespace
