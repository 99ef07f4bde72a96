// DVD authoring: the photo folders and their scripts, the VOB lines of the movie disc, the
// divisions and chapters of the hybrid disc, the dvdauthor runs and the delivery of the disc
// folders. Scripts are rendered by the stand-in ffmpeg of tests/support/discvideo, movies by
// the real ffmpeg; dvdauthor is the real one or the stand-in beside the fake ffmpeg.

#include "VMDVDAuthor.h"

#include "VERarDateTime.h"
#include "VMAnsi.h"
#include "VMDVDIfoTestSupport.h"
#include "VMDiscVideoTestSupport.h"
#include "VMException.h"
#include "VMFakeTool.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace dvdauthortest {

// Tool names are appended straight to this path, so it has to end with a separator.
const QString kSupport = VMDiscVideoSupportDir();

// Decodes the UTF-8 bytes of a source literal. It serves the Japanese progress and log texts,
// which the tests compare character by character.
QString S(const char* AText) { return QString::fromUtf8(AText); }

// The dvdauthor projects of the tests: a tiny disc whose output folder is "Export".
const char kTitles[] =
    "<dvdauthor dest=\"Export\">\r\n"
    "<titleset><titles><video format=\"ntsc\" /><pgc>\r\n%1\r\n</pgc></titles></titleset>\r\n"
    "</dvdauthor>\r\n";
// A project with a menu domain and no title set. It is the second of the two dvdauthor runs of the
// photo and movie pipelines and has no placeholder to fill.
const char kMenu[] =
    "<dvdauthor dest=\"Export\">\r\n"
    "<vmgm><menus><video format=\"ntsc\" /></menus></vmgm>\r\n"
    "</dvdauthor>\r\n";
// The hybrid pipeline runs dvdauthor once, so this single project holds both the video manager and
// the title set. With the title set alone, the hybrid run ends with the error entry "DVDAuthor",
// as HybridFailuresNameTheirStep checks.
const char kWhole[] =
    "<dvdauthor dest=\"Export\">\r\n"
    "<vmgm><menus><video format=\"ntsc\" /></menus></vmgm>\r\n"
    "<titleset><titles><video format=\"ntsc\" /><pgc>\r\n<%VOBS%>\r\n</pgc></titles></titleset>\r\n"
    "</dvdauthor>\r\n";

// The hybrid scripts: every item a chapter in the stand-in's chapter file.
const char kHybridMain[] =
    "# fake: chapters=<%CHAPTER_PATH%>\r\n"
    "# fake: item_seconds=0.25\r\n"
    "Root(\"<%GOODS_DIR%>\", \"<%GOODS_DIR_WO_DELIM%>\")\r\n"
    "Music(\"<%BGM_FILE%>\")\r\n"
    "<%LOOP%>\r\n"
    "Return(last)\r\n";
// The "# fake: item=" line makes the photo one item of 0.25 seconds, as set by item_seconds in the
// main script. Two photos therefore give chapters at 0 and 0.25 and a division of half a second.
const char kImageLoop[] = "# fake: item=<%FILE_NAME%>\r\nImage(\"<%FILE%>\", \"<%FILE_NAME%>\", \"<%DATE%>\")\r\n";
// The loop part for a movie whose flattened file kept its sound. Size and margins describe the
// picture inside the 720 x 480 frame.
const char kMovieLoop[] =
    "# fake: item=<%FILE_NAME%>\r\nMovie(\"<%FILE%>\", <%RESAMPLE_WIDTH%>, <%RESAMPLE_HEIGHT%>, "
    "<%MARGIN_X%>, <%MARGIN_Y%>, \"<%FILE_NAME%>\", \"<%DATE%>\")\r\n";
// Flattening of the tests: MJPEG in MP4, whose sound (WMA) cannot go into that container.
const char kUnify[] =
    "-y -i \"%INPUT_FILE%\" %SOUND_OPTION% -c:v mjpeg -vf \"scale=%RESAMPLE_WIDTH%:%RESAMPLE_HEIGHT%, "
    "pad=%VIDEO_WIDTH%:%VIDEO_HEIGHT%:%MARGIN_X%:%MARGIN_Y%\" -c:a wmav2 -f mp4 \"%EXPORT_FILE%\"";
// The loop part for a movie that is silent after flattening. The different function name, MovieAn
// instead of Movie, shows in the finished script which of the two templates the pipeline chose.
const char kMovieAnLoop[] =
    "# fake: item=<%FILE_NAME%>\r\nMovieAn(\"<%FILE%>\", <%RESAMPLE_WIDTH%>, "
    "<%RESAMPLE_HEIGHT%>, <%MARGIN_X%>, <%MARGIN_Y%>, \"<%FILE_NAME%>\", \"<%DATE%>\")\r\n";

// What dvdauthor made of a disc: the chapter count of every title in VIDEO_TS.IFO's title
// table, whether VTS_01_0.IFO is a title set, and the streams of the title's first VOB.
struct TDisc
{
    // One chapter count per title, in table order. It stays empty when VIDEO_TS.IFO is unreadable
    // or too short, so a check of its size also catches a disc that was not made.
    QList<int> Titles;
    bool TitleSet = false;
    QString Video;
    // Frames that ffprobe counted in the first video stream; 0 when the probe fails.
    int Frames = 0;
    QString Audio;
};

// Reads the finished disc without trusting dvdauthor's exit code. Each early return hands back
// what was gathered so far, with the other fields at their defaults, so a broken disc fails the
// caller's expectations instead of being read out of bounds. AVideoTS must end with a slash.
TDisc ReadDisc(const QString& AVideoTS)
{
    TDisc disc;
    const QByteArray vmg = VMReadFile(AVideoTS + QStringLiteral("VIDEO_TS.IFO"));
    // The table's sector number takes the four bytes at 0xC4, so a file shorter than 0xC8 bytes
    // cannot hold it.
    if (!vmg.startsWith("DVDVIDEO-VMG") || vmg.size() < 0xC8) return disc;
    // IFO pointers count sectors of 2048 bytes and are stored big-endian: sector 1 means byte
    // 2048. The cast comes before the multiplication, so a large sector number does not wrap round
    // in 32 bits.
    const qsizetype table = qsizetype(qFromBigEndian<quint32>(vmg.constData() + 0xC4)) * 2048;
    // The table opens with an eight-byte header whose first two bytes are the title count read
    // next.
    if (table + 8 > vmg.size()) return disc;
    const int titles = qFromBigEndian<quint16>(vmg.constData() + table);
    // Entry i takes 12 bytes from table + 8 + 12 * i, with the chapter count at its offset 2; for
    // the first title that is table + 10. The second condition checks the end of the entry, so a
    // title count larger than the file allows shortens the list instead of reading past the
    // buffer.
    for (int i = 0; i < titles && table + 8 + 12 * (i + 1) <= vmg.size(); ++i)
        disc.Titles << qFromBigEndian<quint16>(vmg.constData() + table + 8 + 12 * i + 2);
    disc.TitleSet = VMReadFile(AVideoTS + QStringLiteral("VTS_01_0.IFO")).startsWith("DVDVIDEO-VTS");

    QByteArray probed;
    // The option -count_frames makes ffprobe go through the whole stream, which is what fills
    // nb_read_frames. The "file:" prefix keeps a path from being taken for a protocol name. If the
    // probe fails, the values from the IFO files are still returned.
    if (!VMRunTool(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                    QStringLiteral("-show_entries"), QStringLiteral("stream=codec_type,codec_name,nb_read_frames"),
                    QStringLiteral("-of"), QStringLiteral("json"),
                    QStringLiteral("file:") + AVideoTS + QStringLiteral("VTS_01_1.VOB")},
                   &probed))
        return disc;
    const QJsonDocument streams = QJsonDocument::fromJson(probed);
    for (const QJsonValue& v : streams[QStringLiteral("streams")].toArray()) {
        const QJsonObject stream = v.toObject();
        const QString type = stream[QStringLiteral("codec_type")].toString();
        // The isEmpty test keeps the first stream of each type; later video or audio streams do
        // not overwrite it.
        if (type == QStringLiteral("video") && disc.Video.isEmpty()) {
            disc.Video = stream[QStringLiteral("codec_name")].toString();
            // ffprobe writes this count as a JSON string, so it goes through toString before
            // toInt; toInt on the JSON value itself would give 0.
            disc.Frames = stream[QStringLiteral("nb_read_frames")].toString().toInt();
        } else if (type == QStringLiteral("audio") && disc.Audio.isEmpty()) {
            disc.Audio = stream[QStringLiteral("codec_name")].toString();
        }
    }
    return disc;
}

// A disc of one title with chapters whose VOB holds MPEG-2 video of at least AFrames frames
// and AC-3 sound.
void ExpectDisc(const QString& AVideoTS, int AFrames)
{
    const TDisc disc = ReadDisc(AVideoTS);
    // A fatal assertion leaves only this helper, not the test that called it. It has to come first
    // because the next line indexes Titles[0].
    ASSERT_EQ(disc.Titles.size(), 1);
    EXPECT_GE(disc.Titles[0], 1);
    EXPECT_TRUE(disc.TitleSet);
    EXPECT_EQ(disc.Video, QStringLiteral("mpeg2video"));
    // A lower bound, since callers pass slightly less than the nominal NTSC count: 0.2 seconds are
    // about 6 frames and the photo test asks for 5, 0.5 seconds are about 15 and the hybrid tests
    // ask for 14.
    EXPECT_GE(disc.Frames, AFrames);
    EXPECT_EQ(disc.Audio, QStringLiteral("ac3"));
}

// Builds the value from local time. The hybrid test expects the same clock time in the script, so
// 2023, 1, 2, 3, 4, 5 has to come back as "2023/01/02 03:04:05".
TDateTime Date(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond)
{
    return VMQDateTimeToDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond)));
}

