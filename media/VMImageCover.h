#pragma once
// What Qt's GIF and BMP readers allocate for a file, checked against what its data can cover
// before they read it: a file of a few bytes may claim a picture of gigabytes.

#include <QByteArray>
#include <QSize>
#include <QString>

class QIODevice;

// The picture that Qt's GIF reader makes of the first frame (the data after ATaken in
// ADevice): the logical screen as the reader believes it, which it allocates and fills
// whole. False, with the cause, when there is no frame, when the picture exceeds the
// bitmap's size cap, or when it is larger than 4 megapixels and the file's frames,
// limited to what their data can code, cannot cover it.
bool VMGifPicture(QIODevice& ADevice, const QByteArray& ATaken, QSize& ASize, QString& AError);

// Whether a BMP (AHead: at least its first 34 bytes; AFileSize: the whole file's) holds the
// picture its header claims: Qt allocates that picture whatever the data holds (and fills it
// for run-length data), so that a file of a few bytes gives gigabytes to touch. Uncompressed
// rows must all be in the file; run-length data, two bytes to a run of at most 255 pixels,
// must be able to code half the picture at least (the rest may be skipped to the ends of the
// rows). Pictures up to 4 megapixels are read whatever their data, as before.
bool VMBmpDataCovers(const QByteArray& AHead, qint64 AFileSize, QString& AError);
