// Typed values of TVMIniFile (VMIniFile.h): the text each write produces and the rule by
// which each read turns text back into a value, falling back to the caller's default.

#include "VMIniFile.h"

#include "VERarDateTime.h"
#include "VERarNumber.h"
#include "VERarString.h"
#include "VMLog.h"
#include "VMProperties.h"

#include <QBuffer>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for everything else, so callers must
// test for a negative result before using it. Only ASCII characters count; a full-width digit
// gives -1.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// The integer syntax of VMIsInteger: leading spaces, an optional sign, decimal digits or
// hexadecimal digits after "$", "x", "X", "0x" or "0X"; the value fits 64 bits signed.
bool parseInteger(const QString& AText, qint64& AValue, bool& AHex)
{
    // AText is consumed strictly from left to right: spaces, sign, prefix, digits. Nothing may
    // follow the digits, so "12 " and "12a" both fail. AValue is written only on success, but AHex
    // may already be set when the parse fails.
    const qsizetype n = AText.size();
    qsizetype i = 0;
    while (i < n && AText[i] == u' ') ++i;
    bool negative = false;
    // The index moves past the sign inside the comparison, so a "+" is consumed too and leaves
    // negative false.
    if (i < n && (AText[i] == u'+' || AText[i] == u'-')) negative = AText[i++] == u'-';
    AHex = false;
    // The prefix is looked for after the sign, so "-$10" is -16. The two-character form needs a
    // character after the "0"; a lone "0" therefore stays decimal and parses as zero.
    if (i < n && (AText[i] == u'$' || AText[i] == u'x' || AText[i] == u'X')) {
        AHex = true;
        ++i;
    } else if (i + 1 < n && AText[i] == u'0' && (AText[i + 1] == u'x' || AText[i + 1] == u'X')) {
        AHex = true;
        i += 2;
    }
    // Refuses texts with no digits at all: an empty text, only spaces, "-", "$" or "0x".
    if (i >= n) return false;
    const quint64 base = AHex ? 16 : 10;
    // The negative side reaches one further than the positive one: 9223372036854775808 is allowed
    // after a "-" and refused without it.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 value = 0;
    for (; i < n; ++i) {
        const int d = AHex ? hexDigit(AText[i]) : (AText[i] >= u'0' && AText[i] <= u'9' ? AText[i].unicode() - u'0' : -1);
        if (d < 0) return false;
        // Tests before multiplying, so value can never wrap. With the positive limit
        // 9223372036854775807 and 922337203685477580 read so far, a next digit 7 gives a bound of
        // 922337203685477580 and passes; an 8 gives 922337203685477579 and fails.
        if (value > (limit - quint64(d)) / base) return false;
        value = value * base + quint64(d);
    }
    // The negation is done unsigned, because the magnitude of the smallest qint64 does not fit a
    // positive qint64.
    AValue = negative ? qint64(0 - value) : qint64(value);
    return true;
}

// For callers to whom the base does not matter. Hexadecimal text is taken by its plain value here,
// so "0xFFFFFFFF" is 4294967295, whereas parseInt32 makes it -1.
bool parseInt64(const QString& AText, qint64& AValue)
{
    bool hex = false;
    return parseInteger(AText, AValue, hex);
}

// A 32-bit integer: decimal within the signed range; hexadecimal digits fill the 32 bits
// (0xFFFFFFFF is -1).
bool parseInt32(const QString& AText, qint32& AValue)
{
    qint64 value = 0;
    bool hex = false;
    if (!parseInteger(AText, value, hex)) return false;
    if (hex) {
        // parseInteger has already applied the sign, so the magnitude is recovered first: the
        // 32-bit test must look at the digits as written. "0xFFFFFFFF" passes with 4294967295,
        // "0x100000000" is refused.
        const quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
        if (magnitude > 0xFFFFFFFFu) return false;
        // The digits are taken as a bit pattern and a written "-" is applied afterwards in
        // unsigned arithmetic. "0x80000000" gives -2147483648, "-0x10" gives -16 and "-0xFFFFFFFF"
        // gives 1.
        const qint32 bits = qint32(quint32(magnitude));
        AValue = value < 0 ? qint32(0u - quint32(bits)) : bits;
        return true;
    }
    // Decimal text has no wrap-around: 2147483648 is refused instead of becoming negative.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) return false;
    AValue = qint32(value);
    return true;
}

