// Share and goods downloads and server mail of the station registry.

#include "VMKioskManager.h"

#include "VERarChecksum.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarString.h"
#include "VMBuildConstants.h"
#include "VMKioskServer.h"
#include "VMNetLib.h"
#include "VMZip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The log texts of one download loop.
struct TDownloadTexts
{
    bool MakeFolder;  // create the folder of each local path
    QString LoopStart;
    QString Delete;
    QString Create;
    QString CreateOK;
    QString CreateNG;
    QString Download;
    QString DownloadParamError;
    QString DownloadNG;
    QString DownloadOK;
};

using TLogLine = std::function<void(const QString& AMessage)>;

// Guards the calls below that need a script address and password; a null station simply gives
// false, so callers need no null test of their own.
bool HasEndpoint(const TcmKioskData* AKD)
{
    return AKD && !AKD->HttpURL().isEmpty() && !AKD->ScriptPassword().isEmpty();
}

// Reads the station without a null test, so call it only after HasEndpoint has passed. The ID is
// padded to two digits: 7 gives "KD:07", 123 stays "KD:123".
QString StationText(const TcmKioskData* AKD)
{
    return u"KD:%1"_s.arg(AKD->ID(), 2, 10, QChar(u'0'));
}

// The entries are filled by position, so their order must follow the fields of TDownloadTexts; two
// swapped texts would still compile. MakeFolder is false because DownloadShareData creates the
// single work folder itself.
const TDownloadTexts& ShareTexts()
{
    static const TDownloadTexts texts{
        false,
        u"DSD ダウンロードループ開始:"_s,
        u"DSD ローカルファイル削除:"_s,
        u"DSD ローカルファイル作成:"_s,
        u"DSD ローカルファイル作成 OK"_s,
        u"DSD ローカルファイル作成 NG:"_s,
        u"DSD 共有ファイルダウンロード:"_s,
        u"DAISD 共有ファイルダウンロード NG - ParamError :"_s,
        u"DAISD 共有ファイルダウンロード NG :"_s,
        u"DAISD 共有ファイルダウンロード OK"_s,
    };
    return texts;
}

// MakeFolder is true here because each goods file brings its own local path, whose folder may not
// exist yet.
const TDownloadTexts& GoodsTexts()
{
    static const TDownloadTexts texts{
        true,
        u"DGD ダウンロードループ開始:"_s,
        u"DGD ローカルファイル削除:"_s,
        u"DGD ローカルファイル作成:"_s,
        u"DGD ローカルファイル作成 OK"_s,
        u"DGD ローカルファイル作成 NG:"_s,
        u"DGD ファイルダウンロード:"_s,
        u"DGD ファイルダウンロード NG - ParamError :"_s,
        u"DGD ファイルダウンロード NG :"_s,
        u"DGD ファイルダウンロード OK"_s,
    };
    return texts;
}

