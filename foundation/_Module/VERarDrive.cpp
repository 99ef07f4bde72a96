/*
 * Answers questions about drives on Linux by treating the mount that holds a path as its drive,
 * and maps folder ids to directories. Most drive queries resolve the path's links, pick the mount
 * with the longest matching mount point and put their question to the same drive system object
 * that listed the mounts. Root and label queries instead compare the path's text with the mount
 * points, so links play no part there. Nothing is cached here between calls.
 */
#include "VERarDrive.h"

#include "VERarPath.h"
#include "VERarString.h"
#include "VMDriveSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <optional>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Counted in QString's UTF-16 units, not in bytes.
constexpr qsizetype MaxVolumeLabel = 256;

// A path such as //server/share also begins with "/", so testing for a leading slash alone would
// take it for a local one.
bool isNetworkPath(const QString& APath)
{
    return APath.startsWith(u"//"_s) || APath.startsWith(u"\\\\"_s);
}

// APath cleaned, with the symbolic links of its longest existing part resolved; the rest
// (folders that do not exist yet) is kept as written.
QString resolvePath(const QString& APath)
{
    // Names move from head to tail until head exists. With /mnt/link pointing to /data and "new"
    // missing, /mnt/link/new/a.txt leaves the tail new/a.txt, and the result is /data/new/a.txt.
    QString head = QDir::cleanPath(APath);
    QString tail;
    while (!head.isEmpty()) {
        const QFileInfo info(head);
        // exists() follows links, so a dangling link counts as missing and its name is kept as
        // written.
        if (info.exists()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty()) break;
            if (tail.isEmpty()) return canonical;
            return canonical == u"/"_s ? canonical + tail : canonical + u'/' + tail;
        }
        // The parent of "/" would come out as "/" again, and the loop would not end.
        if (head == u"/"_s) break;
        const qsizetype slash = head.lastIndexOf(u'/');
        const QString name = head.mid(slash + 1);
        tail = tail.isEmpty() ? name : name + u'/' + tail;
        // For /new the last slash is at 0; a plain left(0) would give an empty head instead of the
        // root.
        head = slash <= 0 ? u"/"_s : head.left(slash);
    }
    return QDir::cleanPath(APath);
}

bool holds(const QString& AMountPoint, const QString& APath)
{
    // The root already ends in its separator, so the boundary test below would reject /home.
    if (AMountPoint == u"/"_s) return true;
    // The character after the prefix must be a slash: /mnt/usb holds /mnt/usb/a but not /mnt/usb2.
    return APath == AMountPoint ||
           (APath.startsWith(AMountPoint) && APath.size() > AMountPoint.size() && APath[AMountPoint.size()] == u'/');
}

// The mount that is APath's drive; none for a path without a drive.
std::optional<TVMMount> driveOf(const TVMDriveSystem& ASystem, const QString& APath)
{
    // Relative paths have no drive here; they are not completed with the current folder.
    if (APath.isEmpty() || isNetworkPath(APath) || !APath.startsWith(u'/')) return std::nullopt;
    const QString path = resolvePath(APath);
    std::optional<TVMMount> found;
    for (const TVMMount& m : ASystem.Mounts()) {
        if (!holds(m.MountPoint, path)) continue;
        // Longest mount point wins; at an equal one the later mount lies on top.
        if (!found || m.MountPoint.size() >= found->MountPoint.size()) found = m;
    }
    return found;
}

std::optional<TVMMount> driveOf(const QString& APath)
{
    return driveOf(*VMDriveSystem(), APath);
}

QString rootOf(const TVMMount& AMount)
{
    return VMIncludePathDelimiter(AMount.MountPoint);
}

// The mount whose root APath is, written exactly.
std::optional<TVMMount> mountAtRoot(const TVMDriveSystem& ASystem, const QString& APath)
{
    // With a mount at /mnt/usb, "/mnt/usb/" is its root but "/mnt/usb" is not.
    if (!APath.endsWith(u'/')) return std::nullopt;
    std::optional<TVMMount> found;
    for (const TVMMount& m : ASystem.Mounts())
        if (rootOf(m) == APath) found = m;  // the later mount lies on top
    return found;
}

QString withDelimiter(const QString& APath)
{
    return APath.isEmpty() ? QString() : VMIncludePathDelimiter(APath);
}

QString standardFolder(QStandardPaths::StandardLocation ALocation)
{
    return withDelimiter(QStandardPaths::writableLocation(ALocation));
}

// The existing folder that APath names, or the folder of an existing file; "" otherwise.
QString existingFolderOf(const QString& APath)
{
    if (APath.isEmpty() || !QDir::isAbsolutePath(APath)) return {};
    const QFileInfo info(APath);
    // Tested before exists(), which is true for folders too and would give the parent folder.
    if (info.isDir()) return info.absoluteFilePath();
    if (info.exists()) return info.absolutePath();
    return {};
}

}  // namespace