// A number in the process's number format (QLocale()'s decimal separator); with
// ASpecial also "NAN", "INF" and "-INF", the texts WriteExtended gives those values.
bool parseFloat(const QString& AText, double& AValue, bool ASpecial = false)
{
    static const QRegularExpression number(uR"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)"_s);
    QString text = AText.trimmed();
    const QString point = QLocale().decimalPoint();
    if (point != u"."_s) {
        if (text.contains(u'.')) return false;
        text.replace(point, u"."_s);
    }
    const QString upper = text.toUpper();
    if (ASpecial && upper == u"NAN"_s) {
        AValue = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (ASpecial && (upper == u"INF"_s || upper == u"+INF"_s || upper == u"-INF"_s)) {
        AValue = upper.startsWith(u'-') ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity();
        return true;
    }
    if (!number.match(text).hasMatch()) return false;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A well-formed text can still be too large for a double, such as "1E999". It counts as not
    // converting, so an infinity comes only from the special texts above.
    if (!ok || !std::isfinite(value)) return false;
    AValue = value;
    return true;
}

// The general format: at most 15 significant digits, fixed notation from 0.00001 up to
// 15 digits before the point, else scientific ("1E20", "1.5E-6").
QString formatGeneral(double AValue)
{
    // NaN and the infinities are handled before the digit logic, which expects a finite number.
    // parseFloat turns these texts back into values when ASpecial is set.
    if (std::isnan(AValue)) return u"NAN"_s;
    if (std::isinf(AValue)) return AValue > 0 ? u"INF"_s : u"-INF"_s;
    // Catches negative zero as well, which compares equal to 0, so "-0" is never produced.
    if (AValue == 0) return u"0"_s;
    // One digit before the point and 14 after it give the 15 significant digits. Rounding happens
    // here, before the exponent is read, so 999999999999999.9 becomes 1.00000000000000e+15 and is
    // written as "1E15".
    const QString e = QString::number(std::fabs(AValue), 'e', 14);  // d.dddddddddddddde±XX
    const qsizetype ePos = e.indexOf(u'e');
    const int exponent = e.mid(ePos + 1).toInt();
    // What remains is the bare digit string without its trailing zeros, at least one digit long:
    // 1234.5 gives "12345" with exponent 3, and 100 gives "1" with exponent 2.
    QString digits = e.left(ePos).remove(u'.');
    while (digits.size() > 1 && digits.endsWith(u'0')) digits.chop(1);

    QString text;
    if (exponent >= -5 && exponent < 15) {
        if (exponent >= 0) {
            // The number of digits before the point. For 1234.5 it is 4, which splits "12345" into
            // "1234.5"; for 100 it is 3, so "1" is padded with two zeros and no point is written.
            const qsizetype whole = exponent + 1;
            if (digits.size() <= whole) {
                text = digits + QString(whole - digits.size(), u'0');
            } else {
                text = digits.left(whole) + u'.' + digits.mid(whole);
            }
        } else {
            // The zeros between the point and the first digit number one less than the negated
            // exponent: 0.00012 has exponent -4, so three zeros precede "12".
            text = u"0."_s + QString(-exponent - 1, u'0') + digits;
        }
    } else {
        text = digits.left(1);
        if (digits.size() > 1) text += u'.' + digits.mid(1);
        text += u'E' + QString::number(exponent);
    }
    // The text is built with "." throughout and translated last, to the same separator that
    // parseFloat expects. A value written under one locale separator is therefore not readable as
    // a number under another.
    text.replace(u'.', QLocale().decimalPoint());
    return AValue < 0 ? u'-' + text : text;
}

// --- Japanese era dates --------------------------------------------------------------------

struct TEra
{
    const char16_t* Name;
    int Year, Month, Day;  // first day of the era
};

// Each name has exactly two characters, which the date pattern in parseEraDate relies on. The
// first day serves twice: its year turns an era year into a calendar year, and the whole date is
// the earliest day accepted for that era.
const TEra Eras[] = {
    {u"明治", 1868, 1, 1}, {u"大正", 1912, 7, 30}, {u"昭和", 1926, 12, 25},
    {u"平成", 1989, 1, 8}, {u"令和", 2019, 5, 1},
};

// The era names whose presence sends a date text to the era parser.
const QStringList& eraTriggers()
{
    static const QStringList names{u"明治"_s, u"大正"_s, u"昭和"_s, u"平成"_s};
    return names;
}

// Full-width digits, colon and space to their ASCII forms.
QString narrowDateText(const QString& AText)
{
    // The era patterns name ASCII ":" explicitly and match only ASCII digits, so the full-width
    // forms must be converted before matching. Other characters, the era names and 年月日 among them,
    // stay as they are.
    QString text = AText;
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u >= 0xFF10 && u <= 0xFF19) c = QChar(u - 0xFF10 + u'0');
        else if (u == 0xFF1A) c = u':';
        else if (u == 0x3000) c = u' ';
    }
    return text;
}

