// JPEG files of every shape a camera, a phone or an editor writes, read through every read of
// the media object and compared with libjpeg's own decode; files cut, out of order or
// claiming more than their data holds, refused on every read.
#include "VMJpegTestFiles.h"
#include "VMMedia.h"
#include "VMMediaFixtures.h"
#include "VMMediaLib.h"
#include "VMMediaTestFiles.h"

#include "VMEncrypt.h"
#include "VMIEBitmap.h"
#include "VMSanitizer.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

const QString kKey = u"development key for tests"_s;

// The first pixel where two pictures differ, as text; empty when they are the same.
std::string FirstDifference(const QImage& A, const QImage& B)
{
    if (A.size() != B.size())
        return "size " + std::to_string(A.width()) + "x" + std::to_string(A.height()) + " against "
               + std::to_string(B.width()) + "x" + std::to_string(B.height());
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x)
            if ((A.pixel(x, y) | 0xFF000000u) != (B.pixel(x, y) | 0xFF000000u))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    return {};
}

// The mean difference of the channels of two pictures of the same size (255 for other sizes).
double MeanDifference(const QImage& A, const QImage& B)
{
    if (A.size() != B.size() || A.isNull()) return 255;
    double sum = 0;
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x) {
            const QRgb a = A.pixel(x, y), b = B.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    return sum / (3.0 * A.width() * A.height());
}

// Grey progression of AScans scans: the DC scan, then single coefficients brought down
// bit by bit from bit 10.
QList<TVMJpegScan> ManyScans(int AScans)
{
    QList<TVMJpegScan> scans{{{0}, 0, 0, 0, 0}};
    for (int k = 1; k <= 63 && scans.size() < AScans; ++k)
        for (int al = 10; al >= 0 && scans.size() < AScans; --al) scans.append({{0}, k, k, al == 10 ? 0 : al + 1, al});
    return scans;
}

class VMMediaJpegTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FMedia.JpegFakeEncryptKey = kKey;
        const QString plasma = FDir.File(u"plasma.png"_s);
        ASSERT_TRUE(VMConvert({u"-size"_s, u"643x427"_s, u"-seed"_s, u"5"_s, u"plasma:fractal"_s}, plasma));
        FPhoto = QImage(plasma).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(FPhoto.isNull());
    }

    // The file under AName, and enciphered with the media object's key beside it.
    QString Write(const QString& AName, const QByteArray& AData, QString& ADisguised)
    {
        const QString path = FDir.Write(AName + u".jpg"_s, AData);
        ADisguised = FDir.File(AName + u".vmf"_s);
        EXPECT_TRUE(VMEncryptFile(path, ADisguised, kKey));
        return path;
    }

    // Every read of the media object refuses the file. ALookTakesIt: the file ends its last
    // scan with the end marker, and only a decode sees what is wrong with its scans.
    void ExpectRefusedEverywhere(const QByteArray& AData, const QString& AName, bool ALookTakesIt = false)
    {
        SCOPED_TRACE(AName.toStdString());
        QString disguised;
        const QString path = Write(AName, AData, disguised);
        EXPECT_FALSE(FMedia.LoadThumbnailFromImage(path, false, 160, 120, TResampleFilter::rfBicubic)) << "thumbnail";
        EXPECT_FALSE(FMedia.LoadImage(path, TVMExtType::extTypeJpeg, false, 400, 300, true)) << "scaled";
        EXPECT_FALSE(FMedia.LoadImage(path, TVMExtType::extTypeJpeg, false, -1, -1, true)) << "full";
        EXPECT_FALSE(FMedia.LoadImage(disguised, TVMExtType::extTypeJpeg, true, -1, -1, true)) << "disguised";
        std::unique_ptr<TIEBitmap> layer = VMLoadImage(path, 0, 0, true);
        EXPECT_TRUE(!layer || layer->IsEmpty()) << "image layer";
        EXPECT_EQ(VMLookAtJpeg(path) == TVMJpegLook::jlWhole, ALookTakesIt) << "a look at its ends";
    }

    // Every read gives the picture that libjpeg decodes: pixel for pixel at full size and at
    // half, close to it as a thumbnail and fitted into a box; the parameters give its size.
    void ExpectLoadedEverywhere(const QByteArray& AData, const QString& AName)
    {
        SCOPED_TRACE(AName.toStdString());
        const QImage full = VMLibjpegDecode(AData);
        const QImage half = VMLibjpegDecode(AData, 4);
        ASSERT_FALSE(full.isNull() || half.isNull()) << "libjpeg cannot decode it";
        QString disguised;
        const QString path = Write(AName, AData, disguised);

        std::unique_ptr<TIEBitmap> loaded = FMedia.LoadImage(path, TVMExtType::extTypeJpeg, false, -1, -1, true);
        ASSERT_TRUE(loaded) << "full";
        EXPECT_EQ(FirstDifference(loaded->Canvas(), full), "") << "full";
        std::unique_ptr<TIEBitmap> deciphered = FMedia.LoadImage(disguised, TVMExtType::extTypeJpeg, true, -1, -1, true);
        ASSERT_TRUE(deciphered) << "disguised";
        EXPECT_EQ(FirstDifference(deciphered->Canvas(), full), "") << "disguised";
        // The image layer with a display of half the size decodes at 4/8.
        std::unique_ptr<TIEBitmap> layer = VMLoadImage(path, full.width() / 2, full.height() / 2, true);
        ASSERT_TRUE(layer && !layer->IsEmpty()) << "image layer";
        EXPECT_EQ(FirstDifference(layer->Canvas(), half), "") << "image layer at half";

        std::unique_ptr<TieImageData> thumb =
            FMedia.LoadThumbnailFromImage(path, false, 160, 120, TResampleFilter::rfBicubic);
        ASSERT_TRUE(thumb && thumb->Image) << "thumbnail";
        const QImage thumbImage = thumb->Image->Canvas();
        EXPECT_LT(MeanDifference(thumbImage, full.scaled(thumbImage.size(), Qt::IgnoreAspectRatio,
                                                         Qt::SmoothTransformation)),
                  6)
            << "thumbnail";
        std::unique_ptr<TIEBitmap> scaled = FMedia.LoadImage(path, TVMExtType::extTypeJpeg, false, 400, 300, true);
        ASSERT_TRUE(scaled) << "scaled";
        EXPECT_EQ(scaled->Width(), 400);
        EXPECT_LT(MeanDifference(scaled->Canvas(), full.scaled(scaled->Canvas().size(), Qt::IgnoreAspectRatio,
                                                               Qt::SmoothTransformation)),
                  6)
            << "scaled";

        // The parameters, from the file's head and from memory.
        TImageEnIO fromFile;
        ASSERT_TRUE(fromFile.ParamsFromFile(path)) << fromFile.LastError().toStdString();
        EXPECT_EQ(QSize(fromFile.Params.Width, fromFile.Params.Height), full.size());
        TImageEnIO fromBuffer;
        ASSERT_TRUE(fromBuffer.ParamsFromBuffer(AData)) << fromBuffer.LastError().toStdString();
        EXPECT_EQ(QSize(fromBuffer.Params.Width, fromBuffer.Params.Height), full.size());
        // A look at its ends takes a file whose last scan ends with the end marker,
        // sequential and progressive alike.
        EXPECT_EQ(VMLookAtJpeg(path), AData.endsWith("\xFF\xD9") ? TVMJpegLook::jlWhole : TVMJpegLook::jlUndecided)
            << "a look at its ends";
    }

    VMTestDir FDir;
    TVMMedia FMedia;
    QImage FPhoto;
};

