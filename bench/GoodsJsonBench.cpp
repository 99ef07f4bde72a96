// The UI's goods-list reply (cover images, goods JSON, written as text) and the menu reply
// (BuildKioskMenu over a UI variant with 500 goods items, 50 extra items and 10 pages, written
// as text) for 500 goods, warm, each beside writing the finished JSON object alone: the floor.
// Aim: each reply under 50 ms.
// Run: GoodsJsonBench [--benchmark_repetitions=N]

#include "BenchFiles.h"
#include "BenchReport.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMGoods.h"
#include "VMKioskMenu.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Generates encrypted goods files and a menu folder on disk, loads the goods once, and times
// building two JSON replies from them. goodsListReply() and menuReply() each do the full work of
// one reply on every call; the plain benchmarks repeat that call and its dump, while the DumpOnly
// ones call it once and repeat just the dump. All of them read g_dir and g_list, which point at
// locals of main(), so the files must be written and the list loaded and priced before the
// benchmarks run.
constexpr int GoodsCount = 500;
constexpr int ExtraCount = 50;
constexpr int PageCount = 10;
const QString RootURL = QStringLiteral("file:///opt/ordavine/UI/");

QTemporaryDir* g_dir = nullptr;
// Not owned: set by main() once the list is loaded and its prices are initialized.
TcmGoodsList* g_list = nullptr;

// Ends with a slash, since callers append file names directly.
QString uiDir()
{
    return g_dir->path() + QStringLiteral("/UI/light/");
}

// Pads to four digits: code(7) is PRA-B0007. The same text is the Code in goods.ini and the name
// of the goods' menu item file, so both have to come from here.
QByteArray code(int AIndex)
{
    return "PRA-B" + QByteArray::number(AIndex).rightJustified(4, '0');
}

// Writes one folder per goods, g0000 to g0499, each with a goods.ini. LoadFromDir() in main() has
// to read them all back, or the program stops with exit code 1.
void makeGoods()
{
    const QString root = g_dir->path() + QStringLiteral("/Goods/");
    for (int i = 0; i < GoodsCount; ++i) {
        const QString folder = root + QStringLiteral("g%1/").arg(i, 4, 10, QChar(u'0'));
        // The name holds non-ASCII characters and the description quotes, so writing the reply has
        // to deal with UTF-8 and escaping. Goods 25 gets the tags photo and gift5.
        const QByteArray ini = "[Goods]\nVersion=4\nCode=" + code(i) + "\nName=写真プリント " + QByteArray::number(i)
                               + "\nShortName=L " + QByteArray::number(i)
                               + "\nDescription=A glossy print, \"borderless\"\nCanOrderIt=TRUE\n"
                                 "Tags.Count=2\nTags.0=photo\nTags.1=gift"
                               + QByteArray::number(i % 20)
                               + "\n[DefaultPrice]\nBasePrice=100\nPrice1=30\nLimit1=10\nPrice2=25\nLimit2=50\n"
                                 "Price3=20\nLimit3=9999\n[Print]\nMode=pmNormal\nAspectX=127\nAspectY=89\n"
                                 "KindOfSize=L\n[Extension]\nJpg=TRUE\n";
        QDir().mkpath(folder);
        QBuffer plain;
        plain.setData(ini);
        // The text is stored encrypted with the program key, not as a plain INI file.
        VMEncryptStreamToFile(plain, folder + QStringLiteral("goods.ini"), QString::fromUtf8(VMBuild::ProgramKey));
    }
}