// "平成31年4月30日", optionally followed by "12:34[:56]" or "12時34分[56秒]"; the era's
// first year may be written "元". NaN when the text is not such a date.
TDateTime parseEraDate(const QString& AText)
{
    // The date must start the text; whatever follows 日 is captured whole and judged separately as
    // a clock time.
    static const QRegularExpression date(
        uR"(^(\S{2})\s*(元|\d{1,2})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日\s*(.*)$)"_s);
    static const QRegularExpression clock(uR"(^(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?$)"_s);
    static const QRegularExpression kanjiClock(uR"(^(\d{1,2})\s*時(?:\s*(\d{1,2})\s*分(?:\s*(\d{1,2})\s*秒)?)?$)"_s);

    const QRegularExpressionMatch m = date.match(VMTrim(narrowDateText(AText)));
    if (!m.hasMatch()) return qQNaN();
    const TEra* era = nullptr;
    for (const TEra& e : Eras)
        if (m.captured(1) == QStringView(e.Name)) era = &e;
    if (!era) return qQNaN();
    // Year 1 is the era's own first year, hence the "- 1" below: 平成31年4月30日 is 1989 + 31 - 1 =
    // 2019, April 30. A written year 0 is refused.
    const int eraYear = m.captured(2) == u"元"_s ? 1 : m.captured(2).toInt();
    if (eraYear < 1) return qQNaN();
    const QDate day(era->Year + eraYear - 1, m.captured(3).toInt(), m.captured(4).toInt());
    // Refuses impossible days and days before the era began: 平成1年1月7日 fails because the era starts
    // on January 8. There is no check against the era's end, so 昭和65年 counts on to 1990.
    if (!day.isValid() || day < QDate(era->Year, era->Month, era->Day)) return qQNaN();

    // A date without a clock part means midnight.
    QTime time(0, 0);
    const QString rest = m.captured(5);
    if (!rest.isEmpty()) {
        QRegularExpressionMatch t = clock.match(rest);
        if (!t.hasMatch()) t = kanjiClock.match(rest);
        if (!t.hasMatch()) return qQNaN();
        // Parts left out are empty captures, which toInt turns into 0, so "9時" is 9:00:00. A clock
        // out of range such as 25:00 makes the whole text fail; the date is not kept by itself.
        time = QTime(t.captured(1).toInt(), t.captured(2).toInt(), t.captured(3).toInt());
        if (!time.isValid()) return qQNaN();
    }
    return VMQDateTimeToDateTime(QDateTime(day, time));
}

// ASection is the heading of the log entry, AIniSection the section of the document. This only
// logs; the caller must return its default itself.
void logBadValue(const QString& ASection, const QString& AIniSection, const QString& AKey, const QString& AValue,
                 const QString& AWhy)
{
    VMLog(ASection, u"[%1] %2=%3: %4; the default is used."_s.arg(AIniSection, AKey, AValue, AWhy),
          TVMLogType::ltExclamation);
}

// Guards the pointer g_printer only, not the calls made on the printer object.
std::mutex g_printerLock;
std::shared_ptr<TVMPrinterObject> g_printer;

}  // namespace

std::shared_ptr<TVMPrinterObject> VMSetPrinterObject(std::shared_ptr<TVMPrinterObject> APrinter)
{
    std::lock_guard guard(g_printerLock);
    // After the swap APrinter holds the previous object, which is handed to the caller. If this
    // was its last reference, it is thus destroyed by the caller and not while the lock is held.
    std::swap(g_printer, APrinter);
    return APrinter;
}

std::shared_ptr<TVMPrinterObject> VMPrinterObject()
{
    std::lock_guard guard(g_printerLock);
    // The returned copy shares ownership, so the object stays alive for an operation that has
    // begun even when another one is installed meanwhile.
    return g_printer;
}

std::optional<QString> TVMIniFile::TypedValue(const QString& ASection, const QString& AKey)
{
    std::optional<QString> value = FindValue(ASection, AKey);
    // Folds "present but empty" into "missing", so the typed reads need a single test. ReadString
    // and the string arrays do not go through here and keep empty values.
    if (value && value->isEmpty()) return std::nullopt;
    return value;
}

// --- Scalars -----------------------------------------------------------------------------

quint8 TVMIniFile::ReadByte(const QString& ASection, const QString& AKey, quint8 ADefault)
{
    qint32 value = 0;
    const std::optional<QString> text = TypedValue(ASection, AKey);
    // The range is tested on the 32-bit value before narrowing, so 256 cannot turn into 0. It
    // starts at 1, as for the elements of ReadByteArray, and a value outside it gives ADefault.
    if (text && parseInt32(*text, value) && value >= 1 && value <= 255) return quint8(value);
    return ADefault;
}

void TVMIniFile::WriteByte(const QString& ASection, const QString& AKey, quint8 AValue)
{
    WriteString(ASection, AKey, QString::number(AValue));
}

qint32 TVMIniFile::ReadInteger(const QString& ASection, const QString& AKey, qint32 ADefault)
{
    qint32 value = 0;
    const std::optional<QString> text = TypedValue(ASection, AKey);
    return text && parseInt32(*text, value) ? value : ADefault;
}

void TVMIniFile::WriteInteger(const QString& ASection, const QString& AKey, qint32 AValue)
{
    WriteString(ASection, AKey, QString::number(AValue));
}

quint32 TVMIniFile::ReadCardinal(const QString& ASection, const QString& AKey, quint32 ADefault)
{
    qint64 value = 0;
    const std::optional<QString> text = TypedValue(ASection, AKey);
    // Parsed as 64 bits because the upper half of the range does not fit a qint32. "0xFFFFFFFF" is
    // therefore 4294967295 here but -1 in ReadInteger.
    if (text && parseInt64(*text, value) && value >= 0 && value <= 0xFFFFFFFFll) return quint32(value);
    return ADefault;
}

