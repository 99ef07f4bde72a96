/*
 * Answers first, so the reply goes out before Quitting is set and the main form starts its
 * shutdown.
 */
#include "QeseSettingRequest.h"

#include "QeAPI.h"
#include "QeKernel.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

void HandleSecSettingRequest(TqecrKernel* ACore, const QString& AID)
{
    TqeAPI& api = QeAPIOf(ACore);
    json reply = json::object();
    api.ReplySuccessToClient(nullptr, AID, reply);
    ACore->SetQuitting(true);
    api.DoRequestSetting(nullptr);
}
