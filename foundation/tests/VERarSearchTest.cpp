/*
 * Checks the folder searches against real trees on disk: which entries a search returns, with
 * which facts, in which order, and how it stops. The fixture builds the same small tree for each
 * of its tests; others add links, FIFOs or names that are not UTF-8. Listing order is up to the
 * file system, so results are mostly compared as sets, and sizes are checked beside them to catch
 * duplicates. Cancelling works through a flag shared with the caller, set by the progress event or
 * by the control's stop check. The last tests hold the search that reads ahead to the results of
 * the plain one.
 */
#include "VERarSearch.h"
#include "VMExts.h"
#include "VMTestDir.h"

#include "VERarDateTime.h"
#include "VMTestUtil.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A card-like tree:
//   a.jpg B.JPEG c.png .hidden.jpg noext
//   sub/d.jpg sub/deep/e.JPG sub/THUMBS/g.jpg
//   Thumbs/f.jpg  .cache/h.jpg  empty/
class VERarSearchTest : public ::testing::Test
{
protected:
    // Each file contains its own relative name, so its size is the length of that name: 5 for
    // a.jpg and 11 for .hidden.jpg. Later size checks rely on this.
    void SetUp() override
    {
        for (const QString& name : {u"a.jpg"_s, u"B.JPEG"_s, u"c.png"_s, u".hidden.jpg"_s, u"noext"_s, u"sub/d.jpg"_s,
                                    u"sub/deep/e.JPG"_s, u"sub/THUMBS/g.jpg"_s, u"Thumbs/f.jpg"_s, u".cache/h.jpg"_s})
            FDir.Write(name, name.toUtf8());
        QDir(FDir.Path()).mkdir(u"empty"_s);
    }

    QString Top() const { return FDir.Path(); }
    QString Path(const QString& AName) const { return Top() + u"/"_s + AName; }

    // The entries' paths relative to the top folder, as a set.
    QSet<QString> Relative(const TVMFiles& AFiles) const
    {
        QSet<QString> names;
        // The extra 1 drops the delimiter behind the top folder. Order and duplicates are lost in
        // the set, so tests that care about them look at the list itself.
        for (const TVMFile& f : AFiles) names.insert(f.Path.mid(Top().size() + 1));
        return names;
    }

    VMTestDir FDir;
};

TEST_F(VERarSearchTest, MasksSelectFiles)
{
    struct Case
    {
        QString Mask;
        bool Recursive;
        QSet<QString> Expected;
    };
    const QSet<QString> topFiles{u"a.jpg"_s, u"B.JPEG"_s, u"c.png"_s, u".hidden.jpg"_s, u"noext"_s};
    // An empty mask means the same as *, while *.* needs a dot and leaves out noext. Letter case
    // is ignored, which is why *.jpg finds e.JPG, and a recursive search enters Thumbs and the
    // hidden .cache as well.
    const Case cases[] = {
        {u""_s, false, topFiles},
        {u"*"_s, false, topFiles},
        {u"*.*"_s, false, {u"a.jpg"_s, u"B.JPEG"_s, u"c.png"_s, u".hidden.jpg"_s}},
        {u"*.jpg;*.JPEG"_s, false, {u"a.jpg"_s, u"B.JPEG"_s, u".hidden.jpg"_s}},
        {u"?.p*"_s, false, {u"c.png"_s}},
        {u"*.jpg"_s,
         true,
         {u"a.jpg"_s, u".hidden.jpg"_s, u"sub/d.jpg"_s, u"sub/deep/e.JPG"_s, u"sub/THUMBS/g.jpg"_s, u"Thumbs/f.jpg"_s,
          u".cache/h.jpg"_s}},
        {u"*.gif"_s, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mask.toStdString());
        TVMFiles files;
        EXPECT_TRUE(VMSearchFiles(Top(), files, c.Mask, c.Recursive));
        EXPECT_EQ(Relative(files), c.Expected);
        // A file listed twice would vanish in the set but shows up in the count.
        EXPECT_EQ(files.size(), c.Expected.size());
    }
}

TEST_F(VERarSearchTest, EntriesCarryTheFileFacts)
{
    // The odd second 31 is chosen on purpose, to show that the time is cut down to 30.
    VMSetModified(Path(u"a.jpg"_s), QDateTime(QDate(2024, 5, 6), QTime(10, 20, 31)).toSecsSinceEpoch());
    ASSERT_EQ(::chmod(QFile::encodeName(Path(u"c.png"_s)).constData(), 0444), 0);
    ASSERT_EQ(::symlink("a.jpg", QFile::encodeName(Path(u"link.jpg"_s)).constData()), 0);

    // The search appends to the list, so an entry that was there before must stay first.
    TVMFiles files{{u"/kept"_s, 1, 0, false, 0}};
    // The top folder is passed with a trailing delimiter here; the paths compared below must not
    // contain it twice.
    ASSERT_TRUE(VMSearchFiles(Top() + u"/"_s, files, false));
    ASSERT_EQ(files.first().Path, u"/kept"_s);
    QHash<QString, TVMFile> byName;
    for (const TVMFile& f : files.mid(1)) byName.insert(f.Path.mid(Top().size() + 1), f);
    // Five files of the top folder and the link; the sub-folders are not entered.
    ASSERT_EQ(byName.size(), 6);

    const TVMFile a = byName.value(u"a.jpg"_s);
    EXPECT_EQ(a.Path, Path(u"a.jpg"_s));
    EXPECT_EQ(a.Size, 5);
    EXPECT_FALSE(a.IsDir);
    EXPECT_EQ(a.Attribute, 0);
    // Last-write time in local time, cut to 2 seconds.
    EXPECT_EQ(VMDateTimeToStr(a.Date), u"2024/05/06 10:20:30"_s);

    EXPECT_EQ(byName.value(u".hidden.jpg"_s).Attribute, faHidden);
    EXPECT_EQ(byName.value(u"c.png"_s).Attribute, faReadOnly);
    // The facts come from the file the link points to. The date shows this best: a.jpg was set
    // back to 2024, while the link itself has just been made.
    const TVMFile link = byName.value(u"link.jpg"_s);
    EXPECT_EQ(link.Attribute, faSymLink);
    EXPECT_EQ(link.Size, 5);
    EXPECT_EQ(link.Date, a.Date);
}

