// Feeds arbitrary bytes as a DPOF file to TcmDPOF, writes what it read back in the form the
// division writes, reads that again, and writes every job and a header through the DPOF
// writer with the texts it found. Checks: the rewritten file holds as many jobs as were read,
// and the writer's quoted fields hold no stray quote and no line break.
// Seeds lie in corpus/DPOFFuzz/.

#include "VMAnsi.h"
#include "VMDPOF.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringConverter>
#include <QStringList>

#include <unistd.h>

#include <cstdint>

namespace {

const QString Folder = QDir::tempPath() + QStringLiteral("/DPOFFuzz-") + QString::number(::getpid());

// The scratch folder of this process, removed again when the fuzzer ends.
struct TScratch
{
    TScratch() { QDir().mkpath(Folder); }
    ~TScratch() { QDir(Folder).removeRecursively(); }
};

void check(bool ACondition)
{
    if (!ACondition) __builtin_trap();
}

// A written line with a quoted field: its quotes are the field's two, and nothing breaks it.
void checkQuotes(const QStringList& AList, const QString& AStart, int AQuotes)
{
    for (const QString& line : AList) {
        check(!line.contains(u'\r') && !line.contains(u'\n'));
        if (line.startsWith(AStart)) check(line.count(u'"') == AQuotes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static const TScratch scratch;
    (void)scratch;
    const QString file = Folder + QStringLiteral("/AUTPRINT.MRK");
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(reinterpret_cast<const char*>(AData), static_cast<qint64>(ASize));
    }
    const TcmDPOF dpof(file);

    QStringList list;
    dpof.WriteHeader(&list);
    for (int i = 0; i < dpof.Count(); ++i) dpof.WriteItem(&list, dpof.Items(i), i + 1, dpof.Items(i)->QTY);
    // Written as SaveDPOFFile writes, without its sync to disk on every run.
    QByteArray bytes;
    for (const QString& line : list) bytes += VMAnsiEncode(line) + "\r\n";
    const QString again = Folder + QStringLiteral("/AGAIN.MRK");
    QFile written(again);
    // Text in the code page that happens to begin like a byte-order mark is read otherwise.
    if (written.open(QIODevice::WriteOnly | QIODevice::Truncate) && written.write(bytes) == bytes.size() &&
        !QStringConverter::encodingForData(bytes)) {
        written.close();
        const TcmDPOF reread(again);
        check(reread.Count() == dpof.Count());
    }

    QStringList jobs;
    TcmDPOFHeader header;
    for (int i = 0; i < dpof.Count(); ++i) {
        const TcmDPOFItem* item = dpof.Items(i);
        TcmDPOFJob job;
        job.PID = item->PID;
        job.QTY = item->QTY;
        job.Date = item->QTY;
        job.ForceWriteDate = (i & 1) != 0;
        job.Path = item->Path;
        job.Name = item->Etc;
        job.OrderNo = item->TYP;
        WriteDPOFJob(jobs, job);
        header.UserName += item->Etc;
        header.UserTelephone += item->TYP;
        header.QSSName += item->Path;
    }
    header.QSSChannel = dpof.Count() > 0 ? QStringLiteral("1") : QString();
    WriteDPOFHeader(jobs, header);
    checkQuotes(jobs, QStringLiteral("<IMG SRC = "), 2);
    checkQuotes(jobs, QStringLiteral("PRT CVP1 = 1"), 2);
    checkQuotes(jobs, QStringLiteral("USR NAM = "), 2);
    checkQuotes(jobs, QStringLiteral("USR TEL = "), 6);
    checkQuotes(jobs, QStringLiteral("PRT PSL = "), 2);
    return 0;
}
