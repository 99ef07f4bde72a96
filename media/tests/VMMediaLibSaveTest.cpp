/*
 * Saves small computed pictures through the VMSave functions and reads the files back to check
 * format, JPEG quality, colour space, alpha and EXIF data. A typical test draws a picture with
 * Photo(), saves it under a VMTestDir path, then looks at the result twice: ParamsOf() reads the
 * file's parameters and VMLoadImage() decodes its pixels. The save has to succeed before either
 * read means anything, so it is held by ASSERT_TRUE while the later checks use EXPECT. The tests
 * share no state. The one on kept segments also needs exiftool, whose output it compares with the
 * library's own reading.
 */
#include "VMMediaLib.h"
#include "VMMediaTestFiles.h"

#include "VMTestDir.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// The colours depend on the position alone, so a test can work out what a pixel must be. At (20,
// 20) red is 140, green is 220 and blue is 400 % 256 = 144.
TIEBitmap Photo(int AWidth = 64, int AHeight = 48)
{
    TIEBitmap bitmap(AWidth, AHeight);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) bitmap.Canvas().setPixel(x, y, qRgb((x * 7) % 256, (y * 11) % 256, (x * y) % 256));
    return bitmap;
}

// Reads with a new TImageEnIO for each call, so the values come from the file and not from the io
// object that wrote it.
TIOParams ParamsOf(const QString& APath)
{
    TImageEnIO io;
    io.ParamsFromFile(APath);
    return io.Params;
}

}  // namespace

// JPEG files store no quality number, so both readings below are estimates made from the file, and
// they must still hit the requested value exactly.
TEST(VMMediaLibSaveTest, JpegQualityAppliesByExtensionWhateverItsCase)
{
    VMTestDir dir;
    const TIEBitmap photo = Photo();
    struct TCase
    {
        QString Name;
        int Quality;
    };
    // Upper, lower and mixed case all have to select JPEG. The first name also lies three folders
    // deep, and the test itself makes none of them.
    const TCase cases[] = {
        {QStringLiteral("a/b/c/photo.JPEG"), 60},
        {QStringLiteral("photo.jpg"), 95},
        {QStringLiteral("photo.Jpg"), 35},
    };
    for (const TCase& c : cases) {
        const QString path = dir.File(c.Name);
        ASSERT_TRUE(VMSaveImage(&photo, path, c.Quality, false, TieJPEGColorSpace::jcssRGB)) << c.Name.toStdString();
        EXPECT_EQ(VMIdentifyQuality(path), c.Quality) << c.Name.toStdString();
        EXPECT_EQ(ParamsOf(path).JPEG_Quality, c.Quality) << "our reader estimates the same quality";
    }

    // A PNG leaves the reader's quality alone.
    TIEBitmap bitmap = photo;
    // This io is set up by hand because the checks below look at the parameters it holds after the
    // save.
    TImageEnIO io(&bitmap);
    io.Params.JPEG_Quality = 77;
    // Asks for quality 10 and grey, which must not leak into the io's JPEG parameters when the
    // file is a PNG: 77 stays, and so does the colour space, which the test never set.
    ASSERT_TRUE(VMSaveImageWithIO(&io, dir.File(QStringLiteral("photo.png")), 10, true, TieJPEGColorSpace::jcsGRAYLEV));
    EXPECT_EQ(io.Params.JPEG_Quality, 77);
    EXPECT_EQ(io.Params.JPEG_ColorSpace, TIOJPEGColorSpace::ioJPEG_YCbCr);
    EXPECT_EQ(ParamsOf(dir.File(QStringLiteral("photo.png"))).FileType, TIOFileType::ioPNG);
}

