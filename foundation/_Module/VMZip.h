#pragma once
// Zip archives: the system's one way to make and read them.
//
// Entries are deflated at the chosen level or stored; with a password (trimmed; blank
// means none) every entry is encrypted with traditional PKWARE encryption. Entry names
// are made with "\" between folders ("B\Sub\y.jpg") and stored with "/" ("B/Sub/y.jpg"),
// as zip readers expect; either separator is accepted when reading. A name is stored in
// CP932 without the UTF-8 flag when CP932 holds it, else in UTF-8 with the flag. Two
// sources never share one entry name: adding the second fails. With a volume size the
// archive is split into "<archive>.001", "<archive>.002", ..., each at most that size;
// renamed to the ".z01" ... ".zip" convention the set reads in other zip tools. A split
// archive is opened by the name of its first volume.
//
// Calling order: NewZip, AddFiles/AddStream (any number), SaveZip, CloseZip; OpenZip,
// ExtractFiles (any number), CloseZip; or TestZip alone. No operation throws: failures
// are logged (★) and answered with false.
//
// Extraction refuses archives whose entries would leave the target folder (absolute
// names, ".." parts) or are links; nothing is written then. Each file is written whole
// (a temporary file renamed over the target), so a failed entry never leaves half a file.
//
// One thread at a time; the events run on the calling thread. Without the matching
// progress event the calling thread's messages are pumped while the work goes on.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QIODevice;
class TVMZipCore;
struct TVMZipSaved;

enum class TzpCompressionLevel { clStore, clFastest, clNormal, clMaximum };

class TVMZip;

// AProgress: the operation's overall progress in percent (0 to 100); AFileName: the file
// being processed. Setting ACancel stops the operation, which then fails.
using TzpProgress = std::function<void(TVMZip* ASender, double AProgress, const QString& AFileName, bool& ACancel)>;
// Asked before an existing file is replaced while extracting without AutoOverWrite:
// AConfirm true replaces it (or writes ANewFile instead, when the event changes it).
using TzpConfirmOverwrite =
    std::function<void(TVMZip* ASender, const QString& AFileName, QString& ANewFile, bool& AConfirm)>;

class TVMZip
{
public:
    TVMZip();
    ~TVMZip();
    TVMZip(const TVMZip&) = delete;
    TVMZip& operator=(const TVMZip&) = delete;

    // Extraction replaces existing files (default true). Without it OnOverwrite decides;
    // without that event existing files are kept.
    bool AutoOverWrite() const { return FAutoOverWrite; }
    void SetAutoOverWrite(bool AValue) { FAutoOverWrite = AValue; }
    // The folder for temporary files; TestZip needs one that exists or can be made.
    const QString& TempDir() const { return FTempDir; }
    void SetTempDir(const QString& AValue) { FTempDir = AValue; }

    const TzpProgress& OnZipProgress() const { return FOnZipProgress; }
    void SetOnZipProgress(TzpProgress AValue) { FOnZipProgress = std::move(AValue); }
    const TzpProgress& OnUnZipProgress() const { return FOnUnZipProgress; }
    void SetOnUnZipProgress(TzpProgress AValue) { FOnUnZipProgress = std::move(AValue); }
    const TzpProgress& OnTestZipProgress() const { return FOnTestZipProgress; }
    void SetOnTestZipProgress(TzpProgress AValue) { FOnTestZipProgress = std::move(AValue); }
    const TzpConfirmOverwrite& OnOverwrite() const { return FOnConfirmOverwrite; }
    void SetOnOverwrite(TzpConfirmOverwrite AValue) { FOnConfirmOverwrite = std::move(AValue); }

    // The volumes that the last SaveZip wrote, in order (empty for an archive in one file).
    const QStringList& SavedFiles() const { return FSavedFiles; }

