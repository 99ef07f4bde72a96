/*
 * Checks the functions that make up free file names, open temporary files and cut paths into
 * pieces. The tests that need files work in a VMTestDir of their own, while those for temporary
 * names use the shared temporary folder, where TRemoveLater clears up. Many checks are tables of
 * cases, each run under a SCOPED_TRACE that names the failing row. Functions with an output
 * parameter are also called with input they refuse, to show that the caller's value stays as it
 * was.
 */
#include "VERarFileName.h"
#include "VMTestDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// 55 characters: I, O and Z are left out in both cases, and so is the digit 0. The test for
// drawing again depends on this list matching the one the names are drawn from.
const QString RandomTable = u"ABCDEFGHJKLMNPQRSTUVWXYabcdefghjklmnpqrstuvwxy123456789"_s;

// Removes a file made in the shared temporary folder.
class TRemoveLater
{
public:
    explicit TRemoveLater(const QString& APath) : FPath(APath) {}
    ~TRemoveLater()
    {
        // An empty path means that there is nothing to remove.
        if (!FPath.isEmpty()) QFile::remove(FPath);
    }

private:
    QString FPath;
};

// --- Free names ------------------------------------------------------------------------

TEST(FileNameTest, UniqueNameIsFolderPrefixRandomPartAndSuffix)
{
    VMTestDir dir;
    // A length of 0 asks for the default, 16 random characters.
    const QString name = VMGetUniqueFileName(dir.Path(), u"pre_"_s, u".jpg"_s, 0);
    const QString head = dir.Path() + u"/pre_"_s;
    ASSERT_TRUE(name.startsWith(head));
    ASSERT_TRUE(name.endsWith(u".jpg"_s));
    // The 4 is the length of ".jpg"; what lies between head and suffix is the random part.
    const QString random = name.mid(head.size(), name.size() - head.size() - 4);
    EXPECT_EQ(random.size(), 16);
    for (QChar c : random) EXPECT_TRUE(RandomTable.contains(c)) << int(c.unicode());
    EXPECT_FALSE(QFileInfo::exists(name));  // a name only

    // One "/" plus 5 random characters make 6, so a folder that already ends in "/" does not get a
    // second one.
    EXPECT_EQ(VMGetUniqueFileName(dir.Path() + u"/"_s, QString(), QString(), 5).size(), dir.Path().size() + 6);
}

TEST(FileNameTest, UniqueNameDrawsAgainUntilTheNameIsFree)
{
    VMTestDir dir;
    // Every one-character name but "Q" is taken; "Q" as a folder does not count as taken.
    for (QChar c : RandomTable)
        if (c != u'Q') dir.Write(u"x"_s + c + u".tmp"_s, "");
    ASSERT_TRUE(QDir(dir.Path()).mkdir(u"xQ.tmp"_s));
    // With a single random character there are 55 possible names and 54 are files. The call can
    // end only by drawing until it hits "Q".
    EXPECT_EQ(VMGetUniqueFileName(dir.Path(), u"x"_s, u".tmp"_s, 1), dir.File(u"xQ.tmp"_s));
}

TEST(FileNameTest, NumberedNameCountsUpWhileTaken)
{
    VMTestDir dir;
    dir.Write(u"photo.jpg"_s, "");
    dir.Write(u"photo_1.jpg"_s, "");
    dir.Write(u"photo_5.jpg"_s, "");
    dir.Write(u"README"_s, "");
    dir.Write(u"a.tar.gz"_s, "");
    QDir(dir.Path()).mkdir(u"folder.jpg"_s);
    const QString folder = dir.Path() + u"/"_s;

    struct Case
    {
        QString Name;
        int Start;
        QString Format;
        QString Expected;
    };
    // The plain name is tried first, and the number comes in once a file holds it. From 1,
    // photo.jpg and photo_1.jpg are taken, so photo_2.jpg results; from 5, photo_5.jpg is taken
    // and photo_6.jpg results. The number goes before the last suffix, hence a.tar_1.gz, and a
    // format without %s drops the old name.
    const Case cases[] = {
        {u"free.jpg"_s, 1, u"%s_%d"_s, u"free.jpg"_s},
        {u"folder.jpg"_s, 1, u"%s_%d"_s, u"folder.jpg"_s},  // a folder does not take the name
        {u"photo.jpg"_s, 1, u"%s_%d"_s, u"photo_2.jpg"_s},
        {u"photo.jpg"_s, 5, u"%s_%d"_s, u"photo_6.jpg"_s},
        {u"photo.jpg"_s, 1, u"%s (%.2d)"_s, u"photo (01).jpg"_s},
        {u"photo.jpg"_s, 1, u"%d"_s, u"1.jpg"_s},
        {u"README"_s, 1, u"%s_%d"_s, u"README_1"_s},
        {u"a.tar.gz"_s, 1, u"%s_%d"_s, u"a.tar_1.gz"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Name + u' ' + c.Format).toStdString());
        EXPECT_EQ(VMGetNumberedFileName(dir.Path(), c.Name, c.Start, c.Format), folder + c.Expected);
    }

    // In a folder that does not exist no name is taken, so the plain name comes back and no error
    // is raised.
    const QString missing = dir.File(u"missing"_s);
    EXPECT_EQ(VMGetNumberedFileName(missing, u"photo.jpg"_s, 1, u"%s_%d"_s), missing + u"/photo.jpg"_s);
}

