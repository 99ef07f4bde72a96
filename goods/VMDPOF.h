#pragma once
// DPOF print orders (MISC/AUTPRINT.MRK): the job list of a camera's file, the writer of the
// print orders this system makes, and a file held in memory to be written again in parts.

#include "VMTypes.h"

#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <vector>

class TcmGoods;

struct TcmDPOFJob
{
    qint32 PID = 0;
    qint32 QTY = 0;
    QString FMT;
    // NaN: no date. A job made by AddDPOFJob has none; 0 is a date (1899-12-30).
    TDateTime Date = 0;
    QString Path;  // read from a camera: absolute, "/" separated; to be written: relative to the file
    QString Name;
    QString OrderNo;
    QString DiscNo;
    QString SortString;
    bool ForceWriteDate = false;
};
using TcmDPOFJobs = std::vector<TcmDPOFJob>;

// The most prints one job may ask for: the count an item can take.
inline constexpr qint32 DPOFMaxQuantity = 999;

// The jobs of the file, sources expanded against ADPOFDir (the file's folder); empty when the
// file does not exist. Quantities are kept to 1..DPOFMaxQuantity (a clamp is logged). A file
// that cannot be read raises.
TcmDPOFJobs LoadDPOFJobs(const QString& AFile, const QString& ADPOFDir);
// The first job of that path (trimmed, without case, "\" and "/" alike); -1 when none.
int FindDPOFJobByPath(const TcmDPOFJobs& AJobs, const QString& APath);
// Appends an empty job without a date; its index.
int AddDPOFJob(TcmDPOFJobs& AJobs);
// By SortString, ordinal without case (the same order on every station's locale), PIDs
// renumbered from 1.
void SortDPOFJobs(TcmDPOFJobs& AJobs);

// --- Writing. A list holds one line per entry; SaveDPOFFile ends each with CR LF.

struct TcmDPOFHeader
{
    // When given, its QSSChannel and Name stand for the two fields below.
    const TcmGoods* Goods = nullptr;
    TDateTime Date = std::numeric_limits<double>::quiet_NaN();
    QString UserName;
    QString UserTelephone;  // parts separated by "-"
    QString QSSChannel;     // empty: no vendor block
    QString QSSName;        // empty: "VELTO-MAR"
};

void WriteDPOFHeader(QStringList& AList, const TcmDPOFHeader& AHeader);
void WriteDPOFJob(QStringList& AList, const TcmDPOFJob& AJob);
void WriteDPOFJobs(QStringList& AList, const TcmDPOFJobs& AJobs);
// The lines in the system's code page, each ended by CR LF, written whole; raises when the
// file cannot be written.
void SaveDPOFFile(const QStringList& AList, const QString& AFile);

// --- A DPOF file read back: its header text and one item per job.

struct TcmDPOFItem
{
    qint32 PID = 0;
    QString TYP;
    qint32 QTY = 1;
    QString Etc;   // the job's other lines in file order, joined by CR LF
    QString Path;  // of the "<IMG SRC" line, "/" separated
};

class TcmDPOF
{
public:
    // Empty when the file does not exist; a file that cannot be read raises.
    explicit TcmDPOF(const QString& ADPOFFile);
    TcmDPOF(const TcmDPOF&) = delete;
    TcmDPOF& operator=(const TcmDPOF&) = delete;

    int Count() const { return int(FItems.size()); }
    TcmDPOFItem* Items(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    void SetItems(int AIndex, const TcmDPOFItem& AValue) { *FItems.at(size_t(AIndex)) = AValue; }
    TcmDPOFItem* Add();
    void Clear();

    // The header lines as read (nothing when the list is null).
    void WriteHeader(QStringList* AStringList) const;
    // An empty line, "[JOB]", the renumbered PID, TYP and QTY lines, then the item's other lines.
    void WriteItem(QStringList* AStringList, const TcmDPOFItem* AItem, qint32 APID, qint32 AQTY) const;

private:
    void LoadDPOFItems(const QString& ADPOFFile);

    QString FHeader;
    std::vector<std::unique_ptr<TcmDPOFItem>> FItems;
};
