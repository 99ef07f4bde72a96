// The import of an FTP station's downloaded order: 200 camera-sized JPEG photos (about
// 600 MiB, made here with Qt's JPEG writer) in a zip deflated at the normal level, encrypted
// with the program key and split into 5 MiB volumes "file.zip.001" ... as the order pipeline
// writes them, beside the order's enciphered shopdata.ini. TcmShopDataManager's
// ImportFromOriginalFTPData (unpack into $FILE, delete the volumes, decipher and register)
// beside Info-ZIP on the same volumes renamed ".z01" ... ".zip": `zip -s 0` joins them and
// `unzip -P` extracts the joined archive, both child processes timed whole; same run, with
// the time ratio printed at the end.
// Run: ServerOrderImportBench [--benchmark_repetitions=N]; the volumes are made once per run
// in a temporary folder and hard-linked into place before every iteration (untimed). Info-ZIP
// is skipped when missing.

#include "BenchFiles.h"
#include "BenchJpeg.h"
#include "BenchReport.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMShop.h"
#include "VMZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr int PhotoCount = 200;
constexpr int DistinctPhotos = 20;  // encoded once each; the copies differ in their tail bytes
constexpr qint64 VolumeSize = qint64(5) * 1024 * 1024;

QString g_volumes;  // file.zip.001 ... and the enciphered shopdata.ini, as downloaded
QString g_work;     // emptied before every iteration
QStringList g_volumeNames;
qint64 g_bytes = 0;  // the photos' total size
TVMBenchTotal g_ours, g_theirs;

QString programKey()
{
    return QString::fromUtf8(VMBuild::ProgramKey);
}

void clearWork()
{
    QDir(g_work).removeRecursively();
    QDir().mkpath(g_work);
}

// The downloaded volumes under their own names or renamed, as hard links (no data copied).
bool linkVolumes(const QString& AFolder, bool AInfoZipNames)
{
    QDir().mkpath(AFolder);
    const int count = int(g_volumeNames.size());
    for (int i = 0; i < count; ++i) {
        QString name = g_volumeNames[i];
        if (AInfoZipNames)
            name = i + 1 == count ? u"order.zip"_s : u"order.z%1"_s.arg(i + 1, 2, 10, QChar(u'0'));
        if (::link(QFile::encodeName(g_volumes + g_volumeNames[i]).constData(),
                   QFile::encodeName(AFolder + name).constData()) != 0)
            return false;
    }
    return AInfoZipNames || QFile::copy(g_volumes + u"shopdata.ini"_s, AFolder + u"shopdata.ini"_s);
}

void BM_ImportFromOriginalFTPData(benchmark::State& state)
{
    TcmGoodsList goods;
    goods.SetMessageFunc([](const QString&) {});
    for (auto _ : state) {
        state.PauseTiming();
        clearWork();
        const QString download = g_work + u"/Download/241201-VLT-99-00001/"_s;
        if (!linkVolumes(download, false)) {
            state.SkipWithError("cannot link the volumes");
            break;
        }
        TcmShopDataManager manager(g_work + u"/Datas"_s, QString());
        manager.SetGoodsList(&goods);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const TcmShopData* order = manager.ImportFromOriginalFTPData(download, nullptr);
        g_ours.Add(double(timer.nsecsElapsed()) / 1e6);
        if (!order) state.SkipWithError("the import failed");
    }
    state.SetBytesProcessed(state.iterations() * g_bytes);
}

