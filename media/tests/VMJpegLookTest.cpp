// The look at a JPEG file's head and ends that stands in for a decode at the import: real
// files of libjpeg, ImageMagick, ffmpeg and exiftool, and what phones and cameras append after
// the picture (a second picture named by the multi-picture segment, a motion photo's movie
// named by its XMP, Samsung's trailer).
#include "VMJpegTestFiles.h"
#include "VMMediaFixtures.h"
#include "VMMediaTestFiles.h"

#include "VMIEBitmap.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray LookLe32(quint32 AValue)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i) b.append(char((AValue >> (8 * i)) & 0xFF));
    return b;
}

QByteArray LookBe(quint32 AValue, int ABytes)
{
    QByteArray b;
    for (int i = ABytes - 1; i >= 0; --i) b.append(char((AValue >> (8 * i)) & 0xFF));
    return b;
}

// AJpeg with a segment of AMarker and APayload right after its start marker.
QByteArray LookWithSegment(const QByteArray& AJpeg, uchar AMarker, const QByteArray& APayload)
{
    const QByteArray segment = QByteArray(1, char(0xFF)) + char(AMarker) + LookBe(quint32(APayload.size() + 2), 2) + APayload;
    return AJpeg.left(2) + segment + AJpeg.mid(2);
}

// AFirst with a multi-picture segment (big-endian, as cameras write it) naming itself as the
// first picture and ASecond, appended after it, as the second; AFirstSize replaces the first
// picture's size when set.
QByteArray LookMultiPicture(const QByteArray& AFirst, const QByteArray& ASecond, qint64 AFirstSize = -1)
{
    // The TIFF structure: header, an IFD of 3 entries (version, count, entries), the entries.
    const quint32 ifd = 8, entries = ifd + 2 + 3 * 12 + 4;
    QByteArray tiff = QByteArray("MM\0\x2A", 4) + LookBe(ifd, 4) + LookBe(3, 2);
    tiff += LookBe(0xB000, 2) + LookBe(7, 2) + LookBe(4, 4) + QByteArray("0100");
    tiff += LookBe(0xB001, 2) + LookBe(4, 2) + LookBe(1, 4) + LookBe(2, 4);
    tiff += LookBe(0xB002, 2) + LookBe(7, 2) + LookBe(32, 4) + LookBe(entries, 4);
    tiff += LookBe(0, 4);
    const qsizetype segmentSize = 4 + 4 + tiff.size() + 32;  // marker, length, "MPF\0", TIFF
    const qint64 firstSize = AFirst.size() + segmentSize;
    const qint64 tiffStart = 2 + 4 + 4;  // after the start marker, the segment's head and "MPF\0"
    tiff += LookBe(0x030000, 4) + LookBe(quint32(AFirstSize >= 0 ? AFirstSize : firstSize), 4) + LookBe(0, 4)
            + LookBe(0, 4);
    tiff += LookBe(0, 4) + LookBe(quint32(ASecond.size()), 4) + LookBe(quint32(firstSize - tiffStart), 4)
            + LookBe(0, 4);
    const QByteArray first = LookWithSegment(AFirst, 0xE2, QByteArray("MPF\0", 4) + tiff);
    EXPECT_EQ(first.size(), firstSize);
    return first + ASecond;
}

// AJpeg with an XMP packet holding ADescription's properties.
QByteArray LookWithXmp(const QByteArray& AJpeg, const QByteArray& ADescription)
{
    const QByteArray packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:Camera=\"http://ns.google.com/photos/1.0/camera/\" "
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" Camera:MotionPhoto=\"1\">"
        + ADescription + "</rdf:Description></rdf:RDF></x:xmpmeta>";
    return LookWithSegment(AJpeg, 0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
}

// A motion photo's container directory: the primary picture, then items of these lengths.
QByteArray LookDirectory(const QList<std::pair<QByteArray, qsizetype>>& AItems)
{
    QByteArray d = "<Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item "
                   "Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li>";
    for (const auto& [semantic, length] : AItems)
        d += "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"" + QByteArray(semantic == "MotionPhoto" ? "video/mp4" : "image/jpeg")
             + "\" Item:Semantic=\"" + semantic + "\" Item:Length=\"" + QByteArray::number(length)
             + "\" Item:Padding=\"0\"/></rdf:li>";
    return d + "</rdf:Seq></Container:Directory>";
}

// Samsung's trailer holding AMovie: its block, its directory, the directory's size, "SEFT".
QByteArray LookSamsungTrailer(const QByteArray& AMovie)
{
    const QByteArray name("MotionPhoto_Data");
    const QByteArray block = QByteArray("\0\0\x30\x0A", 4) + LookLe32(quint32(name.size())) + name + AMovie;
    const QByteArray directory = QByteArray("SEFH") + LookLe32(106) + LookLe32(1) + QByteArray("\0\0\x30\x0A", 4)
                                 + LookLe32(quint32(block.size())) + LookLe32(quint32(block.size()));
    return block + directory + LookLe32(quint32(directory.size())) + "SEFT";
}

QByteArray LookZeroed(QByteArray AData, qsizetype AFrom, qsizetype ASize)
{
    AData.replace(AFrom, ASize, QByteArray(ASize, '\0'));
    return AData;
}

class VMJpegLookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPlasma = FDir.File(u"plasma.png"_s);
        ASSERT_TRUE(VMConvert({u"-size"_s, u"1024x768"_s, u"-seed"_s, u"7"_s, u"plasma:fractal"_s}, FPlasma));
        FPhoto = QImage(FPlasma).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(FPhoto.isNull());
    }

    TVMJpegLook Look(const QString& AName, const QByteArray& AData)
    {
        return VMLookAtJpeg(FDir.Write(AName + u".jpg"_s, AData));
    }

    VMTestDir FDir;
    QString FPlasma;
    QImage FPhoto;
};

