/*
 * Measures a text or draws it onto a bitmap, both through VMDrawText and one record whose
 * DT_CALCRECT bit chooses the pass. Measuring writes the size into Area and the columns of a
 * vertical text into Lines; drawing then needs that Area and the bit cleared. Drawing turns the
 * text into outlines, paints them on a transparent work surface, rotates that and puts it into the
 * target. Both passes take their font from VMMakeQFont and lay out on a surface of the same
 * resolution, so their sizes agree. The cache in CellPerEm is the one state kept here between
 * calls, guarded by a mutex.
 */
#include "VMMediaLibText.h"

#include "VERarString.h"
#include "VMException.h"
#include "VMMediaLib.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <mutex>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

// Text is laid out at the screen resolution the layouts were made for.
constexpr int kDotsPerMeter96Dpi = 3780;
constexpr int kDefaultPointSize = 12;
// Large, so that rounding in the font's metrics hardly affects the ratio taken from them.
constexpr int kReferencePixelSize = 1000;

// Multiplies in 64 bits and rounds to the nearest whole number, halves away from zero: 11 * 96 /
// 72 is 14.67 and gives 15.
int MulDiv(int ANumber, int ANumerator, int ADenominator)
{
    const qint64 product = qint64(ANumber) * ANumerator;
    const qint64 half = ADenominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / ADenominator : (product - half) / ADenominator);
}

// At least one pixel each way, since a QImage without size is null and cannot be measured or
// painted on. The pixels are not initialised.
QImage MakeSurface(int AWidth, int AHeight, QImage::Format AFormat)
{
    QImage image(qMax(AWidth, 1), qMax(AHeight, 1), AFormat);
    image.setDotsPerMeterX(kDotsPerMeter96Dpi);
    image.setDotsPerMeterY(kDotsPerMeter96Dpi);
    return image;
}

// Cell height (ascent + descent) per pixel of em size of a face, measured once.
double CellPerEm(const QFont& AFont)
{
    static std::mutex mutex;
    static std::unordered_map<QString, double> cache;
    // The size is left out of the key because the ratio is used for every size of a face.
    const QString key = AFont.family() + (AFont.bold() ? u"|b"_s : u"|"_s) + (AFont.italic() ? u"i"_s : QString());
    {
        // The lock is not held while measuring. Two threads may measure the same face at once;
        // emplace then keeps the first entry.
        std::lock_guard lock(mutex);
        const auto found = cache.find(key);
        if (found != cache.end()) return found->second;
    }
    QFont reference(AFont);
    reference.setPixelSize(kReferencePixelSize);
    const QImage surface = MakeSurface(1, 1, QImage::Format_RGB32);
    const QFontMetricsF metrics(reference, &surface);
    // The fallback of 1.0 keeps VMMakeQFont from dividing by zero.
    const double ratio = metrics.height() > 0 ? metrics.height() / kReferencePixelSize : 1.0;
    std::lock_guard lock(mutex);
    cache.emplace(key, ratio);
    return ratio;
}

// Red is in the lowest byte: 0x0000FF is red and 0xFF0000 is blue. Higher bits are ignored and the
// colour is opaque.
QColor ToQColor(TColor AColor)
{
    return QColor(AColor & 0xFF, (AColor >> 8) & 0xFF, (AColor >> 16) & 0xFF);
}

// Right and Bottom lie one past the last pixel, unlike the corners of a QRect.
int RectWidth(const TRect& ARect)
{
    return ARect.Right - ARect.Left;
}

int RectHeight(const TRect& ARect)
{
    return ARect.Bottom - ARect.Top;
}

// A half turn keeps width and height; these two angles exchange them.
bool IsQuarterTurn(int ARotate)
{
    return ARotate == 90 || ARotate == 270;
}

QStringList SplitLines(const QString& AText)
{
    // The breaks are made uniform first, so a single separator is enough for the split.
    QStringList lines;
    VMSplitString(VMReplaceLineBreaks(AText, u"\r\n"_s), u"\r\n"_s, lines, true);
    return lines;
}

// Horizontal lines as the text drawing lays them out: one cell height per line, each line
// as wide as its advance.
struct THorizontalLayout
{
    QStringList Lines;
    // Parallel to Lines: Widths[i] is the advance of Lines[i].
    QList<int> Widths;
    int LineHeight = 0;
    // Distance from a line's top to its baseline, where the outlines are placed.
    int Ascent = 0;
    int Width = 0;
    int Height = 0;
};

