/*
 * Encodes text as UTF-8 with libqrencode and paints the resulting modules one by one into a new
 * bitmap.
 */
#include "VMQRCode.h"

#include "VMIEBitmap.h"

#include <QByteArray>
#include <QImage>

#include <qrencode.h>

#include <exception>

std::unique_ptr<TIEBitmap> VMTextToQRCodeBitmap(const QString& AText, QRgb ADark, QRgb ALight)
{
    const QByteArray text = AText.toUtf8();
    if (text.isEmpty()) return nullptr;
    QRcode* code = QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) return nullptr;
    std::unique_ptr<TIEBitmap> bitmap;
    // The code is a C allocation, so an exception must not skip QRcode_free below.
    try {
        const int size = code->width;
        bitmap = std::make_unique<TIEBitmap>(size, size);
        QImage& canvas = bitmap->Canvas();
        // Modules lie row by row; the lowest bit of each byte tells dark from light.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) canvas.setPixel(x, y, (code->data[y * size + x] & 1) ? ADark : ALight);
    } catch (const std::exception&) {
        bitmap.reset();
    }
    QRcode_free(code);
    return bitmap;
}
