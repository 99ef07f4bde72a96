// File-operation queue: 500 files of 4 MiB copied with a CRC check of every copy, beside
// `cp -r` of the same tree followed by `cksum` over both trees, in the same run. Our CRC-32
// runs on up to four threads (the caller of a CRC and up to three helpers), so cksum runs in
// as many processes at once, each on its share of the files. Each side starts with nothing
// left to write back (the file system is flushed before the timing); its own write-back,
// after the timing, is timed apart and printed beside. Each reports MiB a second of wall
// time; the ratio of the best times (ours / theirs: below 1, ours is faster), the threads on
// each side and the load average before and after are printed at the end.
// Beside the two, the parts alone show where the time goes: the queue without the check,
// `cp -r` alone and the cksum processes alone over cp's copy.
// Run: FileOpBench. The source tree is made once per run in a temporary folder, or, with
// ORDAVINE_FILEOP_BENCH_DIR set, in that folder, where it is kept and reused.

#include "BenchFiles.h"
#include "BenchReport.h"
#include "VMFileOperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFiles = 500;
constexpr qint64 kFileSize = 4 * 1024 * 1024;

QTemporaryDir* g_dir = nullptr;
QString g_root;
QStringList g_sources;
double g_bestMs[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};  // queue, cp + cksum
double g_flushMs[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};  // their write-back
// The parts alone: the queue without the check, cp, cksum.
double g_partMs[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                      std::numeric_limits<double>::max()};

// Sets a part's iteration time and keeps its best.
void RecordPart(benchmark::State& AState, int APart, double AMs)
{
    AState.SetIterationTime(AMs / 1000.0);
    g_partMs[APart] = std::min(g_partMs[APart], AMs);
}

QString SourceDir() { return g_root + QStringLiteral("/src"); }
QString TargetDir(int ASlot) { return g_root + (ASlot == 0 ? QStringLiteral("/queue") : QStringLiteral("/cp")); }

// Incompressible contents, each file different in its first bytes.
void MakeSources()
{
    QDir().mkpath(SourceDir());
    std::mt19937_64 random(42);
    QByteArray block(kFileSize, Qt::Uninitialized);
    for (qint64 i = 0; i < kFileSize; i += 8) {
        const quint64 value = random();
        std::memcpy(block.data() + i, &value, 8);
    }
    for (int i = 0; i < kFiles; ++i) {
        const QString path = SourceDir() + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        g_sources.append(path);
        if (QFileInfo(path).size() == kFileSize) continue;
        std::memcpy(block.data(), &i, sizeof(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(block) != kFileSize)
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    }
}

// The threads our CRC-32 runs on: the caller and up to three helpers.
int CrcThreads() { return 1 + std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, 3); }

// Removes the last copy and writes back whatever is pending, outside the timing.
void ClearTarget(int ASlot)
{
    QDir(TargetDir(ASlot)).removeRecursively();
    VMBenchFlushFileSystem(g_root);
}

// cksum of every file and its copy in CrcThreads() processes at once, each given every
// n-th pair; true when every pair's checksum and size agree.
bool CksumBoth()
{
    const int processes = CrcThreads();
    std::vector<QProcess> cksums(static_cast<size_t>(processes));
    for (int p = 0; p < processes; ++p) {
        QStringList files;
        for (qsizetype i = p; i < g_sources.size(); i += processes)
            files << g_sources[i] << TargetDir(1) + u'/' + QFileInfo(g_sources[i]).fileName();
        cksums[size_t(p)].start(QStringLiteral("cksum"), files);
    }
    bool ok = true;
    for (QProcess& cksum : cksums) {
        ok = cksum.waitForFinished(-1) && cksum.exitStatus() == QProcess::NormalExit && cksum.exitCode() == 0 && ok;
        const QList<QByteArray> lines = cksum.readAllStandardOutput().split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
            // "<crc> <size> <path>": the first two fields of a file and its copy agree.
            const QList<QByteArray> a = lines[i].split(' ');
            const QList<QByteArray> b = lines[i + 1].split(' ');
            if (a.size() >= 3 && (b.size() < 3 || a[0] != b[0] || a[1] != b[1])) ok = false;
        }
    }
    return ok;
}

// Records a side's time, then writes its copy back, timed apart.
void Record(benchmark::State& AState, int ASlot, double AMs)
{
    AState.SetIterationTime(AMs / 1000.0);
    g_bestMs[ASlot] = std::min(g_bestMs[ASlot], AMs);
    QElapsedTimer timer;
    timer.start();
    VMBenchFlushFileSystem(g_root);
    g_flushMs[ASlot] = std::min(g_flushMs[ASlot], timer.nsecsElapsed() / 1e6);
}

void Finish(benchmark::State& AState)
{
    AState.SetBytesProcessed(int64_t(AState.iterations()) * kFiles * kFileSize);
}

