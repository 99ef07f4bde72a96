// Still frames of movies: the frame plan, the time stamps, real ffmpeg runs on tiny
// movies, thinning, padding, prefixes and a cancel that stops ffmpeg.

#include "VMConsoleIO.h"
#include "VMMedia.h"

#include "VMFakeTool.h"
#include "VMTestDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Gives bare file names sorted by name. Zero-padded numbers therefore come in number order, and a
// folder that does not exist gives an empty list.
QStringList Files(const QString& AFolder)
{
    return QDir(AFolder).entryList(QDir::Files, QDir::Name);
}

// Both ends are included, and the numbers are filled with zeros to eight digits: 1 becomes
// 00000001.jpg. If ATo is below AFrom the list is empty.
QStringList Numbered(int AFrom, int ATo, const QString& APrefix = QString())
{
    QStringList names;
    for (int n = AFrom; n <= ATo; ++n) names << APrefix + QString::asprintf("%.8d.jpg", n);
    return names;
}

// The first four fields are the settings of the job and Length is the movie's length in seconds.
// Rate, Expected and RoughMode are what the plan must answer.
struct TPlanCase
{
    int StepMSec;
    bool AutoCalc;
    int MaxNum;
    bool Rough;
    double Length;
    double Rate;
    int Expected;
    bool RoughMode;
};

TEST(VMMediaMovieFramePlanTest, RateExpectedFramesAndRoughMode)
{
    // A step of 500 ms is a rate of 2, and 10.5 seconds give 21 frames. A step of 3000 ms is
    // rounded to 0.33, and 10 / 3 is rounded up to 4 frames. With AutoCalc, 40 frames in 1000
    // seconds would be 0.04; this is raised to 0.05, which would make 50 frames, so RoughExport
    // switches to rough mode. Eight frames in 10 seconds need 0.8, which is not raised, so rough
    // mode stays off although RoughExport is set.
    const TPlanCase cases[] = {
        {0, false, 0, false, 10.5, 1, 11, false},
        {500, false, 0, false, 10.5, 2, 21, false},
        {3000, false, 0, false, 10, 0.33, 4, false},
        {0, true, 40, true, 1000, 0.05, 40, true},
        {0, true, 40, false, 1000, 0.05, 40, false},
        {0, true, 0, true, 1000, 1, 1000, false},       // no number: the step counts
        {0, true, 40, true, 0, 1, 0, false},            // unknown length
        {0, true, 8, true, 10, 0.8, 8, false},
        {30000, false, 5, true, 100, 0.05, 4, true},    // 1/30 is raised to 0.05
        {0, true, 3, false, 1.6, 1.88, 3, false},       // 1.875 rounds half away from zero
    };
    for (const TPlanCase& c : cases) {
        TieExportImagesFromMovieInfo info;
        info.StepMSec = c.StepMSec;
        info.AutoCalcStep = c.AutoCalc;
        info.MaxNum = c.MaxNum;
        info.RoughExport = c.Rough;
        // No row expects a rate of 0 or a count of -1, so a plan that leaves either one unset
        // fails the row.
        double rate = 0;
        int expected = -1;
        bool rough = false;
        TVMMedia::MovieFramePlan(info, c.Length, rate, expected, rough);
        // The comparison allows for nothing but the last bits of a double, so the rate really has
        // to be rounded to two decimals: 1000 / 3000 must come out as 0.33 and not as 0.3333.
        EXPECT_DOUBLE_EQ(rate, c.Rate) << c.StepMSec << " " << c.Length;
        EXPECT_EQ(expected, c.Expected) << c.StepMSec << " " << c.Length;
        EXPECT_EQ(rough, c.RoughMode) << c.StepMSec << " " << c.Length;
    }
}

