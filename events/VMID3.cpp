/*
 * Reads the ID3 tag of a music file into plain text fields. A version 2 tag at the start of the
 * file is tried first and its frames are walked one by one; only without such a header is the
 * fixed version 1 block at the end used. The version found in the header steers everything after
 * it: frame header length, size encoding, flag bits and frame IDs. The frame header last read is
 * kept in F_rFrame, which the loop and the decoding share. Title and author are never left blank.
 */
#include "VMID3.h"

#include "VERarFile.h"
#include "VMAnsi.h"

#include <QFile>
#include <QFileInfo>

#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kHeaderSize = 10;
constexpr qint64 kVersion1Size = 128;

// Each byte gives only its low seven bits: 00 00 02 01 is 2 * 128 + 1 = 257, where BigEndian32
// reads 513.
quint32 SyncSafe(const uchar* AData)
{
    return (quint32(AData[0] & 0x7F) << 21) | (quint32(AData[1] & 0x7F) << 14) | (quint32(AData[2] & 0x7F) << 7) |
           quint32(AData[3] & 0x7F);
}

quint32 BigEndian32(const uchar* AData)
{
    return (quint32(AData[0]) << 24) | (quint32(AData[1]) << 16) | (quint32(AData[2]) << 8) | quint32(AData[3]);
}

quint32 BigEndian24(const uchar* AData)
{
    return (quint32(AData[0]) << 16) | (quint32(AData[1]) << 8) | quint32(AData[2]);
}

const uchar* Bytes(const QByteArray& AData, qint64 AOffset = 0)
{
    return reinterpret_cast<const uchar*>(AData.constData()) + AOffset;
}

// Drops every 00 byte that directly follows an FF byte.
QByteArray Resync(const QByteArray& AData)
{
    QByteArray out;
    out.reserve(AData.size());
    for (qsizetype i = 0; i < AData.size(); ++i) {
        // The byte after an FF is dropped without being examined again, so FF 00 00 becomes FF 00
        // and a real zero survives.
        out.append(AData[i]);
        if (uchar(AData[i]) == 0xFF && i + 1 < AData.size() && AData[i + 1] == '\0') ++i;
    }
    return out;
}

// The byte order of UTF-16 text: 41 00 is the letter A in little endian and U+4100 in big endian.
enum class TUtf16Order { LittleEndian, BigEndian };

QString DecodeUtf16(const QByteArray& AData, TUtf16Order AOrder)
{
    QString out;
    out.reserve(AData.size() / 2);
    // An odd last byte is ignored, and a zero character ends the text even when more bytes follow.
    for (qsizetype i = 0; i + 1 < AData.size(); i += 2) {
        const uchar a = uchar(AData[i]), b = uchar(AData[i + 1]);
        const char16_t c = AOrder == TUtf16Order::LittleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
        if (c == 0) break;
        out.append(QChar(c));
    }
    return out;
}

// UTF-16 text whose mark (FF FE, FE FF or the UTF-8 mark EF BB BF) wins over ADefault.
QString DecodeMarked(const QByteArray& AData, TUtf16Order ADefault)
{
    if (AData.startsWith("\xFF\xFE")) return DecodeUtf16(AData.mid(2), TUtf16Order::LittleEndian);
    if (AData.startsWith("\xFE\xFF")) return DecodeUtf16(AData.mid(2), TUtf16Order::BigEndian);
    if (AData.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(AData.mid(3));
    return DecodeUtf16(AData, ADefault);
}

QString DecodeText(int AEncoding, const QByteArray& AData)
{
    // The number is the first byte of a text frame. An unknown one gives an empty string here,
    // whereas DecodeCommentText still tries UTF-16.
    switch (AEncoding) {
    case 0: return VMAnsiDecode(AData);
    case 1: return DecodeMarked(AData, TUtf16Order::LittleEndian);
    case 2: return DecodeMarked(AData, TUtf16Order::BigEndian);
    case 3: return QString::fromUtf8(AData);
    default: return QString();
    }
}

// The text of a comment or lyrics frame: after the language and the description.
QString DecodeCommentText(const QByteArray& APayload)
{
    // Byte 0 is the encoding and bytes 1 to 3 are the language, so the description starts at 4.
    // The caller has to make sure of at least four bytes.
    const int encoding = uchar(APayload[0]);
    const QByteArray body = APayload.mid(4);
    qsizetype textStart = -1;
    if (encoding == 0 || encoding == 3) {
        const qsizetype end = body.indexOf('\0');
        if (end >= 0) textStart = end + 1;
    } else {
        // The step of two keeps the search on character boundaries: in 41 00 00 00 the terminator
        // is the second pair, not the two zeros that start at byte 1.
        for (qsizetype i = 0; i + 1 < body.size(); i += 2)
            if (body[i] == '\0' && body[i + 1] == '\0') {
                textStart = i + 2;
                break;
            }
    }
    // Without a terminator there is no description to skip, and the whole body counts as text.
    const QByteArray text = textStart >= 0 ? body.mid(textStart) : body;
    return encoding > 3 ? DecodeMarked(text, TUtf16Order::BigEndian) : DecodeText(encoding, text);
}

bool IsFrameIDStart(char AChar)
{
    return (AChar >= '0' && AChar <= '9') || (AChar >= 'A' && AChar <= 'Z');
}

}  // namespace

