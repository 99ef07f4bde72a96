// The media object's metadata copies through ExifTool, run from argument lists.

#include "VMMedia.h"

#include "VMConsoleIO.h"
#include "VMLogger.h"
#include "VMMediaToolRun.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString ExcludeTag = QStringLiteral("%EXCLUDE_TAG%");

QString WithoutTrailingSlash(const QString& APath)
{
    return APath.endsWith(QLatin1Char('/')) ? APath.left(APath.size() - 1) : APath;
}

QStringList ExcludeArgs(bool AExcludeOrientation)
{
    return AExcludeOrientation ? QStringList{QStringLiteral("-x"), QStringLiteral("Orientation")} : QStringList();
}

// The template's arguments after the program; the built-in ones when ATemplate is blank.
QStringList TemplateArgs(const QString& ATemplate, const QString& ABuiltIn)
{
    const QString trimmed = ATemplate.trimmed();
    QStringList args;
    for (const QStringList& stage : TVMConsoleIO::ParseCommandLine(trimmed.isEmpty() ? ABuiltIn : trimmed)) args << stage;
    return args;
}

// The first %EXCLUDE_TAG%: an argument of its own becomes the exclusion's arguments (none
// when empty); inside another argument it is replaced as text.
void ReplaceFirstExcludeTag(QStringList& AArgs, bool AExcludeOrientation)
{
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const qsizetype at = AArgs[i].indexOf(ExcludeTag);
        if (at < 0) continue;
        if (AArgs[i] == ExcludeTag) {
            AArgs.removeAt(i);
            const QStringList exclude = ExcludeArgs(AExcludeOrientation);
            for (qsizetype k = 0; k < exclude.size(); ++k) AArgs.insert(i + k, exclude[k]);
        } else {
            AArgs[i].replace(at, ExcludeTag.size(),
                             AExcludeOrientation ? QStringLiteral("-x Orientation") : QString());
        }
        return;
    }
}

// ExifTool reads the file names of these options as formats ("%f", "%d", "%e" and their
// kin are its codes) and knows no escape for a plain "%".
bool IsFormatArgument(const QStringList& AArgs, qsizetype AIndex)
{
    if (AIndex == 0) return false;
    const QString option = AArgs[AIndex - 1].toLower();
    return option == u"-tagsfromfile" || option == u"-srcfile" || option == u"-o" || option == u"-out"
           || (option.startsWith(u"-w") && option.size() <= 4
               && QStringView(option).mid(2).toString().remove(u'+').remove(u'!').isEmpty());
}

// Stand-ins for paths with "%" where ExifTool reads a format: links without "%" in a
// private temporary folder, removed with the object.
class TFormatSafePaths
{
public:
    QString Path(const QString& APath)
    {
        if (!APath.contains(QLatin1Char('%'))) return APath;
        if (!FDir) FDir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("VM_META_XXXXXX")));
        if (!FDir->isValid() || FDir->path().contains(QLatin1Char('%'))) return APath;
        const QFileInfo info(APath);
        QString name = QStringLiteral("p") + QString::number(++FCount);
        if (info.isFile() && !info.suffix().isEmpty() && !info.suffix().contains(QLatin1Char('%')))
            name += QLatin1Char('.') + info.suffix();
        const QString link = FDir->filePath(name);
        return QFile::link(info.absoluteFilePath(), link) ? link : APath;
    }

    // A "folder/name" text: the folder part through Path.
    QString FolderOf(const QString& APath)
    {
        const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) return APath;
        return Path(APath.left(slash)) + APath.mid(slash);
    }

private:
    std::unique_ptr<QTemporaryDir> FDir;
    int FCount = 0;
};

// Every (or the first) AName in the arguments replaced by AValue; a path (ASafe given)
// that ExifTool reads as a format is taken through ASafe.
void Fill(QStringList& AArgs, TFormatSafePaths* ASafe, const QString& AName, const QString& AValue,
          bool AFirstOnly = false)
{
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        if (!AArgs[i].contains(AName)) continue;
        const QString value = ASafe && IsFormatArgument(AArgs, i) ? ASafe->Path(AValue) : AValue;
        if (!AFirstOnly) {
            AArgs[i].replace(AName, value, Qt::CaseSensitive);
            continue;
        }
        AArgs[i].replace(AArgs[i].indexOf(AName), AName.size(), value);
        return;
    }
}

