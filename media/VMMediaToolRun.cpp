// The media object's template runs of ffmpeg and ImageMagick, and the protocol they share
// with the disc video encodings.

#include "VMMediaToolRun.h"

#include "VERarFile.h"
#include "VERarSystem.h"
#include "VMConsoleIO.h"
#include "VMLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace VMToolRun {

namespace {

// The value's options: its arguments, a "|" among them kept as a plain argument.
QStringList OptionsOf(const QString& AValue)
{
    QStringList options;
    // The value passes through the same parser as a template, which cuts it into stages at each
    // "|". The loop joins them again, so an option can't add a stage to the pipeline.
    const TStages stages = TVMConsoleIO::ParseCommandLine(AValue);
    for (qsizetype i = 0; i < stages.size(); ++i) {
        if (i > 0) options << u"|"_s;
        options << stages[i];
    }
    return options;
}

// Puts the caller's event on the runner for the life of the object.
class TEventLoan
{
public:
    TEventLoan(TVMConsoleIO& AIO, const TVMMedia::TciReceiveEvent& AEvent)
        : FIO(AIO), FOutput(AIO.OnReceiveOutput), FError(AIO.OnReceiveError)
    {
        AIO.OnReceiveOutput = AEvent;
        AIO.OnReceiveError = AEvent;
    }
    // Puts the earlier handlers back on every way out, an exception included, so a shared runner
    // doesn't keep calling the handlers of a finished run.
    ~TEventLoan()
    {
        FIO.OnReceiveOutput = FOutput;
        FIO.OnReceiveError = FError;
    }
    // A copy would put the handlers back a second time, possibly over those of a later run.
    TEventLoan(const TEventLoan&) = delete;
    TEventLoan& operator=(const TEventLoan&) = delete;

private:
    TVMConsoleIO& FIO;
    TVMConsoleIO::TciReceiveEvent FOutput;
    TVMConsoleIO::TciReceiveEvent FError;
};

}  // namespace

// Call this before the placeholders are filled: the arguments are already separate then, and a
// space or "|" in a file name can't split them.
TStages ParseTemplate(const QString& ATemplate)
{
    return TVMConsoleIO::ParseCommandLine(ATemplate);
}

void FillText(TStages& AStages, const QString& AName, const QString& AValue)
{
    TVMConsoleIO::ReplacePlaceholder(AStages, AName, AValue);
}

// An argument that is exactly the placeholder is replaced by as many arguments as the value holds:
// "%VIDEO_OPTION%" with "-vcodec copy" becomes "-vcodec" and "copy". A placeholder inside a longer
// argument is replaced as plain text and stays one argument.
void FillOptions(TStages& AStages, const QString& AName, const QString& AValue)
{
    const QStringList options = OptionsOf(AValue);
    for (QStringList& stage : AStages) {
        QStringList filled;
        for (const QString& arg : stage) {
            if (arg == AName)
                filled << options;
            else
                filled << QString(arg).replace(AName, AValue, Qt::CaseSensitive);
        }
        stage = filled;
    }
}

// Removes whole arguments that equal AOption in any case. An argument after it, such as the
// option's value, stays.
void RemoveOption(TStages& AStages, const QString& AOption)
{
    for (QStringList& stage : AStages)
        stage.removeIf([&](const QString& AArg) { return AArg.compare(AOption, Qt::CaseInsensitive) == 0; });
}

// The prefix and the absolute path keep a name with a leading "-" from reading as an option and
// one with a colon from reading as a protocol.
QString FFmpegFile(const QString& APath)
{
    QString path = QFileInfo(APath).absoluteFilePath();
    // Qt may drop a slash at the end of a folder path, so it is put back when the caller gave one.
    if (APath.endsWith(u'/') && !path.endsWith(u'/')) path += u'/';
    return u"file:"_s + path;
}

// Names the format outright for the listed suffixes, so "A.JPG" becomes "jpg:" plus its absolute
// path. Other suffixes are left for ImageMagick to work out.
QString MagickFile(const QString& APath)
{
    static const QStringList coders{u"jpg"_s, u"jpeg"_s, u"png"_s, u"tif"_s, u"tiff"_s, u"bmp"_s, u"gif"_s};
    const QString path = QFileInfo(APath).absoluteFilePath();
    const QString suffix = QFileInfo(APath).suffix().toLower();
    return coders.contains(suffix) ? suffix + u':' + path : path;
}

