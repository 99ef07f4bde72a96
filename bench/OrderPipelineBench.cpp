// The order pipeline on camera-sized photos, through the request dispatcher as the page
// sends it, with the loopback order server (tests/support/orderpeer) as the station's server:
//   BM_Steps1To5      prepare (copy into the order), generate, save, assign the upload
//                     (mode 5 to the peer), compress (encrypted zip in volumes, tested),
//                     compressing on as many threads as there are processors (at most 8);
//   BM_CpZip          the same files: `cp` into a folder, then `zip -q -P key -s <volume>`
//                     (one process, one thread; the archive is not tested);
//   BM_Steps1To5OneCpu, BM_CpZipOneCpu   the same two held to one CPU (as `taskset`), for
//                     the comparison per core;
//   BM_Steps5And6     compress and upload the order's volumes to the peer (a new upload
//                     is assigned before each run, untimed);
//   BM_ZipCurl        `zip -s` of the order's $FILE folder, then one `crc32` over the
//                     volumes and one `curl` posting each volume to the same station script.
// Every side reports wall time and MB/s of the photos' bytes; the best times, their ratio
// (ours / reference: below 1 is faster), the threads on each side and the load average
// before and after are printed at the end. Both sides take the same --files photos.
// Run: OrderPipelineBench [--files=N] [--volume-mib=M] [--benchmark_filter=...]
// (default 200 photos of 12 megapixels, 3 to 5 MB each, volumes of 5 MiB: the station's
// default division size). ORDAVINE_ORDER_BENCH_DIR keeps and reuses the photos there.

#include "BenchCpu.h"
#include "BenchJpeg.h"
#include "BenchReport.h"
#include "QeOrderUploadTestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>

using namespace QePipelineTest;

namespace {

int g_files = 200;
qint64 g_volumeSize = 5 * 1024 * 1024;
QString g_root;         // photos/, runs/
qint64 g_bytes = 0;     // the photos' total size
TVMOrderPeer* g_peer = nullptr;
std::map<std::string, double> g_bestMs;

QString PhotoDir() { return g_root + u"/photos/"_s; }
QString RunDir() { return g_root + u"/runs/"_s; }
QString StationUrl() { return g_peer->Url(CStationPath); }

// A photo-like JPEG of 4000 x 3000 at quality 90, with somewhat less noise than the defaults.
QByteArray MakeJpeg(quint64 ASeed)
{
    std::mt19937_64 generator(ASeed);
    return VMBenchNoisyJpeg(generator, 4000, 3000, 90, 3);
}

QString PhotoName(int AIndex) { return u"IMG_%1.JPG"_s.arg(AIndex, 4, 10, QChar(u'0')); }

// Made once, on three threads; photos already there are kept.
bool MakePhotos()
{
    QDir().mkpath(PhotoDir());
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < g_files && !failed; i = next++) {
                const QString path = PhotoDir() + PhotoName(i);
                if (QFileInfo(path).size() > 0) continue;
                const QByteArray jpeg = MakeJpeg(quint64(i) * 7919u + 1);
                QFile file(path);
                if (jpeg.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
                    failed = true;
            }
        });
    for (std::thread& thread : threads) thread.join();
    g_bytes = 0;
    for (int i = 0; i < g_files; ++i) g_bytes += QFileInfo(PhotoDir() + PhotoName(i)).size();
    return !failed;
}

void Record(const std::string& AName, double AMs)
{
    auto [it, added] = g_bestMs.try_emplace(AName, AMs);
    if (!added) it->second = std::min(it->second, AMs);
}

// Waits in the event loop, as the program's main thread does, until ADone holds; the test
// clock follows the real one, so that progress goes out as often as in the program.
bool WaitFor(TPipelineKernel& AKernel, const std::function<bool()>& ADone, int ATimeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer tick;
    qint64 clock = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = elapsed.elapsed();
        AKernel.Clock.Advance(now - clock);
        clock = now;
        if (ADone() || now > ATimeoutMs) loop.quit();
    });
    tick.start(5);
    loop.exec();
    return ADone();
}

