// SEC_IMPORT of a folder location: the catalog's items copied to their copy paths through
// the file-operation queue, from the request to its answer, beside `cp -r` of the same tree
// in the same run. Each reports MiB a second of wall time; the ratio of the best times is
// printed at the end. Write-back is the same on both sides: the file system is flushed
// before each timed run, and each run's time includes flushing its own writes (syncfs).
// Run: ImportBench [--files=N] [--mib=M]  (default 500 files of 4 MiB: camera-sized JPEGs
// whose bytes after a JPEG header are random, so that nothing compresses or dedupes).
// ORDAVINE_IMPORT_BENCH_DIR keeps and reuses the source tree in that folder.

#include "BenchFiles.h"
#include "BenchReport.h"
#include "QeImportRoutes.h"
#include "QeRecognizeTestKernel.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMFileOperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace {

int g_files = 500;
qint64 g_fileSize = 4 * 1024 * 1024;
QString g_root;
double g_bestMs[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};  // import, cp -r

double LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1.0;
}

QString SourceDir() { return g_root + QStringLiteral("/card/DCIM/100CANON"); }

void MakeSources()
{
    QDir().mkpath(SourceDir());
    std::mt19937_64 random(7);
    QByteArray block(g_fileSize, Qt::Uninitialized);
    for (qint64 i = 0; i + 8 <= g_fileSize; i += 8) {
        const quint64 value = random();
        std::memcpy(block.data() + i, &value, 8);
    }
    static const char header[] = "\xFF\xD8\xFF\xE1\x00\x10" "Exif\0\0";
    std::memcpy(block.data(), header, sizeof(header) - 1);
    for (int i = 0; i < g_files; ++i) {
        const QString path = SourceDir() + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        if (QFileInfo(path).size() == g_fileSize) continue;
        std::memcpy(block.data() + 16, &i, sizeof(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(block) != g_fileSize)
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
    AState.SetBytesProcessed(int64_t(AState.iterations()) * g_files * g_fileSize);
}

void BM_SecImport(benchmark::State& AState)
{
    int run = 0;
    for (auto _ : AState) {
        TVMCatalog catalog;
        catalog.Exts().SetDefaultExtSetting();
        TVMFileOperation fileOp;
        TRecognizeTestKernel kernel;
        kernel.SetCatalog(&catalog);
        kernel.StartOrder(g_root + QStringLiteral("/op"));
        kernel.API()->SetFileOp(&fileOp);
        QDir(kernel.Dirs().Work + QStringLiteral("$FILE")).removeRecursively();
        TqeRecognizeLocation location;
        location.LocationType = TqeRecognizeLocationType::ltFolder;
        location.Original = location.RootDir = g_root + QStringLiteral("/card/");
        kernel.Recognize().AddLocation(location);
        // The items as the registration leaves them.
        const QStringList names = QDir(SourceDir()).entryList(QDir::Files, QDir::Name);
        for (int i = 0; i < names.size(); ++i) {
            TcaItem* item = catalog.Items().Add(SourceDir() + u'/' + names[i], nullptr);
            if (item) item->SetCopyPath(kernel.Dirs().Work + QStringLiteral("$FILE/%1.jpg").arg(i, 8, 10, QLatin1Char('0')));
        }
        const std::string id = "import" + std::to_string(++run);
        VMBenchFlushFileSystem(g_root);
        QElapsedTimer timer;
        timer.start();
        kernel.Request(id.c_str(), "SEC_IMPORT");
        // The main thread runs its event loop, as the program's does (no sleeps between turns).
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (!kernel.RepliesTo(id.c_str()).empty()) loop.quit();
        });
        check.start(2);
        QTimer::singleShot(3600 * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const bool answered = !kernel.RepliesTo(id.c_str()).empty();
        VMBenchFlushFileSystem(g_root);
        Record(AState, 0, timer.nsecsElapsed() / 1e6);
        if (!answered || kernel.RepliesTo(id.c_str()).front().value("success", false) != true)
            AState.SkipWithError("the import failed");
        kernel.Recognize().StopLatestLocationWatcher();
        kernel.API()->SetFileOp(nullptr);
        kernel.SetCatalog(nullptr);
    }
    Finish(AState);
}

void BM_CpR(benchmark::State& AState)
{
    const QString target = g_root + QStringLiteral("/cp");
    for (auto _ : AState) {
        QDir(target).removeRecursively();
        VMBenchFlushFileSystem(g_root);
        QElapsedTimer timer;
        timer.start();
        const int copied = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), SourceDir(), target});
        VMBenchFlushFileSystem(g_root);
        Record(AState, 1, timer.nsecsElapsed() / 1e6);
        if (copied != 0) AState.SkipWithError("cp failed");
    }
    Finish(AState);
}

}  // namespace

BENCHMARK(BM_SecImport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--files="))
            g_files = arg.mid(8).toInt();
        else if (arg.startsWith("--mib="))
            g_fileSize = arg.mid(6).toLongLong() * 1024 * 1024;
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    QeRegisterImportRoutes();
    QTemporaryDir* dir = nullptr;
    const QByteArray kept = qgetenv("ORDAVINE_IMPORT_BENCH_DIR");
    if (kept.isEmpty()) {
        dir = new QTemporaryDir;
        g_root = dir->path();
    } else {
        g_root = QString::fromLocal8Bit(kept);
    }
    MakeSources();
    const double loadBefore = LoadAverage();
    VMBenchNoteLoadBefore();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double loadAfter = LoadAverage();
    if (g_bestMs[0] < std::numeric_limits<double>::max() && g_bestMs[1] < std::numeric_limits<double>::max())
        std::printf("%d files of %lld MiB: SEC_IMPORT %.0f ms (1 copying worker); cp -r %.0f ms (1 process); "
                    "ratio SEC_IMPORT / cp -r %.2f (below 1: ours is faster); write-back flushed before and timed on "
                    "both sides; load average before %.2f, after %.2f\n",
                    g_files, g_fileSize / 1024 / 1024, g_bestMs[0], g_bestMs[1], g_bestMs[0] / g_bestMs[1],
                    loadBefore, loadAfter);
    VMBenchSummary({.Row = "SEC_IMPORT", .Ours = g_bestMs[0], .Reference = g_bestMs[1], .Unit = "ms",
                    .OursThreads = "1 copying worker", .ReferenceThreads = "1", .ReferenceName = "cp -r"});
    delete dir;
    return 0;
}
