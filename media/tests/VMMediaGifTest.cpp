// GIF files through every read: small files claiming huge screens, and real ones as Qt reads them.
#include "VMCatalog.h"
#include "VMIEBitmap.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMMediaTestFiles.h"

#include "VMSanitizer.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

void AppendLe16(QByteArray& AData, int AValue)
{
    AData.append(char(AValue & 0xFF));
    AData.append(char((AValue >> 8) & 0xFF));
}

void AppendLe32(QByteArray& AData, quint32 AValue)
{
    AppendLe16(AData, int(AValue & 0xFFFF));
    AppendLe16(AData, int(AValue >> 16));
}

// A GIF of one frame, as few bytes as the format allows: a screen of AScreenWidth x
// AScreenHeight with a two-colour table, a graphic control extension, and a frame of AWidth x
// AHeight at ALeft, ATop whose LZW data (minimum code size 2) codes one pixel. 43 bytes.
QByteArray SmallGif(int AScreenWidth, int AScreenHeight, int ALeft, int ATop, int AWidth, int AHeight)
{
    QByteArray gif("GIF89a");
    AppendLe16(gif, AScreenWidth);
    AppendLe16(gif, AScreenHeight);
    gif.append("\x80\x00\x00", 3);
    gif.append("\x00\x00\x00\xFF\xFF\xFF", 6);
    gif.append("\x21\xF9\x04\x00\x00\x00\x00\x00", 8);
    gif.append('\x2C');
    AppendLe16(gif, ALeft);
    AppendLe16(gif, ATop);
    AppendLe16(gif, AWidth);
    AppendLe16(gif, AHeight);
    gif.append('\x00');
    gif.append("\x02\x02\x44\x01\x00", 5);
    gif.append('\x3B');
    return gif;
}

// AGif with its screen and first frame claiming AWidth x AHeight: its frame data unchanged.
QByteArray ClaimingScreen(QByteArray AGif, int AWidth, int AHeight)
{
    const auto put = [&](qsizetype AAt, int AValue) {
        AGif[AAt] = char(AValue & 0xFF);
        AGif[AAt + 1] = char(AValue >> 8);
    };
    put(6, AWidth);
    put(8, AHeight);
    qsizetype frame = 13 + ((uchar(AGif[10]) & 0x80) ? 3 * (2 << (uchar(AGif[10]) & 7)) : 0);
    while (frame < AGif.size() && AGif[frame] == '\x21') {  // extensions before the frame
        frame += 2;
        while (frame < AGif.size() && AGif[frame] != 0) frame += uchar(AGif[frame]) + 1;
        ++frame;
    }
    if (frame + 9 > AGif.size() || AGif[frame] != '\x2C') return {};
    put(frame + 5, AWidth);
    put(frame + 7, AHeight);
    return AGif;
}

// A BMP claiming AWidth x AHeight: 24 bits a pixel with four bytes of pixels, or 8 bits a
// pixel, run-length coded, whose data ends the picture at once.
QByteArray SmallBmp(int AWidth, int AHeight, bool ARunLength = false)
{
    const QByteArray palette = ARunLength ? QByteArray(256 * 4, '\x40') : QByteArray();
    const QByteArray pixels = ARunLength ? QByteArray("\x00\x01", 2) : QByteArray("\x10\x20\x30\x40", 4);
    QByteArray bmp("BM");
    AppendLe32(bmp, quint32(14 + 40 + palette.size() + pixels.size()));
    AppendLe32(bmp, 0);
    AppendLe32(bmp, quint32(14 + 40 + palette.size()));
    AppendLe32(bmp, 40);
    AppendLe32(bmp, quint32(AWidth));
    AppendLe32(bmp, quint32(AHeight));
    AppendLe16(bmp, 1);
    AppendLe16(bmp, ARunLength ? 8 : 24);
    AppendLe32(bmp, ARunLength ? 1 : 0);
    for (int i = 0; i < 5; ++i) AppendLe32(bmp, 0);
    return bmp + palette + pixels;
}

// An uncompressed grey TIFF claiming AWidth x AHeight in one strip of four bytes.
QByteArray SmallTiff(int AWidth, int AHeight)
{
    QByteArray tiff("II*\0", 4);
    AppendLe32(tiff, 8);
    const int entries = 8;
    const quint32 stripAt = 8 + 2 + entries * 12 + 4;
    AppendLe16(tiff, entries);
    const auto entry = [&](int ATag, int AType, quint32 AValue) {
        AppendLe16(tiff, ATag);
        AppendLe16(tiff, AType);
        AppendLe32(tiff, 1);
        AppendLe32(tiff, AValue);
    };
    entry(256, 4, quint32(AWidth));
    entry(257, 4, quint32(AHeight));
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, stripAt);
    entry(278, 4, quint32(AHeight));
    entry(279, 4, 4);
    AppendLe32(tiff, 0);
    tiff.append("\x10\x20\x30\x40", 4);
    return tiff;
}

