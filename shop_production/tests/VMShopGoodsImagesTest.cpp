// The images an order's goods need: still images cut from the movies (frame folders and
// frameinfo.ini), then the goods images of every source file with their metadata, the
// order's status steps, cancels and failures.

#include "VMOrderTestSupport.h"

#include "VMCatalog.h"
#include "VMConsoleIO.h"
#include "VMIniFile.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMMedia.h"
#include "VMMediaTestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Drives the manager's two image steps, movie stills and then goods images, over order folders
// built on disk from real JPEGs, real movies and plain placeholder files, and checks the files,
// status, progress reports and error texts they leave. Each test gets a fresh fixture: SetUp
// connects media, catalog and a progress callback to the manager, then Order() writes and loads
// one order as imported. The movie step starts from that status, so tests of the goods step set
// sdsExportedMovieImages by hand to enter it directly. The callback both records reports and
// answers cancel, by counting the reports recorded so far. Goods are shared objects, so
// table-driven tests set the fields they vary again before each run.
const QString MovieInfo = u"動画から画像を書き出ししています。"_s;
// The progress texts are compared as whole strings, so a change of the manager's wording has to be
// made here too. They also tell the phases apart: the goods step reports this text per file and
// goods first, then the EXIF text per goods folder.
const QString GoodsInfo = u"各商品に必要な画像を作成しています。"_s;
const QString ExifInfo = u"EXIFデータをコピーしています。"_s;

// One call of the progress callback, reduced to what the tests compare. Goods stays empty when the
// callback gets no goods.
struct TReport
{
    QString Goods;
    int Percent;
    QString Info, SubInfo;
};

QStringList Entries(const QString& AFolder, QDir::Filters AFilter)
{
    // Hidden entries are listed too, so a leftover dot folder such as ".edited" shows up in the
    // comparisons. Sorting by name gives a fixed order to compare with; it is a text order, which
    // puts "MOV_1_1000..." before "MOV_1_500...".
    return QDir(AFolder).entryList(AFilter | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A tag of a picture as exiftool prints it (-s3); empty when missing.
QString ExifTag(const QString& APath, const QString& ATag)
{
    QByteArray out;
    // The tool's result is not looked at: a failed run prints no value and reads like a missing
    // tag. Tests that expect an empty tag therefore also check the image file or another tag of
    // it.
    VMRunTool(u"exiftool"_s, {u"-s3"_s, u"-"_s + ATag, APath}, &out);
    return QString::fromUtf8(out).trimmed();
}

// A station that produces some goods of the order itself: its goods list holds ACode's goods
// (from the fixture's goods folder), enabled.
struct TForwardingStation
{
    // Declared before Registry, which keeps a pointer to it: members are destroyed in reverse
    // order, so the list outlives the registry.
    TcmGoodsList Goods;
    TcmKioskManager Registry;
    TcmKioskData* Station = nullptr;

    TForwardingStation(VMOrderFixture& AF, const QString& ACode)
        : Registry(AF.Dir.File(u"station-settings"_s), AF.Dir.File(u"station-props"_s))
    {
        // An empty function takes the list's messages, so that loading the goods stays silent.
        Goods.SetMessageFunc([](const QString&) {});
        bool notAccept = false;
        // Loads a second TcmGoods from the same goods.ini. It shares only the code with the
        // fixture's goods, so changes to PrintGoodsA or PrintGoodsB do not reach the station's
        // copy. The notAccept answer is not read; the tests check Goods.Count() instead.
        Goods.Add(AF.Builder.Root() + u'/' + ACode + u"/goods.ini"_s, QString(), notAccept);
        if (TcmGoods* goods = Goods.FindGoods(ACode)) goods->Enabled = true;
        Registry.SetGoodsList(&Goods);
        Station = Registry.Add();
    }
};

// GoogleTest builds a new object of this class for each test, so orders, reports and goods
// settings do not carry over from one test to the next. Within one test they do.
class VMShopGoodsImagesTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TVMConsoleIO IO;
    TVMMedia Media;
    TVMCatalog Catalog;
    std::vector<TReport> Reports;
    // The default -1 matches no report, as the first one has index 0. The index counts from the
    // last Reports.clear(), so a test that sets this after an earlier run has to clear the reports
    // first.
    int CancelAtReport = -1;  // the report (from 0) that answers cancel
    TcmGoods* PrintGoodsA = nullptr;
    TcmGoods* PrintGoodsB = nullptr;
    TcmGoods* Disc = nullptr;

    void SetUp() override
    {
        Media.ConsoleIO = &IO;
        Media.FFMPEGExe = QStandardPaths::findExecutable(u"ffmpeg"_s);
        // Waiting between batch retries is replaced by an empty function, so a retry costs the
        // test no time.
        Media.BatchRetrySleeper = [](int) {};
        F.Manager->SetMedia(&Media);
        F.Manager->Catalog = &Catalog;
        // The report is stored before the comparison, so size() - 1 is the index of the report
        // being answered. With CancelAtReport = 0 the very first call answers cancel. ACancel is
        // only ever set to true here, never reset.
        F.Manager->OnExportGoodsProgress = [this](TcmShopData*, TcmGoods* AGoods, qint32 APercent, qint32,
                                                  const QString& AInfo, const QString& ASubInfo, const QString&,
                                                  bool& ACancel) {
            Reports.push_back({AGoods ? AGoods->GoodsCode() : QString(), APercent, AInfo, ASubInfo});
            if (int(Reports.size()) - 1 == CancelAtReport) ACancel = true;
        };
        PrintGoodsA = F.Find(PrintA);
        PrintGoodsB = F.Find(PrintB);
        Disc = F.Find(DiscA);
        for (TcmGoods* goods : {PrintGoodsA, PrintGoodsB}) {
            // 90 x 60 has the 3:2 shape of the 120 x 80 test pictures but is smaller, so the size
            // of a result tells whether the print size or the original size was used.
            goods->PrintSetting.BaseWidth = 90;
            goods->PrintSetting.BaseHeight = 60;
        }
    }

    // An imported order folder with shopdata.ini sections ASections; the pictures of
    // APictures (120 x 80 JPEGs) and the movies of AMovies (2 s, 32 x 24) in $FILE.
    TcmShopData* Order(const QString& ACode, const QString& ASections, const QStringList& APictures,
                       const QStringList& AMovies = {}, const QStringList& AOthers = {})
    {
        // arg() is applied to the header alone and the sections are appended afterwards, so a
        // percent sign in ASections is not taken for a place marker.
        const QString ini = u"[:Info]\nOrderCode=%1\nLoadSource=sdlsMedia\n"_s.arg(ACode) + ASections;
        // The files of AOthers are written as placeholders that hold text, not a picture or movie.
        // Tests use them where a file has to exist but must not be readable as media.
        const QString folder = F.WriteOrder(ACode, ini, AOthers);
        // EXPECT is used throughout this helper because GoogleTest's ASSERT macros need a function
        // returning void. Callers therefore check the returned order with ASSERT_NE before they
        // use it.
        for (const QString& name : APictures)
            EXPECT_TRUE(VMConvert(VMQuadrantArguments(120, 80), folder + u"$FILE/"_s + name, u"jpg"_s))
                << name.toStdString();
        // Two seconds at 5 frames a second give 10 frames, enough for at least two stills at a
        // step of 1000 ms and for more at 500 ms.
        for (const QString& name : AMovies)
            EXPECT_TRUE(VMRunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                                u"testsrc=duration=2:size=32x24:rate=5"_s, u"-c:v"_s, u"mpeg4"_s,
                                                folder + u"$FILE/"_s + name}))
                << name.toStdString();
        TcmShopData* order = F.Manager->Add(folder, false);
        EXPECT_NE(order, nullptr);
        // Imported is the status from which the movie step does its work. A test of the goods step
        // overwrites it after this call.
        if (order) order->Status = TcmShopDataStatus::sdsImported;
        return order;
    }

    // Frame export of a goods: one still a second, no limit.
    static void AllowFrames(TcmGoods* AGoods, int AStepMSec = 1000)
    {
        AGoods->AllowExportImages = true;
        // The four values come back in the name of the frame folder: {1000, 0, false, false} gives
        // "MOV_1_1000-0-0-0". Goods with equal values for the same movie share that folder.
        AGoods->ExportImagesSetting = {AStepMSec, 0, false, false};
    }
};

