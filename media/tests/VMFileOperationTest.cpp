// The file-operation queue on a temporary tree: target policies, retries, cancel and
// progress, with the CRC, the pauses and the clock injected.
#include "VMFileOperation.h"

#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// What the handlers and the pause saw during a run. They hold it by reference, so it is declared
// before the queue and outlives it.
struct Recorder
{
    QStringList Events;
    QList<int> ErrorRetries;
    QList<int> ErrorMax;
    int Pauses = 0;
};

// A queue whose pauses only count and whose meter does not sample.
TVMFileOperationSystem TestSystem(Recorder& ARec)
{
    TVMFileOperationSystem system;
    // Returning at once lets a test go through all ten attempts of a failing entry without
    // waiting.
    system.Sleep = [&ARec](int, const std::function<bool()>&) { ++ARec.Pauses; };
    system.MeterClock.StartThread = false;
    return system;
}

// Sets three handlers of the queue. A test that assigns one of them afterwards replaces it, and
// that event is then no longer recorded.
void Record(TVMFileOperation& AQueue, Recorder& ARec)
{
    AQueue.OnStart = [&ARec](TVMFileOperation*, int ACount, qint64 ASize, bool&) {
        ARec.Events << u"start %1 %2"_s.arg(ACount).arg(ASize);
    };
    AQueue.OnError = [&ARec](TVMFileOperation*, TVMFileOperationQueue*, int ARetry, int AMax, bool&) {
        ARec.ErrorRetries << ARetry;
        ARec.ErrorMax << AMax;
    };
    AQueue.OnEnd = [&ARec](TVMFileOperation*) { ARec.Events << u"end"_s; };
}

// One policy for a target that exists, given by the two flags of Add, with the state expected of
// the files and of the entry.
struct SamePathCase
{
    const char* Name;
    bool AllowOverWrite;
    bool AutoRename;
    const char* ExpectedTargetName;   // where the new content lands
    QByteArray ExpectedOldTarget;     // what "a.jpg" holds afterwards
    bool ExpectSuccess, ExpectSkip, ExpectRenamed;
};

TEST(VMFileOperation, ExistingTargetPolicies)
{
    const SamePathCase cases[] = {
        {"overwrite", true, false, "a.jpg", "new", true, false, false},
        {"skip", false, false, "a.jpg", "old", false, true, false},
        {"rename", false, true, "a_2.jpg", "old", true, false, true},
    };
    for (const SamePathCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMTestDir dir;
        const QString source = dir.Write(u"src/a.jpg"_s, "new");
        dir.Write(u"dst/a.jpg"_s, "old");
        // The first numbered name is taken too, so the rename has to go on to "a_2.jpg" and must
        // leave this file alone.
        dir.Write(u"dst/a_1.jpg"_s, "one");
        Recorder rec;
        TVMFileOperation queue(TestSystem(rec));
        Record(queue, rec);
        TVMFileOperationQueue* entry = queue.Add(TVMOperationType::otCopy, source, dir.File(u"dst/a.jpg"_s), -1,
                                                 c.AllowOverWrite, c.AutoRename, false);
        ASSERT_NE(entry, nullptr);
        // Add was given -1 and took the size from the file: "new" has 3 bytes.
        EXPECT_EQ(entry->Size(), 3);
        // A skipped entry does not fail the run; only the flags of the entry tell it from a copied
        // one.
        EXPECT_TRUE(queue.StartWithWaitForFinish());
        EXPECT_EQ(entry->Success(), c.ExpectSuccess);
        EXPECT_EQ(entry->IsSkip(), c.ExpectSkip);
        EXPECT_EQ(entry->IsRenamed(), c.ExpectRenamed);
        EXPECT_EQ(VMReadFileOrMark(dir.File(u"dst/a.jpg"_s)), c.ExpectedOldTarget);
        EXPECT_EQ(VMReadFileOrMark(dir.File(u"dst/a_1.jpg"_s)), "one");
        if (c.ExpectSuccess) {
            EXPECT_EQ(VMReadFileOrMark(dir.File(u"dst/"_s + QLatin1String(c.ExpectedTargetName))), "new");
        }
        if (c.ExpectRenamed) {
            EXPECT_EQ(entry->RenamedPath(), dir.File(u"dst/a_2.jpg"_s));
        }
        // One entry of 3 bytes is announced in the skip case as well, so the start event counts
        // what is queued and not what will be copied.
        EXPECT_EQ(rec.Events, QStringList({u"start 1 3"_s, u"end"_s}));
        EXPECT_TRUE(rec.ErrorRetries.isEmpty());
    }
}

