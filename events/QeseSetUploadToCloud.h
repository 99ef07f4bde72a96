#pragma once
// SEC_SET_UPLOAD_TO_CLOUD: the customer's cloud-upload choice, kept in the current goods' bag as "UploadToCloud".

#include <QString>

#include <nlohmann/json_fwd.hpp>

class TqecrKernel;

void SetUploadToCloud(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
