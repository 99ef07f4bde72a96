// TImageEnIO: reading (JPEG through libjpeg, the other formats through Qt's readers, EXIF
// through exiv2) and writing (JPEG through TurboJPEG with the kept segments, the other
// formats through Qt's writers). No codec ever turns a picture.

#include "VMIEBitmap.h"

#include "VMImageCover.h"

#include "VERarFile.h"
#include "VMLogger.h"
#include "VMMediaLib.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

// After <cstdio>: libjpeg's headers need FILE and size_t.
#include <jpeglib.h>
#include <jerror.h>

#include <sys/stat.h>

namespace {

const QString kSection = QStringLiteral("TImageEnIO");

struct TTjDeleter
{
    void operator()(void* AHandle) const { tjDestroy(AHandle); }
};
using TTjHandle = std::unique_ptr<void, TTjDeleter>;

struct TTjBufferDeleter
{
    void operator()(unsigned char* ABuffer) const { tjFree(ABuffer); }
};

void SetUpExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

quint16 Be16(const uchar* AData)
{
    return quint16((AData[0] << 8) | AData[1]);
}

TIOFileType DetectType(const QByteArray& AData)
{
    const auto* d = reinterpret_cast<const uchar*>(AData.constData());
    const qsizetype n = AData.size();
    // The start marker, as libjpeg wants it; what follows may be bytes that it passes over.
    if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) return TIOFileType::ioJPEG;
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return TIOFileType::ioPNG;
    if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return TIOFileType::ioTIFF;
    if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return TIOFileType::ioGIF;
    if (n >= 14 && d[0] == 'B' && d[1] == 'M') return TIOFileType::ioBMP;
    return TIOFileType::ioUnknown;
}

// The standard luminance table of ITU-T T.81 (Annex K) (any order: only the sum is used).
const int kStdLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// The quality whose scaled standard table comes closest to the file's luminance table.
int EstimateQuality(const int* ATable)
{
    long fileSum = 0;
    for (int i = 0; i < 64; ++i) fileSum += ATable[i];
    int best = 80;
    long bestDiff = -1;
    for (int q = 1; q <= 100; ++q) {
        const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
        long sum = 0;
        for (int i = 0; i < 64; ++i) sum += std::clamp((kStdLuminance[i] * scale + 50) / 100, 1L, 255L);
        const long diff = std::labs(sum - fileSum);
        if (bestDiff < 0 || diff < bestDiff) {
            bestDiff = diff;
            best = q;
        }
    }
    return best;
}

// What the segments before the scan data say: kept APPn/COM segments, the EXIF block and
// the luminance table. Bytes before a marker are skipped as libjpeg skips them; stops quietly
// at the first malformed segment.
struct TJpegSegments
{
    QList<TIOJpegMarker> Markers;
    QByteArray Exif;
    bool HasLuminance = false;
    int Luminance[64] = {};
    bool Progressive = false;
};

TJpegSegments ReadSegments(const QByteArray& AData)
{
    TJpegSegments result;
    const auto* d = reinterpret_cast<const uchar*>(AData.constData());
    const qsizetype n = AData.size();
    qsizetype pos = 2;
    for (;;) {
        while (pos + 1 < n && (d[pos] != 0xFF || d[pos + 1] == 0x00)) pos += d[pos] == 0xFF ? 2 : 1;
        if (pos + 4 > n) break;
        const uchar marker = d[pos + 1];
        if (marker == 0xFF) {
            ++pos;  // fill byte
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        const int length = Be16(d + pos + 2);
        if (length < 2 || pos + 2 + length > n) break;
        const uchar* payload = d + pos + 4;
        const int size = length - 2;
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            const QByteArray data(reinterpret_cast<const char*>(payload), size);
            const bool jfif = marker == 0xE0 && data.startsWith(QByteArrayLiteral("JFIF\0"));
            const bool adobe = marker == 0xEE && data.startsWith("Adobe");
            if (marker == 0xE1 && data.startsWith(QByteArrayLiteral("Exif\0\0")) && result.Exif.isEmpty())
                result.Exif = data.mid(6);
            if (!jfif && !adobe) result.Markers.append(TIOJpegMarker{marker, data});
        } else if (marker == 0xDB) {
            int p = 0;
            while (p < size) {
                const int pq = payload[p] >> 4;
                const int tq = payload[p] & 0x0F;
                const int bytes = pq ? 128 : 64;
                if (p + 1 + bytes > size) break;
                if (tq == 0 && !result.HasLuminance) {
                    for (int i = 0; i < 64; ++i)
                        result.Luminance[i] = pq ? Be16(payload + p + 1 + 2 * i) : payload[p + 1 + i];
                    result.HasLuminance = true;
                }
                p += 1 + bytes;
            }
        } else if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE) {
            result.Progressive = true;
        }
        pos += 2 + length;
    }
    return result;
}

// The TIFF-structured EXIF block of a PNG's eXIf chunk (empty when none comes before IDAT).
QByteArray PngExif(const QByteArray& AData)
{
    const auto* d = reinterpret_cast<const uchar*>(AData.constData());
    const qsizetype n = AData.size();
    qsizetype pos = 8;
    while (pos + 12 <= n) {
        const quint32 length = (quint32(d[pos]) << 24) | (quint32(d[pos + 1]) << 16) | (quint32(d[pos + 2]) << 8) | d[pos + 3];
        const QByteArray type(reinterpret_cast<const char*>(d + pos + 4), 4);
        if (length > quint32(n - pos - 12)) break;
        if (type == "eXIf") return AData.mid(pos + 8, qsizetype(length));
        if (type == "IDAT" || type == "IEND") break;
        pos += 12 + qsizetype(length);
    }
    return {};
}

// Reads an EXIF block (TIFF structure) into the parameters. A block that exiv2 cannot read
// leaves the parameters without EXIF and is logged.
void ReadExif(const QByteArray& ABlock, TIOParams& AParams)
{
    if (ABlock.size() < 8) return;
    SetUpExiv2();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(ABlock.constData()),
                                  uint32_t(ABlock.size()));
        if (exif.empty()) {
            VMLog(kSection, QStringLiteral("EXIF:no readable entries"), TVMLogType::ltExclamation);
            return;
        }
        AParams.EXIF_HasEXIFData = true;
        AParams.EXIF_Orientation = 1;
        for (const Exiv2::Exifdatum& datum : exif) {
            const std::string group = datum.groupName();
            if (group != "Image" && group != "Photo" && group != "GPSInfo" && group != "Iop") continue;
            if (datum.size() > 4096) continue;
            if (datum.key() == "Exif.Image.Orientation" && datum.count() > 0)
                AParams.EXIF_Orientation = int(datum.toLong());
            AParams.EXIF_Tags.insert(QString::fromStdString(datum.key()), QString::fromStdString(datum.toString()));
        }
    } catch (const std::exception& e) {
        AParams.EXIF_HasEXIFData = false;
        AParams.EXIF_Orientation = 0;
        AParams.EXIF_Tags.clear();
        VMLog(kSection, QStringLiteral("EXIF:") + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
    }
}