// Fetches every address into its local path (an empty path: a name that was refused). A
// local file of the server's size counts as fetched, unless it lay there before the call
// and AFetchAgain says so.
bool DownloadFiles(const QStringList& AURLs, const QStringList& ALocalPaths, const QList<qint64>& ASizes,
                   TcmKioskHTTPProgress& AProgress, const TcmKioskServerProgressEvent& AEvent, bool& ACancel,
                   const TDownloadTexts& ATexts, const TLogLine& ALog,
                   const std::function<bool(const QString&)>& AFetchAgain)
{
    // Paths finished during this call. They may be reused even where AFetchAgain asks for a new
    // fetch, so two addresses with the same local path and size cost one transfer.
    QSet<QString> written;
    // ALocalPaths is indexed directly and must hold an entry for each address; ASizes may be
    // shorter, as a missing size becomes -1.
    for (qsizetype i = 0; i < AURLs.size(); ++i) {
        const QString& url = AURLs[i];
        const QString& local = ALocalPaths[i];
        const qint64 size = ASizes.value(i, -1);
        ALog(ATexts.LoopStart + url);
        if (ATexts.MakeFolder && !local.isEmpty())
            VMForceDirectories(QFileInfo(local).absolutePath());

        // An empty path is never reusable and so reaches the refusal below. The size test still
        // applies to a path written in this call: if a second address maps to it with another
        // size, the file is deleted and fetched again.
        const bool reusable = !local.isEmpty() && (written.contains(local) || !AFetchAgain(local));
        if (reusable && VMFileExists(local) && VMGetFileSize(local) == size) {
            // The total was summed over all addresses, so a skipped file's bytes are credited
            // here; otherwise the progress would stop short of the maximum.
            AProgress.FHTTPProgressNow += size;
            // No transfer runs for a skipped file, so none of the HTTP callbacks fires and the
            // event has to be raised by hand.
            if (AEvent) {
                bool stop = false;
                AEvent(TcmKioskWorkMode::wmDownload, QString(), AProgress.FHTTPProgressNow,
                                AProgress.FHTTPProgressMax, stop);
                if (stop) ACancel = true;
            }
            // Tested even when this event did not ask to stop, because the callback set by
            // WireProgress may have raised the flag during an earlier transfer.
            if (ACancel) return false;
            continue;
        }

        // One refused name fails the whole download; files fetched before it stay on disk.
        if (local.isEmpty()) {
            ALog(ATexts.CreateNG + u"unsafe file name: "_s + url);
            return false;
        }
        ALog(ATexts.Delete + local);
        VMDeleteFile(local);
        ALog(ATexts.Create + local);
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            ALog(ATexts.CreateNG + file.errorString());
            return false;
        }
        ALog(ATexts.CreateOK);
        // Per-file progress state, set anew before each transfer; the running sum in
        // FHTTPProgressNow is not reset here.
        AProgress.FHTTPProgressTargetMax = size;
        AProgress.FHTTPProgressNowSetted = false;

        ALog(ATexts.Download + url);
        const TVMHttpResult fetched = VMHttpGetWithoutFileName(
            url, nullptr, &file, -1,
            [&AProgress](TVMHTTP* ASender, TWorkMode AMode, qint64 AMax) {
                AProgress.HTTPDoBeginWork(ASender, AMode, AMax);
            },
            [&AProgress](TVMHTTP* ASender, TWorkMode AMode, qint64 ACount) {
                AProgress.HTTPDoWork(ASender, AMode, ACount);
            },
            [&AProgress](TVMHTTP* ASender, TWorkMode AMode) { AProgress.HTTPDoEndWork(ASender, AMode); });
        // Closing flushes the buffered data, so a later size check or the unpacking sees the
        // complete file.
        file.close();
        const QString status = u"%1 - %2"_s.arg(VMLastResponseCode()).arg(VMLastResponseText());
        // A request that was never sent gets its own log text; any other result but success is
        // logged as a failed download. Both end the loop.
        if (fetched == hrNotSent) {
            ALog(ATexts.DownloadParamError + status);
            return false;
        }
        if (fetched != hrSuccess) {
            ALog(ATexts.DownloadNG + status);
            return false;
        }
        ALog(ATexts.DownloadOK);
        written.insert(local);
    }
    return true;
}

// The progress object of one download call: reports go to the registry's event, and a
// cancel there is remembered for the loop.
void WireProgress(TcmKioskHTTPProgress& AProgress, const TcmKioskServerProgressEvent& AEvent, bool& ACancel)
{
    // The event is copied into the callback, but ACancel is held by reference, so the flag must
    // outlive the progress object. Both callers declare it first for that reason.
    AProgress.SetOnHTTPProgress([AEvent, &ACancel](TcmKioskWorkMode AMode, const QString& AInfo, qint64 ANow,
                                                   qint64 AMax, bool& AStop) {
        if (AEvent) AEvent(AMode, AInfo, ANow, AMax, AStop);
        if (AStop) ACancel = true;
    });
}

}  // namespace

