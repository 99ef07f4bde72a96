/*
 * Checks the loaders against picture files: EXIF orientation, reduced JPEG decoding, recognition
 * by content, transparency, damaged input and the loader that picks its decoder by extension. The
 * fixture makes one directory with a PNG and a JPEG of four coloured quadrants; the tests create
 * further files with VMConvert or by patching bytes in memory, load them and judge the outcome by
 * size, colours, reader parameters and log lines. The directory serves the whole suite, so a file
 * name reused in another test would meet the earlier file.
 */
#include "VMJpegTestFiles.h"
#include "VMMediaLib.h"
#include "VMMediaTestFiles.h"

#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Whether the bitmap shows the four quadrant colours upright.
::testing::AssertionResult ShowsQuadrantsUpright(const TIEBitmap* ABitmap, int AWidth, int AHeight)
{
    // The null check turns a failed load into a test failure, so callers can pass a loader's
    // result without looking at it first.
    if (!ABitmap) return ::testing::AssertionFailure() << "nil bitmap";
    if (ABitmap->Width() != AWidth || ABitmap->Height() != AHeight)
        return ::testing::AssertionFailure() << "size " << ABitmap->Width() << "x" << ABitmap->Height();
    // The centres lie well away from the borders, where JPEG compression mixes neighbouring
    // colours. For 60 x 40 they are (15, 10), (45, 10), (15, 30) and (45, 30), and their order has
    // to match kQuadrantColours.
    const QPoint centres[4] = {{AWidth / 4, AHeight / 4}, {AWidth * 3 / 4, AHeight / 4}, {AWidth / 4, AHeight * 3 / 4},
                               {AWidth * 3 / 4, AHeight * 3 / 4}};
    for (int i = 0; i < 4; ++i) {
        const QRgb p = ABitmap->Pixel(centres[i].x(), centres[i].y());
        if (!VMNearColour(p, kQuadrantColours[i], 40))
            return ::testing::AssertionFailure() << "quadrant " << i << " is " << std::hex << p;
    }
    return ::testing::AssertionSuccess();
}

bool HasLogLine(const VMLogCapture& ALog, const QString& ASection, const QString& AHead)
{
    // One matching entry is enough. The section must be equal, while the message is compared only
    // by its beginning, so callers can leave the variable rest open.
    for (const TVMLogEntry& e : ALog.Entries())
        if (e.Section == ASection && e.Message.startsWith(AHead) && e.Type == TVMLogType::ltExclamation) return true;
    return false;
}

// A JPEG whose frame header declares another sample precision (12 or 16 bits).
QByteArray WithJpegPrecision(QByteArray AJpeg, int ABits)
{
    // FF C0 opens a baseline frame header; a progressive file has FF C2 instead, so it is not
    // suitable here. The array is taken by value, which leaves the caller's data as it was.
    const int sof = AJpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0) return {};
    // Two marker bytes and two length bytes come first, which puts the precision at offset 4.
    AJpeg[sof + 4] = char(ABits);
    return AJpeg;
}

// A JPEG with its frame header's size replaced.
QByteArray WithJpegSize(QByteArray AJpeg, int AWidth, int AHeight)
{
    const int sof = AJpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0) return {};
    // Height comes before width, each with its high byte first: 2000 is 0x07D0 and is written as
    // 07 D0. Only the header changes, so the coded data still belongs to the small picture.
    AJpeg[sof + 5] = char(AHeight >> 8);
    AJpeg[sof + 6] = char(AHeight & 0xFF);
    AJpeg[sof + 7] = char(AWidth >> 8);
    AJpeg[sof + 8] = char(AWidth & 0xFF);
    return AJpeg;
}

// Where the entropy-coded data from AFrom ends: at the next marker other than RSTn.
qsizetype ScanDataEnd(const QByteArray& AJpeg, qsizetype AFrom)
{
    for (qsizetype i = AFrom; i + 1 < AJpeg.size(); ++i) {
        if (uchar(AJpeg[i]) != 0xFF) continue;
        const uchar marker = uchar(AJpeg[i + 1]);
        // Inside coded data FF 00 stands for a plain FF byte, FF FF is fill and D0 to D7 are
        // restart markers, so none of these ends the scan.
        if (marker != 0x00 && marker != 0xFF && (marker < 0xD0 || marker > 0xD7)) return i;
    }
    return -1;
}

