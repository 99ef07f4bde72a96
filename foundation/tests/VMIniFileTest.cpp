/*
 * Tests TVMIniFile, a document of sections and keys that is loaded from streams or files and saved
 * back. Small helpers turn bytes into a document and a document into bytes, so tests can compare
 * the exact text, including CP932 bytes and CRLF. Two orders matter: saving follows the order of
 * writing, while ReadSections and ReadKeys sort without case. Loading from a stream merges into
 * what is there, whereas LoadFromFile and a new path start from an empty document. The retry test
 * replaces the pause function, so it checks the waits without waiting.
 */
#include "VMIniFile.h"
#include "VERarSystem.h"

#include "VERarFile.h"
#include "VERarString.h"
#include "VMAnsi.h"
#include "VMEncrypt.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Besides returning the text, it checks that SaveToStream leaves the stream at its start, ready to
// be read. Saving also drops empty sections from the document, so this call is not free of side
// effects.
QByteArray saved(TVMIniFile& AIni)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    AIni.SaveToStream(&buffer);
    EXPECT_EQ(buffer.pos(), 0);
    return buffer.data();
}

// The buffer opens at position 0, which matters because loading begins at the current position of
// the stream.
void loadBytes(TVMIniFile& AIni, const QByteArray& ABytes)
{
    QBuffer buffer;
    buffer.setData(ABytes);
    buffer.open(QIODevice::ReadOnly);
    AIni.LoadFromStream(&buffer);
}

QStringList sections(const TVMIniFile& AIni)
{
    QStringList list;
    AIni.ReadSections(&list);
    return list;
}

// The message of the EVMException that AAction raises ("" when it raises none).
template <class E = EVMException>
QString raisedMessage(const std::function<void()>& AAction)
{
    // Just exceptions of type E are caught; any other one leaves the helper and fails the test.
    try {
        AAction();
    } catch (const E& e) {
        return e.Message();
    }
    return QString();
}

// Keeps UpdateFile's pauses instead of sleeping.
class IniSleeperScope
{
public:
    // The function installed here holds a pointer to this object, so the destructor must put the
    // previous one back before the object is gone.
    IniSleeperScope() { FPrevious = VMSetRetrySleeper([this](int AMs) { Pauses.push_back(AMs); }); }
    ~IniSleeperScope() { VMSetRetrySleeper(FPrevious); }
    // The requested pauses in milliseconds, in the order in which they were asked for.
    std::vector<int> Pauses;

private:
    TVMSleeper FPrevious;
};

}  // namespace

// --- Order -------------------------------------------------------------------------------

TEST(VMIniFile, SavesInDocumentOrderButListsSortedWithoutCase)
{
    TVMIniFile ini;
    ini.WriteString(u"b"_s, u"zeta"_s, u"1"_s);
    ini.WriteString(u"A"_s, u"k"_s, u"2"_s);
    ini.WriteString(u"b"_s, u"Alpha"_s, u"3"_s);

    // Section b was written first and stays first, and its later key Alpha follows zeta. Each
    // section ends with an empty line.
    EXPECT_EQ(saved(ini), QByteArray("[b]\r\nzeta=1\r\nAlpha=3\r\n\r\n[A]\r\nk=2\r\n\r\n"));
    EXPECT_EQ(sections(ini), (QStringList{u"A"_s, u"b"_s}));
    QStringList keys, values;
    ini.ReadKeys(u"b"_s, &keys);
    ini.ReadValues(u"b"_s, &values);
    EXPECT_EQ(keys, (QStringList{u"Alpha"_s, u"zeta"_s}));
    // The values follow the sorted order of their keys, Alpha then zeta; they are not sorted
    // themselves, or 1 would come before 3.
    EXPECT_EQ(values, (QStringList{u"3"_s, u"1"_s}));

    ini.ReadKeys(u"missing"_s, &keys);  // appends nothing
    EXPECT_EQ(keys.size(), 2);
}

TEST(VMIniFile, RewriteKeepsPlaceDeleteAndRewriteMovesLast)
{
    TVMIniFile ini;
    for (const QString& key : {u"one"_s, u"two"_s, u"three"_s}) ini.WriteString(u"S"_s, key, key);

    ini.WriteString(u"S"_s, u"ONE"_s, u"new"_s);  // other letter case: same key, first form stays
    EXPECT_EQ(saved(ini), QByteArray("[S]\r\none=new\r\ntwo=two\r\nthree=three\r\n\r\n"));

    // Deleting a key gives up its place, so writing it again appends it at the end of the section.
    ini.DeleteKey(u"S"_s, u"one"_s);
    ini.WriteString(u"S"_s, u"one"_s, u"back"_s);
    EXPECT_EQ(saved(ini), QByteArray("[S]\r\ntwo=two\r\nthree=three\r\none=back\r\n\r\n"));
}

