#pragma once
// Print orders made on a camera: the job list of a DPOF file (MISC/AUTPRINT.MRK).

#include "VMTypes.h"

#include <QString>

#include <vector>

struct TcmDPOFJob
{
    qint32 PID = 0;
    qint32 QTY = 0;
    QString FMT;
    TDateTime Date = 0;
    QString Path;  // absolute, "/" separated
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
// Appends an empty job; its index.
int AddDPOFJob(TcmDPOFJobs& AJobs);
// By SortString without case, PIDs renumbered from 1.
void SortDPOFJobs(TcmDPOFJobs& AJobs);
