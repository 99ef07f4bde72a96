// OrdavineAssist: runs the update for the main program, or starts a program without
// elevation once the main program has ended. The event loop runs only while the update form
// lives; the deferred deletions are the last step, after the logger has stopped.

#include "Form_Updater.h"
#include "QeBoot.h"
#include "VERarFile.h"
#include "VERarSystem.h"
#include "VMExceptionHooks.h"
#include "VMLogger.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

int ShowBox(const QString& AText, QObject* AOwner, int ABoxType)
{
    QMessageBox box(qobject_cast<QWidget*>(AOwner));
    box.setText(AText);
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    switch (ABoxType & 0x0F) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    TVMGuardedApplication<QApplication> app(argc, argv);
    QApplication::setApplicationName(u"OrdavineAssist"_s);
    QApplication::setApplicationDisplayName(u"OrdavineAssist"_s);
    VMSetMessageBoxHandler(ShowBox);
    VMSetExceptionMessageBox([](const QString& AClassName, const QString& AMessage) {
        QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(), AClassName + u": "_s + AMessage);
    });
    TVMLoggerSettings settings;
    settings.SendReport = [](TVMLogger&) {};
    VMStartLogging(settings);

    int result = 0;
    try {
        QeBootDispatch();
        // A form that ended in its preparation (the copy is started, or a message was shown)
        // is not shown.
        auto* form = qobject_cast<TFormUpdater*>(QeBootMainForm());
        if (form && !form->Ended()) {
            form->show();
            result = app.exec();
        }
    } catch (...) {
        // What escapes the dispatcher ends the assistant after the error box.
        VMApplicationExceptionHandler(std::current_exception(), VMCaptureStackTrace());
        result = 1;
    }
    QeBootFreeMainForm();
    VMStopLogging();
    VMRunDeferredDeletions();
    return result;
}
