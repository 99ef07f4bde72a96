/*
 * Gives the media records their starting state, with NaN for dates not yet known, and copies whole
 * records only when the source is neither null nor the record itself.
 */
#include "VMMediaData.h"

#include "VMIEBitmap.h"

#include <limits>

namespace {
constexpr double kNoDate = std::numeric_limits<double>::quiet_NaN();
}

TieExifData::TieExifData() : DateTime(kNoDate), DateTimeOriginal(kNoDate), DateTimeDigitized(kNoDate) {}

void TieExifData::Assign(const TieExifData* AValue)
{
    if (AValue && AValue != this) *this = *AValue;
}

TieVideoInfo::TieVideoInfo() : MetaCreatedAt(kNoDate) {}

void TieMovieData::Assign(const TieMovieData* AValue)
{
    if (AValue && AValue != this) *this = *AValue;
}

TieImageData::TieImageData(const QString& APath) : Path(APath) {}

TieImageData::~TieImageData() = default;