TEST(VMMediaLibSaveTest, SaveRefusesWhatItCannotWrite)
{
    VMTestDir dir;
    const TIEBitmap photo = Photo();
    TIEBitmap empty;
    // A plain file takes the place where the path below needs a folder, so "file/sub" cannot be
    // created.
    const QString blocker = dir.Write(QStringLiteral("file"), "x");
    EXPECT_FALSE(VMSaveImage(nullptr, dir.File(QStringLiteral("a.jpg")), 80, false, TieJPEGColorSpace::jcssRGB));
    // An empty bitmap behind a valid pointer is a separate case from nullptr, and both must return
    // false.
    EXPECT_FALSE(VMSaveImage(&empty, dir.File(QStringLiteral("a.jpg")), 80, false, TieJPEGColorSpace::jcssRGB));
    EXPECT_FALSE(VMSaveImage(&photo, blocker + QStringLiteral("/sub/a.jpg"), 80, false, TieJPEGColorSpace::jcssRGB))
        << "a folder that cannot be made";
    // The picture itself is fine here; the unknown extension alone makes the save fail.
    EXPECT_FALSE(VMSaveImage(&photo, dir.File(QStringLiteral("a.xyz")), 80, false, TieJPEGColorSpace::jcssRGB));
    EXPECT_FALSE(VMSaveImageWithIO(nullptr, dir.File(QStringLiteral("a.jpg")), 80, false, TieJPEGColorSpace::jcssRGB));
    const QImage none;
    EXPECT_FALSE(VMSaveBitmap(&none, dir.File(QStringLiteral("a.png")), 80, false, TieJPEGColorSpace::jcssRGB));
    EXPECT_FALSE(VMSaveBitmap(nullptr, dir.File(QStringLiteral("a.png")), 80, false, TieJPEGColorSpace::jcssRGB));
}

TEST(VMMediaLibSaveTest, FormatsRoundTripAndPngKeepsAlpha)
{
    VMTestDir dir;
    TIEBitmap photo = Photo();
    // Alpha rises by 4 a column, from 0 to 63 * 4 = 252, so it fits a uchar without wrapping.
    // Column 10 holds 40 and column 0 holds 0, the two values checked after loading.
    for (int x = 0; x < photo.Width(); ++x)
        for (int y = 0; y < photo.Height(); ++y) photo.SetAlpha(x, y, uchar(x * 4));
    const QString names[] = {QStringLiteral("p.png"), QStringLiteral("p.tif"), QStringLiteral("p.tiff"), QStringLiteral("p.bmp")};
    for (const QString& name : names) {
        const QString path = dir.File(name);
        ASSERT_TRUE(VMSaveImage(&photo, path, 80, false, TieJPEGColorSpace::jcssRGB)) << name.toStdString();
        std::unique_ptr<TIEBitmap> back = VMLoadImage(path, 0, 0, false);
        ASSERT_TRUE(back) << name.toStdString();
        EXPECT_EQ(back->Size(), photo.Size());
        // PNG stores colour and alpha separately, so the colour must match exactly. With
        // premultiplied alpha of 40 one stored step is worth 255 / 40, about 6.4 colour levels,
        // which the tolerance of 8 covers.
        if (name.endsWith(u"png")) {
            EXPECT_EQ(back->Pixel(10, 10), photo.Pixel(10, 10)) << "faint pixels keep their colour";
        } else {
            // Qt's TIFF files hold associated (premultiplied) alpha.
            EXPECT_TRUE(VMNearColour(back->Pixel(10, 10), photo.Pixel(10, 10), 8)) << name.toStdString();
        }
        // BMP comes back without alpha, so the alpha checks below do not apply to it.
        if (name.endsWith(u"bmp")) {
            EXPECT_FALSE(back->HasAlphaChannel());
            continue;
        }
        ASSERT_TRUE(back->HasAlphaChannel()) << name.toStdString();
        // Column 0 shows that full transparency survives as well, not only the partial value 40.
        EXPECT_EQ(back->Alpha(10, 5), 40);
        EXPECT_EQ(back->Alpha(0, 5), 0);
    }

    // A system image with alpha saves the same way.
    QImage system(8, 8, QImage::Format_ARGB32);
    // Format_ARGB32 is not premultiplied: blue stays 255 beside alpha 100, which lets the checks
    // below ask for exact values.
    system.fill(qRgba(0, 0, 255, 100));
    const QString path = dir.File(QStringLiteral("system.png"));
    ASSERT_TRUE(VMSaveBitmap(&system, path, 0, false, TieJPEGColorSpace::jcssRGB));
    std::unique_ptr<TIEBitmap> back = VMLoadImage(path, 0, 0, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Alpha(3, 3), 100);
    EXPECT_EQ(back->Pixel(3, 3), qRgb(0, 0, 255));
}

