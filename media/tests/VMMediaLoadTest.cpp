// Loading pictures and reading their records through the media object.
#include "VMJpegTestFiles.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMMediaTestFiles.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VMEncrypt.h"
#include "VMLogCapture.h"
#include "VMSanitizer.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include "VMIEBitmap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kKey = u"development key for tests"_s;

bool RunExiftool(const QStringList& ATags, const QString& APath)
{
    return VMRunTool(u"exiftool"_s, QStringList{u"-q"_s, u"-overwrite_original"_s, u"-n"_s} + ATags
                                        + QStringList{u"--"_s, APath});
}

class VMMediaLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FMedia.JpegFakeEncryptKey = kKey;
        FJpeg = FDir.File(u"photo.jpg"_s);
        ASSERT_TRUE(VMConvert(VMQuadrantArguments(400, 300) + QStringList{u"-quality"_s, u"95"_s}, FJpeg));
    }

    // The JPEG enciphered with the media object's key, under AName.
    QString Disguised(const QString& AName)
    {
        const QString path = FDir.File(AName);
        EXPECT_TRUE(VMEncryptFile(FJpeg, path, kKey));
        return path;
    }

    VMTestDir FDir;
    TVMMedia FMedia;
    QString FJpeg;
};

TEST_F(VMMediaLoadTest, AimRulesGiveFullSizeOrAFitThatNeverGrows)
{
    struct TCase
    {
        int AimWidth, AimHeight, Width, Height;
    } cases[] = {
        {-1, -1, 400, 300},
        {2147483647, 2147483647, 400, 300},
        {2147483647, 100, 400, 300},
        {0, 100, 400, 300},
        {200, 200, 200, 150},
        {100, 300, 100, 75},
        {800, 800, 400, 300},  // never enlarged
        {400, 300, 400, 300},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TIEBitmap> bitmap =
            FMedia.LoadImage(FJpeg, TVMExtType::extTypeJpeg, false, c.AimWidth, c.AimHeight, false);
        ASSERT_TRUE(bitmap) << c.AimWidth << "x" << c.AimHeight;
        EXPECT_EQ(bitmap->Width(), c.Width) << c.AimWidth << "x" << c.AimHeight;
        EXPECT_EQ(bitmap->Height(), c.Height) << c.AimWidth << "x" << c.AimHeight;
    }
}

TEST_F(VMMediaLoadTest, KindsWithoutPicturesAndMissingFilesGiveNil)
{
    for (TVMExtType kind : {TVMExtType::extTypeAudio, TVMExtType::extTypePDF, TVMExtType::extTypeISO,
                            TVMExtType::extTypeUnknown, TVMExtType::extTypeHeic, TVMExtType::extTypeRaw,
                            TVMExtType::extTypeMovie})
        EXPECT_FALSE(FMedia.LoadImage(FJpeg, kind, false, -1, -1, false)) << int(kind);
    EXPECT_FALSE(FMedia.LoadImage(FDir.File(u"missing.jpg"_s), TVMExtType::extTypeJpeg, false, -1, -1, false));
}

TEST_F(VMMediaLoadTest, DisguisedJpegIsDecipheredInMemoryWhateverItsKind)
{
    const QString disguised = Disguised(u"photo.vmf"_s);
    ASSERT_NE(VMReadFile(disguised).left(2), QByteArray("\xFF\xD8"));
    const QStringList before = QDir(FDir.Path()).entryList(QDir::Files);
    for (TVMExtType kind : {TVMExtType::extTypeUnknown, TVMExtType::extTypePng, TVMExtType::extTypeAudio}) {
        std::unique_ptr<TIEBitmap> bitmap = FMedia.LoadImage(disguised, kind, true, 200, 200, false);
        ASSERT_TRUE(bitmap) << int(kind);
        EXPECT_EQ(bitmap->Size(), QSize(200, 150));
        EXPECT_TRUE(VMNearColour(bitmap->Pixel(20, 20), kQuadrantColours[0], 40));
    }
    // Nothing deciphered was written beside it.
    EXPECT_EQ(QDir(FDir.Path()).entryList(QDir::Files), before);

    // Flagged but not enciphered: read as a plain JPEG.
    std::unique_ptr<TIEBitmap> plain = FMedia.LoadImage(FJpeg, TVMExtType::extTypeUnknown, true, -1, -1, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Size(), QSize(400, 300));

    // Another key cannot decipher it, and the cipher text is no JPEG.
    FMedia.JpegFakeEncryptKey = u"another key"_s;
    EXPECT_FALSE(FMedia.LoadImage(disguised, TVMExtType::extTypeJpeg, true, -1, -1, false));
}

