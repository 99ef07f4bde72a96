// The catalog's copy thread: which items it takes, waiting for research, failures.
#include "VMCatalog.h"

#include "VMTestDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// The copy thread runs beside the test's own thread, and its calls, such as OnCopied, arrive on
// the test's thread. So a test adds items and sets handlers, starts the copy thread, then pumps
// events until the flag or count it waits for has changed.
class CatalogCopy : public ::testing::Test
{
protected:
    VMTestDir FDir;
    TVMCatalog FCatalog;
    std::atomic<int> FIdle{0};

    void SetUp() override
    {
        // A wait of any length becomes about 1 ms. Requests for exactly 100 ms are counted as idle
        // rounds; if the catalog asked for another length when idle, FIdle would stand still and
        // PumpIdle would run into its bound.
        FCatalog.Sleeper = [this](int AMs) {
            if (AMs == 100) ++FIdle;
            QThread::msleep(1);
        };
    }
    // Stopping here matters because FIdle is destroyed before FCatalog, and the Sleeper still
    // writes to it while the thread runs.
    void TearDown() override { FCatalog.StopCopyThread(); }

    TcaItem* AddItem(const QString& AName, qint64 ASize, const QString& ACopyPath)
    {
        TcaItem* item = FCatalog.Items().Add(FDir.Write(u"src/"_s + AName, QByteArray(16, 'x')), nullptr);
        EXPECT_NE(item, nullptr);
        // The size limit is tested against this set value, not the 16 bytes on disk.
        item->SetFileSize(ASize);
        item->SetCopyPath(ACopyPath);
        item->SetIsLoadThumbnailDone(true);
        return item;
    }
    // Serves the thread's calls until ACondition holds; false after the bound.
    static bool PumpUntil(const std::function<bool()>& ACondition)
    {
        QElapsedTimer bound;
        bound.start();
        while (!ACondition() && bound.elapsed() < 20000) QCoreApplication::processEvents();
        // Asked once more, so that a condition met in the last round counts even when the bound
        // has passed.
        return ACondition();
    }
    // Lets the thread go idle a few more times.
    void PumpIdle()
    {
        const int start = FIdle;
        // With FIdle at 12 this waits for 17.
        ASSERT_TRUE(PumpUntil([&] { return FIdle >= start + 5; }));
    }
};

TEST_F(CatalogCopy, TooLargeFileIsNeverTaken)
{
    FCatalog.CopyCandidateAllowSize = 1000000;
    // The limit is inclusive: 1000000 is still copied, 2000000 is not.
    TcaItem* big = AddItem(u"big.jpg"_s, 2000000, FDir.File(u"dst/big.jpg"_s));
    TcaItem* small = AddItem(u"small.jpg"_s, 1000000, FDir.File(u"dst/small.jpg"_s));
    QList<TcaItem*> copied;
    FCatalog.OnCopied = [&](TVMCatalog*, TcaItem* AItem) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        copied << AItem;
    };
    FCatalog.StartCopyThread();
    ASSERT_TRUE(PumpUntil([&] { return small->IsCopied(); }));
    // Gives the thread further rounds in which it could take the big file; without them the checks
    // below might only show that it had not got there yet.
    PumpIdle();
    EXPECT_EQ(copied, QList<TcaItem*>({small}));
    EXPECT_FALSE(big->IsCopied());
    EXPECT_TRUE(QFile::exists(FDir.File(u"dst/small.jpg"_s)));
    EXPECT_FALSE(QFile::exists(FDir.File(u"dst/big.jpg"_s)));
}

TEST_F(CatalogCopy, AllResearchedWaitsForEveryThumbnail)
{
    FCatalog.CopyCandidateIsAllReserched = true;
    TcaItem* a = AddItem(u"a.jpg"_s, 16, FDir.File(u"dst/a.jpg"_s));
    TcaItem* b = AddItem(u"b.jpg"_s, 16, QString());  // not to be copied, but not researched yet
    // An item without a copy path still holds back all the others until its thumbnail is done.
    b->SetIsLoadThumbnailDone(false);
    FCatalog.StartCopyThread();
    PumpIdle();
    EXPECT_FALSE(a->IsCopied());
    b->SetIsLoadThumbnailDone(true);
    ASSERT_TRUE(PumpUntil([&] { return a->IsCopied(); }));
    EXPECT_TRUE(QFile::exists(FDir.File(u"dst/a.jpg"_s)));
}

// A target that cannot be written: without a handler the file is tried again and
// again; a handler that says stop leaves the thread idle.
TEST_F(CatalogCopy, FailedCopyRetriedUnlessTheHandlerStops)
{
    // The target's parent is a plain file, so neither the folder nor the copy can be made there.
    FDir.Write(u"blocker"_s, "a file where a folder should be");
    TcaItem* item = AddItem(u"a.jpg"_s, 16, FDir.File(u"blocker/a.jpg"_s));
    std::atomic<int> chosen{0};
    // Used only as a counter of choices. The bool stays as it came, so reaching 3 shows the same
    // item being chosen again after failing.
    FCatalog.OnGetCopySkip = [&](TVMCatalog*, TcaItem*, bool&) { ++chosen; };
    FCatalog.StartCopyThread();
    ASSERT_TRUE(PumpUntil([&] { return chosen >= 3; }));
    FCatalog.StopCopyThread();
    EXPECT_FALSE(FCatalog.IsCopyThreadRunning());
    EXPECT_FALSE(item->IsCopied());

    int failures = 0;
    // Set while no thread runs. AContinue arrives false and is left so, which ends the copying
    // after one failure.
    FCatalog.OnCopyFailed = [&](TVMCatalog*, TcaItem* AItem, bool& AContinue) {
        EXPECT_EQ(AItem, item);
        EXPECT_FALSE(AContinue);
        ++failures;
    };
    FCatalog.StartCopyThread();
    ASSERT_TRUE(PumpUntil([&] { return failures == 1; }));
    PumpIdle();
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(item->IsCopied());
}

TEST_F(CatalogCopy, WaitCopyAllServesTheThread)
{
    TcaItem* a = AddItem(u"a.jpg"_s, 16, FDir.File(u"dst/a.jpg"_s));
    TcaItem* b = AddItem(u"b.jpg"_s, 16, FDir.File(u"dst/b.jpg"_s));
    FCatalog.StartCopyThread();
    // Nothing pumps here, so whatever the copy thread needs from this thread must be served inside
    // the wait.
    FCatalog.WaitCopyAll();
    EXPECT_TRUE(a->IsCopied());
    EXPECT_TRUE(b->IsCopied());
    EXPECT_TRUE(QFile::exists(FDir.File(u"dst/b.jpg"_s)));
}

TEST_F(CatalogCopy, StopWithoutThreadReturns)
{
    EXPECT_FALSE(FCatalog.IsCopyThreadRunning());
    FCatalog.StopCopyThread();
    // A second stop must return just as the first does.
    FCatalog.StopCopyThread();
    EXPECT_FALSE(FCatalog.IsCopyThreadRunning());
}

}  // namespace
