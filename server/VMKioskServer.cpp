/*
 * Talks to the server scripts by posting "name=value" forms and reading the answers line by line.
 * Most calls build a form with a mode number and the station's password, send it through request
 * and pick their results from the lines after the status line. Results come back on two channels:
 * false with ANetworkError set means no usable answer, while false without it means a refusal, a
 * negative result or an answer of the wrong shape. Settings and server data arrive enciphered and
 * are passed on raw. The progress class at the end adds up the bytes of several transfers and can
 * cancel a running one.
 */
#include "VMKioskServer.h"

#include "VERarString.h"
#include "VERarSystem.h"
#include "VMLogger.h"
#include "VMNetLib.h"

#include <QBuffer>
#include <QUrl>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString cFirstSignalHead = u"KioskManager - OVFirstSignal:"_s;

// The value goes in unchanged; text that may contain "&" has to pass through EscapeServerValue
// first.
QString field(const QString& AName, const QString& AValue)
{
    return AName + u'=' + AValue;
}

QString field(const QString& AName, qint64 AValue)
{
    return AName + u'=' + QString::number(AValue);
}

// Whole decimal number with optional sign, blanks around it allowed; false outside qint32.
bool parseInt32(const QString& AText, qint32& AValue)
{
    const QString text = VMTrim(AText);
    if (text.isEmpty()) return false;
    qsizetype start = (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    if (start == text.size()) return false;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    bool ok = false;
    // Parsed as 64 bits so that a number just outside qint32 can be seen and refused; a longer one
    // than that clears ok.
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) return false;
    AValue = qint32(value);
    return true;
}

// A data line split at TAB with blank parts dropped.
QStringList splitList(const QString& ALine)
{
    QStringList result;
    // Blank parts are dropped but the others are kept untrimmed, so "A", TAB, TAB, " B" gives "A"
    // and " B".
    for (const QString& part : ALine.split(u'\t', Qt::KeepEmptyParts))
        if (!VMTrim(part).isEmpty()) result << part;
    return result;
}

// The lines joined as one text, the value escapes turned back, for the log.
QString logText(const QStringList& ALines)
{
    return VMStrToSPChar(ALines.join(u"\r\n"_s));
}

// How often a request may reach the server.
enum class TSend {
    sRetried,        // the HTTP layer's retries
    sNotAfter5xx,    // a 5xx answer, which may come after the server acted, is not sent again
    sOnce,           // nor is one whose answer was lost after it went out
};

bool post(const QString& AURL, const QStringList& AForm, QBuffer& AResponse, bool& ANetworkError,
          TSend ASend = TSend::sRetried)
{
    ANetworkError = false;
    AResponse.open(QIODevice::ReadWrite);
    // Starts as a failure, so that a send mode without a case would count as a network error.
    TVMHttpResult result = hrFailure;
    switch (ASend) {
    case TSend::sRetried: result = VMHttpPost(AURL, &AForm, &AResponse); break;
    case TSend::sNotAfter5xx: result = VMHttpPostOnServerErrorOnce(AURL, &AForm, &AResponse); break;
    case TSend::sOnce: result = VMHttpPostOnce(AURL, &AForm, &AResponse); break;
    }
    if (result != hrSuccess) {
        ANetworkError = true;
        return false;
    }
    return true;
}

// The frame of a request that reads the script answer: post, then read the status line.
// AAnswer holds the answer with the status line first; false for a network failure (flag
// set) and for a refusal (logged as AName + ":" + message). An answer without a refusal line
// (an empty, cut or foreign body such as an error page) may come after the server acted: it
// counts as no answer.
bool request(const QString& AURL, const QStringList& AForm, QStringList& AAnswer, bool& ANetworkError,
             const QString& AName, bool* ARefused = nullptr, QString* AMessage = nullptr,
             TSend ASend = TSend::sRetried)
{
    QBuffer response;
    if (!post(AURL, AForm, response, ANetworkError, ASend)) return false;
    AAnswer = OVAnswerLines(response.data());
    // Only needed by the call; a refusal without a readable number leaves the code at 0.
    qint32 code = 0;
    QString message;
    if (OVIsSuccessResult(AAnswer, code, message)) return true;
    // The raw body is tested again because OVIsSuccessResult returns false for a real refusal and
    // for garbage alike. Only a real refusal leaves ANetworkError false.
    if (!OVIsRefusal(response.data())) {
        ANetworkError = true;
        return false;
    }
    if (!AName.isEmpty()) VMLogMessage(AName + u':' + message, TVMLogType::ltExclamation);
    // ARefused is set but never cleared here, so the caller must start it as false.
    if (ARefused) *ARefused = true;
    if (AMessage) *AMessage = message;
    return false;
}

