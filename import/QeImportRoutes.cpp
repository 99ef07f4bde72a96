/*
 * Ties each import request code to the handler function that answers it and hands the whole table
 * to the route registry under the name "import". The handlers live in the included headers;
 * nothing here runs them.
 */
#include "QeImportRoutes.h"

#include "QeSocketEventHandler.h"
#include "QeseBuildFileGroup.h"
#include "QeseDownloadFromSendAnywhere.h"
#include "QeseDownloadFromSharedByEveryone.h"
#include "QeseDownloadGoods.h"
#include "QeseEjectWait.h"
#include "QeseGetNewLocation.h"
#include "QeseImport.h"
#include "QeseImportFromLatestOrder.h"
#include "QeseImportISO.h"
#include "QeseRegisterToCatalog.h"
#include "QeseSetFileGroups.h"

void QeRegisterImportRoutes()
{
    // Static, so the rows stay valid for the whole run even if the registry keeps pointers to
    // them. A new request needs a row here and the header that declares its handler; no count has
    // to be adjusted.
    static const TqeRouteBinding kBindings[] = {
        {"SEC_GET_LOCATION_INFO", &GetLocationInfo},
        {"SEC_GET_NEW_LOCATION", &GetNewLocation},
        {"SEC_BUILD_FILE_GROUP", &BuildFileGroup},
        {"SEC_SET_FILE_GROUP_TYPE", &SetFileGroupType},
        {"SEC_SET_FILE_GROUP", &SetFileGroup},
        {"SEC_TOGGLE_FILE_GROUPS", &ToggleFileGroups},
        {"SEC_SET_IMPORT_TARGET", &SetImportTarget},
        {"SEC_IMPORT", &Import},
        {"SEC_REGISTER_TO_CATALOG", &RegisterToCatalog},
        {"SEC_WAIT_FOR_LATEST_LOCATION_EJECTED", &EjectWait},
        {"SEC_IMPORT_FROM_LATEST_ORDER", &ImportFromLatestOrder},
        {"SEC_DOWNLOAD_GOODS", &DownloadGoods},
        {"SEC_REQUEST_SHARED_BY_EVERYONE", &RequestSharedByEveryone},
        {"SEC_DOWNLOAD_FROM_SHARED_BY_EVERYONE", &DownloadFromSharedByEveryone},
        {"SEC_REQUEST_SEND_ANYWHERE", &RequestSendAnywhere},
        {"SEC_DOWNLOAD_FROM_SEND_ANYWHERE", &DownloadFromSendAnywhere},
        {"SEC_IMPORT_ISO", &ImportISO},
    };
    QeRegisterRoutes("import", kBindings);
}
