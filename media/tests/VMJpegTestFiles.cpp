/*
 * Builds JPEG byte arrays for tests and decodes them again through libjpeg. One path hands a
 * picture and a shape to libjpeg's encoder, another writes markers and Huffman bits directly, and
 * a third finds segments in an existing file to patch its size or cut it at its scans. libjpeg
 * reports fatal errors by a long jump, so the functions that call it inside a setjmp hold no
 * objects with destructors; their callers own the vectors, images and byte arrays. Encoding and
 * decoding end with the matching destroy call whether or not the steps before it succeeded.
 */
#include "VMJpegTestFiles.h"

#include "VMMediaTestFiles.h"
#include "VMTestUtil.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

// After <cstdio>: libjpeg's headers need FILE and size_t.
#include <jpeglib.h>

namespace {

struct TQuietError
{
    // Must stay the first member: libjpeg gets a pointer to Pub, and Leave casts that pointer back
    // to the whole struct to reach Jump.
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

// Replaces the handler that would print libjpeg's messages to stderr. Warnings then pass unseen
// and decoding carries on.
void Quiet(j_common_ptr) {}

// libjpeg requires that error_exit does not return. The jump lands at the setjmp set last, which
// yields 1 there, so that function takes its failure branch.
[[noreturn]] void Leave(j_common_ptr AInfo)
{
    std::longjmp(reinterpret_cast<TQuietError*>(AInfo->err)->Jump, 1);
}

void SetUpError(TQuietError& AError)
{
    // Fills in the whole handler table, so the two replacements have to come after it.
    jpeg_std_error(&AError.Pub);
    AError.Pub.error_exit = Leave;
    AError.Pub.output_message = Quiet;
}

// What the encoder is given, prepared where destructors may run.
struct TEncodeInput
{
    // The pointers are borrowed: the rows, scans and APP1 bytes must outlive RunEncode.
    int Width, Height, Components;
    J_COLOR_SPACE In, File;
    const JSAMPROW* Rows;
    const jpeg_scan_info* Scans;
    int ScanCount;
    const JOCTET* App1;
    unsigned App1Size;
};

// Between setjmp and libjpeg: nothing here has a destructor.
bool RunEncode(jpeg_compress_struct& AInfo, TQuietError& AError, const TVMJpegShape& AShape, const TEncodeInput& AIn,
               unsigned char** AOut, unsigned long* ASize)
{
    // Has to be set in this very frame, before the first libjpeg call: jumping to a setjmp whose
    // function has returned is undefined.
    if (setjmp(AError.Jump)) return false;
    jpeg_create_compress(&AInfo);
    // With a null buffer and size 0 passed in, libjpeg allocates the output itself and hands it
    // over through AOut and ASize when the file is finished.
    jpeg_mem_dest(&AInfo, AOut, ASize);
    AInfo.image_width = JDIMENSION(AIn.Width);
    AInfo.image_height = JDIMENSION(AIn.Height);
    AInfo.input_components = AIn.Components;
    AInfo.in_color_space = AIn.In;
    // Needs in_color_space, and resets the other parameters, so it goes before all the choices
    // below.
    jpeg_set_defaults(&AInfo);
    // Sets up the components and their sampling factors for the file's colour space. Sampling set
    // before this call would be lost.
    jpeg_set_colorspace(&AInfo, AIn.File);
    jpeg_set_quality(&AInfo, AShape.Quality, TRUE);
    if (AIn.File == JCS_YCbCr || AIn.File == JCS_YCCK) {
        // Components 0 and 3 are Y and K. A YCbCr file has three components, so index 3 is skipped
        // there.
        for (int c : {0, 3}) {
            if (c >= AInfo.num_components) continue;
            AInfo.comp_info[c].h_samp_factor = AShape.LumaH;
            AInfo.comp_info[c].v_samp_factor = AShape.LumaV;
        }
    }
    AInfo.arith_code = AShape.Arithmetic ? TRUE : FALSE;
    AInfo.restart_in_rows = AShape.RestartRows;
    // The ready-made script depends on the number of components and the colour space, both settled
    // above. A script given in Scans then takes its place.
    if (AShape.Progressive) jpeg_simple_progression(&AInfo);
    if (AIn.ScanCount > 0) {
        AInfo.scan_info = AIn.Scans;
        AInfo.num_scans = AIn.ScanCount;
    }
    jpeg_start_compress(&AInfo, TRUE);
    // libjpeg accepts extra markers only between the start of compression and the first row.
    if (AIn.App1Size > 0) jpeg_write_marker(&AInfo, JPEG_APP0 + 1, AIn.App1, AIn.App1Size);
    for (int y = 0; y < AIn.Height; ++y) {
        JSAMPROW row = AIn.Rows[y];
        jpeg_write_scanlines(&AInfo, &row, 1);
    }
    // Completes the remaining passes, writes the end marker and updates the output pointer and
    // size. Before this the buffer is not a whole file.
    jpeg_finish_compress(&AInfo);
    return true;
}

// The header and the start of the decompression; the output size is then known.
bool StartDecode(jpeg_decompress_struct& AInfo, TQuietError& AError, const QByteArray& AJpeg, int AEighths)
{
    // Each decoding stage sets its own jump point, since the one of an earlier stage is dead once
    // that function has returned.
    if (setjmp(AError.Jump)) return false;
    jpeg_create_decompress(&AInfo);
    jpeg_mem_src(&AInfo, reinterpret_cast<const unsigned char*>(AJpeg.constData()),
                 static_cast<unsigned long>(AJpeg.size()));
    jpeg_read_header(&AInfo, TRUE);
    // Known only after the header is read. libjpeg turns YCCK into CMYK but not into RGB, so
    // four-channel files are asked for as CMYK and FinishDecode does the rest.
    const bool cmyk = AInfo.jpeg_color_space == JCS_CMYK || AInfo.jpeg_color_space == JCS_YCCK;
    AInfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The scale is in eighths and the output size rounds up: a width of 61 at 4 eighths gives 31.
    // It must be set before decompression starts.
    AInfo.scale_num = unsigned(AEighths);
    AInfo.scale_denom = 8;
    jpeg_start_decompress(&AInfo);
    return true;
}

// Needs a successful StartDecode, an AOut of exactly the output size, and an ARow with room for
// four bytes a pixel.
bool FinishDecode(jpeg_decompress_struct& AInfo, TQuietError& AError, unsigned char* ARow, QImage& AOut)
{
    if (setjmp(AError.Jump)) return false;
    const bool cmyk = AInfo.out_color_space == JCS_CMYK;
    while (AInfo.output_scanline < AInfo.output_height) {
        auto* line = reinterpret_cast<QRgb*>(AOut.scanLine(int(AInfo.output_scanline)));
        JSAMPROW row = ARow;
        if (jpeg_read_scanlines(&AInfo, &row, 1) != 1) return false;
        for (JDIMENSION x = 0; x < AInfo.output_width; ++x) {
            if (cmyk) {
                const unsigned char* p = ARow + 4 * x;
                // In inverted CMYK 255 means no ink, so multiplying by K darkens: a channel of 200
                // with K 128 gives 200 * 128 / 255 = 100.
                line[x] = qRgb(p[0] * p[3] / 255, p[1] * p[3] / 255, p[2] * p[3] / 255);
            } else {
                const unsigned char* p = ARow + 3 * x;
                line[x] = qRgb(p[0], p[1], p[2]);
            }
        }
    }
    return true;
}

// What follows the scan once every row is out (djpeg has written its picture by then).
void EndDecode(jpeg_decompress_struct& AInfo, TQuietError& AError)
{
    // An error here returns quietly, so the rows already decoded stay valid and the caller keeps
    // its picture.
    if (setjmp(AError.Jump)) return;
    jpeg_finish_decompress(&AInfo);
}

// Reads two bytes, high byte first: 01 2C gives 300. The caller makes sure that APos + 1 is inside
// the data. The uchar casts keep bytes above 7F from being sign-extended.
quint16 Be16(const QByteArray& A, qsizetype APos)
{
    return quint16((uchar(A[APos]) << 8) | uchar(A[APos + 1]));
}

bool IsFrameMarker(uchar AMarker)
{
    // In the range C0..CF, C4 defines Huffman tables, C8 is reserved and CC sets arithmetic
    // conditioning. The others open a frame header.
    return AMarker >= 0xC0 && AMarker <= 0xCF && AMarker != 0xC4 && AMarker != 0xC8 && AMarker != 0xCC;
}

// The positions of the segments' markers, and where each scan's entropy-coded data ends
// (ADataEnds), up to the end marker or the end of the data.
void WalkSegments(const QByteArray& AJpeg, QList<std::pair<qsizetype, uchar>>& AMarkers, QList<qsizetype>& ADataEnds)
{
    // Skips the two-byte start marker, which has no length field.
    qsizetype pos = 2;
    const qsizetype n = AJpeg.size();
    // A marker and its length take four bytes. The check also keeps Be16 within the data, here and
    // when callers read the length again.
    while (pos + 4 <= n) {
        if (uchar(AJpeg[pos]) != 0xFF) return;
        const uchar marker = uchar(AJpeg[pos + 1]);
        // An FF may be repeated as fill before a marker; stepping one byte makes the last FF the
        // marker's own.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xD9) return;
        AMarkers.append({pos, marker});
        // The length counts its own two bytes but not the marker's: a length of 17 moves on by 19.
        pos += 2 + Be16(AJpeg, pos + 2);
        if (marker != 0xDA) continue;
        while (pos < n) {
            if (uchar(AJpeg[pos]) == 0xFF && pos + 1 < n) {
                const uchar next = uchar(AJpeg[pos + 1]);
                // A stuffed zero, the restart markers D0..D7 and fill bytes belong to the scan.
                // Another code after FF starts the next segment, and pos stays on its FF.
                if (next != 0 && !(next >= 0xD0 && next <= 0xD7) && next != 0xFF) break;
            }
            ++pos;
        }
        ADataEnds.append(pos);
    }
}

// Bits written most significant first, a 0 stuffed after every FF byte.
class TBitWriter
{
public:
    // Takes the lowest ABits bits of AValue, at most 32: Put(5, 3) writes 1, 0, 1. With ABits 0
    // nothing is written, which end-of-band runs of one block rely on.
    void Put(quint32 AValue, int ABits)
    {
        for (int i = ABits - 1; i >= 0; --i) {
            FByte = (FByte << 1) | ((AValue >> i) & 1);
            if (++FCount == 8) Flush();
        }
    }
    // The last byte filled with ones.
    QByteArray Finish()
    {
        while (FCount != 0) Put(1, 1);
        return FData;
    }

private:
    void Flush()
    {
        FData.append(char(FByte));
        // Without the stuffed zero a decoder would take a data byte of FF for the start of a
        // marker.
        if (FByte == 0xFF) FData.append('\0');
        FByte = 0;
        FCount = 0;
    }
    QByteArray FData;
    quint32 FByte = 0;
    int FCount = 0;
};

void PutSegment(QByteArray& AOut, uchar AMarker, const QByteArray& APayload)
{
    // The length field includes itself, so a payload of 65 bytes is written as 67. It has 16 bits,
    // which limits the payload to 65533 bytes.
    const int length = int(APayload.size()) + 2;
    AOut.append(char(0xFF));
    AOut.append(char(AMarker));
    AOut.append(char(length >> 8));
    AOut.append(char(length & 0xFF));
    AOut.append(APayload);
}

}  // namespace

QList<TVMJpegScan> VMFewestJpegScans(int AComponents)
{
    // The first scan covers band 0..0 and collects all components in the loop. AC bands may not be
    // interleaved, so each component gets a scan of its own: three components make four scans.
    QList<TVMJpegScan> scans{{{}, 0, 0, 0, 0}};
    for (int c = 0; c < AComponents; ++c) {
        scans[0].Components.append(c);
        scans.append({{c}, 1, 63, 0, 0});
    }
    return scans;
}

QByteArray VMEncodeJpeg(const QImage& AImage, const TVMJpegShape& AShape)
{
    // Guarantees four-byte QRgb pixels, which the row loop reads straight from the scan lines.
    const QImage image = AImage.convertToFormat(QImage::Format_RGB32);
    const int width = image.width(), height = image.height();
    const bool cmyk = AShape.Colour == TVMJpegColour::CMYK || AShape.Colour == TVMJpegColour::YCCK;
    const bool grey = AShape.Colour == TVMJpegColour::Grey;
    const int components = grey ? 1 : cmyk ? 4 : 3;
    std::vector<unsigned char> pixels(size_t(width) * height * components);
    std::vector<JSAMPROW> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        unsigned char* d = pixels.data() + size_t(y) * width * components;
        // The row pointers point into pixels, which must not be resized from here on.
        rows[size_t(y)] = d;
        for (int x = 0; x < width; ++x) {
            const QRgb p = s[x];
            if (grey) {
                *d++ = uchar(qGray(p));
            } else if (cmyk) {
                // Inverted CMYK (255: no ink), with some black that varies across the picture.
                *d++ = uchar(qRed(p));
                *d++ = uchar(qGreen(p));
                *d++ = uchar(qBlue(p));
                *d++ = uchar(255 - ((x + y) & 63));
            } else {
                *d++ = uchar(qRed(p));
                *d++ = uchar(qGreen(p));
                *d++ = uchar(qBlue(p));
            }
        }
    }
    std::vector<jpeg_scan_info> scans;
    for (const TVMJpegScan& s : AShape.Scans) {
        jpeg_scan_info info{};
        info.comps_in_scan = int(s.Components.size());
        // Copies no more indexes than libjpeg's array holds, while comps_in_scan keeps the real
        // count, so libjpeg itself refuses a scan with too many components.
        for (int i = 0; i < info.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) info.component_index[i] = s.Components[i];
        info.Ss = s.Ss;
        info.Se = s.Se;
        info.Ah = s.Ah;
        info.Al = s.Al;
        scans.push_back(info);
    }
    // The explicit length 6 keeps both zero bytes of the prefix; read as a plain C string it would
    // stop after four letters.
    const QByteArray app1 = AShape.Exif.isEmpty() ? QByteArray() : QByteArray("Exif\0\0", 6) + AShape.Exif;
    J_COLOR_SPACE file = JCS_YCbCr;
    switch (AShape.Colour) {
    case TVMJpegColour::YCbCr: file = JCS_YCbCr; break;
    case TVMJpegColour::RGB: file = JCS_RGB; break;
    case TVMJpegColour::Grey: file = JCS_GRAYSCALE; break;
    case TVMJpegColour::CMYK: file = JCS_CMYK; break;
    case TVMJpegColour::YCCK: file = JCS_YCCK; break;
    }
    const TEncodeInput input{width,
                             height,
                             components,
                             grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB,
                             file,
                             rows.data(),
                             scans.data(),
                             int(scans.size()),
                             reinterpret_cast<const JOCTET*>(app1.constData()),
                             unsigned(app1.size())};
    // Zeroed so that the destroy call below is harmless even if creation fails before anything is
    // allocated.
    jpeg_compress_struct info{};
    TQuietError error{};
    SetUpError(error);
    info.err = &error.Pub;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = RunEncode(info, error, AShape, input, &out, &size);
    // Frees libjpeg's own pools only; the output buffer is separate and is still there to copy
    // from.
    jpeg_destroy_compress(&info);
    QByteArray result;
    if (ok && out) result = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return result;
}

