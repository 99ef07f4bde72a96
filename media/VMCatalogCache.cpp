/*
 * Keeps decoded metadata and thumbnails of catalog items in a cache file: a fixed header, then
 * records added one after another at the end. A record holds two lengths, a small header (path,
 * date, three flags) and a body of tagged values. Loading walks the record headers into an
 * in-memory index, and bodies are read and decoded only when an item asks for them. A rewritten
 * item gets a new record, and lookups search from the newest entry backwards, so the older record
 * stays in the file but is hidden. The index and the file position are shared state guarded by one
 * lock, while slow encoding and decoding run outside it. The manager at the end owns the open
 * cache files and finds them by name.
 */
#include "VMCatalogCache.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSystem.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMIEBitmap.h"
#include "VMLogger.h"
#include "VMMediaData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Its UTF-16 form has to fit the first 32 bytes of the file header, because the version number is
// stored at offset 32. These 13 letters take 26 bytes.
const QString kSignature = u"DIDODEDUDUDIR"_s;
constexpr qint32 kFormatVersion = 1;
// The largest piece held in memory at once while records are copied during a repair.
constexpr qint64 kChunk = 1024 * 1024;
// A record header is this plus the path bytes. The five-letter path "a.jpg" takes 10 bytes in
// UTF-16, which gives a header of 15 + 10 = 25 bytes.
constexpr quint32 kHeaderFixed = 4 + 8 + 3;  // path length, date, three flags

// These values are stored in files, as are the numbers in the tag tables below, so changing one
// makes existing records unreadable or misread.
enum : qint32 { kTagWidth = 100, kTagHeight = 101, kTagThumbnail = 9000 };
// Thumbnails are a few hundred pixels; a side above this in a cache file is damage.
constexpr int kMaxThumbnailSide = 4096;

// --- little-endian writing --------------------------------------------------------------

void PutU32(QByteArray& AOut, quint32 AValue)
{
    char b[4];
    qToLittleEndian(AValue, b);
    AOut.append(b, 4);
}

void PutI32(QByteArray& AOut, qint32 AValue) { PutU32(AOut, static_cast<quint32>(AValue)); }

// The bit pattern is moved into an integer first, so that the byte order can be fixed without
// changing the value.
void PutF64(QByteArray& AOut, double AValue)
{
    quint64 bits;
    std::memcpy(&bits, &AValue, 8);
    char b[8];
    qToLittleEndian(bits, b);
    AOut.append(b, 8);
}

// Writes each UTF-16 unit low byte first and adds no terminator, so the result is exactly twice
// the text's size() in bytes. Append relies on this when it computes a header length from the path
// alone.
QByteArray Utf16Le(const QString& AText)
{
    QByteArray out;
    out.reserve(AText.size() * 2);
    for (QChar c : AText) {
        const quint16 u = c.unicode();
        out.append(static_cast<char>(u & 0xFF));
        out.append(static_cast<char>(u >> 8));
    }
    return out;
}

// --- bounded reading ---------------------------------------------------------------------

class TReader
{
public:
    TReader(const char* AData, qint64 ASize) : FData(AData), FSize(ASize) {}
    qint64 Left() const { return FSize - FPos; }
    bool AtEnd() const { return FPos >= FSize; }
    bool U32(quint32& AValue)
    {
        if (Left() < 4) return false;
        AValue = qFromLittleEndian<quint32>(FData + FPos);
        FPos += 4;
        return true;
    }
    bool I32(qint32& AValue)
    {
        quint32 v;
        if (!U32(v)) return false;
        AValue = static_cast<qint32>(v);
        return true;
    }
    bool F64(double& AValue)
    {
        if (Left() < 8) return false;
        const quint64 bits = qFromLittleEndian<quint64>(FData + FPos);
        std::memcpy(&AValue, &bits, 8);
        FPos += 8;
        return true;
    }
    bool Flag(bool& AValue)
    {
        if (Left() < 1) return false;
        AValue = FData[FPos] != 0;
        FPos += 1;
        return true;
    }
    // Hands out a pointer into the buffer instead of a copy, so it is valid only while the buffer
    // lives. The length is compared as a 64-bit number, so a huge stored value cannot wrap around
    // and pass.
    bool Bytes(quint32 ALength, const char*& AData)
    {
        if (Left() < static_cast<qint64>(ALength)) return false;
        AData = FData + FPos;
        FPos += ALength;
        return true;
    }
    // The stored length counts bytes, not characters. If the length is readable but the text is
    // cut off, the position has already moved past the length, so the caller has to give up on
    // this buffer.
    bool Text(QString& AValue)
    {
        quint32 n;
        const char* p;
        if (!U32(n) || !Bytes(n, p)) return false;
        AValue = DecodeUtf16(p, n);
        return true;
    }
    // An odd trailing byte is dropped: a length of 7 gives three characters.
    static QString DecodeUtf16(const char* AData, quint32 ALength)
    {
        QString s(static_cast<qsizetype>(ALength / 2), Qt::Uninitialized);
        for (quint32 i = 0; i < ALength / 2; ++i) s[i] = QChar(qFromLittleEndian<quint16>(AData + 2 * i));
        return s;
    }

private:
    const char* FData;
    qint64 FSize;
    qint64 FPos = 0;
};

// --- tag tables ---------------------------------------------------------------------------
// A visitor is called with (tag, field) for every stored field in ascending tag order.
// Dates are doubles and share the float64 encoding.

