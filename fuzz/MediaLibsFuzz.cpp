// Feeds arbitrary bytes to the media object's readers that go through libraries and tools.
// The first byte picks the reader (its value modulo 4): a HEIC file through libheif (picture
// and EXIF), a camera RAW file through LibRaw and Exiv2 (metadata, EXIF, picture), the
// answer of pdfinfo (a stand-in prints the file it is given) with the pages that pdftoppm
// leaves, or a metadata-copy command line from the settings, run by a stand-in ExifTool that
// fails with an error line. Seeds lie in corpus/MediaLibsFuzz/, each beginning with the
// digit that picks its reader ("0" to "3").

#include "VMConsoleIO.h"
#include "VMMedia.h"
#include "VMMediaData.h"
#include "VMMediaLib.h"
#include "VMFiles.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The set-up lives to the end; its folder is removed at exit.
QTemporaryDir& TempRoot()
{
    static QTemporaryDir root;
    return root;
}

struct TSetup
{
    QTemporaryDir& Root = TempRoot();
    QString Tools;

    TSetup() : Tools(Root.path() + QStringLiteral("/tools/"))
    {
        QDir().mkpath(Tools);
        tool(QStringLiteral("pdfinfo"), "cat \"$1\"\n");
        tool(QStringLiteral("pdftoppm"), "for a; do r=\"$a\"; done\nprintf x > \"$r-1.png\"\nprintf x > \"$r-02.png\"\n");
        tool(QStringLiteral("raw-identify"), "echo \"$1 is a Camera image.\"\n");
        tool(QStringLiteral("exiftool"), "echo '[{\"Model\":\"iPhone 12 Pro\"}]'\necho 'Error: cannot write' >&2\nexit 1\n");
        QDir().mkpath(Root.path() + QStringLiteral("/in%d"));
        QDir().mkpath(Root.path() + QStringLiteral("/pages"));
    }

    void tool(const QString& AName, const QByteArray& ABody) const
    {
        QFile file(Tools + AName);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write("#!/bin/sh\n" + ABody);
        file.close();
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
};

void writeFile(const QString& APath, const QByteArray& AData)
{
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(AData);
}

}  // namespace

// The media object draws its kind icons, which needs the GUI application (offscreen).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    static TSetup* setup = new TSetup();
    static TVMConsoleIO io;
    const QByteArray input(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    const QString root = setup->Root.path() + u'/';
    // A media object per input: the HEIC cache must not answer for an earlier input.
    TVMMedia media;
    media.ConsoleIO = &io;
    media.ToolTimeoutMs = 20000;
    media.XPDFBinRoot = setup->Tools;
    media.LibRawIdentifyExe = setup->Tools + QStringLiteral("raw-identify");
    media.ExifToolExe = setup->Tools + QStringLiteral("exiftool");
    switch (AData[0] % 4) {
    case 0: {
        const QString path = root + QStringLiteral("picture.heic");
        writeFile(path, input);
        media.GenerateImageFromHeic(path, 64, 64, true);
        TieImageData data(path);
        media.LoadExifFromHeic(&data);
        break;
    }
    case 1: {
        const QString path = root + QStringLiteral("picture.dng");
        writeFile(path, input);
        TIOParams params;
        media.LoadRawMeta(path, params);
        TieImageData data(path);
        media.LoadExifFromRaw(&data);
        // Whole pictures only for small files: a few bytes may declare a huge sensor.
        if (ASize < 4096) media.GenerateImageFromRaw(path, 32, 32, false, true);
        break;
    }
    case 2: {
        const QString path = root + QStringLiteral("document.pdf");
        writeFile(path, input);
        int pages = 0;
        if (media.GetPDFInfo(path, pages) && pages <= 0) std::abort();
        TVMFiles files;
        QDir(root + QStringLiteral("pages")).removeRecursively();
        if (pages > 0 && pages < 100) media.ExtractPDFToPNG(path, root + QStringLiteral("pages"), files, {});
        break;
    }
    default: {
        if (input.isEmpty()) return 0;
        const QString line = QString::fromUtf8(input.mid(1));
        const QString from = root + QStringLiteral("in%d");
        const QString to = root + QStringLiteral("out");
        switch (input[0] % 3) {
        case 0: media.ExportMeta(from, to, QStringLiteral(".xmp"), line); break;
        case 1: media.ApplyMeta(from, to, QStringLiteral(".xmp"), input[0] & 4, line); break;
        default: media.ApplyImageSizeToMeta(to, line); break;
        }
        break;
    }
    }
    return 0;
}
