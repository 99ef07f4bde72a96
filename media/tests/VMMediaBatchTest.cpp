// Batch export of one source to several goods images, the effect pipeline and the job
// list routines.

#include "VMMedia.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VMFiles.h"
#include "VMLogCapture.h"
#include "VMMediaFixtures.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QStandardPaths>
#include <QTransform>

#include <gtest/gtest.h>

namespace {

// Exports one source picture to a list of targets through TVMMedia and measures the files that
// come out, then applies the effects to small pictures in memory. The helpers here write a source
// file, giving an empty path on failure, and describe a target with a square aim box.
// BatchSaveToFile sorts the list it is given and records success or an error message in it, so the
// tests read the results from the same list afterwards. The fixture records the pauses between
// attempts instead of waiting for them.
QString MakePicture(const VMTestDir& ADir, const QString& AName, int AWidth, int AHeight, QRgb AColour)
{
    TIEBitmap bitmap(AWidth, AHeight);
    bitmap.Fill(AColour);
    const QString path = ADir.File(AName);
    return VMSaveImage(&bitmap, path, 90, false, TieJPEGColorSpace::jcssRGB) ? path : QString();
}

QSize SizeOf(const QString& APath)
{
    // Asks the reader for the size without decoding the whole picture. A missing or unreadable
    // file gives an invalid size, which equals none of the expected ones.
    return QImageReader(APath).size();
}

TieBatchSaveInfo Target(const QString& AName, const QString& ASavePath, int AAim)
{
    // The fields not set here keep their defaults. Tests that need a box that is not square change
    // AimHeight afterwards.
    TieBatchSaveInfo info;
    info.Name = AName;
    info.SavePath = ASavePath;
    info.AimWidth = AAim;
    info.AimHeight = AAim;
    return info;
}

// GoogleTest builds a new fixture for each test, so the folder, the media object and the list of
// pauses start fresh every time.
class VMMediaBatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without this the retries would really wait. The pauses asked for are collected in order,
        // so a test can check both their number and their length.
        FMedia.BatchRetrySleeper = [this](int AMs) { FPauses << AMs; };
    }

    std::unique_ptr<TVMFileEx> Source(const QString& APath) const
    {
        // The caller owns the object. In calls such as Source(path).get() it lives until the end
        // of that full expression, which covers the whole export but nothing after it.
        auto file = std::make_unique<TVMFileEx>();
        file->SetPath(APath);
        return file;
    }

    VMTestDir FDir;
    TVMMedia FMedia;
    // The pauses asked for, in order. An empty list means the export asked for none.
    QList<int> FPauses;
};

TEST_F(VMMediaBatchTest, TargetsLargestFirstEachFromThePrevious)
{
    const QString source = MakePicture(FDir, QStringLiteral("src.jpg"), 4000, 3000, qRgb(200, 100, 50));
    ASSERT_FALSE(source.isEmpty());
    TieBatchSaveInfos infos;
    // The targets are added out of order on purpose: small, large, medium.
    VMAddBatchSaveInfo(infos, Target(QStringLiteral("S"), FDir.File(QStringLiteral("out/s.jpg")), 300));
    VMAddBatchSaveInfo(infos, Target(QStringLiteral("L"), FDir.File(QStringLiteral("out/l.jpg")), 3000));
    VMAddBatchSaveInfo(infos, Target(QStringLiteral("M"), FDir.File(QStringLiteral("out/m.png")), 1200));
    VMLogCapture log;
    ASSERT_TRUE(FMedia.BatchSaveToFile(Source(source).get(), TVMExtType::extTypeJpeg, infos, false));
    // The export has sorted the list itself by size, largest first, so an index taken before the
    // call may point to another target afterwards.
    EXPECT_EQ(infos[0].Name, QStringLiteral("L"));
    EXPECT_EQ(infos[1].Name, QStringLiteral("M"));
    EXPECT_EQ(infos[2].Name, QStringLiteral("S"));
    for (const TieBatchSaveInfo& info : infos) EXPECT_TRUE(info.Success) << info.Name.toStdString();
    // The source is 4:3 and the aim boxes are square, so the width decides: 3000 * 3 / 4 = 2250,
    // 1200 * 3 / 4 = 900 and 300 * 3 / 4 = 225.
    EXPECT_EQ(SizeOf(FDir.File(QStringLiteral("out/l.jpg"))), QSize(3000, 2250));
    EXPECT_EQ(SizeOf(FDir.File(QStringLiteral("out/m.png"))), QSize(1200, 900));
    EXPECT_EQ(SizeOf(FDir.File(QStringLiteral("out/s.jpg"))), QSize(300, 225));
    QStringList resamples;
    for (const TVMLogEntry& e : log.Entries())
        if (e.Section == QStringLiteral("VMResampleImage(IEBitmap)")) resamples << e.Message;
    // The last two steps start at 3000 and 1200, the widths of the target before, and not at the
    // source's 4000. Just the end of the list is compared, since loading may log steps of its own
    // before them.
    EXPECT_EQ(resamples.mid(resamples.size() - 2),
              (QStringList{QStringLiteral("w(3000 -> 1200) h(2250 -> 900)"), QStringLiteral("w(1200 -> 300) h(900 -> 225)")}));
    // Outputs carry the source's date.
    EXPECT_LE(std::abs(QFileInfo(FDir.File(QStringLiteral("out/s.jpg"))).lastModified().secsTo(
                  QFileInfo(source).lastModified())),
              1);
    EXPECT_TRUE(FPauses.isEmpty());
}

