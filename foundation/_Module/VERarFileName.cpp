/*
 * Builds free file names by trying candidates until VMFileExists denies one, opens temporary files
 * under such names, and takes paths apart at their "/". Testing a name and creating its file are
 * separate steps, so the temporary-file routines create with O_EXCL and fail when the name was
 * taken in between. The name extractors work on the text alone, while VMGetParentFolder asks the
 * file system whether the path is a folder or a file. The routines share no state.
 */
#include "VERarFileName.h"

#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"

#include <QDir>
#include <QStringList>

#include <fcntl.h>

namespace {

constexpr int DefaultRandomLength = 16;

// Fills "%s" and "%d" (with optional zero flag, width and precision) of AFormat from
// AText and ANumber, in the order they appear; "%%" is a percent sign. Anything else is
// copied as it stands, so a format can never read past its arguments.
QString fillFormat(const QString& AFormat, const QString& AText, int ANumber, bool AWithText)
{
    QString result;
    // Without "%s" in the format the text counts as used from the start, because "%d" is filled
    // only after the text. With "%s" present, a "%d" that comes before it is copied as it stands.
    bool textUsed = !AWithText;
    bool numberUsed = false;
    for (qsizetype i = 0; i < AFormat.size(); ++i) {
        if (AFormat[i] != u'%' || i + 1 >= AFormat.size()) {
            result += AFormat[i];
            continue;
        }
        qsizetype j = i + 1;
        if (AFormat[j] == u'%') {
            result += u'%';
            i = j;
            continue;
        }
        // One leading zero is the flag and the digits after it are the width: "%s_%03d" with
        // "photo" and 7 gives "photo_007".
        const bool zero = AFormat[j] == u'0';
        if (zero) ++j;
        int width = 0;
        while (j < AFormat.size() && AFormat[j].isDigit()) width = width * 10 + AFormat[j++].digitValue();
        int precision = 0;
        if (j < AFormat.size() && AFormat[j] == u'.') {
            ++j;
            while (j < AFormat.size() && AFormat[j].isDigit()) precision = precision * 10 + AFormat[j++].digitValue();
        }
        if (j < AFormat.size() && AFormat[j] == u's' && !textUsed) {
            result += AText;
            textUsed = true;
        } else if (j < AFormat.size() && AFormat[j] == u'd' && textUsed && !numberUsed) {
            // Widened to 64 bits first, since the absolute value of the lowest int does not fit an
            // int. Precision pads the bare digits, so "%.3d" turns 7 into "007"; the width is
            // applied afterwards.
            QString digits = QString::number(qAbs(qint64(ANumber))).rightJustified(precision, u'0');
            if (ANumber < 0) digits.prepend(u'-');
            result += digits.rightJustified(width, zero && precision == 0 ? u'0' : u' ');
            numberUsed = true;
        } else {
            // Copies from the percent sign up to the character that did not fit; mid() stops at
            // the end of the text when the format breaks off early.
            result += AFormat.mid(i, j - i + 1);
        }
        i = j;
    }
    return result;
}

// Leading, doubled and trailing "/" leave no empty parts: "//a/b/" gives a and b.
QStringList pathParts(const QString& APath)
{
    return APath.split(u'/', Qt::SkipEmptyParts);
}

}  // namespace

QString VMGetUniqueFileName(const QString& AFolder, const QString& APrefix, const QString& ASuffix, int ALength)
{
    const QString head = VMIncludePathDelimiter(AFolder) + APrefix;
    const int length = ALength > 0 ? ALength : DefaultRandomLength;
    QString name;
    do {
        name = head + VMRandomString(length) + ASuffix;
    } while (VMFileExists(name));
    return name;
}

QString VMGetNumberedFileName(const QString& AFolder, const QString& AName, int AStartNumber, const QString& AFormat)
{
    const QString folder = VMIncludePathDelimiter(AFolder);
    const QString candidate = folder + AName;
    // In a missing folder nothing can be taken, so the plain name is returned without a lookup.
    if (!VMDirectoryExists(AFolder) || !VMFileExists(candidate)) return candidate;

    const QString rest = VMRemoveFileExt(AName);
    // Cut by length, so the name without extension has to be an exact beginning of AName; the
    // remainder keeps its dot.
    const QString extension = AName.mid(rest.size());
    const bool withText = AFormat.contains(QStringLiteral("%s"));
    // The loop ends only at a free name, so AFormat needs a "%d" that is filled and makes each
    // round's name differ.
    for (int number = AStartNumber;; ++number) {
        const QString numbered = folder + fillFormat(AFormat, rest, number, withText) + extension;
        if (!VMFileExists(numbered)) return numbered;
    }
}

