#pragma once
// The image layer's bitmap (TIEBitmap), the parameters a read found (TIOParams) and the
// reader/writer that ties them together (TImageEnIO).
//
// A TIEBitmap is a colour plane plus an optional 8-bit alpha plane, kept apart because
// callers draw colour and alpha separately (alpha canvases, alpha made from grey, colour
// first and alpha later). The colour plane of a 24-bit bitmap is a QImage in
// Format_RGB32 (the unused byte is 0xFF); an 8-bit grey bitmap keeps Format_Grayscale8.
// The alpha plane is a QImage in Format_Grayscale8 of the same size (0 = transparent).
// Drawing onto Qt surfaces goes through ARGB32_Premultiplied; files with alpha are written
// from straight ARGB32.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QRect>
#include <QSize>
#include <QString>

class QIODevice;

// Resample filters, used by value; a value not named here is handed on and resampled
// like rfBicubic.
enum class TResampleFilter : int { rfNone = 0, rfFastLinear = 9, rfBicubic = 11 };

// Pixel formats a bitmap can take. ienull (0) stands for "none given".
enum class TIEPixelFormat : int { ienull = 0, ie8g = 3, ie24RGB = 5 };

// Bits per pixel of a pixel format (24 for ienull, which means ie24RGB).
int VMPixelFormatBitCount(TIEPixelFormat AFormat);
// Bits per pixel of the colour plane that holds a bitmap of that format in memory.
int VMPixelFormatPlaneBitCount(TIEPixelFormat AFormat);

class TIEBitmap
{
public:
    TIEBitmap() = default;
    TIEBitmap(int AWidth, int AHeight, TIEPixelFormat AFormat = TIEPixelFormat::ie24RGB);
    TIEBitmap(const TIEBitmap&) = default;
    TIEBitmap& operator=(const TIEBitmap&) = default;
    TIEBitmap(TIEBitmap&&) noexcept = default;
    TIEBitmap& operator=(TIEBitmap&&) noexcept = default;

    int Width() const { return FColor.width(); }
    int Height() const { return FColor.height(); }
    QSize Size() const { return FColor.size(); }
    // No pixels (0 x 0, or one side 0).
    bool IsEmpty() const { return FColor.isNull() || FColor.width() < 1 || FColor.height() < 1; }

    TIEPixelFormat PixelFormat() const { return FFormat; }
    int BitCount() const { return VMPixelFormatBitCount(FFormat); }
    // Bytes of one row as the format counts them: ((width * bits + 31) div 32) * 4.
    qint64 RowLen() const;
    // RowLen() * height: the colour bitmap's size (the alpha plane not counted).
    qint64 ByteSize() const { return RowLen() * Height(); }

    // New size and format; the contents are filled black and an alpha plane is dropped.
    // Throws std::bad_alloc when the planes cannot be allocated.
    void Allocate(int AWidth, int AHeight, TIEPixelFormat AFormat = TIEPixelFormat::ie24RGB);
    // Back to 0 x 0 without alpha plane (the format stays).
    void Clear();
    // Fills the colour plane with AColor (and the alpha plane, when there is one, with AAlpha).
    void Fill(QRgb AColor, uchar AAlpha = 255);

    // Colour plane: draw on it with QPainter; its size is the bitmap's size.
    QImage& Canvas() { return FColor; }
    const QImage& Canvas() const { return FColor; }

    bool HasAlphaChannel() const { return !FAlpha.isNull(); }
    // Alpha plane, made fully opaque (255) on first use.
    QImage& AlphaChannel();
    // Alpha plane or nullptr; never creates one.
    const QImage* AlphaPlane() const { return FAlpha.isNull() ? nullptr : &FAlpha; }
    void RemoveAlphaChannel() { FAlpha = QImage(); }

    QRgb Pixel(int AX, int AY) const { return FColor.pixel(AX, AY); }
    // 255 where there is no alpha plane.
    uchar Alpha(int AX, int AY) const;
    void SetAlpha(int AX, int AY, uchar AValue);

    // Copies of another bitmap's contents (size, format, planes).
    void Assign(const TIEBitmap& ASource) { *this = ASource; }
    // From a system image: the colour becomes RGB32 (grey images stay 8-bit grey), and an
    // alpha plane is made when the image has an alpha channel.
    void Assign(const QImage& AImage);
    // Takes over the other bitmap's contents, leaving it empty.
    void TakeOver(TIEBitmap& ASource);

    // Colour and alpha merged: ARGB32_Premultiplied (opaque when there is no alpha plane).
    QImage ToImage() const;
    // Colour and alpha as straight (not premultiplied) ARGB32, as PNG and TIFF store them:
    // premultiplying would lose the colour of faint pixels.
    QImage ToARGB32() const;
    // Colour only, as RGB32 (the alpha plane ignored).
    QImage ToRGB32() const;

    // Scales both planes to AWidth x AHeight (each at least 1) with AFilter. Throws
    // std::bad_alloc when the planes cannot be allocated.
    void Resample(int AWidth, int AHeight, TResampleFilter AFilter);

    // Draws this bitmap onto ATarget's colour plane into ADestRect, scaled with AFilter,
    // with its alpha plane and the opacity AOpacity (0..255, clamped). ATarget's alpha plane,
    // when it has one, becomes the union of both coverages ("source over").
    void DrawTo(TIEBitmap& ATarget, const QRect& ADestRect, TResampleFilter AFilter, int AOpacity = 255) const;

private:
    QImage FColor;
    QImage FAlpha;
    TIEPixelFormat FFormat = TIEPixelFormat::ie24RGB;
};

// Kind of file a read recognised (from the content, not the name).
enum class TIOFileType : int { ioUnknown = 0, ioJPEG, ioPNG, ioBMP, ioTIFF, ioGIF };