// --- Status steps and arguments -------------------------------------------------------------

TEST_F(VMShopGoodsImagesTest, EachStepRunsFromItsStatusAndIsSkippedAfterIt)
{
    using S = TcmShopDataStatus;
    TcmShopData* order = Order(u"240101-VLT-01-00001"_s, u"[a.jpg]\nPRA-B001.Num=1\n"_s, {u"a.jpg"_s});
    ASSERT_NE(order, nullptr);
    // A marker file in the frame folder. A movie step that really ran would clear the folder, so
    // its survival shows that the calls below were refused or skipped.
    VMOrderFixture::WriteBytes(order->FrameDir() + u"keep/00000001.jpg"_s, "x");
    struct TCase
    {
        S Status;
        bool MovieResult, MovieSkipped, GoodsResult, GoodsSkipped;
    };
    // The goods step is run with an empty goods list here, so that only the gate shows.
    const TCase cases[] = {
        {S::sdsMaked, false, false, false, false},
        {S::sdsExportedMovieImages, true, true, true, false},
        {S::sdsExportedGoodsImages, true, true, true, true},
        {S::sdsComplete, true, true, true, true},
    };
    // A second manager without goods works on the same order, so the goods step can succeed
    // without making an image. Only the status test at its start decides the outcome.
    TcmGoodsList empty;
    TcmShopDataManager bare(F.Dir.File(u"Bare"_s), QString());
    bare.SetMedia(&Media);
    bare.SetGoodsList(&empty);
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Status));
        // Skipped starts as the opposite of the expected value, so the check fails if the call
        // leaves the argument untouched.
        bool skipped = !c.MovieSkipped;
        order->Status = c.Status;
        EXPECT_EQ(F.Manager->ExportImagesFromAllMovie(order, nullptr, skipped), c.MovieResult);
        EXPECT_EQ(skipped, c.MovieSkipped);
        EXPECT_EQ(order->Status, c.Status);
        skipped = !c.GoodsSkipped;
        EXPECT_EQ(bare.ExportImagesOfAllGoods(order, nullptr, skipped), c.GoodsResult);
        EXPECT_EQ(skipped, c.GoodsSkipped);
        if (c.GoodsResult) {
            // A run that was not skipped moves the status on, here from sdsExportedMovieImages to
            // sdsExportedGoodsImages; a skipped one leaves it where it was, even at sdsComplete.
            EXPECT_EQ(order->Status, c.GoodsSkipped ? c.Status : S::sdsExportedGoodsImages);
        }
    }
    // Nothing of the skipped or refused steps touched the frames.
    EXPECT_TRUE(QFileInfo::exists(order->FrameDir() + u"keep/00000001.jpg"_s));

    // A null order is answered with false, and skipped is still written, which the true set
    // beforehand proves.
    bool skipped = true;
    EXPECT_FALSE(F.Manager->ExportImagesFromAllMovie(nullptr, nullptr, skipped));
    EXPECT_FALSE(skipped);
    skipped = true;
    EXPECT_FALSE(F.Manager->ExportImagesOfAllGoods(nullptr, nullptr, skipped));
    EXPECT_FALSE(skipped);
    // Without a media object neither step runs.
    order->Status = S::sdsImported;
    F.Manager->SetMedia(nullptr);
    EXPECT_FALSE(F.Manager->ExportImagesFromAllMovie(order, nullptr, skipped));
    // The goods step gets the status it would normally run from, so the refusal can only come from
    // the missing media object.
    order->Status = S::sdsExportedMovieImages;
    EXPECT_FALSE(F.Manager->ExportImagesOfAllGoods(order, nullptr, skipped));
    EXPECT_EQ(order->Status, S::sdsExportedMovieImages);
}

