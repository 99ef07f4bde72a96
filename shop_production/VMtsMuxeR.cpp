// Blu-ray authoring.

#include "VMtsMuxeR.h"

#include "VERarPath.h"

using namespace Qt::StringLiterals;

TvmtsMuxeR::TvmtsMuxeR(const QString& AtsMuxeRDir)
    : FtsMuxeRExe(VMIncludePathDelimiter(AtsMuxeRDir) + u"tsmuxer"_s)
{
}

TvmtsMuxeR::~TvmtsMuxeR() { Media = nullptr; }

bool TvmtsMuxeR::BDExportFromImage(const TVMFiles&, const QString&, const QString&, const QString&, const QString&,
                                   const QString&, const QString&, const QString&, const QString&, int, int)
{
    return false;
}

bool TvmtsMuxeR::BDExportFromMovie(const TVMFilesEx&, const QString&, const QString&, const QString&,
                                   const QString&, const QString&, const QString&, const QString&, int, int)
{
    return false;
}

bool TvmtsMuxeR::BDExportHybrid(const TVMFilesEx&, const QString&, const QString&, const QString&, const QString&,
                                const QString&, const QString&, const QString&, const QString&, const QString&,
                                const QString&, const QString&, const QString&, const QString&, const QString&, bool,
                                double, int, int, int, QStringList& AErrors)
{
    AErrors.clear();
    return false;
}

bool TvmtsMuxeR::AppendChapters(const QString&, TVMEasyProperties&, double&) { return false; }

void TvmtsMuxeR::DoReceiveMessage(TVMConsoleIO*, const QString&) {}

bool TvmtsMuxeR::RuntsMuxeR(const QString&, const QString&) { return false; }

void TvmtsMuxeR::Report(const QString& AInfo)
{
    if (OnBDExportProgress) OnBDExportProgress(this, FStep, FSteps, AInfo);
}
