// The first SEC_EXTRACT_ITEMS (the import's check of every file) over generated camera JPEGs
// (EXIF make, model and shooting date) researched by 8 check threads, from the request text to
// the reply, beside "exiftool -fast2 -ImageSize -DateTimeOriginal" in 8 processes, each over an
// eighth of the same files, in the same run. Aim: at least exiftool's throughput. A second
// bench runs the same extraction and then the catalog's thumbnail loaders (as the page's
// thumbnail generator starts them) until every photo has its thumbnail: the import as the
// customer waits for it.
// A third bench times the import's check alone: TcaItem::LoadAndCheckParams of every photo
// on 8 threads (thumbnail box 240).
// Run: ItemExtractBench [--files=N] [--camera=WxH] [--set=NAME] [--benchmark_repetitions=N]
// Without --camera: 2,000 small pictures (640 x 480). With it: N photo-like camera files of
// W x H (quality 92, 4:2:0, EXIF), made once in ORDAVINE_EXTRACT_BENCH_DIR when that is set
// (kept and reused there), else in a temporary folder. --set makes a set from them, in a
// folder of that name beside them (kept as they are): "progressive", one photo in five
// written anew progressive; "noend", without their end marker; "motion", motion photos (the
// XMP names a movie of several MB appended after the picture, made by ffmpeg).

#include "BenchKernel.h"
#include "BenchPictures.h"
#include "BenchTools.h"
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
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

int ItemCount = 2000;
int CameraWidth = 0, CameraHeight = 0;  // camera photos of this size instead of the small pictures
// Our check threads, and as many exiftool processes.
constexpr int Threads = 8;
TVMBenchCameraPhotos g_camera;
QString SetName;  // a set made from the camera files (see above); empty: the files themselves

using TExtractKernel = TBenchKernel<TqecrAPI>;

QTemporaryDir* g_dir = nullptr;
QString g_photos;
TVMMedia* g_media = nullptr;
TExtractKernel* g_kernel = nullptr;
std::string g_reply;
std::unique_ptr<TVMCatalog> g_catalog;
constexpr double Unset = std::numeric_limits<double>::max();
// extraction, exiftool, extraction + thumbnails, its extraction, the check alone
double g_bestMs[5] = {Unset, Unset, Unset, Unset, Unset};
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

// The bench's photos by name (a kept folder may hold more from another run).
QStringList photoNames()
{
    return QDir(g_photos).entryList({QStringLiteral("IMG_*.JPG")}, QDir::Files, QDir::Name).mid(0, ItemCount);
}