TEST(VMMediaLibSaveTest, JpegColourSpacesAsAsked)
{
    VMTestDir dir;
    const TIEBitmap photo = Photo();
    struct TCase
    {
        TieJPEGColorSpace Asked;
        TIOJPEGColorSpace Written;
    };
    // Asked and written spaces do not pair off one to one: two requests end as YCbCr and two as
    // YCbCrK, so the expected result has to be listed for each request.
    const TCase cases[] = {
        {TieJPEGColorSpace::jcsGRAYLEV, TIOJPEGColorSpace::ioJPEG_GRAYLEV},
        {TieJPEGColorSpace::jcsYCbCr, TIOJPEGColorSpace::ioJPEG_YCbCr},
        {TieJPEGColorSpace::jcssRGB, TIOJPEGColorSpace::ioJPEG_YCbCr},  // full colour resolution (4:4:4)
        {TieJPEGColorSpace::jcsCMYK, TIOJPEGColorSpace::ioJPEG_YCbCrK},
        {TieJPEGColorSpace::jcsYCbCrK, TIOJPEGColorSpace::ioJPEG_YCbCrK},
    };
    for (const TCase& c : cases) {
        // The enum's number goes into the name, giving each case its own file.
        const QString path = dir.File(QStringLiteral("cs%1.jpg").arg(int(c.Asked)));
        ASSERT_TRUE(VMSaveImage(&photo, path, 95, true, c.Asked));
        EXPECT_EQ(ParamsOf(path).JPEG_ColorSpace, c.Written) << int(c.Asked);
        std::unique_ptr<TIEBitmap> back = VMLoadImage(path, 0, 0, false);
        ASSERT_TRUE(back);
        const QRgb p = back->Pixel(20, 20);
        const QRgb q = photo.Pixel(20, 20);
        // Grey pixels have equal channels, so red stands for all three. The source pixel (140,
        // 220, 144) has qGray (140 * 11 + 220 * 16 + 144 * 5) / 32 = 180, so red may lie between
        // 168 and 192.
        if (c.Asked == TieJPEGColorSpace::jcsGRAYLEV)
            EXPECT_NEAR(qRed(p), qGray(q), 12);
        else
            EXPECT_TRUE(VMNearColour(p, q, 40)) << int(c.Asked) << std::hex << " " << p << " " << q;
    }
    // A value outside the cases above falls back to RGB instead of failing.
    EXPECT_EQ(VMToIEJpegColorSpace(static_cast<TieJPEGColorSpace>(17)), TIOJPEGColorSpace::ioJPEG_RGB);
}

TEST(VMMediaLibSaveTest, KeptSegmentsAreWrittenAgainAndTheTurnIsNotRepeated)
{
    VMTestDir dir;
    const QString source = dir.File(QStringLiteral("camera.jpg"));
    // The pixels are stored turned by 270 degrees, and orientation 6, set next, asks a viewer for
    // a further 90 clockwise. Together they make a full turn, so the upright picture is 60 x 40
    // again.
    ASSERT_TRUE(VMConvert(VMQuadrantArguments(60, 40) + QStringList{QStringLiteral("-rotate"), QStringLiteral("270")}, source));
    ASSERT_TRUE(VMSetExifOrientation(source, 6, QStringLiteral("OrdavineCam")));

    std::unique_ptr<TIEBitmap> bitmap;
    std::unique_ptr<TImageEnIO> io;
    ASSERT_TRUE(VMLoadImageWithIO(source, bitmap, io, 0, 0, true));
    // The stored picture is 40 x 60, so this size shows that loading has already applied the turn
    // to the pixels.
    ASSERT_EQ(bitmap->Size(), QSize(60, 40));
    EXPECT_FALSE(io->Params.JPEG_MarkerList.isEmpty());

    const QString copy = dir.File(QStringLiteral("copy.jpg"));
    ASSERT_TRUE(VMSaveImageWithIO(io.get(), copy, 90, false, TieJPEGColorSpace::jcssRGB));
    const TIOParams written = ParamsOf(copy);
    EXPECT_EQ(written.EXIF_Tags.value(QStringLiteral("Exif.Image.Make")), QStringLiteral("OrdavineCam"));
    // Were the old value 6 copied along with the other tags, a viewer would turn the upright
    // picture a second time.
    EXPECT_EQ(written.EXIF_Orientation, 1) << "the picture is upright already";
    QByteArray out;
    // -s3 prints bare values and -n keeps the orientation a number instead of a phrase. The values
    // come out in the order the tags are named, one on a line.
    ASSERT_TRUE(VMRunTool(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-n"), QStringLiteral("-Orientation"),
                                                       QStringLiteral("-Make"), QStringLiteral("--"), copy},
                          &out));
    EXPECT_EQ(out, QByteArray("1\nOrdavineCam\n"));

    // Without the kept segments the copy carries no EXIF.
    io->Params.JPEG_MarkerList.clear();
    const QString bare = dir.File(QStringLiteral("bare.jpg"));
    // The same io and pixels are saved with the same settings, so the emptied marker list is what
    // makes this file smaller than the copy.
    ASSERT_TRUE(VMSaveImageWithIO(io.get(), bare, 90, false, TieJPEGColorSpace::jcssRGB));
    EXPECT_FALSE(ParamsOf(bare).EXIF_HasEXIFData);
    EXPECT_LT(QFileInfo(bare).size(), QFileInfo(copy).size());

    // The stream form writes the same bytes at the device's position.
    TIEBitmap photo = Photo();
    TImageEnIO writer(&photo);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Moves the device to position 4, so a writer that went back to the start would destroy these
    // bytes.
    buffer.write("head");
    ASSERT_TRUE(writer.SaveToStreamJpeg(&buffer));
    // Seven bytes are compared: the four of "head", the JPEG start marker FF D8, and the FF that
    // opens the next marker.
    EXPECT_TRUE(buffer.data().startsWith(QByteArray("head\xFF\xD8\xFF", 7)));
}

