#pragma once
// SEC_REMOVE_FROM_CART: clears the order of one goods and its optional goods; a code that names no goods changes nothing.

#include <QString>

#include <nlohmann/json_fwd.hpp>

class TqecrKernel;

void RemoveFromCart(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
