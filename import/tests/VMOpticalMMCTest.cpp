// The MMC answers of a drive, read from canned answer buffers: odd and short answers give
// false or unknown values, never a read past the buffer.

#include "VMOpticalMMC.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using M = TMediumTypeCode;
using S = TVMOpticalMediumStatus;

namespace {

// Takes int values so that bytes above 127, such as 0xFF, can be listed without a narrowing error.
// The cast keeps their bit pattern.
QByteArray Bytes(std::initializer_list<int> AValues)
{
    QByteArray out;
    for (const int v : AValues) out.append(char(v));
    return out;
}

QByteArray Configuration(quint16 AProfile)
{
    // The first four bytes are the length of what follows them, here 4. The profile is in the last
    // two, high byte first: 0x10 gives 0 and 16.
    return Bytes({0, 0, 0, 4, 0, 0, AProfile >> 8, AProfile & 0xFF});
}

// Standard disc information: status, first track, sessions, first and last track of the last session.
QByteArray DiscInformation(int AStatusByte, int AFirstTrack, int ASessions, int AFirstInLast, int ALastInLast)
{
    QByteArray out(34, '\0');
    // The length leaves out its own two bytes, so 34 bytes carry a 32.
    out[1] = 32;
    out[2] = char(AStatusByte);
    out[3] = char(AFirstTrack);
    out[4] = char(ASessions & 0xFF);
    out[5] = char(AFirstInLast & 0xFF);
    out[6] = char(ALastInLast & 0xFF);
    // Session and track numbers are split: the low bytes lie together at 4 to 6, the high bytes at
    // 9 to 11. For 300 sessions byte 4 is 0x2C and byte 9 is 1. The first track of the disc has
    // one byte only.
    out[9] = char(ASessions >> 8);
    out[10] = char(AFirstInLast >> 8);
    out[11] = char(ALastInLast >> 8);
    return out;
}

void Put32(QByteArray& AData, int AOffset, quint32 AValue)
{
    // Writes the highest byte first, whatever the byte order of the machine: 30000 is 0x7530 and
    // becomes 0, 0, 0x75, 0x30.
    for (int i = 0; i < 4; ++i) AData[AOffset + i] = char(AValue >> (24 - 8 * i));
}

QByteArray TrackInformation(quint32 AStart, quint32 ASize, bool ABlank = false)
{
    QByteArray out(36, '\0');
    out[1] = 34;
    out[2] = 1;
    out[3] = 1;
    // Bit 0x40 marks the track as blank. With it set, the track adds to the size of the medium but
    // not to the space used.
    out[6] = char(ABlank ? 0x40 : 0);
    Put32(out, 8, AStart);
    Put32(out, 24, ASize);
    return out;
}

// ALast is the address of the last block, counted from 0, so the number of blocks is one more:
// 2295103 stands for 2295104 sectors.
QByteArray Capacity(quint32 ALast, quint32 ABlock)
{
    QByteArray out(8, '\0');
    Put32(out, 0, ALast);
    Put32(out, 4, ABlock);
    return out;
}

}  // namespace

TEST(VMOpticalMMC, ProfilesToMediumTypeCodes)
{
    // The last entries are profiles without a type of their own, among them 0x0044 right after the
    // last known Blu-ray value. They must give mtcUnknown and not the type of a neighbour.
    const std::pair<quint16, M> cases[] = {
        {0x08, M::mtcCD_ROM},      {0x09, M::mtcCD_R},          {0x0A, M::mtcCD_RW},        {0x10, M::mtcDVD_ROM},
        {0x11, M::mtcDVD_R},       {0x12, M::mtcDVD_RAM},       {0x13, M::mtcDVD_RW_RO},    {0x14, M::mtcDVD_RW_SR},
        {0x15, M::mtcDVD_MRDL},    {0x1A, M::mtcDVD_PLUS_RW},   {0x1B, M::mtcDVD_PLUS_R},   {0x2B, M::mtcDVD_RDL_Plus},
        {0x2A, M::mtcDVD_RWDL_Plus}, {0x40, M::mtcBluray_ROM},  {0x41, M::mtcBluray_R},     {0x42, M::mtcBluray_R_RRM},
        {0x43, M::mtcBluray_RE},   {0x51, M::mtcHDDVD_R},       {0x0000, M::mtcUnknown},    {0x0002, M::mtcUnknown},
        {0xFFFF, M::mtcUnknown},   {0x0044, M::mtcUnknown},
    };
    for (const auto& [profile, code] : cases) {
        quint16 parsed = 0;
        ASSERT_TRUE(VMParseConfiguration(Configuration(profile), parsed));
        EXPECT_EQ(VMMediumTypeOfProfile(parsed), code) << std::hex << profile;
    }
    quint16 parsed = 7;
    // Seven bytes are one short of the full profile. The parser has to refuse them and leave the 7
    // in the output untouched.
    EXPECT_FALSE(VMParseConfiguration(Bytes({0, 0, 0, 4, 0, 0, 0}), parsed));
    EXPECT_EQ(parsed, 7);
}

