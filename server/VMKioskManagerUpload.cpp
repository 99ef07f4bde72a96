// The order upload: the files of an order folder, one multipart post (mode=6) each, with
// their CRC-32, skipping those the server already holds.

#include "VMKioskManager.h"

#include "VERarChecksum.h"
#include "VERarFile.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VMFiles.h"
#include "VMKioskServer.h"
#include "VMNetLib.h"

#include <QBuffer>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// The order's settings file, which is sent ahead of all the others.
const QString kSettingsFile = u"shopdata.ini"_s;
const QString kContentType = u"application/octet-stream"_s;

// The fields common to both forms of a file: the one built only to measure its size and the one
// really posted.
void AddFormHead(TVMMultiPartFormDataStream& AForm, const TcmKioskData& AKD, const QString& AOrderCode)
{
    AForm.AddFormField(u"mode"_s, u"6"_s);
    AForm.AddFormField(u"pw"_s, AKD.ScriptPassword());
    AForm.AddFormField(u"ordercode"_s, AOrderCode);
}

// An empty target list matches nothing here, although for the upload it means all files. The
// caller therefore has to test for an empty list before filtering.
bool IsTarget(const QString& AName, const QStringList& ATargets)
{
    for (const QString& target : ATargets)
        if (VMSameText(AName, target)) return true;
    return false;
}

}  // namespace

bool TcmKioskManager::UploadToServer(TcmKioskData* AKD, const QString& AOrderCode, const QString& APath)
{
    return UploadToServer(AKD, AOrderCode, APath, QStringList());
}

