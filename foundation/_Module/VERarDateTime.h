#pragma once
// Date and time routines over TDateTime (days since 1899-12-30 in local time, the
// fraction the time of day; NaN is "no date"): the fixed date text
// "yyyy/mm/dd hh:nn:ss" whatever the locale, date parsing with a fallback chain, file
// times, durations as clock texts, and one process-wide stopwatch. None of them raises.

#include "VMTypes.h"

#include <QDateTime>
#include <QString>

// TDateTime <-> QDateTime in local time; an invalid QDateTime stands for NaN. Values
// outside the years 1 to 9999 count as no date.
TDateTime VMQDateTimeToDateTime(const QDateTime& AValue);
QDateTime VMDateTimeToQDateTime(TDateTime AValue);
// The calendar day and the milliseconds into it that VMDateTimeToQDateTime uses, without
// asking the local zone; false where it gives an invalid QDateTime for NaN or range.
bool VMDecodeDateTime(TDateTime AValue, QDate& ADate, int& AMSecs);

// Writes AValue with the picture language (case-insensitive): yyyy yy mm m dd d hh h
// nn n ss s zzz z; m/mm right after an hour specifier (only non-letters between) is
// minutes; "/" and ":" are written as is; other characters are copied. Empty for NaN.
QString VMFormatDateTime(const QString& AFormat, TDateTime AValue);
// "yyyy/mm/dd hh:nn:ss" (24-hour clock); empty for NaN.
QString VMDateTimeToStr(TDateTime AValue);
// The JSON date-time text of the local time AValue in UTC: "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%dZ"
// (the milliseconds without leading zeros).
QString VMDateTimeToJsonText(TDateTime AValue);
// True when the general date conversion (numeric dates in the user locale's field
// order or year first, optional time, or the locale's own formats) accepts AText.
bool VMIsDateString(const QString& AText);
// An Internet date (RFC 822/1123, RFC 850, asctime, ISO 8601 date-time; the time taken
// as written, a zone not applied), else the general date conversion, else NaN.
TDateTime VMStrToDateTime(const QString& AText);
// AValue = VMStrToDateTime(AText); true unless it is NaN.
bool VMTryStrToDateTime(const QString& AText, TDateTime& AValue);

// A file time counts 100 ns since 1601-01-01 UTC. Both directions use the local zone's
// current offset from UTC. A zero file time gives 0; NaN gives a zero file time.
TDateTime VMFileTimeToDateTime(qint64 AFileTime);
qint64 VMDateTimeToFileTime(TDateTime AValue);
// The packed DOS date (high word) and time (low word); NaN when not a valid date.
TDateTime VMFileDateToDateTime(quint32 ADosDate);

// "hh:mm:ss.zzz" with hours not limited to 24 and the seconds rounded to three decimals
// (user locale's decimal separator); "00:00:00.000" for negative values.
QString VMSecondsToTimeStr(double ASeconds);
// Hours, minutes and seconds joined by ASeparator, the seconds as a short number text
// (01:02:05.5); three "00" fields for values <= 0.
QString VMSecondsToHMS(double ASeconds, const QString& ASeparator);

// The process-wide stopwatch over the system tick counter (milliseconds).
void VMStartTimer();
double VMElapsedSeconds();
// Replaces the tick counter (milliseconds); nullptr puts the system one back. Returns
// the previous source.
using TVMTickSource = qint64 (*)();
TVMTickSource VMSetTickSource(TVMTickSource ASource);
