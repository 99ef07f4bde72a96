// Memory cards in built-in readers and media taken out while still mounted, seen through
// a mount table and a sysfs tree made of files.

#include "VERarDrive.h"

#include "VMDriveSystem.h"
#include "VMTestDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Disks: mmcblk0 an SD card in a built-in reader, mmcblk1 the machine's soldered eMMC,
// sdb a USB card reader whose card was taken out (size 0), sdc a card mounted without a
// partition table whose reader is empty now. Mounted but gone from sysfs altogether: a
// USB stick pulled out (8:49) and an SD card taken out of the built-in reader (179:16).
class VERarDriveMediaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = QFileInfo(FDir.Path()).canonicalFilePath();
        for (const QString& name : {u"sd"_s, u"emmc"_s, u"emptied"_s, u"whole"_s, u"pulled"_s, u"taken"_s, u"ram"_s})
            QDir().mkpath(Mnt(name) + u"/DCIM"_s);

        struct TDisk
        {
            QString Name;
            QByteArray Removable, Type, Size;
            QString Partition;
        };
        const TDisk disks[] = {
            {u"mmcblk0"_s, "0\n", "SD\n", "62333952\n", u"mmcblk0p1"_s},
            {u"mmcblk1"_s, "0\n", "MMC\n", "30535680\n", u"mmcblk1p1"_s},
            {u"sdb"_s, "1\n", "0\n", "0\n", QString()},
            {u"sdc"_s, "1\n", "0\n", "0\n", QString()},
        };
        for (const TDisk& d : disks) {
            const QString dir = u"sys/block/"_s + d.Name + u'/';
            FDir.Write(dir + u"removable"_s, d.Removable);
            FDir.Write(dir + u"device/type"_s, d.Type);
            FDir.Write(dir + u"size"_s, d.Size);
            if (!d.Partition.isEmpty()) {
                FDir.Write(dir + d.Partition + u"/partition"_s, "1\n");
                FDir.Write(dir + d.Partition + u"/size"_s, d.Size);
            }
        }
        QDir().mkpath(Root + u"/sys/dev/block"_s);
        QFile::link(u"../../block/mmcblk0/mmcblk0p1"_s, Root + u"/sys/dev/block/179:1"_s);
        QFile::link(u"../../block/mmcblk1/mmcblk1p1"_s, Root + u"/sys/dev/block/179:9"_s);
        QFile::link(u"../../block/sdc"_s, Root + u"/sys/dev/block/8:32"_s);

        const auto line = [this](const char* ANumbers, const QString& AName, const char* ARest) {
            return QByteArray(ANumbers) + ' ' + QFile::encodeName(Mnt(AName)) + ' ' + ARest + '\n';
        };
        const QByteArray table = line("30 1 179:1 /", u"sd"_s, "rw - vfat /dev/mmcblk0p1 rw") +
                                 line("31 1 179:9 /", u"emmc"_s, "rw - ext4 /dev/mmcblk1p1 rw") +
                                 line("32 1 8:17 /", u"emptied"_s, "rw - vfat /dev/sdb1 rw") +
                                 line("33 1 8:32 /", u"whole"_s, "rw - vfat /dev/sdc rw") +
                                 line("34 1 8:49 /", u"pulled"_s, "rw - exfat /dev/sdd1 rw") +
                                 line("35 1 179:16 /", u"taken"_s, "rw - vfat /dev/mmcblk2p1 rw") +
                                 line("36 1 0:61 /", u"ram"_s, "rw - tmpfs tmpfs rw");
        Sources.MountInfo = FDir.Write(u"mountinfo"_s, table);
        Sources.SysRoot = Root + u"/sys"_s;
        Sources.LabelDir = Root + u"/by-label"_s;
        VMSetDriveSystem(std::make_shared<TVMLinuxDriveSystem>(Sources));
    }

    void TearDown() override { VMSetDriveSystem(nullptr); }

    QString Mnt(const QString& AName) const { return Root + u"/mnt/"_s + AName; }

    VMTestDir FDir;
    QString Root;
    TVMLinuxDriveSystem::TVMSources Sources;
};

}  // namespace

TEST_F(VERarDriveMediaTest, CardsInBuiltInReadersAreRemovableAndTakenOutMediaAreNotReady)
{
    struct TCase
    {
        QString Mount;
        bool Removable, Ready;
    };
    const TCase cases[] = {
        {u"sd"_s, true, true},
        {u"emmc"_s, false, true},    // soldered system storage
        {u"emptied"_s, false, false}, // the partition went with the card: nothing is left to ask
        {u"whole"_s, true, false},   // the reader reports no medium
        {u"pulled"_s, false, false},
        {u"taken"_s, false, false},
        {u"ram"_s, false, true},     // no block device behind it: ready while it answers
    };
    for (const TCase& c : cases) {
        const QString path = Mnt(c.Mount) + u"/DCIM/IMG_0001.JPG"_s;
        EXPECT_EQ(VMIsRemovableDrive(path), c.Removable) << c.Mount.toStdString();
        EXPECT_EQ(VMIsDriveReady(path), c.Ready) << c.Mount.toStdString();
        EXPECT_EQ(VMGetDiskFree(path) >= 0, c.Ready) << c.Mount.toStdString();
        EXPECT_FALSE(VMIsCDROMDrive(path)) << c.Mount.toStdString();
    }

    // Without sysfs nothing is known about devices: a mount is ready while it answers.
    TVMLinuxDriveSystem::TVMSources noSysfs = Sources;
    noSysfs.SysRoot = Root + u"/no-sys"_s;
    VMSetDriveSystem(std::make_shared<TVMLinuxDriveSystem>(noSysfs));
    for (const QString& name : {u"sd"_s, u"pulled"_s, u"ram"_s})
        EXPECT_TRUE(VMIsDriveReady(Mnt(name))) << name.toStdString();
}