// Removes everything up to U+0020 at both ends, which covers zero characters, tabs and line breaks
// as well as blanks; text made only of these becomes empty.
QString VMID3Trim(const QString& AText)
{
    qsizetype begin = 0, end = AText.size();
    while (begin < end && AText[begin].unicode() <= 0x20) ++begin;
    while (end > begin && AText[end - 1].unicode() <= 0x20) --end;
    return AText.mid(begin, end - begin);
}

TVMID3Tag::TVMID3Tag(const QString& AFileName)
{
    SetFileName(AFileName);
}

void TVMID3Tag::SetFileName(const QString& AValue)
{
    QFile file;
    if (VMOpenRegularFile(file, AValue, QIODevice::ReadOnly, -1)) {
        Read(file, AValue);
    } else {
        F_sFileName = AValue;
        // Clearing has to come before the two fallbacks, which would otherwise be wiped again.
        Clear();
        F_sTitle = QFileInfo(AValue).completeBaseName();
        F_sAuthor = u"unknown"_s;
    }
}

// Resets all that a tag can fill but keeps F_sFileName, so callers may set the name before or
// after this call.
void TVMID3Tag::Clear()
{
    F_sVersion.clear();
    F_iVer = F_iMajor = F_iRev = 0;
    for (QString* field :
         {&F_sTrack, &F_sSeries, &F_sTitle, &F_sSubTitle, &F_sAlbum, &F_sAuthor, &F_sBand, &F_sConductor, &F_sComposer,
          &F_sWriter, &F_sTranslator, &F_sPublisher, &F_sGenre, &F_sLength, &F_sYear, &F_sDate, &F_sLylic,
          &F_sOriginalAlbum, &F_sOriginalWriter, &F_sOriginalAuthor, &F_sOriginalRelease, &F_sComment})
        field->clear();
    F_rHeader = {};
    F_rFrame = {};
}

void TVMID3Tag::Read(QIODevice& ADevice, const QString& AFileName)
{
    F_sFileName = AFileName;
    Clear();
    // A version 2 header settles the matter even if no frame can be read from it: the version 1
    // block is not consulted then.
    if (!ReadVersion2(ADevice)) ReadVersion1(ADevice);
    // Trimming serves the test only; a title that is not blank keeps its surrounding blanks.
    if (VMID3Trim(F_sTitle).isEmpty()) F_sTitle = QFileInfo(AFileName).completeBaseName();
    if (VMID3Trim(F_sAuthor).isEmpty()) F_sAuthor = u"unknown"_s;
}

bool TVMID3Tag::ReadVersion2(QIODevice& ADevice)
{
    if (!ADevice.seek(0)) return false;
    const QByteArray header = ADevice.read(kHeaderSize);
    if (header.size() != kHeaderSize || !header.startsWith("ID3")) return false;
    const uchar* h = Bytes(header);
    F_iVer = 2;
    F_iMajor = h[3];
    F_iRev = h[4];
    const uchar flags = h[5];
    F_rHeader.iSize = SyncSafe(h + 6);
    TVMID3HeaderFlag& flag = F_rHeader.rFlag;
    flag.bUnsync = flags & 0x80;
    // Bit 0x40 changes its meaning with the version: compression in 2.2, an extended header from
    // 2.3 on.
    if (F_iMajor == 2) flag.bCompress = flags & 0x40;
    if (F_iMajor > 2) {
        flag.bExtended = flags & 0x40;
        flag.bExperimental = flags & 0x20;
        if (F_iMajor > 3) flag.bFooter = flags & 0x10;
    }
    F_sVersion = u"%1.%2.%3"_s.arg(2).arg(F_iMajor).arg(F_iRev);
    // Goes on reading where the ten header bytes ended, so nothing may move the device's position
    // in between.
    ReadFrames(ADevice);
    return true;
}