TEST_F(VERarSearchTest, TwoSecondResolution)
{
    // The pair has to begin at an even second: 8 and 9 are both cut to 8, whereas 9 and 10 would
    // end up in different steps.
    const time_t even = QDateTime(QDate(2022, 3, 4), QTime(5, 6, 8)).toSecsSinceEpoch();
    VMSetModified(Path(u"a.jpg"_s), even);
    VMSetModified(Path(u"c.png"_s), even + 1);
    TVMFiles files;
    VMSearchFiles(Top(), files, u"a.jpg;c.png"_s, false);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].Date, files[1].Date);

    // Before the DOS date's first year there is no date.
    VMSetModified(Path(u"a.jpg"_s), QDateTime(QDate(1975, 1, 1), QTime(0, 0)).toSecsSinceEpoch());
    TVMFile info;
    ASSERT_TRUE(VMGetFileInfo(Path(u"a.jpg"_s), info));
    // NaN is not equal to anything, itself included, so a missing date has to be tested with
    // isnan.
    EXPECT_TRUE(std::isnan(info.Date));
}

TEST_F(VERarSearchTest, SubFolderContentFollowsAtOnce)
{
    TVMFiles files;
    VMSearchFiles(Top(), files, true);
    ASSERT_EQ(files.size(), 10);
    // Whatever the listing order, the files of sub/ (and sub/deep/, sub/THUMBS/) stand together.
    qsizetype first = -1;
    qsizetype last = -1;
    // Finds the first and the last position of a path below sub/. The tree holds three such files,
    // so a distance of 2 means that nothing else stands between them.
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!files[i].Path.startsWith(Path(u"sub/"_s))) continue;
        if (first < 0) first = i;
        last = i;
    }
    EXPECT_EQ(last - first, 2);
}

TEST_F(VERarSearchTest, ExcludedFoldersAreSkippedAtAnyDepth)
{
    TVMFiles files;
    // Folder names are compared without case and at each level, so thumbs removes both Thumbs and
    // sub/THUMBS.
    EXPECT_TRUE(VMSearchFiles(Top(), files, QStringList{u"thumbs"_s, u".CACHE"_s}, true));
    EXPECT_EQ(Relative(files), (QSet<QString>{u"a.jpg"_s, u"B.JPEG"_s, u"c.png"_s, u".hidden.jpg"_s, u"noext"_s,
                                              u"sub/d.jpg"_s, u"sub/deep/e.JPG"_s}));
    files.clear();
    // Without recursion the five top files remain whatever is excluded, because exclusion concerns
    // folders.
    EXPECT_TRUE(VMSearchFiles(Top(), files, QStringList{u"sub"_s}, false));
    EXPECT_EQ(files.size(), 5);
}

TEST_F(VERarSearchTest, ExtensionTableKeepsEnabledExtensionsOnly)
{
    FDir.Write(u"clip.MP4"_s, "m");
    FDir.Write(u"sub/raw.CR2"_s, "r");
    TVMExts exts;
    // The defaults are loaded first and then two exceptions are made: one for a whole type, which
    // drops clip.MP4, and one for a single extension, which drops c.png. noext has no extension to
    // look up and is left out too.
    exts.SetDefaultExtSetting();
    exts.SetEnabled(TVMExtType::extTypeMovie, false);
    exts.SetEnabled(u".png"_s, false);

    TVMFiles files;
    EXPECT_TRUE(VMSearchFiles(Top(), files, &exts, true));
    EXPECT_EQ(Relative(files), (QSet<QString>{u"a.jpg"_s, u"B.JPEG"_s, u".hidden.jpg"_s, u"sub/d.jpg"_s,
                                              u"sub/deep/e.JPG"_s, u"sub/THUMBS/g.jpg"_s, u"Thumbs/f.jpg"_s,
                                              u".cache/h.jpg"_s, u"sub/raw.CR2"_s}));

    // Mask and table together: both must accept.
    files.clear();
    bool cancel = false;
    // The .jpg files pass the table but not the mask; raw.CR2 passes both, its extension matching
    // without regard to case.
    EXPECT_TRUE(VMSearchFiles(Top(), files, u"*.c*"_s, &exts, {}, true, cancel, nullptr));
    EXPECT_EQ(Relative(files), QSet<QString>{u"sub/raw.CR2"_s});
}

TEST_F(VERarSearchTest, ProgressSeesTheTopFolderEntriesAndCountsEverything)
{
    QStringList seen;
    QList<qint32> counts;
    bool cancel = false;
    TVMFiles files;
    // The event receives the path of an entry and the number of entries found so far.
    const bool result = VMSearchFiles(Top(), files, true, cancel, [&](const QString& APath, qint32 ACount) {
        seen.append(APath);
        counts.append(ACount);
    });
    EXPECT_TRUE(result);
    EXPECT_TRUE(seen.contains(Path(u"."_s)));
    EXPECT_TRUE(seen.contains(Path(u".."_s)));
    EXPECT_TRUE(seen.contains(Path(u"sub"_s)));
    EXPECT_FALSE(seen.contains(Path(u"sub/d.jpg"_s)));
    // . .. five files and four folders
    EXPECT_EQ(seen.size(), 2 + 5 + 4);
    // Files from sub-folders raise the count although they raise no event of their own, so the
    // count may jump between two events but must not fall.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(files.size(), 10);
}