// The fixture shared by the three pipelines. It gives each test its own folder tree, a media
// object on the fake ffmpeg and a log file for each fake tool. The tests run a pipeline and then
// read back what the tools recorded, because the work folder is normally deleted by then.
class VMDVDAuthorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(FDir.File(QStringLiteral("real")));
        QDir().mkpath(FDir.File(QStringLiteral("fake")));
        // The author is given a folder and runs the "dvdauthor" in it, so two folders with one
        // link each let a test choose the real or the fake tool by path.
        QFile::link(QStringLiteral("/usr/bin/dvdauthor"), FDir.File(QStringLiteral("real/dvdauthor")));
        QFile::link(kSupport + QStringLiteral("dvdauthor"), FDir.File(QStringLiteral("fake/dvdauthor")));
        FMedia.FFMPEGExe = kSupport + QStringLiteral("ffmpeg");
        // The child processes inherit these variables and append their records to the named files.
        // The variables belong to the whole process, so TearDown has to remove them again;
        // otherwise a later test's tools would go on writing to this test's folder.
        qputenv("ORDAVINE_FAKE_AVS_LOG", FDir.File(QStringLiteral("avs.log")).toUtf8());
        qputenv("ORDAVINE_FAKE_FFMPEG_LOG", FDir.File(QStringLiteral("ffmpeg.log")).toUtf8());
        qputenv("ORDAVINE_FAKE_DVDAUTHOR_LOG", FDir.File(QStringLiteral("dvdauthor.log")).toUtf8());
    }

    void TearDown() override
    {
        qunsetenv("ORDAVINE_FAKE_AVS_LOG");
        qunsetenv("ORDAVINE_FAKE_FFMPEG_LOG");
        qunsetenv("ORDAVINE_FAKE_DVDAUTHOR_LOG");
    }

    // Makes an author on the real or the fake dvdauthor, with "res" as its resource folder. It
    // borrows FMedia and its event writes into the fixture, so it must not outlive the test.
    std::unique_ptr<TcmDVDAuthor> Author(bool ARealTool)
    {
        auto author = std::make_unique<TcmDVDAuthor>(
            FDir.File(ARealTool ? QStringLiteral("real") : QStringLiteral("fake")), FDir.File(QStringLiteral("res")));
        author->Media = &FMedia;
        // A retried folder move makes ten attempts before it raises. Without the pause, the test
        // of a move that cannot succeed does not wait between them.
        author->MoveWaitMs = 0;
        // Reports of successive runs pile up in FProgress; a test that looks at one run of several
        // has to clear the list first.
        author->OnDVDExportProgress = [this](TcmDVDAuthor*, qint32 ANow, qint32 AMax, const QString& AInfo) {
            FProgress.append({ANow, AMax, AInfo});
        };
        return author;
    }

    QString Temp() const { return FDir.File(QStringLiteral("tmp")) + u'/'; }
    // The pipelines make this folder below the temporary path themselves. Tests use its presence
    // as evidence: it is gone after a successful run and stays after a failed one or, in the
    // hybrid pipeline, with Debug set.
    QString Work() const { return Temp() + QStringLiteral("DVDAuthor/"); }
    // The fixture does not create the export folders. That lets a test prove with one exists check
    // that a failed pipeline delivered nothing.
    QString VideoOut() const { return FDir.File(QStringLiteral("out/video")) + u'/'; }
    QString AudioOut() const { return FDir.File(QStringLiteral("out/audio")) + u'/'; }
    // Writes into the resource folder given to the author. Writing the same name again replaces
    // the file, which is how a test changes one project between two runs.
    QString Res(const QString& AName, const QByteArray& AData) const
    {
        return FDir.Write(QStringLiteral("res/") + AName, AData);
    }
    QString Avs(const QString& AName, const QByteArray& AData) const
    {
        return FDir.Write(QStringLiteral("avs/") + AName, AData);
    }

    // One object per rendered script, with its path in "script" and its content in "text". The log
    // grows over all runs of a test, so a count is for the whole test unless the file is removed
    // in between.
    QList<QJsonObject> AvsRuns() const { return VMJsonObjectLines(FDir.File(QStringLiteral("avs.log"))); }
    QList<QJsonObject> DvdauthorRuns() const { return VMJsonObjectLines(FDir.File(QStringLiteral("dvdauthor.log"))); }
    // One argument list per recorded ffmpeg run. The log mixes different kinds of run, so the
    // tests first filter it by an argument that marks the wanted ones, such as "mjpeg" for
    // flattening.
    QList<QStringList> FfmpegRuns() const
    {
        QList<QStringList> runs;
        for (const QJsonDocument& line : VMJsonLines(FDir.File(QStringLiteral("ffmpeg.log"))))
            runs << VMJsonStrings(line.array());
        return runs;
    }

    // The progress reports without the ffmpeg output lines.
    QList<TVMDiscProgress> Steps() const
    {
        QList<TVMDiscProgress> steps;
        for (const TVMDiscProgress& p : FProgress)
            if (!p.Info.startsWith(S("ムービー生成 > "))) steps << p;
        return steps;
    }

    // A hybrid run with the test scripts and a music file with sound.
    bool Hybrid(TcmDVDAuthor& AAuthor, const TVMFilesEx& AFiles, int ADivideNum, QStringList& AErrors,
                const QString& ANormalize = QString(), bool AUseQSV = false, const QString& AConvertQSV = QString())
    {
        // A test that needs other music sets FBgm before the call; otherwise the shared file with
        // sound is used, because music without a sound stream ends the pipeline early.
        if (FBgm.isEmpty()) FBgm = DefaultBgm();
        // An empty option string selects the pipeline's built-in option. FUnify is normally filled
        // with kUnify, whose sound cannot be encoded; clearing it tests the built-in flattening.
        return AAuthor.DVDExportHybrid(
            AFiles, QString(), VideoOut(), AudioOut(), Temp(), FDir.File(QStringLiteral("material/")),
            FHybridMain.isEmpty() ? Avs(QStringLiteral("main.avs"), kHybridMain) : FHybridMain,
            Avs(QStringLiteral("image.avs"), kImageLoop), Avs(QStringLiteral("movie.avs"), kMovieLoop),
            Avs(QStringLiteral("moviean.avs"), kMovieAnLoop), FBgm, FUnify, QString(), QString(),
            AConvertQSV, ANormalize, AUseQSV, 720, 480, ADivideNum, AErrors);
    }

    // Music with sound, made once.
    QString DefaultBgm()
    {
        // Encoding the file takes a real ffmpeg run, so the path is kept and later hybrid runs of
        // the same test share it.
        if (FDefaultBgm.isEmpty()) FDefaultBgm = VMMakeMovie(FDir, QStringLiteral("bgm.mp4"), 0.5, 10, 64, 48, true);
        return FDefaultBgm;
    }

    // Adds an item with a fixed date. Without the properties "Name" and "Date" the script shows
    // the file name and this date, for instance "m.mp4" and "2024/05/06 07:08:09". Callers use the
    // returned pointer to set such properties and do not delete it.
    TVMFileEx* AddItem(TVMFilesEx& AList, const QString& APath) const
    {
        TVMFileEx* item = AList.Add();
        item->SetPath(APath);
        item->SetDate(Date(2024, 5, 6, 7, 8, 9));
        return item;
    }

    VMTestDir FDir;
    TVMMedia FMedia;
    QList<TVMDiscProgress> FProgress;
    QString FBgm;
    QString FDefaultBgm;
    // Path of a main script for the hybrid runs; while it is empty, kHybridMain is written and
    // used.
    QString FHybridMain;
    QString FUnify = QString::fromLatin1(kUnify);
};

// --- Photos -----------------------------------------------------------------------------

class VMDVDAuthorPhotoTest : public VMDVDAuthorTest
{
protected:
    void SetUp() override
    {
        VMDVDAuthorTest::SetUp();
        // Each folder index has its own project and menu pages, told apart by their content.
        for (int n = 0; n <= 9; ++n) {
            // The first line names the type, so the project text recorded by the fake dvdauthor
            // tells which of the ten templates was taken. The number goes in with arg and the
            // placeholder of kTitles with replace, each on its own string, so the two uses of %1
            // do not mix.
            Res(QStringLiteral("type%1_author.xml").arg(n),
                QStringLiteral("<!-- type %1 -->\r\n").arg(n).toUtf8() + QByteArray(kTitles).replace("%1", ""));
            // The sizes identify the pages once they are copied as page1.mpg and page2.mpg: type
            // 3, for example, has 13 and 23 bytes.
            Res(QStringLiteral("type%1_page1.mpg").arg(n), QByteArray(10 + n, 'a'));
            Res(QStringLiteral("type%1_page2.mpg").arg(n), QByteArray(20 + n, 'b'));
        }
        // All ten types share this menu project and the menu film, so neither carries a type
        // number.
        Res(QStringLiteral("typeX_authorv.xml"), kMenu);
        Res(QStringLiteral("menu.mpg"), "menu");
    }

    // APhotos photos whose sizes tell them apart: photo k has k + 1 bytes.
    TVMFiles Photos(int ACount) const
    {
        TVMFiles files;
        for (int k = 0; k < ACount; ++k) {
            TVMFile file;
            // The size says which source photo a copied file came from, although the pipeline
            // gives the copies new names. Starting at one byte keeps an existing photo apart from
            // a missing entry, which toInt reads as 0.
            file.Path = FDir.Write(QStringLiteral("photos/p%1.jpg").arg(k), QByteArray(k + 1, 'p'));
            files << file;
        }
        return files;
    }

    bool Run(TcmDVDAuthor& AAuthor, const TVMFiles& APhotos, const QByteArray& AMain)
    {
        // The music file is not created. For the photo pipeline with these scripts its path only
        // has to appear in the script.
        return AAuthor.DVDExportFromImage(APhotos, VideoOut(), AudioOut(), Temp(), FDir.File(QStringLiteral("mat/")),
                                          Avs(QStringLiteral("main.avs"), AMain),
                                          Avs(QStringLiteral("loop.avs"), "Frame(<%FRAME_NUM%>)\r\n"),
                                          FDir.File(QStringLiteral("bgm.wav")), QString(), 720, 480);
    }
};

// The loop placeholder is the last thing in the template, so the tests can check with endsWith
// where the loop parts finish and whether a single photo leaves nothing behind.
const char kPhotoMain[] =
    "# fake: seconds=0.2\r\n"
    "Photos(\"<%PHOTOS_DIR%>\", <%PHOTO_NUM_START%>, <%PHOTO_NUM_END%>)\r\n"
    "Root(\"<%GOODS_DIR%>\")\r\nMusic(\"<%BGM_FILE%>\")\r\n<%LOOP%>";

