// Photos as phones and cameras store them (turned by an EXIF orientation, a JFIF density of
// "1:1, no unit" beside an EXIF resolution) through the goods images and the print export,
// checked as a minilab's viewer sees the prints: ImageMagick turns the stored pixels by the
// orientation exiftool reads, exiftool reads the tags.

#include "VMOrderTestSupport.h"

#include "VERarPath.h"
#include "VMConsoleIO.h"
#include "VMMedia.h"
#include "VMMediaTestFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdlib>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

const QString PhoneMake = u"PhoneCam"_s;
const QString PhoneDate = u"2024:05:06 07:08:09"_s;

// A quadrant picture stored AWidth x AHeight with EXIF orientation AOrientation, a camera's
// make and date, 350 dpi in EXIF and the JFIF segment "1:1, no unit" that phones write.
bool PhonePhoto(const QString& APath, int AWidth, int AHeight, int AOrientation)
{
    return VMConvert(VMQuadrantArguments(AWidth, AHeight), APath) &&
           VMRunTool(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-n"_s, u"-Orientation=%1"_s.arg(AOrientation),
                                     u"-Make="_s + PhoneMake, u"-DateTimeOriginal="_s + PhoneDate,
                                     u"-EXIF:XResolution=350"_s, u"-EXIF:YResolution=350"_s,
                                     u"-EXIF:ResolutionUnit=2"_s, u"-JFIF:XResolution=1"_s, u"-JFIF:YResolution=1"_s,
                                     u"-JFIF:ResolutionUnit=0"_s, u"--"_s, APath});
}

// A quadrant picture in the format of APath's extension, stored AWidth x AHeight: a TIFF with
// the orientation tag AOrientation, a HEIC made by heif-enc from the JPEG AJpeg as it stands,
// or a movie (AOrientation 6: stored with a quarter turn clockwise, as a phone held upright).
bool StillPhoto(const QString& APath, int AWidth, int AHeight, int AOrientation, const QString& AJpeg)
{
    if (APath.endsWith(u".MP4"_s, Qt::CaseInsensitive))
        return VMQuadrantMovie(APath, AWidth, AHeight, AOrientation == 6 ? 90 : 0);
    if (APath.endsWith(u".HEIC"_s, Qt::CaseInsensitive))
        return VMConvert(VMQuadrantArguments(AWidth, AHeight), AJpeg)
               && VMRunTool(u"heif-enc"_s, {u"-q"_s, u"90"_s, AJpeg, u"-o"_s, APath});
    return VMConvert(VMQuadrantArguments(AWidth, AHeight), APath) && VMSetExifOrientation(APath, AOrientation);
}

// The tags of a picture by group ("IFD0:Make"), as numbers where they are numbers.
QJsonObject Tags(const QString& APath)
{
    QByteArray out;
    if (!VMRunTool(u"exiftool"_s, {u"-j"_s, u"-n"_s, u"-G1"_s, u"--"_s, APath}, &out)) return {};
    return QJsonDocument::fromJson(out).array().first().toObject();
}

