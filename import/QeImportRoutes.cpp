#include "QeImportRoutes.h"

#include "QeSocketEventHandler.h"
#include "QeseBuildFileGroup.h"
#include "QeseEjectWait.h"
#include "QeseGetNewLocation.h"
#include "QeseImport.h"
#include "QeseImportFromLatestOrder.h"
#include "QeseRegisterToCatalog.h"
#include "QeseSetFileGroups.h"

void QeRegisterImportRoutes()
{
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
    };
    QeRegisterRoutes("import", kBindings);
}
