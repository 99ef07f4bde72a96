// Blu-ray authoring: the photo, movie and hybrid pipelines with the test stand-ins for
// tsMuxeR and for an ffmpeg with AviSynth input, the chapter files, the meta file that
// tsMuxeR receives, and the delivery of the disc folders.

#include "VMtsMuxeR.h"

#include "VERarDateTime.h"
#include "VMAnsi.h"
#include "VMDiscVideoTestSupport.h"
#include "VMException.h"
#include "VMFakeTool.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The chapter list of a filled meta file ("--custom-chapters=..." in the test template).
QString MetaChapters(const QString& AMeta)
{
    // The match stops at the first white space, so the line's CR LF stays out of the list. An
    // empty result means that the option was not found.
    const QRegularExpressionMatch m = QRegularExpression(u"--custom-chapters=(\\S*)"_s).match(AMeta);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString MetaStream(const QString& AMeta)
{
    // Takes what stands between the quotes after the stream type, which is where the template puts
    // <%TS_FILE%>.
    const QRegularExpressionMatch m = QRegularExpression(u"V_MPEG-2, \"([^\"]*)\""_s).match(AMeta);
    return m.hasMatch() ? m.captured(1) : QString();
}

// A tiny movie of half a second (160 x 120, with a tone when AAudio), made once for all
// the tests, which only read it.
QString Clip(const QString& AName, bool AAudio, const QStringList& AExtra = {})
{
    // Static, so the clips stay until the process ends and later tests find them.
    static const VMTestDir dir;
    const QString path = dir.File(AName);
    // A clip is known by its name alone. A second call with the same name but other options gets
    // the first file back, so each kind of clip needs its own name.
    if (QFileInfo(path).isFile()) return path;
    return VMMakeMovie(dir, AName, 0.5, 10, 160, 120, AAudio, AExtra);
}

// Turns "00:04:59.000" into 299. Text without three parts gives -1, which falls outside the ranges
// the tests accept.
double TimeSeconds(const QString& ATime)
{
    const QStringList parts = ATime.split(u':');
    if (parts.size() != 3) return -1;
    return parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toDouble();
}

// Gives each test its own folder tree with a fake tsMuxeR, a fake ffmpeg, a meta template and one
// photo. The fakes leave records on disk, and MuxerCalls and ScriptRuns read them back to show
// what the pipelines really passed on.
class VMtsMuxeRTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The variable belongs to the whole process, so its old value is kept here and put back in
        // TearDown.
        FSavedAvsLog = VMSaveEnv("ORDAVINE_FAKE_AVS_LOG");
        qputenv("ORDAVINE_FAKE_AVS_LOG", FDir.File(u"avs.log"_s).toUtf8());
        QDir().mkpath(FDir.File(u"bdtools"_s));
        // The tool is linked into this test's folder, and its mode and calls files sit beside the
        // link. Tests therefore do not see one another's settings or records.
        ASSERT_TRUE(QFile::link(VMDiscVideoSupportDir() + u"tsmuxer"_s, FDir.File(u"bdtools/tsmuxer"_s)));
        FMedia.FFMPEGExe = VMDiscVideoSupportDir() + u"ffmpeg"_s;
        FMuxer = std::make_unique<TvmtsMuxeR>(FDir.File(u"bdtools"_s));
        FMuxer->Media = &FMedia;
        FMuxer->MoveWaitMs = 1;
        // Collects the progress reports in order. A test that sets its own handler replaces this
        // one, and FReports then stays empty unless that handler fills it.
        FMuxer->OnBDExportProgress = [this](TvmtsMuxeR*, qint32 ANow, qint32 AMax, const QString& AInfo) {
            FReports << TVMDiscProgress{ANow, AMax, AInfo};
        };
        // The two placeholders are the ones MetaChapters and MetaStream read back from the meta
        // file that the fake tsMuxeR received.
        FMeta = FDir.Write(u"templates/bluray.meta"_s,
                           "MUXOPT --no-pcr-on-video-pid --blu-ray --vbr --custom-chapters=<%CHAPTERS%>\r\n"
                           "V_MPEG-2, \"<%TS_FILE%>\", track=4113\r\n");
        QImage image(8, 8, QImage::Format_RGB888);
        image.fill(Qt::darkCyan);
        FPhoto = FDir.File(u"in/photo.jpg"_s);
        QDir().mkpath(FDir.File(u"in"_s));
        ASSERT_TRUE(FMedia.SaveToFileJpeg(&image, FPhoto, 0));
    }

    void TearDown() override { VMRestoreEnv("ORDAVINE_FAKE_AVS_LOG", FSavedAvsLog); }

    // These folders end in a slash, so file names are appended directly, and the expected texts
    // count on that slash too.
    QString Work() const { return FDir.File(u"temp/tsMuxeR/"_s); }
    QString Temp() const { return FDir.File(u"temp/"_s); }
    QString Export() const { return FDir.File(u"export/"_s); }
    // The fake reads the mode from a file beside it. An empty mode gives the normal run again,
    // which FailuresAreNamed needs between its cases.
    void SetMode(const QByteArray& AMode) const { FDir.Write(u"bdtools/tsmuxer.mode"_s, AMode); }
    QList<QJsonObject> MuxerCalls() const { return VMJsonObjectLines(FDir.File(u"bdtools/tsmuxer.calls"_s)); }
    // One entry per script handed to the fake ffmpeg. The log grows over the whole test, so a test
    // with several runs has to compare counts.
    QList<QJsonObject> ScriptRuns() const { return VMJsonObjectLines(FDir.File(u"avs.log"_s)); }

    // The same picture is listed ACount times, since the tests look at the numbering and the
    // folders and not at what the photos show.
    TVMFiles Photos(int ACount) const
    {
        TVMFiles files;
        for (int i = 0; i < ACount; ++i) {
            TVMFile file;
            file.Path = FPhoto;
            files << file;
        }
        return files;
    }

    // Writes both templates anew on every call, so runs within one test can use different scripts.
    bool RunPhotos(int ACount, const QByteArray& AMain, const QByteArray& ALoop, const QString& AExport = QString())
    {
        const QString main = FDir.Write(u"templates/main.avs"_s, AMain);
        const QString loop = FDir.Write(u"templates/loop.avs"_s, ALoop);
        // No bgm.wav is ever made: its path only has to turn up in the filled script.
        return FMuxer->BDExportFromImage(Photos(ACount), AExport.isEmpty() ? Export() : AExport, Temp(),
                                         FDir.File(u"material/"_s), main, loop, FMeta, FDir.File(u"bgm.wav"_s),
                                         QString(), 320, 240);
    }

    // A disc delivered into the export folder and the work folder gone.
    void ExpectDelivered() const
    {
        // Looks at the export folder alone. A test that expects the work folder to be gone checks
        // Work() itself, since runs with Debug keep it.
        EXPECT_TRUE(QFileInfo(Export() + u"BDMV/index.bdmv"_s).isFile());
        EXPECT_TRUE(QFileInfo(Export() + u"BDMV/STREAM/00000.m2ts"_s).isFile());
        EXPECT_TRUE(QFileInfo(Export() + u"CERTIFICATE/BACKUP"_s).isDir());
    }

    VMTestDir FDir;
    TVMMedia FMedia;
    // Declared after FMedia and so destroyed before it; the muxer holds a plain pointer to that
    // object.
    std::unique_ptr<TvmtsMuxeR> FMuxer;
    QList<TVMDiscProgress> FReports;
    QString FMeta;
    QString FPhoto;
    std::optional<QByteArray> FSavedAvsLog;
};

