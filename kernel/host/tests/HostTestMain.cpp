#include "QeCEFLoader.h"
#include "VERarSystem.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

// The browser is set up for the process before the application object, from a folder with a
// copy of the built sub-process program: the browser makes folders beside the program it runs,
// and the built one lies in the folder that the installer packs. As root Chromium runs only
// without its sandbox.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    QTemporaryDir programs;
    const QString subprocess = QStringLiteral(ORDAVINE_CEFPROCESS);
    if (!programs.isValid() || !QFile::copy(subprocess, programs.filePath(QFileInfo(subprocess).fileName()))) {
        std::fprintf(stderr, "cannot copy %s into a temporary folder\n", ORDAVINE_CEFPROCESS);
        return 1;
    }
    CreateGlobalCEFApp(programs.path() + QStringLiteral("/"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
