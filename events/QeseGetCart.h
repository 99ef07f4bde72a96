#pragma once
// SEC_GET_CART: refreshes the ordered optional goods from their holders, then the goods list and the order's counts and prices.

#include <QString>

class TqecrKernel;

void GetCart(TqecrKernel* ACore, const QString& AID);