bool TVMID3Tag::ReadVersion1(QIODevice& ADevice)
{
    const qint64 size = ADevice.size();
    if (size < kVersion1Size || !ADevice.seek(size - kVersion1Size)) return false;
    const QByteArray tag = ADevice.read(kVersion1Size);
    if (tag.size() != kVersion1Size || !tag.startsWith("TAG")) return false;
    F_iVer = 1;
    // The fields have fixed places: 3 bytes of mark, three texts of 30, a year of 4, a comment of
    // 30 and one genre byte add up to 128.
    F_sTitle = VMAnsiDecode(tag.constData() + 3, 30);
    F_sAuthor = VMAnsiDecode(tag.constData() + 33, 30);
    F_sAlbum = VMAnsiDecode(tag.constData() + 63, 30);
    F_sYear = VMAnsiDecode(tag.constData() + 93, 4);
    F_sComment = VMAnsiDecode(tag.constData() + 97, 30);
    F_sGenre = QString::number(uchar(tag[127]));
    // Version 1.1 puts a track number into the last byte of the comment area, marked by a zero
    // before it. Without that pair F_iMajor stays 0 and the version reads 1.0.
    if (tag[125] == '\0' && tag[126] != '\0') {
        F_sTrack = QString::number(uchar(tag[126]));
        F_iMajor = 1;
    }
    F_sVersion = u"%1.%2"_s.arg(1).arg(F_iMajor);
    return true;
}

void TVMID3Tag::ReadFrames(QIODevice& ADevice)
{
    qint64 size = F_rHeader.iSize;
    // A size beyond the file reads nothing (and allocates nothing).
    if (size <= 0 || size > ADevice.size() - kHeaderSize) return;
    QByteArray tag = ADevice.read(size);
    if (tag.size() != size) return;
    if (F_rHeader.rFlag.bUnsync) {
        // Done before any offset is taken, since removing bytes shifts all that follows; the
        // shorter length replaces the one from the header.
        tag = Resync(tag);
        size = tag.size();
        F_rHeader.iSize = quint32(size);
    }

    qint64 pos = 0;
    if (F_rHeader.rFlag.bExtended) {
        if (size < 4) return;
        TVMID3HeaderExtended& extended = F_rHeader.rExtended;
        extended.iSize = BigEndian32(Bytes(tag));
        if (F_iMajor == 3) {
            // Four bytes of size, two of flags and four of padding size have to be present.
            if (size < 10) return;
            extended.iPaddingSize = BigEndian32(Bytes(tag, 6));
            extended.bCrc = uchar(tag[4]) & 0x80;
            if (extended.bCrc && size >= 14) extended.iCrcData = BigEndian32(Bytes(tag, 10));
            // The padding is cut off the end so that the loop stops before it; padding as large as
            // the tag or larger leaves 0 and no frame is read.
            size = extended.iPaddingSize < size ? size - extended.iPaddingSize : 0;
            // In 2.3 the stored size leaves out its own four bytes: a size of 6 puts the first
            // frame at 10.
            pos = qint64(extended.iSize) + 4;
        } else if (F_iMajor == 4) {
            pos = extended.iSize;
        }
    }

    while (pos < size) {
        QByteArray payload;
        if (!ReadFrameHeader(tag, pos, size, payload)) break;
        // A frame that claims more than the tag holds ends the reading undecoded.
        if (pos + F_rFrame.iHeaderSize + qint64(F_rFrame.iSize) > size) break;
        pos += F_rFrame.iHeaderSize;
        // An empty frame has nothing to decode, and pos has already moved past its header, so the
        // loop still advances.
        if (F_rFrame.iSize == 0) continue;
        // Encrypted and compressed frames are skipped whole: their bytes are no text.
        if (!F_rFrame.rFormatFlag.bEncrypt && !F_rFrame.rFormatFlag.bCompress && !payload.isEmpty())
            DecodeFrame(payload);
        // Moves by the size stored in the tag rather than by the payload's length, which can be
        // shorter once extra bytes are removed.
        pos += F_rFrame.iSize;
    }
}

