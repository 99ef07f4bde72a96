/*
 * Exercises the free functions that add to, delete from, search, filter, sort and join lists of
 * strings, numbers, name and value pairs and file entries. Functions that change a list work on
 * the caller's object and report through an index or a bool, so the tests look at both the return
 * value and the list left behind. The folder lookup needs a real directory on disk; the other
 * cases use paths that are just text.
 */
#include "VERarArray.h"
#include "VMExts.h"
#include "VMTestDir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

TVMFile file(const QString& APath, qint32 AAttribute = 0)
{
    // Everything except path and attribute is a fixed filler, since the tests built on this
    // compare lists by path through pathsOf.
    return TVMFile{APath, 1, 0, false, AAttribute};
}

QStringList pathsOf(const TVMFiles& AFiles)
{
    QStringList paths;
    for (const TVMFile& f : AFiles) paths.append(f.Path);
    return paths;
}

TEST(VERarArrayTest, AddsReturnTheNewIndex)
{
    QStringList strings;
    EXPECT_EQ(VMAddString(strings, u"a"_s), 0);
    EXPECT_EQ(VMAddString(strings, u"b"_s), 1);
    QList<qint32> integers;
    EXPECT_EQ(VMAddInteger(integers, 5), 0);
    QList<qint64> int64s{1, 2};
    EXPECT_EQ(VMAddInt64(int64s, 1LL << 40), 2);
    QList<bool> booleans;
    EXPECT_EQ(VMAddBoolean(booleans, true), 0);
    TVMEasyProperties pairs;
    EXPECT_EQ(VMAddEasyProperty(pairs, u"n"_s, u"v"_s), 0);
    EXPECT_EQ(pairs[0].Value, u"v"_s);

    TVMFiles files;
    EXPECT_EQ(VMAddFileEntry(files, u"/b"_s, 7, 2.5, true, faDirectory), 0);
    EXPECT_EQ(VMAddFile(files, file(u"/c"_s)), 1);
    // With the third argument true, /a lands in front of /b and /c, and the return value names
    // that place, not the last one. This moves /b to index 1, where its size and date are read
    // below.
    EXPECT_EQ(VMAddFile(files, file(u"/a"_s), true), 0);
    EXPECT_EQ(pathsOf(files), (QStringList{u"/a"_s, u"/b"_s, u"/c"_s}));
    EXPECT_EQ(files[1].Size, 7);
    EXPECT_EQ(files[1].Date, 2.5);
    EXPECT_TRUE(files[1].IsDir);

    // Source and target are the same list, so it must double from three to six entries and not
    // grow while it is being read.
    EXPECT_TRUE(VMAddFiles(files, files));
    EXPECT_EQ(pathsOf(files), (QStringList{u"/a"_s, u"/b"_s, u"/c"_s, u"/a"_s, u"/b"_s, u"/c"_s}));
}

TEST(VERarArrayTest, DeleteInsideOrOutsideAlwaysSucceeds)
{
    struct Case
    {
        int Index;
        QStringList Expected;
    };
    // Valid indexes are 0 to 2. Index 3 is one past the end and -1 lies before the start; both
    // leave the list as it was and still give true, so the return value does not tell whether an
    // entry was removed.
    const Case cases[] = {
        {0, {u"b"_s, u"c"_s}}, {2, {u"a"_s, u"b"_s}}, {3, {u"a"_s, u"b"_s, u"c"_s}}, {-1, {u"a"_s, u"b"_s, u"c"_s}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Index);
        QStringList strings{u"a"_s, u"b"_s, u"c"_s};
        EXPECT_TRUE(VMDeleteString(strings, c.Index));
        EXPECT_EQ(strings, c.Expected);
        TVMFiles files{file(u"a"_s), file(u"b"_s), file(u"c"_s)};
        EXPECT_TRUE(VMDeleteFileEntry(files, c.Index));
        EXPECT_EQ(pathsOf(files), c.Expected);
    }
    QStringList one{u"x"_s};
    EXPECT_TRUE(VMDeleteString(one, 0));
    EXPECT_TRUE(one.isEmpty());
    QList<qint64> int64s{1, 2};
    EXPECT_TRUE(VMDeleteInt64(int64s, 1));
    EXPECT_EQ(int64s, QList<qint64>{1});
    TVMEasyProperties pairs{{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}};
    EXPECT_TRUE(VMDeleteEasyProperty(pairs, 0));
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_EQ(pairs[0].Name, u"b"_s);
}

