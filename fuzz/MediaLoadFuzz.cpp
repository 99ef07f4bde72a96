// Feeds arbitrary bytes to the image reader: format detection, the JPEG segment walk and
// decoder, Qt's PNG/TIFF/BMP/GIF readers, the EXIF reader, the orientation reset and the
// EXIF turn. The first byte picks the display size, so that scaled JPEG decoding is reached.

#include "VMMediaLib.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    const int aims[4] = {0, 64, 400, 1};
    const QByteArray data(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));

    TIEBitmap bitmap;
    TImageEnIO io(&bitmap);
    // Full-size decodes only for small inputs: a tiny file may declare a picture of
    // hundreds of megapixels, which the size rule allows.
    const int aim = ASize < 4096 ? aims[AData[0] & 3] : 64;
    io.DisplayWidth = io.DisplayHeight = aim == 0 ? 64 : aim;
    if (io.LoadFromBuffer(data)) {
        VMAdjustExifOrientation(&bitmap, io.Params.EXIF_Orientation);
        VMResampleImageToFit(&bitmap, 50, 50, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear);
    }
    TImageEnIO jpeg(&bitmap);
    jpeg.DisplayWidth = jpeg.DisplayHeight = 32;
    jpeg.LoadFromBufferJpeg(data);
    TImageEnIO params;
    params.ParamsFromBuffer(data);
    QByteArray exif = data;
    VMResetExifOrientation(exif);
    return 0;
}
