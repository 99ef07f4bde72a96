// Size arithmetic, size limits and resampling of VMMediaLib.

#include "VMMediaLib.h"

#include "VMLogger.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace {

// Rounds toward zero, so 2.9 becomes 2 and -2.9 becomes -2. The value must fit an int.
int Trunc(double AValue)
{
    return int(std::trunc(AValue));
}

// Raises just an exact 0; a negative side passes through and is left to the caller's own check.
int AtLeastOne(int AValue)
{
    return AValue == 0 ? 1 : AValue;
}

}  // namespace

// Scales by the smaller of the two side ratios, so the result lies inside the box with one side
// touching it. 4000x3000 in 1000x1000 gives ratios 0.25 and 0.33, hence 1000x750. A smaller
// picture is enlarged in the same way.
void VMFitSize(int AWidth, int AHeight, int ABoxWidth, int ABoxHeight, int& AOutWidth, int& AOutHeight)
{
    // The outputs stay untouched here, so callers set them beforehand.
    if (AWidth == 0 || AHeight == 0) return;
    const double scale = std::min(double(ABoxWidth) / double(AWidth), double(ABoxHeight) / double(AHeight));
    // The inputs are taken by value, which lets VMLimitSize pass the same variables as input and
    // output.
    AOutWidth = AtLeastOne(Trunc(AWidth * scale));
    AOutHeight = AtLeastOne(Trunc(AHeight * scale));
}

void VMFitSizeF(double AWidth, double AHeight, double ABoxWidth, double ABoxHeight, double& AOutWidth,
                double& AOutHeight)
{
    // Fractions are cut before fitting: a width of 0.9 counts as 0, and the result is then 0x0.
    int w = 0, h = 0;
    VMFitSize(Trunc(AWidth), Trunc(AHeight), Trunc(ABoxWidth), Trunc(ABoxHeight), w, h);
    AOutWidth = w;
    AOutHeight = h;
}

void VMFitInBox(int ABoxWidth, int ABoxHeight, int AWidth, int AHeight, int& AOutWidth, int& AOutHeight)
{
    VMFitSize(AWidth, AHeight, ABoxWidth, ABoxHeight, AOutWidth, AOutHeight);
}

void VMFitInBoxF(double ABoxWidth, double ABoxHeight, double AWidth, double AHeight, double& AOutWidth,
                 double& AOutHeight)
{
    VMFitSizeF(AWidth, AHeight, ABoxWidth, ABoxHeight, AOutWidth, AOutHeight);
}

// Covers the box: one side matches it and the other may stick out. 4000x3000 for 1000x1000 gives
// 1333x1000.
void VMFillSize(int AWidth, int AHeight, int ABoxWidth, int ABoxHeight, int& AOutWidth, int& AOutHeight)
{
    if (AWidth == 0 || AHeight == 0) return;
    int fitWidth = 0, fitHeight = 0;
    VMFitSize(AWidth, AHeight, ABoxWidth, ABoxHeight, fitWidth, fitHeight);
    // The side with less room left over limited the fit, so the other side has to be stretched to
    // the box. For 1000x750 in 1000x1000 that is 0 against 250: the height becomes 1000.
    if (ABoxWidth - fitWidth < ABoxHeight - fitHeight) {
        AOutHeight = ABoxHeight;
        AOutWidth = Trunc(ABoxHeight * (double(AWidth) / double(AHeight)));
    } else {
        AOutWidth = ABoxWidth;
        AOutHeight = Trunc(ABoxWidth * (double(AHeight) / double(AWidth)));
    }
    // A box side of 0 would otherwise give a size of 0.
    AOutWidth = AtLeastOne(AOutWidth);
    AOutHeight = AtLeastOne(AOutHeight);
}

void VMFillSizeF(double AWidth, double AHeight, double ABoxWidth, double ABoxHeight, double& AOutWidth,
                 double& AOutHeight)
{
    int w = 0, h = 0;
    VMFillSize(Trunc(AWidth), Trunc(AHeight), Trunc(ABoxWidth), Trunc(ABoxHeight), w, h);
    AOutWidth = w;
    AOutHeight = h;
}

// Grows both sides by the same factor, width first and height second. 100x50 with a minimum of
// 200x200 becomes 200x100 and then 400x200.
void VMEnsureMinSize(int AWidth, int AHeight, int AMinWidth, int AMinHeight, int& AOutWidth, int& AOutHeight)
{
    AOutWidth = AWidth;
    AOutHeight = AHeight;
    if (AWidth <= 0 || AHeight <= 0 || AMinWidth <= 0 || AMinHeight <= 0) return;
    if (AOutWidth < AMinWidth) {
        const double ratio = double(AMinWidth) / double(AOutWidth);
        AOutWidth = AMinWidth;
        AOutHeight = Trunc(AOutHeight * ratio);
    }
    // Works on the height the first step left. It can just widen the result, so the minimum width
    // stays reached.
    if (AOutHeight < AMinHeight && AOutHeight > 0) {
        const double ratio = double(AMinHeight) / double(AOutHeight);
        AOutHeight = AMinHeight;
        AOutWidth = Trunc(AOutWidth * ratio);
    }
}

