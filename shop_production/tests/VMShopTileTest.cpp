// Tile sheets: prints placed into the slots of a design, several per sheet, a print job per
// sheet, and the designs and sources that cannot be used.

#include "VMOrderTestSupport.h"
#include "VMShopPrintTestSupport.h"

#include "VMDPOF.h"
#include "VMException.h"
#include "VMFiles.h"
#include "VMIniFile.h"
#include "VMLogCapture.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace {

// A tile goods over a 200 x 100 design: a grey base, four 50 x 50 slots in a row (slot 1 under
// the "#" head, seen only through a 30 x 30 mask at (60, 10)), and a guide and an "@" layer
// that are dropped.
struct VMTileFixture : VMOrderFixture
{
    // Goods is looked up and Item is added in the constructor; the tests then work on these same
    // two objects, so a case reads the export's error text back from Item.
    TcmGoods* Goods = nullptr;
    TcmShopData* Item = nullptr;
    // Files hands out the source objects and Sources keeps the same pointers in the order they
    // were added, which is the order the slots are filled in.
    TVMFilesEx Files;
    QList<TVMFileEx*> Sources;
    TcmDPOFJobs Jobs;
    TVMIniFile FileIni;
    // The number of the next print job. The export moves it on by one per sheet, and it gives the
    // job its PID and its FileN section. PageIndex is passed by ExportPages alone.
    int PhotoIndex = 1;
    int PageIndex = 1;

    VMTileFixture()
    {
        Goods = Find(PrintA);
        // Sets the path only. The file appears when a test calls MakeDesign, so a case can just as
        // well leave it missing or put junk there.
        Goods->PrintTileSetting.PSDFile = Dir.File(QStringLiteral("design/tile.psd"));
        // Has to agree with the four Image_ layers that MakeDesign draws; the sheet counts
        // expected below come from dividing the placements by it.
        Goods->PrintTileSetting.ImageNum = 4;
        Item = Manager->Add();
        Item->OrderCode = QStringLiteral("261217-VLT-01-00001");
    }

    bool MakeDesign()
    {
        QDir().mkpath(Dir.File(QStringLiteral("design")));
        // The expected sheets hold just grey and source colours. A yellow placeholder, the blue
        // guide or the cyan note left on a sheet would pull it away from ExpectedTileSheet.
        return VMMakePsd(Goods->PrintTileSetting.PSDFile, QSize(200, 100), QStringLiteral("white"),
                         {{QStringLiteral("base"), QRect(0, 0, 200, 100), QStringLiteral("#808080")},
                          {QStringLiteral("Image_0"), QRect(0, 0, 50, 50), QStringLiteral("yellow")},
                          {QStringLiteral("#Image_1"), QRect(50, 0, 50, 50), QStringLiteral("yellow")},
                          {QStringLiteral("Mask_1"), QRect(60, 10, 30, 30), QStringLiteral("black")},
                          {QStringLiteral("Image_2"), QRect(100, 0, 50, 50), QStringLiteral("yellow")},
                          {QStringLiteral("Image_3"), QRect(150, 0, 50, 50), QStringLiteral("yellow")},
                          {QStringLiteral("!guide"), QRect(0, 0, 200, 100), QStringLiteral("blue")},
                          {QStringLiteral("@note"), QRect(0, 60, 200, 40), QStringLiteral("cyan")}});
    }

    // The job paths are relative to this folder: two steps up from MISC is order/, where $IMAGEX
    // lies.
    QString MiscDir() const { return Dir.File(QStringLiteral("order/o [Print PRA-B001] A/MISC/")); }
    QString ImageRoot() const { return Dir.File(QStringLiteral("order/$IMAGEX/PRA-B001_PRA-B001/")); }
    // Counts the sheets of one export from 0 and does not follow PhotoIndex: an export that starts
    // at photo 5 still writes 00000000.tile.jpg first.
    QString Sheet(int AIndex) const { return ImageRoot() + QStringLiteral("%1.tile.jpg").arg(AIndex, 8, 10, QChar(u'0')); }

    // A finished print of one colour as a tile source placed ANum times.
    TVMFileEx* AddSource(const QString& AName, QRgb AColour, int ANum = 1, QSize ASize = QSize(50, 50))
    {
        const QString path = Dir.File(QStringLiteral("prints/") + AName);
        QDir().mkpath(QFileInfo(path).path());
        QImage image(ASize, QImage::Format_RGB32);
        image.fill(AColour);
        // One flat colour at high quality loses little in this first JPEG pass, so the sheet can
        // be compared with the plain colour that was asked for.
        image.save(path, "JPEG", 95);
        return AddSourcePath(path, ANum);
    }
    // Does not look at the file, so a test can name a path that does not exist.
    TVMFileEx* AddSourcePath(const QString& APath, int ANum = 1)
    {
        TVMFileEx* file = Files.Add();
        file->SetPath(APath);
        file->Props().SetString(PrintA + QStringLiteral(".tilesource"), APath);
        // A count of 1 is left unset, so ordinary sources rely on the export's default. A count of
        // 0 is written, as a source that is never placed needs it.
        if (ANum != 1) file->Props().SetInteger(PrintA + QStringLiteral(".Num"), ANum);
        Sources << file;
        return file;
    }

