// Needs a phone or camera attached over USB in MTP mode with at least one file below a
// "DCIM" folder, and no other program holding it. Run by hand:
//   ctest --test-dir build -L hardware --output-on-failure

#include "VMPortableDeviceMtp.h"
#include "VMTestDir.h"
#include "VMWPD.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace Qt::StringLiterals;

TEST(MtpHardware, CopiesAFileFromTheFirstAttachedDevice)
{
    TVMPortableDevices devices(std::make_shared<TVMPortableDeviceMtp>());
    if (devices.DeviceCount() == 0) GTEST_SKIP() << "no MTP device attached";
    const TVMPortableDevice device = devices.GetDevices(0);
    EXPECT_TRUE(device.ID.startsWith(u"mtp:"_s)) << device.ID.toStdString();

    const auto objects = devices.EnumAllObjects(device, {u"*.*"_s}, {u"DCIM"_s}, {}, 2);
    ASSERT_GT(objects->Count(), 0) << "no file below DCIM";
    const TVMWPDObject* object = objects->GetItem(0);
    VMTestDir dir;
    const QString dest = dir.File(u"copy"_s);
    qint64 reported = 0;
    ASSERT_TRUE(devices.CopyFileFromDevice(
        device.ID, objects->GetItem(0), dest, 0.8,
        [&](TVMPortableDevices*, TVMPortableDeviceCopyState, PVMWPDObject, qint64 ABytes, bool&) { reported = ABytes; }));
    EXPECT_EQ(quint64(QFileInfo(dest).size()), object->SizeBytes) << object->Path.toStdString();
    EXPECT_EQ(quint64(reported), object->SizeBytes);
}
