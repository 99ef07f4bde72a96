/*
 * Checks the drive and folder functions of VERarDrive.h against answers known in advance. The
 * drive tests share a fixture that builds a small machine out of files, hands its paths to a
 * TVMLinuxDriveSystem and installs that with VMSetDriveSystem, so the functions under test read
 * the made-up tables instead of the real ones. One further test asks about the real machine and
 * expects only what holds on an ordinary Linux system. The folder tests need no drive system: they
 * steer the result through environment variables, a user-dirs.dirs file and folder modes. Drive
 * system and environment belong to the whole process, so tests that change them put them back at
 * the end.
 */
#include "VERarDrive.h"
#include "VMTestUtil.h"

#include "VMDriveSystem.h"
#include "VMTestDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// AFunc's result (0 to 255), run as this user or, for root, in a child as "nobody".
int asOrdinaryUser(const std::function<int()>& AFunc)
{
    // An ordinary user needs no child: the function runs in this process and its result comes back
    // whole.
    if (geteuid() != 0) return AFunc();
    // The child is a copy of this process, so AFunc can read what it captured by reference, but
    // anything it changes is lost. Only the exit status comes back.
    const pid_t child = fork();
    if (child == 0) {
        // The group has to go first: once the user id is dropped, the process no longer has the
        // right to change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
        // _exit ends the child at once, without exit handlers or flushing output buffers inherited
        // from the parent, which could print test output twice. Only the low 8 bits of the result
        // survive: 256 would arrive as 0.
        _exit(AFunc());
    }
    int status = 0;
    // The test for a failed fork must come first, since waitpid(-1) would wait for any child. A
    // child killed by a signal also gives -1, which no exit status can equal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A machine made of files: a mount table, a sysfs tree and udev's label links. Mounts
// under <tmp>/mnt exist (their file system answers); those under /media/ordavine-test
// and /mnt/ordavine-test do not, as a drive without its medium.
//
// Disks: sda fixed (the root file system, found by its device number only), sdb a card
// reader (removable), sdc a USB hard disk (not removable), sr0 an optical drive known by
// its name, sdd an optical drive known by its SCSI type, sr1 an optical drive overmounted.
class VERarDriveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Links in the path of the temporary folder are resolved here. The drive functions resolve
        // links too, so an unresolved Root would not match the mount points in the table or the
        // roots expected below.
        Root = QFileInfo(FDir.Path()).canonicalFilePath();
        const QString mnt = Root + u"/mnt"_s;
        for (const QString& dir : {u"/mnt/card/DCIM"_s, u"/mnt/card/inner"_s, u"/mnt/usb disk"_s})
            QDir().mkpath(Root + dir);
        QFile::link(mnt + u"/card"_s, Root + u"/link"_s);

        // Relative, because FDir.Write puts files below the test folder by itself. The QDir and
        // QFile calls need Root in front.
        const QString sys = u"sys/block/"_s;
        struct TDisk
        {
            QString Name;
            QByteArray Removable, Type;
            QStringList Partitions;
        };
        const TDisk disks[] = {
            {u"sda"_s, "0\n", "0\n", {u"sda1"_s}},
            {u"sdb"_s, "1\n", "0\n", {u"sdb1"_s, u"sdb2"_s}},
            {u"sdc"_s, "0\n", "0\n", {u"sdc1"_s}},
            {u"sdd"_s, "1\n", "5\n", {}},
            {u"sr0"_s, "1\n", "", {}},
            {u"sr1"_s, "1\n", "5\n", {}},
        };
        for (const TDisk& d : disks) {
            FDir.Write(sys + d.Name + u"/removable"_s, d.Removable);
            // sr0 has no type, so its file is left out altogether and only the name can show that
            // it is optical.
            if (!d.Type.isEmpty()) FDir.Write(sys + d.Name + u"/device/type"_s, d.Type);
            // Each partition is a folder inside its disk's folder, so sdb1 leads to sdb, where the
            // removable flag is kept.
            for (const QString& p : d.Partitions) FDir.Write(sys + d.Name + u'/' + p + u"/partition"_s, "1\n");
        }
        QDir().mkpath(Root + u"/sys/dev/block"_s);
        // Only 8:1 and 8:18 get a link, as their mount lines name /dev/root and a by-uuid path,
        // from which no disk can be read. The target counts from sys/dev/block, so it ends at
        // sys/block/sda/sda1.
        QFile::link(u"../../block/sda/sda1"_s, Root + u"/sys/dev/block/8:1"_s);
        QFile::link(u"../../block/sdb/sdb2"_s, Root + u"/sys/dev/block/8:18"_s);

        QDir().mkpath(Root + u"/by-label"_s);
        // The doubled backslash puts the four characters \x20 into the file name, which is how
        // udev writes a blank. These links point to nothing that is created here; the last part of
        // the target names the partition.
        QFile::link(u"../../sdb1"_s, Root + u"/by-label/PHOTO\\x20CARD"_s);
        // Two characters of three UTF-8 bytes each: the escapes must be turned into bytes first
        // and decoded together afterwards.
        QFile::link(u"../../sdb2"_s, Root + u"/by-label/\\xe5\\x86\\x99\\xe7\\x9c\\x9f"_s);  // 写真
        QFile::link(u"../../sr0"_s, Root + u"/by-label/TRIP2019"_s);
        QFile::link(u"../../sda1"_s, Root + u"/by-label/system"_s);

        const QByteArray m = QFile::encodeName(mnt);
        // The fields before the lone "-" vary in number: the usb disk line has shared:3 and
        // master:1 there, others have none. Its \040 is an octal escape for a blank in the mount
        // point. "stacked" is mounted twice, and the last two lines, one without fields and one
        // with a relative mount point, must not disturb the rest.
        const QByteArray table =
            "1 0 8:1 / / rw,relatime - ext4 /dev/root rw\n"
            "20 1 8:17 / " + m + "/card rw,nosuid - vfat /dev/sdb1 rw\n"
            "21 1 11:0 / /media/ordavine-test/TRIP2019 ro - iso9660 /dev/sr0 ro\n"
            "22 1 8:33 / " + m + "/usb\\040disk rw shared:3 master:1 - exfat /dev/sdc1 rw\n"
            "23 1 8:48 / /media/ordavine-test/BD ro - udf /dev/sdd ro\n"
            "24 1 0:50 / /mnt/ordavine-test/nas rw - cifs //server/photos rw\n"
            "25 20 8:18 / " + m + "/card/inner rw - vfat /dev/disk/by-uuid/1234-ABCD rw\n"
            "26 1 11:1 / /media/ordavine-test/stacked ro - iso9660 /dev/sr1 ro\n"
            "27 1 0:60 / /media/ordavine-test/stacked rw - tmpfs tmpfs rw\n"
            "not a mount line\n"
            "28 1 0:61 / relative rw - tmpfs tmpfs rw\n";
        // Kept in a member so that a test can copy the paths, change one and install a different
        // drive system.
        Sources.MountInfo = FDir.Write(u"mountinfo"_s, table);
        Sources.SysRoot = Root + u"/sys"_s;
        Sources.LabelDir = Root + u"/by-label"_s;
        VMSetDriveSystem(std::make_shared<TVMLinuxDriveSystem>(Sources));
    }

    // Runs before the members are destroyed, so the fixture's drive system is unset while FDir
    // still exists.
    void TearDown() override { VMSetDriveSystem(nullptr); }

    // ABelow starts with a slash, as Root ends without one. The path need not exist.
    QString P(const QString& ABelow) const { return Root + ABelow; }

    VMTestDir FDir;
    QString Root;
    TVMLinuxDriveSystem::TVMSources Sources;
};

}  // namespace