// Checks how photos are spread over folders of at most one hundred, and which project belongs to
// the result. Expected values are worked out from the photo count and compared with what the fake
// tools recorded.
TEST_F(VMDVDAuthorPhotoTest, FoldersOfAHundredPhotosTheirScriptsAndTheProjectOfTheLastFolder)
{
    struct TCase
    {
        int Photos;
        bool Render;  // false: every folder's rendering fails, the pipeline goes on
        // The index of the last folder, (Photos - 1) / 100: 100 photos give type 0, 101 give type
        // 1 and 1000 give type 9, the last type the fixture provides.
        int Template;
        QList<int> LastPhotos;  // per rendered folder
    };
    // 100 and 101 stand on both sides of the folder limit: the extra photo opens a second folder
    // with one picture.
    const TCase cases[] = {
        {1, true, 0, {1}},
        {100, true, 0, {100}},
        {101, true, 1, {100, 1}},
        {1000, false, 9, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
    };
    const QByteArray failing = QByteArray("# fake: fail\r\n") + kPhotoMain;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Photos);
        // The fake tools append to their logs, so the files of the previous case must go or the
        // run counts below would include it.
        QFile::remove(FDir.File(QStringLiteral("avs.log")));
        QFile::remove(FDir.File(QStringLiteral("dvdauthor.log")));
        FProgress.clear();
        auto author = Author(false);
        ASSERT_TRUE(Run(*author, Photos(c.Photos), c.Render ? QByteArray(kPhotoMain) : failing));

        const int folders = static_cast<int>(c.LastPhotos.size());
        // Each photo is one step, each folder after the first adds two, and four are fixed: 1
        // photo gives 5, 101 photos give 101 + 2 + 4 = 107, and 1000 give 1000 + 18 + 4 = 1022.
        EXPECT_EQ(author->Steps(), c.Photos + 2 * (folders - 1) + 4);
        const QList<QJsonObject> scripts = AvsRuns();
        ASSERT_EQ(scripts.size(), folders);
        for (int f = 0; f < folders; ++f) {
            const QString text = scripts[f][QStringLiteral("text")].toString();
            // Folder names are the zero-based index padded to eight digits, so the second folder
            // is "00000001/".
            const QString dir = Work() + QStringLiteral("%1/").arg(f, 8, 10, QChar(u'0'));
            EXPECT_TRUE(text.contains(QStringLiteral("Photos(\"%1\", 0, %2)").arg(dir).arg(c.LastPhotos[f])))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("Root(\"%1\")").arg(FDir.File(QStringLiteral("mat/")))));
            // One loop part per photo from the second on, numbered with five digits.
            QStringList frames;
            // The first photo has no loop part. A full folder therefore has 99 of them, from
            // Frame(00002) to Frame(00100), and a folder with one photo has none.
            for (int j = 2; j <= c.LastPhotos[f]; ++j) frames << QStringLiteral("Frame(%1)").arg(j, 5, 10, QChar(u'0'));
            const QString loop = text.mid(text.indexOf(QStringLiteral("Music(")));
            EXPECT_EQ(loop.count(QStringLiteral("Frame(")), frames.size());
            if (!frames.isEmpty()) {
                EXPECT_TRUE(loop.contains(frames.first() + QStringLiteral("\r\n")));
                EXPECT_TRUE(loop.endsWith(frames.last() + QStringLiteral("\r\n")));
            }
            // Every folder's script is saved under the same name, each one over the last. The
            // texts can still be compared because the fake ffmpeg records the content it rendered.
            EXPECT_EQ(scripts[f][QStringLiteral("script")].toString(), Work() + QStringLiteral("video.avs"));
        }

        const QList<QJsonObject> runs = DvdauthorRuns();
        // The titles' project runs first and the menu project second, both in the same work
        // folder.
        ASSERT_EQ(runs.size(), 2);
        EXPECT_EQ(runs[0][QStringLiteral("args")].toArray(),
                  QJsonArray({QStringLiteral("-x"), QStringLiteral("author.xml")}));
        EXPECT_EQ(runs[1][QStringLiteral("args")].toArray(),
                  QJsonArray({QStringLiteral("-x"), QStringLiteral("authorv.xml")}));
        EXPECT_EQ(runs[0][QStringLiteral("cwd")].toString() + u'/', Work());
        EXPECT_TRUE(runs[0][QStringLiteral("project")].toString().startsWith(
            QStringLiteral("<!-- type %1 -->").arg(c.Template)));
        // The record lists the work folder's files with their sizes at the moment dvdauthor
        // started. It is the only view of them here, since a successful run deletes the folder.
        const QJsonObject files = runs[0][QStringLiteral("files")].toObject();
        EXPECT_EQ(files[QStringLiteral("page1.mpg")].toInt(), 10 + c.Template);
        EXPECT_EQ(files[QStringLiteral("page2.mpg")].toInt(), 20 + c.Template);
        EXPECT_EQ(files[QStringLiteral("menu.mpg")].toInt(), 4);
        for (int k : {0, c.Photos - 1}) {
            // Photo k lands in folder k / 100 as file k % 100 + 1. Photo 100 becomes
            // "00000001/00000001.jpg" with 101 bytes and photo 999 becomes "00000009/00000100.jpg"
            // with 1000 bytes.
            const QString name =
                QStringLiteral("%1/%2.jpg").arg(k / 100, 8, 10, QChar(u'0')).arg(k % 100 + 1, 8, 10, QChar(u'0'));
            EXPECT_EQ(files[name].toInt(), k + 1) << name.toStdString();
        }
        for (int f = 0; f < folders; ++f) {
            const QString name = QStringLiteral("%1").arg(f, 8, 10, QChar(u'0'));
            // Number 0 in each folder is taken by the black picture, which is why the photos start
            // at 1 and the script's range starts at 0.
            EXPECT_GT(files[name + QStringLiteral("/00000000.jpg")].toInt(), 0) << "black picture " << f;
            // A folder whose rendering failed has no film, yet its pictures are there and both
            // dvdauthor runs still take place.
            EXPECT_EQ(files.contains(name + QStringLiteral(".mpg")), c.Render) << name.toStdString();
        }
        EXPECT_FALSE(files.contains(QStringLiteral("00000000/00000101.jpg")));

        EXPECT_TRUE(QFileInfo::exists(VideoOut() + QStringLiteral("VIDEO_TS/VIDEO_TS.IFO")));
        EXPECT_TRUE(QFileInfo(AudioOut() + QStringLiteral("AUDIO_TS")).isDir());
        EXPECT_FALSE(QFileInfo::exists(Work()));
        for (const TVMDiscProgress& p : FProgress) EXPECT_EQ(p.Max, author->Steps());
    }
}

// Follows one photo through the whole pipeline and pins the exact order of the progress reports.
// Steps() leaves out the ffmpeg lines because their number depends on the encoder's output.
TEST_F(VMDVDAuthorPhotoTest, OnePhotoReportsEveryStepAndRendersWithRealDvdauthor)
{
    // The projects name the rendered folder; the real dvdauthor builds the disc.
    Res(QStringLiteral("type0_author.xml"), QByteArray(kTitles).replace("%1", "<vob file=\"00000000.mpg\" />"));
    auto author = Author(true);
    VMLogCapture log;
    ASSERT_TRUE(Run(*author, Photos(1), kPhotoMain));

    EXPECT_EQ(author->Steps(), 5);
    const QList<TVMDiscProgress> steps = Steps();
    const QStringList expected{S("1 ファイルをコピーしています"),
                               S("1 ファイルのコピー完了"),
                               S("1 ムービー生成"),
                               S("2 "),
                               S("3 ムービー作成完了"),
                               S("4 オーサリング中..."),
                               S("5 オーサリング中..."),
                               S("6 AUDIO_TSの移動完了"),
                               S("7 VIDEO_TSの移動完了")};
    QStringList got;
    for (const TVMDiscProgress& p : steps) got << QString::number(p.Now) + u' ' + p.Info;
    EXPECT_EQ(got, expected);
    EXPECT_GT(FProgress.size(), steps.size()) << "ffmpeg's output reaches the progress event";

    // One script with "1" as the last photo and no loop part.
    const QList<QJsonObject> scripts = AvsRuns();
    ASSERT_EQ(scripts.size(), 1);
    const QString text = scripts[0][QStringLiteral("text")].toString();
    EXPECT_TRUE(text.contains(QStringLiteral(", 0, 1)\r\n")));
    // Ending with the music line shows that the loop placeholder was replaced by nothing, not left
    // in the script.
    EXPECT_TRUE(text.endsWith(QStringLiteral("Music(\"%1\")\r\n").arg(FDir.File(QStringLiteral("bgm.wav")))));

    // The rendered 0.2 s folder.
    ExpectDisc(VideoOut() + QStringLiteral("VIDEO_TS/"), 5);
    EXPECT_TRUE(QFileInfo(AudioOut() + QStringLiteral("AUDIO_TS")).isDir());
    EXPECT_FALSE(QFileInfo::exists(Work()));
    EXPECT_TRUE(log.Messages().contains(S("dvdauthor.exe 呼出 成功:") + FDir.File(QStringLiteral("real/dvdauthor")) +
                                        QStringLiteral(" -x author.xml")));
}

// The script has to be saved in the encoding its template was read in. Both the rendering and the
// authoring are made to fail here, so that the work folder survives and the saved bytes can be
// compared.
TEST_F(VMDVDAuthorPhotoTest, ScriptKeepsTheEncodingOfItsTemplate)
{
    // Nothing is rendered and dvdauthor writes nothing, so the work folder and its script stay.
    Res(QStringLiteral("type0_author.xml"), "<!-- fake: nothing -->\r\n");
    const QString japanese = S("# 写真のスライドショー\r\n");
    // This part is plain ASCII and has the same bytes in each encoding tested. Only the Japanese
    // line in front and the inserted paths can make the results differ.
    const QByteArray tail =
        "# fake: fail\r\nPhotos(\"<%PHOTOS_DIR%>\", 0, <%PHOTO_NUM_END%>)\r\nRoot(\"<%GOODS_DIR%>\")\r\n"
        "Music(\"<%BGM_FILE%>\")\r\n";
    // Paths are UTF-8 here, some of them outside the code page.
    const QString material = FDir.File(S("素材 é/"));
    const QString music = FDir.File(S("音楽 ü.wav"));
    // The expected text for one photo. The three paths go in with a single arg call, so a percent
    // sign inside one path is not taken for the next placeholder.
    const QString filled = QStringLiteral("# fake: fail\r\nPhotos(\"%1\", 0, 1)\r\nRoot(\"%2\")\r\nMusic(\"%3\")\r\n")
                               .arg(Work() + QStringLiteral("00000000/"), material, music);
    const QByteArray bom("\xEF\xBB\xBF");
    struct TCase
    {
        const char* Name;
        QByteArray Template;
        QByteArray Script;
    };
    // The bytes of the template decide the output: a byte-order mark is kept, UTF-8 without a mark
    // stays without one, and code-page text comes out as VMAnsiEncode gives it. A pure ASCII
    // template fits each of these, and the expected script is UTF-8, so inserted paths keep their
    // characters.
    const TCase cases[] = {
        {"code page", VMAnsiEncode(japanese) + tail, VMAnsiEncode(japanese + filled)},
        {"UTF-8 with a byte-order mark", bom + japanese.toUtf8() + tail, bom + (japanese + filled).toUtf8()},
        {"UTF-8", japanese.toUtf8() + tail, (japanese + filled).toUtf8()},
        {"ASCII", tail, filled.toUtf8()},
    };
    auto author = Author(false);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(author->DVDExportFromImage(Photos(1), VideoOut(), AudioOut(), Temp(), material,
                                                Avs(QStringLiteral("main.avs"), c.Template),
                                                Avs(QStringLiteral("loop.avs"), ""), music, QString(), 720, 480));
        EXPECT_EQ(VMReadFile(Work() + QStringLiteral("video.avs")), c.Script);
    }
}

