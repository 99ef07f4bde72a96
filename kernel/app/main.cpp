// veltomar_Ordavine: the main program. Sets up the embedded browser for the process,
// starts the logger, creates the main form (whose creation runs the start-up) and runs
// the event loop until the program is told to end.

#include "QeCEFLoader.h"
#include "QeEvents.h"
#include "QeImportRoutes.h"
#include "QeOrdavineMain.h"
#include "QeOrderPipeline.h"
#include "VERarSystem.h"
#include "VMIniFile.h"
#include "VMPrinterQt.h"
#include "VMLogger.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <memory>

#include <cstdio>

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
    // Without a display Qt would abort; say what is missing instead.
    if (const QString missing = QeMissingDisplayText(); !missing.isEmpty()) {
        fprintf(stderr, "%s\n", missing.toLocal8Bit().constData());
        return 1;
    }
    const QString program = QFileInfo(u"/proc/self/exe"_s).canonicalPath() + u"/"_s;
    CreateGlobalCEFApp(program);

    QApplication app(argc, argv);
    VMSetMessageBoxHandler(ShowBox);
    VMStartLogging();
    // The printers of the printer settings and the receipts.
    VMSetPrinterObject(std::make_shared<TVMQtPrinterObject>());
    // Each subsystem's request handlers.
    QeRegisterEventRoutes();
    QeRegisterImportRoutes();
    QeRegisterOrderRoutes();

    const int result = QeRunMainForm(QeOrdavineMainSetup(program));
    VMSetPrinterObject(nullptr);
    VMStopLogging();
    return result;
}