// A TIFF's own tags as the EXIF block a JPEG would carry (TIFF structure; exiv2 leaves out
// the tags of the picture's strips and tiles). The TIFF's picture layout describes no
// picture made from it, and its next page is no thumbnail: both are left out. Empty when
// there are no tags.
QByteArray TiffExifBlock(const Exiv2::ExifData& ATiff, Exiv2::ByteOrder AOrder)
{
    static const char* const kLayout[] = {
        "NewSubfileType", "ImageWidth", "ImageLength", "BitsPerSample", "Compression", "PhotometricInterpretation",
        "FillOrder", "SamplesPerPixel", "PlanarConfiguration", "PageNumber", "Predictor", "ExtraSamples", "SampleFormat"};
    Exiv2::ExifData exif = ATiff;
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        const std::string tag = it->tagName();
        const bool layout = group == "Image" && std::any_of(std::begin(kLayout), std::end(kLayout),
                                                            [&](const char* AName) { return tag == AName; });
        it = layout || group == "Thumbnail" ? exif.erase(it) : std::next(it);
    }
    if (exif.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, AOrder == Exiv2::invalidByteOrder ? Exiv2::littleEndian : AOrder, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

QByteArray TiffExifFromBuffer(const QByteArray& AData)
{
    SetUpExiv2();
    try {
        Exiv2::ExifData exif;
        const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(
            exif, reinterpret_cast<const Exiv2::byte*>(AData.constData()), uint32_t(AData.size()));
        return TiffExifBlock(exif, order);
    } catch (const std::exception& e) {
        VMLog(kSection, QStringLiteral("EXIF:") + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
        return {};
    }
}

// Read through the file, exiv2 taking only the parts it needs.
QByteArray TiffExifFromFile(const QString& APath)
{
    SetUpExiv2();
    if (!VMIsRegularFile(APath)) return {};
    try {
        auto image = Exiv2::ImageFactory::open(std::string(QFile::encodeName(APath).constData()));
        if (!image.get()) return {};
        image->readMetadata();
        return TiffExifBlock(image->exifData(), image->byteOrder());
    } catch (const std::exception& e) {
        VMLog(kSection, QStringLiteral("EXIF:") + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
        return {};
    }
}

// A JPEG's bytes up to the end of its first scan header, as far as the file holds them: all
// that its parameters need (AStart: its first two bytes). Bytes before a marker are passed as
// libjpeg passes them (any but FF, and FF 00). A regular file is read ahead in blocks, few
// calls for many small segments; any other (a pipe, a device) only as far as the segments
// claim. What is returned ends where the segments do.
QByteArray JpegHead(QFileDevice& AFile, const QByteArray& AStart)
{
    struct stat status = {};
    const qint64 block = ::fstat(AFile.handle(), &status) == 0 && S_ISREG(status.st_mode) ? 16 * 1024 : 0;
    QByteArray data = AStart;
    qsizetype pos = data.size();
    // Moves past the next AWanted bytes, or as many as the file still has; how many.
    const auto take = [&](qsizetype AWanted) {
        while (data.size() < pos + AWanted) {
            const QByteArray more = AFile.read(std::max<qint64>(pos + AWanted - data.size(), block));
            if (more.isEmpty()) break;
            data += more;
        }
        const qsizetype got = std::min(AWanted, data.size() - pos);
        pos += got;
        return got;
    };
    const auto byteBack = [&](qsizetype ABack) { return uchar(data[pos - ABack]); };
    for (;;) {
        if (take(1) < 1) break;
        if (byteBack(1) != 0xFF) continue;
        uchar code = 0xFF;
        while (code == 0xFF) {  // fill bytes
            if (take(1) < 1) return data.left(pos);
            code = byteBack(1);
        }
        if (code == 0x00 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || code == 0x01) continue;
        if (code == 0xD9 || take(2) < 2) break;
        const int size = ((byteBack(2) << 8) | byteBack(1)) - 2;
        if (size < 0 || take(size) < size || code == 0xDA) break;
    }
    return data.left(pos);
}

// A PNG's bytes up to its first picture chunk (the header and an eXIf chunk come before).
// AStart: its first 16 bytes (the signature and the first chunk's length and type).
QByteArray PngHead(QIODevice& AFile, const QByteArray& AStart)
{
    constexpr quint32 kLargestChunk = 64u << 20;
    QByteArray head = AStart;
    QByteArray chunk = AStart.mid(8);
    while (chunk.size() == 8) {
        const auto* d = reinterpret_cast<const uchar*>(chunk.constData());
        const quint32 length = (quint32(d[0]) << 24) | (quint32(d[1]) << 16) | (quint32(d[2]) << 8) | d[3];
        const QByteArray type = chunk.mid(4);
        if (type == "IDAT" || type == "IEND" || length > kLargestChunk) break;
        const QByteArray rest = AFile.read(qint64(length) + 4);
        head += rest;
        if (rest.size() < qsizetype(length) + 4) break;
        chunk = AFile.read(8);
        head += chunk;
    }
    return head;
}

// The parameters' colour space for libjpeg's; false for one that no decode here turns into
// RGB (two components, or more than four).
bool ColorSpaceOf(J_COLOR_SPACE AJpegColorSpace, TIOJPEGColorSpace& AColorSpace)
{
    switch (AJpegColorSpace) {
    case JCS_RGB: AColorSpace = TIOJPEGColorSpace::ioJPEG_RGB; return true;
    case JCS_GRAYSCALE: AColorSpace = TIOJPEGColorSpace::ioJPEG_GRAYLEV; return true;
    case JCS_YCbCr: AColorSpace = TIOJPEGColorSpace::ioJPEG_YCbCr; return true;
    case JCS_CMYK: AColorSpace = TIOJPEGColorSpace::ioJPEG_CMYK; return true;
    case JCS_YCCK: AColorSpace = TIOJPEGColorSpace::ioJPEG_YCbCrK; return true;
    default: return false;
    }
}

// A side decoded at AEighths / 8, rounded up as libjpeg rounds it.
int ScaledSide(int ASide, int AEighths)
{
    return int((qint64(ASide) * AEighths + 7) / 8);
}

// The smallest DCT scale, in eighths, whose result still covers the picture's fit into the box.
int ChooseScale(int AWidth, int AHeight, int ABoxWidth, int ABoxHeight)
{
    if (ABoxWidth < 1 || ABoxHeight < 1) return 8;
    int fitWidth = AWidth;
    int fitHeight = AHeight;
    VMFitSize(AWidth, AHeight, ABoxWidth, ABoxHeight, fitWidth, fitHeight);
    for (int eighths = 1; eighths < 8; ++eighths)
        if (ScaledSide(AWidth, eighths) >= fitWidth && ScaledSide(AHeight, eighths) >= fitHeight) return eighths;
    return 8;
}

// One row of Adobe (inverted) CMYK, as libjpeg gives and TurboJPEG takes it.
void CmykRowToRgb32(const uchar* ACmyk, int AWidth, QRgb* ATarget)
{
    for (int x = 0; x < AWidth; ++x, ACmyk += 4) {
        const int k = ACmyk[3];
        ATarget[x] = qRgb(ACmyk[0] * k / 255, ACmyk[1] * k / 255, ACmyk[2] * k / 255);
    }
}

// What a decode may cost, by what the file's scans can describe. Every block takes at least
// one bit of a Huffman-coded scan (the code of its DC difference), so the scans' bytes code
// at most eight blocks each; libjpeg's own sequential and progressive files of a flat
// picture come to four, a progressive file whose DC scan has no refinement to 7.99. A frame
// of more blocks (and of more than 4096, a 512 x 512 grey picture) is refused before
// anything is allocated: this bounds the coefficients that libjpeg keeps for a file of more
// than one scan (128 bytes a block), the plane, and the rows that a single scan fills.
constexpr qint64 kJpegBlocksPerByte = 8;
constexpr qint64 kJpegFloorBlocks = 4096;
// As TurboJPEG's scan limit: a progressive file with endless scans is refused.
constexpr int kMaxJpegScans = 500;
// Every scan passes over the blocks of its components, whatever its data. A valid script
// passes over a component at most once a scan, so a frame within the block bound makes at
// most kMaxJpegScans visits of the blocks that its bytes can code: 4,000 a byte (and 16 Mi
// whatever the file). Only a file whose interleaved scans pass over many blocks of padding
// goes beyond; it is refused as the scan begins.
constexpr qint64 kJpegVisitsPerByte = kMaxJpegScans * kJpegBlocksPerByte;
constexpr qint64 kJpegFloorVisits = qint64(16) << 20;
// libjpeg's memory beside the coefficients (measured: below 64 KiB up to the widest
// frame). With the limit set at the coefficients and this, libjpeg refuses what goes beyond.
constexpr long kJpegWorkingBytes = 4L << 20;

// libjpeg's error manager for decoding: an error ends the decoding at once, and so do two
// warnings: scans out of order (AC before DC, a refinement that does not follow its scan),
// and the data of a scan ending before the scan did where the file's data ran out (a cut
// file; the rest would come out flat). A scan ended early by a marker in the data (a damaged
// sector, a file's first part with its end marker) is decoded on as libjpeg decodes it, the
// damaged band as every viewer shows it. Any other warning is let pass.
struct TJpegError
{
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegStop(j_common_ptr AInfo)
{
    auto* error = reinterpret_cast<TJpegError*>(AInfo->err);
    (*AInfo->err->format_message)(AInfo, error->Message);
    std::longjmp(error->Jump, 1);
}

[[noreturn]] void JpegRefuse(j_common_ptr AInfo, const char* AMessage)
{
    auto* error = reinterpret_cast<TJpegError*>(AInfo->err);
    std::snprintf(error->Message, sizeof error->Message, "%s", AMessage);
    std::longjmp(error->Jump, 1);
}

bool JpegSourceRanOut(j_common_ptr AInfo);

void JpegMessage(j_common_ptr AInfo, int ALevel)
{
    if (ALevel >= 0) return;  // trace output
    const int code = AInfo->err->msg_code;
    if (code == JWRN_BOGUS_PROGRESSION || (code == JWRN_HIT_MARKER && JpegSourceRanOut(AInfo))) JpegStop(AInfo);
    ++AInfo->err->num_warnings;
}

// libjpeg's source: the file in memory. Asked for bytes past its end, it gives an end
// marker, as libjpeg's own memory source does, and notes that the data ran out: whether
// that cut the picture short is decided by what was decoded.
struct TJpegSource
{
    jpeg_source_mgr Pub;
    bool RanOut;
};

const JOCTET kJpegEnd[2] = {0xFF, JPEG_EOI};

void JpegSourceStart(j_decompress_ptr) {}

boolean JpegSourceFill(j_decompress_ptr AInfo)
{
    auto* source = reinterpret_cast<TJpegSource*>(AInfo->src);
    source->RanOut = true;
    source->Pub.next_input_byte = kJpegEnd;
    source->Pub.bytes_in_buffer = sizeof kJpegEnd;
    return TRUE;
}

void JpegSourceSkip(j_decompress_ptr AInfo, long ABytes)
{
    if (ABytes <= 0) return;
    jpeg_source_mgr* source = AInfo->src;
    if (size_t(ABytes) > source->bytes_in_buffer) {
        JpegSourceFill(AInfo);
        return;
    }
    source->next_input_byte += ABytes;
    source->bytes_in_buffer -= size_t(ABytes);
}

void JpegSourceEnd(j_decompress_ptr) {}

// The data are read in order and the entropy decoder reads no further than a marker: when
// it meets one after the source ran out, it is the end marker given in place of the data.
bool JpegSourceRanOut(j_common_ptr AInfo)
{
    const jpeg_source_mgr* source = reinterpret_cast<j_decompress_ptr>(AInfo)->src;
    return source && reinterpret_cast<const TJpegSource*>(source)->RanOut;
}

// Called before each row of a scan is read: the work of each scan is counted as it begins
// (refused beyond VisitLimit block visits, or beyond kMaxJpegScans scans), and the
// components that scans held are noted.
struct TJpegProgress
{
    jpeg_progress_mgr Pub;
    int CountedScan;
    qint64 Visits;
    qint64 VisitLimit;
    unsigned Scanned;  // a bit for each component index
};

void JpegProgress(j_common_ptr AInfo)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(AInfo);
    auto* progress = reinterpret_cast<TJpegProgress*>(info->progress);
    if (info->input_scan_number == progress->CountedScan) return;
    if (info->input_scan_number > kMaxJpegScans) {
        char message[64];
        std::snprintf(message, sizeof message, "Progressive JPEG image has more than %d scans", kMaxJpegScans);
        JpegRefuse(AInfo, message);
    }
    progress->CountedScan = info->input_scan_number;
    progress->Visits += qint64(info->MCUs_per_row) * info->MCU_rows_in_scan * info->blocks_in_MCU;
    for (int i = 0; i < info->comps_in_scan; ++i) progress->Scanned |= 1u << info->cur_comp_info[i]->component_index;
    if (progress->Visits > progress->VisitLimit) JpegRefuse(AInfo, "JPEG scans need more work than their data holds");
}

// One decode: libjpeg's state and the managers that it points to (never moved).
struct TJpegDecoder
{
    jpeg_decompress_struct Info{};
    TJpegError Error{};
    TJpegSource Source{};
    TJpegProgress Progress{};

    TJpegDecoder() = default;
    TJpegDecoder(const TJpegDecoder&) = delete;
    TJpegDecoder& operator=(const TJpegDecoder&) = delete;
    ~TJpegDecoder() { jpeg_destroy_decompress(&Info); }  // nothing to free before the creation
};

// Where the scaled picture goes: Height rows of Width RGB32 pixels from Bits, LineBytes apart.
struct TJpegTarget
{
    uchar* Bits;
    qsizetype LineBytes;
    int Width, Height;
};

// The functions below run between setjmp and libjpeg: nothing in them has a destructor.

// libjpeg's read of the segments up to the first scan (AData outlives the decoder); false
// with the decoder's error message.
bool ReadJpegHeader(TJpegDecoder& ADecoder, const QByteArray& AData)
{
    jpeg_decompress_struct& info = ADecoder.Info;
    info.err = jpeg_std_error(&ADecoder.Error.Pub);
    ADecoder.Error.Pub.error_exit = JpegStop;
    ADecoder.Error.Pub.emit_message = JpegMessage;
    if (setjmp(ADecoder.Error.Jump)) return false;
    jpeg_create_decompress(&info);
    jpeg_source_mgr& source = ADecoder.Source.Pub;
    source.next_input_byte = reinterpret_cast<const JOCTET*>(AData.constData());
    source.bytes_in_buffer = size_t(AData.size());
    source.init_source = JpegSourceStart;
    source.fill_input_buffer = JpegSourceFill;
    source.skip_input_data = JpegSourceSkip;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = JpegSourceEnd;
    info.src = &source;
    ADecoder.Progress.Pub.progress_monitor = JpegProgress;
    info.progress = &ADecoder.Progress.Pub;
    jpeg_read_header(&info, TRUE);
    return true;
}

// Whether the scans read said the whole picture: every component was in a scan, and in a
// progressive file every coefficient came down to its last bit.
bool JpegScansComplete(const jpeg_decompress_struct& AInfo, unsigned AScanned)
{
    for (int c = 0; c < AInfo.num_components; ++c) {
        if (!(AScanned & (1u << c))) return false;
        if (!AInfo.progressive_mode) continue;
        for (int k = 0; k < DCTSIZE2; ++k)
            if (AInfo.coef_bits[c][k] != 0) return false;
    }
    return true;
}

// The decoding itself, after ReadJpegHeader. Rows are written one by one as they come
// (CMYK through one row of its own), so a file refused on the way has touched only the
// rows before its fault. Data that ran out is a cut only where the picture was not whole:
// a single scan says so by the entropy decoder's warning; a file of more than one scan, read
// whole before its first row, by what its scans held.
bool RunJpegDecode(TJpegDecoder& ADecoder, int AEighths, bool ACmyk, const TJpegTarget& ATarget)
{
    jpeg_decompress_struct& info = ADecoder.Info;
    if (setjmp(ADecoder.Error.Jump)) return false;
    info.out_color_space = ACmyk ? JCS_CMYK : JCS_EXT_BGRX;
    info.scale_num = unsigned(AEighths);
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    if (int(info.output_width) != ATarget.Width || int(info.output_height) != ATarget.Height) {
        std::snprintf(ADecoder.Error.Message, sizeof ADecoder.Error.Message, "Unexpected decoded size %u x %u",
                      info.output_width, info.output_height);
        return false;
    }
    if (jpeg_has_multiple_scans(&info) && ADecoder.Source.RanOut
        && !JpegScansComplete(info, ADecoder.Progress.Scanned))
        JpegRefuse(reinterpret_cast<j_common_ptr>(&info), "JPEG data ends before its last scan");
    JSAMPARRAY cmyk = ACmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                        info.output_width * 4, 1)
                            : nullptr;
    while (info.output_scanline < info.output_height) {
        auto* line = reinterpret_cast<QRgb*>(ATarget.Bits + qsizetype(info.output_scanline) * ATarget.LineBytes);
        JSAMPROW row = ACmyk ? cmyk[0] : reinterpret_cast<JSAMPROW>(line);
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            std::snprintf(ADecoder.Error.Message, sizeof ADecoder.Error.Message, "No scanline decoded");
            return false;
        }
        if (ACmyk) {
            CmykRowToRgb32(cmyk[0], ATarget.Width, line);
        } else {
            // The unused byte of RGB32 is 0xFF.
            for (int x = 0; x < ATarget.Width; ++x) line[x] |= 0xFF000000u;
        }
    }
    return true;
}

// After the last row: libjpeg reads on to the end marker. What it meets there (a marker of a
// damaged scan that it does not know, a second frame header) comes after the picture, which
// is whole as libjpeg gave it: false only tells that the file did not end as it should.
bool FinishJpegDecode(TJpegDecoder& ADecoder)
{
    if (setjmp(ADecoder.Error.Jump)) return false;
    jpeg_finish_decompress(&ADecoder.Info);
    return true;
}

qint64 RoundUp(qint64 AValue, int AMultiple)
{
    return (AValue + AMultiple - 1) / AMultiple * AMultiple;
}

// Whether the frame's blocks are no more than AScanBytes of scans (from the first scan on)
// can code.
bool JpegBlocksFit(const jpeg_decompress_struct& AInfo, qint64 AScanBytes)
{
    qint64 blocks = 0;
    for (int c = 0; c < AInfo.num_components; ++c)
        blocks += qint64(AInfo.comp_info[c].width_in_blocks) * AInfo.comp_info[c].height_in_blocks;
    return blocks <= std::max(kJpegFloorBlocks, AScanBytes * kJpegBlocksPerByte);
}

// After the header: refuses (false with AError) a frame of more blocks than its scans can
// code, and sets the decode's bounds from the scans' bytes: its work, and libjpeg's memory,
// the coefficients it keeps for a file of more than one scan and no more.
bool BoundJpegDecode(TJpegDecoder& ADecoder, QString& AError)
{
    jpeg_decompress_struct& info = ADecoder.Info;
    const qint64 scanBytes = qint64(ADecoder.Source.Pub.bytes_in_buffer);
    qint64 coefficientBytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        coefficientBytes += RoundUp(component.width_in_blocks, component.h_samp_factor)
                            * RoundUp(component.height_in_blocks, component.v_samp_factor) * qint64(sizeof(JBLOCK));
    }
    if (!JpegBlocksFit(info, scanBytes)) {
        AError = QStringLiteral("JPEG data too short for its picture: %1 bytes for %2 x %3")
                     .arg(scanBytes)
                     .arg(info.image_width)
                     .arg(info.image_height);
        return false;
    }
    ADecoder.Progress.VisitLimit = std::max(kJpegFloorVisits, scanBytes * kJpegVisitsPerByte);
    info.mem->max_memory_to_use = long(jpeg_has_multiple_scans(&info) ? coefficientBytes : 0) + kJpegWorkingBytes;
    return true;
}