// A progressive JPEG whose second scan (with the tables written for it) comes ATimes more
// before the end: each repeat is out of order, which libjpeg only warns of.
QByteArray WithSecondScanRepeated(const QByteArray& AJpeg, int ATimes)
{
    // Takes the position of a scan header. Its length field has the high byte first and counts its
    // own two bytes but not the marker, so the coded data begins at ASos + 2 + length. The -1 of a
    // failed search passes through as -1.
    const auto dataEnd = [&](qsizetype ASos) {
        if (ASos < 0 || ASos + 4 > AJpeg.size()) return qsizetype(-1);
        return ScanDataEnd(AJpeg, ASos + 2 + ((uchar(AJpeg[ASos + 2]) << 8) | uchar(AJpeg[ASos + 3])));
    };
    const qsizetype firstEnd = dataEnd(AJpeg.indexOf(QByteArray("\xFF\xDA", 2)));
    if (firstEnd < 0) return {};
    // Tables written between the two scans lie after firstEnd, so the stretch from firstEnd to
    // secondEnd carries them along with the second scan.
    const qsizetype secondEnd = dataEnd(AJpeg.indexOf(QByteArray("\xFF\xDA", 2), firstEnd));
    // The end marker must be the last two bytes, because it is cut off and put back after the
    // repeats.
    if (secondEnd < 0 || !AJpeg.endsWith(QByteArray("\xFF\xD9", 2))) return {};
    return AJpeg.left(AJpeg.size() - 2) + AJpeg.mid(firstEnd, secondEnd - firstEnd).repeated(ATimes)
           + QByteArray("\xFF\xD9", 2);
}

}  // namespace

// Holds the directory and the two source pictures as static members, made once for the suite.
// Tests only read the two pictures and write their own files under other names.
class VMMediaLibLoadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FDir = new VMTestDir();
        FQuadrantPng = FDir->File(QStringLiteral("quadrants.png"));
        // The PNG has to come first, as the JPEG is converted from it. A failed ASSERT leaves the
        // function at once, so the JPEG path would then stay empty.
        ASSERT_TRUE(VMConvert(VMQuadrantArguments(60, 40), FQuadrantPng));
        FQuadrantJpg = FDir->File(QStringLiteral("quadrants.jpg"));
        ASSERT_TRUE(VMConvert({FQuadrantPng, QStringLiteral("-quality"), QStringLiteral("95")}, FQuadrantJpg));
    }
    static void TearDownTestSuite()
    {
        delete FDir;
        FDir = nullptr;
    }
    // Dereferences FDir, so it can be used only between SetUpTestSuite and TearDownTestSuite.
    static QString Path(const QString& AName) { return FDir->File(AName); }

    static inline VMTestDir* FDir = nullptr;
    static inline QString FQuadrantPng;
    static inline QString FQuadrantJpg;
};

