#pragma once
// Photo-like JPEG data made with Qt's image writer, for the benches that do not link the image
// layer: colour gradients under per-pixel noise, so that the entropy-coded data deflates about
// as little as a camera's.

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QRgb>
#include <QtGlobal>

#include <random>

// A picture of AWidth x AHeight from AGenerator's next numbers, encoded at AQuality; empty when the
// writer fails. The noise spans 64 levels, scaled by ANoiseQuarters / 4 (3: 48 levels).
inline QByteArray VMBenchNoisyJpeg(std::mt19937_64& AGenerator, int AWidth, int AHeight, int AQuality,
                                   int ANoiseQuarters = 4)
{
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    const int r0 = int(AGenerator() % 200), g0 = int(AGenerator() % 200), b0 = int(AGenerator() % 200);
    for (int y = 0; y < AHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < AWidth; x += 2) {
            const quint64 noise = AGenerator();
            for (int k = 0; k < 2; ++k) {
                const auto n = [&](int AShift) {
                    return int((noise >> (k * 24 + AShift)) & 0x3F) * ANoiseQuarters / 4 - 8 * ANoiseQuarters;
                };
                const int r = qBound(0, r0 + x * 55 / AWidth + n(0), 255);
                const int g = qBound(0, g0 + y * 55 / AHeight + n(6), 255);
                const int b = qBound(0, b0 + (x + y) * 55 / (AWidth + AHeight) + n(12), 255);
                line[x + k] = qRgb(r, g, b);
            }
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", AQuality)) return {};
    return buffer.data();
}
