// Blu-ray authoring.

#include "VMtsMuxeR.h"

#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSystem.h"
#include "VMAnsi.h"
#include "VMConsoleIO.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMIniFile.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaData.h"
#include "VMShopUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QScopeGuard>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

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
const QString kVideoOptionOne = u"-vcodec copy"_s;
const QString kAudioOptionOne = u"-c:a ac3 -b:a 224000 -ar 48000 -dts_delta_threshold 1"_s;
const QString kVideoOptionTwo = u"-vcodec copy"_s;
const QString kAudioOptionTwo = u"-c:a ac3 -b:a 224000 -ar 48000 -async 10"_s;

// The joined division streams are rewritten into one transport stream, the container
// tsMuxeR reads.
const QString kNormalize = u" -y -i \"%CURRENT_FILE%\" -threads 8 -f mpegts -codec copy \"%NEW_FILE%\""_s;

// A text file as read: its text and the encoding it is written back in. A byte-order mark
// names the encoding (and is written again); without one the text is UTF-8 when it decodes
// as such, else in the system's code page.
struct TTextFile
{
    QString Text;
    QStringConverter::Encoding Encoding = QStringConverter::Utf8;
    bool Bom = false;
    bool Ansi = false;
};

TTextFile ReadText(const QString& APath)
{
    TTextFile file;
    QFile f(APath);
    if (!f.open(QIODevice::ReadOnly)) return file;
    const QByteArray bytes = f.readAll();
    if (const auto encoding = QStringConverter::encodingForData(bytes)) {
        file.Encoding = *encoding;
        file.Bom = true;
        QStringDecoder decoder(*encoding);
        file.Text = decoder(bytes);
        return file;
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    file.Text = utf8(bytes);
    if (utf8.hasError()) {
        file.Ansi = true;
        file.Text = VMAnsiDecode(bytes);
    }
    return file;
}

bool WriteText(const QString& APath, const QString& AText, const TTextFile& AFormat)
{
    QByteArray bytes;
    if (AFormat.Ansi) {
        bytes = VMAnsiEncode(AText);
    } else {
        QStringEncoder encoder(AFormat.Encoding,
                               AFormat.Bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        bytes = encoder(AText);
    }
    QFile f(APath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

// A value put inside an AviSynth string: AviSynth strings have no escapes, so double
// quotes and control characters are dropped.
QString AviSynthText(const QString& AValue)
{
    QString text;
    text.reserve(AValue.size());
    for (const QChar c : AValue)
        if (c != u'"' && c.category() != QChar::Other_Control) text.append(c);
    return text;
}

// "hh:mm:ss.zzz" with a decimal point whatever the locale.
QString ChapterTime(double ASeconds)
{
    QString text = VMSecondsToTimeStr(ASeconds);
    const QString point = QLocale().decimalPoint();
    if (point != u"."_s) text.replace(point, u"."_s);
    return text;
}

// Seconds as a chapter file writes them: a plain decimal number, else in the locale's form.
// "nan" and "inf" are no lengths.
bool ParseSeconds(const QString& AText, double& ASeconds)
{
    bool ok = false;
    ASeconds = AText.toDouble(&ok);
    if (!ok) ASeconds = QLocale().toDouble(AText, &ok);
    return ok && std::isfinite(ASeconds);
}

// The files of a folder (not its sub-folders) matching AFilter, by name.
QStringList FolderFiles(const QString& AFolder, const QString& AFilter)
{
    const QDir dir(AFolder);
    QStringList files;
    for (const QString& name : dir.entryList({AFilter}, QDir::Files | QDir::Hidden, QDir::Name))
        files << dir.filePath(name);
    return files;
}

// Byte-by-byte join into ADest (replaced); false when a file cannot be joined.
bool JoinStreams(const QStringList& AFiles, const QString& ADest)
{
    TVMFiles files;
    for (const QString& path : AFiles) {
        TVMFile file;
        file.Path = path;
        files << file;
    }
    try {
        return VMJoinFiles(files, ADest, true, {});
    } catch (const Exception& e) {
        VMLogMessage(u"tsMuxeR: join failed: "_s + e.Message(), TVMLogType::ltExclamation);
        return false;
    }
}

bool HasOutput(const QString& APath)
{
    const QFileInfo info(APath);
    return info.isFile() && info.size() > 0;
}

// The chapter times of streams played one after the other: 0, then the sum of the lengths
// before each further stream.
QString ChapterTimes(const QList<double>& ADurations)
{
    QStringList times{kFirstChapter};
    double start = 0;
    for (qsizetype i = 1; i < ADurations.size(); ++i) {
        start += ADurations[i - 1];
        times << ChapterTime(start);
    }
    return times.join(u';');
}

QString Replaced(QString AText, const QString& AName, const QString& AValue)
{
    return AText.replace(AName, AValue);
}

}  // namespace

TvmtsMuxeR::TvmtsMuxeR(const QString& AtsMuxeRDir)
    : FtsMuxeRExe(VMIncludePathDelimiter(AtsMuxeRDir) + u"tsmuxer"_s)
{
}

TvmtsMuxeR::~TvmtsMuxeR() { Media = nullptr; }

void TvmtsMuxeR::Report(const QString& AInfo)
{
    if (OnBDExportProgress) OnBDExportProgress(this, FStep, FSteps, AInfo);
}

void TvmtsMuxeR::DoReceiveMessage(TVMConsoleIO*, const QString& ACmd)
{
    Report(u"ムービー生成 > "_s + ACmd);
}

bool TvmtsMuxeR::StreamSeconds(const QString& AFile, double& ASeconds)
{
    TieMovieData data;
    if (!Media || !Media->LoadMovieMetaWithFFProbe(AFile, &data)) return false;
    ASeconds = data.LengthSec;
    return true;
}

bool TvmtsMuxeR::SaveMeta(const QString& ATemplate, const QString& AMetaFile, const QString& AStream,
                          const QString& AChapters)
{
    const TTextFile meta = ReadText(ATemplate);
    QString text = meta.Text;
    text.replace(u"<%TS_FILE%>"_s, AStream);
    text.replace(u"<%CHAPTERS%>"_s, AChapters);
    return WriteText(AMetaFile, text, meta);
}

bool TvmtsMuxeR::RuntsMuxeR(const QString& AMetaFile, const QString& AWorkDir)
{
    if (!QFileInfo(FtsMuxeRExe).isFile()) return false;
    const QString work = VMIncludePathDelimiter(QFileInfo(AWorkDir).absoluteFilePath());
    VMForceDirectories(work);
    if (!VMDirectoryExists(work)) return false;
    const QString exe = QFileInfo(FtsMuxeRExe).absoluteFilePath();
    const QString meta = QFileInfo(AMetaFile).absoluteFilePath();
    const QString line = exe + u" \""_s + meta + u"\" \""_s + work + u"\""_s;
    TVMConsoleIO io;
    const bool started = io.RunProcess(QStringList{exe, meta, work}, work, false);
    VMLogMessage((started ? u"tsMuxeR.exe 呼出 成功:"_s : u"tsMuxeR.exe 呼出 失敗:"_s) + line,
                 TVMLogType::ltExclamation);
    if (started)
        while (!io.WaitForEnd(50)) VMProcessMessages();
    // The disc structure counts when both folders are there and BDMV holds a file.
    return VMDirectoryExists(work + kBDMV) && VMDirectoryExists(work + kCertificate) &&
           !QDir(work + kBDMV).entryList(QDir::Files | QDir::Hidden).isEmpty();
}

bool TvmtsMuxeR::DeliverFolder(const QString& AFrom, const QString& ATo, const QString& AMoveLog,
                               const QString& ACopyLog)
{
    if (VMMoveDirectoryEx(AFrom, ATo, MoveWaitMs)) return true;
    VMLogMessage(AMoveLog, TVMLogType::ltExclamation);
    bool copied = false;
    try {
        // The copy makes no empty folders: the target is made first.
        copied = VMDirectoryExists(AFrom) && VMForceDirectories(ATo) && VMCopyDirectory(AFrom, ATo, false, {}) &&
                 VMDirectoryExists(ATo);
    } catch (const Exception& e) {
        VMLogMessage(e.Message(), TVMLogType::ltExclamation);
    }
    if (!copied) VMLogMessage(ACopyLog, TVMLogType::ltExclamation);
    return copied;
}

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
    const QString work = VMIncludePathDelimiter(ATempPath) + kWorkFolder;
    VMDeleteDirectory(work, false);

    const qint32 n = qint32(AFiles.size());
    const qint32 lastFolder = qMin((n - 1) / 100, 9);
    FStep = 0;
    FSteps = n + 2 * ((n - 1) / 100) + 4;
    for (qint32 k = 0; k < n; ++k) {
        ++FStep;
        Report(u"ファイルをコピーしています"_s);
        const QString folder = work + QString::asprintf("%08d/", k / 100);
        VMForceDirectories(folder);
        if (!VMCopyFile(AFiles[k].Path, folder + QString::asprintf("%08d.jpg", k % 100 + 1), true, false, false))
            return false;
    }
    Report(u"ファイルのコピー完了"_s);

    QImage black(AVideoWidth, AVideoHeight, QImage::Format_RGB888);
    black.fill(Qt::black);
    const auto receive = [this](TVMConsoleIO* ASender, const QString& AText) { DoReceiveMessage(ASender, AText); };
    QList<double> durations(lastFolder + 1, 0.0);
    for (qint32 f = 0; f <= lastFolder; ++f) {
        const QString name = QString::asprintf("%08d", f);
        const QString folder = work + name + u"/"_s;
        if (!VMDirectoryExists(folder) || FolderFiles(folder, u"*"_s).isEmpty()) continue;
        Media->SaveToFileJpeg(&black, folder + u"00000000.jpg"_s, 0);
        const TTextFile main = ReadText(AAVSMainScriptFile);
        const QString loopPart = ReadText(AAVSLoopPartScriptFile).Text;
        const qint32 lastPhoto = qint32(FolderFiles(folder, u"*"_s).size()) - 1;
        QString script = main.Text;
        script.replace(u"<%GOODS_DIR%>"_s, AAVSMaterialRoot);
        script.replace(u"<%PHOTOS_DIR%>"_s, folder);
        script.replace(u"<%PHOTO_NUM_START%>"_s, u"0"_s);
        script.replace(u"<%PHOTO_NUM_END%>"_s, QString::number(lastPhoto));
        script.replace(u"<%BGM_FILE%>"_s, ABGMFile);
        QString loop;
        for (qint32 j = 2; j <= lastPhoto; ++j)
            loop += Replaced(loopPart, u"<%FRAME_NUM%>"_s, QString::asprintf("%05d", j));
        script.replace(u"<%LOOP%>"_s, loop);
        WriteText(work + kScript, script, main);
        Report(u"ムービー生成"_s);
        const QString stream = work + name + u".ts"_s;
        if (!Media->ExportBDVideoFromImages(folder, stream, AVideoWidth, AVideoHeight, work + kScript,
                                            AFFmpegCommandLine, receive))
            continue;
        ++FStep;
        Report(QString());
        if (!StreamSeconds(stream, durations[f])) return false;
        ++FStep;
        Report(u"ムービー作成完了"_s);
    }

    const QStringList streams = FolderFiles(work, u"*.ts"_s);
    if (!JoinStreams(streams, work + kCombined)) return false;
    for (const QString& stream : streams) VMDeleteFile(stream);
    if (!Media->RegenerateMovie(work + kCombined, work + kRegenerated, QString(), QString(), receive)) return false;
    VMDeleteFile(work + kCombined);

    if (!SaveMeta(AtsMuxeRMetaFile, work + kPhotoMeta, work + kRegenerated, ChapterTimes(durations))) return false;
    ++FStep;
    Report(u"オーサリング中..."_s);
    if (!RuntsMuxeR(work + kPhotoMeta, work)) {
        VMLogMessage(u"BDExportFromImage:tsMuxeR Failed -> "_s + kPhotoMeta, TVMLogType::ltExclamation);
        return false;
    }
    ++FStep;
    Report(u"Blu-rayデータを移動しています..."_s);
    if (!DeliverFolder(work + kBDMV, exportDir + kBDMV, u"BDExportFromImage:BDMV移動エラー、コピー処理に切り替え"_s,
                       u"BDExportFromImage:BDMVコピーエラー"_s))
        return false;
    if (!DeliverFolder(work + kCertificate, exportDir + kCertificate,
                       u"BDExportFromImage:CERTIFICATE移動エラー、コピー処理に切り替え"_s,
                       u"BDExportFromImage:CERTIFICATEコピーエラー"_s))
        return false;
    ++FStep;
    Report(u"Blu-rayデータの移動完了"_s);
    VMDeleteDirectory(work, false);
    return true;
}

bool TvmtsMuxeR::BDExportFromMovie(const TVMFilesEx& AFiles, const QString& AExportDir, const QString& ATempPath,
                                   const QString&, const QString&, const QString&, const QString& AtsMuxeRMetaFile,
                                   const QString& AFFmpegCommandLine, int AVideoWidth, int AVideoHeight)
{
    if (!Media || AFiles.Count() == 0) return false;
    const QString exportDir = VMIncludePathDelimiter(AExportDir);
    const QString work = VMIncludePathDelimiter(ATempPath) + kWorkFolder;
    VMDeleteDirectory(work, false);
    VMForceDirectories(work);
    const qint32 n = AFiles.Count();
    FStep = 0;
    FSteps = n + 4;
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
        const bool sound = Media->MovieHasAudio(item->Path());
        bool done = Media->ExportBDVideoFromMovie(item->Path(), out, AVideoWidth, AVideoHeight, start, end, !sound,
                                                  cut, rotate, AFFmpegCommandLine, receive);
        if (!done && sound)
            Media->ExportBDVideoFromMovie(item->Path(), out, AVideoWidth, AVideoHeight, start, end, true, cut, rotate,
                                          AFFmpegCommandLine, receive);
        ++FStep;
        if (!HasOutput(out)) {
            VMLogMessage(u"BDExportFromMovie:Export Failed -> "_s + item->Path(), TVMLogType::ltExclamation);
            return false;
        }
        if (!StreamSeconds(out, durations[i])) {
            VMLogMessage(u"BDExportFromMovie:Load Meta Failed -> "_s + out, TVMLogType::ltExclamation);
            return false;
        }
    }

    const QStringList streams = FolderFiles(work, u"*.ts"_s);
    if (!JoinStreams(streams, work + kCombined)) {
        VMLogMessage(u"BDExportFromMovie:Unite Failed"_s, TVMLogType::ltExclamation);
        return false;
    }
    for (const QString& stream : streams) VMDeleteFile(stream);

    QString videoOne = kVideoOptionOne, audioOne = kAudioOptionOne;
    QString videoTwo = kVideoOptionTwo, audioTwo = kAudioOptionTwo;
    if (!OptionIni.isEmpty() && VMFileExists(OptionIni)) {
        TVMIniFile ini(OptionIni);
        videoOne = ini.ReadString(kOptionSection, kVideoOptionOneKey, videoOne);
        audioOne = ini.ReadString(kOptionSection, kAudioOptionOneKey, audioOne);
        videoTwo = ini.ReadString(kOptionSection, kVideoOptionTwoKey, videoTwo);
        audioTwo = ini.ReadString(kOptionSection, kAudioOptionTwoKey, audioTwo);
    }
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

    if (!SaveMeta(AtsMuxeRMetaFile, work + kPhotoMeta, work + kRegenerated, ChapterTimes(durations))) return false;
    ++FStep;
    Report(u"オーサリング中..."_s);
    if (!RuntsMuxeR(work + kPhotoMeta, work)) {
        VMLogMessage(u"BDExportFromMovie:tsMuxeR Failed -> "_s + kPhotoMeta, TVMLogType::ltExclamation);
        return false;
    }
    ++FStep;
    Report(u"Blu-rayデータを移動しています..."_s);
    if (!DeliverFolder(work + kBDMV, exportDir + kBDMV, u"BDExportFromMovie:BDMV移動エラー、コピー処理に切り替え"_s,
                       u"BDExportFromMovie:BDMVコピーエラー"_s))
        return false;
    if (!DeliverFolder(work + kCertificate, exportDir + kCertificate,
                       u"BDExportFromMovie:CERTIFICATE移動エラー、コピー処理に切り替え"_s,
                       u"BDExportFromMovie:CERTIFICATEコピーエラー"_s))
        return false;
    ++FStep;
    Report(u"Blu-rayデータの移動完了"_s);
    VMDeleteDirectory(work, false);
    return true;
}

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
    AErrors.clear();
    if (!Media || AFiles.Count() == 0) return false;
    const QString exportDir = VMIncludePathDelimiter(AExportDir);
    const QString work = VMIncludePathDelimiter(ATempPath) + kWorkFolder;
    VMDeleteDirectory(work, false);
    VMForceDirectories(work);
    const qint32 n = AFiles.Count();
    FStep = 0;
    FSteps = n + 4;
    const auto receive = [this](TVMConsoleIO* ASender, const QString& AText) { DoReceiveMessage(ASender, AText); };

    TVMExts exts;
    exts.SetDefaultExtSetting();
    const QString imagePart = ReadText(AAVSLoopPartScript4ImageFile).Text;
    const QString moviePart = ReadText(AAVSLoopPartScript4MovieFile).Text;
    const QString silentPart = ReadText(AAVSLoopPartScript4MovieAnFile).Text;

    TieMovieData bgm;
    if (!Media->LoadMovieMetaWithFFProbe(ABGMFile, &bgm) || !bgm.HasAudio) {
        AErrors << u"load bgm meta -> "_s + ABGMFile;
        return false;
    }

    const TTextFile main = ReadText(AAVSMainScriptFile);
    const QString chapterFile = VMGetTempFileName();
    // A division that fails leaves no chapter file behind either.
    const auto dropChapterFile = qScopeGuard([&chapterFile] { QFile::remove(chapterFile); });
    QString mainScript = main.Text;
    mainScript.replace(u"<%CHAPTER_PATH%>"_s, chapterFile);
    mainScript.replace(u"<%GOODS_DIR%>"_s, AAVSMaterialRoot);
    mainScript.replace(u"<%GOODS_DIR_WO_DELIM%>"_s,
                       AAVSMaterialRoot.endsWith(u'/') ? AAVSMaterialRoot.chopped(1) : AAVSMaterialRoot);

    TVMEasyProperties chapters;
    VMAddEasyProperty(chapters, u"start"_s, kFirstChapter);
    double chapterStart = 0;

    qint32 divideNum = ADivideNum;
    if (divideNum < 1) {
        VMLogMessage(u"BDExportHybrid: division size %1 taken as 1"_s.arg(ADivideNum), TVMLogType::ltExclamation);
        divideNum = 1;
    }
    const qint32 divisions = n / divideNum + (n % divideNum ? 1 : 0);
    QStringList divisionFiles;
    for (qint32 k = 0; k < divisions; ++k) {
        QString loop;
        for (qint32 p = k * divideNum; p < qMin((k + 1) * divideNum, n); ++p) {
            const TVMFileEx* item = AFiles.Items(p);
            const TVMProperties& props = item->Props();
            const QString name = AviSynthText(VMPropStr(props, u"Name"_s, item->Name()));
            const QString date = AviSynthText(VMDateTimeToStr(VMPropDate(props, u"Date"_s, item->Date())));
            const QString ext = u"."_s + QFileInfo(item->Path()).suffix();
            if (exts.GetType(ext) == TVMExtType::extTypeMovie) {
                const QString out = work + QString::asprintf("%08d.mp4", p);
                const double start = VMPropDouble(props, u"MovieStart"_s);
                const double end = VMPropDouble(props, u"MovieEnd"_s);
                const bool cut = VMPropBool(props, u"ReqStartEnd"_s);
                const int rotate = VMPropInt(props, u"Rotate"_s);
                bool sound = Media->MovieHasAudio(item->Path());
                int resampleWidth = 0, resampleHeight = 0, marginX = 0, marginY = 0;
                const auto flatten = [&](const QString& AOption, bool ANoSound) {
                    return Media->ExportHybridVideo(item->Path(), out, AVideoWidth, AVideoHeight, start, end,
                                                    ANoSound, cut, rotate, AOption, resampleWidth, resampleHeight,
                                                    marginX, marginY, receive);
                };
                bool done = false;
                if (AUseQSV) done = flatten(AFFmpegOption_UnifyTheFormatOfMovieWithQSV, !sound);
                if (!done) done = flatten(AFFmpegOption_UnifyTheFormatOfMovie, !sound);
                if (!done && sound && AUseQSV) {
                    done = flatten(AFFmpegOption_UnifyTheFormatOfMovieWithQSV, true);
                    if (done) sound = false;
                }
                if (!done && sound) {
                    flatten(AFFmpegOption_UnifyTheFormatOfMovie, true);
                    sound = false;
                }
                QString part = sound ? moviePart : silentPart;
                part.replace(u"<%RESAMPLE_WIDTH%>"_s, QString::number(resampleWidth));
                part.replace(u"<%RESAMPLE_HEIGHT%>"_s, QString::number(resampleHeight));
                part.replace(u"<%MARGIN_X%>"_s, QString::number(marginX));
                part.replace(u"<%MARGIN_Y%>"_s, QString::number(marginY));
                part.replace(u"<%FILE%>"_s, out);
                part.replace(u"<%FILE_NAME%>"_s, name);
                part.replace(u"<%DATE%>"_s, date);
                loop += part;
                if (!HasOutput(out)) {
                    AErrors << u"flatten -> "_s + item->Path();
                    return false;
                }
                TieMovieData flattened;
                if (!Media->LoadMovieMetaWithFFProbe(out, &flattened)) {
                    AErrors << u"load meta -> "_s + item->Path();
                    return false;
                }
            } else {
                QString part = imagePart;
                part.replace(u"<%FILE%>"_s, item->Path());
                part.replace(u"<%FILE_NAME%>"_s, name);
                part.replace(u"<%DATE%>"_s, date);
                loop += part;
            }
            ++FStep;
        }
        if (loop.endsWith(u"\r\n"_s))
            loop.chop(2);
        else if (loop.endsWith(u'\n') || loop.endsWith(u'\r'))
            loop.chop(1);
        QString script = mainScript;
        script.replace(u"<%BGM_FILE%>"_s, ABGMFile);
        script.replace(u"<%LOOP%>"_s, loop);
        WriteText(work + kScript, script, main);

        const QString division = work + u"video_%1.ts"_s.arg(k);
        if (!AUseQSV || AFFmpegOption_ConvertAVSWithQSV.isEmpty()) {
            if (!Media->ExportBDVideoHybrid(division, work + kScript, AFFmpegOption_ConvertAVS, receive)) {
                AErrors << u"avs -> "_s + work;
                return false;
            }
        } else if (!Media->ExportBDVideoHybrid(division, work + kScript, AFFmpegOption_ConvertAVSWithQSV, receive) &&
                   !Media->ExportBDVideoHybrid(division, work + kScript, AFFmpegOption_ConvertAVS, receive)) {
            AErrors << u"avs(qsv) -> "_s + work;
            return false;
        }
        divisionFiles << division;
        if (!AppendChapters(chapterFile, chapters, chapterStart)) {
            AErrors << u"chapter"_s;
            return false;
        }
        VMDeleteFile(chapterFile);
    }

    if (divisionFiles.size() < 2) {
        VMDeleteFile(work + kVideo);
        QFile::rename(divisionFiles.value(0), work + kVideo);
    } else {
        if (!JoinStreams(divisionFiles, work + kCombined)) {
            AErrors << u"unite"_s;
            return false;
        }
        if (!Debug)
            for (const QString& division : divisionFiles) VMDeleteFile(division);
        if (!Media->FFmpeg(work + kCombined, work + kVideo,
                           AFFmpegOption_Normalize.isEmpty() ? kNormalize : AFFmpegOption_Normalize, receive)) {
            AErrors << u"normalize"_s;
            return false;
        }
        if (!Debug) VMDeleteFile(work + kCombined);
    }

    QStringList times;
    for (const TVMEasyProperty& chapter : chapters) times << chapter.Value;
    SaveMeta(AtsMuxeRMetaFile, work + kHybridMeta, work + kVideo, times.join(u';'));
    ++FStep;
    Report(u"オーサリング中..."_s);
    if (!RuntsMuxeR(work + kHybridMeta, work)) {
        VMLogMessage(u"BDExportHybrid:tsMuxeR Failed -> "_s + kHybridMeta, TVMLogType::ltExclamation);
        AErrors << u"tsMuxeR"_s;
        return false;
    }
    ++FStep;
    Report(u"Blu-rayデータを移動しています..."_s);
    if (!DeliverFolder(work + kBDMV, exportDir + kBDMV, u"BDExportHybrid:BDMV移動エラー、コピー処理に切り替え"_s,
                       u"BDExportHybrid:BDMVコピーエラー"_s)) {
        AErrors << u"BDMV copy"_s;
        return false;
    }
    if (!DeliverFolder(work + kCertificate, exportDir + kCertificate,
                       u"BDExportHybrid:CERTIFICATE移動エラー、コピー処理に切り替え"_s,
                       u"BDExportHybrid:CERTIFICATEコピーエラー"_s)) {
        AErrors << u"Certificate"_s;
        return false;
    }
    ++FStep;
    Report(u"Blu-rayデータの移動完了"_s);
    if (!Debug) VMDeleteDirectory(work, false);
    return true;
}

