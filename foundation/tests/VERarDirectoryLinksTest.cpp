// Deleting and moving folders reached through symbolic links: a link goes as a link and
// nothing behind it is touched.

#include "VERarDirectory.h"

#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

mode_t modeOf(const QString& APath)
{
    struct stat st{};
    ::lstat(QFile::encodeName(APath).constData(), &st);
    return st.st_mode & 07777;
}

// Every file and link under AFolder, relative to it, sorted and joined with ",".
std::string fileListUnder(const QString& AFolder)
{
    QStringList names;
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) names.append(it.next().mid(AFolder.size() + 1));
    names.sort();
    return names.join(u',').toStdString();
}

class VERarDirectoryLinksTest : public ::testing::Test
{
protected:
    // A folder "kept" with files, a read-only sub-folder and a link back into the tree.
    void SetUp() override
    {
        FDir.Write(u"kept/a.jpg"_s, "a");
        FDir.Write(u"kept/.hidden"_s, "h");
        FDir.Write(u"kept/sub/b.jpg"_s, "b");
        ASSERT_EQ(::chmod(QFile::encodeName(Kept() + u"/sub"_s).constData(), 0555), 0);
    }
    void TearDown() override { ::chmod(QFile::encodeName(Kept() + u"/sub"_s).constData(), 0755); }

    QString Kept() const { return FDir.File(u"kept"_s); }
    QString Link(const QString& AName, const QString& ATarget) const
    {
        const QString link = FDir.File(AName);
        QDir().mkpath(QFileInfo(link).path());
        EXPECT_EQ(::symlink(QFile::encodeName(ATarget).constData(), QFile::encodeName(link).constData()), 0);
        return link;
    }
    void ExpectKeptWhole() const
    {
        EXPECT_EQ(fileListUnder(Kept()), ".hidden,a.jpg,sub/b.jpg");
        EXPECT_EQ(modeOf(Kept() + u"/sub"_s), mode_t(0555));
    }

    VMTestDir FDir;
};

}  // namespace

TEST_F(VERarDirectoryLinksTest, DeletingALinkToAFolderRemovesOnlyTheLink)
{
    struct TCase
    {
        QString Written;  // how the link's path is handed over
        bool OnlyIfEmpty;
        bool Result;
    };
    const TCase cases[] = {
        {u"work"_s, false, true},
        {u"work/"_s, false, true},
        {u"work//"_s, false, true},
        {u"work"_s, true, false},  // what it points to is not empty: nothing goes
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Written.toStdString() + (c.OnlyIfEmpty ? " only if empty" : ""));
        const QString link = Link(u"work"_s, Kept());
        EXPECT_EQ(VMDeleteDirectory(FDir.File(c.Written), c.OnlyIfEmpty), c.Result);
        EXPECT_EQ(VMEntryExists(link), !c.Result);
        ExpectKeptWhole();
        ::unlink(QFile::encodeName(link).constData());
    }

    // A link to an empty folder is empty: with OnlyIfEmpty the link goes, the folder stays.
    ASSERT_TRUE(QDir().mkpath(FDir.File(u"empty"_s)));
    const QString link = Link(u"temp"_s, FDir.File(u"empty"_s));
    EXPECT_TRUE(VMDeleteDirectory(link, true));
    EXPECT_FALSE(VMEntryExists(link));
    EXPECT_TRUE(QFileInfo(FDir.File(u"empty"_s)).isDir());
}

TEST_F(VERarDirectoryLinksTest, DeletingATreeRemovesTheLinksInsideIt)
{
    FDir.Write(u"work/own.jpg"_s, "o");
    Link(u"work/to-folder"_s, Kept());
    Link(u"work/deep/to-file"_s, Kept() + u"/a.jpg"_s);
    Link(u"work/deep/relative"_s, u"../../kept/sub"_s);
    Link(u"work/dangling"_s, u"nowhere"_s);
    // A link to a folder that holds the link itself.
    Link(u"work/loop"_s, FDir.File(u"work"_s));

    EXPECT_TRUE(VMDeleteDirectory(FDir.File(u"work"_s), false));
    EXPECT_FALSE(VMEntryExists(FDir.File(u"work"_s)));
    ExpectKeptWhole();
}

// A move that must replace what stands at its target removes a link there as a link.
TEST_F(VERarDirectoryLinksTest, MovesReplaceALinkNotWhatItPointsTo)
{
    ASSERT_TRUE(QDir().mkpath(FDir.File(u"empty"_s)));
    FDir.Write(u"src/new.jpg"_s, "n");
    const QString target = Link(u"target"_s, FDir.File(u"empty"_s));
    EXPECT_TRUE(VMMoveDirectoryEx(FDir.File(u"src"_s), target, 0));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(fileListUnder(target), "new.jpg");
    EXPECT_TRUE(QFileInfo(FDir.File(u"empty"_s)).isDir());

    const QString other = Link(u"other"_s, Kept());
    EXPECT_TRUE(VMMovePath(target, other));
    EXPECT_EQ(fileListUnder(other), "new.jpg");
    ExpectKeptWhole();
}
