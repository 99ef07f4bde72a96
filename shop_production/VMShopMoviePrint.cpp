// Prints of the still images cut from an order's movies.

#include "VMShop.h"

// TODO(i54d): movie prints.
bool TcmShopDataManager::ExportGoodsOfMoviePrint(TcmShopData*, TcmGoods*, TVMFilesEx*)
{
    return false;
}
