/*
 * Checks text measuring through relations between results instead of fixed pixel numbers, because
 * the sizes depend on the installed fonts. Plain layout sizes serve as the yardstick for turned
 * text, and turned single lines as the yardstick for the per-line lists.
 */
#include "VERarTextExtent.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The size is set in pixels, so the results do not depend on the screen resolution.
QFont TestFont()
{
    QFont font(u"ＭＳ ゴシック"_s);
    font.setPixelSize(24);
    return font;
}

}  // namespace

TEST(VERarTextExtent, EmptyTextIsZeroAndLeavesTheLinesAlone)
{
    // The list starts with an entry so that clearing it for empty text would be noticed.
    TVMLineExtents lines{{u"keep"_s, 1, 2}};
    EXPECT_EQ(VMGetTextExtent(QString(), TestFont(), true, lines), QSize(0, 0));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].Text, u"keep"_s);
    EXPECT_EQ(VMGetTextExtent(QString(), TestFont(), false), QSize(0, 0));
    EXPECT_EQ(VMGetRotatedTextExtent(QString(), TestFont(), true), QSize(0, 0));
}

TEST(VERarTextExtent, LayoutSizeIsTheWidestLineAndAllLineHeights)
{
    const QSize longLine = VMGetTextExtent(u"写真プリント"_s, TestFont(), false);
    const QSize shortLine = VMGetTextExtent(u"写真"_s, TestFont(), false);
    ASSERT_GT(longLine.width(), shortLine.width());
    ASSERT_GT(longLine.height(), 0);
    const QSize both = VMGetTextExtent(u"写真\n写真プリント"_s, TestFont(), false);
    EXPECT_EQ(both.width(), longLine.width());
    // Two pixels of tolerance allow for rounding when line heights are added.
    EXPECT_GE(both.height(), 2 * longLine.height() - 2);
    EXPECT_LE(both.height(), 2 * longLine.height() + 2);
    EXPECT_EQ(VMGetRotatedTextExtent(u"写真"_s, TestFont(), false), shortLine);
}

TEST(VERarTextExtent, TurnedInkRunsDownwardsWithinTheTurnedLayout)
{
    const QSize layout = VMGetTextExtent(u"写真プリント"_s, TestFont(), false);
    const QSize turned = VMGetRotatedTextExtent(u"写真プリント"_s, TestFont(), true);
    // The line now runs down the page: its length is the height, its cell the width.
    EXPECT_GT(turned.height(), turned.width());
    EXPECT_LE(turned.width(), layout.height() + 1);
    EXPECT_LE(turned.height(), layout.width() + 1);
    // Ink can be shorter than the layout, but more than half the length rules out a result that
    // covers only part of the line.
    EXPECT_GT(turned.height(), layout.width() / 2);
}

TEST(VERarTextExtent, TextWithoutInkKeepsTheTurnedLayoutSize)
{
    const QSize layout = VMGetTextExtent(u"   "_s, TestFont(), false);
    ASSERT_GT(layout.width(), 0);
    // Blanks leave no ink to measure, so the layout size is used with width and height exchanged.
    EXPECT_EQ(VMGetRotatedTextExtent(u"   "_s, TestFont(), true), layout.transposed());
}

TEST(VERarTextExtent, PerLineRunsFromTheLastLineAndSumsTheLines)
{
    TVMLineExtents lines;
    // Each \r\n counts as one break, and the empty middle line keeps its own entry with zero size.
    const QSize total = VMGetTextExtent(u"一行目\r\n\r\n三行目の文字"_s, TestFont(), true, lines);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].Text, u"三行目の文字"_s);
    EXPECT_EQ(lines[1].Text, QString());
    EXPECT_EQ(lines[2].Text, u"一行目"_s);
    EXPECT_EQ(lines[1].Width, 0);
    EXPECT_EQ(lines[1].Height, 0);
    int width = 0, height = 0;
    for (const TVMLineExtent& line : lines) {
        const QSize single = VMGetRotatedTextExtent(line.Text, TestFont(), true);
        EXPECT_EQ(QSize(line.Width, line.Height), single) << line.Text.toStdString();
        width += line.Width;
        height += line.Height;
    }
    // Both directions are sums, so the width is not that of the widest line.
    EXPECT_EQ(total, QSize(width, height));
    // Turned text grows in height with its length, so the longer last line, listed first, is the
    // taller one.
    EXPECT_GT(lines[0].Height, lines[2].Height);
}

TEST(VERarTextExtent, VerticalFaceNamesMeasureLikeTheirHorizontalFace)
{
    EXPECT_EQ(VMHorizontalFaceName(u"@ＭＳ ゴシック"_s), u"ＭＳ ゴシック"_s);
    EXPECT_EQ(VMHorizontalFaceName(u"ＭＳ ゴシック"_s), u"ＭＳ ゴシック"_s);
    QFont vertical = TestFont();
    vertical.setFamily(u"@ＭＳ ゴシック"_s);
    // The leading @ marks a vertical face and must not change the measured size.
    EXPECT_EQ(VMGetRotatedTextExtent(u"縦書き"_s, vertical, true),
              VMGetRotatedTextExtent(u"縦書き"_s, TestFont(), true));
}

TEST(VERarTextExtent, WindowsFacesResolveToAnInstalledJapaneseFace)
{
    // QFontInfo reports the font really used, which can differ from the one requested.
    const QFontInfo info(VMMeasuringFont(TestFont()));
    EXPECT_TRUE(QFontDatabase::writingSystems(info.family()).contains(QFontDatabase::Japanese))
        << info.family().toStdString();
}
