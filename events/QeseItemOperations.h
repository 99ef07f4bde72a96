#pragma once
// The short item requests of the grid, answered at once on the main thread:
// SEC_ADDING_ITEM_NUM (order quantity), SEC_ROTATE_ITEM and SEC_TOGGLE_DATE_PRINT.

#include <nlohmann/json_fwd.hpp>

#include <QString>

class TqecrKernel;

void ItemAddingNum(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
void ItemRotate(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
void ItemDatePrint(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
