#pragma once
// The FTP client of the order server's FTP area, over libcurl's FTP: one easy handle per client,
// so the control connection is kept between commands. Folders are listed with MLSD; MKD, RMD,
// DELE, SIZE, FEAT, TYPE and SITE CHMOD go as quote commands whose replies arrive through the
// header callback; every path goes to the server absolute (no CWD by the engine), relative
// paths being taken against CurrentDir.
//
// Every public operation catches its errors, writes an exclamation line without section and
// returns false, none or NaN; only GetFileSize lets a refused SIZE through. One thread at a
// time; events run on that thread. The password is never logged.

#include "VMTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QByteArray;
class QIODevice;
class TVMFTP;
class TVMFTPEngine;

enum class TVMFTPType { ptUpload, ptDownload, ptRetry };
enum class TVMFTPState { vmBegin, vmRunning, vmEnd, vmRetry };

using TVMFTPOnProgressEvent = std::function<void(TVMFTP* ASender, TVMFTPType AType, TVMFTPState AState,
                                                 qint64 ACount, qint64 ACountMax, const QString& AFile)>;
// ALocalCheckSum: MD5 of the local data, 32 lower-case hexadecimal digits.
using TVMFTPOnVerifyEvent = std::function<void(TVMFTP* ASender, const QString& ARemoteFile,
                                               const QString& ALocalCheckSum, qint64 ARemoteSize,
                                               bool& AVerifyResult)>;
using TVMFTPOnDisplayEvent = std::function<void(TVMFTP* ASender, const QString& AMessage)>;

enum class TVMFTPItemType { itFile, itDirectory, itOther };

// One entry of an MLSD listing; ModifiedDate is local time (NaN when the server gave none
// or a bad one), Size -1 when not given.
struct TVMFTPListItem
{
    QString FileName;
    TVMFTPItemType ItemType = TVMFTPItemType::itOther;
    qint64 Size = -1;
    TDateTime ModifiedDate;
};
using TVMFTPListItems = std::vector<TVMFTPListItem>;

// Parses an MLSD listing ("fact=value;...; name" per line, CR LF or LF). "cdir" and "pdir"
// entries are left out; "modify" (UTC, "YYYYMMDDHHMMSS[.fff]") becomes local time. False for
// a line without facts or name.
bool VMParseMLSD(const QByteArray& AListing, TVMFTPListItems& AItems);

// A name from a listing or from the server that may become part of a path: not empty, not
// "." or "..", and without "/", "\" or control characters.
bool VMIsSafeRemoteName(const QString& AName);

// The readers of the server's single-line replies. A reply line as the client keeps it: the
// bytes as UTF-8 without the line break at their end.
QString VMFTPReplyLine(const QByteArray& ARaw);
// The folder of the last "257" reply that quotes a non-empty one; ADefault when none does.
QString VMFTPFolderOfReplies(const QStringList& AReplies, const QString& ADefault);
// A FEAT answer ("211-" ... "211 ") that lists MLST.
bool VMFTPRepliesListMLST(const QStringList& AReplies);
// The size of the last "213 " reply; false when there is none or it is no number of 0 or more.
bool VMFTPSizeOfReplies(const QStringList& AReplies, qint64& ASize);

class TVMFTP
{
public:
    TVMFTP();
    virtual ~TVMFTP();
    TVMFTP(const TVMFTP&) = delete;
    TVMFTP& operator=(const TVMFTP&) = delete;

    // --- Settings
    // Host name or address, optionally ":" and a port (default 21).
    QString HostAddress() const;
    void SetHostAddress(const QString& AValue);
    QString UserID() const;
    void SetUserID(const QString& AValue);
    QString UserPassword() const;
    void SetUserPassword(const QString& AValue);
    bool PassiveMode() const;
    void SetPassiveMode(bool AValue);
    int MaxRetry() const { return FMaxRetry; }
    void SetMaxRetry(int AValue) { FMaxRetry = AValue; }
    void* Data() const { return FData; }
    void SetData(void* AValue) { FData = AValue; }
    const TVMFTPOnProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(const TVMFTPOnProgressEvent& AValue) { FOnProgress = AValue; }
    const TVMFTPOnVerifyEvent& OnVerifyFile() const { return FOnVerifyFile; }
    void SetOnVerifyFile(const TVMFTPOnVerifyEvent& AValue) { FOnVerifyFile = AValue; }
    const TVMFTPOnDisplayEvent& OnDisplay() const { return FOnDisplay; }
    void SetOnDisplay(const TVMFTPOnDisplayEvent& AValue) { FOnDisplay = AValue; }
    bool CustomVerify() const { return bool(FOnVerifyFile); }
    // The working directory (absolute, "/" at login); empty when not connected.
    QString CurrentDir() const;
    // The engine's last server reply line.
    QString LastCmdResult() const;
    // The last Connect found FEAT, MLST or TYPE I missing; cleared by Disconnect.
    bool IsNotSupportServer() const { return FIsNotSupportServer; }

