// Content folder of a disc: TcmShopDataManager::SaveDiscFiles of one medium of 1,000 JPEG
// files of 3 MiB each (camera-like pictures padded to the size) with their 160 x 120 cache
// images: the copies into the DCIM tree, the catalog entries with their parameters and the
// catalog cache file "dcim.vmc" with a thumbnail per file. Beside it `cp -r` of the same
// files in the same run. Each side ends with its write-back (syncfs) inside the timing, and
// each run starts after the last destination was removed and the file system flushed; one
// untimed round of both goes first. Prints the best time of each and their ratio.
// No logger runs, so log lines are made but not written.
// Run: DiscContentBench [--benchmark_repetitions=N]; ORDAVINE_DISCCONTENT_FILES sets the
// file count (1000). The files are made once per run in a temporary folder.

#include "BenchFiles.h"
#include "BenchPictures.h"
#include "BenchReport.h"
#include "VMCatalog.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMShop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 kFileSize = 3 * MiB;
constexpr int kDistinct = 8;  // distinct pictures, copied under the other names
int g_files = 1000;

QTemporaryDir* g_dir = nullptr;
QString g_order;  // the order folder, with "/"
double g_oursBest = std::numeric_limits<double>::max(), g_theirsBest = std::numeric_limits<double>::max();

void FlushFileSystem() { VMBenchFlushFileSystem(g_dir->path()); }

void Remove(const QString& AFolder)
{
    QDir(AFolder).removeRecursively();
    FlushFileSystem();
}

// A JPEG of the picture AIndex, padded after its end to kFileSize.
bool MakePhoto(int AIndex, const QString& APath)
{
    TIEBitmap bitmap = VMBenchPhoto(AIndex, 2048, 1536);
    if (!VMSaveImage(&bitmap, APath, 92, false, TieJPEGColorSpace::jcssRGB)) return false;
    QFile file(APath);
    if (!file.open(QIODevice::Append) || file.size() > kFileSize) return false;
    file.write(QByteArray(kFileSize - file.size(), '\0'));
    file.close();
    return QFileInfo(APath).size() == kFileSize;
}