// The "# fake:" lines steer the fake ffmpeg: half a second of video in the size that RunPhotos
// asks for. The line with the bars has no other use than to show the filled values to the tests.
const QByteArray kPhotoMain = "# fake: seconds=0.5\n"
                              "# fake: size=320x240\n"
                              "# <%GOODS_DIR%>|<%PHOTOS_DIR%>|<%PHOTO_NUM_START%>|<%PHOTO_NUM_END%>|<%BGM_FILE%>\n"
                              "<%LOOP%>\n";

TEST_F(VMtsMuxeRTest, PhotosBecomeOneStreamWithAChapterPerFolder)
{
    // A folder takes 100 photos, so 101 is the smallest number that needs a second one.
    ASSERT_TRUE(RunPhotos(101, kPhotoMain, "# frame <%FRAME_NUM%>\n"));
    ExpectDelivered();
    EXPECT_FALSE(QFileInfo::exists(Work()));
    // What tsMuxeR received: the meta file and the work folder, started in the work folder.
    const QList<QJsonObject> calls = MuxerCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(VMJsonStrings(calls[0][u"args"_s]), (QStringList{Work() + u"bluray.meta"_s, Work()}));
    // The tool reports its real folder, so links in the temp path have to be resolved. Work() is
    // already deleted and has no canonical path any more, hence the parent is resolved and the
    // name appended.
    EXPECT_EQ(calls[0][u"cwd"_s].toString(), QDir(Temp()).canonicalPath() + u"/tsMuxeR"_s);
    const QString meta = calls[0][u"meta"_s].toString();
    EXPECT_EQ(MetaStream(meta), Work() + u"regenerated.ts"_s);
    // One chapter per folder: the first at zero, the second where folder 0's half second of video
    // ends. The range is wide because the length is measured on an encoded stream.
    const QStringList chapters = MetaChapters(meta).split(u';');
    ASSERT_EQ(chapters.size(), 2) << meta.toStdString();
    EXPECT_EQ(chapters[0], u"00:00:00.000"_s);
    EXPECT_GT(TimeSeconds(chapters[1]), 0.3) << chapters[1].toStdString();
    EXPECT_LT(TimeSeconds(chapters[1]), 1.5) << chapters[1].toStdString();
    // The stream handed over was a transport stream.
    EXPECT_TRUE(VMProbe(Export() + u"BDMV/STREAM/00000.m2ts"_s, u"v:0"_s, u"codec_name"_s)
                    .contains(u"format_name=mpegts"_s));

    // One script per photo folder: 100 photos behind the black picture, then one.
    const QList<QJsonObject> runs = ScriptRuns();
    ASSERT_EQ(runs.size(), 2);
    const QString first = runs[0][u"text"_s].toString();
    EXPECT_TRUE(first.contains(u"# "_s + FDir.File(u"material/"_s) + u"|"_s + Work() + u"00000000/|0|100|"_s +
                               FDir.File(u"bgm.wav"_s)))
        << first.toStdString();
    // The loop part is used for the numbers 2 to 100, which makes 99 parts, though the range
    // filled into the script is 0 to 100.
    EXPECT_EQ(first.count(u"# frame "_s), 99);
    EXPECT_TRUE(first.contains(u"# frame 00002\n# frame 00003\n"_s));
    EXPECT_TRUE(first.contains(u"# frame 00100\n"_s));
    const QString second = runs[1][u"text"_s].toString();
    EXPECT_TRUE(second.contains(Work() + u"00000001/|0|1|"_s));
    // With a single photo the range is 0 to 1, so no number from 2 upwards is left for the loop.
    EXPECT_FALSE(second.contains(u"# frame"_s));

    // Progress: the copies, the two folders, authoring and delivery, against n + 2 x 1 + 4.
    ASSERT_FALSE(FReports.isEmpty());
    EXPECT_EQ(FReports.first().Info, u"ファイルをコピーしています"_s);
    // For 101 photos that is 101 + 2 + 4 = 107.
    EXPECT_EQ(FReports.first().Max, 107);
    EXPECT_EQ(FReports.last().Info, u"Blu-rayデータの移動完了"_s);
    int done = 0;
    // Each match adds 1, so the sum is the number of folders that finished rendering.
    for (const TVMDiscProgress& r : FReports) done += r.Info == u"ムービー作成完了"_s;
    EXPECT_EQ(done, 2);
}

TEST_F(VMtsMuxeRTest, AFailedPhotoFolderKeepsLengthZero)
{
    // Folder 0 (with loop parts) fails to render, folder 1 (one photo, no loop) renders.
    ASSERT_TRUE(RunPhotos(101, kPhotoMain, "# fake: fail\n"));
    ExpectDelivered();
    const QList<QJsonObject> calls = MuxerCalls();
    ASSERT_EQ(calls.size(), 1);
    // The failed folder still has its chapter but adds no time, so the second chapter also starts
    // at zero. One rendered folder is enough for a disc.
    EXPECT_EQ(MetaChapters(calls[0][u"meta"_s].toString()), u"00:00:00.000;00:00:00.000"_s);
}

TEST_F(VMtsMuxeRTest, PhotoPipelineFailures)
{
    // No folder rendered: nothing to join.
    EXPECT_FALSE(RunPhotos(3, "# fake: fail\n<%LOOP%>", ""));
    EXPECT_TRUE(MuxerCalls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Export() + u"BDMV"_s));
    // Remembered so that the check at the end shows that none of the calls below got as far as
    // rendering.
    const qsizetype scripts = ScriptRuns().size();

    // No media object, no photos, an export folder that cannot be made.
    const QString main = FDir.Write(u"templates/main.avs"_s, kPhotoMain);
    const QString loop = FDir.Write(u"templates/loop.avs"_s, "");
    EXPECT_FALSE(FMuxer->BDExportFromImage({}, Export(), Temp(), QString(), main, loop, FMeta, QString(), QString(),
                                           320, 240));
    // A plain file takes the place of a parent folder, so the export folder below it cannot be
    // created.
    const QString file = FDir.Write(u"plain"_s, "x");
    EXPECT_FALSE(FMuxer->BDExportFromImage(Photos(1), file + u"/export/"_s, Temp(), QString(), main, loop, FMeta,
                                           QString(), QString(), 320, 240));
    // Comes last because the pointer is not put back: any later call would fail for this reason
    // and no other.
    FMuxer->Media = nullptr;
    EXPECT_FALSE(FMuxer->BDExportFromImage(Photos(1), Export(), Temp(), QString(), main, loop, FMeta, QString(),
                                           QString(), 320, 240));
    EXPECT_EQ(ScriptRuns().size(), scripts);
    EXPECT_TRUE(MuxerCalls().isEmpty());
}