class VMMediaGifTest : public ::testing::Test
{
protected:
    // A fresh catalog's import check of the file: whether it takes it as usable.
    bool Checked(const QString& APath)
    {
        TVMCatalog catalog;
        catalog.Media = &FMedia;
        catalog.ThumbnailWidth = 160;
        catalog.ThumbnailHeight = 120;
        TcaItem* item = catalog.Items().Add(APath, nullptr);
        return item && item->LoadAndCheckParams() && !item->IsBroken();
    }

    VMTestDir FDir;
    TVMMedia FMedia;
};

// Small files that claim a huge picture, read by a process that has read pictures of every
// kind already: every read of a GIF refuses them, and none makes the process's peak memory
// grow by more than 64 MiB nor takes a second. The format comes from the content, so a GIF
// named .jpg is refused on the same reads. PNG, BMP and TIFF files of the same kind cost as
// little: Qt refuses their pictures or allocates them without touching them (their parameter
// read takes them as it takes any cut file, which only a decode refuses).
TEST_F(VMMediaGifTest, SmallFilesClaimingHugePicturesAreRefusedOnEveryReadWithoutAllocating)
{
    const QString flat = FDir.File(u"flat.gif"_s);
    ASSERT_TRUE(VMConvert({u"-size"_s, u"2000x2000"_s, u"xc:red"_s}, flat));
    const QString photo = FDir.File(u"photo.jpg"_s);
    ASSERT_TRUE(VMConvert(VMQuadrantArguments(400, 300), photo));
    const QString small = FDir.File(u"small.gif"_s);
    ASSERT_TRUE(VMConvert(VMQuadrantArguments(40, 30), small));
    // Earlier loads of every kind, as in a running program; their plugins are then loaded
    // before the forks.
    for (const QString& path : {photo, small}) ASSERT_TRUE(VMLoadImage(path, 0, 0, true));
    for (const char* format : {"png", "bmp", "tiff"}) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(&buffer, format));
        ASSERT_TRUE(VMLoadImage(FDir.Write(u"earlier."_s + QString::fromLatin1(format), data), 0, 0, true));
    }

    struct TClaim
    {
        QString Name;
        QByteArray Data;
        QString Suffix;
        bool Answered = true;  // false: only the cost is bounded here
    } claims[] = {
        {u"43 bytes, screen 16129 x 16385, frame 1 x 1"_s, SmallGif(16129, 16385, 0, 0, 1, 1), u"gif"_s},
        {u"the same named .jpg"_s, SmallGif(16129, 16385, 0, 0, 1, 1), u"jpg"_s},
        {u"screen 65535 x 65535"_s, SmallGif(65535, 65535, 0, 0, 1, 1), u"gif"_s},
        {u"frame claims the whole screen"_s, SmallGif(16129, 16385, 0, 0, 16129, 16385), u"gif"_s},
        {u"no screen, frame far out"_s, SmallGif(0, 0, 16000, 16000, 1, 1), u"gif"_s},
        {u"a flat frame's data claiming 16000 x 16000"_s, ClaimingScreen(VMReadFile(flat), 16000, 16000), u"gif"_s},
        {u"the same named .jpg"_s, ClaimingScreen(VMReadFile(flat), 16000, 16000), u"jpg"_s},
        // The largest pictures read whatever their data (a picture cropped from a larger
        // screen, a short file): read, and within the same bounds.
        {u"screen 2048 x 2048, frame 1 x 1"_s, SmallGif(2048, 2048, 0, 0, 1, 1), u"gif"_s, false},
        {u"bmp 2048 x 2048"_s, SmallBmp(2048, 2048), u"bmp"_s, false},
        {u"bmp 16129 x 16385"_s, SmallBmp(16129, 16385), u"bmp"_s},
        {u"the same named .jpg"_s, SmallBmp(16129, 16385), u"jpg"_s},
        {u"run-length bmp 16129 x 16385"_s, SmallBmp(16129, 16385, true), u"bmp"_s},
        {u"png 16129 x 16385"_s, VMPngHeaderOnly(16129, 16385), u"png"_s, false},
        {u"tiff 16129 x 16385"_s, SmallTiff(16129, 16385), u"tif"_s, false},
    };
    ASSERT_EQ(claims[0].Data.size(), 43);
    struct TRead
    {
        QString Name;
        std::function<bool(const QString&)> Read;
    } reads[] = {
        {u"params"_s,
         [](const QString& APath) {
             TImageEnIO io;
             return io.ParamsFromFile(APath);
         }},
        {u"image layer"_s, [](const QString& APath) { return VMLoadImage(APath, 0, 0, true) != nullptr; }},
        {u"image layer into a 400 box"_s,
         [](const QString& APath) { return VMLoadImage(APath, 400, 400, true) != nullptr; }},
        {u"generated at 400 x 300"_s,
         [this](const QString& APath) { return FMedia.GenerateImageFromImage(APath, false, 400, 300) != nullptr; }},
        {u"thumbnail"_s,
         [this](const QString& APath) {
             return FMedia.LoadThumbnailFromImage(APath, false, 160, 120, TResampleFilter::rfBicubic) != nullptr;
         }},
        {u"system reader"_s, [](const QString& APath) { return VMLoadImageWithoutIE(APath, false, 400, 300) != nullptr; }},
        {u"import check"_s, [this](const QString& APath) { return Checked(APath); }},
    };
    // Under AddressSanitizer every block the read allocates has its shadow, an eighth more.
    const qint64 boundKiB = 64 * 1024 * (kVMAddressSanitizer ? 9 : 8) / 8;
    // The read's processor time, which a busy machine does not stretch.
    const qint64 boundMs = kVMSanitizer ? 5000 : 1000;
    for (const TClaim& c : claims) {
        ASSERT_FALSE(c.Data.isEmpty()) << c.Name.toStdString();
        ASSERT_LT(c.Data.size(), 4096) << c.Name.toStdString();
        const QString path = FDir.Write(u"claim."_s + c.Suffix, c.Data);
        for (const TRead& r : reads) {
            SCOPED_TRACE((c.Name + u", "_s + r.Name).toStdString());
            const QList<QByteArray> fields = VMReadInChild([&] { return r.Read(path); }).split(' ');
            ASSERT_EQ(fields.size(), 3);
            if (c.Answered) {
                EXPECT_EQ(fields[0], "0");
            }
            EXPECT_LT(fields[1].toLongLong(), boundKiB) << "peak grew by " << fields[1].toStdString() << " KiB";
            EXPECT_LT(fields[2].toLongLong(), boundMs) << "took " << fields[2].toStdString() << " ms";
        }
    }
}

