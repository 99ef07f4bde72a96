#include <QCoreApplication>
#include <gtest/gtest.h>

// Shared main of every test executable: a QCoreApplication exists so that queued
// calls, timers and Qt's text codecs work as in the programs.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
