/*
 * Reads RTF into a QTextDocument and writes a document back as RTF, covering text and basic
 * formatting. The reader passes over the bytes once: Run hands them to the group methods, Control
 * or TextByte, while a stack of TState holds the formatting of the open groups. Text gathers as
 * raw bytes in FBytes, then as characters in FRun, and Flush inserts it, so Flush must run before
 * the formatting changes. The writer walks the document twice, first to collect fonts and colours,
 * then to write text that refers to them by index.
 */
#include "QeRtf.h"

#include "VMAnsi.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Deeper groups are read as skipped text; their braces still balance.
constexpr int kMaxDepth = 512;
// Longer words are cut to this length but read to their end. Every word the reader knows is
// shorter, so a cut word cannot match one.
constexpr int kMaxWordLength = 32;

// Where the content of a group goes. Inner groups inherit it, so all that lies inside a skipped
// group is skipped too.
enum class TDest { dText, dFontTable, dColorTable, dSkip };

// The formatting of one group: copied when a group opens and dropped when it closes, which brings
// back the outer formatting.
struct TState
{
    TDest Dest = TDest::dText;
    // Below 0 the document's default font applies.
    int Font = -1;
    // RTF counts font sizes in half points; 24 is 12 points.
    int HalfPoints = 24;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    // Index into the colour table; 0 means no colour of its own.
    int Color = 0;
    int UcSkip = 1;
    Qt::Alignment Align = Qt::AlignLeft;
};

// Destinations whose content is not text of the document.
bool isSkippedDestination(const QByteArray& AWord)
{
    static const QList<QByteArray> words{
        "info",      "stylesheet", "pict",         "object",      "header",          "footer",
        "headerl",   "headerr",    "headerf",      "footerl",     "footerr",         "footerf",
        "footnote",  "listtable",  "listoverridetable", "rsidtbl", "generator",      "themedata",
        "colorschememapping", "latentstyles", "datastore", "fldinst", "pntext",      "pntxta",
        "pntxtb",    "filetbl",    "revtbl",       "xmlnstbl",    "mmathPr",         "nonshppict",
        "shp",       "annotation", "atnid",        "atnauthor",   "bkmkstart",       "bkmkend",
        "txe",       "xe",         "tc"};
    return words.contains(AWord);
}

// Serves for one Run. It keeps a reference to the input, which must outlive it.
class TRtfReader
{
public:
    TRtfReader(const QByteArray& ARtf, qsizetype AStart, QTextDocument& ADocument)
        : FIn(ARtf), FCursor(&ADocument), FPos(AStart)
    {
    }

    void Run()
    {
        // The base state lies below the first group and is never popped, so State() always has an
        // element.
        FStates.push_back(TState());
        while (FPos < FIn.size()) {
            const char c = FIn[FPos++];
            // Inside groups that are too deep only braces count. A backslash takes the next
            // character with it, so an escaped brace does not upset the balance.
            if (FOverflow > 0) {
                if (c == '{') ++FOverflow;
                else if (c == '}') --FOverflow;
                else if (c == '\\' && FPos < FIn.size()) ++FPos;
                continue;
            }
            switch (c) {
            case '{': OpenGroup(); break;
            case '}': CloseGroup(); break;
            case '\\': Control(); break;
            // Raw line breaks only lay out the source; paragraphs come from \par.
            case '\r':
            case '\n': break;
            default: TextByte(c); break;
            }
        }
        Flush();
        ApplyAlignment();
    }

private:
    TState& State() { return FStates.back(); }

    void OpenGroup()
    {
        FSkipChars = 0;
        // The base state counts too, so 511 groups can be open before the next one is skipped.
        if (int(FStates.size()) >= kMaxDepth) {
            FOverflow = 1;
            return;
        }
        // Text before the brace belongs to the outer group and is written before the state is
        // copied.
        Flush();
        FStates.push_back(State());
        FGroupStart = true;
    }

    void CloseGroup()
    {
        FSkipChars = 0;
        // Must precede the pop, or the text of the group would take the outer format.
        Flush();
        // Stores a last font name that has no closing semicolon. After a semicolon the name is
        // empty and nothing happens.
        if (State().Dest == TDest::dFontTable) EndFontEntry();
        // An unbalanced closing brace at the outermost level is ignored.
        if (FStates.size() > 1) FStates.pop_back();
        FGroupStart = false;
    }