    bool Export()
    {
        // Jobs, FileIni and PhotoIndex are the fixture's own, so the results are read from there
        // after the call.
        return Manager->ExportTile(Item, Goods, MiscDir(), Sources, ImageRoot(), Jobs, &FileIni, PhotoIndex);
    }
    // The custom-print pages' form: counts the page on success.
    bool ExportPages()
    {
        // PageIndex counts successful calls, not sheets: two sheets move PhotoIndex from 5 to 7
        // but PageIndex from 1 to 2.
        return Manager->ExportTileCP(Item, Goods, MiscDir(), Sources, ImageRoot(), Jobs, &FileIni, PhotoIndex,
                                     PageIndex);
    }
};

// Steps the hue by 40 degrees, so indexes 0 to 8 give nine different hues and index 9 would be the
// first one again.
QRgb TileColour(int AIndex)
{
    return QColor::fromHsv((AIndex * 40) % 360, 255, 220).rgb();
}

// The sheet that four sources of the given colours (none: an empty slot) give on the design.
QImage ExpectedTileSheet(const QList<std::optional<QRgb>>& ASlots)
{
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    QPainter painter(&image);
    for (int i = 0; i < ASlots.size(); ++i) {
        // An empty slot shows the grey base, not the design's yellow placeholder.
        if (!ASlots[i]) continue;
        // Slot 1 shows its print only inside the mask, with grey around it. The others start at 50
        // times their index, so slot 3 begins at x = 150.
        painter.fillRect(i == 1 ? QRect(60, 10, 30, 30) : QRect(50 * i, 0, 50, 50), *ASlots[i]);
    }
    return image;
}

TEST(VMShopTileTest, NineSourcesMakeThreeSheetsWithAJobEach)
{
    VMTileFixture f;
    ASSERT_TRUE(f.MakeDesign());
    // The first print is twice the slot size: it is shown at the slot's size.
    f.AddSource(QStringLiteral("p0.jpg"), TileColour(0), 1, QSize(100, 100));
    for (int i = 1; i < 9; ++i) f.AddSource(QStringLiteral("p%1.jpg").arg(i), TileColour(i));
    // Never placed, yet deleted with the others.
    f.AddSource(QStringLiteral("unused.jpg"), qRgb(0, 0, 0), 0);

    ASSERT_TRUE(f.Export());
    // Nine prints on four slots fill 4 + 4 + 1, so three sheets take the numbers 1 to 3 and leave
    // 4 as the next.
    EXPECT_EQ(f.PhotoIndex, 4);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(QFileInfo::exists(f.Sheet(i))) << i;
    EXPECT_FALSE(QFileInfo::exists(f.Sheet(3)));
    for (const TVMFileEx* source : f.Sources) EXPECT_FALSE(QFileInfo::exists(source->Path())) << source->Path().toStdString();

    const QList<QList<std::optional<QRgb>>> slots{{TileColour(0), TileColour(1), TileColour(2), TileColour(3)},
                                                  {TileColour(4), TileColour(5), TileColour(6), TileColour(7)},
                                                  {TileColour(8), std::nullopt, std::nullopt, std::nullopt}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QImage sheet(f.Sheet(i));
        ASSERT_EQ(sheet.size(), QSize(200, 100));
        // The prints went through JPEG twice, so the sheet is held to a signal-to-noise limit and
        // not to equal pixels.
        EXPECT_GT(VMPsnr(sheet, ExpectedTileSheet(slots[i])), 30.0);
        EXPECT_EQ(VMIdentifyQuality(f.Sheet(i)), 80);
    }

    // Fatal, because the loop below indexes the jobs.
    ASSERT_EQ(f.Jobs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TcmDPOFJob& job = f.Jobs[size_t(i)];
        const QString name = QStringLiteral("%1.tile.jpg").arg(i, 8, 10, QChar(u'0'));
        // Jobs count from 1 and file names from 0: the first sheet is 00000000.tile.jpg with PID 1
        // and section File1.
        EXPECT_EQ(job.PID, i + 1);
        EXPECT_EQ(job.QTY, 1);
        EXPECT_EQ(job.FMT, QStringLiteral("JFIF"));
        // NaN stands for a job without a date. It is unequal even to itself, so it needs isnan;
        // the ini section then has no Date key either.
        EXPECT_TRUE(std::isnan(job.Date));
        EXPECT_FALSE(job.ForceWriteDate);
        EXPECT_EQ(job.Path, QStringLiteral("..\\..\\$IMAGEX\\PRA-B001_PRA-B001\\") + name);
        EXPECT_EQ(job.Name, name);
        EXPECT_EQ(job.OrderNo, f.Item->OrderCode);
        EXPECT_EQ(job.SortString, f.Sheet(i));
        const QString section = QStringLiteral("File%1").arg(i + 1);
        EXPECT_EQ(f.FileIni.ReadString(section, QStringLiteral("RelativePath"), QString()), job.Path);
        EXPECT_EQ(f.FileIni.ReadString(section, QStringLiteral("Name"), QString()), name);
        EXPECT_EQ(f.FileIni.ReadInteger(section, QStringLiteral("Quantity"), 0), 1);
        EXPECT_FALSE(f.FileIni.KeyExists(section, QStringLiteral("Date")));
    }
    EXPECT_FALSE(f.FileIni.SectionExists(QStringLiteral("File4")));
}