// --- Still images from movies ---------------------------------------------------------------

TEST_F(VMShopGoodsImagesTest, StillsOfAMovieGoIntoOneFolderPerSettingWithTheirParentMovie)
{
    // PRA-B001 a movie print (no ".ExportImages" needed) and PRA-B002 a print asking for
    // frames with the same setting: one folder. The disc asks with another setting.
    PrintGoodsA->GoodsSystemType = TcmGoodsSystemType::gstMoviePrint;
    // Three goods ask for stills but with two different settings, so two jobs result: 1000 ms for
    // both prints and 500 ms for the disc.
    AllowFrames(PrintGoodsA);
    AllowFrames(PrintGoodsB);
    AllowFrames(Disc, 500);
    TcmShopData* order =
        Order(u"240101-VLT-01-00002"_s,
              u"[MOV_1.mp4]\nPRA-B001.Num=1\nPRA-B002.Num=1\nPRA-B002.ExportImages=TRUE\nDIA-D001.Num=1\n"
              "DIA-D001.ExportImages=TRUE\n[a.jpg]\nPRA-B002.Num=1\n"_s,
              {u"a.jpg"_s}, {u"MOV_1.mp4"_s});
    ASSERT_NE(order, nullptr);
    // Frames of an earlier run are not kept.
    VMOrderFixture::WriteBytes(order->FrameDir() + u"OLD_1000-0-0-0/00000001.jpg"_s, "old");

    bool skipped = true;
    ASSERT_TRUE(F.Manager->ExportImagesFromAllMovie(order, nullptr, skipped));
    EXPECT_FALSE(skipped);
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsExportedMovieImages);
    // The whole list is compared, so this also proves that the OLD folder was removed and that the
    // two prints did not get a folder each.
    EXPECT_EQ(Entries(order->FrameDir(), QDir::Dirs), (QStringList{u"MOV_1_1000-0-0-0"_s, u"MOV_1_500-0-0-0"_s}));
    const QStringList stills = Entries(order->FrameDir() + u"MOV_1_1000-0-0-0"_s, QDir::Files);
    ASSERT_GE(stills.size(), 2);
    EXPECT_EQ(stills.first(), u"00000001.jpg"_s);
    // Half the step gives more stills from the same movie. The exact counts are left open, since
    // they depend on how the ends of the movie are cut.
    EXPECT_GT(Entries(order->FrameDir() + u"MOV_1_500-0-0-0"_s, QDir::Files).size(), stills.size());
    EXPECT_FALSE(QImage(order->FrameDir() + u"MOV_1_1000-0-0-0/00000001.jpg"_s).isNull());

    // Each folder has its own section in the ini file. LoadFrameFiles is checked further down to
    // give the movie's name back with the frames.
    TVMIniFile info(order->FrameInfoIniFile());
    EXPECT_EQ(info.ReadString(u"MOV_1_1000-0-0-0"_s, u"ParentMovieName"_s, QString()), u"MOV_1.mp4"_s);
    EXPECT_EQ(info.ReadString(u"MOV_1_500-0-0-0"_s, u"ParentMovieName"_s, QString()), u"MOV_1.mp4"_s);

    // Two jobs share the bar: the first ends at half of it.
    ASSERT_FALSE(Reports.empty());
    for (const TReport& r : Reports) {
        EXPECT_EQ(r.Info, MovieInfo);
        EXPECT_EQ(r.SubInfo, u"MOV_1.mp4"_s);
    }
    // With two jobs each one fills 50 percent of the bar, so a report of exactly 50 has to appear
    // before the last one reaches 100.
    EXPECT_NE(std::find_if(Reports.begin(), Reports.end(), [](const TReport& r) { return r.Percent == 50; }),
              Reports.end());
    EXPECT_EQ(Reports.back().Percent, 100);

    // The frames come back into a goods' file list with their movie's name.
    TVMFilesEx files;
    // The list starts with the order's own two files, MOV_1.mp4 and a.jpg. The stills are appended
    // behind them, so index 2 is the first still.
    for (const auto& file : order->Files().List()) files.Add(*file);
    ASSERT_TRUE(F.Manager->LoadFrameFiles(order, &files, PrintGoodsA));
    ASSERT_EQ(files.Count(), 2 + stills.size());
    EXPECT_EQ(files.Items(2)->Props().GetString(u"ParentMovieName"_s), u"MOV_1.mp4"_s);
}

// Each case takes away one condition for cutting stills. The movie is a text placeholder on which
// a job would fail, so a true result means that no job was started. The status still moves on,
// because having nothing to cut counts as done.
TEST_F(VMShopGoodsImagesTest, WithoutTakingPartGoodsNoFrameFolderIsMade)
{
    // The station holds PRA-B001 in its own list during all cases, but is handed to the step only
    // in the last one.
    TForwardingStation forwarding(F, PrintA);
    ASSERT_EQ(forwarding.Goods.Count(), 1);
    TcmKioskData* station = forwarding.Station;

    struct TCase
    {
        const char* Name;
        const char* Sections;
        bool AllowFrames;
        bool Forwarded;
    };
    const TCase cases[] = {
        {"no movie", "[a.jpg]\nPRA-B001.Num=1\nPRA-B001.ExportImages=TRUE\n", true, false},
        {"print without the frame flag", "[m.mp4]\nPRA-B001.Num=1\n", true, false},
        {"movie not selected", "[m.mp4]\nPRA-B002.Num=1\nPRA-B001.ExportImages=TRUE\n", true, false},
        {"goods without frame export", "[m.mp4]\nPRA-B001.Num=1\nPRA-B001.ExportImages=TRUE\n", false, false},
        {"goods of the forwarding station", "[m.mp4]\nPRA-B001.Num=1\nPRA-B001.ExportImages=TRUE\n", true, true},
    };
    // Two digits complete the five-digit number of the order code, "000" + "10" giving 00010, and
    // each case gets its own order folder.
    int n = 10;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        PrintGoodsA->AllowExportImages = c.AllowFrames;
        // The setting stays valid even where AllowExportImages is false, so that flag alone keeps
        // the goods out.
        PrintGoodsA->ExportImagesSetting = {1000, 0, false, false};
        // The movie is a placeholder: a job would fail on it.
        TcmShopData* order = Order(u"240101-VLT-01-000"_s + QString::number(n++),
                                   QString::fromUtf8(c.Sections), {}, {}, {u"a.jpg"_s, u"m.mp4"_s});
        ASSERT_NE(order, nullptr);
        bool skipped = true;
        EXPECT_TRUE(F.Manager->ExportImagesFromAllMovie(order, c.Forwarded ? station : nullptr, skipped));
        EXPECT_FALSE(skipped);
        EXPECT_EQ(order->Status, TcmShopDataStatus::sdsExportedMovieImages);
        // The folder itself must be missing, not just empty: it is not created ahead of the first
        // job.
        EXPECT_FALSE(QFileInfo::exists(order->FrameDir()));
    }
}

