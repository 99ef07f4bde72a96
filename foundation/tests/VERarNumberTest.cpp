/*
 * Checks the text and number helpers against tables of input and expected result, streaming the
 * input into each message so that a failing row can be told apart. Formatting runs under a locale
 * that TVMLocaleScope installs for one block, because separators follow the user's locale.
 * Parsing, calculating and fraction tests also pin what is left in the output variable, which is
 * preloaded with a wrong value so that a function that forgets to write it is caught.
 */
#include "VERarNumber.h"
#include "VMTestUtil.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Japanese and English share the comma for thousands and the dot for decimals, so one expected
// table serves both. German swaps the two marks and shows that the locale is really consulted.
const QLocale Japanese(QLocale::Japanese, QLocale::Japan);
const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale German(QLocale::German, QLocale::Germany);

}  // namespace

TEST(VERarNumber, FormatSizePicksTheUnitStrictlyExceeded)
{
    struct Case { qint64 bytes; QString text; };
    // A size moves to the next unit when it is greater than that unit, not when it is equal.
    // 1048576 is exactly 1 MB and therefore shows as 1,024.00 KB, while 1536 / 1024 gives 1.50 KB.
    // GB is the largest unit here, so 5497558138880 becomes 5,120.00 GB.
    const Case cases[] = {
        {0, u"0 B"_s},
        {500, u"500 B"_s},
        {1024, u"1024 B"_s},  // exactly one unit stays in the smaller one
        {1536, u"1.50 KB"_s},
        {1048576, u"1,024.00 KB"_s},
        {1073741824, u"1,024.00 MB"_s},
        {1610612736, u"1.50 GB"_s},
        {5497558138880, u"5,120.00 GB"_s},
    };
    for (const QLocale& locale : {Japanese, English}) {
        TVMLocaleScope scope(locale);
        for (const Case& c : cases) EXPECT_EQ(VMFormatSize(c.bytes), c.text) << c.bytes;
        // Passing false drops the blank between number and unit.
        EXPECT_EQ(VMFormatSize(1610612736, false), u"1.50GB"_s);
        EXPECT_EQ(VMFormatSize(500, false), u"500B"_s);
    }
}

TEST(VERarNumber, NumbersUseTheUserLocaleSeparators)
{
    {
        TVMLocaleScope scope(English);
        EXPECT_EQ(VMFormatNumber(-1234567), u"-1,234,567"_s);
        EXPECT_EQ(VMFormatNumber(999), u"999"_s);
        EXPECT_EQ(VMFormatNumber(1000), u"1,000"_s);
        // The smallest qint32 has no positive counterpart in 32 bits, so formatting it by negating
        // first would overflow.
        EXPECT_EQ(VMFormatNumber(std::numeric_limits<qint32>::min()), u"-2,147,483,648"_s);
        // These three divide by a fixed unit and append no unit name: 1536000 / 1024 is 1,500.00.
        EXPECT_EQ(VMFormatKB(1536000), u"1,500.00"_s);
        EXPECT_EQ(VMFormatMB(1572864), u"1.50"_s);
        EXPECT_EQ(VMFormatGB(0), u"0.00"_s);
    }
    TVMLocaleScope scope(German);
    EXPECT_EQ(VMFormatNumber(1234567), u"1.234.567"_s);
    EXPECT_EQ(VMFormatKB(1536000), u"1.500,00"_s);
    EXPECT_EQ(VMFormatSize(1610612736), u"1,50 GB"_s);
}

TEST(VERarNumber, IsInteger)
{
    struct Case { QString text; bool integer; };
    // Leading blanks, one sign and the prefixes $, 0x and x are accepted, but trailing blanks are
    // not. The range is that of a signed 64-bit integer for hex as well: $8000000000000000 is one
    // above the maximum and is refused instead of wrapping to a negative number.
    const Case cases[] = {
        {u"12"_s, true},
        {u"  -12"_s, true},
        {u"+7"_s, true},
        {u"$1F"_s, true},
        {u"0x1F"_s, true},
        {u"0X1f"_s, true},
        {u"x1F"_s, true},
        {u"-$10"_s, true},
        {u"0"_s, true},
        {u"9223372036854775807"_s, true},
        {u"-9223372036854775808"_s, true},
        {u"$7FFFFFFFFFFFFFFF"_s, true},
        {u""_s, false},
        {u" "_s, false},
        {u"-"_s, false},
        {u"$"_s, false},
        {u"0x"_s, false},
        {u"12 "_s, false},
        {u"1.0"_s, false},
        {u"1e3"_s, false},
        {u"12a"_s, false},
        {u"9223372036854775808"_s, false},
        {u"-9223372036854775809"_s, false},
        {u"$8000000000000000"_s, false},
        {u"99999999999999999999"_s, false},
    };
    for (const Case& c : cases) EXPECT_EQ(VMIsInteger(c.text), c.integer) << c.text.toStdString();
}

