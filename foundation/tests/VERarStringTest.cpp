/*
 * Pins down the behaviour of a set of QString helpers: escaping, trimming, comparing, searching,
 * splitting, byte-measured layout and pattern matching. Larger groups are table driven: a local
 * Case array holds inputs and expected results, and a loop feeds each row to the helper.
 * SCOPED_TRACE names the row in a failure message, and the EXPECT macros let the remaining rows
 * run after a failure. The tests share no variables, so they can run in any order. Lengths are
 * counted in UTF-16 units in some groups and in CP932 bytes in others, so a kanji may count as one
 * or as two.
 */
#include "VERarString.h"
#include "VMAnsi.h"
#include "VMTestUtil.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(VERarStringEscapes, EveryLineBreakFormComesBackAsCrLf)
{
    const QString text = u"a\rb\nc\r\nd\te"_s;
    const QString escaped = VMSPCharToStr(text);
    EXPECT_EQ(escaped, u"a{%RETURN%}b{%RETURN%}c{%RETURN%}d{%TAB%}e"_s);
    // The round trip normalises instead of restoring: CR, LF and CR LF all became the same word,
    // so the lone CR after "a" comes back as CR LF.
    EXPECT_EQ(VMStrToSPChar(escaped), u"a\r\nb\r\nc\r\nd\te"_s);
    // LF followed by CR is two line breaks, not one.
    EXPECT_EQ(VMSPCharToStr(u"x\n\ry"_s), u"x{%RETURN%}{%RETURN%}y"_s);
}

TEST(VERarStringEscapes, OnlyTheExactWordsAreEscapes)
{
    // Both percent signs and the upper case are part of the word; near misses pass through
    // unchanged.
    EXPECT_EQ(VMStrToSPChar(u"plain {RETURN} text"_s), u"plain {RETURN} text"_s);
    EXPECT_EQ(VMStrToSPChar(u"{%return%}{%Tab%}"_s), u"{%return%}{%Tab%}"_s);
    EXPECT_EQ(VMStrToSPChar(u"{%TAB%}{%RETURN%}"_s), u"\t\r\n"_s);
    EXPECT_EQ(VMSPCharToStr(QString()), QString());
}

TEST(VERarString, TrimTakesOnlyItsFiveCharacters)
{
    // The _s literal carries its own length, so the embedded NUL is inside the text and does not
    // end it. The space between "a" and "b" survives because only the ends are trimmed.
    EXPECT_EQ(VMTrim(u" \t\0a b\r\n"_s), u"a b"_s);
    // The full-width space and other control characters stay.
    EXPECT_EQ(VMTrim(u"  x\u3000y \r\n"_s), u"x\u3000y"_s);
    // QString::trimmed() would strip the vertical tab and form feed here, and the full-width space
    // above, so it cannot replace VMTrim.
    EXPECT_EQ(VMTrim(u"\vx\f"_s), u"\vx\f"_s);
    EXPECT_EQ(VMTrim(u" \r\n\t"_s), QString());
}

TEST(VERarString, SameTextAndEmptinessTest)
{
    EXPECT_TRUE(VMSameText(u"Order"_s, u"ORDER"_s));
    EXPECT_FALSE(VMSameText(u"Order"_s, u"ORDER"_s, true));
    // The fourth argument trims before comparing, so three spaces equal an empty text; without it,
    // as in the next check, they differ.
    EXPECT_TRUE(VMSameText(u"   "_s, QString(), false, true));
    EXPECT_FALSE(VMSameText(u"   "_s, QString()));
    EXPECT_TRUE(VMSameText(QString(), QString()));
}

