// DVD-Video authoring.

#include "VMDVDAuthor.h"

#include "VMDiscAuthoring.h"

#include "VERarArray.h"
#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VMLog.h"
#include "VMMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace {

// Folder constants that end in a slash are appended straight to a path, while AUDIO_TS and
// VIDEO_TS have none because they also serve as plain names in log lines and in Deliver, which
// adds the slash itself.
const QString kWorkFolder = u"DVDAuthor/"_s;
const QString kExportFolder = u"Export/"_s;
const QString kAudioTS = u"AUDIO_TS"_s;
const QString kVideoTS = u"VIDEO_TS"_s;
const QString kAuthorXml = u"author.xml"_s;
const QString kAuthorVXml = u"authorv.xml"_s;
// Used by the hybrid pipeline when its caller passes no normalize option. With "-codec copy"
// ffmpeg rewrites the container of the joined file for DVD without encoding the streams again.
const QString kDefaultNormalize = u" -y -i \"%CURRENT_FILE%\" -threads 8 -target ntsc-dvd -codec copy \"%NEW_FILE%\""_s;
const QString kAuthoring = u"オーサリング中..."_s;
const QString kMovieMaking = u"ムービー生成"_s;
// What one DVD-Video title holds: chapters, and cells (each VOB of a title is one at least).
constexpr int kMaxChapters = 99;
constexpr int kMaxCells = 255;

// Copies a resource file into the work folder when it exists.
void CopyResource(const QString& AResourceDir, const QString& AName, const QString& AWorkDir, const QString& AAs)
{
    const QString source = AResourceDir + AName;
    // A missing resource is skipped without a log line or a result, so the callers cannot tell; a
    // lacking project file is first noticed when dvdauthor is run on it.
    if (QFileInfo(source).isFile()) VMCopyFile(source, AWorkDir + AAs, true, false, false);
}

// Fills "<%VOBS%>" of the work folder's author.xml, when there is one.
void FillVobs(const QString& AWorkDir, const QString& AVobs)
{
    // Works on the copy in the work folder, so CopyResource must have placed author.xml there
    // first; the resource file itself keeps its placeholder for the next disc.
    const QString project = AWorkDir + kAuthorXml;
    if (!QFileInfo(project).isFile()) return;
    TVMDiscText xml = VMDiscReadText(project);
    xml.Text.replace(u"<%VOBS%>"_s, AVobs);
    VMDiscSaveText(project, xml.Text, xml);
}

QString CommandText(const QString& AProgram, const QStringList& AArgs)
{
    // Readable form of a command, handed to the tool runner beside the real argument list. Only
    // arguments that are empty or contain a space get quotes: "-x" and "my disc.xml" become -x "my
    // disc.xml".
    QStringList parts{AProgram};
    for (const QString& arg : AArgs) parts << (arg.isEmpty() || arg.contains(u' ') ? u'"' + arg + u'"' : arg);
    return parts.join(u' ');
}

// The line that names the missing AviSynth input when AFFmpeg lists no "avisynth" demuxer;
// empty when it lists one or cannot be asked.
QString MissingAviSynthInput(const QString& AFFmpeg)
{
    QProcess probe;
    probe.start(QFileInfo(AFFmpeg).absoluteFilePath(), {u"-hide_banner"_s, u"-demuxers"_s});
    // The answer is only a hint for the log, so an ffmpeg that does not start, hangs for ten
    // seconds or exits with an error counts as "cannot be asked" and yields an empty string. The
    // kill and the short wait end a process that is still running before probe is destroyed.
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        probe.kill();
        probe.waitForFinished(1000);
        return {};
    }
    // " D  name[,name...]  description" after the "--" line of the legend.
    bool listed = false;
    // A line such as " D  avisynth  AviSynth script" is simplified to "D avisynth AviSynth
    // script", so field 1 holds the comma-separated names. Lines up to and including "--" are the
    // legend and are passed over. An empty line still splits into one empty field, which keeps
    // first() valid.
    for (const QString& line : QString::fromLocal8Bit(probe.readAllStandardOutput()).split(u'\n')) {
        const QStringList fields = line.simplified().split(u' ');
        if (!listed) {
            listed = fields.first() == u"--"_s;
            continue;
        }
        if (fields.size() >= 2 && fields.at(1).split(u',').contains(u"avisynth"_s, Qt::CaseInsensitive)) return {};
    }
    return u"ffmpeg has no AviSynth input (no \"avisynth\" demuxer) -> "_s + AFFmpeg;
}

}  // namespace

