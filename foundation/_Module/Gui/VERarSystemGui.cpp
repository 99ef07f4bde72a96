/*
 * Loads an icon from a resource file and scales it to the size asked for. The file is read whole,
 * the best fitting of its images is chosen, and that image is drawn onto a transparent canvas
 * which becomes the icon. The folder searched hangs on a root shared by the whole process, so a
 * change of root affects later loads.
 */
#include "VERarSystemGui.h"

#include "VERarPath.h"
#include "VMException.h"

#include <QBuffer>
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

using namespace Qt::StringLiterals;

namespace {

QString g_resourceRoot;

QString resourceRoot()
{
    return g_resourceRoot.isEmpty() ? u":/"_s : g_resourceRoot;
}

bool covers(const QImage& AImage, int AWidth, int AHeight)
{
    return AImage.width() >= AWidth && AImage.height() >= AHeight;
}

// Of the images in AData, the smallest that covers the size, else the largest.
QImage bestImage(const QByteArray& AData, int AWidth, int AHeight)
{
    QBuffer buffer;
    buffer.setData(AData);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    // PNG data goes to the built-in reader alone: left to guess, the reader first loads every
    // image plugin to let each look at the data.
    static constexpr char PngSignature[] = "\x89PNG\r\n\x1a\n";
    const bool png = AData.startsWith(QByteArrayView(PngSignature, sizeof(PngSignature) - 1));
    // An empty format name leaves the reader to detect the format itself.
    QImageReader reader(&buffer, png ? QByteArray("png") : QByteArray());
    if (png) reader.setAutoDetectImageFormat(false);
    QImage best;
    for (;;) {
        const QImage image = reader.read();
        if (image.isNull()) break;
        const qint64 area = qint64(image.width()) * image.height();
        const qint64 bestArea = qint64(best.width()) * best.height();
        if (best.isNull()) {
            best = image;
        } else if (covers(image, AWidth, AHeight)) {
            // For 32 x 32 with images of 16, 48 and 256 pixels, 16 is taken first, 48 replaces it
            // because it covers the size, and 256 is passed over as larger than needed.
            if (!covers(best, AWidth, AHeight) || area < bestArea) best = image;
        } else if (!covers(best, AWidth, AHeight) && area > bestArea) {
            best = image;
        }
        if (!reader.jumpToNextImage()) break;
    }
    return best;
}

}  // namespace

QIcon VMLoadIconFromResource(const QString& AName, const QString& AType, int AWidth, int AHeight)
{
    QFile resource(VMCombinePath({resourceRoot(), AType}) + AName);
    // Thrown outside the try block, so the catch below cannot turn a missing resource into a null
    // icon; it also comes before the size check.
    if (!resource.open(QIODevice::ReadOnly)) throw Exception(u"Resource %1 not found"_s.arg(AName));
    const QByteArray data = resource.readAll();
    if (AWidth <= 0 || AHeight <= 0) return {};

    try {
        const QImage image = bestImage(data, AWidth, AHeight);
        if (image.isNull()) return {};
        QImage canvas(AWidth, AHeight, QImage::Format_ARGB32_Premultiplied);
        if (canvas.isNull()) return {};
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        if (!painter.isActive()) return {};
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is stretched to fill the canvas, so its proportions change when they differ
        // from those asked for.
        painter.drawImage(QRect(0, 0, AWidth, AHeight), image);
        painter.end();
        return QIcon(QPixmap::fromImage(canvas));
    } catch (...) {
        return {};
    }
}

void VMSetResourceRoot(const QString& ARoot)
{
    g_resourceRoot = ARoot;
}
