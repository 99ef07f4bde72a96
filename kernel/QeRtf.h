#pragma once
// The rich text of the receipt templates: a small reader and writer of RTF over a
// QTextDocument. The reader takes the groups, font and colour tables, character formats
// (\f, \fs, \b, \i, \ul, \cf), paragraphs and their alignment (\par, \pard, \ql, \qc, \qr,
// \qj), \line, \tab, CP932 bytes (\'xx and plain text) and \uN; destinations it does not
// know are skipped. The writer produces the same subset in CP932.

#include <QByteArray>

class QTextDocument;

// Replaces ADocument's content with the text of ARtf. False, the document left empty,
// when ARtf does not start with "{\rtf". Damaged input (unbalanced groups, bad escapes,
// \bin beyond the end) is read as far as it goes; never throws.
bool QeRtfToDocument(const QByteArray& ARtf, QTextDocument& ADocument);

// The document as RTF: \ansicpg932, a font table of the families used, a colour table
// of the text colours used, one \par between paragraphs. A character that CP932 cannot
// hold is written as \uN.
QByteArray QeDocumentToRtf(const QTextDocument& ADocument);
