#pragma once
// "SEC_INITIALIZE": start over for a new customer. Stops the catalog's thumbnail and copy
// threads, asks the main form for a restart (context key "takeOverTheCatalog", Boolean,
// absent = false) and answers; the restart runs later, when the main form takes it.

#include <nlohmann/json_fwd.hpp>

#include <QString>

class TqecrKernel;

// A failure before the restart was requested, a missing context object included, is
// raised (the dispatcher answers it) instead of answering success.
void HandleSecInitialize(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
