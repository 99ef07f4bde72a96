/*
 * Turns numbers into text for display, tests and reads numbers written as text, and does small
 * arithmetic on percentages, rounding and rectangles. The size formatters choose a unit and pass
 * through formatGrouped, which applies the user locale's separators; the tests and parsers accept
 * ASCII digits only and ignore the locale. VMCalcExpression runs a recursive descent parser that
 * lives for one call and reports errors through a flag. Nothing is kept between calls.
 */
#include "VERarNumber.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Doubles, so that dividing a byte count by them keeps the fraction.
constexpr double KB = 1024.0;
constexpr double MB = 1048576.0;
constexpr double GB = 1073741824.0;

// Largest denominator VMFloatToFraction tries (shutter speeds go to 1/64000 and a little
// beyond); past it the value has no short "1/n" form.
constexpr qint64 MaxFractionDenominator = 100000;

// Bracket nesting VMCalcExpression follows before it gives up (keeps the stack bounded).
constexpr int MaxExpressionDepth = 256;

// Digits with the user locale's thousands separator every three places.
QString groupDigits(const QString& ADigits)
{
    // Takes bare digits without sign or decimals. A separator goes in wherever the digits still to
    // come are a multiple of three: "1234567" gets one before the 2 and one before the 5.
    const QString sep = QLocale().groupSeparator();
    QString result;
    const qsizetype n = ADigits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) result += sep;
        result += ADigits[i];
    }
    return result;
}

// AValue as "#,##0" or "#,##0.00"-like with ADecimals places, in the user locale.
QString formatGrouped(double AValue, int ADecimals)
{
    // QString::number writes "." whatever the locale, so the text can be split there before the
    // locale's own signs go in. The minus is left off here and decided last.
    const QString plain = QString::number(std::fabs(AValue), 'f', ADecimals);
    const qsizetype dot = plain.indexOf(u'.');
    QString result = groupDigits(dot < 0 ? plain : plain.left(dot));
    if (dot >= 0) result += QLocale().decimalPoint() + plain.mid(dot + 1);
    // Looks at the rounded text, so -0.001 with two places shows as zero without a minus.
    const bool nonZero = std::any_of(plain.cbegin(), plain.cend(),
                                     [](QChar c) { return c >= u'1' && c <= u'9'; });
    if (AValue < 0 && nonZero) result.prepend(u'-');
    return result;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Narrower than QChar::isDigit, which also takes digits of other scripts; the callers subtract
// u'0' and need ASCII.
bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Recursive descent over the unchanged text; errors set a flag and parsing goes on.
class TExpressionParser
{
public:
    explicit TExpressionParser(const QString& AText) : FText(AText) {}

    bool Evaluate(double& AValue)
    {
        const double value = Expression();
        // Only blanks and control characters may follow the expression.
        for (qsizetype i = FPos; i < FText.size(); ++i)
            if (FText[i].unicode() > u' ') FError = true;
        AValue = FError ? 0.0 : value;
        return !FError;
    }

private:
    // The null character returned at the end matches no operator, digit or bracket, so the parsing
    // loops stop there without a bounds check of their own.
    QChar Peek() const { return FPos < FText.size() ? FText[FPos] : QChar(); }

    // Multiplication binds tighter because Term consumes whole products first: 2+3*4 gives 14.
    // Operators of equal rank run from the left, so 8-3-2 gives 3. Blanks are not skipped, so "1 +
    // 2" stops at the first blank and Evaluate rejects the rest.
    double Expression()
    {
        double value = Term();
        while (Peek() == u'+' || Peek() == u'-') {
            const bool add = FText[FPos++] == u'+';
            const double term = Term();
            value = add ? value + term : value - term;
        }
        return value;
    }

    double Term()
    {
        double value = Factor();
        while (Peek() == u'*' || Peek() == u'/') {
            const bool multiply = FText[FPos++] == u'*';
            const double factor = Factor();
            if (multiply)
                value *= factor;
            else if (factor == 0.0)
                FError = true;
            else
                value /= factor;
        }
        return value;
    }

    double Factor()
    {
        if (Peek() != u'(') return Number();
        if (++FDepth > MaxExpressionDepth) {
            FError = true;
            // Jumping to the end leaves the open levels nothing to read, so they unwind at once.
            // The missing brackets only set the flag again.
            FPos = FText.size();
            return 0.0;
        }
        ++FPos;
        const double value = Expression();
        if (Peek() == u')')
            ++FPos;
        else
            FError = true;
        --FDepth;
        return value;
    }

    double Number()
    {
        bool negative = false;
        // A sign belongs to a number, not to a bracket: 2*-3 is accepted, -(2) is an error. Digits
        // must come before a point, so ".5" fails while "5." reads as 5.
        if (Peek() == u'+' || Peek() == u'-') negative = FText[FPos++] == u'-';
        if (!isDigit(Peek())) {
            FError = true;
            return 0.0;
        }
        double value = 0.0;
        while (isDigit(Peek())) value = value * 10 + (FText[FPos++].unicode() - u'0');
        if (Peek() == u'.') {
            ++FPos;
            double f = 1.0;
            while (isDigit(Peek())) {
                f *= 0.1;
                value += (FText[FPos++].unicode() - u'0') * f;
            }
        }
        return negative ? -value : value;
    }

    // A reference, so the text must outlive the parser.
    const QString& FText;
    qsizetype FPos = 0;
    int FDepth = 0;
    bool FError = false;
};

}  // namespace