// Only builds the paths; nothing is checked on disk here. RunDVDAuthor tests for the dvdauthor
// program each time it is called.
TcmDVDAuthor::TcmDVDAuthor(const QString& ADVDAuthorDir, const QString& AResourceDir)
    : FResourceDir(VMIncludePathDelimiter(AResourceDir)),
      FDVDAuthorPath(VMIncludePathDelimiter(ADVDAuthorDir) + u"dvdauthor"_s),
      FMPLEXPath(VMIncludePathDelimiter(ADVDAuthorDir) + u"mplex"_s)
{
}

// Media belongs to the caller, so the pointer is dropped and the object is not deleted.
TcmDVDAuthor::~TcmDVDAuthor() { Media = nullptr; }

void TcmDVDAuthor::Log(const QString& AMessage) { VMLogObject(this, AMessage, TVMLogType::ltExclamation); }

bool TcmDVDAuthor::Deliver(const QString& AWorkDir, const QString& AName, const QString& AExportPath, bool ARetried,
                           const QString& APipeline)
{
    const QString source = AWorkDir + kExportFolder + AName + u'/';
    const QString exportDir = VMIncludePathDelimiter(AExportPath);
    const QString target = exportDir + AName + u'/';
    VMForceDirectories(exportDir);
    // The old disc folder has to go before the move so that files of an earlier disc cannot mix
    // with the new ones. From here on a failed delivery leaves no earlier disc to fall back on.
    VMDeleteDirectory(target, false);
    if (!ARetried) {
        VMMoveDirectory(source, target);
        return true;
    }
    // Throws once every attempt has failed; that leaves the pipeline to its caller.
    return VMDiscMoveOrCopy(source, target, MoveWaitMs, APipeline + u':' + AName + u"移動エラー、コピー処理に切り替え"_s,
                            APipeline + u':' + AName + u"コピーエラー"_s, false,
                            [this](const QString& AMessage) { Log(AMessage); });
}

// Runs the projects in the order given, all writing into the same Export folder, then delivers
// what they built. The returned text doubles as the result: callers treat empty as success, and
// the hybrid pipeline adds anything else to its error list.
QString TcmDVDAuthor::AuthorAndDeliver(const QString& AWorkDir, const QStringList& AProjects,
                                       const QString& AAudioExportPath, const QString& AVideoExportPath,
                                       bool ARetryAudio, bool ADropWork, const QString& APipeline)
{
    for (qsizetype i = 0; i < AProjects.size(); ++i) {
        const QString& project = AProjects.at(i);
        // The disc is whole only with its video manager, which the last project makes.
        const bool last = i == AProjects.size() - 1;
        // The order of the tests matters: dvdauthor runs first, and only after the last project is
        // VIDEO_TS.IFO looked for. With author.xml and authorv.xml, the first may end without that
        // file, the second may not.
        if (!RunDVDAuthor(project, AWorkDir) ||
            (last && !QFileInfo(AWorkDir + kExportFolder + kVideoTS + u"/VIDEO_TS.IFO"_s).isFile())) {
            Log(APipeline + u":DVDAuthor Failed -> "_s + project);
            return u"DVDAuthor"_s;
        }
        ++FStep;
        Report(kAuthoring);
    }
    // The result is not used, so a false for AUDIO_TS does not stop the pipeline, whereas one for
    // VIDEO_TS does. On a DVD-Video disc the audio folder is normally empty and the video folder
    // holds the content.
    Deliver(AWorkDir, kAudioTS, AAudioExportPath, ARetryAudio, APipeline);
    ++FStep;
    Report(u"AUDIO_TSの移動完了"_s);
    if (!Deliver(AWorkDir, kVideoTS, AVideoExportPath, true, APipeline)) return u"copy VIDEO_TS"_s;
    ++FStep;
    Report(u"VIDEO_TSの移動完了"_s);
    // Reached only after both deliveries, so a run that failed earlier leaves its work folder in
    // place until the next pipeline starts.
    if (ADropWork) VMDeleteDirectory(AWorkDir, false);
    return {};
}