TEST(VMIniFile, SectionRename)
{
    TVMIniFile ini;
    for (const QString& name : {u"Main"_s, u"Second"_s, u"Third"_s}) ini.WriteString(name, u"k"_s, name);

    EXPECT_TRUE(ini.SectionRename(u"Main"_s, u"MAIN"_s));  // same name without case: nothing
    EXPECT_EQ(sections(ini).first(), u"Main"_s);

    // Blanks around the old name are ignored. The renamed section keeps its keys but moves behind
    // the others, as if it had been added last.
    EXPECT_TRUE(ini.SectionRename(u" Main "_s, u"First"_s));
    EXPECT_EQ(saved(ini),
              QByteArray("[Second]\r\nk=Second\r\n\r\n[Third]\r\nk=Third\r\n\r\n[First]\r\nk=Main\r\n\r\n"));
    EXPECT_FALSE(ini.SectionExists(u"Main"_s));
    EXPECT_EQ(ini.ReadString(u"first"_s, u"k"_s, QString()), u"Main"_s);

    // Renaming a section that does not exist raises, unlike the clash with another section, which
    // returns false.
    EXPECT_EQ(raisedMessage([&] { ini.SectionRename(u"Nowhere"_s, u"X"_s); }), u"Section Not Found."_s);
}

TEST(VMIniFile, RenameOntoAnotherSectionIsRefusedAndLosesNothing)
{
    VMLogCapture log;
    TVMIniFile ini;
    ini.WriteString(u"A"_s, u"a"_s, u"1"_s);
    ini.WriteString(u"B"_s, u"b"_s, u"2"_s);

    // "b" matches the existing section B without case. Going ahead would leave two sections under
    // one name or lose one of them, so the call returns false, logs a message and changes nothing.
    EXPECT_FALSE(ini.SectionRename(u"A"_s, u"b"_s));
    EXPECT_EQ(ini.SectionCount(), 2);
    EXPECT_EQ(ini.ReadString(u"A"_s, u"a"_s, QString()), u"1"_s);
    EXPECT_EQ(ini.ReadString(u"B"_s, u"b"_s, QString()), u"2"_s);
    EXPECT_EQ(saved(ini), QByteArray("[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n\r\n"));
    EXPECT_TRUE(log.Messages().join(u'\n').contains(u"not renamed"_s));
}

// --- Section names -------------------------------------------------------------------------

