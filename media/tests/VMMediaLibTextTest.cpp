/*
 * Checks text measuring and drawing, the making of fonts, and the copying between font and drawing
 * record. VMDrawText both reads and writes its TieDrawTextInfo: with DT_CALCRECT it stores the
 * needed rectangle in Area and the lines in Lines, and without that flag it draws. Most tests
 * therefore build a record with Info(), measure it, often through Calculated(), and then draw it
 * on a bitmap of matching size. Drawings are judged by the bounds of their ink, by single pixels,
 * or against stored pictures. Results depend on the installed fonts, above all on what the system
 * supplies for kGothic.
 */
#include "VMMediaLibText.h"

#include "VMIEBitmap.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Rectangles compared and printed by the tests (found by argument lookup).
static bool operator==(const TRect& A, const TRect& B)
{
    return A.Left == B.Left && A.Top == B.Top && A.Right == B.Right && A.Bottom == B.Bottom;
}

static std::ostream& operator<<(std::ostream& AStream, const TRect& ARect)
{
    return AStream << "(" << ARect.Left << ", " << ARect.Top << ", " << ARect.Right << ", " << ARect.Bottom << ")";
}


namespace {

const QString kGothic = u"ＭＳ ゴシック"_s;
// TColor keeps red in the low byte, the reverse of QRgb: 0x0000FF is drawn as qRgb(255, 0, 0).
constexpr TColor kTextRed = 0x0000FF;
constexpr TColor kBlue = 0xFF0000;

// Sets only the text, face, size and colour. The other fields keep the record's own defaults, so a
// test states just what it varies.
TieDrawTextInfo Info(const QString& AValue, int ASize = 16)
{
    TieDrawTextInfo info;
    info.Value = AValue;
    info.Font = kGothic;
    info.Size = ASize;
    info.Color = kTextRed;
    return info;
}

// The rectangle a calculate pass gives for the record (Area from (0, 0)).
TRect Calculated(TieDrawTextInfo AInfo)
{
    // One pixel is enough, since a calculate pass only measures, but there must be a bitmap
    // because a null one ends the call at once. The record is a copy, so DT_CALCRECT does not stay
    // set in the caller's.
    TIEBitmap bitmap(1, 1);
    AInfo.DrawFormat |= DT_CALCRECT;
    // Starting from (0, 0) makes Right the width and Bottom the height, which callers use as
    // bitmap sizes.
    AInfo.Area = TRect{0, 0, 0, 0};
    VMDrawText(&bitmap, AInfo);
    return AInfo.Area;
}

// Alpha starts at 0 throughout, so alpha above 0 afterwards comes from drawing. InkBounds relies
// on this.
TIEBitmap Transparent(int AWidth, int AHeight)
{
    TIEBitmap bitmap(AWidth, AHeight);
    bitmap.AlphaChannel().fill(0u);
    return bitmap;
}

// Rows and columns that carry any alpha; empty when nothing was drawn.
QRect InkBounds(const TIEBitmap& ABitmap)
{
    // A null QRect united with another rectangle gives the other one, so the first inked pixel
    // needs no special case.
    QRect bounds;
    for (int y = 0; y < ABitmap.Height(); ++y)
        for (int x = 0; x < ABitmap.Width(); ++x)
            if (ABitmap.Alpha(x, y) > 0) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Share of pixels whose colour or alpha differs by more than ATolerance in any channel.
double DifferentShare(const QImage& A, const QImage& B, int ATolerance)
{
    // Different sizes count as entirely different, which fails whatever limit the caller sets.
    if (A.size() != B.size()) return 1.0;
    // Both pictures are brought to one format without premultiplied alpha, so that their channels
    // can be compared directly.
    const QImage a = A.convertToFormat(QImage::Format_ARGB32);
    const QImage b = B.convertToFormat(QImage::Format_ARGB32);
    qint64 different = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) > ATolerance || qAbs(qGreen(p) - qGreen(q)) > ATolerance ||
                qAbs(qBlue(p) - qBlue(q)) > ATolerance || qAbs(qAlpha(p) - qAlpha(q)) > ATolerance)
                ++different;
        }
    // The images must not be empty here; ExpectGolden makes sure of that by rejecting a null
    // picture first.
    return double(different) / double(a.width() * a.height());
}