// Goes through the pipeline's failure points in the order they are reached. Each changed resource
// is restored before the next part, so that a later failure has just the cause under test.
TEST_F(VMDVDAuthorPhotoTest, FailuresOfCopyingAuthoringAndDelivery)
{
    VMLogCapture log;
    auto author = Author(false);

    // A photo that cannot be copied ends the pipeline before anything is rendered.
    TVMFiles missing = Photos(2);
    // The first photo exists and the second does not, so the copying has begun when it fails.
    missing[1].Path = FDir.File(QStringLiteral("photos/none.jpg"));
    EXPECT_FALSE(Run(*author, missing, kPhotoMain));
    EXPECT_TRUE(AvsRuns().isEmpty());
    EXPECT_TRUE(DvdauthorRuns().isEmpty());

    // No media object, no photos.
    EXPECT_FALSE(Run(*author, {}, kPhotoMain));
    author->Media = nullptr;
    EXPECT_FALSE(Run(*author, Photos(1), kPhotoMain));
    author->Media = &FMedia;

    // dvdauthor that crashes, writes nothing or leaves VIDEO_TS empty.
    for (const char* step : {"crash", "nothing", "empty"}) {
        SCOPED_TRACE(step);
        Res(QStringLiteral("type0_author.xml"), QByteArray("<!-- fake: ") + step + " -->\r\n");
        log.Clear();
        EXPECT_FALSE(Run(*author, Photos(1), kPhotoMain));
        // The log names the project that failed, which tells the first dvdauthor run from the
        // second.
        EXPECT_TRUE(log.Messages().contains(QStringLiteral("DVDExportFromImage:DVDAuthor Failed -> author.xml")));
        EXPECT_TRUE(QFileInfo::exists(Work())) << "the work folder stays after a failure";
        EXPECT_FALSE(QFileInfo::exists(VideoOut()));
    }
    Res(QStringLiteral("type0_author.xml"), QByteArray(kTitles).replace("%1", ""));

    // The menu project's dvdauthor crashes after the first project made the disc folders.
    Res(QStringLiteral("typeX_authorv.xml"), "<vmgm />\r\n<!-- fake: crash -->\r\n");
    log.Clear();
    // Nothing is delivered until both runs have succeeded, so the disc folders made by the first
    // project stay in the work folder and VideoOut() does not exist.
    EXPECT_FALSE(Run(*author, Photos(1), kPhotoMain));
    EXPECT_TRUE(log.Messages().contains(QStringLiteral("DVDExportFromImage:DVDAuthor Failed -> authorv.xml")));
    EXPECT_FALSE(QFileInfo::exists(VideoOut()));
    Res(QStringLiteral("typeX_authorv.xml"), kMenu);

    // AUDIO_TS that can be neither moved nor copied is logged and passed over.
    FDir.Write(QStringLiteral("blocker"), "file");
    // A plain file stands where a folder is needed, so no folder can be made below it. Unlike a
    // permission bit, this also holds when the tests run as root.
    const QString blocked = FDir.File(QStringLiteral("blocker/audio/"));
    log.Clear();
    // The pipeline first moves, then falls back to copying, and both fail here. For AUDIO_TS that
    // costs two log lines and the result is still true; the same trouble with VIDEO_TS below gives
    // false.
    EXPECT_TRUE(author->DVDExportFromImage(Photos(1), VideoOut(), blocked, Temp(), QString(),
                                           Avs(QStringLiteral("main.avs"), kPhotoMain),
                                           Avs(QStringLiteral("loop.avs"), ""), QString(), QString(), 720, 480));
    QStringList messages = log.Messages();
    EXPECT_TRUE(messages.contains(S("DVDExportFromImage:AUDIO_TS移動エラー、コピー処理に切り替え")));
    EXPECT_TRUE(messages.contains(S("DVDExportFromImage:AUDIO_TSコピーエラー")));
    EXPECT_TRUE(QFileInfo::exists(VideoOut() + QStringLiteral("VIDEO_TS/VIDEO_TS.IFO")));

    // VIDEO_TS that can be neither moved nor copied fails the pipeline.
    log.Clear();
    EXPECT_FALSE(author->DVDExportFromImage(Photos(1), FDir.File(QStringLiteral("blocker/video/")), AudioOut(), Temp(),
                                            QString(), Avs(QStringLiteral("main.avs"), kPhotoMain),
                                            Avs(QStringLiteral("loop.avs"), ""), QString(), QString(), 720, 480));
    messages = log.Messages();
    EXPECT_TRUE(messages.contains(S("DVDExportFromImage:VIDEO_TS移動エラー、コピー処理に切り替え")));
    EXPECT_TRUE(messages.contains(S("DVDExportFromImage:VIDEO_TSコピーエラー")));
}

// An ffmpeg without AviSynth input (as Debian's): it lists no "avisynth" demuxer and fails
// every script. The photo and the hybrid pipeline say so in one line; an ffmpeg that reads
// scripts but fails one adds no such line.
TEST_F(VMDVDAuthorPhotoTest, FfmpegWithoutAviSynthInputIsNamedOnce)
{
    // The script answers a query containing "-demuxers" with a list that lacks avisynth and fails
    // anything else. The spaces around $* let the pattern match the option in the first or last
    // place too.
    const QString noAvs = FDir.Write(QStringLiteral("noavs/ffmpeg"),
                                     "#!/bin/sh\n"
                                     "case \" $* \" in *\" -demuxers \"*)\n"
                                     "  printf 'File formats:\\n D. = Demuxing supported\\n .E = Muxing supported\\n"
                                     " --\\n D  avi             AVI (Audio Video Interleaved)\\n"
                                     " D  mov,mp4,m4a     QuickTime / MOV\\n'\n"
                                     "  exit 0;;\n"
                                     "esac\n"
                                     "echo 'Invalid data found when processing input' >&2\n"
                                     "exit 1\n");
    // The written script needs the execute bit before it can be started as a program.
    QFile::setPermissions(noAvs, QFile::permissions(noAvs) | QFile::ExeOwner);
    // The hybrid pipeline measures the music before it renders. Without a working ffprobe beside
    // this ffmpeg it would stop at the music and not reach the scripts.
    QFile::link(QStringLiteral("/usr/bin/ffprobe"), FDir.File(QStringLiteral("noavs/ffprobe")));
    Res(QStringLiteral("typeZ_author_playonly.xml"), kWhole);
    TVMFilesEx items;
    AddItem(items, FDir.Write(QStringLiteral("in/p1.jpg"), "photo"));
    AddItem(items, FDir.Write(QStringLiteral("in/p2.jpg"), "photo"));
    auto author = Author(false);
    const auto aviSynthLines = [](const QStringList& AMessages) {
        QStringList lines;
        for (const QString& m : AMessages)
            if (m.contains(QStringLiteral("AviSynth"))) lines << m;
        return lines;
    };
    const QString missing = QStringLiteral("ffmpeg has no AviSynth input (no \"avisynth\" demuxer) -> ") + noAvs;

    for (const bool capable : {false, true}) {
        SCOPED_TRACE(capable ? "stand-in with AviSynth input" : "ffmpeg without AviSynth input");
        FMedia.FFMPEGExe = capable ? kSupport + QStringLiteral("ffmpeg") : noAvs;
        // The fake that reads scripts is told to fail through the script itself, so both passes
        // end in a failed rendering and differ only in whether the demuxer is listed.
        const QByteArray main = capable ? QByteArray("# fake: fail\r\n") + kPhotoMain : QByteArray(kPhotoMain);
        VMLogCapture log;
        // Two photo folders, neither rendered.
        Run(*author, Photos(101), main);
        EXPECT_EQ(aviSynthLines(log.Messages()),
                  capable ? QStringList() : QStringList{QStringLiteral("DVDExportFromImage:") + missing});

        log.Clear();
        FHybridMain = capable ? Avs(QStringLiteral("hmain.avs"), QByteArray("# fake: fail\r\n") + kHybridMain)
                              : QString();
        QStringList errors;
        // Two items with one per division would give two renderings. The hybrid pipeline ends at
        // the first failure, so there is a single error entry.
        EXPECT_FALSE(Hybrid(*author, items, 1, errors));
        EXPECT_EQ(errors, QStringList{QStringLiteral("avs -> ") + Work()});
        EXPECT_EQ(aviSynthLines(log.Messages()),
                  capable ? QStringList() : QStringList{QStringLiteral("DVDExportHybrid:") + missing});
    }
}

// --- Movies -----------------------------------------------------------------------------

// A quick ffmpeg for runs whose output only has to exist: it records its arguments in
// "calls", fails while "fail" exists and writes to its last argument a copy of "clip.mpg"
// beside it, or "mpeg" without one. The ffprobe beside it answers every query with the real
// one's first answer.
class TQuickTools
{
public:
    // Keeps a reference to the test folder, which must outlive this object. The constructor also
    // creates the folder "quick", into which a test can then encode Clip().
    explicit TQuickTools(const VMTestDir& ADir) : FDir(ADir)
    {
        // The call is recorded before the "fail" file is looked for, so failed runs count in
        // Calls() as well. The empty for loop leaves the last argument in "last", and the "file:"
        // prefix is cut off it to get a path that cp and the shell can write to.
        Make(QStringLiteral("ffmpeg"),
             "#!/bin/sh\n"
             "dir=${0%/*}\n"
             "echo \"$*\" >> \"$dir/calls\"\n"
             "[ -e \"$dir/fail\" ] && exit 1\n"
             "for last; do :; done\n"
             "if [ -e \"$dir/clip.mpg\" ]; then cp \"$dir/clip.mpg\" \"${last#file:}\"; \n"
             "else printf mpeg > \"${last#file:}\"; fi\n");
        // The first answer that is not empty is kept in "probe" and repeated for later queries,
        // whatever their file. That suits tests whose movies are all the same; different movies
        // would all appear with the data of the first.
        Make(QStringLiteral("ffprobe"),
             "#!/bin/sh\n"
             "dir=${0%/*}\n"
             "[ -s \"$dir/probe\" ] || /usr/bin/ffprobe \"$@\" > \"$dir/probe\"\n"
             "cat \"$dir/probe\"\n");
    }
    QString FFmpeg() const { return FDir.File(QStringLiteral("quick/ffmpeg")); }
    QString Clip() const { return FDir.File(QStringLiteral("quick/clip.mpg")); }
    qsizetype Calls() const { return VMReadFile(FDir.File(QStringLiteral("quick/calls"))).count('\n'); }
    // The scripts look for the file on each run, so the switch takes effect from the next ffmpeg
    // call without a new script.
    void SetFail(bool AFail) const
    {
        if (AFail)
            FDir.Write(QStringLiteral("quick/fail"), "");
        else
            QFile::remove(FDir.File(QStringLiteral("quick/fail")));
    }

private:
    void Make(const QString& AName, const QByteArray& AScript) const
    {
        const QString path = FDir.Write(QStringLiteral("quick/") + AName, AScript);
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    }
    const VMTestDir& FDir;
};

