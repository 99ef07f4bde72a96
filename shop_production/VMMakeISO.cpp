// ISO images by mkisofs.

#include "VMMakeISO.h"

void TmiJob::SetFilesPath(const QString& AValue) { FFilesPath = AValue; }
void TmiJob::SetDVDVideoPath(const QString& AValue) { FDVDVideoPath = AValue; }
void TmiJob::SetDVDAudioPath(const QString& AValue) { FDVDAudioPath = AValue; }

TmiJobs::~TmiJobs() { FreeItems(); }

TmiJob* TmiJobs::Add()
{
    FItems.push_back(std::make_unique<TmiJob>(FOwner));
    return FItems.back().get();
}

void TmiJobs::ResetAllStatus() {}
void TmiJobs::DeleteAllISOFile() {}

void TmiJobs::FreeItems()
{
    while (!FItems.empty()) FItems.pop_back();
}

TVMMakeISO::TVMMakeISO() = default;
TVMMakeISO::~TVMMakeISO() = default;

void TVMMakeISO::SetMkisofsExePath(const QString& AValue) { FExePath = AValue; }
void TVMMakeISO::SetTempRootPath(const QString& AValue) { FTempRootPath = AValue; }
bool TVMMakeISO::Make() { return false; }
bool TVMMakeISO::BuildCommandLine(TmiJob*, QStringList&, QString&) { return false; }
void TVMMakeISO::Clear() { FJobs.FreeItems(); }
void TVMMakeISO::OnReceive(TVMConsoleIO*, const QString&) {}