TEST_F(VERarSearchTest, CancelFromTheProgressEventStopsAtOnce)
{
    // The top folder causes 11 events, so this loop cancels once at each possible event, the first
    // and the last included.
    for (int stopAt = 1; stopAt <= 11; ++stopAt) {
        SCOPED_TRACE(stopAt);
        bool cancel = false;
        int events = 0;
        qint32 countAtStop = -1;
        // One entry is present from the start, which shows that cancelling keeps what the list
        // already held.
        TVMFiles files{{u"/kept"_s, 1, 0, false, 0}};
        const bool result = VMSearchFiles(Top(), files, true, cancel, [&](const QString&, qint32 ACount) {
            if (++events == stopAt) {
                cancel = true;
                countAtStop = ACount;
            }
        });
        EXPECT_FALSE(result);
        EXPECT_EQ(events, stopAt);
        // The count passed to the event includes the earlier entry. Equality means that nothing
        // was added after the flag was set, not even the entry being reported.
        EXPECT_EQ(files.size(), countAtStop);
        EXPECT_EQ(files.first().Path, u"/kept"_s);
    }
}

TEST_F(VERarSearchTest, CancelSetBeforehandFindsNothing)
{
    // The search must respect a flag that is already set and not clear it on entry. A caller that
    // uses the same variable again has to reset it first.
    bool cancel = true;
    TVMFiles files;
    EXPECT_FALSE(VMSearchFiles(Top(), files, true, cancel, nullptr));
    EXPECT_TRUE(files.isEmpty());
}

TEST_F(VERarSearchTest, MissingFolderGivesNothingAndTrue)
{
    TVMFiles files;
    // A folder that cannot be listed is an empty result, not a failure; false is what a cancelled
    // search returns. The next line passes a file where a folder is expected and gets the same
    // answer.
    EXPECT_TRUE(VMSearchFiles(Path(u"missing"_s), files, true));
    EXPECT_TRUE(VMSearchFiles(Path(u"a.jpg"_s), files, true));
    EXPECT_TRUE(VMSearchFolders(Path(u"missing"_s), files, true));
    EXPECT_TRUE(VMSearchFilesAndFolders(Path(u"missing"_s), files, u"*"_s, true));
    EXPECT_TRUE(files.isEmpty());
    EXPECT_EQ(VMCountFiles(Path(u"missing"_s), u""_s), 0);
}

TEST_F(VERarSearchTest, LinkBackToAnAncestorIsNotFollowedForever)
{
    // The target is read relative to sub/deep, so up leads back to the top folder and a walk that
    // followed it would go round in circles.
    ASSERT_EQ(::symlink("../..", QFile::encodeName(Path(u"sub/deep/up"_s)).constData()), 0);
    TVMFiles files;
    EXPECT_TRUE(VMSearchFiles(Top(), files, true));
    EXPECT_EQ(files.size(), 10);
    TVMFiles folders;
    EXPECT_TRUE(VMSearchFolders(Top(), folders, true));
    EXPECT_EQ(folders.size(), 6);  // sub, deep, up (listed, not entered), THUMBS, Thumbs, empty
}

// Writes AData to a file whose path below ATop is given as raw bytes.
bool WriteRaw(const QString& ATop, const QByteArray& ARel, const QByteArray& AData)
{
    // The path is put together from bytes, since a QString could not carry a name that is not
    // valid in the file system's encoding.
    const QByteArray path = QFile::encodeName(ATop) + '/' + ARel;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A partial write counts as failure, and the descriptor is closed in either case before
    // returning.
    const bool ok = ::write(fd, AData.constData(), size_t(AData.size())) == AData.size();
    ::close(fd);
    return ok;
}