// The fixture of the movie pipeline. Its projects are the play-only ones, and its titles' project
// keeps the <%VOBS%> placeholder, which the pipeline fills with one line per movie.
class VMDVDAuthorMovieTest : public VMDVDAuthorTest
{
protected:
    void SetUp() override
    {
        VMDVDAuthorTest::SetUp();
        Res(QStringLiteral("typeX_author_playonly.xml"), QByteArray(kTitles).replace("%1", "<%VOBS%>"));
        Res(QStringLiteral("typeX_authorv_playonly.xml"), kMenu);
        Res(QStringLiteral("menu_playonly.mpg"), "menu");
        Res(QStringLiteral("type0_page1.mpg"), "page");
    }

    // An empty AOption leaves the encoding to the built-in DVD options. The frame size matches the
    // NTSC projects.
    bool Run(TcmDVDAuthor& AAuthor, const TVMFilesEx& AFiles, const QString& AOption = QString())
    {
        return AAuthor.DVDExportFromMovie(AFiles, QString(), VideoOut(), AudioOut(), Temp(), QString(), QString(),
                                          QString(), AOption, 720, 480);
    }
};

// Uses the same short movie 31 times with a quick ffmpeg, since the lines of the project matter
// here and not the picture.
TEST_F(VMDVDAuthorMovieTest, EveryVobLineStartsAChapterAtItsMoviesStart)
{
    TQuickTools ffmpeg(FDir);
    FMedia.FFMPEGExe = ffmpeg.FFmpeg();
    const QString movie = VMMakeMovie(FDir, QStringLiteral("m.mp4"), 0.3, 10, 64, 48, true);
    ASSERT_FALSE(movie.isEmpty());
    TVMFilesEx files;
    for (int i = 0; i < 31; ++i) AddItem(files, movie);
    // Old disc folders in the export folders are replaced.
    FDir.Write(QStringLiteral("out/video/VIDEO_TS/OLD.IFO"), "old");
    FDir.Write(QStringLiteral("out/audio/AUDIO_TS/old"), "old");

    auto author = Author(false);
    ASSERT_TRUE(Run(*author, files));
    // One step for each movie and four fixed ones: 31 + 4. That Step() ends on the same number
    // shows that no step was left out.
    EXPECT_EQ(author->Steps(), 35);
    EXPECT_EQ(author->Step(), 35);
    EXPECT_EQ(ffmpeg.Calls(), 31);

    const QList<QJsonObject> runs = DvdauthorRuns();
    ASSERT_EQ(runs.size(), 2);
    const QString project = runs[0][QStringLiteral("project")].toString();
    // Cuts out what the pipeline put in place of <%VOBS%>. The exact count of 31 lines after the
    // split also shows that no line break follows the last one.
    const QString vobs = project.section(QStringLiteral("<pgc>\r\n"), 1).section(QStringLiteral("\r\n</pgc>"), 0, 0);
    const QStringList lines = vobs.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 31);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(lines[i], QStringLiteral("<vob file=\"%1.mpg\" chapters=\"0\" />").arg(i, 8, 10, QChar(u'0')));
    const QJsonObject listed = runs[0][QStringLiteral("files")].toObject();
    EXPECT_EQ(listed[QStringLiteral("menu.mpg")].toInt(), 4);
    EXPECT_EQ(listed[QStringLiteral("page1.mpg")].toInt(), 4);
    EXPECT_EQ(runs[1][QStringLiteral("args")].toArray(),
              QJsonArray({QStringLiteral("-x"), QStringLiteral("authorv.xml")}));

    EXPECT_TRUE(QFileInfo::exists(VideoOut() + QStringLiteral("VIDEO_TS/VIDEO_TS.IFO")));
    EXPECT_FALSE(QFileInfo::exists(VideoOut() + QStringLiteral("VIDEO_TS/OLD.IFO")));
    EXPECT_TRUE(QFileInfo(AudioOut() + QStringLiteral("AUDIO_TS")).isDir());
    EXPECT_FALSE(QFileInfo::exists(AudioOut() + QStringLiteral("AUDIO_TS/old")));
    EXPECT_FALSE(QFileInfo::exists(Work()));
}

// Runs real encoding and real authoring and reads the chapters back from the disc. One movie has
// sound and the other is silent, upright and turned by 90 degrees, so both sound cases and the
// rotation are exercised.
TEST_F(VMDVDAuthorMovieTest, RealMoviePipelineLeavesAPlayableDisc)
{
    TVMFilesEx files;
    AddItem(files, VMMakeMovie(FDir, QStringLiteral("a.mp4"), 0.5, 10, 160, 120, true));
    TVMFileEx* silent = AddItem(files, VMMakeMovie(FDir, QStringLiteral("b.mp4"), 1.2, 10, 120, 160, false));
    silent->Props().SetInteger(QStringLiteral("Rotate"), 90);
    auto author = Author(true);
    VMLogCapture log;
    ASSERT_TRUE(Run(*author, files));

    // Both movies, each one chapter from its start.
    ExpectDisc(VideoOut() + QStringLiteral("VIDEO_TS/"), 45);
    const QList<TVMDVDChapter> chapters = VMDVDChapters(VideoOut() + QStringLiteral("VIDEO_TS/"));
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_DOUBLE_EQ(chapters[0].Start, 0);
    // The length on the disc is a whole number of frames plus whatever the encoder adds at the
    // end; 0.15 seconds leave room for about four NTSC frames.
    EXPECT_NEAR(chapters[0].Length, 0.5, 0.15);
    // The second chapter has to begin where the first one ends, without a gap. This is arithmetic
    // on values read from the disc, hence the much tighter tolerance.
    EXPECT_NEAR(chapters[1].Start, chapters[0].Length, 1e-9);
    EXPECT_NEAR(chapters[1].Length, 1.2, 0.15);
    EXPECT_TRUE(QFileInfo(AudioOut() + QStringLiteral("AUDIO_TS")).isDir());
    EXPECT_FALSE(QFileInfo::exists(Work()));
    EXPECT_EQ(author->Step(), 6);
    const QString tool = FDir.File(QStringLiteral("real/dvdauthor"));
    EXPECT_TRUE(log.Messages().contains(S("dvdauthor.exe 呼出 成功:") + tool + QStringLiteral(" -x author.xml")));
    EXPECT_TRUE(log.Messages().contains(S("dvdauthor.exe 呼出 成功:") + tool + QStringLiteral(" -x authorv.xml")));
}

// A title holds 99 chapters: the first 99 movies each start one, the later ones play on in
// the 99th. Each movie is one VOB and so one cell of the title, of which it holds 255: that
// many movies author, one more is refused before anything is rendered (dvdauthor would let
// the title's cell count wrap round). Every movie is one short DVD clip made once by the
// real encoder.
TEST_F(VMDVDAuthorMovieTest, ATitleOfManyMoviesHoldsNinetyNineChapters)
{
    TQuickTools tools(FDir);
    const QString movie = VMMakeMovie(FDir, QStringLiteral("m.mp4"), 0.2, 10, 64, 48, true);
    // Must run before FFMPEGExe is switched below: the clip is encoded here with the fixture's
    // ffmpeg, and the quick tool then copies it as the result of each movie. Without the clip it
    // would write the bare word "mpeg", which the real dvdauthor could not use.
    ASSERT_TRUE(FMedia.ExportDVDVideoFromMovie(movie, tools.Clip(), 0, 0, false, false, 0, QString(),
                                               [](TVMConsoleIO*, const QString&) {}));
    ASSERT_GT(QFileInfo(tools.Clip()).size(), 0);
    FMedia.FFMPEGExe = tools.FFmpeg();

    TVMFilesEx files;
    for (int i = 0; i < 255; ++i) AddItem(files, movie);
    auto author = Author(true);
    {
        VMLogCapture log;
        ASSERT_TRUE(Run(*author, files)) << log.Messages().join(u'\n').toStdString();
    }
    // 98 chapters of one movie each, and the 99th with the cells of the other 157.
    const QList<TVMDVDChapter> chapters = VMDVDChapters(VideoOut() + QStringLiteral("VIDEO_TS/"));
    ASSERT_EQ(chapters.size(), 99);
    const double clip = chapters[0].Length;
    ASSERT_GT(clip, 0);
    for (int c = 1; c < 98; ++c) EXPECT_NEAR(chapters[c].Length, clip, 1e-6) << c;
    // The first 98 chapters hold one movie each, so the last starts after 98 clips. It takes the
    // remaining 255 - 98 = 157 movies.
    EXPECT_NEAR(chapters[98].Start, 98 * clip, 1e-3);
    EXPECT_NEAR(chapters[98].Length, 157 * clip, 1e-3);

    const qsizetype calls = tools.Calls();
    AddItem(files, movie);
    VMLogCapture log;
    EXPECT_FALSE(Run(*author, files));
    EXPECT_TRUE(log.Messages().contains(
        QStringLiteral("DVDExportFromMovie:too many movies for one title (256, 255 allowed)")));
    // The unchanged call count shows that the 256th movie is refused before any encoding starts.
    EXPECT_EQ(tools.Calls(), calls);
    EXPECT_FALSE(QFileInfo::exists(Work()));
}

// Each dvdauthor run must end with status 0: a menu project that dvdauthor refuses fails
// the disc although the titles' run already filled VIDEO_TS.
TEST_F(VMDVDAuthorMovieTest, AProjectThatDvdauthorRefusesFailsTheDisc)
{
    // The menu project names a film that does not exist, so the second dvdauthor run ends with an
    // error while the first, for the titles, succeeds.
    Res(QStringLiteral("typeX_authorv_playonly.xml"),
        "<dvdauthor dest=\"Export\">\r\n<vmgm><menus><video format=\"ntsc\" />"
        "<pgc><vob file=\"missing.mpg\" /></pgc></menus></vmgm>\r\n</dvdauthor>\r\n");
    TVMFilesEx files;
    AddItem(files, VMMakeMovie(FDir, QStringLiteral("m.mp4"), 0.3, 10, 64, 48, true));
    auto author = Author(true);
    VMLogCapture log;
    EXPECT_FALSE(Run(*author, files));
    EXPECT_TRUE(log.Messages().contains(QStringLiteral("DVDExportFromMovie:DVDAuthor Failed -> authorv.xml")))
        << log.Messages().join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo(Work() + QStringLiteral("Export/VIDEO_TS/VTS_01_0.IFO")).isFile()) << "the titles were made";
    EXPECT_FALSE(QFileInfo::exists(VideoOut() + QStringLiteral("VIDEO_TS")));
}