QString VMFormatNumber(qint32 AValue)
{
    return formatGrouped(AValue, 0);
}

QString VMFormatGB(qint64 ABytes)
{
    return formatGrouped(double(ABytes) / GB, 2);
}

QString VMFormatMB(qint64 ABytes)
{
    return formatGrouped(double(ABytes) / MB, 2);
}

QString VMFormatKB(qint64 ABytes)
{
    return formatGrouped(double(ABytes) / KB, 2);
}

QString VMFormatSize(qint64 ABytes, bool AKeepSpaces)
{
    const double b = double(ABytes);
    QString text;
    // The comparison is strict, so exactly 1024 bytes stay "1024 B" and 1536 become "1.50 KB" in
    // an English locale. Negative counts fall through to bytes.
    if (b / GB > 1)
        text = VMFormatGB(ABytes) + u" GB"_s;
    else if (b / MB > 1)
        text = VMFormatMB(ABytes) + u" MB"_s;
    else if (b / KB > 1)
        text = VMFormatKB(ABytes) + u" KB"_s;
    else
        text = QString::number(ABytes) + u" B"_s;
    if (!AKeepSpaces) text.remove(u' ');
    return text;
}

QString VMBoolToStr(bool AValue, bool AAsWords)
{
    if (AAsWords) return AValue ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    return AValue ? QStringLiteral("1") : QStringLiteral("0");
}