// --- Temporary files ----------------------------------------------------------------------

TEST(FileNameTest, TempNamesLieInTheTemporaryFolder)
{
    const QString folder = VMGetTempPath();
    EXPECT_EQ(folder, QDir::tempPath() + u"/"_s);

    const QString plain = VMGetTempFileName();
    ASSERT_TRUE(plain.startsWith(folder + u"VM_TMP_"_s));
    const QString rest = plain.mid(folder.size());
    // 7 characters of "VM_TMP_" and 16 random ones; without arguments there is no suffix.
    EXPECT_EQ(rest.size(), 7 + 16);
    EXPECT_FALSE(rest.contains(u'.'));

    const QString named = VMGetTempFileName(u"img_"_s, u".png"_s);
    EXPECT_TRUE(named.startsWith(folder + u"img_"_s));
    EXPECT_TRUE(named.endsWith(u".png"_s));
}

TEST(FileNameTest, TempStreamIsANewPrivateFileThatOutlivesTheStream)
{
    auto stream = VMCreateTempFileStream(u"VERarFileNameTest_"_s, u".bin"_s);
    ASSERT_NE(stream, nullptr);
    const QString path = stream->FileName();
    // Set up before the checks that follow, because a failed ASSERT leaves the test at once and
    // the file would stay in the shared folder.
    const TRemoveLater remove(path);
    EXPECT_TRUE(path.startsWith(VMGetTempPath() + u"VERarFileNameTest_"_s));
    EXPECT_EQ(stream->openMode() & QIODevice::ReadWrite, QIODevice::ReadWrite);
    EXPECT_EQ(stream->size(), 0);

    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Read and write for the owner and nothing for others, since other users can list the shared
    // folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    stream->write("abc");
    stream->seek(0);
    EXPECT_EQ(stream->readAll(), "abc");
    // Closing the stream does not delete the file, so whoever asked for it has to remove it.
    stream.reset();
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST(FileNameTest, TempFileOpensAnExistingFileUnchanged)
{
    VMTestDir dir;
    const QString existing = dir.Write(u"cache.dat"_s, "contents");
    auto stream = VMCreateTempFile(existing);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->pos(), 0);
    EXPECT_EQ(stream->readAll(), "contents");

    const QString fresh = dir.File(u"fresh.dat"_s);
    auto created = VMCreateTempFile(fresh);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->size(), 0);
    EXPECT_EQ(created->FileName(), fresh);

    // Missing folders are not created here; the answer is a null stream.
    EXPECT_EQ(VMCreateTempFile(dir.File(u"no/such/folder/x.dat"_s)), nullptr);
}

