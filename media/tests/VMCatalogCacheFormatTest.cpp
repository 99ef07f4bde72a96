// The catalog cache file's bytes: header, records, bodies, the walk over damaged files and
// the decoding of hostile bodies. Expected bytes are built here by hand.
#include "VMCatalogCache.h"

#include "VMIEBitmap.h"
#include "VMMediaData.h"

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

using namespace Qt::StringLiterals;

namespace {

// --- a small independent byte builder ------------------------------------------------------

struct TBytes
{
    QByteArray Data;
    // Written low byte first whatever the host's byte order, as the format's numbers are.
    TBytes& U32(quint32 AValue)
    {
        char b[4];
        qToLittleEndian(AValue, b);
        Data.append(b, 4);
        return *this;
    }
    TBytes& I32(qint32 AValue) { return U32(static_cast<quint32>(AValue)); }
    TBytes& F64(double AValue)
    {
        quint64 bits;
        std::memcpy(&bits, &AValue, 8);
        char b[8];
        qToLittleEndian(bits, b);
        Data.append(b, 8);
        return *this;
    }
    TBytes& Byte(char AValue)
    {
        Data.append(AValue);
        return *this;
    }
    TBytes& Utf16(const QString& AText)
    {
        // One UTF-16 unit at a time, low byte first, without a terminator.
        for (QChar c : AText) Byte(static_cast<char>(c.unicode() & 0xFF)).Byte(static_cast<char>(c.unicode() >> 8));
        return *this;
    }
    // Tag, length in bytes, then the characters: "mov" under tag 2000 takes 4 + 4 + 6 = 14 bytes.
    TBytes& Text(qint32 ATag, const QString& AText) { return I32(ATag).U32(static_cast<quint32>(AText.size() * 2)).Utf16(AText); }
    TBytes& Raw(const QByteArray& AData)
    {
        Data.append(AData);
        return *this;
    }
};

// A record as the format lays it out.
QByteArray Record(const QString& APath, double ADate, char AExif, char AMovie, char AThumb, const QByteArray& ABody)
{
    TBytes header;
    // Path length in bytes, path, date and three flag bytes: for a.jpg 4 + 10 + 8 + 3 = 25 bytes.
    header.U32(static_cast<quint32>(APath.size() * 2)).Utf16(APath).F64(ADate).Byte(AExif).Byte(AMovie).Byte(AThumb);
    TBytes record;
    // The first length covers header and body, the second the header alone, and neither counts the
    // 8 bytes they take themselves. With a 25-byte header and an 8-byte body they are 33 and 25,
    // and the record is 41 bytes long.
    record.U32(static_cast<quint32>(header.Data.size() + ABody.size())).U32(static_cast<quint32>(header.Data.size()));
    return record.Raw(header.Data).Raw(ABody).Data;
}

// Value kinds of the EXIF and movie tags, written out from the format's tables.
enum class TKind { Int, Double, Flag, Text };

std::map<qint32, TKind> ExifKinds()
{
    std::map<qint32, TKind> kinds;
    // Every tag starts as a double and the two lists below overwrite the ones that are not, so a
    // tag missing from both lists is walked as 8 bytes.
    for (qint32 t = 1000; t <= 1118; ++t) kinds[t] = TKind::Double;
    for (qint32 t : {1000, 1001, 1002, 1007, 1008, 1028, 1034, 1048, 1049, 1050, 1051, 1055, 1063, 1064, 1065, 1066,
                     1067, 1068, 1069, 1080, 1081, 1082, 1086, 1090, 1095, 1096, 1097, 1099, 1101, 1103, 1105, 1106,
                     1110, 1114, 1116, 1118})
        kinds[t] = TKind::Text;
    for (qint32 t : {1003, 1006, 1021, 1031, 1032, 1033, 1044, 1045, 1046, 1052, 1053, 1054, 1058, 1060, 1061, 1062,
                     1070, 1071, 1073, 1074, 1075, 1076, 1077, 1078, 1079})
        kinds[t] = TKind::Int;
    return kinds;
}

std::map<qint32, TKind> MovieKinds()
{
    // 2006, 2012 and 2013 have no entry, so a body containing one of them fails the walk in
    // BodyTags.
    std::map<qint32, TKind> kinds{{2000, TKind::Text}, {2001, TKind::Text}, {2002, TKind::Double},
                                  {2003, TKind::Flag}, {2004, TKind::Flag}, {2005, TKind::Int},
                                  {2007, TKind::Text}, {2008, TKind::Int},  {2009, TKind::Int},
                                  {2010, TKind::Int},  {2011, TKind::Double}, {2014, TKind::Text},
                                  {2015, TKind::Int},  {2016, TKind::Int},  {2017, TKind::Int}};
    for (qint32 t = 2018; t <= 2037; ++t) kinds[t] = TKind::Text;
    return kinds;
}

// Walks a body with the kinds above; the tags in the order met. Fails the test on a tag
// the table does not know or a value running past the end.
std::vector<qint32> BodyTags(const QByteArray& ABody)
{
    std::map<qint32, TKind> kinds = ExifKinds();
    kinds.merge(MovieKinds());
    kinds[100] = kinds[101] = TKind::Int;
    std::vector<qint32> tags;
    qsizetype pos = 0;
    auto u32 = [&] {
        const quint32 v = qFromLittleEndian<quint32>(ABody.constData() + pos);
        pos += 4;
        return v;
    };
    while (pos < ABody.size()) {
        const qint32 tag = static_cast<qint32>(u32());
        tags.push_back(tag);
        if (tag == 9000) {
            // The right side runs first and already moves pos past the length: with the length at
            // 4 and a value of 6, pos becomes 8 and then 14. The picture data is skipped unread.
            pos += u32();
            continue;
        }
        const auto kind = kinds.find(tag);
        if (kind == kinds.end()) {
            // The walk has to end here, since the size of an unknown tag's value is not known and
            // the next tag cannot be located.
            ADD_FAILURE() << "unknown tag " << tag;
            return tags;
        }
        switch (kind->second) {
        case TKind::Int: pos += 4; break;
        case TKind::Double: pos += 8; break;
        case TKind::Flag: pos += 1; break;
        case TKind::Text: pos += u32(); break;
        }
    }
    // A last value that claims more than is left puts pos beyond the end.
    EXPECT_EQ(pos, ABody.size());
    return tags;
}

TEST(VMCatalogCacheFormatTest, NewFileHeaderIsSignatureVersionAndZeros)
{
    const QByteArray head = VMCacheFileHeader();
    TBytes expected;
    // Thirteen characters are 26 bytes, padded to a field of 32; the version takes 4 and the zeros
    // fill up to 256.
    expected.Utf16(u"DIDODEDUDUDIR"_s).Raw(QByteArray(6, '\0')).I32(1).Raw(QByteArray(220, '\0'));
    EXPECT_EQ(head, expected.Data);
    EXPECT_EQ(head.size(), 256);
}

TEST(VMCatalogCacheFormatTest, HeaderCheckTakesTheSignatureWithoutCaseAndVersionOne)
{
    auto header = [](const QString& ASignature, qint32 AVersion) {
        TBytes b;
        b.Utf16(ASignature.left(16));
        b.Raw(QByteArray(32 - b.Data.size(), '\0')).I32(AVersion);
        return b.Data;
    };
    const struct
    {
        QByteArray Head;
        // 36 bytes, the signature field and the version, are enough to be accepted and 35 are not.
        // A signature one character short or long is refused, so the whole field is compared and
        // not just a prefix.
        bool Accepted;
    } cases[] = {
        {header(u"DIDODEDUDUDIR"_s, 1), true},
        {header(u"dIdOdEdUdUdIr"_s, 1), true},
        {header(u"DIDODEDUDUDIR"_s, 2), false},
        {header(u"DIDODEDUDUDI"_s, 1), false},
        {header(u"DIDODEDUDUDIRX"_s, 1), false},
        {header(u"DIDODEDUDUDIR"_s, 1).left(35), false},
        {QByteArray(256, '\0'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(VMIsCacheFileHeader(c.Head), c.Accepted) << c.Head.toHex().toStdString();
}

TEST(VMCatalogCacheFormatTest, BlankRecordBytes)
{
    // With no flags and no body the record ends with its header: 8 length bytes plus 4 + 20 + 8 +
    // 3 make 43 bytes for this path.
    const QByteArray record = VMEncodeCacheRecord(u"DCIM\\a.jpg"_s, 45000.25, false, false, false, {});
    EXPECT_EQ(record, Record(u"DCIM\\a.jpg"_s, 45000.25, 0, 0, 0, {}));
    // An empty path keeps its length field.
    EXPECT_EQ(VMEncodeCacheRecord(QString(), 1.0, false, false, false, {}), Record(QString(), 1.0, 0, 0, 0, {}));
}

TEST(VMCatalogCacheFormatTest, MovieRecordBytes)
{
    // Some fields stay at their defaults to show the rule for them: numbers and flags are written
    // even when zero, as 2004, 2008, 2015 and 2016 below, while empty texts such as 2001 and 2014
    // get no tag.
    TieMovieData movie;
    movie.FileFormat = u"mov"_s;
    movie.LengthSec = 12.5;
    movie.HasVideo = true;
    movie.SecondPos = 3;
    movie.Video.Codec = u"h264"_s;
    movie.Video.Width = 1920;
    movie.Video.Height = 1080;
    movie.Video.FPS = 29.97;
    movie.Video.Rotate = 90;  // not stored
    movie.Audio.Channels = 2;
    movie.ClipInfo[9].Value = u"v"_s;
    const QByteArray body = VMEncodeCacheBody(TVMExtType::extTypeMovie, 1920, 1080, nullptr, &movie, {});

    TBytes expected;
    expected.I32(100).I32(1920).I32(101).I32(1080);
    expected.Text(2000, u"mov"_s).I32(2002).F64(12.5).I32(2003).Byte(1).I32(2004).Byte(0).I32(2005).I32(3);
    expected.Text(2007, u"h264"_s).I32(2008).I32(0).I32(2009).I32(1920).I32(2010).I32(1080).I32(2011).F64(29.97);
    expected.I32(2015).I32(0).I32(2016).I32(0).I32(2017).I32(2);
    expected.Text(2037, u"v"_s);
    EXPECT_EQ(body, expected.Data);
    EXPECT_EQ(VMEncodeCacheRecord(u"m.mov"_s, 2.0, false, true, false, body), Record(u"m.mov"_s, 2.0, 0, 1, 0, expected.Data));
}

TEST(VMCatalogCacheFormatTest, PhotoBodyHoldsEveryExifFieldInTagOrderAndLeavesEmptyTextsOut)
{
    TieExifData exif;
    exif.Model = u"D750"_s;
    exif.Orientation = 6;
    exif.ISOSpeedRatings = {200, 400};
    exif.GPSDestDistance = 1.5;
    exif.GPSDateStamp = u"2024:01:02"_s;
    const QByteArray body = VMEncodeCacheBody(TVMExtType::extTypeJpeg, 4000, 3000, &exif, nullptr, {});
    const std::vector<qint32> tags = BodyTags(body);

    std::vector<qint32> expected{100, 101};
    // The map is ordered by tag, so this is also the expected order: every number, set or not, and
    // of the texts just the two filled above.
    for (const auto& [tag, kind] : ExifKinds())
        if (kind != TKind::Text || tag == 1002 || tag == 1118) expected.push_back(tag);
    EXPECT_EQ(tags, expected);

    TcaCacheValues values;
    values.Exif = std::make_unique<TieExifData>();
    // The decoder fills a record supplied by the caller and touches only fields whose tags occur,
    // so a value already there survives; callers that need defaults must pass a fresh record.
    values.Exif->Make = u"stale"_s;
    ASSERT_TRUE(VMDecodeCacheBody(body, false, values));
    EXPECT_EQ(values.ImageWidth, 4000);
    EXPECT_EQ(values.ImageHeight, 3000);
    EXPECT_EQ(values.Exif->Model, u"D750"_s);
    EXPECT_EQ(values.Exif->Orientation, 6);
    EXPECT_EQ(values.Exif->ISOSpeedRatings[1], 400);
    EXPECT_EQ(values.Exif->GPSDestDistance, 1.5);
    EXPECT_EQ(values.Exif->GPSDateStamp, u"2024:01:02"_s);
    EXPECT_EQ(values.Exif->Make, u"stale"_s);  // no tag 1001 was written
}

TEST(VMCatalogCacheFormatTest, OnlyImageAndMovieKindsGetAPixelSize)
{
    const struct
    {
        TVMExtType Kind;
        bool Size;
    } cases[] = {
        {TVMExtType::extTypeJpeg, true},  {TVMExtType::extTypeTiff, true},   {TVMExtType::extTypeBmp, true},
        {TVMExtType::extTypePng, true},   {TVMExtType::extTypeHeic, true},   {TVMExtType::extTypeRaw, true},
        {TVMExtType::extTypeMovie, true}, {TVMExtType::extTypeAudio, false}, {TVMExtType::extTypePDF, false},
        {TVMExtType::extTypeISO, false},
    };
    for (const auto& c : cases) {
        // Without EXIF, movie data or thumbnail the size tags are the only possible content, so an
        // empty body means the kind gets none.
        const QByteArray body = VMEncodeCacheBody(c.Kind, 10, 20, nullptr, nullptr, {});
        EXPECT_EQ(body.isEmpty(), !c.Size) << static_cast<int>(c.Kind);
    }
}

TEST(VMCatalogCacheFormatTest, ThumbnailIsAJpegReadOnlyWhenWanted)
{
    TIEBitmap thumb(32, 24);
    thumb.Fill(qRgb(200, 30, 30));
    TImageEnIO io(&thumb);
    const QByteArray jpeg = io.EncodeJpeg();
    ASSERT_FALSE(jpeg.isEmpty());
    TieExifData exif;
    exif.Make = u"Canon"_s;
    const QByteArray body = VMEncodeCacheBody(TVMExtType::extTypeJpeg, 640, 480, &exif, nullptr, jpeg);
    ASSERT_EQ(BodyTags(body).back(), 9000);
    EXPECT_TRUE(body.endsWith(TBytes().I32(9000).U32(static_cast<quint32>(jpeg.size())).Raw(jpeg).Data));

    // The same body is decoded both ways: unwanted thumbnail data is stepped over, and the other
    // values must still arrive.
    for (bool want : {true, false}) {
        TcaCacheValues values;
        values.Exif = std::make_unique<TieExifData>();
        ASSERT_TRUE(VMDecodeCacheBody(body, want, values));
        EXPECT_EQ(values.Thumbnail != nullptr, want);
        if (want) {
            EXPECT_EQ(values.Thumbnail->Size(), QSize(32, 24));
        }
        EXPECT_EQ(values.ImageWidth, 640);
        EXPECT_EQ(values.Exif->Make, u"Canon"_s);
    }
}

// A file image: the header, then the records.
QByteArray FileOf(std::initializer_list<QByteArray> ARecords)
{
    QByteArray file = VMCacheFileHeader();
    for (const QByteArray& r : ARecords) file += r;
    return file;
}

struct TWalk
{
    // False when the walk stopped before the end of the file; Entries then holds the records in
    // front of the damage.
    bool Intact;
    std::vector<std::unique_ptr<TcaCache>> Entries;
};

TWalk Walk(QByteArray AFile)
{
    QBuffer buffer(&AFile);
    buffer.open(QIODevice::ReadOnly);
    TWalk walk;
    walk.Intact = VMWalkCacheRecords(&buffer, AFile.size(), walk.Entries);
    return walk;
}

TEST(VMCatalogCacheFormatTest, WalkIndexesRecordsAndStopsAtDamage)
{
    const QByteArray first = Record(u"a.jpg"_s, 1.5, 1, 0, 1, TBytes().I32(100).I32(7).Data);
    const QByteArray second = Record(u"b.jpg"_s, 2.5, 0, 0, 0, {});
    const QByteArray clean = FileOf({first, second});

    const TWalk ok = Walk(clean);
    ASSERT_TRUE(ok.Intact);
    ASSERT_EQ(ok.Entries.size(), 2u);
    const TcaCache& a = *ok.Entries[0];
    EXPECT_EQ(a.RelativePath(), u"a.jpg"_s);
    EXPECT_EQ(a.FileDate(), 1.5);
    EXPECT_TRUE(a.HasExif());
    EXPECT_FALSE(a.HasMovieData());
    EXPECT_TRUE(a.HasThumbnail());
    EXPECT_EQ(a.StartPos(), 256);
    // 256 for the file header, 8 for the two lengths and 25 for the record header, so the body
    // begins at 289.
    EXPECT_EQ(a.BodyStartPos(), 256 + 8 + 25);
    EXPECT_EQ(a.Size(), static_cast<quint32>(first.size()));
    EXPECT_EQ(a.BodySize(), 8u);
    EXPECT_FALSE(a.IsBlank());
    EXPECT_TRUE(ok.Entries[1]->IsBlank());
    EXPECT_EQ(ok.Entries[1]->StartPos(), 256 + first.size());

    // Overwrites the two lengths of the second record, which has 8 + 25 = 33 bytes, and leaves the
    // first one intact in front of it. A record length of 21 fits in the file, so in those cases
    // the header length alone is what stops the walk.
    auto withLengths = [&](quint32 ARecordLen, quint32 AHeaderLen) {
        QByteArray bad = second;
        qToLittleEndian(ARecordLen, bad.data());
        qToLittleEndian(AHeaderLen, bad.data() + 4);
        return FileOf({first, bad});
    };
    const struct
    {
        const char* Name;
        QByteArray File;
        // Entries that must survive: damage costs the broken record and what follows, not the ones
        // before it. Fewer than 8 stray bytes cannot hold the two lengths.
        size_t Kept;
    } damaged[] = {
        {"cache_stray_1_byte", clean + QByteArray(1, '\0'), 2},
        {"cache_stray_3_bytes", clean + QByteArray(3, '\x7f'), 2},
        {"cache_stray_7_bytes", clean + QByteArray(7, '\0'), 2},
        {"cache_record_past_end", withLengths(static_cast<quint32>(second.size()), 21), 1},
        {"cache_length_near_4g", withLengths(0xFFFFFFF8u, 21), 1},
        {"cache_header_length_zero", withLengths(21, 0), 1},
        {"cache_header_length_above_record", withLengths(21, 22), 1},
        {"cache_header_length_near_4g", withLengths(21, 0xFFFFFFFFu), 1},
        {"cache_truncated_first_record", FileOf({first.left(first.size() - 1)}), 0},
    };
    for (const auto& c : damaged) {
        const TWalk w = Walk(c.File);
        EXPECT_FALSE(w.Intact) << c.Name;
        EXPECT_EQ(w.Entries.size(), c.Kept) << c.Name;
    }
    // A file without records ends exactly at its header, which is not damage.
    EXPECT_TRUE(Walk(VMCacheFileHeader()).Intact);
    EXPECT_TRUE(Walk(VMCacheFileHeader()).Entries.empty());
}

// A record length whose record size (length + 8) does not fit 32 bits is damage, also in a
// file large enough to hold it.
TEST(VMCatalogCacheFormatTest, ARecordLengthThatWrapsTheRecordSizeIsDamage)
{
    const QByteArray first = Record(u"a.jpg"_s, 1.5, 0, 0, 0, {});
    // Added to 8 in 32 bits these give 0, 2 and 7, sizes that would look small and valid.
    for (quint32 length : {0xFFFFFFF8u, 0xFFFFFFFAu, 0xFFFFFFFFu}) {
        QByteArray crafted = Record(u"b.jpg"_s, 2.5, 0, 0, 0, {});
        qToLittleEndian(length, crafted.data());
        QByteArray file = FileOf({first, crafted});
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        std::vector<std::unique_ptr<TcaCache>> entries;
        // The claimed file size of 8 GiB exceeds the true one, so even a record of about 4 GiB
        // lies within the bounds and only a check of the sum can refuse it.
        EXPECT_FALSE(VMWalkCacheRecords(&buffer, qint64(1) << 33, entries)) << length;
        ASSERT_EQ(entries.size(), 1u) << length << " size " << entries.back()->Size();
        EXPECT_EQ(entries[0]->Size(), quint32(first.size()));
    }
}

TEST(VMCatalogCacheFormatTest, PathLengthPastTheHeaderLeavesThePathEmpty)
{
    // Path length 200 in a 19-byte header: the date and flags follow the length field.
    const QByteArray header = TBytes().U32(200).F64(3.25).Byte(1).Byte(1).Byte(0).Raw("xx").Data;
    const QByteArray record = TBytes().U32(static_cast<quint32>(header.size())).U32(static_cast<quint32>(header.size())).Raw(header).Data;
    const TWalk w = Walk(FileOf({record}));
    // A bad path length is not damage to the file: the record's own lengths are sound and still
    // lead to its end.
    ASSERT_TRUE(w.Intact);
    ASSERT_EQ(w.Entries.size(), 1u);
    EXPECT_TRUE(w.Entries[0]->RelativePath().isEmpty());
    EXPECT_EQ(w.Entries[0]->FileDate(), 3.25);
    EXPECT_TRUE(w.Entries[0]->HasExif());
    EXPECT_TRUE(w.Entries[0]->HasMovieData());

    // A header too short for its date keeps the defaults, and reads nothing beyond it.
    const QByteArray tiny = TBytes().U32(6).U32(6).U32(2).Utf16(u"z"_s).I32(100).I32(5).Data;
    // The header's 6 bytes hold just the path length and one character. The 8 bytes behind it lie
    // where a date would be read, but belong to no header; as lengths 100 and 5 they run past the
    // end, so one entry remains.
    const TWalk t = Walk(FileOf({tiny}));
    ASSERT_EQ(t.Entries.size(), 1u);
    EXPECT_EQ(t.Entries[0]->RelativePath(), u"z"_s);
    EXPECT_FALSE(t.Entries[0]->HasExif());
}

TEST(VMCatalogCacheFormatTest, HostileBodiesFailTheDecoding)
{
    // A thumbnail far larger than any thumbnail (a small file: 5000 x 8 of one colour).
    TIEBitmap wide(5000, 8);
    wide.Fill(qRgb(10, 20, 30));
    TImageEnIO wideIO(&wide);
    // This is a valid JPEG, so its dimensions are the only reason for the refusal below.
    const QByteArray wideJpeg = wideIO.EncodeJpeg();
    ASSERT_FALSE(wideJpeg.isEmpty());
    const struct
    {
        const char* Name;
        QByteArray Body;
        // Whether the caller supplies a record for EXIF values; a valid EXIF tag with nowhere to
        // go fails the decoding.
        bool WithExif;
        // True also for data that is odd but can be stepped over: a thumbnail that is no JPEG is
        // dropped, and an odd text length loses its last byte.
        bool Decoded;
    } cases[] = {
        {"cache_tag_2006", TBytes().I32(2006).I32(0).Data, true, false},
        {"cache_tag_unknown", TBytes().I32(100).I32(1).I32(4242).Data, true, false},
        {"cache_exif_without_record", TBytes().I32(1003).I32(1).Data, false, false},
        {"cache_tag_cut", TBytes().I32(100).I32(1).Raw(QByteArray("\x65\x00", 2)).Data, true, false},
        {"cache_int_cut", TBytes().I32(100).Raw("\x01\x02").Data, true, false},
        {"cache_double_cut", TBytes().I32(1004).Raw("\x01\x02\x03\x04").Data, true, false},
        {"cache_flag_cut", TBytes().I32(2003).Data, true, false},
        // The bytes after the cut length would read as a valid tag: still a failure.
        {"cache_text_past_body", TBytes().I32(1001).U32(0xFFFFFFF0u).I32(1003).I32(8).Data, true, false},
        {"cache_thumbnail_past_body", TBytes().I32(9000).U32(100).Raw("\xff\xd8").Data, true, false},
        {"cache_thumbnail_not_jpeg", TBytes().I32(9000).U32(3).Raw("abc").Data, true, true},
        {"cache_thumbnail_too_large", TBytes().I32(9000).U32(quint32(wideJpeg.size())).Raw(wideJpeg).Data, true, false},
        {"cache_odd_utf16_length", TBytes().I32(1001).U32(3).Raw(QByteArray("A\0B", 3)).I32(1003).I32(8).Data, true, true},
        {"cache_empty_body", QByteArray(), false, true},
    };
    for (const auto& c : cases) {
        TcaCacheValues values;
        if (c.WithExif) values.Exif = std::make_unique<TieExifData>();
        // Supplied in every case, so the cut flag of tag 2003 fails for its missing byte and not
        // for a missing movie record.
        values.Movie = std::make_unique<TieMovieData>();
        EXPECT_EQ(VMDecodeCacheBody(c.Body, true, values), c.Decoded) << c.Name;
        if (c.Decoded) {
            EXPECT_FALSE(values.Thumbnail) << c.Name;
        }
    }
    TcaCacheValues odd;
    odd.Exif = std::make_unique<TieExifData>();
    ASSERT_TRUE(VMDecodeCacheBody(TBytes().I32(1001).U32(3).Raw(QByteArray("A\0B", 3)).I32(1003).I32(8).Data, false, odd));
    EXPECT_EQ(odd.Exif->Make, u"A"_s);
    // Tag 1003 is read correctly only if all 3 text bytes were stepped over, although just 2 of
    // them make a character.
    EXPECT_EQ(odd.Exif->Orientation, 8);
}

}  // namespace