// JPEG colour spaces of a file read or to be written.
enum class TIOJPEGColorSpace : int { ioJPEG_RGB = 0, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };

// One kept JPEG segment (APPn or COM): its marker byte (0xE1 for APP1) and its payload
// (without the marker and length bytes).
struct TIOJpegMarker
{
    quint8 Marker = 0;
    QByteArray Data;
    bool operator==(const TIOJpegMarker&) const = default;
};

// What a read found about a file, and how a JPEG is to be written.
struct TIOParams
{
    QString FileName;
    TIOFileType FileType = TIOFileType::ioUnknown;
    // The size the file declares (before any scaled decode).
    int OriginalWidth = 0;
    int OriginalHeight = 0;
    // The size of the decoded bitmap.
    int Width = 0;
    int Height = 0;

    // JPEG: quality (estimated from the file's tables on read), colour space and the
    // kept segments other than JFIF/Adobe, in file order, written again on save.
    int JPEG_Quality = 80;
    TIOJPEGColorSpace JPEG_ColorSpace = TIOJPEGColorSpace::ioJPEG_YCbCr;
    bool JPEG_Progressive = false;
    bool JPEG_OptimalHuffman = false;
    int JPEG_Smooth = 0;
    // 0 accurate integer, 1 fast integer, 2 floating point (written as accurate integer).
    int JPEG_DCTMethod = 0;
    QList<TIOJpegMarker> JPEG_MarkerList;

    // EXIF: whether the file carries EXIF data, its orientation (1 when the EXIF data has
    // no orientation tag, 0 without EXIF), the tags by exiv2 key ("Exif.Image.Make") as
    // text, and the raw TIFF-structured EXIF block.
    bool EXIF_HasEXIFData = false;
    int EXIF_Orientation = 0;
    QMap<QString, QString> EXIF_Tags;
    QByteArray EXIF_Data;

    // Forgets everything a read found; the JPEG writing settings go back to their defaults.
    void ResetInfo() { *this = TIOParams(); }
};

// Sets the orientation tag of a TIFF-structured EXIF block to 1 (upright) in place; false
// when the block has no well-formed orientation entry.
bool VMResetExifOrientation(QByteArray& AExifBlock);

// What a look at a JPEG file's head and ends tells without decoding it.
enum class TVMJpegLook {
    jlWhole,     // a frame that the decode takes, whose last scan ends with the end marker
    jlRefused,   // the decode refuses it from its head alone (or it is no JPEG file)
    jlUndecided  // only a decode tells (no end marker found where the look searched)
};

// The look at the JPEG file APath: its head, as the decode reads it, and its end.
TVMJpegLook VMLookAtJpeg(const QString& APath);

// Whether the GIF or BMP read from ADevice's position (the file's start; AFileSize: its size)
// may be handed to Qt's reader, which allocates the picture a header claims whatever the data
// holds. A GIF: ASize is the picture the reader makes of its first frame, the logical screen as
// the reader takes it; false, with the cause, when there is no frame, when the picture exceeds
// the bitmap's size cap, or when it is larger than 4 megapixels and the frames, counted as far
// as their data can code them, cannot cover it. A BMP: false when it is larger than 4
// megapixels and its data cannot hold it (uncompressed rows missing, run-length data that
// cannot code half of it). Other data: true.
bool VMSystemReaderMayRead(QIODevice& ADevice, qint64 AFileSize, QSize& ASize, QString& AError);

// Reader and writer: reads a file into the attached bitmap (filling Params), writes the
// attached bitmap in a format chosen by the file's extension, or as JPEG.
class TImageEnIO
{
public:
    TImageEnIO() = default;
    explicit TImageEnIO(TIEBitmap* ABitmap) : FBitmap(ABitmap) {}

    TIOParams Params;

    // Loading is optimised for a display of this size (0 x 0: full size): a JPEG is decoded
    // at the smallest DCT scale whose result still covers the picture's fit into the box.
    int DisplayWidth = 0;
    int DisplayHeight = 0;

    void AttachedIEBitmap(TIEBitmap* ABitmap) { FBitmap = ABitmap; }
    TIEBitmap* AttachedIEBitmap() const { return FBitmap; }
    void Detach() { FBitmap = nullptr; }

    // Whether the last load failed (nothing decoded); LastError holds the cause.
    bool Aborted() const { return FAborted; }
    QString LastError() const { return FLastError; }

    // Loads with the format recognised from the content (JPEG, PNG, BMP, TIFF, GIF).
    bool LoadFromFile(const QString& APath);
    bool LoadFromBuffer(const QByteArray& AData);
    // Loads the data as JPEG whatever it looks like.
    bool LoadFromFileJpeg(const QString& APath);
    bool LoadFromBufferJpeg(const QByteArray& AData);
    // Fills Params only (size, type, JPEG facts, EXIF); no pixels.
    bool ParamsFromFile(const QString& APath);
    bool ParamsFromBuffer(const QByteArray& AData);

    // Writes the attached bitmap in the format of the extension (.jpg/.jpeg, .png, .bmp,
    // .tif/.tiff); false for other extensions, an empty bitmap or a write error.
    bool SaveToFile(const QString& APath);
    bool SaveToFileJpeg(const QString& APath);
    // Writes JPEG at the device's current position.
    bool SaveToStreamJpeg(QIODevice* ADevice);
    // The JPEG encoding of the attached bitmap (empty on failure).
    QByteArray EncodeJpeg();

private:
    bool Load(const QByteArray& AData, bool AForceJpeg, bool AParamsOnly);
    bool Fail(const QString& AError);

    TIEBitmap* FBitmap = nullptr;  // not owned
    bool FAborted = false;
    QString FLastError;
};
