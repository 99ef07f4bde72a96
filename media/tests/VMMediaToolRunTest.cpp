// Template runs of ffmpeg and ImageMagick: the argument lists a fake tool receives, the
// outcome rules, the start log lines and the console runner's events.

#include "VMConsoleIO.h"
#include "VMMedia.h"

#include "VMFakeTool.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

QString F(const QString& APath)
{
    // The prefix makes ffmpeg read the rest as a file name, even when it contains a colon or
    // starts with a dash.
    return QStringLiteral("file:") + APath;
}

// Replaces both programs by fakes that record their arguments, and gives the media object a
// console runner that the tests can inspect. A test calls a method of FMedia, then compares
// FTool.Calls(), the output file or the captured log.
class VMMediaToolRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FMedia.FFMPEGExe = FTool.Path();
        FMedia.ImageMagickExe = FMagick.Path();
        FMedia.ConsoleIO = &FIO;
        // The spaces in both names show that a path stays one argument. The output's folder is not
        // created here, so a successful run depends on the call creating it.
        FInput = FDir.Write(QStringLiteral("in put.mp4"), "movie");
        FOutput = FDir.File(QStringLiteral("out/new file.mp4"));
    }

    QStringList StartLines(const VMLogCapture& ALog) const
    {
        QStringList lines;
        // Picks the start lines by the word they share, whichever program they name.
        for (const QString& m : ALog.Messages())
            if (m.contains(QStringLiteral(" 呼出 "))) lines << m;
        return lines;
    }

    VMTestDir FDir;
    // Both fakes are built from FDir, so it has to be declared first. FIO likewise stands before
    // FMedia, which keeps a pointer to it and is therefore destroyed earlier.
    VMFakeTool FTool{FDir, QStringLiteral("ffmpeg")};
    VMFakeTool FMagick{FDir, QStringLiteral("convert")};
    TVMConsoleIO FIO;
    TVMMedia FMedia;
    QString FInput;
    QString FOutput;
};

// Covers the overload with separate video and audio options and the one with a single option text.
// Empty options must become stream copies, so that a plain call changes the container and does not
// encode again.
TEST_F(VMMediaToolRunTest, RegenerateMovieFillsCopyDefaultsAndFilePaths)
{
    ASSERT_TRUE(FMedia.RegenerateMovie(FInput, FOutput, QString(), QString(), TVMMedia::TciReceiveEvent()));
    ASSERT_TRUE(FMedia.RegenerateMovie(FInput, FOutput, QStringLiteral("-c:v libx264 -crf 20"), QStringLiteral(" "),
                                       TVMMedia::TciReceiveEvent()));
    ASSERT_TRUE(FMedia.RegenerateMovie(FInput, FOutput, QString(), TVMMedia::TciReceiveEvent()));
    const QStringList head{QStringLiteral("-y"), QStringLiteral("-i"), F(FInput), QStringLiteral("-threads"),
                           QStringLiteral("8")};
    const QList<QStringList> expected{
        QStringList(head) << QStringLiteral("-vcodec") << QStringLiteral("copy") << QStringLiteral("-acodec")
                          << QStringLiteral("copy") << F(FOutput),
        // A blank audio option is not empty: it stays, and gives no argument.
        QStringList(head) << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-crf")
                          << QStringLiteral("20") << F(FOutput),
        QStringList(head) << QStringLiteral("-vcodec") << QStringLiteral("copy") << QStringLiteral("-acodec")
                          << QStringLiteral("copy") << F(FOutput)};
    // Compares the whole record, so the number of runs and their order count as well as the
    // arguments.
    EXPECT_EQ(FTool.Calls(), expected);
}

