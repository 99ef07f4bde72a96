/*
 * Runs the copying, moving, deleting, measuring and joining of folders on real trees in a
 * temporary folder. A typical test builds a tree with Write and MakeFolder, calls the function,
 * then reads the disk back through filesUnder, modifiedOf and VMReadFileOrMark. Empty folders do
 * not appear in filesUnder and are checked separately. Progress events are recorded as
 * TProgressCall entries, and a VMLogCapture has to exist before the call whose lines it collects.
 * The retry sleeper outlives a test, so the test that replaces it must put it back.
 */
#include "VERarDirectory.h"

#include "VERarSystem.h"
#include "VMException.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Sets both access and modification time, on a link itself and not on its target. The assertion
// leaves just this helper: the test is marked failed but goes on running.
void setModified(const QString& APath, time_t ASeconds)
{
    const struct timespec times[2] = {{ASeconds, 0}, {ASeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Looks at a link itself, like setModified. The lstat result is not checked, so a missing file
// reads as 0 from the zeroed struct and fails a comparison with a real date.
time_t modifiedOf(const QString& APath)
{
    struct stat st{};
    ::lstat(QFile::encodeName(APath).constData(), &st);
    return st.st_mtim.tv_sec;
}

// Every file and link under AFolder, relative to it.
QSet<QString> filesUnder(const QString& AFolder)
{
    QSet<QString> names;
    // Hidden brings in dot files and System brings in dangling links. Without the FollowSymlinks
    // flag the iterator does not descend into linked folders. A folder that does not exist simply
    // gives an empty set, which the cancel tests rely on.
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) names.insert(it.next().mid(AFolder.size() + 1));
    return names;
}

// The VMCopyDirectory lines of a capture (the CRC comparison logs lines of its own).
QList<TVMLogEntry> copyLines(const VMLogCapture& ALog)
{
    QList<TVMLogEntry> lines;
    for (const TVMLogEntry& entry : ALog.Entries())
        if (entry.Message.startsWith(u"VMCopyDirectory"_s)) lines.append(entry);
    return lines;
}

// One call of a progress event as the callback saw it, kept so the assertions can run after the
// copy has returned. The cancel flag is left out because it is an output of the callback.
struct TProgressCall
{
    QString From;
    QString To;
    qint32 Now;
    qint32 Min;
    qint32 Max;
};

// GoogleTest builds a new fixture for each test, so the names "src", "dst" or "t" in one test do
// not meet those of another.
class VERarDirectoryTest : public ::testing::Test
{
protected:
    // Just forms the name and creates nothing, so it also serves for targets that must not exist
    // yet.
    QString Path(const QString& AName) const { return FDir.File(AName); }
    QString Write(const QString& AName, const QByteArray& AData) const { return FDir.Write(AName, AData); }
    void MakeFolder(const QString& AName) const { ASSERT_TRUE(QDir().mkpath(Path(AName))); }

    VMTestDir FDir;
};

// --- VMCopyDirectory ----------------------------------------------------------------------

TEST_F(VERarDirectoryTest, CopyLeavesOutExcludedFoldersExtensionsAndEmptyFolders)
{
    // The folders "Cache" and "CACHE" and the extension ".TMP" differ in case from the filters
    // below, so matching must ignore case and reach every depth. "keep.tmpl" merely begins like
    // ".tmp" and has to survive. Each file holds its own name, so a mixed-up copy would show.
    for (const QString& name : {u"a.txt"_s, u".hidden"_s, u"sub/b.jpg"_s, u"sub/Cache/x.dat"_s, u"deep/er/CACHE/y.dat"_s,
                                u"deep/er/z.TMP"_s, u"deep/k.tmp"_s, u"deep/er/keep.tmpl"_s})
        Write(u"src/"_s + name, name.toUtf8());
    MakeFolder(u"src/empty"_s);
    setModified(Path(u"src/sub/b.jpg"_s), 1600000000);

    EXPECT_TRUE(VMCopyDirectory(Path(u"src"_s), Path(u"dst"_s), {u"cache"_s}, {u".tmp"_s}, false, nullptr));

    EXPECT_EQ(filesUnder(Path(u"dst"_s)),
              (QSet<QString>{u"a.txt"_s, u".hidden"_s, u"sub/b.jpg"_s, u"deep/er/keep.tmpl"_s}));
    EXPECT_EQ(VMReadFileOrMark(Path(u"dst/sub/b.jpg"_s)), "sub/b.jpg");
    EXPECT_EQ(modifiedOf(Path(u"dst/sub/b.jpg"_s)), 1600000000);
    // Folders are made for the files that go into them, so an empty or excluded source folder
    // leaves no trace.
    EXPECT_FALSE(VMEntryExists(Path(u"dst/empty"_s)));
    EXPECT_FALSE(VMEntryExists(Path(u"dst/sub/Cache"_s)));
}

TEST_F(VERarDirectoryTest, CopyOfATreeWithoutFilesMakesNothingAndSucceeds)
{
    MakeFolder(u"src/empty/inner"_s);
    // With nothing to copy the target itself is not created, yet the result is true. A missing
    // source, below, is treated the same way and is not an error.
    EXPECT_TRUE(VMCopyDirectory(Path(u"src"_s), Path(u"dst"_s), true, nullptr));
    EXPECT_FALSE(VMEntryExists(Path(u"dst"_s)));
    EXPECT_TRUE(VMCopyDirectory(Path(u"missing"_s), Path(u"dst"_s), false, nullptr));
}

TEST_F(VERarDirectoryTest, CopyLogsEveryStep)
{
    const QString source = Write(u"src/a.txt"_s, "a");
    const QString dest = Path(u"dst/a.txt"_s);
    // The capture starts after the tree is written, right before the call it is meant to observe.
    VMLogCapture log;
    ASSERT_TRUE(VMCopyDirectory(Path(u"src"_s), Path(u"dst"_s), false, nullptr));

    const QList<TVMLogEntry> lines = copyLines(log);
    const QStringList expected = {
        u"VMCopyDirectory Start: CRCCheck=False"_s,
        u"VMCopyDirectory ファイルリスト取得"_s,
        u"VMCopyDirectory ファイルリスト取得完了 対象数:1"_s,
        u"VMCopyDirectory コピー開始"_s,
        u"VMCopyDirectory 0/1: "_s + source + u" -> "_s + dest,
        u"VMCopyDirectory 0/1: コピー処理中..."_s,
        u"VMCopyDirectory 0/1: コピー完了"_s,
        u"VMCopyDirectory[Result:TRUE, Cancel:FALSE]"_s,
    };
    // A fatal assertion, because the loop below indexes both lists by the same position.
    ASSERT_EQ(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].Message, expected[i]);
        EXPECT_EQ(lines[i].Section, QString());
        // The first line opens the log block and the last one closes it; everything between is an
        // ordinary progress line.
        const TVMLogType type = i == 0                    ? TVMLogType::ltStart
                                : i == lines.size() - 1   ? TVMLogType::ltEnd
                                                          : TVMLogType::ltExclamation;
        EXPECT_EQ(lines[i].Type, type) << i;
    }
}