// Writes ui.json, the goods items, the extra items and the pages. The entries for both kinds of
// item are gathered in one object and saved as meta.json after the second loop.
void makeMenu()
{
    VMBenchWriteFile(uiDir() + QStringLiteral("ui.json"),
                     R"({"goodsCoverImage": "${menu_root}cover/${goods_code}.png",
                         "menu": {"allowReload": true, "fontFamily": "Noto Sans CJK JP"}})");
    json meta = json::object();
    for (int i = 0; i < GoodsCount; ++i) {
        const std::string id = "item-" + std::to_string(i);
        // Keyed by the id inside the item file, not by the file's name: item-25 describes the file
        // PRA-B0025.json.
        meta[id] = {{"tag", {"photo", "gift" + std::to_string(i % 20)}}, {"sort", i}, {"recommendTag", {"popular"}}};
        const QByteArray item = R"({"id": ")" + QByteArray::fromStdString(id) + R"(", "component": {
            "type": "tile", "code": "${goods_code}", "title": "${goods_name}", "short": "${goods_short_name}",
            "text": "${goods_description}", "base": "${goods_price_base}", "min": "${goods_price_min}",
            "max": "${goods_price_max}", "piece": "${goods_price_piece}",
            "image": "${menu_root}img/${goods_code}.png", "help": "${root}help.html"}})";
        VMBenchWriteFile(
            uiDir() + QStringLiteral("items/goods/") + QString::fromLatin1(code(i)) + QStringLiteral(".json"), item);
    }
    for (int i = 0; i < ExtraCount; ++i) {
        const std::string id = "extra-" + std::to_string(i);
        // Each extra item carries a tag of its own, menu-0 to menu-49, and its sort of 1000 or
        // more stays clear of the goods' 0 to 499.
        meta[id] = {{"tag", {"menu-" + std::to_string(i)}}, {"sort", 1000 + i}};
        // Chains of five filter items: each reaches the goods through the next, the fifth directly.
        const std::string value = i % 5 == 4 ? "gift" : "menu-" + std::to_string(i + 1);
        // extra-0 filters on menu-1, the tag of extra-1, and so on up to extra-4, whose value is
        // gift. extra-5 starts the next chain, so 50 items make 10 chains.
        json item = {{"id", id},
                     {"component",
                      {{"type", "button"},
                       {"label", "Extra " + std::to_string(i)},
                       {"icon", "${menu_root}icons/" + std::to_string(i) + ".png"},
                       {"action", {{"type", "filter"}, {"value", {value}}}}}}};
        VMBenchWriteFile(uiDir() + QStringLiteral("items/extra/e%1.json").arg(i, 2, 10, QChar(u'0')),
                         QByteArray::fromStdString(item.dump(2)));
    }
    VMBenchWriteFile(uiDir() + QStringLiteral("items/meta.json"), QByteArray::fromStdString(meta.dump(2)));
    for (int i = 0; i < PageCount; ++i) {
        json filters = json::array();
        // Odd filters use gift1, gift3 up to gift19, tags the goods do carry; even ones use none0,
        // none2 and so on, which nothing here has. So 10 of the 20 filters on a page name an
        // existing tag.
        for (int k = 0; k < 20; ++k)
            filters.push_back({{"name", "f" + std::to_string(k)},
                               {"tag", {k % 2 ? "gift" + std::to_string(k) : "none" + std::to_string(k)}},
                               {"className", "filter"}});
        json page = {{"id", "page-" + std::to_string(i)}, {"background", "${menu_root}bg.png"}, {"filters", filters}};
        VMBenchWriteFile(uiDir() + QStringLiteral("pages/p%1.json").arg(i), QByteArray::fromStdString(page.dump(2)));
    }
}

// The image addresses are applied before the list is written to JSON, and again on every call, so
// that step counts towards the measured reply time.
json goodsListReply()
{
    g_list->ApplyUIImageURIs(uiDir(), RootURL);
    json reply = json::object();
    g_list->toJson(reply);
    return reply;
}

json menuReply()
{
    // The double braces make an object with the single key menu, not an array.
    return {{"menu", BuildKioskMenu(g_list, uiDir(), RootURL)}};
}

void BM_GoodsListReply(benchmark::State& AState)
{
    for (auto _ : AState) {
        const std::string text = goodsListReply().dump();
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_GoodsListDumpOnly(benchmark::State& AState)
{
    // Built once before the loop, so only the dump is timed.
    const json reply = goodsListReply();
    for (auto _ : AState) {
        const std::string text = reply.dump();
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_MenuReply(benchmark::State& AState)
{
    for (auto _ : AState) {
        const std::string text = menuReply().dump();
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_MenuDumpOnly(benchmark::State& AState)
{
    const json reply = menuReply();
    // 500 goods items and 50 extra ones must give 550. With fewer, the times would belong to a
    // smaller reply, so the benchmark is skipped with an error.
    if (reply["menu"]["items"].size() != GoodsCount + ExtraCount) {
        AState.SkipWithError("the menu is not complete");
        return;
    }
    for (auto _ : AState) {
        const std::string text = reply.dump();
        benchmark::DoNotOptimize(text.data());
    }
}

BENCHMARK(BM_GoodsListReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoodsListDumpOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuDumpOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    // The folder is declared before the list and so is removed after the list is destroyed.
    g_dir = &dir;
    makeGoods();
    makeMenu();
    TcmGoodsList list;
    list.SetMessageFunc([](const QString&) {});
    // Anything but exactly 500 loaded goods ends the program here, before a benchmark can time a
    // shorter list. The message function set above discards its text, so the exit code is the only
    // sign.
    if (!list.LoadFromDir(dir.path() + QStringLiteral("/Goods/"), QString()) || list.Count() != GoodsCount) return 1;
    list.InitPriceSetting(nullptr, false, QString());
    g_list = &list;
    if (!VMBenchInitialize(argc, argv)) return 1;
    TVMBenchTimes times;
    VMBenchRunAll(&times);
    // The last two arguments are the function names registered above; they must be changed
    // together.
    times.Summary({.Row = "goods-list reply", .ReferenceName = "floor: the JSON's dump alone"},
                  "BM_GoodsListReply", "BM_GoodsListDumpOnly");
    times.Summary({.Row = "menu reply", .ReferenceName = "floor: the JSON's dump alone"},
                  "BM_MenuReply", "BM_MenuDumpOnly");
    return 0;
}
