// SEC_ADDING_ITEM_NUM, SEC_ROTATE_ITEM and SEC_TOGGLE_DATE_PRINT through the dispatcher.

#include "QeseItemsFixture.h"
#include "VMGoods.h"

using namespace QeEventsTest;
using T = TcmGoodsSystemType;

namespace {

class QeseItemOperationsTest : public TItemsTest
{
protected:
    json Adding(const json& AContext)
    {
        const json reply = Request("SEC_ADDING_ITEM_NUM", AContext);
        EXPECT_EQ(reply.value("success", false), true) << reply.dump();
        // The part of the reply the tests look at; an empty object if it is missing, so a failed
        // request also fails the caller's comparisons.
        return reply.value("addingNumInfo", json::object());
    }
    static std::string Id(const TcaItem* AItem) { return AItem->ID().toStdString(); }
    static int Num(TcaItem* AItem, const char* ACode)
    {
        // The count is kept on the item under the goods code, such as "PRT-001.Num". An item never
        // ordered for that goods reads as 0.
        return AItem->Props().GetInteger(QString::fromLatin1(ACode) + u".Num"_s, 0);
    }
};

}  // namespace

TEST_F(QeseItemOperationsTest, CountsAreClampedByTheGoodsRules)
{
    TcmGoods* goods = Current(u"PRT-001"_s, T::gstPrint);
    TcaItem* item = Seed(Jpeg(u"a.jpg"_s));
    TcaItem* other = Seed(Jpeg(u"b.jpg"_s));
    Kernel->CurrentItems() = {item, other};
    struct TCase
    {
        const char* Name;
        bool Appoint;
        int Min;
        int Max;
        int Old;
        json Adding;  // null: left out
        int Expected;
    };
    // With a maximum of 0 the goods sets no limit of its own, and 997 + 5 = 1002 stops at 999. A
    // maximum of 3 turns 2 + 4 into 3. Without appointing, the count stays at 1 whatever is added.
    // A minimum of 2 lifts an unordered item to 2 even when -1 is added.
    const TCase cases[] = {
        {"997 + 5", true, 0, 0, 997, 5, 999},
        {"without appointing", false, 0, 0, 0, 5, 1},
        {"below the minimum", true, 2, 0, 3, -1, 2},
        {"unordered to the minimum", true, 2, 0, 0, -1, 2},
        {"above the maximum", true, 0, 3, 2, 4, 3},
        {"text counts as 1", true, 0, 0, 2, "5", 3},
        {"left out counts as 1", true, 0, 0, 2, nullptr, 3},
        {"not below 0", true, 0, 0, 1, -7, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        goods->AppointTheNumber = c.Appoint;
        goods->MinNumber = c.Min;
        goods->MaxNumber = c.Max;
        // The old count is written afresh and the rules are set again in every round, so the cases
        // share one item without depending on their order.
        item->Props().SetInteger(u"PRT-001.Num"_s, c.Old);
        json context = {{"itemIds", {Id(item)}}};
        // A null case leaves the key out of the request entirely instead of sending a null value.
        if (!c.Adding.is_null()) context["addingValue"] = c.Adding;
        const json info = Adding(context);
        EXPECT_EQ(info["nums"], (json{{Id(item), c.Expected}}));
        EXPECT_EQ(Num(item, "PRT-001"), c.Expected);
        // The Selected flag must follow the count, so reaching 0 also takes the item out of the
        // order.
        EXPECT_EQ(item->Props().GetBoolean(u"PRT-001.Selected"_s), c.Expected > 0);
    }
}

TEST_F(QeseItemOperationsTest, ToggleAllAndTheReply)
{
    TcmGoods* goods = Current(u"PRT-001"_s, T::gstPrint);
    goods->AppointTheNumber = true;
    TcaItem* a = Seed(Jpeg(u"a.jpg"_s));
    TcaItem* b = Seed(Jpeg(u"b.jpg"_s));
    TcaItem* broken = Seed(Jpeg(u"c.jpg"_s));
    broken->SetBroken(true);
    Kernel->CurrentItems() = {a, b, broken};
    // One item has a count and the other has none, which makes the first toggle an increase.
    Order(a, goods, 3);

    // One eligible item is not ordered: every count grows.
    json info = Adding({{"toggle", true}, {"all", true}});
    // 3 becomes 4 and 0 becomes 1. The broken item is not eligible for print goods, so it has no
    // entry.
    EXPECT_EQ(info["nums"], (json{{Id(a), 4}, {Id(b), 1}}));
    std::vector<std::string> keys;
    for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"nums", "sizeTooFat", "orderNum", "frequencyNum", "piecePrice", "price",
                                              "totalPrice", "hasItemOfOverTheEdge", "mightDivideVideoDisc",
                                              "selected"}));
    EXPECT_TRUE(info["selected"].contains("pngNum"));
    EXPECT_FALSE(info["selected"].contains("PngNum"));
    // Counts items, not copies: the two items have 4 + 1 = 5 copies together.
    EXPECT_EQ(info["selected"]["num"], 2);
    // Every eligible item is ordered: every count shrinks.
    info = Adding({{"toggle", true}, {"all", true}});
    // The request is identical, but the previous one left both items ordered, so the direction
    // turns: 4 becomes 3 and 1 becomes 0.
    EXPECT_EQ(info["nums"], (json{{Id(a), 3}, {Id(b), 0}}));

    // A share goods takes every target, broken ones too.
    Current(u"SHR-001"_s, T::gstShare);
    Kernel->CurrentItems() = {a, broken};
    info = Adding({{"all", true}});
    EXPECT_TRUE(info["nums"].contains(Id(broken)));
}

