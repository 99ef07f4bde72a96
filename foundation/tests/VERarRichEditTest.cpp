/*
 * Checks the replacing of text in a QTextDocument together with the log lines it writes. Each test
 * fills the fixture's document, runs the replacement and compares the plain text, the captured
 * messages or the character format. The log order matters because the messages are compared as one
 * list.
 */
#include "VERarRichEdit.h"
#include "VMLogCapture.h"

#include <QFont>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Gives each test its own document and its own log capture, so messages of one test do not show up
// in another.
class VERarRichEditTest : public ::testing::Test
{
protected:
    QTextDocument FDocument;
    VMLogCapture FLog;
};

}  // namespace

TEST_F(VERarRichEditTest, ReplacesEveryOccurrenceAndLogsEachStep)
{
    FDocument.setPlainText(u"Dear {NAME}, {name} {NAME}"_s);
    EXPECT_TRUE(VMRichEditReplace(FDocument, u"{NAME}"_s, u"Ken"_s));
    EXPECT_EQ(FDocument.toPlainText(), u"Dear Ken, {name} Ken"_s);
    // The text is 26 characters long with the first match at 5. Replacing 6 characters by 3 leaves
    // 23 and puts the second match at 17; the next search reports -1 at length 20. The selection
    // is empty once its text is replaced.
    EXPECT_EQ(FLog.Messages(), (QStringList{
                                   u"RichEdit Replace:{NAME} -> Ken"_s,
                                   u"RichEdit Replace:#Pos:5 #Len:26"_s,
                                   u"RichEdit Replace:#SelText Before:{NAME}"_s,
                                   u"RichEdit Replace:#SelText After:"_s,
                                   u"RichEdit Replace:#Pos:17 #Len:23"_s,
                                   u"RichEdit Replace:#SelText Before:{NAME}"_s,
                                   u"RichEdit Replace:#SelText After:"_s,
                                   u"RichEdit Replace:#Pos:-1 #Len:20"_s,
                               }));
}

TEST_F(VERarRichEditTest, ReplacementContainingTheFindTextEnds)
{
    FDocument.setPlainText(u"a-a\na"_s);
    // The search has to go on behind the inserted text; starting again at its beginning would find
    // the same letter forever.
    EXPECT_TRUE(VMRichEditReplace(FDocument, u"a"_s, u"[a]"_s));
    EXPECT_EQ(FDocument.toPlainText(), u"[a]-[a]\n[a]"_s);

    FDocument.setPlainText(u"xx"_s);
    EXPECT_TRUE(VMRichEditReplace(FDocument, u"x"_s, u"xx"_s));
    EXPECT_EQ(FDocument.toPlainText(), u"xxxx"_s);
}

TEST_F(VERarRichEditTest, NothingToReplace)
{
    FDocument.setPlainText(u"abc"_s);
    EXPECT_TRUE(VMRichEditReplace(FDocument, u"B"_s, u"x"_s));  // case-sensitive
    // An empty find text counts as not found and still returns true.
    EXPECT_TRUE(VMRichEditReplace(FDocument, QString(), u"x"_s));
    EXPECT_EQ(FDocument.toPlainText(), u"abc"_s);
    EXPECT_EQ(FLog.Messages(), (QStringList{
                                   u"RichEdit Replace:B -> x"_s,
                                   u"RichEdit Replace:#Pos:-1 #Len:3"_s,
                                   u"RichEdit Replace: -> x"_s,
                                   u"RichEdit Replace:#Pos:-1 #Len:3"_s,
                               }));
}

TEST_F(VERarRichEditTest, KeepsTheFormatAroundTheReplacement)
{
    FDocument.setHtml(u"<p>Total: <b>{SUM}</b> yen</p>"_s);
    VMRichEditReplace(FDocument, u"{SUM}"_s, u"1,200"_s);
    EXPECT_EQ(FDocument.toPlainText(), u"Total: 1,200 yen"_s);
    // The placeholder was bold, so the text put in its place must be bold too.
    EXPECT_TRUE(FDocument.find(u"1,200"_s).charFormat().font().bold());
}