// Photos as cameras, phones and editors write them load on every read with libjpeg's own
// pixels; the first half of each is refused on every read. A file without its end marker
// is whole (libjpeg's decode of it is the whole file's); so is one with stray bytes before
// the marker.
TEST_F(VMMediaJpegTest, RealShapedPhotosLoadOnEveryReadAsLibjpegDecodesThemAndTheirFirstHalvesNowhere)
{
    const QByteArray exif = VMExifBlock("Maker", "Model X", 1, "2021:03:04 05:06:07");
    enum TEnd { Whole, NoEndMarker, StrayBytes };
    struct TCase
    {
        QString Name;
        TVMJpegShape Shape;
        TEnd End = Whole;
    };
    TVMJpegShape progressive;
    progressive.Progressive = true;
    TVMJpegShape withExif;
    withExif.LumaH = withExif.LumaV = 1;
    withExif.Exif = exif;
    withExif.Quality = 95;
    TVMJpegShape cmyk;
    cmyk.Colour = TVMJpegColour::CMYK;
    TVMJpegShape ycck;
    ycck.Colour = TVMJpegColour::YCCK;
    ycck.Progressive = true;
    TVMJpegShape grey;
    grey.Colour = TVMJpegColour::Grey;
    TVMJpegShape rgb;
    rgb.Colour = TVMJpegColour::RGB;
    TVMJpegShape restarts;
    restarts.RestartRows = 1;
    TVMJpegShape progressiveRestarts = progressive;
    progressiveRestarts.RestartRows = 2;
    TVMJpegShape tall;
    tall.LumaH = 1;
    tall.LumaV = 4;
    TVMJpegShape wide;
    wide.LumaH = 3;
    wide.LumaV = 2;
    TVMJpegShape wideProgressive = wide;
    wideProgressive.Progressive = true;
    TVMJpegShape componentScans;  // sequential, one scan a component
    componentScans.Scans = {{{0}}, {{1}}, {{2}}};
    TVMJpegShape fewest;
    fewest.Scans = VMFewestJpegScans(3);
    const TCase cases[] = {
        {u"baseline"_s, TVMJpegShape()},
        {u"progressive"_s, progressive},
        {u"exif 4-4-4"_s, withExif},
        {u"cmyk"_s, cmyk},
        {u"ycck progressive"_s, ycck},
        {u"grey"_s, grey},
        {u"rgb"_s, rgb},
        {u"restart markers"_s, restarts},
        {u"progressive restart markers"_s, progressiveRestarts},
        {u"stray bytes"_s, TVMJpegShape(), StrayBytes},
        {u"no end marker"_s, TVMJpegShape(), NoEndMarker},
        {u"progressive no end marker"_s, progressive, NoEndMarker},
        {u"cmyk no end marker"_s, cmyk, NoEndMarker},
        {u"restart markers no end marker"_s, restarts, NoEndMarker},
        {u"sampling 1x4"_s, tall},
        {u"sampling 3x2"_s, wide},
        {u"sampling 3x2 progressive no end marker"_s, wideProgressive, NoEndMarker},
        {u"component scans"_s, componentScans},
        {u"component scans no end marker"_s, componentScans, NoEndMarker},
        {u"fewest scans no end marker"_s, fewest, NoEndMarker},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QByteArray whole = VMEncodeJpeg(FPhoto, c.Shape);
        ASSERT_FALSE(whole.isEmpty());
        ASSERT_TRUE(whole.endsWith("\xFF\xD9"));
        QByteArray data = whole;
        if (c.End == NoEndMarker) data.chop(2);
        if (c.End == StrayBytes) data.insert(data.size() - 2, QByteArray(3, '\0'));
        if (c.End != Whole) {
            ASSERT_EQ(FirstDifference(VMLibjpegDecode(data), VMLibjpegDecode(whole)), "");
        }
        ExpectLoadedEverywhere(data, c.Name);
        ExpectRefusedEverywhere(whole.left(whole.size() / 2), c.Name + u" first half"_s);
    }
}

