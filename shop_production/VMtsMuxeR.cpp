// Blu-ray authoring.

#include "VMtsMuxeR.h"

#include "VMDiscAuthoring.h"

#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VMIniFile.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaData.h"
#include "VMShopUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>


using namespace Qt::StringLiterals;

namespace {

// Builds a Blu-ray folder from photos, from movies or from a mix of both. Each export renders its
// items to transport streams in a work folder, brings them into one stream, fills a tsMuxeR meta
// template with that stream and its chapter times, runs the tool and delivers BDMV and CERTIFICATE
// to the export folder. The photo and movie exports end in MuxRegenerated, while the hybrid one
// calls MuxAndDeliver itself. Media must be set beforehand, as the exports return false without
// it. FStep and FSteps carry the progress that Report passes on, and a failed export leaves its
// work folder behind.
const QString kWorkFolder = u"tsMuxeR/"_s;
const QString kBDMV = u"BDMV/"_s;
const QString kCertificate = u"CERTIFICATE/"_s;
const QString kCombined = u"combined.ts"_s;
const QString kRegenerating = u"regenerating.ts"_s;
const QString kRegenerated = u"regenerated.ts"_s;
const QString kVideo = u"video.ts"_s;
const QString kScript = u"video.avs"_s;
const QString kPhotoMeta = u"bluray.meta"_s;
const QString kHybridMeta = u"blu-ray.meta"_s;
const QString kFirstChapter = u"00:00:00.000"_s;

const QString kOptionSection = u"Export"_s;
const QString kVideoOptionOneKey = u"ExportBDVideoFromMovieFFMPEGVideoOptionOne"_s;
const QString kAudioOptionOneKey = u"ExportBDVideoFromMovieFFMPEGAudioOptionOne"_s;
const QString kVideoOptionTwoKey = u"ExportBDVideoFromMovieFFMPEGVideoOptionTwo"_s;
const QString kAudioOptionTwoKey = u"ExportBDVideoFromMovieFFMPEGAudioOptionTwo"_s;
// These four are only defaults for the two passes of BDExportFromMovie, and the option ini can
// replace each of them. Both passes copy the video and convert the sound to AC-3 at 48 kHz; they
// differ in how audio timing is corrected.
const QString kVideoOptionOne = u"-vcodec copy"_s;
const QString kAudioOptionOne = u"-c:a ac3 -b:a 224000 -ar 48000 -dts_delta_threshold 1"_s;
const QString kVideoOptionTwo = u"-vcodec copy"_s;
const QString kAudioOptionTwo = u"-c:a ac3 -b:a 224000 -ar 48000 -async 10"_s;

// The joined division streams are rewritten into one transport stream, the container
// tsMuxeR reads.
const QString kNormalize = u" -y -i \"%CURRENT_FILE%\" -threads 8 -f mpegts -codec copy \"%NEW_FILE%\""_s;

// The files of a folder (not its sub-folders) matching AFilter, by name.
QStringList FolderFiles(const QString& AFolder, const QString& AFilter)
{
    const QDir dir(AFolder);
    QStringList files;
    // Sorting by name gives item order because the streams have zero-padded names such as
    // 00000002.ts and 00000010.ts; unpadded, 10 would come before 2 and the joined film would be
    // out of order.
    for (const QString& name : dir.entryList({AFilter}, QDir::Files | QDir::Hidden, QDir::Name))
        files << dir.filePath(name);
    return files;
}

void LogJoinFailure(const QString& AMessage)
{
    VMLogMessage(u"tsMuxeR: join failed: "_s + AMessage, TVMLogType::ltExclamation);
}

// The chapter times of streams played one after the other: 0, then the sum of the lengths
// before each further stream.
QString ChapterTimes(const QList<double>& ADurations)
{
    QStringList times{kFirstChapter};
    double start = 0;
    // Lengths of 10, 20 and 5 seconds give chapters at 0, 10 and 30. The last length is not used,
    // since no stream follows it.
    for (qsizetype i = 1; i < ADurations.size(); ++i) {
        start += ADurations[i - 1];
        times << VMDiscPointTime(start);
    }
    return times.join(u';');
}

}  // namespace

