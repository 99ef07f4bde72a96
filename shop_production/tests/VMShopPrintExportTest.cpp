// Print export of a goods: print names and folders, sources, dates, resolutions, edited
// prints with their overlays, files.ini and AUTPRINT.MRK, bundle goods, bad input.

#include "VMShop.h"

#include "VMCatalog.h"
#include "VMDPOF.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMLayers.h"
#include "VMMedia.h"
#include "VMLogCapture.h"
#include "VMMediaLib.h"
#include "VMMediaTestFiles.h"
#include "VMOrderTestSupport.h"
#include "VMShopPrintTestSupport.h"
#include "VMShopDisc.h"

#include "VERarDateTime.h"
#include "VERarPath.h"
#include "VMIniFile.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTime>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString OrderName = u"250301-A1B-01-00001"_s;
const QString DpofFolder = u"o [Print PRA-B001] Print PRA-B001 (PRA-B001)/"_s;
const QString ImageFolder = u"$IMAGEX/PRA-B001_PRA-B001/"_s;

class VMShopPrintExportTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TcmShopDataManager& M = *F.Manager;
    TcmShopData* Order = nullptr;
    TcmGoods* G = nullptr;
    QString Code;
    TVMFilesEx Files;

    void SetUp() override
    {
        M.SetClock([] { return QDateTime(QDate(2025, 3, 4), QTime(12, 0)); });
        Order = M.Add();
        Order->SetRootDir(F.Root() + OrderName + u'/');
        Order->OrderCode = OrderName;
        Order->UserName = u"Taro"_s;
        QDir().mkpath(Order->FileDir());
        G = F.Find(PrintA);
        ASSERT_TRUE(G);
        Code = G->GoodsCode();
        SetPrint(12, 120, 60);
    }

    // The goods' resolution and base size in pixels.
    void SetPrint(int ADPM, int AWidth, int AHeight) const
    {
        G->PrintSetting.DPM = ADPM;
        G->PrintSetting.BaseWidth = AWidth;
        G->PrintSetting.BaseHeight = AHeight;
    }

    QString Root() const { return Order->ExportDir(); }
    QString DpofRoot() const { return Root() + DpofFolder; }
    QString ImageRoot() const { return Root() + ImageFolder; }

    // A plain colour picture saved as APath (JPEG, PNG or TIFF by the extension).
    static void Picture(const QString& APath, int AWidth, int AHeight, QRgb AColour = qRgb(200, 30, 30))
    {
        QDir().mkpath(QFileInfo(APath).path());
        TIEBitmap bitmap(AWidth, AHeight);
        bitmap.Fill(AColour);
        ASSERT_TRUE(VMSaveImage(&bitmap, APath, 95, false, TieJPEGColorSpace::jcssRGB)) << APath.toStdString();
    }

    // An order file in $FILE with the goods selected; its display name when given.
    TVMFileEx* AddFile(const QString& AFileName, const QString& AName = QString(), int AWidth = 40, int AHeight = 20)
    {
        const QString path = Order->FileDir() + AFileName;
        if (AFileName.endsWith(u".jpg"_s, Qt::CaseInsensitive)) Picture(path, AWidth, AHeight);
        else if (!QFileInfo::exists(path)) F.WriteBytes(path, "not a picture");
        TVMFileEx* file = Files.Add();
        file->SetPath(path);
        file->SetDate(VMQDateTimeToDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))));
        file->Props().SetString(u"Name"_s, AName.isEmpty() ? AFileName : AName);
        file->Props().SetBoolean(Code + u".Selected"_s, true);
        file->Props().SetInteger(Code + u".Num"_s, 1);
        return file;
    }

    void Edit(TVMFileEx* AFile, int AX, int AY, int AWidth, int AHeight) const
    {
        TVMProperties& p = AFile->Props();
        p.SetBoolean(Code + u".Edited"_s, true);
        p.SetInteger(Code + u".Edit_X"_s, AX);
        p.SetInteger(Code + u".Edit_Y"_s, AY);
        p.SetInteger(Code + u".Edit_Width"_s, AWidth);
        p.SetInteger(Code + u".Edit_Height"_s, AHeight);
    }

    bool Export() { return M.ExportGoodsOfPrint(Order, G, &Files, DpofRoot(), ImageRoot(), false, false, nullptr, {}); }

    // The prints of a print folder, sorted by name.
    QStringList Prints(const QString& AFolder = u"101VELTM"_s) const
    {
        return QDir(ImageRoot() + AFolder).entryList(QDir::Files, QDir::Name);
    }
    QString Dpof() const { return QString::fromLatin1(F.ReadBytes(DpofRoot() + u"MISC/AUTPRINT.MRK"_s)); }
    std::unique_ptr<TVMIniFile> FilesIni() const { return std::make_unique<TVMIniFile>(DpofRoot() + u"files.ini"_s); }
};