TEST_F(VERarDirectoryTest, CrcCheckSkipsEqualFilesAndReplacesDifferingOnes)
{
    Write(u"src/same.bin"_s, "identical bytes");
    Write(u"src/changed.bin"_s, "new content");
    setModified(Path(u"src/changed.bin"_s), 1600000000);
    Write(u"dst/same.bin"_s, "identical bytes");
    Write(u"dst/changed.bin"_s, "old content");
    // The target's date differs from anything the copy would set, so a needless rewrite of the
    // equal file would be visible even though its bytes stay the same.
    setModified(Path(u"dst/same.bin"_s), 1500000000);

    VMLogCapture log;
    ASSERT_TRUE(VMCopyDirectory(Path(u"src"_s), Path(u"dst"_s), true, nullptr));

    EXPECT_EQ(modifiedOf(Path(u"dst/same.bin"_s)), 1500000000);  // left as it was
    EXPECT_EQ(VMReadFileOrMark(Path(u"dst/changed.bin"_s)), "new content");
    EXPECT_EQ(modifiedOf(Path(u"dst/changed.bin"_s)), 1600000000);
    // The file dates show what happened on disk; the counts show that the log tells the same
    // story, one skip and one copy.
    int skips = 0;
    int copies = 0;
    for (const TVMLogEntry& line : copyLines(log)) {
        if (line.Message.endsWith(u": CRCが一致したためスキップ"_s)) ++skips;
        if (line.Message.endsWith(u": コピー完了"_s)) ++copies;
    }
    EXPECT_EQ(skips, 1);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(copyLines(log).first().Message, u"VMCopyDirectory Start: CRCCheck=True"_s);

    // Without the check the equal file is copied again and takes the source's date.
    setModified(Path(u"src/same.bin"_s), 1600000000);
    ASSERT_TRUE(VMCopyDirectory(Path(u"src"_s), Path(u"dst"_s), false, nullptr));
    EXPECT_EQ(modifiedOf(Path(u"dst/same.bin"_s)), 1600000000);
}