// The path is only put together here; whether the tool exists is checked by RuntsMuxeR at each
// run.
TvmtsMuxeR::TvmtsMuxeR(const QString& AtsMuxeRDir)
    : FtsMuxeRExe(VMIncludePathDelimiter(AtsMuxeRDir) + u"tsmuxer"_s)
{
}

TvmtsMuxeR::~TvmtsMuxeR() { Media = nullptr; }

// Sends the counters as they stand, so callers raise FStep before reporting. Without a handler
// nothing happens.
void TvmtsMuxeR::Report(const QString& AInfo)
{
    if (OnBDExportProgress) OnBDExportProgress(this, FStep, FSteps, AInfo);
}

// Tool output is passed on as progress text and does not move the step counter.
void TvmtsMuxeR::DoReceiveMessage(TVMConsoleIO*, const QString& ACmd)
{
    Report(u"ムービー生成 > "_s + ACmd);
}

// ASeconds is left untouched on failure, so the caller's entry keeps its initial 0; both exports
// that call this stop at that point.
bool TvmtsMuxeR::StreamSeconds(const QString& AFile, double& ASeconds)
{
    TieMovieData data;
    if (!Media || !Media->LoadMovieMetaWithFFProbe(AFile, &data)) return false;
    ASeconds = data.LengthSec;
    return true;
}

// What was read from the template goes back into VMDiscSaveText together with the changed text. A
// template lacking one of the two placeholders simply does not receive that value.
bool TvmtsMuxeR::SaveMeta(const QString& ATemplate, const QString& AMetaFile, const QString& AStream,
                          const QString& AChapters)
{
    const TVMDiscText meta = VMDiscReadText(ATemplate);
    QString text = meta.Text;
    text.replace(u"<%TS_FILE%>"_s, AStream);
    text.replace(u"<%CHAPTERS%>"_s, AChapters);
    return VMDiscSaveText(AMetaFile, text, meta);
}

// Success is judged by the folders found afterwards, not by what VMDiscRunTool returns. AWorkDir
// must therefore hold no BDMV and CERTIFICATE from an earlier run, or a failed run would pass for
// a good one.
bool TvmtsMuxeR::RuntsMuxeR(const QString& AMetaFile, const QString& AWorkDir)
{
    if (!QFileInfo(FtsMuxeRExe).isFile()) return false;
    const QString work = VMIncludePathDelimiter(QFileInfo(AWorkDir).absoluteFilePath());
    VMForceDirectories(work);
    if (!VMDirectoryExists(work)) return false;
    // The paths are made absolute so that they hold whatever folder the tool runs in.
    const QString exe = QFileInfo(FtsMuxeRExe).absoluteFilePath();
    const QString meta = QFileInfo(AMetaFile).absoluteFilePath();
    VMDiscRunTool(exe, {meta, work}, work, u"tsMuxeR.exe"_s, exe + u" \""_s + meta + u"\" \""_s + work + u"\""_s);
    // The disc structure counts when both folders are there and BDMV holds a file.
    return VMDirectoryExists(work + kBDMV) && VMDirectoryExists(work + kCertificate) &&
           !QDir(work + kBDMV).entryList(QDir::Files | QDir::Hidden).isEmpty();
}

// AMoveLog is the message for a failed move that falls back to copying, ACopyLog the one for a
// copy that fails as well.
bool TvmtsMuxeR::DeliverFolder(const QString& AFrom, const QString& ATo, const QString& AMoveLog,
                               const QString& ACopyLog)
{
    return VMDiscMoveOrCopy(AFrom, ATo, MoveWaitMs, AMoveLog, ACopyLog, true, [](const QString& AMessage) {
        VMLogMessage(AMessage, TVMLogType::ltExclamation);
    });
}

