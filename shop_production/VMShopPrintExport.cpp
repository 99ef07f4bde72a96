// The print job of one print goods: finished prints under the image export root, the DPOF
// print order and files.ini under the DPOF export root; then the goods of its bundle.

#include "VMShop.h"

// TODO(i54d): print export.
bool TcmShopDataManager::ExportGoodsOfPrint(TcmShopData*, TcmGoods*, TVMFilesEx*, const QString&, const QString&,
                                            bool, bool, const TVMProperties*, const QString&)
{
    return false;
}