// The comparison sees each pair as it is when its turn comes, not as it was when the copy
// started: here every other file is changed by the first file's progress event, and a
// copy made for one file changes the source of a later one.
TEST_F(VERarDirectoryTest, CrcCheckComparesEachFileAsItIsWhenItsTurnComes)
{
    const QStringList names = {u"a"_s, u"b"_s, u"c"_s, u"d"_s};
    for (const QString& name : names) {
        Write(u"src/"_s + name, "same " + name.toUtf8());
        Write(u"dst/"_s + name, "same " + name.toUtf8());
    }
    QStringList order;
    // The trees start out equal. If the checksums were all taken up front, the three files changed
    // during the first event would count as equal and their old targets would stay.
    ASSERT_TRUE(VMCopyDirectory(Path(u"src"_s), Path(u"dst"_s), true,
                                [&](const QString& AFrom, const QString&, qint32, qint32, qint32, bool&) {
                                    // An empty list marks the first event. The file being reported
                                    // is left alone, so it stays equal to its target while the
                                    // others change.
                                    if (order.isEmpty())
                                        for (const QString& name : names)
                                            if (Path(u"src/"_s + name) != AFrom)
                                                Write(u"src/"_s + name, "changed, longer " + name.toUtf8());
                                    order.append(AFrom);
                                }));
    // The event also runs for a file that is then skipped as equal, so all four names arrive.
    ASSERT_EQ(order.size(), 4);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(VMReadFileOrMark(Path(u"dst/"_s + name)), VMReadFileOrMark(Path(u"src/"_s + name)));
    }

    // The tree copied into a folder of its own: the copy of "a" into "in/a" comes before
    // "in/a" is compared as a source with "in/in/a".
    QDir(Path(u"src"_s)).removeRecursively();
    // The target lies inside the source, so "tree/in/a" is both the target of "tree/a" and a
    // source for "tree/in/in/a".
    Write(u"tree/a"_s, "new");
    Write(u"tree/in/a"_s, "old");
    Write(u"tree/in/in/a"_s, "old");
    order.clear();
    ASSERT_TRUE(VMCopyDirectory(Path(u"tree"_s), Path(u"tree/in"_s), true,
                                [&](const QString& AFrom, const QString&, qint32, qint32, qint32, bool&) {
                                    order.append(AFrom);
                                }));
    EXPECT_EQ(VMReadFileOrMark(Path(u"tree/in/a"_s)), "new");
    // "in/a" went to "in/in/a" as it was at its turn: "new" when "a" was copied first.
    const bool aFirst = order.indexOf(Path(u"tree/a"_s)) < order.indexOf(Path(u"tree/in/a"_s));
    // The order in which files are listed is not fixed, so both outcomes are accepted. If "in/a"
    // comes first, it equals "in/in/a" and is skipped, which leaves "old" there.
    EXPECT_EQ(VMReadFileOrMark(Path(u"tree/in/in/a"_s)), aFirst ? "new" : "old");
}

TEST_F(VERarDirectoryTest, ProgressSeesEveryFileAndCancelStopsBeforeTheFile)
{
    for (const QString& name : {u"a"_s, u"b"_s, u"c"_s}) Write(u"src/"_s + name, name.toUtf8());

    struct Case
    {
        int CancelAt;  // index of the call that cancels; -1 never
        qsizetype Copied;
        bool Result;
    };
    for (const Case& c : {Case{-1, 3, true}, Case{0, 0, false}, Case{1, 1, false}}) {
        SCOPED_TRACE(c.CancelAt);
        // Clears the files of the previous round, which would otherwise be counted as copied in
        // this one.
        QDir(Path(u"dst"_s)).removeRecursively();
        QList<TProgressCall> calls;
        VMLogCapture log;
        const bool result = VMCopyDirectory(
            Path(u"src"_s), Path(u"dst"_s), false,
            [&](const QString& AFrom, const QString& ATo, qint32 ANow, qint32 AMin, qint32 AMax, bool& ACancel) {
                calls.append({AFrom, ATo, ANow, AMin, AMax});
                // The event comes before its file is copied. Cancelling at call 1 therefore gives
                // two calls, 0 and 1, but just one copied file.
                if (ANow == c.CancelAt) ACancel = true;
            });
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(filesUnder(Path(u"dst"_s)).size(), c.Copied);
        ASSERT_EQ(calls.size(), c.CancelAt < 0 ? 3 : c.CancelAt + 1);
        for (qsizetype i = 0; i < calls.size(); ++i) {
            // Now counts the files already done, so it runs 0, 1, 2 against a Max of 3 and does
            // not reach it. VMJoinFiles counts from 1 instead.
            EXPECT_EQ(calls[i].Now, i);
            EXPECT_EQ(calls[i].Min, 0);
            EXPECT_EQ(calls[i].Max, 3);
            EXPECT_EQ(calls[i].To, Path(u"dst/"_s) + QFileInfo(calls[i].From).fileName());
        }
        EXPECT_EQ(copyLines(log).last().Message, c.Result ? u"VMCopyDirectory[Result:TRUE, Cancel:FALSE]"_s
                                                          : u"VMCopyDirectory[Result:FALSE, Cancel:TRUE]"_s);
    }
}