TEST(VMShopTileTest, RepeatedSheetsAreCopiesAndSourcesLoadUpright)
{
    VMTileFixture f;
    ASSERT_TRUE(f.MakeDesign());
    // Upside down by its EXIF orientation: the slot shows it turned back.
    const QString turned = f.Dir.File(QStringLiteral("prints/turned.jpg"));
    QDir().mkpath(QFileInfo(turned).path());
    ASSERT_TRUE(VMConvert(VMQuadrantArguments(50, 50), turned));
    ASSERT_TRUE(VMSetExifOrientation(turned, 3));
    f.AddSourcePath(turned, 8);
    // Starting away from 1 shows that the export goes on from the caller's number: eight
    // placements make two sheets, with PIDs 5 and 6.
    f.PhotoIndex = 5;

    ASSERT_TRUE(f.ExportPages());
    EXPECT_EQ(f.PhotoIndex, 7);
    EXPECT_EQ(f.PageIndex, 2);
    ASSERT_EQ(f.Jobs.size(), 2u);
    EXPECT_EQ(QList<int>({f.Jobs[0].PID, f.Jobs[1].PID}), QList<int>({5, 6}));
    EXPECT_TRUE(f.FileIni.SectionExists(QStringLiteral("File6")));
    EXPECT_FALSE(QFileInfo::exists(f.Sheet(2)));
    // Both sheets hold the same four prints. Equal bytes show that the second file matches the
    // first exactly, not just in looks.
    EXPECT_EQ(VMOrderFixture::ReadBytes(f.Sheet(1)), VMOrderFixture::ReadBytes(f.Sheet(0)));
    EXPECT_FALSE(QFileInfo::exists(turned));

    const QImage sheet(f.Sheet(0));
    ASSERT_FALSE(sheet.isNull());
    // Slot 0's top left quadrant is the picture's bottom right one.
    EXPECT_TRUE(VMNearColour(sheet.pixel(10, 10), kQuadrantColours[3], 24));
    // The sample points lie well inside a quadrant, away from the borders at 25, and the tolerance
    // of 24 takes up the JPEG loss. The next point, x = 160, is in slot 3.
    EXPECT_TRUE(VMNearColour(sheet.pixel(40, 40), kQuadrantColours[0], 24));
    EXPECT_TRUE(VMNearColour(sheet.pixel(160, 10), kQuadrantColours[3], 24));
}

