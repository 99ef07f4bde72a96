#pragma once
// SEC_GET_ORDER_INFO: the order's counts and prices.

#include <QString>

class TqecrKernel;

void GetOrderInfo(TqecrKernel* ACore, const QString& AID);
