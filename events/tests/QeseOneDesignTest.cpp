// SEC_PREPARE_FOR_ONLY_ONE_DESIGN and SEC_GET_VIDEO_INFO through the dispatcher.

#include "QeseItemsFixture.h"
#include "VMGoods.h"
#include "VMImage.h"

#include <QSet>

using namespace QeEventsTest;
using T = TcmGoodsSystemType;

namespace {

// Design fills the three members below, and SlotItems reads two of them through pointers, so
// Design has to run before it. The pointers belong to the catalog and kernel of the current run
// and go stale on Restart.
class QeseOneDesignTest : public TItemsTest
{
protected:
    // An only-one-design goods with ASlots image slots, its assist item and APhotos photos.
    void Design(int ASlots, int APhotos)
    {
        // Prepare sends no goods code, so the event works on the current goods; that is why Design
        // makes this one current.
        Goods_ = Current(u"OOD-001"_s, T::gstPrint);
        Goods_->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
        Goods_->PrintSetting.DPM = 10;
        Goods_->CustomPrintSetting.OnlyOneDesign = true;
        // Slots stand in one row without overlap: slot 0 covers X 10 to 100, slot 1 covers 110 to
        // 200, so 10 units stay free between neighbours.
        for (int i = 0; i < ASlots; ++i) {
            TcmGoodsCustomImageInfo slot;
            slot.X = 10 + 100 * i;
            slot.Y = 10;
            slot.Width = 90;
            slot.Height = 60;
            Goods_->CustomPrintSetting.CustomImages.push_back(slot);
        }
        Assist = Seed(Jpeg(u"design/assist.jpg"_s, 400, 100));
        // The item refers to its goods by this pointer and is also put into AssistItems below. A
        // later test empties only that list, and this alone is enough for the "not found" error.
        Assist->Props().SetPointer(u"AssistFor"_s, Goods_);
        Kernel->CheckItem(Assist);
        Kernel->AssistItems() = {Assist};
        // Design runs several times in one test, so pointers from the run before must go first.
        Photos.clear();
        for (int i = 0; i < APhotos; ++i) {
            TcaItem* photo = Seed(Jpeg(QString::asprintf("p%d.jpg", i), 64, 48));
            Kernel->CheckItem(photo);
            Photos << photo;
        }
        // The broken item sits among the current items but not in Photos, so a slot that took it
        // shows up in the test that compares the slots with Photos.
        TcaItem* broken = Seed(Jpeg(u"broken.jpg"_s));
        broken->SetBroken(true);
        Kernel->CurrentItems() = Photos + QList<TcaItem*>{broken};
    }
    QStringList SlotItems()
    {
        // The layout is read back from the edit values kept for the assist item, in slot order, so
        // the tests see what was stored and not only what was replied.
        QStringList out;
        for (const TvmImageCustomImage& image : LoadEditValues(Goods_, Assist, false).CustomImages) out << image.ItemID;
        return out;
    }
    json Prepare() { return Request("SEC_PREPARE_FOR_ONLY_ONE_DESIGN"); }

    TcmGoods* Goods_ = nullptr;
    TcaItem* Assist = nullptr;
    QList<TcaItem*> Photos;
};

}  // namespace

TEST_F(QeseOneDesignTest, SlotsTakeDifferentPhotosUntilEveryPhotoIsUsed)
{
    // Five rounds give a repeated photo more than one chance to appear. Restart is needed in each,
    // because Design adds OOD-001 and seeds the same file paths again.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        Restart();
        Design(3, 5);
        const json reply = Prepare();
        ASSERT_EQ(reply, (json{{"onlyOneDesignInfo", {{"assistItemId", Assist->ID().toStdString()}}}, {"success", true}}));
        const QStringList slots = SlotItems();
        ASSERT_EQ(slots.size(), 3);
        // Three distinct IDs in three slots mean that no photo was repeated; which of the five
        // were taken is left open.
        EXPECT_EQ(QSet<QString>(slots.begin(), slots.end()).size(), 3);
        EXPECT_EQ(Assist->Props().GetInteger(u"OOD-001.Num"_s), 1);
        EXPECT_TRUE(Assist->Props().GetBoolean(u"OOD-001.Selected"_s));
    }
    Restart();
    // With four slots and two photos, repeats are unavoidable. Only the first two slots are
    // compared, as a set: both photos must be used before either comes again.
    Design(4, 2);
    ASSERT_EQ(Prepare().value("success", false), true);
    const QStringList slots = SlotItems();
    ASSERT_EQ(slots.size(), 4);
    EXPECT_EQ(QSet<QString>(slots.begin(), slots.begin() + 2),
              (QSet<QString>{Photos[0]->ID(), Photos[1]->ID()}));
}