// Spreads the photos over numbered folders, renders each folder to an MPEG of the same number and
// authors these with the menu files. A folder that fails to render does not end the export here;
// the dvdauthor runs that follow decide the result.
bool TcmDVDAuthor::DVDExportFromImage(const TVMFiles& AFiles, const QString& AVideoExportPath,
                                      const QString& AAudioExportPath, const QString& ATempPath,
                                      const QString& AAVSMaterialRoot, const QString& AAVSMainScriptFile,
                                      const QString& AAVSLoopPartScriptFile, const QString& ABGMFile,
                                      const QString& AFFmpegCommandLine, int AVideoWidth, int AVideoHeight)
{
    if (!Media || AFiles.isEmpty()) return false;
    const QString work = VMDiscNewWorkFolder(ATempPath, kWorkFolder, false);

    // Index of the last photo folder, not a count, hence the "<=" in the loop below. It also picks
    // the resource set: 2 leads to type2_author.xml, type2_page1.mpg and type2_page2.mpg.
    const int lastRendered = VMDiscLastPhotoFolder(static_cast<int>(AFiles.size()));
    if (!VMDiscCopyPhotos(AFiles, work, FStep, FSteps, [this](const QString& AInfo) { Report(AInfo); }))
        return false;

    // A QImage with a zero or negative side would be a null image that cannot be filled, so each
    // side is at least one pixel.
    QImage black(qMax(AVideoWidth, 1), qMax(AVideoHeight, 1), QImage::Format_RGB888);
    black.fill(Qt::black);
    const auto receive = [this](TVMConsoleIO* ASender, const QString& ACmd) { DoReceiveMessage(ASender, ACmd); };
    const QString avs = work + u"video.avs"_s;
    bool aviSynthAsked = false;
    for (int f = 0; f <= lastRendered; ++f) {
        // Eight digits with leading zeros: folder 3 is "00000003/" and its movie "00000003.mpg",
        // side by side in the work folder.
        const QString name = QString::asprintf("%.8d", f);
        const QString folder = work + name + u'/';
        if (!VMDiscPhotoFolderHasFiles(folder)) continue;
        // Every folder writes its script to the same video.avs, so a folder must be rendered
        // before the next one is saved.
        const bool saved = VMDiscSavePhotoScript(Media, black, folder, AAVSMainScriptFile, AAVSLoopPartScriptFile,
                                                 AAVSMaterialRoot, ABGMFile, avs);
        Report(kMovieMaking);
        // A script that could not be saved fails the folder like its rendering.
        if (saved &&
            Media->ExportDVDVideoFromImages(folder, work + name + u".mpg"_s, avs, AFFmpegCommandLine, receive)) {
            ++FStep;
            Report(QString());
            ++FStep;
            Report(u"ムービー作成完了"_s);
        } else if (saved && !aviSynthAsked) {
            // The probe starts another ffmpeg process and may take seconds, so it is made once per
            // export, at the first failed rendering, however many folders fail.
            aviSynthAsked = true;
            if (const QString missing = MissingAviSynthInput(Media->FFMPEGExe); !missing.isEmpty())
                Log(u"DVDExportFromImage:"_s + missing);
        }
    }

    const QString last = QString::number(lastRendered);
    // The chosen variants are copied under fixed names, so the work folder has the same layout
    // whichever type was picked.
    CopyResource(FResourceDir, u"type"_s + last + u"_author.xml"_s, work, kAuthorXml);
    CopyResource(FResourceDir, u"typeX_authorv.xml"_s, work, kAuthorVXml);
    CopyResource(FResourceDir, u"menu.mpg"_s, work, u"menu.mpg"_s);
    CopyResource(FResourceDir, u"type"_s + last + u"_page1.mpg"_s, work, u"page1.mpg"_s);
    CopyResource(FResourceDir, u"type"_s + last + u"_page2.mpg"_s, work, u"page2.mpg"_s);

    return AuthorAndDeliver(work, {kAuthorXml, kAuthorVXml}, AAudioExportPath, AVideoExportPath, true, true,
                            u"DVDExportFromImage"_s)
        .isEmpty();
}

