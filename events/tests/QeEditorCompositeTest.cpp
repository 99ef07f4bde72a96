// What the editor's view shows, composed offscreen: the cover and its outline, the date
// preview, the explanation image and the layer boxes, beside golden pictures (a pixel differs
// when a channel is off by more than 24; up to 1% may, for text anti-aliasing).
// ORDAVINE_UPDATE_GOLDEN=1 rewrites the pictures.

#include "QeEditorFixture.h"

#include "VMGoods.h"

#include <QDir>
#include <QFileInfo>

namespace QeEventsTest {
namespace {

// The white background colour layer under the cover's 0xCC of black.
constexpr QRgb kCovered = qRgb(51, 51, 51);
// AddPhoto's default colour. The file is a JPEG, so its pixels may come back slightly off and are
// compared through near().
constexpr QRgb kPhoto = qRgb(40, 120, 200);

// Compares red, green and blue one by one and ignores alpha. The tolerance is inclusive: with the
// default 8, a channel of 51 matches 59 but not 60.
bool near(QRgb A, QRgb B, int ATolerance = 8)
{
    return std::abs(qRed(A) - qRed(B)) <= ATolerance && std::abs(qGreen(A) - qGreen(B)) <= ATolerance &&
           std::abs(qBlue(A) - qBlue(B)) <= ATolerance;
}

class QeEditorCompositeTest : public TEditorTest
{
protected:
    // Converts both pictures to RGB32 first, so they are compared in one pixel format. A failed
    // ASSERT in here leaves only this helper; the calling test goes on.
    void ExpectGolden(const QImage& AActual, const QString& AName)
    {
        const QImage actual = AActual.convertToFormat(QImage::Format_RGB32);
        const QString golden = QStringLiteral(ORDAVINE_TEST_DATA_DIR) + u"/editor/"_s + AName + u".png"_s;
        // An update run does not stop after writing: the file is read back and compared below, so
        // a picture that cannot be loaded again still fails.
        if (qEnvironmentVariableIntValue("ORDAVINE_UPDATE_GOLDEN") == 1) {
            QDir().mkpath(QFileInfo(golden).path());
            ASSERT_TRUE(actual.save(golden, "PNG"));
        }
        const QImage expected = QImage(golden).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(expected.isNull()) << golden.toStdString();
        // The loop reads both images at the same coordinates, so differing sizes must end the
        // comparison here.
        ASSERT_EQ(actual.size(), expected.size());
        int different = 0;
        for (int y = 0; y < actual.height(); ++y)
            for (int x = 0; x < actual.width(); ++x)
                if (!near(actual.pixel(x, y), expected.pixel(x, y), 24)) ++different;
        // Integer division sets the allowance: a 660 x 460 view has 303600 pixels, so 3036 may
        // differ.
        EXPECT_LE(different, actual.width() * actual.height() / 100) << AName.toStdString();
    }
};

TEST_F(QeEditorCompositeTest, CoverOutlinesThePrintInWhiteAndDarkensTheRest)
{
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    const QImage shown = View->Composite(false);
    ASSERT_EQ(shown.size(), QSize(660, 460));
    // Edit area (30, 30, 600, 400); the ring one pixel outside it.
    EXPECT_TRUE(near(shown.pixel(5, 5), kCovered)) << std::hex << shown.pixel(5, 5);
    EXPECT_TRUE(near(shown.pixel(650, 450), kCovered));
    // The area spans columns 30 to 629 and rows 30 to 429, so x = 29 lies just left of it and y =
    // 430 just below it.
    EXPECT_EQ(shown.pixel(29, 100), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(300, 430), qRgb(255, 255, 255));
    // The first and last pixel of the area show the photo, so neither the cover nor the ring
    // reaches into the print.
    EXPECT_TRUE(near(shown.pixel(30, 30), kPhoto));
    EXPECT_TRUE(near(shown.pixel(629, 429), kPhoto));
    ExpectGolden(shown, u"plain_print"_s);
}

TEST_F(QeEditorCompositeTest, DesignGoodsGetABlackOutline)
{
    // A custom print edited with its design takes its proportions from the base image size, here
    // 3:2. These settings must be in place before the item is opened.
    Print->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    Print->CustomPrintSetting.EditWithDesign = true;
    Print->CustomPrintSetting.BaseImageWidth = 1800;
    Print->CustomPrintSetting.BaseImageHeight = 1200;
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    const json reply = Open(item);
    ASSERT_TRUE(reply.value("success", false)) << reply.dump();
    const QImage shown = View->Composite(false);
    const QRect edit = Editor->EditAreaRect();
    ASSERT_FALSE(edit.isEmpty());
    // The same ring position that is white for a plain print, one pixel left of the area, must be
    // pure black here.
    EXPECT_EQ(shown.pixel(edit.left() - 1, edit.center().y()), qRgb(0, 0, 0));
}

TEST_F(QeEditorCompositeTest, TheDatePreviewSitsAtTheLowerRightUnlessTheGoodsCarriesTheDate)
{
    // A nearly black photo is far from both orange and white, so matches inside the area come from
    // the date text.
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000, qRgb(20, 20, 20));
    item->SetSwapDate(45000.5);
    // The property key starts with the ID of the goods the fixture made current.
    item->Props().SetBoolean(u"PRA-1.DatePrint"_s, true);
    Open(item);
    const QImage shown = View->Composite(false);
    // Orange text and its white outline inside the lower right corner, nothing elsewhere.
    int orange = 0;
    int white = 0;
    QRect found;
    // Scans the edit area only; the white ring around it would otherwise be counted as text
    // outline.
    for (int y = 30; y < 430; ++y)
        for (int x = 30; x < 630; ++x) {
            const QRgb p = shown.pixel(x, y);
            if (near(p, qRgb(0xFF, 0x66, 0x00), 40)) {
                ++orange;
                // Grows the bounding box of the orange pixels. White ones are not added, so the
                // position checks below are about the text body.
                found |= QRect(x, y, 1, 1);
            } else if (near(p, qRgb(255, 255, 255), 30)) {
                ++white;
            }
        }
    EXPECT_GT(orange, 20);
    EXPECT_GT(white, 20);
    // The area's middle column is 330, so the text starts in the right half; row 330 is 300 of 400
    // rows down, so it starts in the lowest quarter.
    EXPECT_GT(found.left(), 330);
    EXPECT_GT(found.top(), 330);
    // QRect::right() is the last column inside the box: at most 618, which leaves columns 619 to
    // 629 free.
    EXPECT_LE(found.right(), 630 - 12);
    EXPECT_LE(found.bottom(), 430 - 5);
    ExpectGolden(shown, u"date_preview"_s);

