// Where the media object finds its outside tools: the program's External/ layout, else the
// system's tools on PATH.

#include "VMMedia.h"

#include "VMLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {

const QString kSection = QStringLiteral("VMMedia:SetToolPaths");

bool IsExecutableFile(const QString& APath)
{
    // Folders usually carry the execute permission too, so isExecutable alone would let one pass
    // as a tool.
    const QFileInfo info(APath);
    return !APath.isEmpty() && info.isFile() && info.isExecutable();
}

QString WithDelimiter(const QString& AFolder)
{
    return AFolder.endsWith(QLatin1Char('/')) ? AFolder : AFolder + QLatin1Char('/');
}

}  // namespace

// Prefers the configured path and searches PATH only when that is no executable file. When both
// fail it returns APath unchanged, so later checks and messages still show the configured place.
QString TVMMedia::ToolOrSystem(const QString& APath, const QString& ASystemName)
{
    if (IsExecutableFile(APath)) return APath;
    const QString system = QStandardPaths::findExecutable(ASystemName);
    // Guards the set of names already reported, which limits the message to one per tool name
    // however often the paths are set.
    QMutexLocker lock(&FLock);
    if (!FToolFallbacksLogged.contains(ASystemName)) {
        FToolFallbacksLogged.insert(ASystemName);
        VMLog(kSection, system.isEmpty()
                            ? QStringLiteral("%1 missing at \"%2\" and not on PATH").arg(ASystemName, APath)
                            : QStringLiteral("%1 missing at \"%2\": using \"%3\"").arg(ASystemName, APath, system),
              TVMLogType::ltExclamation);
    }
    return system.isEmpty() ? APath : system;
}

void TVMMedia::SetToolPaths(const QString& ALibRawIdentifyExe, const QString& AFFMPEGExe, const QString& AExifToolExe,
                            const QString& AImageMagickExe, const QString& AXPDFBinRoot)
{
    LibRawIdentifyExe = ToolOrSystem(ALibRawIdentifyExe, QStringLiteral("raw-identify"));
    FFMPEGExe = ToolOrSystem(AFFMPEGExe, QStringLiteral("ffmpeg"));
    ExifToolExe = ToolOrSystem(AExifToolExe, QStringLiteral("exiftool"));
    ImageMagickExe = ToolOrSystem(AImageMagickExe, QStringLiteral("convert"));

    // pdfinfo and pdftoppm come as a pair from one folder.
    const QString root = WithDelimiter(AXPDFBinRoot);
    const QString pdftoppm = ToolOrSystem(root + QStringLiteral("pdftoppm"), QStringLiteral("pdftoppm"));
    const QString pdfinfo = ToolOrSystem(root + QStringLiteral("pdfinfo"), QStringLiteral("pdfinfo"));
    const QString folder = WithDelimiter(QFileInfo(pdftoppm).absolutePath());
    // The folder is used when both programs were found in the same one: two hits in /usr/bin give
    // "/usr/bin/". If they come from different folders, the configured root stays, since one
    // folder has to serve for both.
    XPDFBinRoot = QFileInfo(pdfinfo).absolutePath() + QLatin1Char('/') == folder ? folder : root;
}