TEST(VERarString, CompareTextOrdersByTheUserLocale)
{
    struct Case
    {
        QString A, B;
        bool CaseSensitive;
        int Sign;
    } cases[] = {
        {u"\u00E9clair"_s, u"fig"_s, false, -1},  // the locale puts é with e, not after z
        {u"apple"_s, u"Banana"_s, false, -1},
        {u"Banana"_s, u"apple"_s, false, 1},
        {u"\u00C4rger"_s, u"\u00E4RGER"_s, false, 0},
        {u"\u00C4rger"_s, u"\u00E4RGER"_s, true, 1},
        {u"a"_s, u"A"_s, true, -1},
        {u"\uFF21"_s, u"a"_s, false, 1},     // full width is no case of A
        {u"\u30A2"_s, u"\u3042"_s, false, 1},  // katakana is not hiragana
        {u"photo"_s, u"PHOTO"_s, false, 0},
    };
    // Reduces a comparison result to -1, 0 or 1, because only its sign is checked: 7 gives 1 - 0 =
    // 1, and -3 gives 0 - 1 = -1.
    const auto sign = [](int AValue) { return (AValue > 0) - (AValue < 0); };
    // The expected signs hold for this locale, so it must be in place before the loop; the last
    // check of the test expects a different order under the C locale.
    TVMLocaleScope scope(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Case& c : cases) {
        SCOPED_TRACE((c.A + u" / "_s + c.B).toStdString());
        EXPECT_EQ(sign(VMCompareText(c.A, c.B, c.CaseSensitive)), c.Sign);
        // Swapping the arguments must flip the sign, otherwise the function could not serve as a
        // sort order. The next check ties VMSameText to it: texts are the same exactly when the
        // comparison gives 0.
        EXPECT_EQ(sign(VMCompareText(c.B, c.A, c.CaseSensitive)), -c.Sign);
        EXPECT_EQ(VMSameText(c.A, c.B, c.CaseSensitive), c.Sign == 0);
    }
    // The C locale keeps the plain code order.
    TVMLocaleScope plain(QLocale::c());
    // By code, é (U+00E9) lies above f (U+0066), so the result is the reverse of the first table
    // row.
    EXPECT_GT(VMCompareText(u"\u00E9clair"_s, u"fig"_s), 0);
}

TEST(VERarString, HeadsAndTails)
{
    struct Case
    {
        QString Text, Part;
        bool CaseSensitive, Starts, Ends;
    } cases[] = {
        {u"Photo.JPG"_s, u"photo"_s, false, true, false},
        {u"Photo.JPG"_s, u"photo"_s, true, false, false},
        {u"Photo.JPG"_s, u".jpg"_s, false, false, true},
        {u"Photo.JPG"_s, u".jpg"_s, true, false, false},
        {u"ab"_s, u"abc"_s, false, false, false},   // longer than the text
        {u"abc"_s, QString(), false, false, false}, // empty part: only for an empty text
        {QString(), QString(), false, true, true},
        {u"写真"_s, u"写真"_s, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Text + u" / "_s + c.Part).toStdString());
        EXPECT_EQ(VMStartsWith(c.Text, c.Part, c.CaseSensitive), c.Starts);
        EXPECT_EQ(VMEndsWith(c.Text, c.Part, c.CaseSensitive), c.Ends);
    }
    // Case is ignored by default when matching, but the text that remains keeps its own case. With
    // no match the text comes back whole, as the next check shows.
    EXPECT_EQ(VMRemoveHead(u"Photo.JPG"_s, u"PHOTO"_s), u".JPG"_s);
    EXPECT_EQ(VMRemoveHead(u"Photo.JPG"_s, u"PHOTO"_s, true), u"Photo.JPG"_s);
    EXPECT_EQ(VMRemoveTail(u"Photo.JPG"_s, u".jpg"_s), u"Photo"_s);
    EXPECT_EQ(VMRemoveTail(u"ab"_s, u"xab"_s), u"ab"_s);
}

TEST(VERarString, TrailingTextAndLineBreak)
{
    EXPECT_EQ(VMRemoveTrailingText(u"name.ini"_s, u".ini"_s), u"name"_s);
    // Matching is case-sensitive here, unlike VMRemoveTail, which by default removes ".jpg" from
    // "Photo.JPG". The two are not interchangeable.
    EXPECT_EQ(VMRemoveTrailingText(u"name.INI"_s, u".ini"_s), u"name.INI"_s);
    EXPECT_EQ(VMRemoveTrailingText(u".ini"_s, u".ini"_s), QString());
    EXPECT_EQ(VMRemoveTrailingText(u"ini"_s, u".ini"_s), u"ini"_s);
    EXPECT_EQ(VMRemoveTrailingText(u"abc"_s, QString()), u"abc"_s);

    // At most one break is removed, and CR LF counts as one. In "a\n\r" the final CR is a break of
    // its own, so the LF stays.
    EXPECT_EQ(VMRemoveTrailingLineBreak(u"a\r\n\r\n"_s), u"a\r\n"_s);
    EXPECT_EQ(VMRemoveTrailingLineBreak(u"a\n\r"_s), u"a\n"_s);
    EXPECT_EQ(VMRemoveTrailingLineBreak(u"\n"_s), QString());
    EXPECT_EQ(VMRemoveTrailingLineBreak(u"a"_s), u"a"_s);
}