// The body written to AAnswer from its position, which it is set back to.
void writeRaw(QIODevice& AAnswer, const QByteArray& ABody)
{
    if (!AAnswer.isOpen()) AAnswer.open(QIODevice::ReadWrite);
    const qint64 start = AAnswer.pos();
    AAnswer.write(ABody);
    // Rewinding lets the caller read the body at once. A sequential device cannot seek and is left
    // as it is.
    if (!AAnswer.isSequential()) AAnswer.seek(start);
}

// The frame of the requests whose answer travels enciphered: the raw body goes to AAnswer
// (from its position, which it is set back to). A refusal of the script is read and logged as
// one (AName + ":" + message) and gives false, AAnswer untouched.
bool postEnciphered(const QString& AURL, int AMode, const QString& AName, QIODevice& AAnswer,
                    bool& ANetworkError)
{
    QBuffer response;
    if (!post(AURL, {field(u"mode"_s, AMode)}, response, ANetworkError)) return false;
    // Tested before anything is written, so that the text of a refusal never ends up in AAnswer as
    // if it were enciphered data.
    if (OVIsRefusal(response.data())) {
        QStringList answer = OVAnswerLines(response.data());
        qint32 code = 0;
        QString message;
        // Called only for the message to log; its result is already known from OVIsRefusal.
        OVIsSuccessResult(answer, code, message);
        VMLogMessage(AName + u':' + message, TVMLogType::ltExclamation);
        return false;
    }
    writeRaw(AAnswer, response.data());
    return true;
}

QStringList stationForm(int AMode, const TcmKioskData* AKD)
{
    return {field(u"mode"_s, AMode), field(u"pw"_s, AKD->ScriptPassword())};
}

QStringList remoteForm(int AMode, const TcmKioskData* AKD)
{
    return {field(u"mode"_s, AMode), field(u"pw"_s, AKD->ScriptPassword4R())};
}

}  // namespace

// --- Values and answers ----------------------------------------------------------------

QString EscapeServerValue(const QString& AText, bool AAmpOnly)
{
    QString result = AText;
    if (!AAmpOnly) {
        // The pair has to be replaced before the single characters, or one CR LF would become two
        // {%RETURN%} marks.
        result.replace(u"\r\n"_s, u"{%RETURN%}"_s);
        result.replace(u'\r', u"{%RETURN%}"_s);
        result.replace(u'\n', u"{%RETURN%}"_s);
        result.replace(u'\t', u"{%TAB%}"_s);
    }
    result.replace(u'&', u"{%AMP%}"_s);
    return result;
}

// CR LF, a lone CR and a lone LF each end a line. Empty lines inside the text are kept because
// callers address lines by index, but a final line end adds none: "1", CR LF, CR LF, "X", CR LF
// gives "1", "" and "X".
QStringList OVAnswerLines(const QByteArray& ABody)
{
    const QString text = VMDecodeAnswerText(ABody);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n') continue;
        lines << text.mid(start, i - start);
        if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < size) lines << text.mid(start);
    return lines;
}

// Changes AAnswer: leading empty lines are removed, so after success the status is at index 0 and
// the data starts at index 1. The code and message are written only on failure. A status of "0",
// TAB, "12", TAB, "Bad" gives 12 and "Bad"; a field that is absent or not a number leaves its
// output as the caller set it.
bool OVIsSuccessResult(QStringList& AAnswer, qint32& AErrorCode, QString& AErrorMessage)
{
    while (!AAnswer.isEmpty() && AAnswer.first().isEmpty()) AAnswer.removeFirst();
    if (AAnswer.isEmpty()) {
        AErrorCode = -1;
        AErrorMessage.clear();
        return false;
    }
    VMLogMessage(u"OVIsSuccessResult:"_s + AAnswer.join(u"\r\n"_s), TVMLogType::ltExclamation);

    // Trimmed as a whole (NUL included), then split keeping empty fields.
    QString status = AAnswer.first();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == QChar(0); };
    qsizetype from = 0, to = status.size();
    while (from < to && blank(status[from])) ++from;
    while (to > from && blank(status[to - 1])) --to;
    // Empty fields are kept so that the code stays in the second field and the message in the
    // third, even when one of them is empty.
    const QStringList fields = status.mid(from, to - from).split(u'\t', Qt::KeepEmptyParts);

    if (VMTrim(fields.value(0)) == u"1"_s) return true;
    qint32 code = 0;
    if (fields.size() > 1 && parseInt32(fields[1], code)) AErrorCode = code;
    if (fields.size() > 2) AErrorMessage = VMTrim(fields[2]);
    return false;
}

