// HEIC files through libheif and the media object's HEIC cache.

#include "VMMedia.h"

#include "VERarDateTime.h"
#include "VMLogCapture.h"
#include "VMMediaFixtures.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Count compares whole messages, so this text must match the log line of a successful conversion
// exactly. If the wording drifted, checks for a count of 0 would pass without testing anything.
const QString kConverted = u"VMMedia:GenerateImageFromHeic:呼び出し:True"_s;

int Count(const VMLogCapture& ALog, const QString& AMessage)
{
    int count = 0;
    for (const QString& m : ALog.Messages()) count += m == AMessage ? 1 : 0;
    return count;
}

class VMMediaHeicTest : public ::testing::Test
{
protected:
    // A 128 x 96 quadrant picture as HEIC made by heif-enc from a JPEG with a camera's EXIF.
    QString HeifEncFile(const QString& AName)
    {
        // An empty result stands for a missing tool and for a tool that failed alike, and the
        // caller skips its test on either.
        if (QStandardPaths::findExecutable(u"heif-enc"_s).isEmpty()) return {};
        const QString jpeg = FDir.File(AName + u".jpg"_s);
        const QString heic = FDir.File(AName);
        if (!VMConvert(VMQuadrantArguments(128, 96), jpeg)) return {};
        // The tags go into the JPEG before heif-enc runs, because the HEIC gets its EXIF from
        // there.
        if (!VMRunTool(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-Make=Apple"_s, u"-Model=iPhone 12"_s,
                                       u"-DateTimeOriginal=2021:05:06 07:08:09"_s, u"--"_s, jpeg}))
            return {};
        if (!VMRunTool(u"heif-enc"_s, {u"-q"_s, u"90"_s, jpeg, u"-o"_s, heic})) return {};
        return heic;
    }

    // Members are destroyed in reverse order, so FMedia removes its cached files while this temp
    // folder scope still stands.
    TVMTempFolderScope FTemp;
    VMTestDir FDir;
    TVMMedia FMedia;
};

TEST_F(VMMediaHeicTest, ConvertsOnceWhileTheCachedJpegLasts)
{
    const QString heic = HeifEncFile(u"IMG_0001.HEIC"_s);
    if (heic.isEmpty()) GTEST_SKIP() << "heif-enc, convert or exiftool missing";
    VMLogCapture log;

    // The metadata, the thumbnail and a full-size load share one conversion.
    std::unique_ptr<TieImageData> thumb = FMedia.LoadThumbnailFromHeic(heic, 64, 64, TResampleFilter::rfBicubic);
    ASSERT_TRUE(thumb && thumb->Image);
    // The scale is the smaller of 64/128 and 64/96, so 128 x 96 becomes 64 x 48.
    EXPECT_EQ(thumb->Image->Size(), QSize(64, 48));
    ASSERT_TRUE(thumb->ExifData);
    EXPECT_EQ(thumb->ExifData->Make, u"Apple"_s);
    EXPECT_EQ(thumb->ExifData->Model, u"iPhone 12"_s);
    EXPECT_EQ(thumb->ExifData->DateTimeOriginal,
              VMQDateTimeToDateTime(QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9))));
    // The record keeps the size of the picture itself, not that of the thumbnail.
    EXPECT_EQ(thumb->ImageWidth, 128);
    EXPECT_EQ(thumb->ImageHeight, 96);
    QString cacheFile;
    std::unique_ptr<TIEBitmap> full = FMedia.GenerateImageFromHeic(heic, cacheFile, -1, -1, true);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Size(), QSize(128, 96));
    // Both samples lie 10 pixels in from opposite corners, well inside their quadrants. The
    // tolerance of 60 absorbs the loss of the JPEG and HEIC steps.
    EXPECT_TRUE(VMNearColour(full->Pixel(10, 10), kQuadrantColours[0], 60));
    EXPECT_TRUE(VMNearColour(full->Pixel(118, 86), kQuadrantColours[3], 60));
    // Either method may be the one that converts, so the two messages are added up: a sum of 1
    // means the other reads were served from the cached JPEG.
    EXPECT_EQ(Count(log, kConverted) + Count(log, u"VMMedia:LoadExifFromHeic:呼び出し:True"_s), 1)
        << log.Lines().join(u'\n').toStdString();
    ASSERT_EQ(FMedia.HeicCache().size(), 1);
    EXPECT_EQ(FMedia.HeicCache()[0].Value, cacheFile);
    EXPECT_TRUE(QFileInfo(cacheFile).fileName().contains(QRegularExpression(u"^VM_IMGMGK_[A-Za-z0-9]{16}\\.JPG$"_s)));
    EXPECT_EQ(QFileInfo(cacheFile).absolutePath(), FTemp.Path());
    // The cached copy holds the user's photo, so neither group nor others may read it.
    EXPECT_EQ(QFile::permissions(cacheFile) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // A deleted JPEG is converted again, once.
    log.Clear();
    // The box differs from the earlier loads, yet nothing is converted: the cached JPEG serves
    // every size asked for here.
    EXPECT_TRUE(FMedia.LoadImage(heic, TVMExtType::extTypeHeic, false, 50, 50, false));
    EXPECT_EQ(Count(log, kConverted), 0);
    ASSERT_TRUE(QFile::remove(cacheFile));
    EXPECT_TRUE(FMedia.LoadImage(heic, TVMExtType::extTypeHeic, false, 50, 50, false));
    EXPECT_TRUE(FMedia.LoadImage(heic, TVMExtType::extTypeHeic, false, 50, 50, false));
    EXPECT_EQ(Count(log, kConverted), 1);
    // The new JPEG replaces the stale entry instead of adding a second one for the same HEIC.
    ASSERT_EQ(FMedia.HeicCache().size(), 1);
    EXPECT_EQ(FTemp.Files(), QStringList{QFileInfo(FMedia.HeicCache()[0].Value).fileName()});

    // An emptied JPEG counts as gone too.
    QFile(FMedia.HeicCache()[0].Value).resize(0);
    EXPECT_TRUE(FMedia.GenerateImageFromHeic(heic, 50, 50, true));
    // The log was last cleared before the deletion, so this is that conversion plus one more.
    EXPECT_EQ(Count(log, kConverted), 2);
    EXPECT_EQ(FTemp.Files().size(), 1);

    FMedia.ClearCache();
    EXPECT_TRUE(FTemp.Files().isEmpty());
    EXPECT_TRUE(FMedia.HeicCache().isEmpty());
}

