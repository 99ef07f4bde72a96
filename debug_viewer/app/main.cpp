// veltomar_Debug: shows the live log of the other programs, one tab per sender. One viewer
// at a time: a second start raises the first and ends. It starts no logger of its own.

#include "EskarinMutex.h"
#include "Form_Main.h"
#include "VERarSystem.h"
#include "VMDebugFeed.h"

#include <QApplication>
#include <QMessageBox>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"veltomar_Debug"_s);
    QApplication::setApplicationDisplayName(u"velto-mar Debug"_s);
    // The feed's socket bears the plain name; the guard's lock and socket take names of their own.
    TEskarinMutex guard(QString::fromLatin1(VMDebugWindowName), QString(),
                        QString::fromLatin1(VMDebugWindowName) + u".activate"_s);
    if (!guard.Acquire()) return 0;
    VMSetMessageBoxHandler([](const QString& AText, QObject* AOwner, int) {
        QMessageBox::information(qobject_cast<QWidget*>(AOwner), QGuiApplication::applicationDisplayName(), AText);
        return IDOK;
    });
    TFormMain form;
    guard.SetOnActivate([&form] { EskarinBringForward(&form); });
    form.Listen();
    form.show();
    return app.exec();
}
