// Movie frames through ffmpeg: the argument list, real movies made by ffmpeg, and fake
// ffmpeg tools for what goes wrong.

#include "VMMedia.h"

#include "VMLogCapture.h"
#include "VMMediaFixtures.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// Builds movie data by hand, so a test can choose the display size without probing a file. The
// fields not set here keep the defaults of TieMovieData.
TieMovieData Movie(bool AHasVideo, int AScaledWidth, int AScaledHeight)
{
    TieMovieData data;
    data.HasVideo = AHasVideo;
    data.Video.ScaledWidth = AScaledWidth;
    data.Video.ScaledHeight = AScaledHeight;
    return data;
}

TEST(VMMediaMovieFrameTest, FFmpegArguments)
{
    // One row for the argument builder. OffSet is in milliseconds and comes out as seconds, so
    // 1500 must read "-ss 1.5". Expected is the whole argument list joined with blanks.
    struct TCase
    {
        const char* Name;
        TieMovieData Data;
        int AimWidth, AimHeight, OffSet;
        bool HighQ;
        const char* Expected;
    };
    // The scale keeps the proportions and fits the picture into the aim: 1920x1080 into 640x640 is
    // a factor of 1/3 and gives 640:360, while 320x240 is doubled to 640:480. An aim of -1 keeps
    // the full size, and so does an aim of 2147483647, which must not overflow or enlarge. For
    // 4000x10 into 100x100 the height would be 0.25, so it is raised to 1. A display width of 0
    // gives 0:0. Without video there is no scale, and -vf is left out unless high quality adds
    // yadif.
    const TCase cases[] = {
        {"example", Movie(true, 1920, 1080), 640, 640, 3000, false,
         "-ss 3 -i M -y -an -f image2 -vf|scale=640:360 -vframes 1 F"},
        {"high quality", Movie(true, 1920, 1080), 640, 640, 1500, true,
         "-ss 1.5 -i M -y -an -f image2 -vf|yadif=1, scale=640:360 -vframes 1 F"},
        {"audio only", Movie(false, 0, 0), 640, 640, 0, false, "-ss 0 -i M -y -an -f image2 -vframes 1 F"},
        {"audio only, high quality", Movie(false, 0, 0), 640, 640, 250, true,
         "-ss 0.25 -i M -y -an -f image2 -vf|yadif=1 -vframes 1 F"},
        {"enlarged", Movie(true, 320, 240), 640, 640, 3000, false,
         "-ss 3 -i M -y -an -f image2 -vf|scale=640:480 -vframes 1 F"},
        {"full size", Movie(true, 853, 480), -1, -1, 3000, false,
         "-ss 3 -i M -y -an -f image2 -vf|scale=853:480 -vframes 1 F"},
        {"full size as the largest aim", Movie(true, 853, 480), 2147483647, 2147483647, 3000, false,
         "-ss 3 -i M -y -an -f image2 -vf|scale=853:480 -vframes 1 F"},
        {"no display size", Movie(true, 0, 1080), 640, 640, 3000, false,
         "-ss 3 -i M -y -an -f image2 -vf|scale=0:0 -vframes 1 F"},
        {"thin", Movie(true, 4000, 10), 100, 100, 3000, false,
         "-ss 3 -i M -y -an -f image2 -vf|scale=100:1 -vframes 1 F"},
    };
    for (const TCase& c : cases) {
        const QStringList args = TVMMedia::MovieFrameArguments(u"M"_s, c.AimWidth, c.AimHeight, c.OffSet, c.Data,
                                                               c.HighQ, u"F"_s);
        // The filter list is one argument: "|" stands before it here.
        EXPECT_EQ(args.join(u' ').replace(u"-vf "_s, u"-vf|"_s).toStdString(), std::string(c.Expected)) << c.Name;
    }
}

class VMMediaMovieFrameToolTest : public ::testing::Test
{
protected:
    // Declared before FMedia, so it is set up first and torn down last. The tests list its files
    // to see that no temporary frame stays behind.
    TVMTempFolderScope FTemp;
    VMTestDir FDir;
    TVMMedia FMedia;
};

TEST_F(VMMediaMovieFrameToolTest, RealMoviesGiveTheirFrames)
{
    if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty()) GTEST_SKIP() << "ffmpeg missing";
    const QString plain = FDir.File(u"plain.mp4"_s);
    const QString turned = FDir.File(u"turned.mp4"_s);
    // Two seconds at 10 frames a second and 320x240. The size and the length are the base of the
    // numbers expected below.
    ASSERT_TRUE(VMRunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                        u"testsrc=size=320x240:rate=10:duration=2"_s, u"-c:v"_s, u"mpeg4"_s,
                                        u"file:"_s + plain}));
    // The streams are copied without encoding; the rotate tag is what sets this movie apart from
    // the plain one.
    ASSERT_TRUE(VMRunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, u"file:"_s + plain, u"-c"_s, u"copy"_s,
                                        u"-metadata:s:v:0"_s, u"rotate=270"_s, u"file:"_s + turned}));
    FMedia.SetToolPaths(QString(), QString(), QString(), QString(), QString());

    // Shorter than the 3000 ms picture time: the frame at 0 ms.
    TieImageData data(plain);
    ASSERT_TRUE(FMedia.LoadInfoFromMovie(&data));
    // -1 is no possible frame time, so the 0 expected below must have been written by the call.
    data.MovieData->LastSliceFramePosition = -1;
    // 3000 ms lies behind the end of the 2 second movie, so the first try brings no frame and a
    // second one at 0 ms does. 320x240 halved gives 160x120.
    std::unique_ptr<TIEBitmap> frame = FMedia.GenerateImageFromMovie(plain, 160, 160, 3000, data.MovieData.get(), false);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Size(), QSize(160, 120));
    EXPECT_EQ(data.MovieData->LastSliceFramePosition, 0);
    // 1000 ms lies inside the movie, so the first try succeeds and its time is the one recorded.
    // This call also takes the high quality path with a real ffmpeg.
    frame = FMedia.GenerateImageFromMovie(plain, 160, 160, 1000, data.MovieData.get(), true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(data.MovieData->LastSliceFramePosition, 1000);

    // A phone movie held upright comes out upright, through LoadImage and the thumbnail.
    std::unique_ptr<TIEBitmap> upright = FMedia.LoadImage(turned, TVMExtType::extTypeMovie, false, 100, 100, false);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->Size(), QSize(75, 100));
    // With -1 for both sides the thumbnail keeps the full turned size.
    std::unique_ptr<TieImageData> thumb = FMedia.LoadThumbnailFromMovie(turned, -1, -1, TResampleFilter::rfBicubic);
    ASSERT_TRUE(thumb && thumb->Image);
    EXPECT_EQ(thumb->Image->Size(), QSize(240, 320));
    EXPECT_TRUE(FTemp.Files().isEmpty()) << FTemp.Files().join(u' ').toStdString();
}