TEST_F(VMtsMuxeRTest, ScriptsKeepTheTemplatesTextEncoding)
{
    // The script is written before ffmpeg runs, and a failed run leaves it in the work folder.
    const QString main = u"# 写真 <%PHOTO_NUM_END%>\n# fake: fail\n<%LOOP%>"_s;
    // One photo makes the end number 1, and the empty loop template leaves nothing in place of
    // <%LOOP%>.
    const QString filled = u"# 写真 1\n# fake: fail\n"_s;
    // The mark has to come back at the start of the script, so it is part of the expected bytes.
    const QByteArray bom = "\xEF\xBB\xBF";
    struct TCase
    {
        const char* Name;
        QByteArray Template;
        QByteArray Script;
    };
    const TCase cases[] = {
        {"system code page", VMAnsiEncode(main), VMAnsiEncode(filled)},
        {"UTF-8 with a byte-order mark", bom + main.toUtf8(), bom + filled.toUtf8()},
        {"UTF-8", main.toUtf8(), filled.toUtf8()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Without this a case could pass on the script that the previous case left behind.
        QFile::remove(Work() + u"video.avs"_s);
        // The only folder fails to render, so the whole run gives false while the script stays
        // readable.
        EXPECT_FALSE(RunPhotos(1, c.Template, ""));
        // Compares raw bytes, so a change of encoding, a lost mark or altered line ends would all
        // show.
        EXPECT_EQ(VMReadFile(Work() + u"video.avs"_s), c.Script);
    }
}

TEST_F(VMtsMuxeRTest, TsMuxeRWithoutDiscFoldersFails)
{
    struct TCase
    {
        const char* Mode;
        bool Present;
    };
    // The last entry deletes the tool and nothing links it again, so a case added after it would
    // run without tsMuxeR.
    for (const TCase& c : {TCase{"nothing", true}, TCase{"fail", true}, TCase{"empty", true}, TCase{"", false}}) {
        SCOPED_TRACE(c.Mode);
        if (!c.Present) QFile::remove(FDir.File(u"bdtools/tsmuxer"_s));
        SetMode(c.Mode);
        VMLogCapture log;
        EXPECT_FALSE(RunPhotos(1, kPhotoMain, ""));
        // The four causes share one message: a tool that is missing and a tool that leaves no disc
        // folders look the same to the caller.
        EXPECT_TRUE(log.Messages().contains(u"BDExportFromImage:tsMuxeR Failed -> bluray.meta"_s));
        EXPECT_FALSE(QFileInfo::exists(Export() + u"BDMV"_s));
        EXPECT_TRUE(QFileInfo(Work() + u"regenerated.ts"_s).isFile());  // left behind on failure
    }
}

TEST_F(VMtsMuxeRTest, DeliveryIntoExportFolder)
{
    // An empty BDMV in the export folder is replaced.
    QDir().mkpath(Export() + u"BDMV"_s);
    ASSERT_TRUE(RunPhotos(1, kPhotoMain, ""));
    ExpectDelivered();

    // A BDMV that holds files: every move attempt fails and the last one raises.
    FDir.Write(u"export2/BDMV/old.bdmv"_s, "old");
    VMLogCapture log;
    try {
        RunPhotos(1, kPhotoMain, "", FDir.File(u"export2/"_s));
        // Not fatal, so the checks of both folders below still run.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"VERar: Directory Move Ex - Error"_s);
    }
    EXPECT_EQ(VMReadFile(FDir.File(u"export2/BDMV/old.bdmv"_s)), "old");
    // BDMV goes first. When it cannot be moved, CERTIFICATE is not delivered either, and the
    // finished disc stays in the work folder.
    EXPECT_FALSE(QFileInfo::exists(FDir.File(u"export2/CERTIFICATE"_s)));
    EXPECT_TRUE(QFileInfo(Work() + u"BDMV/index.bdmv"_s).isFile());
}

// The movie pipeline on a fake ffmpeg that records its arguments and writes a real
// transport stream for every output.
class VMtsMuxeRMovieTest : public VMtsMuxeRTest
{
public:
    void SetUp() override
    {
        // Has to run first: it creates FMuxer and sets the script-reading ffmpeg, which is
        // replaced below.
        VMtsMuxeRTest::SetUp();
        // A real MPEG-2 and AC-3 transport stream, because the pipeline measures and joins what
        // its ffmpeg runs leave behind.
        const QString payload =
            Clip(u"payload.ts"_s, true, {u"-c:v"_s, u"mpeg2video"_s, u"-c:a"_s, u"ac3"_s, u"-f"_s, u"mpegts"_s});
        ASSERT_FALSE(payload.isEmpty());
        FTool.Set(u"payload"_s, VMReadFile(payload));
        FMedia.FFMPEGExe = FTool.Path();
        FSound = Clip(u"sound.mp4"_s, true);
        FSilent = Clip(u"silent.mp4"_s, false);
        ASSERT_FALSE(FSound.isEmpty());
        ASSERT_FALSE(FSilent.isEmpty());
        // The order counts: the movie with sound becomes 00000000.ts and the silent one
        // 00000001.ts, and the tests tell them apart by these names.
        FMovies.Add()->SetPath(FSound);
        FMovies.Add()->SetPath(FSilent);
    }

    bool RunMovies()
    {
        // The folders are passed without their closing slash here, while the checks use Work() and
        // Export() with it, so both forms have to lead to the same place.
        return FMuxer->BDExportFromMovie(FMovies, FDir.File(u"export"_s), FDir.File(u"temp"_s), QString(), QString(),
                                         QString(), FMeta, QString(), 320, 240);
    }

    // The arguments of the run that wrote AOutput.
    QStringList CallFor(const QString& AOutput) const
    {
        // The output is the last argument, written with a "file:" prefix. The first match wins and
        // an empty list means no such run, so old calls have to be cleared between runs that write
        // the same file.
        for (const QStringList& call : FTool.Calls())
            if (!call.isEmpty() && call.last() == u"file:"_s + AOutput) return call;
        return {};
    }

    // Uses FDir, which is a member of the base class and therefore already exists when this one is
    // made.
    VMFakeTool FTool{FDir, u"ffmpeg"_s};
    QString FSound;
    QString FSilent;
    TVMFilesEx FMovies;
};

TEST_F(VMtsMuxeRMovieTest, RegenerationOptionsFromTheOptionFile)
{
    const QString ini = FDir.File(u"option.ini"_s);
    // The two passes share their video and audio options and differ at the end: the first sets the
    // timestamp threshold, the second -async.
    const QString defaultOne = u"-vcodec copy -c:a ac3 -b:a 224000 -ar 48000 -dts_delta_threshold 1"_s;
    const QString defaultTwo = u"-vcodec copy -c:a ac3 -b:a 224000 -ar 48000 -async 10"_s;
    struct TCase
    {
        const char* Name;
        const char* Ini;  // null: no file
        QString One;
        QString Two;
    };
    // The second row has one of the keys in another section. It must not be picked up, so the
    // defaults are expected as if there were no file.
    const TCase cases[] = {
        {"no file", nullptr, defaultOne, defaultTwo},
        {"no keys", "[Export]\r\nOther=1\r\n[Else]\r\nExportBDVideoFromMovieFFMPEGVideoOptionOne=-x\r\n", defaultOne,
         defaultTwo},
        {"keys",
         "[Export]\r\nExportBDVideoFromMovieFFMPEGVideoOptionOne=-c:v copy\r\n"
         "ExportBDVideoFromMovieFFMPEGAudioOptionOne=-c:a ac3 -b:a 192000\r\n"
         "ExportBDVideoFromMovieFFMPEGVideoOptionTwo=-c:v mpeg2video\r\n"
         "ExportBDVideoFromMovieFFMPEGAudioOptionTwo=-an\r\n",
         u"-c:v copy -c:a ac3 -b:a 192000"_s, u"-c:v mpeg2video -an"_s},
    };
    // Set once, while the file behind it changes from case to case, so this works only as long as
    // each run reads the file anew.
    FMuxer->OptionIni = ini;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(ini);
        // CallFor returns the first match, so calls left from the previous case would hide those
        // of this run.
        QFile::remove(FDir.File(u"tools/calls"_s));
        // Otherwise the previous case's BDMV, which holds files, would make this delivery fail.
        QDir(Export()).removeRecursively();
        if (c.Ini) FDir.Write(u"option.ini"_s, c.Ini);
        ASSERT_TRUE(RunMovies());
        ExpectDelivered();
        const QStringList one = CallFor(Work() + u"regenerating.ts"_s);
        const QStringList two = CallFor(Work() + u"regenerated.ts"_s);
        ASSERT_FALSE(one.isEmpty());
        ASSERT_FALSE(two.isEmpty());
        // The first five arguments are fixed.
        EXPECT_EQ(one.mid(0, 5), (QStringList{u"-y"_s, u"-i"_s, u"file:"_s + Work() + u"combined.ts"_s,
                                              u"-threads"_s, u"8"_s}));
        // Leaves out those five and the output at the end, hence size - 6; what remains is the
        // video option followed by the audio option.
        EXPECT_EQ(one.mid(5, one.size() - 6).join(u' '), c.One);
        // The passes form a chain: combined.ts becomes regenerating.ts, and that becomes
        // regenerated.ts, which tsMuxeR receives.
        EXPECT_EQ(two.at(2), u"file:"_s + Work() + u"regenerating.ts"_s);
        EXPECT_EQ(two.mid(5, two.size() - 6).join(u' '), c.Two);
    }
}