// Tells a script's refusal from any other body that is not a success. It must be plain text whose
// first non-empty line has a first field other than "1" and a whole number in the second. An error
// page starting with "<html>" has only one field and fails.
bool OVIsRefusal(const QByteArray& ABody)
{
    for (const char c : ABody) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes other than TAB, CR and LF rule out text. Bytes from 0x80 up pass, since a
        // message may hold non-ASCII characters.
        if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7F) return false;
    }
    QStringList lines = OVAnswerLines(ABody);
    while (!lines.isEmpty() && lines.first().isEmpty()) lines.removeFirst();
    if (lines.isEmpty()) return false;
    const QStringList fields = VMTrim(lines.first()).split(u'\t', Qt::KeepEmptyParts);
    qint32 code = 0;
    return VMTrim(fields.first()) != u"1"_s && fields.size() > 1 && parseInt32(fields[1], code);
}

// Leaves the status line unread, so true means only that an answer arrived; the caller has to
// check it, as OVFirstSignal does through OVReadFirstSignal.
bool OVPostForm(const QString& AURL, const QStringList& AForm, QStringList& AAnswer, bool& ANetworkError)
{
    QBuffer response;
    if (!post(AURL, AForm, response, ANetworkError)) return false;
    AAnswer = OVAnswerLines(response.data());
    return true;
}

bool OVPostFormRaw(const QString& AURL, const QStringList& AForm, QIODevice& AAnswer, bool& ANetworkError)
{
    QBuffer response;
    if (!post(AURL, AForm, response, ANetworkError)) return false;
    writeRaw(AAnswer, response.data());
    return true;
}

QString OVSafeFileName(const QString& AAddressOrName)
{
    QString name = AAddressOrName;
    if (name.contains(u"://"_s)) {
        const QUrl url(name);
        // Decoding comes before the cut at the separators, so an encoded "%2F" or "%5C" splits the
        // name as well: "a%2Fb.zip" ends as "b.zip". An address that QUrl cannot parse only loses
        // its query and fragment.
        name = url.isValid() ? url.path(QUrl::FullyDecoded) : name.section(u'?', 0, 0).section(u'#', 0, 0);
    }
    // Both kinds of slash are cut on every platform. A text ending in one leaves an empty name,
    // which is refused like "." and "..".
    name = name.section(u'/', -1).section(u'\\', -1);
    if (name.isEmpty() || name == u"."_s || name == u".."_s) return QString();
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return QString();
    return name;
}

// --- Entry script ----------------------------------------------------------------------

bool OVFirstSignal(const QString& AURL, qint64 AReleaseProgram, qint64 AReleaseGoods, qint64 AReleaseExternal,
                   qint32& AStatus, bool& ARefreshServerData, qint32& AMaxUploadSize, QStringList& AArchives,
                   bool& ANetworkError)
{
    const TVMProxySetting proxy = VMProxySetting();
    const auto note = [](const QString& AText) { VMLogMessage(cFirstSignalHead + AText, TVMLogType::ltExclamation); };
    note(u"プロキシ設定 - "_s + (proxy.Enabled ? u"TRUE"_s : u"FALSE"_s));
    note(u"プロキシ設定(HostName) - "_s + proxy.HostName);
    note(u"プロキシ設定(Port) - "_s + QString::number(proxy.Port));
    note(u"プロキシ設定(UserName) - "_s + proxy.UserName);
    // Only whether a password is set goes to the log, not the password itself.
    note(u"プロキシ設定(Password) - "_s + (proxy.Password.isEmpty() ? u"なし"_s : u"あり"_s));

    const QStringList form = {field(u"mode"_s, 1), field(u"relnp"_s, AReleaseProgram),
                              field(u"relgd"_s, AReleaseGoods), field(u"relet"_s, AReleaseExternal)};
    note(u"送信データ - "_s + logText(form));

    QStringList answer;
    // Uses the plain post rather than request because OVReadFirstSignal reads the status line
    // itself. A refusal therefore gives false with ANetworkError still false.
    if (!OVPostForm(AURL, form, answer, ANetworkError)) return false;
    return OVReadFirstSignal(answer, AStatus, ARefreshServerData, AMaxUploadSize, AArchives);
}

