// The production run of one order: every exporter in a fixed order, then completion.

#include "VMShop.h"

TcmExportGoodsResult TcmShopDataManager::ExportGoodsOfAll(TcmShopData* AItem, TcmKioskData* AKiosk,
                                                          TcmKioskData* AForwardingKiosk)
{
    Q_UNUSED(AItem);
    Q_UNUSED(AKiosk);
    Q_UNUSED(AForwardingKiosk);
    return TcmExportGoodsResult::egrFailed;
}
