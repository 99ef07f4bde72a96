// Steps shared by the DVD and Blu-ray authors.

#include "VMDiscAuthoring.h"

#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSystem.h"
#include "VMAnsi.h"
#include "VMConsoleIO.h"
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
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Turns photos and movies into AviSynth scripts and supports the authoring tools that work from
// them. Photos are copied into numbered folders, and each folder gets a script filled from
// templates. A hybrid run first reads its loop parts, then adds one part per item to a growing
// loop text, and finally puts that text into the main script for each division. The text read from
// a template is returned together with its encoding, which is handed back on saving so that the
// script is written the same way. Chapter files of rendered divisions are chained through a
// running start time that the caller keeps.
constexpr int kPhotosPerFolder = 100;
// This is a folder number counted from 0, so folders 0 to 9 are rendered, which is at most 1000
// photos.
constexpr int kMaxRenderedFolder = 9;

// A number of the chapter file: the process's number format (QLocale()), the C form accepted
// as well; "nan" and "inf" are no numbers.
bool ChapterNumber(const QString& AText, double& AValue)
{
    // The locale's reading wins when both forms would parse. AValue is left untouched on failure,
    // so the caller's value changes only with a finite number.
    bool ok = false;
    double value = QLocale().toDouble(AText, &ok);
    if (!ok) value = QLocale::c().toDouble(AText, &ok);
    if (!ok || !std::isfinite(value)) return false;
    AValue = value;
    return true;
}

}  // namespace

TVMDiscText VMDiscReadText(const QString& APath)
{
    TVMDiscText result;
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return result;
    const QByteArray bytes = file.readAll();
    // The byte-order mark is tested before anything else because it settles the encoding. Without
    // one, the bytes have to be tried as UTF-8.
    result.Bom = QStringConverter::encodingForData(bytes);
    if (result.Bom) {
        QStringDecoder decoder(*result.Bom);  // drops the byte-order mark
        result.Text = decoder(bytes);
        return result;
    }
    // Stateless makes a multi-byte sequence cut off at the end of the file count as an error
    // instead of being held back for more input. The decoding runs when its result is assigned to
    // Text, so hasError() is only meaningful after that line.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    result.Text = utf8(bytes);
    if (utf8.hasError()) {
        result.Ansi = true;
        result.Text = VMAnsiDecode(bytes);
    }
    return result;
}

bool VMDiscSaveText(const QString& APath, const QString& AText, const TVMDiscText& AFormat)
{
    QByteArray bytes;
    // The branches follow the order of VMDiscReadText: the mark first, then the code page, else
    // UTF-8 without a mark. A default TVMDiscText therefore writes plain UTF-8.
    if (AFormat.Bom) {
        QStringEncoder encoder(*AFormat.Bom, QStringConverter::Flag::WriteBom);
        bytes = encoder(AText);
    } else if (AFormat.Ansi) {
        bytes = VMAnsiEncode(AText);
    } else {
        bytes = AText.toUtf8();
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves an existing file as it was. A failed write() makes commit() return false, which
    // is why its own result need not be tested.
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes);
    return file.commit();
}

QString VMDiscAviSynthText(const QString& AText)
{
    QString text;
    text.reserve(AText.size());
    for (const QChar c : AText) {
        // Works on UTF-16 units; surrogates have a category of their own and pass, so characters
        // outside the basic plane survive. Tabs are control characters and go as well: a caption
        // of A, tab, B becomes AB.
        if (c == u'"' || c.category() == QChar::Other_Control) continue;
        text += c;
    }
    return text;
}

QString VMDiscPointTime(double ASeconds)
{
    QString text = VMSecondsToTimeStr(ASeconds);
    // With a comma locale, "00:01:02,500" becomes "00:01:02.500".
    const QString point = QLocale().decimalPoint();
    if (point != u"."_s) text.replace(point, u"."_s);
    return text;
}