// Decodes in stages because the image and the row buffer can be made only once the output size is
// known, and must be made outside the functions that libjpeg may jump out of.
QImage VMLibjpegDecode(const QByteArray& AJpeg, int AEighths)
{
    jpeg_decompress_struct info{};
    TQuietError error{};
    SetUpError(error);
    info.err = &error.Pub;
    QImage out;
    if (StartDecode(info, error, AJpeg, AEighths)) {
        out = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
        // Four bytes a pixel fit CMYK and are more than RGB needs.
        std::vector<unsigned char> row(size_t(info.output_width) * 4);
        if (FinishDecode(info, error, row.data(), out))
            EndDecode(info, error);
        else
            out = QImage();
    }
    jpeg_destroy_decompress(&info);
    return out;
}

QByteArray VMJpegClaiming(QByteArray AJpeg, int AWidth, int AHeight)
{
    QList<std::pair<qsizetype, uchar>> markers;
    QList<qsizetype> dataEnds;
    WalkSegments(AJpeg, markers, dataEnds);
    for (const auto& [pos, marker] : markers) {
        if (!IsFrameMarker(marker)) continue;
        // After the marker (2 bytes), the length (2) and the precision (1) come the height and
        // then the width, high byte first: a height of 1000 becomes 03 E8. AJpeg is a copy, so the
        // caller's data stays as it was.
        AJpeg[pos + 5] = char(AHeight >> 8);
        AJpeg[pos + 6] = char(AHeight & 0xFF);
        AJpeg[pos + 7] = char(AWidth >> 8);
        AJpeg[pos + 8] = char(AWidth & 0xFF);
        return AJpeg;
    }
    return {};
}

