/*
 * Works on QString text: compares and hashes it, searches, splits and replaces in it, converts
 * half-width characters to full width, and fits text to byte widths. Functions that measure or cut
 * by bytes encode with VMAnsiEncode, step over whole characters with charBytes or headBytes, and
 * decode the result back. The equality helpers rest on VMCompareText, so they share its rules on
 * case. The only changing shared state is the locale generation and each thread's cached collator,
 * so locale changes must go through VMSetDefaultLocale or cached collators go on using the old
 * order.
 */
#include "VERarString.h"

#include "VMAnsi.h"
#include "VMLog.h"

#include <QByteArray>
#include <QCollator>
#include <QLocale>

#include <atomic>
#include <exception>
#include <optional>

namespace {

// Only NUL, tab, LF, CR and the ASCII space are trimmed; a full-width space (U+3000) stays.
bool isTrimChar(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0 || u == 9 || u == 10 || u == 13 || u == 32;
}

// CP932 lead bytes: a byte in these ranges starts a double-byte character.
bool isLeadByte(char b)
{
    // char may be signed, and a negative value would fail both range tests, so the byte is
    // compared unsigned.
    const uchar u = uchar(b);
    return (u >= 0x81 && u <= 0x9F) || (u >= 0xE0 && u <= 0xFC);
}

// Bytes of the character starting at AIndex (a lone lead byte at the end counts one).
qsizetype charBytes(const QByteArray& ABytes, qsizetype AIndex)
{
    // AIndex must be inside ABytes. The result is never 0, so loops that advance by it always end.
    return (isLeadByte(ABytes[AIndex]) && AIndex + 1 < ABytes.size()) ? 2 : 1;
}

// The longest head of ABytes of at most AMax bytes that ends on a character boundary.
qsizetype headBytes(const QByteArray& ABytes, qsizetype AMax)
{
    qsizetype i = 0;
    while (i < ABytes.size()) {
        const qsizetype n = charBytes(ABytes, i);
        // For the bytes 41 82 A0 and AMax 2, the first byte fits, the pair would reach 3, and the
        // result is 1. An AMax of 0 or less gives 0.
        if (i + n > AMax) break;
        i += n;
    }
    return i;
}

// Changes A to Z only and keeps the length, so a position found in a folded copy is valid in the
// original text.
QChar asciiLower(QChar c)
{
    return (c >= u'A' && c <= u'Z') ? QChar(char16_t(c.unicode() + 32)) : c;
}

QString asciiLower(const QString& AText)
{
    QString out = AText;
    for (QChar& c : out) c = asciiLower(c);
    return out;
}

// ASCII digits only; a full-width digit counts as a non-digit in VMMatchesFormat.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The range takes in the half-width punctuation and the two sound marks, not just the kana
// letters.
bool isHalfKana(QChar c)
{
    return c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F;
}

constexpr char16_t kVoicedMark = 0xFF9E;
constexpr char16_t kSemiVoicedMark = 0xFF9F;

// Full-width form of one half-width character; the character itself when it has none.
QChar fullWidthOf(QChar c)
{
    const char16_t u = c.unicode();
    // Printable ASCII has its full-width forms at a fixed distance: 0x41 + 0xFEE0 = 0xFF21.
    if (u >= 0x21 && u <= 0x7E) return QChar(char16_t(u + 0xFEE0));
    if (u == 0x20) return QChar(0x3000);
    // The sound marks alone become the spacing marks, not the combining ones.
    if (u == kVoicedMark) return QChar(0x309B);
    if (u == kSemiVoicedMark) return QChar(0x309C);
    // Half-width kana carry a narrow decomposition to their ordinary form, for example U+FF76 to
    // U+30AB.
    if (QChar::decompositionTag(u) == QChar::Narrow) {
        const QString d = QChar::decomposition(u);
        if (d.size() == 1) return d[0];
    }
    return c;
}

// A full-width kana joined with a following sound mark, or a null QChar when they do not join.
QChar joinSoundMark(QChar AKana, char16_t AMark)
{
    const QChar combining(AMark == kVoicedMark ? char16_t(0x3099) : char16_t(0x309A));
    // Canonical composition decides whether the pair joins: U+30AB with U+3099 becomes the single
    // U+30AC, while U+30A2 with U+3099 stays two characters and gives the null QChar.
    const QString joined = (QString(AKana) + combining).normalized(QString::NormalizationForm_C);
    return joined.size() == 1 ? joined[0] : QChar();
}

// Counts the changes of the default locale made through VMSetDefaultLocale.
std::atomic<unsigned> GLocaleGeneration{1};

// The collation of the user's locale (the default QLocale), remade on a thread when
// that locale changes; null for the C locale, whose order is the plain one. Building a
// QLocale per comparison would dominate sorting, so a change is noticed by its generation.
const QCollator* userCollator()
{
    struct TCache
    {
        // Starts at 0 while the global count starts at 1, so the first call on each thread builds
        // its cache.
        unsigned Generation = 0;
        std::optional<QCollator> Collator;
    };
    thread_local TCache cache;
    // The acquire pairs with the release in VMSetDefaultLocale: a thread that sees the new count
    // also sees the locale set before it.
    const unsigned generation = GLocaleGeneration.load(std::memory_order_acquire);
    if (cache.Generation != generation) {
        cache.Generation = generation;
        const QLocale locale;
        cache.Collator.reset();
        if (locale.language() != QLocale::C) {
            cache.Collator.emplace(locale);
            // Callers that ignore case fold both texts themselves, so the collator can stay
            // case-sensitive for both uses.
            cache.Collator->setCaseSensitivity(Qt::CaseSensitive);
        }
    }
    // The pointer leads into this thread's cache. Do not keep it across calls, because a later
    // call may rebuild the collator, and do not hand it to another thread.
    return cache.Collator ? &*cache.Collator : nullptr;
}

const QString kReturnWord = QStringLiteral("{%RETURN%}");
const QString kTabWord = QStringLiteral("{%TAB%}");

// One item stands for exactly one character of the text being matched.
struct TFormatItem
{
    int ftype;  // 0 literal, 1 %d, 2 %s, 3 %x
    QChar str;  // the literal character for ftype 0
};

}  // namespace