TEST_F(VMMediaBatchTest, AimAsWideAsThePictureIsNotResampled)
{
    const QString source = MakePicture(FDir, QStringLiteral("src.jpg"), 800, 600, qRgb(10, 20, 30));
    TieBatchSaveInfos infos{Target(QStringLiteral("A"), FDir.File(QStringLiteral("a.jpg")), 800)};
    // The picture is already 800 wide, and that alone prevents a resample. Fitting it into 800 x
    // 100 would have given a height of 100 and a width of about 133.
    infos[0].AimHeight = 100;
    ASSERT_TRUE(FMedia.BatchSaveToFile(Source(source).get(), TVMExtType::extTypeJpeg, infos, true));
    EXPECT_EQ(SizeOf(FDir.File(QStringLiteral("a.jpg"))), QSize(800, 600));
}

TEST_F(VMMediaBatchTest, ExistingOutputKeptWithoutOverWrite)
{
    const QString source = MakePicture(FDir, QStringLiteral("src.jpg"), 400, 300, qRgb(10, 20, 30));
    const QString existing = FDir.Write(QStringLiteral("keep.jpg"), "earlier output");
    const QDateTime old = QDateTime::fromString(QStringLiteral("2001-02-03T04:05:06"), Qt::ISODate);
    {
        // The old time is set through an open file, and the inner scope closes it again before the
        // export starts.
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    TieBatchSaveInfos infos{Target(QStringLiteral("K"), existing, 200)};
    // With OverWrite off an existing file counts as done: the target is a success although nothing
    // was written. The content is plain text and the time is old, so a replaced or re-dated file
    // would be noticed.
    infos[0].OverWrite = false;
    ASSERT_TRUE(FMedia.BatchSaveToFile(Source(source).get(), TVMExtType::extTypeJpeg, infos, false));
    EXPECT_TRUE(infos[0].Success);
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("earlier output"));
    EXPECT_EQ(QFileInfo(existing).lastModified(), old);
}

