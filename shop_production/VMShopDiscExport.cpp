// Disc goods of an order.

#include "VMShop.h"

#include "VMGoods.h"
#include "VMLog.h"

using namespace Qt::StringLiterals;

bool TcmShopDataManager::ExportGoodsOfDisc(TcmShopData*, TcmGoods* AGoods, TcmGoods*, TVMFilesEx*, const QString&)
{
    VMLogObject(this, u"ExportGoodsOfDisc: disc goods are not produced yet (%1)"_s.arg(AGoods ? AGoods->GoodsCode() : QString()),
                TVMLogType::ltExclamation);
    return false;
}

bool TcmShopDataManager::ExportGoodsOfDiscCopy(TcmShopData*, TcmGoods*, TcmGoods*, TVMFilesEx*, const QString&)
{
    return false;
}

bool TcmShopDataManager::ApplyNumToFPDGoods(TcmGoods*, TcmGoods*, TVMFilesEx*) { return false; }