QString VMTrim(const QString& AText)
{
    qsizetype begin = 0;
    qsizetype end = AText.size();
    while (begin < end && isTrimChar(AText[begin])) ++begin;
    while (end > begin && isTrimChar(AText[end - 1])) --end;
    return (begin == 0 && end == AText.size()) ? AText : AText.mid(begin, end - begin);
}

// Returns 0 only for texts the plain comparison finds equal. Texts the locale ranks alike but that
// differ still get a nonzero result, so a sort keeps them in a fixed order.
int VMCompareText(const QString& A, const QString& B, bool ACaseSensitive)
{
    // Equality is the plain comparison (case folded unless ACaseSensitive); the order
    // between unequal texts is the locale's, the plain one breaking its ties.
    const int plain = QString::compare(A, B, ACaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    if (plain == 0) return 0;
    const QCollator* collator = userCollator();
    if (!collator) return plain;
    const int byLocale = ACaseSensitive ? collator->compare(A, B)
                                        : collator->compare(A.toCaseFolded(), B.toCaseFolded());
    return byLocale != 0 ? byLocale : plain;
}

// When this is false, VMCompareFoldedText never reads its folded arguments, so preparing them
// gains nothing.
bool VMLocaleCollates()
{
    return userCollator() != nullptr;
}

// Gives the order of VMCompareText without case, but takes texts folded beforehand so that a sort
// need not fold them at every comparison. Each folded text must be toCaseFolded() of its partner;
// a null one is folded here, while an empty non-null one is used as it is.
int VMCompareFoldedText(const QString& A, const QString& AFoldedA, const QString& B, const QString& AFoldedB)
{
    const int plain = QString::compare(A, B, Qt::CaseInsensitive);
    if (plain == 0) return 0;
    const QCollator* collator = userCollator();
    if (!collator) return plain;
    const int byLocale = collator->compare(AFoldedA.isNull() ? A.toCaseFolded() : AFoldedA,
                                           AFoldedB.isNull() ? B.toCaseFolded() : AFoldedB);
    return byLocale != 0 ? byLocale : plain;
}

size_t VMTextHashWithoutCase(const QString& AText)
{
    // Folds unit by unit as the case-insensitive QString::compare does (a low surrogate
    // after a high one folds as their code point, kept to 16 bits), so texts it finds
    // equal hash alike. FNV-1a over the folded units.
    quint64 hash = 14695981039346656037ULL;
    char16_t last = 0;
    for (const QChar c : AText) {
        const char16_t unit = c.unicode();
        char16_t folded = unit;
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z') folded = char16_t(unit + 32);
        } else {
            char32_t ucs4 = unit;
            if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last)) ucs4 = QChar::surrogateToUcs4(last, unit);
            folded = char16_t(QChar::toCaseFolded(ucs4));
        }
        // Keeps the unit as read, not folded, because the surrogate test on the next unit needs
        // the original high half.
        last = unit;
        hash = (hash ^ folded) * 1099511628211ULL;
    }
    return size_t(hash);
}

