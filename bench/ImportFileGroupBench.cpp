// File groups of a large folder: SEC_BUILD_FILE_GROUP over a generated tree of 20,000 photos
// and movies in 500 folders (dates spread over 36 months), from the request text to the reply
// text, beside `find <root> -type f -printf '%s %T@ %p\n'` over the same tree in the same run
// (warm cache: both walk the tree once before they are timed; the tree's writes are flushed
// first). The ratio is printed at the end with the threads of each side and the load; the
// request should take at most 1.2 times find's time.
// Run: ImportFileGroupBench.

#include "BenchFiles.h"
#include "BenchReport.h"
#include "QeAPI.h"
#include "QeImportRoutes.h"
#include "QeRecognize.h"
#include "QeSocket.h"
#include "QecrRecognize.h"
#include "VERarSystem.h"
#include "VMCatalog.h"
#include "VMExts.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>

#include <utime.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 40;

// The recognition layer with an API whose replies are kept as text.
class TBenchKernel final : public TqecrRecognize, public TqeAPIHost
{
public:
    TBenchKernel() : FAPI(std::make_unique<TqeAPI>())
    {
        FAPI->SetCore(this);
        FAPI->Socket()->SetCore(this);
        FAPI->Socket()->SetOnTalkToJS([this](const QString& AText) { Reply = AText; });
        FAPI->Initialize();
    }
    ~TBenchKernel() override
    {
        if (TqePigeon* pigeon = Pigeon()) {
            pigeon->SetStatus(TqePigeonStatus::sKill);
            pigeon->WaitComplete();
        }
        FreePigeonsWithWaitComplete();
        FAPI.reset();
    }
    TqeAPI* API() const override { return FAPI.get(); }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
    void DoForceEjectLatestLocation(QObject*) override {}

    QString Reply;

private:
    std::unique_ptr<TqeAPI> FAPI;
};

struct TFixture
{
    QTemporaryDir Dir;
    QString Root;
    TVMCatalog Catalog;
    TBenchKernel Kernel;

    TFixture()
    {
        Root = Dir.filePath(u"card"_s);
        const QByteArray data(1024, 'x');
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = Root + u"/DCIM/%1ORDAV"_s.arg(100 + f);
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const int n = f * kFilesPerFolder + i;
                const QString path =
                    folder + (n % 10 == 0 ? u"/MOV_%1.MP4"_s : u"/IMG_%1.JPG"_s).arg(n, 5, 10, QChar(u'0'));
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly)) continue;
                file.write(data);
                file.close();
                const QDateTime when(QDate(2021, 1, 1).addMonths(n % 36), QTime(10, 0));
                utimbuf times{when.toSecsSinceEpoch(), when.toSecsSinceEpoch()};
                utime(QFile::encodeName(path).constData(), &times);
            }
        }
        Catalog.Exts().SetDefaultExtSetting();
        Kernel.SetCatalog(&Catalog);
        Kernel.Recognize().WatcherInterval = 3600 * 1000;
        TqeRecognizeLocation location;
        location.LocationType = TqeRecognizeLocationType::ltFolder;
        location.Name = u"card"_s;
        location.Original = location.RootDir = Root + u"/"_s;
        Kernel.Recognize().AddLocation(location);
    }
    ~TFixture() { Kernel.SetCatalog(nullptr); }

    // One request, from its text to its reply text; false without a success.
    bool BuildFileGroup()
    {
        Kernel.Reply.clear();
        Kernel.API()->Socket()->HandleServerMessage(
            uR"({"id":"b","event":"SEC_BUILD_FILE_GROUP","context":{}})"_s);
        while (Kernel.Reply.isEmpty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(50);
        }
        return Kernel.Reply.contains(u"\"success\":true"_s);
    }

    bool Find()
    {
        QProcess find;
        find.start(u"find"_s, {Root, u"-type"_s, u"f"_s, u"-printf"_s, u"%s %T@ %p\\n"_s});
        if (!find.waitForFinished(120000) || find.exitCode() != 0) return false;
        return find.readAllStandardOutput().count('\n') == kFolders * kFilesPerFolder;
    }
};

double LoadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1.0;
}

TFixture* g_fixture = nullptr;
double g_ms[2] = {0, 0};

TFixture& Fixture()
{
    if (!g_fixture) {
        g_fixture = new TFixture;
        VMBenchFlushFileSystem(g_fixture->Root);
        g_fixture->Find();
        g_fixture->BuildFileGroup();
        VMBenchNoteLoadBefore();
    }
    return *g_fixture;
}

void Record(benchmark::State& AState, int ASlot, double AMs)
{
    AState.SetIterationTime(AMs / 1000.0);
    if (g_ms[ASlot] == 0 || AMs < g_ms[ASlot]) g_ms[ASlot] = AMs;
}

void BM_BuildFileGroup(benchmark::State& AState)
{
    TFixture& f = Fixture();
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        if (!f.BuildFileGroup()) AState.SkipWithError("SEC_BUILD_FILE_GROUP failed");
        Record(AState, 0, timer.nsecsElapsed() / 1e6);
    }
    AState.counters["replyBytes"] = double(f.Kernel.Reply.toUtf8().size());
}

void BM_Find(benchmark::State& AState)
{
    TFixture& f = Fixture();
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        if (!f.Find()) AState.SkipWithError("find failed");
        Record(AState, 1, timer.nsecsElapsed() / 1e6);
    }
}

BENCHMARK(BM_BuildFileGroup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Find)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The program's main window sets this pumping at start: a worker's searches then leave
    // the event loops alone. Without it every listed entry would poll the worker's loop.
    VMSetProcessMessagesCount(30);
    QeRegisterImportRoutes();
    benchmark::Initialize(&argc, argv);
    const double loadBefore = LoadAverage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double loadAfter = LoadAverage();
    // ORDAVINE_BENCH_DUMP=<file>: the last reply text, for comparing answers across builds.
    if (const QString dump = qEnvironmentVariable("ORDAVINE_BENCH_DUMP"); !dump.isEmpty() && g_fixture) {
        QFile file(dump);
        if (file.open(QIODevice::WriteOnly)) file.write(g_fixture->Kernel.Reply.toUtf8());
    }
    std::printf("best ms: SEC_BUILD_FILE_GROUP %.1f (1 worker thread; the walk reads file records on 3 more, "
                "the answer's file list is written on 4 beside the grouping; "
                "the main thread hands the reply on), find %.1f (1 process)\n", g_ms[0], g_ms[1]);
    if (g_ms[1] > 0)
        std::printf("SEC_BUILD_FILE_GROUP / find %.2fx (below 1: ours is faster; aim: at most 1.2x); "
                    "load average before %.2f, after %.2f\n", g_ms[0] / g_ms[1], loadBefore, loadAfter);
    VMBenchSummary({.Row = "SEC_BUILD_FILE_GROUP", .Ours = g_ms[0], .Reference = g_ms[1], .Unit = "ms",
                    .OursThreads = "1 worker + 3 (walk), + 4 (answer), + main", .ReferenceThreads = "1", .ReferenceName = "find -printf"});
    delete g_fixture;
    return 0;
}
