// Content folder of a disc: the photos in a DCIM tree, the catalog cache file, bundle and
// extra files.

#include "VMShop.h"

void TcmShopDataManager::SaveDiscFiles(TcmShopData*, TcmGoods*, TcmGoods*, const QString&, const QString&,
                                       const QString&, qint32, qint32)
{
}

void TcmShopDataManager::SaveDiscFilesExtraOnly(const QString&, const QString&, qint32, qint32) {}

QString TcmShopDataManager::GetLimitedFileName(QHash<QString, qint32>&, QSet<QString>&, const QString& ADir,
                                               const QString& AFile, qint32)
{
    return ADir + AFile;
}