void BM_InfoZipJoinAndUnzip(benchmark::State& state)
{
    const QString zip = QStandardPaths::findExecutable(u"zip"_s);
    const QString unzip = QStandardPaths::findExecutable(u"unzip"_s);
    if (zip.isEmpty() || unzip.isEmpty()) {
        state.SkipWithError("zip or unzip (Info-ZIP) is not installed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        clearWork();
        const QString folder = g_work + u"/split/"_s;
        if (!linkVolumes(folder, true)) {
            state.SkipWithError("cannot link the volumes");
            break;
        }
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        QProcess join;
        join.setWorkingDirectory(folder);
        join.start(zip, {u"-q"_s, u"-s"_s, u"0"_s, u"order.zip"_s, u"--out"_s, u"joined.zip"_s});
        const bool joined = join.waitForFinished(-1) && join.exitCode() == 0;
        QProcess extract;
        extract.setWorkingDirectory(folder);
        if (joined) {
            extract.start(unzip, {u"-q"_s, u"-o"_s, u"-P"_s, programKey(), u"joined.zip"_s, u"-d"_s, u"$FILE"_s});
            extract.waitForFinished(-1);
        }
        g_theirs.Add(double(timer.nsecsElapsed()) / 1e6);
        if (!joined || extract.exitCode() != 0) {
            state.SkipWithError("zip -s 0 or unzip failed");
            std::fprintf(stderr, "%s%s\n", join.readAllStandardError().constData(),
                         extract.readAllStandardError().constData());
        }
    }
    state.SetBytesProcessed(state.iterations() * g_bytes);
}

BENCHMARK(BM_ImportFromOriginalFTPData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InfoZipJoinAndUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The station's order before the upload: $FILE with the photos and shopdata.ini naming them;
// then the pipeline's archive of it beside the enciphered shopdata.ini.
bool makeDownload(const QString& ARoot)
{
    const QString order = ARoot + u"/order/"_s;
    QDir().mkpath(order + u"$FILE"_s);
    std::mt19937_64 generator(42);
    QList<QByteArray> photos;
    for (int i = 0; i < DistinctPhotos; ++i) {
        photos.append(VMBenchNoisyJpeg(generator, 3000, 2000, 92));  // 6 megapixels
        if (photos.last().isEmpty()) return false;
    }
    QByteArray ini = "[:Info]\r\nOrderCode=241201-VLT-99-00001\r\nLoadSource=sdlsMedia\r\n";
    TVMZip zip;
    g_volumes = ARoot + u"/volumes/"_s;
    QDir().mkpath(g_volumes);
    if (!zip.NewZip(g_volumes + u"file.zip"_s, programKey(), VolumeSize, TzpCompressionLevel::clNormal)) return false;
    for (int i = 0; i < PhotoCount; ++i) {
        const QString name = u"IMG_%1.JPG"_s.arg(i, 4, 10, QChar(u'0'));
        QByteArray data = photos[i % DistinctPhotos];
        for (int k = 0; k < 64; ++k) data.append(char(generator()));
        if (!VMBenchWriteFile(order + u"$FILE/"_s + name, data)) return false;
        g_bytes += data.size();
        ini += "[" + name.toLatin1() + "]\r\nName=" + name.toLatin1() + "\r\n";
        if (!zip.AddFiles(order + u"$FILE/"_s + name, QString(), u"*"_s, faAnyFile, QString())) return false;
    }
    if (!zip.SaveZip()) return false;
    for (const QString& volume : zip.SavedFiles()) g_volumeNames.append(QFileInfo(volume).fileName());
    zip.CloseZip();
    QDir(order).removeRecursively();
    return VMBenchWriteFile(g_volumes + u"shopdata.ini"_s, ini) &&
           VMEncryptFileInPlace(g_volumes + u"shopdata.ini"_s, programKey());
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
    g_work = dir.filePath(u"work"_s);
    if (!makeDownload(dir.path())) {
        std::fprintf(stderr, "cannot make the order's volumes\n");
        return 1;
    }
    std::printf("%d JPEG files, %.1f MiB, %d volumes of 5 MiB\n", PhotoCount, double(g_bytes) / 1048576.0,
                int(g_volumeNames.size()));
    VMBenchRunAll();
    if (g_ours.Ran() && g_theirs.Ran()) {
        const double ours = g_ours.MeanMs(), theirs = g_theirs.MeanMs();
        const double mib = double(g_bytes) / 1048576.0;
        std::printf("import: ours %.0f ms (%.1f MiB/s), zip -s 0 + unzip -P %.0f ms (%.1f MiB/s), time ratio "
                    "ours/Info-ZIP %.2f (aim <= 1.00)\n",
                    ours, mib / (ours / 1000.0), theirs, mib / (theirs / 1000.0), ours / theirs);
        VMBenchSummary({.Row = "order import", .Ours = ours, .Reference = theirs, .Unit = "ms",
                        .OursThreads = "up to 8 (unzip)", .ReferenceName = "zip -s 0 + unzip -P"});
    }
    return 0;
}