TEST_F(VERarDriveTest, DriveKindsAndReadiness)
{
    struct TCase
    {
        QString Path;
        bool Optical, Removable, Ready;
    };
    // Files such as IMG_0001.JPG are never created: the mount that holds a path decides, not the
    // path itself. Paths that are empty, relative or in network form belong to no drive and get
    // false three times.
    const TCase cases[] = {
        {P(u"/mnt/card/DCIM/IMG_0001.JPG"_s), false, true, true},
        {P(u"/mnt/card"_s), false, true, true},
        {P(u"/mnt/card/inner/a.jpg"_s), false, true, true},      // known by its device number
        {P(u"/link/DCIM"_s), false, true, true},                 // through a symbolic link
        {P(u"/mnt/card/../usb disk/x"_s), false, false, true},   // USB hard disk: fixed
        {P(u"/mnt/cardboard/x"_s), false, false, true},          // "/mnt/card" is no folder of it
        {u"/media/ordavine-test/TRIP2019/VIDEO_TS"_s, true, false, false},
        {u"/media/ordavine-test/BD/BDMV"_s, true, false, false},
        {u"/media/ordavine-test/stacked/x"_s, false, false, false},  // the later mount counts
        {u"/mnt/ordavine-test/nas/x"_s, false, false, false},
        {u"/"_s, false, false, true},
        {u""_s, false, false, false},
        {u"relative/DCIM"_s, false, false, false},
        {u"//server/photos/a.jpg"_s, false, false, false},
        {u"\\\\server\\photos\\a.jpg"_s, false, false, false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(VMIsCDROMDrive(c.Path), c.Optical) << c.Path.toStdString();
        EXPECT_EQ(VMIsRemovableDrive(c.Path), c.Removable) << c.Path.toStdString();
        EXPECT_EQ(VMIsDriveReady(c.Path), c.Ready) << c.Path.toStdString();
    }
}

TEST_F(VERarDriveTest, RootsAndSameDrive)
{
    struct TRoot
    {
        QString Path;
        bool IsRoot;
    };
    // A root is spelled exactly as the mount point plus one slash. A missing slash, a doubled one
    // or a link to the mount point makes it false.
    const TRoot roots[] = {
        {u"/"_s, true},
        {P(u"/mnt/card/"_s), true},
        {P(u"/mnt/usb disk/"_s), true},
        {u"/media/ordavine-test/TRIP2019/"_s, true},  // a root even without its medium
        {P(u"/mnt/card"_s), false},
        {P(u"/mnt/card//"_s), false},
        {P(u"/mnt/card/DCIM/"_s), false},
        {P(u"/link/"_s), false},
        {u"relative/"_s, false},
        {u""_s, false},
    };
    for (const TRoot& r : roots) EXPECT_EQ(VMIsDriveRoot(r.Path), r.IsRoot) << r.Path.toStdString();

    // Unlike VMIsDriveRoot, this resolves the link first, then gives the mount point with a slash
    // added.
    EXPECT_EQ(VMGetDriveRoot(P(u"/link/DCIM/a.jpg"_s)), P(u"/mnt/card/"_s));
    // Both /mnt/card and /mnt/card/inner contain this path; the deeper mount wins.
    EXPECT_EQ(VMGetDriveRoot(P(u"/mnt/card/inner"_s)), P(u"/mnt/card/inner/"_s));
    EXPECT_EQ(VMGetDriveRoot(P(u"/elsewhere"_s)), u"/"_s);
    // No drive gives an empty string. Qt treats null and empty strings as equal here, so either
    // would pass.
    EXPECT_EQ(VMGetDriveRoot(u"//server/photos"_s), QString());

    struct TPair
    {
        QString A, B;
        bool Same;
    };
    // Sameness means one shared mount, not similar text: two equal paths without a drive are still
    // not on the same one. The cardboard path and /usr/bin both fall to "/", the only mount in the
    // table that holds them.
    const TPair pairs[] = {
        {P(u"/mnt/card/a"_s), P(u"/mnt/card/DCIM/b"_s), true},
        {P(u"/mnt/card/a"_s), P(u"/link/b"_s), true},
        {P(u"/mnt/card/a"_s), P(u"/mnt/card/inner/a"_s), false},  // a mount inside a mount
        {P(u"/mnt/card/a"_s), P(u"/mnt/usb disk/a"_s), false},
        {P(u"/mnt/cardboard"_s), u"/usr/bin"_s, true},
        {u"/media/ordavine-test/TRIP2019/a"_s, u"/media/ordavine-test/TRIP2019/b"_s, true},
        {u"//server/photos/a"_s, u"//server/photos/b"_s, false},
        {u""_s, u""_s, false},
        {u"relative/a"_s, u"relative/b"_s, false},
    };
    for (const TPair& p : pairs)
        EXPECT_EQ(VMIsSameDrive(p.A, p.B), p.Same) << p.A.toStdString() << " / " << p.B.toStdString();
}

TEST_F(VERarDriveTest, VolumeLabels)
{
    struct TCase
    {
        QString Path, Label;
    };
    // The label is found backwards, from partition to link name. For "/" the way is 8:1, then
    // sda1, then the link "system"; for inner it is 8:18, then sdb2. TRIP2019 does have a label
    // link, yet a drive that is not ready gives none.
    const TCase cases[] = {
        {P(u"/mnt/card/"_s), u"PHOTO CARD"_s},
        {P(u"/mnt/card/inner/"_s), u"写真"_s},
        {u"/"_s, u"system"_s},
        {P(u"/mnt/usb disk/"_s), u""_s},                 // a volume without a label
        {P(u"/mnt/card"_s), u""_s},                      // not a root
        {P(u"/mnt/card/DCIM/"_s), u""_s},
        {u"/media/ordavine-test/TRIP2019/"_s, u""_s},   // not ready
    };
    for (const TCase& c : cases) EXPECT_EQ(VMGetVolumeLabel(c.Path), c.Label) << c.Path.toStdString();
}

TEST_F(VERarDriveTest, DiskFree)
{
    // 0 stands for a path that can have no drive, -1 for an absolute path whose drive cannot be
    // asked. Callers can tell the two apart.
    for (const QString& noDrive : {u""_s, u"relative/a"_s, u"1/a"_s, u"\\\\server\\a"_s, u"//server/a"_s})
        EXPECT_EQ(VMGetDiskFree(noDrive), 0) << noDrive.toStdString();
    EXPECT_GT(VMGetDiskFree(P(u"/mnt/card/DCIM/IMG_0001.JPG"_s)), 0);
    EXPECT_EQ(VMGetDiskFree(u"/media/ordavine-test/TRIP2019/a"_s), -1);

    // Without a readable mount table no drive is known.
    TVMLinuxDriveSystem::TVMSources broken = Sources;
    // An absolute path with no known mount counts as unanswered, so it gives -1 and not 0.
    broken.MountInfo = P(u"/missing-mountinfo"_s);
    VMSetDriveSystem(std::make_shared<TVMLinuxDriveSystem>(broken));
    EXPECT_EQ(VMGetDiskFree(P(u"/mnt/card"_s)), -1);
    EXPECT_FALSE(VMIsDriveReady(P(u"/mnt/card"_s)));
    // Even "/" is a root only because the table lists it.
    EXPECT_FALSE(VMIsDriveRoot(u"/"_s));
}

// Uses no fixture, so the answers come from the real mounts. Expectations stay loose, such as more
// than 0 bytes free.
TEST(VERarDriveSystem, ThisMachine)
{
    QFile table(u"/proc/self/mountinfo"_s);
    if (!table.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no mount table here";
    const QByteArray text = table.readAll();

    EXPECT_TRUE(VMIsDriveRoot(u"/"_s));
    EXPECT_TRUE(VMIsDriveReady(QDir::tempPath()));
    EXPECT_GT(VMGetDiskFree(QDir::tempPath()), 0);
    EXPECT_TRUE(VMIsSameDrive(QDir::tempPath() + u"/a"_s, QDir::tempPath() + u"/b"_s));
    // The blank in front and the options behind pin the match to a mount point that is exactly
    // /proc, so /proc/sys or /x/proc does not count. Without such a mount these checks are left
    // out.
    if (text.contains(" /proc rw") || text.contains(" /proc ro")) {
        EXPECT_EQ(VMGetDriveRoot(u"/proc/self/status"_s), u"/proc/"_s);
        EXPECT_FALSE(VMIsSameDrive(u"/proc/self"_s, QDir::tempPath()));
        EXPECT_FALSE(VMIsRemovableDrive(u"/proc/self"_s));
    }
}

TEST(VERarDriveFolders, FixedFolders)
{
    // Folders are returned with a slash at the end, ready for a file name to be appended.
    EXPECT_EQ(VMGetCommonAppDataFolder(), u"/var/lib/"_s);
    EXPECT_EQ(VMGetProgramFilesFolder(), u"/opt/"_s);
    EXPECT_EQ(VMGetProgramFilesX86Folder(), u"/opt/"_s);
    EXPECT_EQ(VMGetSpecialFolder(CSIDL_COMMON_APPDATA), VMGetCommonAppDataFolder());
    EXPECT_EQ(VMGetSpecialFolder(CSIDL_PROGRAM_FILES), VMGetProgramFilesFolder());
    EXPECT_EQ(VMGetSpecialFolder(CSIDL_WINDOWS), u"/usr/"_s);
    // Numbers without a folder, negative ones included, give an empty string and no default.
    for (int unknown : {-1, 0x0003, 0x0045, 0x7fff}) EXPECT_EQ(VMGetSpecialFolder(unknown), QString()) << unknown;
}

TEST(VERarDriveFolders, UserFoldersFollowXdg)
{
    VMTestDir dir;
    // Saved before the first change. The checks below are EXPECT, which carries on after a
    // failure, so the restoring lines at the end are still reached.
    const auto savedHome = VMSaveEnv("HOME");
    const auto savedData = VMSaveEnv("XDG_DATA_HOME");
    const auto savedConfig = VMSaveEnv("XDG_CONFIG_HOME");
    const QString home = dir.Path() + u"/home"_s;
    qputenv("HOME", QFile::encodeName(home));
    // Keeps the real user's configuration out: user-dirs.dirs is looked up in this folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.Path() + u"/config"_s));
    dir.Write(u"config/user-dirs.dirs"_s, "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                          "XDG_PICTURES_DIR=\"$HOME/写真\"\n");

    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.Path() + u"/data"_s));
    EXPECT_EQ(VMGetLocalAppDataFolder(), dir.Path() + u"/data/"_s);
    // A relative value is ignored as if it were unset, and the default below HOME is used.
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(VMGetLocalAppDataFolder(), home + u"/.local/share/"_s);
    EXPECT_EQ(VMGetSpecialFolder(CSIDL_LOCAL_APPDATA), home + u"/.local/share/"_s);

    // Comes from user-dirs.dirs with $HOME replaced. The folder is never created here, so the
    // answer does not depend on its existence.
    EXPECT_EQ(VMGetSpecialFolder(CSIDL_DESKTOP), home + u"/Schreibtisch/"_s);
    EXPECT_EQ(VMGetSpecialFolder(CSIDL_DESKTOPDIRECTORY), home + u"/Schreibtisch/"_s);
    EXPECT_EQ(VMGetSpecialFolder(CSIDL_MYPICTURES), home + u"/写真/"_s);
    EXPECT_EQ(VMGetSpecialFolder(CSIDL_APPDATA), dir.Path() + u"/config/"_s);
    EXPECT_EQ(VMGetSpecialFolder(CSIDL_PROFILE), home + u"/"_s);

    // With neither variable there is nothing to build the path from, so the result is empty and
    // not a path starting at "/.local".
    qunsetenv("HOME");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(VMGetLocalAppDataFolder(), QString());

    VMRestoreEnv("HOME", savedHome);
    VMRestoreEnv("XDG_DATA_HOME", savedData);
    VMRestoreEnv("XDG_CONFIG_HOME", savedConfig);
}

