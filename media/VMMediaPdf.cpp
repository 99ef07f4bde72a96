// PDF pages as PNG files through poppler's pdfinfo and pdftoppm.

#include "VMMedia.h"

#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The page files' resolution in dots per inch.
constexpr int PageDpi = 300;

// The tools may run in another working folder, where a relative path would lead elsewhere.
QString AbsolutePath(const QString& APath)
{
    return QDir::cleanPath(QFileInfo(APath).absoluteFilePath());
}

// Tests the folder, not the programs in it: a missing pdfinfo or pdftoppm does not show until the
// run.
bool ToolsAndFileExist(const QString& AToolFolder, const QString& AFile)
{
    return !AToolFolder.isEmpty() && QFileInfo(AToolFolder).isDir() && !AFile.isEmpty() && QFileInfo(AFile).isFile();
}

// "<AName>-000000.png" or "<AName>-000001.png" is in AFolder: the name is taken.
bool IsTakenPageName(const QString& AFolder, const QString& AName)
{
    // AFolder has to end with a path delimiter, as the name is simply appended; the same holds for
    // PageFiles.
    return QFileInfo::exists(AFolder + AName + QStringLiteral("-000000.png"))
           || QFileInfo::exists(AFolder + AName + QStringLiteral("-000001.png"));
}

// The page files pdftoppm wrote under ARoot ("<root>-<page>.png", the page padded to the
// width of the last page's number), by page number.
QList<std::pair<int, QString>> PageFiles(const QString& AFolder, const QString& ARoot)
{
    // The root is escaped so that its characters count literally. The wildcard in the listing is
    // looser than this pattern and would let "<root>-x-1.png" through; the pattern drops it. Nine
    // digits at most keep the number within an int.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(QRegularExpression::escape(ARoot)
                                                                         + QStringLiteral("-([0-9]{1,9})\\.png")));
    QList<std::pair<int, QString>> pages;
    for (const QString& name : QDir(AFolder).entryList({ARoot + QStringLiteral("-*.png")}, QDir::Files)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch()) pages.append({match.captured(1).toInt(), AFolder + name});
    }
    // Pairs compare by page number first, so the order does not depend on how the numbers are
    // padded.
    std::sort(pages.begin(), pages.end());
    return pages;
}

// Touches only files under the given root, so other exports in the same folder stay.
void RemovePageFiles(const QString& AFolder, const QString& ARoot)
{
    for (const auto& page : PageFiles(AFolder, ARoot)) VMDeleteFile(page.second);
}

}  // namespace

// Runs pdfinfo and reads the page count from its "Pages" line. A failed run, empty output, a
// missing line or a value that is no number gives false.
bool TVMMedia::GetPDFInfo(const QString& APDFFile, int& APages)
{
    APages = 0;
    if (!ToolsAndFileExist(XPDFBinRoot, APDFFile)) return false;
    QMutexLocker lock(&FLock);
    const QString pdf = AbsolutePath(APDFFile);
    const QStringList args{VMIncludePathDelimiter(XPDFBinRoot) + QStringLiteral("pdfinfo"), pdf};
    VMLogMessage(QStringLiteral("VMMedia:GetPDFInfo:") + args.join(QLatin1Char(' ')));
    QByteArray output;
    QByteArray errors;
    const bool ran = RunTool(args, output, errors, QFileInfo(pdf).absolutePath());
    VMLogMessage(QStringLiteral("VMMedia:GetPDFInfo:呼び出し:") + (ran ? QStringLiteral("True") : QStringLiteral("False")));
    if (!ran || output.isEmpty()) return false;
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        QString key;
        QString value;
        if (!VMSplitKeyValue(line, key, value)) continue;
        // The whole key is compared, so a line such as "Page size" does not count. Trimming the
        // key and the value also removes a carriage return at the line's end.
        if (key.trimmed().compare(QStringLiteral("Pages"), Qt::CaseInsensitive) != 0) continue;
        bool ok = false;
        APages = value.trimmed().toInt(&ok);
        if (!ok) {
            APages = 0;
            return false;
        }
    }
    return APages > 0;
}

