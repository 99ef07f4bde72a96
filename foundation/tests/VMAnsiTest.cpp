#include "VMAnsi.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(VMAnsi, RoundTripsJapaneseAndAscii)
{
    const QString text = u"写真プリント ABC ｶﾅ ①"_s;
    const QByteArray bytes = VMAnsiEncode(text);
    EXPECT_EQ(VMAnsiDecode(bytes), text);
    // 写 is 0x8ECA in CP932; half-width katakana is one byte.
    EXPECT_EQ(VMAnsiEncode(u"写"_s), QByteArray("\x8E\xCA"));
    EXPECT_EQ(VMAnsiByteLength(u"ｶﾅ"_s), 2);
    EXPECT_EQ(VMAnsiByteLength(u"カナ"_s), 4);
}

TEST(VMAnsi, CodePage932Specifics)
{
    // The Microsoft table: 0x815C is HORIZONTAL BAR, 0x8160 WAVE DASH as FULLWIDTH TILDE.
    EXPECT_EQ(VMAnsiDecode(QByteArray("\x81\x5C")), QString(QChar(0x2015)));
    EXPECT_EQ(VMAnsiEncode(QString(QChar(0x2015))), QByteArray("\x81\x5C"));
    EXPECT_EQ(VMAnsiDecode(QByteArray("\x81\x60")), QString(QChar(0xFF5E)));
    EXPECT_EQ(VMAnsiEncode(QString(QChar(0xFF0D))), QByteArray("\x81\x7C"));
    EXPECT_EQ(VMAnsiDecode(QByteArray("\x5C")), u"\\"_s);
}

TEST(VMAnsi, UnmappableAndBrokenInput)
{
    // A character outside CP932 and a surrogate pair each become one '?'.
    EXPECT_EQ(VMAnsiEncode(u"a\u00E9b"_s), QByteArray("a?b"));
    EXPECT_EQ(VMAnsiEncode(u"a\U0001F600b"_s), QByteArray("a?b"));
    EXPECT_EQ(VMAnsiEncode(QString()), QByteArray());
    // A lone lead byte at the end decodes to a replacement character.
    EXPECT_EQ(VMAnsiDecode(QByteArray("a\x81")), u"a\uFFFD"_s);
    EXPECT_EQ(VMAnsiDecode(QByteArray()), QString());
}
