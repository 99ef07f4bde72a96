// ID3 tags crafted as bytes: version 1, 2.2, 2.3 (UTF-16, comments, unsynchronisation,
// extended header, extra frame bytes), 2.4, and damaged tags that must read without harm.

#include "VMAnsi.h"
#include "VMID3.h"
#include "VMTestDir.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Puts seven bits into each byte, last byte first, so no byte reaches 0x80 and a size cannot look
// like an MPEG sync. 200 becomes 00 00 01 48, as 1 * 128 + 72. Only the low 28 bits of a value
// fit.
QByteArray SyncSafe(quint32 AValue)
{
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i, AValue >>= 7) out[i] = char(AValue & 0x7F);
    return out;
}

// The width is a parameter because 2.2 frames have three-byte sizes and 2.3 frames four-byte ones;
// bits beyond the width are dropped.
QByteArray BigEndian(quint32 AValue, int ABytes)
{
    QByteArray out(ABytes, '\0');
    for (int i = ABytes - 1; i >= 0; --i, AValue >>= 8) out[i] = char(AValue & 0xFF);
    return out;
}

// Copies the string's memory as it is, so the result is little-endian only on a little-endian
// machine. No byte order mark is added; callers put it in front when they want one.
QByteArray Utf16LE(const QString& AText)
{
    return QByteArray(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
}

// Splits each unit by hand, high byte first, and so does not depend on the machine's byte order.
QByteArray Utf16BE(const QString& AText)
{
    QByteArray out;
    for (const QChar c : AText) out.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return out;
}

// A version 2 tag: header (major, flags) and the given tag body.
QByteArray Tag2(quint8 AMajor, const QByteArray& ABody, quint8 AFlags = 0)
{
    // The size counts the body alone, without these ten header bytes, and is sync-safe in each
    // version, even where the frame sizes are not.
    return QByteArray("ID3") + char(AMajor) + char(0) + char(AFlags) + SyncSafe(quint32(ABody.size())) + ABody;
}

// The size is a plain big-endian number and leaves out the ten bytes of the frame header. AFormat
// is the second flag byte, which announces grouping, encryption and the like.
QByteArray Frame3(const char* AID, const QByteArray& AData, quint8 AFormat = 0)
{
    return QByteArray(AID, 4) + BigEndian(quint32(AData.size()), 4) + char(0) + char(AFormat) + AData;
}

// Differs from a 2.3 frame in its sync-safe size, which gives other bytes only from 128 bytes of
// data on.
QByteArray Frame4(const char* AID, const QByteArray& AData, quint8 AFormat = 0)
{
    return QByteArray(AID, 4) + SyncSafe(quint32(AData.size())) + char(0) + char(AFormat) + AData;
}

// The header has six bytes and no flags. Exactly three characters of AID are taken, so a longer ID
// is cut.
QByteArray Frame2(const char* AID, const QByteArray& AData)
{
    return QByteArray(AID, 3) + BigEndian(quint32(AData.size()), 3) + AData;
}

// Text that is too long is cut first, so the number of zeros to append cannot go below zero.
QByteArray Padded(const QByteArray& AText, int ASize)
{
    QByteArray out = AText.left(ASize);
    out.append(QByteArray(ASize - out.size(), '\0'));
    return out;
}

// The fields add up to the fixed 128 bytes: 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1. The zero after
// the 28-byte comment marks the next byte as a track number, which is what makes the tag 1.1.
QByteArray Tag1(const QByteArray& ATitle, const QByteArray& AArtist, quint8 ATrack, quint8 AGenre)
{
    return QByteArray("TAG") + Padded(ATitle, 30) + Padded(AArtist, 30) + Padded("Album", 30) + "2019" +
           Padded("note", 28) + char(0) + char(ATrack) + char(AGenre);
}

// The name matters when the tag gives no title: the title is then taken from it, so "Song" in a
// test means that no title was read.
TVMID3Tag ReadBytes(const QByteArray& AData, const QString& AName = u"/music/Song.mp3"_s)
{
    QBuffer buffer;
    buffer.setData(AData);
    buffer.open(QIODevice::ReadOnly);
    TVMID3Tag tag;
    tag.Read(buffer, AName);
    return tag;
}

const QByteArray kAudio(400, '\x55');

}  // namespace

