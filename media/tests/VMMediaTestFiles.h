#pragma once
// Test pictures made at test time with ImageMagick's convert and exiftool.

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <array>

// Runs a tool with an argument list; true when it exits with 0. Its output goes to AOutput.
bool VMRunTool(const QString& AProgram, const QStringList& AArguments, QByteArray* AOutput = nullptr);

// `convert <AArguments> <coder>:<APath>`; the coder comes from the extension unless given
// in ACoder. True when the file exists afterwards.
bool VMConvert(const QStringList& AArguments, const QString& APath, const QString& ACoder = QString());

// Sets the EXIF orientation (and a camera make) with exiftool, in place.
bool VMSetExifOrientation(const QString& APath, int AOrientation, const QString& AMake = QString());

// `identify -format %Q` of a JPEG: the quality ImageMagick estimates; -1 on failure.
int VMIdentifyQuality(const QString& APath);

// The four quadrant colours of the test pictures (top left, top right, bottom left,
// bottom right) and the convert arguments that draw them on a AWidth x AHeight canvas.
extern const QRgb kQuadrantColours[4];
QStringList VMQuadrantArguments(int AWidth, int AHeight);

// A short MPEG-4 movie of AWidth x AHeight in the quadrant colours, drawn by ffmpeg. With
// ATurn 90 its stream carries a display matrix that shows it turned a quarter clockwise (as
// a phone held upright stores it; ffprobe's rotation -90). True when written.
bool VMQuadrantMovie(const QString& APath, int AWidth, int AHeight, int ATurn = 0);

// The picture as a viewer shows it: ImageMagick's pixels turned by the EXIF orientation; the
// coder as for VMConvert. Null when convert fails.
QImage VMDisplayed(const QString& APath, const QString& ACoder = QString());

// The colours at the middle of the four quadrants: top left, top right, bottom left, bottom right.
std::array<QRgb, 4> VMQuadrantCentres(const QImage& AImage);

// Whether two colours differ by at most ATolerance in every channel.
bool VMNearColour(QRgb A, QRgb B, int ATolerance);

// A PNG whose header declares AWidth x AHeight (8 bits, AColourType: 0 grey, 2 RGB) with a
// token of image data: for size checks that must refuse the picture before decoding it.
QByteArray VMPngHeaderOnly(quint32 AWidth, quint32 AHeight, quint8 AColourType = 2);