// Display names as print names: plain names of up to 12 single-byte characters stay; long,
// double-byte, duplicate and path-like names, and names a Windows share refuses or mangles,
// take the next free number.
TEST_F(VMShopPrintExportTest, PrintNamesFollowDisplayNamesWhereSafe)
{
    struct Case
    {
        QString FileName, Name, Print;
    };
    const QList<Case> cases = {
        {u"a.jpg"_s, u"ABCDEFGH.jpg"_s, u"ABCDEFGH.jpg"_s},     // 12 characters
        {u"b.jpg"_s, u"ABCDEFGHI.jpg"_s, u"00000000.jpg"_s},    // 13 characters
        {u"c.jpg"_s, u"写真.jpg"_s, u"00000001.jpg"_s},          // double-byte
        {u"d.jpg"_s, u"ABCDEFGH.jpg"_s, u"00000002.jpg"_s},     // taken by the first
        {u"e.jpg"_s, u"../up.jpg"_s, u"00000003.jpg"_s},        // leaves the folder
        {u"f.jpg"_s, u".."_s, u"00000004.jpg"_s},
        {u"g.jpg"_s, u"x\\y.jpg"_s, u"00000005.jpg"_s},
        // Not plain for a minilab's share: control characters, device names.
        {u"h.jpg"_s, u"a\tb.jpg"_s, u"00000006.jpg"_s},
        {u"i.jpg"_s, u"CON.jpg"_s, u"00000007.jpg"_s},
        {u"j.jpg"_s, u"com1.jpg"_s, u"00000008.jpg"_s},
        {u"k.jpg"_s, u"Lpt9"_s, u"00000009.jpg"_s},
        {u"l.jpg"_s, u"nul.x.jpg"_s, u"00000010.jpg"_s},
        {u"m.jpg"_s, u"CONSOLE.jpg"_s, u"CONSOLE.jpg"_s},    // only the device names
        {u"n.jpg"_s, u"COM0X.jpg"_s, u"COM0X.jpg"_s},
        {u"IMG_7.jpg"_s, u"IMG_7.JPEG"_s, u"IMG_7.jpg"_s},      // the source's extension
    };
    for (const Case& c : cases) AddFile(c.FileName, c.Name);
    ASSERT_TRUE(Export());

    QStringList expected;
    for (const Case& c : cases) expected << c.Print;
    expected.sort();
    EXPECT_EQ(Prints(), expected);
    EXPECT_FALSE(QFileInfo::exists(ImageRoot() + u"up.jpg"_s));
    EXPECT_EQ(QDir(ImageRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"101VELTM"_s});

    // The jobs keep the display names; files.ini lists the prints in export order.
    const auto ini = FilesIni();
    EXPECT_EQ(ini->ReadInteger(u":Info"_s, u"FileNum"_s, -1), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QString section = u"File%1"_s.arg(i + 1);
        EXPECT_EQ(ini->ReadString(section, u"Name"_s, {}), cases[i].Name) << i;
        EXPECT_EQ(ini->ReadString(section, u"RelativePath"_s, {}),
                  u"..\\..\\$IMAGEX\\PRA-B001_PRA-B001\\101VELTM\\"_s + cases[i].Print);
        EXPECT_EQ(ini->ReadInteger(section, u"Quantity"_s, 0), 1);
    }
}

// Without ExpOriginalNameUseAsPossible every print keeps its source's name in 101VELTM; with
// it the group code picks the folder.
TEST_F(VMShopPrintExportTest, GroupCodesPickThePrintFolder)
{
    AddFile(u"a.jpg"_s)->Props().SetInteger(u"GroupCode"_s, 0);
    AddFile(u"b.jpg"_s)->Props().SetInteger(u"GroupCode"_s, 1);
    AddFile(u"c.jpg"_s, u"VERY LONG NAME.jpg"_s)->Props().SetInteger(u"GroupCode"_s, 2);
    ASSERT_TRUE(Export());
    EXPECT_EQ(Prints(u"101VELTM"_s), QStringList{u"a.jpg"_s});
    EXPECT_EQ(Prints(u"102VELTM"_s), QStringList{u"b.jpg"_s});
    EXPECT_EQ(Prints(u"103VELTM"_s), QStringList{u"00000000.jpg"_s});
    EXPECT_TRUE(QDir(Order->MetaExportDir() + u"102VELTM"_s).exists());

    M.ExpOriginalNameUseAsPossible = false;
    ASSERT_TRUE(Export());
    EXPECT_EQ(Prints(), (QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}));
    EXPECT_EQ(QDir(ImageRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{u"101VELTM"_s});
}

// Sources: the goods' exported image first (.tif, .png, .jpg), else the order file when it is
// a picture kind; other files give no print and no job. TIFF prints are "TIFF" jobs.
TEST_F(VMShopPrintExportTest, SourcesAndFilesWithoutImage)
{
    AddFile(u"notes.txt"_s);
    AddFile(u"clip.mov"_s);
    Picture(Order->ImageDir() + Code + u"/clip.png"_s, 30, 20);
    AddFile(u"raw.txt"_s);
    Picture(Order->ImageDir() + Code + u"/raw.tif"_s, 30, 20);
    AddFile(u"photo.jpg"_s);
    ASSERT_TRUE(Export());

    EXPECT_EQ(Prints(), (QStringList{u"clip.png"_s, u"photo.jpg"_s, u"raw.tif"_s}));
    EXPECT_EQ(FilesIni()->ReadInteger(u":Info"_s, u"FileNum"_s, -1), 3);
    const QString dpof = Dpof();
    EXPECT_EQ(dpof.count(u"[JOB]"_s), 3);
    EXPECT_EQ(dpof.count(u"IMG FMT = TIFF"_s), 1);
    EXPECT_EQ(dpof.count(u"IMG FMT = JFIF"_s), 2);
    // Sorted by path, numbered from 1, paths relative to MISC with "/".
    EXPECT_TRUE(dpof.contains(u"PRT PID = 001"_s));
    EXPECT_TRUE(dpof.contains(u"<IMG SRC = \"../../$IMAGEX/PRA-B001_PRA-B001/101VELTM/clip.png\">"_s)) << dpof.toStdString();
}

