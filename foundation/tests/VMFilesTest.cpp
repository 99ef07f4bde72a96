/*
 * Exercises TVMFileEx, an entry for a file or folder, and TVMFilesEx, the list that owns such
 * entries. The tests cover finding, sorting and removing entries, copying between lists and plain
 * TVMFile records, and writing the list as text. The hash of a list is cached: a change of
 * membership drops it, while a change inside an entry or a new order shows only after ClearHash.
 * Fixture helpers fill a list from paths and read the paths back in list order.
 */
#include "VERarDateTime.h"
#include "VERarString.h"
#include "VMAnsi.h"
#include "VMClass.h"
#include "VMException.h"
#include "VMFiles.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Gives the digest as lower-case hex, the form in which GetHash returns it.
QString sha1(const QByteArray& AData)
{
    return QString::fromLatin1(QCryptographicHash::hash(AData, QCryptographicHash::Sha1).toHex());
}

TDateTime dateOf(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond)
{
    return VMQDateTimeToDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond)));
}

// A list of the given paths (sizes 1, 2, 3, ...).
class VMFilesExTest : public ::testing::Test
{
protected:
    void Fill(const QStringList& APaths)
    {
        for (const QString& path : APaths) {
            TVMFileEx* entry = FFiles.Add();
            entry->SetPath(path);
            // Add has already counted the new entry, so the first one gets size 1, the second 2,
            // and so on when the list starts empty.
            entry->SetSize(FFiles.Count());
        }
    }
    QStringList Paths() const
    {
        QStringList paths;
        for (const auto& entry : FFiles.List()) paths.append(entry->Path());
        return paths;
    }
    TVMFilesEx FFiles;
};

TEST(VMFileExTest, NewEntryIsEmptyAndDatedNow)
{
    // The creation time cannot be known exactly, so it is held between one reading taken before
    // and one taken after.
    const TDateTime before = VMQDateTimeToDateTime(QDateTime::currentDateTime());
    const TVMFileEx entry;
    const TDateTime after = VMQDateTimeToDateTime(QDateTime::currentDateTime());
    EXPECT_TRUE(entry.Path().isEmpty());
    EXPECT_EQ(entry.Size(), 0);
    EXPECT_GE(entry.Date(), before);
    EXPECT_LE(entry.Date(), after);
    EXPECT_FALSE(entry.IsDir());
    EXPECT_EQ(entry.Attribute(), 0);
    EXPECT_EQ(entry.Avatar(), nullptr);
    EXPECT_EQ(entry.Props().Count(), 0);
    EXPECT_TRUE(entry.SortTag().isEmpty());
}

TEST(VMFileExTest, NameAndRecord)
{
    TVMFileEx entry;
    entry.SetPath(u"/media/card/DCIM/写真.JPG"_s);
    entry.SetSize(123);
    entry.SetDate(dateOf(2024, 5, 6, 7, 8, 10));
    entry.SetIsDir(true);
    entry.SetAttribute(faReadOnly | faDirectory);
    EXPECT_EQ(entry.Name(), u"写真.JPG"_s);

    const TVMFile file = entry.GetVMFile();
    EXPECT_EQ(file.Path, entry.Path());
    EXPECT_EQ(file.Size, 123);
    EXPECT_EQ(file.Date, entry.Date());
    EXPECT_TRUE(file.IsDir);
    EXPECT_EQ(file.Attribute, faReadOnly | faDirectory);

    entry.SetPath(u"plain"_s);
    EXPECT_EQ(entry.Name(), u"plain"_s);
    entry.SetPath(u"/folder/"_s);
    // The name is what follows the last slash, so a path that ends in one has an empty name.
    EXPECT_EQ(entry.Name(), u""_s);
}

