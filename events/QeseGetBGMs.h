#pragma once
// SEC_GET_BGMS: the current goods' preset music and the audio items of the catalog, captioned
// from their ID3 tags, with the goods' chosen index.

#include <QString>

class TqecrKernel;

void GetBGMs(TqecrKernel* ACore, const QString& AID);