    // Opening the same item again makes the editor pick up the changed goods setting; its
    // DatePrint flag is still on, yet no preview may appear.
    Print->PrintSetting.IsExtend = true;
    Open(item);
    const QImage extended = View->Composite(false);
    for (int y = 30; y < 430; ++y)
        for (int x = 30; x < 630; ++x) ASSERT_FALSE(near(extended.pixel(x, y), qRgb(0xFF, 0x66, 0x00), 40));
}

TEST_F(QeEditorCompositeTest, AFontThatNeverFitsIsDrawnAtTheSmallestSizeWithoutOutline)
{
    // A print one view pixel wide leaves no room for the date.
    SetPrintSize(Print, 1, 100, 10, 1000);
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000, qRgb(20, 20, 20));
    item->SetSwapDate(45000.5);
    item->Props().SetBoolean(u"PRA-1.DatePrint"_s, true);
    const json reply = Open(item);
    ASSERT_TRUE(reply.value("success", false)) << reply.dump();
    // Reads the date layer's own bitmap instead of the composed view, so the white ring of the
    // cover cannot be mistaken for a text outline.
    const QImage& alpha = Editor->DateLayer()->Bitmap.AlphaChannel();
    const TIEBitmap& date = Editor->DateLayer()->Bitmap;
    int white = 0;
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x)
            if (alpha.pixelIndex(x, y) > 0 && near(date.Pixel(x, y), qRgb(255, 255, 255), 10)) ++white;
    EXPECT_EQ(white, 0);
}

// The picture is 120 x 50, so (119, 49) is its last pixel and the two checks after it are the
// first ones outside. Green at (0, 0), where the cover lies otherwise, shows that the picture is
// drawn above the cover.
TEST_F(QeEditorCompositeTest, TheExplanationImageShowsAtItsOwnSizeAtTheTopLeft)
{
    const QString explanation = Root.Path() + u"/explain.png"_s;
    QImage picture(120, 50, QImage::Format_RGB32);
    picture.fill(qRgb(0, 200, 0));
    ASSERT_TRUE(picture.save(explanation, "PNG"));
    Print->CustomPrintSetting.ExplanationFile = explanation;
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    const QImage shown = View->Composite(false);
    EXPECT_TRUE(near(shown.pixel(0, 0), qRgb(0, 200, 0)));
    EXPECT_TRUE(near(shown.pixel(119, 49), qRgb(0, 200, 0)));
    EXPECT_FALSE(near(shown.pixel(120, 49), qRgb(0, 200, 0)));
    EXPECT_FALSE(near(shown.pixel(119, 50), qRgb(0, 200, 0)));
}

TEST_F(QeEditorCompositeTest, LayerBoxesFramePicturesThreeDeepAndOtherLayersOnce)
{
    Print->PrintSetting.AllowFrame = true;
    TcaItem* item = AddPhoto(u"a"_s, 3000, 2000);
    Open(item);
    QImage shown = View->Composite(true);
    const QRgb red = qRgb(0xDD, 0x55, 0x55);
    const QRgb grey = qRgb(0xBB, 0xBB, 0xBB);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(shown.pixel(30 + i, 200), red) << i;
    EXPECT_EQ(shown.pixel(33, 200), grey);
    // The right side mirrors the left: 629 is the last column, and the grey line follows three
    // pixels further in, at 626.
    EXPECT_EQ(shown.pixel(629, 200), red);
    EXPECT_EQ(shown.pixel(626, 200), grey);
    ExpectGolden(shown, u"photo_box"_s);

    // A custom string gets one red and one grey frame.
    TvmImageEditValues& values = Editor->EditingValuesRef();
    TieDrawTextInfo text;
    text.Value = u"Abc"_s;
    text.Size = 30;
    values.CustomStrings.push_back(text);
    // Changing the values alone creates no layer; this call builds the string layer that is
    // selected next.
    Editor->SetValuesToLayer(values);
    ASSERT_EQ(Editor->CustomStringLayers().size(), 1u);
    const TqeViewLayer* label = Editor->CustomStringLayers()[0];
    MakeCurrent(label);
    shown = View->Composite(true);
    // Two rows down lies below the red and grey lines of the top edge, so the pixels read belong
    // to the left side of the frames.
    EXPECT_EQ(shown.pixel(label->PosX, label->PosY + 2), red);
    EXPECT_EQ(shown.pixel(label->PosX + 1, label->PosY + 2), grey);

    // No box once nothing is selected.
    Editor->ClearSelectLayer();
    shown = View->Composite(true);
    EXPECT_TRUE(near(shown.pixel(30, 200), kPhoto));
}

}  // namespace
}  // namespace QeEventsTest