TEST_F(VMMediaHeicTest, OrientationBoxesTurnThePictureAndTheExifSaysUpright)
{
    const QString heic = FDir.File(u"turned.heic"_s);
    // The orientation 6 stands in both the box and the EXIF. Applying both would turn the picture
    // by 180 degrees and leave it 128 x 96.
    ASSERT_TRUE(VMWriteHeic(heic, VMQuadrantImage(128, 96), 6, VMExifBlock("Apple", "iPhone 15", 6, "2023:11:12 13:14:15")));

    QString cacheFile;
    std::unique_ptr<TIEBitmap> bitmap = FMedia.GenerateImageFromHeic(heic, cacheFile, -1, -1, true);
    ASSERT_TRUE(bitmap);
    // Turned a quarter clockwise once: blue (bottom left) comes to the top left.
    EXPECT_EQ(bitmap->Size(), QSize(96, 128));
    EXPECT_TRUE(VMNearColour(bitmap->Pixel(10, 10), kQuadrantColours[2], 60));
    // The top left quadrant has moved to the top right; x = 86 is 10 pixels in from the right edge
    // of 96.
    EXPECT_TRUE(VMNearColour(bitmap->Pixel(86, 10), kQuadrantColours[0], 60));

    TImageEnIO io;
    ASSERT_TRUE(io.ParamsFromFile(cacheFile));
    EXPECT_TRUE(io.Params.EXIF_HasEXIFData);
    // The pixels are already turned, so a 6 left in the cached JPEG would make a reader turn them
    // again.
    EXPECT_EQ(io.Params.EXIF_Orientation, 1);

    TieImageData data(heic);
    ASSERT_TRUE(FMedia.LoadExifFromHeic(&data));
    EXPECT_EQ(data.Path, heic);
    EXPECT_EQ(data.ImageWidth, 96);
    EXPECT_EQ(data.ImageHeight, 128);
    ASSERT_TRUE(data.ExifData);
    EXPECT_EQ(data.ExifData->Model, u"iPhone 15"_s);
    EXPECT_EQ(data.ExifData->DateTimeOriginal,
              VMQDateTimeToDateTime(QDateTime(QDate(2023, 11, 12), QTime(13, 14, 15))));
    EXPECT_EQ(FMedia.GetShootingDateTime(heic, TVMExtType::extTypeHeic, false), data.ExifData->DateTimeOriginal);

    // A portrait picture in a landscape box goes into the box turned (not 24 x 32).
    std::unique_ptr<TieImageData> thumb = FMedia.LoadThumbnailFromHeic(heic, 64, 32, TResampleFilter::rfBicubic);
    ASSERT_TRUE(thumb && thumb->Image);
    // The 64 x 32 box is taken as 32 x 64. The scale is then 32/96 = 1/3, and 128/3 = 42.67 is cut
    // to 42.
    EXPECT_EQ(thumb->Image->Size(), QSize(32, 42));
}

