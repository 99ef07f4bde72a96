/*
 * Checks the path helpers, which treat a path mainly as text: delimiters and extensions are added
 * or removed without cleaning the rest. Expanding a relative path is different, as its result
 * depends on whether the base folder exists, so one test builds a real folder with VMTestDir and
 * another uses a name that is absent. Expansion must also leave the current folder of the process
 * alone, which the last test watches while a second thread keeps resolving.
 */
#include "VERarPath.h"

#include "VMTestDir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

TEST(VERarPath, TrailingDelimiters)
{
    // An empty path stays empty; adding a delimiter would turn it into the root folder.
    EXPECT_EQ(VMIncludePathDelimiter(QString()), QString());
    EXPECT_EQ(VMExcludePathDelimiter(QString()), QString());
    EXPECT_EQ(VMIncludePathDelimiter(u"/data"_s), u"/data/"_s);
    EXPECT_EQ(VMIncludePathDelimiter(u"/data/"_s), u"/data/"_s);
    EXPECT_EQ(VMExcludePathDelimiter(u"/data/"_s), u"/data"_s);
    EXPECT_EQ(VMExcludePathDelimiter(u"/data"_s), u"/data"_s);
    EXPECT_EQ(VMExcludePathDelimiter(u"/data//"_s), u"/data/"_s);  // only one is removed
    EXPECT_EQ(VMExcludePathDelimiter(u"/"_s), QString());
}

TEST(VERarPath, CombinePath)
{
    // Empty parts are skipped, and each other part gets a delimiter if it lacks one, the last part
    // included.
    EXPECT_EQ(VMCombinePath({u"/data"_s, QString(), u"x"_s}), u"/data/x/"_s);
    EXPECT_EQ(VMCombinePath({u"/data/"_s, u"/x"_s}), u"/data//x/"_s);  // parts are not cleaned
    EXPECT_EQ(VMCombinePath({}), QString());
    EXPECT_EQ(VMCombinePath({QString(), u"a"_s}), u"a/"_s);
}

TEST(VERarPath, Extensions)
{
    struct Case { QString path, removed, changedToTxt; };
    // The extension starts at the last dot behind the last delimiter, so the dot in folder.d does
    // not count. A name such as .hidden is all extension, and removing it leaves just the folder.
    const Case cases[] = {
        {u"/p/photo.tar.gz"_s, u"/p/photo.tar"_s, u"/p/photo.tar.txt"_s},
        {u"/p/folder.d/photo"_s, u"/p/folder.d/photo"_s, u"/p/folder.d/photo.txt"_s},
        {u"photo.JPG"_s, u"photo"_s, u"photo.txt"_s},
        {u"photo."_s, u"photo"_s, u"photo.txt"_s},
        {u"/p/.hidden"_s, u"/p/"_s, u"/p/.txt"_s},
        {QString(), QString(), u".txt"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VMRemoveFileExt(c.path), c.removed) << c.path.toStdString();
        EXPECT_EQ(VMChangeFileExt(c.path, u".txt"_s), c.changedToTxt) << c.path.toStdString();
    }
    EXPECT_EQ(VMChangeFileExt(u"/p/a.jpg"_s, QString()), u"/p/a"_s);

    // The given extension must match with its dot, in the same case and at the very end of the
    // path.
    EXPECT_EQ(VMRemoveFileExtIfMatch(u"/p/a.jpg"_s, u".jpg"_s), u"/p/a"_s);
    EXPECT_EQ(VMRemoveFileExtIfMatch(u"/p/a.jpg"_s, u".JPG"_s), u"/p/a.jpg"_s);
    EXPECT_EQ(VMRemoveFileExtIfMatch(u"/p/a.jpg"_s, u"jpg"_s), u"/p/a.jpg"_s);
    EXPECT_EQ(VMRemoveFileExtIfMatch(u"/p/a.jpg.bak"_s, u".jpg"_s), u"/p/a.jpg.bak"_s);
    EXPECT_EQ(VMRemoveFileExtIfMatch(u"/p.jpg/a"_s, u".jpg"_s), u"/p.jpg/a"_s);
}