// One order on a fresh operation root: the pipeline kernel with the photos registered
// from their folder as items of one ordered print goods, copy paths $FILE/%08d.jpg.
class TBenchOrder
{
public:
    explicit TBenchOrder(const QString& ARoot)
    {
        TqeServiceFactory services;
        Kernel = std::make_unique<TPipelineKernel>(std::move(services));
        Kernel->SetApplicationRoot(ARoot + u"/app/"_s);
        Kernel->SetOperationRoot(ARoot + u"/op/"_s);
        Kernel->SetCatalog(&Catalog);
        Kernel->InitializeEnvironment();
        Kernel->InitializeMustClass();
        Kernel->KD()->SetID(7);
        Kernel->KD()->SetKioskType(TcmKioskType::ktFTP);
        Kernel->KD()->SetHttpURL(g_peer->Url(u"/"_s));
        Kernel->KD()->SetScriptPassword(u"station-pw"_s);
        Kernel->KD()->SetOrderDivideSize(g_volumeSize);
        Kernel->MaxUpload = qint64(1) << 40;
        Kernel->API()->SetFileOp(&FileOp);
        QDir().mkpath(Kernel->SD()->RootDir());

        TcmGoods* goods = QeTestGoods::AddGoods(*Kernel->GoodsList(), u"ABC-D001"_s, TcmGoodsSystemType::gstPrint);
        goods->Status().Selected = true;
        goods->Status().OrderNum = g_files;
        for (int i = 0; i < g_files; ++i) {
            TcaItem* item = Catalog.Items().Add(PhotoDir() + PhotoName(i), nullptr);
            item->SetCopyPath(Kernel->SD()->FileDir() + u"%1.jpg"_s.arg(i, 8, 10, QChar(u'0')));
            item->Props().SetBoolean(u"ABC-D001.Selected"_s, true);
            item->Props().SetInteger(u"ABC-D001.Num"_s, 1);
        }
    }
    // Sends one request; true when it answered with success.
    bool Run(const char* AEvent)
    {
        const QString id = QString::fromLatin1(AEvent) + QString::number(++FRequests);
        Kernel->Receive(u"{\"id\":\""_s + id + u"\",\"event\":\""_s + QString::fromLatin1(AEvent) + u"\"}"_s);
        json reply;
        WaitFor(*Kernel, [&] { return !(reply = Kernel->ReplyTo(id)).is_null(); }, 3600 * 1000);
        if (reply.value("success", false)) return true;
        std::fprintf(stderr, "%s: %s\n", AEvent, reply.dump().c_str());
        return false;
    }
    QStringList Volumes() const
    {
        QStringList volumes;
        for (const QString& name : QDir(Kernel->SD()->RootDir()).entryList({u"file.zip.*"_s}, QDir::Files, QDir::Name))
            volumes << Kernel->SD()->RootDir() + name;
        return volumes;
    }

    // In this order: the kernel goes before the queue and the catalog it uses.
    QeTest::TFakeCatalog Catalog;
    TVMFileOperation FileOp;
    std::unique_ptr<TPipelineKernel> Kernel;

private:
    int FRequests = 0;
};

// The peer keeps every upload several times over (its log, its order and FTP folders).
void ClearPeerStore()
{
    g_peer->ClearLog();
    for (const QString& folder : {u"/script/orders"_s, u"/ftp/velto-mar"_s, u"/parts"_s, u"/bodies"_s}) {
        QDir(g_peer->Root() + folder).removeRecursively();
        QDir().mkpath(g_peer->Root() + folder);
    }
}

void ResetRuns()
{
    QDir(RunDir()).removeRecursively();
    QDir().mkpath(RunDir());
}