// The handlers may choose another policy or name.
TEST(VMFileOperation, SamePathAndRenameHandlers)
{
    VMTestDir dir;
    const QString a = dir.Write(u"src/a.jpg"_s, "A");
    const QString b = dir.Write(u"src/b.jpg"_s, "B");
    dir.Write(u"dst/a.jpg"_s, "old a");
    dir.Write(u"dst/b.jpg"_s, "old b");
    Recorder rec;
    TVMFileOperation queue(TestSystem(rec));
    int samePathCalls = 0;
    queue.OnSamePath = [&](TVMFileOperation*, TVMFileOperationQueue*, TVMSamePathFunctionType& AFunction,
                           bool& ASkipEvent, bool&) {
        ++samePathCalls;
        // The handler receives the policy that follows from Add's flags, here overwriting, and may
        // put another in its place.
        EXPECT_EQ(AFunction, TVMSamePathFunctionType::spftOverwrite);
        AFunction = TVMSamePathFunctionType::spftRename;
        ASkipEvent = true;  // the same answer for the rest of the run
    };
    queue.OnRename = [](TVMFileOperation*, TVMFileOperationQueue* AQueue, QString& AName, bool&) {
        EXPECT_TRUE(AName.isEmpty());
        // The name arrives empty and is a bare file name, not a path: for "dst/a.jpg" the last
        // section gives "kept_a.jpg", which lands in the same folder.
        AName = u"kept_"_s + AQueue->ToPath().section(u'/', -1);
    };
    queue.Add(TVMOperationType::otCopy, a, dir.File(u"dst/a.jpg"_s), -1, true, false, false);
    queue.Add(TVMOperationType::otCopy, b, dir.File(u"dst/b.jpg"_s), -1, true, false, false);
    ASSERT_TRUE(queue.StartWithWaitForFinish());
    // Two targets exist but the question is asked once. The second entry is renamed all the same,
    // so the answer is kept, while the name is still asked for each entry.
    EXPECT_EQ(samePathCalls, 1);
    EXPECT_EQ(VMReadFileOrMark(dir.File(u"dst/a.jpg"_s)), "old a");
    EXPECT_EQ(VMReadFileOrMark(dir.File(u"dst/kept_a.jpg"_s)), "A");
    EXPECT_EQ(VMReadFileOrMark(dir.File(u"dst/kept_b.jpg"_s)), "B");
}

