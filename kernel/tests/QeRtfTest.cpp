/*
 * Tests the conversion between RTF bytes and QTextDocument in both directions. Reading is checked
 * on a template file, on short escapes and on damaged input; plain() reduces a result to its text
 * and formatOf() picks out the format of one piece of it. Input that does not begin as RTF is
 * refused, while damaged RTF still gives the text that can be reached. The last test writes a
 * document and reads it back, so reader and writer must agree.
 */
#include "QeRtf.h"

#include <QFile>
#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The directory macro must be a string literal. A file that cannot be opened gives empty bytes,
// which the reader refuses, so the test stops at its first assertion.
QByteArray templateBytes(const QString& AName)
{
    QFile file(QStringLiteral(ORDAVINE_TEST_DATA_DIR) + u"/receipt/"_s + AName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The reader's result is dropped, so refused input looks like empty text. Paragraph ends and line
// breaks both come out as a newline.
QString plain(const QByteArray& ARtf)
{
    QTextDocument document;
    QeRtfToDocument(ARtf, document);
    return document.toPlainText();
}

// The character format at the start of the first occurrence of AText.
QTextCharFormat formatOf(const QTextDocument& ADocument, const QString& AText)
{
    QTextCursor cursor = ADocument.find(AText);
    if (cursor.isNull()) return QTextCharFormat();
    // QTextCursor::charFormat describes the character before the cursor. At the start of the match
    // it would give the format of the preceding text, hence the step of one.
    cursor.setPosition(cursor.selectionStart() + 1);
    return cursor.charFormat();
}

}  // namespace

TEST(QeRtf, ReadsTheTemplateWithItsFormats)
{
    QTextDocument document;
    ASSERT_TRUE(QeRtfToDocument(templateBytes(u"Receipt.rtf"_s), document));
    const QStringList lines = document.toPlainText().split(u'\n');
    // Guards the fixed indexes below, which would otherwise run past the end of a short result.
    ASSERT_GE(lines.size(), 13);
    // \'xx bytes are CP932; the font table, colour table, \*\generator and \info are not text.
    EXPECT_EQ(lines[0], u"RECEIPT 受付"_s);
    EXPECT_EQ(lines[1], u"MODE:<%ORDER_MODE%>"_s);
    EXPECT_EQ(lines[3], u"NAME:<%USER_NAME%>"_s);
    EXPECT_EQ(lines[10], u"<%TOTAL_PRICE%>"_s);

    // The mask removes vertical flags, so just the horizontal alignment is compared.
    EXPECT_EQ(document.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(document.findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_EQ(document.findBlockByNumber(10).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    const QTextCharFormat title = formatOf(document, u"RECEIPT"_s);
    EXPECT_EQ(title.fontWeight(), QFont::Bold);
    // RTF counts font sizes in half points, so 14 points corresponds to \fs28.
    EXPECT_DOUBLE_EQ(title.fontPointSize(), 14.0);
    EXPECT_EQ(title.fontFamilies().toStringList(), QStringList{u"IPAGothic"_s});
    const QTextCharFormat mode = formatOf(document, u"MODE"_s);
    EXPECT_EQ(mode.fontWeight(), QFont::Normal);
    EXPECT_DOUBLE_EQ(mode.fontPointSize(), 10.0);
    EXPECT_EQ(formatOf(document, u"<%USER_NAME%>"_s).foreground().color(), QColor(200, 0, 0));
    // Text without a colour must carry no brush at all, rather than an explicit black.
    EXPECT_FALSE(formatOf(document, u"TEL"_s).hasProperty(QTextFormat::ForegroundBrush));
}

TEST(QeRtf, TextEscapes)
{
    struct Case
    {
        const char* Rtf;
        QString Text;
    };
    const Case cases[] = {
        {R"({\rtf1 a\\b\{c\}d})", u"a\\b{c}d"_s},
        {R"({\rtf1 a\tab b\line c\par d})", u"a\tb\nc\nd"_s},
        {R"({\rtf1\uc1 A\u12354?B})", u"AあB"_s},
        {R"({\rtf1\uc2 A\u12354\'82\'a0B})", u"AあB"_s},
        {R"({\rtf1\uc0 A\u-248 B})", u"A\uff08B"_s},
        {R"({\rtf1 {\uc3 \u65 xyz}Q})", u"AQ"_s},
        {R"({\rtf1 \'82\'a0\'82\'a2 ok})", u"あい ok"_s},
        {R"({\rtf1\ansi\ansicpg1252 caf\'e9})", u"café"_s},
        {R"({\rtf1 a{\*\unknowndest secret}b{\pict 89504e47}c{\info{\title t}}d})", u"abcd"_s},
        {R"({\rtf1 x\unknownword42 y\zz-7 z})", u"xyz"_s},
        {"{\\rtf1 line\r\nbreaks\rignored}", u"linebreaksignored"_s},
    };
    for (const Case& c : cases) EXPECT_EQ(plain(c.Rtf), c.Text) << c.Rtf;
}

TEST(QeRtf, DamagedAndHostileInputIsReadAsFarAsItGoes)
{
    struct Case
    {
        QByteArray Rtf;
        QString Text;
    };
    // Lengths and numbers may be far out of range, and groups may be unclosed or closed too often.
    // \bin3 skips "{}}" as data, so those braces open or close nothing and "y" is still text. In
    // the deeply nested case "deep" is lost, but the braces must still balance for " after" to be
    // read.
    const Case cases[] = {
        {"{\\rtf1 {{{ open", u" open"_s},
        {"{\\rtf1 a}}}}} b", u"a b"_s},
        {"{\\rtf1 x\\bin2147483647 ", u"x"_s},
        {"{\\rtf1 x\\bin99999999999999999999 tail", u"x"_s},
        {"{\\rtf1 x\\bin3 {}}y}", u"xy"_s},
        {"{\\rtf1 bad\\'zzhex\\'4", u"badzzhex4"_s},
        {"{\\rtf1 \\fs99999999999999999 big\\fs-5 neg", u"bigneg"_s},
        {"{\\rtf1 " + QByteArray(100, 'w').prepend('\\') + " word", u"word"_s},
        {"{\\rtf1 \\u-99999999 \\u99999999 ok", u"k"_s},  // "o" is the fallback of the second escape
        {"{\\rtf1 {\\fonttbl{\\f0 never closed", QString()},
        {"{\\rtf1 \\", QString()},
        {"{\\rtf1 " + QByteArray(200000, '{') + "deep" + QByteArray(200000, '}') + " after", u" after"_s},
    };
    for (const Case& c : cases) {
        QTextDocument document;
        // Damage does not make the reader return false. The message is cut to 60 bytes because one
        // input has over 400000.
        EXPECT_TRUE(QeRtfToDocument(c.Rtf, document)) << c.Rtf.left(60).constData();
        EXPECT_EQ(document.toPlainText(), c.Text) << c.Rtf.left(60).constData();
    }
}

TEST(QeRtf, OnlyRichTextIsRead)
{
    QTextDocument document;
    // The old text shows that refused input leaves the document empty instead of unchanged.
    document.setPlainText(u"old"_s);
    EXPECT_FALSE(QeRtfToDocument("plain text", document));
    EXPECT_TRUE(document.isEmpty());
    EXPECT_FALSE(QeRtfToDocument(QByteArray(), document));
    // White space before the opening brace is accepted.
    EXPECT_TRUE(QeRtfToDocument("\r\n  {\\rtf1 x}", document));
    EXPECT_EQ(document.toPlainText(), u"x"_s);
}

TEST(QeRtf, WrittenDocumentReadsBackTheSame)
{
    QTextDocument source;
    QTextCursor cursor(&source);
    QTextCharFormat plainFormat;
    plainFormat.setFontFamilies({u"IPAGothic"_s});
    plainFormat.setFontPointSize(9);
    QTextCharFormat bold = plainFormat;
    bold.setFontWeight(QFont::Bold);
    bold.setFontUnderline(true);
    bold.setForeground(QColor(10, 20, 30));
    QTextCharFormat italic;
    italic.setFontFamilies({u"Other Font"_s});
    italic.setFontPointSize(15);
    italic.setFontItalic(true);
    QTextBlockFormat centre;
    centre.setAlignment(Qt::AlignHCenter);
    cursor.setBlockFormat(centre);
    // The braces and "\b" are ordinary text here. The writer must escape them, or they would be
    // read back as a bold group.
    cursor.insertText(u"合計 {\\b x} "_s, plainFormat);
    cursor.insertText(u"bold"_s, bold);
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    cursor.insertBlock(right);
    // ☃ and 😀 are not in CP932: written as \uN; ½ neither; ｱ is a single-byte character.
    cursor.insertText(u"tab\there ☃😀½ｱ"_s, italic);
    // A default format is passed because insertBlock without one would carry the right alignment
    // over.
    cursor.insertBlock(QTextBlockFormat());
    cursor.insertText(u"last"_s, plainFormat);

    const QByteArray rtf = QeDocumentToRtf(source);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg932"));
    // The second byte of 計, 0x76, is also the ASCII letter "v", yet it is expected in hex form
    // like the others.
    EXPECT_TRUE(rtf.contains("\\'8d\\'87\\'8c\\'76")) << "合計 in CP932";
    EXPECT_TRUE(rtf.contains("\\u9731?")) << rtf.constData();
    for (const char c : rtf) ASSERT_GT(static_cast<unsigned char>(c), 0) << "RTF is 7-bit text";
    // Where char is signed, a byte such as 0x8D would be negative and pass this test without the
    // cast.
    for (const char c : rtf) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "RTF is 7-bit text";

    QTextDocument back;
    ASSERT_TRUE(QeRtfToDocument(rtf, back));
    EXPECT_EQ(back.toPlainText(), source.toPlainText());
    // Exactly three paragraphs: the writer must not add an empty one at the end.
    EXPECT_EQ(back.blockCount(), 3);
    EXPECT_EQ(back.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(back.findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    const QTextCharFormat b = formatOf(back, u"bold"_s);
    EXPECT_EQ(b.fontWeight(), QFont::Bold);
    EXPECT_TRUE(b.fontUnderline());
    EXPECT_EQ(b.foreground().color(), QColor(10, 20, 30));
    EXPECT_EQ(b.fontFamilies().toStringList(), QStringList{u"IPAGothic"_s});
    const QTextCharFormat i = formatOf(back, u"tab"_s);
    EXPECT_TRUE(i.fontItalic());
    EXPECT_DOUBLE_EQ(i.fontPointSize(), 15.0);
    EXPECT_EQ(i.fontFamilies().toStringList(), QStringList{u"Other Font"_s});
    // Bold starts in the middle of this paragraph and must not spread to the text before it.
    EXPECT_EQ(formatOf(back, u"合計"_s).fontWeight(), QFont::Normal);
}