// The movie step keeps all or nothing. If one movie fails or the run is cancelled, the whole frame
// folder goes, including finished stills of earlier movies, and the status stays at imported so
// that the step can run again.
TEST_F(VMShopGoodsImagesTest, AMovieThatCannotBeCutOrACancelLosesAllStills)
{
    AllowFrames(PrintGoodsA);
    AllowFrames(PrintGoodsB, 500);
    const QString sections = u"[MOV_1.mp4]\nPRA-B001.Num=1\nPRA-B001.ExportImages=TRUE\n"
                             "[MOV_2.mp4]\nPRA-B002.Num=1\nPRA-B002.ExportImages=TRUE\n"_s;
    // MOV_2.mp4 is no movie: both export methods fail on it after MOV_1's stills were made.
    TcmShopData* broken =
        Order(u"240101-VLT-01-00020"_s, sections, {}, {u"MOV_1.mp4"_s}, {u"MOV_2.mp4"_s});
    ASSERT_NE(broken, nullptr);
    bool skipped = true;
    EXPECT_FALSE(F.Manager->ExportImagesFromAllMovie(broken, nullptr, skipped));
    EXPECT_FALSE(skipped);
    EXPECT_FALSE(QFileInfo::exists(broken->FrameDir()));
    EXPECT_EQ(broken->Status, TcmShopDataStatus::sdsImported);

    // A cancel answered during the first movie ends the run in the same way.
    TcmShopData* cancelled = Order(u"240101-VLT-01-00021"_s, sections, {}, {u"MOV_1.mp4"_s, u"MOV_2.mp4"_s});
    ASSERT_NE(cancelled, nullptr);
    // The cancel index counts from an empty list. With the reports of the broken order still in
    // it, index 0 would never come up.
    Reports.clear();
    CancelAtReport = 0;
    EXPECT_FALSE(F.Manager->ExportImagesFromAllMovie(cancelled, nullptr, skipped));
    // The manager keeps the answer after the run, so a caller can tell a cancel from a failure;
    // both return false.
    EXPECT_TRUE(F.Manager->Cancel);
    EXPECT_FALSE(QFileInfo::exists(cancelled->FrameDir()));
    EXPECT_EQ(cancelled->Status, TcmShopDataStatus::sdsImported);
    // No report may name MOV_2.mp4, which shows that the run ended before the second movie was
    // begun.
    for (const TReport& r : Reports) EXPECT_EQ(r.SubInfo, u"MOV_1.mp4"_s);

    // The next run starts without the old answer.
    CancelAtReport = -1;
    ASSERT_TRUE(F.Manager->ExportImagesFromAllMovie(cancelled, nullptr, skipped));
    EXPECT_FALSE(F.Manager->Cancel);
    EXPECT_EQ(Entries(cancelled->FrameDir(), QDir::Dirs), (QStringList{u"MOV_1_1000-0-0-0"_s, u"MOV_2_500-0-0-0"_s}));
}

// --- Goods images ---------------------------------------------------------------------------