bool VMDiscAppendChapters(const QString& AChapterFile, TVMEasyProperties& AChapters, double& AChapterStart,
                          int AMaxPairs, QString (*ATimeText)(double), const TVMDiscLogEvent& ALog)
{
    // A negative start time is refused like a missing file, without a log line.
    if (!QFileInfo(AChapterFile).isFile() || AChapterStart < 0) return false;
    QString text = VMDiscReadText(AChapterFile).Text;
    // CRLF is replaced before a lone CR, otherwise each CRLF would turn into two line breaks.
    text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    const QString movieAll = u"<Movie_All>:"_s;
    for (const QString& raw : text.split(u'\n')) {
        // Once the list is full the length line is skipped too, so AChapterStart no longer moves
        // on. Later calls with the same limit add no pairs either.
        if (AMaxPairs > 0 && AChapters.size() >= AMaxPairs) continue;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.compare(u"=== AVS Start ==="_s, Qt::CaseInsensitive) == 0 ||
            line.compare(u"=== AVS End ==="_s, Qt::CaseInsensitive) == 0)
            continue;
        double value = 0;
        if (line.startsWith(movieAll, Qt::CaseInsensitive)) {
            if (!ChapterNumber(line.mid(line.indexOf(u':') + 1).trimmed(), value)) {
                ALog(u"total chapter length is wrong"_s);
                return false;
            }
            // The length moves the start for whatever follows. With a start of 60, "Intro=12.5" is
            // placed at 72.5, and "<Movie_All>:300" then sets the start to 360 for the next
            // division.
            AChapterStart += value;
            continue;
        }
        // The last equals sign splits the line, so a title may contain one itself: "A=B=12.5"
        // gives the title "A=B" and 12.5 seconds.
        const qsizetype equals = line.lastIndexOf(u'=');
        if (equals < 0) continue;
        if (!ChapterNumber(line.mid(equals + 1).trimmed(), value)) {
            ALog(u"chapter start sec is wrong"_s);
            // Pairs appended before the bad line stay in AChapters, so a false result does not
            // mean the list is unchanged.
            return false;
        }
        VMAddEasyProperty(AChapters, line.left(equals).trimmed(), ATimeText(AChapterStart + value));
    }
    return true;
}

QString VMDiscNewWorkFolder(const QString& ATempPath, const QString& AName, bool AMake)
{
    // No delimiter is added after AName; a caller that appends file names directly has to add it.
    const QString work = VMIncludePathDelimiter(ATempPath) + AName;
    VMDeleteDirectory(work, false);
    if (AMake) VMForceDirectories(work);
    return work;
}

bool VMDiscJoinFiles(const QStringList& AFiles, const QString& ADest, const TVMDiscLogEvent& ALog)
{
    TVMFiles files;
    for (const QString& path : AFiles) {
        TVMFile file;
        file.Path = path;
        files << file;
    }
    try {
        // Only the program's own Exception is turned into false; other exceptions pass on to the
        // caller.
        return VMJoinFiles(files, ADest, true, {});
    } catch (const Exception& e) {
        if (ALog) ALog(e.Message());
        return false;
    }
}

bool VMDiscHasOutput(const QString& APath)
{
    const QFileInfo info(APath);
    return info.isFile() && info.size() > 0;
}

TVMDiscToolRun VMDiscRunTool(const QString& AProgram, const QStringList& AArgs, const QString& AWorkDir,
                             const QString& AToolName, const QString& ACommandText)
{
    TVMConsoleIO io;
    const bool started = io.RunProcess(QStringList{AProgram} + AArgs, AWorkDir);
    // The line is logged before the start result is acted on, so a failed start is recorded too.
    VMLogMessage(AToolName + (started ? u" 呼出 成功:"_s : u" 呼出 失敗:"_s) + ACommandText, TVMLogType::ltExclamation);
    if (!started) return TVMDiscToolRun::trNotStarted;
    while (!io.WaitForEnd(50)) VMProcessMessages();
    // The runner's exit code is -1 only for a program that died of a signal.
    const int exitCode = io.ExitCode();
    // This must be told apart before the test for 0, or a crash would be reported as trFailed.
    if (exitCode == -1) return TVMDiscToolRun::trCrashed;
    return exitCode == 0 ? TVMDiscToolRun::trEnded : TVMDiscToolRun::trFailed;
}

// 250 photos give (250 - 1) / 100 = 2, so folders 0 to 2. 1500 photos give 14, capped to 9. A
// count of 0 also gives 0, as the division truncates towards zero.
int VMDiscLastPhotoFolder(int APhotoCount) { return qMin((APhotoCount - 1) / kPhotosPerFolder, kMaxRenderedFolder); }

bool VMDiscCopyPhotos(const TVMFiles& AFiles, const QString& AWork, qint32& AStep, qint32& ASteps,
                      const std::function<void(const QString& AInfo)>& AReport)
{
    const int count = static_cast<int>(AFiles.size());
    AStep = 0;
    // 250 photos give 250 + 2 * 2 + 4 = 258 steps. Only the copies are counted here; AStep ends at
    // the photo count and the caller advances it from there.
    ASteps = count + 2 * ((count - 1) / kPhotosPerFolder) + 4;
    for (int k = 0; k < count; ++k) {
        ++AStep;
        AReport(u"ファイルをコピーしています"_s);
        // AWork has to end with a delimiter, as the folder name is appended directly. Photo k = 99
        // becomes "00000100.jpg" in folder 0, and k = 100 becomes "00000001.jpg" in folder 1.
        // Number 0 is kept free in each folder for the black picture of VMDiscSavePhotoScript.
        const QString folder = AWork + QString::asprintf("%.8d/", k / kPhotosPerFolder);
        const QString target = folder + QString::asprintf("%.8d.jpg", k % kPhotosPerFolder + 1);
        if (!VMForceDirectories(folder) || !VMCopyFile(AFiles[k].Path, target, true, false, false)) return false;
    }
    AReport(u"ファイルのコピー完了"_s);
    return true;
}

