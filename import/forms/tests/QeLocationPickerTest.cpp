/*
 * Runs the picker's request handler against a test kernel while a chooser acts for the customer,
 * and checks the location that comes out. Most tests go through Pick(), which notes what the
 * dialog offers before the choice is made, counts the server probes and hands back the location.
 * The last test starts further out, with a request message to the kernel, and follows it through
 * the API's event to the reply.
 */
#include "QeRecognizeTestKernel.h"

#include "DForm_SelectFile.h"
#include "QeImportRoutes.h"
#include "QeLocationPicker.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMPortableDeviceFake.h"
#include "VMProperties.h"
#include "VMSendAnywhereFake.h"
#include "VMTestDir.h"
#include "VMWPD.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// Wires the import routes before the first test runs; the dispatcher test at the end sends its
// request through them.
class TImportRoutes : public ::testing::Environment
{
public:
    void SetUp() override { QeRegisterImportRoutes(); }
};
// The variable exists only so that its initialiser registers the environment before RUN_ALL_TESTS;
// googletest takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kImportRoutes = ::testing::AddGlobalTestEnvironment(new TImportRoutes);

// Counts the saves instead of writing settings, which lets a test tell a folder choice from the
// choices that must not save.
class TPickerKernel : public TRecognizeTestKernel
{
public:
    void SaveSetting() override { ++Saves; }
    int Saves = 0;
};

class LocationPicker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kernel.StartOrder(Dir.Path());
        Kernel.Recognize().WatcherInterval = 60000;
        Photos = QDir::cleanPath(Dir.File(u"photos"_s));
        QDir().mkpath(Photos);
    }
    void TearDown() override
    {
        TDFormSelectFile::SetChooser({});
        VMSetSendAnywhereLibrary(nullptr);
    }

    // Runs the handler with AChoose acting in the picker; notes the key buttons' states.
    std::unique_ptr<TqeRecognizeLocation> Pick(const std::function<void(TDFormSelectFile&)>& AChoose,
                                               bool AServerAnswers = true)
    {
        // Captures this call's parameters by reference, so it is valid only until Pick returns;
        // the next Pick replaces it and TearDown clears it.
        TDFormSelectFile::SetChooser([&](TDFormSelectFile& ADialog) {
            Buttons = {ADialog.InputShareKeyButton()->isEnabled(), ADialog.SendAnywhereButton()->isEnabled()};
            Devices = ADialog.HasDevicesNode();
            AChoose(ADialog);
        });
        // Passed in empty on purpose: the handler has to create the object itself.
        std::unique_ptr<TqeRecognizeLocation> location;
        QeRequestLocationByPicker(&Kernel, nullptr, Kernel.API(), location, [&] {
            ++Probes;
            return AServerAnswers;
        });
        return location;
    }

    VMTestDir Dir;
    QString Photos;
    // Declared before Kernel and therefore destroyed after it, because a test hands the kernel
    // this object's address as the current goods.
    TcmGoods Share{nullptr};
    TPickerKernel Kernel;
    std::pair<bool, bool> Buttons;
    bool Devices = false;
    // Adds up over all Pick calls of a test, so a test that checks it sets it back to 0 first.
    int Probes = 0;
};

TEST_F(LocationPicker, NoSenderIsRefused)
{
    std::unique_ptr<TqeRecognizeLocation> location;
    try {
        // The empty function is never reached, since the missing sender raises before the server
        // or the dialog comes into play.
        QeRequestLocationByPicker(&Kernel, nullptr, nullptr, location, {});
        FAIL() << "no exception";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"操作元が不正"_s);
    }
}

TEST_F(LocationPicker, TheChoiceBecomesTheLocation)
{
    auto location = Pick([](TDFormSelectFile& D) { D.ClickCancel(); });
    ASSERT_TRUE(location);
    // A cancelled picker still leaves an object behind, so the type, not the pointer, tells
    // whether something was chosen.
    EXPECT_EQ(location->LocationType, TqeRecognizeLocationType::ltUnknown);
    EXPECT_EQ(Kernel.Saves, 0);

    location = Pick([&](TDFormSelectFile& D) {
        ASSERT_TRUE(D.SelectPath(Photos));
        D.ClickOK();
    });
    EXPECT_EQ(location->LocationType, TqeRecognizeLocationType::ltFolder);
    EXPECT_EQ(location->Name, u"photos"_s);
    EXPECT_EQ(location->Original, Photos);
    EXPECT_EQ(location->RootDir, Photos);
    EXPECT_FALSE(location->IsRemovable);
    EXPECT_EQ(Kernel.Recognize().LatestUserOpenedDir, Photos);
    EXPECT_EQ(Kernel.Saves, 1);

    const std::pair<void (TDFormSelectFile::*)(), TqeRecognizeLocationType> keys[] = {
        {&TDFormSelectFile::ClickInputShareKey, TqeRecognizeLocationType::ltShare},
        {&TDFormSelectFile::ClickSendAnywhere, TqeRecognizeLocationType::ltSendAnywhere}};
    for (const auto& [click, type] : keys) {
        location = Pick([&](TDFormSelectFile& D) { (D.*click)(); });
        EXPECT_EQ(location->LocationType, type);
        EXPECT_EQ(location->OriginalLocationType, type);
        EXPECT_TRUE(location->RootDir.isEmpty());
        EXPECT_FALSE(location->IsRemovable);
    }
    // Still the one save from the folder choice above: neither key choice may add another.
    EXPECT_EQ(Kernel.Saves, 1);
}

