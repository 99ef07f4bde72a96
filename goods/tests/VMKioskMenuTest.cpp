/*
 * Builds kiosk menus from a goods list and a folder of UI JSON files, and checks the result as
 * JSON. The fixture writes the goods and can copy the UI folder, so a test can damage its own copy
 * and see whether the build throws, skips the file or falls back. One test compares the whole menu
 * with a stored file; the others look at single keys. The two filter tests need no folder and work
 * on a tag list directly, where Analyze has to run after the entries are added and before they are
 * queried.
 */
#include "VMGoodsGolden.h"
#include "VMGoodsTestSupport.h"
#include "VMKioskMenu.h"
#include "VMException.h"
#include "VMLogCapture.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString RootURL = u"file:///opt/ordavine/UI/"_s;

// Goods for the menu: B01 with its own item file, B02 and B04 from _default.json, B03 not
// orderable, a disabled disc.
struct VMMenuFixture : VMGoodsFixture
{
    VMMenuFixture()
    {
        // The name holds quotes and a backslash, so the golden comparison also covers escaping.
        Builder.WriteGoodsIni(u"1"_s, VMIniText::PrintGoods(u"PRA-B01"_s)
                                          .Set(u"Goods"_s, u"Name"_s, u"Print \"Gloss\" \\ L"_s)
                                          .Set(u"Goods"_s, u"CanOrderIt"_s, u"TRUE"_s)
                                          .Set(u"DefaultPrice"_s, u"Price1"_s, u"1234"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit1"_s, u"10"_s)
                                          .Set(u"DefaultPrice"_s, u"Price2"_s, u"1000"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit2"_s, u"9999"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit3"_s, u"9999"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit4"_s, u"9999"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit5"_s, u"9999"_s));
        Builder.WriteGoodsIni(u"2"_s, VMIniText::PrintGoods(u"PRA-B02"_s)
                                          .Set(u"Goods"_s, u"Name"_s, u"Album"_s)
                                          .Set(u"Goods"_s, u"ShortName"_s, u"アルバム"_s)
                                          .Set(u"Goods"_s, u"Description"_s, u"A4 album"_s)
                                          .Set(u"Goods"_s, u"CanOrderIt"_s, u"TRUE"_s)
                                          .Set(u"DefaultPrice"_s, u"BasePrice"_s, u"2500"_s)
                                          .Set(u"DefaultPrice"_s, u"Price1"_s, u"12345"_s)
                                          .Set(u"DefaultPrice"_s, u"Limit1"_s, u"9999"_s));
        // CanOrderIt isn't set here, which keeps this goods out of the menu.
        Builder.WriteGoodsIni(u"3"_s, VMIniText::PrintGoods(u"PRA-B03"_s));
        Builder.WriteGoodsIni(u"4"_s, VMIniText::DiscGoods(u"DIA-001"_s).Set(u"Goods"_s, u"CanOrderIt"_s, u"TRUE"_s));
        // The name has the form of a placeholder itself and has to come through the filling of
        // _default.json as plain text.
        Builder.WriteGoodsIni(u"5"_s, VMIniText::PrintGoods(u"PRA-B04"_s)
                                          .Set(u"Goods"_s, u"Name"_s, u"Uses ${goods_code}"_s)
                                          .Set(u"Goods"_s, u"CanOrderIt"_s, u"TRUE"_s));
        EXPECT_TRUE(List.LoadFromDir(Builder.Root(), QString()));
        List.InitPriceSetting(nullptr, false, QString());
        // The disc can be ordered by its settings, so only this flag keeps it out.
        List.FindGoods(u"DIA-001"_s)->Enabled = false;
    }

    // A copy of the fixture's UI folder in the test folder, to change.
    QString CopyUI()
    {
        // The last folder has to be called light, because the menu's URLs are made from that name.
        // The path is returned with a closing slash, since the tests append relative names
        // directly to it.
        const QString target = Dir.File(u"UI/light"_s);
        copyTree(VMGoodsTestData(u"menu/light"_s), target);
        return target + u'/';
    }

    // Copies folder by folder, calling itself for each subfolder. QFile::copy doesn't overwrite,
    // so the target has to be new.
    static void copyTree(const QString& AFrom, const QString& ATo)
    {
        QDir().mkpath(ATo);
        // Without NoDotAndDotDot the listing would include the folder itself and its parent, and
        // the recursion would not end.
        for (const QFileInfo& info : QDir(AFrom).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (info.isDir())
                copyTree(info.filePath(), ATo + u'/' + info.fileName());
            else
                QFile::copy(info.filePath(), ATo + u'/' + info.fileName());
        }
    }
};

// Creates missing folders and replaces an existing file, so a test can write the same path
// repeatedly. The ASSERT leaves only this helper; the calling test carries on.
void writeFile(const QString& APath, const QByteArray& AData)
{
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(AData);
}

TEST(VMKioskMenu, MenuMatchesTheGoldenFile)
{
    VMMenuFixture f;
    VMLogCapture log;
    const json menu = BuildKioskMenu(&f.List, VMGoodsTestData(u"menu/light/"_s), RootURL);
    // The JSON type is ordered, so the dump keeps keys in the order they were added and a change
    // of key order fails the comparison too.
    const std::string actual = menu.dump(2) + "\n";
    EXPECT_EQ(actual, VMGoodsGolden(VMGoodsTestData(u"menu/expected.json"_s), actual));
    EXPECT_TRUE(log.Messages().contains(RootURL));
}

TEST(VMKioskMenu, NamesWithQuotesAreEscapedNotInjected)
{
    VMMenuFixture f;
    TcmGoods* b02 = f.List.FindGoods(u"PRA-B02"_s);
    // Pasted into the JSON as raw text, this name would close its string and add an id key. It is
    // set after loading, so it doesn't pass through the ini reader.
    b02->Name = u"Quote \" and \\ back, \"id\": \"evil\"\nline\t\x01"_s;
    b02->Description = u"${goods_name}"_s;
    const json menu = BuildKioskMenu(&f.List, VMGoodsTestData(u"menu/light/"_s), RootURL);
    const json* item = nullptr;
    // The empty default is for items without a code, such as the help link.
    for (const json& i : menu["items"])
        if (i.value("code", "") == "PRA-B02") item = &i;
    ASSERT_NE(item, nullptr);
    // Reading the title back has to give the exact name, including the newline, the tab and the
    // control character.
    EXPECT_EQ(QString::fromStdString((*item)["title"].get<std::string>()), b02->Name);
    // A value holding a placeholder is not filled in again.
    EXPECT_EQ((*item)["text"], "${goods_name}");
    EXPECT_FALSE(item->contains("id"));
}

TEST(VMKioskMenu, FilesAreTakenInPathOrder)
{
    VMMenuFixture f;
    const QString ui = f.CopyUI();
    // Many pages of one id: the last in path order wins, whatever order the folder lists.
    for (int i = 0; i < 40; ++i)
        writeFile(ui + u"pages/many/p%1.json"_s.arg(i, 2, 10, QChar(u'0')),
                  QByteArray(R"({"id": "same", "n": )") + QByteArray::number(i) + "}");
    const json menu = BuildKioskMenu(&f.List, ui, RootURL);
    EXPECT_EQ(menu["pages"]["same"]["n"], 39);
}

TEST(VMKioskMenu, FilesLinkedFromOutsideTheVariantAreRefused)
{
    VMMenuFixture f;
    const QString ui = f.CopyUI();
    // Each outside file carries the word secret, so one search of the finished menu shows whether
    // any of them was read.
    writeFile(f.Dir.File(u"outside/page.json"_s), R"({"id": "outside", "title": "secret"})");
    writeFile(f.Dir.File(u"outside/extra/x.json"_s),
              R"({"id": "help-link", "component": {"type": "link", "href": "secret"}})");
    writeFile(f.Dir.File(u"outside/PRA-B04.json"_s), R"({"id": "x", "component": {"code": "secret"}})");
    // Three ways in are tried: a linked page, a linked folder and a linked goods file. The links
    // are asserted because the test would pass without proving anything if they couldn't be
    // created.
    ASSERT_TRUE(QFile::link(f.Dir.File(u"outside/page.json"_s), ui + u"pages/z_link.json"_s));
    ASSERT_TRUE(QFile::link(f.Dir.File(u"outside/extra"_s), ui + u"items/extra/z_dir"_s));
    ASSERT_TRUE(QFile::link(f.Dir.File(u"outside/PRA-B04.json"_s), ui + u"items/goods/PRA-B04.json"_s));
    // A link that stays inside is taken.
    ASSERT_TRUE(QFile::link(ui + u"pages/b_list.json"_s, ui + u"pages/y_inside.json"_s));

    VMLogCapture log;
    const json menu = BuildKioskMenu(&f.List, ui, RootURL);
    const std::string text = menu.dump();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_FALSE(menu["pages"].contains("outside"));
    EXPECT_TRUE(menu["pages"].contains("list"));
    EXPECT_TRUE(log.Messages().join(u'\n').contains(u"outside the UI folder refused"_s));
    // The refused goods file falls back to _default.json.
    bool defaultB04 = false;
    // The short key tells an item made from _default.json from one made from the linked file.
    for (const json& i : menu["items"])
        if (i.value("code", "") == "PRA-B04") defaultB04 = i.contains("short");
    EXPECT_TRUE(defaultB04);
}

TEST(VMKioskMenu, MenuRootOfTheVariant)
{
    VMMenuFixture f;
    const QString ui = f.CopyUI();
    const json menu = BuildKioskMenu(&f.List, ui, RootURL);
    EXPECT_EQ(menu["pages"]["list"]["background"], "file:///opt/ordavine/UI/light/bg.png");
    EXPECT_EQ(GoodsMenuRootURL(ui, RootURL), RootURL + u"light/"_s);
}

TEST(VMKioskMenu, FiltersReachThroughAtMostSixLevels)
{
    // A chain of filter entries f0 -> f1 -> ... -> fN whose last filters by a goods tag.
    for (const int length : {5, 6, 7}) {
        TVMMetaTagList tags;
        const json goodsTags = json::array({"album"});
        // This is the one entry switched on by hand; the filter entries can become enabled only by
        // reaching it.
        tags.AddOrSetTag(u"PRA-B01"_s, &goodsTags)->Enabled = true;
        for (int i = 0; i < length; ++i) {
            const json own = json::array({"level" + std::to_string(i)});
            TVMMetaTag* entry = tags.AddOrSetTag(u"f%1"_s.arg(i), &own);
            // Each entry filters by the tag of the next one, and the last by "alb", which finds
            // the goods tag "album" by a partial match. Single-digit levels keep partial matches
            // from crossing: level1 would also be found in level10.
            entry->Filter = QStringList{i + 1 < length ? u"level%1"_s.arg(i + 1) : u"alb"_s};
        }
        // At length 7 the chain runs f0 to f6, one level too many for f0, so it stays off. At 5
        // and 6 it is on. The lookup as F0 also shows that case doesn't matter.
        tags.Analyze();
        // Entry f0 resolves through `length` levels (0 .. length-1).
        EXPECT_EQ(tags.IsEnabled(u"F0"_s), length <= 6) << length;
        // The last entry reaches the goods directly, so it is on at every length.
        EXPECT_TRUE(tags.IsEnabled(u"f%1"_s.arg(length - 1)));
    }
}

TEST(VMKioskMenu, FilterCyclesEnd)
{
    TVMMetaTagList tags;
    for (int i = 0; i < 30; ++i) {
        const json own = json::array({"loop"});
        // Every entry carries the tag it filters by, so each one matches all 30, itself included.
        // Following every match down six levels would take 30^6, or 729 million, steps, so the
        // test also guards against a walk that branches freely.
        tags.AddOrSetTag(u"f%1"_s.arg(i), &own)->Filter = QStringList{u"loop"_s};
    }
    tags.Analyze();
    // No goods was enabled in this list, so a loop of filters has nothing to pass on and must not
    // enable itself.
    for (int i = 0; i < tags.Count(); ++i) EXPECT_FALSE(tags.Items(i)->Enabled);
    EXPECT_FALSE(tags.IsEnabledByTag({}));
}

TEST(VMKioskMenu, BrokenUIJsonIsWrongJson)
{
    // Each text makes ui.json unusable in a different way. The huge one is well-formed and has a
    // proper menu object, so only its size of more than 9 MiB can refuse it.
    const struct
    {
        const char* Name;
        QByteArray Text;
    } cases[] = {
        {"not an object", "[1, 2]"},
        {"broken", "{\"menu\": "},
        {"not UTF-8", "{\"menu\": {\"fontFamily\": \"\xff\xfe\"}}"},
        {"too deep", QByteArray(300, '[') + QByteArray(300, ']')},
        {"menu of another type", "{\"menu\": 1}"},
        {"flag of another type", "{\"menu\": {\"allowReload\": \"yes\"}}"},
        {"huge", "{\"menu\": {}, \"pad\": \"" + QByteArray(9 * 1024 * 1024, 'x') + "\"}"},
    };
    VMMenuFixture f;
    // One copy serves all cases, since writeFile replaces ui.json each time.
    const QString ui = f.CopyUI();
    for (const auto& c : cases) {
        writeFile(ui + u"ui.json"_s, c.Text);
        try {
            BuildKioskMenu(&f.List, ui, RootURL);
            ADD_FAILURE() << c.Name;
        } catch (const EVMException& e) {
            EXPECT_EQ(e.Message(), u"wrong json"_s) << c.Name;
            // The outer message is the same for every case; the particular cause is kept as a
            // single inner message.
            EXPECT_EQ(e.InnerMessages().size(), 1) << c.Name;
        }
    }
    // A missing folder and a null goods list throw as well, though their message isn't pinned
    // here.
    EXPECT_THROW(BuildKioskMenu(&f.List, f.Dir.File(u"missing/"_s), RootURL), EVMException);
    EXPECT_THROW(BuildKioskMenu(nullptr, VMGoodsTestData(u"menu/light/"_s), RootURL), EVMException);
}

TEST(VMKioskMenu, MissingUIMenuAndBadMetaFallBack)
{
    VMMenuFixture f;
    const QString ui = f.CopyUI();
    // An object without a menu key is accepted and gives the defaults below, unlike a menu of the
    // wrong type, which throws.
    writeFile(ui + u"ui.json"_s, "{}");
    // Not an object, cut off and not UTF-8: each would be an error in ui.json, but in meta.json it
    // only costs the tags.
    for (const QByteArray& meta : {QByteArray("[\"no object\"]"), QByteArray("{\"broken"), QByteArray("\xff")}) {
        writeFile(ui + u"items/meta.json"_s, meta);
        const json menu = BuildKioskMenu(&f.List, ui, RootURL);
        EXPECT_EQ(menu["allowReload"], false);
        EXPECT_EQ(menu["fontFamily"], "");
        // Goods are listed without meta tags; no extra item has anything to show.
        ASSERT_EQ(menu["items"].size(), 3u) << menu.dump();
        // The sort value is gone with meta.json, while the tag is still there and so comes from
        // elsewhere.
        EXPECT_FALSE(menu["items"][0].contains("sort"));
        EXPECT_EQ(menu["items"][0]["tag"], json::array({"replaced"}));
    }
}

TEST(VMKioskMenu, GoodsWithoutAnyItemFileIsWrongJson)
{
    VMMenuFixture f;
    const QString ui = f.CopyUI();
    // B02 and B04 have no item file of their own, so nothing is left to build them from.
    QFile::remove(ui + u"items/goods/_default.json"_s);
    try {
        BuildKioskMenu(&f.List, ui, RootURL);
        ADD_FAILURE();
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"wrong json"_s);
    }
    // With only goods that have their own file, the menu is built: B01 and the help link.
    for (const QString& code : {u"PRA-B02"_s, u"PRA-B04"_s}) f.List.FindGoods(code)->CanOrderIt = false;
    // The help link is counted here because meta.json is intact; with a bad one it drops out.
    EXPECT_EQ(BuildKioskMenu(&f.List, ui, RootURL)["items"].size(), 2u);
}

