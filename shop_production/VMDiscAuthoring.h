#pragma once
// Steps shared by the DVD and Blu-ray authors: script and template files, AviSynth text,
// chapter files, the photo folders, the hybrid items and divisions, running an authoring
// tool and delivering the disc folders.

#include "VERarArray.h"
#include "VMExts.h"
#include "VMFiles.h"

#include <QString>
#include <QStringConverter>
#include <QStringList>

#include <functional>
#include <optional>

class QImage;
class TVMConsoleIO;
class TVMMedia;

using TVMDiscReceiveEvent = std::function<void(TVMConsoleIO* ASender, const QString& AText)>;
using TVMDiscLogEvent = std::function<void(const QString& AMessage)>;

// A script, project or meta template: its text and how it is written back. A byte-order mark
// names the encoding (and is written again); without one the text is UTF-8 when it decodes
// as such (the paths filled in are UTF-8), else in the system's code page.
struct TVMDiscText
{
    QString Text;
    std::optional<QStringConverter::Encoding> Bom;
    bool Ansi = false;
};

// Empty text when the file cannot be read.
TVMDiscText VMDiscReadText(const QString& APath);
// AText in AFormat's encoding, written whole; false when it cannot be written.
bool VMDiscSaveText(const QString& APath, const QString& AText, const TVMDiscText& AFormat);

// A caption put into an AviSynth string literal: AviSynth strings have no escapes, so a
// double quote or a control character (a line break among them) would end or break the
// script. Both are left out.
QString VMDiscAviSynthText(const QString& AText);

// "hh:mm:ss.zzz" with a decimal point whatever the locale.
QString VMDiscPointTime(double ASeconds);

// Appends the chapters of one rendered division's chapter file and moves AChapterStart on
// by the division's length. AMaxPairs > 0 stops at that many pairs (further lines are
// ignored); ATimeText writes a chapter's time; ALog takes the two failure lines.
bool VMDiscAppendChapters(const QString& AChapterFile, TVMEasyProperties& AChapters, double& AChapterStart,
                          int AMaxPairs, QString (*ATimeText)(double), const TVMDiscLogEvent& ALog);

// The work folder AName under ATempPath, deleted with what it holds; AMake makes it again.
QString VMDiscNewWorkFolder(const QString& ATempPath, const QString& AName, bool AMake);

// Joins AFiles byte by byte into ADest (replaced); false when they cannot be joined, ALog
// (when set) taking the reason a file could not be read or written.
bool VMDiscJoinFiles(const QStringList& AFiles, const QString& ADest, const TVMDiscLogEvent& ALog = {});

// A tool's output: a file that is not empty.
bool VMDiscHasOutput(const QString& APath);

// trEnded: exit status 0; trFailed: another exit status; trCrashed: died of a signal.
enum class TVMDiscToolRun { trNotStarted, trEnded, trCrashed, trFailed };
// Runs AProgram with AArgs in AWorkDir on a console runner of its own (no shell, no input,
// output discarded), logs AToolName + " 呼出 成功:" (or " 呼出 失敗:") + ACommandText, and
// waits for its end, polling every 50 ms while the caller's events are handled.
TVMDiscToolRun VMDiscRunTool(const QString& AProgram, const QStringList& AArgs, const QString& AWorkDir,
                             const QString& AToolName, const QString& ACommandText);

// Photo folders: 100 photos each, "%.8d" under the work folder, the photos "00000001.jpg"
// on; folders past number 9 are not rendered.
int VMDiscLastPhotoFolder(int APhotoCount);
// Starts a photo pipeline: sets its steps and copies the photos into their folders under
// AWork, reporting each file and the end. False at the first file that cannot be copied.
bool VMDiscCopyPhotos(const TVMFiles& AFiles, const QString& AWork, qint32& AStep, qint32& ASteps,
                      const std::function<void(const QString& AInfo)>& AReport);
// Whether the photo folder exists and holds files (else it is not rendered).
bool VMDiscPhotoFolderHasFiles(const QString& AFolder);
// Puts ABlack in as the folder's first picture "00000000.jpg" and saves the folder's script
// (the main script with the folder filled, a loop part per photo from the second on) as
// AScriptFile; false when the script cannot be saved.
bool VMDiscSavePhotoScript(TVMMedia* AMedia, const QImage& ABlack, const QString& AFolder,
                           const QString& AMainScriptFile, const QString& ALoopPartScriptFile,
                           const QString& AMaterialRoot, const QString& ABGMFile, const QString& AScriptFile);

// The hybrid pipelines' loop parts (photo, movie with sound, movie without sound) and the
// file types that tell a movie.
struct TVMDiscHybridParts
{
    QString Image;
    QString Movie;
    QString Silent;
    TVMExts Exts;
};
// The start of a hybrid pipeline: the loop parts read and the music checked; false, with
// the entry "load bgm meta -> " + ABGMFile, when the music has no sound (or is unreadable).
bool VMDiscStartHybrid(TVMMedia* AMedia, const QString& ABGMFile, const QString& AImageFile,
                       const QString& AMovieFile, const QString& ASilentFile, TVMDiscHybridParts& AParts,
                       QStringList& AErrors);
// The hybrid main script with the chapter file and the material folder filled.
QString VMDiscHybridMainScript(const QString& AMainText, const QString& AChapterFile, const QString& AMaterialRoot);

// How a hybrid movie is flattened: its cut and turn, the size and the format options.
struct TVMDiscFlattening
{
    int Width = 0;
    int Height = 0;
    bool UseQSV = false;
    QString QSVOption;
    QString Option;
    // Of the item at hand.
    double Start = 0;
    double End = 0;
    bool Cut = false;
    int Rotate = 0;
};
// Appends the loop part of one hybrid item to ALoop. A movie (by its type) is flattened into
// AMovieOut first: with sound (QSV first when asked), then without. AName and ADate are
// already AviSynth text. False when a movie left no output; AMovie tells a movie.
bool VMDiscAppendHybridItem(TVMMedia* AMedia, const TVMFileEx& AItem, const TVMDiscHybridParts& AParts, const TVMDiscFlattening& AFlattening,
                            const QString& AMovieOut, const QString& AName, const QString& ADate,
                            const TVMDiscReceiveEvent& AReceive, QString& ALoop, bool& AMovie);
// The division's script: the main script with the music and the loop (its last line break
// dropped), saved as AScriptFile in AFormat's encoding; false when it cannot be saved.
bool VMDiscSaveDivisionScript(const QString& AMainScript, const TVMDiscText& AFormat, QString ALoop,
                              const QString& ABGMFile, const QString& AScriptFile);
// Renders a division by ARender(option): without QSV, or without its option, by AOption
// alone; else by AQSVOption and then AOption. Empty when rendered, else the error entry
// ("avs -> " or "avs(qsv) -> " + AWork).
QString VMDiscRenderDivision(bool AUseQSV, const QString& AQSVOption, const QString& AOption, const QString& AWork,
                             const std::function<bool(const QString& AOption)>& ARender);

// Moves AFrom to ATo by the retried move (it raises after the last attempt); when the move
// reports failure, logs AMoveLog and copies the folder, logging ACopyLog when that fails
// too. ACheckCopy: the copy counts only when the source was there and the target is;
// exception messages are logged as well.
bool VMDiscMoveOrCopy(const QString& AFrom, const QString& ATo, int AWaitMs, const QString& AMoveLog,
                      const QString& ACopyLog, bool ACheckCopy, const TVMDiscLogEvent& ALog);
