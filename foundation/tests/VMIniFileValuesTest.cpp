/*
 * Checks how TVMIniFile turns typed values into stored text and back, and which stored texts make
 * a read fall back to the caller's default. Write tests store a value and look at the raw text,
 * while read tests plant a text in a fresh document and call the typed reader with a default that
 * reveals a refusal. Number texts depend on the process locale, so tests that rely on a decimal
 * sign set one first. The printer tests replace the process-wide printer object for their duration
 * and need that replacement in place before they call the document.
 */
#include "VMIniFile.h"

#include "VERarDateTime.h"
#include "VMLogCapture.h"
#include "VMProperties.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Section and key shared by the tests. Loops use a new document for each case, or overwrite this
// one key, so an earlier case cannot supply a later result.
const QString S = u"S"_s;
const QString K = u"K"_s;

// A document holding one stored text under [S] K.
struct Stored
{
    // The text goes in through WriteString, so malformed values can be planted that a typed writer
    // would not produce. As a temporary, the document lives until the end of the full expression,
    // long enough for the chained read.
    explicit Stored(const QString& AText) { Ini.WriteString(S, K, AText); }
    TVMIniFile Ini;
};

// Returns the stored text without typed conversion. The visible default separates a missing key
// from a key with an empty value, which comes back as an empty string.
QString text(TVMIniFile& AIni, const QString& AKey = K)
{
    return AIni.ReadString(S, AKey, u"<none>"_s);
}

// Builds expected values through the library's own conversion, so they can be compared with read
// results by exact equality. Omitted time parts mean midnight.
TDateTime dateTime(int Y, int M, int D, int h = 0, int m = 0, int s = 0)
{
    return VMQDateTimeToDateTime(QDateTime(QDate(Y, M, D), QTime(h, m, s)));
}

// Searches the captured messages for a fragment, so a check does not depend on the rest of the
// wording or on how many messages there are.
bool logged(const VMLogCapture& ALog, const QString& APart)
{
    return ALog.Messages().join(u'\n').contains(APart);
}

}  // namespace

// --- Numbers and Booleans -----------------------------------------------------------------------

TEST(VMIniFileValues, BooleanTexts)
{
    TVMIniFile ini;
    ini.WriteBoolean(S, K, true);
    EXPECT_EQ(text(ini), u"1"_s);
    EXPECT_TRUE(ini.ReadBoolean(S, K, false));
    ini.WriteBoolean(S, K, false);
    EXPECT_EQ(text(ini), u"0"_s);

    // Two defaults are needed to tell a parsed value from a fallback: "0" gives false under both,
    // while "yes" gives whatever default was passed.
    struct Case
    {
        // This member hides the type Stored only inside Case. The loop below still names the type
        // when it builds a document.
        QString Stored;
        bool WithDefaultFalse, WithDefaultTrue;
    };
    // Numeric texts count as true when they are not zero, fractions included, so "0.5" is true and
    // "0.0" is false. Hexadecimal is not accepted here, although ReadInteger accepts it, and "NAN"
    // also falls back.
    const Case cases[] = {
        {u"TRUE"_s, true, true},  {u"true"_s, true, true},   {u"tRuE"_s, true, true},
        {u"1"_s, true, true},     {u"2"_s, true, true},      {u"-1"_s, true, true},
        {u"0.5"_s, true, true},   {u"0"_s, false, false},    {u"0.0"_s, false, false},
        {u"FALSE"_s, false, false}, {u"false"_s, false, false}, {u"yes"_s, false, true},
        {u""_s, false, true},     {u"0x1"_s, false, true},    {u"NAN"_s, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored.toStdString());
        Stored s(c.Stored);
        EXPECT_EQ(s.Ini.ReadBoolean(S, K, false), c.WithDefaultFalse);
        EXPECT_EQ(s.Ini.ReadBoolean(S, K, true), c.WithDefaultTrue);
    }
}