void VMSetDefaultLocale(const QLocale& ALocale)
{
    // The locale is set before the count rises. In the reverse order a thread could see the new
    // count, cache a collator for the old locale and keep it until the next change.
    QLocale::setDefault(ALocale);
    GLocaleGeneration.fetch_add(1, std::memory_order_release);
}

bool VMSameText(const QString& A, const QString& B, bool ACaseSensitive, bool ATrim)
{
    if (ATrim) return VMCompareText(VMTrim(A), VMTrim(B), ACaseSensitive) == 0;
    return VMCompareText(A, B, ACaseSensitive) == 0;
}

// The result is 1-based, with 0 for no match or an empty ASub: "ab" in "xAB" gives 2. Only A to Z
// match without case.
int VMPosText(const QString& ASub, const QString& AText)
{
    if (ASub.isEmpty()) return 0;
    return int(asciiLower(AText).indexOf(asciiLower(ASub), 0, Qt::CaseSensitive)) + 1;
}

// An empty ASub is never contained, unlike with QString::contains.
bool VMContains(const QString& AText, const QString& ASub)
{
    return !ASub.isEmpty() && AText.indexOf(ASub, 0, Qt::CaseSensitive) >= 0;
}

bool VMContainsAny(const QString& AText, const QStringList& ASubs)
{
    for (const QString& sub : ASubs)
        if (VMContains(AText, sub)) return true;
    return false;
}

int VMCountText(const QString& AText, const QString& ASub)
{
    // Both texts make the same round trip through the encoding, so a character it alters is
    // altered alike on both sides.
    const QString sub = VMAnsiDecode(VMAnsiEncode(ASub));
    // Tested after the round trip; with an empty sub the loop below would find the same position
    // forever.
    if (sub.isEmpty()) return 0;
    const QString text = VMAnsiDecode(VMAnsiEncode(AText));
    int count = 0;
    // Each search resumes behind the last match, so matches do not overlap: "aa" occurs twice in
    // "aaaa".
    for (qsizetype p = text.indexOf(sub, 0, Qt::CaseSensitive); p >= 0;
         p = text.indexOf(sub, p + sub.size(), Qt::CaseSensitive))
        ++count;
    return count;
}

bool VMHasMultiByteChar(const QString& AText)
{
    const QByteArray bytes = VMAnsiEncode(AText);
    // In CP932 a trail byte only follows a lead byte, so looking at every byte without stepping by
    // character gives the right answer. Half-width kana (0xA1 to 0xDF) are single bytes and do not
    // count.
    for (char b : bytes)
        if (isLeadByte(b)) return true;
    return false;
}

bool VMStartsWith(const QString& AText, const QString& AHead, bool ACaseSensitive)
{
    // An empty head matches only an empty text, unlike QString::startsWith; VMEndsWith treats an
    // empty tail the same way.
    if (AHead.isEmpty()) return AText.isEmpty();
    if (AText.size() < AHead.size()) return false;
    return VMSameText(AText.left(AHead.size()), AHead, ACaseSensitive);
}

bool VMEndsWith(const QString& AText, const QString& ATail, bool ACaseSensitive)
{
    if (ATail.isEmpty()) return AText.isEmpty();
    if (AText.size() < ATail.size()) return false;
    return VMSameText(AText.right(ATail.size()), ATail, ACaseSensitive);
}

QString VMRemoveHead(const QString& AText, const QString& AHead, bool ACaseSensitive)
{
    // The comparison covers exactly AHead.size() units, so the same count can be cut off even when
    // the case differs.
    return VMStartsWith(AText, AHead, ACaseSensitive) ? AText.mid(AHead.size()) : AText;
}

QString VMRemoveTail(const QString& AText, const QString& ATail, bool ACaseSensitive)
{
    return VMEndsWith(AText, ATail, ACaseSensitive) ? AText.left(AText.size() - ATail.size()) : AText;
}