TEST(VMKioskMenu, OversizedOrUnparsableItemFilesAreSkipped)
{
    VMMenuFixture f;
    const QString ui = f.CopyUI();
    // Well-formed but over 9 MiB, so the size alone rules it out.
    writeFile(ui + u"items/goods/PRA-B02.json"_s, "{\"id\": \"x\", \"component\": {\"pad\": \""
                                                     + QByteArray(9 * 1024 * 1024, 'x') + "\"}}");
    // The id is a number instead of text.
    writeFile(ui + u"items/goods/PRA-B04.json"_s, "{\"id\": 4, \"component\": {}}");
    writeFile(ui + u"pages/e_deep.json"_s, QByteArray(300, '[') + QByteArray(300, ']'));
    const json menu = BuildKioskMenu(&f.List, ui, RootURL);
    // A goods whose own file is unusable is left out altogether. It doesn't fall back to
    // _default.json as it does when the file is a refused link.
    for (const json& i : menu["items"]) {
        EXPECT_NE(i.value("code", ""), "PRA-B02");
        EXPECT_NE(i.value("code", ""), "PRA-B04");
    }
    // The deeply nested page is dropped without an error, leaving the two pages of the copied
    // folder.
    EXPECT_EQ(menu["pages"].size(), 2u);
}

}  // namespace