TEST_F(VMShopGoodsImagesTest, GoodsImagesOfEveryFileWithMetadataAndEditedImagesMovedIn)
{
    // The path is set only in the tests that read tags back from the images, and the check after
    // it stops the test when the tool is not installed.
    Media.ExifToolExe = QStandardPaths::findExecutable(u"exiftool"_s);
    ASSERT_FALSE(Media.ExifToolExe.isEmpty());
    // The two prints take different ways: PRA-B001 is edited and made at print size, while
    // PRA-B002 is unedited and keeps the original size.
    PrintGoodsA->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    PrintGoodsB->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    PrintGoodsB->UseOriginalSize = true;
    TcmShopData* order = Order(u"240101-VLT-01-00030"_s,
                               u"[IMG_1.JPG]\nName=旅行.jpg\nPRA-B001.Num=1\nPRA-B001.Edited=TRUE\n"
                               "PRA-B001.Edit_X=0\nPRA-B001.Edit_Y=0\nPRA-B001.Edit_Width=60\n"
                               "PRA-B001.Edit_Height=40\nPRA-B002.Num=2\nDIA-D001.Num=1\n"
                               "[IMG_2.JPG]\nPRA-B002.Num=1\n"_s,
                               {u"IMG_1.JPG"_s, u"IMG_2.JPG"_s});
    ASSERT_NE(order, nullptr);
    // Orientation 6 means that a viewer has to turn the stored pixels by 90 degrees, so the 120 x
    // 80 source stands upright as 80 x 120. "TestCam" goes in as the Make tag, by which the copied
    // metadata is recognised later.
    for (const QString& name : {u"IMG_1.JPG"_s, u"IMG_2.JPG"_s})
        ASSERT_TRUE(VMSetExifOrientation(order->FileDir() + name, 6, u"TestCam"_s));
    order->Status = TcmShopDataStatus::sdsExportedMovieImages;

    bool skipped = true;
    ASSERT_TRUE(F.Manager->ExportImagesOfAllGoods(order, nullptr, skipped)) << order->LastErrorMessage.toStdString();
    EXPECT_FALSE(skipped);
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsExportedGoodsImages);
    EXPECT_TRUE(order->LastErrorMessage.isEmpty());

    // The edited print image was made in ".edited" and moved in; the folder is gone.
    const QString a = order->ImageDir() + PrintA + u'/';
    const QString b = order->ImageDir() + PrintB + u'/';
    // Files and folders are both listed, so a remaining ".edited" folder would fail here. The
    // source's "JPG" ending becomes "jpg" in the goods image.
    EXPECT_EQ(Entries(a, QDir::Files | QDir::Dirs), QStringList{u"IMG_1.jpg"_s});
    // PRA-B002 orders two copies of IMG_1 but gets one image of it: the number of prints does not
    // multiply the files.
    EXPECT_EQ(Entries(b, QDir::Files | QDir::Dirs), (QStringList{u"IMG_1.jpg"_s, u"IMG_2.jpg"_s}));
    // A cache picture remains for IMG_1, which three goods ask for and one edits, but none for
    // IMG_2, which a single goods takes unedited.
    EXPECT_TRUE(QFileInfo::exists(order->CacheDir() + u"IMG_1.jpg"_s));
    EXPECT_FALSE(QFileInfo::exists(order->CacheDir() + u"IMG_2.jpg"_s));
    // Original size kept; the sources stand upright (turned by their orientation 6).
    EXPECT_EQ(QImage(b + u"IMG_2.jpg"_s).size(), QSize(80, 120));

    // The sources' metadata: into both, without the orientation (both images stand upright).
    EXPECT_TRUE(QFileInfo::exists(order->MetaDir() + u"IMG_1.xml"_s));
    EXPECT_EQ(ExifTag(a + u"IMG_1.jpg"_s, u"Make"_s), u"TestCam"_s);
    EXPECT_EQ(ExifTag(b + u"IMG_1.jpg"_s, u"Make"_s), u"TestCam"_s);
    // The trailing # makes exiftool print the number instead of a text. If the tag were copied
    // along, a viewer would turn the already upright image once more.
    EXPECT_EQ(ExifTag(a + u"IMG_1.jpg"_s, u"Orientation#"_s), QString());
    EXPECT_EQ(ExifTag(b + u"IMG_1.jpg"_s, u"Orientation#"_s), QString());

    // Per file and goods a report, then one per goods folder.
    std::vector<TReport> expected;
    // The percentage follows the file, not the goods: with two files it is 0 for the first and 50
    // for the second. Each of the three goods reports for each file, even the disc, for which
    // IMG_2 is not ordered.
    for (const auto& [file, percent] : {std::pair{u"IMG_1.JPG"_s, 0}, std::pair{u"IMG_2.JPG"_s, 50}})
        for (const QString& goods : {PrintA, PrintB, DiscA}) expected.push_back({goods, percent, GoodsInfo, file});
    expected.push_back({PrintA, 0, ExifInfo, u"Print PRA-B001(PRA-B001)"_s});
    // 33 is 100 / 3 cut to a whole number: the share is counted over all three goods, although the
    // disc has no image folder here and sends no report.
    expected.push_back({PrintB, 33, ExifInfo, u"Print PRA-B002(PRA-B002)"_s});
    ASSERT_EQ(Reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Reports[i].Goods, expected[i].Goods);
        EXPECT_EQ(Reports[i].Percent, expected[i].Percent);
        EXPECT_EQ(Reports[i].Info, expected[i].Info);
        EXPECT_EQ(Reports[i].SubInfo, expected[i].SubInfo);
    }
}

// Whether the source's tags reach the goods image depends on type, mode and kind together, so each
// case sets all three on the same goods. The Make tag shows if metadata was copied, and the
// orientation tag shows if the image was turned or kept as stored.
TEST_F(VMShopGoodsImagesTest, MetadataGoesIntoPlainPrintsIndexPrintsAndSharesByTheirKind)
{
    Media.ExifToolExe = QStandardPaths::findExecutable(u"exiftool"_s);
    ASSERT_FALSE(Media.ExifToolExe.isEmpty());
    using T = TcmGoodsSystemType;
    using K = TcmGoodsPrintKind;
    using M = TcmGoodsPrintMode;
    struct TCase
    {
        const char* Name;
        T Type;
        M Mode;
        K Kind;
        const char* Make;         // of the goods image, after the step
        const char* Orientation;  // of the goods image, after the step
    };
    const TCase cases[] = {
        // Print images are saved upright; a share copy keeps the stored pixels and the tag.
        {"print", T::gstPrint, M::pmNormal, K::pkGeneral, "TestCam", ""},
        {"index print", T::gstPrint, M::pmNormal, K::pkIndex, "TestCam", ""},
        // No metadata step: the batch save writes the picture without the source's tags.
        {"custom print", T::gstPrint, M::pmCustom, K::pkGeneral, "", ""},
        {"custom index print", T::gstPrint, M::pmCustom, K::pkIndex, "TestCam", ""},
        {"share of index kind", T::gstShare, M::pmNone, K::pkIndex, "TestCam", "6"},
    };
    int n = 36;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        PrintGoodsA->GoodsSystemType = c.Type;
        PrintGoodsA->PrintSetting.Mode = c.Mode;
        PrintGoodsA->PrintSetting.Kind = c.Kind;
        TcmShopData* order = Order(u"240101-VLT-01-000"_s + QString::number(n++),
                                   u"[IMG_1.JPG]\nPRA-B001.Num=1\n"_s, {u"IMG_1.JPG"_s});
        ASSERT_NE(order, nullptr);
        // Written after the order was loaded but before the step runs, which is when the tags have
        // to be in the source.
        ASSERT_TRUE(VMSetExifOrientation(order->FileDir() + u"IMG_1.JPG"_s, 6, u"TestCam"_s));
        order->Status = TcmShopDataStatus::sdsExportedMovieImages;
        bool skipped = true;
        ASSERT_TRUE(F.Manager->ExportImagesOfAllGoods(order, nullptr, skipped))
            << order->LastErrorMessage.toStdString();
        const QString image = order->ImageDir() + PrintA + u"/IMG_1.jpg"_s;
        ASSERT_TRUE(QFileInfo::exists(image));
        EXPECT_EQ(ExifTag(image, u"Make"_s), QString::fromUtf8(c.Make));
        EXPECT_EQ(ExifTag(image, u"Orientation#"_s), QString::fromUtf8(c.Orientation));
    }
}