// The (turned) picture is fitted into the aim box as it stands and centred on the canvas.
TEST_F(VMMediaBatchTest, CanvasCentresThePicture)
{
    const QString source = MakePicture(FDir, QStringLiteral("src.png"), 2000, 1000, qRgb(255, 0, 0));
    const struct
    {
        int Rotate;
        QRect Drawn;
    } cases[] = {
        {0, QRect(0, 250, 1000, 500)},
        {90, QRect(375, 250, 250, 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rotate);
        TieBatchSaveInfo info =
            Target(QStringLiteral("C"), FDir.File(QStringLiteral("canvas%1.png").arg(c.Rotate)), 1000);
        info.AimHeight = 500;
        info.FixedCanvas = true;
        info.CanvasWidth = 1000;
        info.CanvasHeight = 1000;
        info.CanvasColor = qRgb(255, 255, 255);
        info.Rotate = c.Rotate;
        TieBatchSaveInfos infos{info};
        ASSERT_TRUE(FMedia.BatchSaveToFile(Source(source).get(), TVMExtType::extTypePng, infos, false));
        const QImage out(info.SavePath);
        ASSERT_EQ(out.size(), QSize(1000, 1000));
        const QRect r = c.Drawn;
        // The pixels on both sides of each edge are compared exactly, which works because PNG is
        // lossless. QRect's right and bottom are the last pixels inside, so one more is already
        // canvas.
        EXPECT_EQ(out.pixel(r.center().x(), r.top() - 1), qRgb(255, 255, 255));
        EXPECT_EQ(out.pixel(r.center().x(), r.top()), qRgb(255, 0, 0));
        EXPECT_EQ(out.pixel(r.left(), r.bottom()), qRgb(255, 0, 0));
        EXPECT_EQ(out.pixel(r.right(), r.center().y()), qRgb(255, 0, 0));
        EXPECT_EQ(out.pixel(r.center().x(), r.bottom() + 1), qRgb(255, 255, 255));
        // At full width there is no canvas to the left or right, and x = -1 or x = 1000 would lie
        // outside the picture. These checks therefore run for the turned case alone.
        if (r.left() > 0) {
            EXPECT_EQ(out.pixel(r.left() - 1, r.center().y()), qRgb(255, 255, 255));
        }
        if (r.right() < 999) {
            EXPECT_EQ(out.pixel(r.right() + 1, r.center().y()), qRgb(255, 255, 255));
        }
    }
}

// The record overload of LoadImage takes the aim and the filter from the record.
TEST_F(VMMediaBatchTest, RecordLoadTakesAimAndFilterFromTheRecord)
{
    const QString source = MakePicture(FDir, QStringLiteral("rec.png"), 400, 200, qRgb(0, 0, 255));
    TieBatchSaveInfo info = Target(QStringLiteral("R"), FDir.File(QStringLiteral("r.png")), 100);
    info.ResampleFilter = TResampleFilter::rfNone;
    std::unique_ptr<TIEBitmap> bitmap = FMedia.LoadImage(source, TVMExtType::extTypePng, false, info, false, false);
    ASSERT_TRUE(bitmap);
    // 400 x 200 in a box of 100 x 100 comes to 100 x 50, as the width decides.
    EXPECT_EQ(bitmap->Size(), QSize(100, 50));
    // An aim of -1 x -1 sets no limit, so the picture comes back in its own size.
    info.AimWidth = info.AimHeight = -1;
    bitmap = FMedia.LoadImage(source, TVMExtType::extTypePng, false, info, false, false);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Size(), QSize(400, 200));
    // A file that does not exist gives a null pointer.
    EXPECT_FALSE(FMedia.LoadImage(FDir.File(QStringLiteral("none.png")), TVMExtType::extTypePng, false, info, false,
                                  false));
}

TEST_F(VMMediaBatchTest, FailuresRetriedWithPausesAndMessages)
{
    const QString broken = FDir.Write(QStringLiteral("clip.mp4"), QByteArray(100, 'x'));
    TieBatchSaveInfos infos{Target(QStringLiteral("small"), FDir.File(QStringLiteral("m/s.jpg")), 300),
                            Target(QStringLiteral("large"), FDir.File(QStringLiteral("m/l.jpg")), 3000)};
    EXPECT_FALSE(FMedia.BatchSaveToFile(Source(broken).get(), TVMExtType::extTypeMovie, infos, false));
    // The list was sorted before the attempt, so the large target comes first although it was
    // added second. The message goes to this first record and the other one stays without.
    EXPECT_EQ(infos[0].Name, QStringLiteral("large"));
    EXPECT_EQ(infos[0].ErrorMessage, QStringLiteral("画像抽出に失敗(ffmpeg)"));
    EXPECT_TRUE(infos[1].ErrorMessage.isEmpty());
    // The failure comes before anything is written, so not even the output folder has been made.
    EXPECT_FALSE(QFileInfo::exists(FDir.File(QStringLiteral("m"))));
    // Two pauses of 1000 ms were asked for before the export gave up.
    EXPECT_EQ(FPauses, (QList<int>{1000, 1000}));

    const struct
    {
        TVMExtType Type;
        const char* Message;
    } kinds[] = {{TVMExtType::extTypeJpeg, "画像抽出に失敗(Internal)"},
                 {TVMExtType::extTypeHeic, "画像抽出に失敗(imagemagick)"},
                 {TVMExtType::extTypeRaw, "現像に失敗(raw)"}};
    for (const auto& kind : kinds) {
        // The old message is cleared so that each round proves its own text. These calls use
        // _BatchSaveToFile directly, and the message depends on the kind of source, here a file
        // that does not exist.
        infos[0].ErrorMessage.clear();
        EXPECT_FALSE(FMedia._BatchSaveToFile(Source(FDir.File(QStringLiteral("none"))).get(), kind.Type, infos, false));
        EXPECT_EQ(infos[0].ErrorMessage, QString::fromUtf8(kind.Message));
    }
    TieBatchSaveInfos empty;
    // An empty list of targets is a failure too, not a success with nothing to do.
    EXPECT_FALSE(FMedia.BatchSaveToFile(Source(broken).get(), TVMExtType::extTypeJpeg, empty, false));
}

