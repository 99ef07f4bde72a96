// The editor request: codes, facts, edit date, errors, items and the current-layer push.

#include "QeEditorFixture.h"

#include "VMGoods.h"
#include "VMImage.h"
#include "VMProperties.h"

#include <cmath>

namespace QeEventsTest {
namespace {

// Drives the image editor through JSON edit requests and compares the replies with the editor's
// live values, the view, the item's stored properties and the layer messages pushed to the page. A
// test adds photos with AddPhoto, sends a first request with Open, which makes the photo the
// edited item, and then sends further codes through Operation. The goods in Print, the Editor and
// the View are shared by these steps, so settings such as the print mode are changed before the
// request that has to see them. A few tests call the Editor directly where no request code is
// involved.
class QeseEditorTest : public TEditorTest
{
};

TEST_F(QeseEditorTest, OpenShowsTheViewAtTheAreaAndRepliesTheFacts)
{
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    const json reply = Open(item);
    ASSERT_TRUE(reply.value("success", false)) << reply.dump();
    EXPECT_EQ(reply["item"]["id"], item->ID().toStdString());
    EXPECT_EQ(reply["item"]["index"], 0);
    EXPECT_EQ(reply["item"]["width"], 3000);
    EXPECT_TRUE(reply["item"].contains("editDate"));
    EXPECT_EQ(reply["goods"]["name"], "PRA-1");
    EXPECT_EQ(reply["goods"]["rotatableCanvas"], true);
    EXPECT_TRUE(View->Visible());
    EXPECT_EQ(View->Bounds(), QRect(10, 20, 660, 460));
    EXPECT_DOUBLE_EQ(Editor->ScaleRetio(), 3.0);
    // The edit area is in view coordinates and centred: a 660 x 460 view leaves (660 - 600) / 2 =
    // 30 pixels at the sides and (460 - 400) / 2 = 30 above and below. The view's own offset of
    // (10, 20) does not enter into it.
    EXPECT_EQ(Editor->EditAreaRect(), QRect(30, 30, 600, 400));
    EXPECT_TRUE(Editor->Editing());
    const std::vector<json> pushes = LayerPushes();
    // Must stop the test when it fails, because back() on an empty vector is undefined.
    ASSERT_FALSE(pushes.empty());
    EXPECT_EQ(pushes.back()["type"], "image");
    EXPECT_EQ(pushes.back()["morphable"], true);
}

TEST_F(QeseEditorTest, CodesMatchWithoutCaseAndEveryCodeButSetVisibleStampsTheEditDate)
{
    Print->PrintSetting.AllowWhiteSpaceWhenZoom = true;
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    const QString key = u"PRA-1.EditDate"_s;
    const int x = Editor->EditingValues().X;
    // The stamp is deleted before each request below, so finding it afterwards proves that this
    // very request wrote it, not Open or an earlier code.
    item->Props().Delete(key);
    json reply = Operation("edit_op_move", {{"distanceX", 10}, {"distanceY", 0}});
    EXPECT_EQ(Editor->EditingValues().X, x + 10);
    EXPECT_TRUE(item->Props().ItemExists(key));
    EXPECT_TRUE(reply.contains("item") && reply.contains("goods"));

    item->Props().Delete(key);
    reply = Operation("EDIT_OP_SET_VISIBLE", {{"visible", true}, {"editorArea", Area(10, 20, 660, 460)}});
    EXPECT_TRUE(reply.value("success", false));
    // SET_VISIBLE is the exception twice over: it leaves the edit date alone and its reply carries
    // neither the item nor the goods facts.
    EXPECT_FALSE(reply.contains("item"));
    EXPECT_FALSE(reply.contains("goods"));
    EXPECT_FALSE(item->Props().ItemExists(key));

    // An unknown code runs nothing and still replies the facts.
    reply = Operation("EDIT_OP_SOMETHING_NEW");
    EXPECT_TRUE(reply.value("success", false));
    EXPECT_TRUE(reply.contains("item") && reply.contains("goods"));
    EXPECT_TRUE(item->Props().ItemExists(key));

    item->Props().Delete(key);
    // Closing the editor still counts as an edit request: the date is stamped although the view is
    // hidden and editing ends.
    reply = Operation("EDIT_OP_BACK");
    EXPECT_TRUE(reply.value("success", false));
    EXPECT_TRUE(item->Props().ItemExists(key));
    EXPECT_FALSE(View->Visible());
    EXPECT_FALSE(Editor->Editing());
}

TEST_F(QeseEditorTest, AnUnknownIdIsAnExceptionAndTheEditorKeepsItsItem)
{
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    // Both codes look the item up by id. The lookup has to fail before the editor switches, so the
    // photo opened above stays the edited item.
    for (const char* code : {"EDIT_OP_OPEN", "EDIT_OP_IMAGE_NEW"}) {
        const json reply = Operation(code, {{"itemId", "nothing"}, {"editorArea", Area(0, 0, 100, 100)}});
        EXPECT_EQ(reply["error"], "Exception") << code;
        EXPECT_EQ(reply["errorMessage"], "no item -> nothing") << code;
        EXPECT_EQ(Editor->Item(), item);
    }
    // Here the id that fails is the stamp's, not the edited item's; no half-made entry may be left
    // in CustomImages.
    const json reply = Operation("EDIT_OP_APPLY_STAMP", {{"stampId", "gone"}, {"targetStampIndex", -1}});
    EXPECT_EQ(reply["errorMessage"], "no item -> gone");
    EXPECT_TRUE(Editor->EditingValues().CustomImages.empty());
}

TEST_F(QeseEditorTest, BeforeTheFirstOpenOnlyOpenAndSetVisibleAreServed)
{
    AddPhoto(u"a"_s, 3000, 2000);
    // EDIT_OP_UNKNOWN fails here too, though an unknown code succeeds once an item is open: the
    // missing item is reported whatever the code is.
    for (const char* code : {"EDIT_OP_MOVE", "EDIT_OP_BACK", "EDIT_OP_UNKNOWN", "EDIT_OP_ZOOM"}) {
        const json reply = Operation(code);
        EXPECT_EQ(reply["error"], "EVMException") << code;
        EXPECT_EQ(reply["errorMessage"], "アイテムが見つかりません") << code;
    }
    const json reply = Operation("EDIT_OP_SET_VISIBLE", {{"visible", false}});
    EXPECT_TRUE(reply.value("success", false));
}

TEST_F(QeseEditorTest, ARefusedItemNamesItsFlagsAndSizes)
{
    TcaItem* item = AddPhoto(u"big"_s, 3000, 2000);
    Print->MaxFileSize = 10;
    const json reply = Open(item);
    EXPECT_EQ(reply["error"], "EVMException");
    // The message is compared whole, so the order of its parts matters: file path, two flags, the
    // size limit of 10 and the actual file size, joined by " : ".
    const QString expected = u"編集できないアイテムです : "_s + item->FilePath() + u" : TRUE : FALSE : 10 : "_s +
                             QString::number(item->FileSize());
    EXPECT_EQ(reply["errorMessage"], expected.toStdString());

    Editor->SetItem(nullptr);
    try {
        Editor->StartEdit();
        // Without this line the test would pass silently if StartEdit returned normally with no
        // item.
        ADD_FAILURE() << "no item was accepted";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"アイテムが見つかりません"_s);
    }
}

TEST_F(QeseEditorTest, PrintModeNoneGivesAnEmptyAreaAndKeepsTheScale)
{
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    ASSERT_DOUBLE_EQ(Editor->ScaleRetio(), 3.0);
    // Changed only after a first open, so that there is a scale of 3.0 to keep. The second open
    // then yields a zero-sized area at the view's centre, 660 / 2 = 330 and 460 / 2 = 230.
    Print->PrintSetting.Mode = TcmGoodsPrintMode::pmNone;
    const json reply = Open(item);
    ASSERT_TRUE(reply.value("success", false)) << reply.dump();
    EXPECT_DOUBLE_EQ(Editor->ScaleRetio(), 3.0);
    EXPECT_EQ(Editor->EditAreaRect().size(), QSize(0, 0));
    EXPECT_EQ(Editor->EditAreaRect().topLeft(), QPoint(330, 230));
}

TEST_F(QeseEditorTest, PrintableDateNeedsANormalPrintAndAShootingDate)
{
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    json reply = Open(item);
    // NaN is how an item says it has no shooting date; it compares unequal even to itself, hence
    // isnan.
    ASSERT_TRUE(std::isnan(item->ShootingDate()));
    EXPECT_EQ(reply["goods"]["printableDate"], false);
    item->SetSwapDate(45000.5);
    // Resending the area is a way to get fresh goods facts without opening the item again.
    reply = Operation("EDIT_OP_SET_EDITOR_AREA", {{"editorArea", Area(0, 0, 660, 460)}});
    EXPECT_EQ(reply["goods"]["printableDate"], true);
    Print->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    reply = Operation("EDIT_OP_SET_EDITOR_AREA", {{"editorArea", Area(0, 0, 660, 460)}});
    EXPECT_EQ(reply["goods"]["printableDate"], false);
    EXPECT_EQ(reply["goods"]["rotatableCanvas"], false);
}

TEST_F(QeseEditorTest, NextOnTheLastItemKeepsItAndSavesNothing)
{
    TcaItem* first = AddPhoto(u"a"_s, 3000, 2000);
    TcaItem* last = AddPhoto(u"b"_s, 3000, 2000);
    TcaItem* broken = AddPhoto(u"c"_s, 3000, 2000);
    // Makes the second photo the last one that can be reached, although a third follows it in the
    // list.
    broken->SetBroken(true);
    Open(first);
    json reply = Operation("EDIT_OP_NEXT_ITEM");
    EXPECT_EQ(reply["item"]["id"], last->ID().toStdString());
    EXPECT_FALSE(IsItemEditedForGoods(Print, first));
    reply = Operation("EDIT_OP_NEXT_ITEM");
    EXPECT_EQ(reply["item"]["id"], last->ID().toStdString());
    EXPECT_FALSE(IsItemEditedForGoods(Print, last));
    reply = Operation("EDIT_OP_PREV_ITEM");
    EXPECT_EQ(reply["item"]["id"], first->ID().toStdString());
}

TEST_F(QeseEditorTest, LeavingAChangedItemSavesItAndDropsItsDisplayBuffer)
{
    // The photo and the edit area are both 3:2, so a fitted picture has no slack to move in. This
    // setting is on in the tests whose moves must take effect.
    Print->PrintSetting.AllowWhiteSpaceWhenZoom = true;
    TcaItem* first = AddPhoto(u"a"_s, 3000, 2000);
    AddPhoto(u"b"_s, 3000, 2000);
    Open(first);
    TIEBitmap buffer(10, 10);
    // Gives the item a buffer first, since its absence at the end would otherwise prove nothing.
    first->SetDisplayBuffer(&buffer);
    const int x = Editor->EditingValues().X;
    Operation("EDIT_OP_MOVE", {{"distanceX", -30}, {"distanceY", 0}});
    Operation("EDIT_OP_NEXT_ITEM");
    ASSERT_TRUE(IsItemEditedForGoods(Print, first));
    EXPECT_EQ(LoadEditValues(Print, first, false).X, x - 30);
    EXPECT_FALSE(first->GetDisplayBufferCopy());
}

TEST_F(QeseEditorTest, RotateCanvasDiscardsTheOtherEditsAndUndoWritesTheInitialValues)
{
    Print->PrintSetting.AllowWhiteSpaceWhenZoom = true;
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    // A copy taken before any edit and on the unrotated canvas; the undo at the end is measured
    // against it.
    const TvmImageEditValues initial = Editor->DefaultValues();
    Operation("EDIT_OP_MOVE", {{"distanceX", 50}, {"distanceY", 0}});
    json reply = Operation("EDIT_OP_ROTATE_CANVAS");
    EXPECT_EQ(reply["item"]["rotatedCanvas"], true);
    // Read back from the item's stored properties, not from the editor: rotating the canvas saves
    // at once, without leaving the item.
    TvmImageEditValues saved = LoadEditValues(Print, item, false);
    EXPECT_TRUE(saved.Edited);
    EXPECT_TRUE(saved.RotateCanvas);
    EXPECT_EQ(saved.X, GetInitialEditValues(Print, item, false).X);

    // Takes the stored rotation away by hand, so that the values Undo writes can be compared with
    // those of the unrotated canvas.
    item->Props().SetBoolean(u"PRA-1.RotateCanvas"_s, false);
    Operation("EDIT_OP_MOVE", {{"distanceX", 50}, {"distanceY", 0}});
    Operation("EDIT_OP_UNDO");
    saved = LoadEditValues(Print, item, false);
    EXPECT_EQ(saved.X, initial.X);
    EXPECT_DOUBLE_EQ(saved.Width, initial.Width);
    EXPECT_EQ(Editor->EditingValues().X, initial.X);
}

TEST_F(QeseEditorTest, StampsAppendReplaceAndRemoveByIndex)
{
    Print->PrintSetting.AllowCustomImage = true;
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    TcaItem* stamp = AddPhoto(u"s"_s, 400, 400, qRgb(200, 0, 0), 100, 100, 100, 100);
    TcaItem* other = AddPhoto(u"t"_s, 400, 200, qRgb(0, 200, 0), 100, 50, 100, 50);
    Open(item);
    // An index of -1 appends; the index of an existing stamp replaces that one in place.
    const auto apply = [&](TcaItem* AStamp, int AIndex) {
        return Operation("EDIT_OP_APPLY_STAMP",
                         {{"stampId", AStamp->ID().toStdString()}, {"targetStampIndex", AIndex}});
    };
    apply(stamp, -1);
    // The same item may be applied twice; duplicates are separate entries.
    apply(stamp, -1);
    ASSERT_EQ(Editor->EditingValues().CustomImages.size(), 2u);
    apply(other, 1);
    ASSERT_EQ(Editor->EditingValues().CustomImages.size(), 2u);
    EXPECT_EQ(Editor->EditingValues().CustomImages[1].ItemID, other->ID());
    ASSERT_EQ(Editor->CustomImageLayers().size(), 2u);
    // A layer's name carries the index of its entry, so a replaced stamp keeps the name CI_1.
    EXPECT_EQ(Editor->CustomImageLayers()[1]->Name, u"CI_1"_s);

    // With two stamps, 2 is one past the end and is ignored. Removing 0 next moves the other stamp
    // from index 1 to 0.
    Operation("EDIT_OP_REMOVE_STAMP", {{"targetStampIndex", 2}});
    EXPECT_EQ(Editor->EditingValues().CustomImages.size(), 2u);
    Operation("EDIT_OP_REMOVE_STAMP", {{"targetStampIndex", 0}});
    ASSERT_EQ(Editor->EditingValues().CustomImages.size(), 1u);
    EXPECT_EQ(Editor->EditingValues().CustomImages[0].ItemID, other->ID());
}

TEST_F(QeseEditorTest, BadArgumentsChangeNothingOrAreRefused)
{
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    const TvmImageEditValues before = Editor->EditingValues();
    // A number out of range is not an error: the request succeeds and the width stays. Text where
    // a number belongs, as in the move below, is refused with EVMException.
    json reply = Operation("EDIT_OP_ZOOM", {{"ratio", 1e300}});
    EXPECT_TRUE(reply.value("success", false));
    reply = Operation("EDIT_OP_ZOOM", {{"ratio", 0}});
    reply = Operation("EDIT_OP_ROTATE", {{"rotate", 45}});
    reply = Operation("EDIT_OP_REMOVE_STAMP", {{"targetStampIndex", -7}});
    EXPECT_DOUBLE_EQ(Editor->EditingValues().Width, before.Width);
    EXPECT_EQ(Editor->EditingValues().Rotate, 0);
    reply = Operation("EDIT_OP_MOVE", {{"distanceX", "ten"}});
    EXPECT_EQ(reply["error"], "EVMException");
    // An empty or negative area opens an empty view.
    reply = Open(item, Area(5, 5, -40, 0));
    EXPECT_TRUE(reply.value("success", false)) << reply.dump();
    EXPECT_EQ(View->ImageWidth(), 0);
}

TEST_F(QeseEditorTest, TheCurrentLayerPushNamesItsKind)
{
    Print->PrintSetting.AllowFrame = true;
    Print->PrintSetting.AllowCustomImage = true;
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    TcaItem* stamp = AddPhoto(u"s"_s, 400, 400, qRgb(200, 0, 0), 100, 100, 100, 100);
    Open(item);

    Editor->ClearSelectLayer();
    Editor->SendCurrentLayer();
    // Compares the whole object, so with no layer selected the push may carry no other key.
    EXPECT_EQ(LayerPushes().back(), json({{"assigned", false}}));

    MakeCurrent(Editor->FrameBar(0));
    Editor->SendCurrentLayer();
    EXPECT_EQ(LayerPushes().back()["type"], "frame");
    EXPECT_EQ(LayerPushes().back()["morphable"], false);

    Operation("EDIT_OP_APPLY_STAMP", {{"stampId", stamp->ID().toStdString()}, {"targetStampIndex", -1}});
    MakeCurrent(Editor->CustomImageLayers()[0]);
    Editor->SendCurrentLayer();
    const json layer = LayerPushes().back();
    EXPECT_EQ(layer["type"], "customimage");
    EXPECT_EQ(layer["customImageIndex"], 0);
    EXPECT_EQ(layer["item"]["id"], stamp->ID().toStdString());
    EXPECT_EQ(layer["item"]["caption"], stamp->Caption().toStdString());
    EXPECT_EQ(layer["morphable"], true);
    // A 3000 x 2000 photo on a 150 x 100 mm reference at 150 DPI is clear; a small one the lowest.
    EXPECT_EQ(layer["quality"], "clear");
    // These are the edited photo's sizes, not the stamp's, although the stamp's layer is current:
    // the quality follows the photo and is worked out anew at each push. 150 mm at 150 DPI is
    // about 886 pixels, far above 100.
    item->SetImageWidth(100);
    item->SetImageHeight(60);
    Editor->SendCurrentLayer();
    EXPECT_EQ(LayerPushes().back()["quality"], "lowest");
}

TEST_F(QeseEditorTest, AnEmptyCustomStringHasNoLayerAndALaterOneKeepsItsIndex)
{
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    // A reference to the editor's own values, so the strings added here are what the layers are
    // built from.
    TvmImageEditValues& values = Editor->EditingValuesRef();
    values.CustomStrings.resize(3);
    // All three strings get a size, which leaves the empty Value as the only reason for the first
    // two to have no layer.
    for (TieDrawTextInfo& text : values.CustomStrings) text.Size = 20;
    values.CustomStrings[2].Value = u"Hello"_s;
    Editor->SetValuesToLayer(values);
    ASSERT_EQ(Editor->CustomStringLayers().size(), 1u);
    EXPECT_EQ(Editor->CustomStringLayers()[0]->Name, u"CS_2"_s);
    // The layer's place in the list is 0, but its string is entry 2; the two must not be mixed up
    // when entries are skipped.
    EXPECT_EQ(Editor->IndexOfCustomString(Editor->CustomStringLayers()[0]), 2);
}

TEST_F(QeseEditorTest, UndoFillsTheDesignSlotsWithDistinctItems)
{
    UseOnlyOneDesign(4, 400);
    QList<TcaItem*> items;
    // As many photos as slots, so four distinct ids mean that each photo was used exactly once.
    for (int i = 0; i < 4; ++i) items << AddPhoto(u"p%1"_s.arg(i), 3000, 2000, qRgb(10 * i, 50, 90));
    ASSERT_TRUE(Open(items[0]).value("success", false));
    // Repeated because a single pass could give distinct items by chance.
    for (int run = 0; run < 20; ++run) {
        Editor->Undo(true);
        const TvmImageEditValues& values = Editor->EditingValues();
        ASSERT_EQ(values.CustomImages.size(), 4u);
        EXPECT_TRUE(values.Edited);
        QStringList ids;
        for (const TvmImageCustomImage& slot : values.CustomImages) ids << slot.ItemID;
        ids.removeDuplicates();
        EXPECT_EQ(ids.size(), 4) << run;
        // A slot keeps its design place and the picture fills its box.
        EXPECT_EQ(values.CustomImages[2].X + (values.CustomImages[2].Width - 300) / 2, 800);
        // Slot 2 starts at 2 * 400 = 800 and its box is 300 wide. A 3:2 photo filling the box at
        // 450 x 300 would have X = 725, and 725 + (450 - 300) / 2 = 800: the overhang is shared
        // equally by both sides.
        EXPECT_GE(values.CustomImages[2].Height, 300);
    }
}

}  // namespace
}  // namespace QeEventsTest
