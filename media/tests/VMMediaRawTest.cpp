// Camera RAW files through LibRaw: metadata, dates and pictures, on tiny DNG files.

#include "VMMedia.h"

#include "VERarDateTime.h"
#include "VMLogCapture.h"
#include "VMMediaFixtures.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <exiv2/exiv2.hpp>

#include <QDateTime>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

TDateTime At(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond)
{
    // The parts carry no zone, so QDateTime takes them as local time. The date test calls this
    // while its zone is in force, so both sides of a comparison use the same TZ.
    return VMQDateTimeToDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond)));
}

// The process's time zone for the life of the object.
class TTimeZoneScope
{
public:
    // The old value is taken in the initialiser list, before the body overwrites TZ; the other way
    // round the destructor would put back the test's own zone.
    explicit TTimeZoneScope(const char* AZone) : FSaved(VMSaveEnv("TZ"))
    {
        qputenv("TZ", AZone);
        // Changing the variable is not enough: tzset makes the C library read TZ again, here and
        // after the restore.
        tzset();
    }
    ~TTimeZoneScope()
    {
        VMRestoreEnv("TZ", FSaved);
        tzset();
    }

private:
    std::optional<QByteArray> FSaved;
};

// Decodes a bare EXIF block with Exiv2 and looks up one full key such as
// Exif.Photo.DateTimeOriginal. A key that is not in the block gives an empty string, so the
// caller's comparison fails with a readable value.
QString ExifValue(const QByteArray& ABlock, const char* AKey)
{
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(ABlock.constData()), uint32_t(ABlock.size()));
    const auto it = data.findKey(Exiv2::ExifKey(AKey));
    return it == data.end() ? QString() : QString::fromStdString(it->toString());
}

// Mean brightness of a bitmap's rows [AFrom, ATo).
int RowsBrightness(const TIEBitmap& ABitmap, int AFrom, int ATo)
{
    // ATo must be greater than AFrom, or the division below is by zero. The sum and the pixel
    // count are 64 bits wide, and the result is cut to a whole grey level.
    qint64 sum = 0;
    for (int y = AFrom; y < ATo; ++y)
        for (int x = 0; x < ABitmap.Width(); ++x) sum += qGray(ABitmap.Pixel(x, y));
    return int(sum / (qint64(ATo - AFrom) * ABitmap.Width()));
}

// Keeps pictures and fake tools in separate folders. exiftool is a fake, while raw-identify is the
// real program from PATH; its path stays empty when it is not installed, and the tests that need
// it skip or leave out those checks.
class VMMediaRawTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FRawIdentify = QStandardPaths::findExecutable(u"raw-identify"_s);
        FMedia.LibRawIdentifyExe = FRawIdentify;
        // The fake prints a model name that no test file contains, so finding that name in a
        // record proves that ExifTool's answer was used.
        FMedia.ExifToolExe = VMWriteFakeTool(FTools, u"exiftool"_s, u"print('[{\"Model\":\"Model from ExifTool\"}]')\n"_s);
    }

    QString Dng(const QString& AName, const TDngInfo& AInfo)
    {
        const QString path = FDir.File(AName);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(VMWriteTinyDng(path, AInfo));
        return path;
    }

    VMTestDir FDir;
    VMTestDir FTools;
    TVMMedia FMedia;
    QString FRawIdentify;
};