TEST_F(VMtsMuxeRMovieTest, OneStreamPerMovieAndAChapterPerMovie)
{
    ASSERT_TRUE(RunMovies());
    ExpectDelivered();
    EXPECT_FALSE(QFileInfo::exists(Work()));
    // The silent movie is exported without sound.
    const QStringList first = CallFor(Work() + u"00000000.ts"_s);
    const QStringList second = CallFor(Work() + u"00000001.ts"_s);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // -an tells ffmpeg to drop the sound. It may be given only for the movie that has none.
    EXPECT_FALSE(first.contains(u"-an"_s));
    EXPECT_TRUE(second.contains(u"-an"_s));

    const QList<QJsonObject> calls = MuxerCalls();
    ASSERT_EQ(calls.size(), 1);
    const QString meta = calls[0][u"meta"_s].toString();
    EXPECT_EQ(VMJsonStrings(calls[0][u"args"_s]), (QStringList{Work() + u"bluray.meta"_s, Work()}));
    EXPECT_EQ(MetaStream(meta), Work() + u"regenerated.ts"_s);
    // Both movies are the same half-second stream: the second chapter starts after one.
    const QStringList chapters = MetaChapters(meta).split(u';');
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[0], u"00:00:00.000"_s);
    // The length is measured on an encoded stream, so it can differ a little from the half second
    // asked for.
    EXPECT_NEAR(TimeSeconds(chapters[1]), 0.5, 0.25);
    // With two movies the last report stands at 5 of 6, so a step added to the pipeline or taken
    // from it shows up here.
    EXPECT_EQ(FReports.last().Max, 6);
    EXPECT_EQ(FReports.last().Now, 5);
}

TEST_F(VMtsMuxeRMovieTest, MovieFailures)
{
    // No output from ffmpeg.
    FTool.Set(u"fail"_s, "");
    EXPECT_FALSE(RunMovies());
    // Taken back so that the failures below come from their own cause and not from a tool that
    // still fails.
    FTool.Unset(u"fail"_s);
    EXPECT_TRUE(MuxerCalls().isEmpty());
    // No items, no media object.
    TVMFilesEx none;
    EXPECT_FALSE(FMuxer->BDExportFromMovie(none, Export(), Temp(), QString(), QString(), QString(), FMeta, QString(),
                                           320, 240));
    FMuxer->Media = nullptr;
    EXPECT_FALSE(RunMovies());
}

TEST_F(VMtsMuxeRTest, MoviesOnTheRealFFmpeg)
{
    // Needs an ffmpeg installed at this path. Exporting, joining and both regeneration passes run
    // for real here.
    FMedia.FFMPEGExe = u"/usr/bin/ffmpeg"_s;
    TVMFilesEx movies;
    movies.Add()->SetPath(Clip(u"sound.mp4"_s, true));
    movies.Add()->SetPath(Clip(u"silent.mp4"_s, false));
    ASSERT_TRUE(FMuxer->BDExportFromMovie(movies, Export(), Temp(), QString(), QString(), QString(), FMeta, QString(),
                                          320, 240));
    ExpectDelivered();
    const QStringList probe = VMProbe(Export() + u"BDMV/STREAM/00000.m2ts"_s, u"a:0"_s, u"codec_name"_s);
    EXPECT_TRUE(probe.contains(u"format_name=mpegts"_s));
    // The second movie has no sound, yet the joined disc stream must still carry an AC-3 track.
    EXPECT_TRUE(probe.contains(u"codec_name=ac3"_s));
}

// Flattening into MJPEG with AAC: the mp4 container takes no WMA.
const QString kUnify =
    u"-y -i \"%INPUT_FILE%\" %SOUND_OPTION% -c:v mjpeg -vf \"scale=%RESAMPLE_WIDTH%:%RESAMPLE_HEIGHT%, "
    u"pad=%VIDEO_WIDTH%:%VIDEO_HEIGHT%:%MARGIN_X%:%MARGIN_Y%\" -q:v 6 -c:a aac -ar 48000 -ac 2 \"%EXPORT_FILE%\""_s;