// A phone's XMP naming a movie of AMovieBytes appended after the picture, both forms.
QByteArray motionXmp(qint64 AMovieBytes)
{
    const QByteArray length = QByteArray::number(AMovieBytes);
    return QByteArray("http://ns.adobe.com/xap/1.0/\0", 29)
           + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
             "<rdf:Description rdf:about=\"\" xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
             "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
             "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" GCamera:MotionPhoto=\"1\" "
             "GCamera:MotionPhotoVersion=\"1\" GCamera:MicroVideoOffset=\""
           + length
           + "\"><Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item "
             "Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li>"
             "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" "
             "Item:Semantic=\"MotionPhoto\" Item:Length=\""
           + length + "\" Item:Padding=\"0\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// The set's file of ASource (a camera file) at ATarget.
bool makeSetPhoto(int AIndex, const QString& ASource, const QString& ATarget, const QByteArray& AMovie)
{
    QFile in(ASource);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QByteArray data = in.readAll();
    if (SetName == u"progressive"_s && AIndex % 5 == 0) {
        // Written anew progressive, with the camera's EXIF.
        TIEBitmap bitmap;
        TImageEnIO io(&bitmap);
        if (!io.LoadFromFile(ASource)) return false;
        TImageEnIO out(&bitmap);
        out.Params.JPEG_Quality = 92;
        out.Params.JPEG_Progressive = true;
        out.Params.JPEG_MarkerList.append(
            TIOJpegMarker{0xE1, QByteArrayLiteral("Exif\0\0") + VMBenchExifBlock(1)});
        return out.SaveToFileJpeg(ATarget);
    }
    if (SetName == u"noend"_s) {
        data.chop(2);
    } else if (SetName == u"motion"_s) {
        const QByteArray xmp = motionXmp(AMovie.size());
        const QByteArray segment = QByteArray("\xFF\xE1", 2) + char((xmp.size() + 2) >> 8) + char((xmp.size() + 2) & 0xFF);
        data = data.left(2) + segment + xmp + data.mid(2) + AMovie;
    }
    QFile out(ATarget);
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size();
}

void makeCameraPhotos()
{
    g_camera.Make("ORDAVINE_EXTRACT_BENCH_DIR", ItemCount, CameraWidth, CameraHeight);
    g_photos = g_camera.Folder() + u'/';
    if (SetName.isEmpty()) return;
    const QString folder = g_camera.Folder() + u'/' + SetName;
    QDir().mkpath(folder);
    QByteArray movie;
    if (SetName == u"motion"_s) {
        // A phone's few seconds of 1080p: about 6 MB.
        const QString moviePath = folder + u"/movie.mp4"_s;
        if (!QFileInfo::exists(moviePath)
            && !VMBenchRunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                            u"testsrc2=size=1920x1080:rate=30"_s, u"-t"_s, u"3"_s, u"-c:v"_s,
                                            u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-b:v"_s, u"16M"_s,
                                            u"-pix_fmt"_s, u"yuv420p"_s, moviePath}))
            std::fprintf(stderr, "ffmpeg failed\n");
        QFile file(moviePath);
        if (file.open(QIODevice::ReadOnly)) movie = file.readAll();
    }
    const QStringList& files = g_camera.Files();
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&, t] {
            for (int i = t; i < files.size(); i += 3) {
                const QString target = folder + u'/' + QFileInfo(files[i]).fileName();
                if (!QFileInfo::exists(target) && !makeSetPhoto(i, files[i], target, movie))
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(target));
            }
        });
    for (std::thread& w : workers) w.join();
    g_photos = folder + u'/';
}