TEST(VERarString, LeftStrKeepsSurrogatePairsWhole)
{
    const QString text = u"a\U00020B9Fb"_s;  // 'a', a surrogate pair, 'b'
    // The text has four UTF-16 units. A cut at 2 would fall between the halves of the pair, so the
    // whole pair is dropped and the result is one unit shorter than asked; a cut at 3 takes it in
    // full.
    EXPECT_EQ(VMLeftStr(text, 2), u"a"_s);
    EXPECT_EQ(VMLeftStr(text, 3), u"a\U00020B9F"_s);
    EXPECT_EQ(VMLeftStr(text, 10), text);
    EXPECT_EQ(VMLeftStr(text, 0), QString());
    EXPECT_EQ(VMLeftStr(text, -1), QString());
}

// Case folding is narrower than in VMCompareText, which treats Ä and ä as equal when case is
// ignored; here Ä is not found when searching for ä.
TEST(VERarString, ReplaceText)
{
    struct Case
    {
        QString Text, Find, Replacement;
        bool FirstOnly, CaseSensitive;
        QString Expected;
    } cases[] = {
        {u"aXbxc"_s, u"x"_s, u"-"_s, false, false, u"a-b-c"_s},
        {u"aXbxc"_s, u"x"_s, u"-"_s, false, true, u"aXb-c"_s},
        {u"aXbxc"_s, u"x"_s, u"-"_s, true, false, u"a-bxc"_s},
        {u"aa"_s, u"a"_s, u"aa"_s, false, true, u"aaaa"_s},  // the inserted text is not searched
        {u"abc"_s, QString(), u"-"_s, false, false, u"abc"_s},
        {u"ÄäA"_s, u"ä"_s, u"-"_s, false, false, u"Ä-A"_s},  // only A-Z fold
        {u"写真.JPG"_s, u".jpg"_s, u".png"_s, false, false, u"写真.png"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Text + u" / "_s + c.Find).toStdString());
        EXPECT_EQ(VMReplaceText(c.Text, c.Find, c.Replacement, c.FirstOnly, c.CaseSensitive), c.Expected);
    }
}

TEST(VERarString, LineBreaksAndControlChars)
{
    // In "d\n\re" the LF and the CR are separate breaks, hence the two bars; CR LF after "a" gives
    // just one.
    EXPECT_EQ(VMReplaceLineBreaks(u"a\r\nb\rc\nd\n\re"_s, u"|"_s), u"a|b|c|d||e"_s);
    // CR, LF, tab and backspace go, while the vertical tab stays, so this is not a filter for the
    // whole control range.
    EXPECT_EQ(VMRemoveControlChars(u"a\r\nb\tc\bd\ve"_s), u"abcd\ve"_s);
}

TEST(VERarString, SearchRoutines)
{
    // Positions count from 1: the "J" is the seventh character. That leaves 0 free to mean not
    // found, which is also the answer for an empty search text.
    EXPECT_EQ(VMPosText(u"jpg"_s, u"Photo.JPG"_s), 7);
    EXPECT_EQ(VMPosText(u"é"_s, u"É"_s), 0);
    EXPECT_EQ(VMPosText(QString(), u"abc"_s), 0);
    EXPECT_TRUE(VMContains(u"abc"_s, u"bc"_s));
    // VMContains respects case, while VMPosText above ignores it for A-Z.
    EXPECT_FALSE(VMContains(u"abc"_s, u"BC"_s));
    EXPECT_FALSE(VMContains(u"abc"_s, QString()));
    EXPECT_TRUE(VMContainsAny(u"2024年1月"_s, {u"/"_s, u"年"_s}));
    EXPECT_FALSE(VMContainsAny(u"2024-01"_s, {u"/"_s, u"年"_s}));
    EXPECT_FALSE(VMContainsAny(u"abc"_s, {}));
}