void VMEnsureMinSizeF(double AWidth, double AHeight, double AMinWidth, double AMinHeight, double& AOutWidth,
                      double& AOutHeight)
{
    int w = 0, h = 0;
    VMEnsureMinSize(Trunc(AWidth), Trunc(AHeight), Trunc(AMinWidth), Trunc(AMinHeight), w, h);
    AOutWidth = w;
    AOutHeight = h;
}

// Orientation first: a square counts as both landscape and portrait. The proportions are then
// compared without regard to which side is the longer.
bool VMIsSameAspect(int AWidth1, int AHeight1, int AWidth2, int AHeight2, bool AOrientationOnly)
{
    const bool landscape1 = AWidth1 >= AHeight1;
    const bool portrait1 = AHeight1 >= AWidth1;
    const bool sameOrientation = (landscape1 && AWidth2 >= AHeight2) || (portrait1 && AHeight2 >= AWidth2);
    if (!sameOrientation || AOrientationOnly) return sameOrientation;
    const int s1 = std::min(AWidth1, AHeight1), l1 = std::max(AWidth1, AHeight1);
    const int s2 = std::min(AWidth2, AHeight2), l2 = std::max(AWidth2, AHeight2);
    const int longMax = std::max(l1, l2);
    if (longMax == 0) return true;
    // Brings the larger picture's short side down by the ratio of the long sides. 6000x4000
    // against 160x107 gives 106, a difference of 1, within the two pixels allowed for rounding.
    const int d = std::min(s1, s2) - Trunc(std::max(s1, s2) * (double(std::min(l1, l2)) / double(longMax)));
    return std::abs(d) < 3;
}

// Returns true when the size was changed. 8000x6000 becomes 5120x3840, while a 20000x1000 strip
// passes the first limit, which needs both sides above 5120, and becomes 12500x625.
bool VMLimitSize(int& AWidth, int& AHeight)
{
    int w = std::max(AWidth, 32);
    int h = std::max(AHeight, 32);
    if (w > 5120 && h > 5120) VMFitSize(w, h, 5120, 5120, w, h);
    if (w > 12500 || h > 12500) VMFitSize(w, h, 12500, 12500, w, h);
    if (w == AWidth && h == AHeight) return false;
    AWidth = w;
    AHeight = h;
    return true;
}

bool VMCanAllocateBitmap(int AWidth, int AHeight, int ABitsPerPixel)
{
    if (AWidth < 1 || AHeight < 1 || ABitsPerPixel < 1) return false;
    // Depths up to 8 bits are counted as a full byte. 25000x25000 pixels pass at 24 bits but not
    // at 32.
    const qint64 bytesPerPixel = ABitsPerPixel <= 8 ? 1 : ABitsPerPixel / 8;
    // Divided rather than multiplied: the pixel count of the largest sides times 4 overflows.
    return qint64(AWidth) * qint64(AHeight) <= (2147483647LL - 1) / bytesPerPixel;
}

// True means that the bitmap can be used, not that its size changed: a refused enlargement or a
// target too large to allocate also returns true with the bitmap as it was.
bool VMResampleImage(TIEBitmap* ABitmap, int AWidth, int AHeight, bool AAllowEnlarge, bool AKeepAspect,
                     TResampleFilter AShrinkFilter, TResampleFilter AEnlargeFilter)
{
    const QString section = QStringLiteral("VMResampleImage(IEBitmap)");
    if (!ABitmap || ABitmap->IsEmpty()) return false;
    const int oldWidth = ABitmap->Width();
    const int oldHeight = ABitmap->Height();
    int width = AWidth;
    int height = AHeight;
    if (AKeepAspect) VMFitSize(oldWidth, oldHeight, AWidth, AHeight, width, height);
    if (width <= 0 || height <= 0) return false;
    if (width == oldWidth && height == oldHeight) return true;
    if (!AAllowEnlarge && width > oldWidth && height > oldHeight) return true;
    if (!VMCanAllocateBitmap(width, height, ABitmap->BitCount())) return true;
    VMLog(section,
          QStringLiteral("w(%1 -> %2) h(%3 -> %4)").arg(oldWidth).arg(width).arg(oldHeight).arg(height),
          TVMLogType::ltExclamation);
    // One growing side is enough to choose the enlarging filter.
    const TResampleFilter filter = (width > oldWidth || height > oldHeight) ? AEnlargeFilter : AShrinkFilter;
    try {
        ABitmap->Resample(width, height, filter);
    } catch (const std::exception& e) {
        VMLog(section, QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
        return false;
    }
    return true;
}

bool VMResampleImageToFit(TIEBitmap* ABitmap, int AWidth, int AHeight, TResampleFilter AShrinkFilter,
                          TResampleFilter AEnlargeFilter)
{
    return VMResampleImage(ABitmap, AWidth, AHeight, false, true, AShrinkFilter, AEnlargeFilter);
}

bool VMLimitImageSize(TIEBitmap* ABitmap, TResampleFilter AShrinkFilter, TResampleFilter AEnlargeFilter)
{
    if (!ABitmap) return false;
    int width = ABitmap->Width();
    int height = ABitmap->Height();
    // False from VMLimitSize means the size is already within the limits, which is success here.
    if (!VMLimitSize(width, height)) return true;
    return VMResampleImageToFit(ABitmap, width, height, AShrinkFilter, AEnlargeFilter);
}