void TVMIniFile::WriteCardinal(const QString& ASection, const QString& AKey, quint32 AValue)
{
    WriteString(ASection, AKey, QString::number(AValue));
}

qint64 TVMIniFile::ReadInt64(const QString& ASection, const QString& AKey, qint64 ADefault)
{
    qint64 value = 0;
    const std::optional<QString> text = TypedValue(ASection, AKey);
    return text && parseInt64(*text, value) ? value : ADefault;
}

void TVMIniFile::WriteInt64(const QString& ASection, const QString& AKey, qint64 AValue)
{
    WriteString(ASection, AKey, QString::number(AValue));
}

double TVMIniFile::ReadExtended(const QString& ASection, const QString& AKey, double ADefault)
{
    double value = 0;
    const std::optional<QString> text = TypedValue(ASection, AKey);
    // The special texts are allowed, so a NaN or infinity stored by WriteExtended comes back as
    // such.
    return text && parseFloat(*text, value, true) ? value : ADefault;
}

void TVMIniFile::WriteExtended(const QString& ASection, const QString& AKey, double AValue)
{
    WriteString(ASection, AKey, formatGeneral(AValue));
}

bool TVMIniFile::ReadBoolean(const QString& ASection, const QString& AKey, bool ADefault)
{
    const std::optional<QString> text = TypedValue(ASection, AKey);
    if (!text) return ADefault;
    double number = 0;
    // Numbers are tried first: "1", "-1" and "0.5" are true, "0" and "0.0" are false. The special
    // texts are not enabled, so "NAN" falls through to the words and ends as the default.
    if (parseFloat(*text, number)) return number != 0;
    if (text->compare(u"True"_s, Qt::CaseInsensitive) == 0) return true;
    if (text->compare(u"False"_s, Qt::CaseInsensitive) == 0) return false;
    return ADefault;
}

void TVMIniFile::WriteBoolean(const QString& ASection, const QString& AKey, bool AValue)
{
    WriteString(ASection, AKey, AValue ? u"1"_s : u"0"_s);
}

TDateTime TVMIniFile::ReadDateTime(const QString& ASection, const QString& AKey, TDateTime ADefault)
{
    const std::optional<QString> text = TypedValue(ASection, AKey);
    if (!text) return ADefault;
    // Only a text naming one of the trigger eras goes to the era parser. When that parser gives
    // NaN the text is not given up but still passes to the general conversion below.
    if (VMContainsAny(*text, eraTriggers())) {
        const TDateTime value = parseEraDate(*text);
        if (!std::isnan(value)) return value;
    }
    TDateTime value = 0;
    if (VMTryStrToDateTime(VMKeepDateTimeChars(*text), value)) return value;
    return ADefault;
}

void TVMIniFile::WriteDateTime(const QString& ASection, const QString& AKey, TDateTime AValue)
{
    // Returning before WriteString also means that a value already stored under the key stays as
    // it was; writing NaN does not clear it.
    if (std::isnan(AValue)) return;
    WriteString(ASection, AKey, VMDateTimeToStr(AValue));
}

TColor TVMIniFile::ReadColor(const QString& ASection, const QString& AKey, TColor ADefault)
{
    const std::optional<QString> text = TypedValue(ASection, AKey);
    if (!text) return ADefault;
    // The two prefix characters ("0x") are skipped unseen; up to 8 digits follow.
    const QString digits = text->mid(2, 8);
    quint32 value = 0;
    // At most 8 digits are taken, which exactly fill the 32 bits, so value cannot overflow. Fewer
    // are allowed: "0x12" gives 18.
    for (const QChar c : digits) {
        const int d = hexDigit(c);
        if (d < 0) {
            logBadValue(u"TVMIniFile.ReadColor"_s, ASection, AKey, *text, u"not a colour"_s);
            return ADefault;
        }
        value = value * 16 + quint32(d);
    }
    // A text of only one or two characters, such as "0x", leaves nothing after the prefix and
    // would otherwise read as colour 0.
    if (digits.isEmpty()) {
        logBadValue(u"TVMIniFile.ReadColor"_s, ASection, AKey, *text, u"not a colour"_s);
        return ADefault;
    }
    return TColor(value);
}

void TVMIniFile::WriteColor(const QString& ASection, const QString& AKey, TColor AValue)
{
    // Only the digits are upper-cased and the "0x" stays lower-case. Padding to 8 digits keeps the
    // form fixed: 255 is written as "0x000000FF".
    WriteString(ASection, AKey, u"0x"_s + u"%1"_s.arg(quint32(AValue), 8, 16, QChar(u'0')).toUpper());
}

TRect TVMIniFile::ReadRect(const QString& ASection, const QString& AKey, const TRect& ADefault)
{
    const std::optional<QString> text = TypedValue(ASection, AKey);
    if (!text) return ADefault;
    QStringList pieces;
    VMSplitString(*text, u","_s, pieces);
    // The integer test comes before the conversion so that the two failures stay apart: a wrong
    // count or a non-number gives the default silently, while an integer too large for 32 bits
    // goes on to the loop and is logged there.
    if (pieces.size() != 4 || !std::all_of(pieces.cbegin(), pieces.cend(), VMIsInteger)) return ADefault;
    qint32 values[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!parseInt32(pieces[i], values[i])) {
            logBadValue(u"TVMIniFile.ReadRect"_s, ASection, AKey, *text, u"a side does not fit 32 bits"_s);
            return ADefault;
        }
    }
    return TRect{values[0], values[1], values[2], values[3]};
}

