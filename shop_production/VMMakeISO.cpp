// ISO images by mkisofs.

#include "VMMakeISO.h"
#include "VMShopPaths.h"

#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VMConsoleIO.h"
#include "VMLog.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Length of one wait in Make's loop, in milliseconds; FIsCancel is looked at again after each.
constexpr int MakeISOPollMs = 50;
constexpr int MakeISOTerminateIntervalMs = 500;

// The argument list as one line for the log: arguments holding blanks are quoted.
QString MakeISOCommandText(const QStringList& AArgs)
{
    // For reading only: quotes inside an argument are not escaped, and the runner gets the list
    // itself, never this line.
    QStringList parts;
    for (const QString& arg : AArgs)
        parts << (arg.isEmpty() || arg.contains(u' ') ? u'"' + arg + u'"' : arg);
    return parts.join(u' ');
}

}  // namespace

// --- TmiJob ------------------------------------------------------------------------------

namespace {

// A value that is refused leaves the old folder in place without a message, so a caller that must
// know reads the path back.
void SetSourceFolder(QString& AField, const QString& AValue)
{
    if (AValue == AField || !VMDirectoryExists(AValue)) return;
    AField = VMShopAbsoluteFolder(AValue);
}

}  // namespace

void TmiJob::SetFilesPath(const QString& AValue) { SetSourceFolder(FFilesPath, AValue); }
void TmiJob::SetDVDVideoPath(const QString& AValue) { SetSourceFolder(FDVDVideoPath, AValue); }
void TmiJob::SetDVDAudioPath(const QString& AValue) { SetSourceFolder(FDVDAudioPath, AValue); }

// --- TmiJobs -----------------------------------------------------------------------------

TmiJobs::~TmiJobs() { FreeItems(); }

TmiJob* TmiJobs::Add()
{
    // The list holds pointers, so the returned job stays at its address while further jobs are
    // added; it is valid until FreeItems.
    FItems.push_back(std::make_unique<TmiJob>(FOwner));
    return FItems.back().get();
}

void TmiJobs::ResetAllStatus()
{
    // The paths, label and options stay, so the same jobs can be run again by another Make.
    for (const auto& job : FItems) {
        job->Status = TmiJobStatus::stNone;
        job->StdIn.clear();
        job->StdOut.clear();
        job->StdErr.clear();
    }
}

void TmiJobs::DeleteAllISOFile()
{
    // Make calls this at the first failure, so images already made in the run go, and so does a
    // file standing at the output path of a job that has not run yet.
    for (const auto& job : FItems)
        if (!job->OutputPath.isEmpty()) VMDeleteFile(QFileInfo(job->OutputPath).absoluteFilePath());
}

void TmiJobs::FreeItems()
{
    while (!FItems.empty()) FItems.pop_back();
}

// --- TVMMakeISO --------------------------------------------------------------------------

TVMMakeISO::TVMMakeISO() = default;

TVMMakeISO::~TVMMakeISO()
{
    // The jobs are freed last, after FCurrentJob has let go of the one it may point to.
    if (!FTempRootPath.isEmpty()) VMDeleteDirectory(FTempRootPath, false);
    FCurrentJob = nullptr;
    FJobs.FreeItems();
}

void TVMMakeISO::SetMkisofsExePath(const QString& AValue)
{
    if (AValue == FExePath || !VMFileExists(AValue)) return;
    // Absolute: the program starts in another working folder.
    FExePath = QFileInfo(AValue).absoluteFilePath();
}

void TVMMakeISO::SetTempRootPath(const QString& AValue)
{
    // The folder must belong to this object alone: its content is deleted here, after each job of
    // Make and in the destructor.
    if (AValue == FTempRootPath) return;
    if (!FTempRootPath.isEmpty()) VMDeleteDirectory(FTempRootPath, false);
    // Absolute and without "." or ".." parts; the root of the file system is never taken,
    // since the folder is deleted with its content.
    const QString clean = AValue.isEmpty() ? QString() : QDir::cleanPath(QDir(AValue).absolutePath());
    // "/data/iso/../work" is kept as "/data/work/"; an empty value or "/" leaves the path empty,
    // and then there is no temporary folder at all.
    FTempRootPath = clean.isEmpty() || QDir(clean).isRoot() ? QString() : VMIncludePathDelimiter(clean);
    if (FTempRootPath.isEmpty()) return;
    VMDeleteDirectory(FTempRootPath, false);
    VMForceDirectories(FTempRootPath);
}

