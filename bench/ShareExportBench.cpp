// Share export: TcmShopDataManager::ExportGoodsOfShare of 200 goods images of about 3 MiB
// (photo-like JPEGs at quality 92) up to the upload, which is not included: the station's
// share limit is 0 MiB, so the export stops at its size check after the share images
// (re-encoded at quality 30), their encipherment, sharedata.ini, the zip volumes with the
// program key and the marker files. No media object is set, so no metadata tool runs.
// Beside it, in the same run and on the same data flow, the three tools of those steps:
// ImageMagick's `convert src -quality 30 out.jpg` per goods image, `openssl enc -provider
// legacy -provider default -bf-cbc` per re-encoded image (Blowfish sits in OpenSSL 3's legacy
// provider), and one `zip -P <key> -s 5m` of the enciphered images. Each reports files a
// second; the export's rate beside the tools' summed time is printed at the end.
// Run: ShareExportBench. The files are made once per run in a temporary folder.

#include "BenchApp.h"
#include "BenchPictures.h"
#include "BenchReport.h"
#include "BenchTools.h"
#include "VMBuildConstants.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMMediaLib.h"
#include "VMShop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kFiles = 200;
constexpr int kDistinct = 8;  // distinct pictures, copied under the other names
constexpr int kWidth = 3520, kHeight = 2640;

QTemporaryDir* g_dir = nullptr;
QStringList g_images;  // the goods images, $IMAGE/SHA-S001/IMG_NNNN.jpg
qint64 g_imageBytes = 0;
TVMBenchTotal g_ours, g_convert, g_openssl, g_zip;

QString Path(const QString& AName)
{
    return QDir(g_dir->path()).filePath(AName);
}

void Prepare()
{
    if (g_dir) return;
    g_dir = new QTemporaryDir();
    QDir().mkpath(Path(QStringLiteral("order/$IMAGE/SHA-S001")));
    for (int i = 0; i < kFiles; ++i) {
        const QString path = Path(QStringLiteral("order/$IMAGE/SHA-S001/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        if (i < kDistinct) VMBenchSavePhoto(i, kWidth, kHeight, path);
        else QFile::copy(g_images[i % kDistinct], path);
        g_images << path;
        g_imageBytes += QFileInfo(path).size();
    }
}

void BM_ExportGoodsOfShare(benchmark::State& AState)
{
    Prepare();
    TcmGoodsList goodsList;
    TcmGoods goods(&goodsList);
    goods.GoodsType = QStringLiteral("SHA");
    goods.GoodsId = QStringLiteral("S001");
    goods.Name = QStringLiteral("Share");
    goods.GoodsSystemType = TcmGoodsSystemType::gstShare;
    const QString code = goods.GoodsCode();

    TcmKioskManager registry(Path(QStringLiteral("registry")), Path(QStringLiteral("registry-props")));
    registry.SetGoodsList(&goodsList);
    TcmKioskData* station = registry.Add();
    station->SetKioskType(TcmKioskType::ktFTP);
    station->SetID(99);
    station->SetMaxSize(0);

    TcmShopDataManager manager(Path(QStringLiteral("root")), QString());
    manager.SetGoodsList(&goodsList);
    manager.KM = &registry;
    TcmShopData* order = manager.Add();
    order->SetRootDir(Path(QStringLiteral("order")) + u'/');
    order->OrderCode = QStringLiteral("250304-VLT-99-00001");
    order->OriginalID = 99;
    order->GoodsProperties.SetString(code + QStringLiteral(".ShareKey"), QStringLiteral("0304990ABC"));
    TVMFilesEx files;
    for (int i = 0; i < kFiles; ++i) {
        TVMFileEx* file = files.Add();
        // Camera names: the share image is renamed from the goods image's ".jpg".
        file->SetPath(order->FileDir() + QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        file->SetSize(QFileInfo(g_images[i]).size());
        file->Props().SetInteger(code + QStringLiteral(".Num"), 1);
    }
    const QString exportRoot = order->ExportDir() + QStringLiteral("o [Share SHA-S001] Share (SHA-S001)/");
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        SetShopDataLastError(QString());
        const bool result = manager.ExportGoodsOfShare(order, &goods, &files, exportRoot);
        g_ours.Add(double(timer.nsecsElapsed()) / 1e6);
        // The size check is the only stop: the package is complete.
        if (result || !ShopDataLastError().startsWith(QStringLiteral("ExportGoodsOfShare:")))
            AState.SkipWithError("the export did not stop at its size check");
    }
    if (!QFileInfo::exists(exportRoot + QStringLiteral("data.zip.001")) ||
        !QFileInfo::exists(exportRoot + QStringLiteral("_allocsize")))
        AState.SkipWithError("no package");
    VMBenchFilesPerSecond(AState, kFiles);
    AState.counters["MiB in"] = double(g_imageBytes) / 1048576;
}

void BM_ConvertQuality30(benchmark::State& AState)
{
    Prepare();
    QDir().mkpath(Path(QStringLiteral("magick")));
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kFiles; ++i)
            if (!VMBenchRunTool(QStringLiteral("convert"),
                                {QStringLiteral("jpg:") + g_images[i], QStringLiteral("-quality"), QStringLiteral("30"),
                                 QStringLiteral("jpg:") + Path(QStringLiteral("magick/%1.jpg").arg(i))}))
                AState.SkipWithError("convert failed");
        g_convert.Add(double(timer.nsecsElapsed()) / 1e6);
    }
    VMBenchFilesPerSecond(AState, kFiles);
}

