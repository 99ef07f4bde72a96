#pragma once
// The JSON files and requests of disc production: date-times in the UTC form
// "yyyy-mm-ddThh:nn:ss.<ms>Z" (milliseconds without leading zeros), and files written with
// one tab per level, LF line ends, UTF-8 without byte-order mark.

#include "VMTypes.h"

#include <nlohmann/json.hpp>

#include <QString>

// The local date-time ADate as UTC text.
QString VMShopJsonDateText(TDateTime ADate);
// Writes AJson formatted to APath (replacing it); false when it cannot be written.
bool VMShopSaveJsonFile(const QString& APath, const nlohmann::ordered_json& AJson);