TEST(VMID3, Version1FieldsKeepTheirPaddingUntilTrimmed)
{
    const TVMID3Tag tag = ReadBytes(kAudio + Tag1("Sea Breeze", VMAnsiEncode(u"山田"_s), 7, 12));
    EXPECT_EQ(tag.Version(), u"1.1"_s);
    EXPECT_EQ(tag.Ver(), 1);
    // "Sea Breeze" has 10 characters; the other 20 are padding, which Title keeps and VMID3Trim
    // removes.
    EXPECT_EQ(tag.Title().size(), 30);
    EXPECT_EQ(VMID3Trim(tag.Title()), u"Sea Breeze"_s);
    EXPECT_EQ(VMID3Trim(tag.Author()), u"山田"_s);
    EXPECT_EQ(tag.Year(), u"2019"_s);
    EXPECT_EQ(tag.Track(), u"7"_s);
    EXPECT_EQ(tag.Genre(), u"12"_s);

    // Without a track byte the version stays 1.0.
    QByteArray noTrack = Tag1("T", "A", 0, 1);
    // A track byte of 0 counts as no track at all, though the zero before it is there.
    EXPECT_EQ(ReadBytes(kAudio + noTrack).Version(), u"1.0"_s);
    EXPECT_TRUE(ReadBytes(kAudio + noTrack).Track().isEmpty());
}

TEST(VMID3, Version23Utf16TextsInFull)
{
    const QString title = u"春の海 (Spring Sea) — full title"_s;
    const QString artist = u"宮城 道雄"_s;
    // The first data byte selects the encoding: 0 single-byte, 1 UTF-16 with a byte order mark, 2
    // UTF-16 big-endian without one, 3 UTF-8. TPE2 declares 1 but starts with the UTF-8 mark, and
    // the mark decides. Lengths are given because a literal would end at its first zero byte, and
    // "band" is a separate literal because its first letters would be read as part of the hex
    // escape. The zeros at the end are padding.
    const QByteArray body = Frame3("TIT2", QByteArray("\x01\xFF\xFE", 3) + Utf16LE(title) + QByteArray(2, '\0')) +
                            Frame3("TPE1", QByteArray("\x01\xFF\xFE", 3) + Utf16LE(artist)) +
                            Frame3("TLEN", QByteArray("\x00", 1) + "215000") +
                            Frame3("TALB", QByteArray("\x01\xFE\xFF", 3) + Utf16BE(u"盤"_s)) +
                            Frame3("TCON", QByteArray("\x02", 1) + Utf16BE(u"Koto"_s)) +
                            Frame3("TYER", QByteArray("\x03", 1) + u"二〇二〇"_s.toUtf8()) +
                            Frame3("TPE2", QByteArray("\x01\xEF\xBB\xBF", 4) + "band") +
                            Frame3("TCOM", QByteArray("\x07", 1) + "unknown encoding") + QByteArray(64, '\0');
    const TVMID3Tag tag = ReadBytes(Tag2(3, body) + kAudio);
    EXPECT_EQ(tag.Version(), u"2.3.0"_s);
    EXPECT_EQ(tag.Title(), title);
    EXPECT_EQ(tag.Author(), artist);
    EXPECT_EQ(tag.Length(), u"215000"_s);
    EXPECT_EQ(tag.Album(), u"盤"_s);
    EXPECT_EQ(tag.Genre(), u"Koto"_s);
    EXPECT_EQ(tag.Year(), u"二〇二〇"_s);
    EXPECT_EQ(tag.Band(), u"band"_s);
    // Encoding byte 7 is unknown, so the text is dropped and not guessed.
    EXPECT_TRUE(tag.Composer().isEmpty());
}

TEST(VMID3, Version22ThreeCharacterIDs)
{
    // Frame2 cuts "TIT2" to "TIT", which is no known ID. That frame must be passed over by its
    // size, so that TLE behind it is still found.
    const QByteArray body = Frame2("TT2", QByteArray("\x00", 1) + "Old Tune") + Frame2("TP1", QByteArray("\x00", 1) + "Band") +
                            Frame2("TIT2", QByteArray("\x00", 1) + "not a 2.2 id") + Frame2("TLE", QByteArray("\x00", 1) + "9");
    const TVMID3Tag tag = ReadBytes(Tag2(2, body));
    EXPECT_EQ(tag.Version(), u"2.2.0"_s);
    EXPECT_EQ(tag.Title(), u"Old Tune"_s);
    EXPECT_EQ(tag.Author(), u"Band"_s);
    EXPECT_EQ(tag.Length(), u"9"_s);
}

