/*
 * Sends SEC_SET_CURRENT_GOODS to a kernel and checks the "goodsInfo" of the reply together with
 * what the event leaves behind: the current goods and the "incart" property. Goods are added to
 * the fixture's catalog first, then Info sends the request and unpacks the reply, so a change to a
 * goods or an order shows only in the next Info call. Tests that need a goods in the cart order an
 * item and recalculate the goods before they ask. The failing requests are sent directly, because
 * Info expects success, and the last test also builds a second kernel to compare editions.
 */
#include "QeEventsFixture.h"
#include "QeTestAPI.h"

using namespace QeEventsTest;
using T = TcmGoodsSystemType;

namespace {

class QeseSetCurrentGoodsTest : public TEventsTest
{
protected:
    json Info(const char* ACode)
    {
        // A failed request is reported with the whole reply, and the caller then gets a null JSON
        // value instead of the goods information.
        const json reply = Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", ACode}});
        EXPECT_EQ(reply.value("success", false), true) << reply.dump();
        return reply.value("goodsInfo", json());
    }
};

}  // namespace

TEST_F(QeseSetCurrentGoodsTest, KeysInOrderAndTheGoodsBecomesCurrent)
{
    TcmGoods* index = Add(u"IDX-001"_s, T::gstPrint);
    TcmGoods* disc = AddDisc(u"DSC-001"_s, {index});
    disc->DiscSetting.VMDisc = true;
    const json info = Info("DSC-001");
    // The whole object is compared, so an added, missing or renamed key fails here too.
    EXPECT_EQ(info, (json{{"goodsCode", "DSC-001"},
                          {"hasOptional", true},
                          {"canNotOrderMoreDisc", false},
                          {"canUploadToTheCloud", true},
                          {"isVideoDisc", false},
                          {"supportedBgm", false},
                          {"downloadRequest", false}}));
    EXPECT_EQ(Kernel->CurrentGoods(), disc);
    // Starts as true, the opposite of the expected value, so the check cannot pass unless the
    // property was really read.
    bool incart = true;
    EXPECT_TRUE(disc->Props.TryGetBoolean(u"incart"_s, incart));
    EXPECT_FALSE(incart);
}