void TVMIniFile::WriteRect(const QString& ASection, const QString& AKey, const TRect& AValue)
{
    WriteString(ASection, AKey,
                u"%1,%2,%3,%4"_s.arg(QString::number(AValue.Left), QString::number(AValue.Top),
                                     QString::number(AValue.Right), QString::number(AValue.Bottom)));
}

int TVMIniFile::ReadStream(const QString& ASection, const QString& AKey, QIODevice* AValue)
{
    if (!AValue)
        throw EVMException(u"Stream is not Assigned."_s,
                           u"TVMIniFile.ReadStream(const ASection, AKey: String; AValue: TStream): Integer"_s);
    // An empty text covers a missing section, a missing key and an empty value alike, and the
    // stream is then left untouched.
    const QString text = ReadString(ASection, AKey, QString());
    if (text.isEmpty()) return 0;
    // Decoding stops at the first pair that is not hexadecimal; an odd last digit is ignored.
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    // The bound i + 1 leaves out an unpaired last digit: "4D5A7" gives the two bytes 4D and 5A.
    // Bytes decoded before a bad pair are kept, so "4DZZ5A" gives one byte.
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) break;
        bytes.append(char(high * 16 + low));
    }
    if (bytes.isEmpty()) return 0;
    if (QBuffer* buffer = qobject_cast<QBuffer*>(AValue)) {
        // Writing moves the position, so it is put back and the caller can read the decoded bytes
        // without seeking.
        const qint64 position = buffer->pos();
        const qint64 written = buffer->write(bytes);
        buffer->seek(position);
        // A failed write returns -1, which is reported as 0 bytes.
        return int(qMax<qint64>(written, 0));
    }
    return int(qMax<qint64>(AValue->write(bytes), 0));
}

void TVMIniFile::WriteStream(const QString& ASection, const QString& AKey, QIODevice* AValue)
{
    if (!AValue)
        throw EVMException(u"Stream is not Assigned."_s,
                           u"TVMIniFile.WriteStream(const ASection, AKey: String; AValue: TStream)"_s);
    QByteArray bytes;
    // Taking the bytes out of the buffer's data instead of reading them leaves its position where
    // it was. An empty rest is stored as an empty value, which ReadStream gives back as 0 bytes.
    if (const QBuffer* buffer = qobject_cast<QBuffer*>(AValue))
        bytes = buffer->data().mid(buffer->pos());
    else
        bytes = AValue->readAll();
    WriteString(ASection, AKey, QString::fromLatin1(bytes.toHex().toUpper()));
}

// --- Arrays ------------------------------------------------------------------------------

std::optional<int> TVMIniFile::ArrayCount(const QString& ASection, const QString& AKey, qsizetype ADefaultCount)
{
    const TVMIniSection* section = FindSection(ASection);
    if (!section) return std::nullopt;
    // Without a usable count the default's size is the count. An array whose ".Count" is missing
    // is then still read element by element, so a stored "Key.1" replaces the second default while
    // the others stay. The missing section was answered before this, with nothing.
    const qint32 count = ReadInteger(ASection, AKey + u".Count"_s, qint32(ADefaultCount));
    // A written array has a key per element; a count beyond the section's keys and the
    // defaults together comes from a damaged file.
    if (count < 0 || qsizetype(count) > section->Keys().Count() + ADefaultCount) {
        // The bound also keeps a wild count from causing a huge reservation in the callers. With 4
        // keys in the section and 2 defaults, a count of 6 passes and 7 is refused.
        logBadValue(u"TVMIniFile.ReadArray"_s, ASection, AKey + u".Count"_s, QString::number(count),
                    u"not a usable element count"_s);
        return std::nullopt;
    }
    return count;
}

