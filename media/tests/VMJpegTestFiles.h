#pragma once
// JPEG files made at test time through libjpeg's own encoder (sampling, scan scripts,
// arithmetic coding and restart markers as a camera or a hostile file has them), a few
// written byte by byte, and libjpeg's own decode to compare with.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

enum class TVMJpegColour { YCbCr, RGB, Grey, CMYK, YCCK };

// One scan of a script: the component indexes, the spectral band and the bit positions.
struct TVMJpegScan
{
    QList<int> Components;
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

struct TVMJpegShape
{
    TVMJpegColour Colour = TVMJpegColour::YCbCr;
    int LumaH = 2, LumaV = 2;   // YCbCr and YCCK: the sampling of Y (and K); the others' is 1 x 1
    bool Progressive = false;   // libjpeg's own progression
    QList<TVMJpegScan> Scans;   // a script of one's own instead (progressive when any band is not 0..63)
    bool Arithmetic = false;
    int RestartRows = 0;        // a restart marker every so many MCU rows
    QByteArray Exif;            // a TIFF-structured EXIF block for an APP1 segment
    int Quality = 90;
};

// The fewest scans a progressive file has: one DC scan of all components without
// refinement, one AC scan of each. A flat picture costs a bit a block: eight blocks a byte.
QList<TVMJpegScan> VMFewestJpegScans(int AComponents);

// AImage (RGB32) as a JPEG of that shape; CMYK and YCCK files hold Adobe's inverted CMYK
// made from the picture. Empty when libjpeg refuses the shape.
QByteArray VMEncodeJpeg(const QImage& AImage, const TVMJpegShape& AShape);

// libjpeg's own decode at AEighths / 8 through its memory source, its warnings let pass as
// djpeg lets them: RGB32, CMYK and YCCK given as RGB from Adobe's inverted CMYK (each
// channel times K / 255). Null when libjpeg fails before its last row; what it says of the
// markers after the picture is left aside, as djpeg has written its picture by then.
QImage VMLibjpegDecode(const QByteArray& AJpeg, int AEighths = 8);

// The same file with its frame claiming AWidth x AHeight (baseline, progressive and
// arithmetic-coded frames alike). Empty when it has no frame header.
QByteArray VMJpegClaiming(QByteArray AJpeg, int AWidth, int AHeight);

// A JPEG split at its scans: each scan with the table segments written before it, up to
// the end of its data (the end marker left out); AHead gets what comes before the first.
QList<QByteArray> VMJpegScans(const QByteArray& AJpeg, QByteArray* AHead = nullptr);

// A progressive frame of AWidth x AHeight with AComponents components (1 grey, 3 RGB, 4
// CMYK) of a flat picture written byte by byte: for each component, AAcScans scans of its
// AC band whose blocks are all in end-of-band runs (a few hundred bytes that stand for the
// whole frame), after a DC scan of all components (a bit a block) when ADcScan is set.
QByteArray VMEndOfBandRunJpeg(int AWidth, int AHeight, int AComponents, bool ADcScan = false, int AAcScans = 1);

// A photo as each encoder on this machine writes it: libjpeg's own (baseline, restart markers,
// progressive, progressive with restart markers) from APhoto, ImageMagick's (baseline,
// progressive) and ffmpeg's from the same picture in the PNG file APng, their files written
// into AFolder. Empty when a tool fails.
struct TVMNamedJpeg
{
    QString Name;
    QByteArray Data;
};
QList<TVMNamedJpeg> VMJpegsOfEveryEncoder(const QImage& APhoto, const QString& APng, const QString& AFolder);
