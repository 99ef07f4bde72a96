// DVD-Video authoring.

#include "VMDVDAuthor.h"

#include "VERarArray.h"
#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSystem.h"
#include "VMAnsi.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QProcess>
#include <QSaveFile>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString kWorkFolder = u"DVDAuthor/"_s;
const QString kExportFolder = u"Export/"_s;
const QString kAudioTS = u"AUDIO_TS"_s;
const QString kVideoTS = u"VIDEO_TS"_s;
const QString kAuthorXml = u"author.xml"_s;
const QString kAuthorVXml = u"authorv.xml"_s;
const QString kDefaultNormalize = u" -y -i \"%CURRENT_FILE%\" -threads 8 -target ntsc-dvd -codec copy \"%NEW_FILE%\""_s;
const QString kAuthoring = u"オーサリング中..."_s;
const QString kMovieMaking = u"ムービー生成"_s;
constexpr int kMaxChapters = 99;
constexpr int kMaxRenderedFolder = 9;
constexpr int kPhotosPerFolder = 100;
constexpr int kChapteredVobs = 30;

// A script or project template: its text and how it is written back. A byte-order mark
// names the encoding (and is written again); without one the text is UTF-8 when it decodes
// as such (the paths filled in are UTF-8), else in the system's code page.
struct TTemplateText
{
    QString Text;
    std::optional<QStringConverter::Encoding> Bom;
    bool Ansi = false;
};

TTemplateText ReadTemplate(const QString& APath)
{
    TTemplateText result;
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return result;
    const QByteArray bytes = file.readAll();
    result.Bom = QStringConverter::encodingForData(bytes);
    if (result.Bom) {
        QStringDecoder decoder(*result.Bom);  // drops the byte-order mark
        result.Text = decoder(bytes);
        return result;
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    result.Text = utf8(bytes);
    if (utf8.hasError()) {
        result.Ansi = true;
        result.Text = VMAnsiDecode(bytes);
    }
    return result;
}

bool SaveTemplate(const QString& APath, const QString& AText, const TTemplateText& AFormat)
{
    QByteArray bytes;
    if (AFormat.Bom) {
        QStringEncoder encoder(*AFormat.Bom, QStringConverter::Flag::WriteBom);
        bytes = encoder(AText);
    } else if (AFormat.Ansi) {
        bytes = VMAnsiEncode(AText);
    } else {
        bytes = AText.toUtf8();
    }
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes);
    return file.commit();
}

// A caption put into an AviSynth string literal: AviSynth strings have no escapes, so a
// double quote or a control character (a line break among them) would end or break the
// script. Both are left out.
QString AviSynthText(const QString& AText)
{
    QString text;
    text.reserve(AText.size());
    for (const QChar c : AText) {
        if (c == u'"' || c.category() == QChar::Other_Control) continue;
        text += c;
    }
    return text;
}

// A number of the chapter file: the system's number format, the C form accepted as well.
bool ChapterNumber(const QString& AText, double& AValue)
{
    bool ok = false;
    double value = QLocale::system().toDouble(AText, &ok);
    if (!ok) value = QLocale::c().toDouble(AText, &ok);
    if (!ok || !std::isfinite(value)) return false;
    AValue = value;
    return true;
}

bool HasOutput(const QString& APath)
{
    const QFileInfo info(APath);
    return info.isFile() && info.size() > 0;
}

// Copies a resource file into the work folder when it exists.
void CopyResource(const QString& AResourceDir, const QString& AName, const QString& AWorkDir, const QString& AAs)
{
    const QString source = AResourceDir + AName;
    if (QFileInfo(source).isFile()) VMCopyFile(source, AWorkDir + AAs, true, false, false);
}

// Fills "<%VOBS%>" of the work folder's author.xml, when there is one.
void FillVobs(const QString& AWorkDir, const QString& AVobs)
{
    const QString project = AWorkDir + kAuthorXml;
    if (!QFileInfo(project).isFile()) return;
    TTemplateText xml = ReadTemplate(project);
    xml.Text.replace(u"<%VOBS%>"_s, AVobs);
    SaveTemplate(project, xml.Text, xml);
}