// Data that ran out is a cut unless the picture was whole: a progressive or component-scan
// file that ends (without its end marker) after any scan but the last is refused on every
// read, and so is one that ends inside a restart interval.
TEST_F(VMMediaJpegTest, FilesEndingBetweenScansAreRefusedOnEveryRead)
{
    TVMJpegShape progressive;
    progressive.Progressive = true;
    TVMJpegShape componentScans;
    componentScans.Scans = {{{0}}, {{1}}, {{2}}};
    TVMJpegShape fewest;
    fewest.Scans = VMFewestJpegScans(3);
    const struct
    {
        QString Name;
        TVMJpegShape Shape;
    } cases[] = {{u"progressive"_s, progressive}, {u"component scans"_s, componentScans}, {u"fewest scans"_s, fewest}};
    for (const auto& c : cases) {
        QByteArray data;
        const QList<QByteArray> scans = VMJpegScans(VMEncodeJpeg(FPhoto, c.Shape), &data);
        ASSERT_EQ(scans.size(), c.Shape.Progressive ? 10 : c.Shape.Scans.size()) << c.Name.toStdString();
        for (qsizetype i = 0; i + 1 < scans.size(); ++i) {
            data += scans[i];
            ExpectRefusedEverywhere(data, c.Name + u" ending after scan "_s + QString::number(i + 1));
        }
    }
    TVMJpegShape restarts;
    restarts.RestartRows = 1;
    QByteArray head;
    const QByteArray withRestarts = VMEncodeJpeg(FPhoto, restarts);
    ASSERT_EQ(VMJpegScans(withRestarts, &head).size(), 1);
    const qsizetype marker = withRestarts.indexOf("\xFF\xD5", head.size());
    ASSERT_GT(marker, 0);
    ExpectRefusedEverywhere(withRestarts.left(marker), u"ending at a restart marker"_s);
    ExpectRefusedEverywhere(withRestarts.left(marker + 2), u"ending after a restart marker"_s);
}

// Scans out of order are damage, not a picture: AC scans before the DC scan, and a
// refinement scan given twice. The same scans in order load.
TEST_F(VMMediaJpegTest, ScansOutOfOrderAreRefusedOnEveryRead)
{
    TVMJpegShape shape;
    shape.Progressive = true;
    QByteArray head;
    const QList<QByteArray> scans = VMJpegScans(VMEncodeJpeg(FPhoto, shape), &head);
    ASSERT_EQ(scans.size(), 10);
    const QByteArray end("\xFF\xD9", 2);
    // libjpeg's progression: the DC scan of all components comes first, and the last
    // refines the luminance's AC band.
    struct TCase
    {
        QString Name;
        QByteArray Data;
    } cases[] = {
        {u"AC before DC"_s, head + scans.mid(1, 3).join() + scans[0] + scans.mid(4).join() + end},
        {u"no DC scan"_s, head + scans.mid(1).join() + end},
        {u"refinement twice"_s, head + scans.join() + scans.last() + end},
    };
    ExpectLoadedEverywhere(head + scans.join() + end, u"in order"_s);
    for (const TCase& c : cases) {
        ASSERT_FALSE(VMLibjpegDecode(c.Data).isNull()) << c.Name.toStdString() << ": libjpeg decodes it";
        ExpectRefusedEverywhere(c.Data, c.Name, true);
    }
}

