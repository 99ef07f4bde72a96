// Image-save jobs of the goods of an order: one job per goods and source file, with the
// size, edits and effects that the goods asks for.

#include "VMShop.h"

#include "VMExts.h"
#include "VMMediaJobs.h"

using namespace Qt::StringLiterals;

namespace {

bool SwitchedOn(TVMThreeWaySwitch ASwitch, bool AEdited, bool AFull, bool AHalf)
{
    switch (ASwitch) {
    case TVMThreeWaySwitch::swFull: return AFull;
    case TVMThreeWaySwitch::swHalf: return AEdited && AHalf;
    case TVMThreeWaySwitch::swOff: break;
    }
    return false;
}

}  // namespace

void TcmShopDataManager::SetNominationEffect(TieBatchSaveInfo& AValue, TVMExtType AExtType) const
{
    const bool edited = AValue.Edited;
    AValue.Effect_AutoWhite = SwitchedOn(ExpAutoWhite, edited, true, true);
    AValue.Effect_AutoUnSharpen = SwitchedOn(ExpAutoUnSharpen, edited,
                                             ExpUnSharpenRadius != 0 || ExpUnSharpenAmount != 0, ExpSharpen > 0);
    AValue.Effect_AutoSharpen = SwitchedOn(ExpAutoSharpen, edited, ExpSharpen > 0, ExpSharpen > 0);
    AValue.Effect_AutoImageEnhance1 = SwitchedOn(ExpAutoImageEnhance1, edited, true, true);
    const bool raw = AExtType == TVMExtType::extTypeRaw;
    AValue.ExportToTIFF = SwitchedOn(ExpRAWExportToTIFF, edited, raw, raw);
    AValue.Effect_UnSharpen_Radius = ExpUnSharpenRadius;
    AValue.Effect_UnSharpen_Amount = ExpUnSharpenAmount;
    AValue.Effect_UnSharpen_Threshold = ExpUnSharpenThreshold;
    AValue.Effect_Sharpen = ExpSharpen;
}

// TODO(i54a): nominations of print, custom-print, disc and share goods.
bool TcmShopDataManager::SetNominationsOfPrint(TieBatchSaveInfos&, TcmShopData*, TcmGoods*, TVMFileEx*)
{
    return false;
}

bool TcmShopDataManager::SetNominationsOfPrint(TieBatchSaveInfos&, TcmShopData*, TcmGoods*, const QString&,
                                               const TVMProperties*, const QString&)
{
    return false;
}

bool TcmShopDataManager::SetNominationsOfCustomPrint(TieBatchSaveInfos&, TcmShopData*, TcmGoods*, TVMFileEx*,
                                                     const TVMFilesEx*)
{
    return false;
}

bool TcmShopDataManager::SetNominationsOfDisc(TieBatchSaveInfos&, TcmShopData*, TcmGoods*, TVMFileEx*)
{
    return false;
}

bool TcmShopDataManager::SetNominationsOfShare(TieBatchSaveInfos&, TcmShopData*, TcmGoods*, TVMFileEx*)
{
    return false;
}
