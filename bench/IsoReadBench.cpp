// Imaging a disc-sized file through the optical layer's sector reader, beside
// `dd if=<file> of=<image> bs=2M` of the same file in the same run.
//
// The file: ORDAVINE_ISOREAD_MIB MiB (700) of pseudo-random bytes below the temporary
// folder, made once per run and read once untimed so that both sides read from the page
// cache. Each round starts with the last image removed and the file system flushed (both
// untimed); the write-back of the image is left to the system on both sides. Prints the
// best throughput of each side and their ratio at the end.
// Run: IsoReadBench [--benchmark_repetitions=N]

#include "BenchFiles.h"
#include "BenchReport.h"
#include "BenchTools.h"
#include "VMOpticalImageReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

constexpr qint64 MiB = 1024 * 1024;

struct TSetup
{
    std::unique_ptr<QTemporaryDir> Dir;
    QString Medium;
    QString Image;
    qint64 Bytes = 0;
    double BestOurs = 0;    // bytes per second
    double BestTheirs = 0;
};

TSetup& Setup()
{
    static TSetup setup;
    return setup;
}

bool Prepare()
{
    TSetup& s = Setup();
    if (s.Dir) return true;
    qint64 mib = 700;
    if (const char* value = std::getenv("ORDAVINE_ISOREAD_MIB")) mib = std::max<qint64>(1, std::atoll(value));
    s.Dir = std::make_unique<QTemporaryDir>();
    struct statvfs fs{};
    if (::statvfs(QFile::encodeName(s.Dir->path()).constData(), &fs) == 0) {
        const qint64 room = qint64(fs.f_bavail) * qint64(fs.f_frsize) / MiB;
        if (room < 3 * mib) {
            mib = std::max<qint64>(16, room / 3);
            std::printf("not room for 3 x the medium: %lld MiB instead\n", static_cast<long long>(mib));
        }
    }
    s.Bytes = mib * MiB;
    s.Medium = s.Dir->filePath(QStringLiteral("medium.bin"));
    s.Image = s.Dir->filePath(QStringLiteral("image.iso"));
    QFile file(s.Medium);
    if (!file.open(QIODevice::WriteOnly)) return false;
    std::mt19937_64 random(35);
    QByteArray block(MiB, '\0');
    for (qint64 i = 0; i < mib; ++i) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (qint64 w = 0; w < MiB / 8; ++w) words[w] = random();
        file.write(block);
    }
    file.close();
    // One untimed read puts the medium in the page cache.
    TVMFileSectorSource source(s.Medium);
    VMReadImage(source, s.Bytes / VMOpticalSectorSize, s.Image, {});
    return true;
}

void StartRound(benchmark::State& AState)
{
    AState.PauseTiming();
    QFile::remove(Setup().Image);
    VMBenchFlushFileSystem(Setup().Dir->path());
    AState.ResumeTiming();
}

void Finish(benchmark::State& AState)
{
    AState.SetBytesProcessed(AState.iterations() * Setup().Bytes);
}

void BM_SectorReader(benchmark::State& AState)
{
    if (!Prepare()) {
        AState.SkipWithError("no medium file");
        return;
    }
    TSetup& s = Setup();
    for (auto _ : AState) {
        StartRound(AState);
        const auto start = std::chrono::steady_clock::now();
        TVMFileSectorSource source(s.Medium);
        if (VMReadImage(source, s.Bytes / VMOpticalSectorSize, s.Image, {}) != TVMImageReadResult::irDone) {
            AState.SkipWithError("read failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        s.BestOurs = std::max(s.BestOurs, double(s.Bytes) / seconds);
    }
    Finish(AState);
}

void BM_Dd(benchmark::State& AState)
{
    if (!Prepare()) {
        AState.SkipWithError("no medium file");
        return;
    }
    TSetup& s = Setup();
    for (auto _ : AState) {
        StartRound(AState);
        const auto start = std::chrono::steady_clock::now();
        if (!VMBenchRunTool(QStringLiteral("dd"), {QStringLiteral("if=") + s.Medium, QStringLiteral("of=") + s.Image,
                                                   QStringLiteral("bs=2M"), QStringLiteral("status=none")})) {
            AState.SkipWithError("dd failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        s.BestTheirs = std::max(s.BestTheirs, double(s.Bytes) / seconds);
    }
    Finish(AState);
}

BENCHMARK(BM_SectorReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Dd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    VMBenchRunAll();
    const TSetup& s = Setup();
    if (s.BestOurs > 0 && s.BestTheirs > 0)
        std::printf("best: sector reader %.0f MiB/s, dd bs=2M %.0f MiB/s, ratio %.2f\n", s.BestOurs / MiB,
                    s.BestTheirs / MiB, s.BestOurs / s.BestTheirs);
    VMBenchSummary({.Row = "disc image", .Ours = s.BestOurs / MiB, .Reference = s.BestTheirs / MiB, .Unit = "MiB/s",
                    .HigherIsBetter = true, .ReferenceName = "dd bs=2M"});
    return 0;
}