TEST(VERarArrayTest, RemoveFilesByAttribute)
{
    // The last entry carries two attribute bits, so the hidden filter and the link filter must
    // each remove it; comparing the whole attribute for equality would leave it in.
    const TVMFiles files{file(u"plain"_s), file(u"hidden"_s, faHidden), file(u"readonly"_s, faReadOnly),
                         file(u"link"_s, faSymLink), file(u"hiddenlink"_s, faHidden | faSymLink)};
    struct Case
    {
        // A true flag removes the files with that attribute. False means that the attribute is
        // ignored, not that files without it are chosen.
        bool Hidden, ReadOnly, Link;
        QStringList Expected;
    };
    const Case cases[] = {
        {false, false, false, {u"plain"_s, u"hidden"_s, u"readonly"_s, u"link"_s, u"hiddenlink"_s}},
        {true, false, false, {u"plain"_s, u"readonly"_s, u"link"_s}},
        {false, true, false, {u"plain"_s, u"hidden"_s, u"link"_s, u"hiddenlink"_s}},
        {false, false, true, {u"plain"_s, u"hidden"_s, u"readonly"_s}},
        {true, true, true, {u"plain"_s}},
    };
    for (const Case& c : cases) {
        // The call shrinks its argument, so each case needs a fresh copy.
        TVMFiles copy = files;
        EXPECT_TRUE(VMRemoveFilesByAttribute(copy, c.Hidden, c.ReadOnly, c.Link));
        EXPECT_EQ(pathsOf(copy), c.Expected) << c.Hidden << c.ReadOnly << c.Link;
    }
}