// The JPEG files below AFolder that have a side file in AMetaFolder (their base name, as
// ExifTool's "%f" gives it, followed by AMetaExt). Folders whose names begin with "." are
// passed over, as ExifTool's -r does.
QStringList FilesWithSideFile(const QString& AFolder, const QString& AMetaFolder, const QString& AMetaExt)
{
    QStringList files;
    const QDir folder(AFolder);
    const QDir meta(AMetaFolder);
    for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (info.suffix().compare(QStringLiteral("jpg"), Qt::CaseInsensitive) != 0) continue;
        if (QFileInfo(meta.filePath(info.completeBaseName() + AMetaExt)).isFile()) files << info.absoluteFilePath();
    }
    for (const QFileInfo& info : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (!info.fileName().startsWith(QLatin1Char('.')))
            files << FilesWithSideFile(info.absoluteFilePath(), AMetaFolder, AMetaExt);
    return files;
}

}  // namespace

bool TVMMedia::RunMetaCopy(const QString& ASection, const QStringList& AArgs, int& AExitCode)
{
    AExitCode = -1;
    QByteArray errors;
    QBuffer err(&errors);
    err.open(QIODevice::WriteOnly);
    // The run, its error stream and its exit code are this copy's alone.
    const TVMConsoleIO::TClaim claim(*ConsoleIO);
    QIODevice* savedErr = ConsoleIO->ErrorStream;
    bool ok = false;
    try {
        ConsoleIO->ErrorStream = &err;
        ok = ConsoleIO->RunProcess(QStringList{ExifToolExe} + AArgs, QDir::tempPath(), false);
        if (ok && !ConsoleIO->WaitForEnd(ToolTimeoutMs > 0 ? ToolTimeoutMs : -1)) {
            VMLog(ASection, QStringLiteral("time-out:") + AArgs.join(QLatin1Char(' ')), TVMLogType::ltExclamation);
            VMToolRun::Kill(*ConsoleIO);
            ConsoleIO->WaitForEnd();
            ok = false;
        }
    } catch (const std::exception& e) {
        VMLog(ASection, QString::fromLocal8Bit(e.what()));
        ok = false;
    }
    ConsoleIO->ErrorStream = savedErr;
    if (!ok) return false;
    AExitCode = ConsoleIO->ExitCode();
    if (AExitCode != 0) {
        const QString firstLine = QString::fromLocal8Bit(errors).section(QLatin1Char('\n'), 0, 0).trimmed();
        VMLog(ASection, QStringLiteral("ExifTool exit code %1: %2").arg(AExitCode).arg(firstLine),
              TVMLogType::ltExclamation);
    }
    return true;
}

bool TVMMedia::CopyMeta(const QString& AFromFile, const QString& AToFile, bool AExcludeOrientation)
{
    if (!QFileInfo(AFromFile).isFile() || !QFileInfo(AToFile).isFile() || !QFileInfo::exists(ExifToolExe)
        || !ConsoleIO)
        return false;
    const QString from = QFileInfo(AFromFile).absoluteFilePath();
    const QString to = QFileInfo(AToFile).absoluteFilePath();
    TFormatSafePaths safe;
    QStringList args{QStringLiteral("-all="), QStringLiteral("-tagsfromfile"), safe.Path(from)};
    args << ExcludeArgs(AExcludeOrientation);
    args << QStringLiteral("-overwrite_original") << QStringLiteral("-fast") << QStringLiteral("--") << to;
    int exitCode = -1;
    return RunMetaCopy(QStringLiteral("VMMedia.CopyMeta"), args, exitCode) && exitCode == 0;
}

