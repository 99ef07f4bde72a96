#include <QGuiApplication>
#include <gtest/gtest.h>

// Shared main of every test executable: an application object exists (offscreen) so
// that queued calls, timers, fonts and painting work as in the programs.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
