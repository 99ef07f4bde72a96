// The goods list's order status over the catalog: one goods recomputed over 2000 catalog items
// (the kernel's ReCalcGoods: the catalog's file list, ReCalcStatus, ClearCacheAll) and
// ReCalcStatusAll of 50 goods over the same items, each beside copying the 2000 items'
// property bags alone (the floor of building the file list). Aim: each under 20 ms.
// Run: ReCalcBench [--benchmark_repetitions=N]

#include "BenchReport.h"
#include "VMBuildConstants.h"
#include "VMCatalog.h"
#include "VMEncrypt.h"
#include "VMGoods.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// With 2000 items each ordered for five of the 50 goods, every goods ends up on 2000 * 5 / 50 =
// 200 items.
constexpr int ItemCount = 2000;
constexpr int GoodsCount = 50;

// Both pointers refer to locals of main, because a benchmark function receives only its State.
// They must be set before makeItems and the benchmarks run, and are valid only until main returns.
TcmGoodsList* g_list = nullptr;
TVMCatalog* g_catalog = nullptr;

// Pads the index to three digits, so 7 gives "PRA-B007". The goods.ini files and the items'
// property keys both take their codes from here; if the two differed, the orders would match no
// goods.
QByteArray code(int AIndex)
{
    return "PRA-B" + QByteArray::number(AIndex).rightJustified(3, '0');
}

// Writes one folder per goods, g000 to g049, each with a goods.ini enciphered with the program
// key, for LoadFromDir to read in main.
void makeGoods(const QString& ARoot)
{
    for (int i = 0; i < GoodsCount; ++i) {
        const QString folder = ARoot + QStringLiteral("g%1/").arg(i, 3, 10, QChar(u'0'));
        QDir().mkpath(folder);
        QByteArray ini = "[Goods]\nVersion=4\nCode=" + code(i) + "\nName=Print " + QByteArray::number(i)
                         + "\nAppointTheNumber=TRUE\n[DefaultPrice]\nBasePrice=100\nPrice1=30\nLimit1=9999\n"
                           "[Print]\nMode=pmNormal\nAspectX=127\nAspectY=89\nKindOfSize=L\n[Extension]\nJpg=TRUE\n";
        QBuffer plain;
        plain.setData(ini);
        VMEncryptStreamToFile(plain, folder + QStringLiteral("goods.ini"), QString::fromUtf8(VMBuild::ProgramKey));
    }
}

// Adds through g_catalog, which must already be set. Each photo is a one-byte file, enough to
// exist on disk but not a decodable picture.
void makeItems(const QString& ADir)
{
    QDir().mkpath(ADir);
    for (int i = 0; i < ItemCount; ++i) {
        const QString path = ADir + QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QChar(u'0'));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write("x");
        TVMProperties props;
        // Every item is ordered for five goods, with a count and a sort index each.
        for (int k = 0; k < 5; ++k) {
            // The steps of 7 stay below 50 in total (0 to 28), so an item's five goods are
            // distinct: item 45 gets 45, 2, 9, 16 and 23.
            const QString goods = QString::fromLatin1(code((i + k * 7) % GoodsCount));
            props.SetBoolean(goods + QStringLiteral(".Selected"), true);
            props.SetInteger(goods + QStringLiteral(".Num"), 1 + i % 3);
            props.SetInteger(goods + QStringLiteral(".SortIndex"), i);
        }
        // Groups of 100 consecutive items, codes 0 to 19.
        props.SetInteger(QStringLiteral("GroupCode"), i / 100);
        g_catalog->Items().Add(path, &props);
    }
}

void BM_ReCalcGoods(benchmark::State& AState)
{
    TcmGoods* goods = g_list->Items(0);
    for (auto _ : AState) {
        g_list->ReCalcStatus(goods, g_catalog);
        // Inside the timed loop, so the figure covers the clearing as well as the recalculation.
        g_list->ClearCacheAll();
        benchmark::DoNotOptimize(goods->Status().OrderNum);
    }
}

void BM_ReCalcStatusAll(benchmark::State& AState)
{
    for (auto _ : AState) {
        g_list->ReCalcStatusAll(g_catalog);
        benchmark::DoNotOptimize(g_list->GetTotalOrderNum());
    }
}

void BM_CopyBagsOnly(benchmark::State& AState)
{
    for (auto _ : AState) {
        for (int i = 0; i < g_catalog->Items().Count(); ++i) {
            // A fresh bag per item, so its construction and destruction count towards the floor
            // too.
            TVMProperties copy;
            copy.Assign(g_catalog->Items().Items(i)->Props());
            benchmark::DoNotOptimize(copy.Count());
        }
    }
}

BENCHMARK(BM_ReCalcGoods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReCalcStatusAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBagsOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The catalog's items make icons.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is constructed, so the variable has to be set
    // first.
    QGuiApplication app(argc, argv);
    // Declared before the list and the catalog, so the folder is removed only after both are
    // destroyed.
    QTemporaryDir dir;
    makeGoods(dir.path() + QStringLiteral("/Goods/"));
    TcmGoodsList list;
    list.SetMessageFunc([](const QString&) {});
    // A goods missing from the list would shrink the measured work, so a wrong count ends the run
    // with exit code 1.
    if (!list.LoadFromDir(dir.path() + QStringLiteral("/Goods/"), QString()) || list.Count() != GoodsCount) return 1;
    list.InitPriceSetting(nullptr, false, QString());
    TVMCatalog catalog;
    g_list = &list;
    g_catalog = &catalog;
    makeItems(dir.path() + QStringLiteral("/photos/"));
    if (catalog.Items().Count() != ItemCount) return 1;
    if (!VMBenchInitialize(argc, argv)) return 1;
    TVMBenchTimes times;
    VMBenchRunAll(&times);
    // The two names select the measured benchmark and its reference, so they must match the
    // registered function names.
    times.Summary({.Row = "ReCalcGoods", .ReferenceName = "floor: copying the property bags"},
                  "BM_ReCalcGoods", "BM_CopyBagsOnly");
    times.Summary({.Row = "ReCalcStatusAll", .ReferenceName = "floor: copying the property bags"},
                  "BM_ReCalcStatusAll", "BM_CopyBagsOnly");
    return 0;
}