TEST_F(VMMediaLoadTest, DecoderErrorIsLoggedAndOnlyOtherFormatsGoToTheSystemReaders)
{
    // A JPEG cut short: the image layer refuses it, and no system reader may show the
    // grey-padded rest, whatever the name or the disguise.
    const QByteArray data = VMReadFile(FJpeg);
    const QByteArray cutJpeg = data.left(data.size() * 2 / 3);
    QByteArray unmarked = cutJpeg;
    unmarked[2] = 0;  // no JPEG to the image layer; the system's JPEG reader skips the byte
    const QString disguised = FDir.File(u"cut.vmf"_s);
    ASSERT_TRUE(VMEncryptFile(FDir.Write(u"plain_cut.jpg"_s, cutJpeg), disguised, kKey));
    struct TCase
    {
        QString Path;
        bool Disguised;
        QString Fallback;  // the system reader's log line, empty when it is not asked
    } cases[] = {
        {FDir.Write(u"cut.jpg"_s, cutJpeg), false, QString()},
        {FDir.Write(u"cut_named.png"_s, cutJpeg), false, QString()},
        {FDir.Write(u"unmarked.jpg"_s, unmarked), false, QString()},
        {disguised, true, QString()},
        {FDir.Write(u"junk.jpg"_s, QByteArray(500, 'x')), false, QString()},
        // Another format goes on to the system's reader, which fails as well.
        {FDir.Write(u"cut.png"_s, VMPngHeaderOnly(300, 200)), false, u"VMLoadImageWithoutIE except(PNG):"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        VMLogCapture log;
        EXPECT_FALSE(FMedia.GenerateImageFromImage(c.Path, c.Disguised, 200, 200));
        EXPECT_FALSE(FMedia.GenerateImageFromImage(c.Path, c.Disguised, -1, -1));
        bool logged = false, fallback = false;
        for (const TVMLogEntry& e : log.Entries()) {
            if (e.Message.startsWith(u"GenerateImageFromImage except("_s + c.Path + u"):"_s)
                && e.Type == TVMLogType::ltExclamation)
                logged = true;
            if (e.Message.contains(u"VMLoadImageWithoutIE"_s)) fallback = true;
        }
        EXPECT_TRUE(logged) << log.Lines().join(u'\n').toStdString();
        EXPECT_EQ(fallback, !c.Fallback.isEmpty()) << log.Lines().join(u'\n').toStdString();
        if (!c.Fallback.isEmpty()) {
            EXPECT_TRUE(log.Lines().join(u'\n').contains(c.Fallback));
        }
    }
}

// A photo whose scan was cut (a card pulled while the camera wrote) is unreadable on every
// read, as a file that is no picture is. Whole pictures load: a small one, a progressive
// one, and one with stray bytes before its end marker (a decoder warning, not a cut).
TEST_F(VMMediaLoadTest, CutPhotoIsUnreadableOnEveryReadAndWholeOnesLoad)
{
    const QString photo = FDir.File(u"whole.jpg"_s);
    ASSERT_TRUE(VMConvert({u"-size"_s, u"800x600"_s, u"-seed"_s, u"3"_s, u"plasma:fractal"_s, u"-quality"_s, u"92"_s},
                          photo));
    const QString progressive = FDir.File(u"progressive.jpg"_s);
    ASSERT_TRUE(VMConvert({photo, u"-interlace"_s, u"Plane"_s}, progressive));
    const QString tiny = FDir.File(u"tiny.jpg"_s);
    ASSERT_TRUE(VMConvert(VMQuadrantArguments(16, 12), tiny));
    const QByteArray whole = VMReadFile(photo);
    const QByteArray interlaced = VMReadFile(progressive);
    QByteArray stray = whole;
    stray.insert(stray.size() - 2, QByteArray(3, '\0'));
    struct TCase
    {
        QString Name;
        QByteArray Data;
        QSize Size;  // empty: no picture
    } cases[] = {
        {u"first half"_s, whole.left(whole.size() / 2), QSize()},
        {u"progressive first half"_s, interlaced.left(interlaced.size() / 2), QSize()},
        {u"whole"_s, whole, QSize(800, 600)},
        {u"progressive"_s, interlaced, QSize(800, 600)},
        {u"tiny"_s, VMReadFile(tiny), QSize(16, 12)},
        {u"stray bytes"_s, stray, QSize(800, 600)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString path = FDir.Write(c.Name + u".jpg"_s, c.Data);
        const QString disguised = FDir.File(c.Name + u".vmf"_s);
        ASSERT_TRUE(VMEncryptFile(path, disguised, kKey));
        const bool picture = c.Size.isValid();
        std::unique_ptr<TieImageData> thumb =
            FMedia.LoadThumbnailFromImage(path, false, 160, 120, TResampleFilter::rfBicubic);
        EXPECT_EQ(thumb != nullptr, picture) << "thumbnail";
        std::unique_ptr<TIEBitmap> scaled = FMedia.LoadImage(path, TVMExtType::extTypeJpeg, false, 400, 300, true);
        EXPECT_EQ(scaled != nullptr, picture) << "scaled";
        std::unique_ptr<TIEBitmap> full = FMedia.LoadImage(path, TVMExtType::extTypeJpeg, false, -1, -1, true);
        EXPECT_EQ(full != nullptr, picture) << "full";
        std::unique_ptr<TIEBitmap> deciphered = FMedia.LoadImage(disguised, TVMExtType::extTypeJpeg, true, -1, -1, true);
        EXPECT_EQ(deciphered != nullptr, picture) << "disguised";
        if (!picture || !full || !deciphered) continue;
        EXPECT_EQ(full->Size(), c.Size);
        EXPECT_TRUE(VMSameBitmap(full.get(), deciphered.get(), 0));
    }
}

TEST_F(VMMediaLoadTest, ThumbnailLoaderFitsIntoTheAimOrTheDeclaredSize)
{
    std::unique_ptr<TieImageData> data =
        FMedia.LoadThumbnailFromImage(FJpeg, false, 100, 100, TResampleFilter::rfBicubic);
    ASSERT_TRUE(data);
    ASSERT_TRUE(data->Image);
    EXPECT_EQ(data->Image->Size(), QSize(100, 75));
    EXPECT_EQ(data->ImageWidth, 400);
    EXPECT_EQ(data->ImageHeight, 300);
    data = FMedia.LoadThumbnailFromImage(FJpeg, false, -1, -1, TResampleFilter::rfBicubic);
    ASSERT_TRUE(data && data->Image);
    EXPECT_EQ(data->Image->Size(), QSize(400, 300));
    EXPECT_FALSE(FMedia.LoadThumbnailFromImage(FDir.Write(u"bad.jpg"_s, "no picture"), false, 100, 100,
                                               TResampleFilter::rfBicubic));
    EXPECT_FALSE(FMedia.LoadThumbnailFromHeic(FJpeg, 100, 100, TResampleFilter::rfBicubic));
    EXPECT_FALSE(FMedia.LoadThumbnailFromRaw(FJpeg, 100, 100, TResampleFilter::rfBicubic, false));
    EXPECT_FALSE(FMedia.LoadThumbnailFromMovie(FJpeg, 100, 100, TResampleFilter::rfBicubic));
}

TEST_F(VMMediaLoadTest, JpegWithoutExifGivesItsDeclaredSize)
{
    ASSERT_TRUE(VMRunTool(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-all="_s, u"--"_s, FJpeg}));
    TieImageData data(FJpeg);
    EXPECT_TRUE(FMedia.LoadExifFromImage(&data, false));
    EXPECT_FALSE(data.ExifData);
    EXPECT_EQ(data.ImageWidth, 400);
    EXPECT_EQ(data.ImageHeight, 300);

    TieImageData missing(FDir.File(u"none.jpg"_s));
    missing.ImageWidth = 7;
    EXPECT_FALSE(FMedia.LoadExifFromImage(&missing, false));
    EXPECT_EQ(missing.ImageWidth, 7);
}

TEST_F(VMMediaLoadTest, ExifDatesAndUprightSize)
{
    struct TCase
    {
        QString Name;
        QStringList Tags;
        int HeldWidth, HeldHeight;
        int Width, Height;
        QDateTime Original;  // invalid: NaN
    } cases[] = {
        {u"dated"_s, {u"-DateTimeOriginal=2019:07:01 10:20:30"_s}, 0, 0, 400, 300,
         QDateTime(QDate(2019, 7, 1), QTime(10, 20, 30))},
        {u"turned"_s, {u"-Orientation=6"_s, u"-Make=Cam"_s}, 0, 0, 300, 400, QDateTime()},
        {u"larger held"_s, {u"-Orientation=6"_s}, 5000, 5000, 5000, 5000, QDateTime()},
        {u"bad date"_s, {u"-DateTimeOriginal=2019:13:45 99:00:00"_s}, 0, 0, 400, 300, QDateTime()},
    };
    for (const TCase& c : cases) {
        const QString path = FDir.File(c.Name + u".jpg"_s);
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(FJpeg, path));
        ASSERT_TRUE(RunExiftool(c.Tags, path)) << c.Name.toStdString();
        TieImageData data(path);
        data.ImageWidth = c.HeldWidth;
        data.ImageHeight = c.HeldHeight;
        ASSERT_TRUE(FMedia.LoadExifFromImage(&data, false)) << c.Name.toStdString();
        ASSERT_TRUE(data.ExifData) << c.Name.toStdString();
        EXPECT_EQ(data.ImageWidth, c.Width) << c.Name.toStdString();
        EXPECT_EQ(data.ImageHeight, c.Height) << c.Name.toStdString();
        if (c.Original.isValid())
            EXPECT_DOUBLE_EQ(data.ExifData->DateTimeOriginal, VMQDateTimeToDateTime(c.Original)) << c.Name.toStdString();
        else
            EXPECT_TRUE(std::isnan(data.ExifData->DateTimeOriginal)) << c.Name.toStdString();
        EXPECT_TRUE(std::isnan(data.ExifData->DateTimeDigitized)) << c.Name.toStdString();
    }
}

TEST_F(VMMediaLoadTest, EveryKindOfExifFieldIsRead)
{
    ASSERT_TRUE(RunExiftool(
        {u"-Make=Maker"_s, u"-Model=Model X"_s, u"-ImageDescription=A day"_s, u"-Artist=Someone"_s,
         u"-XResolution=300"_s, u"-ResolutionUnit=2"_s, u"-ExposureTime=0.004"_s, u"-FNumber=2.8"_s,
         u"-ISO=200"_s, u"-FocalLength=35"_s, u"-ExifIFD:Flash=16"_s, u"-ExposureProgram=2"_s,
         u"-SubSecTimeOriginal=123"_s, u"-ExifImageWidth=400"_s, u"-ExifImageHeight=300"_s,
         u"-XPTitle=タイトル"_s, u"-UserComment=hello"_s, u"-ImageUniqueID=abc123"_s, u"-ModifyDate=2020:01:02 03:04:05"_s,
         u"-WhitePoint=0.3127 0.329"_s, u"-GPSLatitudeRef=N"_s, u"-GPSLatitude=35.5"_s, u"-GPSLongitudeRef=E"_s,
         u"-GPSLongitude=139.25"_s, u"-GPSAltitude=12.5"_s, u"-GPSMapDatum=WGS-84"_s, u"-GPSDateStamp=2020:01:02"_s,
         u"-GPSTimeStamp=03:04:05"_s},
        FJpeg));
    TieImageData data(FJpeg);
    ASSERT_TRUE(FMedia.LoadExifFromImage(&data, false));
    ASSERT_TRUE(data.ExifData);
    const TieExifData& e = *data.ExifData;
    EXPECT_EQ(e.Make, u"Maker"_s);
    EXPECT_EQ(e.Model, u"Model X"_s);
    EXPECT_EQ(e.ImageDescription, u"A day"_s);
    EXPECT_EQ(e.Artist, u"Someone"_s);
    EXPECT_DOUBLE_EQ(e.XResolution, 300);
    EXPECT_EQ(e.ResolutionUnit, 2);
    EXPECT_NEAR(e.ExposureTime, 0.004, 1e-6);
    EXPECT_NEAR(e.FNumber, 2.8, 1e-6);
    EXPECT_EQ(e.ISOSpeedRatings[0], 200);
    EXPECT_NEAR(e.FocalLength, 35, 1e-6);
    EXPECT_EQ(e.Flash, 16);
    EXPECT_EQ(e.ExposureProgram, 2);
    EXPECT_EQ(e.SubsecTimeOriginal, u"123"_s);
    EXPECT_EQ(e.ExifImageWidth, 400);
    EXPECT_EQ(e.ExifImageHeight, 300);
    EXPECT_EQ(e.XPTitle, u"タイトル"_s);
    EXPECT_EQ(e.UserComment, u"hello"_s);
    EXPECT_EQ(e.ImageUniqueID, u"abc123"_s);
    EXPECT_FALSE(e.ExifVersion.isEmpty());
    EXPECT_DOUBLE_EQ(e.DateTime, VMQDateTimeToDateTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5))));
    EXPECT_NEAR(e.WhitePoint[0], 0.3127, 1e-4);
    EXPECT_NEAR(e.WhitePoint[1], 0.329, 1e-4);
    EXPECT_EQ(e.GPSLatitudeRef, u"N"_s);
    EXPECT_NEAR(e.GPSLatitudeDegrees + e.GPSLatitudeMinutes / 60 + e.GPSLatitudeSeconds / 3600, 35.5, 1e-4);
    EXPECT_NEAR(e.GPSLongitudeDegrees + e.GPSLongitudeMinutes / 60 + e.GPSLongitudeSeconds / 3600, 139.25, 1e-4);
    EXPECT_NEAR(e.GPSAltitude, 12.5, 1e-4);
    EXPECT_EQ(e.GPSMapDatum, u"WGS-84"_s);
    EXPECT_EQ(e.GPSDateStamp, u"2020:01:02"_s);
    EXPECT_DOUBLE_EQ(e.GPSTimeStampHour, 3);
    EXPECT_DOUBLE_EQ(e.GPSTimeStampSecond, 5);
    EXPECT_EQ(data.FileType, int(TIOFileType::ioJPEG));
}