TEST_F(VERarDirectoryTest, FolderThatCannotBeMadeRaisesAfterLogging)
{
    Write(u"src/sub/a.txt"_s, "a");
    // A file named "sub" blocks the folder of the same name, so making the folder fails.
    Write(u"dst/sub"_s, "a file where the folder should be");
    VMLogCapture log;
    try {
        VMCopyDirectory(Path(u"src"_s), Path(u"dst"_s), false, nullptr);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"VERar: Directory Copy - Error"_s);
    }
    QStringList tail;
    for (const TVMLogEntry& line : copyLines(log)) tail.append(line.Message);
    // Keeps the lines after the start of copying. The expected tail shows that the closing line is
    // still logged before the exception gets out, with Cancel FALSE to tell an error from a
    // cancelled copy.
    tail = tail.mid(tail.indexOf(u"VMCopyDirectory コピー開始"_s) + 1);
    EXPECT_EQ(tail, (QStringList{u"VMCopyDirectory ディレクトリ生成エラー"_s,
                                 u"VMCopyDirectory 0/1: VERar: Directory Copy - Error"_s,
                                 u"VMCopyDirectory[Result:FALSE, Cancel:FALSE]"_s}));
}

// --- The threaded copy ------------------------------------------------------------------

TEST_F(VERarDirectoryTest, ThreadedCopyRunsTheEventOnTheWorker)
{
    for (const QString& name : {u"a"_s, u"sub/b"_s, u"Skip/c"_s}) Write(u"src/"_s + name, name.toUtf8());
    const Qt::HANDLE caller = QThread::currentThreadId();
    // Atomic because the event runs on the worker while these variables belong to the calling
    // thread.
    std::atomic<int> onCaller{0};
    std::atomic<int> calls{0};
    EXPECT_TRUE(VMCopyDirectoryThreaded(Path(u"src"_s), Path(u"dst"_s), {u"skip"_s},
                                        [&](const QString&, const QString&, qint32, qint32, qint32, bool&) {
                                            ++calls;
                                            if (QThread::currentThreadId() == caller) ++onCaller;
                                        }));
    EXPECT_EQ(filesUnder(Path(u"dst"_s)), (QSet<QString>{u"a"_s, u"sub/b"_s}));
    // The file in "Skip" is filtered out before the event, so it is not reported at all. The
    // filter "skip" again ignores case.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(onCaller.load(), 0);

    // A cancel from the event ends the copy with false.
    QDir(Path(u"dst"_s)).removeRecursively();
    EXPECT_FALSE(VMCopyDirectoryThreaded(Path(u"src"_s), Path(u"dst"_s),
                                         [](const QString&, const QString&, qint32, qint32, qint32, bool& ACancel) {
                                             ACancel = true;
                                         }));
    EXPECT_TRUE(filesUnder(Path(u"dst"_s)).isEmpty());
}

TEST_F(VERarDirectoryTest, ThreadProcStopsOnTheThreadsCancelAndRaisesForFolders)
{
    Write(u"src/sub/a"_s, "a");
    TVMCopyDirectoryInfo info{Path(u"src"_s), Path(u"dst"_s), {}, nullptr};
    // The cancel is set before the start, so the procedure has to stop before it makes even the
    // target folder.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(VMCopyDirectoryThreadProc(info, cancel));
    // The procedure changes the caller's info: both paths get a trailing slash, even on a
    // cancelled run. The second run below reuses these changed paths.
    EXPECT_EQ(info.FromPath, Path(u"src/"_s));
    EXPECT_EQ(info.ToPath, Path(u"dst/"_s));
    EXPECT_FALSE(VMEntryExists(Path(u"dst"_s)));

    Write(u"dst/sub"_s, "a file where the folder should be");
    cancel = false;
    // Called directly, the procedure lets the exception through, so a caller on its own thread has
    // to catch it.
    EXPECT_THROW(VMCopyDirectoryThreadProc(info, cancel), Exception);
    // Through the thread the exception becomes a false result.
    EXPECT_FALSE(VMCopyDirectoryThreaded(Path(u"src"_s), Path(u"dst"_s), nullptr));
}

// --- Moving -------------------------------------------------------------------------------

TEST_F(VERarDirectoryTest, MoveDirectoryIsOneRenameOntoAFreePlace)
{
    Write(u"a/x"_s, "x");
    MakeFolder(u"taken"_s);
    // Even an empty folder at the target makes the plain move fail and leaves the source in place.
    // VMMoveDirectoryEx accepts that case.
    EXPECT_FALSE(VMMoveDirectory(Path(u"a"_s), Path(u"taken"_s)));
    EXPECT_TRUE(VMEntryExists(Path(u"a/x"_s)));
    EXPECT_TRUE(VMMoveDirectory(Path(u"a"_s), Path(u"b"_s)));
    EXPECT_EQ(VMReadFileOrMark(Path(u"b/x"_s)), "x");
    EXPECT_FALSE(VMEntryExists(Path(u"a"_s)));
}

