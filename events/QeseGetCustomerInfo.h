#pragma once
// SEC_GET_CUSTOMER_INFO: the customer's data (the comment stays behind).

#include <QString>

class TqecrKernel;

void GetCustomerInfo(TqecrKernel* ACore, const QString& AID);
