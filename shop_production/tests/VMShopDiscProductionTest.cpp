// Discs through the production run: an order with a photo CD and a DVD made from two movies,
// produced with the real dvdauthor and mkisofs and read back as a player and isoinfo see it:
// one chapter per movie from its start, every DVD file weighted in the disc image; a failing
// mkisofs or a refused dvdauthor run fails its medium and leaves no image.

#include "VMDVDIfoTestSupport.h"
#include "VMFakeTool.h"
#include "VMOrderTestSupport.h"
#include "VMShopDiscTestSupport.h"

#include "VERarPath.h"
#include "VMCatalog.h"
#include "VMConsoleIO.h"
#include "VMDVDAuthor.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMLogCapture.h"
#include "VMMakeISO.h"
#include "VMMedia.h"
#include "VMTestUtil.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTime>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Fixture and tests that drive one order through the export with the real external tools and then
// check what lies on disk. SetUp configures two disc goods, a station and the DVD projects; Order
// writes a photo and two movies as an order the manager can load; CdExport and DvdFolder give the
// paths where the results are looked for. One test reads back a successful run, the other swaps in
// a failing mkisofs or a bad menu project and checks that no result is left.
const QString MovieDisc = u"DIA-D002"_s;

// The fixed order of the DVD files on the disc.
const QStringList DvdFileOrder{u"VIDEO_TS.IFO"_s, u"VIDEO_TS.VOB"_s, u"VIDEO_TS.BUP"_s,
                               u"VTS_01_0.IFO"_s, u"VTS_01_0.VOB"_s, u"VTS_01_1.VOB"_s,
                               u"VTS_01_2.VOB"_s, u"VTS_01_0.BUP"_s};

// The start extent of each file of the image by its name, as isoinfo lists them.
QMap<QString, int> DiscProductionExtents(const QString& AImage)
{
    QMap<QString, int> extents;
    // Only lines starting with "-" match, so directories are skipped. Of the bracketed pair the
    // first number is kept: "[  300 00]  VIDEO_TS.IFO;1" gives 300 and VIDEO_TS.IFO. The name is
    // matched lazily so that the optional ";1" stays out of it.
    static const QRegularExpression line(u"^-.*\\[\\s*(\\d+)\\s+\\d+\\]\\s+(\\S+?)(;1)?\\s*$"_s);
    for (const QString& text : QString::fromUtf8(VMIsoInfo(AImage, {u"-l"_s})).split(u'\n')) {
        const QRegularExpressionMatch m = line.match(text);
        // The key is the bare name without its directory, so a name occurring in two directories
        // would keep the extent listed last.
        if (m.hasMatch()) extents[m.captured(2)] = m.captured(1).toInt();
    }
    return extents;
}

class VMShopDiscProductionTest : public ::testing::Test
{
protected:
    // F has to stay the first member: the initializers of M and Registry read its manager and its
    // directory.
    VMOrderFixture F;
    TcmShopDataManager& M = *F.Manager;
    TVMConsoleIO IO;
    TVMMedia Media;
    TVMCatalog Catalog;
    TcmKioskManager Registry{F.Dir.File(u"settings"_s), F.Dir.File(u"props"_s)};
    TcmKioskData* Station = nullptr;
    QString MovieA, MovieB;
    VMLogCapture Log;

