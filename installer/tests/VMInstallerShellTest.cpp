/*
 * Checks the desktop shortcut and folder helpers against real files in a temporary test folder.
 * The first test creates entries, reads their text back and then finds and deletes them by target;
 * the second counts subfolders and asks about drives.
 */
#include "VMInstallerShell.h"

#include "VMTestDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(VMInstallerShellTest, DesktopEntriesAsShortcuts)
{
    VMTestDir dir;
    const QString target = dir.Write(u"Install Dir/veltomar_Ordavine"_s, "x");
    dir.Write(u"Install Dir/Resource/Icon1.png"_s, "png");
    const QString menu = dir.File(u"menu/"_s);
    // The last argument picks the icon: 1 must give Resource/Icon1.png beside the target.
    ASSERT_TRUE(VMCreateShortcut(target, u"/uninstall"_s, u"velto-mar オルダヴィン(Shop)"_s, menu, 1));
    const QString link = menu + u"velto-mar オルダヴィン(Shop).desktop"_s;
    QFile file(link);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The target's path has a space, so it must be quoted, with the arguments left outside the
    // quotes.
    EXPECT_TRUE(text.contains(u"Exec=\""_s + target + u"\" /uninstall\n"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Path="_s + dir.File(u"Install Dir"_s) + u'\n')) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Icon="_s + dir.File(u"Install Dir/Resource/Icon1.png"_s))) << text.toStdString();
    EXPECT_EQ(VMGetShortcutTarget(link), target);
    // Found whatever the case of the given target.
    EXPECT_EQ(VMFindShortcut(target.toUpper(), menu), link);
    // An empty name falls back to one built from the target's file name. Icon 5 has no file here,
    // yet creation must succeed.
    ASSERT_TRUE(VMCreateShortcut(target, QString(), QString(), menu, 5));
    EXPECT_TRUE(QFileInfo::exists(menu + u"veltomar_Ordavineへのショートカット.desktop"_s));
    // Two entries now point at this target, hence two deletions before the search must come back
    // empty.
    VMDeleteShortcut(target, menu);
    VMDeleteShortcut(target, menu);
    EXPECT_TRUE(VMFindShortcut(target, menu).isEmpty());
    // A name never leaves the folder.
    EXPECT_FALSE(VMCreateShortcut(target, QString(), u"../escape"_s, menu, 0));
    EXPECT_FALSE(QFileInfo::exists(dir.File(u"escape.desktop"_s)));
}

TEST(VMInstallerShellTest, SubfoldersAndDrives)
{
    VMTestDir dir;
    dir.Write(u"only/files.txt"_s, "x");
    // Only a file is inside, so this shows that files are not counted.
    EXPECT_EQ(VMCountSubfolders(dir.File(u"only"_s), QString()), 0);
    QDir().mkpath(dir.File(u"two/a1"_s));
    QDir().mkpath(dir.File(u"two/b1"_s));
    EXPECT_EQ(VMCountSubfolders(dir.File(u"two"_s), QString()), 2);
    EXPECT_EQ(VMCountSubfolders(dir.File(u"two"_s), u"a*"_s), 1);
    EXPECT_FALSE(VMIsFixedDrive(u"//server/share"_s));
    EXPECT_FALSE(VMIsFixedDrive(QString()));
    QStringList drives;
    EXPECT_TRUE(VMGetFixedDrives(drives));
    for (const QString& drive : drives) EXPECT_TRUE(drive.endsWith(u'/')) << drive.toStdString();
}

}  // namespace