// The hybrid pipeline: photos through their loop part, movies flattened by the real
// ffmpeg, divisions rendered by the fake one, which also writes the chapter files.
class VMtsMuxeRHybridTest : public VMtsMuxeRTest
{
public:
    void SetUp() override
    {
        VMtsMuxeRTest::SetUp();
        // The music only has to be a file with sound, so a movie with a tone will do; a silent one
        // is refused, as FailuresAreNamed shows.
        FBGM = Clip(u"bgm.mp4"_s, true);
        FMovie = Clip(u"sound.mp4"_s, true);
        ASSERT_FALSE(FBGM.isEmpty());
        ASSERT_FALSE(FMovie.isEmpty());
        // The chapters line tells the fake ffmpeg where to write the chapter file that the
        // pipeline reads next. "# end" marks the end of the loop, so a test can see that nothing
        // follows the last part.
        FMain = FDir.Write(u"templates/hmain.avs"_s, "# fake: size=320x240\n"
                                                     "# fake: chapters=<%CHAPTER_PATH%>\n"
                                                     "# <%GOODS_DIR%>|<%GOODS_DIR_WO_DELIM%>|<%BGM_FILE%>\n"
                                                     "<%LOOP%>\n"
                                                     "# end\n");
        // The item line makes the fake write one chapter per part, half a second after the one
        // before.
        FImagePart = FDir.Write(u"templates/image.avs"_s, "# fake: item=<%FILE_NAME%>\n"
                                                          "# photo \"<%FILE%>\" \"<%FILE_NAME%>\" \"<%DATE%>\"\n");
        // Names the movie with a word of its own, as the silent part does, so the script shows
        // which of the two was taken. It also prints the picture's size and margins.
        FMoviePart = FDir.Write(u"templates/movie.avs"_s,
                                "# fake: item=<%FILE_NAME%>\n"
                                "# movie \"<%FILE%>\" <%RESAMPLE_WIDTH%>x<%RESAMPLE_HEIGHT%>+<%MARGIN_X%>+"
                                "<%MARGIN_Y%>\n");
        FSilentPart = FDir.Write(u"templates/silent.avs"_s, "# fake: item=<%FILE_NAME%>\n# silent \"<%FILE%>\"\n");
    }

    // Every photo item points at the same picture and differs by its name only. The item is
    // returned so that a test can add more properties, such as a date.
    TVMFileEx* AddPhoto(const QString& AName)
    {
        TVMFileEx* item = FItems.Add();
        item->SetPath(FPhoto);
        item->Props().SetString(u"Name"_s, AName);
        return item;
    }

    // Only the division size has to be given; the defaults mean no normalising or conversion
    // options, no QSV and the usual export folder.
    bool Run(int ADivideNum, const QString& ANormalize = QString(), const QString& AConvert = QString(),
             const QString& AConvertQSV = QString(), bool AUseQSV = false, const QString& AExport = QString())
    {
        // No test empties FErrors between runs, so they rely on each call starting the list
        // afresh.
        return FMuxer->BDExportHybrid(FItems, AExport.isEmpty() ? FDir.File(u"export"_s) : AExport,
                                      FDir.File(u"temp"_s), FDir.File(u"material/"_s), FMain, FImagePart, FMoviePart,
                                      FSilentPart, FMeta, FBGM, FUnify, FUnifyQSV, AConvert, AConvertQSV,
                                      ANormalize, AUseQSV, 3.0, 320, 240, ADivideNum, FErrors);
    }

    // A copy that a test may change or clear; an empty one selects the built-in flattening.
    QString FUnify = kUnify;
    QString FUnifyQSV;
    QString FBGM;
    QString FMovie;
    QString FMain;
    QString FImagePart;
    QString FMoviePart;
    QString FSilentPart;
    TVMFilesEx FItems;
    QStringList FErrors;
};

TEST_F(VMtsMuxeRHybridTest, DivisionsJoinedIntoATransportStreamWithChapters)
{
    // Quotes would end the string in the script early and line breaks would split its line, so the
    // name carries both, and a tab as well.
    TVMFileEx* photo = AddPhoto(u"山田 said \"hi\"\tthere\r\n"_s);
    // The date is filled in as text, so this one has to come out as "2026/03/04 05:06:07".
    photo->Props().SetDateTime(u"Date"_s, VMQDateTimeToDateTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))));
    // The clip is 160 x 120 and the frame 320 x 240. Twice the size fits exactly, so the script
    // should show 320x240 with margins of 0.
    FItems.Add()->SetPath(FMovie);
    AddPhoto(u"third"_s);
    const QString silent = Clip(u"silent.mp4"_s, false);
    ASSERT_FALSE(silent.isEmpty());
    FItems.Add()->SetPath(silent);
    FMuxer->Debug = true;  // keeps the work folder

    // Four items at two per division: photo and movie with sound first, then photo and silent
    // movie.
    ASSERT_TRUE(Run(2)) << FErrors.join(u", "_s).toStdString();
    EXPECT_TRUE(FErrors.isEmpty());
    ExpectDelivered();

    // The normalised stream is a transport stream.
    const QStringList probe = VMProbe(Work() + u"video.ts"_s, u"v:0"_s, u"codec_name"_s);
    EXPECT_TRUE(probe.contains(u"format_name=mpegts"_s)) << probe.join(u", "_s).toStdString();
    EXPECT_TRUE(probe.contains(u"codec_name=mpeg2video"_s));
    EXPECT_TRUE(QFileInfo(Work() + u"video_0.ts"_s).isFile());  // Debug keeps the divisions
    EXPECT_TRUE(QFileInfo(Work() + u"combined.ts"_s).isFile());

    const QList<QJsonObject> calls = MuxerCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(VMJsonStrings(calls[0][u"args"_s]), (QStringList{Work() + u"blu-ray.meta"_s, Work()}));
    const QString meta = calls[0][u"meta"_s].toString();
    // Several divisions are joined into combined.ts and normalised into video.ts, and tsMuxeR is
    // given the latter.
    EXPECT_EQ(MetaStream(meta), Work() + u"video.ts"_s);
    // Division 0: two items half a second apart, one second long; division 1 follows on.
    EXPECT_EQ(MetaChapters(meta), u"00:00:00.000;00:00:00.000;00:00:00.500;00:00:01.000;00:00:01.500"_s);

    const QList<QJsonObject> runs = ScriptRuns();
    ASSERT_EQ(runs.size(), 2);
    const QString first = runs[0][u"text"_s].toString();
    // Quotes and control characters of the name are gone; the photo's own path and date; a
    // UTF-8 template gives a UTF-8 script.
    EXPECT_TRUE(first.contains(u"# photo \""_s + FPhoto + u"\" \"山田 said hithere\" \"2026/03/04 05:06:07\"\n"_s))
        << first.toStdString();
    // The movie with sound: its flattened copy and the picture's place in the frame.
    EXPECT_TRUE(first.contains(u"# movie \""_s + Work() + u"00000001.mp4\" 320x240+0+0\n# end"_s))
        << first.toStdString();
    // The material folder is offered with and without its closing slash, and the template uses
    // both.
    EXPECT_TRUE(first.contains(u"# "_s + FDir.File(u"material/"_s) + u"|"_s + FDir.File(u"material"_s) + u"|"_s +
                               FBGM + u"\n"_s));
    const QString second = runs[1][u"text"_s].toString();
    EXPECT_TRUE(second.contains(u"# photo \""_s + FPhoto + u"\" \"third\""_s));
    // Flattened movies are numbered over the whole list, not within a division: the silent one is
    // item 3, although it is second in its division.
    EXPECT_TRUE(second.contains(u"# silent \""_s + Work() + u"00000003.mp4\""_s)) << second.toStdString();
    EXPECT_FALSE(second.contains(u"# movie"_s));
    EXPECT_EQ(FReports.last().Info, u"Blu-rayデータの移動完了"_s);
    EXPECT_EQ(FReports.last().Max, 8);
}