QByteArray ReadAll(const QString& APath)
{
    QFile file(APath);
    // The marker text keeps a file that cannot be opened apart from an empty one when contents are
    // compared.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(VERarSearchNames, NamesThatAreNotUtf8AreListedDecodedAndReadable)
{
    VMTestDir dir;
    const QByteArray photos = "\x8e\xca\x90\x5e";  // "写真" in CP932
    ASSERT_EQ(::mkdir((QFile::encodeName(dir.Path()) + '/' + photos).constData(), 0755), 0);
    ASSERT_TRUE(WriteRaw(dir.Path(), photos + "/a.jpg", "in the CP932 folder"));
    ASSERT_TRUE(WriteRaw(dir.Path(), "IMG\xFF.jpg", "invalid byte"));
    ASSERT_TRUE(WriteRaw(dir.Path(), "\x83\x65\x83\x58\x83\x67.jpg", "CP932 file"));  // "テスト.jpg"
    dir.Write(u"ok.jpg"_s, "plain");

    TVMFiles files;
    bool cancel = false;
    TVMSearchControl control;
    ASSERT_TRUE(VMSearchFiles(dir.Path(), files, u"*"_s, nullptr, {}, true, cancel, nullptr, control));
    // Zero means that the search found a usable path for each of the names above.
    EXPECT_EQ(control.UnhandledNames, 0);
    QHash<QString, QByteArray> byName;
    // Reading through the listed path proves that it opens the real file, although the name shown
    // is decoded and differs from the bytes on disk.
    for (const TVMFile& f : files) byName.insert(QFileInfo(f.Path).fileName(), ReadAll(f.Path));
    EXPECT_EQ(byName.value(u"ok.jpg"_s), "plain");
    EXPECT_EQ(byName.value(u"a.jpg"_s), "in the CP932 folder");
    EXPECT_EQ(byName.value(u"テスト.jpg"_s), "CP932 file");
    // The byte FF is valid neither in UTF-8 nor as a CP932 character, so it is shown as the
    // replacement character.
    EXPECT_EQ(byName.value(u"IMG\uFFFD.jpg"_s), "invalid byte");
    ASSERT_EQ(files.size(), 4);
    for (const TVMFile& f : files)
        if (f.Path.endsWith(u"/a.jpg"_s)) {
            EXPECT_EQ(QFileInfo(f.Path).dir().dirName(), u"写真"_s) << "the folder is shown decoded";
            EXPECT_EQ(f.Attribute, 0) << "the entry is the file, not the access link";
            // The length of the text written above, "in the CP932 folder", and not that of a link.
            EXPECT_EQ(f.Size, 19);
        }

    // The card itself is left as it was, and a second search gives the same paths.
    const QByteArray top = QFile::encodeName(dir.Path());
    // Counted with readdir, which returns the raw names. One folder and three files were made, so
    // a fifth entry would be something the search left behind.
    int entries = 0;
    if (DIR* listing = ::opendir(top.constData())) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.') ++entries;
        ::closedir(listing);
    }
    EXPECT_EQ(entries, 4);
    TVMFiles again;
    VMSearchFiles(dir.Path(), again, true);
    QStringList first, second;
    for (const TVMFile& f : files) first << f.Path;
    for (const TVMFile& f : again) second << f.Path;
    // Sorted because the two walks need not list the entries in the same order; what matters is
    // that the paths themselves are stable.
    first.sort();
    second.sort();
    EXPECT_EQ(first, second);

    // Qt cannot name these entries to remove them.
    ::unlink((top + '/' + photos + "/a.jpg").constData());
    ::rmdir((top + '/' + photos).constData());
    ::unlink((top + "/IMG\xFF.jpg").constData());
    ::unlink((top + "/\x83\x65\x83\x58\x83\x67.jpg").constData());
}

TEST(VERarSearchNames, LinkedFoldersAreEnteredOnlyInsideTheSearchedFolderAndOnce)
{
    VMTestDir dir;
    // The folder "outside" lies beside "card", the folder that is searched, so a link can lead out
    // of the searched tree without leaving the test's own folder.
    dir.Write(u"outside/o.jpg"_s, "o");
    dir.Write(u"card/sub/s.jpg"_s, "s");
    dir.Write(u"card/top.jpg"_s, "t");
    const QByteArray card = QFile::encodeName(dir.File(u"card"_s));
    // Link targets are relative to the folder holding the link: out leaves the card, again points
    // to its neighbour sub, and up points from sub back to card.
    ASSERT_EQ(::symlink("../outside", (card + "/out").constData()), 0);
    ASSERT_EQ(::symlink("sub", (card + "/again").constData()), 0);
    ASSERT_EQ(::symlink("..", (card + "/sub/up").constData()), 0);
    TVMFiles files;
    ASSERT_TRUE(VMSearchFiles(dir.File(u"card"_s), files, true));
    QStringList paths;
    for (const TVMFile& f : files) paths << f.Path.mid(dir.Path().size() + 1);
    paths.sort();
    EXPECT_EQ(paths, (QStringList{u"card/sub/s.jpg"_s, u"card/top.jpg"_s}))
        << "no file from outside, each file once under its own path";
}

TEST(VERarSearchNames, VirtualFileSystemsAreNotWalked)
{
    for (const QString& root : {u"/proc/sys/kernel"_s, u"/sys/kernel"_s}) {
        // A system without this folder skips the row instead of failing.
        if (!QFileInfo(root).isDir()) continue;
        TVMFiles files;
        // The walk is refused quietly: the result is true with no entries, the same as for a
        // missing folder.
        EXPECT_TRUE(VMSearchFiles(root, files, true));
        EXPECT_TRUE(files.isEmpty()) << root.toStdString();
    }
}

TEST_F(VERarSearchTest, TheControlStopsAtAnyDepthAndSkipsHiddenFolders)
{
    TVMFiles files;
    bool cancel = false;
    TVMSearchControl control;
    // Only h.jpg in .cache is lost by this, so 9 of the 10 files remain.
    control.SkipHiddenFolders = true;
    ASSERT_TRUE(VMSearchFiles(Top(), files, u"*"_s, nullptr, {}, true, cancel, nullptr, control));
    EXPECT_FALSE(Relative(files).contains(u".cache/h.jpg"_s));
    EXPECT_TRUE(Relative(files).contains(u".hidden.jpg"_s)) << "hidden files stay for the caller to judge";
    EXPECT_EQ(files.size(), 9);

    // The stop is asked at every entry, those of the sub-folders included.
    files.clear();
    int asked = 0;
    // Answers true at the 15th question. The top folder has 11 entries even with . and .. counted,
    // so that question must come from inside a sub-folder.
    control.Stop = [&] { return ++asked > 14; };
    EXPECT_FALSE(VMSearchFiles(Top(), files, u"*"_s, nullptr, {}, true, cancel, nullptr, control));
    // A stop by the control also sets the caller's flag, so the flag must be cleared before it is
    // used for another search.
    EXPECT_TRUE(cancel);
    // Once the check has said stop it is not asked again.
    EXPECT_EQ(asked, 15);
    EXPECT_LT(files.size(), 9);
}

