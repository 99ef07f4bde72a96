/*
 * Runs the browser's set-up steps in order and keeps the settings in a function static, so the
 * returned reference outlives the call.
 */
#include "QeCEFLoader.h"

#include "QeCustomScheme.h"

#include <QCoreApplication>

#include <optional>

const TqeCEFSettings& CreateGlobalCEFApp(const QString& AProgramFolder)
{
    static std::optional<TqeCEFSettings> settings;
    if (settings) return *settings;
    settings = QeCEFSettingsFor(AProgramFolder);
    QeApplyCEFEnvironment(*settings, AProgramFolder + QString::fromLatin1(QeCEFSubprocessName));
    QeRegisterThumbScheme();
    // Qt requires this attribute to be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return *settings;
}
