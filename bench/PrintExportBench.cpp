// Print export: TcmShopDataManager::ExportGoodsOfPrint of 200 edited 12-megapixel camera
// JPEGs (4000 x 3000, EXIF from exiftool) of a 127 x 89 mm goods at 20 dots per mm on one
// thread: each picture rendered into its edit frame on the 2540 x 1780 canvas, reduced to
// 12 dots per mm (1524 x 1068) and saved at quality 100; beside ImageMagick's
// `convert src -resize 1524x1068! -quality 100 out.jpg` of the same files in the same run,
// with its own thread count and limited to one thread. Each reports files a second; the
// ratios are printed at the end. No media object is set, so the export runs no metadata
// tool. Run: PrintExportBench. The files are made once per run in a temporary folder.

#include "BenchApp.h"
#include "BenchPictures.h"
#include "BenchReport.h"
#include "BenchTools.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMMediaLib.h"
#include "VMShop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kFiles = 200;
constexpr int kDistinct = 8;  // distinct pictures, copied under the other names
constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kPrintWidth = 1524, kPrintHeight = 1068;

QTemporaryDir* g_dir = nullptr;
QStringList g_files;
TVMBenchTotal g_ours, g_theirs, g_theirsOne;  // convert on its own threads, on one

void MakeFile(int AIndex, const QString& APath)
{
    VMBenchSavePhoto(AIndex, kWidth, kHeight, APath);
    // A camera's EXIF block.
    VMBenchRunTool(QStringLiteral("exiftool"),
                   {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Make=BenchCam"),
                    QStringLiteral("-Model=B-1"), QStringLiteral("-Orientation#=1"),
                    QStringLiteral("-DateTimeOriginal=2025:03:04 12:00:00"), QStringLiteral("--"), APath});
}

void Prepare()
{
    if (g_dir) return;
    g_dir = new QTemporaryDir();
    QDir(g_dir->path()).mkpath(QStringLiteral("order/$FILE"));
    for (int i = 0; i < kFiles; ++i) {
        const QString path =
            QDir(g_dir->path()).filePath(QStringLiteral("order/$FILE/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        if (i < kDistinct) MakeFile(i, path);
        else QFile::copy(g_files[i % kDistinct], path);
        g_files << path;
    }
}

void BM_ExportGoodsOfPrint(benchmark::State& AState)
{
    Prepare();
    TcmGoodsList goodsList;
    TcmGoods goods(&goodsList);
    goods.GoodsType = QStringLiteral("PRA");
    goods.GoodsId = QStringLiteral("B001");
    goods.Name = QStringLiteral("Print L");
    goods.GoodsSystemType = TcmGoodsSystemType::gstPrint;
    goods.PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    goods.PrintSetting.DPM = 20;
    goods.PrintSetting.BaseWidth = 127 * 20;
    goods.PrintSetting.BaseHeight = 89 * 20;
    const QString code = goods.GoodsCode();

    TcmShopDataManager manager(QDir(g_dir->path()).filePath(QStringLiteral("root")), QString());
    manager.SetGoodsList(&goodsList);
    TcmShopData* order = manager.Add();
    order->SetRootDir(QDir(g_dir->path()).filePath(QStringLiteral("order")) + u'/');
    order->OrderCode = QStringLiteral("250304-A1B-01-00001");
    TVMFilesEx files;
    for (const QString& path : g_files) {
        TVMFileEx* file = files.Add();
        file->SetPath(path);
        TVMProperties& props = file->Props();
        props.SetString(QStringLiteral("Name"), QFileInfo(path).fileName());
        props.SetInteger(code + QStringLiteral(".Num"), 1);
        // The picture fills the canvas's width; the 4:3 frame overhangs top and bottom.
        props.SetBoolean(code + QStringLiteral(".Edited"), true);
        props.SetInteger(code + QStringLiteral(".Edit_X"), 0);
        props.SetInteger(code + QStringLiteral(".Edit_Y"), -62);
        props.SetInteger(code + QStringLiteral(".Edit_Width"), 2540);
        props.SetInteger(code + QStringLiteral(".Edit_Height"), 1905);
    }
    const QString dpofRoot = order->ExportDir() + QStringLiteral("o [Print PRA-B001] Print L (PRA-B001)/");
    const QString imageRoot = order->ImageExportDir() + QStringLiteral("PRA-B001_PRA-B001/");
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        if (!manager.ExportGoodsOfPrint(order, &goods, &files, dpofRoot, imageRoot, false, false, nullptr, QString()))
            AState.SkipWithError("ExportGoodsOfPrint failed");
        g_ours.Add(double(timer.nsecsElapsed()) / 1e6);
    }
    const QImage sample(imageRoot + QStringLiteral("101VELTM/IMG_0000.JPG"));
    if (sample.size() != QSize(kPrintWidth, kPrintHeight)) AState.SkipWithError("unexpected print size");
    VMBenchFilesPerSecond(AState, kFiles);
}

void RunConvert(benchmark::State& AState, const QString& AOut, bool AOneThread, TVMBenchTotal& ATotal)
{
    Prepare();
    QDir(g_dir->path()).mkpath(AOut);
    const QProcessEnvironment environment =
        AOneThread ? VMBenchEnvironmentWith(QStringLiteral("MAGICK_THREAD_LIMIT"), QStringLiteral("1"))
                   : QProcessEnvironment::systemEnvironment();
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < g_files.size(); ++i) {
            const QString out = QDir(g_dir->path()).filePath(AOut + QStringLiteral("/%1.jpg").arg(i));
            if (!VMBenchRunTool(QStringLiteral("convert"),
                                {QStringLiteral("jpg:") + g_files[i], QStringLiteral("-resize"),
                                 QStringLiteral("%1x%2!").arg(kPrintWidth).arg(kPrintHeight),
                                 QStringLiteral("-quality"), QStringLiteral("100"), QStringLiteral("jpg:") + out},
                                environment))
                AState.SkipWithError("convert failed");
        }
        ATotal.Add(double(timer.nsecsElapsed()) / 1e6);
    }
    VMBenchFilesPerSecond(AState, kFiles);
}