TEST_F(VMFilesExTest, IndexesOutOfRangeAreIgnoredByDeleteAndRemoveButRaiseOnRead)
{
    Fill({u"/a"_s, u"/b"_s});
    // With two entries, -1 and 2 are the nearest indexes outside the valid range 0 to 1.
    for (const int index : {-1, 2}) {
        FFiles.Delete(index);
        EXPECT_EQ(FFiles.Remove(index), nullptr);
        EXPECT_THROW(FFiles.GetItems(index), EListError);
    }
    EXPECT_EQ(FFiles.Count(), 2);

    // An entry that the list does not hold, like a null pointer, is ignored by the pointer form of
    // Delete. The stranger lives on the stack, so deleting it would be an error.
    TVMFileEx stranger;
    FFiles.Delete(&stranger);
    FFiles.Delete(nullptr);
    EXPECT_EQ(FFiles.Count(), 2);

    // The pointer form looks the entry up and destroys it; the pointer must not be used
    // afterwards.
    FFiles.Delete(FFiles.GetItems(0));
    EXPECT_EQ(Paths(), QStringList{u"/b"_s});
    FFiles.Delete(0);
    EXPECT_EQ(FFiles.Count(), 0);
}

TEST_F(VMFilesExTest, RemovedEntriesGoToTheCaller)
{
    Fill({u"/a"_s, u"/b"_s, u"/c"_s});
    // The address is noted first to show that Remove passes on the same object and not a copy.
    TVMFileEx* b = FFiles.GetItems(1);
    const std::unique_ptr<TVMFileEx> removed = FFiles.Remove(1);
    EXPECT_EQ(removed.get(), b);
    EXPECT_EQ(Paths(), (QStringList{u"/a"_s, u"/c"_s}));

    TVMFileEx* a = FFiles.GetItems(0);
    // RemoveAll empties the list and moves the entries out in list order; they live on as long as
    // the returned vector.
    const std::vector<std::unique_ptr<TVMFileEx>> all = FFiles.RemoveAll();
    EXPECT_EQ(FFiles.Count(), 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].get(), a);
    EXPECT_EQ(all[1]->Path(), u"/c"_s);
}

