// Feeds arbitrary bytes to the disc tools' readers of text. The first byte picks the reader:
// a rendered division's chapter file appended to the chapters of a DVD (at most 99 pairs) and
// of a Blu-ray disc (no limit); a script or meta template read, filled and written back in
// its own encoding (read again, valid text comes back the same) with captions made AviSynth
// text; or the output of the tools as the runners hand it over in pieces: mkisofs's error
// output (progress and the closing summary) and the ffmpeg lines of the DVD and Blu-ray
// authors. Seeds lie in corpus/DiscToolsFuzz/; each begins with the letter that picks its
// reader (the first byte plus one, modulo 3: A to C above).

#include "FuzzScratch.h"
#include "VERarArray.h"
#include "VERarDateTime.h"
#include "VMDVDAuthor.h"
#include "VMDiscAuthoring.h"
#include "VMMakeISO.h"
#include "VMtsMuxeR.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>

namespace {

void chapters(const QString& AFile)
{
    for (const int pairs : {99, 0}) {
        TVMEasyProperties list;
        double start = 0;
        const bool read = VMDiscAppendChapters(AFile, list, start, pairs,
                                               pairs > 0 ? &VMSecondsToTimeStr : &VMDiscPointTime,
                                               [](const QString&) {});
        if (pairs > 0) FuzzCheck(list.size() <= pairs);
        if (read) (void)VMDiscAppendChapters(AFile, list, start, pairs, &VMDiscPointTime, [](const QString&) {});
    }
}

void templates(const QString& AFolder, const QString& AFile)
{
    const TVMDiscText read = VMDiscReadText(AFile);
    const QString caption = VMDiscAviSynthText(read.Text);
    FuzzCheck(!caption.contains(u'"') && !caption.contains(u'\n') && !caption.contains(u'\r'));
    QString filled = VMDiscHybridMainScript(read.Text, AFolder + QStringLiteral("/chapter.txt"),
                                            AFolder + QStringLiteral("/material/"));
    filled.replace(QStringLiteral("<%TS_FILE%>"), AFolder + QStringLiteral("/regenerated.ts"))
        .replace(QStringLiteral("<%CHAPTERS%>"), QStringLiteral("00:00:00.000;00:00:05.000"));
    const QString saved = AFolder + QStringLiteral("/saved.txt");
    FuzzCheck(VMDiscSaveText(saved, filled, read));
    const TVMDiscText again = VMDiscReadText(saved);
    // Text in the code page, and text that is no valid UTF-16 (a lone surrogate, as Qt's
    // UTF-32 decoder leaves for a code point out of range), cannot come back unchanged.
    if (!read.Ansi && read.Text.isValidUtf16()) {
        FuzzCheck(again.Text == filled);
        FuzzCheck(again.Bom == read.Bom);
    }
}

void progress(const QByteArray& AInput)
{
    TVMMakeISO maker;
    TmiJob* job = maker.Jobs().Add();
    bool complete = false;
    maker.OnProgress = [&](TVMMakeISO*, int ANow, int AMax, TmiJob* AJob, bool&) {
        FuzzCheck(AJob == job && AMax == 100 && ANow >= 0);
        if (ANow == 100 && job->Status == TmiJobStatus::stComplete) complete = true;
    };
    TcmDVDAuthor dvd(QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent"));
    dvd.OnDVDExportProgress = [](TcmDVDAuthor*, qint32, qint32, const QString& AInfo) {
        FuzzCheck(AInfo.startsWith(QStringLiteral("ムービー生成 > ")));
    };
    TvmtsMuxeR bd(QStringLiteral("/nonexistent"));
    bd.OnBDExportProgress = [](TvmtsMuxeR*, qint32, qint32, const QString& AInfo) {
        FuzzCheck(AInfo.startsWith(QStringLiteral("ムービー生成 > ")));
    };
    // A byte 0x01 ends a piece as the runner hands it over.
    for (const QByteArray& piece : AInput.split('\x01')) {
        const QString text = QString::fromUtf8(piece);
        VMMakeISOReceive(maker, job, text);
        dvd.DoReceiveMessage(nullptr, text);
        bd.DoReceiveMessage(nullptr, text);
    }
    FuzzCheck(job->Status != TmiJobStatus::stComplete || complete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    static const TFuzzScratch scratch(QStringLiteral("DiscToolsFuzz"));
    const QByteArray input(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    const QString file = scratch.Folder() + QStringLiteral("/input.txt");
    switch ((AData[0] + 1) % 3) {
    case 0:
        FuzzWriteFile(file, input);
        chapters(file);
        break;
    case 1:
        FuzzWriteFile(file, input);
        templates(scratch.Folder(), file);
        break;
    default:
        progress(input);
        break;
    }
    return 0;
}