// Asks the script for the addresses that belong to a share key and stores them in the station,
// where DownloadShareData picks them up. True means at least one address arrived.
bool TcmKioskManager::GetShareFileList(TcmKioskData* AKD, const QString& AKey, bool& AIsNetError)
{
    AIsNetError = false;
    if (!HasEndpoint(AKD) || AKey.isEmpty()) return false;
    // The form carries the key only as this digest. Cleaning and escaping come before hashing, so
    // changing either step can give a digest that no longer matches the server's.
    const QString digest = VMGetMD5FromString(EscapeServerValue(VMRemoveControlChars(AKey)));
    const QStringList form{u"mode=13"_s, u"pw="_s + AKD->ScriptPassword(), u"sharekey="_s + digest};
    QStringList answer;
    if (!OVPostForm(AKD->PHPURL(), form, answer, AIsNetError)) return false;
    qint32 code = 0;
    QString message;
    // The addresses are in the second line, so an answer of one line is a failure even with a
    // success code.
    if (!OVIsSuccessResult(answer, code, message) || answer.size() < 2) return false;
    QStringList urls;
    // Addresses are separated by tabs and blank parts are dropped: "a", tab, tab, "b" gives two
    // addresses.
    for (const QString& part : answer[1].split(u'\t')) {
        const QString url = VMTrim(part);
        if (!url.isEmpty()) urls.append(url);
    }
    // Stored even when empty, so addresses from an earlier key do not linger.
    AKD->SetShareFileURLs(urls);
    return !urls.isEmpty();
}

bool TcmKioskManager::DownloadShareData(TcmKioskData* AKD, const QString& AKey, const QString& AWorkDir,
                                        const QString& AExportDir, bool& ANotFound)
{
    ANotFound = false;
    if (!HasEndpoint(AKD)) return false;
    Log(u"DownloadShareData:"_s + StationText(AKD), TVMLogType::ltStart);

    const TLogLine logLine = [this](const QString& AMessage) { Log(AMessage, TVMLogType::ltExclamation); };
    // The steps sit in a lambda so that each early return still passes the closing log line below.
    const auto run = [&]() -> bool {
        Log(u"DSD 共有データ取得"_s, TVMLogType::ltExclamation);
        bool netError = false;
        if (!GetShareFileList(AKD, AKey, netError)) {
            // Set only when no list was obtained; failures in the later steps leave it false,
            // which lets the caller tell the two apart.
            ANotFound = true;
            return false;
        }
        const QStringList urls = AKD->ShareFileURLs();

        Log(u"DSD ファイルサイズ取得"_s, TVMLogType::ltExclamation);
        qint64 total = 0;
        QList<qint64> sizes;
        // Sizes are asked for before the folders are emptied, so a failure up to here leaves the
        // earlier contents in place.
        if (VMHttpTotalSize(urls, total, sizes) != hrSuccess) return false;
        Log(u"DSD ファイルサイズ:"_s + QString::number(total), TVMLogType::ltExclamation);

        bool cancel = false;
        TcmKioskHTTPProgress progress;
        WireProgress(progress, FOnHTTPProgress, cancel);
        progress.FHTTPProgressMax = total;
        progress.FHTTPProgressNow = 0;

        VMDeleteDirectory(AWorkDir, false);
        VMDeleteDirectory(AExportDir, false);
        VMForceDirectories(AWorkDir);
        VMForceDirectories(AExportDir);

        // Local names are the addresses' last parts, reduced to a plain file name.
        const QString workDir = AWorkDir.endsWith(u'/') ? AWorkDir : AWorkDir + u'/';
        QStringList locals;
        for (const QString& url : urls) {
            // A refused name becomes an empty path, which DownloadFiles rejects. Addresses with
            // the same last part share one local path.
            const QString name = OVSafeFileName(url);
            locals.append(name.isEmpty() ? QString() : workDir + name);
        }
        // The folder was emptied: only a file this call wrote counts by its size.
        const auto fetchAgain = [](const QString&) { return true; };
        if (!DownloadFiles(urls, locals, sizes, progress, FOnHTTPProgress, cancel, ShareTexts(), logLine,
                           fetchAgain))
            return false;

        TVMZip zip;
        // Only the first file is opened as the archive. first() needs a non-empty list, which
        // holds because GetShareFileList succeeds only with at least one address. If opening
        // fails, extraction is skipped, but CloseZip still runs.
        bool unpacked = zip.OpenZip(locals.first(), QString::fromUtf8(VMBuild::ProgramKey), 0) &&
                        zip.ExtractFiles(AExportDir, u"*"_s);
        zip.CloseZip();
        return unpacked;
    };

    const bool result = run();
    Log(result ? u"DownloadShareData:TRUE"_s : u"DownloadShareData:FALSE"_s, TVMLogType::ltEnd);
    return result;
}

