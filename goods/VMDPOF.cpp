/*
 * Turns DPOF print orders into job lists and back into text. LoadDPOFJobs reads a file into plain
 * records with usable quantities and resolved paths, while TcmDPOF keeps the header and the other
 * lines of each job as text, so that jobs can be written again under a new PID and quantity. A new
 * order is built by AddDPOFJob, filled by the caller, then numbered by SortDPOFJobs, which
 * therefore has to run before the jobs are written. The writers only append lines to the caller's
 * list, header first; nothing reaches the disk until SaveDPOFFile encodes that list.
 */
#include "VMDPOF.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VMAnsi.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMLog.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringConverter>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Narrower than QString::trimmed: only space, tab, CR, LF and NUL are cut, so other Unicode blanks
// at the ends survive. Text of nothing but blanks gives an empty string.
QString trimmed(const QString& AText)
{
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\0'; };
    qsizetype begin = 0, end = AText.size();
    while (begin < end && blank(AText.at(begin))) ++begin;
    while (end > begin && blank(AText.at(end - 1))) --end;
    return AText.mid(begin, end - begin);
}

// The file's text: by its byte-order mark, else in the system's code page.
QString readText(const QByteArray& ABytes)
{
    // Without a byte-order mark encodingForData finds nothing and the code page decides. The
    // decoder drops the mark itself, so the first line can still be recognised by its leading "[".
    if (const auto encoding = QStringConverter::encodingForData(ABytes)) {
        QStringDecoder decoder(*encoding);
        return decoder(ABytes);
    }
    return VMAnsiDecode(ABytes);
}

// Brings a path to the form used for comparing and joining. It does not resolve ".." or doubled
// slashes; that takes QDir::cleanPath.
QString slashed(const QString& APath)
{
    QString path = trimmed(APath);
    path.replace(u'\\', u'/');
    return path;
}

// The lines of a text, split at CR LF, CR or LF.
QStringList lines(const QString& AText)
{
    QStringList result;
    qsizetype start = 0;
    const qsizetype size = AText.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = AText.at(i);
        if (c != u'\r' && c != u'\n') continue;
        result.append(AText.mid(start, i - start));
        // Steps over the LF of a CR LF pair, which would otherwise yield an extra empty line.
        if (c == u'\r' && i + 1 < size && AText.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    // Only a rest without a line end is added here, so "a\r\nb\r\n" gives two lines, not a third
    // empty one.
    if (start < size) result.append(AText.mid(start));
    return result;
}

const QString CRLF = QStringLiteral("\r\n");

// The lines of a text to be appended as they are; an empty text is one empty line.
QStringList textLines(const QString& AText)
{
    QStringList result = lines(AText);
    if (result.isEmpty()) result.append(QString());
    return result;
}

// A value for a quoted field: a double quote would end the field early, CR and LF the line.
QString cleaned(const QString& AText)
{
    QString text = AText;
    return text.remove(u'"').remove(u'\r').remove(u'\n');
}

QString quoted(const QString& AText)
{
    return u'"' + cleaned(AText) + u'"';
}

// At least ADigits digits, the sign in front of them.
QString padded(qint64 AValue, int ADigits)
{
    // The sign is taken off before padding and does not count as a digit: -5 at 3 digits becomes
    // "-005", and 1234 stays "1234".
    const QString digits = QString::number(AValue < 0 ? -AValue : AValue).rightJustified(ADigits, u'0');
    return AValue < 0 ? u'-' + digits : digits;
}

// Only the verdict of the decoding matters; the decoded date and time are thrown away.
bool isDate(TDateTime AValue)
{
    QDate date;
    int msecs = 0;
    return VMDecodeDateTime(AValue, date, msecs);
}

// A name whose part before the extension is longer than 8 characters becomes 7 of them, "~"
// and the first 4 characters of the extension, its dot included; a surrogate pair stays whole.
QString shortName(const QString& AName)
{
    const qsizetype delimiter = std::max({AName.lastIndexOf(u'/'), AName.lastIndexOf(u'\\'), AName.lastIndexOf(u':')});
    qsizetype dot = AName.lastIndexOf(u'.');
    // A dot before the last path or drive delimiter belongs to a folder name, so the name then
    // counts as having no extension.
    if (dot <= delimiter) dot = AName.size();
    const QString base = AName.left(dot), ext = AName.mid(dot);
    if (base.size() <= 8) return AName;
    // "holiday_beach.jpeg" becomes "holiday~.jpe". If the seventh unit is the first half of a
    // surrogate pair, only six are kept, as cutting between the halves would leave an invalid
    // character.
    const qsizetype keep = base.at(6).isHighSurrogate() ? 6 : 7;
    qsizetype extKeep = std::min<qsizetype>(4, ext.size());
    if (extKeep > 0 && ext.at(extKeep - 1).isHighSurrogate()) --extKeep;
    return base.left(keep) + u'~' + ext.left(extKeep);
}

// Opens a vendor region. The caller must append "VUQ RGN = END" after its own lines.
void appendVendorBegin(QStringList& AList)
{
    AList.append(u"VUQ RGN = BGN"_s);
    AList.append(u"VUQ VNM = \"NORITSU KOKI\" -ATR \"QSSPrint\""_s);
    AList.append(u"VUQ VER = 01.00"_s);
}

}  // namespace