// Compares with the committed picture; ORDAVINE_UPDATE_GOLDEN=1 writes it instead.
void ExpectGolden(const TIEBitmap& ABitmap, const QString& AName)
{
    const QString path = QDir(QStringLiteral(ORDAVINE_TEST_DATA_DIR)).filePath(u"text/"_s + AName + u".png"_s);
    const QImage actual = ABitmap.ToImage();
    // An update run returns before the comparison, so its success says nothing about the drawing.
    // Look at the new picture before committing it.
    if (qEnvironmentVariableIntValue("ORDAVINE_UPDATE_GOLDEN") == 1) {
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(actual.save(path));
        return;
    }
    const QImage expected(path);
    ASSERT_FALSE(expected.isNull()) << path.toStdString();
    // Small differences in glyph edges are allowed: in a picture of 260 x 70 = 18,200 pixels, up
    // to 182 may be off by more than 40.
    EXPECT_LE(DifferentShare(actual, expected, 40), 0.01) << AName.toStdString();
}

}  // namespace

TEST(VMDrawText, RotationsOtherThanQuarterTurnsAreStoredBackAsZero)
{
    // Angles are not normalised: -90 becomes 0 and not 270, and 360 becomes 0 because it is not
    // one of the three accepted turns.
    const QList<std::pair<int, int>> cases{{45, 0}, {-90, 0}, {360, 0}, {91, 0}, {0, 0},
                                           {90, 90}, {180, 180}, {270, 270}};
    for (const auto& [given, kept] : cases) {
        TieDrawTextInfo info = Info(u"Photo"_s);
        info.Rotate = given;
        info.DrawFormat = DT_CALCRECT;
        TIEBitmap bitmap(1, 1);
        VMDrawText(&bitmap, info);
        EXPECT_EQ(info.Rotate, kept) << given;
    }

    // Drawn unrotated: the same pixels as with 0.
    TieDrawTextInfo turned = Info(u"Photo"_s);
    // Measured while Rotate is still 0, so both records share one Area and differ in the angle
    // alone.
    turned.Area = Calculated(turned);
    TieDrawTextInfo straight = turned;
    turned.Rotate = 45;
    TIEBitmap a = Transparent(80, 40);
    TIEBitmap b = Transparent(80, 40);
    VMDrawText(&a, turned);
    VMDrawText(&b, straight);
    EXPECT_EQ(turned.Rotate, 0);
    EXPECT_EQ(a.ToImage(), b.ToImage());
    // Two blank bitmaps would be equal as well, so the comparison counts only if something was
    // drawn.
    EXPECT_FALSE(InkBounds(a).isEmpty());
}

TEST(VMDrawText, EmptyTextOrNoBitmapLeavesTheRecordAlone)
{
    TieDrawTextInfo info = Info(QString());
    // 45 serves as a probe: a call that got as far as checking the angle would store it back as 0.
    info.Rotate = 45;
    info.DrawFormat = DT_CALCRECT;
    info.Area = TRect{1, 2, 3, 4};
    TIEBitmap bitmap(1, 1);
    VMDrawText(&bitmap, info);
    EXPECT_EQ(info.Rotate, 45);
    EXPECT_EQ(info.Area, (TRect{1, 2, 3, 4}));

    TieDrawTextInfo text = Info(u"x"_s);
    text.Rotate = 45;
    VMDrawText(nullptr, text);
    EXPECT_EQ(text.Rotate, 45);
}

TEST(VMDrawText, CalculatedAreaOfAQuarterTurnSwapsWidthAndHeight)
{
    TieDrawTextInfo info = Info(u"写真プリント 2024"_s);
    info.DrawFormat = DT_CALCRECT;
    // An empty rectangle away from the origin shows that the corner is kept and only Right and
    // Bottom are computed.
    info.Area = TRect{7, 9, 7, 9};
    TIEBitmap bitmap(1, 1);
    VMDrawText(&bitmap, info);
    const int width = info.Area.Right - info.Area.Left;
    const int height = info.Area.Bottom - info.Area.Top;
    // The text must be much wider than tall, or swapped sides could go unnoticed.
    ASSERT_GT(width, 2 * height);
    ASSERT_GT(height, 0);

    for (const int rotate : {90, 180, 270}) {
        TieDrawTextInfo turned = Info(info.Value);
        turned.DrawFormat = DT_CALCRECT;
        turned.Rotate = rotate;
        turned.Area = TRect{7, 9, 7, 9};
        VMDrawText(&bitmap, turned);
        // A half turn leaves the text as wide and as high as before; only 90 and 270 swap the
        // sides.
        const bool quarter = rotate != 180;
        EXPECT_EQ(turned.Area, (TRect{7, 9, 7 + (quarter ? height : width), 9 + (quarter ? width : height)})) << rotate;
    }
}

