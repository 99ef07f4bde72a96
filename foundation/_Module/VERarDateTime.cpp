/*
 * Converts between a day count with a time fraction and calendar dates, file times, packed DOS
 * stamps and text, and times intervals with a stopwatch. The decode and encode helpers are the
 * core: readers of a day count go through decode, and parsers and converters end in encode, so
 * range checks and the sign rule for early dates sit in one place. NaN means "no date" and passes
 * through instead of an error. Text parsing tries fixed Internet shapes, then numeric dates, then
 * the locale's formats. The tick source and the stopwatch start are atomics shared by all threads,
 * while the zone offset is kept per thread.
 */
#include "VERarDateTime.h"

#include "VERarString.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

constexpr qint64 MSecsPerDay = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31 counted from 1899-12-30.
constexpr double MinDay = -693593;
constexpr double MaxDay = 2958465;
// Milliseconds from 1601-01-01 to 1970-01-01.
constexpr qint64 FileTimeEpochMSecs = 11644473600000;

const QDate& dayZero()
{
    static const QDate day(1899, 12, 30);
    return day;
}

// The calendar day and the milliseconds into it; false for NaN and out-of-range values.
// The fraction is the time of day forward from the day of the whole part, also below 0.
bool decode(TDateTime AValue, QDate& ADate, int& AMSecs)
{
    // This must come first: NaN would pass the range test below, since its comparisons are false,
    // and then be cast to an integer.
    if (!std::isfinite(AValue)) return false;
    const double whole = std::trunc(AValue);
    if (whole < MinDay || whole > MaxDay) return false;
    // The distance from the whole part is taken without sign, so -1.25 is day -1 (1899-12-29) at
    // 06:00, not 18:00 of the day before.
    qint64 msecs = std::llround(std::fabs(AValue - whole) * double(MSecsPerDay));
    qint64 days = qint64(whole);
    // Rounding can reach a full day: a fraction within half a millisecond of 1 gives 86400000,
    // which must become midnight of the next day, as a QTime cannot hold it.
    if (msecs >= MSecsPerDay) {
        msecs -= MSecsPerDay;
        ++days;
    }
    ADate = dayZero().addDays(days);
    AMSecs = int(msecs);
    return ADate.isValid();
}

// Inverse of decode. Below day zero the time is subtracted, so day -1 at 06:00 becomes -1.25;
// adding it would give -0.75, which decodes as 18:00 on day zero. The date is not checked here, so
// callers pass a valid one.
TDateTime encode(const QDate& ADate, qint64 AMSecs)
{
    const qint64 days = dayZero().daysTo(ADate);
    const double time = double(AMSecs) / double(MSecsPerDay);
    return days >= 0 ? double(days) + time : double(days) - time;
}

// The checked form used by the parsers: they may pass in impossible fields such as month 0 or hour
// 99, and get NaN back.
TDateTime encode(const QDate& ADate, const QTime& ATime)
{
    if (!ADate.isValid() || !ATime.isValid()) return qQNaN();
    const qint64 days = dayZero().daysTo(ADate);
    if (days < MinDay || days > MaxDay) return qQNaN();
    return encode(ADate, ATime.msecsSinceStartOfDay());
}

// Milliseconds since 1970-01-01 on the local clock <-> TDateTime.
TDateTime fromLocalMSecs(qint64 AMSecs)
{
    // Division rounds down, not toward zero, so the remainder stays within 0 to 86399999. For -1
    // this gives day -1 and 86399999 ms, the last millisecond of 1969-12-31.
    const qint64 days = AMSecs >= 0 ? AMSecs / MSecsPerDay : -((-AMSecs + MSecsPerDay - 1) / MSecsPerDay);
    return encode(QDate(1970, 1, 1).addDays(days), AMSecs - days * MSecsPerDay);
}