TEST_F(VMMediaLoadTest, DisguisedJpegMetadataIsReadFromTheDecipheredBytes)
{
    ASSERT_TRUE(RunExiftool({u"-DateTimeOriginal=2019:07:01 10:20:30"_s}, FJpeg));
    const QString disguised = Disguised(u"photo.vmf"_s);
    TieImageData data(disguised);
    ASSERT_TRUE(FMedia.LoadExifFromImage(&data, true));
    ASSERT_TRUE(data.ExifData);
    EXPECT_EQ(data.ImageWidth, 400);
    EXPECT_DOUBLE_EQ(data.ExifData->DateTimeOriginal,
                     VMQDateTimeToDateTime(QDateTime(QDate(2019, 7, 1), QTime(10, 20, 30))));
}

TEST_F(VMMediaLoadTest, HostileHeadersGiveNoPictureAndNoStall)
{
    // A PNG header declaring 60000 x 60000 and a JPEG with a broken EXIF block.
    QByteArray png = VMReadFile(FJpeg);
    const QString huge = FDir.File(u"huge.png"_s);
    ASSERT_TRUE(VMConvert({u"-size"_s, u"8x8"_s, u"xc:red"_s}, huge));
    png = VMReadFile(huge);
    png[16] = 0; png[17] = 0; png[18] = char(0xEA); png[19] = 0x60;
    png[20] = 0; png[21] = 0; png[22] = char(0xEA); png[23] = 0x60;
    FDir.Write(u"huge.png"_s, png);
    EXPECT_FALSE(FMedia.LoadImage(huge, TVMExtType::extTypePng, false, 100, 100, false));

    QByteArray jpeg = VMReadFile(FJpeg);
    const QByteArray app1 = QByteArray("\xFF\xE1\x00\x10" "Exif\0\0" "MM\0\x2A\xFF\xFF\xFF\xF0", 18);
    jpeg.insert(2, app1);
    const QString badExif = FDir.Write(u"badexif.jpg"_s, jpeg);
    TieImageData data(badExif);
    FMedia.LoadExifFromImage(&data, false);
    EXPECT_EQ(data.ImageWidth, 400);
    std::unique_ptr<TIEBitmap> bitmap = FMedia.LoadImage(badExif, TVMExtType::extTypeJpeg, false, 100, 100, false);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Size(), QSize(100, 75));
}