TEST_F(VMMediaToolRunTest, FFmpegTemplatePlaceholders)
{
    // Every occurrence, case-sensitive; %QSV_ENC% without an encoder is no argument at all.
    ASSERT_TRUE(FMedia.FFmpeg(FInput, FOutput,
                              QStringLiteral("-i \"%CURRENT_FILE%\" %QSV_ENC% -metadata title=%CURRENT_FILE% "
                                             "%current_file% \"%NEW_FILE%\""),
                              TVMMedia::TciReceiveEvent()));
    // The placeholder now gives the path of a file that exists; before this assignment it vanished
    // without leaving an empty argument.
    FMedia.QSVEncExe = FDir.Write(QStringLiteral("qsv/enc"), "x");
    ASSERT_TRUE(FMedia.FFmpeg(FInput, FOutput, QStringLiteral("%QSV_ENC% \"%NEW_FILE%\""), TVMMedia::TciReceiveEvent()));
    const QList<QStringList> expected{
        {QStringLiteral("-i"), F(FInput), QStringLiteral("-metadata"), QStringLiteral("title=") + F(FInput),
         QStringLiteral("%current_file%"), F(FOutput)},
        {FMedia.QSVEncExe, F(FOutput)}};
    EXPECT_EQ(FTool.Calls(), expected);
}

TEST_F(VMMediaToolRunTest, HostileTemplatesStayArguments)
{
    // No shell: quotes group, ";" and "$( )" are plain arguments, a bare "|" joins two
    // programs in code.
    const QString marker = FDir.File(QStringLiteral("pwned"));
    // Had a shell seen this line, the touch commands would have created the marker file. It must
    // not exist, and each word must arrive literally. The "|" inside quotes stays text and starts
    // no second program.
    ASSERT_TRUE(FMedia.FFmpeg(FInput, FOutput,
                              QStringLiteral("-i \"%CURRENT_FILE%\" ; touch ") + marker
                                  + QStringLiteral(" $(touch ") + marker + QStringLiteral(") `id` \"a|b\" \"%NEW_FILE%\""),
                              TVMMedia::TciReceiveEvent()));
    EXPECT_FALSE(QFileInfo::exists(marker));
    ASSERT_EQ(FTool.Calls().size(), 1);
    EXPECT_EQ(FTool.Calls()[0],
              (QStringList{QStringLiteral("-i"), F(FInput), QStringLiteral(";"), QStringLiteral("touch"), marker,
                           QStringLiteral("$(touch"), marker + QStringLiteral(")"), QStringLiteral("`id`"),
                           QStringLiteral("a|b"), F(FOutput)}));

    // Two programs joined by a pipe: the second one is the fake tool too, and the output of
    // the first feeds it.
    FTool.Unset(QStringLiteral("calls"));
    ASSERT_TRUE(FMedia.FFmpeg(FInput, FOutput,
                              QStringLiteral("-i \"%CURRENT_FILE%\" - | ") + FMagick.Path()
                                  + QStringLiteral(" \"%NEW_FILE%\""),
                              TVMMedia::TciReceiveEvent()));
    const QList<QStringList> calls = FTool.Calls();
    // Both programs of a pipe run at the same time and may record themselves in either order, so
    // the calls are looked up without regard to position.
    EXPECT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls.contains(QStringList{QStringLiteral("-i"), F(FInput), QStringLiteral("-")}));
    EXPECT_TRUE(calls.contains(QStringList{F(FOutput)}));
}

TEST_F(VMMediaToolRunTest, OutcomeFollowsTheOutputFile)
{
    // A 0-byte output fails.
    FTool.Set(QStringLiteral("payload"), QByteArray());
    EXPECT_FALSE(FMedia.FFmpeg(FInput, FOutput, QStringLiteral("\"%NEW_FILE%\""), TVMMedia::TciReceiveEvent()));
    EXPECT_TRUE(QFileInfo::exists(FOutput));
    FTool.Unset(QStringLiteral("payload"));

    // An old output is deleted before a run that then fails.
    FDir.Write(QStringLiteral("out/new file.mp4"), "old output");
    FTool.Set(QStringLiteral("fail"), "1");
    EXPECT_FALSE(FMedia.FFmpeg(FInput, FOutput, QStringLiteral("\"%NEW_FILE%\""), TVMMedia::TciReceiveEvent()));
    EXPECT_FALSE(QFileInfo::exists(FOutput));
    FTool.Unset(QStringLiteral("fail"));

    // The exit code is not consulted: a non-empty output counts.
    EXPECT_TRUE(FMedia.FFmpeg(FInput, FOutput, QStringLiteral("\"%NEW_FILE%\""), TVMMedia::TciReceiveEvent()));
}

