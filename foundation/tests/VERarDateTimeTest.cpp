/*
 * Pins down how dates held as day counts turn into text, file times and DOS dates and back, and
 * how seconds are written out and measured. Expected moments come mostly from At, which itself
 * uses one of the tested conversions, so the first test ties that conversion to the hand-computed
 * Jan31. Parsed moments are compared with half a millisecond of tolerance, while text is compared
 * exactly. The tests change state outside themselves, namely the TZ variable, the locale and the
 * tick source. Scope objects put the first two back, and the stopwatch test restores the tick
 * source by hand.
 */
#include "VERarDateTime.h"
#include "VMTestUtil.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Sets the local time zone (TZ) for the life of the object.
class TZoneScope
{
public:
    // Both members are read before the body overwrites TZ. FHad is kept apart from FSaved because
    // a variable that is set but empty would otherwise look the same as one that is not set.
    explicit TZoneScope(const char* AZone)
        : FHad(qEnvironmentVariableIsSet("TZ")), FSaved(qgetenv("TZ"))
    {
        qputenv("TZ", AZone);
        // The C library keeps its own copy of the zone, so it has to be told to read TZ again
        // after each change.
        tzset();
    }
    ~TZoneScope()
    {
        // TZ is removed if it was not there before: an empty TZ means UTC, while an absent one
        // means the system's own zone.
        if (FHad)
            qputenv("TZ", FSaved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool FHad;
    QByteArray FSaved;
};

const QLocale Japanese(QLocale::Japanese, QLocale::Japan);
const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale German(QLocale::German, QLocale::Germany);

// NaN stands for "no date". It is unequal even to itself, so the tests look for it with std::isnan
// and not with EXPECT_EQ.
const TDateTime NoDate = std::numeric_limits<double>::quiet_NaN();

// 2024-01-31 09:05:07 as days since 1899-12-30.
constexpr TDateTime Jan31 = 45322.0 + (9 * 3600 + 5 * 60 + 7) / 86400.0;

// An impossible date or time makes the QDateTime invalid and the result NaN, so a typing error in
// an expected value fails in ExpectSameMoment.
TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0, int AMSec = 0)
{
    return VMQDateTimeToDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond, AMSec)));
}

// Equal to the millisecond.
void ExpectSameMoment(TDateTime AActual, TDateTime AExpected, const QString& AWhat)
{
    // A day has 86400000 ms, so the tolerance is half a millisecond in days. A NaN on either side
    // fails as well.
    EXPECT_NEAR(AActual, AExpected, 0.5 / 86400000.0) << AWhat.toStdString();
}

}  // namespace