TEST(TieRecords, AssignCopiesEverythingAndNilChangesNothing)
{
    TieExifData source;
    source.Model = u"M"_s;
    source.GPSDestDistance = 4.5;
    source.ReferenceBlackWhite[5] = 9;
    TieExifData target;
    target.Make = u"kept"_s;
    target.Assign(nullptr);
    EXPECT_EQ(target.Make, u"kept"_s);
    target.Assign(&source);
    EXPECT_EQ(target.Make, QString());
    EXPECT_EQ(target.Model, u"M"_s);
    EXPECT_DOUBLE_EQ(target.GPSDestDistance, 4.5);
    EXPECT_DOUBLE_EQ(target.ReferenceBlackWhite[5], 9);
    EXPECT_TRUE(std::isnan(TieExifData().DateTimeOriginal));

    TieMovieData movie;
    movie.LengthSec = 12.5;
    movie.Video.Width = 640;
    movie.Audio.Channels = 2;
    movie.ClipInfo[9].Value = u"last"_s;
    TieMovieData copy;
    copy.HasVideo = true;
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.HasVideo);
    copy.Assign(&movie);
    EXPECT_FALSE(copy.HasVideo);
    EXPECT_DOUBLE_EQ(copy.LengthSec, 12.5);
    EXPECT_EQ(copy.Video.Width, 640);
    EXPECT_EQ(copy.Audio.Channels, 2);
    EXPECT_EQ(copy.ClipInfo[9].Value, u"last"_s);
    EXPECT_TRUE(std::isnan(TieMovieData().Video.MetaCreatedAt));
}

}  // namespace

namespace {

TEST_F(VMMediaLoadTest, TurnedPhotosComeUprightIntoTheAim)
{
    // Stored 400 x 300 turned by orientation 6: upright it is 300 x 400.
    ASSERT_TRUE(VMSetExifOrientation(FJpeg, 6));
    std::unique_ptr<TieImageData> data = FMedia.LoadThumbnailFromImage(FJpeg, false, 100, 100, TResampleFilter::rfBicubic);
    ASSERT_TRUE(data && data->Image);
    EXPECT_EQ(data->Image->Size(), QSize(75, 100));
    EXPECT_EQ(data->ImageWidth, 300);
    EXPECT_EQ(data->ImageHeight, 400);
    std::unique_ptr<TIEBitmap> full = FMedia.LoadImage(FJpeg, TVMExtType::extTypeJpeg, false, -1, -1, false);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Size(), QSize(300, 400));
}

// Pictures decoded at their full size (a JPEG near the aim, a TIFF) go into the aim as
// upright pictures, as JPEG files decoded at a reduced scale do: a portrait aim is filled.
TEST_F(VMMediaLoadTest, FullSizeDecodesAreFittedAsUprightPictures)
{
    const struct
    {
        QString Name;
        TVMExtType Kind;
        int Width, Height, Orientation;
    } cases[] = {
        {u"small6.jpg"_s, TVMExtType::extTypeJpeg, 120, 90, 6},
        {u"small8.jpg"_s, TVMExtType::extTypeJpeg, 120, 90, 8},
        {u"turned.tif"_s, TVMExtType::extTypeTiff, 400, 300, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString path = FDir.File(c.Name);
        ASSERT_TRUE(VMConvert(VMQuadrantArguments(c.Width, c.Height), path));
        ASSERT_TRUE(VMSetExifOrientation(path, c.Orientation));
        const QImage shown = VMDisplayed(path);
        ASSERT_EQ(shown.size(), QSize(c.Height, c.Width));
        std::unique_ptr<TIEBitmap> bitmap = FMedia.LoadImage(path, c.Kind, false, 84, 120, false);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->Size(), QSize(84, 112));
        const std::array<QRgb, 4> expected = VMQuadrantCentres(shown), got = VMQuadrantCentres(bitmap->Canvas());
        for (int q = 0; q < 4; ++q) EXPECT_TRUE(VMNearColour(got[q], expected[q], 60)) << "quadrant " << q;
    }
}

