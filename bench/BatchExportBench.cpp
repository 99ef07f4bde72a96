// Batch export: TVMMedia::BatchSaveToFile of 50 photo-like 4000 x 3000 JPEG files into
// targets of 3000, 1200 and 300 pixels each, beside ImageMagick's
// `convert src -resize 3000x3000 -write a.jpg -resize 1200x1200 -write b.jpg -resize 300x300 c.jpg`
// per file, in the same run and on the same files. Both report files a second; the ratio
// is printed at the end.
// Run: BatchExportBench [--benchmark_repetitions=N]. The files are made once per run in a
// temporary folder.

#include "BenchApp.h"
#include "BenchPictures.h"
#include "BenchReport.h"
#include "BenchTools.h"
#include "VMFiles.h"
#include "VMMedia.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kFiles = 50;
constexpr int kWidth = 4000, kHeight = 3000;

// Doubles as the mark that the sources exist. It lives on the heap so that main decides when the
// folder and its contents are removed.
QTemporaryDir* g_dir = nullptr;
QStringList g_files;
TVMBenchTotal g_ours, g_theirs;

// Both benchmarks call this, and again for each repetition; only the first call makes the
// pictures, src000.jpg to src049.jpg. It runs before the timers start, so making them is not
// measured.
void Prepare()
{
    if (g_dir) return;
    g_dir = new QTemporaryDir();
    for (int i = 0; i < kFiles; ++i) {
        const QString path = QDir(g_dir->path()).filePath(QStringLiteral("src%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        VMBenchSavePhoto(i, kWidth, kHeight, path);
        g_files << path;
    }
}

// For example "ours", 7 and "a.jpg" give ours/7_a.jpg below the temporary folder. The separate
// sub-folders keep the two sides from overwriting each other's results.
QString Out(const QString& ASub, int AIndex, const char* AName)
{
    return QDir(g_dir->path()).filePath(ASub + QStringLiteral("/%1_%2").arg(AIndex).arg(QLatin1String(AName)));
}

void BM_BatchSaveToFile(benchmark::State& AState)
{
    Prepare();
    TVMMedia media;
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < g_files.size(); ++i) {
            TVMFileEx source;
            source.SetPath(g_files[i]);
            TieBatchSaveInfos infos;
            // The first element names std::pair so that the type of the list can be deduced; the
            // other two are converted to it. The three targets of a source go into one call.
            for (const auto& [aim, name] : {std::pair{300, "c.jpg"}, {3000, "a.jpg"}, {1200, "b.jpg"}}) {
                TieBatchSaveInfo info;
                info.AimWidth = info.AimHeight = aim;
                info.SavePath = Out(QStringLiteral("ours"), i, name);
                infos << info;
            }
            if (!media.BatchSaveToFile(&source, TVMExtType::extTypeJpeg, infos, false))
                AState.SkipWithError("BatchSaveToFile failed");
        }
        g_ours.Add(double(timer.nsecsElapsed()) / 1e6);
    }
    VMBenchFilesPerSecond(AState, kFiles);
}

void BM_ImageMagickConvert(benchmark::State& AState)
{
    Prepare();
    QDir(g_dir->path()).mkpath(QStringLiteral("magick"));
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < g_files.size(); ++i) {
            // The resizes are chained, each working on the result before it: 4000 x 3000 becomes
            // 3000 x 2250, then 1200 x 900, then 300 x 225. Starting one process per file is part
            // of the measured time.
            if (!VMBenchRunTool(QStringLiteral("convert"),
                          {QStringLiteral("jpg:") + g_files[i], QStringLiteral("-resize"), QStringLiteral("3000x3000"),
                           QStringLiteral("-write"), QStringLiteral("jpg:") + Out(QStringLiteral("magick"), i, "a.jpg"),
                           QStringLiteral("-resize"), QStringLiteral("1200x1200"), QStringLiteral("-write"),
                           QStringLiteral("jpg:") + Out(QStringLiteral("magick"), i, "b.jpg"),
                           QStringLiteral("-resize"), QStringLiteral("300x300"),
                           QStringLiteral("jpg:") + Out(QStringLiteral("magick"), i, "c.jpg")}))
                AState.SkipWithError("convert failed");
        }
        g_theirs.Add(double(timer.nsecsElapsed()) / 1e6);
    }
    VMBenchFilesPerSecond(AState, kFiles);
}

// One iteration is a whole batch of 50 files, so more samples come from repetitions. Real time is
// needed for the comparison, as convert does its work in child processes whose CPU time is not the
// benchmark thread's.
BENCHMARK(BM_BatchSaveToFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImageMagickConvert)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    VMBenchRunOffscreen(argc, argv);
    // A filter on the command line may leave out one side, and then there is no ratio to print.
    if (g_ours.Ran() && g_theirs.Ran()) {
        // Files a second from the mean milliseconds of a batch: 25000 ms for 50 files gives 2.
        const double ours = kFiles * 1000.0 / g_ours.MeanMs();
        const double theirs = kFiles * 1000.0 / g_theirs.MeanMs();
        std::printf("BatchSaveToFile %.2f files/s, convert %.2f files/s, ratio %.2f\n", ours, theirs, ours / theirs);
        VMBenchSummary({.Row = "batch export", .Ours = ours, .Reference = theirs, .Unit = "files/s",
                        .HigherIsBetter = true, .ReferenceThreads = "ImageMagick's own", .ReferenceName = "convert"});
    }
    // Removes the pictures and results; the pointer is still null when no benchmark ran, which
    // delete accepts.
    delete g_dir;
    return 0;
}
