#pragma once
// SEC_ORDER_INDEX_PRINTS: makes one optional goods of the current goods the ordered index print.

#include <QString>

#include <nlohmann/json_fwd.hpp>

class TqecrKernel;

void SetOptionalGoods(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
