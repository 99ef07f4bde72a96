// Images the disc in the first drive that holds a closed single-session, single-track disc,
// through the Linux optical-drive layer. Needs a real drive and disc: labelled "hardware"
// and left out of CI; skipped when no such disc is found.

#include "VMOpticalDriveLinux.h"
#include "VMOpticalImageReader.h"
#include "VMOpticalMMC.h"
#include "VMTestDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(VMOpticalHardware, ImagesARealDisc)
{
    TVMOpticalDrivesLinux drives;
    ASSERT_TRUE(drives.GetDevices());
    int drive = 0;
    TVMOpticalMediumInformation medium;
    for (int i = 1; i <= drives.DeviceCount() && !drive; ++i)
        if (drives.GetMediumInformation(i, medium) && medium.MediumStatus == TVMOpticalMediumStatus::msComplete &&
            medium.LastSession == 1 && medium.FirstTrack == 1 && medium.LastTrack == 1)
            drive = i;
    if (!drive) GTEST_SKIP() << "no drive with a closed single-track disc";

    const TVMOpticalDriveIdentity identity = drives.DeviceInformation(drive);
    std::printf("drive %s: %s / %s (%s), %s, %.0f of %.0f bytes, label \"%s\"\n",
                qPrintable(drives.DeviceNode(drive)), qPrintable(identity.VendorID), qPrintable(identity.ProductID),
                qPrintable(identity.SerialNumber), qPrintable(MediumTypeCodeToStr(medium.MediumTypeCode)),
                medium.MediumUsedSize, medium.MediumSize, qPrintable(drives.VolumeLabel(drive)));
    EXPECT_NE(medium.MediumTypeCode, TMediumTypeCode::mtcUnknown);
    EXPECT_GT(medium.MediumUsedSize, 0);

    VMTestDir dir;
    const QString image = dir.File(u"disc.iso"_s);
    ASSERT_TRUE(drives.Lock(drive));
    qint64 last = 0;
    const bool read = drives.ReadImage(drive, image, [&](qint64 ADone, qint64 ATotal, bool&) {
        EXPECT_GE(ADone, last);
        EXPECT_LE(ADone, ATotal);
        last = ADone;
    });
    EXPECT_TRUE(drives.Unlock(drive));
    ASSERT_TRUE(read);
    EXPECT_EQ(double(QFileInfo(image).size()), medium.MediumUsedSize);

    // An ISO 9660 disc names itself in sector 16 of the image.
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.seek(16 * VMOpticalSectorSize));
    const QString label = VMIso9660VolumeLabel(file.read(VMOpticalSectorSize));
    if (!label.isEmpty()) std::printf("image label \"%s\"\n", qPrintable(label));
}