    // Reads what follows a backslash: a single symbol, or letters with an optional number. In
    // "\fs24 Text" the word is fs, the parameter 24, and the text starts at T.
    void Control()
    {
        if (FPos >= FIn.size()) return;
        const char c = FIn[FPos];
        if (!isAsciiLetter(c)) {
            ++FPos;
            Symbol(c);
            return;
        }
        QByteArray word;
        while (FPos < FIn.size() && isAsciiLetter(FIn[FPos])) {
            if (word.size() < kMaxWordLength) word += FIn[FPos];
            ++FPos;
        }
        bool hasParam = false;
        qint64 param = 0;
        bool negative = false;
        // A minus sign belongs to the word only when a digit follows; otherwise it stays in the
        // text.
        if (FPos < FIn.size() && FIn[FPos] == '-' && FPos + 1 < FIn.size() && isDigit(FIn[FPos + 1])) {
            negative = true;
            ++FPos;
        }
        while (FPos < FIn.size() && isDigit(FIn[FPos])) {
            hasParam = true;
            // Stops adding digits long before the 64-bit value could overflow, yet still consumes
            // them so they don't appear as text.
            if (param < 100000000000LL) param = param * 10 + (FIn[FPos] - '0');
            ++FPos;
        }
        // One space ends the control word and is no text; a second space would be.
        if (FPos < FIn.size() && FIn[FPos] == ' ') ++FPos;
        param = std::clamp<qint64>(negative ? -param : param, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max());
        Word(word, hasParam, int(param));
    }

    static bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    void Symbol(char c)
    {
        switch (c) {
        // One byte as two hex digits. A double-byte character arrives as two such escapes, for
        // example \'82\'a0, and is put together later in FBytes.
        case '\'': {
            int value = -1;
            if (FPos + 1 < FIn.size()) {
                const int hi = hexValue(FIn[FPos]);
                const int lo = hexValue(FIn[FPos + 1]);
                if (hi >= 0 && lo >= 0) value = hi * 16 + lo;
            }
            if (value < 0) return;  // a broken escape is dropped
            FPos += 2;
            TextByte(char(value));
            return;
        }
        case '*':
            // FGroupStart stays set, so the next control word still counts as the first of its
            // group and sees the star.
            if (FGroupStart) FStarred = true;
            return;
        case '\\':
        case '{':
        case '}': TextByte(c); return;
        case '~': TextChar(QChar(0x00A0)); return;
        case '_': TextChar(QChar(0x2011)); return;
        // A backslash before a line break means the same as \par.
        case '\r':
        case '\n': Word("par", false, 0); return;
        case '\t': TextChar(u'\t'); return;
        default: return;  // \- and unknown symbols
        }
    }

