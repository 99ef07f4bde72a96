// An order of 5,000 files with two goods each: SaveShopDataIni, then a forced LoadFiles
// (listing $FILE and reading every file's section), beside python3's configparser writing and
// reading the same text in the same run. Aim: no slower than configparser.
// Run: OrderIniBench [--benchmark_repetitions=N]

#include "BenchFiles.h"
#include "BenchReport.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMGoods.h"
#include "VMShop.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int FileCount = 5000;

// Raw pointers filled by setUp and shared by both benchmarks; main deletes the first three, while
// g_order comes from g_manager->Add() and gets no delete of its own.
QTemporaryDir* g_dir = nullptr;
TcmGoodsList* g_goods = nullptr;
TcmShopDataManager* g_manager = nullptr;
TcmShopData* g_order = nullptr;

// Writes a small print goods definition as goods.ini, encrypted with the program key, into a
// folder named after the code, then registers it by path. QTemporaryDir makes only the top folder,
// hence the mkpath.
void addGoods(const QString& ACode)
{
    const QString path = g_dir->path() + QStringLiteral("/Goods/") + ACode + QStringLiteral("/goods.ini");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QBuffer plain;
    plain.setData("[Goods]\nCode=" + ACode.toUtf8() +
                  "\nVersion=4\nName=Print\n[Print]\nMode=pmNormal\nAspectX=127\nAspectY=89\nKindOfSize=L\n"
                  "[Extension]\nJpg=TRUE\n");
    VMEncryptStreamToFile(plain, path, QString::fromUtf8(VMBuild::ProgramKey));
    bool notAccept = false;
    g_goods->Add(path, QString(), notAccept);
}

void setUp()
{
    g_dir = new QTemporaryDir();
    g_goods = new TcmGoodsList();
    // An empty handler, so goods messages don't reach the output.
    g_goods->SetMessageFunc([](const QString&) {});
    addGoods(QStringLiteral("PRA-B001"));
    addGoods(QStringLiteral("PRA-B002"));
    g_manager = new TcmShopDataManager(g_dir->path() + QStringLiteral("/Datas"), QString());
    g_manager->SetGoodsList(g_goods);
    g_order = g_manager->Add();
    g_order->SetRootDir(g_dir->path() + QStringLiteral("/Datas/241231-A1B-07-00012"));
    // Padding to five digits gives IMG_00000.jpg to IMG_04999.jpg, each holding the single byte
    // "x": the bench is about the ini, not the pictures.
    for (int i = 0; i < FileCount; ++i)
        VMBenchWriteFile(g_order->FileDir() + QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QChar(u'0')), "x");
    // The files must be on disk before this call, and the loop below needs the entries it lists.
    g_manager->LoadFiles(g_order, nullptr, true);
    for (const auto& entry : g_order->FilesAsIs().List())
        for (const QString& code : {QStringLiteral("PRA-B001"), QStringLiteral("PRA-B002")}) {
            // Keys carry the goods code as prefix, so each file holds four values, 20,000 over the
            // whole order.
            entry->Props().SetBoolean(code + QStringLiteral(".Selected"), true);
            entry->Props().SetInteger(code + QStringLiteral(".Num"), 2);
        }
}

void BM_SaveAndLoad(benchmark::State& AState)
{
    for (auto _ : AState) {
        g_order->SaveShopDataIni(QString());
        g_manager->LoadFiles(g_order, nullptr, true);
    }
    AState.counters["files"] = g_order->FilesAsIs().Count();
}
BENCHMARK(BM_SaveAndLoad)->Unit(benchmark::kMillisecond);

// python3's configparser writes and reads the same text (UTF-8, no file listing).
void BM_PythonConfigParser(benchmark::State& AState)
{
    // Timed are a read of the source, a write and a read back into a second parser, all in cp932.
    // Setting optionxform to str keeps the case of keys, which configparser would otherwise lower;
    // interpolation=None leaves % signs literal.
    const QString script = QStringLiteral(
        "import configparser,sys,time\n"
        "src=sys.argv[1]; dst=sys.argv[2]\n"
        "t=time.perf_counter()\n"
        "c=configparser.RawConfigParser(strict=False,interpolation=None); c.optionxform=str\n"
        "c.read(src, encoding='cp932')\n"
        "with open(dst,'w',encoding='cp932') as f: c.write(f)\n"
        "d=configparser.RawConfigParser(strict=False,interpolation=None); d.optionxform=str\n"
        "d.read(dst, encoding='cp932')\n"
        "print(time.perf_counter()-t)\n");
    const QString source = g_order->ShopDataIniFile();
    const QString target = g_dir->path() + QStringLiteral("/python.ini");
    for (auto _ : AState) {
        QProcess python;
        // Arguments after the script arrive as sys.argv[1] and sys.argv[2].
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, source, target});
        python.waitForFinished(120000);
        // Only the parser's own time counts, not the interpreter's start.
        AState.SetIterationTime(python.readAllStandardOutput().trimmed().toDouble());
    }
}
// Manual time makes the seconds printed by the script the measured result. Registered second,
// since its source is the order's saved ini.
BENCHMARK(BM_PythonConfigParser)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    setUp();
    TVMBenchTimes times;
    VMBenchRunAll(&times);
    // The two strings must match the benchmark function names.
    times.Summary({.Row = "save and load", .ReferenceName = "python3 configparser"},
                  "BM_SaveAndLoad", "BM_PythonConfigParser");
    // The manager goes before the goods list it was given, and the folder last, because its
    // destructor removes the files.
    delete g_manager;
    delete g_goods;
    delete g_dir;
    return 0;
}