TEST_F(VERarSearchTest, SearchFoldersSkipsHiddenFolders)
{
    TVMFiles folders;
    EXPECT_TRUE(VMSearchFolders(Top(), folders, true));
    EXPECT_EQ(Relative(folders),
              (QSet<QString>{u"sub"_s, u"sub/deep"_s, u"sub/THUMBS"_s, u"Thumbs"_s, u"empty"_s}));
    for (const TVMFile& f : folders) {
        EXPECT_TRUE(f.IsDir);
        // Other attribute bits may be set as well, so just the folder bit is tested.
        EXPECT_EQ(f.Attribute & faDirectory, faDirectory);
        EXPECT_FALSE(f.Path.endsWith(u'/'));
    }
    // Depth first: a folder comes right before its content.
    qsizetype sub = 0;
    while (sub < folders.size() && folders[sub].Path != Path(u"sub"_s)) ++sub;
    // sub has the two sub-folders deep and THUMBS, whose order is open, so both following entries
    // are merely required to lie below sub/.
    ASSERT_LT(sub + 2, folders.size());
    EXPECT_TRUE(folders[sub + 1].Path.startsWith(Path(u"sub/"_s)));
    EXPECT_TRUE(folders[sub + 2].Path.startsWith(Path(u"sub/"_s)));

    folders.clear();
    VMSearchFolders(Top(), folders, false);
    EXPECT_EQ(Relative(folders), (QSet<QString>{u"sub"_s, u"Thumbs"_s, u"empty"_s}));
}

TEST_F(VERarSearchTest, SearchFilesAndFoldersSkipsHiddenEntries)
{
    TVMFiles entries;
    // The mask applies to files alone; folders are listed whatever it says. .hidden.jpg fits the
    // mask but is left out as hidden, in contrast to VMSearchFiles, which returns it.
    EXPECT_TRUE(VMSearchFilesAndFolders(Top(), entries, u"*.jpg;*.png"_s, false));
    EXPECT_EQ(Relative(entries), (QSet<QString>{u"a.jpg"_s, u"c.png"_s, u"sub"_s, u"Thumbs"_s, u"empty"_s}));

    entries.clear();
    EXPECT_TRUE(VMSearchFilesAndFolders(Path(u"sub"_s), entries, u""_s, true));
    EXPECT_EQ(Relative(entries), (QSet<QString>{u"sub/d.jpg"_s, u"sub/deep"_s, u"sub/deep/e.JPG"_s,
                                                u"sub/THUMBS"_s, u"sub/THUMBS/g.jpg"_s}));
}

TEST_F(VERarSearchTest, CountFilesCountsHiddenFilesButNotFolders)
{
    EXPECT_EQ(VMCountFiles(Top(), u""_s), 5);
    EXPECT_EQ(VMCountFiles(Top() + u"/"_s, u"*"_s), 5);
    // a.jpg and .hidden.jpg; the files of sub-folders are not counted.
    EXPECT_EQ(VMCountFiles(Top(), u"*.jpg"_s), 2);
    EXPECT_EQ(VMCountFiles(Top(), u"*.JPG;*.png"_s), 3);
    EXPECT_EQ(VMCountFiles(Path(u"empty"_s), u""_s), 0);
}

TEST_F(VERarSearchTest, GetFileInfo)
{
    // The values are deliberately odd, so that a failed call that touched the record would be
    // noticed.
    TVMFile info{u"untouched"_s, 9, 9, false, 9};
    // The folder exists, but a path ending in a delimiter is refused; without it the same folder
    // is found below.
    EXPECT_FALSE(VMGetFileInfo(Path(u"sub/"_s), info));
    EXPECT_FALSE(VMGetFileInfo(Path(u"missing.jpg"_s), info));
    EXPECT_EQ(info.Path, u"untouched"_s);
    EXPECT_EQ(info.Size, 9);

    ASSERT_TRUE(VMGetFileInfo(Path(u"sub"_s), info));
    EXPECT_EQ(info.Path, Path(u"sub"_s));
    EXPECT_TRUE(info.IsDir);
    EXPECT_EQ(info.Size, 0);
    EXPECT_EQ(info.Attribute, faDirectory);

    ASSERT_TRUE(VMGetFileInfo(Path(u".hidden.jpg"_s), info));
    EXPECT_FALSE(info.IsDir);
    EXPECT_EQ(info.Size, 11);
    EXPECT_EQ(info.Attribute, faHidden);
    EXPECT_FALSE(std::isnan(info.Date));

    // A wildcard name gives the first match, with the path kept as passed.
    ASSERT_TRUE(VMGetFileInfo(Path(u"?.PNG"_s), info));
    // The file found is c.png, whose 5 bytes are reported, but the path still holds the pattern. A
    // caller that needs the real name cannot take it from here.
    EXPECT_EQ(info.Path, Path(u"?.PNG"_s));
    EXPECT_EQ(info.Size, 5);
}