TEST(VMMediaMovieFramePlanTest, TimeStamps)
{
    // 3725.5 seconds are one hour (3600), two minutes (120) and 5.5 seconds. The fractions used
    // here are exact in binary, so no rounding blurs the milliseconds.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00:00.000"},     {10, "00:00:10.000"},     {3725.5, "01:02:05.500"},
        {65, "00:01:05.000"},    {3730.5, "01:02:10.500"}, {9.5, "00:00:09.500"},
        {36000, "10:00:00.000"}, {0.25, "00:00:00.250"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(TVMMedia::MovieTimeStamp(seconds), QLatin1String(text));
}

class VMMediaMovieFramesTest : public ::testing::Test
{
protected:
    // FMedia gets a plain pointer to FIO. FIO is declared before FMedia and so is destroyed after
    // it, which keeps the pointer valid for the whole life of FMedia.
    void SetUp() override { FMedia.ConsoleIO = &FIO; }

    // Sets just the two paths; step, number, rough mode and prefix keep their defaults until a
    // test changes them. The export folder is named here but not created.
    TieExportImagesFromMovieInfo Job(const QString& AMovie, const QString& AFolder) const
    {
        TieExportImagesFromMovieInfo info;
        info.FilePath = AMovie;
        info.ExportPath = FDir.File(AFolder);
        return info;
    }

    VMTestDir FDir;
    TVMConsoleIO FIO;
    TVMMedia FMedia;
};

TEST_F(VMMediaMovieFramesTest, RealRunAtTheStepWithProgress)
{
    // The movie's name and the export folder both hold a blank, so each path has to reach ffmpeg
    // as one argument.
    const QString movie = VMMakeMovie(FDir, QStringLiteral("m/a b.mp4"), 4, 5, 64, 48, true);
    ASSERT_FALSE(movie.isEmpty());
    FMedia.FFMPEGExe = QStringLiteral("/usr/bin/ffmpeg");
    TieExportImagesFromMovieInfo info = Job(movie, QStringLiteral("frames a"));
    info.StepMSec = 1000;
    QList<std::pair<int, int>> progress;
    // The callback leaves the cancel flag alone, so the run goes on to its end.
    ASSERT_TRUE(FMedia.ExportImagesFromMovie(
        info, [&](TVMMedia* ASender, int ANow, int AMax, bool ANoLength, const TieExportImagesFromMovieInfo& AInfo,
                  bool&) {
            EXPECT_EQ(ASender, &FMedia);
            EXPECT_FALSE(ANoLength);
            EXPECT_EQ(AInfo.FilePath, movie);
            progress << std::make_pair(ANow, AMax);
        }));
    const QStringList files = Files(info.ExportPath);
    // ffmpeg may write a frame more than length times rate, so the test asks for at least four
    // files and compares the first four.
    ASSERT_GE(files.size(), 4);
    EXPECT_EQ(files.mid(0, 4), Numbered(1, 4));
    ASSERT_FALSE(progress.isEmpty());
    // 4 seconds at a step of 1000 ms are 4 expected frames. The last report has to be 4 of 4 even
    // if ffmpeg wrote one more file.
    EXPECT_EQ(progress.last(), std::make_pair(4, 4));
}

// ffmpeg reads its image output as a pattern: a "%" of the folder is a plain character.
TEST_F(VMMediaMovieFramesTest, RealRunsIntoAFolderWithPercentSigns)
{
    const QString movie = VMMakeMovie(FDir, QStringLiteral("m/short.mp4"), 2, 5, 32, 24, false);
    ASSERT_FALSE(movie.isEmpty());
    FMedia.FFMPEGExe = QStringLiteral("/usr/bin/ffmpeg");
    // Three forms that a pattern would change: a lone percent sign, a complete number field, and a
    // percent sign that is already doubled.
    TieExportImagesFromMovieInfo info = Job(movie, QStringLiteral("100% %d %%8d"));
    info.StepMSec = 1000;
    ASSERT_TRUE(FMedia.ExportImagesFromMovie(info));
    EXPECT_EQ(Files(info.ExportPath).mid(0, 2), Numbered(1, 2));
    info.ExportPath = FDir.File(QStringLiteral("one %s"));
    ASSERT_TRUE(FMedia.ExportImagesFromMovieOneByOne(info));
    // One run per frame gives an exact count: 2 seconds at a step of 1000 ms are the frames at 0
    // and 1 second. The run above goes through ffmpeg's own frame rate, so there just the first
    // two names are compared.
    EXPECT_EQ(Files(info.ExportPath), Numbered(1, 2));
    info.ExportPath = FDir.File(QStringLiteral("check %d"));
    EXPECT_TRUE(FMedia.ExportImagesFromMovieCheck(info));
}

TEST_F(VMMediaMovieFramesTest, RoughModeKeepsMaxNumSpreadAndRenamed)
{
    // 1000 seconds at one frame a second: 40 wanted is a rate of 0.04, raised to 0.05.
    const QString movie = VMMakeMovie(FDir, QStringLiteral("m/long.mp4"), 1000, 1, 16, 16, false);
    ASSERT_FALSE(movie.isEmpty());
    VMFakeTool tool(FDir, QStringLiteral("ffmpeg"));
    FMedia.FFMPEGExe = tool.Path();
    // 1000 seconds at 0.05 frames a second are 50 frames, so the fake tool writes as many as the
    // plan leads one to expect from ffmpeg.
    tool.Set(QStringLiteral("frames"), "50");
    TieExportImagesFromMovieInfo info = Job(movie, QStringLiteral("rough"));
    info.AutoCalcStep = true;
    info.MaxNum = 40;
    info.RoughExport = true;
    ASSERT_TRUE(FMedia.ExportImagesFromMovie(info));
    // Ten of the 50 files have to go, and the rest are renamed so that the numbers run from 1 to
    // 40 without gaps.
    EXPECT_EQ(Files(info.ExportPath), Numbered(1, 40));
    const QStringList args = tool.Calls().last();
    EXPECT_EQ(args[args.indexOf(QStringLiteral("-r")) + 1], QStringLiteral("0.05"));
    // A limit would spoil the spread: 40 frames at 0.05 a second end after 800 of the 1000
    // seconds. Rough mode needs the full run and thins out afterwards.
    EXPECT_FALSE(args.contains(QStringLiteral("-vframes")));
    EXPECT_EQ(args.last(), QStringLiteral("file:") + QDir(info.ExportPath).filePath(QStringLiteral("%8d.jpg")));

    // Without RoughExport: a frame limit, and what ffmpeg wrote is kept.
    info.RoughExport = false;
    // A new folder, so that the 40 files of the rough run are not counted here.
    info.ExportPath = FDir.File(QStringLiteral("limited"));
    tool.Set(QStringLiteral("frames"), "40");
    ASSERT_TRUE(FMedia.ExportImagesFromMovie(info));
    const QStringList limited = tool.Calls().last();
    EXPECT_EQ(limited[limited.indexOf(QStringLiteral("-vframes")) + 1], QStringLiteral("40"));
    EXPECT_EQ(Files(info.ExportPath).size(), 40);
}

TEST_F(VMMediaMovieFramesTest, RealRoughRun)
{
    const QString movie = VMMakeMovie(FDir, QStringLiteral("m/long.mp4"), 1000, 1, 16, 16, false);
    ASSERT_FALSE(movie.isEmpty());
    FMedia.FFMPEGExe = QStringLiteral("/usr/bin/ffmpeg");
    TieExportImagesFromMovieInfo info = Job(movie, QStringLiteral("rough"));
    info.AutoCalcStep = true;
    info.MaxNum = 40;
    info.RoughExport = true;
    // The real ffmpeg may not write exactly 50 frames, but the result must be 40 files numbered
    // without gaps all the same.
    ASSERT_TRUE(FMedia.ExportImagesFromMovie(info));
    EXPECT_EQ(Files(info.ExportPath), Numbered(1, 40));
}

TEST_F(VMMediaMovieFramesTest, PaddingAndPrefix)
{
    const QString movie = VMMakeMovie(FDir, QStringLiteral("m/short.mp4"), 1, 5, 16, 16, false);
    ASSERT_FALSE(movie.isEmpty());
    VMFakeTool tool(FDir, QStringLiteral("ffmpeg"));
    FMedia.FFMPEGExe = tool.Path();
    tool.Set(QStringLiteral("frames"), "7");
    TieExportImagesFromMovieInfo info = Job(movie, QStringLiteral("pad"));
    // AutoCalcStep is not set, so MaxNum does not set the rate here. It is the number to fill up
    // to: 7 written frames and 3 copies make 10.
    info.MaxNum = 10;
    ASSERT_TRUE(FMedia.ExportImagesFromMovie(info));
    EXPECT_EQ(Files(info.ExportPath), Numbered(1, 10));

    // The prefix goes on the files listed before padding; the copies keep plain names.
    info.ExportPath = FDir.File(QStringLiteral("prefixed"));
    info.Prefix = QStringLiteral("M1_");
    ASSERT_TRUE(FMedia.ExportImagesFromMovie(info));
    // Digits sort before letters, so the three plain copies 8 to 10 come ahead of the seven files
    // with the prefix.
    EXPECT_EQ(Files(info.ExportPath), Numbered(8, 10) + Numbered(1, 7, QStringLiteral("M1_")));
}

TEST_F(VMMediaMovieFramesTest, OneByOneStampsAndUnknownLength)
{
    const QString movie = VMMakeMovie(FDir, QStringLiteral("m/twelve.mp4"), 12, 2, 16, 16, false);
    ASSERT_FALSE(movie.isEmpty());
    VMFakeTool tool(FDir, QStringLiteral("ffmpeg"));
    FMedia.FFMPEGExe = tool.Path();
    TieExportImagesFromMovieInfo info = Job(movie, QStringLiteral("one"));
    // In 12 seconds a step of 5000 ms reaches 0, 5 and 10 seconds; 15 would lie behind the end.
    info.StepMSec = 5000;
    ASSERT_TRUE(FMedia.ExportImagesFromMovieOneByOne(info));
    QStringList stamps;
    // Every frame is a run of its own. The time comes first in the arguments, before the input, so
    // ffmpeg seeks in the movie instead of decoding up to that point.
    for (const QStringList& call : tool.Calls()) {
        EXPECT_EQ(call.first(), QStringLiteral("-ss"));
        stamps << call[1];
    }
    EXPECT_EQ(stamps, (QStringList{QStringLiteral("00:00:00.000"), QStringLiteral("00:00:05.000"),
                                   QStringLiteral("00:00:10.000")}));
    // Each run writes a single picture, so the running number in the names has to come from the
    // export and not from ffmpeg.
    EXPECT_EQ(Files(info.ExportPath), Numbered(1, 3));

    // A still picture in a container has no frame rate: one frame at 0.
    const QString still = FDir.File(QStringLiteral("m/still.png"));
    ASSERT_TRUE(VMMakeMovie(FDir, QStringLiteral("m/still.png"), 0.1, 1, 16, 16, false,
                            {QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-c:v"),
                             QStringLiteral("png"), QStringLiteral("-f"), QStringLiteral("image2")})
                    .size());
    TieMovieData probe;
    ASSERT_TRUE(FMedia.LoadMovieMetaWithFFProbe(still, &probe));
    // Whether a still picture has a length depends on the installed ffprobe. If it reports both a
    // length and a rate, the case for an unknown length cannot be reached with this file.
    if (probe.LengthSec > 0 && probe.Video.FPS > 0) GTEST_SKIP() << "ffprobe gives the still a length";
    // Drops the record of the three runs above, so that the count below covers the still picture
    // alone.
    tool.Unset(QStringLiteral("calls"));
    info.FilePath = still;
    info.ExportPath = FDir.File(QStringLiteral("still"));
    ASSERT_TRUE(FMedia.ExportImagesFromMovieOneByOne(info));
    ASSERT_EQ(tool.Calls().size(), 1);
    EXPECT_EQ(tool.Calls()[0][1], QStringLiteral("00:00:00.000"));
}

TEST_F(VMMediaMovieFramesTest, CancelStopsFFmpegAndKeepsTheFrames)
{
    const QString movie = VMMakeMovie(FDir, QStringLiteral("m/c.mp4"), 4, 5, 16, 16, false);
    ASSERT_FALSE(movie.isEmpty());
    VMFakeTool tool(FDir, QStringLiteral("ffmpeg"));
    FMedia.FFMPEGExe = tool.Path();
    // Two of the four expected frames are written, then the tool sleeps for ten minutes. The run
    // cannot end by itself in time, so the cancel has to end it.
    tool.Set(QStringLiteral("frames"), "2");
    tool.Set(QStringLiteral("sleep"), "600");
    TieExportImagesFromMovieInfo info = Job(movie, QStringLiteral("cancel"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(FMedia.ExportImagesFromMovie(
        info, [&](TVMMedia*, int ANow, int, bool, const TieExportImagesFromMovieInfo&, bool& ACancel) {
            // The flag is passed by reference and read after the callback returns. Two frames can
            // be reported here just because progress is counted while the tool is still running.
            if (ANow >= 2) ACancel = true;
        }));
    EXPECT_LT(timer.elapsed(), 120000);  // not the tool's own end
    // Frames made before the cancel stay, unlike the pages of a cancelled ExtractPDFToPNG, which
    // are removed.
    EXPECT_EQ(Files(info.ExportPath), Numbered(1, 2));
}

TEST_F(VMMediaMovieFramesTest, MissingToolOrUnreadableMovie)
{
    TieExportImagesFromMovieInfo info = Job(FDir.Write(QStringLiteral("m/x.mp4"), QByteArray(64, 'x')),
                                            QStringLiteral("none"));
    FMedia.FFMPEGExe = FDir.File(QStringLiteral("no/ffmpeg"));
    EXPECT_FALSE(FMedia.ExportImagesFromMovie(info));
    VMFakeTool tool(FDir, QStringLiteral("ffmpeg"));
    FMedia.FFMPEGExe = tool.Path();
    // The tool exists now, so the missing movie is what makes both exports fail.
    info.FilePath = FDir.File(QStringLiteral("m/missing.mp4"));
    EXPECT_FALSE(FMedia.ExportImagesFromMovie(info));
    EXPECT_FALSE(FMedia.ExportImagesFromMovieOneByOne(info));
    // Both failures have to come before the export folder is created and before the tool is
    // started.
    EXPECT_FALSE(QFileInfo::exists(info.ExportPath));
    EXPECT_TRUE(tool.Calls().isEmpty());
}

TEST_F(VMMediaMovieFramesTest, CheckWritesAndRemovesOneTrialFrame)
{
    const QString movie = VMMakeMovie(FDir, QStringLiteral("m/check.mp4"), 1, 5, 16, 16, false);
    ASSERT_FALSE(movie.isEmpty());
    FMedia.FFMPEGExe = QStringLiteral("/usr/bin/ffmpeg");
    const TieExportImagesFromMovieInfo info = Job(movie, QStringLiteral("check"));
    EXPECT_TRUE(FMedia.ExportImagesFromMovieCheck(info));
    // The trial frame must be gone again, or it would mix with the frames of a later export into
    // the same folder.
    EXPECT_TRUE(Files(info.ExportPath).isEmpty());
}

}  // namespace
