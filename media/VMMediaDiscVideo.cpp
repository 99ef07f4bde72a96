// The media object's disc video encodings through ffmpeg: DVD and Blu-ray streams from a
// slide-show input or a movie range, and the intermediate movies of hybrid discs.
//
// The script-based encodings take whatever input file the caller hands them. ffmpeg here
// has no "-deinterlace": the built-in Blu-ray template deinterlaces with yadif instead.

#include "VMMediaToolRun.h"

#include "VERarDateTime.h"

#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;
using namespace VMToolRun;

namespace {

using TFills = QList<std::pair<QString, QString>>;

// Reads the numbered pictures itself, with no script. The -r 0.5 stands before -i and so sets the
// input rate: each picture lasts two seconds, and -r 29.97 then repeats it to fill the output
// rate. The picture pattern follows %INPUT_DIR% directly, so the value put there must end in a
// slash.
const QString kDVDFromImages3 =
    u" -r 0.5 -y -i \"%INPUT_DIR%%08d.jpg\" -r 29.97 -b 9.8M -s 720x480 -f mpeg2video \"%EXPORT_DIR%\""_s;
// %EXPORT_DIR% is filled with the path of the output file, here and in the other script templates.
const QString kDVDFromImages =
    u" -y -i \"%AVS_FILE%\" -f dvd -vcodec mpeg2video -b 5000k -r 29.97 -aspect 4:3 -s 720x480 -acodec ac3 -ac 2 "
    u"-ab 256k -ar 48000 \"%EXPORT_DIR%\""_s;
const QString kDVDHybrid =
    u" -y -i \"%AVS_FILE%\" -threads 8 -f dvd -c:v:0 mpeg2video -aspect 16:9 -s 720x480 -b:v:0 6000k "
    u"-maxrate:v:0 8000k -minrate:v:0 0 -r 30000/1001 -g 18 -bufsize:v:0 1835008 -packetsize 2048 -muxrate 10080k "
    u"-c:a:0 ac3 -ac 2 -b:a 192k -ar 48k -map 0:v -map 0:a \"%EXPORT_DIR%\""_s;
// -bf 0 turns B-frames off, and -g 12 gives a key frame about every half second at 23.976 frames.
const QString kBDHybrid =
    u" -y -i \"%AVS_FILE%\" -threads 8 -c:v mpeg2video -f mpegts -r 23.976 -pix_fmt yuv420p -b:v 36000k -g 12 "
    u"-mbd 2 -bf 0 -packetsize 2048 -c:a ac3 -b:a 224000 -ar 48000 -ac 2 \"%EXPORT_DIR%\""_s;
// The one script template with an open frame size: ExportBDVideoFromImages has to pass both
// numbers as extra fills.
const QString kBDFromImages =
    u" -y -i \"%AVS_FILE%\" -threads 8 -f mpegts -vcodec mpeg2video -b 24000k -r 23.976 -mbd 2 -bf 2 "
    u"-s %VIDEO_WIDTH%x%VIDEO_HEIGHT% -vf \"yadif, pad=0:0:0:0\" -acodec ac3 -ab 224k -ar 48000 \"%EXPORT_DIR%\""_s;
// -ss and -t stand before -i, so they limit what is read from the movie and not what is written.
// The frame size is fixed and there is no filter chain, which is why a turn comes in through
// %OTHER_OPTIONS%.
const QString kDVDFromMovie =
    u"-y -ss %START% -t %DURATION% -i \"%INPUT_FILE%\" %SOUND_OPTION% %THREAD_OPTION% -f dvd -c:v mpeg2video "
    u"-aspect 4:3 %OTHER_OPTIONS% -s 720x480 -b 5000k -r 29.970 -pix_fmt yuv420p -g 18 -b:v 6000k -maxrate 9000k "
    u"-minrate 0 -bufsize 1835008 -packetsize 2048 -muxrate 10080k -c:a ac3 -ac 2 -b:a 448k -ar 48k "
    u"\"%EXPORT_FILE%\""_s;
// The order of the filters matters: deinterlacing needs the original lines, and the scale and pad
// numbers are computed for the turned picture. %ROTATE% touches the filter before it, so its value
// brings its own leading comma.
const QString kBDFromMovie =
    u"-y -ss %START% -t %DURATION% -i \"%INPUT_FILE%\" %SOUND_OPTION% %THREAD_OPTION% %OTHER_OPTIONS% "
    u"-c:v mpeg2video -f mpegts -vf \"yadif=1%ROTATE%, scale=%RESAMPLE_WIDTH%x%RESAMPLE_HEIGHT%, "
    u"pad=%VIDEO_WIDTH%:%VIDEO_HEIGHT%:%MARGIN_X%:%MARGIN_Y%\" -r 23.976 -pix_fmt yuv420p -b:v 26000000 -g 18 "
    u"-mbd 2 -bf 2 -packetsize 2048 -c:a ac3 -b:a 224000 -ar 48000 \"%EXPORT_FILE%\""_s;
// The hybrid discs name the flattened movie ".mp4", which cannot hold WMA: its sound is AAC.
const QString kHybridVideo =
    u"-y -ss %START% -t %DURATION% -i \"%INPUT_FILE%\" %SOUND_OPTION% %THREAD_OPTION% %OTHER_OPTIONS% -c:v mjpeg "
    u"-vf \"yadif=1%ROTATE%, scale=%RESAMPLE_WIDTH%:%RESAMPLE_HEIGHT%, "
    u"pad=%VIDEO_WIDTH%:%VIDEO_HEIGHT%:%MARGIN_X%:%MARGIN_Y%\" -r 24000.0/1001.0 -q:v 6 -c:a aac -b:a 224000 "
    u"-ar 48000 -ac 2 \"%EXPORT_FILE%\""_s;

// A piece of a filter chain, beginning with a comma because it is appended to another filter. The
// angle counts counter-clockwise: 90 gives transpose=2, ffmpeg's counter-clockwise quarter turn.
// Values other than 90, 180 and 270 add nothing, so -90 is not taken as 270.
QString RotateFilter(int ARotate)
{
    switch (ARotate) {
    case 90:
        return u", transpose=2"_s;
    case 180:
        return u", hflip, vflip"_s;
    case 270:
        return u", transpose=1"_s;
    default:
        return {};
    }
}

// The same turns as RotateFilter, but as a complete -vf option for a template without a chain of
// its own. In a template that already has -vf, the two options would compete and one filter chain
// would be lost.
QString OtherOptions(int ARotate)
{
    switch (ARotate) {
    case 90:
        return u"-vf \"transpose=2\""_s;
    case 180:
        return u"-vf \"hflip, vflip\""_s;
    case 270:
        return u"-vf \"transpose=1\""_s;
    default:
        return {};
    }
}

// Hours, minutes and seconds with a decimal point whatever the locale.
QString HMS(double ASeconds)
{
    QString text = VMSecondsToHMS(ASeconds, u":"_s);
    // ffmpeg takes only a dot in a time. Under a locale with a decimal comma a text ending in
    // "05,25" becomes "05.25".
    const QString point = QLocale().decimalPoint();
    if (point != u"."_s) text.replace(point, u"."_s);
    return text;
}

// The run protocol over a filled template: the ffmpeg program put first, %QSV_ENC% filled,
// the tool run and the output checked.
bool RunFilled(TVMMedia& AMedia, TStages AStages, const QString& AExport, const TVMMedia::TciReceiveEvent& AEvent,
               bool ADirect)
{
    // An empty template still needs a first stage to hold the program name.
    if (AStages.isEmpty()) AStages << QStringList();
    // Templates carry only arguments for the first stage, so the program goes in front here.
    // Stages after the first are run as the template names them.
    AStages[0].prepend(QFileInfo(AMedia.FFMPEGExe).absoluteFilePath());
    FillOptions(AStages, u"%QSV_ENC%"_s,
                AMedia.QSVEncExe.isEmpty() ? QString() : QFileInfo(AMedia.QSVEncExe).absoluteFilePath());
    Execute(AMedia, u"ffmpeg.exe"_s, AStages, QFileInfo(AExport).absolutePath(), AEvent, ADirect);
    // What Execute returns is not looked at: the output file alone decides. Both helpers therefore
    // call PrepareOutput on the same path before they get here.
    return HasOutput(AExport);
}

// A script or slide-show input encoded with a template.
bool RunScriptExport(TVMMedia& AMedia, const QString& AImagesPath, bool ANeedImages, const QString& AExport,
                     const QString& AAVSFile, const QString& ATemplate, const QString& ABuiltIn, const TFills& AFills,
                     const TVMMedia::TciReceiveEvent& AEvent)
{
    // The picture folder is only checked. The pictures themselves reach ffmpeg through the script
    // in AAVSFile.
    if (ANeedImages && !QFileInfo(AImagesPath).isDir()) return false;
    if (!QFileInfo(AMedia.FFMPEGExe).isFile()) return false;
    if (!PrepareOutput(AExport)) return false;
    // Held until the function returns, so it covers the whole ffmpeg run; other callers that take
    // this lock wait for the encoding to end.
    QMutexLocker lock(&AMedia.Lock());
    // Split into arguments first and filled afterwards, so that a path with spaces stays within
    // one argument.
    TStages stages = ParseTemplate(ATemplate.isEmpty() ? ABuiltIn : ATemplate);
    FillText(stages, u"%AVS_FILE%"_s, FFmpegFile(AAVSFile));
    FillText(stages, u"%EXPORT_DIR%"_s, FFmpegFile(AExport));
    for (const auto& [name, value] : AFills) FillText(stages, name, value);
    return RunFilled(AMedia, stages, AExport, AEvent, false);
}

// The order for one RunMovieExport call, set up by the three FromMovie and hybrid exports. Width
// and Height stay 0 when the template has a fixed frame size.
struct TMovieJob
{
    QString File;
    QString Export;
    int Width = 0;
    int Height = 0;
    // Seconds in the movie; Start and End count only when ReqStartEnd is set.
    double Start = 0;
    double End = 0;
    bool NoSound = false;
    bool ReqStartEnd = false;
    int Rotate = 0;
    QString Template;
    QString BuiltIn;
    bool Geometry = false;  // scale and pad into Width x Height
    // Set only for a built-in template without a filter chain; otherwise the turn goes through
    // %ROTATE%.
    bool RotateInOptions = false;
    // Where to report the resample width, resample height, left margin and top margin, in this
    // order. The pointers belong to the caller, and a null one is skipped.
    int* Out[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Checks the files, works out the geometry if the job asks for it, fills the template and runs it.
// False comes back before anything is started when the movie or ffmpeg is absent, or when the
// movie's size cannot be read or used.
bool RunMovieExport(TVMMedia& AMedia, const TMovieJob& AJob, const TVMMedia::TciReceiveEvent& AEvent)
{
    if (!QFileInfo(AJob.File).isFile() || !QFileInfo(AMedia.FFMPEGExe).isFile()) return false;
    if (!PrepareOutput(AJob.Export)) return false;
    QMutexLocker lock(&AMedia.Lock());
    int resampleWidth = 0, resampleHeight = 0, marginX = 0, marginY = 0;
    // Without geometry the four numbers stay 0, and a caller's template that uses their
    // placeholders gets 0.
    if (AJob.Geometry) {
        TieMovieData movie;
        if (!AMedia.LoadMovieMetaWithFFProbe(AJob.File, &movie)) return false;
        if (!TVMMedia::DiscVideoGeometry(movie.Video.Width, movie.Video.Height, movie.Video.SARX, movie.Video.SARY,
                                         AJob.Rotate, AJob.Width, AJob.Height, resampleWidth, resampleHeight, marginX,
                                         marginY))
            return false;
        // Reported before ffmpeg runs, so the caller has the numbers even when the encoding fails
        // afterwards.
        const int values[4] = {resampleWidth, resampleHeight, marginX, marginY};
        for (int i = 0; i < 4; ++i)
            if (AJob.Out[i]) *AJob.Out[i] = values[i];
    }
    TStages stages = ParseTemplate(AJob.Template.isEmpty() ? AJob.BuiltIn : AJob.Template);
    // Without a range both options go out by name before their placeholders are emptied; left in,
    // they would stand without a value. This covers a caller's template as well as the built-in
    // one.
    if (!AJob.ReqStartEnd) {
        RemoveOption(stages, u"-ss"_s);
        RemoveOption(stages, u"-t"_s);
    }
    FillOptions(stages, u"%START%"_s, AJob.ReqStartEnd ? HMS(AJob.Start) : QString());
    // ffmpeg wants a length here, not an end: a range from 12.5 to 42.5 seconds gives 30 seconds.
    FillOptions(stages, u"%DURATION%"_s, AJob.ReqStartEnd ? HMS(AJob.End - AJob.Start) : QString());
    FillText(stages, u"%INPUT_FILE%"_s, FFmpegFile(AJob.File));
    FillText(stages, u"%EXPORT_FILE%"_s, FFmpegFile(AJob.Export));
    FillOptions(stages, u"%SOUND_OPTION%"_s, AJob.NoSound ? u"-an"_s : QString());
    const int threads = AMedia.FFMPEGThreadsCount();
    // A negative count leaves the choice out of the command line, while 0 is passed on and lets
    // ffmpeg choose.
    FillOptions(stages, u"%THREAD_OPTION%"_s, threads >= 0 ? u"-threads %1"_s.arg(threads) : QString());
    FillOptions(stages, u"%OTHER_OPTIONS%"_s, AJob.RotateInOptions ? OtherOptions(AJob.Rotate) : QString());
    FillText(stages, u"%ROTATE%"_s, RotateFilter(AJob.Rotate));
    FillText(stages, u"%VIDEO_WIDTH%"_s, QString::number(AJob.Width));
    FillText(stages, u"%VIDEO_HEIGHT%"_s, QString::number(AJob.Height));
    FillText(stages, u"%RESAMPLE_WIDTH%"_s, QString::number(resampleWidth));
    FillText(stages, u"%RESAMPLE_HEIGHT%"_s, QString::number(resampleHeight));
    FillText(stages, u"%MARGIN_X%"_s, QString::number(marginX));
    FillText(stages, u"%MARGIN_Y%"_s, QString::number(marginY));
    return RunFilled(AMedia, stages, AJob.Export, AEvent, false);
}

}  // namespace

// Fits the movie, as it looks after turning and with its pixel shape applied, into AWidth x
// AHeight and centres it. A 720x480 movie with 8:9 pixels has the shape 5760:4320, so in a
// 1920x1080 frame it becomes 1440x1080 with a left margin of 240. False leaves the four results
// untouched.
bool TVMMedia::DiscVideoGeometry(int AMovieWidth, int AMovieHeight, int ASarX, int ASarY, int ARotate, int AWidth,
                                 int AHeight, int& AResampleWidth, int& AResampleHeight, int& AMarginX,
                                 int& AMarginY)
{
    int w = AMovieWidth, h = AMovieHeight;
    // Both parts of the pixel ratio must be positive; otherwise square pixels are assumed.
    int sx = ASarX > 0 && ASarY > 0 ? ASarX : 1;
    int sy = ASarX > 0 && ASarY > 0 ? ASarY : 1;
    // A quarter turn exchanges the sides and with them the pixel shape, so both are swapped before
    // any ratio is formed.
    if (ARotate == 90 || ARotate == 270) {
        std::swap(w, h);
        std::swap(sx, sy);
    }
    SmallingSampleAspectRatio(sx, sy);
    // 64 bits, because these products are multiplied by the frame size again below.
    const qint64 dw = qint64(w) * sx;
    const qint64 dh = qint64(h) * sy;
    if (dw <= 0 || dh <= 0) return false;
    // The frame is at least as wide in shape as the movie: the height is filled and the bars go
    // left and right. Otherwise the width is filled and the bars go above and below.
    if (double(AWidth) >= double(dw) * AHeight / double(dh)) {
        AResampleHeight = AHeight;
        AResampleWidth = int(dw * AHeight / dh);
    } else {
        AResampleWidth = AWidth;
        AResampleHeight = int(dh * AWidth / dw);
    }
    // Halves are rounded down, so an odd remainder leaves the extra pixel on the right, and
    // likewise at the bottom: 1920 - 607 = 1313 gives a left margin of 656.
    AMarginX = (AWidth - AResampleWidth) / 2;
    AMarginY = (AHeight - AResampleHeight) / 2;
    return true;
}

bool TVMMedia::ExportDVDVideoFromImages(const QString& AImagesPath, const QString& AExportPath,
                                        const QString& AFFmpegCommandLine)
{
    if (!QFileInfo(AImagesPath).isDir() || !QFileInfo(FFMPEGExe).isFile()) return false;
    if (!PrepareOutput(AExportPath)) return false;
    QMutexLocker lock(&FLock);
    TStages stages = ParseTemplate(AFFmpegCommandLine.isEmpty() ? kDVDFromImages3 : AFFmpegCommandLine);
    // The slash is added because the template sets the file pattern straight behind the folder.
    FillText(stages, u"%INPUT_DIR%"_s, FFmpegFile(QFileInfo(AImagesPath).absoluteFilePath() + u'/'));
    FillText(stages, u"%EXPORT_DIR%"_s, FFmpegFile(AExportPath));
    // No receiver for messages, and unlike the other exports this one asks Execute for the direct
    // mode.
    return RunFilled(*this, stages, AExportPath, {}, true);
}

bool TVMMedia::ExportDVDVideoFromImages(const QString& AImagesPath, const QString& AExportPath,
                                        const QString& AAVSFile, const QString& AFFmpegCommandLine,
                                        const TciReceiveEvent& AReceiveMessageEvent)
{
    return RunScriptExport(*this, AImagesPath, true, AExportPath, AAVSFile, AFFmpegCommandLine, kDVDFromImages, {},
                           AReceiveMessageEvent);
}

bool TVMMedia::ExportDVDVideoHybrid(const QString& AExportPath, const QString& AAVSFile,
                                    const QString& AFFmpegCommandLine, const TciReceiveEvent& AReceiveMessageEvent)
{
    // The hybrid discs have no picture folder, so that check is switched off and the script is the
    // only source.
    return RunScriptExport(*this, QString(), false, AExportPath, AAVSFile, AFFmpegCommandLine, kDVDHybrid, {},
                           AReceiveMessageEvent);
}

bool TVMMedia::ExportBDVideoHybrid(const QString& AExportPath, const QString& AAVSFile,
                                   const QString& AFFmpegCommandLine, const TciReceiveEvent& AReceiveMessageEvent)
{
    return RunScriptExport(*this, QString(), false, AExportPath, AAVSFile, AFFmpegCommandLine, kBDHybrid, {},
                           AReceiveMessageEvent);
}

bool TVMMedia::ExportBDVideoFromImages(const QString& AImagesPath, const QString& AExportPath, int AWidth,
                                       int AHeight, const QString& AAVSFile, const QString& AFFmpegCommandLine,
                                       const TciReceiveEvent& AReceiveMessageEvent)
{
    // The size travels as extra fills, which a caller's template can use too.
    return RunScriptExport(*this, AImagesPath, true, AExportPath, AAVSFile, AFFmpegCommandLine, kBDFromImages,
                           {{u"%VIDEO_WIDTH%"_s, QString::number(AWidth)},
                            {u"%VIDEO_HEIGHT%"_s, QString::number(AHeight)}},
                           AReceiveMessageEvent);
}

bool TVMMedia::ExportDVDVideoFromMovie(const QString& AFile, const QString& AExportFile, double AStart, double AEnd,
                                       bool ANoSound, bool AReqStartEnd, int ARotate,
                                       const QString& AFFmpegCommandLine, const TciReceiveEvent& AReceiveMessageEvent)
{
    TMovieJob job;
    job.File = AFile;
    job.Export = AExportFile;
    job.Start = AStart;
    job.End = AEnd;
    job.NoSound = ANoSound;
    job.ReqStartEnd = AReqStartEnd;
    job.Rotate = ARotate;
    job.Template = AFFmpegCommandLine;
    job.BuiltIn = kDVDFromMovie;
    // kDVDFromMovie has no filter chain, so the turn needs an option of its own. Geometry stays
    // off, and the movie is not probed.
    job.RotateInOptions = true;
    return RunMovieExport(*this, job, AReceiveMessageEvent);
}

bool TVMMedia::ExportBDVideoFromMovie(const QString& AFile, const QString& AExportFile, int AWidth, int AHeight,
                                      double AStart, double AEnd, bool ANoSound, bool AReqStartEnd, int ARotate,
                                      const QString& AFFmpegCommandLine, const TciReceiveEvent& AReceiveMessageEvent)
{
    TMovieJob job;
    job.File = AFile;
    job.Export = AExportFile;
    job.Width = AWidth;
    job.Height = AHeight;
    job.Start = AStart;
    job.End = AEnd;
    job.NoSound = ANoSound;
    job.ReqStartEnd = AReqStartEnd;
    job.Rotate = ARotate;
    job.Template = AFFmpegCommandLine;
    job.BuiltIn = kBDFromMovie;
    // Makes RunMovieExport probe the movie, since kBDFromMovie needs the scaled size and the
    // margins.
    job.Geometry = true;
    return RunMovieExport(*this, job, AReceiveMessageEvent);
}

bool TVMMedia::ExportHybridVideo(const QString& AFile, const QString& AExportFile, int AWidth, int AHeight,
                                 double AStart, double AEnd, bool ANoSound, bool AReqStartEnd, int ARotate,
                                 const QString& AFFmpegCommandLine, int& AResampleWidth, int& AResampleHeight,
                                 int& AMarginX, int& AMarginY, const TciReceiveEvent& AReceiveMessageEvent)
{
    TMovieJob job;
    job.File = AFile;
    job.Export = AExportFile;
    job.Width = AWidth;
    job.Height = AHeight;
    job.Start = AStart;
    job.End = AEnd;
    job.NoSound = ANoSound;
    job.ReqStartEnd = AReqStartEnd;
    job.Rotate = ARotate;
    job.Template = AFFmpegCommandLine;
    job.BuiltIn = kHybridVideo;
    job.Geometry = true;
    // The order has to match the values array in RunMovieExport.
    job.Out[0] = &AResampleWidth;
    job.Out[1] = &AResampleHeight;
    job.Out[2] = &AMarginX;
    job.Out[3] = &AMarginY;
    return RunMovieExport(*this, job, AReceiveMessageEvent);
}
