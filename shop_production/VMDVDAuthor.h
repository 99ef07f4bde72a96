#pragma once
// DVD-Video authoring: the photos and movies of a disc goods become the VIDEO_TS and
// AUDIO_TS folders of a DVD. AviSynth scripts rendered by ffmpeg (through the media
// object) make the video; dvdauthor builds the disc from the XML projects and menu MPEGs
// of the DVD resource folder. Three pipelines: a slide show of photos, one VOB per movie,
// and a hybrid of photos and movies rendered in divisions with chapter marks.
//
// Every pipeline works in "<ATempPath>DVDAuthor/", deleted at its start and again on
// success. Tools run as child processes from argument lists, never through a shell; the
// caller's thread runs everything and keeps handling its events while a tool runs.

#include "VERarArray.h"
#include "VMFiles.h"

#include <QString>
#include <QStringList>

#include <functional>

class TVMConsoleIO;
class TVMMedia;
class TcmDVDAuthor;

using TcmDVDExportProgressEvent =
    std::function<void(TcmDVDAuthor* ASender, qint32 ANow, qint32 AMax, const QString& AInfo)>;

class TcmDVDAuthor
{
public:
    // ADVDAuthorDir: folder of dvdauthor (and mplex); AResourceDir: the DVD resource folder.
    TcmDVDAuthor(const QString& ADVDAuthorDir, const QString& AResourceDir);
    ~TcmDVDAuthor();
    TcmDVDAuthor(const TcmDVDAuthor&) = delete;
    TcmDVDAuthor& operator=(const TcmDVDAuthor&) = delete;

    const QString& ResourceDir() const { return FResourceDir; }
    const QString& DVDAuthorPath() const { return FDVDAuthorPath; }
    const QString& MPLEXPath() const { return FMPLEXPath; }
    qint32 Step() const { return FStep; }
    qint32 Steps() const { return FSteps; }

    // The hybrid pipeline keeps its intermediate files.
    bool Debug = false;
    // Not owned.
    TVMMedia* Media = nullptr;
    TcmDVDExportProgressEvent OnDVDExportProgress;
    // Pause between the attempts of the retried folder move (the disc folders' delivery).
    int MoveWaitMs = 3000;

    bool DVDExportFromImage(const TVMFiles& AFiles, const QString& AVideoExportPath, const QString& AAudioExportPath,
                            const QString& ATempPath, const QString& AAVSMaterialRoot,
                            const QString& AAVSMainScriptFile, const QString& AAVSLoopPartScriptFile,
                            const QString& ABGMFile, const QString& AFFmpegCommandLine, int AVideoWidth,
                            int AVideoHeight);
    bool DVDExportFromMovie(const TVMFilesEx& AFiles, const QString& APath, const QString& AVideoExportPath,
                            const QString& AAudioExportPath, const QString& ATempPath,
                            const QString& AAVSMaterialRoot, const QString& AAVSMainScriptFile,
                            const QString& AAVSLoopPartScriptFile, const QString& AFFmpegCommandLine,
                            int AVideoWidth, int AVideoHeight);
    bool DVDExportHybrid(const TVMFilesEx& AFiles, const QString& APath, const QString& AVideoExportPath,
                         const QString& AAudioExportPath, const QString& ATempPath, const QString& AAVSMaterialRoot,
                         const QString& AAVSMainScriptFile, const QString& AAVSLoopPartScript4ImageFile,
                         const QString& AAVSLoopPartScript4MovieFile, const QString& AAVSLoopPartScript4MovieAnFile,
                         const QString& ABGMFile, const QString& AFFmpegOption_UnifyTheFormatOfMovie,
                         const QString& AFFmpegOption_UnifyTheFormatOfMovieWithQSV,
                         const QString& AFFmpegOption_ConvertAVS, const QString& AFFmpegOption_ConvertAVSWithQSV,
                         const QString& AFFmpegOption_Normalize, bool AUseQSV, int AVideoWidth, int AVideoHeight,
                         int ADivideNum, QStringList& AErrors);

    // Appends the chapters of one rendered division (at most 99 pairs in all) and moves
    // AChapterStart on by the division's length.
    bool AppendChapters(const QString& AChapterFile, TVMEasyProperties& AChapters, double& AChapterStart);
    // The receive event of every ffmpeg run: reports the step with "ムービー生成 > " + ACmd.
    void DoReceiveMessage(TVMConsoleIO* ASender, const QString& ACmd);

private:
    bool RunDVDAuthor(const QString& AXmlName, const QString& AWorkDir);
    // The end of every pipeline: dvdauthor on each of AProjects (each must exit with 0, and
    // VIDEO_TS.IFO be there after the last), then AUDIO_TS (ARetryAudio:
    // by the retried move) and VIDEO_TS delivered and, when ADropWork, the work folder
    // deleted. Empty, else the failed step's error entry.
    QString AuthorAndDeliver(const QString& AWorkDir, const QStringList& AProjects, const QString& AAudioExportPath,
                             const QString& AVideoExportPath, bool ARetryAudio, bool ADropWork,
                             const QString& APipeline);
    // Moves the work folder's "Export/<AName>/" into AExportPath, replacing an old one:
    // by one rename (result ignored, true), or ARetried by the retried move with a copy
    // when that reports failure; false when the copy fails too.
    bool Deliver(const QString& AWorkDir, const QString& AName, const QString& AExportPath, bool ARetried,
                 const QString& APipeline);
    void Report(const QString& AInfo);
    void Log(const QString& AMessage);

    QString FResourceDir;
    QString FDVDAuthorPath;
    QString FMPLEXPath;
    qint32 FStep = 0;
    qint32 FSteps = 0;
};
