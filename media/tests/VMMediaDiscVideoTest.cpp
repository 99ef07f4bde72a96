// Disc video encodings: the frame geometry, the filled templates a fake ffmpeg receives,
// and real ffmpeg runs whose outputs ffprobe accepts.

#include "VMMedia.h"

#include "VMFakeTool.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// ffmpeg reads a leading "name:" in a path as a protocol, so the exports are expected to mark
// plain files with "file:". The tests build the expected arguments through this helper for input
// and output alike.
QString F(const QString& APath)
{
    return QStringLiteral("file:") + APath;
}

// One row of the geometry table: source size, pixel aspect ratio, turn in degrees and target
// frame, then the expected picture size (RW, RH) and the left and top margins (MX, MY).
struct TGeometryCase
{
    int W, H, SarX, SarY, Rotate, AimW, AimH;
    int RW, RH, MX, MY;
};

TEST(VMMediaDiscVideoGeometryTest, ScalesIntoTheFrameKeepingTheDisplayAspect)
{
    // Sizes and margins round down. A 1920x1080 source turned by 90 shows as 1080x1920; at height
    // 1080 its width is 1080 * 1080 / 1920 = 607.5, so 607, and the left margin is (1920 - 607) /
    // 2 = 656.5, so 656. The ratio 300:200 widens a square source to 3:2, which gives 1080 * 1.5 =
    // 1620 and a margin of 150.
    const TGeometryCase cases[] = {
        {1920, 1080, 1, 1, 0, 1920, 1080, 1920, 1080, 0, 0},
        {1920, 1080, 1, 1, 90, 1920, 1080, 607, 1080, 656, 0},
        {1920, 1080, 1, 1, 270, 1920, 1080, 607, 1080, 656, 0},
        {1920, 1080, 1, 1, 180, 1920, 1080, 1920, 1080, 0, 0},
        {720, 480, 32, 27, 0, 1920, 1080, 1920, 1080, 0, 0},  // display 23040 x 12960
        {720, 480, 0, 0, 0, 1920, 1080, 1620, 1080, 150, 0},  // no ratio given: square
        {640, 480, 1, 1, 0, 720, 480, 640, 480, 40, 0},
        {1920, 800, 1, 1, 0, 1920, 1080, 1920, 800, 0, 140},
        {1000, 1000, 300, 200, 0, 1920, 1080, 1620, 1080, 150, 0},  // reduced to 150:100
    };
    for (const TGeometryCase& c : cases) {
        // No row expects a negative value, so an output that the call leaves unwritten can't match
        // by accident.
        int rw = -1, rh = -1, mx = -1, my = -1;
        ASSERT_TRUE(TVMMedia::DiscVideoGeometry(c.W, c.H, c.SarX, c.SarY, c.Rotate, c.AimW, c.AimH, rw, rh, mx, my))
            << c.W << "x" << c.H << " r" << c.Rotate;
        EXPECT_EQ(QList<int>({rw, rh, mx, my}), QList<int>({c.RW, c.RH, c.MX, c.MY}))
            << c.W << "x" << c.H << " sar " << c.SarX << ":" << c.SarY << " r" << c.Rotate;
    }
    int rw = 0, rh = 0, mx = 0, my = 0;
    // A source without a size has no aspect to keep and must be refused, not divided by.
    EXPECT_FALSE(TVMMedia::DiscVideoGeometry(0, 0, 1, 1, 0, 1920, 1080, rw, rh, mx, my));
}

class VMMediaDiscVideoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The source is 160x120, so 4:3, which the expected scales and margins below rely on. The
        // blank in its name shows that a path reaches ffmpeg as one argument.
        FMovie = VMMakeMovie(FDir, QStringLiteral("in/movie 1.mp4"), 1, 10, 160, 120, true);
        ASSERT_FALSE(FMovie.isEmpty());
        FMedia.FFMPEGExe = FTool.Path();
    }

    // Arguments of the newest run. The list is empty both when nothing ran and when ffmpeg ran
    // without arguments, so a test that must tell these apart also checks the number of calls.
    QStringList LastCall() const
    {
        const QList<QStringList> calls = FTool.Calls();
        return calls.isEmpty() ? QStringList() : calls.last();
    }

    // FDir has to stay ahead of FTool: members are built in declaration order, and FTool is
    // constructed from the directory.
    VMTestDir FDir;
    VMFakeTool FTool{FDir, QStringLiteral("ffmpeg")};
    TVMMedia FMedia;
    QString FMovie;
};

