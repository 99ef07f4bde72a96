// The goods-list, menu and cart requests of 500 goods over 2,000 catalog items, from the
// request text the page sends to the reply text that goes back (channel, dispatcher, handler,
// JSON and its text), each beside writing the same finished reply document alone: the floor.
// Aim: each request under 50 ms.
// Run: EventsBench [--benchmark_repetitions=N]

#include "BenchFiles.h"
#include "BenchKernel.h"
#include "BenchReport.h"
#include "QeAPI.h"
#include "QeEvents.h"
#include "QecrAPI.h"
#include "VMCatalog.h"
#include "VMGoods.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

using json = nlohmann::ordered_json;

namespace {

// Builds a small application in a temporary folder, fills it with goods, a menu and a cart, and
// then times JSON requests handed to the kernel's socket. setUp() creates the shared globals once;
// request() sends one event and picks its reply out of g_reply, and both benchmarks go through it.
// BM_Request times the whole round trip, while BM_DumpOnly parses one such reply first and times
// only its dump. The routes must be registered and setUp() finished before the first benchmark
// runs.
constexpr int GoodsCount = 500;
constexpr int ItemCount = 2000;

using TEventsKernel = TBenchKernel<TqecrAPI>;

class TBenchCatalog final : public TVMCatalog
{
};

QTemporaryDir* g_dir = nullptr;
TBenchCatalog* g_catalog = nullptr;
TEventsKernel* g_kernel = nullptr;
// Handed to BenchSetUpKernel() in setUp(); request() reads the reply text from here.
std::string g_reply;

// Pads the index to four digits, so code(7) is PRA-B0007. Menu file names, goods ids and cart
// property keys are built from it and have to agree.
QString code(int AIndex)
{
    return QStringLiteral("PRA-B%1").arg(AIndex, 4, 10, QChar(u'0'));
}

// AUIDir must end with a slash, because the file names are appended to it directly. The ${...}
// placeholders are written out literally.
void makeMenu(const QString& AUIDir)
{
    VMBenchWriteFile(AUIDir + QStringLiteral("ui.json"),
                     R"({"goodsCoverImage": "${menu_root}cover/${goods_code}.png",
                         "menu": {"allowReload": true, "fontFamily": "Noto Sans CJK JP"}})");
    json meta = json::object();
    for (int i = 0; i < GoodsCount; ++i) {
        const std::string id = "item-" + std::to_string(i);
        // Item 25 gets the tags photo and gift5 and sort 25; setUp() gives goods 25 the same two
        // tags.
        meta[id] = {{"tag", {"photo", "gift" + std::to_string(i % 20)}}, {"sort", i}};
        const QByteArray item = R"({"id": ")" + QByteArray::fromStdString(id) + R"(", "component": {
            "type": "tile", "code": "${goods_code}", "title": "${goods_name}", "base": "${goods_price_base}",
            "image": "${menu_root}img/${goods_code}.png", "help": "${root}help.html"}})";
        VMBenchWriteFile(AUIDir + QStringLiteral("items/goods/") + code(i) + QStringLiteral(".json"), item);
    }
    VMBenchWriteFile(AUIDir + QStringLiteral("items/meta.json"), QByteArray::fromStdString(meta.dump(2)));
}

