// The media object's tool queries: parsers on captured tool output, fake tools for what
// reaches a tool, and real ffprobe and exiftool runs on movies made by ffmpeg.

#include "VMMedia.h"

#include "VERarDateTime.h"
#include "VMLogCapture.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdlib>

namespace {

// Builds an expected value from local clock digits. The tables expect a UTC time to read nine
// hours later, so they hold only where the local zone is UTC+9: "03:04:05Z" on 2020-01-02 is
// expected as At(2020, 1, 2, 12, 4, 5).
TDateTime At(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond)
{
    return VMQDateTimeToDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond)));
}

// Lets tool arguments be written as plain literals. The list is returned by value, so a caller can
// go on appending paths to it with <<.
QStringList L(std::initializer_list<const char*> AItems)
{
    QStringList list;
    for (const char* item : AItems) list << QString::fromUtf8(item);
    return list;
}

// Seconds between two date-times (rounded), for readable failures.
qint64 SecondsApart(TDateTime A, TDateTime B)
{
    // A TDateTime difference is in days, hence the 86400 seconds per day. Rounding hides the tiny
    // errors of a fractional day, but also any gap below half a second. llround has no defined
    // result for NaN, so the tables that expect "no date" test with isnan instead of coming here.
    return std::llround((A - B) * 86400);
}