// Case always counts here, and at most one occurrence is removed.
QString VMRemoveTrailingText(const QString& AText, const QString& ATail)
{
    if (AText.isEmpty() || ATail.isEmpty() || AText.size() < ATail.size()) return AText;
    if (AText.endsWith(ATail, Qt::CaseSensitive)) return AText.left(AText.size() - ATail.size());
    return AText;
}

QString VMRemoveTrailingLineBreak(const QString& AText)
{
    // The pair is tested first; otherwise only its LF would go and the CR would remain. One break
    // is removed at most: "a\n\n" becomes "a\n".
    if (AText.endsWith(u"\r\n")) return AText.left(AText.size() - 2);
    if (AText.endsWith(u'\r') || AText.endsWith(u'\n')) return AText.left(AText.size() - 1);
    return AText;
}

QString VMLeftStr(const QString& AText, qsizetype ACount)
{
    if (ACount <= 0) return QString();
    if (ACount >= AText.size()) return AText;
    // ACount is in UTF-16 units. A cut between the halves of a surrogate pair moves back by one,
    // so the result can be one unit shorter than asked, even empty.
    if (AText[ACount - 1].isHighSurrogate()) --ACount;
    return AText.left(ACount);
}

QString VMReplaceText(const QString& AText, const QString& AFind, const QString& AReplacement,
                      bool AFirstOnly, bool ACaseSensitive)
{
    // An empty AFind would match at 0 without using up any text, and the case-sensitive loop would
    // never end.
    if (AFind.isEmpty()) return AText;
    const auto find = [&](const QString& ARest) -> qsizetype {
        // VMPosText counts from 1 with 0 for no match; taking 1 off gives the 0-based position or
        // -1, as indexOf does. Without case, only A to Z are treated as equal.
        return ACaseSensitive ? ARest.indexOf(AFind, 0, Qt::CaseSensitive) : VMPosText(AFind, ARest) - 1;
    };
    QString result;
    QString rest = AText;
    for (qsizetype p = find(rest); p >= 0; p = find(rest)) {
        result += QStringView(rest).left(p);
        result += AReplacement;
        // The text up to the end of the match leaves rest and the replacement goes only to result,
        // so inserted text is never searched again: replacing "a" with "aa" ends.
        rest.remove(0, p + AFind.size());
        if (AFirstOnly) break;
    }
    return result + rest;
}

QString VMReplaceLineBreaks(const QString& AText, const QString& AReplacement)
{
    QString out;
    out.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        if (c == u'\r') {
            // Skips the LF of a CRLF so that the pair yields one replacement; "\r\n\n" yields two.
            if (i + 1 < AText.size() && AText[i + 1] == u'\n') ++i;
            out += AReplacement;
        } else if (c == u'\n') {
            out += AReplacement;
        } else {
            out += c;
        }
    }
    return out;
}

QString VMRemoveControlChars(const QString& AText)
{
    QString out = AText;
    out.removeIf([](QChar c) { return c == u'\r' || c == u'\n' || c == u'\t' || c == u'\b'; });
    return out;
}

QString VMSPCharToStr(const QString& AText)
{
    QString out = AText;
    // The pair goes first, or each CRLF would turn into two markers.
    out.replace(QStringLiteral("\r\n"), kReturnWord);
    out.replace(u'\r', kReturnWord);
    out.replace(u'\n', kReturnWord);
    out.replace(u'\t', kTabWord);
    return out;
}

QString VMStrToSPChar(const QString& AText)
{
    try {
        QString out = AText;
        // All kinds of break share one marker, so a lone CR or LF stored by VMSPCharToStr comes
        // back as CRLF.
        out.replace(kReturnWord, QStringLiteral("\r\n"), Qt::CaseSensitive);
        out.replace(kTabWord, QStringLiteral("\t"), Qt::CaseSensitive);
        return out;
    } catch (const std::exception&) {
        VMLogMessage(QStringLiteral("VMStrToSPChar: replace failed.(%1)").arg(AText));
        return AText;
    }
}

QString VMToSafeFileName(const QString& AText)
{
    static const struct
    {
        char16_t From;
        char16_t To;
    } kMap[] = {
        {u'/', 0xFF0F}, {u'\\', 0xFFE5}, {u':', 0xFF1A}, {u'*', 0xFF0A}, {u'?', 0xFF1F},
        {u'"', 0x201D}, {u'<', 0xFF1C},  {u'>', 0xFF1E}, {u'|', 0xFF5C},
    };
    QString out = AText;
    // No replacement character is itself in the From column, so the order of the table does not
    // matter. Each swap is one unit for one, which keeps the length.
    for (const auto& m : kMap) out.replace(QChar(m.From), QChar(m.To));
    return out;
}

