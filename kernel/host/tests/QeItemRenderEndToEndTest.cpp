// vmthumb answers composed by the item renderer for the current goods, made on the render
// pool while the browser's (main) thread stays free.

#include "Form_Main.h"
#include "QeBrowserHost.h"
#include "QeHostTestUtil.h"
#include "QecrAPI.h"
#include "VMCatalog.h"
#include "VMGoods.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

namespace {

// Holds the pictures until released, and notes whether the services they use were freed
// meanwhile; outlives the services.
struct TPictureGate
{
    std::atomic<bool> Started{false};
    std::atomic<bool> Release{false};
    std::atomic<bool> Freed{false};
    std::atomic<bool> FreedWhileDrawing{false};
};

// The API's services as the program has them, noting the threads the pictures are made on.
class TThreadNotingServices final : public TqeAPIServices
{
public:
    ~TThreadNotingServices() override
    {
        if (Gate) Gate->Freed = true;
    }
    QImage GetThumbnail(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha, bool ANatural, bool AUseDisplayBuffer) override
    {
        if (QThread::currentThread() == qApp->thread()) {
            ++OnMainThread;
        } else {
            ++Elsewhere;
            HoldForTicks();
        }
        if (const std::shared_ptr<TPictureGate> gate = Gate) {
            gate->Started = true;
            QElapsedTimer bound;
            bound.start();
            while (!gate->Release && bound.elapsed() < 30000) QThread::msleep(1);
            if (gate->Freed) {
                gate->FreedWhileDrawing = true;
                return QImage();
            }
        }
        return TqeAPIServices::GetThumbnail(AGoods, AItem, AAlpha, ANatural, AUseDisplayBuffer);
    }
    // Set before the pictures are asked for.
    std::shared_ptr<TPictureGate> Gate;
    std::atomic<int> OnMainThread{0};
    std::atomic<int> Elsewhere{0};
    // Counted by a timer of the main thread. While holding, each picture is made only after
    // two more ticks: a main thread that waits for the picture never ticks, and the picture
    // then counts as made without ticks (after a generous bound, once).
    std::atomic<int> Ticks{0};
    std::atomic<bool> Holding{false};
    std::atomic<int> MadeWithoutTicks{0};

private:
    void HoldForTicks()
    {
        if (!Holding || MadeWithoutTicks > 0) return;
        const int start = Ticks;
        QElapsedTimer bound;
        bound.start();
        while (Holding && Ticks < start + 2) {
            if (bound.elapsed() > 30000) {
                ++MadeWithoutTicks;
                return;
            }
            QThread::msleep(1);
        }
    }
};

class QeItemRenderEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QByteArray page = TestPage();
        ASSERT_FALSE(page.isEmpty());
        WriteProgram(Dir, page);
        TFormMainSetup setup = MakeSetup(Dir, Record);
        setup.CreateKernel = [] { return std::unique_ptr<TqecrKernel>(std::make_unique<TAPICore>()); };
        Form = std::make_unique<TFormMain>(std::move(setup));
        ASSERT_TRUE(Form->Initialized());
        Form->show();
        ASSERT_TRUE(VMPumpUntil([&] { return !Form->FirstStart() && (Browser = Form->Browser()->Page()); }));
        EXPECT_EQ(WaitForScript(Browser, u"typeof picture"_s, u"function"_s), u"function"_s);
        auto services = std::make_unique<TThreadNotingServices>();
        Services = services.get();
        QeAPIOf(Form->Core()).SetServices(std::move(services));
        // A 127 x 89 plain print as the current goods.
        TcmGoods* goods = Form->Core()->GoodsList()->Append();
        goods->GoodsType = u"PRA"_s;
        goods->GoodsId = u"1"_s;
        goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
        goods->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
        goods->PrintSetting.BaseAspectX = 127;
        goods->PrintSetting.BaseAspectY = 89;
        goods->PrintSetting.BaseWidth = 1500;
        goods->PrintSetting.BaseHeight = 1051;
        Form->Core()->SetCurrentGoods(goods);
    }

    // Items whose catalog thumbnails are loaded.
    QList<TcaItem*> AddItems(int ACount)
    {
        TVMCatalog* catalog = Form->Core()->Catalog();
        QList<TcaItem*> items;
        for (int i = 0; i < ACount; ++i)
            items << catalog->Items().Add(WriteJpeg(Dir, u"card/DCIM/IMG_%1.jpg"_s.arg(i), 800, 600), nullptr);
        catalog->StartThumbThread();
        EXPECT_TRUE(VMPumpUntil(
            [&] {
                for (TcaItem* item : items)
                    if (!item->HasThumbnail()) return false;
                return true;
            },
            20000));
        catalog->StopThumbThread();
        return items;
    }

    VMTestDir Dir;
    TRecord Record;
    std::unique_ptr<TBoxScope> Boxes = std::make_unique<TBoxScope>(Record);
    std::unique_ptr<TFormMain> Form;
    QWebEnginePage* Browser = nullptr;
    TThreadNotingServices* Services = nullptr;
};

