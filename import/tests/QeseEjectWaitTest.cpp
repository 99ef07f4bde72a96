/*
 * Checks the request that is answered once the latest location has been taken out. The tests start
 * the wait, let the event loop run for some polling intervals to show that no answer comes early,
 * then remove the folder or device and expect one success reply. Locations that cannot be removed
 * are answered straight away, and a cancel ends the wait silently.
 */
#include "QeRegisterTestSupport.h"

#include "VMPortableDeviceFake.h"
#include "VMWPD.h"

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// Short, so that a few intervals of pumping cover several polls.
constexpr int kEjectPollInterval = 20;

class EjectWait : public TRegisterTestBase
{
protected:
    void SetUp() override
    {
        // The base sets an interval of 60000, so the short one has to be set after it.
        TRegisterTestBase::SetUp();
        Kernel.Recognize().WatcherInterval = kEjectPollInterval;
    }

    // Every wait uses the id "w", so its replies add up within a test. Answered() therefore fits
    // only the first wait; loops compare counts instead.
    void Start() { Kernel.Request("w", "SEC_WAIT_FOR_LATEST_LOCATION_EJECTED"); }
    bool Answered() { return QeTestWaitFor([&] { return !Kernel.RepliesTo("w").empty(); }); }
};

TEST_F(EjectWait, AGoneFolderOrMediumIsAnswered)
{
    for (const auto type : {TqeRecognizeLocationType::ltFolder, TqeRecognizeLocationType::ltMedia,
                            TqeRecognizeLocationType::ltISO}) {
        Kernel.NewPigeon();
        // Written anew each round, as the round before removed the folder.
        Dir.Write(u"card/a.jpg"_s, "x");
        AddLocation(u"card"_s, type);
        const int before = int(Kernel.RepliesTo("w").size());
        Start();
        QeTestPump(5 * kEjectPollInterval);
        EXPECT_EQ(int(Kernel.RepliesTo("w").size()), before) << int(type);
        // The removal is expected: the watcher was stopped and reports nothing.
        EXPECT_FALSE(Kernel.Recognize().IsRunningLatestLocationWatcher());
        QDir(Dir.File(u"card"_s)).removeRecursively();
        ASSERT_TRUE(QeTestWaitFor([&] { return int(Kernel.RepliesTo("w").size()) == before + 1; }));
        EXPECT_EQ(Kernel.RepliesTo("w").back(), (json{{"success", true}}));
        EXPECT_TRUE(Kernel.Recognize().LatestLocation() != nullptr);  // the location itself stays
    }
    EXPECT_EQ(Kernel.Ejects, 0);
}

TEST_F(EjectWait, AnUnpluggedDeviceIsAnswered)
{
    Dir.Write(u"devices/phone/S/DCIM/a.jpg"_s, "x");
    Dir.Write(u"devices/phone.device.json"_s, R"({"id": "usb:AB,1"})");
    Kernel.Recognize().WPD()->SetBackend(std::make_shared<TVMPortableDeviceFake>(Dir.File(u"devices"_s)));
    TqeRecognizeLocation location;
    location.LocationType = TqeRecognizeLocationType::ltPortableDevice;
    // Differs from the device's "usb:AB,1" in case and by a leading space. An exact comparison
    // would take the device for gone and answer during the pump below.
    location.PortableDeviceID = u" USB:ab,1"_s;
    Kernel.Recognize().AddLocation(location);
    Start();
    QeTestPump(5 * kEjectPollInterval);
    EXPECT_TRUE(Kernel.RepliesTo("w").empty());
    // Only the device's folder goes; its description file stays.
    QDir(Dir.File(u"devices/phone"_s)).removeRecursively();
    ASSERT_TRUE(Answered());
    EXPECT_EQ(Kernel.RepliesTo("w").front()["success"], true);
    EXPECT_EQ(Kernel.Ejects, 0);
}

TEST_F(EjectWait, NothingToEjectIsAnsweredAtOnce)
{
    // No location at all, then kinds that cannot be taken out.
    Start();
    ASSERT_TRUE(Answered());
    EXPECT_EQ(Kernel.RepliesTo("w").front()["success"], true);
    for (const auto type : {TqeRecognizeLocationType::ltShare, TqeRecognizeLocationType::ltSendAnywhere,
                            TqeRecognizeLocationType::ltUnknown}) {
        const size_t before = Kernel.RepliesTo("w").size();
        AddLocation(u"share"_s, type);
        Start();
        ASSERT_TRUE(QeTestWaitFor([&] { return Kernel.RepliesTo("w").size() == before + 1; })) << int(type);
        EXPECT_EQ(Kernel.RepliesTo("w").back()["success"], true);
    }
}

TEST_F(EjectWait, ACancelAnswersAtOnceAndEndsTheWaiterWithoutAReply)
{
    Dir.Write(u"card/a.jpg"_s, "x");
    AddLocation(u"card"_s);
    Start();
    // Gives the waiter time to be running when the cancel arrives.
    QeTestPump(3 * kEjectPollInterval);
    Kernel.Request("c", "SEC_CANCEL_CURRENT_PROCESSES");
    ASSERT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo("c").empty(); }));
    EXPECT_EQ(Kernel.RepliesTo("c").front()["success"], true);
    QeTestPump(5 * kEjectPollInterval);
    QDir(Dir.File(u"card"_s)).removeRecursively();
    // A waiter that had survived the cancel would notice the missing folder in this time and
    // reply.
    QeTestPump(10 * kEjectPollInterval);
    EXPECT_TRUE(Kernel.RepliesTo("w").empty());
    EXPECT_EQ(Kernel.Ejects, 0);
}

}  // namespace