TEST(VMDrawText, CalculatedAreaOfAVerticalTextFollowsTheFlags)
{
    const QString value = u"縦書き\r\nテキスト"_s;
    TVMLineExtents expectedLines;
    // The expected size comes from the measuring function with the same font, not from fixed
    // numbers, so the test holds whatever font is installed.
    const QSize extent = VMGetTextExtent(value, VMMakeQFont(kGothic, 16, false, false), true, expectedLines);
    const int w = extent.width();
    const int h = extent.height();
    ASSERT_GT(w, 0);
    ASSERT_GT(h, w);

    struct TCase
    {
        quint32 Flags;
        TRect Area;
    };
    // The area is 200 x 400, larger than the text, so the flags have room to move the result.
    const TRect area{10, 20, 210, 420};
    // The result shrinks to the text and is then placed by the flags. With w = 32, DT_CENTER would
    // give a left edge of (200 - 32) / 2 + 10 = 94 and a right edge of 126.
    const QList<TCase> cases{
        {0, {10, 20, 10 + w, 20 + h}},
        {DT_CENTER, {(200 - w) / 2 + 10, 20, (200 - w) / 2 + 10 + w, 20 + h}},
        {DT_RIGHT, {210 - w, 20, 210, 20 + h}},
        {DT_VCENTER, {10, (400 - h) / 2 + 20, 10 + w, (400 - h) / 2 + 20 + h}},
        {DT_BOTTOM, {10, 420 - h, 10 + w, 420}},
        {DT_RIGHT | DT_BOTTOM, {210 - w, 420 - h, 210, 420}},
    };
    for (const TCase& c : cases) {
        TieDrawTextInfo info = Info(value);
        info.Vertical = true;
        info.DrawFormat = DT_CALCRECT | c.Flags;
        info.Area = area;
        TIEBitmap bitmap(1, 1);
        VMDrawText(&bitmap, info);
        EXPECT_EQ(info.Area, c.Area) << c.Flags;
        // The line break splits the value in two, and the calculate pass must have stored both
        // lines before they are indexed.
        ASSERT_EQ(info.Lines.size(), 2);
        EXPECT_EQ(info.Lines[0].Text, u"テキスト"_s);  // the last line is the left column
        EXPECT_EQ(info.Lines[0].Height, expectedLines[0].Height);
    }
}

TEST(VMDrawText, AntiAliasingPutsTheDoubledValuesBack)
{
    TieDrawTextInfo info = Info(u"縦\r\n書き"_s, 12);
    info.Vertical = true;
    info.AntiAlias = true;
    info.FrameSize = 3;
    info.FrameColor = kBlue;
    info.DrawFormat = DT_CALCRECT;
    TIEBitmap bitmap = Transparent(100, 100);
    // This pass fills Area and Lines, which the drawing pass below then works from.
    VMDrawText(&bitmap, info);
    // A copy taken before drawing, because the drawing may alter the record's own list while it
    // works.
    const TVMLineExtents lines = info.Lines;
    ASSERT_EQ(lines.size(), 2);

    info.DrawFormat = 0;
    VMDrawText(&bitmap, info);
    // Values left doubled would read 24 here and 6 for the frame, and a second draw with the same
    // record would double them again.
    EXPECT_EQ(info.Size, 12);
    EXPECT_EQ(info.FrameSize, 3u);
    ASSERT_EQ(info.Lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(info.Lines[i].Width, lines[i].Width);
        EXPECT_EQ(info.Lines[i].Height, lines[i].Height);
    }
    EXPECT_FALSE(InkBounds(bitmap).isEmpty());
}

