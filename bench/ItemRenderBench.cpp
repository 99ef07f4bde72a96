// Item thumbnails as the UI asks for them: 200 `vmthumb` answers (composed on a plain
// 127 x 89 print with frame and date, encoded as JPEG) from 400 x 300 catalog thumbnails,
// first without display buffers (every answer composed), then with them (every answer a
// copy of the kept buffer), beside `vipsthumbnail -s 400x320` over the same 200 thumbnails
// written as JPEG files (one run, output in vips' own format). Each reports answers a
// second of wall time; the ratios are printed at the end.
// Run: ItemRenderBench.

#include "BenchApp.h"
#include "BenchReport.h"
#include "BenchTools.h"
#include "QeImage.h"
#include "QecrImage.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMMedia.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// Three benchmarks share one set of made-up catalog items and one print goods, built when the
// first of them asks for it. Two of them send every item through the kernel's GetThumbnail and an
// in-memory encoder, once with the kept buffers dropped before each round and once with them left
// in place. The third hands the JPEG copies of the same pictures to an outside process. Each round
// overwrites its own slot of a shared rate table, which main reads after the run.
constexpr int kItems = 200;

// The settings hooks do nothing and LoadProfile reports success without loading, so these calls
// bring no stored settings into the measurement.
class TBenchKernel final : public TqecrImage
{
public:
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
    void DoForceEjectLatestLocation(QObject*) override {}
};

// Kernel is declared after Catalog and Media because it is given their addresses: members are
// destroyed in reverse order, so it goes before both. Items holds plain pointers that the fixture
// itself never deletes.
struct TFixture
{
    QTemporaryDir Dir;
    TVMCatalog Catalog;
    TVMMedia Media;
    TBenchKernel Kernel;
    std::vector<TcaItem*> Items;
    QStringList Files;

    TFixture()
    {
        Kernel.SetCatalog(&Catalog);
        Kernel.SetMedia(&Media);
        Kernel.InitializeEnvironment();
        Kernel.InitializeMustClass();
        TcmGoods* goods = Kernel.GoodsList()->Append();
        goods->GoodsType = u"PRA"_s;
        goods->GoodsId = u"1"_s;
        goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
        TcmGoodsPrintSetting& p = goods->PrintSetting;
        p.Mode = TcmGoodsPrintMode::pmNormal;
        p.BaseAspectX = 127;
        p.BaseAspectY = 89;
        // The pixel size keeps the 127 x 89 aspect: 1500 * 89 / 127 = 1051.2, hence 1051.
        p.BaseWidth = 1500;
        p.BaseHeight = 1051;
        p.AllowFrame = true;
        p.FrameSizeU = p.FrameSizeB = p.FrameSizeL = p.FrameSizeR = 40;
        p.FrameColor = 0xFFFFFF;
        p.FrameAlpha = 255;
        goods->ShowReferenceFrame = true;
        Kernel.SetCurrentGoods(goods);
        // The fixed seed gives the same noise, and so the same pictures, in every run.
        std::mt19937 generator(7);
        for (int i = 0; i < kItems; ++i) {
            TcaItem* item = Catalog.Items().Add(Dir.filePath(u"IMG_%1.JPG"_s.arg(i, 4, 10, QChar(u'0'))), nullptr);
            // No IMG_ file is written here, so the item gets its size and date by hand; 4000 x
            // 3000 has the 4:3 shape of the 400 x 300 thumbnail.
            item->SetImageWidth(4000);
            item->SetImageHeight(3000);
            item->SetFileDate(45356 + i);
            item->Props().SetBoolean(u"PRA-1.DatePrint"_s, true);
            TIEBitmap thumb(400, 300);
            QImage& canvas = thumb.Canvas();
            for (int y = 0; y < 300; ++y) {
                auto* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
                // Red shifts by one step per item, so neighbours differ, and blue carries noise
                // from 100 to 163, which keeps the JPEG encoder from meeting flat areas.
                for (int x = 0; x < 400; ++x)
                    line[x] = qRgb((x + i) & 0xFF, (y * 2) & 0xFF, int(generator() & 0x3F) + 100);
            }
            item->SetThumbnail(&thumb);
            item->SetIsLoadThumbnailDone(true);
            const QString file = Dir.filePath(u"thumb_%1.jpg"_s.arg(i, 4, 10, QChar(u'0')));
            thumb.ToRGB32().save(file, "JPEG", 90);
            Files << file;
            Items.push_back(item);
        }
    }