// The edit has the picture's own shape (60 x 40 against 120 x 80) and PRA-B001 is resized to the
// original. The result must therefore have the source's size, which is only known when the source
// is not decoded at a reduced size first.
TEST_F(VMShopGoodsImagesTest, AnImageResizedToTheOriginalIsLoadedInFullEvenWithPartialLoads)
{
    // The print size (90 x 60) is the only aim: a partial load would decode the source at it.
    PrintGoodsA->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    F.Manager->ExpInitialLoadIsFull = TVMThreeWaySwitch::swOff;
    TcmShopData* order = Order(u"240101-VLT-01-00035"_s,
                               u"[a.jpg]\nPRA-B001.Num=1\nPRA-B001.Edited=TRUE\nPRA-B001.Edit_Width=60\n"
                               "PRA-B001.Edit_Height=40\n"_s,
                               {u"a.jpg"_s});
    ASSERT_NE(order, nullptr);
    order->Status = TcmShopDataStatus::sdsExportedMovieImages;
    bool skipped = true;
    ASSERT_TRUE(F.Manager->ExportImagesOfAllGoods(order, nullptr, skipped)) << order->LastErrorMessage.toStdString();
    EXPECT_EQ(QImage(order->ImageDir() + PrintA + u"/a.jpg"_s).size(), QSize(120, 80));
}

// The folders under the image folder show which goods took part. PRA-B002 is ordered in each case,
// so its folder also proves that the step ran; where the station makes PRA-B002, the folder of
// PRA-B001 does so instead.
TEST_F(VMShopGoodsImagesTest, GoodsTakePartByTypeBundleAndForwarding)
{
    TForwardingStation forwarding(F, PrintB);
    ASSERT_EQ(forwarding.Goods.Count(), 1);
    TcmKioskData* station = forwarding.Station;

    using T = TcmGoodsSystemType;
    using K = TcmGoodsPrintKind;
    struct TCase
    {
        const char* Name;
        T TypeA;            // PRA-B001, a custom print
        const char* Sections;
        bool SlotA;         // a custom-image slot of PRA-B001 on the file names the file itself
        bool DiscBundlesA;  // the disc (saving no files) brings PRA-B001 as a print of its own kind
        K KindA;
        bool Output;        // the manager's switch of that kind
        bool Forwarded;     // the station makes PRA-B002
        // Expected folder names in the order of Entries, that is, sorted by name.
        QStringList Folders;
    };
    const char* both = "[a.jpg]\nPRA-B001.Num=1\nPRA-B002.Num=1\n";
    // PRA-B001 is not ordered in these sections. It can take part only through a custom-image slot
    // that names the file.
    const char* onlyB = "[a.jpg]\nPRA-B002.Num=1\n";
    // PRA-B001 is not ordered here either; it can come in only through the bundle of the disc,
    // which is ordered.
    const char* disc = "[a.jpg]\nDIA-D001.Num=1\nPRA-B002.Num=1\n";
    const TCase cases[] = {
        {"print", T::gstPrint, both, true, false, K::pkGeneral, false, false, {PrintA, PrintB}},
        {"custom image of a goods not selected", T::gstPrint, onlyB, true, false, K::pkGeneral, false, false,
         {PrintA, PrintB}},
        {"movie print", T::gstMoviePrint, both, true, false, K::pkGeneral, false, false, {PrintB}},
        {"disc copy", T::gstDiscCopy, both, true, false, K::pkGeneral, false, false, {PrintB}},
        {"forwarded", T::gstPrint, both, false, false, K::pkGeneral, false, true, {PrintA}},
        {"bundled index print, switched off", T::gstNone, disc, false, true, K::pkIndex, false, false, {PrintB}},
        {"bundled index print, switched on", T::gstNone, disc, false, true, K::pkIndex, true, false,
         {PrintA, PrintB}},
        {"bundled jacket, switched off", T::gstNone, disc, false, true, K::pkJacket, false, false, {PrintB}},
        {"bundled jacket, switched on", T::gstNone, disc, false, true, K::pkJacket, true, false, {PrintA, PrintB}},
        {"bundled QR card, switched off", T::gstNone, disc, false, true, K::pkQRCard, false, false, {PrintB}},
        {"bundled QR card, switched on", T::gstNone, disc, false, true, K::pkQRCard, true, false,
         {PrintA, PrintB}},
        {"bundled general print", T::gstNone, disc, false, true, K::pkGeneral, false, false, {PrintA, PrintB}},
    };
    // With file saving off the disc gets no folder of its own, so none is listed in the cases.
    Disc->DiscSetting.SaveFile = false;
    int n = 40;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        PrintGoodsA->GoodsSystemType = c.TypeA;
        PrintGoodsA->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
        PrintGoodsA->PrintSetting.Kind = c.KindA;
        // The disc is shared by all cases, so a bundle left from the case before would bring
        // PRA-B001 in again.
        Disc->BundleFPDGoodsList.clear();
        if (c.DiscBundlesA) Disc->BundleFPDGoodsList.push_back(PrintGoodsA);
        // All three switches get the same value, since a case deals with one kind only. The last
        // case has them all off and still expects the folder: a general print does not depend on
        // them.
        F.Manager->OutputTheFreeIndex = F.Manager->OutputTheJacket = F.Manager->OutputTheQRCard = c.Output;
        TcmShopData* order =
            Order(u"240101-VLT-01-000"_s + QString::number(n++), QString::fromUtf8(c.Sections), {u"a.jpg"_s});
        ASSERT_NE(order, nullptr);
        // The slot is set on the loaded order rather than in the ini text, with the full path of
        // the file.
        if (c.SlotA)
            order->Files().Items(0)->Props().SetString(PrintA + u".Edit_CI_0.ItemFile"_s,
                                                       order->FileDir() + u"a.jpg"_s);
        order->Status = TcmShopDataStatus::sdsExportedMovieImages;
        bool skipped = true;
        ASSERT_TRUE(F.Manager->ExportImagesOfAllGoods(order, c.Forwarded ? station : nullptr, skipped))
            << order->LastErrorMessage.toStdString();
        EXPECT_EQ(Entries(order->ImageDir(), QDir::Dirs), c.Folders);
    }
}

