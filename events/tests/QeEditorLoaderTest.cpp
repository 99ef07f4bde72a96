// The delayed loads: their delays, one at a time, equal requests queued once, and loads that
// must never reach the editor (item left, pigeon killed); loaders register when they start.

#include "QeEditorFixture.h"

#include "QeClass.h"

#include <QElapsedTimer>

namespace QeEventsTest {
namespace {

class QeEditorLoaderTest : public TEditorTest
{
protected:
    void SetUp() override
    {
        TEditorTest::SetUp();
        Editor->Timing.PhotoLoadDelay = 80;
        Editor->Timing.CustomImageLoadDelay = 10;
        Editor->Timing.LoaderCheckStep = 5;
    }

    // Pumps events until ADone or ATimeoutMs; true when done.
    static bool WaitFor(const std::function<bool()>& ADone, int ATimeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!ADone()) {
            if (timer.elapsed() > ATimeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return true;
    }

    // Pumps events for AMs.
    static void Pump(int AMs)
    {
        WaitFor([] { return false; }, AMs);
    }

    // The photo's full picture has arrived: the item's work bitmap is the file's 600 x 400
    // picture (fitted into the view size 600), not the 300 x 200 thumbnail.
    static bool FullPhoto(TcaItem* AItem) { return AItem->HasBitmap() && AItem->Bitmap()->Width() == 600; }
};

TEST_F(QeEditorLoaderTest, ThePhotoArrivesAfterItsDelayAndCustomImagesAfterIt)
{
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    TcaItem* stamp = AddPhoto(u"s"_s, 400, 400, qRgb(200, 0, 0), 50, 50, 400, 400);
    QElapsedTimer timer;
    timer.start();
    Open(item);
    ASSERT_TRUE(item->HasBitmap());
    EXPECT_EQ(item->Bitmap()->Width(), 300);
    EXPECT_EQ(Editor->PhotoLayer()->Bitmap.Width(), 300);
    ASSERT_TRUE(WaitFor([&] { return FullPhoto(item); }));
    EXPECT_GE(timer.elapsed(), 80);
    EXPECT_EQ(Editor->PhotoLayer()->Bitmap.Width(), 600);

    // A custom image: its own load, 10 ms later, at its slot's size.
    timer.restart();
    Operation("EDIT_OP_APPLY_STAMP", {{"stampId", stamp->ID().toStdString()}, {"targetStampIndex", -1}});
    ASSERT_TRUE(WaitFor([&] { return stamp->HasBitmap() && stamp->Bitmap()->Width() > 50; }));
    EXPECT_GE(timer.elapsed(), 10);
    ASSERT_EQ(Editor->CustomImageLayers().size(), 1u);
    EXPECT_EQ(Editor->CustomImageLayers()[0]->Bitmap.Width(), stamp->Bitmap()->Width());
}

TEST_F(QeEditorLoaderTest, LoadsRunOneAtATimeAndAnEqualRequestIsQueuedOnce)
{
    Editor->Timing.PhotoLoadDelay = 100000;
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    ASSERT_TRUE(Editor->HasCurrentDelayLoader());
    EXPECT_EQ(Editor->DelayLoaderCount(), 0);
    // The running one and one queued request of another size.
    Editor->AddDelayLoader(nullptr, -1, 600, 0, 100000, false);
    EXPECT_EQ(Editor->DelayLoaderCount(), 0);
    Editor->AddDelayLoader(nullptr, -1, 1200, 0, 100000, false);
    Editor->AddDelayLoader(nullptr, -1, 1200, 0, 100000, false);
    EXPECT_EQ(Editor->DelayLoaderCount(), 1);
    // Only the started loader is registered with the pigeon.
    EXPECT_EQ(Kernel->Pigeon()->GetRoutePointNames().size(), 1);
}

TEST_F(QeEditorLoaderTest, AWaitingLoadNeverCompletesAfterAnItemChange)
{
    Editor->Timing.PhotoLoadDelay = 150;
    TcaItem* first = AddPhoto(u"a"_s, 3000, 2000);
    TcaItem* second = AddPhoto(u"b"_s, 3000, 2000, qRgb(200, 200, 0));
    Open(first);
    Operation("EDIT_OP_NEXT_ITEM");
    ASSERT_EQ(Editor->Item(), second);
    ASSERT_TRUE(WaitFor([&] { return FullPhoto(second); }));
    Pump(100);
    EXPECT_FALSE(FullPhoto(first));
}

TEST_F(QeEditorLoaderTest, AKilledPigeonStopsTheLoad)
{
    Editor->Timing.PhotoLoadDelay = 150;
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    Kernel->NewPigeon();
    Pump(400);
    EXPECT_FALSE(FullPhoto(item));
    EXPECT_EQ(Editor->PhotoLayer()->Bitmap.Width(), 300);
    // The loader ended; the reference to it went with it.
    EXPECT_TRUE(WaitFor([&] { return !Editor->HasCurrentDelayLoader(); }));
}

TEST_F(QeEditorLoaderTest, ALoadWithoutAPictureLetsTheNextOneRun)
{
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    TcaItem* stamp = AddPhoto(u"s"_s, 400, 400, qRgb(200, 0, 0), 50, 50, 400, 400);
    // The photo's file has gone: its load yields nothing.
    QFile::remove(item->FilePath());
    Open(item);
    Operation("EDIT_OP_APPLY_STAMP", {{"stampId", stamp->ID().toStdString()}, {"targetStampIndex", -1}});
    ASSERT_TRUE(WaitFor([&] { return stamp->HasBitmap() && stamp->Bitmap()->Width() > 50; }));
    EXPECT_TRUE(WaitFor([&] { return !Editor->HasCurrentDelayLoader(); }));
    EXPECT_EQ(item->Bitmap()->Width(), 300);
}

}  // namespace
}  // namespace QeEventsTest
