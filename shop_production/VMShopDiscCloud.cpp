// Cloud data of a disc: element files, the prepare request and data.json.

#include "VMShop.h"

void TcmShopDataManager::SaveDiscCloud(TcmShopData*, TcmGoods*, const QString&, const QString&, qint32, qint32) {}