TEST_F(VMMediaDiscVideoTest, DVDFromMovieCutSoundThreadsAndTurn)
{
    const QString out = FDir.File(QStringLiteral("out/dvd.mpg"));
    // Zero is a real setting and must still be passed on as "-threads 0"; only a negative count
    // drops the option.
    FMedia.SetFFMPEGThreadsCount(0);
    ASSERT_TRUE(FMedia.ExportDVDVideoFromMovie(FMovie, out, 5.5, 65.5, true, true, 180, QString(), {}));
    const QStringList args = LastCall();
    ASSERT_GE(args.size(), 12);
    // "-ss" takes the start, 5.5 s, but "-t" takes a length and not the end: 65.5 - 5.5 = 60 s,
    // written 00:01:00. Both stand before "-i", so they apply to reading the input. The first flag
    // of the call asks for the cut or for silence together with the second; here both are on,
    // hence "-an" as well.
    EXPECT_EQ(args.mid(0, 9), (QStringList{QStringLiteral("-y"), QStringLiteral("-ss"), QStringLiteral("00:00:05.5"),
                                           QStringLiteral("-t"), QStringLiteral("00:01:00"), QStringLiteral("-i"),
                                           F(FMovie), QStringLiteral("-an"), QStringLiteral("-threads")}));
    EXPECT_EQ(args[9], QStringLiteral("0"));
    const qsizetype vf = args.indexOf(QStringLiteral("-vf"));
    // indexOf gives -1 for a missing option, so this has to hold before the value behind it is
    // read.
    ASSERT_GT(vf, 0);
    // A half turn is done by mirroring both ways, without a transpose step.
    EXPECT_EQ(args[vf + 1], QStringLiteral("hflip, vflip"));
    EXPECT_EQ(args.last(), F(out));

    // Without the cut: no "-ss", no "-t"; a negative thread count gives no "-threads".
    FMedia.SetFFMPEGThreadsCount(-1);
    ASSERT_TRUE(FMedia.ExportDVDVideoFromMovie(FMovie, out, 5.5, 65.5, false, false, 0, QString(), {}));
    const QStringList whole = LastCall();
    for (const char* gone : {"-ss", "-t", "-threads", "-an", "-vf"})
        EXPECT_FALSE(whole.contains(QString::fromLatin1(gone))) << gone;
    EXPECT_EQ(whole.mid(0, 3), (QStringList{QStringLiteral("-y"), QStringLiteral("-i"), F(FMovie)}));
    // Options that are switched off must vanish from the filled template; an empty argument left
    // behind would reach ffmpeg as a file name.
    EXPECT_FALSE(whole.contains(QString()));
}

