#pragma once
// The order server's script requests: form posts whose first field is "mode", answered by a
// text whose first non-empty line is a TAB-separated status line ("1" for success, else
// "<flag>\t<error code>\t<message>") followed by data lines.
//
// Three endpoints, each with its own meaning of a mode number:
//   entry script   - the edition's server URL: first signal (1), station settings (2),
//                    server-data file (3); no password;
//   station script - TcmKioskData::PHPURL(): upload (4 to 8), order lists (10), mail (11),
//                    share area (13, 14), file checks (15); "pw" = ScriptPassword;
//   remote script  - TcmKioskData::PHPURL4R(): file checks (2), order lists (3);
//                    "pw" = ScriptPassword4R.
//
// Every request is one VMHttpPost with the default retries, on the caller's thread (the
// begin and the end of an upload are not sent again after a 5xx answer, which may come after
// the server acted: VMHttpPostOnServerErrorOnce; nor is the begin after its answer was lost
// once it went out: VMHttpPostOnce). Each
// returns a Boolean and sets ANetworkError when the post itself failed (after the HTTP
// layer's retries), so a network failure is told apart from a refusal by the server; a
// refusal is logged under the request's name. Nothing here raises for either; exceptions of
// the HTTP layer pass through. The station and remote requests return false without posting
// when no station is given.

#include "VMKioskData.h"
#include "VMKioskManager.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>


class QIODevice;
class TVMHTTP;
enum class TWorkMode;

// --- Values and answers ----------------------------------------------------------------

// Full form: CR LF, then CR, then LF become "{%RETURN%}", TAB becomes "{%TAB%}", then "&"
// becomes "{%AMP%}". With AAmpOnly only "&" changes.
QString EscapeServerValue(const QString& AText, bool AAmpOnly = false);

// The lines of an answer body (UTF-8, or the ANSI code page when the body is not valid UTF-8;
// CR LF, CR and LF end a line; a final line break adds no empty line).
QStringList OVAnswerLines(const QByteArray& ABody);

// Reads a script answer in place: leading empty lines are removed, so AAnswer[0] is the status
// line and AAnswer[1..] the data lines. No line left: code -1, empty message, false, nothing
// logged. Otherwise logs the answer; success when the trimmed first field is exactly "1" (code
// and message untouched); else field 2, when a whole number, becomes AErrorCode and field 3,
// trimmed, AErrorMessage.
bool OVIsSuccessResult(QStringList& AAnswer, qint32& AErrorCode, QString& AErrorMessage);

// Whether a body is a refusal of the script ("0<TAB>404<TAB>No Data"): text without control
// characters other than TAB, CR and LF whose status line is a failure with a whole-number error
// code. Neither cipher text nor an error page, an empty body or one cut before its status line
// reads so: such an answer may come after the server acted and counts as no answer.
bool OVIsRefusal(const QByteArray& ABody);

// One form post (items "name=value", posted in order) to AURL; on success AAnswer holds the
// answer's lines, unread. False with ANetworkError set when the post failed. For the requests
// of the upload, download and mail routines that read their answers themselves.
bool OVPostForm(const QString& AURL, const QStringList& AForm, QStringList& AAnswer, bool& ANetworkError);
// The same with the raw body written to AAnswer from its position, which it is set back to.
bool OVPostFormRaw(const QString& AURL, const QStringList& AForm, QIODevice& AAnswer, bool& ANetworkError);

// A local file name from an address or a name sent by the server: the last part after "/" or
// "\", without query or fragment. Empty (refused) when that is empty, "." or "..", or holds a
// control character.
QString OVSafeFileName(const QString& AAddressOrName);

// --- Entry script ----------------------------------------------------------------------

// mode=1 with the installed release numbers. Success needs a "1" status line and three whole
// numbers in data lines 1 to 3 (status, refresh-server-data flag = 1, largest upload size).
// A fourth data line, outside development mode, replaces AArchives by its TAB-separated
// non-blank parts. Any other answer: false, outputs untouched, ANetworkError false.
// Status 0: running; 1: stopped; 2: moved, AArchives[0] is the new server URL.
bool OVFirstSignal(const QString& AURL, qint64 AReleaseProgram, qint64 AReleaseGoods, qint64 AReleaseExternal,
                   qint32& AStatus, bool& ARefreshServerData, qint32& AMaxUploadSize, QStringList& AArchives,
                   bool& ANetworkError);

// The reading of a first-signal answer (its lines as OVAnswerLines gives them, read in place
// like OVIsSuccessResult), with the outputs and the result of OVFirstSignal.
bool OVReadFirstSignal(QStringList& AAnswer, qint32& AStatus, bool& ARefreshServerData, qint32& AMaxUploadSize,
                       QStringList& AArchives);

// mode=2: the station settings, enciphered with the program key, raw into AAnswer. True when
// the post succeeded and the script did not refuse: a refusal ("0<TAB>404<TAB>No Data") is
// logged as "OVGetSetting:" + its message and gives false, ANetworkError false, AAnswer
// untouched. Fits TcmKioskManager::SetSettingRequest.
bool OVGetSetting(const QString& AURL, QIODevice& AAnswer, bool& ANetworkError);
// mode=3: the server-data file, enciphered, raw into AAnswer (the updater stores it as it is);
// a refusal as with OVGetSetting, logged as "OVGetServerData:" + its message.
bool OVGetServerData(const QString& AURL, QIODevice& AAnswer, bool& ANetworkError);