TEST_F(VMMediaBatchTest, ZeroSizesFailCleanly)
{
    const QString source = MakePicture(FDir, QStringLiteral("src.jpg"), 64, 48, qRgb(10, 20, 30));
    TieBatchSaveInfo canvas = Target(QStringLiteral("c"), FDir.File(QStringLiteral("z/c.jpg")), 32);
    canvas.FixedCanvas = true;  // a canvas of 0 x 0
    TieBatchSaveInfos infos{canvas};
    // The source loads without trouble and the empty canvas is what fails, so the message speaks
    // of output and not of extraction as in the test above.
    EXPECT_FALSE(FMedia.BatchSaveToFile(Source(source).get(), TVMExtType::extTypeJpeg, infos, false));
    EXPECT_EQ(infos[0].ErrorMessage, QStringLiteral("画像出力に失敗"));
    EXPECT_FALSE(QFileInfo::exists(canvas.SavePath));

    // An aim of 0 x 0 is no aim: the picture keeps its size.
    TieBatchSaveInfos zero{Target(QStringLiteral("z"), FDir.File(QStringLiteral("z/z.jpg")), 0)};
    ASSERT_TRUE(FMedia.BatchSaveToFile(Source(source).get(), TVMExtType::extTypeJpeg, zero, false));
    EXPECT_EQ(SizeOf(zero[0].SavePath), QSize(64, 48));
}

TEST_F(VMMediaBatchTest, AudioWritesTheMusicIconToEveryTarget)
{
    const QString song = FDir.Write(QStringLiteral("song.mp3"), "ID3");
    TieBatchSaveInfos infos{Target(QStringLiteral("a"), FDir.File(QStringLiteral("a.jpg")), 300),
                            Target(QStringLiteral("b"), FDir.File(QStringLiteral("sub/b.jpeg")), 200)};
    // The three bytes of this song hold no picture. For audio the export writes a fixed 32 x 32
    // icon and takes no account of the aims of 300 and 200.
    ASSERT_TRUE(FMedia.BatchSaveToFile(Source(song).get(), TVMExtType::extTypeAudio, infos, false));
    // The icon is a PNG, so the target's extension is replaced: "a.jpg" becomes "a.png" and
    // "sub/b.jpeg" becomes "sub/b.png".
    for (const char* name : {"a.png", "sub/b.png"}) {
        QImageReader reader(FDir.File(QString::fromLatin1(name)));
        EXPECT_EQ(reader.format(), QByteArray("png")) << name;
        EXPECT_EQ(reader.size(), QSize(32, 32)) << name;
    }
    EXPECT_FALSE(QFileInfo::exists(FDir.File(QStringLiteral("a.jpg"))));
    // The call as a whole succeeds, yet the record's Success stays false for audio. Callers have
    // to go by the return value here.
    EXPECT_FALSE(infos[0].Success);
}

TEST_F(VMMediaBatchTest, FindIgnoresCaseFirstWins)
{
    TieBatchSaveInfos infos;
    TieBatchSaveInfo a;
    a.Name = QStringLiteral("Print_L");
    a.SavePath = QStringLiteral("first");
    VMAddBatchSaveInfo(infos, a);
    a.Name = QStringLiteral("PRINT_l");
    a.SavePath = QStringLiteral("second");
    // Adding returns the new record's index and does not reject a name that is already there, even
    // when it differs just in case.
    EXPECT_EQ(VMAddBatchSaveInfo(infos, a), 1);
    EXPECT_EQ(VMFindBatchSaveInfo(infos, QStringLiteral("print_L")), 0);
    // The whole name must match; "print" is merely the start of "Print_L" and gives -1.
    EXPECT_EQ(VMFindBatchSaveInfo(infos, QStringLiteral("print")), -1);
}

