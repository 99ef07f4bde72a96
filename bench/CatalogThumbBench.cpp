// Catalog thumbnails: 200 camera-like 4000 x 3000 JPEG files fitted into 400 x 400 through
// the media object's thumbnail loader from 8 threads, beside `vipsthumbnail -s 400x400` over
// the same files as 8 parallel runs (VIPS_CONCURRENCY=1 each, output in vips' own format so
// that no encoder is timed), and the catalog's own single JPEG loader over the same files.
// Each reports files a second of wall time; the ratios are printed at the end.
// Run: CatalogThumbBench. The files are made once per run in a temporary folder, or, with
// ORDAVINE_MEDIA_BENCH_DIR set, in that folder, where they are kept and reused.

#include "BenchPictures.h"
#include "BenchReport.h"
#include "VMCatalog.h"
#include "VMMedia.h"
#include "VMMediaLib.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kFiles = 200;
constexpr int kThreads = 8;
constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kBox = 400;

QTemporaryDir* g_dir = nullptr;
QString g_folder;
QStringList g_files;
double g_rate[3] = {0, 0, 0};  // media object, vipsthumbnail, catalog loader

// A little-endian EXIF block with a camera make and an orientation.
QByteArray ExifBlock(int AOrientation)
{
    QByteArray b("II*\0\x08\0\0\0", 8);
    auto u16 = [&](int v) {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    };
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
    };
    const QByteArray make("BenchCam\0", 9);
    u16(2);
    u16(0x010F), u16(2), u32(quint32(make.size())), u32(8 + 2 + 2 * 12 + 4);
    u16(0x0112), u16(3), u32(1), u16(AOrientation), u16(0);
    u32(0);
    b.append(make);
    return b;
}

// Smooth gradients under moderate noise at quality 92, orientation cycling 1, 6, 3, 8.
void MakeFile(int AIndex, const QString& APath)
{
    TIEBitmap bitmap = VMBenchPhoto(AIndex, kWidth, kHeight);
    static const int orientations[4] = {1, 6, 3, 8};
    TImageEnIO io(&bitmap);
    io.Params.JPEG_Quality = 92;
    io.Params.JPEG_MarkerList.append(
        TIOJpegMarker{0xE1, QByteArrayLiteral("Exif\0\0") + ExifBlock(orientations[AIndex % 4])});
    if (!io.SaveToFileJpeg(APath)) std::fprintf(stderr, "cannot write %s\n", qPrintable(APath));
}

void MakeFiles()
{
    if (!g_folder.isEmpty()) return;
    g_folder = qEnvironmentVariable("ORDAVINE_MEDIA_BENCH_DIR");
    if (g_folder.isEmpty()) {
        g_dir = new QTemporaryDir();
        g_folder = g_dir->path();
    }
    QDir().mkpath(g_folder);
    for (int i = 0; i < kFiles; ++i)
        g_files << QDir(g_folder).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([t] {
            for (int i = t; i < kFiles; i += 3)
                if (!QFileInfo::exists(g_files[i])) MakeFile(i, g_files[i]);
        });
    for (std::thread& w : workers) w.join();
}

void Record(benchmark::State& AState, int ASlot, double AMs)
{
    g_rate[ASlot] = kFiles * 1000.0 / AMs;
    AState.SetIterationTime(AMs / 1000.0);
}

void BM_MediaThumbnails8Threads(benchmark::State& AState)
{
    MakeFiles();
    TVMMedia media;
    for (auto _ : AState) {
        std::atomic<int> next = 0;
        std::atomic<bool> failed = false;
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([&] {
                for (int i = next++; i < kFiles; i = next++) {
                    std::unique_ptr<TieImageData> data =
                        media.LoadThumbnailFromImage(g_files[i], false, kBox, kBox, TResampleFilter::rfBicubic);
                    if (!data || !data->Image) failed = true;
                }
            });
        for (std::thread& w : workers) w.join();
        if (failed) {
            AState.SkipWithError("a thumbnail failed");
            return;
        }
        Record(AState, 0, double(timer.nsecsElapsed()) / 1e6);
    }
    AState.SetItemsProcessed(AState.iterations() * kFiles);
}

void BM_VipsThumbnail8Runs(benchmark::State& AState)
{
    MakeFiles();
    const QString program = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (program.isEmpty()) {
        AState.SkipWithError("vipsthumbnail not found (libvips-tools)");
        return;
    }
    const QString out = QDir(g_folder).filePath(QStringLiteral("vips"));
    QDir().mkpath(out);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VIPS_CONCURRENCY"), QStringLiteral("1"));
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int t = 0; t < kThreads; ++t) {
            QStringList args{QStringLiteral("-s"), QStringLiteral("%1x%1").arg(kBox), QStringLiteral("-o"),
                             out + QStringLiteral("/%s.v")};
            for (int i = t; i < kFiles; i += kThreads) args << g_files[i];
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(env);
            process->start(program, args);
            runs.push_back(std::move(process));
        }
        for (auto& process : runs) {
            if (!process->waitForFinished(-1) || process->exitCode() != 0) {
                AState.SkipWithError("vipsthumbnail failed");
                return;
            }
        }
        Record(AState, 1, double(timer.nsecsElapsed()) / 1e6);
    }
    AState.SetItemsProcessed(AState.iterations() * kFiles);
}

void BM_CatalogJpegLoader(benchmark::State& AState)
{
    MakeFiles();
    TVMMedia media;
    for (auto _ : AState) {
        TVMCatalog catalog;
        catalog.Media = &media;
        catalog.ThumbnailWidth = kBox;
        catalog.ThumbnailHeight = kBox;
        for (const QString& path : g_files) catalog.Items().Add(path, nullptr);
        QElapsedTimer timer;
        timer.start();
        catalog.StartThumbThread();
        while (catalog.IsThumbThreadRunning()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::yieldCurrentThread();
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        for (TcaItem* item : catalog.Items().Snapshot())
            if (!item->HasThumbnail()) {
                AState.SkipWithError("an item has no thumbnail");
                return;
            }
        Record(AState, 2, ms);
    }
    AState.SetItemsProcessed(AState.iterations() * kFiles);
}

}  // namespace

BENCHMARK(BM_MediaThumbnails8Threads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_VipsThumbnail8Runs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CatalogJpegLoader)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    VMBenchNoteLoadBefore();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rate[0] > 0 && g_rate[1] > 0) {
        std::printf("media object, 8 threads: %.1f files/s; vipsthumbnail, 8 runs: %.1f files/s; ratio %.2f\n",
                    g_rate[0], g_rate[1], g_rate[0] / g_rate[1]);
        VMBenchSummary({.Row = "thumbnails", .Ours = g_rate[0], .Reference = g_rate[1], .Unit = "files/s",
                        .HigherIsBetter = true, .OursThreads = std::to_string(kThreads),
                        .ReferenceThreads = std::to_string(kThreads), .ReferenceName = "vipsthumbnail"});
    }
    if (g_rate[2] > 0) std::printf("catalog JPEG loader (one thread): %.1f files/s\n", g_rate[2]);
    delete g_dir;
    return 0;
}
