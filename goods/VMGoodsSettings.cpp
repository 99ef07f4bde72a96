#include "VMGoods.h"

#include "VERarFile.h"

// The design and video settings files are required; their contents are read by the
// custom-print and make-video readers.
bool LoadCustomPrintSetting(TcmGoods* AGoods, const QString& ASettingFile, const QString&)
{
    return AGoods && VMFileExists(ASettingFile);
}

bool LoadMakeVideoSetting(TcmGoods* AGoods, const QString& ASettingFile, TcmGoodsMakeVideoSetting&)
{
    return AGoods && VMFileExists(ASettingFile);
}