TEST(VERarDriveFolders, ProtectedFolders)
{
    VMTestDir dir;
    struct TCase
    {
        QString Path;
        bool Protected;
    };
    // dir.Write creates its file while the list is built and returns the full path, so that row
    // tests a program that exists in a writable folder.
    const TCase cases[] = {
        {u"/opt/ordavine/veltomar_Ordavine"_s, true},
        {u"/OPT/Ordavine/"_s, true},  // compared without case
        {u"/usr/local/bin/veltomar_Ordavine"_s, true},
        {u"/optional-ordavine/x"_s, false},  // "/opt" without its delimiter is no prefix
        {u"/usrdata-ordavine"_s, false},
        {u""_s, false},
        {dir.Path(), false},
        {dir.Write(u"bin/veltomar_Ordavine"_s, "x"), false},
        {u"relative/bin"_s, false},
    };
    for (const TCase& c : cases) EXPECT_EQ(VMIsInSystemFolder(c.Path), c.Protected) << c.Path.toStdString();

    // A folder that the user cannot write is protected, and so is a program inside it.
    // Root may write anywhere, so then the check runs in a child as an ordinary user.
    const QString open = dir.Path() + u"/open"_s;
    const QString locked = dir.Path() + u"/locked"_s;
    dir.Write(u"open/veltomar_Ordavine"_s, "x");
    // Written before the folder loses its write permission, as an ordinary user could not create
    // it afterwards.
    const QString program = dir.Write(u"locked/veltomar_Ordavine"_s, "x");
    // The test folder itself needs 0755 so that "nobody" can pass through it, and open needs 0777
    // so that "nobody" can write there. With less, open would look protected too.
    for (const auto& [path, mode] : {std::pair{dir.Path(), 0755}, {open, 0777}, {locked, 0555}})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    // Three answers are packed into one number, as only an exit status returns from the child: 1
    // for locked, 2 for the program, 4 for open.
    const int found = asOrdinaryUser([&] {
        return (VMIsInSystemFolder(locked) ? 1 : 0) | (VMIsInSystemFolder(program) ? 2 : 0) |
               (VMIsInSystemFolder(open) ? 4 : 0);
    });
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    ::chmod(QFile::encodeName(dir.Path()).constData(), 0700);
    // Expects 3: locked and its program protected, open not. The failure values -1 and 255 cannot
    // be mistaken for it.
    EXPECT_EQ(found, 1 | 2);
}
