#pragma once
// SEC_SET_CUSTOMER_INFO: replaces the customer's data and saves the settings. Single-line fields lose CR, LF and TAB (they would break the order file's lines and the server's TAB-separated record); the comment keeps them.

#include <QString>

#include <nlohmann/json_fwd.hpp>

class TqecrKernel;

void SetCustomerInfo(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