// Checks the second attempt for a movie whose sound the option cannot encode. It is exported again
// without sound instead of being dropped from the disc.
TEST_F(VMDVDAuthorMovieTest, SoundThatCannotBeEncodedIsLeftOut)
{
    // AC-3 in an MP4 container works; WMA does not, so a movie with sound fails once.
    const QString option = QStringLiteral(
        "-y -i \"%INPUT_FILE%\" %SOUND_OPTION% -c:v mpeg2video -c:a wmav2 -f mp4 "
        "\"%EXPORT_FILE%\"");
    TVMFilesEx files;
    const QString loud = VMMakeMovie(FDir, QStringLiteral("loud.mp4"), 0.3, 10, 64, 48, true);
    const QString quiet = VMMakeMovie(FDir, QStringLiteral("quiet.mp4"), 0.3, 10, 64, 48, false);
    AddItem(files, loud);
    AddItem(files, quiet);
    auto author = Author(false);
    ASSERT_TRUE(Run(*author, files, option));

    QList<QStringList> runs = FfmpegRuns();
    runs.removeIf([](const QStringList& AArgs) { return !AArgs.contains(QStringLiteral("wmav2")); });
    // The movie with sound takes two runs, the second with -an. The silent one gets -an at once
    // and needs a single run, so three in all.
    ASSERT_EQ(runs.size(), 3);
    EXPECT_TRUE(runs[0].contains(QStringLiteral("file:") + loud));
    EXPECT_FALSE(runs[0].contains(QStringLiteral("-an")));
    EXPECT_TRUE(runs[1].contains(QStringLiteral("file:") + loud));
    EXPECT_TRUE(runs[1].contains(QStringLiteral("-an")));
    EXPECT_TRUE(runs[2].contains(QStringLiteral("file:") + quiet));
    EXPECT_TRUE(runs[2].contains(QStringLiteral("-an")));
}

// Proves that the caller's event loop keeps running while dvdauthor works. The timer lives in the
// calling thread, so its handler can fire during the run only if the pipeline serves events as it
// waits.
TEST_F(VMDVDAuthorMovieTest, DvdauthorRunsInTheWorkFolderWhileTheCallersEventsAreServed)
{
    TQuickTools ffmpeg(FDir);
    FMedia.FFMPEGExe = ffmpeg.FFmpeg();
    TVMFilesEx files;
    AddItem(files, VMMakeMovie(FDir, QStringLiteral("m.mp4"), 0.3, 10, 64, 48, false));
    Res(QStringLiteral("typeX_author_playonly.xml"),
        QByteArray("<!-- fake: sleep=0.5 -->\r\n") + QByteArray(kTitles).replace("%1", "<%VOBS%>"));

    bool seenRunning = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The fake dvdauthor keeps this marker file while it runs. It sleeps for half a second and
        // the timer fires every 10 milliseconds, which gives about fifty chances to see it.
        if (QFileInfo::exists(Work() + QStringLiteral("dvdauthor.running"))) seenRunning = true;
    });
    timer.start(10);
    auto author = Author(false);
    ASSERT_TRUE(Run(*author, files));
    timer.stop();
    EXPECT_TRUE(seenRunning);
    const QList<QJsonObject> runs = DvdauthorRuns();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0][QStringLiteral("cwd")].toString() + u'/', Work());
    EXPECT_EQ(runs[0][QStringLiteral("args")].toArray(),
              QJsonArray({QStringLiteral("-x"), QStringLiteral("author.xml")}));
}

// Covers a missing tool, a failed export and both kinds of folder move. AUDIO_TS goes by a plain
// move whose failure is ignored, while VIDEO_TS goes by the retried one, which raises after its
// last attempt.
TEST_F(VMDVDAuthorMovieTest, FailuresOfTheMoviePipeline)
{
    TQuickTools ffmpeg(FDir);
    FMedia.FFMPEGExe = ffmpeg.FFmpeg();
    TVMFilesEx files;
    AddItem(files, VMMakeMovie(FDir, QStringLiteral("m.mp4"), 0.3, 10, 64, 48, false));
    VMLogCapture log;

    // No dvdauthor program.
    auto missingTool =
        std::make_unique<TcmDVDAuthor>(FDir.File(QStringLiteral("none")), FDir.File(QStringLiteral("res")));
    missingTool->Media = &FMedia;
    EXPECT_FALSE(Run(*missingTool, files));
    EXPECT_TRUE(log.Messages().contains(QStringLiteral("DVDExportFromMovie:DVDAuthor Failed -> author.xml")));

    // A movie whose export leaves no file: no project is run.
    auto author = Author(false);
    ffmpeg.SetFail(true);
    EXPECT_FALSE(Run(*author, files));
    EXPECT_TRUE(DvdauthorRuns().isEmpty());
    ffmpeg.SetFail(false);

    // A retried move that fails ten times raises: here the export folder lies inside the
    // disc folder that should move there.
    try {
        // The target lies inside Export/VIDEO_TS, the very folder to be moved. A folder cannot be
        // moved into itself, so each attempt fails.
        author->DVDExportFromMovie(files, QString(), Work() + QStringLiteral("Export/VIDEO_TS/in/"), AudioOut(), Temp(),
                                   QString(), QString(), QString(), QString(), 720, 480);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("VERar: Directory Move Ex - Error"));
    }
    EXPECT_TRUE(QFileInfo(AudioOut() + QStringLiteral("AUDIO_TS")).isDir()) << "AUDIO_TS went first";

    // The plain move of AUDIO_TS ignores its failure.
    FDir.Write(QStringLiteral("blocker"), "file");
    EXPECT_TRUE(author->DVDExportFromMovie(files, QString(), VideoOut(), FDir.File(QStringLiteral("blocker/a/")),
                                           Temp(), QString(), QString(), QString(), QString(), 720, 480));
    EXPECT_TRUE(QFileInfo::exists(VideoOut() + QStringLiteral("VIDEO_TS/VIDEO_TS.IFO")));

    // Nothing to do.
    EXPECT_FALSE(Run(*author, TVMFilesEx()));
}

// --- Hybrid -----------------------------------------------------------------------------

TEST_F(VMDVDAuthorTest, HybridOneDivisionIsRenamedAndCaptionsLoseQuotesAndControls)
{
    Res(QStringLiteral("typeZ_author_playonly.xml"), kWhole);
    // A main script with a byte-order mark and a Japanese line; the finished script has to start
    // with both.
    FHybridMain = Avs(QStringLiteral("main.avs"), QByteArray("\xEF\xBB\xBF") + S("# 動画\r\n").toUtf8() + kHybridMain);
    TVMFilesEx files;
    const QString photo = FDir.Write(QStringLiteral("in/p1.jpg"), "photo");
    TVMFileEx* first = AddItem(files, photo);
    // A quote would end the string in the AviSynth call and a line break would split the
    // statement. The characters are removed, not replaced by spaces, so the caption becomes "Ann
    // ABC".
    first->Props().SetString(QStringLiteral("Name"), QStringLiteral("Ann \"A\"\nB\tC\x7F"));
    // The property wins over the date that AddItem sets on the item itself.
    first->Props().SetDateTime(QStringLiteral("Date"), Date(2023, 1, 2, 3, 4, 5));
    const QString movie = VMMakeMovie(FDir, QStringLiteral("in/m.mp4"), 0.5, 10, 160, 120, true);
    AddItem(files, movie);

    auto author = Author(true);
    // Keeps the work folder after the run, so that the script, the films and the project can be
    // read below.
    author->Debug = true;
    // The old entry checks that the pipeline clears the list on entry; callers need not do it.
    QStringList errors{QStringLiteral("old")};
    ASSERT_TRUE(Hybrid(*author, files, 5, errors));
    EXPECT_TRUE(errors.isEmpty());
    // One project run only: the last step is never reached.
    EXPECT_EQ(author->Steps(), 6);
    EXPECT_EQ(author->Step(), 5);

    // The script: captions without quotes or control characters, the movie flattened to
    // 640 x 480 in the 720 x 480 frame, silent since its sound could not be flattened.
    const QByteArray script = VMReadFile(Work() + QStringLiteral("video.avs"));
    ASSERT_TRUE(script.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(script.mid(3));
    EXPECT_TRUE(text.startsWith(S("# 動画\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Image(\"%1\", \"Ann ABC\", \"2023/01/02 03:04:05\")").arg(photo)))
        << text.toStdString();
    // 160 x 120 is enlarged four times to 640 x 480, which leaves (720 - 640) / 2 = 40 pixels on
    // each side and none above. The number in the file name is the item's zero-based index. The
    // direct step to "Return(last)" shows that the loop text lost its own final line break, since
    // the main template supplies one.
    EXPECT_TRUE(text.contains(QStringLiteral("MovieAn(\"%1\", 640, 480, 40, 0, \"m.mp4\", \"2024/05/06 07:08:09\")\r\n"
                                             "Return(last)")
                                  .arg(Work() + QStringLiteral("00000001.mp4"))))
        << text.toStdString();
    // The material folder is given in both forms, with and without the closing slash.
    EXPECT_TRUE(text.contains(QStringLiteral("Root(\"%1\", \"%2\")")
                                  .arg(FDir.File(QStringLiteral("material/")), FDir.File(QStringLiteral("material")))));
    EXPECT_TRUE(text.contains(QStringLiteral("Music(\"%1\")").arg(FBgm)));
    const QString chapterFile =
        text.section(QStringLiteral("# fake: chapters="), 1).section(QStringLiteral("\r\n"), 0, 0);
    // The name comes from the script because the pipeline invents it. The file has to be gone even
    // with Debug set.
    EXPECT_TRUE(QFileInfo(chapterFile).fileName().startsWith(QStringLiteral("VM_TMP_")));
    EXPECT_FALSE(QFileInfo::exists(chapterFile));

    // Flattening: first with sound (WMA cannot go into the MP4), then without.
    QList<QStringList> flattens = FfmpegRuns();
    flattens.removeIf([](const QStringList& AArgs) { return !AArgs.contains(QStringLiteral("mjpeg")); });
    ASSERT_EQ(flattens.size(), 2);
    EXPECT_FALSE(flattens[0].contains(QStringLiteral("-an")));
    EXPECT_TRUE(flattens[1].contains(QStringLiteral("-an")));

    // One division: renamed, no join and no normalisation.
    EXPECT_TRUE(QFileInfo(Work() + QStringLiteral("video.mpg")).size() > 0);
    EXPECT_FALSE(QFileInfo::exists(Work() + QStringLiteral("video_0.mpg")));
    EXPECT_FALSE(QFileInfo::exists(Work() + QStringLiteral("combined.mpg")));
    for (const QStringList& run : FfmpegRuns())
        EXPECT_FALSE(run.contains(QStringLiteral("file:") + Work() + QStringLiteral("video.mpg")));
    // The list opens with the fixed entry "0", followed by one time per item; at 0.25 seconds
    // each, the two items start at 0 and 0.25.
    EXPECT_TRUE(VMReadFile(Work() + QStringLiteral("author.xml"))
                    .contains("<vob file=\"video.mpg\" chapters=\"0,00:00:00.000,00:00:00.250\" />"));

    // The rendered half-second division.
    ExpectDisc(VideoOut() + QStringLiteral("VIDEO_TS/"), 14);
    EXPECT_TRUE(QFileInfo(AudioOut() + QStringLiteral("AUDIO_TS")).isDir());
}

// The counterpart to the test above: with the built-in flattening the sound is encoded at the
// first attempt, so the movie is flattened once and the Movie template is used.
TEST_F(VMDVDAuthorTest, HybridDefaultFlatteningKeepsTheSoundOfAMovie)
{
    Res(QStringLiteral("typeZ_author_playonly.xml"), kWhole);
    FUnify.clear();
    TVMFilesEx files;
    // A UTF-8 path outside the code page and a Japanese caption in a template without a
    // byte-order mark.
    const QString photo = FDir.Write(S("in/写真 é.jpg"), "photo");
    AddItem(files, photo)->Props().SetString(QStringLiteral("Name"), S("山田"));
    AddItem(files, VMMakeMovie(FDir, QStringLiteral("in/m.mp4"), 0.5, 10, 160, 120, true));

    auto author = Author(true);
    author->Debug = true;
    QStringList errors;
    ASSERT_TRUE(Hybrid(*author, files, 5, errors)) << errors.join(u',').toStdString();

    // One flattening, with its sound.
    QList<QStringList> flattens = FfmpegRuns();
    flattens.removeIf([](const QStringList& AArgs) { return !AArgs.contains(QStringLiteral("mjpeg")); });
    ASSERT_EQ(flattens.size(), 1);
    EXPECT_FALSE(flattens[0].contains(QStringLiteral("-an")));
    const QString flat = Work() + QStringLiteral("00000001.mp4");
    EXPECT_TRUE(VMProbe(flat, QStringLiteral("a:0"), QStringLiteral("codec_name"))
                    .contains(QStringLiteral("codec_name=aac")));

    const QByteArray script = VMReadFile(Work() + QStringLiteral("video.avs"));
    const QString text = QString::fromUtf8(script);
    // Decoding and encoding again gives the same bytes only for valid UTF-8; a code-page byte
    // would have turned into a replacement character.
    EXPECT_EQ(text.toUtf8(), script) << "written as UTF-8";
    EXPECT_TRUE(text.contains(QStringLiteral("Image(\"%1\", \"%2\", ").arg(photo, S("山田")))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Movie(\"%1\", 640, 480, 40, 0, \"m.mp4\", ").arg(flat)))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("MovieAn(")));
    const QList<QJsonObject> runs = AvsRuns();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0][QStringLiteral("text")].toString(), text) << "the renderer reads the same text";

    ExpectDisc(VideoOut() + QStringLiteral("VIDEO_TS/"), 14);
}

