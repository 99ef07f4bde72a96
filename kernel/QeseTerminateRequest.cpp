/*
 * Tidies up as far as it can, then answers before asking the main form to end.
 */
#include "QeseTerminateRequest.h"

#include "QeAPI.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

void HandleSecTerminateRequest(TqecrKernel* ACore, const QString& AID)
{
    TqeAPI& api = QeAPIOf(ACore);
    // The program ends whatever of this fails.
    try {
        // A throw here skips the remaining steps of this block.
        api.Services().StopThumbThread();
        api.Services().StopCopyThread();
        api.Services().ClearLocations();
    } catch (...) {
    }
    json reply = json::object();
    api.ReplySuccessToClient(nullptr, AID, reply);
    api.DoRequestTerminate(nullptr);
}