template <class V>
void VisitExif(TieExifData& E, V&& AVisit)
{
    // The C++ type of each field decides how its value is encoded, and the file stores no type.
    // Changing a field from int to double, or renumbering a tag, therefore changes the format. The
    // range 1000 to 1118 is repeated in VMDecodeCacheBody and has to grow with this table.
    AVisit(1000, E.ImageDescription);
    AVisit(1001, E.Make);
    AVisit(1002, E.Model);
    AVisit(1003, E.Orientation);
    AVisit(1004, E.XResolution);
    AVisit(1005, E.YResolution);
    AVisit(1006, E.ResolutionUnit);
    AVisit(1007, E.Software);
    AVisit(1008, E.Artist);
    AVisit(1009, E.DateTime);
    // Arrays take one tag per element, so the next entry starts after the last of them: here 1010
    // and 1011, then 1012 to 1017 for the following array.
    for (int i = 0; i < 2; ++i) AVisit(1010 + i, E.WhitePoint[i]);
    for (int i = 0; i < 6; ++i) AVisit(1012 + i, E.PrimaryChromaticities[i]);
    for (int i = 0; i < 3; ++i) AVisit(1018 + i, E.YCbCrCoefficients[i]);
    AVisit(1021, E.YCbCrPositioning);
    for (int i = 0; i < 6; ++i) AVisit(1022 + i, E.ReferenceBlackWhite[i]);
    AVisit(1028, E.Copyright);
    AVisit(1029, E.ExposureTime);
    AVisit(1030, E.FNumber);
    AVisit(1031, E.ExposureProgram);
    AVisit(1032, E.ISOSpeedRatings[0]);
    AVisit(1033, E.ISOSpeedRatings[1]);
    AVisit(1034, E.ExifVersion);
    AVisit(1035, E.DateTimeOriginal);
    AVisit(1036, E.DateTimeDigitized);
    AVisit(1037, E.CompressedBitsPerPixel);
    AVisit(1038, E.ShutterSpeedValue);
    AVisit(1039, E.ApertureValue);
    AVisit(1040, E.BrightnessValue);
    AVisit(1041, E.ExposureBiasValue);
    AVisit(1042, E.MaxApertureValue);
    AVisit(1043, E.SubjectDistance);
    AVisit(1044, E.MeteringMode);
    AVisit(1045, E.LightSource);
    AVisit(1046, E.Flash);
    AVisit(1047, E.FocalLength);
    AVisit(1048, E.SubsecTime);
    AVisit(1049, E.SubsecTimeOriginal);
    AVisit(1050, E.SubsecTimeDigitized);
    AVisit(1051, E.FlashPixVersion);
    AVisit(1052, E.ColorSpace);
    AVisit(1053, E.ExifImageWidth);
    AVisit(1054, E.ExifImageHeight);
    AVisit(1055, E.RelatedSoundFile);
    AVisit(1056, E.FocalPlaneXResolution);
    AVisit(1057, E.FocalPlaneYResolution);
    AVisit(1058, E.FocalPlaneResolutionUnit);
    AVisit(1059, E.ExposureIndex);
    AVisit(1060, E.SensingMethod);
    AVisit(1061, E.FileSource);
    AVisit(1062, E.SceneType);
    AVisit(1063, E.UserComment);
    AVisit(1064, E.UserCommentCode);
    AVisit(1065, E.XPTitle);
    AVisit(1066, E.XPComment);
    AVisit(1067, E.XPAuthor);
    AVisit(1068, E.XPKeywords);
    AVisit(1069, E.XPSubject);
    AVisit(1070, E.ExposureMode);
    AVisit(1071, E.WhiteBalance);
    AVisit(1072, E.DigitalZoomRatio);
    AVisit(1073, E.FocalLengthIn35mmFilm);
    AVisit(1074, E.SceneCaptureType);
    AVisit(1075, E.GainControl);
    AVisit(1076, E.Contrast);
    AVisit(1077, E.Saturation);
    AVisit(1078, E.Sharpness);
    AVisit(1079, E.SubjectDistanceRange);
    AVisit(1080, E.ImageUniqueID);
    AVisit(1081, E.GPSVersionID);
    AVisit(1082, E.GPSLatitudeRef);
    AVisit(1083, E.GPSLatitudeDegrees);
    AVisit(1084, E.GPSLatitudeMinutes);
    AVisit(1085, E.GPSLatitudeSeconds);
    AVisit(1086, E.GPSLongitudeRef);
    AVisit(1087, E.GPSLongitudeDegrees);
    AVisit(1088, E.GPSLongitudeMinutes);
    AVisit(1089, E.GPSLongitudeSeconds);
    AVisit(1090, E.GPSAltitudeRef);
    AVisit(1091, E.GPSAltitude);
    AVisit(1092, E.GPSTimeStampHour);
    AVisit(1093, E.GPSTimeStampMinute);
    AVisit(1094, E.GPSTimeStampSecond);
    AVisit(1095, E.GPSSatellites);
    AVisit(1096, E.GPSStatus);
    AVisit(1097, E.GPSMeasureMode);
    AVisit(1098, E.GPSDOP);
    AVisit(1099, E.GPSSpeedRef);
    AVisit(1100, E.GPSSpeed);
    AVisit(1101, E.GPSTrackRef);
    AVisit(1102, E.GPSTrack);
    AVisit(1103, E.GPSImgDirectionRef);
    AVisit(1104, E.GPSImgDirection);
    AVisit(1105, E.GPSMapDatum);
    AVisit(1106, E.GPSDestLatitudeRef);
    AVisit(1107, E.GPSDestLatitudeDegrees);
    AVisit(1108, E.GPSDestLatitudeMinutes);
    AVisit(1109, E.GPSDestLatitudeSeconds);
    AVisit(1110, E.GPSDestLongitudeRef);
    AVisit(1111, E.GPSDestLongitudeDegrees);
    AVisit(1112, E.GPSDestLongitudeMinutes);
    AVisit(1113, E.GPSDestLongitudeSeconds);
    AVisit(1114, E.GPSDestBearingRef);
    AVisit(1115, E.GPSDestBearing);
    AVisit(1116, E.GPSDestDistanceRef);
    AVisit(1117, E.GPSDestDistance);
    AVisit(1118, E.GPSDateStamp);
}