// Restarts the progress for one export. Both callers pass the item count plus 4: with 5 items
// FSteps is 9, the items bring FStep to 5 and MuxAndDeliver takes it to 8. BDExportFromImage does
// not come through here but hands the counters to VMDiscCopyPhotos.
QString TvmtsMuxeR::NewWork(const QString& ATempPath, qint32 ASteps)
{
    FStep = 0;
    FSteps = ASteps;
    return VMDiscNewWorkFolder(ATempPath, kWorkFolder, true);
}

// Common end of the photo and movie exports. It expects regenerated.ts in AWorkDir and the
// durations in the order in which the streams were joined, as the chapter times are summed from
// them. The work folder is deleted only once the disc has been delivered.
bool TvmtsMuxeR::MuxRegenerated(const QString& AWorkDir, const QString& AMetaTemplate,
                                const QList<double>& ADurations, const QString& AExportDir, const QString& APipeline)
{
    if (!SaveMeta(AMetaTemplate, AWorkDir + kPhotoMeta, AWorkDir + kRegenerated, ChapterTimes(ADurations)))
        return false;
    if (!MuxAndDeliver(AWorkDir, kPhotoMeta, AExportDir, APipeline).isEmpty()) return false;
    VMDeleteDirectory(AWorkDir, false);
    return true;
}

// Returns an empty string on success and the name of the failed stage otherwise, so isEmpty()
// means it worked. BDMV goes first; if CERTIFICATE then fails, the export folder already holds
// BDMV.
QString TvmtsMuxeR::MuxAndDeliver(const QString& AWorkDir, const QString& AMetaName, const QString& AExportDir,
                                  const QString& APipeline)
{
    ++FStep;
    Report(u"オーサリング中..."_s);
    if (!RuntsMuxeR(AWorkDir + AMetaName, AWorkDir)) {
        VMLogMessage(APipeline + u":tsMuxeR Failed -> "_s + AMetaName, TVMLogType::ltExclamation);
        return u"tsMuxeR"_s;
    }
    ++FStep;
    Report(u"Blu-rayデータを移動しています..."_s);
    if (!DeliverFolder(AWorkDir + kBDMV, AExportDir + kBDMV, APipeline + u":BDMV移動エラー、コピー処理に切り替え"_s,
                       APipeline + u":BDMVコピーエラー"_s))
        return u"BDMV copy"_s;
    if (!DeliverFolder(AWorkDir + kCertificate, AExportDir + kCertificate,
                       APipeline + u":CERTIFICATE移動エラー、コピー処理に切り替え"_s,
                       APipeline + u":CERTIFICATEコピーエラー"_s))
        return u"Certificate"_s;
    ++FStep;
    Report(u"Blu-rayデータの移動完了"_s);
    return {};
}