// Asks for the page count first, because both the progress and the time limit depend on it.
// APNGFiles is emptied at once, so a failed export returns an empty list.
bool TVMMedia::ExtractPDFToPNG(const QString& APDFFile, const QString& AExportDir, TVMFiles& APNGFiles,
                               const TieExportPDFProgressEvent& AProgressEvent)
{
    APNGFiles.clear();
    int pages = 0;
    if (!ToolsAndFileExist(XPDFBinRoot, APDFFile) || !GetPDFInfo(APDFFile, pages)) return false;
    QMutexLocker lock(&FLock);
    const QString pdf = AbsolutePath(APDFFile);
    const QString folder = VMIncludePathDelimiter(AbsolutePath(AExportDir));
    if (!VMForceDirectories(folder)) return false;

    // The tool writes under a root of its own; the pages get their names afterwards.
    const QString guid = VMNewGUIDString();
    QString root = guid;
    // A root already in use gets a number appended. Were it shared, PageFiles would count older
    // files as pages of this run, and RemovePageFiles would delete them.
    for (int n = 1; IsTakenPageName(folder, root); ++n) root = guid + QString::number(n);
    const QString name = VMRemoveFileExt(QFileInfo(pdf).fileName());
    QString base = name;
    // If "report-000001.png" exists, the pages become "report1-000001.png" and so on, so an
    // earlier export is not overwritten.
    for (int n = 1; IsTakenPageName(folder, base); ++n) base = name + QString::number(n);

    // At 300 dpi an A4 page comes out at about 2480 x 3508 pixels.
    const QStringList args{VMIncludePathDelimiter(XPDFBinRoot) + QStringLiteral("pdftoppm"),
                           QStringLiteral("-png"),
                           QStringLiteral("-r"),
                           QString::number(PageDpi),
                           QStringLiteral("-freetype"),
                           QStringLiteral("yes"),
                           QStringLiteral("-aa"),
                           QStringLiteral("yes"),
                           QStringLiteral("-aaVector"),
                           QStringLiteral("yes"),
                           pdf,
                           folder + root};
    VMLogMessage(QStringLiteral("VMMedia:ExtractPDFToPNG:") + args.join(QLatin1Char(' ')));
    bool cancel = false;
    // Handed to RunTool to be called during the run; false asks it to stop. Pages done are counted
    // by their files under the root, and a count above the page number is not reported.
    auto poll = [&]() {
        if (AProgressEvent) {
            const int done = int(PageFiles(folder, root).size());
            if (done <= pages) AProgressEvent(this, done, pages, APDFFile, cancel);
        }
        return !cancel;
    };
    QByteArray output;
    QByteArray errors;
    // The time-out holds per page.
    const bool ran = RunTool(args, output, errors, folder, poll, ToolTimeoutMs > 0 ? qint64(ToolTimeoutMs) * pages : 0);
    VMLogMessage(QStringLiteral("VMMedia:ExtractPDFToPNG:呼び出し:") + (ran ? QStringLiteral("True") : QStringLiteral("False")));
    // The last event can still cancel, and the check below then removes the finished pages too.
    if (ran && AProgressEvent) AProgressEvent(this, pages, pages, APDFFile, cancel);
    const QList<std::pair<int, QString>> files = PageFiles(folder, root);
    if (!ran || cancel || files.isEmpty()) {
        // A stopped, failed or cancelled export leaves none of its pages behind.
        RemovePageFiles(folder, root);
        return false;
    }

    for (const auto& [page, path] : files) {
        TDateTime date = 0;
        VMCopyFileDate(pdf, path, date);
        // Six digits keep the order by name equal to the page order: page 12 of report.pdf becomes
        // "report-000012.png". A longer number is not cut.
        const QString target = folder + base + QStringLiteral("-%1.png").arg(page, 6, 10, QLatin1Char('0'));
        TVMFile file;
        // If the move fails, the page stays in the list under the name the tool gave it, so the
        // result still covers every page found.
        file.Path = VMMovePath(path, target) ? target : path;
        file.Size = VMGetFileSize(file.Path);
        file.Date = date;
        APNGFiles.append(file);
    }
    return true;
}