TEST_F(VMMediaLoadTest, QueriesGiveSizeAndShootingDate)
{
    int width = 0, height = 0;
    EXPECT_TRUE(FMedia.GetImageSize(FJpeg, width, height));
    EXPECT_EQ(QSize(width, height), QSize(400, 300));
    EXPECT_FALSE(FMedia.GetImageSize(FDir.File(u"none.jpg"_s), width, height));

    TDateTime fileDate = 0;
    ASSERT_TRUE(VMGetFileDate(FJpeg, fileDate));
    EXPECT_DOUBLE_EQ(FMedia.GetShootingDateTime(FJpeg, TVMExtType::extTypeJpeg, false), fileDate);
    ASSERT_TRUE(RunExiftool({u"-CreateDate=2018:02:03 04:05:06"_s}, FJpeg));
    EXPECT_DOUBLE_EQ(FMedia.GetShootingDateTime(FJpeg, TVMExtType::extTypeJpeg, false),
                     VMQDateTimeToDateTime(QDateTime(QDate(2018, 2, 3), QTime(4, 5, 6))));
    EXPECT_TRUE(std::isnan(FMedia.GetShootingDateTime(FDir.File(u"none.jpg"_s), TVMExtType::extTypeJpeg, false)));
}

}  // namespace

namespace {

// What exiftool itself reads from the file (-n: numbers as numbers), as a JSON object.
QJsonObject ExiftoolSays(const QStringList& AArgs, const QString& APath)
{
    QByteArray out;
    if (!VMRunTool(u"exiftool"_s, QStringList{u"-j"_s} + AArgs + QStringList{u"--"_s, APath}, &out)) return {};
    return QJsonDocument::fromJson(out).array().first().toObject();
}

// A camera TIFF's EXIF fills the record as a JPEG's does: camera, date, and the size
// upright by its orientation.
TEST_F(VMMediaLoadTest, TiffExifFillsTheRecord)
{
    const QString tiff = FDir.File(u"camera.tif"_s);
    ASSERT_TRUE(VMConvert(VMQuadrantArguments(1200, 900), tiff));
    ASSERT_TRUE(RunExiftool({u"-Make=Maker"_s, u"-Model=Model T"_s, u"-DateTimeOriginal=2021:03:04 05:06:07"_s,
                             u"-Orientation=6"_s},
                            tiff));
    const QJsonObject truth = ExiftoolSays({u"-n"_s, u"-Make"_s, u"-Model"_s, u"-Orientation"_s}, tiff);
    ASSERT_EQ(truth.value(u"Orientation"_s).toInt(), 6);
    TieImageData data(tiff);
    ASSERT_TRUE(FMedia.LoadExifFromImage(&data, false));
    ASSERT_TRUE(data.ExifData);
    EXPECT_EQ(data.ExifData->Make, truth.value(u"Make"_s).toString());
    EXPECT_EQ(data.ExifData->Model, truth.value(u"Model"_s).toString());
    EXPECT_EQ(data.ExifData->Orientation, 6);
    EXPECT_DOUBLE_EQ(data.ExifData->DateTimeOriginal,
                     VMQDateTimeToDateTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7))));
    EXPECT_EQ(QSize(data.ImageWidth, data.ImageHeight), QSize(900, 1200));
    EXPECT_EQ(data.FileType, int(TIOFileType::ioTIFF));
}

// Texts as stored, checked against exiftool's raw value (-b): a byte-typed altitude
// reference is a number (1: below sea level); ASCII texts are UTF-8 when they are valid
// UTF-8, else the system code page (a Japanese phone's CP932).
TEST_F(VMMediaLoadTest, ExifTextsAsExiftoolReadsThem)
{
    const QByteArray sportsDay = QByteArray::fromHex("895e93ae89ef82cc8eca905e");  // 運動会の写真 in CP932
    const QByteArray nikon = QByteArray::fromHex("836a83528393");                // ニコン in CP932
    struct TCase
    {
        QString Name;
        QString Tag;
        QByteArray Stored;  // the bytes written (numbers: their text)
        bool Raw;           // written byte for byte from a file
        QString Text;       // what the record holds
        QString TieExifData::*Field;
    } cases[] = {
        {u"below sea"_s, u"GPSAltitudeRef"_s, "1", false, u"1"_s, &TieExifData::GPSAltitudeRef},
        {u"sea level"_s, u"GPSAltitudeRef"_s, "0", false, u"0"_s, &TieExifData::GPSAltitudeRef},
        {u"cp932 phone"_s, u"ImageDescription"_s, sportsDay, true, u"運動会の写真"_s, &TieExifData::ImageDescription},
        {u"cp932 make"_s, u"Make"_s, nikon, true, u"ニコン"_s, &TieExifData::Make},
        {u"utf-8 camera"_s, u"Artist"_s, u"Jürgen 運動会"_s.toUtf8(), true, u"Jürgen 運動会"_s, &TieExifData::Artist},
        {u"plain ascii"_s, u"Model"_s, "EOS R5", false, u"EOS R5"_s, &TieExifData::Model},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString path = FDir.File(c.Name + u".jpg"_s);
        ASSERT_TRUE(QFile::copy(FJpeg, path));
        const QString value = FDir.Write(c.Name + u".bin"_s, c.Stored);
        ASSERT_TRUE(RunExiftool({c.Raw ? u"-"_s + c.Tag + u"<="_s + value
                                       : u"-"_s + c.Tag + u"="_s + QString::fromUtf8(c.Stored)},
                                path));
        QByteArray stored;
        ASSERT_TRUE(VMRunTool(u"exiftool"_s, {u"-b"_s, u"-n"_s, u"-"_s + c.Tag, u"--"_s, path}, &stored));
        ASSERT_EQ(stored, c.Stored);
        TieImageData data(path);
        ASSERT_TRUE(FMedia.LoadExifFromImage(&data, false));
        ASSERT_TRUE(data.ExifData);
        EXPECT_EQ((*data.ExifData).*c.Field, c.Text);
    }
}