// The numbering has gaps (2006, 2012 and 2013). A record with one of these tags lies inside the
// decoder's range but matches no field, so it is rejected.
template <class V>
void VisitMovie(TieMovieData& M, V&& AVisit)
{
    AVisit(2000, M.FileFormat);
    AVisit(2001, M.PlaybackTime);
    AVisit(2002, M.LengthSec);
    AVisit(2003, M.HasVideo);
    AVisit(2004, M.HasAudio);
    AVisit(2005, M.SecondPos);
    AVisit(2007, M.Video.Codec);
    AVisit(2008, M.Video.Bitrate);
    AVisit(2009, M.Video.Width);
    AVisit(2010, M.Video.Height);
    AVisit(2011, M.Video.FPS);
    AVisit(2014, M.Audio.Codec);
    AVisit(2015, M.Audio.Bitrate);
    AVisit(2016, M.Audio.Rate);
    AVisit(2017, M.Audio.Channels);
    // Each pair uses two tags, the even one for the key and the odd one for the value. Pair 0 is
    // 2018 and 2019, pair 9 is 2036 and 2037, which is the upper limit the decoder checks.
    for (int k = 0; k < 10; ++k) {
        AVisit(2018 + 2 * k, M.ClipInfo[k].Key);
        AVisit(2019 + 2 * k, M.ClipInfo[k].Value);
    }
}

// Appends a tag followed by its value, with the overload picked by the field's type. The widths
// must match what TFieldReader consumes for the same type, or every later field in the body would
// be read from the wrong place.
struct TWriter
{
    QByteArray& Out;
    void operator()(qint32 ATag, const QString& AValue)
    {
        // Empty strings are left out to save space, and a fresh structure reads back the same
        // without them. Numbers and flags are written even when zero.
        if (AValue.isEmpty()) return;
        const QByteArray bytes = Utf16Le(AValue);
        PutI32(Out, ATag);
        PutU32(Out, static_cast<quint32>(bytes.size()));
        Out.append(bytes);
    }
    void operator()(qint32 ATag, int AValue)
    {
        PutI32(Out, ATag);
        PutI32(Out, AValue);
    }
    void operator()(qint32 ATag, double AValue)
    {
        PutI32(Out, ATag);
        PutF64(Out, AValue);
    }
    void operator()(qint32 ATag, bool AValue)
    {
        PutI32(Out, ATag);
        Out.append(AValue ? '\1' : '\0');
    }
};

// Reads the value of one tag into its field when the tag is the visitor's.
struct TFieldReader
{
    // Set by the caller to the tag just read from the body. The whole table is then visited, and
    // only the matching field consumes bytes from In.
    qint32 Tag;
    TReader& In;
    // Found and Ok are separate because a tag can be unknown to the table, or known but with its
    // value cut off. The decoder treats both as damage.
    bool Found = false;
    bool Ok = true;
    void operator()(qint32 ATag, QString& AValue) { Take(ATag, [&] { return In.Text(AValue); }); }
    void operator()(qint32 ATag, int& AValue) { Take(ATag, [&] { return In.I32(AValue); }); }
    void operator()(qint32 ATag, double& AValue) { Take(ATag, [&] { return In.F64(AValue); }); }
    void operator()(qint32 ATag, bool& AValue) { Take(ATag, [&] { return In.Flag(AValue); }); }
    template <class F>
    void Take(qint32 ATag, F&& ARead)
    {
        if (Found || ATag != Tag) return;
        Found = true;
        Ok = ARead();
    }
};

}  // namespace

// --- format ------------------------------------------------------------------------------

QByteArray VMCacheFileHeader()
{
    // Filled with zeros, so the signature is followed by a zero unit that ends it for the reader.
    QByteArray head(kCacheFileHeaderSize, '\0');
    const QByteArray sig = Utf16Le(kSignature);
    std::memcpy(head.data(), sig.constData(), static_cast<size_t>(sig.size()));
    qToLittleEndian(kFormatVersion, head.data() + 32);
    return head;
}

bool VMIsCacheFileHeader(const QByteArray& AHead)
{
    // 36 bytes are the 32-byte signature area plus the 4-byte version. The rest of the header is
    // not examined.
    if (AHead.size() < 36) return false;
    QString sig;
    // Stops at the first zero unit or after 16 units, so a signature area without a terminator is
    // not read past its end.
    for (int i = 0; i < 16; ++i) {
        const quint16 u = qFromLittleEndian<quint16>(AHead.constData() + 2 * i);
        if (u == 0) break;
        sig.append(QChar(u));
    }
    return sig.compare(kSignature, Qt::CaseInsensitive) == 0
           && qFromLittleEndian<qint32>(AHead.constData() + 32) == kFormatVersion;
}