TEST_F(VERarSearchTest, FindFirstFiltersByAttributes)
{
    const auto list = [this](const QString& APattern, qint32 AAttributes) {
        QSet<QString> names;
        TVMSearchRec record;
        // The pattern is passed to the first call alone; the record carries the state of the
        // listing on to the next calls until one returns a value other than 0.
        for (int r = VMFindFirst(APattern, AAttributes, record); r == 0; r = VMFindNext(record)) names.insert(record.Name);
        // Running to the end must release the handle, as this loop makes no closing call.
        EXPECT_FALSE(record.FindHandle) << "the listing is released at its end";
        return names;
    };
    const QString all = Path(u"*"_s);
    EXPECT_EQ(list(all, faAnyFile),
              (QSet<QString>{u"."_s, u".."_s, u"a.jpg"_s, u"B.JPEG"_s, u"c.png"_s, u".hidden.jpg"_s, u"noext"_s, u"sub"_s,
                             u"Thumbs"_s, u".cache"_s, u"empty"_s}));
    // The attributes add kinds of entries to the plain files and do not narrow the list to them:
    // faDirectory still returns a.jpg. Hidden entries stay out until they are asked for, and 0
    // leaves plain files alone.
    EXPECT_EQ(list(all, faDirectory), (QSet<QString>{u"."_s, u".."_s, u"a.jpg"_s, u"B.JPEG"_s, u"c.png"_s, u"noext"_s,
                                                      u"sub"_s, u"Thumbs"_s, u"empty"_s}));
    EXPECT_EQ(list(all, 0), (QSet<QString>{u"a.jpg"_s, u"B.JPEG"_s, u"c.png"_s, u"noext"_s}));
    EXPECT_EQ(list(Path(u"*.*"_s), 0), (QSet<QString>{u"a.jpg"_s, u"B.JPEG"_s, u"c.png"_s, u"noext"_s}));
    EXPECT_EQ(list(Path(u"?.JP*"_s), faAnyFile), (QSet<QString>{u"a.jpg"_s, u"B.JPEG"_s}));
    // A name without wildcards follows the same rule, so a folder is not found unless folders are
    // asked for.
    EXPECT_EQ(list(Path(u"sub"_s), 0), QSet<QString>{});
    EXPECT_EQ(list(Path(u"sub"_s), faDirectory), QSet<QString>{u"sub"_s});

    TVMSearchRec record;
    EXPECT_EQ(VMFindFirst(Path(u"*.gif"_s), faAnyFile, record), ENOENT);
    EXPECT_NE(VMFindFirst(Path(u"missing/*"_s), faAnyFile, record), 0);
    // Going on after a failed first call must report an error and not return an entry.
    EXPECT_NE(VMFindNext(record), 0);
}

// FIFOs, sockets and devices, and links to them, are system entries: listed only when asked
// for, never found as files to read. Links to a file, dangling ones included, stay files.
TEST_F(VERarSearchTest, FifosSocketsAndDevicesAreSystemEntries)
{
    const QString folder = Path(u"card"_s);
    FDir.Write(u"card/photo.jpg"_s, "photo");
    // Makes a FIFO, a socket and a link to a device. All have names ending in .jpg, so neither a
    // mask nor an extension could keep them out.
    ASSERT_TRUE(VMMakeSpecialEntries(folder + u"/fifo.jpg"_s, folder + u"/sock.jpg"_s, folder + u"/zero.jpg"_s));
    ASSERT_EQ(::symlink("photo.jpg", QFile::encodeName(folder + u"/linked.jpg"_s).constData()), 0);
    // The target does not exist, so there is nothing to show that this is a device, and the link
    // is treated as a file.
    ASSERT_EQ(::symlink("missing.jpg", QFile::encodeName(folder + u"/dangling.jpg"_s).constData()), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(folder + u"/sub"_s).constData(), 0755), 0);
    ASSERT_TRUE(VMMakeSpecialEntries(folder + u"/sub/fifo2.jpg"_s, QString(), folder + u"/sub/zero2.jpg"_s));
    FDir.Write(u"card/sub/inner.jpg"_s, "inner");

    const QSet<QString> files{u"photo.jpg"_s, u"linked.jpg"_s, u"dangling.jpg"_s};
    const QSet<QString> special{u"fifo.jpg"_s, u"sock.jpg"_s, u"zero.jpg"_s};
    const auto names = [&](const TVMFiles& AFiles) {
        QSet<QString> found;
        for (const TVMFile& file : AFiles) found.insert(file.Path.mid(folder.size() + 1));
        return found;
    };

    // The file searches, plain and reading ahead, with and without the walk into "sub".
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "reading ahead" : "plain");
        TVMFiles found;
        bool cancel = false;
        TVMSearchControl control;
        // Both ways of searching must leave the special entries out, so the same expectations run
        // for each.
        control.ReadFilesAhead = ahead;
        ASSERT_TRUE(VMSearchFiles(folder, found, u"*"_s, nullptr, {}, true, cancel, nullptr, control));
        EXPECT_EQ(names(found), files + QSet<QString>{u"sub/inner.jpg"_s});
        for (const TVMFile& file : std::as_const(found)) EXPECT_FALSE(file.Attribute & faSysFile) << file.Path.toStdString();
    }
    TVMFiles masked;
    // The mask fits the special entries as well, which shows that they are dropped for their kind
    // and not for their name.
    VMSearchFiles(folder, masked, u"*.jpg"_s, false);
    EXPECT_EQ(names(masked), files);
    TVMFiles both;
    VMSearchFilesAndFolders(folder, both, u"*"_s, false);
    EXPECT_EQ(names(both), files + QSet<QString>{u"sub"_s});

    // The listing gives them, as system entries, only when asked for; a count counts them.
    const auto listed = [&](qint32 AAttributes) {
        QHash<QString, qint32> entries;
        TVMSearchRec record;
        // Keeps the attributes beside the name, because the checks below concern the system and
        // link bits.
        for (int r = VMFindFirst(folder + u"/*.jpg"_s, AAttributes, record); r == 0; r = VMFindNext(record))
            entries.insert(record.Name, record.Attr);
        return entries;
    };
    const QHash<QString, qint32> all = listed(faAnyFile);
    EXPECT_EQ(QSet<QString>(all.keyBegin(), all.keyEnd()), files + special);
    for (const QString& name : special) EXPECT_TRUE(all.value(name) & faSysFile) << name.toStdString();
    for (const QString& name : files) EXPECT_FALSE(all.value(name) & faSysFile) << name.toStdString();
    // zero.jpg is a link to a device, so it carries the link bit in addition to the system bit.
    EXPECT_TRUE(all.value(u"zero.jpg"_s) & faSymLink);
    const QHash<QString, qint32> plain = listed(faDirectory);
    EXPECT_EQ(QSet<QString>(plain.keyBegin(), plain.keyEnd()), files);
    // Three files and three special entries. The count can therefore be higher than the number of
    // files a search returns for the same mask.
    EXPECT_EQ(VMCountFiles(folder, u"*.jpg"_s), 6);
    TVMSearchRec one;
    // Even by its exact name the FIFO is reported as missing until the attributes allow system
    // entries.
    EXPECT_EQ(VMFindFirst(folder + u"/fifo.jpg"_s, faDirectory, one), ENOENT);
    EXPECT_EQ(VMFindFirst(folder + u"/fifo.jpg"_s, faAnyFile, one), 0);
}