TEST_F(VMMediaToolRunTest, PreconditionsFailSilently)
{
    // A plain file where a folder is needed: "file/sub" cannot be created, so the output path is
    // refused.
    const QString blocker = FDir.Write(QStringLiteral("file"), "x");
    FDir.Write(QStringLiteral("out/new file.mp4"), "old output");
    VMLogCapture log;
    // Four refusals, one after another: a missing input, an impossible output folder, a missing
    // input for ImageMagick and a missing program. Each must return false before anything is
    // started or logged.
    EXPECT_FALSE(FMedia.FFmpeg(FDir.File(QStringLiteral("missing.mp4")), FOutput, QStringLiteral("\"%NEW_FILE%\""),
                               TVMMedia::TciReceiveEvent()));
    EXPECT_FALSE(FMedia.FFmpeg(FInput, blocker + QStringLiteral("/sub/out.mp4"), QStringLiteral("\"%NEW_FILE%\""),
                               TVMMedia::TciReceiveEvent()));
    EXPECT_FALSE(FMedia.ImageMagick(FDir.File(QStringLiteral("missing.jpg")), FOutput, QStringLiteral("x"),
                                    TVMMedia::TciReceiveEvent()));
    FMedia.FFMPEGExe = FDir.File(QStringLiteral("tools/none"));
    EXPECT_FALSE(FMedia.FFmpeg(FInput, FOutput, QStringLiteral("\"%NEW_FILE%\""), TVMMedia::TciReceiveEvent()));
    EXPECT_TRUE(log.Entries().isEmpty());
    EXPECT_TRUE(FTool.Calls().isEmpty());
    // The old output is deleted only once a run is really about to begin, so a refused call must
    // not cost the user the existing file.
    EXPECT_TRUE(QFileInfo::exists(FOutput));  // untouched
}

TEST_F(VMMediaToolRunTest, StartLinesNameTheCommandLine)
{
    VMLogCapture log;
    ASSERT_TRUE(FMedia.FFmpeg(FInput, FOutput, QStringLiteral("-i \"%CURRENT_FILE%\" \"%NEW_FILE%\""),
                              TVMMedia::TciReceiveEvent()));
    const QString jpg = FDir.Write(QStringLiteral("a.jpg"), "jpeg");
    const QString out = FDir.File(QStringLiteral("b.png"));
    ASSERT_TRUE(FMedia.ImageMagick(jpg, out, QStringLiteral("\"%INPUT_FILE%\" -auto-level \"%OUTPUT_FILE%\""),
                                   TVMMedia::TciReceiveEvent()));
    // A second program that cannot start: the start fails and is logged so.
    EXPECT_FALSE(FMedia.FFmpeg(FInput, FOutput, QStringLiteral("x | /nonexistent/tool"), TVMMedia::TciReceiveEvent()));
    const QStringList lines = StartLines(log);
    // Two successful starts and one failed one, in the order of the calls; the indexes below
    // depend on it.
    ASSERT_EQ(lines.size(), 3);
    // The ffmpeg line shows the template after replacement with its quotes still in place, so the
    // paths with spaces remain readable.
    EXPECT_EQ(lines[0], QStringLiteral("ffmpeg.exe 呼出 成功:") + FTool.Path() + QStringLiteral(" -i \"")
                            + F(FInput) + QStringLiteral("\" \"") + F(FOutput) + u'"');
    // For ImageMagick the quotes are gone and each path carries a coder prefix taken from its
    // extension, jpg: and png: here.
    EXPECT_EQ(lines[1], QStringLiteral("imagemagick.exe 呼出 成功:") + FMagick.Path() + QStringLiteral(" jpg:") + jpg
                            + QStringLiteral(" -auto-level png:") + out);
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("ffmpeg.exe 呼出 失敗:") + FTool.Path() + QStringLiteral(" x | ")));
    for (const TVMLogEntry& e : log.Entries())
        if (e.Message.contains(QStringLiteral(" 呼出 "))) {
            // Successful starts are logged with the same type as failed ones.
            EXPECT_EQ(e.Type, TVMLogType::ltExclamation);
        }
}

