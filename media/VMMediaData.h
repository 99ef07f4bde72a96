/*
 * Collects what is known about one file in nested records that start out empty: numbers at 0,
 * flags false and dates at NaN. TieImageData is the top record and owns the picture, the EXIF
 * fields and the movie facts through pointers that start null, so each part must be tested before
 * use. The EXIF and movie records hold plain values and can be copied whole, while TieImageData
 * cannot be copied. A size of 0 means not known, and code that computes with sizes has to check
 * for it.
 */
#pragma once
// The media object's records of one loaded file: the file itself (TieImageData), its EXIF
// and GPS fields (TieExifData) and the facts of a movie (TieMovieData). Plain data, not
// thread-safe; the catalog hands out copies.

#include "VMTypes.h"

#include <QString>

#include <array>
#include <memory>

// Declared only, so users of the records need not include the bitmap's header unless they touch
// the picture.
class TIEBitmap;

class TieExifData
{
public:
    TieExifData();
    // Copies every field of AValue; nil changes nothing.
    void Assign(const TieExifData* AValue);

    QString ImageDescription;
    QString Make;
    QString Model;
    // 0 means no orientation was set; EXIF itself uses 1 to 8, with 1 for upright.
    int Orientation = 0;
    double XResolution = 0;
    double YResolution = 0;
    int ResolutionUnit = 0;
    QString Software;
    QString Artist;
    // NaN until a date is read, as are the two dates further down. NaN is unequal even to itself,
    // so test with std::isnan and not with a comparison.
    TDateTime DateTime;
    std::array<double, 2> WhitePoint{};
    std::array<double, 6> PrimaryChromaticities{};
    std::array<double, 3> YCbCrCoefficients{};
    int YCbCrPositioning = 0;
    std::array<double, 6> ReferenceBlackWhite{};
    QString Copyright;
    double ExposureTime = 0;
    double FNumber = 0;
    int ExposureProgram = 0;
    std::array<int, 2> ISOSpeedRatings{};
    QString ExifVersion;
    TDateTime DateTimeOriginal;
    TDateTime DateTimeDigitized;
    double CompressedBitsPerPixel = 0;
    double ShutterSpeedValue = 0;
    double ApertureValue = 0;
    double BrightnessValue = 0;
    double ExposureBiasValue = 0;
    double MaxApertureValue = 0;
    double SubjectDistance = 0;
    int MeteringMode = 0;
    int LightSource = 0;
    int Flash = 0;
    double FocalLength = 0;
    QString SubsecTime;
    QString SubsecTimeOriginal;
    QString SubsecTimeDigitized;
    QString FlashPixVersion;
    int ColorSpace = 0;
    int ExifImageWidth = 0;
    int ExifImageHeight = 0;
    QString RelatedSoundFile;
    double FocalPlaneXResolution = 0;
    double FocalPlaneYResolution = 0;
    int FocalPlaneResolutionUnit = 0;
    double ExposureIndex = 0;
    int SensingMethod = 0;
    int FileSource = 0;
    int SceneType = 0;
    QString UserComment;
    QString UserCommentCode;
    QString XPTitle;
    QString XPComment;
    QString XPAuthor;
    QString XPKeywords;
    QString XPSubject;
    int ExposureMode = 0;
    int WhiteBalance = 0;
    double DigitalZoomRatio = 0;
    int FocalLengthIn35mmFilm = 0;
    int SceneCaptureType = 0;
    int GainControl = 0;
    int Contrast = 0;
    int Saturation = 0;
    int Sharpness = 0;
    int SubjectDistanceRange = 0;
    QString ImageUniqueID;
    QString GPSVersionID;
    QString GPSLatitudeRef;
    // Angles are kept in three unsigned parts, as EXIF stores them, and the Ref field gives the
    // side: 35, 30 and 0 with N is 35.5 degrees, with S it is -35.5.
    double GPSLatitudeDegrees = 0;
    double GPSLatitudeMinutes = 0;
    double GPSLatitudeSeconds = 0;
    QString GPSLongitudeRef;
    double GPSLongitudeDegrees = 0;
    double GPSLongitudeMinutes = 0;
    double GPSLongitudeSeconds = 0;
    QString GPSAltitudeRef;
    double GPSAltitude = 0;
    double GPSTimeStampHour = 0;
    double GPSTimeStampMinute = 0;
    double GPSTimeStampSecond = 0;
    QString GPSSatellites;
    QString GPSStatus;
    QString GPSMeasureMode;
    double GPSDOP = 0;
    QString GPSSpeedRef;
    double GPSSpeed = 0;
    QString GPSTrackRef;
    double GPSTrack = 0;
    QString GPSImgDirectionRef;
    double GPSImgDirection = 0;
    QString GPSMapDatum;
    QString GPSDestLatitudeRef;
    double GPSDestLatitudeDegrees = 0;
    double GPSDestLatitudeMinutes = 0;
    double GPSDestLatitudeSeconds = 0;
    QString GPSDestLongitudeRef;
    double GPSDestLongitudeDegrees = 0;
    double GPSDestLongitudeMinutes = 0;
    double GPSDestLongitudeSeconds = 0;
    QString GPSDestBearingRef;
    double GPSDestBearing = 0;
    QString GPSDestDistanceRef;
    double GPSDestDistance = 0;
    QString GPSDateStamp;
};