TEST_F(LocationPicker, ADeviceCarriesItsIdAsPortableDeviceID)
{
    VMTestDir devices;
    devices.Write(u"phone/Internal/DCIM/a.jpg"_s, "jpeg");
    devices.Write(u"phone.device.json"_s, R"({"id": "usb:1:2", "friendlyName": "Pixel"})");
    // The back end goes into the recognition layer's own device access, the same one the handler
    // passes to the dialog.
    Kernel.Recognize().WPD()->SetBackend(std::make_shared<TVMPortableDeviceFake>(devices.Path()));

    // The back end is already in place, so the missing node can come only from this switch.
    Kernel.Recognize().UsePortableDevice = false;
    Pick([](TDFormSelectFile& D) { D.ClickCancel(); });
    EXPECT_FALSE(Devices) << "devices switched off are not offered";

    Kernel.Recognize().UsePortableDevice = true;
    const auto location = Pick([](TDFormSelectFile& D) {
        ASSERT_TRUE(D.SelectDevice(u"usb:1:2"_s));
        D.ClickOK();
    });
    EXPECT_EQ(location->LocationType, TqeRecognizeLocationType::ltPortableDevice);
    EXPECT_EQ(location->Original, u"usb:1:2"_s);
    EXPECT_EQ(location->PortableDeviceID, u"usb:1:2"_s);
    EXPECT_EQ(location->Name, u"Pixel"_s);
    EXPECT_TRUE(location->IsRemovable);
    // The local folder behind the back end goes away at the end of this test, while Kernel lives
    // until the fixture is destroyed, so the back end is taken out first.
    Kernel.Recognize().WPD()->SetBackend(nullptr);
}

TEST_F(LocationPicker, KeyButtonsNeedThePermissionNoLocationAndTheServer)
{
    TcmKioskData& kd = *Kernel.KD();
    // Has no effect yet; the goods count only once they become the current ones further down.
    Share.GoodsSystemType = TcmGoodsSystemType::gstShare;
    const auto cancel = [](TDFormSelectFile& D) { D.ClickCancel(); };

    // Without a Send Anywhere library (as this build ships) its button stays off.
    Pick(cancel);
    // The pair is (share key, Send Anywhere). Each step from here changes one condition and keeps
    // the earlier ones unless it resets them.
    EXPECT_EQ(Buttons, std::make_pair(true, false));

    VMSetSendAnywhereLibrary(std::make_shared<TVMSendAnywhereFake>());
    Pick(cancel);
    EXPECT_EQ(Buttons, std::make_pair(true, true));
    Pick(cancel, false);
    EXPECT_EQ(Buttons, std::make_pair(false, false));

    // Share goods rule out only the share key, so Send Anywhere stays on while the server answers.
    Kernel.SetCurrentGoods(&Share);
    Pick(cancel);
    EXPECT_EQ(Buttons, std::make_pair(false, true));

    kd.SetAllowSendAnywhere(false);
    // The share goods are still current and Send Anywhere has just been forbidden, so both
    // candidates are false and the probe is short-circuited. The count restarts because the
    // earlier picks have raised it.
    Probes = 0;
    Pick(cancel);
    EXPECT_EQ(Buttons, std::make_pair(false, false));
    EXPECT_EQ(Probes, 0) << "no button could be enabled: the server is not asked";

    // Brings back the (false, true) state, so the second false below can come only from the added
    // location.
    kd.SetAllowSendAnywhere(true);
    TqeRecognizeLocation folder;
    folder.LocationType = TqeRecognizeLocationType::ltFolder;
    folder.Original = folder.RootDir = Photos;
    Kernel.Recognize().AddLocation(folder);
    Pick(cancel);
    EXPECT_EQ(Buttons, std::make_pair(false, false));
}

// The folder-mode request through the dispatcher, the API's event and the picker.
TEST_F(LocationPicker, FolderModeRequestAddsThePickedFolder)
{
    Kernel.Recognize().Mode = TqeRecognizeMode::rmFolder;
    Dir.Write(u"photos/a.jpg"_s, "jpeg");
    Kernel.API()->SetOnRequestRecognizeLocation([this](TqeAPI* ASender, std::unique_ptr<TqeRecognizeLocation>& ALocation) {
        // A server that does not answer only keeps the key buttons off; picking a folder must work
        // all the same.
        QeRequestLocationByPicker(&Kernel, nullptr, ASender, ALocation, [] { return false; });
    });
    TDFormSelectFile::SetChooser([&](TDFormSelectFile& D) {
        if (D.SelectPath(Photos)) D.ClickOK();
    });
    Kernel.Request("p1", "SEC_GET_NEW_LOCATION");
    // The reply need not be there when Request returns, so the test waits for it before reading
    // the first one.
    ASSERT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo("p1").empty(); }));
    const json reply = Kernel.RepliesTo("p1").front();
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["locationInfo"]["latest"]["type"], "ltFolder");
    EXPECT_EQ(reply["locationInfo"]["latest"]["rootDir"], Photos.toStdString());
    EXPECT_EQ(Kernel.Recognize().LatestUserOpenedDir, Photos);
    // The handler captures the fixture, so it is removed while the fixture is still whole.
    Kernel.API()->SetOnRequestRecognizeLocation({});
}

}  // namespace
