#pragma once
// Text routines: comparison, trimming, search and replace, escapes, byte-length fitting.
// Positions are 1-based, 0 meaning absent. "Bytes" are bytes of the system ANSI code
// page (CP932, see VMAnsi.h); byte routines never cut a double-byte character in half.
// All routines are stateless and safe on any thread.

#include <QString>
#include <QStringList>

#include <cstddef>

class QLocale;

// Strips leading and trailing NUL, TAB, LF, CR and space (nothing else).
QString VMTrim(const QString& AText);

// Equality as the system compares names, keys, paths and codes: without case unless
// ACaseSensitive (Unicode case folding). With an empty B it is the emptiness test.
bool VMSameText(const QString& A, const QString& B, bool ACaseSensitive = false, bool ATrim = false);

// The order that goes with VMSameText: negative, zero or positive. Texts that differ
// are ordered by the collation of the user's locale (the default QLocale; the plain
// code order in the C locale), zero only when VMSameText holds.
int VMCompareText(const QString& A, const QString& B, bool ACaseSensitive = false);
// Whether the user's locale orders texts by a collation (false in the C locale, whose order
// is the plain one): only then do the texts' case-folded forms take part in their order.
bool VMLocaleCollates();
// VMCompareText without case for texts whose case-folded forms (QString::toCaseFolded) are
// already at hand, so that repeated comparisons of stored keys fold nothing. A null folded
// form is folded here.
int VMCompareFoldedText(const QString& A, const QString& AFoldedA, const QString& B, const QString& AFoldedB);
// A hash that is equal for texts that VMSameText finds equal without case.
size_t VMTextHashWithoutCase(const QString& AText);
// Makes ALocale the default QLocale, whose collation the text comparisons follow. Use this
// instead of QLocale::setDefault: the comparisons notice the change through it.
void VMSetDefaultLocale(const QLocale& ALocale);

// --- Search -----------------------------------------------------------------------

// Position of ASub in AText folding only the letters A-Z; 0 when absent or ASub is empty.
int VMPosText(const QString& ASub, const QString& AText);

// Case-sensitive; an empty ASub is never contained.
bool VMContains(const QString& AText, const QString& ASub);
// True at the first of ASubs (tried in order) that AText contains.
bool VMContainsAny(const QString& AText, const QStringList& ASubs);

// Non-overlapping occurrences from the left, case-sensitive, both texts taken through
// the ANSI code page first (a trail byte never matches); 0 for an empty ASub.
int VMCountText(const QString& AText, const QString& ASub);

// True when a character of AText takes two bytes in the ANSI code page.
bool VMHasMultiByteChar(const QString& AText);

// An empty head or tail holds only for an empty text; otherwise compared by VMSameText.
bool VMStartsWith(const QString& AText, const QString& AHead, bool ACaseSensitive = false);
bool VMEndsWith(const QString& AText, const QString& ATail, bool ACaseSensitive = false);

// --- Editing ----------------------------------------------------------------------

QString VMRemoveHead(const QString& AText, const QString& AHead, bool ACaseSensitive = false);
QString VMRemoveTail(const QString& AText, const QString& ATail, bool ACaseSensitive = false);
// Exact variant: AText without ATail when it ends with it (empty when equal).
QString VMRemoveTrailingText(const QString& AText, const QString& ATail);
// Removes one trailing CR LF, CR or LF.
QString VMRemoveTrailingLineBreak(const QString& AText);

// The first ACount UTF-16 units, never ending on the first half of a surrogate pair.
QString VMLeftStr(const QString& AText, qsizetype ACount);

// Left to right; the inserted text is never searched again. Without case only A-Z fold.
QString VMReplaceText(const QString& AText, const QString& AFind, const QString& AReplacement,
                      bool AFirstOnly = false, bool ACaseSensitive = false);
// Every CR LF, lone CR and lone LF becomes AReplacement (once per line break).
QString VMReplaceLineBreaks(const QString& AText, const QString& AReplacement);
// Removes CR, LF, TAB and backspace.
QString VMRemoveControlChars(const QString& AText);

// Line breaks (any form) to "{%RETURN%}", TAB to "{%TAB%}", for one-line values.
QString VMSPCharToStr(const QString& AText);
// "{%RETURN%}" to CR LF, "{%TAB%}" to TAB. On failure logs and returns AText.
QString VMStrToSPChar(const QString& AText);

// / \ : * ? " < > | become their full-width look-alikes; nothing else changes.
QString VMToSafeFileName(const QString& AText);

// Half-width forms to full width (ASCII, space, katakana with their sound marks joined,
// half-width symbols). Never longer than AText.
QString VMToFullWidth(const QString& AText);
// Only the runs of half-width katakana (U+FF61-U+FF9F) go through VMToFullWidth.
QString VMHalfKanaToFullWidth(const QString& AText);

// Keeps the single-byte digits, spaces, "/" and ":"; double-byte characters go whole.
QString VMKeepDateTimeChars(const QString& AText);

// --- Splitting --------------------------------------------------------------------

// Splits at every ASeparator (case-sensitive). Pieces stay untrimmed; without AKeepBlank
// the pieces that are blank after VMTrim are dropped. True when AParts is not empty.
bool VMSplitString(const QString& AText, const QString& ASeparator, QStringList& AParts,
                   bool AKeepBlank = false);
// Head and tail (both trimmed) around the first or last ASeparator; false, leaving them
// alone, when there is none.
bool VMSplitPair(const QString& AText, const QString& ASeparator, QString& AHead, QString& ATail,
                 bool AAtLast = false);
// VMSplitPair at the first ":".
bool VMSplitKeyValue(const QString& AText, QString& AKey, QString& AValue);
// Removes the part at AIndex (negative: the last) and joins the rest again; empty when
// AIndex lies outside the parts.
QString VMDeleteListItem(const QString& AText, const QString& ASeparator, int AIndex = -1);

// --- Byte widths ------------------------------------------------------------------

// AHead + AMiddle + ATail with AMiddle shortened at its end so the whole takes at most
// AMaxBytes; when head and tail alone fill it the middle is dropped (they are never cut).
QString VMFitTextToWidth(const QString& AHead, const QString& ATail, const QString& AMiddle,
                         int AMaxBytes);
// When AFill is wider than AText, the part of AFill beyond AText's width goes after
// AText (or before it when AAlignRight). A fill of n spaces pads to n bytes.
QString VMAlignText(const QString& AText, const QString& AFill, bool AAlignRight = false);
// A CR LF after every ABytesPerLine bytes (none at the end) when AText is wider than
// that; a double-byte character that would straddle a break moves to the next line.
QString VMWrapAnsiText(const QString& AText, int ABytesPerLine);

// --- Patterns ---------------------------------------------------------------------

// One text character per pattern item: "%d" a digit 0-9, "%s" anything but such a digit,
// "%x" any character (letters in either case), other characters literal (without case:
// A-Z folded). An empty pattern matches nothing.
bool VMMatchesFormat(const QString& APattern, const QString& AText, bool ACaseSensitive = false,
                     bool ATrim = false);
