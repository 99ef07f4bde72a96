#include "QeImportRoutes.h"

#include "QeSocketEventHandler.h"
#include "QeseBuildFileGroup.h"
#include "QeseImportISO.h"
#include "QeseSetFileGroups.h"


void QeRegisterImportRoutes()
{
    static const TqeRouteBinding kBindings[] = {
        {"SEC_GET_LOCATION_INFO", &GetLocationInfo},
        {"SEC_BUILD_FILE_GROUP", &BuildFileGroup},
        {"SEC_SET_FILE_GROUP_TYPE", &SetFileGroupType},
        {"SEC_SET_FILE_GROUP", &SetFileGroup},
        {"SEC_TOGGLE_FILE_GROUPS", &ToggleFileGroups},
        {"SEC_SET_IMPORT_TARGET", &SetImportTarget},
        {"SEC_IMPORT_ISO", &ImportISO},
    };
    QeRegisterRoutes("import", kBindings);
}