// The photos are copied into numbered folders, each folder becomes one stream by way of an
// AviSynth script, and the streams are joined and regenerated. Each stream that was rendered gives
// one chapter start.
bool TvmtsMuxeR::BDExportFromImage(const TVMFiles& AFiles, const QString& AExportDir, const QString& ATempPath,
                                   const QString& AAVSMaterialRoot, const QString& AAVSMainScriptFile,
                                   const QString& AAVSLoopPartScriptFile, const QString& AtsMuxeRMetaFile,
                                   const QString& ABGMFile, const QString& AFFmpegCommandLine, int AVideoWidth,
                                   int AVideoHeight)
{
    if (!Media || AFiles.isEmpty()) return false;
    const QString exportDir = VMIncludePathDelimiter(AExportDir);
    VMForceDirectories(exportDir);
    if (!VMDirectoryExists(exportDir)) return false;
    const QString work = VMDiscNewWorkFolder(ATempPath, kWorkFolder, false);

    const qint32 lastFolder = VMDiscLastPhotoFolder(qint32(AFiles.size()));
    if (!VMDiscCopyPhotos(AFiles, work, FStep, FSteps, [this](const QString& AInfo) { Report(AInfo); }))
        return false;

    QImage black(AVideoWidth, AVideoHeight, QImage::Format_RGB888);
    black.fill(Qt::black);
    const auto receive = [this](TVMConsoleIO* ASender, const QString& AText) { DoReceiveMessage(ASender, AText); };
    // Indexed by folder number, so a folder that is passed over keeps 0 and adds nothing to the
    // chapter times of those after it.
    QList<double> durations(lastFolder + 1, 0.0);
    for (qint32 f = 0; f <= lastFolder; ++f) {
        const QString name = QString::asprintf("%08d", f);
        const QString folder = work + name + u"/"_s;
        // An empty folder, or one whose rendering fails below, is passed over and the loop goes on
        // with the next. BDExportFromMovie differs here: one failed movie ends the whole export.
        if (!VMDiscPhotoFolderHasFiles(folder)) continue;
        const bool saved = VMDiscSavePhotoScript(Media, black, folder, AAVSMainScriptFile, AAVSLoopPartScriptFile,
                                                 AAVSMaterialRoot, ABGMFile, work + kScript);
        Report(u"ムービー生成"_s);
        const QString stream = work + name + u".ts"_s;
        // A script that could not be saved fails the folder like its rendering.
        if (!saved || !Media->ExportBDVideoFromImages(folder, stream, AVideoWidth, AVideoHeight, work + kScript,
                                                      AFFmpegCommandLine, receive))
            continue;
        ++FStep;
        Report(QString());
        // Measured on the finished stream, because the chapters have to match what is joined. A
        // stream that cannot be measured ends the export, as the later chapters would be wrong.
        if (!StreamSeconds(stream, durations[f])) return false;
        ++FStep;
        Report(u"ムービー作成完了"_s);
    }

    // Listed before the join, since combined.ts lies in the same folder and would match the filter
    // too.
    const QStringList streams = FolderFiles(work, u"*.ts"_s);
    if (!VMDiscJoinFiles(streams, work + kCombined, LogJoinFailure)) return false;
    // Each intermediate is deleted as soon as the next one exists, so the disk need not hold them
    // all at once.
    for (const QString& stream : streams) VMDeleteFile(stream);
    if (!Media->RegenerateMovie(work + kCombined, work + kRegenerated, QString(), QString(), receive)) return false;
    VMDeleteFile(work + kCombined);

    return MuxRegenerated(work, AtsMuxeRMetaFile, durations, exportDir, u"BDExportFromImage"_s);
}