// Gives text for the log. Arguments that are empty or hold a space get quotes, but quotes inside
// them aren't escaped, so the text isn't meant to be parsed again; the run itself uses the stages.
QString CommandText(const TStages& AStages)
{
    QStringList parts;
    for (const QStringList& stage : AStages) {
        QStringList quoted;
        for (const QString& arg : stage)
            quoted << (arg.isEmpty() || arg.contains(u' ') ? u'"' + arg + u'"' : arg);
        parts << quoted.join(u' ');
    }
    return parts.join(u" | "_s);
}

// Has to come before the run: HasOutput judges success by the file, and an old output left in
// place would pass for a new one.
bool PrepareOutput(const QString& AOutput)
{
    const QString folder = QFileInfo(AOutput).absolutePath();
    VMForceDirectories(folder);
    if (!QFileInfo(folder).isDir()) return false;
    if (QFileInfo::exists(AOutput)) VMDeleteFile(AOutput);
    return true;
}

// An empty file counts as a failure, as a tool may create its output and then stop.
bool HasOutput(const QString& AOutput)
{
    const QFileInfo info(AOutput);
    return info.isFile() && info.size() > 0;
}

// Returns whether the pipeline started, not whether it did its work, so the callers here look at
// HasOutput afterwards. With an event and no ADirect it borrows the media object's runner, if
// there is one, and lends it the event. Otherwise it uses a runner of its own and AEvent isn't
// called.
bool Execute(TVMMedia& AMedia, const QString& ALogName, const TStages& AStages, const QString& ACurrentDir,
             const TVMMedia::TciReceiveEvent& AEvent, bool ADirect)
{
    const QString line = CommandText(AStages);
    bool started = false;
    // Captures started by reference, so it must be called after RunProcess to log the real
    // outcome.
    auto log = [&] {
        VMLogMessage(ALogName + (started ? u" 呼出 成功:"_s : u" 呼出 失敗:"_s) + line, TVMLogType::ltExclamation);
    };
    if (AEvent && !ADirect) {
        std::unique_ptr<TVMConsoleIO> own;
        TVMConsoleIO* io = AMedia.ConsoleIO;
        if (!io) {
            own = std::make_unique<TVMConsoleIO>();
            io = own.get();
        }
        // The claim comes before the loan, so on the way out the old handlers are back in place
        // before the runner is let go.
        const TVMConsoleIO::TClaim claim(*io);
        TEventLoan loan(*io, AEvent);
        started = io->RunProcess(AStages, ACurrentDir, false);
        log();
        // Messages are processed while waiting so that the program stays responsive; the short
        // sleep keeps the loop from using up a processor core.
        while (started && io->IsRunning()) {
            VMProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return started;
    }
    TVMConsoleIO io;
    started = io.RunProcess(AStages, ACurrentDir, false);
    log();
    if (started)
        while (!io.WaitForEnd(50)) VMProcessMessages();
    return started;
}

// Switches EnableKill on just for this stop and then restores the caller's setting. RunTool waits
// for the end of the process itself afterwards.
void Kill(TVMConsoleIO& AIO)
{
    const bool enableKill = AIO.EnableKill;
    AIO.EnableKill = true;
    AIO.StopProcess();
    AIO.EnableKill = enableKill;
}

}  // namespace VMToolRun

using namespace VMToolRun;

namespace {

const QString kCurrentFile = u"%CURRENT_FILE%"_s;
const QString kNewFile = u"%NEW_FILE%"_s;
const QString kQsvEnc = u"%QSV_ENC%"_s;

}  // namespace

