/*
 * Scales an image in two one-dimensional passes, rows first and columns second. For each pass a
 * table is built that gives every output position its range of source pixels and their integer
 * weights, so that the inner loops only multiply and add. The weights of one position add up to
 * exactly kOne, which keeps flat areas and a constant fourth byte unchanged. A side whose length
 * stays the same skips its pass, and the result never shares its pixels with the source.
 */
#include "VMIEResample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// With 14 fraction bits, an int16_t holds weights up to almost 2.0. That room is needed: cut off
// at an edge, a cubic weight can exceed 1.0. Doubling a side puts output 0 at centre -0.25, where
// the two remaining taps become 17830 and -1446.
constexpr int kShift = 14;
constexpr int kOne = 1 << kShift;

// The taps of one output position: the first source index and fixed-point weights.
struct TTaps
{
    int First = 0;
    int Count = 0;
    int Offset = 0;  // into TTapTable::Weights
};

// The weights of all positions lie one after another in a single array. Each position refers to
// its own by index, since the array may move while it grows.
struct TTapTable
{
    std::vector<TTaps> Taps;
    std::vector<int16_t> Weights;
};

// The weight is 1 at distance 0, 0 at 1 and from 2 on, and negative in between (-0.0625 at 1.5),
// so sums can fall outside 0 to 255.
double CubicWeight(double AX)
{
    // Catmull-Rom (Keys, a = -0.5).
    AX = std::fabs(AX);
    if (AX < 1.0) return (1.5 * AX - 2.5) * AX * AX + 1.0;
    if (AX < 2.0) return ((-0.5 * AX + 2.5) * AX - 4.0) * AX + 2.0;
    return 0.0;
}

// Both lengths must be at least 1: ATarget divides, and ASource - 1 is the upper bound of the
// clamps.
TTapTable MakeTaps(int ASource, int ATarget, TResampleFilter AFilter)
{
    TTapTable table;
    table.Taps.resize(size_t(ATarget));
    const double scale = double(ASource) / double(ATarget);
    std::vector<double> w;
    for (int i = 0; i < ATarget; ++i) {
        TTaps& t = table.Taps[size_t(i)];
        t.Offset = int(table.Weights.size());
        // Pixel centres are matched, not left edges: from 4 pixels to 2, output 0 lies at 0.5,
        // halfway between source pixels 0 and 1.
        const double centre = (i + 0.5) * scale - 0.5;
        if (AFilter == TResampleFilter::rfNone) {
            t.First = std::clamp(int(std::floor((i + 0.5) * scale)), 0, ASource - 1);
            t.Count = 1;
            table.Weights.push_back(int16_t(kOne));
            continue;
        }
        double support;
        double widen;
        if (AFilter == TResampleFilter::rfFastLinear) {
            support = 1.0;
            widen = 1.0;
        } else {
            widen = std::max(scale, 1.0);
            support = 2.0 * widen;
        }
        // Both ends are exclusive, as the kernel is zero at its support. Linear at centre 3
        // therefore takes pixel 3 alone.
        int first = int(std::floor(centre - support)) + 1;
        int last = int(std::ceil(centre + support)) - 1;
        first = std::max(first, 0);
        last = std::min(last, ASource - 1);
        // Keeps at least one tap, which w[0] and the search for the largest weight rely on.
        if (last < first) last = first = std::clamp(int(std::lround(centre)), 0, ASource - 1);
        w.clear();
        double sum = 0.0;
        for (int j = first; j <= last; ++j) {
            const double d = (j - centre) / widen;
            const double v = AFilter == TResampleFilter::rfFastLinear ? std::max(0.0, 1.0 - std::fabs(d)) : CubicWeight(d);
            w.push_back(v);
            sum += v;
        }
        if (sum == 0.0) {
            w.assign(w.size(), 0.0);
            w[0] = 1.0;
            sum = 1.0;
        }
        // Fixed-point weights that add up to exactly kOne (the rest goes to the largest).
        int total = 0;
        size_t largest = 0;
        const size_t start = table.Weights.size();
        for (size_t k = 0; k < w.size(); ++k) {
            const int q = int(std::lround(w[k] / sum * kOne));
            table.Weights.push_back(int16_t(q));
            total += q;
            if (std::fabs(w[k]) > std::fabs(w[largest])) largest = k;
        }
        // Rounding may leave the total slightly off kOne. Corrected, a flat area of 200 sums to
        // 200 * 16384 and comes back as 200.
        table.Weights[start + largest] = int16_t(table.Weights[start + largest] + (kOne - total));
        t.First = first;
        t.Count = int(w.size());
    }
    return table;
}