TEST_F(VERarDirectoryTest, MoveDirectoryExMakesTheParentsAndReplacesAnEmptyFolder)
{
    Write(u"a/x"_s, "x");
    // Neither "new" nor "new/parent" exists yet; a bare rename would fail here.
    EXPECT_TRUE(VMMoveDirectoryEx(Path(u"a"_s), Path(u"new/parent/b"_s), 0));
    EXPECT_EQ(VMReadFileOrMark(Path(u"new/parent/b/x"_s)), "x");
    EXPECT_FALSE(VMEntryExists(Path(u"a"_s)));

    MakeFolder(u"empty"_s);
    EXPECT_TRUE(VMMoveDirectoryEx(Path(u"new/parent/b/"_s), Path(u"empty"_s), 0));
    EXPECT_EQ(VMReadFileOrMark(Path(u"empty/x"_s)), "x");

    // A missing source gives false without an exception, unlike a target that cannot be replaced.
    EXPECT_FALSE(VMMoveDirectoryEx(Path(u"missing"_s), Path(u"c"_s), 0));
    // The trailing slash does not hide that both paths are the same folder. Treating the target as
    // a folder to replace would endanger the source.
    EXPECT_TRUE(VMMoveDirectoryEx(Path(u"empty"_s), Path(u"empty/"_s), 0));
    EXPECT_TRUE(VMEntryExists(Path(u"empty/x"_s)));
}

TEST_F(VERarDirectoryTest, MoveDirectoryExOntoFilesFailsEveryAttemptAndRaises)
{
    Write(u"a/x"_s, "x");
    Write(u"full/y"_s, "y");
    std::vector<int> pauses;
    // The replacement records each pause and returns at once, so the test does not really wait. It
    // refers to the local list, so it must be taken out before that list goes away.
    const TVMSleeper previous = VMSetRetrySleeper([&](int AMs) { pauses.push_back(AMs); });
    try {
        VMMoveDirectoryEx(Path(u"a"_s), Path(u"full"_s), 10);
        // Not FAIL, which would return from the test and skip putting the old sleeper back.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"VERar: Directory Move Ex - Error"_s);
    }
    VMSetRetrySleeper(previous);
    EXPECT_EQ(pauses, std::vector<int>(10, 10));  // ten pauses of 10 ms
    // After the last attempt both trees are as they were: the move neither merges the folders nor
    // removes files to make room.
    EXPECT_EQ(VMReadFileOrMark(Path(u"a/x"_s)), "x");
    EXPECT_EQ(filesUnder(Path(u"full"_s)), QSet<QString>{u"y"_s});
}

TEST_F(VERarDirectoryTest, MovePathReplacesWhatIsAtTheTarget)
{
    // An empty name in the file lists stands for "s" or "t" itself being a file, so one table
    // covers files and folders in either role.
    struct Case
    {
        const char16_t* Name;
        QStringList SourceFiles;  // below "s"; one empty name: "s" is a file
        QStringList TargetFiles;  // below "t"; likewise; none: no target
        bool Result;
        QSet<QString> After;  // files below "t" afterwards ("" for "t" itself as a file)
    };
    const Case cases[] = {
        {u"file renamed", {u""_s}, {}, true, {u""_s}},
        {u"file replaces a file", {u""_s}, {u""_s}, true, {u""_s}},
        {u"folder replaces a folder tree", {u"a"_s, u"sub/b"_s}, {u"old"_s, u"deep/er/c"_s}, true, {u"a"_s, u"sub/b"_s}},
        {u"folder replaces a file", {u"a"_s}, {u""_s}, true, {u"a"_s}},
        {u"file replaces a folder", {u""_s}, {u"old"_s}, true, {u""_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.Name).toStdString());
        // Each case gets its own folder, so what one move leaves at "t" cannot become the target
        // of the next.
        VMTestDir dir;
        for (const QString& name : c.SourceFiles) dir.Write(name.isEmpty() ? u"s"_s : u"s/"_s + name, "new");
        for (const QString& name : c.TargetFiles) dir.Write(name.isEmpty() ? u"t"_s : u"t/"_s + name, "old");
        // Both paths are given with a trailing slash even where they name files, so the function
        // has to strip it before it looks at them.
        EXPECT_EQ(VMMovePath(dir.File(u"s/"_s), dir.File(u"t/"_s)), c.Result);
        EXPECT_FALSE(VMEntryExists(dir.File(u"s"_s)));
        if (c.After.contains(QString())) {
            EXPECT_EQ(VMReadFileOrMark(dir.File(u"t"_s)), "new");
        } else {
            // Comparing the whole set shows that the old tree was replaced and not merged: "old"
            // and "deep/er/c" must be gone.
            EXPECT_EQ(filesUnder(dir.File(u"t"_s)), c.After);
        }
    }
}