TEST(VERarNumber, IsNumeric)
{
    struct Case { QString text; bool numeric; };
    // One leading minus is allowed but no plus and no blank, and a dot needs a digit on both
    // sides.
    const Case cases[] = {
        {u"12.5"_s, true},
        {u"-0.5"_s, true},
        {u"7"_s, true},
        {u"-"_s, true},  // nothing is left to fail once the sign is gone
        {u".5"_s, false},
        {u"5."_s, false},
        {u"1.2.3"_s, false},
        {u"a5"_s, false},
        {u""_s, false},
        {u"+5"_s, false},
        {u" 5"_s, false},
        {u"--5"_s, false},
        {u"１２"_s, false},  // full-width digits are not decimal digits here
    };
    for (const Case& c : cases) EXPECT_EQ(VMIsNumeric(c.text), c.numeric) << c.text.toStdString();
}

TEST(VERarNumber, CalcExpressionEvaluates)
{
    struct Case { QString text; double value; };
    // A sign may stand directly before a number, so +2--3 is read as 2 - (-3) = 5. Blanks, tabs
    // and line ends are tolerated after the expression.
    const Case cases[] = {
        {u"1+2*3"_s, 7},
        {u"2*(3+4)"_s, 14},
        {u"10/4"_s, 2.5},
        {u"-3*2"_s, -6},
        {u"10-4-3"_s, 3},  // left to right
        {u"100/10/5"_s, 2},
        {u"1.25*4"_s, 5},
        {u"3."_s, 3},
        {u"+2--3"_s, 5},
        {u"((2))"_s, 2},
        {u"1+2 "_s, 3},
        {u"1+2\t\r\n"_s, 3},
    };
    for (const Case& c : cases) {
        double value = -1;
        EXPECT_TRUE(VMCalcExpression(c.text, value)) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(value, c.value) << c.text.toStdString();
    }
}

TEST(VERarNumber, CalcExpressionRefusesWithZero)
{
    // Blanks before or inside the expression, a sign before a bracket and a decimal comma are
    // refused. Division by zero fails both as a literal and when the divisor is computed, as in
    // 1/(2-2).
    const QString refused[] = {
        u"1/0"_s, u"1 + 2"_s, u" 1+2"_s, u"(1+2"_s, u"1+2)"_s, u""_s, u"abc"_s,
        u"1+"_s, u"2*(3+)"_s, u"-(3)"_s, u"1,5"_s, u"1/(2-2)"_s,
    };
    for (const QString& text : refused) {
        double value = 42;
        EXPECT_FALSE(VMCalcExpression(text, value)) << text.toStdString();
        EXPECT_EQ(value, 0.0) << text.toStdString();
    }
}

TEST(VERarNumber, CalcExpressionSurvivesDeepBrackets)
{
    double value = 0;
    const QString nested = QString(50, u'(') + u"6"_s + QString(50, u')');
    EXPECT_TRUE(VMCalcExpression(nested, value));
    EXPECT_EQ(value, 6.0);

    // A hostile settings value must not exhaust the stack.
    const QString hostile = QString(1000000, u'(') + u"1"_s + QString(1000000, u')');
    // Resetting to 42 proves that the refusal itself writes the zero. Fifty levels must work and a
    // million must fail, so any limit on nesting has to lie between them.
    value = 42;
    EXPECT_FALSE(VMCalcExpression(hostile, value));
    EXPECT_EQ(value, 0.0);
}

TEST(VERarNumber, HexToByteAndColor)
{
    struct ByteCase { QString text; int value; };
    // Exactly two characters are expected, so F and FFF give 0 although their digits are valid.
    // Within two characters the valid digits count: 1G gives 1 and $F gives 15.
    const ByteCase bytes[] = {
        {u"FF"_s, 255}, {u"0a"_s, 10}, {u"$F"_s, 15}, {u"1G"_s, 1}, {u"GG"_s, 0},
        {u"F"_s, 0}, {u"FFF"_s, 0}, {u""_s, 0}, {u"$$"_s, 0},
    };
    for (const ByteCase& c : bytes) EXPECT_EQ(VMHexToByte(c.text), c.value) << c.text.toStdString();

    struct ColorCase { QString text; TColor color; };
    // FF8000 is red 255 plus green 128 * 256, which makes 33023; blue lands in the third byte. A
    // text that is not six characters long gives 16777215, while bad digits in a text of the right
    // length give 0.
    const ColorCase colors[] = {
        {u"FF8000"_s, 33023},  // red in the low byte
        {u"0000FF"_s, 16711680},
        {u"000000"_s, 0},
        {u"GG0000"_s, 0},
        {u"FFF"_s, 16777215},
        {u"FF80000"_s, 16777215},
        {u""_s, 16777215},
    };
    for (const ColorCase& c : colors) EXPECT_EQ(VMHexToColor(c.text), c.color) << c.text.toStdString();
}

