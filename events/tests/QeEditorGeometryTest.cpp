// Moving, zooming, turning and framing in print pixels; the mouse through the view.

#include "QeEditorFixture.h"

#include "VMGoods.h"
#include "VMKioskData.h"

namespace QeEventsTest {
namespace {

// Moves, zooms, turns and resizes an opened photo, frame or text and checks the result in print
// pixels. Edits arrive as page requests through Operation(), as direct editor calls, or as mouse
// events on the view, and all of them end in the same editing values. With the fixture's area one
// view pixel stands for three print pixels, which links the mouse distances to the expected
// numbers. Within a test the steps build on each other, so their order matters.
class QeEditorGeometryTest : public TEditorTest
{
protected:
    // A 3000 x 2000 photo on the 1800 x 1200 print: it fills the print at 1800 x 1200.
    TcaItem* OpenPhoto(bool AWhiteSpace)
    {
        // Must be set before opening. With true the photo may leave parts of the print bare; with
        // false it has to cover it.
        Print->PrintSetting.AllowWhiteSpaceWhenZoom = AWhiteSpace;
        TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
        const json reply = Open(item);
        EXPECT_TRUE(reply.value("success", false)) << reply.dump();
        return item;
    }
    const TvmImageEditValues& Values() const { return Editor->EditingValues(); }
};

TEST_F(QeEditorGeometryTest, ZoomStepsAreASharOfTheInitialWidthAndStopAboveTenPixels)
{
    OpenPhoto(true);
    ASSERT_DOUBLE_EQ(Editor->DefaultValues().Width, 1800);
    // The ratio is taken of the initial width: 0.05 * 1800 = 90 print pixels are added, and the
    // height follows in proportion.
    Operation("EDIT_OP_ZOOM", {{"ratio", 0.05}});
    EXPECT_DOUBLE_EQ(Values().Width, 1890);
    EXPECT_DOUBLE_EQ(Values().Height, 1260);
    // Grows about its centre.
    EXPECT_EQ(Values().X, -45);
    EXPECT_EQ(Values().Y, -30);
    // Never down to 10 print pixels or less.
    Editor->Zoom(-1875);
    // The step would leave 1890 - 1875 = 15 wide but only 10 high, so it is refused as a whole
    // instead of being cut short. The next one leaves 20 by about 13.3 and is accepted.
    EXPECT_DOUBLE_EQ(Values().Width, 1890);
    Editor->Zoom(-1870);
    EXPECT_DOUBLE_EQ(Values().Width, 20);
}

TEST_F(QeEditorGeometryTest, ZoomLimitsOfTheStation)
{
    OpenPhoto(true);
    TcmKioskData* station = Kernel->KD();
    ASSERT_TRUE(station);
    struct TCase
    {
        QSize Limit;
        double W, H, ExpectedW, ExpectedH;
    };
    // A size over the limit shrinks in proportion until both sides fit: 1000 x 1600 under 1000 x
    // 800 is halved to 500 x 800. A side of 0 or less sets no limit, so {0, 800} bounds the height
    // alone.
    const TCase cases[] = {
        {{1000, 800}, 2000, 1000, 1000, 500}, {{1000, 800}, 1000, 1600, 500, 800},
        {{-1, -1}, 2000, 1000, 2000, 1000},   {{0, 0}, 5000, 3000, 5000, 3000},
        {{0, 800}, 2000, 1000, 1600, 800},
    };
    for (const TCase& c : cases) {
        station->SetMaxZoomSize(c.Limit);
        double w = c.W;
        double h = c.H;
        Editor->ApplyZoomLimits(c.W, c.H, w, h);
        EXPECT_DOUBLE_EQ(w, c.ExpectedW) << c.Limit.width() << "x" << c.Limit.height();
        EXPECT_DOUBLE_EQ(h, c.ExpectedH) << c.Limit.width() << "x" << c.Limit.height();
    }
}

TEST_F(QeEditorGeometryTest, WithoutWhiteSpaceThePhotoKeepsCoveringThePrint)
{
    OpenPhoto(false);
    ASSERT_EQ(Values().X, 0);
    // At the left edge a move right stays.
    Operation("EDIT_OP_MOVE", {{"distanceX", 10}, {"distanceY", 0}});
    EXPECT_EQ(Values().X, 0);
    // As wide as the print: no zoom out.
    Operation("EDIT_OP_ZOOM", {{"ratio", -0.05}});
    // Any smaller width would uncover an edge, so the step is dropped.
    EXPECT_DOUBLE_EQ(Values().Width, 1800);
    // Larger, a move left far enough puts the right edge on the print's right edge.
    Operation("EDIT_OP_ZOOM", {{"ratio", 0.05}});
    Operation("EDIT_OP_MOVE", {{"distanceX", -500}, {"distanceY", 0}});
    // The photo is 1890 wide at X = -45; moving left stops at 1800 - 1890 = -90.
    EXPECT_EQ(Values().X + int(Values().Width), 1800);
    Operation("EDIT_OP_MOVE", {{"distanceX", 0}, {"distanceY", 500}});
    EXPECT_EQ(Values().Y, 0);
}

TEST_F(QeEditorGeometryTest, RotationSwapsAboutTheCentreAndComesBackAfterFourQuarters)
{
    OpenPhoto(true);
    Operation("EDIT_OP_ROTATE", {{"rotate", 90}});
    EXPECT_EQ(Values().Rotate, 90);
    EXPECT_DOUBLE_EQ(Values().Width, 1200);
    EXPECT_DOUBLE_EQ(Values().Height, 1800);
    // The centre stays at (900, 600): a width of 1200 puts X at 900 - 600 = 300, and a height of
    // 1800 puts Y at 600 - 900 = -300.
    EXPECT_EQ(Values().X, 300);
    EXPECT_EQ(Values().Y, -300);
    Operation("EDIT_OP_ROTATE", {{"rotate", 180}});
    EXPECT_EQ(Values().Rotate, 270);
    EXPECT_DOUBLE_EQ(Values().Width, 1200);
    Operation("EDIT_OP_ROTATE", {{"rotate", 270}});
    // Angles add up and wrap at 360: 270 + 270 = 540 gives 180.
    EXPECT_EQ(Values().Rotate, 180);
    Operation("EDIT_OP_ROTATE", {{"rotate", 90}});
    Operation("EDIT_OP_ROTATE", {{"rotate", 90}});
    EXPECT_EQ(Values().Rotate, 0);
    EXPECT_DOUBLE_EQ(Values().Width, 1800);
    EXPECT_EQ(Values().X, 0);
}

TEST_F(QeEditorGeometryTest, CustomStringSizesStayWithinEightAndOneHundredSixty)
{
    OpenPhoto(true);
    TvmImageEditValues& values = Editor->EditingValuesRef();
    TieDrawTextInfo text;
    text.Value = u"Abc"_s;
    values.CustomStrings.push_back(text);
    Editor->SetValuesToLayer(values);
    ASSERT_EQ(Editor->CustomStringLayers().size(), 1u);
    // Zoom acts on the current layer, so the string must be selected or the photo would change
    // size.
    MakeCurrent(Editor->CustomStringLayers()[0]);
    struct TCase
    {
        int Size;
        quint32 Frame;
        int Step;
        int ExpectedSize;
        quint32 ExpectedFrame;
    };
    // Without a frame the size moves by 1, with one by 2, and the frame size is set anew: 40 with
    // frame 3 becomes 42 with frame 2. At the limit of 8 the size stays, yet the frame still goes
    // from 2 to 1.
    const TCase cases[] = {
        {9, 0, -1, 8, 0},     {8, 0, -1, 8, 0},      {159, 0, 1, 160, 0}, {160, 0, 1, 160, 0},
        {40, 3, 1, 42, 2},    {20, 5, -1, 18, 1},    {8, 2, -1, 8, 1},
    };
    for (const TCase& c : cases) {
        values.CustomStrings[0].Size = c.Size;
        values.CustomStrings[0].FrameSize = c.Frame;
        Editor->Zoom(c.Step);
        EXPECT_EQ(values.CustomStrings[0].Size, c.ExpectedSize) << c.Size;
        EXPECT_EQ(values.CustomStrings[0].FrameSize, c.ExpectedFrame) << c.Size;
    }
}

TEST_F(QeEditorGeometryTest, DraggingTheTopFrameBarThickensTheFrameInPrintPixels)
{
    Print->PrintSetting.AllowFrame = true;
    OpenPhoto(true);
    ASSERT_DOUBLE_EQ(Editor->ScaleRetio(), 3.0);
    TvmImageEditValues& values = Editor->EditingValuesRef();
    values.Frame.Top = values.Frame.Bottom = 0;
    Editor->SetValuesToLayer(values);
    // The top bar reaches up from the print's top edge (view y 30).
    View->MouseDown(QPoint(330, 20));
    ASSERT_EQ(View->CurrentLayer(), Editor->FrameBar(0));
    View->MouseMove(QPoint(330, 30));
    // Ten view pixels down are 30 print pixels at scale 3. Releasing the button at the same point
    // must not add them again.
    EXPECT_EQ(values.Frame.Top, 30);
    View->MouseUp(QPoint(330, 30));
    EXPECT_EQ(values.Frame.Top, 30);
    EXPECT_EQ(LayerPushes().back()["type"], "frame");

    // Never beyond the print height less the bottom frame.
    values.Frame.Bottom = 100;
    Editor->SetValuesToLayer(values);
    View->MouseDown(QPoint(330, 35));
    View->MouseMove(QPoint(330, 1000));
    // The print is 1200 high and the bottom frame takes 100, so the top stops at 1100 however far
    // the mouse goes.
    EXPECT_EQ(values.Frame.Top, 1100);
}

TEST_F(QeEditorGeometryTest, AMouseResizeOfBothSidesIsOneZoomStepOfTheHeightChange)
{
    OpenPhoto(true);
    const TqeViewLayer* photo = Editor->PhotoLayer();
    ASSERT_EQ(photo->Rect(), QRect(30, 30, 600, 400));
    // Selecting the photo allows resizing by its grip.
    View->MouseDown(QPoint(300, 200));
    View->MouseUp(QPoint(300, 200));
    ASSERT_TRUE(View->SelectionSizeable);
    // The grip is taken just inside the lower right corner, whose last pixel is (629, 429). The
    // drag widens the photo by 30 view pixels, or 90 print pixels, but that figure is not used as
    // the step.
    View->MouseDown(QPoint(628, 428));
    View->MouseMove(QPoint(658, 448));
    // 630 x 420 at scale 3: the height grew by 20 view pixels, the step is 60 print pixels.
    EXPECT_DOUBLE_EQ(Editor->EditingValues().Width, 1860);
    View->MouseUp(QPoint(658, 448));
}

TEST_F(QeEditorGeometryTest, DraggingThePhotoMovesItByTheScaledDistance)
{
    OpenPhoto(true);
    View->MouseDown(QPoint(300, 200));
    View->MouseMove(QPoint(310, 195));
    View->MouseUp(QPoint(310, 195));
    EXPECT_EQ(Values().X, 30);
    EXPECT_EQ(Values().Y, -15);
    // The layer itself moves in view pixels: 30 + 10 = 40, while the stored X is 10 * 3 = 30.
    EXPECT_EQ(Editor->PhotoLayer()->PosX, 40);
}

}  // namespace
}  // namespace QeEventsTest