// Turns each movie into one DVD MPEG and lists them in order as the VOBs of a single title. The
// unnamed parameters, among them the script files and the video size, have no effect here. The
// first movie without output ends the export.
bool TcmDVDAuthor::DVDExportFromMovie(const TVMFilesEx& AFiles, const QString&, const QString& AVideoExportPath,
                                      const QString& AAudioExportPath, const QString& ATempPath, const QString&,
                                      const QString&, const QString&, const QString& AFFmpegCommandLine, int, int)
{
    if (!Media || AFiles.Count() == 0) return false;
    // dvdauthor takes more VOBs than a title has cells for and lets the title's cell count
    // wrap round: such a disc would play nothing, so it is refused before anything is made.
    if (AFiles.Count() > kMaxCells) {
        // 255 movies pass and 256 are refused. Neither the work folder nor the step counters have
        // been touched at this point.
        Log(QStringLiteral("DVDExportFromMovie:too many movies for one title (%1, %2 allowed)")
                .arg(AFiles.Count())
                .arg(kMaxCells));
        return false;
    }
    const QString work = VMDiscNewWorkFolder(ATempPath, kWorkFolder, true);
    FStep = 0;
    // One step per movie, one for each of the two dvdauthor projects and one for each delivered
    // folder: 3 movies give 3 + 2 + 2 = 7.
    FSteps = AFiles.Count() + 4;

    const auto receive = [this](TVMConsoleIO* ASender, const QString& ACmd) { DoReceiveMessage(ASender, ACmd); };
    QStringList vobs;
    for (int i = 0; i < AFiles.Count(); ++i) {
        const TVMFileEx* item = AFiles.Items(i);
        const TVMProperties& props = item->Props();
        const QString out = work + QString::asprintf("%.8d.mpg", i);
        const bool hasAudio = Media->MovieHasAudio(item->Path());
        const double start = props.GetExtended(u"MovieStart"_s, 0);
        const double end = props.GetExtended(u"MovieEnd"_s, 0);
        const bool cut = props.GetBoolean(u"ReqStartEnd"_s, false);
        const int rotate = props.GetInteger(u"Rotate"_s, 0);
        // The fifth argument is true for a movie without sound. A movie with sound whose export
        // fails gets a second try with that argument set to true, as if it had none.
        const bool done = Media->ExportDVDVideoFromMovie(item->Path(), out, start, end, !hasAudio, cut, rotate,
                                                         AFFmpegCommandLine, receive);
        if (hasAudio && !done)
            Media->ExportDVDVideoFromMovie(item->Path(), out, start, end, true, cut, rotate, AFFmpegCommandLine,
                                           receive);
        ++FStep;
        // The output file decides, not the result of either export call, since that of the second
        // try is not kept.
        if (!VMDiscHasOutput(out)) return false;
        // Each movie is one chapter from its own start, as far as a title holds chapters.
        vobs << (i < kMaxChapters ? QString::asprintf("<vob file=\"%.8d.mpg\" chapters=\"0\" />", i)
                                  : QString::asprintf("<vob file=\"%.8d.mpg\" />", i));
    }

    CopyResource(FResourceDir, u"typeX_author_playonly.xml"_s, work, kAuthorXml);
    CopyResource(FResourceDir, u"typeX_authorv_playonly.xml"_s, work, kAuthorVXml);
    CopyResource(FResourceDir, u"menu_playonly.mpg"_s, work, u"menu.mpg"_s);
    CopyResource(FResourceDir, u"type0_page1.mpg"_s, work, u"page1.mpg"_s);
    FillVobs(work, vobs.join(u"\r\n"_s));

    return AuthorAndDeliver(work, {kAuthorXml, kAuthorVXml}, AAudioExportPath, AVideoExportPath, false, true,
                            u"DVDExportFromMovie"_s)
        .isEmpty();
}