TEST_F(VMMediaBatchTest, EditedPhotoFittedThenTurnedToTheBox)
{
    TIEBitmap picture(4000, 3000);
    picture.Fill(qRgb(0, 0, 255));
    TieBatchSaveInfo info;
    info.Edited = true;
    // The box describes the picture after the turn. For fitting before the turn its sides are
    // swapped to 1600 x 1200, so 4000 x 3000 is scaled by 0.4 and the quarter turn then makes it
    // 1200 x 1600.
    info.Edit_Width = 1200;
    info.Edit_Height = 1600;
    info.Edit_Rotate = 90;
    info.SavePath = FDir.File(QStringLiteral("edit/e.jpg"));
    VMLogCapture log;
    ASSERT_TRUE(FMedia.EditedPhotoExport(TIOParams(), info, &picture));
    EXPECT_TRUE(log.Messages().contains(QStringLiteral("w(4000 -> 1600) h(3000 -> 1200)")));
    EXPECT_EQ(SizeOf(info.SavePath), QSize(1200, 1600));
    // The caller's picture keeps its size, so the export resamples and turns a copy.
    EXPECT_EQ(picture.Size(), QSize(4000, 3000));

    // Without the Edited flag this routine does nothing and returns false.
    info.Edited = false;
    EXPECT_FALSE(FMedia.EditedPhotoExport(TIOParams(), info, &picture));
}

// From a JPEG and from a TIFF alike: the camera's tags, upright, and none of the TIFF's
// own picture layout (sizes, samples, compression) nor its next page as a thumbnail, which
// would misdescribe the JPEG.
TEST_F(VMMediaBatchTest, EditedTargetsCarryTheSourceExifUpright)
{
    const QString pages = FDir.File(QStringLiteral("pages.tif"));
    // Two pictures written to one TIFF become two pages. The small blue second page is the one
    // that could end up as a thumbnail in the output.
    ASSERT_TRUE(VMConvert({QStringLiteral("-size"), QStringLiteral("400x300"), QStringLiteral("xc:green"),
                           QStringLiteral("-size"), QStringLiteral("30x20"), QStringLiteral("xc:blue")},
                          pages));
    const struct
    {
        QString Source;
        TVMExtType Kind;
    } cases[] = {
        {MakePicture(FDir, QStringLiteral("exif.jpg"), 400, 300, qRgb(0, 128, 0)), TVMExtType::extTypeJpeg},
        {MakePicture(FDir, QStringLiteral("exif.tif"), 400, 300, qRgb(0, 128, 0)), TVMExtType::extTypeTiff},
        {pages, TVMExtType::extTypeTiff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Source.toStdString());
        const QString& source = c.Source;
        // Orientation 6 means the stored 400 x 300 picture is shown turned, as 300 x 400.
        ASSERT_TRUE(VMSetExifOrientation(source, 6, QStringLiteral("OrdaCam")));
        TieBatchSaveInfo edited = Target(QStringLiteral("E"), FDir.File(QStringLiteral("o/edited.jpg")), 300);
        edited.Edited = true;
        edited.Edit_Width = 300;
        edited.Edit_Height = 400;
        // The edited target has the larger aim, 300 against 200, so it stays first when the list
        // is sorted.
        TieBatchSaveInfos infos{edited, Target(QStringLiteral("P"), FDir.File(QStringLiteral("o/plain.jpg")), 200)};
        ASSERT_TRUE(FMedia.BatchSaveToFile(Source(source).get(), c.Kind, infos, false));

        TImageEnIO io;
        ASSERT_TRUE(io.ParamsFromFile(edited.SavePath));
        EXPECT_TRUE(io.Params.EXIF_HasEXIFData);
        // The pixels were already turned when the source was loaded. Copying the value 6 along
        // with the other tags would make a viewer turn the picture a second time.
        EXPECT_EQ(io.Params.EXIF_Orientation, 1);
        EXPECT_EQ(io.Params.EXIF_Tags.value(QStringLiteral("Exif.Image.Make")), QStringLiteral("OrdaCam"));
        for (const char* layout : {"ImageWidth", "ImageLength", "BitsPerSample", "Compression", "FillOrder",
                                   "SamplesPerPixel", "PlanarConfiguration", "NewSubfileType", "PageNumber"})
            EXPECT_FALSE(io.Params.EXIF_Tags.contains(QStringLiteral("Exif.Image.") + QLatin1String(layout))) << layout;
        QByteArray ifd1;
        // IFD1 is where Exif keeps the thumbnail, so an empty listing means that none was carried
        // over.
        ASSERT_TRUE(VMRunTool(QStringLiteral("exiftool"),
                              {QStringLiteral("-G1"), QStringLiteral("-s"), QStringLiteral("-IFD1:all"),
                               QStringLiteral("--"), edited.SavePath},
                              &ifd1));
        EXPECT_TRUE(ifd1.trimmed().isEmpty()) << ifd1.toStdString();
        // The source was loaded upright into the largest aim, 300 x 300; an edit never enlarges.
        EXPECT_EQ(SizeOf(edited.SavePath), QSize(225, 300));
        TImageEnIO plain;
        ASSERT_TRUE(plain.ParamsFromFile(FDir.File(QStringLiteral("o/plain.jpg"))));
        // Just the edited target carries the source's tags; the plain one from the same export has
        // no Exif data.
        EXPECT_FALSE(plain.Params.EXIF_HasEXIFData);
    }
}