QString CommandText(const QString& AProgram, const QStringList& AArgs)
{
    QStringList parts{AProgram};
    for (const QString& arg : AArgs) parts << (arg.isEmpty() || arg.contains(u' ') ? u'"' + arg + u'"' : arg);
    return parts.join(u' ');
}

}  // namespace

TcmDVDAuthor::TcmDVDAuthor(const QString& ADVDAuthorDir, const QString& AResourceDir)
    : FResourceDir(VMIncludePathDelimiter(AResourceDir)),
      FDVDAuthorPath(VMIncludePathDelimiter(ADVDAuthorDir) + u"dvdauthor"_s),
      FMPLEXPath(VMIncludePathDelimiter(ADVDAuthorDir) + u"mplex"_s)
{
}

TcmDVDAuthor::~TcmDVDAuthor() { Media = nullptr; }

void TcmDVDAuthor::Log(const QString& AMessage) { VMLogObject(this, AMessage, TVMLogType::ltExclamation); }

bool TcmDVDAuthor::Deliver(const QString& AWorkDir, const QString& AName, const QString& AExportPath, bool ARetried,
                           const QString& APipeline)
{
    const QString source = AWorkDir + kExportFolder + AName + u'/';
    const QString exportDir = VMIncludePathDelimiter(AExportPath);
    const QString target = exportDir + AName + u'/';
    VMForceDirectories(exportDir);
    VMDeleteDirectory(target, false);
    if (!ARetried) {
        VMMoveDirectory(source, target);
        return true;
    }
    // Throws once every attempt has failed; that leaves the pipeline to its caller.
    if (VMMoveDirectoryEx(source, target, MoveWaitMs)) return true;
    Log(APipeline + u':' + AName + u"移動エラー、コピー処理に切り替え"_s);
    bool copied = false;
    try {
        copied = VMForceDirectories(target) && VMCopyDirectory(source, target, false, {});
    } catch (const Exception&) {
        copied = false;
    }
    if (!copied) Log(APipeline + u':' + AName + u"コピーエラー"_s);
    return copied;
}