struct TieVideoInfo
{
    QString Codec;
    int Bitrate = 0;
    int Width = 0;
    int Height = 0;
    // For example, 1440 x 1080 with a sample ratio of 4:3 is shown at 1920 x 1080. This is the
    // size to use for fitting a frame into a box.
    int ScaledWidth = 0;  // after the sample aspect ratio
    int ScaledHeight = 0;
    int SARX = 0;
    int SARY = 0;
    double FPS = 0;
    int Rotate = 0;  // degrees
    QString MetaMake;
    QString MetaModel;
    QString MetaGPSCoordinates;
    QString MetaSoftware;
    TDateTime MetaCreatedAt;  // NaN when unknown

    TieVideoInfo();
};

struct TieAudioInfo
{
    QString Codec;
    int Bitrate = 0;
    int Rate = 0;
    int Channels = 0;
    bool Stereo = false;
};

struct TieClipInfo
{
    QString Key;
    QString Value;
};

class TieMovieData
{
public:
    // Copies every field (sub-records and clip pairs included); nil changes nothing.
    void Assign(const TieMovieData* AValue);

    QString FileFormat;
    QString PlaybackTime;
    double LengthSec = 0;
    // Video and Audio exist as records in any case, so these flags tell whether their fields mean
    // anything.
    bool HasVideo = false;
    bool HasAudio = false;
    int SecondPos = 0;
    TieVideoInfo Video;
    TieAudioInfo Audio;
    // A fixed number of slots; those not filled keep an empty key and value.
    std::array<TieClipInfo, 10> ClipInfo;
    bool StreamIsBroken = false;
    int LastSliceFramePosition = 0;  // ms
};

class TieImageData
{
public:
    explicit TieImageData(const QString& APath);
    // Defined in the source file, where TIEBitmap is a complete type. An inline destructor here
    // could not delete the picture through its unique_ptr.
    ~TieImageData();
    // The record is the sole owner of its parts, so it is passed by pointer or reference.
    TieImageData(const TieImageData&) = delete;
    TieImageData& operator=(const TieImageData&) = delete;

    QString Path;
    // Null until a picture is loaded; ImageWidth and ImageHeight can be filled without it, as when
    // only metadata is read.
    std::unique_ptr<TIEBitmap> Image;
    int ImageWidth = 0;
    int ImageHeight = 0;
    int FileType = 0;  // the reader's file-type code (TIOFileType)
    std::unique_ptr<TieExifData> ExifData;
    std::unique_ptr<TieMovieData> MovieData;
};