// Renders each movie to its own stream, joins them and regenerates the result in two passes. The
// three unnamed parameters are not used.
bool TvmtsMuxeR::BDExportFromMovie(const TVMFilesEx& AFiles, const QString& AExportDir, const QString& ATempPath,
                                   const QString&, const QString&, const QString&, const QString& AtsMuxeRMetaFile,
                                   const QString& AFFmpegCommandLine, int AVideoWidth, int AVideoHeight)
{
    if (!Media || AFiles.Count() == 0) return false;
    const QString exportDir = VMIncludePathDelimiter(AExportDir);
    const QString work = NewWork(ATempPath, AFiles.Count() + 4);
    const qint32 n = AFiles.Count();
    const auto receive = [this](TVMConsoleIO* ASender, const QString& AText) { DoReceiveMessage(ASender, AText); };

    QList<double> durations(n, 0.0);
    for (qint32 i = 0; i < n; ++i) {
        const TVMFileEx* item = AFiles.Items(i);
        const TVMProperties& props = item->Props();
        const QString out = work + QString::asprintf("%08d.ts", i);
        const double start = VMPropDouble(props, u"MovieStart"_s);
        const double end = VMPropDouble(props, u"MovieEnd"_s);
        const bool cut = VMPropBool(props, u"ReqStartEnd"_s);
        const int rotate = VMPropInt(props, u"Rotate"_s);
        // The flag after the end time is true for a movie without sound. If a movie with sound
        // fails, it is rendered a second time with the flag true, as though it had none.
        const bool sound = Media->MovieHasAudio(item->Path());
        bool done = Media->ExportBDVideoFromMovie(item->Path(), out, AVideoWidth, AVideoHeight, start, end, !sound,
                                                  cut, rotate, AFFmpegCommandLine, receive);
        if (!done && sound)
            Media->ExportBDVideoFromMovie(item->Path(), out, AVideoWidth, AVideoHeight, start, end, true, cut, rotate,
                                          AFFmpegCommandLine, receive);
        ++FStep;
        // The output file decides, not the return values: done only controls the retry, and the
        // result of the retry is not kept.
        if (!VMDiscHasOutput(out)) {
            VMLogMessage(u"BDExportFromMovie:Export Failed -> "_s + item->Path(), TVMLogType::ltExclamation);
            return false;
        }
        // The rendered stream is measured rather than the source, so a movie cut to its start and
        // end counts with its cut length in the chapter times.
        if (!StreamSeconds(out, durations[i])) {
            VMLogMessage(u"BDExportFromMovie:Load Meta Failed -> "_s + out, TVMLogType::ltExclamation);
            return false;
        }
    }

    const QStringList streams = FolderFiles(work, u"*.ts"_s);
    if (!VMDiscJoinFiles(streams, work + kCombined, LogJoinFailure)) {
        VMLogMessage(u"BDExportFromMovie:Unite Failed"_s, TVMLogType::ltExclamation);
        return false;
    }
    for (const QString& stream : streams) VMDeleteFile(stream);

    QString videoOne = kVideoOptionOne, audioOne = kAudioOptionOne;
    QString videoTwo = kVideoOptionTwo, audioTwo = kAudioOptionTwo;
    // Each key falls back to its own default, so an ini that sets only one of them changes only
    // that one.
    if (!OptionIni.isEmpty() && VMFileExists(OptionIni)) {
        TVMIniFile ini(OptionIni);
        videoOne = ini.ReadString(kOptionSection, kVideoOptionOneKey, videoOne);
        audioOne = ini.ReadString(kOptionSection, kAudioOptionOneKey, audioOne);
        videoTwo = ini.ReadString(kOptionSection, kVideoOptionTwoKey, videoTwo);
        audioTwo = ini.ReadString(kOptionSection, kAudioOptionTwoKey, audioTwo);
    }
    // The first pass writes regenerating.ts, which is the input of the second. Each input is
    // deleted only after its pass has succeeded, so a failed pass leaves its input in the work
    // folder.
    if (!Media->RegenerateMovie(work + kCombined, work + kRegenerating, videoOne, audioOne, receive)) {
        VMLogMessage(u"BDExportFromMovie:Regenerate Failed -> "_s + kRegenerating, TVMLogType::ltExclamation);
        return false;
    }
    VMDeleteFile(work + kCombined);
    if (!Media->RegenerateMovie(work + kRegenerating, work + kRegenerated, videoTwo, audioTwo, receive)) {
        VMLogMessage(u"BDExportFromMovie:Regenerate Failed -> "_s + kRegenerated, TVMLogType::ltExclamation);
        return false;
    }
    VMDeleteFile(work + kRegenerating);

    return MuxRegenerated(work, AtsMuxeRMetaFile, durations, exportDir, u"BDExportFromMovie"_s);
}