TEST_F(VMMediaLibLoadTest, ExifOrientationsOneToEightComeOutUprightOnlyWhenAsked)
{
    // The stored picture of each orientation is made from the upright one by the inverse
    // operation; exiftool then writes the orientation tag.
    const QStringList inverse[9] = {{},
                                    {},
                                    {QStringLiteral("-flop")},
                                    {QStringLiteral("-rotate"), QStringLiteral("180")},
                                    {QStringLiteral("-flip")},
                                    {QStringLiteral("-transpose")},
                                    {QStringLiteral("-rotate"), QStringLiteral("270")},
                                    {QStringLiteral("-transverse")},
                                    {QStringLiteral("-rotate"), QStringLiteral("90")}};
    // The orientation number is the index into the table, whose entry 0 is a filler because EXIF
    // counts from 1. For 6 the picture is stored turned by 270 degrees clockwise, which a further
    // quarter turn clockwise undoes.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString path = Path(QStringLiteral("orientation_%1.jpg").arg(orientation));
        ASSERT_TRUE(VMConvert(QStringList{FQuadrantPng} + inverse[orientation] + QStringList{QStringLiteral("-quality"), QStringLiteral("95")},
                              path));
        ASSERT_TRUE(VMSetExifOrientation(path, orientation));

        std::unique_ptr<TIEBitmap> upright = VMLoadImage(path, 0, 0, true);
        EXPECT_TRUE(ShowsQuadrantsUpright(upright.get(), 60, 40)) << "orientation " << orientation;

        std::unique_ptr<TIEBitmap> stored = VMLoadImage(path, 0, 0, false);
        ASSERT_TRUE(stored);
        // Orientations 5 to 8 exchange the sides, so the 60 x 40 picture is stored as 40 x 60.
        const bool swapped = orientation >= 5;
        EXPECT_EQ(stored->Size(), swapped ? QSize(40, 60) : QSize(60, 40)) << "no codec turns the picture";
        // Orientation 1 is stored upright and would pass the check. Of the others, 2 to 4 must
        // fail by their colours and 5 to 8 already by their size.
        if (orientation != 1) {
            EXPECT_FALSE(ShowsQuadrantsUpright(stored.get(), 60, 40)) << orientation;
        }

        std::unique_ptr<TIEBitmap> bitmap;
        // Declared after the bitmap and therefore destroyed before it, so the attached bitmap
        // still exists while the reader goes away.
        std::unique_ptr<TImageEnIO> io;
        ASSERT_TRUE(VMLoadImageWithIO(path, bitmap, io, 0, 0, false));
        EXPECT_TRUE(io->Params.EXIF_HasEXIFData);
        EXPECT_EQ(io->Params.EXIF_Orientation, orientation);
        EXPECT_EQ(io->AttachedIEBitmap(), bitmap.get()) << "the reader stays attached";
    }
}

TEST_F(VMMediaLibLoadTest, JpegDecodesAtTheSmallestScaleThatCoversTheAim)
{
    const QString path = Path(QStringLiteral("camera.jpg"));
    // Both sides divide evenly by 8, one eighth being 200 x 150, so the expected sizes involve no
    // rounding.
    ASSERT_TRUE(VMConvert({QStringLiteral("-size"), QStringLiteral("1600x1200"), QStringLiteral("gradient:red-blue")}, path));
    struct TCase
    {
        int AimW, AimH;
        QSize Decoded;
    };
    // The aim is first fitted to the picture's proportions, then the smallest number of eighths
    // that covers the fit is taken. For 500 x 500 the fit is 500 x 375: 2/8 gives 400 x 300, which
    // is too small, and 3/8 gives 600 x 450.
    const TCase cases[] = {
        {0, 0, {1600, 1200}},
        {200, 200, {200, 150}},   // 1/8 covers the fit 200 x 150 exactly
        {201, 201, {200, 150}},   // 1600 * (201 / 1600) truncates to 200: 1/8 covers it
        {400, 400, {400, 300}},   // 1/4
        {401, 401, {600, 450}},   // 1/4 would leave 400 < 401
        {500, 500, {600, 450}},   // 3/8
        {1600, 1200, {1600, 1200}},
        {3000, 3000, {1600, 1200}},  // never enlarged by the decoder
        {-1, 400, {1600, 1200}},     // a negative side means full size
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TIEBitmap> bitmap;
        std::unique_ptr<TImageEnIO> io;
        ASSERT_TRUE(VMLoadImageWithIO(path, bitmap, io, c.AimW, c.AimH, true)) << c.AimW;
        EXPECT_EQ(bitmap->Size(), c.Decoded) << c.AimW << "x" << c.AimH;
        // The reader reports the size of the picture in the file even when the bitmap was decoded
        // smaller, so it must not be taken for the bitmap's size.
        EXPECT_EQ(io->Params.OriginalWidth, 1600);
        EXPECT_EQ(io->Params.OriginalHeight, 1200);
        EXPECT_EQ(io->Params.FileType, TIOFileType::ioJPEG);
    }
}