// The queue's run over every file, with or without the CRC check; its time in ms.
double RunQueue(benchmark::State& AState, bool ACRCCheck)
{
    ClearTarget(0);
    QDir().mkpath(TargetDir(0));
    TVMFileOperation queue;
    for (const QString& source : g_sources)
        queue.Add(TVMOperationType::otCopy, source, TargetDir(0) + u'/' + QFileInfo(source).fileName(), kFileSize,
                  true, false, ACRCCheck);
    QElapsedTimer timer;
    timer.start();
    const bool ok = queue.StartWithWaitForFinish();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!ok) AState.SkipWithError("the queue failed");
    return ms;
}

void BM_QueueCopyWithCRC(benchmark::State& AState)
{
    for (auto _ : AState) Record(AState, 0, RunQueue(AState, true));
    Finish(AState);
}

// The parts alone, to show where the time goes: the queue without the check, cp alone,
// and the cksum processes over cp's finished copy.
// The reference's copy: cp -r of the source into the second target.
bool CpToTarget()
{
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), SourceDir(), TargetDir(1)}) == 0;
}

void BM_QueueCopyOnly(benchmark::State& AState)
{
    for (auto _ : AState) {
        RecordPart(AState, 0, RunQueue(AState, false));
        VMBenchFlushFileSystem(g_root);
    }
    Finish(AState);
}

void BM_CpOnly(benchmark::State& AState)
{
    for (auto _ : AState) {
        ClearTarget(1);
        QElapsedTimer timer;
        timer.start();
        const bool copied = CpToTarget();
        RecordPart(AState, 1, timer.nsecsElapsed() / 1e6);
        VMBenchFlushFileSystem(g_root);
        if (!copied) AState.SkipWithError("cp failed");
    }
    Finish(AState);
}

void BM_CksumOnly(benchmark::State& AState)
{
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        const bool summed = CksumBoth();
        RecordPart(AState, 2, timer.nsecsElapsed() / 1e6);
        if (!summed) AState.SkipWithError("cksum failed");
    }
    Finish(AState);
}

void BM_CpThenCksum(benchmark::State& AState)
{
    for (auto _ : AState) {
        ClearTarget(1);
        QElapsedTimer timer;
        timer.start();
        const bool copied = CpToTarget();
        const bool summed = CksumBoth();
        Record(AState, 1, timer.nsecsElapsed() / 1e6);
        if (!copied || !summed) AState.SkipWithError("cp or cksum failed");
    }
    Finish(AState);
}

}  // namespace

BENCHMARK(BM_QueueCopyWithCRC)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CpThenCksum)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_QueueCopyOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CpOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CksumOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QByteArray kept = qgetenv("ORDAVINE_FILEOP_BENCH_DIR");
    if (kept.isEmpty()) {
        g_dir = new QTemporaryDir;
        g_root = g_dir->path();
    } else {
        g_root = QString::fromLocal8Bit(kept);
    }
    MakeSources();
    VMBenchFlushFileSystem(g_root);
    double loadBefore[3] = {};
    double loadAfter[3] = {};
    getloadavg(loadBefore, 3);
    VMBenchNoteLoadBefore();
    benchmark::RunSpecifiedBenchmarks();
    getloadavg(loadAfter, 3);
    benchmark::Shutdown();
    if (g_bestMs[0] < std::numeric_limits<double>::max() && g_bestMs[1] < std::numeric_limits<double>::max())
        std::printf("queue with CRC (1 worker, CRC on up to %d threads): %.0f ms; cp -r then cksum of both trees "
                    "in %d processes: %.0f ms; ratio %.2f (ours / theirs); write-back after: %.0f ms, %.0f ms; "
                    "load %.2f before, %.2f after\n",
                    CrcThreads(), g_bestMs[0], CrcThreads(), g_bestMs[1], g_bestMs[0] / g_bestMs[1], g_flushMs[0],
                    g_flushMs[1], loadBefore[0], loadAfter[0]);
    if (g_partMs[0] < std::numeric_limits<double>::max() && g_partMs[1] < std::numeric_limits<double>::max()
        && g_partMs[2] < std::numeric_limits<double>::max())
        std::printf("parts alone: queue without the check %.0f ms; cp -r %.0f ms; cksum %.0f ms\n", g_partMs[0],
                    g_partMs[1], g_partMs[2]);
    VMBenchSummary({.Row = "copy with CRC check", .Ours = g_bestMs[0], .Reference = g_bestMs[1], .Unit = "ms",
                    .OursThreads = "1 worker, CRC on up to " + std::to_string(CrcThreads()),
                    .ReferenceThreads = "cp, then " + std::to_string(CrcThreads()) + " cksum",
                    .ReferenceName = "cp -r + cksum"});
    delete g_dir;
    return 0;
}