// Used for measuring and again for drawing, there with the drawing font. Three lines of a cell
// height of 16 make a block 48 high, as wide as the widest line.
THorizontalLayout LayoutHorizontal(const QString& AText, const QFont& AFont)
{
    THorizontalLayout layout;
    const QImage surface = MakeSurface(1, 1, QImage::Format_RGB32);
    const QFontMetrics metrics(AFont, &surface);
    layout.Lines = SplitLines(AText);
    layout.LineHeight = metrics.height();
    layout.Ascent = metrics.ascent();
    for (const QString& line : std::as_const(layout.Lines)) {
        const int width = metrics.horizontalAdvance(line);
        layout.Widths.append(width);
        layout.Width = qMax(layout.Width, width);
    }
    layout.Height = layout.LineHeight * int(layout.Lines.size());
    return layout;
}

// The font of the record; for the drawing pass with the weight rules of anti-aliasing.
QFont RecordFont(const TieDrawTextInfo& AInfo, bool AForDrawing)
{
    // Measuring ignores the weight change below, so Area does not depend on AntiAlias.
    QFont font = VMMakeQFont(AInfo.Font, AInfo.Size, AInfo.Bold, AInfo.Italic);
    if (AForDrawing && AInfo.AntiAlias && (!AInfo.Bold || AInfo.Vertical)) font.setWeight(QFont::Medium);
    return font;
}

// A horizontal text keeps Left and Top and sets the other two sides. A vertical one is aligned
// inside the Area passed in, which is therefore input as well as result.
void Calculate(TieDrawTextInfo& AInfo)
{
    const QFont font = RecordFont(AInfo, false);
    if (!AInfo.Vertical) {
        const THorizontalLayout layout = LayoutHorizontal(AInfo.Value, font);
        AInfo.Area.Right = AInfo.Area.Left + layout.Width;
        AInfo.Area.Bottom = AInfo.Area.Top + layout.Height;
    } else {
        const QSize extent = VMGetTextExtent(AInfo.Value, font, true, AInfo.Lines);
        const int w = extent.width();
        const int h = extent.height();
        // Worked out on a copy, since the old Area is still read. Centring 50 pixels in 0..200
        // gives 75..125.
        TRect r = AInfo.Area;
        if (AInfo.DrawFormat & DT_CENTER)
            r.Left = (RectWidth(AInfo.Area) - w) / 2 + AInfo.Area.Left;
        else if (AInfo.DrawFormat & DT_RIGHT)
            r.Left = AInfo.Area.Right - w;
        r.Right = r.Left + w;
        if (AInfo.DrawFormat & DT_VCENTER)
            r.Top = (RectHeight(AInfo.Area) - h) / 2 + AInfo.Area.Top;
        else if (AInfo.DrawFormat & DT_BOTTOM)
            r.Top = AInfo.Area.Bottom - h;
        r.Bottom = r.Top + h;
        AInfo.Area = r;
    }
    // Area describes the turned text as it appears in the target; Draw exchanges the sides back
    // for its work surface.
    if (IsQuarterTurn(AInfo.Rotate)) {
        const int width = RectWidth(AInfo.Area);
        const int height = RectHeight(AInfo.Area);
        AInfo.Area.Right = AInfo.Area.Left + height;
        AInfo.Area.Bottom = AInfo.Area.Top + width;
    }
}

// The outlines of the text in the work rectangle (0, 0, AWidth, AHeight).
QPainterPath TextPath(const TieDrawTextInfo& AInfo, const QFont& AFont, int AWidth, int AHeight)
{
    QPainterPath path;
    if (!AInfo.Vertical) {
        // Laid out anew, because the drawing font may have double size and another weight.
        const THorizontalLayout layout = LayoutHorizontal(AInfo.Value, AFont);
        int top = 0;
        if (AInfo.DrawFormat & DT_VCENTER)
            top = (AHeight - layout.Height) / 2;
        else if (AInfo.DrawFormat & DT_BOTTOM)
            top = AHeight - layout.Height;
        for (int i = 0; i < layout.Lines.size(); ++i) {
            int left = 0;
            if (AInfo.DrawFormat & DT_CENTER)
                left = (AWidth - layout.Widths[i]) / 2;
            else if (AInfo.DrawFormat & DT_RIGHT)
                left = AWidth - layout.Widths[i];
            // addText takes the baseline, hence the ascent: with an ascent of 12 and a line height
            // of 16 the second line's baseline is 28 below the block's top.
            path.addText(QPointF(left, top + i * layout.LineHeight + layout.Ascent), AFont, layout.Lines[i]);
        }
        return path;
    }

    // Columns from left to right, each a line turned a quarter clockwise with the bottom of
    // its cell on the column's left edge; a column is placed by its own measured height.
    const QImage surface = MakeSurface(1, 1, QImage::Format_RGB32);
    const QFontMetrics metrics(AFont, &surface);
    int x = 0;
    for (const TVMLineExtent& line : std::as_const(AInfo.Lines)) {
        int y = 0;
        if (AInfo.DrawFormat & DT_VCENTER)
            y = qMax(0, (AHeight - line.Height) / 2);
        else if (AInfo.DrawFormat & DT_BOTTOM)
            y = qMax(0, AHeight - line.Height);
        QPainterPath column;
        // Raised by the descent, so the cell's bottom lies on y = 0 and, once turned, on the
        // column's left edge.
        column.addText(QPointF(0, -metrics.descent()), AFont, line.Text);
        QTransform transform;
        // The last operation added acts first on the points: the column is turned about its origin
        // and then moved into place.
        transform.translate(x, y);
        transform.rotate(90);
        path.addPath(transform.map(column));
        x += line.Width;
    }
    return path;
}

