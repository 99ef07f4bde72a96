#pragma once
// QR codes as bitmaps.

#include <QRgb>
#include <QString>

#include <memory>

class TIEBitmap;

// A 24-bit bitmap of the text's QR code, one pixel per module and no quiet zone: dark
// modules in ADark, light ones in ALight. Mode chosen by the encoder, its default error
// correction (level L). Null when the text cannot be encoded (empty, or beyond the capacity).
std::unique_ptr<TIEBitmap> VMTextToQRCodeBitmap(const QString& AText, QRgb ADark, QRgb ALight);
