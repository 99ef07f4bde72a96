/*
 * Works on paths as text, cutting them at the last "/" and the last ".". The file system is asked
 * about the base only when a relative path is expanded: a folder that can be entered goes through
 * fullPath, while for other bases folders are dropped by counting "../". The extension routines
 * all rest on extensionStart, so they agree on where an extension begins. No state is kept between
 * calls.
 */
#include "VERarPath.h"

#include "VERarString.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

constexpr QChar Delimiter = u'/';

// Index of the extension's dot, or -1.
qsizetype extensionStart(const QString& APath)
{
    // A dot in a folder name must not count: in "a.b/c" the dot at 1 lies before the slash at 3,
    // giving -1. A name such as ".profile" is all extension.
    const qsizetype dot = APath.lastIndexOf(u'.');
    return dot > APath.lastIndexOf(Delimiter) ? dot : -1;
}

// The full-path expansion: ARelative against the absolute form of ABase, "." and ".."
// collapsed textually (".." at the root stays at the root); a trailing "/" is kept.
QString fullPath(const QString& ABase, const QString& ARelative)
{
    const QString combined = ARelative.startsWith(Delimiter)
                                 ? ARelative
                                 : QDir(ABase).absolutePath() + Delimiter + ARelative;
    QStringList parts;
    for (const QString& part : combined.split(Delimiter, Qt::SkipEmptyParts)) {
        if (part == u".") continue;
        if (part == u"..") {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts << part;
    }
    QString result = Delimiter + parts.join(Delimiter);
    // With no parts left the result is already "/", and another delimiter would make it "//".
    if (ARelative.endsWith(Delimiter) && !parts.isEmpty()) result += Delimiter;
    return result;
}

}  // namespace

QString VMIncludePathDelimiter(const QString& APath)
{
    if (APath.isEmpty() || APath.endsWith(Delimiter)) return APath;
    return APath + Delimiter;
}

QString VMExcludePathDelimiter(const QString& APath)
{
    // The root "/" becomes an empty text here.
    return APath.endsWith(Delimiter) ? APath.chopped(1) : APath;
}

QString VMCombinePath(const QStringList& AParts)
{
    QString result;
    for (const QString& part : AParts) result += VMIncludePathDelimiter(part);
    return result;
}

QString VMRemoveFileExt(const QString& APath)
{
    const qsizetype dot = extensionStart(APath);
    return dot < 0 ? APath : APath.left(dot);
}

QString VMRemoveFileExtIfMatch(const QString& APath, const QString& AExt)
{
    const qsizetype dot = extensionStart(APath);
    if (dot < 0 || APath.mid(dot) != AExt) return APath;
    return APath.left(dot);
}

QString VMChangeFileExt(const QString& APath, const QString& AExt)
{
    return VMRemoveFileExt(APath) + AExt;
}

QString VMExtractRelativePath(const QString& ABase, const QString& ATarget)
{
    // The root stands where a drive would: an absolute and a relative path share nothing.
    if (ABase.startsWith(Delimiter) != ATarget.startsWith(Delimiter)) return ATarget;

    const QStringList baseFolders = ABase.left(ABase.lastIndexOf(Delimiter) + 1)
                                        .split(Delimiter, Qt::SkipEmptyParts);
    const qsizetype nameStart = ATarget.lastIndexOf(Delimiter) + 1;
    const QStringList targetFolders = ATarget.left(nameStart).split(Delimiter, Qt::SkipEmptyParts);

    qsizetype common = 0;
    while (common < baseFolders.size() && common < targetFolders.size()
           && VMSameText(baseFolders[common], targetFolders[common]))
        ++common;

    QString result;
    // One step up for each base folder not shared, then down into the target's own: "/a/b/" and
    // "/a/c/x.txt" share "a", which gives "../c/x.txt".
    for (qsizetype i = common; i < baseFolders.size(); ++i) result += u"../"_s;
    for (qsizetype i = common; i < targetFolders.size(); ++i) result += targetFolders[i] + Delimiter;
    return result + ATarget.mid(nameStart);
}

QString VMExpandRelativePath(const QString& ABase, const QString& ARelative)
{
    // Resolved by text against the base, so concurrent callers and other threads never
    // see the current folder change.
    const QFileInfo baseInfo(ABase);
    if (!ABase.isEmpty() && baseInfo.isDir() && baseInfo.isExecutable())
        return fullPath(ABase, ARelative);

    const qsizetype up = ARelative.count(u"../"_s);
    QString rest = ARelative;
    // "../" has to go before "./", which it contains; the other order would leave stray dots
    // behind.
    rest.remove(u"../"_s);
    rest.remove(u"./"_s);

    QStringList parts = ABase.split(Delimiter, Qt::SkipEmptyParts);
    if (ABase.startsWith(Delimiter)) parts.prepend(QString());  // the root, written as "/"
    // The root counts as a part: "/a/b" has three, so two "../" still leave "/" and a third gives
    // an empty result.
    if (parts.isEmpty() || up >= parts.size()) return QString();

    QString result;
    for (qsizetype i = 0; i < parts.size() - up; ++i) result += parts[i] + Delimiter;
    return result + rest;
}