// --- Drives -------------------------------------------------------------------------

bool VMIsDriveReady(const QString& APath)
{
    const auto system = VMDriveSystem();
    const auto drive = driveOf(*system, APath);
    return drive && system->IsReady(*drive);
}

QString VMGetVolumeLabel(const QString& APath)
{
    const auto system = VMDriveSystem();
    const auto mount = mountAtRoot(*system, APath);
    // A folder below the mount point gives no label, since only the exact root finds a mount.
    if (!mount || !system->IsReady(*mount)) return {};
    return system->Label(*mount).left(MaxVolumeLabel);
}

bool VMIsCDROMDrive(const QString& APath)
{
    const auto system = VMDriveSystem();
    const auto drive = driveOf(*system, APath);
    return drive && system->Kind(*drive) == TVMDriveKind::dkOptical;
}

bool VMIsRemovableDrive(const QString& APath)
{
    const auto system = VMDriveSystem();
    const auto drive = driveOf(*system, APath);
    return drive && system->Kind(*drive) == TVMDriveKind::dkRemovable;
}

bool VMIsSameDrive(const QString& A, const QString& B)
{
    const auto system = VMDriveSystem();
    const auto a = driveOf(*system, A);
    const auto b = driveOf(*system, B);
    // The mount point must match as well as the Id, so one Id mounted in two places counts as two
    // drives. Two paths without a drive are not the same drive.
    return a && b && a->Id == b->Id && a->MountPoint == b->MountPoint;
}

bool VMIsDriveRoot(const QString& APath)
{
    return mountAtRoot(*VMDriveSystem(), APath).has_value();
}

QString VMGetDriveRoot(const QString& APath)
{
    const auto drive = driveOf(APath);
    return drive ? rootOf(*drive) : QString();
}

qint64 VMGetDiskFree(const QString& APath)
{
    // Keeps two outcomes apart: 0 for an empty, network or relative path, -1 for a local path that
    // no mount holds.
    if (APath.isEmpty() || isNetworkPath(APath) || !APath.startsWith(u'/')) return 0;
    const auto system = VMDriveSystem();
    const auto drive = driveOf(*system, APath);
    return drive ? system->FreeBytes(*drive) : -1;
}

// --- Special folders ------------------------------------------------------------------

QString VMGetSpecialFolder(int AFolderId)
{
    switch (AFolderId) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return standardFolder(QStandardPaths::DesktopLocation);
    case CSIDL_PERSONAL: return standardFolder(QStandardPaths::DocumentsLocation);
    case CSIDL_MYMUSIC: return standardFolder(QStandardPaths::MusicLocation);
    case CSIDL_MYVIDEO: return standardFolder(QStandardPaths::MoviesLocation);
    case CSIDL_MYPICTURES: return standardFolder(QStandardPaths::PicturesLocation);
    // The generic location is the user's configuration folder without an application name added.
    case CSIDL_APPDATA: return standardFolder(QStandardPaths::GenericConfigLocation);
    case CSIDL_PROFILE: return withDelimiter(QDir::homePath());
    case CSIDL_LOCAL_APPDATA: return VMGetLocalAppDataFolder();
    case CSIDL_COMMON_APPDATA: return VMGetCommonAppDataFolder();
    case CSIDL_WINDOWS: return u"/usr/"_s;
    case CSIDL_PROGRAM_FILES: return VMGetProgramFilesFolder();
    case CSIDL_PROGRAM_FILESX86: return VMGetProgramFilesX86Folder();
    default: return {};
    }
}

QString VMGetCommonAppDataFolder()
{
    return u"/var/lib/"_s;
}

QString VMGetLocalAppDataFolder()
{
    // The XDG rule ignores a relative $XDG_DATA_HOME.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty variable counts as unset and falls through to HOME.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return VMIncludePathDelimiter(xdg);
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return {};
    return VMCombinePath({home, u".local"_s, u"share"_s});
}

QString VMGetProgramFilesFolder()
{
    return u"/opt/"_s;
}

QString VMGetProgramFilesX86Folder()
{
    return u"/opt/"_s;
}

bool VMIsInSystemFolder(const QString& APath)
{
    // These folders match by text alone, so the path need not exist. Their closing slash keeps
    // /optional from matching /opt/.
    for (const QString& folder :
         {VMGetProgramFilesFolder(), VMGetProgramFilesX86Folder(), VMGetSpecialFolder(CSIDL_WINDOWS)})
        if (!folder.isEmpty() && VMStartsWith(APath, folder)) return true;
    const QString folder = existingFolderOf(APath);
    // Elsewhere, an existing folder the user cannot write to also counts as a system folder; for a
    // file, its containing folder is tested. A path that does not exist gives false. access()
    // checks the real user id, not the effective one.
    return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK) != 0;
}
