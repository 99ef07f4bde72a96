#pragma once
// Pixel extents of text drawn onto images: the layout size of a (multi-line) text, and for
// vertical writing the ink a line leaves when drawn with the font turned a quarter clockwise.
// Each call makes and releases its own surfaces, so workers that draw images may call them.

#include <QFont>
#include <QList>
#include <QSize>
#include <QString>

// One measured line of a vertical text.
struct TVMLineExtent
{
    QString Text;
    int Width = 0;
    int Height = 0;
};
using TVMLineExtents = QList<TVMLineExtent>;

// Without APerLine: the layout size of AText (widest line, height of all lines). With
// APerLine: every line measured turned (VMGetRotatedTextExtent), ALines filled from the last
// line to the first (left column to right column), the result the sums of their widths and
// heights. An empty text gives (0, 0) and leaves ALines alone. Raises Exception
// ("Create Canvas Failure", "Canvas Lock Failure") when no surface can be made.
QSize VMGetTextExtent(const QString& AText, const QFont& AFont, bool APerLine);
QSize VMGetTextExtent(const QString& AText, const QFont& AFont, bool APerLine, TVMLineExtents& ALines);

// Without ARotated: the layout size of AText. With it: the extent from the top-left corner to
// the far edges of the ink of AText drawn turned 90 degrees clockwise, cell bottom at the
// origin; a text that leaves no ink gives the turned layout size.
QSize VMGetRotatedTextExtent(const QString& AText, const QFont& AFont, bool ARotated);

// AFont as the routines above draw it: vertical and Windows face names resolved to the
// faces installed here.
QFont VMMeasuringFont(const QFont& AFont);

// The face a font name stands for here: a leading "@" (the vertical form of a Japanese face)
// is dropped, since turning is done by the painter.
QString VMHorizontalFaceName(const QString& AFaceName);
