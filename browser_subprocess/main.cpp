// veltomar_CEFProcess: the embedded browser starts it for its render and other
// sub-processes. It applies the same browser settings as the main program, then runs
// the browser's sub-process entry and ends when that returns.

#include "QeCEFSettings.h"

#include <QtWebEngineCore/private/qtwebenginecoreglobal_p.h>

#include <QFileInfo>
#include <QString>

int main(int argc, const char** argv)
{
    // The program folder, read before any Qt application object exists.
    const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/");
    QeApplyCEFEnvironment(QeCEFSettingsFor(program), QString());
    return QtWebEngineCore::processMain(argc, argv);
}