bool Prepare()
{
    g_dir = new QTemporaryDir();
    g_order = QDir(g_dir->path()).filePath(QStringLiteral("order")) + u'/';
    QDir().mkpath(g_order + QStringLiteral("$FILE"));
    QDir().mkpath(g_order + QStringLiteral("$CACHE"));
    for (int i = 0; i < kDistinct; ++i) {
        if (!MakePhoto(i, g_order + QStringLiteral("proto%1.jpg").arg(i))) return false;
        TIEBitmap thumb = VMBenchPhoto(i, 160, 120);
        if (!VMSaveImage(&thumb, g_order + QStringLiteral("thumb%1.jpg").arg(i), 80, false, TieJPEGColorSpace::jcssRGB))
            return false;
    }
    for (int i = 0; i < g_files; ++i) {
        const QString name = QStringLiteral("IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
        if (!QFile::copy(g_order + QStringLiteral("proto%1.jpg").arg(i % kDistinct),
                         g_order + QStringLiteral("$FILE/") + name + QStringLiteral(".JPG")) ||
            !QFile::copy(g_order + QStringLiteral("thumb%1.jpg").arg(i % kDistinct),
                         g_order + QStringLiteral("$CACHE/") + name + QStringLiteral(".jpg")))
            return false;
    }
    FlushFileSystem();
    return true;
}

struct TOurs
{
    TcmGoodsList GoodsList;
    TcmGoods Goods{&GoodsList};
    TVMMedia Media;
    TVMCatalog Catalog;
    TcmShopDataManager Manager{QDir(g_dir->path()).filePath(QStringLiteral("root")), QString()};
    TcmShopData* Order = nullptr;

    TOurs()
    {
        Goods.GoodsType = QStringLiteral("DIA");
        Goods.GoodsId = QStringLiteral("D001");
        Goods.GoodsSystemType = TcmGoodsSystemType::gstDisc;
        Goods.DiscSetting.DiscType = TcmGoodsDiscType::dtDVD;
        Goods.DiscSetting.SaveFile = true;
        Catalog.Media = &Media;
        Manager.SetGoodsList(&GoodsList);
        Manager.SetMedia(&Media);
        Manager.Catalog = &Catalog;
        Order = Manager.Add();
        Order->SetRootDir(g_order);
        Order->Discs().DiscType = TcmGoodsDiscType::dtDVD;
        Order->Discs().Goods = &Goods;
        TcmShopDataDisc* disc = Order->Discs().Add(0, 0);
        for (int i = 0; i < g_files; ++i) {
            TVMFileEx* file = disc->Items.Add();
            file->SetPath(g_order + QStringLiteral("$FILE/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
            file->SetSize(kFileSize);
        }
    }
    QString DiscDir() const { return Order->DiscDir() + QStringLiteral("DIA-D001_DIA-D001_DVD_00000/"); }
    bool Run()
    {
        Catalog.Clear();
        try {
            Manager.SaveDiscFiles(Order, &Goods, &Goods, DiscDir(), Order->DiscExtraDir() + QStringLiteral("none/"),
                                  DiscDir() + QStringLiteral("VELTOMAR/"), 0, 1);
        } catch (const std::exception&) {
            return false;
        }
        FlushFileSystem();
        return true;
    }
};

TOurs* g_ours = nullptr;

bool RunCp()
{
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-r"), g_order + QStringLiteral("$FILE"),
                                    QDir(g_dir->path()).filePath(QStringLiteral("cp"))});
    if (!cp.waitForFinished(-1) || cp.exitCode() != 0) return false;
    FlushFileSystem();
    return true;
}

// One timed round per iteration: ATarget removed (untimed), then ARun; its best time into ABest.
template <class TRun>
void TimeRounds(benchmark::State& AState, const QString& ATarget, const TRun& ARun, double& ABest, const char* AError)
{
    for (auto _ : AState) {
        AState.PauseTiming();
        Remove(ATarget);
        AState.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        if (!ARun()) AState.SkipWithError(AError);
        ABest = std::min(ABest, double(timer.nsecsElapsed()) / 1e6);
    }
    AState.counters["MiB/s"] =
        benchmark::Counter(double(g_files * kFileSize / MiB) * AState.iterations(), benchmark::Counter::kIsRate);
}

void BM_SaveDiscFiles(benchmark::State& AState)
{
    TimeRounds(AState, g_order + QStringLiteral("$DISC"), [] { return g_ours->Run(); }, g_oursBest,
               "SaveDiscFiles failed");
    if (!QFileInfo(g_ours->DiscDir() + QStringLiteral("VELTOMAR/dcim.vmc")).size())
        AState.SkipWithError("no cache file");
}

void BM_CpR(benchmark::State& AState)
{
    TimeRounds(AState, QDir(g_dir->path()).filePath(QStringLiteral("cp")), RunCp, g_theirsBest, "cp failed");
}

BENCHMARK(BM_SaveDiscFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (const char* files = std::getenv("ORDAVINE_DISCCONTENT_FILES")) g_files = std::max(1, std::atoi(files));
    if (!Prepare()) {
        std::fprintf(stderr, "cannot make the files\n");
        return 1;
    }
    g_ours = new TOurs();
    // One untimed round of both.
    if (!g_ours->Run() || !RunCp()) std::fprintf(stderr, "warm-up failed\n");
    VMBenchNoteLoadBefore();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_oursBest < std::numeric_limits<double>::max() && g_theirsBest < std::numeric_limits<double>::max())
        std::printf("SaveDiscFiles of %d files of 3 MiB with dcim.vmc: best %.0f ms; cp -r: best %.0f ms "
                    "(ratio %.2f)\n",
                    g_files, g_oursBest, g_theirsBest, g_oursBest / g_theirsBest);
    VMBenchSummary({.Row = "disc content", .Ours = g_oursBest, .Reference = g_theirsBest, .Unit = "ms",
                    .ReferenceName = "cp -r"});
    delete g_ours;
    delete g_dir;
    return 0;
}