// Asking the zone costs far more than a file time's conversion: the answer is kept for a
// second, while TZ stays, when the offset a second later is the same, so that no
// transition is missed.
qint64 currentOffsetMSecs()
{
    struct TKept
    {
        // Until below From marks an empty entry: no clock value fits the range, so the zone is
        // asked.
        qint64 From = 0, Until = -1, Offset = 0;
        bool HasZone = false;  // TZ of the environment, which takes effect at once
        std::string Zone;
    };
    thread_local TKept kept;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const char* zone = std::getenv("TZ");
    // An unset TZ and an empty one are told apart by HasZone, as both leave Zone empty.
    const bool sameZone = zone ? kept.HasZone && kept.Zone == zone : !kept.HasZone;
    // The lower bound matters when the system clock is set back: an entry from the later time is
    // then not used.
    if (sameZone && now >= kept.From && now < kept.Until) return kept.Offset;
    const qint64 offset = qint64(QDateTime::fromMSecsSinceEpoch(now, Qt::LocalTime).offsetFromUtc()) * 1000;
    const qint64 later = qint64(QDateTime::fromMSecsSinceEpoch(now + 1000, Qt::LocalTime).offsetFromUtc()) * 1000;
    // When the two offsets differ, a transition falls within the next second, so the entry is
    // emptied and the next call asks again.
    kept = offset == later ? TKept{now, now + 1000, offset, zone != nullptr, zone ? zone : ""} : TKept{};
    return offset;
}

// Pads on the left with zeros; a number longer than AWidth is not cut.
QString pad(int AValue, int AWidth)
{
    return QString::number(AValue).rightJustified(AWidth, u'0');
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// Folds ASCII capitals only, so the picture letters match the same way in every locale.
char16_t lower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
}

// Number texts of the user locale: up to 15 significant digits, and back.
QString numberText(double AValue)
{
    QString text = QString::asprintf("%.15g", AValue);
    text.replace(u'.', QLocale().decimalPoint());
    return text;
}

double readNumber(const QString& AText)
{
    QString text = AText;
    text.replace(QLocale().decimalPoint(), QStringLiteral("."));
    return text.toDouble();
}

// Cuts a value to 15 significant digits, so that a result just under a whole number through binary
// rounding becomes that number before it is truncated.
double roundTrip(double AValue)
{
    return readNumber(numberText(AValue));
}

// An unknown name gives 0, which makes the QDate invalid and so ends as NaN in encode.
int monthOf(const QString& AName)
{
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString name = AName.toLower();
    for (int i = 0; i < 12; ++i)
        if (name == QLatin1String(names[i])) return i + 1;
    return 0;
}

// A group that took no part in the match is empty text and reads as 0, which is how left-out
// seconds become zero.
int captured(const QRegularExpressionMatch& AMatch, int AIndex)
{
    return AMatch.captured(AIndex).toInt();
}

// Milliseconds from a fraction of a second written as digits ("5" is 500).
int fractionMSecs(const QString& ADigits)
{
    // Digits past the third are dropped, not rounded: "1239" gives 123.
    return ADigits.isEmpty() ? 0 : ADigits.left(3).leftJustified(3, u'0').toInt();
}

// Dates of HTTP and mail headers and ISO 8601 date-times; the zone is accepted, not applied.
TDateTime internetDate(const QString& AText)
{
    static const QRegularExpression rfc822(
        QStringLiteral(R"(^(?:[A-Za-z]{3,9},?\s*)?(\d{1,2})[\s-]+([A-Za-z]{3})[\s-]+(\d{4}|\d{2})\s+)"
                       R"((\d{1,2}):(\d{2})(?::(\d{2}))?(?:\s*(?:[A-Za-z]{1,5}|[+-]\d{4}))?$)"));
    static const QRegularExpression asctime(
        QStringLiteral(R"(^[A-Za-z]{3}\s+([A-Za-z]{3})\s+(\d{1,2})\s+(\d{1,2}):(\d{2}):(\d{2})\s+(\d{4})$)"));
    static const QRegularExpression iso(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)"
                       R"((?:[Zz]|[+-]\d{2}(?::?\d{2})?)?$)"));

    // A text that fits one of the patterns but holds an impossible date returns NaN at once; the
    // remaining patterns are not tried.
    const QString text = VMTrim(AText);
    QRegularExpressionMatch m = rfc822.match(text);
    if (m.hasMatch()) {
        int year = captured(m, 3);
        // Two-digit years split at 50: 49 is 2049 and 50 is 1950. generalDate splits at 30
        // instead, so the same short year can differ between the two.
        if (m.captured(3).size() == 2) year += year < 50 ? 2000 : 1900;
        return encode(QDate(year, monthOf(m.captured(2)), captured(m, 1)),
                      QTime(captured(m, 4), captured(m, 5), captured(m, 6)));
    }
    m = asctime.match(text);
    if (m.hasMatch())
        return encode(QDate(captured(m, 6), monthOf(m.captured(1)), captured(m, 2)),
                      QTime(captured(m, 3), captured(m, 4), captured(m, 5)));
    m = iso.match(text);
    if (m.hasMatch())
        return encode(QDate(captured(m, 1), captured(m, 2), captured(m, 3)),
                      QTime(captured(m, 4), captured(m, 5), captured(m, 6), fractionMSecs(m.captured(7))));
    return qQNaN();
}