// The common frame of FFmpeg and both RegenerateMovie: template filled, ffmpeg started.
static bool RunFFmpegTemplate(TVMMedia& AMedia, const QString& ACurrentFile, const QString& ANewFile,
                              const QString& ATemplate, const QList<std::pair<QString, QString>>& AOptions,
                              const TVMMedia::TciReceiveEvent& AEvent)
{
    if (!QFileInfo(ACurrentFile).isFile() || !QFileInfo(AMedia.FFMPEGExe).isFile()) return false;
    if (!PrepareOutput(ANewFile)) return false;
    QMutexLocker lock(&AMedia.Lock());
    TStages stages = ParseTemplate(ATemplate);
    FillText(stages, kCurrentFile, FFmpegFile(ACurrentFile));
    FillText(stages, kNewFile, FFmpegFile(ANewFile));
    // The file names are filled in by now, so a file placeholder inside an option value stays as
    // it is.
    for (const auto& [name, value] : AOptions) FillOptions(stages, name, value);
    if (stages.isEmpty()) stages << QStringList();
    // The program goes in front of the first stage only; a later stage of the template has to name
    // its own, for which %QSV_ENC% can stand. An empty template has just been given a stage to
    // hold it.
    stages[0].prepend(QFileInfo(AMedia.FFMPEGExe).absoluteFilePath());
    FillOptions(stages, kQsvEnc, AMedia.QSVEncExe.isEmpty() ? QString() : QFileInfo(AMedia.QSVEncExe).absoluteFilePath());
    Execute(AMedia, u"ffmpeg.exe"_s, stages, QFileInfo(ANewFile).absolutePath(), AEvent);
    return HasOutput(ANewFile);
}

// AOption is the whole argument template, with %CURRENT_FILE% and %NEW_FILE% where the paths
// belong, and not just extra options.
bool TVMMedia::FFmpeg(const QString& ACurrentFile, const QString& ANewFile, const QString& AOption,
                      const TciReceiveEvent& AReceiveMessageEvent)
{
    return RunFFmpegTemplate(*this, ACurrentFile, ANewFile, AOption, {}, AReceiveMessageEvent);
}

bool TVMMedia::RegenerateMovie(const QString& ACurrentFile, const QString& ANewFile, const QString& AVideoCodecOption,
                               const QString& AAudioCodecOption, const TciReceiveEvent& AReceiveMessageEvent)
{
    // An empty option means that the stream is copied without encoding it again.
    const QString video = AVideoCodecOption.isEmpty() ? u"-vcodec copy"_s : AVideoCodecOption;
    const QString audio = AAudioCodecOption.isEmpty() ? u"-acodec copy"_s : AAudioCodecOption;
    return RunFFmpegTemplate(*this, ACurrentFile, ANewFile,
                             u" -y -i \"%CURRENT_FILE%\" -threads 8 %VIDEO_OPTION% %AUDIO_OPTION% \"%NEW_FILE%\""_s,
                             {{u"%VIDEO_OPTION%"_s, video}, {u"%AUDIO_OPTION%"_s, audio}}, AReceiveMessageEvent);
}

bool TVMMedia::RegenerateMovie(const QString& ACurrentFile, const QString& ANewFile, const QString& ACodecOption,
                               const TciReceiveEvent& AReceiveMessageEvent)
{
    const QString codec = ACodecOption.isEmpty() ? u"-vcodec copy -acodec copy"_s : ACodecOption;
    return RunFFmpegTemplate(*this, ACurrentFile, ANewFile,
                             u" -y -i \"%CURRENT_FILE%\" -threads 8 %CODEC_OPTION% \"%NEW_FILE%\""_s,
                             {{u"%CODEC_OPTION%"_s, codec}}, AReceiveMessageEvent);
}

bool TVMMedia::ImageMagick(const QString& AInputFile, const QString& AOutputFile, const QString& AOption,
                           const TciReceiveEvent& AReceiveMessageEvent)
{
    // Both must be existing files; a bare program name isn't searched on PATH here, which is why
    // SetToolPaths looks up the full path beforehand.
    if (!QFileInfo(AInputFile).isFile() || !QFileInfo(ImageMagickExe).isFile()) return false;
    if (!PrepareOutput(AOutputFile)) return false;
    QMutexLocker lock(&FLock);
    TStages stages = ParseTemplate(AOption);
    FillText(stages, u"%INPUT_FILE%"_s, MagickFile(AInputFile));
    FillText(stages, u"%OUTPUT_FILE%"_s, MagickFile(AOutputFile));
    if (stages.isEmpty()) stages << QStringList();
    stages[0].prepend(QFileInfo(ImageMagickExe).absoluteFilePath());
    Execute(*this, u"imagemagick.exe"_s, stages, QFileInfo(AOutputFile).absolutePath(), AReceiveMessageEvent);
    // The outcome of Execute is left aside: a run that didn't start leaves no output, as the old
    // file was deleted before.
    return HasOutput(AOutputFile);
}
