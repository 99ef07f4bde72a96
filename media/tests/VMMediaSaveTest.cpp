/*
 * Checks how pictures are saved as JPEG: which quality is used, which reader settings survive a
 * save, and how a file is brought under a size limit. Pictures are generated in memory, saved
 * through TVMMedia, and the quality is read back from the file with ImageMagick's identify, so
 * that tool must be installed. A smooth gradient serves where the size must not matter, and
 * repeatable noise where it must. The later tests look at the reader object after the save as well
 * as at the file, since some calls restore its settings and others change them on purpose.
 */
#include "VMMedia.h"

#include "VMMediaTestFiles.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <random>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A smooth picture: small as JPEG at any quality.
TIEBitmap Gradient(int AWidth, int AHeight)
{
    // Both ramps divide by the full size, so they stop just short of 255: at width 120 the last
    // column gets 119 * 255 / 120 = 252.
    TIEBitmap bitmap(AWidth, AHeight);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            bitmap.Canvas().setPixel(x, y, qRgb(x * 255 / AWidth, y * 255 / AHeight, 128));
    return bitmap;
}

// Noise: its JPEG size grows with its area at every quality.
TIEBitmap Noise(int AWidth, int AHeight)
{
    // The fixed seed gives the same picture on each call. Rows are filled from the top, so at one
    // width a taller picture begins with the rows of a shorter one; the height search below relies
    // on that steady growth.
    std::mt19937 random(4711);
    TIEBitmap bitmap(AWidth, AHeight);
    for (int y = 0; y < AHeight; ++y) {
        // Writes whole 32-bit pixels straight into the row, which needs a canvas of four bytes per
        // pixel. The mask keeps the random colour bits and the top byte makes each pixel opaque.
        auto* row = reinterpret_cast<QRgb*>(bitmap.Canvas().scanLine(y));
        for (int x = 0; x < AWidth; ++x) row[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return bitmap;
}

// Encodes in memory at one fixed quality, with no stepping down, so the tests can tell beforehand
// what will fit the limit.
qint64 EncodedSize(TIEBitmap& ABitmap, int AQuality)
{
    TImageEnIO io(&ABitmap);
    io.Params.JPEG_Quality = AQuality;
    return io.EncodeJpeg().size();
}

const QByteArray kMarkerText = "kept comment of the source picture";

TIOJpegMarker Comment()
{
    // 0xFE is the JPEG comment segment. Its text is stored as plain bytes, so a search of the
    // written file can find it.
    return TIOJpegMarker{0xFE, kMarkerText};
}

}  // namespace

// Runs the same four qualities through the overloads for a bitmap, a reader and a QImage. Zero and
// -1 must both end as 80, while 95 and 60 pass unchanged.
TEST(VMMediaSave, QualityZeroOrLessWritesTheDefaultEightyOtherwiseAsGiven)
{
    VMTestDir dir;
    TVMMedia media;
    TIEBitmap photo = Gradient(120, 80);
    const QImage system = photo.ToRGB32();
    const QList<std::pair<int, int>> cases{{0, 80}, {-1, 80}, {95, 95}, {60, 60}};
    for (const auto& [given, written] : cases) {
        SCOPED_TRACE(given);
        const QString auto1 = dir.File(u"auto_bitmap_%1.jpg"_s.arg(given));
        ASSERT_TRUE(media.SaveToFileAuto(&photo, auto1, given));
        EXPECT_EQ(VMIdentifyQuality(auto1), written);

        TImageEnIO io(&photo);
        // A decoy: SaveToFileAuto must use the given quality or 80, never the reader's 30.
        // SaveToFileJpeg with a reader behaves differently, as the next test shows.
        io.Params.JPEG_Quality = 30;
        const QString auto2 = dir.File(u"auto_io_%1.JPEG"_s.arg(given));
        ASSERT_TRUE(media.SaveToFileAuto(&io, auto2, given));
        EXPECT_EQ(VMIdentifyQuality(auto2), written);

        const QString auto3 = dir.File(u"auto_system_%1.jpg"_s.arg(given));
        ASSERT_TRUE(media.SaveToFileAuto(&system, auto3, given));
        EXPECT_EQ(VMIdentifyQuality(auto3), written);

        // The folders in this path do not exist yet, so the save has to create them.
        const QString jpeg1 = dir.File(u"new/folder/jpeg_bitmap_%1.jpg"_s.arg(given));
        ASSERT_TRUE(media.SaveToFileJpeg(&photo, jpeg1, given));
        EXPECT_EQ(VMIdentifyQuality(jpeg1), written);

        const QString jpeg2 = dir.File(u"jpeg_system_%1.jpg"_s.arg(given));
        ASSERT_TRUE(media.SaveToFileJpeg(&system, jpeg2, given));
        EXPECT_EQ(VMIdentifyQuality(jpeg2), written);
    }
}

TEST(VMMediaSave, JpegThroughAReaderKeepsItsOwnQualityAndGetsItBack)
{
    VMTestDir dir;
    TVMMedia media;
    // The media object asks for grey while the reader is set to YCbCr. The two differ so that the
    // file shows which one won and the reader shows whether its own value came back.
    media.OutputJPEGColorSpaceEnabled = true;
    media.OutputJPEGColorSpace = TieJPEGColorSpace::jcsGRAYLEV;
    TIEBitmap photo = Gradient(64, 64);
    TImageEnIO io(&photo);
    io.Params.JPEG_Quality = 42;
    io.Params.JPEG_ColorSpace = TIOJPEGColorSpace::ioJPEG_YCbCr;

    // Without a quality the reader's own is used; both settings are put back afterwards.
    const QString own = dir.File(u"own.jpg"_s);
    ASSERT_TRUE(media.SaveToFileJpeg(&io, own, 0));
    EXPECT_EQ(VMIdentifyQuality(own), 42);
    const QString given = dir.File(u"given.jpg"_s);
    ASSERT_TRUE(media.SaveToFileJpeg(&io, given, 90));
    EXPECT_EQ(VMIdentifyQuality(given), 90);
    EXPECT_EQ(io.Params.JPEG_Quality, 42);
    EXPECT_EQ(io.Params.JPEG_ColorSpace, TIOJPEGColorSpace::ioJPEG_YCbCr);
    QByteArray colourspace;
    // Asks ImageMagick about the file itself, because the reader's setting has been put back by
    // now and says nothing about what was written.
    ASSERT_TRUE(VMRunTool(u"identify"_s, {u"-format"_s, u"%[colorspace]"_s, u"jpg:"_s + given}, &colourspace));
    EXPECT_EQ(colourspace.trimmed(), "Gray");

    // Into a stream: the quality comes back, the colour space stays as set.
    QBuffer stream;
    stream.open(QIODevice::WriteOnly);
    // Bytes already in the stream must stay, with the JPEG starting right after them and not at
    // position 0.
    stream.write("head");
    ASSERT_TRUE(media.SaveToFileJpeg(&io, &stream, 70));
    EXPECT_TRUE(stream.data().startsWith("head\xFF\xD8"));
    EXPECT_EQ(io.Params.JPEG_Quality, 42);
    EXPECT_EQ(io.Params.JPEG_ColorSpace, TIOJPEGColorSpace::ioJPEG_GRAYLEV);

    // The casts choose the overload; a bare nullptr would fit several of them.
    EXPECT_FALSE(media.SaveToFileJpeg(static_cast<TImageEnIO*>(nullptr), own, 0));
    EXPECT_FALSE(media.SaveToFileJpeg(&io, static_cast<QIODevice*>(nullptr), 0));
    TIEBitmap empty;
    EXPECT_FALSE(media.SaveToFileJpeg(&empty, own, 0));
    const QImage none;
    EXPECT_FALSE(media.SaveToFileJpeg(&none, own, 0));
}

// The quality ends at 80, 35 or 10, depending on how well the picture compresses. Only when 10 is
// still too large are the kept markers given up, and the file is then written although it exceeds
// the limit.
TEST(VMMediaSave, AdjustedJpegStepsDownUntilItFits)
{
    VMTestDir dir;
    TVMMedia media;

    // A noise picture whose first quality within the limit is 35: the lowest height at
    // which quality 40 no longer fits.
    constexpr int kWidth = 256;
    // Binary search for the smallest height that is too large at quality 40. Heights below low are
    // known to fit, and high stays a candidate. The first probe is (8 + 2048) / 2 = 1028.
    int low = 8;
    int high = 2048;
    while (low < high) {
        const int middle = (low + high) / 2;
        TIEBitmap probe = Noise(kWidth, middle);
        if (EncodedSize(probe, 40) > TVMMedia::AdjustedJpegLimit)
            high = middle;
        else
            low = middle + 1;
    }
    TIEBitmap needs35 = Noise(kWidth, low);
    // The search settles only that 40 is too much. This makes sure that the next step, 35, is
    // enough, or the expected quality would be wrong.
    ASSERT_LE(EncodedSize(needs35, 35), TVMMedia::AdjustedJpegLimit);

    TIEBitmap small = Gradient(300, 200);
    TIEBitmap never = Noise(1200, 1200);
    ASSERT_GT(EncodedSize(never, 10), TVMMedia::AdjustedJpegLimit);

    struct TCase
    {
        const char* Name;
        TIEBitmap* Bitmap;
        int Quality;
        bool MarkersKept;
    };
    const QList<TCase> cases{{"small", &small, 80, true}, {"needs35", &needs35, 35, true}, {"never", &never, 10, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TImageEnIO io(c.Bitmap);
        // Set anew for each case, since a save may empty the list.
        io.Params.JPEG_MarkerList = {Comment()};
        const QString path = dir.File(u"adjusted/"_s + QString::fromLatin1(c.Name) + u".jpg"_s);
        ASSERT_TRUE(media.SaveToFileAndAdjust(&io, path));
        EXPECT_EQ(VMIdentifyQuality(path), c.Quality);
        // Unlike SaveToFileJpeg, this call leaves the quality it finally used in the reader.
        EXPECT_EQ(io.Params.JPEG_Quality, c.Quality);
        const QByteArray written = VMReadFile(path);
        // Quality 10 stands for the picture that never fits; the other two must be within the
        // limit.
        EXPECT_EQ(written.size() <= TVMMedia::AdjustedJpegLimit, c.Quality != 10);
        EXPECT_EQ(written.contains(kMarkerText), c.MarkersKept);
        EXPECT_EQ(io.Params.JPEG_MarkerList.isEmpty(), !c.MarkersKept);
    }
}

TEST(VMMediaSave, AdjustedJpegReplacesTheFileWhole)
{
    VMTestDir dir;
    TVMMedia media;
    TIEBitmap photo = Gradient(200, 100);
    TImageEnIO io(&photo);

    // Another name for the old file: it keeps the old contents, the path gets a new file.
    const QString path = dir.Write(u"photo.jpg"_s, "old contents");
    const QString other = dir.File(u"old.jpg"_s);
    // A hard link gives the same file a second name. Writing into the old file would change both
    // names, while putting a new file in its place leaves this one with the old bytes.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);

    bool adjusted = false;
    ASSERT_TRUE(media.SaveToFileAndAdjust(&io, path, adjusted));
    EXPECT_EQ(VMReadFile(other), "old contents");
    EXPECT_TRUE(VMReadFile(path).startsWith("\xFF\xD8"));
    EXPECT_EQ(VMIdentifyQuality(path), 80);
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files).size(), 2);  // no temporary file left

    // Nothing to encode: no file, not an empty one.
    TIEBitmap empty;
    TImageEnIO nothing(&empty);
    const QString none = dir.File(u"none.jpg"_s);
    EXPECT_FALSE(media.SaveToFileAndAdjust(&nothing, none));
    EXPECT_FALSE(QFile::exists(none));
    EXPECT_FALSE(media.SaveToFileAndAdjust(nullptr, none));
}

TEST(VMMediaSave, DietDropsTheKeptMarkers)
{
    TVMMedia media;
    TImageEnIO io;
    // Two kinds of segment, a comment and an Exif block, so that dropping just one of them would
    // be noticed.
    io.Params.JPEG_MarkerList = {Comment(), TIOJpegMarker{0xE1, "Exif"}};
    media.Diet(&io);
    EXPECT_TRUE(io.Params.JPEG_MarkerList.isEmpty());
    // Passes when it returns: a null reader must be tolerated.
    media.Diet(nullptr);
}
