// What Qt's GIF and BMP readers allocate for a file, against what its data can cover.
#include "VMImageCover.h"

#include "VMMediaLib.h"

#include <QIODevice>

#include <algorithm>
#include <cstdlib>

namespace {

// A device's bytes in order, read ahead in blocks, after the bytes already taken from it.
class TByteSource
{
public:
    TByteSource(QIODevice& ADevice, const QByteArray& ATaken) : FDevice(ADevice), FBuffer(ATaken) {}

    // The next byte, or -1 at the end.
    int Next()
    {
        if (FAt == FBuffer.size() && !Fill()) return -1;
        return uchar(FBuffer[FAt++]);
    }
    // Moves past ACount bytes; false when the data ends first.
    bool Skip(qint64 ACount)
    {
        while (ACount > 0) {
            if (FAt == FBuffer.size() && !Fill()) return false;
            const qint64 step = std::min<qint64>(ACount, FBuffer.size() - FAt);
            FAt += step;
            ACount -= step;
        }
        return true;
    }

private:
    bool Fill()
    {
        FBuffer = FDevice.read(64 * 1024);
        FAt = 0;
        return !FBuffer.isEmpty();
    }

    QIODevice& FDevice;
    QByteArray FBuffer;
    qsizetype FAt = 0;
};

// Moves past a GIF's sub-blocks up to their terminator; the bytes they hold, or -1 when the
// data ends first (ATotal then holds those read).
qint64 SkipGifSubBlocks(TByteSource& ASource, qint64& ATotal)
{
    ATotal = 0;
    for (;;) {
        const int size = ASource.Next();
        if (size < 0) return -1;
        if (size == 0) return ATotal;
        if (!ASource.Skip(size)) return -1;
        ATotal += size;
    }
}

// At least the pixels that ABytes of LZW data starting at AMinimumCodeSize can code, up to
// ANeeded: the k-th code after a clear gives no more than k + 1 pixels (each code adds one
// entry to the table, one pixel longer at most than the longest before it), codes widen as
// the table grows, and once it is full each code gives at most its 4096 pixels. Rounded up.
qint64 GifMostPixels(qint64 ABytes, int AMinimumCodeSize, qint64 ANeeded)
{
    const int minimum = std::clamp(AMinimumCodeSize, 0, 12);
    const int widest = std::max(12, minimum + 1);
    const qint64 firstEntry = (qint64(1) << minimum) + 2;
    qint64 bits = ABytes * 8;
    qint64 pixels = 0;
    for (qint64 k = 0; pixels < ANeeded; ++k) {
        // One entry fewer than the table holds by now: the width grows no earlier than this.
        const qint64 entries = std::max<qint64>(0, k - 2);
        if (firstEntry + entries >= 4096) {
            pixels += bits / widest * 4096;
            break;
        }
        int width = minimum + 1;
        while (width < widest && firstEntry + entries >= (qint64(1) << width)) ++width;
        if (bits < width) break;
        bits -= width;
        pixels += k + 2;
    }
    return pixels;
}

// A picture that its file's data cannot cover (a GIF's screen beyond its frames, a BMP's rows
// beyond its data) is still read when it is no larger than this, as Qt reads it:
// a cropped GIF that keeps its whole canvas (ImageMagick's crop without +repage), a short BMP.
constexpr qint64 kUncoveredPixels = qint64(1) << 22;

}  // namespace