bool OVReadFirstSignal(QStringList& AAnswer, qint32& AStatus, bool& ARefreshServerData, qint32& AMaxUploadSize,
                       QStringList& AArchives)
{
    qint32 code = 0;
    QString message;
    // Needs the status line and three numbers; the archive line after them is optional.
    if (!OVIsSuccessResult(AAnswer, code, message) || AAnswer.size() < 4) return false;
    qint32 status = 0, refresh = 0, maxUpload = 0;
    // All three numbers are parsed into locals first, so a bad one leaves every output untouched.
    if (!parseInt32(AAnswer[1], status) || !parseInt32(AAnswer[2], refresh) || !parseInt32(AAnswer[3], maxUpload))
        return false;
    AStatus = status;
    ARefreshServerData = refresh == 1;
    AMaxUploadSize = maxUpload;
    VMLogMessage(cFirstSignalHead + u"受信データ - "_s + logText(AAnswer), TVMLogType::ltExclamation);
    // In debug mode, or when the line is absent, AArchives keeps what the caller had in it.
    if (AAnswer.size() > 4 && !VMIsDebugMode()) AArchives = splitList(AAnswer[4]);
    return true;
}

bool OVGetSetting(const QString& AURL, QIODevice& AAnswer, bool& ANetworkError)
{
    return postEnciphered(AURL, 2, u"OVGetSetting"_s, AAnswer, ANetworkError);
}

bool OVGetServerData(const QString& AURL, QIODevice& AAnswer, bool& ANetworkError)
{
    return postEnciphered(AURL, 3, u"OVGetServerData"_s, AAnswer, ANetworkError);
}

// --- Station script ----------------------------------------------------------------------

bool OVIsUploaded(const TcmKioskData* AKD, const QString& AOrderCode, const QString& AFileName, qint64 AFileSize,
                  bool& ANetworkError)
{
    ANetworkError = false;
    if (!AKD) return false;
    QStringList form = stationForm(4, AKD);
    // The script gets the bare file name: "a/b.jpg" is sent as "b.jpg".
    form << field(u"ordercode"_s, AOrderCode) << field(u"filename"_s, AFileName.section(u'/', -1))
         << field(u"filesize"_s, AFileSize);
    QStringList answer;
    if (!request(AKD->PHPURL(), form, answer, ANetworkError, u"OVIsUploaded"_s)) return false;
    // True needs a "1" on the line after the status; a success status alone only means that the
    // question was answered.
    return answer.size() > 1 && VMSameText(VMTrim(answer[1]), u"1"_s);
}

bool OVBeginUpload(const TcmKioskData* AKD, qint64 AUploadSize, QString& AOrderCode, bool& ANetworkError)
{
    ANetworkError = false;
    if (!AKD) return false;
    QStringList form = stationForm(5, AKD);
    form << field(u"upsize"_s, AUploadSize);
    QStringList answer;
    // Sent once only: a repeat after a lost answer could make the server hand out a second order
    // code.
    if (!request(AKD->PHPURL(), form, answer, ANetworkError, u"OVBeginUpload"_s, nullptr, nullptr, TSend::sOnce))
        return false;
    // Filled even when the length check below fails, so the caller may use AOrderCode only after a
    // true result.
    if (answer.size() > 1) AOrderCode = answer[1];
    if (answer.size() > 1 && answer[1].size() == 19) return true;
    // A success line without a whole code is an answer cut or garbled on its way: the server
    // may have handed out a code, so it counts as no answer.
    ANetworkError = true;
    return false;
}