TEST_F(VMFilesExTest, FindItemIgnoresCaseBlanksAndTheFolderDelimiter)
{
    // Fill leaves IsDir unset, so entries 1 and 2 are found as folders by their paths alone: the
    // flag passed to FindItem governs the trailing slash, not which entries qualify.
    Fill({u"/Photos/A.jpg"_s, u"/Photos"_s, u"/Other/"_s});
    struct Case
    {
        QString Path;
        bool IsDir;
        int Expected;  // index, -1 for none
    };
    // For a folder a slash at the end is ignored on either side: "/Photos/" finds "/Photos" and
    // "/other" finds "/Other/". For a file it counts, so the same two searches find nothing.
    // Blanks and tabs around the searched path are dropped in both cases.
    const Case cases[] = {
        {u"/photos/a.JPG"_s, false, 0}, {u"  /Photos/A.jpg\t"_s, false, 0}, {u"/Photos/"_s, true, 1},
        {u"/Photos"_s, true, 1},        {u"/Photos/"_s, false, -1},         {u"/other"_s, true, 2},
        {u"/other"_s, false, -1},       {u"/Photos/A"_s, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        TVMFileEx* found = FFiles.FindItem(c.Path, c.IsDir);
        EXPECT_EQ(found, c.Expected < 0 ? nullptr : FFiles.GetItems(c.Expected));
        EXPECT_EQ(FFiles.PathExists(c.Path, c.IsDir), c.Expected >= 0);
    }
}

TEST_F(VMFilesExTest, CopyKeepsValuesButNotTheAvatar)
{
    TVMFileEx source;
    // Serves just as an address that is not null; the copy is expected not to carry it over.
    int owner = 0;
    source.SetPath(u"/a.jpg"_s);
    source.SetSize(10);
    source.SetDate(dateOf(2023, 1, 2, 3, 4, 6));
    source.SetAttribute(faHidden);
    source.SetAvatar(&owner);
    source.SetSortTag(u"tag"_s);
    source.Props().SetString(u"Group"_s, u"A1"_s);
    source.Props().SetInteger(u"Copies"_s, 3);

    // Adding an existing entry makes a new one with its own property bag. Property names ignore
    // letter case, so "group" finds "Group".
    TVMFileEx* copy = FFiles.Add(source);
    EXPECT_EQ(copy->Path(), u"/a.jpg"_s);
    EXPECT_EQ(copy->Size(), 10);
    EXPECT_EQ(copy->Date(), source.Date());
    EXPECT_EQ(copy->Attribute(), faHidden);
    EXPECT_EQ(copy->SortTag(), u"tag"_s);
    EXPECT_EQ(copy->Avatar(), nullptr);
    EXPECT_EQ(copy->Props().GetString(u"group"_s), u"A1"_s);
    EXPECT_EQ(copy->Props().GetInteger(u"Copies"_s), 3);

    // Changing the copy must not reach the source, which would happen if both shared one bag.
    copy->Props().SetString(u"Group"_s, u"B2"_s);
    EXPECT_EQ(source.Props().GetString(u"Group"_s), u"A1"_s);
}

TEST_F(VMFilesExTest, AssignReplacesTheEntries)
{
    Fill({u"/old"_s});
    // The fields are path, size, date, folder flag and attribute, in that order.
    const TVMFiles records{{u"/x.jpg"_s, 5, dateOf(2020, 2, 3, 4, 5, 6), false, faReadOnly},
                           {u"/dir"_s, 0, 1.5, true, faDirectory}};
    FFiles.Assign(records);
    ASSERT_EQ(FFiles.Count(), 2);
    const TVMFiles back = FFiles.GetVMFiles();
    ASSERT_EQ(back.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back[i].Path, records[i].Path);
        EXPECT_EQ(back[i].Size, records[i].Size);
        EXPECT_EQ(back[i].Date, records[i].Date);
        EXPECT_EQ(back[i].IsDir, records[i].IsDir);
        EXPECT_EQ(back[i].Attribute, records[i].Attribute);
    }

    FFiles.GetItems(0)->Props().SetBoolean(u"Done"_s, true);
    TVMFilesEx other;
    // This entry has to disappear, since Assign replaces the contents instead of appending to
    // them.
    other.Add()->SetPath(u"/gone"_s);
    other.Assign(FFiles);
    ASSERT_EQ(other.Count(), 2);
    // Entries are copied between lists, so each list goes on owning its own objects.
    EXPECT_NE(other.GetItems(0), FFiles.GetItems(0));
    EXPECT_TRUE(other.GetItems(0)->Props().GetBoolean(u"Done"_s));

    // Assigning a list to itself keeps its entries.
    const QString hash = FFiles.GetHash();
    FFiles.Assign(FFiles);
    EXPECT_EQ(FFiles.Count(), 2);
    EXPECT_EQ(FFiles.GetHash(), hash);
}

TEST_F(VMFilesExTest, FindItemPropertyByKind)
{
    Fill({u"/a"_s, u"/b"_s, u"/c"_s});
    FFiles.GetItems(1)->Props().SetString(u"Code"_s, u"Abc"_s);
    FFiles.GetItems(2)->Props().SetString(u"code"_s, u"xyz"_s);
    FFiles.GetItems(0)->Props().SetInteger(u"Count"_s, 7);
    FFiles.GetItems(2)->Props().SetInt64(u"Bytes"_s, 5000000000LL);
    FFiles.GetItems(1)->Props().SetBoolean(u"Flag"_s, false);

    // Both the name and a text value are compared without letter case, but blanks in the value
    // count, as the next check shows.
    EXPECT_EQ(FFiles.FindItemProperty(u"CODE"_s, u"aBC"_s), 1);
    EXPECT_EQ(FFiles.FindItemProperty(u"code"_s, u"xyz "_s), -1);
    // The type of the argument selects the kind of property to look for, hence the explicit qint32
    // and qint64. Entries without the key are passed over.
    EXPECT_EQ(FFiles.FindItemProperty(u"Count"_s, qint32(7)), 0);
    EXPECT_EQ(FFiles.FindItemProperty(u"Count"_s, qint32(8)), -1);
    EXPECT_EQ(FFiles.FindItemProperty(u"Bytes"_s, qint64(5000000000LL)), 2);
    // A stored false is a match of its own; an entry that lacks the flag is not taken for false,
    // or index 0 would be returned.
    EXPECT_EQ(FFiles.FindItemProperty(u"Flag"_s, false), 1);
    EXPECT_EQ(FFiles.FindItemProperty(u"Missing"_s, true), -1);
    // The key held with another kind raises the bag's error.
    EXPECT_THROW(FFiles.FindItemProperty(u"Count"_s, u"7"_s), Exception);
}