// HEIC and RAW photos fill a landscape target's box turned to them, as photo files do: the
// load is not first fitted into the landscape box.
TEST_F(VMMediaBatchTest, PortraitHeicAndRawFillTheTurnedBox)
{
    const struct
    {
        QString Name;
        QImage Stored;
        int Orientation;
    } heics[] = {
        {QStringLiteral("portrait.heic"), VMQuadrantImage(300, 400), 1},
        {QStringLiteral("turned.heic"), VMQuadrantImage(400, 300), 6},
    };
    for (const auto& c : heics) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString source = FDir.File(c.Name);
        ASSERT_TRUE(VMWriteHeic(source, c.Stored, c.Orientation, {}));
        TieBatchSaveInfos infos{Target(QStringLiteral("L"), FDir.File(c.Name + QStringLiteral(".jpg")), 120)};
        // The box is 120 x 84, turned for a portrait to 84 x 120. The picture is scaled by 84 /
        // 300 = 0.28 to 84 x 112; fitted into the box as it lies, it would shrink to 63 x 84.
        infos[0].AimHeight = 84;
        ASSERT_TRUE(FMedia.BatchSaveToFile(Source(source).get(), TVMExtType::extTypeHeic, infos, false));
        const QImage shown = VMDisplayed(infos[0].SavePath);
        // 84 x 112, a line less where the JPEG decoder's reduced scale rounds.
        EXPECT_EQ(shown.width(), 84);
        EXPECT_NEAR(shown.height(), 112, 1);
        // Orientation 6 shows the stored picture turned a quarter clockwise.
        const QImage upright = c.Orientation == 6 ? c.Stored.transformed(QTransform().rotate(90)) : c.Stored;
        const std::array<QRgb, 4> expected = VMQuadrantCentres(upright), got = VMQuadrantCentres(shown);
        // The centres of the quadrants lie away from the borders where colours mix, and the
        // tolerance of 60 leaves room for the losses of HEIC and JPEG. A wrong turn would swap
        // whole quadrants.
        for (int q = 0; q < 4; ++q) EXPECT_TRUE(VMNearColour(got[q], expected[q], 60)) << "quadrant " << q;
    }

    // Stored 64 x 48 with its bright half on the left: upright 48 x 64, bright on top.
    TDngInfo info;
    info.Orientation = 6;
    const QString raw = FDir.File(QStringLiteral("turned.dng"));
    ASSERT_TRUE(VMWriteTinyDng(raw, info));
    TieBatchSaveInfos infos{Target(QStringLiteral("L"), FDir.File(QStringLiteral("turned.dng.jpg")), 40)};
    infos[0].AimHeight = 28;
    ASSERT_TRUE(FMedia.BatchSaveToFile(Source(raw).get(), TVMExtType::extTypeRaw, infos, false));
    const QImage shown = VMDisplayed(infos[0].SavePath);
    // The 40 x 28 box is turned to 28 x 40. The scale is 28 / 48, so the height of 64 becomes 37.3
    // and is rounded to 37.
    ASSERT_EQ(shown.size(), QSize(28, 37));
    // Row 4 lies in the upper half and row 32 in the lower one. The bright half must be on top, by
    // more than 60 grey levels, which fails if the orientation is ignored or applied the wrong way
    // round.
    EXPECT_GT(qGray(shown.pixel(14, 4)), qGray(shown.pixel(14, 32)) + 60);
}

