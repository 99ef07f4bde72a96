// The media object's still-frame exports from movies through ffmpeg.

#include "VMMediaToolRun.h"

#include "VERarFile.h"
#include "VERarSystem.h"
#include "VMConsoleIO.h"
#include "VMLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;
using namespace VMToolRun;

namespace {

// One frame in 20 seconds. MovieFramePlan raises slower rates to this, which yields more frames
// than asked for; the rough mode thins them out afterwards.
constexpr double kLowestRate = 0.05;

// ffmpeg's image2 output reads its file name as a frame pattern ("%8d", "%%" for a plain
// "%"), but a single frame's name only when it holds a pattern. So a pattern gets the folder
// with "%%", and a single frame is written with "-update 1", which takes its name as it is.
QString FramePattern(const QString& AFolder, const QString& APattern)
{
    // For a folder "/tmp/50%" this gives "/tmp/50%%/%8d.jpg", so the number in the file name stays
    // the one placeholder. The folder is copied first because replace changes the string it is
    // called on.
    return FFmpegFile(QString(AFolder).replace(u'%', u"%%"_s) + u'/' + APattern);
}

QStringList SingleFrame(const QString& AFolder, const QString& AName)
{
    return {u"-update"_s, u"1"_s, FFmpegFile(AFolder + u'/' + AName)};
}

// Gives 00000007.jpg for 7, the same form ffmpeg makes of "%8d.jpg". Copied and renumbered frames
// thus continue ffmpeg's series, and with eight digits the order by name is the order by number.
QString FrameName(int ANumber)
{
    return QString::asprintf("%.8d.jpg", ANumber);
}

// The files directly in the folder, by name.
QStringList FolderFiles(const QString& AFolder)
{
    // A file that was in the folder before the export is listed too, and the callers count it as a
    // frame.
    return QDir(AFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The rate with a decimal point, in its shortest form (1, 0.5, 0.05).
QString RateText(double ARate)
{
    // With two decimals there is always a point in the text, so cutting zeros stops there and
    // cannot eat into a whole number: 10.00 becomes "10." and then "10".
    QString text = QString::number(ARate, 'f', 2);
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(u'.')) text.chop(1);
    return text;
}

// A step of 0 stands for one second, which also keeps the callers from dividing by zero; 500 gives
// 0.5.
double StepSeconds(const TieExportImagesFromMovieInfo& AInfo)
{
    return (AInfo.StepMSec == 0 ? 1000 : AInfo.StepMSec) / 1000.0;
}

// The movie's length (0 when it or the frame rate is unknown); false when the metadata
// cannot be read.
bool MovieLength(TVMMedia& AMedia, const QString& AFile, double& ALength)
{
    // An unknown length is not a failure: the callers go on with 0 and treat it as "no length".
    // When the metadata cannot be read, ALength is left as it was.
    TieMovieData movie;
    if (!AMedia.LoadMovieMetaWithFFProbe(AFile, &movie)) return false;
    ALength = movie.LengthSec > 0 && movie.Video.FPS > 0 ? movie.LengthSec : 0;
    return true;
}

// One ffmpeg run of a frame export on the media object's console runner (one of its own
// when none is lent), its output events left alone. The progress event is called between
// polls; a cancel stops ffmpeg. True when it started. The info and the event are copies, since
// callers may pass temporaries.
class TFrameRun
{
public:
    // FIO points either to the runner lent by the media object or to the one held in FOwn, so Run
    // need not tell them apart. The media object is held by reference and has to outlive the run.
    TFrameRun(TVMMedia& AMedia, TieExportImagesFromMovieInfo AInfo, TieExportImagesFromMovieProgressEvent AEvent)
        : FMedia(AMedia), FInfo(std::move(AInfo)), FEvent(std::move(AEvent))
    {
        FIO = AMedia.ConsoleIO;
        if (!FIO) {
            FOwn = std::make_unique<TVMConsoleIO>();
            FIO = FOwn.get();
        }
    }

    // Blocks until ffmpeg has ended. The result says that the process started, not that it wrote
    // anything, so the callers look at the files afterwards. ACancel comes back true when the
    // event asked to stop.
    bool Run(const QStringList& AArgs, const QString& ACurrentDir, int APollMs, int AExpected, bool ANoLength,
             bool& ACancel)
    {
        QStringList args = AArgs;
        args.prepend(QFileInfo(FMedia.FFMPEGExe).absoluteFilePath());
        TStages stages{args};
        FillOptions(stages, u"%QSV_ENC%"_s,
                    FMedia.QSVEncExe.isEmpty() ? QString() : QFileInfo(FMedia.QSVEncExe).absoluteFilePath());
        VMLogMessage(u"VMMedia:ExportImagesFromMovie:"_s + CommandText(stages));
        // The claim lives until Run returns, so it covers the start and the whole polling loop.
        const TVMConsoleIO::TClaim claim(*FIO);
        if (!FIO->RunProcess(stages, ACurrentDir, false)) return false;
        while (FIO->IsRunning()) {
            VMProcessMessages();
            // Once cancelled, the event is not called again and Kill is not repeated; the loop
            // just waits until the process has gone.
            if (FEvent && !ACancel) {
                // Progress is the number of files in the export folder, not something read from
                // ffmpeg's output. A count above the expected one is not reported, and without a
                // known length there are no events during the run.
                const int count = int(FolderFiles(FInfo.ExportPath).size());
                if (count <= AExpected && !ANoLength) FEvent(&FMedia, count, AExpected, ANoLength, FInfo, ACancel);
                if (ACancel) Kill(*FIO);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(APollMs));
        }
        return true;
    }

private:
    TVMMedia& FMedia;
    const TieExportImagesFromMovieInfo FInfo;
    const TieExportImagesFromMovieProgressEvent FEvent;
    std::unique_ptr<TVMConsoleIO> FOwn;
    TVMConsoleIO* FIO = nullptr;
};

// Copies of the last listed file up to MaxNum frames.
void PadFrames(const QString& AFolder, const QStringList& AFiles, int AMaxNum)
{
    // With no frame there is nothing to copy. The list has to be sorted by name and numbered from
    // 1, since numbering goes on at its size plus one: 7 files and a maximum of 10 give copies of
    // the seventh as 8, 9 and 10.
    if (AFiles.isEmpty()) return;
    const QString last = QDir(AFolder).filePath(AFiles.last());
    for (int n = int(AFiles.size()) + 1; n <= AMaxNum; ++n)
        VMCopyFile(last, QDir(AFolder).filePath(FrameName(n)), true, true, false);
}

void PrefixFrames(const QString& AFolder, const QStringList& AFiles, const QString& APrefix)
{
    const QDir dir(AFolder);
    for (const QString& name : AFiles) {
        const QString target = dir.filePath(APrefix + name);
        // An existing target is not overwritten; the frame then keeps its old name.
        if (!QFileInfo::exists(target)) QFile::rename(dir.filePath(name), target);
    }
}

}  // namespace

// Returns the index of the new entry, so the first one added gives 0.
int VMAddExportImagesFromMovieInfo(TieExportImagesFromMovieInfos& AInfos, const TieExportImagesFromMovieInfo& AInfo)
{
    AInfos.append(AInfo);
    return int(AInfos.size()) - 1;
}

// Works out ffmpeg's rate, the number of frames to expect and whether the result needs thinning. A
// step of 10 s over 95 s gives rate 0.1 and ceil(9.5) = 10 frames. An unknown length (0) gives 0
// expected frames, and the rate then comes from the step alone.
void TVMMedia::MovieFramePlan(const TieExportImagesFromMovieInfo& AInfo, double ALengthSec, double& ARate,
                              int& AExpected, bool& ARoughMode)
{
    const double step = StepSeconds(AInfo);
    ARate = 1 / step;
    AExpected = int(std::ceil(ALengthSec / step));
    // With an automatic step the maximum is spread over the whole movie: 20 frames over 100 s give
    // a rate of 0.2. The length test also guards the division.
    if (ALengthSec > 0 && AInfo.AutoCalcStep && AInfo.MaxNum > 0) {
        ARate = AInfo.MaxNum / ALengthSec;
        AExpected = AInfo.MaxNum;
    }
    ARoughMode = false;
    // 10 frames over 3600 s would need a rate of about 0.003. At 0.05 ffmpeg writes about 180
    // instead, while AExpected stays 10. Rough mode requires a maximum of at least 1, and
    // ExportImagesFromMovie relies on that when it divides by it.
    if (ARate < kLowestRate) {
        ARate = kLowestRate;
        ARoughMode = AInfo.RoughExport && AInfo.MaxNum >= 1;
    }
    // Rounded to the two decimals RateText prints, so the plan and the command line agree: a step
    // of 3 s gives 0.33. The lowest rate of 0.05 survives the rounding.
    ARate = std::round(ARate * 100) / 100;
}

// Writes hh:mm:ss.mmm: 3725.5 gives 1 hour, 62 % 60 = 2 minutes and 5.5 seconds, so
// "01:02:05.500". The second format adds the leading zero that "%.3f" does not supply.
QString TVMMedia::MovieTimeStamp(double ASeconds)
{
    const qint64 t = qint64(std::trunc(ASeconds));
    const qint64 hours = t / 3600;
    const qint64 minutes = (t / 60) % 60;
    const double seconds = ASeconds - 3600.0 * hours - 60.0 * minutes;
    return QString::asprintf(seconds >= 10 ? "%.2lld:%.2lld:%.3f" : "%.2lld:%.2lld:0%.3f", hours, minutes, seconds);
}

// Exports all frames in a single ffmpeg run, then works on the folder in a fixed order: thin out,
// fill up, prefix. The prefix comes last because the earlier steps depend on the plain numbered
// names.
bool TVMMedia::ExportImagesFromMovie(const TieExportImagesFromMovieInfo& AInfo,
                                     const TieExportImagesFromMovieProgressEvent& AProgressEvent)
{
    if (!QFileInfo(FFMPEGExe).isFile()) return false;
    double length = 0;
    if (!MovieLength(*this, AInfo.FilePath, length)) return false;
    const bool noLength = length <= 0;
    QMutexLocker lock(&FLock);
    VMForceDirectories(AInfo.ExportPath);
    const QString folder = QFileInfo(AInfo.ExportPath).absoluteFilePath();

    double rate = 1;
    int expected = 0;
    bool rough = false;
    MovieFramePlan(AInfo, length, rate, expected, rough);
    QStringList args{u"-i"_s, FFmpegFile(AInfo.FilePath), u"-y"_s, u"-an"_s, u"-f"_s, u"image2"_s, u"-r"_s,
                     RateText(rate)};
    // For a rough export the number of frames is not capped. A cap would keep the first frames
    // instead of spreading them: 10 frames at rate 0.05 cover just the first 200 seconds.
    if (!rough && !AInfo.RoughExport && AInfo.MaxNum > 0) args << u"-vframes"_s << QString::number(AInfo.MaxNum);
    args << FramePattern(folder, u"%8d.jpg"_s);

    bool cancel = false;
    TFrameRun run(*this, AInfo, AProgressEvent);
    const bool started = run.Run(args, folder, 50, expected, noLength, cancel);
    // The closing event can still set cancel, so success is worked out after it.
    if (AProgressEvent && !cancel) AProgressEvent(this, expected, expected, noLength, AInfo, cancel);
    bool success = started && !cancel;
    QStringList files = FolderFiles(folder);
    success = success && !files.isEmpty();

    const QDir dir(folder);
    if (rough && files.size() > AInfo.MaxNum) {
        // Picks MaxNum files at even distances: 180 files and a maximum of 10 give d = 18 and the
        // indexes 0, 18, 36 up to 162. For 7 files and 3, d is 2.33 and the indexes are 0, 2 and
        // 4.
        const double d = double(files.size()) / AInfo.MaxNum;
        QStringList kept;
        QList<bool> keep(files.size(), false);
        for (int i = 0; i < AInfo.MaxNum; ++i) {
            const qsizetype at = std::min<qsizetype>(qsizetype(std::trunc(i * d)), files.size() - 1);
            if (!keep[at]) kept << files[at];
            keep[at] = true;
        }
        for (qsizetype i = 0; i < files.size(); ++i)
            if (!keep[i] && !VMDeleteFile(dir.filePath(files[i]))) return false;
        // Renumbers from 1 without gaps, after the deletions and in rising order. Each frame moves
        // to its own or a lower number, which a deletion or an earlier rename has already freed:
        // 1, 19, 37 become 1, 2, 3.
        for (qsizetype i = 0; i < kept.size(); ++i) {
            const QString name = FrameName(int(i) + 1);
            if (kept[i].compare(name, Qt::CaseInsensitive) == 0) continue;
            if (!QFile::rename(dir.filePath(kept[i]), dir.filePath(name))) return false;
        }
        // The names have changed, so the folder is listed again before filling up and prefixing.
        files = FolderFiles(folder);
    }
    if (success && AInfo.MaxNum > 0 && files.size() < AInfo.MaxNum) PadFrames(folder, files, AInfo.MaxNum);
    if (success && !AInfo.Prefix.isEmpty()) PrefixFrames(folder, files, AInfo.Prefix);
    return success;
}

// Starts ffmpeg once per frame and seeks to each position, instead of having one run go through
// the movie. The step is used as it is, without the lowest rate or the rounding of MovieFramePlan,
// so no thinning is needed.
bool TVMMedia::ExportImagesFromMovieOneByOne(const TieExportImagesFromMovieInfo& AInfo,
                                             const TieExportImagesFromMovieProgressEvent& AProgressEvent)
{
    if (!QFileInfo(FFMPEGExe).isFile()) return false;
    double length = 0;
    if (!MovieLength(*this, AInfo.FilePath, length)) return false;
    const bool noLength = length <= 0;
    QMutexLocker lock(&FLock);
    VMForceDirectories(AInfo.ExportPath);
    const QString folder = QFileInfo(AInfo.ExportPath).absoluteFilePath();

    double step = StepSeconds(AInfo);
    int expected = int(std::ceil(length / step));
    if (length > 0 && AInfo.AutoCalcStep && AInfo.MaxNum > 0) {
        // 60 s and a maximum of 4 give a step of 15 and frames at 0, 15, 30 and 45.
        step = length / AInfo.MaxNum;
        expected = AInfo.MaxNum;
    }
    // With an unknown length the expected count is 0, yet one run is still made and takes the
    // frame at position 0.
    const int runs = std::max(expected, 1);
    bool cancel = false;
    bool success = false;
    TFrameRun run(*this, AInfo, AProgressEvent);
    double position = 0;
    for (int k = 1; k <= runs; ++k) {
        QStringList args{u"-ss"_s,    MovieTimeStamp(position), u"-i"_s,      FFmpegFile(AInfo.FilePath),
                               u"-y"_s,     u"-an"_s,                 u"-f"_s,      u"image2"_s,
                               u"-vframes"_s, u"1"_s};
        args += SingleFrame(folder, FrameName(k));
        cancel = false;
        // Polled every millisecond, since a run writes a single frame: a 50 ms wait could add up
        // to 5 seconds over a hundred frames.
        const bool started = run.Run(args, folder, 1, expected, noLength, cancel);
        success = started && !cancel;
        position += step;
        // Stops at the movie's end as well, because a seek beyond it would yield no frame. With
        // length 0 this ends the loop after the first run.
        if (cancel || position >= length) break;
    }
    if (AProgressEvent && !cancel) AProgressEvent(this, expected, expected, noLength, AInfo, cancel);
    const QStringList files = FolderFiles(folder);
    success = success && !files.isEmpty();
    if (success && AInfo.MaxNum > 0 && files.size() < AInfo.MaxNum) PadFrames(folder, files, AInfo.MaxNum);
    if (success && !AInfo.Prefix.isEmpty()) PrefixFrames(folder, files, AInfo.Prefix);
    return success;
}

// Tries out the export by writing one frame with the same input and rate, and reports whether that
// file appeared. No event is passed, so the trial cannot be cancelled.
bool TVMMedia::ExportImagesFromMovieCheck(const TieExportImagesFromMovieInfo& AInfo)
{
    if (!QFileInfo(FFMPEGExe).isFile()) return false;
    double length = 0;
    if (!MovieLength(*this, AInfo.FilePath, length)) return false;
    QMutexLocker lock(&FLock);
    VMForceDirectories(AInfo.ExportPath);
    const QString folder = QFileInfo(AInfo.ExportPath).absoluteFilePath();
    TieExportImagesFromMovieInfo plain = AInfo;
    plain.RoughExport = false;
    double rate = 1;
    int expected = 0;
    bool rough = false;
    MovieFramePlan(plain, length, rate, expected, rough);
    const QString check = folder + u"/_check.jpg"_s;
    const QStringList args = QStringList{u"-i"_s,      FFmpegFile(AInfo.FilePath), u"-y"_s,     u"-an"_s,
                                         u"-f"_s,      u"image2"_s,                u"-r"_s,     RateText(rate),
                                         u"-vframes"_s, u"1"_s}
                             + SingleFrame(folder, u"_check.jpg"_s);
    bool cancel = false;
    TFrameRun run(*this, AInfo, {});
    const bool started = run.Run(args, QString(), 50, expected, true, cancel);
    const bool result = started && QFileInfo::exists(check);
    // Removed in any case, since a real export counts every file in this folder as a frame.
    VMDeleteFile(check);
    return result;
}

// Takes the thumbnail frame at full size (aim -1) and saves it. AIEBitmap is emptied first and
// filled only after the file has been saved, so on false it is null and on true the caller owns
// the picture.
bool TVMMedia::ExportImageFromMovie(const QString& APath, const QString& AExportPath, const TieMovieData* AMovieData,
                                    std::unique_ptr<TIEBitmap>& AIEBitmap)
{
    AIEBitmap.reset();
    if (!QFileInfo(APath).isFile()) return false;
    // The frame reader records where it took the frame: it works on a copy of the given data.
    std::optional<TieMovieData> movie;
    if (AMovieData) movie.emplace(*AMovieData);
    std::unique_ptr<TIEBitmap> frame = movie ? GenerateImageFromMovie(APath, -1, -1, MovieThumbOffSet, &*movie, true)
                                             : GenerateImageFromMovie(APath, -1, -1, MovieThumbOffSet, true);
    if (!frame || frame->IsEmpty()) return false;
    if (!SaveToFileAuto(frame.get(), AExportPath, 0)) return false;
    AIEBitmap = std::move(frame);
    return true;
}
