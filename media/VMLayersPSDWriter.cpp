// Layered Photoshop files written from a view: an 8-bit RGB file whose layer records
// carry each layer's name (Pascal and Unicode), bounds, visibility and an alpha channel,
// followed by the flattened picture as the file's composite. Every channel is stored raw.

#include "VMLayers.h"

#include "VERarFile.h"
#include "VMLogger.h"

#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSaveFile>
#include <QSize>
#include <QString>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The largest side a Photoshop (not large-document) file takes.
constexpr int kMaxPsdSide = 30000;
constexpr qint64 kMaxSectionLength = std::numeric_limits<quint32>::max();
// The layer count is a signed 16-bit field.
constexpr int kMaxPsdLayers = std::numeric_limits<qint16>::max();

void PutU8(QByteArray& AData, int AValue)
{
    AData.append(char(uchar(AValue)));
}

void PutU16(QByteArray& AData, int AValue)
{
    PutU8(AData, AValue >> 8);
    PutU8(AData, AValue);
}

void PutU32(QByteArray& AData, quint32 AValue)
{
    PutU16(AData, int(AValue >> 16));
    PutU16(AData, int(AValue & 0xFFFF));
}

void PutI32(QByteArray& AData, qint32 AValue)
{
    PutU32(AData, quint32(AValue));
}

// A layer as it goes into the file: its source (a layer without pixels is written fully
// transparent) and its bounds.
struct TPsdLayer
{
    const TIELayer* Source = nullptr;
    QRect Bounds;
    QString Name;
    bool Visible = true;
};

// The Pascal name: at most 255 bytes of UTF-8, cut at a character boundary, padded so
// that the length byte and the text fill a multiple of 4 bytes.
QByteArray PascalName(const QString& AName)
{
    QByteArray name = AName.toUtf8();
    if (name.size() > 255) {
        qsizetype cut = 255;
        while (cut > 0 && (uchar(name[cut]) & 0xC0) == 0x80) --cut;
        name.truncate(cut);
    }
    QByteArray result;
    PutU8(result, int(name.size()));
    result.append(name);
    while (result.size() % 4 != 0) PutU8(result, 0);
    return result;
}

// The Unicode name block ("luni"): a count and UTF-16 big-endian characters.
QByteArray UnicodeName(const QString& AName)
{
    QByteArray body;
    PutU32(body, quint32(AName.size()));
    for (const QChar c : AName) PutU16(body, c.unicode());
    while (body.size() % 4 != 0) PutU8(body, 0);
    QByteArray result("8BIMluni");
    PutU32(result, quint32(body.size()));
    return result + body;
}

qint64 PixelCount(const TPsdLayer& ALayer)
{
    return qint64(ALayer.Bounds.width()) * ALayer.Bounds.height();
}

// The layer record: bounds, four channels (alpha, red, green, blue) of raw data, a normal
// blend at full opacity, the hidden flag, no mask, no blending ranges, the names.
QByteArray LayerRecord(const TPsdLayer& ALayer)
{
    QByteArray record;
    PutI32(record, ALayer.Bounds.top());
    PutI32(record, ALayer.Bounds.left());
    PutI32(record, ALayer.Bounds.top() + ALayer.Bounds.height());
    PutI32(record, ALayer.Bounds.left() + ALayer.Bounds.width());
    PutU16(record, 4);
    const quint32 channelLength = quint32(2 + PixelCount(ALayer));
    for (const int id : {-1, 0, 1, 2}) {
        PutU16(record, id & 0xFFFF);
        PutU32(record, channelLength);
    }
    record.append("8BIMnorm");
    PutU8(record, 255);                         // opacity
    PutU8(record, 0);                           // base clipping
    PutU8(record, ALayer.Visible ? 0 : 0x02);  // flags: bit 1 hides the layer
    PutU8(record, 0);
    QByteArray extra;
    PutU32(extra, 0);  // layer mask data
    PutU32(extra, 0);  // blending ranges
    extra.append(PascalName(ALayer.Name));
    extra.append(UnicodeName(ALayer.Name));
    PutU32(record, quint32(extra.size()));
    return record + extra;
}

// One 8-bit plane of an ARGB32 picture (shift 24 alpha, 16 red, 8 green, 0 blue), or
// zeros for a layer without a picture.
bool WritePlane(QSaveFile& AFile, const QImage& AImage, const QSize& ASize, int AShift)
{
    QByteArray row(ASize.width(), '\0');
    for (int y = 0; y < ASize.height(); ++y) {
        if (!AImage.isNull()) {
            const QRgb* pixels = reinterpret_cast<const QRgb*>(AImage.constScanLine(y));
            char* out = row.data();
            for (int x = 0; x < ASize.width(); ++x) out[x] = char((pixels[x] >> AShift) & 0xFF);
        }
        if (AFile.write(row) != row.size()) return false;
    }
    return true;
}

