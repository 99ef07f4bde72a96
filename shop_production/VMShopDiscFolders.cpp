// Disc folders of an order: one folder per medium with its content, disc JSON, cloud data,
// DVD-Video or Blu-ray structure, and its image or record.

#include "VMShop.h"

bool TcmShopDataManager::SaveDiscs(TcmShopData*, TcmGoods*, TcmGoods*, const QString&) { return false; }