TEST(VERarString, CountTextMatchesWholeCharactersOnly)
{
    // ア is 0x83 0x41 in CP932: its trail byte is an 'A' that must not be counted.
    EXPECT_EQ(VMCountText(u"アA"_s, u"A"_s), 1);
    // 表 ends in 0x5C, the backslash byte.
    EXPECT_EQ(VMCountText(u"表\\"_s, u"\\"_s), 1);
    // Matches do not overlap: the search goes on after each hit, so "aaaa" holds two "aa", not
    // three.
    EXPECT_EQ(VMCountText(u"aaaa"_s, u"aa"_s), 2);
    EXPECT_EQ(VMCountText(u"..\\..\\x"_s, u"..\\"_s), 2);
    EXPECT_EQ(VMCountText(u"abc"_s, QString()), 0);
    // Characters without a CP932 form become '?' before counting.
    EXPECT_EQ(VMCountText(u"é?"_s, u"?"_s), 2);
}

TEST(VERarString, MultiByteAndDateTimeChars)
{
    EXPECT_FALSE(VMHasMultiByteChar(u"abc ｶﾅ"_s));  // half-width kana take one byte
    EXPECT_TRUE(VMHasMultiByteChar(u"ab写"_s));
    EXPECT_FALSE(VMHasMultiByteChar(u"é"_s));  // becomes '?'
    EXPECT_FALSE(VMHasMultiByteChar(QString()));

    // Full-width digits are dropped, not converted, so the year vanishes together with its kanji.
    // Plain digits, slash, colon and space remain.
    EXPECT_EQ(VMKeepDateTimeChars(u"２０２４年1/2 3:04頃.x"_s), u"1/2 3:04"_s);
    EXPECT_EQ(VMKeepDateTimeChars(u"2024/01/31 12:00:00"_s), u"2024/01/31 12:00:00"_s);
}

TEST(VERarString, SafeFileNames)
{
    // Each of the nine characters is replaced one for one, so the length stays the same. The
    // backslash becomes the full-width yen sign U+FFE5 and the quote becomes U+201D.
    EXPECT_EQ(VMToSafeFileName(u"a/b\\c:d*e?f\"g<h>i|j"_s),
              u"a\uFF0Fb\uFFE5c\uFF1Ad\uFF0Ae\uFF1Ff\u201Dg\uFF1Ch\uFF1Ei\uFF5Cj"_s);
    // Tabs, trailing spaces and dots pass through, so a caller that needs them removed must do
    // that separately.
    const QString untouched = u"写真 ／＊ ｶﾅ. \t.txt "_s;
    EXPECT_EQ(VMToSafeFileName(untouched), untouched);
}

TEST(VERarString, FullWidthConversion)
{
    // This conversion also widens letters, digits, the space and the hyphen, which
    // VMHalfKanaToFullWidth leaves alone.
    EXPECT_EQ(VMToFullWidth(u"A 1-ｱ"_s), u"Ａ\u3000１－ア"_s);
    // Only the half-width katakana change; a kana and its sound mark join.
    EXPECT_EQ(VMHalfKanaToFullWidth(u"Ab1 ｶﾞｷﾞﾊﾟｳﾞ｡写真ｰ"_s), u"Ab1 ガギパヴ。写真ー"_s);
    // A sound mark that cannot join stays a separate, spacing mark.
    EXPECT_EQ(VMHalfKanaToFullWidth(u"ｱﾞxﾟ"_s), u"ア゛x゜"_s);
    EXPECT_EQ(VMHalfKanaToFullWidth(QString()), QString());
}

TEST(VERarStringSplit, SplitString)
{
    struct Case
    {
        QString Text, Separator;
        // When false, pieces of only white space are dropped as well as empty ones: " a , \t,b"
        // loses its middle piece.
        bool KeepBlank;
        QStringList Expected;
    } cases[] = {
        {u"a,,b,"_s, u","_s, false, {u"a"_s, u"b"_s}},
        {u"a,,b,"_s, u","_s, true, {u"a"_s, QString(), u"b"_s, QString()}},
        {u" a , \t,b"_s, u","_s, false, {u" a "_s, u"b"_s}},  // pieces stay untrimmed
        {u"a::b"_s, u"::"_s, false, {u"a"_s, u"b"_s}},
        {u"a,b"_s, QString(), false, {u"a,b"_s}},
        {QString(), u","_s, false, {}},
        {QString(), u","_s, true, {QString()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Text + u" / "_s + c.Separator).toStdString());
        // The old entry proves that the output list is cleared, even when the split yields
        // nothing.
        QStringList parts{u"stale"_s};
        // The return value tells whether the list has entries. Empty text gives false normally,
        // but true with KeepBlank, since it then counts as one empty piece.
        EXPECT_EQ(VMSplitString(c.Text, c.Separator, parts, c.KeepBlank), !c.Expected.isEmpty());
        EXPECT_EQ(parts, c.Expected);
    }
}

