/*
 * Decodes raw answer buffers of an optical drive into plain values. Each parser checks the length
 * first, because the byte helpers below check nothing, and then picks fields at fixed offsets,
 * stored high byte first. VMMediumInformationOf joins four answers into one description of the
 * medium; only the disc information is required, the others add to it when they parse.
 */
#include "VMOpticalMMC.h"

namespace {

// The caller must have made sure that four bytes exist at AOffset. Each byte is widened to quint32
// before its shift, since a plain uchar would become a signed int and overflow from 0x80 on.
quint32 BigEndian32(const QByteArray& AData, qsizetype AOffset)
{
    const auto* p = reinterpret_cast<const uchar*>(AData.constData()) + AOffset;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint16 BigEndian16(const QByteArray& AData, qsizetype AOffset)
{
    const auto* p = reinterpret_cast<const uchar*>(AData.constData()) + AOffset;
    return quint16((p[0] << 8) | p[1]);
}

int Byte(const QByteArray& AData, qsizetype AOffset)
{
    // char may be signed; through uchar a byte of 0x80 reads as 128 and not as -128.
    return uchar(AData[AOffset]);
}

// Printable ASCII of a fixed field, trimmed.
QString FieldText(const QByteArray& AData, qsizetype AOffset, qsizetype ASize)
{
    QString out;
    // Unprintable bytes become spaces, so zero padding at the end of a field is trimmed away with
    // the blanks.
    for (const char c : AData.mid(AOffset, ASize)) out.append(c >= 0x20 && c < 0x7F ? QChar::fromLatin1(c) : u' ');
    return out.trimmed();
}

}  // namespace

TMediumTypeCode VMMediumTypeOfProfile(quint16 AProfile)
{
    using M = TMediumTypeCode;
    switch (AProfile) {
    case 0x08: return M::mtcCD_ROM;
    case 0x09: return M::mtcCD_R;
    case 0x0A: return M::mtcCD_RW;
    case 0x10: return M::mtcDVD_ROM;
    case 0x11: return M::mtcDVD_R;
    case 0x12: return M::mtcDVD_RAM;
    case 0x13: return M::mtcDVD_RW_RO;
    case 0x14: return M::mtcDVD_RW_SR;
    // Both dual-layer DVD-R recording modes, sequential and layer jump, share one type.
    case 0x15:
    case 0x16: return M::mtcDVD_MRDL;
    case 0x17: return M::mtcDVD_RW;
    case 0x1A: return M::mtcDVD_PLUS_RW;
    case 0x1B: return M::mtcDVD_PLUS_R;
    case 0x20: return M::mtcDD_CD_ROM;
    case 0x21: return M::mtcDD_CD_R;
    case 0x22: return M::mtcDD_CD_RW;
    case 0x2A: return M::mtcDVD_RWDL_Plus;
    case 0x2B: return M::mtcDVD_RDL_Plus;
    case 0x40: return M::mtcBluray_ROM;
    case 0x41: return M::mtcBluray_R;
    case 0x42: return M::mtcBluray_R_RRM;
    case 0x43: return M::mtcBluray_RE;
    case 0x50: return M::mtcHDDVD_ROM;
    case 0x51: return M::mtcHDDVD_R;
    case 0x52: return M::mtcHDDVD_RAM;
    case 0x53: return M::mtcHDDVD_RW;
    case 0x58: return M::mtcHDDVD_R_DL;
    case 0x5A: return M::mtcHDDVD_RW_DL;
    default: return M::mtcUnknown;
    }
}

bool VMParseConfiguration(const QByteArray& AAnswer, quint16& AProfile)
{
    // The feature header is eight bytes long and ends with the current profile.
    if (AAnswer.size() < 8) return false;
    AProfile = BigEndian16(AAnswer, 6);
    return true;
}

bool VMParseDiscInformation(const QByteArray& AAnswer, TVMDiscInformation& AInfo)
{
    // Standard disc information holds at least the fields up to byte 11.
    if (AAnswer.size() < 12 || BigEndian16(AAnswer, 0) < 10 || (Byte(AAnswer, 2) & 0xE0) != 0) return false;
    // Indexed by the two low bits of byte 2, so the order of the entries matters: a byte of 0x12
    // gives msComplete, and its bit 0x10 sets Erasable.
    static constexpr TVMOpticalMediumStatus kStatus[] = {TVMOpticalMediumStatus::msEmpty,
                                                         TVMOpticalMediumStatus::msIncomplete,
                                                         TVMOpticalMediumStatus::msComplete, TVMOpticalMediumStatus::msOther};
    AInfo.Status = kStatus[Byte(AAnswer, 2) & 0x03];
    AInfo.Erasable = Byte(AAnswer, 2) & 0x10;
    AInfo.FirstTrack = Byte(AAnswer, 3);
    // Counts and track numbers are split, with the high byte in a later part of the answer: 1 in
    // byte 9 and 2 in byte 4 make 258 sessions.
    AInfo.Sessions = (Byte(AAnswer, 9) << 8) | Byte(AAnswer, 4);
    AInfo.FirstTrackInLastSession = (Byte(AAnswer, 10) << 8) | Byte(AAnswer, 5);
    AInfo.LastTrackInLastSession = (Byte(AAnswer, 11) << 8) | Byte(AAnswer, 6);
    return true;
}

bool VMParseTrackInformation(const QByteArray& AAnswer, TVMTrackInformation& AInfo)
{
    // The length field does not count its own two bytes, so 26 there means an answer of 28.
    if (AAnswer.size() < 28 || BigEndian16(AAnswer, 0) < 26) return false;
    // The high bytes of track and session come at 32 and 33, past the required length; a shorter
    // answer gives the low bytes alone.
    AInfo.Track = Byte(AAnswer, 2) | (AAnswer.size() > 32 ? Byte(AAnswer, 32) << 8 : 0);
    AInfo.Session = Byte(AAnswer, 3) | (AAnswer.size() > 33 ? Byte(AAnswer, 33) << 8 : 0);
    AInfo.Blank = Byte(AAnswer, 6) & 0x40;
    AInfo.StartAddress = BigEndian32(AAnswer, 8);
    AInfo.FreeBlocks = BigEndian32(AAnswer, 16);
    AInfo.TrackSize = BigEndian32(AAnswer, 24);
    return true;
}

bool VMParseCapacity(const QByteArray& AAnswer, quint32& ALastAddress, quint32& ABlockLength)
{
    if (AAnswer.size() < 8) return false;
    ALastAddress = BigEndian32(AAnswer, 0);
    ABlockLength = BigEndian32(AAnswer, 4);
    return true;
}

bool VMParseInquiry(const QByteArray& AAnswer, TVMOpticalDriveIdentity& AIdentity)
{
    if (AAnswer.size() < 32) return false;
    AIdentity.VendorID = FieldText(AAnswer, 8, 8);
    AIdentity.ProductID = FieldText(AAnswer, 16, 16);
    return true;
}

bool VMParseSerialNumberPage(const QByteArray& AAnswer, QString& ASerialNumber)
{
    // Byte 1 repeats the page code, which tells this page from another answer; the serial number
    // follows the four header bytes.
    if (AAnswer.size() < 4 || Byte(AAnswer, 1) != 0x80) return false;
    const int length = Byte(AAnswer, 3);
    if (AAnswer.size() < 4 + length) return false;
    ASerialNumber = FieldText(AAnswer, 4, length);
    return true;
}

bool VMMediumInformationOf(const QByteArray& AConfiguration, const QByteArray& ADiscInformation,
                           const QByteArray& ALastTrackInformation, const QByteArray& ACapacity,
                           TVMOpticalMediumInformation& AInfo)
{
    TVMDiscInformation disc;
    // Parsed before AInfo is reset, so a false return leaves the caller's values as they were.
    if (!VMParseDiscInformation(ADiscInformation, disc)) return false;
    AInfo = {};
    quint16 profile = 0;
    if (VMParseConfiguration(AConfiguration, profile)) AInfo.MediumTypeCode = VMMediumTypeOfProfile(profile);
    AInfo.MediumStatus = disc.Status;
    AInfo.FirstSession = disc.Sessions > 0 ? 1 : 0;
    AInfo.LastSession = disc.Sessions;
    AInfo.FirstTrack = disc.FirstTrack;
    AInfo.LastTrack = disc.LastTrackInLastSession;

    constexpr double kBlock = 2048;
    quint32 lastAddress = 0, blockLength = 0;
    // An empty disc uses 0 bytes; on any other, -1 stands until the capacity is known.
    AInfo.MediumUsedSize = disc.Status == TVMOpticalMediumStatus::msEmpty ? 0 : -1;
    // The capacity names the last address, not a count: 359999 with 2048-byte blocks gives 360000
    // blocks, or 737280000 bytes. The sum is made in double, so the highest address does not wrap
    // to 0. A block length of 0 is taken as 2048.
    if (disc.Status != TVMOpticalMediumStatus::msEmpty && VMParseCapacity(ACapacity, lastAddress, blockLength))
        AInfo.MediumUsedSize = (double(lastAddress) + 1) * (blockLength ? blockLength : kBlock);
    // The last track of the last session (an open disc's invisible track) ends where the
    // medium ends.
    TVMTrackInformation track;
    if (VMParseTrackInformation(ALastTrackInformation, track))
        AInfo.MediumSize = (double(track.StartAddress) + track.TrackSize) * kBlock;
    // The medium is not reported as smaller than the data on it.
    if (AInfo.MediumSize < AInfo.MediumUsedSize) AInfo.MediumSize = AInfo.MediumUsedSize;
    return true;
}

QString VMIso9660VolumeLabel(const QByteArray& ASector)
{
    // Type 1 marks the primary descriptor. The label fills bytes 40 to 71, hence the minimum of
    // 72.
    if (ASector.size() < 72 || Byte(ASector, 0) != 1 || ASector.mid(1, 5) != "CD001") return QString();
    return FieldText(ASector, 40, 32);
}
