/*
 * Drives the API between the kernel and its page with a fake catalog, fake services and a clock
 * moved by hand. Calls send a message at once or leave it for a delayed batch; advancing the clock
 * lets the batch out, and the tests compare the JSON text and the time it left. The thumbnail
 * tests go the other way: a URL is given to the API, and both the picture returned and the request
 * that reached the services are checked. Timings are exact, so the order of calls and clock steps
 * is part of each timed case.
 */
#include "QeAPI.h"

#include "QeTestAPI.h"
#include "VMLogCapture.h"
#include "VMTestUtil.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using namespace Qt::StringLiterals;
using namespace QeTest;

namespace {

// Fixture for messages to the page. Tests of pushes read them through Pushes(), while tests of
// replies read Kernel.Messages(), because a reply carries an id and would fail the check in
// Pushes().
class QeAPITest : public ::testing::Test
{
protected:
    TqeAPI& API() { return *Kernel.API(); }

    // "event" and the context of every push, with the time it left.
    std::vector<std::pair<qint64, std::string>> Pushes() const
    {
        std::vector<std::pair<qint64, std::string>> out;
        for (const TSent& sent : Kernel.Sent()) {
            EXPECT_FALSE(sent.Message.contains("id")) << "pushes carry no id";
            // The comparison is made on text, so the order of the keys counts as well as their
            // values.
            std::string text = sent.Message.dump();
            // Item ids are shown by the names the items were made with.
            for (const auto& [id, name] : Names)
                for (size_t at = text.find(id); at != std::string::npos; at = text.find(id))
                    text.replace(at, id.size(), name);
            out.emplace_back(sent.Time, text);
        }
        return out;
    }

    // Items made here appear under AName in Pushes(); those added straight to the catalog keep
    // their raw id. AName must not contain the item's id, or the replacement loop there would find
    // it again without end.
    TcaItem* Item(const QString& AName)
    {
        TcaItem* item = Catalog.Add(AName);
        Names.emplace_back(item->ID().toStdString(), AName.toStdString());
        return item;
    }

