// Colours, effects, frame patterns, custom-string edits and the all-apply writes of the editor.

#include "QeEditorFixture.h"

#include "VMException.h"
#include "VMGoods.h"
#include "VMImage.h"

#include <array>
#include <functional>

namespace QeEventsTest {
namespace {

// Runs the editor's colour, effect, frame, text and merge calls on opened photos and checks where
// each change ends up. A change can show in three places: the live editing values, the layers of
// the view, and the values stored with an item for the goods. Goods settings are mostly made
// before the open, because the opened values start from them. The current layer decides what an
// effect acts on, so tests select a layer before calling the editor. Stored values are read back
// with LoadEditValues, which tells an all-apply or merge from a change to the open item alone.
class QeEditorEffectsTest : public TEditorTest
{
protected:
    // This refers to the editor's live values and changes with the next edit. Tests that need an
    // earlier state copy it first.
    const TvmImageEditValues& Values() const { return Editor->EditingValues(); }

    // One pixel is enough because the test pictures have a single colour. It comes from the
    // layer's own bitmap, so the cover and selection boxes of the view play no part.
    static QRgb Pixel(const TqeViewLayer* ALayer)
    {
        const QImage& image = ALayer->Bitmap.Canvas();
        return image.pixel(image.width() / 2, image.height() / 2);
    }

    // Three photos of the current goods, the first opened.
    QList<TcaItem*> OpenThree()
    {
        QList<TcaItem*> items;
        // AddPhoto also appends each item to the kernel's current items, the list that all-apply
        // writes to.
        for (int i = 0; i < 3; ++i) items << AddPhoto(u"p%1"_s.arg(i), 3000, 2000);
        EXPECT_TRUE(Open(items[0]).value("success", false));
        return items;
    }