// An executable python script in ADir; it appends its arguments to "<name>.calls".
QString FakeTool(const VMTestDir& ADir, const QString& AName, const QString& ABody)
{
    // The recording lines stand before ABody, so a call is on file even when the body exits with
    // an error or sleeps until it is killed. The file is opened for appending, so repeated calls
    // add lines. Arguments are joined with blanks, so one holding a blank can't be told from two.
    // ABody may use sys and os without importing them.
    const QString path = ADir.Write(
        AName, (QStringLiteral("#!/usr/bin/python3\nimport sys, os\n"
                               "open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '")
                + AName + QStringLiteral(".calls'), 'a').write(' '.join(sys.argv[1:]) + '\\n')\n") + ABody)
                   .toUtf8());
    // Adds the owner's execute bit to the permissions the file already has; without it the script
    // could not be started as a program.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

// Returns an empty string when the file can't be opened, which is how the tests see that a tool
// never ran. A run without arguments would still leave a line break, so it can't be mistaken for
// no run.
QString Calls(const VMTestDir& ADir, const QString& AName)
{
    QFile f(ADir.File(AName + QStringLiteral(".calls")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(VMMediaToolTest, RawIdentifyAnswers)
{
    struct TCase
    {
        const char* Output;
        bool Expected;
    };
    // A yes needs a line ending in "image.", in upper or lower case and with either kind of line
    // break. A "cannot decode" or "Unsupported file format" line turns the answer to no, whether
    // it comes before or after such a line, and so does text following "image.".
    const TCase cases[] = {
        {"/p/a.dng is a Apple iPhone 12 image.\n", true},
        {"/p/a.dng is a Apple iPhone 12 IMAGE.\r\n", true},
        {"/p/a.dng is a Canon image.\n/p/a.dng: Unsupported file format or not RAW file\n", false},
        {"Cannot decode /p/a.mp4: Unsupported file format or not RAW file\n", false},
        {"cannot decode file\n/p/a is a X image.\n", false},
        {"/p/a.dng is a Apple image. really\n", false},
        {"", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TVMMedia::ParseRawIdentify(QString::fromUtf8(c.Output)), c.Expected) << c.Output;
}

TEST(VMMediaToolTest, ExifToolDates)
{
    struct TCase
    {
        const char* Text;
        bool IgnoreOffset;
        TDateTime Expected;  // NaN: no date
    };
    const double nan = std::nan("");
    // Without an offset the text counts as UTC, so 03:04:05 becomes 12:04:05 local, and 20:00 on
    // 31 December becomes 05:00 on 1 January of the next year. With an offset, 03:04:05-05:00 is
    // 08:04:05 UTC and so 17:04:05 local; when the offset is ignored, the clock digits stay
    // 03:04:05. Missing seconds, an all-zero date and a letter among the digits each give no date.
    const TCase cases[] = {
        {"2020:01:02 03:04:05", false, At(2020, 1, 2, 12, 4, 5)},
        {"2020:01:02 12:04:05+09:00", true, At(2020, 1, 2, 12, 4, 5)},
        {"2020:01:02 12:04:05+09:00", false, At(2020, 1, 2, 12, 4, 5)},
        {"2020:01:02 03:04:05-05:00", false, At(2020, 1, 2, 17, 4, 5)},
        {"2020:01:02 03:04:05-05:00", true, At(2020, 1, 2, 3, 4, 5)},
        {"2020:12:31 20:00:00", false, At(2021, 1, 1, 5, 0, 0)},
        {"2020:01:02 03:04", false, nan},
        {"0000:00:00 00:00:00", false, nan},
        {"2020:0a:02 03:04:05", false, nan},
    };
    for (const TCase& c : cases) {
        VMLogCapture log;
        const TDateTime value = TVMMedia::ParseExifToolDateTime(QString::fromUtf8(c.Text), c.IgnoreOffset);
        TDateTime tried = 0;
        // Both entry points get the same text and must agree: one reports failure as NaN, the
        // other as false.
        const bool ok = TVMMedia::TryParseExifToolDateTime(QString::fromUtf8(c.Text), c.IgnoreOffset, tried);
        // NaN is unequal even to itself, so a "no date" row needs isnan rather than a comparison.
        if (std::isnan(c.Expected)) {
            EXPECT_TRUE(std::isnan(value)) << c.Text;
            EXPECT_FALSE(ok) << c.Text;
        } else {
            EXPECT_EQ(SecondsApart(value, c.Expected), 0) << c.Text;
            EXPECT_TRUE(ok) << c.Text;
        }
    }
    VMLogCapture log;
    TVMMedia::ParseExifToolDateTime(QStringLiteral("0000:00:00 00:00:00"), false);
    // The log line must carry the rejected text unchanged, so that a reader of the log can find
    // the value in the file's metadata.
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("ParseExifToolDateTime|ParseError -> 0000:00:00 00:00:00")))
        << log.Lines().join(QLatin1Char('\n')).toStdString();

    // Milliseconds count.
    const TDateTime withMs = TVMMedia::ParseExifToolDateTime(QStringLiteral("2020:01:02 03:04:05.500"), true);
    // SecondsApart would round the half second to a whole number, so the difference is compared as
    // a fraction here.
    EXPECT_NEAR((withMs - At(2020, 1, 2, 3, 4, 5)) * 86400, 0.5, 1e-3);
}

TEST(VMMediaToolTest, ExifToolMovieMetaTakesTheFirstDateThatParses)
{
    struct TCase
    {
        const char* Json;
        bool Ok;
        TDateTime Created;  // NaN: unchanged
        const char* Make;
    };
    const double nan = std::nan("");
    // DateTimeOriginal wins over CreateDate, and an all-zero date passes the turn to the next
    // field. CreationDate keeps its own clock digits: 03:04:05+01:00 stays 03:04:05, where
    // converting it would give 11:04:05. A record with no usable date still succeeds and leaves
    // the date alone, and a Make that is a number is not taken. The answer must be a list holding
    // a record: a bare object, an empty list and non-JSON text fail.
    const TCase cases[] = {
        {R"([{"DateTimeOriginal":"2020:01:02 12:04:05+09:00","CreateDate":"2019:01:01 00:00:00","Make":"Apple"}])", true,
         At(2020, 1, 2, 12, 4, 5), "Apple"},
        {R"([{"DateTimeOriginal":"0000:00:00 00:00:00","CreateDate":"2020:01:02 03:04:05","Model":"X"}])", true,
         At(2020, 1, 2, 12, 4, 5), ""},
        {R"([{"CreateDate":"0000:00:00 00:00:00","CreationDate":"2020:01:02 03:04:05+01:00"}])", true,
         At(2020, 1, 2, 3, 4, 5), ""},
        {R"([{"CreateDate":"0000:00:00 00:00:00","Make":7}])", true, nan, ""},
        {R"({"CreateDate":"2020:01:02 03:04:05"})", false, nan, ""},
        {R"([])", false, nan, ""},
        {"garbage", false, nan, ""},
    };
    for (const TCase& c : cases) {
        // No reset is called here, so the "unchanged" rows rely on a newly made record starting
        // with a NaN date and an empty make.
        TieMovieData data;
        const bool ok = TVMMedia::ParseExifToolMovieMeta(QByteArray(c.Json), data);
        EXPECT_EQ(ok, c.Ok) << c.Json;
        if (std::isnan(c.Created))
            EXPECT_TRUE(std::isnan(data.Video.MetaCreatedAt)) << c.Json;
        else
            EXPECT_EQ(SecondsApart(data.Video.MetaCreatedAt, c.Created), 0) << c.Json;
        EXPECT_EQ(data.Video.MetaMake, QString::fromUtf8(c.Make)) << c.Json;
    }
    // Preset so that "no Model in the answer" can be told from "Model set to empty": the parse
    // succeeds and the caller's text stays. Only a list whose first item is not a record makes it
    // fail.
    QString model = QStringLiteral("kept");
    EXPECT_TRUE(TVMMedia::ParseExifToolModel(R"([{"SourceFile":"a"}])", model));
    EXPECT_EQ(model, QStringLiteral("kept"));
    EXPECT_TRUE(TVMMedia::ParseExifToolModel(R"([{"Model":"iPhone 12 Pro"}])", model));
    EXPECT_EQ(model, QStringLiteral("iPhone 12 Pro"));
    EXPECT_FALSE(TVMMedia::ParseExifToolModel(R"([1])", model));
}

// Gives an ffprobe answer with one video stream. Each extra must begin with a comma, as it is
// pasted behind existing fields, the first inside the stream and the second inside "format". An
// extra may repeat a field: the aspect ratio rows add a second "width" of 720 after the 1920 and
// count on the later one being read.
QByteArray VideoJson(const QByteArray& AStreamExtra, const QByteArray& AFormatExtra = QByteArray())
{
    return R"({"streams":[{"codec_type":"video","codec_name":"h264","width":1920,"height":1080,)"
           R"("sample_aspect_ratio":"1:1","r_frame_rate":"30/1","duration":"2.5","bit_rate":"800000")"
           + AStreamExtra + R"(}],"format":{"duration":"2.6")" + AFormatExtra + "}}";
}

TEST(VMMediaToolTest, FFProbeStreams)
{
    struct TCase
    {
        const char* Name;
        QByteArray Json;
        int Width, Height, ScaledWidth, ScaledHeight, Rotate;
    };
    // The display matrix angle has the opposite sign to the rotate tag: -90 becomes 90, and 90
    // becomes 270. It wins when both are present. A turn of 90 or 270 swaps width and height, one
    // of 180 does not. A pixel ratio above 1 widens the picture (720 * 4 / 3 = 960) and one below
    // 1 raises its height (480 * 9 / 8 = 540), so neither side shrinks. "0:1" and "N/A" count as
    // square pixels.
    const TCase cases[] = {
        {"plain", VideoJson(""), 1920, 1080, 1920, 1080, 0},
        {"rotate tag 90", VideoJson(R"(,"tags":{"rotate":"90"})"), 1080, 1920, 1080, 1920, 90},
        {"rotate tag 180", VideoJson(R"(,"tags":{"rotate":"180"})"), 1920, 1080, 1920, 1080, 180},
        {"display matrix -90", VideoJson(R"(,"side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}])"),
         1080, 1920, 1080, 1920, 90},
        {"display matrix 90", VideoJson(R"(,"side_data_list":[{"rotation":90}])"), 1080, 1920, 1080, 1920, 270},
        {"matrix before tag",
         VideoJson(R"(,"tags":{"rotate":"90"},"side_data_list":[{"rotation":-180}])"), 1920, 1080, 1920, 1080, 180},
        {"sar 4:3", VideoJson(R"(,"width":720,"height":480,"sample_aspect_ratio":"4:3")"), 720, 480, 960, 480, 0},
        {"sar 8:9", VideoJson(R"(,"width":720,"height":480,"sample_aspect_ratio":"8:9")"), 720, 480, 720, 540, 0},
        {"sar 0:1", VideoJson(R"(,"sample_aspect_ratio":"0:1")"), 1920, 1080, 1920, 1080, 0},
        {"sar N/A", VideoJson(R"(,"sample_aspect_ratio":"N/A")"), 1920, 1080, 1920, 1080, 0},
    };
    for (const TCase& c : cases) {
        TieMovieData data;
        TVMMedia::ResetMovieData(data);
        ASSERT_TRUE(TVMMedia::ParseFFProbe(c.Json, QByteArray(), data)) << c.Name;
        EXPECT_TRUE(data.HasVideo) << c.Name;
        EXPECT_EQ(data.Video.Width, c.Width) << c.Name;
        EXPECT_EQ(data.Video.Height, c.Height) << c.Name;
        EXPECT_EQ(data.Video.ScaledWidth, c.ScaledWidth) << c.Name;
        EXPECT_EQ(data.Video.ScaledHeight, c.ScaledHeight) << c.Name;
        EXPECT_EQ(data.Video.Rotate, c.Rotate) << c.Name;
    }
}

TEST(VMMediaToolTest, FFProbeValues)
{
    TieMovieData data;
    TVMMedia::ResetMovieData(data);
    // Each odd value here checks a fallback or a preference. The stream's "N/A" duration gives way
    // to the format's 7.25, and the absent bit_rate to max_bit_rate. The "com.apple.quicktime."
    // make beats the plain one, while the model has only its plain tag. "VIDEO" and "Stereo" check
    // that upper and lower case don't matter.
    const QByteArray json =
        R"({"streams":[{"codec_type":"VIDEO","codec_name":"hevc","width":640,"height":360,"r_frame_rate":"30000/1001",)"
        R"("duration":"N/A","max_bit_rate":"123"},)"
        R"({"codec_type":"audio","codec_name":"aac","bit_rate":"128000","channels":2,"channel_layout":"Stereo"}],)"
        R"("format":{"duration":"7.25","tags":{"make":"A","com.apple.quicktime.make":"Apple","model":"M",)"
        R"("location":"+35.0+139.0/","com.apple.quicktime.software":"17.1"}}})";
    ASSERT_TRUE(TVMMedia::ParseFFProbe(json, QByteArray(), data));
    // 30000 / 1001 = 29.97002997, so the rate must be divided out as a fraction and not cut to 30
    // or 29.
    EXPECT_NEAR(data.Video.FPS, 29.97002997, 1e-6);
    EXPECT_DOUBLE_EQ(data.LengthSec, 7.25);
    EXPECT_EQ(data.Video.Codec, QStringLiteral("hevc"));
    EXPECT_EQ(data.Video.Bitrate, 123);
    EXPECT_EQ(data.Video.MetaMake, QStringLiteral("Apple"));
    EXPECT_EQ(data.Video.MetaModel, QStringLiteral("M"));
    EXPECT_EQ(data.Video.MetaGPSCoordinates, QStringLiteral("+35.0+139.0/"));
    EXPECT_EQ(data.Video.MetaSoftware, QStringLiteral("17.1"));
    EXPECT_TRUE(std::isnan(data.Video.MetaCreatedAt));
    EXPECT_TRUE(data.HasAudio);
    EXPECT_EQ(data.Audio.Codec, QStringLiteral("aac"));
    EXPECT_EQ(data.Audio.Bitrate, 128000);
    EXPECT_EQ(data.Audio.Channels, 2);
    EXPECT_TRUE(data.Audio.Stereo);

    // No streams or no format: the reset record, still true; not an object: false.
    TieMovieData empty;
    TVMMedia::ResetMovieData(empty);
    EXPECT_TRUE(TVMMedia::ParseFFProbe(R"({"streams":[],"format":{}})", QByteArray(), empty));
    EXPECT_FALSE(empty.HasVideo);
    // The stream has a width of 5, yet without a "format" part nothing is taken from it, so the
    // width stays 0. The same record serves all four calls.
    EXPECT_TRUE(TVMMedia::ParseFFProbe(R"({"streams":[{"codec_type":"video","width":5}]})", QByteArray(), empty));
    EXPECT_EQ(empty.Video.Width, 0);
    EXPECT_FALSE(TVMMedia::ParseFFProbe(R"([{"streams":[]}])", QByteArray(), empty));
    EXPECT_FALSE(TVMMedia::ParseFFProbe("{\"streams\": [", QByteArray(), empty));
}

TEST(VMMediaToolTest, FFProbeCreationTimes)
{
    struct TCase
    {
        const char* Tags;
        TDateTime Expected;  // NaN: unchanged
    };
    const double nan = std::nan("");
    // A trailing Z means UTC and shifts by nine hours; without it the digits are taken as local
    // time. The "com.apple.quicktime.creationdate" tag beats creation_time, and its offset may
    // lack the colon. A preferred tag that can't be parsed must not wipe out a good creation_time,
    // as the last row shows.
    const TCase cases[] = {
        {R"("creation_time":"2020-01-02T03:04:05.000000Z")", At(2020, 1, 2, 12, 4, 5)},
        {R"("creation_time":"2020-01-02T03:04:05")", At(2020, 1, 2, 3, 4, 5)},
        {R"("creation_time":"not a date")", nan},
        {R"("creation_time":"2020-01-02T03:04:05Z","com.apple.quicktime.creationdate":"2021-05-06T07:08:09+0900")",
         At(2021, 5, 6, 7, 8, 9)},
        {R"("creation_time":"2020-01-02T03:04:05Z","date":"garbage")", At(2020, 1, 2, 12, 4, 5)},
    };
    for (const TCase& c : cases) {
        TieMovieData data;
        TVMMedia::ResetMovieData(data);
        // The tags go into the "format" part here, not into the stream as in the rotation rows.
        ASSERT_TRUE(TVMMedia::ParseFFProbe(VideoJson("", QByteArray(R"(,"tags":{)") + c.Tags + "}"), QByteArray(), data));
        if (std::isnan(c.Expected))
            EXPECT_TRUE(std::isnan(data.Video.MetaCreatedAt)) << c.Tags;
        else
            EXPECT_EQ(SecondsApart(data.Video.MetaCreatedAt, c.Expected), 0) << c.Tags;
    }
}

TEST(VMMediaToolTest, FFProbeBrokenStreamLines)
{
    struct TCase
    {
        const char* Errors;
        bool Broken;
    };
    // The mark needs a line that starts with a bracketed prefix and ends in "(stream N failed)",
    // in upper or lower case. It may be a later line and may end in CR LF. A two-digit stream
    // number, a missing prefix or text after the bracket leaves the movie unmarked.
    const TCase cases[] = {
        {"[mov,mp4 @ 0x55] Could not find codec parameters (stream 1 failed)\n", true},
        {"x\r\n[h264 @ 0x1] decode error (Stream 0 failed)\r\n", true},
        {"[mov,mp4 @ 0x55] Could not find codec parameters (stream 12 failed)\n", false},
        {"Could not find codec parameters (stream 1 failed)\n", false},
        {"[mov] (stream 1 failed) later\n", false},
        {"", false},
    };
    for (const TCase& c : cases) {
        TieMovieData data;
        TVMMedia::ResetMovieData(data);
        // The JSON is the same sound answer for each row, so the mark can come only from the error
        // text. Parsing still succeeds for a broken stream.
        ASSERT_TRUE(TVMMedia::ParseFFProbe(VideoJson(""), QByteArray(c.Errors), data));
        EXPECT_EQ(data.StreamIsBroken, c.Broken) << c.Errors;
    }
}

TEST(VMMediaToolTest, SmallingSampleAspectRatio)
{
    struct TCase
    {
        int A, B, ExpectedA, ExpectedB;
    };
    // The pair is scaled only when its smaller side is above 100, and then that side becomes 100:
    // 640:480 gives 640 * 100 / 480 = 133 (cut from 133.3) to 100. 100:300 stays as it is, because
    // its smaller side is already 100.
    const TCase cases[] = {{32, 27, 32, 27}, {99, 99, 99, 99}, {640, 480, 133, 100}, {100, 300, 100, 300},
                           {480, 640, 100, 133}};
    for (const TCase& c : cases) {
        // The function changes its arguments in place, so it works on copies and the row stays
        // intact for the failure message.
        int a = c.A;
        int b = c.B;
        TVMMedia::SmallingSampleAspectRatio(a, b);
        EXPECT_EQ(a, c.ExpectedA) << c.A << ":" << c.B;
        EXPECT_EQ(b, c.ExpectedB) << c.A << ":" << c.B;
    }
}

TEST(VMMediaToolTest, SmallFilesNeverReachATool)
{
    VMTestDir dir;
    TVMMedia media;
    media.ExifToolExe = FakeTool(dir, QStringLiteral("exiftool"), QStringLiteral("print('[{\"Model\":\"M\"}]')\n"));
    media.LibRawIdentifyExe =
        FakeTool(dir, QStringLiteral("raw-identify"), QStringLiteral("print(sys.argv[1] + ' is a Apple image.')\n"));
    // No file of this name is made: the path only tells the media object the folder, where it
    // finds ffprobe.
    media.FFMPEGExe = dir.File(QStringLiteral("ffmpeg"));
    FakeTool(dir, QStringLiteral("ffprobe"), QStringLiteral("print('{}')\n"));
    // Five bytes is the largest size turned away and six, below, the smallest let through, so the
    // two files pin the limit from both sides.
    const QString small = dir.Write(QStringLiteral("small.mov"), "12345");
    const QString big = dir.Write(QStringLiteral("-big.mov"), "123456");
    TieMovieData movie;
    QString model;
    EXPECT_FALSE(media.IsAvailableRawFile(small));
    EXPECT_FALSE(media.LoadRawMetaWithExifTool(small, model));
    EXPECT_FALSE(media.LoadMovieMetaWithExifTool(small, &movie));
    EXPECT_FALSE(media.LoadMovieMetaWithFFProbe(small, &movie));
    EXPECT_FALSE(media.IsAvailableRawFile(dir.File(QStringLiteral("missing.dng"))));
    // A false result alone could also come from a tool that ran and failed; the empty call records
    // prove that none was started. This must be checked before the larger file is queried, as
    // those calls go to the same records.
    EXPECT_TRUE(Calls(dir, QStringLiteral("exiftool")).isEmpty());
    EXPECT_TRUE(Calls(dir, QStringLiteral("raw-identify")).isEmpty());
    EXPECT_TRUE(Calls(dir, QStringLiteral("ffprobe")).isEmpty());

    // Six bytes do; each tool gets the absolute path, never readable as an option.
    EXPECT_TRUE(media.IsAvailableRawFile(big));
    EXPECT_TRUE(media.LoadRawMetaWithExifTool(big, model));
    EXPECT_EQ(model, QStringLiteral("M"));
    EXPECT_TRUE(media.LoadMovieMetaWithFFProbe(big, &movie));
    EXPECT_EQ(Calls(dir, QStringLiteral("raw-identify")), big + QStringLiteral("\n"));
    // Comparing the whole record also proves there was exactly one call. The "--" ends ExifTool's
    // options, while ffprobe is protected by the "file:" prefix in front of the path.
    EXPECT_EQ(Calls(dir, QStringLiteral("exiftool")), QStringLiteral("-Model -j -- ") + big + QStringLiteral("\n"));
    EXPECT_EQ(Calls(dir, QStringLiteral("ffprobe")),
              QStringLiteral("-show_format -show_streams -print_format json file:") + big + QStringLiteral("\n"));
}

TEST(VMMediaToolTest, ExifToolRunsOnlyWhenFFProbeGaveNoCreationTime)
{
    struct TCase
    {
        const char* Name;
        const char* Tags;
        bool ExifToolRuns;
    };
    // The two rows differ only in whether ffprobe's answer has a creation time.
    const TCase cases[] = {{"with time", R"(,"tags":{"creation_time":"2020-01-02T03:04:05Z"})", false},
                           {"without", "", true}};
    for (const TCase& c : cases) {
        // A new folder for each row, so that calls recorded in one row can't be counted in the
        // next.
        VMTestDir dir;
        TVMMedia media;
        media.ExifToolExe = FakeTool(
            dir, QStringLiteral("exiftool"),
            QStringLiteral("print('[{\"CreateDate\":\"2019:01:02 03:04:05\",\"Make\":\"Cam\"}]')\n"));
        media.FFMPEGExe = dir.File(QStringLiteral("ffmpeg"));
        // The JSON is put between single quotes in the Python script, which works because it holds
        // only double quotes. A tag with a single quote or a backslash would need escaping.
        FakeTool(dir, QStringLiteral("ffprobe"),
                 QStringLiteral("sys.stdout.write(") + QString::fromUtf8(QByteArray("'") + VideoJson("", c.Tags) + "'")
                     + QStringLiteral(")\n"));
        TieImageData image(dir.Write(QStringLiteral("m.mov"), "0123456789"));
        ASSERT_TRUE(media.LoadInfoFromMovie(&image)) << c.Name;
        // Must stop the test on failure, since MovieData is dereferenced below.
        ASSERT_TRUE(image.MovieData) << c.Name;
        EXPECT_EQ(!Calls(dir, QStringLiteral("exiftool")).isEmpty(), c.ExifToolRuns) << c.Name;
        EXPECT_EQ(image.ImageWidth, 1920);
        EXPECT_EQ(image.ImageHeight, 1080);
        // The years tell the sources apart: 2019 can come only from ExifTool and 2020 only from
        // ffprobe. Both times are UTC, so 03:04:05 reads 12:04:05.
        const TDateTime expected = c.ExifToolRuns ? At(2019, 1, 2, 12, 4, 5) : At(2020, 1, 2, 12, 4, 5);
        EXPECT_EQ(SecondsApart(image.MovieData->Video.MetaCreatedAt, expected), 0) << c.Name;
    }
}

TEST(VMMediaToolTest, ToolsThatFailOrPrintGarbage)
{
    VMTestDir dir;
    TVMMedia media;
    media.FFMPEGExe = dir.File(QStringLiteral("ffmpeg"));
    // Two kinds of failure: ffprobe ends normally with text that is not JSON, while ExifTool
    // prints nothing and exits with 1.
    FakeTool(dir, QStringLiteral("ffprobe"), QStringLiteral("print('garbage')\n"));
    media.ExifToolExe = FakeTool(dir, QStringLiteral("exiftool"), QStringLiteral("sys.exit(1)\n"));
    TieImageData image(dir.Write(QStringLiteral("m.mov"), "0123456789"));
    EXPECT_FALSE(media.LoadInfoFromMovie(&image));
    EXPECT_FALSE(media.MovieHasAudio(image.Path));
    TieMovieData movie;
    EXPECT_FALSE(media.LoadMovieMetaWithExifTool(image.Path, &movie));

    // Now the programs don't exist at all. ffprobe is looked for beside ffmpeg, so a missing
    // folder takes it away too. A tool that can't be started must give a plain false, like one
    // that fails.
    media.FFMPEGExe = dir.File(QStringLiteral("missing/ffmpeg"));
    EXPECT_FALSE(media.LoadMovieMetaWithFFProbe(image.Path, &movie));
    media.LibRawIdentifyExe = dir.File(QStringLiteral("missing-identify"));
    EXPECT_FALSE(media.IsAvailableRawFile(image.Path));
}

TEST(VMMediaToolTest, AHangingToolIsEndedAfterTheTimeOut)
{
    VMTestDir dir;
    TVMMedia media;
    media.ToolTimeoutMs = 300;
    media.FFMPEGExe = dir.File(QStringLiteral("ffmpeg"));
    // The fake prints a complete, acceptable answer and flushes it before it sleeps. Output that
    // arrived before the time-out must not count as success, so the query has to fail even though
    // "{}" would parse.
    FakeTool(dir, QStringLiteral("ffprobe"), QStringLiteral("import time\nprint('{}', flush=True)\ntime.sleep(600)\n"));
    const QString movie = dir.Write(QStringLiteral("m.mov"), "0123456789");
    TieMovieData data;
    // The steady clock is not moved by changes to the system time, which could otherwise spoil the
    // measured span.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(media.LoadMovieMetaWithFFProbe(movie, &data));
    // Far below the tool's own end: the time-out ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

// Looks along the PATH, so the real-tool test can be skipped rather than fail on a machine without
// the programs.
bool HaveTool(const char* AName)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(AName)).isEmpty();
}