TEST_F(VERarDirectoryTest, MovePathDeletesNothingItCannotReplace)
{
    Write(u"t/keep"_s, "keep");
    // The source has to be checked before the target is cleared; otherwise a mistyped source would
    // cost the user the target.
    EXPECT_FALSE(VMMovePath(Path(u"missing"_s), Path(u"t"_s)));
    EXPECT_TRUE(VMEntryExists(Path(u"t/keep"_s)));

    // Onto itself: nothing to do, nothing lost.
    EXPECT_TRUE(VMMovePath(Path(u"t"_s), Path(u"t/"_s)));
    // The same file spelled in two ways. Comparing the path texts alone would miss it, and the
    // file would be removed as its own target.
    EXPECT_TRUE(VMMovePath(Path(u"t/keep"_s), Path(u"t/../t/keep"_s)));
    EXPECT_EQ(VMReadFileOrMark(Path(u"t/keep"_s)), "keep");

    // A folder and what it holds cannot replace each other.
    Write(u"t/inner/x"_s, "x");
    // A folder cannot be moved into itself, and clearing "t" to make room for "t/inner" would
    // delete the source. Both directions must be refused with nothing touched.
    EXPECT_FALSE(VMMovePath(Path(u"t"_s), Path(u"t/inner"_s)));
    EXPECT_FALSE(VMMovePath(Path(u"t/inner"_s), Path(u"t"_s)));
    EXPECT_EQ(filesUnder(Path(u"t"_s)), (QSet<QString>{u"keep"_s, u"inner/x"_s}));
}

TEST_F(VERarDirectoryTest, MovePathReplacesALinkNotWhatItPointsTo)
{
    Write(u"elsewhere/precious"_s, "p");
    // The target "t" is a link to a folder with a file in it. Emptying the target through the link
    // would delete "precious".
    ASSERT_EQ(::symlink(QFile::encodeName(Path(u"elsewhere"_s)).constData(), QFile::encodeName(Path(u"t"_s)).constData()), 0);
    Write(u"s/a"_s, "a");
    EXPECT_TRUE(VMMovePath(Path(u"s"_s), Path(u"t"_s)));
    EXPECT_EQ(filesUnder(Path(u"t"_s)), QSet<QString>{u"a"_s});
    EXPECT_EQ(VMReadFileOrMark(Path(u"elsewhere/precious"_s)), "p");
}