    void Word(const QByteArray& AWord, bool AHasParam, int AParam)
    {
        // Both flags hold for one control word only and are cleared before any of the returns
        // below.
        const bool groupStart = FGroupStart;
        const bool starred = FStarred;
        FGroupStart = false;
        FStarred = false;
        if (FSkipChars > 0 && AWord != "bin") FSkipChars = 0;
        TState& s = State();
        // A destination counts only as the first word of its group. Starred groups are skipped
        // whatever their word is.
        if (groupStart && (starred || isSkippedDestination(AWord))) {
            Flush();
            s.Dest = TDest::dSkip;
            return;
        }
        // Comes before the test for skipped groups: picture data lies in them, and its raw bytes
        // may contain braces that must not be counted.
        if (AWord == "bin") {
            // Binary data: skipped, never beyond the input.
            const qint64 n = AHasParam ? std::max(0, AParam) : 0;
            FPos = qsizetype(std::min<qint64>(FIn.size(), qint64(FPos) + n));
            return;
        }
        if (s.Dest == TDest::dSkip) return;
        if (groupStart && AWord == "fonttbl") {
            Flush();
            s.Dest = TDest::dFontTable;
            return;
        }
        if (groupStart && AWord == "colortbl") {
            Flush();
            s.Dest = TDest::dColorTable;
            FRed = FGreen = FBlue = -1;
            return;
        }
        if (s.Dest == TDest::dFontTable) {
            // Other words of a font entry, such as family and character set, are ignored.
            if (AWord == "f") FFontEntry = AParam;
            return;
        }
        if (s.Dest == TDest::dColorTable) {
            const int value = std::clamp(AParam, 0, 255);
            if (AWord == "red") FRed = value;
            else if (AWord == "green") FGreen = value;
            else if (AWord == "blue") FBlue = value;
            return;
        }
        // A switch without a number is on: \b and \b1 set bold, \b0 ends it.
        const bool on = !AHasParam || AParam != 0;
        if (AWord == "par") {
            // The text has to be in its block before the next one begins. Alignment is set only
            // now because its control word may stand anywhere in the paragraph.
            Flush();
            ApplyAlignment();
            FCursor.insertBlock();
        } else if (AWord == "line") {
            TextChar(QChar::LineSeparator);
        } else if (AWord == "tab") {
            TextChar(u'\t');
        } else if (AWord == "u") {
            const int code = AParam < 0 ? AParam + 65536 : AParam;
            if (code > 0 && code <= 0xFFFF) TextChar(QChar(char16_t(code)));
            // The fallback for readers without Unicode follows and must not appear as well.
            FSkipChars = s.UcSkip;
        } else if (AWord == "uc") {
            s.UcSkip = std::clamp(AParam, 0, 16);
        } else if (AWord == "ansicpg") {
            FCodePage = AParam;
        } else if (AWord == "deff") {
            FDefaultFont = AParam;
        } else {
            SetFormat(s, AWord, AHasParam, AParam, on);
        }
    }

    void SetFormat(TState& s, const QByteArray& AWord, bool AHasParam, int AParam, bool AOn)
    {
        // Works on a copy, so that the pending text can still be written with the old format.
        TState next = s;
        // Resets the character format only; the alignment waits for \pard.
        if (AWord == "plain") {
            next.Font = -1;
            next.HalfPoints = 24;
            next.Bold = next.Italic = next.Underline = false;
            next.Color = 0;
        } else if (AWord == "f") {
            next.Font = AParam;
        } else if (AWord == "fs") {
            // A missing, zero or negative size keeps the present one.
            if (AHasParam && AParam > 0) next.HalfPoints = std::min(AParam, 3276);
        } else if (AWord == "b") {
            next.Bold = AOn;
        } else if (AWord == "i") {
            next.Italic = AOn;
        } else if (AWord == "ul") {
            next.Underline = AOn;
        } else if (AWord == "ulnone") {
            next.Underline = false;
        } else if (AWord == "cf") {
            next.Color = std::max(0, AParam);
        } else if (AWord == "pard") {
            next.Align = Qt::AlignLeft;
        } else if (AWord == "ql") {
            next.Align = Qt::AlignLeft;
        } else if (AWord == "qc") {
            next.Align = Qt::AlignHCenter;
        } else if (AWord == "qr") {
            next.Align = Qt::AlignRight;
        } else if (AWord == "qj") {
            next.Align = Qt::AlignJustify;
        } else {
            // Leaves without a flush, so an unknown word does not split the pending text.
            return;  // unknown control words are ignored
        }
        Flush();
        s = next;
    }

    void TextByte(char c)
    {
        FGroupStart = false;
        // Fallback characters are dropped here; an escaped byte counts as one.
        if (FSkipChars > 0) {
            --FSkipChars;
            return;
        }
        TState& s = State();
        switch (s.Dest) {
        case TDest::dSkip: return;
        case TDest::dFontTable:
            if (c == ';') EndFontEntry();
            else FFontName += c;
            return;
        case TDest::dColorTable:
            // A semicolon ends an entry. One without components stays an invalid colour but still
            // takes its index, so the numbers in \cf match.
            if (c == ';') {
                FColors.append(FRed < 0 && FGreen < 0 && FBlue < 0
                                   ? QColor()
                                   : QColor(std::max(FRed, 0), std::max(FGreen, 0), std::max(FBlue, 0)));
                FRed = FGreen = FBlue = -1;
            }
            return;
        case TDest::dText:
            // The cast is needed where char is signed: bytes from 0x80 up would be negative and be
            // lost as control characters.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return;
            FBytes += c;
            return;
        }
    }