// Flattens the items, gathers them in divisions of ADivideNum, renders each division from one
// script, and then joins, normalizes and muxes. Most failures after the start add a line to
// AErrors naming the stage or the item. The unnamed double is not used.
bool TvmtsMuxeR::BDExportHybrid(const TVMFilesEx& AFiles, const QString& AExportDir, const QString& ATempPath,
                                const QString& AAVSMaterialRoot, const QString& AAVSMainScriptFile,
                                const QString& AAVSLoopPartScript4ImageFile,
                                const QString& AAVSLoopPartScript4MovieFile,
                                const QString& AAVSLoopPartScript4MovieAnFile, const QString& AtsMuxeRMetaFile,
                                const QString& ABGMFile, const QString& AFFmpegOption_UnifyTheFormatOfMovie,
                                const QString& AFFmpegOption_UnifyTheFormatOfMovieWithQSV,
                                const QString& AFFmpegOption_ConvertAVS,
                                const QString& AFFmpegOption_ConvertAVSWithQSV,
                                const QString& AFFmpegOption_Normalize, bool AUseQSV, double, int AVideoWidth,
                                int AVideoHeight, int ADivideNum, QStringList& AErrors)
{
    // Cleared before the first return, so entries of an earlier run cannot be taken for results of
    // this one.
    AErrors.clear();
    if (!Media || AFiles.Count() == 0) return false;
    const QString exportDir = VMIncludePathDelimiter(AExportDir);
    const QString work = NewWork(ATempPath, AFiles.Count() + 4);
    const qint32 n = AFiles.Count();
    const auto receive = [this](TVMConsoleIO* ASender, const QString& AText) { DoReceiveMessage(ASender, AText); };

    TVMDiscHybridParts parts;
    if (!VMDiscStartHybrid(Media, ABGMFile, AAVSLoopPartScript4ImageFile, AAVSLoopPartScript4MovieFile,
                           AAVSLoopPartScript4MovieAnFile, parts, AErrors))
        return false;

    const TVMDiscText main = VMDiscReadText(AAVSMainScriptFile);
    const QString chapterFile = VMGetTempFileName();
    // A division that fails leaves no chapter file behind either.
    const auto dropChapterFile = qScopeGuard([&chapterFile] { QFile::remove(chapterFile); });
    // The main script is prepared once and carries the path of the chapter file; the clips of each
    // division are added when its script is saved.
    const QString mainScript = VMDiscHybridMainScript(main.Text, chapterFile, AAVSMaterialRoot);

    TVMEasyProperties chapters;
    // The disc starts with a chapter at zero, set here before any division has been rendered.
    VMAddEasyProperty(chapters, u"start"_s, kFirstChapter);
    double chapterStart = 0;

    qint32 divideNum = ADivideNum;
    // A size of 0 would divide by zero in the count of divisions just below.
    if (divideNum < 1) {
        VMLogMessage(u"BDExportHybrid: division size %1 taken as 1"_s.arg(ADivideNum), TVMLogType::ltExclamation);
        divideNum = 1;
    }
    // Rounds up: 10 items in divisions of 4 give 2 + 1 = 3, holding items 0 to 3, 4 to 7, and 8
    // and 9.
    const qint32 divisions = n / divideNum + (n % divideNum ? 1 : 0);
    TVMDiscFlattening flattening{AVideoWidth, AVideoHeight, AUseQSV, AFFmpegOption_UnifyTheFormatOfMovieWithQSV,
                                 AFFmpegOption_UnifyTheFormatOfMovie};
    QStringList divisionFiles;
    for (qint32 k = 0; k < divisions; ++k) {
        QString loop;
        for (qint32 p = k * divideNum; p < qMin((k + 1) * divideNum, n); ++p) {
            const TVMFileEx* item = AFiles.Items(p);
            const TVMProperties& props = item->Props();
            const QString name = VMDiscAviSynthText(VMPropStr(props, u"Name"_s, item->Name()));
            const QString date = VMDiscAviSynthText(VMDateTimeToStr(VMPropDate(props, u"Date"_s, item->Date())));
            // Numbered by p across all divisions, so no division overwrites the clips of another.
            const QString out = work + QString::asprintf("%08d.mp4", p);
            // The same flattening object serves all the items, so these four are set anew each
            // time; otherwise the cut or rotation of one movie would carry over to the next.
            flattening.Start = VMPropDouble(props, u"MovieStart"_s);
            flattening.End = VMPropDouble(props, u"MovieEnd"_s);
            flattening.Cut = VMPropBool(props, u"ReqStartEnd"_s);
            flattening.Rotate = VMPropInt(props, u"Rotate"_s);
            bool movie = false;
            if (!VMDiscAppendHybridItem(Media, *item, parts, flattening, out, name, date, receive, loop, movie)) {
                AErrors << u"flatten -> "_s + item->Path();
                return false;
            }
            TieMovieData flattened;
            // Only a check that the flattened movie can be read: the data is not used afterwards,
            // and items that are not movies skip it.
            if (movie && !Media->LoadMovieMetaWithFFProbe(out, &flattened)) {
                AErrors << u"load meta -> "_s + item->Path();
                return false;
            }
            ++FStep;
        }
        const QString division = work + u"video_%1.ts"_s.arg(k);
        // A script that could not be saved fails the division like its rendering.
        const QString failure =
            VMDiscSaveDivisionScript(mainScript, main, loop, ABGMFile, work + kScript)
                ? VMDiscRenderDivision(AUseQSV, AFFmpegOption_ConvertAVSWithQSV, AFFmpegOption_ConvertAVS, work,
                                       [&](const QString& AOption) {
                                           // Runs with the option that VMDiscRenderDivision passes
                                           // in; that function is given AUseQSV and both option
                                           // texts.
                                           return Media->ExportBDVideoHybrid(division, work + kScript, AOption,
                                                                             receive);
                                       })
                : u"avs -> "_s + work;
        // Empty means the division was rendered. Otherwise it holds the text from
        // VMDiscRenderDivision, or the "avs" entry when the script could not be saved.
        if (!failure.isEmpty()) {
            AErrors << failure;
            return false;
        }
        divisionFiles << division;
        // Has to come before the next division, because all divisions share one chapter file.
        // chapterStart carries the position on, so that later chapters count from the start of the
        // disc.
        if (!AppendChapters(chapterFile, chapters, chapterStart)) {
            AErrors << u"chapter"_s;
            return false;
        }
        VMDeleteFile(chapterFile);
    }

    if (divisionFiles.size() < 2) {
        // QFile::rename does not replace an existing file, so the target is removed first. A
        // single division needs neither joining nor normalizing.
        VMDeleteFile(work + kVideo);
        QFile::rename(divisionFiles.value(0), work + kVideo);
    } else {
        if (!VMDiscJoinFiles(divisionFiles, work + kCombined, LogJoinFailure)) {
            AErrors << u"unite"_s;
            return false;
        }
        // With Debug set, the division streams, the joined stream and the work folder are kept for
        // inspection.
        if (!Debug)
            for (const QString& division : divisionFiles) VMDeleteFile(division);
        // An empty option falls back to kNormalize, which copies the streams into a new container
        // without encoding them again.
        if (!Media->FFmpeg(work + kCombined, work + kVideo,
                           AFFmpegOption_Normalize.isEmpty() ? kNormalize : AFFmpegOption_Normalize, receive)) {
            AErrors << u"normalize"_s;
            return false;
        }
        if (!Debug) VMDeleteFile(work + kCombined);
    }

    QStringList times;
    // Only the times are kept, in playing order; the chapter names do not go into the meta file.
    for (const TVMEasyProperty& chapter : chapters) times << chapter.Value;
    SaveMeta(AtsMuxeRMetaFile, work + kHybridMeta, work + kVideo, times.join(u';'));
    const QString failure = MuxAndDeliver(work, kHybridMeta, exportDir, u"BDExportHybrid"_s);
    if (!failure.isEmpty()) {
        AErrors << failure;
        return false;
    }
    if (!Debug) VMDeleteDirectory(work, false);
    return true;
}

// AChapters and AChapterStart are both passed by reference and carry over, so a caller hands in
// the same two for every division, in playing order.
bool TvmtsMuxeR::AppendChapters(const QString& AChapterFile, TVMEasyProperties& AChapters, double& AChapterStart)
{
    return VMDiscAppendChapters(AChapterFile, AChapters, AChapterStart, 0, &VMDiscPointTime, [](const QString& AMessage) {
        VMLogMessage(AMessage, TVMLogType::ltExclamation);
    });
}