QByteArray Rgb32ToCmyk(const QImage& AImage)
{
    QByteArray out(qsizetype(AImage.width()) * AImage.height() * 4, Qt::Uninitialized);
    auto* d = reinterpret_cast<uchar*>(out.data());
    for (int y = 0; y < AImage.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(AImage.constScanLine(y));
        for (int x = 0; x < AImage.width(); ++x, d += 4) {
            const int r = qRed(s[x]), g = qGreen(s[x]), b = qBlue(s[x]);
            const int kInv = std::max({r, g, b});  // 255 - K
            if (kInv == 0) {
                d[0] = d[1] = d[2] = 255;
                d[3] = 0;
                continue;
            }
            d[0] = uchar(r * 255 / kInv);
            d[1] = uchar(g * 255 / kInv);
            d[2] = uchar(b * 255 / kInv);
            d[3] = uchar(kInv);
        }
    }
    return out;
}

// The largest file the image layer reads: no picture it can hold (VMCanAllocateBitmap) comes
// from a larger one.
constexpr qint64 kMaxImageFileBytes = 2147483647;

QByteArray ReadWholeFile(const QString& APath, QString& AError)
{
    return VMReadRegularFile(APath, kMaxImageFileBytes, &AError);
}

}  // namespace

bool VMResetExifOrientation(QByteArray& AExifBlock)
{
    const qsizetype n = AExifBlock.size();
    if (n < 8) return false;
    auto* d = reinterpret_cast<uchar*>(AExifBlock.data());
    const bool little = d[0] == 'I' && d[1] == 'I';
    if (!little && !(d[0] == 'M' && d[1] == 'M')) return false;
    auto u16 = [&](qsizetype p) { return little ? quint16(d[p] | (d[p + 1] << 8)) : quint16((d[p] << 8) | d[p + 1]); };
    auto u32 = [&](qsizetype p) {
        return little ? quint32(d[p]) | (quint32(d[p + 1]) << 8) | (quint32(d[p + 2]) << 16) | (quint32(d[p + 3]) << 24)
                      : (quint32(d[p]) << 24) | (quint32(d[p + 1]) << 16) | (quint32(d[p + 2]) << 8) | quint32(d[p + 3]);
    };
    const quint32 ifd = u32(4);
    if (ifd < 8 || qsizetype(ifd) + 2 > n) return false;
    const int entries = u16(ifd);
    for (int i = 0; i < entries; ++i) {
        const qsizetype e = qsizetype(ifd) + 2 + qsizetype(i) * 12;
        if (e + 12 > n) return false;
        if (u16(e) != 0x0112) continue;
        if (u16(e + 2) != 3 || u32(e + 4) != 1) return false;  // SHORT, one value
        d[e + 8] = little ? 1 : 0;
        d[e + 9] = little ? 0 : 1;
        return true;
    }
    return false;
}