// Builds the index from record headers alone and seeks over the bodies. It returns false at the
// first record that does not fit, but the entries found before it stay in AEntries, and
// LoadCacheFile uses them for the repair.
bool VMWalkCacheRecords(QIODevice* ADevice, qint64 ASize, std::vector<std::unique_ptr<TcaCache>>& AEntries)
{
    qint64 pos = kCacheFileHeaderSize;
    while (pos < ASize) {
        const qint64 start = pos;
        if (ASize - start < 8 || !ADevice->seek(start)) return false;
        char lengths[8];
        if (ADevice->read(lengths, 8) != 8) return false;
        // The record length covers header and body but not the two length fields themselves. With
        // a header of 25 and a body of 100 bytes it is 125, the body starts 33 bytes into the
        // record and the next record 133 bytes in.
        const quint32 recordLen = qFromLittleEndian<quint32>(lengths);
        const quint32 headerLen = qFromLittleEndian<quint32>(lengths + 4);
        // The whole record's size (length + 8) must fit its 32-bit field.
        if (recordLen > std::numeric_limits<quint32>::max() - 8) return false;
        // Added up in 64 bits, so a large length is compared correctly with the file size.
        if (start + 8 + static_cast<qint64>(recordLen) > ASize) return false;
        // Without this check the body size, recordLen - headerLen, could wrap to a huge unsigned
        // number.
        if (headerLen == 0 || headerLen > recordLen) return false;
        const QByteArray header = ADevice->read(headerLen);
        if (header.size() != static_cast<qsizetype>(headerLen)) return false;

        auto entry = std::make_unique<TcaCache>();
        TReader in(header.constData(), header.size());
        quint32 pathLen = 0;
        // The result is ignored on purpose of the default: if the length cannot be read, pathLen
        // stays 0 and the path stays empty.
        in.U32(pathLen);
        const char* path = nullptr;
        if (pathLen <= in.Left() && in.Bytes(pathLen, path)) entry->FRelativePath = TReader::DecodeUtf16(path, pathLen);
        // Fields cut off by a short header keep their defaults.
        in.F64(entry->FFileDate);
        in.Flag(entry->FHasExif);
        in.Flag(entry->FHasMovieData);
        in.Flag(entry->FHasThumbnail);
        entry->FStartPos = start;
        entry->FBodyStartPos = start + 8 + headerLen;
        entry->FSize = recordLen + 8;
        entry->FBodySize = recordLen - headerLen;
        AEntries.push_back(std::move(entry));
        pos = start + 8 + static_cast<qint64>(recordLen);
    }
    return true;
}

// Defined here, where the structures and the bitmap are complete types, as a unique_ptr needs when
// it destroys what it holds.
TcaCacheValues::TcaCacheValues() = default;
TcaCacheValues::~TcaCacheValues() = default;
TcaCacheValues::TcaCacheValues(TcaCacheValues&&) noexcept = default;
TcaCacheValues& TcaCacheValues::operator=(TcaCacheValues&&) noexcept = default;

// Builds the tagged part of a record, with null or empty arguments simply adding nothing. A width
// of 640 becomes 8 bytes: tag 100, then 640, both as 32-bit numbers.
QByteArray VMEncodeCacheBody(TVMExtType AKind, int AWidth, int AHeight, const TieExifData* AExif,
                             const TieMovieData* AMovie, const QByteArray& AThumbnailJpeg)
{
    QByteArray body;
    TWriter write{body};
    if (AKind >= TVMExtType::extTypeJpeg && AKind <= TVMExtType::extTypeMovie) {
        write(kTagWidth, AWidth);
        write(kTagHeight, AHeight);
    }
    if (AExif) {
        // The visitors take a changeable structure because reading uses them too, so a copy is
        // visited here to leave the caller's data const.
        TieExifData exif = *AExif;
        VisitExif(exif, [&](qint32 ATag, const auto& AValue) { write(ATag, AValue); });
    }
    if (AMovie) {
        TieMovieData movie = *AMovie;
        VisitMovie(movie, [&](qint32 ATag, const auto& AValue) { write(ATag, AValue); });
    }
    if (!AThumbnailJpeg.isEmpty()) {
        PutI32(body, kTagThumbnail);
        PutU32(body, static_cast<quint32>(AThumbnailJpeg.size()));
        body.append(AThumbnailJpeg);
    }
    return body;
}

QByteArray VMEncodeCacheRecord(const QString& ARelativePath, TDateTime AFileDate, bool AHasExif, bool AHasMovieData,
                               bool AHasThumbnail, const QByteArray& ABody)
{
    const QByteArray path = Utf16Le(ARelativePath);
    const quint32 headerLen = kHeaderFixed + static_cast<quint32>(path.size());
    QByteArray record;
    record.reserve(8 + headerLen + ABody.size());
    // Both lengths go first, so a reader can step over the record without understanding its header
    // or body.
    PutU32(record, headerLen + static_cast<quint32>(ABody.size()));
    PutU32(record, headerLen);
    PutU32(record, static_cast<quint32>(path.size()));
    record.append(path);
    PutF64(record, AFileDate);
    record.append(AHasExif ? '\1' : '\0');
    record.append(AHasMovieData ? '\1' : '\0');
    record.append(AHasThumbnail ? '\1' : '\0');
    record.append(ABody);
    return record;
}

