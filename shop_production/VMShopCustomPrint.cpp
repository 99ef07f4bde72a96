// Custom-print pages: a design whose photo slots take the order's files, with their texts,
// page texts, QR codes and overlays, optionally drawn into a larger base sheet.

#include "VMShop.h"

#include "VMImageDesign.h"
#include "VMLayers.h"

using namespace Qt::StringLiterals;

void TcmShopDataManager::SetCustomPrintInfo(const TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, quint32& AFlags,
                                            TRect& ARect)
{
    ::SetCustomPrintInfo(ALayer, AInfo, AFlags, ARect);
}

bool TcmShopDataManager::DrawCustomPrintInfo(TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, const QString& AText,
                                             int AAlpha)
{
    return ::DrawCustomPrintInfo(ALayer, AInfo, AText, AAlpha);
}

QString TcmShopDataManager::GetFitedFileName(const TIELayer* ALayer, const TcmGoodsTextInfo& AInfo,
                                             const QString& AName, const QString& AExt)
{
    return ::GetFitedFileName(ALayer, AInfo, AName, AExt);
}

// TODO(i54c): page composition.
bool TcmShopDataManager::ExportGoodsOfCustomPrint(TcmShopData*, const QString&, TVMFilesEx*, TcmGoods*,
                                                  const TVMProperties*)
{
    return false;
}

void TcmShopDataManager::DrawStringsForCustomPrint(TImageEnView*, int, TVMFileEx*, const TcmGoodsImageInfo&) {}

std::unique_ptr<TImageEnView> TcmShopDataManager::DrawCustomPrintToBaseSheet(TcmShopData*, TcmGoods*, const QString&,
                                                                             TImageEnView*)
{
    return nullptr;
}