bool VMGifPicture(QIODevice& ADevice, const QByteArray& ATaken, QSize& ASize, QString& AError)
{
    TByteSource source(ADevice, ATaken);
    uchar head[13];
    for (uchar& b : head) {
        const int next = source.Next();
        if (next < 0) {
            AError = QStringLiteral("GIF header cut short");
            return false;
        }
        b = uchar(next);
    }
    if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) {
        AError = QStringLiteral("Not a GIF file");
        return false;
    }
    const auto le16 = [](const uchar* AData) { return int(AData[0] | (AData[1] << 8)); };
    const int screenWidth = le16(head + 6), screenHeight = le16(head + 8);
    if ((head[10] & 0x80) && !source.Skip(3 * (2 << (head[10] & 7)))) {
        AError = QStringLiteral("GIF colour table cut short");
        return false;
    }
    QSize picture;
    qint64 area = 0, covered = 0;
    for (bool more = true; more;) {
        qint64 bytes = 0;
        switch (source.Next()) {
        case 0x21:  // extension: its label, then sub-blocks
            more = source.Next() >= 0 && SkipGifSubBlocks(source, bytes) >= 0;
            break;
        case 0x2C: {
            uchar d[9];
            for (uchar& b : d) {
                const int next = source.Next();
                if (next < 0) {
                    more = false;
                    break;
                }
                b = uchar(next);
            }
            if (!more) break;
            const int left = le16(d), top = le16(d + 2), width = le16(d + 4), height = le16(d + 6);
            if (!picture.isValid()) {
                // As the reader takes the screen at the first frame: a screen more than ten
                // times the frame and 16384 is disbelieved, and a missing side is the frame's
                // extent.
                int w = screenWidth, h = screenHeight;
                if (w / 10 > std::max(width, 16384)) w = -1;
                if (h / 10 > std::max(height, 16384)) h = -1;
                if (w <= 0) w = left + width;
                if (h <= 0) h = top + height;
                picture = QSize(w, h);
                ASize = picture;
                if (w < 1 || h < 1) {
                    AError = QStringLiteral("Empty GIF picture");
                    return false;
                }
                if (!VMCanAllocateBitmap(w, h, 24)) {
                    AError = QStringLiteral("Image too large: %1 x %2").arg(w).arg(h);
                    return false;
                }
                area = qint64(w) * h;
                if (area <= kUncoveredPixels) return true;
            }
            if ((d[8] & 0x80) && !source.Skip(3 * (2 << (d[8] & 7)))) {
                more = false;
                break;
            }
            const int minimumCodeSize = source.Next();
            if (minimumCodeSize < 0) {
                more = false;
                break;
            }
            more = SkipGifSubBlocks(source, bytes) >= 0;
            const qint64 shown = qint64(std::clamp(left + width, 0, picture.width()) - std::min(left, picture.width()))
                                 * (std::clamp(top + height, 0, picture.height()) - std::min(top, picture.height()));
            if (minimumCodeSize <= 12) covered += std::min(shown, GifMostPixels(bytes, minimumCodeSize, shown));
            if (covered >= area) return true;
            break;
        }
        default:  // the trailer, the end, or bytes the reader stops at
            more = false;
        }
    }
    if (!picture.isValid()) {
        AError = QStringLiteral("GIF without a frame");
        return false;
    }
    AError = QStringLiteral("GIF frames cannot cover their screen of %1 x %2").arg(picture.width()).arg(picture.height());
    return false;
}

bool VMBmpDataCovers(const QByteArray& AHead, qint64 AFileSize, QString& AError)
{
    const auto* d = reinterpret_cast<const uchar*>(AHead.constData());
    if (AHead.size() < 26) return true;
    const auto le16 = [&](int AAt) { return quint32(d[AAt] | (d[AAt + 1] << 8)); };
    const auto le32 = [&](int AAt) { return le16(AAt) | (le16(AAt + 2) << 16); };
    const quint32 offset = le32(10), headerSize = le32(14);
    qint64 width = 0, height = 0;
    quint32 bits = 0, compression = 0;
    if (headerSize == 12) {
        width = le16(18);
        height = le16(20);
        bits = le16(24);
    } else if (headerSize >= 40 && AHead.size() >= 34) {
        width = qint32(le32(18));
        height = std::abs(qint64(qint32(le32(22))));
        bits = le16(28);
        compression = le32(30);
    } else {
        return true;
    }
    // The reader refuses what it cannot read.
    if (width <= 0 || height <= 0 || bits == 0 || bits > 32 || width * height <= kUncoveredPixels) return true;
    const qint64 data = AFileSize - qint64(offset);
    bool covered = true;
    if (compression == 0 || compression == 3 || compression == 6)
        covered = data >= (width * bits + 31) / 32 * 4 * height;
    else if (compression == 1 || compression == 2)
        covered = data * 255 >= width * height;
    if (covered) return true;
    AError = QStringLiteral("BMP data cannot hold its picture of %1 x %2").arg(width).arg(height);
    return false;
}