// --- Station script ----------------------------------------------------------------------

// mode=4: whether the server already holds the order's file (AFileName without folder).
bool OVIsUploaded(const TcmKioskData* AKD, const QString& AOrderCode, const QString& AFileName, qint64 AFileSize,
                  bool& ANetworkError);
// mode=5: begins an upload of AUploadSize bytes. AOrderCode receives data line 1 whenever
// there is one; true only when it is 19 characters long. A success answer without such a
// line (cut after its status line, or garbled) sets ANetworkError: the server may have
// handed out a code.
bool OVBeginUpload(const TcmKioskData* AKD, qint64 AUploadSize, QString& AOrderCode, bool& ANetworkError);
// mode=7: the order's files that the server lacks (trimmed, empty lines skipped). AMissing is
// replaced only on a successful answer.
bool OVCheckUpload(const TcmKioskData* AKD, const QString& AOrderCode, QStringList& AMissing, bool& ANetworkError);
// mode=8: ends the upload with the customer and price data. User detail, payment and shipment
// names and messages are sent with "&" escaped; the fees and the total price as formatted.
// Only the script's refusal ("<flag>\t<error code>\t<message>") is a refusal; an answer that
// reads neither as success nor as one (empty, cut, an error page) may follow an ended order
// and sets ANetworkError like a lost answer.
bool OVEndUpload(const TcmKioskData* AKD, const QString& AOrderCode, const QString& AUserDetail,
                 const QString& APaymentName, const QString& AShipmentName, const QString& APaymentFee,
                 const QString& AShipmentFee, const QString& ATotalPrice, const QString& APriceDetail,
                 const QString& AFilesInfo, const QString& APaymentMessage, const QString& AShipmentMessage,
                 bool& ANetworkError);
// mode=10: data lines 1 to 3 give the open, incomplete and canceled lists; line 4 the
// mail-error list and line 5 the completed list (each cleared when absent). Fewer than three
// data lines: false.
bool OVGetOrderList(const TcmKioskData* AKD, QStringList& AOpen, QStringList& ACompleted, QStringList& AIncomplete,
                    QStringList& ACanceled, QStringList& AMailError, bool& ANetworkError);
// mode=15: whether the server's copy of AFilePath (relative to the station's FTP folder) has
// AChecksum. A refusal with "Run Mode Wrong" in its message counts as verified.
bool OVVerifyFile(const TcmKioskData* AKD, const QString& AFilePath, const QString& AChecksum, bool& ANetworkError);

// --- Remote station script ---------------------------------------------------------------

// mode=3: data line 1 gives the open list; with three data lines, lines 2 and 3 give the
// incomplete and completed lists (else those keep what they held). No data line: false.
bool RGetOrderList(const TcmKioskData* AKD, QStringList& AOpen, QStringList& ACompleted, QStringList& AIncomplete,
                   bool& ANetworkError);
// mode=2: as OVVerifyFile at the remote script, without the "Run Mode Wrong" exception.
bool RVerifyFile(const TcmKioskData* AKD, const QString& AFilePath, const QString& AChecksum, bool& ANetworkError);

// --- Transfer progress -------------------------------------------------------------------

// Progress of the registry's HTTP transfers (uploads and downloads), reported to
// OnHTTPProgress. The transfer routines set the four fields and hand the three work handlers
// to the HTTP client; setting ACancel in the event disconnects the client and takes it off
// the live list, so its request ends as cancelled. Runs on the transfer's thread.
class TcmKioskHTTPProgress
{
public:
    qint64 FHTTPProgressMax = 0;        // bytes expected in all
    qint64 FHTTPProgressNow = 0;        // bytes of the finished requests
    qint64 FHTTPProgressTargetMax = 0;  // size of the file that the running request carries
    bool FHTTPProgressNowSetted = false;  // the running request's size was already added

    const TcmKioskServerProgressEvent& OnHTTPProgress() const { return FOnHTTPProgress; }
    void SetOnHTTPProgress(const TcmKioskServerProgressEvent& AValue) { FOnHTTPProgress = AValue; }

    // Reports FHTTPProgressNow (wmDownload when the client reads, wmUpload when it writes).
    void HTTPDoBeginWork(TVMHTTP* ASender, TWorkMode AWorkMode, qint64 AWorkCountMax);
    // Reports FHTTPProgressNow + AWorkCount, at most FHTTPProgressMax.
    void HTTPDoWork(TVMHTTP* ASender, TWorkMode AWorkMode, qint64 AWorkCount);
    // Adds FHTTPProgressTargetMax once per request (FHTTPProgressNowSetted), then reports.
    void HTTPDoEndWork(TVMHTTP* ASender, TWorkMode AWorkMode);

private:
    void Report(TVMHTTP* ASender, TWorkMode AWorkMode, qint64 ANow);

    TcmKioskServerProgressEvent FOnHTTPProgress;
};
