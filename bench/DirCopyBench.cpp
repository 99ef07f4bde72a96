// Copying a folder tree with CRC-32 verification, beside the system's tools doing the same.
//
// Ours, two ways:
// - the directory copy: VMCopyDirectory with the CRC check into an empty folder (every
//   file is copied), then VMCopyDirectory with the CRC check again over the copy, which
//   compares every pair by CRC-32 and copies nothing (each file must report "equal");
// - the verified file copy: every file of the tree (VMSearchFiles) copied by VMCopyFile
//   with its CRC check (the source's CRC-32, the copy, the copy's CRC-32 compared).
// Theirs: `cp -r` of the tree, then `cksum` of every file of both trees, and the two lists
// of checksums compared. Our CRC-32 runs on the caller and up to three helper threads, so
// cksum runs in as many processes at once, each on its share of the files.
// Every copy, ours and cp's, ends with its write-back: the file system is flushed inside
// the timing, so dirty pages left behind by one side are not paid for by the other.
// Also timed alone: each copy and each verification.
//
// The tree: ORDAVINE_DIRCOPY_FILES files (2000) of ORDAVINE_DIRCOPY_MIB MiB (2) in folders
// of 100, made once per run below the temporary folder. When the file system has not room
// for three trees and a margin, the file count is scaled down and the run says so. The
// files stay in the page cache; each run starts after the last destination was removed and
// the file system flushed; one untimed round goes first. Prints the best times of the two
// and their ratio (ours / theirs: below 1, ours is faster) at the end, with the threads on
// each side and the load average before and after.
// Run: DirCopyBench [--benchmark_repetitions=N]

#include "BenchFiles.h"
#include "BenchReport.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarSearch.h"
#include "VMLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int FilesPerFolder = 100;

int g_files = 2000;
qint64 g_fileSize = 2 * MiB;
std::unique_ptr<QTemporaryDir> g_root;
QString g_source;
QString g_dest;

// Counts the verification's "equal, skipped" lines; drops everything else.
class TSkipCounter : public TVMLogReceiver
{
public:
    void Report(const QString&, const QString& AMsg, TVMLogType) noexcept override
    {
        if (AMsg.endsWith(QStringLiteral("CRCが一致したためスキップ"))) ++Skips;
    }
    std::atomic<int> Skips{0};
};
std::shared_ptr<TSkipCounter> g_counter;

int envInt(const char* AName, int ADefault)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(AName, &ok);
    return ok && value > 0 ? value : ADefault;
}

void removeDest()
{
    QDir(g_dest).removeRecursively();
    VMBenchFlushFileSystem(g_root->path());
}

