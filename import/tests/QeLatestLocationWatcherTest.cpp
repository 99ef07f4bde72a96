/*
 * Drives the watcher of the latest location through a kernel with a real API: the tests put a
 * location on a temporary folder or a fake device, take its source away and count the forced
 * ejects. The fixture shortens the watcher's interval before a location is added. Events run on
 * the test's own thread, so time passes for the watcher only while a test pumps or waits. An
 * expected eject is waited for; an eject that must not come is checked after a fixed span of
 * pumping.
 */
#include "QeRecognizeTestKernel.h"

#include "QeLatestLocationWatcher.h"
#include "VMPortableDeviceFake.h"
#include "VMTestDir.h"
#include "VMWPD.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace Qt::StringLiterals;

namespace {

// Also the unit of the pumps, which count milliseconds: 5 * kInterval pumps for 100 ms.
constexpr int kInterval = 20;

class Watcher : public ::testing::Test
{
protected:
    void SetUp() override { Kernel.Recognize().WatcherInterval = kInterval; }

    QString Folder(const QString& AName)
    {
        const QString path = Dir.File(AName);
        QDir().mkpath(path);
        return path;
    }

    // The same text serves as path and as device ID, so a test passes whichever one its location
    // type is watched by.
    void Add(TqeRecognizeLocationType AType, const QString& AOriginal, bool ACopied = false)
    {
        TqeRecognizeLocation location;
        location.LocationType = AType;
        location.Original = location.RootDir = AOriginal;
        location.PortableDeviceID = AOriginal;
        location.Copied = ACopied;
        Kernel.Recognize().AddLocation(location);
    }

    // Declared before Kernel and so destroyed after it: the kernel's destructor waits for its
    // pigeon while the folders still exist.
    VMTestDir Dir;
    TRecognizeTestKernel Kernel;
};

TEST_F(Watcher, AGoneFolderEjectsOnceAndKillsTheRunningWork)
{
    for (const auto type : {TqeRecognizeLocationType::ltFolder, TqeRecognizeLocationType::ltMedia}) {
        const int before = Kernel.Ejects;
        // The eject of the round before killed the current pigeon. The new one must come before
        // Add, as a new pigeon ends a running watcher.
        Kernel.NewPigeon();
        TqePigeon* pigeon = Kernel.Pigeon();
        Add(type, Folder(u"card"_s));
        QeTestPump(3 * kInterval);
        EXPECT_EQ(Kernel.Ejects, before);
        QDir(Dir.File(u"card"_s)).removeRecursively();
        ASSERT_TRUE(QeTestWaitFor([&] { return Kernel.Ejects == before + 1; }));
        // Pumping on after the first eject would reveal a second report of the same loss.
        QeTestPump(5 * kInterval);
        EXPECT_EQ(Kernel.Ejects, before + 1);
        EXPECT_EQ(pigeon->Status(), TqePigeonStatus::sKill);
        EXPECT_FALSE(Kernel.Recognize().IsRunningLatestLocationWatcher());
    }
    EXPECT_EQ(Kernel.PushCount("SES_FORCE_EJECTED"), 2);
}

TEST_F(Watcher, CopiedShareSendAnywhereAndISOLocationsAreNeverReported)
{
    const struct
    {
        TqeRecognizeLocationType Type;
        bool Copied;
    } cases[] = {{TqeRecognizeLocationType::ltFolder, true},
                 {TqeRecognizeLocationType::ltShare, false},
                 {TqeRecognizeLocationType::ltSendAnywhere, false},
                 {TqeRecognizeLocationType::ltISO, false}};
    for (const auto& c : cases) {
        Add(c.Type, Folder(u"gone"_s), c.Copied);
        QDir(Dir.File(u"gone"_s)).removeRecursively();
        QeTestPump(5 * kInterval);
        // A reported loss ends the watcher, so one still running shows that the missing folder was
        // not taken as a loss.
        EXPECT_TRUE(Kernel.Recognize().IsRunningLatestLocationWatcher());
    }
    EXPECT_EQ(Kernel.Ejects, 0);
}

TEST_F(Watcher, AStoppedWatcherNeverEjectsAndOnlyTheLatestIsWatched)
{
    Add(TqeRecognizeLocationType::ltFolder, Folder(u"a"_s));
    Kernel.Recognize().StopLatestLocationWatcher();
    QDir(Dir.File(u"a"_s)).removeRecursively();
    QeTestPump(5 * kInterval);
    EXPECT_EQ(Kernel.Ejects, 0);

    Add(TqeRecognizeLocationType::ltFolder, Folder(u"b"_s));
    Add(TqeRecognizeLocationType::ltFolder, Folder(u"c"_s));
    // Adding "c" moved the watch away from "b", so only the loss of "c" may count.
    QDir(Dir.File(u"b"_s)).removeRecursively();
    QeTestPump(5 * kInterval);
    EXPECT_EQ(Kernel.Ejects, 0);
    QDir(Dir.File(u"c"_s)).removeRecursively();
    EXPECT_TRUE(QeTestWaitFor([&] { return Kernel.Ejects == 1; }));
}

TEST_F(Watcher, ADeviceCountsByItsIDWithoutCaseAndBlanks)
{
    Dir.Write(u"devices/phone/S/DCIM/a.jpg"_s, "x");
    Dir.Write(u"devices/phone.device.json"_s, R"({"id": "usb:AB,1"})");
    Kernel.Recognize().WPD()->SetBackend(std::make_shared<TVMPortableDeviceFake>(Dir.File(u"devices"_s)));
    // Differs from the fake's "usb:AB,1" in case and outer blanks; an exact comparison would miss
    // the device and eject at once.
    Add(TqeRecognizeLocationType::ltPortableDevice, u"  USB:ab,1 "_s);
    QeTestPump(5 * kInterval);
    EXPECT_EQ(Kernel.Ejects, 0);
    QDir(Dir.File(u"devices/phone"_s)).removeRecursively();
    EXPECT_TRUE(QeTestWaitFor([&] { return Kernel.Ejects == 1; }));
}

TEST_F(Watcher, AUserCancelAnswersWhileALocationIsWatched)
{
    Add(TqeRecognizeLocationType::ltFolder, Folder(u"card"_s));
    Kernel.Request("c1", "SEC_CANCEL_CURRENT_PROCESSES");
    ASSERT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo("c1").empty(); }));
    EXPECT_EQ(Kernel.RepliesTo("c1").front()["success"], true);
    // The cancel's new pigeon ended the watcher: a later loss goes unreported.
    EXPECT_TRUE(QeTestWaitFor([&] { return !Kernel.Recognize().IsRunningLatestLocationWatcher(); }));
    QDir(Dir.File(u"card"_s)).removeRecursively();
    QeTestPump(5 * kInterval);
    EXPECT_EQ(Kernel.Ejects, 0);
}

TEST_F(Watcher, WatchingNothingIsRefused)
{
    EXPECT_THROW(Kernel.Recognize().StartLatestLocationWatcher(nullptr), EVMException);
}

}  // namespace
