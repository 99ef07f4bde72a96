#pragma once
// The kernel chain's image layer: holds the media object that loads and saves the photos.

#include "QeKernel.h"

class TVMMedia;

class TqecrImage : public TqecrKernel
{
public:
    explicit TqecrImage(TqeServiceFactory AServices = {});
    ~TqecrImage() override;

    // The main form's media object (not owned); nil until it is handed over.
    TVMMedia* Media() const { return FMedia; }
    void SetMedia(TVMMedia* AValue) { FMedia = AValue; }

private:
    TVMMedia* FMedia = nullptr;
};
