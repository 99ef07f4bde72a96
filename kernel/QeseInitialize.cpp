#include "QeseInitialize.h"

#include "QeAPI.h"
#include "VMException.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

constexpr const char* KeyTakeOverTheCatalog = "takeOverTheCatalog";

// Without a context object the flag cannot be read and no restart is requested: that
// is answered as the error it is.
bool takeOverOf(const json* AContext)
{
    if (!AContext) throw EVMException(u"takeOverTheCatalogが不正"_s, u"HandleSecInitialize"_s);
    const auto it = AContext->find(KeyTakeOverTheCatalog);
    if (it == AContext->end() || it->is_null()) return false;
    if (!it->is_boolean())
        throw EVMException(u"takeOverTheCatalogが不正"_s, u"HandleSecInitialize"_s);
    return it->get<bool>();
}

}  // namespace

void HandleSecInitialize(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqeAPI& api = QeAPIOf(ACore);
    api.Services().StopThumbThread();
    api.Services().StopCopyThread();
    api.DoRequestRestart(nullptr, takeOverOf(AContext));
    json reply = json::object();
    api.ReplySuccessToClient(nullptr, AID, reply);
}
