/*
 * Checks drawing, resampling, icon choice and overlay merging in TVMMedia by reading pixels back,
 * and then its default settings and cache clean-up. The drawing tests paint a solid red bitmap
 * onto a white one and compare the bounding box of the changed pixels with a worked-out rectangle.
 * Icon tests render the expected icon and the drawn one onto equal canvases and compare the images
 * whole. The file-based merge test creates its pictures with an image tool and allows for JPEG
 * loss when it reads the result.
 */
#include "VMMedia.h"

#include "VMClassIcons.h"
#include "VMFiles.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kRed = qRgb(255, 0, 0);

// Returns an evenly filled bitmap, so any pixel of another colour must come from the call under
// test.
TIEBitmap Solid(int AWidth, int AHeight, QRgb AColour)
{
    TIEBitmap bitmap(AWidth, AHeight);
    bitmap.Fill(AColour);
    return bitmap;
}

// The rectangle of pixels that differ from white.
QRect Changed(const TIEBitmap& ABitmap)
{
    // Starts as a null rectangle, which a union ignores, so an untouched bitmap gives a null
    // result. This is only a bounding box: a hole inside the drawn area goes unnoticed, which is
    // why a caller may also check a pixel within.
    QRect bounds;
    for (int y = 0; y < ABitmap.Height(); ++y)
        for (int x = 0; x < ABitmap.Width(); ++x)
            if (ABitmap.Pixel(x, y) != kWhite) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Paints the icon at 32x32 with a 4 pixel border on a transparent canvas. Size, format and offset
// must match the canvas in the DrawIcon test, or equal icons would compare as different.
QImage IconImage(const QIcon& AIcon)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    AIcon.paint(&painter, QRect(4, 4, 32, 32));
    return image;
}

}  // namespace

TEST(VMMediaDraw, DrawImageFitsAndCentresOrFillsTheBox)
{
    TVMMedia media;
    struct TCase
    {
        int Width, Height, Rotate;
        bool Fit;
        QRect Drawn;
    };
    // The box is 100x100 at (50, 60). A 400x200 source shrinks to 100x50 and is centred by (100 -
    // 50) / 2 = 25. For 30x20 the height is 100 * 20 / 30 = 66.7, cut to 66, and the offset is
    // (100 - 66) / 2 = 17. With Fit set the aspect is given up and the whole box is filled.
    const QList<TCase> cases{
        {400, 200, 0, false, QRect(50, 60 + 25, 100, 50)},
        {200, 400, 0, false, QRect(50 + 25, 60, 50, 100)},
        {400, 200, 90, false, QRect(50 + 25, 60, 50, 100)},  // turned first, then fitted
        {400, 200, 0, true, QRect(50, 60, 100, 100)},
        {30, 20, 0, false, QRect(50, 60 + 17, 100, 66)},  // the merge scales up to the fitted size
    };
    for (const TCase& c : cases) {
        // Packs the case into one number for the failure text: 400090 is width 400 turned by 90,
        // and a last digit of 1 means Fit.
        SCOPED_TRACE(c.Width * 1000 + c.Rotate + (c.Fit ? 1 : 0));
        TIEBitmap dest = Solid(300, 300, kWhite);
        TIEBitmap src = Solid(c.Width, c.Height, kRed);
        ASSERT_TRUE(media.DrawImage(&dest, &src, 50, 60, 100, 100, c.Rotate, 255, c.Fit));
        EXPECT_EQ(Changed(dest), c.Drawn);
        // Shows that the box is painted inside and not just along its edges, at full opacity.
        EXPECT_EQ(dest.Pixel(c.Drawn.center().x(), c.Drawn.center().y()), kRed);
        EXPECT_EQ(src.Size(), QSize(c.Width, c.Height));  // the source is left as it was
    }
    TIEBitmap dest = Solid(10, 10, kWhite);
    // A missing target or source is reported as false.
    EXPECT_FALSE(media.DrawImage(nullptr, &dest, 0, 0, 5, 5, 0, 255, false));
    EXPECT_FALSE(media.DrawImage(&dest, nullptr, 0, 0, 5, 5, 0, 255, false));
}

TEST(VMMediaDraw, DrawImageOpacityIsClampedToTheByteRange)
{
    TVMMedia media;
    // Pairs of the given opacity and the one that must take effect: values above 255 act as 255
    // and negative ones as 0.
    const QList<std::pair<int, int>> cases{{300, 255}, {255, 255}, {-5, 0}, {0, 0}, {128, 128}};
    for (const auto& [alpha, effective] : cases) {
        SCOPED_TRACE(alpha);
        TIEBitmap dest = Solid(100, 100, kWhite);
        TIEBitmap src = Solid(100, 100, kRed);
        ASSERT_TRUE(media.DrawImage(&dest, &src, 0, 0, 100, 100, 0, alpha, true));
        const QRgb p = dest.Pixel(50, 50);
        EXPECT_EQ(qRed(p), 255);
        // White and red differ only in green and blue, which fall from 255 as opacity grows: 128
        // leaves 255 - 128 = 127. The tolerance of 1 allows for rounding in the blend.
        EXPECT_NEAR(qGreen(p), 255 - effective, 1);
        EXPECT_NEAR(qBlue(p), 255 - effective, 1);
    }
}