// A job carries a date only with "<code>.DatePrint" on a goods that is not an extend goods.
TEST_F(VMShopPrintExportTest, DatesOnlyWhereDatePrintAndNoExtend)
{
    struct Case
    {
        bool DatePrint, Extend, HasDate;
    };
    for (const Case& c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        Files.Clear();
        TVMFileEx* file = AddFile(u"a.jpg"_s);
        file->Props().SetDateTime(u"Date"_s, VMQDateTimeToDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 0))));
        file->Props().SetBoolean(Code + u".DatePrint"_s, c.DatePrint);
        G->PrintSetting.IsExtend = c.Extend;
        ASSERT_TRUE(Export());
        const auto ini = FilesIni();
        EXPECT_EQ(ini->KeyExists(u"File1"_s, u"Date"_s), c.HasDate) << c.DatePrint << c.Extend;
        if (c.HasDate) {
            EXPECT_EQ(ini->ReadString(u"File1"_s, u"Date"_s, {}), u"2024/05/06 10:00:00"_s);
        }
        EXPECT_EQ(Dpof().contains(u"CFG DSC = \"2024.05.06\""_s), c.HasDate);
    }
}

// Edited prints: the picture in its edit frame over the background colour, at the reduced
// resolution of the goods; a turned canvas swaps the sides.
TEST_F(VMShopPrintExportTest, EditedPrintsAtTheReducedResolution)
{
    struct Case
    {
        int DPM, Width, Height;
        bool Rotate;
        QSize Print;
    };
    const QList<Case> cases = {
        {20, 200, 100, false, {120, 60}},  // 16 to 23: DPM16to (12)
        {24, 240, 120, false, {240, 120}}, // 24 stays at DPM24to (24)
        {30, 300, 150, false, {240, 120}}, // above: DPM24to
        {12, 120, 60, false, {120, 60}},   // below 16: kept
        {20, 200, 100, true, {60, 120}},
    };
    for (const Case& c : cases) {
        SetPrint(c.DPM, c.Width, c.Height);
        Files.Clear();
        TVMFileEx* file = AddFile(u"a.jpg"_s, {}, 80, 80);
        // Left half: the picture; right half: blue (a colour reference, red in the low byte).
        const int w = c.Rotate ? c.Height : c.Width, h = c.Rotate ? c.Width : c.Height;
        Edit(file, 0, 0, w / 2, h);
        file->Props().SetColor(Code + u".Edit_BGColor"_s, 0xFF0000);
        file->Props().SetBoolean(Code + u".RotateCanvas"_s, c.Rotate);
        ASSERT_TRUE(Export()) << c.DPM;
        const QImage print(ImageRoot() + u"101VELTM/a.jpg"_s);
        ASSERT_EQ(print.size(), c.Print) << c.DPM << c.Rotate;
        EXPECT_TRUE(VMNearColour(print.pixel(c.Print.width() / 4, c.Print.height() / 2), qRgb(200, 30, 30), 12));
        EXPECT_TRUE(VMNearColour(print.pixel(c.Print.width() * 3 / 4, c.Print.height() / 2), qRgb(0, 0, 255), 12));
    }
}

// The picture fills its edit frame upright (EXIF orientation 6 turns it), whatever size
// it is decoded at; the rest of the canvas is the background colour.
TEST_F(VMShopPrintExportTest, PictureFillsItsEditFrameUpright)
{
    TVMFileEx* file = AddFile(u"turned.jpg"_s);
    ASSERT_TRUE(VMConvert(VMQuadrantArguments(1600, 1200), file->Path()));
    ASSERT_TRUE(VMSetExifOrientation(file->Path(), 6));
    Edit(file, 10, 5, 30, 40);
    file->Props().SetColor(Code + u".Edit_BGColor"_s, 0x404040);
    ASSERT_TRUE(Export());
    const QImage print(ImageRoot() + u"101VELTM/turned.jpg"_s);
    ASSERT_EQ(print.size(), QSize(120, 60));
    // Upright: blue, red / white, green.
    EXPECT_TRUE(VMNearColour(print.pixel(17, 14), kQuadrantColours[2], 40));
    EXPECT_TRUE(VMNearColour(print.pixel(32, 14), kQuadrantColours[0], 40));
    EXPECT_TRUE(VMNearColour(print.pixel(17, 36), kQuadrantColours[3], 40));
    EXPECT_TRUE(VMNearColour(print.pixel(32, 36), kQuadrantColours[1], 40));
    EXPECT_TRUE(VMNearColour(print.pixel(80, 30), qRgb(64, 64, 64), 12));
    EXPECT_TRUE(VMNearColour(print.pixel(25, 52), qRgb(64, 64, 64), 12));
}

