#pragma once
// SEC_GET_MENU: the start menu built from the goods list and the current UI variant.

#include <QString>

class TqecrKernel;

void GetMenu(TqecrKernel* ACore, const QString& AID);