    void TextChar(QChar c)
    {
        FGroupStart = false;
        if (State().Dest != TDest::dText) return;
        // Bytes collected so far come before this character, so they are decoded first to keep the
        // order.
        DecodeBytes();
        FRun += c;
    }

    void EndFontEntry()
    {
        // An entry without a number or a name is not stored; number and name are reset either way
        // for the next entry.
        if (FFontEntry >= 0 && !FFontName.isEmpty())
            FFonts.insert(FFontEntry, Decode(FFontName).trimmed());
        FFontName.clear();
        FFontEntry = -1;
    }

    QString Decode(const QByteArray& ABytes) const
    {
        // 932 and 0 go through VMAnsiDecode; any other code page is read as Latin-1.
        return FCodePage == 932 || FCodePage == 0 ? VMAnsiDecode(ABytes) : QString::fromLatin1(ABytes);
    }

    // Decodes the bytes in one piece, because a double-byte character decoded byte by byte would
    // be broken.
    void DecodeBytes()
    {
        if (FBytes.isEmpty()) return;
        FRun += Decode(FBytes);
        FBytes.clear();
    }

    // Writes the pending text with the current character format.
    void Flush()
    {
        DecodeBytes();
        if (FRun.isEmpty()) return;
        const TState& s = State();
        QTextCharFormat format;
        // The font is looked up only when text is written, by which time the table at the head of
        // the document has been read.
        const int font = s.Font >= 0 ? s.Font : FDefaultFont;
        if (const auto it = FFonts.constFind(font); it != FFonts.cend() && !it->isEmpty())
            format.setFontFamilies({*it});
        format.setFontPointSize(s.HalfPoints / 2.0);
        format.setFontWeight(s.Bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(s.Italic);
        format.setFontUnderline(s.Underline);
        // Index 0, an index beyond the table and an entry without components all leave the text
        // without a colour of its own.
        if (s.Color > 0 && s.Color < FColors.size() && FColors[s.Color].isValid())
            format.setForeground(FColors[s.Color]);
        FCursor.insertText(FRun, format);
        FRun.clear();
    }

    void ApplyAlignment()
    {
        QTextBlockFormat block = FCursor.blockFormat();
        block.setAlignment(State().Align);
        FCursor.setBlockFormat(block);
    }

    const QByteArray& FIn;
    QTextCursor FCursor;
    qsizetype FPos = 0;
    std::vector<TState> FStates;
    int FOverflow = 0;
    bool FGroupStart = false;
    bool FStarred = false;
    int FSkipChars = 0;
    // Holds until \ansicpg names another one.
    int FCodePage = 932;
    int FDefaultFont = 0;
    QMap<int, QString> FFonts;
    int FFontEntry = -1;
    QByteArray FFontName;
    QList<QColor> FColors;
    // Components of the colour being read; -1 means not given.
    int FRed = -1, FGreen = -1, FBlue = -1;
    // Pending text in two stages: bytes not yet decoded here, characters ready to insert in FRun.
    QByteArray FBytes;
    QString FRun;
};

// --- Writing

QByteArray escapeText(const QString& AText)
{
    QByteArray out;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            out += '\\';
            out += char(u);
        } else if (u == u'\t') {
            // The space ends the control word; without it a following letter would become part of
            // the word.
            out += "\\tab ";
        } else if (u == QChar::LineSeparator || u == u'\n' || u == u'\r') {
            out += "\\line ";
        } else if (u == 0x00A0) {
            out += "\\~";
        } else if (u >= 0x20 && u < 0x7F) {
            out += char(u);
        } else if (u < 0x20) {
            continue;
        } else {
            // A question mark in the text was handled above, so "?" here can only mean that the
            // character cannot be encoded. Half of a surrogate pair is not tried at all.
            const QByteArray bytes = c.isSurrogate() ? QByteArray() : VMAnsiEncode(QString(c));
            if (!bytes.isEmpty() && bytes != "?") {
                // Every byte escaped: the second byte of a double-byte character may look
                // like an ASCII character.
                for (const char b : bytes) {
                    out += "\\'";
                    out += QByteArray::number(static_cast<unsigned char>(b), 16).rightJustified(2, '0');
                }
            } else {
                out += "\\u" + QByteArray::number(qint16(u)) + '?';
            }
        }
    }
    return out;
}