namespace {

// The array read: element i is AConvert(its text) or, failing that, the default's
// element i (or the type's zero beyond the default's end).
template <typename TList, typename TConvert>
TList readArray(TVMIniFile& AIni, const QString& ASection, const QString& AKey, const TList& ADefault, int ACount,
                TConvert AConvert)
{
    using TElement = std::decay_t<decltype(ADefault[0])>;
    // The result has ACount elements whatever the default's size: a count of 2 with three defaults
    // gives two elements, a count of 5 gives five, the last two falling back to zero or an empty
    // value.
    TList result;
    result.reserve(ACount);
    for (int i = 0; i < ACount; ++i) {
        const TElement fallback = i < ADefault.size() ? TElement(ADefault[i]) : TElement{};
        const QString key = AKey + u'.' + QString::number(i);
        // The conversion gets its own variable, so whatever it leaves behind on failure cannot
        // reach the result.
        TElement value{};
        result.append(AConvert(AIni, ASection, key, value) ? value : fallback);
    }
    return result;
}

template <typename TList, typename TFormat>
void writeArray(TVMIniFile& AIni, const QString& ASection, const QString& AKey, const TList& AValue, TFormat AFormat)
{
    // The count is what bounds a later read. Writing 3 elements over 5 deletes no keys here; the
    // old ones numbered 3 and 4 stay in the section but are no longer read. An empty list stores a
    // count of 0, which reads back as an empty list, not as the default.
    AIni.WriteInteger(ASection, AKey + u".Count"_s, qint32(AValue.size()));
    for (qsizetype i = 0; i < AValue.size(); ++i)
        AIni.WriteString(ASection, AKey + u'.' + QString::number(i), AFormat(AValue[i]));
}

// Generic so that it selects the QString::number overload of the element's own type, signed or
// unsigned, 32 or 64 bits.
auto numberText = [](auto AValue) { return QString::number(AValue); };

// The cast is unchecked: P must be the class that belongs to the property's ClassType, which the
// switch in WriteProperty establishes before each call.
template <class P>
const typename P::TValue& valueOf(const TVMProperty* AProperty)
{
    return static_cast<const P*>(AProperty)->Value;
}

}  // namespace

QStringList TVMIniFile::ReadStringArray(const QString& ASection, const QString& AKey, const QStringList& ADefault)
{
    const std::optional<int> count = ArrayCount(ASection, AKey, ADefault.size());
    if (!count) return ADefault;
    // The conversion is a lambda made inside the member function because FindValue and TypedValue
    // are private; readArray, a free function, could not call them itself.
    return readArray(*this, ASection, AKey, ADefault, *count,
                     [](TVMIniFile& AIni, const QString& S, const QString& K, QString& V) {
                         // Uses FindValue, not TypedValue: an empty element was stored on purpose
                         // as far as a string list is concerned and must not be replaced by its
                         // default.
                         const std::optional<QString> text = AIni.FindValue(S, K);
                         if (text) V = *text;
                         return text.has_value();
                     });
}

void TVMIniFile::WriteStringArray(const QString& ASection, const QString& AKey, const QStringList& AValue)
{
    writeArray(*this, ASection, AKey, AValue, [](const QString& V) { return V; });
}

QByteArray TVMIniFile::ReadByteArray(const QString& ASection, const QString& AKey, const QByteArray& ADefault)
{
    const std::optional<int> count = ArrayCount(ASection, AKey, ADefault.size());
    if (!count) return ADefault;
    // Elements read as 1 to 255; a stored 0 gives the fall-back.
    QByteArray result;
    result.reserve(*count);
    for (int i = 0; i < *count; ++i) {
        // Beyond the default's end the fall-back is a zero byte, which is also how an element
        // written as 0 comes back there.
        const char fallback = i < ADefault.size() ? ADefault[i] : char(0);
        qint32 value = 0;
        const std::optional<QString> text = TypedValue(ASection, AKey + u'.' + QString::number(i));
        result.append(text && parseInt32(*text, value) && value >= 1 && value <= 255 ? char(value) : fallback);
    }
    return result;
}

void TVMIniFile::WriteByteArray(const QString& ASection, const QString& AKey, const QByteArray& AValue)
{
    // The same "Count" and numbered-key layout as writeArray, with each element passed through
    // quint8: as a signed char, byte 0xC8 would be written as -56 instead of 200, and
    // ReadByteArray would refuse it.
    WriteInteger(ASection, AKey + u".Count"_s, qint32(AValue.size()));
    for (qsizetype i = 0; i < AValue.size(); ++i)
        WriteString(ASection, AKey + u'.' + QString::number(i), QString::number(quint8(AValue[i])));
}

QList<qint32> TVMIniFile::ReadIntegerArray(const QString& ASection, const QString& AKey,
                                           const QList<qint32>& ADefault)
{
    const std::optional<int> count = ArrayCount(ASection, AKey, ADefault.size());
    if (!count) return ADefault;
    return readArray(*this, ASection, AKey, ADefault, *count,
                     [](TVMIniFile& AIni, const QString& S, const QString& K, qint32& V) {
                         const std::optional<QString> text = AIni.TypedValue(S, K);
                         return text && parseInt32(*text, V);
                     });
}

void TVMIniFile::WriteIntegerArray(const QString& ASection, const QString& AKey, const QList<qint32>& AValue)
{
    writeArray(*this, ASection, AKey, AValue, numberText);
}

QList<quint32> TVMIniFile::ReadCardinalArray(const QString& ASection, const QString& AKey,
                                             const QList<quint32>& ADefault)
{
    const std::optional<int> count = ArrayCount(ASection, AKey, ADefault.size());
    if (!count) return ADefault;
    // Elements read as 1 to 4294967295; a stored 0 gives the fall-back.
    return readArray(*this, ASection, AKey, ADefault, *count,
                     [](TVMIniFile& AIni, const QString& S, const QString& K, quint32& V) {
                         const std::optional<QString> text = AIni.TypedValue(S, K);
                         qint64 value = 0;
                         // The range is checked on the 64-bit value before it is narrowed, so
                         // 4294967296 fails instead of becoming 0.
                         if (!text || !parseInt64(*text, value) || value < 1 || value > 0xFFFFFFFFll) return false;
                         V = quint32(value);
                         return true;
                     });
}