// The colours of AImage as straight ARGB, whatever its format.
QImage Argb(const QImage& AImage)
{
    return AImage.convertToFormat(QImage::Format_ARGB32);
}

// GIFs and BMPs as encoders write them read on every path as Qt's own reader reads them,
// pixel for pixel: static, interlaced, animated with smaller frames placed on the screen, with
// and without a global colour table, cropped on a larger screen, flat pictures whose data is
// as small as LZW makes it, run-length coded, with alpha, and a short BMP of a small picture.
// A box applies to them as to any picture; the parameters give the picture's size.
TEST_F(VMMediaGifTest, RealGifsAndBmpsReadAsQtReadsThem)
{
    const QStringList quadrants = VMQuadrantArguments(400, 300);
    const QString movie = FDir.File(u"movie.mp4"_s);
    ASSERT_TRUE(VMQuadrantMovie(movie, 320, 240));
    const auto ffmpeg = [&](const QString& AName, const QStringList& AOptions) {
        const QString path = FDir.File(AName);
        return VMRunTool(u"ffmpeg"_s, QStringList{u"-v"_s, u"error"_s, u"-y"_s, u"-i"_s, u"file:"_s + movie}
                                          + AOptions + QStringList{u"file:"_s + path})
                   ? path
                   : QString();
    };
    const auto convert = [&](const QString& AName, const QStringList& AArguments, const QString& ACoder = QString()) {
        const QString path = FDir.File(AName);
        return VMConvert(AArguments, path, ACoder) ? path : QString();
    };
    const QStringList frames{u"-size"_s,   u"200x150"_s,   u"xc:white"_s,
                             u"("_s,       u"+clone"_s,    u"-fill"_s,
                             u"red"_s,     u"-draw"_s,     u"circle 100,75 120,75"_s,
                             u")"_s,       u"("_s,         u"+clone"_s,
                             u"-fill"_s,   u"blue"_s,      u"-draw"_s,
                             u"rectangle 10,10 30,30"_s,  u")"_s, u"-set"_s, u"delay"_s, u"10"_s};
    // A small picture cut short still reads.
    const QString cut = FDir.Write(u"cut.bmp"_s, VMReadFile(convert(u"whole.bmp"_s, quadrants)).chopped(400 * 3 * 100));
    const QString files[] = {
        convert(u"static.gif"_s, quadrants),
        convert(u"interlaced.gif"_s, quadrants + QStringList{u"-interlace"_s, u"GIF"_s}),
        convert(u"gif87.gif"_s, quadrants, u"GIF87"_s),
        convert(u"transparent.gif"_s, {u"-size"_s, u"120x90"_s, u"xc:none"_s, u"-fill"_s, u"red"_s, u"-draw"_s,
                                       u"circle 60,45 80,45"_s}),
        convert(u"optimized.gif"_s, frames + QStringList{u"-layers"_s, u"optimize"_s}),
        convert(u"disposed.gif"_s, frames + QStringList{u"-dispose"_s, u"previous"_s}),
        convert(u"cropped.gif"_s, {u"-size"_s, u"1200x900"_s, u"gradient:red-blue"_s, u"-crop"_s, u"100x80+500+400"_s}),
        convert(u"flat 2000.gif"_s, {u"-size"_s, u"2000x2000"_s, u"xc:red"_s}),
        convert(u"flat 3000.gif"_s, {u"-size"_s, u"3000x3000"_s, u"xc:red"_s}),
        convert(u"flat 5000 x 1000.gif"_s, {u"-size"_s, u"5000x1000"_s, u"xc:blue"_s}),
        ffmpeg(u"ffmpeg.gif"_s, {}),
        ffmpeg(u"ffmpeg local palettes.gif"_s, {u"-global_palette"_s, u"0"_s}),
        ffmpeg(u"ffmpeg palette.gif"_s, {u"-filter_complex"_s, u"split[a][b];[a]palettegen[p];[b][p]paletteuse"_s}),
        convert(u"24 bits.bmp"_s, quadrants),
        convert(u"os2.bmp"_s, quadrants, u"BMP2"_s),
        convert(u"run-length.bmp"_s, quadrants + QStringList{u"-colors"_s, u"256"_s, u"-compress"_s, u"RLE"_s}, u"BMP3"_s),
        convert(u"alpha.bmp"_s, {u"-size"_s, u"120x90"_s, u"xc:none"_s, u"-fill"_s, u"red"_s, u"-draw"_s,
                                 u"circle 60,45 80,45"_s}),
        convert(u"large.bmp"_s, {u"-size"_s, u"2100x2100"_s, u"plasma:fractal"_s}),
        convert(u"large run-length.bmp"_s,
                {u"-size"_s, u"2100x2100"_s, u"xc:red"_s, u"-colors"_s, u"256"_s, u"-compress"_s, u"RLE"_s}, u"BMP3"_s),
        cut,
    };
    for (const QString& path : files) {
        ASSERT_FALSE(path.isEmpty());
        SCOPED_TRACE(path.toStdString());
        QImageReader qt(path, path.endsWith(u".gif"_s) ? "gif" : "bmp");
        const QImage expected = qt.read();
        ASSERT_FALSE(expected.isNull());

        TImageEnIO io;
        ASSERT_TRUE(io.ParamsFromFile(path)) << io.LastError().toStdString();
        EXPECT_EQ(QSize(io.Params.Width, io.Params.Height), expected.size());

        // The rows a cut BMP holds (the bottom ones: its rows run upwards); Qt leaves the others
        // as the allocation found them.
        const QRect rows = path == cut ? QRect(0, 100, 400, 200) : expected.rect();
        const std::unique_ptr<TIEBitmap> whole = VMLoadImage(path, 0, 0, true);
        ASSERT_TRUE(whole && !whole->IsEmpty());
        EXPECT_EQ(whole->ToARGB32().copy(rows), Argb(expected).copy(rows));

        const std::unique_ptr<TIEBitmap> system = VMLoadImageWithoutIE(path, false, 0, 0);
        ASSERT_TRUE(system && !system->IsEmpty());
        EXPECT_EQ(system->ToARGB32().copy(rows), Argb(expected).copy(rows));

        int fitWidth = 0, fitHeight = 0;
        VMFitSize(expected.width(), expected.height(), 100, 100, fitWidth, fitHeight);
        const std::unique_ptr<TIEBitmap> boxed = FMedia.GenerateImageFromImage(path, false, 100, 100);
        ASSERT_TRUE(boxed);
        EXPECT_EQ(boxed->Size(), QSize(fitWidth, fitHeight));

        // The import takes such content under a photo's name, checking it by a decode.
        const QString named = FDir.Write(u"gif named.jpg"_s, VMReadFile(path));
        EXPECT_TRUE(Checked(named));
    }
}

}  // namespace