// Unedited prints: reduced to fit the print at DPM16to when that is below 16 (whatever the
// goods' own resolution), else copied byte for byte.
TEST_F(VMShopPrintExportTest, UneditedPrintsReducedOrCopied)
{
    struct Case
    {
        int GoodsDPM, DPM16to;
        bool Copied;
    };
    for (const Case& c : {Case{20, 12, false}, Case{12, 12, false}, Case{20, 16, true}, Case{12, 20, true}}) {
        SetPrint(c.GoodsDPM, 10 * c.GoodsDPM, 5 * c.GoodsDPM);
        M.DPM16to = c.DPM16to;
        Files.Clear();
        AddFile(u"a.jpg"_s, {}, 400, 100);
        ASSERT_TRUE(Export());
        const QString print = ImageRoot() + u"101VELTM/a.jpg"_s;
        if (c.Copied) {
            EXPECT_EQ(F.ReadBytes(print), F.ReadBytes(Order->FileDir() + u"a.jpg"_s));
        } else {
            // Fitted into 10 x 5 mm at 12 dots per mm, aspect kept.
            EXPECT_EQ(QImage(print).size(), QSize(120, 30)) << c.GoodsDPM;
            EXPECT_EQ(VMIdentifyQuality(print), 80);
        }
    }
}

// A saved overlay is merged on top unless its bottom layer is a base ("base", any case); the
// overlay named by "<code>.Overlay" is taken only as a plain name inside $OVERLAY.
TEST_F(VMShopPrintExportTest, SavedOverlaysAndTheirNames)
{
    const auto overlay = [](const QString& APath, const QString& ABottomName) {
        TImageEnView view;
        view.Width = view.LoadedWidth = 120;
        view.Height = view.LoadedHeight = 60;
        TIELayer* layer = view.LayersAdd();
        layer->Name = ABottomName;
        layer->PosX = 60;
        layer->Width = 60;
        layer->Height = 60;
        layer->Bitmap.Allocate(60, 60);
        layer->Bitmap.Fill(qRgb(0, 200, 0));
        QDir().mkpath(QFileInfo(APath).path());
        ASSERT_TRUE(VMSaveViewState(&view, APath));
    };
    overlay(Order->OverlayDir() + Code + u".a.ievs"_s, u"Frame"_s);  // the default name
    overlay(Order->OverlayDir() + u"based.ievs"_s, u"base"_s);
    overlay(Order->OverlayDir() + u"named.ievs"_s, u"Frame"_s);
    overlay(Order->RootDir() + u"outside.ievs"_s, u"Frame"_s);
    overlay(Order->OverlayDir() + Code + u".d.ievs"_s, u"BASE"_s);

    struct Case
    {
        QString File, Overlay;
        bool Merged;
    };
    const QList<Case> cases = {
        {u"a.jpg"_s, {}, true},
        {u"b.jpg"_s, u"based.ievs"_s, false},
        {u"c.jpg"_s, u"named.ievs"_s, true},
        {u"d.jpg"_s, u"../outside.ievs"_s, false},  // refused: the default (a "BASE") is taken
    };
    for (const Case& c : cases) {
        TVMFileEx* file = AddFile(c.File, {}, 120, 60);
        Edit(file, 0, 0, 120, 60);
        if (!c.Overlay.isEmpty()) file->Props().SetString(Code + u".Overlay"_s, c.Overlay);
    }
    ASSERT_TRUE(Export());
    for (const Case& c : cases) {
        const QImage print(ImageRoot() + u"101VELTM/"_s + c.File);
        ASSERT_FALSE(print.isNull()) << c.File.toStdString();
        EXPECT_TRUE(VMNearColour(print.pixel(20, 30), qRgb(200, 30, 30), 12)) << c.File.toStdString();
        EXPECT_EQ(VMNearColour(print.pixel(100, 30), qRgb(0, 200, 0), 12), c.Merged) << c.File.toStdString();
    }
    // No PSD for a goods that needs no overlay.
    EXPECT_TRUE(QDir(ImageRoot() + u"101VELTM"_s).entryList({u"*.psd"_s}).isEmpty());
}