    // Starts a new archive AZipFile (an existing file of that name is deleted first; older
    // volumes are not). AVolumeSize > 0 splits it into volumes of that size (at least
    // 64 KiB). False when the archive cannot be created.
    bool NewZip(const QString& AZipFile, const QString& APassword, qint64 AVolumeSize,
                TzpCompressionLevel ACompressionLevel);
    // Opens an archive, or a split one by its first volume ("<archive>.001"). False at once,
    // without a log line, when the file does not exist; false for a broken archive. AMode
    // (the caller's file mode) is accepted for compatibility: archives are only read.
    bool OpenZip(const QString& AZipFile, const QString& APassword, quint16 AMode);
    // Opens an archive held in a stream (not owned; it must stay open until CloseZip).
    bool OpenZip(QIODevice* AZipStream, const QString& APassword);
    // Closes the archive; an archive started by NewZip and not saved is discarded.
    void CloseZip();
    // Opens the archive, reads every entry through its CRC-32 and closes it. False when it
    // does not open, when TempDir cannot be made (the archive stays open then), when an
    // entry is encrypted and the password is wrong, or when an entry is broken. The archive
    // that this object's last SaveZip wrote, tested with the password it was written with,
    // is opened (its end records and central directory read) and its files are read back
    // and checked against the size and CRC-32 of the bytes written to them: every entry's
    // CRC-32 was taken from its content on the way in. When the files differ from what was
    // written, every entry is read through its CRC-32 as for any other archive.
    bool TestZip(const QString& AZipFile, const QString& APassword);
    // Writes the archive started by NewZip with everything added.
    bool SaveZip();
    // Adds a file, or every file of a folder tree (hidden and system files left out),
    // below the folder ABaseDir inside the archive (empty: the root). A file whose name
    // matches AExcludeMask, or a hidden file when ASearchAttr lacks faHidden, is skipped.
    // AMask is passed on and selects nothing. False, without a log line, when the path is
    // neither a file nor a folder; false when a file cannot be read, when its entry name is
    // taken by another file or stream, or when no archive is open. The same file added
    // again is in already.
    bool AddFiles(const QString& AFileOrDir, const QString& ABaseDir, const QString& AMask, qint32 ASearchAttr,
                  const QString& AExcludeMask);
    // Adds the stream's whole content (read from its start now) as the entry AName below
    // ABaseDir; false when that entry name is taken.
    bool AddStream(QIODevice* AStream, const QString& AName, const QString& ABaseDir);
    // Extracts the entries matching AMask ("*": all) into ADir, made when missing.
    bool ExtractFiles(const QString& ADir, const QString& AMask);
    // Size of the open archive (all volumes); while writing, the bytes written so far.
    qint64 ZipSize() const;

private:
    bool AddFilesInner(const QString& AFileOrDir, const QString& ABaseDir, const QString& AMask, qint32 ASearchAttr,
                       const QString& AExcludeMask, QStringList& AChain);
    bool AddOneFile(const QString& AFile, qint32 ASearchAttr, const QString& AExcludeMask);
    QString StoreName(const QString& AProposed, const QString& AFullPath);
    void SetDestDir(const QString& ABaseDir);
    void SetOriginal(const QString& AZipFile);
    bool Progress(const TzpProgress& AEvent, double APercent);
    enum class TSavedTest { Differs, Matches, Cancelled };
    TSavedTest TestSaved();
    void FileFailure(const QString& AFile, const QString& AMessage, int ACode, int ANative);

    std::unique_ptr<TVMZipCore> FCore;
    std::unique_ptr<TVMZipSaved> FSaved;  // what the last SaveZip wrote
    bool FAutoOverWrite = true;
    QString FNowFile;
    QString FDestDir;
    QString FSourceDir;
    bool FSourceDirExists = false;
    QString FTempDir;
    TzpProgress FOnZipProgress;
    TzpProgress FOnUnZipProgress;
    TzpProgress FOnTestZipProgress;
    TzpConfirmOverwrite FOnConfirmOverwrite;
    QStringList FSavedFiles;
    QString FOriginalDir;
    QString FOriginalName;
    bool FFailed = false;
};