TEST_F(QeseSetCurrentGoodsTest, OptionalGoodsCountOnlyWhenOfferable)
{
    TcmGoods* index = Add(u"IDX-001"_s, T::gstPrint);
    AddDisc(u"DSC-001"_s, {index});
    struct TCase
    {
        const char* Name;
        bool Enabled;
        TcmGoodsPermission Permission;
        bool Expected;
    };
    // Both conditions count: the optional goods must be enabled and its permission must cover this
    // edition. The last two rows break one condition each.
    const TCase cases[] = {
        {"enabled, every edition", true, TcmGoodsPermission::pmsAll, true},
        {"enabled, kiosk", true, TcmGoodsPermission::pmsKiosk, true},
        {"enabled, Ordavine only", true, TcmGoodsPermission::pmsOrdavine, false},
        {"disabled", false, TcmGoodsPermission::pmsAll, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The disc refers to this same goods object, so changing it in place is enough and the
        // next Info call has to evaluate it again.
        index->Enabled = c.Enabled;
        index->Permission = c.Permission;
        EXPECT_EQ(Info("DSC-001")["hasOptional"], c.Expected);
    }
}

TEST_F(QeseSetCurrentGoodsTest, IncartFollowsTheGoodsStatus)
{
    TcmGoods* print = Add(u"PRA-001"_s, T::gstPrint);
    Info("PRA-001");
    // The default passed is the opposite of the expected value, so a missing property fails; the
    // check after the order does the same with false.
    EXPECT_FALSE(print->Props.GetBoolean(u"incart"_s, true));
    Order(Catalog.Add(u"a"_s), print);
    // The order has to be worked into the goods status first, and the property follows only with
    // the next SEC_SET_CURRENT_GOODS.
    Kernel->ReCalcGoods(print, false);
    Info("PRA-001");
    EXPECT_TRUE(print->Props.GetBoolean(u"incart"_s, false));
}

TEST_F(QeseSetCurrentGoodsTest, OnlyOneDiscGoodsInTheCart)
{
    TcmGoods* first = AddDisc(u"DSC-001"_s);
    AddDisc(u"DSC-002"_s);
    Add(u"PRA-001"_s, T::gstPrint);
    Order(Catalog.Add(u"a"_s), first);
    Kernel->ReCalcGoods(first, false);
    ASSERT_TRUE(first->Status().Selected);
    // Another disc is held back while DSC-001 is in the cart, but DSC-001 itself is not.
    EXPECT_EQ(Info("DSC-002")["canNotOrderMoreDisc"], true);
    EXPECT_EQ(Info("DSC-001")["canNotOrderMoreDisc"], false);
    EXPECT_EQ(Info("PRA-001")["canNotOrderMoreDisc"], false) << "a print goods is never held back";
}

TEST_F(QeseSetCurrentGoodsTest, VideoDiscAndBackgroundMusic)
{
    TcmGoods* video = AddDisc(u"DSC-VID"_s);
    video->DiscSetting.MakeVideo = true;
    // Music counts as supported only for a video disc with tracks listed: DSC-SIL makes a video
    // but has no list, DSC-DAT makes none.
    video->MakeVideoSetting.BGMs = {u"a.mp3"_s, u"b.mp3"_s};
    TcmGoods* silent = AddDisc(u"DSC-SIL"_s);
    silent->DiscSetting.MakeVideo = true;
    AddDisc(u"DSC-DAT"_s);
    json info = Info("DSC-VID");
    EXPECT_EQ(info["isVideoDisc"], true);
    EXPECT_EQ(info["supportedBgm"], true);
    info = Info("DSC-SIL");
    EXPECT_EQ(info["isVideoDisc"], true);
    EXPECT_EQ(info["supportedBgm"], false);
    info = Info("DSC-DAT");
    EXPECT_EQ(info["isVideoDisc"], false);
    EXPECT_EQ(info["supportedBgm"], false);
}

TEST_F(QeseSetCurrentGoodsTest, UnknownOrWrongCodeChangesNothing)
{
    TcmGoods* print = Add(u"PRA-001"_s, T::gstPrint);
    Info("PRA-001");
    json reply = Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", "NOPE-1"}});
    EXPECT_EQ(reply["error"], "Exception");
    EXPECT_EQ(reply["errorMessage"], "goods is not found -> NOPE-1");
    // A number in place of the code fails with another error class than an unknown code, while a
    // missing code is read as an empty string and simply not found.
    reply = Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", 5}});
    EXPECT_EQ(reply["error"], "EVMException");
    reply = Request("SEC_SET_CURRENT_GOODS", json::object());
    EXPECT_EQ(reply["errorMessage"], "goods is not found -> ");
    // All three failures leave the goods chosen at the start as the current one.
    EXPECT_EQ(Kernel->CurrentGoods(), print);
}

TEST_F(QeseSetCurrentGoodsTest, DownloadRequestOnlyInTheOrdavineEdition)
{
    TcmGoods* design = Add(u"PRC-001"_s, T::gstPrint);
    design->CustomPrintSetting.EditWithDesign = true;
    EXPECT_EQ(Info("PRC-001")["downloadRequest"], true);

    // Another edition's kernel.
    TqeServiceFactory services;
    TcmGoodsList* goods = nullptr;
    // The kernel takes ownership of the list; the raw pointer is kept so that the test can add
    // goods to it. It stays null until the factory is called, so it is used only after
    // InitializeMustClass.
    services.CreateGoodsList = [&goods] {
        auto list = std::make_unique<TcmGoodsList>();
        goods = list.get();
        return list;
    };
    QeTest::TTestKernel other(std::move(services));
    other.InitializeMustClass();
    QeTestGoods::AddGoods(*goods, u"PRC-001"_s, T::gstPrint)->CustomPrintSetting.EditWithDesign = true;
    // The fixture's Request talks to the fixture's own kernel, so this message is written out by
    // hand, and its id "o" picks out the reply.
    other.Receive(uR"({"id":"o","event":"SEC_SET_CURRENT_GOODS","context":{"goodsCode":"PRC-001"}})"_s);
    const std::vector<json> replies = other.RepliesTo(u"o"_s);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["context"]["goodsInfo"]["downloadRequest"], false);
}