void TVMIniFile::WriteCardinalArray(const QString& ASection, const QString& AKey, const QList<quint32>& AValue)
{
    writeArray(*this, ASection, AKey, AValue, numberText);
}

QList<qint64> TVMIniFile::ReadInt64Array(const QString& ASection, const QString& AKey, const QList<qint64>& ADefault)
{
    const std::optional<int> count = ArrayCount(ASection, AKey, ADefault.size());
    if (!count) return ADefault;
    return readArray(*this, ASection, AKey, ADefault, *count,
                     [](TVMIniFile& AIni, const QString& S, const QString& K, qint64& V) {
                         // An element that is missing, empty or not an integer fails alone and
                         // takes its own default; the rest of the array is still read.
                         const std::optional<QString> text = AIni.TypedValue(S, K);
                         return text && parseInt64(*text, V);
                     });
}

void TVMIniFile::WriteInt64Array(const QString& ASection, const QString& AKey, const QList<qint64>& AValue)
{
    writeArray(*this, ASection, AKey, AValue, numberText);
}

void TVMIniFile::ReadStringList(const QString& ASection, const QString& AKey, QStringList* AList)
{
    // The check must come first, as the list is read for its defaults before it is overwritten. If
    // no array can be read, the same items are put back.
    if (!AList)
        throw EVMException(u"StringList is not Assigned."_s,
                           u"TVMIniFile.ReadStringList(const ASection, AKey: String; AList: TStringList)"_s);
    *AList = ReadStringArray(ASection, AKey, *AList);
}

void TVMIniFile::WriteStringList(const QString& ASection, const QString& AKey, const QStringList* AList)
{
    if (!AList)
        throw EVMException(u"StringList is not Assigned."_s,
                           u"TVMIniFile.WriteStringList(const ASection, AKey: String; AList: TStrings)"_s);
    WriteStringArray(ASection, AKey, *AList);
}

// --- Properties --------------------------------------------------------------------------

void TVMIniFile::WriteProperty(const QString& ASection, const QString& AKey, const TVMProperty* AProperty)
{
    // This is the origin text for the exceptions, not a section of the document; the values go to
    // ASection.
    const QString section = u"TVMIniFile.WriteProperty(const ASection, AKey: String; AProperty: TVMProperty)"_s;
    if (!AProperty) throw EVMException(u"AProperty is not Assigned"_s, section);
    // Each supported kind goes to the write method of its type, so a property is stored in the
    // same form as a direct write and follows the same rules: a NaN date, for instance, writes
    // nothing. A new kind needs both a case here and the matching class for valueOf.
    switch (AProperty->ClassType()) {
    case TVMPropertyClass::String: WriteString(ASection, AKey, valueOf<TVMStringProperty>(AProperty)); return;
    case TVMPropertyClass::StringArray:
        WriteStringArray(ASection, AKey, valueOf<TVMStringArrayProperty>(AProperty));
        return;
    case TVMPropertyClass::Byte: WriteByte(ASection, AKey, valueOf<TVMByteProperty>(AProperty)); return;
    case TVMPropertyClass::ByteArray: WriteByteArray(ASection, AKey, valueOf<TVMByteArrayProperty>(AProperty)); return;
    case TVMPropertyClass::Integer: WriteInteger(ASection, AKey, valueOf<TVMIntegerProperty>(AProperty)); return;
    case TVMPropertyClass::IntegerArray:
        WriteIntegerArray(ASection, AKey, valueOf<TVMIntegerArrayProperty>(AProperty));
        return;
    case TVMPropertyClass::Cardinal: WriteCardinal(ASection, AKey, valueOf<TVMCardinalProperty>(AProperty)); return;
    case TVMPropertyClass::CardinalArray:
        WriteCardinalArray(ASection, AKey, valueOf<TVMCardinalArrayProperty>(AProperty));
        return;
    case TVMPropertyClass::Int64: WriteInt64(ASection, AKey, valueOf<TVMInt64Property>(AProperty)); return;
    case TVMPropertyClass::Int64Array:
        WriteInt64Array(ASection, AKey, valueOf<TVMInt64ArrayProperty>(AProperty));
        return;
    case TVMPropertyClass::Extended: WriteExtended(ASection, AKey, valueOf<TVMExtendedProperty>(AProperty)); return;
    case TVMPropertyClass::Boolean: WriteBoolean(ASection, AKey, valueOf<TVMBooleanProperty>(AProperty)); return;
    case TVMPropertyClass::DateTime: WriteDateTime(ASection, AKey, valueOf<TVMDateTimeProperty>(AProperty)); return;
    case TVMPropertyClass::Color: WriteColor(ASection, AKey, valueOf<TVMColorProperty>(AProperty)); return;
    case TVMPropertyClass::Object: throw EVMException(u"Not Suppert Class Type(TObject)."_s, section);
    case TVMPropertyClass::Pointer: throw EVMException(u"Not Suppert Class Type(Pointer)."_s, section);
    // Nested properties have no text form and end in the exception below, as does a kind outside
    // the enumeration.
    case TVMPropertyClass::Property: break;
    }
    throw EVMException(u"Unknown ClassType."_s, section);
}