int Shell(const QString& AScript, const QStringList& AArgs = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(u"/bin/sh"_s, QStringList{u"-c"_s, AScript, u"sh"_s} + AArgs);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

QString ZipSplit() { return QString::number(g_volumeSize / 1024) + u"k"_s; }

void Finish(benchmark::State& AState)
{
    AState.SetBytesProcessed(int64_t(AState.iterations()) * g_bytes);
    AState.counters["load"] = VMBenchLoadAverage();
}

void Steps1To5(benchmark::State& AState, const std::string& AName)
{
    for (auto _ : AState) {
        AState.PauseTiming();
        ResetRuns();
        ClearPeerStore();
        auto order = std::make_unique<TBenchOrder>(RunDir() + u"order"_s);
        AState.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        bool ok = true;
        // Each step's share of the time, as a counter of its own (seconds of the last run).
        qint64 stepStart = 0;
        int number = 0;
        for (const char* step : {"SEC_PREPARE_ORDER", "SEC_GENERATE_WORK", "SEC_WORK_TO_SHOPDATA",
                                 "SEC_ASSIGN_NEW_UPLOAD", "SEC_COMPRESS_FOR_UPLOAD"}) {
            ok = ok && order->Run(step);
            const qint64 now = timer.nsecsElapsed();
            AState.counters["s" + std::to_string(++number)] = double(now - stepStart) / 1e9;
            stepStart = now;
        }
        Record(AName, timer.nsecsElapsed() / 1e6);
        AState.PauseTiming();
        AState.counters["volumes"] = double(order->Volumes().size());
        order.reset();
        AState.ResumeTiming();
        if (!ok) {
            AState.SkipWithError("a step failed");
            break;
        }
    }
    Finish(AState);
}

void BM_Steps1To5(benchmark::State& AState)
{
    Steps1To5(AState, "Steps1To5");
}

void BM_Steps1To5OneCpu(benchmark::State& AState)
{
    const TBenchOneCpu pin;
    AState.counters["cpu"] = pin.Cpu();
    Steps1To5(AState, "Steps1To5OneCpu");
}

// The photos of the order (the first --files of the folder), by name.
QStringList OrderPhotos()
{
    QStringList names;
    for (int i = 0; i < g_files; ++i) names << PhotoName(i);
    return names;
}

void CpZip(benchmark::State& AState, const std::string& AName)
{
    const QStringList photos = OrderPhotos();
    for (auto _ : AState) {
        AState.PauseTiming();
        ResetRuns();
        AState.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const int result = Shell(u"set -e; dir=$1; out=$2; key=$3; split=$4; shift 4; mkdir -p \"$out/FILE\"; "
                                 "cd \"$dir\"; cp -- \"$@\" \"$out/FILE/\"; cd \"$out/FILE\"; "
                                 "zip -q -P \"$key\" -s \"$split\" ../file.zip -- \"$@\""_s,
                                 QStringList{PhotoDir(), RunDir() + u"ref"_s, CProgramKey, ZipSplit()} + photos);
        Record(AName, timer.nsecsElapsed() / 1e6);
        AState.PauseTiming();
        AState.counters["volumes"] =
            double(QDir(RunDir() + u"ref"_s).entryList({u"file.z*"_s}, QDir::Files).size());
        AState.ResumeTiming();
        if (result != 0) {
            AState.SkipWithError("cp or zip failed");
            break;
        }
    }
    Finish(AState);
}

void BM_CpZip(benchmark::State& AState)
{
    CpZip(AState, "CpZip");
}

void BM_CpZipOneCpu(benchmark::State& AState)
{
    const TBenchOneCpu pin;
    AState.counters["cpu"] = pin.Cpu();
    CpZip(AState, "CpZipOneCpu");
}

// Steps 1 to 4 once; every run is then assigned a new upload first, untimed.
std::unique_ptr<TBenchOrder> g_order;

bool PrepareUploadOrder()
{
    ResetRuns();
    ClearPeerStore();
    g_order = std::make_unique<TBenchOrder>(RunDir() + u"order"_s);
    for (const char* step : {"SEC_PREPARE_ORDER", "SEC_GENERATE_WORK", "SEC_WORK_TO_SHOPDATA"})
        if (!g_order->Run(step)) return false;
    return true;
}

void BM_Steps5And6(benchmark::State& AState)
{
    if (!PrepareUploadOrder()) {
        AState.SkipWithError("steps 1 to 3 failed");
        return;
    }
    for (auto _ : AState) {
        AState.PauseTiming();
        ClearPeerStore();
        for (const QString& volume : g_order->Volumes()) QFile::remove(volume);
        const bool assigned = g_order->Run("SEC_ASSIGN_NEW_UPLOAD");
        AState.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const bool ok = assigned && g_order->Run("SEC_COMPRESS_FOR_UPLOAD") && g_order->Run("SEC_UPLOAD_ORDER");
        Record("Steps5And6", timer.nsecsElapsed() / 1e6);
        AState.PauseTiming();
        AState.counters["volumes"] = double(g_order->Volumes().size());
        AState.ResumeTiming();
        if (!ok) {
            AState.SkipWithError("a step failed");
            break;
        }
    }
    Finish(AState);
}

// An upload assigned by the station script (mode 5); its order code.
QString AssignByCurl()
{
    QProcess process;
    process.start(u"curl"_s, {u"-s"_s, u"-F"_s, u"mode=5"_s, u"-F"_s, u"pw=station-pw"_s, u"-F"_s,
                              u"upsize=%1"_s.arg(g_bytes), StationUrl()});
    process.waitForFinished(-1);
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u"\r\n"_s);
    return lines.value(0) == u"1"_s ? lines.value(1) : QString();
}

