/*
 * Answers the installer's questions about disks and folders and keeps its desktop entries. The
 * drive functions share one way of naming a mount point, the root path with a trailing "/", so
 * VMIsFixedDrive can look up the result of VMGetMountPoint in the list of VMGetFixedDrives by
 * plain comparison. For shortcuts, VMCreateShortcut writes a quoted Exec line, VMGetShortcutTarget
 * reads the target back from it, and VMFindShortcut and VMDeleteShortcut build on that reading.
 * Quoting and unquoting must therefore stay mirror images, or existing entries are no longer
 * found. No state is kept between calls.
 */
#include "VMInstallerShell.h"

#include "VERarPath.h"
#include "VERarSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>

using namespace Qt::StringLiterals;

namespace {

// File systems that are no local disk.
bool isLocalDiskType(const QByteArray& AType)
{
    static const QList<QByteArray> remote{"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p",
                                          "afs", "ceph", "glusterfs", "davfs", "fuse.rclone"};
    static const QList<QByteArray> pseudo{"proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup", "cgroup2",
                                          "securityfs", "pstore", "debugfs", "tracefs", "configfs", "mqueue",
                                          "hugetlbfs", "bpf", "autofs", "fusectl", "binfmt_misc",
                                          "squashfs", "iso9660", "ramfs", "efivarfs", "nsfs", "rpc_pipefs"};
    // The names are compared exactly, which is why "sshfs" and "fuse.sshfs" both have an entry. A
    // type in neither list, such as ext4, counts as a local disk.
    return !remote.contains(AType) && !pseudo.contains(AType);
}

bool isRemovable(const QByteArray& ADevice)
{
    // /dev/sdb1 -> /sys/class/block/sdb1/../removable or /sys/block/sdb/removable
    const QString name = QFileInfo(QString::fromLocal8Bit(ADevice)).fileName();
    if (name.isEmpty()) return false;
    QFile own(u"/sys/class/block/%1/removable"_s.arg(name));
    // A whole disk has a "removable" file of its own. A partition has none, so its link is
    // resolved to ".../block/sdb/sdb1", from where ".." reaches the disk's file. When neither can
    // be read, the device counts as not removable.
    if (own.open(QIODevice::ReadOnly)) return own.readAll().trimmed() == "1";
    QFile parent(QFileInfo(u"/sys/class/block/%1"_s.arg(name)).canonicalFilePath() + u"/../removable"_s);
    return parent.open(QIODevice::ReadOnly) && parent.readAll().trimmed() == "1";
}

// Makes one double-quoted Exec argument: /opt/a$b 5% becomes "/opt/a\$b 5%%". The percent sign is
// doubled because a single one starts a field code in Exec.
QString quoteExecArgument(const QString& AText)
{
    QString quoted;
    for (const QChar c : AText) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u"%"_s, u"%%"_s);
    return u'"' + quoted + u'"';
}

// The first word of an Exec value, quotes and escapes removed.
QString firstExecWord(const QString& AExec)
{
    // Undoes quoteExecArgument: "/opt/My App/run" /x gives /opt/My App/run. A backslash escapes
    // only inside quotes, and leading blanks are skipped because the word is still empty there.
    QString word;
    bool quoted = false;
    for (qsizetype i = 0; i < AExec.size(); ++i) {
        const QChar c = AExec[i];
        if (quoted && c == u'\\' && i + 1 < AExec.size()) {
            word += AExec[++i];
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && c.isSpace()) {
            if (!word.isEmpty()) break;
        } else {
            word += c;
        }
    }
    return word.replace(u"%%"_s, u"%"_s);
}

}  // namespace

bool VMGetFixedDrives(QStringList& ADrives)
{
    ADrives.clear();
    for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
        if (!storage.isValid() || !storage.isReady()) continue;
        if (!isLocalDiskType(storage.fileSystemType())) continue;
        if (storage.device().startsWith("/dev/") && isRemovable(storage.device())) continue;
        ADrives << VMIncludePathDelimiter(storage.rootPath());
    }
    return true;
}

