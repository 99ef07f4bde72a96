// Tile sheets: the finished prints of a tile goods placed into the photo slots of a design,
// several per sheet, one print job per sheet.

#include "VMShop.h"

// TODO(i54d): tile sheets.
bool TcmShopDataManager::ExportTile(TcmShopData*, TcmGoods*, const QString&, const QList<TVMFileEx*>&,
                                    const QString&, TcmDPOFJobs&, TVMIniFile*, int&)
{
    return false;
}

bool TcmShopDataManager::ExportTileCP(TcmShopData* AItem, TcmGoods* AGoods, const QString& AMiscDir,
                                      const QList<TVMFileEx*>& ASources, const QString& AImageExportRoot,
                                      TcmDPOFJobs& ADPOFs, TVMIniFile* AFileIni, int& APhotoIndex, int& APageIndex)
{
    if (!ExportTile(AItem, AGoods, AMiscDir, ASources, AImageExportRoot, ADPOFs, AFileIni, APhotoIndex)) return false;
    ++APageIndex;
    return true;
}