bool makeTree()
{
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/DirCopyBench-XXXXXX"));
    if (!g_root->isValid()) return false;
    g_source = g_root->filePath(QStringLiteral("source"));
    g_dest = g_root->filePath(QStringLiteral("dest"));

    struct statvfs fs;
    if (::statvfs(QFile::encodeName(g_root->path()).constData(), &fs) == 0) {
        const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        const qint64 wanted = 3 * g_files * g_fileSize + 1024 * MiB;
        if (free < wanted) {
            const int files = int(std::max<qint64>((free - 1024 * MiB) / (3 * g_fileSize), 0));
            std::printf("Only %lld MiB free in %s: %d files instead of %d.\n", free / MiB,
                        qPrintable(QDir::tempPath()), files, g_files);
            g_files = files;
        }
    }
    if (g_files == 0) return false;

    QByteArray data(g_fileSize, Qt::Uninitialized);
    std::mt19937_64 random(20240601);
    for (qsizetype i = 0; i + 8 <= data.size(); i += 8) {
        const quint64 value = random();
        std::memcpy(data.data() + i, &value, 8);
    }
    for (int i = 0; i < g_files; ++i) {
        const QString folder = g_source + QStringLiteral("/folder%1").arg(i / FilesPerFolder, 3, 10, QLatin1Char('0'));
        if (i % FilesPerFolder == 0 && !QDir().mkpath(folder)) return false;
        std::memcpy(data.data(), &i, sizeof i);  // no two files alike
        QFile file(folder + QStringLiteral("/photo%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) return false;
    }
    VMBenchFlushFileSystem(g_root->path());
    return true;
}

QStringList filesOf(const QString& AFolder)
{
    QStringList files;
    QDirIterator it(AFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(it.next());
    files.sort();
    return files;
}

bool run(const QString& AProgram, const QStringList& AArguments, QByteArray* AOutput = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(AProgram, AArguments);
    if (!process.waitForStarted(-1)) return false;
    // Read as it comes: a full pipe would stall the child.
    QByteArray output;
    while (!process.waitForFinished(100)) output += process.readAllStandardOutput();
    output += process.readAllStandardOutput();
    if (AOutput) *AOutput = output;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// --- Ours --------------------------------------------------------------------------------

bool ourCopy()
{
    const bool ok = VMCopyDirectory(g_source, g_dest, true, nullptr);
    VMBenchFlushFileSystem(g_root->path());
    return ok;
}

bool ourVerify()
{
    g_counter->Skips = 0;
    return VMCopyDirectory(g_source, g_dest, true, nullptr) && g_counter->Skips == g_files;
}

// Every file copied with VMCopyFile's own CRC-32 check, into the same places as the
// directory copy puts them.
bool ourVerifiedFileCopy()
{
    TVMFiles files;
    VMSearchFiles(g_source, files, true);
    if (files.size() != g_files) return false;
    const QString from = g_source + u'/';
    const QString to = g_dest + u'/';
    for (const TVMFile& file : files)
        if (!VMCopyFile(file.Path, to + file.Path.mid(from.size()), false, true, true)) return false;
    VMBenchFlushFileSystem(g_root->path());
    return true;
}

void BM_OurVerifiedFileCopy(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        removeDest();
        state.ResumeTiming();
        if (!ourVerifiedFileCopy()) state.SkipWithError("verified copy failed");
    }
    state.SetBytesProcessed(state.iterations() * g_files * g_fileSize);
}

void BM_OurCopyAndVerify(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        removeDest();
        state.ResumeTiming();
        if (!ourCopy() || !ourVerify()) state.SkipWithError("copy or verification failed");
    }
    state.SetBytesProcessed(state.iterations() * g_files * g_fileSize);
}

void BM_OurCopyOnly(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        removeDest();
        state.ResumeTiming();
        if (!ourCopy()) state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(state.iterations() * g_files * g_fileSize);
}

void BM_OurVerifyOnly(benchmark::State& state)
{
    removeDest();
    if (!ourCopy()) state.SkipWithError("copy failed");
    VMBenchFlushFileSystem(g_root->path());
    for (auto _ : state)
        if (!ourVerify()) state.SkipWithError("verification failed");
    state.SetBytesProcessed(state.iterations() * g_files * g_fileSize);
}

// --- cp and cksum --------------------------------------------------------------------------

bool cpCopy()
{
    const bool ok = run(QStringLiteral("cp"), {QStringLiteral("-r"), g_source, g_dest});
    VMBenchFlushFileSystem(g_root->path());
    return ok;
}

// The threads our CRC-32 runs on: the caller and up to three helpers.
int crcThreads()
{
    return 1 + std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, 3);
}

// cksum of both trees in crcThreads() processes at once, each given every n-th pair of a
// file and its copy; true when every file's checksum and size match its copy's.
bool cksumBoth()
{
    const QStringList sources = filesOf(g_source);
    const QStringList dests = filesOf(g_dest);
    if (sources.size() != dests.size()) return false;
    const int processes = crcThreads();
    std::vector<QByteArray> outputs(static_cast<size_t>(processes));
    std::vector<char> ok(size_t(processes), 0);
    {
        std::vector<std::jthread> threads;
        for (int p = 0; p < processes; ++p)
            threads.emplace_back([&, p] {
                QStringList files;
                for (qsizetype i = p; i < sources.size(); i += processes) files << sources[i] << dests[i];
                ok[size_t(p)] = files.isEmpty() || run(QStringLiteral("cksum"), files, &outputs[size_t(p)]);
            });
    }
    for (int p = 0; p < processes; ++p) {
        if (!ok[size_t(p)]) return false;
        const QList<QByteArray> lines = outputs[size_t(p)].split('\n');
        const qsizetype pairs = (sources.size() - p + processes - 1) / processes;
        if (lines.size() < 2 * pairs) return false;
        for (qsizetype i = 0; i < pairs; ++i) {
            // "<crc> <size> <path>": compare the first two fields.
            const QList<QByteArray> a = lines[2 * i].split(' ');
            const QList<QByteArray> b = lines[2 * i + 1].split(' ');
            if (a.size() < 3 || b.size() < 3 || a[0] != b[0] || a[1] != b[1]) return false;
        }
    }
    return true;
}

void BM_CpAndCksum(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        removeDest();
        state.ResumeTiming();
        if (!cpCopy() || !cksumBoth()) state.SkipWithError("cp or cksum failed");
    }
    state.SetBytesProcessed(state.iterations() * g_files * g_fileSize);
}

void BM_CpOnly(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        removeDest();
        state.ResumeTiming();
        if (!cpCopy()) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(state.iterations() * g_files * g_fileSize);
}

void BM_CksumOnly(benchmark::State& state)
{
    removeDest();
    if (!cpCopy()) state.SkipWithError("cp failed");
    VMBenchFlushFileSystem(g_root->path());
    for (auto _ : state)
        if (!cksumBoth()) state.SkipWithError("cksum failed");
    state.SetBytesProcessed(state.iterations() * g_files * g_fileSize);
}

#define DIRCOPY_BENCHMARK(NAME) \
    BENCHMARK(NAME)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()