// A merged saved overlay of a goods that needs overlays leaves a layered PSD beside the
// print, renamed with it; without such an overlay, or with ExpExportThePSD off, none.
TEST_F(VMShopPrintExportTest, LayeredPsdBesideMergedOverlays)
{
    G->PrintSetting.AllowFrame = true;  // the goods needs overlays
    TImageEnView saved;
    saved.Width = saved.LoadedWidth = 120;
    saved.Height = saved.LoadedHeight = 60;
    TIELayer* frame = saved.LayersAdd();
    frame->Name = u"Frame"_s;
    frame->Width = 120;
    frame->Height = 10;
    frame->Bitmap.Allocate(120, 10);
    frame->Bitmap.Fill(qRgb(0, 200, 0));
    QDir().mkpath(Order->OverlayDir());
    ASSERT_TRUE(VMSaveViewState(&saved, Order->OverlayDir() + Code + u".a.ievs"_s));

    struct Case
    {
        bool ExportPsd;
        QString File, Name;
        QStringList Files;
    };
    const QList<Case> cases = {
        {true, u"a.jpg"_s, u"SHOW.jpg"_s, {u"SHOW.jpg"_s, u"SHOW.psd"_s}},
        {false, u"a.jpg"_s, u"SHOW.jpg"_s, {u"SHOW.jpg"_s}},
        {true, u"b.jpg"_s, u"b.jpg"_s, {u"b.jpg"_s}},  // no saved overlay
    };
    for (const Case& c : cases) {
        M.ExpExportThePSD = c.ExportPsd;
        Files.Clear();
        Edit(AddFile(c.File, c.Name, 120, 60), 0, 0, 120, 60);
        ASSERT_TRUE(Export()) << c.File.toStdString();
        EXPECT_EQ(Prints(), c.Files) << c.File.toStdString() << c.ExportPsd;
    }
    M.ExpExportThePSD = true;
    Files.Clear();
    Edit(AddFile(u"a.jpg"_s, u"SHOW.jpg"_s, 120, 60), 0, 0, 120, 60);
    ASSERT_TRUE(Export());
    const std::unique_ptr<TImageEnView> psd = VMCreateViewFromPSD(ImageRoot() + u"101VELTM/SHOW.psd"_s);
    ASSERT_NE(psd, nullptr);
    QStringList names;
    for (int i = 0; i < psd->LayersCount(); ++i) names << psd->Layer(i)->Name;
    EXPECT_TRUE(names.contains(u"Image_0"_s)) << names.join(u',').toStdString();
    EXPECT_TRUE(names.contains(u"Frame"_s)) << names.join(u',').toStdString();
}

// Without a saved overlay the manager's catalog builds one from the edit values (a frame
// here); without a catalog the print has none.
TEST_F(VMShopPrintExportTest, OverlayBuiltFromTheEditValues)
{
    G->PrintSetting.AllowFrame = true;
    M.ExpExportThePSD = false;
    TVMCatalog catalog;
    for (TVMCatalog* used : {&catalog, static_cast<TVMCatalog*>(nullptr)}) {
        M.Catalog = used;
        Files.Clear();
        TVMFileEx* file = AddFile(u"a.jpg"_s, {}, 120, 60);
        Edit(file, 0, 0, 120, 60);
        file->Props().SetColor(Code + u".Edit_FrameColor"_s, 0x00C800);
        file->Props().SetInteger(Code + u".Edit_FrameU"_s, 10);
        file->Props().SetByte(Code + u".Edit_FrameAlpha"_s, 255);
        ASSERT_TRUE(Export());
        const QImage print(ImageRoot() + u"101VELTM/a.jpg"_s);
        EXPECT_EQ(VMNearColour(print.pixel(60, 4), qRgb(0, 200, 0), 12), used != nullptr);
        EXPECT_TRUE(VMNearColour(print.pixel(60, 40), qRgb(200, 30, 30), 12));
    }
    M.Catalog = nullptr;
}

// Edit sizes, pictures and overlays that cannot be used end the export with false and the
// message; nothing is written outside the order folder.
TEST_F(VMShopPrintExportTest, BadInputEndsTheExport)
{
    struct Case
    {
        QString Name;
        QSize Edit;
        bool Picture;
        QString Message;
    };
    const QList<Case> cases = {
        {u"zero width"_s, {0, 50}, true, u"編集後サイズが大きすぎます。"_s},
        {u"negative height"_s, {50, -5}, true, u"編集後サイズが大きすぎます。"_s},
        {u"too large"_s, {60000, 60000}, true, u"編集後サイズが大きすぎます。"_s},
        {u"undecodable"_s, {60, 60}, false, u"シート画像の読み込みに失敗しました。"_s},
    };
    for (const Case& c : cases) {
        Files.Clear();
        TVMFileEx* file = AddFile(u"a.jpg"_s);
        if (!c.Picture) F.WriteBytes(file->Path(), QByteArray("\xFF\xD8\xFF\xE0 broken", 12));
        Edit(file, 0, 0, c.Edit.width(), c.Edit.height());
        VMLogCapture log;
        EXPECT_FALSE(Export()) << c.Name.toStdString();
        EXPECT_TRUE(log.Messages().contains(c.Message)) << c.Name.toStdString();
        EXPECT_TRUE(Prints().isEmpty()) << c.Name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(DpofRoot() + u"MISC/AUTPRINT.MRK"_s));
    }
    // An unedited picture that does not decode, to be reduced.
    Files.Clear();
    F.WriteBytes(AddFile(u"b.jpg"_s)->Path(), "garbage");
    EXPECT_FALSE(Export());
    // A corrupt saved overlay is no overlay: the print goes on.
    Files.Clear();
    F.WriteBytes(Order->OverlayDir() + Code + u".c.ievs"_s, "PK\x03\x04 broken");
    Edit(AddFile(u"c.jpg"_s, {}, 60, 60), 0, 0, 120, 60);
    EXPECT_TRUE(Export());
    EXPECT_EQ(QDir(F.Root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{OrderName});
}

