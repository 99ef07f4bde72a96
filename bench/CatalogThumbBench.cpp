// Catalog thumbnails: 200 camera-like 4000 x 3000 JPEG files fitted into 400 x 400 through
// the media object's thumbnail loader from 8 threads, beside `vipsthumbnail -s 400x400` over
// the same files as 8 parallel runs (VIPS_CONCURRENCY=1 each, output in vips' own format so
// that no encoder is timed), and the catalog's own single JPEG loader over the same files.
// Each reports files a second of wall time; the ratios are printed at the end.
// Run: CatalogThumbBench. The files are made once per run in a temporary folder, or, with
// ORDAVINE_MEDIA_BENCH_DIR set, in that folder, where they are kept and reused.

#include "BenchApp.h"
#include "BenchPictures.h"
#include "BenchReport.h"
#include "BenchTools.h"
#include "VMCatalog.h"
#include "VMMedia.h"
#include "VMMediaLib.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Three benchmarks make thumbnails of the same photos, each taking its own wall time for a pass
// and handing it to Record. Record passes the time on to the benchmark library and leaves a rate
// in g_rate, which main reads once the run is over to print the comparison. The photos come from
// Files(), called before a timer starts, so making them is not in the figures. A slot of g_rate
// still at 0 means that no pass of its benchmark was recorded, and main leaves out the lines that
// need it.
constexpr int kFiles = 200;
constexpr int kThreads = 8;
constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kBox = 400;

TVMBenchCameraPhotos g_photos;
double g_rate[3] = {0, 0, 0};  // media object, vipsthumbnail, catalog loader

// Called at the top of each benchmark, so the photos are there whichever ones the command line
// picks and whichever runs first.
const QStringList& Files()
{
    g_photos.Make("ORDAVINE_MEDIA_BENCH_DIR", kFiles, kWidth, kHeight);
    return g_photos.Files();
}

// Turns one pass's milliseconds into both forms needed: 2500 ms gives 200 * 1000 / 2500 = 80
// files/s for main and 2.5 s for the library. Each pass overwrites the slot, so main prints the
// rate of the last pass, while the library averages over the passes.
void Record(benchmark::State& AState, int ASlot, double AMs)
{
    g_rate[ASlot] = kFiles * 1000.0 / AMs;
    AState.SetIterationTime(AMs / 1000.0);
}

void BM_MediaThumbnails8Threads(benchmark::State& AState)
{
    const QStringList& files = Files();
    TVMMedia media;
    for (auto _ : AState) {
        // The workers share this counter, and next++ gives each index to exactly one of them, so a
        // slow picture does not hold up the rest. Each worker stops at its first index of 200 or
        // above, which leaves the counter at 208 after a pass.
        std::atomic<int> next = 0;
        std::atomic<bool> failed = false;
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([&] {
                for (int i = next++; i < kFiles; i = next++) {
                    std::unique_ptr<TieImageData> data =
                        media.LoadThumbnailFromImage(files[i], false, kBox, kBox, TResampleFilter::rfBicubic);
                    if (!data || !data->Image) failed = true;
                }
            });
        // The joins must come before failed and the timer are read, and before next and failed go
        // out of scope, as the workers hold references to them.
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
    const QStringList& files = Files();
    // When the program is missing, this call has already marked the benchmark as skipped, so a
    // plain return is enough.
    const TVMBenchVips vips = VMBenchVipsThumbnail(AState, g_photos.Folder());
    if (vips.Program.isEmpty()) return;
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int t = 0; t < kThreads; ++t) {
            QStringList args{QStringLiteral("-s"), QStringLiteral("%1x%1").arg(kBox), QStringLiteral("-o"),
                             vips.Out + QStringLiteral("/%s.v")};
            // Deals the files out in strides of 8, so each process gets 25: process 3 takes
            // indexes 3, 11, 19 and so on up to 195. The split is fixed beforehand, unlike the
            // shared counter of the thread benchmark.
            for (int i = t; i < kFiles; i += kThreads) args << files[i];
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(vips.Environment);
            // start() does not wait for the program to end, so the processes run side by side;
            // their launch is part of the timed pass.
            process->start(vips.Program, args);
            runs.push_back(std::move(process));
        }
        // Waiting in launch order does not lengthen the pass, which lasts until the slowest
        // process is done anyway. On an early return the QProcess destructors kill what is still
        // running.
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

// Builds a new catalog for each pass and fills it before the timer starts, so only the thumbnail
// thread's work is timed. The catalog keeps a plain pointer to media, which is declared outside
// the loop and so outlives it.
void BM_CatalogJpegLoader(benchmark::State& AState)
{
    const QStringList& files = Files();
    TVMMedia media;
    for (auto _ : AState) {
        TVMCatalog catalog;
        catalog.Media = &media;
        catalog.ThumbnailWidth = kBox;
        catalog.ThumbnailHeight = kBox;
        for (const QString& path : files) catalog.Items().Add(path, nullptr);
        QElapsedTimer timer;
        timer.start();
        catalog.StartThumbThread();
        // Polls until the thread is done, handling this thread's pending events meanwhile so that
        // anything posted to it gets through. The 5 ms is an upper limit for one round of events,
        // not a wait.
        while (catalog.IsThumbThreadRunning()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::yieldCurrentThread();
        }
        // Taken before the items are checked, so that the check is not timed.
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

// UseManualTime makes the library use the seconds given by Record instead of its own clock, so
// each completed pass has to call Record.
BENCHMARK(BM_MediaThumbnails8Threads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_VipsThumbnail8Runs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CatalogJpegLoader)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    VMBenchRunOffscreen(argc, argv);
    if (g_rate[0] > 0 && g_rate[1] > 0) {
        std::printf("media object, 8 threads: %.1f files/s; vipsthumbnail, 8 runs: %.1f files/s; ratio %.2f\n",
                    g_rate[0], g_rate[1], g_rate[0] / g_rate[1]);
        // The two ratios run opposite ways: at 300 against 200 files/s the line above shows 1.50,
        // while the summary, told that higher is better, turns the rates into a time ratio of
        // 0.667.
        VMBenchSummary({.Row = "thumbnails", .Ours = g_rate[0], .Reference = g_rate[1], .Unit = "files/s",
                        .HigherIsBetter = true, .OursThreads = std::to_string(kThreads),
                        .ReferenceThreads = std::to_string(kThreads), .ReferenceName = "vipsthumbnail"});
    }
    if (g_rate[2] > 0) std::printf("catalog JPEG loader (one thread): %.1f files/s\n", g_rate[2]);
    return 0;
}
