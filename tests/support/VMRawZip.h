/*
 * Builds the archive in one pass with two buffers: each entry's local header, name and data go to
 * one, its directory record to the other, which is appended at the end before the closing record.
 * Sizes, counts and offsets are cut to the 16 or 32 bits of the classic format, and names are
 * written as given.
 */
#pragma once
// A minimal stored zip written byte by byte, for names and attributes that no writer of ours
// makes (names leaving the target folder, links, foreign "made by" systems).

#include <QByteArray>
#include <QList>

#include <zlib.h>

struct TVMRawZipEntry
{
    QByteArray Name;
    QByteArray Data;
    // The high byte names the host system, the low byte the zip version. For a Unix entry use 3 *
    // 256 + 20 = 788; the upper half of External then holds the file mode.
    quint16 MadeBy = 20;
    quint32 External = 0x20;
};

inline QByteArray VMRawZip(const QList<TVMRawZipEntry>& AEntries)
{
    // Zip fields are little-endian: 0x0102 is written as 02 01, whatever the host's byte order.
    const auto put16 = [](QByteArray& AOut, quint16 AValue) {
        AOut.append(char(AValue & 0xFF));
        AOut.append(char(AValue >> 8));
    };
    const auto put32 = [&put16](QByteArray& AOut, quint32 AValue) {
        put16(AOut, quint16(AValue));
        put16(AOut, quint16(AValue >> 16));
    };
    QByteArray out, central;
    for (const TVMRawZipEntry& entry : AEntries) {
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(entry.Data.constData()), uInt(entry.Data.size())));
        // Taken before the local header is written, because the directory must point at the
        // header's first byte.
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        // Version 1.0, no flags, method stored, time 0 and date 0x21, which is 1 January 1980
        // (month 1 * 32 + day 1).
        for (quint16 v : {10, 0, 0, 0, 0x21}) put16(out, v);
        put32(out, crc);
        put32(out, quint32(entry.Data.size()));
        put32(out, quint32(entry.Data.size()));
        put16(out, quint16(entry.Name.size()));
        put16(out, 0);
        out += entry.Name + entry.Data;
        put32(central, 0x02014b50);
        put16(central, entry.MadeBy);
        for (quint16 v : {10, 0, 0, 0, 0x21}) put16(central, v);
        put32(central, crc);
        put32(central, quint32(entry.Data.size()));
        put32(central, quint32(entry.Data.size()));
        put16(central, quint16(entry.Name.size()));
        // Extra length, comment length, disk number and internal attributes.
        for (int i = 0; i < 4; ++i) put16(central, 0);
        put32(central, entry.External);
        put32(central, offset);
        central += entry.Name;
    }
    const quint32 start = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(AEntries.size()));
    put16(out, quint16(AEntries.size()));
    put32(out, quint32(central.size()));
    put32(out, start);
    put16(out, 0);
    return out;
}