TEST(VMID3, UnsynchronisedTagIsResynchronised)
{
    // "ÿA" in UTF-16 LE holds FF 00, and the mark FF FE: both are unsynchronised in the file.
    const QString title = u"ÿA"_s;
    // The frame sizes count the bytes before the zeros are inserted, so the tag must be restored
    // before it is split into frames; otherwise TPE1 would be looked for in the wrong place.
    const QByteArray plain = Frame3("TIT2", QByteArray("\x01\xFF\xFE", 3) + Utf16LE(title)) +
                             Frame3("TPE1", QByteArray("\x00", 1) + "Artist");
    QByteArray unsynced;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        unsynced.append(plain[i]);
        if (uchar(plain[i]) == 0xFF) unsynced.append('\0');
    }
    ASSERT_NE(unsynced.size(), plain.size());
    // Only the tag size counts the inserted zeros, as it describes the bytes in the file. Flag
    // 0x80 marks the whole tag as unsynchronised.
    const TVMID3Tag tag = ReadBytes(Tag2(3, unsynced, 0x80));
    EXPECT_TRUE(tag.Header().rFlag.bUnsync);
    EXPECT_EQ(tag.Title(), title);
    EXPECT_EQ(tag.Author(), u"Artist"_s);
}

TEST(VMID3, CommentsAndLyricsAreAppendedAfterTwoCR)
{
    // The data is an encoding byte, three letters of language, a description with its terminator,
    // then the text. The second frame has a byte order mark on both parts. The lyrics have no
    // terminator, so all of it counts as text. Encoding 9 with an empty description is still read
    // as big-endian UTF-16.
    const QByteArray body =
        Frame3("COMM", QByteArray("\x00", 1) + "eng" + "desc" + char(0) + "first") +
        Frame3("COMM", QByteArray("\x01", 1) + "jpn" + QByteArray("\xFF\xFE", 2) + Utf16LE(u"d"_s) + QByteArray(2, '\0') +
                           QByteArray("\xFF\xFE", 2) + Utf16LE(u"二番"_s)) +
        Frame3("USLT", QByteArray("\x03", 1) + "eng" + "no description end") +
        Frame3("COMM", QByteArray("\x09", 1) + "eng" + QByteArray(2, '\0') + Utf16BE(u"big"_s));
    const TVMID3Tag tag = ReadBytes(Tag2(3, body));
    // The two CRs come before each text, the first included, and the descriptions are left out.
    EXPECT_EQ(tag.Comment(), u"\r\rfirst\r\r二番\r\rbig"_s);
    EXPECT_EQ(tag.Lylic(), u"\r\rno description end"_s);
}

TEST(VMID3, Version23ExtendedHeaderPaddingAndExtraFrameBytes)
{
    // Extended header: size 6, flags (CRC), padding 8, CRC; then a grouped frame whose group
    // byte leaves its size, an encrypted frame that is skipped whole, and padding.
    const QByteArray extended = BigEndian(10, 4) + QByteArray("\x80\x00", 2) + BigEndian(8, 4) + BigEndian(0xABCD, 4);
    // The extended header's size field leaves out its own four bytes: 2 of flags, 4 of padding
    // size and 4 of CRC make 10. In the grouped frame, byte 07 is the group and the encoding byte
    // follows it, so decoding has to start one byte later.
    const QByteArray body = extended + Frame3("TIT2", QByteArray("\x07", 1) + QByteArray("\x00", 1) + "Grouped", 0x20) +
                            Frame3("TPE1", QByteArray("\x01", 1) + "\x41\x00\x42\x00", 0x40) +
                            Frame3("TALB", QByteArray("\x00", 1) + "After") + QByteArray(8, '\0');
    const TVMID3Tag tag = ReadBytes(Tag2(3, body, 0x40));
    EXPECT_TRUE(tag.Header().rFlag.bExtended);
    EXPECT_EQ(tag.Header().rExtended.iPaddingSize, 8u);
    EXPECT_TRUE(tag.Header().rExtended.bCrc);
    EXPECT_EQ(tag.Header().rExtended.iCrcData, 0xABCDu);
    EXPECT_EQ(tag.Title(), u"Grouped"_s);
    // The encrypted TPE1 gives no author, so the fallback stays; the album behind it shows that
    // exactly its length was skipped.
    EXPECT_EQ(tag.Author(), u"unknown"_s);
    EXPECT_EQ(tag.Album(), u"After"_s);
}