TEST_F(VMMediaDiscVideoTest, TemplateChoice)
{
    const QString out = FDir.File(QStringLiteral("out/a.mpg"));
    const QString avs = FDir.Write(QStringLiteral("show.avs"), "script");
    // One blank is a template of its own: ffmpeg runs without arguments and writes nothing.
    EXPECT_FALSE(FMedia.ExportDVDVideoHybrid(out, avs, QStringLiteral(" "), {}));
    // The count proves that ffmpeg was started, which the empty argument list alone can't show.
    // The export still reports failure because no output file appeared.
    ASSERT_EQ(FTool.Calls().size(), 1);
    EXPECT_EQ(LastCall(), QStringList());
    ASSERT_TRUE(FMedia.ExportDVDVideoHybrid(out, avs, QString(), {}));
    // An empty template selects the built-in one, unlike the single blank above.
    EXPECT_EQ(LastCall().mid(0, 3), (QStringList{QStringLiteral("-y"), QStringLiteral("-i"), F(avs)}));
    EXPECT_TRUE(LastCall().contains(QStringLiteral("30000/1001")));

    // The slide-show forms need their image folder.
    EXPECT_FALSE(FMedia.ExportBDVideoFromImages(FDir.File(QStringLiteral("none")), out, 1920, 1080, avs, QString(), {}));
    ASSERT_TRUE(FMedia.ExportBDVideoFromImages(FDir.Path(), out, 1920, 1080, avs, QString(), {}));
    const QStringList bd = LastCall();
    // The frame size is filled in as one value, width x height. If "-s" were missing, the index
    // would become 0 and the comparison would fail on the first argument.
    EXPECT_EQ(bd[bd.indexOf(QStringLiteral("-s")) + 1], QStringLiteral("1920x1080"));
    // This form gets no source geometry, so the padding is filled with zeros. Deinterlacing is
    // done by the yadif filter, so the separate option must not appear too.
    EXPECT_EQ(bd[bd.indexOf(QStringLiteral("-vf")) + 1], QStringLiteral("yadif, pad=0:0:0:0"));
    EXPECT_FALSE(bd.contains(QStringLiteral("-deinterlace")));

    ASSERT_TRUE(FMedia.ExportDVDVideoFromImages(FDir.Path(), out, QString()));
    // Without a script the images themselves are the input: ffmpeg expands %08d to eight-digit
    // numbers such as 00000001.jpg, so the folder must hold files named that way.
    EXPECT_EQ(LastCall()[4], F(FDir.Path() + QStringLiteral("/%08d.jpg")));
}

TEST_F(VMMediaDiscVideoTest, BDFromMovieFilterChain)
{
    const QString out = FDir.File(QStringLiteral("out/bd.m2ts"));
    ASSERT_TRUE(FMedia.ExportBDVideoFromMovie(FMovie, out, 1920, 1080, 0, 1, false, false, 90, QString(), {}));
    const QStringList args = LastCall();
    // The turn comes before the scale, so the size is worked out for the turned picture: 160x120
    // becomes 120x160, at height 1080 the width is 810, and the margin is (1920 - 810) / 2 = 555.
    // Swapping the steps would distort the picture.
    EXPECT_EQ(args[args.indexOf(QStringLiteral("-vf")) + 1],
              QStringLiteral("yadif=1, transpose=2, scale=810x1080, pad=1920:1080:555:0"));
    int rw = 0, rh = 0, mx = 0, my = 0;
    ASSERT_TRUE(FMedia.ExportHybridVideo(FMovie, out, 720, 480, 0, 1, false, false, 0, QString(), rw, rh, mx, my, {}));
    // The hybrid form also hands the geometry back to its caller, and it must agree with the
    // filter text: 4:3 at height 480 is 640 wide, leaving (720 - 640) / 2 = 40 at each side.
    EXPECT_EQ(QList<int>({rw, rh, mx, my}), QList<int>({640, 480, 40, 0}));
    EXPECT_EQ(LastCall()[LastCall().indexOf(QStringLiteral("-vf")) + 1],
              QStringLiteral("yadif=1, scale=640:480, pad=720:480:40:0"));

    // A file that is no movie: no geometry, no run.
    const int calls = int(FTool.Calls().size());
    const QString text = FDir.Write(QStringLiteral("not a movie.mp4"), "this is not a movie at all");
    EXPECT_FALSE(FMedia.ExportBDVideoFromMovie(text, out, 1920, 1080, 0, 1, false, false, 0, QString(), {}));
    EXPECT_EQ(FTool.Calls().size(), calls);
}