QList<QByteArray> VMJpegScans(const QByteArray& AJpeg, QByteArray* AHead)
{
    QList<std::pair<qsizetype, uchar>> markers;
    QList<qsizetype> dataEnds;
    WalkSegments(AJpeg, markers, dataEnds);
    qsizetype start = -1;
    // The split starts right after the frame header segment, so AHead includes that header.
    for (const auto& [pos, marker] : markers)
        if (IsFrameMarker(marker)) start = pos + 2 + Be16(AJpeg, pos + 2);
    if (AHead) *AHead = start < 0 ? QByteArray() : AJpeg.left(start);
    QList<QByteArray> scans;
    if (start < 0) return scans;
    // Each scan begins where the last one ended, so tables written between two scans go with the
    // later one. AHead followed by the first scans is thus a file cut off after them.
    for (qsizetype end : dataEnds) {
        scans.append(AJpeg.mid(start, end - start));
        start = end;
    }
    return scans;
}

QByteArray VMEndOfBandRunJpeg(int AWidth, int AHeight, int AComponents, bool ADcScan, int AAcScans)
{
    QByteArray out("\xFF\xD8", 2);
    if (AComponents != 1) {
        // Adobe's segment, no transform: RGB or CMYK as stored.
        PutSegment(out, 0xEE, QByteArray("Adobe\x00\x64\x00\x00\x00\x00\x00", 12));
    }
    PutSegment(out, 0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    QByteArray frame;
    frame.append(char(8));
    frame.append(char(AHeight >> 8)).append(char(AHeight & 0xFF));
    frame.append(char(AWidth >> 8)).append(char(AWidth & 0xFF));
    frame.append(char(AComponents));
    // Sampling 1 x 1 for each component gives them all the same number of blocks, which the block
    // count below relies on.
    for (int c = 0; c < AComponents; ++c) frame.append(char(c + 1)).append(char(0x11)).append('\0');
    PutSegment(out, 0xC2, frame);
    // The DC table: one difference class, 0, a one-bit code. The AC table: end-of-band runs
    // EOB0 .. EOB14, each a four-bit code (its run class).
    QByteArray tables("\x00\x01", 2);
    tables.append(QByteArray(15, '\0')).append('\0');
    tables.append(char(0x10));
    // Fifteen codes of four bits are numbered 0000 to 1110 in order, so the code for run class r
    // is r itself. The run loop below writes it that way.
    for (int length = 1; length <= 16; ++length) tables.append(char(length == 4 ? 15 : 0));
    for (int r = 0; r <= 14; ++r) tables.append(char(r << 4));
    PutSegment(out, 0xC4, tables);
    // Partial blocks at the right and bottom count whole: 60 x 40 gives 8 * 5 = 40 blocks. The
    // product is taken in 64 bits.
    const qint64 blocks = qint64((AWidth + 7) / 8) * ((AHeight + 7) / 8);
    if (ADcScan) {
        QByteArray scan(1, char(AComponents));
        for (int c = 0; c < AComponents; ++c) scan.append(char(c + 1)).append('\0');
        PutSegment(out, 0xDA, scan + QByteArray(3, '\0'));
        TBitWriter bits;
        // One zero bit says that a block's DC value equals the previous one. For 40 blocks and
        // three components that is 120 bits, or 15 bytes.
        for (qint64 i = 0; i < blocks * AComponents; ++i) bits.Put(0, 1);
        out.append(bits.Finish());
    }
    for (int repeat = 0; repeat < AAcScans; ++repeat) {
        for (int c = 0; c < AComponents; ++c) {
            PutSegment(out, 0xDA, QByteArray(1, '\1') + char(c + 1) + QByteArray("\x00\x01\x3F\x00", 4));
            TBitWriter bits;
            for (qint64 left = blocks; left > 0;) {
                // Class 14 is the largest: 16384 plus 14 extra bits reaches 32767, so more blocks
                // need several runs.
                const int run = int(std::min<qint64>(left, 32767));
                int r = 0;
                while ((2 << r) <= run) ++r;
                // A run is its class r, where 2^r is the largest power of two not above it, then
                // the remainder in r bits. For 40 blocks r is 5: 0101, then 40 - 32 = 8 as 01000.
                bits.Put(quint32(r), 4);
                bits.Put(quint32(run - (1 << r)), r);
                left -= run;
            }
            out.append(bits.Finish());
        }
    }
    out.append("\xFF\xD9", 2);
    return out;
}

QList<TVMNamedJpeg> VMJpegsOfEveryEncoder(const QImage& APhoto, const QString& APng, const QString& AFolder)
{
    using namespace Qt::StringLiterals;
    const QString magick = AFolder + u"/encoder-magick.jpg"_s;
    const QString magickProgressive = AFolder + u"/encoder-magick-progressive.jpg"_s;
    const QString ffmpeg = AFolder + u"/encoder-ffmpeg.jpg"_s;
    // The tools run one after another and the first failure ends the function, before any libjpeg
    // encoding is done.
    if (!VMConvert({APng, u"-quality"_s, u"90"_s}, magick)
        || !VMConvert({APng, u"-quality"_s, u"90"_s, u"-interlace"_s, u"Plane"_s}, magickProgressive)
        || !VMRunTool(u"ffmpeg"_s, {u"-loglevel"_s, u"error"_s, u"-y"_s, u"-i"_s, APng, u"-q:v"_s, u"3"_s, ffmpeg}))
        return {};
    TVMJpegShape restarts;
    restarts.RestartRows = 1;
    TVMJpegShape progressive;
    progressive.Progressive = true;
    TVMJpegShape progressiveRestarts = progressive;
    progressiveRestarts.RestartRows = 2;
    // When libjpeg refuses a picture, its entry is still listed, with empty Data; the list itself
    // is empty only after a tool's failure.
    return {
        {u"libjpeg"_s, VMEncodeJpeg(APhoto, TVMJpegShape())},
        {u"libjpeg restart markers"_s, VMEncodeJpeg(APhoto, restarts)},
        {u"libjpeg progressive"_s, VMEncodeJpeg(APhoto, progressive)},
        {u"libjpeg progressive restart markers"_s, VMEncodeJpeg(APhoto, progressiveRestarts)},
        {u"imagemagick"_s, VMReadFile(magick)},
        {u"imagemagick progressive"_s, VMReadFile(magickProgressive)},
        {u"ffmpeg"_s, VMReadFile(ffmpeg)},
    };
}
