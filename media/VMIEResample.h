#pragma once
// Separable resampling of one image plane (Format_RGB32 or Format_Grayscale8).

#include "VMIEBitmap.h"

#include <QImage>

// A new plane of AWidth x AHeight (both at least 1) in the source's format:
// rfNone nearest pixel, rfFastLinear two-tap linear interpolation, anything else bicubic
// (Catmull-Rom) widened by the shrink factor so that every source pixel counts.
// Throws std::bad_alloc when the plane cannot be allocated.
QImage VMResamplePlane(const QImage& ASource, int AWidth, int AHeight, TResampleFilter AFilter);