TEST_F(VMtsMuxeRHybridTest, MovieWithSoundOnTheBuiltInFlattening)
{
    // An empty option is not an error: the muxer falls back to its own.
    FUnify.clear();
    FItems.Add()->SetPath(FMovie);
    FMuxer->Debug = true;  // keeps the flattened movie
    ASSERT_TRUE(Run(1)) << FErrors.join(u", "_s).toStdString();
    ExpectDelivered();
    // The first flattening keeps the sound: the loop part of movies with sound is taken.
    const QList<QJsonObject> runs = ScriptRuns();
    ASSERT_EQ(runs.size(), 1);
    const QString script = runs[0][u"text"_s].toString();
    EXPECT_TRUE(script.contains(u"# movie \""_s + Work() + u"00000000.mp4\""_s)) << script.toStdString();
    const QString flattened = Work() + u"00000000.mp4"_s;
    // The built-in flattening has to give the kinds of stream that kUnify gives: MJPEG pictures
    // and AAC sound.
    EXPECT_TRUE(VMProbe(flattened, u"v:0"_s, u"codec_name"_s).contains(u"codec_name=mjpeg"_s));
    EXPECT_TRUE(VMProbe(flattened, u"a:0"_s, u"codec_name"_s).contains(u"codec_name=aac"_s));
}

TEST_F(VMtsMuxeRHybridTest, FlatteningAttemptsOfAMovieWithSound)
{
    // An option the ".mp4" takes only without sound (it holds no WMA), and one that always fails.
    const QString soundless = QString(kUnify).replace(u"-c:a aac"_s, u"-c:a wmav2"_s);
    // ffmpeg stops at the unknown option, so an attempt with this one gives no file, with or
    // without sound.
    const QString broken = u"-y -i \"%INPUT_FILE%\" -no-such-option \"%EXPORT_FILE%\""_s;
    struct TCase
    {
        const char* Name;
        bool UseQSV;
        QString WithQSV;
        QString Plain;
        QString Part;  // the loop part taken
    };
    // In the first three rows only one of the two options can succeed, so the part taken shows
    // which one it was. The last row has a working QSV option but QSV switched off; the silent
    // part shows that the option was not used.
    const TCase cases[] = {
        {"QSV option", true, kUnify, broken, u"# movie"_s},
        {"plain option after QSV", true, broken, kUnify, u"# movie"_s},
        {"QSV option without sound", true, soundless, broken, u"# silent"_s},
        {"plain option without sound", false, kUnify, soundless, u"# silent"_s},
    };
    // Movies are flattened by the real ffmpeg, which cannot render the division's script:
    // the run stops there and leaves the script in the work folder.
    FMedia.FFMPEGExe = u"/usr/bin/ffmpeg"_s;
    FDir.Write(u"templates/hmain.avs"_s, "# fake: fail\n<%LOOP%>\n");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The list is filled anew, so the movie stays item 0 and its copy 00000000.mp4 in every
        // case.
        FItems.Clear();
        FItems.Add()->SetPath(FMovie);
        FUnifyQSV = c.WithQSV;
        FUnify = c.Plain;
        EXPECT_FALSE(Run(1, QString(), QString(), QString(), c.UseQSV));
        // The only entry is from the rendering step, which means that the flattening before it
        // succeeded.
        EXPECT_EQ(FErrors, QStringList{u"avs -> "_s + Work()});
        // Read from the work folder, since the real ffmpeg writes no script log.
        const QString script = QString::fromUtf8(VMReadFile(Work() + u"video.avs"_s));
        EXPECT_TRUE(script.contains(c.Part + u" \""_s + Work() + u"00000000.mp4\""_s)) << script.toStdString();
    }
}

TEST_F(VMtsMuxeRHybridTest, DivisionSizeBelowOneCountsAsOne)
{
    AddPhoto(u"one"_s);
    VMLogCapture log;
    // A division of 0 items could not take the photo, so the size is raised to 1 and logged, and
    // the export goes on.
    ASSERT_TRUE(Run(0)) << FErrors.join(u", "_s).toStdString();
    ExpectDelivered();
    EXPECT_TRUE(log.Messages().contains(u"BDExportHybrid: division size 0 taken as 1"_s));
}

TEST_F(VMtsMuxeRHybridTest, OneDivisionIsRenamed)
{
    AddPhoto(u"one"_s);
    AddPhoto(u"two"_s);
    // A normalising option that would fail: a single division is not normalised.
    ASSERT_TRUE(Run(5, u"-no-such-option"_s)) << FErrors.join(u", "_s).toStdString();
    ExpectDelivered();
    // Without Debug a successful run removes the work folder.
    EXPECT_FALSE(QFileInfo::exists(Work()));
    const QList<QJsonObject> calls = MuxerCalls();
    ASSERT_EQ(calls.size(), 1);
    // The first entry marks the start of the disc; the two photos follow at 0 and 0.5 seconds.
    EXPECT_EQ(MetaChapters(calls[0][u"meta"_s].toString()), u"00:00:00.000;00:00:00.000;00:00:00.500"_s);
}

