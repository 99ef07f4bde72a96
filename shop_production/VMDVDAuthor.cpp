// DVD-Video authoring.

#include "VMDVDAuthor.h"

#include "VERarPath.h"

using namespace Qt::StringLiterals;

TcmDVDAuthor::TcmDVDAuthor(const QString& ADVDAuthorDir, const QString& AResourceDir)
    : FResourceDir(VMIncludePathDelimiter(AResourceDir)),
      FDVDAuthorPath(VMIncludePathDelimiter(ADVDAuthorDir) + u"dvdauthor"_s),
      FMPLEXPath(VMIncludePathDelimiter(ADVDAuthorDir) + u"mplex"_s)
{
}

TcmDVDAuthor::~TcmDVDAuthor() { Media = nullptr; }

bool TcmDVDAuthor::DVDExportFromImage(const TVMFiles&, const QString&, const QString&, const QString&,
                                      const QString&, const QString&, const QString&, const QString&,
                                      const QString&, int, int)
{
    return false;
}

bool TcmDVDAuthor::DVDExportFromMovie(const TVMFilesEx&, const QString&, const QString&, const QString&,
                                      const QString&, const QString&, const QString&, const QString&,
                                      const QString&, int, int)
{
    return false;
}

bool TcmDVDAuthor::DVDExportHybrid(const TVMFilesEx&, const QString&, const QString&, const QString&,
                                   const QString&, const QString&, const QString&, const QString&, const QString&,
                                   const QString&, const QString&, const QString&, const QString&, const QString&,
                                   const QString&, const QString&, bool, int, int, int, QStringList& AErrors)
{
    AErrors.clear();
    return false;
}

bool TcmDVDAuthor::AppendChapters(const QString&, TVMEasyProperties&, double&) { return false; }

void TcmDVDAuthor::DoReceiveMessage(TVMConsoleIO*, const QString&) {}

bool TcmDVDAuthor::RunDVDAuthor(const QString&, const QString&) { return false; }

void TcmDVDAuthor::Report(const QString& AInfo)
{
    if (OnDVDExportProgress) OnDVDExportProgress(this, FStep, FSteps, AInfo);
}