QString VMToFullWidth(const QString& AText)
{
    QString out;
    out.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        const QChar wide = fullWidthOf(c);
        // A half-width kana followed by a half-width sound mark becomes one character.
        if (isHalfKana(c) && c.unicode() < 0xFF9E && i + 1 < AText.size()) {
            const char16_t next = AText[i + 1].unicode();
            if (next == kVoicedMark || next == kSemiVoicedMark) {
                const QChar joined = joinSoundMark(wide, next);
                // If the two do not join, the kana is added alone and the mark is converted by
                // itself on the next round. U+FF76 U+FF9E gives U+30AC, but U+FF71 U+FF9E gives
                // U+30A2 U+309B.
                if (!joined.isNull()) {
                    out += joined;
                    ++i;
                    continue;
                }
            }
        }
        out += wide;
    }
    return out;
}

// Collects whole runs of half-width kana before converting them, because a sound mark can join its
// kana only when both are in the same call. Everything else, ASCII included, is copied unchanged.
QString VMHalfKanaToFullWidth(const QString& AText)
{
    QString out;
    out.reserve(AText.size());
    qsizetype runStart = -1;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        if (isHalfKana(AText[i])) {
            if (runStart < 0) runStart = i;
            continue;
        }
        if (runStart >= 0) {
            out += VMToFullWidth(AText.mid(runStart, i - runStart));
            runStart = -1;
        }
        out += AText[i];
    }
    // A run that reaches the end of the text meets no other character to close it.
    if (runStart >= 0) out += VMToFullWidth(AText.mid(runStart));
    return out;
}

QString VMKeepDateTimeChars(const QString& AText)
{
    const QByteArray bytes = VMAnsiEncode(AText);
    QString out;
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype n = charBytes(bytes, i);
        const char b = bytes[i];
        // Only single-byte digits, spaces, "/" and ":" pass, so full-width digits are dropped: "at
        // 10:20" gives " 10:20".
        if (n == 1 && ((b >= '0' && b <= '9') || b == ' ' || b == '/' || b == ':')) out += QLatin1Char(b);
        i += n;
    }
    return out;
}

bool VMSplitString(const QString& AText, const QString& ASeparator, QStringList& AParts, bool AKeepBlank)
{
    // AParts is emptied before AText is read, so neither AText nor ASeparator may refer to an
    // element of it.
    AParts.clear();
    const auto add = [&](const QString& APiece) {
        // Trimming only decides whether a piece is blank; the piece is stored untrimmed.
        if (AKeepBlank || !VMTrim(APiece).isEmpty()) AParts.append(APiece);
    };
    if (ASeparator.isEmpty()) {
        add(AText);
        return !AParts.isEmpty();
    }
    qsizetype from = 0;
    for (qsizetype p = AText.indexOf(ASeparator, from, Qt::CaseSensitive); p >= 0;
         p = AText.indexOf(ASeparator, from, Qt::CaseSensitive)) {
        add(AText.mid(from, p - from));
        from = p + ASeparator.size();
    }
    // The rest after the last separator is a piece too: "a,,b," gives four pieces with AKeepBlank
    // and two without. The result is false when no piece is kept.
    add(AText.mid(from));
    return !AParts.isEmpty();
}

bool VMSplitPair(const QString& AText, const QString& ASeparator, QString& AHead, QString& ATail, bool AAtLast)
{
    if (ASeparator.isEmpty()) return false;
    const qsizetype p = AAtLast ? AText.lastIndexOf(ASeparator, -1, Qt::CaseSensitive)
                                : AText.indexOf(ASeparator, 0, Qt::CaseSensitive);
    // Without a separator in the text, AHead and ATail keep their old values.
    if (p < 0) return false;
    // AHead must not be the same string as AText, because the tail is cut from AText after this
    // assignment.
    AHead = VMTrim(AText.left(p));
    ATail = VMTrim(AText.mid(p + ASeparator.size()));
    return true;
}

bool VMSplitKeyValue(const QString& AText, QString& AKey, QString& AValue)
{
    // Splits at the first colon, so a value may hold more of them: "time: 10:20" gives "time" and
    // "10:20".
    return VMSplitPair(AText, QStringLiteral(":"), AKey, AValue, false);
}

