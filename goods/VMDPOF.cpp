#include "VMDPOF.h"

#include "VERarFile.h"
#include "VMAnsi.h"
#include "VMException.h"
#include "VMLog.h"

#include <QDir>
#include <QFile>
#include <QStringConverter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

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
    if (const auto encoding = QStringConverter::encodingForData(ABytes)) {
        QStringDecoder decoder(*encoding);
        return decoder(ABytes);
    }
    return VMAnsiDecode(ABytes);
}

QString slashed(const QString& APath)
{
    QString path = trimmed(APath);
    path.replace(u'\\', u'/');
    return path;
}

}  // namespace

TcmDPOFJobs LoadDPOFJobs(const QString& AFile, const QString& ADPOFDir)
{
    TcmDPOFJobs jobs;
    if (!VMFileExists(AFile)) return jobs;
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EVMException(u"DPOF file cannot be read: "_s + AFile, u"LoadDPOFJobs"_s);
    const QString text = readText(file.readAll());

    TcmDPOFJob* job = nullptr;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = trimmed(raw);
        if (line.isEmpty()) continue;
        if (line.startsWith(u'[')) {
            job = nullptr;
            if (line.compare(u"[JOB]"_s, Qt::CaseInsensitive) == 0) {
                jobs.push_back(TcmDPOFJob{});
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
                number = DPOFMaxQuantity + 1;
                ok = true;
            }
            if (ok && number > DPOFMaxQuantity) {
                VMLog(u"LoadDPOFJobs"_s, u"PRT QTY %1 clamped to %2"_s.arg(value).arg(DPOFMaxQuantity),
                      TVMLogType::ltExclamation);
                job->QTY = DPOFMaxQuantity;
            } else if (ok) {
                job->QTY = number < 1 ? 0 : qint32(number);
            }
        } else if (key.compare(u"IMG FMT"_s, Qt::CaseInsensitive) == 0) {
            job->FMT = value;
        } else if (key.compare(u"<IMG SRC"_s, Qt::CaseInsensitive) == 0) {
            QString source = value;
            source.remove(u'>').remove(u'"');
            source.replace(u'\\', u'/');
            job->Path = QDir::cleanPath(slashed(ADPOFDir) + u'/' + source);
        }
    }
    for (TcmDPOFJob& each : jobs)
        if (each.QTY <= 0) each.QTY = 1;
    return jobs;
}

int FindDPOFJobByPath(const TcmDPOFJobs& AJobs, const QString& APath)
{
    const QString path = slashed(APath);
    for (size_t i = 0; i < AJobs.size(); ++i)
        if (slashed(AJobs[i].Path).compare(path, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    return -1;
}

int AddDPOFJob(TcmDPOFJobs& AJobs)
{
    AJobs.push_back(TcmDPOFJob{});
    return static_cast<int>(AJobs.size()) - 1;
}

void SortDPOFJobs(TcmDPOFJobs& AJobs)
{
    std::stable_sort(AJobs.begin(), AJobs.end(), [](const TcmDPOFJob& A, const TcmDPOFJob& B) {
        return QString::localeAwareCompare(A.SortString.toLower(), B.SortString.toLower()) < 0;
    });
    for (size_t i = 0; i < AJobs.size(); ++i) AJobs[i].PID = static_cast<qint32>(i + 1);
}