DIRCOPY_BENCHMARK(BM_OurCopyAndVerify);
DIRCOPY_BENCHMARK(BM_CpAndCksum);
DIRCOPY_BENCHMARK(BM_OurVerifiedFileCopy);
DIRCOPY_BENCHMARK(BM_OurCopyOnly);
DIRCOPY_BENCHMARK(BM_CpOnly);
DIRCOPY_BENCHMARK(BM_OurVerifyOnly);
DIRCOPY_BENCHMARK(BM_CksumOnly);

class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& ARuns) override
    {
        ConsoleReporter::ReportRuns(ARuns);
        for (const Run& run : ARuns)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                // The best of the repetitions.
                const double time = run.GetAdjustedRealTime();
                auto [it, added] = Times.try_emplace(run.run_name.function_name, time);
                if (!added) it->second = std::min(it->second, time);
            }
    }
    std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_files = envInt("ORDAVINE_DIRCOPY_FILES", g_files);
    g_fileSize = envInt("ORDAVINE_DIRCOPY_MIB", 2) * MiB;
    if (!makeTree()) {
        std::fprintf(stderr, "cannot make the source tree\n");
        return 1;
    }
    std::printf("Tree: %d files of %lld MiB (%lld MiB)\n", g_files, g_fileSize / MiB, g_files * g_fileSize / MiB);
    g_counter = std::make_shared<TSkipCounter>();
    VMSetLoggerInstance(g_counter);
    // One untimed round, so that the first benchmark does not pay for a cold start.
    if (!ourCopy() || !ourVerify()) std::fprintf(stderr, "warm-up copy failed\n");
    removeDest();

    double loadBefore[3] = {};
    double loadAfter[3] = {};
    getloadavg(loadBefore, 3);
    VMBenchNoteLoadBefore();
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    getloadavg(loadAfter, 3);
    VMSetLoggerInstance(nullptr);
    removeDest();

    const auto ours = reporter.Times.find("BM_OurCopyAndVerify");
    const auto theirs = reporter.Times.find("BM_CpAndCksum");
    const auto verified = reporter.Times.find("BM_OurVerifiedFileCopy");
    const auto verifyOnly = reporter.Times.find("BM_OurVerifyOnly");
    const auto cksumOnly = reporter.Times.find("BM_CksumOnly");
    if (verifyOnly != reporter.Times.end() && cksumOnly != reporter.Times.end() && cksumOnly->second > 0)
        std::printf("CRC pass alone over %d pairs: ours on up to %d threads %.0f ms, cksum in %d processes %.0f ms, "
                    "ratio %.2f\n",
                    g_files, crcThreads(), verifyOnly->second, crcThreads(), cksumOnly->second,
                    verifyOnly->second / cksumOnly->second);
    if (theirs != reporter.Times.end() && theirs->second > 0) {
        if (ours != reporter.Times.end())
            std::printf("Copy and verify %d files: directory copy + CRC pass %.0f ms, cp -r + cksum in %d "
                        "processes %.0f ms, ratio %.2f\n",
                        g_files, ours->second, crcThreads(), theirs->second, ours->second / theirs->second);
        if (verified != reporter.Times.end())
            std::printf("Copy and verify %d files: verified file copies %.0f ms, cp -r + cksum in %d "
                        "processes %.0f ms, ratio %.2f\n",
                        g_files, verified->second, crcThreads(), theirs->second, verified->second / theirs->second);
    }
    std::printf("Threads: ours 1 caller + CRC on up to %d, theirs cp then %d cksum processes; load %.2f before, "
                "%.2f after\n",
                crcThreads(), crcThreads(), loadBefore[0], loadAfter[0]);
    const auto timeOf = [&](const char* AName) {
        const auto found = reporter.Times.find(AName);
        return found == reporter.Times.end() ? 0.0 : found->second;
    };
    const std::string crcOn = "CRC on up to " + std::to_string(crcThreads());
    const std::string cksums = std::to_string(crcThreads()) + " cksum";
    VMBenchSummary({.Row = "CRC pass alone", .Ours = timeOf("BM_OurVerifyOnly"), .Reference = timeOf("BM_CksumOnly"),
                    .Unit = "ms", .OursThreads = crcOn, .ReferenceThreads = cksums,
                    .ReferenceName = "cksum"});
    VMBenchSummary({.Row = "directory copy + CRC pass", .Ours = timeOf("BM_OurCopyAndVerify"),
                    .Reference = timeOf("BM_CpAndCksum"), .Unit = "ms", .OursThreads = "1 + " + crcOn,
                    .ReferenceThreads = "cp, then " + cksums, .ReferenceName = "cp -r + cksum"});
    VMBenchSummary({.Row = "verified file copies", .Ours = timeOf("BM_OurVerifiedFileCopy"),
                    .Reference = timeOf("BM_CpAndCksum"), .Unit = "ms", .OursThreads = "1 + " + crcOn,
                    .ReferenceThreads = "cp, then " + cksums, .ReferenceName = "cp -r + cksum"});
    benchmark::Shutdown();
    return 0;
}
