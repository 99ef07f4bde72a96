#include "QeOrderPipeline.h"

#include "QeSocketEventHandler.h"
#include "QeseOrderPrepare.h"
#include "QeseOrderUploadAssign.h"
#include "QeseOrderUploadCheck.h"
#include "QeseOrderUploadCompress.h"
#include "QeseOrderUploadFinalize.h"
#include "QeseOrderUploadToShopServer.h"
#include "QeseOrderWorkGenerate.h"
#include "QeseOrderWorkToShopData.h"

#include <initializer_list>

void QeRegisterOrderRoutes()
{
    QeRegisterRoutes("order", std::initializer_list<TqeRouteBinding>{
                                  {"SEC_PREPARE_ORDER", &OrderPrepare},
                                  {"SEC_GENERATE_WORK", &OrderWorkGenerate},
                                  {"SEC_WORK_TO_SHOPDATA", &OrderWorkToShopData},
                                  {"SEC_ASSIGN_NEW_UPLOAD", &OrderUploadAssign},
                                  {"SEC_COMPRESS_FOR_UPLOAD", &OrderUploadCompress},
                                  {"SEC_UPLOAD_ORDER", &OrderUploadToShopServer},
                                  {"SEC_UPLOAD_CHECK", &OrderUploadCheck},
                                  {"SEC_UPLOAD_FINALIZE", &OrderUploadFinalize},
                              });
}
