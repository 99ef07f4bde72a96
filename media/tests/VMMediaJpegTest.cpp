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
#include <ctime>
#include <random>

using namespace Qt::StringLiterals;

namespace {

const QString kKey = u"development key for tests"_s;

// The first pixel where two pictures differ, as text; empty when they are the same.
std::string FirstDifference(const QImage& A, const QImage& B)
{
    if (A.size() != B.size())
        return "size " + std::to_string(A.width()) + "x" + std::to_string(A.height()) + " against "
               + std::to_string(B.width()) + "x" + std::to_string(B.height());
    const QImage a = A.convertToFormat(QImage::Format_RGB32), b = B.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if ((rowA[x] | 0xFF000000u) != (rowB[x] | 0xFF000000u))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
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

// Whether AImage is libjpeg's decode of AJpeg at one of its scales that covers it, fitted (a
// damaged file's made-up band differs from one scale to the next).
bool FittedFromLibjpeg(const QImage& AImage, const QByteArray& AJpeg)
{
    for (int eighths = 1; eighths <= 8; ++eighths) {
        const QImage decoded = VMLibjpegDecode(AJpeg, eighths);
        if (decoded.width() < AImage.width() || decoded.height() < AImage.height()) continue;
        const QImage fitted = decoded.scaled(AImage.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (MeanDifference(AImage, fitted) < 6) return true;
    }
    return false;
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

    // Every read gives the picture that libjpeg decodes: pixel for pixel at full size, at half
    // and at an eighth, close to it at its scale as a thumbnail and fitted into a box; the
    // parameters give its size.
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
        EXPECT_TRUE(FittedFromLibjpeg(thumb->Image->Canvas(), AData)) << "thumbnail";
        // Into a box of an eighth of its size: decoded at 1/8, as libjpeg decodes it at 1/8.
        const QImage eighth = VMLibjpegDecode(AData, 1);
        TIEBitmap small;
        TImageEnIO io(&small);
        io.DisplayWidth = eighth.width();
        io.DisplayHeight = eighth.height();
        ASSERT_TRUE(io.LoadFromBuffer(AData)) << "at 1/8: " << io.LastError().toStdString();
        EXPECT_EQ(FirstDifference(small.Canvas(), eighth), "") << "at 1/8";
        std::unique_ptr<TIEBitmap> scaled = FMedia.LoadImage(path, TVMExtType::extTypeJpeg, false, 400, 300, true);
        ASSERT_TRUE(scaled) << "scaled";
        EXPECT_EQ(scaled->Width(), 400);
        EXPECT_TRUE(FittedFromLibjpeg(scaled->Canvas(), AData)) << "scaled";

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

// A photo damaged inside its scan data keeps its end marker: a memory card's bad sector (4 KiB
// zeroed, or of random bytes), an erased flash block (bytes FF), or its first half with the end
// marker written after it. libjpeg decodes on past the damage (flat where the data stopped, made
// up where it went wrong, the markers in the damage left aside) and so does every read, pixel for
// pixel; a file that libjpeg cannot decode is refused on every read. A zeroed file that was also
// cut (no end marker), whose scan runs out of data, is refused on every read. Files of libjpeg's
// own encoder, ImageMagick and ffmpeg; baseline and progressive, with and without restart markers.
TEST_F(VMMediaJpegTest, DamagedPhotosKeepingTheirEndLoadOnEveryReadAsLibjpegShowsThem)
{
    const QList<TVMNamedJpeg> photos = VMJpegsOfEveryEncoder(FPhoto, FDir.File(u"plasma.png"_s), FDir.Path());
    ASSERT_FALSE(photos.isEmpty());
    enum TDamage { Zeroed, Random, Erased, HalfWithEnd };
    const auto damaged = [](QByteArray AData, TDamage ADamage, unsigned ASeed) {
        const qsizetype at = AData.size() * 2 / 5;
        std::mt19937 random(ASeed);
        switch (ADamage) {
        case Zeroed: AData.replace(at, 4096, QByteArray(4096, '\0')); break;
        case Erased: AData.replace(at, 4096, QByteArray(4096, '\xFF')); break;
        case Random:
            for (qsizetype i = at; i < at + 4096; ++i) AData[i] = char(random());
            break;
        case HalfWithEnd: AData = AData.left(AData.size() / 2) + "\xFF\xD9"; break;
        }
        return AData;
    };
    const struct
    {
        QString Name;
        TDamage Damage;
        unsigned Seed = 0;
    } damages[] = {{u"zeroed"_s, Zeroed},    {u"random 1"_s, Random, 1},       {u"random 2"_s, Random, 2},
                   {u"erased"_s, Erased},    {u"half with end marker"_s, HalfWithEnd}};
    for (const auto& p : photos) {
        ASSERT_TRUE(p.Data.endsWith("\xFF\xD9")) << p.Name.toStdString();
        const bool isProgressive = p.Data.contains("\xFF\xC2");
        for (const auto& d : damages) {
            const QByteArray data = damaged(p.Data, d.Damage, d.Seed);
            const QString name = p.Name + u", "_s + d.Name;
            SCOPED_TRACE(name.toStdString());
            // A progressive file's scans are read whole before its first row: libjpeg fails on a
            // marker in the damage that it does not know, and so does every read but the look,
            // which sees the end marker.
            if (VMLibjpegDecode(data).isNull()) {
                ASSERT_TRUE(isProgressive) << "libjpeg shows it";
                ExpectRefusedEverywhere(data, name, true);
                continue;
            }
            ASSERT_NE(FirstDifference(VMLibjpegDecode(data), VMLibjpegDecode(p.Data)), "") << "the damage shows";
            ExpectLoadedEverywhere(data, name);
            // Zeroes are read as data up to the cut, where the data runs out inside the scan.
            if (d.Damage == Zeroed) ExpectRefusedEverywhere(data.left(data.size() * 7 / 10), name + u", cut"_s);
        }
    }
}

// Data that ran out is a cut unless the picture was whole: a progressive or component-scan
// file that ends (without its end marker) after any scan but the last is refused on every
// read, and so is one that ends inside a restart interval. With the end marker written after
// its last scan, such a file is read as libjpeg reads it: a progressive one blurred, a
// component that no scan held flat.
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
        const QImage whole = VMLibjpegDecode(data + scans.join() + "\xFF\xD9");
        for (qsizetype i = 0; i + 1 < scans.size(); ++i) {
            data += scans[i];
            const QString name = c.Name + u" ending after scan "_s + QString::number(i + 1);
            ExpectRefusedEverywhere(data, name);
            // Its end marker written after the scan (a recovery tool's repair): what the scans
            // held, the rest flat, as libjpeg shows it.
            const QByteArray ended = data + "\xFF\xD9";
            ExpectLoadedEverywhere(ended, name + u" and its end marker"_s);
            EXPECT_NE(FirstDifference(VMLibjpegDecode(ended), whole), "") << name.toStdString();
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
// code is refused before decoding; a flat picture passed over by as many scans as a file may
// have loads, and one of more scans is refused, quickly. A photo of many scans loads.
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

    // A flat picture in as many scans as a file may have (a DC scan and 499 passes over all
    // blocks) loads; one scan more is refused, quickly.
    ExpectLoadedEverywhere(VMEndOfBandRunJpeg(2048, 1152, 1, true, 499), u"flat picture of 500 scans"_s);
    const QByteArray endless = VMEndOfBandRunJpeg(2048, 1152, 1, true, 500);
    ASSERT_FALSE(VMLibjpegDecode(endless, 1).isNull());
    TImageEnIO io;
    TIEBitmap bitmap;
    io.AttachedIEBitmap(&bitmap);
    io.DisplayWidth = 160;
    io.DisplayHeight = 120;
    // The processor time of this thread, which a busy machine does not stretch.
    const auto threadTime = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto start = threadTime();
    EXPECT_FALSE(io.LoadFromBuffer(endless));
    EXPECT_LT(threadTime() - start, std::chrono::milliseconds(kVMSanitizer ? 5000 : 500));
    EXPECT_EQ(io.LastError(), u"Progressive JPEG image has more than 500 scans"_s);
    ExpectRefusedEverywhere(endless, u"flat picture of 501 scans"_s, true);
    // The same scans once: a picture.
    ExpectLoadedEverywhere(VMEndOfBandRunJpeg(2048, 1152, 1, true, 1), u"flat picture of 2 scans"_s);

    TVMJpegShape manyPhoto;
    manyPhoto.Colour = TVMJpegColour::Grey;
    manyPhoto.Scans = ManyScans(200);
    ExpectLoadedEverywhere(VMEncodeJpeg(FPhoto, manyPhoto), u"photo of 200 scans"_s);
}

// Valid files of many scans load on every read as libjpeg decodes them: a flat 4800 x 3600 grey
// photo in a scan for each coefficient (64 scans, 37 KB: seven blocks a byte, each passed over
// 64 times), and a 6000 x 4000 sky gradient in a scan for each coefficient of each component
// (190 scans).
TEST_F(VMMediaJpegTest, ValidFilesOfManyScansLoadOnEveryRead)
{
    QList<TVMJpegScan> greyScript{{{0}, 0, 0, 0, 0}};
    for (int k = 1; k < 64; ++k) greyScript.append({{0}, k, k, 0, 0});
    QImage grey(4800, 3600, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    TVMJpegShape greyShape;
    greyShape.Colour = TVMJpegColour::Grey;
    greyShape.Scans = greyScript;
    const QByteArray flat = VMEncodeJpeg(grey, greyShape);
    ASSERT_EQ(VMJpegScans(flat).size(), 64);
    EXPECT_LT(flat.size(), 40 * 1000);
    ExpectLoadedEverywhere(flat, u"flat grey of 64 scans"_s);

    QList<TVMJpegScan> colourScript{{{0, 1, 2}, 0, 0, 0, 0}};
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) colourScript.append({{c}, k, k, 0, 0});
    QImage sky(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < sky.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(sky.scanLine(y));
        for (int x = 0; x < sky.width(); ++x)
            line[x] = qRgb(60 + y * 120 / sky.height(), 120 + y * 90 / sky.height(), 230);
    }
    TVMJpegShape skyShape;
    skyShape.Scans = colourScript;
    const QByteArray gradient = VMEncodeJpeg(sky, skyShape);
    ASSERT_EQ(VMJpegScans(gradient).size(), 190);
    ExpectLoadedEverywhere(gradient, u"sky gradient of 190 scans"_s);
}

// Bytes between two segments, which libjpeg passes over to the next marker: the picture, its
// size, its EXIF, its kept segments and its quality are read on every read as from the file
// without them, the parameters from the file's head included. Stray bytes after the start
// marker, between the application segments, before the frame header and before the scan.
TEST_F(VMMediaJpegTest, StrayBytesBetweenSegmentsArePassedOverOnEveryRead)
{
    TVMJpegShape shape;
    shape.Exif = VMExifBlock("Maker", "Model X", 1, "2021:03:04 05:06:07");
    const QByteArray clean = VMEncodeJpeg(FPhoto, shape);
    // Where each segment's marker stands, up to the scan's.
    QMap<uchar, qsizetype> at;
    for (qsizetype pos = 2; pos + 4 <= clean.size();) {
        const uchar marker = uchar(clean[pos + 1]);
        if (!at.contains(marker)) at.insert(marker, pos);
        if (marker == 0xDA) break;
        pos += 2 + ((uchar(clean[pos + 2]) << 8) | uchar(clean[pos + 3]));
    }
    ASSERT_TRUE(at.contains(0xE1) && at.contains(0xC0) && at.contains(0xDA));
    TImageEnIO expected;
    ASSERT_TRUE(expected.ParamsFromBuffer(clean));
    ASSERT_TRUE(expected.Params.EXIF_HasEXIFData);
    const struct
    {
        QString Name;
        qsizetype Where;
        QByteArray Stray;
    } cases[] = {
        {u"after the start marker"_s, 2, QByteArray("\x00\x00\x00", 3)},
        {u"before the exif segment"_s, at[0xE1], QByteArray("\x12\xFF\x00\x34", 4)},
        {u"before the frame header"_s, at[0xC0], QByteArray("garbage\xFF", 8)},
        {u"before the scan"_s, at[0xDA], QByteArray(300, '\x55')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QByteArray data = QByteArray(clean).insert(c.Where, c.Stray);
        ASSERT_EQ(FirstDifference(VMLibjpegDecode(data), VMLibjpegDecode(clean)), "") << "libjpeg passes them over";
        ExpectLoadedEverywhere(data, c.Name);
        TImageEnIO fromFile;
        ASSERT_TRUE(fromFile.ParamsFromFile(FDir.File(c.Name + u".jpg"_s))) << fromFile.LastError().toStdString();
        TImageEnIO fromBuffer;
        ASSERT_TRUE(fromBuffer.ParamsFromBuffer(data));
        for (const TIOParams* params : {&fromFile.Params, &fromBuffer.Params}) {
            EXPECT_EQ(params->EXIF_Tags, expected.Params.EXIF_Tags);
            EXPECT_TRUE(params->EXIF_HasEXIFData);
            EXPECT_EQ(params->JPEG_MarkerList.size(), expected.Params.JPEG_MarkerList.size());
            EXPECT_EQ(params->JPEG_Quality, expected.Params.JPEG_Quality);
        }
    }
}

}  // namespace