bool OVCheckUpload(const TcmKioskData* AKD, const QString& AOrderCode, QStringList& AMissing, bool& ANetworkError)
{
    ANetworkError = false;
    if (!AKD) return false;
    QStringList form = stationForm(7, AKD);
    form << field(u"ordercode"_s, AOrderCode);
    QStringList answer;
    if (!request(AKD->PHPURL(), form, answer, ANetworkError, u"OVCheckUpload"_s)) return false;
    // Cleared only once an answer is in; after a failure the list still holds its former contents.
    // True with an empty list means the server named no missing file.
    AMissing.clear();
    for (qsizetype i = 1; i < answer.size(); ++i) {
        const QString name = VMTrim(answer[i]);
        if (!name.isEmpty()) AMissing << name;
    }
    return true;
}

bool OVEndUpload(const TcmKioskData* AKD, const QString& AOrderCode, const QString& AUserDetail,
                 const QString& APaymentName, const QString& AShipmentName, const QString& APaymentFee,
                 const QString& AShipmentFee, const QString& ATotalPrice, const QString& APriceDetail,
                 const QString& AFilesInfo, const QString& APaymentMessage, const QString& AShipmentMessage,
                 bool& ANetworkError)
{
    ANetworkError = false;
    if (!AKD) return false;
    QStringList form = stationForm(8, AKD);
    // The free texts have only "&" replaced, so their tabs and line breaks are sent as they are.
    // Fees, totals, the price detail and the file info are passed on exactly as given.
    form << field(u"ordercode"_s, AOrderCode) << field(u"userdetail"_s, EscapeServerValue(AUserDetail, true))
         << field(u"totalprice"_s, ATotalPrice) << field(u"pricedetail"_s, APriceDetail)
         << field(u"filesinfo"_s, AFilesInfo) << field(u"paymentname"_s, EscapeServerValue(APaymentName, true))
         << field(u"shipmentname"_s, EscapeServerValue(AShipmentName, true)) << field(u"paymentfee"_s, APaymentFee)
         << field(u"shipmentfee"_s, AShipmentFee)
         << field(u"paymentmessage"_s, EscapeServerValue(APaymentMessage, true))
         << field(u"shipmentmessage"_s, EscapeServerValue(AShipmentMessage, true));
    QStringList answer;
    // Retries are allowed when the request fails in other ways, but not after a 5xx answer, as the
    // server may already have closed the order.
    return request(AKD->PHPURL(), form, answer, ANetworkError, u"OVEndUpload"_s, nullptr, nullptr,
                   TSend::sNotAfter5xx);
}

bool OVGetOrderList(const TcmKioskData* AKD, QStringList& AOpen, QStringList& ACompleted, QStringList& AIncomplete,
                    QStringList& ACanceled, QStringList& AMailError, bool& ANetworkError)
{
    ANetworkError = false;
    if (!AKD) return false;
    QStringList answer;
    if (!request(AKD->PHPURL(), stationForm(10, AKD), answer, ANetworkError, u"OVGetOrderList"_s)) return false;
    if (answer.size() < 4) return false;
    // The lines come in the order open, incomplete, canceled, mail error, completed, which is not
    // the order of the parameters. The last two may be absent and then give empty lists, so old
    // contents do not linger.
    AOpen = splitList(answer[1]);
    AIncomplete = splitList(answer[2]);
    ACanceled = splitList(answer[3]);
    AMailError = answer.size() > 4 ? splitList(answer[4]) : QStringList();
    ACompleted = answer.size() > 5 ? splitList(answer[5]) : QStringList();
    return true;
}

bool OVVerifyFile(const TcmKioskData* AKD, const QString& AFilePath, const QString& AChecksum, bool& ANetworkError)
{
    ANetworkError = false;
    if (!AKD) return false;
    QStringList form = stationForm(15, AKD);
    form << field(u"filepath"_s, AFilePath) << field(u"checksum"_s, AChecksum);
    QStringList answer;
    bool refused = false;
    QString message;
    // The empty name keeps request from logging a refusal, which is judged here instead. A refusal
    // containing "Run Mode Wrong" counts as verified; other refusals and network failures give
    // false.
    if (!request(AKD->PHPURL(), form, answer, ANetworkError, QString(), &refused, &message))
        return refused && message.contains(u"Run Mode Wrong"_s, Qt::CaseInsensitive);
    return answer.size() > 1 && VMSameText(answer[1], u"1"_s);
}