void BM_OpensslBlowfish(benchmark::State& AState)
{
    Prepare();
    QDir().mkpath(Path(QStringLiteral("openssl")));
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kFiles; ++i)
            if (!VMBenchRunTool(QStringLiteral("openssl"),
                                {QStringLiteral("enc"), QStringLiteral("-provider"), QStringLiteral("legacy"),
                                 QStringLiteral("-provider"), QStringLiteral("default"), QStringLiteral("-bf-cbc"),
                                 QStringLiteral("-K"), QStringLiteral("000102030405060708090a0b0c0d0e0f"),
                                 QStringLiteral("-iv"), QStringLiteral("0001020304050607"), QStringLiteral("-in"),
                                 Path(QStringLiteral("magick/%1.jpg").arg(i)), QStringLiteral("-out"),
                                 Path(QStringLiteral("openssl/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')))}))
                AState.SkipWithError("openssl failed (convert must run first)");
        g_openssl.Add(double(timer.nsecsElapsed()) / 1e6);
    }
    VMBenchFilesPerSecond(AState, kFiles);
}

void BM_ZipSplit(benchmark::State& AState)
{
    Prepare();
    QDir().mkpath(Path(QStringLiteral("zip")));
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-P"),
                          QString::fromUtf8(VMBuild::ProgramKey), QStringLiteral("-s"), QStringLiteral("5m"),
                          Path(QStringLiteral("zip/data.zip"))};
    for (int i = 0; i < kFiles; ++i)
        arguments << Path(QStringLiteral("openssl/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
    for (auto _ : AState) {
        QDir(Path(QStringLiteral("zip"))).removeRecursively();
        QDir().mkpath(Path(QStringLiteral("zip")));
        QElapsedTimer timer;
        timer.start();
        if (!VMBenchRunTool(QStringLiteral("zip"), arguments))
            AState.SkipWithError("zip failed (openssl must run first)");
        g_zip.Add(double(timer.nsecsElapsed()) / 1e6);
    }
    VMBenchFilesPerSecond(AState, kFiles);
}

BENCHMARK(BM_ExportGoodsOfShare)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ConvertQuality30)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OpensslBlowfish)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ZipSplit)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    VMBenchRunOffscreen(argc, argv);
    if (g_ours.Ran()) {
        const double oursMs = g_ours.MeanMs();
        TVMBenchRow row;  // empty unless the tools ran
        std::printf("ExportGoodsOfShare %.2f files/s (%.0f ms, %.1f MiB of goods images)", kFiles / (oursMs / 1000),
                    oursMs, double(g_imageBytes) / 1048576);
        if (g_convert.Ran() && g_openssl.Ran() && g_zip.Ran()) {
            const double convertMs = g_convert.MeanMs(), opensslMs = g_openssl.MeanMs(), zipMs = g_zip.MeanMs();
            const double toolsMs = convertMs + opensslMs + zipMs;
            std::printf("; convert %.0f ms + openssl %.0f ms + zip %.0f ms = %.0f ms, %.2f files/s (ratio %.2f)",
                        convertMs, opensslMs, zipMs, toolsMs, kFiles / (toolsMs / 1000), toolsMs / oursMs);
            row = {.Row = "share export", .Ours = oursMs, .Reference = toolsMs, .Unit = "ms",
                   .OursThreads = "1, zip up to 8", .ReferenceThreads = "convert's own, then 1",
                   .ReferenceName = "convert + openssl enc + zip -P -s"};
        }
        std::printf("\n");
        VMBenchSummary(row);
    }
    delete g_dir;
    return 0;
}