TEST(VERarDateTime, DateValuesCountDaysFrom1899)
{
    ExpectSameMoment(At(2024, 1, 31, 9, 5, 7), Jan31, u"2024-01-31"_s);
    EXPECT_EQ(At(1899, 12, 30), 0.0);
    // -1 is 29 December and the .25 adds six hours to it, giving 06:00 on the 29th. Plain
    // arithmetic on the number line would give 18:00 on the 28th.
    EXPECT_EQ(At(1899, 12, 29, 6), -1.25);  // the fraction runs forward from the whole day
    EXPECT_EQ(VMDateTimeToQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    EXPECT_EQ(VMDateTimeToQDateTime(45322.5), QDateTime(QDate(2024, 1, 31), QTime(12, 0)));
    EXPECT_FALSE(VMDateTimeToQDateTime(NoDate).isValid());
    EXPECT_TRUE(std::isnan(VMQDateTimeToDateTime(QDateTime())));
}

TEST(VERarDateTime, FixedDateTextWhateverTheLocale)
{
    // The slashes, colons and 24-hour clock must stay the same under locales whose own date
    // formats differ.
    for (const QLocale& locale : {Japanese, English, German, QLocale::c()}) {
        TVMLocaleScope scope(locale);
        EXPECT_EQ(VMDateTimeToStr(Jan31), u"2024/01/31 09:05:07"_s) << locale.name().toStdString();
        EXPECT_EQ(VMDateTimeToStr(At(2024, 1, 31, 21, 5, 7)), u"2024/01/31 21:05:07"_s);
    }
    EXPECT_EQ(VMDateTimeToStr(NoDate), QString());
    EXPECT_EQ(VMFormatDateTime(u"yyyy"_s, NoDate), QString());
    EXPECT_EQ(VMDateTimeToStr(0), u"1899/12/30 00:00:00"_s);
    EXPECT_EQ(VMDateTimeToStr(-1.25), u"1899/12/29 06:00:00"_s);
    // A time that rounds up to midnight belongs to the next day.
    EXPECT_EQ(VMDateTimeToStr(45322.9999999999), u"2024/02/01 00:00:00"_s);
    // A finite number far outside the calendar gives empty text, just as NaN does.
    EXPECT_EQ(VMDateTimeToStr(1e300), QString());
}

TEST(VERarDateTime, FormatPictures)
{
    // The single digits show whether a picture pads with zeros. Month 3 and minute 8 differ, so a
    // wrong reading of "mm" shows up in the text.
    const TDateTime value = At(2024, 3, 5, 7, 8, 9, 45);
    struct Case { QString format, text; };
    const Case cases[] = {
        {u"yyyy/mm/dd hh:nn:ss"_s, u"2024/03/05 07:08:09"_s},
        {u"yyyy/mm/dd hh:mm:ss"_s, u"2024/03/05 07:08:09"_s},
        {u"yyyy/mm/dd hh:mm"_s, u"2024/03/05 07:08"_s},  // minutes after the hour
        {u"yyyy-mm-dd hh:nn:ss.zzz"_s, u"2024-03-05 07:08:09.045"_s},
        {u"yyyy.mm.dd"_s, u"2024.03.05"_s},
        {u"yyyy.mm.dd.hh.nn.ss"_s, u"2024.03.05.07.08.09"_s},
        {u"yyyy:mm:dd:hh:mm:ss"_s, u"2024:03:05:07:08:09"_s},
        {u"yyyy\tmm\tdd\thh\tnn\tss"_s, u"2024\t03\t05\t07\t08\t09"_s},
        {u"yymmdd"_s, u"240305"_s},
        {u"yymmdd-"_s, u"240305-"_s},
        {u"MMDD"_s, u"0305"_s},
        {u"yyyy"_s, u"2024"_s},
        {u"mm"_s, u"03"_s},
        {u"d/m/yy h:n:s"_s, u"5/3/24 7:8:9"_s},
        {u"HH:MM"_s, u"07:08"_s},
        {u"hh nn mm"_s, u"07 08 03"_s},  // a letter in between: the month again
        {u"hh時mm分"_s, u"07時08分"_s},
        {u"[yyyy]"_s, u"[2024]"_s},
    };
    for (const Case& c : cases) EXPECT_EQ(VMFormatDateTime(c.format, value), c.text) << c.format.toStdString();
    EXPECT_EQ(VMFormatDateTime(u"hh"_s, At(2024, 3, 5, 23)), u"23"_s);
}

TEST(VERarDateTime, ParsesInternetDatesAsWritten)
{
    // In a POSIX TZ string a minus means east, so this is nine hours ahead of UTC. If the parser
    // converted GMT to local time, 08:49:37 would come out as 17:49:37; the cases expect the clock
    // time as written, with the zone ignored.
    TZoneScope zone("JST-9");
    struct Case { QString text; TDateTime value; };
    const Case cases[] = {
        {u"Sun, 06 Nov 1994 08:49:37 GMT"_s, At(1994, 11, 6, 8, 49, 37)},
        {u"Sun, 6 Nov 1994 08:49:37 +0900"_s, At(1994, 11, 6, 8, 49, 37)},
        {u"Sunday, 06-Nov-94 08:49:37 GMT"_s, At(1994, 11, 6, 8, 49, 37)},
        {u"Sun Nov  6 08:49:37 1994"_s, At(1994, 11, 6, 8, 49, 37)},
        {u"2024-01-31T09:05:07Z"_s, Jan31},
        {u"2024-01-31T09:05:07+05:30"_s, Jan31},
        {u"2024-01-31T09:05:07.25-0800"_s, At(2024, 1, 31, 9, 5, 7, 250)},
        {u"2024-01-31T09:05"_s, At(2024, 1, 31, 9, 5)},
    };
    for (const Case& c : cases) {
        TDateTime value = 0;
        EXPECT_TRUE(VMTryStrToDateTime(c.text, value)) << c.text.toStdString();
        ExpectSameMoment(value, c.value, c.text);
    }
    // Text that has the right shape but names an impossible day or hour gives NaN; it does not
    // roll over into March or the next day.
    EXPECT_TRUE(std::isnan(VMStrToDateTime(u"Sun, 31 Feb 1994 08:49:37 GMT"_s)));
    EXPECT_TRUE(std::isnan(VMStrToDateTime(u"2024-01-31T25:00:00Z"_s)));
}

TEST(VERarDateTime, ParsesLocaleDatesAndTheFixedForm)
{
    struct Case { QLocale locale; QString text; TDateTime value; };
    const Case cases[] = {
        {German, u"2024/01/31 09:05:07"_s, Jan31},
        {English, u"2024/01/31 09:05:07"_s, Jan31},
        {Japanese, u"2024/01/31 09:05:07"_s, Jan31},
        {Japanese, u"2024/1/31"_s, At(2024, 1, 31)},
        {Japanese, u"2024-01-31 9:05"_s, At(2024, 1, 31, 9, 5)},
        {English, u"1/31/2024"_s, At(2024, 1, 31)},
        {English, u"1/31/24 9:05 PM"_s, At(2024, 1, 31, 21, 5)},
        {English, u"1/31/24 12:05 AM"_s, At(2024, 1, 31, 0, 5)},
        {German, u"31.01.2024 09:05:07"_s, Jan31},
        {English, u"Wednesday, January 31, 2024"_s, At(2024, 1, 31)},
        {Japanese, u"09:05:07"_s, Jan31 - 45322},  // a time alone is on day 0
    };
    for (const Case& c : cases) {
        TVMLocaleScope scope(c.locale);
        // VMIsDateString also accepts a time without a date, as the last case shows.
        EXPECT_TRUE(VMIsDateString(c.text)) << c.text.toStdString();
        ExpectSameMoment(VMStrToDateTime(c.text), c.value, c.text);
    }
}

TEST(VERarDateTime, RefusesWhatNeitherParseAccepts)
{
    TVMLocaleScope scope(English);
    const QString refused[] = {
        QString(), u"hello"_s, u"2024/13/01"_s, u"2024/02/30"_s, u"2024/01/31 25:00"_s,
        u"2024/01/31x"_s, u"31/31/2024"_s, u"13:00 PM"_s, u"2024/01/31 9"_s,
    };
    for (const QString& text : refused) {
        // Starting from 5 proves that a failed parse overwrites the caller's value with NaN
        // instead of leaving it alone.
        TDateTime value = 5;
        EXPECT_FALSE(VMTryStrToDateTime(text, value)) << text.toStdString();
        EXPECT_TRUE(std::isnan(value)) << text.toStdString();
        EXPECT_FALSE(VMIsDateString(text)) << text.toStdString();
    }
}

TEST(VERarDateTime, FileTimesUseTheLocalOffset)
{
    // 2024-01-31 00:00:00.123 UTC in 100 ns units since 1601.
    const qint64 fileTime = (1706659200LL + 11644473600LL) * 10000000LL + 1230000;
    {
        // The 1230000 units are 123 ms, and midnight UTC is 09:00 in this zone.
        TZoneScope zone("JST-9");
        const TDateTime local = VMFileTimeToDateTime(fileTime);
        EXPECT_EQ(VMFormatDateTime(u"yyyy/mm/dd hh:nn:ss.zzz"_s, local), u"2024/01/31 09:00:00.123"_s);
        // Near day 45322 a double moves in steps of about 0.6 microseconds, coarser than the 100
        // ns unit. The exact match therefore depends on rounding to whole milliseconds on the way
        // back.
        EXPECT_EQ(VMDateTimeToFileTime(local), fileTime);
        // Units below a millisecond are dropped.
        EXPECT_EQ(VMFileTimeToDateTime(fileTime + 9999), local);
    }
    {
        TZoneScope zone("UTC0");
        EXPECT_EQ(VMDateTimeToStr(VMFileTimeToDateTime(fileTime)), u"2024/01/31 00:00:00"_s);
        EXPECT_EQ(VMDateTimeToFileTime(At(2024, 1, 31, 0, 0, 0, 123)), fileTime);
    }
    // A zero file time becomes day 0 and not a date in 1601, and in the other direction "no date"
    // becomes zero.
    EXPECT_EQ(VMFileTimeToDateTime(0), 0.0);
    EXPECT_EQ(VMDateTimeToFileTime(NoDate), 0);
}

TEST(VERarDateTime, DosFileDates)
{
    // Packs the fields from the top: seven bits of years since 1980, then month, day, hour, minute
    // and seconds halved. An s2 of 3 thus means 6 seconds, and 2107 is the last year because 2107
    // - 1980 = 127 fills seven bits.
    const auto pack = [](int y, int mo, int d, int h, int mi, int s2) {
        return quint32(((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | s2);
    };
    ExpectSameMoment(VMFileDateToDateTime(pack(2024, 1, 31, 9, 5, 3)), At(2024, 1, 31, 9, 5, 6), u"packed"_s);
    ExpectSameMoment(VMFileDateToDateTime(pack(2107, 12, 31, 23, 59, 29)), At(2107, 12, 31, 23, 59, 58), u"last"_s);
    // Each value breaks one field, except 0, which has both month 0 and day 0. The last one has 30
    // two-second steps, which would be second 60.
    const quint32 invalid[] = {
        0, pack(2024, 13, 1, 0, 0, 0), pack(2023, 2, 29, 0, 0, 0), pack(2024, 1, 0, 0, 0, 0),
        pack(2024, 1, 1, 24, 0, 0), pack(2024, 1, 1, 0, 60, 0), pack(2024, 1, 1, 0, 0, 30),
    };
    for (const quint32 packed : invalid) EXPECT_TRUE(std::isnan(VMFileDateToDateTime(packed))) << packed;
}

TEST(VERarDateTime, SecondsToTimeStr)
{
    struct Case { double seconds; QString text; };
    const Case cases[] = {
        {3725.5, u"01:02:05.500"_s},
        {59.9996, u"00:00:60.000"_s},  // the seconds are rounded on their own
        {0, u"00:00:00.000"_s},
        {-1, u"00:00:00.000"_s},
        {std::numeric_limits<double>::quiet_NaN(), u"00:00:00.000"_s},
        {90000.25, u"25:00:00.250"_s},  // hours are not limited to 24
        {360000, u"100:00:00.000"_s},
    };
    for (const Case& c : cases) EXPECT_EQ(VMSecondsToTimeStr(c.seconds), c.text) << c.seconds;
    // Set after the loop, so the cases above run under the locale already in force and this check
    // alone expects a decimal comma.
    TVMLocaleScope scope(German);
    EXPECT_EQ(VMSecondsToTimeStr(3725.5), u"01:02:05,500"_s);
}

TEST(VERarDateTime, SecondsToHMS)
{
    // Unlike VMSecondsToTimeStr, the fraction is written without trailing zeros and left out for
    // whole seconds. The separator goes between hours, minutes and seconds; the decimal sign comes
    // from the locale.
    struct Case { double seconds; QString separator, text; };
    const Case cases[] = {
        {3725.5, u":"_s, u"01:02:05.5"_s},
        {3600, u":"_s, u"01:00:00"_s},
        {0, u":"_s, u"00:00:00"_s},
        {-5, u"-"_s, u"00-00-00"_s},
        {59, u":"_s, u"00:00:59"_s},
        {61.25, u"."_s, u"00.01.01.25"_s},
        {360000, u":"_s, u"100:00:00"_s},
    };
    for (const Case& c : cases) EXPECT_EQ(VMSecondsToHMS(c.seconds, c.separator), c.text) << c.seconds;
    TVMLocaleScope scope(German);
    EXPECT_EQ(VMSecondsToHMS(3725.5, u":"_s), u"01:02:05,5"_s);
}

namespace {
qint64 FakeTicks = 0;
qint64 ReadFakeTicks() { return FakeTicks; }
}  // namespace

TEST(VERarDateTime, StopwatchCountsTicks)
{
    const TVMTickSource previous = VMSetTickSource(&ReadFakeTicks);
    FakeTicks = 1000;
    // Started after the source is swapped, so tick 1000 is the start. 3500 - 1000 = 2500 ticks
    // read as 2.5 s, which makes one tick a millisecond.
    VMStartTimer();
    FakeTicks = 3500;
    EXPECT_DOUBLE_EQ(VMElapsedSeconds(), 2.5);
    FakeTicks = 3501;
    EXPECT_DOUBLE_EQ(VMElapsedSeconds(), 2.501);
    // The real source has to be back before the timer is started again, or the check below would
    // still measure FakeTicks.
    VMSetTickSource(previous);

    // The real source counts from the start: a moment, not the time since the machine started.
    VMStartTimer();
    const double elapsed = VMElapsedSeconds();
    EXPECT_GE(elapsed, 0.0);
    EXPECT_LT(elapsed, 60.0);
}
