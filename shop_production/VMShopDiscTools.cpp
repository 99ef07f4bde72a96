// The disc tools of the manager: ISO maker, DVD author and Blu-ray muxer, and the settings
// it hands on to them.

#include "VMShop.h"
#include "VMShopPaths.h"

#include "VMDVDAuthor.h"
#include "VMMakeISO.h"
#include "VMtsMuxeR.h"

#include <QString>

using namespace Qt::StringLiterals;

void TcmShopDataManager::EnableMkisofs(const QString& AMkisofsDir)
{
    // Each call builds a new maker, so the paths and the progress handler have to be set on it
    // again.
    FMakeISO = std::make_shared<TVMMakeISO>();
    FMakeISO->SetMkisofsExePath(VMShopAbsoluteFolder(AMkisofsDir) + u"mkisofs"_s);
    // A folder of its own: the maker empties its temporary root on every job.
    if (!FTempRootDir.isEmpty()) FMakeISO->SetTempRootPath(VMShopAbsoluteFolder(FTempRootDir) + u"mkisofs"_s);
    // The handler holds a plain pointer to the manager, so the maker must not report progress
    // after the manager is gone. AIsCancel is passed on by reference, which lets MakeISOProgress
    // answer the maker.
    FMakeISO->OnProgress = [this](TVMMakeISO* ASender, int ANow, int AMax, TmiJob* AJob, bool& AIsCancel) {
        MakeISOProgress(ASender, ANow, AMax, AJob, AIsCancel);
    };
}

void TcmShopDataManager::EnableDVDAuthor(const QString& ADVDAuthorDir, const QString& AResourceDir)
{
    FDVDAuthor = std::make_shared<TcmDVDAuthor>(VMShopAbsoluteFolder(ADVDAuthorDir), VMShopAbsoluteFolder(AResourceDir));
    // Takes the values stored so far; SetExpDebug and SetMedia pass on later changes, so they may
    // be called before or after this method.
    FDVDAuthor->Debug = FExpDebug;
    FDVDAuthor->Media = FMedia;
    FDVDAuthor->OnDVDExportProgress = [this](TcmDVDAuthor* ASender, qint32 ANow, qint32 AMax, const QString& AInfo) {
        DVDExportProgress(ASender, ANow, AMax, AInfo);
    };
}

void TcmShopDataManager::EnabletsMuxeR(const QString& AtsMuxeRDir)
{
    FtsMuxeR = std::make_shared<TvmtsMuxeR>(VMShopAbsoluteFolder(AtsMuxeRDir));
    FtsMuxeR->Debug = FExpDebug;
    FtsMuxeR->Media = FMedia;
    // Unlike Debug and Media, this is not handed on again by the setters below.
    FtsMuxeR->OptionIni = OptionIni;
    FtsMuxeR->OnBDExportProgress = [this](TvmtsMuxeR* ASender, qint32 ANow, qint32 AMax, const QString& AInfo) {
        BDExportProgress(ASender, ANow, AMax, AInfo);
    };
}

void TcmShopDataManager::SetMedia(TVMMedia* AValue)
{
    // Stored even while no tool is enabled, because EnableDVDAuthor and EnabletsMuxeR read it when
    // they create theirs.
    FMedia = AValue;
    if (FDVDAuthor) FDVDAuthor->Media = AValue;
    if (FtsMuxeR) FtsMuxeR->Media = AValue;
}

void TcmShopDataManager::SetExpDebug(bool AValue)
{
    // Kept for tools enabled later, as in SetMedia; the ISO maker receives neither setting.
    FExpDebug = AValue;
    if (FDVDAuthor) FDVDAuthor->Debug = AValue;
    if (FtsMuxeR) FtsMuxeR->Debug = AValue;
}