void setUp()
{
    g_dir = new QTemporaryDir;
    makeMenu(g_dir->path() + QStringLiteral("/app/UI/light/"));

    g_catalog = new TBenchCatalog;
    for (int i = 0; i < ItemCount; ++i)
        g_catalog->Items().Add(QStringLiteral("/media/p%1.jpg").arg(i, 4, 10, QChar(u'0')), nullptr);

    g_kernel = new TEventsKernel;
    g_kernel->SetCatalog(g_catalog);
    BenchSetUpKernel(*g_kernel, g_dir->path(), g_reply);
    g_kernel->API()->Socket()->SetURLRoot(QStringLiteral("file:///opt/ordavine/UI/"));

    TcmGoodsList& list = *g_kernel->GoodsList();
    for (int i = 0; i < GoodsCount; ++i) {
        TcmGoods* goods = list.Append();
        goods->GoodsType = QStringLiteral("PRA");
        // Keeps what follows the first dash: PRA-B0007 gives B0007, and the part before it is the
        // type set above.
        goods->GoodsId = code(i).section(u'-', 1);
        goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
        goods->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
        goods->Name = QStringLiteral("写真プリント %1").arg(i);
        goods->Tags = {QStringLiteral("photo"), QStringLiteral("gift%1").arg(i % 20)};
        goods->Enabled = true;
        goods->CanOrderIt = true;
    }
    // Called once, after the loop has filled in the fields of all the goods.
    list.RefreshInfos();
    // Every goods is in the cart with four items.
    const auto items = g_catalog->Items().Snapshot();
    for (int i = 0; i < ItemCount; ++i) {
        // Goods 0 gets items 0, 500, 1000 and 1500 with the counts 1, 3, 2 and 1, so 7 in all. The
        // keys read like PRA-B0000.Num.
        const QString goods = code(i % GoodsCount);
        items[i]->Props().SetBoolean(goods + QStringLiteral(".Selected"), true);
        items[i]->Props().SetInteger(goods + QStringLiteral(".Num"), 1 + i % 3);
    }
    g_kernel->ReCalcAllGoods(false);
}

// Clearing first means an unanswered event gives an empty string, not the previous reply. The
// string is read as soon as HandleServerMessage() returns, so this suits only events answered
// within that call. AEvent goes into the JSON unescaped.
std::string request(const char* AEvent)
{
    g_reply.clear();
    g_kernel->API()->Socket()->HandleServerMessage(
        QStringLiteral(R"({"id":"b","event":"%1"})").arg(QString::fromLatin1(AEvent)));
    return g_reply;
}

void BM_Request(benchmark::State& AState, const char* AEvent)
{
    for (auto _ : AState) {
        const std::string text = request(AEvent);
        benchmark::DoNotOptimize(text.data());
    }
    // One more request after the timed loop supplies the size, so it adds nothing to the measured
    // time.
    AState.SetLabel(std::to_string(request(AEvent).size()) + " bytes");
}

void BM_DumpOnly(benchmark::State& AState, const char* AEvent)
{
    // The request and the parsing happen once, before timing. An ordered_json keeps the keys in
    // the order of the reply, so the dump writes the same members in the same sequence.
    const json reply = json::parse(request(AEvent));
    for (auto _ : AState) {
        const std::string text = reply.dump();
        benchmark::DoNotOptimize(text.data());
    }
}

// The second argument becomes part of the benchmark's name, here BM_Request/GoodsList. main()
// looks the results up by these names, so a rename has to be made in both places.
BENCHMARK_CAPTURE(BM_Request, GoodsList, "SEC_GET_GOODSLIST")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DumpOnly, GoodsList, "SEC_GET_GOODSLIST")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Request, Menu, "SEC_GET_MENU")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DumpOnly, Menu, "SEC_GET_MENU")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Request, Cart, "SEC_GET_CART")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DumpOnly, Cart, "SEC_GET_CART")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QeRegisterEventRoutes();
    setUp();
    benchmark::Initialize(&argc, argv);
    TVMBenchTimes times;
    VMBenchRunAll(&times);
    times.Summary({.Row = "goods list", .ReferenceName = "floor: the reply's dump alone"},
                  "BM_Request/GoodsList", "BM_DumpOnly/GoodsList");
    times.Summary({.Row = "menu", .ReferenceName = "floor: the reply's dump alone"},
                  "BM_Request/Menu", "BM_DumpOnly/Menu");
    times.Summary({.Row = "cart", .ReferenceName = "floor: the reply's dump alone"},
                  "BM_Request/Cart", "BM_DumpOnly/Cart");
    // Reverse order of creation: the kernel was given the catalog and the folder's path, so it
    // goes first.
    delete g_kernel;
    delete g_catalog;
    delete g_dir;
    return 0;
}