// The export folders are deleted with all they hold: a folder that is not strictly inside the
// order folder, by its own path, by ".." or through a link, is refused before anything goes.
TEST_F(VMShopPrintExportTest, ExportFoldersOutsideTheOrderAreRefused)
{
    const QString victim = F.Root() + u"victim/"_s;
    struct Case
    {
        const char* Name;
        QString DpofRoot, ImageRoot;
        bool LinkedImageExport;  // $IMAGEX a link to the folder beside the order
    } const cases[] = {
        {"DPOF root beside the order", victim, ImageRoot(), false},
        {"image root up by ..", DpofRoot(), Root() + u"$IMAGEX/../../victim/"_s, false},
        {"DPOF root the order folder", Root(), ImageRoot(), false},
        {"image root through a link", DpofRoot(), ImageRoot(), true},
    };
    AddFile(u"a.jpg"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        F.WriteBytes(victim + u"keep.txt"_s, "keep");
        F.WriteBytes(victim + u"PRA-B001_PRA-B001/keep.txt"_s, "keep");
        QDir(Order->ImageExportDir()).removeRecursively();
        QFile::remove(VMExcludePathDelimiter(Order->ImageExportDir()));
        if (c.LinkedImageExport) {
            ASSERT_TRUE(QFile::link(VMExcludePathDelimiter(victim), VMExcludePathDelimiter(Order->ImageExportDir())));
        }
        F.WriteBytes(Order->FileDir() + u"keep.txt"_s, "keep");
        EXPECT_FALSE(M.ExportGoodsOfPrint(Order, G, &Files, c.DpofRoot, c.ImageRoot, false, false, nullptr, {}));
        EXPECT_TRUE(QFileInfo::exists(victim + u"keep.txt"_s));
        EXPECT_TRUE(QFileInfo::exists(victim + u"PRA-B001_PRA-B001/keep.txt"_s));
        EXPECT_TRUE(QFileInfo::exists(Order->FileDir() + u"keep.txt"_s));
    }
    QFile::remove(VMExcludePathDelimiter(Order->ImageExportDir()));

    // A bundle goods whose name leads out of the order folder: the goods itself is printed.
    TcmGoods* bundle = F.Find(PrintB);
    bundle->Name = u"/../../victim"_s;
    G->BundleGoodsList = {bundle};
    F.WriteBytes(F.Root() + u"victim (PRA-B002)/keep.txt"_s, "keep");
    Files.Clear();
    AddFile(u"a.jpg"_s);
    EXPECT_FALSE(Export());
    EXPECT_EQ(Prints(), QStringList{u"a.jpg"_s});
    EXPECT_TRUE(QFileInfo::exists(F.Root() + u"victim (PRA-B002)/keep.txt"_s));
    // A disc goods of the bundle so named is not handed its folder.
    TcmGoods* disc = F.Find(DiscA);
    disc->Name = u"/../../victim"_s;
    G->BundleGoodsList = {disc};
    VMLogCapture log;
    EXPECT_FALSE(Export());
    bool refused = false;
    for (const QString& line : log.Messages()) {
        EXPECT_FALSE(line.startsWith(u"ExportGoodsOfDisc"_s)) << line.toStdString();
        refused = refused || line.contains(u"export folder outside the order folder"_s);
    }
    EXPECT_TRUE(refused);
}

// A JPEG decoded at a reduced scale still covers its edit frame: the rows of a picture 8 pixels
// high stay apart in a frame 2 pixels high (white above, black below).
TEST_F(VMShopPrintExportTest, ReducedDecodeStillCoversTheEditFrame)
{
    TVMFileEx* file = AddFile(u"strip.jpg"_s);
    QImage strip(664, 8, QImage::Format_RGB32);
    strip.fill(Qt::white);
    for (int y = 4; y < 8; ++y)
        for (int x = 0; x < strip.width(); ++x) strip.setPixel(x, y, qRgb(0, 0, 0));
    ASSERT_TRUE(strip.save(file->Path(), "JPEG", 100));
    Edit(file, 0, 0, 112, 2);
    file->Props().SetColor(Code + u".Edit_BGColor"_s, 0x808080);
    ASSERT_TRUE(Export());
    const QImage print(ImageRoot() + u"101VELTM/strip.jpg"_s);
    ASSERT_EQ(print.size(), QSize(120, 60));
    EXPECT_GT(qGray(print.pixel(50, 0)), 190);
    EXPECT_LT(qGray(print.pixel(50, 1)), 65);
}

// files.ini is read back by the export record, keeps its name, and AUTPRINT.MRK is divided.
TEST_F(VMShopPrintExportTest, ExportRecordFilesIniAndDividedDpof)
{
    M.DPM16to = 16;  // copies
    M.DPOFDivideNum = 50;
    AddFile(u"first.jpg"_s)->Props().SetInteger(Code + u".Num"_s, 3);
    const QByteArray bytes = F.ReadBytes(Files.Items(0)->Path());
    for (int i = 1; i < 51; ++i) {
        F.WriteBytes(Order->FileDir() + u"p%1.jpg"_s.arg(i), bytes);
        AddFile(u"p%1.jpg"_s.arg(i));
    }
    ASSERT_TRUE(M.ExportGoodsOfPrint(Order, G, &Files, DpofRoot(), ImageRoot(), false, false, nullptr, u"07"_s));

    EXPECT_TRUE(QFileInfo(DpofRoot() + u"files.ini"_s).isFile());
    ASSERT_EQ(Order->ExportedInfos().Count(), 1);
    TcmShopDataExportedInfo* info = Order->ExportedInfos().Items(0);
    EXPECT_EQ(info->Goods, G);
    EXPECT_EQ(info->OriginalDir, DpofRoot());
    EXPECT_EQ(info->Suffix, u"07"_s);
    EXPECT_FALSE(info->IsFree);
    ASSERT_TRUE(info->LoadFiles());
    ASSERT_EQ(info->Files.Count(), 51);
    EXPECT_EQ(info->Files.Items(0)->Path(), ImageRoot() + u"101VELTM/first.jpg"_s);
    EXPECT_EQ(info->Files.Items(0)->Props().GetInteger(u"Quantity"_s), 3);
    EXPECT_EQ(info->Files.Items(0)->Props().GetString(u"OriginalName"_s), u"first.jpg"_s);

    EXPECT_TRUE(QFileInfo(DpofRoot() + u"MISC(0001-0050)/AUTPRINT.MRK"_s).isFile());
    EXPECT_TRUE(QFileInfo(DpofRoot() + u"MISC(0051-0100)/AUTPRINT.MRK"_s).isFile());
    EXPECT_EQ(Dpof().count(u"[JOB]"_s), 51);
}