namespace {

// Where a JPEG's picture ends when data follows it. Entropy-coded data never holds FF D9
// (an FF in it is followed by 00 or a restart number): an end marker after the first scan
// began ends the last scan, which a cut file, ending inside a scan, does not have. What
// follows the marker (a second picture of a multi-picture file, a phone's movie, a maker's
// trailer) may hold FF D9 of its own, so where the file says what follows, the marker is
// searched before that only.

constexpr qint64 kJpegTailFirstBlock = 4 * 1024;
constexpr qint64 kJpegTailBlock = 64 * 1024;
// Beyond this much searched without finding the marker, only a decode tells.
constexpr qint64 kJpegTailSearchLimit = qint64(16) << 20;

quint32 Get32(const uchar* AData, bool ALittle)
{
    return ALittle ? quint32(AData[0]) | (quint32(AData[1]) << 8) | (quint32(AData[2]) << 16) | (quint32(AData[3]) << 24)
                   : (quint32(AData[0]) << 24) | (quint32(AData[1]) << 16) | (quint32(AData[2]) << 8) | AData[3];
}

quint16 Get16(const uchar* AData, bool ALittle)
{
    return ALittle ? quint16(AData[0] | (AData[1] << 8)) : quint16((AData[0] << 8) | AData[1]);
}

// ASize bytes of the file from APos; fewer when the file ends before.
QByteArray ReadAt(QFileDevice& AFile, qint64 APos, qint64 ASize)
{
    if (APos < 0 || ASize <= 0 || !AFile.seek(APos)) return {};
    return AFile.read(ASize);
}

// Whether ABlock looks like the inside of a scan: at least one stuffed FF, and every FF
// followed by 00, a restart number or another FF.
bool LooksLikeScanData(const QByteArray& ABlock)
{
    const auto* d = reinterpret_cast<const uchar*>(ABlock.constData());
    const qsizetype n = ABlock.size();
    bool stuffed = false;
    for (const uchar* p = d; (p = static_cast<const uchar*>(std::memchr(p, 0xFF, size_t(d + n - p)))) != nullptr; ++p) {
        if (p + 1 == d + n) break;
        const uchar next = p[1];
        if (next == 0x00)
            stuffed = true;
        else if (next != 0xFF && (next < 0xD0 || next > 0xD7))
            return false;
    }
    return stuffed;
}

// Whether an end marker stands between AScanStart and AEnd, searched back from AEnd in
// blocks. The search gives up at data that looks like a scan's (no marker came after it)
// and after kJpegTailSearchLimit bytes.
bool JpegEndMarkerBefore(QFileDevice& AFile, qint64 AScanStart, qint64 AEnd)
{
    qint64 end = AEnd;
    qint64 block = kJpegTailFirstBlock;
    for (qint64 searched = 0; end - AScanStart >= 2 && searched < kJpegTailSearchLimit; searched += block) {
        const qint64 start = std::max(AScanStart, end - block);
        const QByteArray data = ReadAt(AFile, start, end - start);
        if (data.size() != end - start) return false;
        if (data.lastIndexOf("\xFF\xD9") >= 0) return true;
        if (LooksLikeScanData(data)) return false;
        end = start + 1;  // the blocks overlap by a byte: a marker split between two is found
        block = kJpegTailBlock;
    }
    return false;
}

// What a file says of the data after its picture: where that data begins, as far as the
// picture may reach (End), and where what it names should be found (Named, or -1).
struct TJpegAppendix
{
    qint64 End = 0;
    qint64 Named = -1;
    bool Structural = false;  // found from the file's end by its own structure: it is there
};

// The multi-picture segment (APP2 "MPF", a TIFF structure from ABase in the file): the
// first picture is the file's own, from its start; its size ends it, and the second
// picture's offset names where that begins.
TJpegAppendix MpfAppendix(const uchar* AData, qsizetype ASize, qint64 ABase)
{
    if (ASize < 8) return {};
    const bool little = AData[0] == 'I' && AData[1] == 'I';
    if (!little && !(AData[0] == 'M' && AData[1] == 'M')) return {};
    if (Get16(AData + 2, little) != 42) return {};
    const quint32 ifd = Get32(AData + 4, little);
    if (ifd < 8 || qint64(ifd) + 2 > ASize) return {};
    const int entries = Get16(AData + ifd, little);
    for (int i = 0; i < entries; ++i) {
        const qint64 e = qint64(ifd) + 2 + qint64(i) * 12;
        if (e + 12 > ASize) return {};
        if (Get16(AData + e, little) != 0xB002) continue;  // the pictures' entries, 16 bytes each
        const quint32 bytes = Get32(AData + e + 4, little);
        const quint32 at = Get32(AData + e + 8, little);
        if (bytes < 16 || qint64(at) + std::min<qint64>(bytes, 32) > ASize) return {};
        TJpegAppendix appendix;
        appendix.End = Get32(AData + at + 4, little);
        if (bytes >= 32) {
            const quint32 second = Get32(AData + at + 16 + 8, little);
            if (second != 0) appendix.Named = ABase + second;
        }
        return appendix;
    }
    return {};
}

// The number that the XMP property ALocalName holds, as an attribute or an element; -1 when
// absent.
qint64 XmpNumber(QByteArrayView AText, QByteArrayView ALocalName)
{
    for (qsizetype at = 0; (at = AText.indexOf(ALocalName, at)) >= 0; at += ALocalName.size()) {
        if (at == 0 || AText[at - 1] != ':') continue;
        qsizetype p = at + ALocalName.size();
        while (p < AText.size() && (AText[p] == ' ' || AText[p] == '\t' || AText[p] == '\n' || AText[p] == '\r')) ++p;
        if (p < AText.size() && AText[p] == '=') {
            ++p;
            while (p < AText.size() && AText[p] == ' ') ++p;
            if (p < AText.size() && (AText[p] == '"' || AText[p] == '\'')) ++p;
        } else if (p < AText.size() && AText[p] == '>') {
            ++p;
        } else {
            continue;
        }
        qint64 value = 0;
        qsizetype digits = 0;
        for (; p < AText.size() && AText[p] >= '0' && AText[p] <= '9' && digits < 15; ++p, ++digits)
            value = value * 10 + (AText[p] - '0');
        return digits > 0 ? value : -1;
    }
    return -1;
}

// A motion photo's XMP: the container's items after the first (the primary picture) end the
// file, each its Length and Padding bytes; the older form gives the movie's offset from the
// file's end.
TJpegAppendix XmpAppendix(QByteArrayView AXmp, qint64 AFileSize)
{
    QList<qsizetype> items;
    for (qsizetype at = 0; (at = AXmp.indexOf(":Item", at)) >= 0; at += 5) {
        const qsizetype after = at + 5;
        if (after >= AXmp.size() || std::isalnum(uchar(AXmp[after]))) continue;  // Item:Length and the like
        qsizetype open = at;
        while (open > 0 && (std::isalnum(uchar(AXmp[open - 1])) || AXmp[open - 1] == '_')) --open;
        if (open > 0 && AXmp[open - 1] == '<') items.append(at);
    }
    if (items.size() > 1) {
        const qsizetype directoryEnd = AXmp.indexOf("Directory>", items.last());
        qint64 appended = 0;
        for (qsizetype i = 1; i < items.size(); ++i) {
            const qsizetype end = i + 1 < items.size() ? items[i + 1] : directoryEnd < 0 ? AXmp.size() : directoryEnd;
            const QByteArrayView item = AXmp.sliced(items[i], end - items[i]);
            const qint64 length = XmpNumber(item, "Length");
            if (length <= 0) return {};
            appended += length + std::max<qint64>(0, XmpNumber(item, "Padding"));
        }
        return {AFileSize - appended, AFileSize - appended};
    }
    const qint64 offset = XmpNumber(AXmp, "MicroVideoOffset");
    if (offset > 0) return {AFileSize - offset, AFileSize - offset};
    return {};
}

// A Samsung trailer: blocks, then its directory ("SEFH", entries of each block's distance
// back from the directory), the directory's size and "SEFT" last. The picture ends before
// its farthest block.
// ALast: the file's last 8 bytes.
TJpegAppendix SamsungAppendix(QFileDevice& AFile, qint64 AFileSize, const QByteArray& ALast)
{
    const QByteArray& last = ALast;
    if (last.size() != 8 || !last.endsWith("SEFT")) return {};
    const quint32 size = Get32(reinterpret_cast<const uchar*>(last.constData()), true);
    if (size < 12 || size > 0x10000 || qint64(size) + 8 > AFileSize) return {};
    const qint64 directory = AFileSize - 8 - size;
    const QByteArray entries = ReadAt(AFile, directory, size);
    const auto* d = reinterpret_cast<const uchar*>(entries.constData());
    if (entries.size() != qsizetype(size) || !entries.startsWith("SEFH")) return {};
    const quint32 count = Get32(d + 8, true);
    if (12 + qint64(count) * 12 > size) return {};
    qint64 farthest = 0;
    for (quint32 i = 0; i < count; ++i) {
        const quint32 back = Get32(d + 12 + 12 * i + 4, true);
        const quint32 bytes = Get32(d + 12 + 12 * i + 8, true);
        if (back > directory || bytes > back) return {};
        farthest = std::max<qint64>(farthest, back);
    }
    return {directory - farthest, -1, true};
}

// Whether what AAppendix names is at its place: a picture (SOI) or an ISO media file (its
// first box "ftyp").
bool AppendixFound(QFileDevice& AFile, const TJpegAppendix& AAppendix)
{
    if (AAppendix.Structural) return true;
    if (AAppendix.Named < 0) return false;
    const QByteArray start = ReadAt(AFile, AAppendix.Named, 8);
    return start.startsWith("\xFF\xD8\xFF") || (start.size() == 8 && start.sliced(4) == "ftyp");
}

// The multi-picture segment's and the XMP's word on what follows the picture, from the
// segments of the file's head.
void HeadAppendices(const QByteArray& AHead, qint64 AFileSize, TJpegAppendix& AMpf, TJpegAppendix& AXmp)
{
    static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // and its 0
    const auto* d = reinterpret_cast<const uchar*>(AHead.constData());
    const qsizetype n = AHead.size();
    qsizetype pos = 2;
    while (pos + 4 <= n) {
        if (d[pos] != 0xFF || d[pos + 1] == 0xFF) {  // a stray or fill byte
            ++pos;
            continue;
        }
        const uchar marker = d[pos + 1];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return;
        const qsizetype length = (d[pos + 2] << 8) | d[pos + 3];
        if (length < 2) return;
        const qsizetype start = pos + 4, size = std::min<qsizetype>(length - 2, n - start);
        const QByteArrayView payload(AHead.constData() + start, size);
        if (marker == 0xE2 && payload.startsWith(QByteArrayView("MPF\0", 4)))
            AMpf = MpfAppendix(d + start + 4, size - 4, start + 4);
        else if (marker == 0xE1 && payload.startsWith(QByteArrayView(kXmp, sizeof kXmp)))
            AXmp = XmpAppendix(payload.sliced(sizeof kXmp), AFileSize);
        pos += 2 + length;
    }
}

}  // namespace