// In each pair the name is the address and the value the local path. Unlike the share download
// nothing is emptied first: files of the right size are kept, except those listed in ADamaged.
bool TcmKioskManager::DownloadGoodsData(TcmKioskData* AKD, const TVMEasyProperties& AURLs,
                                        const QStringList& ADamaged)
{
    if (!HasEndpoint(AKD) || AURLs.isEmpty()) return false;
    Log(u"DownloadGoodsData:"_s + StationText(AKD), TVMLogType::ltStart);

    const TLogLine logLine = [this](const QString& AMessage) { Log(AMessage, TVMLogType::ltExclamation); };
    const auto run = [&]() -> bool {
        QStringList urls;
        QStringList locals;
        for (const TVMEasyProperty& pair : AURLs) {
            urls.append(pair.Name);
            locals.append(pair.Value);
        }
        Log(u"DGD ファイルサイズ取得"_s, TVMLogType::ltExclamation);
        qint64 total = 0;
        QList<qint64> sizes;
        if (VMHttpTotalSize(urls, total, sizes) != hrSuccess) return false;
        Log(u"DGD ファイルサイズ:"_s + QString::number(total), TVMLogType::ltExclamation);

        bool cancel = false;
        TcmKioskHTTPProgress progress;
        WireProgress(progress, FOnHTTPProgress, cancel);
        progress.FHTTPProgressMax = total;
        progress.FHTTPProgressNow = 0;
        QSet<QString> damaged;
        // Both sides of the comparison are normalised, so "goods//a.jpg" in the damaged list also
        // matches "goods/a.jpg". Letter case still counts.
        for (const QString& path : ADamaged) damaged.insert(QDir::cleanPath(path));
        const auto fetchAgain = [&damaged](const QString& APath) { return damaged.contains(QDir::cleanPath(APath)); };
        return DownloadFiles(urls, locals, sizes, progress, FOnHTTPProgress, cancel, GoodsTexts(), logLine,
                             fetchAgain);
    };

    const bool result = run();
    Log(result ? u"DownloadGoodsData:TRUE"_s : u"DownloadGoodsData:FALSE"_s, TVMLogType::ltEnd);
    return result;
}

// Failures all return 0, so a caller cannot tell them from a real size of 0; AIsNetError only
// singles out network trouble.
qint64 TcmKioskManager::GetShareFileSize(TcmKioskData* AKD, bool& AIsNetError)
{
    AIsNetError = false;
    if (!HasEndpoint(AKD)) return 0;
    QStringList answer;
    if (!OVPostForm(AKD->PHPURL(), {u"mode=14"_s, u"pw="_s + AKD->ScriptPassword()}, answer, AIsNetError)) return 0;
    qint32 code = 0;
    QString message;
    if (!OVIsSuccessResult(answer, code, message)) return 0;
    if (answer.size() < 2) {
        Log(u"GetShareFileSize:取得失敗 -> "_s + answer.join(u"\r\n"_s), TVMLogType::ltExclamation);
        return 0;
    }
    const QString line = answer[1];
    Log(u"GetShareFileSize:取得成功 -> "_s + line, TVMLogType::ltExclamation);
    bool ok = false;
    // The whole trimmed line must be a decimal number: "1048576" is accepted, while "12 KB" clears
    // ok and ends as 0.
    const qint64 size = VMTrim(line).toLongLong(&ok, 10);
    if (!ok) {
        Log(u"GetShareFileSize:変換エラー"_s, TVMLogType::ltExclamation);
        return 0;
    }
    return size;
}

// True means the script itself answered with a success result. When it is false, AIsNetError shows
// whether the post failed on the network.
bool TcmKioskManager::SendMail(TcmKioskData* AKD, const QString& AMail, const QString& ASubject,
                               const QString& ABody, bool& AIsNetError)
{
    AIsNetError = false;
    if (!AKD) return false;
    const QStringList form{u"mode=11"_s, u"pw="_s + AKD->ScriptPassword(), u"subject="_s + ASubject,
                           u"mail="_s + AMail, u"body="_s + EscapeServerValue(ABody)};
    QStringList answer;
    if (!OVPostForm(AKD->PHPURL(), form, answer, AIsNetError)) return false;
    qint32 code = 0;
    QString message;
    return OVIsSuccessResult(answer, code, message);
}