// Whole files of every encoder, sequential and progressive, are taken from a look; without
// their end marker, or cut, only a decode tells.
TEST_F(VMJpegLookTest, WholeFilesOfEveryEncoderAreTakenAndCutOnesLeftToADecode)
{
    TVMJpegShape progressive;
    progressive.Progressive = true;
    TVMJpegShape withExif;
    withExif.Exif = VMExifBlock("Maker", "Model X", 6, "2021:03:04 05:06:07");
    // exiftool's edit of a libjpeg file: EXIF and XMP written into its head.
    const QString edited = FDir.Write(u"edited.jpg"_s, VMEncodeJpeg(FPhoto, progressive));
    ASSERT_TRUE(VMRunTool(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-Make=Maker"_s, u"-Artist=Someone"_s,
                                          u"-XMP-dc:Title=A title"_s, edited}));
    QList<TVMNamedJpeg> files = VMJpegsOfEveryEncoder(FPhoto, FPlasma, FDir.Path());
    ASSERT_FALSE(files.isEmpty());
    files << TVMNamedJpeg{u"libjpeg exif"_s, VMEncodeJpeg(FPhoto, withExif)}
          << TVMNamedJpeg{u"exiftool edit"_s, VMReadFile(edited)};
    for (const auto& f : files) {
        SCOPED_TRACE(f.Name.toStdString());
        ASSERT_TRUE(f.Data.endsWith("\xFF\xD9"));
        const qsizetype n = f.Data.size();
        EXPECT_EQ(Look(f.Name, f.Data), TVMJpegLook::jlWhole) << "whole";
        EXPECT_EQ(Look(f.Name, f.Data + QByteArray(200 * 1024, '\0')), TVMJpegLook::jlWhole) << "zeros after it";
        EXPECT_EQ(Look(f.Name, f.Data.chopped(2)), TVMJpegLook::jlUndecided) << "no end marker";
        EXPECT_EQ(Look(f.Name, f.Data.left(n / 2)), TVMJpegLook::jlUndecided) << "first half";
        EXPECT_EQ(Look(f.Name, f.Data.left(n * 9 / 10)), TVMJpegLook::jlUndecided) << "nine tenths";
        EXPECT_EQ(Look(f.Name, f.Data.left(n / 2) + QByteArray(200 * 1024, '\0')), TVMJpegLook::jlUndecided)
            << "first half, then zeros";
        EXPECT_EQ(Look(f.Name, f.Data.left(n / 2) + QByteArray(5000, char(0xFF))), TVMJpegLook::jlUndecided)
            << "first half, then erased flash";
    }
}