TEST_F(VMFilesExTest, SortBySortTagElseByPathWithoutCase)
{
    Fill({u"/d/b.jpg"_s, u"/d/C.jpg"_s, u"/d/a.jpg"_s, u"/d/z.jpg"_s});
    // The tag stands in for the path when sorting. "/D/0" comes before "/d/a.jpg" because case is
    // ignored and 0 precedes a, so z.jpg moves to the front.
    FFiles.GetItems(3)->SetSortTag(u"/D/0"_s);
    FFiles.Sort();
    EXPECT_EQ(Paths(), (QStringList{u"/d/z.jpg"_s, u"/d/a.jpg"_s, u"/d/b.jpg"_s, u"/d/C.jpg"_s}));

    // The comparison returns a negative number when A goes first, so B minus A sorts by falling
    // size.
    FFiles.Sort([](const TVMFileEx* A, const TVMFileEx* B) { return int(B->Size() - A->Size()); });
    QList<qint64> sizes;
    for (const auto& entry : FFiles.List()) sizes.append(entry->Size());
    EXPECT_EQ(sizes, (QList<qint64>{4, 3, 2, 1}));
}

TEST_F(VMFilesExTest, TotalsAndPathList)
{
    EXPECT_EQ(FFiles.GetTotalSize(), 0);
    EXPECT_EQ(FFiles.GetPathList(), u""_s);
    Fill({u"/a"_s, u"/b"_s, u"/c"_s});
    // This size does not fit in 32 bits, so the total shows that the sum is kept in 64: 1 + 2 +
    // 5000000000.
    FFiles.GetItems(2)->SetSize(5000000000LL);
    EXPECT_EQ(FFiles.GetTotalSize(), 5000000003LL);
    // The line break separates the paths and does not follow the last one.
    EXPECT_EQ(FFiles.GetPathList(), u"/a\r\n/b\r\n/c"_s);
}

TEST_F(VMFilesExTest, HashIsSha1OfSlashPathCommaSize)
{
    EXPECT_EQ(FFiles.GetHash(), u"da39a3ee5e6b4b0d3255bfef95601890afd80709"_s);

    TVMFileEx* a = FFiles.Add();
    a->SetPath(u"/card/a.jpg"_s);
    a->SetSize(10);
    TVMFileEx* b = FFiles.Add();
    b->SetPath(u"/card/写真.png"_s);
    b->SetSize(2048);
    const QString hash = FFiles.GetHash();
    // Each entry adds a slash, its path, a comma and its size, with nothing between entries. The
    // double slash comes from paths that begin with one themselves. The text is hashed as UTF-8.
    EXPECT_EQ(hash, sha1(u"//card/a.jpg,10//card/写真.png,2048"_s.toUtf8()));

    // Cached: a changed field or a new order does not show until ClearHash.
    b->SetSize(-5);
    // The negated comparison reverses the order, putting 写真.png before a.jpg.
    FFiles.Sort([](const TVMFileEx* A, const TVMFileEx* B) { return -VMCompareText(A->Path(), B->Path()); });
    EXPECT_EQ(FFiles.GetHash(), hash);
    FFiles.ClearHash();
    EXPECT_EQ(FFiles.GetHash(), sha1(u"//card/写真.png,-5//card/a.jpg,10"_s.toUtf8()));
}

