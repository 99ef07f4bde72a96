// The images the goods of an order need, made once per order: still images cut from the
// movies, then every goods image of every source file in one batch save per file.

#include "VMShop.h"

// TODO(i54a): still images from movies and goods images.
bool TcmShopDataManager::ExportImagesFromAllMovie(TcmShopData*, TcmKioskData*, bool& ASkipped)
{
    ASkipped = false;
    return false;
}

bool TcmShopDataManager::ExportImagesOfAllGoods(TcmShopData*, TcmKioskData*, bool& ASkipped)
{
    ASkipped = false;
    return false;
}
