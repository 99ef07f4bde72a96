// An order's zip: 200 MiB of JPEG photos (made here with Qt's JPEG writer: noisy
// gradients at quality 92, about 2 MiB each), deflated at the normal level, encrypted with
// a key and split into volumes of 5 MiB; TVMZip beside Info-ZIP's `zip -q -r -P key -s 5m`
// (its default level is the same) on the same files in the same run, the child process
// timed whole, with the time ratios printed at the end (ours / Info-ZIP: below 1 is faster):
// TVMZip on up to 8 compressing threads against the one zip process, and per core the zip
// writer with one compressing thread against zip, both held to one CPU (as `taskset`).
// The load average before and after is printed too.
// Run: ZipBench [--benchmark_repetitions=N]; the files are made once per run in a
// temporary folder (they stay in the page cache). Info-ZIP is skipped when missing.

#include "BenchCpu.h"
#include "BenchJpeg.h"
#include "BenchReport.h"
#include "BenchTools.h"
#include "VMFiles.h"
#include "VMZip.h"
#include "VMZipFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <random>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 TotalSize = qint64(200) * 1024 * 1024;
constexpr qint64 VolumeSize = qint64(5) * 1024 * 1024;
const QString kKey = u"key"_s;

QString g_source;  // the folder of photos
QString g_output;  // where the archives go, emptied before every run
qint64 g_bytes = 0;      // the photos' total size
int g_files = 0;
// Wall time per run, for the ratio.
TVMBenchTotal g_ours, g_theirs;
// The same, held to one CPU: the writer on one compressing thread, and Info-ZIP.
TVMBenchTotal g_oursOne, g_theirsOne;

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
        QElapsedTimer timer;
        timer.start();
        TVMZip zip;
        const bool ok = zip.NewZip(g_output + u"/order.zip"_s, kKey, VolumeSize, TzpCompressionLevel::clNormal)
                        && zip.AddFiles(g_source, u"Order"_s, u"*"_s, faAnyFile, QString()) && zip.SaveZip();
        g_ours.Add(double(timer.nsecsElapsed()) / 1e6);
        if (!ok) state.SkipWithError("TVMZip failed");
        state.counters["volumes"] = double(zip.SavedFiles().size());
    }
    state.SetBytesProcessed(state.iterations() * g_bytes);
}

// The same archive through the zip writer with one compressing thread, held to one CPU,
// for the comparison per core (TVMZip compresses up to 8 files at once).
void BM_VMZipOneThread(benchmark::State& state)
{
    const TBenchOneCpu pin;
    state.counters["cpu"] = pin.Cpu();
    QList<VMZipFormat::TZipWriteItem> items;
    for (const QString& name : QDir(g_source).entryList(QDir::Files, QDir::Name)) {
        VMZipFormat::TZipWriteItem item;
        item.Name = "Order\\" + name.toLatin1();
        item.SourcePath = QDir(g_source).filePath(name);
        item.DisplayName = item.SourcePath;
        items.append(item);
    }
    for (auto _ : state) {
        state.PauseTiming();
        clearOutput();
        state.ResumeTiming();
        VMZipFormat::TZipWriterOptions options;
        options.Path = g_output + u"/order.zip"_s;
        options.VolumeSize = VolumeSize;
        options.Level = 6;
        options.Password = kKey.toLatin1();
        options.Threads = 1;
        QElapsedTimer timer;
        timer.start();
        VMZipFormat::TZipWriter writer;
        QString error;
        const bool ok = writer.Open(options, error) && writer.Write(items, {});
        g_oursOne.Add(double(timer.nsecsElapsed()) / 1e6);
        if (!ok) state.SkipWithError("TZipWriter failed");
    }
    state.SetBytesProcessed(state.iterations() * g_bytes);
}

void InfoZip(benchmark::State& state, TVMBenchTotal& ATotal)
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
        QElapsedTimer timer;
        timer.start();
        if (!VMBenchRunTool(zip, {u"-q"_s, u"-r"_s, u"-P"_s, kKey, u"-s"_s, u"5m"_s, g_output + u"/order.zip"_s,
                                  QDir(g_source).dirName()},
                            QProcessEnvironment::systemEnvironment(), QDir(g_source).absolutePath() + u"/.."_s))
            state.SkipWithError("zip failed");
        ATotal.Add(double(timer.nsecsElapsed()) / 1e6);
        state.counters["volumes"] = double(QDir(g_output).entryList(QDir::Files).size());
    }
    state.SetBytesProcessed(state.iterations() * g_bytes);
}

void BM_InfoZip(benchmark::State& state)
{
    InfoZip(state, g_theirs);
}

void BM_InfoZipOneCpu(benchmark::State& state)
{
    const TBenchOneCpu pin;
    state.counters["cpu"] = pin.Cpu();
    InfoZip(state, g_theirsOne);
}

BENCHMARK(BM_VMZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VMZipOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InfoZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InfoZipOneCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Prints the pair's figures and gives ARow their summary line.
void PrintRatio(const char* AWhat, const TVMBenchTotal& AOurs, const TVMBenchTotal& ATheirs,
                const std::string& AThreads, TVMBenchRow ARow)
{
    if (!AOurs.Ran() || !ATheirs.Ran()) return;
    const double ours = AOurs.MeanMs(), theirs = ATheirs.MeanMs();
    const double mib = double(g_bytes) / 1048576.0;
    std::printf("zip %s: ours %.0f ms (%.1f MiB/s), Info-ZIP %.0f ms (%.1f MiB/s), time ratio ours/Info-ZIP %.2f "
                "(aim <= 1.00); threads %s\n",
                AWhat, ours, mib / (ours / 1000.0), theirs, mib / (theirs / 1000.0), ours / theirs, AThreads.c_str());
    ARow.Ours = ours;
    ARow.Reference = theirs;
    ARow.Unit = "ms";
    ARow.ReferenceName = "zip -P -s 5m";
    VMBenchSummary(ARow);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!VMBenchInitialize(argc, argv)) return 1;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    g_source = dir.filePath(u"photos"_s);
    g_output = dir.filePath(u"out"_s);
    QDir().mkpath(g_source);
    std::mt19937_64 generator(42);
    while (g_bytes < TotalSize) {
        const QByteArray jpeg = VMBenchNoisyJpeg(generator, 2400, 1800, 92);
        QFile file(QDir(g_source).filePath(u"IMG_%1.jpg"_s.arg(g_files, 4, 10, QChar(u'0'))));
        if (jpeg.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
            std::fprintf(stderr, "cannot write the photos\n");
            return 1;
        }
        g_bytes += jpeg.size();
        ++g_files;
    }
    std::printf("%d JPEG files, %.1f MiB\n", g_files, double(g_bytes) / 1048576.0);
    std::printf("load average before: %.2f\n", VMBenchLoadAverage());
    VMBenchRunAll();
    std::printf("load average after: %.2f\n", VMBenchLoadAverage());
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    PrintRatio("all cores", g_ours, g_theirs,
               std::to_string(threads) + " compressing vs 1 (zip)",
               {.Row = std::to_string(threads) + " threads", .OursThreads = std::to_string(threads),
                .ReferenceThreads = "1"});
    PrintRatio("per core", g_oursOne, g_theirsOne,
               "1 compressing vs 1 (zip), both held to 1 CPU",
               {.Row = "1 thread, 1 CPU", .OursThreads = "1 (1 CPU)", .ReferenceThreads = "1 (1 CPU)"});
    return 0;
}