// Sends the files one after another and stops at the first failure; files sent before it stay
// sent. A true result means each chosen file was accepted or already held, which includes the case
// that no file was chosen. A checksum refusal by the server leaves as an exception instead of
// false.
bool TcmKioskManager::UploadToServer(TcmKioskData* AKD, const QString& AOrderCode, const QString& APath,
                                     const QStringList& ATargets)
{
    if (!AKD || AKD->KioskType() != TcmKioskType::ktFTP) return false;
    Log(u"UploadToServer:Code:%1 Path:%2"_s.arg(AOrderCode, APath), TVMLogType::ltStart);

    // Shared by the progress handler, report and run. Once set it is not reset, so a single cancel
    // request holds even if later progress calls do not repeat it.
    bool cancel = false;
    TcmKioskHTTPProgress progress;
    progress.SetOnHTTPProgress([this, &cancel](TcmKioskWorkMode AMode, const QString& AInfo, qint64 ANow,
                                               qint64 AMax, bool& ACancel) {
        if (FOnHTTPProgress) FOnHTTPProgress(AMode, AInfo, ANow, AMax, ACancel);
        if (ACancel) cancel = true;
    });
    // Passes on progress for files that are skipped, since no post runs that would report it.
    const auto report = [this, &progress, &cancel]() {
        if (!FOnHTTPProgress) return;
        bool stop = false;
        FOnHTTPProgress(TcmKioskWorkMode::wmUpload, QString(), progress.FHTTPProgressNow, progress.FHTTPProgressMax,
                        stop);
        if (stop) cancel = true;
    };

    const auto run = [&]() -> bool {
        TVMFiles listed;
        if (!VMDirectoryExists(APath) || !VMSearchFiles(APath, listed, false)) {
            Log(u"UTS ファイル取得失敗"_s, TVMLogType::ltExclamation);
            return false;
        }
        TVMFiles files;
        for (const TVMFile& file : listed)
            if (!file.IsDir) files.append(file);
        if (!ATargets.isEmpty()) {
            // Backwards, because removeAt shifts the entries behind the removed one.
            for (qsizetype i = files.size() - 1; i >= 0; --i)
                if (!IsTarget(QFileInfo(files[i].Path).fileName(), ATargets)) files.removeAt(i);
        }
        // Moves the settings file to the front and keeps the order of the rest: a.jpg, b.jpg,
        // shopdata.ini becomes shopdata.ini, a.jpg, b.jpg. It must happen before the estimates are
        // made, as these are matched to the files by index.
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (VMSameText(QFileInfo(files[i].Path).fileName(), kSettingsFile)) {
                files.move(i, 0);
                break;
            }
        }

        progress.FHTTPProgressMax = 0;
        progress.FHTTPProgressNow = 0;
        progress.FHTTPProgressNowSetted = false;
        QList<qint64> estimates;
        // Builds each form once just for its size, so the total is known before the first post. It
        // is an estimate because the crc32 field is not in it yet; a negative size counts as 0.
        for (const TVMFile& file : files) {
            TVMMultiPartFormDataStream form;
            AddFormHead(form, *AKD, AOrderCode);
            form.AddFile(u"uploadfile"_s, file.Path, kContentType);
            const qint64 estimate = qMax<qint64>(form.Size(), 0);
            estimates.append(estimate);
            progress.FHTTPProgressMax += estimate;
        }

        for (qsizetype i = 0; i < files.size() && !cancel; ++i) {
            const QString path = files[i].Path;
            const QString name = QFileInfo(path).fileName();
            const qint64 size = VMGetFileSize(path);
            Log(u"UTS アップロード:%1 サイズ:%2"_s.arg(path).arg(estimates[i]), TVMLogType::ltExclamation);

            bool netError = false;
            // A file the server already holds still moves the progress on by its estimate. With
            // estimates of 100 and 400, skipping the first shows 100 of 500.
            if (OVIsUploaded(AKD, AOrderCode, name, size, netError)) {
                Log(u"UTS アップロード済み"_s, TVMLogType::ltExclamation);
                progress.FHTTPProgressNow += estimates[i];
                report();
                continue;
            }

            // A false return and an exception are treated alike: without a checksum the whole
            // upload ends, not just this file.
            QString crc;
            bool crcRead = false;
            try {
                crcRead = VMGetCRC32FromFile(path, crc);
            } catch (const std::exception&) {
                crcRead = false;
            }
            if (!crcRead) {
                Log(u"UTS CRCエラー"_s, TVMLogType::ltExclamation);
                return false;
            }
            if (cancel) return false;

            TVMMultiPartFormDataStream form;
            AddFormHead(form, *AKD, AOrderCode);
            form.AddFormField(u"crc32"_s, crc);
            form.AddFile(u"uploadfile"_s, path, kContentType);
            // Set anew for each file, before the post whose callbacks feed the progress object.
            progress.FHTTPProgressTargetMax = size;
            progress.FHTTPProgressNowSetted = false;
            Log(u"UTS アップロード(%1):%2: %3"_s.arg(i).arg(name, crc), TVMLogType::ltExclamation);

            QBuffer answer;
            answer.open(QIODevice::ReadWrite);
            const TVMHttpResult posted = VMHttpPostMultipart(
                AKD->PHPURL(), &form, &answer, -1,
                [&progress](TVMHTTP* ASender, TWorkMode AMode, qint64 AMax) {
                    progress.HTTPDoBeginWork(ASender, AMode, AMax);
                },
                [&progress](TVMHTTP* ASender, TWorkMode AMode, qint64 ACount) {
                    progress.HTTPDoWork(ASender, AMode, ACount);
                },
                [&progress](TVMHTTP* ASender, TWorkMode AMode) { progress.HTTPDoEndWork(ASender, AMode); });
            const auto logNoAnswer = [&] { Log(u"UTC NetError:%1"_s.arg(name), TVMLogType::ltExclamation); };
            // Only hrFailure is logged as a network error, but any result other than hrSuccess
            // ends the upload.
            if (posted == hrFailure) logNoAnswer();
            if (posted != hrSuccess) return false;
            // The handler may have cancelled during a post that still succeeded; the answer is
            // then not looked at.
            if (cancel) return false;

            QStringList lines = OVAnswerLines(answer.data());
            qint32 code = 0;
            QString message;
            if (!OVIsSuccessResult(lines, code, message)) {
                // Only the script's refusal line is a refusal; any other answer (an error page,
                // an empty body, one cut before its status line) is no answer.
                if (!OVIsRefusal(answer.data())) {
                    logNoAnswer();
                    return false;
                }
                // Thrown rather than returned, so that the caller can tell a damaged transfer from
                // other failures, which all give false.
                if (message.contains(u"CRC Error"_s, Qt::CaseSensitive))
                    throw EKMUploadCRCError(u"CRC Error"_s, u"TcmKioskManager.UploadToServer"_s);
                Log(u"UTC アップロードエラー:%1 | %2"_s.arg(name, message), TVMLogType::ltExclamation);
                return false;
            }
        }
        // Catches a cancel raised while the last file was being skipped, when the loop ends
        // without testing it in its body.
        return !cancel;
    };

    bool result = false;
    try {
        // Wrapped so that the start entry in the log gets its end entry even when run throws; the
        // exception then goes on to the caller unchanged.
        result = run();
    } catch (...) {
        Log(u"UploadToServer:FALSE"_s, TVMLogType::ltEnd);
        throw;
    }
    Log(result ? u"UploadToServer:TRUE"_s : u"UploadToServer:FALSE"_s, TVMLogType::ltEnd);
    return result;
}