void TVMMakeISO::Clear() { FJobs.FreeItems(); }

bool TVMMakeISO::BuildCommandLine(TmiJob* AJob, QStringList& ACmdLine, QString& ACurPath)
{
    // Names the final image directly, whereas Make passes its ".part" name to the other overload.
    return BuildCommandLine(AJob, QFileInfo(AJob->OutputPath).absoluteFilePath(), ACmdLine, ACurPath);
}

bool TVMMakeISO::BuildCommandLine(TmiJob* AJob, const QString& AImage, QStringList& ACmdLine, QString& ACurPath)
{
    // Program first, then options, then "-o" with the image, and the source folders last. On false
    // the list is left incomplete and must not be run.
    ACmdLine = QStringList{FExePath, u"-J"_s, u"-r"_s, u"-U"_s, u"-D"_s, u"-gui"_s, u"-joliet-long"_s};
    ACmdLine << u"-input-charset"_s << u"utf-8"_s << u"-iso-level"_s << u"2"_s;
    if (AJob->UDF) ACmdLine << u"-udf"_s;
    if (!AJob->VolumeLabel.isEmpty()) ACmdLine << u"-V"_s << AJob->VolumeLabel;

    // Working folder when no sort file is written; the DVD branch below replaces it by the parent
    // of the video folder.
    ACurPath = FTempRootPath;
    const QString filesName = VMExcludePathDelimiter(AJob->FilesPath());
    QString videoName = VMExcludePathDelimiter(AJob->DVDVideoPath());
    const QString audioName = VMExcludePathDelimiter(AJob->DVDAudioPath());

    // The names in the sort file must match the names mkisofs builds from its source argument, so
    // both use the bare folder name, relative to the parent. For "/work/disc1/" the working folder
    // is "/work/", the source is "disc1" and a line begins with "disc1/VIDEO_TS/". A video folder
    // directly under the root is refused.
    if (AJob->DVDSort && VMDirectoryExists(AJob->DVDVideoPath())) {
        const QFileInfo video(videoName);
        const QString parent = video.absolutePath();
        if (QDir(parent).isRoot()) return false;
        ACurPath = VMIncludePathDelimiter(parent);
        videoName = video.fileName();

        // The DVD files in their place on the disc: higher weights lie earlier.
        const QString videoTS = AJob->DVDVideoPath() + u"VIDEO_TS/"_s;
        const QStringList present =
            QDir(videoTS).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        // Each file gets at most one line and the weight falls by one per line, so starting at ten
        // times the number of files keeps all weights above zero. With 5 files present the lines
        // get 50, 49, 48, 47 and 46.
        int weight = 10 * int(present.size());
        QStringList lines;
        auto add = [&](const QString& AFile) {
            lines << videoName + u"/VIDEO_TS/"_s + AFile + u'\t' + QString::number(weight);
            --weight;
        };
        auto exists = [&](const QString& AFile) { return QFileInfo(videoTS + AFile).isFile(); };
        for (const QString& file : {u"VIDEO_TS.IFO"_s, u"VIDEO_TS.VOB"_s, u"VIDEO_TS.BUP"_s})
            if (exists(file)) add(file);
        // A title set without menus has no VOB 0; its title VOBs are numbered from 1.
        for (int title = 1;; ++title) {
            // Title 3 gives "VTS_03_". The first number lacking its IFO or its BUP ends the
            // search, so files of later titles get no line.
            const QString prefix = u"VTS_%1_"_s.arg(title, 2, 10, QChar(u'0'));
            if (!exists(prefix + u"0.IFO"_s) || !exists(prefix + u"0.BUP"_s)) break;
            add(prefix + u"0.IFO"_s);
            if (exists(prefix + u"0.VOB"_s)) add(prefix + u"0.VOB"_s);
            // Parts are followed from 1 without gaps; the BUP comes after them, at the end of its
            // title set.
            for (int n = 1; exists(prefix + QString::number(n) + u".VOB"_s); ++n)
                add(prefix + QString::number(n) + u".VOB"_s);
            add(prefix + u"0.BUP"_s);
        }

        // mkisofs compares the lines' bytes with the names it reads from the file system,
        // so they are written in the file-name encoding.
        const QString sortFile = FTempRootPath + u".sort_file"_s;
        // The sort file needs the temporary folder, so a sorted DVD job fails without one. The
        // folder is made here because Make deletes it after each job.
        if (FTempRootPath.isEmpty() || !VMForceDirectories(FTempRootPath)) return false;
        VMDeleteFile(sortFile);
        QSaveFile out(sortFile);
        if (!out.open(QIODevice::WriteOnly)) return false;
        // The result of the write needs no check of its own: QSaveFile remembers a write error and
        // commit then fails.
        out.write(QFile::encodeName(lines.join(u"\r\n"_s)));
        if (!out.commit()) return false;
        ACmdLine << u"-sort"_s << sortFile;
    }

    // The image path has to be absolute, since the program starts in ACurPath and not in the
    // folder of the caller.
    ACmdLine << u"-o"_s << AImage;
    // Only an existing folder becomes a source. With sorting on, the video folder is the relative
    // name from above; the other two are passed as stored, without the trailing delimiter.
    if (VMDirectoryExists(AJob->DVDVideoPath())) ACmdLine << videoName;
    if (VMDirectoryExists(AJob->DVDAudioPath())) ACmdLine << audioName;
    if (VMDirectoryExists(AJob->FilesPath())) ACmdLine << filesName;
    return true;
}