    void SetUp() override
    {
        // The DVD goods: play-only discs made from the ordered movies.
        bool notAccept = false;
        F.Goods.Add(F.Builder.WriteGoodsIni(MovieDisc, VMIniText::DiscGoods(MovieDisc)
                                                           .Set(u"Extension"_s, u"Movie"_s, u"TRUE"_s)),
                    QString(), notAccept);
        TcmGoods* dvd = F.Find(MovieDisc);
        ASSERT_TRUE(dvd);
        dvd->DiscSetting.DiscType = TcmGoodsDiscType::dtDVD;
        dvd->DiscSetting.SaveFile = false;
        dvd->DiscSetting.MakeVideo = true;
        dvd->MakeVideoSetting.MakeFromMovie = true;
        dvd->MakeVideoSetting.Width = 720;
        dvd->MakeVideoSetting.Height = 480;
        // The limit is far above the 2.0 that the two movies add up to, so it does not shorten the
        // selection.
        dvd->MakeVideoSetting.MaxAppendedMovieDuration = 3600;
        F.Find(DiscA)->DiscSetting.DiscType = TcmGoodsDiscType::dtCD;

        Media.ConsoleIO = &IO;
        Media.FFMPEGExe = QStandardPaths::findExecutable(u"ffmpeg"_s);
        // A sleeper that returns at once lets retries run without waiting.
        Media.BatchRetrySleeper = [](int) {};
        Catalog.Media = &Media;
        M.SetMedia(&Media);
        M.Catalog = &Catalog;
        // The manager's clock stands still, so whatever is derived from it is the same on each
        // run.
        M.SetClock([] { return QDateTime(QDate(2025, 6, 7), QTime(8, 9, 10)); });
        Registry.SetGoodsList(&F.Goods);
        Station = Registry.Add();
        Station->SetID(1);
        Station->SetPath(F.Dir.Path() + u'/');
        M.KM = &Registry;

        // The DVD resource folder: the titles' project, then the video manager's.
        SetMenuProject("<vmgm><menus><video format=\"ntsc\" /></menus></vmgm>");
        // The <%VOBS%> line is a placeholder, not valid XML, and must be replaced by the movies'
        // entries before dvdauthor can parse the project.
        F.WriteBytes(Resource() + u"typeX_author_playonly.xml"_s,
                     "<dvdauthor dest=\"Export\">\r\n<titleset><titles><video format=\"ntsc\" /><pgc>\r\n<%VOBS%>\r\n"
                     "</pgc></titles></titleset>\r\n</dvdauthor>\r\n");
        // Both menu files hold plain text instead of MPEG data; neither project written here
        // refers to them.
        F.WriteBytes(Resource() + u"menu_playonly.mpg"_s, "menu");
        F.WriteBytes(Resource() + u"type0_page1.mpg"_s, "page");
        // Enabling comes first, because the next line dereferences the author object.
        M.EnableDVDAuthor(u"/usr/bin"_s, Resource());
        M.DVDAuthor()->MoveWaitMs = 0;
        // A fatal failure inside a helper only leaves that helper; the wrapper ends SetUp as well.
        ASSERT_NO_FATAL_FAILURE(VMBurnWithMakeISO(M));

        // The lengths differ clearly so that the chapter lengths show which movie came first.
        MovieA = VMMakeMovie(F.Dir, u"a.mp4"_s, 0.6, 10, 160, 120, true);
        MovieB = VMMakeMovie(F.Dir, u"b.mp4"_s, 1.4, 10, 160, 120, true);
        ASSERT_FALSE(MovieA.isEmpty() || MovieB.isEmpty());
    }

    void TearDown() override
    {
        // The captured log is printed only for a failed test, to show what the production run
        // reported.
        if (HasFailure())
            for (const TVMLogEntry& entry : Log.Entries())
                std::fprintf(stderr, "  log: %s|%s\n", qPrintable(entry.Section), qPrintable(entry.Message));
    }

    QString Resource() const { return F.Dir.File(u"Resource/DVD"_s) + u'/'; }
    void SetMenuProject(const QByteArray& AVmgm) const
    {
        // Each call replaces the whole project file, so a test can change the menu after SetUp and
        // the next export uses it.
        F.WriteBytes(Resource() + u"typeX_authorv_playonly.xml"_s,
                     "<dvdauthor dest=\"Export\">\r\n" + AVmgm + "\r\n</dvdauthor>\r\n");
    }

    // A photo on the CD, the two movies (in this order) on the DVD.
    TcmShopData* Order(const QString& ACode)
    {
        // Each bracketed section after the info names a file of the order and the goods it is
        // selected for; m1 stands before m2, the order expected of the chapters.
        const QString ini = u"[:Info]\nOrderCode=%1\nLoadSource=sdlsMedia\nUserName=Taro\n"
                            "[p.jpg]\nDIA-D001.Selected=TRUE\nDIA-D001.Num=1\n"
                            "[m1.mp4]\nDuration=0.6\nDIA-D002.Selected=TRUE\nDIA-D002.Num=1\n"
                            "[m2.mp4]\nDuration=1.4\nDIA-D002.Selected=TRUE\nDIA-D002.Num=1\n"_s.arg(ACode);
        const QString folder = F.WriteOrder(ACode, ini, {});
        QImage photo(40, 20, QImage::Format_RGB32);
        photo.fill(qRgb(200, 30, 30));
        EXPECT_TRUE(photo.save(folder + u"$FILE/p.jpg"_s, "JPEG", 90));
        // QFile::copy does not overwrite, so calling this twice with the same order code in one
        // test would fail here. The files are in place before the manager adds the folder.
        EXPECT_TRUE(QFile::copy(MovieA, folder + u"$FILE/m1.mp4"_s));
        EXPECT_TRUE(QFile::copy(MovieB, folder + u"$FILE/m2.mp4"_s));
        TcmShopData* order = M.Add(folder, false);
        // EXPECT is used because ASSERT needs a function returning void; callers check the
        // returned pointer themselves.
        EXPECT_NE(order, nullptr);
        if (order) order->Status = TcmShopDataStatus::sdsImported;
        return order;
    }