    // Members are destroyed in reverse order, so the kernel goes before the items its lists may
    // still point to.
    TFakeCatalog Catalog;
    std::vector<std::pair<std::string, std::string>> Names;
    TTestKernel Kernel;
};

using TPushes = std::vector<std::pair<qint64, std::string>>;

// --- Answers

TEST_F(QeAPITest, AnswersGoOutOnlyForTheCurrentPigeon)
{
    // A reply is tied to the pigeon that was current when its request came. After NewPigeon() a
    // reply for the old one is dropped, so a late answer does not reach the new page. A null
    // pigeon skips that check, and a null context is accepted.
    TqePigeon* old = Kernel.Pigeon();
    const json context = json::object({{"k", 1}});
    API().ReplyToClient(old, u"current"_s, &context);
    Kernel.NewPigeon();
    API().ReplyToClient(old, u"retired"_s, &context);
    API().ReplyToClient(nullptr, u"none"_s, &context);
    API().ReplyToClient(Kernel.Pigeon(), u"new"_s, nullptr);

    QStringList ids;
    for (const json& message : Kernel.Messages()) ids << QString::fromStdString(message["id"].get<std::string>());
    EXPECT_EQ(ids, QStringList({u"current"_s, u"none"_s, u"new"_s}));
}

TEST_F(QeAPITest, SuccessIsAddedToTheCallersObject)
{
    // The success flag is written into the caller's own object, after the keys it already has, so
    // the caller sees the change once the call returns.
    json context = json::object({{"items", json::array()}});
    API().ReplySuccessToClient(nullptr, u"s"_s, context);
    EXPECT_EQ(context.dump(), R"({"items":[],"success":true})");
    EXPECT_EQ(Kernel.Messages().at(0).dump(),
              R"({"id":"s","event":"SES_REPLY","context":{"items":[],"success":true}})");
}

// --- Progress

TEST_F(QeAPITest, ProgressBurstGivesOnePushWithTheLatestValues)
{
    // The first call starts a 250 ms wait; the calls at 50 and 100 ms replace the stored values
    // without moving its end. The push at 250 ms therefore carries the third call's detail and
    // numbers.
    const json detail1 = json::object({{"info", "a"}});
    const json detail3 = json::object({{"info", "c"}, {"file", "x.jpg"}});
    API().SendProgress(1, 10, &detail1);
    Kernel.Clock.Advance(50);
    API().SendProgress(2, 10, nullptr);
    Kernel.Clock.Advance(50);
    API().SendProgress(3, 10, &detail3);
    Kernel.Clock.Advance(1000);
    EXPECT_EQ(Pushes(), TPushes({{250, R"({"event":"SES_PROGRESS","context":{"info":"c","file":"x.jpg","current":3,"max":10}})"}}));
}

TEST_F(QeAPITest, SteadyProgressIsPushedAtMostEvery250ms)
{
    // Calls come at 0, 100, ... 900 ms. The one at 0 starts a wait to 250, when the value from 200
    // ms, 3, is sent. The next wait starts with the call at 300, not at the push, and so ends at
    // 550 with 6. The last call, at 900, still gets its push at 1150.
    for (int i = 1; i <= 10; ++i) {
        API().SendProgress(i, 10, nullptr);
        Kernel.Clock.Advance(100);
    }
    Kernel.Clock.Advance(1000);
    const TPushes expected = {
        {250, R"({"event":"SES_PROGRESS","context":{"current":3,"max":10}})"},
        {550, R"({"event":"SES_PROGRESS","context":{"current":6,"max":10}})"},
        {850, R"({"event":"SES_PROGRESS","context":{"current":9,"max":10}})"},
        {1150, R"({"event":"SES_PROGRESS","context":{"current":10,"max":10}})"},
    };
    EXPECT_EQ(Pushes(), expected);
}

TEST_F(QeAPITest, InitProgressDoesNotCancelAPendingTick)
{
    // InitProgress() pushes at once and clears the stored values and detail, but the wait begun at
    // 0 ms runs on. Its push at 250 ms thus shows 0 of 0 without the "info" key.
    const json detail = json::object({{"info", "x"}});
    API().SendProgress(5, 9, &detail);
    Kernel.Clock.Advance(100);
    API().InitProgress();
    Kernel.Clock.Advance(1000);
    const TPushes expected = {
        {100, R"({"event":"SES_PROGRESS_INIT","context":{}})"},
        {250, R"({"event":"SES_PROGRESS","context":{"current":0,"max":0}})"},
    };
    EXPECT_EQ(Pushes(), expected);
}

TEST_F(QeAPITest, LargeProgressValuesKeep64Bits)
{
    // Both numbers are beyond 32 bits, and the added 1 would also be lost in a single-precision
    // float. An advance of exactly 250 ms is enough for the push to leave.
    API().SendProgress(qint64(1) << 40, (qint64(1) << 41) + 1, nullptr);
    Kernel.Clock.Advance(250);
    EXPECT_EQ(Pushes().at(0).second,
              R"({"event":"SES_PROGRESS","context":{"current":1099511627776,"max":2199023255553}})");
}

// --- Other pushes

TEST_F(QeAPITest, PushesAndTheirContexts)
{
    // These pushes skip the delays and leave at time 0, in call order. The layer is wrapped under
    // "currentLayer", and a push without data has no "context" key rather than an empty one.
    API().SendEditorCurrentLayer(json::object({{"index", 2}}));
    API().SendErrorForceEjectAlert();
    API().SendCriticalError();
    const TPushes expected = {
        {0, R"({"event":"SES_EDITOR_CURRENT_LAYER","context":{"currentLayer":{"index":2}}})"},
        {0, R"({"event":"SES_FORCE_EJECTED"})"},
        {0, R"({"event":"SES_FATAL_ERROR"})"},
    };
    EXPECT_EQ(Pushes(), expected);
}

// --- Thumbnails ready

TEST_F(QeAPITest, ThumbnailReportsAreBatchedEvery500ms)
{
    TcaItem* a = Item(u"a"_s);
    TcaItem* b = Item(u"b"_s);
    TcaItem* c = Item(u"c"_s);
    TcaItem* assist = Item(u"assist"_s);
    // An assist item is reported as the item it points to, so {a, assist} puts a in the batch once
    // and assist itself does not appear.
    assist->Props().SetPointer(u"AssistFor"_s, a);
    Kernel.Services->Broken.insert(c);

    API().OnThumbnailLoaded(nullptr, {a, assist}, false);
    Kernel.Clock.Advance(100);
    // This joins the batch started at 0 ms and does not extend it. a is already queued and is not
    // added twice; c goes into the array of broken items.
    API().OnThumbnailLoaded(nullptr, {b, a, c}, false);
    Kernel.Clock.Advance(400);
    API().OnThumbnailLoaded(nullptr, {b}, false);  // already reported
    Kernel.Clock.Advance(2000);

    EXPECT_EQ(Pushes(), TPushes({{500, R"({"event":"SES_THUMBNAIL_READY","context":{"items":["a","b"],"brokenItems":["c"]}})"}}));
    EXPECT_TRUE(API().ThumbnailReadySendQueue().isEmpty());
    // Broken items count as told too, so c is in this list. It is what stops the later report of b
    // from starting another push.
    EXPECT_EQ(API().ThumbnailReadiedItems(), QList<TcaItem*>({a, b, c}));
}

TEST_F(QeAPITest, ABatchListsOnlyTheArraysThatHaveItems)
{
    // An array without items is left out of the message, so the page must accept either key
    // missing. The second report comes at 500 ms, after the first batch has left, and starts a new
    // wait that ends at 1000 ms.
    TcaItem* broken = Item(u"x"_s);
    Kernel.Services->Broken.insert(broken);
    API().OnThumbnailLoaded(nullptr, {broken}, false);
    Kernel.Clock.Advance(500);
    API().OnThumbnailLoaded(nullptr, {Item(u"y"_s)}, false);
    Kernel.Clock.Advance(500);
    const TPushes expected = {
        {500, R"({"event":"SES_THUMBNAIL_READY","context":{"brokenItems":["x"]}})"},
        {1000, R"({"event":"SES_THUMBNAIL_READY","context":{"items":["y"]}})"},
    };
    EXPECT_EQ(Pushes(), expected);
}

// An item that the page was given as ready (its thumbnail done, as the item list gives it) and
// that a read then found broken is told again, as broken, once; one still usable is not.
TEST_F(QeAPITest, AReadiedItemFoundBrokenLaterIsToldAgain)
{
    TcaItem* a = Item(u"a"_s);
    TcaItem* b = Item(u"b"_s);
    // Both items are put in the list as if already told, without a push. Only the change of a to
    // broken gives news; the second report of a adds nothing, and the list gains no duplicates.
    API().ThumbnailReadiedItems() << a << b;
    Kernel.Services->Broken.insert(a);
    API().OnThumbnailLoaded(nullptr, {a, b}, false);
    API().OnThumbnailLoaded(nullptr, {a}, false);
    Kernel.Clock.Advance(500);
    EXPECT_EQ(Pushes(), TPushes({{500, R"({"event":"SES_THUMBNAIL_READY","context":{"brokenItems":["a"]}})"}}));
    EXPECT_EQ(API().ThumbnailReadiedItems(), QList<TcaItem*>({a, b}));
}

TEST_F(QeAPITest, ABatchWithNothingQueuedStaysPending)
{
    TcaItem* a = Item(u"a"_s);
    // This starts the wait with an empty queue. At 500 ms there is nothing to send, so no message
    // leaves, but the wait runs for another 500 ms. The item added at 700 ms goes out at 1000, not
    // at 1200.
    API().DelaySendThumbnailReady();
    Kernel.Clock.Advance(700);
    API().OnThumbnailLoaded(nullptr, {a}, false);  // the batch is already pending: no new start
    Kernel.Clock.Advance(1000);
    EXPECT_EQ(Pushes(), TPushes({{1000, R"({"event":"SES_THUMBNAIL_READY","context":{"items":["a"]}})"}}));
}

TEST_F(QeAPITest, ThumbnailTargetsPreferThePagesItems)
{
    TcaItem* shown1 = Item(u"s1"_s);
    TcaItem* shown2 = Item(u"s2"_s);
    TcaItem* brokenShown = Item(u"sb"_s);
    Kernel.Services->Broken.insert(brokenShown);
    // shown1 is already readied yet stays in the result, because the page's list is taken as a
    // whole apart from broken items. shown2, still without a thumbnail, is what makes the list
    // worth returning.
    API().ThumbnailRequestItems() = {shown1, brokenShown, shown2};
    API().ThumbnailReadiedItems() = {shown1, brokenShown};

    QList<TcaItem*> list;
    bool thisListOnly = false;
    API().OnRequestThumbnailTargets(nullptr, list, thisListOnly);
    EXPECT_TRUE(thisListOnly);
    EXPECT_EQ(list, QList<TcaItem*>({shown1, shown2}));
    EXPECT_EQ(API().ThumbnailReadiedItems(), QList<TcaItem*>({shown1})) << "broken items leave the lists";
}

TEST_F(QeAPITest, ThumbnailTargetsFallBackToTheCurrentItems)
{
    QList<TcaItem*> current;
    for (int i = 0; i < 15; ++i) current << Item(QString::number(i));
    Kernel.Services->Broken.insert(current[1]);
    Kernel.CurrentItems() = current;
    // The one item the page asked for is already readied, so the page's list gives no work and the
    // current items are used. Items 0 and 2 are ready and 1 is broken, which leaves twelve to
    // choose from.
    API().ThumbnailRequestItems() = {current[0]};
    API().ThumbnailReadiedItems() = {current[0], current[2]};

    struct TCase
    {
        const char* Name;
        QList<TcaItem*> Given;
        int Expected;
    };
    const TCase cases[] = {{"empty list gets ten", {}, 10}, {"a list of three grows to ten", {Item(u"p1"_s), Item(u"p2"_s), Item(u"p3"_s)}, 10}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QList<TcaItem*> list = c.Given;
        // Starts as true to show that the call clears it. The given items stay at the front and
        // count towards the ten, so a list of three receives seven more.
        bool thisListOnly = true;
        API().OnRequestThumbnailTargets(nullptr, list, thisListOnly);
        EXPECT_FALSE(thisListOnly);
        // Must stop the test on a mismatch, since first() below needs a list that is not empty.
        ASSERT_EQ(list.size(), c.Expected);
        const QList<TcaItem*> added = list.mid(c.Given.size());
        EXPECT_EQ(added.first(), current[3]) << "ready and broken items are skipped";
        EXPECT_FALSE(added.contains(current[1]));
        EXPECT_FALSE(added.contains(current[2]));
    }
}

// --- Copy skip

TEST_F(QeAPITest, CopySkipFollowsTheSelectedGoods)
{
    // Borrowed from the list that the factory returns. It stays null until the kernel calls
    // CreateGoodsList, which has to happen before the cases use it.
    TcmGoods* goods = nullptr;
    TqeServiceFactory services;
    services.CreateGoodsList = [&] {
        auto list = std::make_unique<TcmGoodsList>();
        goods = list->Append();
        goods->GoodsType = u"P"_s;
        goods->GoodsId = u"1"_s;
        return list;
    };
    TTestKernel kernel(services);
    kernel.InitializeMustClass();
    TqeAPI& api = *kernel.API();

    TFakeCatalog catalog;
    TcaItem& forced = *catalog.Add(u"f"_s);
    TcaItem& chosen = *catalog.Add(u"c"_s);
    TcaItem& other = *catalog.Add(u"o"_s);
    forced.Props().SetBoolean(u"ForceCopy"_s, true);
    // The property name joins the goods type and id from above: "P", "-" and "1". A choice is thus
    // stored on the item per goods, and counts only while those goods are selected.
    chosen.Props().SetBoolean(u"P-1.Selected"_s, true);

    struct TCase
    {
        const char* Name;
        int Locations;
        bool GoodsSelected;
        TcaItem* Item;
        bool SkipBefore;
        bool Skip;
    };
    // With no location nothing is marked. Otherwise an item is skipped unless its copy is forced
    // or it is chosen for selected goods. A skip already set on entry is kept, even for a forced
    // item.
    const TCase cases[] = {
        {"no location: nothing skipped", 0, true, &other, false, false},
        {"skip stays skip", 1, true, &forced, true, true},
        {"forced copy", 1, false, &forced, false, false},
        {"chosen for a selected goods", 1, true, &chosen, false, false},
        {"chosen for a goods not selected", 1, false, &chosen, false, true},
        {"not chosen", 1, true, &other, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        kernel.Services->Locations = c.Locations;
        goods->Status().Selected = c.GoodsSelected;
        // The flag goes in and comes out through the same variable, so it is set afresh for each
        // case.
        bool skip = c.SkipBefore;
        api.OnGetCopySkip(nullptr, c.Item, skip);
        EXPECT_EQ(skip, c.Skip);
    }
}

// --- Checks and request events

TEST_F(QeAPITest, RequestEventsNeedTheirHandlers)
{
    struct TCase
    {
        const char* Section;
        std::function<void()> Call;
    };
    // Without a handler these two requests raise instead of being ignored, and the section tells
    // which one failed.
    const TCase cases[] = {
        {"TqeAPI.DoRequestRestart", [&] { API().DoRequestRestart(nullptr, true); }},
        {"TqeAPI.DoRequestTerminate", [&] { API().DoRequestTerminate(nullptr); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Section);
        try {
            c.Call();
            ADD_FAILURE() << "no exception";
        } catch (const EVMException& e) {
            EXPECT_EQ(e.Message(), u"イベントハンドラが未設定"_s);
            EXPECT_EQ(e.Section(), QString::fromLatin1(c.Section));
        }
    }

    QStringList calls;
    // Restart hands on the sender it was given, here null, whereas the setting request below is
    // called with null and still reports the API itself.
    API().SetOnRequestRestart([&](TqeAPI* ASender, bool ATakeOver) {
        calls << (ASender ? u"restart from api"_s : u"restart "_s + (ATakeOver ? u"take over"_s : u"fresh"_s));
    });
    API().SetOnRequestTerminate([&](TqeAPI*) { calls << u"terminate"_s; });
    API().SetOnRequestSetting([&](TqeAPI* ASender) { calls << (ASender == &API() ? u"setting from api"_s : u"?"_s); });
    API().DoRequestRestart(nullptr, true);
    API().DoRequestTerminate(nullptr);
    API().DoRequestSetting(nullptr);
    EXPECT_EQ(calls, QStringList({u"restart take over"_s, u"terminate"_s, u"setting from api"_s}));
}

TEST(QeAPI, InitializeNeedsAKernelAndConnectsTheChannel)
{
    // A failed Initialize() must leave the channel unconnected, so the message handler is checked
    // after the exception as well.
    TqeAPI api;
    try {
        api.Initialize();
        ADD_FAILURE() << "initialised without a kernel";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"Coreが不正"_s);
        EXPECT_EQ(e.Section(), u"TqeAPI.Initialize"_s);
    }
    EXPECT_FALSE(api.Socket()->OnMessage());

    TTestKernel kernel;  // its constructor initialises its API
    EXPECT_TRUE(kernel.API()->Socket()->OnMessage());
}

TEST_F(QeAPITest, StartBootsTheTransportOnce)
{
    int booted = 0;
    // The handler has to be set before Start(), or the first boot would go uncounted. Neither
    // another Initialize() nor a second Start() boots the transport again.
    API().Socket()->SetOnBooted([&](TqeSocket*) { ++booted; });
    API().Start();
    API().Initialize();
    API().Start();
    EXPECT_EQ(booted, 1);
}

TEST(QeAPIOf, AKernelWithoutAPIRaises)
{
    // Supplies just the overrides needed to create a kernel, and gives it no API. A null kernel
    // must end in the same exception.
    class TBareKernel final : public TqecrKernel
    {
    public:
        void SaveSetting() override {}
        void LoadSetting() override {}
        bool LoadProfile() override { return true; }
        void StartOperation(bool) override {}
    } kernel;
    for (TqecrKernel* core : {static_cast<TqecrKernel*>(&kernel), static_cast<TqecrKernel*>(nullptr)}) {
        try {
            QeAPIOf(core);
            ADD_FAILURE() << "found an API";
        } catch (const EVMException& e) {
            EXPECT_EQ(e.Message(), u"APIがありません。"_s);
        }
    }
}

// --- Thumbnail answers

class QeThumbnailTest : public ::testing::Test
{
protected:
    // The items must exist before Url() is used, since it indexes the first two to fill in their
    // ids.
    void SetUp() override
    {
        for (const QString& name : {u"first"_s, u"second"_s}) Items.push_back(Catalog.Add(name));
        Kernel.SetCatalog(&Catalog);
    }
    TFakeServices& Services() { return *Kernel.Services; }
    // AURL with the placeholders "0123456789abcdef01234567" and "89abcdef0123456789abcdef"
    // (in either case) turned into the ids of the first and the second item.
    QUrl Url(const QString& AURL) const
    {
        QString url = AURL;
        url.replace(u"0123456789abcdef01234567"_s, Items[0]->ID(), Qt::CaseInsensitive);
        // The id goes in upper case so that the lookup has to work whatever the case in the URL
        // text. QUrl lowers the scheme and host itself, but not the query, so a key such as NUDE
        // relies on the API ignoring case.
        url.replace(u"89abcdef0123456789abcdef"_s, Items[1]->ID().toUpper(), Qt::CaseInsensitive);
        return QUrl(url);
    }

    // The kernel uses the catalog and its items until it goes.
    TFakeCatalog Catalog;
    std::vector<TcaItem*> Items;
    TTestKernel Kernel;
};

TEST_F(QeThumbnailTest, TheURLNamesTheItemAndThePicture)
{
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(Qt::red);
    Services().ThumbnailImage = photo;
    struct TCase
    {
        const char* URL;
        int Item;  // -1: no answer, the services are not asked
        bool Nude;
    };
    // Only nude=1 asks for the natural picture, and that turns the display buffer off; nude=0 and
    // a missing key act alike. The other query keys do not change the request. An unknown id or a
    // scheme that merely starts with vmthumb gets no answer.
    const TCase cases[] = {
        {"vmthumb://0123456789abcdef01234567/?code=G1&update=45000.5&nude=1", 0, true},
        {"VMTHUMB://89ABCDEF0123456789ABCDEF?NUDE=1", 1, true},
        {"vmthumb://0123456789abcdef01234567/?code=G1&nude=0", 0, false},
        {"vmthumb://0123456789abcdef01234567", 0, false},
        {"vmthumb://ffffffffffffffffffffffff/?nude=1", -1, false},
        {"file:///ui/index.html", -1, false},
        {"vmthumbx://0123456789abcdef01234567", -1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.URL);
        // Cleared for each case, so that the count of one below belongs to this URL alone.
        Services().ThumbnailAsks.clear();
        const auto answer = Kernel.API()->OnLoadResource(Url(QString::fromLatin1(c.URL)));
        if (c.Item < 0) {
            EXPECT_FALSE(answer.has_value());
            EXPECT_TRUE(Services().ThumbnailAsks.empty());
            continue;
        }
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(Services().ThumbnailAsks.size(), 1u);
        const auto& ask = Services().ThumbnailAsks[0];
        EXPECT_EQ(ask.Item, Items[size_t(c.Item)]);
        EXPECT_EQ(ask.Goods, Kernel.CurrentGoods());
        EXPECT_EQ(ask.Natural, c.Nude);
        EXPECT_EQ(ask.UseDisplayBuffer, !c.Nude);
        EXPECT_EQ(answer->MimeType, u"image/jpeg"_s);
        // JPEG loses detail, so the size is compared and not the pixels. Naming the format makes
        // decoding fail if the data does not match the MIME type.
        EXPECT_EQ(QImage::fromData(answer->Data, "JPEG").size(), photo.size());
    }
}

TEST_F(QeThumbnailTest, PicturesWithAlphaAndMissingOnesArePNG)
{
    QImage overlay(16, 16, QImage::Format_ARGB32);
    overlay.fill(Qt::transparent);
    Services().ThumbnailImage = overlay;
    // This flag is reported along with the picture and selects PNG, as JPEG cannot store
    // transparency.
    Services().ThumbnailAlpha = true;
    auto answer = Kernel.API()->OnLoadResource(Url(u"vmthumb://0123456789abcdef01234567"_s));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->MimeType, u"image/png"_s);
    EXPECT_EQ(QImage::fromData(answer->Data, "PNG").size(), QSize(16, 16));

    // An item without a picture still gets an answer: a fully transparent PNG of 200 by 200,
    // although the alpha flag is off.
    Services().ThumbnailImage = QImage();
    Services().ThumbnailAlpha = false;
    answer = Kernel.API()->OnLoadResource(Url(u"vmthumb://0123456789abcdef01234567/?nude=1"_s));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->MimeType, u"image/png"_s);
    const QImage blank = QImage::fromData(answer->Data, "PNG");
    ASSERT_EQ(blank.size(), QSize(200, 200));
    EXPECT_TRUE(blank.hasAlphaChannel());
    EXPECT_EQ(qAlpha(blank.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(blank.pixel(199, 199)), 0);
}

// The render pool asks from its own thread; the picture is made there, not on the main
// thread, which stays free for the page.
TEST_F(QeThumbnailTest, AnswersForOtherThreadsAreMadeOnTheAskingThread)
{
    std::optional<TqeResourceAnswer> answer;
    std::atomic<bool> done{false};
    QThread* asking = nullptr;
    std::unique_ptr<QThread> browser(QThread::create([&] {
        asking = QThread::currentThread();
        answer = Kernel.API()->OnLoadResource(Url(u"vmthumb://89abcdef0123456789abcdef/?nude=1"_s));
        done = true;
    }));
    browser->start();
    // EXPECT rather than ASSERT, so that wait() is still reached on failure; destroying a QThread
    // that is running ends the program.
    EXPECT_TRUE(VMPumpUntil([&] { return done.load(); }));
    // Once wait() returns, the thread has finished writing, and answer and asking can be read here
    // without a lock.
    browser->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->MimeType, u"image/png"_s);
    ASSERT_EQ(Services().ThumbnailAsks.size(), 1u);
    EXPECT_EQ(Services().ThumbnailAsks[0].Thread, asking);
    EXPECT_NE(asking, QThread::currentThread());
}

TEST_F(QeThumbnailTest, AFailingPictureGivesNoAnswerAndALogLine)
{
    class TFailing final : public TqeAPIServices
    {
    public:
        QImage GetThumbnail(TcmGoods*, TcaItem*, bool&, bool, bool) override
        {
            throw EVMException(u"broken picture"_s, u"test"_s);
        }
    };
    Kernel.API()->SetServices(std::make_unique<TFailing>());
    // The API now holds other services, so the pointer to the replaced fake is cleared and no
    // longer used.
    Kernel.Services = nullptr;
    // Has to exist before the call, so that the line is captured.
    VMLogCapture log;
    EXPECT_FALSE(Kernel.API()->OnLoadResource(Url(u"vmthumb://0123456789abcdef01234567"_s)).has_value());
    bool logged = false;
    // Other entries may be present, so the list is searched. The exception's message is kept, but
    // the section is the API's own and not the "test" given when it was thrown.
    for (const TVMLogEntry& entry : log.Entries())
        logged |= entry.Section == u"TqeAPI.OnLoadThumbnail"_s && entry.Message == u"broken picture"_s;
    EXPECT_TRUE(logged);
}

}  // namespace