// --- Printer settings --------------------------------------------------------------------

bool TVMIniFile::WritePrinterSetting(const QString& ASection)
{
    const QString name = u"WritePrinterSetting"_s;
    VMLogObject(this, name, TVMLogType::ltStart);
    bool result = false;
    // The local reference is kept for the whole operation, so all answers come from the same
    // printer object even if another is installed meanwhile.
    const std::shared_ptr<TVMPrinterObject> printer = VMPrinterObject();
    if (printer && !printer->Printers().isEmpty()) {
        VMLogObject(this, u"WPS プリンタ情報の取得"_s, TVMLogType::ltExclamation);
        const QString device = printer->SelectedPrinter();
        const std::optional<QByteArray> settings = printer->Settings();
        // Nothing here means that no printer is selected; the document is left unchanged and the
        // result stays false.
        if (settings) {
            VMLogObject(this, u"WPS プリンタ グローバルロック"_s, TVMLogType::ltExclamation);
            try {
                VMLogObject(this, u"WPS プリンタ情報をストリームへ書き込み"_s, TVMLogType::ltExclamation);
                QBuffer stream;
                stream.setData(*settings);
                stream.open(QIODevice::ReadOnly);
                // The name and the settings are written together or not at all, so an empty blob
                // does not overwrite a stored pair.
                if (stream.size() > 0) {
                    VMLogObject(this, u"WPS プリンタ情報の保存"_s, TVMLogType::ltExclamation);
                    WriteString(ASection, u"Device"_s, device);
                    WriteStream(ASection, u"DeviceMode"_s, &stream);
                }
            } catch (...) {
                // The lock and unlock messages only mark the steps in the log. The unlock message
                // is repeated here so that the pair is complete when a write raises; the exception
                // then goes on to the caller.
                VMLogObject(this, u"WPS プリンタ グローバルアンロック"_s, TVMLogType::ltExclamation);
                throw;
            }
            VMLogObject(this, u"WPS プリンタ グローバルアンロック"_s, TVMLogType::ltExclamation);
            result = true;
        }
    }
    VMLogObject(this, name, TVMLogType::ltEnd);
    return result;
}

bool TVMIniFile::ReadPrinterSetting(const QString& ASection)
{
    const QString name = u"ReadPrinterSetting"_s;
    VMLogObject(this, name, TVMLogType::ltStart);
    bool result = false;
    const std::shared_ptr<TVMPrinterObject> printer = VMPrinterObject();
    // The steps run in a lambda so that an early return still reaches the closing log entry after
    // it. result is captured by reference and stays false unless the last step sets it.
    [&] {
        if (!printer || printer->Printers().isEmpty()) return;
        VMLogObject(this, u"RPS プリンタの変更"_s, TVMLogType::ltExclamation);
        const QString device = ReadString(ASection, u"Device"_s, QString());
        QString found;
        bool exists = false;
        // The first installed printer that matches is taken, and it is the installed spelling, not
        // the stored one, that is used for the selection.
        for (const QString& candidate : printer->Printers()) {
            if (VMSameText(candidate, device, true, true)) {
                found = candidate;
                exists = true;
                break;
            }
        }
        if (!exists) {
            VMLogObject(this, u"RPS 保存されているプリンタが見つかりませんでした"_s, TVMLogType::ltExclamation);
            return;
        }
        // Selecting puts the driver's default settings in place; the stored ones go over them.
        if (!printer->SelectPrinter(found)) return;
        VMLogObject(this, u"RPS プリンタ情報の再取得"_s, TVMLogType::ltExclamation);
        // From here on the stored printer is already selected; a failure gives false but does not
        // put the earlier selection back.
        if (!printer->Settings()) return;
        VMLogObject(this, u"RPS プリンタ グローバルロック:%1"_s.arg(found), TVMLogType::ltExclamation);
        try {
            QBuffer stream;
            stream.open(QIODevice::ReadWrite);
            // Decodes straight into memory. A missing or empty "DeviceMode" leaves the buffer
            // empty, and text that stops being hexadecimal leaves the bytes before that point.
            ReadStream(ASection, u"DeviceMode"_s, &stream);
            stream.seek(0);
            VMLogObject(this, u"RPS プリンタ情報サイズ:%1 byte"_s.arg(stream.size()), TVMLogType::ltExclamation);
            // With no stored settings the selection alone counts as success and the driver's
            // defaults remain. Otherwise the result is whether the printer object accepted the
            // blob.
            result = stream.size() == 0 || printer->ApplySettings(stream.data());
        } catch (...) {
            VMLogObject(this, u"RPS プリンタ グローバルアンロック"_s, TVMLogType::ltExclamation);
            throw;
        }
        VMLogObject(this, u"RPS プリンタ グローバルアンロック"_s, TVMLogType::ltExclamation);
    }();
    VMLogObject(this, name, TVMLogType::ltEnd);
    return result;
}