bool TcmDVDAuthor::DVDExportFromImage(const TVMFiles& AFiles, const QString& AVideoExportPath,
                                      const QString& AAudioExportPath, const QString& ATempPath,
                                      const QString& AAVSMaterialRoot, const QString& AAVSMainScriptFile,
                                      const QString& AAVSLoopPartScriptFile, const QString& ABGMFile,
                                      const QString& AFFmpegCommandLine, int AVideoWidth, int AVideoHeight)
{
    if (!Media || AFiles.isEmpty()) return false;
    const QString work = VMIncludePathDelimiter(ATempPath) + kWorkFolder;
    VMDeleteDirectory(work, false);

    const int count = static_cast<int>(AFiles.size());
    const int lastFolder = (count - 1) / kPhotosPerFolder;
    const int lastRendered = qMin(lastFolder, kMaxRenderedFolder);
    FStep = 0;
    FSteps = count + 2 * lastFolder + 4;

    for (int k = 0; k < count; ++k) {
        ++FStep;
        Report(u"ファイルをコピーしています"_s);
        const QString folder = work + QString::asprintf("%.8d/", k / kPhotosPerFolder);
        const QString target = folder + QString::asprintf("%.8d.jpg", k % kPhotosPerFolder + 1);
        if (!VMForceDirectories(folder) || !VMCopyFile(AFiles[k].Path, target, true, false, false)) return false;
    }
    Report(u"ファイルのコピー完了"_s);

    QImage black(qMax(AVideoWidth, 1), qMax(AVideoHeight, 1), QImage::Format_RGB888);
    black.fill(Qt::black);
    const auto receive = [this](TVMConsoleIO* ASender, const QString& ACmd) { DoReceiveMessage(ASender, ACmd); };
    for (int f = 0; f <= lastRendered; ++f) {
        const QString name = QString::asprintf("%.8d", f);
        const QString folder = work + name + u'/';
        if (!QFileInfo(folder).isDir() || QDir(folder).isEmpty(QDir::Files)) continue;
        Media->SaveToFileJpeg(&black, folder + u"00000000.jpg"_s, 0);

        const TTemplateText main = ReadTemplate(AAVSMainScriptFile);
        const QString loopPart = ReadTemplate(AAVSLoopPartScriptFile).Text;
        const int lastPhoto = static_cast<int>(QDir(folder).entryList(QDir::Files).size()) - 1;
        QString script = main.Text;
        script.replace(u"<%GOODS_DIR%>"_s, AAVSMaterialRoot)
            .replace(u"<%PHOTOS_DIR%>"_s, folder)
            .replace(u"<%PHOTO_NUM_START%>"_s, u"0"_s)
            .replace(u"<%PHOTO_NUM_END%>"_s, QString::number(lastPhoto))
            .replace(u"<%BGM_FILE%>"_s, ABGMFile);
        QString loop;
        for (int j = 2; j <= lastPhoto; ++j)
            loop += QString(loopPart).replace(u"<%FRAME_NUM%>"_s, QString::asprintf("%.5d", j));
        script.replace(u"<%LOOP%>"_s, loop);
        const QString avs = work + u"video.avs"_s;
        SaveTemplate(avs, script, main);

        Report(kMovieMaking);
        if (Media->ExportDVDVideoFromImages(folder, work + name + u".mpg"_s, avs, AFFmpegCommandLine, receive)) {
            ++FStep;
            Report(QString());
            ++FStep;
            Report(u"ムービー作成完了"_s);
        }
    }

    const QString last = QString::number(lastRendered);
    CopyResource(FResourceDir, u"type"_s + last + u"_author.xml"_s, work, kAuthorXml);
    CopyResource(FResourceDir, u"typeX_authorv.xml"_s, work, kAuthorVXml);
    CopyResource(FResourceDir, u"menu.mpg"_s, work, u"menu.mpg"_s);
    CopyResource(FResourceDir, u"type"_s + last + u"_page1.mpg"_s, work, u"page1.mpg"_s);
    CopyResource(FResourceDir, u"type"_s + last + u"_page2.mpg"_s, work, u"page2.mpg"_s);

    const QString pipeline = u"DVDExportFromImage"_s;
    for (const QString& project : {kAuthorXml, kAuthorVXml}) {
        if (!RunDVDAuthor(project, work)) {
            Log(pipeline + u":DVDAuthor Failed -> "_s + project);
            return false;
        }
        ++FStep;
        Report(kAuthoring);
    }
    Deliver(work, kAudioTS, AAudioExportPath, true, pipeline);
    ++FStep;
    Report(u"AUDIO_TSの移動完了"_s);
    if (!Deliver(work, kVideoTS, AVideoExportPath, true, pipeline)) return false;
    ++FStep;
    Report(u"VIDEO_TSの移動完了"_s);
    VMDeleteDirectory(work, false);
    return true;
}