TEST(VERarArrayTest, IndexOfStringWithCaseAndTrimOptions)
{
    // The last two entries differ in case alone: GAMMA is found at 2 when case is ignored and at 3
    // when it counts. The blanks and the line end around beta keep it from being found unless
    // trimming is on.
    const QStringList strings{u"Alpha"_s, u"  beta\r\n"_s, u"gamma"_s, u"GAMMA"_s};
    struct Case
    {
        QString Text;
        bool CaseSensitive, Trim;
        int Expected;
    };
    const Case cases[] = {
        {u"alpha"_s, false, false, 0}, {u"alpha"_s, true, false, -1}, {u"Alpha"_s, true, false, 0},
        {u"beta"_s, false, false, -1}, {u"BETA"_s, false, true, 1},   {u"GAMMA"_s, false, false, 2},
        {u"GAMMA"_s, true, false, 3},  {u"delta"_s, false, true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VMIndexOfString(strings, c.Text, c.CaseSensitive, c.Trim), c.Expected) << c.Text.toStdString();

    // With duplicates the first index wins, and -1 stands for not found.
    EXPECT_EQ(VMIndexOfInteger({3, -1, 3}, 3), 0);
    EXPECT_EQ(VMIndexOfInteger({3, -1, 3}, 4), -1);
    // Names are compared without case but not trimmed: KEY meets Key at 0 before it gets to key,
    // and other misses the entry with a leading blank.
    const TVMEasyProperties pairs{{u"Key"_s, u"1"_s}, {u"key"_s, u"2"_s}, {u" other"_s, u"3"_s}};
    EXPECT_EQ(VMIndexOfEasyProperty(pairs, u"KEY"_s), 0);
    EXPECT_EQ(VMIndexOfEasyProperty(pairs, u"other"_s), -1);
}

TEST(VERarArrayTest, IndexOfFileTreatsAnExistingFolderWithOrWithoutDelimiter)
{
    VMTestDir dir;
    QDir(dir.Path()).mkdir(u"Photos"_s);
    const QString folder = dir.File(u"Photos"_s);
    // The folder is stored with its trailing delimiter, so a search without one succeeds only if
    // both spellings are brought to the same form first.
    const TVMFiles files{file(u"/elsewhere/a.jpg"_s), file(folder + u"/"_s), file(dir.File(u"Missing/"_s))};

    EXPECT_EQ(VMIndexOfFile(files, folder), 1);
    EXPECT_EQ(VMIndexOfFile(files, folder + u"/"_s), 1);
    // Case and the blanks around the searched path are ignored.
    EXPECT_EQ(VMIndexOfFile(files, u" /ELSEWHERE/A.JPG "_s), 0);
    // A folder that does not exist is compared as written.
    EXPECT_EQ(VMIndexOfFile(files, dir.File(u"Missing"_s)), -1);
    EXPECT_EQ(VMIndexOfFile(files, dir.File(u"Missing/"_s)), 2);
}

TEST(VERarArrayTest, AddFileEntryForExtsKeepsOnlyEnabledExtensions)
{
    TVMExts exts;
    exts.SetDefaultExtSetting();
    // Movies are switched off after the defaults are set, so clip.MP4 is refused because of its
    // setting.
    exts.SetEnabled(TVMExtType::extTypeMovie, false);
    struct Case
    {
        QString Path;
        bool Added;
    };
    // In /card.jpg/noext the dot belongs to the folder, so the extension has to come from the file
    // name alone. For x.tar.pdf the part after the last dot counts.
    const Case cases[] = {
        {u"/card/IMG_0001.JPG"_s, true}, {u"/card/clip.MP4"_s, false}, {u"/card/notes.txt"_s, false},
        {u"/card/noext"_s, false},       {u"/card.jpg/noext"_s, false}, {u"/card/x.tar.pdf"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        // One entry is there beforehand, so an added file gets index 1, while a refused one gives
        // -1 and leaves the size at 1.
        TVMFiles files{file(u"/first"_s)};
        EXPECT_EQ(VMAddFileEntryForExts(files, &exts, c.Path, 3, 1.0, false, 0), c.Added ? 1 : -1);
        EXPECT_EQ(files.size(), c.Added ? 2 : 1);
        TVMFiles any;
        // A null extension list switches the filter off, so even notes.txt is added, at index 0 of
        // the empty list.
        EXPECT_EQ(VMAddFileEntryForExts(any, nullptr, c.Path, 3, 1.0, false, 0), 0);
    }
}

TEST(VERarArrayTest, SortsCompareWithoutCase)
{
    // By character code B2 and C would come before a and b. Without case, b comes before B2
    // because it is the shorter prefix.
    QStringList strings{u"b"_s, u"C"_s, u"a"_s, u"B2"_s};
    EXPECT_TRUE(VMSortStrings(strings));
    EXPECT_EQ(strings, (QStringList{u"a"_s, u"b"_s, u"B2"_s, u"C"_s}));

    // The two ends of the range expose a comparison by subtraction, as their difference does not
    // fit in 32 bits.
    QList<qint32> integers{std::numeric_limits<qint32>::max(), 0, std::numeric_limits<qint32>::min(), -1};
    EXPECT_TRUE(VMSortIntegers(integers));
    EXPECT_EQ(integers, (QList<qint32>{std::numeric_limits<qint32>::min(), -1, 0, std::numeric_limits<qint32>::max()}));

    // The whole path is the key, so z.jpg comes first because of its folder /w, and /X and /x
    // count as the same folder.
    TVMFiles files{file(u"/x/b.jpg"_s), file(u"/X/A.jpg"_s), file(u"/w/z.jpg"_s)};
    EXPECT_TRUE(VMSortFiles(files));
    EXPECT_EQ(pathsOf(files), (QStringList{u"/w/z.jpg"_s, u"/X/A.jpg"_s, u"/x/b.jpg"_s}));

    TVMEasyProperties pairs{{u"b"_s, u"1"_s}, {u"A"_s, u"3"_s}, {u"c"_s, u"2"_s}};
    EXPECT_TRUE(VMSortEasyProperties(pairs));
    EXPECT_EQ(pairs[0].Name + pairs[1].Name + pairs[2].Name, u"Abc"_s);
    // The second argument switches the key from Name to Value, which puts the pairs in the order
    // b, c, A.
    EXPECT_TRUE(VMSortEasyProperties(pairs, true));
    EXPECT_EQ(pairs[0].Value + pairs[1].Value + pairs[2].Value, u"123"_s);
}

TEST(VERarArrayTest, BuildJoinAndReverse)
{
    EXPECT_EQ(VMMakeStringArray({u"a"_s, u""_s, u"c"_s}), (QStringList{u"a"_s, u""_s, u"c"_s}));
    EXPECT_TRUE(VMMakeStringArray({}).isEmpty());

    struct Case
    {
        QStringList Strings;
        QString Separator;
        QString Expected;
    };
    // Separators stand between entries, and an empty entry still counts as one: "a," followed by
    // "" gives two commas, one from the text and one from the join.
    const Case cases[] = {
        {{u"a"_s, u"b"_s, u"c"_s}, u", "_s, u"a, b, c"_s},
        {{u""_s}, u","_s, u""_s},
        {{}, u","_s, u""_s},
        {{u"a"_s, u"b"_s}, u""_s, u"ab"_s},
        {{u"a,"_s, u""_s}, u","_s, u"a,,"_s},
    };
    for (const Case& c : cases) EXPECT_EQ(VMJoinStrings(c.Strings, c.Separator), c.Expected) << c.Expected.toStdString();

    // One line end is taken off each entry, with \r\n counting as one, so "two\n\n" keeps its
    // first \n.
    const QStringList lines{u"one\r\n"_s, u"two\n\n"_s, u"three"_s};
    EXPECT_EQ(VMStringsToArray(&lines), (QStringList{u"one"_s, u"two\n"_s, u"three"_s}));
    EXPECT_TRUE(VMStringsToArray(nullptr).isEmpty());

    QStringList strings{u"a"_s, u"b"_s, u"c"_s};
    EXPECT_TRUE(VMReverseStrings(strings));
    EXPECT_EQ(strings, (QStringList{u"c"_s, u"b"_s, u"a"_s}));
    QStringList empty;
    // An empty list gives false here, unlike the deletes, which give true even when they do
    // nothing.
    EXPECT_FALSE(VMReverseStrings(empty));
}

}  // namespace