TEST_F(VMtsMuxeRHybridTest, FailuresAreNamed)
{
    struct TCase
    {
        const char* Name;
        std::function<bool(VMtsMuxeRHybridTest&)> Run;
        // Evaluated after Run, because the expected text can hold paths that the case has only
        // just set, such as FBGM.
        std::function<QString(VMtsMuxeRHybridTest&)> Entry;
    };
    // Overwrites the file that FMain already names, so the fixture's path can stay as it is.
    const auto failingMain = [](VMtsMuxeRHybridTest& T) { T.FDir.Write(u"templates/hmain.avs"_s, "# fake: fail\n"); };
    const TCase cases[] = {
        {"no music",
         [](VMtsMuxeRHybridTest& T) {
             // Only the path is set and no file is made, so reading the music's data fails.
             T.FBGM = T.FDir.File(u"in/none.mp3"_s);
             return T.Run(2);
         },
         [](VMtsMuxeRHybridTest& T) { return u"load bgm meta -> "_s + T.FBGM; }},
        {"silent music",
         [](VMtsMuxeRHybridTest& T) {
             // The file exists and can be read but has no sound, and that counts as the same
             // failure.
             T.FBGM = Clip(u"silent.mp4"_s, false);
             return T.Run(2);
         },
         [](VMtsMuxeRHybridTest& T) { return u"load bgm meta -> "_s + T.FBGM; }},
        {"movie ffmpeg cannot read",
         [](VMtsMuxeRHybridTest& T) {
             // Comes after the two photos, which need no flattening, so the error names this file.
             T.FItems.Add()->SetPath(T.FDir.Write(u"in/broken.mp4"_s, "not a movie at all"));
             return T.Run(2);
         },
         [](VMtsMuxeRHybridTest& T) { return u"flatten -> "_s + T.FDir.File(u"in/broken.mp4"_s); }},
        {"rendering",
         [&](VMtsMuxeRHybridTest& T) {
             failingMain(T);
             return T.Run(2);
         },
         [](VMtsMuxeRHybridTest& T) { return u"avs -> "_s + T.Work(); }},
        {"rendering with qsv",
         [&](VMtsMuxeRHybridTest& T) {
             failingMain(T);
             // With QSV and an option of its own the rendering takes another route, and its error
             // entry says so.
             return T.Run(2, QString(), QString(), u"-y -i \"%AVS_FILE%\" \"%EXPORT_DIR%\""_s, true);
         },
         [](VMtsMuxeRHybridTest& T) { return u"avs(qsv) -> "_s + T.Work(); }},
        {"chapter file",
         [](VMtsMuxeRHybridTest& T) {
             // The chapter file's total is a word and not a number, so AppendChapters refuses it
             // although the rendering itself succeeded.
             T.FDir.Write(u"templates/hmain.avs"_s, "# fake: chapters=<%CHAPTER_PATH%>\n"
                                                    "# fake: chapter_line=<Movie_All>:long\n<%LOOP%>\n");
             return T.Run(2);
         },
         [](VMtsMuxeRHybridTest&) { return u"chapter"_s; }},
        {"normalising", [](VMtsMuxeRHybridTest& T) { return T.Run(1, u"-no-such-option"_s); },
         [](VMtsMuxeRHybridTest&) { return u"normalize"_s; }},
        {"tsMuxeR",
         [](VMtsMuxeRHybridTest& T) {
             // The fake tsMuxeR runs but makes no disc folders.
             T.SetMode("nothing");
             return T.Run(2);
         },
         [](VMtsMuxeRHybridTest&) { return u"tsMuxeR"_s; }},
        {"BDMV delivery",
         [](VMtsMuxeRHybridTest& T) { return T.Run(2, {}, {}, {}, false, T.FDir.Write(u"plain"_s, "x") + u"/e"_s); },
         [](VMtsMuxeRHybridTest&) { return u"BDMV copy"_s; }},
    };
    // Some cases overwrite the template or change the music path. Both are kept here and put back
    // before each case.
    const QByteArray main = VMReadFile(FMain);
    const QString bgm = FBGM;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FBGM = bgm;
        FItems.Clear();
        AddPhoto(u"a"_s);
        // Two photos make one division at size 2. The normalising case asks for size 1, because a
        // single division is not normalised.
        AddPhoto(u"b"_s);
        FDir.Write(u"templates/hmain.avs"_s, main);
        SetMode("");
        EXPECT_FALSE(c.Run(*this));
        // Exactly one entry: the run stops at the first failure and does not report later steps as
        // well.
        EXPECT_EQ(FErrors, QStringList{c.Entry(*this)});
    }
    // No items, no media object: false without an entry.
    FItems.Clear();
    EXPECT_FALSE(Run(2));
    EXPECT_TRUE(FErrors.isEmpty());
    // Gives the list an item again, so the false below can only come from the missing media
    // object.
    AddPhoto(u"a"_s);
    FMuxer->Media = nullptr;
    EXPECT_FALSE(Run(2));
    EXPECT_TRUE(FErrors.isEmpty());
}

TEST_F(VMtsMuxeRHybridTest, AMissingCertificateFolderIsNotDelivered)
{
    AddPhoto(u"a"_s);
    // The folder goes away after tsMuxeR: the move reports failure and so does the copy.
    FMuxer->OnBDExportProgress = [this](TvmtsMuxeR*, qint32, qint32, const QString& AInfo) {
        // The report comes just before the folders are moved, which is the moment to take one
        // away. If its text changes, the folder is not removed and the test fails.
        if (AInfo == u"Blu-rayデータを移動しています..."_s) QDir(Work() + u"CERTIFICATE"_s).removeRecursively();
    };
    VMLogCapture log;
    EXPECT_FALSE(Run(2));
    EXPECT_EQ(FErrors, QStringList{u"Certificate"_s});
    // BDMV is moved first and is not taken back, so a failed export can still leave half a disc in
    // the export folder.
    EXPECT_TRUE(QFileInfo(Export() + u"BDMV/index.bdmv"_s).isFile());
    EXPECT_FALSE(QFileInfo::exists(Export() + u"CERTIFICATE"_s));
    const QStringList messages = log.Messages();
    EXPECT_TRUE(messages.contains(u"BDExportHybrid:CERTIFICATE移動エラー、コピー処理に切り替え"_s));
    EXPECT_TRUE(messages.contains(u"BDExportHybrid:CERTIFICATEコピーエラー"_s));
}

TEST_F(VMtsMuxeRTest, AScriptThatCannotBeSavedFailsItsPhotoFolder)
{
    // Folder 0 renders; folder 1's script cannot be saved: it is skipped, not rendered
    // from the script left behind.
    FMuxer->OnBDExportProgress = [this](TvmtsMuxeR*, qint32, qint32, const QString& AInfo) {
        // This handler replaces the one from SetUp, so it has to record the reports itself for the
        // count below.
        FReports << TVMDiscProgress{0, 0, AInfo};
        // Folder 0 has just finished rendering and folder 1's script is not yet written, so only
        // the second one is hit.
        if (AInfo == u"ムービー作成完了"_s) VMMakeScriptUnsavable(Work());
    };
    ASSERT_TRUE(RunPhotos(101, kPhotoMain, "# frame <%FRAME_NUM%>\n"));
    EXPECT_EQ(ScriptRuns().size(), 1);
    int done = 0;
    for (const TVMDiscProgress& r : FReports) done += r.Info == u"ムービー作成完了"_s;
    EXPECT_EQ(done, 1);
    const QList<QJsonObject> calls = MuxerCalls();
    ASSERT_EQ(calls.size(), 1);
    // The skipped folder keeps its chapter, like one that failed to render.
    EXPECT_EQ(MetaChapters(calls[0][u"meta"_s].toString()).split(u';').size(), 2);
}

