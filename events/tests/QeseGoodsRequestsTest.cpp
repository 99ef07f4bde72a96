// The goods list, the menu, the thumbnail generator and the cloud-upload choice.

#include "QeEventsFixture.h"
#include "VMKioskMenu.h"

using namespace QeEventsTest;

namespace {

class QeseGoodsRequestsTest : public TEventsTest
{
};

}  // namespace

TEST_F(QeseGoodsRequestsTest, GoodsListRebasesCoverImagesOnTheCurrentVariant)
{
    Add(u"PRA-001"_s, TcmGoodsSystemType::gstPrint);
    Add(u"DSC-001"_s, TcmGoodsSystemType::gstDisc);
    const json reply = Request("SEC_GET_GOODSLIST");
    ASSERT_EQ(reply["success"], true) << reply.dump();
    const json& list = reply["goodsList"]["list"];
    ASSERT_EQ(list.size(), 2u);
    // The cover is read from the goods object after the request, so the rebased address is
    // expected to be stored there and not just written into the reply.
    EXPECT_EQ(Goods->Items(0)->CoverImage, u"http://ui.test/light/cover/PRA-001.png"_s);
    EXPECT_EQ(Goods->Items(1)->CoverImage, u"http://ui.test/light/cover/DSC-001.png"_s);
    EXPECT_EQ(list[0], Goods->Items(0)->toJson());
    EXPECT_EQ(list[1], Goods->Items(1)->toJson());
}

TEST_F(QeseGoodsRequestsTest, MenuIsTheBuiltMenuOfTheCurrentVariant)
{
    Add(u"PRA-001"_s, TcmGoodsSystemType::gstPrint);
    const json reply = Request("SEC_GET_MENU");
    ASSERT_EQ(reply["success"], true) << reply.dump();
    // The expected value comes from calling the menu builder directly with the first UI's path.
    // This checks that the request passes the right arguments, not what a menu contains.
    EXPECT_EQ(reply["menu"], BuildKioskMenu(Goods, Kernel->UIs()[0].Path, u"http://ui.test/"_s));
}

TEST_F(QeseGoodsRequestsTest, ThumbnailGeneratorStartsAndStops)
{
    EXPECT_EQ(Request("SEC_START_THUMBNAIL_GENERATOR"), (json{{"success", true}}));
    EXPECT_EQ(Request("SEC_STOP_THUMBNAIL_GENERATOR"), (json{{"success", true}}));
}

TEST_F(QeseGoodsRequestsTest, UploadToCloudIsKeptInTheCurrentGoodsBag)
{
    TcmGoods* disc = Add(u"DSC-001"_s, TcmGoodsSystemType::gstDisc);
    // No goods chosen yet.
    json reply = Request("SEC_SET_UPLOAD_TO_CLOUD", {{"uploadToCloud", true}});
    EXPECT_EQ(reply["error"], "EVMException");
    EXPECT_EQ(reply["errorMessage"], "商品が不正");

    // The choice is stored with the current goods, so one has to be chosen before the same request
    // can succeed.
    Request("SEC_SET_CURRENT_GOODS", {{"goodsCode", "DSC-001"}});
    EXPECT_EQ(Request("SEC_SET_UPLOAD_TO_CLOUD", {{"uploadToCloud", true}}), (json{{"success", true}}));
    EXPECT_TRUE(disc->Props.GetBoolean(u"UploadToCloud"_s, false));
    // Starts as true so that a false must have been read from the bag. The ASSERT on TryGetBoolean
    // shows that the key is present and not merely defaulted.
    bool stored = true;
    Request("SEC_SET_UPLOAD_TO_CLOUD", json::object());
    ASSERT_TRUE(disc->Props.TryGetBoolean(u"UploadToCloud"_s, stored));
    EXPECT_FALSE(stored) << "a missing value reads as false";
    // A value of the wrong type is refused, unlike a missing one, which was stored as false above.
    reply = Request("SEC_SET_UPLOAD_TO_CLOUD", {{"uploadToCloud", "yes"}});
    EXPECT_EQ(reply["error"], "EVMException");
}