bool VMIsInteger(const QString& AText)
{
    const qsizetype n = AText.size();
    qsizetype i = 0;
    while (i < n && AText[i] == u' ') ++i;
    bool negative = false;
    if (i < n && (AText[i] == u'+' || AText[i] == u'-')) negative = AText[i++] == u'-';
    int base = 10;
    if (i < n && (AText[i] == u'$' || AText[i] == u'x' || AText[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && AText[i] == u'0' && (AText[i + 1] == u'x' || AText[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix without digits, such as "-" or "0x", is no integer.
    if (i >= n) return false;
    // The negative range reaches one further than the positive one, in hexadecimal as well.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 value = 0;
    for (; i < n; ++i) {
        const int d = base == 16 ? hexDigit(AText[i]) : (isDigit(AText[i]) ? AText[i].unicode() - u'0' : -1);
        if (d < 0) return false;
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap unnoticed.
        // With 922337203685477580 read so far, a next digit 7 still fits; 8 fits only after a
        // minus.
        if (value > (limit - quint64(d)) / quint64(base)) return false;
        value = value * quint64(base) + quint64(d);
    }
    return true;
}

bool VMIsNumeric(const QString& AText)
{
    if (AText.isEmpty() || AText.startsWith(u'.') || AText.endsWith(u'.')) return false;
    const QString rest = AText.startsWith(u'-') ? AText.mid(1) : AText;
    if (rest.count(u'.') > 1) return false;
    return std::all_of(rest.cbegin(), rest.cend(), [](QChar c) { return isDigit(c) || c == u'.'; });
}

bool VMCalcExpression(const QString& AText, double& AValue)
{
    return TExpressionParser(AText).Evaluate(AValue);
}

int VMHexToByte(const QString& AText)
{
    if (AText.size() != 2) return 0;
    const qsizetype start = AText.startsWith(u'$') ? 1 : 0;
    int value = 0;
    for (qsizetype i = start; i < AText.size(); ++i) {
        const int d = hexDigit(AText[i]);
        // Stops at the first character that is no hex digit and keeps what was read: "1G" gives 1,
        // and "$F" gives 15.
        if (d < 0) break;
        value = value * 16 + d;
    }
    return value;
}

TColor VMHexToColor(const QString& AText)
{
    if (AText.size() != 6) return 16777215;
    const int red = VMHexToByte(AText.mid(0, 2)) & 0xFF;
    const int green = VMHexToByte(AText.mid(2, 2)) & 0xFF;
    const int blue = VMHexToByte(AText.mid(4, 2)) & 0xFF;
    // Red lands in the lowest byte although it comes first in the text: "FF8000" gives 255 + 128 *
    // 256 = 33023. The value returned for a wrong length has all three channels at 255.
    return red + green * 256 + blue * 65536;
}

int VMPercent(qint64 APart, qint64 ATotal)
{
    if (ATotal == 0) return 0;
    if (APart >= ATotal) return 100;
    // Cut, not rounded, so 999 of 1000 shows 99. Multiplying as double avoids an overflow with
    // large byte counts.
    return int(std::trunc(double(APart) * 100.0 / double(ATotal)));
}

qint64 VMRound(double AValue)
{
    if (std::isnan(AValue)) return 0;
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double shifted = std::trunc(AValue >= 0 ? AValue + 0.5 : AValue - 0.5);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // Converting a double outside the qint64 range is undefined, so such values are clamped first.
    // -2^63 itself fits, hence the strict comparison for the lower end.
    if (shifted >= limit) return std::numeric_limits<qint64>::max();
    if (shifted < -limit) return std::numeric_limits<qint64>::min();
    return qint64(shifted);
}

bool VMFloatToFraction(double AValue, QString& AText)
{
    AText.clear();
    if (!std::isfinite(AValue)) return false;
    char buffer[32];
    // Counting up finds the smallest n that fits: 0.008 is first whole at 125 and gives "1/125".
    // Fifteen significant digits hide the binary rounding error of the product.
    for (qint64 n = 1; n <= MaxFractionDenominator; ++n) {
        // The number text without the locale's decimal separator: a text that has one
        // is no integer text whatever the separator is.
        std::snprintf(buffer, sizeof buffer, "%.15g", AValue * double(n));
        if (VMIsInteger(QString::fromLatin1(buffer))) {
            AText = QStringLiteral("1/") + QString::number(n);
            return true;
        }
    }
    return false;
}

int VMRectWidth(const TRect& ARect)
{
    return ARect.Right - ARect.Left;
}

int VMRectHeight(const TRect& ARect)
{
    return ARect.Bottom - ARect.Top;
}

bool VMIsRectEmpty(const TRect& ARect)
{
    // Reversed edges count as empty too, where the width or height would be negative.
    return ARect.Right <= ARect.Left || ARect.Bottom <= ARect.Top;
}

bool VMSameRect(const TRect& A, const TRect& B)
{
    return A.Left == B.Left && A.Top == B.Top && A.Right == B.Right && A.Bottom == B.Bottom;
}

TRect VMInflateRect(const TRect& ARect, int ADx, int ADy)
{
    // Each side moves, so the width changes by twice ADx. Negative amounts shrink and can cross
    // the edges: 10 to 20 shrunk by 6 becomes 16 to 14, which VMIsRectEmpty reports as empty.
    return TRect{ARect.Left - ADx, ARect.Top - ADy, ARect.Right + ADx, ARect.Bottom + ADy};
}