// Data after the picture: where the file says what follows (the multi-picture segment, a
// motion photo's XMP, Samsung's trailer), the end marker must stand before it; an end
// marker inside what follows (a movie's bytes, the second picture's) does not make a
// picture whole. Where what the file names is not there (an editor kept the segment and
// dropped the rest), the file is searched from its end.
TEST_F(VMJpegLookTest, APictureFollowedByMoreIsTakenWhereItsEndMarkerStandsBeforeWhatTheFileSaysFollows)
{
    const QString movieFile = FDir.File(u"movie.mp4"_s);
    ASSERT_TRUE(VMRunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                        u"testsrc2=size=1280x720:rate=30"_s, u"-t"_s, u"2"_s, u"-c:v"_s, u"libx264"_s,
                                        u"-preset"_s, u"ultrafast"_s, u"-b:v"_s, u"20M"_s, u"-pix_fmt"_s, u"yuv420p"_s,
                                        movieFile}));
    const QByteArray movie = VMReadFile(movieFile);
    ASSERT_GT(movie.size(), 2 << 20);
    ASSERT_TRUE(movie.contains("\xFF\xD9")) << "the movie holds end markers of its own";
    TVMJpegShape progressive;
    progressive.Progressive = true;
    const QByteArray photo = VMEncodeJpeg(FPhoto, TVMJpegShape());
    const QByteArray photoProgressive = VMEncodeJpeg(FPhoto, progressive);
    const QByteArray second = VMEncodeJpeg(FPhoto.scaled(320, 240), TVMJpegShape());
    const QByteArray cut = photo.left(photo.size() / 2);
    // The picture's last 4 KiB lost (its end marker with them), what follows intact.
    const QByteArray lostEnd = LookZeroed(photo, photo.size() - 4096, 4096);

    // A motion photo of the older form, its movie's offset from the end written by exiftool.
    const QString microVideo = FDir.Write(u"micro.jpg"_s, photo);
    ASSERT_TRUE(VMRunTool(u"exiftool"_s,
                          {u"-q"_s, u"-overwrite_original"_s, u"-XMP-GCamera:MicroVideo=1"_s,
                           u"-XMP-GCamera:MicroVideoVersion=1"_s,
                           u"-XMP-GCamera:MicroVideoOffset="_s + QString::number(movie.size()), microVideo}));
    const QByteArray microHead = VMReadFile(microVideo);
    const QByteArray motionXmp = LookDirectory({{"MotionPhoto", movie.size()}});
    const QByteArray ultraHdrXmp = LookDirectory({{"GainMap", second.size()}, {"MotionPhoto", movie.size()}});
    const QByteArray lostEndMpf = LookMultiPicture(lostEnd, second);
    // The multi-picture segment of one file kept in another (an editor wrote the picture
    // anew, larger, and dropped the second): it names a second picture where there is none.
    const QByteArray multiPicture = LookMultiPicture(photo, second);
    TVMJpegShape finer;
    finer.Quality = 98;
    const QByteArray rewritten = LookWithSegment(VMEncodeJpeg(FPhoto, finer), 0xE2,
                                                 multiPicture.mid(6, ((uchar(multiPicture[4]) << 8) | uchar(multiPicture[5])) - 2));
    ASSERT_GT(rewritten.size(), photo.size());

    const struct
    {
        QString Name;
        QByteArray Data;
        TVMJpegLook Look;
    } cases[] = {
        {u"multi-picture"_s, multiPicture, TVMJpegLook::jlWhole},
        {u"multi-picture progressive"_s, LookMultiPicture(photoProgressive, second), TVMJpegLook::jlWhole},
        {u"multi-picture, first picture without its end"_s, lostEndMpf, TVMJpegLook::jlUndecided},
        {u"multi-picture segment kept, second picture dropped"_s, LookMultiPicture(photo, second).chopped(second.size()),
         TVMJpegLook::jlWhole},
        {u"multi-picture segment of another file"_s, rewritten, TVMJpegLook::jlWhole},
        {u"multi-picture, first picture's size wrong"_s, LookMultiPicture(photo, second, photo.size() / 3),
         TVMJpegLook::jlUndecided},
        {u"motion photo (offset)"_s, microHead + movie, TVMJpegLook::jlWhole},
        {u"motion photo (offset), picture cut"_s, microHead.left(microHead.size() / 2) + movie, TVMJpegLook::jlUndecided},
        {u"motion photo (offset), movie dropped"_s, microHead, TVMJpegLook::jlWhole},
        {u"motion photo (container)"_s, LookWithXmp(photo, motionXmp) + movie, TVMJpegLook::jlWhole},
        {u"motion photo (container) progressive"_s, LookWithXmp(photoProgressive, motionXmp) + movie,
         TVMJpegLook::jlWhole},
        {u"motion photo (container), picture cut"_s, LookWithXmp(cut, motionXmp) + movie, TVMJpegLook::jlUndecided},
        {u"motion photo (container), picture's end lost"_s, LookWithXmp(lostEnd, motionXmp) + movie,
         TVMJpegLook::jlUndecided},
        {u"gain map and motion photo"_s, LookWithXmp(photo, ultraHdrXmp) + second + movie, TVMJpegLook::jlWhole},
        {u"gain map and motion photo, picture cut"_s, LookWithXmp(cut, ultraHdrXmp) + second + movie,
         TVMJpegLook::jlUndecided},
        {u"samsung trailer"_s, photo + LookSamsungTrailer(movie), TVMJpegLook::jlWhole},
        {u"samsung trailer progressive"_s, photoProgressive + LookSamsungTrailer(movie), TVMJpegLook::jlWhole},
        {u"samsung trailer, picture cut"_s, cut + LookSamsungTrailer(movie), TVMJpegLook::jlUndecided},
        {u"samsung trailer, picture's end lost"_s, lostEnd + LookSamsungTrailer(movie), TVMJpegLook::jlUndecided},
        {u"a maker's trailer of 300 KiB"_s, photo + QByteArray("MAKER") + QByteArray(300 * 1024, '\x11'),
         TVMJpegLook::jlWhole},
        {u"a movie appended, nothing said of it"_s, photo + movie, TVMJpegLook::jlWhole},
        {u"progressive, a movie appended, nothing said of it"_s, photoProgressive + movie, TVMJpegLook::jlWhole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        EXPECT_EQ(Look(c.Name, c.Data), c.Look);
    }
    // What libjpeg's own decode makes of them: the whole ones are the picture.
    EXPECT_EQ(VMLibjpegDecode(microHead + movie).size(), FPhoto.size());
    EXPECT_EQ(VMLibjpegDecode(LookWithXmp(photo, ultraHdrXmp) + second + movie).size(), FPhoto.size());
    EXPECT_EQ(VMLibjpegDecode(multiPicture).size(), FPhoto.size());
}

}  // namespace