TVMJpegLook VMLookAtJpeg(const QString& APath)
{
    // Unbuffered: the head is read segment by segment, then only the file's last bytes.
    QFile file;
    if (!VMOpenRegularFile(file, APath, QIODevice::ReadOnly | QIODevice::Unbuffered, kMaxImageFileBytes))
        return TVMJpegLook::jlRefused;
    const QByteArray start = file.read(2);
    if (start.size() != 2 || uchar(start[0]) != 0xFF || uchar(start[1]) != 0xD8) return TVMJpegLook::jlRefused;
    const QByteArray head = JpegHead(file, start);
    TJpegDecoder decoder;
    if (!ReadJpegHeader(decoder, head)) return TVMJpegLook::jlRefused;
    const jpeg_decompress_struct& info = decoder.Info;
    // Where the first scan's data begins, and what follows it.
    const qint64 fileSize = file.size();
    const qint64 scanStart = head.size() - qint64(decoder.Source.Pub.bytes_in_buffer);
    const qint64 scanBytes = fileSize - scanStart;
    TIOJPEGColorSpace colorSpace{};
    // What the decode refuses from the header alone.
    if (decoder.Source.RanOut || info.arith_code || !ColorSpaceOf(info.jpeg_color_space, colorSpace)
        || !VMCanAllocateBitmap(int(info.image_width), int(info.image_height), 24) || !JpegBlocksFit(info, scanBytes))
        return TVMJpegLook::jlRefused;
    // The end marker of the last scan, sequential and progressive files alike. What the file
    // says follows its picture (the multi-picture segment, a Samsung trailer, a motion
    // photo's XMP, in this order) bounds the search where what it names is found at its
    // place; where it is not (an editor kept the segment and dropped what it named), the
    // file is searched from its end.
    TJpegAppendix mpf, xmp;
    HeadAppendices(head, fileSize, mpf, xmp);
    const QByteArray last = ReadAt(file, std::max(scanStart, fileSize - 8), 8);
    if (mpf.End == 0 && xmp.End == 0 && last.endsWith("\xFF\xD9")) return TVMJpegLook::jlWhole;
    for (int source = 0; source < 3; ++source) {
        const TJpegAppendix appendix = source == 0 ? mpf : source == 1 ? SamsungAppendix(file, fileSize, last) : xmp;
        if (appendix.End < scanStart + 2 || appendix.End > fileSize) continue;
        if (JpegEndMarkerBefore(file, scanStart, appendix.End)) return TVMJpegLook::jlWhole;
        if (AppendixFound(file, appendix)) return TVMJpegLook::jlUndecided;
    }
    return JpegEndMarkerBefore(file, scanStart, fileSize) ? TVMJpegLook::jlWhole : TVMJpegLook::jlUndecided;
}