// The order of day, month and year in the user locale's short date format.
QString localeFieldOrder()
{
    // Only the positions of the first d, M and y count: "M/d/yy" has them at 2, 0 and 4, giving
    // "mdy". An order not tested for below falls back to "dmy".
    const QString format = QLocale().dateFormat(QLocale::ShortFormat);
    const qsizetype d = format.indexOf(u'd'), m = format.indexOf(u'M'), y = format.indexOf(u'y');
    if (y >= 0 && m >= 0 && d >= 0) {
        if (m < d && d < y) return QStringLiteral("mdy");
        if (y < m && m < d) return QStringLiteral("ymd");
    }
    return QStringLiteral("dmy");
}

// The general conversion: a numeric date (year first when the first field has 3 or 4
// digits, else in the locale's order), a time, or both; else the locale's own formats.
TDateTime generalDate(const QString& AText)
{
    // The back reference demands the same separator twice, so "1/2-2024" does not count as a
    // numeric date.
    static const QRegularExpression datePart(QStringLiteral(R"(^(\d{1,4})([/.-])(\d{1,2})\2(\d{1,4}))"));
    static const QRegularExpression timePart(QStringLiteral(
        R"(^(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:[.,](\d{1,3}))?)?(?:\s*([AaPp][Mm]))?$)"));

    const QString text = VMTrim(AText);
    if (text.isEmpty()) return qQNaN();

    // Day zero stands in when there is no date part, so a time alone becomes a bare fraction:
    // "06:00" gives 0.25.
    QDate date = dayZero();
    QString rest = text;
    const QRegularExpressionMatch dm = datePart.match(text);
    if (dm.hasMatch()) {
        const QString f1 = dm.captured(1), f3 = dm.captured(3), f4 = dm.captured(4);
        int year = 0, month = 0, day = 0;
        qsizetype yearDigits = 0;
        // The field order decides the meaning: 03/04/2024 is March 4 under "mdy" and April 3 under
        // "dmy". A first field of three or four digits overrides the locale.
        const QString order = f1.size() >= 3 ? QStringLiteral("ymd") : localeFieldOrder();
        if (order == u"ymd") {
            year = f1.toInt(), month = f3.toInt(), day = f4.toInt(), yearDigits = f1.size();
        } else if (order == u"mdy") {
            month = f1.toInt(), day = f3.toInt(), year = f4.toInt(), yearDigits = f4.size();
        } else {
            day = f1.toInt(), month = f3.toInt(), year = f4.toInt(), yearDigits = f4.size();
        }
        // Years 00 to 29 become 2000 to 2029, and 30 to 99 become 1930 to 1999. Three-digit years
        // are taken as written.
        if (yearDigits <= 2) year += year < 30 ? 2000 : 1900;
        date = QDate(year, month, day);
        rest = text.mid(dm.capturedLength());
        // Text joined straight to the date, as in "2024-05-06x", voids the numeric reading and
        // leaves the text to the locale formats below.
        if (!rest.isEmpty() && !rest.front().isSpace()) date = QDate();
        rest = rest.trimmed();
    }
    QTime time(0, 0);
    if (date.isValid() && !rest.isEmpty()) {
        const QRegularExpressionMatch tm = timePart.match(rest);
        // Set invalid first, so leftover text that is not a time rejects the numeric reading
        // instead of passing as midnight.
        time = QTime();
        if (tm.hasMatch()) {
            int hour = captured(tm, 1);
            const QString ampm = tm.captured(5).toLower();
            if (!ampm.isEmpty()) {
                // With am or pm the hour must be 1 to 12; 99 makes the QTime below invalid.
                // Otherwise 12 am becomes 0, 12 pm stays 12 and 3 pm becomes 15.
                if (hour < 1 || hour > 12) hour = 99;
                else if (ampm == u"am") hour %= 12;
                else hour = hour % 12 + 12;
            }
            time = QTime(hour, captured(tm, 2), captured(tm, 3), fractionMSecs(tm.captured(4)));
        }
    }
    if (date.isValid() && time.isValid()) return encode(date, time);

    const QLocale locale;
    // Last resort: the whole original text is tried in the locale's short and then long format,
    // with date and time before date alone, which gets midnight.
    for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QDateTime dt = locale.toDateTime(text, type);
        if (dt.isValid()) return encode(dt.date(), dt.time());
        const QDate d = locale.toDate(text, type);
        if (d.isValid()) return encode(d, QTime(0, 0));
    }
    return qQNaN();
}