void BM_ZipCurl(benchmark::State& AState)
{
    if (!g_order && !PrepareUploadOrder()) {
        AState.SkipWithError("steps 1 to 3 failed");
        return;
    }
    const QString files = g_order->Kernel->SD()->FileDir();
    const QString out = RunDir() + u"zipcurl"_s;
    // The volumes in their order (.z01 ... .zip), one CRC-32 run over all of them, then one
    // curl posting each volume in turn as mode 6 over one connection.
    const QString script =
        u"set -e; mkdir -p \"$2\"; cd \"$1\"; zip -q -P \"$3\" -s \"$4\" \"$2/file.zip\" *.jpg; cd \"$2\"; "
        "vols=\"$(ls file.z[0-9]* 2>/dev/null | sort) file.zip\"; "
        "crc32 $vols | awk -v code=\"$5\" -v url=\"$6\" '{ if (NR > 1) print \"--next\"; "
        "printf \"-s\\n-o\\n/dev/null\\n-F\\nmode=6\\n-F\\npw=station-pw\\n-F\\nordercode=%s\\n-F\\n"
        "crc32=%s\\n-F\\nuploadfile=@%s\\n%s\\n\", code, toupper($1), $2, url }' > ../curl-args; "
        "xargs -d '\\n' curl < ../curl-args"_s;
    for (auto _ : AState) {
        AState.PauseTiming();
        ClearPeerStore();
        QDir(out).removeRecursively();
        const QString code = AssignByCurl();
        AState.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const int result = Shell(script, {files, out, CProgramKey, ZipSplit(), code, StationUrl()});
        Record("ZipCurl", timer.nsecsElapsed() / 1e6);
        AState.PauseTiming();
        const int volumes = QDir(out).entryList({u"file.z*"_s}, QDir::Files).size();
        AState.counters["volumes"] = double(volumes);
        const int stored = QDir(g_peer->Root() + u"/script/orders/"_s + code).entryList(QDir::Files).size();
        AState.ResumeTiming();
        if (code.isEmpty() || result != 0 || stored != volumes) {
            std::fprintf(stderr, "zip and curl: code \"%s\", exit %d, %d volumes, %d stored\n", qPrintable(code),
                         result, volumes, stored);
            AState.SkipWithError("zip or curl failed");
            break;
        }
    }
    Finish(AState);
}