TEST_F(QeItemRenderEndToEndTest, ThePageGetsTheItemAsItWillPrint)
{
    const QList<TcaItem*> items = AddItems(1);
    ASSERT_EQ(items.size(), 1);
    const QString id = items[0]->ID();
    Browser->runJavaScript(u"picture('print', 'vmthumb://%1'); picture('nude', 'vmthumb://%1?nude=1');"_s.arg(id));
    EXPECT_EQ(WaitForScript(Browser, u"window.pictures.print + '|' + window.pictures.nude"_s,
                            u"ok 400x320|ok 400x300"_s),
              u"ok 400x320|ok 400x300"_s);
    EXPECT_EQ(Services->OnMainThread.load(), 0);
    EXPECT_GE(Services->Elsewhere.load(), 2);
}

TEST_F(QeItemRenderEndToEndTest, TheMainThreadKeepsTickingWhileFiftyRender)
{
    const QList<TcaItem*> items = AddItems(50);
    ASSERT_EQ(items.size(), 50);
    QStringList calls;
    // Keyed apart from the item ids, under which the page stores the plain pictures it asks
    // for when the thumbnails are announced ready.
    for (TcaItem* item : items) calls << u"picture('print_%1', 'vmthumb://%1');"_s.arg(item->ID());
    // Each picture waits for two ticks of the main thread's timer: the thread counts prove
    // where the pictures are made, the ticks that the main thread stays free meanwhile.
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++Services->Ticks; });
    ticker.start();
    Services->Holding = true;
    Browser->runJavaScript(calls.join(QString()));
    const QString done = u"Object.keys(window.pictures).filter(function (k) { return window.pictures[k] == 'ok 400x320'; }).length"_s;
    EXPECT_EQ(WaitForScript(Browser, done, u"50"_s), u"50"_s)
        << WaitForScript(Browser, u"JSON.stringify(window.pictures)"_s, QString(), 100).toStdString();
    Services->Holding = false;
    ticker.stop();
    EXPECT_EQ(Services->MadeWithoutTicks.load(), 0) << "a picture was made while the main thread stood still";
    EXPECT_GE(Services->Elsewhere.load(), 50);
    EXPECT_EQ(Services->OnMainThread.load(), 0);
}

// The form closing while a picture is being made frees the kernel, and the services the
// picture uses, only once it is made.
TEST_F(QeItemRenderEndToEndTest, ClosingTheFormWaitsForAPictureBeingMade)
{
    const QList<TcaItem*> items = AddItems(1);
    ASSERT_EQ(items.size(), 1);
    const auto gate = std::make_shared<TPictureGate>();
    Services->Gate = gate;
    Browser->runJavaScript(u"picture('held', 'vmthumb://%1');"_s.arg(items[0]->ID()));
    ASSERT_TRUE(VMPumpUntil([&] { return gate->Started.load(); }, 30000));
    // Let go a moment after the form began its clean-up: a form that does not wait frees the
    // services meanwhile.
    std::thread releaser([&] {
        QThread::msleep(300);
        gate->Release = true;
    });
    Form->Finalize();
    releaser.join();
    EXPECT_TRUE(gate->Freed);
    EXPECT_FALSE(gate->FreedWhileDrawing);
}

}  // namespace