// A source that cannot be read fails the step. The error text joins the file name in the order
// folder with the customer's name for it, and a name that is empty or all blanks is shown as "不明".
TEST_F(VMShopGoodsImagesTest, APictureThatDoesNotDecodeNamesItsFileInTheErrorText)
{
    PrintGoodsA->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    PrintGoodsB->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    struct TCase
    {
        const char* Name;
        const char* NameLine;
        const char* Shown;
    };
    const TCase cases[] = {
        {"blank name", "Name=\n", "不明"},
        {"blank name of blanks", "Name=   \n", "不明"},
        {"customer's name", "Name=旅行.jpg\n", "旅行.jpg"},
    };
    int n = 60;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // IMG_1.JPG holds its own name as text; a.jpg before it is fine.
        TcmShopData* order = Order(u"240101-VLT-01-000"_s + QString::number(n++),
                                   u"[IMG_1.JPG]\n"_s + QString::fromUtf8(c.NameLine) +
                                       u"PRA-B001.Num=1\n[a.jpg]\nPRA-B002.Num=1\n"_s,
                                   {u"a.jpg"_s}, {}, {u"IMG_1.JPG"_s});
        ASSERT_NE(order, nullptr);
        order->Status = TcmShopDataStatus::sdsExportedMovieImages;
        // A text of an earlier run gives way.
        order->LastErrorMessage = u"earlier"_s;
        bool skipped = true;
        EXPECT_FALSE(F.Manager->ExportImagesOfAllGoods(order, nullptr, skipped));
        EXPECT_EQ(order->LastErrorMessage,
                  u"IMG_1.JPG ("_s + QString::fromUtf8(c.Shown) + u"): 画像抽出に失敗(Internal)"_s);
        EXPECT_EQ(order->Status, TcmShopDataStatus::sdsExportedMovieImages);
        // Only the broken picture is ordered for PRA-B001, so no folder for it means that nothing
        // was written before the failure.
        EXPECT_FALSE(QFileInfo::exists(order->ImageDir() + PrintA));
    }
}

// A custom-image slot with a zero or negative size must neither fail the step nor write elsewhere:
// the slot's image is still made, next to the page's image and named after the page and slot
// number.
TEST_F(VMShopGoodsImagesTest, CustomImageSlotsOfNoSizeStayInsideTheOrderFolder)
{
    PrintGoodsA->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    PrintGoodsA->CustomPrintSetting.BaseImageWidth = 50;
    PrintGoodsA->CustomPrintSetting.BaseImageHeight = 40;
    const std::pair<int, int> sizes[] = {{0, 0}, {-5, 30}, {30, -1}};
    int n = 90;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        // The suffix on the last literal makes one string of all the pieces, so both arg() calls
        // work on the whole text: the width fills %1, then the height fills %2.
        const QString sections = u"[page.jpg]\nPRA-B001.Num=1\nPRA-B001.Edited=TRUE\nPRA-B001.Edit_Width=10\n"
                                 "PRA-B001.Edit_Height=10\nPRA-B001.Edit_CustomImageNum=1\n"
                                 "PRA-B001.Edit_CI_0.ItemFile=photo.jpg\nPRA-B001.Edit_CI_0.Width=%1\n"
                                 "PRA-B001.Edit_CI_0.Height=%2\n[photo.jpg]\n"_s.arg(width)
                                     .arg(height);
        TcmShopData* order =
            Order(u"240101-VLT-01-000"_s + QString::number(n++), sections, {u"page.jpg"_s, u"photo.jpg"_s});
        ASSERT_NE(order, nullptr);
        order->Status = TcmShopDataStatus::sdsExportedMovieImages;
        // Taken after Order(), which itself adds to the root. From here on the step may change
        // only what lies inside the folders already there, as just the top level is compared.
        const QStringList before = Entries(F.Root(), QDir::Dirs | QDir::Files);
        bool skipped = true;
        EXPECT_TRUE(F.Manager->ExportImagesOfAllGoods(order, nullptr, skipped))
            << order->LastErrorMessage.toStdString();
        EXPECT_EQ(Entries(order->ImageDir() + PrintA, QDir::Files),
                  (QStringList{u"page.jpg"_s, u"page_ci_0.jpg"_s}));
        EXPECT_EQ(Entries(F.Root(), QDir::Dirs | QDir::Files), before);
    }
}