namespace {

// Bytes this process has read through read calls so far.
qint64 BytesReadByProcess()
{
    QFile io(u"/proc/self/io"_s);
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

}  // namespace

// A parameters-only read takes the head of the file: a photo followed by a hole of 1.5 GiB
// (which a whole read would go through) gives its parameters from a few kilobytes.
TEST_F(VMMediaLoadTest, ParametersComeFromTheHeadOfTheFile)
{
    ASSERT_TRUE(RunExiftool({u"-Make=Head"_s}, FJpeg));
    ASSERT_EQ(::truncate(QFile::encodeName(FJpeg).constData(), qint64(1536) << 20), 0);
    const qint64 before = BytesReadByProcess();
    ASSERT_GE(before, 0);
    TImageEnIO io;
    ASSERT_TRUE(io.ParamsFromFile(FJpeg));
    EXPECT_LT(BytesReadByProcess() - before, 1 << 20);
    EXPECT_EQ(QSize(io.Params.Width, io.Params.Height), QSize(400, 300));
    EXPECT_TRUE(io.Params.EXIF_HasEXIFData);
}

// Only a regular file is read as a photo, on every path: a FIFO without a writer, a link to
// /dev/zero and a socket named like photos are refused at once, with a clear error where the
// path gives one; a FIFO whose writer sends a whole photo is no photo either. A link to a
// photo is read as the photo.
TEST_F(VMMediaLoadTest, FifosAndDevicesAreRefusedAtOnceOnEveryPath)
{
    const QString fifo = FDir.File(u"a.jpg"_s);
    const QString zero = FDir.File(u"b.jpg"_s);
    const QString socket = FDir.File(u"c.jpg"_s);
    ASSERT_TRUE(VMMakeSpecialEntries(fifo, socket, zero));
    const QString linked = FDir.File(u"linked.jpg"_s);
    ASSERT_EQ(::symlink("photo.jpg", QFile::encodeName(linked).constData()), 0);
    // The same special entries under the names of the other kinds.
    QHash<TVMExtType, QStringList> named;
    for (const auto& [kind, suffix] : {std::pair{TVMExtType::extTypeHeic, u"heic"_s}, {TVMExtType::extTypeRaw, u"nef"_s},
                                       {TVMExtType::extTypeMovie, u"mp4"_s}, {TVMExtType::extTypePng, u"gif"_s}}) {
        const QString base = FDir.File(u"kind_"_s + suffix);
        ASSERT_TRUE(VMMakeSpecialEntries(base + u"_fifo."_s + suffix, QString(), base + u"_zero."_s + suffix));
        named[kind] = {base + u"_fifo."_s + suffix, base + u"_zero."_s + suffix};
    }

    struct Reader
    {
        const char* Name;
        std::function<bool(TVMMedia&, const QString&, QString&)> Read;  // true: read; AError: its error
    };
    const Reader readers[] = {
        {"parameters", [](TVMMedia&, const QString& A, QString& AError) {
             TImageEnIO io;
             const bool ok = io.ParamsFromFile(A);
             AError = io.LastError();
             return ok;
         }},
        {"whole load", [](TVMMedia&, const QString& A, QString& AError) {
             TImageEnIO io;
             std::unique_ptr<TIEBitmap> bitmap = VMCreateBitmap(1, 1);
             io.AttachedIEBitmap(bitmap.get());
             const bool ok = io.LoadFromFile(A);
             AError = io.LastError();
             io.Detach();
             return ok;
         }},
        {"whole load as JPEG", [](TVMMedia&, const QString& A, QString& AError) {
             TImageEnIO io;
             std::unique_ptr<TIEBitmap> bitmap = VMCreateBitmap(1, 1);
             io.AttachedIEBitmap(bitmap.get());
             const bool ok = io.LoadFromFileJpeg(A);
             AError = io.LastError();
             io.Detach();
             return ok;
         }},
        {"look at the ends", [](TVMMedia&, const QString& A, QString&) { return VMLookAtJpeg(A) != TVMJpegLook::jlRefused; }},
        {"EXIF", [](TVMMedia& M, const QString& A, QString&) {
             TieImageData data(A);
             return M.LoadExifFromImage(&data, false);
         }},
        {"EXIF of a disguised JPEG", [](TVMMedia& M, const QString& A, QString&) {
             TieImageData data(A);
             return M.LoadExifFromImage(&data, true);
         }},
        {"picture from image",
         [](TVMMedia& M, const QString& A, QString&) { return M.GenerateImageFromImage(A, false, 200, 200) != nullptr; }},
        {"full-size picture",
         [](TVMMedia& M, const QString& A, QString&) { return M.GenerateImageFromImage(A, false, -1, -1) != nullptr; }},
        {"thumbnail", [](TVMMedia& M, const QString& A, QString&) {
             return M.LoadThumbnailFromImage(A, false, 160, 120, M.ResampleFilter) != nullptr;
         }},
        {"load by kind", [](TVMMedia& M, const QString& A, QString&) {
             return M.LoadImage(A, TVMExtType::extTypeJpeg, false, 200, 200, false) != nullptr;
         }},
        {"size query", [](TVMMedia& M, const QString& A, QString&) {
             int width = 0, height = 0;
             return M.GetImageSize(A, width, height);
         }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.Name);
        bool read = false;
        QString error;
        ASSERT_TRUE(VMEndsWithin(60, [&] { read = reader.Read(FMedia, linked, error); }));
        EXPECT_TRUE(read) << "the link to a photo: " << error.toStdString();
        for (const QString& entry : {fifo, zero, socket}) {
            SCOPED_TRACE(entry.toStdString());
            read = true;
            error.clear();
            // Ends, refused: a read of the FIFO would wait for ever, one of /dev/zero until memory ran out.
            EXPECT_TRUE(VMEndsWithin(20, [&] { read = reader.Read(FMedia, entry, error); }, [&] { VMReleaseFifo(fifo); }));
            EXPECT_FALSE(read);
            if (!error.isEmpty()) {
                EXPECT_TRUE(error.contains(u"Not a regular file"_s)) << error.toStdString();
            }
        }
    }

    // HEIC, RAW and movies go to libraries and tools that open the file themselves.
    for (const QString& entry : named.value(TVMExtType::extTypeHeic)) {
        SCOPED_TRACE(entry.toStdString());
        bool read = true;
        EXPECT_TRUE(VMEndsWithin(20, [&] {
            TieImageData data(entry);
            read = FMedia.LoadExifFromHeic(&data) || FMedia.GenerateImageFromHeic(entry, 200, 200, true)
                   || FMedia.LoadThumbnailFromHeic(entry, 160, 120, FMedia.ResampleFilter);
        }, [&] { VMReleaseFifo(named.value(TVMExtType::extTypeHeic).first()); }));
        EXPECT_FALSE(read);
    }
    for (const QString& entry : named.value(TVMExtType::extTypeRaw)) {
        SCOPED_TRACE(entry.toStdString());
        bool read = true;
        EXPECT_TRUE(VMEndsWithin(20, [&] {
            TieImageData data(entry);
            TIOParams params;
            read = FMedia.LoadExifFromRaw(&data) || FMedia.LoadRawMeta(entry, params)
                   || FMedia.GenerateImageFromRaw(entry, 200, 200, false, true);
        }, [&] { VMReleaseFifo(named.value(TVMExtType::extTypeRaw).first()); }));
        EXPECT_FALSE(read);
    }
    for (const QString& entry : named.value(TVMExtType::extTypeMovie)) {
        SCOPED_TRACE(entry.toStdString());
        bool read = true;
        EXPECT_TRUE(VMEndsWithin(20, [&] {
            TieImageData data(entry);
            TieMovieData movie;
            read = FMedia.LoadInfoFromMovie(&data) || FMedia.LoadMovieMetaWithExifTool(entry, &movie)
                   || FMedia.LoadThumbnailFromMovie(entry, 160, 120, FMedia.ResampleFilter);
        }, [&] { VMReleaseFifo(named.value(TVMExtType::extTypeMovie).first()); }));
        EXPECT_FALSE(read);
    }
    for (const QString& entry : named.value(TVMExtType::extTypePng)) {
        SCOPED_TRACE(entry.toStdString());
        bool read = true;
        EXPECT_TRUE(VMEndsWithin(20, [&] {
            TImageEnIO io;
            read = io.ParamsFromFile(entry) || FMedia.GenerateImageFromImage(entry, false, 200, 200);
        }, [&] { VMReleaseFifo(named.value(TVMExtType::extTypePng).first()); }));
        EXPECT_FALSE(read);
    }

    // A FIFO whose writer sends a whole photo is refused as well, without waiting for it.
    std::atomic<bool> done = false;
    std::thread writer([&] {
        const QByteArray jpeg = VMReadFile(FJpeg);
        while (!done) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                const ssize_t written = ::write(fd, jpeg.constData(), size_t(jpeg.size()));
                Q_UNUSED(written);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    TImageEnIO io;
    bool read = true;
    EXPECT_TRUE(VMEndsWithin(20, [&] { read = io.ParamsFromFile(fifo); }, [&] { VMReleaseFifo(fifo); }));
    done = true;
    writer.join();
    EXPECT_FALSE(read);
}

// AJpeg (baseline or progressive) with its frame header claiming AWidth x AHeight and its
// first scan cut after AKeep bytes.
QByteArray WithCutScan(QByteArray AJpeg, int AWidth, int AHeight, int AKeep)
{
    qsizetype sof = AJpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0) sof = AJpeg.indexOf(QByteArray("\xFF\xC2", 2));
    const qsizetype sos = AJpeg.indexOf(QByteArray("\xFF\xDA", 2));
    if (sof < 0 || sos < 0) return {};
    AJpeg[sof + 5] = char(AHeight >> 8);
    AJpeg[sof + 6] = char(AHeight & 0xFF);
    AJpeg[sof + 7] = char(AWidth >> 8);
    AJpeg[sof + 8] = char(AWidth & 0xFF);
    const qsizetype scan = sos + 2 + ((uchar(AJpeg[sos + 2]) << 8) | uchar(AJpeg[sos + 3]));
    return AJpeg.left(scan + AKeep) + QByteArray("\xFF\xD9", 2);
}

// Files of a few KB that claim huge pictures, read by a process that has read a PNG: every
// read refuses them, and none makes the process's peak memory grow by more than 64 MiB nor
// takes a second: the image layer refuses a frame of more blocks than its data can code
// before anything is allocated (a progressive file's coefficients above all), refuses
// arithmetic coding, and no system reader decodes them again. Single scans cut short,
// progressive and CMYK ones, scans of end-of-band runs without a DC scan standing for the
// whole frame, and arithmetic-coded data that libjpeg takes as a whole flat picture. The
// largest flat picture that such a file can code loads within the same bounds, and so do
// damaged scans that keep their end marker, read as libjpeg reads them.
TEST_F(VMMediaLoadTest, SmallJpegsClaimingHugePicturesAreRefusedOnEveryReadWithoutAllocating)
{
    const QString cmyk = FDir.File(u"cmyk.jpg"_s);
    ASSERT_TRUE(VMConvert(VMQuadrantArguments(400, 300) + QStringList{u"-colorspace"_s, u"CMYK"_s}, cmyk));
    const QString progressive = FDir.File(u"progressive.jpg"_s);
    ASSERT_TRUE(VMConvert(VMQuadrantArguments(400, 300) + QStringList{u"-interlace"_s, u"Plane"_s}, progressive));
    const QString small = FDir.File(u"small.png"_s);
    ASSERT_TRUE(VMConvert({u"-size"_s, u"8x8"_s, u"xc:red"_s}, small));
    QImage flat(64, 64, QImage::Format_RGB32);
    flat.fill(qRgb(120, 130, 140));
    TVMJpegShape arithmetic;
    arithmetic.Arithmetic = true;
    TVMJpegShape arithmeticProgressive = arithmetic;
    arithmeticProgressive.Progressive = true;
    TVMJpegShape arithmeticScans = arithmetic;
    arithmeticScans.Scans = {{{0}}, {{1}}, {{2}}};
    QImage flatLarge(1400, 1400, QImage::Format_RGB32);
    flatLarge.fill(qRgb(120, 130, 140));
    TVMJpegShape fewestGrey;
    fewestGrey.Colour = TVMJpegColour::Grey;
    fewestGrey.Scans = VMFewestJpegScans(1);

    // Damaged scans: with their end marker kept they are read as libjpeg reads them, each at
    // the largest frame that its bytes may code. A scan of stuffed FF bytes only (bad codes),
    // of restart markers only, a flat file with a second frame header after its scan, and a
    // progressive frame of scans that hold no data at all, each passing over every block.
    const auto scanHeaderEnd = [](const QByteArray& AJpeg, qsizetype AFrom) {
        const qsizetype sos = AJpeg.indexOf("\xFF\xDA", AFrom);
        return sos < 0 ? AJpeg.size() : sos + 2 + ((uchar(AJpeg[sos + 2]) << 8) | uchar(AJpeg[sos + 3]));
    };
    const auto withScanData = [&](const QByteArray& AJpeg, int ASide, const QByteArray& AScan) {
        const QByteArray claimed = VMJpegClaiming(AJpeg, ASide, ASide);
        return claimed.left(scanHeaderEnd(claimed, 0)) + AScan + "\xFF\xD9";
    };
    TVMJpegShape grey;
    grey.Colour = TVMJpegColour::Grey;
    TVMJpegShape greyRestarts = grey;
    greyRestarts.RestartRows = 1;
    QByteArray restartMarkers;
    for (int i = 0; i < 1700; ++i) restartMarkers.append(char(0xFF)).append(char(0xD0 + i % 8));
    const QByteArray flatGrey = VMEncodeJpeg(flat, grey);
    const QByteArray secondFrame = VMJpegClaiming(flatGrey, 512, 512).chopped(2)
                                   + flatGrey.mid(flatGrey.indexOf("\xFF\xC0"), 13) + "\xFF\xD9";
    QByteArray emptyScans;
    {
        QByteArray head;
        const QList<QByteArray> scans = VMJpegScans(VMEndOfBandRunJpeg(64, 64, 1, true, 1), &head);
        emptyScans = head + scans[0].left(scanHeaderEnd(scans[0], 0));
        const QByteArray acScan = scans[1].left(scanHeaderEnd(scans[1], 0));
        for (int i = 0; i < 380; ++i) emptyScans += acScan;
        emptyScans = VMJpegClaiming(emptyScans + "\xFF\xD9", 1384, 1384);
    }

    // Earlier loads of both kinds, as in a running program (a PNG read raises the system
    // readers' own allocation limit); their plugins are then loaded before the forks.
    ASSERT_TRUE(VMLoadImage(small, 0, 0, true));
    ASSERT_FALSE(QImage(FJpeg).isNull());

    struct TClaim
    {
        QString Name;
        QByteArray Data;
        bool Picture = false;
    } claims[] = {
        {u"12000"_s, WithCutScan(VMReadFile(FJpeg), 12000, 12000, 4)},
        {u"20000"_s, WithCutScan(VMReadFile(FJpeg), 20000, 20000, 4)},
        {u"23000"_s, WithCutScan(VMReadFile(FJpeg), 23000, 23000, 4)},
        {u"26000"_s, WithCutScan(VMReadFile(FJpeg), 26000, 26000, 4)},
        {u"65500"_s, WithCutScan(VMReadFile(FJpeg), 65500, 65500, 4)},
        {u"cmyk 20000"_s, WithCutScan(VMReadFile(cmyk), 20000, 20000, 4)},
        {u"cmyk 23000"_s, WithCutScan(VMReadFile(cmyk), 23000, 23000, 4)},
        {u"progressive 20000"_s, WithCutScan(VMReadFile(progressive), 20000, 20000, 4)},
        {u"progressive 65500 x 12000"_s, WithCutScan(VMReadFile(progressive), 65500, 12000, 4)},
        {u"end-of-band runs grey 23000"_s, VMEndOfBandRunJpeg(23000, 23000, 1)},
        {u"end-of-band runs rgb 20000"_s, VMEndOfBandRunJpeg(20000, 20000, 3)},
        {u"end-of-band runs cmyk 20000"_s, VMEndOfBandRunJpeg(20000, 20000, 4)},
        {u"arithmetic 20000"_s, VMJpegClaiming(VMEncodeJpeg(flat, arithmetic), 20000, 20000)},
        {u"arithmetic progressive 20000"_s, VMJpegClaiming(VMEncodeJpeg(flat, arithmeticProgressive), 20000, 20000)},
        {u"arithmetic 3 scans 20000"_s, VMJpegClaiming(VMEncodeJpeg(flat, arithmeticScans), 20000, 20000)},
        {u"flat grey 1400"_s, VMEncodeJpeg(flatLarge, fewestGrey), true},
        {u"scan of FF 00 only 1312"_s, withScanData(flatGrey, 1312, QByteArray("\xFF\x00", 2).repeated(1700)), true},
        {u"scan of restart markers only 1312"_s, withScanData(VMEncodeJpeg(flat, greyRestarts), 1312, restartMarkers),
         true},
        {u"second frame header 512"_s, secondFrame, true},
        {u"381 empty progressive scans 1384"_s, emptyScans, true},
    };
    struct TRead
    {
        QString Name;
        std::function<bool(const QString&)> Read;
    } reads[] = {
        {u"image layer"_s, [](const QString& APath) { return VMLoadImage(APath, 0, 0, true) != nullptr; }},
        {u"thumbnail"_s,
         [this](const QString& APath) {
             return FMedia.LoadThumbnailFromImage(APath, false, 160, 120, TResampleFilter::rfBicubic) != nullptr;
         }},
        {u"scaled"_s,
         [this](const QString& APath) {
             return FMedia.LoadImage(APath, TVMExtType::extTypeJpeg, false, 8000, 6000, true) != nullptr;
         }},
        {u"full"_s,
         [this](const QString& APath) {
             return FMedia.LoadImage(APath, TVMExtType::extTypeJpeg, false, -1, -1, true) != nullptr;
         }},
    };
    // Under AddressSanitizer every block the read allocates has its shadow, an eighth more.
    const qint64 boundKiB = 64 * 1024 * (kVMAddressSanitizer ? 9 : 8) / 8;
    const qint64 boundMs = kVMSanitizer ? 5000 : 1000;
    for (const TClaim& c : claims) {
        ASSERT_FALSE(c.Data.isEmpty()) << c.Name.toStdString();
        ASSERT_LT(c.Data.size(), 4096) << c.Name.toStdString();
        const QString path = FDir.Write(u"hostile.jpg"_s, c.Data);
        for (const TRead& r : reads) {
            SCOPED_TRACE((c.Name + u", "_s + r.Name).toStdString());
            const QList<QByteArray> fields = VMReadInChild([&] { return r.Read(path); }).split(' ');
            ASSERT_EQ(fields.size(), 3);
            EXPECT_EQ(fields[0], c.Picture ? "1" : "0");
            EXPECT_LT(fields[1].toLongLong(), boundKiB) << "peak grew by " << fields[1].toStdString() << " KiB";
            EXPECT_LT(fields[2].toLongLong(), boundMs) << "took " << fields[2].toStdString() << " ms";
        }
    }
}

}  // namespace
