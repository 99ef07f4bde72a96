#pragma once
// The chapters of a DVD-Video title as a player finds them: read from the title set's IFO
// (chapter table, program map and cell playback times), independent of the code under test.

#include "VMTestUtil.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

// One chapter: where it starts in its title and how long it plays, in seconds.
struct TVMDVDChapter
{
    double Start = 0;
    double Length = 0;
};

namespace vmdvdifo {

inline int Bcd(quint8 AByte) { return (AByte >> 4) * 10 + (AByte & 0x0F); }

// A playback time: hours, minutes, seconds in BCD, then the frame rate (top two bits) and
// the frames in BCD.
inline double Seconds(const char* ATime)
{
    const auto* t = reinterpret_cast<const quint8*>(ATime);
    const double rate = (t[3] >> 6) == 1 ? 25.0 : 30000.0 / 1001.0;
    return Bcd(t[0]) * 3600 + Bcd(t[1]) * 60 + Bcd(t[2]) + Bcd(t[3] & 0x3F) / rate;
}

}  // namespace vmdvdifo

// The chapters of the first title of title set ATitleSet in AVideoTS (with trailing "/"),
// in order; none when its IFO cannot be read.
inline QList<TVMDVDChapter> VMDVDChapters(const QString& AVideoTS, int ATitleSet = 1)
{
    using namespace vmdvdifo;
    QList<TVMDVDChapter> chapters;
    const QByteArray ifo = VMReadFile(AVideoTS + QStringLiteral("VTS_%1_0.IFO").arg(ATitleSet, 2, 10, QChar(u'0')));
    if (!ifo.startsWith("DVDVIDEO-VTS") || ifo.size() < 0xD0) return chapters;
    const char* d = ifo.constData();
    const qsizetype size = ifo.size();
    auto u16 = [&](qsizetype AAt) { return AAt + 2 <= size ? int(qFromBigEndian<quint16>(d + AAt)) : -1; };
    auto u32 = [&](qsizetype AAt) { return AAt + 4 <= size ? qint64(qFromBigEndian<quint32>(d + AAt)) : -1; };

    // Chapter table of title 1: (program chain, program) pairs.
    const qint64 ptt = u32(0xC8) * 2048;
    const qint64 pgci = u32(0xCC) * 2048;
    if (u16(ptt) < 1 || u16(pgci) < 1) return chapters;
    const qint64 first = ptt + u32(ptt + 8);
    const qint64 end = u16(ptt) > 1 ? ptt + u32(ptt + 12) : ptt + u32(ptt + 4) + 1;
    for (qint64 at = first; at + 4 <= end && at + 4 <= size; at += 4) {
        const int pgcn = u16(at), pgn = u16(at + 2);
        if (pgcn < 1 || pgcn > u16(pgci)) return {};
        const qint64 pgc = pgci + u32(pgci + 8 + 8 * (pgcn - 1) + 4);
        const int programs = pgc + 4 <= size ? quint8(d[pgc + 2]) : 0;
        const int cells = pgc + 4 <= size ? quint8(d[pgc + 3]) : 0;
        const qint64 map = pgc + u16(pgc + 0xE6);
        const qint64 playback = pgc + u16(pgc + 0xE8);
        if (pgn < 1 || pgn > programs || map + programs > size || playback + 24 * cells > size) return {};
        // The program's cells: from its entry cell up to the next program's entry cell.
        const int entry = quint8(d[map + pgn - 1]);
        const int next = pgn < programs ? quint8(d[map + pgn]) : cells + 1;
        TVMDVDChapter chapter;
        for (int cell = 1; cell < next && cell <= cells; ++cell) {
            const double length = Seconds(d + playback + 24 * (cell - 1) + 4);
            if (cell < entry)
                chapter.Start += length;
            else
                chapter.Length += length;
        }
        chapters << chapter;
    }
    return chapters;
}
