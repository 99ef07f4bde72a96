// File-operation queue: 500 files of 4 MiB copied with a CRC check of every copy, beside
// `cp -r` of the same tree followed by `cksum` over both trees, in the same run. Each
// reports MiB a second of wall time; the ratio of the times is printed at the end.
// Run: FileOpBench. The source tree is made once per run in a temporary folder, or, with
// ORDAVINE_FILEOP_BENCH_DIR set, in that folder, where it is kept and reused.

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
#include <cstring>
#include <limits>
#include <random>

namespace {

constexpr int kFiles = 500;
constexpr qint64 kFileSize = 4 * 1024 * 1024;

QTemporaryDir* g_dir = nullptr;
QString g_root;
QStringList g_sources;
double g_bestMs[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};  // queue, cp + cksum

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

void Record(benchmark::State& AState, int ASlot, double AMs)
{
    AState.SetIterationTime(AMs / 1000.0);
    g_bestMs[ASlot] = std::min(g_bestMs[ASlot], AMs);
}

void Finish(benchmark::State& AState)
{
    AState.SetBytesProcessed(int64_t(AState.iterations()) * kFiles * kFileSize);
}

void BM_QueueCopyWithCRC(benchmark::State& AState)
{
    for (auto _ : AState) {
        QDir(TargetDir(0)).removeRecursively();
        QDir().mkpath(TargetDir(0));
        TVMFileOperation queue;
        for (const QString& source : g_sources)
            queue.Add(TVMOperationType::otCopy, source, TargetDir(0) + u'/' + QFileInfo(source).fileName(), kFileSize,
                      true, false, true);
        QElapsedTimer timer;
        timer.start();
        const bool ok = queue.StartWithWaitForFinish();
        Record(AState, 0, timer.nsecsElapsed() / 1e6);
        if (!ok) AState.SkipWithError("the queue failed");
    }
    Finish(AState);
}

void BM_CpThenCksum(benchmark::State& AState)
{
    for (auto _ : AState) {
        QDir(TargetDir(1)).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        const int copied = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), SourceDir(), TargetDir(1)});
        QStringList files = g_sources;
        for (const QString& source : g_sources) files.append(TargetDir(1) + u'/' + QFileInfo(source).fileName());
        QProcess cksum;
        cksum.setStandardOutputFile(QProcess::nullDevice());
        cksum.start(QStringLiteral("cksum"), files);
        const bool summed = cksum.waitForFinished(-1) && cksum.exitCode() == 0;
        Record(AState, 1, timer.nsecsElapsed() / 1e6);
        if (copied != 0 || !summed) AState.SkipWithError("cp or cksum failed");
    }
    Finish(AState);
}

}  // namespace

BENCHMARK(BM_QueueCopyWithCRC)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CpThenCksum)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_bestMs[0] < std::numeric_limits<double>::max() && g_bestMs[1] < std::numeric_limits<double>::max())
        std::printf("queue with CRC: %.0f ms; cp -r then cksum of both trees: %.0f ms; ratio %.2f\n", g_bestMs[0],
                    g_bestMs[1], g_bestMs[0] / g_bestMs[1]);
    delete g_dir;
    return 0;
}