TEST(VMMediaToolTest, RealMoviesThroughFFProbeAndExifTool)
{
    if (!HaveTool("ffmpeg") || !HaveTool("exiftool")) GTEST_SKIP() << "ffmpeg or exiftool missing";
    VMTestDir dir;
    const QString plain = dir.File(QStringLiteral("plain.mp4"));
    const QString turned = dir.File(QStringLiteral("turned.mp4"));
    const QString sar = dir.File(QStringLiteral("sar.mp4"));
    // Makes ffmpeg take the path as a local file, whatever characters it holds, and not as an
    // option or another protocol.
    const QString file = QStringLiteral("file:");
    ASSERT_TRUE(VMRunTool(QStringLiteral("ffmpeg"),
                          L({"-v", "error", "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30000/1001:duration=0.2",
                             "-c:v", "mpeg4"}) << file + plain));
    // ffmpeg 5.1 stores the tag's angle counter-clockwise: 270 gives a display matrix of -90,
    // the turn of a phone movie held upright.
    ASSERT_TRUE(VMRunTool(QStringLiteral("ffmpeg"), L({"-v", "error", "-i"}) << file + plain
                                                        << L({"-c", "copy", "-metadata:s:v:0", "rotate=270"})
                                                        << file + turned));
    // The second input, a sine tone, gives this movie a sound track; the other two have none. The
    // 32:27 pixel ratio makes a 720x480 picture wide.
    ASSERT_TRUE(VMRunTool(QStringLiteral("ffmpeg"),
                          L({"-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x480:duration=0.2", "-f", "lavfi",
                             "-i", "sine=duration=0.2", "-vf", "setsar=32/27", "-c:v", "mpeg4", "-c:a", "aac", "-ac",
                             "2"}) << file + sar));
    // Runs after the turned copy was made, so only the plain movie gets this date. The option
    // -overwrite_original keeps ExifTool from leaving a backup file beside it.
    ASSERT_TRUE(VMRunTool(QStringLiteral("exiftool"),
                          L({"-overwrite_original", "-CreateDate=2020:01:02 03:04:05", "--"}) << plain));

    // No tool path is set, so these runs go through the object's own defaults to the installed
    // programs.
    TVMMedia media;
    TieImageData turnedData(turned);
    ASSERT_TRUE(media.LoadInfoFromMovie(&turnedData));
    // The file is stored as 1920x1080; the quarter turn swaps the sides, and the swapped size must
    // also reach the image record.
    EXPECT_EQ(turnedData.ImageWidth, 1080);
    EXPECT_EQ(turnedData.ImageHeight, 1920);
    EXPECT_EQ(turnedData.MovieData->Video.Rotate, 90);
    EXPECT_NEAR(turnedData.MovieData->Video.FPS, 29.97, 0.01);
    EXPECT_FALSE(turnedData.MovieData->HasAudio);

    TieImageData sarData(sar);
    ASSERT_TRUE(media.LoadInfoFromMovie(&sarData));
    EXPECT_EQ(sarData.MovieData->Video.SARX, 32);
    EXPECT_EQ(sarData.MovieData->Video.SARY, 27);
    // 720 * 32 / 27 = 853.3, cut to 853. The height stays, because the ratio is above 1.
    EXPECT_EQ(sarData.MovieData->Video.ScaledWidth, 853);
    EXPECT_EQ(sarData.MovieData->Video.ScaledHeight, 480);
    EXPECT_TRUE(media.MovieHasAudio(sar));
    EXPECT_FALSE(media.MovieHasAudio(plain));

    // ffprobe gives no creation time for this file: ExifTool's CreateDate, taken as UTC.
    TieImageData plainData(plain);
    ASSERT_TRUE(media.LoadInfoFromMovie(&plainData));
    EXPECT_EQ(SecondsApart(plainData.MovieData->Video.MetaCreatedAt, At(2020, 1, 2, 12, 4, 5)), 0);
}

}  // namespace