    static QString CdExport(const TcmShopData* AOrder)
    {
        // One arg call fills all three %1 marks with the same goods code.
        return AOrder->ExportDir() + u"o [Disc %1] Disc %1 (%1)/"_s.arg(DiscA);
    }
    static QString DvdFolder(const TcmShopData* AOrder)
    {
        return AOrder->DiscDir() + u"%1_%1_DVD_00000/"_s.arg(MovieDisc);
    }

    // A stand-in mkisofs that writes part of the image after "-o" and then ends as AEnd
    // says, after the error output AOutput.
    QString FakeMkisofs(const QString& AName, const QByteArray& AOutput, const QByteArray& AEnd) const
    {
        const QString path = F.Dir.File(u"tools/"_s + AName + u"/mkisofs"_s);
        // The loop remembers the previous argument, so for "-o x.iso" it sets out to x.iso. The
        // 40960 zero bytes are a partial image of 20 sectors of 2048 bytes. AOutput is used as a
        // printf format, so a percent sign is written %% and it may not contain a single quote.
        // AEnd comes last and decides how the process ends.
        F.WriteBytes(path, "#!/bin/sh\n"
                           "for a; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                           "head -c 40960 /dev/zero > \"$out\"\n"
                           "printf '" + AOutput + "' >&2\n" + AEnd + "\n");
        // A freshly written file is not executable, and the script could not be started without
        // this bit.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        return QFileInfo(path).absolutePath();
    }
};

TEST_F(VMShopDiscProductionTest, CdAndMovieDvdAreProducedAndReadBackWhole)
{
    TcmShopData* order = Order(u"250607-VLT-01-00001"_s);
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess)
        << ShopDataLastError().toStdString();

    // The CD image.
    const QString image = CdExport(order) + u"00000.iso"_s;
    ASSERT_GT(QFileInfo(image).size(), 0) << VMDiscFileTree(order->ExportDir()).join(u'\n').toStdString();
    // Hidden files are listed too, so a leftover temporary file beside the image would fail the
    // comparison.
    EXPECT_EQ(QDir(CdExport(order)).entryList(QDir::Files | QDir::Hidden), QStringList{u"00000.iso"_s});

    // The DVD: one chapter per movie, each from the movie's start.
    const QString videoTS = DvdFolder(order) + u"VIDEO_TS/"_s;
    ASSERT_TRUE(QFileInfo(videoTS + u"VIDEO_TS.IFO"_s).isFile()) << VMDiscFileTree(order->DiscDir()).join(u'\n').toStdString();
    const QList<TVMDVDChapter> chapters = VMDVDChapters(videoTS);
    // The size is asserted fatally because the following lines index both chapters.
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_DOUBLE_EQ(chapters[0].Start, 0);
    // The tolerance allows 0.45 to 0.75 here and 1.25 to 1.55 for the second chapter. The ranges
    // do not overlap, so swapped movies fail.
    EXPECT_NEAR(chapters[0].Length, 0.6, 0.15);
    EXPECT_NEAR(chapters[1].Start, chapters[0].Length, 1e-9);
    EXPECT_NEAR(chapters[1].Length, 1.4, 0.15);

    // The DVD's image as a burner makes it: every file of VIDEO_TS weighted, in the DVD order.
    TVMMakeISO maker;
    maker.SetMkisofsExePath(QStandardPaths::findExecutable(u"mkisofs"_s));
    maker.SetTempRootPath(F.Dir.File(u"tmp/mkisofs"_s));
    TmiJob* job = maker.Jobs().Add();
    job->SetDVDVideoPath(DvdFolder(order));
    job->OutputPath = F.Dir.File(u"dvd/00000.iso"_s);
    QStringList args;
    QString cur;
    // Building the command line separately lets the sort file be read before the image is made.
    ASSERT_TRUE(maker.BuildCommandLine(job, args, cur));
    const QStringList files = QDir(videoTS).entryList(QDir::Files);
    QStringList weighted;
    // Each line is a path, a tab and a weight; only the last part of the path is kept. An empty
    // line, such as one after a final line break, would add an empty name and fail the comparison
    // below.
    for (const QString& line : QString::fromUtf8(VMReadFile(maker.TempRootPath() + u".sort_file"_s)).split(u"\r\n"_s))
        weighted << line.section(u'\t', 0, 0).section(u'/', -1);
    // Sorted copies compare which files are weighted, each exactly once; their order is checked on
    // the image itself.
    QStringList sortedFiles = files, sortedWeighted = weighted;
    sortedFiles.sort();
    sortedWeighted.sort();
    EXPECT_EQ(sortedWeighted.join(u' ').toStdString(), sortedFiles.join(u' ').toStdString());
    ASSERT_TRUE(maker.Make()) << job->StdErr.toStdString();
    const QMap<QString, int> extents = DiscProductionExtents(job->OutputPath);
    QStringList present;
    for (const QString& name : DvdFileOrder)
        if (files.contains(name)) present << name;
    // Not every name of the fixed list has to exist, but a file outside the list makes the counts
    // differ and would otherwise go unchecked.
    ASSERT_EQ(present.size(), files.size()) << files.join(u' ').toStdString();
    // Start extents must rise strictly along the list. A name missing from the listing reads as
    // -1, which fails when it is the later of the pair.
    for (qsizetype i = 1; i < present.size(); ++i)
        EXPECT_LT(extents.value(present[i - 1], -1), extents.value(present[i], -1))
            << present[i - 1].toStdString() << " before " << present[i].toStdString();
}