TEST(VMFileOperation, CrcMismatchIsRetriedThenTheRunFails)
{
    VMTestDir dir;
    const QString source = dir.Write(u"src/a.jpg"_s, "data");
    const QString second = dir.Write(u"src/b.jpg"_s, "more");
    Recorder rec;
    TVMFileOperationSystem system = TestSystem(rec);
    int crcCalls = 0;
    system.FileCRC = [&](const QString&, QString& ACrc) {
        // A new number at each call means that the checksums of source and copy cannot agree,
        // whatever the order in which they are asked for.
        ACrc = QString::number(++crcCalls);  // never the same twice
        return true;
    };
    TVMFileOperation queue(system);
    Record(queue, rec);
    TVMFileOperationQueue* entry = queue.Add(TVMOperationType::otCopy, source, dir.File(u"dst/a.jpg"_s), -1, true,
                                             false, true);
    TVMFileOperationQueue* next = queue.Add(TVMOperationType::otCopy, second, dir.File(u"dst/b.jpg"_s), -1, true,
                                            false, true);
    EXPECT_FALSE(queue.StartWithWaitForFinish());
    // Ten attempts in all, and they belong to the first entry. Had the second been tried after it,
    // its own retries would follow here.
    EXPECT_EQ(rec.ErrorRetries, QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(rec.ErrorMax, QList<int>(10, 10));
    // Pauses lie between attempts, so ten attempts have nine and none follows the last.
    EXPECT_EQ(rec.Pauses, 9);
    EXPECT_FALSE(entry->Success());
    EXPECT_FALSE(next->Success());
    EXPECT_FALSE(QFile::exists(dir.File(u"dst/a.jpg"_s)));  // no unverified copy left
    EXPECT_FALSE(QFile::exists(dir.File(u"dst/b.jpg"_s)));
    // The end event is sent for a failed run too.
    EXPECT_EQ(rec.Events.last(), u"end"_s);
}

TEST(VMFileOperation, MatchingCrcSucceedsAndSecondRunPassesOverDoneEntries)
{
    VMTestDir dir;
    const QString a = dir.Write(u"src/a.jpg"_s, "aaaa");
    const QString b = dir.Write(u"src/b.jpg"_s, "bb");
    Recorder rec;
    TVMFileOperation queue(TestSystem(rec));
    Record(queue, rec);
    TVMFileOperationQueue* ea = queue.Add(TVMOperationType::otCopy, a, dir.File(u"dst/a.jpg"_s), -1, true, false, true);
    ASSERT_TRUE(queue.StartWithWaitForFinish());
    EXPECT_TRUE(ea->Success());
    EXPECT_EQ(VMReadFileOrMark(dir.File(u"dst/a.jpg"_s)), "aaaa");

    // Removing the finished copy makes a repeated one visible: if the second run took up the first
    // entry again, this file would be back.
    QFile::remove(dir.File(u"dst/a.jpg"_s));
    TVMFileOperationQueue* eb = queue.Add(TVMOperationType::otCopy, b, dir.File(u"dst/b.jpg"_s), -1, true, false, true);
    ASSERT_TRUE(queue.StartWithWaitForFinish());
    EXPECT_FALSE(QFile::exists(dir.File(u"dst/a.jpg"_s)));
    EXPECT_TRUE(eb->Success());
    // The sizes cover both runs: 4 bytes from the first and 2 from the second.
    EXPECT_EQ(queue.SuccessedSize(), 6);
    EXPECT_EQ(queue.TotalSize(), 6);
}

TEST(VMFileOperation, CancelInOnStartDoesNothing)
{
    VMTestDir dir;
    const QString a = dir.Write(u"src/a.jpg"_s, "a");
    Recorder rec;
    TVMFileOperation queue(TestSystem(rec));
    Record(queue, rec);
    // Replaces the handler that Record has just set, so it must come after that call. For this
    // reason no start event is expected below, only the end.
    queue.OnStart = [](TVMFileOperation*, int, qint64, bool& ACancel) { ACancel = true; };
    bool progressed = false;
    queue.OnProgress = [&](TVMFileOperation*, TVMFileOperationQueue*, int, int, int, qint64, qint64, qint64,
                           const TmeInfo&, bool&) { progressed = true; };
    TVMFileOperationQueue* entry = queue.Add(TVMOperationType::otMove, a, dir.File(u"dst/a.jpg"_s), -1, true, false,
                                             false);
    EXPECT_FALSE(queue.StartWithWaitForFinish());
    EXPECT_FALSE(entry->Success());
    EXPECT_TRUE(QFile::exists(a));
    // The cancel takes effect before the target's folder is made.
    EXPECT_FALSE(QDir(dir.File(u"dst"_s)).exists());
    EXPECT_FALSE(progressed);
    EXPECT_EQ(rec.Events, QStringList({u"end"_s}));
}

TEST(VMFileOperation, AddRefusesAMissingSource)
{
    VMTestDir dir;
    Recorder rec;
    TVMFileOperation queue(TestSystem(rec));
    // A refused source gives a null entry and leaves the queue empty, so callers have to check the
    // result before they use it.
    EXPECT_EQ(queue.Add(TVMOperationType::otCopy, dir.File(u"none.jpg"_s), dir.File(u"x.jpg"_s), -1, true, false,
                        false), nullptr);
    EXPECT_EQ(queue.Count(), 0);
    QDir().mkpath(dir.File(u"folder"_s));
    TVMFileOperationQueue* folder = queue.Add(TVMOperationType::otDelete, dir.File(u"folder"_s), QString(), -1, false,
                                              false, false);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->Size(), -1);  // a folder keeps the given size
    EXPECT_EQ(folder->RenamedPath(), QString());
}