TEST(VMIniFile, SectionNameRule)
{
    TVMIniFile ini;
    // Blanks and tabs around the name are dropped before it is stored, so a name of nothing but
    // blanks counts as empty below.
    ini.WriteString(u"  Main \t"_s, u"k"_s, u"v"_s);
    EXPECT_EQ(sections(ini), QStringList{u"Main"_s});

    struct Case
    {
        QString Name;
        QString Message;
        bool InvalidValue;  // EVMIniInvalidValue rather than the plain EVMException
    };
    // The messages quote the name untrimmed: the blank after "Value:" in the CR case belongs to
    // the name, and the LF case keeps its trailing blank. The texts are compared exactly,
    // including the colon that the LF message lacks.
    const Case cases[] = {
        {u""_s, u"Section Name Is Empty."_s, false},
        {u" \t "_s, u"Section Name Is Empty."_s, false},
        {u" a\rb"_s, u"Include KeyCode \"CR\"  in Value: a\rb"_s, true},
        {u"a\nb "_s, u"Include KeyCode \"LF\"  in Valuea\nb "_s, true},
        {u"a=b"_s, u"Include \"=\" in Section Name  :a=b"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        // Reading, writing and asking for a section all go through the same name check, so each
        // must raise the same error, with the section text of that check.
        for (const auto& action : std::vector<std::function<void()>>{
                 [&] { ini.ReadString(c.Name, u"k"_s, QString()); },
                 [&] { ini.WriteString(c.Name, u"k"_s, u"v"_s); },
                 [&] { ini.SectionExists(c.Name); },
             }) {
            try {
                action();
                ADD_FAILURE() << "no exception";
            } catch (const EVMException& e) {
                EXPECT_EQ(e.Message(), c.Message);
                EXPECT_EQ(e.Section(), u"TVMIniFile.CheckSectionName(const AName: String): String"_s);
                // EVMIniInvalidValue is itself an EVMException, so the catch above takes both, and
                // the cast tells which one was raised.
                EXPECT_EQ(dynamic_cast<const EVMIniInvalidValue*>(&e) != nullptr, c.InvalidValue);
            }
        }
    }
    // The refused writes added nothing; Main is still the one section.
    EXPECT_EQ(ini.SectionCount(), 1);
}

// --- Reading -------------------------------------------------------------------------------

// Golden files: input.ini loads (through the file), the saved text is expected.ini.
struct GoldenCase
{
    // Names the folder with the test data and is also the suffix of the test name, so it may
    // contain just letters, digits and underscores.
    const char* Name;
    // Whether loading this input is expected to log undecodable bytes; the other inputs must not
    // log them.
    bool LogsInvalidBytes;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of GoldenCase.
// Without it, failures would show the parameter as raw bytes.
void PrintTo(const GoldenCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class VMIniFileGolden : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P(VMIniFileGolden, LoadsAndSavesAsExpected)
{
    // The macro must expand to a string literal, because it is joined with the text after it at
    // compile time.
    const QString folder = QStringLiteral(ORDAVINE_TEST_DATA_DIR "/ini/") + QString::fromLatin1(GetParam().Name);
    // Has to exist before the document, whose constructor loads the file and logs while doing so.
    VMLogCapture log;
    TVMIniFile ini(folder + u"/input.ini"_s);
    EXPECT_EQ(saved(ini), VMReadFileOrMark(folder + u"/expected.ini"_s));
    EXPECT_EQ(log.Messages().join(u'\n').contains(u"Undecodable bytes"_s), GetParam().LogsInvalidBytes);
}

INSTANTIATE_TEST_SUITE_P(Files, VMIniFileGolden,
                         ::testing::Values(GoldenCase{"messy_lines", false}, GoldenCase{"utf8_bom", false},
                                           GoldenCase{"utf16le_bom", false}, GoldenCase{"invalid_bytes", true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Inputs found by fuzz/IniFuzz. Loading gives a document or a clean refusal; the first
// save may lose what CP932 cannot hold (two keys may become "?"), after that saving is
// stable.
TEST(VMIniFile, FuzzFindingsLoadAndSettle)
{
    const QDir folder(QStringLiteral(ORDAVINE_TEST_DATA_DIR "/ini/fuzz"));
    const QStringList files = folder.entryList(QDir::Files);
    // Without any input the loops below would check nothing and still pass.
    ASSERT_FALSE(files.isEmpty());
    // Does one round of load and save. It reads with LoadFromStream even for inputs first loaded
    // as UTF-8, since saving writes CP932.
    auto resave = [](const QByteArray& AText, TVMIniFence AFence) {
        TVMIniFile ini;
        ini.SetFence(AFence);
        loadBytes(ini, AText);
        return saved(ini);
    };
    for (const QString& name : files) {
        const QByteArray bytes = VMReadFileOrMark(folder.filePath(name));
        // Each input is tried with three fences and two loaders, that is six times.
        for (const TVMIniFence fence : {TVMIniFence::fcNone, TVMIniFence::fcDoubleQuote, TVMIniFence::fcSingleQuote}) {
            for (const bool utf8 : {false, true}) {
                SCOPED_TRACE((name + u" fence "_s + QString::number(int(fence)) + (utf8 ? u" utf8"_s : u""_s))
                                 .toStdString());
                TVMIniFile ini;
                ini.SetFence(fence);
                QBuffer buffer;
                buffer.setData(bytes);
                buffer.open(QIODevice::ReadOnly);
                try {
                    if (utf8)
                        ini.LoadFromUTFStream(&buffer);
                    else
                        ini.LoadFromStream(&buffer);
                } catch (const EVMException&) {
                    // A refusal is an accepted outcome, but only as an EVMException; any other
                    // exception fails the test.
                    continue;
                }
                // The first save may lose characters, so it is not compared. The second save is
                // the reference, and a third one must give the same bytes.
                const QByteArray second = resave(saved(ini), fence);
                EXPECT_EQ(resave(second, fence), second);
            }
        }
    }
}

TEST(VMIniFile, HeaderWithEqualsIsDroppedWithItsKeys)
{
    TVMIniFile ini;
    EXPECT_EQ(raisedMessage([&] { loadBytes(ini, "[S]\r\nk=1\r\n[a=b]\r\nx=2\r\n[T]\r\nt=3\r\n"); }), QString());
    EXPECT_EQ(ini.ReadString(u"S"_s, u"k"_s, QString()), u"1"_s);
    // The key x stood below the refused header and must not fall into S, the section that was open
    // before it.
    EXPECT_FALSE(ini.KeyExists(u"S"_s, u"x"_s));
    EXPECT_EQ(ini.ReadString(u"T"_s, u"t"_s, QString()), u"3"_s);
}

TEST(VMIniFile, ReadStringTellsEmptyValueFromMissingKey)
{
    TVMIniFile ini;
    loadBytes(ini, "[S]\r\nempty=\r\n");
    // The default is for a missing key or section; a key stored with nothing after the equals sign
    // gives an empty text.
    EXPECT_EQ(ini.ReadString(u"S"_s, u"empty"_s, u"dflt"_s), QString());
    EXPECT_TRUE(ini.KeyExists(u"S"_s, u"empty"_s));
    EXPECT_EQ(ini.ReadString(u"S"_s, u"missing"_s, u"dflt"_s), u"dflt"_s);
    EXPECT_EQ(ini.ReadString(u"Missing"_s, u"empty"_s, u"dflt"_s), u"dflt"_s);
    EXPECT_FALSE(ini.KeyExists(u"Missing"_s, u"empty"_s));
}

TEST(VMIniFile, LoadingMergesIntoTheDocument)
{
    TVMIniFile ini;
    ini.WriteString(u"S"_s, u"mine"_s, u"kept"_s);
    const QByteArray text = "[S]\r\nk=1\r\n[T]\r\nj=2\r\n";
    loadBytes(ini, text);
    // Loading the same text again overwrites equal keys instead of doubling them, and "mine",
    // which the text does not mention, stays.
    loadBytes(ini, text);
    EXPECT_EQ(saved(ini), QByteArray("[S]\r\nmine=kept\r\nk=1\r\n\r\n[T]\r\nj=2\r\n\r\n"));
}

TEST(VMIniFile, LoadReadsFromTheStreamPosition)
{
    // Deciphered files reach the document as a memory stream; the text may follow other bytes.
    QBuffer buffer;
    buffer.setData("HEADER[S]\r\nk=v\r\n");
    buffer.open(QIODevice::ReadOnly);
    // Skips the six bytes of "HEADER". A loader that rewound the stream would read "HEADER[S]" as
    // the first line and miss the section.
    buffer.seek(6);
    TVMIniFile ini;
    ini.LoadFromStream(&buffer);
    EXPECT_EQ(ini.ReadString(u"S"_s, u"k"_s, QString()), u"v"_s);
}

TEST(VMIniFile, EncipheredFileLoadsThroughAMemoryStream)
{
    VMTestDir dir;
    TVMIniFile source;
    source.WriteString(u"写真"_s, u"Key"_s, u"値"_s);
    QBuffer plain;
    plain.open(QIODevice::ReadWrite);
    source.SaveToStream(&plain);
    const QString file = dir.File(u"goods.ini"_s);
    // The buffer can be passed on directly, because SaveToStream has put it back at its start.
    ASSERT_TRUE(VMEncryptStreamToFile(plain, file, u"key"_s));

    QBuffer deciphered;
    deciphered.open(QIODevice::ReadWrite);
    ASSERT_TRUE(VMDecryptFile(file, deciphered, u"key"_s));
    // Loading starts at the current position, so the buffer must be rewound after the deciphered
    // bytes were written into it.
    deciphered.seek(0);
    TVMIniFile ini;
    ini.LoadFromStream(&deciphered);
    EXPECT_EQ(ini.ReadString(u"写真"_s, u"Key"_s, QString()), u"値"_s);
}

TEST(VMIniFile, FencesQuoteOnSaveAndUnquoteOnLoad)
{
    struct Case
    {
        TVMIniFence Fence;
        QByteArray Stored;
        QString Read;
    };
    // Between fences a doubled quote stands for one, and text after the closing quote is dropped.
    // With no further quote the value stays as it is, opening quote included; a doubled quote at
    // the very end is read as one quote, and the opening quote goes. A value without the chosen
    // quote in front is taken as plain text, so double quotes mean nothing under fcSingleQuote.
    const Case cases[] = {
        {TVMIniFence::fcDoubleQuote, R"("say ""hi""")", uR"(say "hi")"_s},
        {TVMIniFence::fcDoubleQuote, R"("closed" dropped)", u"closed"_s},
        {TVMIniFence::fcDoubleQuote, R"("never closed)", uR"("never closed)"_s},
        {TVMIniFence::fcDoubleQuote, R"("ends with doubled"")", uR"(ends with doubled")"_s},
        {TVMIniFence::fcDoubleQuote, "plain", u"plain"_s},
        {TVMIniFence::fcDoubleQuote, R"("  blanks  ")", u"  blanks  "_s},
        {TVMIniFence::fcSingleQuote, "'it''s'", u"it's"_s},
        {TVMIniFence::fcSingleQuote, R"("not this one")", uR"("not this one")"_s},
        {TVMIniFence::fcNone, R"("as is")", uR"("as is")"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored.toStdString());
        TVMIniFile ini;
        ini.SetFence(c.Fence);
        loadBytes(ini, "[S]\r\nk=" + c.Stored + "\r\n");
        EXPECT_EQ(ini.ReadString(u"S"_s, u"k"_s, QString()), c.Read);
    }

    // A value survives save and load under a fence, quotes and blanks included.
    TVMIniFile ini;
    ini.SetFence(TVMIniFence::fcDoubleQuote);
    ini.WriteString(u"S"_s, u"k"_s, u"  one \" quote "_s);
    const QByteArray text = saved(ini);
    // Saving puts the value between quotes and doubles the one inside it, which also protects the
    // blanks at both ends.
    EXPECT_EQ(text, QByteArray("[S]\r\nk=\"  one \"\" quote \"\r\n\r\n"));
    TVMIniFile back;
    back.SetFence(TVMIniFence::fcDoubleQuote);
    loadBytes(back, text);
    EXPECT_EQ(back.ReadString(u"S"_s, u"k"_s, QString()), u"  one \" quote "_s);

    // Without a fence the blanks around a value are lost.
    TVMIniFile plain;
    plain.WriteString(u"S"_s, u"k"_s, u"  padded  "_s);
    TVMIniFile plainBack;
    loadBytes(plainBack, saved(plain));
    EXPECT_EQ(plainBack.ReadString(u"S"_s, u"k"_s, QString()), u"padded"_s);
}

TEST(VMIniFile, EncodingAndFixUps)
{
    TVMIniFile ini;
    // EM DASH (U+2014) has no place in CP932: it is saved as HORIZONTAL BAR (U+2015, 81 5C)
    // and comes back.
    ini.WriteString(u"写真"_s, u"名前"_s, u"a\u2014b"_s);
    // The emoji takes two UTF-16 units but is replaced by a single question mark, as the expected
    // text shows.
    ini.WriteString(u"写真"_s, u"絵文字"_s, u"x😀y"_s);
    const QByteArray text = saved(ini);
    EXPECT_EQ(text, VMAnsiEncode(u"[写真]\r\n名前=a\u2015b\r\n絵文字=x?y\r\n\r\n"_s));
    // The literal is split before "b" because a hex escape takes in every hex digit that follows,
    // and b is one.
    EXPECT_TRUE(text.contains("a\x81\x5C" "b"));

    TVMIniFile back;
    loadBytes(back, text);
    // The load turns U+2015 back into U+2014, so the value is the one that was written.
    EXPECT_EQ(back.ReadString(u"写真"_s, u"名前"_s, QString()), u"a\u2014b"_s);

    // A UTF-8 file without a mark is read as CP932.
    TVMIniFile noMark;
    // The bytes of 写 in UTF-8 are read as CP932 here and give other characters.
    loadBytes(noMark, "[S]\r\nk=" + u"写"_s.toUtf8() + "\r\n");
    EXPECT_NE(noMark.ReadString(u"S"_s, u"k"_s, QString()), u"写"_s);

    // The UTF-8 loader applies no fix-up; a mark is optional.
    for (const QByteArray& mark : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
        TVMIniFile utf;
        QBuffer buffer;
        buffer.setData(mark + u"[S]\r\nk=a\u2015b\r\n"_s.toUtf8());
        buffer.open(QIODevice::ReadOnly);
        utf.LoadFromUTFStream(&buffer);
        // U+2015 stays as it is, whereas the CP932 loader would have turned it into U+2014.
        EXPECT_EQ(utf.ReadString(u"S"_s, u"k"_s, QString()), u"a\u2015b"_s);
        EXPECT_EQ(sections(utf), QStringList{u"S"_s});
    }
}

TEST(VMIniFile, ValuesWithLineBreaksBreakTheLineUnlessEscaped)
{
    TVMIniFile ini;
    ini.WriteString(u"S"_s, u"k"_s, u"one\ntwo"_s);
    // The value is written without a check, so its line feed ends the line and "two" stands on a
    // line of its own, without a key.
    EXPECT_EQ(saved(ini), QByteArray("[S]\r\nk=one\r\ntwo\r\n\r\n"));

    // Callers escape them as {%RETURN%} and {%TAB%}.
    const QString value = u"one\r\ntwo\tthree"_s;
    // The escaped value holds no line break or tab, so it fits on one line; the caller has to undo
    // the escape after reading.
    ini.WriteString(u"S"_s, u"k"_s, VMSPCharToStr(value));
    EXPECT_EQ(saved(ini), QByteArray("[S]\r\nk=one{%RETURN%}two{%TAB%}three\r\n\r\n"));
    TVMIniFile back;
    loadBytes(back, saved(ini));
    EXPECT_EQ(VMStrToSPChar(back.ReadString(u"S"_s, u"k"_s, QString())), value);
}

TEST(VMIniFile, OverlongLinesAreDroppedAndLogged)
{
    VMLogCapture log;
    QByteArray text = "[S]\r\nbefore=1\r\nhuge=";
    // The x's alone reach the limit, so with "huge=" in front the line is five characters over it.
    text.append(QByteArray(VMIniMaxLineLength, 'x'));
    text.append("\r\nafter=2\r\n");
    TVMIniFile ini;
    loadBytes(ini, text);
    EXPECT_FALSE(ini.KeyExists(u"S"_s, u"huge"_s));
    EXPECT_EQ(ini.ReadString(u"S"_s, u"after"_s, QString()), u"2"_s);
    EXPECT_TRUE(log.Messages().join(u'\n').contains(u"Line 3 dropped"_s));

    // A whole file without any line break: nothing loads, nothing breaks.
    TVMIniFile endless;
    loadBytes(endless, QByteArray(VMIniMaxLineLength + 10, '['));
    EXPECT_EQ(endless.SectionCount(), 0);
}

TEST(VMIniFile, EmptySectionsAreListedButNotSaved)
{
    TVMIniFile ini;
    ini.WriteString(u"Gone"_s, u"k"_s, u"v"_s);
    ini.WriteString(u"Kept"_s, u"k"_s, u"v"_s);
    ini.DeleteKey(u"Gone"_s, u"k"_s);

    QStringList lines;
    ini.GetStrings(&lines);
    EXPECT_EQ(lines, (QStringList{u"[Gone]"_s, u""_s, u"[Kept]"_s, u"k=v"_s, u""_s}));
    EXPECT_TRUE(ini.SectionExists(u"Gone"_s));

    // Saving removes the empty section from the document as well as from the text, as the next
    // check shows. GetStrings above left it in place.
    EXPECT_EQ(saved(ini), QByteArray("[Kept]\r\nk=v\r\n\r\n"));
    EXPECT_FALSE(ini.SectionExists(u"Gone"_s));

    TVMIniFile empty;
    EXPECT_EQ(saved(empty), QByteArray());
}

TEST(VMIniFile, SectionsAndCapacity)
{
    TVMIniFile ini;
    TVMIniSection* section = ini.AddSection(u"S"_s, 10);
    // The capacity is checked as a lower bound, because a container may reserve more than it is
    // asked for.
    EXPECT_GE(section->Keys().Capacity(), 10);
    EXPECT_EQ(ini.AddSection(u" s "_s, 5), section);  // existing: more room, same section
    // The room asked for is added to what was reserved before: 10 + 5 = 15. The pointer check
    // above shows that the blanks and the other case led to the same section.
    EXPECT_GE(section->Keys().Capacity(), 15);
    EXPECT_EQ(ini.AddOrFindSection(u"S"_s), section);
    EXPECT_EQ(section->Name(), u"S"_s);

    ini.WriteString(u"S"_s, u"List.Count"_s, u"0"_s);
    // An array counts as present when the key made of its name and ".Count" exists. The value
    // plays no part, so a count of 0 is enough.
    EXPECT_TRUE(ini.KeyOfArrayExists(u"S"_s, u"List"_s));
    EXPECT_FALSE(ini.KeyOfArrayExists(u"S"_s, u"Other"_s));

    ini.EraseSection(u"S"_s);
    // Erasing a section that is not there is ignored and does not raise.
    ini.EraseSection(u"never there"_s);
    EXPECT_EQ(ini.SectionCount(), 0);
    EXPECT_EQ(ini.FindSection(u"S"_s), nullptr);
}

TEST(VMIniFile, MissingArgumentsRaiseTheirMessages)
{
    TVMIniFile ini;
    // The document is empty, so ReadKeys and ReadValues name a section that does not exist; a
    // missing list raises all the same. The texts are compared letter by letter, spelling
    // included.
    const std::pair<std::function<void()>, QString> cases[] = {
        {[&] { ini.LoadFromStream(nullptr); }, u"Stream is not Assigned."_s},
        {[&] { ini.LoadFromUTFStream(nullptr); }, u"Stream is not Assigned."_s},
        {[&] { ini.SaveToStream(nullptr); }, u"Stream is not Assigned."_s},
        {[&] { ini.GetStrings(nullptr); }, u"Argument \"AStrings\" isnot Assigned"_s},
        {[&] { ini.ReadSections(nullptr); }, u"Argument \"ASections\" isnot Assigned"_s},
        {[&] { ini.ReadKeys(u"S"_s, nullptr); }, u"Argument \"AKeys\" isnot Assigned"_s},
        {[&] { ini.ReadValues(u"S"_s, nullptr); }, u"Argument \"AValues\" isnot Assigned"_s},
    };
    for (const auto& [action, message] : cases) EXPECT_EQ(raisedMessage(action), message);
}

TEST(VMIniFile, SaveToStreamFailureIsReported)
{
    TVMIniFile ini;
    ini.WriteString(u"S"_s, u"k"_s, u"v"_s);
    // A buffer opened just for reading refuses the write, which makes the save fail without any
    // file.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_EQ(raisedMessage([&] { ini.SaveToStream(&readOnly); }), u"Save to Stream is Failed."_s);
}

// --- Files ---------------------------------------------------------------------------------

TEST(VMIniFile, FileLifeCycle)
{
    VMTestDir dir;
    const QString path = dir.Write(u"Setting.ini"_s, "[S]\r\nk=from file\r\n");

    TVMIniFile ini(path);
    EXPECT_EQ(ini.ReadString(u"S"_s, u"k"_s, QString()), u"from file"_s);

    // The path already set: emptied, not reloaded.
    ini.SetIniFile(path);
    EXPECT_EQ(ini.SectionCount(), 0);
    EXPECT_EQ(ini.IniFile(), path);

    const QString other = dir.Write(u"Other.ini"_s, "[O]\r\nk=other\r\n");
    ini.SetIniFile(other);
    EXPECT_EQ(ini.IniFile(), other);
    EXPECT_EQ(sections(ini), QStringList{u"O"_s});

    // A path without a file: empty document, nothing loaded.
    ini.SetIniFile(dir.File(u"none.ini"_s));
    // Setting a path without a file is allowed, for example to create the file later; asking
    // explicitly to load it raises.
    EXPECT_EQ(ini.SectionCount(), 0);
    EXPECT_EQ(raisedMessage([&] { ini.LoadFromFile(); }), u"File Not Found."_s);
}

TEST(VMIniFile, LoadFromFileClearsFirst)
{
    VMTestDir dir;
    const QString path = dir.Write(u"a.ini"_s, "[S]\r\nk=1\r\n");
    TVMIniFile ini(path);
    // Lives in memory alone. LoadFromFile must drop it, in contrast to loading from a stream,
    // which would keep it.
    ini.WriteString(u"Mem"_s, u"only"_s, u"x"_s);
    ini.LoadFromFile();
    EXPECT_EQ(sections(ini), QStringList{u"S"_s});
}

TEST(VMIniFile, CaseSensitiveDocumentKeepsSectionsApart)
{
    VMTestDir dir;
    const QString path = dir.Write(u"c.ini"_s, "[a]\r\nk=lower\r\n[A]\r\nk=upper\r\n");
    TVMIniFile ini(path);
    EXPECT_EQ(ini.SectionCount(), 1);  // merged without case

    ini.SetCaseSensitive(true);  // clears and reloads
    EXPECT_EQ(ini.SectionCount(), 2);
    // The section found last must not answer for a name that differs in case.
    EXPECT_EQ(ini.ReadString(u"a"_s, u"k"_s, QString()), u"lower"_s);
    EXPECT_EQ(ini.ReadString(u"A"_s, u"k"_s, QString()), u"upper"_s);
    // Keys are told apart by case too, so "K" does not find "k" and the default is returned.
    EXPECT_EQ(ini.ReadString(u"a"_s, u"K"_s, u"none"_s), u"none"_s);

    TVMIniFile memory;
    // Switching the mode reloads from the file, which cannot work for a document that has no path.
    EXPECT_EQ(raisedMessage([&] { memory.SetCaseSensitive(true); }), u"File Not Found."_s);
}

TEST(VMIniFile, UpdateFileWritesTheWholeDocument)
{
    VMTestDir dir;
    // Neither folder exists yet; UpdateFile has to create both before it can write.
    const QString path = dir.File(u"deep/er/Setting.ini"_s);
    TVMIniFile ini(path);
    ini.WriteString(u"S"_s, u"k"_s, u"v"_s);
    ini.WriteString(u"Empty"_s, u"k"_s, u"v"_s);
    ini.DeleteKey(u"Empty"_s, u"k"_s);
    ini.UpdateFile(5, 500);
    EXPECT_EQ(VMReadFileOrMark(path), QByteArray("[S]\r\nk=v\r\n\r\n"));
    EXPECT_FALSE(ini.SectionExists(u"Empty"_s));

    // A shorter document replaces a longer file completely; no temporary file stays.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Makes the file clearly longer than the next version, so that leftover bytes would show if it
    // were overwritten in place without being cut.
    for (int i = 0; i < 50; ++i) ini.WriteString(u"S"_s, u"k"_s + QString::number(i), u"long value"_s);
    ini.UpdateFile(5, 500);
    ini.Clear();
    ini.WriteString(u"S"_s, u"k"_s, u"short"_s);
    ini.UpdateFile(5, 500);
    EXPECT_EQ(VMReadFileOrMark(path), QByteArray("[S]\r\nk=short\r\n\r\n"));
    // Any temporary file left behind by the two earlier updates or this one would be listed here.
    EXPECT_EQ(QDir(dir.File(u"deep/er"_s)).entryList(QDir::Files), QStringList{u"Setting.ini"_s});
    // The file keeps its permissions.
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                        QFile::ExeOther;
    // Qt may also report flags for the current user, which were not set above; the mask leaves the
    // owner, group and other bits for the comparison.
    EXPECT_EQ(QFileInfo(path).permissions() & modeBits, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

TEST(VMIniFile, UpdateFileRetriesThenFails)
{
    VMTestDir dir;
    // Has to be in place before UpdateFile runs, or the test would really wait 250 ms for each
    // retry.
    IniSleeperScope sleeper;
    VMLogCapture log;

    // The path is taken by a folder: every attempt fails to open.
    const QString path = dir.File(u"taken.ini"_s);
    // Opening a folder for writing fails whatever the rights of the user, so the test also works
    // when run as root.
    QDir().mkpath(path);
    TVMIniFile ini;
    ini.SetIniFile(path);
    ini.WriteString(u"S"_s, u"k"_s, u"v"_s);
    try {
        ini.UpdateFile(3, 250);
        ADD_FAILURE() << "no exception";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"Open File is Failed."_s);
        EXPECT_EQ(e.Section(), u"TVMIniFile.UpdateFile(const ATryNum: Integer; const ARetrySleep: Integer)"_s);
    }
    // The first argument counts retries, not attempts: one first try and three retries make four
    // attempts, with a pause before each retry and none after the last failure.
    EXPECT_EQ(sleeper.Pauses, (std::vector<int>{250, 250, 250}));
    int attempts = 0;
    // Each failed attempt logs one such line, so counting them gives the number of attempts.
    for (const TVMLogEntry& e : log.Entries()) attempts += e.Message.startsWith(u"Cannot write file"_s) ? 1 : 0;
    EXPECT_EQ(attempts, 4);
    EXPECT_EQ(ini.ReadString(u"S"_s, u"k"_s, QString()), u"v"_s);  // the document is unchanged
}

TEST(VMIniFile, UpdateFileNeedsAFolder)
{
    // Neither an empty path nor a bare file name has a folder part, so there is no folder to
    // create and the update is refused.
    for (const QString& path : {QString(), u"Setting.ini"_s}) {
        TVMIniFile ini;
        ini.SetIniFile(path);
        ini.WriteString(u"S"_s, u"k"_s, u"v"_s);
        try {
            ini.UpdateFile(5, 500);
            ADD_FAILURE() << "no exception";
        } catch (const EVMException& e) {
            EXPECT_EQ(e.Message(), u"ForceDirectories is Failed:"_s + path);
            // This error is raised without a section text, unlike the failure to open the file,
            // which names UpdateFile.
            EXPECT_EQ(e.Section(), QString());
        }
    }
}