    // Places a new red square picture as a custom image. With the default index -1 it is added as
    // a further image, so two calls give two layers.
    TcaItem* Stamp(int AIndex = -1)
    {
        // The number of images already placed names the file: s0 for the first, s1 for the second.
        TcaItem* stamp = AddPhoto(u"s%1"_s.arg(Editor->EditingValues().CustomImages.size()), 400, 400,
                                  qRgb(200, 40, 40), 100, 100, 100, 100);
        // Taken out of the current items again, so the stamp is not itself one of the photos under
        // edit.
        Kernel->CurrentItems().removeAll(stamp);
        Editor->ApplyCustomImage(stamp, AIndex, false);
        return stamp;
    }
};

TEST_F(QeEditorEffectsTest, PhotoEffectsChangeTheValuesAndTheShownPicture)
{
    OpenThree();
    // Opening leaves the photo selected; the effects below rely on that, as no layer is chosen
    // here.
    ASSERT_EQ(View->CurrentLayer(), Editor->PhotoLayer());
    const QRgb base = Pixel(Editor->PhotoLayer());
    const size_t pushes = LayerPushes().size();

    Editor->Brightness(40);
    EXPECT_EQ(Values().Brightness, 40);
    EXPECT_GT(qRed(Pixel(Editor->PhotoLayer())), qRed(base));
    EXPECT_EQ(LayerPushes().size(), pushes + 1);
    // The argument is a step added to the present value, not a new level: 0 + 40 gives 40, and 40
    // - 40 gives 0.
    Editor->Brightness(-40);
    EXPECT_EQ(Values().Brightness, 0);

    // Grey and sepia exclude each other; a second call turns the effect off.
    struct TStep
    {
        const char* Name;
        std::function<void()> Run;
        bool Gray, Sepia;
    };
    // The rows build on each other and must keep their order. For example, "gray off" works only
    // because the row before it left grey on.
    const TStep steps[] = {
        {"gray", [this] { Editor->GrayScale(); }, true, false},
        {"sepia after gray", [this] { Editor->Sepia(); }, false, true},
        {"gray after sepia", [this] { Editor->GrayScale(); }, true, false},
        {"gray off", [this] { Editor->GrayScale(); }, false, false},
        {"sepia", [this] { Editor->Sepia(); }, false, true},
        {"sepia off", [this] { Editor->Sepia(); }, false, false},
    };
    for (const TStep& step : steps) {
        step.Run();
        EXPECT_EQ(Values().GrayScale, step.Gray) << step.Name;
        EXPECT_EQ(Values().Sepia, step.Sepia) << step.Name;
        const QRgb p = Pixel(Editor->PhotoLayer());
        if (step.Gray) {
            EXPECT_EQ(qRed(p), qGreen(p)) << step.Name;
            EXPECT_EQ(qGreen(p), qBlue(p)) << step.Name;
        } else if (step.Sepia) {
            // The blue photo turns warm.
            EXPECT_GT(qRed(p), qBlue(p)) << step.Name;
        } else {
            // With both effects off the exact starting colour is back, so switching between them
            // leaves no trace in the shown picture.
            EXPECT_EQ(p, base) << step.Name;
        }
    }
    // The working bitmap keeps the picture without effects.
    Editor->GrayScale();
    EXPECT_NE(Pixel(Editor->PhotoLayer()), base);
    // The shown layer is grey now while the item's bitmap still has the starting colour. Any pixel
    // will do, since the photo has one colour.
    EXPECT_EQ(Editor->Item()->Bitmap()->Canvas().pixel(5, 5), base);
}

TEST_F(QeEditorEffectsTest, EffectsOnACustomImageGoToItsSlotOnly)
{
    Print->PrintSetting.AllowFrame = true;
    OpenThree();
    Stamp();
    Stamp();
    ASSERT_EQ(Editor->CustomImageLayers().size(), 2u);
    // The second image is selected, so an effect that went to the first slot or to the photo by
    // mistake would show in the checks below.
    MakeCurrent(Editor->CustomImageLayers()[1]);

    Editor->Brightness(-30);
    Editor->GrayScale();
    EXPECT_EQ(Values().CustomImages[1].Brightness, -30);
    EXPECT_TRUE(Values().CustomImages[1].GrayScale);
    const QRgb p = Pixel(Editor->CustomImageLayers()[1]);
    // The stamp is red (200, 40, 40), so equal red and blue can only come from the grey effect.
    EXPECT_EQ(qRed(p), qBlue(p));
    Editor->Sepia();
    EXPECT_TRUE(Values().CustomImages[1].Sepia);
    EXPECT_FALSE(Values().CustomImages[1].GrayScale);
    // The other slot and the photo keep their looks.
    EXPECT_EQ(Values().CustomImages[0].Brightness, 0);
    EXPECT_FALSE(Values().CustomImages[0].GrayScale || Values().CustomImages[0].Sepia);
    EXPECT_EQ(Values().Brightness, 0);
    EXPECT_FALSE(Values().GrayScale || Values().Sepia);

    // A frame bar takes no effect.
    MakeCurrent(Editor->FrameBar(0));
    // A copy, not a reference: the comparison below needs the values as they were before the three
    // calls.
    const TvmImageEditValues before = Values();
    Editor->Brightness(25);
    Editor->GrayScale();
    Editor->Sepia();
    EXPECT_TRUE(SameEditValues(Print, before, Values()));
}

TEST_F(QeEditorEffectsTest, TransparencyMovesOnlyWithAFrameBarAndStaysInRange)
{
    Print->PrintSetting.AllowFrame = true;
    // Set before opening, because the editing values take their frame alpha from the goods at that
    // point.
    Print->PrintSetting.FrameAlpha = 255;
    OpenThree();
    ASSERT_EQ(Values().Frame.Alpha, 255);
    MakeCurrent(Editor->PhotoLayer());
    // With the photo selected the call is ignored, and alpha stays at 255.
    Editor->Transparent(-100);
    EXPECT_EQ(Values().Frame.Alpha, 255);

    // One bar is selected, but the value belongs to the whole frame, so all four bars must follow.
    MakeCurrent(Editor->FrameBar(2));
    const struct
    {
        // Each step starts from the result before it: 255 - 100 = 155, then 205, then 305 held at
        // 255. The steps of -1000 and 1 << 30 overshoot the range 0 to 255 by far and must stop at
        // its ends.
        int Step, Alpha;
    } cases[] = {{-100, 155}, {50, 205}, {100, 255}, {-1000, 0}, {-1, 0}, {30, 30}, {1 << 30, 255}};
    for (const auto& c : cases) {
        const size_t pushes = LayerPushes().size();
        Editor->Transparent(c.Step);
        EXPECT_EQ(Values().Frame.Alpha, c.Alpha) << c.Step;
        for (int side = 0; side < 4; ++side) EXPECT_EQ(Editor->FrameBar(side)->Transparency, c.Alpha) << c.Step;
        // One push comes per call even when nothing changes, as with -1 at an alpha of 0.
        EXPECT_EQ(LayerPushes().size(), pushes + 1);
    }
}

TEST_F(QeEditorEffectsTest, ColoursGoToTheEditorAndWithAllApplyIntoEveryCurrentItem)
{
    Print->PrintSetting.AllowFrame = true;
    Print->PrintSetting.AllowWhiteSpaceWhenZoom = true;
    const QList<TcaItem*> items = OpenThree();
    // The third item was edited before: it keeps its own place.
    TvmImageEditValues third = GetInitialEditValues(Print, items[2], false);
    third.X = 77;
    third.Edited = true;
    SaveEditValues(Print, items[2], third);
    TIEBitmap buffer(10, 10);
    // Gives the second item a finished display picture, so the test can see that all-apply
    // discards it.
    items[1]->SetDisplayBuffer(&buffer);
    // A broken current item has no layout on the goods: all-apply leaves it without one.
    TcaItem* broken = AddPhoto(u"broken"_s, 3000, 2000);
    broken->SetBroken(true);

    Editor->SetBGColor(0x00123456, false);
    EXPECT_EQ(Values().Color, 0x00123456);
    // TColor is BGR: 0x123456 shows as #563412.
    const QImage& background = View->Layer(View->IndexOf(Editor->PhotoLayer()) - 2)->Bitmap.Canvas();
    // The background colour layer lies two places below the photo in the view's order. The mask
    // drops the alpha byte before comparing.
    EXPECT_EQ(background.pixel(0, 0) & 0xFFFFFF, 0x563412u);
    // Without all-apply the change stays in the editor and no other item gets stored values.
    EXPECT_FALSE(IsItemEditedForGoods(Print, items[1]));

    Editor->SetFrameColor(0x000000FF, true);
    EXPECT_EQ(Values().Frame.Color, 0x000000FF);
    // 0x000000FF has its low byte set, which is red in BGR order, so the bar shows as 0xFF0000.
    EXPECT_EQ(Pixel(Editor->FrameBar(0)) & 0xFFFFFF, 0xFF0000u);
    // The list includes the open item: all-apply stores its values as well, not just those of the
    // others.
    for (TcaItem* item : items) {
        ASSERT_TRUE(IsItemEditedForGoods(Print, item)) << item->ID().toStdString();
        EXPECT_EQ(LoadEditValues(Print, item, false).Frame.Color, 0x000000FF);
    }
    // The item edited earlier keeps its X of 77, so the colour is merged into its stored values.
    // An unedited item gets its initial place instead.
    EXPECT_EQ(LoadEditValues(Print, items[2], false).X, 77);
    EXPECT_EQ(LoadEditValues(Print, items[1], false).X, GetInitialEditValues(Print, items[1], false).X);
    // Only the frame colour went to the others.
    EXPECT_EQ(LoadEditValues(Print, items[1], false).Color, GetInitialEditValues(Print, items[1], false).Color);
    // The buffer still held a picture made before the colour changed, so it must be gone after
    // all-apply.
    EXPECT_FALSE(items[1]->GetDisplayBufferCopy());

    Editor->SetBGColor(0x00ABCDEF, true);
    for (TcaItem* item : items) EXPECT_EQ(LoadEditValues(Print, item, false).Color, 0x00ABCDEF);
    // Once its mark is cleared it starts from its initial layout, not from an empty one.
    broken->SetBroken(false);
    EXPECT_FALSE(IsItemEditedForGoods(Print, broken));
}

TEST_F(QeEditorEffectsTest, FramePatternsSetSevenFieldsAndAnIndexOutOfRangeTakesTheFirst)
{
    Print->PrintSetting.AllowFrame = true;
    const QList<TcaItem*> items = OpenThree();
    // Without patterns nothing changes.
    const TvmImageEditValues start = Values();
    // With an empty pattern list even index 0 names nothing, and all-apply must not mark the other
    // items as edited.
    Editor->ChangeFrameTemplate(0, true);
    EXPECT_TRUE(SameEditValues(Print, start, Values()));
    EXPECT_FALSE(IsItemEditedForGoods(Print, items[1]));

    // After the name come left, right, top and bottom thickness, then the background colour, the
    // frame colour and the alpha.
    Print->FramePatterns = {{u"white"_s, 10, 20, 30, 40, 0x00FFFFFF, 0x00000000, 200},
                            {u"black"_s, 60, 70, 80, 90, 0x00000000, 0x000000FF, 128}};
    // Index 2 is just past the end of the two patterns. Pattern 1 is applied before -1 and again
    // before 99, so falling back to the first pattern is a visible change.
    const struct
    {
        int Index, Pattern;
    } cases[] = {{1, 1}, {-1, 0}, {2, 0}, {1, 1}, {99, 0}};
    for (const auto& c : cases) {
        Editor->ChangeFrameTemplate(c.Index, false);
        const TcmGoodsFramePattern& p = Print->FramePatterns[size_t(c.Pattern)];
        const TvmImageEditValues& v = Values();
        EXPECT_EQ(v.Color, p.BGColor) << c.Index;
        EXPECT_EQ(v.Frame.Color, p.FrameColor) << c.Index;
        EXPECT_EQ(v.Frame.Alpha, p.FrameAlpha) << c.Index;
        EXPECT_EQ((std::array{v.Frame.Left, v.Frame.Right, v.Frame.Top, v.Frame.Bottom}),
                  (std::array{p.Left, p.Right, p.Top, p.Bottom}))
            << c.Index;
        EXPECT_EQ(Editor->FrameBar(0)->Transparency, p.FrameAlpha) << c.Index;
    }
    // The top bar's lower edge lies the pattern's top (30 print pixels, scale 3) inside the area.
    const TqeViewLayer* top = Editor->FrameBar(0);
    // The last case, 99, left the first pattern in place, so the top thickness is 30 and 30 / 3 =
    // 10 view pixels.
    EXPECT_EQ(top->PosY + top->Height, Editor->EditAreaRect().top() + 10);
    // All calls so far passed false, so the second item still has no stored values.
    EXPECT_FALSE(IsItemEditedForGoods(Print, items[1]));

    Editor->ChangeFrameTemplate(1, true);
    for (TcaItem* item : items) {
        const TvmImageEditValues saved = LoadEditValues(Print, item, false);
        EXPECT_TRUE(saved.Edited);
        EXPECT_EQ(saved.Frame.Left, 60);
        EXPECT_EQ(saved.Frame.Alpha, 128);
        EXPECT_EQ(saved.Color, 0);
    }
}

TEST_F(QeEditorEffectsTest, CustomStringsAreDuplicatedToTheCornerAndDeletedByIndex)
{
    OpenThree();
    TvmImageEditValues& values = Editor->EditingValuesRef();
    values.CustomStrings.resize(2);
    for (TieDrawTextInfo& text : values.CustomStrings) text.Size = 20;
    values.CustomStrings[0].Value = u"First"_s;
    values.CustomStrings[0].X = 300;
    values.CustomStrings[0].Y = 150;
    values.CustomStrings[1].Value = u"Second"_s;
    // Called before the pushes are counted below, so that the counts cover the duplicate and
    // delete calls alone.
    Editor->SetValuesToLayer(values);
    ASSERT_EQ(Editor->CustomStringLayers().size(), 2u);

    size_t pushes = LayerPushes().size();
    Editor->DuplicateCustomString(0);
    // The copy goes to the end of the list. It keeps the text but starts at 0, 0, while the source
    // stays at 300.
    ASSERT_EQ(Values().CustomStrings.size(), 3u);
    EXPECT_EQ(Values().CustomStrings[2].Value, u"First"_s);
    EXPECT_EQ(Values().CustomStrings[2].X, 0);
    EXPECT_EQ(Values().CustomStrings[2].Y, 0);
    EXPECT_EQ(Values().CustomStrings[0].X, 300);
    ASSERT_EQ(Editor->CustomStringLayers().size(), 3u);
    EXPECT_EQ(Editor->CustomStringLayers()[2]->Name, u"CS_2"_s);
    // X = 0 in print pixels is the left edge of the edit area in the view.
    EXPECT_EQ(Editor->CustomStringLayers()[2]->PosX, Editor->EditAreaRect().left());
    // The increment raises the expected count by one, so this checks for exactly one push and sets
    // the base for the next check.
    EXPECT_EQ(LayerPushes().size(), ++pushes);

    Editor->DeleteCustomString(0);
    ASSERT_EQ(Values().CustomStrings.size(), 2u);
    EXPECT_EQ(Values().CustomStrings[0].Value, u"Second"_s);
    ASSERT_EQ(Editor->CustomStringLayers().size(), 2u);
    // Layer names follow the position in the list: the copy was CS_2 and becomes CS_1 once the
    // first string is gone.
    EXPECT_EQ(Editor->CustomStringLayers()[1]->Name, u"CS_1"_s);
    EXPECT_EQ(LayerPushes().size(), ++pushes);

    // Indexes naming no string change nothing and push nothing.
    for (int index : {-1, 2, 1000}) {
        Editor->DuplicateCustomString(index);
        Editor->DeleteCustomString(index);
    }
    // Neither call adds a string, changes a layer count or sends a push, even though index 0 does
    // name a string.
    Editor->NewCustomString();
    Editor->EditCustomString(0);
    EXPECT_EQ(Values().CustomStrings.size(), 2u);
    EXPECT_EQ(Editor->CustomStringLayers().size(), 2u);
    EXPECT_EQ(LayerPushes().size(), pushes);
}

TEST_F(QeEditorEffectsTest, AllApplyIsAskedOnlyForMoreThanPlaceSizeAndTurn)
{
    Print->PrintSetting.AllowWhiteSpaceWhenZoom = true;
    Print->PrintSetting.AllowFrame = true;
    const struct
    {
        const char* Name;
        std::function<void(TqeEditor*)> Edit;
        // Tells whether the edits made since opening include something beyond place, size and
        // turn. One such change is enough, as in "move and grey". A fit counts too, although its
        // result is a place and a size.
        bool Asked;
    } cases[] = {
        {"nothing", [](TqeEditor*) {}, false},
        {"move", [](TqeEditor* E) { E->Move(40, -20); }, false},
        {"zoom", [](TqeEditor* E) { E->Zoom(90); }, false},
        {"rotate", [](TqeEditor* E) { E->Rotate(90); }, false},
        {"background", [](TqeEditor* E) { E->SetBGColor(0x000000FF, false); }, true},
        {"brightness", [](TqeEditor* E) { E->Brightness(10); }, true},
        {"sepia", [](TqeEditor* E) { E->Sepia(); }, true},
        {"move and grey", [](TqeEditor* E) { E->Move(10, 0); E->GrayScale(); }, true},
        {"fit", [](TqeEditor* E) { E->InnerFit(); }, true},
    };
    const QList<TcaItem*> items = OpenThree();
    for (const auto& c : cases) {
        // Opening again starts from the stored values; nothing here stores any.
        ASSERT_TRUE(Open(items[0]).value("success", false));
        c.Edit(Editor);
        EXPECT_EQ(Editor->IsRequestAllApply(), c.Asked) << c.Name;
    }
}

TEST_F(QeEditorEffectsTest, MergeTakesTheNamedPartsAndTheEditingItemsDatePrint)
{
    Print->PrintSetting.AllowWhiteSpaceWhenZoom = true;
    const QList<TcaItem*> items = OpenThree();
    TcaItem* target = items[1];
    // The target gets its own stored layout with X = 55, to tell parts that are kept from parts
    // that are taken over.
    TvmImageEditValues edited = GetInitialEditValues(Print, target, false);
    edited.X = 55;
    edited.Edited = true;
    SaveEditValues(Print, target, edited);

    // A copy of the open values in which more is changed than will be named below. The unnamed
    // parts, X, frame, grey and sepia, must not reach the target.
    TvmImageEditValues source = Values();
    source.X = -300;
    source.Color = 0x00010203;
    source.Frame.Left = 44;
    source.Brightness = 12;
    source.GrayScale = true;
    source.Sepia = true;
    TieDrawTextInfo text;
    text.Value = u"Hi"_s;
    source.CustomStrings = {text};

    TvmImageEditUpdates updates;
    // Only these three parts are to be copied; all other flags stay off.
    updates.Color = updates.Brightness = updates.CustomStrings = true;
    Editor->MergeValuesToItem(Print, target, source, updates);
    TvmImageEditValues saved = LoadEditValues(Print, target, false);
    EXPECT_TRUE(saved.Edited);
    EXPECT_EQ(saved.X, 55);
    EXPECT_EQ(saved.Color, 0x00010203);
    EXPECT_EQ(saved.Brightness, 12);
    ASSERT_EQ(saved.CustomStrings.size(), 1u);
    EXPECT_EQ(saved.CustomStrings[0].Value, u"Hi"_s);
    EXPECT_EQ(saved.Frame.Left, edited.Frame.Left);
    EXPECT_FALSE(saved.GrayScale || saved.Sepia);
    // The default passed is true, so false must be a stored value: the merge wrote the flag of the
    // editing item, where it is not on.
    EXPECT_FALSE(target->Props().GetBoolean(u"PRA-1.DatePrint"_s, true));

    // An unedited item starts from its initial values; the fit is recomputed for it.
    TcaItem* fresh = items[2];
    source.InnerFit = true;
    source.OuterFit = false;
    // Resets all flags first, so the parts named for the first merge are not copied again.
    updates = {};
    updates.Fit = updates.GrayScale = true;
    Editor->Item()->Props().SetBoolean(u"PRA-1.DatePrint"_s, true);
    Editor->MergeValuesToItem(Print, fresh, source, updates);
    saved = LoadEditValues(Print, fresh, false);
    // Works out the expected place separately, from the item's own initial values with the inner
    // fit applied. The source's X of -300 must not appear.
    TvmImageEditValues fitted = GetInitialEditValues(Print, fresh, false);
    ApplyInnerFit(Print, fitted);
    EXPECT_EQ(saved.X, fitted.X);
    EXPECT_DOUBLE_EQ(saved.Width, fitted.Width);
    EXPECT_TRUE(saved.GrayScale);
    EXPECT_FALSE(saved.Sepia);
    // Here the default is false, so true proves that the flag was copied from the editing item.
    EXPECT_TRUE(fresh->Props().GetBoolean(u"PRA-1.DatePrint"_s, false));
    // Goods that print the date from the flag get no date text.
    for (const TieDrawTextInfo& info : saved.CustomStrings) EXPECT_NE(info.TextType, TieDrawTextType::ttDate);

    // Goods that carry the date among their texts get one, for the target's date.
    Print->PrintSetting.IsExtend = true;
    // The source has no text now, so a date text in the result must have been added by the merge.
    // The target's earlier "Hi" is replaced.
    source.CustomStrings.clear();
    updates = {};
    updates.CustomStrings = true;
    Editor->MergeValuesToItem(Print, target, source, updates);
    saved = LoadEditValues(Print, target, false);
    ASSERT_EQ(saved.CustomStrings.size(), 1u);
    EXPECT_EQ(saved.CustomStrings[0].TextType, TieDrawTextType::ttDate);
    // With the editing item's flag off, the same merge must remove the date text it added before.
    Editor->Item()->Props().SetBoolean(u"PRA-1.DatePrint"_s, false);
    Editor->MergeValuesToItem(Print, target, source, updates);
    EXPECT_TRUE(LoadEditValues(Print, target, false).CustomStrings.empty());

    // Returns the text of the exception, or an empty string when none is thrown, so a missing
    // exception also fails the comparison.
    const auto message = [&](TcmGoods* AGoods, TcaItem* AItem) {
        try {
            Editor->MergeValuesToItem(AGoods, AItem, source, updates);
        } catch (const EVMException& e) {
            return e.Message();
        }
        return QString();
    };
    EXPECT_EQ(message(nullptr, target), u"商品情報が不正"_s);
    EXPECT_EQ(message(Print, nullptr), u"対象アイテムが不正"_s);
}

TEST_F(QeEditorEffectsTest, CopyCustomImageItemsFillsTheSameSlotsOfAnOnlyOneDesign)
{
    // The three slots are 300 x 300 and start at X = 0, 500 and 1000. They must exist before the
    // open, which creates one custom image for each.
    TcmGoodsCustomPrintSetting& design = UseOnlyOneDesign(3, 500);
    QList<TcaItem*> items;
    for (int i = 0; i < 3; ++i) items << AddPhoto(u"p%1"_s.arg(i), 3000, 2000, qRgb(10 * i, 50, 90));
    ASSERT_TRUE(Open(items[0]).value("success", false));
    ASSERT_EQ(Values().CustomImages.size(), 3u);
    // Slot 0 gets the third item and slot 2 the second. The crossed order shows that items are
    // copied by slot and not by their place in the list.
    Editor->ApplyCustomImage(items[2], 0, false);
    Editor->ApplyCustomImage(items[1], 2, false);
    // The open's random filling is left out of the check.
    Editor->EditingValuesRef().CustomImages[1].ItemID.clear();

    // Not an only-one design: nothing is copied.
    TvmImageEditValues target = GetInitialEditValues(Print, items[1], false);
    design.OnlyOneDesign = false;
    Editor->CopyCustomImageItems(target);
    for (const TvmImageCustomImage& slot : target.CustomImages) EXPECT_TRUE(slot.ItemID.isEmpty());

    design.OnlyOneDesign = true;
    // Cleared so that the check at the end sees the mark set by the copy itself.
    target.Edited = false;
    Editor->CopyCustomImageItems(target);
    ASSERT_EQ(target.CustomImages.size(), 3u);
    EXPECT_EQ(target.CustomImages[0].ItemID, items[2]->ID());
    // A slot without an item in the source stays empty in the target, and the slot after it keeps
    // its number.
    EXPECT_TRUE(target.CustomImages[1].ItemID.isEmpty());
    EXPECT_EQ(target.CustomImages[2].ItemID, items[1]->ID());
    EXPECT_TRUE(target.Edited);
    // The picture fills the slot's box about its centre.
    EXPECT_EQ(target.CustomImages[2].X + (target.CustomImages[2].Width - 300) / 2, 1000);
    // The slot starts at 2 * 500 = 1000. A 3:2 photo filling 300 x 300 is 450 x 300, so X is 925
    // and 925 + (450 - 300) / 2 = 1000.
    EXPECT_GE(target.CustomImages[2].Height, 300);
}

}  // namespace
}  // namespace QeEventsTest
