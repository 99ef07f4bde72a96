// Movie metadata: the media object's LoadInfoFromMovie over 100 generated 2-second movies
// (ffprobe through the console runner, its JSON parsed into the movie record), beside a
// shell loop of `ffprobe -show_format -show_streams -print_format json` over the same files
// in the same run, batch by batch in turn. The movies carry a creation time, as a camera's do, so that ExifTool is
// not asked. Each reports files a second of wall time; the ratio is printed at the end.
// Run: ToolMetaBench. The movies are made once per run in a temporary folder, or, with
// ORDAVINE_MOVIE_BENCH_DIR set, in that folder, where they are kept and reused.

#include "BenchApp.h"
#include "BenchReport.h"
#include "VMMedia.h"
#include "VMMediaData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kFiles = 100;
constexpr int kBatch = 10;

QTemporaryDir* g_dir = nullptr;
QStringList g_files;
double g_rate[2] = {0, 0};  // media object, shell loop
bool g_ready = false;

bool MakeMovie(int AIndex, const QString& APath)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc=size=640x360:rate=30:duration=2"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=%1:duration=2").arg(300 + AIndex), QStringLiteral("-c:v"),
                  QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-metadata"),
                  QStringLiteral("creation_time=2024-01-02T03:04:%1Z").arg(AIndex % 60, 2, 10, QLatin1Char('0')),
                  QStringLiteral("-y"), QStringLiteral("file:") + APath});
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

bool MakeMovies()
{
    if (!g_files.isEmpty()) return g_ready;
    QString folder = qEnvironmentVariable("ORDAVINE_MOVIE_BENCH_DIR");
    if (folder.isEmpty()) {
        g_dir = new QTemporaryDir();
        folder = g_dir->path();
    }
    QDir().mkpath(folder);
    for (int i = 0; i < kFiles; ++i)
        g_files << QDir(folder).filePath(QStringLiteral("MOV_%1.mp4").arg(i, 4, 10, QLatin1Char('0')));
    std::atomic<bool> ok = true;
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([t, &ok] {
            for (int i = t; i < kFiles; i += 3)
                if (!QFileInfo::exists(g_files[i]) && !MakeMovie(i, g_files[i])) ok = false;
        });
    for (std::thread& w : workers) w.join();
    g_ready = ok;
    return g_ready;
}

// The shell loop over AFiles; false when a run failed.
bool ShellLoop(const QStringList& AFiles)
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"),
                            QStringLiteral("for f; do ffprobe -show_format -show_streams -print_format json \"file:$f\" "
                                           ">/dev/null 2>&1 || exit 1; done"),
                            QStringLiteral("sh")}
                    + AFiles);
    return shell.waitForFinished(-1) && shell.exitCode() == 0;
}

// Both over the same files, batch by batch in turn, so that the machine's changing load
// falls on both alike.
void BM_LoadInfoFromMovieBesideFFProbeLoop(benchmark::State& AState)
{
    if (!MakeMovies()) {
        AState.SkipWithError("cannot make the movies (ffmpeg)");
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
        AState.SkipWithError("ffprobe not found");
        return;
    }
    TVMMedia media;
    media.SetToolPaths(QString(), QString(), QString(), QString(), QString());
    for (auto _ : AState) {
        double mediaMs = 0;
        double shellMs = 0;
        for (int from = 0; from < kFiles; from += kBatch) {
            const QStringList batch = g_files.mid(from, kBatch);
            QElapsedTimer timer;
            timer.start();
            for (const QString& path : batch) {
                TieImageData data(path);
                if (!media.LoadInfoFromMovie(&data) || !data.MovieData->HasVideo || data.ImageWidth != 640) {
                    AState.SkipWithError("a movie was not read");
                    return;
                }
            }
            mediaMs += double(timer.nsecsElapsed()) / 1e6;
            timer.restart();
            if (!ShellLoop(batch)) {
                AState.SkipWithError("the shell loop failed");
                return;
            }
            shellMs += double(timer.nsecsElapsed()) / 1e6;
        }
        g_rate[0] = kFiles * 1000.0 / mediaMs;
        g_rate[1] = kFiles * 1000.0 / shellMs;
        AState.SetIterationTime(mediaMs / 1000.0);
        AState.counters["media_files_per_s"] = g_rate[0];
        AState.counters["shell_files_per_s"] = g_rate[1];
    }
    AState.SetItemsProcessed(AState.iterations() * kFiles);
}

}  // namespace

BENCHMARK(BM_LoadInfoFromMovieBesideFFProbeLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    VMBenchRunOffscreen(argc, argv);
    if (g_rate[0] > 0 && g_rate[1] > 0)
        std::printf("LoadInfoFromMovie: %.1f files/s; ffprobe shell loop: %.1f files/s; time ratio %.2f\n", g_rate[0],
                    g_rate[1], g_rate[1] / g_rate[0]);
    VMBenchSummary({.Row = "movie metadata", .Ours = g_rate[0], .Reference = g_rate[1], .Unit = "files/s",
                    .HigherIsBetter = true, .ReferenceName = "ffprobe shell loop"});
    delete g_dir;
    return 0;
}