void setUp()
{
    g_dir = new QTemporaryDir;
    if (CameraWidth > 0)
        makeCameraPhotos();
    else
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
    // The page's thumbnail lists name the items of the catalog that goes.
    TqeAPI& api = *g_kernel->API();
    api.ThumbnailRequestItems().clear();
    api.ThumbnailReadiedItems().clear();
    api.ThumbnailReadySendQueue().clear();
    auto catalog = std::make_unique<TVMCatalog>();
    catalog->Media = g_media;
    g_kernel->SetCatalog(catalog.get());
    g_catalog = std::move(catalog);
    TVMCatalog* const catalogPtr = g_catalog.get();
    const QStringList names = photoNames();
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

// The first extraction from its request to its reply, with the timer already running.
bool runExtraction()
{
    g_kernel->API()->Socket()->HandleServerMessage(
        QStringLiteral(R"({"id":"b","event":"SEC_EXTRACT_ITEMS","context":{"useDPOF":false}})"));
    const QDeadlineTimer deadline(600000);
    while (g_reply.empty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return g_reply.find("\"success\":true") != std::string::npos;
}

// One timed extraction on a fresh catalog (made outside the time); ATimer runs from its start.
bool timedExtraction(benchmark::State& AState, QElapsedTimer& ATimer)
{
    AState.PauseTiming();
    freshCatalog();
    g_reply.clear();
    AState.ResumeTiming();
    ATimer.start();
    return runExtraction();
}

void BM_FirstExtract(benchmark::State& AState)
{
    for (auto _ : AState) {
        QElapsedTimer timer;
        const bool success = timedExtraction(AState, timer);
        g_bestMs[0] = std::min(g_bestMs[0], timer.nsecsElapsed() / 1e6);
        AState.PauseTiming();
        if (!success) AState.SkipWithError(g_reply.c_str());
        AState.ResumeTiming();
    }
    AState.SetItemsProcessed(AState.iterations() * ItemCount);
}

void BM_FirstExtractThenThumbnails(benchmark::State& AState)
{
    for (auto _ : AState) {
        QElapsedTimer timer;
        const bool success = timedExtraction(AState, timer);
        const double extracted = timer.nsecsElapsed() / 1e6;
        g_catalog->StartThumbThread();
        const QDeadlineTimer deadline(1800000);
        while (g_catalog->IsThumbThreadRunning() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::yieldCurrentThread();
        }
        const double ms = timer.nsecsElapsed() / 1e6;
        AState.PauseTiming();
        bool all = true;
        for (TcaItem* item : g_catalog->Items().Snapshot()) all = all && item->HasThumbnail() && !item->IsBroken();
        if (!success)
            AState.SkipWithError(g_reply.c_str());
        else if (!all)
            AState.SkipWithError("a photo has no thumbnail");
        else if (ms < g_bestMs[2]) {
            g_bestMs[2] = ms;
            g_bestMs[3] = extracted;
        }
        AState.ResumeTiming();
    }
    AState.SetItemsProcessed(AState.iterations() * ItemCount);
}

void BM_ExifTool(benchmark::State& AState)
{
    // Each process reads a run of the files in name order, as our checks take them.
    const QStringList names = photoNames();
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

// The import's check alone: every photo's LoadAndCheckParams, on Threads threads taking the
// next photo as each is done.
void BM_Check(benchmark::State& AState)
{
    for (auto _ : AState) {
        AState.PauseTiming();
        freshCatalog();
        g_catalog->ThumbnailWidth = 240;
        g_catalog->ThumbnailHeight = 240;
        const TcaItemList items = g_catalog->Items().Snapshot();
        std::atomic<qsizetype> next{0};
        std::atomic<int> usable{0};
        AState.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&] {
                for (qsizetype i; (i = next++) < items.size();)
                    if (items[i]->LoadAndCheckParams()) ++usable;
            });
        for (std::thread& t : threads) t.join();
        g_bestMs[4] = std::min(g_bestMs[4], timer.nsecsElapsed() / 1e6);
        AState.PauseTiming();
        if (usable != items.size()) AState.SkipWithError("a photo was refused");
        AState.ResumeTiming();
    }
    AState.SetItemsProcessed(AState.iterations() * ItemCount);
}

BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FirstExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExifTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FirstExtractThenThumbnails)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // the pictures carry drawn text
    QeRegisterEventRoutes();
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--files=")) {
            ItemCount = arg.mid(8).toInt();
        } else if (arg.startsWith("--set=")) {
            SetName = QString::fromUtf8(arg.mid(6));
        } else if (arg.startsWith("--camera=")) {
            const QList<QByteArray> size = arg.mid(9).split('x');
            CameraWidth = size.value(0).toInt();
            CameraHeight = size.value(1).toInt();
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = int(rest.size());
    setUp();
    benchmark::Initialize(&restCount, rest.data());
    VMBenchRunAll();
    const QString kind = CameraWidth > 0 ? QStringLiteral("camera photos of %1 x %2").arg(CameraWidth).arg(CameraHeight)
                                         : QStringLiteral("pictures of 640 x 480");
    if (g_bestMs[0] < Unset && g_bestMs[1] < Unset) {
        std::printf("best ms: first extraction of %d %s (%d check threads) %.0f, exiftool in %d processes %.0f; "
                    "time ratio %.2f (aim: at most 1)\n",
                    ItemCount, qPrintable(kind), Threads, g_bestMs[0], Threads, g_bestMs[1], g_bestMs[0] / g_bestMs[1]);
        VMBenchSummary({.Row = "first extraction", .Ours = g_bestMs[0], .Reference = g_bestMs[1], .Unit = "ms",
                        .OursThreads = std::to_string(Threads), .ReferenceThreads = std::to_string(Threads),
                        .ReferenceName = "exiftool"});
    }
    if (g_bestMs[4] < Unset)
        std::printf("best ms: the check of %d %s%s (%d threads) %.1f\n", ItemCount, qPrintable(kind),
                    SetName.isEmpty() ? "" : qPrintable(u", set "_s + SetName), Threads, g_bestMs[4]);
    if (g_bestMs[2] < Unset)
        std::printf("best ms: first extraction and every thumbnail of %d %s %.0f (the extraction %.0f of it)\n",
                    ItemCount, qPrintable(kind), g_bestMs[2], g_bestMs[3]);
    delete g_kernel;
    g_catalog.reset();
    delete g_media;
    delete g_dir;
    return 0;
}