TEST(VMMediaLibSaveTest, ResaveJpegAppliesQualityAndProgressiveMode)
{
    VMTestDir dir;
    const TIEBitmap photo = Photo(200, 150);
    const QString source = dir.File(QStringLiteral("source.jpg"));
    ASSERT_TRUE(VMSaveImage(&photo, source, 95, false, TieJPEGColorSpace::jcssRGB));
    // The target exists already, so a resave must replace old content and not only create new
    // files.
    const QString target = dir.Write(QStringLiteral("target.jpg"), "old");

    ASSERT_TRUE(VMResaveJpeg(source, target, 70, 0, true, true, 1));
    const TIOParams params = ParamsOf(target);
    EXPECT_TRUE(params.JPEG_Progressive);
    EXPECT_EQ(params.JPEG_Quality, 70);
    EXPECT_EQ(VMIdentifyQuality(target), 70);

    // Again reads the source, not the earlier result, and overwrites a progressive file; the
    // target must lose that mode.
    ASSERT_TRUE(VMResaveJpeg(source, target, 50, 0, false, false, 0));
    EXPECT_FALSE(ParamsOf(target).JPEG_Progressive);

    const QString png = dir.File(QStringLiteral("source.png"));
    ASSERT_TRUE(VMSaveImage(&photo, png, 0, false, TieJPEGColorSpace::jcssRGB));
    // The source has to be a JPEG; a target name ending in .jpg is not enough.
    EXPECT_FALSE(VMResaveJpeg(png, dir.File(QStringLiteral("t2.jpg")), 70, 0, false, false, 0)) << "a JPEG by extension only";
    EXPECT_FALSE(VMResaveJpeg(dir.File(QStringLiteral("missing.jpg")), dir.File(QStringLiteral("t3.jpg")), 70, 0, false, false, 0));
}

TEST(VMMediaLibSaveTest, FormatTestsByExtension)
{
    struct TCase
    {
        const char* Name;
        bool Jpeg, Png, Bmp, Gif;
    };
    // No files are created, so the name alone decides. Case is ignored, only the last suffix
    // counts ("a.jpg.txt" is no JPEG), and "jpg" without a dot has no extension at all.
    const TCase cases[] = {
        {"a.JPG", true, false, false, false}, {"a.jpeg", true, false, false, false}, {"a.Png", false, true, false, false},
        {"a.bmp", false, false, true, false}, {"a.GIF", false, false, false, true},   {"a.tif", false, false, false, false},
        {"jpg", false, false, false, false},  {"a.jpg.txt", false, false, false, false},
    };
    for (const TCase& c : cases) {
        const QString name = QString::fromLatin1(c.Name);
        EXPECT_EQ(VMIsJpegFile(name), c.Jpeg) << c.Name;
        EXPECT_EQ(VMIsPngFile(name), c.Png) << c.Name;
        EXPECT_EQ(VMIsBmpFile(name), c.Bmp) << c.Name;
        EXPECT_EQ(VMIsGifFile(name), c.Gif) << c.Name;
    }
}
