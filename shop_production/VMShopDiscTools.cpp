// The disc tools of the manager: ISO maker, DVD author and Blu-ray muxer, and the settings
// it hands on to them.

#include "VMShop.h"

#include "VERarPath.h"
#include "VMDVDAuthor.h"
#include "VMMakeISO.h"
#include "VMtsMuxeR.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace {

QString AbsoluteDir(const QString& ADir) { return VMIncludePathDelimiter(QDir(ADir).absolutePath()); }

}  // namespace

void TcmShopDataManager::EnableMkisofs(const QString& AMkisofsDir)
{
    FMakeISO = std::make_shared<TVMMakeISO>();
    FMakeISO->SetMkisofsExePath(AbsoluteDir(AMkisofsDir) + u"mkisofs"_s);
    // A folder of its own: the maker empties its temporary root on every job.
    if (!FTempRootDir.isEmpty()) FMakeISO->SetTempRootPath(AbsoluteDir(FTempRootDir) + u"mkisofs"_s);
    FMakeISO->OnProgress = [this](TVMMakeISO* ASender, int ANow, int AMax, TmiJob* AJob, bool& AIsCancel) {
        MakeISOProgress(ASender, ANow, AMax, AJob, AIsCancel);
    };
}

void TcmShopDataManager::EnableDVDAuthor(const QString& ADVDAuthorDir, const QString& AResourceDir)
{
    FDVDAuthor = std::make_shared<TcmDVDAuthor>(AbsoluteDir(ADVDAuthorDir), AbsoluteDir(AResourceDir));
    FDVDAuthor->Debug = FExpDebug;
    FDVDAuthor->Media = FMedia;
    FDVDAuthor->OnDVDExportProgress = [this](TcmDVDAuthor* ASender, qint32 ANow, qint32 AMax, const QString& AInfo) {
        DVDExportProgress(ASender, ANow, AMax, AInfo);
    };
}

void TcmShopDataManager::EnabletsMuxeR(const QString& AtsMuxeRDir)
{
    FtsMuxeR = std::make_shared<TvmtsMuxeR>(AbsoluteDir(AtsMuxeRDir));
    FtsMuxeR->Debug = FExpDebug;
    FtsMuxeR->Media = FMedia;
    FtsMuxeR->OptionIni = OptionIni;
    FtsMuxeR->OnBDExportProgress = [this](TvmtsMuxeR* ASender, qint32 ANow, qint32 AMax, const QString& AInfo) {
        BDExportProgress(ASender, ANow, AMax, AInfo);
    };
}

void TcmShopDataManager::SetMedia(TVMMedia* AValue)
{
    FMedia = AValue;
    if (FDVDAuthor) FDVDAuthor->Media = AValue;
    if (FtsMuxeR) FtsMuxeR->Media = AValue;
}

void TcmShopDataManager::SetExpDebug(bool AValue)
{
    FExpDebug = AValue;
    if (FDVDAuthor) FDVDAuthor->Debug = AValue;
    if (FtsMuxeR) FtsMuxeR->Debug = AValue;
}
