/*
 * Turns one modal run of the folder picker into a recognition location. Kernel state decides which
 * controls the dialog offers; arguments and answers travel through the dialog's two property sets,
 * and one of three branches (device, key, folder) fills the location. Only the folder branch
 * changes lasting state, by storing the last opened folder and having the kernel save its
 * settings.
 */
#include "QeLocationPicker.h"

#include "DForm_SelectFile.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeseSetFileGroups.h"
#include "VERarDrive.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMProperties.h"
#include "VMSendAnywhere.h"

using namespace Qt::StringLiterals;

void QeRequestLocationByPicker(TqecrKernel* ACore, QWidget* AOwner, TqeAPI* ASender,
                               std::unique_ptr<TqeRecognizeLocation>& ALocation,
                               const std::function<bool()>& AServerConnectable)
{
    // ASender is only tested, not used further. The test stands before the creation below, so a
    // refused call leaves ALocation as it was.
    if (!ASender) throw EVMException(u"操作元が不正"_s, u"TFormMain.OnRequestRecognizeLocation"_s);
    if (!ALocation) ALocation = std::make_unique<TqeRecognizeLocation>();
    TqeRecognize& recognize = QeRecognizeOf(ACore);

    const TcmKioskData* kd = ACore->KD();
    const TcmGoods* goods = ACore->CurrentGoods();
    const bool noLocation = recognize.Count() == 0;
    // Without current goods the share test passes; the button is held back only by goods that are
    // themselves share goods.
    const bool shareKey = kd && kd->AllowInputShareKey() && !(goods && goods->IsShareGoods()) && noLocation;
    const bool sendAnywhere = kd && kd->AllowSendAnywhere() && VMSendAnywhereLibrary() && noLocation;
    // An empty function fails the middle test, so both buttons stay off instead of the call
    // raising std::bad_function_call.
    const bool answers = (shareKey || sendAnywhere) && AServerConnectable && AServerConnectable();

    TDFormSelectFile dialog(AOwner);
    TVMProperties& arguments = dialog.ArgumentProps();
    arguments.SetString(u"LatestDir"_s, recognize.LatestUserOpenedDir);
    arguments.SetBoolean(u"PortableDeviceUsable"_s, recognize.AllowPortableDevice());
    arguments.SetBoolean(u"EnabledInputShareKeyButton"_s, shareKey && answers);
    arguments.SetBoolean(u"EnabledSendAnywhereButton"_s, sendAnywhere && answers);
    dialog.SetDevices(recognize.WPD());
    if (dialog.Execute() != QDialog::Accepted) return;

    const TVMProperties& results = dialog.ResultProps();
    const QString selected = results.GetString(u"SelectedDir"_s);
    TqeRecognizeLocation& location = *ALocation;
    location.Name = results.GetString(u"Name"_s);
    // Tested first because SelectedDir is then a device id, which must not reach the drive checks
    // or LatestUserOpenedDir below.
    if (results.GetBoolean(u"IsPortableDeviceID"_s, false)) {
        location.LocationType = TqeRecognizeLocationType::ltPortableDevice;
        location.Original = location.PortableDeviceID = selected;
        location.RootDir.clear();
        location.IsRemovable = true;
    } else if (results.GetBoolean(u"InputShareKey"_s, false) || results.GetBoolean(u"SendAnywhere"_s, false)) {
        const TqeRecognizeLocationType type = results.GetBoolean(u"InputShareKey"_s, false)
                                                  ? TqeRecognizeLocationType::ltShare
                                                  : TqeRecognizeLocationType::ltSendAnywhere;
        // The key branch is the one that also sets OriginalLocationType; the device and folder
        // branches leave that field alone.
        location.OriginalLocationType = location.LocationType = type;
        location.Original = selected;
        location.RootDir.clear();
        location.IsRemovable = false;
    } else {
        location.LocationType = TqeRecognizeLocationType::ltFolder;
        location.Original = location.RootDir = selected;
        location.IsRemovable = VMIsRemovableDrive(selected) || VMIsCDROMDrive(selected);
        recognize.LatestUserOpenedDir = selected;
        ACore->SaveSetting();
    }
}
