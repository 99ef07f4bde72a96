// Streaming checksums of a file against the same algorithms over bytes in memory.
// Run: ChecksumBench [--benchmark_repetitions=N]; the 256 MiB file is made once per
// run in a temporary folder (its pages stay in the page cache after writing).

#include "VERarChecksum.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <random>

namespace {

constexpr qsizetype FileSize = qsizetype(256) * 1024 * 1024;

QByteArray g_data;
QString g_path;

void BM_Crc32InMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(g_data.constData()), g_data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
}

void BM_Crc32FromFile(benchmark::State& state)
{
    for (auto _ : state) {
        QString crc;
        if (!VMGetCRC32FromFile(g_path, crc)) state.SkipWithError("CRC failed");
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
}

void BM_Sha1InMemory(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(g_data.constData(), static_cast<size_t>(g_data.size()), digest, &size, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
}

void BM_Sha1FromFile(benchmark::State& state)
{
    for (auto _ : state) {
        const QString digest = VMGetSHA1FromFile(g_path);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
}

BENCHMARK(BM_Crc32InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32FromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha1InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha1FromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    g_data = QByteArray(FileSize, Qt::Uninitialized);
    std::mt19937_64 engine(1);
    auto* words = reinterpret_cast<quint64*>(g_data.data());
    for (qsizetype i = 0; i < FileSize / qsizetype(sizeof(quint64)); ++i) words[i] = engine();
    g_path = dir.filePath(QStringLiteral("bench.bin"));
    QFile file(g_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(g_data) != FileSize || !file.flush()) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }
    file.close();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
