#include "QecrImage.h"

TqecrImage::TqecrImage(TqeServiceFactory AServices) : TqecrKernel(std::move(AServices)) {}

TqecrImage::~TqecrImage() = default;