// The two spellings of Apple show that the make is compared without regard to case. Canon is the
// counter-example: its model comes from the file and ExifTool must not run at all.
TEST_F(VMMediaRawTest, MetadataThroughLibRawWithTheModelOfAnAppleFromExifTool)
{
    if (FRawIdentify.isEmpty()) GTEST_SKIP() << "raw-identify missing (libraw-bin)";
    struct TCase
    {
        QByteArray Make;
        QString Model;
        bool ExifToolRuns;
    };
    const TCase cases[] = {
        {"Apple", u"Model from ExifTool"_s, true},
        {"APPLE", u"Model from ExifTool"_s, true},
        {"Canon", u"EOS 5D"_s, false},
    };
    for (const TCase& c : cases) {
        TDngInfo info;
        info.Make = c.Make;
        // The Apple files hold "iPhone 12 Pro", which differs from the fake's answer, so the two
        // sources cannot be mixed up.
        info.Model = c.Make == "Canon" ? QByteArray("EOS 5D") : QByteArray("iPhone 12 Pro");
        info.Orientation = 6;
        const QString path = Dng(u"IMG_"_s + QString::fromLatin1(c.Make) + u".DNG"_s, info);
        // The call record outlives a case. Without this removal the Canon case would still see the
        // calls made for the Apple files.
        QFile::remove(FTools.File(u"exiftool.calls"_s));
        TieImageData data(path);
        ASSERT_TRUE(FMedia.LoadExifFromRaw(&data)) << c.Make.constData();
        ASSERT_TRUE(data.ExifData);
        EXPECT_EQ(data.ExifData->Model, c.Model) << c.Make.constData();
        EXPECT_EQ(!VMFakeToolCalls(FTools, u"exiftool"_s).isEmpty(), c.ExifToolRuns) << c.Make.constData();
        EXPECT_EQ(data.ExifData->Orientation, 6);
        // The sensor picture is 64 x 48; orientation 6 is a quarter turn, so the record must give
        // the upright 48 x 64.
        EXPECT_EQ(data.ImageWidth, 48);
        EXPECT_EQ(data.ImageHeight, 64);
        EXPECT_NEAR(data.ExifData->ExposureTime, 0.01, 1e-6);
        EXPECT_NEAR(data.ExifData->FNumber, 2.8, 1e-3);
        EXPECT_EQ(data.ExifData->ISOSpeedRatings[0], 200);
    }
}

// The file's clock reads 03:04:05 on 2 January 2020. Taken as Tokyo time (+9) that is 18:04:05
// universal time on the day before, and as New York time (-5) it is 08:04:05. The loaders must
// undo this shift and give the camera's clock again.
TEST_F(VMMediaRawTest, ShootingDateIsTheCameraClockInEveryTimeZone)
{
    if (FRawIdentify.isEmpty()) GTEST_SKIP() << "raw-identify missing (libraw-bin)";
    const QString path = Dng(u"date.dng"_s, TDngInfo());
    struct TCase
    {
        const char* Zone;
        const char* HeldByTheReader;  // LibRaw's time stamp as universal time
    };
    const TCase cases[] = {{"Asia/Tokyo", "2020:01:01 18:04:05"}, {"UTC", "2020:01:02 03:04:05"},
                           {"America/New_York", "2020:01:02 08:04:05"}};
    for (const TCase& c : cases) {
        // Has to live to the end of the loop body: the reading, the conversion back and the
        // expected value all depend on the same zone.
        TTimeZoneScope zone(c.Zone);
        TIOParams params;
        ASSERT_TRUE(FMedia.LoadRawMeta(path, params)) << c.Zone;
        // Pins the shifted value first, so that the checks below prove a real conversion and not
        // merely a date passed through.
        EXPECT_EQ(ExifValue(params.EXIF_Data, "Exif.Photo.DateTimeOriginal"), QString::fromLatin1(c.HeldByTheReader))
            << c.Zone;
        TieImageData data(path);
        ASSERT_TRUE(FMedia.LoadExifFromRaw(&data)) << c.Zone;
        ASSERT_TRUE(data.ExifData);
        EXPECT_EQ(data.ExifData->DateTimeOriginal, At(2020, 1, 2, 3, 4, 5)) << c.Zone;
        EXPECT_EQ(FMedia.GetShootingDateTime(path, TVMExtType::extTypeRaw, false), At(2020, 1, 2, 3, 4, 5)) << c.Zone;
    }
}

