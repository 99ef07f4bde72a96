#pragma once
// SEC_SET_CURRENT_GOODS: makes a goods current and tells the UI what it allows next.

#include <QString>

#include <nlohmann/json_fwd.hpp>

class TqecrKernel;

void SetCurrentGoods(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
