#include "QeOrderPipeline.h"

#include "QeSocketEventHandler.h"
#include "QeseOrderUploadAssign.h"
#include "QeseOrderUploadCompress.h"
#include "QeseOrderWorkToShopData.h"

#include <initializer_list>

void QeRegisterOrderRoutes()
{
    QeRegisterRoutes("order", std::initializer_list<TqeRouteBinding>{
                                  {"SEC_WORK_TO_SHOPDATA", &OrderWorkToShopData},
                                  {"SEC_ASSIGN_NEW_UPLOAD", &OrderUploadAssign},
                                  {"SEC_COMPRESS_FOR_UPLOAD", &OrderUploadCompress},
                              });
}