// Only the first family is used, since a font table entry holds one name.
QString familyOf(const QTextCharFormat& AFormat)
{
    const QStringList families = AFormat.fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.first();
}

}  // namespace

bool QeRtfToDocument(const QByteArray& ARtf, QTextDocument& ADocument)
{
    // Cleared before the check, so the document is also empty when false is returned.
    ADocument.clear();
    qsizetype start = 0;
    while (start < ARtf.size() && (ARtf[start] == ' ' || ARtf[start] == '\r' || ARtf[start] == '\n' ||
                                   ARtf[start] == '\t'))
        ++start;
    // Only the opening is checked; after it, damaged input is read as far as it makes sense and
    // the result is still true.
    if (!ARtf.mid(start, 5).startsWith("{\\rtf")) return false;
    TRtfReader(ARtf, start, ADocument).Run();
    return true;
}

QByteArray QeDocumentToRtf(const QTextDocument& ADocument)
{
    // Tables first: every family and colour in use gets an index.
    QStringList fonts;
    QList<QColor> colors;
    for (QTextBlock block = ADocument.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const QString family = familyOf(format);
            if (!family.isEmpty() && !fonts.contains(family)) fonts.append(family);
            // The second pass makes the same test, so each colour it looks up is in the list.
            if (format.hasProperty(QTextFormat::ForegroundBrush)) {
                const QColor color = format.foreground().color();
                if (!colors.contains(color)) colors.append(color);
            }
        }
    }
    // The table is never left empty, because \deff0 in the header refers to entry 0.
    if (fonts.isEmpty()) fonts.append(ADocument.defaultFont().family());

    QByteArray out = "{\\rtf1\\ansi\\ansicpg932\\deff0\\uc1{\\fonttbl";
    for (qsizetype i = 0; i < fonts.size(); ++i)
        out += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset128 " + escapeText(fonts[i]) + ";}";
    out += "}";
    if (!colors.isEmpty()) {
        // The empty first entry takes index 0, so the colours of the list start at 1.
        out += "{\\colortbl ;";
        for (const QColor& color : std::as_const(colors))
            out += "\\red" + QByteArray::number(color.red()) + "\\green" + QByteArray::number(color.green()) +
                   "\\blue" + QByteArray::number(color.blue()) + ";";
        out += "}";
    }
    out += "\r\n";

    bool first = true;
    for (QTextBlock block = ADocument.begin(); block.isValid(); block = block.next()) {
        // \par separates paragraphs here rather than ending them; one after the last would add an
        // empty paragraph on reading.
        if (!first) out += "\\par\r\n";
        first = false;
        // Each paragraph starts from the defaults, so the alignment of the one before does not
        // carry over.
        out += "\\pard";
        const Qt::Alignment align = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        if (align & Qt::AlignHCenter) out += "\\qc";
        else if (align & Qt::AlignRight) out += "\\qr";
        else if (align & Qt::AlignJustify) out += "\\qj";
        else out += "\\ql";
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const qsizetype font = std::max<qsizetype>(0, fonts.indexOf(familyOf(format)));
            // \plain clears the format of the fragment before, so only what is set needs to be
            // written.
            out += "\\plain\\f" + QByteArray::number(font);
            const double points = format.fontPointSize();
            // Half points again: 10.5 points gives 21. A fragment without a point size is written
            // as 12 points.
            out += "\\fs" + QByteArray::number(qRound((points > 0 ? points : 12.0) * 2));
            // RTF knows only bold or not; weights below bold are written as normal.
            if (format.fontWeight() >= QFont::Bold) out += "\\b";
            if (format.fontItalic()) out += "\\i";
            if (format.fontUnderline()) out += "\\ul";
            if (format.hasProperty(QTextFormat::ForegroundBrush))
                out += "\\cf" + QByteArray::number(colors.indexOf(format.foreground().color()) + 1);
            // Ends the last control word. The reader takes exactly this one space, so spaces at
            // the start of the fragment survive.
            out += ' ';
            out += escapeText(fragment.text());
        }
    }
    out += "}\r\n";
    return out;
}
