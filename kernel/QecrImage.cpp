#include "QecrImage.h"

#include "VMMedia.h"

TqecrImage::TqecrImage(TqeServiceFactory AServices) : TqecrRecognize(std::move(AServices)) {}

TqecrImage::~TqecrImage() = default;

void TqecrImage::Initialize(bool ACatalogTakeOver)
{
    TqecrRecognize::Initialize(ACatalogTakeOver);
    if (!FMedia) return;
    const TqeFiles& files = Files();
    FMedia->SetToolPaths(files.LibRawIdentify, files.FFMpeg, files.ExifTool, files.ImageMagick, Dirs().XPDFRoot);
}