// --- Remote station script ---------------------------------------------------------------

bool RGetOrderList(const TcmKioskData* AKD, QStringList& AOpen, QStringList& ACompleted, QStringList& AIncomplete,
                   bool& ANetworkError)
{
    ANetworkError = false;
    if (!AKD) return false;
    VMLogMessage(u"RGetOrderList:Post"_s, TVMLogType::ltExclamation);
    QStringList answer;
    if (!request(AKD->PHPURL4R(), remoteForm(3, AKD), answer, ANetworkError, u"RGetOrderList"_s)) {
        if (ANetworkError) VMLogMessage(u"RGetOrderList:NetError"_s, TVMLogType::ltExclamation);
        return false;
    }
    VMLogMessage(u"RGetOrderList SRES:"_s + answer.join(u"\r\n"_s), TVMLogType::ltExclamation);
    if (answer.size() < 2) return false;
    AOpen = splitList(answer[1]);
    // A shorter answer carries only the open orders and leaves the other two lists as the caller
    // passed them. As in OVGetOrderList, incomplete comes before completed.
    if (answer.size() > 3) {
        AIncomplete = splitList(answer[2]);
        ACompleted = splitList(answer[3]);
    }
    return true;
}

bool RVerifyFile(const TcmKioskData* AKD, const QString& AFilePath, const QString& AChecksum, bool& ANetworkError)
{
    ANetworkError = false;
    if (!AKD) return false;
    QStringList form = remoteForm(2, AKD);
    form << field(u"filepath"_s, AFilePath) << field(u"checksum"_s, AChecksum);
    QStringList answer;
    // Unlike in OVVerifyFile, every refusal gives false here, whatever its message says.
    if (!request(AKD->PHPURL4R(), form, answer, ANetworkError, QString())) return false;
    return answer.size() > 1 && VMSameText(answer[1], u"1"_s);
}

// --- Transfer progress -------------------------------------------------------------------

void TcmKioskHTTPProgress::HTTPDoBeginWork(TVMHTTP* ASender, TWorkMode AWorkMode, qint64 AWorkCountMax)
{
    Q_UNUSED(AWorkCountMax);
    // Reports the total of the transfers finished so far, as nothing of this one has been counted
    // yet.
    Report(ASender, AWorkMode, FHTTPProgressNow);
}

void TcmKioskHTTPProgress::HTTPDoWork(TVMHTTP* ASender, TWorkMode AWorkMode, qint64 AWorkCount)
{
    // AWorkCount is the running count of this transfer, so it is added for display only and
    // FHTTPProgressNow stays unchanged. With 100 done, a count of 50 and a maximum of 120, the
    // report says 120.
    Report(ASender, AWorkMode, qMin(FHTTPProgressNow + AWorkCount, FHTTPProgressMax));
}

void TcmKioskHTTPProgress::HTTPDoEndWork(TVMHTTP* ASender, TWorkMode AWorkMode)
{
    // The flag lets the target's size be added only once, even if the end of work is signalled for
    // both the request and its answer. It has to be false again before the next target, or that
    // one will not be counted.
    if (!FHTTPProgressNowSetted) {
        FHTTPProgressNow += FHTTPProgressTargetMax;
        FHTTPProgressNowSetted = true;
    }
    Report(ASender, AWorkMode, qMin(FHTTPProgressNow, FHTTPProgressMax));
}

void TcmKioskHTTPProgress::Report(TVMHTTP* ASender, TWorkMode AWorkMode, qint64 ANow)
{
    if (!FOnHTTPProgress) return;
    bool cancel = false;
    // Every mode other than wmRead is reported as an upload.
    const TcmKioskWorkMode mode = AWorkMode == TWorkMode::wmRead ? TcmKioskWorkMode::wmDownload
                                                                 : TcmKioskWorkMode::wmUpload;
    FOnHTTPProgress(mode, QString(), ANow, FHTTPProgressMax, cancel);
    // The handler asks for a stop by setting cancel, which is acted on only after it returns and
    // only when there is a sender to disconnect.
    if (cancel && ASender) {
        ASender->Disconnect();
        VMCancelIdHTTP(ASender);
    }
}