TcmDPOFJobs LoadDPOFJobs(const QString& AFile, const QString& ADPOFDir)
{
    TcmDPOFJobs jobs;
    if (!VMFileExists(AFile)) return jobs;
    QFile file;
    if (!VMOpenRegularFile(file, AFile, QIODevice::ReadOnly, -1))
        throw EVMException(u"DPOF file cannot be read: "_s + AFile, u"LoadDPOFJobs"_s);
    const QString text = readText(file.readAll());

    // Points into the vector, so it is valid only until the next push_back; the "[JOB]" branch
    // sets it again right after that. Null means that the current section is not a job.
    TcmDPOFJob* job = nullptr;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = trimmed(raw);
        if (line.isEmpty()) continue;
        if (line.startsWith(u'[')) {
            // Any section heading ends the current job, so the keys of a header or a foreign
            // section are skipped below.
            job = nullptr;
            if (line.compare(u"[JOB]"_s, Qt::CaseInsensitive) == 0) {
                jobs.push_back(TcmDPOFJob{});
                // A job whose file gives no readable quantity is printed once.
                jobs.back().QTY = 1;
                job = &jobs.back();
            }
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!job || eq < 0) continue;
        const QString key = trimmed(line.left(eq));
        const QString value = trimmed(line.mid(eq + 1));
        bool ok = false;
        if (key.compare(u"PRT PID"_s, Qt::CaseInsensitive) == 0) {
            const int number = value.toInt(&ok);
            if (ok) job->PID = number;
        } else if (key.compare(u"PRT QTY"_s, Qt::CaseInsensitive) == 0) {
            qint64 number = value.toLongLong(&ok);
            // Digits past the 64-bit range ask for more than the cap too.
            if (!ok && !value.isEmpty()
                && std::all_of(value.begin(), value.end(), [](QChar AChar) { return AChar >= u'0' && AChar <= u'9'; })) {
                // toLongLong fails on a number such as twenty nines. Standing in 1000 for it leads
                // into the clamp below, so the job gets 999 instead of keeping the preset 1.
                number = DPOFMaxQuantity + 1;
                ok = true;
            }
            if (ok && number > DPOFMaxQuantity) {
                VMLog(u"LoadDPOFJobs"_s, u"PRT QTY %1 clamped to %2"_s.arg(value).arg(DPOFMaxQuantity),
                      TVMLogType::ltExclamation);
                job->QTY = DPOFMaxQuantity;
            } else if (ok) {
                // Zero and negative quantities become 0 here and are raised to 1 by the loop after
                // parsing.
                job->QTY = number < 1 ? 0 : qint32(number);
            }
        } else if (key.compare(u"IMG FMT"_s, Qt::CaseInsensitive) == 0) {
            job->FMT = value;
        } else if (key.compare(u"<IMG SRC"_s, Qt::CaseInsensitive) == 0) {
            QString source = value;
            source.remove(u'>').remove(u'"');
            source.replace(u'\\', u'/');
            // Sources are relative to the folder of the order file: "../DCIM/A.JPG" against
            // "E:/MISC" gives "E:/DCIM/A.JPG". cleanPath also removes the double slash that arises
            // when ADPOFDir ends in one.
            job->Path = QDir::cleanPath(slashed(ADPOFDir) + u'/' + source);
        }
    }
    for (TcmDPOFJob& each : jobs)
        if (each.QTY <= 0) each.QTY = 1;
    return jobs;
}

