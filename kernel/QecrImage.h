#pragma once
// The kernel chain's image layer: holds the media object that loads and saves the photos.

#include "QecrRecognize.h"

class TVMMedia;

class TqecrImage : public TqecrRecognize
{
public:
    explicit TqecrImage(TqeServiceFactory AServices = {});
    ~TqecrImage() override;

    // The main form's media object (not owned); nil until it is handed over.
    TVMMedia* Media() const { return FMedia; }
    void SetMedia(TVMMedia* AValue) { FMedia = AValue; }

    // The inherited step, then the media object's tool paths from the kernel's files and
    // folders. A tool missing from the program's External folder is taken from the system
    // (ffmpeg, exiftool, convert, raw-identify, pdfinfo and pdftoppm on PATH), logged once.
    void Initialize(bool ACatalogTakeOver) override;

private:
    TVMMedia* FMedia = nullptr;
};
