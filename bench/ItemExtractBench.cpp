// The first SEC_EXTRACT_ITEMS over 2,000 generated camera JPEGs (EXIF make, model and shooting
// date) researched by 8 check threads, from the request text to the reply, beside
// "exiftool -fast2 -ImageSize -DateTimeOriginal" in 8 processes, each over an eighth of the same
// files, in the same run. Aim: at least exiftool's throughput.
// Run: ItemExtractBench [--benchmark_repetitions=N]

#include "BenchKernel.h"
#include "BenchReport.h"
#include "QeAPI.h"
#include "QeDefine.h"
#include "QeEvents.h"
#include "QecrAPI.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMMedia.h"
#include "VMMediaFrameExif.h"
#include "VMProperties.h"

#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int ItemCount = 2000;
// Our check threads, and as many exiftool processes.
constexpr int Threads = 8;

using TExtractKernel = TBenchKernel<TqecrAPI>;

QTemporaryDir* g_dir = nullptr;
QString g_photos;
TVMMedia* g_media = nullptr;
TExtractKernel* g_kernel = nullptr;
std::string g_reply;
std::unique_ptr<TVMCatalog> g_catalog;
double g_bestMs[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
void freshCatalog();

void makePhotos()
{
    g_photos = g_dir->path() + QStringLiteral("/DCIM/");
    QDir().mkpath(g_photos);
    QImage image(640, 480, QImage::Format_RGB32);
    for (int i = 0; i < ItemCount; ++i) {
        image.fill(QColor::fromHsv(i % 360, 160, 200));
        QPainter(&image).drawText(20, 40, QString::number(i));
        const QString path = g_photos + QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QChar(u'0'));
        image.save(path, "JPEG", 85);
        VMWriteFrameExif(path, 640, 480, 44000.0 + i / 1440.0, QStringLiteral("ACME"), QStringLiteral("X1"));
    }
}

void setUp()
{
    g_dir = new QTemporaryDir;
    makePhotos();
    g_media = new TVMMedia;
    g_kernel = new TExtractKernel;
    g_kernel->SetMedia(g_media);
    BenchSetUpKernel(*g_kernel, g_dir->path(), g_reply, QStringLiteral("b"));
    freshCatalog();
    g_kernel->ListItemSetting().PreloadThumbnailNum = Threads;
}

// A fresh catalog of the photos, as the registration leaves it, and one print goods.
void freshCatalog()
{
    auto catalog = std::make_unique<TVMCatalog>();
    catalog->Media = g_media;
    g_kernel->SetCatalog(catalog.get());
    g_catalog = std::move(catalog);
    TVMCatalog* const catalogPtr = g_catalog.get();
    const QStringList names = QDir(g_photos).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        TVMProperties props;
        props.SetString(QStringLiteral("Caption"), name);
        props.SetInteger(QStringLiteral("GroupCode"), 0);
        catalogPtr->Items().Add(g_photos + name, &props);
    }
    TcmGoodsList& list = *g_kernel->GoodsList();
    if (list.Count() == 0) {
        TcmGoods* goods = list.Append();
        goods->GoodsType = QStringLiteral("PRT");
        goods->GoodsId = QStringLiteral("001");
        goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
        goods->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
        goods->Enabled = true;
        goods->AllowLoadMediaFile = true;
        list.RefreshInfos();
    }
    TcmGoods* goods = list.Items(0);
    goods->Exts.AssignEx(&catalogPtr->Exts());
    for (int i = 0; i < goods->Exts.Count(); ++i) goods->Exts.Items(i)->Enabled = true;
    g_kernel->SetCurrentGoods(goods);
    g_kernel->AssistItems().clear();
    g_kernel->CurrentItems().clear();
    g_kernel->ClearCheckedItems();
}

void BM_FirstExtract(benchmark::State& AState)
{
    for (auto _ : AState) {
        AState.PauseTiming();
        freshCatalog();
        g_reply.clear();
        AState.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        g_kernel->API()->Socket()->HandleServerMessage(
            QStringLiteral(R"({"id":"b","event":"SEC_EXTRACT_ITEMS","context":{"useDPOF":false}})"));
        const QDeadlineTimer deadline(600000);
        while (g_reply.empty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        g_bestMs[0] = std::min(g_bestMs[0], timer.nsecsElapsed() / 1e6);
        AState.PauseTiming();
        if (g_reply.find("\"success\":true") == std::string::npos) AState.SkipWithError(g_reply.c_str());
        AState.ResumeTiming();
    }
    AState.SetItemsProcessed(AState.iterations() * ItemCount);
}

void BM_ExifTool(benchmark::State& AState)
{
    // Each process reads a run of the files in name order, as our checks take them.
    const QStringList names = QDir(g_photos).entryList(QDir::Files, QDir::Name);
    std::vector<QStringList> shares(Threads);
    for (qsizetype i = 0; i < names.size(); ++i)
        shares[std::size_t(i * Threads / names.size())] << g_photos + names[i];
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        std::vector<std::unique_ptr<QProcess>> tools;
        for (const QStringList& share : shares) {
            auto& tool = tools.emplace_back(std::make_unique<QProcess>());
            tool->setStandardOutputFile(QProcess::nullDevice());
            tool->start(QStringLiteral("exiftool"),
                        QStringList{QStringLiteral("-fast2"), QStringLiteral("-ImageSize"),
                                    QStringLiteral("-DateTimeOriginal")} + share);
        }
        bool ok = true;
        for (auto& tool : tools)
            ok = tool->waitForFinished(-1) && tool->exitStatus() == QProcess::NormalExit && tool->exitCode() == 0 && ok;
        g_bestMs[1] = std::min(g_bestMs[1], timer.nsecsElapsed() / 1e6);
        if (!ok) AState.SkipWithError("exiftool failed");
    }
    AState.SetItemsProcessed(AState.iterations() * ItemCount);
}

BENCHMARK(BM_FirstExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExifTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // the pictures carry drawn text
    QeRegisterEventRoutes();
    setUp();
    benchmark::Initialize(&argc, argv);
    VMBenchRunAll();
    if (g_bestMs[0] < std::numeric_limits<double>::max() && g_bestMs[1] < std::numeric_limits<double>::max()) {
        std::printf("best ms: first extraction of %d items (%d check threads) %.0f, exiftool in %d processes %.0f; "
                    "time ratio %.2f (aim: at most 1)\n",
                    ItemCount, Threads, g_bestMs[0], Threads, g_bestMs[1], g_bestMs[0] / g_bestMs[1]);
        VMBenchSummary({.Row = "first extraction", .Ours = g_bestMs[0], .Reference = g_bestMs[1], .Unit = "ms",
                        .OursThreads = std::to_string(Threads), .ReferenceThreads = std::to_string(Threads),
                        .ReferenceName = "exiftool"});
    }
    delete g_kernel;
    g_catalog.reset();
    delete g_media;
    delete g_dir;
    return 0;
}
