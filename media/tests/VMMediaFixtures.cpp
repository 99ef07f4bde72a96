/*
 * Builds the test files byte by byte or through libheif, and stands in for external programs. The
 * EXIF block and the DNG share one path: a callback describes the IFDs, WriteTiff lays them out
 * twice, since tags hold offsets known only after a first layout, and TTiffIfd turns each into
 * bytes. HEIC encoding only carries an EXIF block handed to it, and the PDF is assembled as
 * numbered objects whose offsets are noted while writing. Fake tools and their readers meet in a
 * log file beside the script, and the temporary folder scope swaps TMPDIR for the whole process.
 */
#include "VMMediaFixtures.h"

#include "VMMediaTestFiles.h"
#include "VMTestUtil.h"

#include <libheif/heif.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// Appends the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void Put16(QByteArray& A, quint16 AValue)
{
    char b[2];
    qToLittleEndian(AValue, b);
    A.append(b, 2);
}

void Put32(QByteArray& A, quint32 AValue)
{
    char b[4];
    qToLittleEndian(AValue, b);
    A.append(b, 4);
}

// One little-endian TIFF IFD; values longer than 4 bytes go to a shared data area.
class TTiffIfd
{
public:
    // The count includes the closing NUL, as TIFF wants: "Apple" has count 6 and so goes to the
    // data area.
    void Ascii(quint16 ATag, const QByteArray& AText) { Add(ATag, 2, quint32(AText.size() + 1), AText + '\0'); }
    void Bytes(quint16 ATag, std::initializer_list<quint8> AValues)
    {
        QByteArray d;
        for (quint8 v : AValues) d.append(char(v));
        Add(ATag, 1, quint32(d.size()), d);
    }
    void Shorts(quint16 ATag, std::initializer_list<quint16> AValues)
    {
        QByteArray d;
        for (quint16 v : AValues) Put16(d, v);
        // The count is of values, not bytes: two shorts have count 2 and fill the four inline
        // bytes exactly.
        Add(ATag, 3, quint32(AValues.size()), d);
    }
    void Long(quint16 ATag, quint32 AValue)
    {
        QByteArray d;
        Put32(d, AValue);
        Add(ATag, 4, 1, d);
    }
    // Rationals (type 5) or signed rationals (type 10) as numerator and denominator.
    void Rationals(quint16 ATag, quint16 AType, std::initializer_list<std::pair<qint32, qint32>> AValues)
    {
        QByteArray d;
        for (const auto& [n, m] : AValues) {
            Put32(d, quint32(n));
            Put32(d, quint32(m));
        }
        // One pair takes 8 bytes, so rationals never fit inline and always go to the data area.
        Add(ATag, AType, quint32(AValues.size()), d);
    }

    // A 2-byte entry count, 12 bytes an entry and a 4-byte link to the next IFD: four entries take
    // 54 bytes. It depends on the number of entries alone, so offsets can be worked out before the
    // values are final.
    quint32 Size() const { return quint32(2 + 12 * FEntries.size() + 4); }