BENCHMARK(BM_Steps1To5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CpZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Steps1To5OneCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CpZipOneCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Steps5And6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZipCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Prints the pair's figures and gives ARow their summary line.
void PrintRatio(const char* AOurs, const char* ATheirs, const std::string& AThreads, TVMBenchRow ARow)
{
    const auto ours = g_bestMs.find(AOurs);
    const auto theirs = g_bestMs.find(ATheirs);
    if (ours == g_bestMs.end() || theirs == g_bestMs.end()) return;
    const double mb = double(g_bytes) / 1e6;
    std::printf("%s %.0f ms (%.1f MB/s); %s %.0f ms (%.1f MB/s); ratio ours/reference %.2f (aim <= 1.00); "
                "threads %s\n",
                AOurs, ours->second, mb / (ours->second / 1000.0), ATheirs, theirs->second,
                mb / (theirs->second / 1000.0), ours->second / theirs->second, AThreads.c_str());
    ARow.Ours = ours->second;
    ARow.Reference = theirs->second;
    ARow.Unit = "ms";
    VMBenchSummary(ARow);
}

}  // namespace

int main(int argc, char** argv)
{
    // The pipeline draws (custom-string images, thumbnails): a Gui application, off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--files="))
            g_files = arg.mid(8).toInt();
        else if (arg.startsWith("--volume-mib="))
            g_volumeSize = arg.mid(13).toLongLong() * 1024 * 1024;
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    for (const char* tool : {"zip", "curl", "crc32"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "%s is not installed\n", tool);
            return 1;
        }
    QeRegisterOrderRoutes();

    std::unique_ptr<QTemporaryDir> dir;
    const QByteArray kept = qgetenv("ORDAVINE_ORDER_BENCH_DIR");
    if (kept.isEmpty()) {
        dir = std::make_unique<QTemporaryDir>();
        g_root = dir->path();
    } else {
        g_root = QString::fromLocal8Bit(kept);
    }
    QElapsedTimer made;
    made.start();
    if (!MakePhotos()) {
        std::fprintf(stderr, "cannot write the photos\n");
        return 1;
    }
    std::printf("%d photos of 12 MP, %.1f MB (%.2f MB each; ready in %.0f s); volumes of %lld bytes\n", g_files,
                double(g_bytes) / 1e6, double(g_bytes) / 1e6 / g_files, made.elapsed() / 1000.0, g_volumeSize);

    TVMOrderPeer peer;
    TVMOrderPeerOptions options;
    options.Https = false;
    if (!peer.Start(options)) {
        std::fprintf(stderr, "the order peer did not start: %s\n", qPrintable(peer.ErrorText()));
        return 1;
    }
    g_peer = &peer;
    TVMNetSettings settings;
    settings.ReadTimeoutMs = 120000;
    settings.Sleep = [](int) {};
    VMSetNetSettings(settings);
    VMSetProxySetting({});
    VMSetNetAccessInterval(0);

    std::printf("load average before: %.2f\n", VMBenchLoadAverage());
    VMBenchRunAll();
    g_order.reset();
    std::printf("load average after: %.2f\n", VMBenchLoadAverage());
    const std::string compress = std::to_string(std::clamp(int(std::thread::hardware_concurrency()), 1, 8));
    PrintRatio("Steps1To5", "CpZip", compress + " compressing vs 1 (zip)",
               {.Row = "steps 1-5, all cores", .OursThreads = compress + " compressing", .ReferenceThreads = "1",
                .ReferenceName = "cp + zip -P -s"});
    PrintRatio("Steps1To5OneCpu", "CpZipOneCpu", "held to 1 CPU on both sides",
               {.Row = "steps 1-5, per core", .OursThreads = "1 CPU", .ReferenceThreads = "1 CPU",
                .ReferenceName = "cp + zip -P -s"});
    PrintRatio("Steps5And6", "ZipCurl", compress + " compressing vs 1 (zip)",
               {.Row = "steps 5+6", .OursThreads = compress + " compressing", .ReferenceThreads = "1",
                .ReferenceName = "zip -s + crc32 + curl"});
    QDir(RunDir()).removeRecursively();
    g_peer = nullptr;
    return 0;
}