void TVMMakeISO::CorrectFileDates(const QString& APrefix, TmiJob* AJob, TDateTime ALower, TDateTime AUpper)
{
    VMLogObject(this, APrefix + u"mkisofs向けの日付補正開始"_s);
    // The paths are collected before the first date is changed, which also gives the total for the
    // "(3/12)" counters in the log.
    QStringList files;
    if (!AJob->FilesPath().isEmpty()) {
        // Links are left alone: a date set through one would change a file outside the folder.
        QDirIterator it(AJob->FilesPath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
    }
    const qsizetype count = files.size();
    for (qsizetype f = 0; f < count; ++f) {
        const QString& path = files[f];
        const QString number = u"(%1/%2)"_s.arg(f + 1).arg(count);
        TDateTime created = 0;
        TDateTime modified = 0;
        const bool read = VMGetFileTimes(path, created, modified);
        VMLogObject(this, APrefix + u"日付補正"_s + number + u" 取得 "_s + VMShopTrueFalse(read) + u" -> "_s + path);
        if (!read) continue;
        // The lower limit itself is in range, the upper one is not.
        auto outOfRange = [&](TDateTime AValue) { return AValue >= AUpper || AValue < ALower; };
        // A creation time the file system does not keep reads as 0.
        const bool createdErr = created != 0 && outOfRange(created);
        // A file whose creation time alone is out of range is logged but not written. When the
        // last-write time is out of range it becomes the current time, and a bad creation time is
        // replaced in the same call.
        const bool modifiedErr = outOfRange(modified);
        if (!createdErr && !modifiedErr) continue;
        // Only the last-write time can be set here, and only it reaches the image.
        const TDateTime now = VMQDateTimeToDateTime(QDateTime::currentDateTime());
        const bool set = modifiedErr && VMSetFileTimes(path, createdErr ? now : created, now);
        VMLogObject(this, APrefix + u"日付補正"_s + number + u" 設定 "_s + VMShopTrueFalse(set) + u" (CDErr:"_s
                              + VMShopTrueFalse(createdErr) + u" UDErr:"_s + VMShopTrueFalse(modifiedErr) + u")-> "_s + path);
    }
    VMLogObject(this, APrefix + u"mkisofs向けの日付補正完了"_s);
}

bool TVMMakeISO::Make()
{
    VMLogObject(this, u"Make"_s, TVMLogType::ltStart);
    // Nothing has been touched at this point, so images of an earlier run survive this refusal.
    if (FJobs.Count() == 0 || !VMFileExists(FExePath)) {
        VMLogObject(this, u"Make:False"_s, TVMLogType::ltEnd);
        return false;
    }
    // File dates from noon of 1899-12-30 up to the end of 2037 are kept.
    const TDateTime lower = VMQDateTimeToDateTime(QDateTime(QDate(1899, 12, 30), QTime(12, 0)));
    const TDateTime upper = VMQDateTimeToDateTime(QDateTime(QDate(2038, 1, 1), QTime(0, 0)));

    // Clears what an earlier run left behind; a cancel from that run would otherwise end the first
    // job at once.
    FJobs.ResetAllStatus();
    FIsCancel = false;
    bool result = true;
    const int count = FJobs.Count();
    // The first failed job ends the loop, and the jobs after it keep stNone.
    for (int i = 0; i < count && result; ++i) {
        TmiJob* job = FJobs.Items(i);
        const QString prefix = u"MK(%1/%2):"_s.arg(i + 1).arg(count);
        VMLogObject(this, prefix + u"VolumeLabel \t-> "_s + job->VolumeLabel);
        VMLogObject(this, prefix + u"OutputPath \t-> "_s + job->OutputPath);
        VMLogObject(this, prefix + u"FilesPath \t\t-> "_s + job->FilesPath());
        VMLogObject(this, prefix + u"DVDVideoPath -> "_s + job->DVDVideoPath());
        VMLogObject(this, prefix + u"DVDAudioPath -> "_s + job->DVDAudioPath());
        VMLogObject(this, prefix + u"TempRootPath -> "_s + FTempRootPath);

        // Needed for each job, because the end of the previous one deleted the folder.
        if (!FTempRootPath.isEmpty()) VMForceDirectories(FTempRootPath);
        job->Status = TmiJobStatus::stWorkInProgress;
        FLastReceiveIsPercent = false;
        auto io = std::make_unique<TVMConsoleIO>();
        io->EnableKill = true;
        io->TerminateInterval = MakeISOTerminateIntervalMs;
        io->OnReceiveError = [this](TVMConsoleIO* ASender, const QString& AText) { OnReceive(ASender, AText); };
        // Must be set before the program starts: OnReceive drops text that arrives without a
        // current job.
        FCurrentJob = job;

        CorrectFileDates(prefix, job, lower, upper);

        bool failed = false;
        QStringList cmdLine;
        QString curPath;
        const QString output = QFileInfo(job->OutputPath).absoluteFilePath();
        // mkisofs writes beside the image under a name of its own; the image takes its name
        // only once the run has succeeded, so that a cut-short run leaves none.
        const QString partial = output + u".part"_s;
        if (!BuildCommandLine(job, partial, cmdLine, curPath)) {
            VMLogObject(this, prefix + u"コマンドライン生成に失敗"_s);
            failed = true;
        } else {
            VMLogObject(this, prefix + u"コマンドライン -> "_s + MakeISOCommandText(cmdLine));
            VMForceDirectories(QFileInfo(output).absolutePath());
            // The old image has to go because QFile::rename does not replace an existing file. An
            // old ".part" file has to go too, or it could be taken for the result of this run.
            VMDeleteFile(output);
            VMDeleteFile(partial);
            VMLogObject(this, prefix + u"コマンドライン実行パス -> "_s + curPath);
            VMLogObject(this, prefix + u"ISO出力先ファイル -> "_s + job->OutputPath);
            VMLogObject(this, prefix + u" FileExists -> "_s + VMShopTrueFalse(VMFileExists(output)) + u" DirExistsA -> "_s
                                  + VMShopTrueFalse(VMDirectoryExists(QFileInfo(output).absolutePath()))
                                  + u" DirExistsB -> "_s + VMShopTrueFalse(VMDirectoryExists(FTempRootPath)));
            if (!io->RunProcess(cmdLine, curPath, false)) {
                VMLogObject(this, prefix + u"コマンドライン実行に失敗"_s);
                failed = true;
            } else {
                auto nowText = [] { return VMDateTimeToStr(VMQDateTimeToDateTime(QDateTime::currentDateTime())); };
                VMLogObject(this, prefix + u"コマンドライン実行に成功 -> "_s + nowText());
                // The wait hands the output over on this thread, where the progress handler
                // may cancel.
                while (!io->WaitForEnd(MakeISOPollMs) && !FIsCancel) {
                }
                // The runner stops running only after it has handed over all of the error
                // output, so no summary can arrive later.
                VMLogObject(this, prefix + u"コマンドライン終了 -> "_s + nowText());
            }
        }

        // Made: mkisofs ended normally with status 0 after its closing summary, and left an
        // image that is not empty. A percent line says nothing about the end of the run.
        auto imageMade = [&] {
            const QFileInfo image(partial);
            return !failed && !io->IsRunning() && io->ExitCode() == 0 && job->Status == TmiJobStatus::stComplete
                   && image.isFile() && image.size() > 0;
        };
        // Cancel is tested first, so a job cancelled in its last progress call counts as cancelled
        // even if its image is complete.
        if (FIsCancel) {
            VMLogObject(this, prefix + u"キャンセル終了:"_s + job->StdErr);
            job->Status = TmiJobStatus::stIncomplete;
            // The rename is tried only after imageMade has held, and a failed rename counts as a
            // failed job.
            failed = true;
        } else if (!imageMade() || !QFile::rename(partial, output)) {
            VMLogObject(this, prefix + u"エラー終了:"_s + job->StdErr);
            job->Status = TmiJobStatus::stIncomplete;
            failed = true;
        } else {
            VMLogObject(this, prefix + u"正常終了:"_s + job->StdErr);
        }
        if (failed) {
            // The program must be gone before its file is deleted, or it could still be writing to
            // it.
            io->StopProcess();
            io->WaitForEnd();
            // A closing summary handed over while the program was being stopped changes nothing.
            job->Status = TmiJobStatus::stIncomplete;
            VMDeleteFile(partial);
            FJobs.DeleteAllISOFile();
            result = false;
        }
        // The runner goes first, since its handler uses FCurrentJob and the program may read the
        // sort file in the temporary folder.
        io.reset();
        if (!FTempRootPath.isEmpty()) VMDeleteDirectory(FTempRootPath, false);
        FCurrentJob = nullptr;
    }
    VMLogObject(this, u"Make:"_s + VMShopTrueFalse(result), TVMLogType::ltEnd);
    return result;
}

void TVMMakeISO::OnReceive(TVMConsoleIO*, const QString& AText)
{
    // Reads one piece of error output: all of it is added to StdErr, then its lines are searched
    // for percentages and the closing summary.
    if (!FCurrentJob) return;
    QString text = AText;
    // All three line ends become CR LF. The pair is reduced first, so that it does not turn into
    // two breaks; a lone CR, used to redraw a progress line, also ends a line.
    text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n').replace(u"\n"_s, u"\r\n"_s);
    const QStringList lines = text.split(u"\r\n"_s, Qt::SkipEmptyParts);
    if (lines.isEmpty()) return;
    FCurrentJob->StdErr += text;
    FLastReceiveIsPercent = false;

    // The handler gets FIsCancel by reference, and setting it ends the wait loop in Make.
    auto report = [this](int ANow) {
        if (OnProgress) OnProgress(this, ANow, 100, FCurrentJob, FIsCancel);
    };
    static const QRegularExpression decimal(u"^[0-9]+(\\.[0-9]+)?$"_s);
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.count(u'%') == 1) {
            // "10.03% done" gives "10.03" and reports 10. A line with other text before the sign,
            // or with two signs, is no progress.
            const QString number = line.left(line.indexOf(u'%'));
            if (decimal.match(number).hasMatch()) {
                FLastReceiveIsPercent = true;
                // The cap comes before the conversion, because turning a double beyond the int
                // range into an int is undefined.
                report(int(std::min(std::trunc(number.toDouble()), double(std::numeric_limits<int>::max()))));
            }
        } else if (line.startsWith(u"Total translation table size:"_s)) {
            VMLogObject(this, u"OnReceive:Received Complete Message."_s);
            // One of the conditions Make sets for success; the exit code and the image file are
            // still checked there.
            FCurrentJob->Status = TmiJobStatus::stComplete;
            report(100);
            break;
        }
    }
}

void VMMakeISOReceive(TVMMakeISO& AMaker, TmiJob* AJob, const QString& AText)
{
    // The job that was current is put back afterwards, so a call during a run does not redirect
    // the output that follows. AJob's StdErr and Status change as in a real run.
    TmiJob* const running = AMaker.FCurrentJob;
    AMaker.FCurrentJob = AJob;
    AMaker.OnReceive(nullptr, AText);
    AMaker.FCurrentJob = running;
}