    // The IFD's bytes; long values are appended to AData, which starts at ADataOffset.
    QByteArray Write(QByteArray& AData, quint32 ADataOffset) const
    {
        std::vector<TEntry> sorted = FEntries;
        // TIFF wants entries in ascending tag order; sorting here lets callers add them in any
        // order. Use a tag once per IFD, as the sort keeps no order between equal tags.
        std::sort(sorted.begin(), sorted.end(), [](const TEntry& A, const TEntry& B) { return A.Tag < B.Tag; });
        QByteArray out;
        Put16(out, quint16(sorted.size()));
        for (const TEntry& e : sorted) {
            Put16(out, e.Tag);
            Put16(out, e.Type);
            Put32(out, e.Count);
            if (e.Data.size() <= 4) {
                // A short value stands in the entry itself, at its start: the short 6 becomes 06
                // 00 00 00.
                out.append(e.Data.leftJustified(4, '\0'));
                continue;
            }
            // Values must start at even file offsets. The header and every IFD have even sizes, so
            // ADataOffset is even and an even position in AData is enough.
            if (AData.size() % 2) AData.append('\0');
            Put32(out, ADataOffset + quint32(AData.size()));
            AData.append(e.Data);
        }
        // No next IFD: the second one is reached only through the tag in IFD0 that holds its
        // offset.
        Put32(out, 0);
        return out;
    }

private:
    struct TEntry
    {
        quint16 Tag;
        quint16 Type;
        quint32 Count;
        QByteArray Data;
    };
    // ACount must match AType and AData; Write takes the length of AData alone to choose between
    // inline and data area.
    void Add(quint16 ATag, quint16 AType, quint32 ACount, const QByteArray& AData)
    {
        FEntries.push_back({ATag, AType, ACount, AData});
    }
    std::vector<TEntry> FEntries;
};

// "II*\0", IFD0 at 8, then the given IFDs one after another, then their long values and
// ATail padded to an even offset. AMakeIfds gets each IFD's offset and ATail's.
template <typename TMake>
QByteArray WriteTiff(int AIfdCount, const QByteArray& ATail, TMake AMakeIfds)
{
    // A first pass finds the sizes; the second writes with the final offsets.
    std::vector<quint32> offsets(size_t(AIfdCount), 0);
    quint32 tailOffset = 0;
    for (int pass = 0; pass < 2; ++pass) {
        // In the first pass all offsets are still 0. The callback must return exactly AIfdCount
        // IFDs, with the same entries and value lengths in both passes, or the offsets from the
        // first no longer fit the second.
        const std::vector<TTiffIfd> ifds = AMakeIfds(offsets, tailOffset);
        quint32 at = 8;
        for (int i = 0; i < AIfdCount; ++i) {
            offsets[size_t(i)] = at;
            at += ifds[size_t(i)].Size();
        }
        QByteArray data;
        QByteArray body;
        // Every IFD appends to the same data, so each one's long values follow those of the IFDs
        // before it.
        for (const TTiffIfd& ifd : ifds) body += ifd.Write(data, at);
        const quint32 end = at + quint32(data.size());
        if (pass == 0) {
            // Rounds up to even: an end of 401 puts the tail at 402, and the second pass fills the
            // gap with one zero.
            tailOffset = end + end % 2;
            continue;
        }
        // The length is given because the text holds a NUL, where a plain C string would end.
        QByteArray file("II*\0", 4);
        Put32(file, 8);
        file += body + data;
        file.append(QByteArray(qsizetype(tailOffset) - file.size(), '\0'));
        return file + ATail;
    }
    return {};
}

}  // namespace

QByteArray VMExifBlock(const QByteArray& AMake, const QByteArray& AModel, int AOrientation,
                       const QByteArray& ADateTimeOriginal)
{
    // IFD0 has four entries, 54 bytes from offset 8, so AOffsets[1] is 62 in the second pass.
    // There is no tail, so its offset goes unused.
    return WriteTiff(2, QByteArray(), [&](const std::vector<quint32>& AOffsets, quint32) {
        TTiffIfd ifd0;
        ifd0.Ascii(271, AMake);
        ifd0.Ascii(272, AModel);
        ifd0.Shorts(274, {quint16(AOrientation)});
        ifd0.Long(34665, AOffsets[1]);
        TTiffIfd exif;
        if (!ADateTimeOriginal.isEmpty()) exif.Ascii(36867, ADateTimeOriginal);
        return std::vector<TTiffIfd>{ifd0, exif};
    });
}

