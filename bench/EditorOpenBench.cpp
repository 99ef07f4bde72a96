// EDIT_OP_OPEN on a generated 24-megapixel camera JPEG (6000 x 4000), from the request text to
// the reply (the first frame, drawn from the thumbnail) and on to the hand-over of the full
// picture at the view's size by the delayed loader, beside `vipsthumbnail` of the same file to
// that size in the same run. Aim: the hand-over within 1.5 times vipsthumbnail's time.
// The editor's own waits (500 ms around showing the view, 800 ms before the full load) are
// set to 0, so that the figures are the work alone. The item's thumbnail exists before the
// open, as the item list has made it by then.
// Run: EditorOpenBench

#include "BenchKernel.h"
#include "BenchReport.h"
#include "QeAPI.h"
#include "QeEditor.h"
#include "QeEditorView.h"
#include "QeEvents.h"
#include "QeSocket.h"
#include "QecrEditor.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMMedia.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr int PhotoWidth = 6000;
constexpr int PhotoHeight = 4000;

using TEditorKernel = TBenchKernel<TqecrEditor>;

QTemporaryDir* g_dir = nullptr;
QString g_photo;
TVMMedia* g_media = nullptr;
TVMCatalog* g_catalog = nullptr;
TEditorKernel* g_kernel = nullptr;
TcaItem* g_item = nullptr;
std::string g_reply;
int g_viewSize = 0;  // the loader's aim: the photo layer's larger side in view pixels
double g_best[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::max()};  // first frame, hand-over, vipsthumbnail

void makePhoto()
{
    g_photo = g_dir->path() + QStringLiteral("/DCIM/IMG_0001.JPG");
    QDir().mkpath(g_dir->path() + QStringLiteral("/DCIM"));
    QImage image(PhotoWidth, PhotoHeight, QImage::Format_RGB32);
    for (int y = 0; y < PhotoHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < PhotoWidth; ++x)
            line[x] = qRgb((x * 255) / PhotoWidth, (y * 255) / PhotoHeight, ((x ^ y) * 7) & 0xFF);
    }
    image.save(g_photo, "JPEG", 92);
}

void setUp()
{
    g_dir = new QTemporaryDir;
    makePhoto();
    g_media = new TVMMedia;
    g_kernel = new TEditorKernel;
    g_kernel->SetMedia(g_media);
    BenchSetUpKernel(*g_kernel, g_dir->path(), g_reply, QStringLiteral("e"));

    g_catalog = new TVMCatalog;
    g_catalog->Media = g_media;
    g_catalog->Exts().SetDefaultExtSetting();
    g_kernel->SetCatalog(g_catalog);
    g_item = g_catalog->Items().Add(g_photo, nullptr);
    g_kernel->CheckItem(g_item);
    g_item->LoadThumbnail(0);

    TcmGoodsList& list = *g_kernel->GoodsList();
    TcmGoods* goods = list.Append();
    goods->GoodsType = QStringLiteral("PRA");
    goods->GoodsId = QStringLiteral("1");
    goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
    goods->Enabled = true;
    goods->MaxFileSize = qint64(1) << 30;
    TcmGoodsPrintSetting& print = goods->PrintSetting;
    print.Mode = TcmGoodsPrintMode::pmNormal;
    print.BaseAspectX = 150;
    print.BaseAspectY = 100;
    print.BaseWidth = 1800;
    print.BaseHeight = 1200;
    print.DPM = 12;
    list.RefreshInfos();
    g_kernel->SetCurrentGoods(goods);
    g_kernel->CurrentItems() = {g_item};

    TqeEditor* editor = g_kernel->Editor();
    editor->Timing.ViewVisibleWait = 0;
    editor->Timing.PhotoLoadDelay = 0;
    editor->Timing.CustomImageLoadDelay = 0;
}

// Pumps the main thread until ADone or 60 s.
bool waitFor(const std::function<bool()>& ADone)
{
    const QDeadlineTimer deadline(60000);
    while (!ADone()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void send(const char* AText)
{
    g_reply.clear();
    g_kernel->API()->Socket()->HandleServerMessage(QString::fromLatin1(AText));
}

void BM_EditorOpen(benchmark::State& AState)
{
    TqeEditor* editor = g_kernel->Editor();
    const QString open = QStringLiteral(
                             R"({"id":"e","event":"SEC_EDITOR_OPERATION","context":{"operation":"EDIT_OP_OPEN",)"
                             R"("itemId":"%1","editorArea":{"left":0,"top":0,"width":1280,"height":800}}})")
                             .arg(g_item->ID());
    const std::string openText = open.toStdString();
    for (auto _ : AState) {
        const int thumbnailWidth = g_item->GetThumbnailCopy()->Width();
        QElapsedTimer timer;
        timer.start();
        send(openText.c_str());
        if (!waitFor([] { return !g_reply.empty(); }) || g_reply.find("\"success\":true") == std::string::npos) {
            AState.SkipWithError(g_reply.c_str());
            break;
        }
        const double first = timer.nsecsElapsed() / 1e6;
        // The hand-over: the loader's picture replaces the thumbnail in the item's work bitmap.
        const bool loaded = waitFor([&] {
            return g_item->HasBitmap() && g_item->Bitmap()->Width() > thumbnailWidth && !editor->HasCurrentDelayLoader() &&
                   editor->DelayLoaderCount() == 0;
        });
        const double handOver = timer.nsecsElapsed() / 1e6;
        if (!loaded) {
            AState.SkipWithError("the full picture never arrived");
            break;
        }
        g_viewSize = std::max(editor->PhotoLayer()->Width, editor->PhotoLayer()->Height);
        AState.SetIterationTime(handOver / 1000.0);
        g_best[0] = std::min(g_best[0], first);
        g_best[1] = std::min(g_best[1], handOver);
        AState.counters["firstFrameMs"] = first;
        AState.counters["loadedWidth"] = g_item->Bitmap()->Width();
        send(R"({"id":"e","event":"SEC_EDITOR_OPERATION","context":{"operation":"EDIT_OP_BACK"}})");
        waitFor([] { return !g_reply.empty(); });
    }
}

void BM_VipsThumbnail(benchmark::State& AState)
{
    const QString size = QString::number(g_viewSize > 0 ? g_viewSize : 1140);
    const QString out = g_dir->path() + QStringLiteral("/tn_%s.jpg");
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        const int code = QProcess::execute(QStringLiteral("vipsthumbnail"),
                                           {g_photo, QStringLiteral("--size"), size, QStringLiteral("-o"), out});
        const double ms = timer.nsecsElapsed() / 1e6;
        AState.SetIterationTime(ms / 1000.0);
        if (code != 0) AState.SkipWithError("vipsthumbnail failed");
        g_best[2] = std::min(g_best[2], ms);
    }
}

BENCHMARK(BM_EditorOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QeRegisterEventRoutes();
    setUp();
    benchmark::Initialize(&argc, argv);
    VMBenchRunAll();
    std::printf("best ms: first frame %.1f, hand-over %.1f (view size %d), vipsthumbnail %.1f; hand-over / "
                "vipsthumbnail %.2fx (aim: at most 1.5x)\n",
                g_best[0], g_best[1], g_viewSize, g_best[2], g_best[1] / g_best[2]);
    VMBenchSummary({.Row = "open to hand-over", .Ours = g_best[1], .Reference = g_best[2], .Unit = "ms",
                    .ReferenceThreads = "vips' own", .ReferenceName = "vipsthumbnail"});
    g_kernel->SetCatalog(nullptr);
    delete g_kernel;
    delete g_catalog;
    delete g_media;
    delete g_dir;
    return 0;
}