TEST_F(VMMediaDiscVideoTest, RealEncodingsAreAcceptedByFFprobe)
{
    FMedia.FFMPEGExe = QStringLiteral("/usr/bin/ffmpeg");
    const QString dvd = FDir.File(QStringLiteral("real/dvd.mpg"));
    // The quarter turn makes the picture upright, yet the probed frame must stay 720x480: the turn
    // changes the picture inside the frame, not the frame.
    ASSERT_TRUE(FMedia.ExportDVDVideoFromMovie(FMovie, dvd, 0, 0.5, false, true, 90, QString(), {}));
    QStringList probe = VMProbe(dvd, QStringLiteral("v:0"), QStringLiteral("codec_name,width,height"));
    EXPECT_TRUE(probe.contains(QStringLiteral("codec_name=mpeg2video"))) << probe.join(u' ').toStdString();
    EXPECT_TRUE(probe.contains(QStringLiteral("width=720")));
    EXPECT_TRUE(probe.contains(QStringLiteral("height=480")));
    EXPECT_TRUE(probe.contains(QStringLiteral("format_name=mpeg")));

    const QString bd = FDir.File(QStringLiteral("real/bd.m2ts"));
    ASSERT_TRUE(FMedia.ExportBDVideoFromMovie(FMovie, bd, 320, 180, 0, 0.5, false, true, 0, QString(), {}));
    probe = VMProbe(bd, QStringLiteral("v:0"), QStringLiteral("codec_name,width,height"));
    EXPECT_TRUE(probe.contains(QStringLiteral("codec_name=mpeg2video"))) << probe.join(u' ').toStdString();
    EXPECT_TRUE(probe.contains(QStringLiteral("width=320")));
    EXPECT_TRUE(probe.contains(QStringLiteral("format_name=mpegts")));

    // The flattened movie of the hybrid discs is an ".mp4"; without sound it has no audio stream.
    const QString hybrid = FDir.File(QStringLiteral("real/hybrid.mp4"));
    int rw = 0, rh = 0, mx = 0, my = 0;
    ASSERT_TRUE(
        FMedia.ExportHybridVideo(FMovie, hybrid, 320, 180, 0, 0.5, false, true, 0, QString(), rw, rh, mx, my, {}));
    EXPECT_TRUE(VMProbe(hybrid, QStringLiteral("v:0"), QStringLiteral("codec_name"))
                    .contains(QStringLiteral("codec_name=mjpeg")));
    EXPECT_TRUE(VMProbe(hybrid, QStringLiteral("a:0"), QStringLiteral("codec_name"))
                    .contains(QStringLiteral("codec_name=aac")));
    const QString silent = FDir.File(QStringLiteral("real/silent.mp4"));
    // Same call as for the hybrid movie apart from the first flag, which drops the sound.
    ASSERT_TRUE(
        FMedia.ExportHybridVideo(FMovie, silent, 320, 180, 0, 0.5, true, true, 0, QString(), rw, rh, mx, my, {}));
    // The probe's lines are joined so that one search covers whatever it printed; no codec line
    // means there is no such stream.
    EXPECT_FALSE(VMProbe(silent, QStringLiteral("a:0"), QStringLiteral("codec_name"))
                     .join(u' ')
                     .contains(QStringLiteral("codec_name=")));

    // A script-based form fed with a movie the caller made.
    const QString fromScript = FDir.File(QStringLiteral("real/show.mpg"));
    // This overload takes its input from the third argument, not from numbered images, but the
    // folder must still exist.
    ASSERT_TRUE(FMedia.ExportDVDVideoFromImages(FDir.Path(), fromScript, FMovie, QString(), {}));
    probe = VMProbe(fromScript, QStringLiteral("v:0"), QStringLiteral("codec_name,width"));
    EXPECT_TRUE(probe.contains(QStringLiteral("codec_name=mpeg2video")));
    EXPECT_TRUE(probe.contains(QStringLiteral("format_name=mpeg")));

    // A movie without video and a broken file fail without output.
    const QString tone = FDir.File(QStringLiteral("real/tone.m4a"));
    ASSERT_TRUE(VMRunTool(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                           QStringLiteral("-i"), QStringLiteral("sine=frequency=440"), QStringLiteral("-t"),
                           QStringLiteral("0.5"), QStringLiteral("file:") + tone}));
    // The earlier successful export left a file at this path, so its absence afterwards shows that
    // a failed export doesn't leave an old result to be taken for a new one.
    EXPECT_FALSE(FMedia.ExportBDVideoFromMovie(tone, bd, 320, 180, 0, 0.5, false, true, 0, QString(), {}));
    EXPECT_FALSE(QFileInfo::exists(bd));
    EXPECT_FALSE(FMedia.ExportHybridVideo(FDir.Write(QStringLiteral("real/broken.mp4"), QByteArray(64, 'x')), hybrid,
                                          320, 180, 0, 0.5, false, true, 0, QString(), rw, rh, mx, my, {}));
}

}  // namespace
