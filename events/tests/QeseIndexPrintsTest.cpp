// Listing the index prints of a disc goods (a preview that changes nothing) and ordering one.

#include "QeEventsFixture.h"

#include "VMTestUtil.h"

using namespace QeEventsTest;
using T = TcmGoodsSystemType;

namespace {

class QeseIndexPrintsTest : public TEventsTest
{
protected:
    void SetUp() override
    {
        TEventsTest::SetUp();
        Print = Add(u"PRA-001"_s, T::gstPrint);
        IndexA = Add(u"IDX-A"_s, T::gstPrint);
        IndexB = Add(u"IDX-B"_s, T::gstPrint);
        // The two index goods are handed to the disc here, so they must have been added before it.
        Disc = AddDisc(u"DSC-001"_s, {IndexA, IndexB});
        // IndexB gets no cover of its own. The listing test compares the cover for IDX-A alone.
        IndexA->CoverImage = u"http://ui.test/a.png"_s;
    }
    void OrderDisc()
    {
        // Three items go to the disc and one to the print goods with a count of 2. An index print
        // that takes over the disc's order must therefore show 3, while the print order has to
        // stay as it is.
        for (const char* name : {"a", "b", "c"}) Order(Catalog.Add(QString::fromLatin1(name)), Disc);
        Order(Catalog.Add(u"p"_s), Print, 2);
        // The tests read goods statuses, so the orders made above have to be counted before they
        // continue.
        Kernel->ReCalcAllGoods(false);
    }
    // Each goods' status and each item's properties, as text.
    std::string Snapshot() const
    {
        std::string out;
        for (int i = 0; i < Goods->Count(); ++i) {
            const TcmGoods* goods = Goods->Items(i);
            out += goods->GoodsCode().toStdString() + ":" + std::to_string(goods->Status().Selected) + "/" +
                   std::to_string(goods->Status().SelectedNum) + "/" + std::to_string(goods->Status().OrderNum) + ";";
        }
        for (TcaItem* item : Catalog.Items().Snapshot()) {
            for (const QString& key : item->Props().GetKeysArray()) {
                out += key.toStdString();
                // Counts are written with their value, other properties by name. A Num of 1 under
                // DSC-001 gives "DSC-001.Num=1,", so a property added or removed by the preview,
                // or a changed count, alters the text.
                if (key.endsWith(u".Num"_s)) out += "=" + std::to_string(item->Props().GetInteger(key));
                out += ",";
            }
            out += ";";
        }
        return out;
    }

    TcmGoods* Print = nullptr;
    TcmGoods* IndexA = nullptr;
    TcmGoods* IndexB = nullptr;
    TcmGoods* Disc = nullptr;
};

}  // namespace

TEST_F(QeseIndexPrintsTest, ListsEachIndexPrintAsIfItTookOverTheDiscsOrder)
{
    OrderDisc();
    Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", "DSC-001"}});
    // Taken after the disc has been made current, so that this change is not mistaken for an
    // effect of the listing.
    const std::string before = Snapshot();

    const json reply = Request("SEC_GET_INDEX_PRINTS");
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    const json& prints = reply["indexPrints"];
    ASSERT_EQ(prints.size(), 2u);
    // The 3 stands for the items a, b and c on the disc; p belongs to the print goods and is not
    // counted. IndexA itself has no order, as the check of its status below confirms.
    EXPECT_EQ(prints[0], (json{{"code", "IDX-A"}, {"name", "IDX-A"}, {"orderNum", 3}, {"price", IndexA->GetPrice()},
                               {"coverImage", "http://ui.test/a.png"}}));
    EXPECT_EQ(prints[1]["code"], "IDX-B");
    EXPECT_EQ(prints[1]["orderNum"], 3);
    EXPECT_EQ(Snapshot(), before) << "the preview leaves statuses and items as they were";
    EXPECT_EQ(IndexA->Status().OrderNum, 0);

    // The last progress push names the closing step.
    EXPECT_TRUE(VMPumpUntil([&] {
        for (const json& sent : Sent())
            if (sent.value("event", std::string()) == "SES_PROGRESS" &&
                sent["context"].value("info", std::string()) == "完了処理中")
                return true;
        return false;
    }));
}

TEST_F(QeseIndexPrintsTest, AnEmptyCatalogListsEveryIndexPrintWithoutCount)
{
    Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", "DSC-001"}});
    const json prints = Request("SEC_GET_INDEX_PRINTS")["indexPrints"];
    ASSERT_EQ(prints.size(), 2u);
    // With nothing in the catalog the count is 0, yet the index prints are still offered in the
    // disc's order.
    EXPECT_EQ(prints[0]["orderNum"], 0);
    EXPECT_EQ(prints[1]["orderNum"], 0);
}