TEST(VERarMasksTest, MatchesMasks)
{
    struct Case
    {
        QString Masks;
        QString Name;
        bool Expected;
    };
    const Case cases[] = {
        {u"*.jpg;*.JPEG"_s, u"a.JPG"_s, true},
        {u"*.jpg;*.JPEG"_s, u"b.jpeg"_s, true},
        {u"*.jpg;*.JPEG"_s, u"c.png"_s, false},
        {u"*"_s, u"noext"_s, true},
        {u"*.*"_s, u"noext"_s, false},
        {u"*.*"_s, u".profile"_s, true},
        {u"*.jpg"_s, u"a.jpg.bak"_s, false},
        {u"IMG_????.JPG"_s, u"img_0001.jpg"_s, true},
        {u"IMG_????.JPG"_s, u"img_001.jpg"_s, false},
        {u"[a-c]*"_s, u"Beta"_s, true},
        {u"[a-c]*"_s, u"delta"_s, false},
        {u"[!a-c]*"_s, u"delta"_s, true},
        {u"[!a-c]*"_s, u"alpha"_s, false},
        {u"[xyz].txt"_s, u"Y.TXT"_s, true},
        {u"*写真*"_s, u"旅行写真01.jpg"_s, true},
        {u"a*b*c"_s, u"aXbYbZc"_s, true},
        {u"a*b*c"_s, u"aXbYcZ"_s, false},
        {u"[a-"_s, u"a"_s, false},
        {u"[]"_s, u"]"_s, false},
        {u"[a-;*"_s, u"x"_s, true},  // the bad mask fails, the next one matches
        {u""_s, u"a"_s, false},
        {u";;"_s, u"a"_s, false},
        {u"*"_s, u""_s, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VMMatchesMasks(c.Masks, c.Name), c.Expected) << c.Masks.toStdString() << " / " << c.Name.toStdString();
}

}  // namespace

// Reading the files' records ahead on helper threads gives the same array, entry for entry
// and in the same order, as the plain walk, and stops after as many entries.
TEST_F(VERarSearchTest, ReadingAheadGivesTheSameEntriesInTheSameOrder)
{
    // Folders of more files than one run holds, with sub-folders met between their files.
    for (int i = 0; i < 150; ++i) FDir.Write(u"big/%1.jpg"_s.arg(i, 3, 10, QChar(u'0')), QByteArray(i + 1, 'x'));
    // The remainder spreads 70 files over in0, in1 and in2, giving them 24, 23 and 23.
    for (int i = 0; i < 70; ++i) FDir.Write(u"big/in%1/p%2.JPG"_s.arg(i % 3).arg(i), "p");
    FDir.Write(u"big/A.jpg"_s, "upper");
    FDir.Write(u"big/clip.MP4"_s, "m");
    FDir.Write(u"big/.dot/z.jpg"_s, "z");
    ASSERT_EQ(::chmod(QFile::encodeName(Path(u"big/001.jpg"_s)).constData(), 0444), 0);
    ASSERT_EQ(::symlink("a.jpg", QFile::encodeName(Path(u"link.jpg"_s)).constData()), 0);
    // The folder linked is the same as big/in1 and lies inside the searched tree, so its files are
    // reachable by two paths. Both searches have to settle on the same one.
    ASSERT_EQ(::symlink("big/in1", QFile::encodeName(Path(u"linked"_s)).constData()), 0);
    ASSERT_EQ(::symlink("missing.jpg", QFile::encodeName(Path(u"dangling.jpg"_s)).constData()), 0);
    // Opening a FIFO for reading can block until a writer appears, so a reader that tried it might
    // hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path(u"big/pipe.jpg"_s)).constData(), 0644), 0);
    ASSERT_TRUE(WriteRaw(Top(), "big/IMG\xFF.jpg", "invalid byte"));
    TVMExts exts;
    exts.SetDefaultExtSetting();
    exts.SetEnabled(TVMExtType::extTypeMovie, false);

    struct Case
    {
        const char* Name;
        QString Mask;
        const TVMExts* Exts;
        QStringList Exclude;
        bool SkipHidden;
    };
    // The rows cover the plain walk, the table with hidden folders skipped, and two masks with
    // excluded folders, where IN2 must match in2 despite its case.
    const Case cases[] = {
        {"everything", u"*"_s, nullptr, {}, false},
        {"extension table, hidden folders skipped", u"*"_s, &exts, {}, true},
        {"mask and excluded folders", u"*.jpg;p1*"_s, nullptr, {u"IN2"_s, u"sub"_s}, false},
    };
    // Turns each entry into one line with all its fields, so that comparing the lists checks order
    // and facts at once. The numbered files in big are 1 to 150 bytes long, so a record given to
    // the wrong file would show as a wrong size. A date that is NaN compares equal as text, which
    // it would not as a number.
    const auto text = [](const TVMFiles& AFiles) {
        QStringList lines;
        for (const TVMFile& f : AFiles)
            lines << u"%1|%2|%3|%4|%5"_s.arg(f.Path).arg(f.Size).arg(f.Date, 0, 'f', 8).arg(f.IsDir).arg(f.Attribute);
        return lines;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TVMFiles plain, ahead;
        bool cancel = false;
        TVMSearchControl control;
        control.SkipHiddenFolders = c.SkipHidden;
        ASSERT_TRUE(VMSearchFiles(Top(), plain, c.Mask, c.Exts, c.Exclude, true, cancel, nullptr, control));
        // The control is otherwise unchanged, so a difference in the results can come only from
        // reading ahead.
        control.ReadFilesAhead = true;
        ASSERT_TRUE(VMSearchFiles(Top(), ahead, c.Mask, c.Exts, c.Exclude, true, cancel, nullptr, control));
        // Makes sure that enough was found for the comparison to mean something; two empty lists
        // would be equal too.
        EXPECT_GT(plain.size(), 100);
        EXPECT_EQ(text(ahead), text(plain));
    }

    // A stop in the middle: asked as often, the entries met before it kept.
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "ahead" : "plain");
        TVMFiles files;
        bool cancel = false;
        int asked = 0;
        TVMSearchControl control;
        control.ReadFilesAhead = readAhead;
        // Answers true at the 121st question, which falls inside the tree whichever folder is
        // listed first.
        control.Stop = [&] { return ++asked > 120; };
        EXPECT_FALSE(VMSearchFiles(Top(), files, u"*"_s, nullptr, {}, true, cancel, nullptr, control));
        EXPECT_EQ(asked, 121);
        EXPECT_GT(files.size(), 50);
        // Some of the entries asked about are folders or a FIFO and do not become files, so fewer
        // than 120 are kept. The exact number depends on the listing order.
        EXPECT_LT(files.size(), 120);
    }
    ::unlink((QFile::encodeName(Top()) + "/big/IMG\xFF.jpg").constData());
}