// The caller's event takes the place of the runner's handlers for one run, after which the
// runner's own must be back. The prefixes "o:" and "e:" tell output from error, so a swap on the
// way back would show.
TEST_F(VMMediaToolRunTest, ReceiveEventGetsTheLinesAndTheRunnerGetsItsEventsBack)
{
    QStringList own;
    FIO.OnReceiveOutput = [&](TVMConsoleIO*, const QString& AText) { own << QStringLiteral("o:") + AText; };
    FIO.OnReceiveError = [&](TVMConsoleIO*, const QString& AText) { own << QStringLiteral("e:") + AText; };
    QStringList received;
    const TVMMedia::TciReceiveEvent event = [&](TVMConsoleIO*, const QString& AText) { received << AText; };
    ASSERT_TRUE(FMedia.RegenerateMovie(FInput, FOutput, QString(), QString(), event));
    EXPECT_TRUE(received.contains(QStringLiteral("out 1")));
    EXPECT_TRUE(received.contains(QStringLiteral("out 2")));
    // Joined first, because error text is not expected to arrive as one separate entry.
    EXPECT_TRUE(received.join(QString()).contains(QStringLiteral("err 1")));
    // While a run has an event of its own, the handlers set on the runner hear nothing.
    EXPECT_TRUE(own.isEmpty());

    // Also after a failed start.
    received.clear();
    FMedia.FFmpeg(FInput, FOutput, QStringLiteral("x | /nonexistent/tool"), event);
    // Checked before the calls below, since an empty handler cannot be called.
    ASSERT_TRUE(FIO.OnReceiveOutput);
    // Calls the handlers by hand: the text must land in own and not in received, which proves that
    // the run's event is no longer attached.
    FIO.OnReceiveOutput(&FIO, QStringLiteral("mine"));
    FIO.OnReceiveError(&FIO, QStringLiteral("mine"));
    EXPECT_EQ(own, (QStringList{QStringLiteral("o:mine"), QStringLiteral("e:mine")}));
    EXPECT_TRUE(received.isEmpty());
}

// The fakes prove only which arguments are passed; this run proves that ffmpeg accepts them. Both
// option texts are empty, so the streams are copied from MP4 into Matroska.
TEST_F(VMMediaToolRunTest, RegenerateMovieWithRealFFmpeg)
{
    const QString movie = VMMakeMovie(FDir, QStringLiteral("real/in.mp4"), 1, 5, 64, 48, true);
    // Stops here when the sample movie could not be made, as the later checks would then fail for
    // the wrong reason.
    ASSERT_FALSE(movie.isEmpty());
    FMedia.FFMPEGExe = QStringLiteral("/usr/bin/ffmpeg");
    const QString copy = FDir.File(QStringLiteral("real/copy.mkv"));
    ASSERT_TRUE(FMedia.RegenerateMovie(movie, copy, QString(), QString(), TVMMedia::TciReceiveEvent()));
    // The codec is still mpeg4 in the new container, as a stream copy must leave it.
    EXPECT_TRUE(VMProbe(copy, QStringLiteral("v:0"), QStringLiteral("codec_name")).contains(QStringLiteral("codec_name=mpeg4")));
}

}  // namespace
