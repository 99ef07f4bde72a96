#pragma once
// Path routines on native paths with "/" as the delimiter: trailing delimiters, joining,
// extensions and relative paths. A folder "with a trailing delimiter" ends in "/".
// Extension: from the last "." after the last "/" to the end, dot included.

#include <QString>
#include <QStringList>

// Empty for an empty path; else the path ending in "/".
QString VMIncludePathDelimiter(const QString& APath);
// Empty for an empty path; else the path without one trailing "/".
QString VMExcludePathDelimiter(const QString& APath);
// Every non-empty part followed by "/" (empty parts add nothing); parts are not cleaned.
QString VMCombinePath(const QStringList& AParts);
QString VMRemoveFileExt(const QString& APath);
// Removes the extension only when it equals AExt exactly (dot included, case-sensitive).
QString VMRemoveFileExtIfMatch(const QString& APath, const QString& AExt);
// Replaces (or appends) the extension; AExt includes its dot, empty removes it.
QString VMChangeFileExt(const QString& APath, const QString& AExt);
// ATarget relative to the folder of ABase (a folder base must end in "/"); folder names
// compared without case. ATarget unchanged when one path is absolute and the other not.
QString VMExtractRelativePath(const QString& ABase, const QString& ATarget);
// ARelative resolved against the folder ABase ("." and ".." collapsed). When ABase is not
// an accessible folder the text is worked instead: each "../" drops one folder of ABase
// and every "../" and "./" is removed from ARelative; empty when too few folders remain.
// Never touches the process's current folder.
QString VMExpandRelativePath(const QString& ABase, const QString& ARelative);
