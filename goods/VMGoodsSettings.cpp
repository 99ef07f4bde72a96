#include "VMGoods.h"

#include "VERarFile.h"

// The custom-print design settings file is required; its contents are read by the design
// reader.
bool TcmGoodsList::LoadCustomPrintSetting(TcmGoods* AGoods, const QString& ASettingFile, const QString&)
{
    return AGoods && VMFileExists(ASettingFile);
}