TEST_F(QeseOneDesignTest, ASecondCallKeepsTheLayout)
{
    // Five photos for three slots leave other layouts possible, so a second call that chose anew
    // could give different slots.
    Design(3, 5);
    ASSERT_EQ(Prepare().value("success", false), true);
    const QStringList first = SlotItems();
    const json again = Prepare();
    EXPECT_EQ(again, (json{{"onlyOneDesignInfo", {{"assistItemId", Assist->ID().toStdString()}}}, {"success", true}}));
    EXPECT_EQ(SlotItems(), first);
}

TEST_F(QeseOneDesignTest, OtherGoodsSucceedAndAMissingAssistItemFails)
{
    // A goods without OnlyOneDesign gets plain success and no "onlyOneDesignInfo" key.
    Current(u"PRT-001"_s, T::gstPrint);
    EXPECT_EQ(Prepare(), (json{{"success", true}}));
    Design(2, 2);
    Kernel->AssistItems().clear();
    const json reply = Prepare();
    EXPECT_EQ(reply.value("error", ""), "EVMException");
    EXPECT_EQ(reply.value("errorMessage", ""), "assist item not found(OOD-001)");
}

TEST_F(QeseOneDesignTest, VideoInfoGivesAnEncodedFileUrlAndTheFramePositions)
{
    Current(u"PRT-001"_s, T::gstPrint);
    // The space, the kanji and the "#" each need percent-encoding in a URL; a bare "#" would start
    // the fragment. A JPEG can play the video here, since the frames are tied to it by properties
    // alone.
    TcaItem* video = Seed(Jpeg(u"my clips/夏 #1.jpg"_s));
    const auto frame = [&](const char* AName, int APosition) {
        TcaItem* item = Seed(Jpeg(QString::fromUtf8(AName)));
        item->Props().SetBoolean(u"IsVideoFrame"_s, true);
        item->Props().SetPointer(u"ParentItem"_s, video);
        item->Props().SetInteger(u"VideoFramePosition"_s, APosition);
        return item;
    };
    frame("f1.jpg", 1000);
    TcaItem* second = frame("f2.jpg", 2500);
    // The question names a frame, but the reply carries the ID of its parent video, the position
    // of that frame and the positions of both frames.
    const json info = Request("SEC_GET_VIDEO_INFO", {{"itemId", second->ID().toStdString()}})["videoInfo"];
    EXPECT_EQ(info["id"], video->ID().toStdString());
    EXPECT_EQ(info["position"], 2500);
    EXPECT_EQ(info["positions"], (json{1000, 2500}));
    const std::string url = info["url"];
    EXPECT_EQ(url, QUrl::fromLocalFile(video->FilePath()).toString(QUrl::FullyEncoded).toStdString());
    // rfind from position 0 is a test for the prefix. Three slashes are an empty host plus the
    // root; a fourth would mean the root slash was doubled.
    EXPECT_EQ(url.rfind("file:///", 0), 0u);
    EXPECT_EQ(url.find("file:////"), std::string::npos);
    EXPECT_NE(url.find("my%20clips/%E5%A4%8F%20%231.jpg"), std::string::npos) << url;

    // The video itself: position 0; a video without frames has no "positions".
    const json self = Request("SEC_GET_VIDEO_INFO", {{"itemId", video->ID().toStdString()}})["videoInfo"];
    EXPECT_EQ(self["position"], 0);
    TcaItem* lone = Seed(Jpeg(u"lone.jpg"_s));
    EXPECT_FALSE(Request("SEC_GET_VIDEO_INFO", {{"itemId", lone->ID().toStdString()}})["videoInfo"].contains("positions"));
    EXPECT_EQ(Request("SEC_GET_VIDEO_INFO", {{"itemId", "none"}}).value("errorMessage", ""), "アイテムが見つかりませんでした");
}