// No camera or phone writes arithmetic coding, whose data can stand for a huge picture in a
// few bytes and whose decoder never tells where its data ended: refused on every read,
// progressive or not, while its parameters are still read.
TEST_F(VMMediaJpegTest, ArithmeticCodedFilesAreRefusedOnEveryReadAndTheirParametersRead)
{
    for (const bool progressive : {false, true}) {
        TVMJpegShape shape;
        shape.Arithmetic = true;
        shape.Progressive = progressive;
        const QByteArray data = VMEncodeJpeg(FPhoto, shape);
        ASSERT_FALSE(VMLibjpegDecode(data).isNull()) << "libjpeg decodes it";
        const QString name = progressive ? u"arithmetic progressive"_s : u"arithmetic"_s;
        ExpectRefusedEverywhere(data, name);
        TImageEnIO io;
        ASSERT_TRUE(io.ParamsFromFile(FDir.File(name + u".jpg"_s)));
        EXPECT_EQ(QSize(io.Params.Width, io.Params.Height), FPhoto.size());
    }
}

// What a decode may cost follows what the file's scans can code, a bit a block at the
// least: flat pictures at that limit load, a frame claiming more blocks than its data can
// code is refused before decoding, and so is, quickly, a file whose scans pass over the
// blocks more often than its data can justify (a valid progression of the same AC scan
// again and again). A photo of many scans loads.
TEST_F(VMMediaJpegTest, WhatADecodeMayCostFollowsWhatTheScansCanCode)
{
    QImage flat(1024, 768, QImage::Format_RGB32);
    flat.fill(qRgb(90, 140, 200));
    TVMJpegShape fewestGrey;
    fewestGrey.Colour = TVMJpegColour::Grey;
    fewestGrey.Scans = VMFewestJpegScans(1);
    TVMJpegShape fewest420;
    fewest420.Scans = VMFewestJpegScans(3);
    TVMJpegShape fewest444 = fewest420;
    fewest444.LumaH = fewest444.LumaV = 1;
    const struct
    {
        QString Name;
        TVMJpegShape Shape;
    } flats[] = {{u"flat grey"_s, fewestGrey}, {u"flat 4-2-0"_s, fewest420}, {u"flat 4-4-4"_s, fewest444}};
    for (const auto& f : flats) {
        const QByteArray data = VMEncodeJpeg(flat, f.Shape);
        ExpectLoadedEverywhere(data, f.Name);
        // Twice as high a frame cannot be coded by the same data.
        const QByteArray taller = VMJpegClaiming(data, flat.width(), flat.height() * 2);
        TImageEnIO io;
        TIEBitmap bitmap;
        io.AttachedIEBitmap(&bitmap);
        EXPECT_FALSE(io.LoadFromBuffer(taller)) << f.Name.toStdString();
        EXPECT_TRUE(io.LastError().startsWith(u"JPEG data too short"_s)) << io.LastError().toStdString();
        ExpectRefusedEverywhere(taller, f.Name + u" taller"_s);
    }

    const QByteArray endless = VMEndOfBandRunJpeg(2048, 1152, 1, true, 500);
    ASSERT_FALSE(VMLibjpegDecode(endless, 1).isNull());
    TImageEnIO io;
    TIEBitmap bitmap;
    io.AttachedIEBitmap(&bitmap);
    io.DisplayWidth = 160;
    io.DisplayHeight = 120;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(io.LoadFromBuffer(endless));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kVMSanitizer ? 5000 : 500));
    EXPECT_EQ(io.LastError(), u"JPEG scans need more work than their data holds"_s);
    ExpectRefusedEverywhere(endless, u"flat picture of 501 scans"_s, true);
    // The same scans once: a picture.
    ExpectLoadedEverywhere(VMEndOfBandRunJpeg(2048, 1152, 1, true, 1), u"flat picture of 2 scans"_s);

    TVMJpegShape manyPhoto;
    manyPhoto.Colour = TVMJpegColour::Grey;
    manyPhoto.Scans = ManyScans(200);
    ExpectLoadedEverywhere(VMEncodeJpeg(FPhoto, manyPhoto), u"photo of 200 scans"_s);
}

}  // namespace
