#pragma once
// Flat image routines over TIEBitmap and TImageEnIO: loading, saving, bitmap creation and
// comparison, alpha planes, effects, cropping, size arithmetic and resampling.
//
// Every routine is free of state and may run on any thread, as long as no two threads
// touch the same bitmap. They return a Boolean or nil and log their failures under their
// own name as section (kind ltExclamation); none throws.

#include "VMIEBitmap.h"

#include <QRect>
#include <QString>

#include <memory>

// JPEG colour space of the media object's settings; mapped by position onto TIOJPEGColorSpace.
enum class TieJPEGColorSpace : int { jcssRGB = 0, jcsGRAYLEV, jcsYCbCr, jcsCMYK, jcsYCbCrK };
TIOJPEGColorSpace VMToIEJpegColorSpace(TieJPEGColorSpace AValue);

// --- Loading ----------------------------------------------------------------------------

// A reader set up for a display of AWidth x AHeight (see VMSetImageIOLoadParams).
std::unique_ptr<TImageEnIO> VMCreateImageIO(int ADisplayWidth, int ADisplayHeight);
// A negative side makes both 0 (full size). The codec never turns a picture by itself.
void VMSetImageIOLoadParams(int ADisplayWidth, int ADisplayHeight, TImageEnIO* AIO);

// The core loader. A null ABitmap or AIO is created here; on failure only what was created
// here is freed (and reset), on success the reader stays attached to the bitmap.
// AAdjustOrientation turns the picture upright by its EXIF orientation.
bool VMLoadImageWithIO(const QString& APath, std::unique_ptr<TIEBitmap>& ABitmap, std::unique_ptr<TImageEnIO>& AIO,
                       int ADisplayWidth, int ADisplayHeight, bool AAdjustOrientation);
// VMLoadImageWithIO with a reader of its own; on failure ABitmap is freed and reset, also
// one the caller passed in.
bool VMLoadImageToBitmap(const QString& APath, std::unique_ptr<TIEBitmap>& ABitmap, int ADisplayWidth,
                         int ADisplayHeight, bool AAdjustOrientation);
std::unique_ptr<TIEBitmap> VMLoadImage(const QString& APath, int ADisplayWidth, int ADisplayHeight,
                                       bool AAdjustOrientation);
// The fallback loader through Qt's own image readers, chosen by the extension (a JPEG one,
// or ATreatAsJpeg: JPEG; .png; .bmp; .gif; anything else: nil). Turned upright by the EXIF
// orientation and, when both fit sides are above 0, fitted into them.
std::unique_ptr<TIEBitmap> VMLoadImageWithoutIE(const QString& APath, bool ATreatAsJpeg, int AFitWidth,
                                                int AFitHeight);

// --- Saving -----------------------------------------------------------------------------

// Writes the reader's bitmap in the format of the extension; for .jpg/.jpeg the quality (and,
// when asked, the colour space) is set on the reader first. Creates the target's folder.
bool VMSaveImageWithIO(TImageEnIO* AIO, const QString& APath, int AJpegQuality, bool ASetColorSpace,
                       TieJPEGColorSpace AColorSpace);
bool VMSaveImage(const TIEBitmap* ABitmap, const QString& APath, int AJpegQuality, bool ASetColorSpace,
                 TieJPEGColorSpace AColorSpace);
// The same for a system image (its alpha channel, if any, kept).
bool VMSaveBitmap(const QImage* ABitmap, const QString& APath, int AJpegQuality, bool ASetColorSpace,
                  TieJPEGColorSpace AColorSpace);
// Re-encodes a JPEG file. ADctMethod: 0 accurate integer, 1 fast integer, 2 floating point.
bool VMResaveJpeg(const QString& ASource, const QString& ATarget, int AQuality, int ASmooth, bool AOptimalHuffman,
                  bool AProgressive, int ADctMethod);

// The extension names that format (compared without case).
bool VMIsJpegFile(const QString& APath);
bool VMIsPngFile(const QString& APath);
bool VMIsBmpFile(const QString& APath);
bool VMIsGifFile(const QString& APath);

// --- Bitmaps ----------------------------------------------------------------------------

// AStorage: the storage code of the callers (0..3 and above); every bitmap lives in memory.
// A pixel format of ienull gives ie24RGB. Nil when the planes cannot be allocated.
std::unique_ptr<TIEBitmap> VMCreateBitmap(int AWidth, int AHeight,
                                          TIEPixelFormat APixelFormat = TIEPixelFormat::ienull,
                                          quint8 AStorage = 0);
std::unique_ptr<TIEBitmap> VMCopyBitmap(const TIEBitmap* ASource, quint8 AStorage = 0);
// 24-bit, black, alpha plane 0 everywhere.
std::unique_ptr<TIEBitmap> VMCreateTransparentBitmap(int AWidth, int AHeight);
// Black, alpha 0 (an alpha plane is made when there is none).
void VMClearBitmap(TIEBitmap* ABitmap);
// width * height * bytes per pixel (1 for 8 bits or fewer, else bits div 8), in 64 bits,
// strictly below 2,147,483,647; false for any argument below 1.
bool VMCanAllocateBitmap(int AWidth, int AHeight, int ABitsPerPixel);
// Same size, row length and format, and the same bytes in the first ARowCount rows (all
// rows for 0).
bool VMSameBitmap(const TIEBitmap* A, const TIEBitmap* B, int ARowCount);

