#pragma once
// The system's ANSI code page: Japanese code page 932, converted through iconv.

#include <QByteArray>
#include <QString>

// UTF-16 text to CP932 bytes. A character that CP932 cannot hold becomes '?'.
QByteArray VMAnsiEncode(const QString& AText);

// CP932 bytes to text. An undecodable byte becomes U+FFFD.
QString VMAnsiDecode(const QByteArray& ABytes);
QString VMAnsiDecode(const char* AData, qsizetype ASize);

// Length of a text in CP932 bytes.
qsizetype VMAnsiByteLength(const QString& AText);