// Renders the items in groups of ADivideNum, one script and one MPEG per group, collects the
// chapter times on the way, joins the groups into video.mpg and authors it as a single VOB.
// AErrors names the step that failed, but stays empty when Media is not set or there are no files.
bool TcmDVDAuthor::DVDExportHybrid(
    const TVMFilesEx& AFiles, const QString&, const QString& AVideoExportPath, const QString& AAudioExportPath,
    const QString& ATempPath, const QString& AAVSMaterialRoot, const QString& AAVSMainScriptFile,
    const QString& AAVSLoopPartScript4ImageFile, const QString& AAVSLoopPartScript4MovieFile,
    const QString& AAVSLoopPartScript4MovieAnFile, const QString& ABGMFile,
    const QString& AFFmpegOption_UnifyTheFormatOfMovie, const QString& AFFmpegOption_UnifyTheFormatOfMovieWithQSV,
    const QString& AFFmpegOption_ConvertAVS, const QString& AFFmpegOption_ConvertAVSWithQSV,
    const QString& AFFmpegOption_Normalize, bool AUseQSV, int AVideoWidth, int AVideoHeight, int ADivideNum,
    QStringList& AErrors)
{
    AErrors.clear();
    if (!Media || AFiles.Count() == 0) return false;
    const QString work = VMDiscNewWorkFolder(ATempPath, kWorkFolder, true);
    const int count = AFiles.Count();
    FStep = 0;
    FSteps = count + 4;

    TVMDiscHybridParts parts;
    if (!VMDiscStartHybrid(Media, ABGMFile, AAVSLoopPartScript4ImageFile, AAVSLoopPartScript4MovieFile,
                           AAVSLoopPartScript4MovieAnFile, parts, AErrors))
        return false;

    // The path is worked into the main script once, so all divisions share this one file. It is
    // read after each rendering and then removed, so that no division finds the entries of the one
    // before.
    const QString chapterFile = VMGetTempFileName();
    const TVMDiscText main = VMDiscReadText(AAVSMainScriptFile);
    const QString mainScript = VMDiscHybridMainScript(main.Text, chapterFile, AAVSMaterialRoot);

    TVMEasyProperties chapters;
    // The disc's first chapter starts at 0 and is entered by hand, so it takes one of the places
    // that kMaxChapters allows.
    VMAddEasyProperty(chapters, u"start"_s, u"0"_s);
    double chapterStart = 0;

    const auto receive = [this](TVMConsoleIO* ASender, const QString& ACmd) { DoReceiveMessage(ASender, ACmd); };
    // A value below 1 would divide by zero or give no usable groups in the next calculation.
    if (ADivideNum < 1) {
        Log(QStringLiteral("DVDExportHybrid:divide num %1 -> 1").arg(ADivideNum));
        ADivideNum = 1;
    }
    // Rounds up so that a rest gets its own division: 7 items by 3 give 2 + 1 = 3 divisions,
    // holding items 0-2, 3-5 and 6.
    const int divisions = count / ADivideNum + (count % ADivideNum ? 1 : 0);
    const QString avs = work + u"video.avs"_s;
    // One object serves all items. Size and options stay fixed, while start, end, cut and rotation
    // are set again for each item, with defaults, so nothing carries over from the item before.
    TVMDiscFlattening flattening{AVideoWidth, AVideoHeight, AUseQSV, AFFmpegOption_UnifyTheFormatOfMovieWithQSV,
                                 AFFmpegOption_UnifyTheFormatOfMovie};
    QStringList divisionFiles;
    for (int k = 0; k < divisions; ++k) {
        QString loop;
        for (int p = k * ADivideNum; p < qMin((k + 1) * ADivideNum, count); ++p) {
            const TVMFileEx* item = AFiles.Items(p);
            const TVMProperties& props = item->Props();
            // Name and date become part of the script text and therefore go through
            // VMDiscAviSynthText first. A property set on the item wins over the file's own name
            // or date.
            const QString name = VMDiscAviSynthText(props.GetString(u"Name"_s, item->Name()));
            const QString date = VMDiscAviSynthText(VMDateTimeToStr(props.GetDateTime(u"Date"_s, item->Date())));
            flattening.Start = props.GetExtended(u"MovieStart"_s, 0);
            flattening.End = props.GetExtended(u"MovieEnd"_s, 0);
            flattening.Cut = props.GetBoolean(u"ReqStartEnd"_s, false);
            flattening.Rotate = props.GetInteger(u"Rotate"_s, 0);
            bool movie = false;
            if (!VMDiscAppendHybridItem(Media, *item, parts, flattening,
                                        work + QString::asprintf("%.8d.mp4", p), name, date, receive, loop, movie)) {
                AErrors << u"flatten -> "_s + item->Path();
                return false;
            }
            ++FStep;
        }
        const QString division = work + QString::asprintf("video_%d.mpg", k);
        // A script that could not be saved fails the division like its rendering.
        const bool saved = VMDiscSaveDivisionScript(mainScript, main, loop, ABGMFile, avs);
        // An empty text means success. The callback renders with whatever option it is handed,
        // which leaves the use of the QSV and the plain option to VMDiscRenderDivision.
        const QString failure =
            saved ? VMDiscRenderDivision(AUseQSV, AFFmpegOption_ConvertAVSWithQSV, AFFmpegOption_ConvertAVS, work,
                                         [&](const QString& AOption) {
                                             return Media->ExportDVDVideoHybrid(division, avs, AOption, receive);
                                         })
                  : u"avs -> "_s + work;
        if (!failure.isEmpty()) {
            // A script that could not be saved says nothing about ffmpeg, so the probe is made
            // only when the rendering itself failed.
            if (const QString missing = saved ? MissingAviSynthInput(Media->FFMPEGExe) : QString(); !missing.isEmpty())
                Log(u"DVDExportHybrid:"_s + missing);
            QFile::remove(chapterFile);
            AErrors << failure;
            return false;
        }
        // The result is kept first so that the chapter file is removed whether or not its chapters
        // could be read.
        const bool chaptered = AppendChapters(chapterFile, chapters, chapterStart);
        QFile::remove(chapterFile);
        if (!chaptered) {
            AErrors << u"chapter"_s;
            return false;
        }
        divisionFiles << division;
    }

    const QString video = work + u"video.mpg"_s;
    // There is at least one item and so at least one division. A single one needs no joining or
    // normalizing and is just renamed to the video.mpg that the project refers to.
    if (divisionFiles.size() < 2) {
        VMMovePath(work + u"video_0.mpg"_s, video);
    } else {
        const QString combined = work + u"combined.mpg"_s;
        if (!VMDiscJoinFiles(divisionFiles, combined)) {
            AErrors << u"unite"_s;
            return false;
        }
        // The parts are deleted as soon as the joined file exists, which saves disk space during
        // normalizing; with Debug set they stay.
        if (!Debug)
            for (const QString& file : divisionFiles) VMDeleteFile(file);
        const QString option = AFFmpegOption_Normalize.isEmpty() ? kDefaultNormalize : AFFmpegOption_Normalize;
        if (!Media->FFmpeg(combined, video, option, receive)) {
            AErrors << u"normalize"_s;
            return false;
        }
        if (!Debug) VMDeleteFile(combined);
    }

    CopyResource(FResourceDir, u"typeZ_author_playonly.xml"_s, work, kAuthorXml);
    QStringList times;
    // The chapters are in playing order, starting with the 0 entered above, and end up as one
    // list: the values 0, 62.5 and 130 give chapters="0,62.5,130".
    for (const TVMEasyProperty& chapter : chapters) times << chapter.Value;
    FillVobs(work, u"<vob file=\"video.mpg\" chapters=\""_s + times.join(u',') + u"\" />"_s);

    const QString failure =
        AuthorAndDeliver(work, {kAuthorXml}, AAudioExportPath, AVideoExportPath, false, !Debug, u"DVDExportHybrid"_s);
    if (!failure.isEmpty()) AErrors << failure;
    return failure.isEmpty();
}