    // --- Connection
    bool Connect();
    void Disconnect();
    bool IsActive() const;
    void Cancel() { FCancel = true; }

    // --- Folders and files
    bool ChangeDir(const QString& ARemotePath);
    // The listing of a folder; nullptr on failure.
    std::unique_ptr<TVMFTPListItems> List(const QString& ARemotePath);
    bool Exists(const QString& ARemotePath);
    bool MakeDir(const QString& ARemotePath);
    bool MakeBlankFile(const QString& ARemotePath);
    bool Delete(const QString& ARemotePath);
    TDateTime GetModifiedDate(const QString& ARemotePath);
    bool SetPermission(const QString& ARemotePath, const QString& APermission);
    static QString GetParentPath(const QString& ARemotePath);
    // The sizes of the files below the folder; stops at the largest 64-bit value. Like
    // Delete and GetTree it follows at most 64 folder levels: a deeper folder is logged
    // and counts nothing here, and makes Delete and GetTree fail.
    qint64 GetTreeSize(const QString& ARemotePath);
    bool VerifyFile(const QString& ALocalFile, const QString& ARemoteFile);
    // SIZE; 0 when not connected. A refused SIZE or an answer that is no number raises.
    qint64 GetFileSize(const QString& ARemoteFile);

    // --- Transfers
    bool PutFile(const QString& ALocalFile, const QString& ARemoteName, const QString& APermission = {});
    bool PutTree(const QString& ALocalPath, const QString& ARemotePath);
    bool GetFile(const QString& ARemoteName, const QString& ALocalFile);
    bool GetStream(const QString& ARemoteName, QIODevice* AStream);
    bool GetTree(const QString& ARemotePath, const QString& ALocalPath);

private:
    friend class TVMFTPEngine;
    struct TTarget;

    void NewEngine();
    QString Absolute(const QString& APath) const;
    void Push(const QString& ARemote, const QString& ALocal, QIODevice* AStream);
    void Pop();
    const TTarget* Top() const;
    void Quote(const QString& ACommand);

    // ADepth: folder levels below the first folder of the operation.
    bool DeleteDirectory(const QString& APath, int ADepth);
    qint64 TreeSize(const QString& ARemotePath, int ADepth);
    bool PutTreeLoop(const QString& ALocalPath, const QString& ARemotePath);
    bool GetTreeLoop(const QString& ARemotePath, const QString& ALocalPath, const QString& ALocalRoot, int ADepth);
    QString StoreName(const QString& ALocalFile, const QString& ARemoteName) const;
    QString FetchName(const QString& ARemoteName) const;

    // One attempt each; a failure raises.
    void UploadAttempt(const QString& ALocalFile, const QString& ARemote);
    void DownloadAttempt(const QString& ARemote, const QString& ALocalFile, QIODevice* AStream);
    // Runs the attempts; AReconnect: the PutFile way (reconnect, retry line).
    void RunAttempts(const std::function<void()>& AAttempt, bool AReconnect, const QString& AStartDir);
    bool PutTreeFile(const QString& ALocalFile, const QString& ARemote);
    bool GetTreeFile(const QString& ARemote, const QString& ALocalFile);

    bool VerifyUploaded(const QString& ALocalFile, const QString& ARemote);
    bool VerifyDownloaded(const QString& ARemote, const QString& ALocalFile, QIODevice* AStream);
    bool AskVerify(const QString& ARemote, const QString& AMD5, qint64 ASize);

    void BeforeTransfer(TVMFTPType AType, qint64 ASize);
    void AfterTransfer(bool AVerified, const QString& ARemote);
    bool EngineProgress(qint64 ANow);  // false: abort
    void RetryNotice();
    void DoProgress(TVMFTPType AType, TVMFTPState AState, qint64 ACount, qint64 ACountMax);
    void Display(const QString& AMessage);

    std::unique_ptr<TVMFTPEngine> FEngine;
    bool FTargetIsTree = false;
    bool FCancel = false;
    bool FProgressing = false;
    int FMaxRetry = 5;
    void* FData = nullptr;
    std::vector<std::unique_ptr<TTarget>> FWorks;
    bool FVerify = false;
    bool FVerifying = false;
    TVMFTPType FProgressType = TVMFTPType::ptUpload;
    qint64 FProgressFileCountMax = 0;
    QString FProgressLocalFileMD5;
    qint64 FProgressTreeFile = 0;
    qint64 FProgressTree = 0;
    TVMFTPOnProgressEvent FOnProgress;
    TVMFTPOnVerifyEvent FOnVerifyFile;
    TVMFTPOnDisplayEvent FOnDisplay;
    bool FIsNotSupportServer = false;
    QString FCurrentDir;
    qint64 FLastReported = -1;
};
