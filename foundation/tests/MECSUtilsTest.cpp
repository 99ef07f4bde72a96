/*
 * Checks the character replacements made on the way to and from CP932 text, the folding of JIS2004
 * kanji, and the conversion between UTF-16 and lists of code points. The save side and the load
 * side are tested alone first and are then chained through VMAnsiEncode and VMAnsiDecode, so a
 * mapping that is right by itself but lost in the bytes shows up in the round trip.
 */
#include "MECSUtils.h"
#include "VMAnsi.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// What a settings document goes through: save side, CP932 bytes, load side.
QString throughAnsiFile(const QString& AText)
{
    return FixCP932ToUnicode(VMAnsiDecode(VMAnsiEncode(FixUnicodeToCP932(AText))));
}

}  // namespace

TEST(MECSUtils, UnitMappings)
{
    EXPECT_EQ(FixCP932ToUnicode(u"a\u2015b\uFFE3c"_s), u"a\u2014b\u203Ec"_s);
    // Already loaded forms and everything else stay.
    EXPECT_EQ(FixCP932ToUnicode(u"\u2014\u203E-\uFF0D写"_s), u"\u2014\u203E-\uFF0D写"_s);

    // Three hyphen and dash forms collapse to ASCII '-', and the three minus forms to U+FF0D, so
    // they cannot come back on loading. Of the characters here, EM DASH and OVERLINE have a
    // partner that the load side turns back.
    EXPECT_EQ(FixUnicodeToCP932(u"\u2011\u2012\u2013|\u2014|\u203E|\u2212\uFE58\uFE63|写"_s),
              u"---|\u2015|\uFFE3|\uFF0D\uFF0D\uFF0D|写"_s);
    EXPECT_EQ(FixUnicodeToCP932(QString()), QString());
    EXPECT_EQ(FixCP932ToUnicode(QString()), QString());
}

TEST(MECSUtils, JIS2004Kanji)
{
    EXPECT_EQ(FixJIS2004Kanji(u"剝塡頰"_s), u"剥填頬"_s);
    const QString scold = u"\U00020B9Fる"_s;
    // U+20B9F needs a surrogate pair, so with る the text has three units; the folding has to
    // consume two units and write one.
    ASSERT_EQ(scold.size(), 3);
    EXPECT_EQ(FixJIS2004Kanji(scold), u"叱る"_s);
    // Another pair passes; unpaired halves are dropped.
    EXPECT_EQ(FixJIS2004Kanji(u"\U0001F600"_s), u"\U0001F600"_s);
    EXPECT_EQ(FixJIS2004Kanji(u"a"_s + QChar(0xD800) + u"b"_s), u"ab"_s);
    EXPECT_EQ(FixJIS2004Kanji(QString(QChar(0xDC00)) + u"b"_s + QChar(0xD83D)), u"b"_s);
}

TEST(MECSUtils, RoundTripThroughAnsiDocument)
{
    struct Case
    {
        // Loaded differs from Text where saving folds a character that loading cannot restore.
        QString Text, Loaded;
    } cases[] = {
        {u"\u2014"_s, u"\u2014"_s},  // EM DASH survives
        {u"\u203E"_s, u"\u203E"_s},  // so does OVERLINE
        {u"\u2212"_s, u"\uFF0D"_s},
        {u"\u2013"_s, u"-"_s},
        {u"剝"_s, u"剥"_s},
        {u"\U00020B9F"_s, u"叱"_s},
        {u"プリント注文"_s, u"プリント注文"_s},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_EQ(throughAnsiFile(c.Text), c.Loaded);
    }
}

TEST(MECSUtils, CodePointConversion)
{
    EXPECT_TRUE(UTF16ToUCS4(QString()).isEmpty());
    // A non-empty result ends in a 0, so two code points give three entries, while an empty string
    // gives no terminator either.
    EXPECT_EQ(UTF16ToUCS4(u"a\U00020B9F"_s), (QList<quint32>{0x61, 0x20B9F, 0}));
    // A high half before a letter, a lone low half and a high half at the end all go.
    const QString broken = QString(QChar(0xD842)) + u"x"_s + QChar(0xDF9F) + u"\U0010FFFF"_s + QChar(0xDBFF);
    EXPECT_EQ(UTF16ToUCS4(broken), (QList<quint32>{0x78, 0x10FFFF, 0}));

    EXPECT_EQ(UCS4ToUTF16({}), QString());
    EXPECT_EQ(UCS4ToUTF16({0}), QString());
    // The first 0 ends the text, so the 0x61 behind it is not converted.
    EXPECT_EQ(UCS4ToUTF16({0, 0x61}), QString());
    EXPECT_EQ(UCS4ToUTF16({0x61, 0x20B9F}), u"a\U00020B9F"_s);  // no terminator needed
    EXPECT_EQ(UCS4ToUTF16({0x61, 0x10000, 0x10FFFF, 0}), u"a\U00010000\U0010FFFF"_s);

    const QString text = u"写真\U0001F600ｶﾅ"_s;
    EXPECT_EQ(UCS4ToUTF16(UTF16ToUCS4(text)), text);
}

TEST(MECSUtils, SurrogateTests)
{
    // DBFF and DC00 are neighbours, so a bound that is off by one would put a unit in both groups
    // or in neither.
    EXPECT_TRUE(IsHighSurrogateChar(QChar(0xD800)));
    EXPECT_TRUE(IsHighSurrogateChar(QChar(0xDBFF)));
    EXPECT_FALSE(IsHighSurrogateChar(QChar(0xDC00)));
    EXPECT_TRUE(IsLowSurrogateChar(QChar(0xDC00)));
    EXPECT_TRUE(IsLowSurrogateChar(QChar(0xDFFF)));
    EXPECT_FALSE(IsLowSurrogateChar(QChar(0xDBFF)));
    EXPECT_FALSE(IsLowSurrogateChar(QChar(0xE000)));
}