std::atomic<TVMTickSource> tickSource{nullptr};
std::atomic<qint64> stopwatchStart{0};

qint64 systemTicks()
{
    using namespace std::chrono;
    // The steady clock does not follow changes to the system time, so setting the clock cannot
    // bend a measured interval.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 ticks()
{
    // Loaded once into a local, so a concurrent VMSetTickSource cannot swap in a null between the
    // test and the call.
    const TVMTickSource source = tickSource.load();
    return source ? source() : systemTicks();
}

}  // namespace

// A value in another zone is first moved to local time, as the day count carries no zone.
TDateTime VMQDateTimeToDateTime(const QDateTime& AValue)
{
    if (!AValue.isValid()) return qQNaN();
    const QDateTime local = AValue.toLocalTime();
    return encode(local.date(), local.time());
}

QDateTime VMDateTimeToQDateTime(TDateTime AValue)
{
    QDate date;
    int msecs = 0;
    if (!decode(AValue, date, msecs)) return QDateTime();
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(msecs));
}

bool VMDecodeDateTime(TDateTime AValue, QDate& ADate, int& AMSecs)
{
    return decode(AValue, ADate, AMSecs);
}

// Walks the picture in runs of one letter, ignoring case. There is no quoting: a literal word
// containing y, m, d, h, n, s or z has those letters replaced.
QString VMFormatDateTime(const QString& AFormat, TDateTime AValue)
{
    QDate date;
    int msecs = 0;
    if (!decode(AValue, date, msecs)) return QString();
    const int hours = msecs / 3600000, minute = msecs / 60000 % 60, second = msecs / 1000 % 60;
    const int milli = msecs % 1000;

    QString out;
    bool afterHour = false;  // m/mm after an hour specifier means minutes
    const qsizetype n = AFormat.size();
    for (qsizetype i = 0; i < n;) {
        if (!isAsciiLetter(AFormat[i])) {
            // Skips the reset of afterHour below, so the separator in "hh:mm" keeps the hour in
            // effect and mm means minutes.
            out += AFormat[i++];
            continue;
        }
        const char16_t letter = lower(AFormat[i]);
        qsizetype j = i;
        while (j < n && lower(AFormat[j]) == letter) ++j;
        const qsizetype run = j - i;
        const int width = run >= 2 ? 2 : 1;
        bool isHour = false;
        switch (letter) {
        // Three or more letters give the four-digit year: 2024 prints as "24" for yy and "2024"
        // for yyy or yyyy.
        case u'y': out += run <= 2 ? pad(date.year() % 100, 2) : pad(date.year(), 4); break;
        case u'm': out += pad(afterHour ? minute : date.month(), width); break;
        case u'd': out += pad(date.day(), width); break;
        case u'h': out += pad(hours, width), isHour = true; break;
        case u'n': out += pad(minute, width); break;
        case u's': out += pad(second, width); break;
        case u'z': out += run >= 3 ? pad(milli, 3) : QString::number(milli); break;
        default: out += AFormat.mid(i, run); break;
        }
        // Each letter run renews the flag, so in "hh:nn mm" the nn clears it and mm is the month.
        afterHour = isHour;
        i = j;
    }
    return out;
}

QString VMDateTimeToStr(TDateTime AValue)
{
    return VMFormatDateTime(QStringLiteral("yyyy/mm/dd hh:nn:ss"), AValue);
}

QString VMDateTimeToJsonText(TDateTime AValue)
{
    // toUTC applies the zone's offset for that date, unlike the file time routines, which apply
    // the present offset to every date.
    const QDateTime utc = VMDateTimeToQDateTime(AValue).toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%dZ", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second(), t.msec());
}

bool VMIsDateString(const QString& AText)
{
    return !std::isnan(generalDate(AText));
}

TDateTime VMStrToDateTime(const QString& AText)
{
    // NaN is the only sign of failure here; 0 is a real date, day zero.
    const TDateTime internet = internetDate(AText);
    if (!std::isnan(internet)) return internet;
    return generalDate(AText);
}