TEST(VMID3, Version24SyncSafeSizesAndFrameUnsynchronisation)
{
    // Without the inserted zero this is 01 FF FE 41 00: the encoding, the mark and "A". Only the
    // frame flag 0x02 announces it, not the tag header.
    QByteArray unsyncedText = QByteArray("\x01\xFF\x00\xFE", 4) + QByteArray("\x41\x00", 2);
    // Flag 0x01 puts a four-byte length before the data; 7 is the encoding byte plus "Artist".
    // TLEN has 201 bytes, written as 01 49 in sync-safe form; read as a plain number that would be
    // 329 and run past the tag.
    const QByteArray body = Frame4("TIT2", unsyncedText, 0x02) +
                            Frame4("TPE1", SyncSafe(7) + QByteArray("\x00", 1) + "Artist", 0x01) +
                            Frame4("TLEN", QByteArray("\x00", 1) + QByteArray(200, '1'));
    const TVMID3Tag tag = ReadBytes(Tag2(4, body));
    EXPECT_EQ(tag.Version(), u"2.4.0"_s);
    EXPECT_EQ(tag.Title(), u"A"_s);
    EXPECT_EQ(tag.Author(), u"Artist"_s);
    EXPECT_EQ(tag.Length(), QString(200, u'1'));
}

TEST(VMID3, FilesWithoutTagFallBackToTheFileName)
{
    VMTestDir dir;
    struct TCase
    {
        const char* Name;
        QByteArray Data;
    };
    // The last case has the "ID3" mark but only 4 of the 10 header bytes.
    const TCase cases[] = {
        {"empty file", QByteArray()},
        {"plain audio", kAudio},
        {"short header", QByteArray("ID3\x03", 4)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TVMID3Tag tag(dir.Write(u"Evening.Walk.mp3"_s, c.Data));
        // Only the last suffix is removed, so the dot inside the name stays.
        EXPECT_EQ(tag.Title(), u"Evening.Walk"_s);
        EXPECT_EQ(tag.Author(), u"unknown"_s);
        EXPECT_TRUE(tag.Length().isEmpty());
    }
    // A file that does not exist gives the same fallbacks as one without a tag.
    const TVMID3Tag missing(dir.File(u"gone.mp3"_s));
    EXPECT_EQ(missing.Title(), u"gone"_s);
    EXPECT_EQ(missing.Author(), u"unknown"_s);
}

TEST(VMID3, DamagedTagsReadWithoutHarm)
{
    struct TCase
    {
        const char* Name;
        QByteArray Data;
        QString Title;
    };
    const QByteArray good = Frame3("TIT2", QByteArray("\x00", 1) + "Good");
    QByteArray beyond = Tag2(3, good);
    // The size field stands at offset 6, after "ID3", two version bytes and the flags. 0x0FFFFFFF
    // is the largest value it can hold.
    beyond.replace(6, 4, SyncSafe(0x0FFFFFFF));
    QByteArray longFrame = Frame3("TIT2", QByteArray("\x00", 1) + "Cut off here");
    // The frame size stands at offset 4, after the ID. Placed behind the 15 bytes of the good
    // frame, this frame would end past the signed 32-bit range, so it also tests the range check
    // against overflow.
    longFrame.replace(4, 4, BigEndian(0x7FFFFFF0, 4));
    // "Good" is expected where an intact frame comes before the damage: what was read so far is
    // kept. "Song" is expected where no title can be read, either because the tag or extended
    // header is unusable, because an invalid ID ends the frames before the good one, or because
    // the text is empty.
    const TCase cases[] = {
        {"tag size beyond the file", beyond, u"Song"_s},
        {"frame longer than the tag", Tag2(3, good + longFrame), u"Good"_s},
        {"frame cut at the tag end", Tag2(3, good + QByteArray("TPE1\x00\x00", 6)), u"Good"_s},
        {"lower-case frame id ends the frames", Tag2(3, QByteArray("tit2") + good), u"Song"_s},
        {"empty text frame", Tag2(3, Frame3("TIT2", QByteArray())), u"Song"_s},
        {"extended header beyond the tag", Tag2(3, QByteArray("\x00\x00", 2), 0x40), u"Song"_s},
        {"padding larger than the tag", Tag2(3, BigEndian(6, 4) + QByteArray(2, '\0') + BigEndian(0xFFFFFFFF, 4) + good, 0x40), u"Song"_s},
        {"only FF bytes unsynchronised", Tag2(3, QByteArray(16, '\xFF'), 0x80), u"Song"_s},
        {"2.4 unsynchronised frame of FF 00", Tag2(4, Frame4("TIT2", QByteArray("\xFF\x00", 2), 0x03)), u"Song"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TVMID3Tag tag = ReadBytes(c.Data);
        EXPECT_EQ(tag.Title(), c.Title);
        // No case holds a readable TPE1, so the fallback must appear in each.
        EXPECT_EQ(tag.Author(), u"unknown"_s);
    }
}
