#pragma once
// ISO images made by mkisofs: a list of jobs, each an output file and up to three source
// folders (plain files, a DVD-Video folder, a DVD-Audio folder), run one after another
// through a console runner with progress and cancellation. File dates out of mkisofs's
// range are corrected first; a DVD-Video source gets a sort file that puts the DVD files
// on the disc in their fixed order. All or nothing: when a job fails, every job's image
// is deleted.

#include "VMTypes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TVMConsoleIO;
class TVMMakeISO;
class TmiJob;

enum class TmiJobStatus { stNone, stWorkInProgress, stComplete, stIncomplete };

using TmiMakeProgressEvent =
    std::function<void(TVMMakeISO* ASender, int ANow, int AMax, TmiJob* AJob, bool& AIsCancel)>;

class TmiJob
{
public:
    explicit TmiJob(TVMMakeISO* AOwner) : FOwner(AOwner) {}
    TmiJob(const TmiJob&) = delete;
    TmiJob& operator=(const TmiJob&) = delete;

    TVMMakeISO* Owner() const { return FOwner; }
    QString VolumeLabel;  // none when empty
    QString OutputPath;   // the ISO file to write
    bool UDF = false;     // add a UDF file system
    bool DVDSort = true;  // write the sort file for the DVD-Video folder
    // The source folders: a value is taken only when it differs and names an existing
    // folder; kept with a trailing delimiter.
    const QString& FilesPath() const { return FFilesPath; }
    void SetFilesPath(const QString& AValue);
    const QString& DVDVideoPath() const { return FDVDVideoPath; }
    void SetDVDVideoPath(const QString& AValue);
    const QString& DVDAudioPath() const { return FDVDAudioPath; }
    void SetDVDAudioPath(const QString& AValue);
    // StdIn and StdOut are only cleared; StdErr collects mkisofs's error output of the run.
    QString StdIn, StdOut, StdErr;
    TmiJobStatus Status = TmiJobStatus::stNone;

private:
    TVMMakeISO* FOwner;
    QString FFilesPath, FDVDVideoPath, FDVDAudioPath;
};

class TmiJobs
{
public:
    explicit TmiJobs(TVMMakeISO* AOwner) : FOwner(AOwner) {}
    ~TmiJobs();
    TmiJobs(const TmiJobs&) = delete;
    TmiJobs& operator=(const TmiJobs&) = delete;

    TmiJob* Add();
    int Count() const { return int(FItems.size()); }
    TmiJob* Items(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    // Every job back to stNone with its StdIn, StdOut and StdErr emptied.
    void ResetAllStatus();
    // Deletes every job's output file.
    void DeleteAllISOFile();
    // Frees every job, last first.
    void FreeItems();

private:
    TVMMakeISO* FOwner;
    std::vector<std::unique_ptr<TmiJob>> FItems;
};

class TVMMakeISO
{
public:
    TVMMakeISO();
    // Deletes the temporary root folder.
    ~TVMMakeISO();
    TVMMakeISO(const TVMMakeISO&) = delete;
    TVMMakeISO& operator=(const TVMMakeISO&) = delete;

    const QString& MkisofsExePath() const { return FExePath; }
    // Taken only when it differs and the file exists; kept absolute.
    void SetMkisofsExePath(const QString& AValue);
    const QString& TempRootPath() const { return FTempRootPath; }
    // A new value: the old folder is deleted, the new one (kept absolute; never the
    // file-system root) emptied and made.
    void SetTempRootPath(const QString& AValue);
    TmiJobs& Jobs() { return FJobs; }
    TmiMakeProgressEvent OnProgress;

    // Runs every job; true when all made their image.
    bool Make();
    // The arguments (program first) and the working folder of one job.
    bool BuildCommandLine(TmiJob* AJob, QStringList& ACmdLine, QString& ACurPath);
    void Clear();

private:
    friend void VMMakeISOReceive(TVMMakeISO& AMaker, TmiJob* AJob, const QString& AText);
    // As above, with AImage (absolute) as the file mkisofs writes.
    bool BuildCommandLine(TmiJob* AJob, const QString& AImage, QStringList& ACmdLine, QString& ACurPath);
    // The error-output handler of the runner: progress and the closing summary.
    void OnReceive(TVMConsoleIO* ASender, const QString& AText);
    // Brings the dates of the job's plain files into mkisofs's range.
    void CorrectFileDates(const QString& APrefix, TmiJob* AJob, TDateTime ALower, TDateTime AUpper);

    QString FExePath;
    QString FTempRootPath;
    bool FIsCancel = false;
    bool FLastReceiveIsPercent = false;
    TmiJobs FJobs{this};
    TmiJob* FCurrentJob = nullptr;
};

// Hands AText to AMaker's reading of mkisofs's error output as if AJob were running.
void VMMakeISOReceive(TVMMakeISO& AMaker, TmiJob* AJob, const QString& AText);
