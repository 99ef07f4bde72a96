// The cart: order information, refreshing ordered index prints from their holder, removal.

#include "QeEventsFixture.h"

using namespace QeEventsTest;
using T = TcmGoodsSystemType;

namespace {

// Index is offered by Disc as an optional index print, while Print belongs to neither and shows
// whether a request touches goods it should leave alone.
class QeseCartTest : public TEventsTest
{
protected:
    void SetUp() override
    {
        TEventsTest::SetUp();
        Print = Add(u"PRA-001"_s, T::gstPrint);
        Index = Add(u"IDX-A"_s, T::gstPrint);
        Disc = AddDisc(u"DSC-001"_s, {Index});
    }
    TcmGoods* Print = nullptr;
    TcmGoods* Index = nullptr;
    TcmGoods* Disc = nullptr;
};

}  // namespace

TEST_F(QeseCartTest, OrderInfoNamesTheDiscGoodsOnlyWhenOneIsOrdered)
{
    Order(Catalog.Add(u"p"_s), Print, 2);
    // Order only writes the item's properties; the recalculation carries them over into the status
    // of the goods, so it has to follow each change before a request is sent.
    Kernel->ReCalcAllGoods(false);
    json info = Request("SEC_GET_ORDER_INFO")["orderInfo"];
    EXPECT_FALSE(info.contains("discGoodsCode"));

    Order(Catalog.Add(u"d"_s), Disc);
    Kernel->ReCalcAllGoods(false);
    info = Request("SEC_GET_ORDER_INFO")["orderInfo"];
    EXPECT_EQ(info["discGoodsCode"], "DSC-001");
    json expected = json::object();
    // OrderInfoToJson adds its result under "orderInfo" in the object it is given, so that member
    // is what gets compared.
    Kernel->OrderInfoToJson(expected);
    EXPECT_EQ(info, expected["orderInfo"]);
}

TEST_F(QeseCartTest, AnOrderedIndexPrintFollowsItsHoldersCurrentItems)
{
    Order(Catalog.Add(u"a"_s), Disc);
    Order(Catalog.Add(u"b"_s), Disc);
    Kernel->ReCalcAllGoods(false);
    // The order request names only the index print, so the disc must be current beforehand to
    // become its holder. Items a and b then give a count of 2.
    Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", "DSC-001"}});
    Request("SEC_ORDER_INDEX_PRINTS", {{"goodsCode", "IDX-A"}});
    ASSERT_EQ(Index->Status().OrderNum, 2);

    // The holder changes its items after the index print was ordered.
    TcaItem* c = Catalog.Add(u"c"_s);
    Order(c, Disc);
    // Only the disc is recalculated here; the index print's step from 2 to 3 is checked after the
    // cart request, which has to bring it about.
    Kernel->ReCalcGoods(Disc, false);
    const json reply = Request("SEC_GET_CART");
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_EQ(Index->Status().OrderNum, 3);
    EXPECT_TRUE(c->Props().GetBoolean(u"IDX-A.Selected"_s, false));
    EXPECT_TRUE(reply.contains("orderInfo"));
    ASSERT_EQ(reply["goodsList"]["list"].size(), 3u);
    // The list keeps the order in which SetUp added the goods: Print, Index, Disc.
    EXPECT_EQ(reply["goodsList"]["list"][1], Index->toJson());
}

TEST_F(QeseCartTest, RemovingAGoodsClearsItAndItsOptionalGoods)
{
    Order(Catalog.Add(u"a"_s), Disc);
    Order(Catalog.Add(u"p"_s), Print);
    Kernel->ReCalcAllGoods(false);
    Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", "DSC-001"}});
    Request("SEC_ORDER_INDEX_PRINTS", {{"goodsCode", "IDX-A"}});
    ASSERT_TRUE(Index->Status().Selected);

    const json reply = Request("SEC_REMOVE_FROM_CART", {{"goodsCode", "DSC-001"}});
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_FALSE(Disc->Status().Selected);
    EXPECT_FALSE(Index->Status().Selected);
    EXPECT_TRUE(Print->Status().Selected);
    EXPECT_FALSE(reply["orderInfo"].contains("discGoodsCode"));
    // The items' own properties must be cleared as well as the status: a selection left behind
    // would put the goods back into the cart at the next recalculation.
    for (TcaItem* item : Catalog.Items().Snapshot()) {
        EXPECT_FALSE(item->Props().GetBoolean(u"DSC-001.Selected"_s, false));
        EXPECT_FALSE(item->Props().GetBoolean(u"IDX-A.Selected"_s, false));
    }
}

// An unknown code and a missing code both answer with the unchanged cart, whereas a code that is
// not a text is refused with an exception.
TEST_F(QeseCartTest, RemovingAnUnknownGoodsChangesNothing)
{
    Order(Catalog.Add(u"p"_s), Print);
    Kernel->ReCalcAllGoods(false);
    const json before = Request("SEC_GET_CART");
    json reply = Request("SEC_REMOVE_FROM_CART", {{"goodsCode", "NOPE-1"}});
    EXPECT_EQ(reply, before);
    reply = Request("SEC_REMOVE_FROM_CART", json::object());
    EXPECT_EQ(reply, before);
    reply = Request("SEC_REMOVE_FROM_CART", {{"goodsCode", 5}});
    EXPECT_EQ(reply["error"], "EVMException");
    EXPECT_TRUE(Print->Status().Selected);
}