TEST(VERarNumber, PercentAndRound)
{
    EXPECT_EQ(VMPercent(1, 3), 33);
    EXPECT_EQ(VMPercent(2, 3), 66);  // truncated, not rounded
    EXPECT_EQ(VMPercent(5, 5), 100);
    // 9 of 5 would be 180 and is capped at 100; a total of zero gives 0 instead of dividing.
    EXPECT_EQ(VMPercent(9, 5), 100);
    EXPECT_EQ(VMPercent(7, 0), 0);
    EXPECT_EQ(VMPercent(0, 7), 0);
    EXPECT_EQ(VMPercent(999, 1000), 99);
    EXPECT_EQ(VMPercent(-1, 3), -33);  // toward zero

    struct Case { double value; qint64 rounded; };
    // Halves round away from zero, so -2.5 becomes -3. NaN gives 0 and values outside the qint64
    // range stop at its limits, since casting them directly is undefined in C++.
    const Case cases[] = {
        {2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-2.4999, -2}, {0.0, 0}, {1e10 + 0.5, 10000000001LL},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, std::numeric_limits<qint64>::max()},
        {-1e300, std::numeric_limits<qint64>::min()},
    };
    for (const Case& c : cases) EXPECT_EQ(VMRound(c.value), c.rounded) << c.value;
}

TEST(VERarNumber, FloatToFraction)
{
    struct Case { double value; QString text; };
    // 1.0 / 3.0 has no exact binary form and must still come out as 1/3. The sign does not reach
    // the text: -0.25 gives 1/4.
    const Case cases[] = {
        {0.125, u"1/8"_s},
        {0.4, u"1/5"_s},
        {3, u"1/1"_s},
        {1.0 / 3.0, u"1/3"_s},
        {1.0 / 8000.0, u"1/8000"_s},
        {0.1, u"1/10"_s},
        {-0.25, u"1/4"_s},
    };
    for (const Case& c : cases) {
        QString text;
        EXPECT_TRUE(VMFloatToFraction(c.value, text)) << c.value;
        EXPECT_EQ(text, c.text) << c.value;
    }
}

TEST(VERarNumber, FloatToFractionEndsForValuesWithoutShortForm)
{
    const double values[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        0.0001234567,  // needs a denominator of 10^10
        1e300,
    };
    for (const double value : values) {
        // The old text must be cleared on failure, or a caller would show the fraction of an
        // earlier value.
        QString text = u"stale"_s;
        EXPECT_FALSE(VMFloatToFraction(value, text)) << value;  // an endless search hangs here
        EXPECT_TRUE(text.isEmpty()) << value;
    }
}

TEST(VERarNumber, Rectangles)
{
    const TRect r{10, 20, 110, 70};
    EXPECT_EQ(VMRectWidth(r), 100);
    EXPECT_EQ(VMRectHeight(r), 50);
    EXPECT_FALSE(VMIsRectEmpty(r));
    // A rectangle is empty without width, without height, or when its right edge lies left of its
    // left edge, as with 5 and 10.
    EXPECT_TRUE(VMIsRectEmpty(TRect{10, 20, 10, 70}));
    EXPECT_TRUE(VMIsRectEmpty(TRect{10, 20, 110, 20}));
    EXPECT_TRUE(VMIsRectEmpty(TRect{10, 20, 5, 70}));

    // Each side moves by the given amount: 5 widens 10..110 to 5..115, and -5 narrows 20..70 to
    // 25..65. By the same rule -25 closes the height of 50 to nothing.
    EXPECT_TRUE(VMSameRect(VMInflateRect(r, 5, -5), TRect{5, 25, 115, 65}));
    EXPECT_FALSE(VMSameRect(r, TRect{10, 20, 110, 71}));
    EXPECT_TRUE(VMIsRectEmpty(VMInflateRect(r, 0, -25)));
}
