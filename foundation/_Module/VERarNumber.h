#pragma once
// Number routines: counts and byte sizes as text, numeric tests and parsing, a small
// arithmetic evaluator, percentages, rounding, "1/n" fractions, colours and rectangles.
// None of them raises. "User locale" below is QLocale() (the system locale unless the
// program sets another default); only its decimal and thousands separators are used.

#include "VMTypes.h"

#include <QString>

// "#,##0": thousands separators, no decimals.
QString VMFormatNumber(qint32 AValue);
// Bytes in GB, MB or KB (powers of 1024) as "#,##0.00".
QString VMFormatGB(qint64 ABytes);
QString VMFormatMB(qint64 ABytes);
QString VMFormatKB(qint64 ABytes);
// The largest unit the count exceeds ("1.50 KB", "1,024.00 MB", "500 B"); without
// AKeepSpaces every space is dropped ("1.50KB").
QString VMFormatSize(qint64 ABytes, bool AKeepSpaces = true);
// "TRUE"/"FALSE" with AAsWords, else "1"/"0".
QString VMBoolToStr(bool AValue, bool AAsWords = false);

// Leading spaces, optional sign, decimal digits or hex after "$", "x", "X", "0x", "0X";
// nothing after the digits; the value fits a signed 64-bit integer.
bool VMIsInteger(const QString& AText);
// A plain decimal number: digits with at most one inner ".", one optional leading "-".
bool VMIsNumeric(const QString& AText);
// Evaluates + - * / and brackets over decimal numbers, no spaces inside the expression
// (trailing blanks are allowed). False and 0 on any error, including division by 0.
bool VMCalcExpression(const QString& AText, double& AValue);
// Value of a two-character hex text (a leading "$" allowed); 0 for any other length.
// Reading stops at the first non-hex character.
int VMHexToByte(const QString& AText);
// Colour from "RRGGBB" (red in the low byte); white for a text of another length.
TColor VMHexToColor(const QString& AText);

// APart * 100 / ATotal truncated; 0 when ATotal is 0, 100 when APart >= ATotal.
int VMPercent(qint64 APart, qint64 ATotal);
// Nearest whole number, halves away from zero (NaN gives 0; out-of-range values clamp).
qint64 VMRound(double AValue);
// "1/n" for the smallest n at which AValue * n is a whole number. False with an empty
// text when there is none up to a bound (or AValue is not finite).
bool VMFloatToFraction(double AValue, QString& AText);

int VMRectWidth(const TRect& ARect);
int VMRectHeight(const TRect& ARect);
bool VMIsRectEmpty(const TRect& ARect);
bool VMSameRect(const TRect& A, const TRect& B);
// Grows the rectangle by ADx, ADy on each side (negative values shrink it).
TRect VMInflateRect(const TRect& ARect, int ADx, int ADy);
