// Installation of a 500 MiB payload: VMExtractInstallerPayload reading the payload in place
// from the installer file, beside `unzip -q` of the same zip (Info-ZIP) in the same run, the
// child process timed whole. Prints the time ratio and this process's peak resident memory
// growth at the end (aims: at most 1.3 times unzip's time, under 64 MiB).
// Run: InstallerBench [--benchmark_repetitions=N]. The payload (program-like files of mixed
// sizes, half of them compressible) is made once per run in a temporary folder.

#include "BenchReport.h"
#include "BenchTools.h"
#include "VMInstaller.h"
#include "VMZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 TotalSize = qint64(500) * 1024 * 1024;

QString g_installer;
QString g_zip;
QString g_output;
TVMBenchTotal g_ours, g_theirs;
long g_rssBefore = 0;

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* AName)
{
    QFile file(u"/proc/self/status"_s);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(AName)) return line.mid(qstrlen(AName) + 1).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Sets the peak resident size back to the current one (making the payload needs more).
void resetPeak()
{
    QFile file(u"/proc/self/clear_refs"_s);
    if (file.open(QIODevice::WriteOnly)) file.write("5");
}

void makePayload(const QString& AFolder)
{
    std::mt19937_64 generator(11);
    qint64 written = 0;
    int n = 0;
    while (written < TotalSize) {
        const qint64 size = std::min<qint64>(TotalSize - written, qint64(64 * 1024) << (n % 9));
        QByteArray data(size, Qt::Uninitialized);
        const bool text = n % 2 == 0;
        for (qint64 i = 0; i < size; i += 8) {
            const quint64 value = text ? quint64(0x2020656c69662061ULL + (i / 64)) : generator();
            std::memcpy(data.data() + i, &value, size_t(std::min<qint64>(8, size - i)));
        }
        const QString path = AFolder + u"/dir%1/file%2.bin"_s.arg(n % 17).arg(n);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(data);
        written += size;
        ++n;
    }
}

void BM_Install(benchmark::State& AState)
{
    for (auto _ : AState) {
        AState.PauseTiming();
        QDir(g_output).removeRecursively();
        AState.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        if (!VMExtractInstallerPayload(g_installer, g_output, true)) AState.SkipWithError("extraction failed");
        g_ours.Add(double(timer.elapsed()));
    }
    AState.SetBytesProcessed(AState.iterations() * TotalSize);
}

void BM_UnzipQ(benchmark::State& AState)
{
    if (QStandardPaths::findExecutable(u"unzip"_s).isEmpty()) {
        AState.SkipWithError("unzip is not installed");
        return;
    }
    for (auto _ : AState) {
        AState.PauseTiming();
        QDir(g_output).removeRecursively();
        AState.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        VMBenchRunTool(u"unzip"_s, {u"-q"_s, u"-o"_s, g_zip, u"-d"_s, g_output});
        g_theirs.Add(double(timer.elapsed()));
    }
    AState.SetBytesProcessed(AState.iterations() * TotalSize);
}

BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_UnzipQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString source = work.filePath(u"tree"_s);
    makePayload(source);
    g_zip = work.filePath(u"payload.zip"_s);
    TVMZip zip;
    if (!zip.NewZip(g_zip, QString(), 0, TzpCompressionLevel::clNormal)) return 1;
    for (const QFileInfo& entry : QDir(source).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        zip.AddFiles(entry.absoluteFilePath(), entry.fileName(), u"*"_s, 0x1FF, QString());
    if (!zip.SaveZip()) return 1;
    zip.CloseZip();
    const QString image = work.filePath(u"image"_s);
    QFile::copy(QCoreApplication::applicationFilePath(), image);
    g_installer = work.filePath(u"installer"_s);
    if (!VMWriteInstallerFile(image, g_zip, "[:Installer]\r\nSpecialCode=bench\r\n", g_installer)) return 1;
    g_output = work.filePath(u"out"_s);
    resetPeak();
    g_rssBefore = statusKiB("VmRSS");

    benchmark::Initialize(&argc, argv);
    VMBenchRunAll();
    if (g_ours.Ran() && g_theirs.Ran()) {
        std::printf("time ratio (ours / unzip -q): %.2f\n", g_ours.MeanMs() / g_theirs.MeanMs());
        VMBenchSummary({.Row = "payload", .Ours = g_ours.MeanMs(), .Reference = g_theirs.MeanMs(),
                        .Unit = "ms", .ReferenceName = "unzip -q"});
    }
    std::printf("peak resident memory growth during the runs: %ld KiB\n", statusKiB("VmHWM") - g_rssBefore);
    return 0;
}