TEST_F(VMMediaHeicTest, BrokenFilesGiveNilAndLeaveNoFile)
{
    const QString good = FDir.File(u"good.heic"_s);
    ASSERT_TRUE(VMWriteHeic(good, VMQuadrantImage(128, 96), 1, QByteArray()));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    struct TCase
    {
        const char* Name;
        QByteArray Bytes;
    };
    const TCase cases[] = {
        {"cut.heic", data.left(data.size() / 2)},
        {"header-only.heic", data.left(40)},
        {"empty.heic", QByteArray()},
        {"photo.heic", QByteArray("\xFF\xD8\xFF\xE0 not a heic at all")},
    };
    for (const TCase& c : cases) {
        const QString path = FDir.Write(QString::fromLatin1(c.Name), c.Bytes);
        VMLogCapture log;
        // Filled beforehand, so that an empty string afterwards proves the failed call cleared it.
        QString cacheFile = u"stale"_s;
        EXPECT_FALSE(FMedia.GenerateImageFromHeic(path, cacheFile, 100, 100, true)) << c.Name;
        EXPECT_TRUE(cacheFile.isEmpty()) << c.Name;
        TieImageData record(path);
        EXPECT_FALSE(FMedia.LoadExifFromHeic(&record)) << c.Name;
        EXPECT_EQ(record.Path, path) << c.Name;
        EXPECT_FALSE(FMedia.LoadThumbnailFromHeic(path, 100, 100, TResampleFilter::rfBicubic)) << c.Name;
        // Two of the three failed calls log this message: a failure is not remembered, and a later
        // call tries the file again.
        EXPECT_EQ(Count(log, u"VMMedia:GenerateImageFromHeic:呼び出し:False"_s), 2) << c.Name;
        EXPECT_TRUE(FTemp.Files().isEmpty()) << c.Name << ": " << FTemp.Files().join(u' ').toStdString();
        EXPECT_TRUE(FMedia.HeicCache().isEmpty()) << c.Name;
    }
    EXPECT_FALSE(FMedia.GenerateImageFromHeic(FDir.File(u"missing.heic"_s), 100, 100, true));
    EXPECT_TRUE(FTemp.Files().isEmpty());
}

TEST_F(VMMediaHeicTest, TheObjectTakesItsCachedFilesAlong)
{
    const QString heic = FDir.File(u"a.heic"_s);
    ASSERT_TRUE(VMWriteHeic(heic, VMQuadrantImage(64, 48), 1, QByteArray()));
    {
        // A local object, so that its destructor runs at the end of the block while the temp
        // folder can still be listed.
        TVMMedia media;
        ASSERT_TRUE(media.LoadImage(heic, TVMExtType::extTypeHeic, false, -1, -1, false));
        // Without this check, the empty folder below would also pass if nothing had ever been
        // cached.
        EXPECT_EQ(FTemp.Files().size(), 1);
    }
    EXPECT_TRUE(FTemp.Files().isEmpty());
}

}  // namespace

namespace {

// A HEIC whose image box claims 30000 x 30000 is refused on its declared size, before
// anything is decoded.
TEST_F(VMMediaHeicTest, AHugeDeclaredSizeIsRefusedBeforeDecoding)
{
    const QString heic = FDir.File(u"huge.heic"_s);
    // Square, so that no clean-aperture box narrows the declared size again.
    ASSERT_TRUE(VMWriteHeic(heic, VMQuadrantImage(64, 64), 1, QByteArray()));
    QFile file(heic);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Big-endian 0x7530. The length is given because the leading zero bytes would otherwise end
    // the string at once.
    const QByteArray side("\x00\x00\x75\x30", 4);  // 30000
    int boxes = 0;
    // The type name is followed by four bytes of version and flags, then the width at +8 and the
    // height at +12. Each replacement keeps the length, so the box sizes and file offsets stay
    // valid.
    for (qsizetype ispe = bytes.indexOf("ispe"); ispe > 0; ispe = bytes.indexOf("ispe", ispe + 4), ++boxes) {
        bytes.replace(ispe + 8, 4, side);
        bytes.replace(ispe + 12, 4, side);
    }
    // With no box changed, the test would run on an ordinary 64 x 64 file.
    ASSERT_GT(boxes, 0);
    // Reading left the position at the end, where the write would append a second copy.
    file.seek(0);
    file.write(bytes);
    file.close();

    VMLogCapture log;
    EXPECT_FALSE(FMedia.GenerateImageFromHeic(heic, 100, 100, true));
    // The message names the declared size, which tells this refusal apart from a decode that
    // failed on the mismatched data.
    EXPECT_EQ(Count(log, u"VMMedia:GenerateImageFromHeic:Image too large: 30000 x 30000"_s), 1)
        << log.Messages().join(u'\n').toStdString();
    EXPECT_TRUE(FMedia.HeicCache().isEmpty());
}

}  // namespace
