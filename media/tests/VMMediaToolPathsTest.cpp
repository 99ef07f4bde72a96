// The media object's tool paths: the program's External/ layout first, the system's tools on
// PATH for what is missing there, each fall-back logged once.

#include "VMMedia.h"

#include "VMLogCapture.h"
#include "VMMediaFixtures.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// PATH is one folder of fake tools for the life of the object.
class TPathScope
{
public:
    // Replaces PATH and does not extend it, so tools installed on the machine cannot slip into the
    // results. The old value is saved before the body overwrites it.
    explicit TPathScope(const QString& AFolder) : FSaved(VMSaveEnv("PATH")) { qputenv("PATH", QFile::encodeName(AFolder)); }
    ~TPathScope() { VMRestoreEnv("PATH", FSaved); }

private:
    std::optional<QByteArray> FSaved;
};

struct TLayout
{
    // XPDF is a folder with a slash at its end, to which a program name can be appended; the other
    // four are full program paths.
    QString Identify, FFmpeg, ExifTool, Magick, XPDF;
};

TLayout External(const VMTestDir& ADir)
{
    const QString ext = ADir.File(u"app/External/"_s);
    // Only builds the names and creates nothing, so one test fills the layout with files and the
    // other leaves it missing.
    return {ext + u"libraw64/raw-identify"_s, ext + u"ffmpeg64/bin/ffmpeg"_s, ext + u"exiftool/exiftool"_s,
            ext + u"ImageMagick64/magick"_s, ext + u"xpdf64/bin/"_s};
}

void Apply(TVMMedia& AMedia, const TLayout& ALayout)
{
    AMedia.SetToolPaths(ALayout.Identify, ALayout.FFmpeg, ALayout.ExifTool, ALayout.Magick, ALayout.XPDF);
}

int FallbackLines(const VMLogCapture& ALog)
{
    int count = 0;
    // Counts only the entries of SetToolPaths, so unrelated log lines do not disturb the totals.
    for (const TVMLogEntry& e : ALog.Entries()) count += e.Section == u"VMMedia:SetToolPaths"_s ? 1 : 0;
    return count;
}

// With every tool in place the paths must be taken over unchanged and no fall-back logged. PATH
// points to an empty folder meanwhile, so no system tool can take part.
TEST(VMMediaToolPathsTest, ExternalToolsComeFirst)
{
    VMTestDir dir;
    const TLayout layout = External(dir);
    for (const QString& tool : {layout.Identify, layout.FFmpeg, layout.ExifTool, layout.Magick,
                                layout.XPDF + u"pdfinfo"_s, layout.XPDF + u"pdftoppm"_s}) {
        dir.Write(QDir(dir.Path()).relativeFilePath(tool), "#!/bin/sh\n");
        // Gives the files the owner's execute right, so that they pass for programs and not just
        // for existing files.
        QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
    }
    VMTestDir system;
    TPathScope path(system.Path());
    TVMMedia media;
    VMLogCapture log;
    Apply(media, layout);
    EXPECT_EQ(media.LibRawIdentifyExe, layout.Identify);
    EXPECT_EQ(media.FFMPEGExe, layout.FFmpeg);
    EXPECT_EQ(media.ExifToolExe, layout.ExifTool);
    EXPECT_EQ(media.ImageMagickExe, layout.Magick);
    EXPECT_EQ(media.XPDFBinRoot, layout.XPDF);
    EXPECT_EQ(FallbackLines(log), 0);
}

TEST(VMMediaToolPathsTest, MissingToolsFallBackToPathAndAreLoggedOnce)
{
    VMTestDir dir;
    const TLayout layout = External(dir);
    VMTestDir system;
    // Here convert takes the place of magick, whose name differs in External/. ffprobe is left out
    // on purpose: its path is expected in ffmpeg's folder even though no such file exists there.
    for (const char* name : {"raw-identify", "ffmpeg", "exiftool", "convert", "pdfinfo", "pdftoppm"})
        VMWriteFakeTool(system, QString::fromLatin1(name), QString());
    TPathScope path(system.Path());
    TVMMedia media;
    VMLogCapture log;
    Apply(media, layout);
    EXPECT_EQ(media.LibRawIdentifyExe, system.File(u"raw-identify"_s));
    EXPECT_EQ(media.FFMPEGExe, system.File(u"ffmpeg"_s));
    EXPECT_EQ(media.FFProbeExe(), system.File(u"ffprobe"_s));
    EXPECT_EQ(media.ExifToolExe, system.File(u"exiftool"_s));
    EXPECT_EQ(media.ImageMagickExe, system.File(u"convert"_s));
    // The root becomes the folder in which the two PDF tools were found, with the closing slash
    // that the External/ value has as well.
    EXPECT_EQ(media.XPDFBinRoot, system.Path() + u"/"_s);
    // One line for each of the six tools; the two PDF programs count separately although they
    // share one root.
    EXPECT_EQ(FallbackLines(log), 6) << log.Lines().join(u'\n').toStdString();
    bool named = false;
    for (const TVMLogEntry& e : log.Entries())
        named |= e.Message == u"ffmpeg missing at \"%1\": using \"%2\""_s.arg(layout.FFmpeg, system.File(u"ffmpeg"_s));
    EXPECT_TRUE(named) << log.Lines().join(u'\n').toStdString();

    // Every later initialisation finds the same and logs nothing more.
    Apply(media, layout);
    Apply(media, layout);
    EXPECT_EQ(FallbackLines(log), 6);
    EXPECT_EQ(media.FFMPEGExe, system.File(u"ffmpeg"_s));

    // A tool found nowhere keeps its External/ path, so that its runs fail as missing.
    TVMMedia bare;
    VMTestDir empty;
    // Nested in the earlier scope and destroyed before it: PATH goes back to the fake tools first
    // and then to its real value. The new media object has found nothing yet, so no earlier result
    // can hide the failure.
    TPathScope nothing(empty.Path());
    Apply(bare, layout);
    EXPECT_EQ(bare.FFMPEGExe, layout.FFmpeg);
    EXPECT_EQ(bare.XPDFBinRoot, layout.XPDF);
}

}  // namespace
