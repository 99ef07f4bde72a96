// The address label of an order sent through the order server and the order note of a
// remote station's order: a shop template with text layers filled from the order.

#include "VMShop.h"

// TODO(i54e): address label and order note.
bool TcmShopDataManager::ExportOrdavineAddress(TcmShopData*)
{
    return false;
}

bool TcmShopDataManager::ExportRemoteOrderNote(TcmShopData*)
{
    return false;
}