TEST(VMIniFileValues, IntegerTexts)
{
    // ReadByte takes only 1 to 255; a stored 0 reads as the default.
    const std::pair<QString, int> bytes[] = {
        {u"1"_s, 1}, {u"255"_s, 255}, {u"0"_s, 77}, {u"256"_s, 77}, {u"-1"_s, 77}, {u"0xFF"_s, 255}, {u"x"_s, 77},
    };
    for (const auto& [stored, expected] : bytes) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_EQ(Stored(stored).Ini.ReadByte(S, K, 77), expected);
    }
    // A written zero does not survive the round trip through ReadByte: the text is there, but the
    // reader returns the default. Only a default of 0 would give 0 back.
    TVMIniFile ini;
    ini.WriteByte(S, K, 0);
    EXPECT_EQ(ini.ReadByte(S, K, 255), 255);

    // Decimal texts must fit the signed range, whereas hexadecimal ones are taken as a 32-bit
    // pattern. So 2147483648 is refused, 0xFFFFFFFF becomes -1, and 0x100000000 needs a 33rd bit
    // and is refused. The default -7 is not a valid result of any listed text, so it marks a
    // refusal.
    const std::pair<QString, qint32> integers[] = {
        {u"12"_s, 12},
        {u"-12"_s, -12},
        {u"0x1F"_s, 31},
        {u"0X7fffffff"_s, 2147483647},
        {u"0xFFFFFFFF"_s, -1},  // hexadecimal digits fill the 32 bits
        {u"$10"_s, 16},
        {u"2147483647"_s, 2147483647},
        {u"-2147483648"_s, std::numeric_limits<qint32>::min()},
        {u"2147483648"_s, -7},
        {u"0x100000000"_s, -7},
        {u"0x"_s, -7},
        {u"12abc"_s, -7},
        {u"1.0"_s, -7},
    };
    for (const auto& [stored, expected] : integers) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_EQ(Stored(stored).Ini.ReadInteger(S, K, -7), expected);
    }

    // Zero is an ordinary value here, unlike in ReadByte. A negative text is refused rather than
    // wrapped round to a large unsigned number.
    const std::pair<QString, quint32> cardinals[] = {
        {u"0"_s, 0}, {u"4294967295"_s, 4294967295u}, {u"4294967296"_s, 9}, {u"-1"_s, 9}, {u"0xFFFFFFFF"_s, 4294967295u},
    };
    for (const auto& [stored, expected] : cardinals) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_EQ(Stored(stored).Ini.ReadCardinal(S, K, 9), expected);
    }

    // The two limits must be read exactly, and one past the maximum gives the default instead of a
    // clamped or wrapped value.
    const std::pair<QString, qint64> int64s[] = {
        {u"9223372036854775807"_s, std::numeric_limits<qint64>::max()},
        {u"-9223372036854775808"_s, std::numeric_limits<qint64>::min()},
        {u"9223372036854775808"_s, 5},
        {u"0x7FFFFFFFFFFFFFFF"_s, std::numeric_limits<qint64>::max()},
        {u"abc"_s, 5},
    };
    for (const auto& [stored, expected] : int64s) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_EQ(Stored(stored).Ini.ReadInt64(S, K, 5), expected);
    }

    // Integers are written as plain decimal, whatever notation the readers accept. Each write
    // replaces the text left by the one before.
    ini.WriteInteger(S, K, -42);
    EXPECT_EQ(text(ini), u"-42"_s);
    ini.WriteCardinal(S, K, 4294967295u);
    EXPECT_EQ(text(ini), u"4294967295"_s);
    ini.WriteInt64(S, K, std::numeric_limits<qint64>::min());
    EXPECT_EQ(text(ini), u"-9223372036854775808"_s);
}

TEST(VMIniFileValues, ExtendedInTheGeneralFormat)
{
    // The decimal sign follows the locale, so the expected texts with a point hold only while this
    // scope is active.
    TVMLocaleScope locale(QLocale::c());
    // The format keeps 15 significant digits: 123456789012345 stays plain, while 1e15 needs a
    // sixteenth digit and switches to an exponent. On the small side 0.00001 stays plain and
    // 0.0000015 becomes 1.5E-6. The exponent has no plus sign or leading zeros.
    const std::pair<double, QString> cases[] = {
        {0, u"0"_s},
        {1.5, u"1.5"_s},
        {-2.25, u"-2.25"_s},
        {0.1, u"0.1"_s},
        {1.0 / 3.0, u"0.333333333333333"_s},
        {100, u"100"_s},
        {123456789012345.0, u"123456789012345"_s},
        {1e15, u"1E15"_s},
        {1e20, u"1E20"_s},
        {0.00001, u"0.00001"_s},
        {0.0000015, u"1.5E-6"_s},
        {-1.25e-10, u"-1.25E-10"_s},
    };
    TVMIniFile ini;
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        ini.WriteExtended(S, K, value);
        EXPECT_EQ(text(ini), expected);
        // Fifteen digits cannot restore every double, so the tolerance is relative to the value.
        // One third comes back off by about 3.3E-16, within the allowed 3.3E-15. For 0 the
        // tolerance is 0, so that case must match exactly.
        EXPECT_NEAR(ini.ReadExtended(S, K, 99), value, std::fabs(value) * 1e-14);
    }
    // Under this locale a comma is not a decimal sign, and the text is refused as a whole rather
    // than read as 1. A number too large for a double is refused too, not turned into infinity.
    EXPECT_EQ(Stored(u"1,5"_s).Ini.ReadExtended(S, K, 99), 99);
    EXPECT_EQ(Stored(u"abc"_s).Ini.ReadExtended(S, K, 99), 99);
    EXPECT_EQ(Stored(u"1e999"_s).Ini.ReadExtended(S, K, 99), 99);
    ini.WriteExtended(S, K, std::numeric_limits<double>::quiet_NaN());
    // NaN is unequal to itself, so an equality check could not confirm that it survived the round
    // trip.
    EXPECT_TRUE(std::isnan(ini.ReadExtended(S, K, 99)));
}