// Reads tag after tag until the body is used up, in whatever order they come. On false, AValues
// may be partly filled and has to be thrown away, as LoadCache does. The caller creates Exif and
// Movie beforehand, because a tag for a missing structure counts as damage.
bool VMDecodeCacheBody(const QByteArray& ABody, bool AWantThumbnail, TcaCacheValues& AValues)
{
    TReader in(ABody.constData(), ABody.size());
    while (!in.AtEnd()) {
        qint32 tag;
        if (!in.I32(tag)) return false;
        if (tag == kTagWidth || tag == kTagHeight) {
            int value;
            if (!in.I32(value)) return false;
            (tag == kTagWidth ? AValues.ImageWidth : AValues.ImageHeight) = value;
            AValues.HasSize = true;
        } else if (tag == kTagThumbnail) {
            quint32 n;
            const char* data;
            // The JPEG data is used in place inside ABody, so it costs no second copy but must not
            // outlive this call.
            if (!in.U32(n) || !in.Bytes(n, data)) return false;
            // The bytes are already consumed at this point, so the loop goes on with the next tag.
            if (!AWantThumbnail) continue;
            // Its declared size first: a thumbnail far beyond any thumbnail size is damage,
            // never decoded.
            const QByteArray jpeg = QByteArray::fromRawData(data, n);
            TImageEnIO head;
            head.ParamsFromBuffer(jpeg);
            if (head.Params.OriginalWidth > kMaxThumbnailSide || head.Params.OriginalHeight > kMaxThumbnailSide)
                return false;
            auto bitmap = std::make_unique<TIEBitmap>();
            TImageEnIO io(bitmap.get());
            // A picture that cannot be decoded is not an error. The thumbnail stays null and the
            // other values of the record are still used.
            if (io.LoadFromBufferJpeg(jpeg) && !bitmap->IsEmpty())
                AValues.Thumbnail = std::move(bitmap);
        } else if (tag >= 1000 && tag <= 1118) {
            if (!AValues.Exif) return false;
            TFieldReader read{tag, in};
            VisitExif(*AValues.Exif, read);
            if (!read.Found || !read.Ok) return false;
        } else if (tag >= 2000 && tag <= 2037) {
            if (!AValues.Movie) return false;
            TFieldReader read{tag, in};
            VisitMovie(*AValues.Movie, read);
            if (!read.Found || !read.Ok) return false;
        } else {
            // Fields carry no general length, so an unknown tag cannot be skipped: where the next
            // one begins is not known.
            return false;
        }
    }
    return true;
}

// --- cache file --------------------------------------------------------------------------

TcaCacheFile::TcaCacheFile(const QString& ACacheFile, const QString& ABasePath, bool AReadOnly, qint64 AMaxSize)
    : FCacheFile(ACacheFile), FBasePath(ABasePath), FReadOnly(AReadOnly), FMaxSize(AMaxSize)
{
}

TcaCacheFile::~TcaCacheFile()
{
    CloseFile();
}

int TcaCacheFile::Count() const
{
    QMutexLocker lock(&FLockObj);
    return static_cast<int>(FItems.size());
}

// The entry stays owned by this object. The pointer survives later appends, because the list holds
// pointers, but it dies when the list is cleared by a reload, a new empty file or a delete.
TcaCache* TcaCacheFile::Items(int AIndex) const
{
    QMutexLocker lock(&FLockObj);
    if (AIndex < 0 || AIndex >= static_cast<int>(FItems.size())) return nullptr;
    return FItems[static_cast<size_t>(AIndex)].get();
}

// Gives -1 while no file is open.
qint64 TcaCacheFile::FileSize() const
{
    return FFS ? FFS->size() : -1;
}

// Opens the file held exclusively: a second holder's open fails.
bool TcaCacheFile::OpenFile()
{
    // A lock held through the old descriptor would conflict with the one requested below, even
    // within the same process.
    CloseFile();
    auto file = std::make_unique<QFile>(FCacheFile);
    if (!file->open(FReadOnly ? QIODevice::ReadOnly : QIODevice::ReadWrite)) return false;
    // LOCK_NB makes this fail at once instead of waiting. The lock is exclusive for read-only use
    // as well, so two readers cannot hold the file together. On failure the local file object
    // closes itself and FFS stays null.
    if (::flock(file->handle(), LOCK_EX | LOCK_NB) != 0) return false;
    FFS = std::move(file);
    return true;
}

void TcaCacheFile::CloseFile()
{
    FFS.reset();  // closing the descriptor drops the lock
}

// Replaces whatever is at the path with a bare header, then opens and locks the new file. The old
// descriptor is closed first because it would still refer to the replaced file. Entry pointers
// handed out earlier become invalid.
void TcaCacheFile::CreateEmptyCacheFile()
{
    CloseFile();
    QDir().mkpath(QFileInfo(FCacheFile).absolutePath());
    // The header is written whole beside the file and renamed onto it.
    QSaveFile save(FCacheFile);
    // If no temporary file can be made, opening fails instead of overwriting the existing file in
    // place.
    save.setDirectWriteFallback(false);
    if (!save.open(QIODevice::WriteOnly) || save.write(VMCacheFileHeader()) != kCacheFileHeaderSize || !save.commit())
        throw Exception(u"Cannot create cache file "_s + FCacheFile);
    VMSetHidden(FCacheFile);
    if (!OpenFile()) throw Exception(u"Cannot open cache file "_s + FCacheFile);
    FItems.clear();
    FLoaded = true;
}

