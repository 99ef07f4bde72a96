/*
 * Reads the canvas size of a Photoshop file from its 26-byte header, so that a design whose bitmap
 * could not be allocated is turned away before the costly load.
 */
#include "VMShopDesignFile.h"

#include "VMLayers.h"
#include "VMMediaLib.h"

#include <QByteArray>
#include <QFile>

bool VMReadPsdCanvasSize(const QString& APath, int& AWidth, int& AHeight)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(26);
    // Signature, version 1 (or 2 for large documents), six reserved bytes, channels,
    // height and width (big-endian).
    if (head.size() < 26 || !head.startsWith("8BPS")) return false;
    const auto u32 = [&head](int APos) {
        // Through uchar first: a char of 0x80 or more can be negative, and its sign bits would
        // overwrite the higher bytes.
        return (quint32(uchar(head[APos])) << 24) | (quint32(uchar(head[APos + 1])) << 16)
               | (quint32(uchar(head[APos + 2])) << 8) | quint32(uchar(head[APos + 3]));
    };
    const quint32 height = u32(14);
    const quint32 width = u32(18);
    // The outputs are written after this test, so a false return leaves them untouched.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    AWidth = int(width);
    AHeight = int(height);
    return true;
}

std::unique_ptr<TImageEnView> VMLoadShopDesign(const QString& APath)
{
    int width = 0;
    int height = 0;
    if (!VMReadPsdCanvasSize(APath, width, height) || !VMCanAllocateBitmap(width, height, 32)) return nullptr;
    return VMCreateViewFromPSD(APath);
}