TEST_F(VMFilesExTest, EveryMembershipChangeDropsTheHash)
{
    // Builds the expected hash from the entries themselves, so a stale cached value in the list
    // cannot hide.
    const auto freshHash = [](const TVMFilesEx& AList) {
        QString text;
        for (const auto& entry : AList.List()) text += u"/"_s + entry->Path() + u","_s + QString::number(entry->Size());
        return sha1(text.toUtf8());
    };
    // Each change runs on its own list of two entries, so the calls that use entry 0 find one. A
    // new method that adds or removes entries belongs here too.
    const std::function<void(TVMFilesEx&)> changes[] = {
        [](TVMFilesEx& L) { L.Add(); },
        [](TVMFilesEx& L) { L.Add(TVMFile{u"/x"_s, 1, 0, false, 0}); },
        [](TVMFilesEx& L) { L.Add(*L.GetItems(0)); },
        [](TVMFilesEx& L) { L.Delete(0); },
        [](TVMFilesEx& L) { L.Delete(L.GetItems(0)); },
        [](TVMFilesEx& L) { (void)L.Remove(0); },
        [](TVMFilesEx& L) { L.Clear(); },
        [](TVMFilesEx& L) { (void)L.RemoveAll(); },
        [](TVMFilesEx& L) { L.Assign(TVMFiles{{u"/c"_s, 3, 0, false, 0}}); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        TVMFilesEx list;
        list.Assign(TVMFiles{{u"/a"_s, 1, 0, false, 0}, {u"/b"_s, 2, 0, false, 0}});
        // This call fills the cache; without it there would be no old value that a change could
        // fail to drop.
        const QString before = list.GetHash();
        changes[i](list);
        const QString after = freshHash(list);
        // Makes sure that the change alters the hashed text at all, since otherwise the next check
        // would pass even with a stale cache.
        ASSERT_NE(after, before);
        EXPECT_EQ(list.GetHash(), after);
    }
}

TEST(VMFilesExSaveTest, ListFileIsTabSeparatedAnsiWithCrLf)
{
    VMTestDir dir;
    // The old contents show that the file is replaced rather than appended to.
    const QString target = dir.Write(u"list.txt"_s, "old contents that must go\r\n");
    TVMFilesEx files;
    files.Assign(TVMFiles{
        {u"/dir/a.jpg"_s, 10, dateOf(2024, 1, 2, 3, 4, 5), false, 0},
        {u"/dir/写真/"_s, 0, dateOf(1999, 12, 31, 23, 59, 58), true, faDirectory},
        {u"/dir/nodate.png"_s, -1, std::nan(""), false, 0},
    });
    files.SaveListToFile(target);
    // The columns are folder, name, size, date and folder flag. The folder entry ends in a slash,
    // so its whole path lands in the first column and the name stays empty, giving two tabs in a
    // row. A date that is not a number leaves its column empty as well.
    const QByteArray expected = VMAnsiEncode(u"/dir/\ta.jpg\t10\t2024/01/02 03:04:05\tFALSE\r\n"
                                             u"/dir/写真/\t\t0\t1999/12/31 23:59:58\tTRUE\r\n"
                                             u"/dir/\tnodate.png\t-1\t\tFALSE\r\n"_s);
    EXPECT_EQ(VMReadFileOrMark(target), expected);
    EXPECT_FALSE(expected.contains("\xEF\xBB\xBF"));

    // An empty list still writes the file, leaving it with no bytes instead of the earlier lines.
    TVMFilesEx().SaveListToFile(target);
    EXPECT_EQ(VMReadFileOrMark(target), QByteArray());

    // The missing folder is not created; the save raises instead.
    EXPECT_THROW(files.SaveListToFile(dir.File(u"missing/list.txt"_s)), Exception);
}

}  // namespace