QString VMGetTempPath()
{
    return VMIncludePathDelimiter(QDir::tempPath());
}

QString VMGetTempFileName(const QString& APrefix, const QString& ASuffix)
{
    return VMGetUniqueFileName(VMGetTempPath(), APrefix, ASuffix, DefaultRandomLength);
}

QString VMGetTempFileName()
{
    return VMGetTempFileName(QStringLiteral("VM_TMP_"), QString());
}

std::unique_ptr<TVMFileStream> VMCreateTempFileStream(const QString& APrefix, const QString& ASuffix)
{
    const QString name = VMGetTempFileName(APrefix, ASuffix);
    // A name taken since it was drawn gives null here or at the exclusive open; no second name is
    // drawn.
    if (VMTrim(name).isEmpty() || VMFileExists(name)) return nullptr;
    // The temporary folder is shared: the new file must be ours, never a planted link.
    return TVMFileStream::Open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

std::unique_ptr<TVMFileStream> VMCreateTempFile(const QString& APath)
{
    // A dangling link does not count as a file, so it reaches this branch, where O_EXCL refuses it
    // and the result is null. An existing file is opened below without O_TRUNC and keeps its
    // contents.
    if (!VMFileExists(APath)) return TVMFileStream::Open(APath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    return TVMFileStream::Open(APath, O_RDWR);
}

QString VMGetShortPathName(const QString& APath, bool ACheckExists)
{
    Q_UNUSED(ACheckExists);
    return APath;
}

QString VMExtractFileName(const QString& APath)
{
    const QStringList parts = pathParts(APath);
    // A blank last part is passed over and the text after the last "/" is returned unchanged; "/"
    // alone gives an empty name.
    if (!parts.isEmpty() && !VMTrim(parts.last()).isEmpty()) return parts.last();
    return APath.mid(APath.lastIndexOf(u'/') + 1);
}

QString VMExtractURLFileName(const QString& AAddress)
{
    const QStringList parts = pathParts(AAddress);
    return parts.isEmpty() ? AAddress : parts.last();
}

QString VMExtractParentName(const QString& APath)
{
    const QStringList parts = pathParts(APath);
    if (parts.isEmpty()) return QString();
    // A single part stands for itself, so "/c.jpg" gives c.jpg just as "c.jpg" does.
    return parts.size() == 1 ? parts.first() : parts.at(parts.size() - 2);
}

bool VMGetParentFolder(const QString& APath, QString& AParent)
{
    QString text;
    if (VMDirectoryExists(APath)) {
        text = VMExcludePathDelimiter(APath);
        if (text.isEmpty()) return false;  // the root has no parent
    } else if (VMFileExists(APath)) {
        // The "/" is kept so that the shared cut below removes just that: "/a/b/c.jpg" becomes
        // "/a/b/", then "/a/b". A folder arrives without its "/", so the same cut takes off its
        // own name: "/a/b" becomes "/a".
        text = APath.left(APath.lastIndexOf(u'/') + 1);
    } else {
        return false;
    }
    text.truncate(std::max<qsizetype>(text.lastIndexOf(u'/'), 0));
    // Empty: the parent would be the root; no "/": a relative path without a parent.
    if (text.isEmpty() || !text.contains(u'/')) return false;
    AParent = VMIncludePathDelimiter(text);
    return true;
}

QString VMGetParentFolder(const QString& APath)
{
    QString parent;
    // The fallback is APath exactly as given, with no "/" added.
    return VMGetParentFolder(APath, parent) ? parent : APath;
}

bool VMExtractLastName(const QString& APath, QString& AName)
{
    if (APath.isEmpty()) return false;
    QString text = APath;
    if (text.endsWith(u'/')) {
        text.chop(1);
        if (text.isEmpty()) return false;  // the root
    }
    AName = text.mid(text.lastIndexOf(u'/') + 1);
    return true;
}

QString VMExtractLastName(const QString& APath)
{
    QString name;
    return VMExtractLastName(APath, name) ? name : QString();
}
