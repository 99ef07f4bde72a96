// Print overlays: an item's saved overlay, or one built from its edit values (custom images,
// the design's foreground, the frame, custom strings); the design's foreground and
// background cut from its PSD once per goods; rectangles between print resolutions.

#include "VMShop.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VMExts.h"
#include "VMIEBitmap.h"
#include "VMLayers.h"
#include "VMMediaLib.h"

#include <exception>

using namespace Qt::StringLiterals;

std::unique_ptr<TImageEnView> TcmShopDataManager::LoadOverlay(const QString& AOverlay)
{
    const QString ievs = VMChangeFileExt(AOverlay, u".ievs"_s);
    const QString psd = VMChangeFileExt(AOverlay, u".psd"_s);
    const QString png = VMChangeFileExt(AOverlay, u".png"_s);
    std::unique_ptr<TImageEnView> view;
    if (VMFileExists(ievs)) view = VMLoadViewState(ievs);
    else if (VMFileExists(psd)) view = VMCreateViewFromPSD(psd);
    else if (VMFileExists(png)) {
        try {
            std::unique_ptr<TIEBitmap> picture = VMLoadImage(png, 0, 0, false);
            if (!picture || picture->IsEmpty()) return nullptr;
            view = std::make_unique<TImageEnView>();
            view->Width = view->LoadedWidth = picture->Width();
            view->Height = view->LoadedHeight = picture->Height();
            TIELayer* layer = view->LayersAdd();
            layer->Width = picture->Width();
            layer->Height = picture->Height();
            layer->Bitmap = std::move(*picture);
            return view;
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    if (view) PSDLayersApplyEffect(view.get(), TVMExtType::extTypeJpeg);
    return view;
}

void TcmShopDataManager::DPMtoDPM(int AFromDPM, int AToDPM, int& AX, int& AY, int& AWidth, int& AHeight)
{
    if (AFromDPM == AToDPM || AFromDPM <= 0 || AToDPM <= 0 || AWidth <= 0 || AHeight <= 0) return;
    const double factor = (double(AWidth) / AFromDPM * AToDPM) / AWidth;
    AX = int(AX * factor);
    AY = int(AY * factor);
    AWidth = int(AWidth * factor);
    AHeight = int(AHeight * factor);
}

// TODO(i54b): effects, overlay building and the design cache.
bool TcmShopDataManager::PSDLayersApplyEffect(TImageEnView* ASheet, TVMExtType)
{
    return ASheet != nullptr;
}

std::unique_ptr<TImageEnView> TcmShopDataManager::GetOverlay(TImageEnView*, const QString&, const QString&, TcmGoods*,
                                                             TcaItem*, bool)
{
    return nullptr;
}

bool TcmShopDataManager::BuildOverlay(TImageEnView*, TImageEnView*, const QString&, const QString&, TcmGoods*,
                                      TcaItem*, bool, bool& ASuccess)
{
    ASuccess = false;
    return false;
}

void TcmShopDataManager::CacheCustomPrintDesign(TcmGoods*, bool) {}

bool TcmShopDataManager::ExtractDesignForeBack(TcmGoods*, const QString&, TIEBitmap*, TIEBitmap*, bool)
{
    return false;
}