// A movie's still fills the box turned to it, as a photo does: a portrait movie, and a
// landscape one stored with a quarter turn (a phone held upright), come out 72 x 120 on a
// 120 x 84 box, upright as a player shows them.
TEST_F(VMMediaBatchTest, PortraitMovieStillsFillTheTurnedBox)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) GTEST_SKIP() << "ffmpeg missing";
    // Declared before the exports so that the temporary files they leave behind can be listed at
    // the end.
    TVMTempFolderScope temp;
    FMedia.SetToolPaths(QString(), QString(), QString(), QString(), QString());
    const struct
    {
        QString Name;
        int Width, Height, Turn;
        QSize Still;
    } cases[] = {
        {QStringLiteral("portrait.mp4"), 96, 160, 0, {72, 120}},
        {QStringLiteral("upright.mp4"), 160, 96, 90, {72, 120}},
        {QStringLiteral("landscape.mp4"), 160, 96, 0, {120, 72}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString source = FDir.File(c.Name);
        ASSERT_TRUE(VMQuadrantMovie(source, c.Width, c.Height, c.Turn));
        TieBatchSaveInfos infos{Target(QStringLiteral("L"), FDir.File(c.Name + QStringLiteral(".jpg")), 120)};
        infos[0].AimHeight = 84;
        ASSERT_TRUE(FMedia.BatchSaveToFile(Source(source).get(), TVMExtType::extTypeMovie, infos, false));
        const QImage shown = VMDisplayed(infos[0].SavePath);
        EXPECT_EQ(shown.size(), c.Still);
        // A quarter turn clockwise shows the stored picture's bottom left at the top left.
        const QImage stored = VMQuadrantImage(c.Width, c.Height);
        const QImage upright = c.Turn == 90 ? stored.transformed(QTransform().rotate(90)) : stored;
        const std::array<QRgb, 4> expected = VMQuadrantCentres(upright), got = VMQuadrantCentres(shown);
        for (int q = 0; q < 4; ++q) EXPECT_TRUE(VMNearColour(got[q], expected[q], 60)) << "quadrant " << q;
    }
    // No temporary file may be left once the stills have been exported.
    EXPECT_TRUE(temp.Files().isEmpty()) << temp.Files().join(u' ').toStdString();
}

TEST_F(VMMediaBatchTest, CopyRecordSavesTheOriginalAgain)
{
    const QString source = MakePicture(FDir, QStringLiteral("src.jpg"), 400, 300, qRgb(0, 0, 0));
    const QString original = MakePicture(FDir, QStringLiteral("orig.png"), 123, 45, qRgb(1, 2, 3));
    TieBatchSaveInfo copy = Target(QStringLiteral("copy"), FDir.File(QStringLiteral("c/copy.png")), 10);
    // A copy record takes its picture from OriginalPath and not from the exported source. The aim
    // of 10 has no effect either, so the result keeps the original's 123 x 45.
    copy.Copy = true;
    copy.OriginalPath = original;
    TieBatchSaveInfos infos{copy};
    ASSERT_TRUE(FMedia.BatchSaveToFile(Source(source).get(), TVMExtType::extTypeJpeg, infos, false));
    EXPECT_EQ(SizeOf(copy.SavePath), QSize(123, 45));

    // With the original gone there is no fallback to the source picture: the target fails with its
    // own message.
    infos[0].OriginalPath = FDir.File(QStringLiteral("gone.png"));
    EXPECT_FALSE(FMedia._BatchSaveToFile(Source(source).get(), TVMExtType::extTypeJpeg, infos, false));
    EXPECT_EQ(infos[0].ErrorMessage, QStringLiteral("画像オブジェクトの取得に失敗"));
}