TEST_F(QeseItemOperationsTest, TheStationsOrderSizeLimitClearsTargets)
{
    Current(u"PRT-001"_s, T::gstPrint);
    TcaItem* a = Seed(Jpeg(u"a.jpg"_s));
    TcaItem* b = Seed(Jpeg(u"b.jpg"_s));
    Kernel->CurrentItems() = {a, b};
    // The limit is one byte below the size of both files. The first target fits, the second would
    // pass the limit and is set back to 0, and sizeTooFat reports it.
    Kernel->KD()->SetMaxOrderSize(a->FileSize() + b->FileSize() - 1);
    const json info = Adding({{"itemIds", {Id(a), Id(b)}}});
    EXPECT_EQ(info["nums"], (json{{Id(a), 1}, {Id(b), 0}}));
    EXPECT_EQ(info["sizeTooFat"], true);
    EXPECT_FALSE(b->Props().GetBoolean(u"PRT-001.Selected"_s));
}

TEST_F(QeseItemOperationsTest, RotationAndDatePrintMarkItemsForRedraw)
{
    TcmGoods* goods = Current(u"PRT-001"_s, T::gstPrint);
    TcaItem* a = Seed(Jpeg(u"a.jpg"_s));
    TcaItem* undated = Seed(Jpeg(u"b.jpg"_s));
    TieExifData exif;
    // Only this item gets a shooting date, which is what separates the two items in the date print
    // part below.
    exif.DateTimeOriginal = 45000.5;
    a->SetExifData(&exif);
    a->SetIsParamsResearched(true);
    Kernel->CurrentItems() = {a, undated};

    struct TCase
    {
        json Dir;
        int Expected;
    };
    // A left turn adds 90 degrees, a right turn 270.
    const TCase cases[] = {{"LEFT", 90}, {"left", 180}, {"up", 90}, {"", 0}, {nullptr, 270}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Dir.dump());
        json context = {{"itemIds", {Id(a)}}};
        if (!c.Dir.is_null()) context["rotateDir"] = c.Dir;
        const json reply = Request("SEC_ROTATE_ITEM", context);
        EXPECT_TRUE(reply["editDates"].contains(Id(a))) << reply.dump();
        EXPECT_EQ(a->Rotate(), c.Expected);
    }
    // The item stands at 270 here. With MakeFromMovie on, the left turn must give 90, where the
    // plain 90-degree step would have given 0.
    goods->MakeVideoSetting.MakeFromMovie = true;
    Request("SEC_ROTATE_ITEM", {{"itemIds", {Id(a)}}, {"rotateDir", "left"}});
    EXPECT_EQ(a->Rotate(), 90);
    EXPECT_TRUE(a->Props().GetBoolean(u"LIRedraw"_s));

    // Date print: only items with a shooting date.
    json reply = Request("SEC_TOGGLE_DATE_PRINT", {{"itemIds", {Id(a), Id(undated)}}});
    // The undated item is passed over without an error: it gets no entry in the reply and no
    // DatePrint property.
    EXPECT_EQ(reply["datePrints"], (json{{Id(a), true}}));
    EXPECT_FALSE(undated->Props().ItemExists(u"PRT-001.DatePrint"_s));
    // The second toggle switches the first item back off. Asking for all items still leaves the
    // undated one alone, so it is not marked for redraw either.
    reply = Request("SEC_TOGGLE_DATE_PRINT", {{"all", true}});
    EXPECT_EQ(reply["datePrints"], (json{{Id(a), false}}));
    EXPECT_FALSE(undated->Props().GetBoolean(u"LIRedraw"_s));

    const json list = Request("SEC_GET_LIST")["list"];
    // Row 0 is the rotated item, because the list follows CurrentItems. Its redraw mark must reach
    // the client as requestRedraw.
    EXPECT_EQ(list["items"][0]["requestRedraw"], true);
}
