#pragma once
// Print production tests: layered designs made with ImageMagick's convert, and pictures
// compared by their peak signal-to-noise ratio.

#include "VMMediaTestFiles.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cmath>
#include <limits>

// One layer of a test design: its name, its place on the canvas and a plain colour
// (any colour name convert takes, "none" for a transparent layer).
struct VMPsdLayer
{
    QString Name;
    QRect Rect;
    QString Colour;
};

// A layered PSD: a ACanvas-sized composite in ABackground, then the layers from the bottom up.
// convert writes the whole file in the colour space of the composite: a grey background
// ("white", "black", "gray") makes every layer grey, so give it as "rgb(255,255,254)". A layer
// of one flat mid grey cannot be read back by ImageMagick 6. convert reads a label that begins
// with "@" from a file: pass such a name as "\\@...".
inline bool VMMakePsd(const QString& APath, const QSize& ACanvas, const QString& ABackground,
                      const QList<VMPsdLayer>& ALayers)
{
    const auto size = [](const QSize& s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); };
    QStringList args{QStringLiteral("-size"), size(ACanvas), QStringLiteral("xc:") + ABackground};
    for (const VMPsdLayer& layer : ALayers)
        args << QStringLiteral("(") << QStringLiteral("-size") << size(layer.Rect.size())
             << QStringLiteral("xc:") + layer.Colour << QStringLiteral("-set") << QStringLiteral("label") << layer.Name
             << QStringLiteral("-repage")
             << QStringLiteral("+%1+%2").arg(layer.Rect.x()).arg(layer.Rect.y()) << QStringLiteral(")");
    return VMConvert(args, APath, QStringLiteral("psd"));
}

// PSNR in dB over the RGB channels of two pictures of one size; infinity when equal, 0 when
// the sizes differ or a picture is empty.
inline double VMPsnr(const QImage& A, const QImage& B)
{
    if (A.isNull() || B.isNull() || A.size() != B.size()) return 0;
    const QImage a = A.convertToFormat(QImage::Format_RGB32);
    const QImage b = B.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const double dr = qRed(pa[x]) - qRed(pb[x]), dg = qGreen(pa[x]) - qGreen(pb[x]),
                         db = qBlue(pa[x]) - qBlue(pb[x]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    const double mse = sum / (3.0 * a.width() * a.height());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}