TEST_F(VMMediaLibLoadTest, FormatsAreRecognisedByContentWhateverTheName)
{
    struct TCase
    {
        QString Name;
        QStringList Extra;
        QString Coder;
        TIOFileType Type;
    };
    // The coder decides what is written, whatever the extension says. The first five names
    // contradict their content; the last four fit it and vary the coding instead: progressive,
    // CMYK and 16 bits per channel.
    const TCase cases[] = {
        {QStringLiteral("png_named.jpg"), {}, QStringLiteral("png"), TIOFileType::ioPNG},
        {QStringLiteral("bmp_named.png"), {}, QStringLiteral("bmp"), TIOFileType::ioBMP},
        {QStringLiteral("tiff_named.bmp"), {}, QStringLiteral("tiff"), TIOFileType::ioTIFF},
        {QStringLiteral("gif_named.tif"), {}, QStringLiteral("gif"), TIOFileType::ioGIF},
        {QStringLiteral("jpeg_named.png"), {QStringLiteral("-quality"), QStringLiteral("95")}, QStringLiteral("jpg"), TIOFileType::ioJPEG},
        {QStringLiteral("progressive.jpg"), {QStringLiteral("-interlace"), QStringLiteral("Plane")}, QStringLiteral("jpg"), TIOFileType::ioJPEG},
        {QStringLiteral("cmyk.jpg"), {QStringLiteral("-colorspace"), QStringLiteral("CMYK"), QStringLiteral("-quality"), QStringLiteral("95")}, QStringLiteral("jpg"), TIOFileType::ioJPEG},
        {QStringLiteral("deep.png"), {QStringLiteral("-depth"), QStringLiteral("16")}, QStringLiteral("png"), TIOFileType::ioPNG},
        {QStringLiteral("deep.tif"), {QStringLiteral("-depth"), QStringLiteral("16")}, QStringLiteral("tiff"), TIOFileType::ioTIFF},
    };
    for (const TCase& c : cases) {
        const QString path = Path(c.Name);
        ASSERT_TRUE(VMConvert(QStringList{FQuadrantPng} + c.Extra, path, c.Coder)) << c.Name.toStdString();
        std::unique_ptr<TIEBitmap> bitmap;
        std::unique_ptr<TImageEnIO> io;
        ASSERT_TRUE(VMLoadImageWithIO(path, bitmap, io, 0, 0, true)) << c.Name.toStdString();
        EXPECT_EQ(io->Params.FileType, c.Type) << c.Name.toStdString();
        EXPECT_TRUE(ShowsQuadrantsUpright(bitmap.get(), 60, 40)) << c.Name.toStdString();
    }
    std::unique_ptr<TIEBitmap> bitmap;
    std::unique_ptr<TImageEnIO> io;
    // Reads files that the loop above has written, so it has to come after it.
    ASSERT_TRUE(VMLoadImageWithIO(Path(QStringLiteral("progressive.jpg")), bitmap, io, 0, 0, false));
    EXPECT_TRUE(io->Params.JPEG_Progressive);
    // The bitmap and reader still hold the previous result, so this load also has to replace the
    // old parameters with those of the CMYK file.
    ASSERT_TRUE(VMLoadImageWithIO(Path(QStringLiteral("cmyk.jpg")), bitmap, io, 0, 0, false));
    EXPECT_EQ(io->Params.JPEG_ColorSpace, TIOJPEGColorSpace::ioJPEG_YCbCrK) << "ImageMagick writes Adobe YCCK";
}

TEST_F(VMMediaLibLoadTest, TransparencyOfPngAndGifBecomesTheAlphaPlane)
{
    const QString png = Path(QStringLiteral("alpha.png"));
    // A fully transparent 20 x 10 canvas with red over columns 0 to 9 at alpha 0x80 = 128. The
    // point (2, 2) lies inside the red and (15, 5) outside it.
    ASSERT_TRUE(VMConvert({QStringLiteral("-size"), QStringLiteral("20x10"), QStringLiteral("xc:none"), QStringLiteral("-fill"),
                           QStringLiteral("#FF000080"), QStringLiteral("-draw"), QStringLiteral("rectangle 0,0 9,9")},
                          png));
    std::unique_ptr<TIEBitmap> bitmap = VMLoadImage(png, 0, 0, true);
    ASSERT_TRUE(bitmap);
    ASSERT_TRUE(bitmap->HasAlphaChannel());
    EXPECT_NEAR(bitmap->Alpha(2, 2), 128, 1);
    EXPECT_EQ(bitmap->Alpha(15, 5), 0);
    // Premultiplied, the red would be about 128 instead of 255.
    EXPECT_EQ(bitmap->Pixel(2, 2), qRgb(255, 0, 0)) << "the colour plane is not premultiplied";

    std::unique_ptr<TIEBitmap> opaque = VMLoadImage(FQuadrantPng, 0, 0, true);
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->HasAlphaChannel());
}

