// An order's zip: 200 MiB of JPEG-like files (random bytes, so nothing compresses) in
// 50 files of 4 MiB, deflated at the normal level, encrypted with a key and split into
// volumes of 5 MiB; TVMZip beside Info-ZIP's `zip -q -r -P key -s 5m` (its default level
// is the same) on the same files in the same run, the child process timed whole.
// Run: ZipBench [--benchmark_repetitions=N]; the files are made once per run in a
// temporary folder (they stay in the page cache). Info-ZIP is skipped when missing.

#include "VMFiles.h"
#include "VMZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr int FileCount = 50;
constexpr qint64 FileSize = qint64(4) * 1024 * 1024;
constexpr qint64 VolumeSize = qint64(5) * 1024 * 1024;
const QString kKey = u"key"_s;

QString g_source;  // the folder of photos
QString g_output;  // where the archives go, emptied before every run

void clearOutput()
{
    QDir(g_output).removeRecursively();
    QDir().mkpath(g_output);
}

void BM_VMZip(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        clearOutput();
        state.ResumeTiming();
        TVMZip zip;
        const bool ok = zip.NewZip(g_output + u"/order.zip"_s, kKey, VolumeSize, TzpCompressionLevel::clNormal)
                        && zip.AddFiles(g_source, u"Order"_s, u"*"_s, faAnyFile, QString()) && zip.SaveZip();
        if (!ok) state.SkipWithError("TVMZip failed");
        state.counters["volumes"] = double(zip.SavedFiles().size());
    }
    state.SetBytesProcessed(state.iterations() * FileCount * FileSize);
}

void BM_InfoZip(benchmark::State& state)
{
    const QString zip = QStandardPaths::findExecutable(u"zip"_s);
    if (zip.isEmpty()) {
        state.SkipWithError("zip (Info-ZIP) is not installed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        clearOutput();
        state.ResumeTiming();
        QProcess process;
        process.setWorkingDirectory(QDir(g_source).absolutePath() + u"/.."_s);
        process.start(zip, {u"-q"_s, u"-r"_s, u"-P"_s, kKey, u"-s"_s, u"5m"_s, g_output + u"/order.zip"_s,
                            QDir(g_source).dirName()});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) state.SkipWithError("zip failed");
        state.counters["volumes"] = double(QDir(g_output).entryList(QDir::Files).size());
    }
    state.SetBytesProcessed(state.iterations() * FileCount * FileSize);
}

BENCHMARK(BM_VMZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InfoZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    g_source = dir.filePath(u"photos"_s);
    g_output = dir.filePath(u"out"_s);
    QDir().mkpath(g_source);
    std::mt19937_64 generator(42);
    QByteArray data(FileSize, Qt::Uninitialized);
    for (int i = 0; i < FileCount; ++i) {
        auto* words = reinterpret_cast<quint64*>(data.data());
        for (qint64 w = 0; w < FileSize / 8; ++w) words[w] = generator();
        QFile file(QDir(g_source).filePath(u"IMG_%1.jpg"_s.arg(i, 4, 10, QChar(u'0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
            std::fprintf(stderr, "cannot write the photos\n");
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