bool TcmDVDAuthor::DVDExportFromMovie(const TVMFilesEx& AFiles, const QString&, const QString& AVideoExportPath,
                                      const QString& AAudioExportPath, const QString& ATempPath, const QString&,
                                      const QString&, const QString&, const QString& AFFmpegCommandLine, int, int)
{
    if (!Media || AFiles.Count() == 0) return false;
    const QString work = VMIncludePathDelimiter(ATempPath) + kWorkFolder;
    VMDeleteDirectory(work, false);
    VMForceDirectories(work);
    FStep = 0;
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
        const bool done = Media->ExportDVDVideoFromMovie(item->Path(), out, start, end, !hasAudio, cut, rotate,
                                                         AFFmpegCommandLine, receive);
        if (hasAudio && !done)
            Media->ExportDVDVideoFromMovie(item->Path(), out, start, end, true, cut, rotate, AFFmpegCommandLine,
                                           receive);
        ++FStep;
        if (!HasOutput(out)) return false;
        vobs << (i < kChapteredVobs ? QString::asprintf("<vob file=\"%.8d.mpg\" chapters=\"%d\" />", i, i)
                                    : QString::asprintf("<vob file=\"%.8d.mpg\" />", i));
    }

    CopyResource(FResourceDir, u"typeX_author_playonly.xml"_s, work, kAuthorXml);
    CopyResource(FResourceDir, u"typeX_authorv_playonly.xml"_s, work, kAuthorVXml);
    CopyResource(FResourceDir, u"menu_playonly.mpg"_s, work, u"menu.mpg"_s);
    CopyResource(FResourceDir, u"type0_page1.mpg"_s, work, u"page1.mpg"_s);
    FillVobs(work, vobs.join(u"\r\n"_s));

    const QString pipeline = u"DVDExportFromMovie"_s;
    for (const QString& project : {kAuthorXml, kAuthorVXml}) {
        if (!RunDVDAuthor(project, work)) {
            Log(pipeline + u":DVDAuthor Failed -> "_s + project);
            return false;
        }
        ++FStep;
        Report(kAuthoring);
    }
    Deliver(work, kAudioTS, AAudioExportPath, false, pipeline);
    ++FStep;
    Report(u"AUDIO_TSの移動完了"_s);
    if (!Deliver(work, kVideoTS, AVideoExportPath, true, pipeline)) return false;
    ++FStep;
    Report(u"VIDEO_TSの移動完了"_s);
    VMDeleteDirectory(work, false);
    return true;
}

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
    const QString work = VMIncludePathDelimiter(ATempPath) + kWorkFolder;
    VMDeleteDirectory(work, false);
    VMForceDirectories(work);
    const int count = AFiles.Count();
    FStep = 0;
    FSteps = count + 4;

    TVMExts exts;
    exts.SetDefaultExtSetting();
    const QString imageLoop = ReadTemplate(AAVSLoopPartScript4ImageFile).Text;
    const QString movieLoop = ReadTemplate(AAVSLoopPartScript4MovieFile).Text;
    const QString movieAnLoop = ReadTemplate(AAVSLoopPartScript4MovieAnFile).Text;

    TieMovieData bgm;
    if (!Media->LoadMovieMetaWithFFProbe(ABGMFile, &bgm) || !bgm.HasAudio) {
        AErrors << u"load bgm meta -> "_s + ABGMFile;
        return false;
    }

    const QString chapterFile = VMGetTempFileName();
    const TTemplateText main = ReadTemplate(AAVSMainScriptFile);
    QString mainScript = main.Text;
    mainScript.replace(u"<%CHAPTER_PATH%>"_s, chapterFile)
        .replace(u"<%GOODS_DIR%>"_s, AAVSMaterialRoot)
        .replace(u"<%GOODS_DIR_WO_DELIM%>"_s, VMExcludePathDelimiter(AAVSMaterialRoot));

    TVMEasyProperties chapters;
    VMAddEasyProperty(chapters, u"start"_s, u"0"_s);
    double chapterStart = 0;

    const auto receive = [this](TVMConsoleIO* ASender, const QString& ACmd) { DoReceiveMessage(ASender, ACmd); };
    if (ADivideNum < 1) {
        Log(QStringLiteral("DVDExportHybrid:divide num %1 -> 1").arg(ADivideNum));
        ADivideNum = 1;
    }
    const int divisions = count / ADivideNum + (count % ADivideNum ? 1 : 0);
    const QString avs = work + u"video.avs"_s;
    TVMFiles divisionFiles;
    for (int k = 0; k < divisions; ++k) {
        QString loop;
        for (int p = k * ADivideNum; p < qMin((k + 1) * ADivideNum, count); ++p) {
            const TVMFileEx* item = AFiles.Items(p);
            const TVMProperties& props = item->Props();
            const QString name = AviSynthText(props.GetString(u"Name"_s, item->Name()));
            const QString date = AviSynthText(VMDateTimeToStr(props.GetDateTime(u"Date"_s, item->Date())));
            const QString ext = u'.' + QFileInfo(item->Path()).suffix();
            if (exts.InquiryType(ext, TVMExtType::extTypeMovie)) {
                const QString out = work + QString::asprintf("%.8d.mp4", p);
                bool hasAudio = Media->MovieHasAudio(item->Path());
                const double start = props.GetExtended(u"MovieStart"_s, 0);
                const double end = props.GetExtended(u"MovieEnd"_s, 0);
                const bool cut = props.GetBoolean(u"ReqStartEnd"_s, false);
                const int rotate = props.GetInteger(u"Rotate"_s, 0);
                int resampleWidth = 0, resampleHeight = 0, marginX = 0, marginY = 0;
                const auto flatten = [&](bool ANoSound, const QString& AOption) {
                    return Media->ExportHybridVideo(item->Path(), out, AVideoWidth, AVideoHeight, start, end, ANoSound,
                                                    cut, rotate, AOption, resampleWidth, resampleHeight, marginX,
                                                    marginY, receive);
                };
                bool done = AUseQSV && flatten(!hasAudio, AFFmpegOption_UnifyTheFormatOfMovieWithQSV);
                if (!done) done = flatten(!hasAudio, AFFmpegOption_UnifyTheFormatOfMovie);
                if (!done && hasAudio && AUseQSV) {
                    done = flatten(true, AFFmpegOption_UnifyTheFormatOfMovieWithQSV);
                    if (done) hasAudio = false;
                }
                if (!done && hasAudio) {
                    done = flatten(true, AFFmpegOption_UnifyTheFormatOfMovie);
                    hasAudio = false;
                }
                loop += QString(hasAudio ? movieLoop : movieAnLoop)
                            .replace(u"<%RESAMPLE_WIDTH%>"_s, QString::number(resampleWidth))
                            .replace(u"<%RESAMPLE_HEIGHT%>"_s, QString::number(resampleHeight))
                            .replace(u"<%MARGIN_X%>"_s, QString::number(marginX))
                            .replace(u"<%MARGIN_Y%>"_s, QString::number(marginY))
                            .replace(u"<%FILE%>"_s, out)
                            .replace(u"<%FILE_NAME%>"_s, name)
                            .replace(u"<%DATE%>"_s, date);
                if (!HasOutput(out)) {
                    AErrors << u"flatten -> "_s + item->Path();
                    return false;
                }
            } else {
                loop += QString(imageLoop)
                            .replace(u"<%FILE%>"_s, item->Path())
                            .replace(u"<%FILE_NAME%>"_s, name)
                            .replace(u"<%DATE%>"_s, date);
            }
            ++FStep;
        }
        if (loop.endsWith(u"\r\n"_s))
            loop.chop(2);
        else if (loop.endsWith(u'\n') || loop.endsWith(u'\r'))
            loop.chop(1);
        QString script = mainScript;
        script.replace(u"<%BGM_FILE%>"_s, ABGMFile).replace(u"<%LOOP%>"_s, loop);
        SaveTemplate(avs, script, main);

        const QString division = work + QString::asprintf("video_%d.mpg", k);
        if (!AUseQSV || AFFmpegOption_ConvertAVSWithQSV.isEmpty()) {
            if (!Media->ExportDVDVideoHybrid(division, avs, AFFmpegOption_ConvertAVS, receive)) {
                QFile::remove(chapterFile);
                AErrors << u"avs -> "_s + work;
                return false;
            }
        } else if (!Media->ExportDVDVideoHybrid(division, avs, AFFmpegOption_ConvertAVSWithQSV, receive) &&
                   !Media->ExportDVDVideoHybrid(division, avs, AFFmpegOption_ConvertAVS, receive)) {
            QFile::remove(chapterFile);
            AErrors << u"avs(qsv) -> "_s + work;
            return false;
        }
        const bool chaptered = AppendChapters(chapterFile, chapters, chapterStart);
        QFile::remove(chapterFile);
        if (!chaptered) {
            AErrors << u"chapter"_s;
            return false;
        }
        TVMFile file;
        file.Path = division;
        divisionFiles << file;
    }

    const QString video = work + u"video.mpg"_s;
    if (divisionFiles.size() < 2) {
        VMMovePath(work + u"video_0.mpg"_s, video);
    } else {
        const QString combined = work + u"combined.mpg"_s;
        bool united = false;
        try {
            united = VMJoinFiles(divisionFiles, combined, true, {});
        } catch (const Exception&) {
            united = false;
        }
        if (!united) {
            AErrors << u"unite"_s;
            return false;
        }
        if (!Debug)
            for (const TVMFile& file : divisionFiles) VMDeleteFile(file.Path);
        const QString option = AFFmpegOption_Normalize.isEmpty() ? kDefaultNormalize : AFFmpegOption_Normalize;
        if (!Media->FFmpeg(combined, video, option, receive)) {
            AErrors << u"normalize"_s;
            return false;
        }
        if (!Debug) VMDeleteFile(combined);
    }

    CopyResource(FResourceDir, u"typeZ_author_playonly.xml"_s, work, kAuthorXml);
    QStringList times;
    for (const TVMEasyProperty& chapter : chapters) times << chapter.Value;
    FillVobs(work, u"<vob file=\"video.mpg\" chapters=\""_s + times.join(u',') + u"\" />"_s);

    const QString pipeline = u"DVDExportHybrid"_s;
    if (!RunDVDAuthor(kAuthorXml, work)) {
        Log(pipeline + u":DVDAuthor Failed -> "_s + kAuthorXml);
        AErrors << u"DVDAuthor"_s;
        return false;
    }
    ++FStep;
    Report(kAuthoring);
    Deliver(work, kAudioTS, AAudioExportPath, false, pipeline);
    ++FStep;
    Report(u"AUDIO_TSの移動完了"_s);
    if (!Deliver(work, kVideoTS, AVideoExportPath, true, pipeline)) {
        AErrors << u"copy VIDEO_TS"_s;
        return false;
    }
    ++FStep;
    Report(u"VIDEO_TSの移動完了"_s);
    if (!Debug) VMDeleteDirectory(work, false);
    return true;
}