TEST(VMIniFileValues, ExtendedFollowsTheProcessNumberFormat)
{
    // The same value is stored differently under another locale, so the text is tied to the number
    // format in force when it was written. Here "1.5" gives the default, just as "1,5" does under
    // the C locale above.
    TVMLocaleScope locale(QLocale(QLocale::German, QLocale::Germany));
    TVMIniFile ini;
    ini.WriteExtended(S, K, 1.5);
    EXPECT_EQ(text(ini), u"1,5"_s);
    EXPECT_EQ(ini.ReadExtended(S, K, 0), 1.5);
    EXPECT_EQ(Stored(u"1.5"_s).Ini.ReadExtended(S, K, 7), 7);
}

// --- Dates -------------------------------------------------------------------------------------

TEST(VMIniFileValues, DateTimeTexts)
{
    TVMIniFile ini;
    ini.WriteDateTime(S, K, dateTime(2020, 1, 2, 3, 4, 5));
    EXPECT_EQ(text(ini), u"2020/01/02 03:04:05"_s);
    EXPECT_EQ(ini.ReadDateTime(S, K, 0), dateTime(2020, 1, 2, 3, 4, 5));

    // Writing a date that is not a number stores nothing at all: even the section is not created.
    ini.WriteDateTime(u"Other"_s, K, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(ini.SectionExists(u"Other"_s));

    const double dflt = 12345.5;
    // Era years are converted by offset: 平成31年 is 1988 + 31 = 2019, 昭和64年 is 1925 + 64 = 1989, and
    // 元年 means year 1. Full-width digits are accepted, and so are times written with 時 and 分. For
    // 令和5年1月2日 only "512" is left after filtering, which is no date, whereas 令和 2023/01/02 keeps a
    // complete one.
    const std::pair<QString, TDateTime> cases[] = {
        {u"2020/01/02"_s, dateTime(2020, 1, 2)},
        {u"2019/12/31 23:59:59"_s, dateTime(2019, 12, 31, 23, 59, 59)},
        {u"平成31年4月30日"_s, dateTime(2019, 4, 30)},
        {u"平成元年1月8日"_s, dateTime(1989, 1, 8)},
        {u"昭和64年1月7日 12:30:15"_s, dateTime(1989, 1, 7, 12, 30, 15)},
        {u"大正１５年１２月２４日"_s, dateTime(1926, 12, 24)},
        {u"明治45年7月29日 9時5分"_s, dateTime(1912, 7, 29, 9, 5)},
        // An era date before the era began does not parse; neither do its kept digits.
        {u"平成1年1月7日"_s, dflt},
        // 令和 is no trigger: only the digits, blanks, "/" and ":" are parsed.
        {u"令和5年1月2日"_s, dflt},
        {u"令和 2023/01/02"_s, dateTime(2023, 1, 2)},
        {u"作成 2021/03/04 05:06:07"_s, dateTime(2021, 3, 4, 5, 6, 7)},
        {u"not a date"_s, dflt},
        {u"2020/13/01"_s, dflt},
        {u""_s, dflt},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_EQ(Stored(stored).Ini.ReadDateTime(S, K, dflt), expected);
    }
    EXPECT_EQ(ini.ReadDateTime(u"Missing"_s, K, dflt), dflt);
}

// --- Colours and rectangles -----------------------------------------------------------------------

TEST(VMIniFileValues, ColorTexts)
{
    TVMIniFile ini;
    // Colours are stored as their 32-bit pattern in eight upper-case digits. -16777211 is 2^32 -
    // 16777211 = 4278190085 unsigned, which is FF000005, and reading restores the sign.
    ini.WriteColor(S, K, -16777211);
    EXPECT_EQ(text(ini), u"0xFF000005"_s);
    EXPECT_EQ(ini.ReadColor(S, K, 0), -16777211);
    ini.WriteColor(S, K, 255);
    EXPECT_EQ(text(ini), u"0x000000FF"_s);
    EXPECT_EQ(ini.ReadColor(S, K, 0), 255);

    struct Case
    {
        QString Stored;
        TColor Expected;
        bool Logs;
    };
    // Reading starts at the third character whatever the first two are, so "12345678" yields
    // 345678, and "clRed" fails on "Red". An empty value gives the default silently, while a text
    // without usable digits also logs a message.
    const Case cases[] = {
        {u"12345678"_s, 0x345678, false},  // the first two characters are skipped unseen
        {u"0xff00ff"_s, 0xFF00FF, false},
        {u"0x00000001FF"_s, 1, false},     // only 8 digits are read
        {u""_s, 42, false},
        {u"0x"_s, 42, true},
        {u"0xZZ"_s, 42, true},
        {u"clRed"_s, 42, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored.toStdString());
        // A new capture for each case keeps a message from an earlier text from satisfying this
        // check. It has to exist before the read that may log.
        VMLogCapture log;
        EXPECT_EQ(Stored(c.Stored).Ini.ReadColor(S, K, 42), c.Expected);
        EXPECT_EQ(logged(log, u"not a colour"_s), c.Logs);
    }
}

TEST(VMIniFileValues, RectTexts)
{
    TVMIniFile ini;
    ini.WriteRect(S, K, TRect{-1, 2, 300, 4000});
    EXPECT_EQ(text(ini), u"-1,2,300,4000"_s);

    const TRect dflt{9, 9, 9, 9};
    struct Case
    {
        QString Stored;
        TRect Expected;
        bool Logs;
    };
    // A leading blank in a piece is accepted but a trailing one is not. Exactly four pieces must
    // remain after empty ones are dropped. A malformed text gives the default quietly; only a
    // well-formed number that is too large is logged.
    const Case cases[] = {
        {u"-1,2,300,4000"_s, {-1, 2, 300, 4000}, false},
        {u"1,,2,3,4"_s, {1, 2, 3, 4}, false},  // empty pieces are dropped
        {u"1, 2,3,$10"_s, {1, 2, 3, 16}, false},
        {u"1,2,3"_s, dflt, false},
        {u"1,2,3,x"_s, dflt, false},
        {u"1,2,3,4,5"_s, dflt, false},
        {u"1,2,3,4 "_s, dflt, false},
        {u"1,2,3,99999999999"_s, dflt, true},  // beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored.toStdString());
        VMLogCapture log;
        const TRect r = Stored(c.Stored).Ini.ReadRect(S, K, dflt);
        // Comparing arrays checks the four edges at once. The extra parentheses keep the commas
        // inside the braces from splitting the macro's arguments.
        EXPECT_EQ((std::array{r.Left, r.Top, r.Right, r.Bottom}),
                  (std::array{c.Expected.Left, c.Expected.Top, c.Expected.Right, c.Expected.Bottom}));
        EXPECT_EQ(logged(log, u"32 bits"_s), c.Logs);
    }
}

// --- Streams -------------------------------------------------------------------------------------

TEST(VMIniFileValues, StreamsAsHexadecimal)
{
    TVMIniFile ini;
    QBuffer source;
    // The length is passed because the data begins with a zero byte, which would otherwise end the
    // literal at once.
    source.setData(QByteArray("\x00\x01\xAB\xFF", 4));
    source.open(QIODevice::ReadOnly);
    // Writing starts at the stream's current position, so the leading 00 does not appear in the
    // stored text.
    source.seek(1);
    ini.WriteStream(S, K, &source);
    EXPECT_EQ(text(ini), u"01ABFF"_s);
    EXPECT_EQ(source.pos(), 1);  // a memory stream is read in place

    QBuffer target;
    target.open(QIODevice::ReadWrite);
    // Leaves the position at 2, so the decoded bytes must land after "xy". The position afterwards
    // is still 2: a buffer is filled in place, without moving it past the new data.
    target.write("xy");
    EXPECT_EQ(ini.ReadStream(S, K, &target), 3);
    EXPECT_EQ(target.data(), QByteArray("xy\x01\xAB\xFF"));
    EXPECT_EQ(target.pos(), 2);

    // Decoding stops at the first pair that is not hexadecimal; an odd digit is ignored.
    const std::pair<QString, QByteArray> cases[] = {
        {u"0a0B0"_s, QByteArray("\x0A\x0B")},
        {u"01zz02"_s, QByteArray("\x01")},
        {u"zz"_s, QByteArray()},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.toStdString());
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        EXPECT_EQ(Stored(stored).Ini.ReadStream(S, K, &out), expected.size());
        EXPECT_EQ(out.data(), expected);
    }

    // An empty stream stores an empty value, which reads as nothing.
    QBuffer empty;
    empty.open(QIODevice::ReadWrite);
    ini.WriteStream(S, u"Empty"_s, &empty);
    EXPECT_TRUE(ini.KeyExists(S, u"Empty"_s));
    EXPECT_EQ(text(ini, u"Empty"_s), QString());
    // Even from the start of a filled buffer, reading an empty value neither overwrites nor
    // truncates: the five earlier bytes remain.
    target.seek(0);
    EXPECT_EQ(ini.ReadStream(S, u"Empty"_s, &target), 0);
    EXPECT_EQ(target.data().size(), 5);
}