// An empty slot must not end the search for later ones. The nomination method is called directly,
// so no image is made and the status plays no part.
TEST_F(VMShopGoodsImagesTest, ACustomImageAfterAnEmptySlotIsStillMade)
{
    PrintGoodsA->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    PrintGoodsA->CustomPrintSetting.BaseImageWidth = 50;
    PrintGoodsA->CustomPrintSetting.BaseImageHeight = 40;
    // Slot 0 of the page holds no picture, slot 1 holds photo.jpg.
    TcmShopData* order = Order(u"240101-VLT-01-00095"_s,
                               u"[page.jpg]\nPRA-B001.Num=1\nPRA-B001.Edited=TRUE\nPRA-B001.Edit_Width=10\n"
                               "PRA-B001.Edit_Height=10\nPRA-B001.Edit_CustomImageNum=2\n"
                               "PRA-B001.Edit_CI_0.ItemFile=\nPRA-B001.Edit_CI_0.Width=20\n"
                               "PRA-B001.Edit_CI_0.Height=20\nPRA-B001.Edit_CI_1.ItemFile=photo.jpg\n"
                               "PRA-B001.Edit_CI_1.Width=30\nPRA-B001.Edit_CI_1.Height=20\n[photo.jpg]\n"_s,
                               {u"page.jpg"_s, u"photo.jpg"_s});
    ASSERT_NE(order, nullptr);
    TieBatchSaveInfos list;
    // The file handed over is the photo (index 1), not the page. The method looks through the
    // pages' slots for those that name this file, and the save path is built from the page's name
    // and slot number: "page_ci_1.jpg".
    F.Manager->SetNominationsOfCustomPrint(list, order, PrintGoodsA, order->Files().Items(1), &order->Files());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].SavePath, order->ImageDir() + PrintA + u"/page_ci_1.jpg"_s);
    EXPECT_EQ(list[0].Edit_Width, 30);
    // A page whose slot count runs past its slots ends at the last slot that has a file.
    order->Files().Items(0)->Props().SetInteger(PrintA + u".Edit_CustomImageNum"_s, 2000000000);
    // Emptied so that the size checked below counts the entries of the second call alone.
    list.clear();
    F.Manager->SetNominationsOfCustomPrint(list, order, PrintGoodsA, order->Files().Items(1), &order->Files());
    EXPECT_EQ(list.size(), 1);
}

// Unlike the movie step, a cancelled goods step leaves the images already made. Only the status
// stays back, so the step can be run again on the same order, as the second half does.
TEST_F(VMShopGoodsImagesTest, ACancelEndsTheGoodsStepWithoutMovingTheStatus)
{
    PrintGoodsA->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    TcmShopData* order = Order(u"240101-VLT-01-00070"_s, u"[a.jpg]\nPRA-B001.Num=1\n[b.jpg]\nPRA-B001.Num=1\n"_s,
                               {u"a.jpg"_s, u"b.jpg"_s});
    ASSERT_NE(order, nullptr);
    order->Status = TcmShopDataStatus::sdsExportedMovieImages;
    // The first report of b.jpg answers cancel: a.jpg's image is made, b.jpg's is not.
    CancelAtReport = 3;
    bool skipped = true;
    EXPECT_FALSE(F.Manager->ExportImagesOfAllGoods(order, nullptr, skipped));
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsExportedMovieImages);
    EXPECT_EQ(Entries(order->ImageDir() + PrintA, QDir::Files), QStringList{u"a.jpg"_s});
    // A cancel in the metadata step too.
    Reports.clear();
    // Two files times three goods give reports 0 to 5, so report 6 is the first of the metadata
    // phase. Seven reports in all show that nothing followed the cancel.
    CancelAtReport = 6;
    EXPECT_FALSE(F.Manager->ExportImagesOfAllGoods(order, nullptr, skipped));
    ASSERT_EQ(Reports.size(), 7u);
    EXPECT_EQ(Reports.back().Info, ExifInfo);
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsExportedMovieImages);
}

// The correction is an extra on top of a finished image. If the tool fails, the step still
// succeeds and moves on with the uncorrected image, and only LastErrorMessage tells of it; a text
// there does not by itself mean a failed step.
TEST_F(VMShopGoodsImagesTest, AutomaticCorrectionReplacesTheImageAndAFailedOneKeepsIt)
{
    Media.ImageMagickExe = QStandardPaths::findExecutable(u"convert"_s);
    ASSERT_FALSE(Media.ImageMagickExe.isEmpty());
    PrintGoodsB->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    // The image stays at 120 x 80, so the pixel checked below lies well inside the 60 x 40 top
    // left quadrant.
    PrintGoodsB->UseOriginalSize = true;
    F.Manager->ExpAutoImageCorrection = true;
    struct TCase
    {
        const char* Name;
        const char* CommandLine;
        bool Negated;
        const char* Error;
    };
    // The two words between percent signs stand for the files the manager puts in. The second
    // command gives the tool an option it does not know, which makes the call fail.
    const TCase cases[] = {
        {"negated", "%INPUT_FILE% -negate %OUTPUT_FILE%", true, ""},
        {"tool fails", "%INPUT_FILE% -no-such-option %OUTPUT_FILE%", false, "自動補正に失敗B:"},
    };
    int n = 80;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        F.Manager->ExpAutoImageCorrectionCommandLine = QString::fromUtf8(c.CommandLine);
        TcmShopData* order =
            Order(u"240101-VLT-01-000"_s + QString::number(n++), u"[a.jpg]\nPRA-B002.Num=1\n"_s, {u"a.jpg"_s});
        ASSERT_NE(order, nullptr);
        order->Status = TcmShopDataStatus::sdsExportedMovieImages;
        bool skipped = true;
        EXPECT_TRUE(F.Manager->ExportImagesOfAllGoods(order, nullptr, skipped));
        const QString image = order->ImageDir() + PrintB + u"/a.jpg"_s;
        // One file in the folder means that neither outcome leaves a temporary output beside the
        // image.
        EXPECT_EQ(Entries(order->ImageDir() + PrintB, QDir::Files), QStringList{u"a.jpg"_s});
        const QImage picture(image);
        ASSERT_FALSE(picture.isNull());
        // The top left quadrant, negated or as it was.
        const QRgb first = kQuadrantColours[0];
        // Negating turns each channel v into 255 - v, so a value of 200 would become 55.
        const QRgb want = c.Negated ? qRgb(255 - qRed(first), 255 - qGreen(first), 255 - qBlue(first)) : first;
        // JPEG coding shifts colours a little, hence a tolerance of 40 and a pixel away from the
        // quadrant's edges.
        EXPECT_TRUE(VMNearColour(picture.pixel(10, 10), want, 40));
        const QString error = QString::fromUtf8(c.Error);
        // A failure text ends with the full path of the goods image; after a successful correction
        // the message has to be empty.
        EXPECT_EQ(order->LastErrorMessage, error.isEmpty() ? QString() : error + image);
    }
}

}  // namespace