bool TvmtsMuxeR::AppendChapters(const QString& AChapterFile, TVMEasyProperties& AChapters, double& AChapterStart)
{
    if (!VMFileExists(AChapterFile) || AChapterStart < 0) return false;
    QString text = ReadText(AChapterFile).Text;
    text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    const QString movieAll = u"<Movie_All>:"_s;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.compare(u"=== AVS Start ==="_s, Qt::CaseInsensitive) == 0 ||
            trimmed.compare(u"=== AVS End ==="_s, Qt::CaseInsensitive) == 0)
            continue;
        if (trimmed.startsWith(movieAll, Qt::CaseInsensitive)) {
            double length = 0;
            if (!ParseSeconds(trimmed.mid(trimmed.indexOf(u':') + 1).trimmed(), length)) {
                VMLogMessage(u"total chapter length is wrong"_s, TVMLogType::ltExclamation);
                return false;
            }
            AChapterStart += length;
            continue;
        }
        const qsizetype equals = trimmed.lastIndexOf(u'=');
        if (equals < 0) continue;
        double seconds = 0;
        if (!ParseSeconds(trimmed.mid(equals + 1).trimmed(), seconds)) {
            VMLogMessage(u"chapter start sec is wrong"_s, TVMLogType::ltExclamation);
            return false;
        }
        VMAddEasyProperty(AChapters, trimmed.left(equals).trimmed(), ChapterTime(AChapterStart + seconds));
    }
    return true;
}
