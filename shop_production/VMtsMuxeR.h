#pragma once
// Blu-ray authoring: the sister of the DVD author. From photos, movies or a hybrid of both
// it renders MPEG-2 transport streams with ffmpeg (through the media object and AviSynth
// scripts), measures them with ffprobe, joins them into one stream and has tsMuxeR build
// the BDMV and CERTIFICATE folders from the goods' meta template.
//
// The work folder is "<ATempPath>tsMuxeR/". Tools run as child processes from argument
// lists, never through a shell; the caller's thread keeps handling its events meanwhile.

#include "VERarArray.h"
#include "VMFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class TVMConsoleIO;
class TVMMedia;
class TvmtsMuxeR;

using TvmBDExportProgressEvent =
    std::function<void(TvmtsMuxeR* ASender, qint32 ANow, qint32 AMax, const QString& AInfo)>;

class TvmtsMuxeR
{
public:
    // AtsMuxeRDir: the folder that holds tsmuxer.
    explicit TvmtsMuxeR(const QString& AtsMuxeRDir);
    ~TvmtsMuxeR();
    TvmtsMuxeR(const TvmtsMuxeR&) = delete;
    TvmtsMuxeR& operator=(const TvmtsMuxeR&) = delete;

    const QString& tsMuxeRExe() const { return FtsMuxeRExe; }
    qint32 Step() const { return FStep; }
    qint32 Steps() const { return FSteps; }

    // INI file with the codec options of the movie pipeline (section "Export").
    QString OptionIni;
    // The hybrid pipeline keeps its intermediate files.
    bool Debug = false;
    // Not owned.
    TVMMedia* Media = nullptr;
    TvmBDExportProgressEvent OnBDExportProgress;
    // Pause between the attempts of the retried folder move (the disc folders' delivery).
    int MoveWaitMs = 3000;

    bool BDExportFromImage(const TVMFiles& AFiles, const QString& AExportDir, const QString& ATempPath,
                           const QString& AAVSMaterialRoot, const QString& AAVSMainScriptFile,
                           const QString& AAVSLoopPartScriptFile, const QString& AtsMuxeRMetaFile,
                           const QString& ABGMFile, const QString& AFFmpegCommandLine, int AVideoWidth,
                           int AVideoHeight);
    bool BDExportFromMovie(const TVMFilesEx& AFiles, const QString& AExportDir, const QString& ATempPath,
                           const QString& AAVSMaterialRoot, const QString& AAVSMainScriptFile,
                           const QString& AAVSLoopPartScriptFile, const QString& AtsMuxeRMetaFile,
                           const QString& AFFmpegCommandLine, int AVideoWidth, int AVideoHeight);
    bool BDExportHybrid(const TVMFilesEx& AFiles, const QString& AExportDir, const QString& ATempPath,
                        const QString& AAVSMaterialRoot, const QString& AAVSMainScriptFile,
                        const QString& AAVSLoopPartScript4ImageFile, const QString& AAVSLoopPartScript4MovieFile,
                        const QString& AAVSLoopPartScript4MovieAnFile, const QString& AtsMuxeRMetaFile,
                        const QString& ABGMFile, const QString& AFFmpegOption_UnifyTheFormatOfMovie,
                        const QString& AFFmpegOption_UnifyTheFormatOfMovieWithQSV,
                        const QString& AFFmpegOption_ConvertAVS, const QString& AFFmpegOption_ConvertAVSWithQSV,
                        const QString& AFFmpegOption_Normalize, bool AUseQSV, double AMovietizedImageDuration,
                        int AVideoWidth, int AVideoHeight, int ADivideNum, QStringList& AErrors);

    // Appends the chapters of one rendered division (no limit on their number) and moves
    // AChapterStart on by the division's length.
    bool AppendChapters(const QString& AChapterFile, TVMEasyProperties& AChapters, double& AChapterStart);
    // The receive event of every ffmpeg run: reports the step with "ムービー生成 > " + ACmd.
    void DoReceiveMessage(TVMConsoleIO* ASender, const QString& ACmd);

private:
    bool RuntsMuxeR(const QString& AMetaFile, const QString& AWorkDir);
    // The empty work folder of a movie or hybrid pipeline of ASteps steps.
    QString NewWork(const QString& ATempPath, qint32 ASteps);
    // The end of every pipeline: tsMuxeR on the work folder's meta file AMetaName, then BDMV
    // and CERTIFICATE delivered into AExportDir. Empty, else the failed step's error entry.
    QString MuxAndDeliver(const QString& AWorkDir, const QString& AMetaName, const QString& AExportDir,
                          const QString& APipeline);
    // The end of the photo and movie pipelines: the meta file for the work folder's
    // "regenerated.ts" with a chapter per stream of ADurations, tsMuxeR, the delivery and
    // the work folder deleted.
    bool MuxRegenerated(const QString& AWorkDir, const QString& AMetaTemplate, const QList<double>& ADurations,
                        const QString& AExportDir, const QString& APipeline);
    void Report(const QString& AInfo);
    // Moves a disc folder of the work folder into the export folder (retried, raising after
    // the last attempt); when the move reports failure the folder is copied. False, with
    // both log lines written, when the copy fails too.
    bool DeliverFolder(const QString& AFrom, const QString& ATo, const QString& AMoveLog, const QString& ACopyLog);
    // The stream's length in seconds by ffprobe; false when it cannot be read.
    bool StreamSeconds(const QString& AFile, double& ASeconds);
    // The meta template with the stream and the chapter times filled, saved as AMetaFile.
    bool SaveMeta(const QString& ATemplate, const QString& AMetaFile, const QString& AStream,
                  const QString& AChapters);

    QString FtsMuxeRExe;
    qint32 FStep = 0;
    qint32 FSteps = 0;
};
