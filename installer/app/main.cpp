// veltomar_OrdavineInstaller: the installer (run as the installer file) and the uninstaller
// (run as "!uninstaller /uninstall"). One instance at a time; a second start raises the
// first and ends. The deferred deletions are the last step, after the logger has stopped.

#include "EskarinMutex.h"
#include "Form_Main.h"
#include "VERarFile.h"
#include "VERarSystem.h"
#include "VMExceptionHooks.h"
#include "VMLogger.h"

#include <QApplication>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace {

int ShowBox(const QString& AText, QObject* AOwner, int ABoxType)
{
    QMessageBox box(qobject_cast<QWidget*>(AOwner));
    box.setText(AText);
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    const bool question = (ABoxType & 0x0F) == MB_YESNO;
    box.setStandardButtons(question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    switch (box.exec()) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    TVMGuardedApplication<QApplication> app(argc, argv);
    QApplication::setApplicationName(u"veltomar_OrdavineInstaller"_s);
    QApplication::setApplicationDisplayName(u"velto-mar Ordavine Installer"_s);
    TEskarinMutex guard(u"TOLVEN_VELTOMAR_ORDAVINE_INSTALLER"_s);
    if (!guard.Acquire()) return 0;

    VMSetMessageBoxHandler(ShowBox);
    VMSetExceptionMessageBox([](const QString& AClassName, const QString& AMessage) {
        QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(), AClassName + u": "_s + AMessage);
    });
    TVMLoggerSettings settings;
    settings.SendReport = [](TVMLogger&) {};
    VMStartLogging(settings);

    int result = 0;
    {
        TFormMain form;
        guard.SetOnActivate([&form] { EskarinBringForward(&form); });
        form.BeforeApplicationRun();
        if (!form.Ended()) {
            form.show();
            result = app.exec();
        }
    }
    VMStopLogging();
    VMRunDeferredDeletions();
    return result;
}
