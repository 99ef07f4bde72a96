#include "Form_Main.h"
#include "QeBrowserHost.h"
#include "QeHostTestUtil.h"
#include "QecrAPI.h"
#include "VMCatalog.h"

#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

namespace {

// The API layer over the main form's catalog and media object: the catalog's events reach
// the API as in the program.
}  // namespace

// Items added to the form's catalog, the loaders started: the page is told the thumbnails
// are ready and loads each item's plain thumbnail, fitted into the renderer's 400 by 400.
TEST(QeThumbnailEndToEndTest, ThePageGetsReadyThumbnailsAndLoadsThem)
{
    VMTestDir dir;
    const QByteArray page = TestPage();
    ASSERT_FALSE(page.isEmpty());
    WriteProgram(dir, page);
    const QString wide = WriteJpeg(dir, u"card/DCIM/wide.jpg"_s, 800, 600);
    const QString tall = WriteJpeg(dir, u"card/DCIM/tall.jpg"_s, 300, 400);
    TRecord record;
    TBoxScope boxes(record);
    TFormMainSetup setup = MakeSetup(dir, record);
    setup.CreateKernel = [] { return std::unique_ptr<TqecrKernel>(std::make_unique<TAPICore>()); };
    TFormMain form(std::move(setup));
    ASSERT_TRUE(form.Initialized());
    form.show();
    QWebEnginePage* browser = nullptr;
    ASSERT_TRUE(VMPumpUntil([&] { return !form.FirstStart() && (browser = form.Browser()->Page()); }));
    EXPECT_EQ(WaitForScript(browser, u"typeof request"_s, u"function"_s), u"function"_s);

    TVMCatalog* catalog = form.Core()->Catalog();
    ASSERT_NE(catalog, nullptr);
    TcaItem* first = catalog->Items().Add(wide, nullptr);
    TcaItem* second = catalog->Items().Add(tall, nullptr);
    ASSERT_TRUE(first && second);
    TqeAPI& api = QeAPIOf(form.Core());
    {
        QMutexLocker lock(&api.ThumbnailLock());
        api.ThumbnailRequestItems() = {first, second};
    }
    catalog->StartThumbThread();

    const QString pictures = u"[%1, %2].map(function (k) { return window.pictures[k]; }).join()"_s.arg(
        u"'%1'"_s.arg(first->ID()), u"'%1'"_s.arg(second->ID()));
    EXPECT_EQ(WaitForScript(browser, pictures, u"ok 400x300,ok 300x400"_s), u"ok 400x300,ok 300x400"_s);
    // Every item was named ready, none broken.
    QStringList ids{first->ID(), second->ID()};
    ids.sort();
    const QString readyPushes = u"window.pushes.filter(function (p) { return p.event == 'SES_THUMBNAIL_READY'; })"_s;
    EXPECT_EQ(WaitForScript(browser,
                            readyPushes + u".map(function (p) { return (p.context.items || []).join(); })"
                                          ".join().split(',').filter(function (s) { return s; }).sort().join()"_s,
                            ids.join(u',')),
              ids.join(u','));
    EXPECT_EQ(WaitForScript(browser, readyPushes + u".some(function (p) { return 'brokenItems' in p.context; })"_s,
                            u"false"_s),
              u"false"_s);
    catalog->StopThumbThread();
}