TEST(VERarStringSplit, SplitPairAndKeyValue)
{
    // Preset values show that a failed split leaves both outputs untouched.
    QString head = u"h"_s, tail = u"t"_s;
    EXPECT_FALSE(VMSplitPair(u"no separator"_s, u"="_s, head, tail));
    EXPECT_EQ(head, u"h"_s);
    EXPECT_EQ(tail, u"t"_s);

    // The first separator decides, and both halves are trimmed. ASSERT stops the test on failure,
    // since head and tail would then still hold older values and the checks below would mislead.
    ASSERT_TRUE(VMSplitPair(u" key = a = b "_s, u"="_s, head, tail));
    EXPECT_EQ(head, u"key"_s);
    EXPECT_EQ(tail, u"a = b"_s);
    // The last argument makes the split happen at the last separator instead of the first.
    ASSERT_TRUE(VMSplitPair(u" key = a = b "_s, u"="_s, head, tail, true));
    EXPECT_EQ(head, u"key = a"_s);
    EXPECT_EQ(tail, u"b"_s);
    ASSERT_TRUE(VMSplitPair(u"="_s, u"="_s, head, tail));
    EXPECT_EQ(head, QString());
    EXPECT_EQ(tail, QString());

    // Only the first colon splits, so the port stays in the value.
    ASSERT_TRUE(VMSplitKeyValue(u"Host: 127.0.0.1:21"_s, head, tail));
    EXPECT_EQ(head, u"Host"_s);
    EXPECT_EQ(tail, u"127.0.0.1:21"_s);
}

TEST(VERarStringSplit, DeleteListItem)
{
    const QString path = u"C:\\Order\\Item"_s;
    EXPECT_EQ(VMDeleteListItem(path, u"\\"_s, 0), u"Order\\Item"_s);
    EXPECT_EQ(VMDeleteListItem(path, u"\\"_s, -1), u"C:\\Order"_s);
    EXPECT_EQ(VMDeleteListItem(path, u"\\"_s), u"C:\\Order"_s);
    EXPECT_EQ(VMDeleteListItem(path, u"\\"_s, 1), u"C:\\Item"_s);
    // The path has parts 0 to 2. An index past the end yields an empty text, not the unchanged
    // path, so callers must check the range if they want to keep the input.
    EXPECT_EQ(VMDeleteListItem(path, u"\\"_s, 3), QString());
    EXPECT_EQ(VMDeleteListItem(u"a,,b"_s, u","_s, 2), u"a,"_s);  // blank parts count
}

TEST(VERarStringBytes, FitTextToWidth)
{
    // Head and tail take 6 bytes, the middle five double-byte characters (10 bytes).
    const QString head = u"abc"_s, tail = u"def"_s, middle = u"写真印刷機"_s;
    struct Case
    {
        // Limits the whole result, but only the middle is shortened. With 10, four bytes remain
        // after head and tail, enough for two characters; with 9, three remain and only one fits.
        // Below 6 the head and tail are still returned whole, so the result can exceed the limit.
        int MaxBytes;
        QString Expected;
    } cases[] = {
        {16, u"abc写真印刷機def"_s}, {20, u"abc写真印刷機def"_s}, {10, u"abc写真def"_s},
        {9, u"abc写def"_s},          {7, u"abcdef"_s},              {6, u"abcdef"_s},
        {2, u"abcdef"_s},            {-1, u"abcdef"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.MaxBytes);
        EXPECT_EQ(VMFitTextToWidth(head, tail, middle, c.MaxBytes), c.Expected);
    }
    // ぁ is 0x82 0x9F: its trail byte lies in the lead-byte range and must not be
    // mistaken for the start of a character.
    EXPECT_EQ(VMFitTextToWidth(QString(), QString(), u"ぁa"_s, 2), u"ぁ"_s);
    // The leading "a" puts the double-byte characters at odd offsets: 1 + 2 = 3 bytes fit, and
    // another character would need 5.
    EXPECT_EQ(VMFitTextToWidth(QString(), QString(), u"aぁぁ"_s, 4), u"aぁ"_s);
}