bool VMSystemReaderMayRead(QIODevice& ADevice, qint64 AFileSize, QSize& ASize, QString& AError)
{
    const QByteArray head = ADevice.peek(64);
    const TIOFileType type = DetectType(head);
    if (type == TIOFileType::ioGIF) return VMGifPicture(ADevice, QByteArray(), ASize, AError);
    if (type == TIOFileType::ioBMP) return VMBmpDataCovers(head, AFileSize, AError);
    return true;
}

bool TImageEnIO::Fail(const QString& AError)
{
    FAborted = true;
    FLastError = AError;
    return false;
}

bool TImageEnIO::LoadFromFile(const QString& APath)
{
    QString error;
    const QByteArray data = ReadWholeFile(APath, error);
    if (data.isEmpty()) return Fail(error);
    const bool ok = Load(data, false, false);
    Params.FileName = APath;
    return ok;
}

bool TImageEnIO::LoadFromBuffer(const QByteArray& AData)
{
    return Load(AData, false, false);
}

bool TImageEnIO::LoadFromFileJpeg(const QString& APath)
{
    QString error;
    const QByteArray data = ReadWholeFile(APath, error);
    if (data.isEmpty()) return Fail(error);
    const bool ok = Load(data, true, false);
    Params.FileName = APath;
    return ok;
}