// The goods of the bundle follow, each into a print job of its own; a disc goods in the
// bundle goes to the disc export, with this goods as its parent.
TEST_F(VMShopPrintExportTest, BundleGoodsFollow)
{
    TcmGoods* bundle = F.Find(PrintB);
    bundle->PrintSetting.DPM = 12;
    bundle->PrintSetting.BaseWidth = 120;
    bundle->PrintSetting.BaseHeight = 60;
    G->BundleGoodsList = {bundle};
    AddFile(u"a.jpg"_s);
    AddFile(u"b.jpg"_s);
    ASSERT_TRUE(Export());
    const QString bundleRoot = Root() + u"o [Print PRA-B001] Print PRA-B002 (PRA-B002)/"_s;
    EXPECT_EQ(QString::fromLatin1(F.ReadBytes(bundleRoot + u"MISC/AUTPRINT.MRK"_s)).count(u"[JOB]"_s), 2);
    EXPECT_EQ(QDir(Root() + u"$IMAGEX/PRA-B001_PRA-B002/101VELTM"_s).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(Files.Items(0)->Props().GetBoolean(PrintB + u".Selected"_s));
    ASSERT_EQ(Order->ExportedInfos().Count(), 2);
    EXPECT_EQ(Order->ExportedInfos().Items(0)->Goods, bundle);
    EXPECT_TRUE(Order->ExportedInfos().Items(0)->IsFree);
    EXPECT_EQ(Order->ExportedInfos().Items(1)->Goods, G);

    TcmGoods* disc = F.Find(DiscA);
    disc->DiscSetting.DiscType = TcmGoodsDiscType::dtCD;
    G->BundleGoodsList = {disc};
    TVMMedia media;
    TVMCatalog catalog;
    M.SetMedia(&media);
    M.Catalog = &catalog;
    QStringList burned;
    M.OnBurnDisc = [&](TcmShopData*, TcmGoods*, const QString&, const QString&, const QString&,
                       const QString& AImageFile, const QString&, qint32, qint32) {
        F.WriteBytes(AImageFile, "CD001");
        burned << AImageFile;
    };
    ASSERT_TRUE(Export());
    M.SetMedia(nullptr);
    M.Catalog = nullptr;
    const QString discRoot = Root() + u"o [Print PRA-B001] Disc DIA-D001 (DIA-D001)/"_s;
    EXPECT_EQ(burned, QStringList{discRoot + u"00000.iso"_s});
    ASSERT_EQ(Order->DiscImages().Count(), 1);
    EXPECT_EQ(Order->DiscImages().Items(0)->ParentGoods, G);
    EXPECT_EQ(Order->DiscImages().Items(0)->OriginalDir, Order->DiscDir() + u"PRA-B001_DIA-D001_CD_00000/"_s);
    const TcmShopDataExportedInfo* record = Order->ExportedInfos().FindItem(disc, discRoot);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ParentGoods, G);
}

// A goods with a tile design prints its pictures into tile sheets: one job a sheet, the
// prints named in "<code>.tilesource"; a design that does not load makes no job.
TEST_F(VMShopPrintExportTest, TileGoodsPrintSheets)
{
    G->PrintTileSetting.PSDFile = Order->RootDir() + u"design/tile.psd"_s;
    G->PrintTileSetting.ImageNum = 4;
    QDir().mkpath(Order->RootDir() + u"design"_s);
    ASSERT_TRUE(VMMakePsd(G->PrintTileSetting.PSDFile, QSize(120, 60), u"white"_s,
                          {{u"Image_0"_s, QRect(0, 0, 30, 30), u"yellow"_s},
                           {u"Image_1"_s, QRect(30, 0, 30, 30), u"yellow"_s},
                           {u"Image_2"_s, QRect(60, 0, 30, 30), u"yellow"_s},
                           {u"Image_3"_s, QRect(90, 0, 30, 30), u"yellow"_s}}));
    for (int i = 0; i < 5; ++i) AddFile(u"p%1.jpg"_s.arg(i));
    ASSERT_TRUE(Export());

    EXPECT_EQ(QDir(ImageRoot()).entryList({u"*.tile.jpg"_s}, QDir::Files, QDir::Name),
              (QStringList{u"00000000.tile.jpg"_s, u"00000001.tile.jpg"_s}));
    EXPECT_EQ(FilesIni()->ReadInteger(u":Info"_s, u"FileNum"_s, -1), 2);
    EXPECT_EQ(Dpof().count(u"[JOB]"_s), 2);
    EXPECT_EQ(Files.Items(4)->Props().GetString(Code + u".tilesource"_s), ImageRoot() + u"101VELTM/p4.jpg"_s);

    F.WriteBytes(G->PrintTileSetting.PSDFile, "8BPS broken");
    EXPECT_FALSE(Export());
    EXPECT_FALSE(QFileInfo::exists(DpofRoot() + u"MISC/AUTPRINT.MRK"_s));
}