TEST_F(VMMediaLibLoadTest, BadFilesGiveNilAndALogLine)
{
    const QByteArray jpeg = VMReadFile(FQuadrantJpg);
    ASSERT_FALSE(jpeg.isEmpty());
    const QByteArray png = VMReadFile(FQuadrantPng);
    const QString progressive = Path(QStringLiteral("bad_files_progressive.jpg"));
    // WithSecondScanRepeated needs a file with at least two scans, which the progressive coding
    // provides.
    ASSERT_TRUE(VMConvert({FQuadrantPng, QStringLiteral("-interlace"), QStringLiteral("Plane")}, progressive));
    struct TCase
    {
        QString Name;
        QByteArray Data;
        QString Message;  // what the log line carries after "Exception:"
    };
    // An empty message accepts any text after "Exception:". With 600 repeats the repeated scan
    // would also pass the limit of 500 scans, yet the sequence message is expected, so loading has
    // to stop at the first such warning. The huge PNG declares 100000 * 100000 = 10^10 pixels, a
    // product that does not fit 32 bits.
    const TCase cases[] = {
        {QStringLiteral("truncated.jpg"), jpeg.left(jpeg.size() / 2),
         QStringLiteral("Corrupt JPEG data: premature end of data segment")},
        {QStringLiteral("corrupt.jpg"), VMReadFile(QStringLiteral(ORDAVINE_TEST_DATA_DIR "/jpeg_bogus_huffman.jpg")), QString()},
        {QStringLiteral("header_only.jpg"), jpeg.left(20), QString()},
        // A scan far too short for the size its header declares: refused before decoding.
        {QStringLiteral("short_scan.jpg"), WithJpegSize(jpeg, 2000, 2000),
         QStringLiteral("JPEG data too short for its picture")},
        // A refinement scan again and again: out of order from its second time.
        {QStringLiteral("repeated_scan.jpg"), WithSecondScanRepeated(VMReadFile(progressive), 600),
         QStringLiteral("Inconsistent progression sequence")},
        {QStringLiteral("endless_scans.jpg"), VMEndOfBandRunJpeg(64, 48, 1, true, 600),
         QStringLiteral("Progressive JPEG image has more than 500 scans")},
        {QStringLiteral("truncated.png"), png.left(png.size() - 30), QString()},
        {QStringLiteral("noise.jpg"), QByteArray(500, '\x5a'), QStringLiteral("Unknown file format")},
        {QStringLiteral("precision12.jpg"), WithJpegPrecision(jpeg, 12), QStringLiteral("Unsupported JPEG data precision 12")},
        {QStringLiteral("precision16.jpg"), WithJpegPrecision(jpeg, 16), QStringLiteral("Unsupported JPEG data precision 16")},
        {QStringLiteral("empty.jpg"), QByteArray(), QStringLiteral("Empty file")},
        // Declared sizes that no bitmap may take: refused before anything is allocated.
        {QStringLiteral("huge.png"), VMPngHeaderOnly(100000, 100000), QStringLiteral("Image too large: 100000 x 100000")},
        {QStringLiteral("huge.jpg"), WithJpegSize(jpeg, 65000, 65000), QStringLiteral("Image too large: 65000 x 65000")},
    };
    for (const TCase& c : cases) {
        // Made anew for each case, so a line logged for an earlier file cannot satisfy the check.
        VMLogCapture log;
        const QString path = FDir->Write(c.Name, c.Data);
        EXPECT_FALSE(VMLoadImage(path, 0, 0, true)) << c.Name.toStdString();
        EXPECT_TRUE(HasLogLine(log, QStringLiteral("VMLoadImageWithIO"), QStringLiteral("Exception:") + c.Message))
            << c.Name.toStdString() << ": " << log.Lines().join(u'\n').toStdString();

        // The caller's bitmap is freed by the loader that owns no reader.
        auto given = std::make_unique<TIEBitmap>(3, 3);
        EXPECT_FALSE(VMLoadImageToBitmap(path, given, 0, 0, true));
        EXPECT_FALSE(given);
        // The core loader frees only what it made.
        auto kept = std::make_unique<TIEBitmap>(3, 3);
        std::unique_ptr<TImageEnIO> io;
        EXPECT_FALSE(VMLoadImageWithIO(path, kept, io, 0, 0, true));
        ASSERT_TRUE(kept);
        // The size shows that a failed load has not put a partly read picture into the caller's
        // bitmap.
        EXPECT_EQ(kept->Size(), QSize(3, 3));
        EXPECT_FALSE(io);
    }
    VMLogCapture log;
    EXPECT_FALSE(VMLoadImage(Path(QStringLiteral("missing.jpg")), 0, 0, true));
    // No file of this name was written, so opening fails. That is logged under the same section as
    // a decoding error.
    EXPECT_TRUE(HasLogLine(log, QStringLiteral("VMLoadImageWithIO"), QStringLiteral("Exception:Cannot open file")));
}