void BM_ImageMagickConvert(benchmark::State& AState)
{
    RunConvert(AState, QStringLiteral("magick"), false, g_theirs);
}

void BM_ImageMagickConvertOneThread(benchmark::State& AState)
{
    RunConvert(AState, QStringLiteral("magick1"), true, g_theirsOne);
}

BENCHMARK(BM_ExportGoodsOfPrint)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImageMagickConvert)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImageMagickConvertOneThread)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    VMBenchRunOffscreen(argc, argv);
    if (g_ours.Ran()) {
        const double ours = kFiles * 1000.0 / g_ours.MeanMs();
        std::printf("ExportGoodsOfPrint %.2f files/s", ours);
        std::vector<TVMBenchRow> rows;
        if (g_theirs.Ran()) {
            const double theirs = kFiles * 1000.0 / g_theirs.MeanMs();
            std::printf(", convert %.2f files/s (ratio %.2f)", theirs, ours / theirs);
            rows.push_back({.Row = "print export", .Ours = ours, .Reference = theirs, .Unit = "files/s",
                            .HigherIsBetter = true, .ReferenceThreads = "ImageMagick's own",
                            .ReferenceName = "convert"});
        }
        if (g_theirsOne.Ran()) {
            const double theirs = kFiles * 1000.0 / g_theirsOne.MeanMs();
            std::printf(", convert on one thread %.2f files/s (ratio %.2f)", theirs, ours / theirs);
            rows.push_back({.Row = "print export, one thread", .Ours = ours, .Reference = theirs, .Unit = "files/s",
                            .HigherIsBetter = true, .ReferenceName = "convert"});
        }
        std::printf("\n");
        for (const TVMBenchRow& row : rows) VMBenchSummary(row);
    }
    delete g_dir;
    return 0;
}
