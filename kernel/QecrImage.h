#pragma once
// The kernel chain's image layer: holds the media object that loads and saves the photos.

#include "QecrRecognize.h"

#include <memory>

class TVMMedia;
class TqeImage;
struct TqeListItemSetting;

class TqecrImage : public TqecrRecognize
{
public:
    explicit TqecrImage(TqeServiceFactory AServices = {});
    ~TqecrImage() override;

    // The main form's media object (not owned); nil until it is handed over.
    TVMMedia* Media() const { return FMedia; }
    void SetMedia(TVMMedia* AValue) { FMedia = AValue; }
    // The item renderer (owned).
    TqeImage& Image() const { return *FImage; }
    // The renderer's list settings.
    TqeListItemSetting& ListItemSetting();

    // The inherited setter, then the renderer's caches are dropped (under its lock).
    void SetCurrentGoods(TcmGoods* AGoods) override;
    // The inherited step; the catalog's thumbnails are made at the renderer's larger side.
    void InitializeEnvironment() override;
    // The inherited step; the goods list resamples designs with the media object's filter.
    void InitializeMustClass() override;

    // The inherited step, then the media object's tool paths from the kernel's files and
    // folders. A tool missing from the program's External folder is taken from the system
    // (ffmpeg, exiftool, convert, raw-identify, pdfinfo and pdftoppm on PATH), logged once.
    // The renderer's caches are dropped; unless the catalog is taken over every goods
    // forgets its frame pattern and every extended goods gets the four default patterns.
    void Initialize(bool ACatalogTakeOver) override;

private:
    TVMMedia* FMedia = nullptr;
    std::unique_ptr<TqeImage> FImage;
};

// The four frame patterns an extended goods offers (widths in millimetres turned into the
// goods' print pixels).
void QeSetDefaultFramePatterns(TcmGoods* AGoods);