TEST_F(VMMediaLibLoadTest, ExifWithBadOffsetsLoadsThePictureUnturnedAndLogs)
{
    const QString good = Path(QStringLiteral("exif6.jpg"));
    // The stored picture is 40 x 60 and orientation 6 would turn it to 60 x 40, so the size alone
    // tells later whether a turn took place.
    ASSERT_TRUE(VMConvert({FQuadrantPng, QStringLiteral("-rotate"), QStringLiteral("270")}, good));
    ASSERT_TRUE(VMSetExifOrientation(good, 6, QStringLiteral("OrdavineCam")));
    const QByteArray data = VMReadFile(good);
    // The explicit length is needed because the text contains zero bytes. A failed search gives -1
    // + 6 = 5, which the next check rejects.
    const int tiff = data.indexOf(QByteArray("Exif\0\0", 6)) + 6;
    ASSERT_GT(tiff, 6);
    // A TIFF header starts with II when numbers have the low byte first and with MM when the high
    // byte comes first.
    const bool little = data[tiff] == 'I';

    struct TCase
    {
        QString Name;
        int Offset;   // from the TIFF header
        QByteArray Bytes;
    };
    // The number 0x7FFFFFF0 in the file's own byte order: still positive as a signed 32-bit value,
    // but far beyond the end of the data.
    const QByteArray far = little ? QByteArray("\xF0\xFF\xFF\x7F", 4) : QByteArray("\x7F\xFF\xFF\xF0", 4);
    // Offset 0 holds the byte order and offset 4 the position of the first directory. Offset 8 is
    // that directory's entry count when it directly follows the 8-byte header.
    const TCase cases[] = {
        {QStringLiteral("ifd_offset_far.jpg"), 4, far},
        {QStringLiteral("ifd_offset_zero.jpg"), 4, QByteArray(4, '\0')},
        {QStringLiteral("entry_count_huge.jpg"), 8, QByteArray("\xFF\xFF", 2)},
        {QStringLiteral("byte_order_bad.jpg"), 0, QByteArray("XX", 2)},
    };
    for (const TCase& c : cases) {
        QByteArray bad = data;
        // As many bytes are removed as inserted, so the lengths of the JPEG segments stay right
        // and only the EXIF content is damaged.
        bad.replace(tiff + c.Offset, c.Bytes.size(), c.Bytes);
        const QString path = FDir->Write(c.Name, bad);
        VMLogCapture log;
        std::unique_ptr<TIEBitmap> bitmap;
        std::unique_ptr<TImageEnIO> io;
        // Unreadable EXIF data costs the orientation but not the picture: the load succeeds, and
        // although turning is asked for, nothing is turned.
        ASSERT_TRUE(VMLoadImageWithIO(path, bitmap, io, 0, 0, true)) << c.Name.toStdString();
        EXPECT_EQ(bitmap->Size(), QSize(40, 60)) << c.Name.toStdString() << ": no orientation, no turn";
        EXPECT_FALSE(io->Params.EXIF_HasEXIFData) << c.Name.toStdString();
        EXPECT_EQ(io->Params.EXIF_Orientation, 0) << c.Name.toStdString();
        EXPECT_TRUE(HasLogLine(log, QStringLiteral("TImageEnIO"), QStringLiteral("EXIF:")))
            << c.Name.toStdString() << ": " << log.Lines().join(u'\n').toStdString();
    }
}

