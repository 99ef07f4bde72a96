// The lent console runner shared by threads (queries under the media lock, metadata copies
// without it), hung tools, and awkward file names on their way to every outside tool.

#include "VMConsoleIO.h"
#include "VMMedia.h"

#include "VMLogCapture.h"
#include "VMTestDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

QString Executable(const VMTestDir& ADir, const QString& AName, const QByteArray& ABody)
{
    const QString path = ADir.Write(AName, ABody);
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

// Runs AWork on two threads at once while this (the runner's) thread handles events.
void RunTogether(const std::function<void()>& AFirst, const std::function<void()>& ASecond)
{
    std::atomic<int> done{0};
    std::thread first([&] {
        AFirst();
        ++done;
    });
    std::thread second([&] {
        ASecond();
        ++done;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (done < 2 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    first.join();
    second.join();
}

// ffprobe reads of ten movies and ExifTool copies that succeed and fail in turn, 100 of
// each, on one lent runner from two threads: every read gets its own movie's answer and
// every copy its own exit code.
TEST(VMMediaToolSharingTest, ConcurrentQueriesAndCopiesEachGetTheirOwnResults)
{
    VMTestDir dir;
    // The fake ffprobe prints the movie file itself (it holds ffprobe's answer); the fake
    // ExifTool exits with the number written in its target.
    Executable(dir, u"tools/ffprobe"_s, "#!/bin/sh\nfor a; do last=$a; done\ncat \"${last#file:}\"\n");
    const QString exiftool =
        Executable(dir, u"tools/exiftool"_s, "#!/bin/sh\nfor a; do last=$a; done\necho warning >&2\nexit $(cat \"$last\")\n");
    TVMConsoleIO io;
    TVMMedia media;
    media.ConsoleIO = &io;
    media.FFMPEGExe = dir.File(u"tools/ffmpeg"_s);
    media.ExifToolExe = exiftool;
    QStringList movies;
    for (int i = 1; i <= 10; ++i)
        movies << dir.Write(u"m%1.mov"_s.arg(i),
                            QByteArrayLiteral("{\"streams\":[{\"codec_type\":\"video\",\"width\":") + QByteArray::number(i)
                                + QByteArrayLiteral(",\"height\":7}],\"format\":{}}"));
    const QString source = dir.Write(u"source.jpg"_s, "source");
    const QString good = dir.Write(u"good.jpg"_s, "0");
    const QString bad = dir.Write(u"bad.jpg"_s, "3");

    QStringList readFaults;
    QStringList copyFaults;
    RunTogether(
        [&] {
            for (int run = 0; run < 100; ++run) {
                TieMovieData data;
                const int expected = run % 10 + 1;
                if (!media.LoadMovieMetaWithFFProbe(movies[expected - 1], &data) || data.Video.Width != expected)
                    readFaults << u"run %1: width %2 for %3"_s.arg(run).arg(data.Video.Width).arg(expected);
            }
        },
        [&] {
            for (int run = 0; run < 100; ++run) {
                const bool succeeds = run % 2 == 0;
                if (media.CopyMeta(source, succeeds ? good : bad, false) != succeeds)
                    copyFaults << u"run %1: expected %2"_s.arg(run).arg(succeeds);
            }
        });
    EXPECT_TRUE(readFaults.isEmpty()) << readFaults.size() << " " << readFaults.join(u"; "_s).left(400).toStdString();
    EXPECT_TRUE(copyFaults.isEmpty()) << copyFaults.size() << " " << copyFaults.join(u"; "_s).left(400).toStdString();
}

// A hung ExifTool copy is ended at the time-out: the copy fails, the line says why, and the
// runner is free for the next run.
TEST(VMMediaToolSharingTest, AHungMetadataCopyIsEndedAtTheTimeOut)
{
    VMTestDir dir;
    TVMConsoleIO io;
    TVMMedia media;
    media.ConsoleIO = &io;
    media.ToolTimeoutMs = 300;
    media.ExifToolExe = Executable(dir, u"exiftool"_s, "#!/bin/sh\nexec sleep 60\n");
    const QString from = dir.Write(u"a.jpg"_s, "a");
    const QString to = dir.Write(u"b.jpg"_s, "b");
    VMLogCapture log;
    EXPECT_FALSE(media.CopyMeta(from, to, false));
    EXPECT_FALSE(io.IsRunning());
    EXPECT_FALSE(log.Lines().filter(u"VMMedia.CopyMeta|time-out:"_s).isEmpty()) << log.Lines().join(u'\n').toStdString();
    media.ToolTimeoutMs = 0;  // the next copy's success must not race a short time-out
    media.ExifToolExe = Executable(dir, u"exiftool2"_s, "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(media.CopyMeta(from, to, false));
}

// One fake program under every tool's name: it writes its arguments' bytes (a link as "->"
// and what it points to) as one JSON list a line to "<name>.calls" and answers nothing
// useful.
class VMMediaToolNamesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QByteArray body = "#!/usr/bin/python3\nimport sys, os, json\n"
                                "here = os.path.dirname(os.path.abspath(__file__))\n"
                                "name = os.path.basename(sys.argv[0])\n"
                                "open(os.path.join(here, name + '.calls'), 'a').write("
                                "json.dumps([('->' + os.readlink(a).encode().hex()) if os.path.islink(a) else os.fsencode(a).hex()"
                                " for a in sys.argv[1:]]) + '\\n')\n"
                                "print('Pages: 1')\n";
        for (const char* name : {"ffmpeg", "ffprobe", "exiftool", "raw-identify", "convert", "pdfinfo"})
            Executable(FTools, u"tools/"_s + QLatin1String(name), body);
        FMedia.ConsoleIO = &FIO;
        FMedia.FFMPEGExe = FTools.File(u"tools/ffmpeg"_s);
        FMedia.ExifToolExe = FTools.File(u"tools/exiftool"_s);
        FMedia.LibRawIdentifyExe = FTools.File(u"tools/raw-identify"_s);
        FMedia.ImageMagickExe = FTools.File(u"tools/convert"_s);
        FMedia.XPDFBinRoot = FTools.File(u"tools/"_s);
    }

    // The argument lists of the tool's calls since the last look, as bytes.
    QList<QList<QByteArray>> TakeCalls(const QString& ATool) const
    {
        QList<QList<QByteArray>> calls;
        QFile f(FTools.File(u"tools/"_s + ATool + u".calls"_s));
        if (!f.open(QIODevice::ReadOnly)) return calls;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            QList<QByteArray> args;
            for (const QJsonValue& v : QJsonDocument::fromJson(line).array()) {
                const QByteArray text = v.toString().toLatin1();
                args << (text.startsWith("->") ? "->" + QByteArray::fromHex(text.mid(2)) : QByteArray::fromHex(text));
            }
            calls << args;
        }
        f.remove();
        return calls;
    }

    VMTestDir FTools;
    VMTestDir FFiles;
    TVMConsoleIO FIO;
    TVMMedia FMedia;
};

// Names with "%", quotes, a leading "-", blanks and line breaks reach each tool as one
// argument each, byte for byte (absolute, behind the tool's own prefix; where ExifTool reads
// a format, through a link without "%"), never through a shell.
TEST_F(VMMediaToolNamesTest, AwkwardNamesReachEveryToolAsOneArgumentEach)
{
    const QString names[] = {u"a%f.jpg"_s, u"q\"u'o te.jpg"_s, u"-dash.jpg"_s, u"new\nline.jpg"_s,
                             u"$(touch x);`y`.jpg"_s, u"写真 %d.jpg"_s};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString file = FFiles.Write(name, "0123456789");
        const QString other = FFiles.Write(u"other.jpg"_s, "0123456789");
        const QByteArray path = QFile::encodeName(QFileInfo(file).absoluteFilePath());
        auto last = [&](const QString& ATool) {
            const QList<QList<QByteArray>> calls = TakeCalls(ATool);
            return calls.size() == 1 && !calls[0].isEmpty() ? calls[0] : QList<QByteArray>();
        };

        TieMovieData movie;
        FMedia.LoadMovieMetaWithFFProbe(file, &movie);
        EXPECT_EQ(last(u"ffprobe"_s).value(4), "file:" + path);
        FMedia.LoadMovieMetaWithExifTool(file, &movie);
        EXPECT_EQ(last(u"exiftool"_s).last(), path);
        FMedia.IsAvailableRawFile(file);
        EXPECT_EQ(last(u"raw-identify"_s).value(0), path);
        int pages = 0;
        FMedia.GetPDFInfo(file, pages);
        EXPECT_EQ(last(u"pdfinfo"_s).value(0), path);

        FMedia.CopyMeta(file, other, false);
        QList<QByteArray> copy = last(u"exiftool"_s);
        EXPECT_EQ(copy.value(2), name.contains(u'%') ? "->" + path : path);
        FMedia.CopyMeta(other, file, false);
        copy = last(u"exiftool"_s);
        EXPECT_EQ(copy.value(copy.size() - 2), "--");
        EXPECT_EQ(copy.value(copy.size() - 1), path);

        FMedia.ImageMagick(file, FFiles.File(u"out.jpg"_s), u"%INPUT_FILE% %OUTPUT_FILE%"_s, {});
        EXPECT_EQ(last(u"convert"_s).value(0), "jpg:" + path);
        FMedia.FFmpeg(file, FFiles.File(u"out.mp4"_s), u"-i %CURRENT_FILE% %NEW_FILE%"_s, {});
        EXPECT_EQ(last(u"ffmpeg"_s).value(1), "file:" + path);
    }
}

}  // namespace
