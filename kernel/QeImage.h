#pragma once
// The item renderer: every thumbnail the web UI shows of an item, drawn as the item will
// print on the current goods (picture placed on the print area, background, design, frame
// overlay, reference frame and date), its caches, the blank-space and quality checks, and
// the text images of custom strings.
//
// Thumbnails are asked for on the render pool's threads. One lock (RenderLock) covers the
// renderer's caches: every rendering holds it, and so do FreeCache and the kernel's change
// of the current goods. Overlays are handed out with shared ownership, so a cleared cache
// never frees one that is still being drawn.

#include "QeDefine.h"
#include "VMDefine.h"
#include "VMTypes.h"

#include <QRecursiveMutex>
#include <QRgb>
#include <QString>

#include <memory>
#include <vector>

class TIEBitmap;
class TVMIEImageList;
class TVMMedia;
class TcaItem;
class TcmGoods;
class TqecrImage;

struct TqeOverlayCache
{
    const TcmGoods* Goods = nullptr;
    // The layout with the picture's place, size and turn set to 0.
    TvmImageEditValues Values;
    std::shared_ptr<const TIEBitmap> Data;
};

class TqeImage
{
public:
    explicit TqeImage(TqecrImage* ACore);
    ~TqeImage();
    TqeImage(const TqeImage&) = delete;
    TqeImage& operator=(const TqeImage&) = delete;

    TqecrImage* Core() const { return FCore; }
    TVMMedia* Media() const;
    TqeListItemSetting Setting;

    // The item as AGoods prints it (natural: the plain thumbnail); nullptr when there is
    // nothing to show. AAlpha: send as PNG.
    std::unique_ptr<TIEBitmap> GetThumbnail(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha, bool ANatural,
                                            bool AUseDisplayBuffer);
    std::unique_ptr<TIEBitmap> GetThumbnail(TcmGoods* AGoods, TcaItem* AItem, bool ANatural, bool AUseDisplayBuffer);
    std::unique_ptr<TIEBitmap> GetThumbnailForDiscAndShare(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha,
                                                           bool AUseDisplayBuffer);
    // A canvas filled with IconBGColor (turned with ARotateCanvas) when AThumb is given;
    // without one the item's icon on a 64 x 64 square (AAlpha set), or nullptr.
    std::unique_ptr<TIEBitmap> GetThumbnailBase(TcaItem* AItem, const TIEBitmap* AThumb, bool& AAlpha,
                                                bool ARotateCanvas);
    // Reference frame and date over ARect of ACanvas.
    void ThumbnailOptionDraw(TIEBitmap* ACanvas, TcaItem* AItem, TRect ARect, bool ARotateCanvas);

    // --- Overlays and text images
    std::shared_ptr<const TIEBitmap> GetOverlay(TcmGoods* AGoods, TcaItem* AItem, double ARatio);
    std::unique_ptr<TIEBitmap> GenerateCustomStringImages(const TieDrawTextInfo& AInfo);
    // The item's texts on AGoods as PNG files in AFolder (made when missing), named by their
    // style; an existing file is kept. Raises EVMException when the folder cannot be made or
    // a text cannot be written.
    void SaveCustomStringImages(TcmGoods* AGoods, TcaItem* AItem, const QString& AFolder);
    int OverlayCount() const;
    TVMIEImageList& CustomStringCache() { return *FCustomStringCache; }

    // --- Checks
    bool HasBlankSpace(TcmGoods* AGoods, TcaItem* AItem) const;
    bool HasItemOfOverTheEdge() const;
    static TqeImageQuality GetImageQuality(TcaItem* AItem, int ABaseWidth, int ABaseHeight, int ADPI);

    void Initialize() { FreeCache(); }
    // Empties the design, overlay and custom-string caches.
    void FreeCache();
    QRecursiveMutex& RenderLock() const { return FRenderLock; }

private:
    std::unique_ptr<TIEBitmap> Compose(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha, bool AUseDisplayBuffer);
    bool DrawCustomImages(TcmGoods* AGoods, TcaItem* AItem, const TvmImageEditValues& ALayout, double ARatio,
                          TIEBitmap& AOverlay);
    bool DrawCustomStrings(const TvmImageEditValues& ALayout, double ARatio, TIEBitmap& AOverlay);

    TqecrImage* FCore;
    mutable QRecursiveMutex FRenderLock;
    std::vector<TqeOverlayCache> FOverlays;
    std::unique_ptr<TVMIEImageList> FCustomStringCache;
};

// Colours of the layouts (red in the low byte) as the painter takes them.
QRgb QeColorToRgb(TColor AColor);
