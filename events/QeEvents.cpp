/*
 * Binds the event names that requests carry to the functions that handle them. The bindings sit in
 * one table, which is handed to the shared route registration under the group name "events". The
 * handlers come from the included headers; no request is handled here.
 */
#include "QeEvents.h"

#include "QeSocketEventHandler.h"
#include "QeseEditor.h"
#include "QeseGetBGMs.h"
#include "QeseGetCart.h"
#include "QeseGetCustomerInfo.h"
#include "QeseGetGoodsList.h"
#include "QeseGetIndexPrints.h"
#include "QeseGetKioskInfo.h"
#include "QeseGetMenu.h"
#include "QeseGetOrderInfo.h"
#include "QeseGetSettings.h"
#include "QeseOrderIndexPrints.h"
#include "QesePlayAudio.h"
#include "QeseRemoveFromCart.h"
#include "QeseSetBGM.h"
#include "QeseSetCurrentGoods.h"
#include "QeseSetCustomerInfo.h"
#include "QeseSetUploadToCloud.h"
#include "QeseStartThumbnailGenerator.h"
#include "QeseStopThumbnailGenerator.h"
#include "QeseExtractItems.h"
#include "QeseGetList.h"
#include "QeseItemOperations.h"
#include "QesePrepareForOnlyOneDesign.h"
#include "QeseVideoSlices.h"


// Start-up code has to call this explicitly: no static object registers the rows, so without the
// call none of these names is bound.
void QeRegisterEventRoutes()
{
    // Static storage keeps the rows alive after the function returns. Names are bound as spelled
    // and need not resemble their handler: SEC_ORDER_INDEX_PRINTS leads to SetOptionalGoods, and
    // SLICE_VIDEO has no SEC_ prefix.
    static const TqeRouteBinding Bindings[] = {
        {"SEC_GET_SETTINGS", &GetSettings},
        {"SEC_GET_KIOSK_INFO", &GetKioskInfo},
        {"SEC_GET_ORDER_INFO", &GetOrderInfo},
        {"SEC_GET_GOODSLIST", &GetGoodsList},
        {"SEC_GET_INDEX_PRINTS", &GetIndexPrints},
        {"SEC_ORDER_INDEX_PRINTS", &SetOptionalGoods},
        {"SEC_SET_CURRENT_GOODS", &SetCurrentGoods},
        {"SEC_GET_CUSTOMER_INFO", &GetCustomerInfo},
        {"SEC_SET_CUSTOMER_INFO", &SetCustomerInfo},
        {"SEC_GET_CART", &GetCart},
        {"SEC_START_THUMBNAIL_GENERATOR", &StartThumbnailGenerator},
        {"SEC_STOP_THUMBNAIL_GENERATOR", &StopThumbnailGenerator},
        {"SEC_SET_UPLOAD_TO_CLOUD", &SetUploadToCloud},
        {"SEC_GET_MENU", &GetMenu},
        {"SEC_REMOVE_FROM_CART", &RemoveFromCart},
        // Items of the current goods.
        {"SEC_EXTRACT_ITEMS", &ExtractItems},
        {"SEC_GET_LIST", &GetList},
        {"SEC_SET_VISIBLE_RANGE", &SetVisibleRange},
        {"SEC_ADDING_ITEM_NUM", &ItemAddingNum},
        {"SEC_ROTATE_ITEM", &ItemRotate},
        {"SEC_TOGGLE_DATE_PRINT", &ItemDatePrint},
        {"SEC_SAVE_SLICE_TEMP", &SaveSliceTemp},
        {"SEC_DELETE_SLICE_TEMP", &DeleteSliceTemp},
        {"SLICE_VIDEO", &SliceVideo},
        {"SEC_PREPARE_FOR_ONLY_ONE_DESIGN", &PrepareForOnlyOneDesign},
        {"SEC_GET_VIDEO_INFO", &GetVideoInfo},
        // The photo editor.
        {"SEC_EDITOR_OPERATION", &EditorOperation},
        // Background music.
        {"SEC_GET_BGMS", &GetBGMs},
        {"SEC_SET_BGM", &SetBGM},
        {"SEC_PLAY_AUDIO", &PlayAudio},
    };
    // No row count is passed along, so a new event needs just its row above and the header that
    // declares its handler.
    QeRegisterRoutes("events", Bindings);
}