TEST_F(VMMediaLibLoadTest, LoadWithoutTheImageLayerPicksTheDecoderByExtension)
{
    const QString jpegAsPng = Path(QStringLiteral("x.png"));
    // QFile::copy does not overwrite, so this fails if another test in the shared directory has
    // already used the name.
    ASSERT_TRUE(QFile::copy(FQuadrantJpg, jpegAsPng));
    const QString pngAsPng = Path(QStringLiteral("real.png"));
    ASSERT_TRUE(QFile::copy(FQuadrantPng, pngAsPng));
    const QString tiff = Path(QStringLiteral("picture.tif"));
    ASSERT_TRUE(VMConvert({FQuadrantPng}, tiff));
    const QString turned = Path(QStringLiteral("turned.jpg"));
    ASSERT_TRUE(VMConvert({FQuadrantPng, QStringLiteral("-rotate"), QStringLiteral("270")}, turned));
    ASSERT_TRUE(VMSetExifOrientation(turned, 6));
    const QString badOrientation = Path(QStringLiteral("orientation9.jpg"));
    ASSERT_TRUE(QFile::copy(FQuadrantJpg, badOrientation));
    ASSERT_TRUE(VMSetExifOrientation(badOrientation, 9));

    struct TCase
    {
        QString Path;
        bool TreatAsJpeg;
        int FitW, FitH;
        QSize Expected;  // invalid: nil
        QString Log;     // the log line's head, empty section
    };
    // The flag outranks the extension: with true the JPEG decoder is used even for a .png name.
    // Fitting keeps the proportions, so 60 x 40 into 30 x 30 becomes 30 x 20. The turned file is
    // stored as 40 x 60 and comes back upright without being asked, while orientation 9 gives nil.
    const TCase cases[] = {
        {jpegAsPng, true, 0, 0, {60, 40}, QString()},   // the JPEG decoder
        {jpegAsPng, false, 0, 0, {}, QStringLiteral("VMLoadImageWithoutIE except(PNG):")},
        {pngAsPng, true, 0, 0, {}, QStringLiteral("VMLoadImageWithoutIE except(JPEG):")},
        {pngAsPng, false, 0, 500, {60, 40}, QString()},  // a fit side of 0 keeps the size
        {pngAsPng, false, 30, 30, {30, 20}, QString()},
        {tiff, false, 0, 0, {}, QString()},             // nothing tried for TIFF
        {turned, false, 0, 0, {60, 40}, QString()},
        {badOrientation, false, 0, 0, {}, QString()},
        {Path(QStringLiteral("missing.png")), false, 0, 0, {}, QString()},
    };
    for (const TCase& c : cases) {
        VMLogCapture log;
        std::unique_ptr<TIEBitmap> bitmap = VMLoadImageWithoutIE(c.Path, c.TreatAsJpeg, c.FitW, c.FitH);
        const std::string name = QFileInfo(c.Path).fileName().toStdString() + (c.TreatAsJpeg ? " as JPEG" : "");
        if (!c.Expected.isValid()) {
            EXPECT_FALSE(bitmap) << name;
        } else {
            ASSERT_TRUE(bitmap) << name;
            EXPECT_EQ(bitmap->Size(), c.Expected) << name;
            // With a fit width of 0 the picture keeps its 60 x 40 pixels and the colours can be
            // sampled; the reduced one is judged by its size alone.
            if (c.FitW == 0) {
                EXPECT_TRUE(ShowsQuadrantsUpright(bitmap.get(), 60, 40)) << name;
            }
        }
        // The TIFF, the bad orientation and the missing file give nil without such a log line, so
        // a caller cannot count on the log to explain every nil.
        if (c.Log.isEmpty())
            EXPECT_FALSE(HasLogLine(log, QString(), QStringLiteral("VMLoadImageWithoutIE"))) << name;
        else
            EXPECT_TRUE(HasLogLine(log, QString(), c.Log)) << name << ": " << log.Lines().join(u'\n').toStdString();
    }
}
