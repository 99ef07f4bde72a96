/*
 * Makes the real goods list and order-folder manager, each owned by the caller through a
 * unique_ptr.
 */
#include "QeServices.h"

#include "VMShop.h"

std::unique_ptr<TcmGoodsList> QeCreateEmptyGoodsList()
{
    return std::make_unique<TcmGoodsList>();
}

std::unique_ptr<TcmShopDataManager> QeCreateShopDataManager(const QString& ARootDir, const QString& ATempRootDir)
{
    return std::make_unique<TcmShopDataManager>(ARootDir, ATempRootDir);
}