bool VMTryStrToDateTime(const QString& AText, TDateTime& AValue)
{
    AValue = qQNaN();
    const TDateTime value = VMStrToDateTime(AText);
    if (std::isnan(value)) return false;
    AValue = value;
    return true;
}

TDateTime VMFileTimeToDateTime(qint64 AFileTime)
{
    if (AFileTime == 0) return 0;
    // Units of 100 ns become milliseconds by whole division, dropping any remainder.
    // 116444736000000000 leaves 0 ms since 1970, which at zero offset is day 25569.
    return fromLocalMSecs(AFileTime / 10000 - FileTimeEpochMSecs + currentOffsetMSecs());
}

qint64 VMDateTimeToFileTime(TDateTime AValue)
{
    QDate date;
    int msecs = 0;
    if (!decode(AValue, date, msecs)) return 0;
    const qint64 local = QDate(1970, 1, 1).daysTo(date) * MSecsPerDay + msecs;
    const qint64 sinceEpoch = local - currentOffsetMSecs() + FileTimeEpochMSecs;
    // Moments before 1601 have no file time and give 0, the same result as NaN.
    return sinceEpoch < 0 ? 0 : sinceEpoch * 10000;
}

// The high word holds year minus 1980, month and day in 7, 4 and 5 bits: 0x58A6 is 44, 5, 6, so
// 2024-05-06. The low word holds hour, minute and half seconds in 5, 6 and 5 bits, so times step
// by two seconds.
TDateTime VMFileDateToDateTime(quint32 ADosDate)
{
    const quint32 date = ADosDate >> 16, time = ADosDate & 0xFFFF;
    const QDate day(int(date >> 9) + 1980, int(date >> 5 & 0xF), int(date & 0x1F));
    const QTime clock(int(time >> 11), int(time >> 5 & 0x3F), int(time & 0x1F) * 2);
    return encode(day, clock);
}

QString VMSecondsToTimeStr(double ASeconds)
{
    // Written as a negated test so that NaN is caught here along with negative values.
    if (!(ASeconds >= 0)) return QStringLiteral("00:00:00.000");
    // Whole seconds as a 32-bit unsigned count (larger values stop at its limit).
    const double whole = std::trunc(std::min(ASeconds, double(std::numeric_limits<quint32>::max())));
    const qint64 s = qint64(whole);
    const double fraction = ASeconds - std::trunc(ASeconds);
    // The width of 6 counts the point and three decimals, leaving two padded places for seconds.
    // 90061.5 gives 1.5 here, so "01.500", and the full text is "25:01:01.500" with a point as
    // separator.
    QString secondsText = QString::asprintf("%06.3f", double(s % 60) + fraction);
    secondsText.replace(u'.', QLocale().decimalPoint());
    return QString::asprintf("%.2lld:%.2lld:", s / 3600, s % 3600 / 60) + secondsText;
}

QString VMSecondsToHMS(double ASeconds, const QString& ASeparator)
{
    const QString zero = QStringLiteral("00");
    if (!(ASeconds > 0)) return zero + ASeparator + zero + ASeparator + zero;
    // Each step is rounded to 15 digits before truncation and feeds the next. 3725.5 gives 1 hour,
    // rest 125.5, then 2 minutes and 5.5 seconds.
    const double hours = std::trunc(roundTrip(ASeconds / 3600));
    const double rest = roundTrip(ASeconds - hours * 3600);
    const double minutes = std::trunc(roundTrip(rest / 60));
    const double seconds = roundTrip(rest - minutes * 60);
    QString secondsText = numberText(seconds);
    // The seconds text has no fixed width, so the leading zero is added by value: 5.5 becomes
    // "05.5".
    if (seconds < 10) secondsText.prepend(u'0');
    const auto field = [](double AValue) { return QString::number(AValue, 'f', 0).rightJustified(2, u'0'); };
    return field(hours) + ASeparator + field(minutes) + ASeparator + secondsText;
}

void VMStartTimer()
{
    // One start value serves the whole process: a second call, from whatever thread, restarts the
    // measurement for everyone.
    stopwatchStart.store(ticks());
}

double VMElapsedSeconds()
{
    return double(ticks() - stopwatchStart.load()) / 1000.0;
}

TVMTickSource VMSetTickSource(TVMTickSource ASource)
{
    // The stored start is left as it is. Call VMStartTimer after a switch, or VMElapsedSeconds
    // subtracts readings of two different counters. The returned source lets the caller put the
    // old one back.
    return tickSource.exchange(ASource);
}