bool TcmDVDAuthor::AppendChapters(const QString& AChapterFile, TVMEasyProperties& AChapters, double& AChapterStart)
{
    if (!QFileInfo(AChapterFile).isFile() || AChapterStart < 0) return false;
    QString text = ReadTemplate(AChapterFile).Text;
    text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    const QString movieAll = u"<Movie_All>:"_s;
    for (const QString& raw : text.split(u'\n')) {
        if (AChapters.size() >= kMaxChapters) continue;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.compare(u"=== AVS Start ==="_s, Qt::CaseInsensitive) == 0 ||
            line.compare(u"=== AVS End ==="_s, Qt::CaseInsensitive) == 0)
            continue;
        double value = 0;
        if (line.startsWith(movieAll, Qt::CaseInsensitive)) {
            if (!ChapterNumber(line.mid(line.indexOf(u':') + 1).trimmed(), value)) {
                Log(u"total chapter length is wrong"_s);
                return false;
            }
            AChapterStart += value;
            continue;
        }
        const qsizetype equals = line.lastIndexOf(u'=');
        if (equals < 0) continue;
        if (!ChapterNumber(line.mid(equals + 1).trimmed(), value)) {
            Log(u"chapter start sec is wrong"_s);
            return false;
        }
        VMAddEasyProperty(AChapters, line.left(equals).trimmed(), VMSecondsToTimeStr(AChapterStart + value));
    }
    return true;
}