bool TVMMedia::ExportMeta(const QString& AFromPath, const QString& AToPath, const QString& AMetaExt,
                          const QString& AExportCommandLine)
{
    if (!QFileInfo(AFromPath).isDir()) return false;
    if (!QDir().mkpath(AToPath) || !QFileInfo(AToPath).isDir()) return false;
    if (!QFileInfo::exists(ExifToolExe) || !ConsoleIO) return false;
    TFormatSafePaths safe;
    QStringList args;
    if (AExportCommandLine.trimmed().isEmpty()) {
        args << QStringLiteral("-w") << safe.FolderOf(AToPath) + QStringLiteral("%f") + AMetaExt << QStringLiteral("-X")
             << QStringLiteral("--") << WithoutTrailingSlash(QFileInfo(AFromPath).absoluteFilePath());
    } else {
        args = TemplateArgs(AExportCommandLine, QString());
        Fill(args, &safe, QStringLiteral("%INPUT_FOLDER%"), WithoutTrailingSlash(AFromPath));
        Fill(args, &safe, QStringLiteral("%TARGET_FOLDER%"), WithoutTrailingSlash(AToPath));
        Fill(args, nullptr, QStringLiteral("%META_EXT%"), WithoutTrailingSlash(AMetaExt));
    }
    int exitCode = -1;
    return RunMetaCopy(QStringLiteral("VMMedia.ExportMeta"), args, exitCode);
}

bool TVMMedia::ApplyMeta(const QString& AFromPath, const QString& AToPath, const QString& AMetaExt,
                         bool AExcludeOrientation, const QString& AApplyCommandLine)
{
    if (!QFileInfo(AFromPath).isDir()) return false;
    if (!QDir().mkpath(AToPath) || !QFileInfo(AToPath).isDir()) return false;
    if (!QFileInfo::exists(ExifToolExe) || !ConsoleIO) return false;
    // Tags go back into the groups they came from: a copy by tag name would let the JFIF
    // density overwrite the EXIF resolution.
    QStringList args = TemplateArgs(
        AApplyCommandLine, QStringLiteral("-all= -tagsfromfile \"%INPUT_FOLDER%/%f%META_EXT%\" -all:all %EXCLUDE_TAG% "
                                          "-overwrite_original -r -ext jpg -- \"%TARGET_FOLDER%\""));
    // A copy from the side files (the built-in command, or one that names their folder or
    // extension) given the target folder as the files to work on works on its JPEG files that
    // have a side file: ExifTool would clear the tags of the others and copy nothing into them.
    // Any other command (a stamp, a strip) runs on the whole folder as written.
    const QString targetFolder = QStringLiteral("%TARGET_FOLDER%");
    const bool fromSideFiles = AApplyCommandLine.trimmed().isEmpty()
                               || AApplyCommandLine.contains(QStringLiteral("%INPUT_FOLDER%"))
                               || AApplyCommandLine.contains(QStringLiteral("%META_EXT%"));
    if (fromSideFiles && !args.isEmpty() && args.last() == targetFolder) {
        args.removeLast();
        const QStringList files = FilesWithSideFile(AToPath, AFromPath, AMetaExt);
        if (files.isEmpty()) return true;
        args << files;
    }
    TFormatSafePaths safe;
    Fill(args, &safe, QStringLiteral("%INPUT_FOLDER%"), WithoutTrailingSlash(AFromPath));
    Fill(args, &safe, QStringLiteral("%TARGET_FOLDER%"), WithoutTrailingSlash(AToPath));
    ReplaceFirstExcludeTag(args, AExcludeOrientation);
    Fill(args, nullptr, QStringLiteral("%META_EXT%"), AMetaExt, true);
    int exitCode = -1;
    return RunMetaCopy(QStringLiteral("VMMedia.ApplyMeta"), args, exitCode);
}

bool TVMMedia::ApplyImageSizeToMeta(const QString& ATargetPath, const QString& AApplyCommandLine)
{
    if (!QDir().mkpath(ATargetPath) || !QFileInfo(ATargetPath).isDir()) return false;
    if (!QFileInfo::exists(ExifToolExe) || !ConsoleIO) return false;
    QStringList args = TemplateArgs(AApplyCommandLine,
                                    QStringLiteral("\"-ExifImageWidth<ImageWidth\" \"-ExifImageHeight<ImageHeight\" "
                                                   "-overwrite_original -r -ext jpg -- \"%TARGET_FOLDER%\""));
    TFormatSafePaths safe;
    Fill(args, &safe, QStringLiteral("%TARGET_FOLDER%"), WithoutTrailingSlash(ATargetPath));
    int exitCode = -1;
    return RunMetaCopy(QStringLiteral("VMMedia.ApplyImageSizeToMeta"), args, exitCode);
}