TEST(VMOpticalMMC, MediumFactsFromTheAnswers)
{
    // Known is the expected return value. When it is false the other fields are the defaults of an
    // info that was not filled. A size of -1 means unknown, as opposed to 0 for a blank medium.
    struct TCase
    {
        const char* Name;
        QByteArray Configuration, Disc, Track, Capacity;
        bool Known;
        M Code;
        S Status;
        int FirstSession, LastSession, FirstTrack, LastTrack;
        double Size, Used;
    };
    // Bytes per sector, as a double so that the products are not computed in int: 12219392 sectors
    // are 25025314816 bytes, far beyond 32 bits.
    const double gb = 2048.0;
    // The size is the end of the last track, 30000 + 1000 = 31000 sectors for the CD-R, and falls
    // back to the capacity when there is no track answer. The used size comes from the capacity:
    // the open DVD-R has 999 + 1 = 1000 sectors used of 1000 + 2294104. The status is in the low
    // two bits of byte 2: 0x0E gives complete, 0x05 incomplete, 0x13 other. Cut to 11 bytes, the
    // answer lacks the high byte of the last track.
    const TCase cases[] = {
        {"pressed DVD, one session, one track", Configuration(0x10), DiscInformation(0x0E, 1, 1, 1, 1),
         TrackInformation(0, 2295104), Capacity(2295103, 2048), true, M::mtcDVD_ROM, S::msComplete, 1, 1, 1, 1,
         2295104 * gb, 2295104 * gb},
        {"CD-R with two sessions", Configuration(0x09), DiscInformation(0x0E, 1, 2, 2, 2), TrackInformation(30000, 1000),
         Capacity(30999, 2048), true, M::mtcCD_R, S::msComplete, 1, 2, 1, 2, 31000 * gb, 31000 * gb},
        {"audio CD with twelve tracks", Configuration(0x08), DiscInformation(0x0E, 1, 1, 1, 12),
         TrackInformation(200000, 20000), Capacity(219999, 2048), true, M::mtcCD_ROM, S::msComplete, 1, 1, 1, 12,
         220000 * gb, 220000 * gb},
        {"open DVD-R: the invisible track ends at the medium's end", Configuration(0x11),
         DiscInformation(0x05, 1, 1, 1, 2), TrackInformation(1000, 2294104, true), Capacity(999, 2048), true,
         M::mtcDVD_R, S::msIncomplete, 1, 1, 1, 2, 2295104 * gb, 1000 * gb},
        {"empty BD-R", Configuration(0x41), DiscInformation(0x00, 1, 1, 1, 1), TrackInformation(0, 12219392, true),
         QByteArray(), true, M::mtcBluray_R, S::msEmpty, 1, 1, 1, 1, 12219392 * gb, 0},
        {"BD-RE reports another status", Configuration(0x43), DiscInformation(0x13, 1, 1, 1, 1), QByteArray(),
         Capacity(99, 2048), true, M::mtcBluray_RE, S::msOther, 1, 1, 1, 1, 100 * gb, 100 * gb},
        {"no configuration answer, odd profile", Bytes({0, 0}), DiscInformation(0x0E, 1, 1, 1, 1), Bytes({1, 2, 3}),
         Bytes({1}), true, M::mtcUnknown, S::msComplete, 1, 1, 1, 1, -1, -1},
        {"track numbers above 255", Configuration(0x08), DiscInformation(0x0E, 1, 300, 299, 300), QByteArray(),
         QByteArray(), true, M::mtcCD_ROM, S::msComplete, 1, 300, 1, 300, -1, -1},
        {"disc information too short", Configuration(0x10), DiscInformation(0x0E, 1, 1, 1, 1).left(11), QByteArray(),
         QByteArray(), false, M::mtcUnknown, S::msUnknown, 0, 0, 0, 0, -1, -1},
        {"disc information of another data type", Configuration(0x10), DiscInformation(0x2E, 1, 1, 1, 1),
         QByteArray(), QByteArray(), false, M::mtcUnknown, S::msUnknown, 0, 0, 0, 0, -1, -1},
        {"no disc information", Configuration(0x10), QByteArray(), QByteArray(), QByteArray(), false, M::mtcUnknown,
         S::msUnknown, 0, 0, 0, 0, -1, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Made anew for each case, so that a refused answer is compared with untouched defaults
        // and not with values of the case before.
        TVMOpticalMediumInformation info;
        ASSERT_EQ(VMMediumInformationOf(c.Configuration, c.Disc, c.Track, c.Capacity, info), c.Known);
        EXPECT_EQ(info.MediumTypeCode, c.Code);
        EXPECT_EQ(info.MediumStatus, c.Status);
        EXPECT_EQ(info.FirstSession, c.FirstSession);
        EXPECT_EQ(info.LastSession, c.LastSession);
        EXPECT_EQ(info.FirstTrack, c.FirstTrack);
        EXPECT_EQ(info.LastTrack, c.LastTrack);
        // Comparing doubles exactly works here because the values are whole numbers well below 2
        // to the power of 53.
        EXPECT_EQ(info.MediumSize, c.Size);
        EXPECT_EQ(info.MediumUsedSize, c.Used);
    }
}

TEST(VMOpticalMMC, IdentityAnswers)
{
    QByteArray inquiry(36, '\0');
    // The vendor takes bytes 8 to 15 and the product bytes 16 to 31. Byte 20 is the fifth
    // character of the product, the A of DVDRAM, which is why "DVDR M" is expected. An answer of
    // 31 bytes lacks the last product byte and is refused.
    inquiry.replace(8, 8, "HL-DT-ST");
    inquiry.replace(16, 16, "DVDRAM GH24NSD1 ");
    inquiry[20] = '\x01';  // a control character becomes a blank
    TVMOpticalDriveIdentity identity;
    ASSERT_TRUE(VMParseInquiry(inquiry, identity));
    EXPECT_EQ(identity.VendorID, u"HL-DT-ST"_s);
    EXPECT_EQ(identity.ProductID, u"DVDR M GH24NSD1"_s);
    EXPECT_FALSE(VMParseInquiry(inquiry.left(31), identity));

    QString serial = u"before"_s;
    // The fourth byte is the length of the serial number: 8 covers "  K1234 " with its blanks,
    // which are cut from the result.
    EXPECT_TRUE(VMParseSerialNumberPage(Bytes({5, 0x80, 0, 8}) + "  K1234 ", serial));
    EXPECT_EQ(serial, u"K1234"_s);
    serial = u"before"_s;
    // The three refused answers are one that announces 40 bytes but holds 5, one for another page,
    // and one that ends inside its header. The serial number has to keep its earlier value through
    // all of them.
    EXPECT_FALSE(VMParseSerialNumberPage(Bytes({5, 0x80, 0, 40}) + "short", serial));
    EXPECT_FALSE(VMParseSerialNumberPage(Bytes({5, 0x83, 0, 4}) + "abcd", serial));
    EXPECT_FALSE(VMParseSerialNumberPage(Bytes({5, 0x80}), serial));
    EXPECT_EQ(serial, u"before"_s);
}

TEST(VMOpticalMMC, Iso9660VolumeLabel)
{
    QByteArray pvd(2048, '\0');
    // A primary volume descriptor has type 1 in its first byte, followed by "CD001". The label is
    // 32 bytes from offset 40, padded with blanks that are cut when it is read.
    pvd[0] = 1;
    pvd.replace(1, 5, "CD001");
    pvd.replace(40, 32, QByteArray("TRIP2019").leftJustified(32, ' '));
    EXPECT_EQ(VMIso9660VolumeLabel(pvd), u"TRIP2019"_s);

    QByteArray supplementary = pvd;
    supplementary[0] = 2;
    EXPECT_TRUE(VMIso9660VolumeLabel(supplementary).isEmpty());
    // The label ends at byte 72, so 71 bytes are one too few. A descriptor of type 2 and a sector
    // without the identifier give no label either.
    EXPECT_TRUE(VMIso9660VolumeLabel(pvd.left(71)).isEmpty());
    EXPECT_TRUE(VMIso9660VolumeLabel(QByteArray(2048, '\0')).isEmpty());
}