bool VMWriteTinyDng(const QString& APath, const TDngInfo& AInfo)
{
    const int w = AInfo.Width;
    const int h = AInfo.Height;
    QByteArray pixels;
    // Every site of the colour mosaic in a half gets the same raw value, so neither half favours a
    // colour. An odd width gives the extra column to the dark half: 5 splits into 2 and 3.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Put16(pixels, x < w / 2 ? 3000 : 300);

    const QByteArray file = WriteTiff(2, pixels, [&](const std::vector<quint32>& AOffsets, quint32 APixelOffset) {
        TTiffIfd ifd0;
        ifd0.Long(254, 0);
        ifd0.Long(256, quint32(w));
        ifd0.Long(257, quint32(h));
        ifd0.Shorts(258, {16});
        ifd0.Shorts(259, {1});
        ifd0.Shorts(262, {32803});  // colour filter array
        ifd0.Ascii(271, AInfo.Make);
        ifd0.Ascii(272, AInfo.Model);
        // The pixels are WriteTiff's tail and form a single strip: it starts here, holds all h
        // rows and is pixels.size() bytes long, 64 x 48 x 2 = 6144 by default.
        ifd0.Long(273, APixelOffset);
        ifd0.Shorts(274, {quint16(AInfo.Orientation)});
        ifd0.Shorts(277, {1});
        ifd0.Long(278, quint32(h));
        ifd0.Long(279, quint32(pixels.size()));
        ifd0.Shorts(284, {1});
        ifd0.Shorts(33421, {2, 2});
        ifd0.Bytes(33422, {0, 1, 1, 2});  // RGGB
        ifd0.Long(34665, AOffsets[1]);
        ifd0.Bytes(50706, {1, 4, 0, 0});
        ifd0.Ascii(50708, AInfo.Make + ' ' + AInfo.Model);
        ifd0.Long(50717, 4095);
        ifd0.Rationals(50721, 10, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
        ifd0.Rationals(50728, 5, {{1, 1}, {1, 1}, {1, 1}});
        ifd0.Shorts(50778, {21});
        TTiffIfd exif;
        exif.Rationals(33434, 5, {{1, 100}});
        exif.Rationals(33437, 5, {{28, 10}});
        exif.Shorts(34855, {200});
        if (!AInfo.DateTimeOriginal.isEmpty()) exif.Ascii(36867, AInfo.DateTimeOriginal);
        return std::vector<TTiffIfd>{ifd0, exif};
    });
    QFile out(APath);
    // A short write counts as a failure too.
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

// Each step runs only if those before it succeeded, and the objects they make start as null, so
// the one clean-up at the end serves success and failure alike.
bool VMWriteHeic(const QString& APath, const QImage& AImage, int AOrientation, const QByteArray& AExifBlock)
{
    const QImage rgb = AImage.convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    heif_image_handle* handle = nullptr;
    bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok
              && heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
                         .code
                     == heif_error_Ok
              && heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code
                     == heif_error_Ok;
    if (ok) {
        heif_encoder_set_lossy_quality(encoder, 90);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // Copied row by row because the two sides may pad rows differently: QImage aligns them to
        // 4 bytes, so 50 pixels are 150 bytes in a row of 152.
        for (int y = 0; y < rgb.height(); ++y) std::memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        // The values of heif_orientation are the EXIF ones, 1 to 8, so a cast is enough.
        // AOrientation must be in that range; any orientation inside AExifBlock is independent of
        // it.
        options->image_orientation = heif_orientation(AOrientation);
        ok = heif_context_encode_image(context, image, encoder, options, &handle).code == heif_error_Ok;
    }
    // The metadata attaches to the encoded image's handle, so it comes after encoding and before
    // the file is written.
    if (ok && !AExifBlock.isEmpty())
        ok = heif_context_add_exif_metadata(context, handle, AExifBlock.constData(), int(AExifBlock.size())).code
             == heif_error_Ok;
    if (ok) ok = heif_context_write_to_file(context, QFile::encodeName(APath).constData()).code == heif_error_Ok;
    if (handle) heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

// Colours run top left, top right, bottom left, bottom right. The right and lower parts take the
// odd pixel, so the four cover the whole image, whose memory starts uninitialised.
QImage VMQuadrantImage(int AWidth, int AHeight)
{
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    const int hw = AWidth / 2;
    const int hh = AHeight / 2;
    painter.fillRect(0, 0, hw, hh, QColor(kQuadrantColours[0]));
    painter.fillRect(hw, 0, AWidth - hw, hh, QColor(kQuadrantColours[1]));
    painter.fillRect(0, hh, hw, AHeight - hh, QColor(kQuadrantColours[2]));
    painter.fillRect(hw, hh, AWidth - hw, AHeight - hh, QColor(kQuadrantColours[3]));
    return image;
}

QByteArray VMColourPagesPdf(const QList<QColor>& APages, int AWidth, int AHeight)
{
    // Objects: 1 catalog, 2 page tree, then a page and its contents for each colour.
    QList<QByteArray> objects;
    QByteArray kids;
    // Page i is object 3 + 2i and its contents 4 + 2i, so two pages are 3 and 5. These numbers
    // hold only while objects are added in exactly this order.
    for (qsizetype i = 0; i < APages.size(); ++i) kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(APages.size()) + " >>";
    for (qsizetype i = 0; i < APages.size(); ++i) {
        const QColor& c = APages[i];
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(AWidth) + " "
                       + QByteArray::number(AHeight) + "] /Contents " + QByteArray::number(4 + 2 * i) + " 0 R >>";
        const QByteArray stream = QByteArray::number(c.redF(), 'f', 3) + " " + QByteArray::number(c.greenF(), 'f', 3)
                                  + " " + QByteArray::number(c.blueF(), 'f', 3) + " rg 0 0 " + QByteArray::number(AWidth)
                                  + " " + QByteArray::number(AHeight) + " re f\n";
        // The length counts the stream's own closing newline: red on 72 x 96 gives "1.000 0.000
        // 0.000 rg 0 0 72 96 re f" and a newline, 36 bytes.
        objects << "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "endstream";
    }
    QByteArray pdf("%PDF-1.4\n");
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Noted before the object is appended, as the table needs the position of its first byte;
        // the first object is at 9, right after the header line.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each table entry must be exactly 20 bytes, including the blank before the newline, since
    // readers find entries by multiplying.
    for (qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// The call is logged before ABody runs, so a body that exits or fails still leaves its line. ABody
// is top-level Python and can use sys and os. AName goes into a single-quoted Python string, so it
// must hold no quote or backslash.
QString VMWriteFakeTool(const VMTestDir& ADir, const QString& AName, const QString& ABody)
{
    const QString path = ADir.Write(
        AName, (QStringLiteral("#!/usr/bin/python3\nimport sys, os\n"
                               "open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '")
                + AName + QStringLiteral(".calls'), 'a').write(' '.join(sys.argv[1:]) + '\\n')\n") + ABody)
                   .toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

// A log that can't be opened, as before the first call, gives an empty list.
QStringList VMFakeToolCalls(const VMTestDir& ADir, const QString& AName)
{
    QFile f(ADir.File(AName + QStringLiteral(".calls")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The old value is saved before the body replaces it. The variable belongs to the whole process,
// and programs started meanwhile inherit it, so nested scopes must end in reverse order.
TVMTempFolderScope::TVMTempFolderScope() : FSaved(VMSaveEnv("TMPDIR"))
{
    qputenv("TMPDIR", QFile::encodeName(FDir.Path()));
}

// Runs before the members are destroyed, so TMPDIR no longer names FDir's folder when FDir goes.
TVMTempFolderScope::~TVMTempFolderScope()
{
    VMRestoreEnv("TMPDIR", FSaved);
}

// Dot files count as well, while subfolders and what they hold do not.
QStringList TVMTempFolderScope::Files() const
{
    return QDir(FDir.Path()).entryList(QDir::Files | QDir::Hidden);
}