bool VMDiscPhotoFolderHasFiles(const QString& AFolder)
{
    // Hidden files count, sub-folders do not. VMDiscSavePhotoScript counts its pictures with the
    // same filter.
    return QFileInfo(AFolder).isDir() && !QDir(AFolder).isEmpty(QDir::Files | QDir::Hidden);
}

bool VMDiscSavePhotoScript(TVMMedia* AMedia, const QImage& ABlack, const QString& AFolder,
                           const QString& AMainScriptFile, const QString& ALoopPartScriptFile,
                           const QString& AMaterialRoot, const QString& ABGMFile, const QString& AScriptFile)
{
    // The black picture has to be saved before the files are counted below. AFolder must end with
    // a delimiter.
    AMedia->SaveToFileJpeg(&ABlack, AFolder + u"00000000.jpg"_s, 0);
    const TVMDiscText main = VMDiscReadText(AMainScriptFile);
    const QString loopPart = VMDiscReadText(ALoopPartScriptFile).Text;
    // The count serves as the last picture number, so the folder may hold nothing but pictures
    // numbered without gaps from 0. With 100 photos and the black picture there are 101 files and
    // the last number is 100.
    const int lastPhoto = static_cast<int>(QDir(AFolder).entryList(QDir::Files | QDir::Hidden).size()) - 1;
    QString script = main.Text;
    script.replace(u"<%GOODS_DIR%>"_s, AMaterialRoot)
        .replace(u"<%PHOTOS_DIR%>"_s, AFolder)
        .replace(u"<%PHOTO_NUM_START%>"_s, u"0"_s)
        .replace(u"<%PHOTO_NUM_END%>"_s, QString::number(lastPhoto))
        .replace(u"<%BGM_FILE%>"_s, ABGMFile);
    QString loop;
    // With a single photo the loop stays empty. With 100 photos it holds 99 parts, numbered 00002
    // to 00100.
    for (int j = 2; j <= lastPhoto; ++j)
        loop += QString(loopPart).replace(u"<%FRAME_NUM%>"_s, QString::asprintf("%.5d", j));
    // The loop goes in after the other placeholders have been filled, so <%FRAME_NUM%> is the only
    // one replaced inside a loop part.
    script.replace(u"<%LOOP%>"_s, loop);
    return VMDiscSaveText(AScriptFile, script, main);
}

bool VMDiscStartHybrid(TVMMedia* AMedia, const QString& ABGMFile, const QString& AImageFile,
                       const QString& AMovieFile, const QString& ASilentFile, TVMDiscHybridParts& AParts,
                       QStringList& AErrors)
{
    AParts.Exts.SetDefaultExtSetting();
    AParts.Image = VMDiscReadText(AImageFile).Text;
    AParts.Movie = VMDiscReadText(AMovieFile).Text;
    AParts.Silent = VMDiscReadText(ASilentFile).Text;
    TieMovieData bgm;
    // The music is the only thing that can fail the start; a loop part that cannot be read is
    // simply empty text.
    if (!AMedia->LoadMovieMetaWithFFProbe(ABGMFile, &bgm) || !bgm.HasAudio) {
        AErrors << u"load bgm meta -> "_s + ABGMFile;
        return false;
    }
    return true;
}

QString VMDiscHybridMainScript(const QString& AMainText, const QString& AChapterFile, const QString& AMaterialRoot)
{
    // <%BGM_FILE%> and <%LOOP%> are left in the text for VMDiscSaveDivisionScript to fill per
    // division.
    QString script = AMainText;
    script.replace(u"<%CHAPTER_PATH%>"_s, AChapterFile)
        .replace(u"<%GOODS_DIR%>"_s, AMaterialRoot)
        .replace(u"<%GOODS_DIR_WO_DELIM%>"_s, VMExcludePathDelimiter(AMaterialRoot));
    return script;
}