bool VMIsFixedDrive(const QString& APath)
{
    // Host paths are refused here, before VMGetMountPoint could turn them into a path on a local
    // file system.
    if (APath.isEmpty() || APath.startsWith(u"//"_s) || APath.startsWith(u"\\\\"_s)) return false;
    QStringList drives;
    VMGetFixedDrives(drives);
    return drives.contains(VMGetMountPoint(APath));
}

QString VMGetMountPoint(const QString& APath)
{
    // The folder to install into may not exist yet, so the path is shortened to its nearest
    // existing parent: with only /home/u present, /home/u/a/b is looked up as /home/u. The root
    // ends the loop.
    QString path = QDir::cleanPath(QFileInfo(APath).absoluteFilePath());
    while (!QFileInfo::exists(path) && path != u"/"_s) path = QFileInfo(path).path();
    return VMIncludePathDelimiter(QStorageInfo(path).rootPath());
}

QString VMGetSystemDrive()
{
    return VMGetMountPoint(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

int VMCountSubfolders(const QString& AFolder, const QString& AMask)
{
    const QString mask = AMask.isEmpty() ? u"*"_s : AMask;
    const QStringList names =
        QDir(AFolder).entryList({mask}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return int(names.size());
}

bool VMCreateShortcut(const QString& ATarget, const QString& AArguments, const QString& AName,
                      const QString& AFolder, int AIconIndex)
{
    const QFileInfo target(ATarget);
    const QString folder = VMIncludePathDelimiter(AFolder);
    const QString file =
        folder + (AName.isEmpty() ? target.fileName() + u"へのショートカット"_s : AName) + u".desktop"_s;
    // A name never leaves the folder.
    if (QFileInfo(file).fileName().contains(u'/') || QFileInfo(file).path() != QFileInfo(folder + u"x"_s).path())
        return false;
    QString exec = quoteExecArgument(ATarget);
    // The arguments go in as they are, so the caller has to quote them where needed.
    if (!AArguments.isEmpty()) exec += u' ' + AArguments;
    QString text = u"[Desktop Entry]\nType=Application\n"_s;
    text += u"Name="_s + (AName.isEmpty() ? target.completeBaseName() : AName) + u'\n';
    text += u"Exec="_s + exec + u'\n';
    text += u"Path="_s + target.absolutePath() + u'\n';
    // A negative index is raised to 0 and so selects Icon0.png.
    const QString icon = VMIncludePathDelimiter(target.absolutePath()) + u"Resource/Icon%1.png"_s.arg(std::max(AIconIndex, 0));
    if (QFileInfo::exists(icon)) text += u"Icon="_s + icon + u'\n';
    text += u"Terminal=false\n"_s;
    QDir().mkpath(folder);
    // QSaveFile writes to a temporary file that replaces the entry on commit(), which also reports
    // an earlier failed write. The execute bit is set afterwards, on the file that is then in
    // place.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(text.toUtf8());
    if (!out.commit()) return false;
    QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ExeOwner);
    return true;
}

QString VMGetShortcutTarget(const QString& ALink)
{
    QFile file(ALink);
    if (!file.open(QIODevice::ReadOnly)) return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Other groups, such as desktop actions, can have an Exec line too; theirs must not be
            // taken for the program's.
            inEntry = line == u"[Desktop Entry]"_s;
            continue;
        }
        if (inEntry && line.startsWith(u"Exec="_s)) return firstExecWord(line.mid(5));
    }
    return {};
}

QString VMFindShortcut(const QString& ATarget, const QString& AFolder)
{
    QString found;
    const QDir folder(AFolder);
    // Sorting by name makes the result predictable when several entries start the same target: the
    // later name overwrites the earlier one.
    for (const QFileInfo& info : folder.entryInfoList({u"*"_s}, QDir::Files | QDir::Hidden, QDir::Name)) {
        if (info.isSymLink()) continue;
        if (VMGetShortcutTarget(info.absoluteFilePath()).toLower() == ATarget.toLower())
            found = info.absoluteFilePath();
    }
    return found;
}

void VMDeleteShortcut(const QString& ATarget, const QString& AFolder)
{
    // Removes at most one entry a call, even when others have the same target.
    const QString link = VMFindShortcut(ATarget, AFolder);
    if (!link.isEmpty()) QFile::remove(link);
}