TEST_F(VMtsMuxeRHybridTest, AScriptThatCannotBeSavedFailsItsDivision)
{
    AddPhoto(u"a"_s);
    AddPhoto(u"b"_s);
    // While division 0 renders, its script is swapped for one that cannot be saved over.
    bool swapped = false;
    // Captures a local variable by reference, which is fine here because the muxer runs only
    // within this test.
    FMuxer->OnBDExportProgress = [&](TvmtsMuxeR*, qint32, qint32, const QString& AInfo) {
        // Output received from the tool is reported with this prefix, so the first such report
        // means that division 0 is being rendered. The flag keeps the swap to one time.
        if (swapped || !AInfo.startsWith(u"ムービー生成 > "_s)) return;
        swapped = true;
        VMMakeScriptUnsavable(Work());
    };
    EXPECT_FALSE(Run(1));
    // If no report came, nothing was swapped and the checks below would mean nothing.
    ASSERT_TRUE(swapped);
    EXPECT_EQ(FErrors, QStringList{u"avs -> "_s + Work()});
    // Only division 0 ran. Unlike a photo folder, a division that fails stops the whole export, so
    // tsMuxeR is not started.
    EXPECT_EQ(ScriptRuns().size(), 1);
    EXPECT_TRUE(MuxerCalls().isEmpty());
}

TEST_F(VMtsMuxeRTest, AppendChapters)
{
    struct TCase
    {
        const char* Name;
        QByteArray File;  // empty: no file
        double Start;
        bool Result;
        QStringList Pairs;  // "name=value" appended
        // The start is passed in and handed back: a <Movie_All> line moves it on by the division's
        // length, and a file that fails leaves it where it was.
        double EndStart;
        QString Log;
    };
    // In the first row B is 10 + 1.25 = 11.25 and the new start 10 + 4.5 = 14.5; "x=y=2.5" is
    // split at its last equals sign. In the second the total counts from its own line on: 3600 +
    // 60 + 1 is 01:01:01. Rows with a bad value keep the chapters read before it. A negative start
    // is refused even where the sum, -1 + 1, would be zero.
    const TCase cases[] = {
        {"offset and markers without case",
         "=== avs start ===\r\nA=0\r\n\r\nB = 1.25\r\nno equals sign\r\nx=y=2.5\r\n<MOVIE_ALL>: 4.5\r\n"
         "=== AVS END ===\r\n",
         10, true, {u"A=00:00:10.000"_s, u"B=00:00:11.250"_s, u"x=y=00:00:12.500"_s}, 14.5, QString()},
        {"length moves later chapters on", "<Movie_All>:60\nlater=1\n", 3600, true, {u"later=01:01:01.000"_s}, 3660,
         QString()},
        {"bad total", "A=1\n<Movie_All>:abc\n", 0, false, {u"A=00:00:01.000"_s}, 0,
         u"total chapter length is wrong"_s},
        {"bad value", "A=one\n", 0, false, {}, 0, u"chapter start sec is wrong"_s},
        {"total that is no number", "A=1\n<Movie_All>:nan\n", 0, false, {u"A=00:00:01.000"_s}, 0,
         u"total chapter length is wrong"_s},
        {"chapter at infinity", "A=inf\n", 0, false, {}, 0, u"chapter start sec is wrong"_s},
        {"negative start", "A=1\n", -1, false, {}, -1, QString()},
        {"no file", QByteArray(), 0, false, {}, 0, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = c.File.isEmpty() ? FDir.File(u"none.txt"_s) : FDir.Write(u"chapters.txt"_s, c.File);
        TVMEasyProperties chapters;
        // An entry already in the list shows that chapters are added behind it and do not replace
        // it; the loop below therefore starts at 1.
        VMAddEasyProperty(chapters, u"start"_s, u"00:00:00.000"_s);
        double start = c.Start;
        VMLogCapture log;
        EXPECT_EQ(FMuxer->AppendChapters(file, chapters, start), c.Result);
        QStringList pairs;
        for (qsizetype i = 1; i < chapters.size(); ++i) pairs << chapters[i].Name + u"="_s + chapters[i].Value;
        EXPECT_EQ(pairs, c.Pairs);
        EXPECT_DOUBLE_EQ(start, c.EndStart);
        // An empty text means that the case makes no claim about the log.
        if (!c.Log.isEmpty()) {
            EXPECT_TRUE(log.Messages().contains(c.Log));
        }
    }

    // No limit on the number of chapters.
    QByteArray many;
    // One chapter a second. The file is appended twice, and the second time it starts at 150, so
    // its last chapter is at 150 + 149 = 299 seconds, or 00:04:59, and the list has 1 + 2 x 150
    // entries.
    for (int i = 0; i < 150; ++i) many += "c" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\n";
    const QString file = FDir.Write(u"many.txt"_s, many + "<Movie_All>:150\r\n");
    TVMEasyProperties chapters;
    VMAddEasyProperty(chapters, u"start"_s, u"00:00:00.000"_s);
    double start = 0;
    ASSERT_TRUE(FMuxer->AppendChapters(file, chapters, start));
    ASSERT_TRUE(FMuxer->AppendChapters(file, chapters, start));
    ASSERT_EQ(chapters.size(), 301);
    EXPECT_EQ(chapters.last().Name, u"c149"_s);
    EXPECT_EQ(chapters.last().Value, u"00:04:59.000"_s);
    EXPECT_DOUBLE_EQ(start, 300);
}

TEST_F(VMtsMuxeRTest, ChapterSecondsAreReadInTheProcessNumberFormat)
{
    // The script writes seconds in the process's number format; the C form is taken as well.
    const TVMLocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    // From a start of 1, A is at 2.25 and the total of 2,5 moves the start to 3.5, which puts B at
    // 4. In German a point groups digits, so 0.5 has to be read in the C form.
    const QString file = FDir.Write(u"chapters.txt"_s, "A=1,25\n<Movie_All>:2,5\nB=0.5\n");
    TVMEasyProperties chapters;
    VMAddEasyProperty(chapters, u"start"_s, u"00:00:00.000"_s);
    double start = 1;
    ASSERT_TRUE(FMuxer->AppendChapters(file, chapters, start));
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_EQ(chapters[1].Value, u"00:00:02.250"_s);
    EXPECT_EQ(chapters[2].Value, u"00:00:04.000"_s);
    EXPECT_DOUBLE_EQ(start, 3.5);
}

TEST_F(VMtsMuxeRTest, ReceivedToolOutputIsReported)
{
    // The sender is not needed for the report, so null will do.
    FMuxer->DoReceiveMessage(nullptr, u"frame= 10"_s);
    ASSERT_EQ(FReports.size(), 1);
    EXPECT_EQ(FReports[0].Info, u"ムービー生成 > frame= 10"_s);
    // The path is made from the tool folder given to the constructor.
    EXPECT_EQ(FMuxer->tsMuxeRExe(), FDir.File(u"bdtools/tsmuxer"_s));
}

}  // namespace