TEST(VMIniFileValues, StreamsOtherThanMemoryMove)
{
    VMTestDir dir;
    QFile file(dir.Write(u"bytes.bin"_s, "\x10\x20\x30"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // As with the buffer, only the bytes from the current position on are stored. Here, however,
    // the position moves to the end of what was read, from 1 to 3.
    file.seek(1);
    TVMIniFile ini;
    ini.WriteStream(S, K, &file);
    EXPECT_EQ(text(ini), u"2030"_s);
    EXPECT_EQ(file.pos(), 3);

    ini.WriteString(S, K, u"AABB"_s);
    // The two bytes go in at position 3, where the previous write left the file, so they extend it
    // and move the position to 5. A caller that wants to read them must seek back first, as done
    // below.
    EXPECT_EQ(ini.ReadStream(S, K, &file), 2);
    EXPECT_EQ(file.pos(), 5);
    file.seek(0);
    EXPECT_EQ(file.readAll(), QByteArray("\x10\x20\x30\xAA\xBB"));
}

// --- Arrays --------------------------------------------------------------------------------------

TEST(VMIniFileValues, ArrayForm)
{
    TVMIniFile ini;
    // Elements are stored as K.0, K.1 and so on, with the length in K.Count. The shorter second
    // write replaces elements 0 to 2 and the count, but does not delete K.3 and K.4.
    ini.WriteStringArray(S, K, {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s});
    ini.WriteStringArray(S, K, {u"x"_s, u""_s, u"z"_s});
    // The longer array's tail stays in the file; reads take Count elements.
    EXPECT_TRUE(ini.KeyExists(S, u"K.3"_s));
    EXPECT_TRUE(ini.KeyExists(S, u"K.4"_s));
    EXPECT_EQ(text(ini, u"K.Count"_s), u"3"_s);
    EXPECT_EQ(ini.ReadStringArray(S, K, {}), (QStringList{u"x"_s, u""_s, u"z"_s}));
    EXPECT_TRUE(ini.KeyOfArrayExists(S, K));

    // Fall-backs: the default's element, or empty beyond the default.
    TVMIniFile sparse;
    // The count says 4 but only element 3 exists. Elements 0 and 1 come from the default, element
    // 2 lies past its end and becomes empty, and element 3 is the stored text.
    sparse.WriteString(S, u"K.Count"_s, u"4"_s);
    sparse.WriteString(S, u"K.3"_s, u"three"_s);
    EXPECT_EQ(sparse.ReadStringArray(S, K, {u"d0"_s, u"d1"_s}), (QStringList{u"d0"_s, u"d1"_s, u""_s, u"three"_s}));
    EXPECT_EQ(sparse.ReadStringArray(u"Missing"_s, K, {u"d0"_s}), QStringList{u"d0"_s});
    // Without a count the default's length is used.
    EXPECT_EQ(sparse.ReadStringArray(S, u"None"_s, {u"d0"_s}), QStringList{u"d0"_s});
}

TEST(VMIniFileValues, NumericArrays)
{
    TVMIniFile ini;
    ini.WriteIntegerArray(S, u"I"_s, {-1, 0, 2147483647});
    EXPECT_EQ(text(ini, u"I.0"_s), u"-1"_s);
    EXPECT_EQ(ini.ReadIntegerArray(S, u"I"_s, {}), (QList<qint32>{-1, 0, 2147483647}));

    ini.WriteInt64Array(S, u"L"_s, {std::numeric_limits<qint64>::min(), 5});
    EXPECT_EQ(ini.ReadInt64Array(S, u"L"_s, {}), (QList<qint64>{std::numeric_limits<qint64>::min(), 5}));

    // Stored 0 is a value for ReadCardinal but the fall-back for array elements.
    ini.WriteCardinalArray(S, u"C"_s, {0, 4294967295u, 7});
    EXPECT_EQ(ini.ReadCardinal(S, u"C.0"_s, 9), 0u);
    // The stored 0 in the first place gives way to the default's 11, so a zero element survives
    // only where the fallback is zero too. The third element has no default but does not need one.
    EXPECT_EQ(ini.ReadCardinalArray(S, u"C"_s, {11, 12}), (QList<quint32>{11, 4294967295u, 7}));

    // The explicit length keeps the leading zero byte. Elements are stored as decimal numbers, not
    // as the hexadecimal text used for streams.
    ini.WriteByteArray(S, u"B"_s, QByteArray("\x00\x01\xFF", 3));
    EXPECT_EQ(text(ini, u"B.2"_s), u"255"_s);
    // The stored 0 in the first place is replaced by the default's 0x63, as with the cardinals.
    EXPECT_EQ(ini.ReadByteArray(S, u"B"_s, QByteArray("\x63", 1)), QByteArray("\x63\x01\xFF", 3));

    // Element texts that do not convert take the fall-back.
    TVMIniFile mixed;
    // Each element falls back on its own: 0x10 is read as 16, while "bad" and the empty text take
    // the defaults at their own index, 2 and 3.
    mixed.WriteString(S, u"I.Count"_s, u"3"_s);
    mixed.WriteString(S, u"I.0"_s, u"0x10"_s);
    mixed.WriteString(S, u"I.1"_s, u"bad"_s);
    mixed.WriteString(S, u"I.2"_s, u""_s);
    EXPECT_EQ(mixed.ReadIntegerArray(S, u"I"_s, {1, 2, 3}), (QList<qint32>{16, 2, 3}));
}

TEST(VMIniFileValues, DamagedArrayCountsGiveTheDefault)
{
    for (const QString& count : {u"-1"_s, u"2000000000"_s}) {
        SCOPED_TRACE(count.toStdString());
        VMLogCapture log;
        TVMIniFile ini;
        ini.WriteString(S, u"K.Count"_s, count);
        ini.WriteString(S, u"K.0"_s, u"x"_s);
        EXPECT_EQ(ini.ReadStringArray(S, K, {u"d"_s}), QStringList{u"d"_s});
        EXPECT_EQ(ini.ReadIntegerArray(S, K, {1, 2}), (QList<qint32>{1, 2}));
        QStringList list{u"keep"_s};
        ini.ReadStringList(S, K, &list);
        EXPECT_EQ(list, QStringList{u"keep"_s});
        EXPECT_TRUE(logged(log, u"not a usable element count"_s));
    }
}

TEST(VMIniFileValues, StringLists)
{
    TVMIniFile ini;
    const QStringList written{u"one"_s, u"two"_s};
    ini.WriteStringList(S, K, &written);
    // Starts longer than the stored list, to show that reading replaces the contents instead of
    // appending or leaving old2 behind.
    QStringList list{u"old0"_s, u"old1"_s, u"old2"_s};
    ini.ReadStringList(S, K, &list);
    EXPECT_EQ(list, written);

    // With nothing stored, the list passed in acts as the default and is left as it was.
    QStringList untouched{u"a"_s};
    ini.ReadStringList(u"Missing"_s, K, &untouched);
    EXPECT_EQ(untouched, QStringList{u"a"_s});

    // Runs an action and returns the text of the exception it throws. Without an exception the
    // result is empty, which fails the comparisons below.
    auto message = [](const std::function<void()>& AAction) {
        try {
            AAction();
        } catch (const EVMException& e) {
            return e.Message();
        }
        return QString();
    };
    EXPECT_EQ(message([&] { ini.ReadStringList(S, K, nullptr); }), u"StringList is not Assigned."_s);
    EXPECT_EQ(message([&] { ini.WriteStringList(S, K, nullptr); }), u"StringList is not Assigned."_s);
}

// --- Properties ----------------------------------------------------------------------------------

TEST(VMIniFileValues, WritePropertyByKind)
{
    // The expected "2.5" needs a decimal point, so the locale is fixed before the property is
    // written.
    TVMLocaleScope locale(QLocale::c());
    TVMProperties bag;
    bag.SetString(u"str"_s, u"text"_s);
    bag.SetStringArray(u"strs"_s, {u"a"_s});
    bag.SetByte(u"byte"_s, 7);
    bag.SetByteArray(u"bytes"_s, QByteArray("\x05", 1));
    bag.SetInteger(u"int"_s, -3);
    bag.SetIntegerArray(u"ints"_s, {4});
    bag.SetCardinal(u"card"_s, 4000000000u);
    bag.SetCardinalArray(u"cards"_s, {6});
    bag.SetInt64(u"i64"_s, 1LL << 40);
    bag.SetInt64Array(u"i64s"_s, {8});
    bag.SetExtended(u"ext"_s, 2.5);
    bag.SetBoolean(u"bool"_s, true);
    bag.SetDateTime(u"date"_s, dateTime(2021, 2, 3, 4, 5, 6));
    bag.SetColor(u"color"_s, 0x123456);

    // A property's kind decides its stored form: arrays spread over numbered keys, dates and
    // colours take their fixed formats, and the 64-bit value 1 << 40 is written out as
    // 1099511627776.
    const std::pair<QString, QString> expected[] = {
        {u"str"_s, u"text"_s},       {u"strs.0"_s, u"a"_s},         {u"byte"_s, u"7"_s},
        {u"bytes.0"_s, u"5"_s},      {u"int"_s, u"-3"_s},           {u"ints.0"_s, u"4"_s},
        {u"card"_s, u"4000000000"_s}, {u"cards.0"_s, u"6"_s},       {u"i64"_s, u"1099511627776"_s},
        {u"i64s.0"_s, u"8"_s},       {u"ext"_s, u"2.5"_s},          {u"bool"_s, u"1"_s},
        {u"date"_s, u"2021/02/03 04:05:06"_s}, {u"color"_s, u"0x00123456"_s},
    };
    TVMIniFile ini;
    // The key and the property are fetched by the same index, so each value is stored under its
    // own name in the bag.
    for (int i = 0; i < bag.Count(); ++i) ini.WriteProperty(S, bag.GetKeys(i), bag.GetItems(i));
    for (const auto& [key, value] : expected) EXPECT_EQ(text(ini, key), value) << key.toStdString();

    // Null values are enough here, because these two kinds are refused whatever they hold. The
    // properties themselves must exist, or the first message in the table would appear instead.
    TVMProperties refused;
    refused.SetObject(u"obj"_s, nullptr);
    refused.SetPointer(u"ptr"_s, nullptr);
    const std::pair<const TVMProperty*, QString> failures[] = {
        {nullptr, u"AProperty is not Assigned"_s},
        {refused.FindItem(u"obj"_s), u"Not Suppert Class Type(TObject)."_s},
        {refused.FindItem(u"ptr"_s), u"Not Suppert Class Type(Pointer)."_s},
    };
    for (const auto& [property, message] : failures) {
        try {
            ini.WriteProperty(S, u"x"_s, property);
            // Reached only if no exception was thrown. It records a failure and lets the loop go
            // on to the remaining cases.
            ADD_FAILURE() << "no exception";
        } catch (const EVMException& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

// --- Printer settings ----------------------------------------------------------------------------

namespace {

// An in-memory printer whose public fields let a test set its state and inspect what the document
// did to it. Selecting a printer resets Current, while applied settings are kept apart in Applied,
// so a test can tell driver defaults from restored settings.
class FakePrinter : public TVMPrinterObject
{
public:
    QStringList Installed{u"Office"_s, u"Photo Printer"_s};
    QString Selected = u"Office"_s;
    QByteArray Current = QByteArray("\x01\x02\xFE", 3);
    QByteArray Applied;
    bool HasSettings = true;

    QStringList Printers() const override { return Installed; }
    QString SelectedPrinter() const override { return Selected; }
    // Accepts any name, installed or not. A refusal of an unknown printer must therefore come from
    // the document's own check against Printers.
    bool SelectPrinter(const QString& APrinter) override
    {
        Selected = APrinter;
        Current = "defaults";
        return true;
    }
    std::optional<QByteArray> Settings() const override
    {
        // An absent result means the settings could not be obtained, which differs from settings
        // that are present but empty.
        return HasSettings ? std::optional<QByteArray>(Current) : std::nullopt;
    }
    bool ApplySettings(const QByteArray& ASettings) override
    {
        Applied = ASettings;
        return true;
    }
};

// Installs a printer object for the whole process and puts the previous one back on destruction,
// including when a test leaves early. Nested scopes must end in reverse order, which block scoping
// ensures.
class PrinterScope
{
public:
    explicit PrinterScope(std::shared_ptr<TVMPrinterObject> APrinter)
        : FPrevious(VMSetPrinterObject(std::move(APrinter)))
    {
    }
    ~PrinterScope() { VMSetPrinterObject(FPrevious); }

private:
    std::shared_ptr<TVMPrinterObject> FPrevious;
};

}  // namespace

TEST(VMIniFileValues, PrinterSettingsRoundTrip)
{
    // The test keeps its own shared reference, so it can change and inspect the printer while the
    // library uses it.
    auto printer = std::make_shared<FakePrinter>();
    PrinterScope scope(printer);
    TVMIniFile ini;
    VMLogCapture log;

    EXPECT_TRUE(ini.WritePrinterSetting(u"Print"_s));
    EXPECT_EQ(ini.ReadString(u"Print"_s, u"Device"_s, QString()), u"Office"_s);
    EXPECT_EQ(ini.ReadString(u"Print"_s, u"DeviceMode"_s, QString()), u"0102FE"_s);
    // The full list is compared, so the order matters: settings are fetched before the global lock
    // is taken, and the lock is released before the closing entry.
    EXPECT_EQ(log.Messages(), (QStringList{u"WritePrinterSetting"_s, u"WPS プリンタ情報の取得"_s,
                                           u"WPS プリンタ グローバルロック"_s, u"WPS プリンタ情報をストリームへ書き込み"_s,
                                           u"WPS プリンタ情報の保存"_s, u"WPS プリンタ グローバルアンロック"_s,
                                           u"WritePrinterSetting"_s}));
    EXPECT_TRUE(log.Entries().first().Section.startsWith(u"TVMIniFile("_s));
    // The first and last messages have the same text; only the entry type tells the start from the
    // end.
    EXPECT_EQ(log.Entries().first().Type, TVMLogType::ltStart);
    EXPECT_EQ(log.Entries().last().Type, TVMLogType::ltEnd);

    // Selecting another printer first proves that reading switches back to the stored one. The
    // applied bytes can then only come from DeviceMode, since switching resets Current to
    // "defaults".
    printer->Selected = u"Photo Printer"_s;
    log.Clear();
    EXPECT_TRUE(ini.ReadPrinterSetting(u"Print"_s));
    EXPECT_EQ(printer->Selected, u"Office"_s);
    EXPECT_EQ(printer->Applied, QByteArray("\x01\x02\xFE", 3));
    EXPECT_TRUE(log.Messages().contains(u"RPS プリンタ グローバルロック:Office"_s));
    EXPECT_TRUE(log.Messages().contains(u"RPS プリンタ情報サイズ:3 byte"_s));
}

TEST(VMIniFileValues, PrinterSettingsFailures)
{
    TVMIniFile ini;
    VMLogCapture log;
    {
        // With no printer object both calls fail, logging only their start and end entries, and
        // the write creates no section. The inner block removes this scope before a working
        // printer is installed.
        PrinterScope none(nullptr);
        EXPECT_FALSE(ini.WritePrinterSetting(u"Print"_s));
        EXPECT_FALSE(ini.ReadPrinterSetting(u"Print"_s));
        EXPECT_EQ(log.Messages(), (QStringList{u"WritePrinterSetting"_s, u"WritePrinterSetting"_s,
                                               u"ReadPrinterSetting"_s, u"ReadPrinterSetting"_s}));
        EXPECT_FALSE(ini.SectionExists(u"Print"_s));
    }

    auto printer = std::make_shared<FakePrinter>();
    PrinterScope scope(printer);
    ini.WriteString(u"Print"_s, u"Device"_s, u"office"_s);  // compared with case
    log.Clear();
    EXPECT_FALSE(ini.ReadPrinterSetting(u"Print"_s));
    EXPECT_TRUE(log.Messages().contains(u"RPS 保存されているプリンタが見つかりませんでした"_s));

    // A stored printer without stored settings keeps the driver's defaults.
    ini.WriteString(u"Print"_s, u"Device"_s, u" Office "_s);
    EXPECT_TRUE(ini.ReadPrinterSetting(u"Print"_s));
    EXPECT_EQ(printer->Current, QByteArray("defaults"));
    EXPECT_TRUE(printer->Applied.isEmpty());

    // Without settings the write fails as a whole: not even the device name is left behind in a
    // new section.
    printer->HasSettings = false;
    EXPECT_FALSE(ini.WritePrinterSetting(u"Other"_s));
    EXPECT_FALSE(ini.SectionExists(u"Other"_s));
}