// Opens the file and fills the index, unless that is already done. A writable cache replaces a
// missing or foreign file with an empty one and repairs a damaged one, while a read-only cache
// changes nothing on disk. Throws if the file cannot be opened or locked, so methods that load on
// demand can throw too.
void TcaCacheFile::LoadCacheFile(bool AForce)
{
    QMutexLocker lock(&FLockObj);
    const QFileInfo info(FCacheFile);
    // Tested before FLoaded, so a file that has vanished since the last load is noticed here. A
    // read-only cache returns with FLoaded unchanged.
    if (!info.isFile() || info.size() < kCacheFileHeaderSize) {
        if (!FReadOnly) CreateEmptyCacheFile();
        return;
    }
    if (FLoaded && !AForce) return;
    FLoaded = false;
    FItems.clear();
    if (!FReadOnly) VMSetHidden(FCacheFile);
    if (!OpenFile()) throw Exception(u"Cannot open cache file "_s + FCacheFile);

    FFS->seek(0);
    // A wrong signature or version means the records cannot be interpreted. A writable cache
    // starts again from nothing, and a read-only one is closed and stays unloaded.
    if (!VMIsCacheFileHeader(FFS->read(36))) {
        if (FReadOnly) {
            CloseFile();
            return;
        }
        CreateEmptyCacheFile();
        return;
    }
    const bool intact = VMWalkCacheRecords(FFS.get(), FFS->size(), FItems);
    // A read-only cache goes on with the whole records before the damage. A writable one also cuts
    // the damaged tail off below.
    if (!intact) VMLog(u"TcaCacheFile.LoadCacheFile"_s, u"damaged -> "_s + FCacheFile, TVMLogType::ltExclamation);
    if (!intact && !FReadOnly) {
        // With no whole record there is nothing to save, and CompactTo refuses an empty list.
        if (FItems.empty()) {
            CreateEmptyCacheFile();
            return;
        }
        const QString folder = info.absolutePath();
        QString repair;
        bool compacted = false;
        // Each attempt uses a new random name, since CompactTo fails when the name is already
        // taken.
        for (int attempt = 0; attempt < 10 && !compacted; ++attempt) {
            repair = folder + u"/KRCACHETEMP_"_s + VMRandomString(16) + u".cache"_s;
            compacted = CompactTo(repair);
        }
        // The open descriptor belongs to the damaged file and would keep pointing at it after the
        // rename. It is opened again below to lock the repaired one.
        CloseFile();
        // Renaming over the damaged file replaces it in one step.
        if (!compacted || ::rename(QFile::encodeName(repair).constData(), QFile::encodeName(FCacheFile).constData()) != 0) {
            if (!compacted) {
                CreateEmptyCacheFile();
                return;
            }
            FItems.clear();
            throw Exception(u"VERar: File Move - Error"_s);
        }
        VMSetHidden(FCacheFile);
        if (!OpenFile()) {
            FItems.clear();
            throw Exception(u"Cannot open cache file "_s + FCacheFile);
        }
    }
    FLoaded = true;
}