TEST(VMDrawText, VerticalColumnsAreCentredOrBottomAlignedInsideTheArea)
{
    const QString value = u"縦書き"_s;
    TVMLineExtents lines;
    const int h = VMGetTextExtent(value, VMMakeQFont(kGothic, 16, false, false), true, lines).height();
    ASSERT_GT(h, 20);
    constexpr int kAreaHeight = 300;

    struct TCase
    {
        quint32 Flags;
        int Top;  // where the column's ink is expected to start
    };
    // With no flag the column starts at the top, with DT_VCENTER half the free height lies above
    // it, and with DT_BOTTOM all of it.
    const QList<TCase> cases{{0, 0}, {DT_VCENTER, (kAreaHeight - h) / 2}, {DT_BOTTOM, kAreaHeight - h}};
    for (const TCase& c : cases) {
        TieDrawTextInfo info = Info(value);
        info.Vertical = true;
        info.DrawFormat = c.Flags;
        info.Area = TRect{0, 0, 60, kAreaHeight};
        TIEBitmap bitmap = Transparent(60, kAreaHeight);
        VMDrawText(&bitmap, info);
        const QRect ink = InkBounds(bitmap);
        ASSERT_FALSE(ink.isEmpty()) << c.Flags;
        // Ink rarely fills the character cell to its edge, hence the margin of 3 pixels.
        EXPECT_NEAR(ink.top(), c.Top, 3) << c.Flags;
        // QRect::bottom() is the last row inside the rectangle, so 1 is added to compare it with
        // an exclusive edge.
        EXPECT_NEAR(ink.bottom() + 1, c.Top + h, 3) << c.Flags;
    }
}

TEST(VMDrawText, GlyphsTakeTheTextColourAndTheOutlineTheFrameColour)
{
    TieDrawTextInfo info = Info(u"■"_s, 40);
    info.FrameSize = 4;
    info.FrameColor = kBlue;
    info.Area = Calculated(info);
    // With X and Y at 5 and a bitmap 10 larger than the text, 5 pixels stay free on every side.
    info.X = 5;
    info.Y = 5;
    TIEBitmap bitmap(info.Area.Right + 10, info.Area.Bottom + 10);
    bitmap.Fill(qRgb(255, 255, 255));
    VMDrawText(&bitmap, info);

    // A filled square glyph: red in its middle, blue along its outline, white around it.
    const QRect ink = [&] {
        // InkBounds tests alpha and cannot be used on this opaque bitmap, so the ink is found as
        // whatever is no longer white.
        QRect bounds;
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x)
                if (bitmap.Pixel(x, y) != qRgb(255, 255, 255)) bounds |= QRect(x, y, 1, 1);
        return bounds;
    }();
    // With over 20 pixels across, the centre lies well clear of the 4-pixel frame on both sides.
    ASSERT_GT(ink.width(), 20);
    EXPECT_EQ(bitmap.Pixel(ink.center().x(), ink.center().y()), qRgb(255, 0, 0));
    // Read one pixel inside the edge, because the outermost one may be blended with the
    // background.
    EXPECT_EQ(bitmap.Pixel(ink.center().x(), ink.top() + 1), qRgb(0, 0, 255));
    EXPECT_EQ(bitmap.Pixel(ink.left() + 1, ink.center().y()), qRgb(0, 0, 255));
    // Drawing on an opaque bitmap must not give it an alpha channel.
    EXPECT_FALSE(bitmap.HasAlphaChannel());
}

TEST(VMDrawText, MatchesTheCommittedPictures)
{
    {
        TieDrawTextInfo info = Info(u"写真 Print"_s, 28);
        info.FrameSize = 2;
        info.FrameColor = kBlue;
        info.DrawFormat = DT_CENTER | DT_VCENTER;
        // The area matches the whole bitmap here, since centring needs free space around the text.
        info.Area = TRect{0, 0, 260, 70};
        TIEBitmap bitmap(260, 70);
        bitmap.Fill(qRgb(255, 255, 255));
        VMDrawText(&bitmap, info);
        ExpectGolden(bitmap, u"framed_centred"_s);
    }
    {
        TieDrawTextInfo info = Info(u"縦書き\r\nテキスト"_s, 16);
        info.Color = 0;
        info.Vertical = true;
        info.AntiAlias = true;
        // Vertical must be set before measuring, as it changes the rectangle that gives the bitmap
        // its size.
        info.Area = Calculated(info);
        TIEBitmap bitmap = Transparent(info.Area.Right, info.Area.Bottom);
        VMDrawText(&bitmap, info);
        ExpectGolden(bitmap, u"vertical_antialiased"_s);
    }
    {
        TieDrawTextInfo info = Info(u"回転 90"_s, 18);
        info.Rotate = 90;
        // Measured after Rotate is set, so the sides are already swapped and the turned text fits
        // the bitmap.
        info.Area = Calculated(info);
        TIEBitmap bitmap = Transparent(info.Area.Right, info.Area.Bottom);
        VMDrawText(&bitmap, info);
        ExpectGolden(bitmap, u"quarter_turn"_s);
    }
}

