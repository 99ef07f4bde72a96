#pragma once
// Media made at test time for the tool-based decoders: a tiny DNG and small PDF files
// written here, HEIC files through libheif's encoder, the EXIF blocks they carry, fake
// tools, and a temporary folder of the test's own.

#include "VMTestDir.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

// A little-endian TIFF-structured EXIF block: make, model and orientation in IFD0, the
// shooting date in the EXIF IFD (left out when empty).
QByteArray VMExifBlock(const QByteArray& AMake, const QByteArray& AModel, int AOrientation,
                       const QByteArray& ADateTimeOriginal);

struct TDngInfo
{
    int Width = 64;
    int Height = 48;
    QByteArray Make = "Apple";
    QByteArray Model = "iPhone 12 Pro";
    int Orientation = 1;
    QByteArray DateTimeOriginal = "2020:01:02 03:04:05";
};

// An uncompressed 16-bit RGGB DNG: its left half bright, its right half dark, 1/100 s,
// f/2.8, ISO 200. True when written.
bool VMWriteTinyDng(const QString& APath, const TDngInfo& AInfo);

// AImage as a HEIC whose orientation boxes turn it by the EXIF orientation AOrientation,
// carrying AExifBlock when given. True when written.
bool VMWriteHeic(const QString& APath, const QImage& AImage, int AOrientation, const QByteArray& AExifBlock);

// A picture of AWidth x AHeight in the four quadrant colours of VMMediaTestFiles.h.
QImage VMQuadrantImage(int AWidth, int AHeight);

// A PDF of one page per colour, each page AWidth x AHeight points filled with its colour.
QByteArray VMColourPagesPdf(const QList<QColor>& APages, int AWidth = 72, int AHeight = 96);

// An executable python3 script AName in ADir running ABody; every call first appends its
// arguments, joined by blanks, to "<AName>.calls" beside it. Returns its path.
QString VMWriteFakeTool(const VMTestDir& ADir, const QString& AName, const QString& ABody);
// What the fake tool was called with, one line per call.
QStringList VMFakeToolCalls(const VMTestDir& ADir, const QString& AName);

// The process's temporary folder (TMPDIR) is a fresh folder for the life of the object.
class TVMTempFolderScope
{
public:
    TVMTempFolderScope();
    ~TVMTempFolderScope();
    TVMTempFolderScope(const TVMTempFolderScope&) = delete;
    TVMTempFolderScope& operator=(const TVMTempFolderScope&) = delete;
    QString Path() const { return FDir.Path(); }
    // The names of the files in it.
    QStringList Files() const;

private:
    VMTestDir FDir;
    std::optional<QByteArray> FSaved;
};
