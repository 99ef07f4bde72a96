// How the queue's copy moves the bytes: in the kernel between files of one file system,
// through its buffer for files the kernel will not copy (files of /proc report a size of
// 0 and give their bytes only to reads), with the pieces, the date and the content kept.
#include "VMFileOperation.h"

#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Pauses return at once and the meter starts no thread, so the piece size is the one setting that
// differs between the tests.
TVMFileOperationSystem QuietSystem(qint64 AChunk)
{
    TVMFileOperationSystem system;
    system.Sleep = [](int, const std::function<bool()>&) {};
    system.MeterClock.StartThread = false;
    system.ChunkSize = AChunk;
    return system;
}

TEST(VMFileOperationCopyPaths, ContentDateAndPiecesOverSizes)
{
    struct TCase
    {
        qint64 Size;
        qint64 Chunk;
    };
    // Covers an empty file, a single byte, exactly one piece, one byte more than a piece, and
    // several pieces with a short rest: 5000 bytes in pieces of 999 make five full ones and 5
    // bytes over.
    const TCase cases[] = {{0, 1000},    {1, 1000},   {1000, 1000},
                           {1001, 1000}, {5000, 999}, {3 * 1024 * 1024 + 17, 1024 * 1024}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Size);
        VMTestDir dir;
        QByteArray data(qsizetype(c.Size), Qt::Uninitialized);
        // The pattern repeats after 251 bytes, which divides none of the piece sizes, so a piece
        // written at the wrong place changes the content.
        for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 131 % 251);
        const QString source = dir.Write(u"src/a.bin"_s, data);
        QFile stamped(source);
        ASSERT_TRUE(stamped.open(QIODevice::ReadWrite));
        // A date in the past cannot match by chance: a target left with its time of writing would
        // fail the comparison below.
        ASSERT_TRUE(stamped.setFileTime(QDateTime(QDate(2021, 5, 6), QTime(7, 8, 10)), QFileDevice::FileModificationTime));
        stamped.close();
        TVMFileOperation queue(QuietSystem(c.Chunk));
        QList<qint64> totals;
        queue.OnProgress = [&](TVMFileOperation*, TVMFileOperationQueue*, int, int, int, qint64, qint64 ATransferred,
                               qint64, const TmeInfo&, bool&) { totals << ATransferred; };
        ASSERT_NE(queue.Add(TVMOperationType::otCopy, source, dir.File(u"dst/a.bin"_s), -1, true, false, false),
                  nullptr);
        EXPECT_TRUE(queue.StartWithWaitForFinish());
        EXPECT_EQ(VMReadFileOrMark(dir.File(u"dst/a.bin"_s)), data);
        EXPECT_EQ(QFileInfo(dir.File(u"dst/a.bin"_s)).lastModified(), QFileInfo(source).lastModified());
        ASSERT_FALSE(totals.isEmpty());
        // The totals must grow strictly, so the empty file passes with a single report of 0.
        for (qsizetype i = 1; i < totals.size(); ++i) EXPECT_GT(totals[i], totals[i - 1]);
        EXPECT_EQ(totals.last(), c.Size);
        // Hidden files are counted as well, so a leftover temporary file would make this 2.
        EXPECT_EQ(QDir(dir.File(u"dst"_s)).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

TEST(VMFileOperationCopyPaths, FilesTheKernelWillNotCopyGoThroughTheBuffer)
{
    const QString source = u"/proc/version"_s;
    const QByteArray expected = VMReadFileOrMark(source);
    // The test needs a file that reports no size and still gives bytes when read; where the system
    // has none there is nothing to check.
    if (expected.isEmpty() || QFileInfo(source).size() != 0) GTEST_SKIP() << "no /proc file of size 0 with content";
    VMTestDir dir;
    TVMFileOperation queue(QuietSystem(4096));
    ASSERT_NE(queue.Add(TVMOperationType::otCopy, source, dir.File(u"version"_s), -1, true, false, false), nullptr);
    EXPECT_TRUE(queue.StartWithWaitForFinish());
    EXPECT_EQ(VMReadFileOrMark(dir.File(u"version"_s)), expected);
}

}  // namespace