TEST(VERarStringBytes, AlignText)
{
    const QString spaces5 = u"     "_s;
    // The fill sets the total width as well as the padding. True puts the text at the right end,
    // false at the left.
    EXPECT_EQ(VMAlignText(u"ab"_s, spaces5, true), u"   ab"_s);
    EXPECT_EQ(VMAlignText(u"ab"_s, spaces5, false), u"ab   "_s);
    EXPECT_EQ(VMAlignText(u"写"_s, spaces5, true), u"   写"_s);  // measured in bytes
    // Six bytes do not fit into five, and the text is returned uncut.
    EXPECT_EQ(VMAlignText(u"写真印"_s, spaces5, true), u"写真印"_s);
    // A fill cut inside a double-byte character pads the half with a space.
    const QString padded = VMAlignText(u"a"_s, u"\u3000\u3000\u3000"_s, false);
    EXPECT_EQ(padded, u"a \u3000\u3000"_s);
    // The text covers one byte of the six-byte fill, leaving half a character and two whole ones.
    // The space for the half keeps the total at 1 + 1 + 4 = 6.
    EXPECT_EQ(VMAnsiByteLength(padded), 6);
}

TEST(VERarStringBytes, WrapAnsiText)
{
    struct Case
    {
        QString Text;
        // Zero turns wrapping off. If a single character is wider than the limit, it gets a line
        // of its own that exceeds it, as with two kanji at width 1.
        int BytesPerLine;
        QString Expected;
    } cases[] = {
        {u"abcdefghij"_s, 4, u"abcd\r\nefgh\r\nij"_s},
        {u"abcdefgh"_s, 4, u"abcd\r\nefgh"_s},  // no break at the end
        {u"abcd"_s, 4, u"abcd"_s},
        {u"写真プリント"_s, 4, u"写真\r\nプリ\r\nント"_s},
        {u"a写真"_s, 2, u"a\r\n写\r\n真"_s},  // a character never straddles a break
        {u"写真"_s, 1, u"写\r\n真"_s},
        {u"abc"_s, 0, u"abc"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_EQ(VMWrapAnsiText(c.Text, c.BytesPerLine), c.Expected);
    }
}

TEST(VERarStringFormat, MatchesFormat)
{
    // Each specifier takes exactly one character, and the pattern must cover the whole text, so a
    // code with four final digits fails.
    const QString orderCode = u"%D%D%D%D%D%D-%X%X%X-%D%D-%D%D%D%D%D"_s;
    const QString ini = u"SettingExternal%d%d.ini"_s;
    struct Case
    {
        QString Pattern, Text;
        // CaseSensitive affects the literal characters of the pattern. Trim removes surrounding
        // blanks and line breaks from the text first; without it a leading space is enough to
        // fail.
        bool CaseSensitive, Trim, Expected;
    } cases[] = {
        {orderCode, u"240131-VLT-01-00001"_s, false, false, true},
        {orderCode, u"240131-V-T-01-00001"_s, false, false, true},   // %X takes anything
        {orderCode, u"240131-VLT-01-0-001"_s, false, false, false},  // hyphen for a digit
        {orderCode, u"240131-VLT-01-0001"_s, false, false, false},
        {ini, u"SettingExternal07.ini"_s, false, false, true},
        {ini, u"settingexternal07.INI"_s, false, false, true},
        {ini, u"settingexternal07.INI"_s, true, false, false},
        {ini, u"SettingExternal7.ini"_s, false, false, false},
        {ini, u" SettingExternal07.ini\r\n"_s, false, true, true},
        {ini, u" SettingExternal07.ini"_s, false, false, false},
        {u"%s%s%s"_s, u"a -"_s, false, false, true},
        {u"%s"_s, u"5"_s, false, false, false},
        {u"%d"_s, u"\uFF15"_s, false, false, false},  // a full-width digit is no digit
        {u"%%d"_s, u"5"_s, false, false, true},        // a second % arms again
        {u"a%qb"_s, u"ab"_s, false, false, true},      // an unknown specifier is dropped
        {u"é"_s, u"É"_s, false, false, false},         // only A-Z fold
        {QString(), QString(), false, false, false},
        {u"%"_s, QString(), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Pattern + u" / "_s + c.Text).toStdString());
        // Traced for "%%d": the first % arms, the second arms again, and d then takes the "5", so
        // a doubled % does not stand for a literal percent sign. An empty pattern matches nothing,
        // not even an empty text.
        EXPECT_EQ(VMMatchesFormat(c.Pattern, c.Text, c.CaseSensitive, c.Trim), c.Expected);
    }
}