// Three photos with two per division give divisions of two and one. This is the path with joining
// and normalising, which a single division skips.
TEST_F(VMDVDAuthorTest, HybridDivisionsAreJoinedAndNormalisedAndTheirChaptersFollowOn)
{
    Res(QStringLiteral("typeZ_author_playonly.xml"), kWhole);
    TVMFilesEx files;
    for (int i = 1; i <= 3; ++i) AddItem(files, FDir.Write(QStringLiteral("in/p%1.jpg").arg(i), "photo"));

    auto author = Author(false);
    QStringList errors;
    ASSERT_TRUE(Hybrid(*author, files, 2, errors));
    EXPECT_TRUE(errors.isEmpty());

    // Two scripts, each with its own division's items.
    const QList<QJsonObject> scripts = AvsRuns();
    ASSERT_EQ(scripts.size(), 2);
    EXPECT_EQ(scripts[0][QStringLiteral("text")].toString().count(QStringLiteral("Image(")), 2);
    EXPECT_TRUE(scripts[1][QStringLiteral("text")].toString().contains(QStringLiteral("p3.jpg")));
    EXPECT_EQ(scripts[1][QStringLiteral("text")].toString().count(QStringLiteral("Image(")), 1);

    // The empty normalising option gives the built-in one.
    QList<QStringList> normalise = FfmpegRuns();
    // The joined file is the input of the normalising run alone, so its name picks out that run.
    normalise.removeIf([&](const QStringList& AArgs) {
        return !AArgs.contains(QStringLiteral("file:") + Work() + QStringLiteral("combined.mpg"));
    });
    ASSERT_EQ(normalise.size(), 1);
    EXPECT_EQ(normalise[0].mid(normalise[0].indexOf(QStringLiteral("-threads"))),
              (QStringList{QStringLiteral("-threads"), QStringLiteral("8"), QStringLiteral("-target"),
                           QStringLiteral("ntsc-dvd"), QStringLiteral("-codec"), QStringLiteral("copy"),
                           QStringLiteral("file:") + Work() + QStringLiteral("video.mpg")}));

    // The second division's chapter follows the first division's length; the division
    // files and the joined file are gone before dvdauthor runs.
    const QList<QJsonObject> runs = DvdauthorRuns();
    ASSERT_EQ(runs.size(), 1);
    // The first division lasts 2 * 0.25 = 0.5 seconds. The third photo starts at 0 in its own
    // chapter file and so at 0.5 on the disc.
    EXPECT_TRUE(runs[0][QStringLiteral("project")].toString().contains(
        QStringLiteral("<vob file=\"video.mpg\" chapters=\"0,00:00:00.000,00:00:00.250,00:00:00.500\" />")));
    const QJsonObject listed = runs[0][QStringLiteral("files")].toObject();
    EXPECT_GT(listed[QStringLiteral("video.mpg")].toInt(), 0);
    for (const char* gone : {"video_0.mpg", "video_1.mpg", "combined.mpg"})
        EXPECT_FALSE(listed.contains(QString::fromLatin1(gone))) << gone;
    EXPECT_FALSE(QFileInfo::exists(Work()));
    EXPECT_TRUE(QFileInfo::exists(VideoOut() + QStringLiteral("VIDEO_TS/VIDEO_TS.IFO")));

    // A division size below 1 counts as 1.
    {
        VMLogCapture log;
        TVMFilesEx one;
        AddItem(one, FDir.Write(QStringLiteral("in/p1.jpg"), "photo"));
        errors.clear();
        EXPECT_TRUE(Hybrid(*author, one, 0, errors));
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_TRUE(log.Messages().contains(QStringLiteral("DVDExportHybrid:divide num 0 -> 1")));
    }

    // A normalising option of the caller is used as it is.
    errors.clear();
    EXPECT_FALSE(
        Hybrid(*author, files, 2, errors, QStringLiteral("-y -i \"%CURRENT_FILE%\" -f nothing \"%NEW_FILE%\"")));
    EXPECT_EQ(errors, QStringList{QStringLiteral("normalize")});
}

// dvdauthor reads the chapter times as a comma-separated list, so they keep a decimal point
// in a locale with a decimal comma; the seconds of the chapter file are read in the
// process's number format, as the script writes them.
TEST_F(VMDVDAuthorTest, HybridChapterTimesKeepADecimalPointInAnyLocale)
{
    // Changes the number format for this scope, so the chapter file below has to use decimal
    // commas.
    const TVMLocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    auto author = Author(false);
    const QString file = FDir.Write(QStringLiteral("chapters.txt"), "A=1,25\r\n<Movie_All>:2,5\r\nB=0,5\r\n");
    TVMEasyProperties chapters{{QStringLiteral("start"), QStringLiteral("0")}};
    double start = 1;
    ASSERT_TRUE(author->AppendChapters(file, chapters, start));
    ASSERT_TRUE(author->AppendChapters(file, chapters, start));
    QStringList times;
    for (const TVMEasyProperty& chapter : chapters) times << chapter.Value;
    // From start 1, A is 1 + 1.25 = 2.25. The total line then moves the start to 3.5 at once, so
    // B, which follows it, is 3.5 + 0.5 = 4. The second pass begins at 3.5: A is 4.75, the start
    // moves to 6 and B is 6.5.
    EXPECT_EQ(times.join(u','), QStringLiteral("0,00:00:02.250,00:00:04.000,00:00:04.750,00:00:06.500"));
    EXPECT_DOUBLE_EQ(start, 6);
}

