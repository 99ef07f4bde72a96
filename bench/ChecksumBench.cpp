// Streaming checksums of a file against the same algorithms over bytes in memory.
// Run: ChecksumBench [--benchmark_repetitions=N]; the 256 MiB file is made once per
// run in a temporary folder (its pages stay in the page cache after writing). The
// streamed results are checked against the in-memory ones first, and the run ends
// with each streamed throughput as a share of its in-memory reference (medians when
// repeated).
//
// The CRC-32 of a file shares its pieces between the caller and up to three helper
// threads, so it is compared twice with zlib over the same bytes in memory: with as many
// threads on both sides (the memory split into as many parts, joined by crc32_combine),
// and with the whole process held to one CPU against one thread.

#include "BenchReport.h"
#include "VERarChecksum.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <sched.h>

#include <QDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr qsizetype FileSize = qsizetype(256) * 1024 * 1024;

QByteArray g_data;
QString g_path;

// Holds every thread of the process (the CRC helper threads included) to the CPU the
// caller runs on, and gives them their masks back when it goes.
class TOneCpu
{
public:
    TOneCpu()
    {
        FOk = ::sched_getaffinity(0, sizeof FSaved, &FSaved) == 0;
        if (!FOk) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(::sched_getcpu(), 0), &one);
        FOk = SetAll(one);
    }
    ~TOneCpu()
    {
        if (CPU_COUNT(&FSaved) > 0) SetAll(FSaved);
    }
    TOneCpu(const TOneCpu&) = delete;
    TOneCpu& operator=(const TOneCpu&) = delete;
    bool Ok() const { return FOk; }

private:
    static bool SetAll(const cpu_set_t& AMask)
    {
        bool ok = true;
        for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            ok = ::sched_setaffinity(pid_t(task.toInt()), sizeof AMask, &AMask) == 0 && ok;
        return ok;
    }

    cpu_set_t FSaved{};
    bool FOk = false;
};

// One thread, held to one CPU like the file routine it is compared with.
void BM_Crc32InMemory(benchmark::State& state)
{
    const TOneCpu cpu;
    for (auto _ : state) {
        const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(g_data.constData()), g_data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
}

// The threads of VMGetCRC32FromFile: the caller and up to three helpers, one CPU each.
int crcThreads()
{
    return 1 + std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, 3);
}

// zlib's CRC-32 of the bytes in memory, split into AThreads parts hashed at once.
uLong crcInParts(int AThreads)
{
    const qsizetype part = (FileSize + AThreads - 1) / AThreads;
    std::vector<uLong> crcs(size_t(AThreads), 0);
    {
        std::vector<std::jthread> threads;
        for (int i = 1; i < AThreads; ++i)
            threads.emplace_back([&crcs, part, i] {
                const qsizetype start = std::min<qsizetype>(FileSize, i * part);
                const qsizetype size = std::min<qsizetype>(FileSize - start, part);
                crcs[size_t(i)] = crc32_z(0, reinterpret_cast<const Bytef*>(g_data.constData() + start), size_t(size));
            });
        crcs[0] = crc32_z(0, reinterpret_cast<const Bytef*>(g_data.constData()), size_t(std::min(FileSize, part)));
    }
    uLong crc = crcs[0];
    for (int i = 1; i < AThreads; ++i) {
        const qsizetype start = std::min<qsizetype>(FileSize, i * part);
        crc = crc32_combine(crc, crcs[size_t(i)], std::min<qsizetype>(FileSize - start, part));
    }
    return crc;
}

void BM_Crc32InMemoryThreads(benchmark::State& state)
{
    const int threads = crcThreads();
    for (auto _ : state) {
        const uLong crc = crcInParts(threads);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
    state.counters["threads"] = threads;
}

void BM_Crc32FromFile(benchmark::State& state)
{
    for (auto _ : state) {
        QString crc;
        if (!VMGetCRC32FromFile(g_path, crc)) state.SkipWithError("CRC failed");
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
    state.counters["threads"] = crcThreads();
}

// The file routine with all its threads held to one CPU.
void BM_Crc32FromFileOneCpu(benchmark::State& state)
{
    const TOneCpu cpu;
    if (!cpu.Ok()) {
        state.SkipWithError("cannot hold the threads to one CPU");
        return;
    }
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

// The console output, then the share of each streamed throughput in its reference.
class TShareReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& AReports) override
    {
        ConsoleReporter::ReportRuns(AReports);
        for (const Run& run : AReports) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) FRates[run.run_name.function_name] = rate->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::string threads = std::to_string(crcThreads()) + " threads each";
        Share(("CRC-32, " + threads).c_str(), "BM_Crc32FromFile", "BM_Crc32InMemoryThreads", crcThreads());
        Share("CRC-32, one CPU each", "BM_Crc32FromFileOneCpu", "BM_Crc32InMemory", 1);
        Share("SHA-1", "BM_Sha1FromFile", "BM_Sha1InMemory", 1);
    }

private:
    void Share(const char* AName, const std::string& AStreamed, const std::string& AReference, int AThreads)
    {
        const auto streamed = FRates.find(AStreamed);
        const auto reference = FRates.find(AReference);
        if (streamed == FRates.end() || reference == FRates.end() || reference->second <= 0) return;
        std::printf("%s: file %.0f MiB/s, memory %.0f MiB/s, file/memory %.1f%%\n", AName,
                    streamed->second / 1048576.0, reference->second / 1048576.0,
                    100.0 * streamed->second / reference->second);
        VMBenchSummary({.Row = AName, .Ours = streamed->second / 1048576.0, .Reference = reference->second / 1048576.0,
                        .Unit = "MiB/s", .HigherIsBetter = true, .OursThreads = std::to_string(AThreads),
                        .ReferenceThreads = std::to_string(AThreads), .ReferenceName = "the same bytes in memory"});
    }

    std::map<std::string, double> FRates;
};

BENCHMARK(BM_Crc32InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32FromFileOneCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32InMemoryThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32FromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha1InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha1FromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (!VMBenchInitialize(argc, argv)) return 1;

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

    // The streamed results must be those of the bytes in memory.
    QString crc;
    const uLong expectedCrc = crc32_z(0, reinterpret_cast<const Bytef*>(g_data.constData()), g_data.size());
    unsigned char sha1[EVP_MAX_MD_SIZE];
    unsigned int sha1Size = 0;
    EVP_Digest(g_data.constData(), static_cast<size_t>(g_data.size()), sha1, &sha1Size, EVP_sha1(), nullptr);
    const QString expectedSha1 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(sha1), sha1Size).toHex());
    if (!VMGetCRC32FromFile(g_path, crc) || crc != QStringLiteral("%1").arg(expectedCrc, 8, 16, QLatin1Char('0')).toUpper()
        || crcInParts(crcThreads()) != expectedCrc
        || VMGetSHA1FromFile(g_path) != expectedSha1) {
        std::fprintf(stderr, "streamed checksums differ from the in-memory ones\n");
        return 1;
    }

    TShareReporter reporter;
    VMBenchRunAll(&reporter);
    return 0;
}