TEST(VMMediaDraw, ResampleKeepsTheAspectAndEnlargesOnlyWhenAsked)
{
    TVMMedia media;
    struct TCase
    {
        int Width, Height, AimWidth, AimHeight;
        bool Zoom;
        QSize Result;
    };
    // The limits are a box to fit into, so 400x200 becomes 100x50 with either setting. Only the
    // 40x20 source tells them apart: it stays as it is without Zoom and grows to 100x50 with it.
    // Leaving the size unchanged still counts as success.
    const QList<TCase> cases{
        {400, 200, 100, 100, false, {100, 50}},
        {400, 200, 100, 100, true, {100, 50}},
        {40, 20, 100, 100, false, {40, 20}},
        {40, 20, 100, 100, true, {100, 50}},
    };
    for (const TCase& c : cases) {
        TIEBitmap bitmap = Solid(c.Width, c.Height, kRed);
        EXPECT_TRUE(media.ResampleImage(&bitmap, c.AimWidth, c.AimHeight, c.Zoom));
        EXPECT_EQ(bitmap.Size(), c.Result) << c.Width << " zoom " << c.Zoom;
    }
    EXPECT_FALSE(media.ResampleImage(nullptr, 10, 10, false));
}

TEST(VMMediaDraw, DrawIconChoosesTheKindIconsBeforeTheFilesOwn)
{
    QPixmap green(32, 32);
    green.fill(Qt::green);
    const QIcon fileIcon(green);
    QStringList asked;
    // Stands in for the system's icon lookup and notes each path it is asked for. It captures the
    // list and the icon by reference, so both must be declared before media and outlive it.
    TVMMedia media([&](const QString& APath) {
        asked << APath;
        return TVMShellFileInfo{fileIcon, fileIcon, u"Picture"_s};
    });

    const QImage movie = IconImage(*media.IconList().GetNormalIcon(u"#MOVIE"_s, true));
    const QImage music = IconImage(*media.IconList().GetNormalIcon(u"#MUSIC"_s, true));
    const QImage folder = IconImage(*media.IconList().GetNormalIcon(u"#FOLDER"_s, true));
    const QImage own = IconImage(fileIcon);
    // If these icons looked alike, the table below could pass with the wrong one chosen.
    ASSERT_NE(movie, music);
    ASSERT_NE(movie, folder);
    ASSERT_NE(folder, own);
    EXPECT_FALSE(media.IconList().GetSmallIcon(u"#FOLDER"_s, true)->isNull());

    TVMFileEx folderRecord;
    folderRecord.SetPath(u"/photos/2024"_s);
    folderRecord.SetIsDir(true);
    TVMFileEx fileRecord;
    fileRecord.SetPath(u"/photos/a.jpg"_s);

    struct TCase
    {
        const TVMFileEx* Record;
        TVMExtType Kind;
        const QImage* Expected;
    };
    // The order of choice: a movie or audio kind wins even for a folder, then the folder icon is
    // used whatever other kind is given, and only a plain file of another kind gets its own icon.
    const QList<TCase> cases{
        {&folderRecord, TVMExtType::extTypeJpeg, &folder},
        {&folderRecord, TVMExtType::extTypeUnknown, &folder},
        {&folderRecord, TVMExtType::extTypeMovie, &movie},
        {&folderRecord, TVMExtType::extTypeAudio, &music},
        {&fileRecord, TVMExtType::extTypeMovie, &movie},
        {&fileRecord, TVMExtType::extTypeJpeg, &own},
    };
    for (int i = 0; i < cases.size(); ++i) {
        QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            // The inner block ends the painter before the canvas is compared, so that all drawing
            // has reached the image.
            QPainter painter(&canvas);
            EXPECT_TRUE(media.DrawIcon(cases[i].Record, cases[i].Kind, &painter, 4, 4));
        }
        EXPECT_EQ(canvas, *cases[i].Expected) << i;
    }
    // The file's own icon is asked once per kind of file.
    EXPECT_TRUE(media.DrawIcon(&fileRecord, TVMExtType::extTypeJpeg, nullptr, 0, 0));
    // The JPEG record was drawn twice but looked up once, so the second draw used the remembered
    // icon. The folder and movie cases never caused a lookup, and a null painter doesn't make the
    // call fail.
    EXPECT_EQ(asked, QStringList{u"/photos/a.jpg"_s});
}

