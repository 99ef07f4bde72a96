/*
 * Checks which folders count as special and how files are deleted at exit without taking such a
 * folder along. The fixture points HOME and the XDG variables into a temporary folder, so paths
 * are resolved there and not in the real home. Deletions are first recorded by VMDeleteAfterExit
 * and carried out by VMRunDeferredDeletions, so a test can look at the list in between. That list
 * and the environment belong to the process, which is why TearDown settles both.
 */
#include "VERarFile.h"

#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class SpecialFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The old values are saved before any is changed; a variable that was not set is restored
        // as not set.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            FSaved.push_back({name, VMSaveEnv(name)});
        Home = Dir.File(u"home"_s);
        QDir().mkpath(Home + u"/.config"_s);
        qputenv("HOME", Home.toUtf8());
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CACHE_HOME", Dir.File(u"cache"_s).toUtf8());
        // The desktop gets a name other than "Desktop", so a lookup that ignores this file and
        // assumes the default gives a wrong path.
        Dir.Write(u"home/.config/user-dirs.dirs"_s,
                  "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    }
    void TearDown() override
    {
        // Whatever a test left recorded is carried out here, so the next test starts with an empty
        // list.
        VMRunDeferredDeletions();
        for (const auto& [name, value] : FSaved) VMRestoreEnv(name, value);
    }
    VMTestDir Dir;
    QString Home;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> FSaved;
};

TEST_F(SpecialFolderTest, ShellFolderNamesMapOntoTheXdgFolders)
{
    struct TCase
    {
        const char* Name;
        bool Common;
        QString Path;
    };
    // The flag picks the folders shared by all users: "Programs" then lies under /usr/share, while
    // "Desktop" has no shared counterpart. Names without a match give an empty string.
    const TCase cases[] = {
        {"Desktop", false, Home + u"/Schreibtisch/"_s},
        {"personal", false, Home + u"/Docs/"_s},
        {"Local AppData", false, Home + u"/.local/share/"_s},
        {"AppData", false, Home + u"/.config/"_s},
        {"Cache", false, Dir.File(u"cache/"_s)},
        {"Programs", false, Home + u"/.local/share/applications/"_s},
        {"Startup", false, Home + u"/.config/autostart/"_s},
        {"Fonts", false, Home + u"/.local/share/fonts/"_s},
        {"Cookies", false, QString()},
        {"Programs", true, u"/usr/share/applications/"_s},
        {"Desktop", true, QString()},
        {"Nonsense", false, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(VMGetShellFolderPath(QString::fromLatin1(c.Name), c.Common), c.Path);
    }
}

TEST_F(SpecialFolderTest, SpecialFoldersAsATable)
{
    // The subfolder really exists, so its row is false because it lies below a special folder and
    // not because it is missing.
    QDir().mkpath(Home + u"/Schreibtisch/app"_s);
    struct TCase
    {
        QString Path;
        bool Special;
    };
    // Paths are compared after trimming blanks, ignoring case and resolving "..". Being special
    // does not pass down to subfolders.
    const TCase cases[] = {
        {Home, true},
        {Home + u"/"_s, true},
        {u"  "_s + Home + u"/Schreibtisch  "_s, true},
        {Home + u"/SCHREIBTISCH/"_s, true},
        {Home + u"/Schreibtisch/../Schreibtisch"_s, true},
        {Home + u"/.local/share/applications"_s, true},
        {Home + u"/.config/autostart/"_s, true},
        {u"/"_s, true},
        {u"/usr"_s, true},
        {u"/tmp/"_s, true},
        {u"/proc"_s, true},  // a mount root
        {Home + u"/Schreibtisch/app"_s, false},
        {Dir.File(u"work"_s), false},
        {QString(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        EXPECT_EQ(VMIsSpecialFolder(c.Path), c.Special);
    }
}

TEST_F(SpecialFolderTest, DeleteAfterExitRecordsTargetsAndSafeParents)
{
    const QString file = Dir.Write(u"home/Schreibtisch/x.desktop"_s, "x");
    const QString folder = Dir.File(u"app/sub"_s);
    QDir().mkpath(folder);
    const QString inApp = Dir.Write(u"app/y.txt"_s, "y");
    VMDeleteAfterExit(file, true);                          // the desktop is no parent to remove
    VMDeleteAfterExit(inApp, true);                         // app goes too
    VMDeleteAfterExit(Home + u"/Schreibtisch"_s, false);    // refused: itself special
    VMDeleteAfterExit(Dir.File(u"missing"_s), true);        // nothing
    // The entries stand in the order of the calls, with a parent after the file that brought it
    // in. The first call adds the file alone, the second adds inApp and then app.
    EXPECT_EQ(VMDeferredDeletions(), (QStringList{file, inApp, Dir.File(u"app"_s)}));
    VMRunDeferredDeletions();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"app"_s)));
    EXPECT_TRUE(QFileInfo(Home + u"/Schreibtisch"_s).isDir());
    EXPECT_TRUE(VMDeferredDeletions().isEmpty());
}

TEST_F(SpecialFolderTest, LinksAreRemovedNeverFollowed)
{
    const QString target = Dir.Write(u"target/keep.txt"_s, "keep");
    const QString link = Dir.File(u"link"_s);
    ASSERT_TRUE(QFile::link(Dir.File(u"target"_s), link));
    const QString folder = Dir.File(u"folder"_s);
    QDir().mkpath(folder);
    // This link lies inside a folder that is deleted whole, so the recursive removal has to unlink
    // it and not descend into target.
    ASSERT_TRUE(QFile::link(Dir.File(u"target"_s), folder + u"/inner"_s));
    VMDeleteAfterExit(link, false);
    VMDeleteAfterExit(folder, false);
    VMRunDeferredDeletions();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(target));
}

}  // namespace