// A print size within a pixel of AWant (the decoder's scaled decode may round a side down).
::testing::AssertionResult NearSize(const QSize& AGot, const QSize& AWant)
{
    if (std::abs(AGot.width() - AWant.width()) <= 1 && std::abs(AGot.height() - AWant.height()) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << AGot.width() << 'x' << AGot.height() << " instead of " << AWant.width()
                                         << 'x' << AWant.height();
}

class VMShopPhonePhotoPrintTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TVMConsoleIO IO;
    TVMMedia Media;
    TcmGoods* G = nullptr;

    void SetUp() override
    {
        for (const char* tool : {"exiftool", "convert"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool;
        Media.ConsoleIO = &IO;
        Media.ExifToolExe = QStandardPaths::findExecutable(u"exiftool"_s);
        Media.BatchRetrySleeper = [](int) {};
        F.Manager->SetMedia(&Media);
        G = F.Find(PrintA);
        ASSERT_TRUE(G);
        // L size at 12 dots per mm: 120 x 84 at the default reduction (DPM16to 12).
        G->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
        G->PrintSetting.DPM = 12;
        G->PrintSetting.BaseWidth = 120;
        G->PrintSetting.BaseHeight = 84;
    }

    // An imported order whose photos (name: stored width, height, orientation) are printed once.
    // JPEG files are phone photos; other formats are written by StillPhoto.
    TcmShopData* Order(const QString& ACode, const QList<std::tuple<QString, int, int, int>>& APhotos)
    {
        QString ini = u"[:Info]\nOrderCode=%1\nLoadSource=sdlsMedia\n"_s.arg(ACode);
        for (const auto& [name, width, height, orientation] : APhotos) ini += u"[%1]\nPRA-B001.Num=1\n"_s.arg(name);
        const QString folder = F.WriteOrder(ACode, ini, {});
        for (const auto& [name, width, height, orientation] : APhotos) {
            const QString path = folder + u"$FILE/"_s + name;
            EXPECT_TRUE(name.endsWith(u".JPG"_s) ? PhonePhoto(path, width, height, orientation)
                                                  : StillPhoto(path, width, height, orientation, Upright(name)))
                << name.toStdString();
        }
        TcmShopData* order = F.Manager->Add(folder, false);
        if (order) order->Status = TcmShopDataStatus::sdsExportedMovieImages;
        return order;
    }

    // The goods images, then the print job, as the production run makes them.
    bool Produce(TcmShopData* AOrder)
    {
        bool skipped = false;
        if (!F.Manager->ExportImagesOfAllGoods(AOrder, nullptr, skipped)) return false;
        return F.Manager->ExportGoodsOfPrint(AOrder, G, &AOrder->Files(), PrintRoot(AOrder), ImageRoot(AOrder), false,
                                             false, nullptr, {});
    }
    // Where StillPhoto keeps the JPEG a HEIC photo was made from.
    QString Upright(const QString& AName) const { return Sources.File(AName + u".jpg"_s); }
    VMTestDir Sources;

    static QString PrintRoot(TcmShopData* AOrder) { return AOrder->ExportDir() + u"o [Print PRA-B001]/"_s; }
    static QString ImageRoot(TcmShopData* AOrder) { return AOrder->ExportDir() + u"$IMAGEX/PRA-B001_PRA-B001/"_s; }

    // The goods image and the print of AName as a viewer shows them: within a pixel of ASize,
    // without an orientation tag, with the quadrant colours AQuadrants in place.
    void ExpectShownAs(TcmShopData* AOrder, const QString& AName, const QSize& ASize,
                       const std::array<QRgb, 4>& AQuadrants)
    {
        const QString jpg = VMChangeFileExt(AName, u".jpg"_s);
        for (const QString& image : {AOrder->ImageDir() + PrintA + u'/' + jpg, ImageRoot(AOrder) + u"101VELTM/"_s + jpg}) {
            SCOPED_TRACE(image.toStdString());
            const QImage shown = VMDisplayed(image);
            ASSERT_FALSE(shown.isNull());
            EXPECT_TRUE(NearSize(shown.size(), ASize));
            EXPECT_LE(Tags(image).value(u"IFD0:Orientation"_s).toInt(1), 1);
            const std::array<QRgb, 4> got = VMQuadrantCentres(shown);
            for (int q = 0; q < 4; ++q) EXPECT_TRUE(VMNearColour(got[q], AQuadrants[q], 60)) << "quadrant " << q;
        }
    }
};

// Every print stands as the photo stands in a viewer, at the goods' resolution turned to the
// photo (84 x 112 upright, 112 x 84 across), with the camera's tags and 350 dpi, and without
// an orientation that would turn it once more.
TEST_F(VMShopPhonePhotoPrintTest, PrintsStandAsThePhotosWithTheirTagsAtTheGoodsResolution)
{
    struct TCase
    {
        QString Name;
        int Width, Height, Orientation;
        QSize Print;  // as shown
    };
    const QList<TCase> cases = {
        {u"IMG_1.JPG"_s, 400, 300, 1, {112, 84}}, {u"IMG_3.JPG"_s, 400, 300, 3, {112, 84}},
        {u"IMG_6.JPG"_s, 400, 300, 6, {84, 112}}, {u"IMG_8.JPG"_s, 400, 300, 8, {84, 112}},
        {u"IMG_P.JPG"_s, 600, 800, 1, {84, 112}},
    };
    QList<std::tuple<QString, int, int, int>> photos;
    for (const TCase& c : cases) photos.append({c.Name, c.Width, c.Height, c.Orientation});
    TcmShopData* order = Order(u"250301-A1B-01-00001"_s, photos);
    ASSERT_NE(order, nullptr);
    ASSERT_TRUE(Produce(order)) << order->LastErrorMessage.toStdString();

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString print = ImageRoot(order) + u"101VELTM/"_s + VMChangeFileExt(c.Name, u".jpg"_s);
        const QString goodsImage = order->ImageDir() + PrintA + u'/' + VMChangeFileExt(c.Name, u".jpg"_s);
        const QImage photo = VMDisplayed(order->FileDir() + c.Name);
        ASSERT_FALSE(photo.isNull());
        for (const QString& image : {goodsImage, print}) {
            SCOPED_TRACE(image.toStdString());
            const QImage shown = VMDisplayed(image);
            ASSERT_FALSE(shown.isNull());
            const QJsonObject tags = Tags(image);
            EXPECT_LE(tags.value(u"IFD0:Orientation"_s).toInt(1), 1);
            EXPECT_EQ(tags.value(u"IFD0:Make"_s).toString(), PhoneMake);
            EXPECT_EQ(tags.value(u"ExifIFD:DateTimeOriginal"_s).toString(), PhoneDate);
            EXPECT_EQ(tags.value(u"IFD0:XResolution"_s).toInt(), 350);
            EXPECT_EQ(tags.value(u"IFD0:ResolutionUnit"_s).toInt(), 2);
            const std::array<QRgb, 4> expected = VMQuadrantCentres(photo), got = VMQuadrantCentres(shown);
            for (int q = 0; q < 4; ++q)
                EXPECT_TRUE(VMNearColour(got[q], expected[q], 60)) << "quadrant " << q;
        }
        EXPECT_TRUE(NearSize(VMDisplayed(goodsImage).size(), c.Print));
        EXPECT_TRUE(NearSize(VMDisplayed(print).size(), c.Print));
        EXPECT_EQ(Tags(print).value(u"ExifIFD:ExifImageWidth"_s).toInt(), VMDisplayed(print).width());
    }
}

// Prints copied byte for byte (DPM16to 16 and more) get no sidecar: they keep the tags of
// their goods image, which the metadata step of the print job must not clear.
TEST_F(VMShopPhonePhotoPrintTest, CopiedPrintsKeepTheirTags)
{
    F.Manager->DPM16to = 16;
    TcmShopData* order = Order(u"250301-A1B-01-00002"_s, {{u"IMG_6.JPG"_s, 400, 300, 6}});
    ASSERT_NE(order, nullptr);
    ASSERT_TRUE(Produce(order)) << order->LastErrorMessage.toStdString();
    const QString print = ImageRoot(order) + u"101VELTM/IMG_6.jpg"_s;
    const QString goodsImage = order->ImageDir() + PrintA + u"/IMG_6.jpg"_s;
    ASSERT_TRUE(QFileInfo::exists(goodsImage));
    const QJsonObject tags = Tags(print);
    EXPECT_EQ(tags.value(u"IFD0:Make"_s).toString(), PhoneMake);
    EXPECT_EQ(tags.value(u"ExifIFD:DateTimeOriginal"_s).toString(), PhoneDate);
    EXPECT_EQ(tags.value(u"IFD0:XResolution"_s).toInt(), 350);
    EXPECT_TRUE(NearSize(VMDisplayed(print).size(), QSize(84, 112)));
}

// Photos that are decoded at their full size (JPEG files near the goods' box, TIFF files) or
// through HEIC are turned before they are fitted: a portrait one fills the portrait box like
// the larger JPEG files above, with its quadrants where a viewer shows them.
TEST_F(VMShopPhonePhotoPrintTest, FullSizeDecodesAndHeicPhotosFillThePortraitBox)
{
    if (QStandardPaths::findExecutable(u"heif-enc"_s).isEmpty()) GTEST_SKIP() << "heif-enc";
    const QList<std::tuple<QString, int, int, int>> photos = {
        {u"IMG_S6.JPG"_s, 120, 90, 6},
        {u"IMG_S8.JPG"_s, 120, 90, 8},
        {u"IMG_T6.TIF"_s, 400, 300, 6},
        {u"IMG_H.HEIC"_s, 300, 400, 1},
    };
    TcmShopData* order = Order(u"250301-A1B-01-00003"_s, photos);
    ASSERT_NE(order, nullptr);
    ASSERT_TRUE(Produce(order)) << order->LastErrorMessage.toStdString();

    for (const auto& [name, width, height, orientation] : photos) {
        SCOPED_TRACE(name.toStdString());
        const QImage photo = VMDisplayed(name.endsWith(u".HEIC"_s) ? Upright(name) : order->FileDir() + name);
        ASSERT_FALSE(photo.isNull());
        ASSERT_GT(photo.height(), photo.width());
        ExpectShownAs(order, name, QSize(84, 112), VMQuadrantCentres(photo));
    }
}

// A movie's still is fitted into the box turned to it, as a photo is: a portrait movie and a
// phone's upright one print 72 x 120 on the 120 x 84 box, not 50 x 84, upright.
TEST_F(VMShopPhonePhotoPrintTest, PortraitMovieStillsFillThePortraitBox)
{
    if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty()) GTEST_SKIP() << "ffmpeg";
    Media.FFMPEGExe = QStandardPaths::findExecutable(u"ffmpeg"_s);
    const QList<std::tuple<QString, int, int, int>> movies = {
        {u"MOV_P.MP4"_s, 96, 160, 1},
        {u"MOV_6.MP4"_s, 160, 96, 6},
    };
    TcmShopData* order = Order(u"250301-A1B-01-00004"_s, movies);
    ASSERT_NE(order, nullptr);
    ASSERT_TRUE(Produce(order)) << order->LastErrorMessage.toStdString();

    for (const auto& [name, width, height, orientation] : movies) {
        SCOPED_TRACE(name.toStdString());
        // A quarter turn clockwise brings the stored bottom left to the top left.
        const std::array<int, 4> quadrants = orientation == 6 ? std::array{2, 0, 3, 1} : std::array{0, 1, 2, 3};
        ExpectShownAs(order, name, QSize(72, 120),
                      {kQuadrantColours[quadrants[0]], kQuadrantColours[quadrants[1]], kQuadrantColours[quadrants[2]],
                       kQuadrantColours[quadrants[3]]});
    }
}

}  // namespace
