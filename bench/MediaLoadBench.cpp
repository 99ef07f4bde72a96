// Thumbnail loading: VMLoadImage at an aim of 400 x 400 (scaled DCT decode, bicubic fit,
// EXIF turn) of 200 camera-like 4000 x 3000 JPEG files on one thread, beside libvips'
// `vipsthumbnail -s 400x400` (VIPS_CONCURRENCY=1, one process for all files, output in
// vips' own uncompressed format so that no encoder is timed) over the same files in the
// same run. Both report files a second of wall time and of CPU time (the child's CPU time
// from its resource usage), and the ratios are printed at the end: on a busy machine the CPU
// figures are the fair comparison of two single-threaded runs.
// Run: MediaLoadBench [--benchmark_repetitions=N]. The files are made once per run in a
// temporary folder (they stay in the page cache), or, with ORDAVINE_MEDIA_BENCH_DIR set, in
// that folder, where they are kept and reused by later runs.

#include "BenchPictures.h"
#include "BenchReport.h"
#include "BenchTools.h"
#include "VMMediaLib.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>

namespace {

constexpr int kFiles = 200;
constexpr int kWidth = 4000, kHeight = 3000;

TVMBenchCameraPhotos g_photos;
double g_oursMs = 0, g_theirsMs = 0;
double g_oursCpuMs = 0, g_theirsCpuMs = 0;
int g_oursRuns = 0, g_theirsRuns = 0;

// One photo-like picture each: smooth gradients under moderate noise, at quality 92 (4:2:0),
// with an EXIF segment whose orientation cycles 1, 6, 3, 8.
const QStringList& Files()
{
    g_photos.Make("ORDAVINE_MEDIA_BENCH_DIR", kFiles, kWidth, kHeight);
    return g_photos.Files();
}

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double ChildrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_VMLoadImage(benchmark::State& AState)
{
    const QStringList& files = Files();
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = ThreadCpuMs();
        for (const QString& path : files) {
            std::unique_ptr<TIEBitmap> bitmap = VMLoadImage(path, 400, 400, true);
            if (!bitmap || !VMResampleImageToFit(bitmap.get(), 400, 400, TResampleFilter::rfBicubic,
                                                 TResampleFilter::rfFastLinear)) {
                AState.SkipWithError("load failed");
                return;
            }
            benchmark::DoNotOptimize(bitmap->Canvas().constBits());
        }
        g_oursMs += double(timer.nsecsElapsed()) / 1e6;
        g_oursCpuMs += ThreadCpuMs() - cpu;
        ++g_oursRuns;
    }
    AState.SetItemsProcessed(AState.iterations() * kFiles);
}

void BM_VipsThumbnail(benchmark::State& AState)
{
    const QStringList& files = Files();
    const TVMBenchVips vips = VMBenchVipsThumbnail(AState, g_photos.Folder());
    if (vips.Program.isEmpty()) return;
    const QStringList args = QStringList{QStringLiteral("-s"), QStringLiteral("400x400"), QStringLiteral("-o"),
                                         vips.Out + QStringLiteral("/%s.v")}
                             + files;
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = ChildrenCpuMs();
        QProcess process;
        process.setProcessEnvironment(vips.Environment);
        process.start(vips.Program, args);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            AState.SkipWithError("vipsthumbnail failed");
            return;
        }
        g_theirsMs += double(timer.nsecsElapsed()) / 1e6;
        g_theirsCpuMs += ChildrenCpuMs() - cpu;
        ++g_theirsRuns;
    }
    AState.SetItemsProcessed(AState.iterations() * kFiles);
}

}  // namespace

BENCHMARK(BM_VMLoadImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    VMBenchRunAll();
    if (g_oursRuns > 0 && g_theirsRuns > 0) {
        const double ours = kFiles * 1000.0 / (g_oursMs / g_oursRuns);
        const double theirs = kFiles * 1000.0 / (g_theirsMs / g_theirsRuns);
        const double oursCpu = kFiles * 1000.0 / (g_oursCpuMs / g_oursRuns);
        const double theirsCpu = kFiles * 1000.0 / (g_theirsCpuMs / g_theirsRuns);
        std::printf("wall: VMLoadImage %.1f files/s, vipsthumbnail %.1f files/s, ratio %.2f\n", ours, theirs, ours / theirs);
        std::printf("CPU:  VMLoadImage %.1f files/s, vipsthumbnail %.1f files/s, ratio %.2f\n", oursCpu, theirsCpu,
                    oursCpu / theirsCpu);
        VMBenchSummary({.Row = "thumbnails, wall", .Ours = ours, .Reference = theirs, .Unit = "files/s",
                        .HigherIsBetter = true, .ReferenceName = "vipsthumbnail"});
        VMBenchSummary({.Row = "thumbnails, CPU", .Ours = oursCpu, .Reference = theirsCpu, .Unit = "files/s",
                        .HigherIsBetter = true, .ReferenceName = "vipsthumbnail"});
    }
    return 0;
}