TEST_F(VMMediaRawTest, DecodesUprightAtHalfSizeWhenTheAimAllows)
{
    TDngInfo info;
    info.Orientation = 6;
    const QString path = Dng(u"turned.dng"_s, info);
    struct TCase
    {
        const char* Name;
        int AimWidth, AimHeight;
        bool FullLoad, AutoRotate;
        QSize Size;
    };
    // An aim of -1 asks for the full picture. Half of the upright 48 x 64 is 24 x 32, which just
    // satisfies the third case; one pixel more in each direction needs the full decode, and a full
    // load ignores the aim.
    const TCase cases[] = {
        {"full size", -1, -1, false, true, {48, 64}},
        {"not turned", -1, -1, false, false, {64, 48}},
        {"aim needs half", 24, 32, false, true, {24, 32}},
        {"aim needs more than half", 25, 33, false, true, {48, 64}},
        {"full load", 24, 32, true, true, {48, 64}},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TIEBitmap> bitmap =
            FMedia.GenerateImageFromRaw(path, c.AimWidth, c.AimHeight, c.FullLoad, c.AutoRotate);
        ASSERT_TRUE(bitmap) << c.Name;
        EXPECT_EQ(bitmap->Size(), c.Size) << c.Name;
        // Unturned, the bright half lies on the left, so comparing upper with lower rows would
        // show nothing.
        if (!c.AutoRotate) continue;
        // The bright left half of the sensor is on top once turned a quarter clockwise.
        const int h = bitmap->Height();
        // Two rows at each edge and beside the middle are left out, where the halves may blend. At
        // height 64 the rows 2 to 29 are compared with 34 to 61, at height 32 the rows 2 to 13
        // with 18 to 29.
        EXPECT_GT(RowsBrightness(*bitmap, 2, h / 2 - 2), RowsBrightness(*bitmap, h / 2 + 2, h - 2) + 60) << c.Name;
    }

    // Through LoadImage and the thumbnail loader: fitted, the portrait turned box.
    std::unique_ptr<TIEBitmap> fitted = FMedia.LoadImage(path, TVMExtType::extTypeRaw, false, 20, 20, false);
    ASSERT_TRUE(fitted);
    // 48 x 64 fitted into 20 x 20 is limited by the height: 48 * 20 / 64 = 15.
    EXPECT_EQ(fitted->Size(), QSize(15, 20));
    if (FRawIdentify.isEmpty()) return;
    std::unique_ptr<TieImageData> thumb = FMedia.LoadThumbnailFromRaw(path, 40, 20, TResampleFilter::rfBicubic, false);
    ASSERT_TRUE(thumb && thumb->Image);
    // The 40 x 20 box is turned to 20 x 40 for a portrait picture. Width 20 then limits the size,
    // and 64 * 20 / 48 = 26.7 is cut to 26.
    EXPECT_EQ(thumb->Image->Size(), QSize(20, 26));
}

TEST_F(VMMediaRawTest, BrokenFilesGiveNilWithALogLine)
{
    const QString good = Dng(u"good.dng"_s, TDngInfo());
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // Three ways to be broken: a DNG cut off after 200 bytes, bytes of no format at all, and the
    // start of a JPEG under a RAW name.
    const struct
    {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {
        {"header.dng", data.left(200)},
        {"garbage.dng", QByteArray(4096, 'x')},
        {"photo.dng", QByteArray("\xFF\xD8\xFF\xE0 a jpeg header only", 24)},
    };
    for (const auto& c : cases) {
        const QString path = FDir.Write(QString::fromLatin1(c.Name), c.Bytes);
        // A new capture for each file, so that an entry logged for an earlier one cannot satisfy
        // this check.
        VMLogCapture log;
        EXPECT_FALSE(FMedia.GenerateImageFromRaw(path, -1, -1, false, true)) << c.Name;
        bool logged = false;
        for (const TVMLogEntry& e : log.Entries())
            logged |= e.Section == u"GenerateImageFromRaw"_s && e.Message.startsWith(u"読込処理中にエラー - "_s)
                      && e.Type == TVMLogType::ltExclamation;
        EXPECT_TRUE(logged) << c.Name << ": " << log.Lines().join(u'\n').toStdString();
        TieImageData record(path);
        if (!FRawIdentify.isEmpty()) {
            EXPECT_FALSE(FMedia.LoadExifFromRaw(&record)) << c.Name;
        }
        // Holds whether or not the identify tool ran: a failed load must leave no half-filled EXIF
        // record behind.
        EXPECT_FALSE(record.ExifData) << c.Name;
    }
    EXPECT_FALSE(FMedia.GenerateImageFromRaw(FDir.File(u"missing.dng"_s), -1, -1, false, true));
    // Without the identify tool no RAW file is accepted.
    FMedia.LibRawIdentifyExe = FDir.File(u"missing-identify"_s);
    // The intact file is used here, so the missing tool is the only possible reason for the
    // failure.
    TieImageData record(good);
    EXPECT_FALSE(FMedia.LoadExifFromRaw(&record));
}

}  // namespace