namespace {

// Entries of a folder of /proc/self (open descriptors, threads).
int EntriesOf(const char* AFolder)
{
    // Listing the descriptors opens one itself, but this happens in each call and cancels out when
    // two counts are compared. System entries are included because descriptor links to pipes and
    // sockets would otherwise be missing.
    return int(QDir(QString::fromLatin1(AFolder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

}  // namespace

// A search that reads ahead ends its helper threads and closes every folder it kept open,
// also when it is stopped or a stop check throws; many small folders fill the reader's queue.
TEST_F(VERarSearchTest, ReadingAheadLeavesNoThreadsOrFoldersBehind)
{
    for (int i = 0; i < 300; ++i)
        for (int j = 0; j < 3; ++j) FDir.Write(u"many/%1/%2.jpg"_s.arg(i).arg(j), "x");
    // Taken after the 900 files are written and before the first search, so that later counts can
    // be held against it.
    const int folders = EntriesOf("/proc/self/fd");
    const int threads = EntriesOf("/proc/self/task");

    bool cancel = false;
    TVMSearchControl control;
    TVMFiles plain, ahead;
    ASSERT_TRUE(VMSearchFiles(Top(), plain, u"*"_s, nullptr, {}, true, cancel, nullptr, control));
    control.ReadFilesAhead = true;
    ASSERT_TRUE(VMSearchFiles(Top(), ahead, u"*"_s, nullptr, {}, true, cancel, nullptr, control));
    ASSERT_EQ(ahead.size(), plain.size());
    // Stops at the first difference, since one shifted entry would make all later ones differ too.
    for (qsizetype i = 0; i < plain.size(); ++i) ASSERT_EQ(ahead[i].Path, plain[i].Path) << i;
    EXPECT_EQ(EntriesOf("/proc/self/fd"), folders);
    // Less is allowed for threads, because one that was counted at the start may have ended by
    // itself in the meantime.
    EXPECT_LE(EntriesOf("/proc/self/task"), threads);

    int asked = 0;
    // The tree holds over 900 files, so stopping at question 701 leaves the reader with work begun
    // and folders still open.
    control.Stop = [&] { return ++asked > 700; };
    TVMFiles stopped;
    EXPECT_FALSE(VMSearchFiles(Top(), stopped, u"*"_s, nullptr, {}, true, cancel, nullptr, control));
    EXPECT_EQ(asked, 701);
    EXPECT_EQ(EntriesOf("/proc/self/fd"), folders);
    EXPECT_LE(EntriesOf("/proc/self/task"), threads);

    // The stopped search has set the flag; without the reset the next one would end at once and
    // not reach the throwing check.
    cancel = false;
    asked = 0;
    control.Stop = [&]() -> bool {
        if (++asked > 700) throw std::runtime_error("stop check failed");
        return false;
    };
    TVMFiles thrown;
    // The exception has to reach the caller, but the helper threads must be ended and the open
    // folders closed on the way, as the counts below confirm.
    EXPECT_THROW(VMSearchFiles(Top(), thrown, u"*"_s, nullptr, {}, true, cancel, nullptr, control), std::runtime_error);
    EXPECT_EQ(EntriesOf("/proc/self/fd"), folders);
    EXPECT_LE(EntriesOf("/proc/self/task"), threads);
}