inline uint8_t Clamp8(int32_t AValue)
{
    // Adding half of kOne before the shift rounds to the nearest value.
    AValue = (AValue + (kOne >> 1)) >> kShift;
    return uint8_t(AValue < 0 ? 0 : (AValue > 255 ? 255 : AValue));
}

// Horizontal pass: every row of ASource to AWidth pixels of ABpp bytes.
void ScaleRows(const QImage& ASource, QImage& ATarget, const TTapTable& ATable, int ABpp)
{
    const int height = ASource.height();
    const int width = ATarget.width();
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = ASource.constScanLine(y);
        uint8_t* dst = ATarget.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const TTaps& t = ATable.Taps[size_t(x)];
            const int16_t* wt = ATable.Weights.data() + t.Offset;
            const uint8_t* s = src + size_t(t.First) * ABpp;
            if (ABpp == 4) {
                int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
                for (int k = 0; k < t.Count; ++k, s += 4) {
                    a0 += s[0] * wt[k];
                    a1 += s[1] * wt[k];
                    a2 += s[2] * wt[k];
                    a3 += s[3] * wt[k];
                }
                dst[0] = Clamp8(a0);
                dst[1] = Clamp8(a1);
                dst[2] = Clamp8(a2);
                dst[3] = Clamp8(a3);
                dst += 4;
            } else {
                int32_t a0 = 0;
                for (int k = 0; k < t.Count; ++k) a0 += s[k] * wt[k];
                *dst++ = Clamp8(a0);
            }
        }
    }
}

// Vertical pass: rows of ASource combined into AHeight rows.
void ScaleColumns(const QImage& ASource, QImage& ATarget, const TTapTable& ATable, int ABpp)
{
    // Only pixel bytes are counted, not the padding of a scan line. The sums stay 32 bits wide
    // until the last tap, because partial sums may be negative or exceed 255.
    const size_t rowBytes = size_t(ASource.width()) * ABpp;
    std::vector<int32_t> acc(rowBytes);
    for (int y = 0; y < ATarget.height(); ++y) {
        const TTaps& t = ATable.Taps[size_t(y)];
        const int16_t* wt = ATable.Weights.data() + t.Offset;
        std::fill(acc.begin(), acc.end(), 0);
        for (int k = 0; k < t.Count; ++k) {
            const uint8_t* src = ASource.constScanLine(t.First + k);
            const int32_t w = wt[k];
            int32_t* a = acc.data();
            for (size_t i = 0; i < rowBytes; ++i) a[i] += src[i] * w;
        }
        uint8_t* dst = ATarget.scanLine(y);
        for (size_t i = 0; i < rowBytes; ++i) dst[i] = Clamp8(acc[i]);
    }
}

QImage NewPlane(int AWidth, int AHeight, QImage::Format AFormat)
{
    QImage image(AWidth, AHeight, AFormat);
    // QImage reports a failed allocation as a null image, which has no rows to write to.
    if (image.isNull()) throw std::bad_alloc();
    return image;
}

}  // namespace

QImage VMResamplePlane(const QImage& ASource, int AWidth, int AHeight, TResampleFilter AFilter)
{
    AWidth = std::max(AWidth, 1);
    AHeight = std::max(AHeight, 1);
    if (ASource.isNull()) return QImage();
    QImage source = ASource;
    // The passes treat each byte as a channel of its own, so other layouts are converted first.
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_Grayscale8
        && source.format() != QImage::Format_ARGB32 && source.format() != QImage::Format_ARGB32_Premultiplied)
        source = source.convertToFormat(QImage::Format_RGB32);
    const int bpp = source.format() == QImage::Format_Grayscale8 ? 1 : 4;
    // A plain return could hand back pixels shared with the caller's image.
    if (source.width() == AWidth && source.height() == AHeight) return source.copy();

    // Horizontal first: a shrinking width makes the vertical pass cheaper.
    QImage rows = source;
    if (source.width() != AWidth) {
        rows = NewPlane(AWidth, source.height(), source.format());
        ScaleRows(source, rows, MakeTaps(source.width(), AWidth, AFilter), bpp);
    }
    // Here the width has changed, so rows is a new plane and needs no copy.
    if (source.height() == AHeight) return rows;
    QImage out = NewPlane(AWidth, AHeight, source.format());
    ScaleColumns(rows, out, MakeTaps(source.height(), AHeight, AFilter), bpp);
    return out;
}