// Writes the header and the indexed records to a new file, leaving out what follows the last whole
// record. Older records hidden by newer ones are copied too. Needs the source open, and removes
// its output on failure.
bool TcaCacheFile::CompactTo(const QString& ADest)
{
    if (FReadOnly || !FFS || FItems.empty()) return false;
    // A fresh name only: an existing file (or link) there is never written through.
    const int fd = ::open(QFile::encodeName(ADest).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    QFile dest;
    bool ok = dest.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    // The file object takes over the descriptor only if its open succeeds, so otherwise it is
    // closed by hand.
    if (!ok) ::close(fd);
    auto copy = [&](qint64 AFrom, qint64 ALength) {
        if (!FFS->seek(AFrom)) return false;
        while (ALength > 0) {
            const QByteArray chunk = FFS->read(std::min(ALength, kChunk));
            // An empty chunk means the end of the file or a read error. Stopping here also keeps
            // the loop from running forever.
            if (chunk.isEmpty() || dest.write(chunk) != chunk.size()) return false;
            ALength -= chunk.size();
        }
        return true;
    };
    ok = ok && copy(0, kCacheFileHeaderSize);
    for (const auto& entry : FItems) {
        if (!ok) break;
        // Records keep their offsets, so the index built from the damaged file stays correct for
        // the copy and need not be read again.
        ok = dest.seek(entry->StartPos()) && copy(entry->StartPos(), entry->Size());
    }
    // The data has to be on disk before the caller renames this file over the old one. Otherwise a
    // crash could leave the new name with incomplete contents.
    ok = ok && dest.flush() && ::fsync(dest.handle()) == 0;
    dest.close();
    if (!ok) {
        QFile::remove(ADest);
        return false;
    }
    VMSetHidden(ADest);
    return true;
}

// Gives up the file and its lock but keeps the list. The next method that needs the cache loads it
// again, which rebuilds the entries and invalidates old pointers.
void TcaCacheFile::ReleaseCacheFile()
{
    FLoaded = false;
    CloseFile();
}

// True means that no file is left at the path, including when there was none before.
bool TcaCacheFile::DeleteCacheFile()
{
    ReleaseCacheFile();
    {
        QMutexLocker lock(&FLockObj);
        FItems.clear();
    }
    QFile::remove(FCacheFile);
    return !QFileInfo::exists(FCacheFile);
}

// Produces the path form stored in records, with backslashes: "sub/a.jpg" becomes "sub\a.jpg".
// With an empty base the path is returned unchanged, slashes included, which FindCache evens out
// when comparing.
QString TcaCacheFile::MakeRelative(const QString& APath, const QString& ABase)
{
    if (ABase.isEmpty()) return APath;
    QString base = QDir::fromNativeSeparators(ABase);
    if (!base.endsWith(u'/')) base += u'/';
    QString relative = VMExtractRelativePath(base, APath);
    relative.replace(u'/', u'\\');
    return relative;
}

// Writes one record at the end of the file and adds its entry to the list, so list order matches
// file order. AFallback is returned when nothing could be written: WriteCache passes the older
// entry so that it stays in use, the other callers pass null.
TcaCache* TcaCacheFile::Append(const QString& ARelativePath, TDateTime AFileDate, bool AHasExif, bool AHasMovieData,
                               bool AHasThumbnail, const QByteArray& ABody, TcaCache* AFallback)
{
    QMutexLocker lock(&FLockObj);
    if (!FFS) return AFallback;
    const QByteArray record = VMEncodeCacheRecord(ARelativePath, AFileDate, AHasExif, AHasMovieData, AHasThumbnail, ABody);
    const qint64 start = FFS->size();
    // A limit of zero or less means no limit. With a limit of 1000, a file of 900 bytes accepts a
    // record of 100 bytes but not one of 101.
    if (FMaxSize > 0 && start + record.size() > FMaxSize) return AFallback;
    if (!FFS->seek(start) || FFS->write(record) != record.size() || !FFS->flush()) {
        // No half record stays behind.
        FFS->resize(start);
        VMLog(u"TcaCacheFile.WriteCache"_s, u"write failed -> "_s + FCacheFile, TVMLogType::ltExclamation);
        return AFallback;
    }
    auto entry = std::make_unique<TcaCache>();
    // These positions must equal what VMWalkCacheRecords would compute for the same record,
    // because the new entry is used without reading the file again.
    const quint32 headerLen = kHeaderFixed + static_cast<quint32>(ARelativePath.size() * 2);
    entry->FRelativePath = ARelativePath;
    entry->FFileDate = AFileDate;
    entry->FHasExif = AHasExif;
    entry->FHasMovieData = AHasMovieData;
    entry->FHasThumbnail = AHasThumbnail;
    entry->FStartPos = start;
    entry->FBodyStartPos = start + 8 + headerLen;
    entry->FSize = static_cast<quint32>(record.size());
    entry->FBodySize = static_cast<quint32>(ABody.size());
    FItems.push_back(std::move(entry));
    return FItems.back().get();
}

TcaCache* TcaCacheFile::WriteCache(TcaItem* AItem, bool AForce)
{
    return WriteCache(AItem, FBasePath, AForce);
}

// Returns the existing entry unless AForce is set or the entry is blank, and otherwise appends a
// new record. A read-only cache gives null even if the item is cached.
TcaCache* TcaCacheFile::WriteCache(TcaItem* AItem, const QString& ARelativeBase, bool AForce)
{
    if (FReadOnly) return nullptr;
    if (!FLoaded) LoadCacheFile(false);
    if (!AItem) return nullptr;
    const QString relative = MakeRelative(AItem->FilePath(), ARelativeBase);
    // This early lookup avoids copying the metadata and encoding the thumbnail when the result
    // would not be needed.
    TcaCache* found = FindCache(relative);
    if (found && !AForce && !found->IsBlank()) return found;

    // The item's values are taken before this file's lock: the catalog's callers hold the
    // catalog's lock while they wait for this one.
    std::unique_ptr<TieExifData> exif = AItem->GetExifDataCopy();
    std::unique_ptr<TieMovieData> movie = AItem->GetMovieDataCopy();
    const bool hasThumbnail = AItem->HasThumbnail();
    QByteArray jpeg;
    if (hasThumbnail) {
        if (std::unique_ptr<TIEBitmap> thumb = AItem->GetThumbnailCopy()) {
            TImageEnIO io(thumb.get());
            jpeg = io.EncodeJpeg();
        }
    }
    const QByteArray body = VMEncodeCacheBody(AItem->ExtType(), AItem->ImageWidth(), AItem->ImageHeight(), exif.get(),
                                              movie.get(), jpeg);
    // The lookup is repeated because another thread may have added the same path during encoding.
    // FindCache and Append take this lock again while it is held, so it has to be a recursive one.
    QMutexLocker lock(&FLockObj);
    found = FindCache(relative);
    if (found && !AForce && !found->IsBlank()) return found;
    return Append(relative, AItem->FileDate(), exif != nullptr, movie != nullptr, hasThumbnail, body, found);
}

TcaCache* TcaCacheFile::WriteBlankCache(TcaItem* AItem)
{
    return WriteBlankCache(AItem, FBasePath);
}

// Appends a record with no body and all flags off, without looking for an existing one. From then
// on it hides older records of the same path.
TcaCache* TcaCacheFile::WriteBlankCache(TcaItem* AItem, const QString& ARelativeBase)
{
    if (FReadOnly) return nullptr;
    if (!FLoaded) LoadCacheFile(false);
    if (!FFS || !AItem) return nullptr;
    return Append(MakeRelative(AItem->FilePath(), ARelativeBase), AItem->FileDate(), false, false, false, {}, nullptr);
}

// Gives a cached body a second path without decoding it: the bytes and the flags are taken over,
// and only path and date are new. The source is looked up relative to FBasePath, the target is
// stored relative to ARelativeBase.
TcaCache* TcaCacheFile::CopyCache(TcaItem* AItem, const QString& AToFile, TDateTime AFileDate,
                                  const QString& ARelativeBase)
{
    if (FReadOnly) return nullptr;
    if (!FLoaded) LoadCacheFile(false);
    if (AToFile.isEmpty() || !FFS || !AItem) return nullptr;
    // Held from the lookup to the append, because the entry pointer and the position in the file
    // could otherwise change between the steps.
    QMutexLocker lock(&FLockObj);
    TcaCache* found = FindCache(AItem);
    if (!found) return nullptr;
    if (!FFS->seek(found->BodyStartPos())) return nullptr;
    const QByteArray body = FFS->read(found->BodySize());
    if (body.size() != static_cast<qsizetype>(found->BodySize())) return nullptr;
    return Append(MakeRelative(AToFile, ARelativeBase), AFileDate, found->HasExif(), found->HasMovieData(),
                  found->HasThumbnail(), body, nullptr);
}

bool TcaCacheFile::IsSupportExtType(const TcaItem* AItem)
{
    if (!AItem) return false;
    const TVMExtType kind = AItem->ExtType();
    // Depends on the order of the enum values. VMEncodeCacheBody uses the same range to decide
    // whether a size is stored, so the two belong together.
    return kind >= TVMExtType::extTypeJpeg && kind <= TVMExtType::extTypeMovie;
}

// Fills the item from its newest record. The item is changed only after the whole body has been
// decoded, so a damaged record leaves it as it was.
bool TcaCacheFile::LoadCache(TcaItem* AItem, bool ALoadThumbnail)
{
    if (!FLoaded) LoadCacheFile(false);
    if (!AItem || !IsSupportExtType(AItem)) return false;
    QByteArray body;
    // Copied out of the entry, which may be destroyed by a reload once the lock is released.
    bool hasExif, hasMovie;
    {
        QMutexLocker lock(&FLockObj);
        if (!FFS) return false;
        TcaCache* entry = FindCache(AItem);
        if (!entry || entry->IsBlank()) return false;
        if (FFS->size() < entry->BodyStartPos() + entry->BodySize()) return false;
        if (!FFS->seek(entry->BodyStartPos())) return false;
        body = FFS->read(entry->BodySize());
        if (body.size() != static_cast<qsizetype>(entry->BodySize())) return false;
        hasExif = entry->HasExif();
        hasMovie = entry->HasMovieData();
    }
    // Decoded and given to the item outside this file's lock (see WriteCache).
    TcaCacheValues values;
    // Starting from the item's own size means that a body without size tags leaves it unchanged.
    values.ImageWidth = AItem->ImageWidth();
    values.ImageHeight = AItem->ImageHeight();
    // A record that carries this data starts from an empty structure, so strings omitted as empty
    // do not keep old text. Otherwise the item's present data is passed through.
    values.Exif = hasExif ? std::make_unique<TieExifData>() : AItem->GetExifDataCopy();
    values.Movie = hasMovie ? std::make_unique<TieMovieData>() : AItem->GetMovieDataCopy();
    if (!VMDecodeCacheBody(body, ALoadThumbnail, values)) {
        VMLog(u"TcaCacheFile.LoadCache"_s, u"bad record -> "_s + AItem->FilePath(), TVMLogType::ltExclamation);
        return false;
    }
    if (values.Exif) AItem->SetExifData(values.Exif.get());
    if (values.Movie) AItem->SetMovieData(values.Movie.get());
    AItem->SetImageWidth(values.ImageWidth);
    AItem->SetImageHeight(values.ImageHeight);
    const bool thumbnail = values.Thumbnail != nullptr;
    if (thumbnail) AItem->SetThumbnail(values.Thumbnail.get());
    AItem->SetIsParamsResearched(true);
    // Stays false when the thumbnail was not requested, is absent from the record or could not be
    // decoded, even though the call succeeds.
    AItem->SetIsLoadThumbnailDone(thumbnail);
    return true;
}

// Looks the item up relative to FBasePath. An entry written with another base is found only if
// both bases give the same relative path.
TcaCache* TcaCacheFile::FindCache(TcaItem* AItem)
{
    if (!AItem) return nullptr;
    if (!FLoaded) LoadCacheFile(false);
    return FindCache(MakeRelative(AItem->FilePath(), FBasePath));
}

TcaCache* TcaCacheFile::FindCache(const QString& ARelativePath)
{
    if (!FLoaded) LoadCacheFile(false);
    QMutexLocker lock(&FLockObj);
    QString wanted = ARelativePath;
    wanted.replace(u'/', u'\\');
    // Goes from the end so that the latest record of a path wins. After two forced writes of
    // "a.jpg" the list holds both entries and the second is returned.
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        QString path = (*it)->RelativePath();
        path.replace(u'/', u'\\');
        // Letter case is ignored and both sides use backslashes by now, so "Sub/A.jpg" matches
        // "sub\a.jpg".
        if (path.compare(wanted, Qt::CaseInsensitive) == 0) return it->get();
    }
    return nullptr;
}