bool Fail(const QString& AMessage)
{
    VMLog(u"VMLayersSaveToPSD"_s, AMessage, TVMLogType::ltExclamation);
    return false;
}

}  // namespace

bool VMLayersSaveToPSD(TImageEnView* AView, const QString& APath)
{
    if (!AView || APath.isEmpty()) return false;
    try {
        const std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(AView, true);
        if (!flat || flat->IsEmpty()) return Fail(u"no picture:"_s + APath);
        if (flat->Width() > kMaxPsdSide || flat->Height() > kMaxPsdSide)
            return Fail(u"too large %1 x %2:%3"_s.arg(flat->Width()).arg(flat->Height()).arg(APath));

        if (AView->LayersCount() > kMaxPsdLayers)
            return Fail(u"too many layers %1:%2"_s.arg(AView->LayersCount()).arg(APath));
        QList<TPsdLayer> layers;
        qint64 layerInfoLength = 2;
        for (int i = 0; i < AView->LayersCount(); ++i) {
            const TIELayer* source = AView->Layer(i);
            TPsdLayer layer;
            layer.Source = source;
            layer.Name = source->Name;
            layer.Visible = source->Visible;
            if (!source->Bitmap.IsEmpty()) {
                layer.Bounds = QRect(QPoint(source->PosX, source->PosY), source->Bitmap.Size());
            } else {
                // Kept as a transparent layer of its shown size so that its name survives.
                layer.Bounds = QRect(source->PosX, source->PosY, std::max(1, source->Width), std::max(1, source->Height));
            }
            if (layer.Bounds.width() > kMaxPsdSide || layer.Bounds.height() > kMaxPsdSide)
                return Fail(u"layer too large:"_s + layer.Name);
            layerInfoLength += LayerRecord(layer).size() + 4 * (2 + PixelCount(layer));
            layers << std::move(layer);
        }
        layerInfoLength += layerInfoLength % 2;
        if (layerInfoLength + 8 > kMaxSectionLength) return Fail(u"too large:"_s + APath);

        VMForceDirectories(QFileInfo(APath).absolutePath());
        QSaveFile file(APath);
        if (!file.open(QIODevice::WriteOnly)) return Fail(u"cannot open:"_s + APath);

        QByteArray head("8BPS");
        PutU16(head, 1);
        head.append(6, '\0');
        PutU16(head, 3);  // the composite's channels
        PutU32(head, quint32(flat->Height()));
        PutU32(head, quint32(flat->Width()));
        PutU16(head, 8);  // bits per channel
        PutU16(head, 3);  // RGB
        PutU32(head, 0);  // colour mode data
        PutU32(head, 0);  // image resources
        PutU32(head, quint32(layers.isEmpty() ? 0 : layerInfoLength + 8));
        if (!layers.isEmpty()) {
            PutU32(head, quint32(layerInfoLength));
            PutU16(head, int(layers.size()));
            for (const TPsdLayer& layer : layers) head.append(LayerRecord(layer));
        }
        if (file.write(head) != head.size()) return Fail(u"write failed:"_s + APath);

        qint64 written = 2;
        for (const TPsdLayer& layer : layers) {
            // Straight ARGB, one layer at a time.
            const QImage image = layer.Source->Bitmap.IsEmpty() ? QImage() : layer.Source->Bitmap.ToARGB32();
            if (!layer.Source->Bitmap.IsEmpty() && image.isNull()) return Fail(u"no picture:"_s + layer.Name);
            for (const int shift : {24, 16, 8, 0}) {
                QByteArray compression;
                PutU16(compression, 0);
                if (file.write(compression) != 2 || !WritePlane(file, image, layer.Bounds.size(), shift))
                    return Fail(u"write failed:"_s + APath);
            }
            written += LayerRecord(layer).size() + 4 * (2 + PixelCount(layer));
        }
        QByteArray tail;
        if (!layers.isEmpty()) {
            if (written % 2 != 0) PutU8(tail, 0);
            PutU32(tail, 0);  // global layer mask info
        }
        PutU16(tail, 0);  // the composite, raw
        if (file.write(tail) != tail.size()) return Fail(u"write failed:"_s + APath);
        const QImage composite = flat->ToRGB32();
        if (composite.isNull()) return Fail(u"no picture:"_s + APath);
        for (const int shift : {16, 8, 0})
            if (!WritePlane(file, composite, composite.size(), shift)) return Fail(u"write failed:"_s + APath);
        if (!file.commit()) return Fail(u"cannot save:"_s + APath);
        return true;
    } catch (const std::exception& e) {
        return Fail(u"Exception:"_s + QString::fromLocal8Bit(e.what()));
    }
}