// Moves between file systems copy the tree, links as links, then remove the source.
TEST_F(VERarDirectoryTest, MovesAcrossFileSystems)
{
    // On Linux /dev/shm is normally a file system in memory, which makes it a likely second device
    // next to the test folder.
    QTemporaryDir other(u"/dev/shm/vmdirtest-XXXXXX"_s);
    struct stat here;
    struct stat there;
    // The device numbers decide whether a plain rename could work. If they are equal or cannot be
    // read, the copy path would not be reached, so the test is skipped instead of passing without
    // meaning.
    if (!other.isValid() || ::stat(QFile::encodeName(FDir.Path()).constData(), &here) != 0 ||
        ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to move to";

    Write(u"s/a"_s, "a");
    Write(u"s/sub/.b"_s, "b");
    MakeFolder(u"s/empty"_s);
    // A relative target, so the link still resolves after the tree has moved, as long as it is
    // copied as a link.
    ASSERT_EQ(::symlink("sub/.b", QFile::encodeName(Path(u"s/link"_s)).constData()), 0);
    setModified(Path(u"s/a"_s), 1600000000);

    const QString moved = other.filePath(u"moved"_s);
    EXPECT_TRUE(VMMoveDirectoryEx(Path(u"s"_s), moved, 0));
    EXPECT_FALSE(VMEntryExists(Path(u"s"_s)));
    EXPECT_EQ(VMReadFileOrMark(moved + u"/a"_s), "a");
    EXPECT_EQ(modifiedOf(moved + u"/a"_s), 1600000000);
    // A move must keep empty folders, whereas VMCopyDirectory leaves them out.
    EXPECT_TRUE(QFileInfo(moved + u"/empty"_s).isDir());
    // Qt returns the target as an absolute path, so "sub/.b" is seen below the new place. A link
    // copied as a plain file would give an empty string.
    EXPECT_EQ(QFileInfo(moved + u"/link"_s).symLinkTarget(), moved + u"/sub/.b"_s);

    // And back with VMMovePath, onto a folder that is replaced.
    Write(u"back/old"_s, "old");
    EXPECT_TRUE(VMMovePath(moved, Path(u"back"_s)));
    EXPECT_FALSE(VMEntryExists(moved));
    // "old" is gone, so the target was replaced and not merged. The folder "empty" came back too
    // but does not show in a list of files.
    EXPECT_EQ(filesUnder(Path(u"back"_s)), (QSet<QString>{u"a"_s, u"sub/.b"_s, u"link"_s}));
}

// --- Deleting and measuring -----------------------------------------------------------

TEST_F(VERarDirectoryTest, DeleteDirectoryRemovesEverythingButFollowsNoLink)
{
    Write(u"t/a"_s, "a");
    Write(u"t/.hidden"_s, "h");
    const QString readOnly = Write(u"t/sub/ro"_s, "r");
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    // Removing an entry needs write permission on its folder, so for an ordinary user the deletion
    // has to lift this mode before it can remove "ro".
    ASSERT_EQ(::chmod(QFile::encodeName(Path(u"t/sub"_s)).constData(), 0555), 0);
    Write(u"outside/precious"_s, "p");
    ASSERT_EQ(::symlink(QFile::encodeName(Path(u"outside"_s)).constData(), QFile::encodeName(Path(u"t/link"_s)).constData()), 0);
    // A link to nothing looks absent to a check that follows links, and would then keep its folder
    // from being removed.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(Path(u"t/dangling"_s)).constData()), 0);

    EXPECT_TRUE(VMDeleteDirectory(Path(u"t"_s), false));
    EXPECT_FALSE(VMEntryExists(Path(u"t"_s)));
    EXPECT_EQ(VMReadFileOrMark(Path(u"outside/precious"_s)), "p");
}

TEST_F(VERarDirectoryTest, DeleteDirectoryOnlyIfEmpty)
{
    MakeFolder(u"t/inner"_s);
    // An inner folder counts as content even when it holds no files, so the folders must be
    // removed from the inside out.
    EXPECT_FALSE(VMDeleteDirectory(Path(u"t"_s), true));
    EXPECT_TRUE(VMEntryExists(Path(u"t/inner"_s)));
    EXPECT_TRUE(VMDeleteDirectory(Path(u"t/inner"_s), true));
    EXPECT_TRUE(VMDeleteDirectory(Path(u"t"_s), true));
    EXPECT_FALSE(VMEntryExists(Path(u"t"_s)));

    // An empty path, blanks, "/a" and a missing folder all give false in both modes. A missing
    // folder is thus not reported as deleted.
    for (const QString& path : {QString(), u"  "_s, u"/a"_s, Path(u"missing"_s)}) {
        EXPECT_FALSE(VMDeleteDirectory(path, false)) << path.toStdString();
        EXPECT_FALSE(VMDeleteDirectory(path, true)) << path.toStdString();
    }
}

TEST_F(VERarDirectoryTest, IsEmptyDirectory)
{
    MakeFolder(u"empty"_s);
    MakeFolder(u"folderOnly/inner"_s);
    Write(u"hiddenOnly/.h"_s, "h");
    struct Case
    {
        QString Path;
        bool Empty;
    };
    // A missing folder counts as empty, but an empty path and "ab" do not. Hidden files and bare
    // sub-folders both make a folder non-empty.
    const Case cases[] = {
        {Path(u"empty"_s), true},         {Path(u"empty/"_s), true},      {Path(u"missing"_s), true},
        {Path(u"folderOnly"_s), false},   {Path(u"hiddenOnly"_s), false}, {QString(), false},
        {u"ab"_s, false},
    };
    for (const Case& c : cases) EXPECT_EQ(VMIsEmptyDirectory(c.Path), c.Empty) << c.Path.toStdString();
}

TEST_F(VERarDirectoryTest, DirectorySizeCountsHiddenFilesInEverySubFolder)
{
    Write(u"t/a"_s, QByteArray(10, 'a'));
    Write(u"t/.h"_s, QByteArray(20, 'h'));
    Write(u"t/sub/.deep/b"_s, QByteArray(300, 'b'));
    MakeFolder(u"t/empty"_s);
    // 10 + 20 + 300 = 330. The sizes differ, so a wrong sum tells which file was left out; folders
    // themselves add nothing.
    EXPECT_EQ(VMGetDirectorySize(Path(u"t"_s)), 330);
    EXPECT_EQ(VMGetDirectorySize(QString()), 0);
    EXPECT_EQ(VMGetDirectorySize(Path(u"missing"_s)), 0);
}

TEST_F(VERarDirectoryTest, DeleteFilesByMaskTriesEveryFile)
{
    for (const QString& name : {u"a.jpg"_s, u"b.PNG"_s, u"c.txt"_s, u"sub/d.jpg"_s, u"sub/e.txt"_s})
        Write(u"t/"_s + name, "x");
    // Masks are separated by semicolons and ignore case, which takes "b.PNG" too. With the last
    // argument false, "sub/d.jpg" stays.
    EXPECT_TRUE(VMDeleteFiles(Path(u"t"_s), u"*.jpg;*.png"_s, false));
    EXPECT_EQ(filesUnder(Path(u"t"_s)), (QSet<QString>{u"c.txt"_s, u"sub/d.jpg"_s, u"sub/e.txt"_s}));
    EXPECT_TRUE(VMDeleteFiles(Path(u"t"_s), u"*.jpg"_s, true));
    EXPECT_EQ(filesUnder(Path(u"t"_s)), (QSet<QString>{u"c.txt"_s, u"sub/e.txt"_s}));
    // Finding no match is a success; the result turns false when a matching file could not be
    // deleted.
    EXPECT_TRUE(VMDeleteFiles(Path(u"t"_s), u"*.none"_s, true));

    // A read-only file stays and makes the result false; the others still go.
    ASSERT_EQ(::chmod(QFile::encodeName(Path(u"t/c.txt"_s)).constData(), 0444), 0);
    // An empty mask matches every file. POSIX would allow the removal, since the folder is
    // writable, so it is the function that honours the file's read-only mode. VMDeleteDirectory
    // does not spare such files.
    EXPECT_FALSE(VMDeleteFiles(Path(u"t"_s), QString(), true));
    EXPECT_EQ(filesUnder(Path(u"t"_s)), QSet<QString>{u"c.txt"_s});
}

// --- Joining ------------------------------------------------------------------------------

class VERarJoinTest : public VERarDirectoryTest
{
protected:
    // Writes parts of 3000, 3000 and 5000 bytes with different content, so a wrong order or a
    // missing part changes the joined bytes. The first part alone gets a known date, which the
    // joined file is expected to take.
    void SetUp() override
    {
        for (const char* part : {"one", "two", "three"}) {
            const QString path = Write(u"parts/"_s + QLatin1StringView(part), QByteArray(part).repeated(1000));
            FParts.append(TVMFile{path, 0, 0, false, 0});
        }
        setModified(FParts[0].Path, 1600000000);
    }
    // The expected bytes after the first ACount parts. The loop visits all three names while the
    // counter runs down, so Joined(1) is "one" repeated 1000 times and nothing more.
    QByteArray Joined(int ACount) const
    {
        QByteArray data;
        for (const char* part : {"one", "two", "three"})
            if (ACount-- > 0) data += QByteArray(part).repeated(1000);
        return data;
    }

    TVMFiles FParts;
};

TEST_F(VERarJoinTest, JoinsInOrderWithTheFirstFilesDate)
{
    QList<TProgressCall> calls;
    // The folders "out" and "out/sub" do not exist, so the join has to create them.
    const QString dest = Path(u"out/sub/joined"_s);
    EXPECT_TRUE(VMJoinFiles(FParts, dest, false,
                            [&](const QString& AFrom, const QString& ATo, qint32 ANow, qint32 AMin, qint32 AMax, bool&) {
                                calls.append({AFrom, ATo, ANow, AMin, AMax});
                            }));
    EXPECT_EQ(VMReadFileOrMark(dest), Joined(3));
    EXPECT_EQ(modifiedOf(dest), 1600000000);
    ASSERT_EQ(calls.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].From, FParts[i].Path);
        EXPECT_EQ(calls[i].To, dest);
        // Join events count from 1: Now runs 1, 2, 3 between Min 1 and Max 3, where the folder
        // copy starts from 0.
        EXPECT_EQ(calls[i].Now, i + 1);
        EXPECT_EQ(calls[i].Min, 1);
        EXPECT_EQ(calls[i].Max, 3);
    }
}