bool TVMID3Tag::ReadFrameHeader(const QByteArray& ATag, qint64 APos, qint64 AEnd, QByteArray& APayload)
{
    // Starts from an empty record, so flags and sizes of the previous frame do not leak into this
    // one.
    F_rFrame = {};
    // Version 2.2 has a three-byte ID and a three-byte size; later versions have four bytes each
    // and two flag bytes.
    const qint64 headerSize = F_iMajor == 2 ? 6 : 10;
    // Padding consists of zero bytes, which cannot start an ID, so reaching it ends the loop in
    // ReadFrames.
    if (APos + headerSize > AEnd || !IsFrameIDStart(ATag[APos])) return false;
    const uchar* h = Bytes(ATag, APos);
    TVMID3Frame& frame = F_rFrame;
    TVMID3FrameFormatFlag& format = frame.rFormatFlag;
    TVMID3FrameStatusFlag& status = frame.rStatusFlag;
    const qint64 dataStart = APos + headerSize;
    // A frame longer than the tag ends at the tag's end.
    const auto frameBytes = [&](qint64 ASize) { return ATag.mid(dataStart, std::min(ASize, AEnd - dataStart)); };

    if (F_iMajor == 2) {
        frame.sFrameID = QString::fromLatin1(ATag.constData() + APos, 3);
        frame.iHeaderSize = quint8(headerSize);
        frame.iSize = frame.iReadSize = BigEndian24(h + 3);
        APayload = frameBytes(frame.iSize);
        return true;
    }

    frame.sFrameID = QString::fromLatin1(ATag.constData() + APos, 4);
    frame.iHeaderSize = quint8(headerSize);
    const uchar statusByte = h[8], formatByte = h[9];
    if (F_iMajor == 3) {
        frame.iSize = BigEndian32(h + 4);
        status.bDelFromTag = statusByte & 0x80;
        status.bDelFromFile = statusByte & 0x40;
        status.bReadOnly = statusByte & 0x20;
        status.bUnknown = statusByte & 0x1F;
        format.bCompress = formatByte & 0x80;
        format.bEncrypt = formatByte & 0x40;
        format.bGroup = formatByte & 0x20;
        format.bUnknown = formatByte & 0x1F;
        // The extra bytes belong to the header and leave the frame's size.
        qint64 extra = 0;
        // Takes bytes from the data and counts them as header. A stored size of 100 with
        // compression and group flags ends as header 15 and size 95, so the sum that ReadFrames
        // steps by stays 110. With too few bytes left it returns null and moves nothing.
        const auto take = [&](qint64 ACount) -> const uchar* {
            if (frame.iSize < ACount || dataStart + extra + ACount > AEnd) return nullptr;
            const uchar* at = Bytes(ATag, dataStart + extra);
            extra += ACount;
            frame.iHeaderSize = quint8(frame.iHeaderSize + ACount);
            frame.iSize -= quint32(ACount);
            return at;
        };
        // The three blocks follow the order in which the extra bytes lie in the frame, so they
        // must not be swapped.
        if (format.bCompress)
            if (const uchar* at = take(4)) format.iDecompSize = BigEndian32(at);
        if (format.bEncrypt)
            if (const uchar* at = take(1)) format.iEncryptMethod = *at;
        if (format.bGroup)
            if (const uchar* at = take(1)) format.iGroupID = *at;
        frame.iReadSize = frame.iSize;
        APayload = ATag.mid(dataStart + extra, std::min<qint64>(frame.iSize, AEnd - dataStart - extra));
        return true;
    }

    // Version 2.4 stores seven bits per byte here as well: 00 00 01 00 means 128, while 2.3 reads
    // it as 256.
    frame.iSize = SyncSafe(h + 4);
    status.bUnknown = (statusByte & 0x80) || (statusByte & 0x0F);
    status.bDelFromTag = statusByte & 0x40;
    status.bDelFromFile = statusByte & 0x20;
    status.bReadOnly = statusByte & 0x10;
    format.bGroup = formatByte & 0x40;
    format.bCompress = formatByte & 0x08;
    format.bEncrypt = formatByte & 0x04;
    format.bUnsync = formatByte & 0x02;
    format.bDataLen = formatByte & 0x01;
    format.bUnknown = formatByte & 0xB0;
    QByteArray data = frameBytes(frame.iSize);
    // Comes before the extra bytes are picked out, because their offsets count in the restored
    // data.
    if (format.bUnsync) data = Resync(data);
    qsizetype extra = 0;
    if (format.bGroup && extra + 1 <= data.size()) format.iGroupID = uchar(data[extra++]);
    if (format.bEncrypt && extra + 1 <= data.size()) format.iEncryptMethod = uchar(data[extra++]);
    if (format.bDataLen && extra + 4 <= data.size()) {
        format.iDataLen = SyncSafe(Bytes(data, extra));
        extra += 4;
    }
    // Only iReadSize shrinks here; iSize and iHeaderSize stay as stored, because ReadFrames needs
    // them to find the next frame.
    frame.iReadSize = quint32(data.size() - extra);
    APayload = data.mid(extra);
    return true;
}

