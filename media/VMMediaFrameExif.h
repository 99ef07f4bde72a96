#pragma once
// The EXIF block of a still frame cut out of a movie, written into its JPEG file.

#include "VMTypes.h"

#include <QString>

// Replaces the EXIF block of a JPEG file in place (the image data is not touched) by one
// holding the EXIF version, the pixel size, the original date-time (unless NaN) and the
// make and model (unless blank). The texts are ANSI (CP932): a character CP932 cannot hold
// is written as "?". False when the file is no JPEG or cannot be written.
bool VMWriteFrameExif(const QString& AJpegPath, int AWidth, int AHeight, TDateTime ACreatedAt, const QString& AMake,
                      const QString& AModel);