TEST_F(VMMediaMovieFrameToolTest, WhatFFmpegWasGivenAndWhatItLeavesBehind)
{
    // The content is no movie and need not be one: the size comes from the data below, and the
    // fake tools do not read the file. The name starts with a hyphen, and the pattern below wants
    // the path behind "file:".
    const QString movie = FDir.Write(u"-clip.mov"_s, "0123456789");
    TieMovieData data = Movie(true, 1920, 1080);
    data.LastSliceFramePosition = -1;

    // A tool that writes no frame: tried at the time, then at 0 ms; nothing left behind.
    FMedia.FFMPEGExe = VMWriteFakeTool(FDir, u"ffmpeg"_s, u"pass\n"_s);
    VMLogCapture log;
    EXPECT_FALSE(FMedia.GenerateImageFromMovie(movie, 640, 640, 3000, &data, false));
    const QStringList calls = VMFakeToolCalls(FDir, u"ffmpeg"_s);
    ASSERT_EQ(calls.size(), 2);
    // The path is escaped because it may hold characters with a meaning in a pattern. The frame's
    // name is random and has no folder, so the tool has to run in the folder where the frame is
    // looked for afterwards.
    const QRegularExpression first(u"^-ss 3 -i file:"_s + QRegularExpression::escape(movie)
                                   + u" -y -an -f image2 -vf scale=640:360 -vframes 1 VM_FFMPEG_[A-Za-z0-9]{16}\\.JPG$"_s);
    EXPECT_TRUE(first.match(calls[0]).hasMatch()) << calls[0].toStdString();
    EXPECT_TRUE(calls[1].startsWith(u"-ss 0 -i "_s)) << calls[1].toStdString();
    // The logged path goes on with the random file name, so the comparison ends at the slash
    // behind the folder.
    EXPECT_TRUE(log.Messages().contains(u"VMMedia:GenerateImageFromMovieWithFFMPEG:出力先にデータなし:"_s
                                        + FTemp.Path() + u"/"_s));
    EXPECT_TRUE(FTemp.Files().isEmpty());
    // Neither try left a frame, so the position must still be the starting value.
    EXPECT_EQ(data.LastSliceFramePosition, -1);

    // A frame that is no JPEG: nil, but it counts as the last frame made.
    FMedia.FFMPEGExe = VMWriteFakeTool(FDir, u"ffmpeg2"_s, u"open(sys.argv[-1], 'wb').write(b'not a jpeg')\n"_s);
    // This calls the single-try method directly, so no second run at 0 ms can overwrite the
    // position. 2500 shows that the position is recorded once a file was written, even if decoding
    // it fails.
    EXPECT_FALSE(FMedia.GenerateImageFromMovieWithFFMPEG(movie, 640, 640, 2500, &data, false));
    EXPECT_EQ(data.LastSliceFramePosition, 2500);
    EXPECT_TRUE(FTemp.Files().isEmpty());

    // A hanging tool is ended after the time-out.
    FMedia.ToolTimeoutMs = 300;
    FMedia.FFMPEGExe = VMWriteFakeTool(FDir, u"ffmpeg3"_s, u"import time\ntime.sleep(600)\n"_s);
    // The tool would sleep for 600 seconds. The limit of 120 seconds is far above the 300 ms
    // time-out, which leaves room for a slow machine, and still far below the tool's own end.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FMedia.GenerateImageFromMovieWithFFMPEG(movie, 640, 640, 0, &data, false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));  // not the tool's own end
    EXPECT_TRUE(FTemp.Files().isEmpty());

    // No tool or no movie data: nothing runs.
    FMedia.FFMPEGExe = FDir.File(u"missing-ffmpeg"_s);
    EXPECT_FALSE(FMedia.GenerateImageFromMovieWithFFMPEG(movie, 640, 640, 0, &data, false));
    // The first fake tool exists and can run, so the missing movie data is what stops this call.
    // The count of 2 below is that of the first part of the test, which shows that no further run
    // took place.
    FMedia.FFMPEGExe = FDir.File(u"ffmpeg"_s);
    EXPECT_FALSE(FMedia.GenerateImageFromMovieWithFFMPEG(movie, 640, 640, 0, nullptr, false));
    EXPECT_EQ(VMFakeToolCalls(FDir, u"ffmpeg"_s).size(), 2);
}

}  // namespace
