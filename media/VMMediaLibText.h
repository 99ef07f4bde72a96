#pragma once
// Text drawn onto bitmaps: one text described by a TieDrawTextInfo is measured or drawn
// (horizontal or vertical writing, quarter turns, an outline frame, anti-aliasing by drawing
// at double size), the conversions between a font and that record, a two-colour frame and
// the names of the text kinds. A vertical text is drawn as columns: each line turned a
// quarter clockwise, as VMGetTextExtent measures it.

#include "VERarTextExtent.h"
#include "VMTypes.h"

#include <QString>

class QFont;
class QPainter;
class TIEBitmap;

enum class TieDrawTextType { ttString, ttDate };

// Text-drawing format bits.
inline constexpr quint32 DT_CENTER = 1;
inline constexpr quint32 DT_RIGHT = 2;
inline constexpr quint32 DT_VCENTER = 4;
inline constexpr quint32 DT_BOTTOM = 8;
inline constexpr quint32 DT_NOCLIP = 256;
inline constexpr quint32 DT_CALCRECT = 1024;

struct TieDrawTextInfo
{
    TieDrawTextType TextType = TieDrawTextType::ttString;  // for the callers; not drawn
    QString Value;                                         // lines separated by CR LF
    int X = 0;                                             // added to Area.Left when drawing
    int Y = 0;                                             // added to Area.Top when drawing
    int Rotate = 0;                                        // 0, 90, 180 or 270 degrees
    QString Font;                                          // face name; "@" marks the vertical form
    int Size = 0;                                          // as TFont::Size
    TColor Color = 0;
    bool Bold = false;
    bool Italic = false;
    bool Vertical = false;
    bool AntiAlias = false;                                // drawn at double size and scaled down
    quint32 FrameSize = 0;                                 // outline width in pixels; 0 = none
    TColor FrameColor = 0;
    QString Format;                                        // for the callers (date format); not drawn
    quint32 DrawFormat = 0;                                // DT_ bits
    TRect Area{0, 0, 0, 0};                                // place in the target; written by DT_CALCRECT
    TVMLineExtents Lines;                                  // columns of a vertical text
};

// A font as the layouts describe it. Size > 0: points at 96 dots per inch; Size < 0: a
// character cell (ascent + descent) of -Size * 96 / 72 pixels; 0: 12 points.
struct TFont
{
    QString Name;
    int Size = 12;
    TColor Color = 0;
    bool Bold = false;
    bool Italic = false;
};

// The face and size as the painter takes them: Windows and vertical face names resolved
// to the faces installed here (VMMeasuringFont), the size in pixels by TFont's rule.
QFont VMMakeQFont(const QString& AName, int ASize, bool ABold, bool AItalic);

// Measures (DT_CALCRECT in DrawFormat: Area and Lines written back) or draws AInfo onto
// ABitmap (colour and, when it has one, its alpha channel). Nothing for a null bitmap or an
// empty Value; otherwise a Rotate that is not 0, 90, 180 or 270 is set to 0 first.
void VMDrawText(TIEBitmap* ABitmap, TieDrawTextInfo& AInfo);

// The record with the font's face, size, colour and style; Value, offsets, Rotate,
// vertical, anti-alias and frame reset, FrameColor white, DrawFormat DT_CALCRECT, Area
// empty. TextType, Format and Lines are kept. A null font leaves the record as it is.
TieDrawTextInfo& VMFontToDrawTextInfo(TieDrawTextInfo& AInfo, const TFont* AFont);
// The font takes the record's face, size and colour; bold and italic are added, never removed.
void VMDrawTextInfoToFont(TFont* AFont, const TieDrawTextInfo& AInfo);

// Two nested bands of one-pixel frames around ARect: outward, AWidth2 frames of AColor2
// growing from ARect, then AWidth1 frames of AColor1 around them; inward, AWidth1 frames
// of AColor1 shrinking from ARect, then AWidth2 of AColor2 inside. Negative widths count as
// 0; nothing for a null canvas or an empty rectangle. The canvas's brush is kept.
void VMDrawFrame(QPainter* ACanvas, const TRect& ARect, int AWidth1, int AWidth2, TColor AColor1, TColor AColor2,
                 bool AOutward);

QString DrawTextTypeToStr(TieDrawTextType AType);
// The kind of that name (without case); ttString for any other text.
TieDrawTextType StrToDrawTextType(const QString& AText);