bool TImageEnIO::LoadFromBufferJpeg(const QByteArray& AData)
{
    return Load(AData, true, false);
}

bool TImageEnIO::ParamsFromFile(const QString& APath)
{
    FAborted = false;
    FLastError.clear();
    Params.ResetInfo();
    // Unbuffered: a read takes the bytes asked for and no more.
    QFile file;
    QString error;
    if (!VMOpenRegularFile(file, APath, QIODevice::ReadOnly | QIODevice::Unbuffered, kMaxImageFileBytes, &error))
        return Fail(error);
    QByteArray start = file.read(2);
    if (start.isEmpty()) return Fail(QStringLiteral("Empty file: ") + APath);
    if (start.size() == 2 && uchar(start[0]) == 0xFF && uchar(start[1]) == 0xD8) {
        const bool ok = Load(JpegHead(file, start), false, true);
        Params.FileName = APath;
        return ok;
    }
    start += file.read(14);
    bool ok = false;
    const TIOFileType type = DetectType(start);
    if (type == TIOFileType::ioPNG) {
        ok = Load(PngHead(file, start), false, true);
    } else if (type == TIOFileType::ioUnknown) {
        ok = Fail(QStringLiteral("Unknown file format"));
    } else if (type == TIOFileType::ioGIF) {
        // The picture that a read makes, not Qt's size answer (the first frame's alone).
        Params.FileType = type;
        QSize picture;
        ok = VMGifPicture(file, start, picture, error) || Fail(error);
        if (picture.isValid()) {
            Params.OriginalWidth = Params.Width = picture.width();
            Params.OriginalHeight = Params.Height = picture.height();
        }
    } else {
        // TIFF, BMP: the reader seeks to what it needs.
        Params.FileType = type;
        if (type == TIOFileType::ioBMP) {
            if (!VMBmpDataCovers(start + file.read(64 - start.size()), file.size(), error)) return Fail(error);
        }
        if (type == TIOFileType::ioTIFF) {
            Params.EXIF_Data = TiffExifFromFile(APath);
            ReadExif(Params.EXIF_Data, Params);
        }
        file.close();
        QFile picture;
        if (!VMOpenRegularFile(picture, APath, QIODevice::ReadOnly, kMaxImageFileBytes, &error)) return Fail(error);
        QImageReader reader(&picture, type == TIOFileType::ioTIFF ? "tiff" : "bmp");
        reader.setDecideFormatFromContent(false);
        reader.setAutoTransform(false);
        const QSize declared = reader.size();
        if (!declared.isValid()) {
            ok = Fail(reader.errorString());
        } else {
            Params.OriginalWidth = Params.Width = declared.width();
            Params.OriginalHeight = Params.Height = declared.height();
            ok = VMCanAllocateBitmap(declared.width(), declared.height(), 24)
                 || Fail(QStringLiteral("Image too large: %1 x %2").arg(declared.width()).arg(declared.height()));
        }
    }
    Params.FileName = APath;
    return ok;
}

bool TImageEnIO::ParamsFromBuffer(const QByteArray& AData)
{
    return Load(AData, false, true);
}

bool TImageEnIO::Load(const QByteArray& AData, bool AForceJpeg, bool AParamsOnly)
{
    FAborted = false;
    FLastError.clear();
    Params.ResetInfo();
    if (!AParamsOnly && !FBitmap) return Fail(QStringLiteral("No bitmap attached"));
    if (AData.isEmpty()) return Fail(QStringLiteral("No data"));
    const TIOFileType type = AForceJpeg ? TIOFileType::ioJPEG : DetectType(AData);
    if (type == TIOFileType::ioUnknown) return Fail(QStringLiteral("Unknown file format"));
    Params.FileType = type;

    if (type == TIOFileType::ioJPEG) {
        const TJpegSegments segments = ReadSegments(AData);
        Params.JPEG_MarkerList = segments.Markers;
        Params.JPEG_Progressive = segments.Progressive;
        if (segments.HasLuminance) Params.JPEG_Quality = EstimateQuality(segments.Luminance);
        Params.EXIF_Data = segments.Exif;
        ReadExif(segments.Exif, Params);

        // The size and sampling as libjpeg reads them: any sampling it decodes is taken.
        TJpegDecoder decoder;
        if (!ReadJpegHeader(decoder, AData)) return Fail(QString::fromLocal8Bit(decoder.Error.Message));
        const jpeg_decompress_struct& info = decoder.Info;
        const int width = int(info.image_width);
        const int height = int(info.image_height);
        Params.OriginalWidth = width;
        Params.OriginalHeight = height;
        if (!ColorSpaceOf(info.jpeg_color_space, Params.JPEG_ColorSpace))
            return Fail(QStringLiteral("Unsupported JPEG colour space of %1 components").arg(info.num_components));
        if (!VMCanAllocateBitmap(width, height, 24))
            return Fail(QStringLiteral("Image too large: %1 x %2").arg(width).arg(height));
        if (AParamsOnly) {
            Params.Width = width;
            Params.Height = height;
            return true;
        }
        // No camera or phone writes arithmetic coding, whose data can describe a huge picture
        // in a few bytes and whose decoder says nothing where the data ends.
        if (info.arith_code) return Fail(QStringLiteral("Arithmetic-coded JPEG is not supported"));
        QString boundError;
        if (!BoundJpegDecode(decoder, boundError)) return Fail(boundError);
        int boxWidth = DisplayWidth, boxHeight = DisplayHeight;
        if (VMIsSwappedOrientation(Params.EXIF_Orientation)) std::swap(boxWidth, boxHeight);
        const int eighths = ChooseScale(width, height, boxWidth, boxHeight);
        const int outWidth = ScaledSide(width, eighths);
        const int outHeight = ScaledSide(height, eighths);
        if (!VMCanAllocateBitmap(outWidth, outHeight, VMPixelFormatPlaneBitCount(TIEPixelFormat::ie24RGB)))
            return Fail(QStringLiteral("Image too large: %1 x %2").arg(outWidth).arg(outHeight));
        // Decoded into the plane itself, whose rows are touched only as they are written: a
        // scan that ends early is refused before the rest of the picture costs anything.
        QImage plane(outWidth, outHeight, QImage::Format_RGB32);
        if (plane.isNull()) throw std::bad_alloc();
        const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        if (!RunJpegDecode(decoder, eighths, cmyk, {plane.bits(), plane.bytesPerLine(), outWidth, outHeight}))
            return Fail(QString::fromLocal8Bit(decoder.Error.Message));
        if (!FinishJpegDecode(decoder))
            VMLog(kSection, QStringLiteral("JPEG after its last row: ") + QString::fromLocal8Bit(decoder.Error.Message),
                  TVMLogType::ltExclamation);
        TIEBitmap decoded;
        decoded.Assign(plane);
        Params.Width = outWidth;
        Params.Height = outHeight;
        FBitmap->TakeOver(decoded);
        return true;
    }

    // PNG, BMP, TIFF, GIF through Qt's readers, told the format found in the content.
    QByteArray format;
    switch (type) {
    case TIOFileType::ioPNG: format = "png"; break;
    case TIOFileType::ioBMP: format = "bmp"; break;
    case TIOFileType::ioTIFF: format = "tiff"; break;
    default: format = "gif"; break;
    }
    if (type == TIOFileType::ioTIFF) {
        Params.EXIF_Data = TiffExifFromBuffer(AData);
        ReadExif(Params.EXIF_Data, Params);
    } else if (type == TIOFileType::ioPNG) {
        Params.EXIF_Data = PngExif(AData);
        ReadExif(Params.EXIF_Data, Params);
    }
    // Our own size check above guards the allocation; Qt's smaller default would refuse
    // large scans that the bitmap can hold.
    static std::once_flag limitOnce;
    std::call_once(limitOnce, [] { QImageReader::setAllocationLimit(4096); });
    QBuffer buffer;
    buffer.setData(AData);
    buffer.open(QIODevice::ReadOnly);
    // A GIF's picture is its screen, which Qt's size answer (the first frame's) does not tell.
    QSize declared;
    if (type == TIOFileType::ioGIF) {
        QString error;
        if (!VMGifPicture(buffer, QByteArray(), declared, error)) {
            if (declared.isValid()) {
                Params.OriginalWidth = declared.width();
                Params.OriginalHeight = declared.height();
            }
            return Fail(error);
        }
        buffer.seek(0);
    }
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    if (type != TIOFileType::ioGIF) declared = reader.size();
    QString rowsError;
    if (type == TIOFileType::ioBMP && !VMBmpDataCovers(AData, AData.size(), rowsError)) return Fail(rowsError);
    if (declared.isValid()) {
        Params.OriginalWidth = declared.width();
        Params.OriginalHeight = declared.height();
        if (!VMCanAllocateBitmap(declared.width(), declared.height(), 24))
            return Fail(QStringLiteral("Image too large: %1 x %2").arg(declared.width()).arg(declared.height()));
    }
    if (AParamsOnly) {
        if (!declared.isValid()) return Fail(reader.errorString());
        Params.Width = declared.width();
        Params.Height = declared.height();
        return true;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) return Fail(reader.errorString());
    TIEBitmap decoded;
    decoded.Assign(image);
    if (Params.OriginalWidth == 0) {
        Params.OriginalWidth = image.width();
        Params.OriginalHeight = image.height();
    }
    Params.Width = image.width();
    Params.Height = image.height();
    FBitmap->TakeOver(decoded);
    return true;
}

