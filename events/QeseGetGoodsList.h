#pragma once
// SEC_GET_GOODSLIST: the goods list's JSON, its cover images rebased on the current UI variant.

#include <QString>

class TqecrKernel;

void GetGoodsList(TqecrKernel* ACore, const QString& AID);