// --- Alpha plane ------------------------------------------------------------------------

bool VMHasAlpha(const TIEBitmap* ABitmap, bool ACountBlack);
bool VMIsTransparentBitmap(const TIEBitmap* ABitmap);
// Target alpha at (x, y) = grey of the source there ((b + g + r) div 3), or 255 - grey.
bool VMAlphaFromGray(const TIEBitmap* ASource, TIEBitmap* ATarget, bool AAsIs);
// Grey picture of the bitmap's alpha copied into the target at (AX, AY). Always false.
bool VMAlphaToGray(const TIEBitmap* ABitmap, TIEBitmap* ATarget, int AX, int AY);
// Source alpha written into the target's alpha at (AX + i, AY + j), clipped. Always false.
bool VMCopyAlpha(const TIEBitmap* ASource, TIEBitmap* ATarget, int AX, int AY);

// --- Effects ----------------------------------------------------------------------------

// Turns counter-clockwise by AAngle degrees; the canvas grows to hold the turned picture,
// new areas black (and transparent when the bitmap has an alpha plane). 0: nothing, true.
bool VMRotateImage(TIEBitmap* ABitmap, int AAngle);
// Turns and mirrors the bitmap upright by an EXIF orientation 1..8; false for any other.
bool VMAdjustExifOrientation(TIEBitmap* ABitmap, int AOrientation);
// Colourise with hue 40, saturation 50 and luminosity factor 1.1.
bool VMSepia(TIEBitmap* ABitmap);
bool VMGrayScale(TIEBitmap* ABitmap);
// Adds ABrightness (-255..255) to every channel.
bool VMBrightness(TIEBitmap* ABitmap, int ABrightness);
// Orientations 5..8 swap width and height.
bool VMIsSwappedOrientation(int AOrientation);

// Crops to ARect (x, y, width, height in the bitmap's pixels); the alpha plane follows.
bool VMCropImage(TIEBitmap* ABitmap, const QRect& ARect);

// --- Size arithmetic --------------------------------------------------------------------
// Every scaled size is truncated, never rounded. A width or height of 0 leaves the outputs
// unchanged.

void VMFitSize(int AWidth, int AHeight, int ABoxWidth, int ABoxHeight, int& AOutWidth, int& AOutHeight);
void VMFitSizeF(double AWidth, double AHeight, double ABoxWidth, double ABoxHeight, double& AOutWidth,
                double& AOutHeight);
void VMFitInBox(int ABoxWidth, int ABoxHeight, int AWidth, int AHeight, int& AOutWidth, int& AOutHeight);
void VMFitInBoxF(double ABoxWidth, double ABoxHeight, double AWidth, double AHeight, double& AOutWidth,
                 double& AOutHeight);
void VMFillSize(int AWidth, int AHeight, int ABoxWidth, int ABoxHeight, int& AOutWidth, int& AOutHeight);
void VMFillSizeF(double AWidth, double AHeight, double ABoxWidth, double ABoxHeight, double& AOutWidth,
                 double& AOutHeight);
void VMEnsureMinSize(int AWidth, int AHeight, int AMinWidth, int AMinHeight, int& AOutWidth, int& AOutHeight);
void VMEnsureMinSizeF(double AWidth, double AHeight, double AMinWidth, double AMinHeight, double& AOutWidth,
                      double& AOutHeight);
bool VMIsSameAspect(int AWidth1, int AHeight1, int AWidth2, int AHeight2, bool AOrientationOnly);
// Sides below 32 become 32; both above 5120: fit into 5120 x 5120; then either above
// 12500: fit into 12500 x 12500. True (and the variables written) only on a change.
bool VMLimitSize(int& AWidth, int& AHeight);

// --- Resampling -------------------------------------------------------------------------

// AShrinkFilter when neither side grows, else AEnlargeFilter. Skipped (true) for the
// bitmap's own size, for growth of both sides without AAllowEnlarge, and for a target
// that VMCanAllocateBitmap refuses.
bool VMResampleImage(TIEBitmap* ABitmap, int AWidth, int AHeight, bool AAllowEnlarge, bool AKeepAspect,
                     TResampleFilter AShrinkFilter, TResampleFilter AEnlargeFilter);
bool VMResampleImageToFit(TIEBitmap* ABitmap, int AWidth, int AHeight, TResampleFilter AShrinkFilter,
                          TResampleFilter AEnlargeFilter);
bool VMLimitImageSize(TIEBitmap* ABitmap, TResampleFilter AShrinkFilter, TResampleFilter AEnlargeFilter);
