#pragma once
// Character fix-ups around the ANSI code page (CP932) for whole settings documents, and
// the UTF-16 / code-point conversion they need for characters outside the basic plane.

#include <QChar>
#include <QList>
#include <QString>

// After decoding ANSI: HORIZONTAL BAR back to EM DASH, FULLWIDTH MACRON back to OVERLINE.
QString FixCP932ToUnicode(const QString& AText);

// Before encoding to ANSI: dashes, minus signs and the overline to the forms CP932 holds,
// then FixJIS2004Kanji.
QString FixUnicodeToCP932(const QString& AText);

// 剝 塡 頰 𠮟 to 剥 填 頬 叱; unpaired surrogates are dropped.
QString FixJIS2004Kanji(const QString& AText);

// Code points with a terminating 0 (the empty text gives an empty list). Unpaired
// surrogates are dropped.
QList<quint32> UTF16ToUCS4(const QString& AText);
// The inverse; a trailing 0 is the terminator and not converted.
QString UCS4ToUTF16(const QList<quint32>& ACodePoints);

bool IsHighSurrogateChar(QChar AChar);
bool IsLowSurrogateChar(QChar AChar);
