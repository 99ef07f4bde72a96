#pragma once
// Text routines: comparison, trimming, search and replace, escapes, byte-length fitting.

#include <QString>

// Strips leading and trailing NUL, TAB, LF, CR and space (nothing else).
QString VMTrim(const QString& AText);

// Equality as the system compares names, keys, paths and codes: without case unless
// ACaseSensitive (full Unicode case folding). With an empty B it is the emptiness test.
bool VMSameText(const QString& A, const QString& B, bool ACaseSensitive = false, bool ATrim = false);

// The order that goes with VMSameText: negative, zero or positive.
int VMCompareText(const QString& A, const QString& B, bool ACaseSensitive = false);