QByteArray TImageEnIO::EncodeJpeg()
{
    FLastError.clear();
    if (!FBitmap || FBitmap->IsEmpty()) {
        FLastError = QStringLiteral("No bitmap to write");
        return {};
    }
    TTjHandle handle(tjInitCompress());
    if (!handle) {
        FLastError = QStringLiteral("TurboJPEG unavailable");
        return {};
    }
    const int quality = std::clamp(Params.JPEG_Quality, 1, 100);
    int flags = 0;
    if (Params.JPEG_Progressive) flags |= TJFLAG_PROGRESSIVE;
    flags |= Params.JPEG_DCTMethod == 1 ? TJFLAG_FASTDCT : TJFLAG_ACCURATEDCT;

    const QImage& plane = FBitmap->Canvas();
    const int width = FBitmap->Width();
    const int height = FBitmap->Height();
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    int rc;
    const TIOJPEGColorSpace cs = Params.JPEG_ColorSpace;
    if (plane.format() == QImage::Format_Grayscale8) {
        rc = tjCompress2(handle.get(), plane.constBits(), width, int(plane.bytesPerLine()), height, TJPF_GRAY, &out,
                         &outSize, TJSAMP_GRAY, quality, flags);
    } else if (cs == TIOJPEGColorSpace::ioJPEG_CMYK || cs == TIOJPEGColorSpace::ioJPEG_YCbCrK) {
        const QByteArray cmyk = Rgb32ToCmyk(plane);
        rc = tjCompress2(handle.get(), reinterpret_cast<const unsigned char*>(cmyk.constData()), width, width * 4,
                         height, TJPF_CMYK, &out, &outSize, TJSAMP_444, quality, flags);
    } else {
        const int subsamp = cs == TIOJPEGColorSpace::ioJPEG_GRAYLEV ? TJSAMP_GRAY
                            : cs == TIOJPEGColorSpace::ioJPEG_RGB   ? TJSAMP_444
                                                                    : TJSAMP_420;
        rc = tjCompress2(handle.get(), plane.constBits(), width, int(plane.bytesPerLine()), height, TJPF_BGRX, &out,
                         &outSize, subsamp, quality, flags);
    }
    std::unique_ptr<unsigned char, TTjBufferDeleter> owned(out);
    if (rc != 0 || !out || outSize < 4) {
        FLastError = QString::fromLocal8Bit(tjGetErrorStr2(handle.get()));
        return {};
    }
    const QByteArray encoded(reinterpret_cast<const char*>(out), qsizetype(outSize));
    if (Params.JPEG_MarkerList.isEmpty()) return encoded;

    // The kept segments go right after SOI and the encoder's own JFIF segment.
    qsizetype insertAt = 2;
    const auto* e = reinterpret_cast<const uchar*>(encoded.constData());
    if (encoded.size() > 6 && e[2] == 0xFF && e[3] == 0xE0) insertAt = 4 + Be16(e + 4);
    QByteArray segments;
    for (const TIOJpegMarker& m : Params.JPEG_MarkerList) {
        if (m.Data.size() > 65533) continue;
        const int length = int(m.Data.size()) + 2;
        segments.append(char(0xFF));
        segments.append(char(m.Marker));
        segments.append(char(length >> 8));
        segments.append(char(length & 0xFF));
        segments.append(m.Data);
    }
    QByteArray result;
    result.reserve(encoded.size() + segments.size());
    result.append(encoded.constData(), insertAt);
    result.append(segments);
    result.append(encoded.constData() + insertAt, encoded.size() - insertAt);
    return result;
}

bool TImageEnIO::SaveToStreamJpeg(QIODevice* ADevice)
{
    if (!ADevice) return false;
    const QByteArray data = EncodeJpeg();
    if (data.isEmpty()) return false;
    return ADevice->write(data) == data.size();
}

bool TImageEnIO::SaveToFileJpeg(const QString& APath)
{
    const QByteArray data = EncodeJpeg();
    if (data.isEmpty()) return false;
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FLastError = file.errorString();
        return false;
    }
    if (file.write(data) != data.size()) {
        FLastError = file.errorString();
        return false;
    }
    return true;
}

bool TImageEnIO::SaveToFile(const QString& APath)
{
    const QString ext = QFileInfo(APath).suffix().toLower();
    if (ext == u"jpg" || ext == u"jpeg") return SaveToFileJpeg(APath);
    if (!FBitmap || FBitmap->IsEmpty()) {
        FLastError = QStringLiteral("No bitmap to write");
        return false;
    }
    QByteArray format;
    QImage image;
    if (ext == u"png") {
        format = "png";
        image = FBitmap->HasAlphaChannel() ? FBitmap->ToARGB32() : FBitmap->ToRGB32();
    } else if (ext == u"bmp") {
        format = "bmp";
        image = FBitmap->ToRGB32().convertToFormat(QImage::Format_RGB888);
    } else if (ext == u"tif" || ext == u"tiff") {
        format = "tiff";
        image = FBitmap->HasAlphaChannel() ? FBitmap->ToARGB32() : FBitmap->ToRGB32();
    } else {
        FLastError = QStringLiteral("No writer for the extension: ") + ext;
        return false;
    }
    if (FBitmap->PixelFormat() == TIEPixelFormat::ie8g && !FBitmap->HasAlphaChannel())
        image = FBitmap->Canvas();
    QImageWriter writer(APath, format);
    if (!writer.write(image)) {
        FLastError = writer.errorString();
        return false;
    }
    return true;
}