// --- effects, judged by what they do to simple pictures

TIEBitmap Edge()
{
    // The left half is 60 and the right half 180, with the step between columns 19 and 20. The
    // effect tests rely on these positions and values.
    TIEBitmap b(40, 20);
    b.Fill(qRgb(60, 60, 60));
    QPainter p(&b.Canvas());
    p.fillRect(20, 0, 20, 20, QColor(180, 180, 180));
    return b;
}

TEST(VMMediaEffectTest, OnlyTheAutoFlagsWork)
{
    TVMMedia media;
    TIEBitmap b = Edge();
    const TIEBitmap before = b;
    TieBatchSaveInfo info;
    // A strength without its flag changes nothing, and neither does the flag with a strength of 0
    // below. The tolerance of 0 demands equal pixels in both cases.
    info.Effect_Sharpen = 10;  // no Effect_AutoSharpen
    media.ApplyEffect(info, &b);
    EXPECT_TRUE(VMSameBitmap(&b, &before, 0));
    info.Effect_AutoSharpen = true;
    info.Effect_Sharpen = 0;
    media.ApplyEffect(info, &b);
    EXPECT_TRUE(VMSameBitmap(&b, &before, 0));
    // A null bitmap must simply be accepted; the test passes if the call returns.
    media.ApplyEffect(info, nullptr);
}

TEST(VMMediaEffectTest, SharpenAndUnsharpRaiseEdgeContrastOnly)
{
    TVMMedia media;
    for (int kind = 0; kind < 2; ++kind) {
        TIEBitmap b = Edge();
        TieBatchSaveInfo info;
        if (kind == 0) {
            info.Effect_AutoSharpen = true;
            info.Effect_Sharpen = 5;
        } else {
            info.Effect_AutoUnSharpen = true;
            info.Effect_UnSharpen_Radius = 2;
            info.Effect_UnSharpen_Amount = 1;
            // The step between the halves is 120, far above this threshold, so the edge is
            // sharpened.
            info.Effect_UnSharpen_Threshold = 3;
        }
        media.ApplyEffect(info, &b);
        EXPECT_LT(qRed(b.Pixel(19, 10)), 60) << kind;   // dark side of the edge darker
        EXPECT_GT(qRed(b.Pixel(20, 10)), 180) << kind;  // bright side brighter
        // Columns 2 and 37 are both 17 pixels away from the step, well beyond the radius of 2, so
        // their values must stay exactly as they were.
        EXPECT_EQ(qRed(b.Pixel(2, 10)), 60) << kind;    // flat parts stay
        EXPECT_EQ(qRed(b.Pixel(37, 10)), 180) << kind;
    }
}

TEST(VMMediaEffectTest, AutoWhiteAndEnhance)
{
    TVMMedia media;
    TIEBitmap cast(10, 10);
    cast.Fill(qRgb(200, 150, 100));
    // Both halves have the same cast, red to green to blue as 4 : 3 : 2, so one correction per
    // channel can make both grey. The painter is a temporary and is finished at the end of this
    // statement, before the effect uses the bitmap.
    QPainter(&cast.Canvas()).fillRect(0, 0, 5, 10, QColor(100, 75, 50));
    TieBatchSaveInfo white;
    white.Effect_AutoWhite = true;
    media.ApplyEffect(white, &cast);
    const QRgb p = cast.Pixel(7, 7);
    // Grey means equal channels; a difference of up to 2 is allowed for rounding.
    EXPECT_LE(std::abs(qRed(p) - qBlue(p)), 2);
    EXPECT_LE(std::abs(qRed(p) - qGreen(p)), 2);

    TIEBitmap flat(10, 10);
    flat.Fill(qRgb(110, 110, 110));
    QPainter(&flat.Canvas()).fillRect(0, 0, 5, 10, QColor(140, 140, 140));
    TieBatchSaveInfo enhance;
    enhance.Effect_AutoImageEnhance1 = true;
    media.ApplyEffect(enhance, &flat);
    // The halves start at 140 and 110, a difference of 30. The enhancement has to stretch it by
    // more than 20 levels, to over 50, with the left half still the brighter one.
    EXPECT_GT(qRed(flat.Pixel(1, 1)) - qRed(flat.Pixel(8, 8)), 30 + 20);
}

}  // namespace
