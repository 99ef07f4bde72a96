// Feeds arbitrary bytes to the readers of the media tools' answers. The first byte picks the
// reader (its value modulo 5): ffprobe's JSON (the bytes after the first NUL, if any, are
// its error stream), exiftool's movie JSON, exiftool's model JSON, raw-identify's text, or
// exiftool's date text (the second byte picks whether the offset counts). Seeds lie in
// corpus/MediaToolFuzz/, each beginning with the letter that picks its reader (A to E).

#include "VMMedia.h"
#include "VMMediaData.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    const QByteArray input(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    switch (AData[0] % 5) {
    case 0: {
        const qsizetype nul = input.indexOf('\0');
        TieMovieData data;
        TVMMedia::ResetMovieData(data);
        if (!TVMMedia::ParseFFProbe(nul < 0 ? input : input.left(nul), nul < 0 ? QByteArray() : input.mid(nul + 1),
                                    data))
            return 0;
        if (data.HasVideo) {
            // The scaled size divides by the sample aspect ratio.
            if (data.Video.SARX < 1 || data.Video.SARY < 1) std::abort();
            if (!std::isfinite(data.Video.FPS)) std::abort();
        }
        break;
    }
    case 1: {
        TieMovieData data;
        TVMMedia::ResetMovieData(data);
        TVMMedia::ParseExifToolMovieMeta(input, data);
        break;
    }
    case 2: {
        QString model;
        TVMMedia::ParseExifToolModel(input, model);
        break;
    }
    case 3:
        TVMMedia::ParseRawIdentify(QString::fromLocal8Bit(input));
        break;
    default: {
        if (input.isEmpty()) return 0;
        const bool ignoreOffset = input[0] & 1;
        const QString text = QString::fromUtf8(input.mid(1));
        TDateTime date = 0;
        const bool ok = TVMMedia::TryParseExifToolDateTime(text, ignoreOffset, date);
        if (ok != !std::isnan(date)) std::abort();
        if (ok && !std::isfinite(date)) std::abort();
        break;
    }
    }
    return 0;
}
