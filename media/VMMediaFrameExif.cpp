/*
 * Builds a new Exiv2 tag set from the caller's values and puts it into an existing JPEG in place
 * of the old one; nothing is merged. Exiv2 reports trouble by throwing, which becomes false.
 */
#include "VMMediaFrameExif.h"

#include "VERarDateTime.h"
#include "VMAnsi.h"

#include <exiv2/exiv2.hpp>

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

bool VMWriteFrameExif(const QString& AJpegPath, int AWidth, int AHeight, TDateTime ACreatedAt, const QString& AMake,
                    const QString& AModel)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(AJpegPath).toStdString());
        if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg) return false;
        // The other metadata must be read first, or writeMetadata would write the file back
        // without it.
        image->readMetadata();
        Exiv2::ExifData exif;
        // Four bytes of undefined type, with no closing zero.
        exif["Exif.Photo.ExifVersion"] = Exiv2::DataValue(reinterpret_cast<const Exiv2::byte*>("0230"), 4,
                                                          Exiv2::invalidByteOrder, Exiv2::undefined);
        // A negative size is stored as 0.
        exif["Exif.Photo.PixelXDimension"] = uint32_t(std::max(AWidth, 0));
        exif["Exif.Photo.PixelYDimension"] = uint32_t(std::max(AHeight, 0));
        if (!std::isnan(ACreatedAt)) {
            const QDateTime at = VMDateTimeToQDateTime(ACreatedAt);
            exif["Exif.Photo.DateTimeOriginal"] = at.toString(u"yyyy:MM:dd HH:mm:ss"_s).toStdString();
        }
        // ASCII tags carry CP932 bytes; a character CP932 cannot hold is written as '?'.
        if (const QString make = AMake.trimmed(); !make.isEmpty())
            exif["Exif.Image.Make"] = VMAnsiEncode(make).toStdString();
        if (const QString model = AModel.trimmed(); !model.isEmpty())
            exif["Exif.Image.Model"] = VMAnsiEncode(model).toStdString();
        // Replaces the whole EXIF set, including tags not built here.
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const Exiv2::AnyError&) {
        return false;
    }
}