TEST_F(VERarJoinTest, KeepsOrReplacesAnExistingDestination)
{
    const QString dest = Write(u"joined"_s, "old");
    // The third argument allows overwriting. Without it an existing destination is refused and
    // stays as it was.
    EXPECT_FALSE(VMJoinFiles(FParts, dest, false, nullptr));
    EXPECT_EQ(VMReadFileOrMark(dest), "old");
    EXPECT_TRUE(VMJoinFiles(FParts, dest, true, nullptr));
    EXPECT_EQ(VMReadFileOrMark(dest), Joined(3));
}

TEST_F(VERarJoinTest, CancelAtTheSecondFileLeavesTheFirst)
{
    const QString dest = Path(u"joined"_s);
    EXPECT_FALSE(VMJoinFiles(FParts, dest, false,
                             [](const QString&, const QString&, qint32 ANow, qint32, qint32, bool& ACancel) {
                                 // The event for part 2 comes before its bytes are added, so
                                 // cancelling there leaves just the first part.
                                 ACancel = ANow == 2;
                             }));
    // The partial file stays on disk after a cancel, so a caller that does not want it has to
    // remove it.
    EXPECT_EQ(VMReadFileOrMark(dest), Joined(1));
}

TEST_F(VERarJoinTest, RefusesNoFilesAndADestinationAmongTheParts)
{
    EXPECT_FALSE(VMJoinFiles({}, Path(u"joined"_s), true, nullptr));
    EXPECT_FALSE(VMEntryExists(Path(u"joined"_s)));
    // Overwriting is allowed here, so opening the destination would empty the second part before
    // it was read. The refusal has to come before anything is opened for writing.
    EXPECT_FALSE(VMJoinFiles(FParts, FParts[1].Path, true, nullptr));
    EXPECT_EQ(VMReadFileOrMark(FParts[1].Path), QByteArray("two").repeated(1000));
}

TEST_F(VERarJoinTest, MissingPartRaises)
{
    // The missing part comes last, after three that can be read, and still leads to an exception
    // and not to a false result.
    FParts.append(TVMFile{Path(u"parts/missing"_s), 0, 0, false, 0});
    EXPECT_THROW(VMJoinFiles(FParts, Path(u"joined"_s), true, nullptr), Exception);
}

}  // namespace