// A customer's count far above what an order may ask places the print 999 times at most (one
// log line): with four slots, 249 full sheets (copies of the first) and a last one that the
// next source completes; a job per sheet, and never a list of the count's length.
TEST(VMShopTileTest, AHugeCountIsPlacedAtMost999Times)
{
    // The second value is the largest int: adding even one more placement to it before the limit
    // is applied would overflow.
    for (const int num : {20000, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(num);
        VMTileFixture f;
        ASSERT_TRUE(f.MakeDesign());
        f.AddSource(QStringLiteral("p0.jpg"), TileColour(0), num);
        f.AddSource(QStringLiteral("p1.jpg"), TileColour(1));
        VMLogCapture log;

        ASSERT_TRUE(f.Export());
        // 999 + 1 placements on four slots are 250 sheets. 999 is 249 x 4 + 3, so the last sheet
        // has three of the first print and one of the second.
        EXPECT_EQ(QDir(f.ImageRoot()).entryList(QDir::Files).size(), 250);
        EXPECT_TRUE(QFileInfo::exists(f.Sheet(249)));
        ASSERT_EQ(f.Jobs.size(), 250u);
        EXPECT_EQ(f.PhotoIndex, 251);
        EXPECT_EQ(f.FileIni.SectionCount(), 250);
        EXPECT_EQ(VMOrderFixture::ReadBytes(f.Sheet(248)), VMOrderFixture::ReadBytes(f.Sheet(0)));
        EXPECT_GT(VMPsnr(QImage(f.Sheet(249)),
                         ExpectedTileSheet({TileColour(0), TileColour(0), TileColour(0), TileColour(1)})),
                  30.0);
        const QStringList clamped = log.Messages().filter(QStringLiteral("clamped to 999"));
        ASSERT_EQ(clamped.size(), 1);
        EXPECT_EQ(clamped[0], PrintA + QStringLiteral(".Num %1 clamped to 999").arg(num));
        for (const TVMFileEx* source : f.Sources) EXPECT_FALSE(QFileInfo::exists(source->Path()));
    }
}

TEST(VMShopTileTest, AMissingSourceRaisesAndKeepsTheSheetsBefore)
{
    VMTileFixture f;
    ASSERT_TRUE(f.MakeDesign());
    // Four of these five fill sheet 0 and the fifth opens sheet 1, which the missing sixth source
    // then stops before it is written.
    for (int i = 0; i < 5; ++i) f.AddSource(QStringLiteral("p%1.jpg").arg(i), TileColour(i));
    const QString missing = f.Dir.File(QStringLiteral("prints/gone.jpg"));
    f.AddSourcePath(missing);
    try {
        f.Export();
        // Reached when the export returns at all, with true or false.
        FAIL() << "no exception";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("tile source is not found -> ") + missing);
    }
    EXPECT_TRUE(QFileInfo::exists(f.Sheet(0)));
    EXPECT_FALSE(QFileInfo::exists(f.Sheet(1)));
    EXPECT_EQ(f.Jobs.size(), 1u);
    // The sources are deleted only when the whole export succeeds, so the prints already on sheet
    // 0 are still there for another run.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(QFileInfo::exists(f.Sources[i]->Path())) << i;
}

TEST(VMShopTileTest, DesignsAndSourcesThatDoNotLoadGiveFalse)
{
    const auto huge = [](const QString& APath) {
        // A header that claims 30000 x 30000 pixels, nothing after it.
        QByteArray head("8BPS\0\1\0\0\0\0\0\0\0\3", 14);
        // Written high byte first: 30000 is 0x7530 and gives the bytes 00 00 75 30.
        for (const quint32 v : {30000u, 30000u})
            head.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
        // The length is given because the text holds zero bytes, at which a plain C string would
        // end.
        head.append("\0\x08\0\x03", 4);
        VMOrderFixture::WriteBytes(APath, head);
    };
    const struct
    {
        const char* Case;
        std::function<void(VMTileFixture&)> Prepare;
        QString Message;  // followed by the path
        // Tells which path ends the message: the design's when true, the first source's when
        // false.
        bool DesignFault;
    } cases[] = {
        {"missing design", [](VMTileFixture&) {}, QStringLiteral("tile design load failed -> "), true},
        {"corrupt design",
         [](VMTileFixture& f) { f.WriteBytes(f.Goods->PrintTileSetting.PSDFile, "8BPS and then nothing useful"); },
         QStringLiteral("tile design load failed -> "), true},
        {"huge design", [&](VMTileFixture& f) { huge(f.Goods->PrintTileSetting.PSDFile); },
         QStringLiteral("tile design load failed -> "), true},
        {"source that does not decode",
         [](VMTileFixture& f) {
             // Inside this lambda a failed assertion leaves only the lambda; the case itself would
             // go on.
             ASSERT_TRUE(f.MakeDesign());
             f.WriteBytes(f.Sources[0]->Path(), "not a picture");
         },
         QStringLiteral("tile source load failed -> "), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        VMTileFixture f;
        // Added before Prepare runs, because the last case overwrites this source's file.
        f.AddSource(QStringLiteral("p0.jpg"), TileColour(0));
        c.Prepare(f);
        VMLogCapture log;
        EXPECT_FALSE(f.ExportPages());
        EXPECT_EQ(f.PageIndex, 1);
        const QString path = c.DesignFault ? f.Goods->PrintTileSetting.PSDFile : f.Sources[0]->Path();
        EXPECT_EQ(f.Item->LastErrorMessage, c.Message + path);
        EXPECT_TRUE(log.Lines().filter(c.Message + path).size() == 1) << log.Lines().join(u'\n').toStdString();
        // A failed load leaves no trace: no sheet, job or ini section, the photo number unmoved
        // and the source still on disk.
        EXPECT_FALSE(QFileInfo::exists(f.Sheet(0)));
        EXPECT_TRUE(f.Jobs.empty());
        EXPECT_EQ(f.FileIni.SectionCount(), 0);
        EXPECT_EQ(f.PhotoIndex, 1);
        EXPECT_TRUE(QFileInfo::exists(f.Sources[0]->Path()));
    }
}

}  // namespace
