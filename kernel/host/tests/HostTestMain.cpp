#include "QeCEFLoader.h"
#include "VERarSystem.h"

#include <QApplication>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <unistd.h>

// The browser is set up for the process before the application object, from the folder of
// the built sub-process program; as root Chromium runs only without its sandbox.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    CreateGlobalCEFApp(QFileInfo(QStringLiteral(ORDAVINE_CEFPROCESS)).absolutePath() + QStringLiteral("/"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