// --- manager -----------------------------------------------------------------------------

TcaCacheManager::TcaCacheManager() = default;

TcaCacheManager::~TcaCacheManager()
{
    ClearCacheFiles();
}

void TcaCacheManager::Clear()
{
    ClearCacheFiles();
}

// Destroying each object closes its file and drops the lock. Pointers obtained from this manager
// are invalid afterwards, and the files stay on disk.
void TcaCacheManager::ClearCacheFiles()
{
    while (!FList.empty()) FList.pop_back();
}

// Registers a cache that starts empty: for a writable one the existing file is deleted first.
// Returns null if the name is already registered, so a file in use is not removed. The new file is
// created on first use, not here.
TcaCacheFile* TcaCacheManager::NewCacheFile(const QString& ACacheFile, const QString& ABasePath, bool AReadOnly,
                                            qint64 AMaxSize)
{
    if (FindCacheFile(ACacheFile)) return nullptr;
    if (!AReadOnly) QFile::remove(ACacheFile);
    FList.push_back(std::make_unique<TcaCacheFile>(ACacheFile, ABasePath, AReadOnly, AMaxSize));
    return FList.back().get();
}

// Only registers the file, which is opened and read when first needed. If the name is already
// known, that object is returned with its original settings and the other arguments are ignored.
TcaCacheFile* TcaCacheManager::LoadCacheFile(const QString& ACacheFile, const QString& ABasePath, bool AReadOnly,
                                             qint64 AMaxSize)
{
    if (TcaCacheFile* found = FindCacheFile(ACacheFile)) return found;
    FList.push_back(std::make_unique<TcaCacheFile>(ACacheFile, ABasePath, AReadOnly, AMaxSize));
    return FList.back().get();
}

TcaCacheFile* TcaCacheManager::FindCacheFile(const QString& ACacheFile) const
{
    for (const auto& file : FList)
        if (file->CacheFile().compare(ACacheFile, Qt::CaseInsensitive) == 0) return file.get();
    return nullptr;
}

void TcaCacheManager::RemoveCacheFile(const QString& ACacheFile)
{
    for (auto it = FList.begin(); it != FList.end(); ++it) {
        if ((*it)->CacheFile().compare(ACacheFile, Qt::CaseInsensitive) == 0) {
            // Destroys the object, which closes the file but does not delete it. The iterator is
            // invalid after this, so the loop must end here.
            FList.erase(it);
            return;
        }
    }
}

// Gives null for an index out of range. The manager keeps ownership of the object returned.
TcaCacheFile* TcaCacheManager::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) return nullptr;
    return FList[static_cast<size_t>(AIndex)].get();
}
