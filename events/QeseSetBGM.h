#pragma once
// SEC_SET_BGM: stores the chosen music of the last list in the current goods' properties.

#include <QString>

#include <nlohmann/json_fwd.hpp>

class TqecrKernel;

void SetBGM(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