// Both sides are only trimmed and slashed. Loaded paths have already been through cleanPath, so a
// path that still contains ".." will not match them.
int FindDPOFJobByPath(const TcmDPOFJobs& AJobs, const QString& APath)
{
    const QString path = slashed(APath);
    for (size_t i = 0; i < AJobs.size(); ++i)
        if (slashed(AJobs[i].Path).compare(path, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    return -1;
}

// Returns an index because a later append may move the jobs in memory. The date must be set to
// NaN, since the default 0 is a real date and would be printed. PID and QTY start at 0 and are
// left to the caller.
int AddDPOFJob(TcmDPOFJobs& AJobs)
{
    AJobs.push_back(TcmDPOFJob{});
    AJobs.back().Date = std::numeric_limits<double>::quiet_NaN();
    return static_cast<int>(AJobs.size()) - 1;
}

// Jobs with equal SortString keep the order in which they were added. Indexes obtained from
// AddDPOFJob or FindDPOFJobByPath no longer hold afterwards.
void SortDPOFJobs(TcmDPOFJobs& AJobs)
{
    // Ordinal without case: the print order must not depend on the station's locale.
    std::stable_sort(AJobs.begin(), AJobs.end(), [](const TcmDPOFJob& A, const TcmDPOFJob& B) {
        return QString::compare(A.SortString, B.SortString, Qt::CaseInsensitive) < 0;
    });
    for (size_t i = 0; i < AJobs.size(); ++i) AJobs[i].PID = static_cast<qint32>(i + 1);
}

// --- Writing

void WriteDPOFHeader(QStringList& AList, const TcmDPOFHeader& AHeader)
{
    // Goods replaces both fields even when its own channel is empty; the vendor block is then left
    // out, whatever AHeader.QSSChannel says.
    const QString channel = AHeader.Goods ? AHeader.Goods->QSSChannel : AHeader.QSSChannel;
    QString sizeName = AHeader.Goods ? AHeader.Goods->Name : AHeader.QSSName;
    if (sizeName.isEmpty()) sizeName = u"VELTO-MAR"_s;

    // One part: the number; two: area and number; more: the first is the area, the next two
    // joined make the number.
    const QStringList parts = AHeader.UserTelephone.split(u'-');
    QString area, number;
    if (parts.size() == 1) {
        number = parts[0];
    } else {
        area = parts[0];
        number = parts.size() == 2 ? parts[1] : parts[1] + u'-' + parts[2];
    }
    // One leading zero of the area is dropped: "090-1234-5678" is written as "","90","1234-5678".
    if (area.startsWith(u'0')) area.remove(0, 1);

    AList.append(u"[HDR]"_s);
    AList.append(u"GEN REV = 01.10"_s);
    AList.append(u"GEN CRT = \"TOLVEN QUENTAR\" -02.00"_s);
    AList.append(u"GEN DTM = "_s + VMFormatDateTime(u"yyyy:mm:dd:hh:nn:ss"_s, AHeader.Date));
    AList.append(u"USR NAM = "_s + quoted(AHeader.UserName));
    AList.append(u"USR TEL = "_s + quoted(QString()) + u',' + quoted(area) + u',' + quoted(number));
    if (!channel.isEmpty()) {
        appendVendorBegin(AList);
        AList.append(u"PRT PSL = NML -PSIZE "_s + quoted(sizeName));
        AList.append(u"PRT PCH = "_s + channel);
        AList.append(u"GEN INP = \"Other-M\""_s);
        AList.append(u"VUQ RGN = END"_s);
    }
    AList.append(QString());
}

void WriteDPOFJob(QStringList& AList, const TcmDPOFJob& AJob)
{
    QString path = AJob.Path;
    path.replace(u'\\', u'/');
    AList.append(u"[JOB]"_s);
    AList.append(u"PRT PID = "_s + padded(AJob.PID, 3));
    AList.append(u"PRT TYP = STD"_s);
    AList.append(u"PRT QTY = "_s + padded(AJob.QTY, 3));
    AList.append(u"IMG FMT = "_s + AJob.FMT);
    AList.append(u"<IMG SRC = "_s + quoted(path) + u'>');
    if (isDate(AJob.Date))
        AList.append(u"CFG DSC = "_s + quoted(VMFormatDateTime(u"yyyy.mm.dd"_s, AJob.Date)) + u" -ATR DTM"_s);
    else if (AJob.ForceWriteDate)
        AList.append(u"CFG DSC = \" \" -ATR DTM"_s);
    appendVendorBegin(AList);

    // Cleaned before shortening, so that characters which are not written do not count towards the
    // eight.
    const QString name = shortName(cleaned(AJob.Name));
    const QString orderNo = cleaned(AJob.OrderNo);
    // The printed line holds whatever is known: order "12" with name "IMG_0001" gives "12
    // <IMG_0001>", one of them alone stands by itself, and with neither the line is switched off
    // with 0.
    if (name.isEmpty() && orderNo.isEmpty())
        AList.append(u"PRT CVP1 = 0"_s);
    else if (orderNo.isEmpty())
        AList.append(u"PRT CVP1 = 1 -STR "_s + quoted(name));
    else if (name.isEmpty())
        AList.append(u"PRT CVP1 = 1 -STR "_s + quoted(orderNo));
    else
        AList.append(u"PRT CVP1 = 1 -STR "_s + quoted(orderNo + u" <"_s + name + u'>'));
    AList.append(u"PRT CVP2 = 0"_s);
    AList.append(u"VUQ RGN = END"_s);
    AList.append(QString());
}

void WriteDPOFJobs(QStringList& AList, const TcmDPOFJobs& AJobs)
{
    for (const TcmDPOFJob& job : AJobs) WriteDPOFJob(AList, job);
}

void SaveDPOFFile(const QStringList& AList, const QString& AFile)
{
    QByteArray bytes;
    for (const QString& line : AList) bytes += VMAnsiEncode(line) + "\r\n";
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure at
    // any step leaves an existing file as it was.
    QSaveFile file(AFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EVMException(u"Cannot create file \"%1\". %2"_s.arg(AFile, file.errorString()), u"SaveDPOFFile"_s);
}

// --- A DPOF file read back

TcmDPOF::TcmDPOF(const QString& ADPOFFile)
{
    LoadDPOFItems(ADPOFFile);
}

// Each item is allocated on its own, so the returned pointer survives further calls of Add. Clear
// ends its life.
TcmDPOFItem* TcmDPOF::Add()
{
    FItems.push_back(std::make_unique<TcmDPOFItem>());
    return FItems.back().get();
}

void TcmDPOF::Clear()
{
    FItems.clear();
}

void TcmDPOF::LoadDPOFItems(const QString& ADPOFFile)
{
    if (!VMFileExists(ADPOFFile)) return;
    Clear();
    FHeader.clear();
    QFile file(ADPOFFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EVMException(u"DPOF file cannot be read: "_s + ADPOFFile, u"LoadDPOFItems"_s);

    // Stays true up to the first "[JOB]" and is never set again, so sections that follow a job do
    // not get into the header text.
    bool inHeader = true;
    TcmDPOFItem* job = nullptr;
    for (const QString& raw : lines(readText(file.readAll()))) {
        const QString line = trimmed(raw);
        if (line.isEmpty()) continue;
        if (line.startsWith(u'[')) {
            if (line.compare(u"[JOB]"_s, Qt::CaseInsensitive) == 0) {
                inHeader = false;
                // The next "[JOB]" completes the previous item, whose last CR LF is cut here; the
                // last item of the file gets the same after the loop.
                if (!FItems.empty()) FItems.back()->Etc = trimmed(FItems.back()->Etc);
                job = Add();
            } else {
                // Another section: kept with the header while it lasts, ends the job otherwise.
                if (inHeader) FHeader += line + CRLF;
                job = nullptr;
            }
            continue;
        }
        if (!job) {
            if (inHeader) FHeader += line + CRLF;
            continue;
        }
        // PID, QTY and TYP go into their own fields and skip Etc, because WriteItem writes those
        // three lines itself and they would otherwise appear twice.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = trimmed(line.left(eq));
        const QString value = trimmed(line.mid(eq + 1));
        bool ok = false;
        if (key.compare(u"PRT PID"_s, Qt::CaseInsensitive) == 0) {
            const int number = value.toInt(&ok);
            if (ok) {
                job->PID = number;
                continue;
            }
        } else if (key.compare(u"PRT QTY"_s, Qt::CaseInsensitive) == 0) {
            const int number = value.toInt(&ok);
            if (ok) {
                job->QTY = number;
                continue;
            }
        } else if (key.compare(u"PRT TYP"_s, Qt::CaseInsensitive) == 0) {
            job->TYP = value;
            continue;
        }
        job->Etc += line + CRLF;
        // The source line also stays in Etc, and WriteItem takes it from there, so changing Path
        // does not change what is written. Unlike in LoadDPOFJobs the path is not resolved against
        // a folder, and the marker must match exactly in case and spacing.
        if (line.contains(u"<IMG SRC = "_s)) {
            QString path = line;
            path.remove(u"<IMG SRC = "_s).remove(u'"').remove(u'>');
            path.replace(u'\\', u'/');
            job->Path = trimmed(path);
        }
    }
    FHeader = trimmed(FHeader);
    if (!FItems.empty()) FItems.back()->Etc = trimmed(FItems.back()->Etc);
}

void TcmDPOF::WriteHeader(QStringList* AStringList) const
{
    if (!AStringList) return;
    AStringList->append(textLines(FHeader));
}

// PID and quantity come from the arguments, not from the item, so one item can be written into
// several orders with different numbers.
void TcmDPOF::WriteItem(QStringList* AStringList, const TcmDPOFItem* AItem, qint32 APID, qint32 AQTY) const
{
    if (!AStringList || !AItem) return;
    // The stored header and items have no blank line at their end, so this one separates the job
    // from what stands before it.
    AStringList->append(QString());
    AStringList->append(u"[JOB]"_s);
    AStringList->append(u"PRT PID = "_s + padded(APID, 3));
    AStringList->append(u"PRT TYP = "_s + AItem->TYP);
    AStringList->append(u"PRT QTY = "_s + padded(AQTY, 3));
    AStringList->append(textLines(AItem->Etc));
}
