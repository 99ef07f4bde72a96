/*
 * Has the kernel's catalog start loading thumbnails and then confirms. Without a catalog there is
 * nothing to start, and the client gets success all the same.
 */
#include "QeseStartThumbnailGenerator.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMCatalog.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

void StartThumbnailGenerator(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, u"StartThumbnailGenerator"_s);
    if (TVMCatalog* catalog = core.Catalog()) catalog->StartThumbThread();
    json reply = json::object();
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