    // The answers as the API sends them.
    qint64 AnswerAll()
    {
        qint64 bytes = 0;
        for (TcaItem* item : Items) {
            bool alpha = false;
            // Taken anew for each item and held until its bitmap has been encoded, since the
            // bitmap is released before the lock at the end of the loop body.
            QMutexLocker lock(&Kernel.Image().RenderLock());
            const auto bitmap = Kernel.Image().GetThumbnail(Kernel.CurrentGoods(), item, alpha, false, true);
            if (!bitmap) continue;
            const QImage image = alpha ? bitmap->ToARGB32() : bitmap->ToRGB32();
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, alpha ? "PNG" : "JPEG");
            bytes += buffer.size();
        }
        return bytes;
    }
};

TFixture* g_fixture = nullptr;
double g_rate[3] = {0, 0, 0};  // composed, display buffers, vipsthumbnail

TFixture& Fixture()
{
    // Built on the first call, ahead of the timed loops, and shared from then on.
    if (!g_fixture) g_fixture = new TFixture();
    return *g_fixture;
}

void Record(benchmark::State& AState, int ASlot, double AMs)
{
    // The last round's rate stays in the slot: 50 ms for 200 answers gives 200 * 1000 / 50 = 4000
    // a second. The benchmark library wants seconds, hence the second division.
    g_rate[ASlot] = kItems * 1000.0 / AMs;
    AState.SetIterationTime(AMs / 1000.0);
}

void BM_VmthumbComposed(benchmark::State& AState)
{
    TFixture& f = Fixture();
    for (auto _ : AState) {
        // The previous round left buffers and cache behind, so both are dropped every time, before
        // the timer starts.
        for (TcaItem* item : f.Items) item->DeleteDisplayBuffer();
        f.Kernel.Image().FreeCache();
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(f.AnswerAll());
        Record(AState, 0, timer.nsecsElapsed() / 1e6);
    }
}

void BM_VmthumbDisplayBuffers(benchmark::State& AState)
{
    TFixture& f = Fixture();
    f.AnswerAll();  // the buffers exist
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(f.AnswerAll());
        Record(AState, 1, timer.nsecsElapsed() / 1e6);
    }
}

void BM_Vipsthumbnail(benchmark::State& AState)
{
    TFixture& f = Fixture();
    for (auto _ : AState) {
        QElapsedTimer timer;
        // The time includes starting the process as well as its reading and writing of files.
        timer.start();
        if (!VMBenchRunTool(u"vipsthumbnail"_s, QStringList{u"-s"_s, u"400x320"_s, u"-o"_s, u"vips_%s.v"_s} + f.Files,
                            QProcessEnvironment::systemEnvironment(), f.Dir.path(), 120000))
            AState.SkipWithError("vipsthumbnail failed");
        Record(AState, 2, timer.nsecsElapsed() / 1e6);
    }
}

BENCHMARK(BM_VmthumbComposed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VmthumbDisplayBuffers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Vipsthumbnail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    VMBenchRunOffscreen(argc, argv);
    std::printf("answers/s: composed %.0f, display buffers %.0f, vipsthumbnail %.0f\n", g_rate[0], g_rate[1],
                g_rate[2]);
    // A rate still at 0 means its benchmark did not run, for instance when filtered out; both
    // divisors are checked.
    if (g_rate[2] > 0 && g_rate[0] > 0)
        std::printf("composed / vipsthumbnail %.2fx, display buffers / composed %.2fx\n", g_rate[0] / g_rate[2],
                    g_rate[1] / g_rate[0]);
    VMBenchSummary({.Row = "composed answers", .Ours = g_rate[0], .Reference = g_rate[2], .Unit = "files/s",
                    .HigherIsBetter = true, .ReferenceThreads = "vips' own", .ReferenceName = "vipsthumbnail"});
    delete g_fixture;
    return 0;
}