QString* TVMID3Tag::TextField(const QString& AID)
{
    // Ties a frame ID to the member that receives its text: Long is the four-character ID, Short
    // the three-character one of version 2.2.
    struct TRow
    {
        const char* Long;
        const char* Short;
        QString TVMID3Tag::*Field;
    };
    // Holds pointers to members rather than to strings, so one static table serves all objects.
    static const std::array<TRow, 20> kRows = {{
        {"TRCK", "TRK", &TVMID3Tag::F_sTrack},          {"TIT1", "TT1", &TVMID3Tag::F_sSeries},
        {"TIT2", "TT2", &TVMID3Tag::F_sTitle},          {"TIT3", "TT3", &TVMID3Tag::F_sSubTitle},
        {"TALB", "TAL", &TVMID3Tag::F_sAlbum},          {"TPE1", "TP1", &TVMID3Tag::F_sAuthor},
        {"TPE2", "TP2", &TVMID3Tag::F_sBand},           {"TPE3", "TP3", &TVMID3Tag::F_sConductor},
        {"TCOM", "TCM", &TVMID3Tag::F_sComposer},       {"TEXT", "TXT", &TVMID3Tag::F_sWriter},
        {"TPE4", "TP4", &TVMID3Tag::F_sTranslator},     {"TPUB", "TPB", &TVMID3Tag::F_sPublisher},
        {"TCON", "TCN", &TVMID3Tag::F_sGenre},          {"TLEN", "TLE", &TVMID3Tag::F_sLength},
        {"TYER", "TYE", &TVMID3Tag::F_sYear},           {"TDAT", "TDA", &TVMID3Tag::F_sDate},
        {"TOAL", "TOT", &TVMID3Tag::F_sOriginalAlbum},  {"TOLY", "TOL", &TVMID3Tag::F_sOriginalWriter},
        {"TOPE", "TOA", &TVMID3Tag::F_sOriginalAuthor}, {"TORY", "TOR", &TVMID3Tag::F_sOriginalRelease},
    }};
    for (const TRow& row : kRows)
        if (AID == QLatin1StringView(F_iMajor == 2 ? row.Short : row.Long)) return &(this->*row.Field);
    // An ID outside the table has no field, and DecodeFrame drops its text.
    return nullptr;
}

void TVMID3Tag::DecodeFrame(const QByteArray& APayload)
{
    const QString& id = F_rFrame.sFrameID;
    const bool shortIDs = F_iMajor == 2;
    QString* appendTo = nullptr;
    if (id == (shortIDs ? u"COM"_s : u"COMM"_s)) appendTo = &F_sComment;
    else if (id == (shortIDs ? u"ULT"_s : u"USLT"_s)) appendTo = &F_sLylic;
    // Comments and lyrics may occur several times, for instance once per language, so each text is
    // added to the field after two carriage returns, the first one included. Other text frames
    // overwrite their field, and the last one wins.
    if (appendTo) {
        // Encoding and language alone take four bytes, which DecodeCommentText counts on.
        if (APayload.size() < 4) return;
        *appendTo += u"\r\r"_s + DecodeCommentText(APayload);
        return;
    }
    if (!id.startsWith(u'T')) return;
    // ReadFrames passes no empty payload, so the encoding byte is there.
    const QString text = DecodeText(uchar(APayload[0]), APayload.mid(1));
    if (QString* field = TextField(id)) *field = text;
}