// The text drawn into a transparent work surface of AWidth x AHeight.
QImage DrawWork(const TieDrawTextInfo& AInfo, const QFont& AFont, int AWidth, int AHeight)
{
    QImage work = MakeSurface(AWidth, AHeight, QImage::Format_ARGB32_Premultiplied);
    // Without this the surface would show whatever its memory held.
    work.fill(Qt::transparent);
    if (AWidth <= 0 || AHeight <= 0) return work;
    const QPainterPath path = TextPath(AInfo, AFont, AWidth, AHeight);
    QPainter painter(&work);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (AInfo.FrameSize > 0) {
        // Filled with the text colour, then outlined with the frame colour over it.
        QPen pen(ToQColor(AInfo.FrameColor), AInfo.FrameSize, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // The pen is centred on the outline, so half of the frame's width lies outside the
        // letters.
        painter.setPen(pen);
    } else {
        // A new painter has a thin black pen, which would outline the text.
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(ToQColor(AInfo.Color));
    painter.drawPath(path);
    return work;
}

// Area gives the place and size in the target; the text is painted upright on a work surface first
// and turned afterwards.
void Draw(TIEBitmap* ABitmap, TieDrawTextInfo& AInfo)
{
    // A record not measured before has no columns, and TextPath would draw nothing. They are
    // measured at normal size, since the doubling below covers them too.
    if (AInfo.Vertical && AInfo.Lines.isEmpty())
        VMGetTextExtent(AInfo.Value, RecordFont(AInfo, false), true, AInfo.Lines);

    int width = RectWidth(AInfo.Area);
    int height = RectHeight(AInfo.Area);
    if (IsQuarterTurn(AInfo.Rotate)) std::swap(width, height);

    // Anti-aliasing draws at double size; the record is put back whatever happens.
    struct TDoubling
    {
        TieDrawTextInfo& Info;
        // Remembered, so the destructor undoes exactly what the constructor did.
        bool Active;
        TDoubling(TieDrawTextInfo& AInfo) : Info(AInfo), Active(AInfo.AntiAlias)
        {
            if (!Active) return;
            Info.Size *= 2;
            Info.FrameSize *= 2;
            for (TVMLineExtent& line : Info.Lines) {
                line.Width *= 2;
                line.Height *= 2;
            }
        }
        ~TDoubling()
        {
            // Halving is exact, as doubled whole numbers are even.
            if (!Active) return;
            Info.Size /= 2;
            Info.FrameSize /= 2;
            for (TVMLineExtent& line : Info.Lines) {
                line.Width /= 2;
                line.Height /= 2;
            }
        }
    };
    QImage work;
    {
        // This block ends the doubling before the record is used again. Area is not doubled; the
        // local width and height are.
        TDoubling doubling(AInfo);
        if (AInfo.AntiAlias) {
            width *= 2;
            height *= 2;
        }
        work = DrawWork(AInfo, RecordFont(AInfo, true), width, height);
    }
    if (width <= 0 || height <= 0) return;
    TIEBitmap drawn;
    drawn.Assign(work);
    if (!VMRotateImage(&drawn, AInfo.Rotate)) throw Exception(u"Cannot turn the text"_s);
    // The target rectangle has the normal size, so a doubled drawing is scaled down by half here,
    // which smooths its edges.
    drawn.DrawTo(*ABitmap,
                 QRect(AInfo.X + AInfo.Area.Left, AInfo.Y + AInfo.Area.Top, RectWidth(AInfo.Area), RectHeight(AInfo.Area)),
                 AInfo.AntiAlias ? TResampleFilter::rfFastLinear : TResampleFilter::rfNone, 255);
}

}  // namespace

// A Size of 9 gives 12 pixels of em. A Size of -12 asks for a cell of 16 pixels; with a ratio of
// 1.172 the em becomes 14.
QFont VMMakeQFont(const QString& AName, int ASize, bool ABold, bool AItalic)
{
    QFont font(AName);
    font.setBold(ABold);
    font.setItalic(AItalic);
    font = VMMeasuringFont(font);
    const int size = ASize == 0 ? kDefaultPointSize : ASize;
    if (size > 0) {
        font.setPixelSize(qMax(1, MulDiv(size, 96, 72)));
    } else {
        const int cell = MulDiv(-size, 96, 72);
        // Qt refuses a pixel size of 0 or less, hence the lower bound of 1.
        font.setPixelSize(qMax(1, qRound(cell / CellPerEm(font))));
    }
    return font;
}

// The bitmap is required for measuring too, though only drawing changes it.
void VMDrawText(TIEBitmap* ABitmap, TieDrawTextInfo& AInfo)
{
    if (ABitmap == nullptr || AInfo.Value.isEmpty()) return;
    // The corrected angle is written back to the record: 45, 360 and -90 all become 0.
    if (AInfo.Rotate > 359 || AInfo.Rotate < 0 || AInfo.Rotate % 90 != 0) AInfo.Rotate = 0;
    if (AInfo.DrawFormat & DT_CALCRECT)
        Calculate(AInfo);
    else
        Draw(ABitmap, AInfo);
}

TieDrawTextInfo& VMFontToDrawTextInfo(TieDrawTextInfo& AInfo, const TFont* AFont)
{
    if (AFont == nullptr) return AInfo;
    AInfo.Value.clear();
    AInfo.X = 0;
    AInfo.Y = 0;
    AInfo.Rotate = 0;
    AInfo.Font = AFont->Name;
    AInfo.Size = AFont->Size;
    AInfo.Color = AFont->Color;
    AInfo.Bold = AFont->Bold;
    AInfo.Italic = AFont->Italic;
    AInfo.Vertical = false;
    AInfo.AntiAlias = false;
    AInfo.FrameSize = 0;
    AInfo.FrameColor = 0xFFFFFF;
    // The next VMDrawText therefore measures; the bit has to be cleared before the text can be
    // drawn.
    AInfo.DrawFormat = DT_CALCRECT;
    AInfo.Area = TRect{0, 0, 0, 0};
    return AInfo;
}

void VMDrawTextInfoToFont(TFont* AFont, const TieDrawTextInfo& AInfo)
{
    if (AFont == nullptr) return;
    AFont->Name = AInfo.Font;
    AFont->Size = AInfo.Size;
    AFont->Color = AInfo.Color;
    if (AInfo.Bold) AFont->Bold = true;
    if (AInfo.Italic) AFont->Italic = true;
}

void VMDrawFrame(QPainter* ACanvas, const TRect& ARect, int AWidth1, int AWidth2, TColor AColor1, TColor AColor2,
                 bool AOutward)
{
    if (ACanvas == nullptr || ARect.Right <= ARect.Left || ARect.Bottom <= ARect.Top) return;
    const QBrush saved = ACanvas->brush();
    const int width1 = qMax(0, AWidth1);
    const int width2 = qMax(0, AWidth2);
    // QRect takes inclusive corners, so 0..10 becomes the pixels 0..9.
    QRect rect(QPoint(ARect.Left, ARect.Top), QPoint(ARect.Right - 1, ARect.Bottom - 1));
    const int step = AOutward ? 1 : -1;
    // Both calls move the same rectangle, so the second band starts where the first one ended.
    auto band = [&](int ACount, TColor AColor) {
        const QBrush brush(ToQColor(AColor), Qt::SolidPattern);
        ACanvas->setBrush(brush);
        for (int i = 0; i < ACount; ++i) {
            // Shrinking can use up the rectangle: a width of 5 allows frames of 5, 3 and 1 pixels,
            // then the band stops.
            if (rect.width() <= 0 || rect.height() <= 0) return;
            // One pixel around the inside of the rectangle, as a frame with the brush.
            ACanvas->fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), brush);
            ACanvas->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), brush);
            ACanvas->fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), brush);
            ACanvas->fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), brush);
            rect.adjust(-step, -step, step, step);
        }
    };
    // The band called first lies nearest to ARect, its first frame on the edge pixels themselves,
    // so the order differs by direction.
    if (AOutward) {
        band(width2, AColor2);
        band(width1, AColor1);
    } else {
        band(width1, AColor1);
        band(width2, AColor2);
    }
    ACanvas->setBrush(saved);
}

QString DrawTextTypeToStr(TieDrawTextType AType)
{
    return AType == TieDrawTextType::ttDate ? u"ttDate"_s : u"ttString"_s;
}

TieDrawTextType StrToDrawTextType(const QString& AText)
{
    return AText.compare(u"ttDate"_s, Qt::CaseInsensitive) == 0 ? TieDrawTextType::ttDate
                                                                 : TieDrawTextType::ttString;
}