TEST(VERarPath, ExtractRelativePath)
{
    struct Case { QString base, target, relative; };
    // In the first row the base folder is /a/b/c/ and the common part is /a/b/, so one ../ leaves
    // c and d/x.jpg follows.
    const Case cases[] = {
        {u"/a/b/c/file.txt"_s, u"/a/b/d/x.jpg"_s, u"../d/x.jpg"_s},
        {u"/a/b/"_s, u"/a/b/c/x.jpg"_s, u"c/x.jpg"_s},
        {u"/a/b"_s, u"/a/b/c/x.jpg"_s, u"b/c/x.jpg"_s},  // a base without "/" is a file in /a
        {u"/a/b/c/"_s, u"/a/x.jpg"_s, u"../../x.jpg"_s},
        {u"/a/B/"_s, u"/a/b/x.jpg"_s, u"x.jpg"_s},  // folders compared without case
        {u"/x/y/"_s, u"/a/b/"_s, u"../../a/b/"_s},
        {u"/a/"_s, u"/a/"_s, QString()},
        {u"/a/b/"_s, u"rel/x.jpg"_s, u"rel/x.jpg"_s},  // no common root: unchanged
        {u"rel/"_s, u"/a/x.jpg"_s, u"/a/x.jpg"_s},
        {u"rel/"_s, u"rel/sub/x"_s, u"sub/x"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VMExtractRelativePath(c.base, c.target), c.relative)
            << c.base.toStdString() << " -> " << c.target.toStdString();
}

TEST(VERarPath, ExpandRelativePathAgainstExistingFolder)
{
    VMTestDir dir;
    // Writing the file creates the folders above it; cutting the last section then leaves the path
    // of c without a trailing delimiter.
    const QString base = dir.Write(u"a/b/c/keep.txt"_s, "x").section(u'/', 0, -2);
    const QString root = dir.Path();

    struct Case { QString relative, expanded; };
    // With an existing base, surplus ../ steps stop at the root, as the last row shows with /x.
    // For an absent base the next test expects an empty result instead.
    const Case cases[] = {
        {u"../../x.txt"_s, root + u"/a/x.txt"_s},
        {u"./y/../z.txt"_s, root + u"/a/b/c/z.txt"_s},
        {u"new/"_s, root + u"/a/b/c/new/"_s},  // a trailing delimiter is kept
        {u"/etc/../tmp/q"_s, u"/tmp/q"_s},      // an absolute path is only cleaned
        {u"../../../../../../../../../../../../x"_s, u"/x"_s},
    };
    const QString before = QDir::currentPath();
    for (const Case& c : cases)
        EXPECT_EQ(VMExpandRelativePath(base, c.relative), c.expanded) << c.relative.toStdString();
    EXPECT_EQ(VMExpandRelativePath(base + u"/"_s, u"../x"_s), root + u"/a/b/x"_s);
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST(VERarPath, ExpandRelativePathWorksTheTextOfAnAbsentFolder)
{
    struct Case { QString base, relative, expanded; };
    // Each ../ takes one folder off the base. In the last row it stands behind d/, yet it removes
    // c from the base, and the remaining d/e.txt is appended to /nonexistent-7f3a/b/.
    const Case cases[] = {
        {u"/nonexistent-7f3a/b/c"_s, u"../../x.txt"_s, u"/nonexistent-7f3a/x.txt"_s},
        {u"/nonexistent-7f3a/b/c/"_s, u"./x.txt"_s, u"/nonexistent-7f3a/b/c/x.txt"_s},
        {u"/nonexistent-7f3a"_s, u"../x"_s, u"/x"_s},                // up to the root
        {u"/nonexistent-7f3a"_s, u"../../x"_s, QString()},           // beyond it
        {u"nonexistent-7f3a/b"_s, u"../x"_s, u"nonexistent-7f3a/x"_s},
        {u"nonexistent-7f3a/b"_s, u"../../x"_s, QString()},
        {QString(), u"x"_s, QString()},
        {u"/nonexistent-7f3a/b/c"_s, u"d/../e.txt"_s, u"/nonexistent-7f3a/b/d/e.txt"_s},  // removed wherever it stands
    };
    for (const Case& c : cases)
        EXPECT_EQ(VMExpandRelativePath(c.base, c.relative), c.expanded)
            << c.base.toStdString() << " + " << c.relative.toStdString();
}

TEST(VERarPath, ExpandRelativePathLeavesTheCurrentFolderAlone)
{
    VMTestDir dir;
    const QString base = dir.Write(u"sub/f"_s, "x").section(u'/', 0, -2);
    const QString before = QDir::currentPath();
    // If the base were already the current folder, a move into it would go unnoticed.
    ASSERT_NE(before, base);

    // Another thread resolving all the time must never be seen to move the current folder.
    std::atomic<bool> stop{false};
    // The worker only counts mismatches; they are checked after the join, which keeps the
    // assertions on the main thread.
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        while (!stop.load())
            if (VMExpandRelativePath(base, u"../f"_s) != dir.Path() + u"/f"_s) ++wrong;
    });
    int moved = 0;
    // The current folder belongs to the whole process, not to a thread. A helper that changed it
    // and changed it back would expose the wrong folder only briefly, hence the many polls.
    for (int i = 0; i < 20000; ++i)
        if (QDir::currentPath() != before) ++moved;
    // The flag has to be set before the join, as the worker loops until it sees it.
    stop = true;
    worker.join();
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(wrong.load(), 0);
}