// Moves, deletes and renames, with the entries that are skipped without failing the run.
TEST(VMFileOperation, MoveDeleteAndRename)
{
    VMTestDir dir;
    const QString moved = dir.Write(u"src/m.jpg"_s, "move me");
    const QString deleted = dir.Write(u"src/d.jpg"_s, "x");
    dir.Write(u"tree/sub/f.jpg"_s, "y");
    const QString renamed = dir.Write(u"src/r.jpg"_s, "r");
    dir.Write(u"src/gone.jpg"_s, "g");
    Recorder rec;
    TVMFileOperation queue(TestSystem(rec));
    // Neither "out" nor "out/deep" exists yet; the move has to create both.
    auto* em = queue.Add(TVMOperationType::otMove, moved, dir.File(u"out/deep/m.jpg"_s), -1, false, false, true);
    auto* ed = queue.Add(TVMOperationType::otDelete, deleted, QString(), -1, false, false, false);
    // The folder still holds a subfolder with a file, so the delete must work through the whole
    // tree.
    auto* et = queue.Add(TVMOperationType::otDelete, dir.File(u"tree"_s), QString(), -1, false, false, false);
    auto* er = queue.Add(TVMOperationType::otRename, renamed, dir.File(u"src/r2.jpg"_s), -1, false, false, false);
    auto* eg = queue.Add(TVMOperationType::otDelete, dir.File(u"src/gone.jpg"_s), QString(), -1, false, false, false);
    // Must follow Add, which refuses a source that is not there.
    QFile::remove(dir.File(u"src/gone.jpg"_s));  // gone before the run: skipped
    ASSERT_TRUE(queue.StartWithWaitForFinish());
    EXPECT_TRUE(em->Success());
    EXPECT_FALSE(QFile::exists(moved));
    EXPECT_EQ(VMReadFileOrMark(dir.File(u"out/deep/m.jpg"_s)), "move me");
    EXPECT_TRUE(ed->Success());
    EXPECT_FALSE(QFile::exists(deleted));
    EXPECT_TRUE(et->Success());
    EXPECT_FALSE(QDir(dir.File(u"tree"_s)).exists());
    EXPECT_TRUE(er->Success());
    EXPECT_EQ(VMReadFileOrMark(dir.File(u"src/r2.jpg"_s)), "r");
    EXPECT_TRUE(eg->IsSkip());
    EXPECT_FALSE(eg->Success());
}

TEST(VMFileOperation, RenameOntoAnExistingPathIsSkipped)
{
    VMTestDir dir;
    const QString from = dir.Write(u"a.jpg"_s, "a");
    dir.Write(u"b.jpg"_s, "b");
    Recorder rec;
    TVMFileOperation queue(TestSystem(rec));
    auto* entry = queue.Add(TVMOperationType::otRename, from, dir.File(u"b.jpg"_s), -1, false, false, false);
    // The run succeeds although nothing was renamed: an occupied target makes the entry a skipped
    // one, and both files keep their content.
    ASSERT_TRUE(queue.StartWithWaitForFinish());
    EXPECT_TRUE(entry->IsSkip());
    EXPECT_FALSE(entry->Success());
    EXPECT_EQ(VMReadFileOrMark(from), "a");
    EXPECT_EQ(VMReadFileOrMark(dir.File(u"b.jpg"_s)), "b");
}