QString VMDeleteListItem(const QString& AText, const QString& ASeparator, int AIndex)
{
    QStringList parts;
    // Blank pieces are kept so that AIndex counts them and the join restores the other separators.
    VMSplitString(AText, ASeparator, parts, true);
    // A negative index means the last item; one past the end gives a null string, not the
    // unchanged text.
    const qsizetype index = AIndex < 0 ? parts.size() - 1 : AIndex;
    if (index < 0 || index >= parts.size()) return QString();
    parts.removeAt(index);
    return parts.join(ASeparator);
}

QString VMFitTextToWidth(const QString& AHead, const QString& ATail, const QString& AMiddle, int AMaxBytes)
{
    // Only the middle is shortened. Head and tail stay whole even when they alone exceed
    // AMaxBytes.
    const qsizetype room = AMaxBytes - VMAnsiByteLength(AHead + ATail);
    const QByteArray middle = VMAnsiEncode(AMiddle);
    if (room >= middle.size()) return AHead + AMiddle + ATail;
    if (room <= 0) return AHead + ATail;
    // With "a", ".txt" and a limit of 8 there is room for 3 bytes. A middle of two double-byte
    // characters keeps one, and the result has 7 bytes.
    return AHead + VMAnsiDecode(middle.left(headBytes(middle, room))) + ATail;
}

// AFill sets both the padding and the target width in bytes: "42" with the fill "00000" aligned
// right gives "00042". A text at least as wide as the fill is returned unchanged.
QString VMAlignText(const QString& AText, const QString& AFill, bool AAlignRight)
{
    const QByteArray fill = VMAnsiEncode(AFill);
    const qsizetype width = VMAnsiByteLength(AText);
    if (fill.size() <= width) return AText;
    // Start the padding on a character boundary of the fill; the half of a double-byte
    // character cut there becomes a space so the width still comes out right.
    const qsizetype start = headBytes(fill, width);
    QByteArray pad = fill.mid(width);
    if (start < width) pad[0] = ' ';
    const QString padText = VMAnsiDecode(pad);
    return AAlignRight ? padText + AText : AText + padText;
}

QString VMWrapAnsiText(const QString& AText, int ABytesPerLine)
{
    // This return also keeps the division in the reserve below from meeting zero.
    if (ABytesPerLine <= 0) return AText;
    const QByteArray bytes = VMAnsiEncode(AText);
    if (bytes.size() <= ABytesPerLine) return AText;
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / ABytesPerLine * 2 + 2);
    qsizetype lineBytes = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype n = charBytes(bytes, i);
        // A break is added only after something is on the line, so a double-byte character with a
        // limit of 1 still gets a line of its own instead of an empty line before it.
        if (lineBytes > 0 && lineBytes + n > ABytesPerLine) {
            out += "\r\n";
            lineBytes = 0;
        }
        out += bytes.mid(i, n);
        lineBytes += n;
        i += n;
    }
    return VMAnsiDecode(out);
}

// Turns the pattern into one item per expected character, then compares position by position, so
// the lengths must agree: "%d%d:%d%d" matches "10:20" but not "9:20". %s takes one non-digit and
// %x any one character.
bool VMMatchesFormat(const QString& APattern, const QString& AText, bool ACaseSensitive, bool ATrim)
{
    const QString text = ATrim ? VMTrim(AText) : AText;
    QList<TFormatItem> formatItems;
    bool armed = false;
    for (const QChar c : APattern) {
        if (c == u'%') {
            // A repeated "%" only leaves the flag set, so "%%d" means the same as "%d". An unknown
            // letter after "%" adds no item.
            armed = true;
        } else if (armed) {
            armed = false;
            const QChar lower = c.toLower();
            if (lower == u'd') formatItems.append({1, QChar()});
            else if (lower == u's') formatItems.append({2, QChar()});
            else if (lower == u'x') formatItems.append({3, QChar()});
        } else {
            formatItems.append({0, c});
        }
    }
    // A pattern that yields no items matches nothing, not even an empty text.
    if (formatItems.isEmpty() || formatItems.size() != text.size()) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const TFormatItem& item = formatItems[i];
        const QChar c = text[i];
        switch (item.ftype) {
        case 0:
            if (ACaseSensitive ? c != item.str : asciiLower(c) != asciiLower(item.str)) return false;
            break;
        case 1:
            if (!isDigit(c)) return false;
            break;
        case 2:
            if (isDigit(c)) return false;
            break;
        default:
            break;
        }
    }
    return true;
}
