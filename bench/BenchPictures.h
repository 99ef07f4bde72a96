#pragma once
// Photo-like pictures for the benchmarks: smooth gradients under moderate noise, which JPEG
// compresses about as it does a camera's photos.

#include "VMIEBitmap.h"
#include "VMMediaLib.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLatin1Char>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

// The picture of AIndex (the same pixels for the same index and size).
inline TIEBitmap VMBenchPhoto(int AIndex, int AWidth, int AHeight)
{
    std::mt19937_64 generator(quint64(AIndex) * 7919 + 1);
    TIEBitmap bitmap(AWidth, AHeight);
    const int r0 = int(generator() % 150), g0 = int(generator() % 150), b0 = int(generator() % 150);
    for (int y = 0; y < AHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap.Canvas().scanLine(y));
        for (int x = 0; x < AWidth; ++x) {
            const quint64 noise = generator();
            const int n1 = int(noise & 0x1F) - 16, n2 = int((noise >> 5) & 0x1F) - 16,
                      n3 = int((noise >> 10) & 0x1F) - 16;
            line[x] = qRgb(std::clamp(r0 + x * 100 / AWidth + n1, 0, 255),
                           std::clamp(g0 + y * 100 / AHeight + n2, 0, 255),
                           std::clamp(b0 + (x + y) * 100 / (AWidth + AHeight) + n3, 0, 255));
        }
    }
    return bitmap;
}

// The picture of AIndex written to APath as a JPEG at quality 92 with RGB colour space.
inline bool VMBenchSavePhoto(int AIndex, int AWidth, int AHeight, const QString& APath)
{
    TIEBitmap bitmap = VMBenchPhoto(AIndex, AWidth, AHeight);
    return VMSaveImage(&bitmap, APath, 92, false, TieJPEGColorSpace::jcssRGB);
}

// A little-endian EXIF block with a camera make and an orientation.
inline QByteArray VMBenchExifBlock(int AOrientation)
{
    QByteArray b("II*\0\x08\0\0\0", 8);
    auto u16 = [&](int v) {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    };
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
    };
    const QByteArray make("BenchCam\0", 9);
    u16(2);
    u16(0x010F), u16(2), u32(quint32(make.size())), u32(8 + 2 + 2 * 12 + 4);  // Make, ASCII
    u16(0x0112), u16(3), u32(1), u16(AOrientation), u16(0);                      // Orientation, SHORT
    u32(0);
    b.append(make);
    return b;
}

// A camera's file: the picture of AIndex at quality 92 (YCbCr, 4:2:0) with an EXIF segment whose
// orientation cycles 1, 6, 3, 8 with the index.
inline void VMBenchSaveCameraPhoto(int AIndex, int AWidth, int AHeight, const QString& APath)
{
    TIEBitmap bitmap = VMBenchPhoto(AIndex, AWidth, AHeight);
    static const int orientations[4] = {1, 6, 3, 8};
    TImageEnIO io(&bitmap);
    io.Params.JPEG_Quality = 92;
    io.Params.JPEG_ColorSpace = TIOJPEGColorSpace::ioJPEG_YCbCr;
    io.Params.JPEG_MarkerList.append(
        TIOJpegMarker{0xE1, QByteArrayLiteral("Exif\0\0") + VMBenchExifBlock(orientations[AIndex % 4])});
    if (!io.SaveToFileJpeg(APath)) std::fprintf(stderr, "cannot write %s\n", qPrintable(APath));
}

// Camera files "IMG_NNNN.JPG" in the folder the environment variable names (kept there and
// reused by later runs), else in a temporary folder that lives as long as this; made once, on
// three threads, leaving the files already there.
class TVMBenchCameraPhotos
{
public:
    // False until Make has run.
    bool Made() const { return !FFolder.isEmpty(); }
    const QString& Folder() const { return FFolder; }
    const QStringList& Files() const { return FFiles; }

    void Make(const char* AKeptFolderVariable, int ACount, int AWidth, int AHeight)
    {
        if (Made()) return;
        FFolder = qEnvironmentVariable(AKeptFolderVariable);
        if (FFolder.isEmpty()) {
            FTemporary = std::make_unique<QTemporaryDir>();
            FFolder = FTemporary->path();
        }
        QDir().mkpath(FFolder);
        for (int i = 0; i < ACount; ++i)
            FFiles << QDir(FFolder).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        std::vector<std::thread> workers;
        for (int t = 0; t < 3; ++t)
            workers.emplace_back([this, t, ACount, AWidth, AHeight] {
                for (int i = t; i < ACount; i += 3)
                    if (!QFileInfo::exists(FFiles[i])) VMBenchSaveCameraPhoto(i, AWidth, AHeight, FFiles[i]);
            });
        for (std::thread& w : workers) w.join();
    }

private:
    std::unique_ptr<QTemporaryDir> FTemporary;
    QString FFolder;
    QStringList FFiles;
};