// Each case breaks one step and expects exactly one entry that names it, with the file or work
// folder where there is one. The cases share one author, so they also show that a failed run does
// not disturb the next.
TEST_F(VMDVDAuthorTest, HybridFailuresNameTheirStep)
{
    Res(QStringLiteral("typeZ_author_playonly.xml"), kWhole);
    const QString photo = FDir.Write(QStringLiteral("in/p1.jpg"), "photo");
    const QString broken = FDir.Write(QStringLiteral("in/broken.mp4"), "not a movie");
    const QString silentMusic = VMMakeMovie(FDir, QStringLiteral("silent.mp4"), 0.3, 10, 64, 48, false);
    const QByteArray main(kHybridMain);
    struct TCase
    {
        const char* Name;
        QByteArray Main;
        QString Music;  // empty: the test's music
        // True puts the unreadable movie in the list, false the photo.
        bool Movie;
        QByteArray Project;
        bool UseQSV;
        QStringList Errors;
    };
    const QString work = Work();
    // The first cases stop before anything is rendered, the middle ones at the script or its
    // chapter file, and the last ones at dvdauthor. A failed rendering has its own entry when QSV
    // is used.
    const TCase cases[] = {
        {"music without sound",
         main,
         silentMusic,
         false,
         kWhole,
         false,
         {QStringLiteral("load bgm meta -> ") + silentMusic}},
        {"music missing",
         main,
         FDir.File(QStringLiteral("none.mp3")),
         false,
         kWhole,
         false,
         {QStringLiteral("load bgm meta -> ") + FDir.File(QStringLiteral("none.mp3"))}},
        {"movie cannot be flattened", main, QString(), true, kWhole, false, {QStringLiteral("flatten -> ") + broken}},
        {"rendering fails",
         "# fake: fail\r\n" + main,
         QString(),
         false,
         kWhole,
         false,
         {QStringLiteral("avs -> ") + work}},
        {"rendering fails after the chapters",
         "# fake: fail_late\r\n" + main,
         QString(),
         false,
         kWhole,
         false,
         {QStringLiteral("avs -> ") + work}},
        {"rendering fails with QSV",
         "# fake: fail\r\n" + main,
         QString(),
         false,
         kWhole,
         true,
         {QStringLiteral("avs(qsv) -> ") + work}},
        {"total length no number",
         main + "# fake: chapter_line=<Movie_All>:soon\r\n",
         QString(),
         false,
         kWhole,
         false,
         {QStringLiteral("chapter")}},
        {"chapter start no number",
         main + "# fake: chapter_line=Scene 2=later\r\n",
         QString(),
         false,
         kWhole,
         false,
         {QStringLiteral("chapter")}},
        {"dvdauthor crashes", main, QString(), false, "<!-- fake: crash -->\r\n", false, {QStringLiteral("DVDAuthor")}},
        {"dvdauthor writes nothing",
         main,
         QString(),
         false,
         "<!-- fake: nothing -->\r\n",
         false,
         {QStringLiteral("DVDAuthor")}},
        {"the project makes no video manager",
         main,
         QString(),
         false,
         QByteArray(kTitles).replace("%1", "<%VOBS%>"),
         false,
         {QStringLiteral("DVDAuthor")}},
    };
    auto author = Author(false);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FHybridMain = Avs(QStringLiteral("main.avs"), c.Main);
        FBgm = c.Music.isEmpty() ? DefaultBgm() : c.Music;
        Res(QStringLiteral("typeZ_author_playonly.xml"), c.Project);
        TVMFilesEx files;
        AddItem(files, c.Movie ? broken : photo);
        QStringList errors;
        EXPECT_FALSE(Hybrid(*author, files, 1, errors, QString(), c.UseQSV,
                            c.UseQSV ? QStringLiteral("-y -i \"%AVS_FILE%\" -f dvd \"%EXPORT_DIR%\"") : QString()));
        EXPECT_EQ(errors, c.Errors);
        EXPECT_FALSE(QFileInfo::exists(VideoOut()));
    }
    // No chapter file is left behind.
    for (const QJsonObject& run : AvsRuns()) {
        // The log holds the scripts of all cases that got as far as rendering, failed ones
        // included, and each names its own chapter file.
        const QString chapterFile = run[QStringLiteral("text")]
                                        .toString()
                                        .section(QStringLiteral("# fake: chapters="), 1)
                                        .section(QStringLiteral("\r\n"), 0, 0);
        // An empty name does not exist as a file either, so without this check a script lacking
        // the path would pass the next line.
        ASSERT_FALSE(chapterFile.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(chapterFile)) << chapterFile.toStdString();
    }

    // Nothing to do, no media object: false without an entry.
    QStringList errors{QStringLiteral("old")};
    EXPECT_FALSE(Hybrid(*author, TVMFilesEx(), 1, errors));
    // The list is cleared even when the run is refused at once, so false with an empty list means
    // that there was nothing to work on or with.
    EXPECT_TRUE(errors.isEmpty());
    TVMFilesEx files;
    AddItem(files, photo);
    author->Media = nullptr;
    EXPECT_FALSE(Hybrid(*author, files, 1, errors));
    EXPECT_TRUE(errors.isEmpty());
}

// --- Chapters ---------------------------------------------------------------------------

TEST_F(VMDVDAuthorPhotoTest, AScriptThatCannotBeSavedFailsItsFolder)
{
    // Folder 0 renders; folder 1's script cannot be saved: it is skipped, not rendered from
    // the script left behind.
    auto author = Author(false);
    author->OnDVDExportProgress = [this](TcmDVDAuthor*, qint32 ANow, qint32 AMax, const QString& AInfo) {
        FProgress.append({ANow, AMax, AInfo});
        // The event is called in the middle of the pipeline, after folder 0 is finished and before
        // the script of folder 1 is saved, so exactly the second save fails.
        if (AInfo == S("ムービー作成完了")) VMMakeScriptUnsavable(Work());
    };
    // The photo pipeline goes on with the folders it has and still returns true.
    EXPECT_TRUE(Run(*author, Photos(101), kPhotoMain));
    EXPECT_EQ(AvsRuns().size(), 1);
    int done = 0;
    for (const TVMDiscProgress& p : Steps()) done += p.Info == S("ムービー作成完了");
    EXPECT_EQ(done, 1);
    const QList<QJsonObject> runs = DvdauthorRuns();
    ASSERT_FALSE(runs.isEmpty());
    const QJsonObject files = runs[0][QStringLiteral("files")].toObject();
    EXPECT_TRUE(files.contains(QStringLiteral("00000000.mpg")));
    EXPECT_FALSE(files.contains(QStringLiteral("00000001.mpg")));
}

// The hybrid counterpart of the test above. A division is a part of one joined film, so a script
// that cannot be saved ends the whole run and dvdauthor is not started.
TEST_F(VMDVDAuthorTest, AScriptThatCannotBeSavedFailsItsDivision)
{
    Res(QStringLiteral("typeZ_author_playonly.xml"), kWhole);
    TVMFilesEx files;
    for (int i = 1; i <= 2; ++i) AddItem(files, FDir.Write(QStringLiteral("in/p%1.jpg").arg(i), "photo"));
    // While division 0 renders, its script is swapped for one that cannot be saved over.
    auto author = Author(false);
    bool swapped = false;
    author->OnDVDExportProgress = [&](TcmDVDAuthor*, qint32, qint32, const QString& AInfo) {
        // ffmpeg reports many lines per rendering; the flag lets only the first of them swap the
        // script. By then division 0 is already being rendered, so its own script is not affected.
        if (swapped || !AInfo.startsWith(S("ムービー生成 > "))) return;
        swapped = true;
        VMMakeScriptUnsavable(Work());
    };
    QStringList errors;
    EXPECT_FALSE(Hybrid(*author, files, 1, errors));
    ASSERT_TRUE(swapped);
    EXPECT_EQ(errors, QStringList{QStringLiteral("avs -> ") + Work()});
    EXPECT_EQ(AvsRuns().size(), 1);
    EXPECT_TRUE(DvdauthorRuns().isEmpty());
}

// Tests the parser of the chapter files alone, with the start time, the collected chapters and the
// log line of each outcome.
TEST_F(VMDVDAuthorTest, ChapterFilesAddTheirChaptersAndMoveTheStartOn)
{
    auto author = Author(false);
    struct TCase
    {
        const char* Name;
        QByteArray Text;
        double Start;
        bool Result;
        QStringList Chapters;  // "name=value" after ("start", "0")
        // The value of the start time after the call. On a failure it stays as it was, while
        // chapters read before the bad line remain in the list.
        double NewStart;
        QString Log;  // the one exclamation line of a failure
    };
    const QString kLength = QStringLiteral("total chapter length is wrong");
    const QString kStart = QStringLiteral("chapter start sec is wrong");
    // In the first case the names are trimmed, "a=b=2" is split at its last equals sign, and the
    // frame lines and the line without a separator are skipped. The total is found in any letter
    // case, so 10 + 3.25 gives 13.25. Hours are not cut at a day: 90000 seconds become 25:00:00.
    // Words, "inf" and "nan" count as no number. A negative start gives false without a log line.
    const TCase cases[] = {
        {"lines of a division",
         "=== AVS Start ===\r\nfirst=0.000\r\n\r\nsecond = 1.5\r\nno separator\r\na=b=2\r\n<MOVIE_ALL>: 3.25\r\n"
         "=== avs end ===\r\n",
         10,
         true,
         {QStringLiteral("first=00:00:10.000"), QStringLiteral("second=00:00:11.500"),
          QStringLiteral("a=b=00:00:12.000")},
         13.25,
         {}},
        {"hours beyond a day", "late=90000\n<Movie_All>:1\n", 0, true, {QStringLiteral("late=25:00:00.000")}, 1, {}},
        {"binary junk without separators", QByteArray("\x01\x02\xff\xfe\r\n\x80garbage\r\n", 15), 0, true, {}, 0, {}},
        {"total length no number", "x=1\r\n<Movie_All>:\r\n", 0, false, {QStringLiteral("x=00:00:01.000")}, 0,
         kLength},
        {"total length not finite", "<Movie_All>:inf\r\n", 0, false, {}, 0, kLength},
        {"chapter start no number", "x=abc\r\n", 0, false, {}, 0, kStart},
        {"chapter start not finite", "x=nan\r\n", 0, false, {}, 0, kStart},
        {"negative start", "x=1\r\n", -1, false, {}, -1, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMLogCapture log;
        const QString file = FDir.Write(QStringLiteral("chapters.txt"), c.Text);
        TVMEasyProperties chapters{{QStringLiteral("start"), QStringLiteral("0")}};
        double start = c.Start;
        EXPECT_EQ(author->AppendChapters(file, chapters, start), c.Result);
        QStringList got;
        // Starts at 1 to pass over the "start" entry, which the caller puts in before the first
        // division.
        for (qsizetype i = 1; i < chapters.size(); ++i) got << chapters[i].Name + u'=' + chapters[i].Value;
        EXPECT_EQ(got, c.Chapters);
        EXPECT_DOUBLE_EQ(start, c.NewStart);
        const QList<TVMLogEntry> entries = log.Entries();
        if (c.Log.isEmpty()) {
            EXPECT_TRUE(entries.isEmpty());
        } else {
            ASSERT_EQ(entries.size(), 1);
            EXPECT_EQ(entries[0].Message, c.Log);
            EXPECT_EQ(entries[0].Type, TVMLogType::ltExclamation);
        }
    }

    TVMEasyProperties chapters;
    double start = 0;
    EXPECT_FALSE(author->AppendChapters(FDir.File(QStringLiteral("none.txt")), chapters, start));
}

// The limit counts the "start" entry as well: 1 + 98 makes 99, so c98 is the last of the 120
// chapters to go in. Reaching the limit is no failure.
TEST_F(VMDVDAuthorTest, ChaptersStopAtNinetyNinePairs)
{
    auto author = Author(false);
    QByteArray text;
    for (int i = 1; i <= 120; ++i) text += QStringLiteral("c%1=%1\r\n").arg(i).toUtf8();
    const QString file = FDir.Write(QStringLiteral("chapters.txt"), text);
    TVMEasyProperties chapters{{QStringLiteral("start"), QStringLiteral("0")}};
    double start = 0;
    ASSERT_TRUE(author->AppendChapters(file, chapters, start));
    ASSERT_EQ(chapters.size(), 99);
    EXPECT_EQ(chapters.last().Name, QStringLiteral("c98"));
    // Once full, the next division adds nothing, whatever its lines.
    const QString more = FDir.Write(QStringLiteral("more.txt"), "x=1\r\ny=oops\r\n");
    // The line "y=oops" would fail as a chapter start that is no number. The result is true
    // because a full list is checked before the lines are read as times.
    EXPECT_TRUE(author->AppendChapters(more, chapters, start));
    EXPECT_EQ(chapters.size(), 99);
}

}  // namespace dvdauthortest
