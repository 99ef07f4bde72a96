/*
 * Measures text in pixels, either from font metrics or by drawing it turned and looking for the
 * ink. Both ways use surfaces of the same resolution and fonts passed through the same face
 * substitution, so their results can be compared. Vertical text is split into lines, each measured
 * turned, and the extents are added up.
 */
#include "VERarTextExtent.h"

#include "VERarArray.h"
#include "VERarString.h"
#include "VMException.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Text is measured and drawn at the screen resolution the layouts were made for.
constexpr int kDotsPerMeter96Dpi = 3780;

// Sizes below 1 are raised to 1, since an image without pixels would be null and raise the
// exception. 3780 dots per metre times 0.0254 is about 96 dots per inch.
QImage MakeSurface(int AWidth, int AHeight)
{
    QImage image(qMax(AWidth, 1), qMax(AHeight, 1), QImage::Format_RGB32);
    if (image.isNull()) throw Exception(u"Create Canvas Failure"_s);
    image.setDotsPerMeterX(kDotsPerMeter96Dpi);
    image.setDotsPerMeterY(kDotsPerMeter96Dpi);
    return image;
}

// The Windows faces that layouts name, resolved to the Japanese faces installed here.
void RegisterFaceSubstitutes()
{
    static std::once_flag once;
    // The substitution table belongs to the whole process, and several threads may measure at
    // once, so it is filled a single time.
    std::call_once(once, [] {
        const QStringList gothic{u"IPAGothic"_s, u"Noto Sans CJK JP"_s, u"Noto Sans Mono CJK JP"_s};
        const QStringList proportional{u"IPAPGothic"_s, u"Noto Sans CJK JP"_s};
        QFont::insertSubstitutions(u"ＭＳ ゴシック"_s, gothic);
        QFont::insertSubstitutions(u"MS Gothic"_s, gothic);
        QFont::insertSubstitutions(u"ＭＳ　Ｐゴシック"_s, proportional);
        QFont::insertSubstitutions(u"MS PGothic"_s, proportional);
    });
}

QSize LayoutExtent(const QString& AText, const QFont& AFont)
{
    QImage surface = MakeSurface(1, 1);
    const QFontMetrics metrics(VMMeasuringFont(AFont), &surface);
    const QRect rect = metrics.boundingRect(QRect(), Qt::AlignLeft | Qt::AlignTop, AText);
    return rect.size();
}

}  // namespace

QFont VMMeasuringFont(const QFont& AFont)
{
    RegisterFaceSubstitutes();
    QFont font(AFont);
    const QString family = VMHorizontalFaceName(font.family());
    if (family != font.family()) font.setFamily(family);
    return font;
}

QString VMHorizontalFaceName(const QString& AFaceName)
{
    return AFaceName.startsWith(u'@') ? AFaceName.mid(1) : AFaceName;
}

QSize VMGetTextExtent(const QString& AText, const QFont& AFont, bool APerLine)
{
    TVMLineExtents lines;
    return VMGetTextExtent(AText, AFont, APerLine, lines);
}

QSize VMGetTextExtent(const QString& AText, const QFont& AFont, bool APerLine, TVMLineExtents& ALines)
{
    if (AText.isEmpty()) return {0, 0};
    if (!APerLine) return LayoutExtent(AText, AFont);

    QStringList texts;
    // Line breaks are first brought to one form, so that a single separator splits them all.
    VMSplitString(VMReplaceLineBreaks(AText, u"\r\n"_s), u"\r\n"_s, texts, true);
    VMReverseStrings(texts);
    TVMLineExtents lines;
    lines.reserve(texts.size());
    QSize total(0, 0);
    for (const QString& text : std::as_const(texts)) {
        const QSize extent = VMGetRotatedTextExtent(text, AFont, true);
        lines.append({text, extent.width(), extent.height()});
        // Adds widths and heights alike: lines of 20 x 100 and 18 x 60 give 38 x 160, not the
        // height of the longest line.
        total += extent;
    }
    // Handed over after the last line is measured, so an exception on the way leaves the caller's
    // list as it was.
    ALines = lines;
    return total;
}

QSize VMGetRotatedTextExtent(const QString& AText, const QFont& AFont, bool ARotated)
{
    if (AText.isEmpty()) return {0, 0};
    const QSize layout = LayoutExtent(AText, AFont);
    const int w = layout.width();
    const int h = layout.height();
    if (w == 0 || h == 0) return {0, 0};
    if (!ARotated) return layout;

    // Turned text swaps its sides, and doubling both leaves room for ink outside the layout cell:
    // a layout of 100 x 20 gets a bitmap of 40 x 200.
    QImage bitmap = MakeSurface(2 * h, 2 * w);
    bitmap.fill(Qt::white);
    {
        QPainter painter;
        if (!painter.begin(&bitmap)) throw Exception(u"Canvas Lock Failure"_s);
        const QFont font = VMMeasuringFont(AFont);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // A quarter turn clockwise: the text runs downwards and the bottom of its cell lies
        // on the left edge.
        painter.rotate(90);
        const QFontMetrics metrics(font, &bitmap);
        // After the turn, a baseline at -descent lies descent pixels right of the left edge, which
        // puts the cell bottom at x = 0.
        painter.drawText(QPointF(0, -metrics.descent()), AText);
    }

    int width = -1;
    int height = -1;
    const int rows = bitmap.height();
    const int columns = bitmap.width();
    // Scanning from the bottom, the first row with ink fixes the height. Higher rows can still
    // widen the result, each by its rightmost inked pixel.
    for (int y = rows - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(bitmap.constScanLine(y));
        for (int x = columns - 1; x >= 0; --x) {
            // The top byte carries no colour in this format and is masked out of the comparison
            // with white.
            if ((row[x] & 0x00FFFFFFu) != 0x00FFFFFFu) {
                width = qMax(width, x + 1);
                if (height < 0) height = y + 1;
                break;
            }
        }
    }
    // No ink, as with spaces alone: the layout size with its sides swapped.
    if (width < 0) return {h, w};
    return {width, height};
}