TEST(VMMediaDraw, OverlayIsTurnedToTheBaseAndStretchedWhenAsked)
{
    TVMMedia media;
    struct TCase
    {
        bool AutoAspect, Stretch;
        QRect Covered;
    };
    // A 40 x 80 overlay on a 200 x 100 base.
    const QList<TCase> cases{
        {false, false, QRect(0, 0, 40, 80)},
        {true, false, QRect(0, 0, 80, 40)},
        {false, true, QRect(0, 0, 200, 100)},
        {true, true, QRect(0, 0, 200, 100)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.AutoAspect * 2 + c.Stretch);
        TIEBitmap base = Solid(200, 100, kWhite);
        TIEBitmap overlay = Solid(40, 80, kRed);
        ASSERT_TRUE(media.Marge(&base, &overlay, c.AutoAspect, c.Stretch));
        EXPECT_EQ(Changed(base), c.Covered);
        // The turn and the stretch must work on a copy, leaving the caller's overlay as it was.
        EXPECT_EQ(overlay.Size(), QSize(40, 80));
    }

    // Transparent parts of the overlay leave the base.
    TIEBitmap base = Solid(100, 100, kWhite);
    TIEBitmap frame = Solid(100, 100, kRed);
    // The frame stays red everywhere but is opaque only in row 0. A merge that ignored alpha would
    // colour all 100 rows, while the expected change is one row high.
    frame.AlphaChannel().fill(0u);
    for (int x = 0; x < 100; ++x) frame.SetAlpha(x, 0, 255);
    ASSERT_TRUE(media.Marge(&base, &frame, true, true));
    EXPECT_EQ(Changed(base), QRect(0, 0, 100, 1));
    EXPECT_FALSE(media.Marge(nullptr, &frame, false, false));
}

TEST(VMMediaDraw, OverlayFilesAreMergedIntoTheExportFile)
{
    VMTestDir dir;
    TVMMedia media;
    const QString basePath = dir.File(u"base.png"_s);
    const QString overlayPath = dir.File(u"overlay.png"_s);
    ASSERT_TRUE(VMConvert({u"-size"_s, u"200x100"_s, u"xc:white"_s}, basePath));
    // The left half, columns 0 to 49, is red and the rest is transparent. Stretched from 100x50 to
    // 200x100, the red reaches column 99.
    ASSERT_TRUE(VMConvert({u"-size"_s, u"100x50"_s, u"xc:none"_s, u"-fill"_s, u"red"_s, u"-draw"_s,
                           u"rectangle 0,0 49,49"_s},
                          overlayPath));

    const QString exportPath = dir.File(u"out/merged.jpg"_s);
    ASSERT_TRUE(media.Marge(basePath, overlayPath, exportPath, true, true));
    std::unique_ptr<TIEBitmap> merged = VMLoadImage(exportPath, 0, 0, false);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->Size(), QSize(200, 100));
    // Columns 40 and 160 lie well away from the edge at 100, where JPEG compression smears the
    // colours; the tolerance of 24 covers the remaining loss.
    EXPECT_TRUE(VMNearColour(merged->Pixel(40, 50), kRed, 24));
    EXPECT_TRUE(VMNearColour(merged->Pixel(160, 50), kWhite, 24));
    EXPECT_EQ(VMIdentifyQuality(exportPath), 80);

    // Refused calls delete nothing.
    const QString kept = dir.Write(u"kept.jpg"_s, "previous export");
    EXPECT_FALSE(media.Marge(basePath, overlayPath, QString(), false, false));
    EXPECT_FALSE(media.Marge(dir.File(u"missing.png"_s), overlayPath, kept, false, false));
    EXPECT_FALSE(media.Marge(basePath, dir.File(u"missing.png"_s), kept, false, false));
    EXPECT_TRUE(QFile::exists(basePath));
    EXPECT_TRUE(QFile::exists(overlayPath));
    EXPECT_TRUE(QFile::exists(kept));

    // An overlay that does not load: the old export is gone, no new one is written.
    const QString broken = dir.Write(u"broken.png"_s, "not a picture");
    EXPECT_FALSE(media.Marge(basePath, broken, kept, false, false));
    EXPECT_FALSE(QFile::exists(kept));
}

TEST(VMMediaObject, SettingsStartAtTheirDefaultsAndTheCacheIsCleared)
{
    VMTestDir dir;
    const QString converted = dir.Write(u"VM_IMGMGK_0123456789abcdef.jpg"_s, "jpeg");
    {
        TVMMedia media;
        EXPECT_EQ(media.ResampleFilter, TResampleFilter::rfBicubic);
        EXPECT_FALSE(media.OutputJPEGColorSpaceEnabled);
        EXPECT_EQ(media.OutputJPEGColorSpace, TieJPEGColorSpace::jcssRGB);
        EXPECT_EQ(media.MovieThumbOffSet, 3000);
        // By default no thread count is set, and ffmpeg is then called without the option.
        EXPECT_EQ(media.FFMPEGThreadsCount(), -1);
        EXPECT_EQ(media.ConsoleIO, nullptr);

        // Values are held within -1 to 99: 100 and 250 become 99, -2 becomes -1, and 0 is kept as
        // a setting of its own.
        const QList<std::pair<int, int>> threads{{4, 4}, {100, 99}, {250, 99}, {-2, -1}, {-1, -1}, {0, 0}};
        for (const auto& [given, kept] : threads) {
            media.SetFFMPEGThreadsCount(given);
            EXPECT_EQ(media.FFMPEGThreadsCount(), kept) << given;
        }
        // An entry pairs the source path with its converted copy; the copy is the temporary file
        // that is deleted with the object.
        media.HeicCache().append({u"/photos/a.heic"_s, converted});
    }
    EXPECT_FALSE(QFile::exists(converted));
}