TEST(VMMakeQFont, PositiveSizesArePointsNegativeSizesCellHeights)
{
    // Points become pixels at 96 dpi, size * 96 / 72: 12 gives 16, and 10 gives 13.33, which ends
    // as 13. A size of 0 is treated like 12.
    const QList<std::pair<int, int>> points{{12, 16}, {9, 12}, {10, 13}, {0, 16}};
    for (const auto& [size, pixels] : points)
        EXPECT_EQ(VMMakeQFont(kGothic, size, false, false).pixelSize(), pixels) << size;

    const QImage surface(1, 1, QImage::Format_RGB32);
    const QFont cell = VMMakeQFont(kGothic, -48, false, false);
    // A negative size gives the height of the whole cell: 48 * 96 / 72 = 64. The cell includes
    // space beyond the font's em size, so pixelSize itself must come out smaller.
    EXPECT_NEAR(QFontMetrics(cell, &surface).height(), 64, 1);
    EXPECT_LT(cell.pixelSize(), 64);

    // Windows marks the vertical variant of a face with a leading "@", which is not part of the
    // family name and has to be removed.
    const QFont styled = VMMakeQFont(u"@"_s + kGothic, 12, true, true);
    EXPECT_TRUE(styled.bold());
    EXPECT_TRUE(styled.italic());
    EXPECT_FALSE(styled.family().startsWith(u'@'));
}

TEST(VMFontToDrawTextInfo, TakesTheFontAndResetsTheDrawingFields)
{
    TieDrawTextInfo info = Info(u"old"_s);
    // The fields get values other than those a reset leaves, so that kept and cleared ones can be
    // told apart.
    info.TextType = TieDrawTextType::ttDate;
    info.Format = u"yyyy/mm/dd"_s;
    info.Lines = {{u"keep"_s, 1, 2}};
    info.X = 3;
    info.Rotate = 90;
    info.Vertical = info.AntiAlias = true;
    info.FrameSize = 2;
    info.Area = TRect{1, 1, 5, 5};

    // A null font leaves the record as it is instead of resetting it.
    VMFontToDrawTextInfo(info, nullptr);
    EXPECT_EQ(info.Value, u"old"_s);

    const TFont font{u"IPAPGothic"_s, -48, 0x00FF00, true, false};
    VMFontToDrawTextInfo(info, &font);
    EXPECT_TRUE(info.Value.isEmpty());
    EXPECT_EQ(info.X, 0);
    EXPECT_EQ(info.Rotate, 0);
    EXPECT_EQ(info.Font, u"IPAPGothic"_s);
    EXPECT_EQ(info.Size, -48);
    EXPECT_EQ(info.Color, 0x00FF00);
    EXPECT_TRUE(info.Bold);
    EXPECT_FALSE(info.Italic);
    EXPECT_FALSE(info.Vertical || info.AntiAlias);
    EXPECT_EQ(info.FrameSize, 0u);
    EXPECT_EQ(info.FrameColor, 0xFFFFFF);
    // The reset record is set up for measuring, so a caller has to clear DT_CALCRECT before it can
    // draw with it.
    EXPECT_EQ(info.DrawFormat, DT_CALCRECT);
    EXPECT_EQ(info.Area, (TRect{0, 0, 0, 0}));
    // TextType, Format and Lines survive the reset, although Value is emptied; Lines may thus
    // still describe the old text.
    EXPECT_EQ(info.TextType, TieDrawTextType::ttDate);
    EXPECT_EQ(info.Format, u"yyyy/mm/dd"_s);
    ASSERT_EQ(info.Lines.size(), 1);

    // Back to a font: face, size and colour replaced, styles only added.
    TFont target{u"Other"_s, 9, 0, false, true};
    // The record is now bold but not italic, and the target the opposite. Both styles must be on
    // afterwards, because false never switches a style off.
    info.Italic = false;
    VMDrawTextInfoToFont(&target, info);
    EXPECT_EQ(target.Name, u"IPAPGothic"_s);
    EXPECT_EQ(target.Size, -48);
    EXPECT_EQ(target.Color, 0x00FF00);
    EXPECT_TRUE(target.Bold);
    EXPECT_TRUE(target.Italic);
    // A null target must simply be ignored.
    VMDrawTextInfoToFont(nullptr, info);
}