TEST_F(VMShopDiscProductionTest, AFailingToolFailsItsMediumAndLeavesNoImage)
{
    struct TCase
    {
        const char* Name;
        QString Mkisofs;  // folder of a stand-in; empty: the real one
        QByteArray Vmgm;  // the menu project's video manager; empty: the working one
        QString Logged;
    };
    const TCase cases[] = {
        {"mkisofs killed after a percent line",
         FakeMkisofs(u"killed"_s, " 48.00%% done, estimate finish\\n", "kill -9 $$"), {},
         u"SD エラー:ISOファイルの作成に失敗しました。"_s},
        {"mkisofs fails after its summary",
         FakeMkisofs(u"failing"_s, "Total translation table size: 0\\n", "exit 1"), {},
         u"SD エラー:ISOファイルの作成に失敗しました。"_s},
        {"dvdauthor refuses the menu project", {},
         "<vmgm><menus><video format=\"ntsc\" /><pgc><vob file=\"missing.mpg\" /></pgc></menus></vmgm>",
         u"SD エラー:DVDExport Failed"_s},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // All cases share one fixture, so the tool and the menu project are set again each time;
        // otherwise a broken setting would carry over into the next case.
        ASSERT_NO_FATAL_FAILURE(VMBurnWithMakeISO(M, c.Mkisofs));
        SetMenuProject(c.Vmgm.isEmpty() ? "<vmgm><menus><video format=\"ntsc\" /></menus></vmgm>" : c.Vmgm);
        // The number is padded to five digits, giving 00010, 00011 and 00012, so each case has its
        // own order folder.
        TcmShopData* order = Order(u"250607-VLT-01-%1"_s.arg(10 + n++, 5, 10, QChar(u'0')));
        ASSERT_NE(order, nullptr);
        // The first two cases expect the same message; without clearing, the second could pass on
        // the entry of the first.
        Log.Clear();
        EXPECT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrFailed);
        EXPECT_NE(order->Status, TcmShopDataStatus::sdsComplete);
        EXPECT_TRUE(Log.Messages().contains(c.Logged)) << c.Logged.toStdString();
        if (!c.Mkisofs.isEmpty()) {
            EXPECT_EQ(order->DiscImages().Count(), 0);
            EXPECT_TRUE(QDir(CdExport(order)).entryList(QDir::Files | QDir::Hidden).isEmpty())
                << VMDiscFileTree(CdExport(order)).join(u'\n').toStdString();
        }
        // Checked in all three cases, so a failure of mkisofs must not leave a DVD folder behind
        // either.
        EXPECT_FALSE(QFileInfo::exists(DvdFolder(order) + u"VIDEO_TS"_s));
    }
}

}  // namespace
