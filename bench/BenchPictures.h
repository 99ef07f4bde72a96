#pragma once
// Photo-like pictures for the benchmarks: smooth gradients under moderate noise, which JPEG
// compresses about as it does a camera's photos.

#include "VMIEBitmap.h"

#include <QImage>
#include <QRgb>
#include <QtGlobal>

#include <algorithm>
#include <random>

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
