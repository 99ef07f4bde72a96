// The Linux optical-drive layer against a sysfs tree and a mountinfo file made by the test:
// the drives sr<n> in number order with their identity and mount point.

#include "VMOpticalDriveLinux.h"
#include "VMTestDir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class VMOpticalDriveLinuxTest : public ::testing::Test
{
protected:
    // Vendor and model are written exactly as given, so each test decides about padding and line
    // ends. The device number gets a newline, as sysfs writes it.
    void AddDrive(const QString& AName, const QByteArray& ADev, const QByteArray& AVendor, const QByteArray& AModel)
    {
        Dir.Write(u"sys/block/"_s + AName + u"/dev"_s, ADev + "\n");
        Dir.Write(u"sys/block/"_s + AName + u"/device/vendor"_s, AVendor);
        Dir.Write(u"sys/block/"_s + AName + u"/device/model"_s, AModel);
    }
    TVMOpticalLinuxPaths Paths() const
    {
        // The order is that of the struct: the block folder of sysfs, the folder of the device
        // nodes and the mountinfo file.
        return {Dir.File(u"sys/block"_s), Dir.File(u"dev"_s), Dir.File(u"mountinfo"_s)};
    }

    VMTestDir Dir;
};

}  // namespace

TEST_F(VMOpticalDriveLinuxTest, DrivesInNumberOrderWithIdentityAndMountPoint)
{
    // The drives are added out of order, and sr2 must come before sr10, which sorting by text
    // would reverse. The names sda and sr are no drives, as one has another prefix and the other
    // no number.
    AddDrive(u"sr10"_s, "11:10", "PIONEER ", "BD-RW   BDR-XD07 \n");
    AddDrive(u"sr2"_s, "11:2", "HL-DT-ST", "DVDRAM GH24NSD1");
    AddDrive(u"sda"_s, "8:0", "ATA", "disk");
    AddDrive(u"sr"_s, "11:99", "x", "y");
    // In mountinfo a blank is written as the octal escape \040, so TRIP\0402019 reads as "TRIP
    // 2019". The entry for 11:20 must not be taken for 11:2, whose text it begins with.
    Dir.Write(u"mountinfo"_s,
              "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
              "85 29 11:2 / /media/user/TRIP\\0402019 ro,nosuid,nodev - iso9660 /dev/sr2 ro\n"
              "86 29 11:20 / /media/other ro - udf /dev/sr20 ro\n");
    TVMOpticalDrivesLinux drives(Paths());
    EXPECT_TRUE(drives.Active());
    ASSERT_TRUE(drives.GetDevices());
    ASSERT_EQ(drives.DeviceCount(), 2);
    // Drives are counted from 1, so index 1 is sr2 and index 2 is sr10.
    EXPECT_EQ(drives.DeviceNode(1), Dir.File(u"dev/sr2"_s));
    EXPECT_EQ(drives.DeviceInformation(1).VendorID, u"HL-DT-ST"_s);
    EXPECT_EQ(drives.DeviceInformation(1).ProductID, u"DVDRAM GH24NSD1"_s);
    EXPECT_EQ(drives.DeviceMountPoint(1), u"/media/user/TRIP 2019"_s);
    EXPECT_EQ(drives.DeviceInformation(2).VendorID, u"PIONEER"_s);
    // Padding at the end is cut, but the blanks inside the name stay.
    EXPECT_EQ(drives.DeviceInformation(2).ProductID, u"BD-RW   BDR-XD07"_s);
    EXPECT_TRUE(drives.DeviceMountPoint(2).isEmpty());

    // Out of range and without a device node: nothing, and no medium.
    EXPECT_TRUE(drives.DeviceMountPoint(3).isEmpty());
    EXPECT_TRUE(drives.DeviceInformation(0).VendorID.isEmpty());
    TVMOpticalMediumInformation info;
    // The device node was never made in the test folder, so calls that need the drive itself fail
    // although it is listed.
    EXPECT_FALSE(drives.GetMediumInformation(1, info));
    EXPECT_FALSE(drives.GetMediumInformation(3, info));
    EXPECT_FALSE(drives.Lock(1));
    EXPECT_FALSE(drives.Eject(1));
    EXPECT_FALSE(drives.ReadImage(1, Dir.File(u"image.iso"_s), {}));
    EXPECT_TRUE(drives.VolumeLabel(2).isEmpty());
}

TEST_F(VMOpticalDriveLinuxTest, NoSysfsNoDrives)
{
    TVMOpticalDrivesLinux drives(Paths());
    // A missing block folder is a failure, while an existing but empty one is a success with no
    // drives.
    EXPECT_FALSE(drives.GetDevices());
    EXPECT_EQ(drives.DeviceCount(), 0);
    QDir().mkpath(Dir.File(u"sys/block"_s));
    EXPECT_TRUE(drives.GetDevices());
    EXPECT_EQ(drives.DeviceCount(), 0);
}

TEST(VMOpticalMountInfo, MountPointOfADevice)
{
    // The escapes \134 and \011 become a backslash and a tab. An escape with just two digits, as
    // in short\04, stays as it is, and lines with too few fields are passed over.
    const QByteArray info = "36 25 11:0 / /mnt/a\\134b\\011c rw - iso9660 /dev/sr0 ro\n"
                            "37 25 11:1 / /mnt/short\\04 rw - iso9660 /dev/sr1 ro\n"
                            "bad line\n\n";
    EXPECT_EQ(VMMountPointOf(info, u"11:0"_s), u"/mnt/a\\b\tc"_s);
    EXPECT_EQ(VMMountPointOf(info, u"11:1"_s), u"/mnt/short\\04"_s);
    EXPECT_TRUE(VMMountPointOf(info, u"11:2"_s).isEmpty());
}