TEST(FileNameTest, TempFileNeverFollowsALinkPlantedInPlaceOfANewFile)
{
    VMTestDir dir;
    const QString target = dir.File(u"victim.txt"_s);
    const QString planted = dir.File(u"planted.tmp"_s);
    // The target does not exist, so a plain creating open would follow the link and make
    // victim.txt. The call must refuse and leave the target uncreated.
    ASSERT_TRUE(QFile::link(target, planted));
    EXPECT_EQ(VMCreateTempFile(planted), nullptr);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(FileNameTest, ShortPathNameIsThePathItself)
{
    VMTestDir dir;
    const QString file = dir.Write(u"Long File Name.jpeg"_s, "");
    EXPECT_EQ(VMGetShortPathName(file, true), file);
    EXPECT_EQ(VMGetShortPathName(dir.Path(), true), dir.Path());
    EXPECT_EQ(VMGetShortPathName(u"/no/such file"_s, false), u"/no/such file"_s);
}

// --- Pieces of paths ------------------------------------------------------------------------

TEST(FileNameTest, PiecesOfPathsAndAddresses)
{
    struct Case
    {
        QString Path;
        QString FileName;
        QString LastName;
        QString ParentName;
    };
    // The file name and the last name differ in "/a//b//": dropping one "/" leaves "/a//b/", whose
    // last part is empty, while the file name is still found as "b". A bare name without a folder
    // is its own parent name.
    const Case cases[] = {
        {u"/a/b/c.jpg"_s, u"c.jpg"_s, u"c.jpg"_s, u"b"_s},
        {u"/a/b/"_s, u"b"_s, u"b"_s, u"a"_s},
        {u"/a//b//"_s, u"b"_s, u""_s, u"a"_s},  // only one trailing "/" is ignored
        {u"c.jpg"_s, u"c.jpg"_s, u"c.jpg"_s, u"c.jpg"_s},
        {u"/"_s, u""_s, u""_s, u""_s},
        {u""_s, u""_s, u""_s, u""_s},
        {u"/a/ "_s, u" "_s, u" "_s, u"a"_s},  // a blank last part: the plain text after the last "/"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        EXPECT_EQ(VMExtractFileName(c.Path), c.FileName);
        EXPECT_EQ(VMExtractLastName(c.Path), c.LastName);
        EXPECT_EQ(VMExtractParentName(c.Path), c.ParentName);
    }

    // When there is no last part the answer is false and the output keeps its old value.
    QString name = u"unchanged"_s;
    EXPECT_FALSE(VMExtractLastName(u"/"_s, name));
    EXPECT_FALSE(VMExtractLastName(u""_s, name));
    EXPECT_EQ(name, u"unchanged"_s);

    // The query belongs to the name: the text is cut at the last "/" and not at "?". An address
    // made of slashes alone comes back whole.
    EXPECT_EQ(VMExtractURLFileName(u"https://host/dir/file.zip?x=1"_s), u"file.zip?x=1"_s);
    EXPECT_EQ(VMExtractURLFileName(u"https://host/dir/"_s), u"dir"_s);
    EXPECT_EQ(VMExtractURLFileName(u"///"_s), u"///"_s);
}

TEST(FileNameTest, ParentFolderStopsBelowTheRoot)
{
    VMTestDir dir;
    const QString file = dir.Write(u"a/b/c.jpg"_s, "");
    const QString base = dir.Path() + u"/"_s;

    QString parent;
    ASSERT_TRUE(VMGetParentFolder(file, parent));
    EXPECT_EQ(parent, base + u"a/b/"_s);
    // A folder gives the same parent with or without its trailing "/", and the result ends in "/"
    // each time.
    ASSERT_TRUE(VMGetParentFolder(base + u"a/b"_s, parent));
    EXPECT_EQ(parent, base + u"a/"_s);
    ASSERT_TRUE(VMGetParentFolder(base + u"a/b/"_s, parent));
    EXPECT_EQ(parent, base + u"a/"_s);

    parent = u"unchanged"_s;
    EXPECT_FALSE(VMGetParentFolder(u"/proc"_s, parent));  // the parent would be the root
    EXPECT_FALSE(VMGetParentFolder(u"/"_s, parent));
    // The item has to exist; the parent is not worked out from the text alone.
    EXPECT_FALSE(VMGetParentFolder(dir.File(u"gone.jpg"_s), parent));
    EXPECT_EQ(parent, u"unchanged"_s);

    EXPECT_EQ(VMGetParentFolder(file), base + u"a/b/"_s);
    // The form without an output parameter has no way to report failure, so it hands back the path
    // it was given.
    EXPECT_EQ(VMGetParentFolder(dir.File(u"gone.jpg"_s)), dir.File(u"gone.jpg"_s));
}

}  // namespace
