// Share goods: the package of an order's goods images for the share area of the order server.

#include "VMShop.h"

bool TcmShopDataManager::ExportGoodsOfShare(TcmShopData* AItem, TcmGoods* AGoods, TVMFilesEx* AFiles,
                                            const QString& AExportRoot)
{
    Q_UNUSED(AItem);
    Q_UNUSED(AGoods);
    Q_UNUSED(AFiles);
    Q_UNUSED(AExportRoot);
    return false;
}
