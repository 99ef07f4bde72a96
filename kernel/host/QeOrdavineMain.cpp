#include "QeOrdavineMain.h"

#include "QeCloseSignals.h"
#include "QeOrdavine.h"
#include "QeRecognize.h"
#include "QeSpecialCode.h"
#include "VERarSystem.h"
#include "VMIniFile.h"
#include "VMPortableDeviceMtp.h"
#include "VMProgressDlg.h"
#include "VMWPD.h"

#include <QCoreApplication>

#include <optional>

using namespace Qt::StringLiterals;

TFormMainSetup QeOrdavineMainSetup(const QString& AProgramFolder)
{
    TFormMainSetup setup;
    setup.ProgramFolder = AProgramFolder;
    setup.CreateKernel = [] {
        auto core = std::make_unique<TqeOrdavine>();
        // Phones and cameras over MTP.
        core->Recognize().WPD()->SetBackend(std::make_shared<TVMPortableDeviceMtp>());
        core->SetOnShowMessage([](const QString& AText) { VMShowMessage(AText); });
        // The information line of the start-up dialog that the main form shows meanwhile.
        core->SetOnProgressInfo([](const QString& AText) { SetProgressDialogInfo(AText); });
        return std::unique_ptr<TqecrKernel>(std::move(core));
    };
    setup.LoadUninstallData = [](const QString& APath, TVMIniFile& AIni) { return VMLoadUninstallData(APath, &AIni); };
    setup.UpdaterArguments = [](TqecrKernel* ACore) {
        auto* core = static_cast<TqeOrdavine*>(ACore);
        return TFormMain::UpdateArguments(core->ApplicationRoot(), core->ServerURL(), core->ReleaseBin(),
                                          core->ReleaseGoods(), core->ReleaseExternal());
    };
    setup.SaveSystemInfo = [](TqecrKernel* ACore, const QString& APath) { ACore->SaveSystemInfo(APath); };
    return setup;
}

int QeRunMainForm(TFormMainSetup ASetup)
{
    // Outlives the form: its end (Finalize, which waits for running work, up to the log's end
    // line) runs in its destructor, and a signal meanwhile must not kill the program; nor one
    // in the program's teardown after the return, where its handler stays and drops them.
    std::optional<TqeCloseSignals> closeSignals;
    TFormMain form(std::move(ASetup));
    if (form.Ended()) return 0;
    // Told to end (Ctrl-C, a stop of the session), it closes as when its window is closed.
    closeSignals.emplace(&form);
    form.show();
    const int result = QCoreApplication::exec();
    closeSignals->Detach();
    return result;
}

QString QeMissingDisplayText()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name)) return {};
    return u"veltomar_Ordavine needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
           u"Start it in a desktop session, or on a machine without one under a virtual display:\n"
           u"  xvfb-run -a veltomar_Ordavine"_s;
}