// A source that vanished after Add fails every attempt; nothing is written.
TEST(VMFileOperation, VanishedSourceFailsWithoutATarget)
{
    VMTestDir dir;
    const QString source = dir.Write(u"src/a.jpg"_s, "a");
    Recorder rec;
    TVMFileOperation queue(TestSystem(rec));
    Record(queue, rec);
    auto* entry = queue.Add(TVMOperationType::otCopy, source, dir.File(u"dst/a.jpg"_s), -1, true, false, false);
    // The entry is already queued with its size, so the loss shows only when the copy tries to
    // read the file.
    QFile::remove(source);
    EXPECT_FALSE(queue.StartWithWaitForFinish());
    EXPECT_FALSE(entry->Success());
    // A source that cannot be read gets the same ten attempts as a checksum that does not match.
    EXPECT_EQ(rec.ErrorRetries.size(), 10);
    // Hidden entries are listed so that a temporary file would be found; a folder that was not
    // created gives an empty list as well.
    EXPECT_TRUE(QDir(dir.File(u"dst"_s)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

// Progress comes in pieces, on the queue's thread, growing to the total.
TEST(VMFileOperation, ProgressInPieces)
{
    VMTestDir dir;
    const QString source = dir.Write(u"src/big.bin"_s, QByteArray(10000, 'z'));
    Recorder rec;
    TVMFileOperationSystem system = TestSystem(rec);
    system.ChunkSize = 1000;
    TVMFileOperation queue(system);
    QList<qint64> totals;
    bool wrongThread = false;
    queue.OnProgress = [&](TVMFileOperation*, TVMFileOperationQueue*, int ACurrent, int ATotal, int APercent, qint64,
                           qint64 ATransferred, qint64 ASize, const TmeInfo&, bool&) {
        // Reports must arrive on the application's thread. The handler only notes a breach, and
        // the test checks the note after the run.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) wrongThread = true;
        EXPECT_EQ(ACurrent, 1);
        EXPECT_EQ(ATotal, 1);
        EXPECT_EQ(ASize, 10000);
        // The percentage is rounded down from the bytes done: 3000 of 10000 gives 30.
        EXPECT_EQ(APercent, int(ATransferred * 100 / 10000));
        totals << ATransferred;
    };
    auto* entry = queue.Add(TVMOperationType::otCopy, source, dir.File(u"dst/big.bin"_s), -1, true, false, false);
    EXPECT_TRUE(queue.StartWithWaitForFinish());
    EXPECT_FALSE(wrongThread);
    ASSERT_FALSE(totals.isEmpty());
    // A report of 0 comes before the first piece, so a display can show the entry from its start.
    EXPECT_EQ(totals.first(), 0);
    for (qsizetype i = 1; i < totals.size(); ++i) EXPECT_GT(totals[i], totals[i - 1]);
    EXPECT_EQ(totals.last(), 10000);
    EXPECT_TRUE(entry->Success());
    EXPECT_EQ(VMReadFileOrMark(dir.File(u"dst/big.bin"_s)), QByteArray(10000, 'z'));
}

// A main thread slow to handle the reports, so that the worker's reports of a piece come
// while the last one waits: every entry's last report still shows the total up to its end,
// and the totals never go back.
TEST(VMFileOperation, SlowReportsStillEndAtEachEntrysTotal)
{
    VMTestDir dir;
    Recorder rec;
    TVMFileOperationSystem system = TestSystem(rec);
    system.ChunkSize = 1000;
    TVMFileOperation queue(system);
    QList<qint64> ends;
    for (int i = 0; i < 4; ++i) {
        const qint64 size = 20000 + i * 777;
        // The running sum is the total each entry should end at: sizes of 20000, 20777, 21554 and
        // 22331 give 20000, 40777, 62331 and 84662.
        ends << (ends.isEmpty() ? 0 : ends.last()) + size;
        const QString source = dir.Write(u"src/f%1.bin"_s.arg(i), QByteArray(size, char('a' + i)));
        // Entries 0 and 2 are checked by CRC and the others are not, so both ways of finishing a
        // copy are met in one run.
        ASSERT_NE(queue.Add(TVMOperationType::otCopy, source, dir.File(u"dst/f%1.bin"_s.arg(i)), -1, true, false,
                            i % 2 == 0),
                  nullptr);
    }
    QHash<TVMFileOperationQueue*, qint64> last;
    QList<qint64> totals;
    int calls = 0;
    queue.OnProgress = [&](TVMFileOperation*, TVMFileOperationQueue* AEntry, int, int, int, qint64, qint64 ATotal,
                           qint64, const TmeInfo&, bool&) {
        // The first of every three reports is held up for 2 ms, which gives the worker time to
        // produce more while one is being handled.
        if (++calls % 3 == 1) QThread::msleep(2);
        // Later reports overwrite earlier ones, so the value left is the last total shown for that
        // entry.
        last[AEntry] = ATotal;
        totals << ATotal;
    };
    ASSERT_TRUE(queue.StartWithWaitForFinish());
    // An entry without any report gives -1 and fails here.
    for (int i = 0; i < queue.Count(); ++i) EXPECT_EQ(last.value(queue.Items(i), -1), ends[i]) << i;
    // Equal neighbours are allowed, unlike in the single-file test: the next entry may start with
    // the total the previous one ended at.
    for (qsizetype i = 1; i < totals.size(); ++i) EXPECT_GE(totals[i], totals[i - 1]);
    EXPECT_EQ(totals.last(), queue.TotalSize());
}

// A cancel that arrives while a file is being copied stops the copy at the next piece:
// the run fails and no partial target is left. The cancel comes from the checksum,
// which the worker asks just before it copies.
TEST(VMFileOperation, CancelDuringCopyFailsTheRunWithoutATarget)
{
    VMTestDir dir;
    const QString source = dir.Write(u"src/big.bin"_s, QByteArray(10000, 'z'));
    Recorder rec;
    TVMFileOperationSystem system = TestSystem(rec);
    system.ChunkSize = 1000;
    // The checksum function goes into the queue's constructor, so it cannot name the queue yet.
    // The pointer is filled in once the queue exists and before the run starts.
    TVMFileOperation* self = nullptr;
    system.FileCRC = [&](const QString&, QString& ACrc) {
        self->SetCancel(true);
        // The same checksum at every call rules out a mismatch as the reason for the failure.
        ACrc = u"00000000"_s;
        return true;
    };
    TVMFileOperation queue(system);
    self = &queue;
    Record(queue, rec);
    auto* entry = queue.Add(TVMOperationType::otCopy, source, dir.File(u"dst/big.bin"_s), -1, true, false, true);
    EXPECT_FALSE(queue.StartWithWaitForFinish());
    EXPECT_FALSE(entry->Success());
    // A cancelled copy is not an attempt to repeat, so no pause is asked for.
    EXPECT_EQ(rec.Pauses, 0);
    EXPECT_TRUE(QDir(dir.File(u"dst"_s)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

// The device number of the file system that holds a path, or 0 when the path cannot be examined.
dev_t deviceOf(const QString& APath)
{
    struct stat info{};
    return ::stat(QFile::encodeName(APath).constData(), &info) == 0 ? info.st_dev : 0;
}

// A cancel raised from the progress report that shows the whole of a move: a move whose
// transfer completed is done whatever cancel follows, one cancelled before its transfer
// completed leaves its source and no target. Never a file gone from the source unmarked.
// The report and the worker race, so every case runs many times.
TEST(VMFileOperation, CancelFromTheMovedEntrysOwnReportKeepsTrackOfTheFile)
{
    VMTestDir dir;
    // A second file system for the move done as a copy and a delete.
    QTemporaryDir other(u"/dev/shm/vmfileoptest-XXXXXX"_s);
    // Both conditions are needed: the second folder must exist with a known device, and that
    // device must differ, or the move could be done by a rename after all.
    const bool across = other.isValid() && deviceOf(other.path()) != 0 && deviceOf(other.path()) != deviceOf(dir.Path());
    struct Case
    {
        const char* Name;
        QString TargetFolder;
        bool ByRename;
    };
    // A rename cannot cross file systems, so the target folder alone decides how the move is done.
    // An empty folder marks the second way as impossible here.
    const Case cases[] = {
        {"by rename", dir.File(u"same"_s), true},
        {"copy then delete", across ? other.path() : QString(), false},
    };
    const QByteArray data = VMRandomBytes(5000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The last case: the ones before it have been checked.
        if (c.TargetFolder.isEmpty()) GTEST_SKIP() << "no second file system: /dev/shm is missing or on the work disk";
        int done = 0;
        for (int run = 0; run < 40; ++run) {
            // A new file name in every run keeps the remains of one from being taken for the
            // result of the next.
            const QString source = dir.Write(u"src/m%1.jpg"_s.arg(run), data);
            const QString target = c.TargetFolder + u"/out/m%1.jpg"_s.arg(run);
            Recorder rec;
            TVMFileOperationSystem system = TestSystem(rec);
            // With 5000 bytes the pieces end at 2000, 4000 and 5000, so the report that triggers
            // the cancel belongs to the last of them.
            system.ChunkSize = 2000;
            TVMFileOperation queue(system);
            auto* entry = queue.Add(TVMOperationType::otMove, source, target, -1, true, false, false);
            ASSERT_NE(entry, nullptr);
            queue.OnProgress = [entry](TVMFileOperation*, TVMFileOperationQueue* AEntry, int, int, int, qint64,
                                       qint64 ATotal, qint64, const TmeInfo&, bool& ACancel) {
                // The queue holds one entry, so the total of the run equals the entry's size
                // exactly when the whole file has been transferred.
                if (AEntry == entry && ATotal == entry->Size()) ACancel = true;
            };
            // The result is not checked, because the cancel may come in time or too late. What
            // counts is that the entry's mark agrees with the files.
            queue.StartWithWaitForFinish();
            const bool sourceThere = QFile::exists(source);
            const bool targetThere = QFile::exists(target);
            QString fault;
            // For a move done as a copy and a delete, a source that is still there is accepted, as
            // long as the target is whole.
            if (entry->Success()) {
                ++done;
                if (VMReadFileOrMark(target) != data) fault = u"done without the whole target"_s;
                // A move by rename has its source gone with the move itself.
                else if (c.ByRename && sourceThere) fault = u"done by rename with the source left"_s;
            } else if (!sourceThere) {
                // Without its source, an entry not marked as done is wrong either way: the file is
                // at the target without the caller knowing, or it is nowhere.
                fault = targetThere ? u"moved but not marked done"_s : u"lost"_s;
            } else if (targetThere) {
                fault = u"copied but not marked done"_s;
            } else if (VMReadFileOrMark(source) != data) {
                fault = u"source changed"_s;
            }
            // No piece of an unfinished copy is left.
            if (fault.isEmpty()
                && !QDir(c.TargetFolder + u"/out"_s)
                        .entryList({u"m%1.jpg.*"_s.arg(run)}, QDir::Files | QDir::Hidden)
                        .isEmpty())
                fault = u"pieces left"_s;
            // A cancel must end the entry at once; a pause would mean that another attempt was
            // planned.
            if (fault.isEmpty() && rec.Pauses != 0) fault = u"retried after the cancel"_s;
            EXPECT_TRUE(fault.isEmpty()) << "run " << run << ": " << fault.toStdString();
            if (!fault.isEmpty()) break;
        }
        // Nothing can stop a rename once it has returned.
        if (c.ByRename) {
            EXPECT_EQ(done, 40);
        }
    }
}

// Run from a worker, as the import does, while the main thread serves the events; the
// delay event fires once the run is older than the delay.
TEST(VMFileOperation, RunFromAWorkerWithDelayEvent)
{
    VMTestDir dir;
    const QString a = dir.Write(u"src/a.jpg"_s, "a");
    const QString b = dir.Write(u"src/b.jpg"_s, "b");
    Recorder rec;
    TVMFileOperationSystem system = TestSystem(rec);
    // Atomic because the progress handler advances it on the main thread while the queue may read
    // it from another one.
    std::atomic<quint32> now{100};
    system.TickCount = [&] { return now.load(); };
    TVMFileOperation queue(system);
    int delayed = 0;
    bool wrongThread = false;
    queue.OnDelayStart = [&](TVMFileOperation*) { ++delayed; };
    queue.OnProgress = [&](TVMFileOperation*, TVMFileOperationQueue*, int, int, int, qint64, qint64, qint64,
                           const TmeInfo&, bool&) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) wrongThread = true;
        // Each report moves the clock on by 600 ticks, so the run grows older than the delay
        // without any real waiting.
        now = now + 600;
    };
    queue.Add(TVMOperationType::otCopy, a, dir.File(u"dst/a.jpg"_s), -1, true, false, false);
    queue.Add(TVMOperationType::otCopy, b, dir.File(u"dst/b.jpg"_s), -1, true, false, false);
    // The call blocks until the run ends, so it gets a thread of its own and leaves the main one
    // free to handle events.
    auto result = std::async(std::launch::async, [&] { return queue.StartWithWaitForFinish(); });
    QElapsedTimer bound;
    bound.start();
    // The handlers run on this thread and need its events processed; a plain wait for the result
    // would hold them up. The limit of 20 seconds ends the loop if the run hangs.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && bound.elapsed() < 20000)
        QCoreApplication::processEvents();
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(wrongThread);
    // The delay event comes once, however far the later reports push the clock.
    EXPECT_EQ(delayed, 1);
    EXPECT_EQ(VMReadFileOrMark(dir.File(u"dst/b.jpg"_s)), "b");
    EXPECT_FALSE(queue.Running());
}

TEST(VMFileOperation, StartRefusedWhileRunning)
{
    VMTestDir dir;
    const QString a = dir.Write(u"src/a.jpg"_s, "a");
    Recorder rec;
    TVMFileOperation queue(TestSystem(rec));
    // Starts as true, so the test also fails if the handler is not called.
    bool secondStart = true;
    // The second start is made from inside the running queue. It must be refused without
    // disturbing the first, which still succeeds.
    queue.OnStart = [&](TVMFileOperation* AQueue, int, qint64, bool&) { secondStart = AQueue->Start(); };
    queue.Add(TVMOperationType::otCopy, a, dir.File(u"dst/a.jpg"_s), -1, true, false, false);
    EXPECT_TRUE(queue.StartWithWaitForFinish());
    EXPECT_FALSE(secondStart);
}

}  // namespace

// The system's CRC check on files around the CRC's piece size, copied in pieces that do
// not line up with it, and an entry whose source an earlier entry has just replaced: every
// copy passes its check at the first attempt and equals what its source was at its turn.
TEST(VMFileOperation, SystemCrcCheckAcrossPiecesAndReplacedSources)
{
    constexpr qsizetype MiB = 1048576;
    const qsizetype sizes[] = {0, 1, MiB - 1, MiB, MiB + 1, 3 * MiB + 5};
    // The second size does not divide a MiB: its fourth piece runs from 900000 to 1200000, across
    // the boundary at 1048576.
    for (const qint64 chunk : {qint64(MiB), qint64(300000)}) {
        SCOPED_TRACE(chunk);
        VMTestDir dir;
        Recorder rec;
        TVMFileOperationSystem system = TestSystem(rec);
        system.ChunkSize = chunk;
        TVMFileOperation queue(system);
        Record(queue, rec);
        QList<QPair<QString, QByteArray>> expected;
        // Each of the six sizes comes up four times.
        for (int i = 0; i < 24; ++i) {
            const QByteArray data = VMRandomBytes(sizes[i % std::size(sizes)], quint32(i + 1));
            const QString source = dir.Write(u"src/f%1.bin"_s.arg(i), data);
            const QString target = dir.File(u"dst/f%1.bin"_s.arg(i));
            // Entries 4, 9, 14 and 19 are moves, with sizes of MiB + 1, MiB, MiB - 1 and 1 byte.
            ASSERT_NE(queue.Add(i % 5 == 4 ? TVMOperationType::otMove : TVMOperationType::otCopy, source, target, -1,
                                true, false, true),
                      nullptr);
            expected.append({target, data});
        }
        // "later.bin" is replaced by the copy of "first.bin" before its own turn.
        const QByteArray first = VMRandomBytes(2 * MiB + 9, 100);
        // Old and new content have the same length, so only the bytes tell them apart. A checksum
        // taken from the old content would not match the copy.
        const QString later = dir.Write(u"src/later.bin"_s, VMRandomBytes(2 * MiB + 9, 101));
        // The order of these two entries matters: the second reads what the first has written,
        // which is why the content of "first.bin" is expected at its target.
        ASSERT_NE(queue.Add(TVMOperationType::otCopy, dir.Write(u"src/first.bin"_s, first), later, -1, true, false, true),
                  nullptr);
        ASSERT_NE(queue.Add(TVMOperationType::otCopy, later, dir.File(u"dst/later.bin"_s), -1, true, false, true),
                  nullptr);
        expected.append({dir.File(u"dst/later.bin"_s), first});

        ASSERT_TRUE(queue.StartWithWaitForFinish());
        // A checksum that was out of date could be hidden by a successful retry, so the absence of
        // errors is checked as well as the content.
        EXPECT_TRUE(rec.ErrorRetries.isEmpty());
        for (const auto& [target, data] : expected) EXPECT_EQ(VMReadFileOrMark(target), data) << target.toStdString();
        // There are 25 files: 24 from the loop and "later.bin". The copy of "first.bin" went into
        // "src" and does not count.
        EXPECT_EQ(QDir(dir.File(u"dst"_s)).entryList(QDir::Files).size(), expected.size());  // no pieces left
    }
}