bool VMDiscAppendHybridItem(TVMMedia* AMedia, const TVMFileEx& AItem, const TVMDiscHybridParts& AParts, const TVMDiscFlattening& AFlattening,
                            const QString& AMovieOut, const QString& AName, const QString& ADate,
                            const TVMDiscReceiveEvent& AReceive, QString& ALoop, bool& AMovie)
{
    const QString ext = u'.' + QFileInfo(AItem.Path()).suffix();
    AMovie = AParts.Exts.InquiryType(ext, TVMExtType::extTypeMovie);
    // A photo is shown from its original path, whereas a movie's loop part names the flattened
    // AMovieOut.
    if (!AMovie) {
        ALoop += QString(AParts.Image)
                     .replace(u"<%FILE%>"_s, AItem.Path())
                     .replace(u"<%FILE_NAME%>"_s, AName)
                     .replace(u"<%DATE%>"_s, ADate);
        return true;
    }
    const TVMDiscFlattening& f = AFlattening;
    bool hasAudio = AMedia->MovieHasAudio(AItem.Path());
    int resampleWidth = 0, resampleHeight = 0, marginX = 0, marginY = 0;
    const auto flatten = [&](bool ANoSound, const QString& AOption) {
        return AMedia->ExportHybridVideo(AItem.Path(), AMovieOut, f.Width, f.Height, f.Start, f.End, ANoSound, f.Cut,
                                         f.Rotate, AOption, resampleWidth, resampleHeight, marginX, marginY, AReceive);
    };
    // For a movie with sound and QSV on there are up to four attempts: QSV with sound, AOption's
    // counterpart with sound, then both again without sound. A movie without sound already passes
    // ANoSound as true, so the two silent retries are skipped for it.
    bool done = f.UseQSV && flatten(!hasAudio, f.QSVOption);
    if (!done) done = flatten(!hasAudio, f.Option);
    if (!done && hasAudio && f.UseQSV) {
        done = flatten(true, f.QSVOption);
        // Clearing the flag makes the silent loop part be chosen below, matching a file that was
        // written without sound.
        if (done) hasAudio = false;
    }
    if (!done && hasAudio) {
        flatten(true, f.Option);
        hasAudio = false;
    }
    // The part is appended before the output is checked, so ALoop has grown even when false is
    // returned.
    ALoop += QString(hasAudio ? AParts.Movie : AParts.Silent)
                 .replace(u"<%RESAMPLE_WIDTH%>"_s, QString::number(resampleWidth))
                 .replace(u"<%RESAMPLE_HEIGHT%>"_s, QString::number(resampleHeight))
                 .replace(u"<%MARGIN_X%>"_s, QString::number(marginX))
                 .replace(u"<%MARGIN_Y%>"_s, QString::number(marginY))
                 .replace(u"<%FILE%>"_s, AMovieOut)
                 .replace(u"<%FILE_NAME%>"_s, AName)
                 .replace(u"<%DATE%>"_s, ADate);
    // The file on disk decides, not the result of the attempts.
    return VMDiscHasOutput(AMovieOut);
}

bool VMDiscSaveDivisionScript(const QString& AMainScript, const TVMDiscText& AFormat, QString ALoop,
                              const QString& ABGMFile, const QString& AScriptFile)
{
    // CRLF is tested first so that both of its characters go. Only one line break is dropped;
    // further blank lines at the end stay.
    if (ALoop.endsWith(u"\r\n"_s))
        ALoop.chop(2);
    else if (ALoop.endsWith(u'\n') || ALoop.endsWith(u'\r'))
        ALoop.chop(1);
    QString script = AMainScript;
    script.replace(u"<%BGM_FILE%>"_s, ABGMFile).replace(u"<%LOOP%>"_s, ALoop);
    return VMDiscSaveText(AScriptFile, script, AFormat);
}

QString VMDiscRenderDivision(bool AUseQSV, const QString& AQSVOption, const QString& AOption, const QString& AWork,
                             const std::function<bool(const QString& AOption)>& ARender)
{
    if (!AUseQSV || AQSVOption.isEmpty()) return ARender(AOption) ? QString() : u"avs -> "_s + AWork;
    // AOption is tried only when the QSV render has failed, as the second call is not made after a
    // success.
    if (ARender(AQSVOption) || ARender(AOption)) return {};
    return u"avs(qsv) -> "_s + AWork;
}

bool VMDiscMoveOrCopy(const QString& AFrom, const QString& ATo, int AWaitMs, const QString& AMoveLog,
                      const QString& ACopyLog, bool ACheckCopy, const TVMDiscLogEvent& ALog)
{
    // This call stands outside the try block, so an exception raised by the move reaches the
    // caller and no copy is attempted.
    if (VMMoveDirectoryEx(AFrom, ATo, AWaitMs)) return true;
    ALog(AMoveLog);
    bool copied = false;
    try {
        // The copy makes no empty folders: the target is made first.
        copied = (!ACheckCopy || VMDirectoryExists(AFrom)) && VMForceDirectories(ATo) &&
                 VMCopyDirectory(AFrom, ATo, false, {}) && (!ACheckCopy || VMDirectoryExists(ATo));
    } catch (const Exception& e) {
        // Without ACheckCopy the exception's message is dropped and only ACopyLog is written.
        if (ACheckCopy) ALog(e.Message());
        copied = false;
    }
    if (!copied) ALog(ACopyLog);
    return copied;
}