// A custom print whose page limit is 0 makes no page and no job, and succeeds.
TEST_F(VMShopPrintExportTest, CustomPrintWithoutPages)
{
    G->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    G->CustomPrintSetting.MaxPageNum = 0;
    G->CustomPrintSetting.ImageNum = 4;
    AddFile(u"a.jpg"_s);
    AddFile(u"b.jpg"_s);
    ASSERT_TRUE(Export());
    EXPECT_EQ(FilesIni()->ReadInteger(u":Info"_s, u"FileNum"_s, -1), 0);
    EXPECT_EQ(Dpof().count(u"[JOB]"_s), 0);
    EXPECT_TRUE(QDir(ImageRoot()).entryList(QDir::Files).isEmpty());
}

// Custom prints: one composed page per run of files, named by the sequence, one job each;
// a page of one file carries that file's count and name.
TEST_F(VMShopPrintExportTest, CustomPrintPagesAndJobs)
{
    G->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    struct Case
    {
        const char* Name;
        QString Groups;
        int ImageNum;
        bool DivideAtGroup;
        QStringList Pages;
    } const cases[] = {
        {"ten by four", u"AAAAAAAAAA"_s, 4, false, {u"00000000.jpg"_s, u"00000001.jpg"_s, u"00000002.jpg"_s}},
        {"divided at the group", u"AAB"_s, 4, true, {u"00000000.jpg"_s, u"00000001.jpg"_s}},
        {"one a page", u"AB"_s, 1, false, {u"00000000.jpg"_s, u"00000001.jpg"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        G->CustomPrintSetting.ImageNum = c.ImageNum;
        G->CustomPrintSetting.DivideAtGroup = c.DivideAtGroup;
        Files.Clear();
        for (int i = 0; i < c.Groups.size(); ++i) {
            TVMFileEx* file = AddFile(u"p%1.jpg"_s.arg(i), u"P%1.jpg"_s.arg(i));
            file->Props().SetInteger(u"GroupCode"_s, c.Groups[i].unicode() - u'A');
            file->Props().SetInteger(Code + u".Num"_s, 2);
        }
        ASSERT_TRUE(Export());
        EXPECT_EQ(QDir(ImageRoot()).entryList({u"*.jpg"_s}, QDir::Files, QDir::Name), c.Pages);
        EXPECT_EQ(QImage(ImageRoot() + c.Pages.first()).size(), QSize(120, 60));
        const auto ini = FilesIni();
        EXPECT_EQ(ini->ReadInteger(u":Info"_s, u"FileNum"_s, -1), c.Pages.size());
        EXPECT_EQ(ini->ReadString(u"File1"_s, u"RelativePath"_s, {}),
                  u"..\\..\\$IMAGEX\\PRA-B001_PRA-B001\\00000000.jpg"_s);
        EXPECT_EQ(ini->ReadString(u"File2"_s, u"Name"_s, {}), c.ImageNum < 2 ? u"P1.jpg"_s : QString());
        EXPECT_EQ(ini->ReadInteger(u"File2"_s, u"Quantity"_s, 0), c.ImageNum < 2 ? 2 : 1);
        EXPECT_EQ(Dpof().count(u"[JOB]"_s), c.Pages.size());
    }
}

// Arguments that give nothing to do, and a cancel from the progress event.
TEST_F(VMShopPrintExportTest, NothingToDoAndCancel)
{
    EXPECT_FALSE(Export());  // no files
    AddFile(u"a.jpg"_s);
    EXPECT_FALSE(M.ExportGoodsOfPrint(Order, F.Find(DiscA), &Files, DpofRoot(), ImageRoot(), false, false, nullptr, {}));
    EXPECT_FALSE(M.ExportGoodsOfPrint(Order, nullptr, &Files, DpofRoot(), ImageRoot(), false, false, nullptr, {}));

    AddFile(u"b.jpg"_s);
    QStringList seen;
    M.OnExportGoodsProgress = [&seen](TcmShopData*, TcmGoods*, qint32 APercent, qint32, const QString& AInfo,
                                      const QString& ASubInfo, const QString&, bool& ACancel) {
        seen << u"%1 %2 %3"_s.arg(APercent).arg(AInfo, ASubInfo);
        ACancel = APercent >= 50;
    };
    EXPECT_FALSE(Export());
    EXPECT_EQ(seen, (QStringList{u"0 プリントデータを作成しています。 Print PRA-B001"_s,
                                 u"50 プリントデータを作成しています。 Print PRA-B001"_s}));
    EXPECT_EQ(Prints(), QStringList{u"a.jpg"_s});
    EXPECT_FALSE(QFileInfo::exists(DpofRoot() + u"MISC/AUTPRINT.MRK"_s));
}

}  // namespace