void TcmDVDAuthor::DoReceiveMessage(TVMConsoleIO*, const QString& ACmd)
{
    if (OnDVDExportProgress) Report(kMovieMaking + u" > "_s + ACmd);
}

bool TcmDVDAuthor::RunDVDAuthor(const QString& AXmlName, const QString& AWorkDir)
{
    if (!QFileInfo(FDVDAuthorPath).isFile()) return false;
    VMForceDirectories(AWorkDir);
    if (!VMDirectoryExists(AWorkDir)) return false;

    const QString program = QFileInfo(FDVDAuthorPath).absoluteFilePath();
    const QStringList args{u"-x"_s, AXmlName};
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setWorkingDirectory(AWorkDir);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    const bool started = process.waitForStarted();
    VMLogMessage((started ? u"dvdauthor.exe 呼出 成功:"_s : u"dvdauthor.exe 呼出 失敗:"_s) + CommandText(program, args),
                 TVMLogType::ltExclamation);
    while (started && process.state() != QProcess::NotRunning) {
        if (process.waitForFinished(50)) break;
        VMProcessMessages();
    }

    // A crashed run fails even when an earlier project left the disc folders.
    if (started && process.exitStatus() == QProcess::CrashExit) return false;
    const QString exportDir = VMIncludePathDelimiter(AWorkDir) + kExportFolder;
    const QString videoTS = exportDir + kVideoTS + u'/';
    return QFileInfo(exportDir + kAudioTS).isDir() && QFileInfo(videoTS).isDir() && !QDir(videoTS).isEmpty(QDir::Files);
}

void TcmDVDAuthor::Report(const QString& AInfo)
{
    if (OnDVDExportProgress) OnDVDExportProgress(this, FStep, FSteps, AInfo);
}