// AChapterStart carries the running offset from call to call, so the divisions must be passed in
// playing order and none may be left out.
bool TcmDVDAuthor::AppendChapters(const QString& AChapterFile, TVMEasyProperties& AChapters, double& AChapterStart)
{
    // dvdauthor reads the times as a comma-separated list: a decimal point whatever the locale.
    return VMDiscAppendChapters(AChapterFile, AChapters, AChapterStart, kMaxChapters, &VMDiscPointTime,
                                [this](const QString& AMessage) { Log(AMessage); });
}

void TcmDVDAuthor::DoReceiveMessage(TVMConsoleIO*, const QString& ACmd)
{
    // Leaves FStep as it is: output from ffmpeg refreshes the text shown but does not move the
    // progress on.
    Report(kMovieMaking + u" > "_s + ACmd);
}

bool TcmDVDAuthor::RunDVDAuthor(const QString& AXmlName, const QString& AWorkDir)
{
    if (!QFileInfo(FDVDAuthorPath).isFile()) return false;
    VMForceDirectories(AWorkDir);
    // The result of creating the folder is not looked at, so its existence is tested before a
    // process is started in it.
    if (!VMDirectoryExists(AWorkDir)) return false;

    // The child runs in AWorkDir, where a relative program path would no longer lead to dvdauthor.
    // The project, in contrast, is passed by its bare name because it lies in that folder.
    const QString program = QFileInfo(FDVDAuthorPath).absoluteFilePath();
    const QStringList args{u"-x"_s, AXmlName};
    const TVMDiscToolRun run =
        VMDiscRunTool(program, args, AWorkDir, u"dvdauthor.exe"_s, CommandText(program, args));

    // A run that crashed or was refused fails even when an earlier project left the disc
    // folders.
    if (run != TVMDiscToolRun::trEnded) return false;
    const QString exportDir = VMIncludePathDelimiter(AWorkDir) + kExportFolder;
    const QString videoTS = exportDir + kVideoTS + u'/';
    // Both disc folders must exist and VIDEO_TS must hold at least one file; an empty VIDEO_TS
    // counts as a failed run.
    return QFileInfo(exportDir + kAudioTS).isDir() && QFileInfo(videoTS).isDir() && !QDir(videoTS).isEmpty(QDir::Files);
}

void TcmDVDAuthor::Report(const QString& AInfo)
{
    // Calling an empty std::function would throw, so progress is simply dropped when no handler is
    // set.
    if (OnDVDExportProgress) OnDVDExportProgress(this, FStep, FSteps, AInfo);
}