TEST_F(QeseIndexPrintsTest, NoTargetGoods)
{
    struct TCase
    {
        const char* Name;
        const char* Current;  // null: none chosen
    };
    // The case without current goods must stay first: the later cases choose a goods, and that
    // choice lasts for the rest of the test.
    const TCase cases[] = {{"no current goods", nullptr}, {"a print goods", "PRA-001"}, {"a disc without", "DSC-002"}};
    // Added without index goods, so it is a disc but has nothing to list. It must give the same
    // error as the other two cases.
    AddDisc(u"DSC-002"_s);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Current) Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", c.Current}});
        const json reply = Request("SEC_GET_INDEX_PRINTS");
        EXPECT_EQ(reply["error"], "Exception");
        EXPECT_EQ(reply["errorMessage"], "no target goods");
    }
}

TEST_F(QeseIndexPrintsTest, OrderingBAfterALeavesOnlyBOrdered)
{
    OrderDisc();
    Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", "DSC-001"}});
    EXPECT_EQ(Request("SEC_ORDER_INDEX_PRINTS", {{"goodsCode", "IDX-A"}}), (json{{"success", true}}));
    EXPECT_TRUE(IndexA->Status().Selected);
    // The order of IDX-A takes over the disc's three items, the same count that the preview shows.
    EXPECT_EQ(IndexA->Status().OrderNum, 3);

    EXPECT_EQ(Request("SEC_ORDER_INDEX_PRINTS", {{"goodsCode", "IDX-B"}}), (json{{"success", true}}));
    // Ordering B has to undo A at both levels: the goods status here and the Selected flag on the
    // items in the loop below.
    EXPECT_FALSE(IndexA->Status().Selected);
    EXPECT_TRUE(IndexB->Status().Selected);
    EXPECT_EQ(IndexB->Status().OrderNum, 3);
    for (TcaItem* item : Catalog.Items().Snapshot())
        EXPECT_FALSE(item->Props().GetBoolean(u"IDX-A.Selected"_s, false));
    EXPECT_TRUE(Print->Status().Selected) << "other goods keep their order";

    // The code in the request matches no goods, and it is repeated in the error message.
    const json reply = Request("SEC_ORDER_INDEX_PRINTS", {{"goodsCode", "IDX-Z"}});
    EXPECT_EQ(reply["error"], "VMENotFound");
    EXPECT_EQ(reply["errorMessage"], "データが見つかりませんでした -> IDX-Z");
    EXPECT_TRUE(IndexB->Status().Selected) << "an unknown code changes nothing";
}

// A shared order's import sets prices and sort indexes, rebuilding the categories, while the
// index-print worker walks them: repeated, every listing comes back whole.
TEST_F(QeseIndexPrintsTest, AnImportDuringTheListingRebuildsTheCategoriesSafely)
{
    OrderDisc();
    Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", "DSC-001"}});
    TVMProperties share;
    for (int i = 0; i < Goods->Count(); ++i) {
        const QString code = Goods->Items(i)->GoodsCode();
        share.SetBoolean(u"Share."_s + code + u".Enabled"_s, true);
        // The sort indexes run against the present order: with the four goods of SetUp, the first
        // gets 4 and the last gets 1, so applying them really moves the goods.
        share.SetInteger(u"Share."_s + code + u".SortIndex"_s, Goods->Count() - i);
    }
    for (int round = 0; round < 40; ++round) {
        // A separate id for each round keeps a reply from an earlier round from being taken for
        // this one.
        const std::string id = "race" + std::to_string(round);
        const json message = {{"id", id}, {"event", "SEC_GET_INDEX_PRINTS"}};
        Kernel->API()->Socket()->HandleServerMessage(QString::fromStdString(message.dump()));
        json reply;
        const QDeadlineTimer deadline(30000);
        for (int step = 0; reply.is_null() && !deadline.hasExpired(); ++step) {
            Goods->InitPriceSetting(&share, true, u"Share."_s);
            // Odd steps apply the shared indexes and even steps pass null, starting with null at
            // step 0. The order thus keeps changing while the worker is busy, instead of settling
            // after the first call.
            Goods->SetSortIndex(step % 2 ? &share : nullptr, u"Share."_s);
            for (const json& sent : Sent())
                if (sent.value("id", std::string()) == id) reply = sent.value("context", json::object());
            // Lets the main thread handle waiting events between two imports. Without it a reply
            // that is delivered through the event loop would not show up in Sent.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        ASSERT_EQ(reply.value("success", false), true) << round << " " << reply.dump();
        ASSERT_EQ(reply["indexPrints"].size(), 2u) << round;
        // The count must still be the disc's three items, so a listing that skipped items during a
        // rebuild would be noticed.
        EXPECT_EQ(reply["indexPrints"][0]["orderNum"], 3) << round;
    }
}
